// Colour transforms between built-in profiles, asked for pair after pair and again, against
// Little CMS run directly with one transform made per pair (perceptual intent, no flags,
// adaptation state 0, blue-green-red(-extra) rows); the fourth byte stays as it was. Profiles
// made and released in turn, and profiles Little CMS refuses, must not borrow another pair's
// transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "tests/image/probes/ProbeSupport.h"

// Last: the library's TRUE and FALSE macros would break the platform's constants.
#include <lcms2.h>

namespace kyv {
namespace {

using probe::Pixels;

// A 24-bit row is 37 × 3 = 111 bytes, not a multiple of four, so the rows of a bitmap need not lie
// back to back. W is above 8, which leaves room for all eight cube corners in row 0.
constexpr int W = 37, H = 11;

// The bytes depend only on the depth and the seed, so a test can build its input once and compare
// against it later.
Pixels TransformPattern(int bpp, std::uint32_t seed) {
  Pixels p{W, H, bpp, std::vector<std::uint8_t>(std::size_t(W) * H * bpp)};
  // One running index feeds the sample, so the fourth byte of 32-bit pixels varies too. The corner
  // loop then overwrites three bytes of the first eight pixels, bit c of i choosing byte c: i = 5
  // (binary 101) gives 255, 0, 255, which is full blue and red without green.
  for (std::size_t i = 0; i < p.Bytes.size(); ++i)
    p.Bytes[i] = std::uint8_t(probe::Sample(int(i), 0, 0, seed));
  // The corners of the cube too.
  for (int i = 0; i < 8 && i < W; ++i)
    for (int c = 0; c < 3; ++c) p.At(i, 0)[c] = (i >> c & 1) ? 255 : 0;
  return p;
}

// TransformBitmap changes its bitmap in place, so the tests make a new one for each transform and
// keep the Pixels as the untouched input. A Bpp other than 4 is taken as 24-bit.
TRef<TSysBitmap> BitmapOf(const Pixels& p) {
  TRef<TSysBitmap> b =
      CreateSysBitmap(p.Width, p.Height, p.Bpp == 4 ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  // Copied through ScanLines row by row, so nothing is assumed about the spacing or order of the
  // rows in memory.
  for (int y = 0; y < p.Height; ++y)
    std::copy_n(p.At(0, y), std::size_t(p.Width) * p.Bpp, b->ScanLines[y]);
  return b;
}

// Little CMS over the rows, with one transform per (source bytes, destination bytes, width).
class TReferenceTransform {
 public:
  // The map owns its transforms; their profiles were already closed in Get.
  ~TReferenceTransform() {
    for (auto& [key, t] : FTransforms) cmsDeleteTransform(t);
  }
  // Takes the pixels by value and returns a new set, so the caller's input stays usable. Source
  // and destination rows share one layout, that of p.Bpp.
  Pixels Apply(const TColorProfile* source, const TColorProfile* dest, Pixels p) {
    cmsHTRANSFORM t = Get(source->Data, dest->Data, p.Bpp);
    // Created with flags 0, the transform skips the extra channel and does not write it, so the
    // copy made here is what carries the fourth byte over.
    Pixels out = p;  // the fourth byte is the input's
    for (int y = 0; y < p.Height; ++y) cmsDoTransform(t, p.At(0, y), out.At(0, y), p.Width);
    return out;
  }

 private:
  // Finds or makes the transform for two profiles given by their bytes. The map has no lock, so a
  // reference is used from one thread only: the threaded tests compute their expected pixels
  // before starting any thread.
  cmsHTRANSFORM Get(const std::vector<std::uint8_t>& s, const std::vector<std::uint8_t>& d,
                    int bpp) {
    // The key is the profiles' whole contents, not their addresses. A new profile at a released
    // one's address cannot meet a stale entry, and two objects with equal bytes share one.
    auto key = std::make_tuple(s, d, bpp);
    auto found = FTransforms.find(key);
    if (found != FTransforms.end()) return found->second;
    // This is a setting of the library, not of one transform. cmsCreateTransform reads it while
    // building, so it has to be set first.
    cmsSetAdaptationState(0.0);
    cmsHPROFILE sp = cmsOpenProfileFromMem(s.data(), cmsUInt32Number(s.size()));
    cmsHPROFILE dp = cmsOpenProfileFromMem(d.data(), cmsUInt32Number(d.size()));
    EXPECT_TRUE(sp && dp);
    cmsUInt32Number format = bpp == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
    cmsHTRANSFORM t = cmsCreateTransform(sp, format, dp, format, INTENT_PERCEPTUAL, 0);
    EXPECT_TRUE(t);
    // A finished transform no longer needs its profiles, so both are closed at once and only the
    // transform is kept.
    cmsCloseProfile(sp);
    cmsCloseProfile(dp);
    FTransforms[key] = t;
    return t;
  }
  std::map<std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, int>, cmsHTRANSFORM>
      FTransforms;
};

// Four pairs at two depths over three rounds make 24 transforms, and rounds two and three come
// back to pairs already used. The last pair shares its source with the second and its destination
// with the third, so a transform looked up by one side alone would give wrong pixels.
TEST(ColorTransformProbe, PairsInTurnGiveLittleCmsPixelsEveryTime) {
  InitColorUnits();
  TReferenceTransform reference;
  const std::pair<TColorProfile*, TColorProfile*> pairs[] = {
      {SRGBProfile, AdobeRGBProfile},
      {AdobeRGBProfile, SRGBProfile},
      {SRGBProfile, VazuvOVOProfile},
      {AdobeRGBProfile, VazuvOVOProfile},
  };
  std::uint32_t seed = 1;
  for (int round = 0; round < 3; ++round)
    for (const auto& [source, dest] : pairs)
      for (int bpp : {4, 3}) {
        SCOPED_TRACE("round " + std::to_string(round) + " " +
                     std::string(source->Name.begin(), source->Name.end()) + " to " +
                     std::string(dest->Name.begin(), dest->Name.end()) + " " +
                     std::to_string(bpp * 8) + " bits");
        // The seed moves on each time, so a repeated pair meets new pixels and a result left from
        // an earlier round would not match.
        Pixels in = TransformPattern(bpp, seed++);
        TRef<TSysBitmap> bitmap = BitmapOf(in);
        TRef<TColorTransform> transform = CreateColorTransform(source, dest);
        ASSERT_TRUE(transform);
        EXPECT_TRUE(transform->TransformBitmap(bitmap.Get()));
        EXPECT_TRUE(
            probe::SamePixels(reference.Apply(source, dest, in), probe::ReadPixels(bitmap.Get())));
      }
}

// Threads transforming with two pairs at once, each many times: Little CMS's pixels each time.
TEST(ColorTransformProbe, PairsUsedFromSeveralThreadsAtOnce) {
  InitColorUnits();
  TReferenceTransform reference;
  const std::pair<TColorProfile*, TColorProfile*> pairs[] = {{SRGBProfile, AdobeRGBProfile},
                                                             {AdobeRGBProfile, VazuvOVOProfile}};
  Pixels in = TransformPattern(4, 123);
  // Computed before the threads start, and only read by them afterwards.
  const Pixels want[2] = {reference.Apply(pairs[0].first, pairs[0].second, in),
                          reference.Apply(pairs[1].first, pairs[1].second, in)};
  // One counter per thread: each thread writes only its own slot, so no atomics are needed, and
  // the totals are checked on the main thread after the joins.
  int wrong[4] = {};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 25; ++round) {
          // Neighbouring threads use different pairs in the same round and swap in the next:
          // threads 0 and 2 begin with pair 0 while 1 and 3 begin with pair 1.
          const auto& [source, dest] = pairs[(t + round) % 2];
          TRef<TSysBitmap> bitmap = BitmapOf(in);
          TRef<TColorTransform> transform = CreateColorTransform(source, dest);
          // The order of the tests matters: a null transform counts as wrong before it can be
          // dereferenced, and the pixels are read only after the transform has run.
          if (!transform || !transform->TransformBitmap(bitmap.Get()) ||
              !probe::SamePixels(want[(t + round) % 2], probe::ReadPixels(bitmap.Get())))
            ++wrong[t];
        }
      });
    // Joining comes before the vector is destroyed, since destroying a thread that is still
    // joinable ends the program, and before the counters are read.
    for (std::thread& th : threads) th.join();
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Profiles of their own bytes (Little CMS's RGB profiles of several tone curves).
std::vector<std::uint8_t> GammaProfile(double gamma) {
  // The D65 white point and the sRGB primaries are the same for every call, so the profiles differ
  // through their tone curve alone.
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  // All three channels point to one curve, which is why it is freed once, after the profile has
  // been saved and closed.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  // The first save, without a buffer, only reports the size needed; the second fills the vector.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

// More pairs than any small cache of transforms holds, used by several threads at once in
// different orders: every result is Little CMS's.
TEST(ColorTransformProbe, ManyPairsFromSeveralThreadsAtOnce) {
  InitColorUnits();
  TReferenceTransform reference;
  std::vector<TRef<TColorProfile>> profiles;
  // Gammas run from 1.0 to 1.0 + 13 × 0.15 = 2.95, giving fourteen different destinations for the
  // one source.
  for (int i = 0; i < 14; ++i)
    profiles.push_back(MakeColorProfile(GammaProfile(1.0 + i * 0.15), u"gamma"));
  Pixels in = TransformPattern(4, 321);
  std::vector<Pixels> want;
  for (auto& p : profiles) want.push_back(reference.Apply(SRGBProfile, p.Get(), in));
  int wrong[4] = {};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 42; ++round) {
          // Thread t starts at 5t and steps by t + 1, modulo 14. In 42 rounds threads 0 and 2 pass
          // through all fourteen profiles three times; threads 1 and 3, with even steps, pass
          // through the seven odd ones six times.
          int i = (round * (t + 1) + t * 5) % 14;
          TRef<TSysBitmap> bitmap = BitmapOf(in);
          TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, profiles[i].Get());
          if (!transform || !transform->TransformBitmap(bitmap.Get()) ||
              !probe::SamePixels(want[i], probe::ReadPixels(bitmap.Get())))
            ++wrong[t];
        }
      });
    for (std::thread& th : threads) th.join();
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ColorTransformProbe, ProfilesMadeAndReleasedInTurnKeepTheirOwnTransforms) {
  InitColorUnits();
  TReferenceTransform reference;
  Pixels in = TransformPattern(4, 99);
  for (int i = 0; i < 12; ++i) {
    // Every third turn the destination is a separate object holding sRGB's own bytes. It must
    // still get a transform, unlike the same object on both sides, which gets none.
    TColorProfile* model = i % 3 == 0   ? AdobeRGBProfile
                           : i % 3 == 1 ? VazuvOVOProfile
                                        : SRGBProfile;
    SCOPED_TRACE("turn " + std::to_string(i));
    // A new object each time: the released one's memory may come back for the next.
    TRef<TColorProfile> dest = MakeColorProfile(model->Data, u"probe");
    TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, dest.Get());
    ASSERT_TRUE(transform);
    TRef<TSysBitmap> bitmap = BitmapOf(in);
    EXPECT_TRUE(transform->TransformBitmap(bitmap.Get()));
    // The reference is keyed by bytes, so passing the model instead of dest gives the same pixels,
    // and three transforms serve all twelve turns.
    EXPECT_TRUE(probe::SamePixels(reference.Apply(SRGBProfile, model, in),
                                  probe::ReadPixels(bitmap.Get())));
  }
}

