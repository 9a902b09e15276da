// Probes of the GPU blurs: each case draws a picture of white shapes into a pooled target, runs
// the filter on the device and compares every pixel of the result with a CPU model of the pass
// plan written here from the filter's description (bilinear sampling at texel centres, 8-bit
// targets rounded after every pass). Pixels whose value depends on how the sampler treats
// coordinates beyond a target's edge are left out of the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "compositor/gpu/Dev3DFilters2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

constexpr double BlurPi = std::numbers::pi;

// One channel of a target (all white pictures: red, green, blue and alpha are equal), 0 … 255,
// with a flag per pixel for values that read beyond a target's edge.
struct Plane {
  int W = 0, H = 0;
  std::vector<double> V;
  std::vector<char> Edge;
  Plane() = default;
  Plane(int w, int h) : W(w), H(h), V(std::size_t(w) * h, 0.0), Edge(std::size_t(w) * h, 0) {}
  double& At(int x, int y) { return V[std::size_t(y) * W + x]; }
  double Get(int x, int y) const { return V[std::size_t(y) * W + x]; }
};

// Set when a sample reads beyond the target or a value that did.
bool gEdge = false;

double Texel(const Plane& p, int x, int y, double weight) {
  if (weight < 1e-9) return 0;
  if (x < 0 || y < 0 || x >= p.W || y >= p.H) {
    gEdge = true;
    return 0;
  }
  if (p.Edge[std::size_t(y) * p.W + x]) gEdge = true;
  return p.Get(x, y);
}

// Bilinear sample at (u, v) in texel units (texel centres at half integers).
double Sample(const Plane& p, double u, double v) {
  double x = u - 0.5, y = v - 0.5;
  int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  double fx = x - x0, fy = y - y0;
  return Texel(p, x0, y0, (1 - fx) * (1 - fy)) * (1 - fx) * (1 - fy) +
         Texel(p, x0 + 1, y0, fx * (1 - fy)) * fx * (1 - fy) +
         Texel(p, x0, y0 + 1, (1 - fx) * fy) * (1 - fx) * fy +
         Texel(p, x0 + 1, y0 + 1, fx * fy) * fx * fy;
}

using Shade = std::function<double(double u, double v)>;

// Draws region (l, t, r, b) of a texture at O with pivot P and scale (sx, sy): a pixel whose
// centre lies inside the quad gets shade(u, v) with (u, v) its texture coordinates, composed
// over what is there (premultiplied white).
void DrawRegion(Plane& dst, double l, double t, double r, double b, double ox, double oy, double px,
                double py, double sx, double sy, const Shade& shade) {
  double x0 = ox + (l - px) * sx, x1 = ox + (r - px) * sx;
  double y0 = oy + (t - py) * sy, y1 = oy + (b - py) * sy;
  for (int y = std::max(0, int(std::floor(y0)) - 1); y < std::min(dst.H, int(y1) + 2); ++y)
    for (int x = std::max(0, int(std::floor(x0)) - 1); x < std::min(dst.W, int(x1) + 2); ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
      gEdge = false;
      double s = shade(px + (cx - ox) / sx, py + (cy - oy) / sy);
      s = std::clamp(s, 0.0, 255.0);
      double& d = dst.At(x, y);
      d = s + d * (1 - s / 255);
      if (gEdge) dst.Edge[std::size_t(y) * dst.W + x] = 1;
    }
}

void Round8(Plane& p) {
  for (double& v : p.V) v = std::nearbyint(v);
}

Shade Plain(const Plane& src) {
  return [&src](double u, double v) { return Sample(src, u, v); };
}

// --- the device side --------------------------------------------------------------------------

struct Rect8 {
  int L, T, R, B;
};

// The model of a 256 × 256 source holding opaque white rectangles.
Plane Painted(const std::vector<Rect8>& rects) {
  Plane p(256, 256);
  for (const auto& r : rects)
    for (int y = r.T; y < r.B; ++y)
      for (int x = r.L; x < r.R; ++x) p.At(x, y) = 255;
  return p;
}

