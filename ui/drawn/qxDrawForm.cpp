#include "ui/drawn/qxDrawForm.h"

#include "core/base/kvExceptions.h"
#include "image/store/qxImage.h"

namespace kyv {

TDrawerAttachHook DrawerAttachHook = nullptr;

bool IsDarkColor(const TFColor& c) {
  return (std::int32_t(c.R) + c.G + c.B) / 3 < 128;
}

TDevDrawSurface::TDevDrawSurface(TDevDrawer* drawer) : Drawer(drawer) {
  // No font services yet: the surface keeps an empty default font.
  InitImageDrawParams(DrawParams);
}

void TDevDrawSurface::Dispose() {
  Drawer.Reset();
  FreeImageDrawParams(DrawParams);
  TDrawSurfaceEx::Dispose();
}

TRect TDevDrawSurface::WorkingClip() const {
  return Drawer ? IntersectRects(Clip, Drawer->InvalidRect) : TRect{};
}

bool TDevDrawSurface::IsRectVisible(const TRect& rect) {
  TRect r = OffsetRectCopy(rect, Offset.x, Offset.y);
  return !IsEmptyRect(IntersectRects(r, WorkingClip()));
}

void TDevDrawSurface::FillRect(const TRect& rect, TFColorA color) {
  TRect r = IntersectRects(OffsetRectCopy(rect, Offset.x, Offset.y), WorkingClip());
  if (!IsEmptyRect(r)) Drawer->FillRect(r, color);
}

void TDevDrawSurface::DrawTextElement(TRefObject* element, const TPoint&, const TRect&) {
  if (!element || IsEmptyRect(WorkingClip())) return;
  // The image text elements arrive with the text services; no other class can be drawn.
  KYV_ASSERT_FAIL("Wrong TextElement type: " + element->ClassName());
}

void TDevDrawSurface::DrawImage(TImage* image, const TRect& clip, std::int32_t x, std::int32_t y) {
  if (!image) return;
  DrawParams.Origin = {float(x), float(y)};
  DrawImageParams(image, clip, DrawParams);
}

void TDevDrawSurface::DrawImageParams(TImage* image, const TRect& clip, TImageDrawParams& params) {
  if (!image || !Drawer) return;
  TRect device = ImageDeviceBounds(params, image->Params.Size.cx, image->Params.Size.cy);
  TRect work = WorkingClip();
  if (!RectInside(device, clip))
    work = IntersectRects(work, OffsetRectCopy(clip, Offset.x, Offset.y));
  if (IsEmptyRect(work)) return;
  TranslateImageDrawParams(params, float(Offset.x), float(Offset.y));
  TRect visible = IntersectRects(OffsetRectCopy(device, Offset.x, Offset.y), work);
  if (!IsEmptyRect(visible)) Drawer->DrawImage(image, visible, params);
  TranslateImageDrawParams(params, float(-Offset.x), float(-Offset.y));
}

void TDevDrawSurface::Flush(const TRect& rect) {
  if (IsEmptyRect(rect) || !Drawer) return;
  auto params = MakeRef<TRefreshParams>();
  params->Window = Drawer->Target;
  params->Rect = rect;
  Drawer->Present(params.Get());
}

void TDevDrawSurface::SetDrawerBounds(std::uint64_t window, const TRect& rect) {
  if (Drawer) Drawer->SetBounds(window, rect);
}

void TDevDrawSurface::GetFontMetrics(TSurfaceFontMetrics& metrics, const TFontParams&) {
  metrics = TSurfaceFontMetrics{};
}

TRef<TRefObject> TDevDrawSurface::CreateTextElement(const std::u16string&, std::int32_t,
                                                    std::int32_t, const TFontParams&,
                                                    std::uint32_t) {
  return nullptr;
}

void TDevDrawSurface::InvalidateDrawerRect(const TRect& rect) {
  if (!Drawer) return;
  TRect r = IntersectRects(rect, {0, 0, Drawer->Width, Drawer->Height});
  if (!IsEmptyRect(r)) Drawer->Invalidate(r);
}

bool TDevDrawSurface::GetClipRect(TRect& rect) const {
  rect = WorkingClip();
  if (IsEmptyRect(rect)) {
    rect = UnionStartRect;
    return false;
  }
  return true;
}

void TDevDrawSurface::PaintRect(const TRect& rect) {
  if (!Drawer) return;
  Offset = {0, 0};
  Clip = {0, 0, Drawer->Width, Drawer->Height};
  Drawer->BeginPaint(rect);
  InvalidateDrawerRect(rect);
  TRect dirty;
  try {
    if (PaintRequest.Code) PaintRequest.Code(PaintRequest.Data, this);
  } catch (...) {
    Drawer->EndPaint();
    Clip = {};
    throw;
  }
  dirty = Drawer->EndPaint();
  Clip = {};
  Flush(dirty);
}

}  // namespace kyv
