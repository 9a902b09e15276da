// The picture object: its keys, the resource key it fetches under, its frame geometry and
// shadow shape, the atlas cell at a time (bounded against bad grids and counts), and a picture
// with border and shadow, and an atlas, drawn through the real draw manager on the off-screen
// device against CPU references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/qxImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class TImageNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// "pic.png": 20 x 10 in four quadrant colours; "atlas.png": four 8 x 8 cells side by side,
// each in one colour; "other.png": 6 x 4 grey.
constexpr TColorARGB ImageQuadrant[4] = {0xFFC83214, 0xFF14C832, 0xFF3214C8, 0xFFC8C814};
constexpr TColorARGB Cells[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

TRef<TImage> ImagePictures(void*, TFileSource*, const std::u16string& name) {
  TRef<TSysBitmap> bitmap;
  if (name == u"pic.png") {
    bitmap = CreateSysBitmap(20, 10, PixelFormatA8R8G8B8);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x)
        SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1},
                          ImageQuadrant[(x >= 10 ? 1 : 0) + (y >= 5 ? 2 : 0)]);
  } else if (name == u"atlas.png") {
    bitmap = CreateSysBitmap(32, 8, PixelFormatA8R8G8B8);
    for (int c = 0; c < 4; ++c)
      SysBitmapFillRect(bitmap.Get(), TRect{8 * c, 0, 8 * c + 8, 8}, Cells[c]);
  } else if (name == u"red.png") {
    bitmap = CreateSysBitmap(8, 8, PixelFormatA8R8G8B8);
    SysBitmapFillRect(bitmap.Get(), TRect{0, 0, 8, 8}, 0xFFFF0000);
  } else if (name == u"other.png") {
    bitmap = CreateSysBitmap(6, 4, PixelFormatA8R8G8B8);
    SysBitmapFillRect(bitmap.Get(), TRect{0, 0, 6, 4}, 0xFF808080);
  } else {
    return nullptr;
  }
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// The start-up routine has chained the picture objects into the factory; boxes become test
// objects here so that a slide can hold a plain object beside the pictures.
TKyvObjectFactory StartedFactory = nullptr;

TRef<TKyvObject> MakeObjectForTest(TKyvObjectType type, TKyvObject* parent,
                                   TKyvObjectProps* props) {
  if (type == kot_Box) return MakeTestObject(type, parent, props);
  return StartedFactory ? StartedFactory(type, parent, props) : TRef<TKyvObject>();
}

void InstallFactory() {
  static const bool once = [] {
    KyvImageInitialization();  // nothing when the start-up routine ran it
    StartedFactory = KyvObjectFactoryHook.exchange(&MakeObjectForTest);
    return true;
  }();
  (void)once;
}

// Colours as stored unless a display profile is given, so that references are exact.
class ImageColorsScope {
 public:
  explicit ImageColorsScope(bool stored) : FOld(ColorConversionDisabled.exchange(stored)) {}
  ~ImageColorsScope() { ColorConversionDisabled.store(FOld); }

 private:
  bool FOld;
};

// Slide 1 of a built show on a host whose accessor serves the test pictures.
class ImageSlide {
 public:
  ImageSlide(ShowBuilder& show, float width, float height, TColorProfile* display = nullptr)
      : Colors(display == nullptr) {
    InstallFactory();
    Source = MakeRef<TImageNoFiles>();
    Pictures = RegisterProvider(Source.Get(), &ImagePictures, nullptr);
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{640, 360};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = {1280, 720};
    Host->ColorProfile = TRef<TColorProfile>(display);
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(u"Slide1"),
                        Ini->FindSection(u"Times"), 0, 0, 0, false);
  }
  ~ImageSlide() {
    Slide.Reset();
    Host.Reset();
    Pictures.Reset();
  }
  TKyvImage* Image(int i) { return dynamic_cast<TKyvImage*>(Slide->GetChild(i)); }

  ImageColorsScope Colors;
  TRef<TImageNoFiles> Source;
  TRef<TCallbackHandle> Pictures;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

std::u16string U(const char* s) {
  return std::u16string(s, s + std::strlen(s));
}

// --- keys and the factory

