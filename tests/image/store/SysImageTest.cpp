#include "image/store/SysImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "image/bitmaps/SysBitmapUtils.h"

using namespace kyv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using kyvtest::AssertionText;

// ---- An independent model of the mip chain: plain byte arrays, one formula per step. ----

struct TSysPicture {
  int W = 0, H = 0, Bpp = 4;
  std::vector<std::uint8_t> Bytes;
  std::uint8_t* At(int x, int y) { return &Bytes[(std::size_t(y) * W + x) * Bpp]; }
  const std::uint8_t* At(int x, int y) const { return &Bytes[(std::size_t(y) * W + x) * Bpp]; }
};

// Straight to premultiplied: colour × alpha / 256; alpha 0 clears the pixel, 255 keeps it.
TSysPicture Premultiply(TSysPicture p) {
  for (std::size_t i = 0; i < p.Bytes.size(); i += 4) {
    unsigned a = p.Bytes[i + 3];
    for (int c = 0; c < 3; ++c) {
      if (a == 0)
        p.Bytes[i + c] = 0;
      else if (a < 255)
        p.Bytes[i + c] = std::uint8_t(p.Bytes[i + c] * a >> 8);
    }
  }
  return p;
}

// Premultiplied to straight: colour × (65280 div alpha) / 256 for alpha 1 … 254.
TSysPicture Unpremultiply(TSysPicture p) {
  for (std::size_t i = 0; i < p.Bytes.size(); i += 4) {
    unsigned a = p.Bytes[i + 3];
    if (a == 0 || a == 255) continue;
    unsigned f = 65280 / a;
    for (int c = 0; c < 3; ++c)
      p.Bytes[i + c] = std::uint8_t(std::min(255u, p.Bytes[i + c] * f >> 8));
  }
  return p;
}

// Half size rounded up; each byte the 1-2-1 filter around (2x, 2y), clamped to the source.
TSysPicture Halve(const TSysPicture& s) {
  TSysPicture d;
  d.W = (s.W + 1) / 2;
  d.H = (s.H + 1) / 2;
  d.Bpp = s.Bpp;
  d.Bytes.resize(std::size_t(d.W) * d.H * d.Bpp);
  for (int y = 0; y < d.H; ++y)
    for (int x = 0; x < d.W; ++x)
      for (int c = 0; c < s.Bpp; ++c) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            int sx = std::clamp(2 * x + i, 0, s.W - 1), sy = std::clamp(2 * y + j, 0, s.H - 1);
            sum += (2 - std::abs(i)) * (2 - std::abs(j)) * s.At(sx, sy)[c];
          }
        d.At(x, y)[c] = std::uint8_t(sum / 16);
      }
  return d;
}

TSysPicture Random(int w, int h, int bpp, std::uint32_t seed) {
  TSysPicture p{w, h, bpp, std::vector<std::uint8_t>(std::size_t(w) * h * bpp)};
  for (std::size_t i = 0; i < p.Bytes.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    p.Bytes[i] = std::uint8_t(seed >> 24);
    // Many fully transparent and fully opaque pixels: both have their own rules.
    if (bpp == 4 && i % 4 == 3 && (seed >> 8) % 3 != 0) p.Bytes[i] = (seed >> 12) % 2 ? 255 : 0;
  }
  return p;
}

TRef<TSysBitmap> ToBitmap(const TSysPicture& p, TPixelFormat* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(p.W, p.H, format);
  for (int y = 0; y < p.H; ++y) std::copy_n(p.At(0, y), std::size_t(p.W) * p.Bpp, b->ScanLines[y]);
  return b;
}

TSysPicture FromBitmap(TBitmap* bitmap) {
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  EXPECT_TRUE(sys);
  TSysPicture p{sys->Width, sys->Height, sys->BytesPerPixel(), {}};
  p.Bytes.resize(std::size_t(p.W) * p.H * p.Bpp);
  for (int y = 0; y < p.H; ++y)
    std::copy_n(sys->ScanLines[y], std::size_t(p.W) * p.Bpp, p.At(0, y));
  return p;
}

void ExpectSamePixels(TBitmap* bitmap, const TSysPicture& expected, int level) {
  TSysPicture got = FromBitmap(bitmap);
  ASSERT_EQ(got.W, expected.W) << "level " << level;
  ASSERT_EQ(got.H, expected.H) << "level " << level;
  EXPECT_TRUE(got.Bytes == expected.Bytes) << "level " << level;
}

TRef<TWrapperBitmapStore> StoreOf(TBitmap* bitmap, bool owns = false) {
  return MakeRef<TWrapperBitmapStore>(u"pic.png", bitmap, owns, TLevelHookFactory{});
}

}  // namespace

