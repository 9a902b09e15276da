/*
 * Turns streams into sources of interleaved samples and converts those sources to a wanted format.
 * CreateAudioDecoder offers a stream to the decoder hook first and falls back to the WAV parser
 * here; MakeCompatibleSource then wraps the result in converters, each of which pulls from the
 * source it holds. The built-in sources produce whole blocks in their own buffers, and the shared
 * Read cuts those blocks into the sizes asked for. Read leaves Position alone, so a caller that
 * wants it to advance goes through ReadCounted.
 */
#include "media/audio/qxAudioSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"

namespace kyv {

TAudioDecoderHook AudioDecoderHook = nullptr;
TAudioConverterHook AudioConverterHook = nullptr;

// Rounding happens on frames, before the multiplication, so the offset cannot fall inside a frame.
// At 44100 Hz with 4-byte frames, 10.01 ms is 441.441 frames, taken as 441, or 1764 bytes.
std::int64_t TAudioFormat::MsToBytes(double ms) const {
  return static_cast<std::int64_t>(std::nearbyint(SampleRate * ms / 1000.0)) * FrameSize();
}

// An unset format answers 0 where it would otherwise divide by zero. A partial frame is dropped:
// 1766 bytes of 4-byte frames count as 441 frames, 10 ms at 44100 Hz.
double TAudioFormat::BytesToMs(std::int64_t bytes) const {
  std::int32_t frame = FrameSize();
  if (frame <= 0 || SampleRate <= 0) return 0;
  return static_cast<double>((bytes / frame) * 1000) / SampleRate;
}

TAudioFormat OutputAudioFormat() {
  return TAudioFormat{44100, 16, TAudioFormat::KindSigned, 2, StereoMask};
}

std::int32_t ChannelsFromMask(std::uint32_t mask) {
  return std::popcount(mask & 0x1FFFFFFu);
}

bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b) {
  return a.SampleRate == b.SampleRate && a.BitsPerSample == b.BitsPerSample && a.Kind == b.Kind &&
         a.ChannelMask == b.ChannelMask;
}

// 48000 and 44100 share 300 and become 160 and 147. Two zeros have a divisor of 0; the test avoids
// that division and leaves the zeros to the assertion.
void ReduceRatio(std::int32_t a, std::int32_t b, std::int32_t& in, std::int32_t& out) {
  std::int32_t d = std::gcd(a, b);
  in = d > 0 ? a / d : 0;
  out = d > 0 ? b / d : 0;
  KYV_ASSERT(in >= 1 && out >= 1, "ReduceRatio: a rate below 1");
}

TAudioSource::TAudioSource(const TAudioFormat& format, double durationMs, double startMs)
    : Format(format), FrameSize(format.FrameSize()) {
  // A source opened in mid-sound counts from the start of the sound, not from where it was opened.
  Position = Format.MsToBytes(startMs);
  SetDuration(durationMs);
}

void TAudioSource::SetDuration(double durationMs) {
  Duration = durationMs;
  TotalBytes = Format.MsToBytes(durationMs);
}

std::int32_t TAudioSource::ReadCounted(void* buffer, std::int32_t count) {
  std::int32_t n = Read(buffer, count);
  if (n > 0) Position += n;
  return n;
}

// Serves what is left of the current block before asking for another. With blocks of 4096 bytes, a
// request for 10000 copies 4096, 4096 and 1808, and the remaining 2288 wait for the next call. A
// short count means that ReadBlock had nothing more to give.
std::int32_t TBlockAudioSource::Read(void* buffer, std::int32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t copied = 0;
  while (count > copied) {
    if (FBlockLeft > 0) {
      std::int32_t n = std::min(FBlockLeft, count - copied);
      std::memcpy(out + copied, FBlock, static_cast<std::size_t>(n));
      FBlock += n;
      FBlockLeft -= n;
      copied += n;
      continue;
    }
    // The block's producer sees the position of the block it makes.
    std::int64_t saved = Position;
    Position = saved + copied;
    std::int32_t made;
    try {
      made = ReadBlock(FBlock);
    } catch (...) {
      Position = saved;
      throw;
    }
    Position = saved;
    if (made <= 0) {
      FBlockLeft = 0;
      break;
    }
    FBlockLeft = made;
  }
  return copied;
}

