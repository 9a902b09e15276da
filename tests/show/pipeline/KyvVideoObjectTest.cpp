// The video extractor wrapper over a stand-in frame source (10 frames at 25 fps, each frame
// image records its index) and the clip entries of a project's "Tracks" section.
#include "show/pipeline/KyvVideoObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "tests/show/PatientDecoding.h"

namespace kyv {
namespace {

class TIndexImage : public TYUVImage {
 public:
  TIndexImage() : TYUVImage(8, 4) {}
  std::int32_t Content = -1;
  TSysBitmap* BeginPlane(std::int32_t) override { return nullptr; }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}
};

class TIndexSource : public TFrameSource {
 public:
  std::int32_t Current = -1;
  // A damaged clip's source: frames 5 to 7 cannot be decoded, and the picture of frame 4 is held
  // for them.
  bool Damaged = false;
  TIndexSource() {
    Params.Width = 8;
    Params.Height = 4;
    Params.FrameRate = 25.0;
    Params.FrameCount = 10;
  }
  // Past the last frame the last, as a video file's source shows it.
  bool SeekFrame(std::int32_t frame) override {
    Current = std::min(frame, Params.FrameCount - 1);
    PictureHeld = Damaged && frame >= 5 && frame <= 7;
    if (PictureHeld) Current = 4;
    return frame >= 0;
  }
  bool ReadFrameYUV(TYUVImage* target) override {
    static_cast<TIndexImage*>(target)->Content = Current;
    return true;
  }
  bool ReadFrameBitmap(TSysBitmap*) override { return false; }
};

// Every line written to the log while it lives.
class TWrapperLogCapture {
 public:
  TWrapperLogCapture() : FLog(new TLineLog) { SetLog(FLog); }
  ~TWrapperLogCapture() { ResetLog(); }
  std::int32_t CountWith(const std::u16string& text) const {
    std::lock_guard lock(FLog->M);
    return static_cast<std::int32_t>(
        std::count_if(FLog->Lines.begin(), FLog->Lines.end(),
                      [&](const std::u16string& line) { return line.find(text) != line.npos; }));
  }

 private:
  class TLineLog : public TLog {
   public:
    mutable std::mutex M;
    std::vector<std::u16string> Lines;
    void Write(const std::u16string& text) override {
      std::lock_guard lock(M);
      Lines.push_back(text);
    }
  };
  TLineLog* FLog;
};

// Something a source reads besides its stream, as a show's package file is: it belongs to the
// test and goes once the wrapper is gone. A seek waits until the gate opens.
struct TGate {
  std::mutex M;
  std::condition_variable Changed;
  bool Open = false;
  bool InSeek = false;

  bool Seeking() {
    std::lock_guard lock(M);
    return InSeek;
  }
  void SetOpen(bool open) {
    {
      std::lock_guard lock(M);
      Open = open;
    }
    Changed.notify_all();
  }
  // Until a seek waits at the gate, at most 10 s.
  bool WaitForSeek() {
    std::unique_lock lock(M);
    return Changed.wait_for(lock, std::chrono::seconds(10), [this] { return InSeek; });
  }
};
TGate* CurrentGate = nullptr;

class TGatedSource : public TIndexSource {
 public:
  explicit TGatedSource(TGate* gate) : Gate(gate) {}
  bool SeekFrame(std::int32_t frame) override {
    std::unique_lock lock(Gate->M);
    Gate->InSeek = true;
    Gate->Changed.notify_all();
    Gate->Changed.wait_for(lock, std::chrono::seconds(10), [this] { return Gate->Open; });
    Gate->InSeek = false;
    return TIndexSource::SeekFrame(frame);
  }
  TGate* Gate;
};

// Streams whose text is "video" become sources, "gated" gated ones, "holds" damaged ones and
// "gathd" gated damaged ones.
TRef<TFrameSource> IndexCreator(TStream* stream, bool owns, const std::u16string&, bool, bool) {
  TRef<TStream> hold = owns ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
  char text[8] = {};
  if (!stream || stream->ReadData(text, 8, 8) != 5) return nullptr;
  const std::string kind(text, 5);
  TRef<TIndexSource> source;
  if ((kind == "gated" || kind == "gathd") && CurrentGate)
    source = MakeRef<TGatedSource>(CurrentGate);
  else if (kind == "video" || kind == "holds")
    source = MakeRef<TIndexSource>();
  if (source) source->Damaged = kind == "holds" || kind == "gathd";
  return source;
}

class TClipFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    if (name == u"clip.mp4" || name == u"other.mp4") return MakeRef<TStringStream>("video");
    if (name == u"slow.mp4") return MakeRef<TStringStream>("gated");
    if (name == u"slowdamaged.mp4") return MakeRef<TStringStream>("gathd");
    if (name == u"damaged.mp4") return MakeRef<TStringStream>("holds");
    if (name == u"notes.txt") return MakeRef<TStringStream>("text");
    return nullptr;
  }
};

