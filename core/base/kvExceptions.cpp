/*
 * Turns exceptions into readable text and raises the run time's own errors. A default message is
 * built when Message is first read, directly or through what, because it needs the name of the
 * final class. ExceptionMessage unpacks a captured exception, and ShowExceptionMessage prints that
 * text to standard error.
 */
#include "core/base/kvExceptions.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/os/WinError.h"

namespace kyv {

std::string ClassNameOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  // Drop the namespace qualifiers of the class itself (not those inside template arguments).
  std::string::size_type lt = name.find('<');
  // The search starts just before the first '<', so kyv::TRef<kyv::TMutex> becomes
  // TRef<kyv::TMutex>; a name without '<' is searched from its end.
  std::string::size_type colon = name.rfind("::", lt == std::string::npos ? lt : lt - 1);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

const std::string& Exception::Message() const {
  PrepareMessage();
  return FMessage;
}

void Exception::SetMessage(std::string message) {
  FMessage = std::move(message);
}

const char* Exception::what() const noexcept {
  // Building the message can allocate and throw; letting that out of a noexcept function would end
  // the process.
  try {
    return Message().c_str();
  } catch (...) {
    return "Exception";
  }
}

void TCommonException::SetDefaultMessage() const {
  FMessage = "Ketrel Exception: \"" + ClassName() + "\"";
}

void TCommonException::PrepareMessage() const {
  if (FDefault) {
    FDefault = false;
    SetDefaultMessage();
  }
}

std::string UnitNameOf(const char* file) {
  std::string unit = UnitNameStart(file);
  if (auto dot = unit.rfind('.'); dot != std::string::npos) unit.erase(dot);
  return unit;
}

void AssertFailed(const std::string& text, const char* unit, int line) {
  throw EAssertionFailed(text + " (" + UnitNameOf(unit) + ", line " + std::to_string(line) + ")");
}

void RaiseLastSystemError() {
  // Read first, since building the text below may make calls that replace the last error.
  win::DWORD code = win::GetLastError();
  throw EOSError(code,
                 "System Error.  Code: " + std::to_string(code) + ".\r\n" + SystemErrorText(code));
}

std::string SystemErrorText(win::DWORD code) {
  return win::SystemErrorMessage(code);
}

std::exception_ptr CurrentExceptObject() {
  return std::current_exception();
}

const void* CurrentExceptAddr() {
  return nullptr;
}

std::string ExceptionMessage(const std::exception_ptr& obj) {
  // Rethrowing a null pointer is undefined, so no exception gives an empty text.
  if (!obj) return {};
  try {
    // Rethrowing gives access to the object's type. Exception derives from std::exception, so its
    // handler must come first.
    std::rethrow_exception(obj);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void ShowExceptionMessage(const std::exception_ptr& obj, const void* location) {
  // The run-time's display of last resort: this is the console of the process.
  std::string text = ExceptionMessage(obj);
  std::fprintf(stderr, "Exception at %p: %s\n", location, text.c_str());
  std::fflush(stderr);
}

}  // namespace kyv
