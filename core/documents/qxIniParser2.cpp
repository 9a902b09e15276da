/*
 * Turns a stream into UTF-8 bytes, splits such bytes into the lines of the INI-tree dialect and
 * converts values to and from their escaped one-line form. Text from LoadTextBytes, or a tree
 * saved by IniTextFromNode, goes into TIniParserParams through SetText; the caller then repeats
 * NextLine until AtEnd. NextLine copies nothing: it leaves byte ranges of Text in the name and
 * value fields, which the getters cut out on demand. The next call overwrites these ranges, so
 * they have to be read before it. The scanning rests on a table that gives each byte value its
 * grammar classes.
 */
#include "core/documents/qxIniParser2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIniInterfaces.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinNls.h"

namespace kyv {

namespace {

// Byte classes of the grammar, one bit each.
enum : std::uint8_t {
  ClassBlank = 1,     // 0x00-0x20 except LF and CR
  ClassLineEnd = 2,   // LF, CR
  ClassIdent = 4,     // digits, ASCII letters, "_"
  ClassCloseSec = 8,  // LF, CR, "]"
  ClassEquals = 16,   // LF, CR, "="
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b <= 0x20; ++b) c[b] |= ClassBlank;
  for (int b : {'\n', '\r'}) {
    // Assigned rather than or-ed: the loop above has marked LF and CR as blanks, and this drops
    // that bit. Otherwise skipping blanks would run over a line end into the next line.
    c[b] = ClassLineEnd | ClassCloseSec | ClassEquals;
  }
  for (int b = '0'; b <= '9'; ++b) c[b] |= ClassIdent;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] |= ClassIdent;
  for (int b = 'a'; b <= 'z'; ++b) c[b] |= ClassIdent;
  c['_'] |= ClassIdent;
  c[']'] |= ClassCloseSec;
  c['='] |= ClassEquals;
  return c;
}
// Built at compile time. With 256 entries, a byte can index it without a range check.
constexpr std::array<std::uint8_t, 256> Classes = MakeClasses();

inline bool Is(std::uint8_t b, std::uint8_t cls) {
  return (Classes[b] & cls) != 0;
}

// The last position below end (and at or after start) whose byte is not a blank, plus one.
inline std::int32_t TrimBlanksRight(const std::uint8_t* t, std::int32_t start, std::int32_t end) {
  while (end > start && Is(t[end - 1], ClassBlank)) --end;
  // For "ab  " with start 0 and end 4 this gives 2; a range of blanks alone gives start, hence a
  // length of 0.
  return end;
}

// Stops at a line end as well, since LF and CR are not blanks; NextLine may therefore pass the end
// of the whole text here.
inline std::int32_t SkipBlanks(const std::uint8_t* t, std::int32_t p, std::int32_t end) {
  while (p < end && Is(t[p], ClassBlank)) ++p;
  return p;
}

// position changes only on a match, so a failed try leaves the caller where it was. "End" matches
// "end", while "endless" fails on the identifier byte and "end = 5" on the equals sign, which
// keeps such a line usable as a key.
bool MatchKeyword(const std::uint8_t* t, std::int32_t& position, std::int32_t end,
                  std::string_view keyword) {
  std::int32_t p = position;
  std::int32_t n = static_cast<std::int32_t>(keyword.size());
  // Too few bytes left for the keyword; this check also keeps the loop below inside the range.
  if (end - p < n) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t b = t[p + i];
    // Only the text is folded to lower case (0x41 + 32 = 0x61), so the keyword itself must be
    // given in lower case.
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 32);
    if (b != static_cast<std::uint8_t>(keyword[i])) return false;
  }
  p += n;
  if (p < end && Is(t[p], ClassIdent)) return false;
  p = SkipBlanks(t, p, end);
  if (p < end && t[p] == '=') return false;
  position = p;
  return true;
}

}  // namespace

// The name and value ranges are not reset here: until the first NextLine they still hold offsets
// into the former text.
void TIniParserParams::SetText(const TByteString& text) {
  Text = text;
  Position = 0;
  TextEnd = text.Length();
}

