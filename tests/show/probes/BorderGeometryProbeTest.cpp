// Independent probes of picture frame geometry: forced aspect, zoom, pan, crop margins and the
// border width, with every expected rectangle worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "show/values/BorderGeometry.h"

namespace kyv {
namespace {

struct GeometryCase {
  const char* What;
  TBorderParams Params;
  TSize Size;
  float PixelAspect;
  TFloatRect Shown;
  float Border;
};

TBorderParams Aspect(float aspect, float zoom = 100, float ox = 0, float oy = 0) {
  TBorderParams p;
  p.EnableAspect = true;
  p.Aspect = aspect;
  p.Zoom = zoom;
  p.OffsetX = ox;
  p.OffsetY = oy;
  return p;
}

TBorderParams Crop(float l, float t, float r, float b, TBorderParams p = {}) {
  p.EnableCrop = true;
  p.CropLeft = l;
  p.CropTop = t;
  p.CropRight = r;
  p.CropBottom = b;
  return p;
}

TBorderParams Border(float width, TBorderParams p = {}) {
  p.EnableBorder = true;
  p.BorderWidth = width;
  return p;
}

const GeometryCase GeometryCases[] = {
    // 1920 wide, aspect 1: a 1080 square centred, (1920 - 1080) / 2 = 420 on each side.
    {"square of a wide source", Aspect(1), {1920, 1080}, 1, {420, 0, 1500, 1080}, 0},
    // Zoom 50: 540 x 540 about the centre (960, 540).
    {"zoom 50", Aspect(1, 50), {1920, 1080}, 1, {690, 270, 1230, 810}, 0},
    // OffsetX 100 moves by (1920 - 540) / 2 = 690 to the right.
    {"zoom 50 panned right", Aspect(1, 50, 100), {1920, 1080}, 1, {1380, 270, 1920, 810}, 0},
    // Offsets beyond 100 are clamped; OffsetY -100 moves up by (1080 - 540) / 2 = 270.
    {"pan clamped", Aspect(1, 50, 250, -100), {1920, 1080}, 1, {1380, 0, 1920, 540}, 0},
    {"pan left clamped", Aspect(1, 50, -1000), {1920, 1080}, 1, {0, 270, 540, 810}, 0},
    {"zoom 0 counts as 100", Aspect(1, 0), {1920, 1080}, 1, {420, 0, 1500, 1080}, 0},
    {"zoom above 100 counts as 100", Aspect(1, 150), {1920, 1080}, 1, {420, 0, 1500, 1080}, 0},
    // Aspect 0 takes the source's own aspect: the whole picture.
    {"own aspect", Aspect(0), {1920, 1080}, 1, {0, 0, 1920, 1080}, 0},
    // Aspect 2 on 16:9: full width, height 960, (1080 - 960) / 2 = 60 above and below.
    {"wider aspect than the source", Aspect(2), {1920, 1080}, 1, {0, 60, 1920, 1020}, 0},
    // Pixels twice as wide: 960 source columns are 1920 wide; the 1080 square is 420..1500 in
    // stretched units, 210..750 in source columns.
    {"stretched pixels", Aspect(1), {960, 1080}, 2, {210, 0, 750, 1080}, 0},
    // A pixel aspect up to 0.001 counts as 1.
    {"pixel aspect 0", Aspect(1), {1920, 1080}, 0, {420, 0, 1500, 1080}, 0},
    // Without aspect the rectangle is the whole source; crop in percent of 1000 x 500.
    {"crop margins", Crop(10, 5, 20, 0), {1000, 500}, 1, {100, 25, 800, 500}, 0},
    // Crop on the zoomed rectangle: 10 % of the shown 540 is 54.
    {"crop after zoom",
     Crop(10, 10, 0, 0, Aspect(1, 50)),
     {1920, 1080},
     1,
     {744, 324, 1230, 810},
     0},
    // 50 + 60 percent leave nothing: the whole frame is shown.
    {"crop leaves nothing", Crop(50, 0, 60, 0), {1000, 500}, 1, {0, 0, 1000, 500}, 0},
    // 50 + 50 percent leave a line of width 0: widened to one pixel to the right.
    {"crop leaves a line", Crop(50, 0, 50, 0), {1000, 500}, 1, {500, 0, 501, 500}, 0},
    // Border: 1.5 % of a shown height of 1000.
    {"border of the whole source", Border(1.5f), {1920, 1000}, 1, {0, 0, 1920, 1000}, 15},
    // Border of the zoomed rectangle: 540 * 2 / 100.
    {"border after zoom", Border(2, Aspect(1, 50)), {1920, 1080}, 1, {690, 270, 1230, 810}, 10.8f},
    // The border is taken before the crop: 10 % of 1000, though the crop leaves 500.
    {"border before crop", Border(10, Crop(0, 25, 0, 25)), {800, 1000}, 1, {0, 250, 800, 750}, 100},
    {"border disabled", TBorderParams{}, {800, 1000}, 1, {0, 0, 800, 1000}, 0},
};

TEST(FrameGeometryProbe, ShownRectangleAndBorder) {
  for (const auto& c : GeometryCases) {
    SCOPED_TRACE(c.What);
    float border = -1;
    TFloatRect r = ComputeContentRect(c.Params, c.Size, c.PixelAspect, border);
    EXPECT_NEAR(r.left, c.Shown.left, 1e-3);
    EXPECT_NEAR(r.top, c.Shown.top, 1e-3);
    EXPECT_NEAR(r.right, c.Shown.right, 1e-3);
    EXPECT_NEAR(r.bottom, c.Shown.bottom, 1e-3);
    EXPECT_NEAR(border, c.Border, 1e-3);
  }
}

struct FixCase {
  const char* What;
  TFloatRect In;
  bool Ok;
  TFloatRect Out;
};

const FixCase FixCases[] = {
    {"inside stays", {1, 2, 5, 6}, true, {1, 2, 5, 6}},
    {"zero width widens right", {5, 0, 5, 10}, true, {5, 0, 6, 10}},
    // Less than 1.01 pixels free to the right: widened to the left.
    {"zero width at the right edge widens left", {10, 0, 10, 10}, true, {9, 0, 10, 10}},
    {"zero width one pixel from the edge widens left", {9, 0, 9, 10}, true, {8, 0, 9, 10}},
    {"zero height widens down", {0, 3, 10, 3}, true, {0, 3, 10, 4}},
    {"zero height at the bottom widens up", {0, 10, 10, 10}, true, {0, 9, 10, 10}},
    {"cut to the frame", {-5, -5, 5, 5}, true, {0, 0, 5, 5}},
    {"outside", {20, 20, 30, 30}, false, {}},
    {"inverted", {6, 0, 4, 10}, false, {}},
};

TEST(FrameGeometryProbe, FixContentRect) {
  const TFloatRect frame{0, 0, 10, 10};
  for (const auto& c : FixCases) {
    SCOPED_TRACE(c.What);
    TFloatRect r = c.In;
    ASSERT_EQ(FixContentRect(r, frame), c.Ok);
    if (!c.Ok) continue;
    EXPECT_FLOAT_EQ(r.left, c.Out.left);
    EXPECT_FLOAT_EQ(r.top, c.Out.top);
    EXPECT_FLOAT_EQ(r.right, c.Out.right);
    EXPECT_FLOAT_EQ(r.bottom, c.Out.bottom);
  }
}

TEST(FrameGeometryProbe, EqualityLooksAtEveryField) {
  using Edit = void (*)(TBorderParams&);
  const Edit edits[] = {
      [](TBorderParams& p) { p.EnableBorder = true; },
      [](TBorderParams& p) { p.EnableCrop = true; },
      [](TBorderParams& p) { p.EnableAspect = true; },
      [](TBorderParams& p) { p.BorderWidth = 1.25f; },
      [](TBorderParams& p) { p.BorderColor = 0xFFFFFFFEu; },
      [](TBorderParams& p) { p.CropLeft = 1; },
      [](TBorderParams& p) { p.CropTop = 1; },
      [](TBorderParams& p) { p.CropRight = 1; },
      [](TBorderParams& p) { p.CropBottom = 1; },
      [](TBorderParams& p) { p.Aspect = 1; },
      [](TBorderParams& p) { p.Zoom = 99.999f; },
      [](TBorderParams& p) { p.OffsetX = 1; },
      [](TBorderParams& p) { p.OffsetY = -1; },
  };
  TBorderParams def;
  EXPECT_TRUE(EqualBorderParams(def, DefaultBorderParams));
  EXPECT_EQ(DefaultBorderParams.BorderWidth, 1.5f);
  EXPECT_EQ(DefaultBorderParams.BorderColor, 0xFFFFFFFFu);
  EXPECT_EQ(DefaultBorderParams.Zoom, 100.0f);
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE(i);
    TBorderParams p;
    edits[i](p);
    EXPECT_FALSE(EqualBorderParams(p, def));
    EXPECT_FALSE(EqualBorderParams(def, p));
  }
}

}  // namespace
}  // namespace kyv
