#include "show/pipeline/KyvVideoExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/show/PatientDecoding.h"

namespace kyv {
namespace {

class TFakeImage : public TYUVImage {
 public:
  TFakeImage() : TYUVImage(16, 16) {}
  std::int32_t Content = -1;  // the frame last written into it
  TSysBitmap* BeginPlane(std::int32_t) override { return nullptr; }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}
};

// 25 frames per second, 100 frames; seeks and reads of chosen frames fail. Past the last frame
// it shows the last, as a video file's source does.
class TFakeSource : public TFrameSource {
 public:
  TFakeSource() {
    Params.FrameRate = 25.0;
    Params.FrameCount = 100;
  }
  bool SeekFrame(std::int32_t frame) override {
    std::unique_lock lock(M);
    Seeks.push_back(frame);
    InSeek = true;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::seconds(10), [this] { return !Gate; });
    InSeek = false;
    Current = std::min(frame, Params.FrameCount - 1);
    // A held frame shows the picture of the frame before the first held one.
    PictureHeld = Holds.count(frame) != 0;
    if (PictureHeld) Current = *Holds.begin() - 1;
    return frame >= 0 && !SeekFails.count(frame);
  }
  bool ReadFrameYUV(TYUVImage* target) override {
    std::lock_guard lock(M);
    if (ReadFails.count(Current)) return false;
    static_cast<TFakeImage*>(target)->Content = Current;
    return true;
  }
  bool ReadFrameBitmap(TSysBitmap*) override { return false; }
  std::vector<std::int32_t> SeeksSoFar() {
    std::lock_guard lock(M);
    return Seeks;
  }

  std::mutex M;
  std::condition_variable Changed;
  bool Gate = false;  // holds a seek until cleared
  bool InSeek = false;
  std::int32_t Current = -1;
  std::vector<std::int32_t> Seeks;
  std::set<std::int32_t> SeekFails, ReadFails;
  // Frames the source cannot decode and holds an earlier picture for, as for a damaged file.
  std::set<std::int32_t> Holds;
};

constexpr double FrameMs = 40.0;

class Extractor : public ::testing::Test {
 protected:
  void Make(int images) {
    Source = MakeRef<TFakeSource>();
    X = MakeRef<TKyvVideoExtractor>(Source.Get(), true);
    for (int i = 0; i < images; ++i) {
      Images.push_back(MakeRef<TFakeImage>());
      X->AddImage(Images.back().Get());
    }
  }
  void TearDown() override {
    if (!X) return;
    X->Stop();
    X->WaitFor();
    X.Reset();
  }
  void SetGate(bool on) {
    {
      std::lock_guard lock(Source->M);
      Source->Gate = on;
    }
    Source->Changed.notify_all();
  }
  std::int32_t Wanted() {
    X->Acquire();
    std::int32_t w = X->WantedFrame;
    X->Unlock();
    return w;
  }
  TPatientDecoding Patient;
  TRef<TFakeSource> Source;
  TRef<TKyvVideoExtractor> X;
  std::vector<TRef<TFakeImage>> Images;
};

// The clip's end (100 frames at 25 fps: 4000 ms) and any time past it have an index of their
// own, the frame count: the picture that lasts to the end.
TEST_F(Extractor, FrameOfATimeRoundsHalfToEvenWithinTheVideo) {
  Make(0);
  const std::pair<double, std::int32_t> cases[] = {
      {39, 1},  {10000, 100}, {-5, 0},    {20, 0},      {60, 2},
      {100, 2}, {3960, 99},   {3980, 99}, {3999.9, 99}, {4000, 100}};
  for (auto [t, frame] : cases) EXPECT_EQ(X->FrameIndexAt(t), frame) << t;
  double from = 0, to = 0;
  X->FrameTimeRange(1, from, to);
  EXPECT_DOUBLE_EQ(from, 20.0);
  EXPECT_DOUBLE_EQ(to, 60.0);
}

// Waiting for the stopped worker is bounded: a worker held inside the source is reported, and
// the wait succeeds once it has left.
TEST_F(Extractor, WaitingForTheStoppedWorkerIsBounded) {
  Make(1);
  SetGate(true);
  X->RequestFrameAt(5 * FrameMs, false);
  {
    std::unique_lock lock(Source->M);
    ASSERT_TRUE(
        Source->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Source->InSeek; }));
  }
  X->Stop();
  EXPECT_FALSE(X->WaitStopped(20));
  SetGate(false);
  EXPECT_TRUE(X->WaitStopped(10000));
  EXPECT_EQ(X->State(), TActiveMonitor::StateFinished);
}

