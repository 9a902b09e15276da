// The show slide: timing and background read from the project, backgrounds drawn through the
// real draw manager on the off-screen device against CPU references, the background picture's
// size and reduction, which children a captured slide leaves out, and the pointer turned into
// actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/kvLoadCallBack.h"
#include "image/store/qxImage.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class TSlideNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// The background picture of the tests: 32 x 18, its quadrants in four colours.
constexpr TColorARGB Quadrant[4] = {0xFFC83214, 0xFF14C832, 0xFF3214C8, 0xFFC8C814};

TRef<TImage> TestPictures(void*, TFileSource*, const std::u16string& name) {
  if (name != u"bg.png") return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(32, 18, PixelFormatA8R8G8B8);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 32; ++x)
      SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1},
                        Quadrant[(x >= 16 ? 1 : 0) + (y >= 9 ? 2 : 0)]);
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// Colours as stored: no profile conversion, so that references are exact.
class SlideStoredColors {
 public:
  SlideStoredColors() : FOld(ColorConversionDisabled.exchange(true)) {}
  ~SlideStoredColors() { ColorConversionDisabled.store(FOld); }

 private:
  bool FOld;
};

// A show slide over a project written with the show builder; objects are the fixture's test
// objects.
class ShowSlide {
 public:
  // With a project given, the slide loads from it instead of from a fresh parse of the show.
  ShowSlide(ShowBuilder& show, int number, float width, float height, bool keepTimes = false,
            double start = 0, double end = 0, TIniFile* project = nullptr) {
    Source = MakeRef<TSlideNoFiles>();
    Pictures = RegisterProvider(Source.Get(), &TestPictures, nullptr);
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [width, height] {
          return TSize{std::int32_t(width), std::int32_t(height)};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Ini = project ? TRef<TIniFile>(project) : ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    Slide->Size = {width, height};
    Slide->Start = start;
    Slide->End = end;
    std::u16string name = u"Slide";
    for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(name),
                        Ini->FindSection(u"Times"), number - 1, 0, 0, keepTimes);
  }
  ~ShowSlide() {
    Slide.Reset();
    Host.Reset();
    Pictures.Reset();
  }
  TKyvObject* Child(int i) { return Slide->GetChild(i); }

  SlideStoredColors Colors;
  TestFactoryScope Factory;
  TRef<TSlideNoFiles> Source;
  TRef<TCallbackHandle> Pictures;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
};

// --- loading

TEST(KyvSlideTest, TimingComesFromTheBoundariesAndScaleTimesRetimesKeyFrames) {
  ShowBuilder show;
  show.AddSlide(3000);
  show.AddSlide(2000).Object("O", "Box").KeyPoint(1000);
  {
    ShowSlide first(show, 1, 1920, 1080);
    EXPECT_EQ(first.Slide->Start, 0);
    EXPECT_EQ(first.Slide->End, 3000);
    EXPECT_EQ(first.Slide->SlideIndex, 0);
    EXPECT_EQ(first.Slide->Name.View(), "Slide1");
  }
  {
    ShowSlide second(show, 2, 1920, 1080);
    EXPECT_EQ(second.Slide->Start, 3000);
    EXPECT_EQ(second.Slide->End, 5000);
    EXPECT_EQ(second.Child(0)->Props->KeyFrame(0)->Time, 1000);
  }
  {
    // Beyond the last boundary: Start = End = the last boundary.
    ShowSlide beyond(show, 3, 1920, 1080);
    EXPECT_EQ(beyond.Slide->Start, 5000);
    EXPECT_EQ(beyond.Slide->End, 5000);
  }
  {
    ShowSlide kept(show, 2, 1920, 1080, true, 100, 200);
    EXPECT_EQ(kept.Slide->Start, 100);
    EXPECT_EQ(kept.Slide->End, 200);
  }
  // Authored for 1000 ms, shown for 2000: key times double; three zeros leave them.
  struct ScaleCase {
    int Mode;
    const char* Times;
    double KeyTime;
  };
  for (const ScaleCase& c : {ScaleCase{1, "1000,0,0", 2000}, ScaleCase{2, "500", 4000},
                             ScaleCase{1, "0,0,0", 1000}, ScaleCase{3, "1000,0,0", 1000},
                             // A field of too many digits is unreadable, so 0.
                             ScaleCase{1, "15003333333333333333,0,0", 1000}}) {
    show.SlideSection(2).Set("ScaleMode", c.Mode).Set("ScaleTimes", c.Times);
    ShowSlide scaled(show, 2, 1920, 1080);
    EXPECT_EQ(scaled.Child(0)->Props->KeyFrame(0)->Time, c.KeyTime) << c.Mode << " " << c.Times;
  }
}

