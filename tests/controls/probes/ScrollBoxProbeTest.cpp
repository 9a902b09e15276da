// Probes of the scroll box's automatic bars: a bar appears as soon as the content is one pixel
// larger than the room left for it, and one bar can call for the other.
#include <gtest/gtest.h>

#include "controls/StartUp.h"
#include "controls/styled/qxFrameScrollBox.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/framectl/qxCommFrameControls.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(ScrollBoxProbe, BarsFollowTheContentSize) {
  StartControlsUnits();
  // A 200 x 100 box; the styled bars are 16 thick.
  struct Case {
    std::int32_t W, H;
    std::int32_t Bars;
    std::int32_t ViewW, ViewH;
  } const cases[] = {
      {200, 100, 0, 200, 100},  // exactly fits
      {201, 50, 1, 200, 84},    // one pixel wider: horizontal bar
      {201, 84, 1, 200, 84},    // still fits above the bar
      {201, 85, 3, 184, 84},    // the horizontal bar's height calls for the vertical bar
      {180, 101, 2, 184, 100},  // one pixel higher: vertical bar only
      {185, 101, 3, 184, 84},   // the vertical bar's width calls for the horizontal bar
  };
  for (const Case& c : cases) {
    BareTree tree(96, 400, 400);
    auto* box = new TFrameScrollBox(tree.Root->NewChildFrame());
    box->SetBoundsRect({0, 0, 200, 100});
    ASSERT_NE(box->Content, nullptr);
    box->Content->SetSize(c.W, c.H);
    box->Layout();
    EXPECT_EQ(box->BarSet, c.Bars) << c.W << "x" << c.H;
    EXPECT_EQ(box->HorzBar != nullptr, (c.Bars & sbHorizontal) != 0) << c.W << "x" << c.H;
    EXPECT_EQ(box->VertBar != nullptr, (c.Bars & sbVertical) != 0) << c.W << "x" << c.H;
    const TRect v = box->Viewport->GetBoundsRect();
    EXPECT_EQ(v.right - v.left, c.ViewW) << c.W << "x" << c.H;
    EXPECT_EQ(v.bottom - v.top, c.ViewH) << c.W << "x" << c.H;
    // Shrinking the content again removes the bars.
    box->Content->SetSize(10, 10);
    box->Layout();
    EXPECT_EQ(box->BarSet, 0);
    EXPECT_EQ(box->HorzBar, nullptr);
    EXPECT_EQ(box->VertBar, nullptr);
    tree.Root->FreeChildren();
  }
}

}  // namespace
}  // namespace kyvprobe
