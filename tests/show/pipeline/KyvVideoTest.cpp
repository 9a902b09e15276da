// The video clip object on a slide drawn through the real draw manager on the off-screen device:
// the fixture clip frames30.mp4 (frame N has luma 8 × N everywhere) decoded by FFmpeg shows the
// frame of the slide time, the first before the start and the last after the end; a stored
// speed of 0 or below plays at normal speed instead of dividing by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/text/qxUTF8.h"
#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "media/StartUp.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/pipeline/KyvVideoObject.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/CaptionMacroValues.h"
#include "show/visuals/KyvSlide.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/PatientDecoding.h"
#include "tests/show/objects/KyvObjectFixture.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

std::string ClipPath(const char* name) {
  return UTF16ToUTF8(win::UnixPathToWin((SourceDir() / "tests/media/data" / name).string()));
}

// Slide 1 of a built show on a host that reads files from disk; further slides of the show on
// the same host through Load.
class VideoSlide {
 public:
  // extra: further project sections, as text.
  VideoSlide(ShowBuilder& show, float width, float height, const std::string& extra = {}) {
    Source = MakeRef<TRealFileSource>();
    Host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(Source.Get()).Get(), false, u"",
        [] {
          return TSize{64, 48};
        },
        [this](const std::u16string& name) { return Ini ? Ini->FindSection(name) : nullptr; });
    Ini = ParseProject(show.ProjectText() + extra);
    Slide = Load(1, 0, {width, height});
  }
  // The extractors' workers drop their frame images last: they must be done before the drawer
  // that made the images goes.
  ~VideoSlide() {
    std::vector<TRef<TKyvVideoExtractor>> workers;
    for (auto& slide : Slides) {
      slide->StopPlayback();
      for (std::int32_t i = 0; i < slide->ChildCount(); ++i)
        if (auto* video = dynamic_cast<TKyvVideo*>(slide->GetChild(i));
            video && video->Wrapper && video->Wrapper->Extractor)
          workers.push_back(video->Wrapper->Extractor);
    }
    Slides.clear();
    Slide.Reset();
    Host.Reset();
    for (auto& worker : workers) worker->WaitFor();
  }
  TKyvVideo* Video(int i) { return dynamic_cast<TKyvVideo*>(Slide->GetChild(i)); }
  // Slide n (from 1) of the show as the producer makes it for the pass.
  TRef<TKyvSlide> Load(int n, std::int32_t pass, TFloatPoint size = {64, 48}) {
    auto slide = MakeRef<TKyvSlide>(Host.Get(), pass, nullptr);
    slide->Size = size;
    slide->LoadFromShow(Ini->FindSection(u"Main"),
                        Ini->FindSection(u"Slide" + UTF8ToUTF16(std::to_string(n))),
                        Ini->FindSection(u"Times"), n - 1, 0, 0, false);
    Slides.push_back(slide);
    return slide;
  }

  TRef<TRealFileSource> Source;
  TRef<TKyvSlideHost> Host;
  TRef<TIniFile> Ini;
  TRef<TKyvSlide> Slide;
  std::vector<TRef<TKyvSlide>> Slides;
};

// A slide of that length on a blue-green background with the video "V" of the grey clip.
ShowBlock& GreyClipSlide(ShowBuilder& show, double lengthMs) {
  show.AddSlide(lengthMs);
  show.SlideSection(show.SlideCount()).Set("bstyle", 1).Set("bcolor", 0x604020);
  return show.SlideRoot(show.SlideCount())
      .Object("V", "Video")
      .Set("FileName", ClipPath("frames30.mp4"))
      .Set("Duration", 100000);
}

// The project's clip table with the one entry {C1} of the clip.
std::string ClipTable(const std::string& clip) {
  return "[Tracks]\r\nobject Clip1:VideoClip\r\nClipGUID={C1}\r\nFileName=" + clip + "\r\nend\r\n";
}

