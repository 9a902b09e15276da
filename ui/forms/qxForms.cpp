/*
 * Keeps the state of a form apart from the controller that shows it. A setter offers the change to
 * the controller first; if that answers false, the form takes it in itself as a TFormUpdate, which
 * ApplyOne writes and Changed announces to the subscribers in FEvents. The controller is made by a
 * factory during construction and belongs to the form, so a factory has to be passed or registered
 * before the first form is made. Live forms are linked in one global list without a lock, and a
 * modal run is a nested message loop inside the controller's ShowModal.
 */
#include "ui/forms/qxForms.h"

#include <vector>

#include "core/base/kvExceptions.h"
#include "platform/os/WinTypes.h"
#include "ui/app/qxApplication.h"

namespace kyv {
namespace {

// Newest form first, linked through FNextForm. The links hold no reference, so each form takes
// itself out in Dispose.
TQxForm* FormList = nullptr;
std::int32_t LiveForms = 0;
TFormControllerFactory RegisteredFactory = nullptr;
TFColor DefaultFormColor{255, 255, 255};
bool DefaultFormColorSet = false;

std::intptr_t AsParam(TRefObject* obj) {
  // The value is the address as a TRefObject, so a subscriber casts back to TRefObject* first and
  // only then to the data class.
  return reinterpret_cast<std::intptr_t>(obj);
}

}  // namespace

// --- TFormUpdate -----------------------------------------------------------------------------

TFormUpdate TFormUpdate::Make(std::uint8_t kind, std::int32_t value) {
  TFormUpdate u;
  u.Kind = kind;
  auto byte = static_cast<std::uint8_t>(value);
  switch (kind) {
    case fuCursor:
      u.Cursor = value;
      break;
    case fuVisible:
      u.Visible = byte;
      break;
    case fuTaskbarButton:
      u.OwnTaskbarButton = byte;
      break;
    case fuStayOnTop:
      u.StayOnTop = byte;
      break;
    case fuWindowState:
      u.WindowState = byte;
      break;
    case fuBorderStyle:
      u.BorderStyle = byte;
      break;
    case fuBorderIcons:
      u.BorderIcons = byte;
      break;
    default:
      break;
  }
  return u;
}

TFormUpdate TFormUpdate::Position(std::int32_t x, std::int32_t y) {
  TFormUpdate u;
  u.Kind = fuPosition;
  u.X = x;
  u.Y = y;
  return u;
}

TFormUpdate TFormUpdate::Size(std::int32_t width, std::int32_t height) {
  TFormUpdate u;
  u.Kind = fuSize;
  u.Width = width;
  u.Height = height;
  return u;
}

TFormUpdate TFormUpdate::Text(const std::u16string& caption) {
  TFormUpdate u;
  u.Kind = fuCaption;
  u.Caption = caption;
  return u;
}

float TMouseWheelData::GetPixelDeltaY(TWheelRecord& record, TRefObject* control) {
  float h, v;
  WheelPixelDelta(record, control, h, v);
  return v;
}

// --- TQxForm ---------------------------------------------------------------------------------

TQxForm::TQxForm(TFormControllerFactory factory)
    : FOwnedObjects(MakeRef<TList>()), FEvents(MakeRef<TEvents>(this, 16)) {
  TFormControllerFactory make = factory ? factory : RegisteredFactory;
  KYV_ASSERT(make != nullptr, "No form controller factory");
  // Nothing is taken from the call: the TFormController constructor puts itself into FController,
  // which the next assertion checks.
  make(this);
  KYV_ASSERT(FController != nullptr, "The factory gave the form no controller");
  // The controller's own constructor cannot ask its final class: the default bounds are taken
  // here, once it is complete.
  FController->GetDefaultBounds(FBounds);
  FColor = FController->GetColor();
  FBoundsData = MakeRef<TAdjustBoundsData>();
  // Linked only once the controller is there, because FindFormByHandle calls it on the forms in
  // the list.
  FNextForm = FormList;
  FormList = this;
  ++LiveForms;
}

void TQxForm::Dispose() {
  // Walks the links rather than the forms, so the head and a middle entry are unlinked in the same
  // way.
  for (TQxForm** link = &FormList; *link; link = &(*link)->FNextForm) {
    if (*link != this) continue;
    *link = FNextForm;
    --LiveForms;
    break;
  }
  FNextForm = nullptr;
  // Subscribers hear this while the controller and the owned objects are still there. FEvents is
  // released after both, since Changed notifies through it without a check.
  if (FEvents) FEvents->Notify(feDestroying, 0);
  if (FOwnedObjects) FOwnedObjects->ClearOwned();
  FOwnedObjects.Reset();
  FController.Reset();
  FEvents.Reset();
  FKeyData.Reset();
  FMouseData.Reset();
  FWheelData.Reset();
  FBoundsData.Reset();
  TRefObject::Dispose();
}

void TQxForm::Paint(const TRect&) {}

void TQxForm::Changed(std::uint8_t kind) {
  // The event id is the update kind plus one, so kind 3 arrives as id 4 and no kind ever uses id
  // 0, which the event tables keep for disposal.
  FEvents->Notify(kind + 1, 0);
  if (kind == fuSize) Resized();
}

void TQxForm::Sizing(TRect& rect) {
  // One data object serves all calls: a subscriber edits Rect in place, the last one called has
  // the final say, and the contents count only during the notification.
  FBoundsData->Rect = rect;
  FEvents->Notify(feAdjustBounds, AsParam(FBoundsData.Get()));
  rect = FBoundsData->Rect;
}

void TQxForm::CloseQuery(std::int32_t& action) {
  action = caHide;
}

void TQxForm::KeyEvent(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind) {
  if (!FKeyData) FKeyData = MakeRef<TKeybordData>();
  FKeyData->Shift = shift;
  FKeyData->Key = key;
  FKeyData->Kind = kind;
  FEvents->Notify(feKey, AsParam(FKeyData.Get()));
  key = FKeyData->Key;
}

void TQxForm::MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                         std::uint8_t action) {
  if (!FMouseData) FMouseData = MakeRef<TMouseData>();
  FMouseData->Shift = shift;
  FMouseData->X = x;
  FMouseData->Y = y;
  FMouseData->Button = button;
  FMouseData->Action = action;
  FEvents->Notify(feMouse, AsParam(FMouseData.Get()));
}

