// The caption's layout, cut and paint order on text elements of fixed widths (every character
// 10 pixels, the ellipsis 6; ascent 12, descent 4), so that every position is a hand
// computation; direction, children, mouse and font inheritance.
#include "ui/framectl/qxFrameCaption.h"

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Lays out captions on a fake device with fixed character widths and checks where text, ellipsis
// and children land. CaptionTree builds a root, a FixedDevice and one caption; SetText makes the
// caption take FixedText elements from that device, measure them and place them, and Painted then
// records each drawn text as a string. Later tests use the same tree for element reuse, events,
// hits and font inheritance, with the device's Made counter and CaptionCounter showing whether
// work was repeated or a change was signalled.
constexpr int kCharWidth = 10, kEllipsisWidth = 6, kAscent = 12, kDescent = 4;

class FixedText : public TImageTextElement {
 public:
  FixedText(const std::u16string& text, std::int32_t start, std::int32_t count,
            const TFontParams& font)
      : TImageTextElement(text, start, count, font, 0) {}
  void GetFontMetrics(TFontMetrics& m) override {
    m.Ascent = kAscent;
    m.Descent = kDescent;
    m.Height = kAscent + kDescent;
  }
  // Positions count from 1, and a range running past the end is clipped to the text. Nine letters
  // measure 90; an ellipsis alone measures 6.
  std::int32_t MeasureRange(std::int32_t start, std::int32_t count) override {
    std::int32_t w = 0;
    for (std::int32_t i = start; i < start + count && i <= CharCount(); ++i)
      w += Text()[static_cast<std::size_t>(i - 1)] == u'\u2026' ? kEllipsisWidth : kCharWidth;
    return w;
  }
  void GetTextExtent(TTextExtent& e) override {
    // The first three values add up to the full width, so the extent agrees with MeasureRange: for
    // "Hello" 1 + 48 + 1 = 50.
    e = {1, MeasureRange(1, CharCount()) - 2, 1, MeasureRange(1, CharCount())};
  }
  // A part cut from this element has to be a FixedText as well, or its width would not follow the
  // fixed values.
  TRef<TTextElement> CreateRangeElement(std::int32_t start, std::int32_t count) override {
    return MakeRef<FixedText>(Text(), start, count, Font());
  }
};

class FixedDevice : public ProbeDevice {
 public:
  // Counts the elements asked of the device. Parts cut through CreateRangeElement do not pass here
  // and are not counted.
  int Made = 0;
  TRef<TImageTextElement> DrawText(const std::u16string& text, std::int32_t start,
                                   std::int32_t count, const TFontParams& font,
                                   std::int32_t) override {
    ++Made;
    return MakeRef<FixedText>(text, start, count, font);
  }
  void GetTextMetrics(TFontMetrics& m, const TFontParams&) override {
    m.Ascent = kAscent;
    m.Descent = kDescent;
    m.Height = kAscent + kDescent;
  }
};

// Writes every text drawn: its characters and where.
class CaptionTextSurface : public ProbeSurface {
 public:
  std::vector<std::string> Drawn;
  void DrawTextElement(TTextElement* e, const TPoint& p, const TRect&) override {
    auto* t = dynamic_cast<TImageTextElement*>(e);
    std::string s;
    // The ellipsis is written as '~' and other non-ASCII characters as '#', so four Hebrew letters
    // at (60, 2) read "####@60,2".
    for (char16_t c : t->Text()) s += c == u'\u2026' ? '~' : c < 0x80 ? char(c) : '#';
    Drawn.push_back(s + "@" + std::to_string(p.x) + "," + std::to_string(p.y));
  }
};

// Keeps the tags in the order they arrive. Tests subscribe it to a single tag, so the size of Ids
// is the number of those events.
class CaptionCounter : public TEventHandler {
 public:
  std::vector<int> Ids;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    Ids.push_back(tag);
  }
};

