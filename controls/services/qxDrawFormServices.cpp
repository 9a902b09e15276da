/*
 * Puts the form services on top of a drawn window and manages the popups opened from it.
 * TDrawFormServices holds a counted TServiceForm, which points back uncounted; the form's move,
 * resize and key callbacks feed the root control. ShowPopup lists a popup in its owner's Children,
 * and from then on the owner's keys go to the newest popup, while a mouse press, an activation
 * change or hiding the owner closes them all. Both sides must be unhooked before either one goes,
 * which is what the order in the two Dispose methods and in CloseQuery is about.
 */
#include "controls/services/qxDrawFormServices.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/logs/kvLog.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winMenuServices.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// Read when services are constructed: 0 gives the software drawer, any other value Direct3D.
// Changing it later does not touch forms that exist already.
std::uint8_t DrawFormKind = 1;

namespace {

// The style sheet of each style set, shared by every root control; made on first use.
TControlStyles* SharedStyles[2] = {nullptr, nullptr};

// The drawer of each DrawFormKind.
constexpr std::uint8_t DrawerOfKind[2] = {DrawerSoftware, DrawerDirect3D};

// Runs Code when the scope ends, whichever way it is left. Locals declared before it are destroyed
// after it, so Code can still use the references they hold.
template <class F>
struct TOnExit {
  F Code;
  ~TOnExit() { Code(); }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

// A reference for the length of a call, unless the object is already on its way out (windows
// report their last changes while their form is being disposed).
template <class T>
TRef<T> HoldLive(T* object) {
  // At a count of 0 a new reference would bring the count back to 0 when dropped, in the middle of
  // the disposal that is already running.
  return object && object->RefCount() > 0 ? TRef<T>(object) : TRef<T>();
}

// The edge curve of the shadow: quadratic in at the outer end, quadratic out at the inner one;
// halves round to even.
std::int32_t EdgeAlpha(double e) {
  // The two halves meet in the middle: e = 64 gives 32, 128 gives 128, and 191 gives 255 - 32 =
  // 223.
  if (e <= 128) return static_cast<std::int32_t>(std::nearbyint(e * e / 128.0));
  const double d = 255 - e;
  return 255 - static_cast<std::int32_t>(std::nearbyint(d * d / 128.0));
}

void LogOnce(bool& done, const char16_t* text) {
  if (done) return;
  done = true;
  if (TLog* log = GetLog()) log->Write(text);
}

}  // namespace

// ---- TRootControl

TRootControl::TRootControl(TDrawFrame* frame, std::uint8_t styleSet)
    : TFrameControl(frame), StyleSet(styleSet) {}

// The first call takes a counted reference to the shared sheet and keeps it in Styles; later calls
// return that. A failure is not remembered, so a root without a device or store yet tries again
// next time.
TControlStyles* TRootControl::GetStyles() {
  if (Styles) return Styles.Get();
  // StyleSet indexes SharedStyles, which has two entries.
  if (StyleSet > 1 || !Frame || !Frame->Device) return nullptr;
  TControlStyles*& shared = SharedStyles[StyleSet];
  if (!shared) {
    TStylesStore* store = GetControlStyles(StyleSet);
    if (!store) return nullptr;
    shared = new TControlStyles(store, *Frame->Device);
  }
  Styles = TRef<TControlStyles>(shared);
  return Styles.Get();
}

void TRootControl::Resized() {
  TFrameControl::Resized();
}

// Each slot is emptied before its sheet is freed, so a GetStyles call made meanwhile can't pick up
// the sheet that is going.
void TRootControl::ReleaseSharedStyles() {
  for (TControlStyles*& shared : SharedStyles)
    if (TControlStyles* styles = std::exchange(shared, nullptr)) styles->Free();
}

void TRootControl::Dispose() {
  TFrameControl::Dispose();
  Styles.Reset();
}

// ---- TServiceForm

TServiceForm::TServiceForm(std::uint8_t mode, TFormControllerFactory factory)
    : TDrawFrameForm(mode, factory) {}

// The order matters: CloseChildren needs Services to be still set, and the root's children go
// while the root and its styles are there. The callbacks point into the services and are dropped
// before the base disposal, which could otherwise still call them.
void TServiceForm::Dispose() {
  CloseChildren();
  ReleaseShadow();
  if (Root) {
    Root->FreeChildren();
    Root->Styles.Reset();
  }
  if (Services) {
    Services->Form.Detach();  // only reached after the services let go of their reference
    Services = nullptr;
  }
  OnKey = nullptr;
  OnResized = nullptr;
  OnMoved = nullptr;
  // The root's tag list goes with it, which clears the services' root.
  Root.Reset();
  TDrawFrameForm::Dispose();
}

void TServiceForm::ReleaseShadow() {
  // Moving the reference out empties Shadow first, so a repeated call does nothing.
  if (TRef<TQxForm> shadow = std::move(Shadow)) shadow->Hide();
}

// Closes the popups, the newest first, and tells whether there was one. The list is asked again on
// each round instead of being iterated, because closing a form can run handlers that change it.
bool TServiceForm::CloseChildren() {
  TDrawFormServices* services = Services;
  if (!services) return false;
  // The services may be on their way out (their disposal closes the popups): held only if not.
  TRef<TDrawFormServices> hold = HoldLive(services);
  bool closed = false;
  while (!services->Children.empty()) {
    TRef<TDrawFormServices> child = std::move(services->Children.back());
    services->Children.pop_back();
    // With the entry removed and the parent cleared, the LeaveParent that follows the popup's
    // hiding returns at once and leaves this list alone.
    child->ParentServices = nullptr;
    if (TRef<TServiceForm> form = child->Form) {
      form->ReleaseShadow();
      form->Close();
    }
    closed = true;
  }
  return closed;
}

void TServiceForm::Changed(std::uint8_t kind) {
  // Closing popups and leaving the parent can release both the form and its services, so both are
  // held until the update has ended and the base has seen the change.
  TRef<TServiceForm> self = HoldLive(this);
  TDrawFormServices* services = Services;
  TRef<TDrawFormServices> holdServices = HoldLive(services);
  BeginUpdate(1);
  TOnExit done{[this] { EndUpdate(); }};
  switch (kind) {
    case fuActivate:
    case fuDeactivate:
    case fuNonClientButton:
      CloseChildren();
      break;
    case fuVisible:
      // Only hiding matters here. The shadow is a window of its own and would stay on the screen;
      // the form's own popups go with it, and its services leave the owner's list.
      if (Visible()) break;
      ReleaseShadow();
      CloseChildren();
      if (services) services->LeaveParent();
      break;
    default:
      break;
  }
  TDrawFrameForm::Changed(kind);
}

// Keeps a dragged window at the minimum size. With a minimum width of 200 and bounds from 100 to
// 400, dragging the left edge to 250 leaves 150, so left is put back to 200 while right stays at
// 400.
void TServiceForm::Sizing(TRect& rect) {
  TDrawFrameForm::Sizing(rect);
  if (!Services) return;
  const TPoint min = Services->MinSize;
  if (rect.right - rect.left < min.x) {
    // The edge that moved is the one being dragged; the other one stays.
    if (Bounds().left < rect.left)
      rect.left = rect.right - min.x;
    else
      rect.right = rect.left + min.x;
  }
  if (rect.bottom - rect.top < min.y) {
    if (Bounds().top < rect.top)
      rect.top = rect.bottom - min.y;
    else
      rect.bottom = rect.top + min.y;
  }
}

TPoint TServiceForm::MinTrackSize() const {
  return Services ? Services->MinSize : TPoint{0, 0};
}

// Decides what a close does: an assigned OnCloseQuery may refuse it, a form that is not the main
// form is only hidden and can be shown again, and the main form is freed.
void TServiceForm::CloseQuery(std::int32_t& action) {
  TDrawFormServices* services = Services;
  if (!services) {
    action = caHide;
    return;
  }
  if (services->OnCloseQuery.Assigned() && !services->OnCloseQuery(services)) {
    action = caNone;
    return;
  }
  if (!services->IsMainForm) {
    action = caHide;
    return;
  }
  // The main form is freed by the message the close posts; that release must be the services'
  // own, or it would leave them holding a freed form. They let go of it here: from now on they
  // have no form, and every operation on them does nothing.
  action = caFree;
  // The popups are closed while Services is still set, and the input client is removed while the
  // services still have the form; both steps do nothing after the lines below.
  CloseChildren();
  ReleaseShadow();
  OnKey = nullptr;
  OnResized = nullptr;
  OnMoved = nullptr;
  services->SetInputClient(nullptr);
  services->Form.Detach();
  Services = nullptr;
}

void TServiceForm::MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y,
                              std::int32_t button, std::uint8_t action) {
  // The popups close before the press is handled, so whatever the press opens is not closed by it.
  if (action == mkDown) CloseChildren();
  TDrawFrameForm::MouseEvent(shift, x, y, button, action);
}

