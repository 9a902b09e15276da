#include "show/text/qxTextTransformer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/documents/qxJSON.h"
#include "core/text/qxByteString.h"

namespace kyv {
namespace {

struct GlyphPlace {
  std::int32_t line, word;
};

// n glyphs side by side, 10 pixels apart, all on line 0 and each its own word unless places
// are given.
TRef<TTextTransformer> Transformer(std::string_view rules, std::int32_t n,
                                   const std::vector<GlyphPlace>& places = {}) {
  TRef<TTextTransformer> transformer = CreateTextTransformer(TByteString(rules));
  for (std::int32_t i = 0; i < n; ++i) {
    const GlyphPlace place = places.empty() ? GlyphPlace{0, i} : places[i];
    transformer->AddGlyph({8, 12}, {10 * i, 5}, place.line, place.word);
  }
  transformer->Layout();
  return transformer;
}

constexpr double TransformerEps = 1e-9;

void ExpectIntervals(const TTextTransformer& transformer, std::int32_t p,
                     const std::vector<TTimeSpan>& expected, const std::string& what) {
  ASSERT_EQ(transformer.GlyphCount, static_cast<std::int32_t>(expected.size())) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TPhaseInterval& interval = transformer.Glyphs[i]->Intervals[p];
    EXPECT_NEAR(interval.Start, expected[i].Start, TransformerEps) << what << " glyph " << i;
    EXPECT_NEAR(interval.End, expected[i].End, TransformerEps) << what << " glyph " << i;
  }
}

std::vector<TTimeSpan> Steps(double start, double step, const std::vector<std::int32_t>& order) {
  std::vector<TTimeSpan> spans;
  for (std::int32_t m : order) spans.push_back({start + m * step, start + (m + 1) * step});
  return spans;
}

TEST(TextTransformer, BuiltInRulesAndTheirFallback) {
  // Empty and unreadable "TextParams" alike.
  for (const char* rules : {"", "{mod:3,in:{", "not rules", "[1,2]", "42"}) {
    auto transformer = Transformer(rules, 10);
    std::vector<TTimeSpan> in, out;
    for (std::int32_t i = 0; i < 10; ++i) {
      in.push_back({0.03 * i, 0.03 * i + 0.03});
      out.push_back({0.7 + 0.03 * i, 0.73 + 0.03 * i});
    }
    ExpectIntervals(*transformer, TextPhaseIn, in, rules);
    ExpectIntervals(*transformer, TextPhaseOut, out, rules);
    EXPECT_FALSE(transformer->Phases[TextPhaseIn].Animator->Reverse);
    EXPECT_TRUE(transformer->Phases[TextPhaseOut].Animator->Reverse);

    struct Moment {
      double t;
      std::int32_t glyph;
      float value;
    } moments[] = {
        {0, 0, 0},        {0.015, 0, 0.5f}, {0.015, 1, 0},      {0.075, 2, 0.5f},
        {0.5, 0, 1},      {0.5, 9, 1},      {0.7075, 0, 0.75f}, {0.8, 9, 1},
        {0.985, 9, 0.5f}, {1, 0, 0},        {1, 9, 0},
    };
    for (const Moment& m : moments) {
      transformer->SetTime(m.t);
      EXPECT_NEAR(transformer->Frame(m.glyph).Value, m.value, 1e-4)
          << rules << " glyph " << m.glyph << " at " << m.t;
    }
  }
}

TEST(TextTransformer, NeutralFramesAndStillFrames) {
  // "mod" 0: every glyph shown, unanimated, at every time.
  auto transformer = Transformer("{mod:0,in:{dur:30}}", 3);
  for (double t : {0.0, 0.4, 1.0}) {
    transformer->SetTime(t);
    for (std::int32_t i = 0; i < 3; ++i) {
      const TGlyphFrame& frame = transformer->Frame(i);
      EXPECT_EQ(frame.Value, 1);
      EXPECT_EQ(frame.Position.x, 10.0f * i);
      EXPECT_EQ(frame.Position.y, 5);
      EXPECT_EQ(frame.AxisX.x, 1);
      EXPECT_EQ(frame.AxisY.y, 1);
    }
  }
  // "mod" 1 with "dur" 50: the glyphs stay after the in phase until the end.
  transformer = Transformer("{mod:1,in:{dur:50,ord:1,gl:{g1:{time:100}}}}", 2);
  ExpectIntervals(*transformer, TextPhaseIn, {{0, 0.25}, {0.25, 0.5}}, "in only");
  for (double t : {0.6, 1.0}) {
    transformer->SetTime(t);
    EXPECT_EQ(transformer->Frame(0).Value, 1) << t;
    EXPECT_EQ(transformer->Frame(1).Value, 1) << t;
  }
  // Out only, with its own rules: shown from the start.
  transformer = Transformer("{mod:2,out:{dur:40}}", 2);
  ExpectIntervals(*transformer, TextPhaseOut, {{0.6, 1}, {0.6, 1}}, "out only");
  transformer->SetTime(0);
  EXPECT_EQ(transformer->Frame(0).Value, 1);
  transformer->SetTime(0.8);
  EXPECT_NEAR(transformer->Frame(0).Value, 0.5, 1e-6);
  // ".eq" needs the in phase: with "mod" 2 only, nothing animates.
  transformer = Transformer("{mod:2,in:{dur:30},out:{effstl:\".eq\",dur:30}}", 2);
  EXPECT_FALSE(transformer->Phases[TextPhaseOut].Distributes);
  transformer->SetTime(0.9);
  EXPECT_EQ(transformer->Frame(1).Value, 1);
}

TEST(TextTransformer, StepOrders) {
  // Steps over the in span (0, 0.6); "time" 100 makes the steps fill the span.
  struct Case {
    const char* rule;
    std::int32_t glyphs;
    double step;
    std::vector<std::int32_t> order;
  } cases[] = {
      // A single step takes the whole span.
      {"g1:{dir:0,time:100}", 1, 0.6, {0}},
      {"g1:{dir:0,time:100}", 3, 0.2, {0, 1, 2}},
      {"g1:{dir:1,time:100}", 3, 0.2, {2, 1, 0}},
      {"g1:{dir:2,time:100}", 5, 0.2, {2, 1, 0, 1, 2}},
      {"g1:{dir:3,time:100}", 5, 0.2, {0, 1, 2, 1, 0}},
      {"g1:{dir:2,time:100}", 4, 0.3, {1, 0, 0, 1}},
      {"g1:{dir:3,time:100}", 4, 0.3, {0, 1, 1, 0}},
      // Out of range directions count as all at once.
      {"g1:{dir:7,time:100}", 4, 0.6, {0, 0, 0, 0}},
      {"g1:{dir:-1,time:50}", 3, 0.6, {0, 0, 0}},
      // Two interleaved groups; each counts three steps even when one has fewer items.
      {"gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}", 6, 0.2, {0, 2, 1, 1, 2, 0}},
      {"gcnt:2,g1:{dir:0,time:100},g2:{dir:1,time:100}", 5, 0.2, {0, 2, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    const std::string rules = std::string("{mod:1,in:{dur:60,ord:1,gl:{") + c.rule + "}}}";
    auto transformer = Transformer(rules, c.glyphs);
    ExpectIntervals(*transformer, TextPhaseIn, Steps(0, c.step, c.order), rules);
  }
  // Shorter steps are spread evenly from the span's start to its end.
  auto transformer = Transformer("{mod:1,in:{dur:60,ord:1,gl:{g1:{time:50}}}}", 3);
  ExpectIntervals(*transformer, TextPhaseIn, {{0, 0.1}, {0.25, 0.35}, {0.5, 0.6}}, "spread");
}

TEST(TextTransformer, WordsLinesAndSplits) {
  // Words of 2, 3 and 1 glyphs; the first two words on line 0, the last on line 1.
  const std::vector<GlyphPlace> places = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {1, 2}};
  struct Case {
    const char* rules;
    std::vector<TTimeSpan> in;
  } cases[] = {
      // Words one after another, the glyphs of each one after another inside its step.
      {"{mod:1,in:{dur:60,ord:3,wd:{g1:{time:100}},gl:{g1:{time:100}}}}",
       {{0, 0.1},
        {0.1, 0.2},
        {0.2, 0.2 + 0.2 / 3},
        {0.2 + 0.2 / 3, 0.2 + 0.4 / 3},
        {0.2 + 0.4 / 3, 0.4},
        {0.4, 0.6}}},
      // Glyphs grouped by word: alternate words run forwards and backwards over the whole span.
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:2,split:1,g1:{time:100},g2:{dir:1,time:100}}}}",
       {{0, 0.3}, {0.3, 0.6}, {0.4, 0.6}, {0.2, 0.4}, {0, 0.2}, {0, 0.6}}},
      // Lines at once, words of each line in turn.
      {"{mod:1,in:{dur:60,ord:6,ln:{g1:{dir:4}},wd:{g1:{time:100}}}}",
       {{0, 0.3}, {0, 0.3}, {0.3, 0.6}, {0.3, 0.6}, {0.3, 0.6}, {0, 0.6}}},
  };
  for (const Case& c : cases) {
    auto transformer = Transformer(c.rules, 6, places);
    ExpectIntervals(*transformer, TextPhaseIn, c.in, c.rules);
  }
  auto transformer = Transformer("", 6, places);
  const std::int32_t inWord[] = {0, 1, 0, 1, 2, 0};
  for (std::int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(transformer->Glyphs[i]->IndexInWord, inWord[i]) << i;
    EXPECT_EQ(transformer->Glyphs[i]->IndexInLine, i < 5 ? i : 0) << i;
  }
  ASSERT_EQ(transformer->WordRanges.size(), 3u);
  EXPECT_EQ(transformer->WordRanges[1], (TRange{2, 3}));
  EXPECT_EQ(transformer->LineRanges[1], (TRange{5, 1}));
  EXPECT_THROW(transformer->AddGlyph({1, 1}, {0, 0}, -1, 0), EAssertionFailed);
}

