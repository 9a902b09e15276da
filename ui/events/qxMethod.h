// A method pointer: code plus the object it runs on, as the framework's callbacks are kept
// (handlers, queued calls, timers, hooks). Two methods are equal when both parts are.
#pragma once

#include <utility>

namespace kyv {

template <class Signature>
struct TMethod;

template <class R, class... Args>
struct TMethod<R(Args...)> {
  using TCode = R (*)(void* data, Args... args);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  R operator()(Args... args) const { return Code(Data, std::forward<Args>(args)...); }

  // TMethod<...>::Bind<&T::Member>(object)
  template <auto Member, class T>
  static TMethod Bind(T* object) {
    return {[](void* data, Args... args) -> R {
              return (static_cast<T*>(data)->*Member)(std::forward<Args>(args)...);
            },
            object};
  }

  friend bool operator==(const TMethod&, const TMethod&) = default;
};

}  // namespace kyv
