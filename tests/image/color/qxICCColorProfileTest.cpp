#include "image/color/qxICCColorProfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/Lcms2Dll.h"
#include "tests/support/TestSupport.h"

// Last: its TRUE and FALSE macros must not reach the Windows types.
#include <lcms2.h>

namespace kyv {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const fs::path& path) {
  std::string s = kyvtest::ReadFileBytes(path);
  return Bytes(s.begin(), s.end());
}

std::uint8_t Clamp255(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The full 16 × 16 × 16 grid of sRGB levels 0, 17, ... 255 as a 64 × 64 picture; the fourth
// byte of 32-bit pixels varies on its own.
TRef<TSysBitmap> Gradient(TPixelFormat* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(64, 64, format);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      int k = y * 64 + x;
      std::uint8_t r = (k % 16) * 17, g = (k / 16 % 16) * 17, bl = (k / 256) * 17;
      if (format->BytesPerPixel == 3)
        b->View24(y)[x] = TFColor{bl, g, r};
      else
        b->View32(y)[x] = TFColorA{bl, g, r, std::uint8_t(k * 7 + 3)};
    }
  return b;
}

Bytes Snapshot(TSysBitmap* b) {
  Bytes out;
  const int rowBytes = b->Width * b->PixelFormat->BytesPerPixel;
  for (int y = 0; y < b->Height; ++y) out.insert(out.end(), b->View8(y), b->View8(y) + rowBytes);
  return out;
}

// What the reference tool computes for sRGB gradient colours (R G B) into a profile,
// perceptual intent; empty when it fails.
std::vector<std::array<double, 3>> Transicc(const fs::path& from, const fs::path& to,
                                            const std::vector<std::array<int, 3>>& colours,
                                            const kyvtest::TempDir& dir) {
  fs::path input = dir / "in.txt";
  {
    std::ofstream f(input);
    for (const auto& c : colours) f << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
  }
  std::string cmd = "transicc -t0 -n '-i" + from.string() + "' '-o" + to.string() + "' < '" +
                    input.string() + "' 2>/dev/null";
  std::vector<std::array<double, 3>> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  if (pclose(p) != 0) return {};
  std::istringstream in(text);
  std::array<double, 3> v;
  while (in >> v[0] >> v[1] >> v[2]) out.push_back(v);
  return out;
}

bool HaveTransicc() {
  return std::system("command -v transicc >/dev/null 2>&1") == 0;
}

bool IsRGBProfile(const Bytes& bytes) {
  TRef<TLcmsDll> lcms = GetLcms();
  cmsHPROFILE h = LcmsOpenProfileFromMem(lcms.Get(), bytes, 0, std::ssize(bytes));
  if (!h) return false;
  bool rgb = lcms->cmsGetColorSpace(h) == 0x52474220u;
  lcms->cmsCloseProfile(h);
  return rgb;
}

class ICCGradientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitColorUnits();
    if (!HaveTransicc()) KYV_SKIP_MISSING("transicc (liblcms2-utils) not installed");
    sRGBPath = Dir / "srgb.icc";
    Save(sRGBPath, SRGBProfile->Data);
    for (int k = 0; k < 4096; ++k)
      Colours.push_back({(k % 16) * 17, (k / 16 % 16) * 17, (k / 256) * 17});
  }
  static void Save(const fs::path& path, const Bytes& bytes) {
    kyvtest::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
  }

  // Transforms both gradients into the profile and compares every pixel with the tool.
  void Check(const fs::path& profilePath, const Bytes& profile) {
    SCOPED_TRACE(profilePath.filename().string());
    auto expected = Transicc(sRGBPath, profilePath, Colours, Dir);
    ASSERT_EQ(expected.size(), Colours.size());
    for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
      TRef<TSysBitmap> b = Gradient(format);
      TRef<TSysBitmap> original = Gradient(format);
      ASSERT_TRUE(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 64, 64}, TPoint{0, 0}, profile,
                                      SRGBProfile->Data, 0));
      // Little CMS runs 8-bit pixels through 1.14 fixed-point linear light, which cannot
      // resolve the few lowest output levels of a steep destination curve (sRGB red into Adobe
      // RGB has green 1.6 in floating point and 0 in 8 bits; DCI-P3's gamma 2.6 puts such
      // steps up to 4 apart). Those dark-toe channels get that allowance; every other channel
      // must be within 1 of the tool.
      int worst = 0, worstToe = 0;
      for (int k = 0; k < 4096; ++k) {
        int x = k % 64, y = k / 64;
        std::array<std::uint8_t, 3> got;  // R, G, B
        if (format->BytesPerPixel == 3) {
          const TFColor& c = b->View24(y)[x];
          got = {c.R, c.G, c.B};
        } else {
          const TFColorA& c = b->View32(y)[x];
          got = {c.R, c.G, c.B};
          ASSERT_EQ(c.A, original->View32(y)[x].A) << "alpha changed at " << k;
        }
        for (int ch = 0; ch < 3; ++ch) {
          int d = std::abs(int(got[ch]) - Clamp255(expected[k][ch]));
          int& slot = expected[k][ch] < 4.5 ? worstToe : worst;
          slot = std::max(slot, d);
        }
      }
      EXPECT_LE(worst, 1) << format->Name.View();
      EXPECT_LE(worstToe, 4) << format->Name.View();
    }
  }

  kyvtest::TempDir Dir;
  fs::path sRGBPath;
  std::vector<std::array<int, 3>> Colours;
};

TEST_F(ICCGradientTest, IntoAdobeRGBMatchesTheReferenceTool) {
  fs::path path = Dir / "adobe.icc";
  Save(path, AdobeRGBProfile->Data);
  Check(path, AdobeRGBProfile->Data);
}

TEST_F(ICCGradientTest, IntoTheCompactProfilesMatchesTheReferenceTool) {
  KYV_REQUIRE_TESTDATA("icc/compact");
  int rgb = 0, other = 0;
  for (const auto& entry : fs::directory_iterator(kyvtest::TestDataDir() / "icc/compact")) {
    Bytes profile = FileBytes(entry.path());
    ASSERT_FALSE(profile.empty());
    if (IsRGBProfile(profile)) {
      Check(entry.path(), profile);
      ++rgb;
    } else {
      // No transform from RGB pixels into a grey (or CMYK) profile with RGB pixels on both
      // sides can be made: the picture is left as it was.
      TRef<TSysBitmap> b = Gradient(PixelFormatA8R8G8B8);
      Bytes before = Snapshot(b.Get());
      EXPECT_FALSE(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 64, 64}, TPoint{0, 0}, profile,
                                       SRGBProfile->Data, 0));
      EXPECT_EQ(Snapshot(b.Get()), before);
      ++other;
    }
  }
  EXPECT_GE(rgb, 30);
  EXPECT_GE(other, 1);
}