TEST(KyvImageTest, StartUpMakesPictureObjectsForBothImageCodes) {
  ShowBuilder show(64, 36);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("A", "Image").Set("ImageName", "pic.png");
  root.Object("B", "AniImage").Set("ImageName", "atlas.png");
  root.Object("C", "Box").Set("W", 4).Set("H", 4);
  ImageSlide s(show, 64, 36);
  EXPECT_NE(s.Image(0), nullptr);
  EXPECT_NE(s.Image(1), nullptr);
  EXPECT_NE(dynamic_cast<TTestObject*>(s.Slide->GetChild(2)), nullptr);
}

TEST(KyvImageTest, KeysAreReadWithTheirDefaults) {
  struct FilterCase {
    const char* Value;  // nullptr: key absent
    TFilteringMode Mode;
  };
  const FilterCase cases[] = {{nullptr, TFilteringMode::fm_Default},
                              {"Bilinear", TFilteringMode::fm_Bilinear},
                              {"bILINEAR", TFilteringMode::fm_Bilinear},
                              {"nearest", TFilteringMode::fm_Nearest},
                              {"Trilinear", TFilteringMode::fm_Default}};
  for (const FilterCase& c : cases) {
    ShowBuilder show(64, 36);
    ShowBlock& pic = show.AddSlide(1000).Object("P", "Image");
    if (c.Value) pic.Set("Filtering", c.Value);
    ImageSlide s(show, 64, 36);
    TKyvImage* image = s.Image(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Filtering, c.Mode) << (c.Value ? c.Value : "absent");
    // Absent keys: read defaults, not the construction defaults.
    EXPECT_EQ(image->ImageIndex, NoImageIndex);
    EXPECT_EQ(image->MipLodBias, 0.0f);
    EXPECT_TRUE(image->Antialiased);
    EXPECT_EQ(image->PreloadedMip, -1);
    EXPECT_FALSE(image->BorderParams.EnableBorder);
    EXPECT_EQ(image->BorderParams.BorderWidth, 1.5f);
    EXPECT_EQ(image->BorderParams.BorderColor, 0xFFFFFFFFu);
  }
}

TEST(KyvImageTest, ResourceKeyNamesMasksAtlasesAndEffectBuffers) {
  struct KeyCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Keys;
    bool EffectSlide;
    const char* Key;
    const char* ImageName;  // after the key was made
  };
  const KeyCase cases[] = {
      {"plain", {{"ImageName", "a.png"}}, false, "a.png", "a.png"},
      {"mask", {{"ImageName", "a.png"}, {"RestoreAlpha", "1"}}, false, "Mask: a.png", "a.png"},
      {"animated gif",
       {{"ImageName", "a.gif"}, {"AnimEnable", "1"}},
       false,
       "a.gif|framesatlas",
       "a.gif"},
      // Only a lower-case extension asks for the atlas.
      {"capital extension", {{"ImageName", "a.GIF"}, {"AnimEnable", "1"}}, false, "a.GIF", "a.GIF"},
      {"still gif", {{"ImageName", "a.gif"}}, false, "a.gif", "a.gif"},
      // The host's output size (640 x 360) and show size (1280 x 720).
      {"outgoing on a show slide",
       {{"ReplaceWithEffectBuffer", "1"}},
       false,
       "EffectResource:1, 640, 360, 1280, 720",
       "1280, 720"},
      {"incoming on an effect slide",
       {{"ReplaceWithEffectBuffer", "2"}},
       true,
       "SlideEffectBuffer:2, 1280, 720",
       "1280, 720"},
  };
  for (const KeyCase& c : cases) {
    ShowBuilder show(64, 36);
    ShowBlock& pic = show.AddSlide(1000).Object("P", "Image");
    for (auto& [k, v] : c.Keys) pic.Set(k, v);
    ImageSlide s(show, 64, 36);
    s.Slide->IsEffectSlide = c.EffectSlide;
    TKyvImage* image = s.Image(0);
    ASSERT_NE(image, nullptr) << c.Name;
    EXPECT_EQ(image->ResourceKey(), U(c.Key)) << c.Name;
    EXPECT_EQ(image->ImageName, U(c.ImageName)) << c.Name;
  }
}

// --- loading and geometry

