/*
 * Opens shows from project text and checks what the source makes of them: the time table, slide
 * ids, end actions, programs to run and transitions. Each case parses its text into a project,
 * builds a source on it and then asks by slide index or reads public fields. Indexes count on past
 * the last slide, so in a show of two slides index 3 is the second slide of the second pass, and
 * negative indexes stand for the time before the show. Opening also writes items into the project,
 * so some cases read those back from the same project object.
 */
#include "show/source/qxKyvSource2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/documents/qxIni.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/KyvEffManager.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

// Keeps the project, the accessor and the source together for the length of a test, so that a case
// can look at the project after the source has changed it.
struct Opened {
  TRef<TIniFile> project;
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TRef<TKyvSource> source;

  // The source is made in the body because it needs both other members: the project comes from the
  // initializer list and the accessor from its default initializer, and both are ready by then.
  explicit Opened(const std::string& text) : project(ParseIniText(text)) {
    source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);
  }
};

// Two slides ending at 5000 and 8000; every slide's transition is "default", 1000 ms long
// while some effect of the library is enabled.
std::string TwoSlideShow(const char* repeat) {
  // AddSlide takes lengths and the project stores end times: 5000 gives an end of 5000, and 3000
  // more gives 8000.
  kyvtest::ShowBuilder show;
  show.Main().Set("opt_repeat", repeat);
  show.Main().Block("TheEffect", "AnEffect").Set("time", 1000);
  // Child(0) is the "TheEffect" block made one line above, so the dissolve becomes an entry of the
  // library. It has to be checked: with no enabled effect, "default" gives a transition of 0 ms
  // and the expected 1000 would be lost.
  show.Main().Child(0).Block("dissolve", "dissolve").Set("checked", 1).Set("stdidx", 2);
  show.AddSlide(5000);
  show.AddSlide(3000);
  return show.ProjectText();
}

// One expected row. The first five values describe the slide at that index; pass is what
// GetSlideTiming returns: 0 for the first run through the show, 1 for the second, and -1 before
// the start or when the show has no length.
struct Timing {
  std::int32_t index;
  double start, end, in, out;
  std::int32_t pass;
};

// The doubles are compared exactly, which works because the expected times are whole milliseconds.
void ExpectTimings(const TKyvSource& source, std::initializer_list<Timing> cases) {
  for (const Timing& c : cases) {
    TSlideInfo info;
    EXPECT_EQ(source.GetSlideTiming(c.index, info), c.pass) << c.index;
    EXPECT_EQ(info.Start, c.start) << c.index;
    EXPECT_EQ(info.End, c.end) << c.index;
    EXPECT_EQ(info.EffectIn, c.in) << c.index;
    EXPECT_EQ(info.EffectOut, c.out) << c.index;
  }
}

// Index 3 is 1 * 2 + 1, so it is slide 1 in pass 1, and its times move by one show length: 5000 +
// 8000 = 13000 and 8000 + 8000 = 16000. Index -1 is the stretch that ends at 0 and carries slide
// 0's transition as its EffectOut. Indexes from -2 down share one still earlier stretch, which
// ends where that of -1 starts, so the table has no gap.
TEST(KyvSource, TimeTableOfARepeatingShow) {
  Opened show(TwoSlideShow("repeat"));
  const TKyvSource& s = *show.source;
  EXPECT_EQ(s.SlideCount, 2);
  EXPECT_EQ(s.ShowLength, 8000);
  EXPECT_EQ(s.RepeatMode, RepeatModeRepeat);
  ExpectTimings(s, {{0, 0, 5000, 1000, 1000, 0},
                    {1, 5000, 8000, 1000, 1000, 0},
                    {3, 13000, 16000, 1000, 1000, 1},
                    {-1, -1073741823, 0, 0, 1000, -1},
                    {-2, -2147483647, -1073741823, 0, 0, -1},
                    {-7, -2147483647, -1073741823, 0, 0, -1}});
  EXPECT_EQ(s.DefaultEffectTime, 1000);
}

