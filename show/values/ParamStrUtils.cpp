/*
 * Turns INI text into typed values and converts colours between RGB and an HSL form on a 0..255
 * scale. The point, rectangle and triple readers split a value at its commas, check the field
 * count and otherwise fall back to the caller's default. The colour part works in layers:
 * ShiftBitmapHSL scales the shifts once and walks the rows, ShiftPixelHSL255 takes one pixel
 * through RGBToHSL255 and HSL255ToRGB, and the latter gets its channels from HueToChannel255.
 * Nothing is kept between calls.
 */
#include "show/values/ParamStrUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/documents/qxIni.h"
#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxStringUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/kvLoadCallBack.h"

namespace kyv {

// The range tests come before the cast because converting a double outside the 32-bit range is
// undefined. NaN is tested first, as it fails both comparisons.
std::int32_t SaturateToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x <= -2147483648.0) return INT32_MIN;
  if (x >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(x);
}

// Works from the floor, so negative values follow the same rule: 2.5 has the even floor 2 and
// gives 2, 3.5 gives 4, and -2.5 has the odd floor -3 and gives -2.
double RoundHalfEven(double x) {
  const double low = std::floor(x);
  const double frac = x - low;
  if (frac > 0.5) return low + 1;
  if (frac < 0.5) return low;
  return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

TPoint ReadIniPoint(const TIniItem* item, const TPoint& def) {
  if (!item) return def;
  const TCommaList list = TIniItem::ReadCommaList(item);
  if (list.Count() != 2) return def;
  return {list.GetInt(0, def.x), list.GetInt(1, def.y)};
}

TColorARGB ReadIniColor(const TIniItem* item, TColorARGB def) {
  if (!item) return def;
  return ParseColor(item->Value, def);
}

void ReadIniColor24(TFColor& out, const TIniItem* item, const TFColor& def) {
  const TColorARGB c = ReadIniColor(item, FColorToColor(def, 255));
  out = {ColorBlue(c), ColorGreen(c), ColorRed(c)};
}

void ReadIniFloatRect(TFloatRect& out, const TIniItem* item, const TFloatRect& def) {
  // Set first so that both early returns leave the default in place.
  out = def;
  if (!item) return;
  const TCommaList list = TIniItem::ReadCommaList(item);
  if (list.Count() != 4) return;
  out.left = static_cast<float>(list.GetFloat(0, def.left));
  out.top = static_cast<float>(list.GetFloat(1, def.top));
  out.right = static_cast<float>(list.GetFloat(2, def.right));
  out.bottom = static_cast<float>(list.GetFloat(3, def.bottom));
}

void ReadIniFloat3(T3DPoint& out, const TIniItem* item, const T3DPoint& def) {
  out = def;
  if (!item) return;
  const TCommaList list = TIniItem::ReadCommaList(item);
  if (list.Count() != 3) return;
  out.x = static_cast<float>(list.GetFloat(0, def.x));
  out.y = static_cast<float>(list.GetFloat(1, def.y));
  out.z = static_cast<float>(list.GetFloat(2, def.z));
}

std::uint8_t ReadFontStyle(const TIniItem* item) {
  if (!item) return 0;
  const TCommaList list = TIniItem::ReadCommaList(item);
  std::uint8_t style = 0;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const std::u16string name = list.GetString(i);
    for (const TFontStyleName& entry : FontStyleNames)
      if (name == entry.Name) style |= entry.Flag;
  }
  return style;
}

bool IsOneText(std::u16string_view text) {
  return text == u"1";
}

bool IsOneText(const TByteString& text) {
  return text.View() == "1";
}

std::u16string FloatToText6(double x) {
  return FloatToTextTrim(x, 6);
}

void ColorToRGBBytes(std::array<std::uint8_t, 3>& out, TColorARGB color) {
  out = {ColorRed(color), ColorGreen(color), ColorBlue(color)};
}

void ParseTextWithSizeKey(std::u16string_view key, std::u16string& text, TSize& size) {
  constexpr std::size_t prefixLength = 13;  // "TextWithSize:"
  text.clear();
  size = {};
  // The prefix is skipped by length, not compared; the min keeps pos inside a shorter key, where
  // substr would throw. "TextWithSize: 120:40:a:b" gives 120 x 40 and the text "a:b".
  std::size_t pos = std::min(prefixLength, key.size());
  // One number field ending at the next ":"; npos once the key has no more colons.
  auto readField = [&](std::int32_t& value) {
    while (pos < key.size() && key[pos] == u' ') ++pos;
    const std::size_t colon = key.find(u':', pos);
    const std::u16string_view field = key.substr(
        pos, colon == std::u16string_view::npos ? std::u16string_view::npos : colon - pos);
    value = StrToIntOr(field, 0);
    pos = colon == std::u16string_view::npos ? key.size() : colon + 1;
    return colon != std::u16string_view::npos;
  };
  if (!readField(size.cx)) return;
  if (!readField(size.cy)) return;
  text.assign(key.substr(pos));
}