// ---- TDrawFormServices

TDrawFormServices::TDrawFormServices(std::uint8_t borderStyle) : TFormServices(borderStyle) {
  Form = MakeRef<TServiceForm>(DrawerOfKind[DrawFormKind ? 1 : 0], nullptr);
  bool ownTaskbarButton = true;
  switch (borderStyle) {
    case 1:
      Form->SetBorderIcons(Form->BorderIcons() & ~2);
      break;
    case 2:
      Form->SetBorderStyle(6);
      break;
    case 3:
      Form->SetBorderStyle(6);
      Form->SetBorderIcons(1);
      ownTaskbarButton = false;
      break;
    case 4:
      Form->SetBorderIcons(5);
      ownTaskbarButton = false;
      break;
    case 5:
    // CreatePopup uses 5: a popup gets no taskbar button.
    case 6:
      Form->SetBorderStyle(4);
      ownTaskbarButton = false;
      break;
    default:
      break;
  }
  PosHelper = MakeRef<TFormPosHelper>(Form.Get());
  Form->SetShowInTaskbar(ownTaskbarButton);
  // The form releases its root frame when it goes, and so does the control bound to it: each
  // needs a reference of its own.
  Form->RootFrame->AddRef();
  // The style set is copied from the global here, so the popup code can put the global back once
  // its form is made.
  Form->Root = TRef<TRootControl>::Adopt(new TRootControl(Form->RootFrame, CurrentStyleSet));
  Form->OnMoved = [this] {
    if (Root) Root->Notify(ceMoved);
  };
  Form->OnResized = [this](std::int32_t width, std::int32_t height) {
    if (Root) Root->SetSize(width, height);
  };
  Form->OnKey = [this](TKeyboardData* key) { RouteKey(key); };
  // OnResized tells later changes only, so the root gets its first size by hand, before SetRoot
  // makes it known.
  const TSize size = Form->GetClientSize();
  Form->Root->SetSize(size.cx, size.cy);
  SetRoot(Form->Root.Get());
  Form->Services = this;
  DesktopHook = MakeRef<TDesktopChangeHook>();
  DesktopHook->OnChange =
      TDesktopChangeHook::TOnChange::Bind<&TDrawFormServices::DesktopChanged>(this);
}

