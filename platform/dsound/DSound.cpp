/*
 * Mixes the playing ring buffers into one 16-bit stereo stream and serves the buffer calls and
 * test controls around that mix. One Engine holds the buffer list, the device state and the lock
 * that guards them; a counted device opens the backend and buffers register themselves in the
 * list. With the null device time moves only when CatchUpLocked runs, so calls that read or change
 * playback run it first, under the engine's lock. Methods ending in Locked expect the caller to
 * hold that lock. The mixer takes a buffer's DataLock inside the engine's lock, so no thread may
 * wait for the engine's lock in the opposite order.
 */
#include "platform/dsound/DSound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/dsound/DSoundEngine.h"
#include "platform/os/WinDebug.h"
#include "platform/os/WinTime.h"

namespace win {
namespace dsound {

namespace {

// KYV_AUDIO wins over KYV_HEADLESS, and any value other than null or sdl falls through to the
// later checks. A display variable that is set but empty counts as no display.
bool WantsNull() {
  const char* chosen = std::getenv("KYV_AUDIO");
  if (chosen && std::strcmp(chosen, "null") == 0) return true;
  if (chosen && std::strcmp(chosen, "sdl") == 0) return false;
  const char* forced = std::getenv("KYV_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

// Turns hundredths of a decibel into an amplitude factor: -2000 gives 10^-1 = 0.1, and -600 gives
// about 0.5. The minimum is cut to true silence, where the formula would still leave 0.00001.
float GainOf(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  if (volume >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// Stands for one reference on the engine's device: CreateDevice opens it before constructing this,
// and the last Release closes it.
class SoundDevice final : public IDirectSound8 {
 public:
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    ULONG left = --FRefs;
    if (left == 0) {
      Engine::Get().CloseDevice();
      delete this;
    }
    return left;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                            void* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!desc || outer || desc->dwSize < 36 || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
      return DSERR_INVALIDPARAM;
    // The mix takes 16-bit mono or stereo at its own rate: all the output channels ask for.
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 ||
        f.nChannels > 2 || f.nSamplesPerSec != MixRate || f.nBlockAlign != f.nChannels * 2) {
      OutputDebugStringW(u"dsound: only 16-bit mono or stereo buffers at 44100 Hz are mixed");
      return DSERR_BADFORMAT;
    }
    // The size is rounded down to whole frames, so no frame straddles the ring's end: 10 bytes of
    // stereo become 8.
    auto* made = new SoundBuffer(f, desc->dwBufferBytes - desc->dwBufferBytes % f.nBlockAlign);
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> hold(engine.Lock);
    // Serials are not reused, unlike addresses, so WaitNullDevicePolls can tell a new buffer from
    // a released one.
    made->Serial = engine.NextSerial++;
    engine.Buffers.push_back(made);
    *buffer = made;
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }

 private:
  ~SoundDevice() override = default;
  std::atomic<ULONG> FRefs{1};
};

HRESULT CreateDevice(IDirectSound8** sound) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  if (!Engine::Get().OpenDevice()) return DSERR_NODRIVER;
  *sound = new SoundDevice();
  return DS_OK;
}

}  // namespace

Engine& Engine::Get() {
  // Never destroyed: buffers may still be released while the process ends.
  static Engine* engine = new Engine();
  return *engine;
}

// Only the first device chooses a backend; later ones share it and just raise the count. A failure
// leaves the count at 0 and Active at Auto, so the next attempt chooses afresh.
bool Engine::OpenDevice() {
  std::lock_guard<std::mutex> hold(Lock);
  if (DeviceRefs == 0) {
    SoundBackend backend = Wanted;
    if (backend == SoundBackend::Auto)
      backend = WantsNull() ? SoundBackend::Null : SoundBackend::Sdl;
    // A device that cannot be opened is no device: nothing would play into it, and a clock
    // that follows its cursors would follow cursors that never move.
    if (backend == SoundBackend::Sdl && (!SdlInit() || (SdlDevice == 0 && !SdlProbe())))
      return false;
    Active = backend;
    // Time that passed while no device existed must not be played now.
    RebaseLocked();
  }
  ++DeviceRefs;
  return true;
}

void Engine::CloseDevice() {
  std::unique_lock<std::mutex> hold(Lock);
  if (--DeviceRefs > 0) return;
  bool sdl = Active == SoundBackend::Sdl;
  // Auto stops CatchUpLocked from mixing and lets the next OpenDevice choose again.
  Active = SoundBackend::Auto;
  hold.unlock();
  // The callback takes the lock: close outside it.
  if (sdl) SdlClose(*this);
}

// Makes the present the new origin of the null clock while keeping the frames already counted. A
// caller that wants the time up to now played must catch up first.
void Engine::RebaseLocked() {
  LastMs = timeGetTime();
  ElapsedMs = 0;
  BaseFrames = DoneFrames;
}

// Unused permits are dropped too, so they cannot leak into a later hold. The caller must notify
// Changed afterwards to wake the waiting threads.
void Engine::ReleasePollsLocked() {
  HoldPolls = false;
  for (SoundBuffer* b : Buffers) b->PollsAllowed = 0;
}

void Engine::CatchUpLocked() {
  if (Active != SoundBackend::Null) return;
  DWORD now = timeGetTime();
  // Unsigned subtraction stays right when the millisecond counter wraps, and turns a step back
  // into a huge value that the next check catches.
  DWORD step = now - LastMs;
  // A step back, or more than 10 s without a single query, is a clock that was replaced (a
  // test's virtual clock coming or going), not time that passed.
  if (step > 10000) {
    RebaseLocked();
    return;
  }
  LastMs = now;
  ElapsedMs += step;
  // The target is computed from all the time since the rebase, not from this step: 1 ms is 44.1
  // frames, and dropping the fraction at each call would make the device run slow. 10 ms without
  // skew give 441 frames. Signed 64 bits would overflow after about 2.4 days.
  auto scaled = static_cast<__int128>(ElapsedMs) * MixRate * (1000000 + SkewPpm);
  auto target = BaseFrames + static_cast<std::uint64_t>(scaled / 1000000000);
  if (target <= DoneFrames) return;
  std::uint64_t frames = target - DoneFrames;
  DoneFrames = target;
  // With nothing to hear or record, the frames are only counted. While capturing, silence is mixed
  // as well, so that the capture keeps the gaps between sounds.
  if (PlayingCountLocked() == 0 && !Capturing) return;
  std::int16_t chunk[4096 * MixChannels];
  // Mixing in pieces bounds the stack buffer: a step of 10 s is 441000 frames, or 108 pieces.
  while (frames > 0) {
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 4096));
    MixLocked(chunk, n);
    if (Capturing && Opened) Capture.insert(Capture.end(), chunk, chunk + n * MixChannels);
    frames -= n;
  }
}

int Engine::PlayingCountLocked() const {
  int n = 0;
  for (SoundBuffer* b : Buffers) n += b->Playing ? 1 : 0;
  return n;
}

void Engine::MixLocked(std::int16_t* out, std::uint32_t frames) {
  // Sums are kept in 32 bits and clamped once at the end. 30000 + 10000 - 20000 gives 20000, where
  // clamping after each addition would give 12767.
  std::vector<std::int32_t> sum;
  if (out) sum.assign(static_cast<std::size_t>(frames) * MixChannels, 0);
  for (SoundBuffer* b : Buffers) {
    // Done for stopped buffers too, so that GetCurrentPosition sees no frames in flight for them
    // after the next mix.
    b->ConsumedAtCallback = b->Consumed;
    if (!b->Playing) continue;
    // Waits here while the application is between Lock and Unlock on this buffer.
    std::lock_guard<std::mutex> data(b->DataLock);
    const bool mono = b->Format.nChannels == 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Consumed keeps growing over the buffer's life; only its remainder is a place in the ring.
      auto at = static_cast<std::size_t>(b->Consumed % b->Size);
      if (!b->Looping && at + b->FrameBytes > b->Size) {
        b->Playing = false;
        break;
      }
      if (out) {
        std::int16_t l, r;
        std::memcpy(&l, &b->Ring[at], 2);
        if (mono) {
          r = l;
        } else {
          std::memcpy(&r, &b->Ring[at + 2], 2);
        }
        if (b->Volume == 0) {
          sum[i * 2] += l;
          sum[i * 2 + 1] += r;
        } else {
          sum[i * 2] += static_cast<std::int32_t>(std::lrint(l * b->Gain));
          sum[i * 2 + 1] += static_cast<std::int32_t>(std::lrint(r * b->Gain));
        }
      }
      b->Consumed += b->FrameBytes;
      // A one-shot buffer stops with Consumed at a multiple of Size, so the next Play starts from
      // the ring's beginning. With 8 bytes of stereo that is after two frames.
      if (!b->Looping && b->Consumed % b->Size == 0) {
        b->Playing = false;
        break;
      }
    }
  }
  if (!out) return;
  for (std::size_t i = 0; i < sum.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
}

SoundBuffer::SoundBuffer(const WAVEFORMATEX& format, DWORD size)
    : Format(format), Size(size), FrameBytes(format.nBlockAlign), Ring(size, 0) {}

ULONG SoundBuffer::AddRef() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  return ++FRefs;
}

