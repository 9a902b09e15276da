/*
 * Turns UTF-8 bytes into builder events by recursive descent: JSONParseValue looks at one byte,
 * picks the string, number, container or keyword reader, and calls itself for the members of a
 * container. The readers share the parser's Position, skip blanks before they start and leave
 * Position just behind what they consumed. SetText has to come before JSONParse, which starts
 * wherever Position stands. An error unwinds through the false results, so a builder may have
 * received BeginList calls whose EndList never comes.
 */
#include "core/documents/qxJSONParser.h"

#include <vector>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

constexpr std::u16string_view NestingTooDeep = u"Nesting too deep";

// Answers false, unlike JSONSetError, so that a reader can record its message and give up in one
// return statement.
bool Fail(TJSONParser& parser, std::u16string_view message) {
  JSONSetError(parser, message);
  return false;
}

bool IsDigit(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

// Bytes from 0x80 up are accepted without decoding, which lets an unquoted key hold any non-ASCII
// letter in UTF-8.
bool IsIdentStart(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == '$' || b >= 0x80;
}

// A byte that is no hexadecimal digit counts as 0; the escape decoder has no way to report an
// error.
int HexValue(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return 0;
}

// Whether the identifier is the keyword, ASCII letters compared without regard to case.
bool SameKeyword(const TByteString& ident, std::string_view keyword) {
  if (ident.Length() != static_cast<std::int32_t>(keyword.size())) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    std::uint8_t b = ident.Data()[i];
    // Only the identifier is folded, so the keyword passed in must already be in lower case.
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 32);
    if (b != static_cast<std::uint8_t>(keyword[i])) return false;
  }
  return true;
}

// "Wait for Ident or \"}\"" and its relatives: a stored text, the bracket, a double quote.
std::u16string BracketMessage(std::u16string_view text, char16_t bracket) {
  std::u16string message(text);
  message += bracket;
  message += u'"';
  return message;
}

// Four hexadecimal digits give at most 0xFFFF, so three bytes are the longest form needed.
// Example: 0x20AC gives 0xE2, 0x82, 0xAC.
void AppendUTF8Unit(std::vector<std::uint8_t>& out, std::uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<std::uint8_t>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (u >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (u >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

// Leaves Error and Depth alone; JSONParse resets both.
void TJSONParser::SetText(const TByteString& text) {
  Text = text;
  Position = 0;
  TextEnd = text.Length();
}

bool JSONParse(TJSONParser& parser, TCustomJSONBuilder* builder) {
  KYV_ASSERT(builder, "");
  parser.Builder = builder;
  parser.Error.clear();
  // A parse that failed inside containers returns without counting them down, so the depth has to
  // restart here.
  parser.Depth = 0;
  bool ok = JSONParseValue(parser, TByteString());
  parser.Builder = nullptr;
  return ok;
}

bool JSONSkipBlanks(TJSONParser& parser) {
  const std::uint8_t* t = parser.Text.Data();
  while (parser.Position < parser.TextEnd && t[parser.Position] <= 32) ++parser.Position;
  return parser.Position < parser.TextEnd;
}

// Right after JSONSkipBlanks a 0 can only mean the end, because zero bytes in the text are skipped
// as blanks too.
std::uint8_t JSONPeekChar(const TJSONParser& parser) {
  return parser.Position < parser.TextEnd ? parser.Text.Data()[parser.Position] : 0;
}

bool JSONAtEnd(const TJSONParser& parser) {
  return parser.Position >= parser.TextEnd;
}

bool JSONSetError(TJSONParser& parser, std::u16string_view message) {
  parser.Error = message;
  return true;
}

bool JSONParseIdent(TJSONParser& parser, TByteString& ident) {
  if (!JSONSkipBlanks(parser)) return Fail(parser, u"Wait for Ident");
  const std::uint8_t* t = parser.Text.Data();
  std::int32_t start = parser.Position;
  std::int32_t p = start;
  while (p < parser.TextEnd && (IsIdentStart(t[p]) || (p > start && IsDigit(t[p])))) ++p;
  if (p == start) return Fail(parser, u"Wait for Ident");
  // The identifier is copied out of the text, and on failure ident keeps its earlier value.
  ident = TByteString(parser.Text.Span().subspan(start, p - start));
  parser.Position = p;
  return true;
}

bool JSONParseString(TJSONParser& parser, TByteString& text) {
  if (!JSONSkipBlanks(parser) || JSONPeekChar(parser) != '"')
    return Fail(parser, u"Wait for String");
  const std::uint8_t* t = parser.Text.Data();
  std::int32_t start = parser.Position + 1;
  std::int32_t p = start;
  bool escaped = false;
  // This pass only looks for the closing quote and notes whether an escape occurs; decoding waits
  // until the whole extent is known.
  for (;;) {
    if (p >= parser.TextEnd) {
      parser.Position = parser.TextEnd;
      return Fail(parser, u"Unterminated String");
    }
    std::uint8_t b = t[p];
    if (b == '"') break;
    if (b == '\\') {
      if (p + 1 >= parser.TextEnd) {
        parser.Position = p;
        return Fail(parser, u"Wait for Escaped Char");
      }
      escaped = true;
      // Stepping over the escaped byte as well keeps an escaped quote from ending the string. The
      // check above guarantees that p lands at TextEnd at most.
      p += 2;
      continue;
    }
    ++p;
  }
  std::span<const std::uint8_t> raw = parser.Text.Span().subspan(start, p - start);
  text = escaped ? JSONDecodeEscapes(raw) : TByteString(raw);
  parser.Position = p + 1;
  return true;
}

TByteString JSONDecodeEscapes(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // No escape decodes to more bytes than it occupies (six for a "u" escape, at most three out), so
  // this one reservation is enough.
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = bytes[i];
    // A lone backslash as the last byte has nothing to escape and is copied as it is.
    if (b != '\\' || i + 1 >= n) {
      out.push_back(b);
      continue;
    }
    std::uint8_t c = bytes[++i];
    switch (c) {
      case '0':
        out.push_back(0);
        break;
      case 'a':
        out.push_back(7);
        break;
      case 'b':
        out.push_back(8);
        break;
      case 'e':
        out.push_back(27);
        break;
      case 'f':
        out.push_back(12);
        break;
      case 'n':
        out.push_back(10);
        break;
      case 'r':
        out.push_back(13);
        break;
      case 't':
        out.push_back(9);
        break;
      case 'v':
        out.push_back(11);
        break;
      case 'u': {
        // Fewer than four bytes left: the escape goes, what follows is copied as it stands.
        if (n - (i + 1) < 4) {
          out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i + 1), bytes.end());
          // The break leaves only the switch; moving i to the end is what stops the outer loop.
          i = n;
          break;
        }
        std::uint32_t unit = 0;
        // Example: the digits 0416 build 0x0416, which is then stored as the two bytes 0xD0, 0x96.
        for (int k = 1; k <= 4; ++k) unit = unit * 16 + HexValue(bytes[i + k]);
        i += 4;
        AppendUTF8Unit(out, unit);
        break;
      }
      default:
        // A quote, backslash or slash stands for itself, and so does any letter without a case
        // above.
        out.push_back(c);
        break;
    }
  }
  return TByteString(std::span<const std::uint8_t>(out));
}