// Takes the services apart from the outside in: the input client goes while the form and its
// controller are reachable, then the menu and desktop callbacks, then the form.
void TDrawFormServices::Dispose() {
  SetInputClient(nullptr);
  if (auto* native = dynamic_cast<TWinMenuServices*>(MenuService.Get()))
    native->OnHeightChanged = {};
  MenuService.Reset();
  // A switch being told holds the hook: it must not call back into these services.
  if (DesktopHook) DesktopHook->OnChange = {};
  DesktopHook.Reset();
  PosHelper.Reset();
  if (Form) {
    // Form is null from here on, so calls that come back while the popups close find no form. The
    // form's Services is cleared only after CloseChildren, which needs it, and before the form is
    // released.
    TRef<TServiceForm> form = std::move(Form);
    form->CloseChildren();
    form->OnKey = nullptr;
    form->OnResized = nullptr;
    form->OnMoved = nullptr;
    form->Services = nullptr;
  }
  TFormServices::Dispose();
  Children.clear();
  ParentServices = nullptr;
}

void TDrawFormServices::SetFormOption(bool enabled) {
  if (InputEnabled == std::uint8_t(enabled)) return;
  TFormServices::SetFormOption(enabled);
  if (Form) Form->InputDisabled = enabled ? 0 : 1;
}