// Three slides of 1 s, each with the video "V" of the clip, started startStepMs further into it
// than on the slide before, and the video "C" of the clip-table entry {C1}.
void NamedAndTableVideos(ShowBuilder& show, const std::string& clip, double startStepMs) {
  for (int n = 1; n <= 3; ++n) {
    ShowBlock& root = show.AddSlide(1000);
    root.Object("V", "Video")
        .Set("FileName", clip)
        .Set("Duration", 100000)
        .Set("StartVideoTime", startStepMs * (n - 1))
        .KeyPoint(0);
    root.Object("C", "Video").Set("ClipGUID", "{C1}").KeyPoint(0);
  }
}

// What the BT.601 conversion makes of grey luma y (video range).
int GreyOf(int y) {
  const double v = std::round((y - 16) * 255.0 / 219.0);
  return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

class KyvVideoDrawTest : public DrawerScreen<64, 48> {
 protected:
  void SetUp() override {
    StartMediaUnits();
    StartShowUnits();
    ASSERT_TRUE(InitFFMpeg());
    DrawerScreen<64, 48>::SetUp();
  }
  // The frame index whose grey the slide's centre shows at slide time t, or -1.
  int FrameAt(VideoSlide& s, double t) {
    s.Slide->StopPlayback();
    s.Slide->SetTime(t, true);
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      s.Slide->PrepareFrame(d, t, t);
      s.Slide->Draw(d);
    }));
    return ShownFrame(t);
  }
  // The frame index whose grey the centre of the last frame drawn shows, or -1.
  int ShownFrame(double t) {
    TRef<TSysBitmap> shot = Shot();
    const Rgba c = PixelAt(shot.Get(), W / 2, H / 2);
    // The blue-green background is no grey: an undrawn frame matches no index.
    if (std::abs(int(c.r) - int(c.g)) > 3 || std::abs(int(c.b) - int(c.g)) > 3) {
      ADD_FAILURE() << "no grey at " << t << " ms";
      return -1;
    }
    for (int n = 0; n < 30; ++n)
      if (std::abs(int(c.g) - GreyOf(8 * n)) <= 3) return n;
    ADD_FAILURE() << "no frame has grey " << int(c.g) << " at " << t << " ms";
    return -1;
  }
  TPatientDecoding Patient;
};

}  // namespace

// Speed, start and the held first and last frames, at 25 frames per second over 30 frames
// (1200 ms of video): the frame at slide time t is round(25 × video time / 1000).
TEST_F(KyvVideoDrawTest, ShowsTheFrameOfTheSlideTime) {
  struct Case {
    const char* Speed;
    double Start;
    double Time;
    int Frame;
  } cases[] = {
      {"1", 0, 0, 0},    {"1", 0, 400, 10},  {"1", 0, 1000, 25},    {"1", 0, 5000, 29},
      {"2", 0, 200, 10}, {"2", 0, 560, 28},  {"1", 200, 100, 0},    {"1", 200, 600, 10},
      {"0", 0, 400, 10}, {"-1", 0, 400, 10}, {"-1", 200, 1000, 20}, {"0.5", 0, 800, 10},
  };
  for (const Case& c : cases) {
    ShowBuilder show(W, H);
    GreyClipSlide(show, 10000)
        .Set("FPSMultiplier", c.Speed)
        .Set("StartKYVTime", c.Start)
        // Video is converted through the grading of a key frame: stored objects have one.
        .KeyPoint(0);
    VideoSlide s(show, W, H);
    TKyvVideo* video = s.Video(0);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->Wrapper && video->Wrapper->Source);
    // The stored duration beyond the clip becomes the clip's length.
    EXPECT_DOUBLE_EQ(video->GetDuration(), 1200.0);
    EXPECT_FLOAT_EQ(video->Size.x, 64);
    EXPECT_FLOAT_EQ(video->Size.y, 48);
    EXPECT_EQ(FrameAt(s, c.Time), c.Frame)
        << "speed " << c.Speed << " start " << c.Start << " at " << c.Time;
  }
}