// A parent whose font the test changes.
class CaptionFontRoot : public Probe {
 public:
  using Probe::Probe;
  // Changing this does not reach the captions by itself; the test has to call
  // NotifyBackgroundChanged afterwards.
  TFontParams Own;
  void GetFontParams(TFontParams& f) override { f = Own; }
};

// The order of the members matters: the update scope is built first and destroyed last, so the
// whole tree is created and released inside it.
struct CaptionTree {
  TFrameUpdateScope Bracket;
  TRef<FixedDevice> Device = MakeRef<FixedDevice>();
  TRef<CaptionFontRoot> Root;
  TFrameCaption* Caption = nullptr;
  CaptionTree(TRect bounds = {0, 0, 100, 20}) {
    Root = TRef<CaptionFontRoot>::Adopt(
        new CaptionFontRoot(CreateRootFrame(Device.Get()), "root", nullptr));
    MakeFontParams(Root->Own, u"DejaVu Sans", 10, 0, {0, 0, 0}, {255, 255, 255}, true);
    Root->SetSize(300, 100);
    Caption = NewFrameCaption(Root->NewChildFrame(), u"");
    Caption->SetBoundsRect(bounds);
  }
  std::vector<std::string> Painted() {
    auto s = MakeRef<CaptionTextSurface>();
    // The clip is larger than the 300 by 100 root, so it gives no reason to leave a text out.
    s->Clip = {0, 0, 1000, 1000};
    Caption->Paint(s.Get());
    return s->Drawn;
  }
};

using Words = std::vector<std::string>;

// Characters without a strong direction are passed over until one with it is found; later ones do
// not count, so "abc" followed by a Hebrew letter stays left to right. Text with no strong
// character counts as left to right.
TEST(FrameCaption, FirstStrongCharacterDecidesTheDirection) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"123 \u05E9\u05DC\u05D5\u05DD", true},  // digits, then Hebrew
      {u"12, 34! (56)", false},                 // no strong character
      {u"", false},
      {u"abc \u05E9", false},
      {u"\u0645\u0631\u062D\u0628\u0627", true},  // Arabic letters
      {u"\u202Eabc", false},                      // an override control is not strong
      {u"\u0416", false},                         // Cyrillic
      {u"\u00F7\u05D0", true},                    // U+00F7 sits between two Latin ranges
  };
  for (auto [text, rtl] : cases)
    EXPECT_EQ(IsRightToLeftText(text), rtl) << std::u16string(text).size();
}