// Slides load on the slide loader's thread while the GUI thread reads the same project (the
// music source walks every slide block): loading only reads it, also for a slide block that
// lacks its root container, which loads as an empty slide with its timing.
class KyvSlideSharedProjectTest : public testing::Test {
 protected:
  void SetUp() override {
    Show.AddSlide(3000).Object("O", "Box").KeyPoint(1000);
    Show.AddSlide(2000);
    Project = ParseProject(Show.ProjectText());
    TIniSection* second = Project->FindSection(u"Slide2");
    TIniObject* root = FindRootObject(second);
    ASSERT_NE(root, nullptr);
    Removed = TRef<TIniItem>::Adopt(second->ExtractItem(root->Index()));
    ASSERT_EQ(FindRootObject(second), nullptr);
  }

  ShowBuilder Show;
  TRef<TIniFile> Project;
  TRef<TIniItem> Removed;
};

TEST_F(KyvSlideSharedProjectTest, LoadingLeavesTheProjectAsItWas) {
  const TByteString before = Project->SaveToBytes();
  {
    ShowSlide first(Show, 1, 1920, 1080, false, 0, 0, Project.Get());
    EXPECT_EQ(first.Slide->ChildCount(), 1);
    ShowSlide rootless(Show, 2, 1920, 1080, false, 0, 0, Project.Get());
    EXPECT_EQ(rootless.Slide->Start, 3000);
    EXPECT_EQ(rootless.Slide->End, 5000);
    EXPECT_EQ(rootless.Slide->ChildCount(), 0);
    EXPECT_EQ(rootless.Slide->Props->Duration, 2000);
  }
  EXPECT_EQ(FindRootObject(Project->FindSection(u"Slide2")), nullptr);
  EXPECT_TRUE(Project->SaveToBytes() == before);
}

// The same with the reader on another thread; under ThreadSanitizer a write into the project
// while the other thread walks it is reported.
TEST_F(KyvSlideSharedProjectTest, LoadingOnAnotherThreadRacesNoReader) {
  int rounds = 20;
  if (const char* env = std::getenv("KYV_SLIDE_LOAD_ROUNDS"))
    rounds = std::clamp(std::atoi(env), 1, 100000);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < rounds; ++i)
      ShowSlide rootless(Show, 2, 1920, 1080, false, 0, 0, Project.Get());
    done.store(true);
  });
  std::int64_t walked = 0;
  do {
    for (const char16_t* name : {u"Slide1", u"Slide2"}) {
      const TIniSection* section = Project->FindSection(name);
      walked += TObjectList::Count(section->Objects()) + section->Count();
    }
  } while (!done.load());
  loader.join();
  EXPECT_GT(walked, 0);
  EXPECT_EQ(FindRootObject(Project->FindSection(u"Slide2")), nullptr);
}

struct BackgroundCase {
  const char* Name;
  std::map<std::string, std::string> SlideKeys;
  std::map<std::string, std::string> MainKeys;
  std::uint8_t Mode;
  TColorRef Color1, Color2;
  const char* File;
  float Size;
};

