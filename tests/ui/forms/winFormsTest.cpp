// Forms on real windows of the headless window layer, driven by injected input.
#include "ui/forms/winForms.h"

#include <gtest/gtest.h>

#include "tests/ui/AppFixture.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/os/winWndAPI.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinImm.h"
#include "platform/window/WinInput.h"
#include "text/fonts/winFontUtils.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"

using namespace kyv;

namespace {

// Records the form's events: change ids, and input as text.
class TRecorder : public TEventHandler {
 public:
  // Input is copied out of the data object at once, because the form reuses those objects for
  // later events. Events other than key, mouse and wheel leave just their id in Changes.
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    switch (tag) {
      case feKey: {
        auto* k = reinterpret_cast<TKeybordData*>(param);
        Keys.push_back({k->Kind, k->Key, k->Shift});
        // Thrown after the key is stored, so a test can still count the keys that reached a
        // failing subscriber.
        if (ThrowOnKey) throw std::runtime_error("key handler failed");
        break;
      }
      case feMouse: {
        auto* m = reinterpret_cast<TMouseData*>(param);
        Mice.push_back({m->Button, m->Action, m->X, m->Y});
        break;
      }
      case feWheel:
        Wheels.push_back(reinterpret_cast<TMouseWheelData*>(param)->Wheel.VerticalSteps);
        break;
      default:
        Changes.push_back(tag);
    }
  }
  struct TKey {
    int Kind, Key, Shift;
    bool operator==(const TKey&) const = default;
  };
  struct TMouse {
    int Button, Action, X, Y;
    bool operator==(const TMouse&) const = default;
  };
  std::vector<std::int32_t> Changes;
  std::vector<TKey> Keys;
  std::vector<TMouse> Mice;
  std::vector<int> Wheels;
  bool ThrowOnKey = false;
};

class WinFormsTest : public kyvtest::AppFixture {
 protected:
  // The forms are released at this point and not with the fixture's members, which are destroyed
  // later.
  void BeforeFinalize() override { Forms.clear(); }
  // The list owns the form; the returned pointer is valid until the list is cleared. Made without
  // a controller function, the form gets the window controller that Controller() casts to.
  TQxForm* NewForm() {
    Forms.push_back(TRef<TQxForm>::Adopt(new TQxForm));
    return Forms.back().Get();
  }
  TWinFormController* Controller(TQxForm* form) {
    return static_cast<TWinFormController*>(form->Controller());
  }
  // Leaves out id 0, the disposal event. The recorder therefore sees nothing when a form goes
  // away, and its lists hold changes and input alone.
  TRef<TRecorder> Watch(TQxForm* form) {
    auto r = MakeRef<TRecorder>();
    for (int id = 1; id <= 23; ++id) form->Events()->Subscribe(id, r.Get());
    return r;
  }
  std::vector<TRef<TQxForm>> Forms;
};

}  // namespace

