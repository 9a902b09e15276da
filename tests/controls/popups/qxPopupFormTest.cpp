#include "controls/popups/qxPopupForm.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/os/kvScreen.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/events/qxTimer2.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

class PopupFormTest : public AppFixture {
 protected:
  void SetUp() override {
    // An earlier test's main form left a quit message behind.
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    Owner = CreateFrameForm(0, false);
    ASSERT_TRUE(Owner);
    ASSERT_TRUE(GetScreen()->GetWorkArea(Work));
  }
  void BeforeFinalize() override {
    if (Menu) Menu->DestroyForm();
    Menu.Reset();
    Owner.Reset();
    FreeMultiTimer();
  }
  // A 80 x 20 control at (10, 30) of the owner, whose window stands at the rectangle.
  TFrameControl* PlaceOwner(const TRect& window) {
    Owner->SetWindowRect(window);
    Owner->Show();
    auto* c = new TFrameControl(Owner->Root->NewChildFrame());
    c->SetBoundsRect({10, 30, 90, 50});
    return c;
  }
  TRef<TPopupMenu> MakeMenu(int items) {
    TRef<TPopupMenu> menu = CreatePopupMenu();
    EXPECT_TRUE(menu);
    for (int i = 0; i < items; ++i) menu->AddItem(u"Item " + std::u16string(1, char16_t('A' + i)));
    menu->SizeToContent(0);
    return menu;
  }
  static TRect WindowOf(TPopupForm* p) {
    TRect r;
    p->OwnServices->GetWindowRect(r);
    return r;
  }
  void Escape() {
    auto* drawn = dynamic_cast<TDrawFormServices*>(Owner.Get());
    ASSERT_NE(drawn, nullptr);
    std::uint16_t key = 27;
    drawn->Form->KeyEvent(0, key, 1);
  }

  TRef<TFormServices> Owner;
  TRef<TPopupMenu> Menu;
  TRect Work;
};

TEST_F(PopupFormTest, APopupIsPulledUpAtTheBottomAndLeftOnlyAtTheRightEdge) {
  Menu = MakeMenu(3);
  {
    const TRect size = WindowOf(Menu.Get());
    const std::int32_t w = size.right - size.left, h = size.bottom - size.top;
    ASSERT_GT(h, 20);
    // Below a control near the work area's bottom: pulled up to end at the bottom.
    TFrameControl* c = PlaceOwner({300, Work.bottom - 80, 700, Work.bottom});
    const TPoint below = TFrameControl::ClientToDevice(c, 0, c->Height);
    ASSERT_GT(below.y + h, Work.bottom);
    ASSERT_TRUE(Menu->PopupAt(c, false, false));
    EXPECT_EQ(RectText(WindowOf(Menu.Get())),
              RectText({below.x, Work.bottom - h, below.x + w, Work.bottom}));
    EXPECT_TRUE(Menu->IsShown());
    // Shown already: a second show fails and leaves it where it is.
    EXPECT_FALSE(Menu->PopupAt(c, true, true));
    EXPECT_FALSE(Menu->Show(Owner.Get(), {0, 0}));
    EXPECT_EQ(WindowOf(Menu.Get()).bottom, Work.bottom);
    Menu->Close();
    EXPECT_FALSE(Menu->IsShown());
  }

  // Right-aligned above a control at the work area's left edge: it may leave on the left.
  Menu->SizeToContent(300);
  const TRect wide = WindowOf(Menu.Get());
  const std::int32_t w = wide.right - wide.left, h = wide.bottom - wide.top;
  TFrameControl* left = PlaceOwner({Work.left, 300, Work.left + 400, 500});
  const TPoint topRight = TFrameControl::ClientToDevice(left, left->Width, 0);
  ASSERT_LT(topRight.x - w, Work.left);
  ASSERT_TRUE(Menu->PopupAt(left, true, true));
  EXPECT_EQ(RectText(WindowOf(Menu.Get())),
            RectText({topRight.x - w, topRight.y - h, topRight.x, topRight.y}));
  Menu->Close();
  // Right-aligned at the right edge: pulled left inside.
  TFrameControl* right = PlaceOwner({Work.right - 60, 300, Work.right + 340, 500});
  ASSERT_TRUE(Menu->PopupAt(right, false, true));
  EXPECT_EQ(WindowOf(Menu.Get()).right, Work.right);
  Menu->Close();
}

TEST_F(PopupFormTest, EscapeCancelsAndAClickChoosesTheFocusedItem) {
  Menu = MakeMenu(3);
  int closings = 0;
  struct Recorder {
    int* Count;
    void Closed(TPopupForm*) { ++*Count; }
  } recorder{&closings};
  Menu->OnClosed = TMethod<void(TPopupForm*)>::Bind<&Recorder::Closed>(&recorder);
  TFrameControl* c = PlaceOwner({300, 300, 700, 500});
  ASSERT_TRUE(Menu->PopupAt(c, false, false));
  Escape();
  EXPECT_EQ(closings, 1);
  EXPECT_FALSE(Menu->IsShown());
  EXPECT_EQ(Menu->Cancelled, 1);
  EXPECT_EQ(Menu->ChosenIndex(), -1);

  ASSERT_TRUE(Menu->PopupAt(c, false, false));
  TFrameList* list = Menu->List();
  list->SetFocusedChild(list->Item(1));
  list->Item(1)->Click();
  EXPECT_EQ(closings, 2);
  EXPECT_FALSE(Menu->IsShown());
  EXPECT_EQ(Menu->Cancelled, 0);
  EXPECT_EQ(Menu->ChosenIndex(), 1);

  // An earlier choice does not answer a later run that ends with Escape.
  ASSERT_TRUE(Menu->PopupAt(c, false, false));
  Escape();
  EXPECT_EQ(closings, 3);
  EXPECT_EQ(Menu->Cancelled, 1);
  EXPECT_EQ(Menu->ChosenIndex(), -1);

  // A divider is never a choice; moving the owner closes the popup.
  Menu->AddDivider();
  ASSERT_TRUE(Menu->PopupAt(c, false, false));
  list->SetFocusedChild(list->Item(3));
  EXPECT_EQ(Menu->ChosenIndex(), -1);
  Owner->SetWindowRect({320, 300, 720, 500});
  EXPECT_EQ(closings, 4);
  EXPECT_FALSE(Menu->IsShown());
}

TEST_F(PopupFormTest, AMenuTallerThanItsMaximumScrollsAndIsWidenedByTheBar) {
  Menu = MakeMenu(12);
  const std::int32_t natural = Menu->ListBox->Width;
  const std::int32_t full = Menu->ListBox->Height;
  EXPECT_EQ(Menu->ListBox->VertBar, nullptr);
  EXPECT_EQ(Menu->Width, natural + 2);
  Menu->MaxHeight = full / 2;
  Menu->SizeToContent(0);
  ASSERT_NE(Menu->ListBox->VertBar, nullptr);
  EXPECT_EQ(Menu->ListBox->Height, full / 2);
  EXPECT_EQ(Menu->ListBox->Width, natural + Menu->ListBox->VertBar->Width);
  EXPECT_EQ(Menu->ListBox->Viewport->Width, natural);
  EXPECT_EQ(Menu->Height, full / 2 + 2);
  EXPECT_EQ(Menu->OwnServices->Root->Width, Menu->Width);  // the window follows
  // A wider minimum widens the list.
  Menu->SizeToContent(natural + 200);
  EXPECT_GE(Menu->Width, natural + 150);
}

}  // namespace
}  // namespace kyvtest
