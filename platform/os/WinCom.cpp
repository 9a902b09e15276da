#include "platform/os/WinCom.h"

namespace win {

HRESULT CoInitialize(void*) {
  return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD) {
  return S_OK;
}

void CoUninitialize() {}

}  // namespace win
