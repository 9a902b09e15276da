// Frame time of slide transitions at 1920 × 1080 on the software GL driver, through the draw
// manager: two 24-megapixel pictures (drawn by DrawImage from the texture store at the mip level
// of their fit size), a
// transition record, and one frame per iteration drawn by DrawTransition and finished on the
// device. Each transition runs 300 frames over its whole time; the counters give the median and
// the 99th percentile of the frame times in milliseconds. Beside them, the parts a transition
// frame is made of: a frame of one picture (what every capture costs) and the capture of one
// picture into the effecter's target.
//
// The frame time goal of the player is a 99th percentile under 16.7 ms for cross-fades and
// wipes. The software driver draws with LP_NUM_THREADS threads (all cores by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"
#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "device3d/DX11Wrapper.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tools/DeviceTransition.h"

using namespace kyv;

namespace {

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int PictureWidth = 6000, PictureHeight = 4000;

constexpr int Frames = 300;

// A photo-like picture: smooth colour fields with fine noise, so that neither the tiles nor
// the mip levels are trivially uniform.
TRef<TSysBitmap> MakePicture(std::uint32_t seed, bool warm) {
  return kyvbench::MakePhoto(PictureWidth, PictureHeight, seed, warm);
}

// A picture scaled to fit the screen, drawn by the draw manager from the texture store at the
// mip level of its fit size.
class TPictureItem : public TDrawItem {
 public:
  TRef<TImage> Image;
  TPictureParams Params = DefaultPictureParams;
  void Draw(T3DDrawer* drawer) override {
    const float scale = float(ScreenHeight) / PictureHeight;
    const float left = (ScreenWidth - PictureWidth * scale) / 2;
    drawer->DrawImage(Image.Get(), {left, 0, 0}, {0, 0}, {scale, 0, 0}, {0, scale, 0}, Params);
  }
};

using kyvbench::TBitmapTexture;

struct Scene : kyvbench::TDrawerScene {
  TRef<TPictureItem> A, B;
  TRef<kyvtools::TTextureItem> ScreenA, ScreenB;

  Scene() : TDrawerScene(ScreenWidth, ScreenHeight) {
    TRef<TSysBitmap> a = MakePicture(1, false), b = MakePicture(2, true);
    A = Picture(a, u"a.bmp");
    B = Picture(b, u"b.bmp");
    ScreenA = ScreenTexture(a);
    ScreenB = ScreenTexture(b);
  }

  // The middle of the picture, screen-sized, as one plain texture.
  TRef<kyvtools::TTextureItem> ScreenTexture(const TRef<TSysBitmap>& picture) {
    TRef<TSysBitmap> part = CreateSysBitmap(ScreenWidth, ScreenHeight, PixelFormatA8R8G8B8);
    part->CopyRect({0, 0, ScreenWidth, ScreenHeight}, picture.Get(),
                   {(PictureWidth - ScreenWidth) / 2, (PictureHeight - ScreenHeight) / 2}, 0);
    return MakeRef<kyvtools::TTextureItem>(MakeRef<TBitmapTexture>(Screen.Get(), part));
  }

  TRef<TPictureItem> Picture(const TRef<TSysBitmap>& bitmap, const char16_t* name) {
    auto item = MakeRef<TPictureItem>();
    item->Image = ImageFromBitmap(bitmap.Get(), false, name);
    const float fitWidth = PictureWidth * float(ScreenHeight) / PictureHeight;
    item->Params.MipLevel =
        MipLevelForSize({PictureWidth, PictureHeight}, std::int32_t(fitWidth), ScreenHeight);
    item->Params.Antialias = 1;
    return item;
  }

