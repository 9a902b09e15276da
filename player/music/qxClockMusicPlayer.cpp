/*
 * Derives a play time from a millisecond clock and one base number, with no audio involved.
 * SetTime places the time and pauses it, SetPlaying switches the base between its two meanings,
 * and GetPlayTime reads it, each under FLock. The factory functions fall back to this player.
 */
#include "player/music/qxClockMusicPlayer.h"

#include <algorithm>
#include <atomic>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "show/source/qxKyvSource2.h"

namespace kyv {

TClockMusicPlayer::TClockMusicPlayer(TKyvSource* source, bool ownsSource)
    : FSource(source), FOwnsSource(ownsSource) {
  KYV_ASSERT(source != nullptr, "No KyvSource for KyvMusicPlayer");
  SetTime(0.0, -1.0);
}

bool TClockMusicPlayer::Start() {
  return true;
}

void TClockMusicPlayer::Dispose() {
  Stop();
  TCustomMusicPlayer::Dispose();
  if (FOwnsSource && FSource) FSource->Release();
  FSource = nullptr;
}

void TClockMusicPlayer::Step() {
  Events()->ProcessMessages();
  TimerSleep(5);
}

double TClockMusicPlayer::Clock() {
  return ReadMillisecondClock();
}

void TClockMusicPlayer::SetPlaying(bool playing) {
  if (playing == FRequestedPlaying) return;
  FRequestedPlaying = playing;
  double clock = Clock();
  std::lock_guard<std::mutex> lock(FLock);
  // The flip below must run only on a real change of state. Paused at 300 with the clock at 1000,
  // the base becomes 700; pausing again at 1500 turns it into 800.
  if (FPlaying == playing) return;
  // A fixed play time becomes a clock base, or back.
  FTimeBase = clock - FTimeBase;
  FPlaying = playing;
}

void TClockMusicPlayer::SetTime(double time, double endTime) {
  if (time >= 0.0) {
    // Repositioning pauses, and clearing the request lets a following SetPlaying(true) get past
    // its early return.
    FRequestedPlaying = false;
    FReady.store(false);
  }
  std::lock_guard<std::mutex> lock(FLock);
  if (endTime >= 0.0) {
    FSentEndTime = endTime;
    FEndTime = endTime;
  }
  if (time >= 0.0) {
    FPlaying = false;
    FTimeBase = time;
    FReady.store(true);  // nothing to load: repositioned means ready
  }
}

void TClockMusicPlayer::SetEndTime(double endTime) {
  // Any negative time makes SetTime skip repositioning, so playing goes on.
  SetTime(-2147483647.0, endTime);
}

double TClockMusicPlayer::GetPlayTime() {
  double clock = Clock();
  std::lock_guard<std::mutex> lock(FLock);
  double time = FPlaying ? clock - FTimeBase : FTimeBase;
  // Only the answer is capped: with an end of 500 and 800 elapsed it is 500, and raising the end
  // to 2000 then gives 800.
  return std::min(time, FEndTime);
}

bool TClockMusicPlayer::Playing() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPlaying;
}

float TClockMusicPlayer::GetMasterVolume() {
  std::lock_guard<std::mutex> lock(FLock);
  return FVolume;
}

void TClockMusicPlayer::SetMasterVolume(float volume) {
  std::lock_guard<std::mutex> lock(FLock);
  FVolume = volume;
}

double TClockMusicPlayer::SentEndTime() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSentEndTime;
}

TRef<TCustomMusicPlayer> CreateClockMusicPlayer(TKyvSource* source, bool ownsSource) {
  return TRef<TCustomMusicPlayer>::Adopt(new TClockMusicPlayer(source, ownsSource));
}

namespace {

std::atomic<TMusicPlayerFactory> MusicPlayerFactory{nullptr};

}  // namespace

TMusicPlayerFactory GetMusicPlayerFactory() {
  TMusicPlayerFactory factory = MusicPlayerFactory.load();
  // Storing null brings the clock player back.
  return factory ? factory : &CreateClockMusicPlayer;
}

void SetMusicPlayerFactory(TMusicPlayerFactory factory) {
  MusicPlayerFactory.store(factory);
}

}  // namespace kyv