void TDrawFormServices::GetCaption(std::u16string& text) {
  text = Form ? Form->Caption() : std::u16string();
}

void TDrawFormServices::SetCaption(const std::u16string& text) {
  if (Form) Form->SetCaption(text);
}

bool TDrawFormServices::GetState(std::int32_t kind) {
  if (!Form) return false;
  switch (kind) {
    case fsVisible:
      return Form->Visible();
    case fsMinimized:
      return Form->WindowState() & wsMinimized;
    case fsMaximized:
      return Form->WindowState() & wsMaximized;
    case fsFullScreen:
      return Form->IsFullScreen();
    case fsDirect3DDrawer:
      return Form->GetDrawerMode() == DrawerDirect3D;
  }
  return false;
}

void TDrawFormServices::SetState(std::int32_t kind, bool value) {
  if (!Form) return;
  // A state change can run handlers that drop Form; the local reference keeps the window until the
  // switch is done.
  TRef<TServiceForm> form = Form;
  switch (kind) {
    case fsVisible:
      if (form->Visible() != value) form->SetVisible(value);
      break;
    case fsMinimized:
    case fsMaximized: {
      const std::uint8_t bit = kind == fsMinimized ? wsMinimized : wsMaximized;
      // Changes just the one bit, so a window can keep its maximized bit while it is minimized.
      form->SetWindowState(value ? form->WindowState() | bit : form->WindowState() & ~bit);
      break;
    }
    case fsFullScreen:
      if (form->IsFullScreen() == value) break;
      form->SetFullScreen(value);
      if (Root) {
        const TSize size = form->GetClientSize();
        Root->SetSize(size.cx, size.cy);
      }
      break;
    case fsDirect3DDrawer:
      form->SetDrawerMode(value ? DrawerDirect3D : DrawerSoftware);
      break;
    default:
      break;
  }
}

void TDrawFormServices::GetWindowRect(TRect& rect) {
  rect = Form ? Form->Bounds() : TRect{};
}

void TDrawFormServices::SetWindowRect(const TRect& rect) {
  if (Form) Form->SetBoundsRect(rect);
}

bool TDrawFormServices::FormRequest(std::intptr_t a, std::intptr_t b, std::intptr_t c) {
  return Form ? Form->ControllerCommand(a, b, c) : false;
}

TMenuServices* TDrawFormServices::GetMenuService() {
  if (!MenuService && MenuServicesHook) {
    // Adopt takes over the reference the hook returns. If the hook returns null, the next call
    // asks it again.
    MenuService = TRef<TMenuServices>::Adopt(MenuServicesHook(this));
    if (auto* native = dynamic_cast<TWinMenuServices*>(MenuService.Get()))
      native->OnHeightChanged =
          TMethod<void(TMenuServices*)>::Bind<&TDrawFormServices::MenuHeightChanged>(this);
  }
  return MenuService.Get();
}

void TDrawFormServices::DesktopChanged(TDesktopChangeHook*) {
  // The new desktop may have lost what the controls drew: draw them all again.
  if (Root)
    for (TFrameControl* c = Root->FirstChild(); c; c = c->NextSibling()) TDrawFrame::Invalidate(c);
  Repaint();
}

void TDrawFormServices::MenuHeightChanged(TMenuServices*) {
  // A menu bar taken away or put back changes the client area under the same window size.
  if (!Form || !Form->Root) return;
  const TSize size = Form->GetClientSize();
  Form->Root->SetSize(size.cx, size.cy);
}

