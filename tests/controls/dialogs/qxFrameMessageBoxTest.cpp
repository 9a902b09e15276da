#include "controls/dialogs/qxFrameMessageBox.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/dialogs/qxDlgIcons.h"
#include "controls/services/qxDrawFormServices.h"
#include "image/store/qxImage.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

class MessageBoxTest : public AppFixture {
 protected:
  void SetUp() override {
    // An earlier test's main form left a quit message that would end the modal runs at once.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    // The program ends with its last drawn form: a form stays open for the test's boxes.
    Keeper = CreateFrameForm(0, false);
    // Headless, boxes open as forms only on a script's word.
    SetMessageBoxScript([](void*, const TMessageBoxRequest&) { return MessageBoxRunModal; },
                        nullptr);
  }
  void BeforeFinalize() override {
    SetMessageBoxScript(nullptr, nullptr);
    Keeper.Reset();
    FreeMultiTimer();
  }
  TRef<TFormServices> Keeper;
};

TEST(SplitLastWord, TheWordTakesItsTrailingBlanksAndTheTextKeepsItsOwn) {
  struct Case {
    std::u16string Text, Word, Rest;
  } cases[] = {{u"one two", u"two", u"one "}, {u"one two  ", u"two  ", u"one "},
               {u"word", u"word", u""},       {u"   ", u"   ", u""},
               {u"a \nb", u"b", u"a \n"},     {u"", u"", u""}};
  for (const Case& c : cases) {
    std::u16string text = c.Text;
    EXPECT_EQ(SplitLastWord(text), c.Word);
    EXPECT_EQ(text, c.Rest);
  }
}

TEST_F(MessageBoxTest, PanelsAreEvenAtLeast250WideAndButtonsAlignRight) {
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(services->Name, "MessageBox");
  box->AddTextLine(u"Hi", MessageBoxMaxTextWidth);
  EXPECT_EQ(box->TextPanel->Width, 250);
  EXPECT_EQ(box->TextPanel->Height % 2, 0);
  for (const char16_t* caption : {u"&Yes", u"No", u"A much longer caption than usual"})
    ASSERT_NE(box->AddButton(caption), nullptr);
  const std::int32_t w = box->TextPanel->Width;
  EXPECT_EQ(w % 2, 0);
  EXPECT_GE(w, 250);
  EXPECT_EQ(box->ButtonPanel->Width, w);
  // Right edge at w - 10, 8 pixels between buttons, every button at least 85 wide.
  std::int32_t right = w - 10, sum = 0;
  for (std::int32_t i = 2; i >= 0; --i) {
    TFrameButton* b = box->Button(i);
    EXPECT_GE(b->Width, 85);
    EXPECT_EQ(b->GetPosition().x + b->Width, right) << i;
    right = b->GetPosition().x - 8;
    sum += b->Width;
  }
  EXPECT_GE(w, 10 + 10 + 2 * 8 + sum);
  EXPECT_EQ(box->Button(0)->CaptionControl()->ShownText, u"Yes");
  const std::int32_t h = box->Button(0)->Height;
  EXPECT_EQ(box->ButtonPanel->Height, (h + 2 * (h / 2) + 1) / 2 * 2);
  EXPECT_EQ(box->ButtonPanel->GetPosition().y, box->TextPanel->Height);
}

TEST_F(MessageBoxTest, LinesBreakAtCrAndAtWordsButALongWordStaysWhole) {
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->AddText(u"one\r\ntwo", u"\r", 420), 2);
  EXPECT_EQ(box->TextLines[1]->ShownText, u"\ntwo");
  // Text starts 16 from the left without an icon, 24 from the top.
  EXPECT_EQ(box->TextLines[0]->GetPosition().x, 16);
  EXPECT_EQ(box->TextLines[0]->GetPosition().y, 24);

  const std::u16string giant(200, u'W');
  box->AddTextLine(giant, 420);
  ASSERT_EQ(box->TextLines.size(), 3u);
  TFrameCaption* line = box->TextLines[2];
  EXPECT_EQ(line->ShownText, giant);
  EXPECT_GT(line->Width, 420);
  EXPECT_GE(box->TextPanel->Width, 16 + line->Width + 16);
  EXPECT_EQ(box->TextPanel->Width % 2, 0);

  // Many short words wrap into lines no wider than the limit, none lost.
  std::u16string words;
  for (int i = 0; i < 60; ++i) words += u"word ";
  const std::size_t before = box->TextLines.size();
  box->AddTextLine(words, 200);
  std::u16string joined;
  for (std::size_t i = before; i < box->TextLines.size(); ++i) {
    EXPECT_LE(box->TextLines[i]->Width, 200);
    joined += box->TextLines[i]->ShownText;
  }
  EXPECT_GT(box->TextLines.size(), before + 1);
  EXPECT_EQ(joined, words);
}

