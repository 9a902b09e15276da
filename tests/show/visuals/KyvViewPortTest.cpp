// The viewport and its two groups: keys, sizes and click transparency, the displacement, which
// children it hands to the compositor and when it leaves its state uncommitted, and a picture
// masked by a generated soft ellipse drawn on the device against a CPU reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvViewPort.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

// Every open returns null, so a picture in these tests has to come from a registered provider and
// not from disk.
class TViewPortNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// The content picture: red rising to the right, green rising downwards, blue constant.
Rgba ContentAt(int x, int y, int w, int h) {
  // Dividing by w - 1 and h - 1 lets the last column and row reach exactly 255: with w = 96, x =
  // 95 gives 255. Both sides must therefore be larger than 1.
  return {255.0 * x / (w - 1), 255.0 * y / (h - 1), 96};
}

// The picture and the test screen share this size, so one content pixel lands on one screen pixel.
// The "96,54" sizes and the 96:54 in the mask name repeat it as text and must change along with
// it.
constexpr int PicW = 96, PicH = 54;

TRef<TImage> ContentPicture(void*, TFileSource*, const std::u16string& name) {
  // Null for any other name means the ellipse mask has to be produced elsewhere than in this
  // provider.
  if (name != u"content.png") return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(PicW, PicH, PixelFormatA8R8G8B8);
  for (int y = 0; y < PicH; ++y)
    for (int x = 0; x < PicW; ++x)
      SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1},
                        PackArgb(ContentAt(x, y, PicW, PicH)));
  // Detach gives up the local reference, so leaving the function does not release the bitmap that
  // the image now uses.
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// The viewport kinds and real pictures; everything else the fixture's test objects.
TRef<TKyvObject> MakeObjects(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  switch (type) {
    case kot_MaskRoot:
      return NewKyvObject<TKyvViewPort>(parent, props);
    case kot_MaskStencil:
      return NewKyvObject<TKyvMaskStencil>(parent, props);
    case kot_MaskContent:
      return NewKyvObject<TKyvMaskContent>(parent, props);
    case kot_StaticImage:
      return NewKyvObject<TKyvImage>(parent, props);
    default:
      return MakeTestObject(type, parent, props);
  }
}