TEST(KyvImageTest, LoadSizesFromPictureAndBorderAndANewNameFetchesAnew) {
  ShowBuilder show(64, 36);
  // Border 20 % of the shown height 10: 2 pixels on each side.
  show.AddSlide(1000)
      .Object("P", "Image")
      .Set("ImageName", "pic.png")
      .Set("EnableBorder", 1)
      .Set("BorderWidth", 20)
      .Set("BorderColor", "16,32,48,128")
      .Set("ShadowEnable", 1);
  ImageSlide s(show, 64, 36);
  TKyvImage* image = s.Image(0);
  ASSERT_NE(image, nullptr);
  image->ContentChanged = false;
  image->LoadContent();
  ASSERT_TRUE(image->Picture);
  // A picture that arrives changes what the item draws.
  EXPECT_TRUE(image->ContentChanged);
  EXPECT_EQ(image->PictureSize.cx, 20);
  EXPECT_EQ(image->PictureSize.cy, 10);
  EXPECT_FLOAT_EQ(image->BorderInset, 2);
  EXPECT_FLOAT_EQ(image->ContentSize.x, 24);
  EXPECT_FLOAT_EQ(image->ContentSize.y, 14);
  EXPECT_FLOAT_EQ(image->Size.x, 24);
  EXPECT_FLOAT_EQ(image->Size.y, 14);
  EXPECT_TRUE(FloatRectEqual(image->LastContentRect, TFloatRect{0, 0, 20, 10}));

  // The shadow's shape at mip level 1: the shown rectangle and the border halved, filled with
  // the border's alpha.
  image->MipLevel = 1;
  image->UpdateShadow();
  ASSERT_TRUE(image->Shadow);
  EXPECT_TRUE(FloatRectEqual(image->ShadowParams.Rect, TFloatRect{0, 0, 10, 5}));
  EXPECT_FLOAT_EQ(image->ShadowParams.Margin.x, 1);
  EXPECT_EQ(image->ShadowParams.FillAlpha, image->BorderParams.BorderColor >> 24);
  EXPECT_EQ(image->ShadowParams.GradKind, 8);
  TRef<TShadow> first = image->Shadow;  // held: a new shadow cannot take its address
  image->UpdateShadow();
  EXPECT_EQ(image->Shadow.Get(), first.Get());  // unchanged description: kept
  image->ShadowDirty = true;
  image->UpdateShadow();
  EXPECT_NE(image->Shadow.Get(), first.Get());
  EXPECT_FALSE(image->ShadowDirty);

  // A new name parks the picture until the next load, which fetches the new one.
  TImage* old = image->Picture.Get();
  image->SetImageName(u"other.png");
  EXPECT_FALSE(image->Picture);
  EXPECT_EQ(image->OldPicture.Get(), old);
  EXPECT_TRUE(image->ContentChanged);
  image->LoadContent();
  EXPECT_FALSE(image->OldPicture);
  ASSERT_TRUE(image->Picture);
  EXPECT_EQ(image->PictureSize.cx, 6);
}

TEST(KyvImageTest, AtlasCellsSizeTheObjectAndEffectBuffersTakeTheSlideSize) {
  ShowBuilder show(64, 36);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("A", "Image")
      .Set("ImageName", "atlas.png")
      .Set("AnimEnable", 1)
      .Set("AnimColumns", 4)
      .Set("EnableBorder", 1);
  root.Object("B", "Image").Set("ReplaceWithEffectBuffer", 1);
  ImageSlide s(show, 64.4f, 35.6f);
  TKyvImage* atlas = s.Image(0);
  atlas->LoadContent();
  ASSERT_TRUE(atlas->Picture);
  EXPECT_FLOAT_EQ(atlas->Size.x, 8);
  EXPECT_FLOAT_EQ(atlas->Size.y, 8);
  EXPECT_FLOAT_EQ(atlas->BorderInset, 0);  // an atlas has no border
  EXPECT_TRUE(FloatRectEqual(atlas->ContentRect, TFloatRect{0, 0, 32, 8}));
  TFloatPoint effect = s.Image(1)->GetContentSize();
  EXPECT_FLOAT_EQ(effect.x, 64);
  EXPECT_FLOAT_EQ(effect.y, 36);
}

