/*
 * Checks how a screen copy is split into staging blocks, and how the effecter captures layers,
 * renders slides and draws mask triangles. The copy batch tests need no device: a callback records
 * the rectangles of each flush, which are compared with worked values. The device tests set bounds
 * or a clip, acquire targets, capture or render through a callback, read pixels back and release
 * the targets to their pools. Because a pool lends the same target again, the leftovers of one
 * capture are there when the next begins, and one test relies on that.
 */
#include "compositor/gpu/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/base/kvExceptions.h"
#include "tests/compositor/gpu/EffecterFixture.h"

namespace kyvtest {
namespace {

// --- the copy batch, without a device ---

struct FlushRecord {
  // Parallel arrays: index i in all three describes one block, first where it is read, then where
  // it waits in the staging texture, then where it is written.
  std::vector<TRect> Sources, Places, Destinations;
};

// Runs one region copy and answers its flushes in order. The callback copies the n rectangles
// behind each pointer into vectors, so they can be examined after the batch is gone. FlushBlocks
// is not called here, so CopyRegion itself has to flush the last, partly filled batch.
std::vector<FlushRecord> PlanCopy(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                  std::int32_t dx, std::int32_t dy) {
  std::vector<FlushRecord> flushes;
  TCopyBatch batch([&](const TRect* s, const TRect* p, const TRect* d, std::int32_t n) {
    flushes.push_back({{s, s + n}, {p, p + n}, {d, d + n}});
  });
  batch.CopyRegion(x, y, w, h, dx, dy);
  return flushes;
}

TEST(CopyBatch, AWideStripGoesThroughOneBatchOfThreeBlocks) {
  // The 600 columns split into 256 + 256 + 88, so from x = 5 the blocks end at 261, 517 and 605.
  // Moving from y = 7 to y = 17 shifts the destinations ten rows down and leaves the columns
  // alone.
  auto flushes = PlanCopy(5, 7, 600, 10, 5, 17);
  ASSERT_EQ(flushes.size(), 1u);
  const FlushRecord& f = flushes[0];
  EXPECT_EQ(f.Sources, (std::vector<TRect>{{5, 7, 261, 17}, {261, 7, 517, 17}, {517, 7, 605, 17}}));
  // Blocks wider than high stack downwards in the staging texture.
  EXPECT_EQ(f.Places, (std::vector<TRect>{{0, 0, 256, 10}, {0, 10, 256, 20}, {0, 20, 88, 30}}));
  EXPECT_EQ(f.Destinations,
            (std::vector<TRect>{{5, 17, 261, 27}, {261, 17, 517, 27}, {517, 17, 605, 27}}));
}

TEST(CopyBatch, BlocksThatDoNotFitOrTheTwentyFirstStartANewBatch) {
  // A full 256 × 256 block leaves no room: each following block flushes first.
  auto big = PlanCopy(0, 0, 300, 300, 0, 0);
  // 300 × 300 is cut row by row into 256 × 256, 44 × 256, 256 × 44 and 44 × 44. The last two share
  // a flush, so four blocks make three flushes.
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[0].Sources, (std::vector<TRect>{{0, 0, 256, 256}}));
  EXPECT_EQ(big[1].Sources, (std::vector<TRect>{{256, 0, 300, 256}}));
  // 256 × 44 no longer fits beside the 44-wide block; the 44 × 44 one fits below it.
  EXPECT_EQ(big[2].Sources, (std::vector<TRect>{{0, 256, 256, 300}, {256, 256, 300, 300}}));
  EXPECT_EQ(big[2].Places, (std::vector<TRect>{{0, 0, 256, 44}, {0, 44, 44, 88}}));
  // 21 blocks of one row each: twenty in the first batch, one in the second.
  auto rows = PlanCopy(0, 0, 256 * 21, 1, 0, 1);
  // Stacked, the 21 rows would need just 21 of the 256 rows in the staging texture. Room is
  // therefore not what splits this copy; the limit of twenty blocks is.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Sources.size(), 20u);
  EXPECT_EQ(rows[1].Sources.size(), 1u);
}

// Throws 30 blocks of random size at a batch, 200 times over, and checks the places chosen within
// each flush. The fixed seed makes a failing round come back on the next run.
TEST(CopyBatch, PlacesInTheStagingTextureNeverOverlap) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> size(1, 256);
  for (int round = 0; round < 200; ++round) {
    std::vector<FlushRecord> flushes;
    TCopyBatch batch([&](const TRect* s, const TRect* p, const TRect* d, std::int32_t n) {
      flushes.push_back({{s, s + n}, {p, p + n}, {d, d + n}});
    });
    // All blocks share the same source and destination corner because their places should depend
    // on the sizes alone.
    for (int i = 0; i < 30; ++i) batch.AddBlock(0, 0, size(random), size(random), 0, 0);
    // AddBlock flushes when a block no longer fits, so the blocks added last are still waiting and
    // would go unchecked without this call.
    batch.FlushBlocks();
    for (const FlushRecord& f : flushes)
      for (std::size_t i = 0; i < f.Places.size(); ++i) {
        const TRect& a = f.Places[i];
        ASSERT_TRUE(a.left >= 0 && a.top >= 0 && a.right <= 256 && a.bottom <= 256);
        for (std::size_t j = i + 1; j < f.Places.size(); ++j) {
          const TRect& b = f.Places[j];
          // Right and bottom are exclusive, so blocks that merely touch pass: places ending and
          // starting at row 10 give 10 < 10, which is no overlap.
          ASSERT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
              << "round " << round;
        }
      }
  }
}

