/*
 * Checks CharCategory, which gives a category for a single UTF-16 code unit, first with sample
 * characters and then with a count over the whole 16-bit range.
 */
#include "core/text/qxUnicodeCharInfo.h"

#include <gtest/gtest.h>

using namespace kyv;

TEST(UnicodeCharInfo, Categories) {
  const struct {
    char16_t c;
    std::uint8_t category;
  } cases[] = {
      {0x0301, ccCombiningMark},
      {0x0903, ccCombiningMark},
      {0x00AA, ccLetter},
      {0x0030, ccNumber},
      {0x0020, ccSpace},
      {0x034F, ccUnassigned},
      {'A', ccLetter},
      {0x4E00, ccLetter},
      {0x00BD, ccNumber},
      {0x3000, ccSpace},
      {0x0009, ccControl},
      {0xFEFF, ccControl},
      {'!', ccPunctuation},
      {0x00BF, ccPunctuation},
      {'+', ccSymbol},
      {0x20AC, ccSymbol},
      {0xD800, ccUnassigned},
      {0xE000, ccUnassigned},
      {0x0378, ccUnassigned},
      // Marks and symbols that have case mappings keep their own category.
      {0x0345, ccCombiningMark},
      {0x24B6, ccSymbol},
      // Marks that changed category after Unicode 3.0 stay marks.
      {0x06DD, ccCombiningMark},
      {0x0B83, ccCombiningMark},
  };
  for (const auto& c : cases) EXPECT_EQ(CharCategory(c.c), c.category) << std::hex << int(c.c);
}

TEST(UnicodeCharInfo, CombiningMarksAreThoseOfUnicode30) {
  int marks = 0;
  // The counter is an int because a char16_t wraps from 0xFFFF to 0 and the loop would never end.
  for (int c = 0; c < 0x10000; ++c)
    if (CharCategory(static_cast<char16_t>(c)) == ccCombiningMark) ++marks;
  // The total notices a mark gained or lost at a place the samples skip.
  EXPECT_EQ(marks, 575);
}
