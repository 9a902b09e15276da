// The caption on the pinned test fonts: a cut Latin text keeps its leading part before the
// ellipsis, a cut Hebrew text shows the ellipsis first at the left, a text that starts with
// digits and goes on in Hebrew reads right to left; a push button's caption is painted inside
// the button's frame on a headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/window/WinUser.h"
#include "tests/text/TextTestEnv.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxDrawFrameForm.h"

namespace kyvtest {
namespace {

using namespace kyv;

TFontParams TestFont() {
  TFontParams f;
  MakeFontParams(f, u"DejaVu Sans", 12, 0, {0, 0, 0}, {255, 255, 255}, true);
  return f;
}

// Text elements from the font services, as a form's device makes them.
class FontDevice : public ProbeDevice {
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

class FontRoot : public Probe {
 public:
  using Probe::Probe;
  void GetFontParams(TFontParams& f) override { f = TestFont(); }
};

// What a paint draws: each part's text and x.
class PartSurface : public ProbeSurface {
 public:
  std::vector<std::pair<std::u16string, int>> Parts;
  void DrawTextElement(TTextElement* e, const TPoint& p, const TRect&) override {
    Parts.emplace_back(static_cast<TImageTextElement*>(e)->Text(), p.x);
  }
};

class CaptionFontsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTextTests(); }
  void SetUp() override {
    if (!GetFontUtils()) GTEST_SKIP() << "no font services";
    Root = TRef<FontRoot>::Adopt(new FontRoot(CreateRootFrame(Device.Get()), "root", nullptr));
    Root->SetSize(400, 100);
  }
  TFrameCaption* Make(const std::u16string& text, int width) {
    TFrameCaption* c = NewFrameCaption(Root->NewChildFrame(), u"");
    c->SetBoundsRect({0, 0, width, 30});
    c->SetText(text);
    return c;
  }
  static std::vector<std::pair<std::u16string, int>> Paint(TFrameCaption* c) {
    auto s = MakeRef<PartSurface>();
    s->Clip = {0, 0, 1000, 1000};
    c->Paint(s.Get());
    return s->Parts;
  }
  // Width of the first n characters, measured on an element of its own.
  static int PrefixWidth(const std::u16string& text, int n) {
    auto e = CreateImageTextElement(text, 1, static_cast<int>(text.size()), TestFont(), 0);
    return e->GetRangeWidth(1, n);
  }
  static int Width(const std::u16string& text) {
    return CreateImageTextElement(text, 1, static_cast<int>(text.size()), TestFont(), 0)
        ->GetTextWidth();
  }
  TFrameUpdateScope Bracket;
  TRef<FontDevice> Device = MakeRef<FontDevice>();
  TRef<FontRoot> Root;
};

TEST_F(CaptionFontsTest, TooWideKeepsTheLeadingPartThenTheEllipsis) {
  const std::u16string text = u"Caption text far too wide for its control";
  const int width = 120;
  TFrameCaption* c = Make(text, width);
  ASSERT_GT(Width(text), width);
  EXPECT_EQ(c->DisplayMode, cdTruncated);
  ASSERT_TRUE(c->TruncatedElement);
  const int n = c->TruncatedElement->CharCount();
  const int ellipsis = Width(kCaptionEllipsis);
  EXPECT_GT(ellipsis, 0);
  // The longest leading part that fits beside the ellipsis.
  EXPECT_LE(PrefixWidth(text, n) + ellipsis, width);
  EXPECT_GT(PrefixWidth(text, n + 1) + ellipsis, width);
  EXPECT_EQ(c->TextX, 0);
  const auto parts = Paint(c);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first, text.substr(0, n));
  EXPECT_EQ(parts[0].second, 0);
  EXPECT_EQ(parts[1].first, u"\u2026");
  EXPECT_EQ(parts[1].second, PrefixWidth(text, n));
}

TEST_F(CaptionFontsTest, CutHebrewShowsTheEllipsisFirstAtTheLeft) {
  const std::u16string text =
      u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD "
      u"\u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD";
  const int width = 90;
  TFrameCaption* c = Make(text, width);
  ASSERT_GT(Width(text), width);
  EXPECT_TRUE(c->RightToLeftText);
  EXPECT_EQ(c->DisplayMode, cdTruncated);
  ASSERT_TRUE(c->TruncatedElement);
  const int n = c->TruncatedElement->CharCount();
  const int ellipsis = Width(kCaptionEllipsis);
  const auto parts = Paint(c);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first, u"\u2026");
  EXPECT_EQ(parts[1].first, text.substr(0, n));
  // Aligned to the right edge: the ellipsis at the left of the leading part.
  EXPECT_EQ(parts[0].second, width - ellipsis - PrefixWidth(text, n));
  EXPECT_EQ(parts[1].second, parts[0].second + ellipsis);
}

