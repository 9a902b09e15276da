// Probes of the transition factory: every row of its selection table, the arguments it derives
// from the option lists, the custom hook, and option lists with missing or hostile values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

// Builds transition filters from small hand-made effects and checks what the factory picked, by
// casting the result to a concrete class and reading its fields. The first tests cover the
// selection by code and flag and the arguments worked out from the integer and float lists. The
// later ones set filters up with bad options, rectangles, edges, durations or times, render frames
// on a CPU controller and inspect the triangles. The custom hook is a global, so a test that
// installs it has to clear it again; otherwise code 12 would stop cross-fading in the tests that
// expect it.
constexpr double FactoryPi = std::numbers::pi;

// flagsOn holds the indices of the flags to switch on, not their values; flagCount is the length
// given to the whole flag list. The units are started here, so a test that builds its effect this
// way needs no setup of its own.
TRef<TKyvEffect> Effect(int code, std::vector<int> flagsOn, std::size_t flagCount,
                        std::vector<std::int32_t> ints = {}, std::vector<float> floats = {}) {
  StartCompositorUnits();
  return testing::MakeEffect(code, std::move(flagsOn), std::move(ints), std::move(floats),
                             flagCount);
}

// Callers mostly pass a temporary effect whose handle ends with the statement, so the returned
// filter is read after that handle is gone.
TRef<TDrawFilter> Make(const TKyvEffect& e, int w = 800, int h = 600) {
  return CreateTransitionFilter(TSize{w, h}, &e, nullptr);
}

// Gives null both for an empty handle and for another class, so one check covers "no filter" and
// "wrong filter". The pointer owns nothing: keep the handle in a variable when the pointer is used
// beyond one statement.
template <class T>
T* As(const TRef<TDrawFilter>& f) {
  return dynamic_cast<T*>(f.Get());
}

TEST(FactoryProbe, UnknownCodesCrossFade) {
  for (int code : {0, 13, -1, 12, 1000}) {
    // Code 12 goes to the hook when one is installed, so it must be null here for 12 to cross-fade
    // like the unknown codes.
    CustomTransitionHook = nullptr;
    auto f = Make(*Effect(code, {}, 1));
    EXPECT_NE(As<TAlphaFilter>(f), nullptr) << code;
  }
}

TEST(FactoryProbe, ClockAndBrooms) {
  // The clock wins over any broom flag; F[1] mirrors it.
  auto clock = Make(*Effect(2, {6, 2, 1}, 11, {}, {0}));
  ASSERT_NE(As<TClockEffect>(clock), nullptr);
  EXPECT_EQ(As<TClockEffect>(clock)->CenterX, 0.5f);
  EXPECT_EQ(As<TClockEffect>(clock)->CenterY, 0.5f);
  EXPECT_TRUE(As<TClockEffect>(clock)->Mirror);
  // Broom flags in their order of testing and the direction each gives.
  const std::pair<int, int> brooms[] = {{2, 8}, {3, 1}, {4, 5}, {5, 4},
                                        {7, 2}, {8, 7}, {9, 3}, {10, 6}};
  for (auto [flag, direction] : brooms)
    for (bool back : {false, true}) {
      std::vector<int> on = {flag};
      // Flag 1 turns the broom round without touching its direction, so each direction is tried
      // with and without it.
      if (back) on.push_back(1);
      auto f = Make(*Effect(2, on, 11, {}, {0.1f}));
      auto* b = As<TBroomEffect>(f);
      ASSERT_NE(b, nullptr) << flag;
      EXPECT_EQ(b->Direction, direction) << flag;
      EXPECT_EQ(b->Reverse, back) << flag;
      EXPECT_EQ(b->Offset, 70.0f) << flag;  // (800 + 600) × 0.5 × 0.1
    }
  // The first broom flag decides.
  EXPECT_EQ(As<TBroomEffect>(Make(*Effect(2, {10, 3}, 11, {}, {0})))->Direction, 1);
  // Flag 1 modifies a choice but makes none. Without a clock or direction flag, code 2 gives no
  // filter at all, unlike an unknown code, which falls back to the cross-fade.
  EXPECT_EQ(Make(*Effect(2, {1}, 11, {}, {0})), nullptr);
  EXPECT_EQ(Make(*Effect(2, {}, 11, {}, {0})), nullptr);
}

