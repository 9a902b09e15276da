// The kyvengine developer tool, run as a separate program: the three-slide fixture with the
// overlay's logo, navigation bar and hider colour played through the engine off-screen at 640 x 400
// (a 16:9 show area of 640 x 360 between 20-pixel bands); each frame's slide colour, dissolve,
// bands, logo and bar at a few pixels; and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "image/store/qxImage.h"
#include "tests/player/engine/OverlayShow.h"
#include "tests/show/pipeline/ThreeSlideShow.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using namespace kyv;

constexpr int ToolW = 640, ToolH = 400;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvengine";
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The tool's output (both streams) and its exit status, -1 when it did not end normally.
std::pair<std::string, int> RunTool(const std::string& args) {
  const std::string marker = "\nexit status ";
  std::string out =
      RunCommand(Quoted(ToolPath()) + " " + args + " 2>&1; printf '" + "\\nexit status %d' $?");
  const std::size_t at = out.rfind(marker);
  if (at == std::string::npos) return {out, -1};
  const int status = std::stoi(out.substr(at + marker.size()));
  out.resize(at);
  return {out, status > 128 ? -1 : status};
}

struct Rgb {
  int r, g, b;
};

Rgb Unpack(int rgb) {
  return {(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255};
}

std::string Text(const Rgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

Rgb PixelOf(TImage* image, int x, int y) {
  return Unpack(int(image->GetPixel(x, y) & 0xFFFFFF));
}

bool Near(const Rgb& a, const Rgb& b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

const Rgb Hider = Unpack(OverlayHiderRgb);
const Rgb Logo = Unpack(OverlayLogoRgb);
const Rgb Bar = Unpack(OverlayBarRgb);

class KyvEngineToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TOOL(ToolPath());
    ShowBuilder show;
    AddThreeSlideShow(show);
    AddOverlayOptions(show);
    show.Write(Dir / "show");
  }

  TRef<TImage> Frame(int ms) {
    return LoadImageFromString(
        ReadFileBytes(Dir / "out" / ("frame_" + std::to_string(ms) + ".png")), u"frame.png");
  }

  TempDir Dir;
};

TEST_F(KyvEngineToolTest, FramesAtGivenTimesShowTheSlidesTheOverlayAndTheBar) {
  // Out of order: the engine seeks back as well as forward.
  const auto [out, status] =
      RunTool(Quoted(Dir / "show") + " " + Quoted(Dir / "out") +
              " --time 7000 --time 3000 --time 9500 --time 5500" + " --width 640 --height 400");
  ASSERT_EQ(status, 0) << out;
  const struct {
    int ms;
    Rgb slide;
  } cases[] = {
      {3000, {255, 0, 0}}, {5500, {128, 128, 0}}, {7000, {0, 255, 0}}, {9500, {0, 0, 255}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    TRef<TImage> frame = Frame(c.ms);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetBitmap()->Width, ToolW);
    ASSERT_EQ(frame->GetBitmap()->Height, ToolH);
    const struct {
      int x, y;
      Rgb want;
      int tolerance;
    } probes[] = {
        {320, 200, c.slide, 2},  // the show area
        {600, 360, c.slide, 2},  // its lower right, beside the bar
        {320, 8, Hider, 2},      // the upper band
        {5, 392, Hider, 2},      // the lower band, beside the bar
        {36, 56, Logo, 2},       // the logo's middle
        {110, 56, c.slide, 2},   // right of the logo
        {320, 392, Bar, 8},      // the bar over the lower band
    };
    for (const auto& p : probes) {
      const Rgb got = PixelOf(frame.Get(), p.x, p.y);
      EXPECT_TRUE(Near(got, p.want, p.tolerance))
          << "(" << p.x << ", " << p.y << ") is " << Text(got) << ", expected " << Text(p.want);
    }
  }
}

TEST_F(KyvEngineToolTest, RefusesWhatItCannotPlay) {
  const std::string show = Quoted(Dir / "show"), out = Quoted(Dir / "out");
  WriteFileBytes(Dir / "junk.kyvav", std::string(64, 'j'));
  WriteFileBytes(Dir / "nomain" / "Project.kyv",
                 "[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\n");
  WriteFileBytes(Dir / "file", "not a folder");
  ShowBuilder once;
  AddThreeSlideShow(once);
  once.Main().Set("opt_repeat", "close");
  once.Write(Dir / "once");
  for (const std::string& args : {
           Quoted(Dir / "missing") + " " + out,
           Quoted(Dir / "junk.kyvav") + " " + out,
           Quoted(Dir / "nomain") + " " + out,
           show + " " + Quoted(Dir / "file" / "out"),
           show + " " + out + " --time -5",
           Quoted(Dir / "once") + " " + out + " --time 12001",
           show + " " + out + " --time 1.5",
           show + " " + out + " --width 0",
           show + " " + out + " --time",
           show,
       }) {
    const auto [text, status] = RunTool(args);
    EXPECT_EQ(status, 1) << args << "\n" << text;
    EXPECT_NE(text.find("kyvengine: "), std::string::npos) << args << "\n" << text;
  }
}

}  // namespace
}  // namespace kyvtest
