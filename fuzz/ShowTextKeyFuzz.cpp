// Texts of shows: the first byte chooses what the rest is.
//   0: a text key (UTF-8): decoded, its lines escaped and unescaped again (which must give them
//      back), re-encoded and decoded to the same record, turned into a vector key, laid out
//      from the installed fonts and, when small, rasterised as the slide host would.
//   1: stored glyph data: a u32 length, that many bytes of a glyph font stream, and a stored
//      layout in the rest; the font joins the cache, the layout is read against it, measured
//      and, when small, rasterised whole and glyph by glyph.
#include <stdexcept>
#include <string>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "fuzz/FuzzTarget.h"
#include "image/store/qxImage.h"
#include "show/text/TextParamsCodec.h"
#include "show/text/qxGlyphCache.h"
#include "show/text/qxTextImage.h"
#include "text/vector/qxRasterizerUtils.h"

namespace {

using namespace kyv;

// Pictures above this many pixels are measured but not rasterised, to keep each input quick.
constexpr std::int64_t MaxFuzzPixels = std::int64_t{1} << 20;

bool SmallEnough(const TPoint& size) {
  return PaintSizeAllowed(size.x, size.y) &&
         static_cast<std::int64_t>(size.x) * size.y <= MaxFuzzPixels;
}

void ReadKey(const std::u16string& key) {
  TTextLines lines;
  TTextParams params = DefaultTextParams();
  bool perGlyph = false;
  KeyToTextParams(UnescapeTextKey(key), lines, params, perGlyph);
  const TTextLines escaped = EscapeTextLines(lines);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (UnescapeTextKey(escaped[i]) != lines[i])
      throw std::logic_error("escaping a line and unescaping it changed the line");

  // A record whose font name needs no escaping and holds no field separator survives a trip
  // through its key (numbers as written: six decimals).
  if (params.FontName.find_first_of(u"<>:") == std::u16string::npos) {
    const std::u16string again = TextParamsToKey(escaped, params, perGlyph);
    TTextLines lines2;
    TTextParams params2 = DefaultTextParams();
    bool perGlyph2 = !perGlyph;
    KeyToTextParams(UnescapeTextKey(again), lines2, params2, perGlyph2);
    if (lines2 != lines || perGlyph2 != perGlyph || params2.FontName != params.FontName ||
        params2.Style != params.Style || params2.Align != params.Align)
      throw std::logic_error("a re-encoded key decoded differently");
  }

  TFontParams font = DefaultVectorFontParams();
  TTextLines vectorLines;
  VectorKeyToFontParams(UnescapeTextKey(TextKeyToVectorKey(key)), vectorLines, font);

  if (key.size() > 200) return;
  TRef<TImage> picture = MakeTextPicture(nullptr, key);
  if (picture && SmallEnough(TPoint{picture->Params.Size.cx, picture->Params.Size.cy}))
    (void)picture->GetBitmap();
}

void ReadStored(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint32_t fontLength =
      data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  data += 4;
  size -= 4;
  const std::size_t split = std::min<std::size_t>(fontLength, size);
  auto font = MakeRef<TMemoryStream>();
  font->WriteData(data, static_cast<std::int32_t>(split), static_cast<std::int32_t>(split));
  font->SetPosition(0);
  fuzz::Read([&] { FontCache()->LoadFont(font.Get()); });

  auto layout = MakeRef<TMemoryStream>();
  const auto rest = static_cast<std::int32_t>(size - split);
  layout->WriteData(data + split, rest, rest);
  fuzz::Read([&] {
    TRef<TCachedVectorText> text = TCachedVectorText::LoadFromStream(layout.Get(), {});
    for (std::int32_t line = 0; line < text->LineCount && line < 64; ++line) {
      (void)text->GetLineExtent(line);
      for (std::int32_t g = 0; g < text->GetGlyphCount(line) && g < 64; ++g) {
        TPath path;
        text->GetGlyphPath(path, line, g);
        TVectorGlyphMetrics metrics;
        text->GetGlyphInfo(metrics, line, g);
      }
    }
    TTextImageRecord record;
    record.VectorText = text;
    (void)record.LineHeight();
    (void)record.Rect(0);
    const TPoint measured = record.TextSize();
    const TTextParams& params = record.Params;
    if (!SmallEnough(measured)) return;
    for (bool perGlyph : {false, true}) {
      auto store = MakeRef<TTextBitmapStore>(u"Text: fuzz", measured, nullptr, TLevelHookFactory{},
                                             text, params, perGlyph);
      (void)store->GetBitmap(0);
    }
  });
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  // Fonts of one input must not serve the next.
  FontCache()->Clear();
  if (size == 0) return;
  const std::uint8_t mode = data[0] % 2;
  ++data;
  --size;
  if (mode == 0)
    fuzz::Read([&] { ReadKey(fuzz::TextOf(fuzz::BytesOf(data, size))); });
  else
    ReadStored(data, size);
  FontCache()->Clear();
}