TEST_F(WinFormsTest, AFormStartsCentredInTheWorkAreaAndShowsAsAWindow) {
  TQxForm* form = NewForm();
  // 1920 x 1080 work area, frame 4 and caption 23 pixels in the window layer's metrics.
  std::int32_t cw = (1920 - win::GetSystemMetrics(win::SM_CXFRAME)) * 3 / 4;
  // With these metrics the width is (1920 - 4) * 3 / 4 = 1437 and the height (1080 + 23 - 4) * 3 /
  // 4 = 824, both rounded down. Centred, that gives the rectangle 241, 128, 1678, 952.
  std::int32_t ch =
      (1080 + win::GetSystemMetrics(win::SM_CYCAPTION) - win::GetSystemMetrics(win::SM_CYFRAME)) *
      3 / 4;
  EXPECT_EQ(form->Bounds(),
            (TRect{(1920 - cw) / 2, (1080 - ch) / 2, (1920 - cw) / 2 + cw, (1080 - ch) / 2 + ch}));
  EXPECT_EQ(form->Color(), (TFColorA{240, 240, 240, 255}));  // the button face
  // A form has no window until it is first shown; reading its bounds and colour does not create
  // one.
  EXPECT_FALSE(Controller(form)->HandleAllocated());
  auto rec = Watch(form);
  form->SetCaption(u"Hello");
  EXPECT_EQ(form->Caption(), u"Hello");  // applied by the form: no window yet
  // Creates the window and hands it what the form already holds, so the caption set above turns up
  // as the window text further down.
  form->SetVisible(true);
  ASSERT_TRUE(Controller(form)->HandleAllocated());
  win::HWND h = Controller(form)->GetHandle();
  EXPECT_TRUE(win::IsWindowVisible(h));
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(form->Active());
  EXPECT_EQ(FindFormByHandle(h), form);
  std::u16string text;
  WndAPI().GetWindowText(text, h);
  EXPECT_EQ(text, u"Hello");
  // The first paint always paints.
  EXPECT_FALSE(Controller(form)->Painted());
  // Showing the form does not paint it. The paint waits in the message queue, hence Painted() is
  // false before this line and true after it.
  App->ProcessMessages();
  EXPECT_TRUE(Controller(form)->Painted());
  // The caption follows the window text.
  form->SetCaption(u"World");
  EXPECT_EQ(form->Caption(), u"World");
  // Event 3 came once for "Hello", applied by the form, and once for "World", which went through
  // the window. Neither path may announce a caption twice.
  EXPECT_EQ(std::count(rec->Changes.begin(), rec->Changes.end(), 3), 2);
}

TEST_F(WinFormsTest, BoundsGoThroughTheWindowAndComeBackAsOneBatch) {
  TQxForm* form = NewForm();
  form->SetVisible(true);
  // Handles the messages left over from showing before the recorder is attached, so that they do
  // not end up in its list.
  App->ProcessMessages();
  auto rec = Watch(form);
  // Position comes before size here, the reverse of what a form does when it applies the bounds
  // itself. Top-most and state did not change and stay silent.
  form->SetBoundsRect(TRect{100, 50, 500, 350});
  EXPECT_EQ(form->Bounds(), (TRect{100, 50, 500, 350}));
  // The window reports position, size, top-most and state in one batch, announced in that
  // order.
  EXPECT_EQ(rec->Changes, (std::vector<std::int32_t>{7, 8}));
  win::RECT r;
  win::GetWindowRect(Controller(form)->GetHandle(), &r);
  EXPECT_EQ(r.right - r.left, 400);
  rec->Changes.clear();
  // The window already has this rectangle, so nothing may be announced.
  form->SetBoundsRect(TRect{100, 50, 500, 350});
  EXPECT_TRUE(rec->Changes.empty());
}

TEST_F(WinFormsTest, FullScreenOnAndOffRestoresBoundsAndBorderStyle) {
  TQxForm* form = NewForm();
  form->SetVisible(true);
  // These are the bounds that leaving full screen must bring back; they have to be remembered
  // before the window is spread over the display.
  form->SetBoundsRect(TRect{100, 100, 740, 580});
  form->SetFullScreen(true);
  EXPECT_TRUE(form->IsFullScreen());
  // Full screen works by taking the border away and maximising. Border style 0 is the one that
  // gives the window WS_POPUP, checked below.
  EXPECT_EQ(form->BorderStyle(), 0);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  EXPECT_EQ(form->Bounds(), (TRect{0, 0, 1920, 1080}));
  win::HWND h = Controller(form)->GetHandle();
  EXPECT_TRUE(WndAPI().GetWindowLong(h, win::GWL_STYLE) & win::WS_POPUP);
  form->SetFullScreen(false);
  EXPECT_FALSE(form->IsFullScreen());
  EXPECT_EQ(form->BorderStyle(), 1);
  EXPECT_EQ(form->WindowState(), 0);
  EXPECT_EQ(form->Bounds(), (TRect{100, 100, 740, 580}));
  EXPECT_TRUE(WndAPI().GetWindowLong(h, win::GWL_STYLE) & win::WS_THICKFRAME);

  // Bounds over no display: the flag only.
  form->SetBoundsRect(TRect{5000, 5000, 5100, 5100});
  // The rectangle lies far outside the 1920 x 1080 display, so there is no screen to fill. Border
  // and bounds stay, yet IsFullScreen() still answers true.
  form->SetFullScreen(true);
  EXPECT_TRUE(form->IsFullScreen());
  EXPECT_EQ(form->BorderStyle(), 1);
  EXPECT_EQ(form->Bounds(), (TRect{5000, 5000, 5100, 5100}));
}

