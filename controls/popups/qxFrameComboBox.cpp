/*
 * Runs a drop-down from events: Register subscribes the helper to a button, and HandleEvent turns
 * clicks, keys, wheel steps and disposal into calls such as Open, Step and Unregister. Open fills
 * and places the popup and sets OpenData, the shared mark that a drop-down is open. Closing leads
 * to MenuClosed, which clears the mark and writes the chosen entry, or the text from before the
 * opening after a cancel. GetComboHelper builds the helper and the arrow's anchor and stores them
 * in the button's tags, which keep them alive.
 */
#include "controls/popups/qxFrameComboBox.h"

#include <algorithm>
#include <cmath>

#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/popups/qxPopupForm.h"
#include "controls/services/ControlKeys.h"
#include "core/base/TickTimer.h"
#include "core/containers/qxStrings.h"
#include "core/os/kvScreen.h"
#include "core/text/qxCaseFolding.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// The arrow's size at 96 DPI, and a bound for strange scales (the sheet is outside data).
constexpr double ArrowWidth = 7, ArrowHeight = 4, ArrowGap = 8;
constexpr std::int32_t MaxArrowSide = 256;

// This and the next two functions are the callbacks GetComboHelper registers. A text control that
// is no caption reads as empty text and ignores writes.
std::u16string CaptionText(TFrameControl* textControl) {
  auto* caption = dynamic_cast<TFrameCaption*>(textControl);
  return caption ? caption->ShownText : std::u16string();
}

void SetCaptionText(TFrameControl* textControl, const std::u16string& text, bool) {
  if (auto* caption = dynamic_cast<TFrameCaption*>(textControl)) caption->SetText(text);
}

void SetButtonPressed(TFrameControl* control, bool pressed) {
  if (auto* button = dynamic_cast<TFrameButton*>(control))
    button->SetDown(pressed);
  else if (auto* speed = dynamic_cast<TFrameSpeedButton*>(control))
    speed->SetDown(pressed);
}

bool IsAltDown(const TKeyboardData* key) {
  // Alt must be the one modifier left under ModifierMask, so Alt+Down with a further modifier does
  // not count.
  return key->Key == vkDown && (key->Shift & ModifierMask) == ssAlt;
}

double StylesScaleX(TFrameControl* control) {
  TControlStyles* styles = control ? control->GetStyles() : nullptr;
  return styles ? styles->ScaleX : 1.0;
}

std::int32_t TruncSide(double v) {
  // At scale 1.5 the 7 x 4 arrow becomes 10 x 6, as 10.5 loses its fraction. A negative product
  // gives 0, which MakeArrowImage takes as no arrow.
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), 0.0, double(MaxArrowSide)));
}

// A downward triangle: row r covers r .. width - 1 - r.
TRef<TImage> MakeArrowImage(TFrameControl* control) {
  const double scale = StylesScaleX(control);
  const std::int32_t w = TruncSide(ArrowWidth * scale), h = TruncSide(ArrowHeight * scale);
  if (w <= 0 || h <= 0 || !ImageFromBitmapHook) return nullptr;
  TControlStyles* styles = control->GetStyles();
  const TColorARGB color = styles ? styles->TextColor : 0xFF000000;
  auto bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  // At 7 x 4 the rows cover 0..6, 1..5, 2..4 and 3..3. The second test stops before an empty row:
  // at 10 x 6 rows 0 to 4 are filled, while row 5 would run from 5 to 4.
  for (std::int32_t r = 0; r < h && r <= w - 1 - r; ++r)
    DirectBitmapFillRect(bitmap.Get(), {r, r, w - r, r + 1}, color);
  return ImageFromBitmapHook(bitmap.Detach(), true, u"");
}

}  // namespace

// ---- registration

std::u16string TComboData::ReadText() const {
  return GetText && TextControl ? GetText(TextControl) : std::u16string();
}

void TComboData::WriteText(const std::u16string& text, bool final) const {
  if (SetText && TextControl) SetText(TextControl, text, final);
}

// ---- popup helper

void TPopupHelper::Dispose() {
  // OnClosed is cleared before the form goes, so its closing cannot call MenuClosed on a helper
  // that is being taken down.
  if (Menu) {
    Menu->OnClosed = {};
    Menu->DestroyForm();
    Menu.Reset();
  }
  OpenData = nullptr;
  while (!Registrations.empty()) Unregister(Registrations.back().Get());
  TEventHandler::Dispose();
}