class BlurProbe : public kyvtest::OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    ASSERT_TRUE(S->IsDeviceReady());
    Pool = MakeRef<TRenderTargetManager>(true, false, true);
    Pool->SetSize(W, H);
  }
  void TearDown() override {
    Pool.Reset();
    OffscreenScreen::TearDown();
  }

  // A source target holding opaque white rectangles on transparent black (a partial clear of
  // the device blends, so holes are made by leaving them out).
  TRef<TRenderTargetTexture> MakeSource(const std::vector<Rect8>& rects) {
    TRef<TRenderTargetTexture> t = Pool->Acquire(S.Get());
    S->SetRenderTarget(t->GetDeviceTexture(), 0, 0, 0);
    S->Clear(0, true);
    for (const auto& r : rects) S->ClearRect(0xFFFFFFFF, {r.L, r.T, r.R, r.B});
    S->SetRenderTarget(nullptr, 0, 0, 0);
    return t;
  }

  // Runs apply inside a scene into a cleared premultiplied target of the screen's size (read
  // back exactly, unlike the back buffer); red and alpha must both match the model.
  void Compare(const std::function<void(TRenderTargetTexture*, const T3DViewParams&)>& apply,
               const std::vector<Rect8>& rects, const Plane& expected, double tolerance,
               const std::string& what) {
    S->BeginScene();
    TRef<TRenderTargetTexture> src = MakeSource(rects);
    TRef<TRenderTargetTexture> dst = Pool->Acquire(S.Get());
    S->SetRenderTarget(dst->GetDeviceTexture(), 0, 0, 0);
    S->Clear(0, true);
    T3DViewParams view;
    S->GetView(view);
    apply(src.Get(), view);
    S->SetRenderTarget(nullptr, 0, 0, 0);
    S->EndScene(false);
    auto shot = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
    EXPECT_TRUE(dst->DeviceTexture->GetSurface(0)->CopyToBitmap(shot.Get()));
    Pool->Release(std::move(src));
    Pool->Release(std::move(dst));
    double worst = 0;
    int wx = -1, wy = -1, compared = 0, bright = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (expected.Edge[std::size_t(y) * W + x]) continue;
        ++compared;
        TFColorA c = shot->View32(y)[x];
        double e = expected.Get(x, y);
        if (e > 20) ++bright;
        for (double g : {double(c.R), double(c.A)}) {
          double d = std::fabs(g - e);
          if (d > worst) worst = d, wx = x, wy = y;
        }
      }
    EXPECT_GT(compared, W * H / 2) << what;
    EXPECT_GT(bright, 100) << what;
    EXPECT_LE(worst, tolerance) << what << ": worst at (" << wx << ", " << wy << ") device "
                                << int(shot->View32(std::max(wy, 0))[std::max(wx, 0)].R) << "/"
                                << int(shot->View32(std::max(wy, 0))[std::max(wx, 0)].A)
                                << " model " << (wx >= 0 ? expected.Get(wx, wy) : -1);
  }

  // A new filter of the kind, prepared for the screen, set up and applied to the picture.
  template <class TFilter>
  void CompareFilter(const std::vector<Rect8>& shapes, const Plane& expected,
                     const std::string& what, const std::function<void(TFilter&)>& setup) {
    auto filter = MakeRef<TFilter>(S.Get());
    filter->Prepare();
    Compare(
        [&](TRenderTargetTexture* src, const T3DViewParams& view) {
          setup(*filter);
          filter->Apply(src, view);
        },
        shapes, expected, 2, what);
  }

  TRef<TRenderTargetManager> Pool;
};

// --- the separable blur -----------------------------------------------------------------------

constexpr double kWeights[4] = {0.065722, 0.108356, 0.17865, 0.294544};