TEST(SysBitmapStore, MipChainOfAlphaPictureMatchesPremultipliedHalving) {
  const TSysPicture level0 = Random(1000, 1000, 4, 7);
  std::vector<TSysPicture> premultiplied{Premultiply(level0)};
  while (premultiplied.back().W > 1 || premultiplied.back().H > 1)
    premultiplied.push_back(Halve(premultiplied.back()));
  ASSERT_EQ(premultiplied.size(), 11u);  // 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1

  TRef<TSysBitmap> source = ToBitmap(level0, PixelFormatA8R8G8B8);
  // Shallow levels first, asked straight.
  auto ascending = StoreOf(source.Get());
  std::vector<TBitmap*> straight(11);
  for (int level = 1; level <= 10; ++level) {
    straight[level] = ascending->GetBitmap(level, PixelFormatA8R8G8B8);
    EXPECT_EQ(straight[level]->PixelFormat, PixelFormatA8R8G8B8);
    ExpectSamePixels(straight[level], Unpremultiply(premultiplied[level]), level);
  }
  EXPECT_EQ(ascending->GetBitmap(2, PixelFormatA8R8G8B8)->Width, 250);
  for (int level = 1; level <= 10; ++level) {
    EXPECT_EQ(ascending->GetBitmap(level, PixelFormatA8R8G8B8), straight[level]);
    TBitmap* premul = ascending->GetBitmap(level, PixelFormatA8r8g8b8);
    ExpectSamePixels(premul, premultiplied[level], level);
    EXPECT_EQ(ascending->GetBitmap(level, PixelFormatA8r8g8b8), premul);
  }

  // Deepest level first, on a second store: the same pixels whatever the order of requests.
  auto descending = StoreOf(source.Get());
  for (int level = 10; level >= 1; --level)
    ExpectSamePixels(descending->GetBitmap(level, PixelFormatA8R8G8B8),
                     Unpremultiply(premultiplied[level]), level);

  // Level 0 as a direct bitmap (as the decoders make it), asked premultiplied.
  auto direct = MakeRef<TDirectBitmap>(level0.W, level0.H, PixelFormatA8R8G8B8);
  for (int y = 0; y < level0.H; ++y)
    std::copy_n(level0.At(0, y), std::size_t(level0.W) * 4,
                reinterpret_cast<std::uint8_t*>(direct->Rows32[std::size_t(y)].data()));
  auto fromDirect = StoreOf(direct.Get());
  for (int level = 1; level <= 10; ++level)
    ExpectSamePixels(fromDirect->GetBitmap(level, PixelFormatA8r8g8b8), premultiplied[level],
                     level);
}

TEST(SysBitmapStore, LevelFormatFollowsTheRequest) {
  TRef<TSysBitmap> source = ToBitmap(Random(40, 30, 4, 3), PixelFormatA8R8G8B8);
  auto store = StoreOf(source.Get());
  // No format: the straight format; the premultiplied one only when asked for exactly.
  EXPECT_EQ(store->GetBitmap(1)->PixelFormat, PixelFormatA8R8G8B8);
  auto other = StoreOf(source.Get());
  TBitmap* premul = other->GetBitmap(1, PixelFormatA8r8g8b8);
  EXPECT_EQ(premul->PixelFormat, PixelFormatA8r8g8b8);
  EXPECT_EQ(other->GetBitmap(1), premul);  // it is the level's own bitmap
  // Asking for level 2 first caches level 1 in the work format.
  auto deep = StoreOf(source.Get());
  deep->GetBitmap(2, PixelFormatA8R8G8B8);
  ASSERT_GE(deep->Levels.size(), 3u);
  ASSERT_EQ(deep->Levels[1].Count(), 1);
  EXPECT_EQ(deep->Levels[1].Bitmaps[0]->PixelFormat, PixelFormatA8r8g8b8);
  // A class asked for the level is made by the factory in the target format.
  auto direct = StoreOf(source.Get());
  TBitmap* sys = direct->GetBitmap(1, nullptr, TSysBitmap::ClassRef());
  EXPECT_TRUE(dynamic_cast<TSysBitmap*>(sys));
  EXPECT_EQ(sys->PixelFormat, PixelFormatA8R8G8B8);
}