TEST(FrameCaption, AlignmentCutAndPaintOrder) {
  const std::u16string hebrew4 = u"\u05E9\u05DC\u05D5\u05DD";
  const std::u16string hebrew12 = hebrew4 + hebrew4 + hebrew4;
  struct Case {
    std::u16string Text;
    std::int32_t Width;
    std::uint8_t Align;
    bool Ellipsis;
    // TextX is the left edge of the whole line, ellipsis included. Twelve Hebrew letters cut to
    // nine take 90 + 6 = 96 of 100, so the line starts at 4 with the ellipsis and the letters
    // follow at 10. Centred, the spare 4 is halved, which gives 2.
    std::int32_t Mode, TextX;
    Words Painted;
  } cases[] = {
      {u"Hello", 100, caByDirection, true, cdWhole, 0, {"Hello@0,2"}},
      {u"Hello", 100, caCenter, true, cdWhole, 25, {"Hello@25,2"}},
      {u"Hello", 100, caRight, true, cdWhole, 50, {"Hello@50,2"}},
      {hebrew4, 100, caByDirection, true, cdWhole, 60, {"####@60,2"}},
      {hebrew4, 100, caLeft, true, cdWhole, 0, {"####@0,2"}},
      // 120 wide in 100: 9 characters fit beside the ellipsis (90 + 6 <= 100).
      {u"ABCDEFGHIJKL", 100, caByDirection, true, cdTruncated, 0, {"ABCDEFGHI@0,2", "~@90,2"}},
      {u"ABCDEFGHIJKL", 100, caCenter, true, cdTruncated, 2, {"ABCDEFGHI@2,2", "~@92,2"}},
      // Right to left: the ellipsis first, at the left, then the leading part.
      {hebrew12, 100, caByDirection, true, cdTruncated, 4, {"~@4,2", "#########@10,2"}},
      // Narrower than the ellipsis: the ellipsis alone.
      {u"ABC", 5, caByDirection, true, cdTruncated, 0, {"~@0,2"}},
      // Exactly the ellipsis and nothing beside it.
      {u"ABCDEFGHIJKL", 7, caByDirection, true, cdTruncated, 0, {"~@0,2"}},
      {u"ABCDEFGHIJKL", 100, caByDirection, false, cdWhole, 0, {"ABCDEFGHIJKL@0,2"}},
      {u"ABC", 0, caByDirection, true, cdNothing, 0, {}},
  };
  for (const Case& c : cases) {
    CaptionTree t({0, 0, c.Width, 20});
    // Set before the text, because SetText runs the layout that depends on it. With the ellipsis
    // off, a text that is too wide stays whole and runs past the edge.
    t.Caption->EllipsisAllowed = c.Ellipsis;
    t.Caption->SetLayoutMode(c.Align);
    t.Caption->SetText(c.Text);
    SCOPED_TRACE(std::to_string(c.Text.size()) + " chars in " + std::to_string(c.Width));
    EXPECT_EQ(t.Caption->DisplayMode, c.Mode);
    // The line is 12 + 4 = 16 high, centred in 20: (20 - 16) / 2 = 2. This holds also for the case
    // of width 0, where nothing is shown.
    EXPECT_EQ(t.Caption->TextY, 2);
    EXPECT_EQ(t.Caption->Baseline, 2 + kAscent);
    if (c.Mode != cdNothing) {
      EXPECT_EQ(t.Caption->TextX, c.TextX);
    }
    EXPECT_EQ(t.Painted(), c.Painted);
  }
  // A value outside the known alignments is refused with an exception.
  EXPECT_THROW(CaptionTree().Caption->SetLayoutMode(4), EAssertionFailed);
}

TEST(FrameCaption, CutPartIsReusedUntilTheCountChangesAndTheEllipsisUntilTheFont) {
  CaptionTree t;
  t.Caption->SetText(u"ABCDEFGHIJKL");
  // Held, so that a new element can never take a freed one's address.
  TRef<TTextElement> cut = t.Caption->TruncatedElement;
  TRef<TTextElement> ellipsis = t.Caption->EllipsisElement;
  ASSERT_TRUE(cut && ellipsis);
  t.Caption->SetSize(99, 20);  // 93 still holds 9 characters
  // The same number of characters fits, so the element is kept although the width changed.
  EXPECT_EQ(t.Caption->TruncatedElement.Get(), cut.Get());
  t.Caption->SetSize(80, 20);  // 74: 7 characters
  EXPECT_NE(t.Caption->TruncatedElement.Get(), cut.Get());
  EXPECT_EQ(t.Caption->TruncatedElement->CharCount(), 7);
  // The ellipsis does not depend on the width, so resizing leaves it alone.
  EXPECT_EQ(t.Caption->EllipsisElement.Get(), ellipsis.Get());
  t.Caption->SetSize(200, 20);  // fits again
  EXPECT_EQ(t.Caption->DisplayMode, cdWhole);
  // The 120 pixels fit in 200, and the cut part is dropped as soon as it is not needed.
  EXPECT_FALSE(t.Caption->TruncatedElement);
  TFontParams bigger = t.Caption->Font;
  bigger.Size = 20;
  // The inherit flags are 0, so the given font is taken whole. The old ellipsis belongs to the old
  // font and goes; the text still fits, so no new one is made.
  t.Caption->SetFont(bigger, 0);
  EXPECT_FALSE(t.Caption->EllipsisElement);
}

