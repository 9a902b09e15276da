/*
 * Checks the music player whose play time comes from the millisecond clock, with that clock
 * replaced by a counter the tests step by hand. The fixture installs the counter before it builds
 * a one-slide source, and each test makes its players on that source. Play times can therefore be
 * compared exactly, without waiting.
 */
#include "player/music/qxClockMusicPlayer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/base/TickTimer.h"
#include "platform/os/WinTime.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

// Carries on from one test to the next, so expectations rest on differences, not on its value.
std::atomic<win::DWORD> Now{50000};
win::DWORD StepClock() {
  return Now.load();
}

class ClockMusicPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    FBefore = win::SetMillisecondSource(StepClock);
    ResetMillisecondClock();
    Project = ParseIniText("[Main]\n[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\n");
    Accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    Source = MakeRef<TKyvSource>(Accessor.Get(), Project.Get(), false);
  }
  // Puts back the source saved in SetUp, because the clock source is shared by the whole process.
  void TearDown() override {
    win::SetMillisecondSource(FBefore);
    ResetMillisecondClock();
  }
  static void Advance(win::DWORD ms) { Now += ms; }

  win::TMillisecondSource FBefore = nullptr;
  TRef<TIniFile> Project;
  TRef<TFileAccessor> Accessor;
  TRef<TKyvSource> Source;
};

TEST_F(ClockMusicPlayer, PlayTimeRunsWithTheClockOnlyWhilePlayingAndNeverPassesTheEnd) {
  TRef<TCustomMusicPlayer> music = CreateClockMusicPlayer(Source.Get(), false);
  ASSERT_TRUE(music->Start());
  EXPECT_TRUE(music->Ready());  // repositioned to 0 at creation
  EXPECT_EQ(music->GetPlayTime(), 0.0);
  Advance(300);
  EXPECT_EQ(music->GetPlayTime(), 0.0);  // paused: the clock does not move it
  music->SetTime(1000, 4000);
  EXPECT_TRUE(music->Ready());
  EXPECT_EQ(music->SentEndTime(), 4000.0);
  music->SetPlaying(true);
  Advance(250);
  EXPECT_EQ(music->GetPlayTime(), 1250.0);
  music->SetPlaying(false);
  Advance(500);
  EXPECT_EQ(music->GetPlayTime(), 1250.0);
  music->SetPlaying(true);
  Advance(2000);
  EXPECT_EQ(music->GetPlayTime(), 3250.0);
  Advance(2000);
  EXPECT_EQ(music->GetPlayTime(), 4000.0);  // capped at the end time
  // Moving the end alone keeps the player running; a time pauses it there.
  music->SetEndTime(6000);
  // The cap applies to the reading only: 3250 + 2000 had already reached 5250, which shows once
  // the end lies beyond it.
  EXPECT_EQ(music->GetPlayTime(), 5250.0);
  EXPECT_EQ(music->SentEndTime(), 6000.0);
  // An end of -1 keeps the one sent before, here 6000.
  music->SetTime(500, -1);
  Advance(100);
  EXPECT_EQ(music->GetPlayTime(), 500.0);
  EXPECT_EQ(music->SentEndTime(), 6000.0);
  music->SetPlaying(true);  // a time dropped the requested play state, so this starts again
  Advance(100);
  EXPECT_EQ(music->GetPlayTime(), 600.0);
  EXPECT_EQ(music->Source(), Source.Get());
}

// The volume of 0.25 marks the players made here, so the test can tell which factory ran.
TRef<TCustomMusicPlayer> OtherFactory(TKyvSource* source, bool ownsSource) {
  auto music = CreateClockMusicPlayer(source, ownsSource);
  music->SetMasterVolume(0.25f);
  return music;
}

TEST_F(ClockMusicPlayer, FactoryCanBeReplacedAndRestored) {
  const TMusicPlayerFactory before = GetMusicPlayerFactory();  // the player's start-up chose it
  SetMusicPlayerFactory(&OtherFactory);
  EXPECT_EQ(GetMusicPlayerFactory()(Source.Get(), false)->GetMasterVolume(), 0.25f);
  // Null selects the clock player's factory, which need not be the one saved above; hence the
  // separate restore.
  SetMusicPlayerFactory(nullptr);
  EXPECT_EQ(GetMusicPlayerFactory(), &CreateClockMusicPlayer);
  SetMusicPlayerFactory(before);
}

TEST_F(ClockMusicPlayer, AnOwnedSourceGoesWithThePlayerOnTheKillThread) {
  // This is the reference the owning player gives up when it goes. Without it the player would
  // release the fixture's own.
  Source->AddRef();
  TRef<TCustomMusicPlayer> music = CreateClockMusicPlayer(Source.Get(), true);
  music->Start();
  auto kill = MakeRef<TKillThread>();
  kill->Add(music.Detach());
  // Terminating first does not drop the queued player: the thread still retires it before it ends,
  // as the empty count shows.
  kill->Terminate();
  kill->WaitFor();
  EXPECT_EQ(kill->PendingCount(), 0);
  EXPECT_EQ(Source->RefCount(), 1);  // only the test's own reference is left
}

}  // namespace
}  // namespace kyv
