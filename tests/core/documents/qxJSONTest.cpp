/*
 * Checks the JSON tree through its public calls: text is parsed, or a tree is built by hand, and
 * then kinds, texts, names, owners and positions are read back. ParseItem keeps a parsed root in a
 * TRef, and the raw item and list pointers taken from it are good only while something still holds
 * the tree. The last two tests use Python as the reference: DumpNode flattens a parsed tree to one
 * line per node, PythonDumps runs a script that prints the same form, and CompareWithPython
 * matches them file by file. The match is on exact strings, so script and dump code must change
 * together.
 */
#include "core/documents/qxJSON.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxUTF8.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

TByteString JsonBytes(std::string_view s) {
  return TByteString(s);
}

std::string JsonText(const TByteString& b) {
  return b.ToString();
}

// Adopt takes over the reference ParseJSON returns, so the tree goes when the TRef does. A failed
// parse leaves the TRef empty, which the tests check as false.
TRef<TJSONItem> ParseItem(std::string_view text) {
  return TRef<TJSONItem>::Adopt(ParseJSON(JsonBytes(text)));
}

TEST(qxJSON, ContainersAndScalars) {
  // Empty braces and empty brackets read alike: the kind is array, yet IsObject accepts them. The
  // kind therefore does not tell which bracket stood in the text.
  for (const char* text : {"{}", "[]", " [ ] "}) {
    auto root = ParseItem(text);
    ASSERT_TRUE(root) << text;
    EXPECT_EQ(TJSONItem::Kind(root.Get()), JSONKindArray);
    EXPECT_TRUE(TJSONItem::IsObject(root.Get()));
  }
  auto arr = ParseItem("[true, null, \"x\"]");
  TJSONList* list = TJSONItem::AsList(arr.Get());
  ASSERT_EQ(list->Count(), 3);
  // Scalars keep their value as text: true is stored as "1" and null as an empty text, so only the
  // kind tells null from an empty string.
  const std::uint8_t kinds[] = {JSONKindBool, JSONKindNull, JSONKindString};
  const char* texts[] = {"1", "", "x"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TJSONItem::Kind(list->GetItem(i)), kinds[i]);
    EXPECT_EQ(JsonText(TJSONItem::GetText(list->GetItem(i))), texts[i]);
    EXPECT_TRUE(TJSONItem::GetName(list->GetItem(i)).IsEmpty());
    EXPECT_EQ(list->GetItem(i)->Index(), i);
  }
  EXPECT_EQ(list->GetItem(3), nullptr);
  EXPECT_FALSE(TJSONItem::IsObject(arr.Get()));
  // A bool converts through to a number, so true gives 1 and the default of 5 is not used.
  EXPECT_EQ(TJSONItem::AsInteger(list->GetItem(0), 5), 1);

  // Names are case-sensitive and a repeated name overwrites in place: the second "a" changes the
  // value at index 0 to 2 and adds no member, so "A" stays at index 1 and the count is 2.
  auto obj = ParseItem("{\"a\":1,\"A\":[],\"a\":2}");
  list = TJSONItem::AsList(obj.Get());
  EXPECT_EQ(TJSONItem::Kind(obj.Get()), JSONKindObject);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(JsonText(list->FindItem(u"a")->Text), "2");
  EXPECT_EQ(list->IndexOfName(u"a"), 0);
  EXPECT_EQ(list->IndexOfName(u"A"), 1);
  EXPECT_EQ(list->IndexOfName(u""), -1);
  EXPECT_EQ(JsonText(TJSONItem::GetName(list->GetItem(1))), "A");

  // A top-level scalar is a tree of its own.
  auto scalar = ParseItem(" \"s\" ");
  EXPECT_EQ(TJSONItem::AsString(scalar.Get()), u"s");
  EXPECT_EQ(scalar->Owner(), nullptr);
}

