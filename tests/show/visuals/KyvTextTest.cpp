// The text object: keys and lines, the colour rule that decides when a picture is rebuilt, the
// rasterising scale, the picture built through the slide host's "Text: " key, hit tests on the
// laid-out lines, and "Hello" drawn through the real draw manager off-screen: tinted by the
// pointer state, with its drop shadow, and glyph by glyph under the built-in per-glyph rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compositor/draw/DrawParams.h"
#include "core/values/qxRectUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/qxTextImage.h"
#include "show/text/qxTextTransformer.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvText.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// "tall.png": a prepared 100 x 400 picture of a rasterized text.
TRef<TImage> TallPicture(void*, TFileSource*, const std::u16string& name) {
  if (name != u"tall.png") return nullptr;
  return ImageFromBitmapHook(CreateSysBitmap(100, 400, PixelFormatA8R8G8B8).Detach(), true, name);
}

// Test objects with "IsButton" 1 stand for buttons; their caption colour is blue.
bool TestIsButton(TKyvObject* object) {
  return object->Props && TIniItem::ReadInteger(object->Props->FindItem(u"IsButton"), 0) == 1;
}
TFColor TestAttachCaption(TKyvObject*, TKyvObject*) {
  return TFColor{255, 0, 0};
}

// Text kinds are real text objects; every other kind is a test object.
TRef<TKyvObject> MakeTextOrTestObject(TKyvObjectType type, TKyvObject* parent,
                                      TKyvObjectProps* props) {
  if (type == kot_Text) return NewKyvObject<TKyvText>(parent, props);
  return MakeTestObject(type, parent, props);
}

void InstallUnits() {
  static const bool once = [] {
    PinTestFonts();
    qxTextImageInitialization();
    KyvTextInitialization();
    return true;
  }();
  (void)once;
}

class FactoryScope {
 public:
  FactoryScope() : FOld(KyvObjectFactoryHook.exchange(&MakeTextOrTestObject)) {}
  ~FactoryScope() { KyvObjectFactoryHook.store(FOld); }

 private:
  TKyvObjectFactory FOld;
};

class StoredColorsScope {
 public:
  StoredColorsScope() : FOld(ColorConversionDisabled.exchange(true)) {}
  ~StoredColorsScope() { ColorConversionDisabled.store(FOld); }

 private:
  bool FOld;
};

