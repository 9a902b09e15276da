/*
 * Checks the bit helpers against std::popcount and a table of powers, and TBitSet at the ends of
 * its range. The set cases rely on two rules: bits outside Size read as false and cannot be set,
 * and a search without a hit returns the end of its window rather than -1.
 */
#include "core/text/qxBitUtils.h"

#include <gtest/gtest.h>

#include <bit>

#include "core/base/TRef.h"

using namespace kyv;

TEST(BitUtils, Counting) {
  for (std::uint32_t v :
       {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 0xDEADBEEFu, 0x0F0F0F0Fu}) {
    EXPECT_EQ(PopCount32(v), static_cast<std::uint32_t>(std::popcount(v))) << std::hex << v;
    EXPECT_EQ(CountBits(v), static_cast<std::uint32_t>(std::popcount(v))) << std::hex << v;
  }
  const std::pair<std::uint32_t, std::uint32_t> powers[] = {
      {0, 0},
      {1, 1},
      {2, 2},
      {3, 4},
      {5, 8},
      {64, 64},
      {65, 128},
      {1000, 1024},
      {0x40000001u, 0x80000000u},
      {0x80000000u, 0x80000000u},
      {0x80000001u, 0},  // no 32-bit power above
  };
  // An exact power stays as it is and other values round up: 64 gives 64, 65 gives 128.
  for (auto [v, p] : powers) EXPECT_EQ(NextPowerOfTwo(v), p) << v;
}

TEST(BitUtils, BitSetSize) {
  auto set = MakeRef<TBitSet>(10);
  EXPECT_EQ(set->Size(), 10);
  EXPECT_EQ(set->Bits().size(), 2u);
  set->SetBit(12, true);  // outside: ignored
  EXPECT_FALSE(set->GetBit(12));
  // Bit 12 would fall in the second byte, which exists for bits 8 and 9, so a missing bounds check
  // would show here.
  EXPECT_EQ(set->Bits()[1], 0);
  set->SetBit(-1, true);
  EXPECT_FALSE(set->GetBit(-1));

  set->SetSize(20);
  for (int i = 0; i < 20; ++i) set->SetBit(i, true);
  set->SetSize(3);
  EXPECT_EQ(set->Bits()[0], 0x07);  // bits beyond Size are cleared
  set->SetSize(20);
  // Growing again must not bring back bits 3 to 19, which were set before the set shrank.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(set->GetBit(i), i < 3) << i;

  set->SetSize(0);
  EXPECT_EQ(set->Size(), 0);
  EXPECT_TRUE(set->Bits().empty());
  EXPECT_EQ(MakeRef<TBitSet>(-5)->Size(), 0);
}

TEST(BitUtils, BitSetSearches) {
  auto set = MakeRef<TBitSet>(64);
  EXPECT_EQ(set->FindNext(true, 0, 100), 64);
  EXPECT_EQ(set->FindNext(false, 0, 100), 0);
  EXPECT_EQ(set->FindLast(true), 64);
  EXPECT_EQ(set->FindLast(false), 63);

  auto big = MakeRef<TBitSet>(1000);
  for (int i : {3, 250, 251, 999}) big->SetBit(i, true);
  // A window ends at start + count, cut to Size: 252 + 700 = 952. From -10 a count of 14 covers
  // bits 0 to 3 and finds bit 3; 13 covers 0 to 2 and gives the window's end, which is also 3.
  const struct {
    bool value;
    std::int32_t start, count, result;
  } cases[] = {
      {true, 0, 1000, 3},     {true, 4, 1000, 250},  {true, 251, 1000, 251},
      {true, 252, 1000, 999}, {true, 252, 700, 952},  // window end when none
      {true, -10, 14, 3},     {true, -10, 13, 3},     // negative start shortens the count
      {true, -10, 12, 2},     {true, 500, 0, 500},   {true, 2000, 5, 2000},
      {false, 3, 10, 4},      {false, 250, 10, 252}, {true, 0, 0x7FFFFFFF, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(big->FindNext(c.value, c.start, c.count), c.result)
        << c.value << " " << c.start << " " << c.count;
  EXPECT_EQ(big->FindLast(true), 999);
  big->SetBit(999, false);
  EXPECT_EQ(big->FindLast(true), 251);

  auto ones = MakeRef<TBitSet>(100);
  for (int i = 0; i < 100; ++i) ones->SetBit(i, true);
  EXPECT_EQ(ones->FindNext(false, 0, 100), 100);
  ones->SetBit(77, false);
  EXPECT_EQ(ones->FindNext(false, 1, 1000), 77);
  EXPECT_EQ(ones->FindLast(false), 77);
}
