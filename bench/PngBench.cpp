// Decoding speed of the PNG reader (file bytes in memory → "A8R8G8B8" bitmap) on a large
// generated RGBA picture, against libpng's simplified reader (PNG_FORMAT_BGRA into a fresh
// buffer) and Pillow's PNG decoder on the same file, both measured in one Python subprocess
// (ctypes for libpng) and reported as manual time per decode.
// The counters x_libpng and x_pillow are the reference's time per decode divided by ours
// (above 1 we are faster). Pillow has a PNG decoder of its own over zlib; libpng is the measure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/codecs/SysPng.h"
#include "image/codecs/SysPngUtils.h"

namespace {

namespace fs = std::filesystem;
// The generated picture's size. The script makes the file at it, the reused bitmap is created at
// it, and every throughput figure assumes it: 4096 x 4096 pixels of 4 bytes, so 67,108,864 decoded
// bytes per decode.
constexpr int Width = 4096;
constexpr int Height = 4096;

// Run in two modes, "make" and "time". In "time" each decoder runs once untimed and then the given
// number of times, and the middle of the sorted times is printed as "name seconds"; with 7 runs
// that is the fourth. The names printed must match those Data() looks for. The fresh libpng
// decodes allocate their buffer inside the timed span and leave a full-sized one behind, so the
// libpng_reused decodes after them allocate none.
const char* const Script = R"PY(
import ctypes, io, sys, time
from PIL import Image

def make(width, height, path):
    red = Image.linear_gradient("L").resize((width, height))
    green = Image.radial_gradient("L").resize((width, height))
    blue = Image.effect_noise((width, height), 12)
    alpha = Image.linear_gradient("L").rotate(90).resize((width, height))
    Image.merge("RGBA", (red, green, blue, alpha)).save(path)

class PngImage(ctypes.Structure):
    _fields_ = [("opaque", ctypes.c_void_p), ("version", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("format", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("colormap_entries", ctypes.c_uint32), ("warning_or_error", ctypes.c_uint32),
                ("message", ctypes.c_char * 64)]

def time_decoders(path, runs):
    data = open(path, "rb").read()
    lib = ctypes.CDLL("libpng16.so.16")
    lib.png_image_begin_read_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.png_image_finish_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                          ctypes.c_int32, ctypes.c_void_p]
    lib.png_image_free.argtypes = [ctypes.c_void_p]
    reused = ctypes.create_string_buffer(16)
    def libpng(fresh=True):
        nonlocal reused
        image = PngImage()
        image.version = 1
        if not lib.png_image_begin_read_from_memory(ctypes.byref(image), data, len(data)):
            raise RuntimeError(image.message)
        image.format = 0x13  # PNG_FORMAT_BGRA
        size = image.width * image.height * 4
        if fresh or len(reused) < size:
            reused = ctypes.create_string_buffer(size)
        if not lib.png_image_finish_read(ctypes.byref(image), None, reused, 0, None):
            raise RuntimeError(image.message)
        lib.png_image_free(ctypes.byref(image))
    def pillow():
        Image.open(io.BytesIO(data)).load()
    decoders = (("libpng", libpng), ("libpng_reused", lambda: libpng(False)), ("pillow", pillow))
    for name, decode in decoders:
        decode()
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            decode()
            times.append(time.perf_counter() - start)
        times.sort()
        print(name, times[len(times) // 2])

if sys.argv[1] == "make":
    make(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
else:
    time_decoders(sys.argv[2], int(sys.argv[3]))
)PY";

// What the one set-up run leaves for every benchmark here. A time stays -1 when it was not
// measured, so users test it against 0 before dividing or reporting. Error is set only when the
// picture could not be made, and then Png is empty too.
struct TData {
  std::string Png;
  double LibpngSeconds = -1;        // median per decode, into a fresh buffer
  double LibpngReusedSeconds = -1;  // into a buffer made before
  double PillowSeconds = -1;
  std::string Error;
};

// Appends the script's standard output to output and returns its wait status, 0 only for a clean
// exit, or -1 when no pipe could be opened. The command goes through the shell, so callers quote
// the paths they put in args.
int RunPython(const fs::path& script, const std::string& args, std::string& output) {
  std::string command = "/usr/bin/python3 '" + script.string() + "' " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // The pipe has been read to its end by now, so the script cannot block on a full pipe while
  // pclose waits for it to exit.
  return ::pclose(pipe);
}

// The static is filled on the first call, so the picture is made and the references are timed once
// per process, before the calling benchmark starts its own clock. Later calls return the same
// data.
const TData& Data() {
  static const TData data = [] {
    TData d;
    // The process id keeps two runs at the same time out of each other's folder.
    auto dir = fs::temp_directory_path() / ("kyv-png-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto script = dir / "png_bench.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(script) << Script;
    auto file = dir / "large.png";
    std::string out;
    if (RunPython(script,
                  "make " + std::to_string(Width) + " " + std::to_string(Height) + " '" +
                      file.string() + "'",
                  out) != 0) {
      d.Error = "python3-pil is needed to make the picture";
    } else {
      std::ifstream in(file, std::ios::binary);
      d.Png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // RunPython appends, so anything printed while making the picture would otherwise be parsed
      // as timings.
      out.clear();
      // If libpng cannot be loaded, the script fails before it times anything, and all three times
      // stay -1, Pillow's included. The picture is kept, so our own decoder can still be measured
      // without the ratios.
      if (RunPython(script, "time '" + file.string() + "' 7", out) == 0) {
        std::istringstream lines(out);
        std::string name;
        double seconds;
        while (lines >> name >> seconds) {
          if (name == "libpng") d.LibpngSeconds = seconds;
          if (name == "libpng_reused") d.LibpngReusedSeconds = seconds;
          if (name == "pillow") d.PillowSeconds = seconds;
        }
      }
    }
    fs::remove_all(dir);
    return d;
  }();
  return data;
}

// Argument 0: a new bitmap for every decode, as the PNG store makes it (compare with libpng
// into a fresh buffer); 1: one bitmap made before and filled again (libpng into a reused one).
void BM_OwnPngDecode(benchmark::State& state) {
  const TData& d = Data();
  if (d.Png.empty()) {
    state.SkipWithError(d.Error.c_str());
    return;
  }
  const bool reuse = state.range(0) == 1;
  auto stream = kyv::MakeRef<kyv::TStringStream>(d.Png);
  kyv::TRef<kyv::TSysBitmap> kept;
  // Made before the clock starts, so the reuse case times no allocation of the target bitmap.
  if (reuse) kept = kyv::CreateSysBitmap(Width, Height, kyv::PixelFormatA8R8G8B8);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The previous decode has read the stream, so each one starts by rewinding it.
    stream->SetPosition(0);
    kyv::TPNGObject png;
    png.LoadFromStream(stream.Get());
    auto bitmap = reuse ? kept
                        : kyv::CreateSysBitmap(png.GetWidth(), png.GetHeight(),
                                               kyv::PngPixelFormat(&png, true));
    if (!kyv::PngToBitmap(&png, bitmap.Get())) {
      state.SkipWithError("PngToBitmap failed");
      return;
    }
    benchmark::DoNotOptimize(bitmap->ScanLines[0][0]);
  }
  // Our figure is the mean over the whole loop, while the references are medians of seven decodes.
  double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
  // Like is compared with like: a reused bitmap against the reused buffer, a new one against the
  // fresh buffer. With libpng at 0.30 s and ours at 0.20 s, x_libpng is 1.5.
  double libpng = reuse ? d.LibpngReusedSeconds : d.LibpngSeconds;
  if (libpng > 0) state.counters["x_libpng"] = libpng / own;
  // The Pillow decoder opens a new image each time, so it is compared only with the run that makes
  // new bitmaps.
  if (d.PillowSeconds > 0 && !reuse) state.counters["x_pillow"] = d.PillowSeconds / own;
  state.SetBytesProcessed(state.iterations() * std::int64_t{Width} * Height * 4);
  state.counters["png_bytes"] = static_cast<double>(d.Png.size());
}
BENCHMARK(BM_OwnPngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Decodes nothing: it hands the time measured in the script to the library as each iteration's
// time, so that the reference appears in the same table as our decoder. This works only for
// benchmarks registered with UseManualTime. A time of 0 or less means there was no measurement,
// and the benchmark is skipped.
void ReportReference(benchmark::State& state, double seconds, const char* name) {
  if (seconds <= 0) {
    state.SkipWithError((std::string(name) + " timing not available").c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(state.iterations() * std::int64_t{Width} * Height * 4);
}

void BM_LibpngSimplifiedRead(benchmark::State& state) {
  ReportReference(state, Data().LibpngSeconds, "libpng");
}
// The iteration count is fixed because every iteration reports the same stored median; more of
// them would not change the result.
BENCHMARK(BM_LibpngSimplifiedRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_LibpngSimplifiedReadReusedBuffer(benchmark::State& state) {
  ReportReference(state, Data().LibpngReusedSeconds, "libpng");
}
BENCHMARK(BM_LibpngSimplifiedReadReusedBuffer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

void BM_PillowDecode(benchmark::State& state) {
  ReportReference(state, Data().PillowSeconds, "Pillow");
}
BENCHMARK(BM_PillowDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace
