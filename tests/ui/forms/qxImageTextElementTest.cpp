/*
 * Checks that a text element renders one image per distinct set of colours, keeps the last three,
 * and measures its text consistently. A counting subclass of the platform's font services does the
 * real rendering, so a change in Renders tells a cache miss from a hit. The fixture installs it
 * before a test makes its elements and puts the earlier services back afterwards; the text
 * environment is started once for the whole suite.
 */
#include "ui/forms/qxImageTextElement.h"

#include <gtest/gtest.h>

#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"

using namespace kyv;

namespace {

// The platform's font services, counting the images they render.
class TCountingFontUtils : public TWinFontUtils {
 public:
  int Renders = 0;
  TRef<TImage> RenderTextImage(const TFontParams& font, const std::u16string& text,
                               std::int32_t start, std::int32_t count, TPoint& position) override {
    ++Renders;
    return TWinFontUtils::RenderTextImage(font, text, start, count, position);
  }
};

class ImageTextElementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
  void SetUp() override {
    FCounting = MakeRef<TCountingFontUtils>();
    // Must be read before the swap below. TearDown restores it even after the test that sets the
    // font services to null.
    FSaved = TRef<TFontUtils>(GetFontUtils());
    SetFontUtils(FCounting);
  }
  void TearDown() override { SetFontUtils(FSaved); }
  TRef<TCountingFontUtils> FCounting;
  TRef<TFontUtils> FSaved;
};

TFontParams Font(TFColor text, TFColor back, bool transparent) {
  TFontParams f;
  MakeFontParams(f, u"Arial", 12, 0, text, back, transparent);
  return f;
}

TEST_F(ImageTextElementTest, ThreeColourKeyedImagesMostRecentFirst) {
  // Start and count are in characters with the first one at 1: position 2 of "xCaption" is the C,
  // and seven characters from there are "Caption".
  auto e = CreateImageTextElement(u"xCaption", 2, 7, Font({0, 0, 0}, {}, true), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Text(), u"Caption");
  TFontColors colors[] = {{{0, 0, 0}, {}, true},
                          {{255, 0, 0}, {}, true},
                          {{0, 255, 0}, {1, 2, 3}, false},
                          {{0, 0, 255}, {}, true}};
  TPoint offset;
  for (const auto& c : colors) {
    e->SetColors(c);
    EXPECT_TRUE(e->GetImage(0, offset));
  }
  // Four different sets of colours cost four renders, while the cache keeps three images, so
  // colors[0] has been dropped.
  EXPECT_EQ(FCounting->Renders, 4);
  EXPECT_EQ(e->CacheCount(), 3);
  // The last three are kept: asking for them again renders nothing.
  for (int i : {3, 2, 1}) {
    // Asking in the order 3, 2, 1 leaves colors[3] as the least recently used, and that order
    // decides which image goes next. The later request for colors[0] pushes it out, hence the
    // renders 5 and 6.
    e->SetColors(colors[i]);
    e->GetImage(0, offset);
  }
  EXPECT_EQ(FCounting->Renders, 4);
  // Back to the first colours: rendered again, and the least recently used (the fourth)
  // makes room.
  e->SetColors(colors[0]);
  e->GetImage(0, offset);
  EXPECT_EQ(FCounting->Renders, 5);
  e->SetColors(colors[3]);
  e->GetImage(0, offset);
  EXPECT_EQ(FCounting->Renders, 6);
}

TEST_F(ImageTextElementTest, TransparentBackgroundsShareAnImage) {
  auto e = CreateImageTextElement(u"Text", 1, 4, Font({10, 20, 30}, {1, 1, 1}, true), 0);
  TPoint offset;
  TImage* first = e->GetImage(0, offset);
  // Only the background differs, and a transparent text does not show it, so it must not count
  // when the cache looks for a match.
  e->SetColors({{10, 20, 30}, {200, 200, 200}, true});
  EXPECT_EQ(e->GetImage(0, offset), first);
  EXPECT_EQ(FCounting->Renders, 1);
}

TEST_F(ImageTextElementTest, EmptyTextAndCarets) {
  auto empty = CreateImageTextElement(u"", 1, 0, Font({}, {}, true), 0);
  TPoint offset;
  EXPECT_EQ(empty->ImageCount(), 0);
  EXPECT_EQ(empty->GetImage(0, offset), nullptr);
  TTextExtent x;
  empty->GetTextExtent(x);
  EXPECT_EQ(x.Advance, 0);
  EXPECT_EQ(x.A + x.B + x.C, 0);
  auto e = CreateImageTextElement(u"abc", 1, 3, Font({}, {}, true), 0);
  EXPECT_EQ(e->GetCaretPos(0), (std::pair{0, 0}));
  // An index past the three characters is held at the end of the text.
  EXPECT_EQ(e->GetCaretPos(9), e->GetCaretPos(3));
  auto [x1, x2] = e->GetCaretPos(2);
  // The caret pair holds the left and right edge of character 2: the width of character 1, and
  // that of characters 1 and 2 together.
  EXPECT_EQ(x1, e->MeasureRange(1, 1));
  EXPECT_EQ(x2, e->MeasureRange(1, 2));
  e->GetTextExtent(x);
  EXPECT_EQ(x.Advance, e->GetTextWidth());
  TFontMetrics m;
  e->GetFontMetrics(m);
  EXPECT_EQ(m.Ascent, 14);  // Liberation Sans at 16 px
  // Without font services no element is made and the metrics are zero.
  SetFontUtils(nullptr);
  EXPECT_FALSE(CreateImageTextElement(u"abc", 1, 3, Font({}, {}, true), 0));
  // m was filled by the call above, so the zero shows that this call really overwrites it.
  GetFontMetricsFor(m, Font({}, {}, true));
  EXPECT_EQ(m.Height, 0);
}

}  // namespace
