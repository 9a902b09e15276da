/*
 * Turns a text key into a picture whose size is known before any pixel exists. MakeVectorText
 * splits the key into drawing parameters and a layout, and a stored layout and a newly made one go
 * through the same stream reader. MakeTextPicture moves the result into a TTextBitmapStore, which
 * rasterises it when level 0 is made. TextGlyphPictures asks for that level first, because the
 * glyph bitmaps are filled as a side effect of making it. The slide host reaches both functions
 * through the hooks that qxTextImageInitialization sets.
 */
#include "show/text/qxTextImage.h"

#include "core/documents/qxIniParser2.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "core/values/qxRectUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/text/qxGlyphCache.h"
#include "text/vector/qxRasterizerUtils.h"

namespace kyv {

namespace {

constexpr TColorARGB TextWhite = 0xFFFFFFFF;
// The text colour with alpha 0, so a blend between the two at a glyph's edge changes only alpha
// and gives no dark fringe.
constexpr TColorARGB TransparentWhite = 0x00FFFFFF;
constexpr std::int32_t PerGlyphPlaceholderSide = 8;

}  // namespace

// --- TTextImageRecord

void TTextImageRecord::Measure(const std::u16string& key, TFileAccessor* accessor) {
  // With the old layout dropped first, a MakeVectorText that throws leaves HasKey false, although
  // Key already holds the new key.
  Clear();
  Key = key;
  Size = MakeVectorText(key, accessor, VectorText, Params, PerGlyph);
}

void TTextImageRecord::Clear() {
  // Key, Params and Size keep their old values, which is why the other methods test VectorText
  // before they use them.
  VectorText.Reset();
}

bool TTextImageRecord::HasKey(const std::u16string& key) const {
  return VectorText && Key == key;
}

TPoint TTextImageRecord::TextSize() const {
  if (!VectorText) return TPoint{};
  return GetVectorTextSize(VectorText.Get(), static_cast<float>(Params.Scale),
                           static_cast<float>(Params.LineSpacing));
}

TFloatRect TTextImageRecord::Rect(double scale) const {
  if (!VectorText) return TFloatRect{};
  if (scale == 0) scale = Params.Scale;
  return GetVectorTextRect(VectorText.Get(), static_cast<float>(scale),
                           static_cast<float>(Params.LineSpacing));
}

float TTextImageRecord::LineHeight() const {
  if (!VectorText) return 0;
  // Summed as floats: a stored layout's ascent and descent may be anything.
  const TVectorFontMetrics& m = VectorText->Metrics;
  return (static_cast<float>(m.Ascent) + static_cast<float>(m.Descent)) *
         static_cast<float>(Params.Scale);
}

// --- laying out

TRef<TMemoryStream> MakeVectorTextStream(const std::u16string& vectorKey) {
  auto stream = MakeRef<TMemoryStream>();
  TFontParams font = DefaultVectorFontParams();
  TTextLines lines;
  VectorKeyToFontParams(vectorKey, lines, font);
  TRef<TCachedVectorText> text = MakeCachedVectorText(font, lines);
  text->SaveToStream(stream.Get());
  return stream;
}

void TFileAccessorCacheReader::EnsureFont(const std::u16string& fontKey) {
  std::int32_t index;
  if (FontCache()->Find(fontKey, index) || !Accessor) return;
  TRef<TStream> stream = Accessor->OpenStream(std::u16string(GlyphFontResourcePrefix) + fontKey);
  // A missing resource is no error: the font stays uncached and its glyphs have empty outlines.
  if (stream) FontCache()->LoadFont(stream.Get());
}

TPoint MakeVectorText(const std::u16string& key, TFileAccessor* accessor,
                      TRef<TVectorText>& vectorText, TTextParams& params, bool& perGlyph) {
  params = DefaultTextParams();
  TTextLines lines;
  const std::u16string vectorKey = TextKeyToVectorKey(key);
  // The parameters come from the whole key, the layout from the vector key alone, so text keys
  // with the same vector key share one stored layout.
  KeyToTextParams(UnescapeTextKey(key), lines, params, perGlyph);
  const std::u16string name = ByteStrToUnicode(EscapeIniValue(vectorKey));
  TRef<TStream> stream = accessor ? accessor->OpenStream(name) : nullptr;
  auto reader = MakeRef<TFileAccessorCacheReader>(accessor);
  // The stored name is the escaped vector key, but laying out takes the unescaped one. The new
  // stream stands at its end, which works because LoadFromStream starts at position 0.
  if (!stream) stream = MakeVectorTextStream(UnescapeTextKey(vectorKey));
  vectorText = TCachedVectorText::LoadFromStream(
      stream.Get(), [&reader](const std::u16string& fontKey) { reader->EnsureFont(fontKey); });
  return GetVectorTextSize(vectorText.Get(), static_cast<float>(params.Scale),
                           static_cast<float>(params.LineSpacing));
}

// --- TTextBitmapStore

TTextBitmapStore::TTextBitmapStore(const std::u16string& key, const TPoint& size,
                                   TPixelFormat* format, const TLevelHookFactory& factory,
                                   TRef<TVectorText> vectorText, const TTextParams& params,
                                   bool perGlyph)
    : TSysBitmapStore(key, TSize{size.x, size.y}, format, factory) {
  // Filled in directly and not through Measure: the caller has already laid the key out and passes
  // the size it got.
  Record.Key = key;
  Record.VectorText = std::move(vectorText);
  Record.Params = params;
  Record.PerGlyph = perGlyph;
  Record.Size = size;
}

void TTextBitmapStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  if (index != 0) return;
  const TTextParams& p = Record.Params;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(Record.VectorText.Get(), false);
  producer->Alignment = p.Align;
  producer->LineSpacing = static_cast<float>(p.LineSpacing);
  const auto scale = static_cast<float>(p.Scale);
  const TFloatPoint offset{p.OffsetX, p.OffsetY};

