/*
 * Draws timed transitions into an effect target, as triangles that carry an alpha per vertex or as
 * shifted picture parts. Setup fixes geometry and length, SetTime moves the clamped time, and
 * Render draws the state for that time. The shape wipes share one Render: ComputeExtent gives the
 * full reach, DrawBands cuts the soft edge at the knots of the shared S-curve table, and each
 * shape's DrawBand lays its triangles in Rect coordinates, which EmitTriangle maps into PlaceRect.
 * BuildSCurveTable must therefore run before a shape wipe is rendered.
 */
#include "compositor/transitions/qxDrawFilter.h"

#include <cmath>
#include <numbers>

#include "compositor/transitions/qxRandom.h"

namespace kyv {

namespace {

// Shared by the shape wipes and all zero until BuildSCurveTable fills them; DrawBands reads them
// directly.
float SCurveXs[15];
float SCurveYs[15];

// Sizes in 64 bits: a rectangle may span the whole integer range.
std::int64_t Wide(const TRect& r) {
  return static_cast<std::int64_t>(r.right) - r.left;
}
std::int64_t High(const TRect& r) {
  return static_cast<std::int64_t>(r.bottom) - r.top;
}
float Width(const TRect& r) {
  return static_cast<float>(Wide(r));
}
float Height(const TRect& r) {
  return static_cast<float>(High(r));
}
bool IsEmptyRect(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace

// Two parabolas that meet near the middle: 0 stays 0, 255 stays 255, and around 127.5 the value
// passes from about 127 to 128.
float SCurve(float x) {
  if (x < 127.5f) {
    float sq = x * x;
    return static_cast<float>(sq * 0.0078125);
  }
  float d = 255.0f - x;
  float sq = d * d;
  return static_cast<float>(255.0 - sq * 0.0078125);
}

void BuildSCurveTable() {
  for (std::int32_t i = 0; i < 15; ++i) {
    SCurveXs[i] = static_cast<float>(i) * (255.0f / 14.0f);
    SCurveYs[i] = SCurve(SCurveXs[i]);
  }
}

float SCurveX(std::int32_t i) {
  return SCurveXs[i];
}
float SCurveY(std::int32_t i) {
  return SCurveYs[i];
}

// The rectangle from must have a width and a height, as both are divisors. With from spanning 0 …
// 100, place 200 … 400 and fx 0.5, an x of 75 lies 25 right of the centre and lands at 300 + 50 =
// 350.
TPointInfo MapIntoPlace(const TPointInfo& p, const TRect& from, const TRect& place, float fx,
                        float fy) {
  const double w1 = Width(from), h1 = Height(from);
  const double w2 = Width(place), h2 = Height(place);
  const float cx = static_cast<float>(from.left) + Width(from) * fx;
  const float cy = static_cast<float>(from.top) + Height(from) * fy;
  const double ox = place.left + w2 * fx, oy = place.top + h2 * fy;
  return {static_cast<float>(w2 * (p.x - cx) / w1 + ox),
          static_cast<float>(h2 * (p.y - cy) / h1 + oy), p.value};
}

// --- TDrawFilter

void TDrawFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  Rect = rect;
  EdgeWidth = edgeWidth;
  // A length that is not a finite number (a show's) would keep no time within bounds, and an
  // infinite time times its zero inverse makes the progress not a number: such a transition
  // counts as having no length and stays at its start.
  if (!std::isfinite(duration)) duration = 0;
  Duration = duration;
  InvDuration = IsFloatNonZero(duration) ? 1.0 / static_cast<double>(duration) : 0.0;
  Time = 0;
}

void TDrawFilter::SetTime(float t) {
  // A time that is not a number would reach every vertex; it counts as the start.
  Time = std::isnan(t) ? 0.0f : t;
  if (Time < 0) Time = 0;
  if (Time > Duration) Time = Duration;
}

// --- TAlphaFilter

void TAlphaFilter::Render(TEffController* target) {
  if (!HasGrid(target)) return;
  // A quarter of the duration gives 63.75; a transition without length keeps alpha 0.
  float alpha = static_cast<float>(static_cast<double>(255.0f * Time) * InvDuration);
  alpha = ClampFloat(alpha, 0, 255);
  const float l = static_cast<float>(PlaceRect.left), t = static_cast<float>(PlaceRect.top);
  const float r = static_cast<float>(PlaceRect.right), b = static_cast<float>(PlaceRect.bottom);
  TEffTile* tile = target->GetMultiTile();
  tile->BeginDraw(true, false);
  TPointInfo first[3] = {{l, t, alpha}, {r, t, alpha}, {l, b, alpha}};
  TPointInfo second[3] = {{r, b, alpha}, {l, b, alpha}, {r, t, alpha}};
  tile->DrawTriangles(first);
  tile->DrawTriangles(second);
  tile->EndDraw();
}

// --- TCommonFilter

TCommonFilter::TCommonFilter(float centerX, float centerY) : CenterX(centerX), CenterY(centerY) {}

void TCommonFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  // The base runs first because ComputeExtent reads Rect and EdgeWidth. A centre fraction outside
  // 0 … 1 puts Center outside the rectangle, which the shapes with a NearDistance allow for.
  TDrawFilter::Setup(rect, duration, edgeWidth);
  Center = {static_cast<float>(rect.left) + Width(rect) * CenterX,
            static_cast<float>(rect.top) + Height(rect) * CenterY};
  // An empty rectangle has no shape (its mapping would divide by its size).
  if (IsEmptyRect(rect)) {
    Extent = 0;
    return;
  }
  ComputeExtent();
}

void TCommonFilter::Render(TEffController* target) {
  if (!HasGrid(target) || IsEmptyRect(Rect)) return;
  TMultiTile* tile = target->GetMultiTile();
  OnTriangles = tile;
  // r is the outer end of the soft edge and r − EdgeWidth its inner end. With Extent 500 and an
  // edge of 100, half way gives a solid core up to 150 and a falloff from there to 250. Reverse
  // shrinks the shape from full reach to nothing.
  float r = static_cast<float>(static_cast<double>(Extent) * Progress());
  if (Reverse) r = Extent - r;
  tile->BeginDraw(true, false);
  DrawBands(r - EdgeWidth, r);
  tile->EndDraw();
}

void TCommonFilter::DrawBands(float a, float b) {
  if (!(b > 0)) return;
  if (a > 0) DrawBand(0, a, 255, 255, -1);
  float prevPos, prevY;
  if (a < 0) {
    prevPos = 0;
    // The edge begins behind the centre, so the bands start at distance 0 part-way along the
    // curve. With a = −50 and b = 50 that is x = 127.5, hence an alpha of about 127 at the centre.
    prevY = SCurve(-a * 255.0f / (b - a));
  } else {
    prevPos = a;
    prevY = 0;
  }
  float step = (b - a) / 255.0f;
  std::int32_t k = 0;
  for (std::int32_t i = 1; i <= 14; ++i) {
    float pos = SCurveXs[i] * step + a;
    float y = SCurveYs[i];
    // Knots no more than 2 units apart are merged into the next band, while the last knot closes
    // the edge regardless. An edge of 21 has knots 1.5 apart, so with the whole edge past the
    // centre every second one closes and seven bands result.
    bool closes = i == 14 || pos - prevPos > 2;
    if (pos > 0 && prevPos < Extent && closes) {
      DrawBand(prevPos, pos, 255 - prevY, 255 - y, k);
      // Only drawn bands are counted, so the parity that TCircleFilter relies on alternates
      // without gaps.
      ++k;
      prevPos = pos;
      prevY = y;
    }
  }
}

void TCommonFilter::EmitTriangle(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3) {
  TPointInfo out[3] = {MapIntoPlace(p1, Rect, PlaceRect, CenterX, CenterY),
                       MapIntoPlace(p2, Rect, PlaceRect, CenterX, CenterY),
                       MapIntoPlace(p3, Rect, PlaceRect, CenterX, CenterY)};
  OnTriangles->DrawTriangles(out);
}

void TCommonFilter::EmitQuad(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& p3,
                             const TPointInfo& p4) {
  EmitTriangle(p1, p2, p4);
  EmitTriangle(p2, p3, p4);
}

void TCommonFilter::EmitRect(float x1, float y1, float x2, float y2, float aTL, float aTR,
                             float aBR, float aBL) {
  const TPointInfo tl{x1, y1, aTL}, tr{x2, y1, aTR}, br{x2, y2, aBR}, bl{x1, y2, aBL};
  EmitTriangle(tl, tr, bl);
  EmitTriangle(tr, bl, br);
}

// --- TCircleFilter

TCircleFilter::TCircleFilter(float centerX, float centerY, bool reverse)
    : TCommonFilter(centerX, centerY) {
  Reverse = reverse;
  Segments = 128;
}

void TCircleFilter::ComputeExtent() {
  const float l = static_cast<float>(Rect.left), t = static_cast<float>(Rect.top);
  const float r = static_cast<float>(Rect.right), b = static_cast<float>(Rect.bottom);
  const TFloatPoint corners[4] = {{l, t}, {l, b}, {r, t}, {r, b}};
  float maxSq = 0;
  for (const TFloatPoint& c : corners) {
    float dx = c.x - Center.x, dy = c.y - Center.y;
    maxSq = std::max(maxSq, dx * dx + dy * dy);
  }
  MaxDistance = std::sqrt(maxSq);
  // Distance from the centre to the rectangle, 0 when the centre lies inside. Radii start from
  // there, so no time passes before the circle touches the picture. A centre 300 left of a 400 ×
  // 300 rectangle at mid height has its farthest corner at about 716, a reach of 416 plus the
  // edge.
  float dx = std::max({l - Center.x, 0.0f, Center.x - r});
  float dy = std::max({t - Center.y, 0.0f, Center.y - b});
  NearDistance = std::sqrt(dx * dx + dy * dy);
  Extent = MaxDistance - NearDistance + EdgeWidth;
  if (NearDistance > 0) Segments = 256;
}

void TCircleFilter::DrawBand(float from, float to, float aF, float aT, std::int32_t index) {
  const double rIn = static_cast<double>(from) + NearDistance;
  const double rOut = static_cast<double>(to) + NearDistance;
  const std::int32_t n = Segments;
  const double step = 2 * std::numbers::pi / n;
  // Vertex at step multiple m; m = n wraps to 0 so that the ring closes exactly.
  auto vertex = [&](double radius, std::int32_t m, float alpha) {
    double phi = (m % n) * step;
    return TPointInfo{static_cast<float>(Center.x + radius * std::cos(phi)),
                      static_cast<float>(Center.y + radius * std::sin(phi)), alpha};
  };
  const bool innerAlone = rIn > 0;  // triangles with two inner vertices vanish at the centre
  // The two rings are offset by one step. Alternating with index makes a band's inner vertices
  // coincide with the outer ones of the band before it, which leaves no cracks. For the core, −1 %
  // 2 is −1, so it takes the other branch and ends on even multiples, where band 0 begins.
  if (index % 2 == 0) {
    // Inner vertices on even multiples, outer on odd ones.
    for (std::int32_t m = 0; m < n / 2; ++m) {
      TPointInfo in0 = vertex(rIn, 2 * m, aF), in1 = vertex(rIn, 2 * m + 2, aF);
      TPointInfo out0 = vertex(rOut, 2 * m + 1, aT), out1 = vertex(rOut, 2 * m + 3, aT);
      if (innerAlone) EmitTriangle(in0, out0, in1);
      EmitTriangle(in1, out0, out1);
    }
  } else {
    // Inner vertices on odd multiples, outer on even ones; the strip starts one step back.
    for (std::int32_t m = 0; m < n / 2; ++m) {
      TPointInfo in0 = vertex(rIn, 2 * m + 1, aF), in1 = vertex(rIn, 2 * m + 3, aF);
      TPointInfo out0 = vertex(rOut, 2 * m, aT), out1 = vertex(rOut, 2 * m + 2, aT);
      EmitTriangle(in0, out0, out1);
      if (innerAlone) EmitTriangle(in0, out1, in1);
    }
  }
}

// --- THLines, TVLines

void THLines::ComputeExtent() {
  // The edge width is added so that at full reach the soft edge lies wholly outside: width 400,
  // centre at 100 and edge 40 give 340, and the core then ends 300 from the centre, on the far
  // side.
  Extent = std::max(std::fabs(Center.x - static_cast<float>(Rect.right)),
                    std::fabs(Center.x - static_cast<float>(Rect.left))) +
           EdgeWidth;
}

void THLines::DrawBand(float from, float to, float aF, float aT, std::int32_t) {
  const float t = static_cast<float>(Rect.top), b = static_cast<float>(Rect.bottom);
  // The left half mirrors the right one, so its outer alpha belongs to the left corners.
  EmitRect(Center.x - to, t, Center.x - from, b, aT, aF, aF, aT);
  EmitRect(Center.x + from, t, Center.x + to, b, aF, aT, aT, aF);
}

void TVLines::ComputeExtent() {
  Extent = std::max(std::fabs(Center.y - static_cast<float>(Rect.bottom)),
                    std::fabs(Center.y - static_cast<float>(Rect.top))) +
           EdgeWidth;
}

void TVLines::DrawBand(float from, float to, float aF, float aT, std::int32_t) {
  const float l = static_cast<float>(Rect.left), r = static_cast<float>(Rect.right);
  EmitRect(l, Center.y - to, r, Center.y - from, aT, aT, aF, aF);
  EmitRect(l, Center.y + from, r, Center.y + to, aF, aF, aT, aT);
}

// --- TDiagLines

TDiagLines::TDiagLines(std::int32_t variant, std::int32_t kind) : TCommonFilter(0, 0) {
  // Kinds above 2 mirror the slant. Variant 8 opens from the middle, and for kinds 1 and 3 runs
  // backwards; other variants sweep from the left edge for kinds 1 and 3 and from the right edge
  // for the rest.
  Flip = kind > 2;
  bool odd = kind == 1 || kind == 3;
  if (variant == 8) {
    Mode = 1;
    if (odd) Reverse = true;
  } else {
    Mode = odd ? 0 : 2;
  }
}

void TDiagLines::ComputeExtent() {
  const std::int64_t w = Wide(Rect), h = High(Rect);
  // Where the starting line crosses the top edge, relative to the left side; the bottom crossing
  // lies h further left, which makes 45 degrees. For 400 × 300 in mode 1 these are 350 and 50, and
  // a reach of 350 brings the two lines to the outermost corners.
  const std::int64_t top = Mode == 0 ? 0 : Mode == 1 ? (w + h) / 2 : w + h;
  TopX = static_cast<float>(top);
  BottomX = static_cast<float>(top - h);
  Extent = static_cast<float>(Mode == 1 ? top : w + h) + EdgeWidth;
  if (Flip) std::swap(TopX, BottomX);
}

void TDiagLines::DrawBand(float from, float to, float aF, float aT, std::int32_t) {
  const float l = static_cast<float>(Rect.left);
  const float t = static_cast<float>(Rect.top), b = static_cast<float>(Rect.bottom);
  // Modes 0 and 1 grow to the right of the line, modes 1 and 2 to its left, so mode 1 draws both
  // quads.
  if (Mode != 2)
    EmitQuad({l + TopX + from, t, aF}, {l + TopX + to, t, aT}, {l + BottomX + to, b, aT},
             {l + BottomX + from, b, aF});
  if (Mode != 0)
    EmitQuad({l + TopX - to, t, aT}, {l + TopX - from, t, aF}, {l + BottomX - from, b, aF},
             {l + BottomX - to, b, aT});
}

// --- TRhombFilter

void TRhombFilter::ComputeExtent() {
  const float l = static_cast<float>(Rect.left), t = static_cast<float>(Rect.top);
  const float r = static_cast<float>(Rect.right), b = static_cast<float>(Rect.bottom);
  const float w = r - l, h = b - t, cx = Center.x, cy = Center.y;
  // Distance here is horizontal plus vertical. NearDistance belongs to the closest point of the
  // rectangle, Extent to the rest of the way to the farthest corner: a centre 100 left of and 50
  // above a 400 × 300 rectangle gives 150 and 850 − 150 = 700.
  if (cx < l || cx > r) {
    const float side = cx < l ? l - cx : cx - r;
    if (cy < t) {
      NearDistance = side + (t - cy);
      Extent = w + h;
    } else if (cy > b) {
      NearDistance = side + (cy - b);
      Extent = w + h;
    } else {
      NearDistance = side;
      Extent = w + std::max(cy - t, b - cy);
    }
  } else if (cy < t || cy > b) {
    NearDistance = cy < t ? t - cy : cy - b;
    Extent = h + std::max(cx - l, r - cx);
  } else {
    NearDistance = 0;
    Extent = std::max(cx - l, r - cx) + std::max(cy - t, b - cy);
  }
  Extent += EdgeWidth;
}

void TRhombFilter::DrawBand(float from, float to, float aF, float aT, std::int32_t) {
  const float a = from + NearDistance, b = to + NearDistance;
  const float cx = Center.x, cy = Center.y;
  const TPointInfo iL{cx - a, cy, aF}, iT{cx, cy - a, aF}, iR{cx + a, cy, aF}, iB{cx, cy + a, aF};
  const TPointInfo oL{cx - b, cy, aT}, oT{cx, cy - b, aT}, oR{cx + b, cy, aT}, oB{cx, cy + b, aT};
  EmitQuad(oL, oT, iT, iL);
  EmitQuad(oT, oR, iR, iT);
  EmitQuad(iB, iR, oR, oB);
  EmitQuad(iL, iB, oB, oL);
}

// --- TSquareFilter

void TSquareFilter::ComputeExtent() {
  const float l = static_cast<float>(Rect.left), t = static_cast<float>(Rect.top);
  const float r = static_cast<float>(Rect.right), b = static_cast<float>(Rect.bottom);
  const float cx = Center.x, cy = Center.y;
  // From the integer sizes: beyond 2^24 the single-precision sides can collapse to one value,
  // and a ratio of 0/0 would put NaN into every vertex.
  Ratio = static_cast<double>(Wide(Rect)) / static_cast<double>(High(Rect));
  // Vertical distances are stretched to the horizontal scale, so a frame with the rectangle's
  // proportions has a single radius. In a 400 × 300 rectangle centred at 200, 150 the upward 150
  // becomes 200, equal to the way left, and all four sides are reached together.
  auto scaled = [this](float d) { return static_cast<float>(d * Ratio); };
  if (cx < l || cx > r) {
    const float side = cx < l ? l - cx : cx - r;
    if (cy < t)
      NearDistance = std::min(side, scaled(t - cy));
    else if (cy > b)
      NearDistance = std::min(side, scaled(cy - b));
    else
      NearDistance = side;
  } else if (cy < t || cy > b) {
    NearDistance = scaled(cy < t ? t - cy : cy - b);
  } else {
    NearDistance = 0;
  }
  // The frame must reach the farthest side: from a centre beyond a corner a reach of the width
  // alone can stop short of the opposite corner, and the wipe would never finish.
  Extent = std::max({cx - l, r - cx, scaled(b - cy), scaled(cy - t)}) - NearDistance + EdgeWidth;
  // Inverted only after the last use of scaled, which reads Ratio at each call; DrawBand needs
  // height / width to turn a radius of 200 back into 150.
  Ratio = 1.0 / Ratio;
}

void TSquareFilter::DrawBand(float from, float to, float aF, float aT, std::int32_t) {
  const float a = from + NearDistance, b = to + NearDistance;
  const float ah = static_cast<float>(a * Ratio), bh = static_cast<float>(b * Ratio);
  const float cx = Center.x, cy = Center.y;
  EmitQuad({cx - b, cy - bh, aT}, {cx + b, cy - bh, aT}, {cx + a, cy - ah, aF},
           {cx - a, cy - ah, aF});
  EmitQuad({cx - a, cy + ah, aF}, {cx + a, cy + ah, aF}, {cx + b, cy + bh, aT},
           {cx - b, cy + bh, aT});
  EmitQuad({cx - b, cy - bh, aT}, {cx - a, cy - ah, aF}, {cx - a, cy + ah, aF},
           {cx - b, cy + bh, aT});
  EmitQuad({cx + b, cy + bh, aT}, {cx + a, cy + ah, aF}, {cx + a, cy - ah, aF},
           {cx + b, cy - bh, aT});
}

// --- TRandomFilter

TRandomFilter::TRandomFilter(std::int32_t cols, std::int32_t rows, std::int32_t seed)
    : Cols(std::max(cols, 0)), Rows(std::max(rows, 0)), Seed(seed) {}

void TRandomFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  TDrawFilter::Setup(rect, duration, edgeWidth);
  // Appearance has to be set before this call, because the delays are fixed here; a later change
  // would shift the threshold in Render against them.
  const float spread = std::trunc(Appearance * 100.0f);
  Delays.assign(Cols, std::vector<std::int32_t>(Rows, 0));
  SetUnitSeed(static_cast<std::uint32_t>(Seed));
  for (std::int32_t i = 0; i < Rows; ++i)
    for (std::int32_t j = 0; j < Cols; ++j)
      Delays[j][i] = static_cast<std::int32_t>(std::trunc(NextUnitFloat() * spread));
}

