#include "media/ffmpeg/FFMpegDll2.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

namespace {

constexpr AVRational MicrosecondTimeBase{1, AV_TIME_BASE};

// Matroska keeps no length in a track's header; the container's length is that of its longest
// track (a sound track may outlast the picture), and the muxers write each track's own length
// as its tag "DURATION", "H:MM:SS.fffffffff". That length in microseconds; -1 without the tag
// or when it does not read as one.
std::int64_t DurationTagUs(const AVDictionary* metadata) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, "DURATION", nullptr, 0);
  if (!entry || !entry->value) return -1;
  const std::string_view text = entry->value;
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return -1;
  std::int64_t hours = -1, minutes = -1;
  double seconds = -1;
  const char* start = text.data();
  const char* end = text.data() + text.size();
  if (std::from_chars(start, start + first, hours).ptr != start + first ||
      std::from_chars(start + first + 1, start + second, minutes).ptr != start + second ||
      std::from_chars(start + second + 1, end, seconds).ptr != end)
    return -1;
  // A year of picture is far beyond any clip; the bound keeps the product in range.
  if (hours < 0 || hours > 24 * 366 || minutes < 0 || minutes > 59 || !(seconds >= 0) ||
      seconds >= 60)
    return -1;
  return (hours * 3600 + minutes * 60) * AV_TIME_BASE +
         static_cast<std::int64_t>(std::llround(seconds * AV_TIME_BASE));
}
constexpr std::int32_t IOBufferSize = 32768 + AV_INPUT_BUFFER_PADDING_SIZE;
// The time of a lost picture that has no time of its own and follows no decoded frame: before
// every frame.
constexpr std::int64_t LowestGapTime = std::numeric_limits<std::int64_t>::min() + 1;
// More than any decoder keeps in flight (a reordering depth of 16 pictures and a packet for each
// of up to 8 threads): the failed pictures told while a decoder drains, and the packets past a
// limit given without a frame coming out before no frame before the limit can come any more.
constexpr std::int32_t InFlightLimit = 64;
// Starts of a seek's search back: each lies at least twice as far back as the one before, so
// that the start of the file is reached well within them whatever the time.
constexpr int SeekAttemptLimit = 64;
// Key frames seldom lie closer together than this (microseconds): where a start met none before
// the time sought, the next start goes at least this far back.
constexpr std::int64_t ShortestKeyGap = 1000000;

void LogDecoder(const std::u16string& text) {
  GetLog()->Write(text);
}

// FFmpeg calls these from C: nothing may leave them as an exception.
int ReadProc(void* opaque, std::uint8_t* buffer, int size) {
  try {
    auto* source = static_cast<TStream*>(opaque);
    std::int32_t n = source->ReadData(buffer, size, size);
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    LogDecoder(u"ffmpeg: read error: " +
               AnsiTextToUnicode(ExceptionMessage(std::current_exception())));
    return AVERROR(EIO);
  }
}

std::int64_t SeekProc(void* opaque, std::int64_t offset, int whence) {
  try {
    auto* source = static_cast<TStream*>(opaque);
    switch (whence) {
      case SEEK_SET:
        source->SetPosition(offset);
        return 0;
      case SEEK_CUR:
        source->SetPosition(source->GetPosition() + offset);
        return 0;
      case SEEK_END:
        source->SetPosition(source->GetSize() + offset);
        return 0;
      case AVSEEK_SIZE:
        return source->GetSize();
      default:
        LogDecoder(u"Unknown seek \"" + IntToText(whence) + u"\" parameter");
        return -1;
    }
  } catch (...) {
    LogDecoder(u"ffmpeg: seek error: " +
               AnsiTextToUnicode(ExceptionMessage(std::current_exception())));
    return -1;
  }
}

AVPixelFormat HardwareFormatProc(AVCodecContext*, const AVPixelFormat* formats) {
  try {
    for (const AVPixelFormat* f = formats; f && *f != AV_PIX_FMT_NONE; ++f)
      if (*f == HWPixelFormat) return *f;
    LogDecoder(u"ffmpeg: Failed to get HW surface format.");
  } catch (...) {
  }
  return AV_PIX_FMT_NONE;
}

std::int32_t IntOrZero(const std::u16string& text) {
  std::string bytes = UnicodeToAnsiText(text);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  return ec == std::errc() && end == bytes.data() + bytes.size() && !bytes.empty() ? value : 0;
}

}  // namespace

// ---- TFFAVStream

TFFAVStream::TFFAVStream() {
  InitFFMpeg();
}

void TFFAVStream::Dispose() {
  Close();
  if (Slot.Packet) av_packet_free(&Slot.Packet);
  if (AudioPacket) av_packet_free(&AudioPacket);
  TRefObject::Dispose();
}