// One slide of a project on a host whose show size is given; colours used as stored.
class ViewSlide {
 public:
  // Without factory the one installed is used.
  ViewSlide(ShowBuilder& show, float width, float height, TSize showSize,
            TKyvObjectFactory factory = &MakeObjects)
      : Old(KyvObjectFactoryHook.exchange(factory ? factory : KyvObjectFactoryHook.load())),
        Colors(ColorConversionDisabled) {
    // The previous value was saved in the initializer list, so it must not be changed any earlier
    // than here.
    ColorConversionDisabled = true;
    Source = MakeRef<TViewPortNoFiles>();
    Pictures = RegisterProvider(Source.Get(), &ContentPicture, nullptr);
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [width, height] {
          return TSize{std::int32_t(width), std::int32_t(height)};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    // The show size is set before the slide loads, because the size expectations depend on both
    // sizes: a Size key equal to the show size has to come out as the slide's size.
    Host->ScreenSize = showSize;
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
    Slide->SetTime(0, true);
  }
  // The slide, the host and the provider registration are released by hand, in that order, while
  // the test factory and the colour setting still apply. Left to the members' own destructors,
  // this would happen only after both globals had been restored.
  ~ViewSlide() {
    Slide.Reset();
    Host.Reset();
    Pictures.Reset();
    KyvObjectFactoryHook = Old;
    ColorConversionDisabled = Colors;
  }
  // Looks at the slide's first child only, so a test must add the viewport first. The result is
  // null if that child is of another kind.
  TKyvViewPort* View() { return dynamic_cast<TKyvViewPort*>(Slide->GetChild(0)); }

  // Members are initialized in declaration order, so both saved globals are captured before the
  // constructor body changes anything.
  TKyvObjectFactory Old;
  bool Colors;
  TRef<TViewPortNoFiles> Source;
  TRef<TCallbackHandle> Pictures;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

TEST(KyvViewPortTest, KeysSizesAndClickTransparency) {
  // Width and Height are the sizes expected after loading, where 0 stands for a side that no key
  // gave.
  struct KeyCase {
    const char* Name;
    std::map<std::string, std::string> Keys;
    int MaskMode;
    double DispStrength;
    float Width, Height;
    bool StencilClicks;  // TranspForClick of the groups
  };
  // Slide 960 x 540 of a 1920 x 1080 show.
  const KeyCase cases[] = {
      {"defaults", {}, 0, 100, 0, 0, true},
      {"own size",
       {{"Size", "400,300"}, {"MaskMode", "2"}, {"DispStrength", "50"}},
       2,
       50,
       400,
       300,
       true},
      {"show size follows the slide", {{"Size", "1920,1080"}}, 0, 100, 960, 540, true},
      {"one side of the show size", {{"Size", "1920"}}, 0, 100, 1920, 0, true},
      {"groups take clicks", {{"Size", "10,20"}, {"GroupClicks", "0"}}, 0, 100, 10, 20, false},
  };
  for (const KeyCase& c : cases) {
    ShowBuilder show(1920, 1080);
    ShowBlock& view = show.AddSlide(1000).Object("V", "ViewPort");
    // GroupClicks is no key of the viewport. It is a switch of this table, held back here and
    // turned into TranspForClick 0 on both groups below.
    for (auto& [k, v] : c.Keys)
      if (k != "GroupClicks") view.Set(k, v);
    view.KeyPoint(0);
    ShowBlock& stencil = view.Object("S", "MaskStencil");
    ShowBlock& content = view.Object("C", "MaskContent");
    if (c.Keys.count("GroupClicks")) {
      stencil.Set("TranspForClick", 0);
      content.Set("TranspForClick", 0);
    }
    stencil.KeyPoint(0);
    content.KeyPoint(0);
    // The slide is half the show in each direction, which tells the cases apart: "1920,1080"
    // matches the whole show and becomes 960 x 540, whereas "1920" alone matches one side only and
    // stays 1920 x 0.
    ViewSlide s(show, 960, 540, TSize{1920, 1080});
    TKyvViewPort* v = s.View();
    ASSERT_NE(v, nullptr) << c.Name;
    EXPECT_EQ(v->MaskMode, c.MaskMode) << c.Name;
    EXPECT_EQ(v->DispStrength, c.DispStrength) << c.Name;
    EXPECT_EQ(v->Size.x, c.Width) << c.Name;
    EXPECT_EQ(v->Size.y, c.Height) << c.Name;
    ASSERT_EQ(v->ChildCount(), 2) << c.Name;
    // Neither group has a Size key of its own, so the size found here must come from the viewport.
    for (int i = 0; i < 2; ++i) {
      TKyvObject* group = v->GetChild(i);
      EXPECT_EQ(group->Size.x, c.Width) << c.Name << " child " << i;
      EXPECT_EQ(group->Size.y, c.Height) << c.Name << " child " << i;
      EXPECT_EQ(group->TranspForClick, c.StencilClicks) << c.Name << " child " << i;
    }
    EXPECT_NE(dynamic_cast<TKyvMaskStencil*>(v->GetChild(0)), nullptr);
    EXPECT_NE(dynamic_cast<TKyvMaskContent*>(v->GetChild(1)), nullptr);
  }
}

// The expected value is slide height x strength / 1000, for example 540 x 100 / 1000 = 54. A
// negative strength keeps its sign, and text that is no number counts as the default 100, giving
// 108 at height 1080.
TEST(KyvViewPortTest, DisplacementIsAThousandthOfTheSlideHeightPerStrengthUnit) {
  struct DispCase {
    float SlideHeight;
    const char* Strength;
    double Want;
  };
  for (const DispCase& c : {DispCase{1080, "100", 108}, DispCase{540, "100", 54},
                            DispCase{1080, "-50", -54}, DispCase{1080, "x", 108}}) {
    ShowBuilder show(1920, 1080);
    show.AddSlide(1000).Object("V", "ViewPort").Set("DispStrength", c.Strength).KeyPoint(0);
    // The show size stays 1920 x 1080 in every case, so a displacement taken from the show's
    // height instead of the slide's would fail at 540.
    ViewSlide s(show, c.SlideHeight * 16 / 9, c.SlideHeight, TSize{1920, 1080});
    EXPECT_DOUBLE_EQ(s.View()->Displacement(), c.Want) << c.SlideHeight << " " << c.Strength;
  }
}

TEST(KyvViewPortTest, StartUpChainsTheFactoryInFrontOfThePreviousOne) {
  // The show's start-up has run: the viewport unit makes its three kinds and passes the rest on.
  ShowBuilder show(1920, 1080);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("V", "ViewPort").KeyPoint(0);
  root.Object("S", "MaskStencil").KeyPoint(0);
  root.Object("C", "MaskContent").KeyPoint(0);
  root.Object("P", "Image").KeyPoint(0);
  // With a null factory the constructor exchanges the hook for its own current value, which leaves
  // the installed chain in place for this slide.
  ViewSlide s(show, 1920, 1080, TSize{1920, 1080}, nullptr);
  ASSERT_EQ(s.Slide->ChildCount(), 4);
  // typeid demands the exact class, where a dynamic_cast would also accept a derived one.
  EXPECT_EQ(typeid(*s.Slide->GetChild(0)), typeid(TKyvViewPort));
  EXPECT_EQ(typeid(*s.Slide->GetChild(1)), typeid(TKyvMaskStencil));
  EXPECT_EQ(typeid(*s.Slide->GetChild(2)), typeid(TKyvMaskContent));
  EXPECT_EQ(typeid(*s.Slide->GetChild(3)), typeid(TKyvImage));
  // A second start-up call chains nothing twice.
  const TKyvObjectFactory installed = KyvObjectFactoryHook.load();
  KyvViewPortInitialization();
  EXPECT_EQ(KyvObjectFactoryHook.load(), installed);
}

// The soft edge of a generated mask, computed here from its definition.
double SoftEdge(double d, double r, double s) {
  // Full coverage lies inside r - s and none beyond r. Only the band of width s between them is
  // curved.
  if (d < r - s) return 255;
  if (d > r) return 0;
  // t runs from 0 at the inner rim to 1 at the outer one. For r = 47.5, s = 5.4 and d = 43.45, t
  // is 0.25, c is 0.125 and the result 255 - 32 = 223. s must be above 0, since d equal to r would
  // otherwise divide by zero.
  const double t = (d - r + s) / s;
  // Two parabolas meet at t = 0.5 with the value 0.5, so the edge has no step or kink there.
  const double c = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  return 255 - std::round(c * 255);
}

class KyvViewPortDrawTest : public DrawerScreen<PicW, PicH> {};

TEST_F(KyvViewPortDrawTest, ChildrenAreHandedOverOnlyWhenBothGroupsExist) {
  struct GroupCase {
    bool Stencil, Content;
  };
  for (const GroupCase& c : {GroupCase{true, true}, GroupCase{true, false}, GroupCase{false, true},
                             GroupCase{false, false}}) {
    ShowBuilder show(W, H);
    ShowBlock& view = show.AddSlide(1000).Object("V", "ViewPort").Set("Size", "96,54");
    view.KeyPoint(0);
    // A stray child besides the groups is never drawn as a child.
    view.Object("X", "Box").Set("W", 8).Set("H", 8).KeyPoint(0);
    if (c.Stencil) view.Object("S", "MaskStencil").KeyPoint(0);
    if (c.Content) view.Object("C", "MaskContent").KeyPoint(0);
    ViewSlide s(show, W, H, TSize{W, H});
    TKyvViewPort* v = s.View();
    // Raised by hand so that the frame shows whether drawing clears it.
    v->TransformChanged = true;
    ASSERT_TRUE(Frame([&](T3DDrawer* d) { d->DrawItem(v); }));
    const bool both = c.Stencil && c.Content;
    // A group that exists alone is still found and stored; what its missing partner prevents is
    // the clearing of TransformChanged.
    EXPECT_EQ(v->Stencil != nullptr, both ? true : c.Stencil) << c.Stencil << c.Content;
    EXPECT_EQ(v->Content != nullptr, both ? true : c.Content) << c.Stencil << c.Content;
    // Without both groups the change is reported again next frame.
    EXPECT_EQ(v->TransformChanged, !both) << c.Stencil << c.Content;
    // The stray box was added first and is therefore child 0. The static_cast holds because
    // MakeObjects leaves such kinds to MakeTestObject.
    EXPECT_EQ(static_cast<TTestObject*>(v->GetChild(0))->Draws, 0);
  }
  // With two stencils the last one is used.
  ShowBuilder show(W, H);
  ShowBlock& view = show.AddSlide(1000).Object("V", "ViewPort").Set("Size", "96,54");
  view.KeyPoint(0);
  view.Object("S1", "MaskStencil").KeyPoint(0);
  view.Object("C", "MaskContent").KeyPoint(0);
  view.Object("S2", "MaskStencil").KeyPoint(0);
  ViewSlide s(show, W, H, TSize{W, H});
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { d->DrawItem(s.View()); }));
  // Children keep the order of the project, S1, C, S2, so index 2 is the second stencil.
  EXPECT_EQ(s.View()->Stencil, s.View()->GetChild(2));
}

