// Independent probes of property records: type names, the animated parameter table, modifier
// destinations, group masks by object type, key times with their origins, key values written
// back into blocks, re-timing, aspect factors and reloads of reordered trees. Every expected
// value is read off the record format or worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "show/model/qxKyvObjectProps.h"
#include "tests/show/probes/ModelProbeSupport.h"
#include "tests/support/AssertionText.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

using kyvprobe::ReadShow;
using kyvprobe::TopObject;

// These probes build a show with ShowBuilder, read it into a document, load a TKyvObjectProps from
// one of its blocks and check what the record holds or does next. LoadTop covers that path for a
// single object; the reload tests change the builder, read a second document and load it into the
// same record, to see which child records, key frames, filters and modifiers are kept. Loading
// comes before editing, re-timing and evaluating, and evaluated results are read from Values. The
// first tests need no document: they check the fixed tables of type names, animated parameters and
// modifier targets.
TEST(PropsModelProbe, TypeNamesReadAndWritten) {
  struct Case {
    const char16_t* Name;
    TKyvObjectType Code;
  };
  const Case reads[] = {
      {u"Frame", kot_Frame},
      {u"Box", kot_Box},
      {u"Splitter", kot_Splitter},
      {u"Image", kot_StaticImage},
      {u"AniImage", kot_AniImage},
      {u"Text", kot_Text},
      {u"Button", kot_Button},
      {u"Video", kot_Video},
      {u"ViewPort", kot_MaskRoot},
      {u"MaskStencil", kot_MaskStencil},
      {u"MaskContent", kot_MaskContent},
      // The first letter and then the whole name, both without case.
      {u"image", kot_StaticImage},
      {u"VIEWPORT", kot_MaskRoot},
      {u"maskcontent", kot_MaskContent},
      // Anything else, prefixes and longer names included, is unknown.
      {u"", kot_Unknown},
      {u"Imag", kot_Unknown},
      {u"Images", kot_Unknown},
      {u"KeyPoint", kot_Unknown},
      {u"Root", kot_Unknown},
      {u"Mask", kot_Unknown},
  };
  for (const Case& c : reads)
    EXPECT_EQ(ObjectTypeFromName(std::u16string_view(c.Name)), c.Code)
        << std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name));

  // The index is the type code. Two codes write an empty name, and since an empty name reads as
  // kot_Unknown, writing and reading back does not restore every type.
  const char16_t* written[] = {u"",      u"Frame",    u"Box",         u"Splitter",
                               u"Image", u"",         u"Text",        u"Button",
                               u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};
  for (int code = 0; code < KyvObjectTypeCount; ++code)
    EXPECT_EQ(ObjectTypeName(static_cast<TKyvObjectType>(code)), std::u16string_view(written[code]))
        << code;
}

TEST(PropsModelProbe, AnimatedParameterTable) {
  struct Row {
    const char16_t* Name;
    int Group;
    const char16_t* Key;
    float Default;
    float Multiplier;
  };
  // Percent values turn into fractions, so 100 becomes 1, and degrees turn into parts of a full
  // turn, so 90 becomes 0.25.
  const float pct = 0.01f, deg = 1.0f / 360;
  // The row number is the parameter index that the rest of the model uses, so the order is part of
  // what is checked. Group 6 has no row because it holds no animated parameter.
  const Row rows[KyvParamCount] = {
      {u"Opacity", 0, u"Opacity", 100, pct},  {u"Pos.X", 1, u"Position", 0, pct},
      {u"Pos.Y", 1, u"Position", 0, pct},     {u"Pos.Z", 1, u"ZPos", 0, pct},
      {u"Scale.X", 2, u"ScaleX", 100, pct},   {u"Scale.Y", 2, u"ScaleY", 100, pct},
      {u"Angle", 3, u"Angle", 0, deg},        {u"Angle.X", 3, u"AngleX", 0, deg},
      {u"Angle.Y", 3, u"AngleY", 0, deg},     {u"Center.X", 4, u"CenterPos", 0, pct},
      {u"Center.Y", 4, u"CenterPos", 0, pct}, {u"Blur", 5, u"Blur", 0, pct},
      {u"Blur.Dir", 5, u"BlurDir", 0, pct},   {u"Blur.Bokeh", 5, u"Bokeh", 0, pct},
      {u"Frame.S", 7, u"Zoom", 100, pct},     {u"Frame.X", 7, u"OffsX", 0, pct},
      {u"Frame.Y", 7, u"OffsY", 0, pct},
  };
  for (int i = 0; i < KyvParamCount; ++i) {
    const TAnimatedFieldDesk& f = AnimatedField(i);
    EXPECT_EQ(f.Index, i);
    EXPECT_EQ(f.Name, std::u16string_view(rows[i].Name)) << i;
    EXPECT_EQ(f.Group, rows[i].Group) << i;
    EXPECT_EQ(f.Key, std::u16string_view(rows[i].Key)) << i;
    EXPECT_EQ(f.Default, rows[i].Default) << i;
    EXPECT_FLOAT_EQ(f.Multiplier, rows[i].Multiplier) << i;
  }
  const char16_t* groups[] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                              u"Center",  u"Blur", u"Color", u"Frame"};
  // First is included and End is not, so {1, 4} covers parameters 1, 2 and 3. The Color group is
  // empty.
  const TParamRange ranges[] = {{0, 1},  {1, 4},   {4, 6}, {6, 9},
                                {9, 11}, {11, 14}, {0, 0}, {14, 17}};
  for (int g = 0; g < KyvGroupCount; ++g) {
    EXPECT_EQ(GroupName(g), std::u16string_view(groups[g]));
    // Lengths are compared for every group, but the start only for groups that have parameters,
    // since an empty range may begin anywhere.
    const TParamRange r = GroupParams(g);
    EXPECT_EQ(r.End - r.First, ranges[g].End - ranges[g].First) << g;
    if (ranges[g].End > ranges[g].First) {
      EXPECT_EQ(r.First, ranges[g].First) << g;
    }
  }
}

