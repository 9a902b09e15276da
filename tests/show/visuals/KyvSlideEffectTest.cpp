// The slide effect: the filter made from an effect's parameters with its effect slide, the
// effect slide's time over the transition, what the two slides lend to it, and a cross-fade of
// both slides' layers drawn by the real transition drawing against a CPU reference.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>

#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "core/base/kvExceptions.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvSlideEffect.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

// OpenRaw answers null for every name, so a show in these tests has to work without any file
// behind it.
class TEffectNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// Slides 1 and 2 of a project are the outgoing and incoming slides; slide 3's section serves as
// the effect's parameters (keys and object tree, as the effect reader hands them over).
class EffectShow {
 public:
  // Colors takes the old flag in the initializer list, before the body overwrites it, so the
  // destructor can put back what the test found. Everything is loaded here from the builder's
  // text, so keys set on the builder after this point have no effect on the slides or on Params.
  EffectShow(ShowBuilder& show, float width, float height) : Colors(ColorConversionDisabled) {
    ColorConversionDisabled = true;
    Source = MakeRef<TEffectNoFiles>();
    // The size callback captures width and height by value because the host calls it after this
    // constructor's arguments are gone. The section lookup answers null for every name.
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [width, height] {
          return TSize{std::int32_t(width), std::int32_t(height)};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Ini = ParseProject(show.ProjectText());
    for (int n = 1; n <= 2; ++n) {
      auto slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
      slide->Size = {width, height};
      // The section names count from 1 and the slide index from 0, so Slide1 is loaded with index
      // 0 and Slide2 with index 1.
      slide->LoadFromShow(Ini->FindSection(u"Main"),
                          Ini->FindSection(n == 1 ? u"Slide1" : u"Slide2"),
                          Ini->FindSection(u"Times"), n - 1, 0, 0, false);
      // Each slide is placed at its own start. With two slides of 1000 ms, that is 0 for A and
      // 1000 for B.
      slide->SetTime(slide->Start, true);
      (n == 1 ? A : B) = slide;
    }
    // Params is a plain pointer into the parsed project, so it is valid while Ini holds that
    // project.
    Params = Ini->FindSection(u"Slide3");
  }
  // The slides go before the host they were created with, and the colour flag comes back last. The
  // other members follow in reverse order of declaration, so Factory outlasts both slides. A
  // filter declared after the EffectShow in a test is destroyed before any of this.
  ~EffectShow() {
    A.Reset();
    B.Reset();
    Host.Reset();
    ColorConversionDisabled = Colors;
  }
  // The incoming slide B is passed as the owner of the effect. The returned reference is taken
  // while the local one still holds the filter, so the object survives the return. If the hook
  // gives another kind of filter, the expectation fails and the result is null.
  TRef<TRealSlideFilter> MakeFilter() {
    TRef<TDrawFilter> filter = SlideEffectHook(B.Get(), Params);
    auto* real = dynamic_cast<TRealSlideFilter*>(filter.Get());
    EXPECT_NE(real, nullptr);
    return TRef<TRealSlideFilter>(real);
  }

  bool Colors;
  TestFactoryScope Factory;
  TRef<TEffectNoFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> A, B;
  TIniSection* Params = nullptr;
};

// Slide 1 solid red with two objects, slide 2 a blue-to-black vertical gradient with one, and
// the effect's own background solid green.
void BuildShow(ShowBuilder& show) {
  // Colours are written as decimal numbers with red in the lowest byte: 255 is 0x0000FF, red;
  // 65280 is 0x00FF00, green; 16711680 is 0xFF0000, blue.
  ShowBlock& a = show.AddSlide(1000);
  show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 255);
  a.Object("A1", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
  a.Object("A2", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
  ShowBlock& b = show.AddSlide(1000);
  show.SlideSection(2)
      .Set("bstyle", 3)
      .Set("bcolorstyle", 1)
      .Set("bcolor1", 16711680)
      .Set("bcolor2", 0);
  b.Object("B1", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
  // The third slide is added so that the project has a Slide3 section, which EffectShow hands over
  // as the effect's parameters.
  show.AddSlide(1000);
  show.SlideSection(3).Set("bstyle", 1).Set("bcolor", 65280);
}

TEST(KyvSlideEffectTest, FilterAndEffectSlideComeFromTheParameters) {
  struct KeyCase {
    std::map<std::string, std::string> Keys;
    bool TransparentBg;
    int CustomEffBg;
    double End;
    float Width, Height;
  };
  // The first case sets no keys and expects the defaults: 2000 ms and 1920 x 1080, although the
  // show itself is 64 x 36. The last case gives unusable values: "yes" reads as false, "x" as 0,
  // and a width of 0 falls back to 1920.
  const KeyCase cases[] = {
      {{}, false, 0, 2000, 1920, 1080},
      {{{"TransparentBg", "1"},
        {"CustomEffBg", "3"},
        {"CustomEffTime", "700"},
        {"opt_scr_width", "640"},
        {"opt_scr_height", "360"}},
       true,
       3,
       700,
       640,
       360},
      {{{"TransparentBg", "yes"}, {"CustomEffBg", "x"}, {"opt_scr_width", "0"}},
       false,
       0,
       2000,
       1920,
       1080},
  };
  for (const KeyCase& c : cases) {
    ShowBuilder show(64, 36);
    BuildShow(show);
    // The keys must be in the builder before EffectShow is constructed on the next line, since
    // that is where the project text is parsed.
    for (auto& [k, v] : c.Keys) show.SlideSection(3).Set(k, v);
    EffectShow s(show, 64, 36);
    TRef<TRealSlideFilter> filter = s.MakeFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->TransparentBg(), c.TransparentBg);
    EXPECT_EQ(filter->CustomEffBg, c.CustomEffBg);
    TKyvSlide* slide = filter->EffectSlide();
    ASSERT_NE(slide, nullptr);
    EXPECT_TRUE(slide->IsEffectSlide);
    EXPECT_FALSE(slide->TracksChanges());
    EXPECT_EQ(slide->SlideIndex, -1);
    EXPECT_EQ(slide->Start, 0);
    EXPECT_EQ(slide->End, c.End);
    EXPECT_EQ(slide->Size.x, c.Width);
    EXPECT_EQ(slide->Size.y, c.Height);
    EXPECT_EQ(slide->Host.Get(), s.Host.Get());
    EXPECT_EQ(slide->Background.Color1, FColor(0, 255, 0));
  }
}

TEST(KyvSlideEffectTest, WithoutParametersOrEffectSlideTheFactoryCrossFades) {
  ShowBuilder show(64, 36);
  BuildShow(show);
  EffectShow s(show, 64, 36);
  // Null parameters give a plain cross-fade. The typeid comparison asks for exactly TAlphaFilter,
  // so a class derived from it would fail.
  TRef<TDrawFilter> plain = SlideEffectHook(s.B.Get(), nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(typeid(*plain), typeid(TAlphaFilter));

  // The maker is taken out for a single call and put back before the assertion, because a failed
  // ASSERT leaves the test at once and would otherwise leave the hook empty for later tests.
  const TEffectSlideMaker old = EffectSlideMakerHook.exchange(nullptr);
  TRef<TDrawFilter> unmade = SlideEffectHook(s.B.Get(), s.Params);
  EffectSlideMakerHook = old;
  ASSERT_TRUE(unmade);
  EXPECT_EQ(typeid(*unmade), typeid(TAlphaFilter));

  // The transition factory reaches the maker for code 12 once it is installed.
  const TCustomTransitionHook before = CustomTransitionHook;
  // This call installs the custom transition hook, which is global. The value saved above is
  // written back as soon as the filter is made, before the result is checked.
  KyvSlideEffectInitialization();
  auto effect = MakeRef<TKyvEffect>(12);
  effect->CustomEffect = TRef<TRefObject>(s.Params);
  TRef<TDrawFilter> made =
      MakeTransitionFilter(TRect{0, 0, 64, 36}, effect.Get(), 1000, 0, s.B.Get());
  CustomTransitionHook = before;
  EXPECT_NE(dynamic_cast<TRealSlideFilter*>(made.Get()), nullptr);

  // Only a show slide owns a slide effect.
  auto other = MakeRef<TKyvEffect>(1);
  EXPECT_THROW(SlideEffectHook(other.Get(), s.Params), EAssertionFailed);
}

// The effect slide's time is progress times its own 2000 ms, not the 800 ms given to Setup: at
// 0.25 it stands at 500, where the transition's duration would give 200.
TEST(KyvSlideEffectTest, ProgressRunsTheEffectSlideOverItsOwnTimeWhateverTheDuration) {
  ShowBuilder show(64, 36);
  BuildShow(show);
  show.SlideRoot(3).Object("E", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
  EffectShow s(show, 64, 36);
  TRef<TRealSlideFilter> filter = s.MakeFilter();
  filter->Setup(TRect{0, 0, 64, 36}, 800, 0);
  for (float p : {0.0f, 0.25f, 1.0f}) {
    filter->SetProgress(p);
    EXPECT_EQ(filter->CurrentProgress, p);
    EXPECT_DOUBLE_EQ(filter->EffectSlide()->SlideTime, 2000.0 * p) << p;
  }
  // With the effect item gone there is no slide to move, and SetProgress must throw rather than
  // pass over it.
  filter->EffectItem.Reset();
  EXPECT_THROW(filter->SetProgress(0.5f), EAssertionFailed);
}

TEST(KyvSlideEffectTest, SlidesLendBackgroundsAndObjectsByCustomEffBg) {
  const TFColor red = FColor(255, 0, 0), blue = FColor(0, 0, 255), green = FColor(0, 255, 0);
  struct LendCase {
    int CustomEffBg;
    std::uint8_t Mode;
    TFColor Color1;
    float Mix;
    std::size_t ObjectsA, ObjectsB;
  };
  // Values 0 and 9 keep the effect's own green and borrow no objects. Value 1 lends slide 1's red
  // and its two objects; 2 lends slide 2's gradient and its one object, which also lands in
  // ObjectsA. Value 3 lends both: slide 1 as the base, slide 2 as the second background and
  // ObjectsB.
  const LendCase cases[] = {
      {0, BgSolid, green, 0, 0, 0},       {1, BgSolid, red, 0, 2, 0},
      {2, BgVertGradient, blue, 0, 1, 0}, {3, BgSolid, red, 0.25f, 2, 1},
      {9, BgSolid, green, 0, 0, 0},
  };
  for (const LendCase& c : cases) {
    ShowBuilder show(64, 36);
    BuildShow(show);
    show.SlideSection(3).Set("CustomEffBg", c.CustomEffBg);
    EffectShow s(show, 64, 36);
    TRef<TRealSlideFilter> filter = s.MakeFilter();
    // The progress is set before the slides are drawn because case 3 expects it back as BgMix,
    // 0.25.
    filter->SetProgress(0.25f);
    filter->DrawSlides(s.A.Get(), s.B.Get());
    TKyvSlide* e = filter->EffectSlide();
    EXPECT_EQ(e->Background.Mode, c.Mode) << c.CustomEffBg;
    EXPECT_EQ(e->Background.Color1, c.Color1) << c.CustomEffBg;
    EXPECT_FLOAT_EQ(e->BgMix, c.Mix) << c.CustomEffBg;
    EXPECT_EQ(e->ObjectsA.size(), c.ObjectsA) << c.CustomEffBg;
    EXPECT_EQ(e->ObjectsB.size(), c.ObjectsB) << c.CustomEffBg;
    if (c.CustomEffBg == 3) {
      EXPECT_EQ(e->SecondBackground.Mode, BgVertGradient);
      EXPECT_EQ(e->SecondBackground.Color1, blue);
    }
    // A fill item is not a show slide, so passing one as the outgoing item must be refused.
    auto item = MakeRef<TFillItem>();
    EXPECT_THROW(filter->DrawSlides(item.Get(), s.B.Get()), EAssertionFailed);
  }
}

class KyvSlideEffectDrawTest : public DrawerScreen<64, 36> {};

TEST_F(KyvSlideEffectDrawTest, CrossFadeAtAQuarterShowsTheIncomingLayerAtAQuarterOpacity) {
  ShowBuilder show(W, H);
  BuildShow(show);
  // A solid blue incoming background keeps the reference flat.
  show.SlideSection(2).Set("bstyle", 1).Set("bcolor", 16711680);
  // The effect slide gets the size of the test screen; without these keys it would be 1920 x 1080.
  show.SlideSection(3).Set("CustomEffBg", 3).Set("opt_scr_width", W).Set("opt_scr_height", H);
  EffectShow s(show, W, H);
  auto transition = MakeRef<TKyvFilter>();
  transition->Effect = MakeRef<TKyvEffect>(12);
  transition->Effect->CustomEffect = TRef<TRefObject>(s.Params);
  // Time 250 of a 1000 ms duration gives progress 0.25. The test never calls SetProgress itself,
  // so the check after the frame shows that the drawing passed it on.
  transition->Duration = 1000;
  transition->Time = 250;
  TRef<TRealSlideFilter> filter = s.MakeFilter();
  filter->Setup(TRect{0, 0, W, H}, 1000, 0);
  transition->Filter = TRef<TDrawFilter>(filter.Get());
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    d->DrawTransition(s.A.Get(), s.B.Get(), transition.Get(), FullView(W, H), {float(W), float(H)});
  }));
  EXPECT_FLOAT_EQ(filter->CurrentProgress, 0.25f);
  // The layer of the incoming slide is drawn at 255 - trunc(0.75 x 255) = 64 over red.
  const Rgba want = Mix(Rgba{255, 0, 0}, Rgba{0, 0, 255}, 64 / 255.0);
  TRef<TSysBitmap> shot = Shot();
  EXPECT_EQ(CountMismatches(
                shot.Get(), [&](int, int) { return want; }, [](int, int) { return false; }),
            0);
  // Both slides' objects were drawn in their captures and again lent to the effect slide.
  EXPECT_EQ(static_cast<TTestObject*>(s.A->GetChild(0))->Draws, 2);
  EXPECT_EQ(static_cast<TTestObject*>(s.B->GetChild(0))->Draws, 2);
}

TEST_F(KyvSlideEffectDrawTest, TransparentBgCapturesBothSlidesWithoutTheirBackgroundLayers) {
  struct CaptureCase {
    bool TransparentBg;
    int A1, A2, B1;  // draws of the slides' objects; A1 is slide 1's splitter
  };
  // CustomEffBg is left at 0, so no objects are lent and each count comes from the capture alone.
  // With the flag set, slide 1 leaves out its splitter but still draws the object after it. Slide
  // 2 has no splitter, so its object is drawn in both cases.
  for (const CaptureCase& c : {CaptureCase{false, 1, 1, 1}, CaptureCase{true, 0, 1, 1}}) {
    ShowBuilder show(W, H);
    BuildShow(show);
    show.SlideSection(3).Set("TransparentBg", c.TransparentBg);
    EffectShow s(show, W, H);
    s.A->GetChild(0)->IsSplitter = true;
    auto transition = MakeRef<TKyvFilter>();
    transition->Effect = MakeRef<TKyvEffect>(12);
    transition->Duration = 1000;
    transition->Time = 100;
    TRef<TRealSlideFilter> filter = s.MakeFilter();
    filter->Setup(TRect{0, 0, W, H}, 1000, 0);
    transition->Filter = TRef<TDrawFilter>(filter.Get());
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawTransition(s.A.Get(), s.B.Get(), transition.Get(), FullView(W, H),
                        {float(W), float(H)});
    }));
    EXPECT_EQ(static_cast<TTestObject*>(s.A->GetChild(0))->Draws, c.A1) << c.TransparentBg;
    EXPECT_EQ(static_cast<TTestObject*>(s.A->GetChild(1))->Draws, c.A2) << c.TransparentBg;
    EXPECT_EQ(static_cast<TTestObject*>(s.B->GetChild(0))->Draws, c.B1) << c.TransparentBg;
    // The flag is lent for the captures only.
    EXPECT_EQ(s.A->CaptureMode, 0);
    // The effect slide keeps its own green background.
    TRef<TSysBitmap> shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(),
                  [](int, int) {
                    return Rgba{0, 255, 0};
                  },
                  [](int, int) { return false; }),
              0);
  }
}

