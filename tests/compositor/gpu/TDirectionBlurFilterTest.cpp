// The directional, hexagonal and bokeh blurs drawn on the headless device against CPU models of
// their passes: taps along a direction with a fractional last tap, runs longer than one pass,
// three line blurs 120 degrees apart, the binomial prefilter, and the maximum blended over the
// average (in one pass or carried through pairs of targets).
#include <cmath>
#include <numbers>

#include "Dev3DFiltersTestSupport.h"
#include "compositor/gpu/Dev3DFilters2.h"

namespace kyvtest {
namespace {

constexpr double Pi = std::numbers::pi;

struct Dir {
  double X, Y;
};
Dir Along(double a, double b, double theta) {
  return {std::cos(theta) * a, std::sin(theta) * b};
}

double Frac(double k) {
  return k - std::floor(k);
}

// Taps at 0, 1, ... while i ≤ K − 1, then the extra tap at `extra` − 1 steps weighted frac(K).
Rgba Average(const Picture& t, double u, double v, Dir d, double K, double extra) {
  Rgba s;
  for (int i = 0; i <= K - 1; ++i) s = s + t.Sample(u + d.X * i, v + d.Y * i);
  return (s + t.Sample(u + d.X * (extra - 1), v + d.Y * (extra - 1)) * Frac(K)) * (1 / K);
}
Rgba Maximum(const Picture& t, double u, double v, Dir d, double K) {
  auto mx = [](const Rgba& a, const Rgba& b) {
    return Rgba{std::max(a.R, b.R), std::max(a.G, b.G), std::max(a.B, b.B), std::max(a.A, b.A)};
  };
  Rgba m = t.Sample(u + d.X * (K - 1), v + d.Y * (K - 1));
  for (int i = 0; i <= K - 1; ++i) m = mx(m, t.Sample(u + d.X * i, v + d.Y * i));
  return m;
}
Rgba Binomial(const Picture& t, double u, double v, double du, double dv) {
  const double w[5] = {1, 4, 6, 4, 1};
  Rgba s;
  for (int i = -2; i <= 2; ++i) s = s + t.Sample(u + i * du, v + i * dv) * (w[i + 2] / 16);
  return s;
}

struct DirectionCase {
  const char* Name;
  double Blur;
  std::uint8_t Kind;
  double Bokeh, Direction;
  bool ExtendEdges;
  TFloatRect Clip;
  bool ClipView = false;
  TPoint Origin{};  // of the caller's viewport
  bool HalfRes = false;
  TRect Picture{4, 6, 52, 50};
};

const TFloatRect PicF{4, 6, 52, 50};

// The filter's result as its description lays it out, on a screen of w × h (source and working
// targets of that size too).
Picture ModelDirectionBlur(const Picture& src, const DirectionCase& c, int w, int h) {
  double amount = c.Blur * 0.5;
  if (c.Kind == 1 || c.Kind == 2) amount *= 0.5;
  const double pw = c.Picture.right - c.Picture.left, ph = c.Picture.bottom - c.Picture.top;
  // At half resolution the picture lies at half size in the working targets, steps are half
  // texels and the output is drawn at double size.
  const double half = c.HalfRes ? 0.5 : 1;
  const std::array<double, 2> P{std::trunc((w - pw * half) * 0.5),
                                std::trunc((h - ph * half) * 0.5)};
  auto Along = [half](double a, double b, double theta) {
    Dir d = kyvtest::Along(a, b, theta);
    return Dir{d.X * half, d.Y * half};
  };
  auto whole = [&](const Picture&) { return std::array<double, 4>{0, 0, double(w), double(h)}; };
  Picture out(w, h), T(w, h), U(w, h);
  // The picture centred in T with the visible edges repeated outward.
  const bool prefilter = amount > 1 && (c.Kind == 1 || c.Kind == 2);
  Shade first = prefilter ? Shade([&](const Picture& t, double u, double v) {
    return Binomial(t, u, v, 0, 1.0 / h);
  })
                          : Shade(PlainSample);
  DrawQuad(T, src,
           {double(c.Picture.left), double(c.Picture.top), double(c.Picture.right),
            double(c.Picture.bottom)},
           P, {double(c.Picture.left), double(c.Picture.top)}, half, half, first, prefilter);
  if (c.ExtendEdges) {
    const double l = amount * half, cx = c.Clip.left, cy = c.Clip.top,
                 cw = c.Clip.right - c.Clip.left, ch = c.Clip.bottom - c.Clip.top;
    const bool left = (cx > c.Picture.left - l), right = (cx + cw < c.Picture.left + pw + l),
               top = (cy > c.Picture.top - l), bottom = (cy + ch < c.Picture.top + ph + l);
    const double lx = P[0] + (cx - c.Picture.left) * half, ly = P[1] + (cy - c.Picture.top) * half;
    DrawEdgeStrips(T, src, cx, cy, cw, ch, lx, ly, l, {left, top, right, bottom}, first, prefilter,
                   half);
  }
  // Into a cleared working target 1:1, or into the output with the picture back in place.
  auto draw = [&](Picture* to, const Picture& from, const Shade& shade) {
    if (to) {
      *to = Picture(w, h);
      DrawQuad(*to, from, whole(from), {0, 0}, {0, 0}, 1, 1, shade);
    } else {
      DrawQuad(out, from, whole(from), {double(c.Picture.left), double(c.Picture.top)}, P, 1 / half,
               1 / half, shade);
    }
  };
  auto avg = [](Dir d, double K, double extra) {
    return [=](const Picture& t, double u, double v) { return Average(t, u, v, d, K, extra); };
  };
  auto longRun = [&](Picture* x, Picture* y, double theta) {
    double a = amount + 1, k = std::min(a, 20.0), d = 1;
    for (int i = 0; a > d && std::fabs(d - a) > 0.001; ++i) {
      double k2 = i == 0 ? k : std::trunc(k) + std::sqrt(Frac(k));
      draw(y, *x, avg(Along(d / (w - 1), d / (h - 1), theta), k, k2));
      std::swap(x, y);
      d *= k;
      k = std::min(a / d, 20.0);
    }
    return x;
  };
  const double theta = c.Direction;
  switch (c.Kind) {
    case 0:
      if (amount <= 20) {
        const double s = amount >= 1 ? 1 : amount;
        draw(&U, T, avg(Along(s / w, s / h, theta), amount, amount));
        draw(nullptr, U, avg(Along(s / w, s / h, theta + Pi), amount, amount));
      } else {
        Picture* x = longRun(&T, &U, theta);
        x = longRun(x, x == &T ? &U : &T, theta + Pi);
        draw(nullptr, *x, PlainSample);
      }
      break;
    case 1:
    case 2:
      if (amount <= 1) {
        const double k = amount < 1 ? amount : 1;
        draw(&U, T,
             [&](const Picture& t, double u, double v) { return Binomial(t, u, v, 0, k / h); });
        if (!c.HalfRes) {
          draw(nullptr, U, [&](const Picture& t, double u, double v) {
            return Binomial(t, u, v, amount / w, 0);
          });
        } else {
          // The sharp source over the picture, cross-faded with the half-size binomial.
          for (int y = c.Picture.top; y < c.Picture.bottom; ++y)
            for (int x = c.Picture.left; x < c.Picture.right; ++x) {
              const double fx = (x + 0.5 - c.Picture.left) / pw,
                           fy = (y + 0.5 - c.Picture.top) / ph;
              const Rgba a = src.Sample((x + 0.5) / w, (y + 0.5) / h);
              const Rgba b =
                  Binomial(U, (P[0] + fx * pw / 2) / w, (P[1] + fy * ph / 2) / h, amount / w, 0);
              out.At(x, y) = Stored(Lerp(a, b, amount));
            }
        }
      } else {
        draw(&U, T,
             [&](const Picture& t, double u, double v) { return Binomial(t, u, v, 1.0 / w, 0); });
        const bool iterated = c.Kind == 2 && amount > 20;
        auto step = [&](Picture& from, Picture* to, double angle) {
          if (!iterated) {
            Dir d = Along(2.0 / (w - 1), 2.0 / (h - 1), angle);
            draw(to, from, [&](const Picture& t, double u, double v) {
              return Lerp(Average(t, u, v, d, amount, amount), Maximum(t, u, v, d, amount),
                          c.Bokeh);
            });
            return;
          }
          Picture a = from, m(w, h);
          double k = std::min(amount, 20.0), d = 1;
          for (int i = 0; amount > d && std::fabs(d - amount) > 0.001; ++i) {
            Dir dir = Along(2 * d / (w - 1), 2 * d / (h - 1), angle);
            double k2 = i == 0 ? k : std::trunc(k) + std::sqrt(Frac(k));
            const Picture& maxSource = i == 0 ? a : m;
            Picture na(w, h), nm(w, h);
            DrawQuad(
                na, a, whole(a), {0, 0}, {0, 0}, 1, 1,
                [&](const Picture& t, double u, double v) { return Average(t, u, v, dir, k, k2); });
            DrawQuad(
                nm, maxSource, whole(a), {0, 0}, {0, 0}, 1, 1,
                [&](const Picture& t, double u, double v) { return Maximum(t, u, v, dir, k); });
            a = na;
            m = nm;
            d *= k;
            k = std::min(amount / d, 20.0);
          }
          draw(to, a, [&](const Picture& t, double u, double v) {
            return Lerp(t.Sample(u, v), m.Sample(u, v), c.Bokeh);
          });
        };
        step(U, &T, theta + Pi / 2);
        step(T, &U, theta - Pi / 6);
        step(U, nullptr, theta - 5 * Pi / 6);
      }
      break;
    case 4: {
      const double angles[3] = {Pi / 2, -Pi / 6, -5 * Pi / 6};
      Picture* from = &T;
      Picture* to = &U;
      for (int i = 0; i < 6; ++i) {
        const double s = i % 2 == 0 ? amount / 25 : amount / 5;
        draw(i == 5 ? nullptr : to, *from, avg(Along(s / w, s / h, angles[i / 2]), 5, 5));
        std::swap(from, to);
      }
      break;
    }
    default: {
      const double s = amount / 15;
      draw(&U, T, avg(Along(s / w, s / h, Pi / 2), 15, 15));
      draw(&T, U, avg(Along(s / w, s / h, -Pi / 6), 15, 15));
      draw(nullptr, T, avg(Along(s / w, s / h, -5 * Pi / 6), 15, 15));
      break;
    }
  }
  return out;
}

using DirectionBlurFilter = FilterScreen;

TEST_F(DirectionBlurFilter, MatchesTheModelsOfItsKinds) {
  const DirectionCase cases[] = {
      {"motion, 6 pixels", 12, 0, 0, 0.3, false, PicF},
      {"motion, half a pixel: only the fractional tap", 1, 0, 0, 1.1, false, PicF},
      {"motion, exactly 20: two passes", 40, 0, 0, -0.7, false, PicF},
      {"motion, 22.5: the long run", 45, 0, 0, 0.3, false, PicF},
      {"motion with the clip's edges extended", 10, 0, 0, 2.0, true, {12, 14, 40, 38}},
      {"hexagon of 15 taps", 20, 3, 0, 0, false, PicF},
      {"an unknown kind is the hexagon of 15 taps", 16, 7, 0, 0, false, PicF},
      {"hexagon of 5 × 5 taps", 30, 4, 0, 0, false, PicF},
      {"bokeh at radius 1: the binomial form", 4, 2, 0.8, 0, false, PicF},
      {"bokeh in single passes", 40, 1, 0.6, 0.2, false, PicF},
      {"bokeh iterated beyond 20", 100, 2, 0.7, 0.2, false, PicF},
      {"bokeh with the clip's edges extended", 24, 1, 0.5, 0, true, PicF},
      {"motion through the clip's view, caller's viewport moved",
       12,
       0,
       0,
       0.3,
       true,
       {12, 14, 40, 38},
       true,
       {3, 2}},
      {"half resolution: motion with the edges extended",
       14,
       0,
       0,
       0.5,
       true,
       {12, 14, 40, 38},
       false,
       {},
       true},
      {"half resolution: long run", 45, 0, 0, -0.4, false, PicF, false, {}, true},
      {"half resolution: hexagon of 5 × 5 taps", 30, 4, 0, 0, false, PicF, false, {}, true},
      {"half resolution: bokeh at radius 1 mixed over the source",
       4,
       1,
       0.8,
       0,
       false,
       PicF,
       false,
       {},
       true},
      {"half resolution: bokeh iterated", 100, 2, 0.7, 0.2, true, PicF, false, {}, true},
      {"long run through the clip's view", 45, 0, 0, 0.3, false, {12, 14, 40, 38}, true},
      // A small picture whose halo is cut by the targets' edges on one side and ends inside
      // them on the other: the passes draw only what their taps reach.
      {"small picture, motion long run",
       60,
       0,
       0,
       2.6,
       true,
       {2, 50, 12, 62},
       false,
       {},
       false,
       {2, 50, 12, 62}},
      {"small picture, hexagon of 15 taps",
       36,
       3,
       0,
       0.4,
       false,
       {50, 3, 61, 11},
       false,
       {},
       false,
       {50, 3, 61, 11}},
      {"small picture, bokeh iterated with its edges extended",
       100,
       2,
       0.7,
       -0.5,
       true,
       {50, 48, 60, 60},
       false,
       {},
       false,
       {50, 48, 60, 60}},
  };
  Picture card = BlockCard(W, H);
  for (int i = 0; i < 6; ++i) card.At(10 + 7 * i, 12 + 5 * i) = {1, 1, 1, 1};  // highlights
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filter = MakeRef<TDirectionBlurFilter>(S.Get());
    // The pooled targets first hold the whole card blurred the same way: what the case's passes
    // neither draw nor clear must never be read.
    ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Blur, {0, 0, W, H}, {0, 0, float(W), float(H)}, c.Kind, c.Bokeh, c.Direction,
                    c.HalfRes, c.ExtendEdges, 0);
    });
    auto shot = ApplyFilter(
        filter.Get(), card,
        [&] {
          filter->Setup(c.Blur, c.Picture, c.Clip, c.Kind, c.Bokeh, c.Direction, c.HalfRes,
                        c.ExtendEdges, c.ClipView);
        },
        c.Origin);
    Compare(shot.Get(),
            ThroughCallerView(ModelDirectionBlur(card, c, W, H), c.Clip, c.ClipView, c.Origin));
  }
}