namespace {

// The four bytes are consumed even when they do not match; the chunk walk in ParseWavHeader relies
// on this to stand at the size field after a foreign tag.
bool MatchTag(TStream* stream, const char* tag) {
  char got[4] = {};
  return stream->ReadData(got, 4, 4) == 4 && std::memcmp(got, tag, 4) == 0;
}

// Moves past the pad byte that follows a chunk of odd size. Some writers leave it out; a chunk
// tag is four printable characters, so a byte that cannot start one is the pad.
void SkipChunkPad(TStream* stream, std::int64_t chunkSize, std::int64_t streamSize) {
  const std::int64_t at = stream->GetPosition();
  if (chunkSize % 2 == 0 || at >= streamSize) return;
  std::uint8_t next = 0;
  if (stream->ReadData(&next, 1, 1) != 1) return;
  // The probe has already moved the stream, so the position is set in both cases.
  stream->SetPosition(next < 0x20 || next > 0x7E ? at + 1 : at);
}

// Rates and widths past these are no sound anyone recorded, and a one-second buffer of them
// would be an allocation the file dictates.
constexpr std::int32_t MaxWavRate = 768000;
constexpr std::int32_t MaxWavBits = 64;

}  // namespace

// Reads the format fields at fixed offsets from the start: chunk size at 16, format tag at 20,
// channels at 22, rate at 24 and bits at 34. It then walks the following chunks until it meets
// "data". The tag is returned as found, and the caller decides which ones it can play.
std::int32_t ParseWavHeader(TStream* stream, TWavInfo& info) {
  const std::int64_t start = stream->GetPosition();
  const std::int64_t size = stream->GetSize();
  auto fail = [&] {
    stream->SetPosition(start);
    return 0;
  };
  // The fixed fields end at offset 36, so a longer stream holds them all.
  if (size <= start + 36 || !MatchTag(stream, "RIFF")) return fail();
  stream->SetPosition(start + 16);
  std::uint32_t fmtSize = stream->ReadUInt32();
  std::int32_t tag = stream->ReadWord();
  std::int32_t channels = stream->ReadWord();
  TAudioFormat format;
  if (channels == 1) {
    format.Channels = 1;
    format.ChannelMask = MonoMask;
  } else if (channels == 2) {
    format.Channels = 2;
    format.ChannelMask = StereoMask;
  } else {
    return fail();
  }
  format.SampleRate = static_cast<std::int32_t>(stream->ReadUInt32());
  stream->SetPosition(start + 34);
  format.BitsPerSample = stream->ReadWord();
  format.Kind = TAudioFormat::KindSigned;
  // A stored rate of 2^31 or more turns negative in the cast and is caught by the lower bound.
  if (format.SampleRate < 1 || format.SampleRate > MaxWavRate || format.BitsPerSample < 1 ||
      format.BitsPerSample > MaxWavBits) {
    GetLog()->Write(u"WAV: unusable sample rate or sample width");
    return fail();
  }
  // The format chunk may be longer than the 16 bytes read here; with a size of 18 the next chunk
  // begins at offset 38.
  stream->SetPosition(start + 20 + fmtSize);
  SkipChunkPad(stream, fmtSize, size);
  // Each pass consumes at least the 8 bytes of tag and size, so a chunk of size 0 cannot stall the
  // walk.
  while (stream->GetPosition() + 4 < size) {
    if (MatchTag(stream, "data")) {
      std::int64_t dataSize = stream->ReadUInt32();
      std::int64_t offset = stream->GetPosition();
      if (offset + dataSize > size) return fail();
      info.Format = format;
      info.DataOffset = offset;
      info.DataSize = dataSize;
      return tag;
    }
    std::int64_t chunk = stream->ReadUInt32();
    stream->SetPosition(stream->GetPosition() + chunk);
    SkipChunkPad(stream, chunk, size);
  }
  return fail();
}

