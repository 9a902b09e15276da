// Independent probes of the show slide and the objects the program's factory makes on it:
// background keys, origin times, pointer sequences turned into actions, picture keys and
// parameters, viewport displacement, and what the slide and its boxes put on an off-screen
// screen, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/KyvBox.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvText.h"
#include "show/visuals/KyvViewPort.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

// Gives a null stream for every name, so the objects under test get no bytes from disk; a test
// that needs a picture has to register a provider for it.
class TObjectNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

// Slide n of a built show on a host whose show size is the builder's and whose output is
// 640 x 360; colours as stored.
class TObjectSlide {
 public:
  // FOldStored is set before the body runs, so the colour flag is already switched on when the
  // project is parsed and loaded. The flag is process-wide, not per slide: the destructor must put
  // it back, and overlapping instances must end in reverse order.
  TObjectSlide(ShowBuilder& show, int number, float width, float height, TSize showSize,
               double inTrans = 0, double outTrans = 0)
      : FOldStored(ColorConversionDisabled.exchange(true)) {
    Source = MakeRef<TObjectNoFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          // The output size differs from the show size on purpose: a key such as
          // "EffectResource:1, 640, 360, 1920, 1080" would not reveal swapped sizes if the two
          // were equal.
          return TSize{640, 360};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    Host->ScreenSize = showSize;
    Ini = ParseProject(show.ProjectText());
    Slide = MakeRef<TKyvSlide>(Host.Get(), 0, nullptr);
    // The size is set before the load, so the objects created by the load belong to a slide that
    // already has its final size.
    Slide->Size = {width, height};
    std::u16string name = u"Slide";
    // The digits are ASCII, so each one widens unchanged: number 12 gives "Slide12".
    for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
    // Section names count from 1 while the index argument counts from 0: number 2 reads "Slide2"
    // with index 1. Numbers beyond the slides that were added are passed on unchecked, which the
    // timing test uses with 4 and 9.
    Slide->LoadFromShow(Ini->FindSection(u"Main"), Ini->FindSection(name),
                        Ini->FindSection(u"Times"), number - 1, inTrans, outTrans, false);
  }
  // Both references are dropped by hand because members are destroyed after this body, when the
  // colour flag would already be restored. The slide goes first, as it was built on the host's raw
  // pointer.
  ~TObjectSlide() {
    Slide.Reset();
    Host.Reset();
    ColorConversionDisabled.store(FOldStored);
  }
  TKyvObject* Child(int i) { return Slide->GetChild(i); }

  TRef<TObjectNoFiles> Source;
  TRef<TKyvSlideHost> Host;
  // The section pointers handed to LoadFromShow come from this document, so it is kept alive
  // together with the slide.
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;

 private:
  // The value the process-wide flag had before this object, which is not necessarily false when
  // instances nest.
  bool FOldStored;
};

// --- background keys

