// The libraries' own messages: into the program's log, not standard error, each kind (level and
// format) once, whatever thread the library calls from, and only those the library's level lets
// through; also from a decoder thread that still works while the program ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/TestSupport.h"
#include "tools/ToolArgs.h"

using namespace kyv;

namespace {

class TCaptureLog : public TLog {
 public:
  void Output(const std::u16string& line) override {
    std::lock_guard<std::mutex> hold(Lock);
    Lines.emplace_back(line.begin(), line.end());
  }
  std::vector<std::string> Library() {
    std::lock_guard<std::mutex> hold(Lock);
    std::vector<std::string> lines;
    for (const std::string& l : Lines)
      if (l.starts_with("ffmpeg: [") || l.starts_with("ffmpeg: kyv")) lines.push_back(l);
    return lines;
  }
  std::size_t CountOf(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& l : Library()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex Lock;
  std::vector<std::string> Lines;
};

// A 1 s MPEG-4 clip made by the tool, damaged in seven places: its decoder complains.
std::string DamagedClipBytes(const kyvtest::TempDir& dir) {
  const std::string path = (dir / "clip.avi").string();
  kyvtest::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 "
      "-c:v mpeg4 -q:v 3 '" +
      path + "'");
  std::string bytes = kyvtest::ReadFileBytes(path);
  if (bytes.size() <= 20000) return {};
  for (int k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 300; ++i)
      bytes[bytes.size() * k / 8 + i] = static_cast<char>(i * 7);
  }
  return bytes;
}

using LogClock = std::chrono::steady_clock;

// When the program began to end, in its clock's milliseconds; 0 before.
std::atomic<std::int64_t> ProgramEndingSince{0};

std::int64_t LogClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(LogClock::now().time_since_epoch())
      .count();
}

// A decoder thread of the program: decodes the damaged clip again and again, each pass with its
// complaints, until a second after the program began to end (a minute at most).
class TComplainingDecoder : public TThread {
 public:
  explicit TComplainingDecoder(std::string bytes) : FBytes(std::move(bytes)) {}
  std::atomic<int> Passes{0};

 protected:
  void Execute() override {
    const LogClock::time_point start = LogClock::now();
    while (LogClock::now() - start < std::chrono::minutes(1)) {
      const std::int64_t ending = ProgramEndingSince.load();
      if (ending > 0 && LogClockMs() - ending > 1000) return;
      auto stream = MakeRef<TStringStream>(FBytes);
      auto video = MakeRef<TFFMpegVideo>();
      if (video->Open(stream.Get(), u"clip.avi"))
        for (int i = 0; i < 100 && video->DecodeFrame(-2147483647); ++i) {
        }
      Passes.fetch_add(1);
    }
  }

 private:
  std::string FBytes;
};

// Kept where the leak check at the end finds it.
TComplainingDecoder* ComplainingDecoder = nullptr;

// How the program ends while the decoder works: from main, its static objects destroyed while
// the thread body is waited for; or by the tools' end, which does not wait for a thread that was
// given up on.
enum class TProgramEnd { FromMain, ToolEnd };

// Starts the decoder, lets it complain once, and ends the program with 3.
[[noreturn]] void EndWhileADecoderComplains(const std::string& clip, TProgramEnd end) {
  ComplainingDecoder = new TComplainingDecoder(clip);
  ComplainingDecoder->AddRef();
  if (!ComplainingDecoder->Start()) std::_Exit(1);
  const LogClock::time_point deadline = LogClock::now() + std::chrono::seconds(60);
  while (ComplainingDecoder->Passes.load() == 0) {
    if (LogClock::now() > deadline) std::_Exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (end == TProgramEnd::FromMain) {
    ProgramEndingSince.store(LogClockMs());
    std::exit(3);
  }
  std::exit(kyvtools::ToolEnd(3));
}

class FFMpegLogTest : public ::testing::Test {
 protected:
  TCaptureLog* Log = nullptr;  // owned by the global log
  void SetUp() override {
    ASSERT_TRUE(InitFFMpeg());
    Log = new TCaptureLog;
    SetLog(Log);
  }
  void TearDown() override { ResetLog(); }
};

}  // namespace

// Four threads send the same kinds with changing numbers: each kind that the library's level
// (information and above) lets through is written once; the same format at another level is
// another kind.
TEST_F(FFMpegLogTest, EachKindOnceFromAnyThread) {
  struct TKind {
    int Level;
    const char* Format;
    std::size_t Lines;  // of the format, at any level
  };
  const TKind kinds[] = {
      {AV_LOG_ERROR, "kyv error at %d\n", 2},  {AV_LOG_WARNING, "kyv error at %d\n", 2},
      {AV_LOG_WARNING, "kyv warning %d\n", 1}, {AV_LOG_INFO, "kyv information %d\n", 1},
      {AV_LOG_VERBOSE, "kyv verbose %d\n", 0}, {AV_LOG_DEBUG, "kyv debug %d\n", 0},
  };
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&kinds, t] {
      for (int i = 0; i < 50; ++i)
        for (const TKind& k : kinds) kyv::av_log(nullptr, k.Level, k.Format, t * 100 + i);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const TKind& k : kinds) {
    const std::string text = std::string("ffmpeg: ") + k.Format;
    EXPECT_EQ(Log->CountOf(text.substr(0, text.find('%'))), k.Lines) << k.Format;
  }
}

// A clip damaged in several places: the decoder's complaints reach the log named by the decoder,
// none standard error, and no format twice (lines that differ only in their numbers).
TEST_F(FFMpegLogTest, DamagedClipComplainsInTheLogOncePerKind) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const std::string bytes = DamagedClipBytes(dir);
  ASSERT_FALSE(bytes.empty());
  testing::internal::CaptureStderr();
  {
    auto stream = MakeRef<TStringStream>(bytes);
    auto video = MakeRef<TFFMpegVideo>();
    ASSERT_TRUE(video->Open(stream.Get(), u"clip.avi"));
    for (int i = 0; i < 100 && video->DecodeFrame(-2147483647); ++i) {
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<std::string> lines = Log->Library();
  ASSERT_FALSE(lines.empty());
  EXPECT_GE(Log->CountOf("ffmpeg: [mpeg4] "), 1u);
  std::set<std::string> shapes;
  for (const std::string& l : lines) {
    std::string shape;
    for (char c : l)
      if (c < '0' || c > '9') shape += c;
    EXPECT_TRUE(shapes.insert(shape).second) << l;
  }
}

// A program that ends while a decoder thread still decodes a damaged clip and complains ends
// with its own status, however it ends: the thread finds whatever it logs into whole (the kinds
// already said were kept in an object that the end of the program destroyed under the thread).
TEST_F(FFMpegLogTest, AProgramEndsWithItsStatusWhileADecoderStillComplains) {
  KYV_REQUIRE_TOOL("ffmpeg");
  kyvtest::TempDir dir;
  const std::string bytes = DamagedClipBytes(dir);
  ASSERT_FALSE(bytes.empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TProgramEnd end : {TProgramEnd::FromMain, TProgramEnd::ToolEnd}) {
    SCOPED_TRACE(end == TProgramEnd::FromMain ? "from main" : "by the tools' end");
    EXPECT_EXIT(EndWhileADecoderComplains(bytes, end), ::testing::ExitedWithCode(3), "");
  }
}
