// Every transition the factory makes, drawn for real through the effecter at five times, against
// the CPU painting of the triangles the same transition records. A picture goes into the
// capture target, the filter renders through the effecter's controller onto the screen, and the
// screen is read back (the developer tool's device painter, which composes frames as the draw
// manager does). Colours may differ by 2 per channel (the screen's alpha is not compared: the
// pictures are opaque); a pixel that differs more is accepted only within one pixel of an edge
// of a recorded triangle, where the two rasterisers may decide differently which side a pixel
// centre lies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "tests/compositor/gpu/EffecterFixture.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"
#include "tools/DeviceTransition.h"

namespace kyvtest {
namespace {

using Config = kyv::testing::TransitionConfig;

// One filter of every class the factory picks, with every direction it knows.
std::vector<Config> Configs() {
  kyv::testing::TransitionConfigs configs;
  configs.Add("crossFade", 1, {0});
  configs.Add("clock", 2, {6}, {}, {}, 0.2);
  for (int f : {2, 3, 4, 5, 7, 8, 9, 10})
    configs.Add("broom" + std::to_string(f), 2, {f}, {}, {0.1f}, 0.2);
  configs.Add("broomBack", 2, {2, 1}, {}, {0.1f}, 0.2);
  for (int f : {2, 3, 4}) configs.Add("shape" + std::to_string(f), 3, {f}, {50, 50}, {}, 0.1);
  configs.Add("circleOffCentre", 3, {2}, {0, 100}, {}, 0.1);
  for (int f = 0; f < 8; ++f) {
    configs.Add("gate" + std::to_string(f), 4, {f});
    configs.Add("page" + std::to_string(f), 5, {f});
  }
  configs.Add("mosaic", 6, {0}, {8, 6, 50, 4321});
  for (int f = 0; f < 4; ++f) {
    configs.Add("push" + std::to_string(f), 7, {f});
    configs.Add("slide" + std::to_string(f), 8, {f});
  }
  for (int f = 2; f <= 9; ++f)
    configs.Add("roll" + std::to_string(f), 9, {f}, {1, 0}, {0.1f, 0.125f});
  configs.Add("rollColourVolume", 9, {10, 11, 4}, {0, 0x00336699}, {0.3f, 0.5f});
  for (int f = 0; f < 4; ++f) configs.Add("flip" + std::to_string(f), 10, {f}, {}, {0.5f});
  configs.Add("flipSpinEased", 10, {0, 4, 5}, {}, {0.5f});
  for (int f = 0; f < 4; ++f) configs.Add("swap" + std::to_string(f), 11, {f}, {}, {4, 1, 60});
  return configs.List;
}

constexpr int Width = 160, Height = 120;

// Smooth pictures (at most 2 per pixel and channel), so that the GPU's filtered sampling and
// the CPU's nearest texel stay within the tolerance wherever a picture is moved or turned. Other
// sizes stretch the same gradients.
TCpuPicture Gradient(bool incoming, int w = Width, int h = Height) {
  TCpuPicture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int gx = x * Width / w, gy = y * Height / h;
      p.At(x, y) = incoming ? ColorFromRGBA(250 - gy, 40 + gx, 90 + (gx + gy) / 4, 255)
                            : ColorFromRGBA(20 + gx, 200 - gy, 220 - gx / 2, 255);
    }
  return p;
}

// The distance from (px, py) to the segment a–b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
  double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The effecter draws mask vertices that lie on the left or top edge of its rectangle two pixels
// further out, picture and all; the reference paints them where the effecter puts them.
void ShiftMaskEdges(std::vector<TRecordedBatch>& batches) {
  for (TRecordedBatch& b : batches)
    for (TRecordedTriangle& t : b.Triangles) {
      if (t.Kind != TTriangleKind::Mask) continue;
      for (int k = 0; k < 3; ++k) {
        if (t.Source[k].x == 0) t.Source[k].x = t.Dest[k].x = -2;
        if (t.Source[k].y == 0) t.Source[k].y = t.Dest[k].y = -2;
      }
    }
}

// The recorded triangles' edges as drawn on the screen (3D points projected as the device
// projects them through the pixel view).
struct Edge {
  double ax, ay, bx, by;
};

// The outline of a recorded triangle on a w × h pixel view: the part in front of the screen's
// near plane (a hundredth of the camera distance before the eye), projected.
void AddOutline(const TRecordedTriangle& t, int w, int h, std::vector<Edge>& edges) {
  const double distance = h / CameraK(), nearZ = -0.99 * distance;
  std::vector<T3DPointInfo> kept;
  for (int k = 0; k < 3; ++k) {
    const T3DPointInfo &a = t.Dest[k], &b = t.Dest[(k + 1) % 3];
    if (a.z >= nearZ) kept.push_back(a);
    if ((a.z >= nearZ) != (b.z >= nearZ)) {
      const float u = static_cast<float>((nearZ - a.z) / (b.z - a.z));
      kept.push_back({a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, float(nearZ), 0});
    }
  }
  std::vector<std::pair<double, double>> screen;
  for (const T3DPointInfo& p : kept) {
    const double s = distance / (distance + p.z);
    screen.emplace_back(w / 2.0 + (p.x - w / 2.0) * s, h / 2.0 + (p.y - h / 2.0) * s);
  }
  for (std::size_t k = 0; k < screen.size(); ++k) {
    const auto& a = screen[k];
    const auto& b = screen[(k + 1) % screen.size()];
    edges.push_back({a.first, a.second, b.first, b.second});
  }
}

TCpuPicture CpuFrame(TDrawFilter& filter, const TCpuPicture* pictures, int w, int h,
                     std::vector<Edge>& edges) {
  auto ctl = MakeRef<TCpuTriController>(filter.PlaceRect);
  TCpuPicture canvas;
  ComposeTransitionFrame(
      filter,
      [&](int picture) {
        canvas = picture < 0 ? TCpuPicture(w, h, 0xFF000000u) : pictures[picture];
      },
      [&](int picture) {
        ctl->Batches.clear();
        filter.Render(ctl.Get());
        ShiftMaskEdges(ctl->Batches);
        PaintBatches(ctl->Batches, &pictures[picture], ctl->ClipRect, canvas);
        for (const TRecordedBatch& b : ctl->Batches)
          for (const TRecordedTriangle& t : b.Triangles) AddOutline(t, w, h, edges);
      });
  return canvas;
}

// Draws the filter's frame at its time through the device and on the CPU, and expects the same
// picture: every channel within 2, except within one pixel of a drawn edge.
void ExpectDeviceFrameMatchesCpuFrame(kyvtools::TDeviceTransitionPainter& painter,
                                      TDrawFilter& filter, const TCpuPicture* pictures,
                                      const TRef<TCustomTexture>* textures, int w, int h) {
  std::vector<Edge> edges;
  const TCpuPicture expected = CpuFrame(filter, pictures, w, h, edges);
  painter.DrawFrame(filter, [&](int picture) {
    const TFloatRect whole{0, 0, float(w), float(h)};
    painter.Screen->DrawTextureQuad(textures[picture].Get(), {0, 0, 0}, {0, 0}, {1, 0, 0},
                                    {0, 1, 0}, whole);
  });
  const TCpuPicture drawn = painter.Read();
  int off = 0, worst = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = ChannelDistance(drawn.At(x, y) & 0xFFFFFF, expected.At(x, y) & 0xFFFFFF);
      if (d <= 2) continue;
      bool nearEdge = false;
      for (const Edge& e : edges)
        if (SegmentDistance(x + 0.5, y + 0.5, e.ax, e.ay, e.bx, e.by) <= 1.5) {
          nearEdge = true;
          break;
        }
      if (nearEdge) continue;
      if (off++ == 0) firstX = x, firstY = y;
      worst = std::max(worst, d);
    }
  if (off == 0) return;
  ADD_FAILURE() << off << " pixels differ, worst " << worst << ", first at " << firstX << ","
                << firstY << ": drawn " << std::hex << drawn.At(firstX, firstY) << " expected "
                << expected.At(firstX, firstY);
}