TEST(FactoryProbe, ShapesGatesAndPages) {
  // Flags 2, 3 and 4 pick circle, rhomb and square, and flag 0 sets Reverse. The two integers are
  // the centre in percent: 25 and 75 become 0.25 and 0.75.
  auto circle = Make(*Effect(3, {2, 0}, 5, {25, 75}));
  ASSERT_NE(As<TCircleFilter>(circle), nullptr);
  EXPECT_EQ(As<TCircleFilter>(circle)->CenterX, 0.25f);
  EXPECT_EQ(As<TCircleFilter>(circle)->CenterY, 0.75f);
  EXPECT_TRUE(circle->Reverse);
  // Flags 3 and 4 are both on: the rhomb wins over the square, so the lower flag decides.
  auto rhomb = Make(*Effect(3, {3, 4}, 5, {10, 90}));
  ASSERT_NE(As<TRhombFilter>(rhomb), nullptr);
  EXPECT_EQ(As<TRhombFilter>(rhomb)->CenterX, 0.1f);
  EXPECT_FALSE(rhomb->Reverse);
  auto square = Make(*Effect(3, {4, 0}, 5, {50, 50}));
  ASSERT_NE(As<TSquareFilter>(square), nullptr);
  EXPECT_TRUE(square->Reverse);
  EXPECT_EQ(Make(*Effect(3, {0, 1}, 5, {50, 50})), nullptr);

  // Gates and pages: which class, its centre or diagonal mode, and Reverse.
  struct Row {
    // Diagonal rows leave cx and cy at 0 and line rows leave mode and flip at their defaults;
    // those fields are not compared for such rows.
    int code, flag;
    const char* kind;  // "H", "V" or "D"
    float cx, cy;      // centres of the lines
    int mode;          // diagonals
    bool flip, reverse;
  };
  // Gate flags 4 to 7 repeat the shapes of 0 to 3 with Reverse off. Pages have Reverse off
  // throughout and tell their diagonals apart by mode and flip: flags 0 and 5 share mode 2, flags
  // 2 and 7 share mode 0.
  const Row rows[] = {
      {4, 0, "H", 0.5f, 0.5f, 0, false, true},  {4, 1, "V", 0.5f, 0.5f, 0, false, true},
      {4, 2, "D", 0, 0, 1, false, true},        {4, 3, "D", 0, 0, 1, true, true},
      {4, 4, "H", 0.5f, 0.5f, 0, false, false}, {4, 5, "V", 0.5f, 0.5f, 0, false, false},
      {4, 6, "D", 0, 0, 1, false, false},       {4, 7, "D", 0, 0, 1, true, false},
      {5, 0, "D", 0, 0, 2, false, false},       {5, 1, "V", 0.0f, 1.0f, 0, false, false},
      {5, 2, "D", 0, 0, 0, true, false},        {5, 3, "H", 1.0f, 0.0f, 0, false, false},
      {5, 4, "H", 0.0f, 0.0f, 0, false, false}, {5, 5, "D", 0, 0, 2, true, false},
      {5, 6, "V", 0.0f, 0.0f, 0, false, false}, {5, 7, "D", 0, 0, 0, false, false},
  };
  for (const auto& r : rows) {
    auto f = Make(*Effect(r.code, {r.flag}, 8));
    std::string where = std::to_string(r.code) + "/" + std::to_string(r.flag);
    ASSERT_TRUE(f) << where;
    EXPECT_EQ(f->Reverse, r.reverse) << where;
    if (std::string(r.kind) == "D") {
      auto* d = As<TDiagLines>(f);
      ASSERT_NE(d, nullptr) << where;
      EXPECT_EQ(d->Mode, r.mode) << where;
      EXPECT_EQ(d->Flip, r.flip) << where;
    } else {
      // Both arms need one common type, hence the casts to the base. A failed As stays null
      // through static_cast, so the assertion below still catches a wrong class.
      TCommonFilter* c = std::string(r.kind) == "H" ? static_cast<TCommonFilter*>(As<THLines>(f))
                                                    : static_cast<TCommonFilter*>(As<TVLines>(f));
      ASSERT_NE(c, nullptr) << where;
      EXPECT_EQ(c->CenterX, r.cx) << where;
      EXPECT_EQ(c->CenterY, r.cy) << where;
    }
  }
  EXPECT_EQ(Make(*Effect(4, {}, 8)), nullptr);
  EXPECT_EQ(Make(*Effect(5, {}, 8)), nullptr);
  // Gates: the first flag in the row's order wins.
  EXPECT_NE(As<TDiagLines>(Make(*Effect(4, {2, 4}, 8))), nullptr);
}