TEST(KyvImageTest, MipLevelFitsTheMeasuredSizeAndNeverGoesFinerThanThePreload) {
  struct MipCase {
    float PixelWidth, PixelHeight;
    bool Animated;
    std::int32_t Preloaded;
    std::int32_t Level;
  };
  // The 20 x 10 picture; the host's scale 1.3333 takes 5 x 2.5 to 7 x 3: the deepest level
  // still larger on both sides is 1 (10 x 5).
  const MipCase cases[] = {
      {5, 2.5f, false, -1, 1}, {5, 2.5f, false, 2, 2},   {5, 2.5f, false, 0, 1},
      {40, 20, false, -1, 0},  {1e30f, 1, false, -1, 0}, {5, 2.5f, true, -1, 0},
  };
  for (const MipCase& c : cases) {
    ShowBuilder show(64, 36);
    ShowBlock& pic = show.AddSlide(1000).Object("P", "Image").Set("ImageName", "pic.png");
    if (c.Animated) pic.Set("AnimEnable", 1).Set("AnimColumns", 2);
    ImageSlide s(show, 64, 36);
    TKyvImage* image = s.Image(0);
    image->LoadContent();
    image->PixelSize = {c.PixelWidth, c.PixelHeight};
    image->PreloadedMip = c.Preloaded;
    image->ChooseMipLevel();
    EXPECT_EQ(image->MipLevel, c.Level) << c.PixelWidth << " preloaded " << c.Preloaded;
  }
}

TEST(KyvImageTest, DrawParamsCarryAtlasBorderAndOpacity) {
  ShowBuilder show(64, 36);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("A", "Image")
      .Set("ImageName", "pic.png")
      .Set("EnableBorder", 1)
      .Set("BorderColor", "1,2,3,128")
      .Set("Filtering", "Nearest")
      .Set("MipLodBias", 0.25)
      .Set("RestoreAlpha", 2);
  root.Object("B", "Image")
      .Set("ImageName", "atlas.png")
      .Set("EnableBorder", 1)
      .Set("AnimEnable", 1)
      .Set("AnimColumns", 4)
      .Set("AnimRows", 1);
  root.Object("C", "Image")
      .Set("ImageName", "pic.png")
      .Set("NestedOpacity", 1)
      .Set("ShadowEnable", 1)
      .KeyPoint(0)
      .Set("Opacity", 40);
  ImageSlide s(show, 64, 36);
  s.Slide->SetTime(0, true);
  TPictureParams plain, atlas, nested;
  s.Image(0)->GetDrawParams(plain, nullptr);
  s.Image(1)->GetDrawParams(atlas, nullptr);
  s.Image(2)->GetDrawParams(nested, nullptr);
  EXPECT_EQ(plain.Antialias, 1);
  EXPECT_EQ(plain.TiledSource, 0);
  EXPECT_EQ(plain.SourceTileWidth, 1);
  EXPECT_EQ(plain.ArgbColor, 0x80010203u);
  EXPECT_EQ(plain.Filtering, TFilteringMode::fm_Nearest);
  EXPECT_EQ(plain.MipLodBias, 0.25f);
  EXPECT_EQ(plain.Options[0], 1);  // the picture has alpha
  EXPECT_EQ(plain.Options[1], 2);  // restore-alpha mode
  EXPECT_FLOAT_EQ(plain.Opacity, 100);
  // An atlas is drawn unsmoothed from its tiled texture, without a border colour.
  EXPECT_EQ(atlas.Antialias, 0);
  EXPECT_EQ(atlas.TiledSource, 1);
  EXPECT_EQ(atlas.SourceTileWidth, 4);
  EXPECT_EQ(atlas.SourceTileHeight, 1);
  EXPECT_EQ(atlas.ArgbColor, DefaultPictureParams.ArgbColor);
  // A nested-opacity group draws its content whole; the group applies the 40 %.
  EXPECT_FLOAT_EQ(s.Image(2)->GetOpacity(), 40);
  EXPECT_FLOAT_EQ(nested.Opacity, 100);
}

