// Probes of the styled controls' sizes with the built-in style sheet on a windowless tree: the
// push button's standard size and width flags, the check box's box and gap at two resolutions
// and its caption rectangle, and the speed button with and without its drop part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  explicit SheetTree(float ppi, std::string sheet = std::string(BuiltInStyleSheet()))
      : Tree(ppi, 400, 100) {
    StartControlsUnits();
    auto stream = MakeRef<TStringStream>(sheet);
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

// Bad "btn" keys still give a usable button: unreadable margins are 5, a width that is not a
// number is 85, and widths out of any sensible range are clamped before they size anything.
TEST(StyledSizesProbe, BadButtonKeysGiveAUsableButton) {
  const std::string keys = "def_w=85\ncontent_marg=10,6,10,6";
  const std::string sheet(BuiltInStyleSheet());
  ASSERT_NE(sheet.find(keys), std::string::npos);
  struct Case {
    const char* Keys;
    std::int32_t MinW, MaxW;
    float Margins[4];
  } const cases[] = {
      {"def_w=120\ncontent_marg=12,7,12,7", 120, 120, {12, 7, 12, 7}},  // the sheet is read
      {"def_w=85\ncontent_marg=a,b", 85, 85, {5, 5, 5, 5}},
      {"def_w=85\ncontent_marg=10,6", 85, 85, {10, 6, 5, 5}},
      {"def_w=abc\ncontent_marg=10,6,10,6", 85, 85, {10, 6, 10, 6}},
      {"def_w=-4\ncontent_marg=10,6,10,6", 0, MaxButtonDefW, {10, 6, 10, 6}},
      {"def_w=99999999\ncontent_marg=10,6,10,6", 0, MaxButtonDefW, {10, 6, 10, 6}},
  };
  for (const Case& c : cases) {
    // Both the plain section and the scheme's own ("light_btn") carry the keys.
    std::string text = sheet;
    for (std::size_t at = text.find(keys); at != std::string::npos;
         at = text.find(keys, at + std::strlen(c.Keys)))
      text.replace(at, keys.size(), c.Keys);
    SheetTree s(96, text);
    ASSERT_TRUE(s.Store) << c.Keys;
    auto* button = new TStyledButton(s.Tree.Root->NewChildFrame());
    ASSERT_NE(button->Style, nullptr) << c.Keys;
    TButtonStyle* style = button->Style;
    ASSERT_NE(style->Item, nullptr);
    EXPECT_GE(style->DefW, c.MinW) << c.Keys;
    EXPECT_LE(style->DefW, c.MaxW) << c.Keys;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(style->Margins[i], c.Margins[i]) << c.Keys << " " << i;
    style->LineHeight = 16;
    const TSize def = style->DefaultSize(button);
    EXPECT_GE(def.cx, 0) << c.Keys;
    EXPECT_LE(def.cx, MaxButtonDefW) << c.Keys;
    button->SetWidthSizing(3);
    button->SetSize(50, 20);
    const TRect r = button->GetBoundsRect();
    EXPECT_GE(r.right - r.left, 0) << c.Keys;
    EXPECT_LE(r.right - r.left, MaxButtonDefW) << c.Keys;
  }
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
