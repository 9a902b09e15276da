// Robustness of the PNG reader against damaged files: deterministic mutations of valid files
// (bit flips, truncations, changed length fields, changed header fields, damaged image data)
// must decode or fail with the reader's errors, never fault or hang. Run under AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "image/codecs/SysPng.h"
#include "image/codecs/SysPngUtils.h"
#include "tests/image/codecs/PngTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

// The coverage check at the end rests on this count too: more than a tenth of the mutations, over
// 1000, must still decode.
constexpr int MutationCount = 10000;
// Pictures larger than this are loaded but not converted, to keep the run short.
constexpr std::int64_t ConvertLimit = 1 << 22;

// Gives 30 synthetic files first (15 kinds, plain and interlaced), then the PNG files found in the
// test data. A missing data directory is skipped, so the list is never empty.
std::vector<std::string> SeedFiles() {
  std::vector<std::string> seeds;
  // Synthetic seeds: every colour type, interlaced and not, split image data, text chunks.
  struct Kind {
    // Divided by 100 and raised to at least 1 to give FilterRows its pixel distance: 13 for
    // one-bit samples becomes 1, 800 becomes 8.
    int colorType, depth, bpp100;  // bytes per pixel × 100 (packed depths below 8)
  } kinds[] = {{0, 1, 13},  {0, 2, 25},   {0, 4, 50},   {0, 8, 100}, {0, 16, 200},
               {2, 8, 300}, {2, 16, 600}, {3, 1, 13},   {3, 2, 25},  {3, 4, 50},
               {3, 8, 100}, {4, 8, 200},  {4, 16, 400}, {6, 8, 400}, {6, 16, 800}};
  std::uint32_t seed = 1;
  for (const auto& k : kinds) {
    for (int interlace = 0; interlace < 2; ++interlace) {
      const int w = 11, h = 9;
      std::string raw;
      if (interlace == 0) {
        int rowBytes = BytesForPixels(w, static_cast<std::uint8_t>(k.colorType),
                                      static_cast<std::uint8_t>(k.depth));
        raw = FilterRows(RandomRows(h, rowBytes, seed++), std::max(1, k.bpp100 / 100));
      } else {
        // Adam7 pass rows filled with random filtered data of the right sizes.
        static const int rs[7] = {0, 0, 4, 0, 2, 0, 1}, cs[7] = {0, 4, 0, 2, 0, 1, 0},
                         ri[7] = {8, 8, 8, 4, 4, 2, 2}, ci[7] = {8, 8, 4, 4, 2, 2, 1};
        for (int p = 0; p < 7; ++p) {
          // Columns of the pass, rounded up: with w = 11, pass 1 starts at column 4 with step 8
          // and has (11 - 4 + 7) / 8 = 1 pixel. A pass without columns would add no bytes at all,
          // not even filter bytes.
          int pw = (w - cs[p] + ci[p] - 1) / ci[p];
          int rowBytes = BytesForPixels(pw, static_cast<std::uint8_t>(k.colorType),
                                        static_cast<std::uint8_t>(k.depth));
          if (rowBytes == 0) continue;
          int rows = 0;
          for (int y = rs[p]; y < h; y += ri[p]) ++rows;
          raw += FilterRows(RandomRows(rows, rowBytes, seed++), std::max(1, k.bpp100 / 100));
        }
      }
      std::string data = Deflate(raw);
      std::string bytes = Signature() + IHDR(w, h, k.depth, k.colorType, interlace) +
                          Chunk("gAMA", Be32(45000)) + Chunk("tEXt", std::string("k\0v", 3));
      if (k.colorType == 3) {
        std::string plte;
        // 1 << depth entries, so every index the random samples can form has a colour.
        for (int i = 0; i < (1 << std::min(k.depth, 8)); ++i) plte += std::string(3, char(i));
        bytes += Chunk("PLTE", plte) + Chunk("tRNS", std::string("\x00\x80\xFF", 3));
      }
      bytes += Chunk("IDAT", data.substr(0, data.size() / 2)) +
               Chunk("IDAT", data.substr(data.size() / 2)) +
               Chunk("zTXt", std::string("c\0\0", 3) + Deflate("text")) + IEND();
      seeds.push_back(bytes);
    }
  }
  auto root = kyvtest::TestDataDir() / "png";
  for (const char* sub : {"pngsuite", "libpng"}) {
    if (!fs::exists(root / sub)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root / sub))
      if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x')
        files.push_back(e.path());
    // Directory order is unspecified and mutation i takes its seed by position, so without the
    // sort the same run could pair mutations and files differently on another machine.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) seeds.push_back(kyvtest::ReadFileBytes(f));
  }
  return seeds;
}

