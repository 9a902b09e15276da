#include "ui/frames/qxDrawFrameForm.h"

#include <gtest/gtest.h>

#include "platform/window/WinDisplay.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/HeadlessController.h"
#include "tests/ui/frames/FrameProbes.h"

namespace kyvtest {
namespace {

using namespace kyv;
using Words = std::vector<std::string>;

TEST(DrawFrameForm, RedrawIntervalFollowsTheClampedRefreshRate) {
  const std::pair<int, unsigned> cases[] = {{0, 16},  {50, 16},  {60, 16},
                                            {144, 6}, {1000, 1}, {2000, 1}};
  for (auto [rate, ms] : cases) EXPECT_EQ(RedrawIntervalFor(rate), ms) << rate;
}

constexpr auto HeadlessFactory = &kyvtest::MakeHeadless<200, 200>;

class FrameFormTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Form = MakeRef<TDrawFrameForm>(DrawerDirect3D, HeadlessFactory);
    Form->SetVisible(true);
    // The form keeps its reference to the root frame; the root control takes one of its own.
    Form->RootFrame->AddRef();
    Root = TRef<Probe>::Adopt(new Probe(Form->RootFrame, "root", &Log));
    Root->SetSize(200, 200);
    Child = new Probe(Root->NewChildFrame(), "child", &Log);
    Child->SetBoundsRect({50, 50, 70, 70});
    Form->OnKey = [this](TKeyboardData* key) { Root->DispatchKey(key); };
    // Lay out and paint once, so that the tests see input only.
    Form->BeginUpdate(1);
    Form->EndUpdate();
    Log.clear();
  }
  void BeforeFinalize() override {
    Root.Reset();
    Form.Reset();
  }
  std::vector<std::string> Log;
  TRef<TDrawFrameForm> Form;
  TRef<Probe> Root;
  Probe* Child = nullptr;
};

// The window layer delivers a double click as a down followed by the double click, and the down
// captures as any press does; only a direct call shows that the double click itself does not.
TEST_F(FrameFormTest, ADoubleClickAloneDoesNotCapture) {
  Form->MouseEvent(0, 55, 55, 0, mkMove);
  Form->MouseEvent(ssLeft, 55, 55, mbLeft, mkDoubleClick);
  EXPECT_FALSE(Form->OwnCapture);
  Form->MouseEvent(ssLeft, 10, 10, 0, mkMove);
  EXPECT_EQ(Log, (Words{"child:move@5,5", "child:dbl1@5,5", "child:leave", "root:move@10,10"}));
}

TEST_F(FrameFormTest, OneRenderPerOutermostBracket) {
  const int before = Form->Renders;
  Form->BeginUpdate(1);
  Form->BeginUpdate(1);
  Child->SetSize(30, 30);
  Child->SetPosition(10, 10);
  TDrawFrame::Invalidate(Root.Get());
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before);
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before + 1);
  EXPECT_EQ(Form->UpdateCount, 0);
  EXPECT_TRUE(Child->Frame->Flags & TDrawFrame::ffShown);
  // Nothing pending: no render.
  Form->BeginUpdate(1);
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before + 1);
}

TEST_F(FrameFormTest, TabWrapsThroughTheFormAndCtrlTabIsLeftAlone) {
  auto* other = new Probe(Root->NewChildFrame(), "other", &Log);
  other->SetBoundsRect({0, 0, 10, 10});
  Child->SetTabStop(true);
  other->SetTabStop(true);
  other->SetFocus();
  struct Case {
    std::uint8_t Shift;
    Probe* Want;
    std::uint16_t KeyAfter;
  } cases[] = {{0, Child, 0}, {ssShift, other, 0}, {ssCtrl, other, 9}};
  for (const Case& c : cases) {
    std::uint16_t key = 9;
    Form->KeyEvent(c.Shift, key, ksChar);
    EXPECT_TRUE(c.Want->Focused) << int(c.Shift);
    EXPECT_EQ(key, c.KeyAfter);
  }
}

TEST_F(FrameFormTest, FlushedNestingIsRestoredAndTheBracketsStayBalanced) {
  Form->BeginUpdate(1);
  Form->BeginUpdate(1);
  Child->SetSize(25, 25);
  const int before = Form->Renders;
  const std::int32_t saved = Form->FlushNesting();
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(Form->UpdateCount, 0);
  EXPECT_EQ(Form->Renders, before + 1);  // pending work painted before a modal run
  Form->BeginUpdate(saved);
  Form->EndUpdate();
  Form->EndUpdate();
  EXPECT_EQ(Form->UpdateCount, 0);
  EXPECT_EQ(FrameUpdateDepth(), 0);
}

TEST_F(FrameFormTest, InvalidatingFromPaintAsksForNoFurtherPaint) {
  Child->InvalidateInPaint = true;
  TDrawFrame::Invalidate(Child);
  const int before = Form->Renders;
  Form->BeginUpdate(1);
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before + 1);
  EXPECT_FALSE(Form->Device->PaintPending);
  EXPECT_FALSE(Form->Device->LayoutPending);
  Form->BeginUpdate(1);
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before + 1);
  // The ignored change leaves nothing behind that would swallow the next one: a change made
  // afterwards, outside painting, is painted.
  Child->InvalidateInPaint = false;
  EXPECT_FALSE(Root->Frame->Flags & TDrawFrame::ffDirtyPath);
  TDrawFrame::Invalidate(Child);
  Form->BeginUpdate(1);
  Form->EndUpdate();
  EXPECT_EQ(Form->Renders, before + 2);
}

TEST_F(FrameFormTest, WheelGoesToTheControlUnderThePointerAndNotWhileInputIsDisabled) {
  EXPECT_TRUE(Form->Notifier);  // postman deliveries share the form's bracket
  Form->MouseEvent(0, 55, 55, 0, mkMove);
  Log.clear();
  TWheelRecord wheel = MakeWheelRecord(1, 0, nullptr);
  EXPECT_TRUE(Form->MouseWheel(0, 55, 55, wheel));
  EXPECT_EQ(Log, (Words{"child:wheel@5,5"}));
  EXPECT_EQ(wheel.Owner, Child);
  Form->InputDisabled = 1;
  Form->MouseEvent(0, 10, 10, 0, mkMove);
  TWheelRecord again = MakeWheelRecord(1, 0, nullptr);
  Form->MouseWheel(0, 55, 55, again);
  EXPECT_EQ(Log.size(), 1u);
}

}  // namespace
}  // namespace kyvtest