// A switch that lands while the window is minimised (Alt+Enter taken in the same turn as a task
// bar's minimise): restored, the form is as the switch left it, in its window at its bounds or
// full screen. Switched out of full screen while minimised, it came back maximised: the form had
// cleared its maximised bit, and read it back from the window at once.
TEST_F(WinFormsTest, FullScreenSwitchedWhileMinimisedHoldsOnceRestored) {
  TQxForm* form = NewForm();
  form->SetVisible(true);
  form->SetBoundsRect(TRect{100, 100, 740, 580});
  win::HWND h = Controller(form)->GetHandle();
  form->SetFullScreen(true);
  win::ShowWindow(h, win::SW_MINIMIZE);
  // Minimising adds its bit and keeps the maximised one, which says what the window returns to
  // when it is restored.
  EXPECT_EQ(form->WindowState(), wsMinimized | wsMaximized);
  // Must clear the maximised bit alone: the window stays minimised, and the new state shows when
  // it is restored.
  form->SetFullScreen(false);
  EXPECT_EQ(form->WindowState(), wsMinimized);
  win::ShowWindow(h, win::SW_RESTORE);
  EXPECT_EQ(form->WindowState(), 0);
  // Asks the window itself, since the form's own state could be right while the window was still
  // maximised.
  EXPECT_FALSE(win::IsZoomed(h));
  EXPECT_EQ(form->BorderStyle(), 1);
  EXPECT_EQ(form->Bounds(), (TRect{100, 100, 740, 580}));

  win::ShowWindow(h, win::SW_MINIMIZE);
  EXPECT_EQ(form->WindowState(), wsMinimized);
  // The other direction: the maximised bit is set although the window cannot be spread out yet.
  // Restoring it then has to give the bare border and the whole display.
  form->SetFullScreen(true);
  EXPECT_EQ(form->WindowState(), wsMinimized | wsMaximized);
  win::ShowWindow(h, win::SW_RESTORE);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  EXPECT_EQ(form->BorderStyle(), 0);
  EXPECT_EQ(form->Bounds(), (TRect{0, 0, 1920, 1080}));
  form->SetFullScreen(false);
  EXPECT_EQ(form->WindowState(), 0);
  // The normal bounds survive a switch made while minimised; neither the minimised window's place
  // nor the full screen rectangle may be kept in their stead.
  EXPECT_EQ(form->Bounds(), (TRect{100, 100, 740, 580}));
}