bool TFFAVStream::FFOpenInput(TStream* source, const std::u16string& name) {
  KYV_ASSERT(source, "FFOpenInput: no source stream");
  Close();
  Source = source;
  if (!InitFFMpeg()) {
    ErrorText = name + u": FFmpeg libraries are not loaded";
    return false;
  }
  FormatContext = avformat_alloc_context();
  if (!FormatContext) return false;
  IOBuffer = static_cast<std::uint8_t*>(av_malloc(IOBufferSize));
  OwnsIOBuffer = IOBuffer != nullptr;
  if (IOBuffer)
    IOContext = avio_alloc_context(IOBuffer, IOBufferSize, 0, Source, ReadProc, nullptr, SeekProc);
  if (!IOContext) {
    if (IOBuffer) av_free(IOBuffer);
    IOBuffer = nullptr;
    OwnsIOBuffer = false;
    Close();
    return false;
  }
  FormatContext->pb = IOContext;
  FormatContext->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  int rc = avformat_open_input(&FormatContext, UnicodeToAnsiText(name).c_str(), nullptr, nullptr);
  if (rc < 0) {
    ErrorText = FFErrorText(name, rc);
    Close();
    return false;
  }
  rc = avformat_find_stream_info(FormatContext, nullptr);
  if (rc < 0) {
    ErrorText = u"Could not find codec parameters: " + name;
    Close();
    return false;
  }
  IOContext->eof_reached = 0;
  IOContext->error = 0;
  return true;
}

void TFFAVStream::Close() {
  EndOfStream = false;
  ReadErrorSeen = false;
  AwaitKey = false;
  LastFrameTime = FFNoTime;
  ReleasePacket(Slot);
  Slot.Codec = nullptr;
  Slot.Initialised = false;
  Slot.StreamIndex = -1;
  if (AudioPacketHeld) {
    av_packet_unref(AudioPacket);
    AudioPacketHeld = false;
  }
  // The format context goes first: closing it may still reach the input, and it never frees
  // an I/O context it was given.
  if (FormatContext) avformat_close_input(&FormatContext);
  FormatContext = nullptr;
  if (IOContext) {
    // FFmpeg may have replaced the buffer it was given; the current one is freed.
    if (OwnsIOBuffer) av_freep(&IOContext->buffer);
    avio_context_free(&IOContext);
  }
  IOContext = nullptr;
  IOBuffer = nullptr;
  OwnsIOBuffer = false;
}

bool TFFAVStream::ReadPacket(TFFPacketSlot& slot) {
  Refused = false;
  Skipped = false;
  if (slot.Held) return true;
  if (!FormatContext || !slot.Codec || !slot.Packet) return false;
  bool drain = false;
  for (;;) {
    int rc = av_read_frame(FormatContext, slot.Packet);
    if (rc == AVERROR(EAGAIN)) return false;
    if (rc < 0) {
      if (rc == AVERROR_EOF) drain = true;
      if (ReadErrorSeen &&
          (rc == AVERROR(EPIPE) || rc == AVERROR_EOF || (IOContext && avio_feof(IOContext))))
        EndOfStream = true;
      else
        ReadErrorSeen = true;
      if (!(rc == AVERROR_EOF && !EndOfStream)) return false;
    }
    slot.Held = true;
    // At the first end of file the decoder is drained whatever stream the last packet was of,
    // so the delayed frames of a stream that is not the last one read are not lost.
    if (drain || slot.Packet->stream_index == slot.StreamIndex) break;
    ReleasePacket(slot);
  }
  PacketTime = AV_NOPTS_VALUE;
  if (!drain) {
    ++PacketsRead;
    PacketTime = slot.Packet->pts != AV_NOPTS_VALUE ? slot.Packet->pts : slot.Packet->dts;
    if (AwaitKey && !(slot.Packet->flags & AV_PKT_FLAG_KEY)) {
      Skipped = true;
      ReleasePacket(slot);
      return false;
    }
    AwaitKey = false;
  }
  int rc;
  if (drain) {
    rc = avcodec_send_packet(slot.Codec, nullptr);
    if (rc == AVERROR_EOF) EndOfStream = true;
  } else {
    rc = avcodec_send_packet(slot.Codec, slot.Packet);
  }
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) Refused = true;
  // A decoder that works on several pictures at once tells of one it could not decode when it
  // is given a later packet, the flush too, which it has taken all the same: the pictures still
  // in it are drained.
  if (rc < 0 && !(drain && Refused)) ReleasePacket(slot);
  return slot.Held;
}

bool TFFAVStream::EndInput(TFFPacketSlot& slot) {
  if (slot.Held) return true;
  if (!slot.Codec || !slot.Packet) return false;
  av_packet_unref(slot.Packet);
  const int rc = avcodec_send_packet(slot.Codec, nullptr);
  if (rc == AVERROR_EOF) {
    EndOfStream = true;
    return false;
  }
  // The flush is taken also when the decoder tells with it of a picture it could not decode.
  slot.Held = true;
  return true;
}

void TFFAVStream::ReleasePacket(TFFPacketSlot& slot) {
  if (!slot.Held) return;
  av_packet_unref(slot.Packet);
  slot.Held = false;
}

