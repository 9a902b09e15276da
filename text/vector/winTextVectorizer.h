// The vectorizer over the platform's fonts: glyph outlines from GetGlyphOutlineW as lines and
// cubic curves, fallback runs only in scalable faces, and the outline metrics of a font.
#pragma once

#include "text/vector/qxTextVectorizer.h"

namespace kyv {

class TWinVectorizer : public TVectorizer {
 public:
  TRef<TTextElementEx> CreateTextElement(const TFontParams& font,
                                         const std::u16string& text) override;
  bool GetGlyphOutline(const TGlyphInfo& glyph, TPath& path) override;
  void GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) override;
  bool IsScalableFont(const TFontParams& font) override;
};

// Unit start-up: the module's device context and the factory of TWinVectorizer.
void WinTextVectorizerInitialization();

}  // namespace kyv