TEST(SlideBackgroundProbe, KeysByStyle) {
  // Slide holds keys for the slide's own section, Main those for the show-wide section. The
  // remaining fields are the expected background; a case without a size key expects Size 100.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Slide, Main;
    std::uint8_t Mode;
    TFColor Color1, Color2;
    const char* File;
    float Size;
  };
  // Stored colours are 0x00BBGGRR.
  const TFColor black{}, red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0};
  // The decimal values split into the stored bytes: 255 is red, 65280 (0x00FF00) green and
  // 16711680 (0xFF0000) blue. Several cases also carry a colour key that must be ignored, so that
  // reading the wrong key shows up as a wrong colour rather than as black.
  const Case cases[] = {
      {"picture without a name keeps black, not its colour",
       {{"bstyle", "2"}, {"bfn", ""}, {"bcolor", "255"}, {"bsize", "40"}},
       {},
       BgSolid,
       black,
       black,
       "",
       40},
      {"picture", {{"bstyle", "2"}, {"bfn", "p.jpg"}}, {}, BgPicture, black, black, "p.jpg", 100},
      {"solid takes bcolor only",
       {{"bstyle", "1"}, {"bcolor", "65280"}, {"bcolor1", "255"}},
       {},
       BgSolid,
       green,
       black,
       "",
       100},
      {"vertical",
       {{"bstyle", "3"}, {"bcolorstyle", "1"}, {"bcolor1", "255"}, {"bcolor2", "16711680"}},
       {},
       BgVertGradient,
       red,
       blue,
       "",
       100},
      {"horizontal, second colour missing",
       {{"bstyle", "3"}, {"bcolorstyle", "2"}, {"bcolor1", "16711680"}},
       {},
       BgHorzGradient,
       blue,
       black,
       "",
       100},
      {"gradient style 0 ends reading",
       {{"bstyle", "3"}, {"bcolorstyle", "0"}, {"bcolor1", "255"}},
       {},
       BgSolid,
       black,
       black,
       "",
       100},
      {"no slide style: show-wide keys",
       {{"bcolor", "255"}},
       {{"opt_bstyle", "1"}, {"opt_bcolor", "16711680"}},
       BgSolid,
       blue,
       black,
       "",
       100},
      {"show-wide picture",
       {{"bstyle", "0"}},
       {{"opt_bstyle", "2"}, {"opt_bfn", "w.png"}, {"opt_bsize", "75"}},
       BgPicture,
       black,
       black,
       "w.png",
       75},
      {"slide style wins over the show's",
       {{"bstyle", "1"}, {"bcolor", "255"}},
       {{"opt_bstyle", "1"}, {"opt_bcolor", "65280"}},
       BgSolid,
       red,
       black,
       "",
       100},
      {"unknown style is black",
       {{"bstyle", "4"}, {"bcolor", "255"}},
       {},
       BgSolid,
       black,
       black,
       "",
       100},
  };
  for (const Case& c : cases) {
    // A new show for each case keeps the keys of one case from leaking into the next.
    ShowBuilder show;
    show.AddSlide(1000);
    for (const auto& [k, v] : c.Slide) show.SlideSection(1).Set(k, v);
    for (const auto& [k, v] : c.Main) show.Main().Set(k, v);
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    const TSlideBackground& bg = s.Slide->Background;
    EXPECT_EQ(bg.Mode, c.Mode) << c.Name;
    EXPECT_EQ(bg.Color1, c.Color1) << c.Name;
    EXPECT_EQ(bg.Color2, c.Color2) << c.Name;
    // Copying character by character narrows the UTF-16 name, which is enough because the expected
    // names are ASCII.
    EXPECT_EQ(std::string(bg.FileName.begin(), bg.FileName.end()), c.File) << c.Name;
    EXPECT_FLOAT_EQ(bg.Size, c.Size) << c.Name;
  }
}

// --- timing

TEST(SlideTimingProbe, BoundariesAndOrigins) {
  // Lengths of 3000, 2000 and 1500 add up to the boundaries 3000, 5000 and 6500. They all differ,
  // so a slide that picked its neighbour's boundary would fail.
  ShowBuilder show;
  show.AddSlide(3000);
  show.AddSlide(2000);
  show.AddSlide(1500);
  struct Case {
    int Number;
    double Start, End;
  };
  // Boundaries 3000, 5000, 6500: slide n runs between boundaries n-1 and n.
  for (const Case& c : {Case{1, 0, 3000}, Case{2, 3000, 5000}, Case{3, 5000, 6500},
                        Case{4, 6500, 6500}, Case{9, 0, 0}}) {
    // The transitions of 400 and 700 differ so that origins 1 and 3 cannot be confused. Slide 2
    // gives 3000, 3400, 5000 and 5700 for origins 0 to 3. Number 4 starts and ends at the last
    // boundary, 6500; number 9 falls back to 0 for both, giving 0, 400, 0 and 700.
    TObjectSlide s(show, c.Number, 1920, 1080, {1920, 1080}, 400, 700);
    EXPECT_EQ(s.Slide->Start, c.Start) << c.Number;
    EXPECT_EQ(s.Slide->End, c.End) << c.Number;
    EXPECT_EQ(s.Slide->GetOriginTime(0), c.Start) << c.Number;
    EXPECT_EQ(s.Slide->GetOriginTime(1), c.Start + 400) << c.Number;
    EXPECT_EQ(s.Slide->GetOriginTime(2), c.End) << c.Number;
    EXPECT_EQ(s.Slide->GetOriginTime(3), c.End + 700) << c.Number;
  }
}

// --- pointer

