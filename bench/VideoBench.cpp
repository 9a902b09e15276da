// Video decoding: a 10 s 1920 × 1080 30 fps H.264 clip (made once by the ffmpeg tool from its
// testsrc2 pattern) decoded frame by frame through the frame source into YUV images in main
// memory, beside the ffmpeg tool decoding the same file to nothing with the same thread count
// in the same run. The counter fps is frames per second of wall time; the clip plays at 30.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/SysLock.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"

namespace {

using namespace kyv;

class TMemoryYUVImage : public TYUVImage {
 public:
  std::vector<std::uint8_t> Bytes[3];
  TRef<TSysBitmap> Planes[3];

  TMemoryYUVImage(int w, int h) : TYUVImage(w, h) {
    Add(YUVPlaneY, w, h);
    Add(YUVPlaneU, w / 2, h / 2);
    Add(YUVPlaneV, w / 2, h / 2);
  }
  TSysBitmap* BeginPlane(std::int32_t kind) override { return Planes[kind].Get(); }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}

 private:
  void Add(int kind, int w, int h) {
    Bytes[kind].assign(static_cast<std::size_t>(w) * h, 0);
    TScanLines lines;
    for (int y = 0; y < h; ++y) lines.push_back(Bytes[kind].data() + std::size_t(y) * w);
    Planes[kind] = MakeRef<TSysBitmap>(TPoint{w, h}, PixelFormatY8, lines, w);
  }
};

// Made once per run; empty when the tool is missing.
const std::string& Clip() {
  static const std::string path = [] {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "kyv_video_bench_1080p30.mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -c:v libx264 "
        "-pix_fmt yuv420p '" +
        file.string() + "'";
    return std::system(command.c_str()) == 0 ? file.string() : std::string();
  }();
  return path;
}

// The decoder's thread count when the source may use threads (as the source picks it).
int SourceThreads(bool threads) {
  if (!threads) return 1;
  const int n = static_cast<int>(GetProcessorCount());
  return n == 8 ? 6 : std::clamp(n, 1, 8);
}

void BM_FrameSource(benchmark::State& state) {
  const bool threads = state.range(0) != 0;
  StartMediaUnits();
  if (Clip().empty() || !InitFFMpeg()) {
    state.SkipWithError("ffmpeg tool or libraries missing");
    return;
  }
  std::ifstream in(Clip(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto stream = MakeRef<TStringStream>(bytes);
    stream->AddRef();
    TRef<TFrameSource> source = CreateFrameSource(stream.Get(), true, u"clip.mp4", false, threads);
    if (!source) {
      state.SkipWithError("the clip did not open");
      return;
    }
    TMemoryYUVImage image(source->Params.Width, source->Params.Height);
    for (std::int32_t i = 0; i < source->Params.FrameCount; ++i) {
      if (!source->SeekFrame(i) || !source->ReadFrameYUV(&image)) break;
      ++frames;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["threads"] = SourceThreads(threads);
}
BENCHMARK(BM_FrameSource)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_FFmpegTool(benchmark::State& state) {
  const int threads = SourceThreads(state.range(0) != 0);
  if (Clip().empty()) {
    state.SkipWithError("ffmpeg tool missing");
    return;
  }
  const std::string command =
      "ffmpeg -v error -threads " + std::to_string(threads) + " -i '" + Clip() + "' -f null -";
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    frames += 300;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_FFmpegTool)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
