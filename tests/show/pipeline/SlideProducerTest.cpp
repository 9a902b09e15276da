/*
 * Checks how a three-slide show is laid out, timed, cached and drawn by the slide producer.
 * Project text is parsed, wrapped in a source and given to a producer. The tests then set a view
 * size and ask for rectangles, timings, containers, dialogs or effect slides. Slide indexes run on
 * past the last slide, so index 5 of three slides is the third slide in the second pass, and -1
 * stands for the time before the show. The view size must be set before sizes are read. The cache
 * tests share one fake clock, and the clock source and the effect hook are process-wide, so both
 * are put back afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "platform/os/WinTime.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvSlideEffect.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/IniText.h"
#include "tests/support/AssertionText.h"

namespace kyv {
namespace {

// Three slides ending at 5000, 8000 and 12000; 1000 ms transitions into the second and third.
constexpr const char* ThreeSlides =
    "[Main]\nobject TheEffect:AnEffect\ntime=0\nobject dissolve:dissolve\nstdidx=2\nend\nend\n"
    "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=8000\n"
    "opt_synchpos3=12000\n[Slide1]\n"
    "[Slide2]\nPers_EndAction=pause\nobject TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n"
    "[Slide3]\nobject TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n";

// The project is parsed in the initializer list and the accessor comes from its default
// initializer, so both exist when the body builds the source and then the producer on top of it.
struct Opened {
  TRef<TIniFile> project;
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TRef<TKyvSource> source;
  TRef<TSlideProducer> producer;

  explicit Opened(const std::string& text) : project(ParseIniText(text)) {
    source = MakeRef<TKyvSource>(accessor.Get(), project.Get(), false);
    producer =
        MakeRef<TSlideProducer>(source.Get(), false, TKyvSlideHost::TGetEffectResource{}, nullptr);
    // CreateContainer asserts when CurrentTiming is null, so a show needs one before it makes
    // containers. A bare TRefObject will do here, as the tests compare only its identity.
    producer->CurrentTiming = MakeRef<TRefObject>();
  }
};

// The design is 16:9, so a 1000 wide view gives a height of 562.5, taken as 562 and centred at
// (1000 - 562) / 2 = 219. In cover mode the height fills instead: 1000 * 16 / 9 rounds to 1778,
// and (1000 - 1778) / 2 = -389 lies outside the view. At 1001 wide the height comes to 563, which
// is odd and smaller than the view, so it grows to 564.
TEST(SlideProducer, SlideAreaInAView) {
  struct Case {
    TSize view;
    float percent;
    bool cover;
    TSize slide;
    TRect area;  // the producer's own, clipped to the view
    TRect output;
    bool percentOk;
    // The size the slide would have if its share were the whole view: 562 at 50 percent gives
    // 1124. When the query returns false the size is still filled in, with a width of 32 and the
    // ratio kept: 20 x 12 gives 12 * 32 / 20 = 19.2.
    TFloatPoint percentSize;
  } cases[] = {
      // 562.5 rounds to even.
      {{1000, 1000},
       100,
       false,
       {1000, 562},
       {0, 219, 1000, 781},
       {0, 219, 1000, 781},
       true,
       {1000, 562}},
      {{1000, 1000},
       100,
       true,
       {1778, 1000},
       {0, 0, 1000, 1000},
       {-389, 0, 1389, 1000},
       true,
       {1778, 1000}},
      // An odd side equal to the view stays odd; the smaller odd one grows.
      {{1001, 1000},
       100,
       false,
       {1001, 564},
       {0, 218, 1001, 782},
       {0, 218, 1001, 782},
       true,
       {1001, 564}},
      // Half the view: the percent-unit size is the whole view's.
      {{1000, 1000},
       50,
       false,
       {1000, 562},
       {0, 219, 1000, 781},
       {0, 219, 1000, 781},
       true,
       {2000, 1124}},
      {{20, 20}, 100, false, {20, 12}, {0, 4, 20, 16}, {0, 4, 20, 16}, false, {32, 19.2f}},
      // No height: 4:3 and nothing to draw into.
      {{1000, 0}, 100, false, {0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, {32, 18}},
  };
  Opened show(ThreeSlides);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.view.cx << "x" << c.view.cy << " " << c.percent << "% " << c.cover);
    // One producer goes through all the rows, so each row also shows that nothing of the previous
    // view size or cover mode is left behind.
    show.producer->SetViewSize(c.view, c.percent, c.percent, c.cover);
    EXPECT_EQ(show.producer->SlideSize(), c.slide);
    EXPECT_EQ(show.producer->GetSlideRect(), c.area);
    if (c.percent == 100) {
      EXPECT_EQ(show.producer->CalcSlideViewRect(c.view), c.output);
    }
    TFloatPoint size;
    EXPECT_EQ(show.producer->GetSlideSizePercent(size), c.percentOk);
    EXPECT_FLOAT_EQ(size.x, c.percentSize.x);
    EXPECT_FLOAT_EQ(size.y, c.percentSize.y);
  }
  show.producer->SetViewSize({640, 480}, 100, 100, false);
  // The aspect is that of the design size, 1.778, and not that of the 640 x 480 view, which would
  // be 1.333.
  EXPECT_NEAR(show.producer->Aspect(), 1920.0 / 1080.0, 1e-9);
  // The output query does not move the producer's own view.
  EXPECT_EQ(show.producer->CalcSlideViewRect({1000, 1000}), (TRect{0, 219, 1000, 781}));
  EXPECT_EQ(show.producer->SlideSize(), (TSize{640, 360}));

  // Older projects take the stored ratio, else the view's own.
  Opened old("[Main]\nMinorVersion=12\nopt_scr_ratio=1.25\n[Times]\nopt_slidescount=0\n");
  // The stored ratio 1.25 gives 1000 / 1.25 = 800 for the height.
  old.producer->SetViewSize({1000, 1000}, 100, 100, false);
  EXPECT_EQ(old.producer->SlideSize(), (TSize{1000, 800}));
  Opened oldNoRatio("[Main]\nMinorVersion=12\n[Times]\nopt_slidescount=0\n");
  oldNoRatio.producer->SetViewSize({800, 400}, 100, 100, false);
  EXPECT_EQ(oldNoRatio.producer->SlideSize(), (TSize{800, 400}));
}

TEST(SlideProducer, HostFollowsTheSlideAreaAndOutlivesTheProducer) {
  Opened show(ThreeSlides);
  // The test takes its own reference here, because the producer that hands the host out is
  // released further down while the host is still being asked.
  TRef<TKyvSlideHost> host(show.producer->Host());
  EXPECT_EQ(host->SlideCount, 3);
  EXPECT_EQ(host->ScreenSize, (TSize{1920, 1080}));
  EXPECT_TRUE(host->AllowHardware);
  EXPECT_TRUE(host->AllowThreads);
  show.producer->SetViewSize({1000, 1000}, 100, 100, false);
  EXPECT_EQ(host->GetSlideSize(), (TSize{1000, 562}));
  // Cover mode: the part of the slide inside the view.
  show.producer->SetViewSize({1000, 1000}, 100, 100, true);
  EXPECT_EQ(host->GetSlideSize(), (TSize{1000, 1000}));
  EXPECT_TRUE(host->FindSection(u"Slide2"));
  EXPECT_FALSE(host->FindSection(u"Slide9"));
  // Only the producer goes; the source and the project stay held by the fixture. The host must
  // still answer with the size last set and still find sections.
  show.producer.Reset();
  EXPECT_EQ(host->GetSlideSize(), (TSize{1000, 1000}));
  EXPECT_TRUE(host->FindSection(u"Slide2"));

  // A fixed design size is only ever scaled down.
  Opened fixed("[Main]\nopt_scr_fullfixedsize=1\n[Times]\nopt_slidescount=0\n");
  // The view is larger than the 1920 x 1080 design, so the slide keeps its size and is centred:
  // (3000 - 1920) / 2 = 540 and (2000 - 1080) / 2 = 460.
  fixed.producer->SetViewSize({3000, 2000}, 100, 100, false);
  EXPECT_EQ(fixed.producer->SlideSize(), (TSize{1920, 1080}));
  EXPECT_EQ(fixed.producer->GetSlideRect(), (TRect{540, 460, 2460, 1540}));
}

TEST(SlideProducer, TimingsAndTheSlidesAtATime) {
  Opened show(ThreeSlides);
  struct Timing {
    std::int32_t index;
    // A slide's OutLength is the InLength of the one after it, so the third slide has 0 because
    // the first has no transition. Index 5 is the third slide one pass later: 12000 + 8000 =
    // 20000. Before the show, -1 ends at 0 and -2 ends where -1 starts.
    TSlideTimingRecord t;
  } timings[] = {{0, {0, 5000, 0, 1000}},      {1, {5000, 8000, 1000, 1000}},
                 {2, {8000, 12000, 1000, 0}},  {5, {20000, 24000, 1000, 0}},
                 {-1, {-1073741823, 0, 0, 0}}, {-2, {-2147483647, -1073741823, 0, 0}}};
  for (const Timing& c : timings) {
    const TSlideTimingRecord t = show.producer->GetTiming(c.index);
    EXPECT_EQ(t.Start, c.t.Start) << c.index;
    EXPECT_EQ(t.End, c.t.End) << c.index;
    EXPECT_EQ(t.InLength, c.t.InLength) << c.index;
    EXPECT_EQ(t.OutLength, c.t.OutLength) << c.index;
  }
  // In order: the place found last is where the next search starts.
  struct At {
    double time;
    // Two indexes differ while a transition runs, with both of its ends included. The second slide
    // starts at 5000 with 1000 ms of transition, so 5500 and 6000 give 0 and 1, while 7000 gives 1
    // alone. In the second pass 17500 is 12000 + 5500, so the pair becomes 3 and 4. At 12003000
    // there are 1000 full passes of three slides behind, which makes index 3000.
    std::int32_t first, last;
  } steps[] = {{-500, -1, -1}, {0, -1, 0},     {3000, 0, 0}, {5500, 0, 1},
               {6000, 0, 1},   {7000, 1, 1},   {8500, 1, 2}, {12000, 2, 3},
               {12500, 3, 3},  {17500, 3, 4},  {3000, 0, 0}, {12003000, 3000, 3000},
               {5500.4, 0, 1}, {-1e12, -1, -1}};
  // Kept outside the loop and filled by reference. The calls run on the same producer in the
  // listed order, so jumps back, such as from 17500 to 3000, are tested as well.
  std::int32_t first = 0, last = 0;
  for (const At& s : steps) {
    show.producer->FindSlidesAtTime(s.time, first, last);
    EXPECT_EQ(first, s.first) << s.time;
    EXPECT_EQ(last, s.last) << s.time;
  }
  // Far past any index: a bounded answer, not a walk through every pass.
  show.producer->FindSlidesAtTime(1e300, first, last);
  EXPECT_GE(first, 0);

  // Nothing to divide by: before the show, whatever the time.
  for (const char* text : {"[Main]\n[Times]\nopt_slidescount=0\n",
                           "[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n"}) {
    // The first text has no slides; the second has two but no end positions, so the length of a
    // pass is 0. Neither may end in a division by zero.
    Opened empty(text);
    for (double t : {0.0, 100.0, 1e9}) {
      empty.producer->FindSlidesAtTime(t, first, last);
      EXPECT_EQ(first, -1) << text << t;
      EXPECT_EQ(last, -1) << text << t;
    }
    // Even a show with no slides has something to hold before it starts: the container for -1
    // comes with a slide that begins at BeforeShowStart.
    TRef<TDrawContainer> before = empty.producer->CreateContainer(-1);
    ASSERT_TRUE(before->Slide);
    EXPECT_EQ(before->Slide->Start, BeforeShowStart);
    TRef<TDrawContainer> later = empty.producer->CreateContainer(5);
    EXPECT_EQ(later->LoopBase, 0) << text;
  }
}

TEST(SlideProducer, ContainersHoldTheLoopedSlideAndItsTransition) {
  Opened show(ThreeSlides);
  show.producer->SetViewSize({1000, 1000}, 100, 100, false);

  TRef<TDrawContainer> looped = show.producer->CreateContainer(5);
  EXPECT_EQ(looped->SlideIndex, 5);
  // Index 5 in a show of three is slide 5 % 3 = 2 in pass 5 / 3 = 1, so the base is 1 * 12000. The
  // container's own record is in play time, 12000 + 8000 = 20000, while the slide inside keeps its
  // start within one pass, 8000.
  EXPECT_EQ(looped->LoopBase, 12000);
  EXPECT_EQ(looped->TimingRecord.Start, 20000);
  EXPECT_EQ(looped->Timing.Get(), show.producer->CurrentTiming.Get());
  ASSERT_TRUE(looped->Slide);
  EXPECT_EQ(looped->Slide->SlideIndex, 2);
  EXPECT_EQ(looped->Slide->Serial, 1);
  EXPECT_EQ(looped->Slide->Start, 8000);
  EXPECT_EQ(looped->Slide->Size.x, 1000);
  EXPECT_EQ(looped->Slide->Size.y, 562);
  EXPECT_FLOAT_EQ(looped->SlideSize.y, 562);
  ASSERT_TRUE(looped->Transition);
  EXPECT_EQ(looped->Transition->Duration, 1000);
  // The container takes play time and passes on time relative to the slide's start: 20400 - 20000
  // = 400 ms into the 1000 ms transition.
  looped->SetTime(20400);
  EXPECT_EQ(looped->Transition->Time, 400);

  TRef<TDrawContainer> before = show.producer->CreateContainer(-1);
  ASSERT_TRUE(before->Slide);
  EXPECT_EQ(before->Slide->End, 0);
  // The first slide comes in without a transition, so the one before it has nothing to go out
  // with.
  EXPECT_EQ(before->Slide->OutTrans, 0);
  EXPECT_FALSE(before->Transition);

  // Scales follow the share of the view the slide takes.
  show.producer->SetViewSize({1000, 1000}, 50, 50, false);
  TRef<TDrawContainer> half = show.producer->CreateContainer(0);
  ASSERT_TRUE(half->Slide);
  // At 50 percent the slide is built for the whole view, 1000 / 0.5 = 2000 wide, and the scale of
  // 50 brings it back to the 1000 it takes up on screen.
  EXPECT_FLOAT_EQ(half->Slide->Size.x, 2000);
  EXPECT_FLOAT_EQ(half->Slide->Props->Values[ParamScaleX], 50);
  EXPECT_FLOAT_EQ(half->Slide->Props->Values[ParamScaleY], 50);

  // A slide without its section draws nothing.
  Opened missing(
      "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=1000\nopt_synchpos2=2000\n"
      "[Slide1]\n");
  // The container is still returned, with a null Slide, so callers must test Slide before they use
  // it. Index 2 wraps round to the first slide, whose section exists, and gets one.
  EXPECT_FALSE(missing.producer->CreateContainer(1)->Slide);
  EXPECT_TRUE(missing.producer->CreateContainer(2)->Slide);

  missing.producer->CurrentTiming.Reset();
  // AssertionText runs the call and gives back the message of the failed assertion, so finding the
  // text shows both that it failed and why.
  EXPECT_NE(kyvtest::AssertionText([&] {
              missing.producer->CreateContainer(0);
            }).find("TSlideProducer.CurrentTiming not Assigned"),
            std::string::npos);
  // CreateSlide called directly refuses a show with no slides, whereas CreateContainer on such a
  // show still returns a container.
  Opened empty("[Main]\n[Times]\nopt_slidescount=0\n");
  EXPECT_NE(kyvtest::AssertionText([&] {
              empty.producer->CreateSlide(0, 0);
            }).find("No Slides in Presentation"),
            std::string::npos);
}

// The clock source is a plain function that carries no state, so the fake time has to live at
// namespace scope.
std::atomic<std::uint32_t> FakeNow{0};
win::DWORD FakeClock() {
  return FakeNow.load();
}

// Collects what the cache reports. The callbacks are static and cast the data pointer back without
// a check, so CallbackData must point to a living Recorder whenever they are set.
struct Recorder {
  std::vector<std::vector<std::int32_t>> changes;
  std::int32_t created = 0;

  static void Created(void* data, TSlideCache*, TDrawContainer*) {
    ++static_cast<Recorder*>(data)->created;
  }
  static void Changed(void* data, TSlideCache*, TDrawContainer* const* entries,
                      std::int32_t count) {
    // Indexes are copied out instead of pointers, because a container that the cache drops later
    // may no longer exist when the test compares.
    std::vector<std::int32_t> indexes;
    for (std::int32_t i = 0; i < count; ++i) indexes.push_back(entries[i]->SlideIndex);
    static_cast<Recorder*>(data)->changes.push_back(indexes);
  }
};

std::vector<std::int32_t> Indexes(const TSlideCache& cache) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < cache.Count(); ++i) out.push_back(cache.Entry(i)->SlideIndex);
  return out;
}

TEST(SlideCache, KeepsTheWindowAroundThePlayTime) {
  // The source is process-wide, so the old one is kept and put back at the end. An early return,
  // as a failing ASSERT makes, would leave the fake clock to later tests, so the checks here are
  // EXPECTs.
  const win::TMillisecondSource saved = win::SetMillisecondSource(&FakeClock);
  FakeNow = 5000;
  ResetMillisecondClock();
  {
    Opened show(ThreeSlides);
    show.producer->SetViewSize({1000, 1000}, 100, 100, false);
    // Declared before the cache, so it is destroyed after it and the cache never holds a pointer
    // to a dead recorder.
    Recorder seen;
    auto cache = MakeRef<TSlideCache>(show.producer.Get(), false, 1);
    cache->CallbackData = &seen;
    cache->OnCreated = &Recorder::Created;
    cache->OnChanged = &Recorder::Changed;
    struct Pass {
      double time;
      // What Update returns: true when this call made a container, false when it made none, even
      // if it dropped one.
      bool made;
      std::vector<std::int32_t> held;
    } passes[] = {{3000, true, {0}},
                  {3000, false, {0}},
                  // The old one stays until the new one exists.
                  {7000, true, {0, 1}},
                  {7000, false, {1}},
                  {-100, true, {-1, 1}},
                  {-100, false, {-1}}};
    for (const Pass& p : passes) {
      EXPECT_EQ(cache->Update(p.time), p.made) << p.time;
      EXPECT_EQ(Indexes(*cache), p.held) << p.time;
    }
    EXPECT_EQ(seen.created, 3);
    // The first, third and fifth passes add a container and the fourth and sixth drop one. The
    // second changes nothing and is not reported.
    EXPECT_EQ(seen.changes.size(), 5u);

    // A new view size rebuilds what is held, at most once per 100 ms.
    FakeNow += 1000;
    show.producer->SetViewSize({500, 500}, 100, 100, false);
    // Used only as an address to compare with. After the update the container behind it may be
    // gone, so it must not be dereferenced.
    TDrawContainer* old = cache->Entry(0);
    EXPECT_TRUE(cache->Update(-100));
    EXPECT_NE(cache->Entry(0), old);
    EXPECT_FLOAT_EQ(cache->Entry(0)->SlideSize.x, 500);
    EXPECT_EQ(seen.created, 4);
    show.producer->SetViewSize({1000, 1000}, 100, 100, false);
    // The fake clock has not moved since the last rebuild, so the stale container stays. After 100
    // ms more it is rebuilt, and the call after that finds nothing left to do.
    EXPECT_FALSE(cache->Update(-100));
    FakeNow += 100;
    EXPECT_TRUE(cache->Update(-100));
    EXPECT_FALSE(cache->Update(-100));

    auto three = MakeRef<TSlideCache>(show.producer.Get(), false, 3);
    // Each Update makes at most one container, so three calls are needed to fill three places. At
    // 5500 slides 0 and 1 are showing and 2 is made ahead.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(three->Update(5500));
    EXPECT_EQ(Indexes(*three), (std::vector<std::int32_t>{0, 1, 2}));
    // Slide 0 has ended its transition and leaves, and index 3, the first slide of the second
    // pass, takes the free place.
    EXPECT_TRUE(three->Update(7000));
    EXPECT_EQ(Indexes(*three), (std::vector<std::int32_t>{1, 2, 3}));
    three->Clear();
    EXPECT_EQ(three->Count(), 0);

    // One to three containers are allowed; a capacity outside that range must fail an assertion in
    // the constructor.
    for (std::int32_t capacity : {0, 4})
      EXPECT_NE(kyvtest::AssertionText(
                    [&] { MakeRef<TSlideCache>(show.producer.Get(), false, capacity); }),
                "");
  }
  win::SetMillisecondSource(saved);
  ResetMillisecondClock();
}

// A name is looked up without regard to case. "help" takes the first numbered section with help=1,
// a custom name such as "About" leads to the section with its number, and another name can match
// its own section directly, as "Other" does. DialogPause counts as on when it is not given.
TEST(SlideProducer, ShowDialogs) {
  struct Case {
    const char* sections;
    const char* name;
    const char* section;  // expected, or nullptr for no dialog
    bool pause;
  } cases[] = {
      {"[dialog_1_]\nhelp=0\ntag=1\n[dialog_2_]\nhelp=1\ntag=2\n", "help", "2", true},
      {"[dialog_1_]\nhelp=1\ntag=1\nDialogPause=0\n", "HELP", "1", false},
      // The numbered sections end at the first gap.
      {"[dialog_2_]\nhelp=1\ntag=2\n", "help", nullptr, true},
      {"[dialog_2_]\ntag=2\nDialogPause=0\n", "about", "2", false},
      {"[dialog_2_]\ntag=2\n", "contact", nullptr, true},
      {"[dialog_Other]\ntag=other\n", "Other", "other", true},
  };
  for (const Case& c : cases) {
    Opened show(std::string("[Main]\nopt_customdialogscount=2\ncustom_dialog1=Contact Us\n"
                            "custom_dialog2=About\n[Times]\nopt_slidescount=0\n") +
                c.sections);
    show.producer->SetViewSize({1000, 1000}, 100, 100, false);
    // Each char is widened on its own, which is right for the ASCII names used here but would not
    // decode UTF-8.
    const std::u16string name(c.name, c.name + std::char_traits<char>::length(c.name));
    TRef<TKyvDialog> dialog = show.producer->CreateShowDialog(name);
    ASSERT_EQ(bool(dialog), c.section != nullptr) << c.sections << c.name;
    if (!dialog) continue;
    EXPECT_EQ(dialog->Name,
              std::u16string(c.name, c.name + std::char_traits<char>::length(c.name)));
    EXPECT_EQ(dialog->Pause, c.pause) << c.sections;
    EXPECT_EQ(dialog->GetLayerOpacity(), 0);
    EXPECT_EQ(dialog->End, 0);
    // A dialog is sized like a slide of the same view: 1000 wide at 16:9 is 562 high.
    EXPECT_FLOAT_EQ(dialog->Size.y, 562);
  }
  // A wild count is looked through only as far as dialogs can go, not two billion times.
  Opened wild(
      "[Main]\nopt_customdialogscount=2147483647\n[Times]\nopt_slidescount=0\n"
      "[dialog_x]\n");
  EXPECT_TRUE(wild.producer->CreateShowDialog(u"x"));
}

TEST(SlideProducer, EffectSlidesComeFromTheShowsProducer) {
  // The hook is shared by the whole process, so its value is saved here and stored back at the
  // end. The initialization call must come before the hook is used.
  const TEffectSlideMaker before = EffectSlideMakerHook.load();
  qxKyvSlideUtils3Initialization();
  TRef<TIniFile> params =
      ParseIniText("[Eff]\nCustomEffTime=1500\nopt_scr_width=1280\nopt_scr_height=720\n");
  TRef<TKyvSlide> owner;
  Opened show(ThreeSlides);
  show.producer->SetViewSize({1000, 1000}, 100, 100, true);
  {
    auto cache = MakeRef<TSlideCache>(show.producer.Get(), false, 1);
    cache->Update(3000);
    // A counted reference, taken before the block ends and the cache goes with it.
    owner = cache->Entry(0)->Slide;
  }
  show.producer.Reset();
  // The cache and the creator's reference are gone; the slide keeps its producer.
  ASSERT_TRUE(owner);
  TRef<TRefObject> made;
  TRef<TKyvSlide> effect =
      EffectSlideMakerHook.load()(owner.Get(), params->FindSection(u"Eff"), made);
  ASSERT_TRUE(effect);
  // A raw pointer into the object that the hook returned through its last argument, so it is valid
  // only while that reference is held.
  auto* producer = dynamic_cast<TSlideProducer*>(made.Get());
  ASSERT_TRUE(producer);
  // Cover mode and the host come from the owner's producer, while the screen size and the 1500 ms
  // length come from the effect's own section.
  EXPECT_TRUE(producer->IsCoverMode());
  EXPECT_EQ(producer->ScreenSize(), (TSize{1280, 720}));
  EXPECT_EQ(producer->Host(), owner->Host.Get());
  EXPECT_EQ(effect->Start, 0);
  EXPECT_EQ(effect->End, 1500);
  EXPECT_TRUE(effect->Size.x >= 32);
  TRef<TRefObject> none;
  EXPECT_FALSE(EffectSlideMakerHook.load()(owner.Get(), nullptr, none));
  EffectSlideMakerHook.store(before);
}

class DialogDrawTest : public kyvtest::DrawerScreen<32, 18> {};

// The centre pixel of a dialog frame is compared with that of an empty frame instead of a fixed
// colour, so the test does not depend on what the screen is cleared to.
TEST_F(DialogDrawTest, ADialogDrawsNoBackground) {
  Opened show("[Main]\n[Times]\nopt_slidescount=0\n[dialog_1_]\nhelp=1\nbstyle=1\nbcolor=255\n");
  show.producer->SetViewSize({W, H}, 100, 100, false);
  TRef<TKyvDialog> dialog = show.producer->CreateShowDialog(u"help");
  ASSERT_TRUE(dialog);
  // Takes a new shot on each call, so it must be called after the frame it is to measure and
  // before the next one is drawn.
  auto centre = [&] {
    TRef<TSysBitmap> shot = Shot();
    return PixelAt(shot.Get(), W / 2, H / 2);
  };
  ASSERT_TRUE(Frame([](T3DDrawer*) {}));
  const kyvtest::Rgba empty = centre();
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { dialog->Draw(d); }));
  const kyvtest::Rgba drawn = centre();
  EXPECT_EQ(drawn.r, empty.r);
  EXPECT_EQ(drawn.g, empty.g);
  EXPECT_EQ(drawn.b, empty.b);
  // The same section drawn as a plain slide paints its red background.
  ASSERT_TRUE(Frame([&](T3DDrawer* d) { dialog->TKyvSlide::Draw(d); }));
  // The qualified call skips the dialog's own override. It shows that the section does have a
  // background to paint, without which the equal pixels above would prove nothing. A bcolor of 255
  // has just the low byte set, which is red.
  const kyvtest::Rgba asSlide = centre();
  EXPECT_NEAR(asSlide.r, 255, 2);
  EXPECT_NEAR(asSlide.g, 0, 2);
}

}  // namespace
}  // namespace kyv
