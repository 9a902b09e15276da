#include "player/music/qxKyvMusicPlayer2.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/SysLock.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "player/music/qxKyvMusicLoader2.h"
#include "player/music/qxKyvMusicSource2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/player/music/MusicTestSupport.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

using kyvtest::AudioJournal;
using kyvtest::RecordingAudioPlayer;

// The audio player the next music player gets from the factory.
TRef<RecordingAudioPlayer> NextAudio;
TRef<TMusicPlayer> MakeNextAudio() {
  return TRef<TMusicPlayer>(NextAudio.Get());
}

struct ShowShape {
  std::vector<double> slides;  // lengths
  bool sync = true;
  const char* repeat = "repeat";
};

class MusicPlayerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (Player) Player->Stop();
    Player.Reset();
    Source.Reset();
    NextAudio.Reset();
    AudioPlayerFactory = SavedFactory;
  }

  enum class Output { Recording, NoAudioPlayer, NoDevice };

  // Opens the show and makes the player (not started) on the recording audio player, or
  // without an audio player, or with one that has no device.
  void Open(const ShowShape& shape, Output output = Output::Recording) {
    kyvtest::ShowBuilder show;
    show.Main().Set("opt_syncmode", shape.sync ? 1 : 0);
    show.Main().Set("opt_repeat", shape.repeat);
    for (double length : shape.slides) show.AddSlide(length);
    Project = ParseIniText(show.ProjectText());
    Source = MakeRef<TKyvSource>(Accessor.Get(), Project.Get(), false);
    if (output != Output::NoAudioPlayer) {
      Audio = MakeRef<RecordingAudioPlayer>(&Journal);
      Audio->Device = output == Output::Recording;
      NextAudio = Audio;
      AudioPlayerFactory = &MakeNextAudio;
    } else {
      Audio.Reset();
      AudioPlayerFactory = nullptr;
    }
    Player = MakeRef<TKyvMusicPlayer>(Source.Get(), false);
  }

  // Gives the music a main play list and slide sounds by hand; the player takes them over at
  // the next time request.
  void AddMusic(const std::u16string& name, double length, std::int64_t fileLength) {
    Player->MusicSource()->PlayList->AddFile(name, length);
    if (Audio) Audio->SetDuration(name, fileLength);
  }
  void SetSlideSound(int index, const std::u16string& name, double length) {
    TSlideMusicInfo* info = Player->MusicSource()->GetSlideInfo(index);
    ASSERT_NE(info, nullptr);
    info->SoundFile = name;
    info->SoundLength = length;
    if (Audio) Audio->SetDuration(name, 100000);
  }

  // Returns once the player's thread has run at least one whole step after the call.
  void Settle() {
    const std::uint64_t seen = Player->StepCount();
    ASSERT_TRUE(kyvtest::WaitFor([&] { return Player->StepCount() >= seen + 2; }));
  }
  // Waits (bounded) until the player reports every item loaded, then one more step.
  bool SettleReady() {
    bool ready = kyvtest::WaitFor([&] { return Player->Ready(); });
    Settle();
    return ready;
  }

  TRef<TFileAccessor> Accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TRef<TIniFile> Project;
  TRef<TKyvSource> Source;
  AudioJournal Journal;
  TRef<RecordingAudioPlayer> Audio;
  TRef<TKyvMusicPlayer> Player;
  TAudioPlayerFactory SavedFactory = AudioPlayerFactory;
};

TEST_F(MusicPlayerFixture, ItemIdsWrapToZero) {
  Open({{5000}});
  Player->NextItemId = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(Player->NextId(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(Player->NextId(), 0);
  EXPECT_EQ(Player->NextId(), 1);
}

TEST_F(MusicPlayerFixture, PlayTimeNeverPassesTheEndTime) {
  Open({{5000, 5000}});
  ASSERT_TRUE(Player->Start());
  Audio->Clock = 1000;
  Player->SetTime(500, 3000);
  EXPECT_DOUBLE_EQ(Player->SentEndTime(), 3000);
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 500);
  Player->SetPlaying(true);
  Settle();
  ASSERT_TRUE(Player->Playing());
  Audio->Clock = 2000;  // 500 + 1000
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 1500);
  Audio->Clock = 10000;
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 3000);
  // An end time alone moves only the end: the player keeps playing.
  Player->SetEndTime(8000);
  EXPECT_TRUE(Player->Playing());
  EXPECT_DOUBLE_EQ(Player->SentEndTime(), 8000);
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 8000);
  Audio->Clock = 7000;
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 6500);
  // Pausing keeps the time reached.
  Player->SetPlaying(false);
  Settle();
  Audio->Clock = 9000;
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 6500);
}

