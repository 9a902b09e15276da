// Boxes, gradient boxes and picture frames of the draw manager.
#include <cmath>

#include "compositor/draw/Dev3DBoxExt2.h"
#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawShading.h"
#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Below 100 %, the alpha is scaled by the opacity (the first product in single precision).
TColorARGB ApplyBoxOpacity(TColorARGB color, float opacity) {
  // A NaN opacity fails this comparison as well, so the colour comes back unchanged.
  if (!(opacity < 100)) return color;
  float product = static_cast<float>(color >> 24) * opacity;
  // Truncated, not rounded: alpha 255 at 50 % gives 12750, then 127.5, then 127.
  double alpha = std::trunc(static_cast<double>(product) * 0.01);
  TColorARGB a = alpha > 0 ? static_cast<TColorARGB>(alpha) : 0;
  return (color & 0xFFFFFF) | (a << 24);
}

// M stands for the average of the two colours after opacity. Fill mode 0, for example, runs from
// C1 at the top left to C2 at the bottom right, with the average in the other two corners.
enum TCornerColor : std::uint8_t { C1, C2, M };

// Top-left, top-right, bottom-left, bottom-right per fill mode.
constexpr TCornerColor CornerTable[9][4] = {
    {C1, M, M, C2},   {M, C1, C2, M},   {C2, M, M, C1},   {M, C2, C1, M},   {C2, C2, C1, C1},
    {C1, C1, C2, C2}, {C1, C2, C1, C2}, {C2, C1, C2, C1}, {C1, C1, C1, C1},
};

}  // namespace

void T3DDrawer::DrawBox(const T3DPoint& origin, const TFloatPoint& pivot, const T3DPoint& xAxis,
                        const T3DPoint& yAxis, const TBoxParams& params) {
  if (params.Opacity <= 0 || !Screen) return;  // a NaN opacity draws
  KYV_ASSERT(params.FillMode >= 0 && params.FillMode <= 8, "DrawBox: fill mode out of range");
  // The pivot is counted in axis lengths from the top-left corner and lands on origin: a pivot of
  // (10, 0) starts the box ten xAxis before it.
  const T3DPoint tl = Add3DPoints(
      origin, Add3DPoints(Scale3DPoint(xAxis, -pivot.x), Scale3DPoint(yAxis, -pivot.y)));
  const T3DPoint dx = Scale3DPoint(xAxis, params.Width), dy = Scale3DPoint(yAxis, params.Height);
  const T3DPoint tr = Add3DPoints(tl, dx), bl = Add3DPoints(tl, dy);
  const T3DPoint br = Add3DPoints(tr, dy);
  // The blur filters are set up with this area, and a blurred layer is not kept while it is empty,
  // so it grows ahead of both drawing paths. The corners go round the outline here, unlike the row
  // order of DrawQuad.
  GrowDrawnBounds(tl, tr, br, bl);

  const TColorARGB c1 = ApplyBoxOpacity(params.Color1, params.Opacity);
  const TColorARGB c2 = ApplyBoxOpacity(params.Color2, params.Opacity);
  const TColorARGB m = ColorAverage(c1, c2);
  TColorARGB corner[4];
  for (int i = 0; i < 4; ++i) {
    TCornerColor which = CornerTable[params.FillMode][i];
    corner[i] = which == C1 ? c1 : which == C2 ? c2 : m;
  }

  const std::uint8_t flags =
      (params.SoftLeft ? EdgeFlag::Left : 0) | (params.SoftTop ? EdgeFlag::Top : 0) |
      (params.SoftRight ? EdgeFlag::Right : 0) | (params.SoftBottom ? EdgeFlag::Bottom : 0);
  // The plain quad has neither soft edges nor grading; a box that needs either goes through the
  // antialiaser.
  if (flags == 0 && params.GradeMode == 0) {
    Screen->DrawQuad(tl, tr, bl, br, corner[0], corner[1], corner[2], corner[3]);
    return;
  }
  if (!BoxAntialiaser) BoxAntialiaser = MakeRef<TBoxAntialiaser>(Screen);
  TShader* grading = nullptr;
  if (params.GradeMode != 0)
    grading = params.GradeMode == 1 ? ColorGradePremShader.Get() : ColorGradeLinearPremShader.Get();
  {
    TShaderScope shader(this, grading);
    if (shader.Active()) {
      BindTable(Screen, 1, params.GradeTableA);
      BindTable(Screen, 2, params.GradeTableB);
      shader.SetParam(0, {params.GradeBlend});
    }
    BoxAntialiaser->Draw(tl, Camera, dx, dy, corner[0], corner[1], corner[2], corner[3], flags);
  }
  // Slots 1 and 2 are cleared once the shader scope has ended, the same order as in
  // DeselectGrading.
  if (grading) UnbindTables(Screen, 1, 2);
}

void T3DDrawer::FillBox(const TFloatPoint& origin, const TFloatPoint& a, const TFloatPoint& b,
                        TColorARGB color) {
  // The colour's alpha is applied once: as its own alpha, at full opacity.
  TBoxParams params = DefaultBoxParams;
  params.Color1 = color;
  params.Opacity = 100;
  // The axes carry the whole sides: origin (10, 10) and a (110, 10) give an x axis of (100, 0, 0),
  // which DrawBox multiplies by the default width.
  DrawBox({origin.x, origin.y, 0}, {0, 0}, {a.x - origin.x, a.y - origin.y, 0},
          {b.x - origin.x, b.y - origin.y, 0}, params);
}

void T3DDrawer::DrawImageBorder(const T3DBasis& transform, const TFloatPoint& pivot,
                                const TFloatPoint& border, const TFloatPoint& size,
                                TColorARGB color, float opacity, bool soft) {
  const float bw = border.x, bh = border.y, W = size.x, H = size.y;
  // A border that is zero, negative or NaN in either direction draws nothing at all.
  if (!(bw > 0) || !(bh > 0)) return;
  TBoxParams params = DefaultBoxParams;
  params.Color1 = color;
  params.Opacity = opacity;
  const std::uint8_t s = soft ? 1 : 0;
  auto strip = [&](float width, float height, TFloatPoint at, std::uint8_t left, std::uint8_t top,
                   std::uint8_t right, std::uint8_t bottom) {
    // A strip is moved by its pivot, not its origin, so it follows the picture's rotation; a
    // smaller pivot moves it further along the axis.
    TBoxParams p = params;
    p.Width = width;
    p.Height = height;
    p.SoftLeft = left;
    p.SoftTop = top;
    p.SoftRight = right;
    p.SoftBottom = bottom;
    DrawBox(transform.Origin, at, transform.A1, transform.A2, p);
  };
  // The side strips take the full height and the other two fit between them, so no corner is
  // painted twice and a translucent colour stays even. With W 100 and bw 10 the middle strips are
  // 80 wide. Only outer edges are softened; the seams between strips stay hard.
  strip(bw, H, pivot, s, s, 0, s);
  strip(bw, H, {pivot.x - W + bw, pivot.y}, 0, s, s, s);
  strip(W - 2 * bw, bh, {pivot.x - bw, pivot.y}, 0, s, 0, 0);
  strip(W - 2 * bw, bh, {pivot.x - bw, pivot.y - H + bh}, 0, 0, 0, s);
}

}  // namespace kyv