const BackgroundCase BackgroundCases[] = {
    {"solid", {{"bstyle", "1"}, {"bcolor", "255"}}, {}, BgSolid, 0x0000FF, 0, "", 100},
    {"picture",
     {{"bstyle", "2"}, {"bfn", "bg.png"}, {"bsize", "50"}},
     {},
     BgPicture,
     0,
     0,
     "bg.png",
     50},
    // No picture name: the solid black default stays.
    {"picture without a name", {{"bstyle", "2"}, {"bfn", ""}}, {}, BgSolid, 0, 0, "", 100},
    {"vertical",
     {{"bstyle", "3"}, {"bcolorstyle", "1"}, {"bcolor1", "65280"}, {"bcolor2", "16711680"}},
     {},
     BgVertGradient,
     0x00FF00,
     0xFF0000,
     "",
     100},
    {"horizontal",
     {{"bstyle", "3"}, {"bcolorstyle", "2"}, {"bcolor1", "1"}, {"bcolor2", "2"}},
     {},
     BgHorzGradient,
     1,
     2,
     "",
     100},
    {"unknown gradient kind",
     {{"bstyle", "3"}, {"bcolorstyle", "7"}, {"bcolor1", "1"}},
     {},
     BgSolid,
     0,
     0,
     "",
     100},
    {"unknown style", {{"bstyle", "9"}, {"bcolor", "255"}}, {}, BgSolid, 0, 0, "", 100},
    // Style 0 in the slide takes the show-wide keys.
    {"show-wide",
     {{"bstyle", "0"}, {"bcolor", "1"}},
     {{"opt_bstyle", "1"}, {"opt_bcolor", "4660"}},
     BgSolid,
     4660,
     0,
     "",
     100},
};

TEST(KyvSlideTest, BackgroundKeys) {
  for (const BackgroundCase& c : BackgroundCases) {
    ShowBuilder show;
    show.AddSlide(1000);
    for (auto& [k, v] : c.SlideKeys) show.SlideSection(1).Set(k, v);
    for (auto& [k, v] : c.MainKeys) show.Main().Set(k, v);
    ShowSlide s(show, 1, 1920, 1080);
    const TSlideBackground& bg = s.Slide->Background;
    EXPECT_EQ(bg.Mode, c.Mode) << c.Name;
    EXPECT_EQ(bg.Color1, ColorRefToFColor(c.Color1)) << c.Name;
    EXPECT_EQ(bg.Color2, ColorRefToFColor(c.Color2)) << c.Name;
    EXPECT_EQ(bg.FileName, std::u16string(c.File, c.File + std::strlen(c.File))) << c.Name;
    EXPECT_EQ(bg.Size, c.Size) << c.Name;
    EXPECT_EQ(bg.DisplayColor1, bg.Color1) << c.Name;
  }
}

TEST(KyvSlideTest, BackgroundPictureIsSizedHalvedAndCached) {
  ShowBuilder show(64, 36);
  show.AddSlide(1000);
  ShowSlide s(show, 1, 64, 36);
  TSlideBackground bg;
  bg.Mode = BgPicture;
  bg.FileName = u"bg.png";
  bg.Size = 25;  // 16 x 9 on the slide: the 32 x 18 picture halves once
  float sw = 0, sh = 0;
  TRef<TImage> picture = s.Slide->GetBackgroundPicture(bg, sw, sh);
  ASSERT_TRUE(picture);
  EXPECT_FLOAT_EQ(sw, 16);
  EXPECT_FLOAT_EQ(sh, 9);
  EXPECT_EQ(picture->Params.Size.cx, 16);
  EXPECT_EQ(picture->Params.Size.cy, 9);
  EXPECT_EQ(s.Slide->GetBackgroundPicture(bg, sw, sh).Get(), picture.Get());
  // A slide narrower than the picture's aspect fits by height.
  s.Slide->Size = {30, 36};
  bg.Size = 100;
  ASSERT_TRUE(s.Slide->GetBackgroundPicture(bg, sw, sh));
  EXPECT_FLOAT_EQ(sh, 36);
  EXPECT_FLOAT_EQ(sw, 64);
  // A vanishing size halves down to one pixel and stops there; the cache keeps two.
  bg.Size = 1e-4f;
  picture = s.Slide->GetBackgroundPicture(bg, sw, sh);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Params.Size.cx, 1);
  EXPECT_EQ(picture->Params.Size.cy, 1);
  EXPECT_EQ(s.Slide->BgCache.size(), 2u);
  bg.Size = -5;
  s.Slide->GetBackgroundPicture(bg, sw, sh);
  EXPECT_LE(sw, 0);
}