bool TFFAVStream::Seek(AVCodecContext* decoder, std::int32_t streamIndex, std::int64_t time,
                       std::int32_t flags) {
  if (!IsOpen()) return false;
  if (!(flags & AVSEEK_FLAG_BYTE) && streamIndex >= 0) {
    if (streamIndex >= static_cast<std::int32_t>(FormatContext->nb_streams)) return false;
    time = av_rescale_q(time, MicrosecondTimeBase, StreamAt(streamIndex)->time_base);
  }
  if (decoder) avcodec_flush_buffers(decoder);
  EndOfStream = false;
  ReadErrorSeen = false;
  AwaitKey = false;
  int rc = av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_BACKWARD);
  if (rc < 0 && Kind == TFFStreamKind::Audio)
    rc = av_seek_frame(FormatContext, streamIndex, time, AVSEEK_FLAG_ANY);
  bool ok = rc >= 0;
  if (!ok) LogDecoder(u"ffmpeg: Could not seek to position");
  ReleasePacket(Slot);
  if (ok && AudioPacketHeld) {
    av_packet_unref(AudioPacket);
    AudioPacketHeld = false;
  }
  return ok;
}

TFFFileInfo TFFAVStream::GetFileInfo() const {
  TFFFileInfo info;
  if (!FormatContext) return info;
  info.StartTime = FormatContext->start_time;
  if (FormatContext->duration != AV_NOPTS_VALUE) info.Duration = FormatContext->duration;
  // Matroska's length is where its segment ends on the container's clock, which starts at 0
  // wherever the first stream starts: a file that starts later (or before 0) lasts that much
  // less (or more) from its start.
  const std::string_view format =
      FormatContext->iformat && FormatContext->iformat->name ? FormatContext->iformat->name : "";
  std::int64_t length = 0;
  if (format.starts_with("matroska") && info.Duration > 0 && info.StartTime != AV_NOPTS_VALUE &&
      !__builtin_sub_overflow(info.Duration, info.StartTime, &length) && length > 0)
    info.Duration = length;
  info.BitRate = static_cast<std::int32_t>(FormatContext->bit_rate);
  const AVDictionary* meta = FormatContext->metadata;
  info.Year = IntOrZero(FFDictValue(meta, u"year", u""));
  info.Track = IntOrZero(FFDictValue(meta, u"track", u""));
  info.Title = FFDictValue(meta, u"title", u"");
  info.Author = FFDictValue(meta, u"author", u"");
  info.Copyright = FFDictValue(meta, u"copyright", u"");
  info.Comment = FFDictValue(meta, u"comment", u"");
  info.Album = FFDictValue(meta, u"album", u"");
  info.Genre = FFDictValue(meta, u"genre", u"");
  return info;
}

// ---- TFFMpegVideo

TFFMpegVideo::TFFMpegVideo() : AVStream(MakeRef<TFFAVStream>()) {
  AVStream->Kind = TFFStreamKind::Video;
  AddHWUse();
}

void TFFMpegVideo::Dispose() {
  Converter.Reset();
  Close();
  AVStream.Reset();
  DropHWUse();
  TRefObject::Dispose();
}

bool TFFMpegVideo::Open(TStream* source, const std::u16string& name) {
  Close();
  bool ok = AVStream->FFOpenInput(source, name);
  AnalyseStreams();
  return ok;
}

void TFFMpegVideo::FreeDecoder() {
  if (Decoder) avcodec_free_context(&Decoder);
  Decoder = nullptr;
  DecoderStream = -1;
}

void TFFMpegVideo::Close() {
  EndOfFile = false;
  IndexRead = false;
  SeekStream = -1;
  CurrentStream = -1;
  FrameRate = {0, 0};
  ResetFrame();
  FreeDecoder();
  AVStream->Close();
  AnalyseStreams();
  HWActive = false;
  RunStarted = false;
}

void TFFMpegVideo::AnalyseStreams() {
  Duration = 0;
  FrameCount = 0;
  StreamCount = -1;
  VideoStreamCount = -1;
  FirstVideoStream = -1;
  if (!AVStream->IsOpen()) {
    Info = TFFVideoStreamInfo();
    return;
  }
  AVFormatContext* ctx = AVStream->FormatContext;
  StreamCount = static_cast<std::int32_t>(ctx->nb_streams);
  VideoStreamCount = 0;
  for (std::int32_t i = 0; i < StreamCount; ++i) {
    const ::AVStream* st = ctx->streams[i];
    if (st->disposition != AV_DISPOSITION_ATTACHED_PIC &&
        st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (VideoStreamCount++ == 0) FirstVideoStream = i;
    }
  }
  Info = GetStreamInfo(-1);
  Duration = AVStream->GetFileInfo().Duration;
  if (VideoStreamCount >= 1 && Info.FrameRate.den >= 1) {
    double rate = static_cast<double>(Info.FrameRate.num) / Info.FrameRate.den;
    if (Info.DurationUs > 0)
      FrameCount = static_cast<std::int64_t>(std::nearbyint(Info.DurationUs / 1e6 * rate));
    else if (Duration != AV_NOPTS_VALUE)
      FrameCount = static_cast<std::int64_t>(std::nearbyint(Duration / 1e6 * rate));
  }
}

