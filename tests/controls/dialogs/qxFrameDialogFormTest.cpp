// The dialog form on a drawn form: the buttons row laid out from the right, the content panel
// above it, and the standard buttons ending a scripted modal run.
#include "controls/dialogs/qxFrameDialogForm.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/services/qxDrawFormServices.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

class DialogFormTest : public AppFixture {
 protected:
  void SetUp() override {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    SavedKind = DrawFormKind;
    DrawFormKind = 0;
    Keeper = CreateFrameForm(0, false);  // the program would end with its last form
  }
  void BeforeFinalize() override {
    Keeper.Reset();
    DrawFormKind = SavedKind;
    FreeMultiTimer();
  }
  TFrameDialogForm* MakeDialog(TRef<TFormServices>& services) {
    services = CreateFrameForm(3, false);
    services->SetClientSize(400, 300);
    return TFormComponent::Create<TFrameDialogForm>(services->Root, true, true, true);
  }
  std::uint8_t SavedKind = 1;
  TRef<TFormServices> Keeper;
};

TEST_F(DialogFormTest, ButtonsAlignRightWithGapsAndTheContentFillsTheRest) {
  TRef<TFormServices> services;
  TFrameDialogForm* dialog = MakeDialog(services);
  ASSERT_EQ(dialog->Width, 400);
  // Without buttons the content panel fills the component.
  EXPECT_EQ(dialog->ContentPanel()->GetBoundsRect(), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(dialog->ContentPanel()->Color, dialog->GetStyles()->DialogFill);
  TButtonsPanel* panel = dialog->ButtonsPanel();
  EXPECT_EQ(panel->GetWidth(), 0);
  EXPECT_EQ(panel->GetHeight(400), 0);
  EXPECT_EQ(dialog->ContentPanel()->Height, 300);

  const std::int32_t widths[] = {80, 90, 100};
  for (std::int32_t w : widths) {
    TFrameButton* b = panel->AddButton(u"B", u"", nullptr);
    ASSERT_NE(b, nullptr);
    b->SetWidthSizing(0);
    b->SetHeightSizing(0);
    b->SetSize(w, 28);
  }
  dialog->Layout();
  panel->LayoutButtons();
  EXPECT_EQ(panel->Width, 400);
  EXPECT_EQ(panel->GetWidth(), 10 + 10 + 2 * 8 + 80 + 90 + 100);
  EXPECT_EQ(panel->Height, 28 + 13 + 13);
  EXPECT_EQ(panel->GetPosition().y, 300 - 54);
  EXPECT_EQ(dialog->ContentPanel()->Height, 300 - 54);
  const std::int32_t wantX[] = {104, 192, 290};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(panel->Buttons[i]->GetPosition().x, wantX[i]) << i;
    EXPECT_EQ(panel->Buttons[i]->GetPosition().y, 13) << i;
  }
}

// Clicks the buttons in turn once the modal run has started.
void ClickLater(TFrameButton* first, TFrameButton* second) {
  struct Clicker {
    TFrameButton* First = nullptr;
    TFrameButton* Second = nullptr;
    void Run(TRefObject*, std::int32_t, TRefObject*) {
      First->Click();
      Second->Click();
    }
  };
  static Clicker clicker;
  clicker.First = first;
  clicker.Second = second;
  Application->QueueCall(TQueuedMethod::Bind<&Clicker::Run>(&clicker), nullptr, 0, nullptr);
}

TEST_F(DialogFormTest, OkEndsTheRunWithTrueCancelWithFalseOthersNot) {
  for (int which : {0, 1}) {
    TRef<TFormServices> services;
    TFrameDialogForm* dialog = MakeDialog(services);
    TButtonsPanel* panel = dialog->ButtonsPanel();
    TFrameButton* other = panel->AddButton(u"Other", u"mine", dialog);
    TFrameButton* ok = panel->AddButton(u"OK", DialogOkId, dialog);
    TFrameButton* cancel = panel->AddButton(u"Cancel", DialogCancelId, dialog);
    ASSERT_TRUE(other && ok && cancel);
    // A button of its own does nothing to the run; the standard button then ends it.
    ClickLater(other, which == 0 ? ok : cancel);
    EXPECT_EQ(services->ExecuteModal(nullptr), which == 0 ? 1 : 0) << which;
  }
}

}  // namespace
}  // namespace kyvtest
