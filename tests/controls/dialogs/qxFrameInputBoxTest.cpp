// The input box: its form (prompt, edit, translated default captions, size), and scripted modal
// runs that type into it through the window's key messages and confirm or cancel.
#include "controls/dialogs/qxFrameInputBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/edits/qxFrameEdit.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/options/qxFrameOptionsList.h"
#include "controls/services/qxDrawFormServices.h"
#include "image/store/qxImage.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

class InputBoxTest : public AppFixture {
 protected:
  void SetUp() override {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    Keeper = CreateFrameForm(0, false);  // the program would end with its last form
    // Headless boxes open no form unless a script lets them run.
    SetInputBoxScript(
        [](void*, const TInputBoxRequest&, std::u16string&) { return InputBoxRunModal; }, nullptr);
  }
  void BeforeFinalize() override {
    SetInputBoxScript(nullptr, nullptr);
    Keeper.Reset();
    FreeMultiTimer();
  }
  TRef<TFormServices> Keeper;
};

// Once the modal run has started: the characters as WM_CHAR (Tab moves the focus as a
// character), then the keys down and up, all to the focused window.
struct Script {
  std::u16string Chars;
  std::vector<std::uint16_t> Keys;
  void Run(TRefObject*, std::int32_t, TRefObject*) {
    win::HWND w = win::GetFocus();
    if (!w) w = win::GetActiveWindow();
    for (char16_t c : Chars) win::SendMessageW(w, win::WM_CHAR, c, 0);
    for (std::uint16_t k : Keys) {
      win::SendMessageW(w, win::WM_KEYDOWN, k, 0);
      win::SendMessageW(w, win::WM_KEYUP, k, 0);
    }
  }
};
void RunLater(Script& script) {
  Application->QueueCall(TQueuedMethod::Bind<&Script::Run>(&script), nullptr, 0, nullptr);
}

constexpr std::uint16_t vkEnter = 13, vkEscape = 27;

TEST_F(InputBoxTest, TheFormHoldsThePromptAFocusedEditAndDefaultCaptions) {
  TRef<TFormServices> services;
  TInputBoxFrame* box = CreateInputBox(services, u"Caption", u"&Prompt:", u"", u"", u"", true);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->OkButton && box->CancelButton);
  EXPECT_EQ(box->OkButton->CaptionControl()->ShownText, u"Ok");
  EXPECT_EQ(box->CancelButton->CaptionControl()->ShownText, u"Cancel");
  EXPECT_TRUE(box->OkButton->IsDefault());
  ASSERT_EQ(box->Options->LineCount(), 2);
  EXPECT_EQ(box->Options->Lines[0]->Cells[0]->GetCellText(), u"Prompt:");
  auto* edit = dynamic_cast<TFrameEdit*>(box->Cell->Control);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->EditText->MaskChar, u'\u25CF');
  EXPECT_TRUE(edit->EditText->Focused);
  // 350 wide for an edit; the list's content height and the buttons' row make the height.
  EXPECT_EQ(box->Width, 350);
  const std::int32_t buttons = box->ButtonsPanel()->Height;
  EXPECT_GT(buttons, 0);
  EXPECT_EQ(box->Height, box->Options->Relayout(0) + buttons);
  // The cell spans the full width less the 15-pixel insets and its margins.
  EXPECT_EQ(box->Cell->Width, 350 - 30 - 6);

  TRef<TFormServices> plain;
  TInputBoxFrame* named = CreateInputBox(plain, u"C", u"P", u"", u"Yes", u"No", false);
  EXPECT_EQ(named->OkButton->CaptionControl()->ShownText, u"Yes");
  EXPECT_EQ(named->CancelButton->CaptionControl()->ShownText, u"No");
  EXPECT_EQ(dynamic_cast<TFrameEdit*>(named->Cell->Control)->EditText->MaskChar, 0);
}