TFFVideoStreamInfo TFFMpegVideo::GetStreamInfo(std::int32_t index) {
  TFFVideoStreamInfo info;
  if (!AVStream->IsOpen()) return info;
  if (index < 0) {
    index = FirstVideoStream;
    if (index < 0) {
      LogDecoder(u"ffmpeg: no video stream.");
      return info;
    }
  }
  if (index >= StreamCount) {
    LogDecoder(u"ffmpeg: stream index #" + IntToText(index) + u" is invalid.");
    return info;
  }
  ::AVStream* st = AVStream->StreamAt(index);
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
    LogDecoder(u"ffmpeg: stream #" + IntToText(index) + u" is not video stream.");
    return info;
  }
  info.Language = FFDictValue(st->metadata, u"language", u"");
  info.CodecName = FFDecoderNameOf(par->codec_id);
  info.CodecID = par->codec_id;
  if (st->time_base.den == 0) st->time_base.den = st->time_base.num;
  if (st->time_base.den == 0) st->time_base.den = 1;
  info.StartTime = st->start_time;
  if (st->start_time != AV_NOPTS_VALUE)
    info.StartTimeUs = av_rescale_q(st->start_time, st->time_base, MicrosecondTimeBase);
  info.StreamDuration = st->duration;
  if (st->duration != AV_NOPTS_VALUE)
    info.DurationUs = av_rescale_q(st->duration, st->time_base, MicrosecondTimeBase);
  else
    info.DurationUs = DurationTagUs(st->metadata);
  info.BitRate = static_cast<std::int32_t>(par->bit_rate);
  info.Height = par->height;
  info.Width = par->width;
  info.SampleAspectRatio =
      st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  if (info.SampleAspectRatio.den != 0)
    info.SampleAspect = static_cast<float>(FFToDouble(info.SampleAspectRatio));
  if (info.SampleAspectRatio.num != 0) {
    av_reduce(&info.DisplayAspectRatio.num, &info.DisplayAspectRatio.den,
              static_cast<std::int64_t>(info.SampleAspectRatio.num) * info.Width,
              static_cast<std::int64_t>(info.SampleAspectRatio.den) * info.Height, 1048576);
    if (info.DisplayAspectRatio.den != 0)
      info.DisplayAspect = static_cast<float>(FFToDouble(info.DisplayAspectRatio));
  }
  if (info.DisplayAspect == -1.0f && info.Height > 0)
    info.DisplayAspect = static_cast<float>(info.Width) / static_cast<float>(info.Height);
  info.PixelFormat = par->format;
  info.HasAlpha = par->format == AV_PIX_FMT_RGBA || par->format == AV_PIX_FMT_BGRA;
  info.FrameRate = st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate
                                                                              : st->r_frame_rate;
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size >= 9 * sizeof(std::int32_t)) {
    double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (std::isfinite(angle))
      info.Rotation = ((static_cast<std::int32_t>(std::trunc(-angle)) % 360) + 360) % 360;
  }
  return info;
}

std::int32_t TFFMpegVideo::SelectStream(std::int32_t index) {
  if (!AVStream->IsOpen()) return -1;
  if (index < 0) index = CurrentStream >= 0 ? CurrentStream : FirstVideoStream;
  if (index < 0) {
    LogDecoder(u"ffmpeg: no video stream.");
    return -1;
  }
  if (index >= StreamCount) {
    LogDecoder(u"ffmpeg: stream index #" + IntToText(index) + u" is invalid.");
    return -1;
  }
  const ::AVStream* st = AVStream->StreamAt(index);
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    LogDecoder(u"ffmpeg: stream #" + IntToText(index) + u" is not video stream.");
    return -1;
  }
  if (index != CurrentStream) {
    ResetFrame();
    // The stream carries no decoder context of its own before decoding starts, so the
    // decoder's rate is not consulted here: the average rate, else the real base rate.
    FrameRate = st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate
                                                                           : st->r_frame_rate;
  }
  CurrentStream = index;
  SeekStream = index;
  return index;
}

AVCodecContext* TFFMpegVideo::OpenVideoDecoder(std::int32_t index) {
  if (index < 0 || index >= StreamCount) return nullptr;
  const ::AVStream* st = AVStream->StreamAt(index);
  const AVCodecParameters* par = st->codecpar;
  KYV_ASSERT(par->codec_type == AVMEDIA_TYPE_VIDEO, "OpenVideoDecoder: not a video stream");
  if (par->width == 0 || par->height == 0) {
    LogDecoder(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  if (Decoder && DecoderStream == index) return Decoder;
  ThreadsInUse = std::clamp(ThreadCount, 1, 8);
  FreeDecoder();
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    LogDecoder(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return nullptr;
  }
  LogDecoder(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + AnsiTextToUnicode(codec->name));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, par) < 0) {
    if (ctx) avcodec_free_context(&ctx);
    LogDecoder(u"ffmpeg: Error while opening codec for input file stream");
    return nullptr;
  }
  ctx->pkt_timebase = st->time_base;
  const bool hardware = HWActive && HWAvailable;
  ctx->thread_count = hardware ? 1 : ThreadsInUse;
  if (hardware) {
    ctx->get_format = HardwareFormatProc;
    if (!HWDeviceContext) {
      avcodec_free_context(&ctx);
      return nullptr;
    }
    ctx->hw_device_ctx = av_buffer_ref(HWDeviceContext);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    LogDecoder(u"ffmpeg: Error while opening codec for input file stream");
    return nullptr;
  }
  Decoder = ctx;
  DecoderStream = index;
  return Decoder;
}

