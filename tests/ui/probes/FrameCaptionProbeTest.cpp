// Probes of the frame caption on the real text layer: whole text, a leading part and the
// ellipsis (the ellipsis first for right-to-left text), the ellipsis alone, and nothing; where
// each part is drawn. Widths come from the text layer's own measurements of the caption's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"

namespace kyvprobe {
namespace {

using namespace kyv;

class TextDevice : public BareDevice {
 public:
  TRef<TImageTextElement> DrawText(const std::u16string& text, std::int32_t start,
                                   std::int32_t count, const TFontParams& font,
                                   std::int32_t flags) override {
    return CreateImageTextElement(text, start, count, font, flags);
  }
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams& font) override {
    GetFontMetricsFor(metrics, font);
  }
};

// Writes each drawn text part: its characters and its x.
class TextLog : public TDrawSurfaceEx {
 public:
  struct Part {
    std::u16string Text;
    std::int32_t X;
  };
  std::vector<Part> Parts;
  void FillRect(const TRect&, TFColorA) override {}
  void DrawTextElement(TTextElement* element, const TPoint& point, const TRect&) override {
    auto* e = dynamic_cast<TImageTextElement*>(element);
    ASSERT_NE(e, nullptr);
    // A range element keeps the whole text; its characters are the range.
    Parts.push_back({e->Text(), point.x + Offset.x});
  }
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

struct CaptionTree {
  TFrameUpdateScope Bracket;
  TRef<TextDevice> Device = MakeRef<TextDevice>();
  TRef<Rec> Root;
  TFrameCaption* Caption = nullptr;
  explicit CaptionTree(const std::u16string& text) {
    Root = TRef<Rec>::Adopt(new Rec(CreateRootFrame(Device.Get()), "root", nullptr));
    Root->SetSize(400, 40);
    Caption = NewFrameCaption(Root->NewChildFrame(), {});
    Caption->SetText(text);
  }
  std::vector<TextLog::Part> Paint() {
    auto surface = MakeRef<TextLog>();
    surface->Clip = {0, 0, 400, 40};
    Device->LayoutFrames(Root->Frame, {0, 0}, {0, 0, 400, 40});
    Device->PaintFrames(surface.Get(), Root->Frame, {0, 0}, {0, 0, 400, 40});
    return surface->Parts;
  }
};

TEST(FrameCaptionProbe, WholeCutEllipsisAloneAndNothing) {
  for (const char16_t* text :
       {u"Caption text here", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"}) {
    const bool rtl = text[0] >= 0x0590;
    const std::u16string s(text);
    const auto n = static_cast<std::int32_t>(s.size());
    CaptionTree t(s);
    ASSERT_EQ(t.Caption->ShownText, s);
    EXPECT_EQ(t.Caption->RightToLeftText, rtl);
    t.Caption->SetSize(10, 30);
    ASSERT_TRUE(t.Caption->TextElement) << "no text services";
    TTextElement* whole = t.Caption->TextElement.Get();
    const std::int32_t full = whole->GetTextWidth();
    ASSERT_GT(full, 20);
    TRef<TImageTextElement> dots =
        CreateImageTextElement(kCaptionEllipsis, 1, 1, t.Caption->Font, 0);
    const std::int32_t ell = dots->GetTextWidth();
    ASSERT_GT(ell, 1);

    // Room for all: the whole text, at the left or (right to left) at the right.
    t.Caption->SetSize(full + 10, 30);
    EXPECT_EQ(t.Caption->DisplayMode, cdWhole);
    EXPECT_EQ(t.Caption->TextX, rtl ? 10 : 0);
    auto parts = t.Paint();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].X, rtl ? 10 : 0);

    // One pixel short: the leading characters that fit beside the ellipsis.
    const std::int32_t room = full - 1;
    t.Caption->SetSize(room, 30);
    EXPECT_EQ(t.Caption->DisplayMode, cdTruncated);
    ASSERT_TRUE(t.Caption->TruncatedElement);
    const std::int32_t k = t.Caption->TruncatedElement->CharCount();
    ASSERT_GT(k, 0);
    ASSERT_LT(k, n);
    EXPECT_LE(whole->GetRangeWidth(1, k), room - ell);
    EXPECT_GT(whole->GetRangeWidth(1, k + 1), room - ell);
    const std::int32_t cut = t.Caption->TruncatedElement->GetTextWidth();
    const std::int32_t start = rtl ? room - (cut + ell) : 0;
    EXPECT_EQ(t.Caption->TextX, start);
    parts = t.Paint();
    ASSERT_EQ(parts.size(), 2u);
    if (rtl) {
      EXPECT_EQ(parts[0].Text, kCaptionEllipsis);
      EXPECT_EQ(parts[0].X, start);
      EXPECT_EQ(parts[1].X, start + ell);
    } else {
      EXPECT_EQ(parts[0].X, start);
      EXPECT_EQ(parts[1].Text, kCaptionEllipsis);
      EXPECT_EQ(parts[1].X, start + cut);
    }

    // No wider than the ellipsis: the ellipsis alone.
    t.Caption->SetSize(ell, 30);
    EXPECT_EQ(t.Caption->DisplayMode, cdTruncated);
    EXPECT_FALSE(t.Caption->TruncatedElement);
    parts = t.Paint();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Text, kCaptionEllipsis);

    // No room: nothing.
    t.Caption->SetSize(0, 30);
    EXPECT_EQ(t.Caption->DisplayMode, cdNothing);
    EXPECT_TRUE(t.Paint().empty());

    // Without the ellipsis the whole text stays.
    t.Caption->EllipsisAllowed = false;
    t.Caption->SetSize(room - 1, 30);
    EXPECT_EQ(t.Caption->DisplayMode, cdWhole);
  }
}