// The display profile whose red, green and blue show sRGB's green, blue and red: converted into
// it, sRGB red becomes the display's blue.
TEST(KyvImageTest, ColourManagementConvertsTheBorderAndTablesThePicture) {
  InitColorUnits();
  struct ColorCase {
    const char* Name;
    TColorProfile* Display;
    int Buffer;
    bool Table;
    TColorARGB Border;
  };
  const ColorCase cases[] = {
      {"rotated display", VazuvOVOProfile, 0, true, 0x800000FFu},
      {"stored colours", nullptr, 0, false, 0x80FF0000u},
      {"effect buffer", VazuvOVOProfile, 1, false, 0x800000FFu},
  };
  for (const ColorCase& c : cases) {
    ShowBuilder show(64, 36);
    show.AddSlide(1000)
        .Object("P", "Image")
        .Set("ImageName", "red.png")
        .Set("ReplaceWithEffectBuffer", c.Buffer)
        .Set("EnableBorder", 1)
        .Set("BorderColor", "255,0,0,128");
    ImageSlide s(show, 64, 36, c.Display);
    TKyvImage* image = s.Image(0);
    const Rgba got = Unpack(image->BorderParams.BorderColor), want = Unpack(c.Border);
    EXPECT_EQ(got.a, want.a) << c.Name;
    EXPECT_NEAR(got.r, want.r, 2) << c.Name;
    EXPECT_NEAR(got.g, want.g, 2) << c.Name;
    EXPECT_NEAR(got.b, want.b, 2) << c.Name;
    image->LoadContent();
    EXPECT_EQ(image->ProfileLut != nullptr, c.Table) << c.Name;
    EXPECT_EQ(image->GetPicture(), image->ProfileLut.Get()) << c.Name;
    if (image->ProfileLut) {
      // The 32 x 32 x 32 grid, red along the columns: pure red is the last column of row 0.
      const TFColorA shown = image->ProfileLut->View32(0)[31];
      EXPECT_NEAR(shown.B, 255, 2) << c.Name;
      EXPECT_NEAR(shown.R, 0, 2) << c.Name;
    }
  }
}

TEST(KyvImageTest, EffectBufferAndMaskPicturesComeFromTheHost) {
  ShowBuilder show(64, 36);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("E", "Image").Set("ReplaceWithEffectBuffer", 1);
  root.Object("M", "Image").Set("ImageName", "pic.png").Set("RestoreAlpha", 1);
  ImageSlide s(show, 64, 36);
  std::vector<std::int32_t> asked;
  s.Host->GetEffectResource = [&asked](std::int32_t index) {
    asked.push_back(index);
    return ImagePictures(nullptr, nullptr, u"red.png");
  };
  s.Slide->SetTime(0, true);
  TKyvImage* effect = s.Image(0);
  ASSERT_TRUE(effect->Picture);
  EXPECT_EQ(asked, std::vector<std::int32_t>{1});
  // The rendering comes at the output size; the object spans the slide and shows all of it.
  EXPECT_EQ(effect->PictureSize.cx, 640);
  EXPECT_EQ(effect->PictureSize.cy, 360);
  EXPECT_FLOAT_EQ(effect->Size.x, 64);
  EXPECT_FLOAT_EQ(effect->Size.y, 36);
  EXPECT_TRUE(FloatRectEqual(effect->ContentRect, TFloatRect{0, 0, 64, 36}));
  EXPECT_FALSE(effect->ProfileLut);
  TKyvImage* mask = s.Image(1);
  ASSERT_TRUE(mask->Picture);
  EXPECT_EQ(mask->PictureSize.cx, 20);
  EXPECT_EQ(mask->PictureSize.cy, 10);
}

// --- atlas timing

