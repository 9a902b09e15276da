// Probes of the themed tab control's natural layout: tabs abut from the strip's left edge in page
// order at their natural widths, and the corner kinds mark the first tab at the edge, the middle
// ones and a last tab short of the edge.
#include <gtest/gtest.h>

#include <string>

#include "controls/StartUp.h"
#include "controls/styled/qxThemedTabControl.h"
#include "core/streams/qxStream.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/styles/qxControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(TabControlProbe, NaturalTabsAbutFromTheLeftEdge) {
  StartControlsUnits();
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  TRef<TStylesStore> store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
  ASSERT_TRUE(store);
  BareTree tree(96, 600, 400);
  auto styles = MakeRef<TControlStyles>(store.Get(), *tree.Device);
  tree.Root->Styles = styles.Get();
  auto* tabs = new TThemedTabControl(tree.Root->NewChildFrame());
  tabs->SetBoundsRect({0, 0, 400, 200});
  for (int i = 0; i < 3; ++i) ASSERT_NE(tabs->AddPage(), nullptr);
  ASSERT_EQ(tabs->Pages.size(), 3u);
  tabs->Relayout();
  std::int32_t s = 0;
  for (TThemedPage* page : tabs->Pages) {
    const TRect r = page->Tab->GetBoundsRect();
    EXPECT_EQ(r.left, s);
    EXPECT_GT(r.right - r.left, 0);
    s += r.right - r.left;
  }
  ASSERT_LT(s, 400) << "the row should fit";
  EXPECT_FALSE(tabs->ArrowsShown());
  EXPECT_EQ(tabs->Pages[0]->Tab->CornerKind, ckFirstAtEdge);
  EXPECT_EQ(tabs->Pages[1]->Tab->CornerKind, ckMiddle);
  EXPECT_EQ(tabs->Pages[2]->Tab->CornerKind, ckLast);
  tree.Root->FreeChildren();
  tree.Root->Styles = nullptr;
}

}  // namespace
}  // namespace kyvprobe
