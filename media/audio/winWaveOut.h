// The sound output over DirectSound: the device and its ring buffers with cursor arithmetic,
// volume in hundredths of a decibel and the fade-out of queued samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/qxWaveOut.h"
#include "platform/dsound/DSound.h"

namespace kyv {

class TDumbWindow;

class TDSWaveOut : public TWaveOut {
 public:
  TDSWaveOut();
  TRef<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, std::int32_t size) override;
  win::IDirectSound* Device() const { return FDevice; }

 protected:
  void Dispose() override;

 private:
  win::IDirectSound* FDevice = nullptr;  // owned
};

class TDSWaveOutBuf : public TWaveOutBuf {
 public:
  TDSWaveOutBuf(TWaveOut* device, const TAudioFormat& format, std::int32_t size);
  // False when DirectSound refused the buffer.
  bool CreateSoundBuffer(win::IDirectSound* sound);

  float GetVolume() override;
  void SetVolume(float volume) override;
  bool PushData() override;
  bool Start() override;
  void Stop() override;
  std::int64_t GetPosition() override;
  std::int64_t FadeOut(std::int32_t ms) override;

  // Bytes that can be written without reaching the play cursor (one frame always kept free).
  std::int32_t FreeSpace();
  win::IDirectSoundBuffer* SoundBuffer() const { return FBuffer; }
  bool Started() const { return FStarted; }
  const std::u16string& LastErrorText() const { return FErrorText; }
  // How often Start tries a buffer that is lost before it gives up.
  static constexpr int StartTries = 100;

 protected:
  void Dispose() override;

 private:
  bool WriteBlock(const std::uint8_t* data, std::int32_t count);

  win::WAVEFORMATEX FWaveFormat{};
  win::IDirectSoundBuffer* FBuffer = nullptr;  // owned
  bool FStarted = false;
  float FVolume = -1;
  std::int32_t FWriteOffset = 0;
  std::vector<std::uint8_t> FStaging;
  std::uint32_t FLastPlay = 0;
  std::int64_t FWrapped = 0;
  win::HRESULT FError = 0;
  std::u16string FErrorText;
};

// Linear volume (0..1) to hundredths of a decibel, 600 per halving, and back.
std::int32_t LinearToHundredths(float volume);
float HundredthsToLinear(std::int32_t hundredths);
// "DSERR_..." or "Unknown DSERR_ERROR = $XXXXXXXX".
std::u16string DSErrorText(win::HRESULT code);

// Makes the DirectSound device the current output device when there is one.
void RegisterDSWaveOut();
void winWaveOutInitialization();

}  // namespace kyv