TEST_F(CaptionFontsTest, DigitsThenHebrewReadRightToLeft) {
  const std::u16string text = u"123 \u05E9\u05DC\u05D5\u05DD";
  TFrameCaption* c = Make(text, 200);
  EXPECT_TRUE(c->RightToLeftText);
  EXPECT_EQ(c->DisplayMode, cdWhole);
  EXPECT_EQ(c->TextX, 200 - Width(text));
  TFrameCaption* digits = Make(u"123, 456", 200);
  EXPECT_FALSE(digits->RightToLeftText);
  EXPECT_EQ(digits->TextX, 0);
}

// A button that paints a one-pixel frame around a light face and keeps its caption inside.
class PaintedButton : public TFrameButton {
 public:
  explicit PaintedButton(TDrawFrame* frame) : TFrameButton(frame) {}
  void Paint(TDrawSurfaceEx* s) override {
    s->FillRect({0, 0, Width, Height}, {255, 0, 0, 255});  // blue frame (blue, green, red, alpha)
    s->FillRect({1, 1, Width - 1, Height - 1}, {230, 230, 230, 255});
  }
  void Resized() override {
    if (Caption) Caption->SetBoundsRect({1, 1, Width - 1, Height - 1});
    TFrameButton::Resized();
  }
};

class FormRoot : public FontRoot {
 public:
  using FontRoot::FontRoot;
  void Paint(TDrawSurfaceEx* s) override {
    s->FillRect({0, 0, Width, Height}, {255, 255, 255, 255});
  }
};

class ButtonPaintTest : public AppFixture {
 protected:
  static void SetUpTestSuite() { StartTextTests(); }
  void BeforeFinalize() override {
    Root.Reset();
    Form.Reset();
  }
  TRef<TDrawFrameForm> Form;
  TRef<FormRoot> Root;
};

TEST_F(ButtonPaintTest, CaptionTextIsPaintedInsideTheButtonFrame) {
  if (!GetFontUtils()) GTEST_SKIP() << "no font services";
  qxStdFrameControlsInitialization();
  Form = MakeRef<TDrawFrameForm>(DrawerSoftware);
  Form->SetBoundsRect({0, 0, 160, 60});
  Form->RootFrame->AddRef();
  Root = TRef<FormRoot>::Adopt(new FormRoot(Form->RootFrame, "root", nullptr));
  Root->SetSize(160, 60);
  auto* button = new PaintedButton(Root->NewChildFrame());
  TFrameCaption* caption = button->CaptionControl();
  ASSERT_TRUE(caption);
  button->SetBoundsRect({20, 15, 120, 45});
  caption->SetText(u"&Open");
  EXPECT_EQ(caption->ShownText, u"Open");
  Form->SetVisible(true);
  Form->BeginUpdate(1);
  TDrawFrame::Invalidate(Root.Get());
  Form->EndUpdate();
  win::HWND window = Form->Controller()->GetHandle();
  win::InvalidateRect(window, nullptr, win::FALSE);
  win::UpdateWindow(window);

  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(win::ReadWindowPixels(window, px, w, h));
  ASSERT_GE(w, 160);
  ASSERT_GE(h, 60);
  auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y * w + x)] & 0xFFFFFF; };
  // The frame is blue; the text is the only dark ink, and all of it lies inside the frame.
  EXPECT_EQ(at(20, 15), 0x0000FFu);
  EXPECT_EQ(at(119, 44), 0x0000FFu);
  EXPECT_EQ(at(5, 5), 0xFFFFFFu);
  int dark = 0, left = w, right = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x) {
      std::uint32_t c = at(x, y);
      if (((c >> 16) & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128 && (c & 0xFF) < 128) {
        ++dark;
        EXPECT_TRUE(x > 20 && x < 119 && y > 15 && y < 44) << x << "," << y;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  EXPECT_GT(dark, 20);
  // Centred: about as much room on either side.
  EXPECT_NEAR((left - 21) - (118 - right), 0, 4) << left << ".." << right;
}

}  // namespace
}  // namespace kyvtest
