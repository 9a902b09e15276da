/*
 * Tests the object record tree built from parsed INI text: name lookup, loading, reloading, key
 * frame values, timing and aspect. A typical test parses a small document, loads a record tree
 * from its first object block, then compares the records with the blocks they were read from. The
 * records refer back to those blocks, so the document has to live as long as the tree. Several
 * tests change a block and call Load again on the same record, which shows what is kept and what
 * is made anew.
 */
#include "show/model/qxKyvObjectProps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "tests/show/IniText.h"
#include "tests/support/AssertionText.h"

namespace kyv {
namespace {

// The first object block of section "S".
TIniObject* Root(const TRef<TIniFile>& doc) {
  return doc->FindSection(u"S")->FirstObject();
}

// The first field is the slide's length. TimingSpanAndAspect depends on it: a lone key at 101
// spans 1000 - 101 = 899.
constexpr TKyvTiming Timing{1000, 100, 200};

// Returns the owning reference, while the root block stays owned by the document. Callers
// therefore hold the document in their own variable for as long as they use the record.
TRef<TKyvObjectProps> LoadProps(TIniObject* root, TKyvTiming timing = Timing) {
  auto props = MakeRef<TKyvObjectProps>();
  props->Load(root, timing);
  return props;
}

// Matching ignores case but needs the whole name, so "Imag" is unknown. Names outside the table
// give kot_Unknown rather than an assertion.
TEST(ObjectProps, TypeNames) {
  struct Case {
    std::u16string_view name;
    TKyvObjectType code;
  } cases[] = {
      {u"Frame", kot_Frame},
      {u"box", kot_Box},
      {u"SPLITTER", kot_Splitter},
      {u"Image", kot_StaticImage},
      {u"AniImage", kot_AniImage},
      {u"Text", kot_Text},
      {u"Button", kot_Button},
      {u"Video", kot_Video},
      {u"viewport", kot_MaskRoot},
      {u"MaskStencil", kot_MaskStencil},
      {u"MaskContent", kot_MaskContent},
      {u"Root", kot_Unknown},
      {u"", kot_Unknown},
      {u"Imag", kot_Unknown},
      {u"KeyPoint", kot_Unknown},
      {u"\u017Fplitter", kot_Unknown},  // long s folds to s
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectTypeFromName(c.name), c.code) << std::string(c.name.begin(), c.name.end());
    std::string bytes;
    for (char16_t ch : c.name) bytes.push_back(static_cast<char>(ch < 0x80 ? ch : '?'));
    // A byte string built here would hold '?' in place of the long s and test a different name, so
    // that row is checked in its UTF-16 form alone.
    if (c.name.find(u'\u017F') == std::u16string_view::npos) {
      EXPECT_EQ(ObjectTypeFromName(TByteString(bytes)), c.code) << bytes;
    }
  }
  EXPECT_EQ(ObjectTypeName(kot_MaskRoot), u"ViewPort");
  // The mapping is not symmetric: the name "AniImage" gives this code, but the code gives back an
  // empty name. An Image block reaches the same code through AnimEnable=1, as GroupsFollowTheType
  // shows.
  EXPECT_EQ(ObjectTypeName(kot_AniImage), u"");
  EXPECT_EQ(ObjectTypeName(kot_Unknown), u"");
}

// A target is a group name, optionally followed by a dot and a parameter. "Pos." means the whole
// group (param -1), "Pos.T" its time, "Pos.X" one parameter; "Pos" without the dot fails. Opacity
// is the exception: its bare name resolves to group 0, param 0. Parameter numbers run on across
// groups, so Pos.X is 1 and Frame.Y is 16.
TEST(ObjectProps, Targets) {
  struct Case {
    std::u16string_view dst;
    std::int32_t group;
    std::int32_t param;
    bool time;
  } cases[] = {
      {u"Pos", -1, -1, false},
      {u"Pos.", 1, -1, false},
      {u"Pos.T", 1, -1, true},
      {u"pos.t", 1, -1, true},
      {u"Opacity", 0, 0, false},
      {u"Pos.X", 1, 1, false},
      {u"frame.y", 7, 16, false},
      {u"Blur.Bokeh", 5, 13, false},
      {u"Angle", 3, 6, false},
      {u"Color.", 6, -1, false},
      {u"Color.T", 6, -1, true},
      {u"Color", -1, -1, false},
      {u"Pos.W", -1, -1, false},
      {u"Scale.X.", -1, -1, false},
      {u"Opacity.Opacity", -1, -1, false},
      {u"", -1, -1, false},
      {u".T", -1, -1, false},
      {u"Posi.X", -1, -1, false},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no row expects together, so a successful parse that
    // leaves them unwritten fails the test.
    std::int32_t param = 99;
    bool time = true;
    EXPECT_EQ(ParseTarget(c.dst, param, time), c.group) << std::string(c.dst.begin(), c.dst.end());
    // After a failed parse the outputs are not compared; callers should look at the returned group
    // first.
    if (c.group >= 0) {
      EXPECT_EQ(param, c.param) << std::string(c.dst.begin(), c.dst.end());
      EXPECT_EQ(time, c.time) << std::string(c.dst.begin(), c.dst.end());
    }
  }
  // The second argument is how many characters to match: 5 takes "Scale" and finds group 2, 4
  // takes "Scal" and finds nothing.
  EXPECT_EQ(FindGroup(u"Scale.X", 5), 2);
  EXPECT_EQ(FindGroup(u"Scale.X", 4), -1);
  // The parameter is looked up by its full dotted name but within the given group, so "Scale.Y" is
  // found in group 2 and not in group 1.
  EXPECT_EQ(FindParam(2, u"scale.y"), 5);
  EXPECT_EQ(FindParam(1, u"Scale.Y"), -1);
}

TEST(ObjectProps, ChildWithoutGUIDFails) {
  auto doc = ParseIniText(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object A:Image\n  GUID={a}\n  end\n"
      "  object B:Image\n  end\n"
      "end\n");
  auto props = MakeRef<TKyvObjectProps>();
  const std::string message = kyvtest::AssertionText([&] { props->Load(Root(doc), Timing); });
  // rfind with position 0 tests for a prefix, so whatever the assertion text adds after the
  // message does not matter.
  EXPECT_EQ(message.rfind("KyvObject GUID not Assigned", 0), 0u) << message;
  // The tree stays whole: nothing was taken in, and the block was only read.
  EXPECT_EQ(props->ChildCount(), 0);
  TIniObject* b = Root(doc)->FindObject(u"B");
  EXPECT_EQ(b->FindItem(u"GUID"), nullptr);
  // With the GUID supplied, the same record loads normally, so the failed attempt left nothing
  // behind that blocks a retry.
  b->WriteString(u"GUID", u"{b}");
  props->Load(Root(doc), Timing);
  EXPECT_EQ(props->ChildCount(), 2);
}

TEST(ObjectProps, ChildWithoutGUIDIsLeftOutWhenTheOwnerSaysSo) {
  // Missing or empty, at the top or further down; the rest of the tree loads.
  auto doc = ParseIniText(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object A:Image\n  GUID={a}\n"
      "    object A1:Text\n    GUID=\n    end\n"
      "    object A2:Text\n    GUID={a2}\n    end\n"
      "  end\n"
      "  object B:Image\n  end\n"
      "  object C:Image\n  GUID={c}\n  end\n"
      "end\n");
  auto props = MakeRef<TKyvObjectProps>();
  std::vector<std::string> told;
  // Set before Load, because the blocks are reported while loading. With a handler present, Load
  // skips such a block and goes on instead of asserting.
  props->OnUnidentified = [&](TIniObject* block) { told.push_back(block->Name().ToString()); };
  props->Load(Root(doc), Timing);
  // Blocks are told in document order, nested ones included: A1 sits inside A, ahead of B. A1's
  // empty GUID counts the same as B's missing one.
  EXPECT_EQ(told, (std::vector<std::string>{"A1", "B"}));
  ASSERT_EQ(props->ChildCount(), 2);
  EXPECT_EQ(props->Child(0)->GUID.ToString(), "{a}");
  EXPECT_EQ(props->Child(1)->GUID.ToString(), "{c}");
  ASSERT_EQ(props->Child(0)->ChildCount(), 1);
  EXPECT_EQ(props->Child(0)->Child(0)->GUID.ToString(), "{a2}");
  EXPECT_EQ(Root(doc)->FindObject(u"B")->FindItem(u"GUID"), nullptr);
}

// Stands for a show object bound to a record; notes its release.
class TProbe : public TRefObject {
 public:
  TProbe(std::vector<std::string>* released, std::string name)
      : FReleased(released), FName(std::move(name)) {}

