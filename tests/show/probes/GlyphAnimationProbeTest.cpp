// Independent probes of glyph animation: one glyph's motion (easing, key values, built-in
// styles, the drawn frame, the JSON form) and the per-glyph schedule that the rules of an
// animated text give every glyph. Expected values are worked out by hand from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxJSON.h"
#include "show/text/qxTextTransformUtils.h"
#include "show/text/qxTextTransformer.h"

namespace kyv {
namespace {

// Adopt takes the pointer ParseJSON returns, so the item lives as long as the reference handed
// back. Tests that write Parse(...).Get() inside a constructor call keep the item just to the end
// of that statement, yet use the animator long after, so an animator must not lean on a borrowed
// pointer to its JSON.
TRef<TJSONItem> Parse(std::string_view text) {
  return TRef<TJSONItem>::Adopt(ParseJSON(TByteString(text)));
}

// Goes through the JSON form on purpose: the style is built as JSON and then read by the same
// constructor that reads show rules. "reverse" is both input and output, since BuildGlyphStyle may
// clear it. An unknown name yields an empty reference, which callers check before using the
// animator.
TRef<TGlyphAnimator> Style(std::u16string_view name, bool& reverse) {
  TRef<TJSONItem> json = BuildGlyphStyle(name, reverse);
  if (!json) return {};
  return MakeRef<TGlyphAnimator>(json.Get());
}

TEST(GlyphAnimationProbe, Easing) {
  struct Case {
    std::uint8_t mode;
    double t;
    double eased;
  };
  // Mode 1 is t * t, so 0.5 gives 0.25; mode 2 is 1 - (1 - t)^2, so 0.5 gives 0.75. Mode 3 joins
  // 2t^2 below the middle to 1 - 2(1 - t)^2 above it: 0.25 gives 0.125 and 0.75 gives 0.875. An
  // unknown mode such as 7 runs linearly. Progress is clamped before the curve: unclamped, -0.2 in
  // mode 1 would give 0.04 and 1.5 in mode 2 would give 0.75.
  const Case cases[] = {
      {0, 0.3, 0.3},    {1, 0.5, 0.25}, {2, 0.5, 0.75}, {3, 0.25, 0.125},
      {3, 0.75, 0.875}, {3, 0.5, 0.5},  {7, 0.4, 0.4},  {1, -0.2, 0},
      {2, 1.5, 1},      {3, 0, 0},      {2, 1, 1},
  };
  for (const Case& c : cases) {
    TRef<TGlyphAnimator> animator = MakeRef<TGlyphAnimator>();
    animator->EaseMode = c.mode;
    animator->SetProgress(c.t);
    EXPECT_NEAR(animator->Eased, c.eased, 1e-12) << int(c.mode) << " " << c.t;
    // Raw keeps the progress as given, even outside 0 to 1; the clamp shows in Eased alone.
    EXPECT_DOUBLE_EQ(animator->Raw, c.t);
  }
}

TEST(GlyphAnimationProbe, SlideUpAndFade) {
  bool reverse = false;
  TRef<TGlyphAnimator> up = Style(u"SlideUp", reverse);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->EaseMode, GlyphEaseOut);
  TGlyphFrame frame;
  const TPoint pos{10, 20};
  // Width 40, height 60: half sizes 20 and 30.
  up->SetProgress(0.5);
  EXPECT_DOUBLE_EQ(up->Eased, 0.75);
  // The style's key holds a pan of 200 at time 0 and the motion runs towards 0 at time 1, so at
  // eased 0.75 a quarter is left: 200 * 0.25 = 50.
  EXPECT_NEAR(up->Values[GlyphOpPan].y, 50, 1e-4);
  up->GetDrawParams(frame, pos, 40, 60);
  // Opacity is kept in percent and rises from the key's 0 to 100 at the end, so 75 becomes a frame
  // value of 0.75.
  EXPECT_NEAR(frame.Value, 0.75, 1e-6);
  // While a glyph moves, its position is that of its centre: the corner plus half the size. Pan
  // counts in percent of the half size, so y is 20 + 30 + 50% of 30 = 65.
  EXPECT_NEAR(frame.Position.x, 10 + 20, 1e-4);
  EXPECT_NEAR(frame.Position.y, 20 + 30 + 0.5 * 30, 1e-4);
  // The picture is shifted by half its size so that turning and zooming happen about the centre
  // that Position now names.
  EXPECT_NEAR(frame.PictureOffset.x, 20, 1e-4);
  EXPECT_NEAR(frame.PictureOffset.y, 30, 1e-4);
  // At both ends the frame is the resting one: Position is the plain corner again and the axes are
  // unturned. At 0 the pan of 200 percent is not applied, which would otherwise put y at 20 + 30 +
  // 60 = 110; the value of 0 hides the glyph instead.
  for (double t : {0.0, 1.0}) {
    up->SetProgress(t);
    up->GetDrawParams(frame, pos, 40, 60);
    EXPECT_FLOAT_EQ(frame.Value, static_cast<float>(t));
    EXPECT_FLOAT_EQ(frame.Position.x, 10);
    EXPECT_FLOAT_EQ(frame.Position.y, 20);
    EXPECT_FLOAT_EQ(frame.AxisX.x, 1);
    EXPECT_FLOAT_EQ(frame.AxisY.y, 1);
  }

