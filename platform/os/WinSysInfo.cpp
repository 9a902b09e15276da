/*
 * Fills the Windows system record from sysconf and fixed x86-64 values, with fallbacks of 4096
 * bytes and one processor when sysconf gives no answer.
 */
#include "platform/os/WinSysInfo.h"

#include <unistd.h>

namespace win {

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = {};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x7FFFFFFEFFFF});
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  int bits = static_cast<int>(sizeof(std::uintptr_t) * 8);
  // One bit per processor: 8 give (1 << 8) - 1 = 0xFF. From 64 on all bits are set, since shifting
  // by the full width is undefined.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= static_cast<DWORD>(bits)
                                    ? ~std::uintptr_t{0}
                                    : (std::uintptr_t{1} << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

}  // namespace win
