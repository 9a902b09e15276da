// kyvslide: one slide of a show drawn through the 3D device into a PNG file.
//
//   kyvslide SHOW OUT.png [--slide N] [--time MS] [--width W] [--height H]
//       SHOW is a folder holding Project.kyv, the project file itself or a show package. Slide N
//       (from 1, default 1) is loaded as the player loads it and drawn at time MS on the show's
//       time line (default: the slide's start) by the draw manager onto an off-screen screen of
//       W x H pixels (default 960 x 540) that the slide fills; the screen is written as an RGB
//       PNG.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "show/StartUp.h"
#include "tools/PngFile.h"
#include "tools/SlideRender.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kyvslide: %s\n", message.c_str());
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kyvslide SHOW OUT.png [--slide N] [--time MS] [--width W] [--height H]\n");
  std::exit(2);
}

// The whole argument as a finite number, or a failure naming it.
double NumberArg(const char* text, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !std::isfinite(v))
    Fail(std::string("not a number for ") + what + ": " + text);
  return v;
}

// A whole number in [low, high].
std::int32_t CountArg(const char* text, const char* what, double low, double high) {
  const double v = NumberArg(text, what);
  if (v < low || v > high || v != std::floor(v)) Fail(std::string(what) + " out of range: " + text);
  return static_cast<std::int32_t>(v);
}

void WritePng(TSysBitmap* shot, const fs::path& out) {
  const int w = shot->Width, h = shot->Height;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const TFColorA* row = shot->View32(y);
    std::uint8_t* o = &samples[static_cast<std::size_t>(y) * w * 3];
    for (int x = 0; x < w; ++x) *o++ = row[x].R, *o++ = row[x].G, *o++ = row[x].B;
  }
  const std::string png = kyvtools::EncodePng(w, h, 3, samples);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!file) Fail("cannot write " + out.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  std::int32_t number = 1, width = 960, height = 540;
  std::optional<double> time;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage();
    if (arg == "--slide")
      number = CountArg(argv[++i], "--slide", 1, 1e6);
    else if (arg == "--time")
      time = NumberArg(argv[++i], "--time");
    else if (arg == "--width")
      width = CountArg(argv[++i], "--width", 1, 8192);
    else if (arg == "--height")
      height = CountArg(argv[++i], "--height", 1, 8192);
    else
      Usage();
  }
  StartShowUnits();
  try {
    kyvtools::TOpenedShow show = kyvtools::OpenShowForDrawing(argv[1], width, height);
    if (!show.Locator) Fail(show.Error);
    TRef<TKyvSlide> slide = kyvtools::LoadShowSlide(show, number);
    if (!slide)
      Fail("no slide " + std::to_string(number) + " (the show has " +
           std::to_string(show.SlideCount) + ")");
    kyvtools::TSlideScreen screen(width, height);
    if (!screen.Ready()) Fail("no 3D device");
    if (!screen.DrawSlide(slide.Get(), time.value_or(slide->Start)))
      Fail("the slide could not be drawn");
    TRef<TSysBitmap> shot = screen.Read();
    if (!shot) Fail("the screen could not be read back");
    WritePng(shot.Get(), argv[2]);
    std::printf("%s slide %d at %g: %dx%d\n", argv[2], number, time.value_or(slide->Start), width,
                height);
    slide.Reset();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
