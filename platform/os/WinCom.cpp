/*
 * Answers the COM start-up calls with plain success and builds GUIDs from the kernel's random
 * bytes, keeping no state between calls.
 */
#include "platform/os/WinCom.h"

#include <sys/random.h>

#include <cstddef>
#include <cstring>

namespace win {

HRESULT CoInitialize(void*) {
  return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD) {
  return S_OK;
}

void CoUninitialize() {}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // May deliver fewer bytes than asked for, hence the loop.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<std::size_t>(n);
  }
  // Version 4, variant 1.
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // On a little-endian machine byte 7 becomes the high byte of Data3, which holds the version
  // digit.
  std::memcpy(&guid->Data1, bytes, 4);
  std::memcpy(&guid->Data2, bytes + 4, 2);
  std::memcpy(&guid->Data3, bytes + 6, 2);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

}  // namespace win