TEST(FactoryProbe, MosaicPushSlide) {
  // The integers are read in the order columns, rows, appearance, seed.
  auto m = Make(*Effect(6, {0}, 1, {4, 3, 99, 4242}));
  auto* r = As<TRandomFilter>(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Cols, 4);
  EXPECT_EQ(r->Rows, 3);
  EXPECT_EQ(r->Seed, 4242);
  EXPECT_EQ(r->Appearance, 99.0f);
  // Appearance is not a plain scale: 99 and 0 pass through unchanged, but 100 arrives as 1000.
  EXPECT_EQ(As<TRandomFilter>(Make(*Effect(6, {0}, 1, {4, 3, 100, 1})))->Appearance, 1000.0f);
  EXPECT_EQ(As<TRandomFilter>(Make(*Effect(6, {0}, 1, {4, 3, 0, 1})))->Appearance, 0.0f);

  const std::pair<int, int> dirs[] = {{0, 2}, {1, 4}, {2, 1}, {3, 3}};
  for (int code : {7, 8})
    for (auto [flag, d] : dirs) {
      auto f = Make(*Effect(code, {flag}, 4));
      auto* s = As<TShiftFilter>(f);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Direction, d) << code << "/" << flag;
      // Both codes give a TShiftFilter with the same directions, so the direction alone cannot
      // tell them apart; the push class must appear for code 7 and be absent for code 8.
      EXPECT_EQ(code == 7, As<TPushFilter>(f) != nullptr);
      EXPECT_TRUE(f->MovesPictures);
    }
  // With two direction flags on, flag 1 is taken before flag 2: direction 4, not 1.
  EXPECT_EQ(As<TPushFilter>(Make(*Effect(7, {1, 2}, 4)))->Direction, 4);
  EXPECT_EQ(Make(*Effect(7, {}, 4)), nullptr);
  EXPECT_EQ(Make(*Effect(8, {}, 4)), nullptr);
}

