/*
 * Checks an INI document tree by loading text, changing the tree, and comparing its dump, its
 * saved bytes or single lookups with literal expectations. Load builds a document from bytes and
 * runs CheckInvariants on it; LoadUTF8 puts a byte-order mark in front and goes through Load. Dump
 * shows the structure and Save the writer's text, so a parsing change can be told from a
 * formatting one. Several tests that add, move or remove nodes run CheckInvariants again, because
 * indexes and parents must survive the change. The last two tests read real files from disk.
 */
#include "core/documents/qxIni.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinNls.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

TByteString B(std::string_view s) {
  return TByteString(s);
}

std::string S(const TByteString& b) {
  return b.ToString();
}

// The tree as text: "name=value" for value items, "#text" for raw lines, and for lists a
// class letter (F document, S section, O object, L list), "name:type" and the children in
// braces.
std::string Dump(const TIniItem* node) {
  const TIniList* list = node->AsList();
  if (!list) {
    // A blank line is an unnamed item with an empty value, so it shows as a bare "#".
    if (node->Name().IsEmpty()) return "#" + S(node->Value);
    return S(node->Name()) + "=" + S(node->Value);
  }
  std::string out;
  if (dynamic_cast<const TIniFile*>(list))
    out = "F";
  else if (dynamic_cast<const TIniSection*>(list))
    out = "S";
  else if (dynamic_cast<const TIniObject*>(list))
    out = "O";
  else
    out = "L";
  // Value holds the type of an object, so "object o:T" starts "O(o:T){", while a plain section S
  // starts "S(S:){" with nothing behind the colon.
  out += "(" + S(list->Name()) + ":" + S(list->Value) + "){";
  // This recurses once per level of lists, which is why the deep nesting test measures its tree
  // with NestingDepth instead.
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    if (i) out += ",";
    out += Dump(list->Item(i));
  }
  return out + "}";
}

// Checks the bookkeeping every list keeps: indexes, parents, InsertPos, object and section
// indexes.
void CheckInvariants(const TIniList* list) {
  // A worklist replaces recursion, so the depth of the tree costs no stack. The ASSERT macros
  // return from this function at the first mismatch, which needs a void return type; the calling
  // test carries on.
  std::vector<const TIniList*> todo{list};
  while (!todo.empty()) {
    const TIniList* l = todo.back();
    todo.pop_back();
    ASSERT_GE(l->InsertPos(), 0);
    // InsertPos may equal Count, which is the place behind the last child.
    ASSERT_LE(l->InsertPos(), l->Count());
    // The number of objects met so far is also the index the next one must have: with children
    // value, object, value, object, the objects must carry 0 and 1.
    std::int32_t objects = 0, named = 0;
    for (std::int32_t i = 0; i < l->Count(); ++i) {
      const TIniItem* child = l->Item(i);
      ASSERT_EQ(child->Parent(), l);
      ASSERT_EQ(child->Index(), i);
      // Lists count as named children too when they have a name; raw lines and unnamed objects do
      // not.
      if (!child->Name().IsEmpty()) ++named;
      if (auto* o = dynamic_cast<const TIniObject*>(child)) {
        ASSERT_EQ(TObjectList::GetObject(l->Objects(), objects), o);
        ASSERT_EQ(o->ObjectIndex(), objects);
        ++objects;
      }
      if (const TIniList* sub = child->AsList()) todo.push_back(sub);
    }
    // The loop proves that each object present is indexed. Comparing the totals also catches index
    // entries left behind by objects that are gone.
    ASSERT_EQ(TObjectList::Count(l->Objects()), objects);
    ASSERT_EQ(l->NamedCount(), named);
    // Only a document keeps a section index. It needs the same two-way check as the objects: right
    // order within the loop, then equal totals.
    if (auto* doc = dynamic_cast<const TIniFile*>(l)) {
      std::int32_t sections = 0;
      for (std::int32_t i = 0; i < doc->Count(); ++i) {
        if (auto* s = dynamic_cast<const TIniSection*>(doc->Item(i))) {
          ASSERT_EQ(doc->Sections()->GetSection(sections), s);
          ASSERT_EQ(s->SectionIndex(), sections);
          ++sections;
        }
      }
      ASSERT_EQ(doc->Sections()->Count(), sections);
    }
  }
}

TRef<TIniFile> Load(const std::string& bytes) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(bytes);
  // A failed load is recorded but the document is still returned, because an ASSERT cannot be used
  // in a function that returns a value.
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  CheckInvariants(doc.Get());
  return doc;
}

// UTF-8 text through the loader (with its byte-order mark).
TRef<TIniFile> LoadUTF8(const std::string& text) {
  // The mark selects UTF-8. Without one the bytes are read in the system's code page, as the last
  // part of ByteOrderMarksGiveTheSameTree shows.
  return Load("\xEF\xBB\xBF" + text);
}

std::string Save(TIniFile* doc) {
  // With false the text comes without a byte-order mark, so golden strings need none, and reading
  // the result back takes LoadUTF8 rather than Load.
  return S(doc->SaveToBytes(false));
}

struct GoldenCase {
  const char* Name;
  std::string Input;
  std::string Golden;
};