TEST_F(Extractor, BorrowerGetsTheNearestFrameAndTheEarlierOnATie) {
  Make(2);
  X->RequestFrameAt(9 * FrameMs, true);
  X->RequestFrameAt(11 * FrameMs, true);
  ASSERT_EQ(X->PoolCount(), 2);
  std::set<std::int32_t> held{X->GetPoolFrame(0), X->GetPoolFrame(1)};
  ASSERT_EQ(held, (std::set<std::int32_t>{9, 11}));
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, 10 * FrameMs, 25));
  EXPECT_EQ(item.Held, 9);
  EXPECT_EQ(item.Requested, 10);
  EXPECT_EQ(static_cast<TFakeImage*>(item.Image.Get())->Content, 9);
  X->ReturnFrame(item);
  EXPECT_FALSE(item.Image);
  EXPECT_EQ(item.Held, ExtractorFrame::None);
  EXPECT_EQ(X->PoolCount(), 2);
  EXPECT_TRUE(X->AcquireFrame(item, 11 * FrameMs, 25));
  EXPECT_EQ(item.Held, 11);
  X->ReturnFrame(item);
}

// One image: once it is lent out the worker cannot take the prefetch, so it stays readable.
// After the last frame that the clip's length counts comes the end's own index (100), wanted
// once the refresh reaches the end.
TEST_F(Extractor, PrefetchAsksForTheNextRefreshFrameNeverPastTheEnd) {
  Make(1);
  struct Case {
    std::int32_t Held;
    double Time, Rate;
    std::int32_t Wanted;
  };
  const Case cases[] = {
      {98, 98 * FrameMs, 25, 99},
      {98, 98 * FrameMs, 0, 99},    // no display rate: the next frame
      {98, 98 * FrameMs, 100, 99},  // the refresh lands on the same frame: the next one
      {99, 99 * FrameMs, 60, ExtractorFrame::None},
      {98, 99 * FrameMs, 60, 99},
      {99, 3990, 60, 100},  // the refresh reaches the end
      {100, 4000, 60, ExtractorFrame::None},
      {100, 9000, 0, ExtractorFrame::None},
      {10, 12 * FrameMs, 25, 13},
  };
  for (const Case& c : cases) {
    X->RequestFrameAt(c.Held * FrameMs, true);
    ASSERT_EQ(Wanted(), ExtractorFrame::None);
    ASSERT_EQ(X->GetPoolFrame(0), c.Held);
    TExtractorPoolItem item;
    X->AcquireFrame(item, c.Time, c.Rate);
    EXPECT_EQ(Wanted(), c.Wanted) << c.Held << " " << c.Time << " " << c.Rate;
    X->ReturnFrame(item);
    // Lets the prefetch finish, so that the next case starts from a settled pool.
    if (c.Wanted >= 0) X->RequestFrameAt(c.Wanted * FrameMs, true);
  }
  for (std::int32_t f : Source->SeeksSoFar()) EXPECT_LE(f, 100);
}

// The frame is told as one the source cannot give (the clip decodes short there), until a
// later decoding of it succeeds.
TEST_F(Extractor, FailedSeekOrReadLeavesTheImageEmptyAndLost) {
  for (bool seekFails : {true, false}) {
    Make(1);
    X->RequestFrameAt(3 * FrameMs, true);
    ASSERT_EQ(X->GetPoolFrame(0), 3);
    auto& fails = seekFails ? Source->SeekFails : Source->ReadFails;
    fails.insert(7);
    X->RequestFrameAt(7 * FrameMs, true);
    EXPECT_EQ(X->GetPoolFrame(0), ExtractorFrame::None) << seekFails;
    EXPECT_TRUE(Images[0]->Lost);
    EXPECT_TRUE(X->CannotDecode(7));
    EXPECT_FALSE(X->CannotDecode(3));
    {
      std::lock_guard lock(Source->M);
      fails.clear();
    }
    X->RequestFrameAt(7 * FrameMs, true);
    EXPECT_EQ(X->GetPoolFrame(0), 7);
    EXPECT_FALSE(X->CannotDecode(7));
    fails.insert(7);
    X->RequestFrameAt(3 * FrameMs, true);
    X->RequestFrameAt(7 * FrameMs, true);
    TExtractorPoolItem item;
    EXPECT_FALSE(X->AcquireFrame(item, 7 * FrameMs, 25));
    X->ReturnFrame(item);
    X->RequestFrameAt(3 * FrameMs, true);  // a good frame refills it
    EXPECT_EQ(X->GetPoolFrame(0), 3);
    EXPECT_FALSE(Images[0]->Lost);
    EXPECT_EQ(Images[0]->Content, 3);
    TearDown();
    Images.clear();
  }
}