TEST(KyvImageTest, AtlasCellFollowsFrameTimesPassesAndRepeats) {
  struct CellCase {
    const char* Interval;
    int Count, Columns, Rows, Repeats;
    double Offset;
    double Time;
    int Cell;
  };
  const CellCase cases[] = {
      // Four frames of 50 ms, two passes: the second pass reaches the last cell after 350 ms
      // and it stays.
      {"50", 4, 4, 1, 2, 0, 0, 0},
      {"50", 4, 4, 1, 2, 0, 50, 0},
      {"50", 4, 4, 1, 2, 0, 51, 1},
      {"50", 4, 4, 1, 2, 0, 200, 3},
      {"50", 4, 4, 1, 2, 0, 201, 0},
      {"50", 4, 4, 1, 2, 0, 350, 2},
      {"50", 4, 4, 1, 2, 0, 351, 3},
      {"50", 4, 4, 1, 2, 0, 401, 3},
      {"50", 4, 4, 1, 2, 0, 1e12, 3},
      // Repeating for ever, far into the show: whole passes skipped.
      {"50", 4, 4, 1, 0, 0, 1e12 + 120, 2},
      // Counted from the offset.
      {"50", 4, 4, 1, 2, 100, 151, 1},
      // Uneven times; the last entry repeats for the missing frames.
      {"10,30,20", 4, 2, 2, 0, 0, 40, 1},
      {"10,30,20", 4, 2, 2, 0, 0, 41, 2},
      {"10,30,20", 4, 2, 2, 0, 0, 79, 3},
      {"10,30,20", 4, 2, 2, 0, 0, 81, 0},
      // More frames than cells: the grid bounds them.
      {"50", 9, 2, 1, 0, 0, 75, 1},
      // Frames that take no time, a one-cell grid, no frames: the first cell.
      {"0", 4, 4, 1, 0, 0, 500, 0},
      {"-50", 4, 4, 1, 0, 0, 500, 0},
      {"50", 4, 1, 1, 0, 0, 75, 0},
      {"50", 0, 4, 1, 0, 0, 75, 0},
      // Grid sides below one count as one; a huge frame count is held to the grid.
      {"50", 4, 0, 4, 0, 0, 75, 1},
      {"50", 4, -3, 0, 0, 0, 75, 0},
      {"50", 2147483647, 4, 1, 0, 0, 175, 3},
  };
  for (const CellCase& c : cases) {
    ShowBuilder show(64, 36);
    show.AddSlide(1e9)
        .Object("P", "Image")
        .Set("AnimEnable", 1)
        .Set("AnimInterval", c.Interval)
        .Set("AnimCount", c.Count)
        .Set("AnimColumns", c.Columns)
        .Set("AnimRows", c.Rows)
        .Set("AnimRepCount", c.Repeats)
        .Set("AnimOffset", c.Offset);
    ImageSlide s(show, 64, 36);
    TKyvImage* image = s.Image(0);
    ASSERT_NE(image, nullptr);
    EXPECT_GE(image->Animation.Columns, 1);
    EXPECT_GE(image->Animation.Rows, 1);
    EXPECT_LE(image->Animation.FramePercents.size(),
              std::size_t(image->Animation.Columns) * image->Animation.Rows);
    image->Props->Evaluate(c.Time, false);
    EXPECT_EQ(image->CurrentAtlasCell(), c.Cell) << c.Interval << " count " << c.Count << " grid "
                                                 << c.Columns << "x" << c.Rows << " at " << c.Time;
  }
}

// --- drawing

// The objects are placed into the slide; the picture's key frame halves that to 1:1.
class KyvImageDrawTest : public DrawerScreen<48, 28> {
 protected:
  TRef<TSysBitmap> DrawAt(ImageSlide& s, double t) {
    s.Slide->SetTime(t, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    return Shot();
  }
};

TEST_F(KyvImageDrawTest, PictureWithBorderAndShadowMatchesTheReference) {
  // Background 0x204060 (as stored: 0xBBGGRR); the 24 x 14 object fitted to 48 x 28 and scaled
  // by half, centred at (24, 14): border from (12, 7) to (36, 21), picture from (14, 9) to
  // (34, 19).
  const Rgba background{0x20, 0x40, 0x60};
  const Rgba border = Unpack(0xFFF0E0D0);
  for (bool shadow : {false, true}) {
    ShowBuilder show(W, H);
    ShowBlock& root = show.AddSlide(1000);
    show.SlideSection(1).Set("bstyle", 1).Set("bcolor", 0x604020);
    ShowBlock& pic = root.Object("P", "Image");
    pic.Set("ImageName", "pic.png")
        .Set("Antialiased", 0)
        .Set("EnableBorder", 1)
        .Set("BorderWidth", 20)
        .Set("BorderColor", "240,224,208,255")
        .Set("ShadowEnable", shadow)
        .Set("ShadowDistance", 20)
        .Set("ShadowAngle", 45)
        .Set("ShadowOpacity", 100)
        .Set("ShadowSize", 4);
    pic.KeyPoint(0).Set("ScaleX", 50).Set("ScaleY", 50);
    ImageSlide s(show, W, H);
    TRef<TSysBitmap> shot = DrawAt(s, 0);
    auto inObject = [](int x, int y) { return x >= 12 && x < 36 && y >= 7 && y < 21; };
    auto want = [&](int x, int y) {
      if (!inObject(x, y)) return background;
      if (x < 14 || x >= 34 || y < 9 || y >= 19) return border;
      return Unpack(ImageQuadrant[(x - 14 >= 10 ? 1 : 0) + (y - 9 >= 5 ? 2 : 0)]);
    };
    // The object itself is exact with or without a shadow under it.
    EXPECT_EQ(CountMismatches(shot.Get(), want, [&](int x, int y) { return !inObject(x, y); }), 0)
        << "shadow " << shadow;
    // Outside it: the plain background without a shadow; with one, some pixels darker and
    // none lighter.
    int darker = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (inObject(x, y)) continue;
        const Rgba got = PixelAt(shot.Get(), x, y);
        if (!shadow) {
          EXPECT_NEAR(got.g, background.g, 2) << x << "," << y;
          continue;
        }
        EXPECT_LE(got.g, background.g + 2) << x << "," << y;
        if (got.g < background.g - 8) ++darker;
      }
    if (shadow) {
      EXPECT_GT(darker, 20);
    }
  }
}

