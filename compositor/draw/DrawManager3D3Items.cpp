// How the draw manager draws one item: directly, through a blurred or sharpened pass, or into a
// nested opacity or grading layer; the layer brackets items and the root item open; and the
// transition between two items.
#include <algorithm>
#include <cmath>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawShading.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "device3d/DX11Classes.h"

namespace kyv {

namespace {

constexpr TColorARGB Transparent = 0;
constexpr TColorARGB OpaqueBlackColor = 0xFF000000;
constexpr std::uint32_t OpaqueWhite = 0xFFFFFFFF;
constexpr T3DPoint Origin3D{0, 0, 0};
constexpr T3DPoint UnitX{1, 0, 0};
constexpr T3DPoint UnitY{0, 1, 0};
// The smallest blur that blurs; GetBlur answers in single precision, so the threshold is the
// single nearest to it (an item set to 0.00001 is blurred).
constexpr float BlurThreshold = 0.00001f;

// White with the low byte of trunc(percent × 2.55) as alpha; NaN gives 0.
std::uint32_t WhiteWithOpacity(double percent) {
  double a = std::trunc(percent * 2.55);
  std::int64_t alpha = std::isnan(a) ? 0 : static_cast<std::int64_t>(std::fmod(a, 256.0));
  return WhiteWithAlpha(static_cast<std::uint8_t>(alpha & 0xFF));
}

bool SameView(const T3DViewParams& a, const T3DViewParams& b) {
  auto same = [](const TFloatRect& p, const TFloatRect& q) {
    return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom;
  };
  return a.Viewport == b.Viewport && same(a.VisibleArea, b.VisibleArea) && a.Scale.x == b.Scale.x &&
         a.Scale.y == b.Scale.y && a.PixelOrigin.x == b.PixelOrigin.x &&
         a.PixelOrigin.y == b.PixelOrigin.y && a.OffsetX == b.OffsetX && a.OffsetY == b.OffsetY;
}

TFloatPoint ViewportCorner(const T3DViewParams& view) {
  return {static_cast<float>(view.Viewport.left), static_cast<float>(view.Viewport.top)};
}

}  // namespace

// --- shared steps ---

// A change of target sets the target and its view and clears: one hold of the device for all
// their calls, as for views. The target's device texture is made before, outside the hold: its
// making registers it with the screen under the screen's own lock.
void T3DDrawer::PushTarget(TRenderTargetTexture* target, TColorARGB clearColor) {
  T3DTexture* texture = target->GetDeviceTexture();
  TDX11LockGuard device;
  Screen->SetRenderTarget(texture, 0, 0, 0);
  Screen->Clear(clearColor, true);
}

void T3DDrawer::PopTarget() {
  TDX11LockGuard device;
  Screen->SetRenderTarget(nullptr, 0, 0, 0);
}

void T3DDrawer::SelectGrading(const TColorGradeInfo& grade) {
  SelectShader(grade.Mode == 1 ? ColorGradePremShader.Get() : ColorGradeLinearPremShader.Get());
  if (IsReady()) {
    if (grade.TableA) Screen->Renderer->SetTexture(1, grade.TableA->GetDeviceTexture());
    if (grade.TableB) Screen->Renderer->SetTexture(2, grade.TableB->GetDeviceTexture());
  }
  SetShaderParam(Screen, 0, {grade.Blend});
}

void T3DDrawer::DeselectGrading() {
  SelectShader(nullptr);
  UnbindTables(Screen, 1, 2);
}

// --- one item ---

bool T3DDrawer::DrawItem(TDrawItem* item) {
  if (!InBlurPass) {
    const float blur = item->GetBlur();
    if (blur >= BlurThreshold || (blur < 0 && !UnsharpTarget)) {
      // Items inside a blurred or sharpened item are drawn plainly: the nested DrawItemInView
      // reaches this operation again with the pass flag set.
      InBlurPass = true;
      struct TPassGuard {
        bool& Flag;
        ~TPassGuard() { Flag = false; }
      } passGuard{InBlurPass};
      if (blur > 0) {
        DrawnBounds = EmptyDrawnBounds;
        DrawItemBlurred(item, static_cast<float>(blur / 1000.0 * GetViewScale()));
        return true;
      }
      BeginUnsharpLayer();
      const bool result = DrawItemInView(item, MakeTargetView(UnsharpView));
      EndUnsharpLayer(static_cast<float>(-(blur / 100.0) * GetViewScale()));
      return result;
    }
  }
  const bool opacityLayer = item->IsNestedOpacity() && item->GetOpacity() < 100;
  const bool gradingLayer = item->IsNestedColorisation();
  if (!opacityLayer && !gradingLayer) return RenderFrame(item);
  if (!(item->GetOpacity() > 0) && !gradingLayer) return RenderFrame(item);

  T3DViewParams saved;
  Screen->GetView(saved);
  TRef<TRenderTargetTexture> layer = LayerPool->Acquire(Screen);
  PushTarget(layer.Get(), Transparent);
  const T3DViewParams target = MakeTargetView(saved);
  T3DViewParams second;
  Screen->GetView(second);
  bool result;
  {
    TItemViewScope scope(this, target, second);
    result = RenderFrame(item);
  }
  PopTarget();
  SetOriginView(ViewportCorner(saved));
  const std::uint32_t color = opacityLayer ? WhiteWithOpacity(item->GetOpacity()) : OpaqueWhite;
  TColorGradeInfo grade;
  if (gradingLayer) item->GetColorGrade(grade, this);
  if (grade.Mode != 0) SelectGrading(grade);
  TCustomTexture* textures[] = {layer.Get()};
  const TFloatRect region = ContentRect(layer.Get());
  Screen->DrawColoredQuad(textures, 1, Origin3D, {0, 0}, UnitX, UnitY, {&region, 1}, color, color,
                          color, color);
  if (grade.Mode != 0) DeselectGrading();
  ApplyView(saved);
  LayerPool->Release(std::move(layer));
  return result;
}

void T3DDrawer::DrawItemBlurred(TDrawItem* item, float amount) {
  Screen->GetView(BlurLayerView);
  // Read before drawing: the item's Draw commits its state.
  const bool still = item->TracksChanges() && !item->IsChanged() && ShaderStack->Count() == 0;
  TKeptBlur key;
  if (still) key = BlurKeyOf(item, amount);
  TKeptBlur* kept = FindKeptBlur(item);
  if (kept && still && CanReuse(*kept, key)) {
    DrawKeptBlur(kept->Target.Get());
    kept->Frame = FrameSerial;
    DrawnBounds = kept->Bounds;
    return;
  }
  // An item drawn twice in a frame in two ways keeps the first; the second is drawn plainly
  // rather than each drawing taking the other's place every frame.
  const bool taken = kept && kept->Frame == FrameSerial;
  if (!taken) ForgetKeptBlur(item);

  TRef<TRenderTargetTexture> layer = LayerPool->Acquire(Screen);
  PushTarget(layer.Get(), Transparent);
  const bool outerUntracked = UntrackedSource;
  UntrackedSource = false;
  DrawItemInView(item, MakeTargetView(BlurLayerView));
  const bool untracked = UntrackedSource;
  UntrackedSource = outerUntracked || untracked;
  PopTarget();
  // An item that stood still since the last frame is likely to stand still in the next: its
  // blurred layer is drawn into a target of its own, composited, and kept. Not when nothing was
  // drawn, nor when the item's drawing opened a text layer of its own (which takes the view).
  const bool drawn = DrawnBounds.left < DrawnBounds.right && DrawnBounds.top < DrawnBounds.bottom;
  if (still && !taken && !untracked && drawn && KeptBlurs.size() < KeptBlurRoom(LayerPool->Size) &&
      SameView(BlurLayerView, key.LayerView)) {
    TKeptBlur entry = key;
    entry.Target = LayerPool->Acquire(Screen);
    PushTarget(entry.Target.Get(), Transparent);
    ApplyBlur(item, layer.Get(), amount, MakeTargetView(BlurLayerView));
    PopTarget();
    ApplyView(BlurLayerView);
    DrawKeptBlur(entry.Target.Get());
    entry.DeviceTexture = TRef<T3DTexture>(entry.Target->GetDeviceTexture());
    entry.Bounds = DrawnBounds;
    entry.Frame = FrameSerial;
    if (entry.DeviceTexture)
      KeptBlurs.push_back(std::move(entry));
    else
      ReleaseKeptTarget(entry.Target);
  } else {
    ApplyBlur(item, layer.Get(), amount, BlurLayerView);
  }
  ApplyView(BlurLayerView);
  LayerPool->Release(std::move(layer));
}

void T3DDrawer::ApplyBlur(TDrawItem* item, TRenderTargetTexture* layer, float amount,
                          const T3DViewParams& view) {
  const TFloatRect& v = BlurLayerView.VisibleArea;
  const TFloatRect clip{std::max(0.0f, v.left), std::max(0.0f, v.top),
                        std::min(v.right, static_cast<float>(TargetRect.right - TargetRect.left)),
                        std::min(v.bottom, static_cast<float>(TargetRect.bottom - TargetRect.top))};
  const bool dynamic = item->IsDynamicSlide();
  std::int32_t mode = item->GetBlurMode();
  // Modes beyond the known ones blur like the default mode, with this item's own values.
  if (mode >= 6) mode = 1;
  if (mode < 2) {
    BlurFilter->Setup(amount, DrawnBounds, clip, mode == 1, false, dynamic);
    BlurFilter->Apply(layer, view);
  } else {
    static constexpr std::int32_t kinds[] = {2, 0, 3, 4};
    static constexpr bool extendEdges[] = {true, true, false, false};
    DirectionBlurFilter->Setup(amount, DrawnBounds, clip, kinds[mode - 2], item->GetBokeh(),
                               item->GetBlurDirection(), false, extendEdges[mode - 2], dynamic);
    DirectionBlurFilter->Apply(layer, view);
  }
}

// --- kept blurred layers ---

T3DDrawer::TKeptBlur T3DDrawer::BlurKeyOf(TDrawItem* item, float amount) {
  TKeptBlur key;
  key.Item = TRef<TDrawItem>(item);
  key.LayerView = BlurLayerView;
  key.ItemView = View;
  key.Screen = TargetRect;
  key.Camera = Camera;
  key.ScaleX = ScaleX;
  key.ScaleY = ScaleY;
  key.Amount = amount;
  key.Mode = item->GetBlurMode();
  key.Bokeh = item->GetBokeh();
  key.Direction = item->GetBlurDirection();
  key.Dynamic = item->IsDynamicSlide();
  // A layer opacity lent from above (a dialog's fade) reaches the item's own opacity without
  // marking it changed.
  key.Opacity = item->GetOpacity();
  key.InSlideEffect = InSlideEffect;
  key.CaptureMode = item->CaptureMode;
  return key;
}

T3DDrawer::TKeptBlur* T3DDrawer::FindKeptBlur(TDrawItem* item) {
  for (TKeptBlur& kept : KeptBlurs)
    if (kept.Item.Get() == item) return &kept;
  return nullptr;
}

bool T3DDrawer::CanReuse(const TKeptBlur& kept, const TKeptBlur& key) const {
  // Only from one frame to the next: a frame that did not draw the item may have committed a
  // change of it without this drawer seeing it.
  if (kept.Frame + 1 < FrameSerial) return false;
  // A lost device takes the target's content with its device texture.
  if (!kept.Target || !kept.DeviceTexture ||
      kept.Target->GetDeviceTexture() != kept.DeviceTexture.Get() ||
      kept.Target->Size != LayerPool->Size)
    return false;
  const T3DPoint& c = kept.Camera;
  return SameView(kept.LayerView, key.LayerView) && SameView(kept.ItemView, key.ItemView) &&
         kept.Screen == key.Screen && c.x == key.Camera.x && c.y == key.Camera.y &&
         c.z == key.Camera.z && kept.ScaleX == key.ScaleX && kept.ScaleY == key.ScaleY &&
         kept.Amount == key.Amount && kept.Mode == key.Mode && kept.Bokeh == key.Bokeh &&
         kept.Direction == key.Direction && kept.Dynamic == key.Dynamic &&
         kept.Opacity == key.Opacity && kept.InSlideEffect == key.InSlideEffect &&
         kept.CaptureMode == key.CaptureMode;
}

void T3DDrawer::ForgetKeptBlur(TDrawItem* item) {
  for (auto it = KeptBlurs.begin(); it != KeptBlurs.end(); ++it)
    if (it->Item.Get() == item) {
      ReleaseKeptTarget(it->Target);
      KeptBlurs.erase(it);
      return;
    }
}

void T3DDrawer::DropUnusedBlurs() {
  for (auto it = KeptBlurs.begin(); it != KeptBlurs.end();) {
    if (it->Frame == FrameSerial) {
      ++it;
      continue;
    }
    ReleaseKeptTarget(it->Target);
    it = KeptBlurs.erase(it);
  }
}

std::size_t T3DDrawer::KeptBlurRoom(const TSize& poolSize) {
  // Each kept layer holds a target of the pool's size: 16 MB for a 1080p screen, 64 MB for a
  // 4K one. Four at most, and no more than 64 MB together, but always one.
  constexpr std::size_t MaxLayers = 4;
  constexpr double MaxBytes = 64.0 * 1024 * 1024;
  const double bytes = 4.0 * std::max(poolSize.cx, 1) * std::max(poolSize.cy, 1);
  return std::clamp<std::size_t>(static_cast<std::size_t>(MaxBytes / bytes), 1, MaxLayers);
}

void T3DDrawer::ReleaseKeptTarget(TRef<TRenderTargetTexture>& target) {
  // A target of the size before a resize has no place in the pool any more.
  if (target && LayerPool && target->Size == LayerPool->Size) LayerPool->Release(std::move(target));
  target.Reset();
}

void T3DDrawer::DrawKeptBlur(TRenderTargetTexture* target) {
  // As a slide layer: the filter drew into the target through the layer's own view, so its
  // pixels land one to one at the view's corner; every filter output is premultiplied.
  CompositeLayer(target, BlurLayerView);
  ApplyView(BlurLayerView);
}

void T3DDrawer::CompositeLayer(TRenderTargetTexture* target, const T3DViewParams& view) {
  SetOriginView(ViewportCorner(view));
  SelectShader(Premul4Shader.Get());
  Screen->DrawTextureQuad(target, Origin3D, {0, 0}, UnitX, UnitY, ContentRect(target));
  SelectShader(nullptr);
}

// --- sharpening ---

void T3DDrawer::BeginUnsharpLayer() {
  Screen->GetView(UnsharpView);
  UnsharpTarget = LayerPool->Acquire(Screen);
  PushTarget(UnsharpTarget.Get(), Transparent);
}

void T3DDrawer::EndUnsharpLayer(float amount) {
  PopTarget();
  TRenderTargetTexture* layer = UnsharpTarget.Get();
  SelectShader(UnsharpShader.Get());
  SetShaderParam(Screen, 0,
                 {1.0f / static_cast<float>(layer->Size.cx),
                  1.0f / static_cast<float>(layer->Size.cy), 0.0f, amount / 100.0f});
  SetOriginView(ViewportCorner(UnsharpView));
  Screen->DrawTextureQuad(layer, Origin3D, {0, 0}, UnitX, UnitY, ContentRect(layer));
  ApplyView(UnsharpView);
  SelectShader(nullptr);
  LayerPool->Release(std::move(UnsharpTarget));
  UnsharpTarget.Reset();
}

// --- blur layer of text objects ---

void T3DDrawer::BeginTextLayer() {
  if (BlurLayerTarget) return;
  InBlurPass = true;
  DrawnBounds = EmptyDrawnBounds;
  Screen->GetView(BlurLayerView);
  BlurLayerTarget = LayerPool->Acquire(Screen);
  PushTarget(BlurLayerTarget.Get(), Transparent);
  View = MakeTargetView(BlurLayerView);
  ApplyView(View);
}

void T3DDrawer::EndTextLayer(float amount, bool wholeTarget) {
  PopTarget();
  InBlurPass = false;
  const float tw = static_cast<float>(TargetRect.right - TargetRect.left),
              th = static_cast<float>(TargetRect.bottom - TargetRect.top);
  const TFloatRect& v = BlurLayerView.VisibleArea;
  const TFloatRect clip = wholeTarget ? FloatRect(0, 0, tw, th)
                                      : FloatRect(std::max(0.0f, v.left), std::max(0.0f, v.top),
                                                  std::min(v.right, tw), std::min(v.bottom, th));
  View = BlurLayerView;
  BlurFilter->Setup(amount * GetViewScale(), DrawnBounds, clip, false, false, false);
  BlurFilter->Apply(BlurLayerTarget.Get(), BlurLayerView);
  ApplyView(BlurLayerView);
  LayerPool->Release(std::move(BlurLayerTarget));
  BlurLayerTarget.Reset();
}

// --- motion blur ---

void T3DDrawer::BeginMotionBlur() {
  Screen->GetView(MotionView);
  MotionTarget = AccumPool->Acquire(Screen);
  PushTarget(MotionTarget.Get(), OpaqueBlackColor);
}

void T3DDrawer::AddMotionBlurFrame(double weight, double scale) {
  TRef<TRenderTargetTexture> next = AccumPool->Acquire(Screen);
  PushTarget(next.Get(), OpaqueBlackColor);
  if (!MotionAccum) {
    MotionAccum = AccumPool->Acquire(Screen);
    PushTarget(MotionAccum.Get(), OpaqueBlackColor);
    PopTarget();
  }
  SelectShader(MotionBlurShader.Get());
  SetShaderParam(Screen, 0, {static_cast<float>(weight), static_cast<float>(scale)});
  SetOriginView(ViewportCorner(MotionView));
  TCustomTexture* textures[] = {MotionAccum.Get(), MotionTarget.Get()};
  const TFloatRect regions[] = {ContentRect(MotionAccum.Get()), ContentRect(MotionTarget.Get())};
  Screen->DrawColoredQuad(textures, 2, Origin3D, {0, 0}, UnitX, UnitY, regions, OpaqueWhite,
                          OpaqueWhite, OpaqueWhite, OpaqueWhite);
  SelectShader(nullptr);
  PopTarget();
  AccumPool->Release(std::move(MotionAccum));
  MotionAccum = std::move(next);
}

void T3DDrawer::EndMotionBlur() {
  PopTarget();
  if (MotionAccum)
    AccumPool->Release(std::move(MotionTarget));
  else
    MotionAccum = std::move(MotionTarget);
  MotionTarget.Reset();
  SetOriginView(ViewportCorner(MotionView));
  Screen->DrawTextureQuad(MotionAccum.Get(), Origin3D, {0, 0}, UnitX, UnitY,
                          ContentRect(MotionAccum.Get()));
  AccumPool->Release(std::move(MotionAccum));
  MotionAccum.Reset();
}

// --- slide layers ---

TRef<TRenderTargetTexture> T3DDrawer::BeginSlideLayer() {
  TRef<TRenderTargetTexture> layer = LayerPool->Acquire(Screen);
  PushTarget(layer.Get(), Transparent);
  return layer;
}

void T3DDrawer::EndSlideLayer() {
  PopTarget();
}

void T3DDrawer::DrawLayer(TRef<TRenderTargetTexture> target, std::uint8_t opacity,
                          const T3DViewParams& view) {
  const std::uint8_t previous = target->Opacity;
  target->Opacity = opacity;
  CompositeLayer(target.Get(), view);
  target->Opacity = previous;
  LayerPool->Release(std::move(target));
}

// --- transitions ---

void T3DDrawer::DrawCaptureItem(const TRect& /*clip*/) {
  DrawItemInView(CaptureItem, CaptureView);
}

void T3DDrawer::Capture(TEffectItem* effect, TDrawItem* item, const T3DViewParams& view,
                        bool reversePush) {
  CaptureItem = item;
  CaptureView = MakeTargetView(view);
  TEffController* source = Effecter->CaptureLayer(
      [this](const TRect& clip) { DrawCaptureItem(clip); }, effect->Filter->MovesPictures);
  CaptureItem = nullptr;
  effect->Source = source;
  auto* push = reversePush ? static_cast<TShiftFilter*>(effect->Filter.Get()) : nullptr;
  if (push) push->ReverseSlide();
  DrawItemInView(effect, MakeCenteredView(view));
  if (push) push->ReverseSlide();
}

void T3DDrawer::DrawTransition(TDrawItem* itemA, TDrawItem* itemB, TKyvFilter* transition,
                               const T3DViewParams& viewA, const TFloatPoint& sizeB) {
  T3DViewParams viewB = viewA;
  const TRect& vp = viewA.Viewport;
  viewB.Scale = sizeB;
  viewB.PixelOrigin = {
      static_cast<float>(vp.left) + (static_cast<float>(vp.right - vp.left) - sizeB.x) * 0.5f,
      static_cast<float>(vp.top) + (static_cast<float>(vp.bottom - vp.top) - sizeB.y) * 0.5f};
  if (!transition) {
    DrawItemInView(itemA, viewA);
    return;
  }
  const TRect rect = RoundedRect(viewA.VisibleArea);
  auto empty = [](const TRect& r) { return r.right <= r.left || r.bottom <= r.top; };
  TDrawFilter* filter = transition->Filter.Get();
  const bool keep =
      filter && (dynamic_cast<TSlideEffFilter*>(filter) || filter->PlaceRect == rect ||
                 (empty(filter->PlaceRect) && empty(rect)));
  if (!keep) {
    transition->Filter = MakeTransitionFilter(rect, transition->Effect.Get(), transition->Duration,
                                              transition->SmoothLine, itemB);
    filter = transition->Filter.Get();
    if (filter) filter->PlaceRect = rect;
  }
  if (filter) filter->SetTime(static_cast<float>(transition->Time));
  if (!filter || transition->Time < 0 || transition->Time >= filter->Duration) {
    DrawItemInView(itemB, viewB);
    return;
  }
  // Keeps the filter alive for the frame even if an item replaces the record's filter.
  TRef<TDrawFilter> hold(filter);

  if (auto* slide = dynamic_cast<TSlideEffFilter*>(filter)) {
    itemA->CaptureMode = slide->CaptureMode;
    itemB->CaptureMode = slide->CaptureMode;
    InSlideEffect = true;
    Effecter->AcquireTargets(true);
    for (auto [item, view] : {std::pair<TDrawItem*, const T3DViewParams*>{itemA, &viewA},
                              std::pair<TDrawItem*, const T3DViewParams*>{itemB, &viewB}}) {
      CaptureItem = item;
      CaptureView = MakeTargetView(*view);
      CaptureView.VisibleArea = FloatRect(0, 0, static_cast<float>(rect.right - rect.left),
                                          static_cast<float>(rect.bottom - rect.top));
      Effecter->RenderSlide([this](const TRect& clip) { DrawCaptureItem(clip); });
      Effecter->ToggleTarget();
    }
    CaptureItem = nullptr;
    InSlideEffect = false;
    itemA->CaptureMode = 0;
    itemB->CaptureMode = 0;
    slide->SetProgress(static_cast<float>(slide->Progress()));
    slide->DrawSlides(itemA, itemB);
    slide->AttachTargets(Effecter.Get());
    ScaleX = static_cast<double>(sizeB.x) / (rect.right - rect.left);
    ScaleY = static_cast<double>(sizeB.y) / (rect.bottom - rect.top);
    DrawItemInView(slide->EffectItem.Get(), viewB);
    slide->DetachTargets();
    Effecter->ReleaseTargets();
    return;
  }

  auto effect = MakeRef<TEffectItem>();
  effect->Filter = hold;
  Effecter->AcquireTargets(false);
  const double p = filter->Progress();
  const bool firstHalf = p < 0.5;
  TEffectItem* e = effect.Get();
  if (filter->Reverse) {
    if (dynamic_cast<TOverturnEffect*>(filter)) {
      Capture(e, firstHalf ? itemB : itemA, firstHalf ? viewB : viewA, false);
    } else if (dynamic_cast<TTwoSlidesEffect*>(filter)) {
      if (firstHalf) {
        Capture(e, itemA, viewA, false);
        Capture(e, itemB, viewB, false);
      } else {
        Capture(e, itemB, viewB, false);
        Capture(e, itemA, viewA, false);
      }
    } else {
      DrawItemInView(itemB, viewB);
      Capture(e, itemA, viewA, false);
    }
  } else {
    if (dynamic_cast<TOverturnEffect*>(filter)) {
      const double half = transition->Duration * 0.5;
      if (firstHalf) {
        Capture(e, itemA, viewA, false);
        itemB->PrepareFrame(this, half, half);
      } else {
        Capture(e, itemB, viewB, false);
        itemA->PrepareFrame(this, half, half);
      }
    } else if (dynamic_cast<TTwoSlidesEffect*>(filter)) {
      if (firstHalf) {
        Capture(e, itemB, viewB, false);
        Capture(e, itemA, viewA, false);
      } else {
        Capture(e, itemA, viewA, false);
        Capture(e, itemB, viewB, false);
      }
    } else if (dynamic_cast<TPushFilter*>(filter)) {
      Capture(e, itemA, viewA, true);
      Capture(e, itemB, viewB, false);
    } else {
      DrawItemInView(itemA, viewA);
      Capture(e, itemB, viewB, false);
    }
  }
  effect.Reset();
  Effecter->ReleaseTargets();
}

}  // namespace kyv