// In the reopening case "[s]" adds C=3 to the existing [S]. The later "[T]" stands inside the open
// object o, so it only closes that object: m=2 lands in [S] behind o, not in [t]. Sections with an
// empty name are not reopened; each "[]" starts another one.
TEST(qxIni, ParseThenSaveGivesTheGoldenBytes) {
  // Serves as both input and golden text, so it must already be in the writer's form: two blanks
  // of indent per object level, CRLF line ends and an "end" for each object.
  const std::string canonical =
      "; KYV project\r\n"
      "\r\n"
      "[Main]\r\n"
      "minorversion=34\r\n"
      "opt_repeat=1\r\n"
      "opt_scr_caption=Caf\xC3\xA9 = Demo \\ \xF0\x9F\x98\x80\r\n"
      "\r\n"
      "[Times]\r\n"
      "t1=0,5000\r\n"
      "object Slide1:TKyvSlide\r\n"
      "  Duration=5000\r\n"
      "  ; per-slide comment\r\n"
      "  object Picture:TKyvImage\r\n"
      "    FileName=%APPPATH%\\pic.jpg\r\n"
      "    object\r\n"
      "    end\r\n"
      "  end\r\n"
      "  Caption=Hello\r\n"
      "end\r\n"
      "[]\r\n"
      "x=\r\n";
  // In the second case only the first "=" splits a line, so Key gets "some value = x" with the
  // outer blanks trimmed. "\n\r" counts as one line end, which leaves a single blank line in front
  // of "=x". A "[abc" without its bracket and an "end" with no open object stay as raw lines, and
  // text behind "]" or behind a closing "end" is dropped. Objects still open at the end of the
  // text are closed by the writer.
  const GoldenCase cases[] = {
      {"canonical text is kept byte for byte", canonical, canonical},
      {"blanks, mixed line ends and unclosed objects",
       "  Key  =  some value = x  \n"
       "\tIndented=1\r"
       ";c  \n\r"
       "   \r\n"
       "=x\r"
       "just text\n"
       "[abc\n"
       "[ My Section ]  trailing\r\n"
       "OBJECT  Box : TFrame\n"
       "  k = v \n"
       "      object  inner\n"
       "end ; closes inner\n"
       "\t;deep comment\n"
       "end\n"
       "empty=\n"
       "end\n"
       "object open:T\n"
       "a=1",
       "Key=some value = x\r\n"
       "Indented=1\r\n"
       ";c\r\n"
       "\r\n"
       "=x\r\n"
       "just text\r\n"
       "[abc\r\n"
       "[My Section]\r\n"
       "object Box:TFrame\r\n"
       "  k=v\r\n"
       "  object inner\r\n"
       "  end\r\n"
       "  ;deep comment\r\n"
       "end\r\n"
       "empty=\r\n"
       "end\r\n"
       "object open:T\r\n"
       "  a=1\r\n"
       "end\r\n"},
      {"sections are reopened by name, a section line ends an object",
       "A=1\n[S]\nB=2\n[t]\nT=1\n[s]\nC=3\nobject o:T\nk=1\n[T]\nm=2\n[]\nu=1\n[]\nv=2\n",
       "A=1\r\n[S]\r\nB=2\r\nC=3\r\nobject o:T\r\n  k=1\r\nend\r\nm=2\r\n[t]\r\nT=1\r\n"
       "[]\r\nu=1\r\n[]\r\nv=2\r\n"},
      {"object names and types",
       "object a:b:TPanel\nend\nobject\nend\nobject:TA\nend\nobject x\nend\nobject  y :\nend\n",
       "object a:b:TPanel\r\nend\r\nobject\r\nend\r\nobject :TA\r\nend\r\nobject x\r\nend\r\n"
       "object y\r\nend\r\n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = LoadUTF8(c.Input);
    std::string saved = Save(doc.Get());
    EXPECT_EQ(saved, c.Golden);
    // The writer's output reads back to the same tree.
    auto again = LoadUTF8(saved);
    EXPECT_EQ(Dump(again.Get()), Dump(doc.Get()));
    // Saving must reach a fixed point after one pass: normalised text is not changed again.
    EXPECT_EQ(Save(again.Get()), saved);
  }
}

TEST(qxIni, ParseBuildsTheTreeTheLinesDescribe) {
  // "[s]" differs from "[S]" only in case and reopens it, so C=3 follows the comment in one
  // section. "object:U" has an empty name and the type U.
  auto doc = LoadUTF8("A=1\n[S]\nB=2\n;c\n[s]\nC=3\nobject o:T\n  k=1\n  object:U\n  end\nend\n");
  EXPECT_EQ(Dump(doc.Get()), "F(:){A=1,S(S:){B=2,#;c,C=3,O(o:T){k=1,O(:U){}}}}");
  ASSERT_EQ(doc->Sections()->Count(), 1);
  TIniSection* s = doc->FindSection(u"s");
  ASSERT_NE(s, nullptr);
  // The lookup by name and the section index must yield the same node, not an equal copy.
  EXPECT_EQ(s, doc->Sections()->GetSection(0));
  EXPECT_EQ(s->ReadString(u"c", u"?"), u"3");
  // An empty section name addresses the document's own keys.
  EXPECT_EQ(doc->ReadString(u"", u"a", u"?"), u"1");
  EXPECT_EQ(doc->ReadInteger(u"S", u"B", 0), 2);
  // A key of the document is no key of its sections and the other way round.
  EXPECT_EQ(doc->ReadString(u"S", u"A", u"?"), u"?");
  EXPECT_EQ(doc->ReadString(u"", u"B", u"?"), u"?");
}

// A value longer than the cap leaves its line out: the key reads as absent and the lines around
// it are read as usual. A value at the cap and a raw line of any length are kept.
TEST(qxIni, ValuesAboveTheCapAreLeftOut) {
  // Big exceeds the cap by one byte and K by two, while Edge meets it exactly. The long line
  // without "=" is no value, so the cap does not apply to it.
  const std::string atCap(MaxIniValueSize, 'v');
  const std::string text = "[S]\nA=1\nBig=" + atCap + "x\nEdge=" + atCap + "\n" + atCap +
                           "x\nobject o:T\n  K=" + atCap + "yy\n  L=2\nend\nB=3\n";
  auto doc = LoadUTF8(text);
  TIniSection* s = doc->FindSection(u"S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ReadString(u"A", u"?"), u"1");
  // The item itself must be missing; a default from ReadString alone would not rule out an item
  // that exists but cannot be read.
  EXPECT_EQ(s->FindItem(u"Big"), nullptr);
  EXPECT_EQ(s->ReadString(u"Big", u"?"), u"?");
  ASSERT_NE(s->FindItem(u"Edge"), nullptr);
  EXPECT_EQ(s->FindItem(u"Edge")->Value.Length(), MaxIniValueSize);
  EXPECT_EQ(s->ReadString(u"B", u"?"), u"3");
  TIniObject* o = s->FindObject(u"o");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->FindItem(u"K"), nullptr);
  EXPECT_EQ(o->ReadString(u"L", u"?"), u"2");
  // A, Edge, the raw line, o and B.
  EXPECT_EQ(s->Count(), 5);
}

TEST(qxIni, ByteOrderMarksGiveTheSameTree) {
  // Holds sequences of two, three and four bytes, so the conversion is tried on each length, in a
  // section name as well as in values.
  const std::string utf8 = "k=Caf\xC3\xA9\r\n[S\xC3\x9C]\r\nx=\xE2\x82\xAC \xF0\x9F\x98\x80\r\n";
  std::u16string wide = UTF8ToUTF16(utf8);
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : wide) {
    // UTF-16 with the mark FF FE stores the low byte first: U+00E9 becomes E9 00.
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  auto a = Load("\xEF\xBB\xBF" + utf8);
  auto b = Load(utf16);
  // The system writes a supplementary character as two three-byte sequences.
  const std::string expected =
      "k=Caf\xC3\xA9\r\n[S\xC3\x9C]\r\nx=\xE2\x82\xAC \xED\xA0\xBD\xED\xB8\x80\r\n";
  EXPECT_EQ(Save(b.Get()), expected);
  EXPECT_EQ(Dump(a.Get()), "F(:){k=Caf\xC3\xA9,S(S\xC3\x9C:){x=\xE2\x82\xAC \xF0\x9F\x98\x80}}");
  // The two defaults differ on purpose. If the key were missing from both documents, the results
  // would be "" and "?" and the comparison would fail.
  EXPECT_EQ(a->ReadString(u"s\u00FC", u"X", u""), b->ReadString(u"S\u00DC", u"x", u"?"));
  // Names match without regard to case beyond ASCII as well, and the two three-byte sequences read
  // back as one supplementary character.
  EXPECT_EQ(b->ReadString(u"s\u00FC", u"X", u""), u"\u20AC \U0001F600");

  // Bytes without a mark depend on the system's code page, so the expectation holds only under
  // 1252, where E9, DC and 80 are the letters and the euro sign saved below.
  if (win::GetACP() == 1252) {
    auto c = Load("k=Caf\xE9\r\n[S\xDC]\r\nx=\x80\r\n");
    EXPECT_EQ(Save(c.Get()), "k=Caf\xC3\xA9\r\n[S\xC3\x9C]\r\nx=\xE2\x82\xAC\r\n");
  }
}

TEST(qxIni, DuplicateKeysFindTheLast) {
  // The second pair of names differs in the case of a non-ASCII letter, so folding only ASCII
  // would leave two distinct keys and find 3 instead of 4.
  auto doc = LoadUTF8("A=1\na=2\n\xC3\x84PFEL=3\n\xC3\xA4pfel=4\n");
  EXPECT_EQ(S(TIniItem::GetValueBytes(doc->FindItem(u"A"))), "2");
  // Index 1 is the second line: the earlier duplicate stays in the list and is merely not the one
  // found.
  EXPECT_EQ(doc->FindItem(u"A")->Index(), 1);
  EXPECT_EQ(doc->ReadString(u"\u00C4pfel", u"?"), u"4");
  EXPECT_EQ(doc->FindItem(u""), nullptr);
  EXPECT_EQ(doc->FindItem(u"missing"), nullptr);
  // The static forms accept a null list and answer as if the key were absent.
  EXPECT_EQ(TIniList::FindItem(nullptr, u"A"), nullptr);
  EXPECT_EQ(TIniList::ReadString(nullptr, u"A", u"d"), u"d");
}

TEST(qxIni, ManyKeysStayFoundWhileTheListChanges) {
  auto list = MakeRef<TIniObject>();
  for (int i = 0; i < 1000; ++i) {
    std::u16string name =
        u"key" + std::u16string(1, u'A' + i % 26) + UTF8ToUTF16(std::to_string(i));
    list->ForceItem(name);
    // Searching while the list still grows makes sure that whatever a lookup sets up keeps pace
    // with items added after it.
    if (i % 100 == 0) {
      ASSERT_NE(list->FindItem(u"KEYA0"), nullptr);
    }
  }
  // Lists go in front of some of them, and some are removed again.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(list->InsertItem(i * 7, new TIniObject()));
  // Steps of three from 0 to 999 remove 334 items. The names are built as "KEYb27" where the list
  // holds "keyB27", so each lookup also has to ignore case, and the objects inserted before have
  // already shifted the indexes.
  for (int i = 0; i < 1000; i += 3) {
    std::u16string name =
        u"KEY" + std::u16string(1, u'a' + i % 26) + UTF8ToUTF16(std::to_string(i));
    TIniItem* item = list->FindItem(name);
    ASSERT_NE(item, nullptr) << i;
    item->Free();  // the list's reference: the item leaves the list
  }
  CheckInvariants(list.Get());
  for (int i = 0; i < 1000; ++i) {
    std::u16string name =
        u"key" + std::u16string(1, u'a' + i % 26) + UTF8ToUTF16(std::to_string(i));
    // Removed keys must be gone and the others still found, even though most positions have
    // changed since they were added.
    EXPECT_EQ(list->FindItem(name) != nullptr, i % 3 != 0) << i;
  }
  // 1000 keys less 334 removed plus 50 objects gives 716 children.
  EXPECT_EQ(list->Count(), 1000 - 334 + 50);
  EXPECT_EQ(TObjectList::Count(list->Objects()), 50);
}

TEST(qxIni, IndexedItems) {
  // The number must be written in its plain decimal form: "item03" is a different key, so index 3
  // finds "a" although a later line looks similar, and "item3x" does not count either.
  auto doc = LoadUTF8("ITEM3=a\nitem03=b\nitem3x=c\nitem0=d\nitem-4=e\n");
  EXPECT_EQ(S(doc->FindIndexedItem(u"item", 3)->Value), "a");
  EXPECT_EQ(S(doc->FindIndexedItem(u"item", 0)->Value), "d");
  EXPECT_EQ(S(doc->FindIndexedItem(u"Item", -4)->Value), "e");
  EXPECT_EQ(doc->FindIndexedItem(u"item", 30), nullptr);
  // The whole rest of the name has to be the number; behind "ite" the rest would be "m3".
  EXPECT_EQ(doc->FindIndexedItem(u"ite", 3), nullptr);
  EXPECT_EQ(TIniList::FindIndexedItem(nullptr, u"item", 3), nullptr);

  TIniItem* created = doc->ForceIndexedItem(u"item", 12);
  // The new name is the given prefix with the number appended; the second call finds it in another
  // case instead of adding a duplicate.
  EXPECT_EQ(S(created->Name()), "item12");
  EXPECT_EQ(created->Index(), 5);
  EXPECT_EQ(doc->ForceIndexedItem(u"ITEM", 12), created);
  EXPECT_EQ(doc->FindItem(u"item12"), created);
}

TEST(qxIni, ForcedItemsGoBehindTheLastValue) {
  auto doc = LoadUTF8("[S]\nK=1\n\n[T]\n");
  TIniSection* s = doc->FindSection(u"S");
  TIniItem* j = s->ForceItem(u"J");
  // The new key takes index 1, directly behind K, so the blank line that separates the sections
  // stays last.
  EXPECT_EQ(j->Index(), 1);
  EXPECT_EQ(s->ForceItem(u"j"), j);
  // An empty name is refused with null, since an unnamed item would be a raw line.
  EXPECT_EQ(s->ForceItem(u""), nullptr);
  EXPECT_EQ(Save(doc.Get()), "[S]\r\nK=1\r\nJ=\r\n\r\n[T]\r\n");

  auto empty = MakeRef<TIniFile>();
  EXPECT_EQ(empty->FindSection(u""), empty.Get());
  EXPECT_EQ(empty->ForceSection(u""), empty.Get());
  EXPECT_EQ(empty->FindSection(u"New"), nullptr);
  // Writing creates the missing section and the key in one call.
  empty->WriteString(u"New", u"K", u"value");
  empty->WriteInteger(u"New", u"N", -5);
  // A section made by a write carries a closing blank line, and both keys go in front of it.
  EXPECT_EQ(Save(empty.Get()), "[New]\r\nK=value\r\nN=-5\r\n\r\n");
  CheckInvariants(empty.Get());
}

TEST(qxIni, Paths) {
  auto doc = MakeRef<TIniFile>();
  // Creates what is missing along the way: section S, object obj in it and the key. The dump below
  // shows the new section's blank line as "#".
  TIniItem* key = doc->ItemByPath(u"S:obj:key");
  ASSERT_NE(key, nullptr);
  TIniItem::WriteString(key, u"v");
  EXPECT_EQ(Dump(doc.Get()), "F(:){S(S:){O(obj:){key=v},#}}");
  // With the last argument false nothing is created and a missing part gives null. The empty
  // middle part still reaches the key inside obj, the only object of the section.
  EXPECT_EQ(IniFindPath(doc.Get(), u"s::KEY", u':', false), key);
  // An empty last part stands for the object reached so far.
  EXPECT_EQ(IniFindPath(doc.Get(), u"S:obj:", u':', false), key->Parent());
  EXPECT_EQ(IniFindPath(doc.Get(), u"S:other:key", u':', false), nullptr);
  // The empty first part stays in the document, where S is not found as an item although a section
  // has that name.
  EXPECT_EQ(IniFindPath(doc.Get(), u":S", u':', false), nullptr);
  EXPECT_EQ(IniFindPath(doc.Get(), u"S", u':', false), doc->FindSection(u"S"));
  EXPECT_EQ(IniFindPath(doc.Get(), u"", u':', false), doc.Get());
  EXPECT_EQ(IniFindPath(nullptr, u"S", u':', true), nullptr);
  // Every part but the last names an object.
  EXPECT_EQ(IniFindPath(doc.Get(), u"S:obj:key:x", u':', false), nullptr);
  // The style system walks with "." and an empty document part stands for the document.
  TIniItem* rootKey = IniFindPath(doc.Get(), u".top", u'.', true);
  EXPECT_EQ(rootKey->Parent(), doc.Get());
  CheckInvariants(doc.Get());
}

TEST(qxIni, ObjectIndexes) {
  auto doc =
      LoadUTF8("[S]\na=1\nobject A:T1\nend\nb=2\nobject B:T2\nend\nobject a:T2\nend\n;tail\n");
  TIniSection* s = doc->FindSection(u"S");
  std::vector<std::string> names;
  // The walk follows list order and passes over the plain values between the objects.
  for (TIniObject* o = s->FirstObject(); o; o = s->NextObject(o)) names.push_back(S(o->Name()));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a"}));
  // A and a are the same name, so the last one wins, as with duplicate keys.
  EXPECT_EQ(S(s->FindObject(u"a")->Value), "T2");
  // Name and type must both match, again without regard to case. That skips the later a:T2 and
  // gives the first object.
  EXPECT_EQ(s->FindObjectOfType(u"A", u"t1"), s->Objects()->GetObject(0));
  EXPECT_EQ(s->FindObjectOfType(u"b", u"T1"), nullptr);
  EXPECT_EQ(TIniList::FirstObject(nullptr), nullptr);

  // A new object goes right after the last one; InsertPos stays in front of the objects.
  TIniObject* c = TIniObject::Create(s, u"C", u"T3");
  // The last object stood at index 4, so C takes 5 and pushes the trailing comment to 6.
  EXPECT_EQ(c->Index(), 5);
  // b=2 is the last value, at index 2, so z goes to 3, behind object A but in front of B.
  EXPECT_EQ(s->ForceItem(u"z")->Index(), 3);
  CheckInvariants(doc.Get());
  EXPECT_EQ(Save(doc.Get()),
            "[S]\r\na=1\r\nobject A:T1\r\nend\r\nb=2\r\nz=\r\nobject B:T2\r\nend\r\n"
            "object a:T2\r\nend\r\nobject C:T3\r\nend\r\n;tail\r\n");
}

TEST(qxIni, TypedValues) {
  auto list = MakeRef<TIniObject>();
  struct BoolCase {
    const char* Text;
    bool Def;
    bool Result;
  };
  // For "1" and "0" the default is the opposite of the expected result, so returning the default
  // cannot pass. The empty text falls back to its default.
  for (auto c :
       {BoolCase{"1", false, true}, BoolCase{"0", true, false}, BoolCase{"true", false, false},
        BoolCase{"01", true, true}, BoolCase{"", true, true}}) {
    TIniItem* item = list->ForceItem(u"b");
    item->Value = B(c.Text);
    EXPECT_EQ(TIniItem::ReadBool(item, c.Def), c.Result) << c.Text;
  }
  TIniItem* item = list->ForceItem(u"n");
  // Floats are written in a short form without trailing zeros, so 2.0 gives "2", and must read
  // back to the same value.
  for (auto [value, text] : {std::pair{0.1, "0.1"}, std::pair{2.0, "2"}, std::pair{-1.25, "-1.25"},
                             std::pair{0.5, "0.5"}, std::pair{100.0, "100"}}) {
    TIniItem::WriteFloat(item, value);
    EXPECT_EQ(S(item->Value), text);
    EXPECT_DOUBLE_EQ(TIniItem::ReadFloat(item, 7), value);
  }
  item->Value = B("12abc");
  // A number followed by other text is rejected as a whole; it does not read as 12.
  EXPECT_EQ(TIniItem::ReadInteger(item, 9), 9);
  EXPECT_EQ(TIniItem::ReadFloat(item, 9.5), 9.5);
  // The smallest 32-bit value is spelled as a subtraction because 2147483648 does not fit an int
  // before the minus sign applies.
  TIniItem::WriteInteger(item, -2147483647 - 1);
  EXPECT_EQ(TIniItem::ReadInteger(item, 0), -2147483647 - 1);
  TIniItem::WriteInt64(item, -9000000000LL);
  EXPECT_EQ(S(item->Value), "-9000000000");
  EXPECT_EQ(TIniItem::ReadInt64(item, 0), -9000000000LL);
  // The item still holds -9000000000, which is out of the 32-bit range, so the default comes back
  // instead of a truncated number.
  EXPECT_EQ(TIniItem::ReadInteger(item, 3), 3);
  TIniItem::WriteBool(item, true);
  EXPECT_EQ(S(item->Value), "1");
  TIniItem::WriteString(item, u"Gr\u00FC\u00DFe");
  // The literal is split before the "e", which the compiler would otherwise take as another digit
  // of the hexadecimal escape.
  EXPECT_EQ(S(item->Value),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(TIniItem::ReadString(item), u"Gr\u00FC\u00DFe");
  // Bytes that are no UTF-8 read as the default.
  item->Value = B("\xC3(");
  // C3 opens a two-byte sequence and "(" cannot continue it.
  EXPECT_EQ(TIniItem::ReadString(item, u"bad"), u"bad");

  const std::u16string_view modes[] = {u"none", u"Fit", u"fill"};
  item->Value = B("fit");
  // The third argument makes the comparison ignore case: "fit" matches "Fit" at index 1, and an
  // exact comparison finds nothing.
  EXPECT_EQ(TIniItem::ReadIndexOf(item, modes, true, -1), 1);
  EXPECT_EQ(TIniItem::ReadIndexOf(item, modes, false, -1), -1);
  item->Value = B("10, 20,,30");
  TCommaList fields = TIniItem::ReadCommaList(item);
  // The empty field between the two commas counts, so later fields keep their position; read as a
  // number it gives the default. The blank in front of 20 does no harm.
  EXPECT_EQ(fields.Count(), 4);
  EXPECT_EQ(fields.GetInt(1, 0), 20);
  EXPECT_EQ(fields.GetInt(2, -1), -1);

  // Nil items give the defaults and ignore writes.
  EXPECT_EQ(TIniItem::ReadString(nullptr, u"d"), u"d");
  EXPECT_EQ(TIniItem::ReadInteger(nullptr, 4), 4);
  EXPECT_EQ(TIniItem::ReadInt64(nullptr, 4), 4);
  EXPECT_EQ(TIniItem::ReadFloat(nullptr, 4.5), 4.5);
  EXPECT_TRUE(TIniItem::ReadBool(nullptr, true));
  EXPECT_EQ(TIniItem::ReadIndexOf(nullptr, modes, true, 8), 8);
  EXPECT_EQ(TIniItem::ReadCommaList(nullptr).Count(), 0);
  EXPECT_EQ(TIniItem::GetName(nullptr), u"");
  TIniItem::WriteString(nullptr, u"x");
  TIniItem::WriteFloat(nullptr, 1);
}

TEST(qxIni, RenamingKeepsTheIndexAndTheHash) {
  auto doc = LoadUTF8("a=1\nb=2\nc=3\n");
  TIniItem* b = doc->FindItem(u"b");
  // A change of case only must leave the item findable, while the change to "zz" below must also
  // drop the old name from the lookup.
  b->SetNameStr(u"B");
  EXPECT_EQ(doc->FindItem(u"b"), b);
  EXPECT_EQ(b->Index(), 1);
  b->SetNameStr(u"zz");
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(doc->FindItem(u"b"), nullptr);
  EXPECT_EQ(doc->FindItem(u"ZZ"), b);
  EXPECT_EQ(TIniItem::GetName(b), u"zz");
  CheckInvariants(doc.Get());
}

TEST(qxIni, InsertingRefusesCyclesAndForeignSections) {
  auto doc = LoadUTF8("[S]\nobject o\nobject p\nend\nend\nk=1\n");
  TIniSection* s = doc->FindSection(u"S");
  TIniObject* o = s->FindObject(u"o");
  TIniObject* p = o->FindObject(u"p");
  std::string before = Dump(doc.Get());
  // Inserting a list into itself or, in the next line, into its own descendant would cut the
  // branch off from the document and make it its own ancestor.
  EXPECT_FALSE(o->InsertItem(0, o));
  EXPECT_FALSE(p->InsertItem(0, o));
  EXPECT_FALSE(p->InsertItem(0, s));
  auto fresh = MakeRef<TIniItem>();
  // o has one child, so 5 lies beyond the end. A refused item gets no parent and stays with the
  // reference that held it.
  EXPECT_FALSE(o->InsertItem(5, fresh.Get()));
  EXPECT_EQ(fresh->Parent(), nullptr);
  EXPECT_FALSE(s->InsertItem(-1, nullptr));
  EXPECT_EQ(s->AddItem(nullptr), -1);
  // Sections go into documents only; the refusal leaves both trees alone.
  auto other = MakeRef<TIniObject>();
  EXPECT_FALSE(other->InsertItem(0, s));
  EXPECT_EQ(s->Parent(), doc.Get());
  // At its own index or the one after it, a node stays where it is.
  TIniItem* k = s->FindItem(u"k");
  // k already stands at index 1. Taking it out shifts what follows, so the place in front of the
  // next node, index 2, means the same position.
  EXPECT_TRUE(s->InsertItem(1, k));
  EXPECT_TRUE(s->InsertItem(2, k));
  EXPECT_EQ(Dump(doc.Get()), before);
  // Moving to the front.
  EXPECT_TRUE(s->InsertItem(0, k));
  EXPECT_EQ(Dump(doc.Get()), "F(:){S(S:){k=1,O(o:){O(p:){}}}}");
  // Moving into another list hands the reference over.
  EXPECT_EQ(p->AddItem(k), 0);
  EXPECT_EQ(k->Parent(), p);
  // The old list must also forget the name, or a lookup there would return a node that belongs to
  // p.
  EXPECT_EQ(s->FindItem(u"k"), nullptr);
  EXPECT_EQ(p->FindItem(u"k"), k);
  CheckInvariants(doc.Get());
}

TEST(qxIni, ReleasingAChildRemovesIt) {
  auto doc = LoadUTF8("a=1\nobject o\nend\nb=2\n");
  TIniItem* o = doc->FindObject(u"o");
  o->Free();
  EXPECT_EQ(Dump(doc.Get()), "F(:){a=1,b=2}");
  // b stood at index 2 behind the object and has to be renumbered when that one leaves.
  EXPECT_EQ(doc->FindItem(u"b")->Index(), 1);
  EXPECT_EQ(doc->Objects()->Count(), 0);

  // A node held elsewhere survives the list that held it.
  TIniItem* b = doc->FindItem(u"b");
  // Detach takes the node out but does not release the list's reference, so the caller now owns
  // it. Adopt takes it over without adding another; a second Detach finds no parent and returns
  // false.
  EXPECT_TRUE(b->Detach());
  TRef<TIniItem> keep = TRef<TIniItem>::Adopt(b);  // the reference the list held
  EXPECT_FALSE(b->Detach());
  doc->Clear();
  EXPECT_EQ(keep->Parent(), nullptr);
  EXPECT_EQ(S(keep->Value), "2");
  EXPECT_EQ(doc->Count(), 0);
}

TEST(qxIni, LoadFromCopies) {
  auto doc = LoadUTF8("r=0\n[S]\na=1\nobject o:T\n  x=1\nend\n[U]\nb=2\n");
  auto list = MakeRef<TIniObject>();
  // Only the children are copied; the list keeps its own empty name instead of becoming "S".
  list->LoadFrom(doc->FindSection(u"S"));
  EXPECT_EQ(Dump(list.Get()), "O(:){a=1,O(o:T){x=1}}");
  // A document's sections cannot go into a plain list: only its other children come.
  list->LoadFrom(doc.Get());
  EXPECT_EQ(Dump(list.Get()), "O(:){r=0}");
  // Each LoadFrom replaces the earlier content, so a null source simply empties the list.
  list->LoadFrom(nullptr);
  EXPECT_EQ(list->Count(), 0);
  auto item = MakeRef<TIniItem>(B("k"), B("v"));
  // A single named item becomes the only child, while the unnamed comment below brings nothing and
  // leaves the list empty.
  list->LoadFrom(item.Get());
  EXPECT_EQ(Dump(list.Get()), "O(:){k=v}");
  auto comment = MakeRef<TIniItem>(TByteString(), B(";only a comment"));
  list->LoadFrom(comment.Get());
  EXPECT_EQ(list->Count(), 0);

  auto copy = MakeRef<TIniFile>();
  copy->LoadFrom(doc.Get());
  EXPECT_EQ(Dump(copy.Get()), Dump(doc.Get()));
  EXPECT_EQ(copy->Sections()->Count(), 2);
  // Equal dumps with different section pointers show that the nodes were copied, not shared.
  EXPECT_NE(copy->FindSection(u"U"), doc->FindSection(u"U"));
  CheckInvariants(copy.Get());
  copy->LoadFrom(item.Get());
  EXPECT_EQ(Dump(copy.Get()), "F(:){k=v}");

  // Clone hands its caller a new reference, which Adopt takes over; the copy belongs to no list.
  TRef<TIniItem> clone = TRef<TIniItem>::Adopt(doc->FindSection(u"S")->Clone());
  EXPECT_EQ(Dump(clone.Get()), "S(S:){a=1,O(o:T){x=1}}");
  EXPECT_EQ(clone->Parent(), nullptr);
}

TEST(qxIni, ValueTextRoundTrip) {
  auto doc = LoadUTF8("[S]\nk=C:\\dir\nobject o:T\n  x=1\nend\n");
  TByteString escaped = doc->SaveToValueText();
  // Value text puts a whole tree on one line: a line end becomes a backslash and n, and the single
  // backslash in the path is doubled.
  EXPECT_EQ(S(escaped), "[S]\\nk=C:\\\\dir\\nobject o:T\\n  x=1\\nend\\n");
  auto back = MakeRef<TIniFile>();
  EXPECT_TRUE(back->LoadFromValueText(escaped));
  EXPECT_EQ(Dump(back.Get()), Dump(doc.Get()));
  // "\x" is no escape the reader knows, so the load fails. It also leaves the document empty
  // instead of keeping the tree loaded before.
  EXPECT_FALSE(back->LoadFromValueText(B("[S]\\nk=\\x")));
  EXPECT_EQ(back->Count(), 0);
  EXPECT_EQ(S(doc->FindSection(u"S")->FindObject(u"o")->SaveToValueText()),
            "object o:T\\n  x=1\\nend\\n");
}

std::string Nested(int depth) {
  std::string text;
  // Each level adds 13 bytes, 9 for "object a" and 4 for "k=1" with their line ends. No "end" is
  // written; the parser has to close the objects itself.
  text.reserve(depth * 13);
  for (int i = 0; i < depth; ++i) text += "object a\nk=1\n";
  return text;
}

// Levels of objects below list, each holding one key and the next level.
int NestingDepth(const TIniList* list) {
  int depth = 0;
  for (const TIniObject* o = list->FirstObject(); o; o = o->FirstObject()) {
    // Each level must hold the key first and then one object, except the innermost with just the
    // key. A mismatch gives -1, which no expected depth can equal.
    if (o->Count() != (o->FirstObject() ? 2 : 1) || S(o->Item(0)->Name()) != "k") return -1;
    ++depth;
  }
  return depth;
}

TEST(qxIni, DeepNestingNeedsNoRecursion) {
  // Parsing, copying and freeing a tree far deeper than any stack could recurse.
  constexpr int Depth = 100000;
  auto doc = LoadUTF8(Nested(Depth));
  EXPECT_EQ(NestingDepth(doc.Get()), Depth);
  auto copy = MakeRef<TIniFile>();
  copy->LoadFrom(doc.Get());
  EXPECT_EQ(NestingDepth(copy.Get()), Depth);
  // Dropping the last reference frees the whole chain, which must not go through nested destructor
  // calls either.
  doc.Reset();
  copy.Reset();

  // Writing indents two spaces per level, so the text grows with the square of the depth:
  // each level writes its head, its key and its tail.
  constexpr std::size_t Written = 1500;
  auto shallow = LoadUTF8(Nested(Written));
  std::size_t expectedSize = 0;
  // At level i the head is 10 bytes and the tail 5, both behind 2i blanks; the key is 5 bytes
  // behind 2i + 2 blanks. For level 0 that makes 10 + 7 + 5 = 22, and for 1500 levels 6,778,500
  // bytes.
  for (std::size_t i = 0; i < Written; ++i)
    expectedSize += (2 * i + 10) + (2 * i + 7) + (2 * i + 5);
  std::string saved = Save(shallow.Get());
  EXPECT_EQ(saved.size(), expectedSize);
  EXPECT_EQ(saved.substr(0, 19), "object a\r\n  k=1\r\n  ");
  EXPECT_EQ(Save(LoadUTF8(saved).Get()), saved);
}

// A Linux path in the system's form: the drive Z: with backslashes.
std::u16string SystemPath(const std::filesystem::path& path) {
  // Turns "/tmp/a.ini" into "Z:\tmp\a.ini"; the path must be absolute, as nothing is put between
  // the drive and its first separator.
  std::u16string name = u"Z:" + UTF8ToUTF16(path.string());
  std::replace(name.begin(), name.end(), u'/', u'\\');
  return name;
}

TEST(qxIni, LoadFromFile) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "a.ini", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\n");
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromFile(SystemPath(dir / "a.ini")));
  EXPECT_EQ(doc->ReadString(u"S", u"k", u""), u"\u00E9");
  EXPECT_FALSE(doc->LoadFromFile(SystemPath(dir / "missing.ini")));
  // A missing file clears the document, so the content of the earlier load is not left behind.
  EXPECT_EQ(doc->Count(), 0);
}

