// Sound output: a device hands out two-second ring buffers refilled from a callback; an output
// channel owns one source, one buffer and one worker thread that keeps the buffer filled,
// applies the volume, reports the play position and fades out when the channel stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "core/base/qxMonitors.h"
#include "media/audio/qxAudioSource.h"

namespace kyv {

class TWaveOutBuf;

class TWaveOut : public TRefObject {
 public:
  // 44100 Hz, 16 bits, signed, stereo.
  virtual void GetDefaultFormat(TAudioFormat& format);
  // A buffer of that format and size, or nil.
  virtual TRef<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, std::int32_t size) = 0;

  // A device that refused to play after it had passed the start-up check (unplugged, taken by
  // another program) counts as none from then on: it makes no buffers, and a clock must not
  // follow a play cursor of it, which would never move. Any thread.
  void MarkFailed() { FFailed.store(true); }
  bool Failed() const { return FFailed.load(); }

 private:
  std::atomic<bool> FFailed{false};
};

class TWaveOutBuf : public TRefObject {
 public:
  // Fills up to count bytes of buffer (of capacity bytes); answers the bytes to play.
  using TFillCallback =
      std::function<std::int32_t(std::uint8_t* buffer, std::int32_t capacity, std::int32_t count)>;

  TWaveOutBuf(TWaveOut* device, const TAudioFormat& format, std::int32_t size);

  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual bool PushData() = 0;
  // False when the buffer does not play: its device refused (see Failed) or the buffer stayed
  // lost.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Bytes played since the buffer started.
  virtual std::int64_t GetPosition() = 0;
  // The byte position at which a fade of ms ends; the base fades nothing.
  virtual std::int64_t FadeOut(std::int32_t /*ms*/) { return GetPosition(); }

  const TAudioFormat& Format() const { return FFormat; }
  std::int32_t Size() const { return FSize; }
  std::int32_t FrameSize() const { return FFrameSize; }
  TFillCallback FillCallback;

 protected:
  void Dispose() override;

  TRef<TWaveOut> FDevice;
  TAudioFormat FFormat;
  std::int32_t FSize = 0;
  std::int32_t FFrameSize = 0;
};

class TWaveOutChannel : public TActiveMonitor {
 public:
  // Takes the source over (made compatible with the format first). Created paused.
  TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, TRef<TAudioSource> source);

  // Fades out over fadeMs and ends the worker; returns at once.
  void Stop(std::int32_t fadeMs);
  // Setting it has no effect once the worker has ended on an error.
  void SetPlaying(bool on);
  void SetVolume(float volume);
  // Milliseconds of sound played by this channel.
  std::int32_t GetPosition();
  // Waits until the worker runs, was asked to end or has ended; at once without a worker.
  void WaitStarted();
  bool IsPlaying() const { return FPlaying.load(); }
  // The channel got no buffer or worker, its worker ended on an error, or its buffer did not
  // start: it plays nothing and its position does not move.
  bool Failed();
  void Terminate() override;

  bool ThreadStarted() const { return FThreadStarted; }
  TWaveOutBuf* Buffer() const { return FBuffer.Get(); }
  // How many 10 ms steps the worker waits at most for a fade to be heard.
  static std::int32_t FadeWaitSteps(std::int32_t fadeMs) { return (fadeMs + 2000) / 10 + 1; }

 protected:
  void Dispose() override;

 private:
  void Execute();
  // applied: the volume the buffer has.
  void RunPlaying(float applied);
  std::int32_t FillBuffer(std::uint8_t* buffer, std::int32_t capacity, std::int32_t count);
  void ApplyVolume(float volume);

  TWaveOut* FDevice = nullptr;  // borrowed
  TAudioFormat FFormat;
  TRef<TAudioSource> FSource;  // touched only by the worker once it runs
  std::int32_t FBufferSize = 0;
  TRef<TWaveOutBuf> FBuffer;  // touched only by the worker once it runs
  bool FThreadStarted = false;
  TEvent* FWakeEvent = nullptr;  // owned

  // --- protected by the monitor
  bool FRunning = false;
  std::atomic<bool> FPlaying{false};  // written under the monitor, read without it
  float FVolume = 1.0f;
  std::int64_t FLastBytes = 0;
  std::uint32_t FLastTick = 0;
  bool FPositionValid = false;
  std::int32_t FFade = 0;
  bool FFailed = false;  // the worker ended on an error: playing can no longer be set
};

// The current output device; nil until the sound output started and found a device.
TWaveOut* GetWaveOutDevice();
// Takes over the reference given (nil clears), releasing the previous device.
void SetWaveOutDevice(TWaveOut* device);

}  // namespace kyv