win::HWND__* TDrawFormServices::WindowHandle() {
  return Form && Form->Controller() ? Form->Controller()->GetHandle() : nullptr;
}

void TDrawFormServices::SetFormValue(std::int32_t value) {
  TFormServices::SetFormValue(value);
  if (Form) Form->DefaultCursor = value;
}

std::int32_t TDrawFormServices::RunModal(TFormServices* owner) {
  ModalResult = 0;
  if (!Form) return 0;
  // ShowModal returns after the run, and ModalResult is read after that, so these services must
  // outlive whatever the run releases.
  TRef<TDrawFormServices> self(this);
  TRef<TServiceForm> form = Form;
  auto* drawnOwner = dynamic_cast<TDrawFormServices*>(owner);
  form->ShowModal(drawnOwner ? drawnOwner->Form.Get() : nullptr);
  return ModalResult;
}

void TDrawFormServices::EndModal(std::int32_t result) {
  if (!Form) {
    ModalResult = 0;
    return;
  }
  TRef<TServiceForm> form = Form;
  form->Close();
  // Set after Close, so the caller's result replaces one that was set while the form was closing.
  ModalResult = result;
}

void TDrawFormServices::GetNormalBounds(TRect& rect) {
  if (PosHelper)
    rect = PosHelper->SavedBounds;
  else
    GetWindowRect(rect);
}

bool TDrawFormServices::IsKeyDown(std::int32_t virtualKey) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  // 0x8000 is the bit Windows sets in a key state while the key is down; the toggle bit is left
  // out.
  return controller && (controller->KeyState(virtualKey) & 0x8000) != 0;
}

bool TDrawFormServices::SetLayeredImage(TImage* image, bool release, double opacity) {
  // With release set, the caller's reference is taken over at once, so the early returns below
  // drop it too.
  TRef<TImage> hold = release ? TRef<TImage>::Adopt(image) : TRef<TImage>(image);
  TFormController* controller = Form ? Form->Controller() : nullptr;
  if (!controller || !image) return false;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap) return false;
  // Opacity runs from 0 to 256 for the controller: 0.25 becomes 64, and 1.0 or more becomes 256.
  const double alpha = std::clamp(opacity, 0.0, 1.0) * 256.0;
  return controller->UpdateLayered(bitmap, static_cast<std::int32_t>(std::lround(alpha)));
}

bool TDrawFormServices::SetTaskbarProgress(std::int32_t state, float fraction) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  return controller && controller->SetProgress(state, fraction);
}

// Puts these services between the client and its earlier callback. The old client gets its
// callback back only if the controller still has it, since CurrentInputClient is a plain pointer
// that may be out of date.
void TDrawFormServices::SetInputClient(TTextInputClient* client) {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  if (!controller || client == controller->InputClient()) return;
  // The old client's end of key will no longer arrive here, so the updates it opened are ended
  // now.
  ReleaseInputLocks();
  if (CurrentInputClient && CurrentInputClient == controller->InputClient())
    TTextInputClient::SwapCallback(CurrentInputClient, SavedInputCallback);
  SavedInputCallback = {};
  CurrentInputClient = nullptr;
  controller->SetInputClient(client);
  if (!client) return;
  CurrentInputClient = client;
  SavedInputCallback = TTextInputClient::SwapCallback(
      client, TInputClientCallback::Bind<&TDrawFormServices::InputClientNotify>(this));
}

TTextInputClient* TDrawFormServices::InputClient() {
  TFormController* controller = Form ? Form->Controller() : nullptr;
  return controller ? controller->InputClient() : nullptr;
}

