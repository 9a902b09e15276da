// The cost of each kind of slide item on the software GL driver at 1920 × 1080, beside its limit:
// a bare textured quad of the same screen coverage (one plain texture, one draw, no
// antialiasing, drawn 1:1 so that only level 0 is sampled). Two coverages: the whole screen
// (an item fitted to 1920 × 1080) and a 640 × 360 item in the middle of the screen.
//
// The items, drawn as slides draw them:
// - Picture: a 16:9 photo-like picture of 5760 × 3240 from the texture store, at the mip level
//   of its fit size, antialiased (DrawImage).
// - BoxSolid: a solid box with hard edges; BoxGradient: a gradient box with four soft edges
//   (DrawBox, the box antialiaser).
// - Video: a 4:2:0 frame of the item's size in three planes through the video shaders and a
//   32³ conversion table, antialiased (DrawVideo).
// - Text: a white text picture of the item's size from the texture store at level 0, tinted,
//   not antialiased (the text object's DrawImage).
//
// Each frame clears the screen, draws the item and waits for the device (one frame per
// iteration); the counters give the median frame time in milliseconds and `ratio`, the median
// over the median of the bare quad's frame of the same coverage, measured earlier in the same
// process (the Quad benchmarks run first). The goal is a ratio of at most 1.5 for every item.
// `cpu_ratio` does the same with the process's processor time per frame (the rasteriser's
// threads included), which other work on a loaded machine disturbs less than the wall clock.
// Every frame also clears the screen and waits for the device, which costs the same whatever
// is drawn: `net_ratio` compares the item's and the quad's medians less the median of an empty
// frame (measured first), the part of the frame the item itself costs.
// Pictures are also set beside the rasteriser's own cost of their sampling: `x_mip_quad` divides
// the picture's processor time by that of a bare quad of the picture's mip level with its own mip
// chain, drawn in one draw at the picture's scale (MipQuad): the same trilinear reads, without
// tiles, antialiasing or the picture's shader.
// The software driver draws with LP_NUM_THREADS threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/YUVImage3D.h"
#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DCore.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tools/DeviceTransition.h"

using namespace kyv;

namespace {

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int PictureWidth = 5760, PictureHeight = 3240;
constexpr int Frames = 200;

struct TCoverage {
  int Width, Height;
  const char* Name;
};
constexpr TCoverage Full{ScreenWidth, ScreenHeight, "Full"};
constexpr TCoverage Small{640, 360, "Small"};

using kyvbench::MakePhoto;

// White glyph-like strokes on transparent: rows of letters 24 pixels high with gaps.
TRef<TSysBitmap> MakeTextPicture(int w, int h) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b->ScanLines[y]);
    const int line = y % 40;
    for (int x = 0; x < w; ++x) {
      const int cell = x % 18;
      const bool ink = line >= 8 && line < 32 &&
                       (cell < 3 || (cell < 12 && (line < 11 || (line > 18 && line < 21))));
      row[x] = ink ? 0xFFFFFFFFu : 0x00FFFFFFu;
    }
  }
  return b;
}

using kyvbench::TBitmapTexture;

// The video shaders' 32³ conversion table (limited-range YUV to RGB).
class TYuvTable : public TCustomTexture {
 public:
  explicit TYuvTable(T3DScreen* screen) : TCustomTexture(screen) {
    SetKind(TextureKind::Volume);
    SetSize(32, 32);
  }
  void UpdateContent(TBitmap*) override {}  // filled through the volume surface
  T3DTexture* CreateDeviceTexture() override {
    if (DeviceTexture || !Screen || !Screen->IsDeviceReady()) return DeviceTexture.Get();
    DeviceTexture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    auto* surface =
        DeviceTexture ? dynamic_cast<TVolumeSurface*>(DeviceTexture->GetSurface(0)) : nullptr;
    if (!surface) return DeviceTexture.Get();
    TRef<TBitmap> box = surface->LockBox(0, 0, 0, 0, 32, 32, 32);
    auto* rows = dynamic_cast<TSysBitmap*>(box.Get());
    if (!rows) return DeviceTexture.Get();
    auto v = [](int n) { return 8 * n + n / 4; };
    auto c = [](double x) { return std::uint8_t(std::clamp(x, 0.0, 255.0)); };
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const double Y = (v(z) - 16) * 1.164, U = v(y) - 128.0, V = v(x) - 128.0;
          rows->View32(z * 32 + y)[x] = {c(Y + 2.018 * U), c(Y - 0.813 * V - 0.391 * U),
                                         c(Y + 1.596 * V), 255};
        }
    surface->UnlockBox(0, box);
    return DeviceTexture.Get();
  }
};

struct TKindScene {
  TRef<TCustomTexture> Quad;     // the bare quad's texture, coverage-sized
  TRef<TCustomTexture> MipQuad;  // the picture at its mip level for the coverage, mip-mapped
  float MipScale = 1;            // that texture's scale to the coverage
  TRef<TImage> Text;
  TRef<T3DYUV> Video;
};