void TFFMpegVideo::StartRun() {
  if (RunStarted) return;
  HWActive = HWRequested;
  RunStarted = true;
}

bool TFFMpegVideo::DecodeAhead(std::int64_t limit) {
  QuietPastLimit = false;
  TFFAVStream& in = *AVStream;
  if (in.EndOfStream && in.ReadErrorSeen) return false;
  TFFPacketSlot& slot = in.Slot;
  if (!slot.Initialised) {
    slot.Initialised = true;
    slot.StreamIndex = SelectStream(-1);
    slot.Codec = OpenVideoDecoder(slot.StreamIndex);
    if (slot.Codec && !slot.Packet) slot.Packet = av_packet_alloc();
  }
  if (!slot.Codec || !slot.Packet) return false;
  if (!Frame) Frame = av_frame_alloc();
  if (!SWFrame) SWFrame = av_frame_alloc();
  if (!Ahead) Ahead = av_frame_alloc();
  if (!Frame || !SWFrame || !Ahead) return false;
  // A hardware decoder that fails keeps failing: its failures end the step, so that the source
  // can fall back to software. Software decoding passes over pictures it cannot decode, as
  // ffmpeg does, and goes on with the next packet: every packet passed over is one read, so the
  // file bounds the loop; failures while the decoder drains are bounded by its pictures in
  // flight.
  const bool passOver = !(HWActive && HWAvailable);
  // A decoder that works on several pictures at once tells of a failed picture a few packets
  // late: it is taken to be the one after the frame decoded last.
  const bool failuresLate = (slot.Codec->active_thread_type & FF_THREAD_FRAME) != 0;
  std::int32_t drainFailures = 0;
  // Packets read in a row whose pictures lie at or past the limit, with no frame coming out.
  std::int32_t quiet = 0;
  auto keepAhead = [&] {
    AheadTime = ComputeFrameTime();
    AheadSpan = 0;
    if (Ahead->pkt_duration > 0) {
      const ::AVStream* st = in.StreamAt(slot.StreamIndex);
      AheadSpan = std::max<std::int64_t>(
          0, av_rescale_q(Ahead->pkt_duration, st->time_base, MicrosecondTimeBase));
    }
    AheadHeld = true;
    return true;
  };
  for (;;) {
    if (QuietDrain) {
      // The pictures the decoder still holds come out one by one; then it is made ready for the
      // packets that follow, from a key frame on as after a positioning.
      for (;;) {
        const int rc = avcodec_receive_frame(slot.Codec, Ahead);
        if (rc >= 0) return keepAhead();
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF || !passOver ||
            ++drainFailures > InFlightLimit)
          break;
        NoteGap(AV_NOPTS_VALUE);
      }
      avcodec_flush_buffers(slot.Codec);
      in.AwaitKey = true;
      QuietDrain = false;
      QuietPastLimit = true;
      return false;
    }
    const std::int64_t readBefore = in.PacketsRead;
    const bool read = in.ReadPacket(slot);
    if (in.PacketsRead != readBefore) {
      const std::int64_t time = StreamTimeUs(in.PacketTime);
      if (RunStart == FFNoTime) RunStart = time;
      // A picture before the limit may still come while packets of such pictures are read.
      // Past that, the pictures the decoder holds (of its reordering, of its threads) are let
      // out as at the end of the file, unless it was given nothing since it was last made ready
      // (awaiting a key frame).
      if (limit != FFNoTime && time != FFNoTime) {
        if (time < limit) {
          quiet = 0;
        } else if (in.Skipped) {
          QuietPastLimit = true;
          return false;
        } else if (++quiet > InFlightLimit) {
          in.ReleasePacket(slot);
          avcodec_send_packet(slot.Codec, nullptr);
          QuietDrain = true;
          continue;
        }
      }
    }
    if (in.Refused) {
      if (!passOver) return false;
      NoteGap(failuresLate ? AV_NOPTS_VALUE : in.PacketTime);
    }
    if (!read) {
      if (in.Refused || in.Skipped) continue;
      // A read error other than the file's end (a demuxer that cannot reach a packet its index
      // names, in a file cut short) ends the input there, as ffmpeg takes it: the pictures still
      // in the decoder are drained, and the next error ends the stream.
      if (!in.EndOfStream && passOver && in.ReadErrorSeen && in.EndInput(slot)) continue;
      if (in.EndOfStream) EndOfFile = true;
      return false;
    }
    int rc = avcodec_receive_frame(slot.Codec, Ahead);
    if (rc == AVERROR_EOF) EndOfFile = true;
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      in.ReleasePacket(slot);
      continue;
    }
    if (rc < 0 && passOver) {
      // The flush is an empty packet.
      const bool draining = slot.Packet->data == nullptr;
      NoteGap(draining || failuresLate ? AV_NOPTS_VALUE : in.PacketTime);
      // While draining, the flush stays given and the next picture is asked for.
      if (!draining) {
        in.ReleasePacket(slot);
        continue;
      }
      if (++drainFailures <= InFlightLimit) continue;
    }
    if (rc < 0) return false;
    return keepAhead();
  }
}

