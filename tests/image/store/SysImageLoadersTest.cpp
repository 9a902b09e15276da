#include "image/store/SysImageLoaders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysBitmapLoader.h"
#include "image/store/SysGfxLoader.h"
#include "image/store/SysGifLoader.h"
#include "image/store/SysJpegLoader.h"
#include "image/store/SysPngLoader.h"
#include "image/store/qxImage.h"
#include "tests/support/Deflate.h"
#include "tests/support/FailingStream.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using TExtensions = std::vector<std::u16string>;

TEST(ImageLoadersTest, RegisteredOnceInTheirOrder) {
  InitImageLoaders();
  InitImageLoaders();
  const struct {
    TImageLoaderFunc Loader;
    TExtensions Extensions;
  } expected[] = {
      {GfxImageLoader, {u".qxgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"}},
      {BmpImageLoader, {u".bmp", u".dib"}},
      {JpegImageLoader, {u".jpg", u".jpeg", u".jpe", u".jfif"}},
      {PngImageLoader, {u".png"}},
      {GifImageLoader, {u".gif"}},
      {GifFirstFrameLoader, {u".gif_first_frame"}},
      {GifAtlasLoader, {u".gif|framesatlas"}},
  };
  std::span<const TImageLoaderEntry> loaders = ImageLoaders();
  ASSERT_EQ(loaders.size(), std::size(expected));
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    EXPECT_EQ(loaders[i].Loader, expected[i].Loader) << i;
    EXPECT_EQ(loaders[i].Extensions, expected[i].Extensions) << i;
  }

  const TColorProfileReaderTable& readers = ColorProfileReaders;
  ASSERT_EQ(readers.Count, 2);
  EXPECT_EQ(readers.Items[0].Reader, ReadJpegProfile);
  EXPECT_EQ(readers.Items[0].Extensions, (TExtensions{u".jpg", u".jpeg", u".jpe", u".jfif"}));
  EXPECT_EQ(readers.Items[1].Reader, ReadPngProfile);
  EXPECT_EQ(readers.Items[1].Extensions, (TExtensions{u".png"}));
}

TEST(ImageLoadersTest, UnlistedExtensionReadsNothing) {
  InitImageLoaders();
  auto stream = MakeRef<TStringStream>(std::string("\xFF\xD8\xFF\xE0", 4));
  EXPECT_FALSE(FindImageLoader(stream.Get(), u"photo.tif", false, {}));
  EXPECT_EQ(stream->GetPosition(), 0);
}

TLevelHook TurnClockwise(void* data, TImageParams& params) {
  ++*static_cast<int*>(data);
  std::swap(params.Size.cx, params.Size.cy);
  return RotateImage90;
}

using kyvtest::RawDeflate;

std::string GfxString(const std::string& s) {
  return std::string{char(s.size()), char(s.size() >> 8)} + s;
}

