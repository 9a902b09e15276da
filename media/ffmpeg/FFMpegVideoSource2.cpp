#include "media/ffmpeg/FFMpegVideoSource2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"

namespace kyv {

std::atomic<std::int32_t> HWSourceCount{0};

bool AcquireHWSlot() {
  if (HWSourceCount.fetch_add(1) + 1 > HWSourceLimit) {
    HWSourceCount.fetch_sub(1);
    return false;
  }
  return true;
}

void ReleaseHWSlot() {
  HWSourceCount.fetch_sub(1);
}

namespace {

// The lowest time asked of the decoder (microseconds): every timed frame lies at or after it.
constexpr std::int64_t LowestTime = -2147483647;
// Repositionings that may fail in a row before hardware decoding is given up.
constexpr std::int32_t HWErrorLimit = 5;
// Frames by which the last frame may end before a clip's stated length (a count rounded from
// the length, the last frame of a reordered stream) without that length being taken as a cut.
constexpr std::int32_t EndSlack = 2;

std::u16string CodecClassOf(std::int32_t codecId) {
  switch (codecId) {
    case AV_CODEC_ID_MPEG2VIDEO:
      return u"MPEG2";
    case AV_CODEC_ID_MPEG4:
      return u"MPEG4";
    case AV_CODEC_ID_H264:
      return u"H264";
    case AV_CODEC_ID_VP9:
      return u"VP9";
    case AV_CODEC_ID_HEVC:
      return u"HEVC";
    default:
      return u"OTHER";
  }
}

TFFFramePlanes PlanesOf(const AVFrame* frame) {
  TFFFramePlanes planes;
  for (int i = 0; i < 8; ++i) {
    planes.Data[i] = frame->data[i];
    planes.LineSize[i] = frame->linesize[i];
  }
  return planes;
}

// The index nearest to a time after frame 0 (microseconds) at a rate of num/den; halfway
// between two indices, the later one; -1 before frame 0. Exact, so that a frame that lies
// halfway is not put on either side by a rounding of the rate.
std::int32_t NearestIndex(std::int64_t time, std::int32_t num, std::int32_t den) {
  if (num <= 0 || den <= 0) return time < 0 ? -1 : 0;
  // floor(time * num / (den * 1000000) + 1/2)
  const __int128 scale = static_cast<__int128>(den) * 2000000;
  const __int128 shifted = static_cast<__int128>(time) * num * 2 + scale / 2;
  if (shifted < 0) return -1;
  return static_cast<std::int32_t>(
      std::min<__int128>(shifted / scale, std::numeric_limits<std::int32_t>::max()));
}

// How much later than the file the video stream starts (microseconds): 0 when either start is
// unknown or the stream starts first.
std::int64_t LeadOf(const TFFMpegVideo& video) {
  const std::int64_t fileStart = video.GetFileInfo().StartTime;
  const TFFVideoStreamInfo& info = video.Info;
  if (fileStart == FFNoTime || info.StartTime == FFNoTime) return 0;
  std::int64_t lead = 0;
  if (__builtin_sub_overflow(info.StartTimeUs, fileStart, &lead) || lead < 0) return 0;
  return lead;
}

// How long the picture lasts from index 0 (the file's start, where LeadOf puts it) to its end
// (microseconds); 0 when the file does not say.
std::int64_t PictureLengthOf(const TFFMpegVideo& video) {
  const TFFVideoStreamInfo& info = video.Info;
  if (info.DurationUs <= 0) {
    const std::int64_t fileLength = video.GetFileInfo().Duration;
    return fileLength > 0 ? fileLength : 0;
  }
  const std::int64_t streamStart = info.StartTime != FFNoTime ? info.StartTimeUs : 0;
  // The length Matroska tags a stream with is where the stream ends on the container's clock;
  // a stream's own length counts from its start.
  std::int64_t end = info.DurationUs;
  std::int64_t length = 0;
  if ((info.StreamDuration != FFNoTime && __builtin_add_overflow(end, streamStart, &end)) ||
      __builtin_sub_overflow(end, streamStart - LeadOf(video), &length) || length < 0)
    return 0;
  return length;
}

}  // namespace

TVideoSource2::TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& fileName,
                             bool allowHardware, bool allowThreads) {
  KYV_ASSERT(stream, "FFMpegVideoSource2: a video source needs a stream");
  FileName = fileName;
  Stream = stream;
  OwnsStream = ownsStream;
  StreamStart = stream->GetPosition();
  AllowThreads = allowThreads;
  HWRequested = allowHardware && AcquireHWSlot();
  for (;;) {
    if (OpenVideo()) break;
    Video.Reset();
    if (!HWRequested) {
      Stream = nullptr;
      OwnsStream = false;
      break;
    }
    ReleaseHWSlot();
    HWRequested = false;
    Stream->SetPosition(StreamStart);
  }
}