class TransitionThroughEffecter : public ::testing::TestWithParam<Config> {
 protected:
  kyvtools::TDeviceTransitionPainter Painter{Width, Height};
};

TEST_P(TransitionThroughEffecter, FiveTimesMatchTheCpuPaintingOfTheRecordedTriangles) {
  const Config& c = GetParam();
  auto effect = c.Effect();
  const TRect rect{0, 0, Width, Height};
  TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), 1, c.Smoothness, nullptr);
  ASSERT_TRUE(filter) << "the factory made no filter";
  filter->PlaceRect = rect;

  const TCpuPicture pictures[2] = {Gradient(false), Gradient(true)};
  ASSERT_TRUE(Painter.Ready());
  TRef<TCustomTexture> textures[2] = {
      MakeRef<kyvtools::TPictureTexture>(Painter.Screen.Get(), pictures[0]),
      MakeRef<kyvtools::TPictureTexture>(Painter.Screen.Get(), pictures[1])};

  for (float time : {0.05f, 0.3f, 0.5f, 0.7f, 0.95f}) {
    SCOPED_TRACE(::testing::Message() << "time " << time);
    filter->SetTime(time);
    ExpectDeviceFrameMatchesCpuFrame(Painter, *filter, pictures, textures, Width, Height);
  }
}

