// TRef<T>: the intrusive smart pointer through which TRefObject descendants are held.
#pragma once

#include <utility>

#include "core/base/SysObj.h"

namespace kyv {

template <class T>
class TRef {
 public:
  TRef() = default;
  TRef(std::nullptr_t) {}
  // Takes a new reference on obj (AddRef).
  explicit TRef(T* obj) : FObj(obj) { SafeAddRef(FObj); }
  TRef(const TRef& other) : FObj(other.FObj) { SafeAddRef(FObj); }
  TRef(TRef&& other) noexcept : FObj(std::exchange(other.FObj, nullptr)) {}
  template <class U>
  TRef(const TRef<U>& other) : FObj(other.Get()) {
    SafeAddRef(FObj);
  }
  template <class U>
  TRef(TRef<U>&& other) noexcept : FObj(other.Detach()) {}
  ~TRef() { SafeFree(FObj); }

  TRef& operator=(TRef other) noexcept {
    std::swap(FObj, other.FObj);
    return *this;
  }

  // Takes over a reference the caller owns (a fresh object's first one).
  static TRef Adopt(T* obj) {
    TRef r;
    r.FObj = obj;
    return r;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(FObj, nullptr); }
  void Reset() { TRef().Swap(*this); }
  void Swap(TRef& other) noexcept { std::swap(FObj, other.FObj); }

  T* Get() const { return FObj; }
  T* operator->() const { return FObj; }
  T& operator*() const { return *FObj; }
  explicit operator bool() const { return FObj != nullptr; }
  friend bool operator==(const TRef& a, const TRef& b) { return a.FObj == b.FObj; }
  friend bool operator==(const TRef& a, std::nullptr_t) { return a.FObj == nullptr; }

 private:
  T* FObj = nullptr;
};

// Makes a new object and holds its first reference.
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
  return TRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace kyv
