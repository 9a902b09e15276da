// A video clip played by the engine on the off-screen device: an H.264 clip with B-frames made
// at test time from the tool's testsrc2 pattern (320 x 240, 25 fps) fills a slide of its own
// size, and the frames the engine draws at 0, 1000 and 1960 ms equal the tool's frames 0, 25
// and 49 converted on the CPU through the video colour table (limited-range BT.601, sampled
// trilinearly as the device samples it, chroma interpolated between its half-size samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "core/text/qxUTF8.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinTime.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/music/qxClockMusicPlayer.h"
#include "player/threads/qxKyvThreads.h"
#include "show/pipeline/KyvVideoObject.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "show/visuals/KyvSlide.h"
#include "tests/device3d/DeviceFixture.h"
#include "tests/show/IniText.h"
#include "tests/show/PatientDecoding.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

constexpr int W = 320, H = 240;

std::atomic<win::DWORD> VideoNow{100000};
win::DWORD VideoStepClock() {
  return VideoNow.load();
}

// A frame of the clip as the tool decodes it: Y at full size, U and V at half size.
struct TYuvFrame {
  std::string Bytes;
  int Y(int x, int y) const { return std::uint8_t(Bytes[std::size_t(y) * W + x]); }
  int Chroma(int plane, int x, int y) const {
    const std::size_t base = std::size_t(W) * H + std::size_t(plane) * (W / 2) * (H / 2);
    return std::uint8_t(Bytes[base + std::size_t(y) * (W / 2) + x]);
  }
  // Linear between the four nearest half-size samples of a full-size pixel centre, the edges
  // repeated, as the device filters a chroma plane stretched over the frame.
  double ChromaAt(int plane, int x, int y) const {
    const double fx = (x + 0.5) / 2 - 0.5, fy = (y + 0.5) / 2 - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int cx, int cy) {
      return double(Chroma(plane, std::clamp(cx, 0, W / 2 - 1), std::clamp(cy, 0, H / 2 - 1)));
    };
    return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
           (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
  }
};

// The video colour table sampled trilinearly at (V, U, Y), texel centres at value / 255 * 31.
class TTableConversion {
 public:
  TTableConversion() : FTable(CreateSysBitmap(32, 1024, PixelFormatA8R8G8B8)) {
    FillYUVTable(FTable.Get());
  }
  std::array<double, 3> Rgb(double y, double u, double v) const {
    const double p[3] = {v / 255 * 31, u / 255 * 31, y / 255 * 31};
    int i0[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
      i0[k] = std::min(int(std::floor(p[k])), 30);
      f[k] = p[k] - i0[k];
    }
    std::array<double, 3> out{0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
      const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
      const double w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
      const TFColorA c = FTable->View32((i0[2] + dz) * 32 + i0[1] + dy)[i0[0] + dx];
      out[0] += w * c.R;
      out[1] += w * c.G;
      out[2] += w * c.B;
    }
    return out;
  }

 private:
  TRef<TSysBitmap> FTable;
};

class EngineVideoTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    StartMediaUnits();
    FFactoryBefore = GetMusicPlayerFactory();
    SetMusicPlayerFactory(&CreateClockMusicPlayer);
    FClockBefore = win::SetMillisecondSource(VideoStepClock);
    ResetMillisecondClock();
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    ASSERT_TRUE(Screen->IsDeviceReady());
    Engine = MakeRef<TKyvEngine>(App, Screen.Get(), true, 0);
    Engine->DrawController()->SetViewRect({0, 0, W, H});
  }
  void BeforeFinalize() override {
    Engine.Reset();
    Screen.Reset();
    Device.Reset();
    SetMusicPlayerFactory(FFactoryBefore);
    qxAppPostmanFinalization();
    win::SetMillisecondSource(FClockBefore);
    ResetMillisecondClock();
  }
  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      Engine->Paint(false);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void PlayTo(double target, win::DWORD step) {
    while (Engine->Loader()->GetTime() + step <= target) {
      VideoNow += step;
      App->ProcessMessages();
      Engine->Paint(false);
      if (!Engine->Active()) return;
    }
  }

  // Until the extractor of the first slide's video holds the frame, at most 10 s.
  bool WaitDecoded(std::int32_t frame) {
    TKyvVideoExtractor* extractor = nullptr;
    for (std::int32_t i = 0; i < Engine->Slides()->Count() && !extractor; ++i) {
      TKyvSlide* slide = Engine->Slides()->GetItem(i)->Slide.Get();
      auto* video = slide ? dynamic_cast<TKyvVideo*>(slide->GetChild(0)) : nullptr;
      if (video && video->Wrapper) extractor = video->Wrapper->Extractor.Get();
    }
    if (!extractor) return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::int32_t i = 0; i < extractor->PoolCount(); ++i)
        if (extractor->GetPoolFrame(i) == frame) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // The tool's testsrc2 pattern at the test's size and 25 fps as an H.264 clip in dir, made with
  // the encoder options given.
  std::filesystem::path MakeClip(const std::filesystem::path& dir, const std::string& options) {
    const std::filesystem::path clip = dir / "clip.mp4";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:" + options +
                            " -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return clip;
  }

  // The tool's frame n of the clip, as raw yuv420p; with a filter, frame n of what it gives.
  TYuvFrame ToolFrame(const std::filesystem::path& clip, int n, const std::filesystem::path& dir,
                      const std::string& filter = "") {
    const std::filesystem::path raw =
        dir / ("frame" + std::to_string(n) + (filter.empty() ? "" : "f") + ".yuv");
    const std::string cmd = "ffmpeg -v error -y -i '" + clip.string() + "' -map 0:v:0 -vf '" +
                            (filter.empty() ? "" : filter + ",") + "select=eq(n\\," +
                            std::to_string(n) + ")' -vsync 0 -frames:v 1 -f rawvideo " +
                            "-pix_fmt yuv420p '" + raw.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TYuvFrame frame{kyvtest::ReadFileBytes(raw)};
    EXPECT_EQ(frame.Bytes.size(), std::size_t(W) * H * 3 / 2);
    return frame;
  }

  // The largest difference of a channel between the screen and the frame converted on the CPU,
  // with where it is.
  int WorstDifference(const TYuvFrame& frame, int& wx, int& wy) {
    TRef<TSysBitmap> shot = kyvtest::ReadBackBuffer(Screen->Renderer.Get(), W, H);
    int worst = 0;
    // The outermost pixels are the antialiased edge of the object's quad.
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        const auto want =
            Table.Rgb(frame.Y(x, y), frame.ChromaAt(0, x, y), frame.ChromaAt(1, x, y));
        const TFColorA got = shot->View32(y)[x];
        const int d = int(std::max({std::abs(got.R - want[0]), std::abs(got.G - want[1]),
                                    std::abs(got.B - want[2])}) +
                          0.5);
        if (d > worst) worst = d, wx = x, wy = y;
      }
    return worst;
  }

  // A numbered clip (frame N of mean luma 30 + 2 N) of the test's size, damaged (pictures 52 to
  // 70 overwritten) or, with its index at the front, cut at half its bytes, shown by a show
  // opened at 3 s: the slide shows what ffmpeg shows there, its fps filter's frame 75 (for the cut
  // clip there is none: its last picture, 49).
  void ExpectTheToolsPictureAtThreeSeconds(const std::string& file, bool cut) {
    kyvtest::TempDir dir;
    const std::filesystem::path clip = dir / file;
    kyvtest::MakeNumberedClip(clip, W, H, cut ? "-movflags +faststart" : "");
    if (cut) {
      std::string bytes = kyvtest::ReadFileBytes(clip);
      bytes.resize(bytes.size() / 2);
      kyvtest::WriteFileBytes(clip, bytes);
    } else {
      ASSERT_EQ(kyvtest::DamagePictures(clip, 52, 70), 19);
    }
    const int shown = cut ? 49 : 75;
    const TYuvFrame want = ToolFrame(clip, shown, dir.Path(), "fps=25");
    double luma = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) luma += want.Y(x, y);
    ASSERT_EQ(kyvtest::NumberedFrameOf(luma / (W * H)), shown);
    OpenClipShow(clip, nullptr, 3000);
    int wx = 0, wy = 0;
    EXPECT_TRUE(PassUntil([&] { return WorstDifference(want, wx, wy) <= 3; }))
        << "differs from frame " << shown << " by " << WorstDifference(want, wx, wy);
  }

  // The number of frames the tool decodes from the clip.
  static int ToolFrameCount(const std::filesystem::path& clip) {
    const std::string out = kyvtest::RunCommand(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
        "-of csv=p=0 '" +
        clip.string() + "'");
    return std::atoi(out.c_str());
  }

  // Plays the show past the clip's end: the slide holds the clip's last frame (frame `last`)
  // from the end on, and not the frame before it.
  void ExpectTheEndHoldsTheLastFrame(const std::filesystem::path& clip, int last,
                                     const std::filesystem::path& dir,
                                     const char* deinterlace = nullptr) {
    OpenClipShow(clip, deinterlace);
    const TYuvFrame want = ToolFrame(clip, last, dir);
    const TYuvFrame before = ToolFrame(clip, last - 1, dir);
    int wx = 0, wy = 0;
    for (double target : {2600.0, 4000.0}) {
      SCOPED_TRACE(target);
      PlayTo(target, 40);
      ASSERT_GT(Engine->Loader()->GetTime(), target - 40);
      const bool shown = PassUntil([&] { return WorstDifference(want, wx, wy) <= 3; });
      EXPECT_TRUE(shown) << "differs from the last frame by " << WorstDifference(want, wx, wy)
                         << ", from the frame before it by " << WorstDifference(before, wx, wy);
    }
  }

  // Opens a show of one slide of 5 s that plays the clip from its start, and plays it; a
  // deinterlacing mode ("Wave": none) for a clip of two fields a frame. With a time the show is
  // opened there and stays paused.
  void OpenClipShow(const std::filesystem::path& clip, const char* deinterlace = nullptr,
                    std::int32_t pausedAt = -1) {
    kyvtest::ShowBuilder show(W, H);
    kyvtest::ShowBlock& video = show.AddSlide(5000)
                                    .Object("V", "Video")
                                    .Set("FileName", UTF16ToUTF8(win::UnixPathToWin(clip.string())))
                                    .Set("Duration", 100000);
    if (deinterlace) video.Set("DeinterlaceType", deinterlace);
    video.KeyPoint(0);
    auto project = ParseIniText(show.ProjectText());
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    ASSERT_TRUE(
        Engine->OpenShow(accessor.Get(), project.Get(), false, false, std::max(pausedAt, 0)));
    ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() >= 1; }));
    if (pausedAt >= 0) return;
    Engine->SetPause(false);
    ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  }

  const TTableConversion Table;
  TPatientDecoding Patient;
  win::TMillisecondSource FClockBefore = nullptr;
  TMusicPlayerFactory FFactoryBefore = nullptr;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TKyvEngine> Engine;
};

