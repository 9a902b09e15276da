/*
 * Brings a form's back buffer onto its window by way of WM_PAINT. A flush invalidates an area and
 * forces the paint message, the paint handler fills in the surface's one refresh request, and the
 * drawer blits that area from its DIB. When the drawer refuses, the surface repaints the area
 * instead. The attach hook at the end gives such a surface to forms that have a Windows
 * controller.
 */
#include "ui/drawn/winDrawForm.h"

#include "platform/gdi/WinGdi.h"
#include "platform/window/WinUser.h"

namespace kyv {

namespace {

win::HWND ToWindow(std::uint64_t handle) {
  return reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(handle));
}

}  // namespace

void TWinDevDrawer::Dispose() {
  TSysDevDrawer::Dispose();
  Dib = nullptr;
}

TRef<TSysBitmap> TWinDevDrawer::CreateBackBuffer(std::int32_t width, std::int32_t height) {
  TRef<TDibBitmap> dib = CreateDibBitmapSize(width, height, 24);
  // Not counted: the returned reference owns the bitmap, and Present blits only while BackBuffer
  // is still this same object.
  Dib = dib.Get();
  return dib;
}

bool TWinDevDrawer::Present(TRefreshParams* params) {
  if (!params || params->Window != Target || !Dib || BackBuffer.Get() != Dib || !Dib->Dib)
    return false;
  auto* win = dynamic_cast<TWinRefreshParams*>(params);
  win::HWND window = ToWindow(Target);
  // A DC from BeginPaint is borrowed, while one fetched here with GetDC has to be released after
  // the blit.
  win::HDC dc = win && win->PaintDC ? win->PaintDC : win::GetDC(window);
  const TRect& r = params->Rect;
  // The source is shifted by the drawer's position: with X at 10, window column 30 comes from
  // bitmap column 20.
  win::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, Dib->Dib->DC, r.left - X,
              r.top - Y, win::SRCCOPY);
  if (!(win && win->PaintDC)) win::ReleaseDC(window, dc);
  return true;
}

TWinDrawSurface::TWinDrawSurface(TDevDrawer* drawer)
    : TDevDrawSurface(drawer), RefreshParams(MakeRef<TWinRefreshParams>()) {}

void TWinDrawSurface::Dispose() {
  RefreshParams.Reset();
  TDevDrawSurface::Dispose();
}

void TWinDrawSurface::Flush(const TRect& rect) {
  if (IsEmptyRect(rect) || !Drawer) return;
  TRect r = rect;
  if (FlushMargin > 0) {
    r = {r.left - FlushMargin, r.top - FlushMargin, r.right + FlushMargin, r.bottom + FlushMargin};
    // Keeps the margin inside the drawer: a left edge of 10 widens to -22 and is cut back to 0.
    r = IntersectRects(r, {0, 0, Drawer->Width, Drawer->Height});
  }
  r = OffsetRectCopy(r, Drawer->X, Drawer->Y);
  win::RECT wr{r.left, r.top, r.right, r.bottom};
  win::HWND window = ToWindow(Drawer->Target);
  win::InvalidateRect(window, &wr, win::FALSE);
  win::UpdateWindow(window);
}

void TWinDrawSurface::HandlePaint(TWinFormController*, win::HWND window, winHooks::TWndMessage& msg,
                                  bool& handled) {
  win::PAINTSTRUCT ps{};
  win::HDC dc = win::BeginPaint(window, &ps);
  RefreshParams->PaintDC = dc;
  TRect full = Drawer ? Drawer->GetBoundsRect() : TRect{};
  TRect paint{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
  if (IsEmptyRect(paint)) paint = full;
  TRect area = IntersectRects(full, paint);
  if (!IsEmptyRect(area)) {
    RefreshParams->Rect = area;
    RefreshParams->Window = reinterpret_cast<std::uintptr_t>(window);
    // PaintRect can flush and so re-enter this handler; the counter lets the inner paint present
    // but not start painting again.
    if (!Drawer->Present(RefreshParams.Get()) && PaintNesting == 0) {
      ++PaintNesting;
      try {
        PaintRect(RefreshParams->Rect);
      } catch (...) {
        --PaintNesting;
        win::EndPaint(window, &ps);
        throw;
      }
      --PaintNesting;
    }
  }
  win::EndPaint(window, &ps);
  RefreshParams->PaintDC = nullptr;
  msg.Result = 0;
  handled = true;
}

namespace {

TDrawerAttachHook PreviousHook = nullptr;

bool AttachWindows(TDrawForm* form, std::uint8_t mode) {
  bool result = !form->Surface && PreviousHook ? PreviousHook(form, mode) : false;
  auto* controller = dynamic_cast<TWinFormController*>(form->Controller());
  if (!controller || dynamic_cast<TWinDrawSurface*>(form->Surface.Get())) return result;
  // Holds a drawer taken over from the old surface, which may lose its last other reference when
  // that surface is dropped.
  TRef<TDevDrawer> drawer;
  if (form->Surface && form->Surface->Drawer)
    drawer = form->Surface->Drawer;
  else
    drawer = MakeRef<TWinDevDrawer>();
  form->SetSurface(nullptr);
  auto surface = MakeRef<TWinDrawSurface>(drawer.Get());
  controller->PaintHandler = TPaintHandler::Bind<&TWinDrawSurface::HandlePaint>(surface.Get());
  form->SetSurface(surface.Get());
  return true;
}

}  // namespace

void winDrawFormInitialization() {
  // Without this check a second call would store AttachWindows as its own predecessor, and it
  // would call itself without end for a form that has no surface.
  if (DrawerAttachHook == AttachWindows) return;
  PreviousHook = DrawerAttachHook;
  DrawerAttachHook = AttachWindows;
}

}  // namespace kyv