bool TQxForm::MouseWheel(std::uint8_t shift, std::int32_t x, std::int32_t y, TWheelRecord& wheel) {
  if (!FWheelData) FWheelData = MakeRef<TMouseWheelData>();
  FWheelData->Shift = shift;
  FWheelData->X = x;
  FWheelData->Y = y;
  FWheelData->Wheel = wheel;
  FEvents->Notify(feWheel, AsParam(FWheelData.Get()));
  return ClaimWheel(wheel, FWheelData->Wheel.Owner);
}

void TQxForm::ShowModal(TQxForm* owner) {
  if (FVisible) return;
  FShownNoActivate = false;
  FController->ShowModal(owner ? owner->Controller() : nullptr);
}

void TQxForm::ShowNoActivate(TQxForm* owner) {
  if (FVisible) return;
  FController->ShowNoActivate(owner ? owner->Controller() : nullptr, 0, 0);
  // Set after the call, because the controller's default ShowNoActivate goes through SetVisible,
  // which clears the flag.
  FShownNoActivate = true;
}

void TQxForm::ShowModeless(TQxForm* owner) {
  if (FVisible) return;
  FShownNoActivate = false;
  FController->ShowModeless(owner ? owner->Controller() : nullptr);
}

bool TQxForm::ControllerCommand(std::intptr_t a, std::intptr_t b, std::intptr_t c) {
  return FController ? FController->Command(a, b, c) : false;
}

void TQxForm::SetBoundsRect(const TRect& rect) {
  if (FController->SetBounds(rect)) return;
  TRect adjusted = rect;
  Sizing(adjusted);
  // Example: bounds 0,0,100,50 and a rect of 10,20,210,120. ApplyUpdates writes from the back, so
  // the position gives 10,20,110,70 and the size then 10,20,210,120. Subscribers hear of the size
  // first and already see both. A pure move announces the position only.
  TFormUpdate batch[2] = {
      TFormUpdate::Size(adjusted.right - adjusted.left, adjusted.bottom - adjusted.top),
      TFormUpdate::Position(adjusted.left, adjusted.top)};
  ApplyUpdates(batch, 2);
}

void TQxForm::SetCaption(const std::u16string& caption) {
  if (!FController->SetCaption(caption)) ApplyUpdate(TFormUpdate::Text(caption));
}

void TQxForm::SetCursor(std::int32_t cursor) {
  if (!FController->SetCursor(cursor)) ApplyUpdate(TFormUpdate::Make(fuCursor, cursor));
}

void TQxForm::SetVisible(bool visible) {
  FShownNoActivate = false;
  if (!FController->SetVisible(visible)) ApplyUpdate(TFormUpdate::Make(fuVisible, visible));
}

void TQxForm::SetShowInTaskbar(bool on) {
  if (!FController->SetShowInTaskbar(on)) ApplyUpdate(TFormUpdate::Make(fuTaskbarButton, on));
}

