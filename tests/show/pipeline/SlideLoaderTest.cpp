#include "show/pipeline/qxKyvSlideLoader2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/qxMonitors.h"
#include "core/documents/qxIni.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/source/KyvEffManager.h"
#include "show/visuals/KyvSlide.h"
#include "tests/show/pipeline/ThreeSlideShow.h"
#include "tests/support/AssertionText.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

TRef<TDrawContainer> Timed(double start, double end, double in, double out) {
  auto container = MakeRef<TDrawContainer>();
  container->TimingRecord = {start, end, in, out};
  return container;
}

TEST(SlidesCache, CoversATimeShownFullyOrByTwoSlidesAtOnce) {
  // The last slide alone, and two slides overlapping by a 1000 ms transition (5000 .. 6000).
  TRef<TDrawContainer> last = Timed(8000, 12000, 1000, 500);
  TRef<TDrawContainer> first = Timed(0, 5000, 0, 1000);
  TRef<TDrawContainer> second = Timed(5000, 8000, 1000, 1000);
  TDrawContainer* alone[] = {last.Get()};
  TDrawContainer* pair[] = {first.Get(), second.Get()};
  struct Case {
    TDrawContainer* const* entries;
    std::int32_t count;
    double t;
    bool covered;
  } cases[] = {
      {alone, 1, 12000, true},   // the exact end
      {alone, 1, 12500, false},  // the dissolve out is not the slide shown fully
      {alone, 1, 12501, false},  // 1 ms after end + out
      {alone, 1, 8500, false},   // the dissolve in, and nothing to dissolve from
      {alone, 1, 9000, true},    // the dissolve in is over
      {pair, 2, 5500, true},     // inside the overlap
      {pair, 2, 5000, true},     // slide 0's end
      {pair, 2, 6000, true},     // slide 1 shown fully from here
      {pair, 2, 3000, true},     //
      {pair, 2, 9001, false},    // after both
      {pair, 0, 5500, false},    // an empty snapshot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " at " << c.t);
    auto snapshot = MakeRef<TSlidesCache>(nullptr);
    snapshot->AddFrom(c.entries, c.count - 1, c.count, true);
    EXPECT_EQ(snapshot->CoversTime(c.t), c.covered);
    EXPECT_EQ(TSlidesCache::Covers(snapshot.Get(), c.t), c.covered);
  }
  EXPECT_FALSE(TSlidesCache::Covers(nullptr, 3000));
  EXPECT_EQ(TSlidesCache::CountOf(nullptr), 0);
}

TEST(SlidesCache, FillingSkipsNilEntriesAndKeepsItsReferences) {
  TRef<TDrawContainer> a = Timed(0, 1, 0, 0), b = Timed(1, 2, 0, 0), c = Timed(2, 3, 0, 0),
                       d = Timed(3, 4, 0, 0);
  TDrawContainer* withNil[] = {a.Get(), nullptr, b.Get()};
  auto snapshot = MakeRef<TSlidesCache>(nullptr);
  snapshot->AddFrom(withNil, 2, 3, true);
  ASSERT_EQ(snapshot->Count(), 2);
  EXPECT_EQ(snapshot->GetItem(0), a.Get());
  EXPECT_EQ(snapshot->GetItem(1), b.Get());
  EXPECT_EQ(snapshot->GetItem(2), nullptr);
  EXPECT_EQ(snapshot->GetItem(-1), nullptr);
  EXPECT_EQ(a->RefCount(), 2);

  // Only up to the high index is read, whatever n says.
  auto shorter = MakeRef<TSlidesCache>(nullptr);
  shorter->AddFrom(withNil, 0, 3, true);
  EXPECT_EQ(shorter->Count(), 1);
  shorter->FreeAll();
  EXPECT_EQ(a->RefCount(), 2);

  // What fits once the old entries are gone is accepted: two entries refilled with three.
  // The two are forgotten, not released.
  TDrawContainer* three[] = {b.Get(), c.Get(), d.Get()};
  ASSERT_EQ(snapshot->Count(), 2);
  EXPECT_EQ(kyvtest::AssertionText([&] { snapshot->AddFrom(three, 2, 3, true); }), "");
  EXPECT_EQ(snapshot->Count(), 3);
  EXPECT_EQ(snapshot->GetItem(0), b.Get());
  a->Release();
  b->Release();
  EXPECT_EQ(a->RefCount(), 1);
  TDrawContainer* four[] = {a.Get(), b.Get(), c.Get(), d.Get()};
  auto other = MakeRef<TSlidesCache>(nullptr);
  EXPECT_NE(kyvtest::AssertionText([&] { other->AddFrom(four, 3, 4, false); }), "");

  // Taking entries over: the references pass without being added, and the giver forgets them.
  auto taker = MakeRef<TSlidesCache>(nullptr);
  taker->Assign(snapshot.Get(), false);
  snapshot->Clear();
  EXPECT_EQ(taker->Count(), 3);
  EXPECT_EQ(c->RefCount(), 2);
  taker->Assign(nullptr, false);  // forgets: the references are still counted
  EXPECT_EQ(taker->Count(), 0);
  EXPECT_EQ(c->RefCount(), 2);
  for (TDrawContainer* held : three) held->Release();
  EXPECT_EQ(c->RefCount(), 1);
}