// Scans without converting, so size and precision are not checked here. The digits may all stand
// on one side of the point: both ".5" and "5." are accepted.
bool JSONParseNumber(TJSONParser& parser, TByteString& text, bool& isFloat) {
  if (!JSONSkipBlanks(parser)) return Fail(parser, u"Wait for Number");
  const std::uint8_t* t = parser.Text.Data();
  const std::int32_t end = parser.TextEnd;
  std::int32_t start = parser.Position;
  std::int32_t p = start;
  isFloat = false;
  if (t[p] == '+' || t[p] == '-') ++p;
  std::int32_t digits = 0;
  // Marks where the stored text ends. For "12." it stays behind the 2, so the text is "12" while
  // Position moves past the point and isFloat is true.
  std::int32_t lastDigitEnd = p;
  while (p < end && IsDigit(t[p])) {
    ++p;
    ++digits;
    lastDigitEnd = p;
  }
  if (p < end && t[p] == '.') {
    isFloat = true;
    ++p;
    while (p < end && IsDigit(t[p])) {
      ++p;
      ++digits;
      lastDigitEnd = p;
    }
  }
  // Counted over both sides of the point, so a sign or a point alone is refused.
  if (digits == 0) {
    parser.Position = p;
    return Fail(parser, u"Wait for Number");
  }
  if (p < end && (t[p] == 'E' || t[p] == 'e')) {
    ++p;
    if (p < end && (t[p] == '+' || t[p] == '-')) ++p;
    std::int32_t exponentDigits = 0;
    while (p < end && IsDigit(t[p])) {
      ++p;
      ++exponentDigits;
    }
    if (exponentDigits == 0) {
      parser.Position = p;
      return Fail(parser, u"Wait for Exponent");
    }
    // An exponent makes the number a float even without a point, as in "1e5".
    isFloat = true;
    lastDigitEnd = p;
  }
  text = TByteString(parser.Text.Span().subspan(start, lastDigitEnd - start));
  parser.Position = p;
  return true;
}