TEST(QxICCColorProfileTest, MalformedProfilesAreRefused) {
  KYV_REQUIRE_TESTDATA("icc/lcms");
  InitColorUnits();
  std::vector<Bytes> bad;
  for (const char* name : {"bad.icc", "toosmall.icc", "bad_mpe.icc"}) {
    bad.push_back(FileBytes(kyvtest::TestDataDir() / "icc/lcms" / name));
    ASSERT_FALSE(bad.back().empty()) << name;
  }
  // Cut and damaged forms of a good profile as well.
  const Bytes& good = AdobeRGBProfile->Data;
  for (std::size_t n : {std::size_t(1), std::size_t(127), std::size_t(200), good.size() - 1})
    bad.emplace_back(good.begin(), good.begin() + n);
  Bytes damaged = good;
  for (std::size_t i = 128; i < 200; ++i) damaged[i] ^= 0x5A;  // the tag table
  bad.push_back(damaged);

  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    for (bool asSource : {true, false}) {
      TRef<TSysBitmap> b = Gradient(PixelFormatA8R8G8B8);
      Bytes before = Snapshot(b.Get());
      const Bytes& from = asSource ? bad[i] : SRGBProfile->Data;
      const Bytes& to = asSource ? SRGBProfile->Data : bad[i];
      EXPECT_FALSE(
          TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 64, 64}, TPoint{0, 0}, to, from, 0));
      EXPECT_EQ(Snapshot(b.Get()), before);
      // Into another bitmap the block is copied unchanged.
      TRef<TSysBitmap> d = CreateSysBitmap(64, 64, PixelFormatA8R8G8B8);
      EXPECT_FALSE(
          TransformBitmapRect(d.Get(), b.Get(), TRect{0, 0, 64, 64}, TPoint{0, 0}, to, from, 0));
      EXPECT_EQ(Snapshot(d.Get()), before);
    }
  }

  // Through the transform object as well.
  TRef<TColorProfile> profile = MakeColorProfile(bad[0], u"bad.icc");
  TRef<TColorTransform> t = CreateColorTransform(profile.Get(), nullptr);
  ASSERT_NE(t, nullptr);
  TRef<TSysBitmap> b = Gradient(PixelFormatR8G8B8);
  Bytes before = Snapshot(b.Get());
  EXPECT_FALSE(t->TransformBitmap(b.Get()));
  EXPECT_EQ(Snapshot(b.Get()), before);
}

TEST(QxICCColorProfileTest, PixelFormatRules) {
  InitColorUnits();
  const Bytes& to = AdobeRGBProfile->Data;
  const Bytes& from = SRGBProfile->Data;
  // Different formats, or sizes other than 24 and 32 bits: false, nothing changes.
  TRef<TSysBitmap> b24 = Gradient(PixelFormatR8G8B8);
  TRef<TSysBitmap> b32 = Gradient(PixelFormatA8R8G8B8);
  Bytes before24 = Snapshot(b24.Get()), before32 = Snapshot(b32.Get());
  EXPECT_FALSE(TransformBitmapRect(b32.Get(), b24.Get(), TRect{0, 0, 8, 8}, {}, to, from, 0));
  EXPECT_FALSE(TransformBitmapRect(b24.Get(), b32.Get(), TRect{0, 0, 8, 8}, {}, to, from, 0));
  EXPECT_EQ(Snapshot(b24.Get()), before24);
  EXPECT_EQ(Snapshot(b32.Get()), before32);
  TRef<TSysBitmap> b16 = CreateSysBitmap(4, 4, PixelFormatR5G6B5);
  EXPECT_FALSE(TransformBitmapRect(b16.Get(), b16.Get(), TRect{0, 0, 4, 4}, {}, to, from, 0));

  // Other channel orders and premultiplied pixels would come out with wrong colours.
  for (TPixelFormat* format : {PixelFormatA8r8g8b8, PixelFormatB8G8R8, PixelFormatA8B8G8R8}) {
    TRef<TSysBitmap> b = CreateSysBitmap(4, 4, format);
    EXPECT_THROW(TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, 4, 4}, {}, to, from, 0),
                 EAssertionFailed)
        << format->Name.View();
  }
  // Nothing left after clipping: false.
  EXPECT_FALSE(TransformBitmapRect(b24.Get(), b24.Get(), TRect{64, 0, 70, 8}, {}, to, from, 0));
  EXPECT_EQ(Snapshot(b24.Get()), before24);
}

