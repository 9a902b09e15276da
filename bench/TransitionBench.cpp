// Geometry time of one frame of each transition at 1920 × 1080: the filter computes its triangles
// and hands them to a recording tile controller (what the GPU effecter receives), nothing is
// painted. The frame's time runs through the whole transition across the iterations.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxTransitionFactory.h"

namespace {

using namespace kyv;

// One row of parameters for a transition. Flags lists the indices of the flags to switch on, not
// their values: {2, 11} sets flags 2 and 11 of the twelve the benchmark clears first, so an index
// must stay within 0..11.
struct TBenchEffect {
  const char* Name;
  std::int32_t Code;
  std::vector<int> Flags;
  std::vector<std::int32_t> Ints;
  std::vector<float> Floats;
  double Smoothness;
};

const std::vector<TBenchEffect>& Effects() {
  // The benchmark picks a row by index, and its registration runs 0 to 15 for these 16 rows. A row
  // added here is measured only when that range grows with it.
  static const std::vector<TBenchEffect> effects = {
      {"CrossFade", 1, {0}, {}, {}, 0.001},
      {"Circle", 3, {2}, {50, 50}, {}, 0.1},
      {"Rhomb", 3, {3}, {50, 50}, {}, 0.1},
      {"Rectangle", 3, {4}, {50, 50}, {}, 0.1},
      {"Gate", 4, {0}, {}, {}, 0.1},
      {"Diagonal", 5, {0}, {}, {}, 0.1},
      {"Clock", 2, {6}, {}, {}, 0.35},
      {"Broom", 2, {2}, {}, {0.1f}, 0.35},
      {"Mosaic16x9", 6, {0}, {16, 9, 50, 1}, {}, 0.001},
      {"Mosaic64x36", 6, {0}, {64, 36, 50, 1}, {}, 0.001},
      {"Slide", 8, {0}, {}, {}, 0.001},
      {"Push", 7, {0}, {}, {}, 0.001},
      {"Roll", 9, {3}, {0, 0}, {0.1f, 0.125f}, 0.001},
      {"RollDiagonalDepth", 9, {2, 11}, {1, 0}, {0.1f, 0.5f}, 0.001},
      {"Flip", 10, {0, 4}, {}, {0.5f}, 0.001},
      {"Swap", 11, {0}, {}, {4, 1, 60}, 0.001},
  };
  return effects;
}

void BM_TransitionFrame(benchmark::State& state) {
  StartCompositorUnits();
  const TBenchEffect& e = Effects()[state.range(0)];
  state.SetLabel(e.Name);
  auto effect = MakeRef<TKyvEffect>(e.Code);
  effect->Flags.assign(12, 0);
  for (int f : e.Flags) effect->Flags[f] = 1;
  effect->IntParams = e.Ints;
  effect->FloatParams = e.Floats;
  const TRect rect{0, 0, 1920, 1080};
  TRef<TDrawFilter> filter = MakeTransitionFilter(rect, effect.Get(), 1.0, e.Smoothness, nullptr);
  filter->PlaceRect = rect;
  auto ctl = MakeRef<TCpuTriController>(rect);
  std::int64_t frame = 0, triangles = 0;
  for (auto _ : state) {
    // The batches are emptied before each frame, so the sum below counts one frame's triangles at
    // a time and not those of earlier frames again.
    ctl->Batches.clear();
    // The time runs over 0..1 with both ends included: frame 120 gives 0.5, frame 240 gives 1 and
    // frame 241 starts again at 0.
    filter->SetTime(static_cast<float>(frame % 241) / 240);
    RenderFrameCalls(*filter, ctl.Get());
    for (const auto& b : ctl->Batches) triangles += static_cast<std::int64_t>(b.Triangles.size());
    ++frame;
  }
  // An average over all the iterations, since the number of triangles can change as the transition
  // moves on.
  state.counters["triangles/frame"] =
      benchmark::Counter(static_cast<double>(triangles) / static_cast<double>(frame));
}
BENCHMARK(BM_TransitionFrame)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);

}  // namespace