TEST_F(InputBoxTest, APasswordIsMaskedPerCharacterAndTheTypedTextComesBack) {
  Script script{u"Gr\u00FC\u00DFe", {vkEnter}};
  RunLater(script);
  std::u16string value;
  EXPECT_TRUE(InputBox(nullptr, value, u"", u"Password:", u"Caption", u"", u"", true));
  EXPECT_EQ(value, u"Gr\u00FC\u00DFe");
}

TEST_F(InputBoxTest, APresetIsSelectedSoTypingReplacesIt) {
  Script script{u"new", {vkEnter}};
  RunLater(script);
  std::u16string value = u"old";
  EXPECT_TRUE(InputBox(nullptr, value, u"", u"P", u"C", u"", u"", false));
  EXPECT_EQ(value, u"new");
}

TEST_F(InputBoxTest, CancelAndEscapeLeaveTheValueAlone) {
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    std::u16string value = u"kept";
    Script script{u"typed", {}};
    if (how == 0) script.Keys = {vkEscape};
    // Tab moves the focus to OK, Tab again to Cancel; Enter then clicks the focused button.
    if (how == 1) script = {u"typed\t\t", {vkEnter}};
    if (how == 2) script = {u"typed\t", {vkEnter}};  // OK focused: confirms
    RunLater(script);
    const bool confirmed = InputBox(nullptr, value, u"", u"P", u"C", u"", u"", false);
    if (how == 2) {
      EXPECT_TRUE(confirmed);
      EXPECT_EQ(value, u"typed");
    } else {
      EXPECT_FALSE(confirmed);
      EXPECT_EQ(value, u"kept");
    }
  }
}

TEST_F(InputBoxTest, ChoicesGiveADropDownThatShowsThePresetUntilAnEntryIsPicked) {
  TRef<TFormServices> services;
  TInputBoxFrame* box = CreateInputBox(services, u"C", u"P", u"One|Two|Three", u"", u"", false);
  ASSERT_NE(box, nullptr);
  auto* cell = dynamic_cast<TComboProp*>(box->Cell);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(box->Width, 300);
  EXPECT_EQ(box->CellValue(), u"One");
  box->SetCellValue(u"Four");
  EXPECT_EQ(box->CellValue(), u"Four");
  services.Reset();

  Script script{u"", {vkEnter}};
  RunLater(script);
  std::u16string value = u"Four";
  EXPECT_TRUE(InputBox(nullptr, value, u"One|Two|Three", u"P", u"C", u"", u"", false));
  EXPECT_EQ(value, u"Four");
}

TEST_F(InputBoxTest, AScriptAnswersInPlaceOfTheUserAndHeadlessWithoutOneCancels) {
  struct Reply {
    std::int32_t Result = 1;
    std::u16string SeenCaption, SeenPreset;
    bool SeenPassword = false;
  } reply;
  SetInputBoxScript(
      [](void* data, const TInputBoxRequest& request, std::u16string& answer) {
        auto* r = static_cast<Reply*>(data);
        r->SeenCaption = request.Caption;
        r->SeenPreset = answer;
        r->SeenPassword = request.Password;
        answer = u"scripted";
        return r->Result;
      },
      &reply);
  std::u16string value = u"preset";
  EXPECT_TRUE(InputBox(nullptr, value, u"", u"P", u"Cap", u"", u"", true));
  EXPECT_EQ(value, u"scripted");
  EXPECT_EQ(reply.SeenCaption, u"Cap");
  EXPECT_EQ(reply.SeenPreset, u"preset");
  EXPECT_TRUE(reply.SeenPassword);
  reply.Result = 0;
  value = u"preset";
  EXPECT_FALSE(InputBox(nullptr, value, u"", u"P", u"Cap", u"", u"", false));
  EXPECT_EQ(value, u"preset");

  SetInputBoxScript(nullptr, nullptr);
  if (!win::WindowLayerHeadless()) GTEST_SKIP() << "the window layer shows real windows";
  EXPECT_FALSE(InputBox(nullptr, value, u"", u"P", u"Cap", u"", u"", false));
  EXPECT_EQ(value, u"preset");
}

}  // namespace
}  // namespace kyvtest
