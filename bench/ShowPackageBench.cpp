// Reading a 64 MiB show-package entry stored, deflated and XOR-ed, against a plain read of the
// same bytes from a file of their own and zlib's raw inflate of the same compressed bytes from
// memory, in one run. The counter x_ref is this benchmark's time per pass divided by its
// reference's (the plain read for the stored and the XOR-ed entry, zlib for the deflated one,
// once into a buffer used again and once into memory made for the pass, as an entry needs):
// 1 is as fast, 2 twice as slow. References run first, in registration order. Last, the cost
// per entry of a package of many small entries, and "kyvpack extract" of many entries into one
// folder.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TextLikeBytes.h"
#include "core/os/kvFileStream.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/package/qxKyvUnpack.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t EntrySize = 64 << 20;
constexpr std::int32_t Chunk = 1 << 20;

Bytes MakePlain() {
  return kyvbench::MakeTextLikeBytes(EntrySize);
}

Bytes RawDeflate(const Bytes& plain) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

struct TData {
  fs::path Dir;
  std::u16string PlainFile, Package;
  Bytes Compressed;
  struct {
    std::int64_t Position, Size;
  } Entries[3];  // by method
  std::map<std::string, double> SecondsPerPass;
};

void Put(std::FILE* f, const void* bytes, std::size_t n) {
  if (std::fwrite(bytes, 1, n, f) != n) std::abort();
}

const TData& Data() {
  static TData* data = [] {
    StartShowUnits();
    auto* d = new TData;
    d->Dir = fs::temp_directory_path() / ("kyv-package-bench-" + std::to_string(::getpid()));
    fs::create_directories(d->Dir);
    std::atexit([] { fs::remove_all(Data().Dir); });
    const Bytes plain = MakePlain();
    d->Compressed = RawDeflate(plain);
    const std::string key = PackageCipherKey();
    Bytes enciphered = plain;
    for (std::size_t i = 0; i < enciphered.size(); ++i) enciphered[i] ^= key[i % key.size()];

    std::FILE* f = std::fopen((d->Dir / "plain.bin").c_str(), "wb");
    Put(f, plain.data(), plain.size());
    std::fclose(f);
    f = std::fopen((d->Dir / "bench.kyvav").c_str(), "wb");
    const Bytes* stored[3] = {&plain, &d->Compressed, &enciphered};
    std::string directory = "[$protection$]\r\nstrucpos=\r\n";
    std::int64_t position = 0;
    for (int m = 0; m < 3; ++m) {
      d->Entries[m] = {position, static_cast<std::int64_t>(stored[m]->size())};
      Put(f, stored[m]->data(), stored[m]->size());
      directory += "[entry" + std::to_string(m) + "]\r\n_ps=" + std::to_string(position) +
                   "\r\n_sz=" + std::to_string(stored[m]->size()) + "\r\n_pm=" + std::to_string(m) +
                   "\r\n";
      position += d->Entries[m].Size;
    }
    const Bytes packedDirectory = RawDeflate(Bytes(directory.begin(), directory.end()));
    Put(f, packedDirectory.data(), packedDirectory.size());
    Put(f, &position, 8);  // little-endian on this machine
    Put(f, ".dne", 4);
    std::fclose(f);
    d->PlainFile = win::UnixPathToWin((d->Dir / "plain.bin").string());
    d->Package = win::UnixPathToWin((d->Dir / "bench.kyvav").string());
    return d;
  }();
  return *data;
}

void Drain(TStream* stream, std::vector<std::uint8_t>& buffer) {
  std::int64_t total = 0;
  for (std::int32_t got; (got = stream->Read(buffer.data(), Chunk, 0, Chunk)) > 0;) total += got;
  if (total != static_cast<std::int64_t>(EntrySize)) std::abort();
}

// Runs pass() per iteration, records the time per pass and compares it with the reference's.
template <class F>
void Measure(benchmark::State& state, const char* name, const char* reference, F&& pass) {
  const TData& data = Data();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perPass = seconds / static_cast<double>(state.iterations());
  const_cast<TData&>(data).SecondsPerPass[name] = perPass;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(EntrySize));
  if (reference && data.SecondsPerPass.count(reference))
    state.counters["x_ref"] = perPass / data.SecondsPerPass.at(reference);
}

