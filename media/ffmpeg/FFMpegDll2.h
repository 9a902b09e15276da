// FFmpeg demuxing over the system's own streams and video decoding: one demuxing run reads the
// packets of a chosen stream; the video decoder presents frames with times in microseconds,
// seeks to the frame nearest to a time and converts the presented frame into a bitmap.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/ffmpeg/kvFFLoad.h"

namespace kyv {

class TStream;
class TSysBitmap;

// The mark of a missing time.
constexpr std::int64_t FFNoTime = AV_NOPTS_VALUE;

enum class TFFStreamKind : std::uint8_t { None = 0, Video = 1, Audio = 2 };

struct TFFPacketSlot {
  // The stream was chosen and its decoder opened, successfully or not.
  bool Initialised = false;
  std::int32_t StreamIndex = -1;
  // The decoder of the stream; owned by the slot's user, not by the slot.
  AVCodecContext* Codec = nullptr;
  AVPacket* Packet = nullptr;
  // Packet has been given to the decoder, which may still return frames from it.
  bool Held = false;
};

struct TFFFileInfo {
  // The file's start on the container's clock, where the first of its streams starts.
  std::int64_t StartTime = FFNoTime;
  // How long the file lasts from StartTime.
  std::int64_t Duration = -1;
  std::int32_t BitRate = 0;
  std::int32_t Year = 0;
  std::int32_t Track = 0;
  std::u16string Title, Author, Copyright, Comment, Album, Genre;
};

struct TFFVideoStreamInfo {
  std::u16string Language;
  std::int32_t CodecID = 0;
  std::u16string CodecName;
  std::int64_t StartTime = -1;  // stream time base
  std::int64_t StartTimeUs = -1;
  std::int64_t StreamDuration = -1;  // stream time base
  std::int64_t DurationUs = -1;
  std::int32_t BitRate = -1;
  std::int32_t Height = -1;
  std::int32_t Width = -1;
  float SampleAspect = -1.0f;
  float DisplayAspect = -1.0f;
  AVRational SampleAspectRatio{0, 1};
  AVRational DisplayAspectRatio{0, 1};
  std::int32_t PixelFormat = -1;
  AVRational FrameRate{0, 1};
  bool HasAlpha = false;
  std::int32_t Rotation = 0;
};

// One demuxing run over a TStream through FFmpeg's custom I/O.
class TFFAVStream : public TRefObject {
 public:
  TStream* Source = nullptr;  // not owned
  AVFormatContext* FormatContext = nullptr;
  // The I/O context given to the format context; kept here because a failed open frees the
  // format context but leaves the I/O context to its maker.
  AVIOContext* IOContext = nullptr;
  std::uint8_t* IOBuffer = nullptr;
  bool OwnsIOBuffer = false;
  std::u16string ErrorText;
  bool AudioPacketHeld = false;
  AVPacket* AudioPacket = nullptr;
  bool EndOfStream = false;
  bool ReadErrorSeen = false;
  TFFStreamKind Kind = TFFStreamKind::None;
  TFFPacketSlot Slot;
  std::int64_t LastFrameTime = FFNoTime;
  // The decoder failed on a picture when given the packet of the last ReadPacket (damaged data:
  // this packet's picture, or an earlier one's for a decoder that works on several at once).
  bool Refused = false;
  // Packets of the slot's stream read since the input was opened, and the time of the last one
  // (stream time base: its presentation time, else its decoding time; AV_NOPTS_VALUE when it has
  // neither, and for the flush).
  std::int64_t PacketsRead = 0;
  std::int64_t PacketTime = AV_NOPTS_VALUE;
  // Until a key frame of the slot's stream comes, its packets are let go without reaching the
  // decoder (the last ReadPacket answers false with Skipped): set after a positioning, since a
  // container without an index of key frames positions on any packet.
  bool AwaitKey = false;
  bool Skipped = false;

  TFFAVStream();