TEST(PropsModelProbe, ModifierDestinations) {
  struct Case {
    const char16_t* Dst;
    int Group;
    int Param;
    bool Time;
  };
  // A trailing dot means the whole group (parameter -1), and ".T" means the group's time, also
  // with parameter -1. A name without a dot works only if it is itself a parameter: "Opacity" and
  // "Angle" are, "Pos" and "Scale" are not. An unknown parameter such as "Pos.Q" makes the whole
  // target invalid, although its group exists.
  const Case cases[] = {
      {u"Pos", -1, 0, false},  // a group name without a dot names nothing
      {u"Pos.", 1, -1, false},       {u"Pos.T", 1, -1, true},     {u"pos.t", 1, -1, true},
      {u"Opacity", 0, 0, false},     {u"Opacity.", 0, -1, false}, {u"Opacity.T", 0, -1, true},
      {u"Pos.X", 1, 1, false},       {u"pos.y", 1, 2, false},     {u"Frame.S", 7, 14, false},
      {u"Color.", 6, -1, false},     {u"Color.t", 6, -1, true},   {u"Angle", 3, 6, false},
      {u"Blur.Bokeh", 5, 13, false}, {u"Center.Y", 4, 10, false}, {u"Pos.Q", -1, 0, false},
      {u"Bogus.", -1, 0, false},     {u"", -1, 0, false},         {u"Scale", -1, 0, false},
  };
  for (const Case& c : cases) {
    // A value that no case expects, so a parameter that was never written shows up.
    std::int32_t param = 1234;
    bool time = false;
    const std::int32_t group = ParseTarget(c.Dst, param, time);
    const std::string what(c.Dst, c.Dst + std::char_traits<char16_t>::length(c.Dst));
    EXPECT_EQ(group, c.Group) << what;
    // For an invalid target only the group -1 counts; the parameter and the time flag are left
    // unchecked.
    if (c.Group < 0) continue;
    EXPECT_EQ(param, c.Param) << what;
    EXPECT_EQ(time, c.Time) << what;
  }
  // The second argument is the number of characters to compare: the first 3 of "Position" are
  // "Pos" and match, while the first 2 of "Pos" match no group.
  EXPECT_EQ(FindGroup(u"Position", 3), GroupPos);
  EXPECT_EQ(FindGroup(u"frame", 5), GroupFrame);
  EXPECT_EQ(FindGroup(u"Pos", 2), -1);
  EXPECT_EQ(FindParam(GroupPos, u"pos.z"), ParamPosZ);
  // The parameter must belong to the given group, so a name that is valid elsewhere is not found.
  EXPECT_EQ(FindParam(GroupPos, u"Opacity"), -1);
}

// A record loaded from one object block of the first slide.
struct LoadedObject {
  // Kept with the record because tests go on using its blocks through Item(). As the first member
  // it is destroyed after Props.
  TRef<TIniFile> Doc;
  TRef<TKyvObjectProps> Props;
};

LoadedObject LoadTop(const kyvtest::ShowBuilder& show, std::u16string_view name,
                     TKyvTiming timing = {5000, 500, 800}) {
  LoadedObject r;
  r.Doc = ReadShow(show);
  TIniObject* block = TopObject(r.Doc.Get(), name);
  // A function that returns a value cannot use the ASSERT macros, so a missing block is reported
  // here and the unloaded record is returned.
  EXPECT_NE(block, nullptr);
  r.Props = MakeRef<TKyvObjectProps>();
  if (block) r.Props->Load(block, timing);
  return r;
}