void TFFMpegVideo::NoteGap(std::int64_t streamTime) {
  // Without a time of its own the picture is the one after the frame decoded last, at the
  // stream's own rate.
  std::int64_t time = StreamTimeUs(streamTime);
  if (time == FFNoTime) {
    time = LowestGapTime;
    if (DecodedTime != FFNoTime && __builtin_add_overflow(DecodedTime, SeekStep(), &time))
      time = DecodedTime;
  }
  if (GapTime == FFNoTime || time < GapTime) GapTime = time;
}

std::int64_t TFFMpegVideo::StreamTimeUs(std::int64_t streamTime) const {
  if (streamTime == AV_NOPTS_VALUE) return FFNoTime;
  const ::AVStream* st = AVStream->StreamAt(AVStream->Slot.StreamIndex);
  if (st->start_time != AV_NOPTS_VALUE &&
      __builtin_sub_overflow(streamTime, st->start_time, &streamTime))
    return FFNoTime;
  return av_rescale_q(streamTime, st->time_base, MicrosecondTimeBase);
}

std::int64_t TFFMpegVideo::StreamStartUs() const {
  if (!AVStream->IsOpen() || SeekStream < 0 ||
      SeekStream >= static_cast<std::int32_t>(AVStream->FormatContext->nb_streams))
    return 0;
  const ::AVStream* st = AVStream->StreamAt(SeekStream);
  if (st->start_time == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(st->start_time, st->time_base, MicrosecondTimeBase);
}

void TFFMpegVideo::TakeAhead() {
  // The frame given up goes at once: a hardware decoder has only a few surfaces to lend.
  std::swap(Frame, Ahead);
  av_frame_free(&Ahead);
  FrameTime = AheadTime;
  FrameSpan = AheadSpan;
  // The pictures lost before this frame lie behind it now.
  GapTime = FFNoTime;
  AheadTime = FFNoTime;
  AheadSpan = 0;
  AheadHeld = false;
}

bool TFFMpegVideo::PresentTaken() {
  if (HWActive && HWAvailable && Frame->format == HWPixelFormat) {
    if (av_hwframe_transfer_data(SWFrame, Frame, 0) < 0) return false;
    OutFrame = SWFrame;
  } else {
    OutFrame = Frame;
  }
  DescribeFrame();
  return true;
}

bool TFFMpegVideo::DecodeFrame(std::int64_t minTime) {
  StartRun();
  OutFrame = nullptr;
  if (!AheadHeld && !DecodeAhead()) return false;
  TakeAhead();
  if (minTime > FrameTime) return true;
  return PresentTaken();
}

bool TFFMpegVideo::PresentBefore(std::int64_t limit, bool toFirst, std::int64_t quietFrom) {
  StartRun();
  Held = false;
  // The presented frame stays: a picture lost between it and the limit is held by it.
  auto stay = [&] {
    Held = (GapTime != FFNoTime && GapTime < limit) || LostBefore(limit);
    return true;
  };
  const std::int64_t quietBound = quietFrom != FFNoTime ? std::min(limit, quietFrom) : limit;
  for (;;) {
    // At the end of the stream the presented frame is the last one; so it is where nothing came
    // out for the packets past the limit: the pictures after it could not be decoded.
    if (!AheadHeld && !DecodeAhead(OutFrame || !toFirst ? quietBound : FFNoTime)) {
      if (OutFrame && QuietPastLimit) NoteGap(AV_NOPTS_VALUE);
      return OutFrame && stay();
    }
    // A frame without a time cannot be placed among the others: it is passed over.
    if (AheadTime == FFNoTime) {
      av_frame_free(&Ahead);
      AheadHeld = false;
      continue;
    }
    if (OutFrame && AheadTime >= limit) return stay();
    OutFrame = nullptr;
    TakeAhead();
    if (!PresentTaken()) return false;
    if (FrameTime >= limit) return true;
  }
}

bool TFFMpegVideo::LostBefore(std::int64_t limit) const {
  if (!AheadHeld || AheadTime == FFNoTime || FrameTime == FFNoTime || !AVStream->IsOpen())
    return false;
  const AVInputFormat* format = AVStream->FormatContext->iformat;
  const std::string_view name = format && format->name ? format->name : "";
  if (name != "mpegts" && name != "mpeg") return false;
  const std::int64_t step = SeekStep();
  std::int64_t gap = 0;
  std::int64_t reach = 0;
  if (__builtin_sub_overflow(AheadTime, FrameTime, &gap) ||
      __builtin_sub_overflow(limit, FrameTime, &reach))
    return false;
  // Frame times jitter by less than half a frame: a gap of more than two and a half frames is
  // pictures missing, and the limit more than a frame past the presented one lies in it.
  return gap > 2 * step + step / 2 && reach > step;
}

std::int64_t TFFMpegVideo::ComputeFrameTime() {
  TFFAVStream& in = *AVStream;
  const ::AVStream* st = in.StreamAt(in.Slot.StreamIndex);
  const std::int64_t start = st->start_time;
  auto toMicroseconds = [&](std::int64_t t) {
    if (start != AV_NOPTS_VALUE) t -= start;
    return av_rescale_q(t, st->time_base, MicrosecondTimeBase);
  };
  // Every frame's time is remembered, timed or not: a frame without any time of its own (the
  // last of a stream whose muxer left its packet untimed) goes one step beyond the frame before,
  // the step between the two frames before it or, right after a new start, one frame at the
  // stream's rate.
  const std::int64_t before = in.LastFrameTime;
  const std::int64_t previous = DecodedTime;
  if (previous != AV_NOPTS_VALUE) in.LastFrameTime = previous;
  AVFrame* frame = Ahead;
  if (frame->pts != AV_NOPTS_VALUE) {
    std::int64_t t = frame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE) t = frame->pts;
    frame->pts = t;
    return DecodedTime = toMicroseconds(t);
  }
  const AVPacket* packet = in.Slot.Packet;
  std::int64_t t;
  if (packet->dts == AV_NOPTS_VALUE && frame->reordered_opaque != AV_NOPTS_VALUE)
    t = frame->reordered_opaque;
  else if (packet->dts != AV_NOPTS_VALUE)
    t = packet->dts;
  else
    t = packet->pts;
  std::int64_t guess = AV_NOPTS_VALUE;
  if (t == AV_NOPTS_VALUE && in.ReadErrorSeen && previous != AV_NOPTS_VALUE) {
    // Times come from the file: a step or a sum no 64-bit time holds gives no guess.
    std::int64_t step = 0;
    bool known = false;
    if (before != AV_NOPTS_VALUE)
      known = !__builtin_sub_overflow(previous, before, &step);
    else if (FrameRate.num > 0 && FrameRate.den > 0) {
      step = av_rescale_q(1, av_inv_q(FrameRate), MicrosecondTimeBase);
      known = true;
    }
    if (known && (__builtin_add_overflow(previous, step, &guess) || guess == AV_NOPTS_VALUE))
      guess = AV_NOPTS_VALUE;
  }
  return DecodedTime = t != AV_NOPTS_VALUE ? toMicroseconds(t) : guess;
}