// Single colours into a profile: the 32 × 32 × 32 grid of sRGB levels 8n + n div 4 put through
// Little CMS once, then interpolated in integers along red, green and blue.
TEST(ColorTransformProbe, SingleColoursAreInterpolatedInTheProfilesGrid) {
  InitColorUnits();
  TReferenceTransform reference;
  // Spreads 0 to 31 over the full byte range: 0 gives 0, 4 gives 33 and 31 gives 248 + 7 = 255.
  auto level = [](int n) { return std::uint8_t(8 * n + n / 4); };
  for (TColorProfile* model : {AdobeRGBProfile, VazuvOVOProfile}) {
    SCOPED_TRACE(std::string(model->Name.begin(), model->Name.end()));
    TRef<TColorProfile> profile = MakeColorProfile(model->Data, u"probe");
    // The cube is laid out flat: red runs along a row, and the row number is blue × 32 + green,
    // which at() below relies on.
    Pixels grid{32, 1024, 3, std::vector<std::uint8_t>(32 * 1024 * 3)};
    for (int row = 0; row < 1024; ++row)
      for (int r = 0; r < 32; ++r) {
        std::uint8_t* p = grid.At(r, row);
        p[0] = level(row / 32);
        p[1] = level(row % 32);
        p[2] = level(r);
      }
    grid = reference.Apply(SRGBProfile, model, grid);
    using Colour = std::array<int, 3>;
    // The two ends return a grid value exactly. Between them the division truncates towards zero,
    // so falling values round differently from rising ones: halfway (f = 32768), 10 to 20 gives 15
    // but 20 to 10 gives 16, where a right shift would give 15.
    auto lerp = [](const Colour& a, const Colour& b, int f) {
      if (f == 0) return a;
      if (f == 0xFFFF) return b;
      Colour c;
      for (int i = 0; i < 3; ++i) c[i] = a[i] + ((b[i] - a[i]) * f + 32767) / 65536;
      return c;
    };
    // 7967 is 31 × 65536 / 255 rounded down, so p is the grid position in 16.16 fixed point.
    // Adding the index makes up for the rounding: 255 gives p = 2031585, index 30 and fraction
    // 65505 + 30 = 0xFFFF, which lerp turns into exactly node 31.
    auto split = [](int v, int& index, int& f) {
      int p = v * 7967;
      index = p >> 16;
      f = ((p & 0xFFFF) + index) % 65536;
    };
    for (int i = 0; i < 300; ++i) {
      TFColor in{std::uint8_t(probe::Sample(i, 0, 0, 3)), std::uint8_t(probe::Sample(i, 0, 1, 3)),
                 std::uint8_t(probe::Sample(i, 0, 2, 3))};
      if (i < 8)
        in = {std::uint8_t(i & 1 ? 255 : 0), std::uint8_t(i & 2 ? 255 : 0),
              std::uint8_t(i & 4 ? 255 : 0)};
      int bi, bf, gi, gf, ri, rf;
      split(in.B, bi, bf);
      split(in.G, gi, gf);
      split(in.R, ri, rf);
      auto at = [&](int b, int g, int r) {
        const std::uint8_t* p = grid.At(r, b * 32 + g);
        return Colour{p[0], p[1], p[2]};
      };
      // Red is interpolated first, then green, then blue: seven steps over eight grid points. Each
      // step rounds to whole numbers, so another order could give other results.
      auto red = [&](int b, int g) {
        return lerp(at(b, g, ri), at(b, g, std::min(ri + 1, 31)), rf);
      };
      auto green = [&](int b) { return lerp(red(b, gi), red(b, std::min(gi + 1, 31)), gf); };
      Colour want = lerp(green(bi), green(std::min(bi + 1, 31)), bf);
      TFColor out;
      ConvertColorToProfile(profile.Get(), out, in);
      EXPECT_EQ((Colour{out.B, out.G, out.R}), want)
          << "in " << int(in.B) << " " << int(in.G) << " " << int(in.R);
    }
  }
  // sRGB itself needs no conversion: colours come back unchanged.
  TFColor out;
  ConvertColorToProfile(SRGBProfile, out, TFColor{1, 128, 254});
  EXPECT_EQ(out, (TFColor{1, 128, 254}));
}