TEST(qxJSON, NumbersAreNormalised) {
  struct Case {
    const char* Text;
    std::uint8_t Kind;
    const char* Normal;
  };
  // Integers outside the signed 32-bit range become 0 but keep the integer kind: 2147483648 is one
  // above the maximum. Floats are rounded to eight decimals and lose trailing zeros, so
  // 0.1234567891 gives 0.12345679 and 1e-9 gives 0, while a negative value that rounds away keeps
  // its sign as "-0". The parser also takes forms that strict JSON forbids: leading zeros, a plus
  // sign, and a point without digits on one side.
  const Case cases[] = {
      {"007", JSONKindInteger, "7"},
      {"+7", JSONKindInteger, "7"},
      {"-2147483648", JSONKindInteger, "-2147483648"},
      {"2147483648", JSONKindInteger, "0"},
      {"99999999999", JSONKindInteger, "0"},
      {"1.5e3", JSONKindFloat, "1500"},
      {"0.1234567891", JSONKindFloat, "0.12345679"},
      {"1e-9", JSONKindFloat, "0"},
      {"-1e-9", JSONKindFloat, "-0"},
      {"2.50", JSONKindFloat, "2.5"},
      {"-.5", JSONKindFloat, "-0.5"},
      {"1.", JSONKindFloat, "1"},
  };
  for (const auto& c : cases) {
    auto item = ParseItem(c.Text);
    ASSERT_TRUE(item) << c.Text;
    EXPECT_EQ(TJSONItem::Kind(item.Get()), c.Kind) << c.Text;
    EXPECT_EQ(JsonText(item->Text), c.Normal) << c.Text;
  }
  auto f = ParseItem("2.5");
  // A float is not truncated to an integer: 2.5 answers with the default, -1. The other direction
  // does convert, so the integer 7 reads as 7.0.
  EXPECT_EQ(TJSONItem::AsInteger(f.Get(), -1), -1);
  EXPECT_EQ(TJSONItem::AsFloat(f.Get(), 0), 2.5);
  auto i = ParseItem("7");
  EXPECT_EQ(TJSONItem::AsFloat(i.Get(), 0), 7.0);
  // The temporary TRef lives to the end of the full expression, which keeps the item alive while
  // GetText reads it through the raw pointer.
  EXPECT_EQ(JsonText(TJSONItem::GetText(TRef<TJSONItem>::Adopt(NewJSONFloat(0.1, 16)).Get())),
            "0.1");
}

TEST(qxJSON, FailedParsesGiveNil) {
  for (const char* text : {"", "{", "[1,,2]", "nil", "{\"a\" 1}"})
    EXPECT_FALSE(ParseItem(text)) << text;
  // The limit is inclusive: exactly MaxJSONDepth nested arrays parse, and one more level fails
  // although its brackets match.
  EXPECT_TRUE(ParseItem(std::string(MaxJSONDepth, '[') + std::string(MaxJSONDepth, ']')));
  EXPECT_FALSE(ParseItem(std::string(MaxJSONDepth + 1, '[') + std::string(MaxJSONDepth + 1, ']')));
  // Nesting 100,000 deep fails cleanly.
  std::string deep;
  // Each round opens an object and an array and nothing is closed. The text is malformed anyway,
  // so what counts is that the parser returns a failure instead of using up the stack on the way
  // down.
  for (int n = 0; n < 100000; ++n) deep += "{\"a\":[";
  EXPECT_FALSE(ParseItem(deep));
}

