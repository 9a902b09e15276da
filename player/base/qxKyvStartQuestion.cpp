#include "player/base/qxKyvStartQuestion.h"

#include <chrono>
#include <utility>

#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/services/ControlKeys.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/logs/kvLog.h"
#include "core/os/winWndAPI.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinSignals.h"
#include "ui/app/qxApplication.h"
#include "ui/app/qxQueueTimer.h"
#include "ui/app/winHooks.h"
#include "ui/forms/winForms.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

namespace {

constexpr const char16_t* QuestionCaption = u"KYV Player";
enum : std::int32_t { YesIndex = 0, NoIndex = 1 };

TStartQuestion StartQuestion;

// The drawn form whose window is the handle; only forms that have a window are asked (asking
// the others would make theirs).
TDrawFormServices* OwnerOf(win::HWND window) {
  if (!window) return nullptr;
  for (TQxForm* form = FirstForm(); form; form = form->NextForm()) {
    auto* controller = dynamic_cast<TWinFormController*>(form->Controller());
    if (!controller || !controller->HandleAllocated() || controller->GetHandle() != window)
      continue;
    auto* drawn = dynamic_cast<TServiceForm*>(form);
    return drawn ? drawn->Services : nullptr;
  }
  return nullptr;
}

// Holds the box's buttons back until the box has been on the screen as drawn, where it stays, for
// a second, then draws them ready with the keyboard at the default button, and lets them take
// clicks and keys from the input made once the screen shows them so: what the person sees and
// what the box takes never disagree, however slowly the machine draws. Until then the box's window
// takes no input at all. A press that began earlier, on a disabled button or on another window,
// never becomes a click, and a key held since before never reaches them (TAnswerKeys). Meanwhile
// it keeps the box where it was placed: a window manager puts its frame where the box asked to be,
// which pushes the box down and to the right by the frame's title and border (over a window at the
// bottom of the screen, the buttons went off it); once the frame is known, the box asked again
// lands where it was meant to.
class TAnswerDelay : public TRefObject {
 public:
  TAnswerDelay(TDrawFormServices* services, TFrameMessageBox* box) : Services(services), Box(box) {
    Services->GetWindowRect(Place);
  }

  void Start() {
    if (Box->ButtonPanel) Box->ButtonPanel->SetEnabledState(esDisabled);
    TServiceForm* form = Services->Form.Get();
    Controller = form ? dynamic_cast<TWinFormController*>(form->Controller()) : nullptr;
    if (Controller)
      HookManager->AddHooks(Controller, {ReadyMessage()},
                            winHooks::TMsgHookProc::Bind<&TAnswerDelay::ShownReady>(this));
    Timer = MakeRef<TQueueTimer>();
    Timer->SetInterval(50);
    Timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TAnswerDelay::Tick>(this));
    Timer->SetEnabled(true);
  }

  // What the key event does to the box's buttons.
  TAnswerKeyEffect Judge(const TKeyboardData& key) {
    return Keys.Judge(key.State, key.Key, key.Shift);
  }

  void Stop() {
    if (Controller) {
      HookManager->RemoveHooks(Controller, {ReadyMessage()},
                               winHooks::TMsgHookProc::Bind<&TAnswerDelay::ShownReady>(this));
      if (Readying && Controller->HandleAllocated())
        win::EnableWindow(Controller->GetHandle(), win::TRUE);
      Controller = nullptr;
    }
    Readying = false;
    if (!Timer) return;
    Timer->SetOnTimer({});
    Timer->SetEnabled(false);
    Timer.Reset();
  }

  // Whether the box was ever drawn on the screen, and so could have been read.
  bool EverSeen() const { return SeenOnce; }

 protected:
  void Dispose() override {
    Stop();
    TRefObject::Dispose();
  }