bool TPopupHelper::IsOpenList(TFrameControl* control) const {
  // Also true for the menu's list while the popup is closed, so HandleEvent tests OpenData as
  // well.
  return Menu && control && control == static_cast<TFrameControl*>(Menu->List());
}

TComboData* TPopupHelper::Find(TFrameControl* control) const {
  for (const TRef<TComboData>& data : Registrations)
    if (data->Control == control) return data.Get();
  return nullptr;
}

TComboData* TPopupHelper::Register(TFrameControl* control, TFrameControl* textControl,
                                   TComboGetText getText, TComboSetText setText,
                                   TComboSetPressed setPressed, std::int32_t focusOnOpen) {
  // One control has one registration, so Find has a single answer. The pointer returned is not
  // counted: Registrations holds the object until Unregister.
  if (!control || Find(control)) return nullptr;
  auto data = MakeRef<TComboData>();
  data->Control = control;
  data->TextControl = textControl;
  data->GetText = getText;
  data->SetText = setText;
  data->SetPressed = setPressed;
  data->FocusOnOpen = focusOnOpen;
  if (textControl) textControl->GetEvents()->Subscribe(ceMouse, this);
  for (std::int32_t id : {ceClick, ceKeyUnhandled, ceDisposing, ceMouse})
    control->GetEvents()->Subscribe(id, this);
  Registrations.push_back(data);
  return data.Get();
}

void TPopupHelper::Unregister(TComboData* data) {
  if (!data) return;
  // The erase below drops the list's reference; this one keeps data valid until the function ends.
  TRef<TComboData> hold(data);
  if (data->TextControl && data->TextControl->Events)
    data->TextControl->Events->UnsubscribeAll(this);
  if (data->Control && data->Control->Events) data->Control->Events->UnsubscribeAll(this);
  std::erase_if(Registrations, [data](const TRef<TComboData>& d) { return d.Get() == data; });
}

// Open turns this on and the closing turns it off. Step also turns it off around its own write, so
// that write does not come back as TextChanged.
void TPopupHelper::ListenToText(TComboData* data, bool on) {
  if (!data || !data->TextControl) return;
  TEventsWithTags* events = TFrameControl::GetEvents(data->TextControl);
  for (std::int32_t id : {ceKeyDown, ceSignal})
    if (on)
      events->Subscribe(id, this);
    else
      events->Unsubscribe(id, this);
}

void TPopupHelper::KeyUnhandled(TFrameControl* control, TKeyboardData* key) {
  if (key->State == ksDown && IsAltDown(key)) {
    // Handled also tells TComboHelper::KeyUnhandled that nothing is left to do. Find may answer
    // nil, which Open accepts.
    key->Handled = 1;
    Open(Find(control));
  }
}

void TPopupHelper::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  // A handler below may lead to the release of the other references, for instance when the button
  // goes, so the helper holds itself until it returns.
  TRef<TPopupHelper> hold(this);
  auto* control = dynamic_cast<TFrameControl*>(sender);
  if (!control) return;
  TComboData* data = Find(control);
  switch (tag) {
    case ceDisposing:
      if (!data) break;
      if (data == OpenData) {
        ListenToText(OpenData, false);
        // Cleared before Close, so MenuClosed finds no open registration and writes nothing to the
        // control that is going.
        OpenData = nullptr;
        if (Menu) Menu->Close();
      }
      Unregister(data);
      break;
    case ceSignal:
      if (OpenData && control == OpenData->TextControl) TextChanged(OpenData);
      break;
    case ceMouse: {
      // One wheel event moves one entry however many steps it reports: 3 gives 1 and -3 gives -1.
      auto* mouse = reinterpret_cast<qxDrawFrameUtils::TMouseData*>(param);
      if (data && mouse && mouse->Kind == mkWheel && mouse->Wheel.VerticalSteps != 0)
        Step(control, mouse->Wheel.VerticalSteps > 0 ? 1 : -1);
      break;
    }
    case ceClick:
      if (data) Open(data);
      break;
    case ceKeyDown:
      if (OpenData && param && (control == OpenData->TextControl || IsOpenList(control)))
        KeyWhileOpen(reinterpret_cast<TKeyboardData*>(param));
      break;
    case ceKeyUnhandled:
      if (data && param) KeyUnhandled(control, reinterpret_cast<TKeyboardData*>(param));
      break;
    default:
      break;
  }
}

// ---- combo helper

TComboHelper::TComboHelper() : Entries(MakeRef<TStringList>()) {
  Entries->SetIgnoreCase(true);
}

std::u16string TComboHelper::ItemText(std::int32_t index) const {
  return index >= 0 && index < Entries->GetCount() ? Entries->GetString(index) : std::u16string();
}

