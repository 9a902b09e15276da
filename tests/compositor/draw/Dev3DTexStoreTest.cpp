#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compositor/draw/Dev3DTexStore.h"
#include "device3d/Dev3DExt2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/SysImage.h"

namespace kyv {
namespace {

// The tiled textures need a screen object only; nothing here reaches a device.
class TexStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen = MakeRef<T3DScreen>();
    Source = MakeRef<TTextureSource>(Screen.Get());
  }
  void TearDown() override {
    Source.Reset();
    Screen.Reset();
  }

  static TRef<TImage> Picture(std::int32_t w, std::int32_t h) {
    auto bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    SysBitmapFillRect(bitmap.Get(), {0, 0, w, h}, 0x80FF8040);
    return ImageFromBitmap(bitmap.Get(), false, u"picture.png");
  }

  static std::int32_t ItemCount(TImage* image) {
    TTexStore* store = GetStore(image);
    std::int32_t n = 0;
    for (auto& head : store->Buckets)
      for (TTexItem* item = head.Get(); item; item = item->Next.Get()) ++n;
    return n;
  }

  TRef<T3DScreen> Screen;
  TRef<TTextureSource> Source;
};

TEST_F(TexStoreTest, KeysTellTexturesApart) {
  struct Case {
    const char* what;
    TTexKey first, second;
    bool same;
  };
  const Case cases[] = {
      {"one key twice", {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, true},
      {"premultiplied differs", {0, 1, 1, 0, 0}, {0, 1, 1, 0, 1}, false},
      {"untiled ignores tile sizes", {0, 4, 8, 0, 0}, {0, 16, 2, 0, 0}, true},
      {"tiled compares tile sizes", {0, 4, 4, 1, 0}, {0, 8, 4, 1, 0}, false},
      {"tiled flag differs", {0, 4, 4, 0, 0}, {0, 4, 4, 1, 0}, false},
      {"levels of one bucket", {1, 1, 1, 0, 0}, {9, 1, 1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 1024 × 1024 still has a level 9 (2 × 2).
    auto image = Picture(1024, 1024);
    TMultiTexture6* a = Source->GetTexture(image.Get(), c.first);
    TMultiTexture6* b = Source->GetTexture(image.Get(), c.second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a == b, c.same);
    EXPECT_EQ(ItemCount(image.Get()), c.same ? 1 : 2);
    EXPECT_EQ(a->Premultiplied, c.first.Premultiplied != 0);
  }
}

TEST_F(TexStoreTest, TexturesShowTheirLevelAndBelongToTheirScreen) {
  auto image = Picture(64, 32);
  TMultiTexture6* level2 = Source->GetTexture(image.Get(), {2, 1, 1, 0, 0});
  ASSERT_TRUE(level2);
  EXPECT_EQ(level2->SourceRect, (TRect{0, 0, 16, 8}));
  EXPECT_EQ(level2->Manager, Source->Manager.Get());
  // A second screen's cache keeps textures of its own for the same picture and key.
  auto screen2 = MakeRef<T3DScreen>();
  auto source2 = MakeRef<TTextureSource>(screen2.Get());
  TMultiTexture6* other = source2->GetTexture(image.Get(), {2, 1, 1, 0, 0});
  EXPECT_NE(other, level2);
  EXPECT_EQ(Source->GetTexture(image.Get(), {2, 1, 1, 0, 0}), level2);
  // A closed screen's textures stay with the picture but never answer for a manager made later
  // at the same address.
  TTextureManager6* gone = source2->Manager.Get();
  source2.Reset();
  EXPECT_EQ(GetStore(image.Get())->Find(gone, {2, 1, 1, 0, 0}), nullptr);
  EXPECT_EQ(ItemCount(image.Get()), 2);
  image.Reset();
}

// The loader thread and the GUI thread asking at once: whichever inserts second takes the
// first one's texture, so both draw the same texture and the store keeps one.
TEST_F(TexStoreTest, TwoThreadsAskingAtOnceShareOneTexture) {
  for (int round = 0; round < 40; ++round) {
    auto image = Picture(256, 128);
    std::atomic<int> ready{0};
    TMultiTexture6* got[2] = {};
    auto ask = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      got[i] = Source->GetTexture(image.Get(), {round % 3, 1, 1, 0, 1});
    };
    std::thread t0(ask, 0), t1(ask, 1);
    t0.join();
    t1.join();
    ASSERT_TRUE(got[0]);
    ASSERT_EQ(got[0], got[1]) << "round " << round;
    ASSERT_EQ(ItemCount(image.Get()), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace kyv