bool TVideoSource2::OpenVideo() {
  Video = MakeRef<TFFMpegVideo>();
  if (!Video->Open(Stream, FileName)) return false;
  if (!Video->NeedsHardware() && HWRequested) {
    ReleaseHWSlot();
    HWRequested = false;
  }
  Video->HWRequested = HWRequested;
  std::int32_t threads = Video->IsHardwareCodec() && AllowThreads ? GetProcessorCount() : 1;
  if (threads == 8) threads = 6;
  Video->ThreadCount = threads;

  CurrentFrame = -1;
  EndHeld = false;
  // The picture is on the file's time line, as the sound is: a stream that starts after the
  // file (a picture after its sound) has its first frame held from the file's start on.
  const std::int64_t lead = LeadOf(*Video);
  FrameOrigin = -static_cast<double>(lead);
  bool success = false;
  if (Video->DecodeFrame(LowestTime) && Video->FrameValid) {
    success = Video->OutFrame && Video->FrameFormat != -1;
    if (success) FirstFrameDecoded = true;
    Params.DecoderFlags[0] = Video->Interlaced;
    Params.DecoderFlags[1] = Video->TopFieldFirst;
    CurrentFrame = 0;
    // Frame 0 is the first frame shown, wherever the stream starts: a container without
    // presentation times (B-frames in AVI) times the first picture one frame late.
    if (Video->OutFrame && Video->FrameTime != FFNoTime)
      FrameOrigin = static_cast<double>(Video->FrameTime) - static_cast<double>(lead);
  }

  const TFFVideoStreamInfo& info = Video->Info;
  Params.Width = info.Width;
  Params.Height = info.Height;
  Params.AspectClass = static_cast<std::uint8_t>(ClassifyAspect(info.DisplayAspect));
  Params.RateNum = info.FrameRate.num;
  Params.RateDen = info.FrameRate.den;
  Params.FrameRate = info.FrameRate.num != 0 && info.FrameRate.den != 0
                         ? static_cast<double>(info.FrameRate.num) / info.FrameRate.den
                         : 0.0;
  Params.Flag = info.PixelFormat == AV_PIX_FMT_RGBA || info.PixelFormat == AV_PIX_FMT_BGRA;
  Params.DurationMs = 0;
  Params.FrameCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(Video->FrameCount, std::numeric_limits<std::int32_t>::max()));
  Params.CodecClass = CodecClassOf(info.CodecID);
  Params.Extra = info.Rotation;
  if (info.FrameRate.num != 0 && info.FrameRate.den != 0) {
    FrameDuration = static_cast<double>(info.FrameRate.den) * 1000000.0 / info.FrameRate.num;
    FramesPerMicrosecond = 1.0 / FrameDuration;
    // The clip lasts from the file's start, where index 0 is, to the end of its picture.
    if (const std::int64_t length = PictureLengthOf(*Video); length > 0)
      Params.FrameCount = static_cast<std::int32_t>(
          std::min<double>(std::nearbyint(static_cast<double>(length) * FramesPerMicrosecond),
                           std::numeric_limits<std::int32_t>::max()));
    // Index 0 too is the latest frame before its limit: a clip that starts faster than its
    // average rate may have more than one frame there.
    if (success) success = Video->PresentBefore(LimitOf(0)) && Video->OutFrame;
  }
  return success;
}

