/*
 * Runs a control as a popup in a form of its own and builds a menu on top of that. Show binds the
 * form's close query, shows the window and then sets Owner, which is what marks the popup as
 * shown. Close does no clearing up itself: it asks the form to close, and the close query comes
 * back to CloseQuery, which runs Closed and then drops the owner. The menu turns an item's click
 * into ChosenItem and closes; its Closed settles Cancelled before OnClosed runs.
 */
#include "controls/popups/qxPopupForm.h"

#include <algorithm>

#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/services/ControlKeys.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/os/kvScreen.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {

// ---- selectors

TPopupForm::TSelectorScope::TSelectorScope(std::int32_t mode)
    : FStyleSet(CurrentStyleSet), FDrawKind(DrawFormKind) {
  // pmDark picks set 1; pmPopupSet and pmLight both pick set 0.
  CurrentStyleSet = mode == pmDark ? 1 : 0;
  DrawFormKind = 0;
}

TRef<TFormServices> TPopupForm::TSelectorScope::MakeForm() {
  return CreateFrameForm(5, false);
}

// CreatePopup calls this before it sets the focus, and the destructor calls it again. The flag
// makes the second call do nothing, so it can't overwrite selectors changed in between.
void TPopupForm::TSelectorScope::Restore() {
  if (FRestored) return;
  FRestored = true;
  CurrentStyleSet = FStyleSet;
  DrawFormKind = FDrawKind;
}

// ---- popup form

void TPopupForm::Dispose() {
  ForgetOwner();
  if (OwnServices) OwnServices->OnCloseQuery = {};
  OwnServices.Reset();
  TFormComponent::Dispose();
}

void TPopupForm::DestroyForm() {
  // Held to the end because closing and releasing the services may drop the other references.
  // OwnServices is emptied before the release, so a Dispose run by it finds no services left to
  // let go.
  TRef<TPopupForm> hold(this);
  if (IsShown()) Close();
  TRef<TFormServices> services = std::move(OwnServices);
  if (services) services->OnCloseQuery = {};
  // The services own the form, whose root holds this popup: releasing them disposes it.
}

bool TPopupForm::PopupAt(TFrameControl* control, bool above, bool alignRight) {
  TFormServices* owner = TFormServices::OfControl(control);
  if (!owner || !OwnServices) return false;
  TPoint p = TFrameControl::ClientToDevice(control, alignRight ? control->Width : 0,
                                           above ? 0 : control->Height);
  TRect window;
  OwnServices->GetWindowRect(window);
  const std::int32_t w = window.right - window.left, h = window.bottom - window.top;
  if (alignRight) p.x -= w;
  if (above) p.y -= h;
  if (kvScreen::TMonitor* monitor = GetScreen()->MonitorFromRect({p.x, p.y, p.x + w, p.y + h})) {
    const TRect m = monitor->GetWorkAreaRect();
    p.x = alignRight ? std::min(p.x, m.right - w) : std::max(p.x, m.left);
    // A popup below its control is pushed up from the work area's bottom: with p.y 900, h 200 and
    // m.bottom 1040 it lands at 840.
    p.y = above ? std::max(p.y, m.top) : std::min(p.y, m.bottom - h);
  }
  return Show(owner, p);
}

bool TPopupForm::Show(TFormServices* owner, const TPoint& screenPos) {
  if (!owner || !OwnServices || IsShown() || OwnServices->IsVisible()) return false;
  TRef<TPopupForm> hold(this);
  OwnServices->SetPosition(screenPos.x, screenPos.y);
  // Bound before the window shows, so that a close during the show already reaches CloseQuery.
  OwnServices->OnCloseQuery = TMethod<bool(TFormServices*)>::Bind<&TPopupForm::CloseQuery>(this);
  Showing();
  if (!OwnServices->ShowPopup(owner)) {
    // The window did not show: no run to end, so nothing may wait for one.
    OwnServices->OnCloseQuery = {};
    return false;
  }
  Owner = owner;
  if (owner->Root)
    for (std::int32_t id : {ceMoved, ceResized}) GetEvents(owner->Root)->Subscribe(id, this);
  return true;
}

void TPopupForm::Close() {
  if (OwnServices) OwnServices->EndModal(1);
}

void TPopupForm::ForgetOwner() {
  if (Owner && Owner->Root && Owner->Root->Events) {
    Owner->Root->Events->Unsubscribe(ceMoved, this);
    Owner->Root->Events->Unsubscribe(ceResized, this);
  }
  Owner = nullptr;
}

bool TPopupForm::CloseQuery(TFormServices* services) {
  TRef<TPopupForm> hold(this);
  // Unbound first, so a second close from inside OnClosed can't run Closed twice. Owner is still
  // set while Closed runs: IsShown stays true there and Show refuses a new run.
  if (services) services->OnCloseQuery = {};
  Closed();
  ForgetOwner();
  return true;
}

void TPopupForm::Closed() {
  if (OnClosed.Assigned()) OnClosed(this);
}

void TPopupForm::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFormComponent::HandleEvent(sender, tag, param);
  // The owner form moved or changed size: the popup no longer stands where it belongs.
  if (Owner && sender == Owner->Root && (tag == ceMoved || tag == ceResized)) Close();
}

