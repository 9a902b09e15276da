// Text keys into pictures. A key's text is laid out as glyph outlines, from a layout the show
// stores under the key's vector key when there is one (with the glyphs of its fonts stored as
// "VectTextCache: " resources), else from the installed fonts through the glyph cache. The
// layout alone gives the picture's size, so a picture can be placed and cached before anything
// is rasterised; level 0 is rasterised, white on transparent, at its first use, as one bitmap
// or as one small bitmap per glyph, and carries the rectangles of its lines for hit testing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/store/SysImage.h"
#include "show/text/TextParamsCodec.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

class TFileAccessor;
class TKyvSlideHost;
class TMemoryStream;

// A measured text key: what a text object shows and what its picture store draws.
struct TTextImageRecord {
  std::u16string Key;
  TRef<TVectorText> VectorText;
  TTextParams Params;
  bool PerGlyph = false;
  TPoint Size;

  // Lays the key out anew (Clear first); stream errors of a damaged stored layout propagate.
  void Measure(const std::u16string& key, TFileAccessor* accessor);
  void Clear();
  // True when a layout is held and was made for exactly this key.
  bool HasKey(const std::u16string& key) const;
  // Without a layout these answer zeros.
  // The layout's pixel size at the key's scale and spacing, margin included.
  TPoint TextSize() const;
  // A scale of exactly 0 stands for the key's own.
  TFloatRect Rect(double scale) const;
  float LineHeight() const;
};

// Lays out a text key: the answer is the picture size (each side rounded up).
TPoint MakeVectorText(const std::u16string& key, TFileAccessor* accessor,
                      TRef<TVectorText>& vectorText, TTextParams& params, bool& perGlyph);

// A cached vector text stream laid out from the installed fonts (the glyphs join the global
// cache); positioned at its end.
TRef<TMemoryStream> MakeVectorTextStream(const std::u16string& vectorKey);

// Fetches the stored glyphs of fonts the global cache does not have yet.
class TFileAccessorCacheReader : public TRefObject {
 public:
  // Not owned.
  TFileAccessor* Accessor = nullptr;

  explicit TFileAccessorCacheReader(TFileAccessor* accessor) : Accessor(accessor) {}
  void EnsureFont(const std::u16string& fontKey);
};

class TTextBitmapStore : public TSysBitmapStore {
 public:
  TTextImageRecord Record;
  // --- written while level 0 is made (under the level lock), read after it
  std::vector<TRef<TBitmap>> GlyphBitmaps;
  TTxtBmpList GlyphItems;

  // The store takes over the caller's reference to the vector text.
  TTextBitmapStore(const std::u16string& key, const TPoint& size, TPixelFormat* format,
                   const TLevelHookFactory& factory, TRef<TVectorText> vectorText,
                   const TTextParams& params, bool perGlyph);

  // Only level 0 is rasterised; deeper levels are halvings of it.
  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;

 protected:
  void Dispose() override;
};

// The picture of a "Text: " key for the slide host's dispatcher; nil when the text cannot be
// drawn at its size.
TRef<TImage> MakeTextPicture(TKyvSlideHost* host, const std::u16string& key);
// The glyph pictures of a per-glyph text store, in text order (level 0 is made first).
bool TextGlyphPictures(TBitmapStore* store, std::vector<TRef<TImage>>& glyphs);

// Unit start-up: the "Text: " generator and the glyph-picture look-up of the slide host.
void qxTextImageInitialization();

}  // namespace kyv