std::int32_t TVideoSource2::LastIndex() const {
  if (Video->FrameTime == FFNoTime) return -1;
  // The last frame has an index of its own: the nearest to its time, where it is shown. A frame
  // halfway between two indices (as every other frame of a stream shown at half its rate lies)
  // takes the later one: the earlier shows the frame before it, and the clip's end would never
  // show the last picture. A container that cuts the last frame's span short (an MP4 whose
  // picture starts after its sound) must not cost the clip that frame either.
  std::int64_t time = 0;
  if (__builtin_sub_overflow(Video->FrameTime, static_cast<std::int64_t>(FrameOrigin), &time))
    return -1;
  std::int32_t last = NearestIndex(time, Params.RateNum, Params.RateDen);
  std::int64_t end = 0;
  if (Video->FrameSpan > 0 && Params.RateNum > 0 && Params.RateDen > 0 &&
      !__builtin_add_overflow(Video->FrameTime, Video->FrameSpan, &end) &&
      !__builtin_sub_overflow(end, static_cast<std::int64_t>(FrameOrigin), &end)) {
    // The indices also go on while the last frame lasts, to the nearest index to its end, as
    // the fps filter's frames do: a clip whose rate drops keeps the span its container gives
    // the first rate (Matroska), which puts the last frame between two indices, and the later
    // one shows it too.
    const std::int64_t count =
        av_rescale_q(end, AVRational{1, 1000000}, AVRational{Params.RateDen, Params.RateNum});
    if (count >= 1)
      last = std::max(last, static_cast<std::int32_t>(std::min<std::int64_t>(
                                count - 1, std::numeric_limits<std::int32_t>::max())));
  }
  return last;
}

std::int64_t TVideoSource2::TimeOf(std::int32_t index, double extra) const {
  return static_cast<std::int64_t>(std::trunc(FrameOrigin + index * FrameDuration + extra));
}

std::int64_t TVideoSource2::LimitOf(std::int32_t index) const {
  return TimeOf(index, FrameDuration * 0.5);
}

bool TVideoSource2::Reposition(std::int32_t& index) {
  HWErrors = 0;
  // A seek that finds nothing before the frame's limit searches back itself, to the start of the
  // file: past the end, or past a cut, it presents the last frame that decodes.
  bool ok = Video->Seek(TimeOf(index, 0.0), LimitOf(index));
  if ((!ok || !Video->OutFrame) && !Video->EndOfFile)
    ok = Video->Seek(TimeOf(index, 1.0), LimitOf(index));
  if (!ok || !Video->OutFrame) {
    CurrentFrame = -1;
    return false;
  }
  // The index names the picture presented, whatever frame time it has (clips of a variable
  // rate show one frame for several indices).
  if (!SettleAtLast(index)) {
    CurrentFrame = -1;
    return false;
  }
  CurrentFrame = index;
  return true;
}

bool TVideoSource2::SettleAtLast(std::int32_t& index) {
  if (!Video->EndOfFile) return true;
  const std::int32_t last = LastIndex();
  if (last < 0 || last >= index) return true;
  index = last;
  LastFrame = last;
  // A picture lost after the last one, or a clip whose picture, by its own stated length, lasts
  // on well past it (a file cut short, whose demuxer gives no sign of the cut), holds it.
  EndHeld = Video->GapTime != FFNoTime ||
            (Video->LengthStated() && last + EndSlack < Params.FrameCount - 1);
  // Only when the last frame is not the picture of the last index (two frames share it) does
  // the frame before it have to be found again.
  return Video->FrameTime < LimitOf(last) ||
         (Video->Seek(TimeOf(last, 0.0), LimitOf(last)) && Video->OutFrame);
}

// A repositioning goes back to the key frame before the frame asked for and decodes on from
// there; when that key frame is not after the frame on hand, it decodes again what was decoded
// already (up to a whole group of pictures, ten seconds in a common H.264 clip), so reading on
// is less work however far ahead the frame is. A playback that fell more than the window behind
// on a loaded machine otherwise repositioned at every request and fell further behind.
bool TVideoSource2::KeyFrameAfterCurrent(std::int32_t index) const {
  const std::int64_t key = Video->KeyFrameBefore(LimitOf(index));
  return key == FFNoTime || Video->FrameTime == FFNoTime || key > Video->FrameTime;
}

