/*
 * Cuts a rectangle into triangles for a wipe whose hand turns clockwise about a pivot from
 * straight up, with value 0 behind the hand and 255 ahead of it. Two soft bands, one along the
 * vertical start line and one along the hand, are drawn by DrawStrip in ten strips, and DrawBody
 * fills the flat regions between them. Build comes first, since it sets the angle and band limits
 * the others read. All triangles leave through Emit.
 */
#include "compositor/transitions/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kyv {

namespace {

constexpr double Pi = std::numbers::pi;

double Cot(double x) {
  return 1.0 / std::tan(x);
}

TPointInfo P(double x, double y, double value) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(value)};
}

TPointInfo Mid(const TPointInfo& a, const TPointInfo& b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, 0};
}

// (j M + (10 − j) A) / 10.
TPointInfo Toward(const TPointInfo& a, const TPointInfo& m, int j) {
  return {(j * m.x + (10 - j) * a.x) / 10, (j * m.y + (10 - j) * a.y) / 10, 0};
}

}  // namespace

// The edge width is a divisor in PointAlpha, so zero is replaced by a very thin edge.
TArrow::TArrow(const TPictureRect& rect, float pivotX, float pivotY, float edgeWidth)
    : Top(rect.Top),
      Height(rect.Height),
      Left(rect.Left),
      Width(rect.Width),
      PivotX(pivotX),
      PivotY(pivotY),
      EdgeWidth(edgeWidth == 0 ? 0.001f : edgeWidth) {
  SquareSTable();
}

void TArrow::Emit(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) const {
  // Without a callback the triangles are dropped.
  if (OnTriangle) OnTriangle(a, b, c);
}

void TArrow::Build(double angle) {
  Angle = angle;
  // At angle zero nothing has been swept, and no triangle is emitted.
  if (std::fabs(angle) < 1e-6) return;
  // The sine vanishes at half a turn and the cotangent has no finite value there. The substitute
  // lies just below Pi, so the drawing takes the branches for the first half.
  if (std::fabs(angle - Pi) < 1e-6) Angle = 3.1415915;
  const double l = Left, t = Top, r = static_cast<double>(Left) + Width,
               b = static_cast<double>(Top) + Height;
  if (std::fabs(Angle - 2 * Pi) < 1e-6) {
    Emit(P(l, t, 0), P(l, b, 0), P(r, t, 0));
    Emit(P(r, t, 0), P(l, b, 0), P(r, b, 0));
    return;
  }
  const double phi = Angle, e = EdgeWidth, cx = PivotX, cy = PivotY;
  TanAngle = std::tan(phi);
  // The band's leading edge, half a width ahead of the pivot, followed along the hand down to the
  // bottom of the rectangle. The other edge is e / cos(phi) away along that line, for example 14.1
  // for a width of 10 at 45 degrees.
  BandX1 = (e / 2) * std::cos(phi) + cx - TanAngle * (b - cy - (e / 2) * std::sin(phi));
  if (phi < Pi / 2 || phi > 3 * Pi / 2) {
    BandX2 = BandX1 - e / std::cos(phi);
  } else {
    BandX2 = BandX1;
    BandX1 = BandX1 - e / std::cos(phi);
  }
  TPointInfo prevV1, prevW1;
  // The strips must run in ascending order, because each starts at the points where the previous
  // one ended.
  for (int i = 0; i < 10; ++i) DrawStrip(i, prevV1, prevW1);
  DrawBody();
}

