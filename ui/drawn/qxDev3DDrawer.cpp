/*
 * Draws a form's paint cycle through a Direct3D screen and hooks this drawer into the attach
 * chain. SetBounds must come first, since the view and the full-area test use Width and Height.
 * BeginPaint then opens the scene that fills and images draw into, EndPaint closes it and returns
 * the area to show, and Present puts it on the window. ViewRect remembers the view last sent to
 * the screen, while DirtyRect carries painted areas into the following paint.
 */
#include "ui/drawn/qxDev3DDrawer.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "device3d/qxDev3DImageUtils.h"

namespace kyv {

namespace {
// Alpha lands in the top byte: A 255, R 16, G 32, B 48 gives 0xFF102030.
std::uint32_t Argb(TFColorA c) {
  return (std::uint32_t(c.A) << 24) | (std::uint32_t(c.R) << 16) | (std::uint32_t(c.G) << 8) | c.B;
}
}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* form)
    : TDrawDevice(form && form->Controller()
                      ? reinterpret_cast<std::uintptr_t>(form->Controller()->GetHandle())
                      : 0),
      Form(form) {}

TDev3DDrawer::TDev3DDrawer(TDrawDevice* device) : Device(device) {
  KYV_ASSERT(device, "");
  Screen = MakeRef<T3DScreen>();
  Screen->SetDrawDevice(device);
}

// Released from the dependent end: the texture manager was made for the screen, and the screen was
// given the device.
void TDev3DDrawer::Dispose() {
  TextureManager.Reset();
  Screen.Reset();
  Device.Reset();
  TDevDrawer::Dispose();
}

void TDev3DDrawer::SetBounds(std::uint64_t window, const TRect& rect) {
  TDevDrawer::SetBounds(window, rect);
  if (auto* d2 = dynamic_cast<TDrawDevice2*>(Device.Get())) {
    d2->Handle = window;
    TPoint origin = d2->Form ? d2->Form->ClientToScreen({rect.left, rect.top}) : TPoint{};
    d2->SetBounds({0, 0, rect.right - rect.left, rect.bottom - rect.top}, origin, 0);
  }
  // With a count of 1 the new area survives the first EndPaint in DirtyRect, so the two paints
  // after it also start with that area invalid.
  DirtyRect = rect;
  RepeatCount = 1;
}

void TDev3DDrawer::Invalidate(const TRect& rect) {
  TDevDrawer::Invalidate(rect);
  if (Retained && !IsEmptyRect(rect)) DirtyRect = UnionRects(DirtyRect, rect);
}

void TDev3DDrawer::BeginPaint(const TRect&) {
  Screen->BeginScene();
  // An empty ViewRect keeps SetViewRect from returning early, so each scene gets its view even
  // when the size is unchanged.
  ViewRect = UnionStartRect;
  ResetView();
  // Every renderer keeps the previous frame's pixels in its buffers.
  Retained = Screen->Renderer != nullptr;
}

bool TDev3DDrawer::SetViewRect(const TRect& rect) {
  if (rect == ViewRect || (IsEmptyRect(rect) && IsEmptyRect(ViewRect)))
    return !IsEmptyRect(ViewRect);
  TRect r = IntersectRects(rect, {0, 0, Width, Height});
  ViewRect = r;
  if (IsEmptyRect(r)) {
    // The screen's view is untouched here; forgetting ViewRect makes the next non-empty rectangle
    // set it anew.
    ViewRect = UnionStartRect;
    return false;
  }
  T3DViewParams v;
  v.Viewport = r;
  float w = float(r.right - r.left), h = float(r.bottom - r.top);
  v.VisibleArea = {0, 0, w, h};
  v.Scale = {w, h};
  Screen->SetView(v);
  return true;
}

void TDev3DDrawer::FillRect(const TRect& rect, TFColorA color) {
  if (color.A == 0) return;
  if (!RectInside(rect, ViewRect)) ResetView();
  // An opaque fill over the whole drawer hides all that was there, so a clear replaces the quad.
  if (color.A == 255 && rect.left <= 0 && rect.top <= 0 && rect.right >= Width &&
      rect.bottom >= Height) {
    Screen->ClearRect(Argb(color), rect);
    return;
  }
  float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
  std::uint32_t c = Argb(color);
  Screen->DrawQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, c, c, c, c);
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!TextureManager) TextureManager = MakeRef<TTextureManager6>(Screen.Get());
  return TextureManager.Get();
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& rect, TImageDrawParams& params) {
  if (!image) return;
  // The viewport is narrowed to the visible part, while Origin and the axes still place the whole
  // image.
  if (rect != ViewRect) SetViewRect(rect);
  TImageTex* tex = GetImageTex(GetImageTexStore(image), GetTextureManager(), image);
  if (!tex) return;
  tex->Opacity = static_cast<std::int32_t>(std::lround(params.Opacity * 255));
  tex->PointSampling = (params.PointSampling & 0xFF) != 0;
  tex->Mipmaps = true;
  tex->Antialiased = false;
  tex->Tinted = false;
  float w = float(rect.right - rect.left), h = float(rect.bottom - rect.top);
  tex->DrawRect(params.Origin, params.XAxis, params.YAxis, {0, 0}, {w * 0.5f, h * 0.5f, -h});
}

TRect TDev3DDrawer::EndPaint() {
  Screen->EndScene(false);
  TRect result = TDevDrawer::EndPaint();
  if (Retained) {
    // Seeds the next paint's InvalidRect, after the base has returned and cleared this one's, so
    // the next paint redraws this area too.
    if (!IsEmptyRect(DirtyRect)) InvalidRect = DirtyRect;
    if (RepeatCount <= 0)
      DirtyRect = UnionStartRect;
    else
      --RepeatCount;
  }
  return result;
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  return params && Screen->Present(params->Rect, nullptr, 1);
}

namespace {

TDrawerAttachHook PreviousAttachHook = nullptr;

bool AttachDirect3D(TDrawForm* form, std::uint8_t mode) {
  for (int round = 0; round < 2; ++round) {
    bool attached = false;
    if (form && mode == DrawerDirect3D && Is3DAvailable && Is3DAvailable()) {
      auto device = MakeRef<TDrawDevice2>(form);
      auto drawer = MakeRef<TDev3DDrawer>(device.Get());
      // The form keeps the surface, the surface the drawer and the drawer the device, so the local
      // references may end here.
      form->SetSurface(MakeRef<TDevDrawSurface>(drawer.Get()).Get());
      attached = true;
    }
    bool result = PreviousAttachHook ? PreviousAttachHook(form, mode) : attached;
    if (result || mode != DrawerSoftware) return result;
    // A software request that nobody served is tried once more as Direct3D; the changed mode makes
    // the second round return.
    mode = DrawerDirect3D;
  }
  return false;
}

}  // namespace

void qxDev3DDrawerInitialization() {
  // Hooking twice in a row would make PreviousAttachHook point to this function and recurse
  // without end.
  if (DrawerAttachHook == AttachDirect3D) return;
  PreviousAttachHook = DrawerAttachHook;
  DrawerAttachHook = AttachDirect3D;
}

}  // namespace kyv
