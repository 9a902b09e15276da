// INI-tree parse and save throughput on a generated show project of about 20 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"

namespace {

using namespace kyv;

// A project-like text: option sections, a file map, and slides holding nested objects with
// key frames, comments and blank lines, in the writer's own form (CR LF, two-space indents).
const std::string& ProjectText() {
  // Built once, on the first call, and shared by the three benchmarks. Each of them reaches it
  // through ProjectStream before its loop, so generation is not timed.
  static const std::string text = [] {
    constexpr std::size_t Target = 20 * 1000 * 1000;
    std::string s;
    // The size is tested between slides, so the text overshoots Target by up to one slide. A slide
    // takes about 3.6 KB, so the spare 4096 bytes avoid a regrowth at the end.
    s.reserve(Target + 4096);
    s += "; generated show project\r\n\r\n[Main]\r\nminorversion=34\r\n";
    for (int i = 0; i < 200; ++i)
      s += "opt_option" + std::to_string(i) + "=" + std::to_string(i * 37 % 1000) + "\r\n";
    s += "\r\n[FileMap]\r\n";
    for (int i = 0; i < 2000; ++i)
      s += "file" + std::to_string(i) + "=%SHOWPATH%\\pictures\\IMG_" + std::to_string(1000 + i) +
           ".jpg\r\n";
    s += "\r\n[Slides]\r\n";
    for (int slide = 0; s.size() < Target; ++slide) {
      std::string n = std::to_string(slide);
      s += "object Slide" + n + ":TKyvSlide\r\n";
      // Cycles through seven values: slide 6 gives 5500, slide 7 is back at 4000.
      s += "  Duration=" + std::to_string(4000 + slide % 7 * 250) + "\r\n";
      s += "  Transition=wipe,1200,0.5\r\n";
      s += "  ; background and pictures\r\n";
      for (int obj = 0; obj < 6; ++obj) {
        std::string m = std::to_string(obj);
        s += "  object Image" + m + ":TKyvImage\r\n";
        // Wraps within the 2000 names of the file map: slide 333, object 2 gives 2000 % 2000 = 0,
        // so IMG_1000 again.
        s += "    FileName=%SHOWPATH%\\pictures\\IMG_" +
             std::to_string(1000 + (slide * 6 + obj) % 2000) + ".jpg\r\n";
        s += "    Bounds=0.125,0.25,0.75,0.5\r\n";
        s += "    Opacity=1\r\n";
        // The two escaped bytes are one UTF-8 character, so the text is not pure ASCII.
        s += "    Caption=Caf\xC3\xA9 " + n + "/" + m + "\r\n";
        for (int key = 0; key < 4; ++key) {
          s += "    object Key" + std::to_string(key) + ":TKyvKeyFrame\r\n";
          s += "      Time=" + std::to_string(key * 1000) + "\r\n";
          s += "      Pan=0.1,0.2\r\n      Zoom=1.25\r\n      Rotate=0\r\n";
          s += "    end\r\n";
        }
        s += "  end\r\n";
      }
      s += "end\r\n\r\n";
    }
    return s;
  }();
  return text;
}

TRef<TStream> ProjectStream() {
  return MakeRef<TStringStream>("\xEF\xBB\xBF" + ProjectText());
}

void SetThroughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Decimal megabytes; kIsRate divides the total by the measured time.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Reading the stream (byte-order mark, copy into a byte string) and building the tree.
void BM_IniParse(benchmark::State& state) {
  auto stream = ProjectStream();
  for (auto _ : state) {
    auto doc = MakeRef<TIniFile>();
    // The stream is shared by all iterations, so each load must start again from the byte-order
    // mark.
    stream->SetPosition(0);
    bool ok = doc->LoadFromStream(stream.Get());
    benchmark::DoNotOptimize(ok);
    // Releasing the tree is kept out of the parse time; BM_IniFree measures it.
    state.PauseTiming();
    doc.Reset();
    state.ResumeTiming();
  }
  SetThroughput(state, ProjectText().size());
}
BENCHMARK(BM_IniParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(3);

// Writing the whole tree into memory.
void BM_IniSave(benchmark::State& state) {
  auto doc = MakeRef<TIniFile>();
  auto stream = ProjectStream();
  doc->LoadFromStream(stream.Get());
  std::size_t size = 0;
  for (auto _ : state) {
    // The string dies at the end of each pass, so freeing it is part of the measured time.
    TByteString text = doc->SaveToBytes(false);
    size = static_cast<std::size_t>(text.Length());
    benchmark::DoNotOptimize(text);
  }
  // Compares lengths, not contents, and without the three bytes of the mark that ProjectStream
  // adds.
  if (size != ProjectText().size()) state.SkipWithError("saved text differs in size");
  SetThroughput(state, size);
}
BENCHMARK(BM_IniSave)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(3);

// Releasing a parsed tree.
void BM_IniFree(benchmark::State& state) {
  auto stream = ProjectStream();
  for (auto _ : state) {
    // The reverse of BM_IniParse: loading is paused and the release is timed.
    state.PauseTiming();
    auto doc = MakeRef<TIniFile>();
    stream->SetPosition(0);
    doc->LoadFromStream(stream.Get());
    state.ResumeTiming();
    doc.Reset();
  }
  SetThroughput(state, ProjectText().size());
}
// Paused loading does not count towards MinTime, so the run lasts well beyond three seconds.
BENCHMARK(BM_IniFree)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(3);

}  // namespace