 protected:
  // The name is noted before the base class runs, so the entry does not depend on what the base
  // does to the object.
  void Dispose() override {
    FReleased->push_back(FName);
    TRefObject::Dispose();
  }

 private:
  // Borrowed: the list must still exist when the probe is released, since Dispose appends to it.
  std::vector<std::string>* FReleased;
  std::string FName;
};

// Joins the children's GUIDs in order and checks each child's parent link and index on the way, so
// comparing the string also proves the links. One-letter GUIDs keep the result unambiguous: "dbea"
// is four children.
std::string ChildGUIDs(const TKyvObjectProps* props) {
  std::string out;
  for (std::int32_t i = 0; i < props->ChildCount(); ++i) {
    const TKyvObjectProps* child = props->Child(i);
    EXPECT_EQ(child->Parent, props);
    EXPECT_EQ(child->IndexInParent, i);
    out += child->GUID.ToString();
  }
  return out;
}

TEST(ObjectProps, ReloadKeepsRecordsWhoseGUIDRemains) {
  auto before = ParseIniText(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object A:Image\n  GUID=a\n    object A1:Text\n    GUID=a1\n    end\n  end\n"
      "  object B:Image\n  GUID=b\n  end\n"
      "  object C:Image\n  GUID=c\n  end\n"
      "  object D:Image\n  GUID=d\n  end\n"
      "end\n");
  auto props = LoadProps(Root(before));
  ASSERT_EQ(ChildGUIDs(props.Get()), "abcd");
  std::vector<std::string> released;
  // Plain pointers in the order a, b, c, d, kept to compare identity after the reload. They hold
  // no reference, so old[2], the record for c, must not be followed once c is gone.
  std::vector<TKyvObjectProps*> old;
  for (std::int32_t i = 0; i < props->ChildCount(); ++i) {
    TKyvObjectProps* child = props->Child(i);
    // The record takes over the sole reference to the probe, so an entry in the list means that
    // its record let go of it.
    child->BoundObject = MakeRef<TProbe>(&released, child->GUID.ToString());
    old.push_back(child);
  }
  TKyvObjectProps* a1 = props->Child(0)->Child(0);
  a1->BoundObject = MakeRef<TProbe>(&released, "a1");

  // Reordered, C gone, E new; A keeps its own child.
  auto after = ParseIniText(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object D:Image\n  GUID=d\n  end\n"
      "  object B:Image\n  GUID=b\n  end\n"
      "  object E:Text\n  GUID=e\n  end\n"
      "  object A:Image\n  GUID=a\n    object A1:Text\n    GUID=a1\n    end\n  end\n"
      "end\n");
  // Records are matched by GUID, not by position: d moves from index 3 to 0 and a from 0 to 3,
  // each as the same object with its bound object still attached.
  props->Load(Root(after), Timing);
  ASSERT_EQ(ChildGUIDs(props.Get()), "dbea");
  EXPECT_EQ(released, std::vector<std::string>{"c"});
  EXPECT_EQ(props->Child(0), old[3]);
  EXPECT_EQ(props->Child(1), old[1]);
  EXPECT_EQ(props->Child(3), old[0]);
  EXPECT_EQ(props->Child(3)->Child(0), a1);
  EXPECT_EQ(props->Child(2)->TypeCode, kot_Text);
  // A kept record must point at the new document's block; its old one belongs to the previous
  // document.
  EXPECT_EQ(props->Child(3)->Item(), Root(after)->FindObject(u"A"));

  // Releasing the tree releases every bound object once.
  props.Reset();
  // The order of release is not part of the contract, so the list is sorted first. A probe
  // released twice would still show as an extra entry. E was never given a probe and so does not
  // appear.
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"a", "a1", "b", "c", "d"}));
}

