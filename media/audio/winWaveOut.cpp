/*
 * Plays PCM sound through a looping DirectSound buffer that serves as a ring. At start-up the
 * device is created and, if DirectSound gave one, handed over as the current output device, which
 * then makes the buffers. Each refill measures the room behind the play cursor, pulls that much
 * from FillCallback into a staging block and copies it in at the write offset. CreateSoundBuffer
 * has to succeed before a buffer can play, and the laps of the ring are counted only when the
 * position is read, so it must be read at least once per lap.
 */
#include "media/audio/winWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/os/winDumbWindow.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// The hidden window DirectSound's cooperative level is set on; made once per process.
win::HWND SoundWindow() {
  // A failure is remembered too: the null handle stays the answer for the rest of the run, with no
  // second attempt.
  static win::HWND window = [] {
    try {
      auto* w = new TDumbWindow();  // kept for the whole run
      w->SetBounds(-16, -16, 12, 12);
      return w->Handle;
    } catch (...) {
      GetLog()->Write(u"winWaveOut: no hidden window for the sound device");
      return static_cast<win::HWND>(nullptr);
    }
  }();
  return window;
}

}  // namespace

std::int32_t LinearToHundredths(float volume) {
  double v = std::clamp(static_cast<double>(volume), 0.0, 1.0);
  // Zero must leave here, as the logarithm below would divide by it.
  if (v <= 0) return win::DSBVOLUME_MIN;
  // Each halving costs 600: 0.5 gives -600 and 0.25 gives -1200. The output channel's floor of
  // 0.00001 gives about -9966, still just above the minimum.
  double h = std::nearbyint(-600.0 * std::log2(1.0 / v));
  return static_cast<std::int32_t>(std::clamp(h, -10000.0, 0.0));
}

float HundredthsToLinear(std::int32_t hundredths) {
  if (hundredths >= 0) return 1.0f;
  if (hundredths <= win::DSBVOLUME_MIN) return 0.0f;
  return static_cast<float>(std::exp2(hundredths / 600.0));
}

std::u16string DSErrorText(win::HRESULT code) {
  switch (code) {
    case win::DSERR_INVALIDPARAM:
      return u"DSERR_INVALIDPARAM";
    case win::DSERR_INVALIDCALL:
      return u"DSERR_INVALIDCALL";
    case win::DSERR_PRIOLEVELNEEDED:
      return u"DSERR_PRIOLEVELNEEDED";
    case win::DSERR_BUFFERLOST:
      return u"DSERR_BUFFERLOST";
    default:
      return u"Unknown DSERR_ERROR = $" + IntToHexDigits(static_cast<std::uint32_t>(code), 8);
  }
}

TDSWaveOut::TDSWaveOut() {
  win::IDirectSound8* sound8 = nullptr;
  // Tries the newer interface first and falls back to the old one. When both fail FDevice stays
  // null, which is what registration and CreateBuffer test for.
  if (win::DirectSoundCreate8(nullptr, &sound8, nullptr) == win::DS_OK && sound8) {
    FDevice = sound8;
  } else {
    win::IDirectSound* sound = nullptr;
    if (win::DirectSoundCreate(nullptr, &sound, nullptr) == win::DS_OK) FDevice = sound;
  }
  if (FDevice) FDevice->SetCooperativeLevel(SoundWindow(), win::DSSCL_PRIORITY);
}

void TDSWaveOut::Dispose() {
  if (FDevice) FDevice->Release();
  FDevice = nullptr;
  TWaveOut::Dispose();
}

TRef<TWaveOutBuf> TDSWaveOut::CreateBuffer(const TAudioFormat& format, std::int32_t size) {
  if (!FDevice || Failed()) return nullptr;
  auto buffer = MakeRef<TDSWaveOutBuf>(this, format, size);
  // On refusal the reference drops the half-made buffer; its Dispose copes with a null FBuffer.
  if (!buffer->CreateSoundBuffer(FDevice)) return nullptr;
  return buffer;
}

TDSWaveOutBuf::TDSWaveOutBuf(TWaveOut* device, const TAudioFormat& format, std::int32_t size)
    : TWaveOutBuf(device, format, size) {}