void TDrawFormServices::InputClientNotify(TTextInputClient* client, std::int32_t kind,
                                          std::intptr_t extra) {
  // Painting waits between the client's begin and end of a key, so that one key that changes
  // the text several times shows once.
  if (client == CurrentInputClient && Form) {
    if (kind == ticKeyStarting) {
      Form->BeginUpdate(1);
      ++UpdateNesting;
    } else if (kind == ticKeyDone && UpdateNesting > 0) {
      // The count is checked first: after ReleaseInputLocks a late end of key must not end an
      // update it no longer owns.
      --UpdateNesting;
      Form->EndUpdate();
    }
  }
  // The earlier callback still gets the notices, also those of a client that is no longer current.
  if (SavedInputCallback.Assigned()) SavedInputCallback(client, kind, extra);
}

void TDrawFormServices::ReleaseInputLocks() {
  while (UpdateNesting > 0) {
    --UpdateNesting;
    if (Form) Form->EndUpdate();
  }
}

void TDrawFormServices::Repaint() {
  if (!Form) return;
  TRef<TServiceForm> form = Form;
  form->BeginUpdate(1);
  form->EndUpdate();
}

// Shows the form without waiting for it to close and returns whether it is visible. An owner of
// another services class, or none, gives a plain window without a shadow that is in no list, so
// the owner's clicks and keys don't reach it through Children.
bool TDrawFormServices::ShowPopup(TFormServices* owner) {
  if (!Form || Form->Visible()) return false;
  TRef<TServiceForm> form = Form;
  auto* drawnOwner = dynamic_cast<TDrawFormServices*>(owner);
  if (drawnOwner && drawnOwner != this) {
    TRef<TDrawFormServices> holdOwner(drawnOwner);
    ParentServices = drawnOwner;
    form->ShowModeless(drawnOwner->Form.Get());
    // The popup is listed only after the show. If showing it deactivates the owner, the owner
    // closes the children listed so far, and this one is not among them. A popup hidden meanwhile
    // has left its parent and must not be listed.
    if (form->Visible() && ParentServices == drawnOwner) {
      MakeShadow();
      drawnOwner->Children.push_back(TRef<TDrawFormServices>(this));
    }
    return form->Visible();
  }
  form->ShowModeless(nullptr);
  // A window that did not show is no open popup: the caller undoes its opening.
  return form->Visible();
}

void TDrawFormServices::MakeShadow() {
  static bool logged = false;
  // The shadow window is larger than the popup by ShadowEdge on each side.
  const TRect bounds = ShadowBounds(Form->Bounds());
  const std::int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  auto shadow = MakeRef<TQxForm>();
  shadow->SetBorderStyle(0);
  shadow->SetShowInTaskbar(false);
  shadow->SetBoundsRect(bounds);
  TRef<TSysBitmap> bitmap = MakeShadowBitmap(w, h, ShadowEdge, 0xFF000000);
  TFormController* controller = shadow->Controller();
  // Without per-pixel alpha the shadow would be an opaque frame around the popup: the popup
  // goes without one.
  if (!bitmap || !controller || !controller->UpdateLayered(bitmap.Get(), 64)) {
    LogOnce(logged, u"Popup shadow: layered windows are not available, popups have none");
    return;
  }
  shadow->ShowModeless(ParentServices && ParentServices->Form ? ParentServices->Form.Get()
                                                              : nullptr);
  Form->Shadow = std::move(shadow);
}

void TDrawFormServices::LeaveParent() {
  // Cleared before the search, so a second call returns at once.
  TDrawFormServices* parent = std::exchange(ParentServices, nullptr);
  if (!parent) return;
  // Releasing the listing may release these services: the caller holds them.
  auto& list = parent->Children;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->Get() != this) continue;
    // Moved out before the erase, so the reference is released only when the parent's list is
    // whole again.
    TRef<TDrawFormServices> listed = std::move(*it);
    list.erase(it);
    break;
  }
}

// While a popup is open the newest one takes the owner's keys, and the owner's controls don't get
// them, even if the popup has its input switched off. The popup and its form are held because a
// key such as Escape can close it and take it off the list.
void TDrawFormServices::RouteKey(TKeyboardData* key) {
  if (!Children.empty()) {
    TRef<TDrawFormServices> popup = Children.back();
    TRef<TServiceForm> form = popup->Form;
    if (form) form->BeginUpdate(1);
    TOnExit done{[&] {
      if (form) form->EndUpdate();
    }};
    if (popup->InputEnabled) popup->KeyHandler(key);
    return;
  }
  if (InputEnabled) KeyHandler(key);
}

