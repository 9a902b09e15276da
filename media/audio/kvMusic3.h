// The music player the show's playback uses: channels opened by file name and start position,
// a master volume, and the presentation clock that playback follows while music plays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TChannel;
class TMusicPlayer;
class TStream;

class TMusicPlayer : public TRefObject {
 public:
  // Opens a music file for the player (sender, file name); nil when it cannot.
  using TStreamOpenHook = std::function<TRef<TStream>(TMusicPlayer*, const std::u16string&)>;

  virtual bool HasDevice() = 0;
  virtual void SetMasterVolume(float volume) { FMasterVolume = volume; }
  // Milliseconds.
  virtual double GetClock() = 0;
  virtual TRef<TChannel> OpenChannel(const std::u16string& fileName, double positionMs) = 0;

  float MasterVolume() const { return FMasterVolume; }
  TStreamOpenHook StreamOpen;

 protected:
  float FMasterVolume = 1.0f;
};

class TChannel : public TRefObject {
 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual std::u16string GetFileName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual std::int64_t GetDuration() = 0;
  // Milliseconds in the file.
  virtual std::int64_t GetPosition() = 0;
  virtual bool Seek(std::int64_t positionMs) = 0;
  virtual bool Play(std::int32_t fadeMs) = 0;
  virtual bool Stop(std::int32_t fadeMs) = 0;
  virtual bool IsPlaying() = 0;
};

// Makes the show's music player; nil while no implementation is installed.
using TAudioPlayerFactory = TRef<TMusicPlayer> (*)();
extern TAudioPlayerFactory AudioPlayerFactory;

}  // namespace kyv
