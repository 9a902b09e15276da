#include "show/values/BorderGeometry.h"

#include <gtest/gtest.h>

#include <array>

namespace kyv {
namespace {

std::array<float, 4> Edges(const TFloatRect& r) {
  return {r.left, r.top, r.right, r.bottom};
}

TBorderParams AspectParams(float aspect, float zoom, float offsetX, float offsetY) {
  TBorderParams p;
  p.EnableAspect = true;
  p.Aspect = aspect;
  p.Zoom = zoom;
  p.OffsetX = offsetX;
  p.OffsetY = offsetY;
  return p;
}

TEST(BorderGeometry, AspectZoomAndPan) {
  struct Case {
    const char* Name;
    TBorderParams Params;
    std::array<float, 4> Expected;
  } cases[] = {
      {"square out of wide", AspectParams(1, 100, 0, 0), {420, 0, 1500, 1080}},
      {"zoom 50", AspectParams(1, 50, 0, 0), {690, 270, 1230, 810}},
      {"zoom 50, pan right", AspectParams(1, 50, 100, 0), {1380, 270, 1920, 810}},
      {"pan beyond 100 is held", AspectParams(1, 50, 250, -400), {1380, 0, 1920, 540}},
      {"zoom 0 counts as 100", AspectParams(1, 0, 0, 0), {420, 0, 1500, 1080}},
      {"zoom above 100 counts as 100", AspectParams(1, 150, 0, 0), {420, 0, 1500, 1080}},
      {"own aspect", AspectParams(0, 100, 0, 0), {0, 0, 1920, 1080}},
      // 4:1 is wider than the source: full width, height 1920 / 4 = 480, centred.
      {"wider than the source", AspectParams(4, 100, 0, 0), {0, 300, 1920, 780}},
      {"aspect off", TBorderParams{}, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    float border = -1;
    EXPECT_EQ(Edges(ComputeContentRect(c.Params, {1920, 1080}, 1, border)), c.Expected) << c.Name;
    EXPECT_EQ(border, 0) << c.Name;
  }
}

TEST(BorderGeometry, PixelAspectWorksInDisplayUnits) {
  // 960 pixels twice as wide as high show as 1920: a square is 1080 display units wide, 540
  // source pixels, centred.
  float border;
  EXPECT_EQ(Edges(ComputeContentRect(AspectParams(1, 100, 0, 0), {960, 1080}, 2, border)),
            (std::array<float, 4>{210, 0, 750, 1080}));
  // A pixel aspect up to 0.001 is square.
  EXPECT_EQ(Edges(ComputeContentRect(AspectParams(1, 100, 0, 0), {1920, 1080}, 0, border)),
            (std::array<float, 4>{420, 0, 1500, 1080}));
}

TEST(BorderGeometry, CropAndBorder) {
  TBorderParams p;
  p.EnableCrop = true;
  p.CropLeft = 10;
  p.CropTop = 20;
  p.CropRight = 5;
  p.CropBottom = 25;
  p.EnableBorder = true;
  float border = 0;
  // Margins in percent of the shown size; the border follows the height before cropping.
  EXPECT_EQ(Edges(ComputeContentRect(p, {1000, 1000}, 1, border)),
            (std::array<float, 4>{100, 200, 950, 750}));
  EXPECT_EQ(border, 15);

  // Crops of 50 on the left and 60 on the right leave nothing: the whole frame.
  p.CropLeft = 50;
  p.CropRight = 60;
  EXPECT_EQ(Edges(ComputeContentRect(p, {1920, 1080}, 1, border)),
            (std::array<float, 4>{0, 0, 1920, 1080}));

  // Margins summing to 100 leave a line, widened to one pixel.
  p.CropLeft = 40;
  p.CropRight = 60;
  p.CropTop = p.CropBottom = 0;
  EXPECT_EQ(Edges(ComputeContentRect(p, {100, 10}, 1, border)),
            (std::array<float, 4>{40, 0, 41, 10}));
}

TEST(BorderGeometry, FixContentRect) {
  const TFloatRect frame{0, 0, 100, 50};
  struct Case {
    TFloatRect In;
    bool Ok;
    std::array<float, 4> Out;
  } cases[] = {
      {{10, 10, 20, 20}, true, {10, 10, 20, 20}},
      {{30, 10, 30, 20}, true, {30, 10, 31, 20}},              // zero width grows to the right
      {{99.5f, 10, 99.5f, 20}, true, {98.5f, 10, 99.5f, 20}},  // no room: to the left
      {{10, 50, 20, 50}, true, {10, 49, 20, 50}},              // zero height at the bottom edge
      {{-10, -10, 20, 20}, true, {0, 0, 20, 20}},              // cut to the frame
      {{120, 10, 130, 20}, false, {}},                         // outside
      {{20, 10, 10, 20}, false, {}},                           // inverted
  };
  for (const Case& c : cases) {
    TFloatRect r = c.In;
    EXPECT_EQ(FixContentRect(r, frame), c.Ok) << c.In.left << "," << c.In.top;
    if (c.Ok) {
      EXPECT_EQ(Edges(r), c.Out) << c.In.left << "," << c.In.top;
    }
  }
}

TEST(BorderGeometry, EqualBorderParams) {
  EXPECT_TRUE(EqualBorderParams(DefaultBorderParams, TBorderParams{}));
  TBorderParams p;
  p.OffsetY = 0.5f;
  EXPECT_FALSE(EqualBorderParams(p, DefaultBorderParams));
  p = {};
  p.BorderColor = 0xFF000000u;
  EXPECT_FALSE(EqualBorderParams(p, DefaultBorderParams));
}

}  // namespace
}  // namespace kyv