// Amounts come from show data: an endless or absurd one still ends, for every kind, without
// converting a value no integer holds.
TEST_F(DirectionBlurFilter, NonFiniteAndHugeAmountsEnd) {
  const double amounts[] = {INFINITY, -INFINITY, NAN, 1e300};
  for (double amount : amounts)
    for (std::uint8_t kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(testing::Message() << amount << " kind " << int(kind));
      auto filter = MakeRef<TDirectionBlurFilter>(S.Get());
      auto shot = ApplyFilter(filter.Get(), BlockCard(W, H), [&] {
        filter->Setup(amount, {8, 8, 56, 56}, {8, 8, 56, 56}, kind, 0.5, 0.3, false, true, 0);
      });
      EXPECT_TRUE(shot);
    }
}

// On a screen large enough that a small picture's passes clear only part of each pooled
// target, what they neither clear nor draw (left over from a larger picture) is never read.
// (Larger amounts reach past such a screen: their targets are cleared wholly.)
using DirectionBlurFilterLarge = FilterScreenOf<512>;

TEST_F(DirectionBlurFilterLarge, SmallPictureReadsNothingLeftInThePooledTargets) {
  const DirectionCase cases[] = {
      {"motion, edges extended",
       10,
       0,
       0,
       0.7,
       true,
       {30, 200, 60, 230},
       false,
       {},
       false,
       {30, 200, 60, 230}},
      {"hexagon of 15 taps",
       12,
       3,
       0,
       0,
       false,
       {190, 30, 230, 60},
       false,
       {},
       false,
       {190, 30, 230, 60}},
      {"bokeh in single passes",
       8,
       1,
       0.6,
       0.2,
       false,
       {110, 110, 140, 140},
       false,
       {},
       false,
       {110, 110, 140, 140}},
  };
  Picture card = BlockCard(W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filter = MakeRef<TDirectionBlurFilter>(S.Get());
    ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Blur, {0, 0, W, H}, {0, 0, float(W), float(H)}, c.Kind, c.Bokeh, c.Direction,
                    c.HalfRes, c.ExtendEdges, 0);
    });
    auto shot = ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Blur, c.Picture, c.Clip, c.Kind, c.Bokeh, c.Direction, c.HalfRes,
                    c.ExtendEdges, c.ClipView);
    });
    Compare(shot.Get(), ModelDirectionBlur(card, c, W, H));
  }
}

}  // namespace
}  // namespace kyvtest
