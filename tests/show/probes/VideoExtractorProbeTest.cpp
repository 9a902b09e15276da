// Independent probes of the video frame extractor over a video of 25 frames per second and 100
// frames that exists only in memory: which frame a time names, which pooled frame a borrower
// gets, what the next refresh asks for at the end of the video, what a failed seek or read
// leaves behind, and that stopping frees a waiting requester. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "show/pipeline/KyvVideoExtractor.h"
#include "tests/show/PatientDecoding.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

class TProbeImage : public TYUVImage {
 public:
  TProbeImage() : TYUVImage(8, 8) {}
  std::atomic<std::int32_t> Frame{-1};  // what the source last wrote into it
  TSysBitmap* BeginPlane(std::int32_t) override { return nullptr; }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}
};

class TProbeVideo : public TFrameSource {
 public:
  TProbeVideo() {
    Params.FrameRate = 25.0;
    Params.FrameCount = 100;
  }
  bool SeekFrame(std::int32_t frame) override {
    std::unique_lock lock(M);
    Seeks.push_back(frame);
    Seeking = true;
    Cv.notify_all();
    Cv.wait_for(lock, 10s, [this] { return !Hold; });
    Seeking = false;
    Position = frame;
    return frame >= 0 && frame < Params.FrameCount && !FailSeek.count(frame);
  }
  bool ReadFrameYUV(TYUVImage* image) override {
    std::lock_guard lock(M);
    if (Position < 0 || Position >= Params.FrameCount || FailRead.count(Position)) return false;
    static_cast<TProbeImage*>(image)->Frame = Position;
    return true;
  }
  bool ReadFrameBitmap(TSysBitmap*) override { return false; }

  std::vector<std::int32_t> SeeksSoFar() {
    std::lock_guard lock(M);
    return Seeks;
  }
  void SetHold(bool on) {
    {
      std::lock_guard lock(M);
      Hold = on;
    }
    Cv.notify_all();
  }
  bool WaitSeeking(std::chrono::milliseconds limit) {
    std::unique_lock lock(M);
    return Cv.wait_for(lock, limit, [this] { return Seeking; });
  }

  std::mutex M;
  std::condition_variable Cv;
  bool Hold = false;
  bool Seeking = false;
  std::int32_t Position = -1;
  std::vector<std::int32_t> Seeks;
  std::set<std::int32_t> FailSeek, FailRead;
};

class ExtractorProbe : public ::testing::Test {
 protected:
  void Make(int images) {
    Video = MakeRef<TProbeVideo>();
    X = MakeRef<TKyvVideoExtractor>(Video.Get(), false);
    for (int i = 0; i < images; ++i) {
      Images.push_back(MakeRef<TProbeImage>());
      X->AddImage(Images.back().Get());
    }
  }
  void TearDown() override {
    if (!X) return;
    Video->SetHold(false);
    X->Stop();
    X->WaitFor();
    X.Reset();
  }
  std::set<std::int32_t> PoolFrames() {
    std::set<std::int32_t> out;
    for (std::int32_t i = 0; i < X->PoolCount(); ++i) out.insert(X->GetPoolFrame(i));
    return out;
  }
  // Time in the middle of frame i.
  static double At(std::int32_t frame) { return frame * 40.0; }

  TPatientDecoding Patient;
  TRef<TProbeVideo> Video;
  TRef<TKyvVideoExtractor> X;
  std::vector<TRef<TProbeImage>> Images;
};

TEST_F(ExtractorProbe, TimeToFrameRoundsHalfToEvenAndStaysInTheVideo) {
  Make(0);
  // The video's end (4000 ms) and any time past it have an index of their own: 100.
  const std::pair<double, std::int32_t> cases[] = {
      {39, 1},                            // 0.975
      {10000, 100}, {-5, 0},    {60, 2},  // 1.5
      {100, 2},                           // 2.5
      {140, 4},                           // 3.5
      {3959, 99},   {3999, 99}, {4000, 100}, {0, 0},
  };
  for (auto [t, frame] : cases) EXPECT_EQ(X->FrameIndexAt(t), frame) << t;
  double from = 0, to = 0;
  X->FrameTimeRange(0, from, to);
  EXPECT_DOUBLE_EQ(from, -20);
  EXPECT_DOUBLE_EQ(to, 20);
  X->FrameTimeRange(99, from, to);
  EXPECT_DOUBLE_EQ(from, 3940);
  EXPECT_DOUBLE_EQ(to, 3980);
}

TEST_F(ExtractorProbe, BorrowerGetsTheNearestFrameEarlierOnATie) {
  Make(2);
  X->RequestFrameAt(At(9), true);
  X->RequestFrameAt(At(11), true);
  ASSERT_EQ(PoolFrames(), (std::set<std::int32_t>{9, 11}));
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, At(10), 25));
  ASSERT_TRUE(item.Image);
  EXPECT_EQ(item.Held, 9);
  EXPECT_EQ(item.Requested, 10);
  EXPECT_EQ(static_cast<TProbeImage*>(item.Image.Get())->Frame, 9);
  EXPECT_EQ(X->PoolCount(), 1);
  X->ReturnFrame(item);
  EXPECT_FALSE(item.Image);
  EXPECT_EQ(item.Held, -2);
  EXPECT_EQ(item.Requested, -2);
  EXPECT_EQ(X->PoolCount(), 2);
  // An exact hit.
  EXPECT_TRUE(X->AcquireFrame(item, At(11), 25));
  EXPECT_EQ(item.Held, 11);
  X->ReturnFrame(item);
  // Nothing to lend from an empty pool.
  X->Stop();
  EXPECT_EQ(X->PoolCount(), 0);
  TExtractorPoolItem none;
  EXPECT_FALSE(X->AcquireFrame(none, At(11), 25));
  EXPECT_FALSE(none.Image);
}

