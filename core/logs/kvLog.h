// The global log and the log into the debugger output.
#pragma once

#include <cstdint>
#include <string>

#include "core/logs/qxLog.h"

namespace kyv {

// Sends every line to the debugger output.
class TStdLog : public TLog {
 public:
  void Output(const std::u16string& line) override;
};

// The global log; never nil.
TLog* GetLog();
// Installs a log, taking over the caller's reference; the previous log is released. nil
// installs a new TDumpLog.
void SetLog(TLog* log);
void ResetLog();
// Unit start-up: the default log, which the lock and thread units write to from then on
// (StartCoreUnits runs it).
void kvLogInitialization();
void LogWrite(const std::u16string& text);

constexpr std::int32_t DebugOutputNoNumber = static_cast<std::int32_t>(0x80000000u);
// The text, followed by the decimal number unless n is the sentinel.
void DebugOutput(const std::u16string& text, std::int32_t n = DebugOutputNoNumber);

}  // namespace kyv