TEST(FactoryProbe, Roll) {
  // Direction flags F[2] … F[9] in order: the direction and whether it is a diagonal.
  const std::pair<int, int> dirs[] = {{2, 3}, {3, 4}, {4, 4}, {5, 3},
                                      {6, 1}, {7, 2}, {8, 2}, {9, 1}};
  for (auto [flag, d] : dirs)
    for (bool back : {false, true}) {
      std::vector<int> on = {flag};
      if (back) on.push_back(1);
      auto f = Make(*Effect(9, on, 12, {1, 0}, {0.1f, 0.125f}));
      auto* r = As<TRollEffect2>(f);
      ASSERT_NE(r, nullptr);
      bool diagonal = flag == 2 || flag == 4 || flag == 7 || flag == 9;
      EXPECT_EQ(r->Kind, diagonal ? 15 : 14) << flag;
      // Flag 1 adds 4 to the direction as well as setting Reverse. Flag 2 gives 3, or 3 + 4 = 7
      // with flag 1 on.
      EXPECT_EQ(r->Direction, d + (back ? 4 : 0)) << flag;
      EXPECT_EQ(r->Reverse, back) << flag;
      EXPECT_TRUE(f->MovesPictures);
    }
  // A roll without a direction flag still gives a filter, unlike push and slide. It is a straight
  // one of direction 1, which flag 1 lifts to 5.
  auto onlyBackFilter = Make(*Effect(9, {1}, 12, {1, 0}, {0, 0.125f}));
  auto* onlyBack = As<TRollEffect2>(onlyBackFilter);
  EXPECT_EQ(onlyBack->Kind, 14);
  EXPECT_EQ(onlyBack->Direction, 5);
  auto diagFilter = Make(*Effect(9, {2, 1}, 12, {1, 0}, {0, 0.125f}));
  auto* diag = As<TRollEffect2>(diagFilter);
  EXPECT_EQ(diag->Kind, 15);
  EXPECT_EQ(diag->Direction, 7);

  auto f = Make(*Effect(9, {6, 10, 11}, 12, {1, 0x00336699}, {0.3f, 0.7f}), 1024, 768);
  auto* r = As<TRollEffect2>(f);
  // The radius is a fraction of the width, cut to an integer: 1024 × 0.3 = 307.2 gives 307. The
  // height of 768 would have given 230.
  EXPECT_EQ(r->Radius, 307);
  EXPECT_TRUE(r->PipeMode);
  EXPECT_TRUE(r->UseColor);
  EXPECT_TRUE(r->UseVolume);
  EXPECT_EQ(r->Volume, 0.7f);
  EXPECT_EQ(r->Color, (TFColor{0x33, 0x66, 0x99}));  // blue, green, red of 0x00BBGGRR
  // The floats still carry 0.7 here, so a volume in the list does not by itself turn UseVolume on.
  auto plainFilter = Make(*Effect(9, {6}, 12, {0, 0}, {0.3f, 0.7f}));
  auto* plain = As<TRollEffect2>(plainFilter);
  EXPECT_FALSE(plain->PipeMode);
  EXPECT_FALSE(plain->UseColor);
  EXPECT_FALSE(plain->UseVolume);
}

TEST(FactoryProbe, FlipAndSwap) {
  const std::pair<int, int> dirs[] = {{0, 2}, {1, 4}, {2, 1}, {3, 3}};
  for (auto [flag, d] : dirs)
    for (bool spin : {false, true}) {
      std::vector<int> on = {flag, 5};
      // For the flip, flag 4 adds 4 to the direction, so flag 0 gives 2 or 6. Flag 5 sets
      // NonLinear and leaves the direction alone.
      if (spin) on.push_back(4);
      auto flip = Make(*Effect(10, on, 6, {}, {0.3f}));
      auto* o = As<TOverturnEffect>(flip);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->Direction, d + (spin ? 4 : 0));
      EXPECT_EQ(o->Volume, 0.3f);
      EXPECT_TRUE(o->NonLinear);
      // The swap's floats are depth, distance and an angle in degrees, which the filter keeps in
      // radians: 90 becomes π / 2.
      auto swap = Make(*Effect(11, {flag}, 4, {}, {2, 0.5f, 90}));
      auto* s = As<TTwoSlidesEffect>(swap);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Direction, d);
      EXPECT_EQ(s->Depth, 2);
      EXPECT_EQ(s->Distance, 0.5f);
      EXPECT_NEAR(s->Angle, FactoryPi / 2, 1e-6);
    }
  // Flags 4 and 5 are modifiers, so without one of flags 0 to 3 there is no direction and no
  // filter.
  EXPECT_EQ(Make(*Effect(10, {4, 5}, 6, {}, {0.5f})), nullptr);
  EXPECT_EQ(Make(*Effect(11, {}, 4, {}, {4, 1, 60})), nullptr);
}