// The seeks of the clips' sources wait while the gate is shut, each at most SeekGateLimit; the
// seeks that went on only because their wait ran out are counted, and so are the sources alive.
struct TSeekGate {
  std::mutex M;
  std::condition_variable Changed;
  bool Shut = false;
  int Waiting = 0;
  int RanOut = 0;
  int Alive = 0;
};
TSeekGate SeekGate;
constexpr auto SeekGateLimit = 20s;

// The clips' frame sources wrapped so that each tells the thread on which it went (a clip goes
// with its decoding thread, stopped and waited for by whoever lets go of it last), and seeks
// through the gate.
std::mutex SourcesGoneLock;
std::vector<std::thread::id> SourcesGoneOn;
TFrameSourceCreator CreatorBeforeWatched = nullptr;

class TWatchedSource : public TFrameSource {
 public:
  explicit TWatchedSource(TRef<TFrameSource> inner) : FInner(std::move(inner)) {
    Params = FInner->Params;
    std::lock_guard lock(SeekGate.M);
    ++SeekGate.Alive;
  }
  bool SeekFrame(std::int32_t frame) override {
    {
      std::unique_lock lock(SeekGate.M);
      ++SeekGate.Waiting;
      SeekGate.Changed.notify_all();
      if (!SeekGate.Changed.wait_for(lock, SeekGateLimit, [] { return !SeekGate.Shut; }))
        ++SeekGate.RanOut;
      --SeekGate.Waiting;
    }
    return FInner->SeekFrame(frame);
  }
  bool ReadFrameYUV(TYUVImage* target) override { return FInner->ReadFrameYUV(target); }
  bool ReadFrameBitmap(TSysBitmap* target) override { return FInner->ReadFrameBitmap(target); }

