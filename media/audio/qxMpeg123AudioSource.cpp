/*
 * Puts an MP3 decoder at the head of a chain of decoder functions. A named stream that opens as
 * MP3 with a positive duration becomes a block source holding both decoder and stream; anything
 * else goes on to the function registered before. The source then pulls one decoded block from the
 * decoder at each read.
 */
#include "media/audio/qxMpeg123AudioSource.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxCaseFolding.h"

namespace kyv {

namespace {

TAudioDecoderHook PreviousDecoder = nullptr;

TRef<TAudioSource> Mpg123Decoder(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                 double startMs) {
  if (stream && SameTextFolded(FileExtPart(fileName), u".mp3")) {
    const std::int64_t start = stream->GetPosition();
    auto decoder = MakeRef<TMP3Decoder>();
    if (decoder->Open(stream, fileName) && decoder->Duration > 0) {
      decoder->SeekMs(std::nearbyint(startMs));
      // The format built below states 16 bits and a mono or stereo mask, so other layouts must not
      // get past this point.
      KYV_ASSERT((decoder->Channels == 1 || decoder->Channels == 2) && decoder->BytesPerSample == 2,
                 "not supported mp3 format");
      TAudioFormat format{static_cast<std::int32_t>(decoder->Rate), 16, TAudioFormat::KindSigned,
                          decoder->Channels, decoder->Channels == 1 ? MonoMask : StereoMask};
      // An owned stream's reference is taken over, otherwise one is added; either way the source
      // keeps the stream for its decoder.
      TRef<TStream> held = ownsStream ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
      double duration = static_cast<double>(decoder->Duration);
      return MakeRef<TMpg123AudioSource>(format, duration, startMs, std::move(decoder),
                                         std::move(held));
    }
    decoder.Reset();
    // The next decoder reads from where this one was given the stream.
    stream->SetPosition(start);
  }
  return PreviousDecoder ? PreviousDecoder(stream, fileName, ownsStream, startMs) : nullptr;
}

}  // namespace

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& format, double durationMs,
                                       double startMs, TRef<TMP3Decoder> decoder,
                                       TRef<TStream> stream)
    : TBlockAudioSource(format, durationMs, startMs),
      FDecoder(std::move(decoder)),
      FStream(std::move(stream)) {}

void TMpg123AudioSource::Dispose() {
  // The decoder goes before the stream it reads from.
  FDecoder.Reset();
  FStream.Reset();
  TBlockAudioSource::Dispose();
}

std::int32_t TMpg123AudioSource::ReadBlock(const std::uint8_t*& block) {
  KYV_ASSERT(FDecoder, "TMpg123AudioSource: no decoder");
  if (!FDecoder->Read()) return -1;
  block = FDecoder->Data();
  return static_cast<std::int32_t>(FDecoder->BytesDone);
}

// Call this once: a second call would make Mpg123Decoder its own predecessor, and a stream it
// declines would recurse without end.
void RegisterMpg123Decoder() {
  PreviousDecoder = AudioDecoderHook;
  AudioDecoderHook = Mpg123Decoder;
}

void qxMpeg123AudioSourceInitialization() {
  RegisterMpg123Decoder();
}

}  // namespace kyv
