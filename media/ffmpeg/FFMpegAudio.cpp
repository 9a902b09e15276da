#include "media/ffmpeg/FFMpegAudio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"

namespace kyv {

namespace {

constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

void LogAudio(const std::u16string& text) {
  GetLog()->Write(text);
}

// Bytes of one sample of an FFmpeg sample format; also needed before the libraries are bound.
std::int32_t BytesOfSampleFormat(std::int32_t format) {
  static constexpr std::int32_t Sizes[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 8, 8};
  return format >= 0 && format < static_cast<std::int32_t>(std::size(Sizes)) ? Sizes[format] : 0;
}

// The layout FFmpeg uses by default for a channel count, as a mask; 0 when it has none.
std::uint64_t DefaultLayoutMask(std::int32_t channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  const std::uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

// A layout record for swresample: the mask's speakers, or the count's default without one.
void MakeLayout(std::uint64_t mask, std::int32_t channels, AVChannelLayout& layout) {
  layout = AVChannelLayout{};
  if (mask == 0 || av_channel_layout_from_mask(&layout, mask) < 0)
    av_channel_layout_default(&layout, channels);
}

}  // namespace

TFFMpegAudio::TFFMpegAudio() : AVStream(MakeRef<TFFAVStream>()) {
  AVStream->Kind = TFFStreamKind::Audio;
  ResetBlock();
}

void TFFMpegAudio::Dispose() {
  Close();
  AVStream.Reset();
  TRefObject::Dispose();
}

bool TFFMpegAudio::Open(TStream* source, const std::u16string& name, bool keepSourceFormat) {
  Close();
  const bool ok = AVStream->FFOpenInput(source, name);
  AnalyseStreams();
  if (keepSourceFormat) {
    // A stream without a rate keeps the default rather than a block format of no rate.
    if (Info.SampleRate > 0) OutSampleRate = Info.SampleRate;
    if (Info.Channels == 1) OutChannels = 1;
    ResetBlock();
  }
  return ok;
}

void TFFMpegAudio::FreeDecoder() {
  if (AVStream && AVStream->Slot.Codec == Decoder) AVStream->Slot.Codec = nullptr;
  if (Decoder) avcodec_free_context(&Decoder);
  Decoder = nullptr;
  DecoderStream = -1;
}

void TFFMpegAudio::Close() {
  CurrentStream = -1;
  InSampleRate = InChannels = InSampleFormat = -1;
  InLayout = 0;
  if (Swr) swr_free(&Swr);
  Swr = nullptr;
  BlockCount = 0;
  ResetBlock();
  FreeDecoder();
  if (Frame) av_frame_free(&Frame);
  Frame = nullptr;
  if (SwrBuffer) av_freep(&SwrBuffer);
  SwrBuffer = nullptr;
  SwrBufferSize = 0;
  if (Buffer) av_free(Buffer);
  Buffer = nullptr;
  BufferCapacity = 0;
  AVStream->Close();
  AnalyseStreams();
}

void TFFMpegAudio::AnalyseStreams() {
  Duration = 0;
  Origin = 0;
  ClockMayJump = false;
  StreamCount = -1;
  AudioStreamCount = -1;
  FirstAudioStream = -1;
  if (!AVStream->IsOpen()) {
    Info = TFFAudioStreamInfo();
    return;
  }
  const AVFormatContext* ctx = AVStream->FormatContext;
  ClockMayJump = ctx->iformat && (ctx->iformat->flags & AVFMT_TS_DISCONT) != 0;
  StreamCount = static_cast<std::int32_t>(ctx->nb_streams);
  AudioStreamCount = 0;
  for (std::int32_t i = 0; i < StreamCount; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      if (AudioStreamCount++ == 0) FirstAudioStream = i;
  Info = GetStreamInfo(-1);
  const TFFFileInfo file = AVStream->GetFileInfo();
  Duration = file.Duration;
  // The file's start, else the stream's own when the file does not give one.
  Origin = file.StartTime != AV_NOPTS_VALUE   ? file.StartTime
           : Info.StartTime != AV_NOPTS_VALUE ? Info.StartTimeUs
                                              : 0;
}

TFFAudioStreamInfo TFFMpegAudio::GetStreamInfo(std::int32_t index) {
  TFFAudioStreamInfo info;
  if (!AVStream->IsOpen()) return info;
  if (index < 0) index = FirstAudioStream;
  if (index < 0 || index >= StreamCount) return info;
  ::AVStream* st = AVStream->StreamAt(index);
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return info;
  info.Language = FFDictValue(st->metadata, u"language", u"");
  info.CodecName = FFDecoderNameOf(par->codec_id);
  if (st->time_base.den == 0) st->time_base.den = st->time_base.num;
  if (st->time_base.den == 0) st->time_base.den = 1;
  info.StartTime = st->start_time;
  if (st->start_time != AV_NOPTS_VALUE)
    info.StartTimeUs = av_rescale_q(st->start_time, st->time_base, MicrosecondBase);
  info.StreamDuration = st->duration;
  if (st->duration != AV_NOPTS_VALUE)
    info.DurationUs = av_rescale_q(st->duration, st->time_base, MicrosecondBase);
  // The 5.1 libraries keep a stream's coding facts in its parameters, not in a decoder
  // context of the stream.
  info.BitRate = static_cast<std::int32_t>(par->bit_rate);
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

std::int32_t TFFMpegAudio::SelectStream(std::int32_t index) {
  if (!AVStream->IsOpen()) return -1;
  if (index < 0) index = CurrentStream >= 0 ? CurrentStream : FirstAudioStream;
  if (index < 0) {
    LogAudio(u"ffmpeg: No audio stream.");
    return -1;
  }
  if (index >= StreamCount) {
    LogAudio(u"ffmpeg: Stream index is invalid (" + IntToText(index) + u")");
    return -1;
  }
  if (AVStream->StreamAt(index)->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    LogAudio(u"ffmpeg: Stream is not audio stream (" + IntToText(index) + u")");
    return -1;
  }
  if (index != CurrentStream) {
    ResetBlock();
    if (Swr) swr_free(&Swr);
    Swr = nullptr;
    InSampleRate = InChannels = InSampleFormat = -1;
    InLayout = 0;
    // Packets of another stream were being read: the next block starts the new stream's run.
    TFFPacketSlot& slot = AVStream->Slot;
    if (slot.Initialised && slot.StreamIndex != index) {
      AVStream->ReleasePacket(slot);
      slot.Initialised = false;
      slot.Codec = nullptr;
      slot.StreamIndex = -1;
    }
  }
  CurrentStream = index;
  SeekStream = index;
  return index;
}

AVCodecContext* TFFMpegAudio::OpenAudioDecoder(std::int32_t index) {
  if (index < 0 || index >= StreamCount) return nullptr;
  const ::AVStream* st = AVStream->StreamAt(index);
  const AVCodecParameters* par = st->codecpar;
  KYV_ASSERT(par->codec_type == AVMEDIA_TYPE_AUDIO, "OpenAudioDecoder: not an audio stream");
  if (Decoder && DecoderStream == index) return Decoder;
  FreeDecoder();
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    LogAudio(u"ffmpeg: Unsupported codec (id=" + IntToText(par->codec_id) +
             u") for input file stream #" + IntToText(index));
    return nullptr;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  bool ok = ctx && avcodec_parameters_to_context(ctx, par) >= 0;
  if (ok) {
    ctx->pkt_timebase = st->time_base;
    ok = avcodec_open2(ctx, codec, nullptr) >= 0;
  }
  if (!ok) {
    if (ctx) avcodec_free_context(&ctx);
    LogAudio(u"ffmpeg: Error while opening codec for input file stream #" + IntToText(index));
    return nullptr;
  }
  Decoder = ctx;
  DecoderStream = index;
  return Decoder;
}

void TFFMpegAudio::ResetBlock() {
  Channels = OutChannels;
  SampleRate = OutSampleRate;
  SampleFormat = OutSampleFormat;
  BytesPerSample = BytesOfSampleFormat(OutSampleFormat);
  // A file may claim any rate: the product saturates rather than overflow.
  BytesPerSecond = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(SampleRate) * Channels * BytesPerSample,
                             std::numeric_limits<std::int32_t>::max()));
  Time = Dts = Pts = AV_NOPTS_VALUE;
  BlockStream = -1;
  BlockValid = false;
  Data = nullptr;
  DataSize = 0;
  BlockDuration = AV_NOPTS_VALUE;
}

bool TFFMpegAudio::DecodeNextBlock() {
  TFFAVStream& in = *AVStream;
  if (in.EndOfStream && in.ReadErrorSeen) return false;
  TFFPacketSlot& slot = in.Slot;
  if (!slot.Initialised) {
    const std::int32_t index = SelectStream(-1);
    slot.Initialised = true;
    slot.StreamIndex = index;
    slot.Codec = OpenAudioDecoder(index);
    if (slot.Codec && !slot.Packet) slot.Packet = av_packet_alloc();
  }
  if (!slot.Codec || !slot.Packet) return false;
  if (!Frame) Frame = av_frame_alloc();
  if (!Frame) return false;
  ResetBlock();

  int rc;
  for (;;) {
    if (!in.ReadPacket(slot)) return false;
    rc = avcodec_receive_frame(slot.Codec, Frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      in.ReleasePacket(slot);
      continue;
    }
    break;
  }
  if (rc < 0) return false;

  const AVPacket* packet = slot.Packet;
  // The frame's own time: the decoder moves it past the samples it leaves out at the start (an
  // encoder's delay). The packet's time stands in for a frame without one.
  std::int64_t t = Frame->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE) t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (t != AV_NOPTS_VALUE) {
    const ::AVStream* st = in.StreamAt(slot.StreamIndex);
    // On the file's time line; a time no 64-bit count holds stays unknown.
    if (__builtin_sub_overflow(av_rescale_q(t, st->time_base, MicrosecondBase), Origin, &Time))
      Time = AV_NOPTS_VALUE;
  }
  Dts = packet->dts;
  Pts = packet->pts;

