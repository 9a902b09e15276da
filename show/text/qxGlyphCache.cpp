/*
 * Keeps glyph outlines and metrics per font in one cache shared by the whole program, and texts as
 * lines of light pointers into it: font key, glyph index, position and size. MakeCachedVectorText
 * fills both from the vectorizer; afterwards a text resolves its pointers through FontCache on
 * each request. Texts and fonts are stored in separate streams, so a loaded text needs its fonts
 * in the cache before its outlines can be found. Look-ups hand out borrowed pointers, so the
 * cache's lock is held for as long as they are used, and it must allow the same thread to lock it
 * again.
 */
#include "show/text/qxGlyphCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/draw/qxRasterizerTypes.h"
#include "show/resources/qxKyvSlideHost.h"
#include "text/vector/qxTextVectorizer.h"

namespace kyv {

namespace {

// The fewest bytes one entry of each kind takes in the streams: counts beyond what the rest of
// the stream can hold are refused before anything is made for them.
constexpr std::int64_t MinLineBytes = 4;
// Position, size, glyph index and the length of an empty font key: 14 bytes, as SaveToStream
// writes them.
constexpr std::int64_t MinPointerBytes = 4 + 4 + 2 + 4;
// Glyph index, five metrics, size and the point count of an empty outline: 30 bytes. It must
// follow any change to the layout in WriteToStream.
constexpr std::int64_t MinGlyphBytes = 2 + 5 * 4 + 4 + 4;
constexpr std::int64_t PointBytes = 3 * 4;

// Call it after the count has been read, because it compares with what is left behind it. With 299
// bytes left, 10 glyphs of at least 30 bytes are refused. A negative remainder skips that
// comparison and leaves only the 32-bit limit. The product is taken in 64 bits and cannot overflow
// with these entry sizes.
std::int32_t CheckedCount(TStream* stream, std::uint32_t count, std::int64_t entryBytes) {
  const std::int64_t remaining = stream->GetRemaining();
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      (remaining >= 0 && static_cast<std::int64_t>(count) * entryBytes > remaining))
    throw EStreamReadError("glyph stream: count " + std::to_string(count) + " exceeds the stream");
  return static_cast<std::int32_t>(count);
}

// The length counts UTF-16 units of two bytes each and is checked before the string is allocated.
std::u16string ReadKey(TStream* stream) {
  const std::int32_t length = CheckedCount(stream, stream->ReadUInt32(), 2);
  std::u16string key(static_cast<std::size_t>(length), u'\0');
  if (length > 0 && stream->ReadUnicodeChars(key, 1, length) != length)
    throw EStreamReadError("glyph stream: font key cut short");
  return key;
}

void WriteKey(TStream* stream, const std::u16string& key) {
  stream->WriteUInt32(static_cast<std::uint32_t>(key.size()));
  stream->WriteUnicode(key);
}

// Stored metrics are outside data, and the layout adds, subtracts and negates them in 32 bits:
// they are handed on cut to a range where that cannot overflow, far beyond any real font.
constexpr std::int64_t MetricLimit = std::int64_t{1} << 28;
// Takes 64 bits so that sums can be cut before they are narrowed. Seven values at the limit of
// 268435456 still add up to less than 2^31.
std::int32_t SaneMetric(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, -MetricLimit, MetricLimit));
}

}  // namespace

// --- TGlyphCache

TGlyphData* TGlyphCache::Find(std::uint16_t glyphIndex, std::int32_t& index) const {
  for (std::size_t i = 0; i < Glyphs.size(); ++i)
    if (Glyphs[i]->Info.Glyph == glyphIndex) {
      index = static_cast<std::int32_t>(i);
      return Glyphs[i].Get();
    }
  index = -1;
  return nullptr;
}

// Does not look for an existing entry, so call Find first: with two entries for one glyph, Find
// would return the earlier one.
void TGlyphCache::Add(const TGlyphInfo& info, const TPath& outline, std::int32_t& index) {
  KYV_ASSERT(info.FontKey == FontKey, "glyph of another font added to a font's glyph cache");
  auto data = MakeRef<TGlyphData>();
  data->Info = info;
  data->Outline = outline;
  Glyphs.push_back(std::move(data));
  index = static_cast<std::int32_t>(Glyphs.size()) - 1;
}