  TRef<TGlyphAnimator> fade = Style(u"Fade", reverse);
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->EaseMode, GlyphEaseLinear);
  fade->SetProgress(0.25);
  // Fade is linear, so progress 0.25 is opacity 25 with no curve in between.
  EXPECT_NEAR(fade->Values[GlyphOpOpacity].x, 25, 1e-4);
  fade->GetDrawParams(frame, pos, 40, 60);
  EXPECT_NEAR(frame.Value, 0.25, 1e-6);
}

TEST(GlyphAnimationProbe, TenBuiltInStyles) {
  struct Case {
    const char16_t* name;
    bool reverseIn;
    bool reverseOut;
    std::int32_t op;  // the style's own value at key 0 (0: fade only)
    T3DPoint value;
    std::int32_t op2;
    T3DPoint value2;
  };
  // ZoomIn and ZoomOut take "reverse" into their key value: a reversed ZoomIn starts at 200
  // instead of 0, a reversed ZoomOut at 0 instead of 200, and both clear the flag so that it is
  // not applied a second time when drawing. Fade, ZoomRotate and SlideDown are given true and must
  // leave it true.
  const Case cases[] = {
      {u"Fade", true, true, 0, {}, 0, {}},
      {u"ZoomIn", false, false, GlyphOpZoom, {0, 0, 0}, 0, {}},
      {u"ZoomIn", true, false, GlyphOpZoom, {200, 200, 0}, 0, {}},
      {u"ZoomOut", false, false, GlyphOpZoom, {200, 200, 0}, 0, {}},
      {u"ZoomOut", true, false, GlyphOpZoom, {0, 0, 0}, 0, {}},
      {u"ZoomRotate", true, true, GlyphOpZoom, {0, 0, 0}, GlyphOpRotate, {-360, 0, 0}},
      {u"SlideUp", false, false, GlyphOpPan, {0, 200, 0}, 0, {}},
      {u"SlideDown", true, true, GlyphOpPan, {0, -200, 0}, 0, {}},
      {u"SlideLeft", false, false, GlyphOpPan, {200, 0, 0}, 0, {}},
      {u"SlideRight", false, false, GlyphOpPan, {-200, 0, 0}, 0, {}},
      {u"RotateX", false, false, GlyphOpRotate, {0, 0, 90}, 0, {}},
      {u"RotateY", false, false, GlyphOpRotate, {0, 90, 0}, 0, {}},
  };
  for (const Case& c : cases) {
    // The UTF-16 name is narrowed unit by unit, which loses nothing because the names in the table
    // are ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    bool reverse = c.reverseIn;
    TRef<TGlyphAnimator> a = Style(c.name, reverse);
    ASSERT_TRUE(a);
    EXPECT_EQ(reverse, c.reverseOut);
    // An op of 0 marks the fade-only style, the one row here that moves linearly; the rows with a
    // motion of their own ease out.
    EXPECT_EQ(a->EaseMode, c.op ? GlyphEaseOut : GlyphEaseLinear);
    // A style has a single key at time 0. The other end of the motion is not stored: values run
    // from the key to their resting value at time 1.
    ASSERT_EQ(a->KeyFrames.Count, 1);
    EXPECT_DOUBLE_EQ(a->KeyFrames.Items[0], 0.0);
    ASSERT_TRUE(a->Lists[GlyphOpOpacity]);
    ASSERT_EQ(a->Lists[GlyphOpOpacity]->Count(), 1);
    EXPECT_FLOAT_EQ(a->Lists[GlyphOpOpacity]->Items[0]->Value.x, 0);
    // Starts at 1 for the opacity value that each style carries, then grows with the ops of the
    // row: Fade ends at 1, SlideUp at 2, ZoomRotate at 3. The comparison with ParamCount catches
    // values the row does not name.
    std::int32_t count = 1;
    for (auto [op, value] : {std::pair{c.op, c.value}, std::pair{c.op2, c.value2}}) {
      if (!op) continue;
      ++count;
      ASSERT_TRUE(a->Lists[op]);
      ASSERT_EQ(a->Lists[op]->Count(), 1);
      const TGlyphParam& p = *a->Lists[op]->Items[0];
      EXPECT_EQ(p.KeyIndex, 0);
      EXPECT_FLOAT_EQ(p.Value.x, value.x);
      EXPECT_FLOAT_EQ(p.Value.y, value.y);
      EXPECT_FLOAT_EQ(p.Value.z, value.z);
    }
    EXPECT_EQ(a->ParamCount, count);
  }
  bool reverse = false;
  EXPECT_FALSE(BuildGlyphStyle(u"slideup", reverse));  // names compare exactly
  EXPECT_FALSE(BuildGlyphStyle(u"NoSuchStyle", reverse));
}