void TArrow::DrawStrip(int i, TPointInfo& prevV1, TPointInfo& prevW1) {
  const double phi = Angle, e = EdgeWidth, cx = PivotX, cy = PivotY;
  const double gamma = Cot(phi), sigma = std::sin(phi);
  const double l = Left, t = Top, r = static_cast<double>(Left) + Width,
               b = static_cast<double>(Top) + Height;
  const bool late = phi >= Pi;  // the hand has passed straight down
  const double xa = i == 0 ? cx - e / 2 : prevV1.x;
  // The last strip ends on the exact band edge, so rounding in the ten steps leaves no gap to
  // DrawBody.
  const double xb = i == 9 ? cx + e / 2 : xa + e / 10;
  // The fade drops by 25.5 per strip: strip 3 runs from 178.5 to 153, and strip 9 ends at 0.
  const double hA = 255 - 25.5 * i, hB = 229.5 - 25.5 * i;
  const double k = late ? 0 : 255;
  const double y0 = late ? cy - (e / 2) * Cot(Pi - phi / 2) : cy - (e / 2) * std::tan(phi / 2);
  const double cot2 = Cot(2 * Pi - phi);

  TPointInfo v0 = P(xa, i == 0 ? y0 : prevV1.y, hA);
  double v1y = late ? (i == 9 ? y0 + e * cot2 : v0.y + e * cot2 / 10)
                    : (i == 9 ? y0 - e * gamma : v0.y - e * gamma / 10);
  TPointInfo v1 = P(xb, v1y, hB);
  TPointInfo u0 = P(xa, t, hA);
  // With a steep hand v1 can lie above the top edge, and u1 then moves up with it so that the
  // piece does not fold over.
  TPointInfo u1 = P(xb, std::min<double>(t, v1.y), hB);
  TPointInfo w0, w1;
  if (late) {
    w0 = P(cx - e / 2, i == 0 ? y0 : prevW1.y, hA);
    w1 = P(cx - e / 2, i == 9 ? y0 - e / sigma : w0.y + e / std::sin(2 * Pi - phi) / 10, hB);
  } else {
    w0 = P(cx + e / 2, i == 0 ? cy + (e / 2) * std::tan(phi / 2) : prevW1.y, hA);
    w1 = P(cx + e / 2, i == 9 ? v1.y : w0.y - e / sigma / 10, hB);
  }
  const double side = late ? l : r;
  // Follows the hand's direction from w to the vertical line at x. At 45 degrees going 100 to the
  // right rises by 100.
  auto onSide = [&](const TPointInfo& w, double x, double alpha) {
    return P(x, w.y - (x - w.x) * gamma, alpha);
  };
  TPointInfo z0 = onSide(w0, side, hA), z1 = onSide(w1, side, hB);
  TPointInfo d0 = P(xa, b, k), d1 = P(xb, b, k);
  // The vertical thickness of the tilted band, 20 for a width of 10 at 30 degrees. The sine is
  // negative in the second half, so both signs shift downward.
  const double qShift = late ? -e / sigma : e / sigma;
  TPointInfo q0 = P(xa, v0.y + qShift, k), q1 = P(xb, v1.y + qShift, k);
  TPointInfo g0, g1;
  if (late) {
    g0 = P(cx + e / 2, w0.y + e * cot2, k);
    g1 = P(cx + e / 2, w1.y + e * cot2, k);
  } else {
    g0 = P(cx - e / 2, w0.y + e * gamma, k);
    g1 = P(cx - e / 2, w1.y + e * gamma, k);
  }
  const double opposite = late ? r : l;
  TPointInfo h0 = onSide(g0, opposite, k), h1 = onSide(g1, opposite, k);

  // The corner where the two bands meet, in ten steps toward the middle from both sides.
  const TPointInfo m1 = Mid(v0, w0), m2 = Mid(v1, w1), m3 = Mid(g0, q0), m4 = Mid(q1, g1);
  auto alphaAt = [this](TPointInfo p) {
    PointAlpha(p);
    return p;
  };
  // The second pass approaches the middle from the opposite side, so its vertices are swapped to
  // keep the same winding.
  for (int pass = 0; pass < 2; ++pass) {
    const TPointInfo& a = pass == 0 ? v0 : w0;
    const TPointInfo& bb = pass == 0 ? v1 : w1;
    const TPointInfo& c = pass == 0 ? g0 : q0;
    const TPointInfo& d = pass == 0 ? g1 : q1;
    for (int j = 0; j < 10; ++j) {
      TPointInfo aj = alphaAt(Toward(a, m1, j)), aj1 = alphaAt(Toward(a, m1, j + 1));
      TPointInfo bj = alphaAt(Toward(bb, m2, j)), bj1 = alphaAt(Toward(bb, m2, j + 1));
      TPointInfo cj = alphaAt(Toward(c, m3, j)), cj1 = alphaAt(Toward(c, m3, j + 1));
      TPointInfo dj = alphaAt(Toward(d, m4, j)), dj1 = alphaAt(Toward(d, m4, j + 1));
      if (pass == 0) {
        Emit(aj, aj1, bj);
        Emit(bj, aj1, bj1);
        Emit(cj, dj1, dj);
        Emit(cj, cj1, dj1);
      } else {
        Emit(aj1, aj, bj);
        Emit(aj1, bj, bj1);
        Emit(dj1, cj, dj);
        Emit(cj1, cj, dj1);
      }
    }
  }

  prevV1 = v1;
  prevW1 = w1;
  // The corner grid already has its values from PointAlpha; the straight pieces get the curve
  // here.
  for (TPointInfo* p :
       {&u0, &u1, &v0, &v1, &w0, &w1, &z0, &z1, &d0, &d1, &q0, &q1, &g0, &g1, &h0, &h1})
    p->value = SquareSAt(p->value);
  Emit(u0, v0, u1);
  Emit(u1, v0, v1);
  Emit(w1, w0, z0);
  Emit(z0, z1, w1);
  Emit(d0, d1, q1);
  Emit(d0, q1, q0);
  Emit(g0, g1, h1);
  Emit(g0, h1, h0);
}