// --- picture look-ups

// Test objects stand for picture objects: "Idx" is their image index (absent: none).
bool SlidePictureInfo(TKyvObject* object, std::int32_t& index, std::u16string& fileName,
                      TRef<TImage>& picture) {
  if (!dynamic_cast<TTestObject*>(object)) return false;
  TIniItem* key = object->Props->FindItem(u"Idx");
  index = key ? TIniItem::ReadInteger(key, 0) : NoImageIndex;
  fileName = object->Props->ReadStringDef(u"ImageName", u"");
  picture = nullptr;
  return true;
}

TEST(KyvSlideTest, PictureLookupsWalkDepthFirst) {
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(1000);
  root.Object("P", "Image")
      .Set("ImageName", "p.jpg")
      .Object("C", "Image")
      .Set("Idx", 3)
      .Set("ImageName", "c.jpg");
  root.Object("Q", "Image").Set("Idx", 0).Set("ImageName", "q.jpg");
  ShowSlide s(show, 1, 1920, 1080);
  std::u16string name;
  TRef<TImage> picture;
  // Without the picture unit no object is a picture.
  EXPECT_EQ(FindMainPictureHook.load()(s.Slide.Get(), name, picture), nullptr);
  PictureInfoHook = &SlidePictureInfo;
  TKyvObject* p = s.Child(0);
  struct LookupCase {
    std::int32_t Index;  // NoImageIndex: the main picture
    TKyvObject* Want;
    const char16_t* Name;
  };
  const LookupCase cases[] = {{NoImageIndex, p->GetChild(0), u"c.jpg"},
                              {3, p->GetChild(0), u"c.jpg"},
                              {0, s.Child(1), u"q.jpg"},
                              {5, nullptr, u""}};
  for (const LookupCase& c : cases) {
    name.clear();
    TKyvObject* found = c.Index == NoImageIndex
                            ? FindMainPictureHook.load()(s.Slide.Get(), name, picture)
                            : FindPictureByIndexHook.load()(s.Slide.Get(), c.Index, name, picture);
    EXPECT_EQ(found, c.Want) << c.Index;
    EXPECT_EQ(name, c.Name) << c.Index;
  }
  PictureInfoHook = nullptr;
}

// --- drawing

