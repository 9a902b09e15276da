/*
 * Holds the global log and routes text to it. Start-up installs a default log, then the thread id
 * source and the hook for the lock unit; SetLog does each later exchange and releases the log it
 * replaces.
 */
#include "core/logs/kvLog.h"

#include "core/base/SysLock.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinDebug.h"
#include "platform/os/WinSync.h"

namespace kyv {

namespace {

TLog* GlobalLog = nullptr;

std::uint32_t CurrentThreadId() {
  return win::GetCurrentThreadId();
}

}  // namespace

void kvLogInitialization() {
  ResetLog();
  LogThreadIdSource = CurrentThreadId;
  // Lines of the lock and thread units go to the global log from now on.
  SysLockLogHook = [](const std::string& text) { LogWrite(UTF8ToUTF16(text)); };
}

void TStdLog::Output(const std::u16string& line) {
  win::OutputDebugStringW(line.c_str());
}

TLog* GetLog() {
  if (!GlobalLog) ResetLog();
  return GlobalLog;
}

void SetLog(TLog* log) {
  // Without this test, installing the current log again would release it while it stays in use.
  if (log == GlobalLog) return;
  if (!log) {
    ResetLog();
    return;
  }
  // The pointer is switched before the release, so a line written meanwhile reaches the new log.
  TLog* previous = GlobalLog;
  GlobalLog = log;
  SafeFree(previous);
}

void ResetLog() {
  SetLog(new TDumpLog);
}

void LogWrite(const std::u16string& text) {
  if (GlobalLog) GlobalLog->Write(text);
}

void DebugOutput(const std::u16string& text, std::int32_t n) {
  std::u16string line = text;
  if (n != DebugOutputNoNumber) {
    std::string digits = std::to_string(n);
    line.append(digits.begin(), digits.end());
  }
  win::OutputDebugStringW(line.c_str());
}

}  // namespace kyv
