// The blur filter drawn on the headless device against a CPU model of its pass plan: the
// half-size copy, seven-tap passes whose spacing doubles, the partial-strength last pair, the
// ×2 upscale, the cross-fade of small radii and the extension of the visible edges.
#include <cmath>

#include "Dev3DFiltersTestSupport.h"
#include "compositor/gpu/Dev3DFilters2.h"

namespace kyvtest {
namespace {

struct BlurCase {
  const char* Name;
  bool WhitePixel;  // else the block card
  double Amount;
  TRect Picture;
  TFloatRect Clip;
  bool ClampToClip, SinglePass;
  bool ClipView = false;
  TPoint Origin{};  // of the caller's viewport
};

// The seven-tap kernel blended with the identity by the strength, taps clamped to the texture.
Shade SevenTaps(double step, bool vertical, double s) {
  return [=](const Picture& t, double u, double v) {
    const double w[7] = {0.065722 * s, 0.108356 * s, 0.17865 * s, (1 - s) + 0.294544 * s,
                         0.17865 * s,  0.108356 * s, 0.065722 * s};
    Rgba sum;
    for (int i = -3; i <= 3; ++i) {
      double c = std::clamp((vertical ? v : u) + i * step / (vertical ? t.H : t.W), 0.0, 1.0);
      sum = sum + (vertical ? t.Sample(u, c) : t.Sample(c, v)) * w[i + 3];
    }
    return sum;
  };
}

// The filter's result as the blur's description lays it out, on a screen of w × h, for a
// caller's viewport at the origin.
Picture ModelBlurAtOrigin(const Picture& src, const BlurCase& b, int w, int h) {
  Picture out(w, h);
  const TRect& pic = b.Picture;
  const double pw = pic.right - pic.left, ph = pic.bottom - pic.top, hw = pw * 0.5, hh = ph * 0.5;
  auto whole = [](const Picture& p) {
    return std::array<double, 4>{0, 0, double(p.W), double(p.H)};
  };
  if (b.SinglePass) {
    Picture a(w, h);
    DrawQuad(a, src, whole(src), {0, 0}, {0, 0}, 1, 1, SevenTaps(b.Amount / 7, false, 1));
    DrawQuad(out, a, whole(a), {0, 0}, {0, 0}, 1, 1, SevenTaps(b.Amount / 7, true, 1));
    return out;
  }
  const double r = b.Amount * 0.5;
  // The clip's view rounds its viewport to whole pixels and centres the exact clip in it: a
  // fractional clip moves the picture by a fraction of a pixel.
  std::array<double, 2> shift{0, 0};
  if (b.ClipView) {
    const double cw = b.Clip.right - b.Clip.left, ch = b.Clip.bottom - b.Clip.top;
    shift = {-(std::nearbyint(cw) - cw) / 2, -(std::nearbyint(ch) - ch) / 2};
  }
  // The working pair and where the half-size picture's corner lies in it.
  Picture first, second;
  std::array<double, 2> P;
  if (!b.ClampToClip) {
    first = second = Picture(w / 2, h / 2);
    DrawQuad(first, src, {double(pic.left), double(pic.top), double(pic.right), double(pic.bottom)},
             {std::trunc((first.W - hw) * 0.5), std::trunc((first.H - hh) * 0.5)},
             {double(pic.left), double(pic.top)}, 0.5, 0.5, PlainSample);
    P = {std::trunc((first.W - hw) * 0.5), std::trunc((first.H - hh) * 0.5)};
  } else {
    const double x0 = pic.left * 0.5, y0 = pic.top * 0.5;
    const double cx = b.Clip.left * 0.5, cy = b.Clip.top * 0.5;
    const double cw = (b.Clip.right - b.Clip.left) * 0.5, ch = (b.Clip.bottom - b.Clip.top) * 0.5;
    Picture half(w, h), margin(w, h);
    DrawQuad(half, src, whole(src), {0, 0}, {0, 0}, 0.5, 0.5, PlainSample);
    DrawQuad(margin, half, {x0, y0, x0 + hw, y0 + hh}, {r, r}, {x0, y0}, 1, 1, PlainSample);
    const bool left = cx > x0 - r, right = cx + cw<x0 + hw + r, top = cy> y0 - r,
               bottom = cy + ch < y0 + hh + r;
    DrawEdgeStrips(margin, half, cx, cy, cw, ch, cx - x0 + r, cy - y0 + r, r,
                   {left, top, right, bottom}, PlainSample);
    first = margin;
    second = Picture(w, h);
    P = {r, r};
  }
  if (r >= 0.00001 && r < 1) {
    const double t = (r - 0.00001) / 0.99999;
    for (int y = pic.top; y < pic.bottom; ++y)
      for (int x = pic.left; x < pic.right; ++x) {
        double fx = (x + 0.5 - pic.left) / pw, fy = (y + 0.5 - pic.top) / ph;
        Rgba a = src.Sample((x + 0.5) / src.W, (y + 0.5) / src.H);
        Rgba c = first.Sample((P[0] + fx * hw) / first.W, (P[1] + fy * hh) / first.H);
        out.At(x, y) = Stored(Lerp(a, c, t));
      }
    return out;
  }
  int n = 0;
  double f = 0;
  if (r > 7) {
    double l = std::log2(r / 7);
    n = int(l);
    f = l - n;
    if (f > 0)
      ++n;
    else
      f = 1;
  } else if (r > 1) {
    f = (r - 1) / 6;
  }
  auto pass = [&](Picture& to, const Picture& from, double step, bool vertical, double s) {
    to = Picture(to.W, to.H);
    DrawQuad(to, from, whole(from), {0, 0}, {0, 0}, 1, 1, SevenTaps(step, vertical, s));
  };
  for (int k = 0; k < n; ++k) {
    pass(second, first, std::ldexp(1, k), false, 1);
    pass(first, second, std::ldexp(1, k), true, 1);
  }
  const double step = std::ldexp(1, n);
  pass(second, first, step, false, f);
  const double reach = 7 * step;
  DrawQuad(out, second,
           {std::max(0.0, P[0] - reach), std::max(0.0, P[1] - reach),
            std::min<double>(second.W, P[0] + hw + reach),
            std::min<double>(second.H, P[1] + hh + reach)},
           {pic.left + shift[0], pic.top + shift[1]}, P, 2, 2, SevenTaps(step, true, f));
  return out;
}

Picture ModelBlur(const Picture& src, const BlurCase& b, int w, int h) {
  // The cross-fade of small radii never draws through the clip's view.
  const bool cut = b.ClipView && !(b.Amount * 0.5 >= 0.00001 && b.Amount * 0.5 < 1);
  return ThroughCallerView(ModelBlurAtOrigin(src, b, w, h), b.Clip, cut, b.Origin);
}

using BlurFilter = FilterScreen;

TEST_F(BlurFilter, MatchesTheModelOfItsPassPlan) {
  const TRect pic{8, 8, 56, 56};
  const TFloatRect same{8, 8, 56, 56};
  const BlurCase cases[] = {
      {"single white pixel, radius 7 half-pixels", true, 14, pic, same, false, false},
      {"two full pairs, the second at double spacing", false, 28, pic, same, false, false},
      {"a full pair, then a partial pair", false, 20, pic, same, false, false},
      {"strength 0: the upscaled half copy", false, 2, pic, same, false, false},
      {"small radius: cross-fade with the half copy", false, 1, pic, same, false, false},
      {"edges extended, clip = picture", false, 14, pic, same, true, false},
      {"edges extended inside the picture",
       false,
       12,
       {4, 4, 60, 60},
       {12, 16, 44, 48},
       true,
       false},
      {"single full-resolution pair", false, 7, pic, same, false, true},
      {"last pass through the clip's view",
       false,
       14,
       pic,
       {12.4f, 10, 44, 49.6f},
       false,
       false,
       true},
      {"edges extended, clip's view, caller's viewport moved",
       false,
       12,
       {4, 4, 60, 60},
       {12, 16, 44, 48},
       true,
       false,
       true,
       {3, 5}},
      {"cross-fade ignores the clip's view",
       false,
       1,
       pic,
       {12, 10, 44, 50},
       false,
       false,
       true,
       {2, 0}},
  };
  Picture white(W, H);
  white.At(31, 29) = {1, 1, 1, 1};
  const Picture card = BlockCard(W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Picture& src = c.WhitePixel ? white : card;
    auto filter = MakeRef<TBlurFilter>(S.Get());
    auto shot = ApplyFilter(
        filter.Get(), src,
        [&] {
          filter->Setup(c.Amount, c.Picture, c.Clip, c.ClampToClip, c.SinglePass, c.ClipView);
        },
        c.Origin);
    Picture want = ModelBlur(src, c, W, H);
    double peak = 0;
    for (const auto& p : want.Px) peak = std::max(peak, p.A);
    EXPECT_GT(peak, 4 / 255.0);  // the model draws something worth comparing
    Compare(shot.Get(), want);
  }
}

// The set-up is the filter's state, not the running radius: applying twice blurs twice alike.
// The passes draw only what their taps can reach from the picture: a small picture near the
// screen's edge, blurred far enough that its halo is cut by the targets' edges on one side and
// ends inside them on the other, matches the model everywhere, also when the pooled targets
// still hold a larger picture blurred before it.
TEST_F(BlurFilter, SmallPictureNearTheEdgeMatchesTheModelAfterALargerOne) {
  const TRect corner{2, 46, 14, 62};
  const TFloatRect cornerF{2, 46, 14, 62};
  const BlurCase cases[] = {
      {"edges extended, halo cut on the left and below", false, 40, corner, cornerF, true, false},
      {"half copy, halo cut on the left and below", false, 40, corner, cornerF, false, false},
      {"edges extended, halo beyond the margin inside the targets",
       false,
       20,
       {8, 8, 32, 32},
       {8, 8, 32, 32},
       true,
       false},
      {"half copy, halo inside the targets",
       false,
       20,
       {24, 24, 40, 40},
       {24, 24, 40, 40},
       false,
       false},
      {"edges extended, visible part smaller than the picture",
       false,
       30,
       {40, 2, 62, 20},
       {44, 4, 60, 16},
       true,
       false},
      {"half copy through the clip's view",
       false,
       24,
       {44, 40, 60, 60},
       {46, 42, 58, 58},
       false,
       false,
       true},
  };
  const Picture card = BlockCard(W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filter = MakeRef<TBlurFilter>(S.Get());
    ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Amount, {0, 0, W, H}, {0, 0, float(W), float(H)}, c.ClampToClip, 0, 0);
    });
    auto shot = ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Amount, c.Picture, c.Clip, c.ClampToClip, c.SinglePass, c.ClipView);
    });
    Compare(shot.Get(), ModelBlur(card, c, W, H));
  }
}

