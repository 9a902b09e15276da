#include "media/ffmpeg/FFMpegAudioSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"

namespace kyv {

namespace {

TAudioDecoderHook PreviousFFDecoder = nullptr;

// Rates past this are no sound anyone recorded; blocks sized from them would be allocations a
// file dictates.
constexpr std::int32_t MaxConverterRate = 768000;

// Empty blocks (a decoder that has nothing to show for a packet yet) skipped before a source
// counts as ended; also the blocks passed over before their place before one is handed out.
constexpr int MaxEmptyBlocks = 64;

// A year in microseconds.
constexpr std::int64_t FarTime = std::int64_t{366} * 24 * 3600 * 1000000;

// A block within this of its time follows the one before it back to back: times rounded to
// their time base (a millisecond in Matroska) are no gap and no overlap, and cutting or padding
// the sound for them would be heard.
constexpr double BlockTimeToleranceMs = 40;
// A block that starts more than this before the sound has come does not overlap the ones
// before it: the time line went back.
constexpr double MaxOverlapMs = 1000;
// A gap longer than this in a container whose clock may jump is the clock jumping, as ffmpeg's
// own tool takes it.
constexpr double MaxGapOfJumpingClockMs = 10000;

bool IsPlanar(const TAudioFormat& format) {
  return (format.Kind & TAudioFormat::KindPlanar) != 0;
}

// The layout record of a format: its speakers, or the count's default when the mask does not
// name as many speakers as there are channels.
void LayoutOf(const TAudioFormat& format, AVChannelLayout& layout) {
  layout = AVChannelLayout{};
  const std::uint64_t mask = ChannelMaskToFFLayout(format.ChannelMask);
  if (mask == 0 || std::popcount(mask) != format.Channels ||
      av_channel_layout_from_mask(&layout, mask) < 0)
    av_channel_layout_default(&layout, format.Channels);
}

// The format a decoder's blocks come in.
TAudioFormat FormatOf(const TFFMpegAudio& audio) {
  TAudioFormat format;
  format.SampleRate = audio.SampleRate;
  if (!FFSampleFormatToAudio(audio.SampleFormat, format.BitsPerSample, format.Kind)) {
    format.BitsPerSample = 0;
    format.Kind = 0;
  }
  if (audio.Channels == 1) {
    format.Channels = 1;
    format.ChannelMask = MonoMask;
  } else if (audio.Channels == 2) {
    format.Channels = 2;
    format.ChannelMask = StereoMask;
  }
  return format;
}

TRef<TAudioSource> OpenWithFFMpeg(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                  double startMs) {
  if (!stream || !InitFFMpeg()) return nullptr;
  const std::int64_t start = stream->GetPosition();
  auto audio = MakeRef<TFFMpegAudio>();
  const bool opened = audio->Open(stream, fileName, true);
  // One line for a file FFmpeg cannot read at all; the reader after it may still know it.
  if (!opened) GetLog()->Write(u"ffmpeg: " + audio->AVStream->ErrorText);
  if (opened && startMs * 1000 < audio->Duration) {
    TAudioFormat format = FormatOf(*audio);
    // A rate no sound has would make the converters' blocks an allocation the file dictates.
    if (!IsPlanar(format) && format.SampleRate >= 1 && format.SampleRate <= MaxConverterRate) {
      TRef<TStream> held = ownsStream ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
      return MakeRef<TFFMpegAudioSource>(std::move(audio), std::move(held), startMs);
    }
  }
  audio.Reset();
  // The next decoder reads from where this one was given the stream.
  stream->SetPosition(start);
  return nullptr;
}

TRef<TAudioSource> FFMpegAudioDecoder(TStream* stream, const std::u16string& fileName,
                                      bool ownsStream, double startMs) {
  if (TRef<TAudioSource> source = OpenWithFFMpeg(stream, fileName, ownsStream, startMs))
    return source;
  return PreviousFFDecoder ? PreviousFFDecoder(stream, fileName, ownsStream, startMs) : nullptr;
}

TRef<TAudioSource> FFMpegAudioConverter(TRef<TAudioSource> source, const TAudioFormat& target) {
  if (!source || IsPlanar(source->Format) || IsPlanar(target)) return nullptr;
  // Formats swresample has no form of, and rates or channel counts no sound has, are left to
  // the built-in converters rather than failing the channel.
  const TAudioFormat& from = source->Format;
  if (AudioFormatToFFSampleFormat(from) < 0 || AudioFormatToFFSampleFormat(target) < 0)
    return nullptr;
  if (from.SampleRate < 1 || from.SampleRate > MaxConverterRate || target.SampleRate < 1 ||
      target.SampleRate > MaxConverterRate || from.Channels < 1 || target.Channels < 1 ||
      from.Channels > 64 || target.Channels > 64)
    return nullptr;
  if (!InitFFMpeg()) return nullptr;
  return MakeRef<TFFMpegAudioConverter>(std::move(source), target);
}

}  // namespace

std::int32_t AudioFormatToFFSampleFormat(const TAudioFormat& format) {
  std::int32_t packed = -1;
  if (format.Kind & TAudioFormat::KindFloat) {
    if (format.BitsPerSample == 32) packed = AV_SAMPLE_FMT_FLT;
    if (format.BitsPerSample == 64) packed = AV_SAMPLE_FMT_DBL;
  } else if (format.Kind & TAudioFormat::KindSigned) {
    if (format.BitsPerSample == 16) packed = AV_SAMPLE_FMT_S16;
    if (format.BitsPerSample == 32) packed = AV_SAMPLE_FMT_S32;
    if (format.BitsPerSample == 64) packed = AV_SAMPLE_FMT_S64;
  } else if (format.BitsPerSample == 8) {
    packed = AV_SAMPLE_FMT_U8;
  }
  if (packed < 0 || !IsPlanar(format)) return packed;
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
      return AV_SAMPLE_FMT_U8P;
    case AV_SAMPLE_FMT_S16:
      return AV_SAMPLE_FMT_S16P;
    case AV_SAMPLE_FMT_S32:
      return AV_SAMPLE_FMT_S32P;
    case AV_SAMPLE_FMT_FLT:
      return AV_SAMPLE_FMT_FLTP;
    case AV_SAMPLE_FMT_DBL:
      return AV_SAMPLE_FMT_DBLP;
    default:
      return AV_SAMPLE_FMT_S64P;
  }
}

