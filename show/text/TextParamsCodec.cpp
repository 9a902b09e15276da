/*
 * Packs a text's lines and layout settings into one colon-separated key and takes such keys apart
 * again. On the way out the lines pass through EscapeTextLines and then TextParamsToKey; on the
 * way back the whole key passes through UnescapeTextKey before KeyToTextParams or
 * VectorKeyToFontParams splits it. TextKeyToVectorKey works on a text key as it stands and keeps
 * three of its fields. Writer and readers agree only through field numbers, counted from 1 in the
 * order written, so a change of order must be made in each of them.
 */
#include "show/text/TextParamsCodec.h"

#include "core/base/kvTypes.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxByteString.h"
#include "text/layout/qxTextElement.h"

namespace kyv {

namespace {

// The count is also the number of the field that takes the rest of the key, so the quoted text
// must stay last when a field is added.
constexpr std::int32_t TextFieldCount = 10;
constexpr std::int32_t VectorFieldCount = 3;

// Fields are located, not parsed: each runs to the next ":" (one is appended to the key), and
// the last field takes the rest of the key, colons included, so that text may hold colons.
template <class F>
void ForEachKeyField(std::u16string_view key, std::size_t start, std::int32_t restField,
                     F&& apply) {
  // Counting the appended colon lets a key that ends in ":" yield one more, empty field: in "a:b:"
  // the third field starts at 4, which is below 5. A key shorter than start yields no field.
  const std::size_t end = key.size() + 1;  // the appended ":"
  std::int32_t field = 0;
  while (start < end) {
    ++field;
    if (field == restField) {
      apply(field, key.substr(std::min(start, key.size())));
      return;
    }
    std::size_t colon = key.find(u':', start);
    if (colon == std::u16string_view::npos) colon = key.size();
    apply(field, key.substr(start, colon - start));
    start = colon + 1;
  }
}

double ReadFloatField(std::u16string_view text, double def) {
  const TByteString bytes = ByteStrFromUnicode(text);
  return ByteStrRangeToFloatDef(bytes, def, 0, bytes.Length());
}

std::int32_t ReadIntField(std::u16string_view text, std::int32_t def) {
  const TByteString bytes = ByteStrFromUnicode(text);
  return ByteStrRangeToIntDef(bytes, def, 0, bytes.Length());
}

// Whatever LowerCaseText changes counts as a capital, not just A to Z, so the escaping follows the
// same folding that would otherwise make two texts look alike.
bool IsCapital(char16_t c) {
  const std::u16string_view one(&c, 1);
  return LowerCaseText(one) != one;
}

}  // namespace

const TTextParams& DefaultTextParams() {
  static const TTextParams params;
  return params;
}

std::u16string TextParamsToKey(const TTextLines& lines, const TTextParams& params, bool perGlyph) {
  std::u16string key(TextKeyPrefix);
  const auto add = [&key](const std::u16string& field, bool last = false) {
    key += field;
    if (!last) key += u':';
  };
  // The order of these calls gives the fields their numbers, 1 for the font name up to 10 for the
  // text, which KeyToTextParams and TextKeyToVectorKey rely on.
  add(params.FontName);
  add(FloatToTextTrim(params.Scale, 6));
  add(FloatToTextTrim(params.OffsetX, 6));
  add(FloatToTextTrim(params.OffsetY, 6));
  add(FontStyleToText(params.Style));
  add(IntToText(params.Align));
  add(FloatToTextTrim(params.HeightRatio, 6));
  add(FloatToTextTrim(params.LineSpacing, 2));
  add(BoolToKeyText(perGlyph));
  add(LinesToQuotedText(lines), true);
  return key;
}

void KeyToTextParams(std::u16string_view key, TTextLines& lines, TTextParams& params,
                     bool& perGlyph) {
  // Unreadable numbers fall back to these defaults, not to what params held: a damaged scale gives
  // 1.0, while a field that a short key lacks leaves the caller's value alone.
  const TTextParams& def = DefaultTextParams();
  ForEachKeyField(key, TextKeyPrefix.size(), TextFieldCount,
                  [&](std::int32_t field, std::u16string_view text) {
                    switch (field) {
                      case 1:
                        params.FontName = std::u16string(text);
                        break;
                      case 2:
                        params.Scale = ReadFloatField(text, def.Scale);
                        break;
                      case 3:
                        params.OffsetX = static_cast<float>(ReadFloatField(text, def.OffsetX));
                        break;
                      case 4:
                        params.OffsetY = static_cast<float>(ReadFloatField(text, def.OffsetY));
                        break;
                      case 5:
                        params.Style = TextToFontStyle(text);
                        break;
                      case 6:
                        params.Align = static_cast<std::uint8_t>(ReadIntField(text, def.Align));
                        break;
                      case 7:
                        params.HeightRatio = ReadFloatField(text, def.HeightRatio);
                        break;
                      case 8:
                        params.LineSpacing = ReadIntField(text, def.LineSpacing);
                        break;
                      case 9:
                        perGlyph = KeyTextIsTrue(text);
                        break;
                      case 10:
                        QuotedTextToLines(text, lines);
                        break;
                    }
                  });
}

std::u16string TextKeyToVectorKey(std::u16string_view key) {
  // These views point into key and are copied into the result before returning; a field the key
  // lacks stays empty. For example, Text: Arial:2:0:0:Bold:1:1:0:0:"hi" becomes VectTxt2:
  // Arial:Bold:"hi", and another scale in field 2 would give the same vector key.
  std::u16string_view name, style, text;
  ForEachKeyField(key, TextKeyPrefix.size(), TextFieldCount,
                  [&](std::int32_t field, std::u16string_view value) {
                    if (field == 1) name = value;
                    if (field == 5) style = value;
                    if (field == 10) text = value;
                  });
  std::u16string vectorKey(VectorKeyPrefix);
  vectorKey.append(name).append(u":").append(style).append(u":").append(text);
  return vectorKey;
}

void VectorKeyToFontParams(std::u16string_view key, TTextLines& lines, TFontParams& font) {
  ForEachKeyField(key, VectorKeyPrefix.size(), VectorFieldCount,
                  [&](std::int32_t field, std::u16string_view text) {
                    if (field == 1) font.Name = std::u16string(text);
                    if (field == 2) font.Style = TextToFontStyle(text);
                    if (field == 3) QuotedTextToLines(text, lines);
                  });
}

// Each line is escaped on its own, with inRun telling whether a bracket is open. "ABc<D>" becomes
// "<AB>c<<<D>>>", which UnescapeTextKey turns back. "Ab" and "aB" become "<A>b" and "a<B>", which
// differ even after folding to lower case.
TTextLines EscapeTextLines(const TTextLines& lines) {
  TTextLines escaped;
  escaped.reserve(lines.size());
  for (const std::u16string& line : lines) {
    std::u16string out;
    out.reserve(line.size() + 4);
    bool inRun = false;
    for (char16_t c : line) {
      if (c == u'<') {
        // An open run has to be closed before the doubled bracket, so "A<" becomes "<A><<";
        // without the first ">" the reader would take the brackets as part of the run.
        out += inRun ? u"><<" : u"<<";
        inRun = false;
      } else if (c == u'>') {
        out += inRun ? u">>>" : u">>";
        inRun = false;
      } else if (IsCapital(c)) {
        if (!inRun) out += u'<';
        out += c;
        inRun = true;
      } else {
        if (inRun) out += u'>';
        out += c;
        inRun = false;
      }
    }
    // A run reaching the end of the line is closed here, or it would swallow the line break and
    // the text after it when read back.
    if (inRun) out += u'>';
    escaped.push_back(std::move(out));
  }
  return escaped;
}

// Reads from left to right and decides by the character after each bracket: a doubled one gives a
// literal bracket, a single "<" opens a run that is copied up to the next ">". A lone ">" outside
// a run, or a "<" at the very end, is kept as it is.
std::u16string UnescapeTextKey(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'<' && i + 1 < n) {
      if (text[i + 1] == u'<') {
        out += u'<';
        i += 2;
        continue;
      }
      const std::size_t close = text.find(u'>', i + 1);
      // A run that is never closed takes the rest of the text and loses only its opening bracket.
      if (close == std::u16string_view::npos) {
        out.append(text.substr(i + 1));
        break;
      }
      out.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == u'>' && i + 1 < n && text[i + 1] == u'>') {
      out += u'>';
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::u16string FontStyleToText(std::uint8_t style) {
  return FontStyleText(style);
}

std::uint8_t TextToFontStyle(std::u16string_view text) {
  // The position in this table is the bit number, so the order is fixed: "Bold,Underline" gives 1
  // | 4 = 5.
  static constexpr std::u16string_view names[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  std::uint8_t style = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(u',', start);
    if (comma == std::u16string_view::npos) comma = text.size();
    const std::u16string_view item = text.substr(start, comma - start);
    for (std::size_t bit = 0; bit < std::size(names); ++bit)
      if (item == names[bit]) style |= static_cast<std::uint8_t>(1u << bit);
    start = comma + 1;
  }
  return style;
}

// No lines and a single empty line both give just the two quotes. Quotes inside a line are not
// doubled, since QuotedTextToLines takes off only the outer pair.
std::u16string LinesToQuotedText(const TTextLines& lines) {
  std::u16string text(1, u'"');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += lines[i];
  }
  text += u'"';
  return text;
}

void QuotedTextToLines(std::u16string_view text, TTextLines& lines) {
  // Each end loses at most one quote, and independently of the other; a text of one character is
  // left alone, so a lone quote remains as a line.
  if (text.size() >= 2) {
    if (text.front() == u'"') text.remove_prefix(1);
    if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  }
  // CR LF and LF CR count as one break; a final break opens no further line.
  std::size_t pos = 0;
  // For a CR LF CR LF b the first pair ends "a", the second ends an empty line, and "b" follows.
  // The same character twice, as in LF LF, counts as two breaks.
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size()) {
      const char16_t first = text[pos++];
      if (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n') && text[pos] != first)
        ++pos;
    }
  }
}

std::u16string BoolToKeyText(bool value) {
  return value ? u"1" : u"0";
}

bool KeyTextIsTrue(std::u16string_view text) {
  return text == u"1";
}

}  // namespace kyv