// A frame for which the source holds an earlier picture (a damaged clip) is that picture, lent
// out as the frame, and is told as one the source cannot give, until it decodes.
TEST_F(Extractor, HeldPictureIsLentAsTheFrameAndToldAsLost) {
  Make(1);
  {
    std::lock_guard lock(Source->M);
    Source->Holds = {7, 8};
  }
  X->RequestFrameAt(7 * FrameMs, true);
  EXPECT_EQ(X->GetPoolFrame(0), 7);
  EXPECT_FALSE(Images[0]->Lost);
  EXPECT_EQ(Images[0]->Content, 6);
  EXPECT_TRUE(X->CannotDecode(7));
  TExtractorPoolItem item;
  EXPECT_TRUE(X->AcquireFrame(item, 7 * FrameMs, 0));
  X->ReturnFrame(item);
  X->RequestFrameAt(9 * FrameMs, true);
  EXPECT_EQ(Images[0]->Content, 9);
  EXPECT_FALSE(X->CannotDecode(9));
  {
    std::lock_guard lock(Source->M);
    Source->Holds.clear();
  }
  X->RequestFrameAt(7 * FrameMs, true);
  EXPECT_EQ(Images[0]->Content, 7);
  EXPECT_FALSE(X->CannotDecode(7));
}

TEST_F(Extractor, LostImageIsDecodedAgainAndIsNoBorrowersChoice) {
  Make(2);
  X->RequestFrameAt(5 * FrameMs, true);
  X->RequestFrameAt(3 * FrameMs, true);
  TFakeImage* holding5 = X->GetPoolFrame(0) == 5 ? Images[0].Get() : Images[1].Get();
  holding5->SetLost(true);  // a device reset emptied it: decoded again
  X->RequestFrameAt(5 * FrameMs, true);
  EXPECT_FALSE(holding5->Lost);
  std::set<std::int32_t> held{X->GetPoolFrame(0), X->GetPoolFrame(1)};
  EXPECT_EQ(held, (std::set<std::int32_t>{3, 5}));
  auto seeks = Source->SeeksSoFar();
  EXPECT_EQ(std::count(seeks.begin(), seeks.end(), 5), 2);
}

// A reset that empties the images without a notice: the next request marks them, and the
// lost image is the worker's first choice and never the borrower's.
TEST_F(Extractor, LostImageIsFarthestForTheWorkerAndNotNearestForABorrower) {
  Make(2);
  X->RequestFrameAt(5 * FrameMs, true);
  X->RequestFrameAt(3 * FrameMs, true);
  TFakeImage* a = X->GetPoolFrame(0) == 5 ? Images[0].Get() : Images[1].Get();
  TFakeImage* b = a == Images[0].Get() ? Images[1].Get() : Images[0].Get();
  a->Lost = true;
  SetGate(true);
  X->RequestFrameAt(1 * FrameMs, false);
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, 5 * FrameMs, 25));
  EXPECT_EQ(item.Image.Get(), b);
  X->ReturnFrame(item);
  SetGate(false);
  X->RequestFrameAt(1 * FrameMs, true);
  EXPECT_EQ(a->Content, 1);
  EXPECT_EQ(b->Content, 3);
}

TEST_F(Extractor, EmptyPoolLendsNothingAndARequestDoesNotWaitForever) {
  Make(0);
  TExtractorPoolItem item;
  EXPECT_FALSE(X->AcquireFrame(item, 0, 25));
  EXPECT_FALSE(item.Image);
  X->RequestFrameAt(0, true);
  EXPECT_EQ(X->PoolCount(), 0);
}