// Pausing stops a synchronised sequence and a slide's sound; a free-running sequence goes on.
class PauseCase : public MusicPlayerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(PauseCase, PauseStopsAllButAFreeRunningSequence) {
  const bool sync = GetParam();
  Open({{5000, 5000}, sync});
  AddMusic(u"music.mp3", 60000, 60000);
  SetSlideSound(0, u"talk.wav", 4000);
  ASSERT_TRUE(Player->Start());
  Audio->Clock = 1000;
  Player->SetTime(0, -1);
  ASSERT_TRUE(SettleReady());
  Journal.Clear();  // the channels are open
  Player->SetPlaying(true);
  Settle();
  Audio->Clock = 1100;
  ASSERT_TRUE(kyvtest::WaitFor(
      [&] { return Journal.Count("play music.mp3") == 1 && Journal.Count("play talk.wav") == 1; }));
  Player->SetPlaying(false);
  Settle();
  Settle();
  EXPECT_EQ(Journal.Count("stop talk.wav/10"), 1);
  EXPECT_EQ(Journal.Count("stop music.mp3/10"), sync ? 1 : 0);
  // Playing on: the synchronised music continues where it stopped, from the same channel.
  Player->SetPlaying(true);
  Settle();
  Audio->Clock = 1200;
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("play talk.wav") == 2; }));
  EXPECT_EQ(Journal.Count("play music.mp3"), sync ? 2 : 1);
  for (const auto& line : Journal.Lines()) EXPECT_NE(line.rfind("open", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Music, PauseCase, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Synchronised" : "Free"; });

TEST_F(MusicPlayerFixture, ACommentFinishesTenMsBeforeItsChannelEnds) {
  Open({{5000, 5000}});
  SetSlideSound(0, u"talk.wav", 1000);  // from 0 to 1000
  ASSERT_TRUE(Player->Start());
  Audio->Clock = 1000;
  Player->SetTime(0, -1);
  ASSERT_TRUE(SettleReady());
  Player->SetPlaying(true);
  Settle();
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("play talk.wav") == 1; }));
  Audio->Clock = 1989;  // play time 989
  Settle();
  EXPECT_EQ(Journal.Count("stop talk.wav/10"), 0);
  Audio->Clock = 1990;  // play time 990
  Settle();
  EXPECT_EQ(Journal.Count("stop talk.wav/10"), 1);
  EXPECT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("free talk.wav") == 1; }));
}

// A jump lands inside a slide's sound: it is opened at the part already past, as long as some
// of it is left. Slides: [0, 5000) and [5000, 10000), repeating; slide 2 has 4000 ms of sound.
TEST_F(MusicPlayerFixture, AJumpStartsASlideSoundPartWay) {
  struct Case {
    double time;
    const char* opened;  // nullptr: nothing opened
  } cases[] = {
      {5000, "open talk.wav@0"},
      {6000, "open talk.wav@1000"},
      {6000.5, "open talk.wav@1000"},  // halves round to even
      {6001.5, "open talk.wav@1002"},
      {8999, "open talk.wav@3999"},
      {9000, nullptr},
      {16000, "open talk.wav@1000"},  // the second pass
      {2000, "open talk.wav@0"},      // five seconds ahead reach the next slide
  };
  Open({{5000, 5000}});
  SetSlideSound(1, u"talk.wav", 4000);
  ASSERT_TRUE(Player->Start());
  for (const Case& c : cases) {
    Journal.Clear();
    Player->SetTime(c.time, -1);
    ASSERT_TRUE(SettleReady()) << c.time;
    std::vector<std::string> expected;
    if (c.opened) expected.push_back(c.opened);
    std::vector<std::string> opened;
    for (const auto& line : Journal.Lines())
      if (line.rfind("open", 0) == 0) opened.push_back(line);
    EXPECT_EQ(opened, expected) << c.time;
  }
}

TEST_F(MusicPlayerFixture, ASynchronisedSequenceStartsAtTheShowTime) {
  // One pass is 10000 ms; the music of 20000 ms restarts with each pass. A pass that begins
  // within five seconds has its music opened from the start ahead of time.
  struct Case {
    double time;
    std::vector<std::string> opened;
  } cases[] = {
      {3000, {"open music.mp3@3000"}},
      {8000, {"open music.mp3@0", "open music.mp3@8000"}},
      {13000, {"open music.mp3@3000"}},
  };
  Open({{5000, 5000}});
  AddMusic(u"music.mp3", 20000, 20000);
  ASSERT_TRUE(Player->Start());
  Player->SetTime(0, -1);  // the music added by hand is scheduled from here on
  ASSERT_TRUE(SettleReady());
  for (const Case& c : cases) {
    Journal.Clear();
    Player->SetTime(c.time, -1);
    ASSERT_TRUE(SettleReady()) << c.time;
    std::vector<std::string> opened;
    for (const auto& line : Journal.Lines())
      if (line.rfind("open", 0) == 0) opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, c.opened) << c.time;
  }
}