TEST_F(WinFormsTest, InjectedInputArrivesAsTheFormsKeyMouseAndWheelEvents) {
  TQxForm* form = NewForm();
  form->SetBoundsRect(TRect{200, 100, 600, 400});
  form->SetVisible(true);
  App->ProcessMessages();
  auto rec = Watch(form);
  win::HWND h = Controller(form)->GetHandle();
  // The left Shift key is pressed, but the form reports the general VK_SHIFT, without telling left
  // from right.
  win::InjectKey(h, win::VK_LSHIFT, true, 0x2A);
  win::InjectKey(h, 'A', true, 0x1E);
  win::InjectText(h, u"A");
  win::InjectKey(h, 'A', false, 0x1E);
  win::InjectKey(h, win::VK_LSHIFT, false, 0x2A);
  win::InjectText(h, u"é");
  App->ProcessMessages();
  using K = TRecorder::TKey;
  // The first number is 1 for a key going down, 2 for a typed character and 0 for a key going up.
  // The shift state is the one after the event: Shift going down already reports ssShift, and
  // Shift going up reports 0.
  EXPECT_EQ(rec->Keys, (std::vector<K>{{1, win::VK_SHIFT, ssShift},
                                       {1, 'A', ssShift},
                                       {2, 'A', ssShift},
                                       {0, 'A', ssShift},
                                       {0, win::VK_SHIFT, 0},
                                       {2, 0xE9, 0}}));

  // The form reads the pointer's position when it handles a message, as on Windows: each step
  // is handled before the next one.
  win::InjectMouseButton(h, 1, true, 30, 40);
  App->ProcessMessages();
  EXPECT_TRUE(form->HasMouseCapture());  // a button down takes the capture
  // Finishes the first click and adds a second one on the same spot, quick enough to count as a
  // double click.
  for (bool down : {false, true, false}) {
    win::InjectMouseButton(h, 1, down, 30, 40);
    App->ProcessMessages();
  }
  win::InjectMouseMove(h, 35, 45);
  win::InjectWheel(h, -1.0f, 35, 45);
  App->ProcessMessages();
  EXPECT_FALSE(form->HasMouseCapture());
  using M = TRecorder::TMouse;
  // The actions are 1 for down, 2 for up, 3 for a double click and 0 for a move. The second press
  // is reported twice, as a down and then as a double click, so four button steps make five
  // records.
  EXPECT_EQ(rec->Mice, (std::vector<M>{{1, 1, 30, 40},
                                       {1, 2, 30, 40},
                                       {1, 1, 30, 40},
                                       {1, 3, 30, 40},
                                       {1, 2, 30, 40},
                                       {0, 0, 35, 45}}));
  // The wheel arrives as an event of its own and adds nothing to the mouse list. The amount of
  // -1.0 becomes one step of -1.
  EXPECT_EQ(rec->Wheels, std::vector<int>{-1});
}

TEST_F(WinFormsTest, AStartingCompositionPlacesTheImeAndItsResultArrivesAsTypedCharacters) {
  TQxForm* form = NewForm();
  form->SetVisible(true);
  App->ProcessMessages();
  auto rec = Watch(form);
  win::HWND h = Controller(form)->GetHandle();
  TFontParams font;
  font.Name = u"Liberation Sans";
  font.Size = 12;
  font.Style = fsBold;
  // Takes effect at once: position and font are in the input context before any composition has
  // begun.
  Controller(form)->SetImeParams(true, 30, 40, font);
  win::HIMC imc = win::ImmGetContext(h);
  win::COMPOSITIONFORM place{};
  ASSERT_TRUE(win::ImmGetCompositionWindow(imc, &place));
  EXPECT_EQ(place.dwStyle, win::CFS_POINT);
  EXPECT_EQ(place.ptCurrentPos.x, 30);
  EXPECT_EQ(place.ptCurrentPos.y, 40);
  win::LOGFONTW logFont;
  ASSERT_TRUE(win::ImmGetCompositionFontW(imc, &logFont));
  // 12 * 96 / 72 is 16. In a LOGFONT a negative height means the height of the characters and not
  // of the whole line.
  EXPECT_EQ(logFont.lfHeight, -16);  // 12 points at 96 pixels per inch
  EXPECT_EQ(logFont.lfWeight, 700);
  EXPECT_EQ(std::u16string(logFont.lfFaceName), u"Liberation Sans");

  // The composition window was moved elsewhere meanwhile: a starting composition puts it back.
  // The composition itself is no key input of the form; its result is.
  place.ptCurrentPos = win::POINT{0, 0};
  win::ImmSetCompositionWindow(imc, &place);
  win::InjectComposition(h, u"\u306B", 1);
  App->ProcessMessages();
  ASSERT_TRUE(win::ImmGetCompositionWindow(imc, &place));
  EXPECT_EQ(place.ptCurrentPos.x, 30);
  EXPECT_EQ(place.ptCurrentPos.y, 40);
  EXPECT_TRUE(rec->Keys.empty());
  win::InjectComposition(h, u"\u65E5\u672C", 2);
  // The finished text comes as ordinary character input, so the form sees one key event of kind 2
  // per character and needs no special path for it.
  win::InjectText(h, u"\u65E5\u672C");
  App->ProcessMessages();
  using K = TRecorder::TKey;
  EXPECT_EQ(rec->Keys, (std::vector<K>{{2, 0x65E5, 0}, {2, 0x672C, 0}}));

  // Switched off, the composition window goes far away.
  Controller(form)->SetImeParams(false, 0, 0, font);
  ASSERT_TRUE(win::ImmGetCompositionWindow(imc, &place));
  // One above the smallest 32-bit number, so the composition window cannot be seen on any display.
  EXPECT_EQ(place.ptCurrentPos.x, -2147483647);
  EXPECT_EQ(place.ptCurrentPos.y, -2147483647);
  // The context was fetched once and used throughout the test; each ImmGetContext needs its
  // release.
  win::ImmReleaseContext(h, imc);
}

