/*
 * Checks how a glyph animator reads key-framed values from JSON and turns them into a drawable
 * frame. An animator is built from short JSON, from a named style or by adding parameters;
 * SetProgress then gives it a time, and the test reads the interpolated Values or the frame that
 * GetDrawParams fills in. SetProgress has to come before these reads, because they show the state
 * at the time last set. Values run from key frame to key frame and reach a rest value at time 1.
 * The style and save tests compare whole JSON trees as compact text.
 */
#include "show/text/qxTextTransformUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/documents/qxJSON.h"
#include "show/source/qxTemplateIniUtils.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

TRef<TJSONItem> Parse(std::string_view text) {
  return TRef<TJSONItem>::Adopt(ParseJSON(TByteString(text)));
}

// A compact text of a tree (member names, values as stored) to compare trees by.
std::string Dump(const TJSONItem* item) {
  // AsList gives null for an item that is no list, which ends the recursion at scalars. Dump adds
  // no quotes, and members keep their stored order, so two objects with the same members in a
  // different order compare as different.
  const TJSONList* list = TJSONItem::AsList(item);
  if (!list) return TJSONItem::GetText(item).ToString();
  const bool object = TJSONItem::Kind(item) == JSONKindObject;
  std::string text = object ? "{" : "[";
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    if (i) text += ",";
    if (object) text += list->GetName(i).ToString() + ":";
    text += Dump(list->GetItem(i));
  }
  return text + (object ? "}" : "]");
}

// EXPECT_TRUE reports unreadable JSON with its text but does not stop the test, so the animator is
// then still built, from a null root.
TRef<TGlyphAnimator> Animator(std::string_view json) {
  auto root = Parse(json);
  EXPECT_TRUE(root) << json;
  return MakeRef<TGlyphAnimator>(root.Get());
}

// Absolute tolerance for single-precision results. Neighbouring floats near 200, about the largest
// coordinate used here, lie some 0.000015 apart, so rounding stays well inside it.
constexpr float Eps = 1e-4f;

void ExpectPoint(const T3DPoint& p, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(p.x, x, Eps) << what;
  EXPECT_NEAR(p.y, y, Eps) << what;
  EXPECT_NEAR(p.z, z, Eps) << what;
}

TEST(GlyphAnimator, OperationTable) {
  // The ids run from 1 to 6 without a gap. Letters is either empty or holds one letter per
  // component, as "CYX" does for the three components of "rot".
  struct Row {
    std::int32_t id;
    std::u16string_view key;
    std::int32_t components, reference, rangeMin, rangeMax;
    std::u16string_view letters;
  } rows[] = {
      {1, u"pan", 3, 0, -2147483647, 2147483647, u""},
      {2, u"sz", 2, 0, -2147483647, 2147483647, u""},
      {3, u"rot", 3, 0, -2147483647, 2147483647, u"CYX"},
      {4, u"ctr", 2, 0, -2147483647, 2147483647, u""},
      {5, u"op", 1, 100, 0, 100, u"A"},
      {6, u"blr", 1, 100, 0, 100, u"R"},
  };
  for (const Row& r : rows) {
    const TGlyphOpInfo& op = GlyphOpInfo(r.id);
    EXPECT_EQ(op.Id, r.id);
    EXPECT_EQ(op.Key, r.key);
    EXPECT_EQ(op.Components, r.components);
    EXPECT_EQ(op.Reference, r.reference);
    EXPECT_EQ(op.RangeMin, r.rangeMin);
    EXPECT_EQ(op.RangeMax, r.rangeMax);
    EXPECT_EQ(op.Letters, r.letters);
  }
  // Comparing addresses shows that a lookup returns a lasting entry, not a new copy per call. The
  // ids 0 and 7 below are the nearest ones outside the table.
  EXPECT_EQ(&GlyphOpInfo(3), &GlyphOpInfo(3));
  EXPECT_THROW(GlyphOpInfo(0), EAssertionFailed);
  EXPECT_THROW(GlyphOpInfo(7), EAssertionFailed);
}

