#include "controls/popups/qxFrameComboBox.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/lists/qxFrameList.h"
#include "controls/popups/qxPopupForm.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/base/TickTimer.h"
#include "core/containers/qxStrings.h"
#include "image/store/qxImage.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

win::DWORD FakeNow = 0;
win::DWORD FakeClock() {
  return FakeNow;
}

class ComboBoxTest : public AppFixture {
 protected:
  void SetUp() override {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    Saved = win::SetMillisecondSource(FakeClock);
    FakeNow = 500000;
    ResetMillisecondClock();
    Owner = CreateFrameForm(0, false);
    ASSERT_TRUE(Owner);
    Owner->SetWindowRect({300, 300, 700, 600});
    Owner->Show();
    ASSERT_NE(ButtonCreator, nullptr);
    Button = ButtonCreator(Owner->Root->NewChildFrame(), u"Beta");
    Button->SetPosition(20, 20);
    Combo = GetComboHelper(nullptr, Button, true);
    ASSERT_NE(Combo, nullptr);
    for (const char16_t* e : {u"Alpha", u"Beta", u"-", u"Gamma", u"Delta"}) Combo->Entries->Add(e);
  }
  void BeforeFinalize() override {
    Button = nullptr;
    Combo = nullptr;
    Owner.Reset();
    FreeMultiTimer();
    win::SetMillisecondSource(Saved);
    ResetMillisecondClock();
  }
  std::u16string Text() const { return Button->CaptionControl()->ShownText; }
  bool IsOpen() const { return Combo->Menu && Combo->Menu->IsShown(); }
  void Later(win::DWORD ms) { FakeNow += ms; }
  // A key down through the owner form, which hands it to the newest popup while one is open.
  void Key(std::uint16_t code, std::uint8_t shift = 0) {
    auto* drawn = dynamic_cast<TDrawFormServices*>(Owner.Get());
    ASSERT_NE(drawn, nullptr);
    drawn->Form->KeyEvent(shift, code, 1);
  }

  win::TMillisecondSource Saved = nullptr;
  TRef<TFormServices> Owner;
  TFrameButton* Button = nullptr;
  TComboHelper* Combo = nullptr;
};

TEST_F(ComboBoxTest, EscapeRestoresTheTextAndAClickChoosesAnEntry) {
  Button->Click();
  ASSERT_TRUE(IsOpen());
  EXPECT_TRUE(Button->Down);
  TFrameList* list = Combo->Menu->List();
  ASSERT_EQ(list->Count(), 5);
  EXPECT_NE(dynamic_cast<TDivItem*>(list->Item(2)), nullptr);
  EXPECT_EQ(list->FocusedItem(), list->Item(1));  // the entry the text starts
  // Typing in the text moves the list's focus to the first entry it starts.
  Button->CaptionControl()->SetText(u"ga");
  EXPECT_EQ(list->FocusedItem(), list->Item(3));
  Key(27);
  EXPECT_FALSE(IsOpen());
  EXPECT_FALSE(Button->Down);
  EXPECT_EQ(Text(), u"Beta");

  Later(1000);
  Button->Click();
  ASSERT_TRUE(IsOpen());
  list->SetFocusedChild(list->Item(3));
  list->Item(3)->Click();
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Text(), u"Gamma");
  EXPECT_EQ(Combo->CurrentText, u"Gamma");

  // Escape reaching the text control while open (the combo's own key path) restores too.
  Later(1000);
  Button->Click();
  ASSERT_TRUE(IsOpen());
  Button->CaptionControl()->SetText(u"Delta");
  auto key = MakeRef<TKeyboardData>();
  key->Key = 27;
  key->State = ksDown;
  Button->CaptionControl()->KeyDown(key.Get());
  EXPECT_TRUE(key->Handled);
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Text(), u"Gamma");
}

