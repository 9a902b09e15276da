/*
 * Runs drawn forms: a form's resize, show or paint reaches PaintRect of its surface, which calls
 * back into RenderSurface between the drawer's BeginPaint and EndPaint and then presents the
 * returned area. Drawing calls arrive in surface coordinates, are shifted by Offset, cut to
 * WorkingClip and passed to the drawer. The surface and its drawer come from the attach-hook
 * chain, so a form may have none, and the form's methods check for that.
 */
#include "ui/drawn/qxDrawForm.h"

#include <utility>

#include "core/base/kvExceptions.h"
#include "image/store/qxImage.h"
#include "ui/app/qxApplication.h"
#include "ui/forms/qxImageTextElement.h"

namespace kyv {

TDrawerAttachHook DrawerAttachHook = nullptr;

bool IsDarkColor(const TFColor& c) {
  return (std::int32_t(c.R) + c.G + c.B) / 3 < 128;
}

TDevDrawSurface::TDevDrawSurface(TDevDrawer* drawer) : Drawer(drawer) {
  if (TFontUtils* fonts = GetFontUtils()) {
    fonts->GetDefaultFontParams(Font);
    Font.TransparentBack = true;
    // Text must stand out from the forms' default colour.
    TFColor form{255, 255, 255};
    GetDefaultFormParams(form);
    // Text and form on the same side of the threshold would be hard to read, so the font's two
    // colours trade places: dark text on a dark form takes the former back colour.
    if (IsDarkColor(form) == IsDarkColor(Font.TextColor)) std::swap(Font.TextColor, Font.BackColor);
  }
  InitImageDrawParams(DrawParams);
}

void TDevDrawSurface::Dispose() {
  Drawer.Reset();
  FreeImageDrawParams(DrawParams);
  TDrawSurfaceEx::Dispose();
}

// Lies in drawer coordinates. It is empty without a drawer, which is why FillRect and
// DrawTextElement can use Drawer unchecked once they have something visible.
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

void TDevDrawSurface::DrawTextElement(TTextElement* element, const TPoint& point,
                                      const TRect& clip) {
  TRect work = WorkingClip();
  if (!element || IsEmptyRect(work)) return;
  auto* text = dynamic_cast<TImageTextElement*>(element);
  if (!text) KYV_ASSERT_FAIL("Wrong TextElement type: " + element->ClassName());
  // Works on a copy, so the surface's own origin stays as it was while opacity and axes still
  // apply.
  TImageDrawParams copy = DrawParams;
  copy.Origin = {float(Offset.x + point.x), float(Offset.y + point.y)};
  for (std::int32_t i = 0; i < text->ImageCount(); ++i) {
    TPoint d;
    TImage* image = text->GetImage(i, d);
    if (!image) continue;
    TRect r{point.x + d.x, point.y + d.y, point.x + d.x + image->Params.Size.cx,
            point.y + d.y + image->Params.Size.cy};
    if (!RectInside(r, clip)) {
      // The clip is the same for all images, so the narrowed area can stay for the rest, and once
      // it is empty no later image can show.
      work = IntersectRects(work, OffsetRectCopy(clip, Offset.x, Offset.y));
      if (IsEmptyRect(work)) return;
    }
    TranslateImageDrawParams(copy, float(d.x), float(d.y));
    TRect visible = IntersectRects(OffsetRectCopy(r, Offset.x, Offset.y), work);
    if (!IsEmptyRect(visible)) Drawer->DrawImage(image, visible, copy);
  }
}

void TDevDrawSurface::DrawImage(TImage* image, const TRect& clip, std::int32_t x, std::int32_t y) {
  if (!image) return;
  // Replaces just the origin; opacity and axes set earlier in DrawParams stay in force.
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
  // The drawer expects its own coordinates, so the origin is shifted for the call and shifted back
  // for the caller. With Offset (10, 20), an unscaled 32 × 16 image at (5, 5) is drawn at (15, 25)
  // and covers {15, 25, 47, 41}.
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

void TDevDrawSurface::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  GetFontMetricsFor(metrics, font);
}

TRef<TTextElement> TDevDrawSurface::CreateTextElement(const std::u16string& text,
                                                      std::int32_t start, std::int32_t count,
                                                      const TFontParams& font, std::int32_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

void TDevDrawSurface::InvalidateDrawerRect(const TRect& rect) {
  if (!Drawer) return;
  TRect r = IntersectRects(rect, {0, 0, Drawer->Width, Drawer->Height});
  if (!IsEmptyRect(r)) Drawer->Invalidate(r);
}

bool TDevDrawSurface::GetClipRect(TRect& rect) const {
  rect = WorkingClip();
  if (IsEmptyRect(rect)) {
    // An empty clip is reported as the neutral start of a union, so a caller can merge it without
    // a check.
    rect = UnionStartRect;
    return false;
  }
  return true;
}

void TDevDrawSurface::PaintRect(const TRect& rect) {
  if (!Drawer) return;
  Offset = {0, 0};
  Clip = {0, 0, Drawer->Width, Drawer->Height};
  // BeginPaint goes before the invalidation because the Direct3D drawer decides there whether
  // Invalidate also records the area for later. The invalidation goes before the callback because
  // WorkingClip would otherwise cut away the newly requested area.
  Drawer->BeginPaint(rect);
  InvalidateDrawerRect(rect);
  TRect dirty;
  try {
    if (PaintRequest.Code) PaintRequest.Code(PaintRequest.Data, this);
  } catch (...) {
    // A failed render still has to close the drawer's paint; nothing is presented, and the empty
    // Clip stops drawing outside a paint.
    Drawer->EndPaint();
    Clip = {};
    throw;
  }
  dirty = Drawer->EndPaint();
  Clip = {};
  Flush(dirty);
}

// --- drawn forms ---

TDrawForm::TDrawForm(std::uint8_t mode, TFormControllerFactory factory) : TQxForm(factory) {
  // Runs during construction, when overrides in derived classes are not yet in reach, so a hook
  // may attach a surface but must not paint.
  if (DrawerAttachHook) DrawerAttachHook(this, mode);
}

void TDrawForm::Dispose() {
  // The surface's paint request holds a bare pointer to this form, so it is cut before the base is
  // disposed.
  SetSurface(nullptr);
  TQxForm::Dispose();
  // The program lives as long as its drawn forms.
  if (FormCount() == 0 && Application) Application->Terminate();
}

void TDrawForm::SetSurface(TDevDrawSurface* surface) {
  // The old surface may outlive this call through other references and must no longer call this
  // form.
  if (Surface) Surface->PaintRequest = {};
  Surface = TRef<TDevDrawSurface>(surface);
  if (Surface)
    Surface->PaintRequest = {
        [](void* data, TDevDrawSurface* s) { static_cast<TDrawForm*>(data)->RenderSurface(s); },
        this};
}

std::uint8_t TDrawForm::GetDrawerMode() const {
  // Without a surface the result is 0, the same value as DrawerSoftware.
  return Surface && Surface->Drawer ? Surface->Drawer->GetMode() : 0;
}

void TDrawForm::SetDrawerMode(std::uint8_t mode) {
  // Needs a real drawer to compare with, so a form without a surface still tries to attach one for
  // mode 0.
  if (Surface && Surface->Drawer && Surface->Drawer->GetMode() == mode) return;
  SetSurface(nullptr);
  if (DrawerAttachHook) DrawerAttachHook(this, mode);
  // A freshly attached drawer has no size or window until this call.
  ResizeSurface(Visible());
}

void TDrawForm::ResizeSurface(bool paintNow) {
  if (!Surface) return;
  TSize size = GetClientSize();
  win::HWND window = Controller() ? Controller()->GetHandle() : nullptr;
  Surface->SetDrawerBounds(reinterpret_cast<std::uintptr_t>(window), {0, 0, size.cx, size.cy});
  if (paintNow && Surface->Drawer)
    Surface->PaintRect({0, 0, Surface->Drawer->Width, Surface->Drawer->Height});
}

void TDrawForm::Paint(const TRect&) {
  // The whole form is repainted whatever part was asked for; InvalidateDrawerRect cuts the size to
  // the drawer's.
  if (Surface) Surface->PaintRect({0, 0, Width(), Height()});
}

void TDrawForm::Changed(std::uint8_t kind) {
  if (kind == fuVisible || kind == fuSize || kind == fuWindowState) ResizeSurface(Visible());
  if (kind == fuPosition) PositionChanged();
  TQxForm::Changed(kind);
}

void TDrawForm::CloseQuery(std::int32_t& action) {
  // Closing a drawn form hides it at once and then frees it, whatever action was proposed.
  Hide();
  action = caFree;
}

}  // namespace kyv
