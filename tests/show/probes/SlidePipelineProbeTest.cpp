// Independent probes of the slide pipeline: where the slide area lies in a view, the slide cache's
// window around the play time, the loader's snapshots and view check, the root item's draw list
// and the draw controller's state bits and display options. Expected values are worked out by
// hand from the show's time table and the layout rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TRef.h"
#include "core/base/qxMonitors.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvScreen.h"
#include "device3d/DX11Wrapper.h"
#include "platform/window/WinDisplay.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "show/source/qxKyvTimings2.h"
#include "show/visuals/KyvSlide.h"
#include "tests/device3d/DeviceFixture.h"
#include "tests/show/IniText.h"
#include "tests/support/AssertionText.h"
#include "tests/support/ShowBuilder.h"
#include "tests/ui/AppFixture.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

// Slides ending at 5000, 8000 and 12000 ms; 1000 ms dissolves into the second and the third.
// Time table by hand: 0 (0 .. 5000, in 0, out 1000), 1 (5000 .. 8000, in 1000, out 1000),
// 2 (8000 .. 12000, in 1000, out 0); one pass of the show lasts 12000 ms.
std::string ThreeSlides(const std::function<void(kyvtest::ShowBuilder&)>& more = {}) {
  kyvtest::ShowBuilder show;
  show.AddSlide(5000);
  show.AddSlide(3000);
  show.AddSlide(4000);
  show.Main()
      .Block("TheEffect", "AnEffect")
      .Set("time", 0)
      .Block("dissolve", "dissolve")
      .Set("stdidx", 2);
  for (int n : {2, 3})
    show.SlideSection(n).Block("TheEffect", "AnEffect").Set("ref", "dissolve").Set("time", 1000);
  if (more) more(show);
  return show.ProjectText();
}

struct OpenShow {
  TRef<TIniFile> Project;
  TRef<TFileAccessor> Accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TRef<TKyvSource> Source;
  TRef<TTiming> Timing = MakeRef<TTiming>();
  TRef<TSlideProducer> Producer;

  explicit OpenShow(const std::string& text, bool withTiming = true) : Project(ParseIniText(text)) {
    Source = MakeRef<TKyvSource>(Accessor.Get(), Project.Get(), false);
    Producer =
        MakeRef<TSlideProducer>(Source.Get(), false, TKyvSlideHost::TGetEffectResource{}, nullptr);
    if (withTiming) Producer->CurrentTiming = TRef<TRefObject>(Timing.Get());
  }
};

// --- slide area

TEST(SlideAreaProbe, FitAndCoverOfAWideShowInViews) {
  struct Case {
    TSize view;
    bool cover;
    TSize slide;
    TRect own;     // the producer's rectangle, clipped to the view
    TRect output;  // the engine's query for the same size
  } cases[] = {
      // 1777.8 x 1000 scaled by 0.5625: 562.5 rounds to the even 562.
      {{1000, 1000}, false, {1000, 562}, {0, 219, 1000, 781}, {0, 219, 1000, 781}},
      // Cover keeps the factor 1: 1778 wide, centred at 500 - 889 = -389.
      {{1000, 1000}, true, {1778, 1000}, {0, 0, 1000, 1000}, {-389, 0, 1389, 1000}},
      // 4:3 view: the width limits, 800 x 450 centred 75 from the top.
      {{800, 600}, false, {800, 450}, {0, 75, 800, 525}, {0, 75, 800, 525}},
      // Cover of the same: the height limits; 1066.7 -> 1067, odd but wider than the view, stays;
      // 400 - 533.5 = -133.5 rounds to the even -134.
      {{800, 600}, true, {1067, 600}, {0, 0, 800, 600}, {-134, 0, 933, 600}},
      // 1001 x 563.06: the odd width equal to the view stays, the odd height grows to 564;
      // 500.5 - 282 = 218.5 rounds to the even 218.
      {{1001, 1001}, false, {1001, 564}, {0, 218, 1001, 782}, {0, 218, 1001, 782}},
      // No height: nothing to draw into.
      {{1000, 0}, false, {0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  OpenShow show(ThreeSlides());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view.cx << "x" << c.view.cy << " cover " << c.cover);
    show.Producer->SetViewSize(c.view, 100, 100, c.cover);
    EXPECT_EQ(show.Producer->IsCoverMode(), c.cover);
    EXPECT_EQ(show.Producer->SlideSize().cx, c.slide.cx);
    EXPECT_EQ(show.Producer->SlideSize().cy, c.slide.cy);
    EXPECT_EQ(show.Producer->GetSlideRect(), c.own);
    EXPECT_EQ(show.Producer->CalcSlideViewRect(c.view), c.output);
  }
  // The 4:3 fallback without a height.
  EXPECT_NEAR(show.Producer->Aspect(), 4.0 / 3.0, 1e-6);
}

TEST(SlideAreaProbe, ShowsWithoutSlidesOrLengthFindNoSlideAndDivideByNothing) {
  const char* shows[] = {
      "[Main]\n[Times]\nopt_slidescount=0\n",
      "[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=0\nopt_synchpos2=0\n[Slide1]\n[Slide2]\n",
  };
  for (const char* text : shows) {
    SCOPED_TRACE(text);
    OpenShow show(text);
    for (double t : {0.0, 100.0, -50.0, 1e6}) {
      std::int32_t first = 7, last = 7;
      show.Producer->FindSlidesAtTime(t, first, last);
      EXPECT_EQ(first, -1) << t;
      EXPECT_EQ(last, -1) << t;
    }
    for (std::int32_t index : {0, 1, 5}) {
      TSlideTimingRecord r = show.Producer->GetTiming(index);
      EXPECT_EQ(r.End - r.Start, 0) << index;
      EXPECT_EQ(r.InLength, 0) << index;
      EXPECT_EQ(r.OutLength, 0) << index;
    }
    // The neutral slide before the show reads slide 0's transition, which is not there.
    TSlideTimingRecord before = show.Producer->GetTiming(-1);
    EXPECT_EQ(before.OutLength, 0);
    auto container = show.Producer->CreateContainer(-1);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->SlideIndex, -1);
  }
}

