// Box objects drawn by the real draw manager on the off-screen device: solid and gradient fills
// against a CPU reference, what draws nothing (splitters, transparent boxes), reading the keys,
// and the drop shadow under the box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/base/kvExceptions.h"
#include "image/color/qxColorProfile.h"
#include "image/store/kvLoadCallBack.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvBox.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class TBoxNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// Slide 1 of a built show, on a host of show size 640 x 360, objects made by the program's own
// factory.
class BoxSlide {
 public:
  BoxSlide(ShowBuilder& show, float width, float height, bool storedColors = true)
      : FOldStored(ColorConversionDisabled.exchange(storedColors)) {
    Source = MakeRef<TBoxNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{640, 360};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = {640, 360};
    if (!storedColors) Host->ColorProfile = TRef<TColorProfile>(AdobeRGBProfile);
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
    Slide->SetTime(0, true);
  }
  ~BoxSlide() {
    Slide.Reset();
    Host.Reset();
    ColorConversionDisabled.store(FOldStored);
  }
  TKyvBox* Box(int i) { return dynamic_cast<TKyvBox*>(Slide->GetChild(i)); }

  TRef<TBoxNoFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;

 private:
  bool FOldStored;
};

// Colours as the show stores them: 0x00BBGGRR.
int Stored(std::uint32_t argb) {
  return static_cast<int>(((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF));
}

constexpr int W = 64, H = 48;
// The box of the drawing cases: 32 x 24 centred on the slide.
constexpr int BoxLeft = 16, BoxTop = 12, BoxW = 32, BoxH = 24;
constexpr std::uint32_t BoxRed = 0xFFC81E28, BoxBlue = 0xFF1432DC, BoxBlack = 0xFF000000;

struct FillCase {
  const char* Name;
  const char* Type;
  const char* FillMode;
  std::uint32_t Color1, Color2;  // alpha bytes are Alpha1 and Alpha2
  double Opacity;
  // Colour at (u, v) across the box, 0..1 from the top-left corner; nil: nothing drawn.
  std::function<Rgba(double u, double v)> Reference;
};

Rgba Between(double t) {
  return Mix(Unpack(BoxRed), Unpack(BoxBlue), t);
}

const FillCase FillCases[] = {
    {"solid", "Box", "Solid", BoxRed, BoxBlue, 100, [](double, double) { return Unpack(BoxRed); }},
    {"frame type, default fill", "Frame", nullptr, BoxRed, BoxBlue, 100,
     [](double, double) { return Unpack(BoxRed); }},
    {"horizontal", "Box", "hgradient", BoxRed, BoxBlue, 100,
     [](double u, double) { return Between(u); }},
    {"vertical", "Box", "VGradient", BoxRed, BoxBlue, 100,
     [](double, double v) { return Between(v); }},
    {"top-left to bottom-right", "Box", "TLBRGradient", BoxRed, BoxBlue, 100,
     [](double u, double v) { return Between((u + v) / 2); }},
    {"top-right to bottom-left", "Box", "TRBLGradient", BoxRed, BoxBlue, 100,
     [](double u, double v) { return Between((1 - u + v) / 2); }},
    {"unknown fill mode is solid", "Box", "Radial", BoxRed, BoxBlue, 100,
     [](double, double) { return Unpack(BoxRed); }},
    {"half opacity", "Box", "Solid", BoxRed, BoxBlue, 50,
     [](double, double) { return Mix(Unpack(BoxBlack), Unpack(BoxRed), 0.5); }},
    // Straight colours and alpha both run across the box, blended over the black background.
    {"from transparent", "Box", "HGradient", BoxRed & 0xFFFFFF, BoxBlue, 100,
     [](double u, double) { return Mix(Unpack(BoxBlack), Between(u), u); }},
    {"splitter", "Splitter", "Solid", BoxRed, BoxBlue, 100, nullptr},
    {"solid with Alpha1 0", "Box", "Solid", BoxRed & 0xFFFFFF, BoxBlue, 100, nullptr},
    {"gradient with both alphas 0", "Box", "HGradient", BoxRed & 0xFFFFFF, BoxBlue & 0xFFFFFF, 100,
     nullptr},
    {"opacity 0.001", "Box", "Solid", BoxRed, BoxBlue, 0.001, nullptr},
};

class KyvBoxDrawTest : public DrawerScreen<W, H> {};

TEST_F(KyvBoxDrawTest, FillsMatchTheirReference) {
  for (const FillCase& c : FillCases) {
    ShowBuilder show(W, H);
    show.AddSlide(5000);
    show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 0);
    ShowBlock& box = show.SlideRoot(1)
                         .Object("B", c.Type)
                         .Set("Size", std::to_string(BoxW) + "," + std::to_string(BoxH))
                         .Set("Color1", Stored(c.Color1))
                         .Set("Alpha1", int(c.Color1 >> 24))
                         .Set("Color2", Stored(c.Color2))
                         .Set("Alpha2", int(c.Color2 >> 24));
    if (c.FillMode) box.Set("FillMode", c.FillMode);
    // Placed into the slide at half its size: 32 x 24 in the middle.
    box.KeyPoint(0).Set("Opacity", c.Opacity).Set("ScaleX", 50).Set("ScaleY", 50);
    BoxSlide slide(show, W, H);
    ASSERT_NE(slide.Box(0), nullptr) << c.Name;
    ASSERT_TRUE(Frame([&](T3DDrawer* d) { slide.Slide->Draw(d); })) << c.Name;
    TRef<TSysBitmap> shot = Shot();
    auto inside = [](int x, int y) {
      return x >= BoxLeft && x < BoxLeft + BoxW && y >= BoxTop && y < BoxTop + BoxH;
    };
    // The edge pixels of the box are left to the rasteriser.
    auto edge = [&](int x, int y) {
      return inside(x, y) &&
             !(x > BoxLeft && x < BoxLeft + BoxW - 1 && y > BoxTop && y < BoxTop + BoxH - 1);
    };
    const int bad = CountMismatches(
        shot.Get(),
        [&](int x, int y) {
          if (!inside(x, y) || !c.Reference) return Unpack(BoxBlack);
          return c.Reference((x + 0.5 - BoxLeft) / BoxW, (y + 0.5 - BoxTop) / BoxH);
        },
        edge);
    EXPECT_EQ(bad, 0) << c.Name;
  }
}

