/*
 * Checks how log lines are built and where they end up. The tests feed the helper calls of TLog
 * into a log that stores its lines, then look at a file log byte by byte, a file log whose file
 * cannot be opened, and the global log with its debug output. A written line gets the prefix and
 * the optional thread and time heads before it reaches Output, the method TListLog overrides.
 */
#include "core/logs/qxLog.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinDebug.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// A log that keeps its lines.
class TListLog : public TLog {
 public:
  void Output(const std::u16string& line) override { Lines.push_back(UTF16ToUTF8(line)); }
  std::vector<std::string> Lines;
};

std::u16string WinPathOf(const std::filesystem::path& p) {
  return win::UnixPathToWin(p.string());
}

TEST(Log, LineFormsOfTheHelpers) {
  TRef<TListLog> log = MakeRef<TListLog>();
  log->WriteBool(u"Mute: ", true, u"");
  log->WriteFloat(u"", 0.5, u"");
  log->WriteFloat(u"", 2.0, u"");
  log->WriteInts(u"(", {1, 2, 3}, u")");
  log->WritePoint(u"at ", -4, 7, u".");
  log->WriteFloats(u"", {0.25, 3.0}, u"");
  log->WriteInt(u"n=", -12, u" px");
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"Mute: True", "0.5", "2", "(1, 2, 3)",
                                                  "at -4, 7.", "0.25, 3", "n=-12 px"}));
}

TEST(Log, ThreadIdAndTimeHeads) {
  TRef<TListLog> log = MakeRef<TListLog>();
  auto savedSource = LogThreadIdSource;
  // A fixed id makes the head predictable; it is written in hexadecimal, as #1A2C.
  LogThreadIdSource = [] { return std::uint32_t{0x1A2C}; };
  log->Prefix = u"P:";
  log->ShowThreadId = true;
  log->Write(u"Init Ok");
  log->ShowTime = true;
  log->Write(u"x");
  log->WriteStartBanner();  // the banner switches both heads off but keeps the prefix
  LogThreadIdSource = savedSource;
  // Two written lines and five from the banner: a blank one, a rule, program, start time and a
  // closing rule.
  ASSERT_GE(log->Lines.size(), 7u);
  EXPECT_EQ(log->Lines[0], "P:#1A2C Init Ok");
  EXPECT_EQ(log->Lines[1].rfind("P:#1A2C [", 0), 0u);
  EXPECT_TRUE(log->Lines[1].ends_with("] x"));
  EXPECT_EQ(log->Lines[2], "P:");
  EXPECT_EQ(log->Lines[3], "P:" + std::string(64, '='));
  EXPECT_TRUE(log->ShowThreadId && log->ShowTime);
}

TEST(Log, FileLogWritesBomBannerAndCrLf) {
  kyvtest::TempDir dir;
  std::u16string name = WinPathOf(dir / "player.log");
  {
    // The inner scope destroys the log, and so closes the file, before its bytes are read.
    TRef<TFileLog> log = MakeRef<TFileLog>(name, false);
    log->WriteStartBanner();
    log->Write(u"Init Ok");
  }
  std::string bytes = kyvtest::ReadFileBytes(dir / "player.log");
  std::string eq(64, '=');
  std::string expectedHead =
      "\xEF\xBB\xBF\r\n" + eq + "\r\nProgram : " + UTF16ToUTF8(ExePath()) + "\r\nstarted : ";
  ASSERT_EQ(bytes.substr(0, expectedHead.size()), expectedHead);
  // started : DD.MM.YYYY HH:MM:SS.mmm
  std::string stamp = bytes.substr(expectedHead.size(), 23);
  // The stamp is 10 characters of date, a space and 12 of time, 23 together, so the separators sit
  // at these indexes.
  EXPECT_EQ(stamp[2], '.');
  EXPECT_EQ(stamp[5], '.');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(bytes.substr(expectedHead.size() + 23), "\r\n" + eq + "\r\nInit Ok\r\n");

  // Appending to a non-empty file adds no byte-order mark; recreating starts afresh.
  {
    TRef<TFileLog> log = MakeRef<TFileLog>(name, true);
    log->Write(u"again");
  }
  EXPECT_TRUE(kyvtest::ReadFileBytes(dir / "player.log").ends_with("Init Ok\r\nagain\r\n"));
  {
    TRef<TFileLog> log = MakeRef<TFileLog>(name, false);
    log->Write(u"fresh");
  }
  EXPECT_EQ(kyvtest::ReadFileBytes(dir / "player.log"),
            "\xEF\xBB\xBF"
            "fresh\r\n");
}

TEST(Log, UnopenableFileLogsIntoMemory) {
  kyvtest::TempDir dir;
  TRef<TFileLog> log = MakeRef<TFileLog>(WinPathOf(dir / "missing" / "x.log"), false);
  ASSERT_NE(log->Stream(), nullptr);
  log->Write(u"kept");
  // 3 bytes of byte-order mark and 6 for "kept" with its CR LF.
  EXPECT_EQ(log->Stream()->GetSize(), 3 + 6);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// At namespace scope so that the lambda below can reach it without capturing anything.
std::vector<std::u16string> Captured;

TEST(Log, GlobalLogIsNeverNilAndStdLogReachesDebugOutput) {
  SetLog(nullptr);
  ASSERT_NE(GetLog(), nullptr);
  EXPECT_EQ(GetLog()->ClassName(), "TDumpLog");
  LogWrite(u"dropped");

  Captured.clear();
  auto saved = win::SetDebugOutputCapture([](const std::u16string& t) { Captured.push_back(t); });
  SetLog(new TStdLog);
  LogWrite(u"hello");
  DebugOutput(u"n=", 5);
  DebugOutput(u"plain");
  // The debug hook and the global log outlive this test, so both are reset for the ones that
  // follow.
  win::SetDebugOutputCapture(saved);
  ResetLog();
  EXPECT_EQ(Captured, (std::vector<std::u16string>{u"hello", u"n=5", u"plain"}));
}

}  // namespace
}  // namespace kyv
