/*
 * Checks the text scanners that CreateTextScanner picks from the byte order mark: UTF-8, UTF-16 in
 * either byte order, or ANSI when there is no mark. ScannerOf wraps bytes in a memory stream and
 * returns a reset scanner; the tests then skip over character sets, peek, move and cut out ranges.
 * Positions and counts are in bytes from the start of the stream, mark included, also for UTF-16.
 * Reading a range does not depend on the scan position and does not move it.
 */
#include "core/documents/qxTextScanner2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

TRef<TMemoryStream> MemoryOf(const std::string& bytes) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                    static_cast<std::int32_t>(bytes.size()));
  // Writing leaves the position behind the last byte, so the stream is rewound before use.
  stream->SetPosition(0);
  return stream;
}

// The scanner over a memory copy of the bytes, owning the stream, already reset.
TRef<TTextScanner> ScannerOf(const std::string& bytes) {
  TRef<TMemoryStream> stream = MemoryOf(bytes);
  // Detach gives up the local reference without releasing it, and the scanner takes it over.
  // Passing Get() here would have both of them release the same reference.
  TRef<TTextScanner> scanner = CreateTextScanner(stream.Detach(), true);
  scanner->Reset();
  return scanner;
}

TByteCharSet SetOf(std::string_view chars) {
  TByteCharSet set;
  for (char c : chars) set.Include(static_cast<std::uint8_t>(c));
  return set;
}

TByteCharSet Letters() {
  TByteCharSet set;
  set.IncludeRange('a', 'z');
  set.IncludeRange('A', 'Z');
  return set;
}