TEST(GlyphAnimationProbe, RotationAndReverse) {
  bool reverse = false;
  // RotateX at 0.5 (eased 0.75): 22.5 degrees about the X axis turn AxisY towards -z.
  TRef<TGlyphAnimator> rx = Style(u"RotateX", reverse);
  rx->SetProgress(0.5);
  TGlyphFrame frame;
  rx->GetDrawParams(frame, {0, 0}, 10, 10);
  const double a = 22.5 * M_PI / 180;
  // The angle about X sits in the z component of the rotation value: 90 * (1 - 0.75) = 22.5
  // degrees. AxisY becomes (0, cos a, -sin a), about (0, 0.924, -0.383), and AxisX stays where it
  // was, being the axis of the turn.
  EXPECT_NEAR(frame.AxisY.x, 0, 1e-5);
  EXPECT_NEAR(frame.AxisY.y, std::cos(a), 1e-5);
  EXPECT_NEAR(frame.AxisY.z, -std::sin(a), 1e-5);
  EXPECT_NEAR(frame.AxisX.x, 1, 1e-5);
  // Reverse is read when the frame is made, not when progress is set, so changing it here needs no
  // new SetProgress. It negates the angle and with it the sign of AxisY.z.
  rx->Reverse = true;
  rx->GetDrawParams(frame, {0, 0}, 10, 10);
  EXPECT_NEAR(frame.AxisY.z, std::sin(a), 1e-5);

  // All three angles at 45 degrees: about X, then about Y, then in the picture plane.
  TRef<TGlyphAnimator> all =
      MakeRef<TGlyphAnimator>(Parse("{kf:[0],par:{rot0:{x:90,y:90,z:90}}}").Get());
  // No "sm" in the rules means linear easing, so half of each 90 degree angle remains.
  all->SetProgress(0.5);
  all->GetDrawParams(frame, {0, 0}, 10, 10);
  // With c = s = 0.7071, AxisY goes from (0, c, -s) after the turn about X to (0.5, c, -0.5) after
  // the turn about Y, and the turn in the plane makes it (0.5c - 0.5, 0.5c + 0.5, -0.5), which is
  // (-0.146, 0.854, -0.5). Another order of turns gives other numbers, so these tables pin the
  // order.
  const float expectedX[] = {0.5f, 0.5f, 0.70710678f};
  const float expectedY[] = {-0.14644661f, 0.85355339f, -0.5f};
  const float gotX[] = {frame.AxisX.x, frame.AxisX.y, frame.AxisX.z};
  const float gotY[] = {frame.AxisY.x, frame.AxisY.y, frame.AxisY.z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(gotX[i], expectedX[i], 1e-5) << i;
    EXPECT_NEAR(gotY[i], expectedY[i], 1e-5) << i;
  }

  // Pan x and z from one key; reverse mirrors x but not z. Width 40, height 60.
  TRef<TGlyphAnimator> pan =
      MakeRef<TGlyphAnimator>(Parse("{kf:[0],par:{pan0:{x:100,y:0,z:100}}}").Get());
  pan->SetProgress(0.5);  // linear: half of the key value remains
  for (bool rev : {false, true}) {
    pan->Reverse = rev;
    pan->GetDrawParams(frame, {0, 0}, 40, 60);
    const double s = rev ? -1 : 1;
    // Half of 100 percent is left, and 50% of the half width 20 is 10: x is 20 + 10 = 30 forwards
    // and 20 - 10 = 10 reversed.
    EXPECT_NEAR(frame.Position.x, s * 50 * 0.2 + 20, 1e-4) << rev;
    // Depth counts in percent of the half height, so it is 50% of 30 = 15 in both directions.
    EXPECT_NEAR(frame.Position.z, 50 * 0.3, 1e-4) << rev;
    EXPECT_NEAR(frame.Value, 1, 1e-6) << rev;  // no opacity value: full
  }
}

