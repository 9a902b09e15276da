#include "program/HeadlessRun.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/logs/kvLog.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "platform/dsound/DSoundNull.h"
#include "player/app/KyvPlayerMain.h"
#include "player/app/MainUnit.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/music/qxMusicPlayerBase.h"
#include "player/viewer/qxKyvShowViewer.h"
#include "show/source/qxKyvSource2.h"

namespace kyvdemo {

namespace {

using namespace kyv;

std::string Chunk(const char* type, const std::string& data) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string body = std::string(type, 4) + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// An 8-bit RGB PNG of the picture's opaque colours.
bool WritePng(TImage* image, const std::filesystem::path& path) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return false;
  const std::int32_t w = bitmap->Width;
  const std::int32_t h = bitmap->Height;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
  for (std::int32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::int32_t x = 0; x < w; ++x) {
      const TColorARGB c = image->GetPixel(x, y);
      raw += static_cast<char>((c >> 16) & 0xFF);
      raw += static_cast<char>((c >> 8) & 0xFF);
      raw += static_cast<char>(c & 0xFF);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                6) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  for (std::uint32_t v : {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)})
    header += std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                          static_cast<char>(v >> 8), static_cast<char>(v)};
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << Chunk("IHDR", header) << Chunk("IDAT", packed) << Chunk("IEND", "");
  // Closed before the answer: what the stream still buffers can fail to reach the disk too.
  out.close();
  return !out.fail();
}

class TDemoRun {
 public:
  std::int64_t FrameLimit = 0;
  std::int32_t Until = -1;          // the position that ends the run; -1: none
  std::vector<std::int32_t> Shots;  // ascending; the first not yet asked for at NextShot
  std::size_t NextShot = 0;
  std::int32_t Grabbing = -1;  // the shot whose picture is on its way
  std::int32_t Holding = -1;   // the shot the show is held at until its slides are ready
  std::filesystem::path Out;
  std::vector<std::string> Written;
  std::int64_t Frames = 0;
  std::int32_t LastPosition = 0;
  TMainFormCreator Creator = nullptr;
  TKyvShowViewer* Viewer = nullptr;
  TKyvShowViewer::TPositionEvent Chain;
  // Frame start times (ms on the steady clock) with the show position last reported, for pacing
  // measurements; bounded so that an endless run cannot grow it without limit (an hour at 1000
  // frames a second).
  struct TFrameTime {
    double Start;
    std::int32_t Position;
  };
  static constexpr std::size_t MaxFrameTimes = 3600000;
  bool LogFrameTimes = false;
  std::string FrameTimesFile;
  std::vector<TFrameTime> FrameTimes;

  void Paint(T3DScreen*, const TRect&) {
    ++Frames;
    if (LogFrameTimes && FrameTimes.size() < MaxFrameTimes)
      FrameTimes.push_back({std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count(),
                            Viewer ? Viewer->PositionMs : -1});
    if (!Viewer) return;
    if (Frames >= FrameLimit) Finish("frame limit");
    Watch();
  }

  // Shots and the end position go by the reported position: a still picture is not painted
  // again while the show plays on.
  void Watch() {
    LastPosition = std::max(LastPosition, Viewer->PositionMs);
    if (Holding >= 0) {
      // The window's activation gives the show back the play state it had before: held again.
      if (!Viewer->Paused) Hold();
      TakeHeldShot();
      return;
    }
    if (Grabbing < 0 && NextShot < Shots.size() && Viewer->PositionMs >= Shots[NextShot]) {
      // The show is past the shot by as long as its last pass took, which on a slow machine
      // reaches into the next slide: it goes back to the shot's position, paused, and plays on
      // once the picture there is grabbed.
      Holding = Shots[NextShot++];
      Hold();
      TakeHeldShot();
      return;
    }
    // A shot on its way, or one due before the end position, is waited for.
    if (Until >= 0 && Viewer->PositionMs >= Until && Grabbing < 0 &&
        (NextShot >= Shots.size() || Shots[NextShot] > Until))
      Finish("position reached");
  }

  void Hold() {
    Viewer->SetPause(true);
    Viewer->SeekTo(Holding);
  }

  // Grabs the held shot once the engine stands at its position with the slides for it.
  void TakeHeldShot() {
    if (Viewer->PositionMs != Holding || Viewer->WaitingForSlides || !Viewer->Engine ||
        !Viewer->Engine->HasVisibleSlides())
      return;
    Grabbing = std::exchange(Holding, -1);
    Viewer->GrabPicture();
    // The engine's next pass takes the grab before its clock moves on from the held position.
    Viewer->SetPause(false);
  }

  void Image(TRefObject*, TImage* image) {
    if (Grabbing < 0) return;
    const std::filesystem::path file = Out / ("frame_" + std::to_string(Grabbing) + ".png");
    if (WritePng(image, file)) Written.push_back(file.string());
    Grabbing = -1;
    if (Viewer) Watch();
  }