class KyvSlideDrawTest : public DrawerScreen<64, 36> {
 protected:
  TRef<TSysBitmap> DrawSlide(ShowSlide& s) {
    s.Slide->SetTime(0, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    return Shot();
  }
};

Rgba FromRef(TColorRef c) {
  return Unpack(0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

TEST_F(KyvSlideDrawTest, SolidAndGradientBackgroundsMatchTheReference) {
  // The background box reaches 2 units past every edge, so gradients run over H + 4 (W + 4).
  struct DrawCase {
    const char* Name;
    std::map<std::string, std::string> Keys;
    std::function<Rgba(int x, int y)> Want;
  };
  const TColorRef red = 0x0000FF, blue = 0xFF0000;
  const DrawCase cases[] = {
      {"solid",
       {{"bstyle", "1"}, {"bcolor", "3368601"}},
       [](int, int) { return FromRef(3368601); }},
      {"no picture name is black",
       {{"bstyle", "2"}, {"bfn", ""}},
       [](int, int) {
         return Rgba{0, 0, 0, 255};
       }},
      {"vertical",
       {{"bstyle", "3"}, {"bcolorstyle", "1"}, {"bcolor1", "255"}, {"bcolor2", "16711680"}},
       [&](int, int y) { return Mix(FromRef(red), FromRef(blue), (y + 0.5 + 2) / (H + 4)); }},
      {"horizontal",
       {{"bstyle", "3"}, {"bcolorstyle", "2"}, {"bcolor1", "255"}, {"bcolor2", "16711680"}},
       [&](int x, int) { return Mix(FromRef(red), FromRef(blue), (x + 0.5 + 2) / (W + 4)); }},
  };
  for (const DrawCase& c : cases) {
    ShowBuilder show(W, H);
    show.AddSlide(1000);
    for (auto& [k, v] : c.Keys) show.SlideSection(1).Set(k, v);
    ShowSlide s(show, 1, W, H);
    TRef<TSysBitmap> shot = DrawSlide(s);
    EXPECT_EQ(CountMismatches(shot.Get(), c.Want, [](int, int) { return false; }), 0) << c.Name;
  }
}

TEST_F(KyvSlideDrawTest, SecondBackgroundFadesInWithItsAlphaAppliedOnce) {
  ShowBuilder show(W, H);
  show.AddSlide(1000);
  ShowSlide s(show, 1, W, H);  // solid black
  // Mix 0.5: alpha trunc(0.5 x 255) = 127, so white at 128 / 255 over black.
  s.Slide->SetSecondBackground(0.5f, BgSolid, {255, 255, 255}, {}, u"", 100);
  TRef<TSysBitmap> shot = DrawSlide(s);
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [](int, int) {
                  return Rgba{128, 128, 128, 255};
                },
                [](int, int) { return false; }),
            0);
  // With objects of a second slide, the second background and those objects go to a layer
  // that is drawn at the same opacity; the first slide's objects are drawn over the background.
  ShowBuilder other(W, H);
  other.AddSlide(1000).Object("X", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
  ShowSlide a(other, 1, W, H), b(other, 1, W, H);
  a.Slide->SetTime(0, true);
  b.Slide->SetTime(0, true);
  EXPECT_TRUE(s.Slide->TracksChanges());
  s.Slide->SetEffectSources(a.Slide.Get(), b.Slide.Get());
  // The other slides' objects change without this slide hearing of it.
  EXPECT_FALSE(s.Slide->TracksChanges());
  shot = DrawSlide(s);
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [](int, int) {
                  return Rgba{128, 128, 128, 255};
                },
                [](int, int) { return false; }),
            0);
  EXPECT_EQ(static_cast<TTestObject*>(a.Child(0))->Draws, 1);
  EXPECT_EQ(static_cast<TTestObject*>(b.Child(0))->Draws, 1);
  s.Slide->ObjectsA.clear();
  s.Slide->ObjectsB.clear();
  // Mix 0 draws no second background at all.
  s.Slide->SetSecondBackground(0, BgSolid, {255, 255, 255}, {}, u"", 100);
  shot = DrawSlide(s);
  EXPECT_EQ(CountMismatches(
                shot.Get(),
                [](int, int) {
                  return Rgba{0, 0, 0, 255};
                },
                [](int, int) { return false; }),
            0);
}

TEST_F(KyvSlideDrawTest, PictureBackgroundTilesACentredGridPastEveryEdge) {
  // 32 x 18 picture at 50 % of a 64 x 36 slide: tiles of 32 x 18 centred on the slide, so tile
  // edges at x = 16, 48 and y = 9, 27, quadrant edges halfway between.
  ShowBuilder show(W, H);
  show.AddSlide(1000);
  show.SlideSection(1).Set("bstyle", 2).Set("bfn", "bg.png").Set("bsize", 50);
  ShowSlide s(show, 1, W, H);
  TRef<TSysBitmap> shot = DrawSlide(s);
  auto phase = [](double p, double origin, double period) {
    return std::fmod(std::fmod(p - origin, period) + period, period);
  };
  auto want = [&](int x, int y) {
    const double u = phase(x + 0.5, 16, 32), v = phase(y + 0.5, 9, 18);
    return Unpack(Quadrant[(u >= 16 ? 1 : 0) + (v >= 9 ? 2 : 0)]);
  };
  // Filtering blends across colour edges: leave out the pixels next to them.
  auto nearEdge = [&](int x, int y) {
    const double u = phase(x + 0.5, 16, 16), v = phase(y + 0.5, 9, 9);
    return u < 1.5 || u > 14.5 || v < 1.5 || v > 7.5;
  };
  EXPECT_EQ(CountMismatches(shot.Get(), want, nearEdge), 0);
}