TEST(GlyphAnimator, Easing) {
  // Mode 1 squares the time (0.5 gives 0.25) and mode 2 mirrors that (1 - 0.5 * 0.5 = 0.75). Mode
  // 3 joins both halves: 2 * 0.25 * 0.25 = 0.125 below the middle, 1 - 2 * 0.25 * 0.25 = 0.875
  // above it. Mode 0 is linear, and the unknown mode 9 behaves the same.
  struct Case {
    std::uint8_t mode;
    double t, eased;
  } cases[] = {
      {0, 0.25, 0.25}, {1, 0.5, 0.25}, {2, 0.5, 0.75}, {3, 0.25, 0.125}, {3, 0.75, 0.875},
      {3, 0.5, 0.5},   {9, 0.3, 0.3},  {2, -0.5, 0},   {1, 1.5, 1},
  };
  for (const Case& c : cases) {
    TGlyphAnimator animator;
    animator.EaseMode = c.mode;
    // The mode has to be set first, since Eased is worked out for the time passed here. Only Eased
    // is clamped: -0.5 gives 0 and 1.5 gives 1, while Raw keeps the time as passed.
    animator.SetProgress(c.t);
    EXPECT_DOUBLE_EQ(animator.Eased, c.eased) << int(c.mode) << " at " << c.t;
    EXPECT_DOUBLE_EQ(animator.Raw, c.t);
  }
}

TEST(GlyphAnimator, NewAnimatorFadesIn) {
  // Also what JSON without any usable value gives; the fade-in value sits at key 0 whatever
  // time the JSON gave that key.
  struct Case {
    // In the last row "xx0" is no known operation and the plain number under "op" is no object, so
    // only the fade-in is left. Its key 0 lies at time 0.5, and at 0.25 the starting opacity still
    // holds, hence alpha 0.
    const char* json;
    double keyTime;
    float alpha;
  } cases[] = {
      {"", 0, 0.25f},
      {"{}", 0, 0.25f},
      {"{kf:[0.5],par:{xx0:{x:1},op:5}}", 0.5, 0},
  };
  for (const Case& c : cases) {
    auto animator = *c.json ? Animator(c.json) : MakeRef<TGlyphAnimator>();
    // These must be ASSERTs: the lines below dereference the opacity list and its first item.
    ASSERT_EQ(animator->ParamCount, 1) << c.json;
    ASSERT_TRUE(animator->Lists[GlyphOpOpacity]);
    EXPECT_EQ(animator->Lists[GlyphOpOpacity]->Items[0]->KeyIndex, 0);
    EXPECT_EQ(animator->KeyTime(0), c.keyTime) << c.json;
    animator->SetProgress(0.25);
    TGlyphFrame frame;
    animator->GetDrawParams(frame, {10, 20}, 8, 6);
    EXPECT_NEAR(frame.Value, c.alpha, Eps) << c.json;
  }
}

TEST(GlyphAnimator, SlideUpMovesFromTwiceTheHalfHeightBelow) {
  bool reverse = false;
  auto animator = MakeRef<TGlyphAnimator>(BuildGlyphStyle(u"SlideUp", reverse).Get());
  const TPoint position{10, 20};
  const float width = 40, height = 30;
  // The style starts 200 % of the half height below. At time 0.5 its easing gives 0.75, which
  // leaves a quarter of that, 50 % of 15 = 7.5. Between the ends the position is the glyph's
  // centre, hence the added 20 and 15; at the ends it is the corner that was passed in.
  struct Case {
    double t;
    float alpha, x, y;
  } cases[] = {
      // At both ends the glyph sits at its plain position.
      {0, 0, 10, 20},
      {1, 1, 10, 20},
      // Eased 0.75: pan 50 % of the half height, Alpha 0.75.
      {0.5, 0.75f, 10 + 20, 20 + 15 + 7.5f},
  };
  for (const Case& c : cases) {
    animator->SetProgress(c.t);
    TGlyphFrame frame;
    animator->GetDrawParams(frame, position, width, height);
    EXPECT_NEAR(frame.Value, c.alpha, Eps) << c.t;
    ExpectPoint(frame.Position, c.x, c.y, 0, "position at " + std::to_string(c.t));
    ExpectPoint(frame.AxisX, 1, 0, 0, "x axis");
    ExpectPoint(frame.AxisY, 0, 1, 0, "y axis");
  }
  // Relies on the last row above being time 0.5: a quarter of 200 is left. Values holds
  // percentages, not pixels.
  EXPECT_NEAR(animator->Values[GlyphOpPan].y, 50, Eps);
}

