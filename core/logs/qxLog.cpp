/*
 * Builds log lines and delivers them to a stream. The typed Write methods format their values and
 * end in the virtual Write, which adds the prefix, thread id and time and hands the line to
 * OutputMethod; by default that calls the virtual Output. Subclasses step in at these two points:
 * TDumpLog drops the text in Write, TExclLog puts a lock around it, and TStreamLog stores the line
 * in Output. qxLogInitialization must run first for elapsed times to count from program start.
 */
#include "core/logs/qxLog.h"

#include <exception>

#include "core/base/TickTimer.h"
#include "core/base/kvThreads2.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxLocal.h"
#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinFile.h"

namespace kyv {

win::SYSTEMTIME LogStartTime{};
std::int64_t LogStartTick = 0;
std::uint32_t (*LogThreadIdSource)() = nullptr;

namespace {

const std::u16string Equals64(64, u'=');
const std::u16string Dashes64(64, u'-');

// Restores the two line switches, also when an exception passes.
class TSwitchesOff {
 public:
  // The old switches are saved in the initializer list, before the body turns them off.
  explicit TSwitchesOff(TLog& log) : FLog(log), FThreadId(log.ShowThreadId), FTime(log.ShowTime) {
    log.ShowThreadId = false;
    log.ShowTime = false;
  }
  ~TSwitchesOff() {
    FLog.ShowThreadId = FThreadId;
    FLog.ShowTime = FTime;
  }

