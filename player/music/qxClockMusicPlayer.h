// The music player of a show while no audio output plays it: its play time is the millisecond
// clock, kept and moved exactly as the real player keeps its presentation clock when there is
// no audio device. It answers every request at once on the caller's thread, so it needs no
// worker of its own; it is still a worker-thread object, so the kill thread retires it like
// the real one.
#pragma once

#include <atomic>
#include <mutex>

#include "core/base/TRef.h"
#include "player/music/qxMusicPlayerBase.h"

namespace kyv {

class TClockMusicPlayer : public TCustomMusicPlayer {
 public:
  // Takes over one reference of the source when ownsSource. A nil source is an assertion.
  TClockMusicPlayer(TKyvSource* source, bool ownsSource);

  // No worker is started: every request is applied when it is made.
  bool Start() override;

  void SetPlaying(bool playing) override;
  void SetTime(double time, double endTime) override;
  void SetEndTime(double endTime) override;
  // Playing: clock - TimeBase; paused: TimeBase; never beyond the end time.
  double GetPlayTime() override;
  float GetMasterVolume() override;
  void SetMasterVolume(float volume) override;
  bool Ready() const override { return FReady.load(); }
  double SentEndTime() const override;
  TKyvSource* Source() const override { return FSource; }

  bool Playing();
  bool RequestedPlaying() const { return FRequestedPlaying; }

 protected:
  void Dispose() override;
  void Step() override;
  // The clock the play time runs with.
  virtual double Clock();

 private:
  TKyvSource* FSource;  // counted when FOwnsSource
  bool FOwnsSource;
  bool FRequestedPlaying = false;  // GUI thread only
  std::atomic<bool> FReady{false};
  mutable std::mutex FLock;
  // --- protected by FLock
  bool FPlaying = false;
  double FTimeBase = 0.0;  // paused: the play time; playing: clock minus play time
  double FEndTime = 2147483647.0;
  double FSentEndTime = 0.0;
  float FVolume = 1.0f;
};

TRef<TCustomMusicPlayer> CreateClockMusicPlayer(TKyvSource* source, bool ownsSource);

}  // namespace kyv