TEST(SlideAreaProbe, TimingsLoopPastTheLastSlide) {
  OpenShow show(ThreeSlides());
  struct Case {
    std::int32_t index;
    TSlideTimingRecord timing;
  } cases[] = {
      {-2, {-2147483647.0, -1073741823.0, 0, 0}},
      {-1, {-1073741823.0, 0, 0, 0}},  // slide 0 has no transition in
      {0, {0, 5000, 0, 1000}},
      {1, {5000, 8000, 1000, 1000}},
      {2, {8000, 12000, 1000, 0}},
      {5, {20000, 24000, 1000, 0}},  // slide 2 of the second pass
      {6, {24000, 29000, 0, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TSlideTimingRecord r = show.Producer->GetTiming(c.index);
    EXPECT_EQ(r.Start, c.timing.Start);
    EXPECT_EQ(r.End, c.timing.End);
    EXPECT_EQ(r.InLength, c.timing.InLength);
    EXPECT_EQ(r.OutLength, c.timing.OutLength);
  }
  // A moment inside a dissolve names both slides; the pre-show time is slide -1.
  struct Find {
    double t;
    std::int32_t first, last;
  } finds[] = {{-100, -1, -1}, {3000, 0, 0}, {5500, 0, 1},  {6000, 0, 1},
               {7000, 1, 1},   {8500, 1, 2}, {12500, 3, 3}, {2000, 0, 0}};
  for (const Find& f : finds) {
    std::int32_t first = 0, last = 0;
    show.Producer->FindSlidesAtTime(f.t, first, last);
    EXPECT_EQ(first, f.first) << f.t;
    EXPECT_EQ(last, f.last) << f.t;
  }
}

TEST(SlideAreaProbe, ContainerNeedsTheTimingAndCarriesTheLoopBase) {
  OpenShow bare(ThreeSlides(), false);
  EXPECT_NE(kyvtest::AssertionText([&] {
              bare.Producer->CreateContainer(0);
            }).find("TSlideProducer.CurrentTiming not Assigned"),
            std::string::npos);

  OpenShow show(ThreeSlides());
  auto c = show.Producer->CreateContainer(4);  // slide 1 of the second pass
  EXPECT_EQ(c->SlideIndex, 4);
  EXPECT_EQ(c->LoopBase, 12000);
  EXPECT_EQ(c->TimingRecord.Start, 17000);
  EXPECT_EQ(c->TimingRecord.End, 20000);
  ASSERT_TRUE(c->Slide);
  EXPECT_TRUE(c->Transition);
  auto before = show.Producer->CreateContainer(-1);
  EXPECT_EQ(before->LoopBase, 0);
  EXPECT_TRUE(before->Slide);  // the neutral slide with the first one's background
}

// --- the cache's window

struct Window {
  std::vector<std::int32_t> Indexes;
  std::int32_t Changes = 0;
  std::int32_t Created = 0;
};

std::vector<std::int32_t> IndexesOf(const TSlideCache* cache) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < cache->Count(); ++i) out.push_back(cache->Entry(i)->SlideIndex);
  return out;
}

