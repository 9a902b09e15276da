// Inside of the sound layer: the process-wide mixer that every buffer belongs to, shared by the
// null device and the SDL device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dsound/DSound.h"
#include "platform/dsound/DSoundNull.h"

namespace win {
namespace dsound {

class SoundBuffer;

class Engine {
 public:
  static Engine& Get();

  // --- protected by Lock: the buffer list, every buffer's cursors and state, the device state
  std::mutex Lock;
  std::condition_variable Changed;  // a buffer was polled, started or released
  std::vector<SoundBuffer*> Buffers;
  SoundBackend Wanted = SoundBackend::Auto;
  SoundBackend Active = SoundBackend::Auto;
  int DeviceRefs = 0;
  std::uint64_t NextSerial = 1;

  // Null device: frames played = BaseFrames + ElapsedMs x rate x (1 + Skew ppm), counted from
  // the last rebase.
  DWORD LastMs = 0;
  std::uint64_t ElapsedMs = 0;
  std::uint64_t BaseFrames = 0;
  std::uint64_t DoneFrames = 0;
  std::int32_t SkewPpm = 0;
  bool Capturing = false;
  // Like the SDL device, the null device starts playing at the first Play: a capture holds
  // nothing before it.
  bool Opened = false;
  std::vector<std::int16_t> Capture;
  int LosePlays = 0;
  int LoseLocks = 0;
  int FailPlays = 0;
  // Polls are let through one by one (HoldNullDevicePolls).
  bool HoldPolls = false;

  // SDL device: the last callback's time (µs of CLOCK_MONOTONIC) and frame count, so that the
  // play cursor moves smoothly between callbacks.
  std::uint32_t SdlDevice = 0;
  std::int64_t CallbackUs = 0;
  std::uint32_t CallbackFrames = 0;

  // Chooses the backend when no device exists; false when SDL audio cannot start.
  bool OpenDevice();
  void CloseDevice();
  // The null device plays up to the clock's present reading.
  void CatchUpLocked();
  void RebaseLocked();
  // Stops holding polls back.
  void ReleasePollsLocked();
  // Sums `frames` frames of every playing buffer into out (may be nil when only cursors and the
  // capture matter) and advances their cursors.
  void MixLocked(std::int16_t* out, std::uint32_t frames);
  int PlayingCountLocked() const;
};

// SDL device of the engine (DSoundSdl.cpp).
bool SdlInit();
// Whether the device opens (it is closed again at once); a driver without a device (one without
// a sound card starts all the same) is shut down again.
bool SdlProbe();
// Opens and starts the device when it is not open; false when it cannot be opened.
bool SdlEnsureOpen(Engine& engine);
void SdlClose(Engine& engine);
std::int64_t MonotonicMicroseconds();

class SoundBuffer final : public IDirectSoundBuffer {
 public:
  SoundBuffer(const WAVEFORMATEX& format, DWORD size);

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override;
  HRESULT Restore() override;

  // --- protected by the engine's lock
  WAVEFORMATEX Format;
  DWORD Size;
  DWORD FrameBytes;
  std::uint64_t Serial = 0;
  std::uint64_t Consumed = 0;            // bytes played since creation
  std::uint64_t ConsumedAtCallback = 0;  // Consumed before the last SDL callback
  bool Playing = false;
  bool Looping = false;
  LONG Volume = 0;
  float Gain = 1.0f;
  std::uint32_t Polls = 0;
  // While the engine holds polls: polls still let through, and whether a thread waits to poll.
  std::uint32_t PollsAllowed = 0;
  bool PollWaiting = false;

  // The ring. Lock takes DataLock and Unlock gives it back, so that the mixer never reads bytes
  // that are being rewritten (the fade rewrites queued bytes).
  std::vector<std::uint8_t> Ring;
  std::mutex DataLock;
  std::atomic<bool> Locked{false};  // between Lock and Unlock

 private:
  ~SoundBuffer() override = default;
  std::uint32_t FRefs = 1;  // protected by the engine's lock
};

}  // namespace dsound
}  // namespace win