TEST(SysBitmapStore, ThreadsSharingAStoreGetTheSameLevels) {
  TRef<TSysBitmap> source = ToBitmap(Random(64, 48, 4, 9), PixelFormatA8R8G8B8);
  auto store = StoreOf(source.Get());
  std::array<std::array<TBitmap*, 7>, 4> seen{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Half the threads walk down, half up, each in another format order.
      for (int i = 1; i <= 6; ++i) {
        int level = t % 2 ? i : 7 - i;
        seen[t][level] = store->GetBitmap(level, t < 2 ? PixelFormatA8R8G8B8 : nullptr);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int level = 1; level <= 6; ++level) {
    EXPECT_EQ(seen[0][level], seen[1][level]);
    EXPECT_EQ(seen[0][level], store->GetBitmap(level, PixelFormatA8R8G8B8));
    EXPECT_EQ(seen[2][level], seen[3][level]);
  }
}

TEST(SysBitmapStore, OpaquePictureHalvesIn24Bits) {
  const TSysPicture level0 = Random(5, 3, 3, 11);
  TRef<TSysBitmap> source = ToBitmap(level0, PixelFormatR8G8B8);
  auto store = StoreOf(source.Get());
  TSysPicture expected = level0;
  const int sizes[][2] = {{3, 2}, {2, 1}, {1, 1}, {1, 1}};
  for (int level = 1; level <= 4; ++level) {
    expected = Halve(expected);
    TBitmap* b = store->GetBitmap(level);
    EXPECT_EQ(b->Width, sizes[level - 1][0]);
    EXPECT_EQ(b->Height, sizes[level - 1][1]);
    EXPECT_EQ(b->PixelFormat, PixelFormatR8G8B8);
    ExpectSamePixels(b, expected, level);
  }
  // Another format of a level is a cached conversion of it.
  TBitmap* wide = store->GetBitmap(1, PixelFormatA8R8G8B8);
  EXPECT_EQ(wide->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(store->GetBitmap(1, PixelFormatA8R8G8B8), wide);
  EXPECT_EQ(store->Levels[1].Count(), 2);
}

TEST(SysBitmapStore, LevelZeroConversionsAndWrapperLookThrough) {
  auto direct = MakeRef<TDirectBitmap>(4, 4, PixelFormatR8G8B8);
  auto wrapper = MakeRef<TSysDirectWrapper>(direct.Get(), false);
  auto store = StoreOf(wrapper.Get());
  EXPECT_EQ(store->GetBitmap(0), wrapper.Get());
  // A wanted direct bitmap is found inside the wrapper instead of being copied.
  EXPECT_EQ(store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef()), direct.Get());
  EXPECT_EQ(store->Levels[0].Count(), 1);
  TBitmap* y8 = store->GetBitmap(0, PixelFormatY8);
  EXPECT_NE(y8, wrapper.Get());
  EXPECT_EQ(store->GetBitmap(0, PixelFormatY8), y8);
  EXPECT_THAT(AssertionText([&] { store->GetBitmap(0, nullptr, TCropBitmap::ClassRef()); }),
              StartsWith("Invalid Combination Of Bitmap Parameters"));
}

// A direct bitmap asked for as a system bitmap of its own format is not copied: the system
// bitmap shows the same pixels, and lives with the store.
TEST(SysBitmapStore, DirectLevelZeroIsSharedAsASystemBitmap) {
  auto direct = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8);
  direct->Rows32[1][2] = TFColorA{1, 2, 3, 4};
  auto store = StoreOf(direct.Get());
  auto* sys =
      dynamic_cast<TSysBitmap*>(store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->ScanLines[1], reinterpret_cast<std::uint8_t*>(direct->Rows32[1].data()));
  EXPECT_EQ(sys->View32(1)[2], (TFColorA{1, 2, 3, 4}));
  EXPECT_EQ(store->GetBitmap(0, nullptr, TSysBitmap::ClassRef()), sys);
}

TEST(SysBitmapStore, OwnershipOfLevelZero) {
  auto bitmap = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8);
  {
    auto store = StoreOf(bitmap.Get(), false);
    store->GetBitmap(1);
    EXPECT_EQ(store->Levels[0].FirstOwned, 1);
  }
  EXPECT_EQ(bitmap->RefCount(), 1);  // a borrowed level 0 is left to its owner
  bitmap->AddRef();                  // the reference handed over
  {
    auto store = StoreOf(bitmap.Get(), true);
    store->GetBitmap(0);
  }
  EXPECT_EQ(bitmap->RefCount(), 1);  // the store released what it was given
  EXPECT_THAT(AssertionText([] { StoreOf(nullptr); }), HasSubstr("SysImage"));
}

