// The button object: the skin width its caption needs, the theme read from a "btn.ini" file or
// a "CustomBtn:" style (with the fallback theme), the three skins prepared and swapped by the
// slide's pointer handling, and a custom button with its caption drawn off-screen through the
// real draw manager.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "show/objects/qxKyvActions.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/KyvButton.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvText.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

// Serves theme files by name and records every name asked for.
class ThemeFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    Asked.push_back(name);
    for (const auto& [file, text] : Files)
      if (file == name) return MakeRef<TStringStream>(text);
    return nullptr;
  }
  std::vector<std::pair<std::u16string, std::string>> Files;
  std::vector<std::u16string> Asked;
};

class ColorsScope {
 public:
  ColorsScope() : FOld(ColorConversionDisabled.exchange(true)) {}
  ~ColorsScope() { ColorConversionDisabled.store(FOld); }

 private:
  bool FOld;
};

// Slide 1 of a built show on a host with the button folder "/skins/".
class ButtonSlide {
 public:
  ButtonSlide(ShowBuilder& show, float width, float height,
              std::vector<std::pair<std::u16string, std::string>> files = {}) {
    PinTestFonts();
    Source = MakeRef<ThemeFiles>();
    Source->Files = std::move(files);
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"/skins/",
        [width, height] {
          return TSize{int(width), int(height)};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~ButtonSlide() {
    Slide.Reset();
    Host.Reset();
  }
  TKyvButton* Button(int i) { return dynamic_cast<TKyvButton*>(Slide->GetChild(i)); }

  ColorsScope Colors;
  TRef<ThemeFiles> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

// Flat faces without border or rounding: normal blue-grey, hover green, pressed red (the style
// colours are written alpha, blue, green, red).
constexpr Rgba NormalFill{0x20, 0x40, 0x80};
constexpr Rgba HoverFill{0x10, 0xA0, 0x30};
constexpr Rgba PressedFill{0xB0, 0x20, 0x20};
const std::string FlatStyle =
    R"(CustomBtn:{"None":{"Border":{"Radius":0,"Width":0,"Color":"FF804020"},)"
    R"("FillColor":{"FillType":0,"Color1":"FF804020"}},)"
    R"("Hot":{"Border":{"Radius":0,"Width":0,"Color":"FF30A010"},)"
    R"("FillColor":{"FillType":0,"Color1":"FF30A010"}},)"
    R"("Pressed":{"Border":{"Radius":0,"Width":0,"Color":"FF2020B0"},)"
    R"("FillColor":{"FillType":0,"Color1":"FF2020B0"}}})";

ShowBlock& AddButton(ShowBlock& root, const std::string& theme, const std::string& caption,
                     double scale) {
  ShowBlock& button = root.Object("B", "Button").Set("Theme", theme).Set("Action", "nextslide");
  button.KeyPoint(0).Set("ScaleX", scale).Set("ScaleY", scale);
  if (!caption.empty())
    button.Object("Caption", "Text")
        .Set("Text", "\"" + caption + "\"")
        .KeyPoint(0)
        .Set("ScaleX", 80)
        .Set("ScaleY", 80);
  return button;
}

TEST(KyvButtonTest, SkinWidthFollowsTheCaption) {
  struct WidthCase {
    int H;
    float MinWidth, OffsetX, Margin;
    double Aspect;
    int Want;
  };
  const WidthCase cases[] = {
      {400, 0, 100, 0, 2.0, 1200},    // 400 + 400 x 2
      {400, 0, 100, 20, 2.0, 1040},   // the margin takes 80 off the text height
      {400, 500, 100, 0, 0.5, 2000},  // the minimum width wins
      {400, 0, 0, 0, 0.5, 400},       // never narrower than high
      {400, 0, 100, 0, NAN, 400},     // no measurable caption
      {400, 0, 1e30f, 0, 1.0, MaxButtonSkinSide},
      {400, 0, 100, 0, 1e300, MaxButtonSkinSide},
  };
  for (const WidthCase& c : cases)
    EXPECT_EQ(ButtonSkinWidth(c.H, c.MinWidth, c.OffsetX, c.Margin, c.Aspect), c.Want)
        << c.MinWidth << " " << c.OffsetX << " " << c.Margin << " " << c.Aspect;
}

TEST(KyvButtonTest, CustomThemeSkinIsAsWideAsTheCaptionNeeds) {
  ShowBuilder show(960, 540);
  AddButton(show.AddSlide(1000), FlatStyle, "Press me", 20);
  ButtonSlide s(show, 960, 540);
  s.Slide->SetTime(0, true);
  TKyvButton* button = s.Button(0);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->Producer);
  TKyvText* caption = button->GetCaption();
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->IsButtonCaption());
  EXPECT_TRUE(caption->TranspForClick);
  EXPECT_EQ(button->SkinHeight, button->Producer->NaturalHeight);
  ASSERT_GT(caption->TextSize.y, 0);
  // The caption keeps 80 % of the height: its margin is 20.
  EXPECT_FLOAT_EQ(button->CaptionMargin(), 20);
  const double h = button->SkinHeight;
  const double aspect = caption->TextSize.x / caption->TextSize.y;
  const int want = int(std::lround(h + (h - std::lround(h * 0.2)) * aspect));
  EXPECT_EQ(button->SkinWidth, want);
  ASSERT_TRUE(button->Picture);
  EXPECT_EQ(button->Picture->Params.Size.cx, want);
  EXPECT_EQ(button->Size.x, want);
  EXPECT_EQ(button->Size.y, h);
  // Placed by the parent's height only: 20 % of 540 high, the width in proportion.
  EXPECT_NEAR(button->ScaleY * button->Size.y, 108, 0.01);
  EXPECT_NEAR(button->ScaleX * button->Size.x, 108 * want / h, 0.01);

  // The same theme in other letters is no change; a new theme is read.
  TButtonProducer* producer = button->Producer.Get();
  std::u16string upper = button->Theme;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  button->SetTheme(upper);
  EXPECT_EQ(button->Producer.Get(), producer);
  EXPECT_NE(button->Theme, upper);
  caption->SetTextColor({1, 2, 3});
  caption->SetTextColorClick({4, 5, 6});
  button->SetTheme(u"CustomBtn:not json");
  EXPECT_NE(button->Producer.Get(), producer);
  EXPECT_EQ(button->Theme, u"CustomBtn:not json");
  // All three caption colours follow the new theme.
  EXPECT_TRUE(caption->TextColor == button->Producer->TextColor);
  EXPECT_TRUE(caption->TextColorHover == caption->TextColor);
  EXPECT_TRUE(caption->TextColorClick == caption->TextColor);
}

TEST(KyvButtonTest, MissingThemeFallsBackToTheDefaultTheme) {
  const std::string theme =
      "[NormalState]\r\nLeftTop=art.png,0,0,3,2\r\n[HoverState]\r\n[ClickState]\r\n";
  for (bool fallbackThere : {true, false}) {
    ShowBuilder show(640, 360);
    AddButton(show.AddSlide(1000), "Gone", "", 20);
    std::vector<std::pair<std::u16string, std::string>> files;
    if (fallbackThere) files.push_back({u"/skins/Aqua/btn.ini", theme});
    ButtonSlide s(show, 640, 360, files);
    TKyvButton* button = s.Button(0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Theme, u"Aqua");
    std::vector<std::u16string> themeFiles;
    for (const auto& name : s.Source->Asked)
      if (name.ends_with(u"btn.ini")) themeFiles.push_back(name);
    EXPECT_EQ(themeFiles,
              (std::vector<std::u16string>{u"/skins/Gone/btn.ini", u"/skins/Aqua/btn.ini"}));
    EXPECT_EQ(bool(button->Producer), fallbackThere);
    // The fallback theme lacks its artwork: its skin is the producer's error picture. Without
    // the fallback theme the button shows no skin at all.
    s.Slide->SetTime(0, true);
    EXPECT_EQ(bool(button->Picture), fallbackThere);
  }
}

TEST(KyvButtonTest, SkinKeyAndCaptionMarginWithOneKeyFrameOnly) {
  ShowBuilder show(640, 360);
  ShowBlock& root = show.AddSlide(1000);
  AddButton(root, FlatStyle, "OK", 20).Set("Hue", 30).Set("Lightness", -5);
  ShowBlock& two = root.Object("Two", "Button").Set("Theme", FlatStyle);
  two.KeyPoint(0);
  ShowBlock& twoCaption = two.Object("Caption", "Text").Set("Text", "\"OK\"");
  twoCaption.KeyPoint(0).Set("ScaleX", 90);
  twoCaption.KeyPoint(500).Set("ScaleX", 70);
  ButtonSlide s(show, 640, 360);
  TKyvButton* button = s.Button(0);
  ASSERT_NE(button, nullptr);
  button->SkinWidth = 321;
  button->State = 2;
  EXPECT_EQ(button->SkinKey(), u"Button: 2:321:30:0:-5:" + button->Theme);

  button->SetCaptionMargin(35);
  EXPECT_FLOAT_EQ(button->CaptionMargin(), 35);
  float scaleY = 0;
  ASSERT_TRUE(GetKeyValue(button->GetCaption()->Props->KeyFrames[0].Get(), ParamScaleY, scaleY));
  EXPECT_FLOAT_EQ(scaleY, 65);
  // A caption with two key frames keeps its scale.
  TKyvButton* other = s.Button(1);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->GetCaption(), nullptr);
  other->SetCaptionMargin(35);
  EXPECT_FLOAT_EQ(other->CaptionMargin(), 10);
  // A state beyond the three is the normal state.
  button->SetState(7);
  EXPECT_EQ(button->State, ButtonNormal);
}