TEST_F(ExtractorProbe, PrefetchAtTheLastFrameAsksForTheLastFrameNotBeyond) {
  Make(2);
  X->RequestFrameAt(At(50), true);
  X->RequestFrameAt(At(98), true);
  ASSERT_EQ(PoolFrames(), (std::set<std::int32_t>{50, 98}));
  // Frame 99 at 60 Hz: the next refresh is still frame 99, so the one after it is wanted; the
  // video has no frame 100.
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, At(99), 60));
  EXPECT_EQ(item.Held, 98);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::vector<std::int32_t> seeks;
  while (std::chrono::steady_clock::now() < deadline) {
    seeks = Video->SeeksSoFar();
    if (seeks.size() > 2 && X->PoolCount() == 1 && X->GetPoolFrame(0) == 99) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(seeks.size(), 2u);
  EXPECT_EQ(seeks[2], 99);
  for (std::int32_t s : seeks) EXPECT_LT(s, 100);
  ASSERT_EQ(X->PoolCount(), 1);
  EXPECT_EQ(X->GetPoolFrame(0), 99);  // the frame 50 image was recycled
  X->ReturnFrame(item);
}

TEST_F(ExtractorProbe, FailedSeekOrReadLeavesAnEmptyImageMarkedLost) {
  Make(1);
  Video->FailSeek = {5};
  Video->FailRead = {7};
  TProbeImage* image = Images[0].Get();
  struct Case {
    std::int32_t frame;
    bool ok;
  } cases[] = {{3, true}, {5, false}, {6, true}, {7, false}, {8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    X->RequestFrameAt(At(c.frame), true);
    ASSERT_EQ(X->PoolCount(), 1);
    if (c.ok) {
      EXPECT_EQ(X->GetPoolFrame(0), c.frame);
      EXPECT_FALSE(image->Lost);
      EXPECT_EQ(image->Frame, c.frame);
    } else {
      EXPECT_EQ(X->GetPoolFrame(0), -2);
      EXPECT_TRUE(image->Lost);
      // A borrower is not told it has the frame it asked for.
      TExtractorPoolItem item;
      EXPECT_FALSE(X->AcquireFrame(item, At(c.frame), 0));
      X->ReturnFrame(item);
    }
  }
}

// Images emptied behind the extractor's back (a device reset): the next request marks them lost,
// after which they are the first to be decoded into and the last to be lent.
class LostImageProbe : public ExtractorProbe {
 protected:
  void SetUp() override {
    Make(2);
    X->RequestFrameAt(At(2), true);
    X->RequestFrameAt(At(30), true);
    ASSERT_EQ(PoolFrames(), (std::set<std::int32_t>{2, 30}));
    Emptied = Images[0]->Frame == 2 ? Images[0].Get() : Images[1].Get();
    Emptied->Lost = true;  // no notification
  }
  TProbeImage* Emptied = nullptr;
};

TEST_F(LostImageProbe, TheWorkerDecodesIntoTheLostImage) {
  // Frame 30 is farther from 1 than frame 2, but the lost image is farther than any frame.
  X->RequestFrameAt(At(1), true);
  EXPECT_EQ(PoolFrames(), (std::set<std::int32_t>{1, 30}));
  EXPECT_EQ(Emptied->Frame, 1);
  EXPECT_FALSE(Emptied->Lost);
}

TEST_F(LostImageProbe, ABorrowerGetsARealFrameBeforeTheLostOne) {
  Video->SetHold(true);
  X->RequestFrameAt(At(1), false);
  ASSERT_TRUE(Video->WaitSeeking(5s));  // the pool is untouched while the worker seeks
  EXPECT_EQ(PoolFrames(), (std::set<std::int32_t>{-2147483647, 30}));
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, At(2), 25));
  EXPECT_EQ(item.Held, 30);
  X->ReturnFrame(item);
  Video->SetHold(false);
}

// A notified loss: the frame the image held is decoded again.
TEST_F(ExtractorProbe, AnImageThatLosesItsContentIsDecodedAgain) {
  Make(2);
  X->RequestFrameAt(At(4), true);
  X->RequestFrameAt(At(9), true);
  TProbeImage* image = Images[0]->Frame == 4 ? Images[0].Get() : Images[1].Get();
  image->Frame = -1;
  image->SetLost(true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (image->Frame != 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(image->Frame, 4);
  X->RequestFrameAt(At(4), true);  // already there: returns at once
  EXPECT_EQ(PoolFrames(), (std::set<std::int32_t>{4, 9}));
  EXPECT_FALSE(image->Lost);
}

TEST_F(ExtractorProbe, StopReleasesARequesterThatWaits) {
  Make(1);
  Video->SetHold(true);
  std::atomic<bool> returned{false};
  std::thread requester([&] {
    X->RequestFrameAt(At(20), true);
    returned = true;
  });
  ASSERT_TRUE(Video->WaitSeeking(5s));
  X->Stop();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const bool returnedWhileHeld = returned;
  Video->SetHold(false);  // lets the worker end, and the requester if it did not return
  requester.join();
  EXPECT_TRUE(returnedWhileHeld);
  EXPECT_EQ(X->PoolCount(), 0);
}

}  // namespace
}  // namespace kyv