// The buffer leaves the list under the lock, so the mixer cannot reach it once it is deleted.
ULONG SoundBuffer::Release() {
  Engine& engine = Engine::Get();
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    if (--FRefs > 0) return FRefs;
    engine.Buffers.erase(std::remove(engine.Buffers.begin(), engine.Buffers.end(), this),
                         engine.Buffers.end());
  }
  // The waits look at the playing buffers in the list, so removing one can complete them.
  engine.Changed.notify_all();
  delete this;
  return 0;
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  Engine& engine = Engine::Get();
  {
    std::unique_lock<std::mutex> hold(engine.Lock);
    // The predicate is tested before sleeping, so a permit already granted lets the poll straight
    // through. After 10 s the poll goes on without one, so a forgotten hold cannot block a feeding
    // thread forever.
    if (engine.HoldPolls) {
      PollWaiting = true;
      engine.Changed.notify_all();
      engine.Changed.wait_for(hold, std::chrono::seconds(10),
                              [&] { return !engine.HoldPolls || PollsAllowed > 0; });
      PollWaiting = false;
      if (PollsAllowed > 0) --PollsAllowed;
    }
    engine.CatchUpLocked();
    std::uint64_t heard = Consumed;
    if (engine.Active == SoundBackend::Sdl && ConsumedAtCallback < Consumed) {
      // The last callback's frames are being heard at the device's pace.
      std::int64_t since = MonotonicMicroseconds() - engine.CallbackUs;
      auto passed =
          static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) * MixRate / 1000000;
      // Frames of the last callback not yet heard. With 1024 frames and 10 ms gone, 441 have been
      // heard and 583 remain, so a stereo play cursor lies 2332 bytes behind the write cursor.
      // Once the whole callback's time has passed, the two meet.
      std::uint64_t lag =
          engine.CallbackFrames - std::min<std::uint64_t>(passed, engine.CallbackFrames);
      heard = std::max(ConsumedAtCallback, Consumed - std::min(Consumed, lag * FrameBytes));
    }
    if (play) *play = static_cast<DWORD>(heard % Size);
    if (write) *write = static_cast<DWORD>(Consumed % Size);
    ++Polls;
  }
  engine.Changed.notify_all();
  return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  *volume = Volume;
  return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  // Frames already due are mixed at the old volume before the new one applies.
  Engine::Get().CatchUpLocked();
  Volume = volume;
  Gain = GainOf(volume);
  return DS_OK;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                          DWORD* bytes2, DWORD) {
  if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
  Engine& engine = Engine::Get();
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    if (engine.LoseLocks > 0) {
      --engine.LoseLocks;
      return DSERR_BUFFERLOST;
    }
    if (offset >= Size || bytes == 0 || bytes > Size) return DSERR_INVALIDPARAM;
    // Refuses a second Lock before Unlock; locking DataLock twice on one thread would be
    // undefined.
    if (Locked.exchange(true)) return DSERR_INVALIDCALL;
    // Has to come before DataLock is taken, because mixing a playing buffer takes it as well.
    engine.CatchUpLocked();
  }
  // Taken after the engine's lock was given back: the mixer takes the engine's lock first.
  DataLock.lock();
  // In a ring of 100 bytes, 50 bytes from offset 80 give 20 bytes there and 30 at the start.
  DWORD first = std::min(bytes, Size - offset);
  *part1 = Ring.data() + offset;
  *bytes1 = first;
  if (part2) *part2 = first < bytes ? Ring.data() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  return DS_OK;
}