double Tap(double s, int i) {
  int a = std::abs(i);
  float w = a == 0 ? float((1 - s) + kWeights[3] * s) : float(kWeights[3 - a] * s);
  return w;
}

// The seven-tap pass at (u, v) of src: coordinates clamped to the texture (a clamped tap reads
// the edge texel, which the comparison leaves out).
double BlurTap(const Plane& src, double u, double v, double step, bool vertical, double s) {
  double sum = 0;
  for (int i = -3; i <= 3; ++i) {
    double uu = u, vv = v;
    if (vertical) {
      vv = v + i * step;
      if (vv < 0 || vv > src.H) gEdge = true, vv = std::clamp(vv, 0.0, double(src.H));
    } else {
      uu = u + i * step;
      if (uu < 0 || uu > src.W) gEdge = true, uu = std::clamp(uu, 0.0, double(src.W));
    }
    sum += Tap(s, i) * Sample(src, uu, vv);
  }
  return sum;
}

Plane PassInto(const Plane& src, int w, int h, double step, bool vertical, double s) {
  Plane dst(w, h);
  DrawRegion(dst, 0, 0, src.W, src.H, 0, 0, 0, 0, 1, 1,
             [&](double u, double v) { return BlurTap(src, u, v, step, vertical, s); });
  Round8(dst);
  return dst;
}

struct BlurCase {
  double Amount;
  bool Clamp;
  Rect8 Picture;
  std::vector<Rect8> Shapes;
  TFloatRect Clip;
};

// The whole filter on the CPU, for a 256 × 256 screen and source.
Plane ModelBlur(const BlurCase& c, const Plane& source) {
  const int W = 256, H = 256;
  const double pl = c.Picture.L, pt = c.Picture.T;
  const double pw = c.Picture.R - c.Picture.L, ph = c.Picture.B - c.Picture.T;
  const double hw = pw * 0.5, hh = ph * 0.5;
  const double r = c.Amount * 0.5;
  Plane out(W, H);

  Plane first, second;  // the working pair
  double px, py;        // where the half picture lies in the working targets
  if (!c.Clamp) {
    Plane a(128, 128);  // half pool: (256 div 2) rounded up to a power of two
    double ox = std::trunc((a.W - hw) * 0.5), oy = std::trunc((a.H - hh) * 0.5);
    DrawRegion(a, pl, pt, c.Picture.R, c.Picture.B, ox, oy, pl, pt, 0.5, 0.5, Plain(source));
    Round8(a);
    first = a;
    px = ox;
    py = oy;
  } else {
    const double x0 = pl * 0.5, y0 = pt * 0.5;
    const double cx = c.Clip.left * 0.5, cy = c.Clip.top * 0.5;
    const double cw = (c.Clip.right - c.Clip.left) * 0.5, ch = (c.Clip.bottom - c.Clip.top) * 0.5;
    const bool left = cx > x0 - r, right = cx + cw < x0 + hw + r;
    const bool top = cy > y0 - r, bottom = cy + ch < y0 + hh + r;
    Plane b(W, H), a(W, H);
    DrawRegion(b, 0, 0, source.W, source.H, 0, 0, 0, 0, 0.5, 0.5, Plain(source));
    Round8(b);
    DrawRegion(a, x0, y0, x0 + hw, y0 + hh, r, r, x0, y0, 1, 1, Plain(b));
    auto strip = [&](double l, double t, double w, double h, double sx, double sy, double ox,
                     double oy) {
      DrawRegion(a, l, t, l + w, t + h, ox, oy, l, t, sx, sy, Plain(b));
    };
    if (left) strip(cx, cy, 2, ch, r / 2, 1, cx - x0, cy - y0 + r);
    if (top) strip(cx, cy, cw, 2, 1, r / 2, cx - x0 + r, cy - y0);
    if (right) strip(cx + cw - 2, cy, 2, ch, r / 2, 1, cx + cw - x0 + r, cy - y0 + r);
    if (bottom) strip(cx, cy + ch - 2, cw, 2, 1, r / 2, cx - x0 + r, cy + ch - y0 + r);
    if (left && top) strip(cx, cy, 2, 2, r / 2, r / 2, cx - x0, cy - y0);
    if (right && top) strip(cx + cw - 2, cy, 2, 2, r / 2, r / 2, cx - x0 + cw + r, cy - y0);
    if (left && bottom) strip(cx, cy + ch - 2, 2, 2, r / 2, r / 2, cx - x0, cy - y0 + ch + r);
    if (right && bottom)
      strip(cx + cw - 2, cy + ch - 2, 2, 2, r / 2, r / 2, cx - x0 + cw + r, cy - y0 + ch + r);
    Round8(a);
    first = a;  // drawn 1:1 into B
    px = r;
    py = r;
  }

  if (r >= 0.00001 && r < 1) {
    const double t = (r - 0.00001) / 0.99999;
    DrawRegion(out, pl, pt, c.Picture.R, c.Picture.B, pl, pt, pl, pt, 1, 1,
               [&](double u, double v) {
                 double s = Sample(source, u, v);
                 double d = Sample(first, px + (u - pl) * 0.5, py + (v - pt) * 0.5);
                 return s + t * (d - s);
               });
    return out;
  }

  int n;
  double f;
  if (r > 7) {
    double l = std::log2(r / 7);
    n = int(std::trunc(l));
    f = l - n;
    if (f > 0)
      ++n;
    else
      f += 1;
  } else {
    n = 0;
    f = r > 1 ? (r - 1) / 6 : 0;
  }
  for (int k = 0; k < n; ++k) {
    second = PassInto(first, first.W, first.H, std::ldexp(1.0, k), false, 1);
    first = PassInto(second, first.W, first.H, std::ldexp(1.0, k), true, 1);
  }
  const double step = std::ldexp(1.0, n);
  second = PassInto(first, first.W, first.H, step, false, f);
  const double rl = std::max(0.0, px - 7 * step), rt = std::max(0.0, py - 7 * step);
  const double rr = std::min(double(second.W), px + hw + 7 * step);
  const double rb = std::min(double(second.H), py + hh + 7 * step);
  DrawRegion(out, rl, rt, rr, rb, pl, pt, px, py, 2, 2,
             [&](double u, double v) { return BlurTap(second, u, v, step, true, f); });
  return out;
}