// On a screen large enough that a small picture's passes clear only part of each pooled
// target, what they neither clear nor draw (left over from a larger picture) is never read.
using BlurFilterLarge = FilterScreenOf<512>;

TEST_F(BlurFilterLarge, SmallPictureReadsNothingLeftInThePooledTargets) {
  const BlurCase cases[] = {
      {"edges extended", false, 40, {20, 180, 60, 210}, {20, 180, 60, 210}, true, false},
      {"edges extended, visible part smaller than the picture",
       false,
       24,
       {200, 16, 250, 60},
       {204, 20, 244, 56},
       true,
       false},
      {"half copy", false, 14, {150, 20, 190, 60}, {150, 20, 190, 60}, false, false},
  };
  const Picture card = BlockCard(W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filter = MakeRef<TBlurFilter>(S.Get());
    ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Amount, {0, 0, W, H}, {0, 0, float(W), float(H)}, c.ClampToClip, 0, 0);
    });
    auto shot = ApplyFilter(filter.Get(), card, [&] {
      filter->Setup(c.Amount, c.Picture, c.Clip, c.ClampToClip, c.SinglePass, c.ClipView);
    });
    Compare(shot.Get(), ModelBlur(card, c, W, H));
  }
}

TEST_F(BlurFilter, ApplyingAgainWithoutSetupGivesTheSamePicture) {
  auto filter = MakeRef<TBlurFilter>(S.Get());
  auto source = Source(BlockCard(W, H));
  auto apply = [&] {
    T3DViewParams view;
    S->GetView(view);
    filter->Apply(source.Get(), view);
  };
  auto first = Frame([&] {
    filter->Prepare();
    filter->Setup(20, {8, 8, 56, 56}, {8, 8, 56, 56}, 1, 0, 0);
    apply();
  });
  EXPECT_EQ(filter->Amount, 20);
  auto second = Frame(apply);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      ASSERT_EQ(Argb(first->View32(y)[x]), Argb(second->View32(y)[x])) << x << "," << y;
  Sources->Release(std::move(source));
}

