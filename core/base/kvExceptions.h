// The run-time's exception base, the system's own exception base and the assertion facility.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "platform/os/WinTypes.h"

namespace kyv {

// The class name of a type as the system shows it: demangled, without namespaces.
std::string ClassNameOf(const std::type_info& type);

// The run-time's standard exception: an 8-bit (UTF-8) message.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const;
  void SetMessage(std::string message);
  const char* what() const noexcept override;
  std::string ClassName() const { return ClassNameOf(typeid(*this)); }

 protected:
  // Lets a class compute its message on first use (a constructor cannot see the final class).
  virtual void PrepareMessage() const {}
  mutable std::string FMessage;
};

// Base of the system's own exceptions. Made without a text, the message is
// "Ketrel Exception: \"<class name>\"".
class TCommonException : public Exception {
 public:
  TCommonException() : FDefault(true) {}
  explicit TCommonException(std::string message) : Exception(std::move(message)) {}

 protected:
  virtual void SetDefaultMessage() const;
  void PrepareMessage() const override;

 private:
  mutable bool FDefault = false;
};

// Raised by a failed assertion: text + " (" + unit + ", line " + line + ")".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// The operating system's error as the run-time raises it.
class EOSError : public Exception {
 public:
  EOSError(win::DWORD code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  win::DWORD ErrorCode;
};

[[noreturn]] void AssertFailed(const std::string& text, const char* unit, int line);

// The unit name of a source file: its base name without extension.
constexpr const char* UnitNameStart(const char* path) {
  const char* start = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  return start;
}
std::string UnitNameOf(const char* file);

// Raises the operating system's last error (win::GetLastError) as EOSError.
[[noreturn]] void RaiseLastSystemError();
// The system's message text for a Windows error code.
std::string SystemErrorText(win::DWORD code);
// The exception being handled (nil outside a handler).
std::exception_ptr CurrentExceptObject();
// Where the exception being handled was raised. C++ keeps no raise address with an exception,
// so the answer is always nil; callers pass it on to ShowExceptionMessage as it is.
const void* CurrentExceptAddr();
// Shows an exception the way the run-time's default display does (standard error).
void ShowExceptionMessage(const std::exception_ptr& obj, const void* location = nullptr);
// The message of any caught exception (for logs).
std::string ExceptionMessage(const std::exception_ptr& obj);

}  // namespace kyv

// Fails with the text, naming this source unit and line.
#define KYV_ASSERT_FAIL(text) ::kyv::AssertFailed((text), __FILE__, __LINE__)
// Checks a condition; the text (anything convertible to std::string) is built only on failure.
#define KYV_ASSERT(cond, text)          \
  do {                                  \
    if (!(cond)) KYV_ASSERT_FAIL(text); \
  } while (0)
