// The text edit on a drawn form with the fixture fonts: focus, the input client's registration,
// hit positions and horizontal scrolling measured with real text.
#include <gtest/gtest.h>

#include <string>

#include "controls/edits/qxStdFrameEdit.h"
#include "controls/services/qxDrawFormServices.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyvtest {
namespace {

using namespace kyv;

class EditFormTest : public AppFixture {
 protected:
  void SetUp() override {
    // An earlier test's main form left a quit message behind.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    SavedKind = DrawFormKind;
    DrawFormKind = 0;
  }
  void BeforeFinalize() override {
    DrawFormKind = SavedKind;
    FreeMultiTimer();
  }
  std::uint8_t SavedKind = 1;
};

TEST_F(EditFormTest, FocusSelectsAllRegistersTheClientAndTheCaretScrollsIntoView) {
  TRef<TFormServices> services = CreateFrameForm(0, false);
  auto* form = dynamic_cast<TDrawFormServices*>(services.Get());
  ASSERT_NE(form, nullptr);
  form->SetClientSize(300, 100);
  auto* edit = new TFrameEditText(form->Root->NewChildFrame());
  edit->SetBoundsRect({10, 10, 110, 30});
  const std::u16string text = u"The quick brown fox jumps over the lazy dog";
  edit->SetText(text);

  edit->SetFocus();
  ASSERT_TRUE(edit->Focused);
  EXPECT_EQ(edit->GetSelectedText(), text);
  EXPECT_EQ(form->InputClient(), edit->InputClient.Get());

  TTextStore* store = edit->Store.Get();
  const std::int32_t width = store->TextWidth();
  ASSERT_GT(width, 100);  // longer than the box
  EXPECT_GT(store->LineHeight, 0);
  // Boundaries grow with the position; a point nearer a boundary hits it, ties go left.
  for (int k = 1; k <= static_cast<int>(text.size()); ++k)
    ASSERT_LT(store->CharX(k), store->CharX(k + 1)) << k;
  edit->Select(0, 0);
  EXPECT_EQ(edit->Scroll, 0);
  const std::int32_t x4 = store->CharX(5), x5 = store->CharX(6);
  EXPECT_EQ(edit->CharAtPoint(x4 + 1), 4);
  EXPECT_EQ(edit->CharAtPoint(x5 - 1), 5);
  EXPECT_EQ(edit->CharAtPoint(-50), 0);
  // Beyond the end the hit lies past the text until the selection clamps it.
  edit->Select(edit->CharAtPoint(100000), 0);
  EXPECT_EQ(edit->Caret, static_cast<int>(text.size()));
  edit->Select(0, 0);

  // End: the caret at the text's end is inside the box, scrolled at most to the overhang.
  auto key = MakeRef<TKeyboardData>();
  key->State = ksDown;
  key->Key = 35;
  edit->KeyDown(key.Get());
  const std::int32_t over = width - (edit->Width - 1);
  EXPECT_GT(edit->Scroll, 0);
  EXPECT_LE(edit->Scroll, over);
  EXPECT_GE(edit->CaretX, 0);
  EXPECT_LT(edit->CaretX, edit->Width);
  key->Handled = 0;
  key->Key = 36;  // Home
  edit->KeyDown(key.Get());
  EXPECT_EQ(edit->Scroll, 0);
  EXPECT_EQ(edit->CaretX, 0);

  form->Root->SetFocusedChild(nullptr);
  EXPECT_FALSE(edit->Focused);
  EXPECT_EQ(form->InputClient(), nullptr);
}

}  // namespace
}  // namespace kyvtest