// UTF-16 bytes of ASCII-and-Latin-1 text, with the mark in front.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    // The letter a becomes 61 00 after the mark FF FE, and 00 61 after FE FF.
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(TextScannerTest, ByteOrderMarkChoosesScannerAndStart) {
  // Texts with a zero byte are built with an explicit length, since the plain constructor would
  // stop at the zero.
  struct Case {
    std::string bytes;
    const char* className;
    std::int64_t start;
  } cases[] = {
      {"\xEF\xBB\xBFtext", "TUTF8Scanner", 3},
      {std::string("\xFF\xFEt\0", 4), "TUTF16Scanner", 2},
      {std::string("\xFE\xFF\0t", 4), "TUTF16Scanner", 2},
      {"\xEF\xBB", "TAnsiScanner", 0},  // a cut UTF-8 mark
      {"x", "TAnsiScanner", 0},
      {"", "TAnsiScanner", 0},
      {"plain", "TAnsiScanner", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TRef<TTextScanner> scanner = ScannerOf(c.bytes);
    EXPECT_EQ(scanner->ClassName(), c.className);
    EXPECT_EQ(scanner->TextStart, c.start);
    EXPECT_EQ(scanner->GetPosition(), c.start);
  }
  TRef<TTextScanner> beScanner = ScannerOf(std::string("\xFE\xFF\0t", 4));
  // Both byte orders share one class name, so only the BigEndian field can tell them apart.
  auto* be = dynamic_cast<TUTF16Scanner*>(beScanner.Get());
  ASSERT_NE(be, nullptr);
  EXPECT_TRUE(be->BigEndian);
  EXPECT_EQ(TextScannerFactory, &CreateTextScanner);
  EXPECT_EQ(CreateTextScanner(nullptr, false), nullptr);
}

TEST(TextScannerTest, SkipsStopOnlyOnAsciiMembers) {
  // "é" is C3 A9 in UTF-8: neither byte can be a member.
  TRef<TTextScanner> utf8 = ScannerOf(
      "\xEF\xBB\xBF\xC3\xA9"
      "ab, c");
  ASSERT_TRUE(utf8->SkipUntilSet(Letters()));
  // The mark takes bytes 0 to 2 and the accented letter 3 and 4, which puts the a at 5 and the
  // comma at 7.
  EXPECT_EQ(utf8->GetPosition(), 5);
  EXPECT_EQ(utf8->PeekChar(), 'a');
  ASSERT_TRUE(utf8->SkipWhileSet(Letters()));
  EXPECT_EQ(utf8->GetPosition(), 7);
  EXPECT_EQ(utf8->PeekChar(), ',');

  // SkipWhileSet stops on any byte from 128 upwards, even with a full set.
  TByteCharSet all;
  all.IncludeRange(0, 255);
  TRef<TTextScanner> ansi = ScannerOf("ab\xE9z");
  ASSERT_TRUE(ansi->SkipWhileSet(all));
  EXPECT_EQ(ansi->GetPosition(), 2);
  EXPECT_EQ(ansi->PeekChar(), 0xE9);  // the ANSI scanner peeks the byte itself
  TRef<TTextScanner> utf8Peek = ScannerOf("\xEF\xBB\xBF\xC3\xA9");
  // The UTF-8 scanner peeks 255 for any character outside ASCII, which keeps it apart from the 0
  // given at the end of the text.
  EXPECT_EQ(utf8Peek->PeekChar(), 255);

  // Running off the end answers false and leaves the scanner at the end.
  TRef<TTextScanner> none = ScannerOf("abc");
  EXPECT_FALSE(none->SkipUntilSet(SetOf(";")));
  EXPECT_TRUE(none->AtEnd);
  EXPECT_EQ(none->GetPosition(), 3);
  EXPECT_EQ(none->PeekChar(), 0);
  EXPECT_FALSE(none->SkipWhileSet(Letters()));
}

TEST(TextScannerTest, Utf16SkipsInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    // U+0161 and U+4100 have a low or high byte that is an ASCII letter: units, not bytes,
    // are tested.
    TRef<TTextScanner> scanner = ScannerOf(Utf16(u"\u0161\u4100 word;", bigEndian));
    // U+0161 has the low byte 61, the letter a, and U+4100 the high byte 41, the letter A. A test
    // by bytes would stop on the first unit instead of at the w, three units after the mark.
    ASSERT_TRUE(scanner->SkipUntilSet(Letters()));
    EXPECT_EQ(scanner->GetPosition(), 2 + 3 * 2);
    EXPECT_EQ(scanner->PeekChar(), 'w');
    ASSERT_TRUE(scanner->SkipWhileSet(Letters()));
    EXPECT_EQ(scanner->PeekChar(), ';');
    std::u16string text;
    // The count of 14 is in bytes and covers seven units.
    ASSERT_TRUE(scanner->GetText(2, 14, text));
    EXPECT_EQ(text, u"\u0161\u4100 word");
    scanner->SetPosition(2);
    EXPECT_EQ(scanner->PeekChar(), 255);
  }
}

TEST(TextScannerTest, OddUtf16TextEndsBeforeItsLastByte) {
  // The literal is split because a hex escape would swallow the following a as another digit. The
  // length of 7 gives the mark, two whole units and a lone byte.
  TRef<TTextScanner> scanner =
      ScannerOf(std::string("\xFF\xFE"
                            "a\0b\0c",
                            7));
  EXPECT_FALSE(scanner->SkipWhileSet(Letters()));
  EXPECT_TRUE(scanner->AtEnd);
  // The lone byte at position 6 is no whole unit, so the text ends in front of it.
  EXPECT_EQ(scanner->GetPosition(), 6);
  EXPECT_EQ(scanner->PeekChar(), 0);
  EXPECT_FALSE(scanner->SkipUntilSet(Letters()));

  std::u16string text;
  // An odd byte count cannot be whole units and is refused with an error text, but Failed stays
  // false, unlike after bad data.
  EXPECT_FALSE(scanner->GetText(2, 5, text));
  EXPECT_EQ(scanner->ErrorText, u"TUTF16Scanner.GetText: Invalid Text Conversion Len");
  EXPECT_FALSE(scanner->Failed);
}