TEST_F(KyvViewPortDrawTest, PictureMaskedByAPresetEllipseMatchesTheReference) {
  // Softness 20 % of the smaller half side: S = 27 x 20 / 100 = 5.4 pixels.
  const double softness = 20;
  // Pixel centres count from 0, so the middle of 96 x 54 is (47.5, 26.5), and m is min(48, 27) =
  // 27.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, m = std::min(W / 2, H / 2);
  // Stretching the vertical distance by W / H turns the ellipse into a circle of radius cx, so one
  // distance serves both axes. Pixel (0, 26) lies about 47.51 from the centre, just beyond 47.5,
  // and gets 0. Dividing by 255 gives a coverage from 0 to 1.
  auto ellipse = [&](int x, int y) {
    return SoftEdge(std::hypot(x - cx, (y - cy) * W / H), cx, m * softness / 100) / 255;
  };
  struct MaskCase {
    const char* Name;
    int MaskMode;
    double Opacity;
    bool Ellipse;                              // the stencil holds the ellipse, else nothing
    std::function<double(int, int)> Coverage;  // of the content over the black slide
  };
  const MaskCase cases[] = {
      {"masked by the ellipse", 0, 100, true, ellipse},
      {"at half opacity", 0, 50, true,
       [&](int x, int y) { return ellipse(x, y) * std::round(2.55 * 50) / 255; }},
      // An empty stencil is the flat normal: the content shows undisplaced.
      {"displaced by a flat stencil", 1, 100, false, [](int, int) { return 1.0; }},
  };
  for (const MaskCase& c : cases) {
    ShowBuilder show(W, H);
    ShowBlock& view = show.AddSlide(1000)
                          .Object("V", "ViewPort")
                          .Set("Size", "96,54")
                          .Set("MaskMode", c.MaskMode);
    view.KeyPoint(0).Set("Opacity", c.Opacity);
    ShowBlock& stencil = view.Object("S", "MaskStencil");
    stencil.KeyPoint(0);
    // Without the ellipse the stencil group still exists but is empty. It must exist, because the
    // viewport needs both groups.
    if (c.Ellipse)
      stencil.Object("Ellipse", "Image")
          .Set("ImageName", "PresetedMask:96:54:1:20:0")
          .Set("Antialiased", 0)
          .KeyPoint(0);
    ShowBlock& content = view.Object("C", "MaskContent");
    content.KeyPoint(0);
    content.Object("Picture", "Image")
        .Set("ImageName", "content.png")
        .Set("Antialiased", 0)
        .KeyPoint(0);
    // The slide's background stays black.
    ViewSlide s(show, W, H, TSize{W, H});
    // The whole slide is drawn rather than the viewport alone, so the black background takes part
    // in the blend.
    ASSERT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    // Black adds nothing, so blending over it is plain scaling of the content: at coverage 0.5 the
    // blue 96 becomes 48.
    auto want = [&](int x, int y) {
      const double g = c.Coverage(x, y);
      const Rgba p = ContentAt(x, y, W, H);
      return Rgba{p.r * g, p.g * g, p.b * g};
    };
    TRef<TSysBitmap> shot = Shot();
    EXPECT_EQ(CountMismatches(shot.Get(), want, [](int, int) { return false; }), 0) << c.Name;
  }
}

}  // namespace
}  // namespace kyvtest
