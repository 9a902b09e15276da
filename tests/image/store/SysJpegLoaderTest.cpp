// The JPEG loader is checked through the registry against libjpeg-turbo's djpeg, run on the same
// files with the decoder's settings (fast integer DCT; greyscale quantised to 236 levels).
#include "image/store/SysJpegLoader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysImageLoaders.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;
using kyvtest::WriteFileBytes;

// Single quotes make the shell take spaces and characters such as $ in a path literally; a path
// that itself holds a single quote is not supported.
std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The shell's "command -v" exits with 0 only when it finds the name. The name goes in unquoted, so
// pass plain tool names.
bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Pixels holds the rows top to bottom without padding, Channels bytes per pixel. A Width left at 0
// tells the caller that there is no picture.
struct Picture {
  int Width = 0, Height = 0, Channels = 0;
  std::string Pixels;
};

bool ParsePnm(const std::string& bytes, Picture& out) {
  std::size_t pos = 0;
  // Skips whitespace, then takes everything up to the next whitespace and leaves pos on it. The
  // casts matter because isspace is undefined for negative char values.
  auto token = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  out.Channels = magic == "P5" ? 1 : 3;
  out.Width = std::stoi(token());
  out.Height = std::stoi(token());
  if (token() != "255") return false;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would swallow
  // leading pixels whose values happen to look like whitespace.
  ++pos;
  const std::size_t n = std::size_t(out.Width) * out.Height * out.Channels;
  if (bytes.size() < pos + n) return false;
  out.Pixels = bytes.substr(pos, n);
  return true;
}

// The scale is an exponent, so it doubles as the mip level: 0 asks for 1/1, 3 for 1/8. A failed
// command leaves the result empty with Width 0. Every call with the same scratch directory
// overwrites the same output file.
Picture Djpeg(const fs::path& file, int scale, bool grey, const fs::path& scratch) {
  const fs::path pnm = scratch / "djpeg.pnm";
  std::string cmd = "djpeg -dct fast -scale 1/" + std::to_string(1 << scale);
  if (grey) cmd += " -colors 236 -onepass -dither ordered";
  cmd += " -outfile " + Quote(pnm) + " " + Quote(file) + " 2>/dev/null";
  Picture p;
  if (std::system(cmd.c_str()) == 0) ParsePnm(ReadFileBytes(pnm), p);
  return p;
}

TRef<TMemoryStream> JpegStreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

// Widens byte by byte without decoding, so it suits ASCII text only.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// The file with an APP2 "ICC_PROFILE" segment holding the profile right after its start marker.
std::string WithIccSegment(const std::string& jpeg, const std::string& profile) {
  std::string segment = "\xFF\xE2";
  // The length counts its own two bytes, the 14 bytes of identifier and chunk numbers, and the
  // profile, but not the FF E2 marker. It is stored high byte first: a 3000-byte profile gives
  // 3016, written as 0B C8. Sixteen bits limit the profile to 65519 bytes.
  const std::size_t length = 2 + 14 + profile.size();
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  // The explicit count of 12 keeps the terminating zero, which belongs to the identifier.
  segment += std::string("ICC_PROFILE\0", 12);
  // Chunk 1 of 1: the whole profile sits in this single segment.
  segment += "\x01\x01";
  segment += profile;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

class JpegLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TESTDATA("jpeg/testorig.jpg");
    if (!HaveTool("djpeg") || !HaveTool("jpegtran"))
      KYV_SKIP_MISSING("djpeg and jpegtran (libjpeg-turbo-progs) are needed");
    InitImageLoaders();
    Original = TestDataDir() / "jpeg" / "testorig.jpg";
  }

  // Level index of the store against djpeg at that scale, byte for byte (B, G, R vs R, G, B).
  void ExpectLevelMatchesDjpeg(TBitmapStore* store, const fs::path& file, int level, bool grey) {
    Picture ref = Djpeg(file, level, grey, Dir.Path());
    ASSERT_GT(ref.Width, 0) << "djpeg failed on " << file;
    auto* bitmap = dynamic_cast<TSysBitmap*>(store->GetBitmap(level));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
    ASSERT_EQ(bitmap->Width, ref.Width);
    ASSERT_EQ(bitmap->Height, ref.Height);
    // Differences are counted and checked once, so a bad level gives one failure instead of one
    // per pixel.
    std::size_t differing = 0;
    for (int y = 0; y < ref.Height; ++y)
      for (int x = 0; x < ref.Width; ++x) {
        const TFColor p = bitmap->View24(y)[x];
        const char* q = &ref.Pixels[(std::size_t(y) * ref.Width + x) * ref.Channels];
        const auto r = std::uint8_t(q[0]);
        // A grey reference has one byte per pixel, which all three colours of the 24-bit bitmap
        // must equal.
        const auto g = std::uint8_t(ref.Channels == 3 ? q[1] : q[0]);
        const auto b = std::uint8_t(ref.Channels == 3 ? q[2] : q[0]);
        differing += p.R != r || p.G != g || p.B != b;
      }
    EXPECT_EQ(differing, 0u) << "level " << level;
  }

  kyvtest::TempDir Dir;
  fs::path Original;
};

