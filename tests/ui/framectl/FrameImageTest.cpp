// The image control's alpha hit test, placement and dimmed copy; the panel's colour rules.
#include <gtest/gtest.h>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/StartUp.h"
#include "ui/framectl/qxCommFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

// A 4 × 1 picture whose pixel x has the alpha kAlphas[x].
constexpr std::uint8_t kAlphas[4] = {0, 1, 254, 255};

// All four pixels have the same colour, so a test can only tell them apart by alpha. The picture
// is one row high, so row 0 is the whole of it.
TRef<TImage> AlphaStrip() {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(4, 1, PixelFormatA8R8G8B8);
  for (int x = 0; x < 4; ++x) bitmap->View32(0)[x] = TFColorA{10, 20, 30, kAlphas[x]};
  return ImageFromBitmap(bitmap.Get(), false, u"strip");
}

// StartUIUnits runs before the control is made. The strip's TRef is a temporary that ends with the
// SetImage statement, so every later hit test relies on the control keeping the picture alive.
struct ImageTree : ProbeTree {
  TFrameImage* Image = nullptr;
  ImageTree() {
    StartUIUnits();
    Image = NewFrameImage(Root->NewChildFrame());
    Image->SetImage(AlphaStrip().Get(), false, 0);
  }
  // Gives one digit per pixel from left to right, so "0011" would mean that only pixels 2 and 3
  // are hit.
  std::string Hits() {
    std::string s;
    for (int x = 0; x < 4; ++x) s += Image->ContainsPoint(x, 0) ? '1' : '0';
    return s;
  }
};

TEST(FrameImage, HitTestComparesScaledPixelAlphaWithTheThreshold) {
  // A pixel counts as hit when round(alpha * Opacity) is at least HitAlpha. 256 is above the
  // largest alpha and hits nothing, while 0 and -5 let even alpha 0 through. At opacity 0 every
  // scaled alpha is 0, which fails the threshold 1.
  struct Case {
    std::int32_t HitAlpha;
    float Opacity;
    const char* Hits;  // pixels 0..3 with alphas 0, 1, 254, 255
  } cases[] = {
      {256, 1.0f, "0000"},  // the default: transparent to the mouse
      {1, 1.0f, "0111"},    // any alpha
      {0, 1.0f, "1111"},    // the whole rectangle
      {-5, 1.0f, "1111"},  {255, 1.0f, "0001"},
      {128, 0.5f, "0001"},  // round(254 * 0.5) = 127, round(255 * 0.5) = 128
      {1, 0.0f, "0000"},
  };
  for (const Case& c : cases) {
    ImageTree t;
    // With size mode 0 the control took its width from the picture.
    EXPECT_EQ(t.Image->Width, 4);
    t.Image->HitAlpha = c.HitAlpha;
    t.Image->Placement.Opacity = c.Opacity;
    EXPECT_EQ(t.Hits(), c.Hits) << c.HitAlpha << " " << c.Opacity;
  }
}

