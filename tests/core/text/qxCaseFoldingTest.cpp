#include "core/text/qxCaseFolding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/qxCaseFoldingData.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

namespace {

int CodePoints(const TCaseFoldRecord* records, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += std::abs(records[i].Count);
  return n;
}

// Data lines of a UCD file, split at ';' with comments and blanks removed.
std::vector<std::vector<std::string>> UcdLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find(';') == std::string::npos) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ';')) {
      f.erase(0, f.find_first_not_of(' '));
      f.erase(f.find_last_not_of(' ') + 1);
      fields.push_back(f);
    }
    lines.push_back(fields);
  }
  return lines;
}

}  // namespace

TEST(CaseFoldingTable, HoldsTheSimpleFoldingsOfUnicode61) {
  EXPECT_EQ(CommonCaseFoldingsCount, 218);
  EXPECT_EQ(SimpleCaseFoldingsCount, 10);
  EXPECT_EQ(CodePoints(CommonCaseFoldings, CommonCaseFoldingsCount), 1027);
  EXPECT_EQ(CodePoints(SimpleCaseFoldings, SimpleCaseFoldingsCount), 28);
  // The documented start of the table.
  EXPECT_EQ(CommonCaseFoldings[0].Stride, 65);
  EXPECT_EQ(CommonCaseFoldings[0].Delta, 32);
  EXPECT_EQ(CommonCaseFoldings[0].Count, 1);
  EXPECT_EQ(CommonCaseFoldings[1].Stride, 1);
  EXPECT_EQ(CommonCaseFoldings[1].Count, 25);

  int changed = 0;
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::uint32_t f = FoldCodePoint(c);
    if (f != c) ++changed;
    ASSERT_EQ(f >> 16, c >> 16) << std::hex << c;  // folding never leaves a plane
  }
  EXPECT_EQ(changed, 1055);

  const std::pair<std::uint32_t, std::uint32_t> samples[] = {
      {'A', 'a'},          {'Z', 'z'},       {'a', 'a'},         {0x00B5, 0x03BC},
      {0x1E9E, 0x00DF},    {0x212A, 'k'},    {0x10400, 0x10428}, {0x10427, 0x1044F},
      {0x00DF, 0x00DF},    {0x0130, 0x0130}, {0x0100, 0x0101},   {0x012E, 0x012F},
      {0x2126, 0x03C9},    {0x037F, 0x037F},  // Greek Yot: Unicode 7.0, outside the table
      {0xAB70, 0xAB70},    {0x13F8, 0x13F8},  // Cherokee: folds only since Unicode 8.0
      {0x110000, 0x110000}};
  for (auto [c, f] : samples) EXPECT_EQ(FoldCodePoint(c), f) << std::hex << c;
}

// Every code point against the database itself: statuses C and S of the characters assigned
// in Unicode 6.1 or earlier fold, everything else stays.
TEST(CaseFoldingTable, AgreesWithTheCharacterDatabase) {
  const std::string dir = "/usr/share/unicode/";
  if (!std::filesystem::exists(dir + "CaseFolding.txt") ||
      !std::filesystem::exists(dir + "DerivedAge.txt"))
    KYV_SKIP_MISSING("unicode-data is not installed");
  std::vector<bool> old(0x110000, false);
  for (const auto& f : UcdLines(dir + "DerivedAge.txt")) {
    const auto dots = f[0].find("..");
    const std::uint32_t first = std::stoul(f[0], nullptr, 16);
    const std::uint32_t last =
        dots == std::string::npos ? first : std::stoul(f[0].substr(dots + 2), nullptr, 16);
    const int major = std::stoi(f[1]);
    const int minor = std::stoi(f[1].substr(f[1].find('.') + 1));
    if (major < 6 || (major == 6 && minor <= 1))
      for (std::uint32_t c = first; c <= last; ++c) old[c] = true;
  }
  std::map<std::uint32_t, std::uint32_t> expected;
  for (const auto& f : UcdLines(dir + "CaseFolding.txt")) {
    const std::uint32_t c = std::stoul(f[0], nullptr, 16);
    if ((f[1] == "C" || f[1] == "S") && old[c]) expected[c] = std::stoul(f[2], nullptr, 16);
  }
  ASSERT_EQ(expected.size(), 1055u);
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    auto it = expected.find(c);
    ASSERT_EQ(FoldCodePoint(c), it == expected.end() ? c : it->second) << std::hex << c;
  }
}

