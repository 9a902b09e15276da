// Glyph animations of text objects: the input read both as "TextGlyphStyle" data (a glyph
// animator loaded from it, played and saved again) and as a text object's per-glyph rules
// ("TextParams", laid out over glyphs on three lines and played). At the ends of its progress
// an animator stands at the glyph's plain place, fully hidden or fully shown, whatever the data.
#include <stdexcept>
#include <string>

#include "core/documents/qxJSON.h"
#include "fuzz/FuzzTarget.h"
#include "show/text/qxTextTransformUtils.h"
#include "show/text/qxTextTransformer.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    const TByteString text(std::span<const std::uint8_t>(data, size));
    auto json = TRef<TJSONItem>::Adopt(ParseJSON(text));
    auto animator = MakeRef<TGlyphAnimator>(json.Get());
    for (bool reverse : {false, true}) {
      animator->Reverse = reverse;
      for (double t : {0.0, 0.1, 0.5, 0.9, 1.0}) {
        animator->SetProgress(t);
        TGlyphFrame frame;
        animator->GetDrawParams(frame, {7, 9}, 16, 24);
        if ((t == 0 || t == 1) &&
            (frame.Value != static_cast<float>(t) || frame.Position.x != 7 ||
             frame.Position.y != 9 || frame.AxisX.x != 1 || frame.AxisY.y != 1))
          throw std::logic_error("an animator at its end is off its plain place");
      }
    }
    auto saved = animator->SaveToJSON();
    auto reloaded = MakeRef<TGlyphAnimator>(saved.Get());
    reloaded->SetProgress(0.5);
    if (Verbose())
      std::fprintf(stderr, "%d values, %d key frames\n", animator->ParamCount,
                   animator->KeyFrames.Count);

    TRef<TTextTransformer> transformer = CreateTextTransformer(text);
    // Three lines of 2, 5 and 1 words, one glyph without a word of its own between them.
    constexpr struct {
      std::int32_t line, word;
    } places[] = {{0, 0}, {0, 0}, {0, 1}, {1, 2}, {1, 2}, {1, 3}, {1, 4},
                  {1, 5}, {1, 6}, {1, 6}, {3, 8}, {3, 8}, {3, 8}};
    std::int32_t x = 0;
    for (const auto& place : places) {
      transformer->AddGlyph({10, 14}, {x, 20 * place.line}, place.line, place.word);
      x += 11;
    }
    transformer->Layout();
    for (std::int32_t step = 0; step <= 20; ++step) transformer->SetTime(step / 20.0);
    transformer->SetRange(0.25, 0.75);
    for (double t : {0.0, 0.3, 0.5, 0.7, 1.0}) transformer->SetTime(t);
  });
}