TRef<TSlideCache> CacheOf(OpenShow& show, std::int32_t capacity, Window& seen) {
  show.Producer->SetViewSize({1000, 1000}, 100, 100, false);
  auto cache = MakeRef<TSlideCache>(show.Producer.Get(), false, capacity);
  cache->CallbackData = &seen;
  cache->OnCreated = [](void* data, TSlideCache*, TDrawContainer*) {
    ++static_cast<Window*>(data)->Created;
  };
  cache->OnChanged = [](void* data, TSlideCache*, TDrawContainer* const* entries,
                        std::int32_t count) {
    auto* w = static_cast<Window*>(data);
    ++w->Changes;
    w->Indexes.clear();
    for (std::int32_t i = 0; i < count; ++i) w->Indexes.push_back(entries[i]->SlideIndex);
  };
  return cache;
}

TEST(SlideCacheProbe, WindowFollowsThePlayTimeOneContainerAPass) {
  OpenShow show(ThreeSlides());
  Window seen;
  auto cache = CacheOf(show, 3, seen);
  // One new container per pass, in index order.
  EXPECT_TRUE(cache->Update(0));
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(cache->Update(0));
  EXPECT_TRUE(cache->Update(0));
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(seen.Indexes, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(seen.Created, 3);
  EXPECT_FALSE(cache->Update(0));

  // 9500 is in slide 2: 0 and 1 go, then 3 and 4 (slides 0 and 1 of the next pass) come.
  for (int pass = 0; pass < 6; ++pass) cache->Update(9500);
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(seen.Indexes, (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(seen.Created, 5);
  EXPECT_EQ(cache->Entry(1)->LoopBase, 12000);
  EXPECT_EQ(cache->Entry(1)->TimingRecord.Start, 12000);
  EXPECT_EQ(cache->Entry(1)->TimingRecord.End, 17000);
  cache->Clear();
  EXPECT_EQ(cache->Count(), 0);
}

TEST(SlideCacheProbe, ACacheOfOneKeepsTheOldSlideUntilTheNewOneExists) {
  OpenShow show(ThreeSlides());
  Window seen;
  auto cache = CacheOf(show, 1, seen);
  EXPECT_TRUE(cache->Update(3000));
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(cache->Update(9500));
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0, 2}));
  cache->Update(9500);
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(seen.Indexes, (std::vector<std::int32_t>{2}));
  // Before the show: the neutral slide.
  for (int pass = 0; pass < 3; ++pass) cache->Update(-500);
  EXPECT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{-1}));
  cache->Clear();
}

TEST(SlideCacheProbe, AssertsOnMissingProducerOrCapacityOutsideOneToThree) {
  OpenShow show(ThreeSlides());
  for (std::int32_t capacity : {0, 4}) {
    EXPECT_NE(
        kyvtest::AssertionText([&] { MakeRef<TSlideCache>(show.Producer.Get(), false, capacity); }),
        "")
        << capacity;
  }
  EXPECT_NE(kyvtest::AssertionText([&] { MakeRef<TSlideCache>(nullptr, false, 2); }), "");
}

TEST(SlideCacheProbe, ANewViewSizeRebuildsTheWindowOnceARefreshIsDue) {
  OpenShow show(ThreeSlides());
  Window seen;
  auto cache = CacheOf(show, 2, seen);
  while (cache->Update(3000)) {
  }
  ASSERT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0, 1}));
  TDrawContainer* old = cache->Entry(0);
  EXPECT_FLOAT_EQ(old->SlideSize.x, 1000);
  EXPECT_FLOAT_EQ(old->SlideSize.y, 562);
  // 640 x 480: 640 x 360. A pass more than 99 ms after the last refresh rebuilds what was made
  // for the old size; the window and its order stay.
  show.Producer->SetViewSize({640, 480}, 100, 100, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const std::int32_t created = seen.Created;
  bool rebuilt = false;
  for (int pass = 0; pass < 4 && !rebuilt; ++pass) rebuilt = cache->Update(3000);
  EXPECT_TRUE(rebuilt);
  ASSERT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(seen.Created, created + 2);
  EXPECT_EQ(seen.Indexes, (std::vector<std::int32_t>{0, 1}));
  for (std::int32_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(cache->Entry(i)->SlideSize.x, 640);
    EXPECT_FLOAT_EQ(cache->Entry(i)->SlideSize.y, 360);
  }
  // Nothing more to do at the same size.
  EXPECT_FALSE(cache->Update(3000));
  cache->Clear();
}

