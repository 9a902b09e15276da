#include "media/audio/qxWaveOut.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/base/SysLock.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// Volumes below this are applied as this, so that a channel turned down is never switched off.
constexpr float VolumeFloor = 0.00001f;

std::atomic<TWaveOut*> CurrentDevice{nullptr};

}  // namespace

TWaveOut* GetWaveOutDevice() {
  return CurrentDevice.load();
}

void SetWaveOutDevice(TWaveOut* device) {
  SafeFree(CurrentDevice.exchange(device));
}

void TWaveOut::GetDefaultFormat(TAudioFormat& format) {
  format = OutputAudioFormat();
}

TWaveOutBuf::TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, std::int32_t size)
    : FDevice(device), FFormat(format), FSize(size), FFrameSize(format.FrameSize()) {
  KYV_ASSERT(device != nullptr, "TWaveOutBuf: no device");
}

void TWaveOutBuf::Dispose() {
  FDevice.Reset();
  TRefObject::Dispose();
}

TWaveOutChannel::TWaveOutChannel(TWaveOut* device, const TAudioFormat& format,
                                 TRef<TAudioSource> source)
    : FDevice(device), FWakeEvent(new TEvent()) {
  if (!device) return;
  FFormat = format;
  FSource = MakeCompatibleSource(std::move(source), format);
  FBufferSize = format.SampleRate * 2 * format.Channels * format.BitsPerSample / 8;
  FBuffer = device->CreateBuffer(format, FBufferSize);
  if (!FBuffer) return;
  FThreadStarted = Start(&TWaveOutChannel::Execute);
  if (!FThreadStarted) FBuffer.Reset();
}

void TWaveOutChannel::Dispose() {
  FreeAndNil(FWakeEvent);
  // Only reached after the worker ended (it holds a reference while it runs) or when it never
  // started: nothing else touches these any more.
  FBuffer.Reset();
  FSource.Reset();
  TActiveMonitor::Dispose();
}

void TWaveOutChannel::Terminate() {
  TActiveMonitor::Terminate();
  FWakeEvent->Signal();
}

void TWaveOutChannel::Stop(std::int32_t fadeMs) {
  Acquire();
  FFade = fadeMs;
  FPlaying.store(false);
  Unlock();
  Terminate();
}

void TWaveOutChannel::SetPlaying(bool on) {
  if (FPlaying.load() == on) return;
  Acquire();
  // A worker that ended on an error plays nothing any more.
  if (!(on && FFailed)) {
    FPlaying.store(on);
    FWakeEvent->Signal();
  }
  Unlock();
}

void TWaveOutChannel::SetVolume(float volume) {
  Acquire();
  FVolume = volume;
  Unlock();
}

std::int32_t TWaveOutChannel::GetPosition() {
  Acquire();
  std::int64_t bytes = FLastBytes;
  std::uint32_t tick = FLastTick;
  bool valid = FPositionValid;
  Unlock();
  std::int64_t bitsPerSecond =
      static_cast<std::int64_t>(FFormat.BitsPerSample) * FFormat.Channels * FFormat.SampleRate;
  std::int64_t ms = bitsPerSecond > 0 ? bytes * 8000 / bitsPerSecond : 0;
  if (valid) ms += static_cast<std::int32_t>(MillisecondsSinceStart() - tick);
  return static_cast<std::int32_t>(ms);
}

bool TWaveOutChannel::Failed() {
  if (!FThreadStarted) return true;  // no buffer or no worker: it never plays
  Acquire();
  bool failed = FFailed;
  Unlock();
  return failed;
}

void TWaveOutChannel::WaitStarted() {
  if (!FThreadStarted) return;
  Acquire();
  // A worker that ended early (its first fill failed) never runs: waiting for it would be for
  // ever.
  while (!FRunning && !TerminateRequested() && State() != StateFinished) Wait();
  Unlock();
}

void TWaveOutChannel::ApplyVolume(float volume) {
  FBuffer->SetVolume(std::max(volume, VolumeFloor));
}

std::int32_t TWaveOutChannel::FillBuffer(std::uint8_t* buffer, std::int32_t, std::int32_t count) {
  std::int32_t got = FSource ? FSource->ReadCounted(buffer, count) : 0;
  got = std::max(got, 0);
  if (got < count) std::memset(buffer + got, 0, static_cast<std::size_t>(count - got));
  return count;
}

void TWaveOutChannel::Execute() {
  try {
    FBuffer->FillCallback = [this](std::uint8_t* b, std::int32_t capacity, std::int32_t count) {
      return FillBuffer(b, capacity, count);
    };
    Acquire();
    float volume = FVolume;
    Unlock();
    if (volume != FBuffer->GetVolume()) ApplyVolume(volume);
    FBuffer->PushData();
    RunPlaying(volume);
  } catch (...) {
    GetLog()->Write(u"TWaveOutChannel: " + UTF8ToUTF16(ExceptionMessage(std::current_exception())));
    // The sound ended with the worker: the channel must not go on claiming to play.
    Acquire();
    FFailed = true;
    FPlaying.store(false);
    FPositionValid = false;
    Unlock();
  }
  // Released here whatever ended the worker, so a failed channel holds no sound resources.
  if (FBuffer) FBuffer->FillCallback = nullptr;
  FSource.Reset();
  FBuffer.Reset();
}

void TWaveOutChannel::RunPlaying(float applied) {
  for (;;) {
    Acquire();
    FRunning = true;
    while (!TerminateRequested() && !FPlaying.load()) Wait();
    bool terminated = TerminateRequested();
    Unlock();
    if (terminated) break;
    // A buffer that does not play has a position that never moves: whoever follows it (the
    // presentation clock) must know.
    if (!FBuffer->Start()) throw Exception("the output buffer does not play");
    for (;;) {
      Acquire();
      bool leave = TerminateRequested() || !FPlaying.load();
      Unlock();
      if (leave) break;
      FBuffer->PushData();
      std::int64_t bytes = FBuffer->GetPosition();
      std::uint32_t tick = MillisecondsSinceStart();
      Acquire();
      bool changed = FVolume != applied;
      applied = FVolume;
      FLastBytes = bytes;
      FLastTick = tick;
      FPositionValid = true;
      FWakeEvent->Reset();
      Unlock();
      if (changed) ApplyVolume(applied);
      FWakeEvent->WaitFor(100);
    }
    Acquire();
    std::int32_t fade = FFade;
    Unlock();
    std::int64_t end = FBuffer->FadeOut(fade);
    // A device that stopped moving would hold the worker here for ever: wait as long as the
    // fade and two seconds more.
    for (std::int32_t i = FadeWaitSteps(fade); i > 0 && FBuffer->GetPosition() < end; --i)
      TimerSleep(10);
    FBuffer->Stop();
    Acquire();
    FPositionValid = false;
    Unlock();
    FBuffer->Stop();
  }
}

}  // namespace kyv