TEST_F(BlurProbe, PassPlansFollowTheHalvedRadius) {
  const Rect8 pic{64, 48, 160, 128};
  const std::vector<Rect8> shapes{{84, 64, 116, 96}, {130, 60, 132, 110}, {140, 116, 146, 120}};
  const std::vector<Rect8> filled{{64, 48, 160, 128}};
  const TFloatRect whole{64, 48, 160, 128};
  const BlurCase cases[] = {
      {1, false, pic, shapes, whole},   // r 0.5: one mix of the sharp and the half copy
      {2, false, pic, shapes, whole},   // r 1: n 0, f 0, the half copy drawn back unblurred
      {14, false, pic, shapes, whole},  // r 7: one full pair, step 1
      {20, false, pic, shapes, whole},  // r 10: full pair step 1, then f 0.515 at step 2
      {28, false, pic, shapes, whole},  // r 14: full pairs at steps 1 and 2
      {5, false, pic, shapes, whole},   // r 2.5: f 0.25
      // Edges extended at the clip: all four sides and corners when the clip is the picture.
      {28, true, pic, filled, whole},
      {20, true, pic, shapes, whole},
      // A clip inside the picture: its edges are repeated over the picture's rim.
      {12, true, pic, {{64, 48, 160, 128}, {100, 70, 120, 100}}, {72, 56, 152, 120}},
      {1, true, pic, filled, whole},  // r 0.5 in the extended mode: the mix pivots at (r, r)
  };
  for (const auto& c : cases) {
    CompareFilter<TBlurFilter>(
        c.Shapes, ModelBlur(c, Painted(c.Shapes)),
        "amount " + std::to_string(c.Amount) + (c.Clamp ? " extended" : " plain"),
        [&](TBlurFilter& f) {
          f.Setup(c.Amount, {c.Picture.L, c.Picture.T, c.Picture.R, c.Picture.B}, c.Clip,
                  c.Clamp ? 1 : 0, 0, 0);
        });
  }
}

