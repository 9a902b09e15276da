/*
 * Sends debugger text either to an installed capture function or, as UTF-8, to standard error.
 */
#include "platform/os/WinDebug.h"

#include <atomic>
#include <cstdio>

#include "platform/os/WinNls.h"

namespace win {

namespace {
std::atomic<TDebugOutputCapture> Capture{nullptr};
}

void OutputDebugStringW(const char16_t* text) {
  std::u16string s = text ? text : u"";
  // Loaded once, so a concurrent exchange cannot turn the pointer null between test and call.
  if (TDebugOutputCapture capture = Capture.load()) {
    capture(s);
    return;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), utf8.data(), n, nullptr,
                        nullptr);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
  // Trailing line breaks were stripped above, so "a" and "a\r\n" both print as one line.
  utf8.push_back('\n');
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

TDebugOutputCapture SetDebugOutputCapture(TDebugOutputCapture capture) {
  return Capture.exchange(capture);
}

}  // namespace win
