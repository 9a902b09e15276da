/*
 * Checks the way of INI text from stream to lines and back. LoadTextBytes turns a stream into
 * UTF-8 bytes according to its leading mark, and TIniParserParams walks those bytes line by line,
 * leaving kind, name, value and line end of the current line in its fields. The escape helpers and
 * the two savers cover the writing side, where a multi-line value must fit on one line. Expected
 * texts are compared as raw bytes, so encoding mistakes show.
 */
#include "core/documents/qxIniParser2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxIniInterfaces.h"
#include "core/streams/qxStream.h"

namespace kyv {
namespace {

TByteString ParserBytes(std::string_view s) {
  return TByteString(s);
}

std::string ParserText(const TByteString& b) {
  return b.ToString();
}

struct LineCase {
  std::string Line;
  std::int32_t Kind;
  std::string Name;
  std::string Value;
};

TEST(qxIniParser2, NextLineTokenisesEveryLineKind) {
  // A keyword followed by "=" is an ordinary key, as in "object = 1". Object lines split at the
  // last colon, so "object a:b:TPanel" gives the name a:b and the value TPanel. A section without
  // its closing bracket falls back to raw text, and so does a line with nothing before its "=".
  const LineCase cases[] = {
      {"  Key  =  some value = x  ", IniTokenValue, "Key", "some value = x"},
      {"key=", IniTokenValue, "key", ""},
      {";comment  ", IniTokenRaw, "", ";comment"},
      {"  =x", IniTokenRaw, "", "=x"},
      {"just text \t", IniTokenRaw, "", "just text"},
      {"", IniTokenRaw, "", ""},
      {" \t  ", IniTokenRaw, "", ""},
      {"[ My Section ]  trailing", IniTokenSection, "My Section", ""},
      {"[]", IniTokenSection, "", ""},
      {"[  ]", IniTokenSection, "", ""},
      {"[abc ", IniTokenRaw, "", "[abc"},
      {"[  ", IniTokenRaw, "", "["},
      {"OBJECT  Box : TFrame", IniTokenObject, "Box", "TFrame"},
      {"object", IniTokenObject, "", ""},
      {"object:TA", IniTokenObject, "", "TA"},
      {"object a:b:TPanel", IniTokenObject, "a:b", "TPanel"},
      {"object x ", IniTokenObject, "x", ""},
      {"objects=1", IniTokenValue, "objects", "1"},
      {"object = 1", IniTokenValue, "object", "1"},
      {"end = 2", IniTokenValue, "end", "2"},
      {"end ; anything", IniTokenEnd, "", ""},
      {"END", IniTokenEnd, "", ""},
      {"endx", IniTokenRaw, "", "endx"},
      {"end_=1", IniTokenValue, "end_", "1"},
      // NUL and the other control bytes are blanks; 0x7F and bytes above are text.
      {std::string("\0\x01key\x1f=\x7fv\x10", 9), IniTokenValue, "key", "\x7fv"},
      {"k\xC3\xA9=\xE2\x82\xAC", IniTokenValue, "k\xC3\xA9", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    // A new parser for each case keeps the name, value or line end of one case from hiding a field
    // the next one fails to set.
    TIniParserParams p;
    p.SetText(ParserBytes(c.Line));
    EXPECT_EQ(p.NextLine(), c.Kind);
    EXPECT_EQ(ParserText(p.GetNameBytes()), c.Name);
    EXPECT_EQ(ParserText(p.GetValueBytes()), c.Value);
    EXPECT_TRUE(p.AtEnd());
    EXPECT_EQ(p.LineEnd, IniLineEndNone);
  }
}

TEST(qxIniParser2, NextLineReportsIndentAndDecodesTheName) {
  TIniParserParams p;
  p.SetText(ParserBytes("   \tK\xC3\xA9y=1"));
  EXPECT_EQ(p.NextLine(), IniTokenValue);
  // The indent counts bytes: three spaces and one tab give 4, with no tab expansion.
  EXPECT_EQ(p.Indent, 4);
  EXPECT_EQ(p.LineStart, 0);
  EXPECT_EQ(p.GetName(), u"K\u00E9y");
}

TEST(qxIniParser2, MixedLineEndsGiveTheSameLines) {
  TIniParserParams p;
  // CR LF and LF CR each count as one line end, but two equal bytes never pair. After e the bytes
  // CR CR LF LF therefore read as CR, CR LF and LF, which gives two empty lines before f.
  p.SetText(ParserBytes("a\r\nb\n\rc\rd\ne\r\r\n\nf"));
  struct Expected {
    std::string Text;
    std::int32_t LineEnd;
  };
  const Expected lines[] = {{"a", IniLineEndCRLF}, {"b", IniLineEndLFCR}, {"c", IniLineEndCR},
                            {"d", IniLineEndLF},   {"e", IniLineEndCR},   {"", IniLineEndCRLF},
                            {"", IniLineEndLF},    {"f", IniLineEndNone}};
  for (const auto& line : lines) {
    ASSERT_FALSE(p.AtEnd());
    EXPECT_EQ(p.NextLine(), IniTokenRaw);
    EXPECT_EQ(ParserText(p.GetValueBytes()), line.Text);
    EXPECT_EQ(p.LineEnd, line.LineEnd);
  }
  EXPECT_TRUE(p.AtEnd());

  // A final line end opens no further line.
  p.SetText(ParserBytes("x=1\r\n"));
  EXPECT_EQ(p.NextLine(), IniTokenValue);
  EXPECT_TRUE(p.AtEnd());
}

TEST(qxIniParser2, KeywordAndTrimHelpers) {
  TByteString text = ParserBytes("Object  =x");
  std::int32_t pos = 0;
  // Blanks and then "=" make the word a key, so the match fails and pos must stay where it was for
  // the caller to read the line again as a value.
  EXPECT_FALSE(MatchIniKeyword(text.Span(), pos, text.Length(), "object"));
  EXPECT_EQ(pos, 0);
  text = ParserBytes("xEnD  ;");
  pos = 1;
  EXPECT_TRUE(MatchIniKeyword(text.Span(), pos, text.Length(), "end"));
  // A match moves pos past the keyword and the blanks behind it: from 1, three letters and two
  // blanks lead to 6, the semicolon.
  EXPECT_EQ(pos, 6);
  text = ParserBytes("end");
  pos = 0;
  // The end of the text closes a keyword just as a blank does.
  EXPECT_TRUE(MatchIniKeyword(text.Span(), pos, text.Length(), "end"));
  EXPECT_EQ(pos, 3);

  TByteCharSet blanks;
  blanks.Include(' ');
  text = ParserBytes("ab  ");
  // The result is the index of the last byte kept, not a length: from 3 it steps back over two
  // blanks to b at 1. Text made only of blanks gives -1.
  EXPECT_EQ(TrimRightSet(text.Span(), 3, blanks), 1);
  text = ParserBytes("   ");
  EXPECT_EQ(TrimRightSet(text.Span(), 2, blanks), -1);
}

// A stream that claims a size and hands out at most a given number of bytes.
class TClaimStream : public TStream {
 public:
  // The claimed size is independent of the data, so a test can promise more bytes than there are
  // or, with -1, an unknown size.
  TClaimStream(std::int64_t claimedSize, std::string data)
      : FClaimed(claimedSize), FData(std::move(data)) {}
  std::int64_t GetPosition() override { return FPos; }
  void SetPosition(std::int64_t p) override { FPos = p; }
  std::int64_t GetSize() override { return FClaimed; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override {
    // Counted before anything else, so a call that delivers no bytes is counted as well.
    ++Reads;
    std::int64_t left = static_cast<std::int64_t>(FData.size()) - FPos;
    // The count is the smallest of the bytes left, the bytes asked for and the room behind offset,
    // and never below zero. At the end of the data this returns 0.
    std::int32_t n = static_cast<std::int32_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>({left, count, length - offset})));
    std::memcpy(static_cast<char*>(buffer) + offset, FData.data() + FPos, n);
    FPos += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  int Reads = 0;

 private:
  std::int64_t FClaimed;
  std::string FData;
  std::int64_t FPos = 0;
};

TRef<TStream> StreamOf(const std::string& bytes) {
  return MakeRef<TStringStream>(bytes);
}

TEST(qxIniParser2, LoadTextBytesByMark) {
  struct Case {
    std::string Bytes;
    std::int32_t Kind;
    std::string Text;
  };
  // Texts with zero bytes are given an explicit length, because a plain literal would end at the
  // first zero. The five-byte UTF-16 case has an odd last byte, 0x42, which is dropped, so only A
  // remains.
  const Case cases[] = {
      {"", IniTextAnsi, ""},
      {"\xEF\xBB\xBFk=\xC3\xA9\r\n", IniTextUTF8, "k=\xC3\xA9\r\n"},
      {"\xEF\xBB\xBF", IniTextUTF8, ""},
      // UTF-16LE: "k=é" and U+1F600, written as one 3-byte sequence per surrogate.
      {std::string("\xFF\xFEk\0=\0\xE9\0\x3D\xD8\x00\xDE", 12), IniTextUTF16LE,
       "k=\xC3\xA9\xED\xA0\xBD\xED\xB8\x80"},
      {std::string("\xFF\xFE\x41\x00\x42", 5), IniTextUTF16LE, "A"},
      // Without a mark the code page decides; 0x80 is the euro sign in 1252.
      {"k=\xE9\x80", IniTextAnsi, "k=\xC3\xA9\xE2\x82\xAC"},
      {"\xEF\xBB", IniTextAnsi, "\xC3\xAF\xC2\xBB"},
      // A big-endian mark is no mark.
      {"\xFE\xFF", IniTextAnsi, "\xC3\xBE\xC3\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    // Starting from a filled text shows that loading replaces the content, even when the stream is
    // empty.
    TByteString text = ParserBytes("old");
    auto stream = StreamOf(c.Bytes);
    EXPECT_EQ(LoadTextBytes(text, stream.Get(), 1252), c.Kind);
    EXPECT_EQ(ParserText(text), c.Text);
  }
}

TEST(qxIniParser2, LoadTextBytesFailures) {
  TByteString text = ParserBytes("old");
  EXPECT_EQ(LoadTextBytes(text, nullptr, 1252), IniTextFailed);
  EXPECT_TRUE(text.IsEmpty());

  // Above the limit nothing is read.
  auto huge = MakeRef<TClaimStream>(MaxIniTextSize + 1, "abc");
  text = ParserBytes("old");
  EXPECT_EQ(LoadTextBytes(text, huge.Get(), 1252), IniTextFailed);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(huge->Reads, 0);

  // Short reads fail in every form.
  for (std::string data : {std::string("abc"),
                           std::string("\xEF\xBB\xBF"
                                       "abc"),
                           std::string("\xFF\xFE"
                                       "a\0",
                                       4)}) {
    // The stream claims 10 bytes but holds 3, 6 or 4. The part that did arrive must not be kept:
    // the text ends up empty.
    auto shortStream = MakeRef<TClaimStream>(10, data);
    text = ParserBytes("old");
    EXPECT_EQ(LoadTextBytes(text, shortStream.Get(), 1252), IniTextFailed);
    EXPECT_TRUE(text.IsEmpty());
  }

  // A stream that does not know its size is read to its end.
  auto unknown = MakeRef<TClaimStream>(-1, "\xEF\xBB\xBFx=1");
  EXPECT_EQ(LoadTextBytes(text, unknown.Get(), 1252), IniTextUTF8);
  EXPECT_EQ(ParserText(text), "x=1");
  unknown = MakeRef<TClaimStream>(-1, "x=\xE9");
  EXPECT_EQ(LoadTextBytes(text, unknown.Get(), 1252), IniTextAnsi);
  EXPECT_EQ(ParserText(text), "x=\xC3\xA9");
}

TEST(qxIniParser2, ReadIniTextReleasesTheStreamWhenAsked) {
  auto stream = StreamOf("a=1");
  stream->AddRef();  // the reference ReadIniText releases
  TByteString text;
  EXPECT_TRUE(ReadIniText(stream.Get(), true, text));
  EXPECT_EQ(ParserText(text), "a=1");
  EXPECT_EQ(stream->RefCount(), 1);
  // The sizes are taken from the whole stream: a stream past its start reads short.
  EXPECT_FALSE(ReadIniText(stream.Get(), false, text));
  // ReadIniText starts at the current position and does not rewind, so the caller has to go back
  // to the start before reading again.
  stream->SetPosition(0);
  EXPECT_TRUE(ReadIniText(stream.Get(), false, text));
  EXPECT_EQ(stream->RefCount(), 1);

  stream->AddRef();
  EXPECT_FALSE(ReadIniText(nullptr, true, text));
  EXPECT_TRUE(text.IsEmpty());
  stream->Release();
}

TEST(qxIniParser2, MatchPrefixBytes) {
  TByteString a = ParserBytes("\xEF\xBB\xBFx"), mark = ParserBytes("\xEF\xBB\xBF"),
              other = ParserBytes("\xFF\xFE");
  // The result is the length of the matched prefix, or 0 for no match.
  EXPECT_EQ(MatchPrefixBytes(a.Span(), mark.Span()), 3);
  EXPECT_EQ(MatchPrefixBytes(a.Span(), other.Span()), 0);
  // A text shorter than the prefix gives 0, even though its two bytes agree.
  EXPECT_EQ(MatchPrefixBytes(mark.Span().first(2), mark.Span()), 0);
}

TEST(qxIniParser2, EscapedOneLineForm) {
  // A backslash is doubled, CR LF becomes the two characters \n, and the tab at the end is
  // dropped.
  EXPECT_EQ(ParserText(EscapeIniValue(u"a\\b\r\nc\t")), "a\\\\b\\nc");
  // LF CR counts as one break, while CR CR and LF LF count as two each. The control byte 0x01
  // disappears and the accented letter becomes two UTF-8 bytes.
  EXPECT_EQ(ParserText(EscapeIniValue(u"1\n\r2\r\r3\n\n4\x01\u00E9")),
            "1\\n2\\n\\n3\\n\\n4\xC3\xA9");
  EXPECT_EQ(ParserText(EscapeIniValue(u"")), "");

  // A count beyond the end is cut to the text, and \n comes back as CR LF whatever line end was
  // escaped.
  EXPECT_EQ(ParserText(UnescapeIniRange(ParserBytes("a\\\\b\\nc"), 0, 100)), "a\\b\r\nc");
  // Start 2 and count 3 cover the backslash, the n and one y.
  EXPECT_EQ(ParserText(UnescapeIniRange(ParserBytes("xx\\nyy"), 2, 3)), "\r\ny");
  // An unknown escape and a backslash with nothing after it are both errors: the byte form reports
  // -1 and the range form returns an empty string.
  for (std::string bad : {"a\\x", "abc\\", "\\"}) {
    TByteString text = ParserBytes(bad);
    std::uint8_t out[8];
    EXPECT_EQ(UnescapeIniBytes(text, out, 0, text.Length()), -1) << bad;
    EXPECT_TRUE(UnescapeIniRange(text, 0, text.Length()).IsEmpty());
  }
  // The result's length is reported even when the buffer holds only a part.
  std::uint8_t two[2] = {};
  // Six source bytes also give six here, since the two characters \n turn into CR and LF. Only the
  // first two fit into the buffer, so a caller can learn the needed size from the result.
  EXPECT_EQ(UnescapeIniBytes(ParserBytes("ab\\ncd"), two, 0, 6), 6);
  EXPECT_EQ(two[0], 'a');
  EXPECT_EQ(two[1], 'b');
  EXPECT_EQ(UnescapeIniValue(ParserBytes("\xC3\xA9\\n\\\\")), u"\u00E9\r\n\\");

  // Round trip of a multi-line text with backslashes.
  std::u16string text = u"line 1\r\nC:\\path\\file\r\n\r\nend";
  // This holds because the text uses CR LF throughout; a lone LF would come back as CR LF.
  EXPECT_EQ(UnescapeIniValue(EscapeIniValue(text)), text);
}

TEST(qxIniParser2, BytesSaverGrowsAndFinishes) {
  auto saver = MakeRef<TBytesTextSaver>();
  // Nothing is allocated until the first write, which then reserves 4096 bytes at once.
  EXPECT_EQ(saver->Capacity, 0);
  saver->WriteLiteral("x");
  EXPECT_EQ(saver->Capacity, 4096);
  std::string expected = "x";
  // Together with the x this fills 4095 of the 4096 bytes.
  saver->WriteIndent(4094);
  expected += std::string(4094, ' ');
  // "é" needs two bytes where one is left: the buffer grows before it.
  saver->WriteString(u"\u00E9\U0001F600abc", 0, 3);
  expected += "\xC3\xA9\xED\xA0\xBD\xED\xB8\x80";
  EXPECT_EQ(saver->Capacity, 8192);
  // WriteString counts positions from 1, so 3 is the c and the rest of the count is cut off; the
  // start of 0 used above acts like 1.
  saver->WriteString(u"abc", 3, 5);
  expected += "c";
  saver->WriteLine(u"L");
  expected += "L\r\n";
  TByteString bytes = ParserBytes("0123456789");
  // WriteBytes counts from 0. A negative start is raised to 0 and two bytes are still written, 01;
  // from 8 only two of the nine bytes asked for exist, 89.
  saver->WriteBytes(bytes.Span(), -3, 2);
  saver->WriteBytes(bytes.Span(), 8, 9);
  expected += "0189";
  saver->WriteBOM();
  expected += "\xEF\xBB\xBF";
  // Used must be read before Finish, which resets it along with Capacity and leaves exactly the
  // written bytes in Buffer.
  EXPECT_EQ(saver->Used, static_cast<std::int32_t>(expected.size()));
  saver->Finish();
  EXPECT_EQ(saver->Used, 0);
  EXPECT_EQ(saver->Capacity, 0);
  EXPECT_EQ(std::string(saver->Buffer.begin(), saver->Buffer.end()), expected);
}

TEST(qxIniParser2, ValueSaverEscapesBackslashesAndLineEnds) {
  auto saver = MakeRef<TValueTextSaver>();
  saver->WriteString(u"a\\b\\", 1, 4);
  // The line end is written as the two characters \n, so the value stays on one line.
  saver->NewLine();
  TByteString bytes = ParserBytes("\\x\\\\");
  // Bytes are escaped like strings: their three backslashes come out as six, even where they
  // already look like an escape.
  saver->WriteBytes(bytes.Span(), 0, bytes.Length());
  saver->WriteIndent(2);
  EXPECT_EQ(ParserText(saver->TakeText()), "a\\\\b\\\\\\n\\\\x\\\\\\\\  ");
}

}  // namespace
}  // namespace kyv