void TGlyphCache::Clear() {
  Glyphs.clear();
}

// Fields are read in exactly the order WriteToStream puts them. If the stream fails midway, the
// glyphs completed so far stay in this object, which is why LoadFont adds a font to the cache only
// after reading it whole.
void TGlyphCache::ReadFromStream(TStream* stream) {
  Clear();
  const std::int32_t count = CheckedCount(stream, stream->ReadUInt32(), MinGlyphBytes);
  FontKey = ReadKey(stream);
  for (std::int32_t g = 0; g < count; ++g) {
    auto data = MakeRef<TGlyphData>();
    TGlyphInfo& info = data->Info;
    info.Glyph = stream->ReadWord();
    info.A = stream->ReadInt32();
    info.B = stream->ReadInt32();
    info.C = stream->ReadInt32();
    info.Ascent = stream->ReadInt32();
    info.Descent = stream->ReadInt32();
    info.Size = stream->ReadSingle();
    // Checked at 12 bytes a point before the resize below, so a wild count cannot force a huge
    // allocation when the stream knows its length.
    const std::int32_t points = CheckedCount(stream, stream->ReadUInt32(), PointBytes);
    TPath& path = data->Outline;
    path.Points.resize(static_cast<std::size_t>(points));
    for (TPathItem& p : path.Points) {
      p.X = stream->ReadSingle();
      p.Y = stream->ReadSingle();
      p.Kind = stream->ReadInt32();
      // The rasteriser knows these kinds only; a stored font is outside data.
      if (p.Kind != PathMove && p.Kind != PathLine && p.Kind != PathCurve2 &&
          p.Kind != PathCurve3 && p.Kind != PathEndFigure)
        throw EStreamReadError("glyph stream: unknown path point kind " + std::to_string(p.Kind));
    }
    path.Count = points;
    Glyphs.push_back(std::move(data));
  }
}

void TGlyphCache::WriteToStream(TStream* stream) const {
  stream->WriteUInt32(static_cast<std::uint32_t>(Glyphs.size()));
  WriteKey(stream, FontKey);
  for (const TRef<TGlyphData>& data : Glyphs) {
    const TGlyphInfo& info = data->Info;
    stream->WriteWord(info.Glyph);
    for (std::int32_t v : {info.A, info.B, info.C, info.Ascent, info.Descent})
      stream->WriteInt32(v);
    stream->WriteSingle(info.Size);
    // Count and the size of Points are separate values; the clamp keeps the loop inside the
    // vector, and the number written matches the points that follow.
    const std::int32_t points = std::clamp<std::int32_t>(
        data->Outline.Count, 0, static_cast<std::int32_t>(data->Outline.Points.size()));
    stream->WriteUInt32(static_cast<std::uint32_t>(points));
    for (std::int32_t i = 0; i < points; ++i) {
      const TPathItem& p = data->Outline.Points[static_cast<std::size_t>(i)];
      stream->WriteSingle(p.X);
      stream->WriteSingle(p.Y);
      stream->WriteInt32(p.Kind);
    }
  }
}

void TGlyphCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// --- TFontCache

TGlyphCache* TFontCache::Find(const std::u16string& fontKey, std::int32_t& index) const {
  TGuard guard = Lock();
  for (std::size_t i = 0; i < FFonts.size(); ++i)
    if (FFonts[i]->FontKey == fontKey) {
      index = static_cast<std::int32_t>(i);
      return FFonts[i].Get();
    }
  index = -1;
  return nullptr;
}

// Takes no lock, so the caller must hold it, as LoadFont and MakeCachedVectorText do. The list
// keeps its own reference to the font. A font under a key already present is not reached by Find,
// which stops at the first match.
std::int32_t TFontCache::Add(TGlyphCache* font) {
  FFonts.emplace_back(font);
  return static_cast<std::int32_t>(FFonts.size()) - 1;
}

