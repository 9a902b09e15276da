// Probes of the drawn controls' fixed geometry on a windowless tree: the dialog's button row is
// right-aligned with its margins and gaps, and the scroll bar's thumb follows its page and
// position between the two arrow areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameDialogForm.h"
#include "controls/styled/qxStyledScrollBar.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// A button that keeps the size it is given, so that only the panel's layout moves it.
class FixedButton : public TFrameButton {
 public:
  using TFrameButton::TFrameButton;
};

TEST(ButtonsPanelProbe, ButtonsAreRightAlignedWithMarginAndGap) {
  StartControlsUnits();
  BareTree tree(96, 400, 100);
  auto* panel = new TButtonsPanel(tree.Root->NewChildFrame());
  panel->SetBoundsRect({0, 0, 400, 60});
  // Widths 80, 90, 100 in a 400-pixel panel at scale 1: right margin 10, gap 8.
  // 400-10-100 = 290; 290-8-90 = 192; 192-8-80 = 104.
  const std::int32_t widths[] = {80, 90, 100};
  const std::int32_t expectX[] = {104, 192, 290};
  for (std::int32_t w : widths) {
    auto* b = new FixedButton(panel->NewChildFrame());
    b->SetBoundsRect({0, 0, w, 20});
    panel->Buttons.push_back(b);
  }
  panel->LayoutButtons();
  for (std::size_t i = 0; i < 3; ++i) {
    const TRect r = panel->Buttons[i]->GetBoundsRect();
    EXPECT_EQ(r.left, expectX[i]) << i;
    EXPECT_EQ(r.right - r.left, widths[i]) << i;
    EXPECT_EQ(r.top, (60 - 20) / 2) << i;
  }
  // Width = margins 10 + 10, two gaps of 8 and the widths; height = tallest + 13 + 13.
  EXPECT_EQ(panel->GetWidth(), 10 + 10 + 2 * 8 + 80 + 90 + 100);
  EXPECT_EQ(panel->GetHeight(400), 20 + 13 + 13);
}

TEST(ButtonsPanelProbe, EmptyPanelAsksForNothing) {
  StartControlsUnits();
  BareTree tree(96, 400, 100);
  auto* panel = new TButtonsPanel(tree.Root->NewChildFrame());
  panel->SetBoundsRect({0, 0, 400, 60});
  EXPECT_EQ(panel->GetWidth(), 0);
  EXPECT_EQ(panel->GetHeight(400), 0);
}

TEST(StyledScrollBarProbe, ThumbFollowsPageAndPosition) {
  StartControlsUnits();
  struct Case {
    float Position, Page;
    std::int32_t Tx, Tw;
  } const cases[] = {
      // A = 16, track 168: tw = round(168 x 0.25) = 42; tx = 16 + round(126 x 0.5) = 79.
      {0.5f, 0.25f, 79, 42},
      {0.0f, 0.25f, 16, 42},
      {1.0f, 0.25f, 142, 42},
      // A tiny page still gives a thumb A long: 16 + round(152 x 0.5) = 92.
      {0.5f, 0.01f, 92, 16},
  };
  for (const Case& c : cases) {
    BareTree tree(96, 400, 100);
    auto* bar = new TStyledScrollBar(tree.Root->NewChildFrame(), 1);
    bar->SetBoundsRect({0, 0, 200, 16});
    bar->SetParams(c.Position, c.Page, false);
    bar->LayoutThumb();
    ASSERT_NE(bar->Thumb, nullptr);
    const TRect t = bar->Thumb->GetBoundsRect();
    EXPECT_EQ(t.left, c.Tx) << c.Position << " " << c.Page;
    EXPECT_EQ(t.right - t.left, c.Tw) << c.Position << " " << c.Page;
    EXPECT_EQ(t.bottom - t.top, 16);
    // The page areas reach half an arrow into the arrows and the thumb.
    const TRect before = bar->AreaRect(saPageBefore);
    EXPECT_EQ(before.left, 8);
    EXPECT_EQ(before.right, c.Tx + 8);
    const TRect after = bar->AreaRect(saPageAfter);
    EXPECT_EQ(after.left, c.Tx + c.Tw - 8);
    EXPECT_EQ(after.right, 200 - 16 + 8);
  }
}

// A 200 x 16 bar at position 0.5, page 0.25: arrows 0..16 and 184..200, thumb 79..121; the page
// areas reach 8 pixels into the arrows; the thumb's middle belongs to the thumb. (The thumb's hit
// shape is its drawn box, which may sit inside its bounds, so its edges are not probed.)
TEST(StyledScrollBarProbe, HitCodesAndAreaSteps) {
  StartControlsUnits();
  struct Case {
    std::int32_t X;
    std::int32_t Hit;
    float After;  // position after a left press there
  } const cases[] = {
      {5, saFirstArrow, 0.49f}, {15, saFirstArrow, 0.49f}, {20, saPageBefore, 0.4f},
      {100, saNone, 0.5f},      {150, saPageAfter, 0.6f},  {195, saSecondArrow, 0.51f},
      {-1, saNone, 0.5f},       {200, saNone, 0.5f},
  };
  for (const Case& c : cases) {
    BareTree tree(96, 400, 100);
    auto* bar = new TStyledScrollBar(tree.Root->NewChildFrame(), 1);
    bar->SetBoundsRect({0, 0, 200, 16});
    bar->SetParams(0.5f, 0.25f, false);
    bar->LayoutThumb();
    EXPECT_EQ(bar->HitCode(c.X, 8), c.Hit) << c.X;
    if (c.Hit == saNone) continue;
    auto m = MakeRef<TMouseEx>();
    m->Kind = mkDown;
    m->Button = mbLeft;
    m->Pos = {c.X, 8};
    m->HitResult = c.Hit;
    bar->MouseEvent(m.Get());
    EXPECT_NEAR(bar->Position, c.After, 1e-5) << c.X;
    m->Kind = mkUp;
    bar->MouseEvent(m.Get());
    EXPECT_EQ(bar->PressedArea, saNone) << c.X;
    EXPECT_EQ(bar->RepeatRequests, 0) << c.X;
  }
}

TEST(StyledScrollBarProbe, HorizontalBarIsOneArrowThick) {
  StartControlsUnits();
  BareTree tree(96, 400, 100);
  auto* bar = new TStyledScrollBar(tree.Root->NewChildFrame(), 1);
  bar->SetBoundsRect({0, 0, 200, 40});
  const TRect r = bar->GetBoundsRect();
  EXPECT_EQ(r.bottom - r.top, 16);
}

}  // namespace
}  // namespace kyvprobe