// Reports exactly one value under name, or fails. A failure in a nested value is passed up
// untouched, so the innermost message is the one that survives.
bool JSONParseValue(TJSONParser& parser, const TByteString& name) {
  if (!JSONSkipBlanks(parser)) return Fail(parser, u"Wait for Value");
  TCustomJSONBuilder* builder = parser.Builder;
  std::uint8_t c = JSONPeekChar(parser);

  if (c == '"') {
    TByteString text;
    if (!JSONParseString(parser, text)) return false;
    builder->AddValue(name, text, JSONKindString);
    return true;
  }

  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
    TByteString text;
    bool isFloat = false;
    if (!JSONParseNumber(parser, text, isFloat)) return false;
    builder->AddValue(name, text, isFloat ? JSONKindFloat : JSONKindInteger);
    return true;
  }

  if (c == '{' || c == '[') {
    const bool isObject = c == '{';
    const std::uint8_t closing = isObject ? '}' : ']';
    // Tested before BeginList, so the builder never sees the refused container. The limit also
    // bounds the recursion: with 256 containers open, the next bracket fails.
    if (parser.Depth >= MaxJSONDepth) return Fail(parser, NestingTooDeep);
    builder->BeginList(name, isObject);
    ++parser.Depth;
    for (;;) {
      // Both ways into the loop body leave Position on a byte already dealt with, so one step
      // serves the first pass and every later one.
      ++parser.Position;  // the opening bracket or the comma
      JSONSkipBlanks(parser);
      // Reached after the opening bracket and after a comma alike, which is why both "[]" and
      // "[1,]" are accepted.
      if (JSONPeekChar(parser) == closing && !JSONAtEnd(parser)) {
        builder->EndList();
        --parser.Depth;
        ++parser.Position;
        return true;
      }
      if (isObject) {
        if (JSONAtEnd(parser)) return Fail(parser, BracketMessage(u"Wait for Ident or \"", u'}'));
        TByteString key;
        if (JSONPeekChar(parser) == '"') {
          // The key's own error, such as an unterminated string, is replaced by this message.
          if (!JSONParseString(parser, key)) return Fail(parser, u"Wait Ident");
        } else if (!JSONParseIdent(parser, key)) {
          return Fail(parser, u"Wait for Ident");
        }
        JSONSkipBlanks(parser);
        if (JSONPeekChar(parser) != ':' || JSONAtEnd(parser))
          return Fail(parser, u"Wait for \":\"");
        ++parser.Position;
        if (!JSONParseValue(parser, key)) return false;
      } else {
        if (JSONAtEnd(parser)) return Fail(parser, BracketMessage(u"Wait for Value or \"", u']'));
        if (!JSONParseValue(parser, TByteString())) return false;
      }
      std::u16string_view afterMember = u"Wait for \",\" or \"";
      if (!JSONSkipBlanks(parser)) return Fail(parser, BracketMessage(afterMember, closing));
      std::uint8_t next = JSONPeekChar(parser);
      // Position stays on the comma; the top of the loop steps over it.
      if (next == ',') continue;
      if (next == closing) {
        builder->EndList();
        --parser.Depth;
        ++parser.Position;
        return true;
      }
      return Fail(parser, BracketMessage(afterMember, closing));
    }
  }

  // Whatever is left must be a keyword. A byte that cannot start an identifier, such as a stray
  // comma, fails inside JSONParseIdent.
  TByteString ident;
  if (!JSONParseIdent(parser, ident)) return false;
  if (SameKeyword(ident, "null")) {
    builder->AddValue(name, TByteString(), JSONKindNull);
  } else if (SameKeyword(ident, "true")) {
    builder->AddValue(name, TByteString(std::string_view("1")), JSONKindBool);
  } else if (SameKeyword(ident, "false")) {
    builder->AddValue(name, TByteString(std::string_view("0")), JSONKindBool);
  } else {
    return Fail(parser, u"Invaliv Value");
  }
  return true;
}

// Example: "a/b/" and "a/b" both give "b". Without a separator the whole path comes back.
std::u16string ExtractLastPathName(std::u16string_view path) {
  if (path.empty()) return {};
  if (path.back() == u'/' || path.back() == u'\\') path.remove_suffix(1);
  std::size_t sep = path.find_last_of(u"/\\");
  return std::u16string(sep == path.npos ? path : path.substr(sep + 1));
}

std::u16string ExtractParentPath(std::u16string_view path, bool keepSeparator) {
  // Keeps size() - 1 below from wrapping on an empty path; a single character has nothing before
  // it anyway.
  if (path.size() < 2) return {};
  // Leaving out the last character makes a trailing separator count as part of the last name:
  // "a/b/" gives "a", or "a/" with the separator kept.
  std::size_t sep = path.substr(0, path.size() - 1).find_last_of(u"/\\");
  if (sep == path.npos) return {};
  return std::u16string(path.substr(0, keepSeparator ? sep + 1 : sep));
}

}  // namespace kyv