// The region arguments are ignored. Must be called on the thread that called Lock, since only a
// mutex's owner may unlock it.
HRESULT SoundBuffer::Unlock(void*, DWORD, void*, DWORD) {
  // Without the engine's lock: the mixer may hold it while it waits for DataLock.
  if (!Locked.load()) return DSERR_INVALIDCALL;
  DataLock.unlock();
  Locked.store(false);
  return DS_OK;
}

// The simulated failures answer before any state changes. Consumed is not reset, so a stopped
// buffer resumes where it was.
HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  Engine& engine = Engine::Get();
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    if (engine.LosePlays > 0) {
      --engine.LosePlays;
      return DSERR_BUFFERLOST;
    }
    if (engine.FailPlays > 0) {
      --engine.FailPlays;
      return DSERR_NODRIVER;
    }
  }
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    // Catching up before Playing is set keeps the time before the start out of this buffer's
    // cursor.
    engine.CatchUpLocked();
    engine.Opened = true;
    Playing = true;
    Looping = (flags & DSBPLAY_LOOPING) != 0;
  }
  // Playing before the device opens: its first callback already mixes this buffer.
  if (engine.Active == SoundBackend::Sdl && !SdlEnsureOpen(engine)) {
    std::lock_guard<std::mutex> hold(engine.Lock);
    Playing = false;
    return DSERR_NODRIVER;
  }
  engine.Changed.notify_all();
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  // Plays what is due first, so the cursor rests at the present moment and not at the last query.
  Engine::Get().CatchUpLocked();
  Playing = false;
  return DS_OK;
}