 protected:
  void Dispose() override {
    {
      std::lock_guard lock(SourcesGoneLock);
      SourcesGoneOn.push_back(std::this_thread::get_id());
    }
    FInner.Reset();
    {
      std::lock_guard lock(SeekGate.M);
      --SeekGate.Alive;
    }
    SeekGate.Changed.notify_all();
    TFrameSource::Dispose();
  }

 private:
  TRef<TFrameSource> FInner;
};

TRef<TFrameSource> WatchedCreator(TStream* stream, bool owns, const std::u16string& name, bool a,
                                  bool b) {
  TRef<TFrameSource> inner =
      CreatorBeforeWatched ? CreatorBeforeWatched(stream, owns, name, a, b) : nullptr;
  if (!inner) return nullptr;
  return MakeRef<TWatchedSource>(std::move(inner));
}

void ShutSeekGate(bool shut) {
  {
    std::lock_guard lock(SeekGate.M);
    SeekGate.Shut = shut;
  }
  SeekGate.Changed.notify_all();
}

// While it lives, the clips' sources seek through the gate (open at first, no seek counted yet)
// and the clips are waited for by the player's own bounds.
class TGatedClips {
 public:
  TGatedClips() {
    CreatorBeforeWatched = FrameSourceCreatorHook;
    FrameSourceCreatorHook = WatchedCreator;
    TKyvVideoExtractor::WaitBoundMs = TKyvVideoExtractor::DefaultWaitBoundMs;
    TKyvVideoExtractor::ReadyBoundMs = TKyvVideoExtractor::DefaultReadyBoundMs;
    std::lock_guard lock(SeekGate.M);
    SeekGate.RanOut = 0;
  }
  ~TGatedClips() {
    ShutSeekGate(false);
    FrameSourceCreatorHook = CreatorBeforeWatched;
  }
  TGatedClips(const TGatedClips&) = delete;
  TGatedClips& operator=(const TGatedClips&) = delete;

  // What the gate has seen, read under its lock.
  template <class TRead>
  static auto Read(TRead read) {
    std::lock_guard lock(SeekGate.M);
    return read(SeekGate);
  }
};

// A GIF of the test's size that plays once: a red frame, then a frame whose image data ends
// before its first pixel. LZW with a minimum code size of 2 and a clear code before every pixel
// keeps every code 3 bits wide.
std::string RedThenUndecodableGif() {
  std::string g = "GIF89a";
  auto put16 = [&g](int v) {
    g += static_cast<char>(v & 255);
    g += static_cast<char>(v >> 8 & 255);
  };
  put16(W);
  put16(H);
  g += std::string("\x91\0\0", 3);  // a global table of 4 entries: black, red, green, blue
  g += std::string("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
  g += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x01\0\0", 19);
  auto frame = [&](const std::vector<int>& codes) {
    g += std::string("\x21\xf9\x04\x04\x0a\0\0\0,", 9);
    put16(0);
    put16(0);
    put16(W);
    put16(H);
    g += '\0';
    std::string bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc |= static_cast<std::uint32_t>(c) << bits;
      for (bits += 3; bits >= 8; bits -= 8, acc >>= 8) bytes += static_cast<char>(acc & 255);
    }
    if (bits > 0) bytes += static_cast<char>(acc & 255);
    g += '\2';
    for (std::size_t i = 0; i < bytes.size(); i += 255) {
      const std::string part = bytes.substr(i, 255);
      g += static_cast<char>(part.size());
      g += part;
    }
    g += '\0';
  };
  std::vector<int> red;
  for (int i = 0; i < W * H; ++i) red.insert(red.end(), {4, 1});
  red.push_back(5);
  frame(red);
  frame({4, 5});
  g += ';';
  return g;
}

}  // namespace