// --- the effecter on a device ---

class Effecter : public EffecterScreen {
 protected:
  // The screen is smaller than the 256 × 128 capture target that results from it. Several tests
  // below read the target beyond the screen's edge and depend on that margin.
  void SetUp() override { OpenEffecter(160, 120); }
};

TEST_F(Effecter, CreationSizesTheCapturePoolAndBoundsLayOneCell) {
  EXPECT_EQ(E->CapturePool->Size.cx, 256);  // the screen's 160 × 120, rounded up
  EXPECT_EQ(E->CapturePool->Size.cy, 128);
  // These bounds are 800 × 600, and each side rounds up to a power of two by itself: 800 and 600
  // both give 1024.
  E->SetBounds({10, 20, 810, 620});
  EXPECT_EQ(E->CapturePool->Size.cx, 1024);
  EXPECT_EQ(E->CapturePool->Size.cy, 1024);
  EXPECT_EQ(E->Controller->GetGridBounds(), (TRect{10, 20, 810, 620}));
  EXPECT_EQ(E->Controller->ColCount, 1);
  // The controller's GetBounds answers the clip, here still the whole screen, and not the grid's
  // bounds, which now reach far beyond it.
  TRect clip;
  E->Controller->GetBounds(clip);
  EXPECT_EQ(clip, (TRect{0, 0, W, H}));
  auto* tile = dynamic_cast<TD3DTriTile*>(E->Controller->GetTile(0, 0));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->Effecter, E.Get());
  EXPECT_THROW(MakeRef<TCustomD3DEffecter>(nullptr, nullptr), EAssertionFailed);
}

TEST_F(Effecter, TargetsComeFromAndGoBackToTheirPools) {
  E->AcquireTargets(false);
  ASSERT_TRUE(E->TargetA);
  EXPECT_FALSE(E->TargetB);
  EXPECT_EQ(E->TargetA->Pool.Get(), E->CapturePool.Get());
  EXPECT_EQ(E->TargetA->Kind, TextureKind::Target1);
  // Kept as a plain pointer to recognise the target later. It stays valid after the release
  // because the pool's free list then holds the target.
  TRenderTargetTexture* capture = E->TargetA.Get();
  E->ReleaseTargets();
  EXPECT_FALSE(E->TargetA);
  EXPECT_EQ(E->CapturePool->FreeList->Count(), 1);
  EXPECT_EQ(E->CapturePool->FreeList->Get(0), capture);

  E->AcquireTargets(true);
  ASSERT_TRUE(E->TargetA && E->TargetB);
  EXPECT_EQ(E->GetSlideTarget(0), E->TargetA.Get());
  EXPECT_EQ(E->GetSlideTarget(1), E->TargetB.Get());
  EXPECT_EQ(E->TargetB->Pool.Get(), Layers.Get());
  EXPECT_THROW(E->GetSlideTarget(2), EAssertionFailed);
  E->ReleaseTargets();
  // Both slide targets went back to Layers, while the capture pool still holds just the one target
  // freed earlier. Slides therefore borrow nothing from the capture pool, not even for TargetA.
  EXPECT_EQ(Layers->FreeList->Count(), 2);
  EXPECT_EQ(E->CapturePool->FreeList->Count(), 1);
}

