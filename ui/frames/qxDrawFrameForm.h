// The drawn form that hosts a frame tree: its device connects the tree to the form's surface,
// and one update bracket around every input, timer and postman delivery gathers the work into at
// most one flush and one render.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/TRef.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/events/qxTimer2.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {

class TDrawFrameForm;

class TFormDevice : public TFrameDevice {
 public:
  TFormDevice(TDrawFrameForm* form, float pixelsPerInchX, float pixelsPerInchY);

  TDrawFrameForm* Form;  // not counted: the form owns the device
  std::uint8_t LayoutPending = 0;
  std::uint8_t PaintPending = 0;
  std::int32_t PaintDepth = 0;
  std::uint8_t MouseRefreshPending = 0;

  void SetUpdateTimer(bool active) override;
  std::int32_t RefreshMouse(TDrawFrame* root) override;
  TPoint ScreenOrigin(TDrawFrame* root) override;
  void InvalidateRect(const TRect& rect) override;
  TRef<TImageTextElement> DrawText(const std::u16string& text, std::int32_t start,
                                   std::int32_t count, const TFontParams& font,
                                   std::int32_t flags) override;
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams& font) override;
};

// trunc(1000 / r) ms with the refresh rate r clamped to 60..1000 Hz.
std::uint32_t RedrawIntervalFor(std::int32_t refreshRate);

class TDrawFrameForm : public TDrawForm, public TUpdateBracket {
 public:
  explicit TDrawFrameForm(std::uint8_t mode, TFormControllerFactory factory = nullptr);

  TRef<TFormDevice> Device;
  TDrawFrame* RootFrame = nullptr;  // one reference held
  std::int32_t UpdateCount = 0;
  std::uint8_t RedrawDue = 0;
  std::uint32_t LastFlush = 0;
  TRef<TCustomTimer> RedrawTimer;  // nil without an application queue
  TMultiTimerClient MouseTimer;
  std::uint8_t OwnCapture = 0;
  std::int32_t CaptureButton = 0;
  TRef<TKeyboardData> KeyboardData;
  std::int32_t EventDepth = 0;
  TRef<TPostmanBracketNotifier> Notifier;
  // Called from the last to the first; true when a hook changed the rectangle.
  std::vector<std::function<bool(TRect&)>> UpdateHooks;
  std::uint8_t InputDisabled = 0;
  std::function<void()> OnMoved;
  std::function<void(std::int32_t, std::int32_t)> OnResized;
  std::function<void(TKeyboardData*)> OnKey;
  std::int32_t DefaultCursor = 0;
  std::int32_t Renders = 0;  // renders started by the end of a bracket
  std::int32_t Flushes = 0;  // frame-update flushes run by the end of a bracket

  void BeginUpdate(std::int32_t count) override;
  void EndUpdate() override;
  // Flushes the pending work and leaves the nesting at 0; answers the old nesting.
  std::int32_t FlushNesting();

  void KeyEvent(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind) override;
  void MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                  std::uint8_t action) override;
  bool MouseWheel(std::uint8_t shift, std::int32_t x, std::int32_t y, TWheelRecord& wheel) override;
  void ShowModal(TQxForm* owner) override;
  void PositionChanged() override;
  void Changed(std::uint8_t kind) override;
  void RenderSurface(TDevDrawSurface* surface) override;

  // The postman's notification: 0 before a delivery opens the bracket, 1 after closes it.
  void OnPostmanEvent(std::int32_t event);
  void MousePoll(TTimerEvent* sender);
  void OnRedrawTimer(TCustomTimer* sender);
  bool IsPointOver(std::int32_t x, std::int32_t y, const TPoint& screen);

 protected:
  void Dispose() override;

 private:
  void SizeChanged();
};

}  // namespace kyv
