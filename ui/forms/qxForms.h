// The form: everything a top-level window of the program is (bounds, caption, cursor,
// visibility, window state, border style and icons, colour, activity), publishing every change
// and every input event through its own event table. It never talks to the operating system:
// its controller carries requests out on a real window and reports what the window did.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/containers/qxLists.h"
#include "core/values/qxColorTypes.h"
#include "platform/window/WinUser.h"
#include "ui/events/qxEvents.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/forms/qxTextInputClient.h"

namespace kyv {

class TQxForm;
class TFormController;

// Update kinds; the change event of a kind is kind + 1.
enum TFormUpdateKind : std::uint8_t {
  fuActivate = 0,
  fuDeactivate = 1,
  fuCaption = 2,
  fuCaptureChanged = 3,  // notification only
  fuCursor = 4,
  fuVisible = 5,
  fuPosition = 6,
  fuSize = 7,
  fuTaskbarButton = 8,
  fuStayOnTop = 9,
  fuWindowState = 10,
  fuBorderStyle = 11,
  fuBorderIcons = 12,
  fuNonClientButton = 13,  // notification only
};

// Form event ids besides the change events (kind + 1).
enum : std::int32_t {
  feDestroying = 0,
  feKey = 20,
  feMouse = 21,
  feWheel = 22,
  feAdjustBounds = 23,
};

// Window-state bits.
enum : std::uint8_t {
  wsMinimized = 1,
  wsMaximized = 2,
};

// Close actions.
enum : std::int32_t {
  caNone = 0,
  caHide = 1,
  caFree = 2,
  caMinimize = 3,
};

// One property change; only the fields of its kind are read.
struct TFormUpdate {
  std::uint8_t Kind = 0;
  std::int32_t X = 0, Y = 0;
  std::int32_t Width = 0, Height = 0;
  std::u16string Caption;
  std::int32_t Cursor = 0;
  std::uint8_t Visible = 0;
  std::uint8_t OwnTaskbarButton = 0;
  std::uint8_t StayOnTop = 0;
  std::uint8_t WindowState = 0;
  std::uint8_t BorderStyle = 0;
  std::uint8_t BorderIcons = 0;

  // An update of a kind with one byte or integer value (the field the kind names).
  static TFormUpdate Make(std::uint8_t kind, std::int32_t value = 0);
  static TFormUpdate Position(std::int32_t x, std::int32_t y);
  static TFormUpdate Size(std::int32_t width, std::int32_t height);
  static TFormUpdate Text(const std::u16string& caption);
};

// Input data: one instance per form and kind, reused for every event; subscribers may change
// the fields and the form reads them back.
class TKeybordData : public TRefObject {
 public:
  std::uint8_t Shift = 0;
  std::uint16_t Key = 0;  // a virtual key, or a UTF-16 character for kind 2; 0 once handled
  std::uint8_t Kind = 0;  // 0 up, 1 down, 2 character
};

class TMouseData : public TRefObject {
 public:
  std::uint8_t Shift = 0;
  std::int32_t X = 0, Y = 0;  // client coordinates
  std::int32_t Button = 0;    // 0 none, 1 left, 4 right, 5 middle
  std::uint8_t Action = 0;    // 0 move, 1 down, 2 up, 3 double click
};

class TMouseWheelData : public TRefObject {
 public:
  std::uint8_t Shift = 0;
  std::int32_t X = 0, Y = 0;
  TWheelRecord Wheel;
  static std::int32_t GetSteps(const TWheelRecord& record) { return record.VerticalSteps; }
  static float GetPixelDeltaY(TWheelRecord& record, TRefObject* control);
};

class TAdjustBoundsData : public TRefObject {
 public:
  TRect Rect;  // the proposed window rectangle, screen coordinates
};

// Gives a new form its controller (the controller stores itself in the form).
using TFormControllerFactory = void (*)(TQxForm* form);

class TQxForm : public TRefObject {
 public:
  // The given factory, else the registered one.
  explicit TQxForm(TFormControllerFactory factory = nullptr);

