// Probes of the styled controls' sizes with the built-in style sheet on a windowless tree: the
// push button's standard size and width flags, the check box's box and gap at two resolutions
// and its caption rectangle, and the speed button with and without its drop part.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "controls/StartUp.h"
#include "controls/styled/qxStyledButton.h"
#include "controls/styled/qxStyledCheckBox.h"
#include "controls/styled/qxStyledSpeedButton.h"
#include "core/streams/qxStream.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/styles/qxControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// A bare tree whose root answers the built-in sheet (a store of its own, so that no other
// test's styles.txt can reach it).
struct SheetTree {
  TRef<TStylesStore> Store;
  BareTree Tree;
  TRef<TControlStyles> Styles;
  explicit SheetTree(float ppi) : Tree(ppi, 400, 100) {
    StartControlsUnits();
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    if (Store) {
      Styles = MakeRef<TControlStyles>(Store.Get(), *Tree.Device);
      Tree.Root->Styles = Styles.Get();
    }
  }
  ~SheetTree() {
    Tree.Root->FreeChildren();
    Tree.Root->Styles = nullptr;
  }
};

TEST(StyledSizesProbe, PushButtonStandardSizeAndWidthFlags) {
  SheetTree s(96);
  ASSERT_TRUE(s.Store);
  auto* button = new TStyledButton(s.Tree.Root->NewChildFrame());
  ASSERT_NE(button->Style, nullptr);
  TButtonStyle* style = button->Style;
  EXPECT_EQ(style->DefW, 85);
  // A 16-pixel line: 85 wide, 16 + 6 + 6 high.
  style->LineHeight = 16;
  const TSize def = style->DefaultSize(button);
  EXPECT_EQ(def.cx, 85);
  EXPECT_EQ(def.cy, 28);
  // Flags 4: the caption plus margins 10 + 10. Flags 5: at least the standard width.
  EXPECT_EQ(style->OuterWidth(button, 120), 140);
  EXPECT_EQ(std::max(style->OuterWidth(button, 40), def.cx), 85);
  EXPECT_EQ(style->OuterHeight(button, 16), 28);
}

TEST(StyledSizesProbe, CheckBoxBoxAndGapFollowTheResolution) {
  struct Case {
    float Ppi;
    std::int32_t Box, Gap;
  } const cases[] = {{96, 13, 6}, {144, 20, 9}};  // 19.5 rounds half to even
  for (const Case& c : cases) {
    SheetTree s(c.Ppi);
    ASSERT_TRUE(s.Store);
    auto* box = new TStyledCheckBox(s.Tree.Root->NewChildFrame());
    ASSERT_NE(box->Style, nullptr);
    EXPECT_EQ(box->Style->BoxRect, (TRect{0, 0, c.Box, c.Box})) << c.Ppi;
    EXPECT_EQ(box->Style->Gap, c.Gap) << c.Ppi;
  }
}

TEST(StyledSizesProbe, CheckBoxCaptionRectangle) {
  SheetTree s(96);
  ASSERT_TRUE(s.Store);
  auto* box = new TStyledCheckBox(s.Tree.Root->NewChildFrame());
  ASSERT_NE(box->Style, nullptr);
  TCheckBoxStyle* st = box->Style;
  // A 300-wide box with a 50-pixel caption: box 0..13, gap 6, caption 19..69, nothing beyond.
  EXPECT_EQ(st->NaturalWidth(50), 69);
  EXPECT_EQ(st->CaptionRectFor(300, 50, false), (TRect{19, 0, 69, 13}));
  // Right-aligned: the box at the right end, the caption ending 6 pixels before it.
  EXPECT_EQ(st->BoxRectFor(300, true), (TRect{287, 0, 300, 13}));
  EXPECT_EQ(st->CaptionRectFor(300, 50, true), (TRect{231, 0, 281, 13}));
  // A caption wider than the room is cut at the control's edges.
  EXPECT_EQ(st->CaptionRectFor(40, 50, false), (TRect{19, 0, 40, 13}));
  EXPECT_EQ(st->CaptionRectFor(40, 50, true).left, 0);
}

TEST(StyledSizesProbe, SpeedButtonWithAndWithoutDropPart) {
  SheetTree s(96);
  ASSERT_TRUE(s.Store);
  auto* button = new TStyledSpeedButton(s.Tree.Root->NewChildFrame());
  ASSERT_NE(button->Style, nullptr);
  const TSize plain = button->Style->DefaultSize(false);
  const TSize drop = button->Style->DefaultSize(true);
  EXPECT_EQ(plain.cx, 29);
  EXPECT_EQ(plain.cy, 27);
  EXPECT_EQ(drop.cx, 45);
  EXPECT_EQ(drop.cy, 27);
}

}  // namespace
}  // namespace kyvprobe