constexpr const char* Project =
    "[Tracks]\n"
    "object Clip1:VideoClip\n"
    "ClipGUID={A1}\n"
    "FileName=clip.mp4\n"
    "Duration=300\n"
    "StartVideoTime=40\n"
    "StartKYVTime=1000\n"
    "FPSMultiplier=2\n"
    "ClipCaption=Hello\n"
    "StartSlideIdx=2\n"
    "Mute=1\n"
    "MasterID=M7\n"
    "end\n"
    "object Clip2:VideoClip\n"
    "ClipGUID={B2}\n"
    "FileName=other.mp4\n"
    "end\n"
    "[Times]\n"
    "opt_synchpos0=500\n"
    "opt_synchpos2=1234.5\n";

class KyvVideoObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OldCreator = FrameSourceCreatorHook;
    OldFilter = FrameSourceFilterHook;
    FrameSourceCreatorHook = IndexCreator;
    FrameSourceFilterHook = nullptr;
    Ini = MakeRef<TIniFile>();
    ASSERT_TRUE(Ini->LoadFromStream(MakeRef<TStringStream>(Project).Get()));
    Files = MakeRef<TClipFiles>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Files.Get()).Get(), false, u"",
        [] {
          return TSize{64, 64};
        },
        [this](const std::u16string& name) { return Ini->FindSection(name); });
  }
  void TearDown() override {
    Host.Reset();
    FrameSourceCreatorHook = OldCreator;
    FrameSourceFilterHook = OldFilter;
  }
  TRef<TExtractorWrapper> Wrapper(const std::u16string& key, const std::u16string& file) {
    auto w = MakeRef<TExtractorWrapper>(Host.Get(), key);
    w->OpenFile(file);
    return w;
  }
  // Two frame images for the extractor, as the drawer would make them.
  static void GiveImages(TExtractorWrapper& w) {
    for (int i = 0; i < 2; ++i) w.Extractor->AddImage(MakeRef<TIndexImage>().Get());
    w.ImagesMade = true;
  }

  TPatientDecoding Patient;
  TFrameSourceCreator OldCreator = nullptr;
  TFrameSourceFilter OldFilter = nullptr;
  TRef<TIniFile> Ini;
  TRef<TClipFiles> Files;
  TRef<TKyvSlideHost> Host;
};

}  // namespace

// Opening: a source gives state 0 and an extractor, a stream that no source accepts state 1, a
// missing file state 2; the same name again keeps what is open.
TEST_F(KyvVideoObjectTest, OpensTheFileOnce) {
  TRef<TExtractorWrapper> w = Wrapper(u"3:{A1}", u"clip.mp4");
  EXPECT_EQ(w->ClipId, u"{A1}");
  EXPECT_EQ(w->LoadState, TVideoLoadState::Opened);
  ASSERT_TRUE(w->Extractor);
  EXPECT_DOUBLE_EQ(w->VideoLength(), 400.0);
  EXPECT_EQ(w->GetFrameSize(), (TSize{8, 4}));
  TKyvVideoExtractor* first = w->Extractor.Get();
  w->OpenFile(u"clip.mp4");
  EXPECT_EQ(w->Extractor.Get(), first);

  w->OpenFile(u"notes.txt");
  EXPECT_EQ(w->LoadState, TVideoLoadState::LoadError);
  EXPECT_FALSE(w->Extractor);
  EXPECT_EQ(w->Source, nullptr);
  EXPECT_DOUBLE_EQ(w->VideoLength(), 0.0);
  w->OpenFile(u"missing.mp4");
  EXPECT_EQ(w->LoadState, TVideoLoadState::NotFound);
  EXPECT_EQ(w->GetFrameSize(), (TSize{0, 0}));
  EXPECT_EQ(w->FrameReadyState(0), 0);
}