// Channel filters grade through a 256-entry ramp sampled at the channel's own entry.
struct GradeCase {
  const char* Name;
  int Bright, Contrast;
  Rgba Expected;  // of BoxRed (200, 30, 40)
};

const GradeCase GradeCases[] = {
    // Contrast 0: k = 1, d = bright.
    {"brighter", 20, 0, {220, 50, 60}},
    // Contrast 100: k = 10000, a hard threshold at 127.5 - bright.
    {"threshold", 20, 100, {255, 0, 0}},
};

TEST_F(KyvBoxDrawTest, AGradedBoxTakesItsKeyFramesFilters) {
  for (const GradeCase& c : GradeCases) {
    ShowBuilder show(W, H);
    show.AddSlide(5000);
    show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 0);
    show.SlideRoot(1)
        .Object("B", "Box")
        .Set("Size", "32,24")
        .Set("Color1", Stored(BoxRed))
        .KeyPoint(0)
        .Set("ScaleX", 50)
        .Set("ScaleY", 50)
        .Filter("BrightContrast")
        .Set("Bright", c.Bright)
        .Set("Contrast", c.Contrast);
    BoxSlide slide(show, W, H);
    ASSERT_TRUE(Frame([&](T3DDrawer* d) { slide.Slide->Draw(d); })) << c.Name;
    EXPECT_EQ(slide.Box(0)->BoxRecord.GradeMode, 2) << c.Name;
    TRef<TSysBitmap> shot = Shot();
    const int bad = CountMismatches(
        shot.Get(), [&](int, int) { return c.Expected; },
        [](int x, int y) {
          return !(x > BoxLeft && x < BoxLeft + BoxW - 1 && y > BoxTop && y < BoxTop + BoxH - 1);
        });
    EXPECT_EQ(bad, 0) << c.Name;
  }
}

