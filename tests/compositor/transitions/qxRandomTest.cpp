/*
 * Pins the random generators to exact values and checks the effect records' smooth line, timing
 * sums and reference counts. The same seed has to give the same numbers, since the mosaic dissolve
 * takes its cell delays from this sequence.
 */
#include "compositor/transitions/qxRandom.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compositor/StartUp.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TRef.h"

namespace kyv {
namespace {

// Supplies the raw 32 bits and counts the draws, so the base class has to derive floats and
// bounded numbers from Value.
class TFixedRandom : public TRandomGenerator {
 public:
  std::uint32_t Random32() override {
    ++Draws;
    return Value;
  }
  void SetSeed(std::uint32_t) override {}
  std::uint32_t Value = 0;
  int Draws = 0;
};

// The opposite case: only the float is supplied, and the base class derives the 32 bits from it.
class THalfRandom : public TRandomGenerator {
 public:
  float RandomFloat() override { return 0.5f; }
  void SetSeed(std::uint32_t) override {}
};

TEST(QxRandomTest, LinearCongruentialFirstValues) {
  auto g = MakeRef<TKhnutLewisRandom>();
  // The step is state × 1664525 + 1013904223 modulo 2^32, so a zero state gives the added constant
  // first.
  EXPECT_EQ(g->Random32(), 1013904223u);
  EXPECT_EQ(g->Random32(), 1196435762u);
  g->SetSeed(1);
  EXPECT_EQ(g->Random32(), 1664525u + 1013904223u);

  SetUnitSeed(0);
  EXPECT_FLOAT_EQ(NextUnitFloat(), 7271263.0f / 8388608.0f);
  // Each draw moves the shared state on, so it is seeded again to see the same first value as raw
  // bits.
  SetUnitSeed(0);
  EXPECT_EQ(NextUnitRandom(), 1013904223u);
  EXPECT_EQ(NextUnitRandom(), 1196435762u);
}

TEST(QxRandomTest, FloatsFromBitsAndBitsFromFloats) {
  auto fixed = MakeRef<TFixedRandom>();
  fixed->Value = 0xFFFFFFFFu;
  EXPECT_EQ(fixed->RandomFloat(), 1.0f - std::ldexp(1.0f, -23));
  // Only bit 23 is set; the float uses the 23 bits below it and is therefore 0.
  fixed->Value = 0x00800000u;
  EXPECT_EQ(fixed->RandomFloat(), 0.0f);
  fixed->Value = 10;
  EXPECT_EQ(fixed->RandomBelow(7), 3);
  fixed->Value = 0xFFFFFFFFu;  // unsigned: 4294967295 mod 10
  EXPECT_EQ(fixed->RandomBelow(10), 5);
  // A bound of zero or less answers 0 without a draw, so the sequence does not move on.
  int draws = fixed->Draws;
  EXPECT_EQ(fixed->RandomBelow(0), 0);
  EXPECT_EQ(fixed->RandomBelow(-5), 0);
  EXPECT_EQ(fixed->Draws, draws);

  EXPECT_EQ(MakeRef<THalfRandom>()->Random32(), 2147483648u);
}

TEST(QxRandomTest, InstalledMakerGivesTheLinearGenerator) {
  StartCompositorUnits();
  ASSERT_NE(CreateRandomGenerator, nullptr);
  auto plain = TRef<TRandomGenerator>::Adopt(CreateRandomGenerator(false));
  auto* lcg = dynamic_cast<TKhnutLewisRandom*>(plain.Get());
  ASSERT_NE(lcg, nullptr);
  EXPECT_EQ(lcg->State, 0u);
  auto seeded = TRef<TRandomGenerator>::Adopt(CreateRandomGenerator(true));
  ASSERT_NE(dynamic_cast<TKhnutLewisRandom*>(seeded.Get()), nullptr);
}

TEST(QxKyvTypes2Test, SmoothLineAndTiming) {
  auto effect = MakeRef<TKyvEffect>(3);
  EXPECT_EQ(effect->EffectType, 3);
  EXPECT_EQ(effect->SmoothLine, 0.001);
  // Values below 0.1 and NaN fall back to 0.001, while 0.1 itself is kept.
  const double cases[][2] = {{0.05, 0.001}, {0.1, 0.1}, {0.35, 0.35}, {-1, 0.001}, {NAN, 0.001}};
  for (const auto& c : cases) {
    effect->SetSmoothLine(c[0]);
    EXPECT_EQ(effect->SmoothLine, c[1]) << c[0];
  }
  TSlideTimingRecord timing{10, 20, 1, 2};
  EXPECT_EQ(TimingFullEnd(timing), 22);
  EXPECT_EQ(TimingFullStart(timing), 11);
  double t = 5;
  AddTime(t, 2.5);
  EXPECT_EQ(t, 7.5);
}

TEST(QxKyvTypes2Test, RecordsReleaseWhatTheyHold) {
  auto custom = MakeRef<TKyvEffect>(12);
  auto record = MakeRef<TKyvFilter>();
  {
    auto effect = MakeRef<TKyvEffect>(12);
    effect->CustomEffect = custom;
    record->Effect = effect;
  }
  // The record alone keeps the inner effect alive after the scope, and with it the second
  // reference to custom.
  EXPECT_EQ(custom->RefCount(), 2);
  record.Reset();
  EXPECT_EQ(custom->RefCount(), 1);
}

}  // namespace
}  // namespace kyv