// One frame shared by two users returns to the extractor after the second release; the ready
// state is 2 at the end when the held frame is the last one.
TEST_F(KyvVideoObjectTest, SharesTheFrameAndReportsReadiness) {
  TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", u"clip.mp4");
  ASSERT_TRUE(w->Extractor);
  // No frame decoded yet: not ready.
  EXPECT_EQ(w->FrameReadyState(120), 0);
  GiveImages(*w);
  w->RequestFrame(120, true);
  TExtractorPoolItem a, b;
  w->AcquireFrame(120, 25, a);
  ASSERT_TRUE(a.Image);
  EXPECT_EQ(a.Held, 3);
  EXPECT_EQ(static_cast<TIndexImage*>(a.Image.Get())->Content, 3);
  w->AcquireFrame(130, 25, b);
  EXPECT_EQ(b.Image, a.Image);
  EXPECT_EQ(w->FrameUsers, 2);
  double start = 0, end = 0;
  w->FrameTimes(3, start, end);
  EXPECT_DOUBLE_EQ(start, 100.0);
  EXPECT_DOUBLE_EQ(end, 140.0);

  w->ReleaseFrame();
  EXPECT_TRUE(w->Frame.Image);
  w->ReleaseFrame();
  EXPECT_FALSE(w->Frame.Image);
  EXPECT_EQ(w->FrameUsers, 0);
  EXPECT_THROW(w->ReleaseFrame(), EAssertionFailed);

  // Past the end: the end's own index (10), which shows the last frame, held; nothing after it.
  w->RequestFrame(2000, true);
  w->AcquireFrame(2000, 25, a);
  EXPECT_EQ(a.Held, 10);
  EXPECT_EQ(static_cast<TIndexImage*>(a.Image.Get())->Content, 9);
  EXPECT_EQ(w->FrameReadyState(2000), 2);
  w->ReleaseFrame();
}

// The last frame (9) shows after 340 ms: anywhere in its interval, held or waiting in the pool,
// it is all there is to wait for.
TEST_F(KyvVideoObjectTest, LastFrameIsReadyWithinItsOwnInterval) {
  TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", u"clip.mp4");
  ASSERT_TRUE(w->Extractor);
  GiveImages(*w);
  for (const double t : {341.0, 350.0, 360.0, 379.0}) {
    SCOPED_TRACE(t);
    w->RequestFrame(t, true);
    TExtractorPoolItem frame;
    w->AcquireFrame(t, 25, frame);
    ASSERT_EQ(frame.Held, 9);
    EXPECT_EQ(w->FrameReadyState(t), 2);
    w->ReleaseFrame();
    EXPECT_EQ(w->FrameReadyState(t), 2);
  }
}

// A clip whose source holds the picture of frame 4 for frames 5 to 7 plays through them with
// that picture, every frame ready in its turn, and the log tells once that the clip cannot be
// decoded there: when the frames are drawn as well as when their readiness is asked for.
TEST_F(KyvVideoObjectTest, HeldPicturesAreShownAndToldOnce) {
  for (bool readiness : {false, true}) {
    SCOPED_TRACE(readiness ? "drawn and asked for readiness" : "drawn");
    TWrapperLogCapture log;
    TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", u"damaged.mp4");
    ASSERT_TRUE(w->Extractor);
    GiveImages(*w);
    for (std::int32_t i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      const double t = i * 40.0;
      w->RequestFrame(t, true);
      TExtractorPoolItem frame;
      w->AcquireFrame(t, 25, frame);
      ASSERT_EQ(frame.Held, i);
      EXPECT_EQ(static_cast<TIndexImage*>(frame.Image.Get())->Content, i >= 5 && i <= 7 ? 4 : i);
      if (readiness) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (w->FrameReadyState(t) == 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(w->FrameReadyState(t), 0);
      }
      w->ReleaseFrame();
    }
    EXPECT_EQ(log.CountWith(u"cannot be decoded"), 1);
    EXPECT_EQ(log.CountWith(u"TExtractorWrapper: damaged.mp4 cannot be decoded at frame 5; its "
                            u"last decoded frame stays"),
              1);
  }
}