// A paused show draws a slide that is not stopped between its frames and asks whether it is
// ready until it is: moved from time to time, forward and back, into the last frame's own
// interval (1160 ms of video), the slide gets ready and then shows the frame of the time.
TEST_F(KyvVideoDrawTest, SlideMovedWhilePausedGetsReadyWithTheFrameOfTheTime) {
  ShowBuilder show(W, H);
  GreyClipSlide(show, 10000).Set("StartKYVTime", 1000).KeyPoint(0);
  VideoSlide s(show, W, H);
  const struct {
    double Time;
    int Frame;
  } steps[] = {{1120, 3}, {1520, 13}, {2000, 25}, {1400, 10}, {2160, 29}, {1120, 3}};
  auto draw = [&] { EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); })); };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Time);
    s.Slide->SetTime(step.Time, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      if (s.Slide->IsChanged()) draw();
      ready = s.Slide->GetReadyState(D.Get(), step.Time) == ReadyAll;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(ready);
    draw();
    EXPECT_EQ(ShownFrame(step.Time), step.Frame);
  }
}

// Video objects named alike on different slides open their clips each for itself, as the slides
// of one pass that the loader holds at once play them at different times: asked in turn, as the
// loader asks the slides around the play time, each gets ready at its own frame. On one slide
// the name still shares the opened clip, and so does a clip-table entry across the slides of a
// pass, which maps the show's time to one video time on all of them.
TEST_F(KyvVideoDrawTest, SameNamedVideosOfDifferentSlidesGetReadyEachAtItsTime) {
  const std::string clip = ClipPath("frames30.mp4");
  const std::string tracks = ClipTable(clip);
  ShowBuilder show(W, H);
  NamedAndTableVideos(show, clip, 400);
  show.SlideRoot(1).Object("V", "Video").Set("FileName", clip).KeyPoint(0);
  VideoSlide s(show, W, H, tracks);
  TRef<TKyvSlide> second = s.Load(2, 0), third = s.Load(3, 0), secondAgain = s.Load(2, 1);
  auto video = [](TKyvSlide* slide, int i) { return dynamic_cast<TKyvVideo*>(slide->GetChild(i)); };
  const struct {
    TKyvVideo* A;
    TKyvVideo* B;
    bool Shared;
  } pairs[] = {
      {s.Video(0), s.Video(2), true},
      {video(second.Get(), 0), video(third.Get(), 0), false},
      {video(second.Get(), 0), video(secondAgain.Get(), 0), false},
      {s.Video(0), video(third.Get(), 0), false},
      {video(second.Get(), 1), video(third.Get(), 1), true},
  };
  for (const auto& p : pairs) {
    ASSERT_TRUE(p.A && p.B && p.A->Wrapper && p.B->Wrapper);
    EXPECT_EQ(p.A->Wrapper.Get() == p.B->Wrapper.Get(), p.Shared)
        << UTF16ToUTF8(p.A->Wrapper->Key) << " and " << UTF16ToUTF8(p.B->Wrapper->Key);
  }

  // Slide time 200: video time 600 (frame 15) on the second slide, 1000 (frame 25) on the third.
  const double t = 200;
  TKyvSlide* window[] = {second.Get(), third.Get()};
  for (TKyvSlide* slide : window) slide->SetTime(slide->Start + t, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    ready = true;
    for (TKyvSlide* slide : window) ready = slide->GetReadyState(D.Get(), t) == ReadyAll && ready;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ready);
  const int frames[] = {15, 25};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Frame([&](T3DDrawer* d) { window[i]->Draw(d); }));
    EXPECT_EQ(ShownFrame(t), frames[i]);
  }
}