 private:
  void Tick(TCustomTimer*) {
    TServiceForm* form = Services->Form.Get();
    auto* controller = form ? dynamic_cast<TWinFormController*>(form->Controller()) : nullptr;
    if (!controller || !controller->HandleAllocated() || Readying) return;
    const win::HWND window = controller->GetHandle();
    const auto now = std::chrono::steady_clock::now();
    // The second counts from when the box is where it stays: put back, it starts again.
    if (KeepPlace() && !Ready) Seen = false;
    if (!Seen) {
      // Shown is not yet seen: a slow machine may take long to draw the box, and a window
      // manager to put it on the screen.
      if (!form->Visible() || !controller->Painted() || !win::IsWindowDrawnOnScreen(window)) return;
      Seen = true;
      SeenOnce = true;
      SeenAt = now;
    }
    if (Ready) {
      // A window manager that answers late still finds the box kept in its place for a while.
      if (now - SeenAt >= std::chrono::milliseconds(StartAnswerDelayMs + KeepPlaceMs)) Stop();
      return;
    }
    if (now - SeenAt < std::chrono::milliseconds(StartAnswerDelayMs)) return;
    DrawReady(window);
  }

  // Draws the buttons ready, the keyboard at No; they take input once the screen shows them so.
  void DrawReady(win::HWND window) {
    TRef<TAnswerDelay> hold(this);
    win::EnableWindow(window, win::FALSE);
    if (Box->ButtonPanel) Box->ButtonPanel->SetEnabledState(esInherit);
    if (TFrameButton* no = Box->Button(NoIndex); no && !Box->Button(YesIndex)->Focused)
      no->SetFocus();
    // Nothing else may come to the window that would draw the buttons' new look.
    Services->Repaint();
    if (!win::IsWindowDrawnOnScreen(window)) {
      // Gone from the screen meanwhile (minimised with the player): counted again once back.
      if (Box->ButtonPanel) Box->ButtonPanel->SetEnabledState(esDisabled);
      win::EnableWindow(window, win::TRUE);
      Seen = false;
      return;
    }
    Readying = win::PostMessageBehindInput(window, ReadyMessage(), 0, 0) != 0;
  }

  // The screen shows the buttons ready: the input made before has gone by, untaken.
  void ShownReady(win::HWND window, winHooks::TWndMessage&, bool& handled) {
    handled = true;
    if (!Readying) return;
    Readying = false;
    Ready = true;
    win::EnableWindow(window, win::TRUE);
    Keys.Unlock([](std::uint8_t key) { return win::GetKeyState(key) < 0; });
  }

  // The message that tells the box that the buttons are on the screen as drawn ready.
  static std::int32_t ReadyMessage() {
    static const std::int32_t message = HookManager->AllocateMessage();
    return message;
  }

  // Whether the box had to be put back.
  bool KeepPlace() {
    if (Replaced >= MaxReplaced) return false;
    TRect now;
    Services->GetWindowRect(now);
    if (now.left == Place.left && now.top == Place.top) return false;
    // Bounded: a window manager that will not have the box there, or a person who moved it,
    // keeps it where it is.
    ++Replaced;
    Services->SetWindowRect({Place.left, Place.top, Place.left + (now.right - now.left),
                             Place.top + (now.bottom - now.top)});
    return true;
  }

  static constexpr std::int32_t MaxReplaced = 3;
  static constexpr std::int32_t KeepPlaceMs = 2000;
  TDrawFormServices* Services;               // not counted: the question holds them for the run
  TFrameMessageBox* Box;                     // not counted: the form's tree holds it
  TWinFormController* Controller = nullptr;  // not counted: the form holds it while hooked
  TRef<TQueueTimer> Timer;
  TAnswerKeys Keys;
  TRect Place;  // where the box was placed, its window manager's frame not counted
  std::int32_t Replaced = 0;
  bool Seen = false;
  bool SeenOnce = false;
  bool Readying = false;  // the buttons are drawn ready; the screen is waited for
  bool Ready = false;     // the buttons take clicks
  std::chrono::steady_clock::time_point SeenAt;
};

}  // namespace

void TAnswerKeys::Unlock(const std::function<bool(std::uint8_t)>& isDown) {
  Unlocked = true;
  for (std::size_t key = 1; key < Held.size(); ++key)
    if (isDown(static_cast<std::uint8_t>(key))) Held.set(key);
}