TEST_F(Effecter, SlidesRenderIntoAlternateTargetsAndAnInvisibleSlideGetsTheSentinel) {
  E->AcquireTargets(true);
  std::vector<TRect> clips;
  auto fill = [&](std::uint32_t color) {
    // The colour is captured by value because the returned callback runs after fill has ended and
    // its parameter is gone.
    return [&, color](const TRect& clip) {
      clips.push_back(clip);
      SetPixelView();
      S->DrawQuad({0, 0, 0}, {float(W), 0, 0}, {0, float(H), 0}, {float(W), float(H), 0}, color,
                  color, color, color);
    };
  };
  E->RenderSlide(fill(0xFFFF0000u));
  E->ToggleTarget();
  E->RenderSlide(fill(0xFF0000FFu));
  E->ToggleTarget();
  // This clip lies wholly beyond the slide target. The callback is still called, so three clips
  // are recorded, and it receives the sentinel in place of a visible area.
  E->SetClipRect({1000, 1000, 1100, 1100});
  E->RenderSlide(fill(0xFF00FF00u));  // A again, nothing of it visible
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0], (TRect{0, 0, W, H}));  // the slide target is larger than the clip
  EXPECT_EQ(clips[2], EmptyClipSentinel);
  // B holds the second slide alone, since the third one went into A again.
  TCpuPicture b = ReadTarget(E->TargetB.Get());
  EXPECT_EQ(b.At(5, 5), 0xFF0000FFu);
  EXPECT_EQ(b.At(W + 5, 5), 0u);  // cleared to transparent black beyond the slide
  S->EndScene(false);
  EXPECT_EQ(Shot().At(5, 5), 0u) << "the screen itself is untouched";
  E->ReleaseTargets();
}