TEST(ColorTransformProbe, RefusedProfilesLeaveThePictureAndNoTransformIsNeededForOneProfile) {
  InitColorUnits();
  Pixels in = TransformPattern(4, 7);
  // One is no profile at all; the other is only the 128-byte header of a real one, without the tag
  // table that follows it.
  const std::vector<std::uint8_t> refused[] = {
      std::vector<std::uint8_t>(200, 0x41),
      std::vector<std::uint8_t>(AdobeRGBProfile->Data.begin(), AdobeRGBProfile->Data.begin() + 128),
  };
  TReferenceTransform reference;
  for (const auto& bytes : refused) {
    TRef<TColorProfile> bad = MakeColorProfile(bytes, u"refused");
    // The refused profile is tried as destination and then as source.
    for (auto [source, dest] : {std::pair<TColorProfile*, TColorProfile*>{SRGBProfile, bad.Get()},
                                {bad.Get(), AdobeRGBProfile}}) {
      TRef<TColorTransform> transform = CreateColorTransform(source, dest);
      // Creating the transform succeeds even with a refused profile; the refusal shows only when a
      // bitmap is transformed, as false with the pixels unchanged.
      ASSERT_TRUE(transform);
      TRef<TSysBitmap> bitmap = BitmapOf(in);
      EXPECT_FALSE(transform->TransformBitmap(bitmap.Get()));
      EXPECT_TRUE(probe::SamePixels(in, probe::ReadPixels(bitmap.Get())));
    }
    // A good pair right after a refused one is still transformed.
    TRef<TSysBitmap> bitmap = BitmapOf(in);
    EXPECT_TRUE(CreateColorTransform(SRGBProfile, AdobeRGBProfile)->TransformBitmap(bitmap.Get()));
    EXPECT_TRUE(probe::SamePixels(reference.Apply(SRGBProfile, AdobeRGBProfile, in),
                                  probe::ReadPixels(bitmap.Get())));
  }
  // A null result here means that there is nothing to convert, so callers have to test for it
  // before use.
  EXPECT_FALSE(CreateColorTransform(SRGBProfile, SRGBProfile));
  EXPECT_FALSE(CreateColorTransform(AdobeRGBProfile, AdobeRGBProfile));
}

}  // namespace
}  // namespace kyv