// The window is -1 .. 1 as in any show; the slides after the neutral one have no section, so
// their containers draw nothing, and making them neither asserts nor divides.
TEST(SlideCacheProbe, AShowWithoutSlidesGetsEmptyContainersAfterTheNeutralSlide) {
  OpenShow show("[Main]\n[Times]\nopt_slidescount=0\n");
  Window seen;
  auto cache = CacheOf(show, 3, seen);
  std::string failure;
  for (int pass = 0; pass < 5 && failure.empty(); ++pass)
    failure = kyvtest::AssertionText([&] { cache->Update(1000.0 * pass); });
  EXPECT_EQ(failure, "");
  ASSERT_EQ(IndexesOf(cache.Get()), (std::vector<std::int32_t>{-1, 0, 1}));
  EXPECT_TRUE(cache->Entry(0)->Slide);
  for (std::int32_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(cache->Entry(i)->Slide) << i;
    EXPECT_EQ(cache->Entry(i)->LoopBase, 0) << i;
  }
  cache->Clear();
}

TEST(SlideDialogProbe, HelpIsTheFirstDialogMarkedSoAndCustomOnesGoByCaption) {
  using kyvtest::ShowBuilder;
  // Dialog sections: n -> (help key or -1 for none, DialogPause or -1 for none).
  using Sections = std::vector<std::pair<int, std::pair<int, int>>>;
  struct Case {
    Sections sections;
    std::u16string name;
    bool found;
    bool pause;
  } cases[] = {
      {{{1, {0, -1}}, {2, {1, 0}}}, u"help", true, false},
      {{{1, {1, -1}}, {2, {1, 0}}}, u"HELP", true, true},
      // The search stops at the first missing section.
      {{{2, {1, -1}}}, u"help", false, false},
      {{{1, {0, -1}}}, u"help", false, false},
      // custom_dialog2 = About: the section dialog_2_.
      {{{1, {-1, -1}}, {2, {-1, 0}}}, u"about", true, false},
      {{{1, {-1, 0}}, {2, {-1, -1}}}, u"About", true, true},
      {{{1, {-1, 0}}, {2, {-1, -1}}}, u"Intro", true, false},
      {{{1, {-1, -1}}, {2, {-1, -1}}}, u"Contact", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sections.size() << " sections, the first " << c.sections[0].first);
    OpenShow show(ThreeSlides([&](ShowBuilder& b) {
      b.Main()
          .Set("opt_customdialogscount", 2)
          .Set("custom_dialog1", "Intro")
          .Set("custom_dialog2", "About");
      for (const auto& [n, keys] : c.sections) {
        kyvtest::ShowBlock& section = b.Section("dialog_" + std::to_string(n) + "_");
        if (keys.first >= 0) section.Set("help", keys.first);
        if (keys.second >= 0) section.Set("DialogPause", keys.second);
        section.Set("Comment", "dialog");
      }
    }));
    show.Producer->SetViewSize({1000, 1000}, 100, 100, false);
    TRef<TKyvDialog> dialog = show.Producer->CreateShowDialog(c.name);
    ASSERT_EQ(static_cast<bool>(dialog), c.found);
    if (!dialog) continue;
    EXPECT_EQ(dialog->Name, c.name);
    EXPECT_EQ(dialog->Pause, c.pause);
    EXPECT_EQ(dialog->GetLayerOpacity(), 0);
  }
}

// --- the loader's snapshots

TRef<TDrawContainer> Timed(double start, double end, double in, double out) {
  auto c = MakeRef<TDrawContainer>();
  c->TimingRecord = {start, end, in, out};
  return c;
}

TEST(SlidesCacheProbe, CoversTimeFullyShownOrInAnOverlap) {
  TRef<TDrawContainer> a = Timed(0, 5000, 0, 1000), b = Timed(5000, 8000, 1000, 1000),
                       z = Timed(8000, 12000, 1000, 0);
  struct Case {
    std::vector<TDrawContainer*> entries;
    double t;
    bool covered;
  } cases[] = {
      {{z.Get()}, 12000, true},           // exact end of a slide with nothing after it
      {{z.Get()}, 12001, false},          // 1 ms past end + out (out is 0)
      {{a.Get()}, 6001, false},           // 1 ms past end + out
      {{a.Get()}, 5500, false},           // in its dissolve out with nothing to dissolve into
      {{z.Get()}, 8500, false},           // in its dissolve in, the one before missing
      {{z.Get()}, 9000, true},            // start + in
      {{a.Get(), b.Get()}, 5500, true},   // both on screen
      {{a.Get(), b.Get()}, 6000, true},   // b shown fully from here
      {{a.Get(), b.Get()}, 8001, false},  // only b, in its dissolve out
      {{a.Get(), b.Get()}, 9001, false},  // after both
      {{}, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries.size() << " entries at " << c.t);
    auto snapshot = MakeRef<TSlidesCache>(nullptr);
    snapshot->AddFrom(c.entries.data(), static_cast<std::int32_t>(c.entries.size()) - 1,
                      static_cast<std::int32_t>(c.entries.size()), true);
    EXPECT_EQ(snapshot->CoversTime(c.t), c.covered);
    snapshot->FreeAll();
  }
}

