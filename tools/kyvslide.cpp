// kyvslide: one slide of a show drawn through the 3D device into a PNG file.
//
//   kyvslide SHOW OUT.png [--slide N] [--time MS] [--width W] [--height H]
//       SHOW is a folder holding Project.kyv, the project file itself or a show package. Slide N
//       (from 1, default 1) is loaded as the player loads it and drawn at time MS on the show's
//       time line (default: the slide's start) by the draw manager onto an off-screen screen of
//       W x H pixels (default 960 x 540) that the slide fills; the screen is written as an RGB
//       PNG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "show/StartUp.h"
#include "tools/SlideRender.h"
#include "tools/ToolArgs.h"

namespace {

using namespace kyv;

constexpr const char* Tool = "kyvslide";

[[noreturn]] void Fail(const std::string& message) {
  kyvtools::ToolFail(Tool, message);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kyvslide SHOW OUT.png [--slide N] [--time MS] [--width W] [--height H]\n");
  std::exit(2);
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
      number = kyvtools::CountArg(Tool, argv[++i], "--slide", 1, 1e6);
    else if (arg == "--time")
      time = kyvtools::NumberArg(Tool, argv[++i], "--time");
    else if (arg == "--width")
      width = kyvtools::CountArg(Tool, argv[++i], "--width", 1, 8192);
    else if (arg == "--height")
      height = kyvtools::CountArg(Tool, argv[++i], "--height", 1, 8192);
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
    if (!kyvtools::WriteScreenPng(shot.Get(), argv[2]))
      Fail(std::string("cannot write ") + argv[2]);
    std::printf("%s slide %d at %g: %dx%d\n", argv[2], number, time.value_or(slide->Start), width,
                height);
    slide.Reset();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