 private:
  TLog& FLog;
  bool FThreadId, FTime;
};

std::u16string JoinFloats(std::initializer_list<double> values) {
  std::u16string out;
  for (double v : values) {
    if (!out.empty()) out += u", ";
    out += FloatToTextTrim(v, 16);
  }
  return out;
}

}  // namespace

void qxLogInitialization() {
  // Both are taken together, so the start time in the banner and the elapsed times refer to the
  // same moment.
  GetLocalSystemTime(LogStartTime);
  LogStartTick = GetMilliseconds();
}

std::u16string FormatLogTime(const win::SYSTEMTIME& time) {
  std::u16string date, clock;
  FormatDatePattern(date, time, u"DD.MM.YYYY");
  FormatTimeParts(clock, time,
                  TimePartHours | TimePartMinutes | TimePartSeconds | TimePartMilliseconds);
  return date + u" " + clock;
}

std::u16string NowLogTime() {
  win::SYSTEMTIME now;
  GetLocalSystemTime(now);
  return FormatLogTime(now);
}

std::int32_t LogElapsedMs() {
  // The result fits 32 bits for about 24.8 days.
  return static_cast<std::int32_t>(GetMilliseconds() - LogStartTick);
}

TLog::TLog() {
  // The call is virtual and made only when a line is written, so it reaches a subclass's Output
  // although it is set up here. It captures this, so a copied log would still write through the
  // original.
  OutputMethod = [this](const std::u16string& line) { Output(line); };
}

void TLog::Output(const std::u16string&) {}

void TLog::Write(const std::u16string& text) {
  std::u16string head;
  if (ShowThreadId && LogThreadIdSource) {
    head += u'#';
    head += IntToHexDigits(LogThreadIdSource(), 4);
    head += u' ';
  }
  if (ShowTime) {
    head += u'[';
    head += IntToText(LogElapsedMs());
    head += u"] ";
  }
  // With Prefix "A ", thread 0x1234 and 1500 ms elapsed, the line is "A #1234 [1500] " followed by
  // the text.
  if (OutputMethod) OutputMethod(Prefix + head + text);
}

void TLog::WriteInt(const std::u16string& text, std::int32_t value, const std::u16string& suffix) {
  Write(text + IntToText(value) + suffix);
}

void TLog::WriteFloat(const std::u16string& text, double value, const std::u16string& suffix) {
  Write(text + FloatToTextTrim(value, 16) + suffix);
}

void TLog::WriteFloats(const std::u16string& text, std::initializer_list<double> values,
                       const std::u16string& suffix) {
  Write(text + JoinFloats(values) + suffix);
}

void TLog::WriteBool(const std::u16string& text, bool value, const std::u16string& suffix) {
  Write(text + (value ? u"True" : u"False") + suffix);
}

void TLog::WriteInts(const std::u16string& text, std::initializer_list<std::int64_t> values,
                     const std::u16string& suffix) {
  std::u16string list;
  for (std::int64_t v : values) {
    if (!list.empty()) list += u", ";
    list += IntToText(static_cast<std::int32_t>(v));
  }
  Write(text + list + suffix);
}

void TLog::WritePoint(const std::u16string& text, std::int32_t x, std::int32_t y,
                      const std::u16string& suffix) {
  WriteInts(text, {x, y}, suffix);
}

void TLog::StartTimer(std::uint32_t& tick) {
  // Only the low 32 bits are kept; WriteElapsed allows for that.
  tick = static_cast<std::uint32_t>(GetMilliseconds());
}

void TLog::WriteElapsed(const std::u16string& text, std::uint32_t tick,
                        const std::u16string& suffix) {
  // The cast drops the upper half that tick lacks. A start at 4294967306 is stored as 10; at
  // 4294967356 the difference is 4294967346, which the cast turns into 50.
  Write(text + IntToText(static_cast<std::int32_t>(GetMilliseconds() - tick)) + suffix);
}

void TLog::WriteStartBanner() {
  TSwitchesOff off(*this);
  Write(u"");
  Write(Equals64);
  Write(u"Program : " + ExePath());
  Write(u"started : " + FormatLogTime(LogStartTime));
  Write(Equals64);
}

void TLog::WriteStopBanner() {
  TSwitchesOff off(*this);
  Write(u"");
  Write(Dashes64);
  Write(u"Program stoped : " + NowLogTime() + u" (work time : " + IntToText(LogElapsedMs()) +
        u" ms)");
  Write(Dashes64);
}

// The typed methods all end here, so they still format their values before the text is dropped.
void TDumpLog::Write(const std::u16string&) {}

TExclLog::TExclLog() : WriteLock(new TCriticalSection) {}

void TExclLog::Write(const std::u16string& text) {
  // Held through Output as well, so lines from several threads do not mix. The lock covers a
  // single line, not a whole banner.
  WriteLock->Enter();
  try {
    TLog::Write(text);
  } catch (...) {
    // Output may throw, and a lock left held would block the other writing threads.
    WriteLock->Leave();
    throw;
  }
  WriteLock->Leave();
}

void TExclLog::Dispose() {
  FreeAndNil(WriteLock);
  TLog::Dispose();
}

void TStreamLog::Output(const std::u16string& line) {
  if (!FStream) return;
  // Only an empty stream gets the UTF-8 mark, so appending to an existing log does not put a
  // second one in the middle.
  if (FStream->GetSize() == 0) FStream->WriteAnsi("\xEF\xBB\xBF");
  FStream->WriteAnsi(UTF16ToUTF8(line) + "\r\n");
}

void TStreamLog::SetStream(TStream* stream, bool owns) {
  // Setting the same stream again changes only the ownership; closing it first could release the
  // stream that is about to be kept.
  if (stream != FStream) {
    CloseStream();
    FStream = stream;
  }
  FOwnsStream = owns;
}

void TStreamLog::CloseStream() {
  TStream* stream = FStream;
  // Detached before the release, so an Output call during it finds no stream and returns.
  FStream = nullptr;
  if (FOwnsStream) SafeFree(stream);
}

void TStreamLog::Dispose() {
  CloseStream();
  TExclLog::Dispose();
}

std::u16string DefaultLogFileName() {
  return ReplaceFileExt(ExePath(), u".log");
}

TRef<TStream> OpenLogFileStream(const std::u16string& fileName, bool append) {
  TRef<TFileStream> stream = MakeRef<TFileStream>();
  try {
    // Others may read the log while it is open but not write to it. Appending keeps an existing
    // file, while the other mode empties it.
    stream->Open(fileName, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                 append ? win::OPEN_ALWAYS : win::CREATE_ALWAYS);
    if (append) stream->SetPosition(stream->GetSize());
    // A probe byte shows that the file takes writes at all.
    std::int64_t position = stream->GetPosition();
    stream->WriteByte(0x20);
    stream->SetPosition(position);
    // Cuts the probe byte off again, leaving the file at its former length.
    stream->SetSize(position);
  } catch (const std::exception&) {
    return nullptr;
  }
  return stream;
}

TFileLog::TFileLog(const std::u16string& fileName, bool append) {
  std::u16string name = fileName.empty() ? DefaultLogFileName() : fileName;
  TRef<TStream> stream = OpenLogFileStream(name, append);
  // If the file cannot be opened or written, lines go to memory, so the log still has a stream.
  if (!stream) stream = MakeRef<TMemoryStream>();
  // Detach gives up the local reference, which the log then owns and releases in CloseStream.
  SetStream(stream.Detach(), true);
}

}  // namespace kyv