TEST(FrameCaption, SameShownTextTwiceRaisesNothing) {
  CaptionTree t;
  auto counter = MakeRef<CaptionCounter>();
  t.Caption->GetEvents()->Subscribe(ceSignal, counter.Get());
  t.Caption->TextFilter = StripAmpersands;
  t.Caption->SetText(u"&OK");
  // Taken after the first text, so a later difference can come only from the second call.
  const int made = t.Device->Made;
  t.Caption->SetText(u"O&K");  // the same after the filter
  EXPECT_EQ(t.Caption->ShownText, u"OK");
  // The comparison is made on the filtered text: "&OK" and "O&K" both show "OK", so the second
  // call neither signals nor makes an element.
  EXPECT_EQ(counter->Ids, std::vector<int>{ceSignal});
  EXPECT_EQ(t.Device->Made, made);
  t.Caption->SetText(u"");
  // An empty text has no element at all, but going from "OK" to nothing is a change and signals
  // once more.
  EXPECT_FALSE(t.Caption->TextElement);
  EXPECT_EQ(t.Caption->DisplayMode, cdNothing);
  EXPECT_EQ(counter->Ids.size(), 2u);
}

// An icon without a baseline, or a mark that stands on the baseline.
TFrameControl* AddChild(TFrameCaption* caption, int w, int h, int baseline) {
  auto* c = new Probe(caption->NewChildFrame(), "child", nullptr);
  // -1 means no baseline, and such a child is centred in height. It is set before SetSize, since
  // the size change makes the caption lay out again and read it.
  c->Baseline = baseline;
  c->SetSize(w, h);
  return c;
}

TEST(FrameCaption, ChildrenBesideTheTextByPlacementAndDirection) {
  const std::u16string hebrew2 = u"\u05E9\u05DC";
  struct Case {
    std::u16string Text;  // 2 characters: 20 pixels
    std::uint8_t Placement;
    // Right to left, the block ends at the right edge: 20 + 4 + 16 = 40 pixels start at 160. A
    // child before the text stands to its right, text at 160 and icon at 160 + 20 + 4 = 184. A
    // child after the text mirrors this, icon at 160 and text at 180.
    std::int32_t TextX, ChildX;
  } cases[] = {
      // Icon 16 + gap 4 = 20 in a caption 200 wide.
      {u"Hi", chBeforeText, 20, 0},       // left of a left-to-right text, as one block
      {hebrew2, chBeforeText, 160, 184},  // right of a right-to-left one
      {u"Hi", chLeftEdge, 20, 0},         // text aligned in [20, 200]
      {hebrew2, chLeftEdge, 180, 0},     {u"Hi", chRightEdge, 0, 184},  // text aligned in [0, 180]
      {hebrew2, chRightEdge, 160, 184},  {u"Hi", chAfterText, 0, 24},
      {hebrew2, chAfterText, 180, 160},
  };
  for (const Case& c : cases) {
    CaptionTree t({0, 0, 200, 30});
    // Gap and ChildPlacement are plain fields, so they are filled in before the child and the text
    // set off a layout.
    t.Caption->Gap = 4;
    t.Caption->ChildPlacement = c.Placement;
    TFrameControl* icon = AddChild(t.Caption, 16, 16, -1);
    t.Caption->SetText(c.Text);
    SCOPED_TRACE(std::to_string(c.Placement) + (IsRightToLeftText(c.Text) ? " rtl" : " ltr"));
    EXPECT_EQ(t.Caption->TextX, c.TextX);
    // Centred: (16 - 16) / 2 + (30 - 16) / 2.
    EXPECT_EQ(icon->GetPosition().x, c.ChildX);
    EXPECT_EQ(icon->GetPosition().y, 7);
  }
}

