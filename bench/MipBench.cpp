// Mip-chain building of a 24-megapixel picture (6000 × 4000) by a fresh bitmap store: every
// level down to 1 × 1, as the texture upload asks for them (shallowest first). Beside it, a
// plain 2 × 2 box filter over the same bytes, level by level into fresh buffers: the floor for
// a chain. Counter x_box: the chain's time divided by the box filter's for the same pixel size,
// measured in the same run (the store's filter is 3 × 3, 1 2 1, so it reads more per pixel).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// Every level of a 2 × 2 box filter, each from the one before, into buffers of its own; the
// last column and row of an odd level are reused for the missing neighbours.
template <int Bpp>
std::uint8_t BoxChain(const std::uint8_t* const* rows, int width, int height) {
  std::vector<std::uint8_t> from, to;
  int w = width, h = height;
  auto source = [&](int y) {
    return from.empty() ? rows[y] : from.data() + std::size_t(y) * w * Bpp;
  };
  std::uint8_t sink = 0;
  while (w > 1 || h > 1) {
    const int nw = (w + 1) / 2, nh = (h + 1) / 2;
    to = std::vector<std::uint8_t>(std::size_t(nw) * nh * Bpp);
    for (int y = 0; y < nh; ++y) {
      const std::uint8_t* r0 = source(2 * y);
      const std::uint8_t* r1 = source(std::min(2 * y + 1, h - 1));
      std::uint8_t* out = to.data() + std::size_t(y) * nw * Bpp;
      for (int x = 0; x < nw; ++x) {
        const int x0 = 2 * x * Bpp, x1 = std::min(2 * x + 1, w - 1) * Bpp;
        for (int c = 0; c < Bpp; ++c)
          out[x * Bpp + c] =
              std::uint8_t((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) >> 2);
      }
    }
    from.swap(to);
    w = nw;
    h = nh;
    sink ^= from[0];
  }
  return sink;
}

std::uint8_t BoxChainOf(TSysBitmap* picture) {
  const std::uint8_t* const* rows = picture->ScanLines.data();
  return picture->BytesPerPixel() == 3 ? BoxChain<3>(rows, PictureWidth, PictureHeight)
                                       : BoxChain<4>(rows, PictureWidth, PictureHeight);
}

// The box filter's best time of a few chains over the picture, measured in this run.
double BoxChainSeconds(TSysBitmap* picture) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(BoxChainOf(picture));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

// format: the picture's format; asked: the format each level is asked in (nil: the level's own).
void BuildChain(benchmark::State& state, TPixelFormat* format, TPixelFormat* asked) {
  TRef<TSysBitmap> picture = MakePicture(format);
  const int levels = LevelCount();
  const double box = BoxChainSeconds(picture.Get());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto store =
        MakeRef<TWrapperBitmapStore>(u"bench.jpg", picture.Get(), false, TLevelHookFactory{});
    for (int level = 1; level <= levels; ++level)
      benchmark::DoNotOptimize(store->GetBitmap(level, asked));
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations() * std::int64_t(PictureWidth) * PictureHeight);
  state.counters["levels"] = levels;
  state.counters["x_box"] = spent.count() / double(state.iterations()) / box;
  state.counters["box_ms"] = box * 1000;
}

// The box filter alone, for the listing.
void BoxChainBench(benchmark::State& state, TPixelFormat* format) {
  TRef<TSysBitmap> picture = MakePicture(format);
  for (auto _ : state) benchmark::DoNotOptimize(BoxChainOf(picture.Get()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(PictureWidth) * PictureHeight);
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

void BM_BoxChain24(benchmark::State& state) {
  BoxChainBench(state, PixelFormatR8G8B8);
}
void BM_BoxChain32(benchmark::State& state) {
  BoxChainBench(state, PixelFormatA8R8G8B8);
}

}  // namespace

BENCHMARK(BM_MipChainR8G8B8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MipChainA8R8G8B8Straight)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MipChainA8R8G8B8Premultiplied)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BoxChain24)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BoxChain32)->Unit(benchmark::kMillisecond)->MinTime(2.0);
