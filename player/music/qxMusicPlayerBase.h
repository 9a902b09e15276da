// What the engine asks of a show's music player, and the factory that makes one. The real player
// (qxKyvMusicPlayer2) and the clock-driven stand-in both derive from TCustomMusicPlayer, so the
// engine and the kill thread never need to know which one plays.
#pragma once

#include "core/base/TRef.h"
#include "player/threads/qxKyvThreads.h"

namespace kyv {

class TKyvSource;

class TCustomMusicPlayer : public TKyvThread {
 public:
  // Play state asked for by the engine; applied by the player's own thread.
  virtual void SetPlaying(bool playing) = 0;
  // Time >= 0 repositions (and pauses the player side); EndTime >= 0 becomes the end time.
  // Returns once the player has taken the request over.
  virtual void SetTime(double time, double endTime) = 0;
  virtual void SetEndTime(double endTime) = 0;
  // The presentation clock of the show while the engine plays; never beyond the end time.
  virtual double GetPlayTime() = 0;
  virtual float GetMasterVolume() = 0;
  virtual void SetMasterVolume(float volume) = 0;
  // Every scheduled item has its channel (or the player plays).
  virtual bool Ready() const = 0;
  // The last end time the engine handed in.
  virtual double SentEndTime() const = 0;
  virtual TKyvSource* Source() const = 0;
};

// Makes the music player of an open show; ownsSource: the player takes over one reference.
using TMusicPlayerFactory = TRef<TCustomMusicPlayer> (*)(TKyvSource* source, bool ownsSource);

// The factory the engine uses. Never null: unset, it answers the clock-driven stand-in.
TMusicPlayerFactory GetMusicPlayerFactory();
// nullptr restores the stand-in.
void SetMusicPlayerFactory(TMusicPlayerFactory factory);

}  // namespace kyv