void TFFMpegVideo::DescribeFrame() {
  FrameFormat = OutFrame->format;
  PictureType = OutFrame->pict_type;
  FrameWidth = Frame->width;
  FrameHeight = Frame->height;
  KeyFrame = Frame->key_frame != 0;
  Interlaced = Frame->interlaced_frame != 0;
  TopFieldFirst = Frame->top_field_first != 0;
  if (Interlaced && Info.FrameRate.den > 0 &&
      static_cast<double>(Info.FrameRate.num) / Info.FrameRate.den > 48.0) {
    Info.FrameRate.num /= 2;
    FrameCount /= 2;
  }
  const AVPacket* packet = AVStream->Slot.Packet;
  PacketDts = packet->dts;
  PacketPts = packet->pts;
  PacketStream = packet->stream_index;
  PacketPos = packet->pos;
  FrameValid = true;
}

void TFFMpegVideo::ResetFrame() {
  OutFrame = nullptr;
  if (Frame) av_frame_free(&Frame);
  if (SWFrame) av_frame_free(&SWFrame);
  if (Ahead) av_frame_free(&Ahead);
  AheadHeld = false;
  AheadTime = FFNoTime;
  AheadSpan = 0;
  FrameSpan = 0;
  GapTime = FFNoTime;
  Held = false;
  QuietPastLimit = false;
  QuietDrain = false;
  RunStart = FFNoTime;
  // A new stream or position starts a new run of frames: no time before it to go on from.
  AVStream->LastFrameTime = FFNoTime;
  DecodedTime = FFNoTime;
  FrameFormat = -1;
  FrameWidth = -1;
  FrameHeight = -1;
  KeyFrame = Interlaced = TopFieldFirst = false;
  PictureType = 0;
  FrameTime = PacketDts = PacketPts = AV_NOPTS_VALUE;
  PacketStream = -1;
  PacketPos = -1;
  FrameValid = false;
}

std::int64_t TFFMpegVideo::SeekStep() const {
  // The video stream's own rate: the container's duration also counts a sound track that runs
  // longer than the picture, which would stretch every frame's span.
  std::int64_t step = 0;
  if (Info.FrameRate.num > 0 && Info.FrameRate.den > 0)
    step = av_rescale_q(1, av_inv_q(Info.FrameRate), MicrosecondTimeBase);
  else if (FrameCount > 0)
    step = (Info.DurationUs > 0 ? Info.DurationUs : Duration) / FrameCount;
  return step > 0 ? step : 1;
}