// --- drawing and pointer states

class KyvButtonDrawTest : public DrawerScreen<96, 54> {
 protected:
  TRef<TSysBitmap> DrawAt(ButtonSlide& s, double t) {
    s.Slide->SetTime(t, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    return Shot();
  }
};

TEST_F(KyvButtonDrawTest, PointerStatesSwapPreparedSkinsAndDrawThem) {
  const Rgba background{0x20, 0x40, 0x60};
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(1000);
  show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 0x604020);
  AddButton(root, FlatStyle, "Hi", 50);
  // A small box with an action of its own near the top-left corner.
  root.Object("X", "Box")
      .Set("Size", "10,10")
      .Set("Action", "prevslide")
      .KeyPoint(0)
      .Set("ScaleX", 10)
      .Set("ScaleY", 10)
      .Position(-90, -80);
  ButtonSlide s(show, W, H);
  s.Slide->SetTime(0, true);
  s.Slide->Preload(D.Get());
  TKyvButton* button = s.Button(0);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->NormalSkin && button->HoverSkin && button->PressedSkin);
  EXPECT_EQ(button->Picture, button->NormalSkin);
  EXPECT_NE(button->HoverSkin, button->NormalSkin);
  EXPECT_NE(button->PressedSkin, button->HoverSkin);

  // The skin is half the slide's height, 27 pixels, centred; its width follows the caption.
  const double height = 27;
  const double width = height * button->SkinWidth / button->SkinHeight;
  const double left = 48 - width / 2, top = 27 - height / 2;
  ASSERT_LT(width, W - 4);
  TKyvText* caption = button->GetCaption();
  ASSERT_NE(caption, nullptr);
  // The caption is 80 % of the skin's height around the same centre, as wide as its text.
  const double textHeight = height * 0.8;
  const double textWidth = textHeight * caption->TextSize.x / caption->TextSize.y;
  auto inSkin = [&](int x, int y, double inset) {
    return x + 0.5 > left + inset && x + 0.5 < left + width - inset && y + 0.5 > top + inset &&
           y + 0.5 < top + height - inset;
  };
  auto inCaption = [&](int x, int y) {
    return std::fabs(x + 0.5 - 48) < textWidth / 2 + 2 &&
           std::fabs(y + 0.5 - 27) < textHeight / 2 + 2;
  };
  auto check = [&](const Rgba& fill, const char* what) {
    TRef<TSysBitmap> shot = DrawAt(s, 0);
    // Outside the skin the background, inside it the flat face, except under the caption.
    const int bad = CountMismatches(
        shot.Get(), [&](int x, int y) { return inSkin(x, y, 0) ? fill : background; },
        [&](int x, int y) {
          const bool edge = inSkin(x, y, -1.5) && !inSkin(x, y, 1.5);
          return edge || (inSkin(x, y, 0) && inCaption(x, y)) || (x < 12 && y < 12);
        });
    EXPECT_EQ(bad, 0) << what;
    // The caption's letters stand out from the face.
    int letters = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!inCaption(x, y)) continue;
        const Rgba p = PixelAt(shot.Get(), x, y);
        if (std::fabs(p.r - fill.r) + std::fabs(p.g - fill.g) + std::fabs(p.b - fill.b) > 120)
          ++letters;
      }
    EXPECT_GT(letters, 10) << what;
  };
  check(NormalFill, "normal");

  // Hovering shows the hover skin, pressing the pressed one, releasing over the button delivers
  // its action; none of it fetches a skin anew.
  TKyvActionInfo action;
  EXPECT_EQ(HandleSlideMouse(s.Slide.Get(), 0, 48, 27, 1, MouseMove, action, true), button);
  EXPECT_EQ(button->Picture, button->HoverSkin);
  EXPECT_EQ(caption->ColorState, TextStateHover);
  check(HoverFill, "hover");
  HandleSlideMouse(s.Slide.Get(), MousePrimaryHeld, 48, 27, 1, MousePress, action, true);
  EXPECT_EQ(button->Picture, button->PressedSkin);
  EXPECT_EQ(caption->ColorState, TextStateClick);
  check(PressedFill, "pressed");
  HandleSlideMouse(s.Slide.Get(), 0, 48, 27, 1, MouseRelease, action, true);
  EXPECT_NE(action.code, 0);
  EXPECT_EQ(button->Picture, button->HoverSkin);

  // Pressed over the button and released over the box: no action, and the button is normal.
  HandleSlideMouse(s.Slide.Get(), MousePrimaryHeld, 48, 27, 1, MousePress, action, true);
  TFloatPoint corners[4];
  s.Slide->GetChild(1)->ProjectCorners(corners, 0);
  const float bx = (corners[0].x + corners[2].x) / 2, by = (corners[0].y + corners[2].y) / 2;
  ASSERT_TRUE(bx < 12 && by < 12) << bx << "," << by;
  EXPECT_EQ(HandleSlideMouse(s.Slide.Get(), 0, bx, by, 1, MouseRelease, action, true),
            s.Slide->GetChild(1));
  EXPECT_EQ(action.code, 0);
  EXPECT_EQ(button->State, ButtonNormal);
  EXPECT_EQ(button->Picture, button->NormalSkin);
  check(NormalFill, "left");

  // A new theme shows its own skins, not the prepared ones of the old theme.
  std::u16string green = button->Theme;
  const std::size_t at = green.find(u"FF804020");
  ASSERT_NE(at, std::u16string::npos);
  green.replace(at, 8, u"FF00FF00");
  green.replace(green.find(u"FF804020"), 8, u"FF00FF00");
  button->SetTheme(green);
  check(Rgba{0x00, 0xFF, 0x00}, "new theme");
  HandleSlideMouse(s.Slide.Get(), 0, 48, 27, 1, MouseMove, action, true);
  check(HoverFill, "new theme hover");
}

}  // namespace
}  // namespace kyvtest