TEST(qxJSON, Paths) {
  auto root = ParseItem("{\"a\":{\"b\":3}}");
  EXPECT_EQ(JsonText(TJSONItem::FindPath(root.Get(), u"a.b")->Text), "3");
  // Empty parts inside a path are skipped, so both spellings reach the same node, not just an
  // equal one.
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"a..b"), TJSONItem::FindPath(root.Get(), u"a.b"));
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"a.c"), nullptr);
  // A path cannot go through a scalar: "a.b" is the number 3, so asking for "c" below it gives
  // null.
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"a.b.c"), nullptr);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"A.b"), nullptr);
  // An empty path names the starting item itself, while a null start gives null.
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u""), root.Get());
  EXPECT_EQ(TJSONItem::FindPath(nullptr, u"a"), nullptr);

  auto built = TRef<TJSONItem>::Adopt(NewJSONObject());
  // The missing containers "x" and "x.y" are made on the way. They report the object kind because
  // they hold a named member.
  TJSONItem::SetPathItem(built.Get(), u"x.y.z", NewJSONInteger(5));
  TJSONItem* z = TJSONItem::FindPath(built.Get(), u"x.y.z");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(JsonText(z->Text), "5");
  EXPECT_EQ(TJSONItem::Kind(TJSONItem::FindPath(built.Get(), u"x.y")), JSONKindObject);

  // A scalar in the middle of a path gives way to a container appended at the end.
  auto mixed = ParseItem("{\"p\":1,\"q\":2}");
  TJSONItem::SetPathItem(mixed.Get(), u"p.r", NewJSONBool(true));
  TJSONList* list = TJSONItem::AsList(mixed.Get());
  // The scalar "p" leaves index 0, which moves "q" down to 0, and the new container named "p" goes
  // in at index 1. The count stays 2 but the order changes, so indexes taken before the call no
  // longer hold.
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(JsonText(list->GetName(0)), "q");
  EXPECT_EQ(JsonText(list->GetName(1)), "p");
  EXPECT_EQ(JsonText(TJSONItem::FindPath(mixed.Get(), u"p.r")->Text), "1");

  // No container, or an empty last part: the new item is released.
  auto scalar = ParseItem("1");
  // SetPathItem takes the item over whether or not it finds a place for it, so a caller must not
  // release it after a call that stored nothing.
  TJSONItem::SetPathItem(scalar.Get(), u"a", NewJSONNull());
  TJSONItem::SetPathItem(built.Get(), u"x.", NewJSONNull());
  EXPECT_EQ(TJSONItem::ForcePath(scalar.Get(), u"a"), nullptr);
  // A container that already exists is returned as it is, with its members, and not replaced.
  EXPECT_EQ(TJSONItem::ForcePath(built.Get(), u"x.y"), TJSONItem::FindPath(built.Get(), u"x.y"));
  std::u16string path = u"k.l.m";
  // The path is both input and output: the containers for "k" and "k.l" are made, the inner one is
  // returned, and path is cut down to its last part, "m". Without a dot the starting item itself
  // is the parent.
  TJSONItem* parent = JSONForceParentPath(built.Get(), path);
  EXPECT_EQ(path, u"m");
  EXPECT_EQ(parent, TJSONItem::FindPath(built.Get(), u"k.l"));
  path = u"single";
  EXPECT_EQ(JSONForceParentPath(built.Get(), path), built.Get());
}

TEST(qxJSON, ListsKeepNamesParallel) {
  auto root = TRef<TJSONItem>::Adopt(NewJSONObject());
  TJSONList* list = root->GetList();
  EXPECT_EQ(list->AddItem(NewJSONInteger(0)), 0);
  EXPECT_EQ(list->Add(JsonBytes("b"), NewJSONInteger(1)), 1);
  EXPECT_EQ(list->AddItem(NewJSONInteger(2)), 2);
  // Entries exist for indexes 0 and 1 only, up to the last named member, so NameCount can be
  // smaller than Count.
  EXPECT_EQ(list->NameCount(), 2);  // unnamed members at the end have no entry
  EXPECT_TRUE(list->GetName(0).IsEmpty());
  // Inserting at the front has to shift the names along with the items: "b" moves from index 1 to
  // 2. If only the items moved, the name would end up on the wrong member.
  EXPECT_TRUE(list->InsertItem(0, NewJSONInteger(-1)));
  // Index 9 is refused in a list of four. A refused insert does not take the item over, so the
  // TRef here still has to release it.
  EXPECT_FALSE(list->InsertItem(9, TRef<TJSONItem>::Adopt(NewJSONNull()).Get()));
  EXPECT_EQ(list->IndexOfName(u"b"), 2);
  EXPECT_EQ(JsonText(list->GetName(2)), "b");
  EXPECT_EQ(list->FindItem(u"b")->Index(), 2);

  // Moving a member from one list to another takes its old name off.
  auto other = TRef<TJSONItem>::Adopt(NewJSONArray());
  TJSONItem* b = list->FindItem(u"b");
  // AddItem takes the member out of its former list first, so an item has one owner at a time. The
  // old list goes from -1, 0, 1, 2 to -1, 0, 2.
  EXPECT_EQ(other->GetList()->AddItem(b), 0);
  EXPECT_EQ(b->Owner(), other->GetList());
  EXPECT_EQ(list->IndexOfName(u"b"), -1);
  EXPECT_EQ(list->Count(), 3);

  // Releasing a member removes it; Extract hands it over.
  list->GetItem(0)->Free();
  // Freeing the -1 at the front moves 0 to index 0 and 2 to index 1, where Extract finds it.
  EXPECT_EQ(JsonText(list->GetItem(0)->Text), "0");
  // Extract passes the list's reference to the caller, so it is adopted here, and the item no
  // longer has an owner.
  TRef<TJSONItem> taken = TRef<TJSONItem>::Adopt(list->Extract(1));
  EXPECT_EQ(JsonText(taken->Text), "2");
  EXPECT_EQ(taken->Owner(), nullptr);
  EXPECT_EQ(list->Extract(5), nullptr);
  // Without a list the add answers -1 and leaves the item with the caller, whose TRef still
  // releases it.
  EXPECT_EQ(TJSONList::AddItem(nullptr, taken.Get()), -1);
  EXPECT_EQ(TJSONList::Add(nullptr, JsonBytes("n"), taken.Get()), -1);

  // ForceObject keeps a container and replaces a scalar.
  list->Add(JsonBytes("c"), NewJSONString(JsonBytes("s")));
  TJSONItem* c = list->ForceObject(JsonBytes("c"));
  // The container that replaces the string is empty, hence the array kind even though the call is
  // named ForceObject. The second call finds a container and returns the same pointer.
  EXPECT_EQ(TJSONItem::Kind(c), JSONKindArray);
  EXPECT_EQ(list->ForceObject(JsonBytes("c")), c);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->NameCount(), 0);
}

