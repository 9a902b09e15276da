/*
 * Checks the pool that lends render targets: the kind and size of new ones, their reuse, and who
 * keeps whom alive. Acquire takes a free target or makes one, and a lent target holds a reference
 * to its pool until Release puts it on the free list. Release refuses a target that no longer
 * matches the pool. A target dropped without Release is destroyed and does not return.
 */
#include "compositor/gpu/Dev3DRTPool.h"

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyvtest {
namespace {

using RTPoolTest = OffscreenScreen;

TEST_F(RTPoolTest, NewTargetsTakeTheKindOfTheirFlags) {
  struct Case {
    bool premultiplied, sixteenBit, thirdKind;
    std::uint8_t kind;
  };
  // The sixteen-bit flag decides first and gives 6 whether premultiplied or not. Otherwise a
  // straight target is 1 whatever the third flag says, and a premultiplied one is 2, or 3 with
  // that flag.
  const Case cases[] = {
      {false, false, false, 1}, {false, false, true, 1}, {true, false, false, 2},
      {true, false, true, 3},   {true, true, true, 6},   {false, true, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.premultiplied << c.sixteenBit << c.thirdKind);
    auto pool = MakeRef<TRenderTargetManager>(c.premultiplied, c.sixteenBit, c.thirdKind);
    pool->SetSize(100, 60);
    auto t = pool->Acquire(S.Get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Kind, c.kind);
    EXPECT_EQ(t->Premultiplied, c.premultiplied);
    EXPECT_EQ(t->Size.cx, 128);
    EXPECT_EQ(t->Size.cy, 64);
    EXPECT_TRUE(t->Uploaded);
    ASSERT_TRUE(t->DeviceTexture);
    EXPECT_EQ(t->DeviceTexture->Kind, c.kind);
    EXPECT_EQ(t->DeviceTexture->Premultiplied != 0, c.premultiplied);
    EXPECT_EQ(t->Pool.Get(), pool.Get());
    pool->Release(std::move(t));
  }
}

TEST_F(RTPoolTest, SizesRoundUpAndOnlyAChangeDropsFreeTargets) {
  auto pool = MakeRef<TRenderTargetManager>(true, false, false);
  EXPECT_EQ(pool->Size.cx, 0);
  pool->SetSize(1920, 1080);
  EXPECT_EQ(pool->Size.cx, 2048);
  EXPECT_EQ(pool->Size.cy, 2048);
  auto t = pool->Acquire(S.Get());
  TRenderTargetTexture* first = t.Get();
  pool->Release(std::move(t));
  ASSERT_EQ(pool->FreeList->Count(), 1);

  // 2048 rounds to itself, so the size stays the same and the free target must survive to be lent
  // again.
  pool->SetSize(2048, 2048);
  EXPECT_EQ(pool->FreeList->Count(), 1);
  t = pool->Acquire(S.Get());
  EXPECT_EQ(t.Get(), first);

  // A checked-out target is not touched by a resize; given back afterwards it no longer fits.
  pool->SetSize(1024, 0);
  // A zero side stays zero and is not rounded up to one.
  EXPECT_EQ(pool->Size.cx, 1024);
  EXPECT_EQ(pool->Size.cy, 0);
  EXPECT_EQ(t->Size.cx, 2048);
  EXPECT_THROW(pool->Release(t), EAssertionFailed);
  EXPECT_EQ(pool->FreeList->Count(), 0);
}

TEST_F(RTPoolTest, ReleasedTargetsComeBackLastInFirstOut) {
  auto pool = MakeRef<TRenderTargetManager>(false, false, false);
  pool->SetSize(64, 64);
  auto a = pool->Acquire(S.Get());
  auto b = pool->Acquire(S.Get());
  ASSERT_NE(a.Get(), b.Get());
  TRenderTargetTexture *pa = a.Get(), *pb = b.Get();
  pool->Release(std::move(a));
  pool->Release(std::move(b));
  // A free target must not refer to its pool: the pool's list holds the target, and the two would
  // keep each other alive. Reading through pb is valid because that list still owns it.
  EXPECT_EQ(pb->Pool.Get(), nullptr);
  // Giving back nothing is accepted and adds no entry, so the count stays at two.
  pool->Release(nullptr);
  EXPECT_EQ(pool->FreeList->Count(), 2);
  auto c = pool->Acquire(S.Get());
  auto d = pool->Acquire(S.Get());
  EXPECT_EQ(c.Get(), pb);
  EXPECT_EQ(d.Get(), pa);
  EXPECT_EQ(pool->FreeList->Count(), 0);
  // The pool keeps only targets it was given back; the borrower holds the only reference.
  EXPECT_EQ(c->RefCount(), 1);
}

TEST_F(RTPoolTest, ReleaseChecksThePremultipliedFlag) {
  auto straight = MakeRef<TRenderTargetManager>(false, false, false);
  auto prem = MakeRef<TRenderTargetManager>(true, false, false);
  straight->SetSize(32, 32);
  prem->SetSize(32, 32);
  auto t = prem->Acquire(S.Get());
  // Passed without std::move, so t still holds the target after the throw and can go back to its
  // own pool.
  EXPECT_THROW(straight->Release(t), EAssertionFailed);
  prem->Release(std::move(t));
}

TEST_F(RTPoolTest, ATargetDroppedWhileCheckedOutIsDestroyedAndNeverPooled) {
  auto pool = MakeRef<TRenderTargetManager>(true, false, false);
  pool->SetSize(64, 64);
  // Taken with the pool already made, so the difference is what the acquired target brings with
  // it.
  const std::size_t before = LiveObjectCount();
  {
    auto lost = pool->Acquire(S.Get());
    EXPECT_GT(LiveObjectCount(), before);
  }
  EXPECT_EQ(LiveObjectCount(), before);
  EXPECT_EQ(pool->FreeList->Count(), 0);
  // The dropped target also gave up its reference to the pool, leaving the test's own.
  EXPECT_EQ(pool->RefCount(), 1);
  auto fresh = pool->Acquire(S.Get());
  EXPECT_TRUE(fresh->DeviceTexture);
  pool->Release(std::move(fresh));
}

TEST_F(RTPoolTest, ATargetOutlivingItsOwnersReferenceStillGoesBack) {
  auto pool = MakeRef<TRenderTargetManager>(true, false, false);
  pool->SetSize(64, 64);
  auto t = pool->Acquire(S.Get());
  // Serves to compare addresses once the owner's reference is gone; the target's reference keeps
  // the pool alive.
  TRenderTargetManager* lender = pool.Get();
  pool.Reset();  // the owner lets go while the target is out
  ASSERT_EQ(t->Pool.Get(), lender);
  // The target's reference was the last one on the pool: giving it back frees the pool, and
  // with it the target.
  const std::size_t before = LiveObjectCount();
  t->Pool->Release(std::move(t));
  EXPECT_LT(LiveObjectCount(), before);
}

}  // namespace
}  // namespace kyvtest