bool TVideoSource2::SeekFrame(std::int32_t index) {
  PictureHeld = false;
  if (!Video) return false;
  if (index < 0) index = 0;
  const std::int32_t asked = index;
  if (LastFrame > 0 && index > LastFrame) index = LastFrame;
  const std::int32_t window =
      static_cast<std::int32_t>(std::trunc(100000.0 * FramesPerMicrosecond));

  bool result;
  if (CurrentFrame <= index &&
      (static_cast<std::int64_t>(index) <= static_cast<std::int64_t>(CurrentFrame) + window ||
       !KeyFrameAfterCurrent(index))) {
    // Reading on picks the picture by time exactly as a repositioning does, so an index shows
    // the same frame however it is reached.
    result = true;
    if (index > CurrentFrame) {
      result = Video->PresentBefore(LimitOf(index)) && Video->OutFrame;
      // Past the last index its picture stays, as a repositioning past the end finds it.
      if (result) result = SettleAtLast(index);
      CurrentFrame = result ? index : -1;
    }
    // Stepping past the last frame settles on it, as a repositioning past the end does.
    if (!result && Video->EndOfFile) result = Reposition(index);
  } else {
    result = Reposition(index);
  }

  if (!result && !Video->AtEnd() && FirstFrameDecoded && HWRequested) {
    ++HWErrors;
    GetLog()->Write(u"ffmpeg. fHWErrors = " + IntToText(HWErrors));
    if (HWErrors > HWErrorLimit) {
      GetLog()->Write(u"ffmpeg. Fallback to software decoder");
      Video.Reset();
      ReleaseHWSlot();
      HWRequested = false;
      FirstFrameDecoded = false;
      Stream->SetPosition(StreamStart);
      result = OpenVideo() && SeekFrame(index);
    }
  }
  if (result) PictureHeld = Video->Held || (EndHeld && asked > CurrentFrame);
  return result;
}

std::u16string TVideoSource2::GetPixelFormatName() {
  const std::int32_t format = Video ? Video->FrameFormat : -1;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      return u"YUV420P";
    case AV_PIX_FMT_YUVJ420P:
      return u"YUVJ420P";
    case AV_PIX_FMT_NV12:
      return u"NV12";
    case AV_PIX_FMT_YUV420P10LE:
      return u"YUV420P10LE";
    case -1:
      return u"None";
    default:
      return u"Unknown #" + IntToText(format);
  }
}

bool TVideoSource2::ReadFrameYUV(TYUVImage* image) {
  if (!Video || !Video->OutFrame || !image) return false;
  // The planes are copied at the image's size: a frame smaller than the image (a stream that
  // changed its size) would be read past its end.
  if (Video->OutFrame->width < image->Width || Video->OutFrame->height < image->Height)
    return false;
  const TFFFramePlanes planes = PlanesOf(Video->OutFrame);
  if (!FillYUVImage(image, &planes, Video->FrameFormat, YUVConverter)) return false;
  image->EndFrame();
  return true;
}

bool TVideoSource2::ReadFrameBitmap(TSysBitmap* bitmap) {
  if (!Video || !Video->OutFrame || !bitmap) return false;
  if (bitmap->Width != Video->OutFrame->width || bitmap->Height != Video->OutFrame->height)
    return false;
  const TFFFramePlanes planes = PlanesOf(Video->OutFrame);
  return ConvertFrameToBitmap24(bitmap, &planes, Video->FrameFormat, BitmapConverter);
}

bool TVideoSource2::IsHardwareDecoding() {
  return HWRequested;
}

void TVideoSource2::Dispose() {
  YUVConverter.Reset();
  BitmapConverter.Reset();
  Video.Reset();
  if (OwnsStream && Stream) Stream->Free();
  Stream = nullptr;
  if (HWRequested) ReleaseHWSlot();
  HWRequested = false;
  TFrameSource::Dispose();
}

TRef<TFrameSource> FFMpegVideoSourceCreator(TStream* stream, bool ownsStream,
                                            const std::u16string& fileName, bool allowHardware,
                                            bool allowThreads) {
  if (!stream) return nullptr;
  auto source = MakeRef<TVideoSource2>(stream, ownsStream, fileName, allowHardware, allowThreads);
  if (source->Video) return source;
  // The source gave the stream back when it could not open it.
  source.Reset();
  if (ownsStream) stream->Free();
  return nullptr;
}

void FFMpegVideoSource2Initialization() {
  FrameSourceCreatorHook = FFMpegVideoSourceCreator;
}

}  // namespace kyv