TEST(PropsModelProbe, GroupsMaskedByObjectType) {
  struct Case {
    const char* Type;
    bool AnimEnable;
    TKyvObjectType Code;
    int Groups;
  };
  // Bit n of Groups stands for group n: 255 is all eight, 127 leaves out Frame, 63 leaves out
  // Color as well, and 0 allows nothing. AnimEnable turns an "Image" into kot_AniImage and thereby
  // takes the Frame group away.
  const Case cases[] = {
      {"Image", false, kot_StaticImage, 255},
      {"Video", false, kot_Video, 255},
      {"Image", true, kot_AniImage, 127},
      {"AniImage", false, kot_AniImage, 127},
      {"Frame", false, kot_Frame, 127},
      {"Box", false, kot_Box, 127},
      {"Text", false, kot_Text, 127},
      {"Button", false, kot_Button, 127},
      {"ViewPort", false, kot_MaskRoot, 127},
      {"Splitter", false, kot_Splitter, 0},
      {"MaskStencil", false, kot_MaskStencil, 0},
      {"MaskContent", false, kot_MaskContent, 0},
      // An unknown type drops the colour and frame groups.
      {"Gadget", false, kot_Unknown, 63},
  };
  for (const Case& c : cases) {
    // -1 leaves the "grps" key out. The other two masks set bits both inside and outside the
    // type's mask: 0xC3 on a Frame gives 0x43, and 0x41 on an unknown type gives 1.
    for (int grps : {-1, 0xC3, 0x41}) {
      kyvtest::ShowBuilder show;
      kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", c.Type);
      if (c.AnimEnable) obj.Set("AnimEnable", true);
      kyvtest::ShowBlock& key = obj.KeyPoint(0);
      if (grps >= 0) key.Groups(grps);
      LoadedObject r = LoadTop(show, u"Obj");
      ASSERT_EQ(r.Props->KeyFrameCount(), 1);
      EXPECT_EQ(r.Props->TypeCode, c.Code) << c.Type;
      // A key frame without "grps" counts as defining all eight groups before the type's mask is
      // applied.
      const int given = grps < 0 ? 255 : grps;
      EXPECT_EQ(r.Props->KeyFrame(0)->Groups, given & c.Groups) << c.Type << " grps " << grps;
    }
  }
}

TEST(PropsModelProbe, KeyTimesWithOrigins) {
  // Duration 5000, incoming transition 500, outgoing 800.
  struct Case {
    const char* Time;
    const char* Origin;  // nullptr: key missing
    double Expected;
  };
  // The time is cut at the dot and not rounded, so "-300.9" counts as -300. The origin's offset is
  // then added: 100 + 500 = 600 after the incoming transition, and 100 + 5000 - 800 = 4300 before
  // the outgoing one.
  const Case cases[] = {
      {"1500", nullptr, 1500},
      {"1500.7", nullptr, 1500},  // only the digits before the first "."
      {"12.5.3", nullptr, 12},
      {"abc", nullptr, 0},  // not a number
      {"", nullptr, 0},
      {"-300.9", "SlideBegin", -300},
      {"100", "PrevEffectEnd", 600},
      {"100", "NextEffectBegin", 4300},
      {"-1000", "SlideEnd", 4000},
      {"0", "slideend", 5000},  // origin names without case
      {"250", "Nowhere", 250},  // an unknown origin counts from the slide's start
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& key = show.AddSlide(5000).Object("Obj", "Image").KeyPoint(0);
    key.Set("Time", std::string_view(c.Time));
    if (c.Origin) key.Set("Origin", std::string_view(c.Origin));
    LoadedObject r = LoadTop(show, u"Obj");
    ASSERT_EQ(r.Props->KeyFrameCount(), 1);
    EXPECT_EQ(r.Props->KeyFrame(0)->Time, c.Expected)
        << c.Time << " " << (c.Origin ? c.Origin : "");
  }
  auto props = MakeRef<TKyvObjectProps>();
  props->Duration = 5000;
  props->InLength = 500;
  props->OutLength = 800;
  // The key frame is made straight from a record whose lengths were set by hand, so the offsets
  // are checked without any loading.
  auto key = MakeRef<TKyvKeyFrame>(props.Get());
  EXPECT_EQ(key->OriginOffset(OriginSlideBegin), 0);
  EXPECT_EQ(key->OriginOffset(OriginPrevEffectEnd), 500);
  EXPECT_EQ(key->OriginOffset(OriginNextEffectBegin), 4200);
  EXPECT_EQ(key->OriginOffset(OriginSlideEnd), 5000);
}