TEST(CaseFolding, SameTextFolded) {
  struct Case {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"ÄPFEL.JPG", u"äpfel.jpg", true},
      {u"Straße", u"STRASSE", false},  // no multi-character folding
      {u"Straße", u"STRAẞE", true},
      {u"\u212A", u"k", true},  // KELVIN SIGN
      {u"\u1E9E", u"ß", true},
      {u"\u0130", u"i", false},  // no simple folding
      {u"\u0130", u"I", false},
      {u"x\U00010400y", u"X\U00010428Y", true},  // Deseret, surrogate pairs
      {u"\U00010400", u"\U00010401", false},
      {u"abc", u"abcd", false},
      {u"", u"", true},
      {u"a\xD800", u"A\xD800", true},  // lone surrogate compared as itself
      {u"\xD800", u"\xD801", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameTextFolded(c.a, c.b), c.same) << testing::PrintToString(c.a);
}

TEST(CaseFolding, CompareTextFolded) {
  const int all = 0x7FFFFFFF;
  EXPECT_EQ(CompareTextFolded(u"abc", u"ABCD", 1, 1, all, all), -1);
  EXPECT_GT(CompareTextFolded(u"b", u"A", 1, 1, all, all), 0);
  EXPECT_LT(CompareTextFolded(u"A", u"b", 1, 1, all, all), 0);
  EXPECT_EQ(CompareTextFolded(u"ABC", u"abc", 1, 1, all, all), 0);
  // Difference of the folded values: 'k' (from KELVIN SIGN) against 'm'.
  EXPECT_EQ(CompareTextFolded(u"\u212A", u"M", 1, 1, all, all), 'k' - 'm');
  // Ranges at different starts; starts below 1 are raised, counts cut.
  EXPECT_EQ(CompareTextFolded(u"xxHello", u"hELLO", 3, 1, 5, 5), 0);
  EXPECT_EQ(CompareTextFolded(u"Hello", u"hELLO", -4, 0, 99, 99), 0);
  EXPECT_EQ(CompareTextFolded(u"abc", u"", 1, 1, all, all), 3);
  EXPECT_EQ(CompareTextFolded(u"abc", u"abc", 9, 9, all, all), 0);
  // The first difference in the low unit of a pair compares the whole code points.
  EXPECT_EQ(CompareTextFolded(u"\U00010400", u"\U00010401", 1, 1, all, all), 0x10428 - 0x10429);
  EXPECT_EQ(CompareFoldedSameStart(u"a\U00010400", u"A\U00010428", 1, 3), 0);
  EXPECT_EQ(CompareFoldedRanges(u"--\U00010400", u"\U00010428", 3, 1, 2), 0);
}

TEST(CaseFolding, FoldCaseAcrossTheBuffer) {
  // Longer than the 1024-unit buffer, with a pair straddling the buffer's end.
  std::u16string text(1023, u'Q');
  text += u"\U00010400ÄBC";
  text += std::u16string(1500, u'Z');
  std::u16string expected(1023, u'q');
  expected += u"\U00010428äbc";
  expected += std::u16string(1500, u'z');
  EXPECT_EQ(FoldCase(text, 1, 0x7FFFFFFF), expected);
  EXPECT_EQ(FoldCase(text, 1, 1200) + FoldCase(text, 1201, 0x7FFFFFFF), expected);
  EXPECT_EQ(FoldCase(u"ABC", 0, 2), u"ab");
  EXPECT_EQ(FoldCase(u"ABC", 3, 10), u"c");
  EXPECT_EQ(FoldCase(u"ABC", 4, 10), u"");
  EXPECT_EQ(FoldCase(u"AB\xD801", 1, 3), u"ab\xD801");    // lone high surrogate at the end
  EXPECT_EQ(FoldCase(u"A\U00010400", 1, 2), u"a\xD801");  // pair cut by the range
}

TEST(CaseFolding, FoldCaseBufferKeepsPairsWhole) {
  const std::u16string text = u"A\U00010400B";
  char16_t buffer[4] = {};
  int written = 0;
  EXPECT_EQ(FoldCaseBuffer(text, 1, 4, buffer, written, 2), 1);  // one slot left: pair waits
  EXPECT_EQ(written, 1);
  EXPECT_EQ(FoldCaseBuffer(text, 2, 3, buffer, written, 4), 3);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(std::u16string(buffer, 4), u"a\U00010428b");
}
