/*
 * Checks ending the process with an exit code, handing an escaped exception to the installed
 * handler, and masking floating-point exceptions in both the x87 and SSE units. Handler and masks
 * are put back afterwards.
 */
#include "core/base/kvRunTime.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kyv {
namespace {

TEST(RunTime, HaltEndsWithTheExitCode) {
  EXPECT_EXIT(
      {
        RunTimeExitCode = 3;
        Halt();
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(RunTime, UnhandledExceptionsGoToTheInstalledHandler) {
  // Static, so that the handler can reach it without a capture.
  static std::exception_ptr seen;
  UnhandledExceptionHandler = [](const std::exception_ptr& obj, const void*) { seen = obj; };
  HandleUnhandledException(std::make_exception_ptr(std::runtime_error("escaped")), nullptr);
  UnhandledExceptionHandler = nullptr;
  ASSERT_TRUE(seen);
  EXPECT_THROW(std::rethrow_exception(seen), std::runtime_error);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(RunTime, FpuExceptionMaskReachesX87AndSse) {
  const std::uint16_t savedCW = Get8087CW();
  const unsigned savedCsr = _mm_getcsr();
  // Only division by zero unmasked, read back, and everything masked again at once, so that
  // nothing else runs while an exception can trap.
  SetFPUExceptionMask(fpeAll & ~fpeZeroDivide);
  const int enabled = fegetexcept();
  const unsigned csr = _mm_getcsr();
  const std::uint32_t previous = SetFPUExceptionMask(fpeAll);
  const std::uint32_t all = GetFPUExceptionMask();
  // Volatile keeps the division from being folded at compile time, so it really runs under the
  // full mask.
  volatile double zero = 0;
  const double quotient = 1.0 / zero;
  // Restored before the expectations, so that they run under the original masks.
  Set8087CW(savedCW);
  _mm_setcsr(savedCsr);

  EXPECT_EQ(enabled, FE_DIVBYZERO);
  // The SSE mask bits are bits 7 to 12 of the register.
  EXPECT_EQ((csr >> 7) & 0x3F, fpeAll & ~fpeZeroDivide);
  EXPECT_EQ(previous, fpeAll & ~fpeZeroDivide);
  EXPECT_EQ(all, fpeAll);
  EXPECT_TRUE(std::isinf(quotient));
}
#endif

}  // namespace
}  // namespace kyv
