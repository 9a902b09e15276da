#include "image/store/SysImageLoaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysBitmapLoader.h"
#include "image/store/SysGfxLoader.h"
#include "image/store/SysGifLoader.h"
#include "image/store/SysJpegLoader.h"
#include "image/store/SysPngLoader.h"
#include "image/store/qxImage.h"

namespace kyv {
namespace {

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

}  // namespace
}  // namespace kyv