TEST(ObjectProps, KeyValuesReadAndWritten) {
  auto doc = ParseIniText(
      "[S]\nobject O:Image\nGUID={o}\n"
      "  object K:KeyPoint\n  grps=1\n  Opacity=abc\n  CenterPos=7\n  end\n"
      "end\n");
  auto props = LoadProps(Root(doc));
  TKyvKeyFrame* k = props->KeyFrame(0);
  ASSERT_NE(k, nullptr);
  float v = -1;
  // Defined group, unreadable single value: the default.
  EXPECT_TRUE(GetKeyValue(k, ParamOpacity, v));
  EXPECT_FLOAT_EQ(v, 100);
  // Group not defined: the default and false.
  EXPECT_FALSE(GetKeyValue(k, ParamCenterX, v));
  EXPECT_FLOAT_EQ(v, 0);
  EXPECT_FALSE(GetKeyValue(nullptr, ParamScaleX, v));
  EXPECT_FLOAT_EQ(v, 100);
  // Parameters run from 0 to 16, and 17 is the first number past the end. Unlike a null key frame,
  // which gives the default, it asserts.
  EXPECT_NE(kyvtest::AssertionText([&] { GetKeyValue(k, 17, v); }), "");
  EXPECT_NE(kyvtest::AssertionText([&] { SetKeyValue(k, 17, 1.0); }), "");

  // The rows run in order on one key frame and build on each other. Position starts missing,
  // becomes ",5" when Y is written, then "1.5,5" when X fills the empty half. Writing one half of
  // a pair has to keep the other, as with CenterPos going from "7" to "7,0.25".
  struct Write {
    std::int32_t param;
    double value;
    const char* key;
    const char* text;  // the key's text afterwards
    float readBack;
  } writes[] = {
      {ParamPosY, 5, "Position", ",5", 5},  // empty pair: a comma, then the value
      {ParamPosX, 1.5, "Position", "1.5,5", 1.5f},
      {ParamCenterY, 0.25, "CenterPos", "7,0.25", 0.25f},
      {ParamOpacity, 100.0 / 3, "Opacity", "33.333333", 33.333333f},
      {ParamScaleX, 2.0, "ScaleX", "2", 2},
      {ParamPosX, 1.0 / 3, "Position", "0.3333333333333333,5", 1.0f / 3},
  };
  for (const Write& w : writes) {
    const std::int32_t version = props->Version;
    SetKeyValue(k, w.param, w.value);
    // The key is plain ASCII, so widening it character by character gives the UTF-16 name FindItem
    // takes.
    EXPECT_EQ(k->Item()->FindItem(std::u16string(w.key, w.key + std::strlen(w.key)))->Value.View(),
              w.text);
    EXPECT_TRUE(GetKeyValue(k, w.param, v));
    EXPECT_NEAR(v, w.readBack, 1e-6f) << w.text;
    // Each write raises the owning record's version by exactly one, which is how a change to a key
    // frame becomes visible on the object.
    EXPECT_EQ(props->Version, version + 1);
  }
  // Every written group is defined now, and "grps" says so.
  EXPECT_EQ(k->Groups, 1 | 2 | 4 | 16);
  EXPECT_EQ(k->Item()->FindItem(u"grps")->Value.View(), "23");
  // A pair field that is there but no number reads 0, a missing one the default.
  k->Item()->FindItem(u"Position")->Value = TByteString(std::string_view("abc"));
  props->Load(Root(doc), Timing);
  k = props->KeyFrame(0);
  EXPECT_TRUE(GetKeyValue(k, ParamPosX, v));
  EXPECT_FLOAT_EQ(v, 0);
  EXPECT_TRUE(GetKeyValue(k, ParamPosY, v));
  EXPECT_FLOAT_EQ(v, 0);
}

