/*
 * Reads byte strings as lines, as separated fields and as key and value pairs, and compares the
 * outcome with literal results. TCommaList keeps the separators of a short text in packed form and
 * moves to an array when they do not fit, so fields are checked in both forms. TPListParser pairs
 * keys with slots and writes values into the caller's TByteStringList; the list is reused between
 * calls, so left-over values would show.
 */
#include "core/text/qxByteStringLists.h"

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"

using namespace kyv;

namespace {

TByteString ListBytes(std::string_view s) {
  return TByteString(s);
}

// ByteStrLineLength measures the first line and ByteStrNextLine then moves start and length on
// until it returns false. A line is stored before each move, so an empty text gives one empty
// line.
std::vector<std::string> Lines(std::string_view text) {
  TByteString t = ListBytes(text);
  std::vector<std::string> lines;
  std::int32_t start = 0, length = 0;
  ByteStrLineLength(t, start, length);
  bool more = true;
  while (more) {
    lines.emplace_back(t.View().substr(start, length));
    more = ByteStrNextLine(t, start, length);
  }
  return lines;
}

}  // namespace

TEST(qxByteStringLists, Lines) {
  // Two different break characters in a row are one break, in either order, while two CRs are two
  // breaks with an empty line between.
  EXPECT_EQ(Lines("a\r\nb\n\rc\r\rd"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
  EXPECT_EQ(Lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Lines(""), (std::vector<std::string>{""}));
  std::int32_t length = 7;
  EXPECT_FALSE(ByteStrLineLength(ListBytes("ab"), 2, length));
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(ByteStrLineLength(ListBytes("ab\ncd"), 1, length));
  EXPECT_EQ(length, 1);
  // A current line that ends neither at a break nor at the text's end is an internal fault.
  std::int32_t start = 0;
  length = 1;
  EXPECT_THROW(ByteStrNextLine(ListBytes("abc"), start, length), EAssertionFailed);
}

TEST(qxByteStringLists, CommaListFields) {
  struct Field {
    std::int32_t n;
    bool present;
    std::string text;
  };
  struct Case {
    std::string text;
    std::int32_t count;
    std::vector<Field> fields;
  };
  // Count is the number of separators plus one, except that an empty text has 0 fields. An empty
  // field counts but is reported as not present, and blanks belong to their field.
  const Case cases[] = {
      {"a,,b", 3, {{0, true, "a"}, {1, false, ""}, {2, true, "b"}, {3, false, ""}}},
      {"", 0, {{0, false, ""}}},
      {"x", 1, {{0, true, "x"}, {1, false, ""}}},
      {"x,", 2, {{0, true, "x"}, {1, false, ""}}},
      {",y", 2, {{0, false, ""}, {1, true, "y"}}},
      {" 1, 2 ,3", 3, {{0, true, " 1"}, {1, true, " 2 "}, {2, true, "3"}}},
  };
  for (const Case& c : cases) {
    TCommaList list;
    list.SetText(ListBytes(c.text), ',');
    EXPECT_EQ(list.Count(), c.count) << c.text;
    for (const Field& f : c.fields) {
      std::int32_t start, length;
      EXPECT_EQ(list.GetRange(f.n, start, length), f.present) << c.text << " field " << f.n;
      EXPECT_EQ(list.GetByteStr(f.n).ToString(), f.text) << c.text << " field " << f.n;
      EXPECT_EQ(list.GetString(f.n), std::u16string(f.text.begin(), f.text.end()));
    }
    EXPECT_FALSE(list.UsesPositionArray());
  }
  TCommaList list;
  list.SetText(ListBytes(" 1, 2 ,3,1.5,x"), ',');
  EXPECT_EQ(list.GetInt(0, -1), 1);
  EXPECT_EQ(list.GetInt(1, -1), -1) << "trailing blanks give the default";
  EXPECT_EQ(list.GetInt(2, -1), 3);
  EXPECT_EQ(list.GetFloat(3, -1), 1.5);
  EXPECT_EQ(list.GetFloat(4, -1), -1);
  EXPECT_EQ(list.GetInt(9, -1), -1);
  std::int32_t start, length;
  EXPECT_FALSE(list.GetRange(9, start, length));
  // Past the last field, start is the text's length, 14; for a negative index it is 0.
  EXPECT_EQ(start, 14);
  EXPECT_FALSE(list.GetRange(-1, start, length));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(list.SeparatorPos(0), 2);
  EXPECT_EQ(list.SeparatorPos(3), 12);
  EXPECT_EQ(list.SeparatorPos(4), -1);
  EXPECT_EQ(list.SeparatorPos(-1), -1);
  list.SetUnicodeText(u"\u00E9;b", ';');
  EXPECT_EQ(list.GetString(0), u"\u00E9");
  // Positions count UTF-8 bytes, and the accented letter takes two.
  EXPECT_EQ(list.SeparatorPos(0), 2);
}

TEST(qxByteStringLists, CommaListSwitchesToThePositionArray) {
  // The sixth separator, or one at byte 63 or beyond, needs the array; fields read the same.
  const std::string six = "a,b,c,d,e,f,g";
  const std::string far = std::string(63, 'x') + ",y,z";
  const std::string many = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20";
  struct Case {
    std::string text;
    bool array;
  };
  // Five separators stay packed and six do not; a separator at byte 62 stays packed and one at 63
  // does not.
  const Case cases[] = {{"a,b,c,d,e,f", false},
                        {six, true},
                        {std::string(62, 'x') + ",y", false},
                        {far, true},
                        {many, true}};
  for (const Case& c : cases) {
    TCommaList list;
    list.SetText(ListBytes(c.text), ',');
    EXPECT_EQ(list.UsesPositionArray(), c.array) << c.text;
    // Independent split of the text.
    std::vector<std::string> expected;
    std::size_t from = 0;
    for (std::size_t p; (p = c.text.find(',', from)) != std::string::npos; from = p + 1)
      expected.push_back(c.text.substr(from, p - from));
    expected.push_back(c.text.substr(from));
    ASSERT_EQ(list.Count(), static_cast<std::int32_t>(expected.size())) << c.text;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(list.GetByteStr(static_cast<std::int32_t>(i)).ToString(), expected[i]);
  }
  TCommaList list;
  list.SetText(ListBytes(many), ',');
  EXPECT_EQ(list.GetInt(20, -1), 20);
  list.SetText(ListBytes("p,q"), ',');
  EXPECT_FALSE(list.UsesPositionArray()) << "a new text starts packed again";
  EXPECT_EQ(list.GetByteStr(1).ToString(), "q");
}

TEST(qxByteStringLists, ByteStringList) {
  TByteStringList list;
  EXPECT_EQ(list.AddSlot(), 0);
  EXPECT_EQ(list.Add(ListBytes("x")), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Items[0].IsEmpty());
}

TEST(qxByteStringLists, PListParser) {
  TPListParser parser;
  parser.AddKey(u"name", 0);
  parser.AddKey(u"id", 1);
  // While each key's slot equals its index no slot table is needed.
  EXPECT_TRUE(parser.Slots.empty());
  TByteStringList values;
  values.Add(ListBytes("old"));
  values.Add(ListBytes("old"));
  values.Add(ListBytes("surplus"));
  // The result is the number of pairs read, and the list is brought to one entry per slot, so the
  // surplus value goes.
  EXPECT_EQ(parser.Parse(values, ListBytes("name=a; id=b"), '=', ';'), 2);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values.Items[0].View(), "a");
  EXPECT_EQ(values.Items[1].View(), "b");

  // A fault is returned as -1 minus its byte position. Matching "id" passes over "name", so the
  // "name" at byte 6 comes too late.
  EXPECT_EQ(parser.Parse(values, ListBytes("id=b; name=a"), '=', ';'), -1 - 6);
  EXPECT_EQ(values.Items[1].View(), "b") << "values read before the fault stay";
  EXPECT_TRUE(values.Items[0].IsEmpty());
  // After a separator another pair must follow, so the end at byte 8 is a fault.
  EXPECT_EQ(parser.Parse(values, ListBytes("name=a; "), '=', ';'), -1 - 8);
  EXPECT_EQ(parser.Parse(values, ListBytes("name"), '=', ';'), -1);
  EXPECT_EQ(parser.Parse(values, ListBytes(""), '=', ';'), 0);
  // Keys match without regard to case, blanks around keys and values are dropped, and an empty
  // value still counts as a pair.
  EXPECT_EQ(parser.Parse(values, ListBytes("  NAME  =  a b  ;id=  "), '=', ';'), 2);
  EXPECT_EQ(values.Items[0].View(), "a b");
  EXPECT_TRUE(values.Items[1].IsEmpty());
  EXPECT_EQ(parser.Parse(values, ListBytes("name=x;id=y;name=z"), '=', ';'), -1 - 12)
      << "keys go forward only";

  // Keys filling slots other than their index.
  TPListParser sparse;
  sparse.AddKey(u"a", 1);
  sparse.AddKey(u"b", 3);
  EXPECT_EQ(sparse.Slots, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(sparse.Parse(values, ListBytes("a=1\nb=2"), '=', '\n'), 2);
  // The highest slot is 3, so the list has 4 entries and the slots without a key stay empty.
  ASSERT_EQ(values.Count(), 4);
  EXPECT_EQ(values.Items[1].View(), "1");
  EXPECT_EQ(values.Items[3].View(), "2");
  EXPECT_TRUE(values.Items[0].IsEmpty());
  // Slot 3 already belongs to "b".
  EXPECT_THROW(sparse.AddKey(u"c", 3), EAssertionFailed);
  TPListParser late;
  late.AddKey(u"a", 0);
  late.AddKey(u"b", 5);
  // The first key needed no table, so adding the second must also record slot 0 for the first.
  EXPECT_EQ(late.Slots, (std::vector<std::int32_t>{0, 5}));
}
