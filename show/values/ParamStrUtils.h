// Composite parameter values of show objects (points, rectangles, colours, font styles, float
// triples) read from INI items, the "TextWithSize:" key, and the RGB/HSL conversion on a 0..255
// scale shared by the HSL filter, button pictures and the navigation bars.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

class TByteString;
class TIniItem;
class TRefObject;
class TSysBitmap;

// Values of the image object's "Filtering" key, by index.
inline constexpr std::array<std::u16string_view, 3> TextureFilteringNames = {
    u"Nearest", u"Bilinear", u"Default"};

// Font style flags and the names that stand for them in "FontStyle" values.
inline constexpr std::uint8_t FontStyleBold = 1;
inline constexpr std::uint8_t FontStyleItalic = 2;
inline constexpr std::uint8_t FontStyleUnderline = 4;
inline constexpr std::uint8_t FontStyleStrikeOut = 8;
struct TFontStyleName {
  std::u16string_view Name;
  std::uint8_t Flag;
};
inline constexpr std::array<TFontStyleName, 4> FontStyleNames = {
    {{u"Bold", FontStyleBold},
     {u"Italic", FontStyleItalic},
     {u"Underline", FontStyleUnderline},
     {u"StrikeOut", FontStyleStrikeOut}}};

// Value readers; item may be nil, which gives the default.
// "x,y": the default unless there are exactly two fields; a field that is no number keeps the
// default's component.
TPoint ReadIniPoint(const TIniItem* item, const TPoint& def);
// A colour text (ParseColor) as an ARGB value.
TColorARGB ReadIniColor(const TIniItem* item, TColorARGB def);
// Blue, green and red of the parsed colour; the default is taken as opaque.
void ReadIniColor24(TFColor& out, const TIniItem* item, const TFColor& def);
// "left,top,right,bottom": the default unless there are exactly four fields; a bad field keeps
// the default's value.
void ReadIniFloatRect(TFloatRect& out, const TIniItem* item, const TFloatRect& def);
// "x,y,z": the default unless there are exactly three fields; a bad field keeps the default's
// component.
void ReadIniFloat3(T3DPoint& out, const TIniItem* item, const T3DPoint& def);
// The OR of the flags of the comma-separated names that match exactly (letter case counts).
std::uint8_t ReadFontStyle(const TIniItem* item);

// True only for the text "1".
bool IsOneText(std::u16string_view text);
bool IsOneText(const TByteString& text);
// At most 6 decimals, trailing zeros and a bare point removed.
std::u16string FloatToText6(double x);
// Red, green, blue (in that order) of a 0x00RRGGBB value.
void ColorToRGBBytes(std::array<std::uint8_t, 3>& out, TColorARGB color);

// Reads "TextWithSize: <width>:<height>:<text>". Blanks before each number are skipped; a
// number that does not read is 0; the text is everything after the second ":" and may hold
// more of them. Missing fields give 0 and an empty text.
void ParseTextWithSizeKey(std::u16string_view key, std::u16string& text, TSize& size);

// Hue, saturation and lightness on the 0..255 scale.
struct THSL255 {
  std::int32_t H = 0;
  std::int32_t S = 0;
  std::int32_t L = 0;
  friend bool operator==(const THSL255&, const THSL255&) = default;
};
THSL255 RGBToHSL255(std::int32_t r, std::int32_t g, std::int32_t b);
// Channels outside 0..255 cannot arise from components in range; others are clamped.
TFColor HSL255ToRGB(std::int32_t h, std::int32_t s, std::int32_t l);
std::int32_t HueToChannel255(double m1, double m2, double h);

// Shifts hue (degrees), saturation and lightness (percent) of the pixels of rect (clipped to the
// bitmap) of a 32-bit bitmap; alpha is kept. After each row the load-yield check is asked with
// progress and a refusal stops the work.
// Shifts one pixel's hue (wrapped once into 0..255), saturation and lightness (clamped) on the
// 0..255 scale; alpha is kept.
void ShiftPixelHSL255(TFColorA& pixel, std::int32_t dh, std::int32_t ds, std::int32_t dl);
void ShiftBitmapHSL(TSysBitmap* bitmap, const TRect& rect, TRefObject* progress, std::int32_t hue,
                    std::int32_t saturation, std::int32_t lightness);

// Nearest integer, halves to the even neighbour, independent of the FPU rounding mode.
double RoundHalfEven(double x);
// Truncation toward zero that saturates at the ends of the 32-bit range; NaN gives 0.
std::int32_t SaturateToInt32(double x);

}  // namespace kyv
