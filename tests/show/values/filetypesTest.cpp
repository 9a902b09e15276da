/*
 * Checks the word lists behind file types: NextWord steps through a text, ExtIndexInList looks up
 * a name's extension, and SplitWordsWithPrefix turns a list into separate strings.
 */
#include "show/values/filetypes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kyv {
namespace {

TEST(FileTypes, NextWordWalksWordsSeparatedByControlsAndBlanks) {
  const std::u16string_view text = u" ab\tcd \r\n e\x01";
  std::vector<std::pair<int, int>> words;
  // Positions count from 1, and each search goes on from pos + len, so a walk starts with 1 and 0.
  // After "ab" at {2, 2} it resumes at 4, skips the tab and finds "cd" at 5.
  std::int32_t pos = 1, len = 0;
  while (NextWord(text, pos, len)) words.emplace_back(pos, len);
  EXPECT_EQ(words, (std::vector<std::pair<int, int>>{{2, 2}, {5, 2}, {11, 1}}));
  EXPECT_EQ(pos, 11);  // left as they were by the failing call
  pos = 1, len = 0;
  EXPECT_FALSE(NextWord(u" \t ", pos, len));
  EXPECT_FALSE(NextWord(u"", pos, len));
}

TEST(FileTypes, ExtIndexInList) {
  // Whole words are compared, so "tiff" passes over "tif" and gives index 1.
  struct Case {
    std::u16string_view Name;
    std::u16string_view List;
    int Expected;
  } cases[] = {
      {u"C:\\Shows\\Photo.JPG", u"png jpg gif", 1},  // case-insensitive
      {u"clip.tiff", u"tif tiff webp", 1},
      {u"x.webp", u"png jpg", -1},
      {u"C:\\a.b\\noext", u"b noext", -1},  // the dot belongs to a folder
      {u"a.b/noext", u"b", -1},
      {u"name.", u"png", -1},
      {u"x.\u00C4BC", u"jpg \u00E4bc", 1},  // Unicode folding
      {u"archive.tar.GZ", u" gz ", 0},
      {u"y.png", u"", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtIndexInList(c.Name, c.List), c.Expected)
        << std::string(c.Name.begin(), c.Name.end());
}

TEST(FileTypes, SplitWordsWithPrefix) {
  // The old entry shows that the list is replaced, not extended.
  std::vector<std::u16string> out{u"stale"};
  SplitWordsWithPrefix(out, u"tif tiff  webp", u".");
  EXPECT_EQ(out, (std::vector<std::u16string>{u".tif", u".tiff", u".webp"}));
  SplitWordsWithPrefix(out, u"  ", u".");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kyv