// A flip deep enough brings its near edge up to and past the eye around half time (on a 320 ×
// 120 view the eye stands 208 before the picture, the turning edge comes forward depth × 160).
// Both painters must then show the plane cut at the screen's near plane, and nothing of what
// lies behind the eye.
TEST(TransitionThroughEffecterDeep, FlipsThatReachTheEyeMatchTheCpuPainting) {
  constexpr int W = 320, H = 120;
  kyvtools::TDeviceTransitionPainter painter{W, H};
  ASSERT_TRUE(painter.Ready());
  const TCpuPicture pictures[2] = {Gradient(false, W, H), Gradient(true, W, H)};
  TRef<TCustomTexture> textures[2] = {
      MakeRef<kyvtools::TPictureTexture>(painter.Screen.Get(), pictures[0]),
      MakeRef<kyvtools::TPictureTexture>(painter.Screen.Get(), pictures[1])};
  kyv::testing::TransitionConfigs configs;
  configs.Add("spinEased1.5", 10, {0, 4, 5}, {}, {1.5f});
  configs.Add("spinEased2", 10, {0, 4, 5}, {}, {2});
  configs.Add("spinLeft10", 10, {1, 4}, {}, {10});
  configs.Add("spinDown10", 10, {2, 4}, {}, {10});
  configs.Add("edgeKept10", 10, {0}, {}, {10});
  const TRect rect{0, 0, W, H};
  for (const Config& c : configs.List) {
    auto effect = c.Effect();
    TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), 1, c.Smoothness, nullptr);
    ASSERT_TRUE(filter) << c.Name;
    filter->PlaceRect = rect;
    for (float time : {0.2f, 0.45f, 0.499f, 0.501f, 0.55f, 0.8f}) {
      SCOPED_TRACE(::testing::Message() << c.Name << " at " << time);
      filter->SetTime(time);
      ExpectDeviceFrameMatchesCpuFrame(painter, *filter, pictures, textures, W, H);
    }
  }
}

// A picture smaller than the screen leaves most of the capture target its transparent clear,
// which the tiles' draws blend to the screen's own pixels: the tiles leave out the textured
// triangles that sample nothing else. Every transition, with the picture in the middle and
// against the screen's corners (where clamped sampling repeats the target's edge texels), must
// give exactly the frame that all triangles give.
TEST(TransitionThroughEffecterCut, TilesLeftOutWhereTheCaptureHoldsOnlyItsClearGiveTheSameFrame) {
  kyvtools::TDeviceTransitionPainter painter{Width, Height};
  ASSERT_TRUE(painter.Ready());
  constexpr int PW = 60, PH = 40;
  const TCpuPicture pictures[2] = {Gradient(false, PW, PH), Gradient(true, PW, PH)};
  TRef<TCustomTexture> textures[2] = {
      MakeRef<kyvtools::TPictureTexture>(painter.Screen.Get(), pictures[0]),
      MakeRef<kyvtools::TPictureTexture>(painter.Screen.Get(), pictures[1])};
  const TPoint places[] = {{50, 40}, {0, 0}, {Width - PW, Height - PH}};
  const TRect rect{0, 0, Width, Height};
  for (const Config& c : Configs()) {
    auto effect = c.Effect();
    TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), 1, c.Smoothness, nullptr);
    ASSERT_TRUE(filter) << c.Name;
    filter->PlaceRect = rect;
    for (const TPoint& at : places)
      for (float time : {0.3f, 0.7f}) {
        SCOPED_TRACE(::testing::Message()
                     << c.Name << " at " << time << ", picture at " << at.x << "," << at.y);
        filter->SetTime(time);
        auto draw = [&](int picture) {
          const TFloatRect whole{0, 0, float(PW), float(PH)};
          painter.Screen->DrawTextureQuad(textures[picture].Get(), {float(at.x), float(at.y), 0},
                                          {0, 0}, {1, 0, 0}, {0, 1, 0}, whole);
        };
        painter.Effecter->CutTiles = false;
        painter.DrawFrame(*filter, draw);
        const TCpuPicture whole = painter.Read();
        painter.Effecter->CutTiles = true;
        painter.DrawFrame(*filter, draw);
        const TCpuPicture cut = painter.Read();
        int off = 0, worst = 0;
        TPoint first{-1, -1};
        for (int y = 0; y < Height; ++y)
          for (int x = 0; x < Width; ++x) {
            const int d = ChannelDistance(cut.At(x, y), whole.At(x, y));
            if (d == 0) continue;
            if (off++ == 0) first = {x, y};
            worst = std::max(worst, d);
          }
        EXPECT_EQ(off, 0) << "worst " << worst << ", first at " << first.x << "," << first.y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Factory, TransitionThroughEffecter, ::testing::ValuesIn(Configs()),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return info.param.Name;
                         });

}  // namespace
}  // namespace kyvtest