bool FFSampleFormatToAudio(std::int32_t sampleFormat, std::int32_t& bits, std::uint8_t& kind) {
  struct TForm {
    std::int32_t Bits;
    std::uint8_t Kind;
  };
  static constexpr TForm Forms[] = {{8, 0},  {16, 1}, {32, 1}, {32, 3}, {64, 3}, {8, 4},
                                    {16, 5}, {32, 5}, {32, 7}, {64, 7}, {64, 1}, {64, 5}};
  if (sampleFormat < 0 || sampleFormat >= static_cast<std::int32_t>(std::size(Forms))) return false;
  bits = Forms[sampleFormat].Bits;
  kind = Forms[sampleFormat].Kind;
  return true;
}

// Speaker positions 0 to 17 are FFmpeg's layout bits 0 to 17; 18 to 24 are its bits 29 to 35.
std::uint64_t ChannelMaskToFFLayout(std::uint32_t mask) {
  std::uint64_t layout = 0;
  for (int i = 0; i <= 24; ++i)
    if (mask & (1u << i)) layout |= std::uint64_t{1} << (i <= 17 ? i : i + 11);
  return layout;
}

std::uint32_t FFLayoutToChannelMask(std::uint64_t layout, std::int32_t& channels) {
  std::uint32_t mask = 0;
  channels = 0;
  for (int i = 0; i <= 24; ++i)
    if (layout & (std::uint64_t{1} << (i <= 17 ? i : i + 11))) {
      mask |= 1u << i;
      ++channels;
    }
  return mask;
}

// ---- TFFMpegAudioSource

TFFMpegAudioSource::TFFMpegAudioSource(TRef<TFFMpegAudio> audio, TRef<TStream> stream,
                                       double startMs)
    : TBlockAudioSource(FormatOf(*audio), static_cast<double>(audio->Duration) / 1000.0, startMs),
      FAudio(std::move(audio)),
      FStream(std::move(stream)),
      FPlace(Position) {
  KYV_ASSERT(FFMpegLoaded, "FFMpegDll2 not Inited");
  if (startMs > 0) {
    FAudio->Seek(std::llround(startMs * 1000));
    // The seek leaves the block that starts the sound current; decoding on would skip it.
    FSoughtBlock = FAudio->BlockValid;
  }
}

void TFFMpegAudioSource::Dispose() {
  FAudio.Reset();
  FStream.Reset();
  TBlockAudioSource::Dispose();
}

