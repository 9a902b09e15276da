// The kyvslide developer tool, run as a separate program: the fixture slide drawn through the
// device at 960 x 540, its background, box and picture against CPU references and the whole
// frame (text, shadows) against a checked golden picture; the same show from a package; the
// output size; and what it refuses.
//
// KYV_UPDATE_GOLDEN=1 writes the tool's frame as the new golden picture (look at it before
// committing it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "image/store/qxImage.h"
#include "tests/support/FixtureSlide.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using namespace kyv;
namespace fx = kyvtest::fixture;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvslide";
}

fs::path GoldenPath() {
  return SourceDir() / "tests" / "show" / "visuals" / "data" / "fixture-slide.png";
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The tool's output and exit status.
std::pair<std::string, int> RunTool(const std::string& args) {
  const std::string command = Quoted(ToolPath()) + " " + args + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status)};
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb UnpackRgb(std::uint32_t rgb) {
  return {double((rgb >> 16) & 255), double((rgb >> 8) & 255), double(rgb & 255)};
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

bool NearRgb(const Rgb& a, const Rgb& b, double tolerance = 2) {
  return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance &&
         std::fabs(a.b - b.b) <= tolerance;
}

Rgb PixelOf(TImage* image, int x, int y) {
  return UnpackRgb(image->GetPixel(x, y) & 0xFFFFFF);
}

TRef<TImage> ReadPng(const fs::path& path) {
  return LoadImageFromString(ReadFileBytes(path), u"frame.png");
}

// What the CPU works out for the fixture at 960 x 540, or nothing where the frame is left to the
// golden picture (edges, shadows, text).
bool Reference(int x, int y, Rgb& want) {
  const double cx = x + 0.5, cy = y + 0.5;
  // Within a pixel of an edge: the rasteriser's.
  auto nearEdge = [&](const fx::Rect& r) {
    return r.Holds(x, y) && (x <= r.Left || x >= r.Right - 1 || y <= r.Top || y >= r.Bottom - 1);
  };
  if (nearEdge(fx::PictureObject) || nearEdge(fx::PictureInside) || nearEdge(fx::Box)) return false;
  if (fx::PictureInside.Holds(x, y)) {
    const int midX = fx::PictureInside.Left + fx::PictureW,
              midY = fx::PictureInside.Top + fx::PictureH;
    if (std::abs(x - midX) <= 1 || std::abs(y - midY) <= 1) return false;
    want = UnpackRgb(fx::PictureQuadrant[(x >= midX ? 1 : 0) + (y >= midY ? 2 : 0)]);
    return true;
  }
  if (fx::PictureObject.Holds(x, y)) {
    want = UnpackRgb(fx::PictureBorder);
    return true;
  }
  if (fx::Box.Holds(x, y)) {
    want = Mix(UnpackRgb(fx::BoxLeft), UnpackRgb(fx::BoxRight),
               (cx - fx::Box.Left) / (fx::Box.Right - fx::Box.Left));
    return true;
  }
  // The viewport: its picture where the ellipse covers it fully, the rest left to the golden.
  if (fx::ViewPort.Holds(x, y)) {
    const int midX = (fx::ViewPort.Left + fx::ViewPort.Right) / 2;
    const int midY = (fx::ViewPort.Top + fx::ViewPort.Bottom) / 2;
    if (std::abs(x - midX) > 60 || std::abs(y - midY) > 30 || std::abs(x - midX) <= 2) return false;
    want = UnpackRgb(x < midX ? fx::ContentLeft : fx::ContentRight);
    return true;
  }
  if (fx::TextZone.Holds(x, y) || fx::ButtonZone.Holds(x, y)) return false;
  // The picture's shadow falls below and right of it.
  const fx::Rect shadowZone{fx::PictureObject.Left, fx::PictureObject.Top,
                            fx::PictureObject.Right + 64, fx::PictureObject.Bottom + 64};
  if (shadowZone.Holds(x, y)) return false;
  want = Mix(UnpackRgb(fx::BgTop), UnpackRgb(fx::BgBottom), cy / fx::Height);
  return true;
}

class KyvSlideToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TOOL(ToolPath());
    PinTestFonts();  // the tool inherits the pinned fonts
    fx::BuildFixtureShow(Show);
    Show.Write(Dir.Path() / "show");
  }

  ShowBuilder Show;
  TempDir Dir;
};

