/*
 * Routes escaped exceptions to the installed handler or the default display, ends the process, and
 * changes the floating-point masks. The mask functions go through Get8087CW and Set8087CW, which
 * reach the calling thread's hardware on x86 and one stored word elsewhere.
 */
#include "core/base/kvRunTime.h"

#include <cstdlib>

#include "core/base/kvExceptions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define KYV_X86_FPU 1
#endif

namespace kyv {

std::atomic<int> RunTimeExitCode{0};
std::atomic<TUnhandledExceptionHandler> UnhandledExceptionHandler{nullptr};

void HandleUnhandledException(const std::exception_ptr& obj, const void* location) {
  // Loaded once, so the pointer tested is the pointer called even if another thread changes it.
  if (TUnhandledExceptionHandler handler = UnhandledExceptionHandler.load())
    handler(obj, location);
  else
    ShowExceptionMessage(obj, location);
}

void Halt() {
  std::exit(RunTimeExitCode.load());
}

namespace {

#ifdef KYV_X86_FPU
// The SSE control register keeps the same six masks, in the same order, from bit 7 on.
constexpr unsigned MxcsrMaskShift = 7;
#else
// Without an x87 unit the control word is only remembered.
std::atomic<std::uint16_t> EmulatedControlWord{0x037F};
#endif

}  // namespace

std::uint16_t Get8087CW() {
#ifdef KYV_X86_FPU
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
#else
  return EmulatedControlWord.load();
#endif
}

void Set8087CW(std::uint16_t controlWord) {
#ifdef KYV_X86_FPU
  asm volatile("fldcw %0" : : "m"(controlWord));
#else
  EmulatedControlWord.store(controlWord);
#endif
}

std::uint32_t GetFPUExceptionMask() {
  return Get8087CW() & fpeAll;
}

std::uint32_t SetFPUExceptionMask(std::uint32_t mask) {
  mask &= fpeAll;
  const std::uint16_t cw = Get8087CW();
  // Bits outside the six masks survive: 0x037F with mask 0x3B becomes 0x037B, which unmasks only
  // division by zero, and the call answers 0x3F.
  Set8087CW(static_cast<std::uint16_t>((cw & ~fpeAll) | mask));
#ifdef KYV_X86_FPU
  const unsigned csr = _mm_getcsr();
  // The mask field here is 0x3F << 7 = 0x1F80; the register's other bits are kept.
  _mm_setcsr((csr & ~(fpeAll << MxcsrMaskShift)) | (mask << MxcsrMaskShift));
#endif
  return cw & fpeAll;
}

}  // namespace kyv