// Fills the four regions outside the bands. The points k0 to k3 repeat the corner formulas of
// DrawStrip, and both must change together or seams open between bands and fill.
void TArrow::DrawBody() {
  const double phi = Angle, e = EdgeWidth, cx = PivotX, cy = PivotY;
  const double gamma = Cot(phi), sigma = std::sin(phi), cot2 = Cot(2 * Pi - phi);
  const double l = Left, t = Top, r = static_cast<double>(Left) + Width,
               b = static_cast<double>(Top) + Height;
  const bool late = phi >= Pi;
  const double lo = cx - e / 2, hi = cx + e / 2;
  TPointInfo s0 = P(lo, t, 255), s1 = P(hi, t, 0);
  TPointInfo s2 = P(lo, b, late ? 0 : 255), s3 = P(hi, b, late ? 0 : 255);
  TPointInfo k0, k1, k2, k3;
  if (!late) {
    k0 = P(lo, cy - (e / 2) * std::tan(phi / 2), 255);
    k1 = P(hi, k0.y - e * gamma, 0);
    k3 = P(hi, cy + (e / 2) * std::tan(phi / 2), 255);
    k2 = P(lo, k3.y + e * gamma, 255);
  } else {
    k0 = P(lo, cy - (e / 2) * Cot(Pi - phi / 2), 255);
    k1 = P(hi, k0.y + e * cot2, 0);
    k2 = P(lo, k0.y - e / sigma, 0);
    k3 = P(hi, k2.y + e * cot2, 0);
  }
  auto onSide = [&](const TPointInfo& k, double x, double alpha) {
    return P(x, k.y - (x - k.x) * gamma, alpha);
  };
  // Each corner of the rectangle joins the region next to it when the line bounding that region
  // meets the side within the rectangle. The corners are decided one by one: pairing them (as a
  // pivot in the middle allows, where the picture is symmetric about it) leaves a corner of the
  // wrong picture when the pivot lies elsewhere.
  if (!late) {
    // Up to half a turn the top right region is 0 and the other three are 255.
    TPointInfo e0 = onSide(k1, r, 0), e1 = onSide(k3, r, 255);
    TPointInfo e2 = onSide(k0, l, 255), e3 = onSide(k2, l, 255);
    TPointInfo lt = P(l, t, 255), lb = P(l, b, 255), rt = P(r, t, 0), rb = P(r, b, 255);
    // In a 100 × 100 rectangle with the pivot in the middle and a width of 10, the line at 45
    // degrees reaches the right side at about -7, above the top, so one triangle is enough. At 90
    // degrees it arrives at 45 and the corner needs a second one.
    if (e0.y >= t) {
      Emit(s1, k1, rt);
      Emit(rt, k1, e0);
    } else {
      Emit(s1, k1, e0);
    }
    if (e3.y <= b) {
      Emit(s2, k2, lb);
      Emit(lb, k2, e3);
    } else {
      Emit(s2, k2, e3);
    }
    if (e1.y <= b) {
      Emit(rb, k3, s3);
      Emit(rb, e1, k3);
    } else {
      Emit(e1, k3, s3);
    }
    if (e2.y >= t) {
      Emit(lt, k0, s0);
      Emit(e2, k0, lt);
    } else {
      Emit(e2, k0, s0);
    }
  } else {
    // Past half a turn the top left region alone keeps 255.
    TPointInfo e0 = onSide(k0, l, 255), e1 = onSide(k2, l, 0);
    TPointInfo e2 = onSide(k1, r, 0), e3 = onSide(k3, r, 0);
    TPointInfo lt = P(l, t, 255), lb = P(l, b, 0), rt = P(r, t, 0), rb = P(r, b, 0);
    if (e0.y >= t) {
      Emit(s0, lt, k0);
      Emit(lt, e0, k0);
    } else {
      Emit(s0, e0, k0);
    }
    if (e3.y <= b) {
      Emit(rb, k3, s3);
      Emit(rb, e3, k3);
    } else {
      Emit(e3, k3, s3);
    }
    if (e1.y <= b) {
      Emit(s2, k2, lb);
      Emit(lb, k2, e1);
    } else {
      Emit(s2, k2, e1);
    }
    if (e2.y >= t) {
      Emit(s1, k1, rt);
      Emit(rt, k1, e2);
    } else {
      Emit(s1, k1, e2);
    }
  }
}

