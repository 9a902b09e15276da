// System information (kernel32 GetSystemInfo).
#pragma once

#include <cstdint>

#include "platform/os/WinTypes.h"

namespace win {

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  std::uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

// The logical processors online, the page size and the address range of user space.
void GetSystemInfo(SYSTEM_INFO* info);

}  // namespace win