TEST_F(BlurProbe, ApplyTwiceGivesTheSamePicture) {
  const Rect8 pic{64, 48, 160, 128};
  const std::vector<Rect8> shapes{{84, 64, 116, 96}};
  BlurCase c{28, false, pic, shapes, {64, 48, 160, 128}};
  Plane source = Painted(shapes);
  Plane expected = ModelBlur(c, source);
  auto filter = MakeRef<TBlurFilter>(S.Get());
  filter->Prepare();
  filter->Setup(28, {64, 48, 160, 128}, c.Clip, 0, 0, 0);
  for (int i = 0; i < 2; ++i)
    Compare([&](TRenderTargetTexture* src, const T3DViewParams& v) { filter->Apply(src, v); },
            shapes, expected, 2, "apply " + std::to_string(i));
}

// --- the directional, hexagonal and bokeh blurs -------------------------------------------------

struct Dir {
  double X, Y;  // pixels per step
};

// Directional average: taps at k·dir for integer k ≤ K − 1, plus frac(K) of the tap at
// (K2 − 1)·dir, divided by K.
double Average(const Plane& p, double u, double v, Dir d, double k, double k2) {
  double s = 0;
  for (int i = 0; i <= k - 1; ++i) s += Sample(p, u + i * d.X, v + i * d.Y);
  double fr = k - std::floor(k);
  if (fr > 0) s += fr * Sample(p, u + (k2 - 1) * d.X, v + (k2 - 1) * d.Y);
  return s / k;
}

double Maximum(const Plane& p, double u, double v, Dir d, double k) {
  double m = 0;
  for (int i = 0; i <= k - 1; ++i) m = std::max(m, Sample(p, u + i * d.X, v + i * d.Y));
  return std::max(m, Sample(p, u + (k - 1) * d.X, v + (k - 1) * d.Y));
}

double Binomial(const Plane& p, double u, double v, bool vertical, double step) {
  static const double b[5] = {1, 4, 6, 4, 1};
  double s = 0;
  for (int j = -2; j <= 2; ++j)
    s += b[j + 2] / 16 * (vertical ? Sample(p, u, v + j * step) : Sample(p, u + j * step, v));
  return s;
}

struct DirCase {
  double Blur;
  int Kind;
  double Bokeh, Direction;
  bool Extend;
  std::vector<Rect8> Shapes;
  std::string Name;
};

constexpr Rect8 kPic{64, 48, 160, 128};

Dir V(double a, double b, double theta) {
  return {std::cos(theta) * a, std::sin(theta) * b};
}