void TPopupForm::KeyUnhandled(TKeyboardData* key) {
  TRef<TPopupForm> hold(this);
  TFormComponent::KeyUnhandled(key);
  if (key->Handled || key->State != ksDown || key->Key != vkEscape) return;
  key->Handled = 1;
  Close();
}

void TPopupForm::Resized() {
  TFormComponent::Resized();
  if (OwnServices) OwnServices->SetClientSize(Width, Height);
}

// ---- popup menu

TPopupMenu::TPopupMenu(TFrameControl* parent) : TPopupForm(parent) {
  TRect area;
  // The 2 pixels are the border SizeToContent adds around the list: a work area 1040 high gives
  // 1038.
  if (GetScreen()->GetWorkArea(area)) MaxHeight = area.bottom - area.top - 2;
}

TRef<TPopupMenu> CreatePopupMenu() {
  return TPopupForm::CreatePopup<TPopupMenu>(pmPopupSet);
}

void TPopupMenu::Build() {
  TDrawFrame* frame = NewChildFrame();
  if (!frame) return;
  ListBox = new TFrameListBox(frame);
  ListBox->SetText(u"MenuListBox");
  ListBox->Options = lboWheelByLineStep;
  ListBox->SetPosition(1, 1);
  ListBox->SetAutoBars(true);
  if (ListBox->Viewport) ListBox->Viewport->SetColor(0);
  ListBox->ListFillsContent = 1;
  if (TFrameList* list = ListBox->List()) {
    list->SetText(u"MenuList");
    list->HotTrack = 1;
    list->WrapAround = 0;
    list->SetColor(0);
    list->SetFocus();
  }
}

void TPopupMenu::Dispose() {
  SetChosen(nullptr);
  ListBox = nullptr;
  TPopupForm::Dispose();
}

TFrameList* TPopupMenu::List() const {
  return ListBox ? ListBox->List() : nullptr;
}

TFrameListItem* TPopupMenu::AddItem(const std::u16string& caption) {
  TFrameList* list = List();
  if (!list) return nullptr;
  TFrameListItem* item = list->AddItem(caption);
  if (item) item->GetEvents()->Subscribe(ceClick, this);
  return item;
}

TDivItem* TPopupMenu::AddDivider() {
  TFrameList* list = List();
  return list ? list->InsertDivider(list->Count(), -1) : nullptr;
}

std::int32_t TPopupMenu::ChosenIndex() const {
  TFrameList* list = List();
  TFrameListItem* item = list ? list->FocusedItem() : nullptr;
  if (!item || dynamic_cast<TDivItem*>(item)) return -1;
  return item->ItemIndex;
}

void TPopupMenu::SizeToContent(std::int32_t minWindowWidth) {
  TFrameList* list = List();
  if (!ListBox || !list) return;
  std::int32_t frameWidth = 0;
  if (OwnServices && OwnServices->Root) {
    TRect window;
    OwnServices->GetWindowRect(window);
    frameWidth = (window.right - window.left) - OwnServices->Root->Width;
  }
  // The list must fill what the window's frame and the border leave of the minimum. With a window
  // of 206 over a root of 200 the frame takes 6, so a minimum of 150 asks for a list of 142.
  std::int32_t w = std::max(ListBox->GetWidth(), minWindowWidth - frameWidth - 2);
  std::int32_t h = list->GetHeight(w);
  if (h > MaxHeight) {
    h = std::max(MaxHeight, 0);
    // Sized once at the limited height so that the bar appears and its width can be measured
    // below.
    ListBox->SetSize(w, h);
    // The vertical bar now takes room beside the list.
    if (ListBox->Viewport) w += ListBox->Width - ListBox->Viewport->Width;
  }
  ListBox->SetSize(w, h);
  SetSize(w + 2, h + 2);
}

void TPopupMenu::SetChosen(TFrameListItem* item) {
  // ChosenItem is not counted, so its disposal is watched; the old item's watch ends before the
  // new one starts.
  if (ChosenItem && ChosenItem->Events) ChosenItem->Events->Unsubscribe(ceDisposing, this);
  ChosenItem = item;
  if (item) item->GetEvents()->Subscribe(ceDisposing, this);
}

void TPopupMenu::Showing() {
  // Every run starts without a choice: a choice of an earlier run must not answer this one.
  SetChosen(nullptr);
}

void TPopupMenu::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TPopupForm::HandleEvent(sender, tag, param);
  if (tag == ceDisposing && sender && sender == ChosenItem) {
    ChosenItem = nullptr;
  } else if (tag == ceClick && sender && dynamic_cast<TFrameListItem*>(sender)) {
    TRef<TPopupMenu> hold(this);
    TFrameList* list = List();
    SetChosen(list ? list->FocusedItem() : nullptr);
    Close();
  }
}

void TPopupMenu::Closed() {
  // ChosenIndex reads the list's focus, so the focus is put on the chosen item before OnClosed can
  // ask.
  if (TFrameList* list = List()) list->SetFocusedChild(ChosenItem);
  Cancelled = ChosenItem == nullptr;
  TPopupForm::Closed();
}

}  // namespace kyv