  // Opens the stream for demuxing; name only labels the input. Closes first.
  bool FFOpenInput(TStream* source, const std::u16string& name);
  void Close();
  bool IsOpen() const { return FormatContext != nullptr; }
  // The slot holds a packet that was given to its decoder. False also when the decoder failed
  // on the packet read (Refused), which is let go; a flush it failed on stays given; and for a
  // packet let go before a key frame (Skipped).
  bool ReadPacket(TFFPacketSlot& slot);
  void ReleasePacket(TFFPacketSlot& slot);
  // Ends the input where it is, as the end of the file does: the slot's decoder is given the
  // flush (the slot holds it). False, with EndOfStream, when the decoder was drained already.
  bool EndInput(TFFPacketSlot& slot);
  // Time in microseconds unless flags hold AVSEEK_FLAG_BYTE or the stream index is below 0.
  bool Seek(AVCodecContext* decoder, std::int32_t streamIndex, std::int64_t time,
            std::int32_t flags);
  TFFFileInfo GetFileInfo() const;
  // The index-th stream; the caller checks the count.
  AVStream* StreamAt(std::int32_t index) const { return FormatContext->streams[index]; }

 protected:
  void Dispose() override;
};

class TFFMpegVideo : public TRefObject {
 public:
  TRef<TFFAVStream> AVStream;
  std::int32_t StreamCount = -1;
  std::int64_t Duration = 0;
  bool HWActive = false;
  std::int32_t ThreadsInUse = 0;
  bool RunStarted = false;
  std::int32_t CurrentStream = -1;
  AVCodecContext* Decoder = nullptr;
  std::int32_t DecoderStream = -1;
  // The presented frame.
  std::int32_t FrameFormat = -1;
  std::int32_t FrameWidth = -1;
  std::int32_t FrameHeight = -1;
  bool KeyFrame = false;
  bool Interlaced = false;
  bool TopFieldFirst = false;
  std::int32_t PictureType = 0;
  std::int64_t FrameTime = FFNoTime;
  // How long the presented frame lasts by its packet (microseconds); 0 when the file does not
  // say.
  std::int64_t FrameSpan = 0;
  std::int64_t PacketDts = FFNoTime;
  std::int64_t PacketPts = FFNoTime;
  std::int32_t PacketStream = -1;
  std::int64_t PacketPos = -1;
  bool FrameValid = false;
  AVFrame* SWFrame = nullptr;
  AVFrame* Frame = nullptr;
  // Frame, or SWFrame after a transfer from a hardware surface; nil when nothing is presented.
  AVFrame* OutFrame = nullptr;
  // The frame decoded after the presented one and not presented yet (AheadHeld): its time
  // showed that the presented frame is the latest before the time asked for. The next step
  // forward starts with it.
  AVFrame* Ahead = nullptr;
  std::int64_t AheadTime = FFNoTime;
  std::int64_t AheadSpan = 0;
  bool AheadHeld = false;
  // The time of the last frame decoded, presented or not.
  std::int64_t DecodedTime = FFNoTime;
  // The time of the first picture after the frame decoded last (the presented one, or Ahead
  // while it is held back) that could not be decoded: software decoding passes over a picture
  // its decoder fails on and goes on with the next packet, as ffmpeg does. FFNoTime when none.
  std::int64_t GapTime = FFNoTime;
  // The presented frame stands in for a later picture before the limit of the last
  // PresentBefore that could not be decoded: the picture before the damage is held.
  bool Held = false;
  // The last decoding step ended because the decoder gave no frame for a stretch of packets whose
  // pictures all lie at or past its limit (or none reached the decoder, awaiting a key frame):
  // no frame before the limit can come from where the input stands.
  bool QuietPastLimit = false;
  // The decoder was given the flush there and still lets out the pictures it held.
  bool QuietDrain = false;
  // The time (microseconds) of the first packet of the stream read since the last positioning,
  // where the container put the input; FFNoTime while none with a time was read.
  std::int64_t RunStart = FFNoTime;
  // The container has positioned the input once since it was opened: an index that it reads only
  // when first asked to position (Matroska's, at the end of the file) is whole from then on.
  bool IndexRead = false;
  AVRational FrameRate{0, 0};
  std::int32_t SeekStream = -1;
  std::int32_t FirstVideoStream = -1;
  std::int32_t VideoStreamCount = -1;
  std::int64_t FrameCount = 0;
  TFFVideoStreamInfo Info;
  TRef<TFFVideoFormatConvertor> Converter;
  bool EndOfFile = false;
  bool HWRequested = false;
  std::int32_t ThreadCount = 1;

