// The one-line string forms of a show text: the text key ("Text: ...") that carries everything
// needed to lay out and rasterise a text and names its picture, and the vector key
// ("VectTxt2: ...") that names the laid-out outlines independently of scale, offsets, alignment
// and spacing. Lines travel escaped: runs of capitals are bracketed and literal angle brackets
// doubled, so that keys stay distinct under the case-insensitive look-ups of the file accessor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/qxColorTypes.h"

namespace kyv {

// The text producer's parameters of one show text.
struct TTextParams {
  std::u16string FontName = u"Arial";
  std::uint8_t Style = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  std::uint8_t Align = 1;  // 0 left, 1 centre, 2 right
  std::int32_t LineSpacing = 0;
  // Never part of a key: text pictures are rasterised white and tinted when drawn.
  TColorARGB Color = 0xFFFFFFFF;
  double Scale = 1.0;
  double HeightRatio = 1.0;
  float OffsetX = 0;
  float OffsetY = 0;
  friend bool operator==(const TTextParams&, const TTextParams&) = default;
};

// The record every decoder starts from and every unreadable field falls back to.
const TTextParams& DefaultTextParams();

inline constexpr std::u16string_view TextKeyPrefix = u"Text: ";
inline constexpr std::u16string_view VectorKeyPrefix = u"VectTxt2: ";

using TTextLines = std::vector<std::u16string>;

// The lines must already be escaped (EscapeTextLines).
std::u16string TextParamsToKey(const TTextLines& lines, const TTextParams& params, bool perGlyph);
// Takes an unescaped key; fields present overwrite params and perGlyph, lines are appended.
void KeyToTextParams(std::u16string_view key, TTextLines& lines, TTextParams& params,
                     bool& perGlyph);
// Font name, style text and quoted text of a text key, unchanged (escaped stays escaped).
std::u16string TextKeyToVectorKey(std::u16string_view key);
// Takes an unescaped vector key; sets Name and Style and appends the lines.
void VectorKeyToFontParams(std::u16string_view key, TTextLines& lines, TFontParams& font);

TTextLines EscapeTextLines(const TTextLines& lines);
std::u16string UnescapeTextKey(std::u16string_view text);

std::u16string FontStyleToText(std::uint8_t style);
// Unknown names are ignored; names match exactly, letter case and blanks included.
std::uint8_t TextToFontStyle(std::u16string_view text);

std::u16string LinesToQuotedText(const TTextLines& lines);
void QuotedTextToLines(std::u16string_view text, TTextLines& lines);

std::u16string BoolToKeyText(bool value);
// True only for exactly "1".
bool KeyTextIsTrue(std::u16string_view text);

}  // namespace kyv