TEST(GlyphAnimationProbe, KeyValuesInterpolate) {
  TRef<TGlyphAnimator> a =
      MakeRef<TGlyphAnimator>(Parse("{kf:[0,0.5],par:{pan0:{x:100},pan1:{x:200}}}").Get());
  struct Case {
    double t;
    float x;
  };
  // The keys give 100 at 0 and 200 at 0.5, and after the last key the value falls to 0 at 1. So
  // 0.1 is a fifth of the way up, 100 + 20 = 120, and 0.75 is halfway down, 100.
  const Case cases[] = {{0.25, 150}, {0.5, 200}, {0.75, 100}, {0.1, 120}};
  for (const Case& c : cases) {
    a->SetProgress(c.t);
    EXPECT_NEAR(a->Values[GlyphOpPan].x, c.x, 1e-3) << c.t;
  }
  // Two values at one time keep their order of adding.
  TRef<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(Parse("{kf:[0.5]}").Get());
  // Clear drops the key that came from the JSON, so the values added below hang on a key made
  // through AddKeyFrame, whose returned index is what AddParam expects.
  b->Clear();
  const std::int32_t k = b->AddKeyFrame(0.5);
  b->AddParam(GlyphOpBlur, k)->SetValue(1, 0, 0);
  b->AddParam(GlyphOpBlur, k)->SetValue(2, 0, 0);
  ASSERT_EQ(b->Lists[GlyphOpBlur]->Count(), 2);
  EXPECT_FLOAT_EQ(b->Lists[GlyphOpBlur]->Items[0]->Value.x, 1);
  EXPECT_FLOAT_EQ(b->Lists[GlyphOpBlur]->Items[1]->Value.x, 2);
  // Index is the value's place in its own list and must follow the insertion order, while KeyIndex
  // points to the key; two values may share a key.
  EXPECT_EQ(b->Lists[GlyphOpBlur]->Items[1]->Index, 1);
  // An index with no key behind it reads as the end of the animation, time 1.
  EXPECT_DOUBLE_EQ(b->KeyTime(5), 1.0);
}