TEST_F(WinFormsTest, AnExceptionInAKeySubscriberIsSwallowedAndTheLoopGoesOn) {
  TQxForm* form = NewForm();
  form->SetVisible(true);
  auto rec = Watch(form);
  rec->ThrowOnKey = true;
  win::HWND h = Controller(form)->GetHandle();
  win::InjectKey(h, 'B', true);
  win::InjectKey(h, 'B', false);
  App->ProcessMessages();
  // Both the press and the release arrived, so the first exception stopped neither the message
  // loop nor the later delivery to the same subscriber.
  EXPECT_EQ(rec->Keys.size(), 2u);
  EXPECT_TRUE(form->Visible());
}

TEST_F(WinFormsTest, ClosingHidesOrFreesTheForm) {
  // Answering caFree makes closing dispose of the form, where the plain form above was just
  // hidden.
  struct TFreeOnClose : TQxForm {
    void CloseQuery(std::int32_t& action) override { action = caFree; }
  };
  TQxForm* hidden = NewForm();
  hidden->SetVisible(true);
  hidden->Close();
  EXPECT_FALSE(hidden->Visible());

  // Taken while the hidden form exists, so that one is in both counts and the comparison is about
  // the freed form alone.
  std::int32_t before = FormCount();
  // Not put into Forms: the form gives up its own reference on closing, and a second owner would
  // release it again.
  auto* freed = new TFreeOnClose;
  freed->SetVisible(true);
  // Fetched now because the form is gone after the close. From then on the test may use the handle
  // and the count, but not the pointer.
  win::HWND h = Controller(freed)->GetHandle();
  // Posted and not sent, so the close happens inside ProcessMessages below.
  win::PostMessageW(h, win::WM_CLOSE, 0, 0);  // as the window's close button does
  App->ProcessMessages();
  EXPECT_EQ(FormCount(), before);
  EXPECT_FALSE(win::IsWindow(h));
}

TEST_F(WinFormsTest, ShowModalDisablesTheOwnerRunsItsLoopAndReturnsItsResult) {
  struct TDialog : TQxForm {
    int ModalResult = 0;
  };
  TQxForm* owner = NewForm();
  owner->SetVisible(true);
  auto* dialog = new TDialog;
  Forms.push_back(TRef<TQxForm>::Adopt(dialog));
  struct TInside {
    TQxForm* Owner;
    TDialog* Dialog;
    bool OwnerWasDisabled = false;
    // Looks at the owner while the dialog is running, as it is enabled again by the time ShowModal
    // returns. The result is set before Close, which ends the loop.
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      OwnerWasDisabled =
          !win::IsWindowEnabled(static_cast<TWinFormController*>(Owner->Controller())->GetHandle());
      Dialog->ModalResult = 7;
      Dialog->Close();
    }
  } inside{owner, dialog};
  // Has to be queued before ShowModal, which blocks until the dialog closes; the modal loop then
  // makes the call.
  Application->QueueCall(TQueuedMethod::Bind<&TInside::Run>(&inside), nullptr, 0, nullptr);
  dialog->ShowModal(owner);
  EXPECT_EQ(dialog->ModalResult, 7);
  EXPECT_TRUE(inside.OwnerWasDisabled);
  // Running the dialog must undo the disabling, or the owner would take no input from then on.
  EXPECT_TRUE(win::IsWindowEnabled(Controller(owner)->GetHandle()));
  EXPECT_FALSE(dialog->Visible());
  // The dialog's window was owned by the owner's while it ran.
  EXPECT_EQ(win::GetParent(Controller(dialog)->GetHandle()), Controller(owner)->GetHandle());
}

