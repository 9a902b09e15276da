// One music file through the decoder chain and the converter chain, as a channel opens it: the
// build names the file the input stands for (its extension picks the MP3 decoder before the WAV
// reader). The output is read to its end, bounded as a channel would stop it.
#include "fuzz/FuzzTarget.h"
#include "media/audio/qxAudioSource.h"

#ifndef KYV_FUZZ_FILE_NAME
#error "the build names the file the input stands for"
#endif

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto stream = fuzz::StreamOf(data, size);
    TRef<TAudioSource> source = MakeCompatibleSource(
        CreateAudioDecoder(stream.Get(), KYV_FUZZ_FILE_NAME, false, 0), OutputAudioFormat());
    if (!source) {
      if (fuzz::Verbose()) std::fprintf(stderr, "no decoder takes it\n");
      return;
    }
    std::vector<std::uint8_t> block(65536);
    std::int64_t total = 0;
    // Ten minutes of output at most: more than any input of the fuzzer's sizes holds.
    while (total < 10LL * 60 * 176400) {
      std::int32_t n = source->ReadCounted(block.data(), static_cast<std::int32_t>(block.size()));
      if (n <= 0) break;
      total += n;
    }
    if (fuzz::Verbose())
      std::fprintf(stderr, "%d Hz, %d channels: %lld bytes\n", source->Format.SampleRate,
                   source->Format.Channels, static_cast<long long>(total));
  });
}