// Slide 1 of a built show on a host whose accessor makes text pictures.
class TextSlide {
 public:
  TextSlide(ShowBuilder& show, float width, float height) {
    InstallUnits();
    Source = MakeRef<TNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [width, height] {
          return TSize{int(width), int(height)};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Pictures = RegisterProvider(Source.Get(), &TallPicture, nullptr);
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~TextSlide() {
    Slide.Reset();
    Host.Reset();
    Pictures.Reset();
  }
  TKyvText* Text(int i) { return dynamic_cast<TKyvText*>(Slide->GetChild(i)); }

  StoredColorsScope Colors;
  FactoryScope Factory;
  TRef<TNoFiles> Source;
  TRef<TCallbackHandle> Pictures;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

// A text object at the slide centre, Scale.Y percent of the slide high.
ShowBlock& AddText(ShowBlock& root, const std::string& name, const std::string& text,
                   double scale) {
  ShowBlock& block = root.Object(name, "Text").Set("Text", text);
  block.KeyPoint(0).Set("ScaleX", scale).Set("ScaleY", scale);
  return block;
}

// --- keys

TEST(KyvTextTest, KeysAndLinesAreReadWithTheirDefaults) {
  ShowBuilder show(640, 360);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("NoText", "Text");
  root.Object("Empty", "Text").Set("Text", "\"\"");
  root.Object("Two", "Text")
      .Set("Text", "\"Hello\\nWorld\"")
      .Set("TextAlign", "right")
      .Set("FontStyle", "Bold,italic,StrikeOut")
      .Set("FontName", "DejaVu Sans")
      .Set("LineSpacing", 40)
      .Set("TextColor", "10,20,30");
  root.Object("Odd", "Text").Set("TextAlign", "Middle").Set("TextColorClick", "1,2,3");
  TextSlide s(show, 640, 360);
  struct Want {
    TTextLines Lines;
    std::uint8_t Align, Style;
    std::u16string Font;
    std::int32_t Spacing;
    TFColor Text, Hover, Click;
  };
  const TFColor white{255, 255, 255};
  const Want wants[] = {
      {{u" "}, 1, 0, u"Arial", 0, white, white, white},
      {{u" "}, 1, 0, u"Arial", 0, white, white, white},
      {{u"Hello", u"World"},
       2,
       1 | 8,
       u"DejaVu Sans",
       40,
       {30, 20, 10},
       {30, 20, 10},
       {30, 20, 10}},
      {{u" "}, 1, 0, u"Arial", 0, white, white, {3, 2, 1}},
  };
  for (int i = 0; i < 4; ++i) {
    TKyvText* t = s.Text(i);
    ASSERT_NE(t, nullptr) << i;
    EXPECT_EQ(t->Lines, wants[i].Lines) << i;
    EXPECT_EQ(t->TextAlign, wants[i].Align) << i;
    EXPECT_EQ(t->FontStyle, wants[i].Style) << i;
    EXPECT_EQ(t->FontName, wants[i].Font) << i;
    EXPECT_EQ(t->LineSpacing, wants[i].Spacing) << i;
    EXPECT_TRUE(t->TextColor == wants[i].Text) << i;
    EXPECT_TRUE(t->TextColorHover == wants[i].Hover) << i;
    EXPECT_TRUE(t->TextColorClick == wants[i].Click) << i;
    EXPECT_TRUE(t->ShadowEnable) << i;
    EXPECT_FALSE(t->Antialiased) << i;
  }
}

TEST(KyvTextTest, OnlyAColourThatMakesOrBreaksEqualityRebuilds) {
  ShowBuilder show(640, 360);
  AddText(show.AddSlide(1000), "T", "Hi", 20);
  TextSlide s(show, 640, 360);
  TKyvText* t = s.Text(0);
  const TFColor white{255, 255, 255}, red{0, 0, 255}, green{0, 255, 0};
  struct Step {
    int Which;  // 0 text, 1 hover, 2 click
    TFColor Color;
    bool Rebuild;
  };
  const Step steps[] = {
      {1, white, false},  // the value it has
      {1, red, true},     // breaks equality
      {1, green, false},  // still unequal
      {1, white, true},   // equal again
      {0, white, false}, {2, red, true},
      {0, red, false},  // text and click red, hover white: still unequal
      {1, red, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    t->TextChanged = false;
    t->ContentChanged = false;
    const Step& step = steps[i];
    if (step.Which == 0) t->SetTextColor(step.Color);
    if (step.Which == 1) t->SetTextColorHover(step.Color);
    if (step.Which == 2) t->SetTextColorClick(step.Color);
    EXPECT_EQ(t->TextChanged, step.Rebuild) << "step " << i;
    EXPECT_EQ(t->ContentChanged, step.Rebuild) << "step " << i;
  }
}

TEST(KyvTextTest, RenderScaleIsHalvedUntilThePictureFits) {
  struct ScaleCase {
    double Largest, ParentHeight;
    TFloatPoint Size;
    double Want;
  };
  const ScaleCase cases[] = {
      // 100 x 4000 / 100 / 200 = 20; 20 and 10 break the area limit.
      {100, 4000, {1000, 200}, 5},
      {100, 1000, {300, 50}, 20},
      // Sides first (5000 -> 156.25), then the area (-> 39.0625).
      {100, 100000, {100, 20}, 39.0625},
      // No scale key frame or no measured parent: natural size.
      {0, 4000, {1000, 200}, 1},
      {100, 0, {1000, 200}, 1},
  };
  for (const ScaleCase& c : cases)
    EXPECT_DOUBLE_EQ(TextRenderScale(c.Largest, c.ParentHeight, c.Size), c.Want) << c.Want;
}

// --- the picture

TEST(KyvTextTest, PictureComesFromTheTextKeyAndHitsOnlyTheLines) {
  ShowBuilder show(640, 360);
  ShowBlock& root = show.AddSlide(1000);
  AddText(root, "T", "\"Hello <%SlideIndex%>\\nW\"", 20);
  TextSlide s(show, 640, 360);
  s.Slide->SetTime(0, true);
  TKyvText* t = s.Text(0);
  ASSERT_TRUE(t->Picture);
  EXPECT_EQ(t->ExpandedLines, (TTextLines{u"Hello 1", u"W"}));
  auto* store = dynamic_cast<TTextBitmapStore*>(t->Picture->Store.Get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Record.Key.substr(0, 12), u"Text: Arial:");
  // Two lines at 20 % of 360 pixels.
  EXPECT_NEAR(t->ScaleY * FloatRectHeight(t->TextRect), 72, 0.5);
  EXPECT_GT(t->RenderScale, 0);
  EXPECT_TRUE(t->Size.x > t->Size.y);

  // The line rectangles come with level 0.
  t->Picture->GetBitmap();
  TRectListWrapper* wrapper = FindStoreTag<TRectListWrapper>(store);
  ASSERT_NE(wrapper, nullptr);
  const TRectList& lines = wrapper->List;
  ASSERT_EQ(lines.Count, 2);
  EXPECT_LT(lines.Items[1].right - lines.Items[1].left, lines.Items[0].right - lines.Items[0].left);
}

TEST(KyvTextTest, HitsOnlyInsideALinesRectangle) {
  ShowBuilder show(640, 360);
  AddText(show.AddSlide(1000), "T", "\"Hello World\\nW\"", 40);
  TextSlide s(show, 640, 360);
  s.Slide->SetTime(0, true);
  TKyvText* t = s.Text(0);
  ASSERT_TRUE(t->Picture);
  t->Picture->GetBitmap();
  TRectListWrapper* wrapper = FindStoreTag<TRectListWrapper>(t->Picture->Store.Get());
  ASSERT_NE(wrapper, nullptr);
  ASSERT_EQ(wrapper->List.Count, 2);
  const TRect wide = wrapper->List.Items[0], narrow = wrapper->List.Items[1];
  // A point of the content (line-rectangle pixels) as the slide sees it.
  auto hits = [&](double cx, double cy) {
    const T3DPoint g =
        t->Frame.LocalToGlobal({float(cx + t->ContentOffset.x), float(cy + t->ContentOffset.y), 0});
    float x = 0, y = 0;
    return t->ScreenToLocal({g.x, g.y}, x, y);
  };
  const int midWide = (wide.top + wide.bottom) / 2, midNarrow = (narrow.top + narrow.bottom) / 2;
  struct HitCase {
    double X, Y;
    bool Hit;
  };
  const HitCase cases[] = {
      {(wide.left + wide.right) / 2.0, midWide + 0.2, true},
      {(narrow.left + narrow.right) / 2.0, midNarrow + 0.2, true},
      {narrow.right - 1 + 0.2, midNarrow + 0.2, true},
      {narrow.right + 0.2, midNarrow + 0.2, false},     // right edge exclusive
      {narrow.left + 0.2, narrow.bottom + 0.2, false},  // bottom edge exclusive
      // Beside the short line, inside the object's rectangle.
      {wide.left + 1.2, midNarrow + 0.2, false},
  };
  for (const HitCase& c : cases) EXPECT_EQ(hits(c.X, c.Y), c.Hit) << c.X << "," << c.Y;
  EXPECT_LT(narrow.right - narrow.left, wide.right - wide.left);
}

TEST(KyvTextTest, AButtonsFirstChildIsItsOneLineCaption) {
  TextCaptionHooks.IsButton.store(&TestIsButton);
  TextCaptionHooks.AttachCaption.store(&TestAttachCaption);
  ShowBuilder show(640, 360);
  // A 50 x 50 test button.
  ShowBlock& button =
      show.AddSlide(1000).Object("B", "Button").Set("IsButton", 1).Set("W", 50).Set("H", 50);
  button.KeyPoint(0).Set("Opacity", 50);
  button.Object("Caption", "Text")
      .Set("Text", "\"OK go on\\nCancel\"")
      .KeyPoint(0)
      .Set("Opacity", 80)
      .Set("ScaleX", 20)
      .Set("ScaleY", 20);
  button.Object("Second", "Text").Set("Text", "\"A\\nB\"");
  TextSlide s(show, 640, 360);
  s.Slide->SetTime(0, true);
  auto* caption = dynamic_cast<TKyvText*>(s.Slide->GetChild(0)->GetChild(0));
  auto* second = dynamic_cast<TKyvText*>(s.Slide->GetChild(0)->GetChild(1));
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(caption->IsButtonCaption());
  EXPECT_EQ(caption->Lines, TTextLines{u"OK go on"});
  EXPECT_FALSE(caption->ShadowEnable);
  EXPECT_TRUE(caption->TranspForClick);
  EXPECT_FALSE(second->TranspForClick);
  EXPECT_FLOAT_EQ(caption->GetContentOpacity(), 80 * 50 / 100.0f);
  // A wide caption on a narrow button is still Scale.Y percent of the button's height high.
  ASSERT_TRUE(caption->Picture);
  EXPECT_NEAR(caption->ScaleY * caption->Size.y, 0.2 * 50, 0.01);
  EXPECT_FALSE(second->IsButtonCaption());
  EXPECT_EQ(second->Lines, (TTextLines{u"A", u"B"}));
  EXPECT_TRUE(second->ShadowEnable);
  TextCaptionHooks.IsButton.store(nullptr);
  TextCaptionHooks.AttachCaption.store(nullptr);
}

TEST(KyvTextTest, ARasterizedTextShowsItsPictureAndDividesItsHeightIntoLines) {
  ShowBuilder show(640, 360);
  AddText(show.AddSlide(1000), "T", "\"a\\nb\\nc\"", 40)
      .Set("Rasterize", 1)
      .Set("ImageName", "tall.png")
      .Set("LineSpacing", 100);
  TextSlide s(show, 640, 360);
  s.Slide->SetTime(0, true);
  TKyvText* t = s.Text(0);
  ASSERT_TRUE(t->Picture);
  EXPECT_EQ(t->Picture->Params.Size.cy, 400);
  EXPECT_FLOAT_EQ(t->LineHeight, 100);  // 400 / (2 x 100 / 200 + 3)
}

TEST(KyvTextTest, ATextOutsideAnyShowHasNoPicture) {
  FactoryScope factory;
  ShowBuilder show(640, 360);
  AddText(show.AddSlide(1000), "T", "Hi", 20);
  TRef<TIniFile> ini = ParseProject(show.ProjectText());
  TRef<TKyvSlideBase> slide = MakeRef<TKyvSlideBase>(nullptr);
  slide->Size = {640, 360};
  slide->LoadTree(TIniList::FindObject(ini->FindSection(u"Slide1"), u"Container"), {1000, 0, 0});
  EXPECT_NO_THROW(slide->SetTime(0, true));
  auto* t = dynamic_cast<TKyvText*>(slide->GetChild(0));
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Picture);
}

// --- drawing

class KyvTextDrawTest : public DrawerScreen<160, 90> {
 protected:
  TRef<TSysBitmap> DrawSlide(TextSlide& s) {
    s.Slide->SetTime(0, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    return Shot();
  }
  // Pixels near a colour.
  int Count(TSysBitmap* shot, Rgba color, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Rgba p = PixelAt(shot, x, y);
        if (std::abs(p.r - color.r) <= tolerance && std::abs(p.g - color.g) <= tolerance &&
            std::abs(p.b - color.b) <= tolerance)
          ++n;
      }
    return n;
  }
  // Bounding box (right and bottom exclusive) of the pixels near a colour.
  TRect Bounds(TSysBitmap* shot, Rgba color, int tolerance = 40) {
    TRect r{W, H, 0, 0};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Rgba p = PixelAt(shot, x, y);
        if (std::abs(p.r - color.r) <= tolerance && std::abs(p.g - color.g) <= tolerance &&
            std::abs(p.b - color.b) <= tolerance) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
      }
    return r;
  }
};

const Rgba Red{255, 0, 0}, Blue{0, 0, 255}, Green{0, 255, 0}, Black{0, 0, 0};

// "Hello" in red at 40 % of the slide's height on white, with a hard black shadow down and to
// the right, hover colour blue and click colour green.
void HelloSlide(ShowBuilder& show, bool perGlyph) {
  ShowBlock& root = show.AddSlide(1000);
  show.SlideSection(1).Set("bstyle", "1").Set("bcolor", "16777215");
  ShowBlock& text = AddText(root, "Hello", "Hello", 40);
  text.Set("TextColor", "255,0,0")
      .Set("TextColorHover", "0,0,255")
      .Set("TextColorClick", "0,255,0")
      .Set("ShadowColor", "0,0,0")
      .Set("ShadowOpacity", 100)
      .Set("ShadowSize", 0)
      .Set("ShadowDistance", 8)
      .Set("ShadowAngle", 45);
  if (perGlyph) text.Set("TextTransform", 1);
}

TEST_F(KyvTextDrawTest, HelloShowsItsInkWhereTheLayoutPutsItWithItsShadowBesideIt) {
  ShowBuilder show(160, 90);
  HelloSlide(show, false);
  TextSlide s(show, 160, 90);
  TRef<TSysBitmap> shot = DrawSlide(s);
  TKyvText* t = s.Text(0);
  ASSERT_TRUE(t->Picture);
  // Ink only inside the text's on-screen rectangle: centred, 36 pixels high.
  const float w = static_cast<float>(t->ScaleX * t->Size.x),
              h = static_cast<float>(t->ScaleY * t->Size.y);
  EXPECT_NEAR(h, 36, 0.5);
  int outside = 0, inside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Rgba p = PixelAt(shot.Get(), x, y);
      if (!(p.r > 200 && p.g < 60 && p.b < 60)) continue;
      const bool in = std::abs(x + 0.5 - 80) <= w / 2 + 1 && std::abs(y + 0.5 - 45) <= h / 2 + 1;
      ++(in ? inside : outside);
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 100);
  // The shadow has the letters' shape (not the picture's rectangle) and reaches further right
  // and down than the ink.
  const TRect ink = Bounds(shot.Get(), Red), shade = Bounds(shot.Get(), Black);
  EXPECT_NEAR((ink.left + ink.right) / 2.0, 80, 3);
  EXPECT_GT(Count(shot.Get(), Black), 50);
  EXPECT_LT(Count(shot.Get(), Black), inside);
  EXPECT_GT(shade.right, ink.right + 2);
  EXPECT_GT(shade.bottom, ink.bottom + 2);
}

TEST_F(KyvTextDrawTest, PointerStatesTintTheSamePicture) {
  ShowBuilder show(160, 90);
  HelloSlide(show, false);
  TextSlide s(show, 160, 90);
  TKyvText* t = s.Text(0);
  struct StateCase {
    std::uint8_t State;
    Rgba Want;
  };
  const StateCase cases[] = {
      {TextStateHover, Blue}, {TextStateClick, Green}, {TextStateNormal, Red}};
  TImage* first = nullptr;
  for (const StateCase& c : cases) {
    // The slide's pointer hook, as the slide's mouse handling calls it.
    SlideMouseHooks.SetPointerState.load()(t, c.State);
    EXPECT_EQ(t->ColorState, c.State);
    TRef<TSysBitmap> shot = DrawSlide(s);
    EXPECT_GT(Count(shot.Get(), c.Want), 100) << int(c.State);
    for (const Rgba& other : {Red, Blue, Green})
      if (other.r != c.Want.r || other.g != c.Want.g || other.b != c.Want.b) {
        EXPECT_EQ(Count(shot.Get(), other, 20), 0) << int(c.State);
      }
    if (!first) first = t->Picture.Get();
    EXPECT_EQ(t->Picture.Get(), first) << "one white picture for every state";
  }
  EXPECT_TRUE(SlideMouseHooks.IsInteractive.load()(t));
}

TEST_F(KyvTextDrawTest, PerGlyphTextFadesInLetterByLetter) {
  // Unreadable rules fall back to the built-in ones.
  for (const char* rules : {"", "{mod:3,in:{{{"}) {
    ShowBuilder show(160, 90);
    HelloSlide(show, true);
    if (*rules) show.SlideRoot(1).Child(0).Set("TextParams", rules);
    TextSlide s(show, 160, 90);
    struct TimeCase {
      double Time;  // ms of the 1000 ms span
      int Ink;      // 0 none, 1 the first letters only, 2 all
    };
    // Built-in rules: glyph i of 5 fades in over (0.03i, 0.03i + 0.03), out from 0.7 + 0.03i.
    const TimeCase cases[] = {{0, 0}, {45, 1}, {500, 2}, {1000, 0}};
    for (const TimeCase& c : cases) {
      s.Slide->SetTime(c.Time, true);
      EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
      TRef<TSysBitmap> shot = Shot();
      TKyvText* t = s.Text(0);
      ASSERT_TRUE(t->Transformer);
      EXPECT_EQ(t->Transformer->GlyphCount, 5);
      const int ink = Count(shot.Get(), Red, 60);
      const TRect box = Bounds(shot.Get(), Red, 60);
      if (c.Ink == 0) {
        EXPECT_LT(ink, 5) << rules << " " << c.Time;
      }
      if (c.Ink == 1) {
        // "H" whole, "e" half faded: nothing right of the text's centre.
        EXPECT_GT(ink, 5) << rules << " " << c.Time;
        EXPECT_LT(box.right, 80) << rules << " " << c.Time;
      }
      if (c.Ink == 2) {
        EXPECT_GT(box.right, 100) << rules << " " << c.Time;
      }
    }
  }
}

TEST_F(KyvTextDrawTest, GlyphsAtRestLandWhereTheWholePictureDoes) {
  TRect whole, glyphs;
  for (bool perGlyph : {false, true}) {
    ShowBuilder show(160, 90);
    HelloSlide(show, perGlyph);
    TextSlide s(show, 160, 90);
    s.Slide->SetTime(500, true);
    // Uploads the glyph pictures and their shadows (per glyph) or the whole picture.
    s.Slide->Preload(D.Get());
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    TRef<TSysBitmap> shot = Shot();
    (perGlyph ? glyphs : whole) = Bounds(shot.Get(), Red, 60);
    // Each glyph casts its own shadow.
    EXPECT_GT(Count(shot.Get(), Black), 50) << perGlyph;
  }
  EXPECT_NEAR(glyphs.left, whole.left, 1);
  EXPECT_NEAR(glyphs.top, whole.top, 1);
  EXPECT_NEAR(glyphs.right, whole.right, 1);
  EXPECT_NEAR(glyphs.bottom, whole.bottom, 1);
}

}  // namespace
}  // namespace kyvtest
