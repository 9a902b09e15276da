// JPEG decode time of TJpegLoader at scales 1, 1/2, 1/4 and 1/8 for a 24-megapixel photo-like
// picture (6000 × 4000, 4:2:0, quality 90, generated here), against libjpeg-turbo's djpeg with
// the same settings (-dct fast -scale 1/N, output to /dev/null) timed as a subprocess in the
// same run. BM_Djpeg reports djpeg's time per run as manual time; the counter x_djpeg of
// BM_Decode is djpeg's median time divided by ours (above 1 we are faster). djpeg's time
// includes starting the process and writing its PPM output. BM_DjpegBmp (djpeg holding the
// whole picture, as a decode into a bitmap must) and BM_MakeDib (making the output DIB alone)
// show how much of a full-size decode is first-touch memory cost rather than decoding.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/FastDIB.h"
#include "image/codecs/qxJpegPas.h"
#include "tests/support/JpegEncode.h"

// clang-format off
// Last: the library's TRUE and FALSE macros would break the platform's constants.
#include <cstdio>
#include <jpeglib.h>
// clang-format on

extern char** environ;

namespace {

constexpr int Width = 6000, Height = 4000;

struct TData {
  std::string Jpeg;
  std::filesystem::path File;
  std::map<int, double> DjpegSeconds;  // median per scale
};

// Smooth shading with texture, noise and hard-edged shapes, like a photograph's mix of flat
// and detailed areas.
std::vector<std::uint8_t> PhotoPixels() {
  std::vector<std::uint8_t> px(std::size_t(Width) * Height * 3);
  std::vector<double> sx(Width * 3), cy(Height * 3), tsx(Width), tcx(Width), tsy(Height),
      tcy(Height);
  for (int x = 0; x < Width; ++x) {
    for (int c = 0; c < 3; ++c) sx[x * 3 + c] = std::sin(6.0 * x / Width + 2.0 * c);
    tsx[x] = std::sin(0.35 * x);
    tcx[x] = std::cos(0.35 * x);
  }
  for (int y = 0; y < Height; ++y) {
    for (int c = 0; c < 3; ++c) cy[y * 3 + c] = std::cos(4.0 * y / Height - c);
    tsy[y] = std::sin(0.21 * y);
    tcy[y] = std::cos(0.21 * y);
  }
  std::uint32_t seed = 12345;
  for (int y = 0; y < Height; ++y) {
    double v = double(y) / Height;
    for (int x = 0; x < Width; ++x) {
      double u = double(x) / Width;
      bool box = u > 0.3 && u < 0.55 && v > 0.2 && v < 0.7;
      bool disc = (u - 0.75) * (u - 0.75) + (v - 0.6) * (v - 0.6) < 0.02;
      double texture = 20 * (tsx[x] * tcy[y] + tcx[x] * tsy[y]);
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        double val =
            128 + 90 * sx[x * 3 + c] * cy[y * 3 + c] + texture + (int((seed >> 24) & 15) - 8);
        if (box) val = 40 + 60 * c;
        if (disc) val = 230 - 50 * c;
        px[(std::size_t(y) * Width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(val, 0.0, 255.0));
      }
    }
  }
  return px;
}

std::string Encode(const std::vector<std::uint8_t>& px) {
  return kyvtest::EncodeJpeg(Width, Height, 3, JCS_RGB, JCS_YCbCr, false, px);
}

// One djpeg run in seconds; negative when it failed. With bmp, djpeg writes a BMP file, for
// which it holds the whole picture in memory as the loader does.
double RunDjpeg(const std::filesystem::path& file, int scale, bool bmp = false) {
  std::string scaleText = "1/" + std::to_string(1 << scale);
  std::string path = file.string();
  const char* argv[] = {
      "djpeg",    "-dct",      "fast",       "-scale", scaleText.c_str(), bmp ? "-bmp" : "-pnm",
      "-outfile", "/dev/null", path.c_str(), nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// The generated file is removed at exit; a plain buffer outlives every other static.
char GeneratedFile[1024] = {};
struct TCleanup {
  ~TCleanup() {
    if (GeneratedFile[0]) std::remove(GeneratedFile);
  }
} Cleanup;

TData& Data() {
  static TData data = [] {
    TData d;
    d.Jpeg = Encode(PhotoPixels());
    d.File = std::filesystem::temp_directory_path() /
             ("kyv_jpegbench_" + std::to_string(getpid()) + ".jpg");
    std::ofstream(d.File, std::ios::binary).write(d.Jpeg.data(), std::streamsize(d.Jpeg.size()));
    std::snprintf(GeneratedFile, sizeof GeneratedFile, "%s", d.File.c_str());
    for (int scale = 0; scale < 4; ++scale) {
      std::vector<double> runs;
      for (int i = 0; i < 7; ++i) runs.push_back(RunDjpeg(d.File, scale));
      std::sort(runs.begin(), runs.end());
      d.DjpegSeconds[scale] = runs[runs.size() / 2];
    }
    return d;
  }();
  return data;
}

void BM_Decode(benchmark::State& state) {
  TData& d = Data();
  int scale = static_cast<int>(state.range(0));
  auto stream = kyv::MakeRef<kyv::TMemoryStream>();
  stream->Write(d.Jpeg.data(), std::int32_t(d.Jpeg.size()), 0, std::int32_t(d.Jpeg.size()));
  stream->SetPosition(0);
  auto loader = kyv::MakeRef<kyv::TJpegLoader>();
  loader->LoadHeader(stream.Get(), INT32_MAX);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto bitmap = loader->Decode(static_cast<std::uint8_t>(scale));
    benchmark::DoNotOptimize(bitmap.Get());
    bitmap.Reset();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += s;
    state.SetIterationTime(s);
  }
  double ours = total / double(state.iterations());
  state.counters["x_djpeg"] = d.DjpegSeconds[scale] / ours;
  state.counters["MPix_per_s"] = double(Width) * Height / ours / 1e6;
}

void BM_Djpeg(benchmark::State& state) {
  TData& d = Data();
  int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double s = RunDjpeg(d.File, scale);
    if (s < 0) {
      state.SkipWithError("djpeg failed (libjpeg-turbo-progs installed?)");
      break;
    }
    state.SetIterationTime(s);
  }
}

// djpeg with the whole picture in memory (BMP output).
void BM_DjpegBmp(benchmark::State& state) {
  TData& d = Data();
  int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double s = RunDjpeg(d.File, scale, true);
    if (s < 0) {
      state.SkipWithError("djpeg failed (libjpeg-turbo-progs installed?)");
      break;
    }
    state.SetIterationTime(s);
  }
}

// The part of a decode that is making the output DIB (memory first touched by the zero fill).
void BM_MakeDib(benchmark::State& state) {
  int scale = static_cast<int>(state.range(0));
  int w = (Width + (1 << scale) - 1) >> scale, h = (Height + (1 << scale) - 1) >> scale;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto dib = kyv::MakeRef<kyv::TFastDIB>();
    dib->SetSize(w, h, 24);
    benchmark::DoNotOptimize(dib->Bits);
    dib.Reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

BENCHMARK(BM_Decode)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegBmp)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeDib)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