TEST(PropsModelProbe, KeyValuesWrittenIntoBlocks) {
  struct Case {
    const char* What;
    std::int32_t Param;
    double Value;
    const char* Position;  // the key frame's "Position" before the write; nullptr: none
    const char16_t* Key;
    const char16_t* Expected;
  };
  // A field inside a pair is written with its full digits, whereas a single field is cut to six
  // decimals: one third is 0.3333333333333333 in "Position", but 2 / 3 is 0.666667 in "ScaleX".
  const Case cases[] = {
      // An empty pair gets its missing first field left empty.
      {"Pos.Y into nothing", ParamPosY, 12.5, nullptr, u"Position", u",12.5"},
      {"Pos.Y into an empty pair", ParamPosY, -7, "", u"Position", u",-7"},
      {"Pos.X keeps the other field", ParamPosX, 3.25, "10,20", u"Position", u"3.25,20"},
      {"Pos.Y keeps the other field", ParamPosY, 1.0 / 3, "10,20", u"Position",
       u"10,0.3333333333333333"},
      {"Center.Y into nothing", ParamCenterY, 40, nullptr, u"CenterPos", u",40"},
      // Single fields: at most 6 decimals, trailing zeros and a bare point removed.
      {"Opacity whole", ParamOpacity, 50, nullptr, u"Opacity", u"50"},
      {"Opacity third", ParamOpacity, 100.0 / 3, nullptr, u"Opacity", u"33.333333"},
      {"Scale rounded", ParamScaleX, 2.0 / 3, nullptr, u"ScaleX", u"0.666667"},
      {"Angle negative", ParamAngle, -2.5, nullptr, u"Angle", u"-2.5"},
      {"Zoom tiny", ParamFrameS, 1e-7, nullptr, u"Zoom", u"0"},
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    // Only the Opacity group is defined at the start, so writing any other parameter has to add
    // its group's bit.
    kyvtest::ShowBlock& key = show.AddSlide(5000).Object("Obj", "Image").KeyPoint(0).Groups(1);
    if (c.Position) key.Set("Position", std::string_view(c.Position));
    LoadedObject r = LoadTop(show, u"Obj");
    TKyvKeyFrame* kf = r.Props->KeyFrame(0);
    ASSERT_NE(kf, nullptr);
    // Taken before the write, because the write has to raise the version.
    const std::int32_t version = r.Props->Version;
    SetKeyValue(kf, c.Param, c.Value);
    EXPECT_EQ(kf->Item()->ReadString(c.Key), std::u16string(c.Expected)) << c.What;
    // The parameter's group joins the defined ones, written back as an integer.
    const int bits = 1 | (1 << AnimatedField(c.Param).Group);
    EXPECT_EQ(kf->Groups, bits) << c.What;
    const std::string digits = std::to_string(bits);
    EXPECT_EQ(kf->Item()->ReadString(u"grps"), std::u16string(digits.begin(), digits.end()))
        << c.What;
    EXPECT_GT(r.Props->Version, version) << c.What;
    float v = 0;
    EXPECT_TRUE(GetKeyValue(kf, c.Param, v)) << c.What;
    // The tolerance covers the digits lost in the text, such as 33.333333 for a third of 100, or 0
    // for 1e-7.
    EXPECT_NEAR(v, c.Value, 1e-5) << c.What;
  }
  // Splitter and mask records are never written.
  for (const char* type : {"Splitter", "MaskStencil", "MaskContent"}) {
    kyvtest::ShowBuilder show;
    show.AddSlide(5000).Object("Obj", type).KeyPoint(0);
    LoadedObject r = LoadTop(show, u"Obj");
    // No group is allowed for these types, and the write must leave the block itself without a new
    // item.
    SetKeyValue(r.Props->KeyFrame(0), ParamOpacity, 10);
    EXPECT_EQ(r.Props->KeyFrame(0)->Item()->FindItem(u"Opacity"), nullptr) << type;
  }
}