TEST(FrameCaptionProbe, PanelTextPlacement) {
  struct Case {
    std::uint8_t Alignment;  // 0 centred, 1 left, 2 right
    std::int32_t Width;
    int Expect;  // 0: at 0; 1: centred; 2: at the right
  } const cases[] = {{0, 200, 1}, {1, 200, 0}, {2, 200, 2}, {0, 10, 0}, {1, 10, 0}, {2, 10, 0}};
  for (const Case& c : cases) {
    CaptionTree t(u"");
    TFramePanel* panel = NewFramePanel(t.Root->NewChildFrame());
    panel->SetSize(c.Width, 40);
    panel->TextAlignment = c.Alignment;
    panel->PanelText = u"Panel words";
    panel->RebuildText();
    ASSERT_TRUE(panel->TextElement) << "no text services";
    const std::int32_t w = panel->TextElement->GetTextWidth();
    ASSERT_GT(w, 10);
    const std::int32_t want = c.Expect == 0 ? 0 : c.Expect == 1 ? (c.Width - w) / 2 : c.Width - w;
    EXPECT_EQ(panel->TextX, want) << int(c.Alignment) << " " << c.Width;
    TFontMetrics m;
    panel->TextElement->GetFontMetrics(m);
    EXPECT_EQ(panel->Baseline, panel->TextY + m.Ascent);
    EXPECT_EQ(panel->GetWidth(), w);
    // Resizing lays the text out again.
    panel->SetSize(c.Width + 20, 40);
    EXPECT_EQ(panel->TextX, c.Expect == 0   ? 0
                            : c.Expect == 1 ? (c.Width + 20 - w) / 2
                                            : c.Width + 20 - w);
  }
}

TEST(FrameCaptionProbe, ChildrenBesideTheText) {
  // Caption 200 x 30, one 16 x 16 child, gap 4, left-to-right text of width w.
  struct Case {
    std::uint8_t Placement, Alignment;
    // Expected x of the text and of the child, from w.
    std::int32_t (*TextX)(std::int32_t w);
    std::int32_t (*ChildX)(std::int32_t w);
  } const cases[] = {
      {chBeforeText, caLeft, [](std::int32_t) { return 20; }, [](std::int32_t) { return 0; }},
      {chAfterText, caLeft, [](std::int32_t) { return 0; }, [](std::int32_t w) { return w + 4; }},
      {chLeftEdge, caLeft, [](std::int32_t) { return 20; }, [](std::int32_t) { return 0; }},
      {chRightEdge, caLeft, [](std::int32_t) { return 0; }, [](std::int32_t) { return 184; }},
      {chRightEdge, caRight, [](std::int32_t w) { return 180 - w; },
       [](std::int32_t) { return 184; }},
      {chBeforeText, caCenter, [](std::int32_t w) { return (200 - (w + 20)) / 2 + 20; },
       [](std::int32_t w) { return (200 - (w + 20)) / 2; }},
      {chBeforeText, caRight, [](std::int32_t w) { return 200 - w; },
       [](std::int32_t w) { return 200 - w - 20; }},
  };
  for (const Case& c : cases) {
    CaptionTree t(u"Label");
    t.Caption->Gap = 4;
    t.Caption->ChildPlacement = c.Placement;
    auto* icon = new Rec(t.Caption->NewChildFrame(), "icon", nullptr);
    icon->SetSize(16, 16);
    t.Caption->SetLayoutMode(c.Alignment);
    t.Caption->SetSize(200, 30);
    t.Caption->Layout();
    ASSERT_TRUE(t.Caption->TextElement);
    const std::int32_t w = t.Caption->TextElement->GetTextWidth();
    EXPECT_EQ(t.Caption->TextX, c.TextX(w)) << int(c.Placement) << " " << int(c.Alignment);
    EXPECT_EQ(icon->GetPosition().x, c.ChildX(w)) << int(c.Placement) << " " << int(c.Alignment);
    EXPECT_EQ(icon->GetPosition().y, 7);  // (16 - 16) / 2 + (30 - 16) / 2
  }
  // Right to left, children before the text in reading order sit at its right.
  {
    CaptionTree r(u"\u05E9\u05DC\u05D5\u05DD");
    r.Caption->Gap = 4;
    auto* icon = new Rec(r.Caption->NewChildFrame(), "icon", nullptr);
    icon->SetSize(16, 16);
    r.Caption->SetSize(200, 30);
    r.Caption->Layout();
    ASSERT_TRUE(r.Caption->TextElement);
    const std::int32_t w = r.Caption->TextElement->GetTextWidth();
    const std::int32_t g = 200 - (w + 20);
    EXPECT_EQ(r.Caption->TextX, g);
    EXPECT_EQ(icon->GetPosition().x, g + w + 4);
  }
  // A child with a baseline sits on the text's baseline.
  CaptionTree t(u"Label");
  auto* mark = new Rec(t.Caption->NewChildFrame(), "mark", nullptr);
  mark->SetSize(16, 16);
  mark->Baseline = 12;
  t.Caption->SetSize(200, 30);
  t.Caption->Layout();
  ASSERT_TRUE(t.Caption->TextElement);
  TFontMetrics m;
  t.Caption->TextElement->GetFontMetrics(m);
  EXPECT_EQ(t.Caption->Baseline, t.Caption->TextY + m.Ascent);
  EXPECT_EQ(mark->GetPosition().y + mark->Baseline, t.Caption->Baseline)
      << "text y " << t.Caption->TextY << " ascent " << m.Ascent << " descent " << m.Descent
      << " height " << m.Height;
}

}  // namespace
}  // namespace kyvprobe