TEST_F(KyvImageDrawTest, AtlasShowsTheCellOfTheTimeAndKeepsTheLastAfterItsPasses) {
  ShowBuilder show(W, H);
  show.AddSlide(5000)
      .Object("P", "Image")
      .Set("ImageName", "atlas.png")
      .Set("AnimEnable", 1)
      .Set("AnimColumns", 4)
      .Set("AnimCount", 4)
      .Set("AnimInterval", "50")
      .Set("AnimRepCount", 2);
  ImageSlide s(show, W, H);
  struct Step {
    double Time;
    int Cell;
  };
  for (const Step& step : {Step{0, 0}, Step{75, 1}, Step{125, 2}, Step{175, 3}, Step{225, 0},
                           Step{351, 3}, Step{2000, 3}}) {
    TRef<TSysBitmap> shot = DrawAt(s, step.Time);
    // The 8 x 8 cell fitted to 28 x 28 at (10, 0): all but its two outer rings in the cell's colour
    // (the filtered edge).
    const Rgba want = Unpack(Cells[step.Cell]);
    EXPECT_EQ(CountMismatches(
                  shot.Get(), [&](int, int) { return want; },
                  [](int x, int y) { return x < 12 || x >= 36 || y < 2 || y >= 26; }),
              0)
        << "at " << step.Time;
    EXPECT_FALSE(s.Image(0)->IsChanged()) << "at " << step.Time;
  }
  // An atlas preloads its level 0.
  s.Slide->Preload(D.Get());
  EXPECT_EQ(s.Image(0)->PreloadedMip, 0);
}

TEST_F(KyvImageDrawTest, PictureOnAColourManagedDisplayIsDrawnThroughItsProfileTable) {
  InitColorUnits();
  ShowBuilder show(W, H);
  show.AddSlide(1000).Object("P", "Image").Set("ImageName", "red.png").KeyPoint(0);
  ImageSlide s(show, W, H, VazuvOVOProfile);
  TRef<TSysBitmap> shot = DrawAt(s, 0);
  // The 8 x 8 picture fitted to 28 x 28 at (10, 0); sRGB red shows as the display's blue.
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [](int, int) {
                  return Rgba{0, 0, 255};
                },
                [](int x, int y) { return x < 12 || x >= 36 || y < 2 || y >= 26; }),
            0);
}

// --- picture look-ups

TEST(KyvImageTest, MainPictureIsTheFirstWithAnImageIndex) {
  ShowBuilder show(64, 36);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("A", "Image").Set("ImageName", "other.png");
  root.Object("B", "Image").Set("ImageName", "pic.png").Set("ImageIndex", 3);
  ImageSlide s(show, 64, 36);
  std::u16string name;
  TRef<TImage> picture;
  EXPECT_EQ(FindMainPicture(s.Slide.Get(), name, picture), s.Image(1));
  EXPECT_EQ(name, u"pic.png");
  EXPECT_EQ(FindPictureByIndex(s.Slide.Get(), 3, name, picture), s.Image(1));
  EXPECT_EQ(FindPictureByIndex(s.Slide.Get(), 0, name, picture), nullptr);
}

}  // namespace
}  // namespace kyvtest