TEST_F(EngineVideoTest, DrawnFramesEqualTheToolsFramesConvertedOnTheCpu) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=2 -bf 2");
  OpenClipShow(clip);

  const struct {
    double Time;
    int Frame;
  } cases[] = {{0, 0}, {1000, 25}, {1960, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    // A pass draws the nearest frame decoded so far: the frame one pass earlier asks for the
    // next, which the test lets the extractor finish before the pass that shows it.
    if (c.Time > 0) {
      PlayTo(c.Time - 40, 40);
      ASSERT_TRUE(WaitDecoded(c.Frame));
    }
    PlayTo(c.Time, 40);
    ASSERT_EQ(Engine->Loader()->GetTime(), c.Time);
    const TYuvFrame frame = ToolFrame(clip, c.Frame, dir.Path());
    int wx = 0, wy = 0;
    EXPECT_LE(WorstDifference(frame, wx, wy), 3) << "at (" << wx << ", " << wy << ")";
  }
}

// A jump back to the start of the slide (as the previous-slide key makes it while the clip
// plays) draws the clip's first frame in the first pass after it: not the frame that was
// shown before the jump, nor the one decoded ahead of it.
TEST_F(EngineVideoTest, AJumpBackDrawsTheFrameOfTheNewTimeAtOnce) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=2 -g 25");
  OpenClipShow(clip);
  const TYuvFrame first = ToolFrame(clip, 0, dir.Path());
  for (double target : {1000.0, 600.0, 80.0}) {
    SCOPED_TRACE(target);
    PlayTo(target - 40, 40);
    WaitDecoded(int(target / 40));
    PlayTo(target, 40);
    Engine->SetPosition(0);
    Engine->Paint(false);
    int wx = 0, wy = 0;
    EXPECT_LE(WorstDifference(first, wx, wy), 3) << "at (" << wx << ", " << wy << ")";
  }
}

// Steps of the show's time within one frame of the clip draw nothing: the picture would be the
// same frame again (a 25 fps clip was drawn 33 times a second, some frames twice). Steps
// that reach the next frame draw it.
TEST_F(EngineVideoTest, StepsWithinAFrameOfTheClipDrawNoFrame) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=1");
  OpenClipShow(clip);
  PlayTo(40, 40);
  ASSERT_TRUE(WaitDecoded(2));
  PlayTo(80, 40);
  const std::int32_t drawn = Screen->FrameCounter;
  PlayTo(100, 10);
  ASSERT_EQ(Engine->Loader()->GetTime(), 100);
  EXPECT_EQ(Screen->FrameCounter - drawn, 0);
  const TYuvFrame second = ToolFrame(clip, 2, dir.Path());
  int wx = 0, wy = 0;
  EXPECT_LE(WorstDifference(second, wx, wy), 3) << "at (" << wx << ", " << wy << ")";

  PlayTo(120, 10);
  const TYuvFrame third = ToolFrame(clip, 3, dir.Path());
  EXPECT_TRUE(PassUntil([&] { return WorstDifference(third, wx, wy) <= 3; }));
  EXPECT_GE(Screen->FrameCounter - drawn, 1);
}

// A clip whose picture starts 23 ms after its sound, packets copied into MP4: the muxer cuts the
// last frame's span to 18 ms so that the picture ends with the sound. The slide, longer than the
// clip, still holds that frame from the clip's end on.
TEST_F(EngineVideoTest, TheEndOfAClipStartingAfterItsSoundHoldsItsLastFrame) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path picture = MakeClip(dir.Path(), "d=2 -bf 0");
  const std::filesystem::path sound = dir / "sound.m4a";
  const std::filesystem::path clip = dir / "late.mp4";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 -c:a aac '" + sound.string() +
      "' && ffmpeg -v error -y -itsoffset 0.023 -i '" + picture.string() + "' -i '" +
      sound.string() + "' -map 0:v -map 1:a -c copy '" + clip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(ToolFrameCount(clip), 50);
  ExpectTheEndHoldsTheLastFrame(clip, 49, dir.Path());
}

