// Command-line numbers and failures of the developer tools: a failure is one line on stderr that
// names the tool, and exit status 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace kyvtools