void TQxForm::SetStayOnTop(bool on) {
  if (!FController->SetStayOnTop(on)) ApplyUpdate(TFormUpdate::Make(fuStayOnTop, on));
}

void TQxForm::SetWindowState(std::uint8_t state) {
  if (!FController->SetWindowState(state)) ApplyUpdate(TFormUpdate::Make(fuWindowState, state));
}

void TQxForm::SetBorderStyle(std::uint8_t style) {
  if (!FController->SetBorderStyle(style)) ApplyUpdate(TFormUpdate::Make(fuBorderStyle, style));
}

void TQxForm::SetBorderIcons(std::uint8_t icons) {
  if (!FController->SetBorderIcons(icons)) ApplyUpdate(TFormUpdate::Make(fuBorderIcons, icons));
}

bool TQxForm::IsFullScreen() {
  return FController->IsFullScreen();
}
void TQxForm::SetFullScreen(bool on) {
  FController->SetFullScreen(on);
}
bool TQxForm::IsActive() {
  return FController->IsActive();
}
bool TQxForm::HasMouseCapture() {
  return FController->HasMouseCapture();
}
void TQxForm::GetClientRect(TRect& rect) {
  FController->GetClientRect(rect);
}
TSize TQxForm::GetClientSize() {
  TRect r;
  GetClientRect(r);
  return TSize{r.right - r.left, r.bottom - r.top};
}
void TQxForm::BringToFront() {
  FController->BringToFront();
}
TPoint TQxForm::ClientToScreen(const TPoint& point) {
  return FController->ClientToScreen(point);
}
TPoint TQxForm::ScreenToClient(const TPoint& point) {
  return FController->ScreenToClient(point);
}
bool TQxForm::IsPointOverForm(std::int32_t x, std::int32_t y) {
  return FController->IsPointOverForm(TPoint{x, y});
}

void TQxForm::Close() {
  if (!FController->ModalChild()) FController->Close();
}

bool TQxForm::ApplyOne(const TFormUpdate& u) {
  // Answers whether the field really changed; an equal value gives false, so setting it again
  // notifies nobody.
  auto take = [](auto& field, auto value) {
    if (field == value) return false;
    field = value;
    return true;
  };
  switch (u.Kind) {
    case fuActivate:
      if (FActive) return false;
      // While a modal child runs, the form refuses activation and stays inactive; the child is
      // raised and flashed instead.
      if (TFormController* child = FController->ModalChild()) {
        child->BringToFront();
        child->Flash();
        return false;
      }
      FActive = true;
      return true;
    case fuDeactivate:
      return take(FActive, false);
    case fuCaption:
      return take(FCaption, u.Caption);
    case fuCursor:
      return take(FCursor, u.Cursor);
    case fuVisible:
      return take(FVisible, u.Visible != 0);
    case fuPosition: {
      if (u.X == FBounds.left && u.Y == FBounds.top) return false;
      std::int32_t w = Width(), h = Height();
      FBounds = TRect{u.X, u.Y, u.X + w, u.Y + h};
      return true;
    }
    case fuSize:
      if (u.Width == Width() && u.Height == Height()) return false;
      FBounds.right = FBounds.left + u.Width;
      FBounds.bottom = FBounds.top + u.Height;
      return true;
    case fuTaskbarButton:
      return take(FOwnTaskbarButton, u.OwnTaskbarButton != 0);
    case fuStayOnTop:
      return take(FStayOnTop, u.StayOnTop != 0);
    case fuWindowState:
      return take(FWindowState, u.WindowState);
    case fuBorderStyle:
      return take(FBorderStyle, u.BorderStyle);
    case fuBorderIcons:
      return take(FBorderIcons, u.BorderIcons);
    default:
      KYV_ASSERT_FAIL("Invalid form update kind");
  }
}

void TQxForm::ApplyUpdates(const TFormUpdate* updates, std::int32_t count) {
  KYV_ASSERT(count >= 1, "Empty form update batch");
  std::vector<bool> changed(static_cast<std::size_t>(count));
  // All values are written before anybody is notified, so a subscriber never sees half a batch.
  // The writing runs backwards and the notifying forwards: with two updates of one kind, the first
  // in the array is written last and stays.
  for (std::int32_t i = count - 1; i >= 0; --i) changed[i] = ApplyOne(updates[i]);
  TRef<TQxForm> hold(this);  // a subscriber may release the form
  for (std::int32_t i = 0; i < count; ++i)
    if (changed[i]) Changed(updates[i].Kind);
}

// --- TFormController -------------------------------------------------------------------------

