// A lenient recursive-descent JSON reader that reports what it reads as events to a builder.
// It accepts a superset of JSON (unquoted keys, trailing commas, a leading "+", keywords in any
// case), normalises nothing itself, and stops at the first error with a short message. Nesting
// deeper than MaxJSONDepth containers fails like a syntax error.
//
// The same unit holds two helpers that cut file paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/SysObj.h"
#include "core/text/qxByteString.h"

namespace kyv {

// Value kinds of TCustomJSONBuilder::AddValue (and of the tree's scalars).
enum : std::uint8_t {
  JSONKindNull = 0,
  JSONKindBool = 1,     // text "1" or "0"
  JSONKindString = 2,   // the decoded bytes
  JSONKindInteger = 3,  // the number's text
  JSONKindFloat = 4,    // the number's text
  JSONKindArray = 5,
  JSONKindObject = 6,
};

// The most containers that may be open at once.
constexpr std::int32_t MaxJSONDepth = 256;

// The sink of the parser's events. Names are empty inside arrays and at the top.
class TCustomJSONBuilder : public TRefObject {
 public:
  virtual void BeginList(const TByteString& name, bool isObject) = 0;
  virtual void EndList() = 0;
  virtual void AddValue(const TByteString& name, const TByteString& text, std::uint8_t kind) = 0;
};

struct TJSONParser {
  TByteString Text;  // UTF-8
  std::int32_t Position = 0;
  std::int32_t TextEnd = 0;
  TCustomJSONBuilder* Builder = nullptr;  // borrowed, set only while a parse runs
  std::u16string Error;                   // the last error message, empty when none
  std::int32_t Depth = 0;                 // containers open

  // Position 0, TextEnd the text's length.
  void SetText(const TByteString& text);
};

// Reads one value from the parser's position with the empty name and reports it to builder;
// text after it is not looked at. False with the message in Error at the first error.
bool JSONParse(TJSONParser& parser, TCustomJSONBuilder* builder);

// Skips bytes up to 32; false when the end is reached.
bool JSONSkipBlanks(TJSONParser& parser);
// The current byte, 0 at the end.
std::uint8_t JSONPeekChar(const TJSONParser& parser);
bool JSONAtEnd(const TJSONParser& parser);
// Records the message; answers true.
bool JSONSetError(TJSONParser& parser, std::u16string_view message);
// An identifier: ASCII letters, "_", "$", bytes from 0x80 up, and digits after the first.
bool JSONParseIdent(TJSONParser& parser, TByteString& ident);
// A double-quoted string; escapes are decoded only when it holds a backslash.
bool JSONParseString(TJSONParser& parser, TByteString& text);
// Replaces each backslash and the byte after it ("n", "t", "u" + four hexadecimal digits, ...).
TByteString JSONDecodeEscapes(std::span<const std::uint8_t> bytes);
// A number; its text exactly as written, isFloat when it has a point or an exponent.
bool JSONParseNumber(TJSONParser& parser, TByteString& text, bool& isFloat);
bool JSONParseValue(TJSONParser& parser, const TByteString& name);

// The text after the last "/" or "\" (one trailing separator ignored).
std::u16string ExtractLastPathName(std::u16string_view path);
// The text before the last "/" or "\" that precedes the last character, with that separator
// when asked; empty when there is none.
std::u16string ExtractParentPath(std::u16string_view path, bool keepSeparator);

}  // namespace kyv