  void Position(TRefObject* sender, std::int32_t position, bool atEnd) {
    LastPosition = std::max(LastPosition, position);
    if (atEnd) Summary("show end");
    if (Chain.Assigned()) Chain(sender, position, atEnd);
    if (Viewer && !atEnd) Watch();
  }

  void Summary(const char* why) {
    if (Reported) return;
    Reported = true;
    std::int32_t slides = 0;
    double music = -1;
    if (Viewer && Viewer->Engine) {
      if (TKyvSource* source = Viewer->Engine->Source()) slides = source->SlideCount;
      if (TCustomMusicPlayer* player = Viewer->Engine->Music()) music = player->GetPlayTime();
    }
    const double device =
        static_cast<double>(win::dsound::NullDeviceFrames()) / win::dsound::MixRate;
    std::vector<std::int16_t> sound = win::dsound::TakeNullCapture();
    int peak = 0;
    for (std::int16_t s : sound) peak = std::max(peak, std::abs(static_cast<int>(s)));
    std::printf(
        "kyvplayer demo (%s): %lld frames, %d slides, reached %d ms, music clock %.0f ms, null "
        "device %.1f s (peak %d)",
        why, static_cast<long long>(Frames), slides, LastPosition, music, device, peak);
    for (const std::string& w : Written) std::printf(", %s", w.c_str());
    std::printf("\n");
    std::fflush(stdout);
    FrameTimesLost = !WriteFrameTimes();
  }

  // False when the frame times were asked for and could not be written whole.
  bool WriteFrameTimes() {
    if (!LogFrameTimes) return true;
    std::FILE* f = std::fopen(FrameTimesFile.c_str(), "w");
    if (!f) {
      std::fprintf(stderr, "kyvplayer demo: cannot write %s\n", FrameTimesFile.c_str());
      return false;
    }
    for (const TFrameTime& t : FrameTimes) std::fprintf(f, "%.3f %d\n", t.Start, t.Position);
    if (std::fclose(f) != 0) {
      std::fprintf(stderr, "kyvplayer demo: cannot write %s\n", FrameTimesFile.c_str());
      return false;
    }
    return true;
  }

  // A run whose frame times were lost ends with 1, so that whoever measures from them knows.
  void Finish(const char* why) {
    Summary(why);
    ExitProcess(FrameTimesLost ? 1 : 0);
  }

 private:
  bool Reported = false;
  bool FrameTimesLost = false;
};

TDemoRun Run;

TPlayerMainForm* CreateWatchedForm(TFormServices* services) {
  TPlayerMainForm* form = Run.Creator ? Run.Creator(services) : nullptr;
  auto* main = dynamic_cast<TMainForm*>(form);
  if (main && main->Viewer) {
    Run.Viewer = main->Viewer;
    Run.Viewer->OnPaint3D = TFrame3DPanel::TPaint3DEvent::Bind<&TDemoRun::Paint>(&Run);
    Run.Viewer->OnImage = TKyvShowViewer::TImageEvent::Bind<&TDemoRun::Image>(&Run);
    Run.Chain = Run.Viewer->OnPosition;
    Run.Viewer->OnPosition = TKyvShowViewer::TPositionEvent::Bind<&TDemoRun::Position>(&Run);
  }
  return form;
}

// A whole number of the environment, held to 0 .. limit (text that is no number reads 0).
std::int64_t EnvNumber(const char* text, std::int64_t limit) {
  const long long value = std::strtoll(text, nullptr, 10);  // saturates on overflow
  return std::clamp<std::int64_t>(value, 0, limit);
}

}  // namespace

void InstallHeadlessRun() {
  const char* frames = std::getenv("KYV_DEMO_FRAMES");
  if (!frames || EnvNumber(frames, INT64_MAX) <= 0) return;
  Run.FrameLimit = EnvNumber(frames, INT64_MAX);
  const char* shots = std::getenv("KYV_DEMO_SHOTS");
  std::string list = shots ? shots : "1000,4500,9000";
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    if (!item.empty())
      Run.Shots.push_back(static_cast<std::int32_t>(EnvNumber(item.c_str(), INT32_MAX)));
    at = comma + 1;
  }
  std::sort(Run.Shots.begin(), Run.Shots.end());
  if (const char* until = std::getenv("KYV_DEMO_UNTIL"); until && *until)
    Run.Until = static_cast<std::int32_t>(EnvNumber(until, INT32_MAX));
  if (const char* log = std::getenv("KYV_DEMO_LOG"); log && std::string(log) == "1")
    SetLog(new TStdLog());
  if (const char* times = std::getenv("KYV_DEMO_FRAMETIMES"); times && *times) {
    Run.LogFrameTimes = true;
    Run.FrameTimesFile = times;
    Run.FrameTimes.reserve(1 << 16);
  }
  const char* out = std::getenv("KYV_DEMO_OUT");
  Run.Out = out && *out ? out : ".";
  std::filesystem::create_directories(Run.Out);
  win::dsound::StartNullCapture();
  Run.Creator = MainFormCreator;
  MainFormCreator = &CreateWatchedForm;
}

}  // namespace kyvdemo