TEST(SlidesCacheProbe, AddFromClearsFirstThenChecksTheCount) {
  TRef<TDrawContainer> a = Timed(0, 1, 0, 0), b = Timed(1, 2, 0, 0), c = Timed(2, 3, 0, 0),
                       d = Timed(3, 4, 0, 0);
  auto snapshot = MakeRef<TSlidesCache>(nullptr);
  TDrawContainer* two[] = {a.Get(), b.Get()};
  snapshot->AddFrom(two, 1, 2, false);
  ASSERT_EQ(snapshot->Count(), 2);
  // 2 + 3 would exceed three, but the snapshot is refilled, not appended to.
  TDrawContainer* three[] = {b.Get(), c.Get(), d.Get()};
  EXPECT_EQ(kyvtest::AssertionText([&] { snapshot->AddFrom(three, 2, 3, false); }), "");
  ASSERT_EQ(snapshot->Count(), 3);
  EXPECT_EQ(snapshot->GetItem(0), b.Get());
  EXPECT_EQ(snapshot->GetItem(2), d.Get());
  EXPECT_EQ(snapshot->GetItem(3), nullptr);
  // N is cut to the high index + 1, and nil entries are skipped.
  TDrawContainer* withNil[] = {nullptr, c.Get(), a.Get(), d.Get()};
  snapshot->AddFrom(withNil, 1, 4, false);
  ASSERT_EQ(snapshot->Count(), 1);
  EXPECT_EQ(snapshot->GetItem(0), c.Get());
  // Four real entries do not fit.
  TDrawContainer* four[] = {a.Get(), b.Get(), c.Get(), d.Get()};
  auto other = MakeRef<TSlidesCache>(nullptr);
  EXPECT_NE(kyvtest::AssertionText([&] { other->AddFrom(four, 3, 4, false); }), "");
  other->Clear();
  snapshot->Clear();
  // With AddRef each entry gets a reference of its own, released by FreeAll.
  const std::int32_t before = a->RefCount();
  snapshot->AddFrom(two, 1, 2, true);
  EXPECT_EQ(a->RefCount(), before + 1);
  snapshot->FreeAll();
  EXPECT_EQ(a->RefCount(), before);
}

class SlideLoaderProbe : public kyvtest::AppFixture {
 public:
  void Ready(TSlidesCache*) {}

 protected:
  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
  }
  void BeforeFinalize() override {
    Loader.Reset();
    qxAppPostmanFinalization();
  }

  OpenShow Show{ThreeSlides()};
  TRef<TKyvDrawController> Controller = MakeRef<TKyvDrawController>(nullptr);
  TRef<TKyvSlideLoader> Loader;
};

TEST_F(SlideLoaderProbe, ANarrowViewCountsAsTenPixelsAndIsGivenOnlyOnChange) {
  Controller->SetViewRect({100, 20, 104, 320});  // 4 wide, 300 high
  auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&SlideLoaderProbe::Ready>(this);
  Loader = TRef<TKyvSlideLoader>::Adopt(
      new TKyvSlideLoader(Show.Source.Get(), false, Controller.Get(), {}, {}, ready, 3000, 3));
  TSlideProducer* producer = Loader->Producer;
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->ViewSize().cx, 10);
  EXPECT_EQ(producer->ViewSize().cy, 300);
  EXPECT_EQ(producer->PercentX(), 100);
  EXPECT_EQ(Loader->WindowLength, 3);
  EXPECT_EQ(Loader->GetTime(), 3000);
  EXPECT_FALSE(Loader->CheckViewSize());
  // Both sides are raised; an empty rectangle is 10 x 10.
  Controller->SetViewRect({0, 0, 0, 0});
  EXPECT_TRUE(Loader->CheckViewSize());
  EXPECT_EQ(producer->ViewSize().cx, 10);
  EXPECT_EQ(producer->ViewSize().cy, 10);
  EXPECT_FALSE(Loader->CheckViewSize());
  // The cover switch alone is a change.
  Loader->Cover = true;
  EXPECT_TRUE(Loader->CheckViewSize());
  EXPECT_TRUE(producer->IsCoverMode());
  EXPECT_FALSE(Loader->CheckViewSize());
}