void TRandomFilter::Render(TEffController* target) {
  if (!HasGrid(target)) return;
  // The threshold climbs from −256 to Appearance × 100, so the cells begin hidden and end opaque.
  // With Appearance 1 at half way it is −78: a delay of 0 gives d = 78 and alpha 177, a delay of
  // 99 gives alpha 78.
  const float span = Appearance * 100.0f + 256.0f;
  const std::int32_t threshold =
      static_cast<std::int32_t>(std::trunc(static_cast<float>(span * Progress() - 256.0)));
  TEffTile* tile = target->GetMultiTile();
  tile->BeginDraw(true, false);
  if (Cols > 0 && Rows > 0 && !Delays.empty()) {
    const float cw = static_cast<float>(static_cast<double>(Width(PlaceRect)) / Cols);
    const float ch = static_cast<float>(static_cast<double>(Height(PlaceRect)) / Rows);
    const float left = static_cast<float>(PlaceRect.left), top = static_cast<float>(PlaceRect.top);
    for (std::int32_t i = 0; i < Rows; ++i) {
      for (std::int32_t j = 0; j < Cols; ++j) {
        const std::int32_t d = Delays[j][i] - threshold;
        if (d >= 255) continue;
        const float alpha = d < 0 ? 255.0f : static_cast<float>(255 - d);
        // Edges come from the cell index, not a running sum, so neighbouring cells share the same
        // edge value.
        const float x1 = left + j * cw, y1 = top + i * ch;
        const float x2 = left + (j + 1) * cw, y2 = top + (i + 1) * ch;
        TPointInfo first[3] = {{x1, y1, alpha}, {x2, y1, alpha}, {x1, y2, alpha}};
        TPointInfo second[3] = {{x2, y1, alpha}, {x1, y2, alpha}, {x2, y2, alpha}};
        tile->DrawTriangles(first);
        tile->DrawTriangles(second);
      }
    }
  }
  tile->EndDraw();
}

