#include "platform/os/WinHandle.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/os/WinError.h"

namespace win {

namespace {

struct HandleTable {
  std::mutex Lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> Objects;
  std::uintptr_t Next = 4;
};

HandleTable& Table() {
  // Never destroyed: handles may still be closed from other static destructors.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

KernelObject::~KernelObject() = default;

HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj) {
  if (!obj) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  // Multiples of 4 like Windows handles; the counter cannot wrap into -1 within a process life.
  std::uintptr_t value = t.Next;
  t.Next += 4;
  t.Objects.emplace(value, std::move(obj));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.Objects.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> obj;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.Objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(it->second);
    t.Objects.erase(it);
  }
  // The object dies outside the table lock (its destructor may close descriptors or wait).
  obj.reset();
  return TRUE;
}

void SetInvalidHandleError() {
  SetLastError(ERROR_INVALID_HANDLE);
}

}  // namespace win