// Finds the first non-blank byte p and the line end le, picks the token kind by what stands at p,
// and at last steps over the line end. The order of the tests matters: the keywords come before
// the search for an equals sign, and whatever fits no form falls back to a raw line.
std::int32_t TIniParserParams::NextLine() {
  const std::uint8_t* t = Text.Data();
  // TextEnd is a public field, so it is capped by the real length before any byte is read.
  const std::int32_t end = std::min(TextEnd, Text.Length());
  LineStart = Position;
  NameLength = 0;
  ValueLength = 0;
  std::int32_t p = SkipBlanks(t, std::max(Position, 0), end);
  Indent = p - LineStart;

  // The line end: the first CR or LF from the first non-blank byte on.
  std::int32_t le = p;
  while (le < end && !Is(t[le], ClassLineEnd)) ++le;

  // A raw line holds its text from the first to the last non-blank byte.
  auto rawLine = [&]() {
    ValueStart = p;
    ValueLength = TrimBlanksRight(t, p, le) - p;
    return IniTokenRaw;
  };

  std::int32_t kind;
  // An empty or blank line: raw, with the value length left at 0.
  if (p == le) {
    ValueStart = p;
    // A line that starts with an equals sign would have an empty key, so it is taken as raw text.
    kind = IniTokenRaw;
  } else if (t[p] == ';' || t[p] == '=') {
    kind = rawLine();
  } else if (t[p] == '[') {
    std::int32_t q = SkipBlanks(t, p + 1, le);
    std::int32_t r = q;
    while (r < le && t[r] != ']') ++r;
    // "[ a ]" gives the name "a" and "[]" a section with an empty name, while "[abc" has no
    // closing bracket and stays raw. Bytes after the bracket are ignored.
    if (q < le && r < le) {
      NameStart = q;
      NameLength = TrimBlanksRight(t, q, r) - q;
      kind = IniTokenSection;
    } else {
      kind = rawLine();
    }
  } else {
    std::int32_t k = p;
    if (MatchKeyword(t, k, le, "object")) {
      std::int32_t colon = le;
      // The search runs from the right, so the last colon splits the line: "object a:b:T" has the
      // name "a:b" and the value "T". Without a colon, the whole rest is the name and the value
      // stays empty.
      for (std::int32_t i = le - 1; i >= k; --i) {
        if (t[i] == ':') {
          colon = i;
          break;
        }
      }
      NameStart = k;
      NameLength = TrimBlanksRight(t, k, colon) - k;
      if (colon < le) {
        std::int32_t v = SkipBlanks(t, colon + 1, le);
        ValueStart = v;
        ValueLength = TrimBlanksRight(t, v, le) - v;
      }
      kind = IniTokenObject;
    } else if (k = p, MatchKeyword(t, k, le, "end")) {
      // What follows the keyword is ignored: "end x" closes an object as well.
      kind = IniTokenEnd;
    } else {
      // The byte at p is known not to be an equals sign, so the search starts one further. The
      // first one found splits the line: "a = b = c" has e = 2, the name "a" and the value "b = c"
      // from offset 4 with length 5.
      std::int32_t e = p + 1;
      while (e < le && t[e] != '=') ++e;
      if (e < le) {
        NameStart = p;
        NameLength = TrimBlanksRight(t, p, e) - p;
        // Holds because p is a non-blank byte before e, so trimming stops at p + 1 at the latest.
        KYV_ASSERT(NameLength > 0, "");
        std::int32_t v = SkipBlanks(t, e + 1, le);
        ValueStart = v;
        ValueLength = TrimBlanksRight(t, v, le) - v;
        kind = IniTokenValue;
      } else {
        kind = rawLine();
      }
    }
  }

  // Step over one line end: CR LF and LF CR count as one.
  if (le < end) {
    // Only two different bytes form a pair. LF LF is thus two line ends, and in CR CR LF the first
    // CR ends a line by itself.
    std::uint8_t first = t[le];
    std::uint8_t other = first == '\r' ? '\n' : '\r';
    if (le + 1 < end && t[le + 1] == other) {
      LineEnd = first == '\r' ? IniLineEndCRLF : IniLineEndLFCR;
      Position = le + 2;
    } else {
      LineEnd = first == '\r' ? IniLineEndCR : IniLineEndLF;
      Position = le + 1;
    }
  } else {
    LineEnd = IniLineEndNone;
    // The last line has no line end, so the position goes to the end of the text; it does not move
    // back if it already stood beyond.
    Position = std::max(end, Position);
  }
  return kind;
}