// A waiting request returns within its bound while the source is stuck in a seek: the seek
// still runs when it returns, and the frame asked for is still the one wanted. Until the worker
// has finished that seek, later waiting requests return at once: with a bound far beyond the
// source's own limit, the seek still runs when they return. After it, waiting works as before.
TEST_F(Extractor, WaitingRequestReturnsWithinItsBoundWhileTheSourceIsStuck) {
  Make(2);
  auto inSeek = [&] {
    std::lock_guard lock(Source->M);
    return Source->InSeek;
  };
  SetGate(true);
  X->RequestFrameAt(5 * FrameMs, false);
  {
    std::unique_lock lock(Source->M);
    ASSERT_TRUE(
        Source->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Source->InSeek; }));
  }
  TKyvVideoExtractor::WaitBoundMs = 50;
  EXPECT_FALSE(X->RequestFrameAt(5 * FrameMs, true));
  EXPECT_TRUE(inSeek());
  EXPECT_EQ(Wanted(), 5);
  TKyvVideoExtractor::WaitBoundMs = 3600000;
  EXPECT_FALSE(X->RequestFrameAt(5 * FrameMs, true));
  EXPECT_FALSE(X->RequestFrameAt(9 * FrameMs, true));
  EXPECT_TRUE(inSeek()) << "a later request waited for the stuck seek";
  EXPECT_EQ(Wanted(), 9);
  SetGate(false);
  // Once the worker has finished the seek it was held in, requests wait for their frame again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (X->GetPoolFrame(0) != 5 && X->GetPoolFrame(1) != 5 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(X->RequestFrameAt(9 * FrameMs, true));
  EXPECT_TRUE(X->RequestFrameAt(5 * FrameMs, true));
  std::set<std::int32_t> held{X->GetPoolFrame(0), X->GetPoolFrame(1)};
  EXPECT_EQ(held, (std::set<std::int32_t>{5, 9}));
}

TEST_F(Extractor, StopReleasesARequesterThatWaits) {
  Make(1);
  SetGate(true);
  std::thread requester([&] { X->RequestFrameAt(20 * FrameMs, true); });
  {
    std::unique_lock lock(Source->M);
    ASSERT_TRUE(
        Source->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Source->InSeek; }));
  }
  X->Stop();
  requester.join();
  EXPECT_EQ(X->PoolCount(), 0);
  SetGate(false);
}

// The worker finds the frame it sought already back in the pool; a request made meanwhile
// for another frame is still served.
TEST_F(Extractor, RequestMadeDuringASeekIsNotDropped) {
  Make(2);
  X->RequestFrameAt(5 * FrameMs, true);
  X->RequestFrameAt(9 * FrameMs, true);
  TExtractorPoolItem item;
  ASSERT_TRUE(X->AcquireFrame(item, 5 * FrameMs, 25));
  SetGate(true);
  X->RequestFrameAt(5 * FrameMs, false);  // the lent image holds it: the worker seeks 5
  {
    std::unique_lock lock(Source->M);
    ASSERT_TRUE(
        Source->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Source->InSeek; }));
  }
  X->ReturnFrame(item);
  X->RequestFrameAt(20 * FrameMs, false);
  SetGate(false);
  std::unique_lock lock(Source->M);
  EXPECT_TRUE(Source->Changed.wait_for(lock, std::chrono::seconds(10), [&] {
    return std::count(Source->Seeks.begin(), Source->Seeks.end(), 20) == 1;
  }));
}

// Playback as the drawing thread drives it, with seeks and failures mixed in: an item lent as
// exact always shows that frame, and no image is lost from the pool.
TEST_F(Extractor, PlaybackSoakKeepsEveryImageAndEveryExactFrameTrue) {
  Make(2);
  Source->ReadFails = {13, 57};
  std::int32_t rounds = 300;
  if (const char* env = std::getenv("KYV_EXTRACTOR_ROUNDS")) rounds = std::max(1, std::atoi(env));
  double t = 0;
  for (std::int32_t i = 0; i < rounds; ++i) {
    t = i % 97 == 0 ? (i * 37) % 4000 : t + 1000.0 / 60;
    if (t >= 4000) t = 0;
    X->RequestFrameAt(t, i % 5 == 0);
    TExtractorPoolItem item;
    if (X->AcquireFrame(item, t, 60)) {
      EXPECT_EQ(static_cast<TFakeImage*>(item.Image.Get())->Content, X->FrameIndexAt(t));
      EXPECT_FALSE(item.Image->Lost);
    }
    X->ReturnFrame(item);
  }
  X->RequestFrameAt(0, true);
  EXPECT_EQ(X->PoolCount(), 2);
}

}  // namespace
}  // namespace kyv
