/*
 * Checks two text lookups: a key in a list of key:value pairs, and a style's name or data in a
 * library of two INI documents. Both hand their answer back through a string the caller passes in.
 * The tests put old text into that string beforehand, so a miss has to clear it and not merely
 * leave it alone.
 */
#include "show/source/qxTemplateIniUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

TEST(TemplateIniUtils, LookupKeyValue) {
  struct Case {
    std::u16string_view pairs;
    char separator;
    std::u16string_view key;
    std::u16string_view value;
  } cases[] = {
      {u"a:1,B:2", ',', u"b", u"2"},
      {u"a:1,B:2", ',', u"A", u"1"},
      {u"a:1,B:2", ',', u"c", u""},
      {u"a:1:x", ',', u"a", u"1"},
      {u"a:1,a:2", ',', u"a", u"1"},
      {u"a,b:", ',', u"a", u""},
      {u"", ',', u"a", u""},
      // Case folding beyond ASCII.
      {u"\u00C4rger:7", ',', u"\u00E4RGER", u"7"},
      // The user properties of effects are ';' lists.
      {u"name:Speed;id:speed;min:0", ';', u"id", u"speed"},
  };
  for (const Case& c : cases) {
    TCommaList pairs;
    pairs.SetUnicodeText(c.pairs, static_cast<std::uint8_t>(c.separator));
    // Rows expecting an empty value pass only if the lookup overwrites this. Of two equal keys the
    // first wins, and a value ends at the next colon, so "a:1:x" yields "1".
    std::u16string value = u"stale";
    LookupKeyValue(value, pairs, c.key);
    EXPECT_EQ(value, c.value) << std::string(c.pairs.begin(), c.pairs.end());
  }
}

TEST(TemplateIniUtils, StyleLibrarySearchesTheSecondDocumentFirst) {
  std::u16string text = u"stale";
  ReadStyleValue(nullptr, text, u"TextGlyphStyle", u"Wave", StyleValueData);
  EXPECT_EQ(text, u"");

  auto library = MakeRef<TStyleLibrary>();
  library->Documents[0] = ParseIniText(
      "[TextGlyphStyle]\nobject Wave:Style\nname=first wave\ndata=1\nend\n"
      "object Drop:Style\nname=first drop\ndata=2\nend\n");
  // Spelled "wave" and without data, so it must match "Wave" regardless of case and hide the first
  // document's data=1.
  library->Documents[1] =
      ParseIniText("[TextGlyphStyle]\nobject wave:Style\nname=second wave\nend\n");
  struct Case {
    std::u16string_view section, style;
    std::int32_t what;
    std::u16string_view text;
  } cases[] = {
      {u"TextGlyphStyle", u"Wave", StyleValueName, u"second wave"},
      // Found in the second document without "data": the search ends there.
      {u"TextGlyphStyle", u"Wave", StyleValueData, u""},
      {u"TextGlyphStyle", u"Drop", StyleValueData, u"2"},
      {u"TextGlyphStyle", u"Rain", StyleValueName, u""},
      {u"Other", u"Drop", StyleValueName, u""},
  };
  // The text carries over between rows: "Rain" starts with the "2" found for "Drop" and must end
  // up empty.
  for (const Case& c : cases) {
    ReadStyleValue(library.Get(), text, c.section, c.style, c.what);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace kyv