// A clip joined from 1 s at 30 fps and 1 s at 12 fps, packets copied into MP4: the container's
// length (1.9 s) ends before its last frame's time (1.917 s), so the frames its length counts at
// the average rate never reach that frame. The clip's end shows it, and the slide holds it.
TEST_F(EngineVideoTest, TheEndOfAClipWhoseLengthEndsBeforeItsLastFrameHoldsThatFrame) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path list = dir / "parts.txt";
  std::string listed;
  for (int rate : {30, 12}) {
    const std::filesystem::path part = dir / ("part" + std::to_string(rate) + ".mp4");
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=" + std::to_string(rate) +
        ":d=1 -c:v libx264 -pix_fmt yuv420p -video_track_timescale 15360 '" + part.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    listed += "file '" + part.string() + "'\n";
  }
  kyvtest::WriteFileBytes(list, listed);
  const std::filesystem::path clip = dir / "joined.mp4";
  const std::string join = "ffmpeg -v error -y -f concat -safe 0 -i '" + list.string() +
                           "' -c copy '" + clip.string() + "'";
  ASSERT_EQ(std::system(join.c_str()), 0) << join;
  const int frames = ToolFrameCount(clip);
  ASSERT_EQ(frames, 42);
  ExpectTheEndHoldsTheLastFrame(clip, frames - 1, dir.Path());
}

// A clip whose picture starts 200 ms after its sound, packets copied into MP4, is shown on the
// file's time line, as its sound is heard: at 1000 ms the picture of the file's 1000 ms, which is
// the tool's frame 25 at the clip's rate from the file's start, and not the clip's own frame 25,
// 200 ms later in the file.
TEST_F(EngineVideoTest, APictureStartingAfterItsSoundIsShownOnTheFilesTimeLine) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path picture = MakeClip(dir.Path(), "d=4 -bf 0");
  const std::filesystem::path sound = dir / "sound.m4a";
  const std::filesystem::path clip = dir / "late.mp4";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4 -c:a aac '" + sound.string() +
      "' && ffmpeg -v error -y -itsoffset 0.2 -i '" + picture.string() + "' -i '" + sound.string() +
      "' -map 0:v -map 1:a -c copy '" + clip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  OpenClipShow(clip);
  PlayTo(960, 40);
  ASSERT_TRUE(WaitDecoded(25));
  PlayTo(1000, 40);
  ASSERT_EQ(Engine->Loader()->GetTime(), 1000);
  const TYuvFrame want = ToolFrame(clip, 25, dir.Path(), "fps=25:start_time=0");
  const TYuvFrame later = ToolFrame(clip, 25, dir.Path());
  int wx = 0, wy = 0;
  EXPECT_LE(WorstDifference(want, wx, wy), 3)
      << "at (" << wx << ", " << wy << "); from the picture 200 ms later by "
      << WorstDifference(later, wx, wy);
}

// An interlaced MPEG-2 clip of 50 frames a second (100 pictures), shown at 25 (an index is every
// other picture), drawn without deinterlacing: its last picture lies halfway between the last
// index and the clip's end, which shows it, and the slide holds it from there on.
TEST_F(EngineVideoTest, TheEndOfAnInterlacedClipShownAtHalfItsRateHoldsItsLastPicture) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = dir / "fields.mkv";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=50:d=2 -c:v "
      "mpeg2video -flags +ilme+ildct -top 1 -g 12 -q:v 2 '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(ToolFrameCount(clip), 100);
  ExpectTheEndHoldsTheLastFrame(clip, 99, dir.Path(), "Wave");
}

// A GIF played as a clip whose second frame cannot be decoded (its image data ends before its
// first pixel) decodes short: the slide is ready all the same (it waited for that frame for
// ever, so that a headless player never started), plays on, and holds the frame decoded last.
TEST_F(EngineVideoTest, AGifThatDecodesShortPlaysOnHoldingTheFrameDecodedLast) {
  kyvtest::TempDir dir;
  const std::filesystem::path gif = dir / "short.gif";
  kyvtest::WriteFileBytes(gif, RedThenUndecodableGif());
  OpenClipShow(gif);
  PlayTo(1000, 40);
  ASSERT_GE(Engine->Loader()->GetTime(), 960);
  auto red = [&] {
    TRef<TSysBitmap> shot = kyvtest::ReadBackBuffer(Screen->Renderer.Get(), W, H);
    const TFColorA c = shot->View32(H / 2)[W / 2];
    return c.R > 240 && c.G < 16 && c.B < 16;
  };
  EXPECT_TRUE(PassUntil(red));
}

