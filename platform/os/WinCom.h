// COM start-up and GUIDs (ole32).
#pragma once

#include "platform/os/WinTypes.h"

namespace win {

// There are no COM servers on Linux: initialising and uninitialising do nothing and succeed.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

// A random (version 4) GUID from the kernel's random source; E_FAIL when that source fails.
HRESULT CoCreateGuid(GUID* guid);

}  // namespace win