TEST(GlyphAnimator, KeyFramesAndRest) {
  // Linear; pan from (0,0) at key 0 (time 0) to (100,-40) at key 1 (time 0.5), then to rest.
  auto animator = Animator("{kf:[0,0.5],par:{pan0:{x:0},pan1:{x:100,y:-40,z:8},op0:{x:100}}}");
  struct Case {
    // Time 0.75 is halfway from key 1 to rest at time 1, so half of (100, -40, 8) is left. At 0.9
    // four fifths of that way are done and a fifth is left: (20, -8, 1.6).
    double t;
    float x, y, z;
  } cases[] = {
      {0.25, 50, -20, 4},
      {0.5, 100, -40, 8},
      {0.75, 50, -20, 4},
      {0.9, 20, -8, 1.6f},
  };
  for (const Case& c : cases) {
    animator->SetProgress(c.t);
    ExpectPoint(animator->Values[GlyphOpPan], c.x, c.y, c.z, "pan at " + std::to_string(c.t));
    // No other operation moves away from rest.
    ExpectPoint(animator->Values[GlyphOpZoom], 100, 100, 0, "zoom");
    // 100 is the rest value of opacity, and op0 starts there too, so it stays constant.
    EXPECT_NEAR(animator->Values[GlyphOpOpacity].x, 100, Eps);
  }
}

TEST(GlyphAnimator, EqualTimesKeepTheOrderOfAdding) {
  TGlyphAnimator animator;
  // A new animator already holds the fade-in parameter. Without Clear the count at the end would
  // be 5 instead of 4.
  animator.Clear();
  animator.AddKeyFrame(0);
  animator.AddKeyFrame(0.5);
  animator.AddKeyFrame(0.5);
  // Keys 1 and 2 share time 0.5, so the parameter added first stays in front although its key
  // index is higher. The one for key 0 arrives third but moves to the front, and the Index of the
  // others has to follow.
  TGlyphParam* late = animator.AddParam(GlyphOpBlur, 2);
  TGlyphParam* first = animator.AddParam(GlyphOpBlur, 1);
  TGlyphParam* early = animator.AddParam(GlyphOpBlur, 0);
  TGlyphParam* second = animator.AddParam(GlyphOpBlur, 1);
  const TGlyphParamList& list = *animator.Lists[GlyphOpBlur];
  ASSERT_EQ(list.Count(), 4);
  const TGlyphParam* expected[] = {early, late, first, second};
  for (std::int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Items[i].Get(), expected[i]) << i;
    EXPECT_EQ(list.Items[i]->Index, i);
    EXPECT_EQ(list.Items[i]->List, &list);
  }
  EXPECT_EQ(animator.ParamCount, 4);

  // Read from data: sorted by time, equal times in the order of the data.
  auto loaded = Animator("{kf:[0.5,0.5,0.2],par:{blr0:{x:1},blr2:{x:2},blr1:{x:3},op1:{x:4}}}");
  // Key 2 has the earliest time, 0.2, so its value 2 comes first. Keys 0 and 1 tie at 0.5 and keep
  // the order of the data, giving 1 and then 3.
  const TGlyphParamList& blur = *loaded->Lists[GlyphOpBlur];
  ASSERT_EQ(blur.Count(), 3);
  const float values[] = {2, 1, 3};
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(blur.Items[i]->Value.x, values[i]) << i;
    EXPECT_EQ(blur.Items[i]->Index, i);
    EXPECT_EQ(blur.Items[i]->List, &blur);
  }
  // ParamCount covers all operations together: three blur parameters and one opacity parameter.
  EXPECT_EQ(loaded->ParamCount, 4);
}

