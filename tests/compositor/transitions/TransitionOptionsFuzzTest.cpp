// Random option lists, as a damaged or hostile show file could hold them, through the factory and
// a few frames of the filter: never a crash, a non-finite vertex or a mask outside the picture.
// KYV_OPTION_CASES sets the number of random effects (400).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxTransitionFactory.h"

namespace kyv {
namespace {

// Text that is not a number, zero and negative counts fall back to 400, so a bad setting cannot
// turn the test into an empty loop.
int Cases() {
  const char* env = std::getenv("KYV_OPTION_CASES");
  const int n = env ? std::atoi(env) : 400;
  return n > 0 ? n : 400;
}

TEST(TransitionOptionsFuzzTest, RandomOptionListsDrawFiniteGeometry) {
  StartCompositorUnits();
  // The fixed seed makes a failing case number repeatable. Every pick draws from the same
  // sequence, so adding, removing or reordering one changes all the cases after it.
  std::mt19937 rng(20261214);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const float floats[] = {
      0,     0.1f,   0.5f,          1,     4,      60,
      -1,    -1e9f,  1e9f,          1e30f, -1e30f, std::numeric_limits<float>::infinity(),
      -0.0f, 1e-30f, std::nanf(""), 360,   0.999f, 10};
  const std::int32_t ints[] = {0,    1,   2,   50,  99,     100,       255,       -1,
                               -100, 201, 256, 257, 100000, INT32_MAX, INT32_MIN, 0x00FFFFFF};
  const double smooths[] = {0.001, 0.1, 0.35, 1, 0, -1, 2, 1e300, std::nan("")};
  // Corners are left, top, right, bottom. Besides ordinary sizes there are rectangles with no
  // width, with no area at all and, in the last one, with swapped sides.
  const TRect rects[] = {{0, 0, 320, 240}, {5, 7, 6, 8},       {0, 0, 1, 200},  {10, 10, 10, 50},
                         {0, 0, 0, 0},     {-50, -40, 90, 60}, {0, 0, 3000, 2}, {100, 100, 40, 40}};
  for (int n = 0; n < Cases(); ++n) {
    // Codes run from −1 to 13.
    auto effect = MakeRef<TKyvEffect>(pick(15) - 1);
    // Lists of any length from empty upwards, so options may be absent as well as odd. About a
    // third of the flags are on, with any nonzero byte and not just 1.
    effect->Flags.resize(pick(13));
    for (auto& f : effect->Flags) f = pick(3) == 0 ? static_cast<std::uint8_t>(1 + pick(255)) : 0;
    effect->IntParams.resize(pick(5));
    for (auto& i : effect->IntParams) i = ints[pick(std::size(ints))];
    effect->FloatParams.resize(pick(4));
    for (auto& f : effect->FloatParams) f = floats[pick(std::size(floats))];
    const TRect rect = rects[pick(std::size(rects))];
    const double duration = pick(4) == 0 ? 0.0 : 1.5;
    SCOPED_TRACE("case " + std::to_string(n) + " code " + std::to_string(effect->EffectType));
    TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), duration,
                                                    smooths[pick(std::size(smooths))], nullptr);
    // Making no filter is an accepted answer to bad options; only a filter that exists is held to
    // the checks.
    if (!filter) continue;
    filter->PlaceRect = rect;
    auto ctl = MakeRef<TCpuTriController>(rect);
    // These times run from the start to the end of a 1.5 duration; with a duration of 0 all but
    // the first lie past the end.
    for (float t : {0.0f, 0.3f, 0.75f, 1.5f}) {
      ctl->Batches.clear();
      filter->SetTime(t);
      RenderFrameCalls(*filter, ctl.Get());
      for (const TRecordedBatch& b : ctl->Batches)
        for (const TRecordedTriangle& tri : b.Triangles)
          for (int k = 0; k < 3; ++k) {
            const T3DPointInfo& d = tri.Dest[k];
            ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z) &&
                        std::isfinite(tri.Source[k].value));
            // Other triangles may leave the rectangle and need only be finite. For the rectangle
            // with swapped sides no x can satisfy both bounds, so a mask there must have no
            // triangles.
            if (tri.Kind == TTriangleKind::Mask) {
              ASSERT_TRUE(d.x >= rect.left - 0.01 && d.x <= rect.right + 0.01 &&
                          d.y >= rect.top - 0.01 && d.y <= rect.bottom + 0.01);
            }
          }
    }
  }
}

}  // namespace
}  // namespace kyv