  TRef<TBitmap> bitmap;
  if (Record.PerGlyph) {
    TxtBmpListClear(GlyphItems);
    producer->RenderGlyphImages(TextWhite, TransparentWhite, scale, offset, GlyphItems);
    // Emptied before the loop, so that making level 0 again replaces the glyphs instead of
    // appending to them.
    GlyphBitmaps.clear();
    for (std::int32_t i = 0; i < TxtBmpListCount(GlyphItems); ++i) {
      TTxtBmpItem* item = TxtBmpListGet(GlyphItems, i);
      // Items without a bitmap are skipped, so an index into GlyphBitmaps need not match one into
      // GlyphItems.
      if (item && item->Bitmap) GlyphBitmaps.push_back(item->Bitmap->Clone());
    }
    // Per-glyph text is drawn from the glyph bitmaps: level 0 only holds the place.
    bitmap = CreateWrappedDirectBitmap(PerGlyphPlaceholderSide, PerGlyphPlaceholderSide,
                                       PixelFormatA8R8G8B8);
  } else {
    // The picture lives only to the end of this branch, so the level takes a clone of its bitmap.
    // A null picture leaves bitmap null for the fallback below.
    TRef<TImage> picture =
        producer->RenderImageEx(TextWhite, TransparentWhite, scale, (p.Style & 4) != 0,
                                (p.Style & 8) != 0, offset, u"txtbitmapstore");
    if (TBitmap* rendered = picture ? picture->GetBitmap() : nullptr) bitmap = rendered->Clone();
  }
  // A text that cannot be drawn at its size still delivers a level 0: an empty one.
  if (!bitmap) {
    // This Params is the store's own, not the text parameters in p. An allowed size is kept for
    // the empty bitmap; any other becomes 1 by 1.
    const TSize& size = Params.Size;
    const bool fits = PaintSizeAllowed(size.cx, size.cy);
    bitmap = CreateWrappedDirectBitmap(fits ? size.cx : 1, fits ? size.cy : 1, PixelFormatA8R8G8B8);
  }

  TRectList rects;
  for (const TRect& r : producer->LineRects) rects.Add(r);
  // Attached in both modes, so per-glyph text has its line rectangles too, although its level 0 is
  // a placeholder.
  AddTag(MakeRef<TRectListWrapper>(rects).Get());

  level.Bitmap = std::move(bitmap);
  level.Owned = true;
  level.Index = 0;
}

void TTextBitmapStore::Dispose() {
  TxtBmpListClear(GlyphItems);
  GlyphBitmaps.clear();
  Record.Clear();
  TSysBitmapStore::Dispose();
}

// --- the slide host's hooks

TRef<TImage> MakeTextPicture(TKyvSlideHost* host, const std::u16string& key) {
  TRef<TVectorText> vectorText;
  TTextParams params;
  bool perGlyph = false;
  // A null host or accessor is allowed: the layout then comes from the installed fonts.
  const TPoint size =
      MakeVectorText(key, host ? host->Accessor.Get() : nullptr, vectorText, params, perGlyph);
  // A key whose scale or stored layout asks for more pixels than a picture may have gets no
  // picture, like any name that cannot be made.
  if (!PaintSizeAllowed(size.x, size.y)) return nullptr;
  auto store = MakeRef<TTextBitmapStore>(key, size, PixelFormatA8R8G8B8, TLevelHookFactory{},
                                         std::move(vectorText), params, perGlyph);
  return MakeRef<TImage>(store.Get());
}

bool TextGlyphPictures(TBitmapStore* store, std::vector<TRef<TImage>>& glyphs) {
  auto* text = dynamic_cast<TTextBitmapStore*>(store);
  // The cast also turns away a null store. This return leaves glyphs as the caller passed it;
  // later ones have replaced its content.
  if (!text || !text->Record.PerGlyph) return false;
  // Once level 0 is made the glyph bitmaps no longer change.
  text->GetBitmap(0);
  glyphs.clear();
  for (const TRef<TBitmap>& bitmap : text->GlyphBitmaps)
    if (TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, text->Params.FileName))
      glyphs.push_back(std::move(image));
  return !glyphs.empty();
}

void qxTextImageInitialization() {
  SlideHostHooks.Text.store(MakeTextPicture);
  SlideHostHooks.GlyphPictures.store(TextGlyphPictures);
}

}  // namespace kyv