void BM_PlainFileRead(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(Chunk);
  Measure(state, "plain", nullptr, [&] {
    auto file = MakeRef<TFileStream>(Data().PlainFile, win::GENERIC_READ,
                                     static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                     static_cast<std::uint8_t>(win::OPEN_EXISTING));
    Drain(file.Get(), buffer);
  });
}

void BM_ZlibInflate(benchmark::State& state) {
  std::vector<std::uint8_t> out(EntrySize);
  Measure(state, "zlib", nullptr, [&] {
    const Bytes& in = Data().Compressed;
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&z);
  });
}

// The same into memory made for each pass, as an entry read into memory needs.
void BM_ZlibInflateFreshMemory(benchmark::State& state) {
  Measure(state, "zlib fresh", nullptr, [&] {
    const Bytes& in = Data().Compressed;
    std::vector<std::uint8_t> out(EntrySize);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  });
}

void ReadEntry(benchmark::State& state, int method, const char* name, const char* reference) {
  std::vector<std::uint8_t> buffer(Chunk);
  auto unpack = MakeRef<TKyvUnpack>(Data().Package);
  if (!unpack->IsOpen()) std::abort();
  Measure(state, name, reference, [&] {
    const auto& entry = Data().Entries[method];
    TRef<TStream> stream = OpenEntryStream(unpack->OpenFile().Get(), entry.Position, entry.Size,
                                           method, true, unpack->Key);
    Drain(stream.Get(), buffer);
  });
}

void BM_EntryStored(benchmark::State& state) {
  ReadEntry(state, 0, "stored", "plain");
}
void BM_EntryXor(benchmark::State& state) {
  ReadEntry(state, 2, "xor", "plain");
}
void BM_EntryDeflated(benchmark::State& state) {
  ReadEntry(state, 1, "deflated", "zlib");
}
void BM_EntryDeflatedAgainstFreshMemory(benchmark::State& state) {
  ReadEntry(state, 1, "deflated", "zlib fresh");
}

// A package of many small entries, as a show of many pictures and texts holds (the methods in
// turn): every entry looked up and read through the package's own handle, as "kyvpack list"
// reads them. What it measures is the reader's cost per entry besides the bytes.
constexpr int SmallEntryCount = 2000;

struct TSmallEntries {
  std::u16string Package;
  std::vector<std::u16string> Names;
};