TEST(FrameCaption, ChildrenWithABaselineStandOnTheTextBaseline) {
  struct Case {
    int H, ChildHeight, ChildBaseline;
    // In the third case the mark reaches 20 above the baseline and the text 4 below it. The line
    // of 24 starts at (30 - 24) / 2 = 3, which puts the baseline at 23 and the text's top at 23 -
    // 12 = 11. In the second case the mark's 4 pixels below equal the text's descent, so the line
    // stays 16 high.
    int TextY, Baseline;
  } cases[] = {
      // Line of the text alone: 16 centred in 30.
      {30, 10, 10, 7, 19},
      {30, 14, 10, 7, 19},
      // A mark reaching higher than the text: the line is 20 + 4, centred in 30.
      {30, 24, 20, 11, 23},
      {16, 10, 10, 0, 12},
  };
  for (const Case& c : cases) {
    CaptionTree t({0, 0, 200, c.H});
    TFrameControl* mark = AddChild(t.Caption, 12, c.ChildHeight, c.ChildBaseline);
    t.Caption->SetText(u"Check");
    SCOPED_TRACE(std::to_string(c.ChildHeight) + "/" + std::to_string(c.ChildBaseline));
    EXPECT_EQ(t.Caption->TextY, c.TextY);
    EXPECT_EQ(t.Caption->Baseline, c.Baseline);
    EXPECT_EQ(t.Caption->TextY + kAscent, t.Caption->Baseline);
    EXPECT_EQ(mark->GetPosition().y + c.ChildBaseline, t.Caption->Baseline);
    EXPECT_EQ(mark->GetPosition().x, 0);
    // No gap is set here, so the text begins right after the mark, which is 12 wide.
    EXPECT_EQ(t.Caption->TextX, 12);
  }
}

TEST(FrameCaption, NaturalSizeAndChildResizeRelayout) {
  CaptionTree t({0, 0, 200, 30});
  auto counter = MakeRef<CaptionCounter>();
  t.Caption->GetEvents()->Subscribe(ceSignal, counter.Get());
  t.Caption->Gap = 4;
  t.Caption->SetText(u"Hello");
  TFrameControl* icon = AddChild(t.Caption, 16, 20, -1);
  EXPECT_EQ(t.Caption->GetWidth(), 16 + 50);  // no gap
  // The height is that of the tallest item: the icon's 20 against the text's 16.
  EXPECT_EQ(t.Caption->GetHeight(0), 20);
  EXPECT_EQ(t.Caption->TextX, 20);
  // Cleared so that what is counted next comes from the resize alone.
  counter->Ids.clear();
  icon->SetSize(30, 40);
  // The icon's new width plus the gap: 30 + 4.
  EXPECT_EQ(t.Caption->TextX, 34);
  EXPECT_EQ(t.Caption->GetHeight(0), 40);
  EXPECT_FALSE(counter->Ids.empty());
  // Hidden children take no room.
  icon->SetFrameVisible(false);
  // The test asks for the layout itself after hiding the child. With no visible child the gap
  // falls away too, and the text returns to 0.
  t.Caption->Layout();
  EXPECT_EQ(t.Caption->TextX, 0);
  EXPECT_EQ(t.Caption->GetHeight(0), kAscent + kDescent);
  // Removing a child relayouts and signals.
  icon->SetFrameVisible(true);
  counter->Ids.clear();
  // The icon must not be used after this call.
  icon->Free();
  EXPECT_EQ(t.Caption->ChildCount(), 0);
  EXPECT_FALSE(counter->Ids.empty());
}