// Picture objects are real picture objects; everything else the fixture's test objects.
TRef<TKyvObject> MakeWithPictures(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  // Without a real TKyvImage the effect slide would hold a test object here, and the cast to
  // TKyvImage further down would give null.
  if (type == kot_StaticImage) return NewKyvObject<TKyvImage>(parent, props);
  return MakeTestObject(type, parent, props);
}

TEST_F(KyvSlideEffectDrawTest, PicturesStandingForASlideShowItsRenderingAndLetItGoAfter) {
  struct BufferCase {
    int Buffer;
    Rgba Want;
  };
  // Outgoing solid red, incoming solid blue; the effect slide's own green stays hidden.
  const BufferCase cases[] = {{1, Rgba{255, 0, 0}}, {2, Rgba{0, 0, 255}}};
  for (const BufferCase& c : cases) {
    ShowBuilder show(W, H);
    BuildShow(show);
    show.SlideSection(2).Set("bstyle", 1).Set("bcolor", 16711680);
    show.SlideSection(3).Set("opt_scr_width", W).Set("opt_scr_height", H);
    show.SlideRoot(3)
        .Object("Buffer", "Image")
        .Set("ReplaceWithEffectBuffer", c.Buffer)
        .Set("Antialiased", 0)
        .KeyPoint(0);
    EffectShow s(show, W, H);
    // The factory is swapped after slides 1 and 2 are loaded and restored right after MakeFilter,
    // so it covers just the creation of the effect slide and its objects.
    const TKyvObjectFactory old = KyvObjectFactoryHook.exchange(&MakeWithPictures);
    TRef<TRealSlideFilter> filter = s.MakeFilter();
    KyvObjectFactoryHook = old;
    filter->Setup(TRect{0, 0, W, H}, 1000, 0);
    auto transition = MakeRef<TKyvFilter>();
    transition->Effect = MakeRef<TKyvEffect>(12);
    transition->Duration = 1000;
    // Halfway through, a blend of the slides would show a mixture of red and blue. Expecting one
    // pure colour proves that the picture shows a single slide's rendering.
    transition->Time = 500;
    transition->Filter = TRef<TDrawFilter>(filter.Get());
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawTransition(s.A.Get(), s.B.Get(), transition.Get(), FullView(W, H),
                        {float(W), float(H)});
    }));
    TRef<TSysBitmap> shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(), [&](int, int) { return c.Want; }, [](int, int) { return false; }),
              0)
        << c.Buffer;
    auto* image = dynamic_cast<TKyvImage*>(filter->EffectSlide()->GetChild(0));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Picture);
    // The stand-in keeps no slide target once the frame is done.
    std::int32_t index = 0;
    // The check passes when the picture has no tags at all as well as when none of them is a
    // render target.
    EXPECT_FALSE(image->Picture->Tags &&
                 image->Picture->Tags->FindByClass<TRenderTargetTexture>(index));
  }
}

}  // namespace
}  // namespace kyvtest