void TDrawFormServices::KeyHandler(TKeyboardData* key) {
  if (Root) Root->DispatchKey(key);
}

// ---- shadow

TRect ShadowBounds(const TRect& popup) {
  return {popup.left - ShadowEdge, popup.top - ShadowEdge, popup.right + ShadowEdge,
          popup.bottom + ShadowEdge};
}

// Builds one row of column alphas, then uses it for every row: scaled by the row's own alpha along
// the top and bottom, and as it is at the sides between them. The inside of those middle rows is
// clear, since the popup stands there. An edge of 0 or less fills the whole bitmap with the opaque
// colour.
TRef<TSysBitmap> MakeShadowBitmap(std::int32_t w, std::int32_t h, std::int32_t n,
                                  TColorARGB color) {
  if (w <= 0 || h <= 0) return {};
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  if (!bitmap) return {};
  const TFColorA opaque{ColorBlue(color), ColorGreen(color), ColorRed(color), 255};
  auto row = [&](std::int32_t y) { return bitmap->View32(y); };
  if (n <= 0) {
    for (std::int32_t y = 0; y < h; ++y) std::fill(row(y), row(y) + w, opaque);
    return bitmap;
  }
  // Limited to half the width so that the two edges never overlap: w = 5 and n = 4 give 2 columns
  // on each side and one opaque column between.
  const std::int32_t c = std::min(n, w / 2);
  std::vector<TFColorA> pattern(static_cast<std::size_t>(w), opaque);
  for (std::int32_t j = 0; j < c; ++j) {
    // With w = 10 and n = 4 the row's alphas are 0, 32, 127, 223, 255, 255, 223, 127, 32, 0.
    const auto alpha = static_cast<std::uint8_t>(EdgeAlpha(j * 255.0 / n));
    pattern[j].A = alpha;
    pattern[w - 1 - j].A = alpha;
  }
  const std::int32_t m = std::min(n, h / 2);
  for (std::int32_t l = 0; l < m; ++l) {
    const std::int32_t g = EdgeAlpha(l * 256.0 / n);
    for (std::int32_t edge : {l, h - 1 - l}) {
      TFColorA* p = row(edge);
      for (std::int32_t x = 0; x < w; ++x) {
        p[x] = pattern[x];
        // The corners fade both ways: a column alpha of 127 in a row with g = 128 gives 63.
        p[x].A = static_cast<std::uint8_t>(pattern[x].A * g / 256);
      }
    }
  }
  TFColorA clear = opaque;
  clear.A = 0;
  // Runs only if rows are left between the edges: h = 5 with n = 4 has m = 2 and leaves one row, h
  // = 4 leaves none.
  for (std::int32_t y = m; y < h - m; ++y) {
    TFColorA* p = row(y);
    std::copy(pattern.begin(), pattern.begin() + c, p);
    std::fill(p + c, p + w - c, clear);
    std::copy(pattern.end() - c, pattern.end(), p + w - c);
  }
  return bitmap;
}

// ---- allocation and start-up

TRef<TFormServices> AllocDrawFormServices(std::uint8_t borderStyle, TColorARGB& color) {
  // Set before the services are made, because their constructor creates the window at once.
  SetDefaultFormParams(TFColor{ColorBlue(color), ColorGreen(color), ColorRed(color)});
  return MakeRef<TDrawFormServices>(borderStyle);
}

// Makes drawn forms the kind the general form code allocates; it has to run before the first form
// is asked for.
void qxDrawFormServicesInitialization() {
  AllocFormFunc = AllocDrawFormServices;
}

void qxDrawFormServicesFinalization() {
  // Gives up the shared sheets only; a root that still exists holds its own reference in Styles.
  TRootControl::ReleaseSharedStyles();
}

}  // namespace kyv