  static T3DViewParams FullView() { return kyvtools::PixelView(ScreenWidth, ScreenHeight); }
};

Scene& Shared() {
  static Scene* scene = new Scene();
  return *scene;
}

// Runs frames, one per iteration, and reports the median and the 99th percentile.
template <class DrawFrame>
void TimeFrames(benchmark::State& state, DrawFrame&& draw) {
  const int frames = Frames;
  int i = 0;
  kyvbench::TFrameTimes times{std::size_t(frames)};
  times.Run(state, [&] { draw(i++ % frames, frames); });
  if (times.Empty()) return;
  state.counters["median_ms"] = times.MedianMs();
  state.counters["p99_ms"] = times.P99Ms();
  state.counters["max_ms"] = times.Ms.back();
  state.counters["cpu_median_ms"] = times.MedianCpuMs();
}

struct TEffectCase {
  std::int32_t Code;
  std::vector<int> Flags;
  std::vector<std::int32_t> Ints;
  std::vector<float> Floats;
  float Smooth;
  bool ScreenTextures = false;  // screen-sized plain textures instead of the 24-megapixel pictures
};

void BM_Transition(benchmark::State& state, TEffectCase c) {
  Scene& scene = Shared();
  auto record = MakeRef<TKyvFilter>();
  record->Effect = MakeRef<TKyvEffect>(c.Code);
  record->Effect->Flags.assign(12, 0);
  for (int f : c.Flags) record->Effect->Flags[f] = 1;
  record->Effect->IntParams = c.Ints;
  record->Effect->FloatParams = c.Floats;
  record->Duration = 1;
  record->SmoothLine = c.Smooth;
  TimeFrames(state, [&](int frame, int frames) {
    // Times strictly inside the transition, so that every frame is a transition frame.
    record->Time = (frame + 0.5) / frames;
    scene.Frame([&](T3DDrawer* d) {
      TDrawItem* a =
          c.ScreenTextures ? static_cast<TDrawItem*>(scene.ScreenA.Get()) : scene.A.Get();
      TDrawItem* b =
          c.ScreenTextures ? static_cast<TDrawItem*>(scene.ScreenB.Get()) : scene.B.Get();
      d->DrawTransition(a, b, record.Get(), Scene::FullView(),
                        {float(ScreenWidth), float(ScreenHeight)});
    });
  });
}
BENCHMARK_CAPTURE(BM_Transition, CrossFade, TEffectCase{1, {0}, {}, {}, 0.001f})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, CircleWipe, TEffectCase{3, {2}, {50, 50}, {}, 0.1f})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, Roll, TEffectCase{9, {3}, {1, 0}, {0.1f, 0.125f}, 0.001f})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, Mosaic, TEffectCase{6, {0}, {16, 9, 50, 1}, {}, 0.001f})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Transition, CrossFadeScreenTextures, TEffectCase{1, {0}, {}, {}, 0.001f, true})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, CircleWipeScreenTextures,
                  TEffectCase{3, {2}, {50, 50}, {}, 0.1f, true})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, RollScreenTextures,
                  TEffectCase{9, {3}, {1, 0}, {0.1f, 0.125f}, 0.001f, true})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, MosaicScreenTextures,
                  TEffectCase{6, {0}, {16, 9, 50, 1}, {}, 0.001f, true})
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The parts: one picture drawn as a whole frame (the cost of every picture a transition frame
// draws or captures), and a frame that only captures one picture into the effecter's target.
void BM_PictureFrame(benchmark::State& state) {
  Scene& scene = Shared();
  TimeFrames(state, [&](int, int) {
    scene.Frame([&](T3DDrawer* d) { d->DrawItemInView(scene.A.Get(), Scene::FullView()); });
  });
}
// A frame that draws nothing: the clear and the end of the scene.
void BM_EmptyFrame(benchmark::State& state) {
  Scene& scene = Shared();
  TimeFrames(state, [&](int, int) { scene.Frame([](T3DDrawer*) {}); });
}
BENCHMARK(BM_EmptyFrame)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScreenTextureFrame(benchmark::State& state) {
  Scene& scene = Shared();
  TimeFrames(state, [&](int, int) {
    scene.Frame([&](T3DDrawer* d) { d->DrawItemInView(scene.ScreenA.Get(), Scene::FullView()); });
  });
}
BENCHMARK(BM_ScreenTextureFrame)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PictureFrame)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureFrame(benchmark::State& state) {
  Scene& scene = Shared();
  TimeFrames(state, [&](int, int) {
    scene.Frame([&](T3DDrawer* d) {
      d->Effecter->AcquireTargets(false);
      d->CaptureItem = scene.A.Get();
      d->CaptureView = d->MakeTargetView(Scene::FullView());
      d->Effecter->CaptureLayer([d](const TRect& clip) { d->DrawCaptureItem(clip); }, true);
      d->CaptureItem = nullptr;
      d->Effecter->ReleaseTargets();
    });
  });
}
BENCHMARK(BM_CaptureFrame)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