TEST(TextScannerTest, PositionsAtAndPastTheEnd) {
  TRef<TTextScanner> scanner = ScannerOf("\xEF\xBB\xBFhello");
  scanner->SetPosition(1000);
  EXPECT_TRUE(scanner->AtEnd);
  // Position 1000 is pulled back to the real end: three bytes of mark and five letters.
  EXPECT_EQ(scanner->GetPosition(), 8);
  // Before the text start counts as the start.
  scanner->SetPosition(0);
  EXPECT_FALSE(scanner->AtEnd);
  EXPECT_EQ(scanner->GetPosition(), 3);

  EXPECT_TRUE(scanner->Skip(2));
  EXPECT_EQ(scanner->GetPosition(), 5);
  // Skip does not clamp as SetPosition does: four bytes from position 5 would reach 9, past the
  // end at 8, so it answers false and stays where it was.
  EXPECT_FALSE(scanner->Skip(4));
  EXPECT_EQ(scanner->GetPosition(), 5);
  EXPECT_EQ(scanner->PeekChar(), 'l');
  EXPECT_TRUE(scanner->Skip(3));  // exactly to the end
  EXPECT_TRUE(scanner->AtEnd);
  // Going back ten from 8 would land before the text, so this is refused too.
  EXPECT_FALSE(scanner->Skip(-10));
  EXPECT_EQ(scanner->GetPosition(), 8);
}

TEST(TextScannerTest, FileStreamPastTheEndSettlesOnTheEnd) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "t.txt", "0123456789");
  TRef<TStream> stream = ReadFile(win::UnixPathToWin((dir / "t.txt").string()));
  ASSERT_TRUE(stream);
  // The scanner only borrows the stream here. The stream is declared first and so outlives it.
  TRef<TTextScanner> scanner = CreateTextScanner(stream.Get(), false);
  scanner->Reset();
  scanner->SetPosition(50);
  EXPECT_TRUE(scanner->AtEnd);
  EXPECT_EQ(scanner->GetPosition(), 10);
  std::u16string text;
  ASSERT_TRUE(scanner->GetText(7, 10, text));
  EXPECT_EQ(text, u"789");
}

TEST(TextScannerTest, WindowRefillsAcrossLargeTexts) {
  // 'x' lies beyond the first two windows; ranges are cut from the window, from a small
  // stack read and from a large heap read.
  std::string body(70000, 'a');
  body[69000] = 'x';
  // The letters placed every 997 bytes run from b to u and miss index 69000, so the x stays the
  // only one. They also make a range cut at the wrong offset show up as a mismatch.
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('b' + i % 20);
  const std::string bytes = "\xEF\xBB\xBF" + body;
  TRef<TTextScanner> scanner = ScannerOf(bytes);
  ASSERT_TRUE(scanner->SkipUntilSet(SetOf("x")));
  EXPECT_EQ(scanner->GetPosition(), 3 + 69000);

  struct Range {
    std::int64_t start;
    std::int32_t count;
  } ranges[] = {{69003, 100}, {10, 1025}, {10, 1026}, {32760, 40}, {3, 70000}, {69990, 50}};
  // The last range asks for 50 bytes from 69990, where only 13 are left. GetText still succeeds
  // and returns those 13, just as substr shortens the expected text.
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.start);
    std::u16string text;
    ASSERT_TRUE(scanner->GetText(r.start, r.count, text));
    std::string expected =
        bytes.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.count));
    EXPECT_EQ(text, std::u16string(expected.begin(), expected.end()));
  }
  // The scan position does not move with the ranges.
  EXPECT_EQ(scanner->PeekChar(), 'x');

  TRef<TTextScanner> utf16 = ScannerOf(Utf16(std::u16string(40000, u'\u0444') + u"!", false));
  ASSERT_TRUE(utf16->SkipUntilSet(SetOf("!")));
  // Each of the 40,000 letters takes two bytes, and the mark another two.
  EXPECT_EQ(utf16->GetPosition(), 2 + 80000);
}

