// The libraries' own messages: into the program's log, not standard error, each kind (level and
// format) once, whatever thread the library calls from, and only those the library's level lets
// through.
#include <gtest/gtest.h>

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
  const std::string path = (dir / "clip.avi").string();
  kyvtest::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 "
      "-c:v mpeg4 -q:v 3 '" +
      path + "'");
  std::string bytes = kyvtest::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 20000u);
  for (int k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 300; ++i)
      bytes[bytes.size() * k / 8 + i] = static_cast<char>(i * 7);
  }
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