// The stream is read before the lock is taken, so other threads are not held up by it and a read
// error leaves the cache unchanged.
TRef<TGlyphCache> TFontCache::LoadFont(TStream* stream) {
  auto font = MakeRef<TGlyphCache>();
  font->ReadFromStream(stream);
  TGuard guard = Lock();
  Add(font.Get());
  return font;
}

void TFontCache::Clear() {
  TGuard guard = Lock();
  FFonts.clear();
}

void TFontCache::SetOwnerId(const std::u16string& id) {
  TGuard guard = Lock();
  // The same id keeps the fonts. A new one drops them all, and texts made earlier then find no
  // glyphs until their fonts are loaded or made again.
  if (id == FOwnerId) return;
  FOwnerId = id;
  FFonts.clear();
}

std::u16string TFontCache::OwnerId() const {
  TGuard guard = Lock();
  return FOwnerId;
}

std::int32_t TFontCache::FontCount() const {
  TGuard guard = Lock();
  return static_cast<std::int32_t>(FFonts.size());
}

void TFontCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

TFontCache* FontCache() {
  static const TRef<TFontCache> cache = MakeRef<TFontCache>();
  return cache.Get();
}

// --- TGlyphLine

void TGlyphLine::Add(const std::u16string& fontKey, std::uint16_t glyphIndex, std::int32_t x,
                     float size) {
  Pointers.push_back(TGlyphPointer{glyphIndex, fontKey, x, size});
}

const TGlyphPointer* TGlyphLine::Get(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &Pointers[static_cast<std::size_t>(index)];
}

// --- TCachedVectorText

TCachedVectorText::TCachedVectorText(std::int32_t lineCount) {
  LineCount = std::max(lineCount, 0);
  Lines.resize(static_cast<std::size_t>(LineCount));
}

const TGlyphPointer* TCachedVectorText::Pointer(std::int32_t line, std::int32_t glyph) const {
  if (line < 0 || line >= static_cast<std::int32_t>(Lines.size())) return nullptr;
  return Lines[static_cast<std::size_t>(line)].Get(glyph);
}

std::int32_t TCachedVectorText::GetGlyphCount(std::int32_t line) {
  if (line < 0 || line >= static_cast<std::int32_t>(Lines.size())) return 0;
  return Lines[static_cast<std::size_t>(line)].Count();
}

namespace {

// Null for a missing pointer, font or glyph, so callers need a single check. The result is
// borrowed from the cache and holds only under the caller's lock.
TGlyphData* CachedGlyph(const TGlyphPointer* p) {
  if (!p) return nullptr;
  std::int32_t index;
  TGlyphCache* font = FontCache()->Find(p->FontKey, index);
  return font ? font->Find(p->GlyphIndex, index) : nullptr;
}

}  // namespace

void TCachedVectorText::GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) {
  path = TPath();
  TFontCache::TGuard guard = FontCache()->Lock();
  const TGlyphPointer* p = Pointer(line, glyph);
  const TGlyphData* data = CachedGlyph(p);
  if (!data) return;
  // A stored font may carry a size of 0 (or worse); its outline is then used unscaled.
  float factor = p->Size / data->Info.Size;
  if (!std::isfinite(factor)) factor = 1;
  const std::int32_t count = std::clamp<std::int32_t>(
      data->Outline.Count, 0, static_cast<std::int32_t>(data->Outline.Points.size()));
  path.Points.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const TPathItem& q = data->Outline.Points[static_cast<std::size_t>(i)];
    path.Points.push_back(TPathItem{q.X * factor, q.Y * factor, q.Kind});
  }
  path.Count = count;
}

// If the glyph is not cached, only X is set and the other metrics keep what the caller passed in.
void TCachedVectorText::GetGlyphInfo(TVectorGlyphMetrics& metrics, std::int32_t line,
                                     std::int32_t glyph) {
  TFontCache::TGuard guard = FontCache()->Lock();
  const TGlyphPointer* p = Pointer(line, glyph);
  if (const TGlyphData* data = CachedGlyph(p)) {
    const TGlyphInfo& info = data->Info;
    metrics.A = SaneMetric(info.A);
    metrics.B = SaneMetric(info.B);
    metrics.C = SaneMetric(info.C);
    metrics.Advance = SaneMetric(info.Advance);
    metrics.Ascent = SaneMetric(info.Ascent);
    metrics.Descent = SaneMetric(info.Descent);
    metrics.Height = SaneMetric(info.Height);
    std::copy(std::begin(info.Reserved), std::end(info.Reserved), std::begin(metrics.Reserved));
  }
  metrics.X = p ? SaneMetric(p->X) : 0;
}

