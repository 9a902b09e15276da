// Independent probes of the button object: the skin width a caption needs, worked out by hand,
// and a button made by the program's factory with a custom theme and a caption: the theme's
// height and minimum, the caption margin, the skin key, letter case of theme names and the
// fallback theme.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/KyvButton.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvText.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

TEST(ButtonWidthProbe, WidestOfHeightMinimumAndCaption) {
  const struct {
    int H;
    float MinWidth, OffsetX, Margin;
    double Aspect;
    int Want;
  } cases[] = {
      {400, 0, 100, 0, 2.0, 1200},     // 400 + 400 x 2
      {400, 100, 50, 50, 2.0, 600},    // 200 + (400 - 200) x 2
      {300, 0, 100, 25, 1.5, 638},     // 300 + (300 - 75) x 1.5 = 637.5
      {402, 100, 100, 50, 3.0, 1005},  // 402 + (402 - 201) x 3
      {400, 250, 100, 0, 0.1, 1000},   // the minimum: 400 x 2.5
      {400, 0, 100, 0, -3.0, 400},     // never narrower than high
      {400, 0, 100, 100, 5.0, 400},    // the margin takes the whole height
  };
  for (const auto& c : cases)
    EXPECT_EQ(ButtonSkinWidth(c.H, c.MinWidth, c.OffsetX, c.Margin, c.Aspect), c.Want)
        << c.H << " " << c.MinWidth << " " << c.OffsetX << " " << c.Margin << " " << c.Aspect;
  for (double aspect : {1e308, -1e308, double(NAN), double(INFINITY)}) {
    const int w = ButtonSkinWidth(400, 1e30f, 1e30f, -1e30f, aspect);
    EXPECT_GE(w, 0) << aspect;
    EXPECT_LE(w, MaxButtonSkinSide) << aspect;
  }
}

class TButtonNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

class ButtonSlide {
 public:
  explicit ButtonSlide(const std::string& theme) {
    ShowBlock& button = Show.AddSlide(1000).Object("B", "Button").Set("Theme", theme);
    button.KeyPoint(0).Set("ScaleX", 20).Set("ScaleY", 20);
    button.Object("Caption", "Text").Set("Text", "\"Go\"").KeyPoint(0);
    Source = MakeRef<TButtonNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{1920, 1080};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = {1920, 1080};
    Ini = ParseProject(Show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {1920, 1080};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~ButtonSlide() {
    Slide.Reset();
    Host.Reset();
  }
  TKyvButton* Button() { return dynamic_cast<TKyvButton*>(Slide->GetChild(0)); }

  ShowBuilder Show;
  TRef<TButtonNoFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

std::string NarrowButton(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

TEST(ButtonObjectProbe, CustomThemeCaptionMarginAndSkinKey) {
  ButtonSlide s("CustomBtn:not json");
  TKyvButton* button = s.Button();
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->GetCaption(), nullptr);
  EXPECT_EQ(NarrowButton(button->Theme), "CustomBtn:not json");
  // The wizard's face is 402 high; a custom theme asks for at least its height.
  EXPECT_EQ(button->SkinHeight, 402);
  EXPECT_EQ(button->BtnMinWidth, 100);

  // The worked example: SkinHeight 400, margin 0, offset 100, no minimum, caption 2 : 1.
  button->SkinHeight = 400;
  button->BtnMinWidth = 0;
  button->BtnOffsetX = 100;
  button->SetCaptionMargin(0);
  EXPECT_EQ(button->CaptionMargin(), 0);
  button->UpdateSkinWidth(2.0);
  EXPECT_EQ(button->SkinWidth, 1200);
  EXPECT_EQ(NarrowButton(button->SkinKey()), "Button: 0:1200:0:0:0:CustomBtn:not json");

  button->SetCaptionMargin(30);
  EXPECT_FLOAT_EQ(button->CaptionMargin(), 30);
  button->UpdateSkinWidth(2.0);
  EXPECT_EQ(button->SkinWidth, 960);  // 400 + (400 - 120) x 2

  // Another letter case is the same theme.
  button->SetTheme(u"CUSTOMBTN:NOT JSON");
  EXPECT_EQ(NarrowButton(button->Theme), "CustomBtn:not json");

  button->SetState(2);
  EXPECT_EQ(button->State, 2);
  button->SetState(9);
  EXPECT_EQ(button->State, 0);
}

TEST(ButtonObjectProbe, MissingThemeFileFallsBack) {
  ButtonSlide s("NoSuchTheme");
  TKyvButton* button = s.Button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(NarrowButton(button->Theme), "Aqua");
}

}  // namespace
}  // namespace kyvtest