// The offsets of the chunk length fields of a file.
std::vector<std::size_t> LengthFields(const std::string& d) {
  std::vector<std::size_t> at;
  std::size_t p = 8;
  // Needs room for a length and a type. A file of 16 bytes or more thus gives at least one offset,
  // which Mutate relies on when it takes a remainder by their count.
  while (p + 8 <= d.size()) {
    at.push_back(p);
    std::uint32_t len = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p])) << 24) |
                        (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p + 1])) << 16) |
                        (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p + 2])) << 8) |
                        static_cast<std::uint8_t>(d[p + 3]);
    if (len > d.size()) break;
    // Length, type and CRC take 12 bytes besides the data: the IHDR at 8 with 13 bytes of data
    // leads to the next chunk at 33.
    p += 12 + len;
  }
  return at;
}

// Works on a copy and leaves the chunk checksums as they were; the reader loads files with wrong
// ones, so the damage reaches the code behind them. The state of rng carries over from call to
// call, so a single mutation can be repeated only by running those before it.
std::string Mutate(const std::string& seed, Rng& rng, int& kind) {
  std::string d = seed;
  kind = static_cast<int>(rng.Next() % 6);
  switch (kind) {
    case 0: {  // bit flips anywhere
      int n = 1 + static_cast<int>(rng.Next() % 4);
      for (int i = 0; i < n; ++i)
        d[rng.Next() % d.size()] ^= static_cast<char>(1 << (rng.Next() % 8));
      break;
    }
    case 1:  // truncation
      // The new length runs from 0 to size - 1: an empty file can come out, the whole file cannot.
      d.resize(rng.Next() % d.size());
      break;
    case 2: {  // a chunk length changed
      auto fields = LengthFields(d);
      std::size_t at = fields[rng.Next() % fields.size()];
      static const std::uint32_t values[] = {0,     1,     2,          12,         13,
                                             255,   256,   257,        768,        769,
                                             65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
      std::uint32_t v = rng.Next() % 3 == 0 ? rng.Next() : values[rng.Next() % std::size(values)];
      d.replace(at, 4, Be32(v));
      break;
    }
    case 3: {  // header fields: sizes, depth, colour type, interlace
      if (d.size() < 29) break;
      // Offsets 16 to 28 are the 13 data bytes of the IHDR, after 8 bytes of signature and 8 of
      // length and type; 24 is the depth, 25 the colour type, 28 the interlace method.
      std::size_t field = 16 + rng.Next() % 13;
      static const std::uint8_t values[] = {0, 1, 2, 3, 4, 6, 8, 16, 0x7F, 0xFF};
      d[field] =
          static_cast<char>(rng.Next() % 2 ? values[rng.Next() % std::size(values)] : rng.Byte());
      break;
    }
    case 4: {  // damage inside the data of a chunk (mostly image data)
      auto fields = LengthFields(d);
      std::size_t at = fields[rng.Next() % fields.size()] + 8;
      if (at >= d.size()) break;
      // The span stops at the end of the file but not at the end of the chunk, so in a short chunk
      // the damage can reach its CRC and the chunks after it.
      std::size_t span = std::min<std::size_t>(d.size() - at, 64);
      for (int i = 0; i < 3; ++i) d[at + rng.Next() % span] = static_cast<char>(rng.Byte());
      break;
    }
    default: {  // bytes inserted or removed
      std::size_t at = rng.Next() % d.size();
      if (rng.Next() % 2)
        d.insert(at, std::string(1 + rng.Next() % 8, static_cast<char>(rng.Byte())));
      else
        d.erase(at, 1 + rng.Next() % 8);
      break;
    }
  }
  return d;
}

// Aborts the process when no decode finishes within the limit: a hang is a failure too.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : FLimit(limit), FThread([this] { Run(); }) {}
  ~Watchdog() {
    {
      // Setting the flag under the lock keeps Run from testing it, missing the notification and
      // then sleeping for a full limit.
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Tick() { FCount.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    std::uint64_t last = FCount.load();
    while (!FWake.wait_for(lock, FLimit, [this] { return FDone; })) {
      std::uint64_t now = FCount.load();
      // The count is compared once per limit, so with 60 s a stuck decode is reported roughly 60
      // to 120 s after the last Tick.
      if (now == last) {
        std::fprintf(stderr, "PNG decode made no progress for %lld s\n",
                     static_cast<long long>(FLimit.count()));
        std::abort();
      }
      last = now;
    }
  }
  std::chrono::seconds FLimit;
  std::atomic<std::uint64_t> FCount{0};
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;
  // Declared last so that the mutex, the condition variable and the flag exist before Run starts
  // using them.
  std::thread FThread;
};

}  // namespace

TEST(SysPngFuzz, MutatedFilesDecodeOrFailCleanly) {
  auto seeds = SeedFiles();
  ASSERT_FALSE(seeds.empty());
  Rng rng(0x5EED1234);
  std::map<std::string, int> outcomes;
  Watchdog watchdog(std::chrono::seconds(60));
  for (int i = 0; i < MutationCount; ++i) {
    int kind = 0;
    std::string bytes = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng, kind);
    std::string outcome;
    try {
      auto png = std::make_unique<TPNGObject>();
      auto stream = PngStreamOf(bytes);
      png->LoadFromStream(stream.Get());
      std::int64_t pixels = static_cast<std::int64_t>(png->GetWidth()) * png->GetHeight();
      if (pixels <= ConvertLimit) {
        for (bool want32 : {false, true}) {
          TPixelFormat* format = PngPixelFormat(png.get(), want32);
          ASSERT_NE(format, nullptr);
          auto bitmap = CreateSysBitmap(png->GetWidth(), png->GetHeight(), format);
          // Both formats are converted, but the outcome counted is that of the second, want32 =
          // true.
          outcome = PngToBitmap(png.get(), bitmap.Get()) ? "decoded" : "no picture";
        }
      } else {
        outcome = "loaded (large)";
      }
    } catch (const EPngError& e) {
      outcome = e.ClassName();
    } catch (const EStreamReadError&) {
      outcome = "EStreamReadError";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "mutation " << i << " (kind " << kind << "): unexpected exception "
                    << e.what();
    }
    // A new stream, since the load has moved the first one on. The profile scan also runs for
    // files that failed to load, and outside the try, so an exception from it fails the test.
    auto stream = PngStreamOf(bytes);
    ReadPngIccProfile(stream.Get());
    ++outcomes[outcome];
    watchdog.Tick();
  }
  for (const auto& [outcome, n] : outcomes) std::printf("%8d  %s\n", n, outcome.c_str());
  // The mutations reach both the decoders and their error paths.
  EXPECT_GT(outcomes["decoded"], MutationCount / 10);
  // An outcome that never came up reads as 0 here and fails the check.
  EXPECT_GT(outcomes["EPNGZLIBError"], 0);
  EXPECT_GT(outcomes["EPngInvalidIHDR"], 0);
}