// --- TShiftFilter

TShiftFilter::TShiftFilter(std::int32_t direction) : Direction(direction) {
  MovesPictures = true;
}

void TShiftFilter::Render(TEffController* target) {
  if (!target) return;
  TRect r;
  target->GetBounds(r);
  const float w = Width(r), h = Height(r);
  float dx = 0, dy = 0;
  // First the distance travelled so far; the switch turns it into the offset from the resting
  // place, which ends at 0. With a width of 800 at a quarter of the time, direction 1 gives −600
  // and direction 2 gives 600.
  if (Direction < 3)
    dx = static_cast<float>(static_cast<double>(w * Time) * InvDuration);
  else
    dy = static_cast<float>(static_cast<double>(h * Time) * InvDuration);
  switch (Direction) {
    case 1:
      dx -= w;
      break;
    case 2:
      dx = w - dx;
      break;
    case 3:
      dy -= h;
      break;
    case 4:
      dy = h - dy;
      break;
    default:
      break;
  }
  // Source points stay within the tile's own part of the picture; only the destination moves by
  // the offset.
  ForEachClippedTile(target, r, [&](TEffTile* tile, const TRect& clip) {
    const float l = static_cast<float>(clip.left), t = static_cast<float>(clip.top);
    const float rr = static_cast<float>(clip.right), b = static_cast<float>(clip.bottom);
    tile->BeginDraw(true, false);
    TPointInfo src1[3] = {{l, t, 255}, {rr, t, 255}, {l, b, 255}};
    TPointInfo src2[3] = {{rr, b, 255}, {l, b, 255}, {rr, t, 255}};
    for (TPointInfo* src : {src1, src2}) {
      TPointInfo dst[3];
      for (int k = 0; k < 3; ++k) dst[k] = {src[k].x + dx, src[k].y + dy, src[k].value};
      tile->DrawTexturedTriangles(src, dst);
    }
    tile->EndDraw();
  });
}

void TShiftFilter::ReverseSlide() {
  // The reversed filter gives the matching place of a picture on its way out. At time 1 of 4 with
  // width 800, direction 1 is at −600; reversed it is direction 2 at time 3 with offset 200,
  // exactly one width further right, so the two pictures meet edge to edge.
  Time = Duration - Time;
  switch (Direction) {
    case 1:
      Direction = 2;
      break;
    case 2:
      Direction = 1;
      break;
    case 3:
      Direction = 4;
      break;
    case 4:
      Direction = 3;
      break;
    default:
      break;
  }
}

}  // namespace kyv
