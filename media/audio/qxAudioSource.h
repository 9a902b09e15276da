// Audio sources: the format record of the whole audio side, sources that deliver interleaved
// samples, the built-in WAV reader and converters, and the two chains through which sources are
// made: decoders (stream -> source) and converters (source -> source in the output format).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TStream;

struct TAudioFormat {
  static constexpr std::uint8_t KindSigned = 1;
  static constexpr std::uint8_t KindFloat = 2;
  static constexpr std::uint8_t KindPlanar = 4;

  std::int32_t SampleRate = 0;
  std::int32_t BitsPerSample = 0;
  std::uint8_t Kind = 0;
  std::int32_t Channels = 0;
  std::uint32_t ChannelMask = 0;

  std::int32_t FrameSize() const { return (Channels * BitsPerSample + 7) / 8; }
  // Byte offset of a time: whole frames, rounded to nearest (ties to even).
  std::int64_t MsToBytes(double ms) const;
  // Time of a byte count, whole frames only.
  double BytesToMs(std::int64_t bytes) const;
};

constexpr std::uint32_t MonoMask = 4;
constexpr std::uint32_t StereoMask = 3;

// 44100 Hz, 16 bits, signed, stereo.
TAudioFormat OutputAudioFormat();
// Counts the speaker bits 0..24 of a mask; answers the count with the mask.
std::int32_t ChannelsFromMask(std::uint32_t mask);
// Rate, bits, kind and channel mask equal (the channel count is not compared).
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b);
// Both divided by their greatest common divisor; an assertion fails when either ends below 1.
void ReduceRatio(std::int32_t a, std::int32_t b, std::int32_t& in, std::int32_t& out);

class TAudioSource : public TRefObject {
 public:
  TAudioSource(const TAudioFormat& format, double durationMs, double startMs);

  // Up to count bytes into buffer; the bytes delivered, 0 at the end. Position does not move.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Read, then Position advances by what came.
  std::int32_t ReadCounted(void* buffer, std::int32_t count);
  double GetPositionMs() const { return Format.BytesToMs(Position); }
  void SetDuration(double durationMs);

  TAudioFormat Format;
  double Duration = 0;
  std::int32_t FrameSize = 0;
  std::int64_t Position = 0;  // next byte to deliver, from the start of the sound
  std::int64_t TotalBytes = 0;
};

// A source that makes its sound in blocks in its own memory; Read copies out of them.
class TBlockAudioSource : public TAudioSource {
 public:
  using TAudioSource::TAudioSource;
  std::int32_t Read(void* buffer, std::int32_t count) override;

 protected:
  // Makes the next block, sets its address and answers its byte count; 0 or less ends the
  // source. While it runs, Position is that of the block's first byte.
  virtual std::int32_t ReadBlock(const std::uint8_t*& block) = 0;

 private:
  const std::uint8_t* FBlock = nullptr;
  std::int32_t FBlockLeft = 0;
};

struct TWavInfo {
  TAudioFormat Format;
  std::int64_t DataOffset = 0;
  std::int64_t DataSize = 0;
};

// Reads a RIFF header from the stream's position; the format tag (1 = PCM), or 0 with the
// stream back at its position. Short fixed-size reads raise the stream's read error.
std::int32_t ParseWavHeader(TStream* stream, TWavInfo& info);

class TWavAudioSource : public TBlockAudioSource {
 public:
  // Takes a reference of its own on the stream.
  TWavAudioSource(TStream* stream, const TWavInfo& info, double startMs);

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;

 private:
  TRef<TStream> FStream;
  std::int64_t FDataEnd = 0;
  std::vector<std::uint8_t> FBuffer;  // one second
};

// Doubles every sample of a mono source into a left and a right one.
class TMono2StereoResampler : public TBlockAudioSource {
 public:
  explicit TMono2StereoResampler(TRef<TAudioSource> source);
  static constexpr std::int32_t BlockFrames = 4096;

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;

 private:
  TRef<TAudioSource> FSource;
  std::vector<std::uint8_t> FInput;
  std::vector<std::uint8_t> FOutput;
};

// Linear interpolation of 16-bit samples to another rate, in blocks whose last output frame is
// the block's last input frame.
class TAudioResampler : public TBlockAudioSource {
 public:
  TAudioResampler(TRef<TAudioSource> source, std::int32_t targetRate);
  std::int32_t InputBlockFrames() const { return FInFrames; }
  std::int32_t OutputBlockFrames() const { return FOutFrames; }

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;

 private:
  TRef<TAudioSource> FSource;
  std::int32_t FInFrames = 0;
  std::int32_t FOutFrames = 0;
  std::vector<std::uint8_t> FInput;
  std::vector<std::uint8_t> FOutput;
};

// A decoder-chain entry. ownsStream: the caller hands its reference over (kept by a returned
// source, released by whoever ends the chain with nothing).
using TAudioDecoderHook = TRef<TAudioSource> (*)(TStream* stream, const std::u16string& fileName,
                                                 bool ownsStream, double startMs);
using TAudioConverterHook = TRef<TAudioSource> (*)(TRef<TAudioSource> source,
                                                   const TAudioFormat& target);
extern TAudioDecoderHook AudioDecoderHook;
extern TAudioConverterHook AudioConverterHook;

TRef<TAudioSource> CreateAudioDecoder(TStream* stream, const std::u16string& fileName,
                                      bool ownsStream, double startMs);
TRef<TAudioSource> OpenAudioFile(const std::u16string& fileName, double startMs);
// A source in the target format (possibly the same one), or nil when no converter fits.
TRef<TAudioSource> MakeCompatibleSource(TRef<TAudioSource> source, const TAudioFormat& target);

}  // namespace kyv