// Letting go of a wrapper stops its extractor and waits until the worker has left the source:
// what the source reads from may be freed right after.
TEST_F(KyvVideoObjectTest, ReleasingTheWrapperWaitsForTheWorkerToLeaveTheSource) {
  auto gate = std::make_unique<TGate>();
  CurrentGate = gate.get();
  TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", u"slow.mp4");
  ASSERT_TRUE(w->Extractor);
  GiveImages(*w);
  w->RequestFrame(120, false);
  {
    std::unique_lock lock(gate->M);
    ASSERT_TRUE(
        gate->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->InSeek; }));
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(gate->M);
    gate->Open = true;
    gate->Changed.notify_all();
  });
  w.Reset();
  bool inSeek;
  {
    std::lock_guard lock(gate->M);
    inSeek = gate->InSeek;
  }
  EXPECT_FALSE(inSeek) << "the wrapper was gone while its worker was still seeking";
  opener.join();
  // Only when the wait is missing: let the worker finish before the gate goes.
  if (inSeek) WaitActiveMonitors(10000);
  CurrentGate = nullptr;
}

// A frame that the decoder does not give within the wait bound holds no drawing up: at first
// there is no frame, later the nearest decoded one stands in, the frame asked for stays the one
// wanted (not the next refresh's), and the log tells it once; a second drawing while the
// decoder is still stuck does not wait again (its bound is far beyond the seek's own limit).
// Once decoded, the frame asked for is the one drawn.
TEST_F(KyvVideoObjectTest, FrameNotDecodedInTimeGivesTheNearestDecodedOne) {
  auto gate = std::make_unique<TGate>();
  CurrentGate = gate.get();
  TWrapperLogCapture log;
  TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", u"slow.mp4");
  ASSERT_TRUE(w->Extractor);
  GiveImages(*w);
  auto ready = [&](double t) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w->FrameReadyState(t) != 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return w->FrameReadyState(t) == 2;
  };
  auto wanted = [&] {
    w->Extractor->Acquire();
    const std::int32_t frame = w->Extractor->WantedFrame;
    w->Extractor->Unlock();
    return frame;
  };
  auto content = [](const TExtractorPoolItem& item) {
    return static_cast<TIndexImage*>(item.Image.Get())->Content;
  };
  // The worker is held in the seek before the drawing asks.
  auto seekHeld = [&](double t) {
    w->Extractor->RequestFrameAt(t, false);
    return gate->WaitForSeek();
  };
  TKyvVideoExtractor::WaitBoundMs = 50;
  TExtractorPoolItem frame;
  ASSERT_TRUE(seekHeld(120));
  w->AcquireFrame(120, 25, frame);
  EXPECT_FALSE(frame.Image);
  EXPECT_TRUE(gate->Seeking());
  EXPECT_EQ(w->FrameUsers, 0);
  gate->SetOpen(true);
  ASSERT_TRUE(ready(120));
  w->AcquireFrame(120, 25, frame);
  ASSERT_EQ(frame.Held, 3);
  w->ReleaseFrame();
  ASSERT_TRUE(ready(120));

  // Frame 7 is further on than a stand-in may be while the clip plays: only it will do, and the
  // decoder is stuck.
  gate->SetOpen(false);
  ASSERT_TRUE(seekHeld(280));
  for (std::uint32_t bound : {50u, 3600000u}) {
    SCOPED_TRACE(bound);
    TKyvVideoExtractor::WaitBoundMs = bound;
    w->AcquireFrame(280, 25, frame);
    ASSERT_TRUE(frame.Image);
    EXPECT_EQ(frame.Held, 4);
    EXPECT_EQ(content(frame), 4);
    EXPECT_TRUE(gate->Seeking());
    EXPECT_EQ(wanted(), 7);
    w->ReleaseFrame();
  }
  gate->SetOpen(true);
  ASSERT_TRUE(ready(280));
  w->AcquireFrame(280, 25, frame);
  EXPECT_EQ(frame.Held, 7);
  EXPECT_EQ(content(frame), 7);
  w->ReleaseFrame();
  EXPECT_EQ(log.CountWith(u"is not decoded in time"), 1);
  EXPECT_EQ(log.CountWith(u"TExtractorWrapper: slow.mp4 is not decoded in time at frame 3; the "
                          u"nearest decoded frame stands in until it is"),
            1);
  w.Reset();
  CurrentGate = nullptr;
}