TEST(TextTransformer, OutPhaseBorrowsOrMirrorsTheInRules) {
  const char* const in = "in:{dur:30,ord:1,glstl:\"SlideUp\",gl:{g1:{time:100}}}";
  // ".rev": the in rules with every direction mirrored, the animation not reversed.
  auto transformer = Transformer(std::string("{mod:3,") + in + ",out:{effstl:\".rev\",dur:30}}", 3);
  ExpectIntervals(*transformer, TextPhaseOut, Steps(0.7, 0.1, {2, 1, 0}), ".rev");
  EXPECT_FALSE(transformer->Phases[TextPhaseOut].Animator->Reverse);
  // ".eq": the same order, the animation reversed.
  transformer = Transformer(std::string("{mod:3,") + in + ",out:{effstl:\".eq\",dur:30}}", 3);
  ExpectIntervals(*transformer, TextPhaseOut, Steps(0.7, 0.1, {0, 1, 2}), ".eq");
  EXPECT_TRUE(transformer->Phases[TextPhaseOut].Animator->Reverse);
  // Halfway out (eased 0.75 back from rest), glyph 0 is pushed up instead of down.
  transformer->SetTime(0.75);
  const TGlyphFrame& frame = transformer->Frame(0);
  EXPECT_NEAR(frame.Value, 0.75, 1e-5);
  EXPECT_NEAR(frame.Position.y, 5 + 6 - 0.5f * 6, 1e-4);
}

