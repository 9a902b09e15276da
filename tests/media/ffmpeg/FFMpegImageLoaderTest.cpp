// Still images through FFmpeg. The libraries' loading is process-wide and final once it
// succeeds, so the first test runs without them (an empty library folder) and the others with
// the system's libraries. Pictures are made at test time by ImageMagick and cwebp; the expected
// pixels are ImageMagick's own reading of the same files.
#include "media/ffmpeg/FFMpegImageLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "media/ffmpeg/kvFFLoad.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

const TLevelHookFactory NoHook{};

class FFMpegImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Dir = new kyvtest::TempDir(); }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  // Runs the command in the scratch folder; the file's bytes, empty when it was not made.
  static std::string Make(const std::string& command, const std::string& file) {
    kyvtest::RunCommand("cd '" + Dir->Path().string() + "' && " + command + " 2>&1");
    return kyvtest::ReadFileBytes(*Dir / file);
  }

  static kyvtest::TempDir* Dir;
};

kyvtest::TempDir* FFMpegImageTest::Dir = nullptr;

// Answers a one-pixel store for every file: the loader registered after FFmpeg's.
TRef<TBitmapStore> NextLoader(TStream* stream, const std::u16string& fileName, bool owns,
                              const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  auto bitmap = CreateSysBitmap(1, 1, PixelFormatR8G8B8);
  return MakeRef<TWrapperBitmapStore>(fileName, bitmap.Detach(), true, factory);
}

TFColorA Pixel32(TBitmap* bitmap, std::int32_t x, std::int32_t y) {
  TFColorA p[1];
  bitmap->GetPixels32(p, 0, x, y, 1);
  return p[0];
}

TEST_F(FFMpegImageTest, WithoutTheLibrariesTheNextLoaderTries) {
  if (FFMpegLoaded) GTEST_SKIP() << "the libraries were loaded by an earlier test";
  KYV_REQUIRE_TOOL("convert");
  KYV_REQUIRE_TOOL("cwebp");
  Make("convert -size 8x8 xc:red red.png", "red.png");
  const std::string webp = Make("cwebp -quiet red.png -o red.webp", "red.webp");
  ASSERT_FALSE(webp.empty());

  kyvtest::TempDir empty;
  FFMpegFolder = win::UnixPathToWin(empty.Path().string());
  // The loader declines with the stream where it found it.
  auto stream = MakeRef<TStringStream>("abc" + webp);
  stream->SetPosition(3);
  EXPECT_FALSE(FFMpegImageLoad(stream.Get(), u"red.webp", false, NoHook));
  EXPECT_EQ(stream->GetPosition(), 3);
  // A stream handed over is handed back on a decline.
  stream->AddRef();
  EXPECT_FALSE(FFMpegImageLoad(stream.Get(), u"red.webp", true, NoHook));
  EXPECT_EQ(stream->RefCount(), 2);
  stream->Release();

  // Through the registry the next loader for the extension answers.
  std::vector<TImageLoaderEntry> saved = ExchangeImageLoaders({});
  const std::u16string extensions[] = {u"tif", u"tiff", u"webp"};
  RegisterFFMpegImageExtensions(extensions);
  RegisterImageLoader(NextLoader, {u"webp"});
  TRef<TImage> image = LoadImageFromString(webp, u"x.WEBP");
  ExchangeImageLoaders(std::move(saved));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{1, 1}));

  FFMpegFolder = u"";
}

// A TIFF with alpha gives a 32-bit store, a plain one a 24-bit store; both equal ImageMagick's
// reading of the file byte for byte.
TEST_F(FFMpegImageTest, TiffsEqualImageMagicksPixels) {
  KYV_REQUIRE_TOOL("convert");
  struct Case {
    const char* Command;
    const char* File;
    std::int32_t Width, Height;
    bool Alpha;
  } cases[] = {
      {"convert -size 40x30 gradient:'rgba(255,0,0,1)'-'rgba(0,0,255,0.25)' -depth 8 a.tif",
       "a.tif", 40, 30, true},
      {"convert -size 33x21 gradient:yellow-navy -depth 8 -type TrueColor b.tif", "b.tif", 33, 21,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string tiff = Make(c.Command, c.File);
    ASSERT_FALSE(tiff.empty());
    const std::string file = Dir->Path().string() + "/" + c.File;
    const std::string reference = kyvtest::RunCommand("convert '" + file + "' -depth 8 rgba:-");
    ASSERT_EQ(reference.size(), std::size_t(c.Width) * c.Height * 4);

    auto stream = MakeRef<TStringStream>(tiff);
    TRef<TBitmapStore> store = FFMpegImageLoad(stream.Get(), u"pic.TIF", false, NoHook);
    ASSERT_TRUE(store);
    EXPECT_NE(dynamic_cast<TWrapperBitmapStore*>(store.Get()), nullptr);
    TBitmap* level = store->GetBitmap(0);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->PixelFormat, c.Alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
    ASSERT_EQ(level->Width, c.Width);
    ASSERT_EQ(level->Height, c.Height);
    TBitmap* argb = store->GetBitmap(0, PixelFormatA8R8G8B8);
    int mismatches = 0;
    for (std::int32_t y = 0; y < c.Height; ++y)
      for (std::int32_t x = 0; x < c.Width; ++x) {
        const auto* r = reinterpret_cast<const std::uint8_t*>(reference.data()) +
                        (std::size_t(y) * c.Width + x) * 4;
        TFColorA p = Pixel32(argb, x, y);
        mismatches += p.R != r[0] || p.G != r[1] || p.B != r[2] || p.A != r[3];
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// A lossy WebP of one colour: its size, and the colour back within the codec's error.
TEST_F(FFMpegImageTest, WebpDecodesToItsSizeAndColour) {
  KYV_REQUIRE_TOOL("convert");
  KYV_REQUIRE_TOOL("cwebp");
  Make("convert -size 48x32 xc:'rgb(40,160,220)' c.png", "c.png");
  const std::string webp = Make("cwebp -quiet -q 95 c.png -o c.webp", "c.webp");
  ASSERT_FALSE(webp.empty());
  // Through the registry, as the player registers the loader.
  std::vector<TImageLoaderEntry> saved = ExchangeImageLoaders({});
  const std::u16string extensions[] = {u"tif", u"tiff", u"webp"};
  RegisterFFMpegImageExtensions(extensions);
  TRef<TImage> image = LoadImageFromString(webp, u"photo.webp");
  ExchangeImageLoaders(std::move(saved));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size, (TSize{48, 32}));
  TFColorA p = Pixel32(image->Store->GetBitmap(0, PixelFormatA8R8G8B8), 24, 16);
  EXPECT_NEAR(p.R, 40, 6);
  EXPECT_NEAR(p.G, 160, 6);
  EXPECT_NEAR(p.B, 220, 6);
  EXPECT_EQ(p.A, 255);
}

TEST_F(FFMpegImageTest, BadBytesAreDeclinedWithTheStreamBack) {
  const std::string junk[] = {std::string(), std::string(300, 'x'),
                              std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\xff')};
  for (const std::string& bytes : junk) {
    auto stream = MakeRef<TStringStream>(bytes);
    EXPECT_FALSE(FFMpegImageLoad(stream.Get(), u"bad.tiff", false, NoHook));
    EXPECT_EQ(stream->GetPosition(), 0);
  }
}

}  // namespace