bool TDSWaveOutBuf::CreateSoundBuffer(win::IDirectSound* sound) {
  // A negative volume means not known yet, so the first GetVolume asks DirectSound.
  FVolume = -1;
  // As large as the ring, so the largest refill, the ring less one frame, fits.
  FStaging.assign(static_cast<std::size_t>(std::max(FSize, 0)), 0);
  FWaveFormat.wFormatTag = win::WAVE_FORMAT_PCM;
  FWaveFormat.nChannels = static_cast<win::WORD>(FFormat.Channels);
  FWaveFormat.nSamplesPerSec = static_cast<win::DWORD>(FFormat.SampleRate);
  FWaveFormat.nAvgBytesPerSec =
      static_cast<win::DWORD>(FFormat.SampleRate * FFormat.Channels * FFormat.BitsPerSample / 8);
  FWaveFormat.nBlockAlign = static_cast<win::WORD>(FFormat.Channels * FFormat.BitsPerSample / 8);
  FWaveFormat.wBitsPerSample = static_cast<win::WORD>(FFormat.BitsPerSample);
  FWaveFormat.cbSize = 0;
  win::DSBUFFERDESC desc{};
  desc.dwSize = 40;
  // Global focus keeps the sound audible while another program's window is active; without volume
  // control SetVolume would have no effect.
  desc.dwFlags = win::DSBCAPS_GETCURRENTPOSITION2 | win::DSBCAPS_GLOBALFOCUS |
                 win::DSBCAPS_CTRLVOLUME | win::DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = static_cast<win::DWORD>(FSize);
  desc.lpwfxFormat = &FWaveFormat;
  return sound->CreateSoundBuffer(&desc, &FBuffer, nullptr) == win::DS_OK;
}

void TDSWaveOutBuf::Dispose() {
  Stop();
  if (FBuffer) FBuffer->Release();
  FBuffer = nullptr;
  TWaveOutBuf::Dispose();
}

std::int64_t TDSWaveOutBuf::GetPosition() {
  win::DWORD play = 0;
  if (FBuffer && FBuffer->GetCurrentPosition(&play, nullptr) == win::DS_OK) {
    // A cursor lower than last time has gone round once. In a ring of 352800 bytes, 352000
    // followed by 800 gives position 353600. A whole lap between two calls would go unnoticed.
    if (play < FLastPlay) FWrapped += FSize;
    FLastPlay = play;
  } else {
    play = 0;
  }
  return FWrapped + play;
}

std::int32_t TDSWaveOutBuf::FreeSpace() {
  win::DWORD play = 0, write = 0;
  if (!FBuffer || FBuffer->GetCurrentPosition(&play, &write) != win::DS_OK) return 0;
  const std::int32_t f = FFrameSize;
  // The play cursor is rounded down to a whole frame. With 4-byte frames, play 1002 and write
  // offset 400 give 600, of which 596 are reported.
  std::int32_t free = f * (static_cast<std::int32_t>(play) / f) - FWriteOffset;
  // Equal cursors count as an empty ring, so the first fill gets everything but one frame.
  if (free <= 0) free += FSize;
  if (free <= f) return 0;
  // One frame always stays between the write offset and the play cursor: a write that reached
  // the cursor would make a full buffer read as an empty one, and the next refill would write
  // over the sound not yet played (whenever the cursor has not moved between two refills).
  return free - f;
}

bool TDSWaveOutBuf::WriteBlock(const std::uint8_t* data, std::int32_t count) {
  FError = 0;
  FErrorText.clear();
  void* p1 = nullptr;
  void* p2 = nullptr;
  win::DWORD n1 = 0, n2 = 0;
  win::HRESULT hr = FBuffer->Lock(static_cast<win::DWORD>(FWriteOffset),
                                  static_cast<win::DWORD>(count), &p1, &n1, &p2, &n2, 0);
  // The write offset has not moved yet, so the caller can retry the same block.
  if (hr != win::DS_OK) {
    FError = hr;
    FErrorText = DSErrorText(hr);
    return false;
  }
  std::memcpy(p1, data, n1);
  // A block that runs past the end of the ring comes back as two parts, the second at its start.
  if (static_cast<std::int32_t>(n1) < count && p2) std::memcpy(p2, data + n1, count - n1);
  FWriteOffset += count;
  if (FWriteOffset >= FSize) FWriteOffset -= FSize;
  FBuffer->Unlock(p1, n1, p2, n2);
  return true;
}

bool TDSWaveOutBuf::PushData() {
  if (!FillCallback || !FBuffer) return false;
  std::int32_t free = FreeSpace();
  if (free == 0) return true;
  // Called once per refill, outside the retry loop: the staging block keeps the data, so a failed
  // write loses no sound from the source.
  std::int32_t n = FillCallback(FStaging.data(), std::ssize(FStaging), free);
  if (n < 1) return false;
  for (int tries = 1; !WriteBlock(FStaging.data(), n); ++tries) {
    if (tries >= 10) {
      std::string text = "TDSWaveOutBuf.PushData Error " + UTF16ToUTF8(FErrorText);
      KYV_ASSERT_FAIL(text);
    }
    TimerSleep(10);
  }
  return true;
}