// --- the loader

struct Receiver {
  std::thread::id Gui = std::this_thread::get_id();
  std::vector<std::vector<std::int32_t>> Snapshots;
  bool AllOnGui = true;
  std::vector<TRef<TDrawContainer>> Kept;
  std::mutex Lock;
  std::int32_t Loaded = 0;
  bool LoadedOnWorker = true;

  void CacheReady(TSlidesCache* snapshot) {
    AllOnGui = AllOnGui && std::this_thread::get_id() == Gui;
    std::vector<std::int32_t> indexes;
    Kept.clear();
    for (std::int32_t i = 0; i < snapshot->Count(); ++i) {
      indexes.push_back(snapshot->GetItem(i)->SlideIndex);
      Kept.emplace_back(snapshot->GetItem(i));
    }
    Snapshots.push_back(indexes);
  }
  void SlideLoaded(TDrawContainer* container) {
    std::lock_guard<std::mutex> guard(Lock);
    ++Loaded;
    LoadedOnWorker = LoadedOnWorker && std::this_thread::get_id() != Gui && container->Slide;
  }
};

class SlideLoader : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    Workers = ActiveWorkerCount.load();
  }
  void BeforeFinalize() override {
    Pump([] { return false; }, 0ms);
    Rec.Kept.clear();
    qxAppPostmanFinalization();
  }

  TRef<TKyvSlideLoader> Make(bool start, double time = 3000) {
    auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&Receiver::CacheReady>(&Rec);
    auto loaded = TKyvSlideLoader::TSlideLoadedEvent::Bind<&Receiver::SlideLoaded>(&Rec);
    if (start)
      return TKyvSlideLoader::Create(Show.Source.Get(), false, Controller.Get(), {}, loaded, ready,
                                     time, 3);
    return TRef<TKyvSlideLoader>::Adopt(new TKyvSlideLoader(
        Show.Source.Get(), false, Controller.Get(), {}, loaded, ready, time, 3));
  }
  // Runs the GUI loop until the condition holds or the time is up.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      App->ProcessMessages();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The loader's worker and every other started since SetUp have ended.
  bool WorkersEnded() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ActiveWorkerCount.load() > Workers && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return ActiveWorkerCount.load() <= Workers;
  }
  static void StopAndWait(TKyvSlideLoader* loader) {
    loader->Terminate();
    loader->Acquire();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (loader->State() == TActiveMonitor::StateRunning &&
           std::chrono::steady_clock::now() < deadline)
      loader->SleepUnlocked(1);
    const bool ended = loader->State() != TActiveMonitor::StateRunning;
    loader->Unlock();
    ASSERT_TRUE(ended);
  }

  kyvtest::ThreeSlideShow Show;
  TRef<TKyvDrawController> Controller = MakeRef<TKyvDrawController>(nullptr);
  Receiver Rec;
  std::int32_t Workers = 0;
};

TEST_F(SlideLoader, CreationNeedsASourceAReceiverAndADrawController) {
  auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&Receiver::CacheReady>(&Rec);
  auto attempt = [&](TKyvSource* source, TKyvDrawController* controller,
                     TKyvSlideLoader::TCacheReadyEvent receiver) {
    return kyvtest::AssertionText([&] {
      TRef<TKyvSlideLoader>::Adopt(
          new TKyvSlideLoader(source, false, controller, {}, {}, receiver, 0, 3));
    });
  };
  EXPECT_NE(attempt(nullptr, Controller.Get(), ready).find("Source"), std::string::npos);
  EXPECT_NE(attempt(Show.Source.Get(), nullptr, ready).find("DrawController"), std::string::npos);
  EXPECT_NE(attempt(Show.Source.Get(), Controller.Get(), {}).find("OnCacheReady"),
            std::string::npos);
}