TEST(PropsModelProbe, KeyValuesRead) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
  // The block does hold a position, but the mask of 1 declares only Opacity, so that position must
  // not be read.
  obj.KeyPoint(0).Groups(1).Set("Opacity", "abc").Position(5, 6);
  LoadedObject r = LoadTop(show, u"Obj");
  TKyvKeyFrame* kf = r.Props->KeyFrame(0);
  float v = -1;
  // An unreadable single field gives the default.
  EXPECT_TRUE(GetKeyValue(kf, ParamOpacity, v));
  EXPECT_EQ(v, 100);
  // A group the key frame does not define: the default and false, whatever the block holds.
  EXPECT_FALSE(GetKeyValue(kf, ParamPosX, v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(GetKeyValue(kf, ParamScaleY, v));
  EXPECT_EQ(v, 100);
  // A missing key frame behaves like one that does not define the group.
  EXPECT_FALSE(GetKeyValue(nullptr, ParamFrameS, v));
  EXPECT_EQ(v, 100);
}

TEST(PropsModelProbe, RetimingRoundsHalvesToEven) {
  struct Case {
    double Factor;
    double Times[4];
    double Expected[4];
    double Scale;
  };
  // Ties go to the even neighbour, so 2.5 becomes 2 while 7.5 becomes 8. The last factor is too
  // small to use and leaves times and scale as if it were 1.
  const Case cases[] = {
      {0.5, {5, 15, 25, 35}, {2, 8, 12, 18}, 0.5},  // 2.5, 7.5, 12.5, 17.5
      {1.5, {1, 3, 5, 7}, {2, 4, 8, 10}, 1.5},      // 1.5, 4.5, 7.5, 10.5
      {0.00005, {1, 3, 5, 7}, {1, 3, 5, 7}, 1.0},   // below 1e-4 counts as 1
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
    obj.Set("DeltaTime1", 300).Set("DeltaTime2", 40);
    for (double t : c.Times) obj.KeyPoint(t);
    LoadedObject r = LoadTop(show, u"Obj");
    // The factor applies to the key times and the delta times, not to the new lengths: Duration is
    // 8000 in every case.
    r.Props->SetTiming({8000, 100, 200}, c.Factor);
    ASSERT_EQ(r.Props->KeyFrameCount(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(r.Props->KeyFrame(i)->Time, c.Expected[i]) << c.Factor << " key " << i;
    EXPECT_EQ(r.Props->TimeScale, c.Scale);
    EXPECT_EQ(r.Props->Duration, 8000);
    // Delta times are not rounded; at a factor of 0.5 the stored 300 and 40 read as 150 and 20.
    EXPECT_DOUBLE_EQ(r.Props->GetDeltaTime(0), 300 * c.Scale);
    EXPECT_DOUBLE_EQ(r.Props->GetDeltaTime(1), 40 * c.Scale);
  }
}

TEST(PropsModelProbe, AspectFactors) {
  struct Case {
    const char* What;
    bool Enable;
    double Aspect;
    TFloatPoint Size;
    float X, Y;
  };
  // The picture's own ratio here is 200 / 100 = 2. Only one axis is ever enlarged, and 0.01 is the
  // plain factor that stays when the aspect is off or when the aspect, width or height is not
  // positive.
  const Case cases[] = {
      // Aspect 1 below 200 / 100: AspectX = 200 / (100 x 1) x 0.01.
      {"narrower aspect", true, 1, {200, 100}, 0.02f, 0.01f},
      // Aspect 4 not below 2: AspectY = 100 x (4 / 200) x 0.01.
      {"wider aspect", true, 4, {200, 100}, 0.01f, 0.02f},
      {"equal aspect", true, 2, {200, 100}, 0.01f, 0.01f},
      {"disabled", false, 1, {200, 100}, 0.01f, 0.01f},
      {"aspect 0", true, 0, {200, 100}, 0.01f, 0.01f},
      {"no width", true, 1, {0, 100}, 0.01f, 0.01f},
      {"negative height", true, 1, {200, -5}, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    show.AddSlide(5000)
        .Object("Obj", "Image")
        .Set("EnableAspect", c.Enable)
        .Set("Aspect", c.Aspect);
    LoadedObject r = LoadTop(show, u"Obj");
    // A previous picture's factors never survive.
    r.Props->AspectX = r.Props->AspectY = 7;
    r.Props->ApplyAspect(c.Size);
    EXPECT_NEAR(r.Props->AspectX, c.X, 1e-7) << c.What;
    EXPECT_NEAR(r.Props->AspectY, c.Y, 1e-7) << c.What;
  }
}

TEST(PropsModelProbe, ReloadOfReorderedChildrenKeepsRemainingRecords) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& root = show.AddSlide(5000);
  // Each child gets one key frame, and its position in this list is its index in old below.
  for (const char* name : {"A", "B", "C", "D", "E"}) root.Object(name, "Image").KeyPoint(0);
  auto doc = ReadShow(show);
  auto props = MakeRef<TKyvObjectProps>();
  props->Load(kyvprobe::SlideContainer(doc.Get(), 1), {5000, 0, 0});
  ASSERT_EQ(props->ChildCount(), 5);
  TRef<TKyvObjectProps> old[5];
  // These extra references keep dropped records alive, so a new record cannot reuse an old address
  // and pass for a kept one.
  for (int i = 0; i < 5; ++i) old[i] = TRef<TKyvObjectProps>(props->Child(i));

  // D, B, A, then a new F; C and E vanish.
  root.MoveChild("D", 0);
  root.MoveChild("B", 1);
  root.RemoveChild("C");
  root.RemoveChild("E");
  root.Object("F", "Image").KeyPoint(100);
  auto doc2 = ReadShow(show);
  // The same record is loaded a second time, from another document; children are matched with the
  // earlier ones and not by position.
  props->Load(kyvprobe::SlideContainer(doc2.Get(), 1), {5000, 0, 0});
  ASSERT_EQ(props->ChildCount(), 4);
  EXPECT_EQ(props->Child(0), old[3].Get());
  EXPECT_EQ(props->Child(1), old[1].Get());
  EXPECT_EQ(props->Child(2), old[0].Get());
  // F matches no earlier child, so its record must be none of the five old ones.
  for (int i : {0, 1, 2, 3, 4}) EXPECT_NE(props->Child(3), old[i].Get());
  EXPECT_EQ(props->Child(3)->Parent, props.Get());
  // Kept records follow their new blocks; the vanished ones are no longer held by the tree.
  EXPECT_EQ(props->Child(0)->Item(),
            doc2->FindSection(u"Slide1")->FindObject(u"Container")->FindObject(u"D"));
  // A count of 1 means that only the old array still holds the record; for a kept one the tree
  // adds a reference of its own.
  EXPECT_EQ(old[2]->RefCount(), 1);
  EXPECT_EQ(old[4]->RefCount(), 1);
  EXPECT_GT(old[0]->RefCount(), 1);
}

TEST(PropsModelProbe, ChildWithoutGuidIsAnAuthoringError) {
  // A missing GUID and an empty one must both raise the assertion.
  for (const char* guid : {static_cast<const char*>(nullptr), ""}) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& root = show.AddSlide(5000);
    root.Object("A", "Image");
    // Block adds a child without a GUID, unlike Object, which is used for the valid sibling before
    // it.
    kyvtest::ShowBlock& bad = root.Block("B", "Image");
    if (guid) bad.Set("GUID", std::string_view(guid));
    auto doc = ReadShow(show);
    auto props = MakeRef<TKyvObjectProps>();
    // Runs the load and hands back the text of the assertion it raises, so the message can be
    // searched.
    const std::string text = kyvtest::AssertionText([&] {
      props->Load(kyvprobe::SlideContainer(doc.Get(), 1), {5000, 0, 0});
    });
    EXPECT_NE(text.find("KyvObject GUID not Assigned"), std::string::npos) << text;
  }
}

float KeyOpacity(const TKyvObjectProps& props, int index) {
  // GetKeyValue stores the default even when the group is not defined, so -1 would survive only if
  // nothing was written.
  float v = -1;
  GetKeyValue(props.KeyFrame(index), ParamOpacity, v);
  return v;
}

TEST(PropsModelProbe, KeyFramesSortedStably) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
  const double times[] = {2000, 1000, 1000, 0, 1000};
  // The opacity numbers the key frames in block order from 1, which lets the sorted order be read
  // back from the values.
  for (int i = 0; i < 5; ++i) obj.KeyPoint(times[i]).Set("Opacity", i + 1);
  LoadedObject r = LoadTop(show, u"Obj");
  ASSERT_EQ(r.Props->KeyFrameCount(), 5);
  // Equal times keep their block order.
  const float order[] = {4, 2, 3, 5, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(KeyOpacity(*r.Props, i), order[i]) << i;
    // Index follows the sorted position, not the place in the block.
    EXPECT_EQ(r.Props->KeyFrame(i)->Index, i);
  }
}

TEST(PropsModelProbe, KeySpanAndTextParams) {
  struct Case {
    std::vector<double> Times;
    double Start, Span;
  };
  // Without key frames the span is the whole duration. One key frame spans from its time to the
  // end, 5000 - 700 = 4300. Several span from the earliest to the latest, 1200 - 300 = 900
  // whatever their block order, and the last case shows that the end may lie beyond the duration.
  const Case cases[] = {
      {{}, 0, 5000}, {{700}, 700, 4300}, {{300, 1200, 900}, 300, 900}, {{0, 6000}, 0, 6000}};
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
    for (double t : c.Times) obj.KeyPoint(t);
    LoadedObject r = LoadTop(show, u"Obj");
    double start = -1, span = -1;
    r.Props->KeySpan(start, span);
    EXPECT_EQ(start, c.Start) << c.Times.size();
    EXPECT_EQ(span, c.Span) << c.Times.size();
  }
  for (bool on : {false, true}) {
    kyvtest::ShowBuilder show;
    show.AddSlide(5000).Object("Obj", "Text").Set("TextTransform", on).Set("TextParams", "wave:3");
    LoadedObject r = LoadTop(show, u"Obj");
    EXPECT_EQ(TKyvObjectProps::IsTextTransform(r.Props.Get()), on);
    // The text parameters stay in the block either way, but are handed out only while the
    // transform is switched on.
    EXPECT_EQ(r.Props->GetTextParams().ToString(), on ? "wave:3" : "");
  }
  EXPECT_FALSE(TKyvObjectProps::IsTextTransform(nullptr));
}