// 42.5 is a sixth of the 255 hue circle, which puts red at 0, green at 85 and blue at 170. Pure
// red has l = 127.5, so s = 255 * 255 / 255 = 255 and L rounds to the even 128.
THSL255 RGBToHSL255(std::int32_t r, std::int32_t g, std::int32_t b) {
  const double maxC = std::max({r, g, b});
  const double minC = std::min({r, g, b});
  const double l = (maxC + minC) * 0.5;
  THSL255 out;
  out.L = static_cast<std::int32_t>(RoundHalfEven(l));
  // Greys leave here with H and S 0; further down delta would be a zero divisor.
  if (maxC == minC) return out;
  const double delta = maxC - minC;
  const double s = l >= 128 ? delta * 255 / (511 - maxC - minC) : delta * 255 / (maxC + minC);
  double h;
  if (r == maxC)
    h = (g - b) / delta;
  else if (g == maxC)
    h = (b - r) / delta + 2;
  else
    h = (r - g) / delta + 4;
  h *= 42.5;
  if (h < 0)
    h += 255;
  else if (h > 255)
    h -= 255;
  out.H = static_cast<std::int32_t>(RoundHalfEven(h));
  out.S = static_cast<std::int32_t>(RoundHalfEven(s));
  return out;
}

// Follows a trapezoid over the hue: rising from m1 to m2 up to 42.5, flat to 127.5, falling back
// until 170, then m1. One wrap is enough for an h of 0..255 moved by 85 either way.
std::int32_t HueToChannel255(double m1, double m2, double h) {
  if (h > 255)
    h -= 255;
  else if (h < 0)
    h += 255;
  double v;
  if (h < 42.5)
    v = m1 + (m2 - m1) * h / 42.5;
  else if (h < 127.5)
    v = m2;
  else if (h < 170)
    v = m1 + (m2 - m1) * (170 - h) / 42.5;
  else
    v = m1;
  return SaturateToInt32(RoundHalfEven(v * 255));
}

namespace {

std::uint8_t ClampByte(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Shifts of ShiftBitmapHSL, kept within what the 0..255 scale can use so that no sum overflows.
std::int32_t ScaledShift(std::int32_t value, std::int32_t scale, std::int32_t divisor) {
  // Multiplied in 64 bits, since a large value times 256 leaves 32 bits. A hue of 180 degrees
  // gives 180 * 256 / 360 = 128.
  const std::int64_t shift = static_cast<std::int64_t>(value) * scale / divisor;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(shift, -1024, 1024));
}

}  // namespace

TFColor HSL255ToRGB(std::int32_t h, std::int32_t s, std::int32_t l) {
  if (s == 0) {
    const std::uint8_t v = ClampByte(l);
    return {v, v, v};
  }
  const double L = l;
  const double S = s;
  // m1 and m2 are the lowest and highest channel on a 0..1 scale; 65025 is 255 * 255. For h 0, s
  // 255, l 128, m2 is 1 and m1 is 1/255, so the result is red 255 with green and blue 1.
  const double m2 = l >= 128 ? (L + S - L * S / 255) / 255 : (255 + S) * L / 65025;
  const double m1 = L * 2 / 255 - m2;
  return {ClampByte(HueToChannel255(m1, m2, h - 85.0)), ClampByte(HueToChannel255(m1, m2, h)),
          ClampByte(HueToChannel255(m1, m2, h + 85.0))};
}

void ShiftPixelHSL255(TFColorA& pixel, std::int32_t dh, std::int32_t ds, std::int32_t dl) {
  THSL255 hsl = RGBToHSL255(pixel.R, pixel.G, pixel.B);
  hsl.H += dh;
  if (hsl.H < 0)
    hsl.H += 256;
  else if (hsl.H > 255)
    hsl.H -= 256;
  hsl.S = std::clamp(hsl.S + ds, 0, 255);
  hsl.L = std::clamp(hsl.L + dl, 0, 255);
  const TFColor c = HSL255ToRGB(hsl.H, hsl.S, hsl.L);
  pixel.R = c.R;
  pixel.G = c.G;
  pixel.B = c.B;
}

void ShiftBitmapHSL(TSysBitmap* bitmap, const TRect& rect, TRefObject* progress, std::int32_t hue,
                    std::int32_t saturation, std::int32_t lightness) {
  // With no shift the pixels skip the round trip through HSL, which is not exact: 255,0,0 would
  // come back as 255,1,1.
  if (hue == 0 && saturation == 0 && lightness == 0) return;
  if (!bitmap || bitmap->PixelFormat != PixelFormatA8R8G8B8) return;
  const std::int32_t left = std::max(rect.left, 0);
  const std::int32_t top = std::max(rect.top, 0);
  const std::int32_t right = std::min(rect.right, bitmap->Width);
  const std::int32_t bottom = std::min(rect.bottom, bitmap->Height);
  // Integer division as the shifts are stored: truncated toward zero.
  const std::int32_t dh = ScaledShift(hue, 256, 360);
  const std::int32_t ds = ScaledShift(saturation, 256, 100);
  const std::int32_t dl = ScaledShift(lightness, 256, 100);
  for (std::int32_t y = top; y < bottom; ++y) {
    TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = left; x < right; ++x) {
      ShiftPixelHSL255(row[x], dh, ds, dl);
    }
    // A refusal leaves the rows done so far shifted and the rest as they were.
    if (!LoadYieldCallback(progress)) return;
  }
}

}  // namespace kyv