TEST_F(ComboBoxTest, AClickWithin200MsOfClosingDoesNothing) {
  Button->Click();
  ASSERT_TRUE(IsOpen());
  Later(50);
  Button->Click();  // open: the click closes it
  EXPECT_FALSE(IsOpen());
  Later(199);
  Button->Click();
  EXPECT_FALSE(IsOpen());
  Later(1);
  Button->Click();
  EXPECT_TRUE(IsOpen());
  // Alt+Down closes it while open (the open popup has the keys) and opens it on the focused,
  // closed button; Down alone moves in the open list.
  Combo->Menu->List()->SetFocusedChild(Combo->Menu->List()->Item(0));
  Key(40);
  EXPECT_TRUE(IsOpen());
  EXPECT_EQ(Combo->Menu->List()->FocusedItem(), Combo->Menu->List()->Item(1));
  Key(40, ssAlt);
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Text(), u"Beta");
  Later(500);
  Button->SetFocus();
  Key(40, ssAlt);
  EXPECT_TRUE(IsOpen());
  Combo->Menu->Close();
}

TEST_F(ComboBoxTest, TheWheelAndArrowKeysStepWithoutOpeningAndSkipTheDivider) {
  Button->SetFocus();
  struct Step {
    std::uint16_t Key;
    const char16_t* Text;
  } steps[] = {{40, u"Gamma"},                   // Down from Beta over the divider
               {40, u"Delta"}, {40, u"Delta"},   // stops at the last
               {38, u"Gamma"}, {38, u"Beta"},    // Up over the divider back
               {36, u"Alpha"}, {35, u"Delta"},   // Home, End
               {33, u"Alpha"}, {34, u"Delta"}};  // PageUp -4, PageDown +4
  for (const Step& s : steps) {
    Key(s.Key);
    EXPECT_EQ(Text(), s.Text) << s.Key;
    EXPECT_FALSE(IsOpen());
  }
  auto wheel = [&](int steps) {
    auto m = MakeRef<TMouseEx>();
    m->Kind = mkWheel;
    m->Wheel = MakeWheelRecord(steps, 0, nullptr);
    Button->MouseEvent(m.Get());
  };
  wheel(-1);  // towards the user: the previous entry
  EXPECT_EQ(Text(), u"Gamma");
  wheel(2);  // away from the user, like a list scrolled towards its top: the next entry
  EXPECT_EQ(Text(), u"Delta");
  // Without the focus nothing steps.
  Owner->Root->SetFocusedChild(nullptr);
  wheel(-1);
  EXPECT_EQ(Text(), u"Delta");
  EXPECT_FALSE(IsOpen());
}

TEST_F(ComboBoxTest, KeysReachingTheButtonWhileOpenMoveInTheListAndChooseFromIt) {
  // The keys reach the button, not the popup: its window has not taken the keyboard yet.
  auto keyOnButton = [&](std::uint16_t code, std::uint8_t state) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->State = state;
    Button->DispatchKey(key.Get());
    return key->Handled != 0;
  };
  Button->SetFocus();
  Button->Click();
  ASSERT_TRUE(IsOpen());
  TFrameList* list = Combo->Menu->List();
  EXPECT_TRUE(keyOnButton(38, ksDown));  // Up: from "Beta" to "Alpha" in the list
  EXPECT_EQ(Text(), u"Beta");            // the caption shows the choice only once it is made
  EXPECT_EQ(list->FocusedItem(), list->Item(0));
  EXPECT_TRUE(keyOnButton(13, ksChar));  // Enter chooses the highlighted entry
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Text(), u"Alpha");
}

TEST_F(ComboBoxTest, TheArrowSitsAtTheButtonsRightAndTheHelperIsFoundAgain) {
  EXPECT_EQ(GetComboHelper(nullptr, Button, true), Combo);
  ASSERT_NE(Combo->Arrow, nullptr);
  // 7 x 4 at 96 DPI, 8 pixels from the right edge, centred.
  EXPECT_EQ(Combo->Arrow->Width, 7);
  EXPECT_EQ(Combo->Arrow->Height, 4);
  EXPECT_EQ(Combo->Arrow->GetPosition(), (TPoint{Button->Width - 7 - 8, (Button->Height - 4) / 2}));
  Button->SetWidthSizing(0);
  Button->SetSize(200, Button->Height);
  EXPECT_EQ(Combo->Arrow->GetPosition().x, 200 - 7 - 8);
  EXPECT_EQ(Combo->FindPrefix(u"de", 0), 4);
  EXPECT_EQ(Combo->FindPrefix(u"alphabet", 0), -1);
  EXPECT_EQ(Combo->FindPrefix(u"", 2), 2);
  EXPECT_EQ(GetComboHelper(nullptr, new TFrameControl(Owner->Root->NewChildFrame()), true),
            nullptr);
}

}  // namespace
}  // namespace kyvtest