std::int32_t TComboHelper::FindPrefix(const std::u16string& text, std::int32_t start) const {
  const auto n = static_cast<int>(text.size());
  for (std::int32_t i = std::max(start, 0); i < Entries->GetCount(); ++i) {
    const std::u16string entry = Entries->GetString(i);
    // For "gr" n is 2: "Green" is compared by its first two characters, while "G" is too short and
    // is passed over.
    if (entry.size() >= text.size() && CompareTextFolded(entry, text, 1, 1, n, n) == 0) return i;
  }
  return -1;
}

void TComboHelper::MarkClosed() {
  ClosedAt = GetMilliseconds();
}

void TComboHelper::FocusEntry(std::int32_t index) {
  TFrameList* list = Menu ? Menu->List() : nullptr;
  // An index of -1, FindPrefix's answer for no match, leaves the focused row as it was.
  if (list && index >= 0) list->SetFocusedChild(list->Item(index));
}

void TComboHelper::ListenToList(bool on) {
  TFrameList* list = Menu ? Menu->List() : nullptr;
  if (!list) return;
  // The open popup takes the keyboard, so the keys meant for the open drop-down reach its list
  // rather than the text control: they are heard there as well.
  for (std::int32_t id : {ceSignal, ceFocusChildChanged, ceKeyDown})
    if (on)
      list->GetEvents()->Subscribe(id, this);
    else if (list->Events)
      list->Events->Unsubscribe(id, this);
}

void TComboHelper::Open(TComboData* data) {
  if (!data || !data->Control) return;
  // After a close at 5000 ms a call at 5150 is ignored and one at 5200 goes on. ClosedAt starts
  // far below zero, so a first opening is not held up even when the timer is near 0.
  if (GetMilliseconds() - ClosedAt < ComboReopenDelay) return;
  // A second call closes the drop-down instead, also when it is open for another registration;
  // MenuClosed then does the cleaning up.
  if (OpenData) {
    if (Menu) Menu->Close();
    return;
  }
  TRef<TComboHelper> hold(this);
  TFrameControl* control = data->Control;
  OpenData = data;
  if (!Menu) {
    Menu = CreatePopupMenu();
    if (!Menu) {
      OpenData = nullptr;
      return;
    }
    // Done once, when the menu is made, since the same menu serves later openings: a limit of 600
    // becomes 400 and must not shrink again each time.
    Menu->MaxHeight = Menu->MaxHeight * 2 / 3;
    Menu->OnClosed = TMethod<void(TPopupForm*)>::Bind<&TComboHelper::MenuClosed>(this);
  }
  TFrameList* list = Menu->List();
  if (RebuildOnOpen && list) {
    list->BeginUpdate();
    list->Clear();
    // Rows are added in the order of Entries, dividers included, because FocusEntry and MenuClosed
    // use an entry's index as the row's index and the other way round.
    for (std::int32_t i = 0; i < Entries->GetCount(); ++i) {
      const std::u16string entry = Entries->GetString(i);
      if (entry == u"-")
        Menu->AddDivider();
      else
        Menu->AddItem(entry);
    }
    list->EndUpdate();
  }
  // Comes after the rows are in and before the window's size is read for the placement below.
  Menu->SizeToContent(control->Width);

  const std::u16string text = data->ReadText();
  FocusEntry(FindPrefix(text, 0));
  // Kept for MenuClosed, which puts it back after a cancel even if the text has changed in the
  // meantime.
  data->TextAtOpening = text;

  ListenToText(data, true);
  if (data->FocusOnOpen && data->TextControl) data->TextControl->SetFocus();
  if (data->SetPressed) data->SetPressed(control, true);
  // A cancel of an earlier opening must not undo the choice made in this one.
  Menu->Cancelled = 0;

  bool above = PreferAbove, right = PreferRight;
  TRect window;
  Menu->OwnServices->GetWindowRect(window);
  const std::int32_t w = window.right - window.left, h = window.bottom - window.top;
  const TPoint corner = TFrameControl::ClientToDevice(control, 0, control->Height);
  if (kvScreen::TMonitor* monitor =
          GetScreen()->MonitorFromRect({corner.x, corner.y, corner.x + w, corner.y + h})) {
    const TRect m = monitor->GetWorkAreaRect();
    // With a work area ending at 1920, a corner at 1800 and a width of 200 the popup would reach
    // 2000, so it goes to the right-hand placement.
    if (m.right < corner.x + w) right = true;
    const std::int32_t top = corner.y - control->Height;
    // Above is taken when the popup does not fit below and does fit over the control. With the
    // work area from 0 to 1040, a control 24 high ending at 1000 and a popup of 300, the 976
    // pixels above are enough. If neither side has room, the preference stands.
    if (m.bottom < corner.y + h && top - m.top >= h) above = true;
  }
  if (!Menu->PopupAt(control, above, right)) {
    // Nothing showed: undo the opening so the control stays usable.
    ListenToText(data, false);
    if (data->SetPressed) data->SetPressed(control, false);
    OpenData = nullptr;
    return;
  }
  if (data->FocusOnOpen) control->SetFocus();
  ListenToList(true);
  // Comes after the control's own SetFocus, so the list ends up with the focus.
  if (list) list->SetFocus();
  if (list && list->Count() > 0 && Menu->ListBox) {
    const std::int32_t item = list->Item(0)->Height;
    const std::int32_t rest = Menu->ListBox->Height - item;
    // The second step is the box less one row, so a row stays in view: rows of 20 in a box of 200
    // give 20 and 180. In a box of 30 the rest is 10, less than a row, so two rows, 40, are used.
    Menu->ListBox->SetVerticalSteps(item, rest < item ? 2 * item : rest);
  }
}