// The static readers accept a null item and answer with zero, null, an empty text or the caller's
// default, so the result of a lookup can be passed on without a check.
TEST(qxJSON, NilReaders) {
  EXPECT_EQ(TJSONItem::Kind(nullptr), 0);
  EXPECT_EQ(TJSONItem::AsList(nullptr), nullptr);
  EXPECT_TRUE(TJSONItem::GetText(nullptr).IsEmpty());
  EXPECT_TRUE(TJSONItem::GetName(nullptr).IsEmpty());
  EXPECT_EQ(TJSONItem::AsString(nullptr), u"");
  EXPECT_EQ(TJSONItem::AsInteger(nullptr, 3), 3);
  EXPECT_EQ(TJSONItem::AsFloat(nullptr, 3.5), 3.5);
  EXPECT_FALSE(TJSONItem::IsObject(nullptr));
}

// The flat node list of json_dump.py: depth, kind, name and text per node, names and texts
// as UTF-16 units (printable ASCII but the backslash as such, the rest as \uXXXX).
std::string Escape(const TByteString& bytes) {
  // Going through UTF-16 makes a character above U+FFFF come out as two escapes, one for each
  // surrogate.
  std::u16string units;
  EXPECT_TRUE(TryUTF8BufferToUTF16(bytes.Span(), 0, bytes.Length(), units));
  std::string out;
  for (char16_t u : units) {
    // The space, 0x20, lies just below this range and is escaped too. Spaces separate the fields
    // and newlines end a node, so neither may appear raw in a name or text.
    if (u >= 0x21 && u <= 0x7E && u != u'\\') {
      out += static_cast<char>(u);
    } else {
      // An escape is six characters and a terminator. Four hex digits are enough for any UTF-16
      // unit.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
      out += buffer;
    }
  }
  return out;
}

// Writes the node before its children, so order and depth together describe the tree. The name
// comes from the caller because the list keeps it by index; the root gets an empty one. For
// {"a":1} the second line holds depth 1, the integer kind, "a" and "1". Recursion ends where
// AsList gives null.
void DumpNode(const TJSONItem* item, const TByteString& name, int depth, std::string& out) {
  out += std::to_string(depth) + " " + std::to_string(TJSONItem::Kind(item)) + " " + Escape(name) +
         " " + Escape(item->Text) + "\n";
  if (TJSONList* list = TJSONItem::AsList(item)) {
    for (std::int32_t i = 0; i < list->Count(); ++i)
      DumpNode(list->GetItem(i), list->GetName(i), depth + 1, out);
  }
}