// The INI-style texts the machine ships: systemd units, desktop entries and .ini files.
std::vector<std::filesystem::path> ShippedIniTexts() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  // The overloads that take an error code do not throw, so a directory that cannot be read ends
  // the walk of its root and keeps the files found so far.
  std::error_code ec;
  auto collect = [&](const fs::path& root, bool recursive, auto accept) {
    if (!fs::is_directory(root, ec)) return;
    auto options = fs::directory_options::skip_permission_denied;
    if (recursive) {
      for (fs::recursive_directory_iterator it(root, options, ec), end; !ec && it != end;
           it.increment(ec)) {
        if (it->is_regular_file(ec) && accept(it->path())) files.push_back(it->path());
      }
    } else {
      for (fs::directory_iterator it(root, options, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && accept(it->path())) files.push_back(it->path());
      }
    }
  };
  collect("/lib/systemd/system", false, [](const fs::path& p) {
    for (const char* ext : {".service", ".socket", ".target", ".timer", ".mount", ".path", ".slice",
                            ".automount", ".swap"})
      if (p.extension() == ext) return true;
    return false;
  });
  collect("/usr/share/applications", false,
          [](const fs::path& p) { return p.extension() == ".desktop"; });
  collect("/usr/share", true, [](const fs::path& p) { return p.extension() == ".ini"; });
  std::sort(files.begin(), files.end());
  // Unique drops only neighbours that are equal, so it depends on the sort in front of it.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

TEST(qxIni, ShippedIniTextsRoundTrip) {
  auto files = ShippedIniTexts();
  // Too few files would prove little, so the test is skipped rather than failed on a sparsely
  // equipped machine.
  if (files.size() < 100)
    GTEST_SKIP() << "only " << files.size() << " INI-style texts found on this machine";
  std::size_t values = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = kyvtest::ReadFileBytes(file);
    // Shipped texts are UTF-8: read them as such.
    auto first = LoadUTF8(bytes);
    // Saved with its mark this time, so plain Load reads it back; LoadUTF8 would put a second mark
    // in front.
    std::string saved = S(first->SaveToBytes(true));
    auto second = Load(saved);
    ASSERT_EQ(Dump(second.Get()), Dump(first.Get()));
    ASSERT_EQ(S(second->SaveToBytes(true)), saved);
    for (std::int32_t i = 0; i < first->Sections()->Count(); ++i)
      values += first->Sections()->GetSection(i)->NamedCount();
  }
  // They are real key files, not empty trees.
  EXPECT_GT(values, files.size());
}

}  // namespace
}  // namespace kyv