void TComboHelper::MenuClosed(TPopupForm*) {
  TRef<TComboHelper> hold(this);
  ListenToList(false);
  TComboData* data = OpenData;
  // Cleared before the callbacks run, so whatever they set off finds the drop-down closed.
  OpenData = nullptr;
  if (!data) return;
  // The callbacks may end in Unregister, which would otherwise free the registration while it is
  // still used here.
  TRef<TComboData> holdData(data);
  if (data->SetPressed && data->Control) data->SetPressed(data->Control, false);
  ListenToText(data, false);
  // A missing menu counts as a cancel. The old text is written as final, just as a choice is.
  if (!Menu || Menu->Cancelled) {
    CurrentText = data->TextAtOpening;
    data->WriteText(CurrentText, true);
    MarkClosed();
    return;
  }
  const std::int32_t index = Menu->ChosenIndex();
  // A negative index means no row was chosen, and the caption keeps the text it has.
  if (index >= 0) {
    CurrentText = ItemText(index);
    data->WriteText(CurrentText, true);
    MarkClosed();
  }
}

void TComboHelper::KeyWhileOpen(TKeyboardData* key) {
  if (key->State == ksDown && key->Key == vkEscape) {
    key->Handled = 1;
    if (Menu) {
      // Set before Close, because MenuClosed reads it to decide between the old text and the
      // chosen row. Alt+Down below closes without it and so keeps the choice.
      Menu->Cancelled = 1;
      Menu->Close();
    }
  } else if (key->State == ksDown && IsAltDown(key)) {
    key->Handled = 1;
    if (Menu) Menu->Close();
  } else {
    key->Handled = 0;
  }
}

void TComboHelper::KeyUnhandled(TFrameControl* control, TKeyboardData* key) {
  TPopupHelper::KeyUnhandled(control, key);
  if (key->Handled) return;
  // A key that reaches the control while its drop-down is open (the popup's window has not got
  // the keyboard yet) is the open list's: stepping the caption now would leave the list showing
  // another entry than the caption, and the choice would then undo the step.
  if (OpenData && OpenData->Control == control) {
    if (TFrameList* list = Menu ? Menu->List() : nullptr) list->DispatchKey(key);
    return;
  }
  // Stepping works on plain key downs; a release or a key with a modifier is left unhandled for
  // others.
  if (key->State != ksDown || (key->Shift & ModifierMask) != 0) return;
  const std::int32_t count = Entries->GetCount();
  std::int32_t delta;
  switch (key->Key) {
    case vkPrior:
      delta = -4;
      break;
    case vkNext:
      delta = 4;
      break;
    case vkHome:
      // A whole count reaches the end from any position, as Step clamps: with 10 entries at index
      // 6, Home gives -4 and so 0, End gives 16 and so 9.
      delta = -count;
      break;
    case vkEnd:
      delta = count;
      break;
    case vkUp:
      delta = -1;
      break;
    case vkDown:
      delta = 1;
      break;
    default:
      return;
  }
  key->Handled = 1;
  Step(control, delta);
}

