// FFmpeg audio decoding: the audio stream of a media file decoded and converted with swresample
// into one fixed output format (by default 44100 Hz, stereo, signed 16-bit interleaved), in
// blocks of bytes with the time of their first sample in microseconds.
#pragma once

#include <cstdint>
#include <string>

#include "media/ffmpeg/FFMpegDll2.h"

namespace kyv {

struct TFFAudioStreamInfo {
  std::u16string Language;
  std::u16string CodecName;
  std::int64_t StartTime = -1;  // stream time base
  std::int64_t StartTimeUs = -1;
  std::int64_t StreamDuration = -1;  // stream time base
  std::int64_t DurationUs = -1;
  std::int32_t BitRate = -1;
  std::int32_t Channels = -1;
  std::int32_t SampleRate = -1;
  std::int32_t SampleFormat = -1;
};

class TFFMpegAudio : public TRefObject {
 public:
  TRef<TFFAVStream> AVStream;
  std::int32_t StreamCount = -1;
  std::int64_t Duration = 0;
  AVCodecContext* Decoder = nullptr;
  std::int32_t DecoderStream = -1;
  std::int32_t AudioStreamCount = -1;
  std::int32_t FirstAudioStream = -1;
  std::int32_t CurrentStream = -1;

  // The current block, in the output format.
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t SampleFormat = -1;
  std::int32_t BytesPerSample = 0;
  std::int32_t BytesPerSecond = 0;
  // On the file's time line: 0 is the file's start (Origin), where its picture's index 0 lies.
  std::int64_t Time = FFNoTime;
  std::int64_t Dts = FFNoTime;  // stream time base
  std::int64_t Pts = FFNoTime;  // stream time base
  std::int32_t BlockStream = -1;
  bool BlockValid = false;
  const std::uint8_t* Data = nullptr;
  std::int32_t DataSize = 0;
  std::int64_t BlockDuration = FFNoTime;

  std::int32_t OutChannels = 2;
  std::int32_t OutSampleRate = 44100;
  std::int32_t OutSampleFormat = AV_SAMPLE_FMT_S16;

  // What the resampler was made for: a frame that differs makes it again.
  std::int32_t InSampleRate = -1;
  std::int32_t InChannels = -1;
  std::uint64_t InLayout = 0;
  std::int32_t InSampleFormat = -1;
  SwrContext* Swr = nullptr;

  AVFrame* Frame = nullptr;
  std::uint64_t OutLayout = 0;
  std::uint8_t* Buffer = nullptr;
  std::int32_t BufferCapacity = 0;
  std::int32_t LastConverted = 0;
  std::uint8_t* SwrBuffer = nullptr;
  unsigned SwrBufferSize = 0;
  std::int32_t SeekStream = -1;
  // The file's start on the container's clock (microseconds): the stream's own start when the
  // file gives none, 0 when neither is known.
  std::int64_t Origin = 0;
  // The container's clock may jump (MPEG-TS and program streams: recordings cut and joined, a
  // clock that was reset).
  bool ClockMayJump = false;
  TFFAudioStreamInfo Info;
  std::int64_t BlockCount = 0;

  TFFMpegAudio();

  // Opens the input and analyses its streams (also after a failed open). keepSourceFormat: the
  // output keeps the source's rate, and one channel for a mono source.
  bool Open(TStream* source, const std::u16string& name, bool keepSourceFormat);
  void Close();
  // Index -1: the current stream, else the first audio stream. The stream index or -1.
  std::int32_t SelectStream(std::int32_t index);
  // Decodes the packet's frames into the next block; false at the end or on an error.
  bool DecodeNextBlock();
  // Makes the block that holds the time (microseconds on the file's time line) the current one:
  // the first block that ends after it, which starts after it when the sound starts later.
  bool Seek(std::int64_t time);
  // Index -1: the first audio stream.
  TFFAudioStreamInfo GetStreamInfo(std::int32_t index);
  TFFFileInfo GetFileInfo() const { return AVStream->GetFileInfo(); }
  bool AtEnd() const { return AVStream->EndOfStream; }

 protected:
  void Dispose() override;

 private:
  void AnalyseStreams();
  void ResetBlock();
  void FreeDecoder();
  AVCodecContext* OpenAudioDecoder(std::int32_t index);
  // Converts the frame and appends it at offset: the bytes added, or a negative error.
  std::int32_t ResampleFrame(std::int32_t offset);
};

}  // namespace kyv
