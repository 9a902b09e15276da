// The process-wide glyph cache and laid-out text that refers into it. Outlines are costly to
// obtain and may belong to fonts that are not installed where a show plays, so each font's
// glyphs (outline and metrics, taken once at one size) are kept by font key, and a laid-out text
// names its glyphs by font key and index and scales the cached outline to every use. Both the
// layout and a font's glyphs have a stream form, so that a show can carry them ready-made.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "image/draw/qxRasterizerTypes.h"
#include "text/layout/qxTextElement.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

class TStream;

// Name of the show resource that holds a font's glyph stream: the prefix and the font key.
inline constexpr std::u16string_view GlyphFontResourcePrefix = u"VectTextCache: ";

// One glyph of one font, its outline taken at Info.Size.
class TGlyphData : public TRefObject {
 public:
  TGlyphInfo Info;
  TPath Outline;
};

// The glyphs of one font, in the order they were met.
class TGlyphCache : public TRefObject {
 public:
  std::vector<TRef<TGlyphData>> Glyphs;
  std::u16string FontKey;

  // The first glyph with that index (index -1 and nil when none).
  TGlyphData* Find(std::uint16_t glyphIndex, std::int32_t& index) const;
  // The info's font key must be this cache's (assertion).
  void Add(const TGlyphInfo& info, const TPath& outline, std::int32_t& index);
  void Clear();
  // Replaces the content by a glyph font stream; raises EStreamReadError for a short or
  // inconsistent stream.
  void ReadFromStream(TStream* stream);
  void WriteToStream(TStream* stream) const;

 protected:
  void Dispose() override;
};

// Every font met so far. Fonts are only added, and all released together when a show with
// another identity opens. One recursive lock guards the font list and every font's glyphs.
class TFontCache : public TRefObject {
 public:
  using TGuard = std::unique_lock<std::recursive_mutex>;

  TGuard Lock() const { return TGuard(FLock); }

  // Exact, case-sensitive; nil and index -1 when none. The caller holds the lock.
  TGlyphCache* Find(const std::u16string& fontKey, std::int32_t& index) const;
  // The caller holds the lock.
  std::int32_t Add(TGlyphCache* font);
  // Reads a glyph font stream into a new font that joins the cache only once it is read
  // whole, so that a damaged stream leaves nothing behind for later texts.
  TRef<TGlyphCache> LoadFont(TStream* stream);
  void Clear();
  // Empties the cache when the identity changes; the same identity keeps every font.
  void SetOwnerId(const std::u16string& id);
  std::u16string OwnerId() const;
  std::int32_t FontCount() const;

 protected:
  void Dispose() override;

 private:
  mutable std::recursive_mutex FLock;
  // --- protected by FLock
  std::vector<TRef<TGlyphCache>> FFonts;
  std::u16string FOwnerId;
};

// The global cache, made on first use and kept until program end.
TFontCache* FontCache();

// One glyph of a laid-out line: which glyph of which font, where, at what size.
struct TGlyphPointer {
  std::uint16_t GlyphIndex = 0;
  std::u16string FontKey;
  std::int32_t X = 0;
  float Size = 0;
};

struct TGlyphLine {
  std::vector<TGlyphPointer> Pointers;

  void Add(const std::u16string& fontKey, std::uint16_t glyphIndex, std::int32_t x, float size);
  std::int32_t Count() const { return static_cast<std::int32_t>(Pointers.size()); }
  // Nil out of range.
  const TGlyphPointer* Get(std::int32_t index) const;
};

// Laid-out text whose glyphs live in the global cache. It holds no reference into the cache: a
// glyph that is not cached has an empty outline and leaves the metrics alone.
class TCachedVectorText : public TVectorText {
 public:
  using TFontCallback = std::function<void(const std::u16string& fontKey)>;

  std::vector<TGlyphLine> Lines;

  explicit TCachedVectorText(std::int32_t lineCount = 0);

  TLineExtent GetLineExtent(std::int32_t line) override;
  std::int32_t GetGlyphCount(std::int32_t line) override;
  void GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) override;
  void GetGlyphInfo(TVectorGlyphMetrics& metrics, std::int32_t line, std::int32_t glyph) override;

  void SaveToStream(TStream* stream) const;
  // Reads from position 0; fontCallback (optional) hears the font key of every glyph read, in
  // stream order. Raises EStreamReadError for a short or inconsistent stream.
  static TRef<TCachedVectorText> LoadFromStream(TStream* stream, const TFontCallback& fontCallback);

 private:
  const TGlyphPointer* Pointer(std::int32_t line, std::int32_t glyph) const;
};

// Lays the lines out in the font through the installed vectorizer, adding every glyph met to
// the global cache; a font that is not scalable is replaced by "Arial".
TRef<TCachedVectorText> MakeCachedVectorText(const TFontParams& font,
                                             const std::vector<std::u16string>& lines);

// The font record vector keys start from: "Arial" at 72 points, white.
const TFontParams& DefaultVectorFontParams();

// Unit start-up: hands the show identity from the slide host to the cache.
void qxGlyphCacheInitialization();

}  // namespace kyv