TEST(FrameCaption, OnlyAHittableCaptionIsHitAndAnUncapturedLeftPressClicks) {
  CaptionTree t;
  t.Caption->SetText(u"Hello");  // layout rectangle (0, 2) - (50, 18)
  auto counter = MakeRef<CaptionCounter>();
  t.Caption->GetEvents()->Subscribe(ceClick, counter.Get());
  // A new caption lets the mouse through, even at a point over its text.
  EXPECT_FALSE(t.Caption->ContainsPoint(5, 5));
  t.Caption->MouseTransparent = false;
  // The right and bottom edges are outside: x 49 and y 17 hit, x 50 and y 18 miss. The rest of the
  // caption's 100 pixels, such as x 80, is not hit either.
  const std::pair<TPoint, bool> points[] = {{{0, 2}, true},    {{49, 17}, true}, {{50, 5}, false},
                                            {{10, 18}, false}, {{10, 1}, false}, {{80, 5}, false}};
  for (auto [p, hit] : points)
    EXPECT_EQ(t.Caption->ContainsPoint(p.x, p.y), hit) << p.x << "," << p.y;
  // Cut right to left: the ellipsis at (4, 2) - (10, 18), the part after it up to 100.
  t.Caption->SetText(u"\u05E9\u05DC\u05D5\u05DD\u05E9\u05DC\u05D5\u05DD\u05E9\u05DC\u05D5\u05DD");
  EXPECT_FALSE(t.Caption->ContainsPoint(3, 5));
  EXPECT_TRUE(t.Caption->ContainsPoint(4, 5));
  EXPECT_TRUE(t.Caption->ContainsPoint(99, 5));

  auto mouse = MakeRef<qxDrawFrameUtils::TMouseData>();
  // Each of the first three entries fails on one point: the press is captured, the button is the
  // right one, or it is a release. The last meets all the conditions and gives the single click.
  const struct {
    std::uint8_t Kind;
    std::int32_t Button;
    std::uint8_t Captured;
  } presses[] = {{mkDown, mbLeft, 1}, {mkDown, mbRight, 0}, {mkUp, mbLeft, 0}, {mkDown, mbLeft, 0}};
  for (auto p : presses) {
    mouse->Kind = p.Kind;
    mouse->Button = p.Button;
    mouse->Captured = p.Captured;
    t.Caption->MouseEvent(mouse.Get());
  }
  EXPECT_EQ(counter->Ids, std::vector<int>{ceClick});
}

TEST(FrameCaption, InheritedFontFollowsTheParentOnlyWhereAsked) {
  CaptionTree t;
  TFrameCaption* own = NewFrameCaption(t.Root->NewChildFrame(), u"");
  own->SetBoundsRect({0, 30, 100, 50});
  TFontParams fixed;
  MakeFontParams(fixed, u"DejaVu Serif", 14, 1, {200, 0, 0}, {}, true);
  own->SetFont(fixed, 0);
  // Inherit the size only: the given size is dropped, name and style are taken.
  TFontParams mixed = fixed;
  // The flags name what is taken from the parent; the rest comes from the font passed in. The size
  // is therefore the root's 10 and not the given 14.
  t.Caption->SetFont(mixed, fpSize);
  EXPECT_EQ(t.Caption->Font.Name, u"DejaVu Serif");
  EXPECT_EQ(t.Caption->Font.Size, 10);
  t.Caption->SetFont(mixed, fpName | fpSize | fpStyle | fpColors);
  t.Caption->SetText(u"Hello");
  TRef<TTextElement> before = t.Caption->TextElement;  // held: no address reuse

  t.Root->Own.Name = u"Liberation Sans";
  t.Root->Own.Size = 18;
  t.Root->Own.TextColor = {0, 0, 255};
  // Makes the captions below ask for their parent's font again. Until then they keep the values
  // they had.
  t.Root->NotifyBackgroundChanged();
  EXPECT_EQ(t.Caption->Font.Name, u"Liberation Sans");
  EXPECT_EQ(t.Caption->Font.Size, 18);
  EXPECT_TRUE(SameFColor(t.Caption->Font.TextColor, {0, 0, 255}));
  EXPECT_NE(t.Caption->TextElement.Get(), before.Get());
  // The text element is rebuilt with the new font, so that measuring and painting agree with the
  // caption's Font.
  EXPECT_EQ(t.Caption->TextElement->Font().Size, 18);
  // This caption was given its font with no inherit flags, so the parent's change passes it by.
  EXPECT_TRUE(SameFontParamsColors(own->Font, fixed));
  // The caption answers its own font to its children.
  TFontParams asked;
  AddChild(own, 5, 5, -1)->GetFontParams(asked);
  // The answer is the caption's own font, not the root's, which is Liberation Sans by now.
  EXPECT_EQ(asked.Name, u"DejaVu Serif");
}

