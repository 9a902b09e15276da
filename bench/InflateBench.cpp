// Inflate throughput of the zlib streams, against Python's zlib.decompress of the same data
// measured in the same run (a subprocess; its time per call is reported as manual time).
// The counters x_python and x_python_presized are Python's time per call divided by ours (above 1
// we are faster): Python's default call grows its output buffer step by step, the pre-sized call
// (bufsize = the output size) measures inflate alone.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/TextLikeBytes.h"
#include "core/streams/kvZLib.h"
#include "core/streams/kvZlibUnpack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// 16 << 20 is 16,777,216 bytes, which fits the 32-bit signed counts that Memory and ReadInto pass
// to the streams.
constexpr std::size_t PlainSize = 16 << 20;

// Both packed forms come from the same Plain bytes, so their rates compare directly. A time of −1
// means that Python gave no result; Measure and ReportPython test for it.
struct TData {
  Bytes Plain, Zlib, Raw;
  double PythonSeconds = -1;          // per zlib.decompress(d) call
  double PythonPresizedSeconds = -1;  // per zlib.decompress(d, bufsize=len(plain)) call
};

Bytes MakePlain() {
  return kyvbench::MakeTextLikeBytes(PlainSize);
}

// The sign of windowBits picks the wrapping: 15 gives a zlib header and checksum around the data,
// −15 gives bare deflate data with the same 32 KB window.
Bytes Deflate(const Bytes& plain, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, as the bound depends on its settings. With that
  // much room the single Z_FINISH call below can write everything, so no output loop is needed.
  Bytes out(deflateBound(&z, plain.size()));
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Python's median times of both calls, in seconds; −1 when Python is not available.
std::pair<double, double> TimePython(const Bytes& zlibData, std::size_t plainSize) {
  // The process id in the name keeps benchmark processes running side by side from sharing a
  // directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("kyv-inflate-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "data.zlib";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(zlibData.data()),
             static_cast<std::streamsize>(zlibData.size()));
  // The clock runs inside the script, so starting the interpreter and reading the file are not
  // counted. Of 15 sorted times it prints element 7, the median.
  std::string command =
      "/usr/bin/python3 -c \"import sys, time, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "def median(bufsize):\n"
      "    t = []\n"
      "    for _ in range(15):\n"
      "        s = time.perf_counter(); zlib.decompress(d, bufsize=bufsize)\n"
      "        t.append(time.perf_counter() - s)\n"
      "    t.sort(); return t[len(t) // 2]\n"
      "print(median(zlib.DEF_BUF_SIZE), median(int(sys.argv[2])))\" '" +
      file.string() + "' " + std::to_string(plainSize);
  double plain = -1, presized = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    // popen can succeed without Python, since it only starts a shell; the missing output shows up
    // here. Both values are reset because fscanf may have filled just the first.
    if (std::fscanf(p, "%lf %lf", &plain, &presized) != 2) plain = presized = -1;
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return {plain, presized};
}

// Built on the first call and then shared, so packing and the Python run happen once per process.
TData& Data() {
  static TData data = [] {
    TData d;
    d.Plain = MakePlain();
    d.Zlib = Deflate(d.Plain, 15);
    d.Raw = Deflate(d.Plain, -15);
    std::tie(d.PythonSeconds, d.PythonPresizedSeconds) = TimePython(d.Zlib, d.Plain.size());
    return d;
  }();
  return data;
}

kyv::TRef<kyv::TMemoryStream> Memory(const Bytes& b) {
  auto m = kyv::MakeRef<kyv::TMemoryStream>();
  auto n = static_cast<std::int32_t>(b.size());
  m->WriteData(b.data(), n, n);
  return m;
}

// Discards what it is given, as cheaply as possible.
class TNullStream : public kyv::TStream {
 public:
  std::int64_t GetPosition() override { return 0; }
  void SetPosition(std::int64_t) override {}
  std::int64_t GetSize() override { return 0; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void*, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  // Reports the full count as written, so the caller sees no short write.
  std::int32_t Write(const void*, std::int32_t, std::int32_t, std::int32_t count) override {
    return count;
  }
};

template <class F>
void Measure(benchmark::State& state, F&& once) {
  // Fetched before the loop, so that building the data is never timed.
  TData& d = Data();
  // The ratios need our time inside this function, so it is summed here beside the library's own
  // timing. With Python at 0.04 s and ours at 0.02 s per call, x_python is 2.
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    once(d);
    total += std::chrono::steady_clock::now() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.Plain.size()));
  double ours = total.count() / static_cast<double>(state.iterations());
  if (d.PythonSeconds > 0) {
    state.counters["x_python"] = d.PythonSeconds / ours;
    state.counters["x_python_presized"] = d.PythonPresizedSeconds / ours;
  }
}

// Reads a whole stream into a buffer of the plain size.
void ReadInto(kyv::TStream* s, Bytes& out) {
  std::int32_t at = 0;
  auto length = static_cast<std::int32_t>(out.size());
  while (at < length) {
    std::int32_t n = s->Read(out.data(), length, at, 65536);
    if (n <= 0) break;
    at += n;
  }
  // A stream that ends early stops the whole run, so a partial decode can't pass for a fast one.
  if (at != length) std::abort();
}

void BM_ZDecompressionStream(benchmark::State& state) {
  auto src = Memory(Data().Zlib);
  Bytes out(PlainSize);
  Measure(state, [&](TData&) {
    // The previous round consumed the source, so each round rewinds it.
    src->SetPosition(0);
    // A new decompressor per round puts its construction into the measured time, while the output
    // buffer is allocated once outside.
    auto z = kyv::MakeRef<kyv::TZDecompressionStream>(src.Get());
    ReadInto(z.Get(), out);
  });
}

void BM_InflateStream(benchmark::State& state) {
  auto src = Memory(Data().Raw);
  Bytes out(PlainSize);
  Measure(state, [&](TData&) {
    src->SetPosition(0);
    auto z = kyv::MakeRef<kyv::kvZLib::TInflateStream>(src.Get(), PlainSize);
    ReadInto(z.Get(), out);
  });
}

void BM_Inflator(benchmark::State& state) {
  auto src = Memory(Data().Raw);
  auto sink = kyv::MakeRef<TNullStream>();
  // One inflator serves all rounds, so unlike the two stream cases its construction is not
  // measured.
  auto inflator = kyv::MakeRef<kyv::TInflator>();
  Measure(state, [&](TData&) {
    src->SetPosition(0);
    inflator->Inflate(src.Get(), sink.Get());
  });
}

void ReportPython(benchmark::State& state, double seconds) {
  if (seconds <= 0) {
    state.SkipWithError("python3 with zlib is not available");
    return;
  }
  // Hands over the median already taken by TimePython; nothing is decompressed in this loop.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Data().Plain.size()));
}

void BM_PythonZlibDecompress(benchmark::State& state) {
  ReportPython(state, Data().PythonSeconds);
}

void BM_PythonZlibDecompressPresized(benchmark::State& state) {
  ReportPython(state, Data().PythonPresizedSeconds);
}

BENCHMARK(BM_ZDecompressionStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflator)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library report the value from SetIterationTime. One iteration is enough,
// as every round would give the same number.
BENCHMARK(BM_PythonZlibDecompress)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonZlibDecompressPresized)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