// The block of the destination at (x, y) is the source block at (sx, sy) of the snapshot,
// transformed by `convert`; the rest of the destination is as it was.
void ExpectMovedBlock(TSysBitmap* dest, const Bytes& destBefore, const Bytes& sourceBefore,
                      int sourceWidth, int x, int y, int sx, int sy, int w, int h,
                      const Bytes* converted) {
  const int bpp = dest->PixelFormat->BytesPerPixel;
  Bytes now = Snapshot(dest);
  for (int row = 0; row < dest->Height; ++row)
    for (int col = 0; col < dest->Width; ++col) {
      bool inside = col >= x && col < x + w && row >= y && row < y + h;
      for (int c = 0; c < bpp; ++c) {
        std::size_t at = (std::size_t(row) * dest->Width + col) * bpp + c;
        std::uint8_t expected = destBefore[at];
        if (inside) {
          std::size_t from = (std::size_t(row - y + sy) * sourceWidth + (col - x + sx)) * bpp + c;
          expected = converted ? (*converted)[from] : sourceBefore[from];
        }
        ASSERT_EQ(now[at], expected) << "pixel " << col << "," << row << " byte " << c;
      }
    }
}

TEST(QxICCColorProfileTest, BlocksMoveWithOrWithoutATransform) {
  InitColorUnits();
  const Bytes& to = AdobeRGBProfile->Data;
  const Bytes& from = SRGBProfile->Data;
  TRef<TSysBitmap> reference = Gradient(PixelFormatA8R8G8B8);
  ASSERT_TRUE(
      TransformBitmapRect(reference.Get(), reference.Get(), TRect{0, 0, 64, 64}, {}, to, from, 0));
  const Bytes converted = Snapshot(reference.Get());

  struct {
    bool sameBitmap;
    TRect rect;
    TPoint point;
    int x, y, sx, sy, w, h;  // after clipping
  } cases[] = {
      {false, {-3, 5, 10, 15}, {2, 2}, 0, 5, 5, 2, 10, 10},        // clipped on the left
      {false, {60, 60, 70, 70}, {0, 0}, 60, 60, 0, 0, 4, 4},       // clipped on the right
      {true, {11, 12, 41, 40}, {10, 10}, 11, 12, 10, 10, 30, 28},  // lower and right, overlapping
      {true, {10, 10, 40, 40}, {13, 11}, 10, 10, 13, 11, 30, 30},  // upper and left, overlapping
      {true, {5, 20, 35, 30}, {9, 20}, 5, 20, 9, 20, 30, 10},      // same rows, shifted left
      {true, {9, 20, 39, 30}, {5, 20}, 9, 20, 5, 20, 30, 10},      // same rows, shifted right
  };
  for (const auto& c : cases) {
    for (bool transform : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << " same "
                                      << c.sameBitmap << " transform " << transform);
      TRef<TSysBitmap> source = Gradient(PixelFormatA8R8G8B8);
      TRef<TSysBitmap> dest = c.sameBitmap ? source : CreateSysBitmap(64, 64, PixelFormatA8R8G8B8);
      const Bytes sourceBefore = Snapshot(source.Get());
      const Bytes destBefore = Snapshot(dest.Get());
      const Bytes none;
      bool done = TransformBitmapRect(dest.Get(), source.Get(), c.rect, c.point,
                                      transform ? to : none, transform ? from : none, 0);
      EXPECT_EQ(done, transform);
      ExpectMovedBlock(dest.Get(), destBefore, sourceBefore, 64, c.x, c.y, c.sx, c.sy, c.w, c.h,
                       transform ? &converted : nullptr);
    }
  }
}

// Pixels that differ from their neighbours, so that Little CMS's last-pixel shortcut never
// applies and threads sharing one transform would trip over each other's last pixel.
TRef<TSysBitmap> Noise(int width, int height, std::uint32_t seed) {
  TRef<TSysBitmap> b = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (std::uint8_t& byte : std::span(b->View8(y), std::size_t(width) * 4)) {
      seed = seed * 1664525u + 1013904223u;
      byte = std::uint8_t(seed >> 24);
    }
  return b;
}