// A running loader: snapshots of at most three containers in play order reach the GUI thread;
// the containers are made on the worker.
struct SnapshotLog {
  std::thread::id Gui = std::this_thread::get_id();
  std::vector<std::vector<std::int32_t>> Snapshots;
  std::vector<TRef<TDrawContainer>> Held;
  bool OnGui = true;
  std::atomic<std::int32_t> Loaded{0};
  std::atomic<bool> LoadedOnWorker{true};

  void Ready(TSlidesCache* snapshot) {
    OnGui = OnGui && std::this_thread::get_id() == Gui;
    std::vector<std::int32_t> indexes;
    Held.clear();
    for (std::int32_t i = 0; i < snapshot->Count(); ++i) {
      indexes.push_back(snapshot->GetItem(i)->SlideIndex);
      Held.emplace_back(snapshot->GetItem(i));
    }
    Snapshots.push_back(indexes);
  }
  void Loaded1(TDrawContainer*) {
    ++Loaded;
    if (std::this_thread::get_id() == Gui) LoadedOnWorker = false;
  }
};

TEST_F(SlideLoaderProbe, SnapshotsFollowThePlayTimeOnTheGuiThread) {
  SnapshotLog log;
  Controller->SetViewRect({0, 0, 1000, 1000});
  Loader = TKyvSlideLoader::Create(
      Show.Source.Get(), false, Controller.Get(), {},
      TKyvSlideLoader::TSlideLoadedEvent::Bind<&SnapshotLog::Loaded1>(&log),
      TKyvSlideLoader::TCacheReadyEvent::Bind<&SnapshotLog::Ready>(&log), 3000, 3);
  auto pumpUntil = [&](const std::vector<std::int32_t>& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      if (!log.Snapshots.empty() && log.Snapshots.back() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  EXPECT_TRUE(pumpUntil({0, 1, 2}));
  Loader->SetTime(9500);
  EXPECT_TRUE(pumpUntil({2, 3, 4}));
  EXPECT_TRUE(log.OnGui);
  EXPECT_TRUE(log.LoadedOnWorker);
  EXPECT_EQ(log.Loaded, 5);
  for (const auto& s : log.Snapshots) {
    EXPECT_LE(s.size(), 3u);
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
  Loader->Terminate();
  Loader->Acquire();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Loader->State() == TActiveMonitor::StateRunning &&
         std::chrono::steady_clock::now() < deadline)
    Loader->SleepUnlocked(1);
  const bool ended = Loader->State() != TActiveMonitor::StateRunning;
  Loader->Unlock();
  EXPECT_TRUE(ended);
  App->ProcessMessages();
  log.Held.clear();
}

// --- the root item

class TQuietOverlay : public TDrawItem {
 public:
  void Draw(T3DDrawer*) override {}
};

class RootItemProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    Show.Producer->SetViewSize({1000, 1000}, 100, 100, false);
    for (int i = 0; i < 3; ++i) Containers.push_back(Show.Producer->CreateContainer(i));
    for (auto& c : Containers) Entries.push_back(c.Get());
  }
  bool Arrange(double t, std::int32_t first = 0, std::int32_t count = 3) {
    Show.Timing->Time.store(t);
    return Root->ArrangeSlides(Entries.data() + first, count, Overlay.Get());
  }
  TDrawItem* Slide(int i) { return Containers[static_cast<std::size_t>(i)]->Slide.Get(); }

  OpenShow Show{ThreeSlides()};
  std::vector<TRef<TDrawContainer>> Containers;
  std::vector<TDrawContainer*> Entries;
  TRef<TQuietOverlay> Overlay = MakeRef<TQuietOverlay>();
  TRef<TRootItem> Root = MakeRef<TRootItem>(true);
};

