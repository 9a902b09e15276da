// GIF decoding of whole files from memory: every frame of an animation (and one large still)
// into 32-bit pixels, by our reader and by giflib (DGifSlurp, then each frame's indexes through
// its colour table into RGBA), measured in the same run. The counter x_giflib is giflib's time
// per file divided by ours (above 1 we are faster).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/codecs/qxReadGIF.h"

namespace {

std::string LoadSample(const char* name) {
  std::filesystem::path path = std::filesystem::path(KYV_TESTDATA_DIR) / "gif" / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Ours: the first frame, then every further frame.
int DecodeOurs(const std::string& file) {
  auto stream = kyv::MakeRef<kyv::TMemoryStream>();
  stream->Write(file.data(), static_cast<std::int32_t>(file.size()), 0,
                static_cast<std::int32_t>(file.size()));
  auto reader = kyv::MakeRef<kyv::TGifReader>();
  kyv::TRef<kyv::TDirectBitmap> bitmap;
  reader->ReadImage(stream.Get(), bitmap);
  int frames = bitmap ? 1 : 0;
  while (reader->ReadFrame(stream.Get(), bitmap)) ++frames;
  return frames;
}

struct TMemoryInput {
  const std::string* Data;
  std::size_t Pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* in = static_cast<TMemoryInput*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(count, in->Data->size() - in->Pos);
  std::memcpy(buffer, in->Data->data() + in->Pos, n);
  in->Pos += n;
  return static_cast<int>(n);
}

// giflib: all frames decoded by DGifSlurp, each turned into RGBA through its colour table.
int DecodeGiflib(const std::string& file) {
  TMemoryInput input{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
  if (!gif) return 0;
  int frames = 0;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const ColorMapObject* map =
          image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      if (!map) continue;
      const std::size_t pixels = std::size_t(image.ImageDesc.Width) * image.ImageDesc.Height;
      std::vector<std::uint32_t> rgba(pixels);
      for (std::size_t p = 0; p < pixels; ++p) {
        int index = image.RasterBits[p];
        const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{};
        rgba[p] = 0xFF000000u | std::uint32_t(c.Red) << 16 | std::uint32_t(c.Green) << 8 | c.Blue;
      }
      benchmark::DoNotOptimize(rgba.data());
      ++frames;
    }
  }
  DGifCloseFile(gif, &error);
  return frames;
}

double SecondsPerCall(int (*decode)(const std::string&), const std::string& file, int calls) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(decode(file));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
}

void Run(benchmark::State& state, const char* name, bool ours) {
  const std::string file = LoadSample(name);
  if (file.empty()) {
    state.SkipWithError("sample not found");
    return;
  }
  int frames = 0;
  for (auto _ : state) frames = ours ? DecodeOurs(file) : DecodeGiflib(file);
  state.counters["frames"] = frames;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
  if (ours) {
    // The other decoder on the same file, timed right here, for the ratio.
    const int calls = 200;
    double giflib = SecondsPerCall(DecodeGiflib, file, calls);
    double own = SecondsPerCall(DecodeOurs, file, calls);
    state.counters["x_giflib"] = giflib / own;
  }
}

void BM_Ours_Welcome2(benchmark::State& s) {
  Run(s, "welcome2.gif", true);
}
void BM_Giflib_Welcome2(benchmark::State& s) {
  Run(s, "welcome2.gif", false);
}
void BM_Ours_Fire(benchmark::State& s) {
  Run(s, "fire.gif", true);
}
void BM_Giflib_Fire(benchmark::State& s) {
  Run(s, "fire.gif", false);
}
void BM_Ours_Solid2(benchmark::State& s) {
  Run(s, "solid2.gif", true);
}
void BM_Giflib_Solid2(benchmark::State& s) {
  Run(s, "solid2.gif", false);
}

BENCHMARK(BM_Ours_Welcome2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Giflib_Welcome2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Fire)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Giflib_Fire)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Solid2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Giflib_Solid2)->Unit(benchmark::kMicrosecond);

}  // namespace