TEST(GlyphAnimator, ReverseMirrorsShiftsCentreAndRotationButNotDepth) {
  // Linear, eased 0.5: pan (40, 20, 10), centre (-20, 30), rotation (90, 0, 0) / (0, 0, 90).
  auto frameAt = [](std::string_view rotation, bool reverse) {
    // Every start value is twice the one wanted, because linear progress 0.5 leaves half of the
    // way to a rest value of 0.
    auto animator = Animator(std::string("{kf:[0],par:{pan0:{x:80,y:40,z:20},ctr0:{x:-40,y:60},") +
                             std::string(rotation) + "}}");
    animator->Reverse = reverse;
    animator->SetProgress(0.5);
    TGlyphFrame frame;
    animator->GetDrawParams(frame, {100, 200}, 20, 10);
    return frame;
  };
  // Both the cosine and the sine of 45 degrees, which is what remains of 90 degrees at progress
  // 0.5.
  const float c = std::sqrt(0.5f);
  for (bool reverse : {false, true}) {
    // Reversing flips the sign of the pan, centre and rotation terms. The pan's z term is expected
    // without this factor, so depth stays 0.5 in both directions.
    const float s = reverse ? -1.0f : 1.0f;
    const std::string what = reverse ? "reversed" : "forward";
    // The components of "rot" follow the letters C, Y, X: x turns within the picture plane, y
    // turns about the Y axis and z about the X axis.
    TGlyphFrame frame = frameAt("rot0:{x:90}", reverse);
    // Half size 10 x 5: pan x 40 % of 10, y 20 % of 5, z 10 % of the half height.
    ExpectPoint(frame.Position, 100 + 10 + 4 * s, 200 + 5 + 1 * s, 0.5f, what);
    EXPECT_NEAR(frame.PictureOffset.x, 10 - 2 * s, Eps) << what;
    EXPECT_NEAR(frame.PictureOffset.y, 5 + 1.5f * s, Eps) << what;
    // 45 degrees in the picture plane.
    ExpectPoint(frame.AxisX, c, c * s, 0, what + " x axis");
    ExpectPoint(frame.AxisY, -c * s, c, 0, what + " y axis");
    // 45 degrees about the X axis tips the y axis towards or away from the viewer.
    frame = frameAt("rot0:{z:90}", reverse);
    ExpectPoint(frame.AxisX, 1, 0, 0, what + " x axis about X");
    ExpectPoint(frame.AxisY, 0, c, -c * s, what + " y axis about X");
    // About the Y axis.
    frame = frameAt("rot0:{y:90}", reverse);
    ExpectPoint(frame.AxisX, c, 0, c * s, what + " x axis about Y");
    ExpectPoint(frame.AxisY, 0, 1, 0, what + " y axis about Y");
  }
}

TEST(GlyphAnimator, ZoomAndOpacityAndBlur) {
  // Zoom and opacity rest at 100 and blur at 0, so halfway gives (0 + 100) / 2 = 50 % and (50 +
  // 100) / 2 = 75 % zoom, (20 + 100) / 2 = 60 % opacity and a blur of 5.
  auto animator = Animator("{kf:[0],par:{sz0:{x:0,y:50},op0:{x:20},blr0:{x:10}}}");
  animator->SetProgress(0.5);
  TGlyphFrame frame;
  animator->GetDrawParams(frame, {0, 0}, 10, 10);
  ExpectPoint(frame.AxisX, 0.5f, 0, 0, "x axis");
  ExpectPoint(frame.AxisY, 0, 0.75f, 0, "y axis");
  EXPECT_NEAR(frame.Value, 0.6f, Eps);
  EXPECT_NEAR(frame.Blur, 5, Eps);
}