// Amounts come from show data: an endless or absurd one still ends in a few passes, in every
// mode, without converting a value no integer holds.
TEST_F(BlurFilter, NonFiniteAndHugeAmountsEndInAFewPasses) {
  const double amounts[] = {INFINITY, -INFINITY, NAN, 1e300};
  for (double amount : amounts)
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(testing::Message() << amount << " mode " << mode);
      auto filter = MakeRef<TBlurFilter>(S.Get());
      auto shot = ApplyFilter(filter.Get(), BlockCard(W, H), [&] {
        filter->Setup(amount, {8, 8, 56, 56}, {8, 8, 56, 56}, mode & 1, 0, (mode >> 1) & 1);
      });
      EXPECT_TRUE(shot);
    }
}

// The pools follow the screen's viewport (the half pool at half of it, truncated); the shaders
// are made once.
TEST_F(BlurFilter, PrepareSizesThePoolsToTheViewportAndMakesTheShadersOnce) {
  auto filter = MakeRef<TBlurFilter>(S.Get());
  S->BeginScene();
  S->SetView(WholeView());
  filter->Prepare();
  TShader* shaders[3] = {filter->HorzShader.Get(), filter->VertShader.Get(),
                         filter->MixShader.Get()};
  EXPECT_EQ(filter->ViewportRect, (TRect{0, 0, W, H}));
  EXPECT_EQ(filter->FullPool->Size.cx, 64);
  EXPECT_EQ(filter->HalfPool->Size.cx, 32);
  T3DViewParams small = WholeView();
  small.Viewport = {0, 0, 30, 66};
  S->SetView(small);
  filter->Prepare();
  EXPECT_EQ(filter->ViewportRect, (TRect{0, 0, 30, 66}));
  EXPECT_EQ(filter->FullPool->Size.cx, 32);
  EXPECT_EQ(filter->FullPool->Size.cy, 128);
  EXPECT_EQ(filter->HalfPool->Size.cx, 16);  // 15 rounded up
  EXPECT_EQ(filter->HalfPool->Size.cy, 64);  // 33 rounded up
  EXPECT_EQ(filter->HorzShader.Get(), shaders[0]);
  EXPECT_EQ(filter->VertShader.Get(), shaders[1]);
  EXPECT_EQ(filter->MixShader.Get(), shaders[2]);
  for (TShader* s : shaders) {
    EXPECT_EQ(s->Premultiplied, 1);
    EXPECT_TRUE(s->DeviceShader);
  }
  EXPECT_EQ(filter->HorzShader->ConstantCount, 2);
  EXPECT_EQ(filter->MixShader->ConstantCount, 1);
  S->EndScene(false);
}

}  // namespace
}  // namespace kyvtest
