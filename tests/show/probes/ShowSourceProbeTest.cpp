// Independent probes of the show source: the slide time table and its passes, the slide at a
// moment (also for times no slide can hold), options, screen-saver mode, end actions and
// programs, the transition templates and the transition chosen for a slide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

// Turns text into something gtest can print. Characters outside ASCII become '?', so it suits only
// comparisons with ASCII text.
std::string NarrowSource(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A show: Main options and group, the slide boundaries, and each slide section's text.
std::string Show(const std::string& mainKeys, const std::string& library,
                 const std::vector<int>& ends, const std::vector<std::string>& slides) {
  // The library objects go inside the TheEffect object, before its "end". Its time=1500 is the
  // length that slides with a default transition receive.
  std::string text = "[Main]\n" + mainKeys + "object TheEffect:AnEffect\n  time=1500\n" + library +
                     "end\n[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  // Positions are numbered from 1 and are the ends of the slides counted from the start of the
  // show, not their lengths: {5000, 8000} means slides of 5000 and 3000 ms.
  for (std::size_t i = 0; i < ends.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  // The number of sections may be smaller than the number of ends. The slides left over then have
  // no section, which some tests rely on.
  for (std::size_t i = 0; i < slides.size(); ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\n" + slides[i];
  return text;
}

// A slide whose transition is a reference of its own with the keys given.
std::string Ref(const std::string& keys) {
  // The keys must end with a newline, or the closing "end" would join the last value.
  return "object TheEffect:AnEffect\n" + keys + "end\n";
}
const std::string Dissolve1000 = Ref("  ref=dissolve\n  time=1000\n");

// Opens a show from its text and keeps the parsed project beside the source built from it, so that
// the project lives at least as long as the source.
struct Source {
  explicit Source(const std::string& text) : Project(ParseIniText(text)) {
    Src = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), Project.Get(), false);
  }
  // Lets go of the source before the project that was handed to it as a plain pointer.
  ~Source() { Src = nullptr; }
  TKyvSource* operator->() { return Src.Get(); }
  TRef<TIniFile> Project;
  TRef<TKyvSource> Src;
};

// The values expected for one index. Loop is what GetSlideTiming returns: the pass the index falls
// in, or -1 outside the show.
struct TimingCase {
  std::int32_t Index;
  double Start, End, In, Out;
  std::int32_t Loop;
};

void ExpectTimings(TKyvSource* src, const std::vector<TimingCase>& cases, const char* what) {
  for (const TimingCase& c : cases) {
    TSlideInfo info;
    // A value no case expects, so a field that the call leaves unwritten is noticed even where 0
    // is wanted.
    info.Start = info.End = info.EffectIn = info.EffectOut = 12345;
    EXPECT_EQ(src->GetSlideTiming(c.Index, info), c.Loop) << what << " index " << c.Index;
    EXPECT_EQ(info.Start, c.Start) << what << " index " << c.Index;
    EXPECT_EQ(info.End, c.End) << what << " index " << c.Index;
    EXPECT_EQ(info.EffectIn, c.In) << what << " index " << c.Index;
    EXPECT_EQ(info.EffectOut, c.Out) << what << " index " << c.Index;
  }
}

// Indexes run on through later passes: 5 is pass 2, slide 1, so it starts at 2 * 8000 + 5000 =
// 21000. Index -1 is the time before the show and leads into the first slide with its 1000 ms;
// every index below it tested shares one earlier span without transitions.
TEST(ShowSourceProbe, TimeTableOfARepeatingShow) {
  Source s(Show("opt_repeat=repeat\n", "", {5000, 8000}, {Dissolve1000, Dissolve1000}));
  EXPECT_EQ(s->SlideCount, 2);
  EXPECT_EQ(s->ShowLength, 8000);
  EXPECT_EQ(s->RepeatMode, RepeatModeRepeat);
  ExpectTimings(s.Src.Get(),
                {{0, 0, 5000, 1000, 1000, 0},
                 {1, 5000, 8000, 1000, 1000, 0},  // the last slide leads into the first
                 {2, 8000, 13000, 1000, 1000, 1},
                 {3, 13000, 16000, 1000, 1000, 1},
                 {5, 21000, 24000, 1000, 1000, 2},
                 {-1, -1073741823.0, 0, 0, 1000, -1},
                 {-2, -2147483647.0, -1073741823.0, 0, 0, -1},
                 {-9, -2147483647.0, -1073741823.0, 0, 0, -1}},
                "repeat");
}

TEST(ShowSourceProbe, StopAndCloseEndWithoutATransition) {
  for (const char* mode : {"stop", "STOP", "close"}) {
    Source s(Show(std::string("opt_repeat=") + mode + "\n", "", {5000, 8000},
                  {Dissolve1000, Dissolve1000}));
    // Nothing follows the last slide in these modes, so its outgoing length is 0, where a
    // repeating show has 1000.
    ExpectTimings(s.Src.Get(), {{0, 0, 5000, 1000, 1000, 0}, {1, 5000, 8000, 1000, 0, 0}}, mode);
  }
  struct Case {
    const char* Text;
    TRepeatMode Want;
  };
  // The mode is matched without regard to case. An empty or unknown word means repeat.
  for (Case c : {Case{"", RepeatModeRepeat}, Case{"Close", RepeatModeClose},
                 Case{"stop", RepeatModeStop}, Case{"loop", RepeatModeRepeat}}) {
    Source s(Show(std::string("opt_repeat=") + c.Text + "\n", "", {1000}, {""}));
    EXPECT_EQ(s->RepeatMode, c.Want) << c.Text;
  }
}

TEST(ShowSourceProbe, IncomingTransitionIsCutToTheSlide) {
  // The second slide lasts 3000 ms and asks for 4000: it gets 3000; the first slide's outgoing
  // length is the full 4000.
  Source s(Show("opt_repeat=stop\n", "", {5000, 8000},
                {Dissolve1000, Ref("  ref=dissolve\n  time=4000\n")}));
  ExpectTimings(s.Src.Get(), {{0, 0, 5000, 1000, 4000, 0}, {1, 5000, 8000, 3000, 0, 0}}, "cut");
}

TEST(ShowSourceProbe, SlideAtAMoment) {
  Source s(Show("opt_repeat=repeat\n", "", {5000, 8000}, {Dissolve1000, Dissolve1000}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double Time;
    std::int32_t Want;
  };
  // A slide owns the times after its start up to and including its end. One million is 125 passes
  // of 8000 ms, so it closes pass 124, whose second slide has index 124 * 2 + 1 = 249. NaN
  // compares false with everything and infinity has no pass, so both need an answer that does not
  // come from the search. One source serves all cases, with jumps back and forth, so no answer may
  // depend on the one before.
  const Case cases[] = {
      {5000, 0},        {-5, -1},
      {0, -1},  // a boundary belongs to the earlier slide
      {0.001, 0},       {4999.5, 0},
      {5000.5, 1},      {8000, 1},
      {8000.5, 2},      {13000, 2},
      {13000.5, 3},     {16000, 3},
      {16000.5, 4},     {1000000, 249},       // the end of pass 124's second slide
      {1000000.5, 250}, {-1073741823.0, -1},  // the start of the time before the show
      {-1.5e9, -1},                           // before it: no index, and no endless search
      {-1e300, -1},     {nan, -1},
      {-inf, -1},       {inf, -1},
      {1e300, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(s->SlideIndexAtTime(c.Time), c.Want) << c.Time;
}

// A show length of 0 cannot be used to work out a pass, so these shows must answer -1 for each
// time and index asked, with the timing fields set to zero rather than left alone.
TEST(ShowSourceProbe, ShowsWithoutSlidesOrLength) {
  const std::string texts[] = {
      Show("", "", {}, {}),
      "[Main]\nopt_repeat=repeat\n",                       // no Times at all
      Show("", "", {0, 0}, {Dissolve1000, Dissolve1000}),  // two slides of no length
  };
  for (const std::string& text : texts) {
    // The loop variable is a reference into the array, so comparing addresses tells the third text
    // from the others. Its slides have transitions of their own, so the checks for a missing
    // effect are kept to the first two.
    const bool noSlides = &text != &texts[2];
    Source s(text);
    for (double t : {-5.0, 0.0, 1.0, 5000.0}) EXPECT_EQ(s->SlideIndexAtTime(t), -1) << t;
    for (std::int32_t i : {0, 1, 7}) {
      TSlideInfo info;
      info.Start = 99;
      EXPECT_EQ(s->GetSlideTiming(i, info), -1) << i;
      EXPECT_EQ(info.Start, 0);
      EXPECT_EQ(info.End, 0);
      EXPECT_EQ(info.EffectIn, 0);
      EXPECT_EQ(info.EffectOut, 0);
    }
    if (noSlides) {
      double time = 5;
      float smooth = 5;
      // A null effect also sets the time to 0, so a caller never goes on with the old value.
      EXPECT_FALSE(s->GetSlideEffect(0, time, smooth));
      EXPECT_EQ(time, 0);
      EXPECT_FALSE(s->GetSlideEffect(3, time, smooth));
    }
    EXPECT_EQ(s->ShowLength, 0);
  }
}

TEST(ShowSourceProbe, BackwardPositionsFailToOpen) {
  // The second slide would end 1000 ms before it starts.
  TRef<TIniFile> p = ParseIniText(Show("", "", {5000, 4000}, {"", ""}));
  try {
    // The positions are checked while the source is being built, so a caller never gets hold of a
    // source with a broken time table.
    TRef<TKyvSource> s = MakeRef<TKyvSource>(DefaultFileAccessor().Get(), p.Get(), false);
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Incorrect time");
  }
  // Equal positions are not backward.
  Source ok(Show("", "", {5000, 5000, 6000}, {"", "", ""}));
  // The second slide here has no length and is accepted. The show's length is the last end
  // position.
  EXPECT_EQ(ok->ShowLength, 6000);
}

TEST(ShowSourceProbe, ImpossibleSlideCounts) {
  // A count no show can hold fails the open instead of allocating its time table; a negative
  // count is no slides.
  TRef<TIniFile> p = ParseIniText("[Main]\n[Times]\nopt_slidescount=2147483647\n");
  EXPECT_THROW(MakeRef<TKyvSource>(DefaultFileAccessor().Get(), p.Get(), false), EShowSourceError);
  // The position key is present but counts for nothing, since the count decides how many are used.
  Source s("[Main]\n[Times]\nopt_slidescount=-5\nopt_synchpos1=1000\n");
  EXPECT_EQ(s->Slides.size(), 0u);
  EXPECT_EQ(s->SlideIndexAtTime(500), -1);
  double time = 1;
  float smooth = 1;
  EXPECT_FALSE(s->GetSlideEffect(2, time, smooth));
  double loop = 0;
  // No result is checked: the call only has to return for an index without a slide.
  s->GetEndAction(3, loop);
}

TEST(ShowSourceProbe, OptionsAndSlideIds) {
  // Four end positions but three sections, so the last slide has no text at all.
  Source s(
      Show("opt_scr_hidercolor=3351057\nopt_scr_unsharpamount=0.75\n"
           "opt_motion_blur_frames=4\nopt_motion_blur_fade=30\nopt_pausewheninactive=0\n",
           "", {1000, 2000, 3000, 4000},
           {"slideid=C:\\shows\\Intro.Scene.jpg\nPicture=other.jpg\n",
            "Picture=C:\\pics\\Beach.Day.jpg\n", "slideid=plain\n"}));
  EXPECT_EQ(s->HiderColor.R, 0x11);  // 0x00BBGGRR = 0x00332211
  EXPECT_EQ(s->HiderColor.G, 0x22);
  EXPECT_EQ(s->HiderColor.B, 0x33);
  EXPECT_FLOAT_EQ(s->UnsharpAmount, 0.75f);
  EXPECT_EQ(s->MotionBlurFrames, 4);
  EXPECT_EQ(s->MotionBlurFade, 30);
  EXPECT_FALSE(s->PauseWhenInactive);
  // Comes from the time=1500 that Show writes into the TheEffect object of Main.
  EXPECT_EQ(s->DefaultEffectTime, 1500);
  ASSERT_EQ(s->Slides.size(), 4u);
  EXPECT_EQ(NarrowSource(s->Slides[0].SlideId), "C:\\shows\\Intro.Scene.jpg");  // as written
  // Without a slideid the picture's name is used, less its folder and its last extension only, so
  // the dot inside "Beach.Day" stays. The first slide shows that a slideid wins over Picture and
  // keeps its folder and extension.
  EXPECT_EQ(NarrowSource(s->Slides[1].SlideId), "Beach.Day");
  EXPECT_EQ(NarrowSource(s->Slides[2].SlideId), "plain");
  EXPECT_EQ(NarrowSource(s->Slides[3].SlideId), "");  // no section

  Source d(Show("", "", {1000}, {""}));
  EXPECT_TRUE(d->PauseWhenInactive);
  EXPECT_EQ(d->UnsharpAmount, 0);
  EXPECT_EQ(d->HiderColor.R + d->HiderColor.G + d->HiderColor.B, 0);
  EXPECT_FALSE(d->ScreenSaver);
  // Reads as "0" although the show's text has no such key.
  EXPECT_EQ(NarrowSource(d->Main->ReadString(u"opt_ssaver")), "0");
}

// A plain function, because the hook is a function pointer. The upper-case extension checks that
// the match ignores case.
std::u16string ScreenSaverProgram() {
  return u"Z:\\opt\\kyv\\Player.SCR";
}

TEST(ShowSourceProbe, ScreenSaverForcesItsOptions) {
  TProgramNameFunc old = SourceProgramName;
  // The hook is shared by the whole program, so it is set only for the block below and put back
  // afterwards. Other tests would otherwise open their shows as screen savers.
  SourceProgramName = &ScreenSaverProgram;
  {
    // The text asks for stop and a visible cursor, and both must be overruled.
    Source s(Show("opt_repeat=stop\nopt_hidecursor=0\n", "", {5000, 8000},
                  {Dissolve1000, Dissolve1000}));
    EXPECT_TRUE(s->ScreenSaver);
    EXPECT_EQ(s->RepeatMode, RepeatModeRepeat) << "forced before it is read";
    const char* forced[][2] = {{"opt_ssaver", "1"},
                               {"opt_fcp", "0"},
                               {"opt_hidecursor", "1"},
                               {"opt_scr_full", "1"},
                               {"opt_repeat", "repeat"}};
    for (auto& kv : forced) {
      std::u16string key(kv[0], kv[0] + std::char_traits<char>::length(kv[0]));
      // The forced values are found in Main itself, so code that reads the options later sees them
      // too.
      EXPECT_EQ(NarrowSource(s->Main->ReadString(key)), kv[1]) << kv[0];
    }
    // The outgoing 1000 of the last slide shows that the forced repeat reached the time table as
    // well; with stop it would be 0.
    ExpectTimings(s.Src.Get(), {{1, 5000, 8000, 1000, 1000, 0}}, "screen saver");
  }
  SourceProgramName = old;
}

TEST(ShowSourceProbe, EndActionsAndPrograms) {
  struct Case {
    const char* Main;
    const char* Slide;
    bool Want;
    double Loop;
  };
  // An unknown or empty action is treated like an absent one, so opt_manualshow decides. A known
  // action wins over it: timer goes on even in a manual show, and pause stops even without it.
  const Case cases[] = {
      {"opt_manualshow=1\n", "", true, 0},  // absent: the show's manual mode pauses
      {"opt_manualshow=0\n", "", false, 0},
      {"", "", false, 0},
      {"opt_manualshow=1\n", "Pers_EndAction=timer\n", false, 0},
      {"", "Pers_EndAction=Pause\n", true, 0},
      {"", "Pers_EndAction=LOOP\n", true, 4000},  // 5000 - 0 - 1000
      {"opt_manualshow=1\n", "Pers_EndAction=bogus\n", true, 0},
      {"opt_manualshow=1\n", "Pers_EndAction=\n", true, 0},
  };
  for (const Case& c : cases) {
    // The slide's keys come after the "end" of its transition, so they belong to the slide's
    // section and not to the transition.
    Source s(Show(c.Main, "", {5000}, {Dissolve1000 + c.Slide}));
    // Set to -1 so that the expected 0 shows the call wrote it, also when it returns false.
    double loop = -1;
    EXPECT_EQ(s->GetEndAction(0, loop), c.Want) << c.Main << c.Slide;
    EXPECT_EQ(loop, c.Loop) << c.Main << c.Slide;
  }

  // A program is run only with the switch at 1 and a name that is not empty. The name passed in is
  // left alone when the switch is 0 or the slide has no section.
  Source s(Show("", "", {1000, 2000, 3000},
                {"Pers_RunApp=1\nRunAppFN=notes.txt\n", "Pers_RunApp=0\nRunAppFN=x.exe\n",
                 "Pers_RunApp=1\nRunAppFN=\n"}));
  std::u16string name = u"before";
  EXPECT_TRUE(s->GetRunApp(0, name));
  EXPECT_EQ(NarrowSource(name), "notes.txt");
  name = u"before";
  EXPECT_FALSE(s->GetRunApp(1, name));
  EXPECT_EQ(NarrowSource(name), "before");
  EXPECT_FALSE(s->GetRunApp(2, name));
  // Set again because nothing is assumed about the name after the call with an empty RunAppFN.
  name = u"before";
  EXPECT_FALSE(s->GetRunApp(5, name)) << "no section";
  EXPECT_EQ(NarrowSource(name), "before");
}

// Reduces each flag to 0 or 1. Comparing the vectors also checks how many flags the effect has.
std::vector<int> Flags(const TKyvEffect* e) {
  std::vector<int> out;
  for (std::uint8_t f : e->Flags) out.push_back(f ? 1 : 0);
  return out;
}

TEST(ShowSourceProbe, TransitionOfEachKindFromTheSlidesOwnKeys) {
  struct Case {
    const char* Keys;
    int Kind;  // 0: no effect
    // The number of choices left open: set actions times set directions. For shapes, action=01
    // gives one and direction=110 gives two, so 1 * 2 = 2.
    int Variants;
    std::vector<int> Flags;
    std::vector<int> Ints;  // the leading ones checked
    std::vector<float> Floats;
    double Time;
  };
  // Where a kind has actions, their flags come before the directions: hourhand has two, then nine
  // directions, eleven in all. Strings that are too short leave the remaining flags at 0. In push
  // and flip the first two direction characters change places: push turns 1000 into 0,1,0,0 and
  // flip turns 0110 into 1,0,1,0. Missing numbers take defaults, such as 50 after the centerx of
  // shapes. No effect results from quick, from a time of 0, from checked=0 or from a direction
  // without a set character. An unknown name gives kind 12.
  const Case cases[] = {
      {"ref=dissolve\ntime=1000\n", 1, 1, {1}, {}, {}, 1000},
      {"ref=dissolve\ntime=1000\nchecked=0\n", 0, 0, {}, {}, {}, 0},
      {"ref=dissolve\ntime=0\n", 0, 0, {}, {}, {}, 0},
      {"ref=quick\ntime=1000\n", 0, 0, {}, {}, {}, 0},
      {"ref=hourhand\ntime=500\naction=10\ndirection=100000001\noffset=12.5\n",
       2,
       2,
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
       {},
       {12.5f},
       500},
      {"ref=shapes\ntime=600\naction=01\ndirection=110\ncenterx=30\n",
       3,
       2,
       {0, 1, 1, 1, 0},
       {30, 50},
       {},
       600},
      {"ref=gates\ntime=700\ndirection=10100001\n", 4, 3, {1, 0, 1, 0, 0, 0, 0, 1}, {}, {}, 700},
      {"ref=page\ntime=700\ndirection=01\n", 5, 1, {0, 1, 0, 0, 0, 0, 0, 0}, {}, {}, 700},
      {"ref=mosaic\ntime=800\ncols=4\nrows=3\nappearence=2\n", 6, 1, {1}, {4, 3, 2}, {}, 800},
      {"ref=push\ntime=900\ndirection=1000\n", 7, 1, {0, 1, 0, 0}, {}, {}, 900},
      {"ref=slide\ntime=900\ndirection=0011\n", 8, 2, {0, 0, 1, 1}, {}, {}, 900},
      {"ref=curling\ntime=300\naction=11\ndirection=10000000\nusecolor=1\n",
       9,
       2,
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0},
       {1},
       {0.0f, 0.125f},
       300},
      {"ref=flip\ntime=400\ndirection=0110\nspin_center=1\n",
       10,
       2,
       {1, 0, 1, 0, 1, 0},
       {},
       {0.5f},
       400},
      {"ref=swap\ntime=400\ndirection=1111\n", 11, 4, {1, 1, 1, 1}, {}, {4, 1, 60}, 400},
      {"ref=Flip\ntime=400\ndirection=0000\n", 0, 0, {}, {}, {}, 0},  // no direction set
      {"ref=zzz\ntime=250\n", 12, 1, {1}, {}, {}, 250},
  };
  for (const Case& c : cases) {
    std::string keys;
    // Indents each key by two spaces to place it inside the object. Every Keys text must end with
    // a newline: otherwise find returns npos, b + 1 wraps to 0 and the loop starts over.
    for (std::size_t a = 0, b; a < std::string(c.Keys).size(); a = b + 1) {
      b = std::string(c.Keys).find('\n', a);
      keys += "  " + std::string(c.Keys).substr(a, b - a + 1);
    }
    // The transition under test belongs to the second slide, which lasts 5000 ms, so none of the
    // times is cut. Its index 1 also differs from the 0 of an unset value when the mosaic seed is
    // checked.
    Source s(Show("", "", {5000, 10000}, {Dissolve1000, Ref(keys)}));
    // Takes chance out of the effect, so that the seed is known. It has to be set before the
    // effect is asked for.
    s->FixedEffects = true;
    double time = -1;
    float smooth = -1;
    TRef<TKyvEffect> e = s->GetSlideEffect(1, time, smooth);
    SCOPED_TRACE(c.Keys);
    if (c.Kind == 0) {
      EXPECT_FALSE(e);
      EXPECT_EQ(time, 0);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->EffectType, c.Kind);
    EXPECT_EQ(e->OptionCount, c.Variants);
    EXPECT_EQ(Flags(e.Get()), c.Flags);
    // Only the values listed are compared. The fallback -99 equals none of them, so a missing
    // parameter cannot pass.
    for (std::size_t i = 0; i < c.Ints.size(); ++i) EXPECT_EQ(e->IntParam(i, -99), c.Ints[i]) << i;
    for (std::size_t i = 0; i < c.Floats.size(); ++i)
      EXPECT_FLOAT_EQ(e->FloatParam(i, -99), c.Floats[i]) << i;
    EXPECT_EQ(time, c.Time);
    if (c.Kind == 6) {
      EXPECT_EQ(e->IntParam(3, -1), 1) << "the seed of a fixed show: the slide";
    }
  }
}

TEST(ShowSourceProbe, EasingOfAnHourHand) {
  Source s(Show("", "", {5000},
                {Ref("  ref=hourhand\n  time=500\n  action=10\n  direction=1\n"
                     "  smoothline=0.05\n")}));
  double time = 0;
  float smooth = 0;
  TRef<TKyvEffect> e = s->GetSlideEffect(0, time, smooth);
  ASSERT_TRUE(e);
  // The value handed back and the one stored in the effect differ, so one cannot be used in place
  // of the other.
  EXPECT_FLOAT_EQ(smooth, 0.05f);           // the parameter as read
  EXPECT_NEAR(e->SmoothLine, 0.001, 1e-9);  // the effect's setter turns it into 0.001
  Source d(Show("", "", {5000}, {Ref("  ref=hourhand\n  time=500\n  action=1\n  direction=1\n")}));
  e = d->GetSlideEffect(0, time, smooth);
  ASSERT_TRUE(e);
  // Without a smoothline key the easing is 0.35.
  EXPECT_NEAR(e->SmoothLine, 0.35, 1e-6);
}

// Only the first object can serve as a template. Its two actions and two directions make four
// variants, on which the tests of default transitions build.
const char* const HourHandLibrary =
    "  object hh:hourhand\n    stdidx=4\n    checked=1\n    action=11\n"
    "    direction=100000001\n  end\n"
    "  object q:quick\n    stdidx=3\n    checked=1\n  end\n"
    "  object off:dissolve\n    stdidx=2\n    checked=0\n  end\n";

TEST(ShowSourceProbe, TemplatesFromTheLibrary) {
  Source s(Show("", HourHandLibrary, {1000}, {""}));
  ASSERT_EQ(s->TemplateCount(), 1) << "quick and unchecked entries are no templates";
  TKyvEffect* t = s->Template(0);
  EXPECT_EQ(t->EffectType, 2);
  EXPECT_EQ(t->OptionCount, 4);
  EXPECT_EQ(Flags(t), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The order is a list of template indexes, so with one template it can only be 0.
  EXPECT_EQ(s->TemplateOrder(), std::vector<std::int32_t>{0});

  // An hourhand whose action sets only its first character and whose direction sets characters
  // 1 and 9 has two variants; a custom effect adds one template.
  Source t2(Show("",
                 "  object hh:hourhand\n    stdidx=4\n    checked=1\n    action=1\n"
                 "    direction=100000001\n  end\n"
                 "  object mine:custom\n    checked=1\n  end\n"
                 "  object fade:dissolve\n    stdidx=2\n    checked=1\n  end\n",
                 {1000}, {""}));
  ASSERT_EQ(t2->TemplateCount(), 3);
  std::vector<int> kinds, variants;
  for (int i = 0; i < 3; ++i) {
    kinds.push_back(t2->Template(i)->EffectType);
    variants.push_back(t2->Template(i)->OptionCount);
  }
  // Templates follow the order of the library text, not stdidx, which here is 4, absent and 2.
  EXPECT_EQ(kinds, (std::vector<int>{2, 12, 1}));
  EXPECT_EQ(variants, (std::vector<int>{2, 1, 1}));
  EXPECT_TRUE(t2->Template(1)->CustomEffect) << "the custom variant's parameter section";
  std::vector<std::int32_t> order = t2->TemplateOrder();
  // The order is shuffled, so it is sorted before the comparison. What counts is that each index
  // occurs exactly once.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(ShowSourceProbe, DefaultTransitionsOfAFixedShow) {
  // One template with two actions and the directions 1 and 9: variants 0..3 are (action 0,
  // direction 1), (action 0, direction 9), (action 1, direction 1), (action 1, direction 9);
  // in a fixed show slide i plays variant i mod 4 (its parity already matches).
  Source s(Show("", HourHandLibrary, {1000, 2000, 3000, 4000, 5000},
                {Ref("  ref=default\n"), Ref("  ref=default\n"), Ref("  ref=default\n"),
                 Ref("  ref=default\n"), Ref("  ref=defowntime\n  time=700\n")}));
  s->FixedEffects = true;
  // The first two flags are the actions, the other nine the directions. Variant 2 is action 1 with
  // direction 1, so flags 1 and 2 are set, counted from 0. Each effect has one action and one
  // direction, where the template has two of both.
  const std::vector<int> want[] = {
      {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // slide 4: variant 0 again
  };
  // The second round has to repeat the first: in a fixed show the choice comes from the slide, not
  // from how many calls were made before.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 5; ++i) {
      double time = 0;
      float smooth = 0;
      TRef<TKyvEffect> e = s->GetSlideEffect(i, time, smooth);
      ASSERT_TRUE(e) << i;
      EXPECT_EQ(e->EffectType, 2);
      EXPECT_EQ(Flags(e.Get()), want[i]) << "slide " << i << " round " << round;
      EXPECT_EQ(time, i == 4 ? 700 : 1500) << i;  // defowntime keeps the slide's own time
      EXPECT_NEAR(smooth, 0.35, 1e-6) << i;
    }
  // The template itself is untouched.
  EXPECT_EQ(Flags(s->Template(0)), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  // An index in a later pass: 20 is slide 0 and variant 0 however it is reduced.
  double time = 0;
  float smooth = 0;
  // Reduced by the five slides or by the four variants, 20 gives 0 either way, so the test does
  // not fix which one is used.
  TRef<TKyvEffect> e = s->GetSlideEffect(20, time, smooth);
  ASSERT_TRUE(e);
  EXPECT_EQ(Flags(e.Get()), want[0]);
}

TEST(ShowSourceProbe, DefaultTransitionsAlternateParity) {
  // Without fixed effects the variant is random, but its parity alternates starting with an odd
  // one: direction 9 (variants 1 and 3), then direction 1 (0 and 2), and so on.
  Source s(Show("", HourHandLibrary, {1000}, {Ref("  ref=default\n")}));
  // The same slide is asked each time, so the alternation can only come from state that the source
  // keeps between calls.
  for (int call = 0; call < 12; ++call) {
    double time = 0;
    float smooth = 0;
    TRef<TKyvEffect> e = s->GetSlideEffect(0, time, smooth);
    ASSERT_TRUE(e);
    std::vector<int> f = Flags(e.Get());
    ASSERT_EQ(f.size(), 11u);
    // Flag 2 is the first direction and flag 10 the ninth. Exactly one may be set, since a played
    // variant has a single direction.
    bool dir9 = f[10] == 1 && f[2] == 0;
    bool dir1 = f[2] == 1 && f[10] == 0;
    EXPECT_TRUE(call % 2 == 0 ? dir9 : dir1) << "call " << call;
    // Variant v has action v / 2 and direction v % 2. Parity therefore fixes the direction, while
    // the action stays random and is only checked to be a single one.
    EXPECT_EQ(f[0] + f[1], 1) << "exactly one action, call " << call;
  }
}

TEST(ShowSourceProbe, DefaultTransitionsTakeEachTemplateOncePerRound) {
  // Three templates of different kinds; without fixed effects the choice walks a shuffled order,
  // reshuffled at the start of every round, so every round of three calls meets each kind once.
  Source s(Show("",
                "  object hh:hourhand\n    stdidx=4\n    checked=1\n    action=1\n"
                "    direction=1\n  end\n"
                "  object fade:dissolve\n    stdidx=2\n    checked=1\n  end\n"
                "  object sw:swap\n    stdidx=13\n    checked=1\n    direction=1\n  end\n",
                {1000}, {Ref("  ref=default\n")}));
  ASSERT_EQ(s->TemplateCount(), 3);
  // The rounds share one source and must not be mixed with other calls: one extra request would
  // shift the groups of three across a reshuffle, and a kind could then appear twice.
  for (int round = 0; round < 10; ++round) {
    std::vector<int> kinds;
    for (int k = 0; k < 3; ++k) {
      double time = 0;
      float smooth = 0;
      TRef<TKyvEffect> e = s->GetSlideEffect(0, time, smooth);
      ASSERT_TRUE(e);
      kinds.push_back(e->EffectType);
    }
    // The order within a round is random, so only the set of kinds is compared: dissolve 1,
    // hourhand 2, swap 11.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 11})) << "round " << round;
  }
  // The counter walks the rounds (whether it is kept whole or wrapped at the count).
  double time = 0;
  float smooth = 0;
  s->GetSlideEffect(0, time, smooth);
  // The loop made 30 calls and the one above is the 31st, so the remainder is 31 % 3 = 1.
  EXPECT_EQ(s->TemplateCounter % 3, 1);
}

}  // namespace
}  // namespace kyv