  virtual void Paint(const TRect& rect);
  // Announces a change (event kind + 1); a size change then calls Resized.
  virtual void Changed(std::uint8_t kind);
  // The proposed window rectangle through event 23; subscribers may change it.
  virtual void Sizing(TRect& rect);
  // The smallest window size the form's sizing keeps to (0 for none): told beforehand to a
  // window manager that sizes the window without asking it.
  virtual TPoint MinTrackSize() const { return TPoint{0, 0}; }
  virtual void CloseQuery(std::int32_t& action);
  virtual void Resized() {}
  // key becomes 0 when a subscriber handled the key.
  virtual void KeyEvent(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind);
  virtual void MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                          std::uint8_t action);
  // Answers whether the caller's claim on the record holds after the subscribers' claims.
  virtual bool MouseWheel(std::uint8_t shift, std::int32_t x, std::int32_t y, TWheelRecord& wheel);
  // Shows the form over the owner (nil allowed) and returns when the modal loop ends.
  virtual void ShowModal(TQxForm* owner);
  virtual void ShowNoActivate(TQxForm* owner);
  // Shows the form owned by the owner's window (nil allowed) and returns at once.
  virtual void ShowModeless(TQxForm* owner);
  // Hands three values to the controller and answers its result; false without a controller.
  bool ControllerCommand(std::intptr_t a, std::intptr_t b, std::intptr_t c);

  // Setters: the controller carries the change out when it can, else the form applies it.
  void SetBoundsRect(const TRect& rect);
  void SetCaption(const std::u16string& caption);
  void SetCursor(std::int32_t cursor);
  void SetVisible(bool visible);
  void Hide() { SetVisible(false); }
  void SetShowInTaskbar(bool on);
  void SetStayOnTop(bool on);
  void SetWindowState(std::uint8_t state);
  void SetBorderStyle(std::uint8_t style);
  void SetBorderIcons(std::uint8_t icons);

  bool IsFullScreen();
  void SetFullScreen(bool on);
  bool IsActive();
  bool HasMouseCapture();
  void GetClientRect(TRect& rect);
  TSize GetClientSize();
  void BringToFront();
  TPoint ClientToScreen(const TPoint& point);
  TPoint ScreenToClient(const TPoint& point);
  bool IsPointOverForm(std::int32_t x, std::int32_t y);
  // Unless a modal form runs over this one.
  void Close();

  // Sets all fields first (last record first), then announces each real change in order.
  void ApplyUpdates(const TFormUpdate* updates, std::int32_t count);
  void ApplyUpdate(const TFormUpdate& update) { ApplyUpdates(&update, 1); }

  TFormController* Controller() const { return FController.Get(); }
  TEvents* Events() const { return FEvents.Get(); }
  TList* OwnedObjects() const { return FOwnedObjects.Get(); }
  const TRect& Bounds() const { return FBounds; }
  std::int32_t Width() const { return FBounds.right - FBounds.left; }
  std::int32_t Height() const { return FBounds.bottom - FBounds.top; }
  const std::u16string& Caption() const { return FCaption; }
  std::int32_t Cursor() const { return FCursor; }
  bool Visible() const { return FVisible; }
  bool StayOnTop() const { return FStayOnTop; }
  std::uint8_t WindowState() const { return FWindowState; }
  std::uint8_t BorderStyle() const { return FBorderStyle; }
  std::uint8_t BorderIcons() const { return FBorderIcons; }
  bool Active() const { return FActive; }
  bool OwnTaskbarButton() const { return FOwnTaskbarButton; }
  bool ShownNoActivate() const { return FShownNoActivate; }
  const TFColorA& Color() const { return FColor; }
  TQxForm* NextForm() const { return FNextForm; }

 protected:
  void Dispose() override;

 private:
  friend class TFormController;
  bool ApplyOne(const TFormUpdate& u);