TByteString TIniParserParams::GetNameBytes() const {
  // Tested before the start is used, because NameStart may still be the offset of an earlier line.
  if (NameLength <= 0) return TByteString();
  return TByteString(Text.Span().subspan(NameStart, NameLength));
}

TByteString TIniParserParams::GetValueBytes() const {
  if (ValueLength <= 0) return TByteString();
  return TByteString(Text.Span().subspan(ValueStart, ValueLength));
}

std::u16string TIniParserParams::GetName() const {
  if (NameLength <= 0) return {};
  return UTF8BufferToUTF16(Text.Span(), NameStart, NameLength);
}

// Limits end to the text and turns down a negative position, as MatchKeyword reads through a bare
// pointer.
bool MatchIniKeyword(std::span<const std::uint8_t> text, std::int32_t& position, std::int32_t end,
                     std::string_view keyword) {
  end = std::min(end, static_cast<std::int32_t>(text.size()));
  if (position < 0) return false;
  return MatchKeyword(text.data(), position, end, keyword);
}

std::int32_t TrimRightSet(std::span<const std::uint8_t> text, std::int32_t position,
                          const TByteCharSet& set) {
  // For an empty text this gives -1 at once, so the loop reads nothing.
  position = std::min(position, static_cast<std::int32_t>(text.size()) - 1);
  while (position >= 0 && set.Contains(text[position])) --position;
  return position;
}