// A picture that ends inside the capture target gets its last column and row duplicated once;
// one that reaches the target's edge gets nothing.
TEST_F(Effecter, CaptureExtendsTheEdgesOfWhatWasDrawn) {
  TCpuPicture picture(W, H);
  // The colour of a pixel carries its own x and y, both below 256, so a duplicated pixel shows
  // exactly which column and row it came from.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) picture.At(x, y) = ColorFromRGBA(x, y, 200, 255);
  auto texture = MakeRef<PictureTexture>(S.Get(), picture);
  struct Case {
    const char* Name;
    TRect Clip;
    bool Extend;
  };
  // The last clip is larger than the 256 × 128 target and is cut to it, which leaves no column or
  // row beyond the clip to extend into.
  const Case cases[] = {
      {"inside, extended", {0, 0, 100, 50}, true},
      {"inside, not extended", {0, 0, 100, 50}, false},
      {"reaching the target's edges", {0, 0, 300, 200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    E->SetClipRect(c.Clip);
    E->AcquireTargets(false);
    TRect seen;
    TEffController* ctl = E->CaptureLayer(
        [&](const TRect& clip) {
          seen = clip;
          SetPixelView();
          DrawPicture(texture.Get());
        },
        c.Extend);
    EXPECT_EQ(ctl, E->Controller.Get());
    TCpuPicture t = ReadTarget(E->TargetA.Get());
    const TColorARGB grey = 0x00808080u;
    if (c.Clip.right == 100) {
      EXPECT_EQ(seen, (TRect{0, 0, 100, 50}));
      EXPECT_EQ(t.At(99, 10), picture.At(99, 10));
      // The callback draws the whole picture and ignores the clip, so column 100 already holds
      // picture pixels. The extension overwrites them with column 99; without it they stay. Column
      // 101 keeps its own pixels either way, as the edge is duplicated once.
      EXPECT_EQ(t.At(100, 10), c.Extend ? picture.At(99, 10) : picture.At(100, 10));
      EXPECT_EQ(t.At(30, 50), c.Extend ? picture.At(30, 49) : picture.At(30, 50));
      EXPECT_EQ(t.At(100, 50), c.Extend ? picture.At(99, 49) : picture.At(100, 50));
      EXPECT_EQ(t.At(101, 10), picture.At(101, 10));
    } else {
      EXPECT_EQ(seen, (TRect{0, 0, 256, 128}));
      EXPECT_EQ(t.At(W - 1, 10), picture.At(W - 1, 10));
      EXPECT_EQ(t.At(W, 10), grey) << "the callback drew nothing there";
      EXPECT_EQ(t.At(255, 127), grey);
    }
    E->ReleaseTargets();
  }
}

TEST_F(Effecter, ACaptureOutsideTheClipPassesTheSentinelAndExtendsNothing) {
  E->SetBounds({0, 0, W, H});
  // The clip ends at -10 on both axes, left of and above the target, so nothing of it remains
  // visible.
  E->SetClipRect({-50, -50, -10, -10});
  E->AcquireTargets(false);
  TRect seen;
  E->CaptureLayer([&](const TRect& clip) { seen = clip; }, true);
  EXPECT_EQ(seen, EmptyClipSentinel);
  E->ReleaseTargets();
}

TEST_F(Effecter, TilesOpenOneDrawingAtATime) {
  TEffTile* tile = E->Controller->GetTile(0, 0);
  E->AcquireTargets(false);
  // The first argument picks the textured or the plain batch, the second sets Modulate on the
  // textured one.
  tile->BeginDraw(true, true);
  EXPECT_EQ(static_cast<TD3DTriTile*>(tile)->Batch, E->TexturedBatch.Get());
  EXPECT_TRUE(E->TexturedBatch->Modulate);
  // The refused call must leave the first drawing open, or the EndDraw that follows would throw.
  EXPECT_THROW(tile->BeginDraw(false, false), EAssertionFailed);
  tile->EndDraw();
  EXPECT_THROW(tile->EndDraw(), EAssertionFailed);
  const TPointInfo p[3] = {{0, 0, 255}, {10, 0, 255}, {0, 10, 255}};
  EXPECT_THROW(tile->DrawTriangles(p), EAssertionFailed);
  tile->BeginDraw(false, false);
  EXPECT_EQ(static_cast<TD3DTriTile*>(tile)->Batch, E->PlainBatch.Get());
  tile->EndDraw();
  E->ReleaseTargets();
}

// A mask vertex on the rectangle's top-left corner is drawn two pixels further out, so the
// pixel just outside the corner is covered and shows the captured picture sampled there.
TEST_F(Effecter, MaskVerticesOnTheLeftAndTopEdgesMoveOut) {
  E->SetBounds({10, 10, 110, 110});
  E->SetClipRect({0, 0, W, H});
  E->AcquireTargets(false);
  TEffController* ctl = E->CaptureLayer(
      [&](const TRect&) {
        SetPixelView();
        S->DrawQuad({0, 0, 0}, {float(W), 0, 0}, {0, float(H), 0}, {float(W), float(H), 0},
                    0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
      },
      false);
  // Drawing goes to the screen again after the capture. Black tells uncovered pixels from the red
  // of the captured picture.
  SetPixelView();
  S->Clear(0xFF000000u, false);
  TEffTile* tile = ctl->GetTile(0, 0);
  tile->BeginDraw(true, false);
  // Just the first vertex lies on the edges at 10 and moves, to (8, 8). The others miss an edge by
  // half a pixel and stay. Pixel (9, 9), centred at 9.5, is then covered, while (7, 7) is not.
  // Pixel (40, 40) lies past the long side, where x + y is 70.5.
  const TPointInfo corner[3] = {{10, 10, 255}, {60, 10.5f, 255}, {10.5f, 60, 255}};
  tile->DrawTriangles(corner);
  tile->EndDraw();
  S->EndScene(false);
  TCpuPicture shot = Shot();
  EXPECT_EQ(shot.At(9, 9), 0xFFFF0000u);
  EXPECT_EQ(shot.At(11, 11), 0xFFFF0000u);
  EXPECT_EQ(shot.At(7, 7), 0xFF000000u);
  EXPECT_EQ(shot.At(40, 40), 0xFF000000u);
  E->ReleaseTargets();
}

// The capture target is pooled and every capture clears it to grey before drawing: whatever
// earlier captures, edge copies or other clears left in it, a capture leaves exactly grey and
// what it drew (the whole target read back against a model of one whole clear and the draw).
TEST_F(Effecter, EachCaptureLeavesOnlyGreyAndWhatItDrewInTheWholeTarget) {
  TCpuPicture big(W, H), small(20, 10);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) big.At(x, y) = ColorFromRGBA(x, y, 200, 255);
  for (int y = 0; y < small.Height; ++y)
    for (int x = 0; x < small.Width; ++x) small.At(x, y) = ColorFromRGBA(10 * x, 20 * y, 50, 255);
  auto bigTexture = MakeRef<PictureTexture>(S.Get(), big);
  auto smallTexture = MakeRef<PictureTexture>(S.Get(), small);
  const TColorARGB grey = 0x00808080u;
  struct Step {
    const char* Name;
    bool Big;
    TPoint At;
    TRect Clip;       // the effecter's clip; edges extended at it when not the screen
    bool OtherClear;  // before the capture, the target cleared green with a picture in it
  };
  const TRect screen{0, 0, W, H};
  // The order matters: each step starts with what the previous one left in the shared target, such
  // as a large picture before a small one, or extended edges before a capture without them.
  const Step steps[] = {
      {"a picture over the screen", true, {0, 0}, screen, false},
      {"a small picture", false, {100, 60}, screen, false},
      {"the small one elsewhere", false, {5, 5}, screen, false},
      {"edges extended at the clip", false, {100, 60}, {0, 0, 120, 70}, false},
      {"after the extended edges", false, {30, 90}, screen, false},
      {"a picture across the clip's corner", false, {110, 65}, {0, 0, 120, 70}, false},
      {"a picture away from the clip's edges", false, {10, 10}, {0, 0, 120, 70}, false},
      {"after a clear of another colour", false, {140, 100}, screen, true},
      {"the large picture shifted", true, {-60, -50}, screen, false},
      {"a small picture again", false, {130, 10}, screen, false},
  };
  TRenderTargetTexture* first = nullptr;
  for (const Step& c : steps) {
    SCOPED_TRACE(c.Name);
    const TCpuPicture& picture = c.Big ? big : small;
    PictureTexture* texture = c.Big ? bigTexture.Get() : smallTexture.Get();
    E->SetClipRect(c.Clip);
    E->AcquireTargets(false);
    // If the pool lent a different target, the leftovers would be missing and the comparison would
    // prove nothing.
    if (!first) first = E->TargetA.Get();
    ASSERT_EQ(E->TargetA.Get(), first) << "the pool lends the same target again";
    if (c.OtherClear) {
      S->SetRenderTarget(E->TargetA->CreateDeviceTexture(), 0, 0, 0);
      S->Clear(0xFF00FF00u, false);
      SetPixelView();
      DrawPicture(bigTexture.Get(), 40, 30);
      S->SetRenderTarget(nullptr, 0, 0, 0);
    }
    const bool extend = c.Clip != screen;
    E->CaptureLayer(
        [&](const TRect&) {
          SetPixelView();
          DrawPicture(texture, float(c.At.x), float(c.At.y));
        },
        extend);
    TCpuPicture t = ReadTarget(E->TargetA.Get());
    ASSERT_EQ(t.Width, 256);
    ASSERT_EQ(t.Height, 128);
    // The model: grey, the picture 1:1 at its place, then the clip's last column and row copied
    // once beyond it.
    TCpuPicture want(t.Width, t.Height, grey);
    for (int y = 0; y < picture.Height; ++y)
      for (int x = 0; x < picture.Width; ++x) {
        const int tx = c.At.x + x, ty = c.At.y + y;
        // Drops what falls outside the screen's view: the large picture shifted by (-60, -50)
        // loses its first 60 columns and 50 rows.
        if (tx >= 0 && ty >= 0 && tx < W && ty < H) want.At(tx, ty) = picture.At(x, y);
      }
    if (extend) {
      for (int y = c.Clip.top; y < c.Clip.bottom; ++y)
        want.At(c.Clip.right, y) = want.At(c.Clip.right - 1, y);
      // Runs after the column copy and includes x = right, so the corner is filled too: with the
      // clip ending at (120, 70), pixel (120, 70) takes (120, 69), which came from (119, 69).
      for (int x = c.Clip.left; x <= c.Clip.right; ++x)
        want.At(x, c.Clip.bottom) = want.At(x, c.Clip.bottom - 1);
    }
    // Counts the mismatches and keeps the first, so a bad capture gives one message instead of up
    // to 32768.
    int wrong = 0;
    TPoint firstWrong{-1, -1};
    for (int y = 0; y < t.Height; ++y)
      for (int x = 0; x < t.Width; ++x)
        if (t.At(x, y) != want.At(x, y) && wrong++ == 0) firstWrong = {x, y};
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong.x << "," << firstWrong.y << std::hex << " got "
                        << (wrong ? t.At(firstWrong.x, firstWrong.y) : 0) << " want "
                        << (wrong ? want.At(firstWrong.x, firstWrong.y) : 0);
    E->ReleaseTargets();
  }
}

TEST_F(Effecter, AControllerHeldBeyondItsEffecterNoLongerReachesIt) {
  TRef<TD3DTriController> held = E->Controller;
  E.Reset();
  // Starts with other values so that the zeros expected below prove that GetBounds wrote to it.
  TRect clip{1, 2, 3, 4};
  held->GetBounds(clip);
  EXPECT_EQ(clip, (TRect{}));
  EXPECT_EQ(held->Effecter, nullptr);
}

}  // namespace
}  // namespace kyvtest