const TSmallEntries& SmallEntries() {
  static TSmallEntries* small = [] {
    StartShowUnits();
    auto* d = new TSmallEntries;
    const fs::path dir =
        fs::temp_directory_path() / ("kyv-package-small-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static const fs::path removeAtExit = dir;
    std::atexit([] { fs::remove_all(removeAtExit); });
    std::FILE* f = std::fopen((dir / "small.kyvav").c_str(), "wb");
    const std::string key = PackageCipherKey();
    std::string directory = "[$protection$]\r\nstrucpos=\r\n";
    std::int64_t position = 0;
    for (int i = 0; i < SmallEntryCount; ++i) {
      const std::string text = "entry " + std::to_string(i) + " of a show with many small files";
      Bytes stored(text.begin(), text.end());
      const int method = i % 3;
      if (method == 1) stored = RawDeflate(stored);
      if (method == 2)
        for (std::size_t k = 0; k < stored.size(); ++k) stored[k] ^= key[k % key.size()];
      Put(f, stored.data(), stored.size());
      const std::string name = "f" + std::to_string(i);
      directory += "[" + name + "]\r\n_ps=" + std::to_string(position) +
                   "\r\n_sz=" + std::to_string(stored.size()) +
                   "\r\n_pm=" + std::to_string(method) + "\r\n";
      d->Names.emplace_back(name.begin(), name.end());
      position += static_cast<std::int64_t>(stored.size());
    }
    const Bytes packedDirectory = RawDeflate(Bytes(directory.begin(), directory.end()));
    Put(f, packedDirectory.data(), packedDirectory.size());
    Put(f, &position, 8);  // little-endian on this machine
    Put(f, ".dne", 4);
    std::fclose(f);
    d->Package = win::UnixPathToWin((dir / "small.kyvav").string());
    return d;
  }();
  return *small;
}

void BM_SmallEntriesThroughOneHandle(benchmark::State& state) {
  const TSmallEntries& small = SmallEntries();
  auto unpack = MakeRef<TKyvUnpack>(small.Package);
  if (!unpack->IsOpen()) std::abort();
  std::vector<std::uint8_t> buffer(Chunk);
  for (auto _ : state) {
    for (const std::u16string& name : small.Names) {
      std::int64_t position, size;
      std::int32_t method;
      if (!unpack->GetEntryInfo(name, position, size, method)) std::abort();
      TRef<TStream> entry =
          OpenEntryStream(unpack->Stream.Get(), position, size, method, true, unpack->Key);
      if (entry->Read(buffer.data(), Chunk, 0, Chunk) <= 0) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * SmallEntryCount);
}

// "kyvpack extract" of a package of one-byte entries that all go into one folder, at several
// entry counts, as a child process of this build's tool. The time per entry (start-up taken
// off: the time of a one-entry package) should not grow with the count: x_per_entry is the
// time per entry divided by that of the smallest count above one. A run that takes longer
// than the limit is killed and reported as an error.
struct TOneFolderPackage {
  fs::path Package;
  double Seconds = 0;  // per extraction, filled by the run
};

std::map<std::int64_t, TOneFolderPackage>& OneFolderPackages() {
  static auto* packages = new std::map<std::int64_t, TOneFolderPackage>;
  return *packages;
}

fs::path OneFolderPackage(std::int64_t count) {
  TOneFolderPackage& made = OneFolderPackages()[count];
  if (!made.Package.empty()) return made.Package;
  // Never destroyed, so that the removal at exit still finds it.
  static const fs::path* dir = [] {
    auto* d = new fs::path(kyvbench::TempFolder("kyv-extract-bench"));
    fs::create_directories(*d);
    std::atexit([] { fs::remove_all(*dir); });
    return d;
  }();
  made.Package = *dir / ("one-folder-" + std::to_string(count) + ".kyvav");
  std::FILE* f = std::fopen(made.Package.c_str(), "wb");
  std::string directory = "[$protection$]\r\nstrucpos=\r\n";
  for (std::int64_t i = 0; i < count; ++i) {
    Put(f, "x", 1);
    directory += "[entry" + std::to_string(i) + ".txt]\r\n_ps=" + std::to_string(i) +
                 "\r\n_sz=1\r\n_pm=0\r\n";
  }
  const Bytes packedDirectory = RawDeflate(Bytes(directory.begin(), directory.end()));
  Put(f, packedDirectory.data(), packedDirectory.size());
  Put(f, &count, 8);  // the directory's position, little-endian on this machine
  Put(f, ".dne", 4);
  std::fclose(f);
  return made.Package;
}

void BM_ExtractIntoOneFolder(benchmark::State& state) {
  using namespace std::chrono_literals;
  const std::int64_t count = state.range(0);
  const fs::path tool = kyvbench::BuildDir() / "tools" / "kyvpack";
  if (!fs::exists(tool)) return state.SkipWithError("tools/kyvpack is not built");
  const fs::path package = OneFolderPackage(count);
  const fs::path out = package.parent_path() / "out";
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const int status =
        kyvbench::RunChild({tool.string(), "extract", package.string(), out.string()}, 600s);
    const double pass =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(pass);
    seconds += pass;
    if (status != 0) return state.SkipWithError("the extraction failed or took over 600 s");
  }
  fs::remove_all(out);
  auto& packages = OneFolderPackages();
  packages[count].Seconds = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * count);
  if (count <= 1 || !packages.count(1) || packages[1].Seconds <= 0) return;
  const double perEntry =
      (packages[count].Seconds - packages[1].Seconds) / static_cast<double>(count - 1);
  state.counters["us_per_entry"] = perEntry * 1e6;
  for (const auto& [smallest, made] : packages)
    if (smallest > 1 && made.Seconds > 0) {
      state.counters["x_per_entry"] =
          perEntry / ((made.Seconds - packages[1].Seconds) / static_cast<double>(smallest - 1));
      break;
    }
}

BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflateFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryXor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryDeflated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryDeflatedAgainstFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallEntriesThroughOneHandle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractIntoOneFolder)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