// A looping play list: the next pass starts in the step its time comes, while the pass that
// has ended is still being stopped (a stop prepares the channel's next output from its file);
// otherwise the sound would break off between the passes for as long as that takes.
TEST_F(MusicPlayerFixture, ALoopsNextPassDoesNotWaitForTheEndedPassToStop) {
  Open({{60000}, false});
  AddMusic(u"music.mp3", 1000, 1000);
  Player->MusicSource()->PlayList->Loop = true;
  ASSERT_TRUE(Player->Start());
  Audio->Clock = 1000;
  Player->SetTime(0, -1);
  ASSERT_TRUE(SettleReady());
  Player->SetPlaying(true);
  // The passes within five seconds are opened ahead.
  ASSERT_TRUE(kyvtest::WaitFor([&] {
    return Journal.Count("play music.mp3") == 1 && Journal.Count("open music.mp3@0") == 5;
  }));
  Settle();
  Journal.HoldStops = true;
  Audio->Clock = 2000;  // the first pass ends, the second begins
  EXPECT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("play music.mp3") == 2; }, 2000));
  Journal.HoldStops = false;
  // The ended pass is stopped all the same, and freed.
  EXPECT_TRUE(kyvtest::WaitFor([&] {
    return Journal.Count("stop music.mp3/10") == 1 && Journal.Count("free music.mp3") == 1;
  }));
}

TEST_F(MusicPlayerFixture, WithoutASoundDeviceThePlayTimeFollowsTheMillisecondClock) {
  for (Output output : {Output::NoAudioPlayer, Output::NoDevice}) {
    SCOPED_TRACE(output == Output::NoDevice ? "an audio player without a device"
                                            : "no audio player");
    Open({{5000}}, output);
    EXPECT_EQ(Player->AudioPlayer(), nullptr);
    EXPECT_EQ(Player->GetMasterVolume(), 0.0f);
    Player->SetMasterVolume(0.5f);  // nothing to set
    Player->MusicSource()->PlayList->AddFile(u"music.mp3", 60000);
    SetSlideSound(0, u"talk.wav", 1000);
    ASSERT_TRUE(Player->Start());
    Player->SetTime(100, -1);
    // Every channel comes back empty; the items count as loaded.
    ASSERT_TRUE(SettleReady());
    Player->SetPlaying(true);
    Settle();
    const double a = Player->GetPlayTime();
    EXPECT_GE(a, 100);
    EXPECT_TRUE(kyvtest::WaitFor([&] { return Player->GetPlayTime() > a; }));
    Player->Stop();
    Player.Reset();
    if (Audio) {
      EXPECT_TRUE(Journal.Lines().empty());
    }
  }
}

// A paused show with synchronised music has nothing sounding: the player sleeps until a message
// comes instead of stepping every 5 ms, and wakes at once for the play that follows. Free-running
// music sounds on through a pause and keeps the steps.
TEST_F(MusicPlayerFixture, APausedPlayerSleepsUnlessFreeRunningMusicSounds) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synchronised music" : "free-running music");
    Open({{5000, 5000}, sync});
    AddMusic(u"music.mp3", 60000, 60000);
    ASSERT_TRUE(Player->Start());
    Audio->Clock = 1000;
    Player->SetTime(0, -1);
    ASSERT_TRUE(SettleReady());
    Player->SetPlaying(true);
    Settle();
    Audio->Clock = 1100;
    ASSERT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("play music.mp3") == 1; }));
    Player->SetPlaying(false);
    Settle();
    const std::uint64_t before = Player->StepCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t steps = Player->StepCount() - before;
    if (sync)
      EXPECT_LT(steps, 25u);  // 5 ms steps would be about 100
    else
      EXPECT_GE(steps, 30u);
    Player->SetPlaying(true);
    Settle();
    EXPECT_TRUE(Player->Playing());
    Player->Stop();
    Player.Reset();
    Journal.Clear();
  }
}