  // Every frame the packet gives goes into the block. A frame that adds no bytes (the
  // resampler may keep a short one back) does not end the packet: its other frames would be
  // left in the decoder, which then refuses the next packet.
  std::int32_t offset = 0;
  std::int32_t status;
  for (;;) {
    status = ResampleFrame(offset);
    if (status < 0) break;
    offset += status;
    rc = avcodec_receive_frame(slot.Codec, Frame);
    if (rc != 0) {
      status = rc;
      break;
    }
  }
  const std::int32_t stream = packet->stream_index;
  in.ReleasePacket(slot);
  if (!(status == 0 || status == AVERROR_EOF || status == AVERROR(EAGAIN))) return false;
  BlockStream = stream;
  BlockDuration = std::llround(static_cast<double>(DataSize) * 1000000.0 / BytesPerSample /
                               OutSampleRate / OutChannels);
  BlockValid = true;
  ++BlockCount;
  return true;
}

std::int32_t TFFMpegAudio::ResampleFrame(std::int32_t offset) {
  const std::int32_t channels = Frame->ch_layout.nb_channels;
  const std::int32_t rate = Frame->sample_rate;
  const std::int32_t format = Frame->format;
  const std::int32_t samples = Frame->nb_samples;
  if (samples <= 0) return 0;
  if (channels <= 0 || rate <= 0 || BytesOfSampleFormat(format) == 0) {
    LogAudio(u"ffmpeg: Can not resample");
    return -1;
  }
  std::uint64_t layout = 0;
  if (Frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && Frame->ch_layout.u.mask != 0 &&
      std::popcount(Frame->ch_layout.u.mask) == channels)
    layout = Frame->ch_layout.u.mask;
  else
    layout = DefaultLayoutMask(channels);

  if (layout != InLayout || channels != InChannels || rate != InSampleRate ||
      format != InSampleFormat) {
    if (Swr) swr_free(&Swr);
    Swr = nullptr;
    InLayout = layout;
    InChannels = channels;
    InSampleRate = rate;
    InSampleFormat = format;
  }
  if (OutLayout == 0) OutLayout = DefaultLayoutMask(OutChannels);

  const std::uint8_t* bytes = nullptr;
  std::int32_t size = 0;
  if (layout == OutLayout && channels == OutChannels && rate == OutSampleRate &&
      format == OutSampleFormat) {
    bytes = Frame->data[0];
    size = av_samples_get_buffer_size(nullptr, channels, samples,
                                      static_cast<AVSampleFormat>(format), 1);
    if (size < 0) return size;
  } else {
    if (!Swr) {
      AVChannelLayout outLayout, inLayout;
      MakeLayout(OutLayout, OutChannels, outLayout);
      MakeLayout(InLayout, InChannels, inLayout);
      // A failure frees the context it made.
      swr_alloc_set_opts2(&Swr, &outLayout, static_cast<AVSampleFormat>(OutSampleFormat),
                          OutSampleRate, &inLayout, static_cast<AVSampleFormat>(InSampleFormat),
                          InSampleRate, 0, nullptr);
      av_channel_layout_uninit(&outLayout);
      av_channel_layout_uninit(&inLayout);
      if (Swr && swr_init(Swr) < 0) {
        LogAudio(u"ffmpeg: swr_init() failed");
        swr_free(&Swr);
        Swr = nullptr;
      }
    }
    if (!Swr) {
      LogAudio(u"ffmpeg: Can not resample");
      return -1;
    }
    const std::int64_t capacity = static_cast<std::int64_t>(OutSampleRate) * samples / rate + 256;
    if (capacity > std::numeric_limits<std::int32_t>::max() / 64) return AVERROR(ENOMEM);
    const int need = av_samples_get_buffer_size(nullptr, OutChannels, static_cast<int>(capacity),
                                                static_cast<AVSampleFormat>(OutSampleFormat), 0);
    if (need < 0) return need;
    av_fast_malloc(&SwrBuffer, &SwrBufferSize, static_cast<std::size_t>(need));
    if (!SwrBuffer) {
      LogAudio(u"ffmpeg: av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    const int n = swr_convert(Swr, &SwrBuffer, static_cast<int>(capacity),
                              const_cast<const std::uint8_t**>(Frame->extended_data), samples);
    if (n < 0) {
      LogAudio(u"ffmpeg: swr_convert() failed");
      return n;
    }
    if (n == capacity) swr_init(Swr);
    bytes = SwrBuffer;
    size = n * OutChannels * BytesOfSampleFormat(OutSampleFormat);
  }

  const std::int64_t total = static_cast<std::int64_t>(offset) + size;
  if (total > std::numeric_limits<std::int32_t>::max()) return AVERROR(ENOMEM);
  if (!Buffer || BufferCapacity < total) {
    auto* grown = static_cast<std::uint8_t*>(av_realloc(Buffer, static_cast<std::size_t>(total)));
    if (!grown) return AVERROR(ENOMEM);
    Buffer = grown;
    BufferCapacity = static_cast<std::int32_t>(total);
  }
  if (size > 0) std::memcpy(Buffer + offset, bytes, static_cast<std::size_t>(size));
  Data = Buffer;
  DataSize = static_cast<std::int32_t>(total);
  LastConverted = size;
  return size;
}

bool TFFMpegAudio::Seek(std::int64_t time) {
  // The first block opens the decoder, whose buffers the seek then flushes.
  if (!Frame && !Decoder && Info.CodecName != u"MP2") DecodeNextBlock();
  // The container's clock: the file's start lies at Origin. A time before the stream starts is
  // sought at its start.
  std::int64_t position = 0;
  if (__builtin_add_overflow(time, Origin, &position)) return false;
  if (Info.StartTime != AV_NOPTS_VALUE) position = std::max(position, Info.StartTimeUs);
  bool ok = AVStream->Seek(Decoder, SeekStream, position, 0);
  ResetBlock();
  if (!ok) {
    if (!(BlockCount == 0 && time == 0)) return false;
    ok = true;
  }
  // A block that cannot be decoded ends the search as the end of the stream does: an input
  // whose blocks keep failing never reaches the time.
  while (DecodeNextBlock()) {
    if (AVStream->EndOfStream || time <= 0) break;
    if (Time != AV_NOPTS_VALUE && time - BlockDuration < Time) break;
  }
  return ok;
}

}  // namespace kyv