  TFFMpegVideo();

  // Opens the input and analyses its streams (also after a failed open).
  bool Open(TStream* source, const std::u16string& name);
  void Close();
  // Index -1: the current stream, else the first video stream. The stream index or -1.
  std::int32_t SelectStream(std::int32_t index);
  // Presents the next frame whose time is at least minTime (microseconds); true with no frame
  // presented when the decoded frame lies before minTime.
  bool DecodeFrame(std::int64_t minTime);
  // Presents the latest frame whose time lies before limit (microseconds), decoding on from
  // the current position; the presented frame stays when the next one lies at or past the
  // limit, or when the stream ends. The first frame decoded is presented even when it lies past
  // the limit (nothing earlier is left). Decoding stops where the decoder gives no frame for a
  // stretch of packets past the limit, or past quietFrom when that lies before it, where nothing
  // before the limit is known to decode (QuietPastLimit): the presented frame stays, held for the
  // pictures lost after it, or with none presented the answer is false; unless toFirst, which
  // decodes on to the first frame that decodes however far on it lies. False when nothing could
  // be presented.
  bool PresentBefore(std::int64_t limit, bool toFirst = false, std::int64_t quietFrom = FFNoTime);
  // Positions the decoder and presents the latest frame before limit, which defaults to the
  // time plus half a frame at the stream's rate: the frame nearest to the time. Where nothing
  // before the limit decodes from the container's position, each next start lies at least twice
  // as far back, so that the search costs about as much as decoding from the start found.
  bool Seek(std::int64_t time, std::int64_t limit = FFNoTime);
  // The time of the latest key frame at or before the time that the container's index of the
  // stream knows (its decoding time); FFNoTime when it knows none, or when it may not know the
  // part of the file where the time lies yet (not positioned yet, and nothing indexed from the
  // time on).
  std::int64_t KeyFrameBefore(std::int64_t time) const;
  bool AtEnd() const { return AVStream->EndOfStream; }
  // The file states the video stream's own length (Info.DurationUs): the container's record of
  // it or the times of its packets, not a guess from the file's bit rate.
  bool LengthStated() const;
  TFFVideoStreamInfo GetStreamInfo(std::int32_t index);
  TFFFileInfo GetFileInfo() const { return AVStream->GetFileInfo(); }
  bool NeedsHardware() const;
  bool IsHardwareCodec() const;
  bool ConvertToBitmap(TSysBitmap* bitmap);

 protected:
  void Dispose() override;

 private:
  void StartRun();
  void ResetFrame();
  // Microseconds per frame at the video stream's own rate.
  std::int64_t SeekStep() const;
  // Decodes the next frame into Ahead with its time; false at the end, on a failure, or (with a
  // limit) when the decoder gives no frame for a stretch of packets past the limit.
  bool DecodeAhead(std::int64_t limit = FFNoTime);
  // A time in the stream's time base as microseconds from the stream's start; FFNoTime when it
  // is unknown or out of range.
  std::int64_t StreamTimeUs(std::int64_t streamTime) const;
  // Where the stream starts on the container's clock (microseconds); 0 when unknown.
  std::int64_t StreamStartUs() const;
  // Notes a picture that could not be decoded at the time (stream time base) of its packet;
  // AV_NOPTS_VALUE: the picture after the frame decoded last.
  void NoteGap(std::int64_t streamTime);
  // The presented frame stands in for pictures lost before the limit that left no failure to
  // note: the demuxer of an MPEG transport or program stream drops a packet whose data is lost
  // without a trace, and the next frame decoded (Ahead) then lies several frames later. In other
  // containers such a gap is the clip's own variable rate.
  bool LostBefore(std::int64_t limit) const;
  // Ahead becomes Frame, not presented yet.
  void TakeAhead();
  // Presents Frame: OutFrame set and the frame described.
  bool PresentTaken();
  void AnalyseStreams();
  AVCodecContext* OpenVideoDecoder(std::int32_t index);
  void FreeDecoder();
  // The time of the frame just decoded into Ahead; also moves the decoded-time history on.
  std::int64_t ComputeFrameTime();
  void DescribeFrame();
};

}  // namespace kyv