bool TDSWaveOutBuf::Start() {
  if (FStarted) return true;
  if (!FBuffer) return false;
  // A buffer that stays lost would hold the worker for ever: give up after about a second and
  // leave the channel silent.
  for (int tries = 1;; ++tries) {
    win::HRESULT hr = FBuffer->Play(0, 0, win::DSBPLAY_LOOPING);
    if (hr >= 0) break;
    if (hr != win::DSERR_BUFFERLOST) {
      // The device passed the start-up check but cannot play now: its cursor would never move.
      GetLog()->Write(u"TDSWaveOutBuf.Start: the sound device refused to play (" + DSErrorText(hr) +
                      u"), no sound from it from now on");
      if (FDevice) FDevice->MarkFailed();
      return false;
    }
    if (tries >= StartTries) {
      GetLog()->Write(u"TDSWaveOutBuf.Start: the buffer stays lost, the channel is silent");
      return false;
    }
    FBuffer->Restore();
    TimerSleep(10);
  }
  FStarted = true;
  return true;
}

void TDSWaveOutBuf::Stop() {
  // Makes repeated calls harmless: the worker stops the buffer twice after a fade, and Dispose
  // stops it again.
  if (!FStarted) return;
  FBuffer->Stop();
  FStarted = false;
}

void TDSWaveOutBuf::SetVolume(float volume) {
  FVolume = std::clamp(volume, 0.0f, 1.0f);
  if (FBuffer) FBuffer->SetVolume(LinearToHundredths(FVolume));
}

float TDSWaveOutBuf::GetVolume() {
  if (FVolume >= 0) return FVolume;
  win::LONG h = 0;
  if (!FBuffer || FBuffer->GetVolume(&h) != win::DS_OK) {
    FVolume = 0;
  } else {
    FVolume = HundredthsToLinear(h);
  }
  return FVolume;
}

// Tops up the ring, then scales the samples already queued in place. The result is the position at
// which the caller may stop the buffer.
std::int64_t TDSWaveOutBuf::FadeOut(std::int32_t ms) {
  if (!PushData()) return GetPosition();
  win::DWORD play = 0, write = 0;
  // No position is below -1, so the worker's wait for the fade ends at once.
  if (FBuffer->GetCurrentPosition(&play, &write) != win::DS_OK) return -1;
  const std::int32_t f = FFrameSize;
  // Starts at the write cursor, rounded up to a whole frame, because DirectSound is already
  // committed to what lies between the play and write cursors.
  std::int32_t cursor = (static_cast<std::int32_t>(write) + f - 1) / f * f;
  if (cursor >= FSize) cursor -= FSize;
  std::int32_t n = FWriteOffset - cursor;
  if (n < 0) n += FSize;
  void* p1 = nullptr;
  void* p2 = nullptr;
  win::DWORD n1 = 0, n2 = 0;
  if (n > 0 && FBuffer->Lock(static_cast<win::DWORD>(cursor), static_cast<win::DWORD>(n), &p1, &n1,
                             &p2, &n2, 0) == win::DS_OK) {
    const std::int64_t perSecond = static_cast<std::int64_t>(FFormat.SampleRate) * f;
    // A fade of no length silences everything queued.
    const std::int64_t step = ms > 0 ? (2000LL << 30) / (ms * perSecond) : (1LL << 30);
    // The gain is fixed point with 1.0 as 2^30, lowered after each 16-bit sample. For 100 ms at
    // 44100 Hz stereo that is 8820 samples and a step of 121739.
    std::int64_t g = 1LL << 30;
    // The gain is captured by reference, so the second part of a wrapped block continues the ramp
    // where the first ended.
    auto ramp = [&](void* part, win::DWORD bytes) {
      auto* s = static_cast<std::int16_t*>(part);
      for (win::DWORD i = 0; i < bytes / 2; ++i) {
        if (g <= 0) {
          s[i] = 0;
          continue;
        }
        // At full gain the shifted factor is 0x4000 and the sample stays as it is; the product
        // fits in 32 bits.
        s[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(g >> 16) * s[i] / 0x4000);
        g -= step;
      }
    };
    if (p1) ramp(p1, n1);
    if (p2) ramp(p2, n2);
    FBuffer->Unlock(p1, n1, p2, n2);
  }
  // Adds the fade's length in bytes: 100 ms at 44100 Hz with 4-byte frames is 17640.
  return GetPosition() + static_cast<std::int64_t>(ms) * FFormat.SampleRate * f / 1000;
}

void RegisterDSWaveOut() {
  auto* device = new TDSWaveOut();
  if (device->Device()) {
    // Hands over the reference made by new; without a device it is freed here instead, and the
    // current output device is left as it was.
    SetWaveOutDevice(device);
  } else {
    GetLog()->Write(u"winWaveOut: no sound device");
    device->Free();
  }
}

void winWaveOutInitialization() {
  BeginTimerPeriod(1);
  RegisterDSWaveOut();
}

}  // namespace kyv