// A dialog that frees itself on close may go during its own modal run; the window layer's
// clean-up after the loop must not touch it.
TEST_F(WinFormsTest, ADialogThatFreesItselfOnCloseMayCloseDuringItsModalRun) {
  struct TFreeOnClose : TQxForm {
    void CloseQuery(std::int32_t& action) override { action = caFree; }
  };
  TQxForm* owner = NewForm();
  owner->SetVisible(true);
  std::int32_t before = FormCount();
  // Kept out of Forms because it frees itself. Once ShowModal has returned, this pointer must not
  // be used.
  auto* dialog = new TFreeOnClose;
  struct TCloser {
    TQxForm* Dialog;
    void Run(TRefObject*, std::int32_t, TRefObject*) { Dialog->Close(); }
  } closer{dialog};
  Application->QueueCall(TQueuedMethod::Bind<&TCloser::Run>(&closer), nullptr, 0, nullptr);
  dialog->ShowModal(owner);
  // Lets anything the close left in the queue run before the forms are counted.
  App->ProcessMessages();
  EXPECT_EQ(FormCount(), before);
  EXPECT_TRUE(win::IsWindowEnabled(Controller(owner)->GetHandle()));
}

TEST_F(WinFormsTest, AModelessFormIsOwnedByItsOwnersWindowAndReturnsAtOnce) {
  TQxForm* owner = NewForm();
  owner->SetVisible(true);
  TQxForm* other = NewForm();
  other->SetVisible(true);
  TQxForm* tool = NewForm();
  tool->ShowModeless(owner);
  EXPECT_TRUE(tool->Visible());
  // Unlike a modal dialog, a modeless form leaves its owner open to input.
  EXPECT_TRUE(win::IsWindowEnabled(Controller(owner)->GetHandle()));
  // For a top-level window GetParent gives the window that owns it, not one that contains it.
  EXPECT_EQ(win::GetParent(Controller(tool)->GetHandle()), Controller(owner)->GetHandle());
  // Shown again over another form after hiding: its window now belongs to that one.
  tool->Hide();
  // The tool form's window was tied to the first owner, so showing it again has to change the tie
  // and not reuse the old one.
  tool->ShowModeless(other);
  EXPECT_TRUE(tool->Visible());
  EXPECT_EQ(win::GetParent(Controller(tool)->GetHandle()), Controller(other)->GetHandle());
  // The window controller knows no requests of its own.
  EXPECT_FALSE(tool->ControllerCommand(1, 2, 3));
}

TEST_F(WinFormsTest, AFormShownWithoutActivationIsNotActivatedByAClick) {
  TQxForm* main = NewForm();
  main->SetVisible(true);
  TQxForm* popup = NewForm();
  popup->SetBoundsRect(TRect{0, 0, 100, 100});
  popup->ShowNoActivate(main);
  EXPECT_TRUE(popup->Visible());
  // Showing the popup must leave the activation where it was. The click below lands inside the
  // popup's 100 x 100 area and must not move it either.
  EXPECT_TRUE(main->Active());
  win::HWND h = Controller(popup)->GetHandle();
  win::InjectMouseButton(h, 1, true, 5, 5);
  win::InjectMouseButton(h, 1, false, 5, 5);
  App->ProcessMessages();
  EXPECT_FALSE(popup->Active());
  EXPECT_TRUE(main->Active());
}