TEST_F(KyvBoxDrawTest, TheShadowLiesUnderTheBox) {
  ShowBuilder show(W, H);
  show.AddSlide(5000);
  show.SlideSection(1).Set("bstyle", 1).Set("bcolor", Stored(0xFFFFFFFF));
  show.SlideRoot(1)
      .Object("B", "Box")
      .Set("Size", "32,24")
      .Set("Color1", Stored(BoxRed))
      .Set("ShadowEnable", true)
      .Set("ShadowSize", 2)
      .Set("ShadowOpacity", 100)
      .Set("ShadowDistance", 30)
      .Set("ShadowAngle", 45)
      .KeyPoint(0)
      .Set("ScaleX", 50)
      .Set("ScaleY", 50);
  BoxSlide slide(show, W, H);
  TKyvBox* box = slide.Box(0);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { slide.Slide->Draw(d); }));
  ASSERT_TRUE(box->Shadow);
  ASSERT_TRUE(box->Shadow->Image);
  EXPECT_EQ(box->ShadowParams.GradStart, 255);
  EXPECT_EQ(box->ShadowParams.GradKind, 8);
  EXPECT_EQ(box->ShadowParams.FillAlpha, 255);
  EXPECT_TRUE(FloatRectEqual(box->ShadowParams.Rect, TFloatRect{0, 0, 32, 24}));
  TRef<TSysBitmap> shot = Shot();
  // The box covers its shadow; beyond one corner of the box the shadow (offset by
  // sqrt(32 x 24) x 30 % = 8.3 pixels down and right) darkens the white background, beyond the
  // opposite corner nothing does.
  const Rgba centre = PixelAt(shot.Get(), 32, 24);
  EXPECT_NEAR(centre.r, 0xC8, 2);
  EXPECT_NEAR(centre.g, 0x1E, 2);
  int darkened = 0;
  for (auto [x, y] :
       {std::pair{BoxLeft + BoxW + 3, BoxTop + BoxH + 3}, std::pair{BoxLeft - 3, BoxTop - 3}})
    if (PixelAt(shot.Get(), x, y).r < 200) ++darkened;
  EXPECT_EQ(darkened, 1);

  // An unchanged box keeps its shadow; a box without a size has none to make.
  // Held, so that a new shadow can never take a freed one's address.
  TRef<TShadow> first = box->Shadow;
  box->UpdateShadow();
  EXPECT_EQ(box->Shadow.Get(), first.Get());
  box->Alpha1 = 128;
  box->UpdateShadow();
  EXPECT_NE(box->Shadow.Get(), first.Get());
  EXPECT_EQ(box->ShadowParams.GradStart, 128);
}

TEST(KyvBoxTest, ReadsItsKeys) {
  ShowBuilder show(640, 360);
  ShowBlock& root = show.AddSlide(5000);
  root.Object("ShowSized", "Box").Set("Size", "640,360").KeyPoint(0);
  root.Object("Sized", "Box").Set("Size", "100").Set("Alpha1", 300).KeyPoint(0);
  root.Object("Same", "Box")
      .Set("FillMode", "vgradient")
      .Set("Color1", Stored(BoxRed))
      .Set("Color2", Stored(BoxRed))
      .KeyPoint(0);
  root.Object("Two", "Box")
      .Set("FillMode", "HGradient")
      .Set("Color1", Stored(BoxRed))
      .Set("Color2", Stored(BoxBlue))
      .Set("Antialiased", true)
      .KeyPoint(0);
  root.Object("Cut", "Splitter").KeyPoint(0);
  BoxSlide slide(show, 1280, 720, false);

  TKyvBox* showSized = slide.Box(0);
  EXPECT_FLOAT_EQ(showSized->Size.x, 1280);  // the slide's size, not the show's
  EXPECT_FLOAT_EQ(showSized->SizeRead.x, 640);
  EXPECT_FLOAT_EQ(showSized->GetSize().y, 360);
  EXPECT_EQ(showSized->FillMode, TBoxFillMode::Solid);
  EXPECT_EQ(showSized->DisplayColor1, 0xFF000000u);
  EXPECT_FALSE(showSized->IsSplitter);

  TKyvBox* sized = slide.Box(1);
  EXPECT_FLOAT_EQ(sized->Size.x, 100);
  EXPECT_FLOAT_EQ(sized->Size.y, 0);
  EXPECT_EQ(sized->Alpha1, 255);  // a byte: out-of-range values are held at the end

  // Converted into the host's profile; equal colours give one display colour.
  TKyvBox* same = slide.Box(2);
  EXPECT_EQ(same->FillMode, TBoxFillMode::VGradient);
  EXPECT_NE(same->DisplayColor1, BoxRed);
  EXPECT_EQ(same->DisplayColor2, same->DisplayColor1);
  TKyvBox* two = slide.Box(3);
  EXPECT_EQ(two->DisplayColor1, same->DisplayColor1);
  EXPECT_NE(two->DisplayColor2, two->DisplayColor1);
  EXPECT_NE(two->DisplayColor2, BoxBlue);
  TBoxParams record;
  two->GetBoxParams(nullptr, record);
  EXPECT_EQ(record.FillMode, 6);
  EXPECT_EQ(record.SoftLeft + record.SoftTop + record.SoftRight + record.SoftBottom, 4);

  EXPECT_TRUE(slide.Box(4)->IsSplitter);
  EXPECT_THROW(BoxGradientKind(static_cast<TBoxFillMode>(5)), EAssertionFailed);
}

}  // namespace
}  // namespace kyvtest