Plane ModelDirection(const DirCase& c, const Plane& source) {
  const int W = 256, H = 256;
  double amount = c.Blur * 0.5;
  if (c.Kind == 1 || c.Kind == 2) amount *= 0.5;
  const double pl = kPic.L, pt = kPic.T, pw = kPic.R - kPic.L, ph = kPic.B - kPic.T;
  const double px = std::trunc((W - pw) * 0.5), py = std::trunc((H - ph) * 0.5);
  Plane out(W, H);

  // T: the picture centred, optionally through the vertical binomial, with its edge strips.
  const bool binomial = amount > 1 && (c.Kind == 1 || c.Kind == 2);
  Shade fromSource =
      binomial ? Shade([&](double u, double v) { return Binomial(source, u, v, true, 1); })
               : Plain(source);
  Plane t(W, H);
  DrawRegion(t, pl, pt, kPic.R, kPic.B, px, py, pl, pt, 1, 1, fromSource);
  if (c.Extend) {
    const double l = amount, cx = pl, cy = pt, cw = pw, ch = ph;  // clip = picture
    auto strip = [&](double rl, double rt, double w, double h, double sx, double sy, double ox,
                     double oy) {
      DrawRegion(t, rl, rt, rl + w, rt + h, ox, oy, rl, rt, sx, sy, fromSource);
    };
    const double bx = px + cx - pl, by = py + cy - pt;  // the clip's top-left in T
    strip(cx, cy, 2, ch, l / 2, 1, bx - l, by);
    strip(cx, cy, cw, 2, 1, l / 2, bx, by - l);
    strip(cx + cw - 2, cy, 2, ch, l / 2, 1, bx + cw, by);
    strip(cx, cy + ch - 2, cw, 2, 1, l / 2, bx, by + ch);
    strip(cx, cy, 2, 2, l / 2, l / 2, bx - l, by - l);
    strip(cx + cw - 2, cy, 2, 2, l / 2, l / 2, bx + cw, by - l);
    strip(cx, cy + ch - 2, 2, 2, l / 2, l / 2, bx - l, by + ch);
    strip(cx + cw - 2, cy + ch - 2, 2, 2, l / 2, l / 2, bx + cw, by + ch);
  }
  Round8(t);

  // A pass from src into a new target, or into the output at the picture's place.
  auto pass = [&](const Plane& src, bool toOutput, const Shade& shade) {
    if (toOutput) {
      DrawRegion(out, 0, 0, src.W, src.H, pl, pt, px, py, 1, 1, shade);
      return Plane();
    }
    Plane dst(W, H);
    DrawRegion(dst, 0, 0, src.W, src.H, 0, 0, 0, 0, 1, 1, shade);
    Round8(dst);
    return dst;
  };
  auto avgPass = [&](const Plane& src, bool toOutput, Dir d, double k, double k2) {
    return pass(src, toOutput, [&](double u, double v) { return Average(src, u, v, d, k, k2); });
  };
  const double theta = c.Direction;

  if (c.Kind == 0) {
    if (amount <= 20) {
      double s = amount >= 1 ? 1 : amount;
      Plane u = avgPass(t, false, V(s, s, theta), amount, amount);
      avgPass(u, true, V(s, s, theta + BlurPi), amount, amount);
    } else {
      Plane cur = t;
      for (double th : {theta, theta + BlurPi}) {
        double a = amount + 1, k = std::min(a, 20.0), d = 1;
        int i = 0;
        while (a > d && std::fabs(d - a) > 0.001) {
          double k2 = i == 0 ? k : std::trunc(k) + std::sqrt(k - std::trunc(k));
          double step = d * W / (W - 1);
          cur = avgPass(cur, false, V(step, step, th), k, k2);
          d *= k;
          k = std::min(a / d, 20.0);
          ++i;
        }
      }
      pass(cur, true, Plain(cur));
    }
  } else if (c.Kind == 4) {
    const double f = amount / 25, g = amount / 5;
    Plane cur = t;
    int n = 0;
    for (double th : {BlurPi / 2, -BlurPi / 6, -5 * BlurPi / 6})
      for (double step : {f, g}) {
        ++n;
        cur = avgPass(cur, n == 6, V(step, step, th), 5, 5);
      }
  } else if (c.Kind == 1 || c.Kind == 2) {
    if (amount <= 1) {
      double step = amount < 1 ? amount : 1;
      Plane u = pass(t, false, [&](double a, double b) { return Binomial(t, a, b, true, step); });
      pass(u, true, [&](double a, double b) { return Binomial(u, a, b, false, amount); });
    } else {
      Plane u = pass(t, false, [&](double a, double b) { return Binomial(t, a, b, false, 1); });
      const bool iterated = c.Kind == 2 && amount > 20;
      const double unit = 2.0 * W / (W - 1);  // 2 · V(1 ÷ (width − 1), …) in pixels
      auto step = [&](const Plane& src, bool toOutput, double th) {
        if (!iterated) {
          Dir d = V(unit, unit, th);
          return pass(src, toOutput, [&](double a, double b) {
            double avg = Average(src, a, b, d, amount, amount);
            double mx = Maximum(src, a, b, d, amount);
            return avg + c.Bokeh * (mx - avg);
          });
        }
        Plane avg = src, mx = src;
        double k = std::min(amount, 20.0), d = 1;
        int i = 0;
        while (amount > d && std::fabs(d - amount) > 0.001) {
          Dir dir = V(unit * d, unit * d, th);
          double k2 = i == 0 ? k : std::trunc(k) + std::sqrt(k - std::trunc(k));
          Plane na =
              pass(avg, false, [&](double a, double b) { return Average(avg, a, b, dir, k, k2); });
          Plane nm = pass(mx, false, [&](double a, double b) { return Maximum(mx, a, b, dir, k); });
          avg = na;
          mx = nm;
          d *= k;
          k = std::min(amount / d, 20.0);
          ++i;
        }
        return pass(avg, toOutput, [&](double a, double b) {
          double x = Sample(avg, a, b);
          return x + c.Bokeh * (Sample(mx, a, b) - x);
        });
      };
      Plane t2 = step(u, false, theta + BlurPi / 2);
      Plane u2 = step(t2, false, theta - BlurPi / 6);
      step(u2, true, theta - 5 * BlurPi / 6);
    }
  } else {  // hexagon of 15 taps
    const double h = amount / 15;
    Plane u = avgPass(t, false, V(h, h, BlurPi / 2), 15, 15);
    Plane t2 = avgPass(u, false, V(h, h, -BlurPi / 6), 15, 15);
    avgPass(t2, true, V(h, h, -5 * BlurPi / 6), 15, 15);
  }
  return out;
}

