// The panel's one line of text: placement by alignment, natural size, relayout on resize,
// colours refreshed in place on enabling, painting and the painted area.
#include <gtest/gtest.h>

#include "tests/text/TextTestEnv.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/StartUp.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxCommFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Text elements from the installed test faces.
class TextDevice : public ProbeDevice {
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

class TextSurface : public ProbeSurface {
 public:
  std::vector<TPoint> TextAt;
  void DrawTextElement(TTextElement*, const TPoint& p, const TRect&) override {
    TextAt.push_back(p);
  }
};

// A holder panel with a fixed own font and a text panel inside it.
struct PanelTree {
  TFrameUpdateScope Bracket;
  TRef<TextDevice> Device = MakeRef<TextDevice>();
  TRef<Probe> Root;
  TFramePanel* Holder = nullptr;
  TFramePanel* Panel = nullptr;

  PanelTree() {
    StartTextTests();
    StartUIUnits();
    Root = TRef<Probe>::Adopt(new Probe(CreateRootFrame(Device.Get()), "root", nullptr));
    Root->SetSize(400, 100);
    Holder = NewFramePanel(Root->NewChildFrame());
    MakeFontParams(Holder->OwnFont, u"Arial", 12, 0, FColor(0, 0, 0), FColor(255, 255, 255), true);
    Holder->UseOwnFont = true;
    Holder->SetSize(400, 100);
    Panel = NewFramePanel(Holder->NewChildFrame());
  }
  void SetText(const std::u16string& text) {
    Panel->PanelText = text;
    Panel->RebuildText();
  }
};

TEST(FramePanelText, AlignmentPlacesTheLineAndNeverLeftOfTheEdge) {
  PanelTree t;
  t.Panel->SetSize(300, 40);
  t.SetText(u"Panel caption");
  ASSERT_TRUE(t.Panel->TextElement);
  const std::int32_t w = t.Panel->TextElement->GetTextWidth();
  TFontMetrics m;
  t.Panel->TextElement->GetFontMetrics(m);
  ASSERT_GT(w, 40);
  ASSERT_LT(w, 300);
  ASSERT_GT(m.Height, 0);

  struct Case {
    std::int32_t Width;
    std::uint8_t Alignment;
    std::int32_t X;
  } cases[] = {
      {300, 0, (300 - w) / 2},
      {300, 1, 0},
      {300, 2, 300 - w},
      {40, 0, 0},  // narrower than the text: every alignment starts at the left edge
      {40, 1, 0},
      {40, 2, 0},
  };
  for (const Case& c : cases) {
    t.Panel->TextAlignment = c.Alignment;
    t.Panel->SetSize(c.Width, 41);
    t.Panel->LayoutText();
    EXPECT_EQ(t.Panel->TextX, c.X) << c.Width << " " << int(c.Alignment);
    EXPECT_EQ(t.Panel->TextY, (41 - m.Height) / 2);
    EXPECT_EQ(t.Panel->Baseline, (41 - m.Height) / 2 + m.Ascent);
  }

  // Resizing lays the text out again.
  t.Panel->TextAlignment = 0;
  t.Panel->SetSize(300, 41);
  EXPECT_EQ(t.Panel->TextX, (300 - w) / 2);
  t.Panel->SetSize(40, 41);

  // The natural size is the text's while there is text, else the current size.
  EXPECT_EQ(t.Panel->GetWidth(), w);
  EXPECT_EQ(t.Panel->GetHeight(0), m.Height);
  t.SetText(u"");
  EXPECT_FALSE(t.Panel->TextElement);
  EXPECT_EQ(t.Panel->GetWidth(), 40);
  EXPECT_EQ(t.Panel->GetHeight(0), 41);
}

TEST(FramePanelText, PaintDrawsTheTextAndItsInkCountsAsPainted) {
  PanelTree t;
  t.Panel->SetSize(300, 40);
  TRect content = UnionStartRect;
  t.Panel->GetContentRect(content);
  EXPECT_TRUE(IsEmptyRect(content));  // transparent and without text: nothing painted

  t.Panel->TextAlignment = 1;
  t.SetText(u"Wg");
  TextSurface surface;
  surface.Clip = {0, 0, 1000, 1000};
  t.Panel->Paint(&surface);
  ASSERT_EQ(surface.TextAt.size(), 1u);
  EXPECT_EQ(surface.TextAt[0], (TPoint{t.Panel->TextX, t.Panel->TextY}));
  EXPECT_TRUE(surface.Fills.empty());
  t.Panel->GetContentRect(content);
  EXPECT_FALSE(IsEmptyRect(content));
  EXPECT_LT(content.right, 300);  // the ink only, not the whole panel

  t.Panel->SetColor(0xFF204060);
  content = UnionStartRect;
  t.Panel->GetContentRect(content);
  EXPECT_EQ(content, (TRect{0, 0, 300, 40}));
}

TEST(FramePanelText, EnablingRefreshesTheColoursOfTheSameText) {
  PanelTree t;
  t.Panel->SetSize(300, 40);
  t.SetText(u"Colours");
  TImageTextElement* element = t.Panel->TextElement.Get();
  ASSERT_TRUE(element);
  EXPECT_EQ(element->Font().TextColor, FColor(0, 0, 0));
  // The inherited colour changes; switching the panel off and on takes it up in place.
  t.Holder->OwnFont.TextColor = FColor(200, 10, 20);
  t.Panel->SetEnabled(false);
  EXPECT_EQ(t.Panel->TextElement.Get(), element);
  EXPECT_EQ(element->Font().TextColor, FColor(200, 10, 20));
  t.Holder->OwnFont.TextColor = FColor(1, 2, 3);
  t.Panel->SetEnabled(true);
  EXPECT_EQ(t.Panel->TextElement.Get(), element);
  EXPECT_EQ(element->Font().TextColor, FColor(1, 2, 3));
}

}  // namespace
}  // namespace kyvtest