// Writing to these types is silently ignored rather than asserted: no item appears in the block
// and no group becomes defined.
TEST(ObjectProps, SplitterAndMaskKeysAreNotWritten) {
  for (const char* type : {"Splitter", "MaskStencil", "MaskContent"}) {
    auto doc = ParseIniText(std::string("[S]\nobject O:") + type +
                            "\nGUID={o}\n  object K:KeyPoint\n  end\nend\n");
    auto props = LoadProps(Root(doc));
    SetKeyValue(props->KeyFrame(0), ParamOpacity, 5);
    EXPECT_EQ(props->KeyFrame(0)->Item()->FindItem(u"Opacity"), nullptr) << type;
    EXPECT_EQ(props->KeyFrame(0)->Groups, 0) << type;
  }
}

// The type limits which groups a key frame can have. Bit 64 is color and bit 128 is frame, numbers
// 6 and 7 in the Targets table: images and videos have both (255), the other drawable types lack
// frame (127), and an unknown type lacks both (63).
TEST(ObjectProps, GroupsFollowTheType) {
  struct Case {
    const char* type;
    const char* extra;
    std::int32_t groups;
    TKyvObjectType code;
  } cases[] = {
      {"Image", "", 255, kot_StaticImage},
      {"Video", "", 255, kot_Video},
      {"Image", "AnimEnable=1\n", 127, kot_AniImage},
      {"Text", "", 127, kot_Text},
      {"Box", "", 127, kot_Box},
      {"Frame", "", 127, kot_Frame},
      {"Button", "", 127, kot_Button},
      {"ViewPort", "", 127, kot_MaskRoot},
      {"Splitter", "", 0, kot_Splitter},
      {"MaskStencil", "", 0, kot_MaskStencil},
      {"Root", "", 63, kot_Unknown},
  };
  for (const Case& c : cases) {
    // Without grps a key frame gets all the groups its type allows. With grps=255 the value is cut
    // to the same set, for example 255 & 127 = 127 for Text.
    for (const char* grps : {"", "grps=255\n"}) {
      auto doc = ParseIniText(std::string("[S]\nobject O:") + c.type + "\nGUID={o}\n" + c.extra +
                              "  object K:KeyPoint\n" + grps + "  end\nend\n");
      auto props = LoadProps(Root(doc));
      EXPECT_EQ(props->TypeCode, c.code) << c.type;
      EXPECT_EQ(props->KeyFrame(0)->Groups, c.groups) << c.type << " " << c.extra;
    }
  }
}