  TQxForm* FNextForm = nullptr;
  TRef<TFormController> FController;
  TRef<TList> FOwnedObjects;
  TRef<TEvents> FEvents;
  TRect FBounds;
  std::u16string FCaption;
  std::int32_t FCursor = 0;
  bool FVisible = false;
  bool FStayOnTop = false;
  std::uint8_t FWindowState = 0;
  std::uint8_t FBorderStyle = 1;
  bool FActive = false;
  bool FOwnTaskbarButton = false;
  TRef<TKeybordData> FKeyData;
  TRef<TMouseData> FMouseData;
  TRef<TMouseWheelData> FWheelData;
  TRef<TAdjustBoundsData> FBoundsData;
  std::uint8_t FBorderIcons = 7;
  TFColorA FColor;
  bool FShownNoActivate = false;
};

class TFormController : public TRefObject {
 public:
  // Stores itself as the form's controller (the form owns it).
  explicit TFormController(TQxForm* form);

  virtual double GetScaleX() { return 1.0; }
  virtual double GetScaleY() { return 1.0; }
  virtual void GetDefaultBounds(TRect& rect) = 0;
  virtual bool HasMouseCapture() = 0;
  virtual TPoint ClientToScreen(const TPoint& point) = 0;
  virtual TPoint ScreenToClient(const TPoint& point) = 0;
  virtual bool IsPointOverForm(const TPoint& screenPoint);
  // Each answers true when it carried the change out on the window.
  virtual bool SetBounds(const TRect& rect) = 0;
  virtual bool SetCaption(const std::u16string& caption) = 0;
  virtual bool SetCursor(std::int32_t cursor) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetShowInTaskbar(bool on) = 0;
  virtual bool SetStayOnTop(bool on) = 0;
  virtual bool SetWindowState(std::uint8_t state) = 0;
  virtual bool SetBorderStyle(std::uint8_t style) = 0;
  virtual bool SetBorderIcons(std::uint8_t icons) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void Flash() {}
  virtual void BringToFront() = 0;
  virtual void Close() = 0;
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual void GetClientRect(TRect& rect) = 0;
  // The client area's top-left relative to the window's top-left.
  virtual TPoint GetClientOrigin() = 0;
  virtual win::HWND GetHandle() = 0;
  virtual bool IsActive();
  virtual bool IsFullScreen() = 0;
  // The default form colour with alpha 255 when one is set, else opaque white.
  virtual TFColorA GetColor();
  // Sets the form visible and runs a loop until it is hidden (or the application ends).
  virtual void ShowModal(TFormController* owner);
  virtual void ShowNoActivate(TFormController* owner, std::intptr_t, std::intptr_t);
  virtual void ShowModeless(TFormController* owner);
  // A request the form passes on unchanged; controllers that know none answer false.
  virtual bool Command(std::intptr_t, std::intptr_t, std::intptr_t) { return false; }
  virtual void InputClientNotify(TTextInputClient* client, std::int32_t kind, std::intptr_t extra);
  virtual void SelectionChanged(TTextInputClient*) {}
  virtual void SetInputClient(TTextInputClient* client);
  virtual void SetImeParams(bool, std::int32_t, std::int32_t, const TFontParams&) {}
  // 0x8001 while the key is down in the Windows controller; 0 here.
  virtual std::uint16_t KeyState(std::int32_t) { return 0; }
  virtual bool SetProgress(std::int32_t, float) { return false; }
  virtual bool UpdateLayered(TRefObject*, std::int32_t) { return false; }

  TQxForm* Form() const { return FForm; }
  TFormController* ModalChild() const { return FModalChild; }
  TTextInputClient* InputClient() const { return FInputClient; }

 protected:
  TTextInputClient* FInputClient = nullptr;  // not owned
  TInputClientCallback FPrevClientCallback;
  TQxForm* FForm;  // not owned: the form owns the controller
  TFormController* FModalChild = nullptr;
};

void SetFormControllerFactory(TFormControllerFactory factory);
TFormControllerFactory FormControllerFactory();
void SetDefaultFormParams(const TFColor& color);
// False and white until a default colour was set.
bool GetDefaultFormParams(TFColor& color);
// The first form whose controller's window is the handle (asking creates the windows).
TQxForm* FindFormByHandle(win::HWND handle);
std::int32_t FormCount();
TQxForm* FirstForm();

}  // namespace kyv