TEST_F(BlurProbe, DirectionalHexagonAndBokehKinds) {
  // An off-centre block, a thin bar and a small square: one-sided averages show which way
  // each pass runs.
  const std::vector<Rect8> shapes{{84, 64, 116, 96}, {130, 60, 132, 110}, {140, 116, 146, 120}};
  const std::vector<Rect8> frame{{64, 48, 160, 128}};
  const DirCase cases[] = {
      {1, 0, 0.5, 0, false, shapes, "motion 0.5: only the tap at -0.5 steps"},
      {40, 0, 0.5, 0.5, false, shapes, "motion 20: two passes of 20 taps"},
      {41, 0, 0.5, 0.5, false, shapes, "motion 20.5: long run 20 then 1.075"},
      {20, 0, 0.5, 0, true, frame, "motion 10 with all four edges extended"},
      {4, 2, 0.5, 0, false, shapes, "bokeh blur 4: binomial only"},
      {100, 1, 0.5, 0.3, false, shapes, "bokeh kind 1, 25: single-pass steps"},
      {100, 2, 0.5, 0.3, false, shapes, "bokeh kind 2, 25: iterated 20 then 1.25"},
      {60, 2, 0.7, 0, false, shapes, "bokeh kind 2, 15: single-pass steps"},
      {30, 7, 0.5, 0, false, shapes, "kind 7: hexagon of 15 taps"},
      {50, 4, 0.5, 0, false, shapes, "kind 4: hexagon of 5 x 5 taps"},
  };
  for (const auto& c : cases) {
    CompareFilter<TDirectionBlurFilter>(
        c.Shapes, ModelDirection(c, Painted(c.Shapes)), c.Name, [&](TDirectionBlurFilter& f) {
          f.Setup(c.Blur, {kPic.L, kPic.T, kPic.R, kPic.B},
                  {float(kPic.L), float(kPic.T), float(kPic.R), float(kPic.B)},
                  std::uint8_t(c.Kind), c.Bokeh, c.Direction, 0, c.Extend ? 1 : 0, 0);
        });
  }
}

// --- the edge extension for normal maps -------------------------------------------------------