// A looping show makes its slides anew on every pass: a wrapper, with its extractor's thread, goes
// with the last slide whose objects use it, while the slides held at once go on sharing it.
TEST_F(KyvVideoDrawTest, WrappersGoWithTheLastSlideThatUsesThem) {
  const std::string clip = ClipPath("frames30.mp4");
  ShowBuilder show(W, H);
  NamedAndTableVideos(show, clip, 0);
  VideoSlide s(show, W, H, ClipTable(clip));
  auto video = [](TKyvSlide* slide, int i) { return dynamic_cast<TKyvVideo*>(slide->GetChild(i)); };
  auto listed = [&](int pass, const char* clipId) {
    return s.Host->FindExtractor(UTF8ToUTF16(std::to_string(pass) + ":" + clipId)) != nullptr;
  };
  auto release = [&](TRef<TKyvSlide>& slide) {
    std::erase(s.Slides, slide);
    slide.Reset();
  };
  // As the loader's window moves over each pass: slides 1 and 2, then 2 and 3, then none.
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    TRef<TKyvSlide> first = s.Load(1, pass), second = s.Load(2, pass);
    ASSERT_TRUE(video(first.Get(), 0)->Wrapper && video(first.Get(), 0)->Wrapper->Extractor);
    TRef<TKyvVideoExtractor> worker = video(first.Get(), 0)->Wrapper->Extractor;
    TExtractorWrapper* clipWrapper = video(second.Get(), 1)->Wrapper.Get();
    EXPECT_EQ(video(first.Get(), 1)->Wrapper.Get(), clipWrapper);
    release(first);
    EXPECT_FALSE(listed(pass, "V:0"));
    EXPECT_TRUE(worker->TerminateRequested()) << "the extractor of a released slide goes on";
    TRef<TKyvSlide> third = s.Load(3, pass);
    EXPECT_EQ(video(third.Get(), 1)->Wrapper.Get(), clipWrapper);
    release(second);
    release(third);
    EXPECT_FALSE(listed(pass, "{C1}"));
    EXPECT_FALSE(listed(pass, "V:1") || listed(pass, "V:2"));
  }
  // Slide 1 of pass 0 is held all along.
  EXPECT_TRUE(listed(0, "V:0") && listed(0, "{C1}"));
}