TAnswerKeyEffect TAnswerKeys::Judge(std::uint8_t state, std::uint16_t key, std::uint8_t shift) {
  constexpr std::uint16_t TabCharacter = 9;
  if (state == ksChar)
    return key == TabCharacter ? TAnswerKeyEffect::Withhold : TAnswerKeyEffect::Pass;
  if (key >= Held.size()) return TAnswerKeyEffect::Pass;
  if (!Unlocked) {
    Held.set(key, state == ksDown);
    return TAnswerKeyEffect::Pass;
  }
  if (Held.test(key)) {
    if (state == ksUp) Held.reset(key);
    return TAnswerKeyEffect::Withhold;
  }
  switch (key) {
    case vkTab:
      if (state != ksDown || (shift & ModifierMask & ~ssShift) != 0) return TAnswerKeyEffect::Pass;
      return (shift & ssShift) != 0 ? TAnswerKeyEffect::FocusPrevious : TAnswerKeyEffect::FocusNext;
    case vkLeft:
    case vkRight:
    case vkUp:
    case vkDown:
    case vkPrior:
    case vkNext:
    case vkHome:
    case vkEnd:
      return TAnswerKeyEffect::Withhold;
    default:
      return TAnswerKeyEffect::Pass;
  }
}

void SetStartQuestion(TStartQuestion question) {
  StartQuestion = std::move(question);
}

TStartAnswer AskToStart(win::HWND window, const std::u16string& question) {
  if (StartQuestion) return StartQuestion(window, question);
  if (win::WindowLayerHeadless()) {
    WndAPI().MessageBox(window, question, QuestionCaption,
                        win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2);
    return TStartAnswer::NotAsked;
  }
  // A modal run of an application that is ending leaves at once, before the box shows.
  if (!Application || Application->TerminateCalled() || Application->Terminated())
    return TStartAnswer::NotAsked;
  TRef<TFormServices> made;
  TFrameMessageBox* box = CreateMessageBoxForm(made);
  auto* services = dynamic_cast<TDrawFormServices*>(made.Get());
  if (!box || !services) return TStartAnswer::NotAsked;
  TRef<TFrameMessageBox> holdBox(box);
  services->SetCaption(QuestionCaption);
  services->IsMainForm = 0;
  TIconImageRec icon;
  MessageBoxIcon(icon, mbiQuestion);
  SetImageFromIcon(box->Icon, icon);
  TFrameButton* yes = box->AddButton(u"Yes");
  TFrameButton* no = box->AddButton(u"No");
  if (!yes || !no) return TStartAnswer::NotAsked;
  // No answers Return, Escape and closing the box alike.
  no->SetDefault(true);
  no->SetCancel(true);
  no->SetFocus();
  AddMessageText(box, question);
  if (!box->ShowsWholeText()) {
    services->SetState(fsVisible, false);
    return TStartAnswer::TooLong;
  }
  TDrawFormServices* owner = OwnerOf(window);
  PlaceOverOwner(services, owner);
  auto delay = MakeRef<TAnswerDelay>(services, box);
  delay->Start();
  // The box's own key handling sees only the keys the buttons take.
  TRef<TServiceForm> form = services->Form;
  std::function<void(TKeyboardData*)> route = form ? form->OnKey : nullptr;
  if (form) {
    form->OnKey = [route, services, keys = delay.Get()](TKeyboardData* key) {
      const TAnswerKeyEffect effect = keys->Judge(*key);
      switch (effect) {
        case TAnswerKeyEffect::Withhold:
          key->Handled = 1;
          break;
        case TAnswerKeyEffect::FocusNext:
        case TAnswerKeyEffect::FocusPrevious:
          if (TFrameControl* root = services->Root)
            root->MoveFocus(fkTab, effect == TAnswerKeyEffect::FocusPrevious);
          key->Handled = 1;
          break;
        case TAnswerKeyEffect::Pass:
          if (route) route(key);
          break;
      }
    };
  }
  box->Result = -1;
  const bool ended = services->ExecuteModal(owner) != 0;
  if (form && services->Form == form) form->OnKey = route;
  delay->Stop();
  const bool agreed = ended && box->Result == YesIndex;
  const bool seen = delay->EverSeen();
  holdBox.Reset();
  made.Reset();
  if (!seen) return TStartAnswer::NotAsked;
  if (agreed) return TStartAnswer::Yes;
  // Closed without a button while the program ends: the person gave no answer.
  if (!ended && (win::EndSignalArrived() || !Application || Application->TerminateCalled() ||
                 Application->Terminated()))
    return TStartAnswer::NotAnswered;
  return TStartAnswer::No;
}

}  // namespace kyv