TEST_F(MessageBoxTest, TheFourDialogIconsAreTheProgramsOwnPictures) {
  ASSERT_NE(dynamic_cast<TBuiltInIconUtils*>(GetIconUtils()), nullptr);
  struct Case {
    std::int32_t Kind;
    std::int32_t X, Y;  // a point inside the coloured shape
    char Dominant;      // the strongest channel there
  } cases[] = {{mbiError, 5, 16, 'R'},
               {mbiWarning, 16, 27, 'R'},
               {mbiQuestion, 5, 16, 'B'},
               {mbiInformation, 5, 16, 'B'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    TIconImageRec icon;
    MessageBoxIcon(icon, c.Kind);
    ASSERT_TRUE(icon.Image);
    EXPECT_EQ(icon.Width, 32);
    EXPECT_EQ(icon.Height, 32);
    const TColorARGB p = icon.Image->GetPixel(c.X, c.Y);
    EXPECT_EQ(p >> 24, 255u);
    const std::uint32_t r = (p >> 16) & 255, b = p & 255;
    EXPECT_TRUE(c.Dominant == 'R' ? r > b + 100 : b > r + 100) << std::hex << p;
    EXPECT_EQ(icon.Image->GetPixel(0, 0) >> 24, 0u);  // transparent corner
  }
  for (std::int32_t kind : {0, -1, 9}) {
    TIconImageRec icon;
    MessageBoxIcon(icon, kind);
    EXPECT_FALSE(icon.Image) << kind;
  }
  // The smallest built-in size not below the wanted one, else the largest.
  struct SizeCase {
    std::int32_t Want, Got;
  } sizes[] = {{16, 32}, {32, 32}, {33, 64}, {48, 64}, {100, 64}};
  for (const SizeCase& c : sizes) {
    TRef<TImage> image = BuiltInDialogIcon(u"dlg_warning", c.Want);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.Size.cx, c.Got) << c.Want;
  }
  EXPECT_FALSE(BuiltInDialogIcon(u"dlg_nothing", 32));

  // With an icon the text moves right of it: 24 + 32 + 16.
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  TIconImageRec icon;
  MessageBoxIcon(icon, mbiInformation);
  SetImageFromIcon(box->Icon, icon);
  box->AddTextLine(u"Text", 420);
  EXPECT_EQ(box->Icon->Width, 32);
  EXPECT_EQ(box->Icon->GetPosition().x, 24);
  EXPECT_EQ(box->TextLines[0]->GetPosition().x, 72);
}

// Sends the key to the focused window once the modal run has started.
void PressKeyLater(std::uint16_t key) {
  struct Press {
    std::uint16_t Key = 0;
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      win::HWND w = win::GetFocus();
      if (!w) w = win::GetActiveWindow();
      win::SendMessageW(w, win::WM_KEYDOWN, Key, 0);
      win::SendMessageW(w, win::WM_KEYUP, Key, 0);
    }
  };
  static Press press;
  press.Key = key;
  Application->QueueCall(TQueuedMethod::Bind<&Press::Run>(&press), nullptr, 0, nullptr);
}
void PressEscapeLater() {
  PressKeyLater(27);
}

TEST_F(MessageBoxTest, EscapeClicksTheCancelButtonAndASingleButtonIsTheCancelButton) {
  struct Case {
    std::vector<std::u16string> Buttons;
    std::int32_t Default, Cancel, Want;
  } cases[] = {
      {{u"OK"}, 0, -1, 0},         // one button is also the cancel button
      {{}, 0, -1, 0},              // "Ok" added
      {{u"Yes", u"No"}, 0, 1, 1},  // Escape clicks "No"
      {{u"Yes", u"No"}, 1, 1, 1},  // default and cancel alike: only default, Enter clicks it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Buttons.size());
    // Escape would not end the run where no button is the cancel button.
    PressKeyLater(c.Default == c.Cancel ? 13 : 27);
    EXPECT_EQ(FrameMessageBox(nullptr, u"Text", u"Caption", c.Buttons, {}, c.Default, c.Cancel),
              c.Want);
  }
}