TEST(PropsModelProbe, SmoothFromWholeGroupModifiers) {
  struct Case {
    const char* Dst;
    const char* Fn;
    bool Disabled;
    float Smooth;
  };
  // Three things must hold for the modifier to set Smooth: the target is a whole group ("Pos." or
  // "Pos.T"), the function is exactly "smooth" in lower case, and it is not disabled. The stored
  // 40 is a percentage and becomes 0.4.
  const Case cases[] = {
      {"Pos.", "smooth", false, 0.4f},  {"Pos.T", "smooth", false, 0.4f},
      {"pos.t", "smooth", false, 0.4f}, {"Opacity.", "smooth", false, 0.4f},
      {"Pos.X", "smooth", false, 0},    {"Pos.", "smooth", true, 0},
      {"Pos.", "Smooth", false, 0},     {"Pos.", "smooth*1", false, 0},
      {"Pos", "smooth", false, 0},
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& mod =
        show.AddSlide(5000).Object("Obj", "Image").KeyPoint(0).Mod(c.Dst, c.Fn).Set("Smooth", 40);
    if (c.Disabled) mod.Set("Disable", true);
    LoadedObject r = LoadTop(show, u"Obj");
    EXPECT_FLOAT_EQ(r.Props->KeyFrame(0)->Smooth, c.Smooth) << c.Dst << " " << c.Fn;
  }
}

// Two key frames: k0 t=0 Opacity 0 Position (0, 0); k1 t=1000 Opacity 100, Opacity group only.
LoadedObject TwoKeys(kyvtest::ShowBuilder& show) {
  kyvtest::ShowBlock& obj = show.AddSlide(4000).Object("Obj", "Image");
  // No mask is given here, so k0 defines every group the type allows, while k1 defines Opacity
  // only.
  obj.KeyPoint(0).Set("Opacity", 0).Position(0, 0);
  obj.KeyPoint(1000).Groups(1).Set("Opacity", 100);
  obj.Object("Child", "Image").KeyPoint(0).Set("Opacity", 10);
  return LoadTop(show, u"Obj", {4000, 0, 0});
}

