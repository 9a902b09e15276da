// Mip-chain building of a 24-megapixel picture (6000 × 4000) by a fresh bitmap store: every
// level down to 1 × 1, as the texture upload asks for them (shallowest first).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/bitmaps/SysBitmap.h"
#include "image/store/SysImage.h"

using namespace kyv;

namespace {

constexpr int PictureWidth = 6000;
constexpr int PictureHeight = 4000;

TRef<TSysBitmap> MakePicture(TPixelFormat* format) {
  InitImageUnits();
  TRef<TSysBitmap> b = CreateSysBitmap(PictureWidth, PictureHeight, format);
  std::uint32_t seed = 12345;
  const int rowBytes = PictureWidth * b->BytesPerPixel();
  for (int y = 0; y < PictureHeight; ++y) {
    std::uint8_t* row = b->ScanLines[y];
    for (int i = 0; i < rowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  return b;
}

int LevelCount() {
  int levels = 0;
  for (int w = PictureWidth, h = PictureHeight; w > 1 || h > 1; ++levels) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return levels;
}

// format: the picture's format; asked: the format each level is asked in (nil: the level's own).
void BuildChain(benchmark::State& state, TPixelFormat* format, TPixelFormat* asked) {
  TRef<TSysBitmap> picture = MakePicture(format);
  const int levels = LevelCount();
  for (auto _ : state) {
    auto store =
        MakeRef<TWrapperBitmapStore>(u"bench.jpg", picture.Get(), false, TLevelHookFactory{});
    for (int level = 1; level <= levels; ++level)
      benchmark::DoNotOptimize(store->GetBitmap(level, asked));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(PictureWidth) * PictureHeight);
  state.counters["levels"] = levels;
}

void BM_MipChainR8G8B8(benchmark::State& state) {
  BuildChain(state, PixelFormatR8G8B8, nullptr);
}
void BM_MipChainA8R8G8B8Straight(benchmark::State& state) {
  BuildChain(state, PixelFormatA8R8G8B8, PixelFormatA8R8G8B8);
}
void BM_MipChainA8R8G8B8Premultiplied(benchmark::State& state) {
  BuildChain(state, PixelFormatA8R8G8B8, PixelFormatA8r8g8b8);
}

}  // namespace

BENCHMARK(BM_MipChainR8G8B8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MipChainA8R8G8B8Straight)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MipChainA8R8G8B8Premultiplied)->Unit(benchmark::kMillisecond)->MinTime(2.0);
