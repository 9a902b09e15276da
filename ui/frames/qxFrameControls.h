// The base of every windowless control: a frame handler with a control tree of its own, size,
// enabled state, a keyboard-focus chain with Tab and arrow navigation at the root, attached tag
// objects, and numbered control events published through lazily made event tables. The order of
// the virtual operations and the event numbers are relied on by every control class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "ui/events/qxEvents.h"
#include "ui/frames/qxDrawFrames.h"

namespace kyv {

class TControlStyles;
struct TFontParams;

// Control event ids.
enum : std::int32_t {
  ceDisposing = 0,
  ceSignal = 1,
  ceChanged = 2,
  ceSelected = 3,
  ceUnselected = 4,
  ceFocusChanged = 5,
  ceEnabledChanged = 6,
  ceResizing = 7,
  ceResized = 8,
  ceMoving = 9,
  ceMoved = 10,
  ceMouse = 11,
  ceMouseLeave = 12,
  ceClick = 13,
  ceKeyDown = 14,
  ceKeyUnhandled = 15,
  ceChildAdded = 16,
  ceChildRemoved = 17,
  ceFocusChildChanged = 18,
  ceFocusChildChanging = 19,
  ceVisibleChanged = 20,
};

// Focus-move kinds (bit numbers of FocusKinds).
enum : std::int32_t { fkTab = 0, fkArrows = 1 };

// Enabled states.
enum : std::uint8_t { esInherit = 0, esEnabled = 1, esDisabled = 2 };

// A control's event table with the objects attached to the control.
class TEventsWithTags : public TEvents {
 public:
  using TEvents::TEvents;
  std::vector<TRef<TRefObject>> Tags;
};

// Controls made while this is 0 or below let wheel events pass to what lies under them.
extern std::int32_t WheelHitCounter;

// The style sheet's scale factors, supplied by the style unit (1.0 each until it does).
using TStylesScaleHook = void (*)(TControlStyles* styles, double& scaleX, double& scaleY);
extern TStylesScaleHook StylesScaleHook;
// The style sheet's default font, supplied by the style unit; the text services' default until
// it does.
using TStylesFontHook = void (*)(TControlStyles* styles, TFontParams& font);
extern TStylesFontHook StylesFontHook;

class TFrameControl : public TFrameHandler {
 public:
  // The frame must be non-nil and unbound. The caller's reference goes to the parent's child
  // array; a control made on a parentless frame is a root control, held by its maker.
  explicit TFrameControl(TDrawFrame* frame);

  std::string Text;  // UTF-8
  TFrameControl* Parent = nullptr;
  std::int32_t Index = -1;
  std::uint8_t Detached = 0;
  std::vector<TFrameControl*> Children;  // one reference each
  TFrameControl* FocusedChild = nullptr;
  std::uint8_t Focused = 0;
  std::uint8_t TabStop = 0;
  std::uint8_t AcceptsWheel = 0;
  std::uint8_t EnabledState = esInherit;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TEventsWithTags* Events = nullptr;  // owned
  std::int32_t Baseline = -1;

  std::int32_t ChildCount() const { return static_cast<std::int32_t>(Children.size()); }

  // ---- virtual operations after the handler's
  void Moving() override;
  void Moved() override;
  void GetContentRect(TRect& rect) override;
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void DoFrameChange() override;
  virtual void EnabledChanged();
  virtual void VisibleChanged();
  virtual void ConstrainSize(std::int32_t& width, std::int32_t& height);
  virtual void Resizing();
  virtual void Resized();
  virtual void FocusChanged();
  virtual void SelectedChanged(bool selected);
  virtual void FocusChanging();
  virtual void FocusChildChanged();
  virtual void ChildAdded(TFrameControl* child);
  virtual void ChildRemoved(TFrameControl* child);
  virtual void Change();
  virtual void Signal(std::intptr_t data);
  virtual void Click();
  virtual bool GetTabStop();
  virtual void SetTabStop(bool value);
  virtual std::uint32_t FocusKinds();
  virtual void KeyDown(TKeyboardData* key);
  virtual void KeyUnhandled(TKeyboardData* key);
  virtual void GetFontParams(TFontParams& font);
  // A control that paints an opaque background clears descend.
  virtual void BackgroundChanged(bool& descend);
  virtual TControlStyles* GetStyles();
  virtual TDrawFrame* NewChildFrame();
  virtual bool ContainsPoint(std::int32_t x, std::int32_t y);
  virtual std::int32_t GetWidth();
  virtual std::int32_t GetHeight(std::int32_t width);

  // ---- tree
  bool InsertChildAt(std::int32_t index, TFrameControl* child);
  // Nil for an index out of range.
  TFrameControl* RemoveChildAt(std::int32_t index);
  TFrameControl* FirstChild() const;
  TFrameControl* NextSibling() const;
  static TFrameControl* Root(TFrameControl* control);
  TFrameControl* RootControl() { return Root(this); }
  void FreeChildren();

  // ---- geometry
  void SetSize(std::int32_t width, std::int32_t height);
  void SetSizeFromPoint(const TPoint& size) { SetSize(size.x, size.y); }
  TPoint GetPosition() const;
  void SetPosition(std::int32_t x, std::int32_t y);
  void SetPositionFromPoint(const TPoint& p) { SetPosition(p.x, p.y); }
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& rect);
  std::int32_t SetWidthAutoHeight(std::int32_t width);
  static TPoint ClientToDevice(const TFrameControl* control, std::int32_t x, std::int32_t y);
  TPoint DeviceToClient(std::int32_t x, std::int32_t y) const;
  std::int32_t ScaleX(double v);
  std::int32_t ScaleValue(double v) { return ScaleX(v); }
  std::int32_t ScaleY(double v);
  bool IsFrameVisible() const;
  void SetFrameVisible(bool value);
  void RefreshMouse();
  // Re-runs the hit test at the last mouse position (hover state and cursor).
  void TopControl() { RefreshMouse(); }

  // ---- enabled state
  bool IsEnabled() const;
  void SetEnabled(bool value) { SetEnabledState(value ? esInherit : esDisabled); }
  void SetEnabledState(std::uint8_t state);

  // ---- events and tags
  void Notify(std::int32_t id, std::intptr_t data = 0);
  static TEventsWithTags* GetEvents(TFrameControl* control);
  TEventsWithTags* GetEvents() { return GetEvents(this); }
  std::vector<TRef<TRefObject>>& GetTags();
  template <class T>
  T* FindTag() {
    if (!Events) return nullptr;
    for (auto& tag : Events->Tags)
      if (auto* t = dynamic_cast<T*>(tag.Get())) return t;
    return nullptr;
  }

  // ---- text
  void SetText(const std::u16string& text);
  static std::u16string GetText(const TFrameControl* control);
  std::u16string GetText() const { return GetText(this); }

  // ---- focus
  void SetFocusedChild(TFrameControl* child);
  void SetFocusedFlag(bool value);
  void SetFocus();

  // ---- keyboard
  void DispatchKey(TKeyboardData* key);
  void KeyNavigate(TKeyboardData* key);
  void MoveFocus(std::int32_t kind, bool backwards);

  void NotifyBackgroundChanged();

 protected:
  void Dispose() override;
};

}  // namespace kyv