namespace {

// Delivers level 0 only when told to, and with the index it is told.
class TScriptedStore : public TSysBitmapStore {
 public:
  TScriptedStore(TBitmap* bitmap, std::int32_t reportedIndex)
      : TSysBitmapStore(u"x", TSize{2, 2}, PixelFormatR8G8B8, TLevelHookFactory{}),
        FBitmap(bitmap),
        FReportedIndex(reportedIndex) {}
  void LoadMipLevel(TMipLevel& level, std::int32_t index) override {
    if (index != 0 || !FBitmap) return;
    level.Bitmap = TRef<TBitmap>(FBitmap);
    level.Index = FReportedIndex;
  }

 private:
  TBitmap* FBitmap;
  std::int32_t FReportedIndex;
};

}  // namespace

TEST(SysBitmapStore, MissingOrMislabelledLevelsFail) {
  auto none = MakeRef<TScriptedStore>(nullptr, 0);
  EXPECT_THAT(AssertionText([&] { none->GetBitmap(2); }),
              StartsWith("\"TScriptedStore.GetMipLevel(0)\" Not Assigned (qxImage, line "));
  auto bitmap = CreateSysBitmap(2, 2, PixelFormatR8G8B8);
  auto wrong = MakeRef<TScriptedStore>(bitmap.Get(), 5);
  EXPECT_THAT(AssertionText([&] { wrong->GetBitmap(0); }), StartsWith("Incorrect MipLevelIndex"));
  EXPECT_THAT(AssertionText([&] { wrong->GetBitmap(-1); }),
              StartsWith("TSysBitmapStore.GetMipLevel - Index<0 (SysImage, line "));
}

namespace {

// 3 × 2 picture whose pixel (x, y) has blue x and green y.
TRef<TSysBitmap> Numbered(TPixelFormat* format) {
  auto b = CreateSysBitmap(3, 2, format);
  SysBitmapFillRect(b.Get(), TRect{0, 0, 3, 2}, 0xFF000000);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = b->ScanLines[y] + x * b->BytesPerPixel();
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
    }
  return b;
}

// (x, y) of the source pixel shown at (x, y) of the bitmap.
std::pair<int, int> Origin(TBitmap* bitmap, int x, int y) {
  auto* sys = static_cast<TSysBitmap*>(bitmap);
  const std::uint8_t* p = sys->ScanLines[y] + x * sys->BytesPerPixel();
  return {p[0], p[1]};
}

// A factory in the way the show uses one: rotations by quarter turns swap the stored size.
struct RotationChoice {
  TLevelHook Hook = nullptr;
  bool SwapsSides = false;
  static TLevelHook Make(void* data, TImageParams& params) {
    auto* self = static_cast<RotationChoice*>(data);
    if (self->SwapsSides) std::swap(params.Size.cx, params.Size.cy);
    return self->Hook;
  }
  TLevelHookFactory Factory() { return {&RotationChoice::Make, this}; }
};

}  // namespace

TEST(SysBitmapStore, RotationHooksTurnLevelZero) {
  InitImageUnits();
  ASSERT_EQ(Rotate90Hook, &RotateImage90);
  ASSERT_EQ(Rotate180Hook, &RotateImage180);
  ASSERT_EQ(Rotate270Hook, &RotateImage270);
  struct Case {
    TLevelHook Hook;
    bool Swaps;
    // Source pixel expected at the bitmap's (x, y): computed from the turn's definition.
    std::pair<int, int> (*Expected)(int x, int y);
  };
  const Case cases[] = {
      // Clockwise: destination row j, column i shows source row h − 1 − i, column j.
      {Rotate90Hook, true,
       [](int x, int y) {
         return std::pair{y, 1 - x};
       }},
      {Rotate180Hook, false,
       [](int x, int y) {
         return std::pair{2 - x, 1 - y};
       }},
      // Counter-clockwise: destination row w − 1 − j, column i shows source row i, column j.
      {Rotate270Hook, true,
       [](int x, int y) {
         return std::pair{2 - y, x};
       }},
  };
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    for (const Case& c : cases) {
      auto picture = Numbered(format);
      RotationChoice choice{c.Hook, c.Swaps};
      auto store = MakeRef<TWrapperBitmapStore>(u"r.jpg", picture.Get(), false, choice.Factory());
      EXPECT_EQ(store->Params.Size, (c.Swaps ? TSize{2, 3} : TSize{3, 2}));
      TBitmap* level0 = store->GetBitmap(0);
      ASSERT_EQ(level0->Width, c.Swaps ? 2 : 3);
      EXPECT_EQ(level0->PixelFormat, format);
      EXPECT_NE(level0, picture.Get());  // a borrowed bitmap is never turned in place
      for (int y = 0; y < level0->Height; ++y)
        for (int x = 0; x < level0->Width; ++x) EXPECT_EQ(Origin(level0, x, y), c.Expected(x, y));
      EXPECT_EQ(Origin(picture.Get(), 2, 1), (std::pair{2, 1}));
      EXPECT_EQ(store->Levels[0].FirstOwned, 0);
    }
  }
}

