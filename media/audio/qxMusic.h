// The audio player over the sound output: channels that open their file (or composite
// description) through the decoder chain and play it through an output channel, and the
// presentation clock that follows a silent output channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/kvThreads2.h"
#include "media/audio/kvMusic3.h"
#include "media/audio/qxAudioSource.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxWaveOut.h"

namespace kyv {

class TAudioChannel;

// Silence of no length: reports every request as delivered and writes nothing.
class TDumbSource : public TAudioSource {
 public:
  using TAudioSource::TAudioSource;
  std::int32_t Read(void* buffer, std::int32_t count) override;
};

// The mixer of a composite description, or nil when the name is none, does not load or
// positionMs is not inside it.
TRef<TAudioSource> CreateSourceForFile(const std::u16string& fileName, double positionMs,
                                       std::int32_t rate, const TItemSourceMethod& itemSource);

class TAudioPlayer : public TMusicPlayer {
 public:
  enum TClockState : std::int32_t {
    ClockNoDevice = -1,
    ClockIdle = 0,
    ClockStarting = 1,
    ClockLocked = 2
  };

  explicit TAudioPlayer(std::int32_t rate);

  // False also once the device refused to play: it counts as none from then on.
  bool HasDevice() override { return FDevice && !FDevice->Failed(); }
  void SetMasterVolume(float volume) override;
  double GetClock() override;
  TRef<TChannel> OpenChannel(const std::u16string& fileName, double positionMs) override;
  virtual TRef<TAudioSource> CreateSource(const std::u16string& fileName, double positionMs);

  TWaveOut* Device() const { return FDevice.Get(); }
  const TAudioFormat& Format() const { return FFormat; }
  TClockState ClockState() const { return FClockState; }
  double ClockOffset() const { return FOffset; }

 protected:
  void Dispose() override;

 private:
  friend class TAudioChannel;

  TRef<TWaveOut> FDevice;
  TAudioFormat FFormat;
  TCriticalSection* FLock = nullptr;      // owned; guards FChannels
  std::vector<TAudioChannel*> FChannels;  // not referenced: each channel removes itself

  // --- read and written only by the thread that reads the clock
  TRef<TWaveOutChannel> FSilent;
  TClockState FClockState = ClockIdle;
  std::uint32_t FBaseTick = 0;
  double FOffset = 0;
  double FDelta = 0;
  double FLast = 0;
};

class TAudioChannel : public TChannel {
 public:
  TAudioChannel(TAudioPlayer* player, const std::u16string& fileName, double positionMs);

  TMusicPlayer* GetPlayer() override { return FPlayer.Get(); }
  std::u16string GetFileName() override { return FFileName; }
  float GetVolume() override { return FVolume; }
  void SetVolume(float volume) override;
  std::int64_t GetDuration() override { return FDuration; }
  std::int64_t GetPosition() override;
  bool Seek(std::int64_t positionMs) override;
  bool Play(std::int32_t fadeMs) override;
  bool Stop(std::int32_t fadeMs) override;
  bool IsPlaying() override;

  void ApplyVolume();

 protected:
  void Dispose() override;

 private:
  bool StopOutput(std::int32_t fadeMs);
  bool Rebuild(double positionMs);

  TRef<TAudioPlayer> FPlayer;
  std::u16string FFileName;
  std::int64_t FStart = 0;
  std::int64_t FDuration = 0;
  TRef<TWaveOutChannel> FOutput;
  float FVolume = 1.0f;
};

// Installs the audio player as the music-player factory.
void qxMusicInitialization();

}  // namespace kyv
