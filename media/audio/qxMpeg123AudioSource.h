// MP3 files as block sources, and their entry at the head of the decoder chain.
#pragma once

#include "media/audio/mpg123decoder.h"
#include "media/audio/qxAudioSource.h"

namespace kyv {

class TMpg123AudioSource : public TBlockAudioSource {
 public:
  // Takes the decoder and a stream reference over.
  TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs,
                     TRef<TMP3Decoder> decoder, TRef<TStream> stream);
  TMP3Decoder* Decoder() const { return FDecoder.Get(); }

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;
  void Dispose() override;

 private:
  TRef<TMP3Decoder> FDecoder;
  TRef<TStream> FStream;
};

// Files named *.mp3 (any case) through libmpg123; everything else to the entry before it.
void RegisterMpg123Decoder();
void qxMpeg123AudioSourceInitialization();

}  // namespace kyv