HRESULT SoundBuffer::Restore() {
  return DS_OK;
}

void SelectSoundBackend(SoundBackend backend) {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  Engine::Get().Wanted = backend;
}

SoundBackend ActiveSoundBackend() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  return Engine::Get().Active;
}

void ResetNullDevice() {
  Engine& e = Engine::Get();
  std::unique_lock<std::mutex> hold(e.Lock);
  e.Capture.clear();
  e.Capturing = false;
  e.Opened = false;
  e.DoneFrames = 0;
  e.SkewPpm = 0;
  e.LosePlays = e.LoseLocks = 0;
  // Must follow the clearing of DoneFrames, which it copies into BaseFrames; otherwise the old
  // count would come back at the next catch-up.
  e.RebaseLocked();
  e.ReleasePollsLocked();
  hold.unlock();
  e.Changed.notify_all();
}

std::uint64_t NullDeviceFrames() {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> hold(e.Lock);
  e.CatchUpLocked();
  return e.DoneFrames;
}

void StartNullCapture() {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> hold(e.Lock);
  // Mixes what is due while capturing is still off, so earlier frames stay out; StopNullCapture
  // does the same to keep its last ones.
  e.CatchUpLocked();
  e.Capturing = true;
}

void StopNullCapture() {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> hold(e.Lock);
  e.CatchUpLocked();
  e.Capturing = false;
}

std::vector<std::int16_t> TakeNullCapture() {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> hold(e.Lock);
  e.CatchUpLocked();
  // Leaves an empty capture behind; a running capture simply goes on.
  return std::exchange(e.Capture, {});
}

void SetNullDeviceSkew(std::int32_t ppm) {
  Engine& e = Engine::Get();
  std::lock_guard<std::mutex> hold(e.Lock);
  // The elapsed time is settled at the old speed and the clock rebased, or the new skew would also
  // rescale time already played.
  e.CatchUpLocked();
  e.RebaseLocked();
  e.SkewPpm = ppm;
}

