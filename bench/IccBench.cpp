// Full-frame ICC transforms (sRGB into the built-in Adobe RGB profile, perceptual) repeated
// through TransformBitmapRect, beside Little CMS's own cmsDoTransform over the same rows with a
// transform made once outside the loop. TransformBitmapRect builds the transform of a profile
// pair once and keeps it with the binding; BM_PerCallSetup measures what building it costs
// (what every call paid before the transforms were kept), and the small-picture cases show
// where that would dominate. BM_TwoPairsInTurn alternates two pairs, as a show with pictures of
// two profiles does. Counter x_lcms: our time per frame divided by Little CMS's for the same
// frame measured in the same run (1 means no overhead); lcms_ms is that time. Every case reads
// one picture and writes another, so each round converts the same pixels (converting in place
// round after round drifts the picture towards flat colours, which Little CMS's last-pixel cache
// then converts faster and faster, and the figure would depend on how many rounds ran before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/color/qxICCColorProfile.h"

// Last: its TRUE and FALSE macros must not reach the Windows types.
#include <lcms2.h>

namespace {

using namespace kyv;

// A smooth picture with fine detail, so that neighbouring pixels differ (Little CMS caches the
// last pixel it converted).
TRef<TSysBitmap> Frame(int width, int height, TPixelFormat* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(width, height, format);
  const int bpp = format->BytesPerPixel;
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b->View8(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = row + x * bpp;
      p[0] = std::uint8_t(x * 255 / width + (noise >> 29));
      p[1] = std::uint8_t(y * 255 / height + (noise >> 26 & 7));
      p[2] = std::uint8_t((x + y) * 127 / (width + height) + (noise >> 23 & 7));
      if (bpp == 4) p[3] = std::uint8_t(noise >> 8);
    }
  }
  return b;
}

TPixelFormat* FormatOf(int bits) {
  InitColorUnits();
  return bits == 24 ? PixelFormatR8G8B8 : PixelFormatA8R8G8B8;
}

// Little CMS's time per frame of the same size and format, measured in this run.
double LcmsSecondsPerFrame(int width, int height, int bits) {
  TRef<TSysBitmap> b = Frame(width, height, FormatOf(bits));
  TRef<TSysBitmap> d = Frame(width, height, FormatOf(bits));
  const auto& src = SRGBProfile->Data;
  const auto& dst = AdobeRGBProfile->Data;
  cmsHPROFILE in = cmsOpenProfileFromMem(src.data(), cmsUInt32Number(src.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
  const cmsUInt32Number type = bits == 24 ? TYPE_BGR_8 : TYPE_BGRA_8;
  cmsHTRANSFORM t = cmsCreateTransform(in, type, out, type, INTENT_PERCEPTUAL, 0);
  const int rounds = width * height > 1000000 ? 10 : 2000;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (int y = 0; y < height; ++y) cmsDoTransform(t, b->View8(y), d->View8(y), width);
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return spent.count() / rounds;
}

void BM_TransformBitmapRect(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), bits = int(state.range(2));
  TRef<TSysBitmap> b = Frame(width, height, FormatOf(bits));
  TRef<TSysBitmap> d = Frame(width, height, FormatOf(bits));
  const double lcms = LcmsSecondsPerFrame(width, height, bits);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool done = TransformBitmapRect(d.Get(), b.Get(), TRect{0, 0, width, height}, TPoint{0, 0},
                                    AdobeRGBProfile->Data, SRGBProfile->Data, 0);
    benchmark::DoNotOptimize(done);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["x_lcms"] = spent.count() / double(state.iterations()) / lcms;
  state.counters["lcms_ms"] = lcms * 1000;
}

// Two profile pairs in turn (sRGB into Adobe RGB, and back): both stay kept.
void BM_TwoPairsInTurn(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  TRef<TSysBitmap> b = Frame(width, height, FormatOf(32));
  TRef<TSysBitmap> d = Frame(width, height, FormatOf(32));
  const double lcms = LcmsSecondsPerFrame(width, height, 32);
  const auto start = std::chrono::steady_clock::now();
  bool forth = true;
  for (auto _ : state) {
    const auto& to = forth ? AdobeRGBProfile->Data : SRGBProfile->Data;
    const auto& from = forth ? SRGBProfile->Data : AdobeRGBProfile->Data;
    bool done = TransformBitmapRect(d.Get(), b.Get(), TRect{0, 0, width, height}, TPoint{0, 0}, to,
                                    from, 0);
    benchmark::DoNotOptimize(done);
    forth = !forth;
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["x_lcms"] = spent.count() / double(state.iterations()) / lcms;
}

// Little CMS alone, the transform made once: the floor for the same rows.
void BM_LcmsDoTransform(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), bits = int(state.range(2));
  TRef<TSysBitmap> b = Frame(width, height, FormatOf(bits));
  TRef<TSysBitmap> d = Frame(width, height, FormatOf(bits));
  const auto& src = SRGBProfile->Data;
  const auto& dst = AdobeRGBProfile->Data;
  cmsHPROFILE in = cmsOpenProfileFromMem(src.data(), cmsUInt32Number(src.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
  const cmsUInt32Number type = bits == 24 ? TYPE_BGR_8 : TYPE_BGRA_8;
  cmsHTRANSFORM t = cmsCreateTransform(in, type, out, type, INTENT_PERCEPTUAL, 0);
  for (auto _ : state)
    for (int y = 0; y < height; ++y) cmsDoTransform(t, b->View8(y), d->View8(y), width);
  state.SetItemsProcessed(state.iterations() * width * height);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
}

// What every TransformBitmapRect call adds: opening both profiles from memory, building the
// transform and freeing it all again.
void BM_PerCallSetup(benchmark::State& state) {
  const int bits = int(state.range(0));
  InitColorUnits();
  const auto& src = SRGBProfile->Data;
  const auto& dst = AdobeRGBProfile->Data;
  const cmsUInt32Number type = bits == 24 ? TYPE_BGR_8 : TYPE_BGRA_8;
  for (auto _ : state) {
    cmsSetAdaptationState(0);
    cmsHPROFILE in = cmsOpenProfileFromMem(src.data(), cmsUInt32Number(src.size()));
    cmsHPROFILE out = cmsOpenProfileFromMem(dst.data(), cmsUInt32Number(dst.size()));
    cmsHTRANSFORM t = cmsCreateTransform(in, type, out, type, INTENT_PERCEPTUAL, 0);
    benchmark::DoNotOptimize(t);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
  }
}

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int bits : {24, 32}) {
    b->Args({1920, 1080, bits});
    b->Args({64, 64, bits});
  }
}

BENCHMARK(BM_TransformBitmapRect)->Apply(FrameSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPairsInTurn)->Args({64, 64})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LcmsDoTransform)->Apply(FrameSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerCallSetup)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