// A Matroska clip whose pictures 52 to 70 are overwritten, started at 3 s, shows frame 75, the
// key frame after the damage, and not the picture before the damage for the rest of the clip.
TEST_F(EngineVideoTest, AClipStartedPastItsDamagedPicturesShowsThePictureOfThatTime) {
  KYV_REQUIRE_TOOL("ffmpeg");
  KYV_REQUIRE_TOOL("ffprobe");
  ASSERT_TRUE(InitFFMpeg());
  ExpectTheToolsPictureAtThreeSeconds("damaged.mkv", false);
}

// An MP4 clip cut at half its bytes whose index, at the front, still names all its pictures,
// started at 3 s (past the cut), shows its last whole picture, not black.
TEST_F(EngineVideoTest, AClipCutShortStartedPastTheCutShowsItsLastPicture) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  ExpectTheToolsPictureAtThreeSeconds("cut.mp4", true);
}

// Slides let go of at a slide change take their clips with them: stopping a clip's decoding
// thread and waiting for it is left to the engine's kill thread, so that it never holds the
// frame of the GUI thread that accepted the new slides (a millisecond or more per clip, more
// for a large clip).
TEST_F(EngineVideoTest, ClipsOfSlidesLetGoOfAtASlideChangeStopOffTheGuiThread) {
  ASSERT_TRUE(InitFFMpeg());
  CreatorBeforeWatched = FrameSourceCreatorHook;
  FrameSourceCreatorHook = WatchedCreator;
  SourcesGoneOn.clear();
  const std::string clip = UTF16ToUTF8(
      win::UnixPathToWin((kyvtest::SourceDir() / "tests/media/data/frames30.mp4").string()));
  kyvtest::ShowBuilder show(W, H);
  for (int n = 0; n < 4; ++n)
    show.AddSlide(1000)
        .Object("V", "Video")
        .Set("FileName", clip)
        .Set("Duration", 100000)
        .KeyPoint(0);
  auto project = ParseIniText(show.ProjectText());
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  bool played = false;
  if (Engine->OpenShow(accessor.Get(), project.Get(), false, false, 0)) {
    Engine->SetPause(false);
    // Through two slide changes; a pass that finds the next slide's clip not yet decoded
    // waits for it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Engine->Loader()->GetTime() < 2500 && std::chrono::steady_clock::now() < deadline) {
      if (Engine->Active()) VideoNow += 40;
      App->ProcessMessages();
      Engine->Paint(false);
      if (!Engine->Active()) std::this_thread::sleep_for(1ms);
    }
    played = Engine->Loader()->GetTime() >= 2500;
    const auto drained = std::chrono::steady_clock::now() + 20s;
    while (Engine->KillThread()->PendingCount() > 0 && std::chrono::steady_clock::now() < drained)
      std::this_thread::sleep_for(1ms);
  }
  std::vector<std::thread::id> gone;
  {
    std::lock_guard lock(SourcesGoneLock);
    gone = SourcesGoneOn;
  }
  FrameSourceCreatorHook = CreatorBeforeWatched;
  ASSERT_TRUE(played);
  // The first slide's clip at least is gone; none went on this (the GUI) thread.
  EXPECT_GE(gone.size(), 1u);
  EXPECT_EQ(std::count(gone.begin(), gone.end(), std::this_thread::get_id()), 0);
}

// A clip whose decoder stops answering while the show plays (every seek of its source held):
// each pass of the engine returns while the seek is still held, the slide keeping the nearest
// frame it has, so the show's time goes on and so would keys and closing. Freeing the engine
// meanwhile leaves each held worker to end on its own once its seek returns, letting go of its
// source then, and using nothing that went with the engine and the device.
TEST_F(EngineVideoTest, PassesGoOnWhileTheClipsDecoderIsHeld) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=4");
  const TGatedClips gated;
  OpenClipShow(clip);
  ShutSeekGate(true);
  const double from = Engine->Loader()->GetTime();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool held = false;
  while ((!held || Engine->Loader()->GetTime() < from + 1000) &&
         std::chrono::steady_clock::now() < deadline) {
    VideoNow += 40;
    App->ProcessMessages();
    Engine->Paint(false);
    held = held || TGatedClips::Read([](TSeekGate& g) { return g.Waiting > 0; });
  }
  EXPECT_TRUE(held) << "no seek was held";
  EXPECT_GE(Engine->Loader()->GetTime(), from + 1000);
  EXPECT_EQ(TGatedClips::Read([](TSeekGate& g) { return g.RanOut; }), 0)
      << "a pass waited until a held seek gave up";
  EXPECT_TRUE(Engine->Active());

  Engine.Reset();
  Screen.Reset();
  Device.Reset();
  EXPECT_GT(TGatedClips::Read([](TSeekGate& g) { return g.Waiting; }), 0);
  ShutSeekGate(false);
  std::unique_lock lock(SeekGate.M);
  EXPECT_TRUE(SeekGate.Changed.wait_for(lock, 30s, [] { return SeekGate.Alive == 0; }))
      << SeekGate.Alive << " sources were never let go of";
}

