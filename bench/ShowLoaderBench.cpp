// Opening a show from disk against reading its project text alone. The project has 300 slides of
// 6 objects each (a picture and five boxes with three key frames, a colour filter and a value
// modifier), a FileMap of 300 entries and a RotationState of 100, as the test show builder writes
// them. Opening reads the project through the show's file source, fills the FileMap and rotation
// tables, builds the show source (options, time table, transition templates) and installs the
// path roots and store folders; the difference to the plain parse is what the locator adds. All
// three are dominated by allocating and freeing the project's tree, so their ratio depends on the
// allocator's state as much as on the work: compare medians of several repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/package/qxVirtFileResSys.h"
#include "show/source/qxKyvSource2.h"
#include "tests/support/ShowBuilder.h"

namespace {

using namespace kyv;

constexpr int Slides = 300;

struct TBenchShow {
  std::filesystem::path Folder;
  std::u16string ProjectName;
  std::string Text;

  TBenchShow() {
    StartShowUnits();
    Folder = std::filesystem::temp_directory_path() /
             ("kyv-loader-bench-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    kyvtest::ShowBuilder show;
    for (int s = 1; s <= Slides; ++s) {
      kyvtest::ShowBlock& root = show.AddSlide(4000 + 10 * (s % 7));
      root.Object("Photo", "Image").Set("ImageName", "%store%\\photo" + std::to_string(s) + ".jpg");
      for (int i = 0; i < 5; ++i) {
        kyvtest::ShowBlock& box = root.Object("Box" + std::to_string(i), "Box");
        box.Set("W", 100 + i).Set("H", 80 + i);
        box.KeyPoint(0).Set("Opacity", 100).Position(i * 10, 0);
        box.KeyPoint(2000).Set("Opacity", 50).Position(i * 10 + 100, 20).Filter("HSL");
        box.KeyPoint(4000).Set("Opacity", 0).Position(i * 10 + 200, 40).Mod("Opacity", "v*0.5");
      }
      show.MapFile("old" + std::to_string(s) + ".jpg", "photo" + std::to_string(s) + ".jpg");
      if (s % 3 == 0) show.RotatePicture("photo" + std::to_string(s) + ".jpg", 6);
    }
    std::string store;
    for (char16_t c : win::UnixPathToWin((Folder / "store").string()))
      store += static_cast<char>(c);  // the temporary folder's path is ASCII
    show.StorePaths({store});
    ProjectName = win::UnixPathToWin(show.Write(Folder).string());
    Text = show.ProjectText();
  }
  ~TBenchShow() {
    SetupVirtualFileSystem({}, 1);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

TBenchShow& BenchShow() {
  static TBenchShow show;
  return show;
}

void BM_OpenShowProject(benchmark::State& state) {
  TBenchShow& show = BenchShow();
  {
    TRef<TKyvShowLocator> check = OpenShowProject(show.ProjectName);
    if (!check || check->GetSource()->SlideCount != Slides) {
      state.SkipWithError("the project did not open whole");
      return;
    }
  }
  for (auto _ : state) {
    TRef<TKyvShowLocator> locator = OpenShowProject(show.ProjectName);
    if (!locator) {
      state.SkipWithError("the project did not open");
      break;
    }
    benchmark::DoNotOptimize(locator.Get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(show.Text.size()));
}
BENCHMARK(BM_OpenShowProject)->Unit(benchmark::kMillisecond);

void BM_ParseProjectText(benchmark::State& state) {
  TBenchShow& show = BenchShow();
  auto stream = MakeRef<TStringStream>(show.Text);
  for (auto _ : state) {
    stream->SetPosition(0);
    auto project = MakeRef<TIniFile>();
    if (!project->LoadFromStream(stream.Get())) {
      state.SkipWithError("the project text did not parse");
      break;
    }
    benchmark::DoNotOptimize(project.Get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(show.Text.size()));
}
BENCHMARK(BM_ParseProjectText)->Unit(benchmark::kMillisecond);

// The same text read from the project file, as the locator reads it.
void BM_ParseProjectFile(benchmark::State& state) {
  TBenchShow& show = BenchShow();
  for (auto _ : state) {
    auto project = MakeRef<TIniFile>();
    if (!project->LoadFromFile(show.ProjectName)) {
      state.SkipWithError("the project file did not parse");
      break;
    }
    benchmark::DoNotOptimize(project.Get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(show.Text.size()));
}
BENCHMARK(BM_ParseProjectFile)->Unit(benchmark::kMillisecond);

}  // namespace