void TArrow::PointAlpha(TPointInfo& point) const {
  const double e = EdgeWidth, phi = Angle;
  const double bottom = static_cast<double>(Top) + Height;
  // Position across the vertical band: 0 at its left edge, 127.5 at the pivot, 255 at its right
  // edge.
  const double bv = SquareSAt(((point.x - PivotX) + e / 2) * 255 / e);
  // Slides the point along the hand to the bottom edge, where BandX1 and BandX2 were measured.
  const double x = point.x - (bottom - point.y) * TanAngle;
  // The side of the band follows the choice Build made for BandX1 and BandX2, also at exactly
  // a quarter and three quarters of a turn, where a test of its own would take the other side
  // and invert the band near the pivot.
  const bool bandsSwapped = !(phi < Pi / 2 || phi > 3 * Pi / 2);
  const double dv = bandsSwapped ? SquareSAt((x - BandX2) * 255 / (BandX1 - BandX2))
                                 : SquareSAt((x - BandX1) * 255 / (BandX2 - BandX1));
  const double v = CombineBands(bv, dv, phi);
  point.value = static_cast<float>(255 - v);
}

// Joins the two fades where the bands overlap. Early in the turn the smaller value is lowered,
// late the larger one is raised, and both corrections fade to nothing toward half a turn. With b =
// 200 and d = 100, an angle of 0.45 Pi gives 100 + 0.25 × (200 − 255) = 86.25, and 1.55 Pi gives
// 200 + 0.25 × 100 = 225.
double CombineBands(double b, double d, double phi) {
  const double lo = std::min(b, d), hi = std::max(b, d);
  const double narrow = 0.9 * Pi, wide = 1.1 * Pi;
  double v;
  if (phi < narrow)
    v = lo + ((narrow - phi) / narrow) * ((narrow - phi) / narrow) * (hi - 255);
  else if (phi < Pi)
    v = lo;
  else if (phi <= wide)
    v = hi;
  else
    v = hi + ((phi - wide) / narrow) * ((phi - wide) / narrow) * lo;
  // The corrections can overshoot: near angle zero two values of 100 give about -55.
  return std::clamp(v, 0.0, 255.0);
}

}  // namespace kyv
