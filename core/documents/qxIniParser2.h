// The INI-tree text dialect: the line tokenizer, the text loader (byte-order-mark aware,
// size-limited) and the escaped one-line form in which a multi-line text or a whole tree is
// stored inside one value.
//
// Lines end with CR LF, LF CR, CR, LF or the end of the text. A line is a comment or other raw
// text, "key=value", "[section]", "object name:type" or "end"; leading blanks mean nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/text/qxByteString.h"

namespace kyv {

class TStream;
class TTextWriter;

// Token kinds of NextLine.
enum : std::int32_t {
  IniTokenRaw = 0,
  IniTokenValue = 1,
  IniTokenSection = 2,
  IniTokenObject = 3,
  IniTokenEnd = 4,
};

// How a line ended (TIniParserParams::LineEnd).
enum : std::int32_t {
  IniLineEndNone = 0,  // end of the text
  IniLineEndCRLF = 1,
  IniLineEndLFCR = 2,
  IniLineEndCR = 3,
  IniLineEndLF = 4,
};

// Text kinds of LoadTextBytes.
enum : std::int32_t {
  IniTextFailed = 0,
  IniTextAnsi = 1,     // no byte-order mark: converted from an 8-bit code page
  IniTextUTF16LE = 2,  // FF FE
  IniTextUTF8 = 3,     // EF BB BF
};

// The largest stream the loader reads: 2^27 - 1 bytes.
constexpr std::int64_t MaxIniTextSize = 134217727;
// The longest value a value line may carry when a text is read into a tree: 1 MiB, far above
// any setting, style or show text (a page of text is some kilobytes). A longer value is junk or
// hostile; its line is left out, so that the key reads as absent (its reader's default) rather
// than handing megabytes to whoever reads the key.
constexpr std::int32_t MaxIniValueSize = 1 << 20;

// The tokenizer state. Ranges are byte ranges of Text; a length of 0 or below is the empty
// text, and a line that does not set a start leaves the old one there.
struct TIniParserParams {
  std::int32_t NameStart = 0;
  std::int32_t NameLength = 0;
  std::int32_t ValueStart = 0;
  std::int32_t ValueLength = 0;
  TByteString Text;
  std::int32_t Position = 0;  // where the next line begins
  std::int32_t TextEnd = 0;   // reading stops when Position reaches it
  std::int32_t LineStart = 0;
  std::int32_t Indent = 0;  // blanks before the line's first other byte
  std::int32_t LineEnd = IniLineEndNone;

  // Sets the text to read from its start to its end.
  void SetText(const TByteString& text);
  bool AtEnd() const { return Position >= TextEnd; }
  // Tokenises the line at Position, returns its token kind and moves past the line end.
  std::int32_t NextLine();

  TByteString GetNameBytes() const;
  TByteString GetValueBytes() const;
  // The name decoded from UTF-8.
  std::u16string GetName() const;
};

// Matches the lower-case keyword ("object" or "end") at position, ASCII letters without regard
// to case; the byte after it must not be an identifier byte, and after the blanks that follow
// it no "=" may come. On success position moves past the keyword and the blanks.
bool MatchIniKeyword(std::span<const std::uint8_t> text, std::int32_t& position, std::int32_t end,
                     std::string_view keyword);
// Walks left from position while the byte there is in the set; the last position whose byte is
// not (-1 when there is none).
std::int32_t TrimRightSet(std::span<const std::uint8_t> text, std::int32_t position,
                          const TByteCharSet& set);

// Reads a whole stream (standing at its start) into UTF-8 by its byte-order mark, or from the
// code page when it has none; returns the text kind (IniTextFailed with empty bytes for a nil
// stream, a stream above MaxIniTextSize or a short read).
std::int32_t LoadTextBytes(TByteString& bytes, TStream* stream, std::uint32_t codePage);
// LoadTextBytes in the system ANSI code page; false with an empty text on failure. With
// freeStream the stream is released in every case.
bool ReadIniText(TStream* stream, bool freeStream, TByteString& text);

// The prefix's length when buffer starts with it, else 0.
std::int32_t MatchPrefixBytes(std::span<const std::uint8_t> buffer,
                              std::span<const std::uint8_t> prefix);

// The escaped one-line form: a backslash is doubled, CR, LF, CR LF and LF CR become
// backslash + "n", other characters below U+0020 are dropped.
TByteString EscapeIniValue(std::u16string_view text);
// Decodes text[start, start + count) into output: two backslashes give one, backslash + "n"
// gives CR LF. Returns the decoded length (writing at most output's size), or -1 when a
// backslash is followed by anything else or ends the text.
std::int32_t UnescapeIniBytes(const TByteString& text, std::span<std::uint8_t> output,
                              std::int32_t start, std::int32_t count);
// The decoded range; empty for an invalid text.
TByteString UnescapeIniRange(const TByteString& text, std::int32_t start, std::int32_t count);
std::u16string UnescapeIniValue(const TByteString& text);

// Writes node into a fresh TBytesTextSaver and makes the result the tokenizer's text.
void IniTextFromNode(TIniParserParams& params, TTextWriter* node);

}  // namespace kyv
