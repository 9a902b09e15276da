// What controls need of their top-level form, apart from how the form is made: state, caption,
// bounds and placement on the monitors, modal runs and input enabling. A process-wide hook makes
// the concrete services; a control finds its form's services through a tag on its root control.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "ui/events/qxMethod.h"
#include "ui/frames/qxFrameControls.h"

namespace win {
struct HWND__;
}

namespace kyv {

class TFormServices;
class TImage;
class TMenuServices;
class TTextInputClient;

// Listed in the root control's tags (the list's reference is its only one), so that disposing
// the root releases it.
class TRootTag : public TRefObject {
 public:
  explicit TRootTag(TFormServices* services) : Services(services) {}

  TFormServices* Services;  // not counted; cleared when the services go first

 protected:
  void Dispose() override;
};

// State kinds of GetState and SetState.
enum : std::int32_t { fsVisible = 0, fsMinimized = 1, fsMaximized = 2, fsFullScreen = 3 };

class TFormServices : public TRefObject {
 public:
  explicit TFormServices(std::uint8_t borderStyle);

  TFrameControl* Root = nullptr;  // not counted; cleared when the root control is disposed
  TRootTag* RootTag = nullptr;    // not counted: the root's tag list holds it
  std::uint8_t BorderStyle;
  TFormServices* ModalOwner = nullptr;
  std::int32_t ModalCount = 0;
  TPoint MinSize;
  std::int32_t DefaultCursor = 0;
  TRef<TEvents> Events;  // event 0 when the services are disposed
  std::uint8_t InputEnabled = 1;
  std::uint8_t IsMainForm = 0;
  std::string Name;
  // Asked whether the window may close; unset means it may.
  TMethod<bool(TFormServices*)> OnCloseQuery;

  virtual void SetRoot(TFrameControl* control);
  virtual void SetFormOption(bool enabled);
  virtual void GetCaption(std::u16string& text) = 0;
  virtual void SetCaption(const std::u16string& text) = 0;
  virtual bool GetState(std::int32_t kind) = 0;
  virtual void SetState(std::int32_t kind, bool value) = 0;
  // The window rectangle on the screen.
  virtual void GetWindowRect(TRect& rect) = 0;
  virtual void SetWindowRect(const TRect& rect) = 0;
  virtual bool FormRequest(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;
  virtual TMenuServices* GetMenuService() { return nullptr; }
  // The native window behind the form, for the services that work on windows (menus, native
  // dialogs); nil for services without one.
  virtual win::HWND__* WindowHandle() { return nullptr; }
  virtual void SetFormValue(std::int32_t cursor);
  virtual void SetMinSize(const TPoint& size);
  // Runs the form modally over the owner (nil allowed) and answers the modal result.
  virtual std::int32_t RunModal(TFormServices* owner) = 0;
  virtual void FillWorkArea();
  virtual void SetPosition(std::int32_t x, std::int32_t y);
  virtual void SetSize(std::int32_t width, std::int32_t height);
  // Sizes the window so that the root control gets this size.
  virtual void SetClientSize(std::int32_t width, std::int32_t height);
  // An empty rectangle centres on the primary work area.
  virtual void CenterInRect(const TRect& rect);
  virtual void CenterOnWorkArea();
  // Moves the window onto the monitor it overlaps most; one that overlaps none goes to the
  // centre of the primary work area; one wholly inside a work area stays where it is.
  virtual void FitToMonitor(bool center);
  // Ends the modal run with the result and closes the form.
  virtual void EndModal(std::int32_t result) = 0;
  // What drawn forms add; services without a window answer nothing.
  // The window rectangle of the normal (not minimized or maximized) state.
  virtual void GetNormalBounds(TRect& rect) { GetWindowRect(rect); }
  virtual bool IsKeyDown(std::int32_t) { return false; }
  // Level 0 of the image as the window's per-pixel alpha content, opacity 0..1; the image is
  // released when release is set, also when it is not shown.
  virtual bool SetLayeredImage(TImage* image, bool release, double opacity);
  virtual bool SetTaskbarProgress(std::int32_t, float) { return false; }
  virtual void SetInputClient(TTextInputClient*) {}
  virtual TTextInputClient* InputClient() { return nullptr; }
  // Flushes pending changes and paints.
  virtual void Repaint() {}
  // Shows the form as a popup over the owner; false when it is visible already.
  virtual bool ShowPopup(TFormServices*) { return false; }

  static TFormServices* OfControl(TFrameControl* control);
  // (0, 0, 0, 0) for nil services.
  static void GetBounds(TFormServices* services, TRect& rect);
  bool IsVisible() { return GetState(fsVisible); }
  void Show() { SetState(fsVisible, true); }
  bool IsFullScreen() { return GetState(fsFullScreen); }
  void SetFullScreen(bool value);
  // Raises the owner's ModalCount for exactly the run, also when the run raises.
  std::int32_t ExecuteModal(TFormServices* owner);
  bool HasModalChild() const { return ModalCount > 0; }
  // True when the window may close: no question is set, or it answers yes.
  bool CloseQuery();

  // Live services objects (the first one made while none lives is the main form's).
  static std::int32_t LiveCount();

 protected:
  void Dispose() override;
};

// Makes the concrete services for a border style; the base colour of the current style set is
// passed in and may be changed.
using TAllocFormFunc = TRef<TFormServices> (*)(std::uint8_t borderStyle, TColorARGB& color);
extern TAllocFormFunc AllocFormFunc;

// The one way forms are made: through AllocFormFunc with the current style set's base colour;
// placeInWorkArea fills the primary work area with the window.
TRef<TFormServices> CreateFrameForm(std::uint8_t borderStyle, bool placeInWorkArea);

// The base of a form's or dialog's contents: a control made inside a parent control that can
// keep itself stretched over the parent, less its margins.
class TFormComponent : public TFrameControl {
 public:
  // Makes a T (constructed from the parent and args) inside the parent, whose child array holds
  // it; builds its children when build, and makes it the parent's focused child when focus.
  template <class T, class... Args>
  static T* Create(TFrameControl* parent, bool anchored, bool build, bool focus, Args&&... args) {
    T* component = new T(parent, std::forward<Args>(args)...);
    component->SetAnchored(anchored);
    if (build) component->Build();
    if (focus) parent->SetFocusedChild(component);
    return component;
  }

  TFrameControl* ParentControl;  // not counted
  TFormServices* Services;       // not counted; looked up once at creation
  // Left and Top are the position; Right and Bottom the distances to the parent's right and
  // bottom edges.
  TRect Margins;
  std::uint8_t Anchored = 0;

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  virtual void Build() {}
  void SetAnchored(bool value);

 protected:
  // Use Create, so that Build runs on the finished object.
  explicit TFormComponent(TFrameControl* parent);

 private:
  void PlaceInParent();
  static TDrawFrame* FrameIn(TFrameControl* parent);
};

}  // namespace kyv
