// The kyvshow developer tool, run as a separate program on a show folder written by the show
// builder: the objects' values, visibility and projected corners at a time, worked out by hand,
// and a generated picture written as PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/store/qxImage.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using namespace kyv;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvshow";
}

// The tool's output and exit status.
std::pair<std::string, int> RunTool(const std::string& args) {
  const std::string command = "'" + ToolPath().string() + "' " + args + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status)};
}

struct Printed {
  std::string Head;                      // "Photo Image visible=1 hidden=0 side=1"
  std::map<std::string, double> Values;  // "Pos.X" -> 50
  std::vector<std::pair<double, double>> Corners;
};

// The objects printed for one time: "time T", then per object a head line, a line of values and
// a line of corners.
std::map<std::string, Printed> ObjectsAt(const std::string& out, const std::string& time) {
  std::map<std::string, Printed> objects;
  std::istringstream in(out);
  std::string line;
  bool inTime = false;
  Printed* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("time ", 0) == 0) {
      inTime = line == "time " + time;
      continue;
    }
    if (!inTime || line.rfind("slide ", 0) == 0) continue;
    std::istringstream words(line);
    if (line.rfind("  corners", 0) == 0 && current) {
      std::string w;
      words >> w;
      while (words >> w) {
        const auto comma = w.find(',');
        current->Corners.emplace_back(std::stod(w.substr(0, comma)),
                                      std::stod(w.substr(comma + 1)));
      }
    } else if (line.rfind("  ", 0) == 0 && current) {
      for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        current->Values[w.substr(0, eq)] = std::stod(w.substr(eq + 1));
      }
    } else {
      std::string name;
      words >> name;
      current = &objects[name];
      current->Head = line;
    }
  }
  return objects;
}

class KyvShowToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TOOL(ToolPath());
    // Photo: 192 x 108, fitted into 1920 x 1080 by 10, moving right and fading over the first
    // second. Small: 100 x 50 (fit 19.2) at half scale (9.6), turned 90 degrees, left of centre.
    ShowBlock& root = Show.AddSlide(5000);
    ShowBlock& photo = root.Object("Photo", "Image").Set("ImageName", "photo.bmp");
    photo.KeyPoint(0).Position(0, 0).Set("Opacity", 100);
    photo.KeyPoint(1000).Position(100, 0).Set("Opacity", 50);
    ShowBlock& small = root.Object("Small", "Image").Set("ImageName", "small.bmp");
    small.KeyPoint(0).Position(-50, 0).Set("ScaleX", 50).Set("ScaleY", 50).Set("Angle", 90);
    Show.WriteBmp("photo.bmp", 192, 108, 0x336699);
    Show.WriteBmp("small.bmp", 100, 50, 0x996633);
    Show.Write(Dir.Path() / "show");
  }

  ShowBuilder Show;
  TempDir Dir;
};

TEST_F(KyvShowToolTest, PrintsValuesVisibilityAndCorners) {
  const auto [out, status] =
      RunTool("'" + (Dir.Path() / "show").string() + "' --slide 1 --time 500 --time 6000");
  ASSERT_EQ(status, 0) << out;
  auto at500 = ObjectsAt(out, "500");
  ASSERT_EQ(at500.size(), 2u) << out;

  // Half-way: Pos.X 50 puts the pivot at 960 + 1920 * 50 * 0.005 = 1440; the 1920 x 1080 content
  // spans 480..2400; opacity half-way from 100 to 50.
  const Printed& photo = at500["Photo"];
  EXPECT_EQ(photo.Head, "Photo Image visible=1 hidden=0 side=1");
  EXPECT_DOUBLE_EQ(photo.Values.at("Pos.X"), 50);
  EXPECT_DOUBLE_EQ(photo.Values.at("Opacity"), 75);
  EXPECT_DOUBLE_EQ(photo.Values.at("Scale.X"), 100);
  EXPECT_EQ(photo.Values.size(), 17u);
  const std::pair<double, double> photoCorners[4] = {
      {480, 0}, {2400, 0}, {2400, 1080}, {480, 1080}};
  ASSERT_EQ(photo.Corners.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(photo.Corners[i].first, photoCorners[i].first, 1e-2) << i;
    EXPECT_NEAR(photo.Corners[i].second, photoCorners[i].second, 1e-2) << i;
  }

  // Pivot at 960 - 480 = 480; axes X = (0, 9.6), Y = (-9.6, 0); content offset (-50, -25):
  // top-left = (480, 540) - 50 * (0, 9.6) - 25 * (-9.6, 0) = (720, 60), and so on.
  const Printed& small = at500["Small"];
  EXPECT_DOUBLE_EQ(small.Values.at("Angle"), 90);
  EXPECT_DOUBLE_EQ(small.Values.at("Pos.X"), -50);
  const std::pair<double, double> smallCorners[4] = {
      {720, 60}, {720, 1020}, {240, 1020}, {240, 60}};
  ASSERT_EQ(small.Corners.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(small.Corners[i].first, smallCorners[i].first, 1e-2) << i;
    EXPECT_NEAR(small.Corners[i].second, smallCorners[i].second, 1e-2) << i;
  }

  // After the slide's end nothing is visible; the last key's values hold.
  auto at6000 = ObjectsAt(out, "6000");
  EXPECT_EQ(at6000["Photo"].Head, "Photo Image visible=0 hidden=0 side=1");
  EXPECT_DOUBLE_EQ(at6000["Photo"].Values.at("Pos.X"), 100);
}

TEST_F(KyvShowToolTest, WritesAGeneratedPicture) {
  const fs::path png = Dir.Path() / "mask.png";
  const auto [out, status] = RunTool("'" + (Dir.Path() / "show").string() +
                                     "' --key 'PresetedMask:64:32:0:0:0' '" + png.string() + "'");
  ASSERT_EQ(status, 0) << out;
  const std::string bytes = ReadFileBytes(png);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  // A mask with no rounding and no softness is white all over.
  TRef<TImage> image = LoadImageFromString(bytes, u"mask.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->Width, 64);
  EXPECT_EQ(image->GetBitmap()->Height, 32);
  EXPECT_EQ(image->GetPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(image->GetPixel(40, 20), 0xFFFFFFFFu);
}

TEST_F(KyvShowToolTest, RefusesWhatItCannotRead) {
  for (const std::string& args : {std::string("'") + (Dir.Path() / "missing").string() + "'",
                                  "'" + (Dir.Path() / "show").string() + "' --slide 9",
                                  "'" + (Dir.Path() / "show").string() + "' --time 1e999",
                                  "'" + (Dir.Path() / "show").string() + "' --key 'NoSuchKey' '" +
                                      (Dir.Path() / "x.png").string() + "'"}) {
    EXPECT_NE(RunTool(args).second, 0) << args;
  }
}

}  // namespace
}  // namespace kyvtest