TFormController::TFormController(TQxForm* form) : FForm(form) {
  KYV_ASSERT(form != nullptr, "Form controller without form");
  // Adopt takes over the reference the new object starts with, so the form is the owner and a
  // factory must not release the controller too. The derived part is not built yet at this point.
  form->FController = TRef<TFormController>::Adopt(this);
}

bool TFormController::IsPointOverForm(const TPoint& screenPoint) {
  TPoint p = ScreenToClient(screenPoint);
  TRect r;
  GetClientRect(r);
  // Right and bottom are outside: with a client rect of 0,0,200,100, x 199 hits and x 200 does
  // not.
  return p.x >= r.left && p.y >= r.top && p.x < r.right && p.y < r.bottom;
}

bool TFormController::IsActive() {
  return FForm->Active();
}

TFColorA TFormController::GetColor() {
  TFColor c;
  GetDefaultFormParams(c);
  return TFColorA{c.B, c.G, c.R, 255};
}

void TFormController::ShowModal(TFormController* owner) {
  if (owner) {
    if (owner->FModalChild) return;
    owner->FModalChild = this;
  }
  // Runs on every way out from here, exceptions included, and after hold below is released. The
  // form and this controller may be gone by then, so Self is only compared as an address. Owner is
  // not held, so it has to outlive the run.
  struct TFinally {
    TFormController* Owner;
    TFormController* Self;
    ~TFinally() {
      if (!Owner) return;
      if (Owner->FModalChild == Self) Owner->FModalChild = nullptr;
      Owner->BringToFront();
    }
  } restore{owner, this};
  TRef<TQxForm> hold(FForm);
  FForm->SetVisible(true);
  // Ends when the form is hidden, or when the application is gone or terminated, in which case the
  // form can still be visible. Visible is checked again before the wait, because ProcessMessages
  // may have hidden the form and sleeping would delay the return until another message.
  while (FForm->Visible()) {
    if (!Application || Application->Terminated()) break;
    Application->ProcessMessages();
    // Only a message ends the run or changes the form (input, a posted call, a due timer, a
    // quit), so the thread sleeps until one comes, as the main loop does, instead of looking
    // at the queue every millisecond.
    if (FForm->Visible() && !Application->Terminated()) Application->WaitForMessages(win::INFINITE);
  }
}

void TFormController::ShowModeless(TFormController*) {
  FForm->SetVisible(true);
}

void TFormController::ShowNoActivate(TFormController*, std::intptr_t, std::intptr_t) {
  FForm->SetVisible(true);
}

void TFormController::InputClientNotify(TTextInputClient* client, std::int32_t kind,
                                        std::intptr_t extra) {
  // The controller acts first, then the callback it displaced is called, so the earlier listener
  // misses nothing.
  if (kind == ticSelectionChanged) SelectionChanged(client);
  if (FPrevClientCallback.Assigned()) FPrevClientCallback(client, kind, extra);
}

void TFormController::SetInputClient(TTextInputClient* client) {
  if (client == FInputClient) return;
  auto mine = TInputClientCallback::Bind<&TFormController::InputClientNotify>(this);
  if (FInputClient) {
    // The client gets its earlier callback back, and what comes out must be ours. If somebody
    // hooked the client after us and is still there, the assertion fails, so hooks have to be
    // undone in reverse order.
    TInputClientCallback taken = TTextInputClient::SwapCallback(FInputClient, FPrevClientCallback);
    KYV_ASSERT(taken == mine, "Invalid InputClient handler");
  }
  FInputClient = client;
  FPrevClientCallback =
      client ? TTextInputClient::SwapCallback(client, mine) : TInputClientCallback{};
}

// --- free operations -------------------------------------------------------------------------

void SetFormControllerFactory(TFormControllerFactory factory) {
  KYV_ASSERT(RegisteredFactory == nullptr, "A form controller factory is registered already");
  RegisteredFactory = factory;
}

TFormControllerFactory FormControllerFactory() {
  return RegisteredFactory;
}

void SetDefaultFormParams(const TFColor& color) {
  DefaultFormColor = color;
  DefaultFormColorSet = true;
}

bool GetDefaultFormParams(TFColor& color) {
  color = DefaultFormColorSet ? DefaultFormColor : TFColor{255, 255, 255};
  return DefaultFormColorSet;
}

TQxForm* FindFormByHandle(win::HWND handle) {
  for (TQxForm* f = FormList; f; f = f->NextForm())
    if (f->Controller()->GetHandle() == handle) return f;
  return nullptr;
}

std::int32_t FormCount() {
  return LiveForms;
}

TQxForm* FirstForm() {
  // This is the newest form; go on with NextForm. Dispose clears that link, so a walk that
  // releases forms must read it beforehand.
  return FormList;
}

}  // namespace kyv