TEST(SysBitmapStore, ImageFromBitmapWrapsEveryKindOfBitmap) {
  InitImageUnits();
  EXPECT_EQ(ImageFromBitmapHook(nullptr, false, u"n"), nullptr);

  auto direct = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8);
  TRef<TImage> fromDirect = ImageFromBitmapHook(direct.Get(), false, u"d.png");
  auto* wrapper = dynamic_cast<TSysDirectWrapper*>(fromDirect->GetBitmap());
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->Bitmap(), direct.Get());
  EXPECT_EQ(fromDirect->Params.FileName, u"d.png");
  EXPECT_EQ(fromDirect->Params.Size, (TSize{3, 2}));
  EXPECT_EQ(fromDirect->Params.PixelFormat, PixelFormatA8R8G8B8);
  fromDirect.Reset();
  EXPECT_EQ(direct->RefCount(), 1);

  auto sys = CreateSysBitmap(2, 2, PixelFormatR8G8B8);
  TRef<TImage> fromSys = ImageFromBitmap(sys.Get(), false, u"s");
  EXPECT_EQ(fromSys->GetBitmap(), sys.Get());
  TRef<TImage> clone = fromSys->Clone();
  EXPECT_EQ(clone->Store, fromSys->Store);
  EXPECT_NE(clone.Get(), fromSys.Get());
}

TEST(SysBitmapStore, ProgressCallbackReachesTheBitmapsItMakes) {
  struct Counter {
    int Calls = 0;
    bool Note(float) { return ++Calls > 0; }
  } counter;
  TRef<TSysBitmap> source = ToBitmap(Random(8, 8, 4, 5), PixelFormatA8R8G8B8);
  auto store = StoreOf(source.Get());
  store->OnProgress = TProgressCallback::Bind<Counter, &Counter::Note>(&counter);
  TBitmap* level1 = store->GetBitmap(1);
  EXPECT_EQ(level1->OnProgress.Data, &counter);
  EXPECT_EQ(store->GetBitmap(0)->OnProgress.Data, &counter);
  EXPECT_GT(counter.Calls, 0);
}

TEST(MipLevelForSize, DeepestLevelStillLargerThanWanted) {
  struct Case {
    TSize Size;
    int W, H, Level;
  };
  const Case cases[] = {{{1000, 1000}, 300, 300, 1}, {{1000, 1000}, 500, 500, 0},
                        {{1000, 10}, 300, 300, 0},   {{1000, 1000}, 1, 1, 9},
                        {{1000, 1000}, 2000, 1, 0},  {{5, 3}, 1, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(MipLevelForSize(c.Size, c.W, c.H), c.Level) << c.Size.cx << "x" << c.Size.cy;
  EXPECT_THROW(MipLevelForSize({10, 10}, 0, 5), EAssertionFailed);
}

namespace {
class TTagA : public TRefObject {};
class TTagB : public TRefObject {};
class TTagA2 : public TTagA {};
}  // namespace

TEST(BitmapStoreTags, OnePerClassFoundByClassOrAncestor) {
  auto bitmap = CreateSysBitmap(1, 1, PixelFormatR8G8B8);
  auto store = StoreOf(bitmap.Get());
  EXPECT_EQ(store->FindTag<TTagA>(), nullptr);
  EXPECT_EQ(store->LockTags(false), nullptr);
  store->UnlockTags();
  EXPECT_EQ(FindStoreTag<TTagA>(nullptr), nullptr);
  auto b = MakeRef<TTagB>();
  auto a2 = MakeRef<TTagA2>();
  store->AddTag(b.Get());
  store->AddTag(a2.Get());
  EXPECT_EQ(store->FindTag<TTagA>(), a2.Get());
  EXPECT_EQ(store->FindTag<TTagB>(), b.Get());
  EXPECT_EQ(store->FindTag<TTagA2>(), a2.Get());
  TList* tags = store->LockTags(false);
  EXPECT_EQ(tags->Count(), 2);
  store->UnlockTags();
  EXPECT_EQ(b->RefCount(), 2);
  store.Reset();
  EXPECT_EQ(b->RefCount(), 1);  // the store's reference went with it
  EXPECT_EQ(a2->RefCount(), 1);
}
