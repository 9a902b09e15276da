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
// the CPU's nearest texel stay within the tolerance wherever a picture is moved or turned.
TCpuPicture Gradient(bool incoming) {
  TCpuPicture p(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      p.At(x, y) = incoming ? ColorFromRGBA(250 - y, 40 + x, 90 + (x + y) / 4, 255)
                            : ColorFromRGBA(20 + x, 200 - y, 220 - x / 2, 255);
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

class TransitionThroughEffecter : public ::testing::TestWithParam<Config> {
 protected:
  kyvtools::TDeviceTransitionPainter Painter{Width, Height};

  TCpuPicture CpuFrame(TDrawFilter& filter, const TCpuPicture* pictures, std::vector<Edge>& edges) {
    auto ctl = MakeRef<TCpuTriController>(filter.PlaceRect);
    TCpuPicture canvas;
    ComposeTransitionFrame(
        filter,
        [&](int picture) {
          canvas = picture < 0 ? TCpuPicture(Width, Height, 0xFF000000u) : pictures[picture];
        },
        [&](int picture) {
          ctl->Batches.clear();
          filter.Render(ctl.Get());
          ShiftMaskEdges(ctl->Batches);
          PaintBatches(ctl->Batches, &pictures[picture], ctl->ClipRect, canvas);
          for (const TRecordedBatch& b : ctl->Batches)
            for (const TRecordedTriangle& t : b.Triangles) {
              double x[3], y[3];
              for (int k = 0; k < 3; ++k) {
                const double s = 1 / (1 + CameraK() * t.Dest[k].z / Height);
                x[k] = Width / 2.0 + (t.Dest[k].x - Width / 2.0) * s;
                y[k] = Height / 2.0 + (t.Dest[k].y - Height / 2.0) * s;
              }
              for (int k = 0; k < 3; ++k)
                edges.push_back({x[k], y[k], x[(k + 1) % 3], y[(k + 1) % 3]});
            }
        });
    return canvas;
  }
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
    std::vector<Edge> edges;
    const TCpuPicture expected = CpuFrame(*filter, pictures, edges);
    Painter.DrawFrame(*filter, [&](int picture) {
      const TFloatRect whole{0, 0, float(Width), float(Height)};
      Painter.Screen->DrawTextureQuad(textures[picture].Get(), {0, 0, 0}, {0, 0}, {1, 0, 0},
                                      {0, 1, 0}, whole);
    });
    const TCpuPicture drawn = Painter.Read();
    int off = 0, worst = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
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
    EXPECT_EQ(off, 0) << "worst " << worst << ", first at " << firstX << "," << firstY << ": drawn "
                      << std::hex << drawn.At(firstX, firstY) << " expected "
                      << expected.At(firstX, firstY);
  }
}

INSTANTIATE_TEST_SUITE_P(Factory, TransitionThroughEffecter, ::testing::ValuesIn(Configs()),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return info.param.Name;
                         });

}  // namespace
}  // namespace kyvtest
