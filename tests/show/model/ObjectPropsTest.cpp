#include "show/model/qxKyvObjectProps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "tests/support/AssertionText.h"

namespace kyv {
namespace {

TRef<TIniFile> Parse(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

// The first object block of section "S".
TIniObject* Root(const TRef<TIniFile>& doc) {
  return doc->FindSection(u"S")->FirstObject();
}

constexpr TKyvTiming Timing{1000, 100, 200};

TRef<TKyvObjectProps> LoadProps(TIniObject* root, TKyvTiming timing = Timing) {
  auto props = MakeRef<TKyvObjectProps>();
  props->Load(root, timing);
  return props;
}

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
    if (c.name.find(u'\u017F') == std::u16string_view::npos) {
      EXPECT_EQ(ObjectTypeFromName(TByteString(bytes)), c.code) << bytes;
    }
  }
  EXPECT_EQ(ObjectTypeName(kot_MaskRoot), u"ViewPort");
  EXPECT_EQ(ObjectTypeName(kot_AniImage), u"");
  EXPECT_EQ(ObjectTypeName(kot_Unknown), u"");
}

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
    std::int32_t param = 99;
    bool time = true;
    EXPECT_EQ(ParseTarget(c.dst, param, time), c.group) << std::string(c.dst.begin(), c.dst.end());
    if (c.group >= 0) {
      EXPECT_EQ(param, c.param) << std::string(c.dst.begin(), c.dst.end());
      EXPECT_EQ(time, c.time) << std::string(c.dst.begin(), c.dst.end());
    }
  }
  EXPECT_EQ(FindGroup(u"Scale.X", 5), 2);
  EXPECT_EQ(FindGroup(u"Scale.X", 4), -1);
  EXPECT_EQ(FindParam(2, u"scale.y"), 5);
  EXPECT_EQ(FindParam(1, u"Scale.Y"), -1);
}

TEST(ObjectProps, ChildWithoutGUIDFails) {
  auto doc = Parse(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object A:Image\n  GUID={a}\n  end\n"
      "  object B:Image\n  end\n"
      "end\n");
  auto props = MakeRef<TKyvObjectProps>();
  const std::string message = kyvtest::AssertionText([&] { props->Load(Root(doc), Timing); });
  EXPECT_EQ(message.rfind("KyvObject GUID not Assigned", 0), 0u) << message;
  // The tree stays whole: nothing was taken in.
  EXPECT_EQ(props->ChildCount(), 0);
  // A GUID item was made where it was missing, and an empty one fails the same way.
  TIniObject* b = Root(doc)->FindObject(u"B");
  ASSERT_NE(b->FindItem(u"GUID"), nullptr);
  b->FindItem(u"GUID")->Value = TByteString(std::string_view("{b}"));
  props->Load(Root(doc), Timing);
  EXPECT_EQ(props->ChildCount(), 2);
}

// Stands for a show object bound to a record; notes its release.
class TProbe : public TRefObject {
 public:
  TProbe(std::vector<std::string>* released, std::string name)
      : FReleased(released), FName(std::move(name)) {}

 protected:
  void Dispose() override {
    FReleased->push_back(FName);
    TRefObject::Dispose();
  }

 private:
  std::vector<std::string>* FReleased;
  std::string FName;
};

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
  auto before = Parse(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object A:Image\n  GUID=a\n    object A1:Text\n    GUID=a1\n    end\n  end\n"
      "  object B:Image\n  GUID=b\n  end\n"
      "  object C:Image\n  GUID=c\n  end\n"
      "  object D:Image\n  GUID=d\n  end\n"
      "end\n");
  auto props = LoadProps(Root(before));
  ASSERT_EQ(ChildGUIDs(props.Get()), "abcd");
  std::vector<std::string> released;
  std::vector<TKyvObjectProps*> old;
  for (std::int32_t i = 0; i < props->ChildCount(); ++i) {
    TKyvObjectProps* child = props->Child(i);
    child->BoundObject = MakeRef<TProbe>(&released, child->GUID.ToString());
    old.push_back(child);
  }
  TKyvObjectProps* a1 = props->Child(0)->Child(0);
  a1->BoundObject = MakeRef<TProbe>(&released, "a1");

  // Reordered, C gone, E new; A keeps its own child.
  auto after = Parse(
      "[S]\nobject Root:Box\nGUID={r}\n"
      "  object D:Image\n  GUID=d\n  end\n"
      "  object B:Image\n  GUID=b\n  end\n"
      "  object E:Text\n  GUID=e\n  end\n"
      "  object A:Image\n  GUID=a\n    object A1:Text\n    GUID=a1\n    end\n  end\n"
      "end\n");
  props->Load(Root(after), Timing);
  ASSERT_EQ(ChildGUIDs(props.Get()), "dbea");
  EXPECT_EQ(released, std::vector<std::string>{"c"});
  EXPECT_EQ(props->Child(0), old[3]);
  EXPECT_EQ(props->Child(1), old[1]);
  EXPECT_EQ(props->Child(3), old[0]);
  EXPECT_EQ(props->Child(3)->Child(0), a1);
  EXPECT_EQ(props->Child(2)->TypeCode, kot_Text);
  EXPECT_EQ(props->Child(3)->Item(), Root(after)->FindObject(u"A"));

  // Releasing the tree releases every bound object once.
  props.Reset();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"a", "a1", "b", "c", "d"}));
}

}  // namespace
}  // namespace kyv