TEST(GlyphAnimator, ReadsParamNames) {
  struct Case {
    // An operation keeps only as many components as it has: "op" drops y and "sz" drops z.
    // Components left out of the JSON read as 0.
    const char* json;
    std::int32_t op, keyIndex;
    T3DPoint value;
  } cases[] = {
      // No digits: key index 0.
      {"{par:{op:{x:30,y:4}}}", GlyphOpOpacity, 0, {30, 0, 0}},
      {"{par:{sz12:{x:1,y:2,z:3}}}", GlyphOpZoom, 12, {1, 2, 0}},
      {"{par:{rot3:{y:5,z:6}}}", GlyphOpRotate, 3, {0, 5, 6}},
      // An index past the int32 range stays past every key frame.
      {"{par:{blr99999999999999:{x:7}}}", GlyphOpBlur, 2147483647, {7, 0, 0}},
      // Numbers no single can hold.
      {"{par:{pan0:{x:1e999,y:-1e300,z:2}}}", GlyphOpPan, 0, {0, -3.4028235e38f, 2}},
  };
  for (const Case& c : cases) {
    auto animator = Animator(c.json);
    ASSERT_EQ(animator->ParamCount, 1) << c.json;
    ASSERT_TRUE(animator->Lists[c.op]) << c.json;
    const TGlyphParam& param = *animator->Lists[c.op]->Items[0];
    EXPECT_EQ(param.KeyIndex, c.keyIndex) << c.json;
    // Compared exactly, since these are stored values and not interpolated ones. 1e999 becomes 0,
    // while -1e300 is held at the lowest finite float.
    EXPECT_EQ(param.Value.x, c.value.x) << c.json;
    EXPECT_EQ(param.Value.y, c.value.y) << c.json;
    EXPECT_EQ(param.Value.z, c.value.z) << c.json;
  }
  // Keys are compared exactly; members that are no objects and names without a key are skipped.
  auto animator = Animator("{sm:3,par:{Op0:{x:1},op1:5,\"7\":{x:1},pan0:{x:2},Pan:{x:3}}}");
  // Of the five members only pan0 counts: "Op0" and "Pan" differ in case, op1 is a number and "7"
  // has digits but no key.
  EXPECT_EQ(animator->EaseMode, 3);
  EXPECT_EQ(animator->ParamCount, 1);
  ASSERT_TRUE(animator->Lists[GlyphOpPan]);
}

TEST(GlyphAnimator, BuiltInStyles) {
  struct Case {
    std::u16string_view name;
    bool reverse;
    const char* json;
    bool reverseAfter;
  } cases[] = {
      {u"Fade", false, "{kf:[0],par:{op0:{x:0}}}", false},
      {u"Fade", true, "{kf:[0],par:{op0:{x:0}}}", true},
      {u"ZoomIn", false, "{sm:2,kf:[0],par:{sz0:{x:0},op0:{x:0}}}", false},
      {u"ZoomIn", true, "{sm:2,kf:[0],par:{sz0:{x:200,y:200},op0:{x:0}}}", false},
      {u"ZoomOut", false, "{sm:2,kf:[0],par:{sz0:{x:200,y:200},op0:{x:0}}}", false},
      {u"ZoomOut", true, "{sm:2,kf:[0],par:{sz0:{x:0},op0:{x:0}}}", false},
      {u"ZoomRotate", true, "{sm:2,kf:[0],par:{sz0:{x:0},rot0:{x:-360},op0:{x:0}}}", true},
      {u"SlideUp", false, "{sm:2,kf:[0],par:{pan0:{x:0,y:200},op0:{x:0}}}", false},
      {u"SlideDown", false, "{sm:2,kf:[0],par:{pan0:{x:0,y:-200},op0:{x:0}}}", false},
      {u"SlideLeft", false, "{sm:2,kf:[0],par:{pan0:{x:200},op0:{x:0}}}", false},
      {u"SlideRight", true, "{sm:2,kf:[0],par:{pan0:{x:-200},op0:{x:0}}}", true},
      {u"RotateX", false, "{sm:2,kf:[0],par:{rot0:{x:0,z:90},op0:{x:0}}}", false},
      {u"RotateY", false, "{sm:2,kf:[0],par:{rot0:{x:0,y:90},op0:{x:0}}}", false},
  };
  for (const Case& c : cases) {
    const std::string name(c.name.begin(), c.name.end());
    // BuildGlyphStyle takes the flag by reference and may change it. A reversed ZoomIn returns the
    // start values of ZoomOut and clears the flag, so that the animation is not reversed a second
    // time; Fade, ZoomRotate and SlideRight leave it set.
    bool reverse = c.reverse;
    TRef<TJSONItem> json = BuildGlyphStyle(c.name, reverse);
    ASSERT_TRUE(json) << name;
    EXPECT_EQ(Dump(json.Get()), Dump(Parse(c.json).Get())) << name;
    EXPECT_EQ(reverse, c.reverseAfter) << name;
    // The JSON loads back into the same animator.
    auto animator = MakeRef<TGlyphAnimator>(json.Get());
    // The texts match only if saving leaves out the same defaults as the style: "sm" when it is 0,
    // and y or z when they are 0, while x is written even as 0.
    EXPECT_EQ(Dump(animator->SaveToJSON().Get()), Dump(json.Get())) << name;
  }
  bool reverse = true;
  // Style names are case-sensitive, and a failed lookup leaves the caller's flag alone.
  EXPECT_FALSE(BuildGlyphStyle(u"fade", reverse));
  EXPECT_FALSE(BuildGlyphStyle(u"", reverse));
  EXPECT_TRUE(reverse);
}