namespace {

// Reads up to count bytes at the stream's position; answers the bytes read.
std::int64_t ReadFully(TStream* stream, std::uint8_t* buffer, std::int64_t count) {
  // A stream may hand over fewer bytes than asked for, hence the loop. A result below count tells
  // the caller that the stream ended early.
  std::int64_t done = 0;
  while (done < count) {
    // Read takes 32-bit counts, so a piece is at most 2^30 bytes.
    std::int32_t piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, 1 << 30));
    std::int32_t n = stream->Read(buffer + done, piece, 0, piece);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// A stream that does not know its size is read to its end, within the size limit; false when
// it holds more.
bool ReadToEnd(TStream* stream, std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[32768];
  for (;;) {
    std::int32_t n = stream->Read(chunk, sizeof chunk, 0, sizeof chunk);
    if (n <= 0) return true;
    // Tested before the chunk is appended, so the buffer does not grow beyond the limit.
    if (static_cast<std::int64_t>(bytes.size()) + n > MaxIniTextSize) return false;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

TByteString AnsiToUTF8(const std::uint8_t* bytes, std::int32_t count, std::uint32_t codePage) {
  if (count <= 0) return TByteString();
  const char* src = reinterpret_cast<const char*>(bytes);
  // The first call has no output buffer and only answers the number of UTF-16 units needed; the
  // second one fills them in. As count is passed, no terminating zero is needed or counted.
  int units = win::MultiByteToWideChar(codePage, 0, src, count, nullptr, 0);
  if (units <= 0) return TByteString();
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  units = win::MultiByteToWideChar(codePage, 0, src, count, wide.data(), units);
  if (units <= 0) return TByteString();
  wide.resize(static_cast<std::size_t>(units));
  return ByteStrFromUnicode(wide);
}

// Puts each unit together from its low and high byte, which works for any host byte order and
// alignment: 41 00 gives U+0041. The caller must provide 2 * units bytes.
TByteString UTF16LEToUTF8(const std::uint8_t* bytes, std::int64_t units) {
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  for (std::int64_t i = 0; i < units; ++i)
    wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return ByteStrFromUnicode(wide);
}

}  // namespace

// A stream of known size has its first bytes read as a possible mark and is then repositioned; one
// of unknown size is read whole and the mark looked for in memory, so it needs no SetPosition.
std::int32_t LoadTextBytes(TByteString& bytes, TStream* stream, std::uint32_t codePage) {
  bytes = TByteString();
  if (!stream) return IniTextFailed;
  std::int64_t size = stream->GetSize();
  if (size > MaxIniTextSize) return IniTextFailed;

  std::vector<std::uint8_t> data;
  bool complete;
  // A negative size means that the stream does not know it.
  if (size < 0) {
    // Unknown size: everything up to the stream's end.
    complete = ReadToEnd(stream, data);
    if (!complete) return IniTextFailed;
  } else {
    std::int64_t start = stream->GetPosition();
    std::uint8_t mark[3] = {};
    std::int64_t got = ReadFully(stream, mark, std::min<std::int64_t>(3, size));
    if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
      // The three bytes read are exactly the mark, so the stream already stands at the text.
      data.resize(static_cast<std::size_t>(size - 3));
      if (ReadFully(stream, data.data(), size - 3) < size - 3) return IniTextFailed;
      bytes = TByteString(std::span<const std::uint8_t>(data));
      return IniTextUTF8;
    }
    if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
      // Three bytes were read but this mark has two, so the third belongs to the text.
      stream->SetPosition(start + 2);
      // An odd last byte is dropped: a size of 7 gives 2 units, hence 4 bytes.
      std::int64_t units = (size - 2) / 2;
      data.resize(static_cast<std::size_t>(units * 2));
      if (ReadFully(stream, data.data(), units * 2) < units * 2) return IniTextFailed;
      bytes = UTF16LEToUTF8(data.data(), units);
      return IniTextUTF16LE;
    }
    // No mark: the bytes read belong to the text and are read again.
    stream->SetPosition(start);
    data.resize(static_cast<std::size_t>(size));
    std::int64_t n = ReadFully(stream, data.data(), size);
    // A short read is only noted here; the answer to it comes at the end of the function.
    complete = n == size;
    data.resize(static_cast<std::size_t>(n));
  }

  // Without a mark: the code page's text. The marks of a stream of unknown size count too.
  std::span<const std::uint8_t> text(data);
  if (size < 0) {
    static constexpr std::uint8_t UTF8Mark[] = {0xEF, 0xBB, 0xBF};
    static constexpr std::uint8_t UTF16Mark[] = {0xFF, 0xFE};
    if (MatchPrefixBytes(text, UTF8Mark)) {
      bytes = TByteString(text.subspan(3));
      return IniTextUTF8;
    }
    if (MatchPrefixBytes(text, UTF16Mark)) {
      bytes = UTF16LEToUTF8(text.data() + 2, (text.size() - 2) / 2);
      return IniTextUTF16LE;
    }
  }
  bytes = AnsiToUTF8(text.data(), static_cast<std::int32_t>(text.size()), codePage);
  if (!complete) {
    bytes = TByteString();
    return IniTextFailed;
  }
  // An empty stream ends here too: it counts as ANSI text without bytes, not as a failure.
  return IniTextAnsi;
}

bool ReadIniText(TStream* stream, bool freeStream, TByteString& text) {
  // Releases the stream on every way out, exceptions included. Without freeStream it holds a null
  // pointer and the stream stays with the caller.
  struct Releaser {
    TStream* Stream;
    ~Releaser() { SafeFree(Stream); }
  } releaser{freeStream ? stream : nullptr};
  std::int32_t kind = LoadTextBytes(text, stream, win::CP_ACP);
  if (kind == IniTextFailed) text = TByteString();
  return kind != IniTextFailed;
}

std::int32_t MatchPrefixBytes(std::span<const std::uint8_t> buffer,
                              std::span<const std::uint8_t> prefix) {
  // An empty prefix counts as no match, which its length of 0 would say anyway.
  if (prefix.empty() || buffer.size() < prefix.size()) return 0;
  if (std::memcmp(buffer.data(), prefix.data(), prefix.size()) != 0) return 0;
  return static_cast<std::int32_t>(prefix.size());
}

