// The Windows form controller: every form gets a real window of class "TQxForm" whose messages
// become form updates and input events, and the form's requests become window calls.
#pragma once

#include <cstdint>

#include "core/base/kvThreads2.h"
#include "ui/app/winHooks.h"
#include "ui/app/winWndUtils.h"
#include "ui/forms/qxForms.h"
#include "ui/forms/winInputMessages.h"

namespace kyv {

class TCustomWinFormController : public TFormController {
 public:
  using TFormController::TFormController;
};

class TWinFormController;
// (controller, window, message, handled): handles WM_PAINT in place of the default painting.
using TPaintHandler = TMethod<void(TWinFormController*, win::HWND, winHooks::TWndMessage&, bool&)>;

class TWinFormController : public TCustomWinFormController {
 public:
  explicit TWinFormController(TQxForm* form);

  void GetDefaultBounds(TRect& rect) override;
  bool HasMouseCapture() override;
  TPoint ClientToScreen(const TPoint& point) override;
  TPoint ScreenToClient(const TPoint& point) override;
  bool IsPointOverForm(const TPoint& screenPoint) override;
  bool SetBounds(const TRect& rect) override;
  bool SetCaption(const std::u16string& caption) override;
  bool SetCursor(std::int32_t cursor) override;
  bool SetVisible(bool visible) override;
  bool SetShowInTaskbar(bool on) override;
  bool SetStayOnTop(bool on) override;
  bool SetWindowState(std::uint8_t state) override;
  bool SetBorderStyle(std::uint8_t style) override;
  bool SetBorderIcons(std::uint8_t icons) override;
  void SetFullScreen(bool on) override;
  void Flash() override;
  void BringToFront() override;
  void Close() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  void GetClientRect(TRect& rect) override;
  TPoint GetClientOrigin() override;
  win::HWND GetHandle() override;
  bool IsActive() override;
  bool IsFullScreen() override { return FFullScreen; }
  TFColorA GetColor() override;
  void ShowModal(TFormController* owner) override;
  void ShowNoActivate(TFormController* owner, std::intptr_t, std::intptr_t) override;
  void ShowModeless(TFormController* owner) override;
  void InputClientNotify(TTextInputClient* client, std::int32_t kind, std::intptr_t extra) override;
  void SetImeParams(bool enabled, std::int32_t x, std::int32_t y, const TFontParams& font) override;
  std::uint16_t KeyState(std::int32_t virtualKey) override;
  bool SetProgress(std::int32_t kind, float fraction) override;
  bool UpdateLayered(TRefObject* bitmap, std::int32_t opacity) override;

  bool HandleAllocated() const { return FWindow != nullptr; }
  void CreateHandle();
  void RecreateHandle();

  // The window styles of a border style, border icons, state and flags (assertion above 6).
  static void ComputeStyles(const TQxForm& form, std::uint32_t& style, std::uint32_t& exStyle);

  TPaintHandler PaintHandler;
  bool AutoCapture = true;
  bool Painted() const { return FPainted; }
  bool DarkTitleBar() const { return FDarkTitleBar; }

 protected:
  void Dispose() override;

 private:
  friend win::LRESULT FormClassProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT MessageMethod(TWndProcArgs* args);
  void Dispatcher(win::HWND window, winHooks::TWndMessage& msg, bool& handled);
  void PostDefault(win::HWND window, winHooks::TWndMessage& msg);
  void OnMouse(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
               std::uint8_t action);
  void OnWheel(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t steps);
  void OnKey(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind);
  void ShowInState(std::uint8_t state);
  bool RewriteStyles(const TFormUpdate& update);
  std::uint8_t StateFromPlacement();
  // Hands the IME position and/or font to the window's input context.
  void ApplyIme(bool position, bool font);

  win::HWND FWindow = nullptr;
  win::WNDPROC FHookedProc = nullptr;
  win::HWND FHookedWindow = nullptr;
  bool FStyleUpdate = false;
  std::uint8_t FProgressState = 0;
  float FProgressFraction = 0;
  TKeyTranslation FKeyState;
  bool FPainted = false;
  std::int32_t FImeX = 0, FImeY = 0;
  TFontParams FImeFont;
  bool FDarkTitleBar = false;
  bool FTextPending = false;
  bool FFullScreen = false;
  std::uint8_t FSavedBorderStyle = 0;
  bool FWasMaximized = false;
  TRect FSavedBounds;
  TWinFormController* FModalOwner = nullptr;
  // The window a modeless form was last shown over; only read when the window is made.
  win::HWND FShowOwner = nullptr;
};

// The private message that releases a form (5121 in the program's start-up order).
extern std::uint32_t FreeFormMessage;
void winFormsInitialization();

}  // namespace kyv
