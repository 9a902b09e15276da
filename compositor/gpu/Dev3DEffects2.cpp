#include "compositor/gpu/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

namespace {

// The byte of a vertex value: truncated, low eight bits kept.
std::uint8_t ValueByte(float value) {
  if (!(std::fabs(value) < 2147483648.0f)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

std::uint32_t WhiteWithAlphaValue(float value) {
  return (std::uint32_t(ValueByte(value)) << 24) | 0x00FFFFFFu;
}

std::uint32_t Grey(float value) {
  const std::uint32_t v = ValueByte(value);
  return 0xFF000000u | (v << 16) | (v << 8) | v;
}

TRect Intersection(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return EmptyClipSentinel;
  return r;
}

bool IsEmptyEffectRect(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace

// --- copy batch ---

void TCopyBatch::AddBlock(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          std::int32_t dx, std::int32_t dy) {
  if (FreeWidth < w || FreeHeight < h) FlushBlocks();
  const std::int32_t px = TCustomD3DEffecter::StagingSize - FreeWidth;
  const std::int32_t py = TCustomD3DEffecter::StagingSize - FreeHeight;
  // The free area stays the corner right of or below the block, so no two places overlap.
  if (w < h)
    FreeWidth -= w;
  else
    FreeHeight -= h;
  Sources[Count] = {x, y, x + w, y + h};
  Places[Count] = {px, py, px + w, py + h};
  Destinations[Count] = {dx, dy, dx + w, dy + h};
  if (++Count == TCustomD3DEffecter::MaxCopyBlocks) FlushBlocks();
}

void TCopyBatch::FlushBlocks() {
  if (Count > 0 && Flush) Flush(Sources, Places, Destinations, Count);
  FreeWidth = FreeHeight = TCustomD3DEffecter::StagingSize;
  Count = 0;
}

void TCopyBatch::CopyRegion(std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                            std::int32_t height, std::int32_t dstX, std::int32_t dstY) {
  const std::int32_t block = TCustomD3DEffecter::StagingSize;
  for (std::int32_t y = 0; y < height; y += block) {
    const std::int32_t h = std::min(height - y, block);
    for (std::int32_t x = 0; x < width; x += block)
      AddBlock(srcX + x, srcY + y, std::min(width - x, block), h, dstX + x, dstY + y);
  }
  if (Count > 0) FlushBlocks();
}

// --- tiles ---

TD3DTriTile::TD3DTriTile(TEffController* controller, const TRect& bounds, TTileIndex index)
    : TEffTile(controller, bounds, index) {
  if (auto* owner = dynamic_cast<TD3DTriController*>(controller)) Effecter = owner->Effecter;
}

void TD3DTriTile::BeginDraw(bool textured, bool modulate) {
  KYV_ASSERT(!Batch, "BeginDraw inside a drawing");
  KYV_ASSERT(Effecter, "tile without an effecter");
  Batch = Effecter->BeginTileBatch(textured);
  Batch->Modulate = modulate;
  Cut = textured && Effecter->SourceSpan(Span);
  Reach.clear();
}

void TD3DTriTile::EndDraw() {
  KYV_ASSERT(Batch, "EndDraw without a drawing");
  KYV_ASSERT(Effecter, "tile without an effecter");
  Effecter->EndTileBatch(Batch, Cut ? &Reach : nullptr);
  Batch = nullptr;
}

void TD3DTriTile::DrawTriangles(const TPointInfo* points) {
  KYV_ASSERT(Batch, "drawing outside BeginDraw");
  // Vertices on the rectangle's left and top edges move out by two pixels, so that the edge
  // pixels of the picture are always covered.
  const float left = static_cast<float>(Effecter->DrawRect.left);
  const float top = static_cast<float>(Effecter->DrawRect.top);
  T3DPoint p[3];
  TFloatPoint uv[3];
  for (int i = 0; i < 3; ++i) {
    const float x = points[i].x == left ? points[i].x - 2 : points[i].x;
    const float y = points[i].y == top ? points[i].y - 2 : points[i].y;
    p[i] = {x, y, 0};
    uv[i] = {x, y};
  }
  const std::uint32_t c[3] = {WhiteWithAlphaValue(points[0].value),
                              WhiteWithAlphaValue(points[1].value),
                              WhiteWithAlphaValue(points[2].value)};
  AddReaching(p, uv, c);
}

namespace {

struct TEffectClipVertex {
  TFloatPoint UV;
  T3DPoint P;
};

// Keeps the part of a convex polygon on the inner side of one axis-aligned edge of the span.
std::int32_t ClipAgainst(const TEffectClipVertex* in, std::int32_t n, TEffectClipVertex* out,
                         bool vertical, float edge, bool keepBelow) {
  auto coord = [&](const TEffectClipVertex& v) { return vertical ? v.UV.x : v.UV.y; };
  auto inside = [&](const TEffectClipVertex& v) {
    return keepBelow ? coord(v) <= edge : coord(v) >= edge;
  };
  std::int32_t m = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const TEffectClipVertex& a = in[i];
    const TEffectClipVertex& b = in[(i + 1) % n];
    if (inside(a)) out[m++] = a;
    if (inside(a) != inside(b)) {
      const float t = (edge - coord(a)) / (coord(b) - coord(a));
      TEffectClipVertex v;
      v.UV = {a.UV.x + (b.UV.x - a.UV.x) * t, a.UV.y + (b.UV.y - a.UV.y) * t};
      if (vertical)
        v.UV.x = edge;
      else
        v.UV.y = edge;
      v.P = {a.P.x + (b.P.x - a.P.x) * t, a.P.y + (b.P.y - a.P.y) * t, a.P.z + (b.P.z - a.P.z) * t};
      out[m++] = v;
    }
  }
  return m;
}

}  // namespace

void TD3DTriTile::AddReaching(const T3DPoint* positions, const TFloatPoint* uv,
                              const std::uint32_t* colors) {
  if (Cut) {
    // A triangle none of whose samples reach the span changes no pixel. One that does is drawn
    // whole (new vertices along its edges would not lie exactly on its neighbours' edges, and
    // the rasteriser could then leave or double a pixel between them); the part that reaches
    // the span bounds the scissor the batch is drawn through.
    TEffectClipVertex a[8], b[8];
    for (int i = 0; i < 3; ++i) a[i] = {uv[i], positions[i]};
    std::int32_t n = 3;
    n = ClipAgainst(a, n, b, true, Span.left, false);
    n = ClipAgainst(b, n, a, true, Span.right, true);
    n = ClipAgainst(a, n, b, false, Span.top, false);
    n = ClipAgainst(b, n, a, false, Span.bottom, true);
    if (n < 3) return;
    for (std::int32_t i = 0; i < n; ++i) Reach.push_back(a[i].P);
  }
  Batch->AddTriangle(positions[0], positions[1], positions[2], {&uv[0], 1}, {&uv[1], 1},
                     {&uv[2], 1}, colors[0], colors[1], colors[2], 1);
}

void TD3DTriTile::DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) {
  KYV_ASSERT(Batch, "drawing outside BeginDraw");
  Batch->AddTriangle({points[0].x, points[0].y, 0}, {points[1].x, points[1].y, 0},
                     {points[2].x, points[2].y, 0}, {}, {}, {}, colors[0], colors[1], colors[2], 0);
}

void TD3DTriTile::AddTextured(const TPointInfo* source, const T3DPoint* positions) {
  KYV_ASSERT(Batch, "drawing outside BeginDraw");
  const float column = static_cast<float>(Index.Column), row = static_cast<float>(Index.Row);
  TFloatPoint uv[3];
  for (int i = 0; i < 3; ++i) uv[i] = {source[i].x - column, source[i].y - row};
  const std::uint32_t c[3] = {Grey(source[0].value), Grey(source[1].value), Grey(source[2].value)};
  AddReaching(positions, uv, c);
}

void TD3DTriTile::DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) {
  const T3DPoint p[3] = {
      {dest[0].x, dest[0].y, 0}, {dest[1].x, dest[1].y, 0}, {dest[2].x, dest[2].y, 0}};
  AddTextured(source, p);
}

void TD3DTriTile::DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                                 const TColorARGB* colors) {
  KYV_ASSERT(Batch, "drawing outside BeginDraw");
  Batch->AddTriangle({positions[0].x, positions[0].y, positions[0].z},
                     {positions[1].x, positions[1].y, positions[1].z},
                     {positions[2].x, positions[2].y, positions[2].z}, {}, {}, {}, colors[0],
                     colors[1], colors[2], 0);
}