TEST(PropsModelProbe, EditsReachTheNextEvaluation) {
  {
    // A written key value adds its group: Pos.X now runs from 0 to 100 over k0..k1.
    kyvtest::ShowBuilder show;
    LoadedObject r = TwoKeys(show);
    r.Props->Evaluate(500, false);
    // k1 does not define the Pos group yet, so k0's position of 0 holds at this time.
    EXPECT_EQ(r.Props->Values[ParamPosX], 0);
    SetKeyValue(r.Props->KeyFrame(1), ParamPosX, 100);
    // The time is the same as before the edit, so a result kept from the first evaluation would
    // still show 0.
    r.Props->Evaluate(500, false);
    EXPECT_NEAR(r.Props->Values[ParamPosX], 50, 1e-4);
  }
  // The re-timing has to take effect whether or not the record counts as saved, so both states are
  // tried.
  for (bool committed : {false, true}) {
    // Re-timed by 2 after an evaluation (and a commit): keys at 0 and 2000.
    kyvtest::ShowBuilder show;
    LoadedObject r = TwoKeys(show);
    r.Props->Evaluate(800, true);
    // Marks the current version as already saved, which is how this test stands in for a commit.
    if (committed) r.Props->SavedVersion = r.Props->Version;
    r.Props->SetTiming({4000, 0, 0}, 2);
    r.Props->Evaluate(1500, false);
    // Opacity runs from 0 to 100 over 2000, so 1500 gives 75 and, below, 500 gives 25. With the
    // old keys 1500 would already give 100.
    EXPECT_NEAR(r.Props->Values[ParamOpacity], 75, 1e-4) << committed;
    r.Props->Evaluate(500, false);
    EXPECT_NEAR(r.Props->Values[ParamOpacity], 25, 1e-4) << committed;
  }
  {
    // Removing a key frame down to one: that key's values at every time.
    kyvtest::ShowBuilder show;
    LoadedObject r = TwoKeys(show);
    r.Props->Evaluate(500, false);
    // Holds the key frame through its own removal, so the pointer passed in stays valid.
    TRef<TKyvKeyFrame> k0(r.Props->KeyFrame(0));
    r.Props->RemoveKeyFrame(k0.Get());
    ASSERT_EQ(r.Props->KeyFrameCount(), 1);
    EXPECT_EQ(r.Props->KeyFrame(0)->Index, 0);
    for (double t : {0.0, 500.0, 3000.0}) {
      r.Props->Evaluate(t, false);
      EXPECT_NEAR(r.Props->Values[ParamOpacity], 100, 1e-4) << t;
      // The remaining key frame does not define Pos, so the parameter shows its default of 0.
      EXPECT_EQ(r.Props->Values[ParamPosX], 0) << t;
    }
  }
  {
    // Children follow only a recursive evaluation.
    kyvtest::ShowBuilder show;
    LoadedObject r = TwoKeys(show);
    ASSERT_EQ(r.Props->ChildCount(), 1);
    r.Props->Evaluate(300, false);
    EXPECT_EQ(r.Props->Child(0)->LastTime, 0);  // from the load
    r.Props->Evaluate(300, true);
    EXPECT_EQ(r.Props->Child(0)->LastTime, 300);
    EXPECT_EQ(r.Props->Child(0)->Values[ParamOpacity], 10);
  }
}