TEST_F(SlideLoader, TheProducerLearnsTheViewSizeOnlyWhenItOrTheCoverModeChanges) {
  TRef<TKyvSlideLoader> loader = Make(false);
  EXPECT_EQ(loader->Producer->ViewSize(), (TSize{10, 10}));  // an empty view counts as 10 × 10
  EXPECT_EQ(loader->WindowLength, 3);
  EXPECT_EQ(loader->GetTime(), 3000);
  struct Step {
    TRect view;
    bool cover;
    bool told;
    TSize size;
  } steps[] = {
      {{0, 0, 4, 300}, false, true, {10, 300}},        {{0, 0, 4, 300}, false, false, {10, 300}},
      {{5, 0, 12, 300}, false, false, {10, 300}},      {{5, 0, 12, 300}, true, true, {10, 300}},
      {{5, 0, 12, 300}, true, false, {10, 300}},       {{0, 0, 640, 480}, true, true, {640, 480}},
      {{100, 100, 740, 580}, true, false, {640, 480}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.view.right << " " << s.cover);
    Controller->SetViewRect(s.view);
    loader->Cover = s.cover;
    EXPECT_EQ(loader->CheckViewSize(), s.told);
    EXPECT_EQ(loader->Producer->ViewSize(), s.size);
    EXPECT_EQ(loader->Producer->IsCoverMode(), s.cover);
  }
}

TEST_F(SlideLoader, SnapshotsFollowThePlayTimeAndArriveOnTheGuiThread) {
  Controller->SetViewRect({0, 0, 320, 180});
  TRef<TKyvSlideLoader> loader = Make(true);
  using Indexes = std::vector<std::int32_t>;
  ASSERT_TRUE(Pump(
      [&] {
        return !Rec.Snapshots.empty() && Rec.Snapshots.back() == Indexes{0, 1, 2};
      },
      20s));
  // One container is made per pass, and each change is told.
  EXPECT_EQ(Rec.Snapshots.front(), Indexes{0});
  EXPECT_TRUE(Rec.AllOnGui);

  loader->SetTime(7000);
  ASSERT_TRUE(Pump([&] { return Rec.Snapshots.back() == Indexes{1, 2, 3}; }, 20s));
  EXPECT_TRUE(Rec.AllOnGui);
  StopAndWait(loader.Get());
  {
    std::lock_guard<std::mutex> guard(Rec.Lock);
    EXPECT_EQ(Rec.Loaded, 4);
    EXPECT_TRUE(Rec.LoadedOnWorker);
  }
  // Every container the receiver kept is its own: the loader going takes none of them.
  loader.Reset();
  ASSERT_TRUE(WorkersEnded());
  Pump([] { return AppPostman->PendingCount() == 0; }, 20s);
  for (const auto& kept : Rec.Kept) EXPECT_EQ(kept->RefCount(), 1);
}

TEST_F(SlideLoader, SnapshotsNotYetDeliveredAtTerminateAreDropped) {
  TRef<TKyvSlideLoader> loader = Make(true);
  // The GUI loop does not run: the snapshots wait in the postman's queue.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (AppPostman->PendingCount() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(AppPostman->PendingCount(), 2);
  loader->Terminate();
  Pump([] { return AppPostman->PendingCount() == 0; }, 20s);
  EXPECT_TRUE(Rec.Snapshots.empty());
  StopAndWait(loader.Get());
}

TEST_F(SlideLoader, ATerminatedLoaderMayBeLetGoWhileItsWorkerStillRuns) {
  // The kill thread's case: the owner terminates and lets go; the worker ends its pass and the
  // loader goes with it, releasing the source it owns.
  const std::int32_t before = Show.Source->RefCount();
  Show.Source->AddRef();
  auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&Receiver::CacheReady>(&Rec);
  TRef<TKyvSlideLoader> loader =
      TKyvSlideLoader::Create(Show.Source.Get(), true, Controller.Get(), {}, {}, ready, 5500, 3);
  ASSERT_TRUE(Pump([&] { return !Rec.Snapshots.empty(); }, 20s));
  loader->Terminate();
  loader.Reset();
  ASSERT_TRUE(WorkersEnded());
  Pump([] { return AppPostman->PendingCount() == 0; }, 20s);
  Rec.Kept.clear();
  EXPECT_EQ(Show.Source->RefCount(), before);
}

// A damaged show as players meet it: objects without GUIDs, colour filters without ids, and
// every transition drawn at random from the library.
struct DamagedShow {
  kyv::TRef<kyv::TIniFile> Project;
  kyv::TRef<kyv::TFileAccessor> Accessor =
      kyv::MakeRef<kyv::TFileAccessor>(kyv::MakeRef<kyv::TRealFileSource>().Get());
  kyv::TRef<kyv::TKyvSource> Source;