void SkipNullDeviceFrames(std::uint32_t frames) {
  Engine& e = Engine::Get();
  {
    std::lock_guard<std::mutex> hold(e.Lock);
    e.CatchUpLocked();
    if (e.Active != SoundBackend::Null) return;
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(frames) * MixChannels);
    e.MixLocked(chunk.data(), frames);
    if (e.Capturing && e.Opened) e.Capture.insert(e.Capture.end(), chunk.begin(), chunk.end());
    // Both counts move, so the skipped frames come on top of the clock's. Raising DoneFrames alone
    // would make the device stand still until the clock had caught up.
    e.DoneFrames += frames;
    e.BaseFrames += frames;
  }
  e.Changed.notify_all();
}

void PumpNullDevice() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  Engine::Get().CatchUpLocked();
}

bool WaitNullDevicePolls(int minPlaying, int polls, DWORD timeoutMs) {
  Engine& e = Engine::Get();
  std::unique_lock<std::mutex> hold(e.Lock);
  std::map<std::uint64_t, std::uint32_t> start;
  auto done = [&] {
    int playing = 0;
    bool all = true;
    for (SoundBuffer* b : e.Buffers) {
      if (!b->Playing) continue;
      ++playing;
      // emplace keeps an existing entry, so each buffer counts from when it was first seen
      // playing, even if it starts during the wait. First seen at 7 polls and asked for 2 more, it
      // is done at 9.
      auto [it, fresh] = start.emplace(b->Serial, b->Polls);
      if (b->Polls - it->second < static_cast<std::uint32_t>(polls)) all = false;
    }
    return playing >= minPlaying && all;
  };
  return e.Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), done);
}

void HoldNullDevicePolls(bool on) {
  Engine& e = Engine::Get();
  {
    std::lock_guard<std::mutex> hold(e.Lock);
    if (on) {
      // Stays false unless the null device is active, so polls of an SDL device are not held.
      e.HoldPolls = e.Active == SoundBackend::Null;
    } else {
      e.ReleasePollsLocked();
    }
  }
  e.Changed.notify_all();
}

bool PassNullDevicePolls(int minPlaying, int polls, DWORD timeoutMs) {
  Engine& e = Engine::Get();
  std::unique_lock<std::mutex> hold(e.Lock);
  if (!e.HoldPolls) return false;
  for (SoundBuffer* b : e.Buffers)
    if (b->Playing) b->PollsAllowed += static_cast<std::uint32_t>(polls);
  e.Changed.notify_all();
  auto done = [&] {
    int playing = 0;
    for (SoundBuffer* b : e.Buffers) {
      if (!b->Playing) continue;
      ++playing;
      // Both conditions are needed: just after the grant the thread still shows as waiting, and
      // after its last permitted poll it may still be working on the buffer.
      if (b->PollsAllowed > 0 || !b->PollWaiting) return false;
    }
    return playing >= minPlaying;
  };
  // Ending the hold also zeroes the permits, which can look like success, so the hold is checked
  // again.
  return e.Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), done) && e.HoldPolls;
}

// Replaces the remaining counts, so zeros call off failures still pending.
void LoseNullBuffers(int plays, int locks) {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  Engine::Get().LosePlays = plays;
  Engine::Get().LoseLocks = locks;
}

void FailNullPlays(int plays) {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  Engine::Get().FailPlays = plays;
}

int NullLostPlaysLeft() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  return Engine::Get().LosePlays;
}

int NullBufferCount() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  return static_cast<int>(Engine::Get().Buffers.size());
}

int NullPlayingCount() {
  std::lock_guard<std::mutex> hold(Engine::Get().Lock);
  return Engine::Get().PlayingCountLocked();
}

}  // namespace dsound

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** sound, void* outer) {
  if (device || outer) return DSERR_INVALIDPARAM;
  return dsound::CreateDevice(sound);
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** sound, void* outer) {
  if (!sound) return DSERR_INVALIDPARAM;
  // An IDirectSound8** does not convert to IDirectSound**, hence the local pointer. It stays null
  // on failure, and so does the caller's.
  IDirectSound8* made = nullptr;
  HRESULT hr = DirectSoundCreate8(device, &made, outer);
  *sound = made;
  return hr;
}

}  // namespace win