struct Scene : kyvbench::TDrawerScene {
  TRef<TImage> Photo;
  TRef<TYuvTable> Table;
  std::map<int, TKindScene> Kinds;  // by coverage width

  Scene() : TDrawerScene(ScreenWidth, ScreenHeight) {
    TRef<TSysBitmap> photo = MakePhoto(PictureWidth, PictureHeight, 1);
    Photo = ImageFromBitmap(photo.Get(), false, u"photo.bmp");
    Table = MakeRef<TYuvTable>(Screen.Get());
    for (const TCoverage& c : {Full, Small}) {
      TKindScene& k = Kinds[c.Width];
      TRef<TSysBitmap> part = CreateSysBitmap(c.Width, c.Height, PixelFormatA8R8G8B8);
      part->CopyRect({0, 0, c.Width, c.Height}, photo.Get(), {0, 0}, 0);
      k.Quad = MakeRef<TBitmapTexture>(Screen.Get(), part);
      const int level = MipLevelForSize({PictureWidth, PictureHeight}, c.Width, c.Height);
      // Halved as the texture store halves its levels: rounding up.
      int mw = PictureWidth, mh = PictureHeight;
      for (int i = 0; i < level; ++i) mw = (mw + 1) / 2, mh = (mh + 1) / 2;
      TRef<TSysBitmap> mip = CreateSysBitmap(mw, mh, PixelFormatA8R8G8B8);
      BilinearStretch(mip.Get(), photo.Get());
      k.MipQuad = MakeRef<TBitmapTexture>(Screen.Get(), mip);
      k.MipQuad->SetMipmaps(true);
      k.MipScale = float(c.Width) / mw;
      TRef<TSysBitmap> text = MakeTextPicture(c.Width, c.Height);
      k.Text =
          ImageFromBitmap(text.Get(), false, c.Width == Full.Width ? u"text1.bmp" : u"text2.bmp");
      k.Video = Drawer->CreateVideoImage(c.Width, c.Height, false);
      WriteVideoFrame(k.Video.Get());
    }
    photo.Reset();
  }

  static void WriteVideoFrame(T3DYUV* image) {
    for (int plane : {YUVPlaneY, YUVPlaneU, YUVPlaneV}) {
      TSysBitmap* b = image->BeginPlane(plane);
      if (!b) return;
      const TSize size = image->PlaneContentSize(plane);
      for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x)
          b->View8(y)[x] = std::uint8_t(plane == YUVPlaneY   ? 16 + (x * 7 + y * 3) % 220
                                        : plane == YUVPlaneU ? 90 + x % 80
                                                             : 100 + y % 60);
      image->EndPlane(plane, b);
    }
  }

  static T3DViewParams FullView() { return kyvtools::PixelView(ScreenWidth, ScreenHeight); }
};

Scene& Shared() {
  static Scene* scene = new Scene();
  return *scene;
}

// The item's top-left corner on the screen: centred.
TFloatPoint PlaceOf(const TCoverage& c) {
  return {float(ScreenWidth - c.Width) / 2, float(ScreenHeight - c.Height) / 2};
}

struct TMedians {
  double Wall = 0, Cpu = 0;  // milliseconds
};

std::map<std::string, TMedians>& QuadMedians() {
  static std::map<std::string, TMedians> medians;
  return medians;
}

// Runs frames, one per iteration; answers the median wall and processor times.
TMedians TimeFrames(benchmark::State& state, const std::function<void(T3DDrawer*)>& body) {
  Scene& scene = Shared();
  kyvbench::TFrameTimes times(Frames);
  times.Run(state, [&] { scene.Frame(body); });
  if (times.Empty()) return {};
  const TMedians medians{times.MedianMs(), times.MedianCpuMs()};
  state.counters["median_ms"] = medians.Wall;
  state.counters["p99_ms"] = times.P99Ms();
  state.counters["cpu_median_ms"] = medians.Cpu;
  return medians;
}

void Report(benchmark::State& state, const TCoverage& c, const TMedians& item) {
  const TMedians quad = QuadMedians()[c.Name];
  if (quad.Wall > 0) state.counters["ratio"] = item.Wall / quad.Wall;
  if (quad.Cpu > 0) state.counters["cpu_ratio"] = item.Cpu / quad.Cpu;
  const double empty = QuadMedians()["Empty"].Wall;
  // Only when both add something to the empty frame: noise alone must not read as a pass.
  if (empty > 0 && quad.Wall > empty && item.Wall > empty)
    state.counters["net_ratio"] = (item.Wall - empty) / (quad.Wall - empty);
}

// The frame without an item: the clear and the wait for the device.
void BM_Empty(benchmark::State& state) {
  QuadMedians()["Empty"] = TimeFrames(state, [](T3DDrawer*) {});
}

