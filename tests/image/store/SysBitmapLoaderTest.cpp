/*
 * Runs real BMP files through the image loaders and checks the pixels, the kind of store and
 * bitmap that comes out, and the state of the stream afterwards. Good files are compared pixel by
 * pixel with PNG renders, both fetched as A8R8G8B8. The stream cases wrap file bytes in a memory
 * stream and watch its position and reference count. The fixture fills the loader registry before
 * each test, because loading by file name goes through it.
 */
#include "image/store/SysBitmapLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImageLoaders.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;

// Writing leaves the position at the end, so it is set back to 0 for the loaders, which read from
// the current position.
TRef<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

class BmpLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KYV_REQUIRE_TESTDATA("bmp/g");
    InitImageLoaders();
  }
};

// Good 8-bit-channel files of the BMP suite against the reference render of their picture
// (read by the PNG loader); variants share the render of the picture they encode.
TEST_F(BmpLoaderTest, GoodFilesMatchTheirReferences) {
  const std::pair<const char*, const char*> files[] = {
      {"pal1", "pal1"},    {"pal4", "pal4"},    {"pal4rle", "pal4"},     {"pal8", "pal8"},
      {"pal8rle", "pal8"}, {"pal8os2", "pal8"}, {"pal8topdown", "pal8"}, {"pal8v5", "pal8"},
      {"rgb24", "rgb24"},  {"rgb32", "rgb24"},  {"rgb32bf", "rgb24"}};
  int compared = 0;
  for (const auto& [name, render] : files) {
    const fs::path bmp = TestDataDir() / "bmp" / "g" / (std::string(name) + ".bmp");
    const fs::path png = TestDataDir() / "bmp" / "reference-png" / (std::string(render) + ".png");
    // A missing file is passed over here, and the count of 11 after the loop turns that into a
    // failure.
    if (!fs::exists(bmp) || !fs::exists(png)) continue;
    TRef<TImage> image = LoadImageFromFile(bmp.u16string());
    TRef<TImage> reference = LoadImageFromFile(png.u16string());
    ASSERT_TRUE(image && reference) << name;
    ASSERT_TRUE(dynamic_cast<TWrapperBitmapStore*>(image->Store.Get())) << name;
    // Asking for one format and class on both sides lets palette, 24-bit and 32-bit files be
    // compared through View32.
    auto* got = dynamic_cast<TSysBitmap*>(
        image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    auto* want = dynamic_cast<TSysBitmap*>(
        reference->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    ASSERT_TRUE(got && want) << name;
    ASSERT_EQ(got->Width, want->Width) << name;
    ASSERT_EQ(got->Height, want->Height) << name;
    int differing = 0;
    for (int y = 0; y < got->Height; ++y)
      for (int x = 0; x < got->Width; ++x) differing += !(got->View32(y)[x] == want->View32(y)[x]);
    EXPECT_EQ(differing, 0) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 11);
}

TEST_F(BmpLoaderTest, DirectBitmapIsServedThroughItsWrapper) {
  TRef<TImage> image =
      LoadImageFromString(ReadFileBytes(TestDataDir() / "bmp" / "g" / "rgb24.bmp"), u"photo.dib");
  ASSERT_TRUE(image);
  EXPECT_TRUE(dynamic_cast<TSysDirectWrapper*>(image->GetBitmap()));
  TBitmap* direct = image->Store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef());
  EXPECT_TRUE(dynamic_cast<TDirectBitmap*>(direct));
  EXPECT_FALSE(image->Store->ColorProfile);
}

TEST_F(BmpLoaderTest, BadFilesAreDeclinedCleanly) {
  KYV_REQUIRE_TESTDATA("bmp/b");
  for (const auto& entry : fs::directory_iterator(TestDataDir() / "bmp" / "b")) {
    // The three bytes in front make the start position nonzero, so a loader that went back to 0 on
    // declining would be noticed.
    auto stream = StreamOf("xyz" + ReadFileBytes(entry.path()));
    stream->SetPosition(3);
    TRef<TBitmapStore> store = BmpImageLoader(stream.Get(), u"b.bmp", false, {});
    // The stream is only lent (false), so the test's own reference must be the single one left,
    // even while an accepted store is alive.
    EXPECT_EQ(stream->RefCount(), 1) << entry.path();
    if (store) {
      // Damage that the reader tolerates (cut rows, bad indexes) still gives a whole picture.
      TBitmap* bitmap = store->GetBitmap(0);
      ASSERT_TRUE(bitmap);
      // The product is taken in 64 bits, as two large 32-bit sides could overflow before the
      // comparison with 2^28.
      EXPECT_LE(std::int64_t{bitmap->Width} * bitmap->Height, std::int64_t{1} << 28);
      continue;
    }
    EXPECT_EQ(stream->GetPosition(), 3) << entry.path();
  }
}

TEST_F(BmpLoaderTest, OwnedStreamIsReleasedOnAcceptance) {
  auto stream = StreamOf(ReadFileBytes(TestDataDir() / "bmp" / "g" / "pal8.bmp"));
  // This second reference is the one handed over by the true below. The count falls from 2 to 1
  // while the store still lives, so the store keeps no hold on the stream.
  stream->AddRef();
  TRef<TBitmapStore> store = FindImageLoader(stream.Get(), u"p.BMP", true, {});
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->RefCount(), 1);
}

}  // namespace
}  // namespace kyv