// Python's json module's view of the files, one dump per file.
std::map<std::string, std::string> PythonDumps(const std::vector<std::string>& files) {
  std::string command = "/usr/bin/python3 '" + kyvtest::SourceDir().string() +
                        "/tests/core/documents/data/json_dump.py'";
  for (const auto& f : files) command += " '" + f + "'";
  std::map<std::string, std::string> dumps;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty map makes the size check in CompareWithPython fail, so a script that could not start
  // does not pass unnoticed.
  if (!pipe) return dumps;
  std::string output;
  char buffer[65536];
  // The pipe is read to its end before pclose, which waits for the script; a script blocked on a
  // full pipe would never exit.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::string current;
  std::size_t position = 0;
  while (position < output.size()) {
    std::size_t end = output.find('\n', position);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(position, end - position);
    position = end + 1;
    // A "# " line names the file that the following lines belong to. Node lines start with a depth
    // number and cannot be taken for one.
    if (line.rfind("# ", 0) == 0) {
      current = line.substr(2);
      // The bare lookup creates the entry, so a file counts in the map even when no node line
      // follows.
      dumps[current];
    } else {
      dumps[current] += line + "\n";
    }
  }
  return dumps;
}

void CompareWithPython(const std::vector<std::string>& files) {
  auto expected = PythonDumps(files);
  // Results are keyed by path, so the paths must be distinct and the script must repeat them
  // exactly as they were passed.
  ASSERT_EQ(expected.size(), files.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    auto root = ParseItem(kyvtest::ReadFileBytes(file));
    // The assertion leaves this function, so the files after one that does not parse are not
    // compared.
    ASSERT_TRUE(root);
    std::string dump;
    DumpNode(root.Get(), TByteString(), 0, dump);
    EXPECT_EQ(dump, expected[file]);
  }
}

TEST(qxJSON, ShippedFilesReadAsPythonReadsThem) {
  if (!std::filesystem::exists("/usr/bin/python3")) KYV_SKIP_MISSING("/usr/bin/python3 missing");
  // From cmake-data, libegl-mesa0 and iso-codes, which tools/setup.sh installs.
  const char* candidates[] = {
      "/usr/share/cmake-3.25/Help/manual/presets/example.json",
      "/usr/share/cmake-3.25/Help/manual/presets/schema.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v10_CL.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v10_Cuda.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v10_CudaHost.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v10_Link.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v10_NASM.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v11_RC.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v12_MASM.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v140_CSharp.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v141_Link.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v142_CL.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v143_CL.json",
      "/usr/share/cmake-3.25/Templates/MSBuild/FlagTables/v14_LIB.json",
      "/usr/share/glvnd/egl_vendor.d/50_mesa.json",
      "/usr/share/iso-codes/json/iso_639-3.json",
      "/usr/share/iso-codes/json/iso_639-2.json",
      "/usr/share/iso-codes/json/iso_639-5.json",
      "/usr/share/iso-codes/json/iso_3166-1.json",
      "/usr/share/iso-codes/json/iso_3166-2.json",
      "/usr/share/iso-codes/json/iso_4217.json",
      "/usr/share/iso-codes/json/iso_15924.json",
      "/usr/share/iso-codes/json/schema-3166-1.json",
      "/usr/share/iso-codes/json/schema-639-3.json",
  };
  std::vector<std::string> files;
  for (const char* f : candidates)
    if (std::filesystem::is_regular_file(f)) files.push_back(f);
  // The list has 24 entries, so up to four may be absent before the test is skipped.
  if (files.size() < 20)
    GTEST_SKIP() << "only " << files.size() << " of the listed JSON files are installed";
  CompareWithPython(files);
}

TEST(qxJSON, NumbersAndEscapesReadAsPythonReadsThem) {
  if (!std::filesystem::exists("/usr/bin/python3")) KYV_SKIP_MISSING("/usr/bin/python3 missing");
  kyvtest::TempDir dir;
  auto file = (dir / "values.json").string();
  kyvtest::WriteFileBytes(
      file,
      "{\"ints\": [0, -0, 7, -12, 2147483647, -2147483648, 2147483648, -2147483649, "
      "12345678901234567890],\n"
      " \"floats\": [1.5, -0.25, 3.14159265358979, 1e-9, -1e-9, 123456.789e-3, 2.5E+2, "
      "1E2, 100.0, 0.0, -7.5e-1],\n"
      " \"strings\": [\"\", \"tab\\there\", \"\\u00e9\\u20ac\", \"\\ud83d\\ude00\", "
      "\"\xF0\x9F\x98\x80 raw\", \"q\\\"b\\\\s\\/\", \"\\u0000\"],\n"
      " \"nested\": {\"a\": {\"b\": [[], {}, [null, true, false]]}},\n"
      " \"dup\": 1, \"other\": 2, \"dup\": 3, \"Dup\": 4}\n");
  CompareWithPython({file});
}

}  // namespace
}  // namespace kyv