TEST_F(WinFormsTest, BorderStylesGiveTheirWindowStylesAndFixedToolWindowsRefuseSizing) {
  struct Case {
    std::uint8_t Border;
    std::uint32_t Style, ExStyle;
  };
  const std::uint32_t sizeable =
      win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN | win::WS_CAPTION | win::WS_THICKFRAME;
  const std::uint32_t icons = win::WS_SYSMENU | win::WS_MINIMIZEBOX | win::WS_MAXIMIZEBOX;
  const std::uint32_t edge = 0x100, cp = win::WS_EX_CONTROLPARENT;
  // Styles 0 and 4 are popups without a caption. 1, 2 and 3 share one window style, with the tool
  // window bit added for 2 and 3. 5 loses the thick frame and the maximise box, and 6 the minimise
  // box too. The icon bits appear because a new form has all its border icons switched on.
  const Case cases[] = {
      {0, win::WS_POPUP, cp},
      {1, sizeable | icons, edge | cp},
      {2, sizeable | icons, edge | win::WS_EX_TOOLWINDOW | cp},
      {3, sizeable | icons, edge | win::WS_EX_TOOLWINDOW | cp},
      {4, win::WS_POPUP | win::WS_BORDER, edge | cp},
      {5, win::WS_CAPTION | win::WS_SYSMENU | win::WS_MINIMIZEBOX, edge | cp},
      {6, win::WS_CAPTION | win::WS_SYSMENU, edge | cp},
  };
  TQxForm* form = NewForm();
  for (const Case& c : cases) {
    form->SetBorderStyle(c.Border);
    std::uint32_t style, ex;
    // Works from the form's fields alone, so the table can be checked before any window exists.
    TWinFormController::ComputeStyles(*form, style, ex);
    EXPECT_EQ(style, c.Style) << int(c.Border);
    EXPECT_EQ(ex, c.ExStyle) << int(c.Border);
  }
  // 6 is the last border style; a number beyond it is an assertion failure and does not fall back
  // to some default.
  form->SetBorderStyle(7);
  std::uint32_t style, ex;
  EXPECT_THROW(TWinFormController::ComputeStyles(*form, style, ex), EAssertionFailed);

  // Style 3 carries the same thick frame as the sizeable style 1, so the window style cannot keep
  // its size fixed. The sizing command itself has to be turned down when it arrives.
  form->SetBorderStyle(3);
  form->SetVisible(true);
  win::HWND h = Controller(form)->GetHandle();
  EXPECT_EQ(WndAPI().SendMessage(h, win::WM_SYSCOMMAND, 0xF000, 0), 0);
  // Changed on a live window, the border style must be written to both the normal and the extended
  // style; the tool window bit has to go as well.
  form->SetBorderStyle(1);
  EXPECT_TRUE(WndAPI().GetWindowLong(h, win::GWL_STYLE) & win::WS_THICKFRAME);
  EXPECT_FALSE(WndAPI().GetWindowLong(h, win::GWL_EXSTYLE) & win::WS_EX_TOOLWINDOW);
}

TEST_F(WinFormsTest, SetVisibleWithoutAWindowIsAppliedByTheForm) {
  TQxForm* form = NewForm();
  // False hands the change back to the form. Hiding needs no window, and none may be created for
  // it.
  EXPECT_FALSE(Controller(form)->SetVisible(false));
  form->SetVisible(false);
  EXPECT_FALSE(Controller(form)->HandleAllocated());
  EXPECT_FALSE(form->Visible());
  // Progress is refused the same way, by returning false and without an exception.
  EXPECT_FALSE(Controller(form)->SetProgress(4, 0.5f));
  EXPECT_FALSE(Controller(form)->SetProgress(1, 0.5f));  // no taskbar here
}
