#include "media/audio/SysMusIcoLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"
#include "media/StartUp.h"
#include "media/audio/SysMusIcoData.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"

using namespace kyv;

// The caption is drawn with the installed test fonts, which must be chosen before the text units
// start.
KYV_TEST_STARTS_ITSELF()

namespace {

class MusicIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kyvtest::PinTestFonts();
    StartMediaUnits();
  }

  static TRef<TBitmapStore> Load(const std::u16string& name) {
    return SysMusIcoLoader(nullptr, name, false, TLevelHookFactory{});
  }
};

// Marks one store so that a later store can be told apart from it.
class TMarker : public TRefObject {};

TFColorA PixelAt(TBitmap* bitmap, std::int32_t x, std::int32_t y) {
  TFColorA p[1];
  bitmap->GetPixels32(p, 0, x, y, 1);
  return p[0];
}

TEST_F(MusicIconTest, RegisteredForTheMusicExtensions) {
  const TImageLoaderEntry* ours = nullptr;
  for (const TImageLoaderEntry& e : ImageLoaders())
    if (e.Loader == SysMusIcoLoader) ours = &e;
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->Extensions,
            (std::vector<std::u16string>{u".mp3", u".wma", u".ogg", u".wav", u".m4a", u".flac"}));
  // Through the registry, whatever the bytes are: the content is never read.
  TRef<TImage> image = LoadImageFromString("no picture at all", u"C:\\music\\song.Wma");
  ASSERT_TRUE(image);
  EXPECT_NE(dynamic_cast<TMusIcoStore*>(image->Store.Get()), nullptr);
  EXPECT_EQ(image->Params.Size, (TSize{256, 256}));
  EXPECT_FALSE(LoadImageFromString("no picture at all", u"song.txt"));
}

TEST_F(MusicIconTest, OneStorePerExtensionWhileInUseAndANewOneAfterwards) {
  TRef<TBitmapStore> a = Load(u"a.mp3");
  TRef<TBitmapStore> b = Load(u"dir/b.MP3");
  TRef<TBitmapStore> ogg = Load(u"c.ogg");
  ASSERT_TRUE(a && b && ogg);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), ogg.Get());

  TRef<TBitmapStore> flac = Load(u"x.flac");
  ASSERT_TRUE(flac);
  const std::int32_t slot = static_cast<TMusIcoStore*>(flac.Get())->Slot;
  flac->AddTag(MakeRef<TMarker>().Get());
  flac.Reset();
  TRef<TBitmapStore> again = Load(u"y.FLAC");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FindTag<TMarker>(), nullptr) << "the released store was handed out again";
  EXPECT_EQ(static_cast<TMusIcoStore*>(again.Get())->Slot, slot);
  // Still the same store for the extensions in use.
  EXPECT_EQ(Load(u"z.mp3").Get(), a.Get());
}

TEST_F(MusicIconTest, AStreamHandedOverIsReleased) {
  auto stream = MakeRef<TStringStream>("ID3");
  stream->AddRef();  // the reference handed over
  TRef<TBitmapStore> store = SysMusIcoLoader(stream.Get(), u"s.wav", true, TLevelHookFactory{});
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->RefCount(), 1);
  store = SysMusIcoLoader(stream.Get(), u"s.wav", false, TLevelHookFactory{});
  EXPECT_EQ(stream->RefCount(), 1);
}

// The caption of track.ogg is OGG: the pixels it changes lie in the band 50 pixels high whose
// bottom is 21 pixels above the picture's bottom (rows 185 to 234), centred, in grey 98.
TEST_F(MusicIconTest, TheExtensionIsWrittenAcrossTheLowerPart) {
  TRef<TImage> plain = LoadImageFromString(
      std::string(reinterpret_cast<const char*>(MusicIconPng), MusicIconPngSize), u"plain.png");
  ASSERT_TRUE(plain);
  TRef<TBitmapStore> store = Load(u"track.ogg");
  TBitmap* picture = store->GetBitmap(0, PixelFormatA8R8G8B8);
  TBitmap* original = plain->Store->GetBitmap(0, PixelFormatA8R8G8B8);
  ASSERT_TRUE(picture && original);
  ASSERT_EQ(picture->Width, 256);
  ASSERT_EQ(picture->Height, 256);
  std::int32_t left = 256, right = -1, top = 256, bottom = -1, darkest = 255;
  for (std::int32_t y = 0; y < 256; ++y)
    for (std::int32_t x = 0; x < 256; ++x) {
      TFColorA p = PixelAt(picture, x, y);
      if (p == PixelAt(original, x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      darkest = std::min<std::int32_t>(darkest, p.G);
      EXPECT_EQ(p.R, p.G);
      EXPECT_EQ(p.B, p.G);
    }
  ASSERT_GE(right, 0) << "no caption drawn";
  EXPECT_GE(top, 185);
  EXPECT_LE(bottom, 234);
  EXPECT_GE(bottom - top, 25);  // capitals of about two thirds of the line
  EXPECT_NEAR((left + right) / 2.0, 127.5, 2.0);
  EXPECT_GT(right - left, 80);
  EXPECT_NEAR(darkest, 98, 2);
  // The caption depends on the extension.
  TRef<TBitmapStore> mp3 = Load(u"track.mp3");
  TBitmap* other = mp3->GetBitmap(0, PixelFormatA8R8G8B8);
  bool differs = false;
  for (std::int32_t y = 185; y < 235 && !differs; ++y)
    for (std::int32_t x = 0; x < 256 && !differs; ++x)
      differs = !(PixelAt(other, x, y) == PixelAt(picture, x, y));
  EXPECT_TRUE(differs);
}

TEST_F(MusicIconTest, LevelOneIsTheHalving) {
  TRef<TBitmapStore> store = Load(u"song.m4a");
  TBitmap* level1 = store->GetBitmap(1, PixelFormatA8R8G8B8);
  ASSERT_TRUE(level1);
  EXPECT_EQ(level1->Width, 128);
  EXPECT_EQ(level1->Height, 128);
  // The transparent margin and the white page inside, away from every edge.
  EXPECT_EQ(PixelAt(level1, 2, 2).A, 0);
  TFColorA page = PixelAt(level1, 35, 20);
  EXPECT_EQ(page, (TFColorA{255, 255, 255, 255}));
}

TEST_F(MusicIconTest, ConcurrentLoadsShareAndFreeSafely) {
  const char* env = std::getenv("KYV_MUSIC_ICON_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 40;
  const std::u16string names[] = {u"a.mp3", u"b.ogg", u"c.flac", u"d.WAV"};
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        TRef<TBitmapStore> store = Load(names[(t + i) % 4]);
        TBitmap* level = store ? store->GetBitmap(i % 2) : nullptr;
        if (!level || level->Width != (i % 2 ? 128 : 256)) ++failures[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  TRef<TBitmapStore> x = Load(u"x.ogg");
  EXPECT_EQ(Load(u"y.ogg").Get(), x.Get());
}

}  // namespace
