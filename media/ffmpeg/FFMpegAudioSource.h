// FFmpeg on the audio side: a block source over the FFmpeg audio decoder, which is the decoder
// chain's entry for every file FFmpeg opens and the MP3 entry declined, and a converter that
// changes rate, sample format and channels in one swresample call, which is the chain's
// converter hook. Without the libraries both stand aside.
#pragma once

#include <cstdint>
#include <vector>

#include "media/audio/qxAudioSource.h"
#include "media/ffmpeg/FFMpegAudio.h"

struct SwrContext;

namespace kyv {

// The FFmpeg sample format of a format's width and kind, -1 when there is none.
std::int32_t AudioFormatToFFSampleFormat(const TAudioFormat& format);
// Width and kind of an FFmpeg sample format; false for one the audio side has no form of.
bool FFSampleFormatToAudio(std::int32_t sampleFormat, std::int32_t& bits, std::uint8_t& kind);
// A channel mask's speakers as an FFmpeg channel layout, and back (answering the count).
std::uint64_t ChannelMaskToFFLayout(std::uint32_t mask);
std::uint32_t FFLayoutToChannelMask(std::uint64_t layout, std::int32_t& channels);

class TFFMpegAudioSource : public TBlockAudioSource {
 public:
  // Takes the decoder and a stream reference over; starts at startMs.
  TFFMpegAudioSource(TRef<TFFMpegAudio> audio, TRef<TStream> stream, double startMs);
  TFFMpegAudio* Audio() const { return FAudio.Get(); }

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;
  void Dispose() override;

 private:
  TRef<TFFMpegAudio> FAudio;
  TRef<TStream> FStream;
  // The place on the file's time line, in bytes, of the next byte handed out: the start
  // position and every byte of the blocks since (a converter may read through Read alone, which
  // leaves Position where it was).
  std::int64_t FPlace;
  // The current block of the decoder is handed out before decoding on: the block a start
  // position was sought to, or a block behind the silence before it.
  bool FSoughtBlock = false;
  // A block was handed out at its time on the file's time line.
  bool FPlaced = false;
  // An overlap is being cut: blocks are taken exactly at their place until it is gone.
  bool FCutting = false;
  // Bytes added to every block's place: not 0 once the file's time line jumped (back by more
  // than an overlap, or past the file's end), so that the blocks after the jump follow on.
  std::int64_t FTimeLineShift = 0;
  // Bytes of silence still to come before the current block: the sound starts after the
  // position, or has a gap.
  std::int64_t FSilenceLeft = 0;
  std::vector<std::uint8_t> FSilence;
  // Takes the next block to hand out: the current one (FSoughtBlock) or a new one; 0 at the end.
  std::int32_t NextBlock(const std::uint8_t*& block);
  // The next part of the silence still to come.
  std::int32_t NextSilence(const std::uint8_t*& block);
  // The next block put at its place: silence before it, or what lies before its place cut.
  std::int32_t NextPlacedBlock(const std::uint8_t*& block);
};

class TFFMpegAudioConverter : public TBlockAudioSource {
 public:
  TFFMpegAudioConverter(TRef<TAudioSource> source, const TAudioFormat& target);
  std::int32_t InputBlockBytes() const { return FInBytes; }
  std::int32_t OutputBlockBytes() const { return FOutBytes; }

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;
  void Dispose() override;

 private:
  TRef<TAudioSource> FSource;
  std::int32_t FInUnits = 0;
  std::int32_t FOutUnits = 0;
  std::int32_t FInFrames = 0;
  std::int32_t FOutFrames = 0;
  std::int32_t FInBytes = 0;
  std::int32_t FOutBytes = 0;
  std::uint8_t* FInput = nullptr;
  std::uint8_t* FOutput = nullptr;
  SwrContext* FContext = nullptr;
  std::uint8_t FSilence = 0;  // the byte of a silent input sample
};

void RegisterFFMpegAudioDecoder();
void RegisterFFMpegAudioConverter();
// Installs both; run before the MP3 unit's start-up, whose entry goes in front of this one.
void FFMpegAudioSourceInitialization();

}  // namespace kyv
