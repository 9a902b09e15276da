// The Windows side of drawn forms: the drawing surface of every form with a Windows controller
// (its flush invalidates the window, and WM_PAINT presents through the form's drawer), and the
// software drawer over a DIB section that a paint blits into the window.
#pragma once

#include "image/bitmaps/FastDIB.h"
#include "ui/drawn/SysDevDrawer.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/forms/winForms.h"

namespace kyv {

class TWinRefreshParams : public TRefreshParams {
 public:
  win::HDC PaintDC = nullptr;
};

class TWinDevDrawer : public TSysDevDrawer {
 public:
  TDibBitmap* Dib = nullptr;  // the back buffer as the DIB it was made as; not counted

  bool Present(TRefreshParams* params) override;
  TRef<TSysBitmap> CreateBackBuffer(std::int32_t width, std::int32_t height) override;

 protected:
  void Dispose() override;
};

class TWinDrawSurface : public TDevDrawSurface {
 public:
  TRef<TWinRefreshParams> RefreshParams;
  std::int32_t PaintNesting = 0;

  explicit TWinDrawSurface(TDevDrawer* drawer);
  void Flush(const TRect& rect) override;
  // WM_PAINT of the form's window.
  void HandlePaint(TWinFormController* controller, win::HWND window, winHooks::TWndMessage& msg,
                   bool& handled);

 protected:
  void Dispose() override;
};

// How far a flushed area is widened before the window is invalidated.
constexpr std::int32_t FlushMargin = 32;

// Installs the Windows attach hook in front of the drawer-attach chain.
void winDrawFormInitialization();

}  // namespace kyv