// Three plain objects 360 units wide around x = 480, 960 and 1440 of a 1920 x 1080 slide;
// x = 100 hits nothing.
class SlideMouseProbe : public ::testing::Test {
 protected:
  // Positions are percentages of half the slide measured from its centre: -50 gives 960 - 480 =
  // 480. With a width of 360 the objects cover about 300 to 660, 780 to 1140 and 1260 to 1620, so
  // they do not overlap.
  void SetUp() override {
    ShowBlock& root = Show.AddSlide(1000);
    const char* actions[] = {"nextslide", "prevslide", "gotoslide(3)"};
    const double positions[] = {-50, 0, 50};
    for (int i = 0; i < 3; ++i)
      root.Object(std::string(1, char('A' + i)), "Box")
          .Set("W", 100)
          .Set("H", 300)
          .Set("Action", actions[i])
          .KeyPoint(0)
          .Position(positions[i], 0);
    S = std::make_unique<TObjectSlide>(Show, 1, 1920, 1080, TSize{1920, 1080});
    // The positions are stored in key points at time 0, so the slide is put at that time before
    // the first pointer step.
    S->Slide->SetTime(0, true);
  }
  // Declared first and therefore destroyed last: the factory scope is in place before SetUp loads
  // the slide and outlives the objects made through it.
  TestFactoryScope Factory;
  ShowBuilder Show;
  std::unique_ptr<TObjectSlide> S;
};