TEST_F(MusicPlayerFixture, AShowWithoutSlidesSchedulesNoSlideSounds) {
  // The pass length is 0 and there is no slide: nothing may divide by either.
  Open({{}, true});
  AddMusic(u"music.mp3", 20000, 20000);
  ASSERT_TRUE(Player->Start());
  Player->SetTime(3000, -1);
  EXPECT_TRUE(SettleReady());
  Player->SetPlaying(true);
  Settle();
  Audio->Clock = 10000;
  Settle();
  // Without a pass to repeat, the synchronised music plays once, from the show time.
  EXPECT_EQ(Journal.Count("open music.mp3@3000"), 1);
}

std::mutex LogLock;
std::vector<std::u16string> LogLines;

class CollectingLog : public TLog {
 public:
  void Output(const std::u16string& line) override {
    std::lock_guard guard(LogLock);
    LogLines.push_back(line);
  }
};

TEST_F(MusicPlayerFixture, ATimeRequestIsAnsweredWithinASecond) {
  Open({{5000, 5000}});
  TLog* previous = GetLog();
  previous->AddRef();
  SetLog(new CollectingLog());
  // The player's thread has not started: nobody takes the request over.
  Player->SetTime(500, -1);
  EXPECT_FALSE(Player->Ready());
  // A second request waits in the same queue entry, and the wait is logged once.
  Player->SetTime(700, 9000);
  EXPECT_EQ(Player->SentEndTime(), 9000);
  EXPECT_FALSE(Player->Ready());
  int logged = 0;
  {
    std::lock_guard guard(LogLock);
    for (const auto& line : LogLines) logged += line.find(u"did not take the time") != line.npos;
    LogLines.clear();
  }
  SetLog(previous);
  EXPECT_EQ(logged, 1);
  // Once the thread runs, the latest request holds.
  ASSERT_TRUE(Player->Start());
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Player->Ready(); }));
  EXPECT_DOUBLE_EQ(Player->GetPlayTime(), 700);
  EXPECT_DOUBLE_EQ(Player->EndTime(), 9000);
}

std::mutex LockLogLock;
std::vector<std::string> LockLogLines;
void CollectLockLog(const std::string& text) {
  std::lock_guard guard(LockLogLock);
  LockLogLines.push_back(text);
}

// The loader hangs in opening a file: stopping the player gives it the usual grace, reports it
// and goes on; the loader, let go later, ends on what it kept.
TEST_F(MusicPlayerFixture, StoppingGivesUpOnAStuckLoader) {
  Open({{5000}});
  SetSlideSound(0, u"talk.wav", 1000);
  Audio->Hold = true;
  ASSERT_TRUE(Player->Start());
  Player->SetTime(0, -1);
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Audio->Holding.load(); }));
  {
    std::lock_guard guard(LockLogLock);
    LockLogLines.clear();
  }
  SysLockLogHook = CollectLockLog;
  TRef<TMusicLoader> loader(Player->Loader());
  Player->Stop();
  SysLockLogHook = nullptr;
  {
    std::lock_guard guard(LockLogLock);
    ASSERT_EQ(LockLogLines.size(), 1u);
    EXPECT_EQ(LockLogLines[0].rfind("thread did not end", 0), 0u) << LockLogLines[0];
  }
  EXPECT_FALSE(Player->IsRunning());
  EXPECT_EQ(Player->AudioPlayer(), nullptr);
  Audio->Hold = false;
  EXPECT_TRUE(loader->WaitFor(5000));
}

// The engine retires a player through its kill thread: the whole stop runs there.
TEST_F(MusicPlayerFixture, TheKillThreadRetiresAPlayingPlayer) {
  Open({{5000}});
  SetSlideSound(0, u"talk.wav", 4000);
  ASSERT_TRUE(Player->Start());
  Audio->Clock = 1000;
  Player->SetTime(0, -1);
  ASSERT_TRUE(SettleReady());
  Player->SetPlaying(true);
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("play talk.wav") == 1; }));
  auto kill = MakeRef<TKillThread>();
  TRef<TMusicLoader> loader(Player->Loader());
  kill->Add(Player.Detach());
  kill->Terminate();
  kill->WaitFor();
  EXPECT_FALSE(loader->IsRunning());
  EXPECT_EQ(Journal.Count("stop talk.wav/10"), 1);
  // The sound of the slide's next pass, five seconds ahead, was opened too: both are freed.
  EXPECT_EQ(Journal.Count("open talk.wav@0"), 2);
  EXPECT_EQ(Journal.Count("free talk.wav"), 2);
}

TEST_F(MusicPlayerFixture, AStoppedPlayerAnswersAtOnce) {
  Open({{5000}});
  ASSERT_TRUE(Player->Start());
  Player->Stop();
  Player->SetTime(100, -1);  // the queue is closed
  EXPECT_FALSE(Player->Ready());
}

}  // namespace
}  // namespace kyv