std::int32_t TFFMpegAudioSource::NextBlock(const std::uint8_t*& block) {
  if (std::exchange(FSoughtBlock, false) && FAudio->BlockValid && FAudio->DataSize > 0) {
    block = FAudio->Data;
    return FAudio->DataSize;
  }
  for (int n = 0; n < MaxEmptyBlocks; ++n) {
    if (!FAudio->DecodeNextBlock()) return 0;
    if (FAudio->DataSize > 0) {
      block = FAudio->Data;
      return FAudio->DataSize;
    }
  }
  return 0;
}

std::int32_t TFFMpegAudioSource::ReadBlock(const std::uint8_t*& block) {
  const std::int32_t size = FSilenceLeft > 0 ? NextSilence(block) : NextPlacedBlock(block);
  if (size > 0) FPlace += size;
  return size;
}

std::int32_t TFFMpegAudioSource::NextSilence(const std::uint8_t*& block) {
  const auto n =
      static_cast<std::int32_t>(std::min<std::int64_t>(FSilenceLeft, std::ssize(FSilence)));
  FSilenceLeft -= n;
  block = FSilence.data();
  return n;
}

std::int32_t TFFMpegAudioSource::NextPlacedBlock(const std::uint8_t*& block) {
  std::int32_t size = NextBlock(block);
  // The sound lies on the file's time line, as the picture does: each block goes where its time
  // is. A block that starts later than the sound has come is preceded by silence (the sound
  // starts after the position, or has a gap); one that starts earlier loses what lies before
  // (a block that holds the start position, or that overlaps the one before it), and blocks
  // wholly before are passed over. The first block goes exactly where its time is; later ones
  // follow back to back while they are within a tolerance of their time; an overlap found is
  // cut whole.
  int n = 0;
  for (; n < MaxEmptyBlocks && size > 0; ++n) {
    // A time beyond a year from the file's start is no sound's place: the block stays as it is.
    if (FAudio->Time == FFNoTime || FAudio->Time > FarTime || FAudio->Time < -FarTime) break;
    const std::int64_t at =
        Format.MsToBytes(static_cast<double>(FAudio->Time) / 1000.0) + FTimeLineShift;
    const std::int64_t tolerance =
        FPlaced && !FCutting ? Format.MsToBytes(BlockTimeToleranceMs) : 0;
    const std::int64_t late = at - FPlace;
    if (late > tolerance) {
      // A place past the file's end is not on its time line, nor is one far on where the
      // container's clock may jump: the block plays on from here, and the blocks after it are
      // timed from it.
      if (at > TotalBytes ||
          (FAudio->ClockMayJump && late > Format.MsToBytes(MaxGapOfJumpingClockMs))) {
        FTimeLineShift -= late;
        break;
      }
      FPlaced = true;
      FCutting = false;
      FSilenceLeft = late;
      // Blocks are of signed samples: silence is zero bytes. A second at most is kept.
      const std::int64_t second = std::max<std::int64_t>(Format.MsToBytes(1000.0), FrameSize);
      FSilence.assign(static_cast<std::size_t>(std::min(FSilenceLeft, second)), 0);
      FSoughtBlock = true;
      return NextSilence(block);
    }
    if (late >= -tolerance) break;
    const std::int64_t early = -late;
    // An overlap that long is the file's time line going back (a stream cut and joined): the
    // block plays on from here, and the blocks after it are timed from it.
    if (FPlaced && early > Format.MsToBytes(MaxOverlapMs)) {
      FTimeLineShift += early;
      break;
    }
    if (early < size) {
      block += early;
      size -= static_cast<std::int32_t>(early);
      break;
    }
    FCutting = true;
    size = NextBlock(block);
  }
  // Past the bound the block goes out as it is, and the cut goes on with the next one.
  FCutting = n == MaxEmptyBlocks;
  if (size > 0) FPlaced = true;
  return size;
}

// ---- TFFMpegAudioConverter

