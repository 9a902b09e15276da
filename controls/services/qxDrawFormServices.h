// The form services of drawn forms, the only ones the program installs: every form made through
// CreateFrameForm (dialogs, popups, menus and the player's main form) is a service form whose
// client area is one root control. Popups open over their owner with a drop shadow, take the
// keyboard while they are open and close, newest first, when the owner is clicked, activated or
// deactivated. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "ui/forms/qxTextInputClient.h"
#include "ui/frames/qxDrawFrameForm.h"
#include "ui/helpers/qxFormsUtils.h"
#include "ui/helpers/winDesktops.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TControlStyles;
class TDrawFormServices;
class TSysBitmap;

// State kind of GetState and SetState beyond the base's: the form draws through Direct3D.
constexpr std::int32_t fsDirect3DDrawer = 4;

// The drawer of the next service form: 1 Direct3D where available, 0 the system drawer. Dialogs
// and popups save, set and restore it around the forms they make.
extern std::uint8_t DrawFormKind;

// The root of a service form's control tree; it answers the style sheet of its style set.
class TRootControl : public TFrameControl {
 public:
  TRootControl(TDrawFrame* frame, std::uint8_t styleSet);

  std::uint8_t StyleSet;
  TRef<TControlStyles> Styles;  // one reference held once asked for

  TControlStyles* GetStyles() override;
  void Resized() override;

  // Lets the shared style sheet of the set go (the next root that asks makes it again).
  static void ReleaseSharedStyles();

 protected:
  void Dispose() override;
};

class TServiceForm : public TDrawFrameForm {
 public:
  TServiceForm(std::uint8_t mode, TFormControllerFactory factory);

  TRef<TRootControl> Root;
  TDrawFormServices* Services = nullptr;  // not counted: the services own the form
  TRef<TQxForm> Shadow;                   // the drop shadow of a popup, nil otherwise

  void Changed(std::uint8_t kind) override;
  void Sizing(TRect& rect) override;
  TPoint MinTrackSize() const override;
  void CloseQuery(std::int32_t& action) override;
  void MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                  std::uint8_t action) override;

  // Closes every popup open over this form, newest first; true when one was closed.
  bool CloseChildren();

 protected:
  void Dispose() override;

 private:
  void ReleaseShadow();
};

class TDrawFormServices : public TFormServices {
 public:
  explicit TDrawFormServices(std::uint8_t borderStyle);

  TRef<TServiceForm> Form;
  TRef<TFormPosHelper> PosHelper;
  std::int32_t ModalResult = 0;
  // Popups open over this form, oldest first; each listed one holds a reference.
  std::vector<TRef<TDrawFormServices>> Children;
  TDrawFormServices* ParentServices = nullptr;  // not counted: a parent outlives its listing
  TRef<TDesktopChangeHook> DesktopHook;
  TRef<TMenuServices> MenuService;  // made on first use through the menu-services hook
  TInputClientCallback SavedInputCallback;
  TTextInputClient* CurrentInputClient = nullptr;  // not counted: the controller's client
  std::int32_t UpdateNesting = 0;

  void SetFormOption(bool enabled) override;
  void GetCaption(std::u16string& text) override;
  void SetCaption(const std::u16string& text) override;
  bool GetState(std::int32_t kind) override;
  void SetState(std::int32_t kind, bool value) override;
  void GetWindowRect(TRect& rect) override;
  void SetWindowRect(const TRect& rect) override;
  bool FormRequest(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;
  TMenuServices* GetMenuService() override;
  win::HWND__* WindowHandle() override;
  void SetFormValue(std::int32_t value) override;
  std::int32_t RunModal(TFormServices* owner) override;
  void EndModal(std::int32_t result) override;
  void GetNormalBounds(TRect& rect) override;
  bool IsKeyDown(std::int32_t virtualKey) override;
  bool SetLayeredImage(TImage* image, bool release, double opacity) override;
  bool SetTaskbarProgress(std::int32_t state, float fraction) override;
  void SetInputClient(TTextInputClient* client) override;
  TTextInputClient* InputClient() override;
  void Repaint() override;
  bool ShowPopup(TFormServices* owner) override;

  // The form's keys: to the newest popup while one is open, else to this form's tree.
  void RouteKey(TKeyboardData* key);
  // The root's key handler when input is enabled.
  void KeyHandler(TKeyboardData* key);

 protected:
  void Dispose() override;

 private:
  friend class TServiceForm;
  void MenuHeightChanged(TMenuServices* services);
  void DesktopChanged(TDesktopChangeHook* hook);
  void InputClientNotify(TTextInputClient* client, std::int32_t kind, std::intptr_t extra);
  void ReleaseInputLocks();
  void MakeShadow();
  void LeaveParent();
};

// A popup's shadow window: the popup's window rectangle grown by ShadowEdge on every side.
constexpr std::int32_t ShadowEdge = 8;
TRect ShadowBounds(const TRect& popup);

// A w × h 32-bit picture in the colour whose edge of n pixels fades out towards the outside;
// the inside of the edge stays fully transparent (the popup covers it). n <= 0 fills it opaque.
TRef<TSysBitmap> MakeShadowBitmap(std::int32_t w, std::int32_t h, std::int32_t n, TColorARGB color);

// Stores the base colour as the default colour of new forms, then makes the services.
TRef<TFormServices> AllocDrawFormServices(std::uint8_t borderStyle, TColorARGB& color);

// Unit start-up: installs AllocDrawFormServices as the framework's form allocator.
void qxDrawFormServicesInitialization();
// Releases the shared style sheets.
void qxDrawFormServicesFinalization();

}  // namespace kyv