// A press arms the object under it by setting ContentState to 1 and disarms the others. A release
// acts if it lands on the armed object, which it also disarms; a release elsewhere leaves the
// armed object as it was.
TEST_F(SlideMouseProbe, OnlyAPressAndReleaseOverOneObjectActs) {
  struct Step {
    std::int32_t Phase;
    float X;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::int32_t Code;  // of the action the last step delivers
    int Armed[3];       // ContentState of A, B, C after the steps
  };
  // Traced for "press A off, press B, release A": the press arms A, the release at 100 hits
  // nothing and leaves A armed, the press at 960 disarms A and arms B, and the last release finds
  // A unarmed. No action results and B stays armed, hence {0, 1, 0}.
  const Case cases[] = {
      {"click A", {{MousePress, 480}, {MouseRelease, 480}}, 3, {0, 0, 0}},
      {"press A, release B", {{MousePress, 480}, {MouseRelease, 960}}, 0, {1, 0, 0}},
      {"press A, move over B, release B",
       {{MousePress, 480}, {MouseMove, 960}, {MouseRelease, 960}},
       0,
       {1, 0, 0}},
      // A was left armed; a later press elsewhere disarms it.
      {"press A off, press B, release A",
       {{MousePress, 480}, {MouseRelease, 100}, {MousePress, 960}, {MouseRelease, 480}},
       0,
       {0, 1, 0}},
      {"press A off, press on nothing, release A",
       {{MousePress, 480}, {MouseRelease, 100}, {MousePress, 100}, {MouseRelease, 480}},
       0,
       {0, 0, 0}},
      {"press A off, press A again, release A",
       {{MousePress, 480}, {MouseRelease, 100}, {MousePress, 480}, {MouseRelease, 480}},
       3,
       {0, 0, 0}},
      {"press nothing, release C", {{MousePress, 100}, {MouseRelease, 1440}}, 0, {0, 0, 0}},
      {"click C", {{MousePress, 1440}, {MouseRelease, 1440}}, 7, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The cases share one slide, and some end with an object still armed. Without this reset,
    // "press A, release B" would hand an armed A to the next case.
    for (int i = 0; i < 3; ++i) S->Child(i)->ContentState = 0;
    TKyvActionInfo action;
    for (const Step& step : c.Steps) {
      // Cleared before each step, so the code checked below comes from the last step and not from
      // an earlier one.
      action = TKyvActionInfo();
      // The primary button is reported as held for presses alone; moves and releases pass 0. The
      // height 540 is the middle of the slide, where the three objects are centred.
      HandleSlideMouse(S->Slide.Get(), step.Phase == MousePress ? MousePrimaryHeld : 0, step.X, 540,
                       1, step.Phase, action, true);
    }
    EXPECT_EQ(action.code, c.Code) << c.Name;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(S->Child(i)->ContentState, c.Armed[i]) << c.Name << " object " << i;
  }
}

// --- pictures

TEST(ImageObjectProbe, ResourceKeysAndReadParameters) {
  // Key is the text ResourceKey must return for the listed properties. The capital "x.GIF" and the
  // longer "x.gifx" pin down that the atlas suffix needs an exact ".gif" ending.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    const char* Key;
  };
  // Show size 1920 x 1080, output 640 x 360.
  const Case cases[] = {
      {"file", {{"ImageName", "a.png"}}, "a.png"},
      {"mask", {{"ImageName", "a.png"}, {"RestoreAlpha", "1"}}, "Mask: a.png"},
      {"atlas", {{"ImageName", "d/x.gif"}, {"AnimEnable", "1"}}, "d/x.gif|framesatlas"},
      {"atlas in capitals", {{"ImageName", "x.GIF"}, {"AnimEnable", "1"}}, "x.GIF"},
      {"gif without animation", {{"ImageName", "x.gif"}}, "x.gif"},
      {"longer extension", {{"ImageName", "x.gifx"}, {"AnimEnable", "1"}}, "x.gifx"},
      {"outgoing rendering",
       {{"ImageName", "ignored"}, {"ReplaceWithEffectBuffer", "1"}},
       "EffectResource:1, 640, 360, 1920, 1080"},
      {"incoming rendering",
       {{"ReplaceWithEffectBuffer", "2"}},
       "EffectResource:2, 640, 360, 1920, 1080"},
  };
  for (const Case& c : cases) {
    ShowBuilder show;
    ShowBlock& pic = show.AddSlide(1000).Object("P", "Image");
    for (const auto& [k, v] : c.Keys) pic.Set(k, v);
    pic.KeyPoint(0);
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    auto* image = dynamic_cast<TKyvImage*>(s.Child(0));
    // The cast checks that the factory made a picture object for the type "Image". It has to be an
    // ASSERT, since the pointer is dereferenced next.
    ASSERT_NE(image, nullptr) << c.Name;
    const std::u16string key = image->ResourceKey();
    EXPECT_EQ(std::string(key.begin(), key.end()), c.Key) << c.Name;
  }
  {
    ShowBuilder show;
    show.AddSlide(1000).Object("P", "Image").Set("ReplaceWithEffectBuffer", 1).KeyPoint(0);
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    // Set after the load, yet it changes the key, so the key is worked out when asked for. On an
    // effect slide the same property names the slide's buffer, without the output size.
    s.Slide->IsEffectSlide = true;
    auto* image = dynamic_cast<TKyvImage*>(s.Child(0));
    ASSERT_NE(image, nullptr);
    const std::u16string key = image->ResourceKey();
    EXPECT_EQ(std::string(key.begin(), key.end()), "SlideEffectBuffer:1, 1920, 1080");
  }

  struct ParamCase {
    const char* Filtering;
    int Mode;
  };
  // Names match without regard to case, and "Trilinear" ends up in the same mode 2 as "Default".
  for (const ParamCase& c : {ParamCase{"bIlInEaR", 1}, ParamCase{"NEAREST", 0},
                             ParamCase{"Default", 2}, ParamCase{"Trilinear", 2}}) {
    ShowBuilder show;
    show.AddSlide(1000).Object("P", "Image").Set("Filtering", c.Filtering).KeyPoint(0);
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    auto* image = dynamic_cast<TKyvImage*>(s.Child(0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(static_cast<int>(image->Filtering), c.Mode) << c.Filtering;
    EXPECT_EQ(image->ImageIndex, NoImageIndex);
    EXPECT_TRUE(image->Antialiased);
  }
}

TEST(ImageObjectProbe, HostileAtlasKeysStayBounded) {
  struct Case {
    const char* Columns;
    const char* Rows;
    const char* Count;
    const char* Interval;
  };
  // The cases cover zero and negative grids, a negative count, negative intervals, the largest
  // 32-bit count, and a grid of 65536 x 65536 cells.
  for (const Case& c :
       {Case{"0", "1", "4", "50"}, Case{"-5", "-5", "4", "50"}, Case{"4", "1", "2147483647", "50"},
        Case{"65536", "65536", "2147483647", ""}, Case{"4", "1", "-1", "50"},
        Case{"4", "1", "4", "-50,-50"}}) {
    ShowBuilder show;
    show.AddSlide(1000)
        .Object("P", "Image")
        .Set("ImageName", "none.png")
        .Set("AnimEnable", 1)
        .Set("AnimColumns", c.Columns)
        .Set("AnimRows", c.Rows)
        .Set("AnimCount", c.Count)
        .Set("AnimInterval", c.Interval)
        .Set("AnimRepCount", 2)
        .KeyPoint(0);
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    auto* image = dynamic_cast<TKyvImage*>(s.Child(0));
    ASSERT_NE(image, nullptr);
    EXPECT_GE(image->Animation.Columns, 1) << c.Columns;
    EXPECT_GE(image->Animation.Rows, 1) << c.Rows;
    // The frame list is capped, so a count of 2147483647 must not turn into a list of that length.
    EXPECT_LE(image->Animation.FramePercents.size(), std::size_t(MaxAtlasFrames)) << c.Count;
    // The last time lies far beyond the slide's 1000 ms, so the cell is also checked long after
    // the repetitions are over.
    for (double t : {0.0, 333.0, 1e9}) {
      s.Slide->SetTime(t, true);
      const std::int32_t cell = image->CurrentAtlasCell();
      EXPECT_GE(cell, 0);
      // The product is taken in 64 bits because 65536 x 65536 is 4294967296, which does not fit in
      // 32 bits.
      EXPECT_LT(std::int64_t(cell),
                std::int64_t(image->Animation.Columns) * std::int64_t(image->Animation.Rows));
    }
  }
}

// A 400 x 100 picture under any name ending in "atlas.png" (four cells of 100 x 100), and a
// 40 x 20 one under "pic.png".
TRef<TImage> SlidePictures(void*, TFileSource*, const std::u16string& name) {
  // "atlas.png" has 9 characters. The length is tested first because for a shorter name, such as
  // "pic.png", size() - 9 would wrap around and substr would throw.
  const bool atlas = name.size() >= 9 && name.substr(name.size() - 9) == u"atlas.png";
  if (!atlas && name != u"pic.png") return nullptr;
  TRef<TSysBitmap> bitmap =
      CreateSysBitmap(atlas ? 400 : 40, atlas ? 100 : 20, PixelFormatA8R8G8B8);
  // Detach gives up the local reference, so the bitmap is handed over instead of being released
  // when this function returns.
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

TEST(ImageObjectProbe, AtlasObjectReachesItsLastCellForGood) {
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(60000);
  root.Object("A", "Image")
      .Set("ImageName", "atlas.png")
      .Set("AnimEnable", 1)
      .Set("AnimColumns", 4)
      .Set("AnimCount", 4)
      .Set("AnimInterval", "50")
      .Set("AnimRepCount", 2)
      .KeyPoint(0);
  root.Object("P", "Image").Set("ImageName", "pic.png").KeyPoint(0);
  TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
  // Registered before LoadContent, since the file source itself yields no stream and the pictures
  // could not be found otherwise.
  TRef<TCallbackHandle> pictures = RegisterProvider(s.Source.Get(), &SlidePictures, nullptr);
  auto* atlas = dynamic_cast<TKyvImage*>(s.Child(0));
  auto* plain = dynamic_cast<TKyvImage*>(s.Child(1));
  ASSERT_NE(atlas, nullptr);
  ASSERT_NE(plain, nullptr);
  atlas->LoadContent();
  plain->LoadContent();
  ASSERT_TRUE(atlas->Picture);
  ASSERT_TRUE(plain->Picture);
  // One cell's size for the atlas; the picture's for the plain one.
  EXPECT_EQ(atlas->Size.x, 100);
  EXPECT_EQ(atlas->Size.y, 100);
  EXPECT_EQ(plain->Size.x, 40);
  EXPECT_EQ(plain->Size.y, 20);
  EXPECT_EQ(plain->PictureSize.cx, 40);
  // One pass of four cells at 50 ms takes 200 ms, and two passes end at 400. A cell still shows at
  // the exact end of its interval: 350 is 150 into the second pass and gives cell 2, 351 gives
  // cell 3. After 400 the last cell stays. The final entry goes back to 10 and expects cell 0, so
  // the cell depends on the time set and not on earlier calls.
  const struct {
    double T;
    int Cell;
  } times[] = {{0, 0}, {51, 1}, {201, 0}, {350, 2}, {351, 3}, {500, 3}, {59999, 3}, {10, 0}};
  for (const auto& t : times) {
    s.Slide->SetTime(t.T, true);
    EXPECT_EQ(atlas->CurrentAtlasCell(), t.Cell) << t.T;
  }
  // The registration was made with the raw pointer of the slide's file source, so it is dropped
  // while that source still exists.
  pictures.Reset();
}

// --- viewport

TEST(ViewPortProbe, DisplacementIsThousandthsOfTheSlideHeight) {
  // The expected value is height x strength / 1000: 720 x 250 / 1000 = 180. A negative strength
  // keeps its sign, so 600 and -50 give -30, and a missing key counts as 100.
  struct Case {
    float SlideHeight;
    const char* Strength;  // nullptr: the default
    double Displacement;
  };
  for (const Case& c : {Case{1080, nullptr, 108}, Case{1080, "100", 108}, Case{720, "250", 180},
                        Case{1080, "0", 0}, Case{600, "-50", -30}}) {
    ShowBuilder show;
    ShowBlock& v = show.AddSlide(1000).Object("V", "ViewPort");
    if (c.Strength) v.Set("DispStrength", c.Strength);
    v.KeyPoint(0);
    // The show size stays 1920 x 1080 while the slide's height varies. This tells the two apart:
    // measured by the show's height, a strength of 250 would give 270 instead of 180.
    TObjectSlide s(show, 1, c.SlideHeight * 16 / 9, c.SlideHeight, {1920, 1080});
    auto* viewport = dynamic_cast<TKyvViewPort*>(s.Child(0));
    ASSERT_NE(viewport, nullptr);
    EXPECT_NEAR(viewport->Displacement(), c.Displacement, 1e-6) << c.SlideHeight;
  }
}

// The viewport is given the full show size, so on a slide of 1280 x 720 it must shrink by two
// thirds to fill it. The stencil and content set no size of their own and are expected to take the
// viewport's.
TEST(ViewPortProbe, GroupsFollowTheViewportAndPassClicks) {
  struct Case {
    const char* Transp;  // nullptr: the default
    bool Want;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"1", true}}) {
    ShowBuilder show;
    ShowBlock& v = show.AddSlide(1000).Object("V", "ViewPort").Set("Size", "1920,1080");
    v.KeyPoint(0);
    ShowBlock& stencil = v.Object("S", "MaskStencil");
    ShowBlock& content = v.Object("C", "MaskContent");
    if (c.Transp) {
      stencil.Set("TranspForClick", c.Transp);
      content.Set("TranspForClick", c.Transp);
    }
    stencil.KeyPoint(0);
    content.KeyPoint(0);
    // A slide drawn at another size than the show's: the viewport follows the slide.
    TObjectSlide s(show, 1, 1280, 720, {1920, 1080});
    auto* viewport = dynamic_cast<TKyvViewPort*>(s.Child(0));
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->Size.x, 1280);
    EXPECT_EQ(viewport->Size.y, 720);
    // The children keep the order in which they were added, stencil at 0 and content at 1; the
    // casts below rely on it.
    ASSERT_EQ(viewport->ChildCount(), 2);
    auto* st = dynamic_cast<TKyvMaskStencil*>(viewport->GetChild(0));
    auto* co = dynamic_cast<TKyvMaskContent*>(viewport->GetChild(1));
    ASSERT_NE(st, nullptr);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(st->TranspForClick, c.Want) << (c.Transp ? c.Transp : "default");
    EXPECT_EQ(co->TranspForClick, c.Want) << (c.Transp ? c.Transp : "default");
    EXPECT_EQ(st->Size.x, 1280);
    EXPECT_EQ(co->Size.y, 720);
  }
}