TEST_F(MessageBoxTest, TheCheckBoxStateComesBackAndANilStateIsLeftAlone) {
  const std::u16string check = u"&Do not ask again";
  for (bool preset : {false, true, false, true}) {  // more than two: no quit message ends a run
    bool state = preset;
    PressEscapeLater();
    EXPECT_EQ(FrameMessageBoxEx(nullptr, u"Text", u"Caption", &check, {u"OK"}, &state, {}, 0, -1),
              0);
    EXPECT_EQ(state, preset);
  }
  PressEscapeLater();
  EXPECT_EQ(FrameMessageBoxEx(nullptr, u"Text", u"Caption", &check, {u"OK"}, nullptr, {}, 0, -1),
            0);
}

// Headless without a script no form opens (nobody could answer it): the text goes to stderr, the
// log names the buttons, and the answer is that of Escape or closing. A queued call that would
// run inside a modal run finds the box already answered.
TEST_F(MessageBoxTest, HeadlessWithoutAScriptAnswersAtOnceAsEscapeWould) {
  SetMessageBoxScript(nullptr, nullptr);
  struct Case {
    std::vector<std::u16string> Buttons;
    std::int32_t Default, Cancel, Want;
  } cases[] = {
      {{u"&Download", u"Close"}, 0, 1, 1},
      {{u"Close"}, 0, 1, 0},  // a single button is the cancel button
      {{}, 0, -1, 0},         // "Ok" added
      {{u"Yes", u"No"}, 1, 1, 1},
      {{u"Yes", u"No"}, 0, -1, -1},  // no cancel button: closing answers the cancel index
  };
  static bool answered = false;
  static bool ranInsideABox = false;
  struct Probe {
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      ranInsideABox = !answered;
      // A box that did open is closed, so that the test fails rather than waits.
      if (ranInsideABox)
        if (win::HWND w = win::GetActiveWindow()) win::SendMessageW(w, win::WM_CLOSE, 0, 0);
    }
  };
  static Probe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Buttons.size());
    answered = ranInsideABox = false;
    Application->QueueCall(TQueuedMethod::Bind<&Probe::Run>(&probe), nullptr, 0, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FrameMessageBox(nullptr, u"First\r\nSecond", u"Caption", c.Buttons, {}, c.Default,
                              c.Cancel),
              c.Want);
    answered = true;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Caption: First\nSecond"), std::string::npos) << err;
    App->ProcessMessages();
    EXPECT_FALSE(ranInsideABox);
  }
}

// A script sees what the box asks; its answer and check state come back, and MessageBoxRunModal
// runs the box as usual.
TEST_F(MessageBoxTest, AScriptAnswersInPlaceOfTheUser) {
  struct Script {
    std::u16string Text, Caption;
    std::vector<std::u16string> Buttons;
    std::int32_t Default = 0, Cancel = 0, Answer = 0;
    bool HadCheck = false;
    static std::int32_t Run(void* data, const TMessageBoxRequest& r) {
      auto* self = static_cast<Script*>(data);
      self->Text = r.Text;
      self->Caption = r.Caption;
      self->Buttons = r.Buttons;
      self->Default = r.DefaultIndex;
      self->Cancel = r.CancelIndex;
      self->HadCheck = r.Checked != nullptr;
      if (r.Checked) *r.Checked = true;
      return self->Answer;
    }
  } script;
  SetMessageBoxScript(&Script::Run, &script);
  script.Answer = 0;
  EXPECT_EQ(FrameMessageBox(nullptr, u"Get it?", u"Update", {u"Download", u"Close"}, {}, 0, 1), 0);
  EXPECT_EQ(script.Text, u"Get it?");
  EXPECT_EQ(script.Caption, u"Update");
  EXPECT_EQ(script.Buttons, (std::vector<std::u16string>{u"Download", u"Close"}));
  EXPECT_EQ(script.Default, 0);
  EXPECT_EQ(script.Cancel, 1);
  EXPECT_FALSE(script.HadCheck);

  const std::u16string check = u"Again";
  bool state = false;
  script.Answer = 1;
  EXPECT_EQ(FrameMessageBoxEx(nullptr, u"T", u"C", &check, {u"A", u"B"}, &state, {}, 0, 1), 1);
  EXPECT_TRUE(script.HadCheck);
  EXPECT_TRUE(state);

  script.Answer = MessageBoxRunModal;
  PressEscapeLater();
  EXPECT_EQ(FrameMessageBox(nullptr, u"T", u"C", {u"A", u"B"}, {}, 0, 1), 1);
}

}  // namespace
}  // namespace kyvtest