TEST_F(KyvSlideToolTest, FixtureSlideMatchesItsReferencesAndTheGolden) {
  const fs::path png = Dir / "slide.png";
  const auto [out, status] = RunTool(Quoted(Dir / "show") + " " + Quoted(png) + " --time 0");
  ASSERT_EQ(status, 0) << out;
  TRef<TImage> frame = ReadPng(png);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->GetBitmap()->Width, fx::Width);
  ASSERT_EQ(frame->GetBitmap()->Height, fx::Height);

  int checked = 0, bad = 0;
  for (int y = 0; y < fx::Height; ++y)
    for (int x = 0; x < fx::Width; ++x) {
      Rgb want;
      if (!Reference(x, y, want)) continue;
      ++checked;
      const Rgb got = PixelOf(frame.Get(), x, y);
      if (!NearRgb(got, want) && ++bad <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << ","
                      << got.b << ", expected " << want.r << "," << want.g << "," << want.b;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(checked, fx::Width * fx::Height / 2);

  if (std::getenv("KYV_UPDATE_GOLDEN"))
    fs::copy_file(png, GoldenPath(), fs::copy_options::overwrite_existing);
  TRef<TImage> golden = ReadPng(GoldenPath());
  ASSERT_TRUE(golden) << GoldenPath();
  ASSERT_EQ(golden->GetBitmap()->Width, fx::Width);
  ASSERT_EQ(golden->GetBitmap()->Height, fx::Height);
  int off = 0;
  for (int y = 0; y < fx::Height; ++y)
    for (int x = 0; x < fx::Width; ++x)
      if (!NearRgb(PixelOf(frame.Get(), x, y), PixelOf(golden.Get(), x, y))) ++off;
  EXPECT_LE(off, fx::Width * fx::Height * 5 / 1000) << "pixels off the golden picture";
}

TEST_F(KyvSlideToolTest, APackageDrawsAsItsFolderAndTheSizeIsChosen) {
  PackageWriter writer;
  writer.Add("Project.kyv", ReadFileBytes(Dir / "show" / "Project.kyv"), PackageWriter::Deflated);
  for (const char* name : {"photo.bmp", "content.bmp"})
    writer.Add(name, ReadFileBytes(Dir / "show" / name), PackageWriter::Stored);
  WriteFileBytes(Dir / "show.kyvav", writer.Build());
  for (const auto& [w, h] : {std::pair{480, 270}, std::pair{320, 180}}) {
    const std::string size = " --width " + std::to_string(w) + " --height " + std::to_string(h);
    const fs::path fromFolder = Dir / "folder.png", fromPackage = Dir / "package.png";
    auto run = RunTool(Quoted(Dir / "show" / "Project.kyv") + " " + Quoted(fromFolder) + size);
    ASSERT_EQ(run.second, 0) << run.first;
    run = RunTool(Quoted(Dir / "show.kyvav") + " " + Quoted(fromPackage) + size);
    ASSERT_EQ(run.second, 0) << run.first;
    TRef<TImage> a = ReadPng(fromFolder), b = ReadPng(fromPackage);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->GetBitmap()->Width, w);
    ASSERT_EQ(a->GetBitmap()->Height, h);
    ASSERT_EQ(b->GetBitmap()->Width, w);
    ASSERT_EQ(b->GetBitmap()->Height, h);
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (a->GetPixel(x, y) != b->GetPixel(x, y)) ++differ;
    EXPECT_EQ(differ, 0) << w << "x" << h;
    // The picture is there, not its placeholder: the top-left quadrant's colour at the middle of
    // that quadrant (the fixture's picture spans 66..414 x 45..225 of 960 x 540).
    const double sx = w / 960.0, sy = h / 540.0;
    EXPECT_TRUE(NearRgb(PixelOf(a.Get(), int(150 * sx), int(90 * sy)),
                        UnpackRgb(fx::PictureQuadrant[0]), 3))
        << w << "x" << h;
  }
}

TEST_F(KyvSlideToolTest, TimeIsOnTheShowsTimeLine) {
  // The slide lasts 10 s: at 4 s its objects are there, after its end only its background.
  for (const auto& [time, boxShown] : {std::pair{"4000", true}, std::pair{"20000", false}}) {
    const fs::path png = Dir / "at.png";
    const auto [out, status] =
        RunTool(Quoted(Dir / "show") + " " + Quoted(png) + " --time " + time);
    ASSERT_EQ(status, 0) << out;
    TRef<TImage> frame = ReadPng(png);
    ASSERT_TRUE(frame);
    const int x = (fx::Box.Left + fx::Box.Right) / 2, y = (fx::Box.Top + fx::Box.Bottom) / 2;
    const Rgb want =
        boxShown ? Mix(UnpackRgb(fx::BoxLeft), UnpackRgb(fx::BoxRight),
                       (x + 0.5 - fx::Box.Left) / (fx::Box.Right - fx::Box.Left))
                 : Mix(UnpackRgb(fx::BgTop), UnpackRgb(fx::BgBottom), (y + 0.5) / fx::Height);
    EXPECT_TRUE(NearRgb(PixelOf(frame.Get(), x, y), want)) << "at " << time;
  }
}

TEST_F(KyvSlideToolTest, RefusesWhatItCannotDraw) {
  const std::string show = Quoted(Dir / "show");
  const std::string out = Quoted(Dir / "x.png");
  WriteFileBytes(Dir / "junk.kyvav", std::string(64, 'j'));
  for (const std::string& args :
       {Quoted(Dir / "missing") + " " + out, Quoted(Dir / "junk.kyvav") + " " + out,
        show + " " + out + " --slide 2", show + " " + out + " --slide 0",
        show + " " + out + " --width 0", show + " " + out + " --height 9000",
        show + " " + out + " --time nan", show + " " + out + " --time", show,
        show + " " + Quoted(Dir / "no" / "such" / "folder.png")}) {
    EXPECT_NE(RunTool(args).second, 0) << args;
  }
}

}  // namespace
}  // namespace kyvtest