TEST_F(JpegLoaderTest, LevelsZeroToThreeDecodeAtReducedScale) {
  TRef<TImage> image = LoadImageFromFile(Wide(Original.string()));
  ASSERT_TRUE(image);
  auto* store = dynamic_cast<TJpegBitmapStore*>(image->Store.Get());
  ASSERT_TRUE(store);
  EXPECT_EQ(image->Params.Size, (TSize{227, 149}));
  EXPECT_EQ(image->Params.PixelFormat, PixelFormatR8G8B8);
  EXPECT_FALSE(store->ColorProfile);
  for (int level = 0; level <= 3; ++level) ExpectLevelMatchesDjpeg(store, Original, level, false);
  // Level 3 is decoded at 1/8 (29 × 19); level 4 is its halving.
  TBitmap* level4 = store->GetBitmap(4);
  // Halving rounds up: (29 + 1) / 2 = 15 and (19 + 1) / 2 = 10.
  EXPECT_EQ(level4->Width, 15);
  EXPECT_EQ(level4->Height, 10);
}

TEST_F(JpegLoaderTest, GreyPicturesBecomeTwentyFourBit) {
  const fs::path grey = Dir / "grey.jpg";
  const std::string cmd = "jpegtran -grayscale -outfile " + Quote(grey) + " " + Quote(Original);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TRef<TImage> image = LoadImageFromString(ReadFileBytes(grey), u"grey.JPG");
  ASSERT_TRUE(image);
  ExpectLevelMatchesDjpeg(image->Store.Get(), grey, 0, true);
  ExpectLevelMatchesDjpeg(image->Store.Get(), grey, 2, true);
}

TEST_F(JpegLoaderTest, EmbeddedProfileIsAttached) {
  const std::string profile = ReadFileBytes(TestDataDir() / "jpeg" / "test3.icc");
  ASSERT_FALSE(profile.empty());
  const std::string bytes = WithIccSegment(ReadFileBytes(Original), profile);
  // A few bytes before the picture: loaders start at the stream's position.
  auto stream = JpegStreamOf("junk" + bytes);
  stream->SetPosition(4);
  // With owns false the local reference stays responsible for the stream.
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"C:\\shows\\photo.jpeg", false, {});
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Name, u"C:\\shows\\photo.jpeg");
  EXPECT_EQ(std::string(store->ColorProfile->Data.begin(), store->ColorProfile->Data.end()),
            profile);
  EXPECT_EQ(store->Params.Size, (TSize{227, 149}));
  EXPECT_EQ(store->GetBitmap(0)->Width, 227);
}

TEST_F(JpegLoaderTest, DeclinedStreamsKeepTheirPositionAndReference) {
  std::string huge = ReadFileBytes(Original);
  // The frame header (FF C0, length, precision) holds height and width: claim 65500 × 65500.
  const std::size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // FF DC is 65500, so the claimed area is about 4.29 billion pixels, far over 2^28 (about 268
  // million).
  huge[sof + 5] = huge[sof + 7] = '\xFF';
  huge[sof + 6] = huge[sof + 8] = '\xDC';
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a JPEG", "GIF89a........"},
      {"start marker only", "\xFF\xD8"},
      {"above 2^28 pixels", huge},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // The two bytes in front make the starting position 2, so a loader that rewinds to 0 instead
    // of restoring the position is caught.
    auto stream = JpegStreamOf("ab" + c.bytes);
    stream->SetPosition(2);
    // The loader is called directly, so no other registered loader can take the stream. Although
    // owns is true, declining must leave the reference with the caller.
    EXPECT_FALSE(JpegImageLoader(stream.Get(), u"x.jpg", true, {})) << c.what;
    EXPECT_EQ(stream->GetPosition(), 2) << c.what;
    EXPECT_EQ(stream->RefCount(), 1) << c.what;
  }
}

TEST_F(JpegLoaderTest, AcceptingWithOwnsReleasesTheStream) {
  auto stream = JpegStreamOf(ReadFileBytes(Original));
  // This extra reference is the one handed over. The count must be back at 1 while the store is
  // still alive, so the loader has to give it up on accepting, not when the store is destroyed.
  stream->AddRef();
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"a.jfif", true, {});
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->RefCount(), 1);
}

TEST_F(JpegLoaderTest, ProgressRunsToOne) {
  TRef<TImage> image = LoadImageFromString(ReadFileBytes(Original), u"p.jpe");
  ASSERT_TRUE(image);
  std::vector<float> seen;
  // The callback has to be in place before GetBitmap, whose decoding reports to it. It returns
  // true each time, and seen must outlive the calls because only its address is stored.
  image->Store->OnProgress = {[](void* data, float f) {
                                static_cast<std::vector<float>*>(data)->push_back(f);
                                return true;
                              },
                              &seen};
  image->Store->GetBitmap(1);
  ASSERT_FALSE(seen.empty());
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
  for (float f : seen) EXPECT_TRUE(f >= 0.0f && f <= 1.0f);
}

}  // namespace
}  // namespace kyv
