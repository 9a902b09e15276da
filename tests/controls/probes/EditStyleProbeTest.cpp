// Probes of the edit control's style: the box's cache key, the sizes around the text area, and
// that an unchanged box is not rendered again.
#include <gtest/gtest.h>

#include "controls/StartUp.h"
#include "controls/edits/qxFrameEdit.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/styles/qxControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(EditStyleProbe, BoxKey) {
  struct Case {
    std::int32_t W, H, Weight;
    bool Pressed, Enabled;
    const char16_t* Key;
  } const cases[] = {
      {120, 24, 0, false, true, u"DefEditTh:120,24,0,FT"},
      {120, 24, 256, true, false, u"DefEditTh:120,24,256,TF"},
      {7, 3, 128, true, true, u"DefEditTh:7,3,128,TT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditBoxKey(c.W, c.H, c.Weight, c.Pressed, c.Enabled), c.Key);
}

TEST(EditStyleProbe, SizesAroundTheTextAreaAndRenderOnce) {
  StartControlsUnits();
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  TRef<TStylesStore> store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
  ASSERT_TRUE(store);
  BareTree tree(96, 400, 100);
  auto styles = MakeRef<TControlStyles>(store.Get(), *tree.Device);
  tree.Root->Styles = styles.Get();
  auto* edit = new TFrameEdit(tree.Root->NewChildFrame());
  ASSERT_NE(edit->Style, nullptr) << "no edit style on the default sheet";
  TEditStyle* style = edit->Style;
  const TSize s = style->CalcSize(100, 16);
  EXPECT_EQ(s.cx, 110);
  EXPECT_EQ(s.cy, 24);
  const TEditLayout l = style->Layout(120, 24);
  EXPECT_EQ(l.BoxRect, (TRect{0, 0, 120, 24}));
  EXPECT_EQ(l.TextRect, (TRect{5, 4, 115, 20}));

  TRef<TImage> image;
  EXPECT_TRUE(style->RenderBox(image, 120, 24, 0, false, true));
  ASSERT_TRUE(image);
  TImage* first = image.Get();
  EXPECT_FALSE(style->RenderBox(image, 120, 24, 0, false, true));
  EXPECT_EQ(image.Get(), first);
  // Weight 0.5 gives highlight 128, a new key and a new image.
  EXPECT_TRUE(style->RenderBox(image, 120, 24, 0.5f, false, true));
  // A box without area releases what was held.
  EXPECT_TRUE(style->RenderBox(image, 0, 24, 0, false, true));
  EXPECT_FALSE(image);
  tree.Root->FreeChildren();
  tree.Root->Styles = nullptr;
}

}  // namespace
}  // namespace kyvprobe