void TD3DTriTile::DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) {
  const T3DPoint p[3] = {{positions[0].x, positions[0].y, positions[0].z},
                         {positions[1].x, positions[1].y, positions[1].z},
                         {positions[2].x, positions[2].y, positions[2].z}};
  AddTextured(source, p);
}

// --- controller ---

TEffTile* TD3DTriController::CreateTile(const TRect& bounds, TTileIndex index) {
  return new TD3DTriTile(this, bounds, index);
}

void TD3DTriController::GetBounds(TRect& rect) {
  rect = Effecter ? Effecter->ClipRect : TRect{};
}

// --- effecter ---

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* slidePool)
    : Screen(screen), SlidePool(slidePool) {
  KYV_ASSERT(screen, "effecter without a screen");
  CapturePool = MakeRef<TRenderTargetManager>(false, false, false);
  CapturePool->SetSize(screen->DeviceRect.right - screen->DeviceRect.left,
                       screen->DeviceRect.bottom - screen->DeviceRect.top);
  TexturedBatch = MakeRef<TVertexBuffer>(screen);
  PlainBatch = MakeRef<TVertexBuffer>(screen);
  Controller = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::Dispose() {
  ReleaseTargets();
  TexturedBatch.Reset();
  PlainBatch.Reset();
  Staging.Reset();
  // Whoever still holds the controller must not reach a gone effecter through it.
  if (Controller) Controller->Effecter = nullptr;
  Controller.Reset();
  CapturePool.Reset();
  TRefObject::Dispose();
}

void TCustomD3DEffecter::SetBounds(const TRect& rect) {
  CapturePool->SetSize(rect.right - rect.left, rect.bottom - rect.top);
  DrawRect = rect;
  const float xs[2] = {static_cast<float>(rect.left), static_cast<float>(rect.right)};
  const float ys[2] = {static_cast<float>(rect.top), static_cast<float>(rect.bottom)};
  Controller->SetGrid(xs, 1, ys, 1);
}

void TCustomD3DEffecter::AcquireTargets(bool both) {
  if (both) {
    KYV_ASSERT(SlidePool, "effecter without a slide pool");
    if (!TargetA) TargetA = SlidePool->Acquire(Screen);
    if (!TargetB) TargetB = SlidePool->Acquire(Screen);
  } else if (!TargetA) {
    TargetA = CapturePool->Acquire(Screen);
  }
}

void TCustomD3DEffecter::ReleaseTargets() {
  for (TRef<TRenderTargetTexture>* slot : {&TargetA, &TargetB}) {
    TRef<TRenderTargetTexture> target = std::move(*slot);
    if (!target) continue;
    // A target whose pool is gone has nowhere to go back to; dropping it frees it.
    TRef<TRenderTargetManager> pool = target->Pool;
    if (pool) pool->Release(std::move(target));
  }
}

TRenderTargetTexture* TCustomD3DEffecter::GetSlideTarget(std::int32_t index) {
  if (index == 0) return TargetA.Get();
  if (index == 1) return TargetB.Get();
  KYV_ASSERT_FAIL("slide target index " + std::to_string(index));
  return nullptr;
}

void TCustomD3DEffecter::RenderSlide(const TEffecterCallback& callback) {
  TRenderTargetTexture* target = Toggle == 1 ? TargetB.Get() : TargetA.Get();
  KYV_ASSERT(target, "RenderSlide without slide targets");
  const TRect r{DrawRect.left, DrawRect.top, DrawRect.left + target->Size.cx,
                DrawRect.top + target->Size.cy};
  const TRect visible = Intersection(r, ClipRect);
  // With nothing visible the target goes at the slide's own place: the sentinel's corner as
  // an origin would overflow the target rectangle.
  const TPoint origin =
      IsEmptyEffectRect(visible) ? TPoint{r.left, r.top} : TPoint{visible.left, visible.top};
  Screen->SetRenderTarget(target->CreateDeviceTexture(), origin.x, origin.y, 0);
  Screen->Clear(0, true);
  callback(visible);
  Screen->SetRenderTarget(nullptr, 0, 0, 0);
}

TEffController* TCustomD3DEffecter::CaptureLayer(const TEffecterCallback& callback,
                                                 bool extendEdges) {
  KYV_ASSERT(TargetA, "CaptureLayer without a capture target");
  const TRect r{DrawRect.left, DrawRect.top, DrawRect.left + TargetA->Size.cx,
                DrawRect.top + TargetA->Size.cy};
  const TRect clip = Intersection(r, ClipRect);
  Screen->SetRenderTarget(TargetA->CreateDeviceTexture(), r.left, r.top, 0);
  Screen->Clear(0x00808080u, true);
  callback(clip);
  Screen->SetRenderTarget(nullptr, 0, 0, 0);
  // Nothing visible was drawn, so there is no edge to extend (and the sentinel must not be
  // moved: its edges would overflow).
  if (extendEdges && !IsEmptyEffectRect(clip))
    ExtendEdges(TargetA.Get(),
                {clip.left - r.left, clip.top - r.top, clip.right - r.left, clip.bottom - r.top});
  return Controller.Get();
}

void TCustomD3DEffecter::ExtendEdges(TRenderTargetTexture* target, const TRect& rect) {
  if (!target || IsEmptyEffectRect(rect)) return;
  // Outside what was written since the target's last whole clear every texel holds that clear's
  // colour, and copying such a texel onto another changes nothing: only the stretch of an edge
  // whose source lies in the written rectangle is copied (the whole edge when that is unknown).
  auto written = [&](TRect& w) {
    T3DTexture* d = target->CreateDeviceTexture();
    std::uint32_t color = 0;
    return d && d->GetWrittenSinceClear(w, color);
  };
  TRect w;
  std::int32_t width = rect.right - rect.left;
  if (rect.right < target->Size.cx) {
    std::int32_t top = rect.top, bottom = rect.bottom;
    if (written(w)) {
      const bool inside = rect.right - 1 >= w.left && rect.right - 1 < w.right;
      top = std::max(top, w.top);
      bottom = inside ? std::min(bottom, w.bottom) : top;
    }
    if (bottom > top) CopyRegion(target, rect.right - 1, top, 1, bottom - top, rect.right, top);
    ++width;
  }
  if (rect.bottom < target->Size.cy) {
    std::int32_t left = rect.left, right = rect.left + width;
    if (written(w)) {
      const bool inside = rect.bottom - 1 >= w.top && rect.bottom - 1 < w.bottom;
      left = std::max(left, w.left);
      right = inside ? std::min(right, w.right) : left;
    }
    if (right > left) CopyRegion(target, left, rect.bottom - 1, right - left, 1, left, rect.bottom);
  }
}

void TCustomD3DEffecter::CopyRegion(TRenderTargetTexture* target, std::int32_t srcX,
                                    std::int32_t srcY, std::int32_t width, std::int32_t height,
                                    std::int32_t dstX, std::int32_t dstY) {
  if (!target || !Screen || !Screen->IsDeviceReady()) return;
  if (!Staging)
    Staging =
        MakeRef<TRenderTargetTexture>(Screen, TSize{StagingSize, StagingSize}, true, false, false);
  T3DTexture* staging = Staging->CreateDeviceTexture();
  T3DTexture* texture = target->CreateDeviceTexture();
  if (!staging || !texture || !staging->GetSurface(0) || !texture->GetSurface(0)) return;
  T3DRenderer* renderer = Screen->Renderer.Get();
  TCopyBatch batch([&](const TRect* sources, const TRect* places, const TRect* destinations,
                       std::int32_t count) {
    renderer->CopyRects(texture, staging, {sources, std::size_t(count)},
                        {places, std::size_t(count)}, count);
    renderer->CopyRects(staging, texture, {places, std::size_t(count)},
                        {destinations, std::size_t(count)}, count);
  });
  batch.CopyRegion(srcX, srcY, width, height, dstX, dstY);
}

TVertexBuffer* TCustomD3DEffecter::BeginTileBatch(bool textured) {
  if (textured) {
    TCustomTexture* textures[1] = {TargetA.Get()};
    TexturedBatch->BeginBatch(textures, 1);
    return TexturedBatch.Get();
  }
  PlainBatch->BeginBatch({}, 0);
  return PlainBatch.Get();
}

bool TCustomD3DEffecter::SourceSpan(TFloatRect& span) {
  // Only the capture target: its pool's targets are straight-alpha, drawn with the straight blend.
  TRenderTargetTexture* t = TargetA.Get();
  if (!CutTiles || !t || t->Pool.Get() != CapturePool.Get() || t->Premultiplied) return false;
  T3DTexture* d = t->GetDeviceTexture();
  TRect w;
  std::uint32_t color = 0;
  if (!d || !d->GetWrittenSinceClear(w, color) || (color >> 24) != 0) return false;
  if (IsEmptyEffectRect(w)) {
    span = {0, 0, -1, -1};  // nothing but the clear: no sample changes the screen
    return true;
  }
  // A linear sample reads the texels round its point, at most a texel away; clamped sampling
  // repeats the edge texels out to infinity.
  constexpr float Far = 1e30f;
  span.left = w.left - 1 <= 0 ? -Far : float(w.left - 1);
  span.top = w.top - 1 <= 0 ? -Far : float(w.top - 1);
  span.right = w.right + 1 >= t->Size.cx ? Far : float(w.right + 1);
  span.bottom = w.bottom + 1 >= t->Size.cy ? Far : float(w.bottom + 1);
  return true;
}

void TCustomD3DEffecter::EndTileBatch(TVertexBuffer* batch, const std::vector<T3DPoint>* reach) {
  if (!batch) return;
  T3DRenderer* renderer = Screen && Screen->IsDeviceReady() ? Screen->Renderer.Get() : nullptr;
  const bool limit = renderer && reach && !reach->empty() && renderer->SetScissorToPoints(*reach);
  // Off again even when the flush throws: a scissor left on would clip every later draw.
  struct TScissorOff {
    T3DRenderer* Renderer;
    ~TScissorOff() {
      if (Renderer) Renderer->SetScissorToPoints({});
    }
  } off{limit ? renderer : nullptr};
  batch->Flush();
}

}  // namespace kyv