// A show that stands still at 1 s (paused) while its clip's decoder is held draws the slide
// without the clip's frame; once the decoder has given the frame, the slide is drawn again with
// it, though the show's time has not moved. Moved to 1.4 s with the decoder held again, the
// slide shows a frame it has meanwhile (that of 1 s, or the next one decoded ahead), and then
// that of 1.4 s.
TEST_F(EngineVideoTest, AFrameDecodedAfterTheDrawingWentOnIsDrawnWhileTheShowStandsStill) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=2");
  const TGatedClips gated;
  ShutSeekGate(true);
  OpenClipShow(clip, nullptr, 1000);
  const TYuvFrame want = ToolFrame(clip, 25, dir.Path());
  int wx = 0, wy = 0;
  ASSERT_TRUE(PassUntil([&] { return Screen->FrameCounter > 0; }));
  EXPECT_GT(WorstDifference(want, wx, wy), 3) << "the frame came through the shut gate";
  ShutSeekGate(false);
  EXPECT_TRUE(PassUntil([&] { return WorstDifference(want, wx, wy) <= 3; }))
      << "differs from frame 25 by " << WorstDifference(want, wx, wy);

  const TYuvFrame next = ToolFrame(clip, 26, dir.Path());
  const TYuvFrame later = ToolFrame(clip, 35, dir.Path());
  ShutSeekGate(true);
  Engine->SetPosition(1400);
  for (int pass = 0; pass < 3; ++pass) {
    App->ProcessMessages();
    Engine->Paint(false);
  }
  EXPECT_LE(std::min(WorstDifference(want, wx, wy), WorstDifference(next, wx, wy)), 3)
      << "no frame of the clip stood in";
  ShutSeekGate(false);
  EXPECT_TRUE(PassUntil([&] { return WorstDifference(later, wx, wy) <= 3; }))
      << "differs from frame 35 by " << WorstDifference(later, wx, wy);
}

// The next slide while the clip of the slide before is held (every seek of its source): the
// show waits for that clip's frames only as long as an honest repositioning takes, then plays
// on into the next slide, the clip keeping the nearest frame it has.
TEST_F(EngineVideoTest, TheNextSlidePlaysWhileTheClipOfTheSlideBeforeIsHeld) {
  KYV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(InitFFMpeg());
  kyvtest::TempDir dir;
  const std::filesystem::path clip = MakeClip(dir.Path(), "d=4");
  const TGatedClips gated;
  kyvtest::ShowBuilder show(W, H);
  show.AddSlide(3000)
      .Object("V", "Video")
      .Set("FileName", UTF16ToUTF8(win::UnixPathToWin(clip.string())))
      .Set("Duration", 100000)
      .KeyPoint(0);
  show.AddSlide(3000);
  auto project = ParseIniText(show.ProjectText());
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  ASSERT_TRUE(Engine->OpenShow(accessor.Get(), project.Get(), false, false, 0));
  Engine->SetPause(false);
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  ShutSeekGate(true);
  Engine->SetPosition(3000);
  const bool played = PassUntil([&] {
    if (Engine->Active()) VideoNow += 40;
    return Engine->Loader()->GetTime() >= 3400;
  });
  EXPECT_TRUE(played) << "the show stood at " << Engine->Loader()->GetTime() << " ms";
  EXPECT_GT(TGatedClips::Read([](TSeekGate& g) { return g.Waiting; }), 0);
  EXPECT_EQ(TGatedClips::Read([](TSeekGate& g) { return g.RanOut; }), 0)
      << "the show waited until a held seek gave up";
}

}  // namespace kyv