  DamagedShow() {
    kyvtest::ShowBuilder show;
    show.Main().Block("TheEffect", "AnEffect").Set("time", 200);
    show.Main().Child(0).Block("dissolve", "dissolve").Set("checked", 1).Set("stdidx", 2);
    for (int n = 1; n <= 3; ++n) {
      kyvtest::ShowBlock& root = show.AddSlide(1000);
      kyvtest::ShowBlock& kept = root.Object("Kept", "Box");
      kept.KeyPoint(0).Block("Invert", "Filter");
      kept.KeyPoint(500).Block("Levels", "Filter").Set("Min", 10);
      root.Block("Nameless", "Box").Block("Inner", "Box");
      root.Object("Last", "Box").Set("GUID", "");
    }
    Project = ParseIniText(show.ProjectText());
    Source = kyv::MakeRef<kyv::TKyvSource>(Accessor.Get(), Project.Get(), false);
  }
};

// Throws while preparing one slide ahead, as a picture that cannot be loaded would.
struct FailingPreparer {
  std::atomic<std::int32_t> Calls{0};
  void SlideLoaded(TDrawContainer* container) {
    ++Calls;
    if (container->SlideIndex == 1) throw std::runtime_error("cannot prepare");
  }
};

TEST_F(SlideLoader, ADamagedShowPlaysWithoutWhatCannotBeLoaded) {
  DamagedShow damaged;
  FailingPreparer preparer;
  Controller->SetViewRect({0, 0, 320, 180});
  auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&Receiver::CacheReady>(&Rec);
  auto loaded = TKyvSlideLoader::TSlideLoadedEvent::Bind<&FailingPreparer::SlideLoaded>(&preparer);
  TRef<TKyvSlideLoader> loader = TKyvSlideLoader::Create(
      damaged.Source.Get(), false, Controller.Get(), {}, loaded, ready, 500, 3);
  using Indexes = std::vector<std::int32_t>;
  const bool reached = Pump(
      [&] {
        return !Rec.Snapshots.empty() && Rec.Snapshots.back() == Indexes{0, 1, 2};
      },
      20s);
  StopAndWait(loader.Get());
  ASSERT_TRUE(reached) << Rec.Snapshots.size();
  EXPECT_EQ(preparer.Calls, 3);
  // The objects with GUIDs are there; the others and everything below them are not.
  for (const auto& container : Rec.Kept) {
    ASSERT_TRUE(container->Slide);
    TKyvObjectProps* root = container->Slide->Props;
    ASSERT_EQ(root->ChildCount(), 1);
    EXPECT_EQ(root->Child(0)->Name.ToString(), "Kept");
  }
}

// The GUI thread reads the project (as the music and the dialogs do), asks the producer for
// the slide rectangle and switches the cover mode while the loader builds slide after slide
// of a damaged show with random transitions. Clean under ThreadSanitizer: the loader only
// reads the project.
TEST_F(SlideLoader, LoadingReadsTheShowBesideTheGuiThread) {
  DamagedShow damaged;
  Controller->SetViewRect({0, 0, 320, 180});
  auto ready = TKyvSlideLoader::TCacheReadyEvent::Bind<&Receiver::CacheReady>(&Rec);
  auto loaded = TKyvSlideLoader::TSlideLoadedEvent::Bind<&Receiver::SlideLoaded>(&Rec);
  const TByteString before = damaged.Project->SaveToBytes();
  TRef<TKyvSlideLoader> loader = TKyvSlideLoader::Create(
      damaged.Source.Get(), false, Controller.Get(), {}, loaded, ready, 500, 3);
  TKYVEffectManager* effects = damaged.Source->EffectManager();
  // Passes through the show: each makes every slide again.
  const std::int32_t passes = 3;
  bool cover = false;
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    const std::int32_t first = pass * 3;
    loader->SetTime(pass * 3000.0 + 500);
    const bool done = Pump(
        [&] {
          EXPECT_EQ(damaged.Project->SaveToBytes().ToString(), before.ToString());
          for (std::int32_t i = 0; i < 3; ++i) effects->GetEffectTime(i);
          cover = !cover;
          loader->Cover = cover;
          loader->Producer->CalcSlideViewRect({320, 180});
          loader->Producer->SlideSize();
          return !Rec.Snapshots.empty() &&
                 Rec.Snapshots.back() == std::vector<std::int32_t>{first, first + 1, first + 2};
        },
        20s);
    if (!done) ADD_FAILURE() << "pass " << pass;
    if (!done) break;
  }
  StopAndWait(loader.Get());
}

}  // namespace
}  // namespace kyv
