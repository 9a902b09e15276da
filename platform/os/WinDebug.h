// The debugger output. Linux has no debugger channel: the text goes to standard error, one
// call per line, unless a test has installed a capture.
#pragma once

#include <string>

namespace win {

void OutputDebugStringW(const char16_t* text);

// Captures every text sent to the debugger output (nil restores standard error).
using TDebugOutputCapture = void (*)(const std::u16string& text);
TDebugOutputCapture SetDebugOutputCapture(TDebugOutputCapture capture);

}  // namespace win