// A clip-table video goes with its slide on the GUI thread while the loader makes another slide
// of the pass that shows the same entry: the loading slide is handed only an entry that is still
// alive (its own new one when the old one is already dying), and the wrapper's list of entries
// is read and changed under its lock, which ThreadSanitizer checks. The entries go once the
// loading slide has taken the shared wrapper, so that the two meet each time.
TEST_F(KyvVideoDrawTest, ClipEntryTakenWhileItsLastSlideGoesOnAnotherThreadIsAlive) {
  const std::string clip = ClipPath("frames30.mp4");
  ShowBuilder show(W, H);
  for (int n = 1; n <= 2; ++n) show.AddSlide(1000).Object("C", "Video").Set("ClipGUID", "{C1}");
  VideoSlide s(show, W, H, ClipTable(clip));
  auto make = [&](int n, std::int32_t pass) {
    auto slide = MakeRef<TKyvSlide>(s.Host.Get(), pass, nullptr);
    slide->Size = {64, 48};
    slide->LoadFromShow(s.Ini->FindSection(u"Main"),
                        s.Ini->FindSection(u"Slide" + UTF8ToUTF16(std::to_string(n))),
                        s.Ini->FindSection(u"Times"), n - 1, 0, 0, false);
    return slide;
  };
  auto video = [](TKyvSlide* slide) { return dynamic_cast<TKyvVideo*>(slide->GetChild(0)); };
  for (std::int32_t pass = 1; pass <= 12; ++pass) {
    SCOPED_TRACE(pass);
    TRef<TKyvSlide> going = make(1, pass);
    TExtractorWrapper* shared = video(going.Get())->Wrapper.Get();
    ASSERT_TRUE(shared && video(going.Get())->Clip);
    // A second entry on the same file (as two objects loading at once each make one), whose
    // last holder lets go of it while the slide loads.
    auto other = MakeRef<TVideoClip2>(shared, s.Host.Get());
    // Held by the host's list, the object and the two entries; one more is the loading object's.
    const std::int32_t heldHere = shared->RefCount();
    std::atomic<bool> go{false};
    TRef<TKyvSlide> loaded;
    std::thread loader([&] {
      while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
      loaded = make(2, pass);
    });
    go.store(true, std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shared->RefCount() <= heldHere && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    other.Reset();
    going.Reset();
    loader.join();
    ASSERT_TRUE(loaded);
    TKyvVideo* v = video(loaded.Get());
    ASSERT_TRUE(v && v->Clip && v->Wrapper);
    EXPECT_FALSE(v->Clip->Flags() & TRefObject::FlagDisposed) << "a dying clip entry was taken";
    EXPECT_EQ(v->Clip->Wrapper.Get(), v->Wrapper.Get());
    EXPECT_EQ(v->Wrapper->Clips, std::vector<TVideoClip2*>{v->Clip.Get()});
  }
}

// A clip-table entry is shared by the slides of a pass: while the loader makes further slides
// that take the entry, a slide drawn meanwhile maps its time through the entry's timing and sync
// point as read, every time. The entry starts at the second slide (index 1: sync point 1000 ms,
// that slide's own start), where slide time 500 is video time 540 after the clip's 40 ms start.
TEST_F(KyvVideoDrawTest, SharedClipEntryReadsTheSameWhileAnotherSlideTakesIt) {
  const std::string tracks = "[Tracks]\r\nobject Clip1:VideoClip\r\nClipGUID={C1}\r\nFileName=" +
                             ClipPath("frames30.mp4") +
                             "\r\nDuration=1000\r\nStartVideoTime=40\r\nStartSlideIdx=1\r\nend\r\n";
  ShowBuilder show(W, H);
  for (int n = 1; n <= 3; ++n) show.AddSlide(1000).Object("C", "Video").Set("ClipGUID", "{C1}");
  VideoSlide s(show, W, H, tracks);
  TRef<TKyvSlide> drawn = s.Load(2, 0);
  auto* video = dynamic_cast<TKyvVideo*>(drawn->GetChild(0));
  ASSERT_TRUE(video && video->Clip && video->Wrapper && video->Wrapper->Source);
  ASSERT_DOUBLE_EQ(video->VideoTimeAt(500), 540);

  int rounds = 300;
  if (const char* env = std::getenv("KYV_CLIP_SHARE_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, wrong{0};
  double lastWrong = 540;
  std::thread reader([&] {
    // At least one read after the last round, so that a loader done before the reader started
    // still leaves something checked.
    bool last = false;
    while (!last) {
      last = done.load();
      const double vt = video->VideoTimeAt(500);
      reads.fetch_add(1, std::memory_order_relaxed);
      if (vt != 540) {
        wrong.fetch_add(1, std::memory_order_relaxed);
        lastWrong = vt;
      }
    }
  });
  bool shared = true;
  for (int i = 0; i < rounds && shared; ++i) {
    auto taking = MakeRef<TKyvSlide>(s.Host.Get(), 0, nullptr);
    taking->Size = {64, 48};
    taking->LoadFromShow(s.Ini->FindSection(u"Main"), s.Ini->FindSection(u"Slide3"),
                         s.Ini->FindSection(u"Times"), 2, 0, 0, false);
    auto* other = dynamic_cast<TKyvVideo*>(taking->GetChild(0));
    shared = other && other->Clip.Get() == video->Clip.Get();
  }
  done.store(true);
  reader.join();
  EXPECT_TRUE(shared) << "the loaded slide did not take the shared entry";
  RecordProperty("reads", std::to_string(reads.load()));
  EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads; one gave " << lastWrong;
  EXPECT_DOUBLE_EQ(video->VideoTimeAt(500), 540);
}

// A missing file shows its placeholder in the picture's size and the slide draws on.
TEST_F(KyvVideoDrawTest, MissingFileShowsItsPlaceholder) {
  ShowBuilder show(W, H);
  show.AddSlide(1000).Object("V", "Video").Set("FileName", ClipPath("nothing-here.mp4"));
  VideoSlide s(show, W, H);
  TKyvVideo* video = s.Video(0);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->Wrapper);
  EXPECT_EQ(video->Wrapper->LoadState, TVideoLoadState::NotFound);
  ASSERT_TRUE(video->Placeholder);
  TRef<TImage> want = MakePlaceholder(video->GetFileName(), false, true);
  EXPECT_EQ(video->Placeholder->Params.Size, want->Params.Size);
  EXPECT_FLOAT_EQ(video->Size.x, float(want->Params.Size.cx));
  EXPECT_FLOAT_EQ(video->Size.y, float(want->Params.Size.cy));
  s.Slide->SetTime(0, true);
  EXPECT_TRUE(Frame([&](T3DDrawer* d) { s.Slide->Draw(d); }));
}

// Objects naming one entry of the clip table share its wrapper and take its timing; a GUID that
// no entry has is dropped and the object opens its own file, with a duration outside the clip
// becoming the clip's length and a start outside it becoming 0.
TEST_F(KyvVideoDrawTest, ClipEntriesAreSharedAndUnknownOnesFallBackToTheFile) {
  const std::string clip = ClipPath("frames30.mp4");
  const std::string tracks =
      "[Tracks]\r\nobject Clip1:VideoClip\r\nClipGUID={C1}\r\nFileName=" + clip +
      "\r\nDuration=400\r\nStartVideoTime=40\r\nStartKYVTime=100\r\n"
      "FPSMultiplier=2\r\nend\r\n";
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(5000);
  root.Object("A", "Video").Set("ClipGUID", "{C1}").KeyPoint(0);
  root.Object("B", "Video").Set("ClipGUID", "{C1}").KeyPoint(0);
  root.Object("C", "Video")
      .Set("ClipGUID", "{C9}")
      .Set("FileName", clip)
      .Set("Duration", -5)
      .Set("StartVideoTime", 99999)
      .KeyPoint(0);
  VideoSlide s(show, W, H, tracks);
  TKyvVideo* a = s.Video(0);
  TKyvVideo* b = s.Video(1);
  TKyvVideo* c = s.Video(2);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->Clip && a->Wrapper && a->Wrapper->Source);
  EXPECT_EQ(a->Wrapper.Get(), b->Wrapper.Get());
  EXPECT_EQ(a->Clip.Get(), b->Clip.Get());
  EXPECT_DOUBLE_EQ(a->GetDuration(), 400.0);
  EXPECT_DOUBLE_EQ(a->GetStartVideoTime(), 40.0);
  // The clip's own timing: 40 ms of video before its start at 100 ms, twice as fast after it.
  EXPECT_DOUBLE_EQ(a->VideoTimeAt(50), 40.0);
  EXPECT_DOUBLE_EQ(a->VideoTimeAt(200), 240.0);
  EXPECT_DOUBLE_EQ(a->VideoTimeAt(1000), 440.0);

  EXPECT_TRUE(c->ClipGUID.empty());
  EXPECT_FALSE(c->Clip);
  ASSERT_TRUE(c->Wrapper && c->Wrapper->Source);
  EXPECT_NE(c->Wrapper.Get(), a->Wrapper.Get());
  EXPECT_DOUBLE_EQ(c->GetDuration(), 1200.0);
  EXPECT_DOUBLE_EQ(c->GetStartVideoTime(), 0.0);
}

// A clip read straight from disk opens only an existing regular file: a folder of that name is
// not found, while the clip itself opens.
TEST_F(KyvVideoDrawTest, LoadFromDiskOpensOnlyRegularFiles) {
  const std::string folder =
      UTF16ToUTF8(win::UnixPathToWin((SourceDir() / "tests/media/data").string()));
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("F", "Video").Set("LoadFromDisk", 1).Set("FileName", folder).KeyPoint(0);
  root.Object("C", "Video")
      .Set("LoadFromDisk", 1)
      .Set("FileName", ClipPath("frames30.mp4"))
      .KeyPoint(0);
  VideoSlide s(show, W, H);
  ASSERT_TRUE(s.Video(0) && s.Video(0)->Wrapper && s.Video(1) && s.Video(1)->Wrapper);
  EXPECT_EQ(s.Video(0)->Wrapper->LoadState, TVideoLoadState::NotFound);
  EXPECT_TRUE(s.Video(0)->Placeholder);
  EXPECT_EQ(s.Video(1)->Wrapper->LoadState, TVideoLoadState::Opened);
  EXPECT_TRUE(s.Video(1)->Wrapper->Source);
}

// The caption macros' picture look-ups find a video by its image index and tell its file name
// and, once the clip has a source, its frame size; a clip that did not open has no size.
TEST_F(KyvVideoDrawTest, PictureLookUpsTellTheFileAndTheFrameSize) {
  const std::string clip = ClipPath("rotate90.mp4");  // 32 x 16 frames
  const std::string missing = ClipPath("nothing-here.mp4");
  ShowBuilder show(W, H);
  ShowBlock& root = show.AddSlide(1000);
  root.Object("A", "Video").Set("FileName", clip).Set("ImageIndex", 3).KeyPoint(0);
  root.Object("B", "Video").Set("FileName", missing).Set("ImageIndex", 4).KeyPoint(0);
  VideoSlide s(show, W, H);
  ASSERT_TRUE(s.Video(0) && s.Video(1));
  struct Case {
    int Index;  // 0 asks for the main picture
    TKyvObject* Object;
    std::string File;
    const char16_t* Width;
    const char16_t* Height;
  } cases[] = {
      {0, s.Video(0), clip, u"32", u"16"},
      {3, s.Video(0), clip, u"32", u"16"},
      {4, s.Video(1), missing, u"", u""},
  };
  TExif exif;
  TRef<TIPTCData> iptc = MakeRef<TIPTCData>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    std::u16string name;
    TRef<TImage> picture;
    TKyvObject* found = c.Index == 0
                            ? FindMainPictureHook.load()(s.Slide.Get(), name, picture)
                            : FindPictureByIndexHook.load()(s.Slide.Get(), c.Index, name, picture);
    EXPECT_EQ(found, c.Object);
    EXPECT_EQ(name, UTF8ToUTF16(c.File));
    const std::int32_t number = c.Index == 0 ? -1 : c.Index;
    EXPECT_EQ(CaptionMacroValue(s.Video(0), exif, *iptc, u".PathNameExt%>", number),
              UTF8ToUTF16(c.File));
    EXPECT_EQ(CaptionMacroValue(s.Video(0), exif, *iptc, u".Width%>", number), c.Width);
    EXPECT_EQ(CaptionMacroValue(s.Video(0), exif, *iptc, u".Height%>", number), c.Height);
  }
}

