/*
 * Drives the JSON parser with short texts and compares the events it sends to a builder, or the
 * error it leaves, with literal expectations. Parse connects the two sides: it hands a TRecorder
 * to JSONParse, which calls back for each list and value, and returns the outcome, the message and
 * the recorded log together. Other tests call the string, identifier and number helpers directly,
 * check the nesting bound, and cover two path functions that need no parser.
 */
#include "core/documents/qxJSONParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

TByteString JsonParserBytes(std::string_view s) {
  return TByteString(s);
}

// Writes every event as text: "JsonParserBytes(name,1)" for an object, "JsonParserBytes(name,0)"
// for an array, "E", and "V(name,text,kind)".
class TRecorder : public TCustomJSONBuilder {
 public:
  void BeginList(const TByteString& name, bool isObject) override {
    // The outermost list has no name, so "{a:1}" is logged as "B(,1)", "V(a,1,3)" and "E".
    Log.push_back("B(" + name.ToString() + "," + (isObject ? "1" : "0") + ")");
  }
  void EndList() override { Log.push_back("E"); }
  void AddValue(const TByteString& name, const TByteString& text, std::uint8_t kind) override {
    // The event cases show the kinds: 0 for null, 1 for booleans, 2 for strings, 3 for integers
    // and 4 for numbers with a point or an exponent. std::to_string prints the byte as a number,
    // where appending it directly would add a character.
    Log.push_back("V(" + name.ToString() + "," + text.ToString() + "," + std::to_string(kind) +
                  ")");
  }
  std::vector<std::string> Log;
};

struct TParseRun {
  bool Ok;
  std::u16string Error;
  std::vector<std::string> Log;
};

TParseRun Parse(const std::string& text) {
  auto recorder = MakeRef<TRecorder>();
  TJSONParser parser;
  parser.SetText(JsonParserBytes(text));
  TParseRun run;
  run.Ok = JSONParse(parser, recorder.Get());
  run.Error = parser.Error;
  run.Log = recorder->Log;
  // The parser must not keep pointing to the builder once the parse is over, whether it succeeded
  // or failed.
  EXPECT_EQ(parser.Builder, nullptr);
  return run;
}