TEST(QxICCColorProfileTest, TransformsAreBuiltOncePerPairAndShared) {
  InitColorUnits();
  TRef<TLcmsDll> lcms = GetLcms();
  const Bytes& to = AdobeRGBProfile->Data;
  const Bytes& from = SRGBProfile->Data;
  auto cached = [&](const Bytes& source, const Bytes& dest, unsigned type, unsigned flags) {
    return lcms->CachedTransform(source, type, dest, type, INTENT_PERCEPTUAL, flags);
  };
  auto kept = cached(from, to, TYPE_BGRA_8, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(cached(from, to, TYPE_BGRA_8, 0), kept);
  // A copy of the same bytes is the same key.
  EXPECT_EQ(cached(Bytes(from), Bytes(to), TYPE_BGRA_8, 0), kept);
  // Any other part of the key is another transform.
  EXPECT_NE(cached(to, from, TYPE_BGRA_8, 0), kept);
  EXPECT_NE(cached(from, to, TYPE_BGR_8, 0), kept);
  EXPECT_NE(cached(from, to, TYPE_BGRA_8, cmsFLAGS_NOOPTIMIZE), kept);
  EXPECT_EQ(cached(from, Bytes(to.begin(), to.begin() + 100), TYPE_BGRA_8, 0), nullptr);

  // What a transform made on the spot gives, one thread alone.
  const int width = 509, height = 64, rounds = 20;
  std::vector<Bytes> expected;
  {
    cmsSetAdaptationState(0);
    cmsHPROFILE in = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE out = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(t, nullptr);
    for (std::uint32_t seed : {1u, 2u}) {
      TRef<TSysBitmap> b = Noise(width, height, seed);
      for (int y = 0; y < height; ++y) cmsDoTransform(t, b->View8(y), b->View8(y), width);
      expected.push_back(Snapshot(b.Get()));
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
  }

  // Two threads through TransformBitmapRect at once, each on pictures of its own.
  std::vector<int> mismatches(2, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([&, k] {
      for (int r = 0; r < rounds; ++r) {
        TRef<TSysBitmap> b = Noise(width, height, std::uint32_t(k + 1));
        TransformBitmapRect(b.Get(), b.Get(), TRect{0, 0, width, height}, {}, to, from, 0);
        if (Snapshot(b.Get()) != expected[std::size_t(k)]) ++mismatches[std::size_t(k)];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
  // They ran the one transform kept for the pair.
  EXPECT_EQ(cached(from, to, TYPE_BGRA_8, 0), kept);
}

TEST(QxICCColorProfileTest, BindingHelpers) {
  TRef<TLcmsDll> lcms = GetLcms();
  ASSERT_TRUE(lcms->Loaded());
  EXPECT_EQ(GetLcms().Get(), lcms.Get());
  TRef<TLcmsDll> fresh = GetLcms(true);
  EXPECT_NE(fresh.Get(), lcms.Get());
  EXPECT_TRUE(lcms->Loaded());  // the old one lives on while held

  InitColorUnits();
  const Bytes& p = SRGBProfile->Data;
  const auto n = std::ssize(p);
  struct {
    std::int64_t start, count;
    bool opens;
  } cases[] = {{0, n, true},   {-5, n, true},  {0, n + 100, true}, {0, 0, false},
               {0, -1, false}, {n, 10, false}, {10, n, false},     {0, 100, false}};
  for (const auto& c : cases) {
    cmsHPROFILE h = LcmsOpenProfileFromMem(fresh.Get(), p, c.start, c.count);
    EXPECT_EQ(h != nullptr, c.opens) << c.start << " " << c.count;
    if (h) fresh->cmsCloseProfile(h);
  }
  EXPECT_EQ(LcmsOpenProfileFromMem(nullptr, p, 0, n), nullptr);

  EXPECT_EQ(MakeLcmsFlags(false, 0, false), 0u);
  EXPECT_EQ(MakeLcmsFlags(true, 0, false), 0x2000u);
  EXPECT_EQ(MakeLcmsFlags(false, 1, false), 0x100u);
  EXPECT_EQ(MakeLcmsFlags(false, 2, true), 0x600u);
  EXPECT_EQ(MakeLcmsFlags(true, 3, false), 0x2800u);
  EXPECT_EQ(MakeLcmsFlags(false, 4, false), 0u);
}

}  // namespace
}  // namespace kyv
