#include "controls/dialogs/qxFrameMessageBox.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "controls/dialogs/qxDlgIcons.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/os/kvScreen.h"
#include "core/text/qxUTF8.h"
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

TEST_F(MessageBoxTest, LinesBreakAtCrAndAtWordsAndALongWordIsBroken) {
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->AddText(u"one\r\ntwo", u"\r", 420), 2);
  EXPECT_EQ(box->TextLines[1]->ShownText, u"\ntwo");
  // Text starts 16 from the left without an icon, 24 from the top.
  EXPECT_EQ(box->TextLines[0]->GetPosition().x, 16);
  EXPECT_EQ(box->TextLines[0]->GetPosition().y, 24);

  // A word wider than the box goes on over as many lines as it needs.
  const std::u16string giant(200, u'W');
  box->AddTextLine(giant, 420);
  ASSERT_GT(box->TextLines.size(), 3u);
  std::u16string rejoined;
  for (std::size_t i = 2; i < box->TextLines.size(); ++i) {
    EXPECT_LE(box->TextLines[i]->Width, 420);
    rejoined += box->TextLines[i]->ShownText;
  }
  EXPECT_EQ(rejoined, giant);
  EXPECT_LE(box->TextPanel->Width, 16 + 420 + 16 + 1);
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

// Long texts wrap in lines no wider than the limit, a word wider than the box is broken, nothing
// is lost or moved, and a text taller than the work area is cut so that the form and its buttons
// stay on the screen.
TEST_F(MessageBoxTest, LongTextsWrapWithinTheLimitAndTheBoxStaysOnTheWorkArea) {
  std::u16string words;
  for (std::int32_t i = 0; words.size() < 3000; ++i)
    words += std::u16string(static_cast<std::size_t>(1 + i % 9), u'a' + i % 26) + u" ";
  struct Case {
    const char* What;
    std::u16string Text;
    bool Broken;  // a word goes over more than one line
  } cases[] = {
      {"one word of 3,000 W", std::u16string(3000, u'W'), true},
      {"short words", words, false},
      {"a long word among short ones", u"Tail " + std::u16string(120, u'M') + u" end", true},
      {"surrogate pairs",
       std::u16string(400, u'x') + u"\U0001F600\U0001F600" + std::u16string(400, u'y'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TRef<TFormServices> services;
    TFrameMessageBox* box = CreateMessageBoxForm(services);
    ASSERT_NE(box, nullptr);
    box->AddTextLine(c.Text, 420);
    ASSERT_GT(box->TextLines.size(), 1u);
    std::u16string joined;
    for (TFrameCaption* line : box->TextLines) {
      EXPECT_LE(line->Width, 420) << UTF16ToUTF8(line->ShownText);
      EXPECT_FALSE(line->ShownText.empty());
      // No line starts inside a surrogate pair.
      EXPECT_FALSE(line->ShownText[0] >= 0xDC00 && line->ShownText[0] <= 0xDFFF);
      joined += line->ShownText;
    }
    if (c.Broken) {
      // Blanks where a broken word ends its line may be left out; nothing else is.
      auto words = [](std::u16string t) {
        t.erase(std::remove(t.begin(), t.end(), u' '), t.end());
        return t;
      };
      EXPECT_EQ(words(joined), words(c.Text));
    } else {
      EXPECT_EQ(joined, c.Text);
      for (TFrameCaption* line : box->TextLines) EXPECT_EQ(line->ShownText.back(), u' ');
    }
    EXPECT_LE(box->TextPanel->Width, 16 + 420 + 16 + 1);
  }

  // 10,000 characters would make a box about twice the work area's height: the lines that do
  // not fit are left out, a mark says so, and the buttons stay inside the work area.
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  box->AddButton(u"OK");
  std::u16string text;
  while (text.size() < 10000) text += words;
  box->AddText(text, u"\r", 420);
  TRect area;
  ASSERT_TRUE(GetScreen()->GetWorkArea(area));
  services->CenterOnWorkArea();
  TRect window;
  services->GetWindowRect(window);
  EXPECT_GE(window.top, area.top);
  EXPECT_LE(window.bottom, area.bottom);
  EXPECT_LE(box->TextPanel->Height + box->ButtonPanel->Height, area.bottom - area.top);
  ASSERT_NE(box->CutMark, nullptr);
  EXPECT_TRUE(box->CutMark->IsFrameVisible());
  EXPECT_EQ(box->CutMark->ShownText, u"\u2026");
  std::size_t shown = 0;
  while (shown < box->TextLines.size() && box->TextLines[shown]->IsFrameVisible()) ++shown;
  ASSERT_GT(shown, 10u);
  ASSERT_LT(shown, box->TextLines.size());
  for (std::size_t i = shown; i < box->TextLines.size(); ++i)
    EXPECT_FALSE(box->TextLines[i]->IsFrameVisible()) << i;
  TFrameCaption* last = box->TextLines[shown - 1];
  EXPECT_EQ(box->CutMark->GetPosition().y, last->GetPosition().y + last->Height);
  EXPECT_LE(box->CutMark->GetPosition().y + box->CutMark->Height, box->TextPanel->Height);
  // A short text needs no mark.
  TRef<TFormServices> small;
  TFrameMessageBox* shortBox = CreateMessageBoxForm(small);
  ASSERT_NE(shortBox, nullptr);
  shortBox->AddText(words, u"\r", 420);
  EXPECT_EQ(shortBox->CutMark, nullptr);
}

// The form services made last, so that a call queued into a modal run can read the open box.
TFormServices* LastFormMade = nullptr;
TAllocFormFunc FormMaker = nullptr;
TRef<TFormServices> NoteFormMade(std::uint8_t borderStyle, TColorARGB& color) {
  TRef<TFormServices> made = FormMaker(borderStyle, color);
  LastFormMade = made.Get();
  return made;
}

TFrameMessageBox* OpenMessageBox() {
  if (!LastFormMade || !LastFormMade->Root) return nullptr;
  for (TFrameControl* child : LastFormMade->Root->Children)
    if (auto* box = dynamic_cast<TFrameMessageBox*>(child)) return box;
  return nullptr;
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

// Times the GUI thread went to sleep of its own accord so far (each wait for a message or a
// timer, each pause of a polling loop).
long GuiThreadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// An open box left alone waits for what comes instead of looking at its queue every
// millisecond: over a second the GUI thread goes to sleep a few times, not hundreds (tens on a
// busy machine, where each pause of a polling loop lasts longer).
TEST_F(MessageBoxTest, AnOpenBoxWaitsForMessagesInsteadOfPolling) {
  constexpr int OpenMs = 1000;
  std::thread later([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(OpenMs));
    PressEscapeLater();  // queued from another thread: it wakes the GUI thread
  });
  const long before = GuiThreadSleeps();
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t answer = FrameMessageBox(nullptr, u"Text", u"Caption", {u"OK"}, {}, 0, 0);
  const auto open = std::chrono::steady_clock::now() - start;
  const long sleeps = GuiThreadSleeps() - before;
  later.join();
  EXPECT_EQ(answer, 0);
  EXPECT_GE(open, std::chrono::milliseconds(OpenMs));
  EXPECT_LT(sleeps, 10) << "in " << std::chrono::duration<double, std::milli>(open).count()
                        << " ms";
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

// Every one of CR LF, LF and CR ends a line of the shown box; none is drawn inside a line.
TEST_F(MessageBoxTest, CrLfLfAndCrEachBreakALine) {
  static std::vector<std::u16string> lines;
  static std::int32_t clientWidth = 0;
  struct Probe {
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      lines.clear();
      if (TFrameMessageBox* box = OpenMessageBox()) {
        for (TFrameCaption* line : box->TextLines) lines.push_back(line->ShownText);
        clientWidth = box->TextPanel->Width;
      }
      if (win::HWND w = win::GetActiveWindow()) win::SendMessageW(w, win::WM_CLOSE, 0, 0);
    }
  };
  static Probe probe;
  FormMaker = AllocFormFunc;
  AllocFormFunc = &NoteFormMade;
  struct Case {
    std::u16string Text;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {u"one\ntwo\r\nthree\rfour", {u"one", u"two", u"three", u"four"}},
      {u"a\n\nb\r\n\r\nc\r\rd", {u"a", u"", u"b", u"", u"c", u"", u"d"}},
      {u"end\n", {u"end", u""}},
      {std::u16string(300, u'\n'), std::vector<std::u16string>(301, u"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UTF16ToUTF8(c.Text));
    Application->QueueCall(TQueuedMethod::Bind<&Probe::Run>(&probe), nullptr, 0, nullptr);
    FrameMessageBox(nullptr, c.Text, u"Lines", {u"OK"}, {}, 0, 0);
    EXPECT_EQ(lines, c.Lines);
    EXPECT_LT(clientWidth, 500);
  }
  AllocFormFunc = FormMaker;
  LastFormMade = nullptr;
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
