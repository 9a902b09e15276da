// What the system takes from the language run time besides exceptions: the exit code and the
// exit itself, the handler of exceptions that escape everything, and the exception masks of the
// floating-point unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace kyv {

// The code the process ends with; 0 at start.
extern std::atomic<int> RunTimeExitCode;

// Receives an exception that escaped everything, with where it was raised. Nil until a program
// installs one (the player installs a handler that shows nothing).
using TUnhandledExceptionHandler = void (*)(const std::exception_ptr& obj, const void* location);
extern std::atomic<TUnhandledExceptionHandler> UnhandledExceptionHandler;

// The run time's last resort, called by a program's outermost handler: the installed handler,
// or the run time's default exception display when there is none.
void HandleUnhandledException(const std::exception_ptr& obj, const void* location);

// Ends the program at once through the run time's exit sequence (unit shutdowns included) with
// RunTimeExitCode.
[[noreturn]] void Halt();

// Floating-point exceptions, as their mask bits in the x87 control word. A set bit masks the
// exception: the operation gives its default result instead of trapping.
enum : std::uint32_t {
  fpeInvalidOp = 0x01,
  fpeDenormalized = 0x02,
  fpeZeroDivide = 0x04,
  fpeOverflow = 0x08,
  fpeUnderflow = 0x10,
  fpePrecision = 0x20,
  fpeAll = 0x3F,
};

// Sets the exception masks of both the x87 control word and the SSE control register; answers
// the x87 masks that were set before.
std::uint32_t SetFPUExceptionMask(std::uint32_t mask);
// The exception masks of the x87 control word.
std::uint32_t GetFPUExceptionMask();
// The x87 control word, whole.
std::uint16_t Get8087CW();
void Set8087CW(std::uint16_t controlWord);

}  // namespace kyv
