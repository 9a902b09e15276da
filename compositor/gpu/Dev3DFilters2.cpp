#include "compositor/gpu/Dev3DFilters2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "compositor/gpu/ShaderBlobs.h"
#include "compositor/gpu/ShaderSource.h"

namespace kyv {

namespace {

constexpr std::uint32_t White = 0xFFFFFFFFu;

// Transparent black wherever it is drawn; copied, so that it clears what lies under it.
const char* const ZeroCode = KYV_CPS_HEAD KYV_CPS_2D(0) "void main() { SV_TARGET0 = vec4(0.0); }\n";

struct TEdges {
  bool Left = false, Top = false, Right = false, Bottom = false;
};

// Which sides of the visible part lie inside the margin around the picture, so that a blur
// reaching across them would pull in transparent black.
TEdges EdgesInside(double cx, double cy, double cw, double ch, double px, double py, double pw,
                   double ph, double margin) {
  return {cx > px - margin, cy > py - margin, cx + cw < px + pw + margin,
          cy + ch < py + ph + margin};
}

float TextureWidth(const TCustomTexture* t) {
  return float(t->Size.cx);
}
float TextureHeight(const TCustomTexture* t) {
  return float(t->Size.cy);
}

TFloatRect Region(double x, double y, double w, double h) {
  return {float(x), float(y), float(x + w), float(y + h)};
}
TFloatRect Whole(const TCustomTexture* t) {
  return {0, 0, TextureWidth(t), TextureHeight(t)};
}
TFloatRect AsFloat(const TRect& r) {
  return {float(r.left), float(r.top), float(r.right), float(r.bottom)};
}

// Whole pixels around the span, with one more on each side for the neighbours that bilinear
// sampling reads: a pass that draws these pixels leaves nothing out that its taps can reach.
TFloatRect Around(double left, double top, double right, double bottom) {
  return {float(std::floor(left) - 1), float(std::floor(top) - 1), float(std::ceil(right) + 1),
          float(std::ceil(bottom) + 1)};
}

TFloatRect Grow(const TFloatRect& r, double left, double top, double right, double bottom) {
  return Around(r.left - left, r.top - top, r.right + right, r.bottom + bottom);
}

// Clipped to (0, 0, w, h).
TFloatRect Inside(const TFloatRect& r, double w, double h) {
  return {std::max(r.left, 0.0f), std::max(r.top, 0.0f), std::min(r.right, float(w)),
          std::min(r.bottom, float(h))};
}

TFloatRect Meet(const TFloatRect& a, const TFloatRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// The texels that reads anywhere in r reach once clamped to a texture of w × h: at least the
// nearest edge row or column when r lies wholly outside it.
TFloatRect Projected(const TFloatRect& r, double w, double h) {
  const float W = float(w), H = float(h);
  const float left = std::clamp(r.left, 0.0f, W - 1), top = std::clamp(r.top, 0.0f, H - 1);
  return {left, top, std::max(std::clamp(r.right, 1.0f, W), left + 1),
          std::max(std::clamp(r.bottom, 1.0f, H), top + 1)};
}

bool IsVoid(const TFloatRect& r) {
  return !(r.left < r.right && r.top < r.bottom);
}

TFloatPoint Corner(const TFloatRect& r) {
  return {r.left, r.top};
}

// One unit is one pixel of a target (or of a viewport) of w × h.
T3DViewParams PixelView(double w, double h) {
  T3DViewParams v;
  v.Viewport = {0, 0, std::int32_t(w), std::int32_t(h)};
  v.VisibleArea = {0, 0, float(w), float(h)};
  v.Scale = {float(w), float(h)};
  return v;
}

// Still one unit per pixel, for a working area of w × h centred in a viewport of vw × vh.
T3DViewParams CentredView(double vw, double vh, double w, double h) {
  T3DViewParams v;
  v.Viewport = {0, 0, std::int32_t(vw), std::int32_t(vh)};
  v.VisibleArea = Region((vw - w) * 0.5, (vh - h) * 0.5, w, h);
  v.Scale = {float(w), float(h)};
  return v;
}

// The view through which the last pass draws into the caller's target: the caller's viewport
// origin with the filter's viewport size, or the visible part alone.
T3DViewParams OutputView(const T3DViewParams& saved, const TRect& viewport, bool clipView,
                         const TFloatRect& clip) {
  const std::int32_t L = saved.Viewport.left, T = saved.Viewport.top;
  T3DViewParams v;
  v.PixelOrigin = {float(L), float(T)};
  if (clipView) {
    double cw = double(clip.right) - clip.left, ch = double(clip.bottom) - clip.top;
    std::int32_t left = std::int32_t(std::nearbyint(clip.left + L));
    std::int32_t top = std::int32_t(std::nearbyint(clip.top + T));
    v.Viewport = {left, top, left + std::int32_t(std::nearbyint(cw)),
                  top + std::int32_t(std::nearbyint(ch))};
    v.VisibleArea = {0, 0, float(cw), float(ch)};
    v.Scale = {float(cw), float(ch)};
  } else {
    double W = viewport.right - viewport.left, H = viewport.bottom - viewport.top;
    v.Viewport = {L, T, L + std::int32_t(W), T + std::int32_t(H)};
    v.VisibleArea = {0, 0, float(W), float(H)};
    v.Scale = {float(W), float(H)};
  }
  return v;
}

void BeginTarget(T3DScreen* screen, TCustomTexture* target, const T3DViewParams& view) {
  screen->SetRenderTarget(target->CreateDeviceTexture(), 0, 0, 0);
  screen->Clear(0, false);
  screen->SetView(view);
}

void EndTarget(T3DScreen* screen) {
  screen->SetRenderTarget(nullptr, 0, 0, 0);
}

void Select(T3DScreen* screen, TShader* shader) {
  if (screen->IsDeviceReady())
    screen->Renderer->SetPixelShader(shader ? shader->DeviceShader.Get() : nullptr);
}

// Parameter k of the selected shader; four singles always, so that every parameter starts on
// the 16-byte boundary the shaders read it from.
void SetConstants(T3DScreen* screen, std::int32_t index, double a, double b = 0, double c = 0,
                  double d = 0) {
  if (!screen->IsDeviceReady()) return;
  const std::array<float, 4> values{float(a), float(b), float(c), float(d)};
  screen->Renderer->SetShaderConstants(index, values);
}

// Region of the texture drawn with its pivot at `at`, scaled.
void DrawRegion(T3DScreen* screen, TCustomTexture* texture, const TFloatRect& region,
                const TFloatPoint& at, const TFloatPoint& pivot, double sx, double sy) {
  screen->DrawTextureQuad(texture, {at.x, at.y, 0}, pivot, {float(sx), 0, 0}, {0, float(sy), 0},
                          region);
}

// The two outermost rows and columns of the visible part (cx, cy, cw, ch of the texture),
// stretched across a margin around the place `land` where its top-left corner was drawn at the
// scale, for the sides and corners found.
void DrawEdgeStrips(T3DScreen* screen, TCustomTexture* texture, double cx, double cy, double cw,
                    double ch, const TFloatPoint& land, double margin, const TEdges& e,
                    double scale = 1) {
  const double s = margin / 2, lx = land.x, ly = land.y, k = scale;
  const double rx = cx + cw - 2, by = cy + ch - 2;
  auto strip = [&](double x, double y, double w, double h, double ox, double oy, double sx,
                   double sy) {
    DrawRegion(screen, texture, Region(x, y, w, h), {float(ox), float(oy)}, {float(x), float(y)},
               sx, sy);
  };
  if (e.Left) strip(cx, cy, 2, ch, lx - margin, ly, s, k);
  if (e.Top) strip(cx, cy, cw, 2, lx, ly - margin, k, s);
  if (e.Right) strip(rx, cy, 2, ch, lx + cw * k, ly, s, k);
  if (e.Bottom) strip(cx, by, cw, 2, lx, ly + ch * k, k, s);
  if (e.Left && e.Top) strip(cx, cy, 2, 2, lx - margin, ly - margin, s, s);
  if (e.Right && e.Top) strip(rx, cy, 2, 2, lx + cw * k, ly - margin, s, s);
  if (e.Left && e.Bottom) strip(cx, by, 2, 2, lx - margin, ly + ch * k, s, s);
  if (e.Right && e.Bottom) strip(rx, by, 2, 2, lx + cw * k, ly + ch * k, s, s);
}

TRect ScreenViewport(T3DScreen* screen) {
  const TRect& v = screen->View.Viewport;
  return {0, 0, v.right - v.left, v.bottom - v.top};
}

void MakeShader(TRef<TShader>& shader, T3DScreen* screen, const char* name, std::uint8_t blend,
                std::int32_t count) {
  if (!shader) shader = MakeRef<TShader>(screen, ShaderBlob(name), blend, count);
}

void MakePool(TRef<TRenderTargetManager>& pool, std::int32_t w, std::int32_t h) {
  if (!pool) pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(w, h);
}

void ReleaseShaders(std::initializer_list<TRef<TShader>*> shaders) {
  for (auto* s : shaders) s->Reset();
}

void ReleasePool(TRef<TRenderTargetManager>& pool) {
  if (pool) pool->Clear();
  pool.Reset();
}

}  // namespace

// --- blur ---

void TBlurFilter::Prepare() {
  ViewportRect = ScreenViewport(Screen);
  MakePool(FullPool, ViewportRect.right, ViewportRect.bottom);
  MakePool(HalfPool, ViewportRect.right / 2, ViewportRect.bottom / 2);
  MakeShader(HorzShader, Screen, "HorzShader", 1, 2);
  MakeShader(VertShader, Screen, "VertShader", 1, 2);
  MakeShader(MixShader, Screen, "MixShader", 1, 1);
  if (!ZeroShader) ZeroShader = MakeRef<TShader>(Screen, ZeroCode, 2, 1);
}

void TBlurFilter::Setup(double amount, const TRect& pictureRect, const TFloatRect& clipRect,
                        std::uint8_t clampToClip, std::uint8_t singlePass, std::uint8_t clipView) {
  // The amount comes from show data. Far beyond any target's size more passes change nothing,
  // and an endless amount would make the pass count a number no integer holds.
  constexpr double MaxAmount = 1 << 24;
  Amount = std::min(amount, MaxAmount);
  PictureRect = pictureRect;
  ClipRect = clipRect;
  ClampToClip = clampToClip;
  SinglePass = singlePass;
  ClipView = clipView;
}

void TBlurFilter::Dispose() {
  ReleaseShaders({&HorzShader, &VertShader, &MixShader, &ZeroShader});
  ReleasePool(FullPool);
  ReleasePool(HalfPool);
  TCommonGpuFilter::Dispose();
}

void TBlurFilter::Apply(TRenderTargetTexture* source, const T3DViewParams& view) {
  SavedView = view;
  Radius = Amount;
  Partial = false;
  if (SinglePass) {
    auto a = FullPool->Acquire(Screen);
    BlurPass(source, a.Get(), Amount / 7, false, 1);
    BlurPass(a.Get(), nullptr, Amount / 7, true, 1);
    FullPool->Release(std::move(a));
  } else if (ClampToClip) {
    ExtendedHalfResolution(source);
  } else {
    HalfResolution(source);
  }
}

TFloatPoint TBlurFilter::HalfPivot(TRenderTargetTexture* src) const {
  if (ClampToClip) return {float(Radius), float(Radius)};
  const double hw = (PictureRect.right - PictureRect.left) * 0.5;
  const double hh = (PictureRect.bottom - PictureRect.top) * 0.5;
  return {float(std::trunc((TextureWidth(src) - hw) * 0.5)),
          float(std::trunc((TextureHeight(src) - hh) * 0.5))};
}

namespace {

// Clears the target to transparent black over the span alone when the span is known (a NaN
// span from unusable amounts clears it wholly), then sets the view.
void BeginSpan(T3DScreen* screen, TCustomTexture* target, TCustomTexture* other, TShader* zero,
               bool partial, const TFloatRect& span, const T3DViewParams& view) {
  if (!partial || !(span.left <= span.right && span.top <= span.bottom))
    return BeginTarget(screen, target, view);
  // What lies outside the span is neither drawn nor read again in this Apply. The device clears
  // a whole target in a fraction of the time it takes to draw a quad over it: beyond a quarter
  // of the target the quad costs more.
  const TFloatRect r = Projected(span, TextureWidth(target), TextureHeight(target));
  if (4.0 * (r.right - r.left) * (r.bottom - r.top) >
      double(TextureWidth(target)) * TextureHeight(target))
    return BeginTarget(screen, target, view);
  screen->SetRenderTarget(target->CreateDeviceTexture(), 0, 0, 0);
  // Any texture but the target itself carries the quad; the shader reads none.
  screen->SetView(PixelView(TextureWidth(target), TextureHeight(target)));
  Select(screen, zero);
  DrawRegion(screen, other, r, Corner(r), Corner(r), 1, 1);
  Select(screen, nullptr);
  screen->SetView(view);
}

}  // namespace

namespace {

// The blur's pass plan for a radius: `Count` pairs of passes with steps 1, 2, 4 … before the
// last pair, whose step is 2^Count and whose strength is `Last`.
struct TPassPlan {
  std::int32_t Count = 0;
  double Last = 0;
};

TPassPlan PassPlanOf(double r) {
  TPassPlan plan;
  if (r > 7) {
    const double l = std::log2(r / 7);
    plan.Count = std::int32_t(std::trunc(l));
    plan.Last = l - plan.Count;
    if (plan.Last > 0)
      ++plan.Count;
    else
      plan.Last += 1;
  } else {
    plan.Last = r > 1 ? (r - 1) / 6 : 0;
  }
  return plan;
}

}  // namespace

void TBlurFilter::Begin(TRenderTargetTexture* target, TCustomTexture* other,
                        const T3DViewParams& view) {
  BeginSpan(Screen, target, other, ZeroShader.Get(), Partial, Span, view);
}

// The pass plan's passes from the content in `live`: each draws its taps' reach further along
// its axis and reads as far again beyond what it draws. Steps never shrink, so growing by every
// pass and once more by the last step covers every pass's reads.
TFloatRect TBlurFilter::SpanOf(const TFloatRect& live) const {
  const std::int32_t n = PassPlanOf(Radius).Count;
  TFloatRect z = live;
  for (std::int32_t k = 0; k <= n; ++k) {
    const double reach = 3 * std::ldexp(1.0, k);
    z = Grow(Grow(z, reach, 0, reach, 0), 0, reach, 0, reach);
  }
  const double last = 3 * std::ldexp(1.0, n);
  return Grow(z, last, last, last, last);
}

void TBlurFilter::BlurPass(TRenderTargetTexture* src, TRenderTargetTexture* dst, double step,
                           bool vertical, double strength) {
  if (dst)
    Begin(dst, src, PixelView(ViewportRect.right, ViewportRect.bottom));
  else
    Screen->SetView(OutputView(SavedView, ViewportRect, ClipView, ClipRect));
  Select(Screen, vertical ? VertShader.Get() : HorzShader.Get());
  // The kernel blended with the identity by the strength; the products formed in double.
  const double s = strength;
  SetConstants(Screen, 0, 0.065722 * s, 0.108356 * s, 0.17865 * s, (1 - s) + 0.294544 * s);
  SetConstants(Screen, 1, step / (vertical ? TextureHeight(src) : TextureWidth(src)));
  // The seven taps reach three steps either way along the axis.
  const double reach = 3 * step;
  const TFloatRect grown =
      vertical ? Grow(Live, 0, reach, 0, reach) : Grow(Live, reach, 0, reach, 0);
  if (SinglePass) {
    DrawRegion(Screen, src, Whole(src), {0, 0}, {0, 0}, 1, 1);
  } else if (dst) {
    // Only what the taps reach from the source's content; the rest of dst stays as cleared,
    // which is what the whole pass would draw there.
    Live = Meet(Inside(grown, ViewportRect.right, ViewportRect.bottom), Whole(dst));
    if (!IsVoid(Live)) DrawRegion(Screen, src, Live, Corner(Live), Corner(Live), 1, 1);
  } else {
    // The last pass of half resolution scales back up; its halo reaches 7 steps beyond the
    // picture and is cut at the edges of the source target.
    const double hw = (PictureRect.right - PictureRect.left) * 0.5;
    const double hh = (PictureRect.bottom - PictureRect.top) * 0.5;
    const TFloatPoint p = HalfPivot(src);
    const double halo = 7 * step;
    const TFloatRect region =
        Meet(TFloatRect{float(std::max(0.0, p.x - halo)), float(std::max(0.0, p.y - halo)),
                        float(std::min<double>(TextureWidth(src), p.x + hw + halo)),
                        float(std::min<double>(TextureHeight(src), p.y + hh + halo))},
             grown);
    if (!IsVoid(region))
      DrawRegion(Screen, src, region, {float(PictureRect.left), float(PictureRect.top)}, p, 2, 2);
  }
  Select(Screen, nullptr);
  if (dst) EndTarget(Screen);
}

void TBlurFilter::Mix(TRenderTargetTexture* source, TRenderTargetTexture* half,
                      const TFloatPoint& pivot, double t) {
  Select(Screen, MixShader.Get());
  SetConstants(Screen, 0, t);
  const double hw = (PictureRect.right - PictureRect.left) * 0.5;
  const double hh = (PictureRect.bottom - PictureRect.top) * 0.5;
  TCustomTexture* textures[2] = {source, half};
  const TFloatRect rects[2] = {AsFloat(PictureRect), Region(pivot.x, pivot.y, hw, hh)};
  const TFloatPoint corner{float(PictureRect.left), float(PictureRect.top)};
  Screen->DrawColoredQuad(textures, 2, {corner.x, corner.y, 0}, corner, {1, 0, 0}, {0, 1, 0}, rects,
                          White, White, White, White);
  Select(Screen, nullptr);
}

// Full-strength pass pairs double their tap spacing until the remaining fraction of the radius
// is blurred by a last pair of partial strength, the last pass drawing into the output.
void TBlurFilter::RunPassPlan(TRenderTargetTexture* first, TRenderTargetTexture* second) {
  const TPassPlan plan = PassPlanOf(Radius);
  const std::int32_t n = plan.Count;
  const double f = plan.Last;
  for (std::int32_t k = 0; k < n; ++k) {
    const double step = std::ldexp(1.0, k);
    BlurPass(first, second, step, false, 1);
    BlurPass(second, first, step, true, 1);
  }
  const double step = std::ldexp(1.0, n);
  BlurPass(first, second, step, false, f);
  BlurPass(second, nullptr, step, true, f);
}

void TBlurFilter::HalfResolution(TRenderTargetTexture* source) {
  auto a = HalfPool->Acquire(Screen);
  Radius = Amount * 0.5;
  const double pw = PictureRect.right - PictureRect.left, ph = PictureRect.bottom - PictureRect.top;
  const TFloatPoint at{float(std::trunc((TextureWidth(a.Get()) - pw * 0.5) * 0.5)),
                       float(std::trunc((TextureHeight(a.Get()) - ph * 0.5) * 0.5))};
  Live = Meet(Inside(Around(at.x, at.y, at.x + pw * 0.5, at.y + ph * 0.5), ViewportRect.right,
                     ViewportRect.bottom),
              Whole(a.Get()));
  Span = SpanOf(Live);
  Partial = true;
  Begin(a.Get(), source, PixelView(ViewportRect.right, ViewportRect.bottom));
  DrawRegion(Screen, source, AsFloat(PictureRect), at,
             {float(PictureRect.left), float(PictureRect.top)}, 0.5, 0.5);
  EndTarget(Screen);
  if (Radius >= 0.00001 && Radius < 1) {
    Screen->SetView(OutputView(SavedView, ViewportRect, false, ClipRect));
    Mix(source, a.Get(), HalfPivot(a.Get()), (Radius - 0.00001) / 0.99999);
  } else {
    auto b = HalfPool->Acquire(Screen);
    RunPassPlan(a.Get(), b.Get());
    HalfPool->Release(std::move(b));
  }
  HalfPool->Release(std::move(a));
}

void TBlurFilter::ExtendedHalfResolution(TRenderTargetTexture* source) {
  const double x0 = PictureRect.left * 0.5, y0 = PictureRect.top * 0.5;
  const double hw = (PictureRect.right - PictureRect.left) * 0.5;
  const double hh = (PictureRect.bottom - PictureRect.top) * 0.5;
  const double cx = ClipRect.left * 0.5, cy = ClipRect.top * 0.5;
  const double cw = (double(ClipRect.right) - ClipRect.left) * 0.5;
  const double ch = (double(ClipRect.bottom) - ClipRect.top) * 0.5;
  const double r = Radius = Amount * 0.5;
  const TEdges edges = EdgesInside(cx, cy, cw, ch, x0, y0, hw, hh, r);
  auto a = FullPool->Acquire(Screen);
  auto b = FullPool->Acquire(Screen);
  const double W = ViewportRect.right, H = ViewportRect.bottom;
  // Only the half-size picture and the visible part are read from B, each with its bilinear
  // neighbours; the rest of the source need not be drawn.
  const TFloatRect wanted = Around(std::min(x0, cx) - 1, std::min(y0, cy) - 1,
                                   std::max(x0 + hw, cx + cw) + 1, std::max(y0 + hh, cy + ch) + 1);
  const TFloatRect read = Meet(Inside(wanted, W, H), TFloatRect{0, 0, TextureWidth(source) * 0.5f,
                                                                TextureHeight(source) * 0.5f});
  Span = wanted;
  Partial = true;
  Begin(b.Get(), source, PixelView(W, H));
  if (!IsVoid(read))
    DrawRegion(Screen, source, {read.left * 2, read.top * 2, read.right * 2, read.bottom * 2},
               Corner(read), {read.left * 2, read.top * 2}, 0.5, 0.5);
  EndTarget(Screen);
  // The half-size picture with a margin of the radius, its visible edges repeated into it.
  const double w2 = std::ceil(cw) + 2 * std::ceil(r), h2 = std::ceil(ch) + 2 * std::ceil(r);
  // A holds the picture at (r, r) and the strips in the margin around the visible part.
  const double sx = cx - x0 + r, sy = cy - y0 + r;
  const TFloatRect held =
      Around(std::min(r, edges.Left ? sx - r : r), std::min(r, edges.Top ? sy - r : r),
             std::max(r + hw, edges.Right ? sx + cw + r : r + hw),
             std::max(r + hh, edges.Bottom ? sy + ch + r : r + hh));
  Span = held;
  Begin(a.Get(), b.Get(), CentredView(TextureWidth(a.Get()), TextureHeight(a.Get()), w2, h2));
  DrawRegion(Screen, b.Get(), Region(x0, y0, hw, hh), {float(r), float(r)}, {float(x0), float(y0)},
             1, 1);
  DrawEdgeStrips(Screen, b.Get(), cx, cy, cw, ch, {float(cx - x0 + r), float(cy - y0 + r)}, r,
                 edges);
  EndTarget(Screen);
  Live = Meet(Inside(held, W, H), Whole(a.Get()));
  Span = SpanOf(Live);
  Begin(b.Get(), a.Get(), CentredView(W, H, w2, h2));
  if (!IsVoid(Live)) DrawRegion(Screen, a.Get(), Live, Corner(Live), Corner(Live), 1, 1);
  EndTarget(Screen);
  if (r >= 0.00001 && r < 1) {
    Screen->SetView(OutputView(SavedView, ViewportRect, false, ClipRect));
    Mix(source, b.Get(), {float(r), float(r)}, (r - 0.00001) / 0.99999);
  } else {
    auto e = FullPool->Acquire(Screen);
    RunPassPlan(b.Get(), e.Get());
    FullPool->Release(std::move(e));
  }
  FullPool->Release(std::move(b));
  FullPool->Release(std::move(a));
}

// --- directional, hexagonal and bokeh blur ---

namespace {

TFloatPoint Along(double a, double b, double theta) {
  return {float(std::cos(theta) * a), float(std::sin(theta) * b)};
}

}  // namespace

void TDirectionBlurFilter::Prepare() {
  ViewportRect = ScreenViewport(Screen);
  MakePool(Pool, ViewportRect.right, ViewportRect.bottom);
  MakeShader(AvgShader, Screen, "AvgShader", 1, 2);
  MakeShader(MaxShader, Screen, "MaxShader", 1, 2);
  MakeShader(AvgMaxBlendShader, Screen, "AvgMaxBlendShader", 1, 2);
  MakeShader(AvgMaxShader, Screen, "AvgMaxShader", 1, 2);
  MakeShader(AvgMaxPairShader, Screen, "AvgMaxPairShader", 1, 2);
  MakeShader(MixShader, Screen, "MixShader", 1, 1);
  MakeShader(HorzBinomialShader, Screen, "HorzBinomialShader", 1, 1);
  MakeShader(BinomialMixShader, Screen, "BinomialMixShader", 1, 1);
  // Copies, so that the edge strips drawn through it replace what lies under them.
  MakeShader(VertBinomialShader, Screen, "VertBinomialShader", 2, 1);
  if (!ZeroShader) ZeroShader = MakeRef<TShader>(Screen, ZeroCode, 2, 1);
}

void TDirectionBlurFilter::Begin(TCustomTexture* target, TCustomTexture* other,
                                 const T3DViewParams& view) {
  BeginSpan(Screen, target, other, ZeroShader.Get(), Partial, Span, view);
}

void TDirectionBlurFilter::Setup(double blur, const TRect& pictureRect, const TFloatRect& clipRect,
                                 std::uint8_t kind, double bokeh, double direction,
                                 std::uint8_t halfRes, std::uint8_t extendEdges,
                                 std::uint8_t clipView) {
  Amount = blur * 0.5;
  if (kind == 1 || kind == 2) Amount *= 0.5;
  PictureRect = pictureRect;
  ClipRect = clipRect;
  Kind = kind;
  Bokeh = bokeh;
  Direction = direction;
  HalfRes = halfRes;
  ExtendEdges = extendEdges;
  ClipView = clipView;
}

void TDirectionBlurFilter::Dispose() {
  ReleaseShaders({&AvgShader, &MaxShader, &MixShader, &VertBinomialShader, &HorzBinomialShader,
                  &BinomialMixShader, &AvgMaxBlendShader, &AvgMaxShader, &AvgMaxPairShader,
                  &ZeroShader});
  ReleasePool(Pool);
  TCommonGpuFilter::Dispose();
}

TFloatPoint TDirectionBlurFilter::Centred(TCustomTexture* target) const {
  const double k = HalfRes ? 0.5 : 1;
  return {
      float(std::trunc((TextureWidth(target) - (PictureRect.right - PictureRect.left) * k) * 0.5)),
      float(
          std::trunc((TextureHeight(target) - (PictureRect.bottom - PictureRect.top) * k) * 0.5))};
}

void TDirectionBlurFilter::DrawThrough(std::span<TCustomTexture* const> textures,
                                       TCustomTexture* dst, const TFloatRect& region) {
  if (IsVoid(region)) return;
  std::array<TFloatRect, 2> rects;
  rects.fill(region);
  const std::int32_t count = std::int32_t(std::min(textures.size(), rects.size()));
  // The region lands where the whole texture would have put it: corner (u, v) at O + (u − P)·s.
  const TFloatPoint at =
      dst ? Corner(region) : TFloatPoint{float(PictureRect.left), float(PictureRect.top)};
  const TFloatPoint pivot = dst ? Corner(region) : Centred(textures[0]);
  const float scale = dst || !HalfRes ? 1 : 2;
  Screen->DrawColoredQuad(textures, count, {at.x, at.y, 0}, pivot, {scale, 0, 0}, {0, scale, 0},
                          rects, White, White, White, White);
}

TFloatRect TDirectionBlurFilter::Reach(TCustomTexture* src, const TFloatPoint& dir,
                                       double taps) const {
  // A pixel p reads p + t·d for t in [0, taps], d in pixels: it can see the content only from
  // the side the taps come from.
  const double dx = dir.x * TextureWidth(src) * taps, dy = dir.y * TextureHeight(src) * taps;
  return Inside(
      Grow(Live, std::max(dx, 0.0), std::max(dy, 0.0), std::max(-dx, 0.0), std::max(-dy, 0.0)),
      TextureWidth(src), TextureHeight(src));
}

void TDirectionBlurFilter::Pass(TCustomTexture* src, TCustomTexture* dst, const TFloatPoint& dir,
                                double k, double k2) {
  if (dst)
    Begin(dst, src, PixelView(TextureWidth(src), TextureHeight(src)));
  else
    Screen->SetView(OutputView(SavedView, ViewportRect, ClipView, ClipRect));
  Select(Screen, AvgShader.Get());
  SetConstants(Screen, 0, dir.x * Steps(), dir.y * Steps());
  SetConstants(Screen, 1, k, k2);
  const TFloatRect part =
      Reach(src, {float(dir.x * Steps()), float(dir.y * Steps())}, std::max({k - 1, k2 - 1, 0.0}));
  DrawThrough({&src, 1}, dst, part);
  if (dst) Live = part;
  Select(Screen, nullptr);
  if (dst) EndTarget(Screen);
}

// Passes of at most 20 taps whose spacing grows by the previous kernel size until the run is
// long enough; answers the target holding the result.
TCustomTexture* TDirectionBlurFilter::LongRun(TCustomTexture* from, TCustomTexture* other,
                                              double theta) {
  const double a = Amount + 1;
  double c = std::min(a, 20.0), d = 1;
  TCustomTexture* x = from;
  TCustomTexture* y = other;
  for (std::int32_t i = 0; a > d && std::fabs(d - a) > 0.001; ++i) {
    // The fractional tap of later passes lies at trunc(c) + √frac(c) − 1 steps.
    const double k2 = i == 0 ? c : std::trunc(c) + std::sqrt(c - std::trunc(c));
    Pass(x, y, Along(d / (TextureWidth(x) - 1), d / (TextureHeight(x) - 1), theta), c, k2);
    std::swap(x, y);
    d *= c;
    c = std::min(a / d, 20.0);
  }
  return x;
}

void TDirectionBlurFilter::Prefilter(TCustomTexture* src, TCustomTexture* dst, bool vertical) {
  Begin(dst, src, PixelView(TextureWidth(src), TextureHeight(src)));
  Select(Screen, vertical ? VertBinomialShader.Get() : HorzBinomialShader.Get());
  const double k = Amount < 1 ? Amount : 1;
  SetConstants(Screen, 0, k / TextureWidth(src), k / TextureHeight(src));
  // Five taps, two steps of k either way along the axis.
  Live = Inside(vertical ? Grow(Live, 0, 2 * k, 0, 2 * k) : Grow(Live, 2 * k, 0, 2 * k, 0),
                TextureWidth(src), TextureHeight(src));
  DrawThrough({&src, 1}, dst, Live);
  Select(Screen, nullptr);
  EndTarget(Screen);
}

void TDirectionBlurFilter::BokehStep(TCustomTexture* src, TCustomTexture* dst, double theta,
                                     bool iterated) {
  auto begin = [&](TCustomTexture* size) {
    if (dst)
      Begin(dst, src, PixelView(TextureWidth(size), TextureHeight(size)));
    else
      Screen->SetView(OutputView(SavedView, ViewportRect, ClipView, ClipRect));
  };
  auto end = [&] {
    Select(Screen, nullptr);
    if (dst) EndTarget(Screen);
  };
  if (!iterated) {
    begin(src);
    Select(Screen, AvgMaxBlendShader.Get());
    const TFloatPoint v = Along(1 / (TextureWidth(src) - 1), 1 / (TextureHeight(src) - 1), theta);
    SetConstants(Screen, 0, 2 * v.x * Steps(), 2 * v.y * Steps());
    SetConstants(Screen, 1, Amount, Bokeh);
    const TFloatRect part =
        Reach(src, {float(2 * v.x * Steps()), float(2 * v.y * Steps())}, std::max(Amount - 1, 0.0));
    DrawThrough({&src, 1}, dst, part);
    if (dst) Live = part;
    end();
    return;
  }
  // Average and maximum travel together through pairs of targets; the source is the first
  // average and is overwritten in its turn.
  TRef<TRenderTargetTexture> extra[3] = {Pool->Acquire(Screen), Pool->Acquire(Screen),
                                         Pool->Acquire(Screen)};
  TCustomTexture* current[2] = {src, extra[0].Get()};
  TCustomTexture* next[2] = {extra[1].Get(), extra[2].Get()};
  const double b = Amount;
  double c = std::min(b, 20.0), d = 1;
  for (std::int32_t i = 0; b > d && std::fabs(d - b) > 0.001; ++i) {
    // Each of the next pair cleared on its own, then both bound at once.
    for (TCustomTexture* target : next) {
      Begin(target, current[0], PixelView(TextureWidth(target), TextureHeight(target)));
      EndTarget(Screen);
    }
    T3DSurface* surfaces[2] = {next[0]->CreateDeviceTexture()->GetSurface(0),
                               next[1]->CreateDeviceTexture()->GetSurface(0)};
    Screen->SetRenderTargets(surfaces, 2);
    Screen->SetView(PixelView(TextureWidth(current[0]), TextureHeight(current[0])));
    TShader* shader = i == 0 ? AvgMaxShader.Get() : AvgMaxPairShader.Get();
    Select(Screen, shader);
    const TFloatPoint v =
        Along(d / (TextureWidth(current[0]) - 1), d / (TextureHeight(current[0]) - 1), theta);
    SetConstants(Screen, 0, 2 * v.x * Steps(), 2 * v.y * Steps());
    const double k2 = i == 0 ? c : std::trunc(c) + std::sqrt(c - std::trunc(c));
    SetConstants(Screen, 1, c, k2);
    // Average and maximum of a pair always cover the same pixels.
    Live = Reach(current[0], {float(2 * v.x * Steps()), float(2 * v.y * Steps())},
                 std::max({c - 1, k2 - 1, 0.0}));
    DrawThrough({current, std::size_t(i == 0 ? 1 : 2)}, next[0], Live);
    Select(Screen, nullptr);
    EndTarget(Screen);
    std::swap(current, next);
    d *= c;
    c = std::min(b / d, 20.0);
  }
  begin(current[0]);
  Select(Screen, MixShader.Get());
  SetConstants(Screen, 0, Bokeh);
  DrawThrough(current, dst, Live);
  end();
  for (auto& t : extra) Pool->Release(std::move(t));
}

void TDirectionBlurFilter::Apply(TRenderTargetTexture* source, const T3DViewParams& view) {
  SavedView = view;
  // At half resolution the margin is in half pixels; the edge tests still compare it with
  // full-size coordinates.
  const double k = HalfRes ? 0.5 : 1;
  const double l = Amount * k;
  const double pw = PictureRect.right - PictureRect.left, ph = PictureRect.bottom - PictureRect.top;
  const double cw = double(ClipRect.right) - ClipRect.left;
  const double ch = double(ClipRect.bottom) - ClipRect.top;
  TEdges edges;
  if (ExtendEdges)
    edges = EdgesInside(ClipRect.left, ClipRect.top, cw, ch, PictureRect.left, PictureRect.top, pw,
                        ph, l);
  auto t = Pool->Acquire(Screen);
  const TFloatPoint p = Centred(t.Get());
  const TFloatPoint land{float(p.x + (ClipRect.left - PictureRect.left) * k),
                         float(p.y + (ClipRect.top - PictureRect.top) * k)};
  // The picture and the strips in the margin around the visible part.
  Live = Inside(Around(std::min<double>(p.x, edges.Left ? land.x - l : p.x),
                       std::min<double>(p.y, edges.Top ? land.y - l : p.y),
                       std::max(p.x + pw * k, edges.Right ? land.x + cw * k + l : p.x + pw * k),
                       std::max(p.y + ph * k, edges.Bottom ? land.y + ch * k + l : p.y + ph * k)),
                TextureWidth(t.Get()), TextureHeight(t.Get()));
  // How far all the kind's passes together can carry the picture, in pixels: motion runs the
  // amount (and one) each way; the hexagons run three directions (14 steps of 1/15 of the
  // amount; 4 of 1/25 and 4 of 1/5); the bokeh runs three directions of two-pixel steps up to
  // the amount after a two-step binomial. Reads reach as far again beyond the last draw; the
  // rest covers the pixel added around each pass and steps a little longer than a pixel.
  double reach = 3 * 2 * Amount + 2 * std::max(Amount, 1.0);
  if (Kind == 0) reach = 2 * (Amount + 1);
  if (Kind == 4) reach = 3 * 4 * (Amount / 25 + Amount / 5);
  if (Kind == 3 || Kind > 4) reach = 3 * 14 * Amount / 15;
  const double bound = 2 * reach * 1.01 + 32;
  Span = Grow(Live, bound, bound, bound, bound);
  Partial = true;
  Begin(t.Get(), source, PixelView(TextureWidth(source), TextureHeight(source)));
  const bool prefilter = Amount > 1 && (Kind == 1 || Kind == 2);
  if (prefilter) {
    Select(Screen, VertBinomialShader.Get());
    SetConstants(Screen, 0, 1 / TextureWidth(source), 1 / TextureHeight(source));
  }
  DrawRegion(Screen, source, AsFloat(PictureRect), p,
             {float(PictureRect.left), float(PictureRect.top)}, k, k);
  DrawEdgeStrips(Screen, source, ClipRect.left, ClipRect.top, cw, ch, land, l, edges, k);
  if (prefilter) Select(Screen, nullptr);
  EndTarget(Screen);
  auto u = Pool->Acquire(Screen);
  TCustomTexture* T = t.Get();
  TCustomTexture* U = u.Get();
  const double theta = Direction;
  switch (Kind) {
    case 0:
      if (Amount <= 20) {
        const double s = Amount >= 1 ? 1 : Amount;
        Pass(T, U, Along(s / TextureWidth(T), s / TextureHeight(T), theta), Amount, Amount);
        Pass(U, nullptr, Along(s / TextureWidth(U), s / TextureHeight(U), theta + std::numbers::pi),
             Amount, Amount);
      } else {
        TCustomTexture* x = LongRun(T, U, theta);
        x = LongRun(x, x == T ? U : T, theta + std::numbers::pi);
        Screen->SetView(OutputView(SavedView, ViewportRect, ClipView, ClipRect));
        DrawThrough({&x, 1}, nullptr, Live);
      }
      break;
    case 1:
    case 2:
      if (Amount <= 1) {
        Prefilter(T, U, true);
        Screen->SetView(OutputView(SavedView, ViewportRect, ClipView, ClipRect));
        Select(Screen, HalfRes ? BinomialMixShader.Get() : HorzBinomialShader.Get());
        SetConstants(Screen, 0, Amount / TextureWidth(U), Amount / TextureHeight(U), Amount);
        if (HalfRes) {
          // The sharp source cross-faded with the binomial of the half-size picture.
          const TFloatPoint c = Centred(U);
          TCustomTexture* textures[2] = {source, U};
          const TFloatRect rects[2] = {
              AsFloat(PictureRect), TFloatRect{c.x, c.y, float(c.x + pw / 2), float(c.y + ph / 2)}};
          const TFloatPoint corner{float(PictureRect.left), float(PictureRect.top)};
          Screen->DrawColoredQuad(textures, 2, {corner.x, corner.y, 0}, corner, {1, 0, 0},
                                  {0, 1, 0}, rects, White, White, White, White);
        } else {
          DrawThrough(
              {&U, 1}, nullptr,
              Inside(Grow(Live, 2 * Amount, 0, 2 * Amount, 0), TextureWidth(U), TextureHeight(U)));
        }
        Select(Screen, nullptr);
      } else {
        Prefilter(T, U, false);
        const bool iterated = Kind == 2 && Amount > 20;
        BokehStep(U, T, theta + std::numbers::pi / 2, iterated);
        BokehStep(T, U, theta - std::numbers::pi / 6, iterated);
        BokehStep(U, nullptr, theta - 5 * std::numbers::pi / 6, iterated);
      }
      break;
    case 4: {
      const double f = Amount / 25, g = Amount / 5;
      const double angles[3] = {std::numbers::pi / 2, -std::numbers::pi / 6,
                                -5 * std::numbers::pi / 6};
      TCustomTexture* from = T;
      TCustomTexture* to = U;
      for (std::int32_t i = 0; i < 6; ++i) {
        const double step = i % 2 == 0 ? f : g;
        Pass(from, i == 5 ? nullptr : to,
             Along(step / TextureWidth(from), step / TextureHeight(from), angles[i / 2]), 5, 5);
        std::swap(from, to);
      }
      break;
    }
    default: {
      const double h = Amount / 15;
      Pass(T, U, Along(h / TextureWidth(T), h / TextureHeight(T), std::numbers::pi / 2), 15, 15);
      Pass(U, T, Along(h / TextureWidth(U), h / TextureHeight(U), -std::numbers::pi / 6), 15, 15);
      Pass(T, nullptr, Along(h / TextureWidth(T), h / TextureHeight(T), -5 * std::numbers::pi / 6),
           15, 15);
      break;
    }
  }
  Pool->Release(std::move(u));
  Pool->Release(std::move(t));
}

// --- edge extension for normal maps ---

void TNormalMapEnlargeFilter::Prepare() {
  ViewportRect = ScreenViewport(Screen);
  MakePool(Pool, ViewportRect.right, ViewportRect.bottom);
}

void TNormalMapEnlargeFilter::Setup(double amount, const TFloatRect& pictureRect,
                                    const TFloatRect& clipRect) {
  Amount = amount;
  PictureRect = pictureRect;
  ClipRect = clipRect;
}

void TNormalMapEnlargeFilter::Dispose() {
  ReleasePool(Pool);
  TCommonGpuFilter::Dispose();
}

void TNormalMapEnlargeFilter::Apply(TRenderTargetTexture* source, const T3DViewParams& view) {
  const T3DViewParams kept = view;
  const double t = Amount * 0.5;
  const double pw = double(PictureRect.right) - PictureRect.left;
  const double ph = double(PictureRect.bottom) - PictureRect.top;
  const double cw = double(ClipRect.right) - ClipRect.left;
  const double ch = double(ClipRect.bottom) - ClipRect.top;
  const TEdges edges = EdgesInside(ClipRect.left, ClipRect.top, cw, ch, PictureRect.left,
                                   PictureRect.top, pw, ph, t);
  auto target = Pool->Acquire(Screen);
  BeginTarget(Screen, target.Get(), PixelView(TextureWidth(source), TextureHeight(source)));
  DrawRegion(Screen, source, PictureRect, {0, 0}, {PictureRect.left, PictureRect.top}, 1, 1);
  // Strips left of or above the target's origin fall outside it and are lost.
  DrawEdgeStrips(Screen, source, ClipRect.left, ClipRect.top, cw, ch,
                 {ClipRect.left - PictureRect.left, ClipRect.top - PictureRect.top}, t, edges);
  EndTarget(Screen);
  const std::int32_t L = kept.Viewport.left, T0 = kept.Viewport.top;
  const double tw = TextureWidth(target.Get()), th = TextureHeight(target.Get());
  T3DViewParams v;
  v.Viewport = {L, T0, L + std::int32_t(tw), T0 + std::int32_t(th)};
  v.VisibleArea = {0, 0, float(tw), float(th)};
  v.Scale = {float(tw), float(th)};
  v.PixelOrigin = {float(L), float(T0)};
  Screen->SetView(v);
  DrawRegion(Screen, target.Get(), Whole(target.Get()), {PictureRect.left, PictureRect.top}, {0, 0},
             1, 1);
  Pool->Release(std::move(target));
}

}  // namespace kyv