TEST(FrameImage, BackgroundAndPlacementSteerTheHitTest) {
  ImageTree t;
  // With this threshold pixels 2 and 3 (254 and 255) hit, and pixels 0 and 1 miss.
  t.Image->HitAlpha = 200;
  // The control is now larger than the 4 × 1 picture, so at (6, 2) only the background colour can
  // answer.
  t.Image->SetSize(8, 4);
  EXPECT_FALSE(t.Image->ContainsPoint(6, 2));
  t.Image->SetBackgroundColor(0x80FF0000);  // alpha 128 below the threshold
  EXPECT_FALSE(t.Image->ContainsPoint(6, 2));
  t.Image->SetBackgroundColor(0xC8FF0000);  // alpha 200
  EXPECT_TRUE(t.Image->ContainsPoint(6, 2));
  // x 8 is one past the last column, 7, so a background that passes the threshold still does not
  // count outside the control.
  EXPECT_FALSE(t.Image->ContainsPoint(8, 2));
  // Alpha 0 takes the background out again, so the checks below depend on picture pixels alone.
  t.Image->SetBackgroundColor(0);

  // Picture pixel 3 put at (5, 2): a translation.
  t.Image->SetPlacement({5, 2}, {3, 0}, {1, 0}, {0, 1});
  EXPECT_EQ(t.Image->Placement.TransformKind, 0);
  EXPECT_TRUE(t.Image->Shifted);
  EXPECT_TRUE(t.Image->ContainsPoint(5, 2));
  EXPECT_FALSE(t.Image->ContainsPoint(3, 0));

  // Scaled by 2 from the origin through the transform: control x 6 is picture x 3, x 2 picture x 1.
  t.Image->SetTransform({0, 0}, {0, 0}, {2, 0}, {0, 2});
  EXPECT_EQ(t.Image->Placement.TransformKind, 1);
  EXPECT_TRUE(t.Image->BasisValid);
  EXPECT_TRUE(t.Image->ContainsPoint(6, 0));
  EXPECT_TRUE(t.Image->ContainsPoint(4, 0));
  EXPECT_FALSE(t.Image->ContainsPoint(2, 0));  // picture pixel 1, alpha 1

  // A rotation is the general kind; parallel axes give no valid basis and hit nothing.
  t.Image->SetPlacement({0, 0}, {0, 0}, {0, 1}, {-1, 0});
  EXPECT_EQ(t.Image->Placement.TransformKind, 2);
  EXPECT_TRUE(t.Image->ContainsPoint(0, 3));
  // The determinant is 1 * 2 - 1 * 2 = 0, so no control point can be traced back to one picture
  // pixel.
  t.Image->SetPlacement({0, 0}, {0, 0}, {1, 1}, {2, 2});
  EXPECT_FALSE(t.Image->BasisValid);
  EXPECT_FALSE(t.Image->ContainsPoint(0, 0));
  // The rectangle starts as the empty union, so still being empty afterwards shows that the
  // control added nothing.
  TRect content = UnionStartRect;
  t.Image->GetContentRect(content);
  EXPECT_TRUE(IsEmptyRect(content));

  t.Image->ResetPlacement();
  EXPECT_FALSE(t.Image->Shifted);
  EXPECT_EQ(t.Image->Placement.TransformKind, 0);
  EXPECT_TRUE(t.Image->ContainsPoint(3, 0));
}

TEST(FrameImage, DisabledCopyHalvesAlphaAndSizeModeZeroWithoutImageIsEmpty) {
  ImageTree t;
  t.Image->SetEnabled(false);
  TImage* dim = t.Image->GetDisabledImage();
  ASSERT_NE(dim, nullptr);
  // Asking twice gives the same object: the dimmed copy is kept, not built per call.
  EXPECT_EQ(dim, t.Image->GetDisabledImage());
  // The shift rounds down, so 0, 1, 254, 255 become 0, 0, 127, 127.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(ColorAlpha(dim->GetPixel(x, 0)), kAlphas[x] >> 1) << x;
  // The control is still disabled here, so the null copy below comes from the missing picture and
  // not from the enabled state.
  t.Image->SetImage(nullptr, false, 0);
  EXPECT_EQ(t.Image->Width, 0);
  EXPECT_EQ(t.Image->Height, 0);
  EXPECT_FALSE(t.Image->OwnsImage);
  EXPECT_EQ(t.Image->GetDisabledImage(), nullptr);
}

// Counts how often the panel's children hear of a changed background.
class BackgroundProbe : public Probe {
 public:
  using Probe::Probe;
  int Heard = 0;
  // Counts first and then hands on to the base, which keeps its usual handling of descend.
  void BackgroundChanged(bool& descend) override {
    ++Heard;
    Probe::BackgroundChanged(descend);
  }
};

