// Colour values and their 8-bit arithmetic (packing, premultiplying, averaging, blending,
// composing, parsing colour texts), the font description record with its comparisons, and the
// length of a character cluster.
//
// A colour value (ARGB) is a 32-bit 0xAARRGGBB; in memory its bytes are blue, green, red,
// alpha, which is TFColorA and a 32-bit bitmap pixel. A Windows colour (COLORREF) is 0x00BBGGRR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyv {

class TByteString;
class TCommaList;

using TColorARGB = std::uint32_t;
using TColorRef = std::uint32_t;

// A 24-bit pixel: blue, green, red in memory.
struct TFColor {
  std::uint8_t B = 0;
  std::uint8_t G = 0;
  std::uint8_t R = 0;
  friend bool operator==(const TFColor&, const TFColor&) = default;
};

// A 32-bit pixel and the memory image of an ARGB value: blue, green, red, alpha.
struct TFColorA {
  std::uint8_t B = 0;
  std::uint8_t G = 0;
  std::uint8_t R = 0;
  std::uint8_t A = 0;
  friend bool operator==(const TFColorA&, const TFColorA&) = default;
};
static_assert(sizeof(TFColor) == 3 && sizeof(TFColorA) == 4);

constexpr TColorARGB TransparentBlack = 0;

constexpr std::uint8_t ColorAlpha(TColorARGB c) {
  return static_cast<std::uint8_t>(c >> 24);
}
constexpr std::uint8_t ColorRed(TColorARGB c) {
  return static_cast<std::uint8_t>(c >> 16);
}
constexpr std::uint8_t ColorGreen(TColorARGB c) {
  return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t ColorBlue(TColorARGB c) {
  return static_cast<std::uint8_t>(c);
}

// Packing and conversion.
TFColor FColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Each argument is taken as a byte (its low 8 bits).
TColorARGB ColorFromRGBA(std::int32_t red, std::int32_t green, std::int32_t blue,
                         std::int32_t alpha);
TColorARGB FColorToColor(const TFColor& c, std::uint8_t alpha);
TColorARGB ColorWithoutAlpha(TColorARGB c);
TColorRef FColorToColorRef(const TFColor& c);
TFColor ColorRefToFColor(TColorRef c);
// Colour channels times alpha div 255; alpha 0 gives transparent black, alpha 255 the colour.
TColorARGB PremultiplyColor(TColorARGB c);
TFColorA ColorToFColorA(TColorARGB c);
TColorARGB FColorAToColor(const TFColorA& c);

// Averages and blends; w runs from 0 to 256, where 256 is all of b.
TFColor FColorAverage(const TFColor& a, const TFColor& b);
TColorARGB ColorAverage(TColorARGB a, TColorARGB b);
// a + trunc(w * (b - a) / 256) per channel.
TFColor FColorLerp(const TFColor& a, const TFColor& b, std::int32_t w);
TColorARGB ColorLerp(TColorARGB a, TColorARGB b, std::int32_t w);
// Source over destination on straight colours, in 8-bit fixed point.
void BlendColorOver(TColorARGB& dest, TColorARGB source);

// Comparisons.
bool SameFColor(const TFColor& a, const TFColor& b);
// Equal values, or, with transparentEqual, any two colours of alpha 0.
bool SameColor(TColorARGB a, TColorARGB b, bool transparentEqual);

// Font parameters.
struct TFontColors {
  TFColor TextColor;
  TFColor BackColor;
  bool TransparentBack = false;  // the background colour does not matter
};

struct TFontParams {
  std::u16string Name;
  float Size = 0;          // points
  std::uint8_t Style = 0;  // 1 bold, 2 italic; the text layout gives the other bits a meaning
  TFColor TextColor;
  TFColor BackColor;
  bool TransparentBack = false;

  TFontColors Colors() const { return {TextColor, BackColor, TransparentBack}; }
};

// The ascent, descent and height of a font, as SameTextMetrics compares them.
struct TTextMetricsRec {
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t Height = 0;
};

// Flags of AssignFontParams.
constexpr std::uint32_t fpName = 1;
constexpr std::uint32_t fpSize = 2;
constexpr std::uint32_t fpStyle = 4;
constexpr std::uint32_t fpColors = 8;

// Name (exact), size (ordered; NaN is never equal) and style; colours are not compared.
bool SameFontParams(const TFontParams& a, const TFontParams& b);
// The same test on any record with the fields Name, Size and Style (the font-substitution
// cache has one).
template <class TFace>
bool SameFontFace(const TFace& a, const TFace& b) {
  return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}
bool SameFontColors(const TFontColors& a, const TFontColors& b);
bool SameFontParamsColors(const TFontParams& a, const TFontParams& b);
bool SameTextMetrics(const TTextMetricsRec& a, const TTextMetricsRec& b);
void MakeFontParams(TFontParams& out, const std::u16string& name, float size, std::uint8_t style,
                    const TFColor& textColor, const TFColor& backColor, bool transparentBack);
// Copies the parts the flags select that differ; answers whether anything changed.
bool AssignFontParams(TFontParams& dest, const TFontParams& source, std::uint32_t flags);
// The index 0-3 of per-style tables: regular, bold, italic, bold italic.
inline std::int32_t FontStyleIndex(std::uint8_t style) {
  return style & 3;
}

// Colour texts: "#RRGGBB" or a decimal Windows colour, each with an optional alpha field;
// or three or four decimal fields red, green, blue, alpha. Anything else gives the default.
TColorARGB ParseColor(const TByteString& text, TColorARGB def);
// True and the hexadecimal value when field index starts with "#"; else false and its decimal
// value (def when it is no number).
bool ParseColorComponent(const TCommaList& list, std::int32_t index, std::int32_t def,
                         std::int32_t& value);
TColorARGB TextToColor(std::u16string_view text);
TColorARGB ByteStrToColor(const TByteString& text);

// The UTF-16 units of the cluster at the 1-based position start of the first length units of
// text: a surrogate pair and the combining marks that follow.
std::int32_t ClusterLength(std::u16string_view text, std::int32_t start, std::int32_t length);

}  // namespace kyv