TEST(TextScannerTest, ConversionFailuresAreReported) {
  struct Case {
    std::string bytes;
    std::int64_t start;
    std::int32_t count;
    const char16_t* error;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a\xFF"
       "b",
       3, 3, u"TUTF8Scanner.GetText: Invalid Input Data Char"},
      {"\xEF\xBB\xBF"
       "a\xC3\xA9",
       3, 2, u"TUTF8Scanner.GetText: Not Enought Data for Text Conversion"},
      {"\xEF\xBB\xBF"
       "a\xE2\x82",
       3, 5, u"TUTF8Scanner.GetText: Not Enought Data for Text Conversion"},
  };
  // The byte FF cannot occur in UTF-8. The second case cuts a two-byte character through the
  // range, the third through the end of the text; both count as missing data. These errors set
  // Failed, which Reset clears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TRef<TTextScanner> scanner = ScannerOf(c.bytes);
    std::u16string text;
    EXPECT_FALSE(scanner->GetText(c.start, c.count, text));
    EXPECT_TRUE(scanner->Failed);
    EXPECT_EQ(scanner->ErrorText, c.error);
    scanner->Reset();
    EXPECT_FALSE(scanner->Failed);
  }
  TRef<TTextScanner> ok = ScannerOf(
      "\xEF\xBB\xBF"
      "a\xC3\xA9\xE2\x82\xAC");
  std::u16string text;
  // The six bytes are characters of one, two and three bytes.
  ASSERT_TRUE(ok->GetText(3, 6, text));
  EXPECT_EQ(text, u"a\u00E9\u20AC");
  std::u16string empty = u"x";
  // A count of zero succeeds and empties the output, so old text does not linger.
  EXPECT_TRUE(ok->GetText(4, 0, empty));
  EXPECT_EQ(empty, u"");
}

TEST(TextScannerTest, AnsiTextOfBothScanners) {
  // The UTF-8 scanner hands out the raw bytes, even invalid ones, and reports a cut range.
  TRef<TTextScanner> utf8 = ScannerOf(
      "\xEF\xBB\xBF"
      "a\xFF\xC3\xA9");
  std::string raw;
  ASSERT_TRUE(utf8->GetAnsiText(3, 4, raw));
  EXPECT_EQ(raw, "a\xFF\xC3\xA9");
  // False does not mean an empty result: the two bytes left of the ten asked for are still
  // delivered.
  EXPECT_FALSE(utf8->GetAnsiText(5, 10, raw));
  EXPECT_EQ(raw, "\xC3\xA9");

  // Other scanners decode and re-encode as UTF-8.
  TRef<TTextScanner> utf16 = ScannerOf(Utf16(u"z\u00E9", true));
  ASSERT_TRUE(utf16->GetAnsiText(2, 4, raw));
  EXPECT_EQ(raw, "z\xC3\xA9");
  TRef<TTextScanner> ansi = ScannerOf("caf\xE9");  // Windows-1252 without a locale
  // The count is in source bytes: four go in, and five come out because E9 becomes C3 A9.
  ASSERT_TRUE(ansi->GetAnsiText(0, 4, raw));
  EXPECT_EQ(raw, "caf\xC3\xA9");
}

TEST(TextScannerTest, OwnedStreamIsReleasedWithTheScanner) {
  TRef<TMemoryStream> stream = MemoryOf("abc");
  stream->AddRef();  // the reference the scanner takes over
  {
    TRef<TTextScanner> owning = CreateTextScanner(stream.Get(), true);
    // An owning scanner adds no reference of its own, so the count stays at 2 while it lives and
    // falls to 1 when it goes. A borrowing scanner leaves the count as it found it.
    EXPECT_EQ(stream->RefCount(), 2);
  }
  EXPECT_EQ(stream->RefCount(), 1);
  { TRef<TTextScanner> borrowing = CreateTextScanner(stream.Get(), false); }
  EXPECT_EQ(stream->RefCount(), 1);
}

}  // namespace
}  // namespace kyv