// With a border the frame is drawn inside it: the border's strips in the border colour (white
// by default), the frame (black frame 0) within, inset by the border on every side.
TEST_F(KyvVideoDrawTest, BorderFramesTheVideo) {
  ShowBuilder show(W, H);
  GreyClipSlide(show, 1000)
      .Set("EnableBorder", 1)
      .Set("BorderWidth", 10)
      .KeyPoint(0)
      .Set("ScaleX", 50)
      .Set("ScaleY", 50);
  VideoSlide s(show, W, H);
  TKyvVideo* video = s.Video(0);
  ASSERT_TRUE(video && video->Wrapper && video->Wrapper->Source);
  s.Slide->SetTime(400, true);
  EXPECT_TRUE(Frame([&](T3DDrawer* d) {
    s.Slide->PrepareFrame(d, 400, 400);
    s.Slide->Draw(d);
  }));
  TRef<TSysBitmap> shot = Shot();
  // Each pixel of a line through the centre as b(ackground), w(hite border), f(rame 10's grey)
  // or x (an edge blending two of them); runs of one kind collapse to one letter.
  auto line = [&](bool across, std::vector<int>& whiteRuns) {
    std::string kinds;
    whiteRuns.clear();
    const int n = across ? W : H;
    int white = 0;
    for (int i = 0; i < n; ++i) {
      const Rgba c = across ? PixelAt(shot.Get(), i, H / 2) : PixelAt(shot.Get(), W / 2, i);
      auto near = [&](double r, double g, double b) {
        return std::abs(c.r - r) <= 3 && std::abs(c.g - g) <= 3 && std::abs(c.b - b) <= 3;
      };
      const double grey = GreyOf(80);
      const char k = near(32, 64, 96)         ? 'b'
                     : near(255, 255, 255)    ? 'w'
                     : near(grey, grey, grey) ? 'f'
                                              : 'x';
      if (k == 'w') ++white;
      if (k != 'w' && white > 0) {
        whiteRuns.push_back(white);
        white = 0;
      }
      if (k != 'x' && (kinds.empty() || kinds.back() != k)) kinds += k;
    }
    return kinds;
  };
  for (bool across : {true, false}) {
    SCOPED_TRACE(across ? "across" : "down");
    std::vector<int> whiteRuns;
    EXPECT_EQ(line(across, whiteRuns), "bwfwb");
    ASSERT_EQ(whiteRuns.size(), 2u);
    EXPECT_EQ(whiteRuns[0], whiteRuns[1]);
  }
}

}  // namespace kyvtest