TLineExtent TCachedVectorText::GetLineExtent(std::int32_t line) {
  TLineExtent e;
  TFontCache::TGuard guard = FontCache()->Lock();
  // Sums are taken in 64 bits.
  std::int64_t inkLeft = 0, inkRight = 0, left = 0, right = 0, ascent = 0, descent = 0;
  bool any = false;
  const std::int32_t count = GetGlyphCount(line);
  for (std::int32_t j = 0; j < count; ++j) {
    const TGlyphPointer* p = Pointer(line, j);
    const TGlyphData* data = CachedGlyph(p);
    if (!data) continue;
    // x is the pen position, d and f1 bound the ink, and f is where the glyph's advance ends. A or
    // C may be negative, so any of the four can be the outermost.
    const std::int64_t x = p->X, d = x + data->Info.A, f1 = d + data->Info.B, f = f1 + data->Info.C;
    const std::int64_t lo = std::min({x, d, f1, f}), hi = std::max({x, d, f1, f});
    if (!any) {
      inkLeft = lo, inkRight = hi, left = x, right = f;
      ascent = data->Info.Ascent, descent = data->Info.Descent;
      any = true;
    } else {
      inkLeft = std::min(inkLeft, lo), inkRight = std::max(inkRight, hi);
      left = std::min(left, x), right = std::max(right, f);
      ascent = std::max<std::int64_t>(ascent, data->Info.Ascent);
      descent = std::max<std::int64_t>(descent, data->Info.Descent);
    }
  }
  // A line without any cached glyph, such as an empty one, still gets the height of the text's
  // font.
  if (!any) {
    ascent = Metrics.Ascent;
    descent = Metrics.Descent;
  } else {
    // The three parts add up to the advance. One glyph at 0 with A = -2, B = 10, C = -1 has ink
    // from -2 to 8 and an advance of 7, giving A = -2, C = -1 and B = 10. Since the ink range also
    // takes in both ends of each advance, A and C come out zero or negative: they show overhang,
    // not empty margins.
    const std::int64_t advance = right - left, a = inkLeft - left, c = right - inkRight;
    e.Advance = SaneMetric(advance);
    e.A = SaneMetric(a);
    e.C = SaneMetric(c);
    e.B = SaneMetric(advance - a - c);
  }
  e.Ascent = SaneMetric(ascent);
  e.Descent = SaneMetric(descent);
  e.Height = SaneMetric(ascent + descent);
  return e;
}

// Writes only the font keys, not the glyphs; those are stored font by font through
// TGlyphCache::WriteToStream.
void TCachedVectorText::SaveToStream(TStream* stream) const {
  stream->WriteUInt32(static_cast<std::uint32_t>(Lines.size()));
  stream->WriteInt32(Metrics.Ascent);
  stream->WriteInt32(Metrics.Descent);
  for (float v : {Metrics.UnderlinePosition, Metrics.UnderlineSize, Metrics.StrikeOutPosition,
                  Metrics.StrikeOutSize})
    stream->WriteSingle(v);
  for (const TGlyphLine& line : Lines) {
    stream->WriteUInt32(static_cast<std::uint32_t>(line.Pointers.size()));
    for (const TGlyphPointer& p : line.Pointers) {
      stream->WriteInt32(p.X);
      stream->WriteSingle(p.Size);
      stream->WriteWord(p.GlyphIndex);
      WriteKey(stream, p.FontKey);
    }
  }
}

