/*
 * Packs, converts, mixes and parses colours held as 32-bit values, and compares and copies font
 * descriptions. Mixing splits a value into channels, computes each in 32-bit integers and
 * reassembles them through Pack, which keeps eight bits per channel. Colour texts go through
 * ParseColor, which reads one or two fields as a single number with an alpha, and three or four as
 * separate channels. No function here keeps state between calls.
 */
#include "core/values/qxColorTypes.h"

#include <algorithm>

#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxUnicodeCharInfo.h"

namespace kyv {

namespace {

// Keeps the low 8 bits: 256 becomes 0, and a shifted colour value yields just the channel at its
// bottom.
constexpr std::uint8_t Byte(std::int32_t v) {
  return static_cast<std::uint8_t>(v);
}

constexpr TColorARGB Pack(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b) {
  return (TColorARGB(Byte(a)) << 24) | (TColorARGB(Byte(r)) << 16) | (TColorARGB(Byte(g)) << 8) |
         TColorARGB(Byte(b));
}

// With a 10, b 9 and w 128 the product is -128 and the quotient 0, so the result stays 10, where
// the shift in BlendColorOver would step down to 9.
std::int32_t Lerp(std::int32_t a, std::int32_t b, std::int32_t w) {
  // Division truncates toward zero, as the channel rule asks.
  return a + (w * (b - a)) / 256;
}

}  // namespace

TFColor FColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return TFColor{blue, green, red};
}

TColorARGB ColorFromRGBA(std::int32_t red, std::int32_t green, std::int32_t blue,
                         std::int32_t alpha) {
  return Pack(alpha, red, green, blue);
}

TColorARGB FColorToColor(const TFColor& c, std::uint8_t alpha) {
  return Pack(alpha, c.R, c.G, c.B);
}

TColorARGB ColorWithoutAlpha(TColorARGB c) {
  return c & 0x00FFFFFFu;
}

TColorRef FColorToColorRef(const TFColor& c) {
  return TColorRef(c.R) | (TColorRef(c.G) << 8) | (TColorRef(c.B) << 16);
}

TFColor ColorRefToFColor(TColorRef c) {
  return TFColor{Byte(c >> 16), Byte(c >> 8), Byte(c)};
}

TColorARGB PremultiplyColor(TColorARGB c) {
  std::int32_t a = ColorAlpha(c);
  // Both shortcuts give what the division would. Between them, a channel of 200 at alpha 128
  // becomes 25600 / 255 = 100.
  if (a == 255) return c;
  if (a == 0) return TransparentBlack;
  return Pack(a, ColorRed(c) * a / 255, ColorGreen(c) * a / 255, ColorBlue(c) * a / 255);
}

TFColorA ColorToFColorA(TColorARGB c) {
  return TFColorA{ColorBlue(c), ColorGreen(c), ColorRed(c), ColorAlpha(c)};
}

TColorARGB FColorAToColor(const TFColorA& c) {
  return Pack(c.A, c.R, c.G, c.B);
}

TFColor FColorAverage(const TFColor& a, const TFColor& b) {
  return TFColor{Byte((a.B + b.B) / 2), Byte((a.G + b.G) / 2), Byte((a.R + b.R) / 2)};
}

TColorARGB ColorAverage(TColorARGB a, TColorARGB b) {
  return Pack((ColorAlpha(a) + ColorAlpha(b)) / 2, (ColorRed(a) + ColorRed(b)) / 2,
              (ColorGreen(a) + ColorGreen(b)) / 2, (ColorBlue(a) + ColorBlue(b)) / 2);
}

TFColor FColorLerp(const TFColor& a, const TFColor& b, std::int32_t w) {
  return TFColor{Byte(Lerp(a.B, b.B, w)), Byte(Lerp(a.G, b.G, w)), Byte(Lerp(a.R, b.R, w))};
}

// Alpha and colour move independently, with no weighting by alpha: halfway (w 128) from
// transparent black to opaque white is 0x7F7F7F7F, since 128 * 255 / 256 is 127.
TColorARGB ColorLerp(TColorARGB a, TColorARGB b, std::int32_t w) {
  return Pack(Lerp(ColorAlpha(a), ColorAlpha(b), w), Lerp(ColorRed(a), ColorRed(b), w),
              Lerp(ColorGreen(a), ColorGreen(b), w), Lerp(ColorBlue(a), ColorBlue(b), w));
}

void BlendColorOver(TColorARGB& dest, TColorARGB source) {
  std::int32_t sa = ColorAlpha(source), da = ColorAlpha(dest);
  if (sa == 0) return;
  if (sa == 255 || da == 0) {
    dest = source;
    return;
  }
  const std::int32_t s[3] = {ColorRed(source), ColorGreen(source), ColorBlue(source)};
  const std::int32_t d[3] = {ColorRed(dest), ColorGreen(dest), ColorBlue(dest)};
  std::int32_t out[3];
  std::int32_t alpha;
  if (da == 255) {
    // floor(sa * (s - d) / 256): the shift of a negative product rounds toward minus infinity.
    for (int i = 0; i < 3; ++i) out[i] = d[i] + ((sa * (s[i] - d[i])) >> 8);
    alpha = 255;
  } else {
    // The combined alpha. Both alphas are at least 1 here, so ra cannot be 0 in the division
    // below. With sa and da 128, ra is 256 - 64 = 192 and inv is 341.
    std::int32_t ra = sa + da - (sa * da) / 256;
    std::int32_t inv = 65536 / ra;
    for (int i = 0; i < 3; ++i) {
      // The destination channel is weighted by its own alpha, moved toward the source by sa, then
      // divided by ra through inv. With those alphas, d 100 and s 200, t is 12800, the sum 12800 +
      // 150 * 128 = 32000, and the result 32000 * 341 / 65536 = 166.
      std::int32_t t = d[i] * da;
      out[i] = ((t + (s[i] - t / 256) * sa) * inv) / 65536;
    }
    // Two alphas of 254 give ra 256, which Pack would wrap to 0.
    alpha = ra >= 256 ? 255 : ra;
  }
  dest = Pack(alpha, out[0], out[1], out[2]);
}