// Every loader's store takes the registry's level hook factory: a rotation factory turns level 0
// of each kind of file.
TEST(ImageLoadersTest, EveryStoreAppliesTheLevelHook) {
  KYV_REQUIRE_TESTDATA("bmp/g/rgb24.bmp");
  KYV_REQUIRE_TESTDATA("jpeg/testorig.jpg");
  KYV_REQUIRE_TESTDATA("png/pngsuite/basn2c08.png");
  KYV_REQUIRE_TESTDATA("gif/fire.gif");
  InitImageLoaders();
  const fs::path data = kyvtest::TestDataDir();
  const std::string bmp = kyvtest::ReadFileBytes(data / "bmp" / "g" / "rgb24.bmp");
  TRef<TImage> plain = LoadImageFromString(bmp, u"p.bmp");
  ASSERT_TRUE(plain);
  const TSize bmpSize = plain->Params.Size;
  std::string gfx = "QXGF" + std::string("\x04\x00", 2);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"File", "p.bmp"},
                                    {"Width", std::to_string(bmpSize.cx)},
                                    {"Height", std::to_string(bmpSize.cy)},
                                    {"OriginalSize", std::to_string(bmp.size())}})
    gfx += GfxString(name) + GfxString(value);
  gfx += RawDeflate(bmp);
  const struct {
    const char16_t* name;
    std::string bytes;
  } files[] = {
      {u"c.qxgfx", gfx},
      {u"b.bmp", bmp},
      {u"j.jpg", kyvtest::ReadFileBytes(data / "jpeg" / "testorig.jpg")},
      {u"p.png", kyvtest::ReadFileBytes(data / "png" / "pngsuite" / "basn2c08.png")},
      {u"g.gif", kyvtest::ReadFileBytes(data / "gif" / "treescap.gif")},
      {u"g.gif|framesatlas", kyvtest::ReadFileBytes(data / "gif" / "fire.gif")},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(std::string(f.name, f.name + std::char_traits<char16_t>::length(f.name)));
    int asked = 0;
    const TLevelHookFactory factory{TurnClockwise, &asked};
    auto stream = MakeRef<TStringStream>(f.bytes);
    TRef<TBitmapStore> store = FindImageLoader(stream.Get(), f.name, false, factory);
    ASSERT_TRUE(store);
    EXPECT_EQ(asked, 1);
    auto plainStream = MakeRef<TStringStream>(f.bytes);
    TRef<TBitmapStore> unturned = FindImageLoader(plainStream.Get(), f.name, false, {});
    ASSERT_TRUE(unturned);
    auto* turned =
        dynamic_cast<TSysBitmap*>(store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    auto* source = dynamic_cast<TSysBitmap*>(
        unturned->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
    ASSERT_TRUE(turned && source);
    ASSERT_EQ(turned->Width, source->Height);
    ASSERT_EQ(turned->Height, source->Width);
    EXPECT_EQ(store->Params.Size, (TSize{turned->Width, turned->Height}));
    // Clockwise: row j, column i of the result is row height − 1 − i, column j of the source.
    int differing = 0;
    for (int j = 0; j < turned->Height; ++j)
      for (int i = 0; i < turned->Width; ++i)
        differing += !(turned->View32(j)[i] == source->View32(source->Height - 1 - i)[j]);
    EXPECT_EQ(differing, 0);
  }
}

// Every exit of a loader or of the search through the registry -- a store, nil, an exception --
// leaves the stream with exactly the references its caller keeps. An owned reference is released
// once with a store or an exception; a loader that declines hands it back (the next loader of the
// registry takes it over), the search that ends without a store releases it. A borrowed one is
// never touched. The input breaks at each read the load makes in turn.
TEST(ImageLoadersTest, EveryExitReleasesAnOwnedStreamOnce) {
  InitImageLoaders();
  const fs::path seeds = kyvtest::SourceDir() / "tests" / "fuzz";
  const struct {
    const char* What;
    TImageLoaderFunc Loader;
    const char* File;
    const char16_t* Name;
  } cases[] = {
      {"container", GfxImageLoader, "gfx/seed-rgba.qxgfx", u"a.qxgfx"},
      {"bmp", BmpImageLoader, "bmp/seed-rgba.bmp", u"a.bmp"},
      {"jpeg", JpegImageLoader, "jpeg/seed-colour.jpg", u"a.jpg"},
      {"png", PngImageLoader, "png/seed-rgba.png", u"a.png"},
      {"gif", GifImageLoader, "gif/seed-two-frames.gif", u"a.gif"},
      {"gif atlas", GifAtlasLoader, "gif/seed-two-frames.gif", u"a.gif|framesatlas"},
      // The search: the ".bmp" sniff reads first, then the container and BMP loaders.
      {"search .bmp", FindImageLoader, "bmp/seed-rgba.bmp", u"a.bmp"},
      // Without an extension every loader is tried: some decline before the JPEG loader takes it.
      {"search, no extension", FindImageLoader, "jpeg/seed-colour.jpg", u"a"},
      {"search .png", FindImageLoader, "png/seed-rgba.png", u"a.png"},
      {"search atlas", FindImageLoader, "gif/seed-two-frames.gif", u"a.gif|framesatlas"},
  };
  int declined = 0, raised = 0;
  for (const auto& c : cases) {
    const std::string bytes = kyvtest::ReadFileBytes(seeds / c.File);
    ASSERT_FALSE(bytes.empty()) << c.File;
    auto whole = MakeRef<kyvtest::TFailingStream>(bytes);
    ASSERT_TRUE(c.Loader(whole.Get(), c.Name, false, {})) << c.What;
    for (bool owns : {false, true}) {
      for (std::int32_t failAt = 0; failAt <= whole->Reads; ++failAt) {
        auto stream = MakeRef<kyvtest::TFailingStream>(bytes, failAt);
        if (owns) stream->AddRef();  // the reference handed over
        bool handedBack = false;
        try {
          TRef<TBitmapStore> store = c.Loader(stream.Get(), c.Name, owns, {});
          declined += !store;
          handedBack = owns && !store && c.Loader != FindImageLoader;
        } catch (const EStreamError&) {
          ++raised;
        }
        EXPECT_EQ(stream->RefCount(), handedBack ? 2 : 1)
            << c.What << ", owns " << owns << ", read " << failAt;
        if (handedBack) stream->Free();
      }
    }
  }
  EXPECT_GT(declined, 0);
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace kyv