// The limit: one plain texture of the coverage, drawn 1:1 in one draw.
void BM_Quad(benchmark::State& state, TCoverage c) {
  TKindScene& k = Shared().Kinds[c.Width];
  const TFloatPoint at = PlaceOf(c);
  QuadMedians()[c.Name] = TimeFrames(state, [&](T3DDrawer* d) {
    d->Screen->DrawTextureQuad(k.Quad.Get(), {at.x, at.y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                               {0, 0, float(c.Width), float(c.Height)});
  });
}

// The picture's sampling alone: its mip level, mip-mapped, one draw at the picture's scale.
void BM_MipQuad(benchmark::State& state, TCoverage c) {
  TKindScene& k = Shared().Kinds[c.Width];
  const TFloatPoint at = PlaceOf(c);
  const float w = float(c.Width) / k.MipScale, h = float(c.Height) / k.MipScale;
  QuadMedians()["Mip" + std::string(c.Name)] = TimeFrames(state, [&](T3DDrawer* d) {
    d->Screen->DrawTextureQuad(k.MipQuad.Get(), {at.x, at.y, 0}, {0, 0}, {k.MipScale, 0, 0},
                               {0, k.MipScale, 0}, {0, 0, w, h});
  });
}

void BM_Picture(benchmark::State& state, TCoverage c) {
  Scene& scene = Shared();
  const TFloatPoint at = PlaceOf(c);
  TPictureParams params = DefaultPictureParams;
  params.MipLevel = MipLevelForSize({PictureWidth, PictureHeight}, c.Width, c.Height);
  params.Antialias = 1;
  const float scale = float(c.Width) / PictureWidth;
  Report(state, c, TimeFrames(state, [&](T3DDrawer* d) {
           d->DrawImage(scene.Photo.Get(), {at.x, at.y, 0}, {0, 0}, {scale, 0, 0}, {0, scale, 0},
                        params);
         }));
  state.counters["mip_level"] = params.MipLevel;
  const TMedians mipQuad = QuadMedians()["Mip" + std::string(c.Name)];
  if (mipQuad.Cpu > 0 && state.counters.count("cpu_median_ms"))
    state.counters["x_mip_quad"] = state.counters["cpu_median_ms"] / mipQuad.Cpu;
}

void BM_Box(benchmark::State& state, TCoverage c, bool gradient) {
  const TFloatPoint at = PlaceOf(c);
  TBoxParams params = DefaultBoxParams;
  params.Color1 = 0xFF3060C0;
  params.Color2 = 0xFFE0A020;
  params.Width = float(c.Width);
  params.Height = float(c.Height);
  if (gradient) {
    params.FillMode = 0;
    params.SoftLeft = params.SoftTop = params.SoftRight = params.SoftBottom = 1;
  }
  Report(state, c, TimeFrames(state, [&](T3DDrawer* d) {
           d->DrawBox({at.x, at.y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
         }));
}

void BM_Video(benchmark::State& state, TCoverage c) {
  Scene& scene = Shared();
  TKindScene& k = scene.Kinds[c.Width];
  const TFloatPoint at = PlaceOf(c);
  TVideoDrawParams params;
  params.Opacity = 100;
  params.Antialias = 1;
  params.Region = {0, 0, float(c.Width), float(c.Height)};
  params.GradeTableA = params.GradeTableB = scene.Table.Get();
  Report(state, c, TimeFrames(state, [&](T3DDrawer* d) {
           d->DrawVideo(k.Video.Get(), {at.x, at.y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
         }));
}

void BM_Text(benchmark::State& state, TCoverage c) {
  TKindScene& k = Shared().Kinds[c.Width];
  const TFloatPoint at = PlaceOf(c);
  TPictureParams params = DefaultPictureParams;
  params.Tinted = 1;
  params.TintColor = {40, 200, 250};
  Report(state, c, TimeFrames(state, [&](T3DDrawer* d) {
           d->DrawImage(k.Text.Get(), {at.x, at.y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
         }));
}

#define KYV_ITEM_BENCH(...) \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMillisecond)

// The empty frame and the quads first: every item's ratios divide by them.
BENCHMARK(BM_Empty)->Iterations(Frames)->UseManualTime()->Unit(benchmark::kMillisecond);
KYV_ITEM_BENCH(BM_Quad, Full, Full);
KYV_ITEM_BENCH(BM_Quad, Small, Small);
KYV_ITEM_BENCH(BM_MipQuad, Full, Full);
KYV_ITEM_BENCH(BM_MipQuad, Small, Small);
KYV_ITEM_BENCH(BM_Picture, Full, Full);
KYV_ITEM_BENCH(BM_Picture, Small, Small);
KYV_ITEM_BENCH(BM_Box, SolidFull, Full, false);
KYV_ITEM_BENCH(BM_Box, SolidSmall, Small, false);
KYV_ITEM_BENCH(BM_Box, GradientFull, Full, true);
KYV_ITEM_BENCH(BM_Box, GradientSmall, Small, true);
KYV_ITEM_BENCH(BM_Video, Full, Full);
KYV_ITEM_BENCH(BM_Video, Small, Small);
KYV_ITEM_BENCH(BM_Text, Full, Full);
KYV_ITEM_BENCH(BM_Text, Small, Small);

}  // namespace