TEST(ObjectProps, TimingSpanAndAspect) {
  auto doc = ParseIniText(
      "[S]\nobject O:Image\nGUID={o}\nDeltaTime1=10\nDeltaTime2=20\nTreeNode=0\n"
      "  object A:KeyPoint\n  Time=335\n  end\n"
      "  object B:KeyPoint\n  Time=0\n  end\n"
      "  object C:Image\n  GUID={c}\n    object K:KeyPoint\n    Time=101\n    end\n  end\n"
      "end\n");
  auto props = LoadProps(Root(doc));
  EXPECT_EQ(props->TreeNode, 0);
  ASSERT_EQ(props->KeyFrameCount(), 2);
  // The block with Time=335 comes first in the text, so this order comes from sorting by time, and
  // Index follows the sorted place.
  EXPECT_EQ(props->KeyFrame(0)->Time, 0);  // sorted
  EXPECT_EQ(props->KeyFrame(1)->Index, 1);
  double start, span;
  // With several keys the span runs from the first to the last: 335 - 0.
  props->KeySpan(start, span);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(span, 335);
  props->Child(0)->KeySpan(start, span);  // one key: up to the slide's end
  EXPECT_EQ(start, 101);
  EXPECT_EQ(span, 1000 - 101);

  // Version 1 and nothing committed: re-timing counts as a change.
  props->SetTiming({3000, 0, 0}, 1.5);
  EXPECT_EQ(props->TimeScale, 1.5);
  EXPECT_EQ(props->Duration, 3000);
  EXPECT_EQ(props->KeyFrame(1)->Time, 502);            // 502.5, halves to even
  EXPECT_EQ(props->Child(0)->KeyFrame(0)->Time, 152);  // 151.5
  EXPECT_EQ(props->Child(0)->Duration, 3000);
  EXPECT_EQ(props->Version, 2);
  // The object's own DeltaTime1 and DeltaTime2 are scaled, 10 * 1.5 and 20 * 1.5; the zeros in the
  // timing passed above do not replace them.
  EXPECT_EQ(props->GetDeltaTime(0), 15);
  EXPECT_EQ(props->GetDeltaTime(1), 30);
  // A committed list stays committed; a factor too small counts as 1.
  props->SavedVersion = props->Version;
  props->SetTiming({3000, 0, 0}, 0);
  EXPECT_EQ(props->TimeScale, 1.0);
  EXPECT_EQ(props->Version, 2);
  EXPECT_EQ(props->SavedVersion, 2);
  props->KeySpan(start, span);
  // Still 502, not 335: scaling works on the times already held, so a later factor of 1 does not
  // bring back those in the text.
  EXPECT_EQ(span, 502);

  // One axis stays at 0.01 and the other grows, depending on how Aspect compares with width /
  // height, here 400 / 200 = 2. Aspect 1 is below 2 and stretches X; Aspect 4 is above it and
  // stretches Y. A zero aspect or zero width leaves both at 0.01.
  struct Aspect {
    const char* keys;
    TFloatPoint size;
    float x, y;
  } aspects[] = {
      {"", {400, 200}, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=1\n", {400, 200}, 0.02f, 0.01f},  // 400 / (200 * 1) * 0.01
      {"EnableAspect=1\nAspect=4\n", {400, 200}, 0.01f, 0.02f},  // 200 * (4 / 400) * 0.01
      {"EnableAspect=1\nAspect=0\n", {400, 200}, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=1\n", {0, 200}, 0.01f, 0.01f},
      {"EnableAspect=0\nAspect=1\n", {400, 200}, 0.01f, 0.01f},
  };
  for (const Aspect& a : aspects) {
    auto d = ParseIniText(std::string("[S]\nobject O:Image\nGUID={o}\n") + a.keys + "end\n");
    auto p = LoadProps(Root(d));
    // Starting from 5 shows that ApplyAspect also writes both factors when the aspect is off or
    // unusable.
    p->AspectX = p->AspectY = 5;
    p->ApplyAspect(a.size);
    EXPECT_FLOAT_EQ(p->AspectX, a.x) << a.keys;
    EXPECT_FLOAT_EQ(p->AspectY, a.y) << a.keys;
  }
}

TEST(ObjectProps, ReloadKeepsKeyFramesFiltersAndModifiers) {
  auto doc = ParseIniText(
      "[S]\nobject O:Image\nGUID={o}\n"
      "  object A:KeyPoint\n  Time=0\n"
      "    object HSL:Filter\n    Hue=10\n    end\n"
      "    object Levels:Filter\n    end\n"
      "    object M:Mod\n    dst=Opacity\n    fn=value*2\n    end\n"
      "    object Ignored:Other\n    end\n"
      "  end\n"
      "  object B:KeyPoint\n  Time=500\n  end\n"
      "  object C:KeyPoint\n  Time=900\n  end\n"
      "end\n");
  auto props = LoadProps(Root(doc));
  TKyvKeyFrame* a = props->KeyFrame(0);
  // Filters chain with the last read at the head.
  ASSERT_NE(a->Filters, nullptr);
  ASSERT_NE(a->Filters->Next, nullptr);
  EXPECT_EQ(a->Filters->Item, Root(doc)->FindObject(u"A")->FindObject(u"Levels"));
  EXPECT_EQ(a->Filters->Next->Next, nullptr);
  TObjectFilter* hsl = a->Filters->Next.Get();
  // The Mod block is reachable both from Mods and from the per-parameter list its dst selects. The
  // block of type Other gives neither a filter nor a mod.
  ASSERT_EQ(a->Mods.size(), 1u);
  TKyvObjectMod* mod = a->Mods[0];
  EXPECT_EQ(ModListGet(a->ParamMods, ParamOpacity), mod);
  // The range covers the parameters that have mods; with Opacity alone it starts at 0 and holds
  // one entry.
  EXPECT_EQ(props->ParamModRange.Min, 0);
  EXPECT_EQ(props->ParamModRange.Count, 1);
  // An extra reference keeps the third key frame alive past the reload that drops it, so its
  // emptied state can be looked at afterwards.
  TRef<TKyvKeyFrame> c(props->KeyFrame(2));

  // The same blocks again: the same objects. A new revision of one filter makes it anew.
  Root(doc)->FindObject(u"A")->FindObject(u"HSL")->ForceItem(u"$rev")->Value =
      TByteString(std::string_view("7"));
  TIniObject* cBlock = Root(doc)->FindObject(u"C");
  ASSERT_TRUE(cBlock->Detach());  // the third key frame goes
  cBlock->Free();
  props->Load(Root(doc), Timing);
  ASSERT_EQ(props->KeyFrameCount(), 2);
  EXPECT_EQ(props->KeyFrame(0), a);
  // Loading again must not append: the list still has one entry, and it is the same mod.
  EXPECT_EQ(a->Mods.size(), 1u);
  EXPECT_EQ(a->Mods[0], mod);
  ASSERT_NE(a->Filters, nullptr);
  ASSERT_NE(a->Filters->Next, nullptr);
  EXPECT_NE(a->Filters->Next.Get(), hsl);
  EXPECT_EQ(a->Filters->Next->Item, Root(doc)->FindObject(u"A")->FindObject(u"HSL"));
  // The released key frame was emptied and let go of its owner.
  EXPECT_EQ(c->Props, nullptr);
  EXPECT_EQ(c->Filters, nullptr);

  // Removal closes the gap: the key at 500 moves from index 1 to 0 and its Index is updated to
  // match.
  props->RemoveKeyFrame(props->KeyFrame(0));
  ASSERT_EQ(props->KeyFrameCount(), 1);
  EXPECT_EQ(props->KeyFrame(0)->Index, 0);
  EXPECT_EQ(props->KeyFrame(0)->Time, 500);
}

TEST(ObjectProps, BlockAccess) {
  auto doc = ParseIniText(
      "[S]\nobject O:Text\nGUID={o}\nTextTransform=1\nTextParams=abc\nCaption=Hi\nend\n"
      "object P:Text\nGUID={p}\nTextParams=abc\nend\n");
  auto props = LoadProps(Root(doc));
  EXPECT_TRUE(TKyvObjectProps::IsTextTransform(props.Get()));
  // TextParams counts only while TextTransform is on. Object P below has the same TextParams
  // without the switch and reads as empty.
  EXPECT_EQ(props->GetTextParams().View(), "abc");
  EXPECT_FALSE(TKyvObjectProps::IsTextTransform(nullptr));
  EXPECT_EQ(props->ReadStringDef(u"Caption", u"x"), u"Hi");
  EXPECT_EQ(props->ReadStringDef(u"Missing", u"x"), u"x");
  EXPECT_EQ(props->FindItem(u"Missing"), nullptr);
  // ForceItem adds the missing item to the block, while FindItem and ReadStringDef leave the block
  // as it was.
  EXPECT_NE(props->ForceItem(u"Missing"), nullptr);
  EXPECT_NE(props->FindItem(u"Missing"), nullptr);
  EXPECT_EQ(props->Name.View(), "O");
  EXPECT_EQ(props->GUID.View(), "{o}");
  auto other = LoadProps(doc->FindSection(u"S")->NextObject(Root(doc)));
  EXPECT_EQ(other->GetTextParams().View(), "");
}

TEST(ObjectProps, DeepTreesStopAtTheDepthBound) {
  // One depth lies just past the bound; the other is deep enough that unbounded recursion would
  // risk exhausting the stack.
  for (int depth : {MaxObjectTreeDepth + 5, 20000}) {
    std::string text = "[S]\n";
    // The loop includes i == depth, so it writes depth + 1 nested blocks: the root and depth
    // levels below it.
    for (int i = 0; i <= depth; ++i) text += "object o:Box\nGUID=g" + std::to_string(i) + "\n";
    for (int i = 0; i <= depth; ++i) text += "end\n";
    auto doc = ParseIniText(text);
    auto props = LoadProps(Root(doc));
    std::int32_t levels = 0;
    for (TKyvObjectProps* p = props.Get(); p->ChildCount() > 0; p = p->Child(0)) ++levels;
    // Levels are counted below the root. Deeper blocks are dropped and loading still succeeds.
    EXPECT_EQ(levels, MaxObjectTreeDepth) << depth;
    // Nothing is compared after these calls; the point is that walking the cut tree finishes.
    props->Evaluate(10, true);
    props->SetTiming(Timing, 2);
  }
}

}  // namespace
}  // namespace kyv
