// The frame source of every video file: frames addressed by index over the FFmpeg video
// decoder, which thinks in microseconds. Frames go into a GPU video image or a 24-bit bitmap.
// Streams that need hardware decoding hold one of a few process-wide slots; a source whose
// hardware repositioning keeps failing falls back to software for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/store/qxVideoSource.h"

namespace kyv {

class TStream;
class TFFMpegVideo;
class TFFVideoFormatConvertor;

class TVideoSource2 : public TFrameSource {
 public:
  // Labels the input.
  std::u16string FileName;
  // Every reopening starts here.
  std::int64_t StreamStart = 0;
  TStream* Stream = nullptr;  // owned when OwnsStream
  bool OwnsStream = false;
  // This source holds a hardware slot and asks its video for hardware decoding.
  bool HWRequested = false;
  bool FirstFrameDecoded = false;
  // Failed repositionings while hardware decoding is in use, since the last repositioning.
  std::int32_t HWErrors = 0;
  bool AllowThreads = false;
  // Nil when opening failed.
  TRef<TFFMpegVideo> Video;
  // Microseconds per frame and its reciprocal; both 0 when the frame rate is unknown.
  double FrameDuration = 0.0;
  double FramesPerMicrosecond = 0.0;
  // The frame the video is positioned on; -1 when unknown.
  std::int32_t CurrentFrame = -1;
  // The highest index that can be reached; 0 while not known.
  std::int32_t LastFrame = 0;
  // Pictures after the one of LastFrame could not be decoded (a file cut short): the indices
  // past it hold its picture.
  bool EndHeld = false;
  // The time of index 0 (microseconds, on the stream's clock): the file's start, which lies
  // before the stream's own when the picture starts after the sound; moved on by as much as the
  // first frame decoded after opening lies after the stream's start (a container without
  // presentation times puts the first picture one frame late).
  double FrameOrigin = 0.0;
  TRef<TFFVideoFormatConvertor> YUVConverter;
  TRef<TFFVideoFormatConvertor> BitmapConverter;

  // Opens at once. When opening fails Video stays nil and the source no longer refers to the
  // stream: an owned stream goes back to the caller (the creator releases it).
  TVideoSource2(TStream* stream, bool ownsStream, const std::u16string& fileName,
                bool allowHardware, bool allowThreads);

  bool SeekFrame(std::int32_t index) override;
  std::u16string GetPixelFormatName() override;
  bool ReadFrameYUV(TYUVImage* image) override;
  // Only 24-bit bitmaps of the frame's size are filled.
  bool ReadFrameBitmap(TSysBitmap* bitmap) override;
  bool IsHardwareDecoding() override;

 protected:
  void Dispose() override;

 private:
  bool OpenVideo();
  bool Reposition(std::int32_t& index);
  // With the stream's last frame presented, an index past the last one settles on it, and so
  // do later requests; its picture is that of the last index. False when that picture cannot
  // be had.
  bool SettleAtLast(std::int32_t& index);
  // Whether the container knows a key frame after the frame on hand and before the frame of
  // the index (also when it knows none at all): only then does a repositioning save decoding.
  bool KeyFrameAfterCurrent(std::int32_t index) const;
  // The time of the frame (microseconds), plus extra.
  std::int64_t TimeOf(std::int32_t index, double extra = 0.0) const;
  // Frame index i shows the latest frame whose time lies before this limit, half a frame past
  // the time of i at the clip's nominal rate: the frame that ffmpeg's fps filter gives as its
  // frame i when it converts the clip to that rate (its default rounding to the nearest slot).
  // For a constant rate this is frame i itself; for a variable one it is the picture on show
  // around that time.
  std::int64_t LimitOf(std::int32_t index) const;
  // The clip's last index when the decoded frame is its last: the one nearest to the frame's
  // time, or the one nearest to the end of its span when that is later; -1 when the frame has
  // no time.
  std::int32_t LastIndex() const;
};

// Number of sources holding a hardware-decoding slot (at most HWSourceLimit).
extern std::atomic<std::int32_t> HWSourceCount;
constexpr std::int32_t HWSourceLimit = 10;
bool AcquireHWSlot();
void ReleaseHWSlot();

// Nil when the stream cannot be opened as a video; an owned stream is then released.
TRef<TFrameSource> FFMpegVideoSourceCreator(TStream* stream, bool ownsStream,
                                            const std::u16string& fileName, bool allowHardware,
                                            bool allowThreads);

// Installs the creator as the base of the frame-source chain (no previous creator is kept).
void FFMpegVideoSource2Initialization();

}  // namespace kyv