TRef<TCachedVectorText> TCachedVectorText::LoadFromStream(TStream* stream,
                                                          const TFontCallback& fontCallback) {
  // Reading begins at the start of the stream wherever it stood, so the text must be the first
  // thing in it.
  stream->SetPosition(0);
  const std::int32_t lineCount = CheckedCount(stream, stream->ReadUInt32(), MinLineBytes);
  // Lines are made as they are read, so a count the stream cannot back costs nothing.
  auto text = MakeRef<TCachedVectorText>();
  text->Metrics.Ascent = SaneMetric(stream->ReadInt32());
  text->Metrics.Descent = SaneMetric(stream->ReadInt32());
  text->Metrics.UnderlinePosition = stream->ReadSingle();
  text->Metrics.UnderlineSize = stream->ReadSingle();
  text->Metrics.StrikeOutPosition = stream->ReadSingle();
  text->Metrics.StrikeOutSize = stream->ReadSingle();
  for (std::int32_t i = 0; i < lineCount; ++i) {
    TGlyphLine& line = text->Lines.emplace_back();
    const std::int32_t glyphs = CheckedCount(stream, stream->ReadUInt32(), MinPointerBytes);
    for (std::int32_t j = 0; j < glyphs; ++j) {
      // X and Size are kept as read; GetGlyphInfo cuts X to the sane range and GetGlyphPath deals
      // with a scale that is not finite.
      TGlyphPointer p;
      p.X = stream->ReadInt32();
      p.Size = stream->ReadSingle();
      p.GlyphIndex = stream->ReadWord();
      p.FontKey = ReadKey(stream);
      line.Pointers.push_back(std::move(p));
      // Called once per glyph, not once per font, so the callback sees the same key again and
      // again. It gets the stored key, because p has been moved from.
      if (fontCallback) fontCallback(line.Pointers.back().FontKey);
    }
  }
  text->LineCount = lineCount;
  return text;
}

// --- making cached text

const TFontParams& DefaultVectorFontParams() {
  static const TFontParams font = [] {
    TFontParams f;
    f.Name = u"Arial";
    f.Size = 72;
    f.TextColor = TFColor{255, 255, 255};
    return f;
  }();
  return font;
}

TRef<TCachedVectorText> MakeCachedVectorText(const TFontParams& fontParams,
                                             const std::vector<std::u16string>& lines) {
  auto text = MakeRef<TCachedVectorText>(static_cast<std::int32_t>(lines.size()));
  TRef<TVectorizer> vectorizer = CreateVectorizer();
  // Without a vectorizer the text still has the right number of lines, all empty.
  if (!vectorizer) return text;
  TFontParams font = fontParams;
  if (!vectorizer->IsScalableFont(font)) font.Name = u"Arial";
  vectorizer->GetFontMetrics(font, text->Metrics);

  TFontCache* cache = FontCache();
  // Held over the whole loop, so that no other thread can add the same font between Find and Add
  // or clear the cache while glyphs is in use.
  TFontCache::TGuard guard = cache->Lock();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TRef<TTextElementEx> element = vectorizer->CreateTextElement(font, lines[i]);
    if (!element) continue;
    const std::int32_t count = element->GetGlyphCount();
    for (std::int32_t j = 0; j < count; ++j) {
      TGlyphInfo info;
      element->GetGlyphInfo(j, info);
      std::int32_t index;
      // The key comes from the glyph, not from the requested font, so glyphs of one line may go to
      // different fonts.
      TGlyphCache* glyphs = cache->Find(info.FontKey, index);
      if (!glyphs) {
        auto added = MakeRef<TGlyphCache>();
        added->FontKey = info.FontKey;
        cache->Add(added.Get());
        // The raw pointer outlives added because the cache took its own reference in Add.
        glyphs = added.Get();
      }
      // The outline is made only the first time a glyph turns up; a repeated letter costs one more
      // pointer but no second outline.
      if (!glyphs->Find(info.Glyph, index)) {
        TPath outline;
        vectorizer->GetGlyphOutline(info, outline);
        glyphs->Add(info, outline, index);
      }
      text->Lines[i].Add(info.FontKey, info.Glyph, info.X, info.Size);
    }
  }
  return text;
}

// Connects the cache to the slide host: each identity passed to the hook goes to SetOwnerId, so
// switching to another show empties the cache.
void qxGlyphCacheInitialization() {
  SlideHostHooks.ShowIdentity.store(
      [](const std::u16string& text) { FontCache()->SetOwnerId(text); });
}

}  // namespace kyv
