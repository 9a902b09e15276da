// Command-line numbers, failures and the end of the developer tools: a failure is one line on
// stderr that names the tool, and exit status 1.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/SysLock.h"
#include "core/base/kvThreads2.h"

namespace kyvtools {

[[noreturn]] inline void ToolFail(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  std::exit(1);
}

// The whole argument as a finite number, or a failure naming it.
inline double NumberArg(const char* tool, const char* text, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !std::isfinite(v))
    ToolFail(tool, std::string("not a number for ") + what + ": " + text);
  return v;
}

// A whole number in [low, high].
inline std::int32_t CountArg(const char* tool, const char* text, const char* what, double low,
                             double high) {
  const double v = NumberArg(tool, text, what);
  if (v < low || v > high || v != std::floor(v))
    ToolFail(tool, std::string(what) + " out of range: " + text);
  return static_cast<std::int32_t>(v);
}

// The status main returns once the tool has let go of its objects. A worker thread that was given
// up on (a decoder still busy when its clip was let go: no thread can be stopped from outside)
// runs on what it holds and on the program's static objects, which returning from main
// destroys. While one still runs after the time a thread is given to end, the process ends here
// with the status at once, its C streams flushed and nothing destroyed under the thread.
inline int ToolEnd(int status) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kyv::TThread::EndTimeout);
  while (kyv::RunningThreads.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

}  // namespace kyvtools