TEST_F(RootItemProbe, DrawListsAroundADissolve) {
  struct Case {
    double t;
    std::vector<int> slides;
    double transitionTime;  // < 0: none
  } cases[] = {
      {3000, {0}, -1},
      {5500, {0, 1}, 500},
      {7000, {1}, -1},
      // Slide 1 has started and slide 0 is still on screen: the dissolve at its time 0.
      {5000, {0, 1}, 0},
      {8250, {1, 2}, 250},
      {11000, {2}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ASSERT_TRUE(Arrange(c.t));
    std::vector<TDrawItem*> want;
    for (int s : c.slides) want.push_back(Slide(s));
    want.push_back(Overlay.Get());
    EXPECT_EQ(Root->Items, want);
    EXPECT_EQ(Root->HasTransition, c.transitionTime >= 0);
    if (c.transitionTime >= 0) {
      EXPECT_EQ(Root->Transition,
                Containers[static_cast<std::size_t>(c.slides[1])]->Transition.Get());
      EXPECT_DOUBLE_EQ(Root->TransitionTime, c.transitionTime);
    } else {
      EXPECT_EQ(Root->Transition, nullptr);
    }
  }
  // The current slide's time is capped at its end plus its dissolve out.
  ASSERT_TRUE(Arrange(12500, 2, 1));
  EXPECT_DOUBLE_EQ(Root->CurrentTime, 12000);
  ASSERT_TRUE(Arrange(6500));
  EXPECT_DOUBLE_EQ(Root->CurrentTime, 6500);
  // Nothing started yet, or nothing at all.
  EXPECT_FALSE(Arrange(3000, 1, 2));
  EXPECT_FALSE(Arrange(3000, 0, 0));
  EXPECT_EQ(Root->Transition, nullptr);
  // The time offset moves the arrangement.
  Root->TimeOffset = 2500;
  ASSERT_TRUE(Arrange(3000));
  EXPECT_TRUE(Root->HasTransition);
  EXPECT_DOUBLE_EQ(Root->TransitionTime, 500);
}

TEST_F(RootItemProbe, ChangedOnlyWhenTheListOrTheDissolveMoves) {
  ASSERT_TRUE(Arrange(7000));
  EXPECT_TRUE(Root->Changed);  // from an empty list
  ASSERT_TRUE(Arrange(7000));
  EXPECT_FALSE(Root->Changed);
  ASSERT_TRUE(Arrange(7200));  // same slide, no dissolve: the list is the same
  EXPECT_FALSE(Root->Changed);
  ASSERT_TRUE(Arrange(5400));
  EXPECT_TRUE(Root->Changed);
  ASSERT_TRUE(Arrange(5400));
  EXPECT_FALSE(Root->Changed);
  ASSERT_TRUE(Arrange(5410));  // the dissolve moved
  EXPECT_TRUE(Root->Changed);
  // Another overlay is another entry.
  auto other = MakeRef<TQuietOverlay>();
  Show.Timing->Time.store(5410);
  ASSERT_TRUE(Root->ArrangeSlides(Entries.data(), 3, other.Get()));
  EXPECT_TRUE(Root->Changed);
  Show.Timing->Time.store(5410);
  ASSERT_TRUE(Root->ArrangeSlides(Entries.data(), 3, nullptr));
  EXPECT_TRUE(Root->Changed);
  EXPECT_EQ(Root->Items.back(), nullptr);
}

TEST_F(RootItemProbe, ASlideIsCentredInTheOutputAtItsDesignSize) {
  // 1000 x 1000 fit: the slide is 1000 x 562, which is also its design size (percent units).
  Root->View.Viewport = {100, 50, 1100, 1050};
  Root->View.Scale = {7, 7};
  Root->View.PixelOrigin = {3, 3};
  T3DViewParams v = Root->MakeItemView(Slide(0));
  EXPECT_EQ(v.Viewport, Root->View.Viewport);
  EXPECT_FLOAT_EQ(v.Scale.x, 1000);
  EXPECT_FLOAT_EQ(v.Scale.y, 562);
  EXPECT_FLOAT_EQ(v.PixelOrigin.x, 100);
  EXPECT_FLOAT_EQ(v.PixelOrigin.y, 50 + (1000 - 562) * 0.5f);
  // Anything else gets the view as it is.
  T3DViewParams o = Root->MakeItemView(Overlay.Get());
  EXPECT_FLOAT_EQ(o.Scale.x, 7);
  EXPECT_FLOAT_EQ(o.PixelOrigin.y, 3);
}

// --- the draw controller

TEST(DrawControllerProbe, StateBitsWithoutAScreen) {
  auto c = MakeRef<TKyvDrawController>(nullptr);
  EXPECT_EQ(c->GetState(), 0u);
  c->Invalidate();
  EXPECT_EQ(c->GetState(), DrawState::Redraw);
  EXPECT_EQ(c->GetState(), 0u);  // the redraw is reported once
  c->RndLost(nullptr, 3, 0);     // not a loss
  EXPECT_EQ(c->GetState(), 0u);
  c->RndLost(nullptr, 1, 0);
  // Never usable again without a drawer: the loss stays reported.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->GetState(), DrawState::Lost);
  c->Invalidate();
  EXPECT_EQ(c->GetState(), DrawState::Lost | DrawState::Redraw);
  T3DViewParams view;
  auto item = MakeRef<TQuietOverlay>();
  EXPECT_FALSE(c->DrawItem(item.Get(), view));
}

// On an off-screen device: a provoked loss is reported as bit 2 until the device is made again,
// then once as 2 and 1 together with its log line, then as usable.
class DrawControllerDeviceProbe : public kyvtest::OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    auto* log = new TLog;
    log->OutputMethod = [this](const std::u16string& line) { Lines.push_back(line); };
    SetLog(log);
  }
  void TearDown() override {
    ResetLog();
    OffscreenScreen::TearDown();
  }
  std::int32_t Logged(const std::u16string& text) const {
    std::int32_t n = 0;
    for (const auto& line : Lines) n += line.find(text) != std::u16string::npos;
    return n;
  }
  std::vector<std::u16string> Lines;
};