TEST(GlyphAnimationProbe, JsonRoundTrip) {
  TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(
      Parse("{sm:3,kf:[0,0.123456],par:{pan0:{x:10,y:20,z:30},pan1:{x:-5},op:{x:40,y:9},"
            "blr0:{x:7,y:9},bogus0:{x:1},rot1:{x:1,y:2,z:3}}}")
          .Get());
  EXPECT_EQ(a->EaseMode, 3);
  ASSERT_EQ(a->KeyFrames.Count, 2);
  // pan0, pan1, op, blr0 and rot1 are counted; the unknown name bogus0 is dropped without spoiling
  // the rest.
  EXPECT_EQ(a->ParamCount, 5);
  ASSERT_TRUE(a->Lists[GlyphOpOpacity]);
  // A name without a number belongs to key 0, so "op" reads as "op0" and is saved under that
  // fuller name.
  EXPECT_EQ(a->Lists[GlyphOpOpacity]->Items[0]->KeyIndex, 0);
  EXPECT_FLOAT_EQ(a->Lists[GlyphOpOpacity]->Items[0]->Value.y, 0);  // one component
  EXPECT_FLOAT_EQ(a->Lists[GlyphOpBlur]->Items[0]->Value.y, 0);

  TRef<TJSONItem> saved = a->SaveToJSON();
  ASSERT_TRUE(saved);
  // The fallback of -1 tells a missing "sm" apart from a stored 3.
  EXPECT_EQ(TJSONItem::AsInteger(TJSONItem::FindPath(saved.Get(), u"sm"), -1), 3);
  TJSONList* kf = TJSONItem::AsList(TJSONItem::FindPath(saved.Get(), u"kf"));
  ASSERT_TRUE(kf);
  ASSERT_EQ(kf->Count(), 2);
  // Key times are written with five decimals, so 0.123456 comes back as 0.12346.
  EXPECT_EQ(TJSONItem::GetText(kf->GetItem(1)).View(), "0.12346");
  TJSONList* par = TJSONItem::AsList(TJSONItem::FindPath(saved.Get(), u"par"));
  ASSERT_TRUE(par);
  // Saving goes by kind of value and then by key, not by the order read: rot1 was last in the
  // source but comes before op0 and blr0.
  const char* names[] = {"pan0", "pan1", "rot1", "op0", "blr0"};
  ASSERT_EQ(par->Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(par->GetName(i).View(), names[i]) << i;
  // Zero components are left out; "x" is always there.
  TJSONList* pan1 = TJSONItem::AsList(par->GetItem(1));
  ASSERT_TRUE(pan1);
  EXPECT_EQ(pan1->Count(), 1);

  TRef<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(saved.Get());
  EXPECT_EQ(b->EaseMode, 3);
  EXPECT_EQ(b->ParamCount, 5);
  // The times fall before and after the second key. That key moved by 0.000004 through rounding,
  // which shifts the values on the slopes beside it a little; hence a tolerance of 1e-3 instead of
  // exact equality.
  for (double t : {0.05, 0.3, 0.8}) {
    a->SetProgress(t);
    b->SetProgress(t);
    for (int op = 1; op <= GlyphOpLast; ++op) {
      EXPECT_NEAR(a->Values[op].x, b->Values[op].x, 1e-3) << op << " " << t;
      EXPECT_NEAR(a->Values[op].y, b->Values[op].y, 1e-3) << op << " " << t;
      EXPECT_NEAR(a->Values[op].z, b->Values[op].z, 1e-3) << op << " " << t;
    }
  }
  // Default easing is not written.
  TRef<TGlyphAnimator> plain = MakeRef<TGlyphAnimator>();
  EXPECT_FALSE(TJSONItem::FindPath(plain->SaveToJSON().Get(), u"sm"));
}

// ---- the per-glyph schedule

struct Interval {
  // Fractions of the whole animation, 0 to 1, not of a phase.
  double start, end;
};

TRef<TTextTransformer> Laid(std::string_view rules, const std::vector<std::int32_t>& words) {
  TRef<TTextTransformer> tt = CreateTextTransformer(TByteString(rules));
  for (std::size_t i = 0; i < words.size(); ++i)
    tt->AddGlyph({10, 20}, {static_cast<std::int32_t>(i) * 10, 0}, 0, words[i]);
  tt->Layout();
  return tt;
}

// With one word per glyph, grouping by word cannot influence a schedule that is meant to go by
// glyph.
std::vector<std::int32_t> EachItsWord(int n) {
  std::vector<std::int32_t> w(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) w[static_cast<std::size_t>(i)] = i;
  return w;
}

// Phase 0 is the in phase, phase 1 the out phase. The count is asserted first because the loop
// indexes Glyphs by the expected size; a failed ASSERT leaves this helper alone, and the calling
// test carries on.
void ExpectIntervals(TTextTransformer& tt, int p, const std::vector<Interval>& expected) {
  ASSERT_EQ(tt.GlyphCount, static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TPhaseInterval& in = tt.Glyphs[i]->Intervals[p];
    EXPECT_NEAR(in.Start, expected[i].start, 1e-9) << "glyph " << i << " phase " << p;
    EXPECT_NEAR(in.End, expected[i].end, 1e-9) << "glyph " << i << " phase " << p;
  }
}

TEST(GlyphAnimationProbe, BuiltInRulesOnTenGlyphs) {
  // Empty text, broken JSON and JSON that is not an object must all fall back to the built-in
  // rules, so the four inputs share one expected schedule.
  for (std::string_view rules : {std::string_view(), std::string_view("{not json"),
                                 std::string_view("[1,2]"), BuiltInTextRules}) {
    SCOPED_TRACE(std::string(rules));
    TRef<TTextTransformer> tt = Laid(rules, EachItsWord(10));
    std::vector<Interval> in, out;
    // Each phase takes 0.3 of the range, cut into ten steps of 0.03. Glyph 3 comes in over 0.09 to
    // 0.12 and leaves over 0.79 to 0.82; the out phase is placed so that it ends at 1.
    for (int i = 0; i < 10; ++i) {
      in.push_back({0.03 * i, 0.03 * i + 0.03});
      out.push_back({0.7 + 0.03 * i, 0.73 + 0.03 * i});
    }
    ExpectIntervals(*tt, 0, in);
    ExpectIntervals(*tt, 1, out);
    tt->SetTime(0.5);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(tt->Frame(i).Value, 1) << i;
    // Glyph 0 half in, glyph 1 not begun; near the end glyph 0 has gone, glyph 9 stays.
    tt->SetTime(0.015);
    EXPECT_NEAR(tt->Frame(0).Value, 0.5, 1e-5);
    EXPECT_FLOAT_EQ(tt->Frame(1).Value, 0);
    // Glyph 0 finished leaving at 0.73 and glyph 9 does not start before 0.97. Glyph 3 finished at
    // 0.82, so its frame is back at the resting corner, 3 * 10 = 30.
    tt->SetTime(0.85);
    EXPECT_FLOAT_EQ(tt->Frame(0).Value, 0);
    EXPECT_FLOAT_EQ(tt->Frame(9).Value, 1);
    EXPECT_FLOAT_EQ(tt->Frame(3).Position.x, 30);
  }
}

TEST(GlyphAnimationProbe, StepOrders) {
  const double third = 1.0 / 3;
  struct Case {
    const char* rules;
    int glyphs;
    std::vector<Interval> in;
  };
  // "dir" 0 runs forward, 1 backward, 2 from the centre, 3 from the edges and 4 all at once.
  // "gcnt" 2 deals glyphs out in turn, so of six glyphs group one has 0, 2, 4 and group two 1, 3,
  // 5. "time" is the percentage of its share a step really lasts: with four glyphs and 50 it is
  // 0.25 / 2 = 0.125, and the starts are then spread over the remaining 0.875 in three gaps.
  const Case cases[] = {
      // One glyph: its step is the whole in span.
      {"", 1, {{0, 0.3}}},
      // "dir" 7 counts as 4: all at once.
      {"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:7,time:100}}}}", 4, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}},
      // Two interleaved groups, forward and backward: steps {0,5}, {2,3}, {4,1}.
      {"{mod:1,in:{ord:1,dur:100,gl:{gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}}}",
       6,
       {{0, third},
        {2 * third, 1},
        {third, 2 * third},
        {third, 2 * third},
        {2 * third, 1},
        {0, third}}},
      // Five glyphs: still three steps; step one holds glyph 0 alone.
      {"{mod:1,in:{ord:1,dur:100,gl:{gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}}}",
       5,
       {{0, third}, {2 * third, 1}, {third, 2 * third}, {third, 2 * third}, {2 * third, 1}}},
      // Centre outwards and edges inwards on five glyphs (three steps), and on four (two).
      {"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:2,time:100}}}}",
       5,
       {{2 * third, 1}, {third, 2 * third}, {0, third}, {third, 2 * third}, {2 * third, 1}}},
      {"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:3,time:100}}}}",
       5,
       {{0, third}, {third, 2 * third}, {2 * third, 1}, {third, 2 * third}, {0, third}}},
      {"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:2,time:100}}}}",
       4,
       {{0.5, 1}, {0, 0.5}, {0, 0.5}, {0.5, 1}}},
      // A step of half its share: steps of 0.125 spread evenly over the span.
      {"{mod:1,in:{ord:1,dur:100,gl:{g1:{dir:0,time:50}}}}",
       4,
       {{0, 0.125}, {0.875 / 3, 0.875 / 3 + 0.125}, {1.75 / 3, 1.75 / 3 + 0.125}, {0.875, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    TRef<TTextTransformer> tt = Laid(c.rules, EachItsWord(c.glyphs));
    ExpectIntervals(*tt, 0, c.in);
  }
}

TEST(GlyphAnimationProbe, WordsThenGlyphs) {
  // Two words of two glyphs: words take halves of the span, glyphs halves of their word's.
  TRef<TTextTransformer> tt = Laid(
      "{mod:1,in:{ord:3,dur:100,wd:{g1:{dir:0,time:100}},gl:{g1:{dir:0,time:100}}}}", {0, 0, 1, 1});
  // Word 0 owns 0 to 0.5 and word 1 owns 0.5 to 1. Glyph 2 is the first of word 1, so it takes the
  // first half of that word's span, 0.5 to 0.75.
  ExpectIntervals(*tt, 0, {{0, 0.25}, {0.25, 0.5}, {0.5, 0.75}, {0.75, 1}});
  // The index in the word restarts with each word, while the index in the line runs on across
  // words.
  EXPECT_EQ(tt->Glyphs[1]->IndexInWord, 1);
  EXPECT_EQ(tt->Glyphs[2]->IndexInWord, 0);
  EXPECT_EQ(tt->Glyphs[3]->IndexInLine, 3);
}

TEST(GlyphAnimationProbe, LinesAndWordsGroupedByLine) {
  struct Case {
    const char* rules;
    std::vector<std::int32_t> lines, words;
    std::vector<Interval> in;
  };
  const Case cases[] = {
      // Words of each line in a group of their own: line 0 forward, line 1 backward.
      {"{mod:1,in:{ord:2,dur:100,wd:{gcnt:2,split:2,g1:{dir:0,time:100},g2:{dir:1,time:100}}}}",
       {0, 0, 0, 0, 1, 1, 1, 1},
       {0, 0, 1, 1, 2, 2, 3, 3},
       {{0, 0.5}, {0, 0.5}, {0.5, 1}, {0.5, 1}, {0.5, 1}, {0.5, 1}, {0, 0.5}, {0, 0.5}}},
      // Three lines from the centre outwards: the middle one first, the outer two together.
      {"{mod:1,in:{ord:4,dur:100,ln:{g1:{dir:2,time:100}}}}",
       {0, 1, 1, 2},
       {0, 1, 2, 3},
       {{0.5, 1}, {0, 0.5}, {0, 0.5}, {0.5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    TRef<TTextTransformer> tt = CreateTextTransformer(TByteString(std::string_view(c.rules)));
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      tt->AddGlyph({8, 12}, {static_cast<std::int32_t>(i) * 9, c.lines[i] * 14}, c.lines[i],
                   c.words[i]);
    tt->Layout();
    ExpectIntervals(*tt, 0, c.in);
  }
}

TEST(GlyphAnimationProbe, PhasesOnAndOff) {
  // In only, half the range: visible after 0.5 until the end.
  TRef<TTextTransformer> in =
      Laid("{mod:1,in:{ord:1,dur:50,gl:{g1:{dir:0,time:100}}}}", EachItsWord(3));
  // The in phase ends at 0.5. With no out phase, a glyph that has arrived stays visible even at
  // time 1 itself.
  for (double t : {0.6, 0.9, 1.0}) {
    in->SetTime(t);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(in->Frame(i).Value, 1) << t << " " << i;
  }
  EXPECT_TRUE(in->Glyphs[0]->Intervals[1].IsEmpty());

  // "mod" 0, and ".eq" out with the in phase off: nothing animates, every glyph is shown.
  for (const char* rules :
       {"{mod:0,in:{ord:1,dur:30,gl:{g1:{dir:0,time:100}}}}",
        "{mod:2,in:{ord:1,dur:30,gl:{g1:{dir:0,time:100}}},out:{effstl:\".eq\",dur:30}}"}) {
    // "mod" is a set of bits, 1 for in and 2 for out. The times are chosen where a phase that ran
    // by mistake would show: 0 is where an in phase hides glyphs, 0.99 where an out phase has
    // removed most of them.
    TRef<TTextTransformer> tt = Laid(rules, EachItsWord(3));
    for (double t : {0.0, 0.2, 0.99}) {
      tt->SetTime(t);
      for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(tt->Glyphs[i]->Intervals[0].IsEmpty()) << rules;
        EXPECT_TRUE(tt->Glyphs[i]->Intervals[1].IsEmpty()) << rules;
        EXPECT_FLOAT_EQ(tt->Frame(i).Value, 1) << rules << " " << t;
      }
    }
  }

  // ".rev": the out phase mirrors the directions: the last glyph leaves first.
  TRef<TTextTransformer> rev = Laid(
      "{mod:3,in:{ord:1,dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},out:{effstl:\".rev\","
      "dur:30}}",
      EachItsWord(10));
  std::vector<Interval> out;
  // Glyph 9 leaves first, over 0.7 to 0.73, and glyph 0 last, over 0.97 to 1: forward in the in
  // phase has turned into backward.
  for (int i = 0; i < 10; ++i) out.push_back({0.7 + 0.03 * (9 - i), 0.73 + 0.03 * (9 - i)});
  ExpectIntervals(*rev, 1, out);
}

TEST(GlyphAnimationProbe, HostileRulesGiveBoundedFrames) {
  // Rules are show data: odd counts, levels, directions and lengths must not crash or hang, and
  // every frame stays a visibility between 0 and 1.
  const char* rules[] = {
      "{mod:1,in:{ord:1,dur:100,gl:{gcnt:0,g1:{dir:0,time:100}}}}",
      "{mod:1,in:{ord:1,dur:100,gl:{gcnt:-5}}}",
      "{mod:1,in:{ord:1,dur:100,gl:{gcnt:2147483647,g1:{dir:1,time:100}}}}",
      "{mod:3,in:{ord:7,dur:1e9,ln:{gcnt:3,split:200},wd:{gcnt:2,split:-1},gl:{}},"
      "out:{effstl:\".rev\",dur:-4}}",
      "{mod:-1,in:{ord:-1,dur:50},out:{ord:6,dur:50,wd:{g1:{dir:-9,time:-100}},ln:{gcnt:9}}}",
      "{mod:3,in:{ord:1,dur:30,gl:{g1:{dir:3,time:1e12}}},out:{effstl:\".eq\",dur:200}}",
      "{mod:3,in:{ord:2,dur:30,glstl:\"NoSuchStyle\",wd:{gcnt:3,split:2,g3:{dir:2,time:50}}},"
      "ga:{kf:[0.5,0.1],par:{pan0:{x:1e38},blr5000000000000000000:{x:-1e38}}}}",
      "{mod:3,in:7,out:\"x\"}",
  };
  for (const char* r : rules) {
    SCOPED_TRACE(r);
    TRef<TTextTransformer> tt = CreateTextTransformer(TByteString(std::string_view(r)));
    // Even rules whose phases are a number or a string must produce a usable transformer, not an
    // empty reference.
    ASSERT_TRUE(tt);
    // Seven glyphs, two lines, three words.
    const std::int32_t lines[] = {0, 0, 0, 0, 1, 1, 1};
    const std::int32_t words[] = {0, 0, 1, 1, 2, 2, 2};
    for (int i = 0; i < 7; ++i) tt->AddGlyph({8, 12}, {i * 9, lines[i] * 14}, lines[i], words[i]);
    tt->Layout();
    // Times before the start and past the end are asked for as well, because a caller's clock may
    // overrun the range.
    for (double t : {-1.0, 0.0, 0.1, 0.33, 0.5, 0.77, 0.99, 1.0, 2.0}) {
      tt->SetTime(t);
      for (int i = 0; i < 7; ++i) {
        const float v = tt->Frame(i).Value;
        // Written as a pair of comparisons that must hold, so a NaN fails too; a test for "below 0
        // or above 1" would let it through.
        EXPECT_TRUE(v >= 0 && v <= 1) << t << " " << i << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace kyv