// The hook reports what it was given through these globals. The pointers hold no reference, so
// they mean something only while the test's own handles are alive.
TRefObject* gSeenContext = nullptr;
TRefObject* gSeenCustom = nullptr;
bool gAnswerNil = false;

TRef<TDrawFilter> Hook(TRefObject* context, TRefObject* custom) {
  gSeenContext = context;
  gSeenCustom = custom;
  if (gAnswerNil) return nullptr;
  // A class other than the alpha filter, so the hook's answer cannot be mistaken for the fallback
  // of code 12.
  return MakeRef<TSlideFilter>(3);
}

TEST(FactoryProbe, CustomEffectsGoThroughTheHook) {
  auto e = Effect(12, {0}, 1);
  e->CustomEffect = MakeRef<TRefObject>();
  auto context = MakeRef<TRefObject>();
  CustomTransitionHook = &Hook;
  auto f = CreateTransitionFilter(TSize{10, 10}, e.Get(), context.Get());
  EXPECT_NE(As<TSlideFilter>(f), nullptr);
  EXPECT_EQ(gSeenContext, context.Get());
  EXPECT_EQ(gSeenCustom, e->CustomEffect.Get());
  // A null answer from the hook is final: both entry points hand it on instead of falling back to
  // a cross-fade.
  gAnswerNil = true;
  EXPECT_EQ(CreateTransitionFilter(TSize{10, 10}, e.Get(), context.Get()), nullptr);
  EXPECT_EQ(MakeTransitionFilter(Rect(0, 0, 10, 10), e.Get(), 1, 0.1, context.Get()), nullptr);
  // The globals outlive this test, so both are put back. The same effect then cross-fades, which
  // shows that the hook alone made the difference.
  gAnswerNil = false;
  CustomTransitionHook = nullptr;
  EXPECT_NE(As<TAlphaFilter>(CreateTransitionFilter(TSize{10, 10}, e.Get(), nullptr)), nullptr);
}

TEST(FactoryProbe, MakeSetsTheFilterUp) {
  auto f =
      MakeTransitionFilter(Rect(10, 20, 410, 320), Effect(1, {0}, 1).Get(), 2.0, 0.35, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Duration, 2.0f);
  // The soft edge is a fraction of the width: 400 × 0.35 = 140. The height of 300 would give 105.
  EXPECT_EQ(f->EdgeWidth, 140.0f);
  EXPECT_EQ(f->Rect, Rect(10, 20, 410, 320));
  EXPECT_EQ(f->Time, 0);
  EXPECT_EQ(MakeTransitionFilter(Rect(0, 0, 10, 10), nullptr, 1, 0.1, nullptr), nullptr);
  EXPECT_EQ(MakeTransitionFilter(Rect(0, 0, 10, 10), Effect(7, {}, 4).Get(), 1, 0.1, nullptr),
            nullptr);
}