TEST(TextTransformer, InlineGlyphAnimations) {
  struct Case {
    const char* rules;
    float x;  // glyph 0's centre at t = 0.5
  } cases[] = {
      // "ga" when there is no style, or the style names none.
      {"{mod:1,in:{dur:100},ga:{kf:[0],par:{pan0:{x:100}}}}", 4 + 2},
      {"{mod:1,in:{dur:100,glstl:\"Nope\"},ga:{kf:[0],par:{pan0:{x:100}}}}", 4 + 2},
      // A style wins over "ga".
      {"{mod:1,in:{dur:100,glstl:\"SlideLeft\"},ga:{kf:[0],par:{pan0:{x:-100}}}}", 4 + 2},
      // "ga1" belongs to the out phase's own rules.
      {"{mod:2,out:{dur:100},ga1:{kf:[0],par:{pan0:{x:100}}}}", 4 - 2},
  };
  for (const Case& c : cases) {
    auto transformer = Transformer(c.rules, 1);
    transformer->SetTime(0.5);
    EXPECT_NEAR(transformer->Frame(0).Position.x, c.x, 1e-4) << c.rules;
  }
}

TEST(TextTransformer, BadRulesGetBoundedAnswers) {
  struct Case {
    const char* rules;
    TTimeSpan first;  // glyph 0's in interval
  } cases[] = {
      // No groups: the level is skipped and every glyph takes the whole span.
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:0,g1:{time:100}}}}", {0, 0.6}},
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:-5}}}", {0, 0.6}},
      // A split past lines counts as lines: each line's glyphs run over the whole span.
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:2,split:9,g1:{time:100}}}}", {0, 0.3}},
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:2,split:255,g1:{time:100}}}}", {0, 0.3}},
      // Group counts far beyond the glyphs allocate nothing for them.
      {"{mod:1,in:{dur:60,ord:1,gl:{gcnt:2147483647,g1:{time:100}}}}", {0, 0.6}},
      // Durations that are no numbers switch the phase off.
      {"{mod:1,in:{dur:1e999,ord:1,gl:{g1:{time:100}}}}", {0, 0}},
      {"{mod:1,in:{dur:\"x\",ord:1}}", {0, 0}},
      {"{mod:1,in:5,gl:7}", {0, 0}},
  };
  for (const Case& c : cases) {
    auto transformer = Transformer(c.rules, 2, {{0, 0}, {0, 1}});
    const TPhaseInterval& interval = transformer->Glyphs[0]->Intervals[TextPhaseIn];
    EXPECT_NEAR(interval.Start, c.first.Start, TransformerEps) << c.rules;
    EXPECT_NEAR(interval.End, c.first.End, TransformerEps) << c.rules;
    for (double t : {0.0, 0.2, 1.0}) {
      transformer->SetTime(t);
      const float value = transformer->Frame(0).Value;
      EXPECT_TRUE(value >= 0 && value <= 1) << c.rules << " at " << t;
    }
  }
}

}  // namespace
}  // namespace kyv