TWavAudioSource::TWavAudioSource(TStream* stream, const TWavInfo& info, double startMs)
    : TBlockAudioSource(info.Format, info.Format.BytesToMs(info.DataSize), startMs),
      FStream(stream),
      FDataEnd(info.DataOffset + info.DataSize) {
  // A start past the end of the samples is held at FDataEnd, which makes an empty source.
  FStream->SetPosition(std::min(FDataEnd, info.DataOffset + Format.MsToBytes(startMs)));
  FBuffer.resize(static_cast<std::size_t>(FrameSize) * static_cast<std::size_t>(Format.SampleRate));
}

// What is left is worked out from the stream's own position, so nothing else may move the stream
// while this source reads. FDataEnd keeps chunks behind the samples from being played.
std::int32_t TWavAudioSource::ReadBlock(const std::uint8_t*& block) {
  std::int64_t left = FDataEnd - FStream->GetPosition();
  auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, std::ssize(FBuffer)));
  if (want <= 0) return 0;
  block = FBuffer.data();
  return FStream->ReadData(FBuffer.data(), want, want);
}

// The base class is initialised before FSource, so the format, duration and position are taken
// from the argument before it is moved away.
TMono2StereoResampler::TMono2StereoResampler(TRef<TAudioSource> source)
    : TBlockAudioSource(
          [&] {
            KYV_ASSERT(source && source->Format.Channels == 1, "TMono2StereoResampler: not mono");
            TAudioFormat f = source->Format;
            f.Channels = 2;
            f.ChannelMask = StereoMask;
            return f;
          }(),
          source->Duration, source->GetPositionMs()),
      FSource(std::move(source)) {
  auto frame = static_cast<std::size_t>(FSource->FrameSize);
  FInput.resize(BlockFrames * frame);
  FOutput.resize(2 * BlockFrames * frame);
}

std::int32_t TMono2StereoResampler::ReadBlock(const std::uint8_t*& block) {
  std::int32_t got = FSource->Read(FInput.data(), std::ssize(FInput));
  if (got <= 0) return 0;
  auto sample = static_cast<std::size_t>(FSource->FrameSize);
  std::size_t samples = static_cast<std::size_t>(got) / sample;
  // Input sample i goes to output places 2i and 2i+1, which is why the output buffer is twice the
  // input buffer.
  for (std::size_t i = 0; i < samples; ++i) {
    std::memcpy(&FOutput[2 * i * sample], &FInput[i * sample], sample);
    std::memcpy(&FOutput[(2 * i + 1) * sample], &FInput[i * sample], sample);
  }
  block = FOutput.data();
  return 2 * got;
}

TAudioResampler::TAudioResampler(TRef<TAudioSource> source, std::int32_t targetRate)
    : TBlockAudioSource(
          [&] {
            TAudioFormat f = source->Format;
            f.SampleRate = targetRate;
            return f;
          }(),
          source->Duration, source->GetPositionMs()),
      FSource(std::move(source)) {
  std::int32_t in, out;
  ReduceRatio(FSource->Format.SampleRate, targetRate, in, out);
  // The smallest factor that gives at least 1024 output frames. For 48000 to 44100 the ratio is
  // 160 to 147, k is 7, and a block turns 1120 input frames into 1029.
  std::int32_t k = 1023 / out + 1;
  FInFrames = k * in;
  FOutFrames = k * out;
  FInput.resize(static_cast<std::size_t>(FInFrames) * FrameSize);
  FOutput.resize(static_cast<std::size_t>(FOutFrames) * FrameSize);
}