struct EnlargeCase {
  double Amount;
  TFloatRect Clip;
  std::string Name;
};

// The picture copied to T's origin with strips of the clip's two outermost rows and columns
// stretched over t = amount ÷ 2 outside the clip, T then drawn back at the picture's place.
Plane ModelEnlarge(const EnlargeCase& c, const Plane& source) {
  const double pl = kPic.L, pt = kPic.T, pw = kPic.R - kPic.L, ph = kPic.B - kPic.T;
  const double t = c.Amount * 0.5;
  const double cl = c.Clip.left, ct = c.Clip.top;
  const double cw = c.Clip.right - c.Clip.left, ch = c.Clip.bottom - c.Clip.top;
  const bool left = cl > pl - t, right = cl + cw < pl + pw + t;
  const bool top = ct > pt - t, bottom = ct + ch < pt + ph + t;
  Plane tt(256, 256);
  DrawRegion(tt, pl, pt, kPic.R, kPic.B, 0, 0, pl, pt, 1, 1, Plain(source));
  const double dx = cl - pl, dy = ct - pt;
  auto strip = [&](double rl, double rt, double w, double h, double sx, double sy, double ox,
                   double oy) {
    DrawRegion(tt, rl, rt, rl + w, rt + h, ox, oy, rl, rt, sx, sy, Plain(source));
  };
  if (left) strip(cl, ct, 2, ch, t / 2, 1, dx - t, dy);
  if (top) strip(cl, ct, cw, 2, 1, t / 2, dx, dy - t);
  if (right) strip(cl + cw - 2, ct, 2, ch, t / 2, 1, dx + cw, dy);
  if (bottom) strip(cl, ct + ch - 2, cw, 2, 1, t / 2, dx, dy + ch);
  if (left && top) strip(cl, ct, 2, 2, t / 2, t / 2, dx - t, dy - t);
  if (right && top) strip(cl + cw - 2, ct, 2, 2, t / 2, t / 2, dx + cw, dy - t);
  if (left && bottom) strip(cl, ct + ch - 2, 2, 2, t / 2, t / 2, dx - t, dy + ch);
  if (right && bottom) strip(cl + cw - 2, ct + ch - 2, 2, 2, t / 2, t / 2, dx + cw, dy + ch);
  Round8(tt);
  Plane out(256, 256);
  DrawRegion(out, 0, 0, tt.W, tt.H, pl, pt, 0, 0, 1, 1, Plain(tt));
  return out;
}

TEST_F(BlurProbe, NormalMapEdgesRepeatOutsideTheClip) {
  // The picture is white with a 30 × 30 hole and a bar cut out (transparent there), given as
  // the white rectangles around them.
  const std::vector<Rect8> shapes{{64, 48, 160, 60},   {64, 60, 130, 70},    {132, 60, 160, 70},
                                  {64, 70, 90, 100},   {120, 70, 130, 100},  {132, 70, 160, 100},
                                  {64, 100, 130, 110}, {132, 100, 160, 110}, {64, 110, 160, 128}};
  const EnlargeCase cases[] = {
      // Clip = picture: right and bottom strips beyond the picture, left and top outside T.
      {20, {64, 48, 160, 128}, "clip equal to the picture"},
      // Clip inside by more than t: every strip overwrites the picture outside the clip.
      {12, {80, 64, 128, 112}, "clip inside the picture"},  // the bar is painted over
      // No margin: strips of no thickness, the picture comes back as it was.
      {0, {80, 64, 144, 112}, "amount 0"},
  };
  for (const auto& c : cases) {
    CompareFilter<TNormalMapEnlargeFilter>(
        shapes, ModelEnlarge(c, Painted(shapes)), c.Name, [&](TNormalMapEnlargeFilter& f) {
          f.Setup(c.Amount, {float(kPic.L), float(kPic.T), float(kPic.R), float(kPic.B)}, c.Clip);
        });
  }
}

}  // namespace
}  // namespace kyv