// One filter renders all the times in turn, so state left over from an earlier time is exercised
// too. A failed ASSERT leaves this helper but not the calling test, which goes on with its next
// case.
void ExpectFiniteFrames(const char* name, const TKyvEffect* effect, const TRect& rect,
                        double smoothness, double duration = 1,
                        std::vector<float> times = {0.0f, 0.37f, 0.5f, 1.0f}) {
  auto f = MakeTransitionFilter(rect, effect, duration, smoothness, nullptr);
  // No filter is an accepted outcome here: options that choose nothing give null, and there is no
  // frame to check.
  if (!f) return;
  f->PlaceRect = rect;
  for (float p : times) {
    // A fresh controller for each time keeps the batches, and so the triangle count, to a single
    // frame.
    auto ctl = MakeRef<TCpuTriController>(rect);
    f->SetTime(p);
    RenderFrameCalls(*f, ctl.Get());
    std::size_t count = 0;
    for (const auto& b : ctl->Batches)
      for (const auto& t : b.Triangles) {
        ++count;
        for (int v = 0; v < 3; ++v) {
          ASSERT_TRUE(std::isfinite(t.Source[v].x) && std::isfinite(t.Source[v].y) &&
                      std::isfinite(t.Source[v].value) && std::isfinite(t.Dest[v].x) &&
                      std::isfinite(t.Dest[v].y) && std::isfinite(t.Dest[v].z))
              << name << " code " << effect->EffectType << " duration " << duration << " time "
              << p;
          // Only mask triangles carry a value bounded as an 8-bit alpha; the margin of 0.01 allows
          // for rounding. For other kinds it is enough that the value is finite.
          if (t.Kind == TTriangleKind::Mask) {
            EXPECT_GE(t.Source[v].value, -0.01) << name;
            EXPECT_LE(t.Source[v].value, 255.01) << name;
          }
        }
      }
    // Keeps the work per frame bounded: a mosaic that took a grid of 2000000000 × 2000000000
    // literally could not be drawn.
    EXPECT_LT(count, 200000u) << name << " p " << p;
  }
}

// Option lists come from a show file: short lists, not-a-number and huge values must still give
// a filter whose frames are finite and bounded.
TEST(FactoryProbe, HostileOptionsGiveFiniteFrames) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TRef<TKyvEffect> effect;
  };
  // Rows that leave out the integers or floats pass empty lists, so the factory has to cope with
  // entries that are not there. The other rows mostly spoil the values of one option each.
  const Case cases[] = {
      {"broom, offset NaN", Effect(2, {2}, 11, {}, {nan})},
      {"broom, offset huge", Effect(2, {5}, 11, {}, {1e30f})},
      {"broom, no floats", Effect(2, {3}, 11)},
      {"circle, no ints", Effect(3, {2}, 5)},
      {"circle, centres huge", Effect(3, {2}, 5, {2000000000, -2000000000})},
      {"rhomb, centres huge", Effect(3, {3}, 5, {2000000000, -2000000000})},
      {"mosaic, no ints", Effect(6, {0}, 1)},
      {"mosaic, grid huge", Effect(6, {0}, 1, {2000000000, 2000000000, 50, 1})},
      {"mosaic, grid negative", Effect(6, {0}, 1, {-5, -5, -5, 1})},
      {"mosaic, appearance huge", Effect(6, {0}, 1, {4, 4, 2000000000, 1})},
      {"roll, no lists", Effect(9, {6}, 12)},
      {"roll, radius NaN", Effect(9, {6, 11}, 12, {1, 0}, {nan, nan})},
      {"roll, radius huge", Effect(9, {2, 11}, 12, {1, 0}, {1e30f, 0})},
      {"roll, volume infinite", Effect(9, {7, 11}, 12, {1, 0}, {0.2f, inf})},
      {"flip, volume NaN", Effect(10, {0}, 6, {}, {nan})},
      {"flip, no floats", Effect(10, {2, 4}, 6)},
      {"swap, values NaN", Effect(11, {0}, 4, {}, {nan, nan, nan})},
      {"swap, values huge", Effect(11, {2}, 4, {}, {1e30f, -1e30f, 1e30f})},
      {"gates, short flag list", Effect(4, {}, 0)},
  };
  for (const auto& c : cases) ExpectFiniteFrames(c.name, c.effect.Get(), Rect(0, 0, 160, 120), 0.2);
}

