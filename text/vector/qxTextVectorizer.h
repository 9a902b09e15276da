// Text into glyph outlines: the vectorizer makes glyph-bearing text elements, reads one glyph's
// outline as lines and cubic curves, and reports the vertical metrics that underline and
// strike-out bars need. One global factory hook makes vectorizers.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "image/draw/qxRasterizerTypes.h"
#include "text/layout/qxTextElement.h"

namespace kyv {

// Ascent and descent in pixels; the bars' positions (underline negative below the baseline,
// strike-out above it) and sizes.
struct TVectorFontMetrics {
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  float UnderlinePosition = 0;
  float UnderlineSize = 0;
  float StrikeOutPosition = 0;
  float StrikeOutSize = 0;
};

class TVectorizer : public TRefObject {
 public:
  virtual TRef<TTextElementEx> CreateTextElement(const TFontParams& font,
                                                 const std::u16string& text) = 0;
  // The outline of the glyph in pixels at the screen's DPI, y downwards, origin on the
  // baseline; a glyph without contours gives an empty path.
  virtual bool GetGlyphOutline(const TGlyphInfo& glyph, TPath& path) = 0;
  virtual void GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) = 0;
  virtual bool IsScalableFont(const TFontParams& font) = 0;
};

using TVectorizerFactory = TRef<TVectorizer> (*)();
// A new vectorizer from the installed factory; nil when none makes one.
TRef<TVectorizer> CreateVectorizer();
void SetVectorizerFactory(TVectorizerFactory factory);

// Family name and style bits of a glyph's font key ("Family:Bold,Italic").
void ParseFontKey(const std::u16string& key, std::u16string& family, std::uint8_t& style);

// Unit start-up: a factory that makes none (StartTextUnits runs it before the platform one).
void TextVectorizerInitialization();

}  // namespace kyv