TEST_F(DrawControllerDeviceProbe, LossIsReportedUntilTheDeviceIsBack) {
  auto c = MakeRef<TKyvDrawController>(S.Get());
  EXPECT_EQ(c->GetState(), DrawState::ScreenOk);  // no drawer yet: no redraw, not drawable
  c->InitDrawer();
  // A redraw is reported only when one was asked for.
  const std::uint32_t ready = DrawState::ScreenOk | DrawState::Drawable;
  EXPECT_EQ(c->GetState(), ready);
  S->BeginScene();
  win::D3D11ProvokeDeviceLoss(static_cast<TDX11Renderer*>(S->Renderer.Get())->DXDevice->Device);
  S->EndScene(true);
  EXPECT_EQ(Logged(u"TKyvDrawController.RndLost"), 1);
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t state = c->GetState();
    EXPECT_TRUE(state & DrawState::Lost) << i;
    EXPECT_FALSE(state & DrawState::Drawable) << i;
  }
  S->BeginScene();  // the device is made again
  S->EndScene(false);
  EXPECT_EQ(c->GetState(), ready | DrawState::Lost);
  EXPECT_EQ(Logged(u"TKyvDrawController.GetState: Inited, not Reinited"), 1);
  EXPECT_EQ(c->GetState(), ready);
  c.Reset();
}

class CommandLine {
 public:
  explicit CommandLine(const std::u16string& line)
      : FTokens(MakeRef<TStringList>()),
        FStorage(MakeRef<TCommandsStorage>(251)),
        FSaved(Commands) {
    ParseCommandLine(line, FTokens.Get(), FStorage.Get());
    Commands = FStorage.Get();
  }
  ~CommandLine() { Commands = FSaved; }

 private:
  TRef<TStringList> FTokens;
  TRef<TCommandsStorage> FStorage;
  TCommandsStorage* FSaved;
};

class DisplayProbe : public ::testing::Test {
 protected:
  void SetDisplays(int count) {
    std::vector<win::DisplayInfo> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      list[i].Bounds = list[i].WorkArea = {i * 1920, 0, i * 1920 + 1920, 1080};
    ASSERT_TRUE(win::SetHeadlessDisplays(list));
    GetScreen()->UpdateMonitors();
    ASSERT_EQ(GetScreen()->GetMonitorCount(), count);
  }
  void TearDown() override {
    win::SetHeadlessDisplays({});
    GetScreen()->UpdateMonitors();
  }
};

TEST_F(DisplayProbe, DisplayCountsFromOneAndFallsBackToThePrimary) {
  struct Case {
    int monitors;
    const char16_t* line;
    std::int32_t index;
  } cases[] = {
      {2, u"p.exe -display 2", 1}, {2, u"p.exe -display 1", 0},  {2, u"p.exe -display 0", 0},
      {2, u"p.exe -display 3", 0}, {2, u"p.exe -display -1", 0}, {2, u"p.exe", 0},
      {3, u"p.exe -display 3", 2}, {3, u"p.exe -display 4", 0},  {1, u"p.exe -display 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.monitors);
    SetDisplays(c.monitors);
    CommandLine line(c.line);
    EXPECT_EQ(GetDisplayOption(), c.index);
    EXPECT_FALSE(GetDesktopAlignOption());
  }
  {
    CommandLine line(u"p.exe -desktopalign");
    EXPECT_TRUE(GetDesktopAlignOption());
  }
  SetDisplays(2);
  CommandLine line(u"p.exe -display");
  EXPECT_EQ(GetDisplayOption(), 0);
}

}  // namespace
}  // namespace kyv