TFFMpegAudioConverter::TFFMpegAudioConverter(TRef<TAudioSource> source, const TAudioFormat& target)
    : TBlockAudioSource(target, source ? source->Duration : 0, 0), FSource(std::move(source)) {
  KYV_ASSERT(FFMpegLoaded, "FFMpegDll2 not Inited");
  KYV_ASSERT(FSource, "TFFMpegAudioConverter: no source");
  const TAudioFormat& from = FSource->Format;
  // Unsigned 8-bit samples are silent at their middle value, not at zero bytes, which would
  // end a sound with a full-scale step.
  FSilence = AudioFormatToFFSampleFormat(from) == AV_SAMPLE_FMT_U8 ? 0x80 : 0;
  ReduceRatio(from.SampleRate, target.SampleRate, FInUnits, FOutUnits);
  const std::int32_t k = 1023 / FOutUnits + 1;
  const std::int64_t inFrames = static_cast<std::int64_t>(k) * FInUnits;
  const std::int64_t outFrames = static_cast<std::int64_t>(k) * FOutUnits;
  const std::int64_t inBytes = inFrames * from.FrameSize();
  const std::int64_t outBytes = outFrames * target.FrameSize();
  KYV_ASSERT(inBytes > 0 && outBytes > 0 && inBytes <= std::numeric_limits<std::int32_t>::max() &&
                 outBytes <= std::numeric_limits<std::int32_t>::max(),
             "TFFMpegAudioConverter: block sizes out of range");
  FInFrames = static_cast<std::int32_t>(inFrames);
  FOutFrames = static_cast<std::int32_t>(outFrames);
  FInBytes = static_cast<std::int32_t>(inBytes);
  FOutBytes = static_cast<std::int32_t>(outBytes);
  FInput = static_cast<std::uint8_t*>(av_realloc(nullptr, static_cast<std::size_t>(FInBytes)));
  FOutput = static_cast<std::uint8_t*>(av_realloc(nullptr, static_cast<std::size_t>(FOutBytes)));

  // The object is not made when this throws, so what it holds is freed first.
  auto fail = [this](const char* text) {
    Dispose();
    KYV_ASSERT_FAIL(text);
  };
  if (!FInput || !FOutput) fail("TFFMpegAudioConverter: out of memory");
  AVChannelLayout outLayout, inLayout;
  LayoutOf(target, outLayout);
  LayoutOf(from, inLayout);
  const int rc = swr_alloc_set_opts2(
      &FContext, &outLayout, static_cast<AVSampleFormat>(AudioFormatToFFSampleFormat(target)),
      target.SampleRate, &inLayout, static_cast<AVSampleFormat>(AudioFormatToFFSampleFormat(from)),
      from.SampleRate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_uninit(&inLayout);
  if (rc < 0 || !FContext) fail("Cannot create audio resample context.");
  if (swr_init(FContext) < 0) fail("Cannot initialize audio resample context.");

  // One block of silence fills the resampler's filter, so that from now on every whole input
  // block gives exactly one whole output block.
  std::memset(FInput, FSilence, static_cast<std::size_t>(FInBytes));
  const std::uint8_t* in[1] = {FInput};
  if (swr_convert(FContext, &FOutput, FOutFrames, in, FInFrames) < 0)
    fail("TFFMpegAudioConverter: priming the resampler failed");
}

void TFFMpegAudioConverter::Dispose() {
  FSource.Reset();
  if (FContext) swr_free(&FContext);
  FContext = nullptr;
  if (FInput) av_free(FInput);
  FInput = nullptr;
  if (FOutput) av_free(FOutput);
  FOutput = nullptr;
  TBlockAudioSource::Dispose();
}

std::int32_t TFFMpegAudioConverter::ReadBlock(const std::uint8_t*& block) {
  const std::int32_t got = FSource->ReadCounted(FInput, FInBytes);
  if (got <= 0) return 0;
  if (got < FInBytes) std::memset(FInput + got, FSilence, static_cast<std::size_t>(FInBytes - got));
  const std::uint8_t* in[1] = {FInput};
  const int n = swr_convert(FContext, &FOutput, FOutFrames, in, FInFrames);
  if (n != FOutFrames) {
    GetLog()->Write(u"swr_convert(audio) failed");
    return 0;
  }
  block = FOutput;
  return n * Format.FrameSize();
}

void RegisterFFMpegAudioDecoder() {
  // Twice would make the entry its own previous one.
  if (AudioDecoderHook == FFMpegAudioDecoder) return;
  PreviousFFDecoder = AudioDecoderHook;
  AudioDecoderHook = FFMpegAudioDecoder;
}

void RegisterFFMpegAudioConverter() {
  AudioConverterHook = FFMpegAudioConverter;
}

void FFMpegAudioSourceInitialization() {
  RegisterFFMpegAudioDecoder();
  RegisterFFMpegAudioConverter();
}

}  // namespace kyv