TEST(qxJSONParser, ErrorMessages) {
  struct Case {
    std::string Text;
    std::u16string Message;
  };
  // The message depends on where the text stops: "{\"a\":" ends while a value is due and waits for
  // a value, but "[1,,2]" has a character there that starts none and waits for an identifier. An
  // escaped quote does not close a string, so "\"abc\\\"" is unterminated.
  const Case cases[] = {
      {"", u"Wait for Value"},
      {" \t\r\n", u"Wait for Value"},
      {"{\"a\":", u"Wait for Value"},
      {"[1,,2]", u"Wait for Ident"},
      {"{1:2}", u"Wait for Ident"},
      {"{\"a\":}", u"Wait for Ident"},
      {"\"abc", u"Unterminated String"},
      {"\"abc\\\"", u"Unterminated String"},
      {"\"abc\\", u"Wait for Escaped Char"},
      {"-", u"Wait for Number"},
      {".", u"Wait for Number"},
      {"+.", u"Wait for Number"},
      {"-x", u"Wait for Number"},
      {"1e", u"Wait for Exponent"},
      {"[1.5E+]", u"Wait for Exponent"},
      {"{", u"Wait for Ident or \"}\""},
      {"{\"a\":1,", u"Wait for Ident or \"}\""},
      {"{\"ab", u"Wait Ident"},
      {"{\"a\" 1}", u"Wait for \":\""},
      {"{a", u"Wait for \":\""},
      {"[", u"Wait for Value or \"]\""},
      {"[1, ", u"Wait for Value or \"]\""},
      {"{\"a\":1", u"Wait for \",\" or \"}\""},
      {"{\"a\":1 \"b\":2}", u"Wait for \",\" or \"}\""},
      {"[1 2]", u"Wait for \",\" or \"]\""},
      {"[1", u"Wait for \",\" or \"]\""},
      {"nil", u"Invaliv Value"},
      {"[truex]", u"Invaliv Value"},
      {std::string(257, '['), u"Nesting too deep"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters to keep the trace of the long bracket case readable.
    SCOPED_TRACE(c.Text.substr(0, 40));
    TParseRun run = Parse(c.Text);
    EXPECT_FALSE(run.Ok);
    EXPECT_EQ(run.Error, c.Message);
  }

  // The helpers that JSONParseValue never reaches with these messages.
  TJSONParser parser;
  TByteString out;
  bool isFloat;
  parser.SetText(JsonParserBytes("  abc"));
  EXPECT_FALSE(JSONParseString(parser, out));
  EXPECT_EQ(parser.Error, u"Wait for String");
  parser.SetText(JsonParserBytes("   "));
  EXPECT_FALSE(JSONParseIdent(parser, out));
  EXPECT_EQ(parser.Error, u"Wait for Ident");
  parser.SetText(JsonParserBytes("9a"));
  // An identifier may contain digits but not start with one.
  EXPECT_FALSE(JSONParseIdent(parser, out));
  EXPECT_EQ(parser.Error, u"Wait for Ident");
  parser.SetText(JsonParserBytes(" "));
  EXPECT_FALSE(JSONParseNumber(parser, out, isFloat));
  EXPECT_EQ(parser.Error, u"Wait for Number");
  // Setting an error returns true, unlike the parse helpers above, which return false when they
  // fail.
  EXPECT_TRUE(JSONSetError(parser, u"x"));
  EXPECT_EQ(parser.Error, u"x");
}

TEST(qxJSONParser, Events) {
  using Log = std::vector<std::string>;
  struct Case {
    std::string Text;
    Log Events;
  };
  // Only the first value is read, so text behind it is ignored. Names may stand without quotes, a
  // comma may precede the closing bracket, and the words for null and booleans match in any case.
  // Numbers are passed on as written: "007" and "+7" keep their digits and sign.
  const Case cases[] = {
      {"  42  trailing", {"V(,42,3)"}},
      {"{a:1, $b:2, \"c d\":3,}", {"B(,1)", "V(a,1,3)", "V($b,2,3)", "V(c d,3,3)", "E"}},
      {"{_x\xC3\xA9"
       "9 : -1}",
       {"B(,1)",
        "V(_x\xC3\xA9"
        "9,-1,3)",
        "E"}},
      {"NULL", {"V(,,0)"}},
      {"True", {"V(,1,1)"}},
      {"FALSE", {"V(,0,1)"}},
      {"[true, null, \"x\",]", {"B(,0)", "V(,1,1)", "V(,,0)", "V(,x,2)", "E"}},
      {"{\"a\":{\"b\":[]},\"c\":{}}", {"B(,1)", "B(a,1)", "B(b,0)", "E", "E", "B(c,1)", "E", "E"}},
      {"-1.5E+3", {"V(,-1.5E+3,4)"}},
      {"+7", {"V(,+7,3)"}},
      {"007", {"V(,007,3)"}},
      {"1.", {"V(,1,4)"}},
      {".5", {"V(,.5,4)"}},
      {"-.5e-2,", {"V(,-.5e-2,4)"}},
      {"2e5", {"V(,2e5,4)"}},
      {"\"a\\\"b\"", {"V(,a\"b,2)"}},
      {"\"\\u00e9\\q\\/\"", {"V(,\xC3\xA9q/,2)"}},
      // A surrogate pair gives one three-byte sequence per unit.
      {"\"\\uD83D\\ude00\"", {"V(,\xED\xA0\xBD\xED\xB8\x80,2)"}},
      // Bytes other than hexadecimal digits count as 0; a short escape is dropped.
      {"\"\\uZZ41x\\u12\"", {"V(,Ax12,2)"}},
      // What follows a short escape is copied as it stands, backslashes included.
      {"\"x\\u\\\\\"", {"V(,x\\\\,2)"}},
      {"\"raw \x01\xF0\x9F\x98\x80\"", {"V(,raw \x01\xF0\x9F\x98\x80,2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TParseRun run = Parse(c.Text);
    EXPECT_TRUE(run.Ok) << testing::PrintToString(run.Error);
    EXPECT_EQ(run.Log, c.Events);
  }
  TParseRun escapes = Parse("\"\\0\\a\\b\\e\\f\\n\\r\\t\\v\\\\\"");
  ASSERT_EQ(escapes.Log.size(), 1u);
  // The explicit length is needed because the text contains a zero byte, which would end a plain
  // literal: 3 characters in front, 10 decoded escapes and 3 behind make 16.
  EXPECT_EQ(escapes.Log[0], std::string("V(,\0\a\b\x1B\f\n\r\t\v\\,2)", 16));

  // Events already delivered stay delivered when a later error stops the parse.
  TParseRun broken = Parse("[1, 2 x]");
  EXPECT_FALSE(broken.Ok);
  EXPECT_EQ(broken.Log, (Log{"B(,0)", "V(,1,3)", "V(,2,3)"}));
}

TEST(qxJSONParser, NestingIsBounded) {
  std::string deepest = std::string(MaxJSONDepth, '[') + std::string(MaxJSONDepth, ']');
  EXPECT_TRUE(Parse(deepest).Ok);
  std::string objects;
  // One level more than allowed, this time with objects, so the bound covers both kinds of list.
  for (int i = 0; i < MaxJSONDepth + 1; ++i) objects += "{\"a\":";
  TParseRun run = Parse(objects);
  EXPECT_FALSE(run.Ok);
  EXPECT_EQ(run.Error, u"Nesting too deep");
  // Each accepted level has sent its begin event before the next one is refused, and no end events
  // follow the error.
  EXPECT_EQ(run.Log.size(), static_cast<std::size_t>(MaxJSONDepth));
  // Far deeper input ends at the bound without recursing into it.
  EXPECT_FALSE(Parse(std::string(100000, '[')).Ok);
}

TEST(qxJSONParser, PathHelpers) {
  EXPECT_EQ(ExtractLastPathName(u"D:\\dir\\file.txt"), u"file.txt");
  // A separator at the end is skipped first, so the name in front of it is returned.
  EXPECT_EQ(ExtractLastPathName(u"a/b/"), u"b");
  EXPECT_EQ(ExtractLastPathName(u"file"), u"file");
  EXPECT_EQ(ExtractLastPathName(u""), u"");
  EXPECT_EQ(ExtractLastPathName(u"/"), u"");
  // The flag decides whether the separator behind the parent stays: "a/b/" gives "a" or "a/".
  EXPECT_EQ(ExtractParentPath(u"a/b/", false), u"a");
  EXPECT_EQ(ExtractParentPath(u"a/b/", true), u"a/");
  EXPECT_EQ(ExtractParentPath(u"D:\\dir\\file.txt", true), u"D:\\dir\\");
  // Without a separator there is no parent, and the flag does not add one.
  EXPECT_EQ(ExtractParentPath(u"file", true), u"");
  EXPECT_EQ(ExtractParentPath(u"/x", false), u"");
  EXPECT_EQ(ExtractParentPath(u"/x", true), u"/");
  EXPECT_EQ(ExtractParentPath(u"", true), u"");
}

}  // namespace
}  // namespace kyv