// A slide waits for a late decoder only so long: while the clip's seek is held, its frames count
// as there once the decoder has been on one frame longer than an honest repositioning takes,
// and, once the clip has shown a frame it cannot give, as soon as a drawing would stop waiting.
// Bounds of an hour show which one was at work.
TEST_F(KyvVideoObjectTest, ALateDecoderHoldsNoSlideUpForLong) {
  auto gate = std::make_unique<TGate>();
  CurrentGate = gate.get();
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "honest");
    TRef<TExtractorWrapper> w = Wrapper(u"1:{A1}", damaged ? u"slowdamaged.mp4" : u"slow.mp4");
    ASSERT_TRUE(w->Extractor);
    GiveImages(*w);
    auto readyWhileHeld = [&](double t) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (w->FrameReadyState(t) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return w->FrameReadyState(t) == 2 && gate->Seeking();
    };
    if (damaged) {
      // Frame 5's picture is held: the clip cannot give it.
      gate->SetOpen(true);
      w->RequestFrame(200, true);
      ASSERT_TRUE(w->Extractor->CannotDecode(5));
    }
    gate->SetOpen(false);
    w->Extractor->RequestFrameAt(320, false);
    ASSERT_TRUE(gate->WaitForSeek());
    TKyvVideoExtractor::ReadyBoundMs = 3600000;
    TKyvVideoExtractor::WaitBoundMs = damaged ? 50 : 3600000;
    if (damaged) {
      EXPECT_TRUE(readyWhileHeld(320));
    } else {
      EXPECT_EQ(w->FrameReadyState(320), 0);
      TKyvVideoExtractor::ReadyBoundMs = 50;
      EXPECT_TRUE(readyWhileHeld(320));
    }
    gate->SetOpen(true);
    w.Reset();
  }
  CurrentGate = nullptr;
}

// A clip entry reads its record (the sync point of its start slide from "Times"), keeps its
// times inside the video and writes back only what changed; StartSlideIdx 0 has no sync point.
TEST_F(KyvVideoObjectTest, ClipEntriesReadAndWriteTheirRecord) {
  TRef<TExtractorWrapper> w = MakeRef<TExtractorWrapper>(Host.Get(), u"1:{A1}");
  auto clip = MakeRef<TVideoClip2>(w.Get(), Host.Get());
  ASSERT_EQ(w->Clips.size(), 1u);
  EXPECT_EQ(w->FileName, u"clip.mp4");
  EXPECT_EQ(w->LoadState, TVideoLoadState::Opened);
  EXPECT_DOUBLE_EQ(clip->Duration, 300);
  EXPECT_DOUBLE_EQ(clip->StartVideoTime, 40);
  EXPECT_DOUBLE_EQ(clip->StartTime, 1000);
  EXPECT_DOUBLE_EQ(clip->FPSMultiplier, 2);
  EXPECT_EQ(clip->ClipCaption, u"Hello");
  EXPECT_EQ(clip->StartSlideIdx, 2);
  EXPECT_TRUE(clip->Mute);
  EXPECT_EQ(clip->MasterID, u"M7");
  EXPECT_DOUBLE_EQ(clip->SyncPos, 1234.5);

  TIniList* tracks = Ini->FindSection(u"Tracks");
  TIniList* entry = tracks->FindObject(u"Clip1");
  ASSERT_NE(entry, nullptr);
  // The same value writes nothing: a marker in the record stays.
  entry->WriteString(u"Duration", u"marker");
  clip->SetDuration(300);
  EXPECT_EQ(entry->ReadString(u"Duration"), u"marker");
  clip->SetDuration(-5);  // beyond the video: its length
  EXPECT_DOUBLE_EQ(clip->Duration, 400);
  EXPECT_EQ(entry->ReadString(u"Duration"), u"400");
  clip->SetStartVideoTime(1e9);
  EXPECT_DOUBLE_EQ(clip->StartVideoTime, 0);
  EXPECT_EQ(entry->ReadString(u"StartVideoTime"), u"0");
  clip->SetLoadFromDisk(true);
  EXPECT_EQ(entry->ReadString(u"LoadFromDisk"), u"1");
  EXPECT_EQ(entry->ReadString(u"Mute"), u"1");
  EXPECT_EQ(entry->ReadString(u"FPSMultiplier"), u"2");

  auto second = MakeRef<TExtractorWrapper>(Host.Get(), u"1:{B2}");
  auto other = MakeRef<TVideoClip2>(second.Get(), Host.Get());
  EXPECT_EQ(other->StartSlideIdx, 0);
  EXPECT_DOUBLE_EQ(other->SyncPos, 0);
  EXPECT_DOUBLE_EQ(other->FPSMultiplier, 1);

  clip.Reset();
  EXPECT_TRUE(w->Clips.empty());
}

}  // namespace kyv
