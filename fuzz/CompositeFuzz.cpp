// Composite music descriptions: the text (UTF-8, the identifier put in front when missing, so
// that the fuzzer spends its time on the document) read, written and read again, mixed for a few
// blocks with every item a short tone, and read as the older envelope text of an item.
#include <string>

#include "core/text/qxUTF8.h"
#include "fuzz/FuzzTarget.h"
#include "media/audio/qxCompositeAudioSource.h"
#include "media/audio/qxCompositeClasses.h"
#include "media/audio/qxMusic.h"

namespace {

using namespace kyv;

class Tone : public TAudioSource {
 public:
  explicit Tone(double startMs) : TAudioSource(OutputAudioFormat(), 2000, startMs) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    std::int64_t left = TotalBytes - Position;
    auto n =
        static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, left)));
    auto* s = static_cast<std::int16_t*>(buffer);
    for (std::int32_t i = 0; i < n / 2; ++i) s[i] = static_cast<std::int16_t>(i * 97);
    return n;
  }
};

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = fuzz::TextOf(fuzz::BytesOf(data, size));
  if (!IsCompositeDescription(text)) text = CompositeIdentifier + text;
  fuzz::Read([&] {
    auto params = MakeRef<TCompositeParams>();
    bool loaded = params->LoadFromText(text);
    auto again = MakeRef<TCompositeParams>();
    again->LoadFromText(params->SaveToText());
    if (fuzz::Verbose())
      std::fprintf(stderr, "loaded %d: %d items, %d ms\n", loaded, params->Count(),
                   params->Duration);
  });
  fuzz::Read([&] {
    TRef<TAudioSource> mix = CreateSourceForFile(
        text, 0, 44100, [](const std::u16string&, double ms) { return MakeRef<Tone>(ms); });
    if (!mix) return;
    std::vector<std::uint8_t> block(65536);
    for (int i = 0; i < 4; ++i)
      mix->ReadCounted(block.data(), static_cast<std::int32_t>(block.size()));
  });
  fuzz::Read([&] {
    auto item = MakeRef<TCompositeItem>();
    item->Duration = size > 0 ? data[0] * 100 : 5000;
    item->ParseVolumeText(text.substr(36), 0);
  });
}
