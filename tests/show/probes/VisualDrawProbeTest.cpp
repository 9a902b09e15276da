// Independent probes of what boxes and effect slides put on the off-screen screen: box fills
// against references computed here from the corner colours of each gradient kind, and the
// backgrounds an effect slide borrows from the two slides of its transition.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvBox.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvSlideEffect.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class TDrawNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

constexpr int DrawSW = 48, DrawSH = 27;

// Slide 1 of a built show whose show size equals the slide, colours as stored.
class DrawSlide {
 public:
  explicit DrawSlide(ShowBuilder& show) : FOldStored(ColorConversionDisabled.exchange(true)) {
    Source = MakeRef<TDrawNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{DrawSW, DrawSH};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = {DrawSW, DrawSH};
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {DrawSW, DrawSH};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~DrawSlide() {
    Slide.Reset();
    Host.Reset();
    ColorConversionDisabled.store(FOldStored);
  }
  TRef<TDrawNoFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;

 private:
  bool FOldStored;
};

// Stored colours are 0x00BBGGRR.
int Stored(const Rgba& c) {
  return int(c.b) << 16 | int(c.g) << 8 | int(c.r);
}

class VisualDrawProbe : public DrawerScreen<DrawSW, DrawSH> {
 protected:
  TRef<TSysBitmap> Draw(TKyvSlide* slide) {
    slide->SetTime(0, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { slide->Draw(d); }));
    return Shot();
  }
};

TEST_F(VisualDrawProbe, BoxFillsFollowTheirCornerColours) {
  const Rgba c1{200, 30, 40}, c2{20, 60, 220};
  auto u = [](int x) { return (x + 0.5) / DrawSW; };
  auto v = [](int y) { return (y + 0.5) / DrawSH; };
  struct Case {
    const char* Mode;
    int Alpha1, Alpha2;
    Rgba First, Second;
    std::function<Rgba(int, int)> Want;  // over the black background
  };
  const Rgba white{255, 255, 255};
  const Case cases[] = {
      {"Solid", 255, 255, c1, c2, [&](int, int) { return c1; }},
      {"HGradient", 255, 255, c1, c2, [&](int x, int) { return Mix(c1, c2, u(x)); }},
      {"VGradient", 255, 255, c1, c2, [&](int, int y) { return Mix(c1, c2, v(y)); }},
      // Corners c1, the mix, the mix, c2: colour 2's share is the mean of u and v.
      {"TLBRGradient", 255, 255, c1, c2,
       [&](int x, int y) { return Mix(c1, c2, (u(x) + v(y)) / 2); }},
      {"TRBLGradient", 255, 255, c1, c2,
       [&](int x, int y) { return Mix(c1, c2, (1 - u(x) + v(y)) / 2); }},
      {"Solid", 0, 255, c1, c2,
       [](int, int) {
         return Rgba{0, 0, 0};
       }},
      // From transparent to white over black: the coverage itself.
      {"VGradient", 0, 255, white, white,
       [&](int, int y) {
         return Mix(Rgba{0, 0, 0}, white, v(y));
       }},
      {"vgradient", 255, 255, c1, c2, [&](int, int y) { return Mix(c1, c2, v(y)); }},
      {"Radial", 255, 255, c1, c2, [&](int, int) { return c1; }},
  };
  for (const Case& c : cases) {
    ShowBuilder show(DrawSW, DrawSH);
    show.AddSlide(1000)
        .Object("X", "Box")
        .Set("Size", std::to_string(DrawSW) + "," + std::to_string(DrawSH))
        .Set("FillMode", c.Mode)
        .Set("Color1", Stored(c.First))
        .Set("Alpha1", c.Alpha1)
        .Set("Color2", Stored(c.Second))
        .Set("Alpha2", c.Alpha2)
        .KeyPoint(0);
    DrawSlide s(show);
    TRef<TSysBitmap> shot = Draw(s.Slide.Get());
    EXPECT_EQ(CountMismatches(shot.Get(), c.Want, [](int, int) { return false; }), 0)
        << c.Mode << " " << c.Alpha1;
  }
}

TEST_F(VisualDrawProbe, EffectSlideBorrowsBackgrounds) {
  // Slide A red, slide B blue; the effect slide's own background green.
  const TFColor red{0, 0, 255}, blue{255, 0, 0}, green{0, 255, 0};
  struct Case {
    int CustomEffBg;
    float Progress;
    Rgba Want;
  };
  const Case cases[] = {
      {0, 0.25f, {0, 255, 0}},
      {1, 0.25f, {255, 0, 0}},
      {2, 0.6f, {0, 0, 255}},
      // B's background at trunc... 255 - trunc(0.75 x 255) = 64 over A's.
      {3, 0.25f, {191, 0, 64}},
      {3, 0.0f, {255, 0, 0}},
      {3, 1.0f, {0, 0, 255}},
      {7, 0.5f, {0, 255, 0}},
  };
  for (const Case& c : cases) {
    ShowBuilder show(DrawSW, DrawSH);
    show.AddSlide(1000);
    DrawSlide a(show), b(show);
    a.Slide->SetBackgroundColor1(red);
    b.Slide->SetBackgroundColor1(blue);
    TRef<TIniFile> doc = ParseProject("[Effect]\r\nCustomEffBg=" + std::to_string(c.CustomEffBg) +
                                      "\r\nopt_scr_width=" + std::to_string(DrawSW) +
                                      "\r\nopt_scr_height=" + std::to_string(DrawSH) + "\r\n");
    TIniSection* params = doc->FindSection(u"Effect");
    auto filter = MakeRef<TRealSlideFilter>(params);
    TRef<TKyvSlide> effect = MakePlainEffectSlide(a.Host.Get(), params, 1);
    ASSERT_TRUE(effect);
    effect->SetBackgroundColor1(green);
    filter->SetEffectSlide(effect.Get());
    EXPECT_TRUE(effect->IsEffectSlide);
    filter->SetProgress(c.Progress);
    // The effect slide runs from 0 to 2000 ms over the whole transition.
    EXPECT_DOUBLE_EQ(effect->SlideTime, 2000.0 * c.Progress) << c.CustomEffBg;
    filter->DrawSlides(a.Slide.Get(), b.Slide.Get());
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { effect->Draw(d); }));
    TRef<TSysBitmap> shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(), [&](int, int) { return c.Want; }, [](int, int) { return false; }),
              0)
        << c.CustomEffBg << " " << c.Progress;
  }
}

}  // namespace
}  // namespace kyvtest