std::int32_t TAudioResampler::ReadBlock(const std::uint8_t*& block) {
  const std::int32_t inBytes = std::ssize(FInput);
  std::int32_t got = FSource->Read(FInput.data(), inBytes);
  if (got <= 0) return 0;
  // Silence fills the rest of a short block, so that interpolation does not pick up samples of the
  // block before.
  if (got < inBytes) std::memset(FInput.data() + got, 0, static_cast<std::size_t>(inBytes - got));
  const std::int32_t channels = Format.Channels;
  const auto step =
      FOutFrames < 2 ? 0.0f : static_cast<float>((FInFrames - 1) * 256.0 / (FOutFrames - 1));
  auto* src = reinterpret_cast<const std::int16_t*>(FInput.data());
  auto* dst = reinterpret_cast<std::int16_t*>(FOutput.data());
  // Positions are in 1/256 of an input frame. With 1120 frames in and 1029 out the step is about
  // 278.66, so output frame 1 lies at 279: input frame 1 plus 23/256 of the way to frame 2.
  for (std::int32_t i = 0; i < FOutFrames; ++i) {
    auto pos = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(i) * step));
    std::int64_t at = pos / 256;
    std::int32_t fraction = static_cast<std::int32_t>(pos & 255);
    // The block's last output frame lands on its last input frame; rounding never reaches past.
    at = std::min<std::int64_t>(at, FInFrames - 1);
    const std::int16_t* s0 = src + at * channels;
    std::int16_t* d = dst + static_cast<std::int64_t>(i) * channels;
    if (fraction == 0 || at + 1 >= FInFrames) {
      std::memcpy(d, s0, static_cast<std::size_t>(channels) * 2);
      continue;
    }
    const std::int16_t* s1 = s0 + channels;
    for (std::int32_t c = 0; c < channels; ++c)
      d[c] = static_cast<std::int16_t>(s0[c] + (fraction * (s1[c] - s0[c])) / 256);
  }
  block = FOutput.data();
  const std::int32_t outBytes = std::ssize(FOutput);
  // A short block yields its share of the output, rounded up: 448 of 4480 input bytes against 4116
  // output bytes give 412. The product is formed in 64 bits because it can exceed 32.
  if (got == inBytes) return outBytes;
  return static_cast<std::int32_t>((static_cast<std::int64_t>(got) * outBytes + inBytes - 1) /
                                   inBytes);
}

// With ownsStream set, the caller's reference is used up whether or not a source comes back. A
// hook that returns nothing must leave that reference alone, since it is released here.
TRef<TAudioSource> CreateAudioDecoder(TStream* stream, const std::u16string& fileName,
                                      bool ownsStream, double startMs) {
  if (!stream) return nullptr;
  TRef<TAudioSource> result;
  if (AudioDecoderHook) result = AudioDecoderHook(stream, fileName, ownsStream, startMs);
  if (!result) {
    TWavInfo info;
    std::int32_t tag = 0;
    try {
      tag = ParseWavHeader(stream, info);
    } catch (const EStreamError&) {
      // A header cut short is a file that is not a WAV source, not a failure of the caller.
      GetLog()->Write(u"WAV: header cut short");
      tag = 0;
    }
    try {
      if (tag == 1) result = MakeRef<TWavAudioSource>(stream, info, startMs);
    } catch (...) {
      if (ownsStream) stream->Release();
      throw;
    }
    // A WAV source holds a reference of its own; the caller's is dropped either way.
    if (ownsStream) stream->Release();
  }
  return result;
}

TRef<TAudioSource> OpenAudioFile(const std::u16string& fileName, double startMs) {
  TRef<TStream> stream = ReadFile(fileName);
  if (!stream) return nullptr;
  return CreateAudioDecoder(stream.Detach(), fileName, true, startMs);
}

// Mono to stereo is done last: the source is first brought to the target's rate and width as mono,
// so the converter handles half the data. A 22050 Hz mono source for 44100 Hz stereo gets a
// resampler, then the doubler. The inner call asks for one channel and so cannot recurse again.
TRef<TAudioSource> MakeCompatibleSource(TRef<TAudioSource> source, const TAudioFormat& target) {
  if (!source) return nullptr;
  if (source->Format.Channels == 1 && target.Channels == 2) {
    TAudioFormat mono = target;
    mono.Channels = source->Format.Channels;
    mono.ChannelMask = source->Format.ChannelMask;
    TRef<TAudioSource> inner = MakeCompatibleSource(std::move(source), mono);
    if (!inner) return nullptr;
    return MakeRef<TMono2StereoResampler>(std::move(inner));
  }
  if (SameAudioFormat(source->Format, target)) return source;
  // The hook gets a reference of its own, so the source is still there for the resampler when the
  // hook declines.
  if (AudioConverterHook) {
    if (TRef<TAudioSource> converted = AudioConverterHook(source, target)) return converted;
  }
  if (source->Format.Channels == target.Channels && source->Format.BitsPerSample == 16 &&
      target.BitsPerSample == 16)
    return MakeRef<TAudioResampler>(std::move(source), target.SampleRate);
  return nullptr;
}

}  // namespace kyv