bool TFFMpegVideo::Seek(std::int64_t time, std::int64_t limit) {
  EndOfFile = false;
  StartRun();
  const std::int64_t step = SeekStep();
  if (limit == FFNoTime) limit = time + step / 2;
  // A time before the stream's start (the file's start, when the picture starts later) is
  // sought at the start: the first frame is presented. Times are counted from the stream's
  // start, the container's from its own clock's zero; the start of the file is sought at that
  // zero, or before it, where no packet but the first can be found.
  const std::int64_t start = StreamStartUs();
  std::int64_t position = std::max<std::int64_t>(time, 0);
  std::int64_t back = 0;
  // Where the last start tried found nothing before the limit: a later start that gives nothing
  // for a stretch of packets from there on gives nothing before the limit either.
  std::int64_t emptyFrom = FFNoTime;
  std::int64_t firstAt = FFNoTime;
  for (int attempt = 0;; ++attempt) {
    std::int64_t at = std::min<std::int64_t>(start, 0);
    if (position > 0 && __builtin_add_overflow(position, start, &at)) at = position;
    if (attempt == 0) firstAt = at;
    bool ok = AVStream->Seek(Decoder, SeekStream, at, 0);
    if (!ok && AVStream->EndOfStream) EndOfFile = true;
    ResetFrame();
    if (!ok) return false;
    IndexRead = true;
    // Decoding starts at a key frame, wherever the container put the input; at the start of
    // the file nothing lies further back, and the first frame that decodes is presented however
    // far past the limit it lies.
    AVStream->AwaitKey = position > 0;
    const bool reached = PresentBefore(limit, position <= 0, emptyFrom);
    if (reached && FrameTime < limit) {
      // Found from a start further back whose decoding stopped where a later start had found
      // nothing: decoding on goes on from the first start, not through that stretch again.
      if (QuietPastLimit && emptyFrom != FFNoTime && emptyFrom < limit &&
          AVStream->Seek(Decoder, SeekStream, firstAt, 0)) {
        AVStream->AwaitKey = true;
        QuietDrain = false;
      }
      return true;
    }
    if (position <= 0 || attempt >= SeekAttemptLimit) return reached;
    if (!reached && !EndOfFile && !QuietPastLimit) return false;
    if (RunStart != FFNoTime && (emptyFrom == FFNoTime || RunStart < emptyFrom))
      emptyFrom = RunStart;
    // Nothing before the limit decodes from here. Containers that index their packets by
    // decoding time can position after a frame that is shown earlier (B-frames): the first frame
    // then lies past the time. After a key frame whose followers refer to pictures before it (an
    // open group), the decoder drops those followers, and near the end it gives only the key
    // frame, untimed, when it is drained. A container without an index of key frames positions
    // on any packet; damaged pictures, or a file cut short, decode to nothing. Each time start
    // twice as far back as before, and as far again as this start lay before the time, so
    // that the starts tried cost about as much as decoding from the one found.
    std::int64_t reach = step;
    if (reached && FrameTime > position) reach = std::max(reach, FrameTime - position);
    if (RunStart != FFNoTime && RunStart < time) reach = std::max(reach, time - RunStart);
    // No key frame came before the limit: the one sought lies a group of pictures back.
    if (AVStream->AwaitKey) reach = std::max(reach, ShortestKeyGap);
    back = std::max(back, reach);
    if (__builtin_mul_overflow(back, 2, &back) || back >= time)
      position = 0;
    else
      position = time - back;
  }
}

std::int64_t TFFMpegVideo::KeyFrameBefore(std::int64_t time) const {
  if (!AVStream->IsOpen() || SeekStream < 0 ||
      SeekStream >= static_cast<std::int32_t>(AVStream->FormatContext->nb_streams))
    return FFNoTime;
  ::AVStream* st = AVStream->StreamAt(SeekStream);
  const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  std::int64_t at = av_rescale_q(time, MicrosecondTimeBase, st->time_base);
  if (__builtin_add_overflow(at, start, &at)) return FFNoTime;
  // An index read as the file is (Matroska's before its own is read) knows nothing of the part
  // not read yet: a key frame there is unknown, not absent.
  if (!IndexRead && !avformat_index_get_entry_from_timestamp(st, at, AVSEEK_FLAG_ANY))
    return FFNoTime;
  const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(st, at, AVSEEK_FLAG_BACKWARD);
  if (!entry || entry->timestamp == AV_NOPTS_VALUE ||
      __builtin_sub_overflow(entry->timestamp, start, &at))
    return FFNoTime;
  return av_rescale_q(at, st->time_base, MicrosecondTimeBase);
}

bool TFFMpegVideo::LengthStated() const {
  return Info.DurationUs > 0 && AVStream->IsOpen() &&
         AVStream->FormatContext->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
}

bool TFFMpegVideo::NeedsHardware() const {
  const std::int32_t id = Info.CodecID;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_HEVC) return false;
  const std::int64_t fps = Info.FrameRate.num == 0 || Info.FrameRate.den == 0
                               ? 30
                               : static_cast<std::int64_t>(std::round(
                                     static_cast<double>(Info.FrameRate.num) / Info.FrameRate.den));
  return fps * Info.Width * Info.Height > 30000000;
}

bool TFFMpegVideo::IsHardwareCodec() const {
  const std::int32_t id = Info.CodecID;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC ||
         id == AV_CODEC_ID_AV1;
}

bool TFFMpegVideo::ConvertToBitmap(TSysBitmap* bitmap) {
  if (!OutFrame || !FrameValid || !bitmap || bitmap->Width != FrameWidth ||
      bitmap->Height != FrameHeight)
    return false;
  TFFFramePlanes planes;
  for (int i = 0; i < 8; ++i) {
    planes.Data[i] = OutFrame->data[i];
    planes.LineSize[i] = OutFrame->linesize[i];
  }
  if (bitmap->BytesPerPixel() == 4)
    return ConvertFrameToBitmap32(bitmap, &planes, FrameFormat, Converter);
  return ConvertFrameToBitmap24(bitmap, &planes, FrameFormat, Converter);
}

}  // namespace kyv