TEST(PropsModelProbe, ReloadKeepsKeyFramesFiltersAndModifiers) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(4000).Object("Obj", "Image");
  kyvtest::ShowBlock& k0 = obj.KeyPoint(0).Set("Opacity", 10);
  kyvtest::ShowBlock& filter = k0.Filter("Invert");
  kyvtest::ShowBlock& mod = k0.Mod("Opacity", "value*2");
  obj.KeyPoint(1000).Set("Opacity", 30);
  obj.KeyPoint(2000).Set("Opacity", 50);
  LoadedObject r = LoadTop(show, u"Obj", {4000, 0, 0});
  ASSERT_EQ(r.Props->KeyFrameCount(), 3);
  // These references keep the key frames alive after the reload, both for the pointer comparisons
  // and for looking at the dropped one.
  TRef<TKyvKeyFrame> oldKeys[3] = {TRef<TKyvKeyFrame>(r.Props->KeyFrame(0)),
                                   TRef<TKyvKeyFrame>(r.Props->KeyFrame(1)),
                                   TRef<TKyvKeyFrame>(r.Props->KeyFrame(2))};
  // Kept apart from the key frame, since a later reload may put another filter in its place.
  TRef<TObjectFilter> oldFilter = oldKeys[0]->Filters;
  ASSERT_NE(oldFilter.Get(), nullptr);
  ASSERT_EQ(oldKeys[0]->Mods.size(), 1u);
  TRef<TKyvObjectMod> oldMod(oldKeys[0]->Mods[0]);

  // Same ids and revisions, one key frame fewer.
  obj.RemoveChild("Key2");
  auto doc2 = kyvprobe::ReadShow(show);
  r.Props->Load(kyvprobe::TopObject(doc2.Get(), u"Obj"), {4000, 0, 0});
  ASSERT_EQ(r.Props->KeyFrameCount(), 2);
  EXPECT_EQ(r.Props->KeyFrame(0), oldKeys[0].Get());
  EXPECT_EQ(r.Props->KeyFrame(1), oldKeys[1].Get());
  // The filter and the modifier are the same objects as before, although their blocks now come
  // from another document.
  EXPECT_EQ(r.Props->KeyFrame(0)->Filters, oldFilter);
  ASSERT_EQ(r.Props->KeyFrame(0)->Mods.size(), 1u);
  EXPECT_EQ(r.Props->KeyFrame(0)->Mods[0], oldMod.Get());
  // The dropped key frame has let go of its owner.
  EXPECT_EQ(oldKeys[2]->Props, nullptr);
  r.Props->Evaluate(500, false);
  EXPECT_NEAR(r.Props->Values[ParamOpacity], 40, 1e-4);  // (10 + 20 x 0.5) x 2

  // New revisions make new ones, with their new parameters.
  filter.Set("$rev", 4);
  // The function changes along with the revision, so the next evaluation shows whether the new
  // modifier is the one in use.
  mod.Set("$rev", 9).Set("fn", "value*3");
  auto doc3 = kyvprobe::ReadShow(show);
  r.Props->Load(kyvprobe::TopObject(doc3.Get(), u"Obj"), {4000, 0, 0});
  ASSERT_NE(r.Props->KeyFrame(0)->Filters.Get(), nullptr);
  EXPECT_NE(r.Props->KeyFrame(0)->Filters, oldFilter);
  EXPECT_EQ(r.Props->KeyFrame(0)->Filters->Rev, 4);
  ASSERT_EQ(r.Props->KeyFrame(0)->Mods.size(), 1u);
  EXPECT_NE(r.Props->KeyFrame(0)->Mods[0], oldMod.Get());
  r.Props->Evaluate(500, false);
  // The blend at 500 is still 10 + 20 x 0.5 = 20, now multiplied by 3 instead of 2.
  EXPECT_NEAR(r.Props->Values[ParamOpacity], 60, 1e-4);
}

TEST(PropsModelProbe, ReloadWithDuplicatedGuid) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& root = show.AddSlide(5000);
  root.Object("A", "Image");
  root.Object("B", "Image");
  auto doc = ReadShow(show);
  auto props = MakeRef<TKyvObjectProps>();
  props->Load(kyvprobe::SlideContainer(doc.Get(), 1), {5000, 0, 0});
  ASSERT_EQ(props->ChildCount(), 2);
  TRef<TKyvObjectProps> a(props->Child(0)), b(props->Child(1));
  // A second block with A's GUID: one record per block, the first A and B kept.
  root.Block("A2", "Image").Set("GUID", std::string_view(root.Child(0).Get("GUID")));
  // Moving A2 between the others gives the order A, A2, B, so B has to be found again at a new
  // position.
  root.MoveChild("A2", 1);
  auto doc2 = ReadShow(show);
  props->Load(kyvprobe::SlideContainer(doc2.Get(), 1), {5000, 0, 0});
  ASSERT_EQ(props->ChildCount(), 3);
  EXPECT_EQ(props->Child(0), a.Get());
  // The first block with the GUID has already taken A's record. The second must get one of its own
  // and must not take B's, which used to stand at this index.
  EXPECT_NE(props->Child(1), a.Get());
  EXPECT_NE(props->Child(1), b.Get());
  EXPECT_EQ(props->Child(2), b.Get());
  EXPECT_EQ(props->Child(1)->Name.ToString(), "A2");
}

TEST(PropsModelProbe, LongChainsFromShowData) {
  // Thousands of filters and modifiers on one key frame load, act and go without trouble.
  const int count = 20000;
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
  // Both key frames have opacity 0, so the value before the modifiers is 0 at any time between
  // them.
  kyvtest::ShowBlock& k0 = obj.KeyPoint(0).Set("Opacity", 0);
  for (int i = 0; i < count; ++i) {
    k0.Filter("Invert");
    k0.Mod("Opacity", "value+1");
  }
  obj.KeyPoint(1000).Set("Opacity", 0);
  LoadedObject r = LoadTop(show, u"Obj");
  r.Props->Evaluate(500, false);
  // Every modifier takes the result of the one before and adds 1, so the sum equals the number of
  // modifiers only if none is skipped or run twice.
  EXPECT_NEAR(r.Props->Values[ParamOpacity], count, 1e-3);
  std::uint8_t entry[4] = {10, 20, 30, 0};
  // One row of one pixel is enough, as the length of the chain is what matters here.
  std::uint8_t* rows[1] = {entry};
  ApplyChainToPixels(r.Props->KeyFrame(0)->Filters.Get(), rows, 1, 1);
  EXPECT_EQ(entry[0], 10);  // an even number of inversions
  EXPECT_EQ(entry[2], 30);
  // Drops the record inside the test so that freeing the chains is part of it; releasing each link
  // from within the one before would nest 20000 calls deep.
  r.Props = nullptr;
}

}  // namespace
}  // namespace kyv