bool SameFColor(const TFColor& a, const TFColor& b) {
  return a == b;
}

bool SameColor(TColorARGB a, TColorARGB b, bool transparentEqual) {
  return a == b || (transparentEqual && ColorAlpha(a) == 0 && ColorAlpha(b) == 0);
}

bool SameFontParams(const TFontParams& a, const TFontParams& b) {
  return SameFontFace(a, b);
}

// The background colour counts only when both backgrounds are opaque.
bool SameFontColors(const TFontColors& a, const TFontColors& b) {
  return a.TransparentBack == b.TransparentBack && a.TextColor == b.TextColor &&
         (a.TransparentBack || a.BackColor == b.BackColor);
}

bool SameFontParamsColors(const TFontParams& a, const TFontParams& b) {
  return SameFontColors(a.Colors(), b.Colors());
}

bool SameTextMetrics(const TTextMetricsRec& a, const TTextMetricsRec& b) {
  return a.Ascent == b.Ascent && a.Descent == b.Descent && a.Height == b.Height;
}

void MakeFontParams(TFontParams& out, const std::u16string& name, float size, std::uint8_t style,
                    const TFColor& textColor, const TFColor& backColor, bool transparentBack) {
  out.Name = name;
  out.Size = size;
  out.Style = style;
  out.TextColor = textColor;
  out.BackColor = backColor;
  out.TransparentBack = transparentBack;
}

bool AssignFontParams(TFontParams& dest, const TFontParams& source, std::uint32_t flags) {
  bool changed = false;
  if ((flags & fpName) && dest.Name != source.Name) {
    dest.Name = source.Name;
    changed = true;
  }
  // A NaN on either side never compares equal, so it always counts as a change.
  if ((flags & fpSize) && !(dest.Size == source.Size)) {
    dest.Size = source.Size;
    changed = true;
  }
  if ((flags & fpStyle) && dest.Style != source.Style) {
    dest.Style = source.Style;
    changed = true;
  }
  // When both backgrounds are transparent and the text colours match, dest keeps its old BackColor
  // and no change is reported.
  if ((flags & fpColors) && !SameFontColors(dest.Colors(), source.Colors())) {
    dest.TextColor = source.TextColor;
    dest.BackColor = source.BackColor;
    dest.TransparentBack = source.TransparentBack;
    changed = true;
  }
  return changed;
}

// The result tells the notation, not success: ParseColor needs it because the two notations place
// red and blue at opposite ends.
bool ParseColorComponent(const TCommaList& list, std::int32_t index, std::int32_t def,
                         std::int32_t& value) {
  std::int32_t start = 0, length = 0;
  if (list.GetRange(index, start, length) && ByteStrByteAt(list.Text(), start) == '#') {
    value = static_cast<std::int32_t>(ByteStrRangeToHexInt(list.Text(), 0, start + 1, length - 1));
    return true;
  }
  value = list.GetInt(index, def);
  return false;
}

TColorARGB ParseColor(const TByteString& text, TColorARGB def) {
  TCommaList list;
  list.SetText(text, ',');
  std::int32_t count = list.Count();
  if (count == 0 || count > 4) return def;
  if (count <= 2) {
    std::int32_t value = 0, alpha = 255;
    bool hex = ParseColorComponent(list, 0, 0, value);
    if (count == 2) ParseColorComponent(list, 1, 255, alpha);
    // Turns 300 into 255; Pack would keep only its low 8 bits, 44.
    alpha = std::min(alpha, 255);
    TColorARGB rgb = static_cast<TColorARGB>(value);
    // Bits above the 24 colour bits are masked off, so alpha comes only from the second field:
    // "#FF8000,128" gives 0x80FF8000.
    if (hex) return (rgb & 0x00FFFFFFu) | (TColorARGB(Byte(alpha)) << 24);
    // A decimal value is a Windows colour, red in the low byte.
    return Pack(alpha, Byte(rgb), Byte(rgb >> 8), Byte(rgb >> 16));
  }
  // Pack takes alpha first while the text has it last: "10,20,30" gives 0xFF0A141E.
  return Pack(list.GetInt(3, 255), list.GetInt(0, 0), list.GetInt(1, 0), list.GetInt(2, 0));
}

TColorARGB TextToColor(std::u16string_view text) {
  return ParseColor(ByteStrFromUnicode(text), TransparentBlack);
}

TColorARGB ByteStrToColor(const TByteString& text) {
  return ParseColor(text, TransparentBlack);
}

std::int32_t ClusterLength(std::u16string_view text, std::int32_t start, std::int32_t length) {
  // Cuts length to the text, so that the reads below, all bounded by length, stay inside it.
  length = std::min<std::int32_t>(length, static_cast<std::int32_t>(text.size()));
  if (length <= 0 || start < 1 || start > length) return 0;
  std::int32_t n = 1;
  if (start == length) return n;
  char16_t c = text[start - 1];
  char16_t next = text[start];
  // A pair counts as 2 before marks are looked for, so a pair with one mark gives 3. A pair that
  // length cuts in half has already returned 1.
  if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) n = 2;
  while (start - 1 + n < length && CharCategory(text[start - 1 + n]) == ccCombiningMark) ++n;
  return n;
}

}  // namespace kyv