// The result is the largest absolute ScaleX or ScaleY among the frames whose groups include bit 4,
// or 0 if there are none. Groups 1 | 2 | 8 make 11, which lacks that bit, so the 300 of that frame
// is passed over and 60 remains; 255 includes it, so 90 counts.
TEST(TextScaleProbe, LargestScaleOfTheKeyFramesThatSetScale) {
  struct Case {
    const char* Name;
    std::vector<std::tuple<double, double, int>> Frames;  // ScaleX, ScaleY, grps (-1: none)
    double Want;
  };
  // Scale is group 2: bit 4 of "grps".
  const Case cases[] = {
      {"both axes, negative counts by size", {{50, -120, -1}}, 120},
      {"a frame without the scale group is left out", {{50, 60, -1}, {300, 300, 1 | 2 | 8}}, 60},
      {"only the scale group", {{80, 20, 4}, {10, 90, 255}}, 90},
      {"no frame sets scale", {{500, 500, 1}}, 0},
  };
  for (const Case& c : cases) {
    ShowBuilder show;
    ShowBlock& box = show.AddSlide(10000).Object("X", "Box").Set("Size", "10,10");
    double t = 0;
    for (const auto& [sx, sy, groups] : c.Frames) {
      ShowBlock& key = box.KeyPoint(t).Set("ScaleX", sx).Set("ScaleY", sy);
      // With -1 no group mask is set on the frame, and such a frame is expected to count as
      // setting the scale.
      if (groups >= 0) key.Groups(groups);
      t += 1000;
    }
    TObjectSlide s(show, 1, 1920, 1080, {1920, 1080});
    ASSERT_NE(s.Child(0), nullptr) << c.Name;
    EXPECT_DOUBLE_EQ(LargestKeyScale(s.Child(0)->Props), c.Want) << c.Name;
  }
}