TEST_F(KyvSlideDrawTest, CapturedSlideInAnEffectLeavesOutItsBackgroundLayer) {
  struct SkipCase {
    bool InEffect;
    std::uint8_t Capture;
    int Splitter;  // index of the splitter child, -1 none
    std::vector<int> Draws;
  };
  const SkipCase cases[] = {
      {false, 0, 1, {1, 1, 1}}, {true, 0, 1, {1, 1, 1}},  {false, 1, 1, {1, 1, 1}},
      {true, 1, 1, {0, 0, 1}},  {true, 1, -1, {1, 1, 1}},
  };
  for (const SkipCase& c : cases) {
    ShowBuilder show(W, H);
    ShowBlock& root = show.AddSlide(1000);
    for (const char* name : {"A", "B", "C"})
      root.Object(name, "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
    ShowSlide s(show, 1, W, H);
    if (c.Splitter >= 0) s.Child(c.Splitter)->IsSplitter = true;
    s.Slide->CaptureMode = c.Capture;
    D->InSlideEffect = c.InEffect;
    DrawSlide(s);
    D->InSlideEffect = false;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(static_cast<TTestObject*>(s.Child(i))->Draws, c.Draws[i])
          << c.InEffect << " " << int(c.Capture) << " " << c.Splitter << " child " << i;
  }
}

TEST_F(KyvSlideDrawTest, FirstPlacementMeasuresOnceAndPreloadRunsOncePerDrawer) {
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(1000);
  ShowBlock& box = root.Object("A", "Box").Set("W", 16).Set("H", 9);
  box.KeyPoint(0);
  box.KeyPoint(500).Set("ScaleX", 200).Set("ScaleY", 200);
  ShowSlide s(show, 1, W, H);
  s.Slide->SetTime(0, true);
  EXPECT_TRUE(s.Slide->Measured);
  EXPECT_EQ(s.Slide->KeyTimes.size(), 2u);
  EXPECT_FLOAT_EQ(s.Slide->PixelSize.x, W);
  EXPECT_FLOAT_EQ(s.Slide->PixelSize.y, H);
  auto* a = static_cast<TTestObject*>(s.Child(0));
  const float measured = a->PixelSize.x;
  EXPECT_GT(measured, 0);
  EXPECT_EQ(s.Slide->SlideTime, 0);  // the pass went back to the time it started from
  s.Slide->Preload(D.Get());
  EXPECT_EQ(s.Slide->PreloadedFor, D.Get());
  const int changes = a->SizeChanges;
  s.Slide->SetTime(250, true);
  EXPECT_EQ(a->SizeChanges, changes);  // measured once
  EXPECT_EQ(a->PixelSize.x, measured);

  // Loading told to stop: the pass ends before the first extent and goes back to its time.
  LoadYieldCallback.Func = &TDefCallBack::Stop;
  ShowSlide stopped(show, 1, W, H);
  stopped.Slide->SetTime(250, true);
  LoadYieldCallback.Func = &TDefCallBack::Continue;
  EXPECT_TRUE(stopped.Slide->Measured);
  EXPECT_EQ(stopped.Child(0)->PixelSize.x, 0);
  EXPECT_EQ(stopped.Slide->SlideTime, 250);
}

// --- pointer

class KyvSlideMouseTest : public ::testing::Test {
 protected:
  // Three objects side by side on a 1920 x 1080 slide, fitted to 360 x 1080 around x = 480, 960
  // and 1440.
  void SetUp() override {
    ShowBlock& root = Show.AddSlide(1000);
    // Record kinds 3, 2 and 7.
    const char* actions[] = {"nextslide", "prevslide", "gotoslide(3)"};
    const double positions[] = {-50, 0, 50};
    for (int i = 0; i < 3; ++i)
      root.Object(std::string(1, char('A' + i)), "Box")
          .Set("W", 100)
          .Set("H", 300)
          .Set("Action", actions[i])
          .KeyPoint(0)
          .Position(positions[i], 0);
  }
  void Load() {
    S = std::make_unique<ShowSlide>(Show, 1, 1920, 1080);
    S->Slide->SetTime(0, true);
  }
  // Press then release; the code of the action delivered by the release.
  std::int32_t Click(float xPress, float xRelease) {
    TKyvActionInfo action;
    HandleSlideMouse(S->Slide.Get(), MousePrimaryHeld, xPress, 540, 1, MousePress, action, true);
    EXPECT_EQ(action.code, 0);
    HandleSlideMouse(S->Slide.Get(), 0, xRelease, 540, 1, MouseRelease, action, true);
    return action.code;
  }

  ShowBuilder Show;
  std::unique_ptr<ShowSlide> S;
};

TEST_F(KyvSlideMouseTest, OnlyAReleaseOverThePressedObjectDeliversItsAction) {
  Load();
  EXPECT_EQ(Click(480, 480), 3);
  EXPECT_EQ(Click(960, 960), 2);
  EXPECT_EQ(Click(480, 960), 0);
  // A was pressed and left; pressing C and releasing over A must not fire A.
  EXPECT_EQ(Click(480, 1440), 0);
  EXPECT_EQ(Click(1440, 480), 0);
  // Between the objects nothing is hit, and a press there disarms as well: A stays armed after
  // a release over nothing until the next press.
  TKyvActionInfo action;
  EXPECT_EQ(HandleSlideMouse(S->Slide.Get(), 0, 720, 540, 1, MouseMove, action, true), nullptr);
  EXPECT_EQ(Click(480, 720), 0);
  EXPECT_EQ(S->Child(0)->ContentState, 1);
  EXPECT_EQ(Click(720, 480), 0);
  // A disabled slide or another button takes nothing.
  EXPECT_EQ(HandleSlideMouse(S->Slide.Get(), 16, 480, 540, 1, MousePress, action, false), nullptr);
  EXPECT_EQ(HandleSlideMouse(S->Slide.Get(), 2, 480, 540, 1, MousePress, action, true), nullptr);
  EXPECT_EQ(HandleSlideMouse(nullptr, 0, 480, 540, 1, MousePress, action, true), nullptr);
}

TEST_F(KyvSlideMouseTest, TransparentObjectsPassTheClickToTheObjectBelow) {
  // D lies over B and takes no clicks.
  Show.SlideRoot(1)
      .Object("D", "Box")
      .Set("W", 100)
      .Set("H", 300)
      .Set("Action", "exit")
      .Set("TranspForClick", true)
      .KeyPoint(0);
  Load();
  TKyvActionInfo action;
  EXPECT_EQ(HandleSlideMouse(S->Slide.Get(), 0, 960, 540, 1, MouseMove, action, true), S->Child(1));
  EXPECT_EQ(Click(960, 960), 2);
}

// Interactive kinds: records the states given to them.
std::map<TKyvObject*, std::vector<int>>* States = nullptr;
bool AllInteractive(TKyvObject*) {
  return true;
}
void RecordState(TKyvObject* object, std::int32_t state) {
  (*States)[object].push_back(state);
}

TEST_F(KyvSlideMouseTest, InteractiveObjectsShowHoverAndPressAndNeedASingleClick) {
  Load();
  std::map<TKyvObject*, std::vector<int>> states;
  States = &states;
  SlideMouseHooks.IsInteractive = &AllInteractive;
  SlideMouseHooks.SetPointerState = &RecordState;
  TKyvObject* a = S->Child(0);
  TKyvActionInfo action;
  HandleSlideMouse(S->Slide.Get(), 0, 480, 540, 1, MouseMove, action, true);
  EXPECT_EQ(states[a], (std::vector<int>{0, 1}));  // reset, then hover
  states.clear();
  HandleSlideMouse(S->Slide.Get(), 16, 480, 540, 1, MouseMove, action, true);
  EXPECT_EQ(states[a], (std::vector<int>{0, 2}));
  // A double click neither arms nor fires.
  states.clear();
  HandleSlideMouse(S->Slide.Get(), 16, 480, 540, 2, MousePress, action, true);
  EXPECT_EQ(states[a], (std::vector<int>{0}));
  EXPECT_EQ(a->ContentState, 0);
  EXPECT_EQ(Click(480, 480), 3);
  SlideMouseHooks.IsInteractive = nullptr;
  SlideMouseHooks.SetPointerState = nullptr;
  States = nullptr;
}

}  // namespace
}  // namespace kyvtest
