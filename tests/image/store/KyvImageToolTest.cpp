// The kyvimage developer tool, run as a separate program, as the player will be: a program that
// links every library and relies on their start-up alone. On conformance files its PAM output is
// compared with djpeg's picture and the PNG suite's reference, its PNG output is read back
// through the loaders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImageLoaders.h"
#include "image/store/qxImage.h"
#include "tests/support/GfxContainer.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;

// The quotes keep the shell from splitting a path at spaces or expanding characters such as $ in
// it.
std::string ToolQuote(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The tool next to this test in the build tree (tests/ and tools/ are siblings).
fs::path ToolPath() {
  std::error_code ec;
  // The first parent_path drops the program name and the second its directory, so build/tests/x
  // leads to build/tools/kyvimage. The error_code overload turns a failed read into an empty path
  // instead of an exception.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvimage";
}

// Answers the tool's exit status, or -1 when the shell could not be started or did not exit
// normally. Real statuses run from 0 to 255, so -1 cannot be mistaken for one.
int RunTool(const std::string& args) {
  const int status = std::system((ToolQuote(ToolPath()) + " " + args + " >/dev/null 2>&1").c_str());
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

// Runs the tool and answers what it printed, or nothing when it did not end with status 0.
std::optional<std::string> ToolOutput(const std::string& args) {
  // Standard error is merged into the pipe so that a failure message can quote it. Callers that
  // compare the whole output therefore see it as well.
  std::FILE* pipe = popen((ToolQuote(ToolPath()) + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the program and gives its status. It comes after reading to the end, since
  // closing earlier could cut the tool off while it still writes.
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // ADD_FAILURE records the failure and goes on, which suits a function that returns a value;
    // the ASSERT macros need one returning void.
    ADD_FAILURE() << "kyvimage " << args << " failed:\n" << out;
    return std::nullopt;
  }
  return out;
}

// Samples holds the raw bytes after the header, and Depth is the number of channels per pixel.
struct TToolPicture {
  int Width = 0, Height = 0, Depth = 0;
  std::string Samples;
};

// Reads PAM (P7) and binary PPM/PGM (P6/P5) files.
TToolPicture ReadNetpbm(const std::string& bytes) {
  TToolPicture p;
  std::size_t pos = 0;
  // Without a further newline, substr cuts the oversized length at the end of the data and pos
  // moves there, so later calls give empty lines.
  auto line = [&]() {
    const std::size_t end = bytes.find('\n', pos);
    std::string l = bytes.substr(pos, end - pos);
    pos = end == std::string::npos ? bytes.size() : end + 1;
    return l;
  };
  // Stops on the whitespace after the token without consuming it; the step past the last header
  // field depends on that.
  auto token = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = line();
  if (magic == "P7") {
    // Reading the ENDHDR line also consumes its newline, which leaves pos on the first sample
    // byte. The check of pos ends the loop when the header is cut short.
    for (std::string l = line(); l != "ENDHDR" && pos < bytes.size(); l = line()) {
      const std::size_t space = l.find(' ');
      const std::string key = l.substr(0, space), value = l.substr(space + 1);
      if (key == "WIDTH") p.Width = std::stoi(value);
      if (key == "HEIGHT") p.Height = std::stoi(value);
      if (key == "DEPTH") p.Depth = std::stoi(value);
    }
  } else if (magic == "P6" || magic == "P5") {
    p.Depth = magic == "P6" ? 3 : 1;
    p.Width = std::stoi(token());
    p.Height = std::stoi(token());
    // The maximum value is read and dropped. Exactly one whitespace byte is then skipped, because
    // the samples may themselves begin with a byte that looks like whitespace.
    token();
    ++pos;
  }
  p.Samples = bytes.substr(pos);
  return p;
}

// What the start-up installs, seen from the tool (no conformance data needed).
class KyvImageStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override { KYV_REQUIRE_TOOL(ToolPath()); }
  kyvtest::TempDir Dir;
};

TEST_F(KyvImageStartUpTest, OpensAContainerFile) {
  // Colour values are all different, so swapped channels or rows show up. The alphas 128, 64 and 0
  // would reveal premultiplied output: the pixel with alpha 0 must keep its colour 7, 8, 9.
  const std::vector<TFColorA> pixels = {{1, 2, 3, 255},    {4, 5, 6, 128},   {7, 8, 9, 0},
                                        {10, 11, 12, 255}, {13, 14, 15, 64}, {16, 17, 18, 255}};
  kyvtest::WriteFileBytes(Dir / "pic.qxgfx", kyvtest::GfxContainerOf(3, 2, pixels));
  const auto out = ToolOutput(ToolQuote(Dir / "pic.qxgfx") + " " + ToolQuote(Dir / "pic.pam"));
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("store: TGfxBitmapStore"), std::string::npos) << *out;
  const TToolPicture got = ReadNetpbm(ReadFileBytes(Dir / "pic.pam"));
  ASSERT_EQ(got.Width, 3);
  ASSERT_EQ(got.Height, 2);
  ASSERT_EQ(got.Depth, 4);
  std::string want;
  // Channels are named one by one, so the result does not depend on their order in TFColorA. The
  // braces append a list of chars, in which a zero byte is as good as any other.
  for (const TFColorA& p : pixels) want += {char(p.R), char(p.G), char(p.B), char(p.A)};
  EXPECT_EQ(got.Samples, want);
}

TEST_F(KyvImageStartUpTest, InstallsTheLoadersInOrderAndTheWindowsIconProvider) {
  const auto out = ToolOutput("--installed");
  ASSERT_TRUE(out);
  // The whole text is compared, so an added, missing or reordered loader fails. Order is part of
  // the check, as .bmp, .dib, .png and .gif|framesatlas are each listed by two loaders.
  EXPECT_EQ(*out,
            "loader: .qxgfx .bmp .dib .png .gif|framesatlas\n"
            "loader: .bmp .dib\n"
            "loader: .jpg .jpeg .jpe .jfif\n"
            "loader: .png\n"
            "loader: .gif\n"
            "loader: .gif_first_frame\n"
            "loader: .gif|framesatlas\n"
            "icon provider: TWinIconUtils\n");
}

class KyvImageToolTest : public ::testing::Test {
 protected:
  // The requirements are checked in SetUp because GoogleTest does not run the test body after a
  // skip or fatal failure there.
  void SetUp() override {
    KYV_REQUIRE_TESTDATA("jpeg/testorig.jpg");
    KYV_REQUIRE_TESTDATA("png/pngsuite-rgba8");
    KYV_REQUIRE_TOOL(ToolPath());
  }
  kyvtest::TempDir Dir;
};

TEST_F(KyvImageToolTest, JpegIntoPamMatchesDjpeg) {
  const fs::path jpeg = TestDataDir() / "jpeg" / "testorig.jpg";
  ASSERT_EQ(RunTool(ToolQuote(jpeg) + " " + ToolQuote(Dir / "out.pam")), 0);
  const TToolPicture got = ReadNetpbm(ReadFileBytes(Dir / "out.pam"));
  // The samples must agree byte for byte, and DCT methods round differently, so djpeg is told
  // which one to use. The tool has already run by now, so its exit status is tested even where
  // djpeg is absent.
  const std::string cmd = "djpeg -dct fast -outfile " + ToolQuote(Dir / "ref.ppm") + " " +
                          ToolQuote(jpeg) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) KYV_SKIP_MISSING("djpeg is needed");
  const TToolPicture want = ReadNetpbm(ReadFileBytes(Dir / "ref.ppm"));
  EXPECT_EQ(got.Width, 227);
  EXPECT_EQ(got.Height, 149);
  EXPECT_EQ(got.Depth, 3);
  EXPECT_EQ(got.Samples, want.Samples);

  // Level 2 at a quarter, as djpeg's 1/4 scale.
  ASSERT_EQ(RunTool("--level 2 " + ToolQuote(jpeg) + " " + ToolQuote(Dir / "quarter.pam")), 0);
  // djpeg rounds scaled sizes up: 227 × 149 at a quarter is 57 × 38, or 6498 bytes at three
  // channels. Comparing the samples thus also catches a level that rounds its size down.
  const TToolPicture quarter = ReadNetpbm(ReadFileBytes(Dir / "quarter.pam"));
  ASSERT_EQ(std::system(("djpeg -dct fast -scale 1/4 -outfile " + ToolQuote(Dir / "q.ppm") + " " +
                         ToolQuote(jpeg) + " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(quarter.Samples, ReadNetpbm(ReadFileBytes(Dir / "q.ppm")).Samples);
}

TEST_F(KyvImageToolTest, PngIntoPamMatchesTheSuiteReference) {
  const fs::path png = TestDataDir() / "png" / "pngsuite" / "basn0g08.png";
  const std::string rgba =
      ReadFileBytes(TestDataDir() / "png" / "pngsuite-rgba8" / "basn0g08.rgba");
  // The reference has four bytes per pixel, so the grey picture is requested in a four-channel
  // format.
  ASSERT_EQ(RunTool("--format A8R8G8B8 " + ToolQuote(png) + " " + ToolQuote(Dir / "grey.pam")), 0);
  const TToolPicture got = ReadNetpbm(ReadFileBytes(Dir / "grey.pam"));
  EXPECT_EQ(got.Depth, 4);
  EXPECT_EQ(got.Samples, rgba);
}

TEST_F(KyvImageToolTest, PngOutputReadsBackThroughTheLoaders) {
  const fs::path jpeg = TestDataDir() / "jpeg" / "testorig.jpg";
  // Both outputs come from the same JPEG, and PNG is lossless, so the two must agree exactly and
  // djpeg is not needed.
  ASSERT_EQ(RunTool(ToolQuote(jpeg) + " " + ToolQuote(Dir / "a.pam")), 0);
  ASSERT_EQ(RunTool(ToolQuote(jpeg) + " " + ToolQuote(Dir / "a.png")), 0);
  const TToolPicture pam = ReadNetpbm(ReadFileBytes(Dir / "a.pam"));
  // The tool set up its loaders in its own process; this one needs them as well before it can load
  // the PNG.
  InitImageLoaders();
  TRef<TImage> image = LoadImageFromString(ReadFileBytes(Dir / "a.png"), u"a.png");
  ASSERT_TRUE(image);
  auto* b = dynamic_cast<TSysBitmap*>(image->GetBitmap());
  ASSERT_TRUE(b);
  // View24 reads pixels of three bytes, so the format has to be settled before the loop.
  ASSERT_EQ(b->PixelFormat, PixelFormatR8G8B8);
  std::string samples;
  // Rows are fetched one at a time and channels by name, which gives the R, G, B order of the PAM
  // whatever the bitmap's layout in memory.
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x)
      samples += {char(b->View24(y)[x].R), char(b->View24(y)[x].G), char(b->View24(y)[x].B)};
  EXPECT_EQ(samples, pam.Samples);
}

TEST_F(KyvImageToolTest, RefusesWhatItCannotRead) {
  // Status 1 stands for an input that is missing or cannot be decoded, status 2 for a command line
  // that is wrong. The unknown format is paired with a valid JPEG, so its status 2 cannot come
  // from the input.
  EXPECT_EQ(RunTool(ToolQuote(Dir / "missing.jpg")), 1);
  kyvtest::WriteFileBytes(Dir / "text.jpg", "not a picture");
  EXPECT_EQ(RunTool(ToolQuote(Dir / "text.jpg")), 1);
  EXPECT_EQ(RunTool("--format Nonsense9 " + ToolQuote(TestDataDir() / "jpeg" / "testorig.jpg")), 2);
  EXPECT_EQ(RunTool(""), 2);
}

}  // namespace
}  // namespace kyv