TEST(GlyphAnimator, SavesKeyFramesWithFiveDigits) {
  auto animator =
      Animator("{sm:1,kf:[0,0.333333333,1.25000],par:{ctr2:{x:0.5,y:-0.125},op1:{x:3}}}");
  // Key times are rounded to five decimals and lose trailing zeros. The time 1.25 is written as it
  // is, not cut to 1.
  EXPECT_EQ(Dump(animator->SaveToJSON().Get()),
            "{sm:1,kf:[0,0.33333,1.25],par:{ctr2:{x:0.5,y:-0.125},op1:{x:3}}}");
}

TEST(GlyphAnimator, StylesFromTheLibrary) {
  auto library = MakeRef<TStyleLibrary>();
  library->Documents[0] = ParseIniText(
      "[TextGlyphStyle]\n"
      "object Wave:Style\nname=Wave\ndata={sm:3,kf:[0,0.5],par:{pan1:{x:-50}}}\nend\n"
      "object Broken:Style\nname=Broken\ndata={kf:[\nend\n"
      "object Plain:Style\nname=Plain\nend\n"
      "object Nameless:Style\ndata={sm:1}\nend\n");
  // Styles are found by their "name" property, so the object called Nameless is not. Missing data
  // gives the default fade-in, but unreadable data gives no style at all.
  struct Case {
    std::u16string_view name;
    const char* json;  // nil: no style
  } cases[] = {
      // Loading replaces everything, the easing and the fade-in included.
      {u"Wave", "{sm:3,kf:[0,0.5],par:{pan1:{x:-50}}}"},
      {u"Broken", nullptr},
      {u"Plain", "{kf:[0],par:{op0:{x:0}}}"},
      {u"Nameless", nullptr},
      {u"Missing", nullptr},
  };
  for (const Case& c : cases) {
    const std::string name(c.name.begin(), c.name.end());
    bool reverse = true;
    TRef<TJSONItem> json = BuildGlyphStyle(c.name, reverse, library.Get());
    // Library styles leave the flag set, so the caller still has to reverse the animation itself.
    EXPECT_TRUE(reverse) << name;
    if (!c.json) {
      EXPECT_FALSE(json) << name;
      continue;
    }
    ASSERT_TRUE(json) << name;
    EXPECT_EQ(Dump(json.Get()), Dump(Parse(c.json).Get())) << name;
  }
  // Without a library only the built-in styles exist.
  bool reverse = false;
  EXPECT_FALSE(BuildGlyphStyle(u"Wave", reverse));
}

}  // namespace
}  // namespace kyv