// Every code on degenerate rectangles and with soft-edge fractions out of range.
TEST(FactoryProbe, DegenerateRectanglesAndEdgesGiveFiniteFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In order: an empty rectangle, a single pixel, one with its sides swapped so that both sizes
  // are negative, and a narrow strip.
  const TRect rects[] = {Rect(5, 5, 5, 5), Rect(0, 0, 1, 1), Rect(10, 10, 0, 0),
                         Rect(0, 0, 3, 900)};
  for (int code = 1; code <= 11; ++code) {
    std::vector<int> on = code == 2   ? std::vector<int>{6}
                          : code == 3 ? std::vector<int>{2}
                                      : std::vector<int>{0};
    // One pair of lists serves all codes, each reading it in its own way: 50, 50 is the centre of
    // a circle but the grid of a mosaic, whose appearance is then 10 and seed 1.
    auto e = Effect(code, on, 12, {50, 50, 10, 1}, {0.1f, 0.5f, 30});
    // Code 2 gets the clock flag above, and the clock wins over brooms, so the broom needs an
    // effect of its own.
    auto broom = Effect(2, {4}, 11, {}, {0.1f});
    for (const auto& r : rects) {
      ExpectFiniteFrames("degenerate", e.Get(), r, 0.2);
      ExpectFiniteFrames("degenerate broom", broom.Get(), r, 0.2);
    }
    // On a width of 160 these ask for an edge that is not a number, one of 800 pixels, a negative
    // one, and one too large for single precision.
    for (double smooth : {nan, 5.0, -1.0, 1e300})
      ExpectFiniteFrames("edge", e.Get(), Rect(0, 0, 160, 120), smooth);
  }
}

// Rectangles at the ends of the integer range: sizes beyond 32 bits, and coordinates where
// single precision no longer tells neighbouring integers apart.
TEST(FactoryProbe, RectanglesAtTheIntegerLimitsGiveFiniteFrames) {
  // The first rectangle is 4294967295 wide, too much for a signed 32-bit size. At 33554433 singles
  // are 4 apart, so 33554433 and 33554434 both round to 33554432 and a one-pixel side collapses to
  // zero once converted.
  const TRect rects[] = {Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
                         Rect(-2000000000, 0, 2000000000, 10),
                         Rect(0, 0, INT32_MAX, INT32_MAX),
                         Rect(33554433, 33554433, 33554434, 33554434),
                         Rect(33554433, 0, 33554434, 3),
                         Rect(0, 33554433, 300, 33554434)};
  struct Case {
    int code;
    std::vector<int> on;
  };
  const Case cases[] = {{1, {}},  {2, {6}}, {2, {5}}, {3, {2}}, {3, {3}}, {3, {4}},     {4, {0}},
                        {4, {2}}, {5, {0}}, {6, {}},  {7, {0}}, {8, {3}}, {10, {0, 4}}, {11, {0}}};
  for (const auto& c : cases) {
    auto e = Effect(c.code, c.on, 12, {50, 50, 10, 1}, {0.1f, 0.5f, 30});
    for (const auto& r : rects) ExpectFiniteFrames("integer limits", e.Get(), r, 0.2);
  }
}

// Durations and times come from the show too: none of them may make a vertex not a number.
TEST(FactoryProbe, HostileDurationsAndTimesGiveFiniteFrames) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  for (int code = 1; code <= 11; ++code) {
    std::vector<int> on = code == 2   ? std::vector<int>{6}
                          : code == 3 ? std::vector<int>{2}
                                      : std::vector<int>{0};
    auto e = Effect(code, on, 12, {50, 50, 10, 1}, {0.1f, 0.5f, 30});
    auto broom = Effect(2, {4}, 11, {}, {0.1f});
    // 1e300 is finite as a double but overflows single precision. The times mix values that are
    // not finite with 0.5, an ordinary moment, and 3.0, beyond the last time of 1 used by the
    // other tests.
    for (double duration :
         {std::numeric_limits<double>::quiet_NaN(), -2.0, double(inf), 0.0, 1e300})
      for (const TKyvEffect* x : {e.Get(), broom.Get()})
        ExpectFiniteFrames("duration", x, Rect(0, 0, 160, 120), 0.2, duration,
                           {nanf, inf, -inf, 0.5f, 3.0f});
  }
}

}  // namespace
}  // namespace kyv