void TComboHelper::Step(TFrameControl* control, std::int32_t delta) {
  TComboData* data = Find(control);
  const std::int32_t count = Entries->GetCount();
  // The focus test keeps the wheel from changing a button the user has not focused.
  if (!data || !control->Focused || count == 0) return;
  // Text that matches no entry gives -1, so a step of 1 lands on entry 0, and a step of -1 is
  // clamped to 0 too. The sum is made in 64 bits so that it cannot overflow.
  const std::int32_t at = FindPrefix(data->ReadText(), 0);
  auto index =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(at) + delta, 0, count - 1));
  // A divider cannot be chosen, also not by stepping: go on past it, or back at the ends.
  const std::int32_t way = delta < 0 ? -1 : 1;
  // With the entries A, -, B a step down from A meets the divider and goes on to B. With A, B, - a
  // step down from B finds nothing further on, and the second loop comes back to B.
  std::int32_t found = -1;
  for (std::int32_t i = index; i >= 0 && i < count && found < 0; i += way)
    if (ItemText(i) != u"-") found = i;
  for (std::int32_t i = index; i >= 0 && i < count && found < 0; i -= way)
    if (ItemText(i) != u"-") found = i;
  // Nothing but dividers: the caption stays as it is.
  if (found < 0) return;
  index = found;
  CurrentText = ItemText(index);
  // Our own write is not typing.
  const bool listening = data == OpenData;
  if (listening) ListenToText(data, false);
  data->WriteText(CurrentText, false);
  if (listening) ListenToText(data, true);
}

void TComboHelper::TextChanged(TComboData* data) {
  if (!data) return;
  const std::u16string text = data->ReadText();
  // Text equal to the chosen row, apart from case, needs no move. Otherwise the focus goes to the
  // first entry that begins with it, if there is one.
  if (!Menu || SameTextFolded(text, ItemText(Menu->ChosenIndex()))) return;
  FocusEntry(FindPrefix(text, 0));
}

// ---- arrow image

void TIconAnchorHelper::Place() {
  if (!Control || !Image) return;
  // For a control of 120 x 24, an image of 7 x 4 and a gap of 8 this gives x = 105 and y = 10.
  const std::int32_t x = Control->Width - Image->Width - RightGap;
  const std::int32_t y = (Control->Height - Image->Height) / 2;
  Image->SetPosition(x, y);
}

void TIconAnchorHelper::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  if (sender != Control) return;
  // When the control goes, its child image goes too, so both pointers are cleared and a later
  // Place does nothing.
  if (tag == ceResized)
    Place();
  else if (tag == ceDisposing)
    Control = nullptr, Image = nullptr;
}

TComboHelper* GetComboHelper(TFrameControl* host, TFrameControl* button, bool withArrow) {
  if (!button) return nullptr;
  // A repeated call answers the helper already there and ignores host and withArrow, so a button
  // does not get a second set of subscriptions or a second arrow.
  if (auto* helper = button->FindTag<TComboHelper>()) return helper;
  TFrameControl* caption = nullptr;
  if (auto* push = dynamic_cast<TFrameButton*>(button))
    caption = push->CaptionControl();
  else if (auto* speed = dynamic_cast<TFrameSpeedButton*>(button))
    caption = speed->CaptionControl();
  else
    return nullptr;
  auto helper = MakeRef<TComboHelper>();
  if (withArrow) {
    // The arrow is optional: without an image or a child frame the helper works the same and Arrow
    // stays nil.
    if (TRef<TImage> image = MakeArrowImage(button)) {
      if (TDrawFrame* frame = button->NewChildFrame()) {
        TFrameImage* arrow = NewFrameImage(frame);
        arrow->SetImage(image.Get(), false, 0);
        auto anchor = MakeRef<TIconAnchorHelper>();
        anchor->Control = button;
        anchor->Image = arrow;
        anchor->RightGap = TruncSide(ArrowGap * StylesScaleX(button));
        button->GetEvents()->Subscribe(ceResized, anchor.Get());
        button->GetEvents()->Subscribe(ceDisposing, anchor.Get());
        // Placed at once, since the subscription acts only on the next resize.
        anchor->Place();
        // The tag holds the anchor after the local reference is gone.
        button->GetTags().push_back(TRef<TRefObject>(anchor.Get()));
        helper->Arrow = arrow;
      }
    }
  }
  helper->Host = host ? host : TFrameControl::Root(button);
  // The last argument is FocusOnOpen: with 0, Open leaves the button and its caption out and gives
  // the focus to the list alone.
  helper->Register(button, caption, &CaptionText, &SetCaptionText, &SetButtonPressed, 0);
  // From here the button's tags own the helper, so the plain pointer returned is good for as long
  // as the tag stays.
  button->GetTags().push_back(TRef<TRefObject>(helper.Get()));
  return helper.Get();
}

}  // namespace kyv