// Each caption of a nested chain rebuilds once per font change above it; a caption that both
// told its descendants and let the descent go on would rebuild the chain's end 2^(depth-1) times.
TEST(FrameCaption, NestedCaptionsRebuildOncePerParentFontChange) {
  CaptionTree t;
  TFrameCaption* inner = t.Caption;
  inner->SetText(u"one");
  for (const char16_t* text : {u"two", u"three"}) {
    // Each new caption becomes a child of the previous one, which gives a chain of three; inner
    // ends up as the deepest.
    inner = NewFrameCaption(inner->NewChildFrame(), u"");
    inner->SetBoundsRect({0, 0, 100, 20});
    inner->SetText(text);
  }
  const int made = t.Device->Made;
  t.Root->Own.Size = 16;
  t.Root->NotifyBackgroundChanged();
  // One new element for each of the three captions. Doubling at each level would have given 1 + 2
  // + 4 = 7.
  EXPECT_EQ(t.Device->Made - made, 3);
  EXPECT_EQ(inner->Font.Size, 16);
}

TEST(FrameCaption, NothingShownWithoutADevice) {
  TFrameUpdateScope bracket;
  // Without a device there is nothing to make text elements from, so the caption has to cope with
  // having none: it shows nothing and its height is 0.
  auto root = TRef<Probe>::Adopt(new Probe(CreateRootFrame(nullptr), "root", nullptr));
  root->SetSize(100, 20);
  TFrameCaption* c = NewFrameCaption(root->NewChildFrame(), u"");
  c->SetBoundsRect({0, 0, 100, 20});
  c->SetText(u"Hello");
  EXPECT_FALSE(c->TextElement);
  EXPECT_EQ(c->DisplayMode, cdNothing);
  EXPECT_EQ(c->GetHeight(0), 0);
}

TEST(FrameButton, CaptionIsACentredFilteredChildWhoseChangesReachTheButton) {
  struct Button : TFrameButton {
    using TFrameButton::TFrameButton;
    int Changes = 0;
    // Counts the call and passes it on, so the button still reacts as it normally would.
    void CaptionChanged(TRefObject* s, std::int32_t id, std::intptr_t d) override {
      ++Changes;
      TFrameButton::CaptionChanged(s, id, d);
    }
  };
  qxStdFrameControlsInitialization();
  CaptionTree t;
  auto* b = new Button(t.Root->NewChildFrame());
  b->SetBoundsRect({0, 0, 80, 24});
  TFrameCaption* c = b->CaptionControl();
  ASSERT_TRUE(c);
  // The caption is made once; a second call returns the same one.
  EXPECT_EQ(b->CaptionControl(), c);
  EXPECT_EQ(c->Parent, b);
  EXPECT_EQ(c->Alignment, caCenter);
  c->SetBoundsRect({0, 0, 80, 24});
  c->SetText(u"&Save");
  EXPECT_EQ(c->ShownText, u"Save");
  // "Save" is 40 wide after the filter, centred in 80: (80 - 40) / 2 = 20. Counting the ampersand
  // would give 15.
  EXPECT_EQ(c->TextX, 20);
  EXPECT_GE(b->Changes, 1);
}

}  // namespace
}  // namespace kyvtest
