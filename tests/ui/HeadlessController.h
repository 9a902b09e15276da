// A form controller without a window system: it accepts no change, so the form applies each one
// itself, and its client area is W × H at the screen's origin.
#pragma once

#include <cstdint>
#include <string>

#include "ui/forms/qxForms.h"

namespace kyvtest {

template <int W, int H>
class HeadlessController : public kyv::TFormController {
 public:
  using kyv::TFormController::TFormController;
  void GetDefaultBounds(kyv::TRect& rect) override { rect = {0, 0, W, H}; }
  bool HasMouseCapture() override { return false; }
  kyv::TPoint ClientToScreen(const kyv::TPoint& p) override { return p; }
  kyv::TPoint ScreenToClient(const kyv::TPoint& p) override { return p; }
  bool SetBounds(const kyv::TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(std::int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetStayOnTop(bool) override { return false; }
  bool SetWindowState(std::uint8_t) override { return false; }
  bool SetBorderStyle(std::uint8_t) override { return false; }
  bool SetBorderIcons(std::uint8_t) override { return false; }
  void SetFullScreen(bool) override {}
  void BringToFront() override {}
  void Close() override {}
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const kyv::TRect&) override {}
  void GetClientRect(kyv::TRect& rect) override { rect = {0, 0, FForm->Width(), FForm->Height()}; }
  kyv::TPoint GetClientOrigin() override { return {}; }
  win::HWND GetHandle() override { return reinterpret_cast<win::HWND>(this); }
  bool IsFullScreen() override { return false; }
};

// The controller factory forms take: the form owns the controller it is given.
template <int W, int H>
void MakeHeadless(kyv::TQxForm* form) {
  new HeadlessController<W, H>(form);
}

}  // namespace kyvtest
