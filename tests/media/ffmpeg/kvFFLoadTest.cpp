// Loading the FFmpeg libraries from a folder. The loader's state is process-wide and final once
// loaded, so the whole road runs as one sequence in this executable: refused folders, a missing
// library, a library that lacks the entry points, then the real libraries.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

class TLoadLogCapture {
 public:
  TLoadLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TLoadLogCapture() { ResetLog(); }
  std::size_t Count() const { return FLog->Lines.size(); }
  std::size_t CountOf(const std::u16string& text) const {
    std::size_t n = 0;
    for (const auto& l : FLog->Lines) n += l.find(text) != l.npos;
    return n;
  }
  void Clear() { FLog->Lines.clear(); }
  std::string Text() const {
    std::string t;
    for (const auto& l : FLog->Lines) t += fs::path(l).string() + "\n";
    return t;
  }

 private:
  class TCaptureLog : public TLog {
   public:
    std::vector<std::u16string> Lines;
    void Output(const std::u16string& line) override { Lines.push_back(line); }
  };
  TCaptureLog* FLog;  // owned by the global log
};

// The system's own notation of a folder ("Z:\\tmp\\...").
std::u16string WinPath(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

const char* const SystemLibraries[] = {"libavutil.so.57", "libswscale.so.6", "libswresample.so.4",
                                       "libavcodec.so.59", "libavformat.so.59"};

}  // namespace

TEST(FFLoadTest, LibraryFileNamesFollowTheSystemNaming) {
  EXPECT_EQ(FFLibraryFileName(u"avutil", 57), u"libavutil.so.57");
  EXPECT_EQ(FFLibraryFileName(u"avformat", 59), u"libavformat.so.59");
  EXPECT_EQ(FFLibraryFileName(u"", 59), u"");
}

TEST(FFLoadTest, FoldersAreRefusedMissingOrForeignLibrariesFailThenTheRealOnesLoad) {
  TLoadLogCapture log;
  ASSERT_FALSE(FFMpegTried);

  // Relative folders would load from wherever the program was started: refused, one line
  // each, nothing loaded.
  for (const char16_t* folder :
       {u"libav", u"..\\KyvX\\LibAV", u"Z:libav", u"%LIBPATH%", u"\\usr\\lib"}) {
    SCOPED_TRACE(std::string(fs::path(folder).string()));
    log.Clear();
    FFMpegFolder = folder;
    EXPECT_FALSE(InitFFMpeg());
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(FFMpegLoader->Libraries[0].Handle, nullptr);
  }

  // An absolute folder without the libraries: one line; the same folder again is not tried.
  kyvtest::TempDir empty;
  FFMpegFolder = WinPath(empty.Path());
  log.Clear();
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.CountOf(u"libavutil.so.57"), 1u);
  log.Clear();
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_EQ(log.Count(), 0u);

  // Without libraries a video refuses its input cleanly.
  {
    auto video = MakeRef<TFFMpegVideo>();
    auto stream = MakeRef<TStringStream>(std::string(64, 'x'));
    EXPECT_FALSE(video->Open(stream.Get(), u"clip.mp4"));
    EXPECT_FALSE(video->AVStream->ErrorText.empty());
    EXPECT_FALSE(video->DecodeFrame(0));
    EXPECT_EQ(video->VideoStreamCount, -1);
  }

  // A file under the library's name that is another library lacks the entry points: the
  // binding fails, and the slot does not count as loaded.
  kyvtest::TempDir foreign;
  fs::path zlib = kyvtest::SharedLibraryFile("libz.so.1");
  ASSERT_FALSE(zlib.empty());
  fs::create_symlink(zlib, foreign / "libavutil.so.57");
  FFMpegFolder = WinPath(foreign.Path());
  try {
    InitFFMpeg();
    ADD_FAILURE() << "a library without the entry points was accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Load function av_buffer_ref error"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(FFMpegLoaded);
  EXPECT_EQ(FFMpegLoader->Libraries[0].Handle, nullptr);

  // The real libraries from their own folder, given in the system's notation.
  fs::path folder = kyvtest::SharedLibraryFile(SystemLibraries[0]).parent_path();
  for (const char* name : SystemLibraries) ASSERT_TRUE(fs::exists(folder / name)) << name;
  FFMpegFolder = WinPath(folder);
  log.Clear();
  ASSERT_TRUE(InitFFMpeg()) << log.Text();
  for (int i = 0; i < 5; ++i) EXPECT_NE(FFMpegLoader->Libraries[i].Handle, nullptr) << i;
  // The two registered libraries are never loaded.
  EXPECT_EQ(FFMpegLoader->Libraries[5].Handle, nullptr);
  EXPECT_EQ(FFMpegLoader->Libraries[6].Handle, nullptr);
  EXPECT_NE(kyv::av_frame_alloc, nullptr);
  EXPECT_NE(kyv::avformat_open_input, nullptr);

  // This FFmpeg knows the hardware device type but cannot make the device here: only the
  // first of the two lines.
  EXPECT_TRUE(HWSetUpDone);
  EXPECT_FALSE(HWAvailable);
  EXPECT_EQ(HWDeviceType, AV_HWDEVICE_TYPE_DXVA2);
  EXPECT_EQ(HWPixelFormat, AV_PIX_FMT_DXVA2_VLD);
  EXPECT_EQ(log.CountOf(u"ffmpeg: Failed to create specified HW device."), 1u);
  EXPECT_EQ(log.CountOf(u"ffmpeg: Cannot support"), 0u);

  // Loaded is final: another folder changes nothing.
  FFMpegFolder = u"relative";
  EXPECT_TRUE(InitFFMpeg());
}
