/*
 * Feeds effect codes with their option lists to CreateTransitionFilter and checks the concrete
 * filter class and the fields set from the options. A table pairs each effect with a check
 * function; small makers such as Shape, Diag and Side build the common checks. Later tests cover
 * unusable options, the complete set-up by MakeTransitionFilter, and the hook for custom effects.
 * The hook is global state, so the test that installs it also has to take it out again.
 */
#include "compositor/transitions/qxTransitionFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv {
namespace {

// flagsOn lists the numbers of the flags that are on, not a row of booleans: {6, 1} turns on flags
// 6 and 1. flagCount is the length of the flag list, which differs between the codes.
TRef<TKyvEffect> Effect(std::int32_t code, std::vector<int> flagsOn, std::vector<std::int32_t> ints,
                        std::vector<float> floats, std::size_t flagCount = 12) {
  return testing::MakeEffect(code, std::move(flagsOn), std::move(ints), std::move(floats),
                             flagCount);
}

// The type must match exactly; a class derived from F would fail, which a dynamic_cast would not
// notice. On a mismatch the failure is recorded and null returned, so callers test the pointer and
// skip the field checks instead of crashing.
template <class F>
F* As(const TRef<TDrawFilter>& f) {
  EXPECT_TRUE(f && typeid(*f) == typeid(F)) << (f ? typeid(*f).name() : "nil");
  return f && typeid(*f) == typeid(F) ? static_cast<F*>(f.Get()) : nullptr;
}

// One row of the table: the effect to create from, and the function that judges the filter made
// from it. The name appears in failure messages.
struct FactoryCase {
  std::string name;
  TRef<TKyvEffect> effect;
  std::function<void(const TRef<TDrawFilter>&)> check;
};

// For a known code whose options pick no variant, the factory gives no filter at all, unlike an
// unknown code, which gives a cross fade.
void Nil(const TRef<TDrawFilter>& f) {
  EXPECT_FALSE(f);
}
void CrossFade(const TRef<TDrawFilter>& f) {
  As<TAlphaFilter>(f);
}
// Returns a check to be run later from the table, so the expected values are captured by copy;
// references to the parameters would dangle by then.
template <class F>
std::function<void(const TRef<TDrawFilter>&)> Shape(float cx, float cy, bool reverse) {
  return [=](const TRef<TDrawFilter>& f) {
    if (auto* s = As<F>(f)) {
      EXPECT_FLOAT_EQ(s->CenterX, cx);
      EXPECT_FLOAT_EQ(s->CenterY, cy);
      EXPECT_EQ(s->Reverse, reverse);
    }
  };
}
std::function<void(const TRef<TDrawFilter>&)> Diag(std::uint8_t mode, bool flip, bool reverse) {
  return [=](const TRef<TDrawFilter>& f) {
    if (auto* d = As<TDiagLines>(f)) {
      EXPECT_EQ(d->Mode, mode);
      EXPECT_EQ(d->Flip, flip);
      EXPECT_EQ(d->Reverse, reverse);
    }
  };
}
// Offset is what the filter stores and not the option itself: on the 800 × 600 target an option of
// 0.1 becomes 70.
std::function<void(const TRef<TDrawFilter>&)> Broom(std::int32_t direction, bool reverse,
                                                    float offset) {
  return [=](const TRef<TDrawFilter>& f) {
    if (auto* b = As<TBroomEffect>(f)) {
      EXPECT_EQ(b->Direction, direction);
      EXPECT_EQ(b->Reverse, reverse);
      EXPECT_FLOAT_EQ(b->Offset, offset);
    }
  };
}
// F is the push or the slide filter, both of which keep the chosen side in Direction.
template <class F>
std::function<void(const TRef<TDrawFilter>&)> Side(std::int32_t direction) {
  return [=](const TRef<TDrawFilter>& f) {
    if (auto* s = As<F>(f)) {
      EXPECT_EQ(s->Direction, direction);
    }
  };
}
// Reverse is not passed in but follows from the direction: 1 to 4 run forwards, 5 and above
// backwards.
std::function<void(const TRef<TDrawFilter>&)> Roll(std::int32_t kind, std::int32_t direction) {
  return [=](const TRef<TDrawFilter>& f) {
    if (auto* r = As<TRollEffect2>(f)) {
      EXPECT_EQ(r->Kind, kind);
      EXPECT_EQ(r->Direction, direction);
      EXPECT_EQ(r->Reverse, direction > 4);
    }
  };
}

// Every code on an 800 × 600 target.
TEST(QxTransitionFactoryTest, CodesAndOptions) {
  // Besides one row per option, the table fixes which flag wins when several are on (push flag 1
  // before flag 2), what a lone modifier flag gives, and that codes outside the known range fall
  // back to a cross fade.
  const std::vector<FactoryCase> cases = {
      {"code 0", Effect(0, {}, {}, {}), CrossFade},
      {"code -1", Effect(-1, {}, {}, {}), CrossFade},
      {"code 13", Effect(13, {1, 2}, {}, {}), CrossFade},
      {"dissolve", Effect(1, {0}, {}, {}), CrossFade},
      {"clock before broom", Effect(2, {6, 2}, {}, {0.1f}, 11),
       [](const TRef<TDrawFilter>& f) {
         // Flag 6 asks for the clock and flag 2 for a broom; with both on, the clock must win.
         if (auto* c = As<TClockEffect>(f)) {
           EXPECT_EQ(c->CenterX, 0.5f);
           EXPECT_FALSE(c->Mirror);
         }
       }},
      {"mirrored clock", Effect(2, {6, 1}, {}, {}, 11),
       [](const TRef<TDrawFilter>& f) {
         if (auto* c = As<TClockEffect>(f)) {
           EXPECT_TRUE(c->Mirror);
         }
       }},
      {"broom offset 70", Effect(2, {2}, {}, {0.1f}, 11), Broom(8, false, 70.0f)},
      {"broom backwards", Effect(2, {1, 5}, {}, {0}, 11), Broom(4, true, 0)},
      {"broom directions", Effect(2, {10}, {}, {}, 11), Broom(6, false, 0)},
      {"broom direction F7", Effect(2, {7}, {}, {0}, 11), Broom(2, false, 0)},
      {"action without direction", Effect(2, {1}, {}, {0}, 11), Nil},
      {"circle", Effect(3, {2, 0}, {25, 75}, {}, 5),
       [](const TRef<TDrawFilter>& f) {
         // The centre is given in percent, 25 and 75 becoming 0.25 and 0.75, and flag 0 reverses
         // the wipe.
         if (auto* c = As<TCircleFilter>(f)) {
           EXPECT_FLOAT_EQ(c->CenterX, 0.25f);
           EXPECT_FLOAT_EQ(c->CenterY, 0.75f);
           EXPECT_TRUE(c->Reverse);
         }
       }},
      {"rhomb", Effect(3, {3, 0}, {10, 20}, {}, 5), Shape<TRhombFilter>(0.1f, 0.2f, true)},
      {"rectangle", Effect(3, {4}, {50, 50}, {}, 5), Shape<TSquareFilter>(0.5f, 0.5f, false)},
      {"no shape", Effect(3, {0}, {50, 50}, {}, 5), Nil},
      {"gate F0", Effect(4, {0}, {}, {}, 8), Shape<THLines>(0.5f, 0.5f, true)},
      {"gate F1", Effect(4, {1}, {}, {}, 8), Shape<TVLines>(0.5f, 0.5f, true)},
      {"gate F2", Effect(4, {2}, {}, {}, 8), Diag(1, false, true)},
      {"gate F3", Effect(4, {3}, {}, {}, 8), Diag(1, true, true)},
      {"gate F4", Effect(4, {4}, {}, {}, 8), Shape<THLines>(0.5f, 0.5f, false)},
      {"gate F5", Effect(4, {5}, {}, {}, 8), Shape<TVLines>(0.5f, 0.5f, false)},
      {"gate F6", Effect(4, {6}, {}, {}, 8), Diag(1, false, false)},
      {"gate F7", Effect(4, {7}, {}, {}, 8), Diag(1, true, false)},
      {"no gate", Effect(4, {}, {}, {}, 8), Nil},
      {"page F0", Effect(5, {0}, {}, {}, 8), Diag(2, false, false)},
      {"page F1", Effect(5, {1}, {}, {}, 8), Shape<TVLines>(0, 1, false)},
      {"page F2", Effect(5, {2}, {}, {}, 8), Diag(0, true, false)},
      {"page F3", Effect(5, {3}, {}, {}, 8), Shape<THLines>(1, 0, false)},
      {"page F4", Effect(5, {4}, {}, {}, 8), Shape<THLines>(0, 0, false)},
      {"page F5", Effect(5, {5}, {}, {}, 8), Diag(2, true, false)},
      {"page F6", Effect(5, {6}, {}, {}, 8), Shape<TVLines>(0, 0, false)},
      {"page F7", Effect(5, {7}, {}, {}, 8), Diag(0, false, false)},
      {"no page", Effect(5, {}, {}, {}, 8), Nil},
      {"mosaic 99", Effect(6, {0}, {4, 3, 99, 1234}, {}, 1),
       [](const TRef<TDrawFilter>& f) {
         // The four numbers are columns, rows, spread and seed, in that order; a spread of 99 is
         // passed on unchanged.
         if (auto* m = As<TRandomFilter>(f)) {
           EXPECT_EQ(m->Cols, 4);
           EXPECT_EQ(m->Rows, 3);
           EXPECT_EQ(m->Seed, 1234);
           EXPECT_EQ(m->Appearance, 99.0f);
         }
       }},
      {"mosaic 100", Effect(6, {0}, {1, 1, 100, 7}, {}, 1),
       [](const TRef<TDrawFilter>& f) {
         // A spread of 100 is a special case and becomes 1000, while 99 in the row above stays as
         // it is.
         if (auto* m = As<TRandomFilter>(f)) {
           EXPECT_EQ(m->Appearance, 1000.0f);
         }
       }},
      {"push F1 before F2", Effect(7, {1, 2}, {}, {}, 4), Side<TPushFilter>(4)},
      {"push F0", Effect(7, {0}, {}, {}, 4), Side<TPushFilter>(2)},
      {"push F3", Effect(7, {3}, {}, {}, 4), Side<TPushFilter>(3)},
      {"no push", Effect(7, {}, {}, {}, 4), Nil},
      {"slide F2", Effect(8, {2}, {}, {}, 4), Side<TSlideFilter>(1)},
      {"no slide", Effect(8, {}, {}, {}, 4), Nil},
      {"roll without direction", Effect(9, {1}, {1, 0}, {0, 0.125f}), Roll(14, 5)},
      {"diagonal roll backwards", Effect(9, {2, 1}, {1, 0}, {0, 0.125f}), Roll(15, 7)},
      {"roll F3", Effect(9, {3}, {1, 0}, {0, 0.125f}), Roll(14, 4)},
      {"roll F6", Effect(9, {6}, {1, 0}, {0, 0.125f}), Roll(14, 1)},
      {"roll F9", Effect(9, {9}, {1, 0}, {0, 0.125f}), Roll(15, 1)},
      {"roll settings", Effect(9, {5, 10, 11}, {1, 0x00112233}, {0.3f, 0.25f}),
       [](const TRef<TDrawFilter>& f) {
         // Flag 5 gives the direction, while flags 10 and 11 turn on the colour and the volume,
         // whose values come from the second integer and the second float. The first integer, 1,
         // selects pipe mode.
         if (auto* r = As<TRollEffect2>(f)) {
           EXPECT_TRUE(r->PipeMode);
           EXPECT_EQ(r->Radius, 240);  // 800 × 0.3
           EXPECT_TRUE(r->UseColor);
           EXPECT_EQ(r->Color, (TFColor{0x11, 0x22, 0x33}));  // blue, green, red
           EXPECT_TRUE(r->UseVolume);
           EXPECT_EQ(r->Volume, 0.25f);
         }
       }},
      {"flip", Effect(10, {1, 4, 5}, {}, {0.7f}, 6),
       [](const TRef<TDrawFilter>& f) {
         // Flag 1 selects direction 4, and flag 4 adds another 4 for spinning about the middle,
         // which makes 8. Flag 5 makes the turn non-linear. Without a direction flag, as in the
         // next row, these two give no filter.
         if (auto* o = As<TOverturnEffect>(f)) {
           EXPECT_EQ(o->Direction, 8);  // 4, spinning about the middle
           EXPECT_EQ(o->Volume, 0.7f);
           EXPECT_TRUE(o->NonLinear);
           EXPECT_TRUE(o->MovesPictures);
         }
       }},
      {"no flip", Effect(10, {4, 5}, {}, {0.5f}, 6), Nil},
      {"swap", Effect(11, {3}, {}, {2, 0.5f, 90}, 4),
       [](const TRef<TDrawFilter>& f) {
         // The floats are depth, distance and angle. The angle is given in degrees and stored in
         // radians, so 90 becomes π/2.
         if (auto* s = As<TTwoSlidesEffect>(f)) {
           EXPECT_EQ(s->Direction, 3);
           EXPECT_EQ(s->Depth, 2);
           EXPECT_EQ(s->Distance, 0.5f);
           EXPECT_FLOAT_EQ(s->Angle, static_cast<float>(std::numbers::pi / 2));
         }
       }},
      {"no swap", Effect(11, {}, {}, {4, 1, 60}, 4), Nil},
      {"custom without hook", Effect(12, {0}, {}, {}, 1), CrossFade},
  };
  for (const FactoryCase& c : cases) {
    // Adds the row's name to failures reported inside the shared check functions, which would
    // otherwise all point to the same lines.
    SCOPED_TRACE(c.name);
    c.check(CreateTransitionFilter({800, 600}, c.effect.Get(), nullptr));
  }
  // With no effect there is nothing to choose from, and the result is null and not a cross fade.
  EXPECT_FALSE(CreateTransitionFilter({800, 600}, nullptr, nullptr));
}

// Masks leave the picture to the owner; the moving transitions draw the picture themselves.
TEST(QxTransitionFactoryTest, WhichFiltersMoveThePicture) {
  // Each code comes with a flag that yields a filter, since a null result would stop the test.
  // Code 2 appears twice, once as the clock and once as a broom.
  const std::pair<std::int32_t, int> codes[] = {{1, 0}, {2, 6}, {2, 2}, {3, 2}, {4, 0},  {5, 0},
                                                {6, 0}, {7, 0}, {8, 0}, {9, 3}, {10, 0}, {11, 0}};
  for (auto [code, flag] : codes) {
    auto f =
        CreateTransitionFilter({800, 600}, Effect(code, {flag}, {2, 2, 0, 0}, {}).Get(), nullptr);
    ASSERT_TRUE(f) << code;
    // Codes 1 to 6 are masks, and those from 7 on move the picture.
    EXPECT_EQ(f->MovesPictures, code >= 7) << code;
  }
}

TEST(QxTransitionFactoryTest, RollRadiusOfTheTargetWidth) {
  auto roll =
      CreateTransitionFilter({1024, 768}, Effect(9, {3}, {0, 0}, {0.3f, 0.125f}).Get(), nullptr);
  if (auto* r = As<TRollEffect2>(roll)) {
    // 1024 × 0.3 = 307.2 is cut to 307. The width counts and not the height, which would give 230.
    EXPECT_EQ(r->Radius, 307);
    // A first integer of 0 turns pipe mode off; a missing one leaves it on, as the next test
    // shows.
    EXPECT_FALSE(r->PipeMode);
  }
}

// Option lists that are missing, negative, huge or not numbers give each option's default.
TEST(QxTransitionFactoryTest, BadOptionsGiveTheDefaults) {
  const float nan = std::nanf(""), inf = INFINITY;
  // Four ways to be unusable: an empty list, NaN, negative numbers, and infinite or huge ones. NaN
  // needs its own row because it passes a range test written as two rejecting comparisons.
  for (const auto& floats :
       std::vector<std::vector<float>>{{}, {nan, nan, nan}, {-1, -1, -1e9f}, {inf, 1e30f, 1e30f}}) {
    auto broom = CreateTransitionFilter({800, 600}, Effect(2, {2}, {}, floats, 11).Get(), nullptr);
    if (auto* b = As<TBroomEffect>(broom)) {
      EXPECT_EQ(b->Offset, 0);
    }
    auto roll = CreateTransitionFilter({800, 600}, Effect(9, {3, 11}, {}, floats).Get(), nullptr);
    if (auto* r = As<TRollEffect2>(roll)) {
      // A radius of 0 is only what the factory stores; rendering raises it to the smallest radius
      // the roll can use, which is 2.
      EXPECT_EQ(r->Radius, 0);
      EXPECT_EQ(r->Volume, 0.125f);
      // The integer list is empty here, so pipe mode shows its default, which is on.
      EXPECT_TRUE(r->PipeMode);
    }
    auto flip = CreateTransitionFilter({800, 600}, Effect(10, {0}, {}, floats, 6).Get(), nullptr);
    if (auto* o = As<TOverturnEffect>(flip)) {
      EXPECT_EQ(o->Volume, 0.5f);
    }
    auto swap = CreateTransitionFilter({800, 600}, Effect(11, {0}, {}, floats, 4).Get(), nullptr);
    if (auto* s = As<TTwoSlidesEffect>(swap)) {
      EXPECT_EQ(s->Depth, 4);
      EXPECT_EQ(s->Distance, 1);
      // The default angle of 60 degrees is stored in radians.
      EXPECT_FLOAT_EQ(s->Angle, static_cast<float>(std::numbers::pi / 3));
    }
  }
  for (const auto& ints : std::vector<std::vector<std::int32_t>>{
           {}, {-5, -5, -5}, {INT32_MAX, 1000000, INT32_MIN}, {100000, -1}}) {
    auto shape = CreateTransitionFilter({800, 600}, Effect(3, {2}, ints, {}, 5).Get(), nullptr);
    if (auto* c = As<TCircleFilter>(shape)) {
      // A list that is too short, or a first percentage outside −100 to 200, must give the middle.
      // The length is tested first so that ints[0] is not read from an empty list. The list of −5s
      // is within the range and is not judged here.
      if (ints.size() < 2 || ints[0] < -100 || ints[0] > 200) {
        EXPECT_EQ(c->CenterX, 0.5f);
      }
    }
    auto mosaic = CreateTransitionFilter({800, 600}, Effect(6, {0}, ints, {}, 1).Get(), nullptr);
    if (auto* m = As<TRandomFilter>(mosaic)) {
      EXPECT_GE(m->Cols, 0);
      // The columns and rows must stay bounded whatever the options say, because the mosaic keeps
      // a delay for each cell.
      EXPECT_LE(m->Cols, 256);
      EXPECT_GE(m->Rows, 0);
      EXPECT_LE(m->Rows, 256);
      // The third number is missing or negative in these lists, so the spread is one of the two
      // end values and nothing in between.
      EXPECT_TRUE(m->Appearance == 0 || m->Appearance == 1000) << m->Appearance;
    }
  }
  // Counts out of range become 1 and are not cut to the nearest limit: 999999 gives one row and
  // not 256.
  auto tiny =
      CreateTransitionFilter({800, 600}, Effect(6, {0}, {-3, 999999}, {}, 1).Get(), nullptr);
  if (auto* m = As<TRandomFilter>(tiny)) {
    EXPECT_EQ(m->Cols, 1);
    EXPECT_EQ(m->Rows, 1);
  }
}

TEST(QxTransitionFactoryTest, MakeSetsTheFilterUp) {
  StartCompositorUnits();
  auto f =
      MakeTransitionFilter({10, 20, 410, 320}, Effect(1, {0}, {}, {}).Get(), 2.0, 0.35, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Rect, (TRect{10, 20, 410, 320}));
  EXPECT_EQ(f->Duration, 2.0f);
  // The edge is a share of the rectangle's width: 400 × 0.35 = 140.
  EXPECT_FLOAT_EQ(f->EdgeWidth, 140.0f);
  EXPECT_FALSE(MakeTransitionFilter({0, 0, 10, 10}, nullptr, 1, 0.1, nullptr));
  // A push without a direction has no filter, and setting up must pass that null on instead of
  // using it.
  EXPECT_FALSE(MakeTransitionFilter({0, 0, 10, 10}, Effect(7, {}, {}, {}).Get(), 1, 0.1, nullptr));
  // A negative, too large or undefined share falls back to 0.001, which on a width of 1000 is one
  // pixel.
  for (double smooth : {-1.0, 5.0, std::nan("")}) {
    auto g =
        MakeTransitionFilter({0, 0, 1000, 10}, Effect(1, {}, {}, {}).Get(), 1, smooth, nullptr);
    EXPECT_FLOAT_EQ(g->EdgeWidth, 1.0f) << smooth;
  }
  // A rectangle over the whole integer range is 2^32 − 1 wide.
  auto all = MakeTransitionFilter({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                  Effect(1, {}, {}, {}).Get(), 1, 0.5, nullptr);
  // The width has to be computed in more than 32 bits: INT32_MAX − INT32_MIN overflows an int, and
  // wrapped round it would be −1. Half of 4294967295 is the expected edge.
  EXPECT_FLOAT_EQ(all->EdgeWidth, 2147483647.5f);
}

// TestHook can report only through globals. These are plain pointers that hold no reference, so
// they are compared while the test still owns both objects.
TRefObject* SeenContext = nullptr;
TRefObject* SeenCustom = nullptr;
TRef<TDrawFilter> TestHook(TRefObject* context, TRefObject* custom) {
  SeenContext = context;
  SeenCustom = custom;
  // A slide is returned because code 12 without a hook gives a cross fade; the type alone then
  // shows that the hook's filter was used.
  return MakeRef<TSlideFilter>(1);
}

TEST(QxTransitionFactoryTest, CustomEffectsGoThroughTheHook) {
  auto context = MakeRef<TKyvEffect>(0);  // any object
  auto effect = Effect(12, {0}, {}, {}, 1);
  effect->CustomEffect = MakeRef<TKyvEffect>(99);
  CustomTransitionHook = TestHook;
  auto f = CreateTransitionFilter({100, 100}, effect.Get(), context.Get());
  // The hook is removed as soon as the filter exists, because it is shared by the whole program
  // and would change the result of the table's custom row.
  CustomTransitionHook = nullptr;
  As<TSlideFilter>(f);
  EXPECT_EQ(SeenContext, context.Get());
  EXPECT_EQ(SeenCustom, effect->CustomEffect.Get());
  // A hook may decline by returning null. That null is handed on as it is, and the factory does
  // not fall back to the cross fade it gives without a hook.
  CustomTransitionHook = [](TRefObject*, TRefObject*) { return TRef<TDrawFilter>(); };
  EXPECT_FALSE(CreateTransitionFilter({100, 100}, effect.Get(), context.Get()));
  CustomTransitionHook = nullptr;
}

}  // namespace
}  // namespace kyv