// In these modes nothing follows the last slide, so its EffectOut is 0 where a repeating show has
// 1000. Index 3 shows that the same holds in a later pass, while EffectIn stays.
TEST(KyvSource, StopAndCloseShowsEndWithoutTransition) {
  for (const char* mode : {"stop", "Close"}) {
    Opened show(TwoSlideShow(mode));
    ExpectTimings(*show.source, {{1, 5000, 8000, 1000, 0, 0}, {3, 13000, 16000, 1000, 0, 1}});
  }
  // The mode is matched without regard to case, and a word that is not known falls back to
  // repeating.
  Opened stop(TwoSlideShow("STOP"));
  EXPECT_EQ(stop.source->RepeatMode, RepeatModeStop);
  Opened other(TwoSlideShow("forever"));
  EXPECT_EQ(other.source->RepeatMode, RepeatModeRepeat);
}

// A slide owns the time after its start up to and including its end: 5000 is still slide 0 and
// 5000.5 is slide 1, while 0 itself lies before the show. 1000000 is exactly 125 passes of 8000,
// so it is the last slide of pass 124: 124 * 2 + 1 = 249. NaN, infinity and times too far out for
// an index give -1.
TEST(KyvSource, SlideIndexAtTime) {
  Opened show(TwoSlideShow("repeat"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double time;
    std::int32_t index;
  } cases[] = {
      {5000, 0},   {-5, -1},     {0, -1},    {0.5, 0},       {5000.5, 1},      {8000, 1},
      {8000.5, 2}, {13000, 2},   {16000, 3}, {1000000, 249}, {1000000.5, 250}, {nan, -1},
      {-2e9, -1},  {-1e300, -1}, {inf, -1},  {1e300, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(show.source->SlideIndexAtTime(c.time), c.index) << c.time;
}

TEST(KyvSource, ShowsWithoutSlidesOrLength) {
  const char* texts[] = {
      "[Main]\n",
      "[Main]\n[Times]\nopt_slidescount=0\n",
      "[Main]\n[Times]\nopt_slidescount=-4\n",
      // Two slides of no length.
      "[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n",
  };
  // With no length there is no pass to divide time into, so indexes from 0 up give zeros and pass
  // -1. Index -1 keeps its stretch before the show but has no transition to lead into.
  for (const char* text : texts) {
    Opened show(text);
    ExpectTimings(*show.source,
                  {{0, 0, 0, 0, 0, -1}, {5, 0, 0, 0, 0, -1}, {-1, -1073741823, 0, 0, 0, -1}});
    EXPECT_EQ(show.source->SlideIndexAtTime(100), -1) << text;
    // Starts at 7 to prove that the call overwrites the time with 0 even when it returns no
    // transition.
    double time = 7;
    float smooth = 7;
    EXPECT_FALSE(show.source->GetSlideEffect(0, time, smooth));
    EXPECT_EQ(time, 0);
  }
}

TEST(KyvSource, TransitionLongerThanItsSlideIsCut) {
  Opened show(
      "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=8000\n"
      "[Slide1]\nobject TheEffect:AnEffect\nref=page\ntime=500\nend\n"
      "[Slide2]\nobject TheEffect:AnEffect\nref=page\ntime=4000\nend\n");
  // The two sides are cut separately, each against its own slide. The 4000 ms transition fits into
  // slide 0, which lasts 5000, so EffectOut stays 4000; slide 1 lasts only 3000, so its EffectIn
  // becomes 3000. Its EffectOut of 500 belongs to slide 0, which comes next when the show repeats.
  ExpectTimings(*show.source, {{0, 0, 5000, 500, 4000, 0}, {1, 5000, 8000, 3000, 500, 0}});
}

TEST(KyvSource, BrokenProjectsFailToOpen) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=4000\n",
       "Incorrect time"},
      {"[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=-1\n", "Incorrect time"},
      {"[Times]\nopt_slidescount=1\nopt_synchpos1=100\n", "The project has no Main section"},
      {"[Main]\n[Times]\nopt_slidescount=2000000000\n", "Too many slides"},
  };
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  for (const Case& c : cases) {
    auto project = ParseIniText(c.text);
    // A plain try block is used because the message matters as well as the type; reaching
    // ADD_FAILURE means that the broken project opened.
    try {
      MakeRef<TKyvSource>(accessor.Get(), project.Get(), true);
      ADD_FAILURE() << c.text;
    } catch (const EShowSourceError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A null accessor is a caller's mistake, not a broken show, and so raises the assertion error in
  // place of EShowSourceError.
  auto project = ParseIniText("[Main]\n");
  EXPECT_THROW(TKyvSource(nullptr, project.Get(), false), EAssertionFailed);
}

TEST(KyvSource, OptionsAndSlideIds) {
  Opened show(
      "[Main]\nopt_scr_hidercolor=255\nopt_scr_unsharpamount=12.5\nopt_motion_blur_frames=3\n"
      "opt_motion_blur_fade=40\nopt_pausewheninactive=0\n"
      "[Times]\nopt_slidescount=4\nopt_synchpos1=1\nopt_synchpos2=2\nopt_synchpos3=3\n"
      "opt_synchpos4=4\n"
      "[Slide1]\nslideid=intro\nPicture=C:\\pics\\ignored.jpg\n"
      "[Slide2]\nPicture=C:\\pics\\Sea.View.jpg\n"
      "[Slide3]\nobject Container:Root\nobject B:Image\nImageIndex=2\nImageName=b\\second.png\n"
      "end\nobject A:Image\nImageIndex=1\nImageName=%store%\\first.png\nend\nend\n");
  const TKyvSource& s = *show.source;
  EXPECT_EQ(s.HiderColor, (TFColor{0, 0, 255}));
  EXPECT_EQ(s.UnsharpAmount, 12.5f);
  EXPECT_EQ(s.MotionBlurFrames, 3);
  EXPECT_EQ(s.MotionBlurFade, 40);
  EXPECT_FALSE(s.PauseWhenInactive);
  EXPECT_FALSE(s.ScreenSaver);
  // The id is taken from the first source that has one. "slideid" wins over the picture; a picture
  // name loses its folder and only its last extension, so "Sea.View.jpg" gives "Sea.View";
  // otherwise the image with the lowest ImageIndex counts, here "first" although it is written
  // second. Slide 4 has no section and gets an empty id.
  const char* ids[] = {"intro", "Sea.View", "first", ""};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::string(s.Slides[i].SlideId.begin(), s.Slides[i].SlideId.end()), ids[i]);
  // The design size items are made, the screen-saver flag written.
  const TIniSection* main = show.project->FindSection(u"Main");
  EXPECT_NE(main->FindItem(u"opt_scr_width"), nullptr);
  EXPECT_EQ(main->ReadString(u"opt_ssaver", u""), u"0");
  EXPECT_EQ(s.EffectManager()->Width(), 1920);
}

TEST(KyvSource, ScreenSaverRepeatsWhateverTheShowSays) {
  // The program name comes from a replaceable global function. It is put back straight after
  // opening, before any check, so that later tests do not open their shows as screen savers.
  const TProgramNameFunc saved = SourceProgramName;
  SourceProgramName = [] { return std::u16string(u"Z:\\opt\\player\\Show.SCR"); };
  Opened show(TwoSlideShow("stop"));
  SourceProgramName = saved;
  EXPECT_TRUE(show.source->ScreenSaver);
  EXPECT_EQ(show.source->RepeatMode, RepeatModeRepeat);
  // "stop" alone would make this EffectOut 0; the 1000 shows that the forced repeat is already in
  // place when the time table is asked.
  ExpectTimings(*show.source, {{1, 5000, 8000, 1000, 1000, 0}});
  const TIniSection* main = show.project->FindSection(u"Main");
  for (auto key : {u"opt_ssaver", u"opt_hidecursor", u"opt_scr_full"})
    EXPECT_EQ(main->ReadString(key, u""), u"1");
  EXPECT_EQ(main->ReadString(u"opt_fcp", u""), u"0");
}

// A slide's own Pers_EndAction decides first, so "timer" runs on even in a manual show; when it is
// missing or empty, opt_manualshow decides. Only "loop" gives a loop length, which is the slide's
// length less its own transition: 4000 - 1000 - 500 = 2500.
TEST(KyvSource, EndActionsAndPrograms) {
  struct Case {
    const char* slide;
    const char* manual;
    bool stops;
    double loop;
  } cases[] = {
      {"", "1", true, 0},
      {"", "0", false, 0},
      {"Pers_EndAction=\n", "1", true, 0},
      {"Pers_EndAction=Loop\n", "0", true, 4000 - 1000 - 500},
      {"Pers_EndAction=pause\n", "0", true, 0},
      {"Pers_EndAction=timer\n", "1", false, 0},
      {"Pers_EndAction=stop\n", "1", true, 0},
  };
  for (const Case& c : cases) {
    Opened show(std::string("[Main]\nopt_manualshow=") + c.manual +
                "\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=4000\n"
                "[Slide2]\nobject TheEffect:AnEffect\nref=page\ntime=500\nend\n" +
                c.slide);
    // The -1 shows that the loop length is written on each path, as 0 when there is no loop.
    double loop = -1;
    EXPECT_EQ(show.source->GetEndAction(1, loop), c.stops) << c.slide << c.manual;
    EXPECT_EQ(loop, c.loop) << c.slide;
  }
  // Indexes without a slide read only the show's option.
  Opened show(
      "[Main]\nopt_manualshow=1\n[Times]\nopt_slidescount=1\nopt_synchpos1=10\n"
      "[Slide1]\nPers_EndAction=loop\nPers_RunApp=1\nRunAppFN=viewer\n"
      "[Slide2]\nPers_EndAction=loop\nPers_RunApp=1\nRunAppFN=\n"
      "[Slide3]\nPers_RunApp=0\nRunAppFN=other\n");
  double loop = -1;
  EXPECT_TRUE(show.source->GetEndAction(0, loop));
  // No effect is enabled here, so nothing is taken off the slide's 10 ms.
  EXPECT_EQ(loop, 10);
  EXPECT_TRUE(show.source->GetEndAction(1, loop));
  EXPECT_EQ(loop, 0);
  EXPECT_TRUE(show.source->GetEndAction(-1, loop));

  std::u16string name = u"kept";
  EXPECT_TRUE(show.source->GetRunApp(0, name));
  EXPECT_EQ(name, u"viewer");
  name = u"kept";
  // Unlike the end action, the program is read from the section even though the show counts only
  // one slide. The switch is on, so the empty name is copied out before the call returns false.
  EXPECT_FALSE(show.source->GetRunApp(1, name));
  EXPECT_EQ(name, u"");
  name = u"kept";
  // With the switch off, or with no section for the index, the name passed in is left untouched.
  EXPECT_FALSE(show.source->GetRunApp(2, name));
  EXPECT_FALSE(show.source->GetRunApp(-3, name));
  EXPECT_EQ(name, u"kept");
}

// A library of the standard kinds; slides name some of them and the rest take "default".
constexpr const char* EffectShow =
    "[Main]\nobject TheEffect:AnEffect\ntime=1200\n"
    "object hourhand:hourhand\nkey=action,direction\naction=11\ndirection=100000001\n"
    "stdidx=4\noffset=15\nsmoothline=0.5\nend\n"
    "object push:push\nkey=direction\ndirection=1011\nstdidx=9\nend\n"
    "object curling:curling\nkey=action\naction=10\ndirection=10000001\nstdidx=11\n"
    "usecolor=1\nradius=x\ncolor=#FF0000\nend\n"
    "object quick:quick\nchecked=1\nstdidx=3\nend\n"
    "object mosaic:mosaic\nchecked=0\nstdidx=8\ncols=4\nend\n"
    "object Cube:custom\nkey=a\nsectionfield=a\na=011\nslide_010=cube_b\nslide_001=cube_c\nend\n"
    "end\n"
    "[Times]\nopt_slidescount=7\nopt_synchpos1=1000\nopt_synchpos2=2000\nopt_synchpos3=3000\n"
    "opt_synchpos4=4000\nopt_synchpos5=5000\nopt_synchpos6=6000\nopt_synchpos7=7000\n"
    "[Slide1]\nobject TheEffect:AnEffect\nref=hourhand\ntime=800\nend\n"
    "[Slide2]\nobject TheEffect:AnEffect\nref=quick\ntime=800\nend\n"
    "[Slide3]\nobject TheEffect:AnEffect\nref=mosaic\ntime=800\nchecked=1\nrows=3\nend\n"
    "[Slide4]\nobject TheEffect:AnEffect\nref=cube\ntime=900\nend\n"
    "[Slide5]\nobject TheEffect:AnEffect\nref=hourhand\ntime=0\nend\n"
    "[Slide6]\nobject TheEffect:AnEffect\nref=defowntime\ntime=300\nend\n"
    "[Slide7]\nobject TheEffect:AnEffect\nref=cube\na=111\ntime=500\nend\n";

// Copies the flags into ints so that they can be compared with a plain list and print as numbers
// on failure.
std::vector<int> FlagsOf(const TKyvEffect& e) {
  return {e.Flags.begin(), e.Flags.end()};
}

TEST(KyvSource, TemplatesFromTheLibrary) {
  Opened show(EffectShow);
  const TKyvSource& s = *show.source;
  // hourhand, push, curling and the two checked variants of the cube; "quick" and the
  // unchecked mosaic make none.
  ASSERT_EQ(s.TemplateCount(), 5);
  // Only the set of indexes is checked, on a sorted copy, so the test does not depend on the order
  // in which templates are drawn.
  std::vector<std::int32_t> order = s.TemplateOrder();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  const TKyvEffect& hour = *s.Template(0);
  // For the standard kinds tested here, EffectType is "stdidx" less 2: 4 gives 2, 9 gives 7 and 11
  // gives 9. Custom effects have type 12.
  EXPECT_EQ(hour.EffectType, 2);
  // OptionCount is the number of variants, a product and not a sum: two actions times two
  // directions. The curling below tells the two apart, with one action times two directions making
  // 2.
  EXPECT_EQ(hour.OptionCount, 4);
  EXPECT_EQ(FlagsOf(hour), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(hour.FloatParams, (std::vector<float>{15}));
  EXPECT_DOUBLE_EQ(hour.SmoothLine, 0.5);
  const TKyvEffect& push = *s.Template(1);
  EXPECT_EQ(push.EffectType, 7);
  // The flags do not follow the text's order: the zero is the second character of "1011" but the
  // first flag.
  EXPECT_EQ(FlagsOf(push), (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(push.OptionCount, 3);
  const TKyvEffect& curl = *s.Template(2);
  EXPECT_EQ(curl.EffectType, 9);
  // Directions run from the text's eighth character down to its first.
  EXPECT_EQ(FlagsOf(curl), (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  // The colour text has no alpha, so the high byte is filled with FF.
  EXPECT_EQ(curl.IntParams, (std::vector<std::int32_t>{1, static_cast<std::int32_t>(0xFFFF0000)}));
  EXPECT_EQ(curl.FloatParams, (std::vector<float>{0, 0.125f}));
  EXPECT_EQ(curl.OptionCount, 2);
  // The choices "011" leave out variant 0, so variants 1 and 2 make one template each. The project
  // text has no effect sections for them; the parameters are made on opening.
  for (std::int32_t i : {3, 4}) {
    const TKyvEffect& cube = *s.Template(i);
    EXPECT_EQ(cube.EffectType, 12);
    EXPECT_EQ(FlagsOf(cube), (std::vector<int>{1}));
    auto* params = dynamic_cast<TIniSection*>(cube.CustomEffect.Get());
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->Name().View(), i == 3 ? "effect_cube_b" : "effect_cube_c");
  }
}

TEST(KyvSource, SlideTransitions) {
  Opened show(EffectShow);
  TKyvSource& s = *show.source;
  s.FixedEffects = true;
  double time = 0;
  float smooth = 0;

  TRef<TKyvEffect> hour = s.GetSlideEffect(0, time, smooth);
  ASSERT_TRUE(hour);
  EXPECT_EQ(hour->EffectType, 2);
  EXPECT_EQ(time, 800);
  EXPECT_FLOAT_EQ(smooth, 0.5f);
  // A slide that names its effect keeps all the options of the library entry, here both actions
  // and both directions. Narrowing to one variant is for transitions drawn from the templates.
  EXPECT_EQ(FlagsOf(*hour), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Slide 7 of the second pass is slide 0 again.
  EXPECT_EQ(s.GetSlideEffect(7, time, smooth)->EffectType, 2);

  EXPECT_FALSE(s.GetSlideEffect(1, time, smooth));  // quick
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(s.GetSlideEffect(4, time, smooth));  // no length
  EXPECT_FALSE(s.GetSlideEffect(-1, time, smooth));

  // The slide switches the mosaic on for itself; with fixed effects its seed is the slide.
  TRef<TKyvEffect> mosaic = s.GetSlideEffect(2, time, smooth);
  ASSERT_TRUE(mosaic);
  EXPECT_EQ(mosaic->EffectType, 6);
  // The 4 columns come from the library and the 3 rows from the slide, since a slide's keys are
  // read first and missing ones fall through; the last value is the slide index 2.
  EXPECT_EQ(mosaic->IntParams, (std::vector<std::int32_t>{4, 3, 0, 2}));

  TRef<TKyvEffect> cube = s.GetSlideEffect(3, time, smooth);
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->EffectType, 12);
  EXPECT_EQ(time, 900);
  ASSERT_TRUE(cube->CustomEffect);
  EXPECT_EQ(static_cast<TIniSection*>(cube->CustomEffect.Get())->Name().View(), "effect_cube_b");

  // The slide allows the first variant too, which has no slide of its own: the transition is
  // the first allowed variant's, without a description, not a later variant's.
  TRef<TKyvEffect> first = s.GetSlideEffect(6, time, smooth);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->EffectType, 12);
  EXPECT_FALSE(first->CustomEffect);
}

TEST(KyvSource, FixedRandomTransitionsKeepOneVariant) {
  // One template only: the hour hand with both actions and two directions, four variants.
  Opened show(
      "[Main]\nobject TheEffect:AnEffect\ntime=1200\n"
      "object hourhand:hourhand\nkey=action\naction=11\ndirection=100000001\nstdidx=4\nend\n"
      "end\n[Times]\nopt_slidescount=4\nopt_synchpos1=1000\nopt_synchpos2=2000\n"
      "opt_synchpos3=3000\nopt_synchpos4=4000\n"
      "[Slide1]\n[Slide2]\n[Slide3]\nobject TheEffect:AnEffect\nref=defowntime\ntime=300\nend\n"
      "[Slide4]\n");
  TKyvSource& s = *show.source;
  s.FixedEffects = true;
  // With fixed effects and a single template, slide n gets variant n. The direction changes
  // fastest: variant 3 is action 3 / 2 = 1 and direction 3 % 2 = 1, the second one allowed. The
  // time is the full 1200 although these slides last 1000 ms, so this call does not cut it as the
  // time table does.
  struct Case {
    std::int32_t slide;
    double time;
    std::vector<int> flags;
  } cases[] = {
      // Variant 0: action 0, first direction.
      {0, 1200, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Variant 1: action 0, ninth direction.
      {1, 1200, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // Variant 2: action 1, first direction; "defowntime" keeps its own length.
      {2, 300, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {3, 1200, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    double time = 0;
    float smooth = 0;
    TRef<TKyvEffect> e = s.GetSlideEffect(c.slide, time, smooth);
    ASSERT_TRUE(e) << c.slide;
    EXPECT_EQ(time, c.time) << c.slide;
    EXPECT_EQ(FlagsOf(*e), c.flags) << c.slide;
    EXPECT_FLOAT_EQ(smooth, 0.35f);
  }
  // Drawn at random, each transition still keeps one action and one direction, and the
  // template's own flags are left alone.
  s.FixedEffects = false;
  // The draws are random, so only what holds for each of them is checked: one of the two action
  // flags and one of the nine direction flags is set.
  for (std::int32_t n = 0; n < 20; ++n) {
    double time = 0;
    float smooth = 0;
    TRef<TKyvEffect> e = s.GetSlideEffect(n % 4, time, smooth);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Flags[0] + e->Flags[1], 1);
    EXPECT_EQ(std::count(e->Flags.begin() + 2, e->Flags.end(), 1), 1);
  }
  // Narrowing has to work on a copy. If it cleared flags in the shared template, later slides
  // could draw only the variant that was left.
  EXPECT_EQ(FlagsOf(*s.Template(0)), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace kyv
