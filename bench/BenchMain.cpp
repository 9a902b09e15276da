// The main of every benchmark program: the start-up of the libraries it links (each runs the
// image and core start-up first), then the benchmarks.
#include <benchmark/benchmark.h>

#include "compositor/StartUp.h"
#include "device3d/StartUp.h"

int main(int argc, char** argv) {
  kyv::StartCompositorUnits();
  kyv::StartDevice3DUnits();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
