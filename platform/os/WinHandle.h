// Kernel-object handles: the table behind every HANDLE the os layer gives out, and CloseHandle.
#pragma once

#include <memory>

#include "platform/os/WinTypes.h"

namespace win {

struct SECURITY_ATTRIBUTES {
  DWORD nLength = 0;
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = FALSE;
};

// Base of every object a HANDLE stands for (files, find searches, synchronisation objects...).
// The table owns the object; closing the last handle destroys it.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();
};

// Enters an object into the table and returns its new handle. Handle values are never 0, never
// INVALID_HANDLE_VALUE and never reused within a process, so a stale handle cannot reach a newer
// object.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj);

// The object of a handle, or nullptr for a handle that is not open. The caller's reference keeps
// the object alive while another thread closes the handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object of a handle when it is of class T; otherwise nullptr and ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle);

// Removes the handle; FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE handle);

void SetInvalidHandleError();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto obj = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!obj) SetInvalidHandleError();
  return obj;
}

}  // namespace win