TEST(FramePanel, ColourRulesHitModesAndClicks) {
  ProbeTree t;
  StartUIUnits();
  TFramePanel* panel = NewFramePanel(t.Root->NewChildFrame());
  panel->SetSize(10, 10);
  auto* child = new BackgroundProbe(panel->NewChildFrame(), "child", &t.Log);
  // Going from transparent to opaque changes what shows behind the child, so it is told once.
  panel->SetColor(0xFF112233);
  EXPECT_EQ(child->Heard, 1);
  panel->SetColor(0xFF445566);  // opaque to opaque only repaints
  EXPECT_EQ(child->Heard, 1);
  EXPECT_EQ(panel->Color, 0xFF445566u);

  panel->SetPicture(AlphaStrip().Get(), false);
  // While a picture is set the new colour is not taken over, and the earlier one stays.
  panel->SetColor(0xFF000000);
  EXPECT_EQ(panel->Color, 0xFF445566u);

  struct Case {
    std::uint8_t Mode;
    bool Inside;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  for (Case c : cases) {
    panel->HitMode = c.Mode;
    EXPECT_EQ(panel->ContainsPoint(5, 5), c.Inside) << int(c.Mode);
    EXPECT_FALSE(panel->ContainsPoint(10, 5));
  }
}

TEST(FramePanel, FontParametersTakeTheVisibleColourOrTheOwnFont) {
  ProbeTree t;
  StartUIUnits();
  // The holder hands down a font with a transparent background.
  TFramePanel* holder = NewFramePanel(t.Root->NewChildFrame());
  holder->OwnFont.TransparentBack = true;
  holder->OwnFont.BackColor = FColor(1, 2, 3);
  holder->UseOwnFont = true;
  TFramePanel* panel = NewFramePanel(holder->NewChildFrame());
  TFontParams inherited;
  // Serves as the baseline: a transparent panel must pass on exactly what its holder gives.
  holder->GetFontParams(inherited);
  TFontParams font;
  panel->GetFontParams(font);
  EXPECT_EQ(font.BackColor, inherited.BackColor);  // transparent panel: nothing changes
  // Half-transparent is already enough to replace the inherited background, and the alpha 0x80 is
  // dropped from the font colour.
  panel->SetColor(0x80102030);
  panel->GetFontParams(font);
  EXPECT_EQ(font.BackColor, FColor(0x10, 0x20, 0x30));
  panel->OwnFont.Name = u"Own";
  panel->OwnFont.Size = 21;
  panel->UseOwnFont = true;
  panel->GetFontParams(font);
  EXPECT_EQ(font.Name, u"Own");
  EXPECT_EQ(font.Size, 21);
}

class ClickPanel : public TFramePanel {
 public:
  using TFramePanel::TFramePanel;
  int Clicks = 0;
  void Click() override {
    ++Clicks;
    TFramePanel::Click();
  }
};

TEST(FramePanel, OnlyAnUncapturedLeftPressClicksAClickablePanel) {
  ProbeTree t;
  auto* panel = new ClickPanel(t.Root->NewChildFrame());
  panel->SetSize(10, 10);
  // The first row meets all four conditions, and each other row breaks just one of them: mode,
  // button, kind or capture. A failing row therefore names the condition at fault.
  struct Case {
    std::uint8_t Mode;
    std::uint8_t Kind;
    std::int32_t Button;
    std::uint8_t Captured;
    int Clicks;
  } cases[] = {
      {2, mkDown, mbLeft, 0, 1}, {1, mkDown, mbLeft, 0, 0}, {2, mkDown, mbRight, 0, 0},
      {2, mkUp, mbLeft, 0, 0},   {2, mkDown, mbLeft, 1, 0},
  };
  for (const Case& c : cases) {
    // One panel serves all rows, so the count starts again each time.
    panel->Clicks = 0;
    panel->HitMode = c.Mode;
    auto mouse = MakeRef<qxDrawFrameUtils::TMouseData>();
    mouse->Kind = c.Kind;
    mouse->Button = c.Button;
    mouse->Captured = c.Captured;
    // The event goes straight to the panel without routing, so no position or hit test plays a
    // part.
    panel->MouseEvent(mouse.Get());
    EXPECT_EQ(panel->Clicks, c.Clicks) << int(c.Mode) << int(c.Kind) << c.Button;
  }
}

}  // namespace
}  // namespace kyvtest