// Copies runs of unchanged characters in one go and interrupts them only for a character to escape
// or drop. For a, CR, LF, b it writes "a", a backslash and "n", then "b".
TByteString EscapeIniValue(std::u16string_view text) {
  TByteStringBuilder out;
  const std::size_t n = text.size();
  std::size_t runStart = 0;  // start of a run of characters that pass unchanged
  auto flush = [&](std::size_t to) {
    if (to > runStart)
      out.InsertUnicode(-1, text, static_cast<std::int32_t>(runStart + 1),
                        static_cast<std::int32_t>(to - runStart));
  };
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c >= 0x20 && c != u'\\') continue;
    flush(i);
    if (c == u'\\') {
      out.AddByte('\\');
      out.AddByte('\\');
    } else if (c == u'\r' || c == u'\n') {
      out.AddByte('\\');
      out.AddByte('n');
      char16_t other = c == u'\r' ? u'\n' : u'\r';
      // Takes the second half of a pair along, so that CR LF gives one escape; CR CR LF gives two.
      if (i + 1 < n && text[i + 1] == other) ++i;
    }
    // Other control characters, tabs among them, reach this line with nothing written and so drop
    // out.
    runStart = i + 1;
  }
  flush(n);
  return out.GetResult();
}

std::int32_t UnescapeIniBytes(const TByteString& text, std::span<std::uint8_t> output,
                              std::int32_t start, std::int32_t count) {
  if (start < 0) start = 0;
  count = ByteStrClampCount(text, start, count);
  const std::uint8_t* t = text.Data();
  const std::int32_t end = start + count;
  const std::int32_t room = static_cast<std::int32_t>(output.size());
  std::int32_t length = 0;
  // Counts on when output is full, so the result is the length needed and may exceed output's
  // size. An empty output serves to measure.
  auto put = [&](std::uint8_t b) {
    if (length < room) output[length] = b;
    ++length;
  };
  for (std::int32_t i = start; i < end; ++i) {
    std::uint8_t b = t[i];
    if (b != '\\') {
      put(b);
      continue;
    }
    // The end of the range counts here, not that of the text: a range that cuts an escape in half
    // is invalid.
    if (i + 1 >= end) return -1;
    std::uint8_t next = t[++i];
    if (next == '\\') {
      put('\\');
    } else if (next == 'n') {
      // Any kind of line end comes back as CR LF, so a lone LF does not survive escaping and
      // decoding unchanged.
      put('\r');
      put('\n');
    } else {
      return -1;
    }
  }
  return length;
}

TByteString UnescapeIniRange(const TByteString& text, std::int32_t start, std::int32_t count) {
  if (start < 0) start = 0;
  count = ByteStrClampCount(text, start, count);
  if (count <= 0) return TByteString();
  // Decoding never lengthens a text: "\n" (two bytes) gives CR LF (two bytes).
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
  std::int32_t length = UnescapeIniBytes(text, buffer, start, count);
  // An invalid text (-1) and one that decodes to nothing (0) give the same empty result.
  if (length <= 0) return TByteString();
  return TByteString(std::span<const std::uint8_t>(buffer.data(), length));
}

// The escapes are decoded on the bytes, before UTF-8 is: backslash and "n" are ASCII and cannot
// occur inside a multi-byte sequence. Invalid UTF-8 gives the empty text.
std::u16string UnescapeIniValue(const TByteString& text) {
  TByteString bytes = UnescapeIniRange(text, 0, text.Length());
  std::u16string result;
  if (!TryUTF8BufferToUTF16(bytes.Span(), 0, bytes.Length(), result)) result.clear();
  return result;
}

void IniTextFromNode(TIniParserParams& params, TTextWriter* node) {
  auto saver = MakeRef<TBytesTextSaver>();
  saver->WriteItem(node);
  // SetText also puts the position back to 0, so params can be read from the first line at once.
  params.SetText(saver->TakeText());
}

}  // namespace kyv
