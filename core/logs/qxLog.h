// Log classes: a base that formats a line, a log that discards, a thread-safe log, a log into
// a stream and a log into a file (UTF-8 with a byte-order mark, CR LF line ends).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "platform/os/WinTime.h"

namespace kyv {

class TCriticalSection;
class TStream;

class TLog : public TRefObject {
 public:
  using TOutputMethod = std::function<void(const std::u16string& line)>;

  TLog();
  // Where finished lines go; the log's own Output unless replaced.
  TOutputMethod OutputMethod;
  std::u16string Prefix;
  bool ShowThreadId = false;
  bool ShowTime = false;

  virtual void Output(const std::u16string& line);
  // Builds the line (prefix, optional thread id and time) and passes it on.
  virtual void Write(const std::u16string& text);

  void WriteInt(const std::u16string& text, std::int32_t value, const std::u16string& suffix);
  void WriteFloat(const std::u16string& text, double value, const std::u16string& suffix);
  void WriteFloats(const std::u16string& text, std::initializer_list<double> values,
                   const std::u16string& suffix);
  void WriteBool(const std::u16string& text, bool value, const std::u16string& suffix);
  // Each value is written as a 32-bit signed number.
  void WriteInts(const std::u16string& text, std::initializer_list<std::int64_t> values,
                 const std::u16string& suffix);
  void WritePoint(const std::u16string& text, std::int32_t x, std::int32_t y,
                  const std::u16string& suffix);
  void StartTimer(std::uint32_t& tick);
  void WriteElapsed(const std::u16string& text, std::uint32_t tick, const std::u16string& suffix);
  void WriteStartBanner();
  void WriteStopBanner();
};

// Discards every line; the default global log.
class TDumpLog : public TLog {
 public:
  void Write(const std::u16string& text) override;
};

// Serialises Write, so lines of several threads never interleave.
class TExclLog : public TLog {
 public:
  TExclLog();
  void Write(const std::u16string& text) override;

 protected:
  void Dispose() override;

 private:
  TCriticalSection* WriteLock;
};

class TStreamLog : public TExclLog {
 public:
  void Output(const std::u16string& line) override;
  // Takes a new stream (closing the current one under its own ownership flag). Owns: the log
  // takes over the caller's reference.
  void SetStream(TStream* stream, bool owns);
  // Releases the stream when owned; the reference is dropped either way.
  virtual void CloseStream();
  TStream* Stream() const { return FStream; }
  bool OwnsStream() const { return FOwnsStream; }

 protected:
  void Dispose() override;

 private:
  TStream* FStream = nullptr;
  bool FOwnsStream = false;
};

class TFileLog : public TStreamLog {
 public:
  // An empty name means DefaultLogFileName; a file that cannot be opened leaves the log
  // writing into memory.
  TFileLog(const std::u16string& fileName, bool append);
};

// The executable's path with the extension ".log".
std::u16string DefaultLogFileName();
// The file opened for reading and writing and probed with one byte; nil on any failure.
TRef<TStream> OpenLogFileStream(const std::u16string& fileName, bool append);

// "DD.MM.YYYY HH:MM:SS.mmm".
std::u16string FormatLogTime(const win::SYSTEMTIME& time);
std::u16string NowLogTime();
std::int32_t LogElapsedMs();
extern win::SYSTEMTIME LogStartTime;
extern std::int64_t LogStartTick;
// Unit start-up: the start time the banner and the line times count from (StartCoreUnits runs
// it after the clock).
void qxLogInitialization();
// The source of thread ids for log lines; while nil, no thread id is written.
extern std::uint32_t (*LogThreadIdSource)();

}  // namespace kyv