// --- drawing

class SlideDrawProbe : public DrawerScreen<48, 27> {
 protected:
  // EXPECT is used because ASSERT needs a function returning void; after a failed frame the shot
  // is therefore still taken. The time is set first so that objects stand at their key points when
  // drawn.
  TRef<TSysBitmap> Draw(TObjectSlide& s) {
    s.Slide->SetTime(0, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
    return Shot();
  }
  // Compares the whole shot with one colour; 0 is the result for a screen filled evenly with it.
  int Off(TSysBitmap* shot, const Rgba& want) {
    return CountMismatches(
        shot, [&](int, int) { return want; }, [](int, int) { return false; });
  }
};

TEST_F(SlideDrawProbe, SecondBackgroundBlendsByItsMixOnce) {
  struct Case {
    float Mix;
    TFColor First, Second;
    Rgba Want;
  };
  // alpha = trunc((1 - mix) x 255); the second background at 255 - alpha over the first.
  const TFColor black{}, white{255, 255, 255}, red{0, 0, 255}, blue{255, 0, 0};
  // TFColor lists blue, green, red, while Rgba lists red, green, blue. For a mix of 0.25, 0.75 x
  // 255 is 191.25, cut to 191, so the second background counts for 64: white over black gives 64.
  // Blended twice it would come to about 112, which is how a repeated blend would be noticed.
  const Case cases[] = {
      {0.25f, black, white, {64, 64, 64}},     // 255 - 191
      {0.75f, black, white, {192, 192, 192}},  // 255 - 63
      {1.0f, black, white, {255, 255, 255}},
      {0.0f, red, white, {255, 0, 0}},
      // 64 / 255 of blue over red.
      {0.25f, red, blue, {191, 0, 64}},
  };
  for (const Case& c : cases) {
    // Show, slide and screen share one size, so the background covers every pixel of the shot and
    // can be compared with a single colour.
    ShowBuilder show(W, H);
    show.AddSlide(1000);
    TObjectSlide s(show, 1, W, H, {W, H});
    s.Slide->SetBackgroundColor1(c.First);
    s.Slide->SetSecondBackground(c.Mix, BgSolid, c.Second, {}, u"", 100);
    TRef<TSysBitmap> shot = Draw(s);
    EXPECT_EQ(Off(shot.Get(), c.Want), 0) << c.Mix;
  }
}

TEST_F(SlideDrawProbe, SplitterNeverDrawsWhereABoxWould) {
  struct Case {
    const char* Type;
    Rgba Want;
  };
  // Both types get the same keys. The box proves that these keys do fill the screen, so the black
  // screen of the splitter comes from its type and not from a missing property.
  for (const Case& c : {Case{"Splitter", {0, 0, 0}}, Case{"Box", {40, 200, 100}}}) {
    ShowBuilder show(W, H);
    // The show size: the box fills the slide; stored colour 0x0064C828 is red 40, green 200,
    // blue 100.
    show.AddSlide(1000)
        .Object("S", c.Type)
        .Set("Size", std::to_string(W) + "," + std::to_string(H))
        .Set("FillMode", "Solid")
        .Set("Color1", 0x64C828)
        .Set("Alpha1", 255)
        .KeyPoint(0);
    TObjectSlide s(show, 1, W, H, {W, H});
    // Holds for the splitter as well: it is created as a kind of box, and the difference lies in
    // what it draws.
    ASSERT_NE(dynamic_cast<TKyvBox*>(s.Child(0)), nullptr) << c.Type;
    TRef<TSysBitmap> shot = Draw(s);
    EXPECT_EQ(Off(shot.Get(), c.Want), 0) << c.Type;
  }
}

}  // namespace
}  // namespace kyvtest
