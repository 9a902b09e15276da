/*
 * Checks colour profiles from creation to use: recognising sRGB, holding the display profile,
 * building transforms through a chain of factories, and converting single colours through a lookup
 * table that is built on first use. Much of what is tested is process-wide state, namely the
 * built-in profiles, the display profile, the installed factory and the reader table. Tests that
 * use the built-in profiles call InitColorUnits first. Those that replace the display profile, the
 * factory or the reader table put the earlier one back at the end, because later tests rely on it.
 */
#include "image/color/qxColorProfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/Lcms2Dll.h"
#include "image/color/qxICCColorProfile.h"

namespace kyv {
namespace {

std::vector<std::uint8_t> ProfileBytes(const TColorProfile* p) {
  return p->Data;
}

TEST(QxColorProfileTest, BuiltInProfilesAreDistinctValidDisplayProfiles) {
  InitColorUnits();
  struct {
    TColorProfile* profile;
    const char16_t* name;
    std::uint32_t version;  // major and minor from the header
  } cases[] = {{SRGBProfile, u"sRGB", 0x0210},
               {YUVSRGBProfile, u"YUVsRGB", 0x0210},
               {AdobeRGBProfile, u"AdobeRGB", 0x0210},
               {VazuvOVOProfile, u"VazuvOVO", 0x0240}};
  TRef<TLcmsDll> lcms = GetLcms();
  for (const auto& c : cases) {
    ASSERT_NE(c.profile, nullptr);
    EXPECT_EQ(c.profile->Name, c.name);
    const auto& d = c.profile->Data;
    ASSERT_GE(d.size(), 128u);
    // The profile header begins with its own total size, high byte first. d[0] is widened before
    // the shift because a byte promotes to int, where a value of 128 or more shifted by 24 would
    // reach the sign bit.
    EXPECT_EQ((std::uint32_t(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3]), d.size());
    EXPECT_EQ((std::uint32_t(d[8]) << 8 | d[9]), c.version);
    cmsHPROFILE h = LcmsOpenProfileFromMem(lcms.Get(), d, 0, std::ssize(d));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lcms->cmsGetColorSpace(h), 0x52474220u);   // 'RGB '
    EXPECT_EQ(lcms->cmsGetDeviceClass(h), 0x6D6E7472u);  // 'mntr'
    lcms->cmsCloseProfile(h);
  }
  // Two objects with equal bytes: the transform test below depends on this pair to show that
  // profiles are compared by object and not by content.
  EXPECT_NE(SRGBProfile, YUVSRGBProfile);
  EXPECT_EQ(ProfileBytes(SRGBProfile), ProfileBytes(YUVSRGBProfile));
}

TEST(QxColorProfileTest, CreateColorProfileRecognisesSRGBByItsDescription) {
  InitColorUnits();
  EXPECT_EQ(CreateColorProfile({}, u"none"), nullptr);

  // Counts are compared with a baseline, since the built-in profile already has holders. The inner
  // scope ends p's life, so its reference must be gone by the check after it.
  std::int32_t before = SRGBProfile->RefCount();
  {
    TRef<TColorProfile> p = CreateColorProfile(SRGBProfile->Data, u"photo.jpg");
    EXPECT_EQ(p.Get(), SRGBProfile);
    EXPECT_EQ(SRGBProfile->RefCount(), before + 1);
  }
  EXPECT_EQ(SRGBProfile->RefCount(), before);

  // The description counts only within the first 512 bytes.
  const std::string desc = "sRGB IEC61966-2.1";
  std::vector<std::uint8_t> late(600, 0);
  // The description has 17 characters, so it starts at 512 - 17 + 1 = 496 and its last character
  // lands on index 512, the first byte outside the window.
  std::copy(desc.begin(), desc.end(), late.begin() + 512 - desc.size() + 1);
  TRef<TColorProfile> other = CreateColorProfile(late, u"late");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other.Get(), SRGBProfile);
  EXPECT_EQ(other->Name, u"late");
  EXPECT_EQ(other->Data, late);
  std::vector<std::uint8_t> early = late;
  // One byte earlier it fills 495 to 511 and just fits, which is enough for the shared sRGB object
  // to come back instead of a new profile.
  std::copy(desc.begin(), desc.end(), early.begin() + 512 - desc.size());
  EXPECT_EQ(CreateColorProfile(early, u"early").Get(), SRGBProfile);

  const std::uint8_t raw[] = {1, 2, 3};
  TRef<TColorProfile> made = MakeColorProfile(raw, u"raw");
  EXPECT_EQ(made->Data, (std::vector<std::uint8_t>{1, 2, 3}));
  // Making a profile neither checks the bytes nor builds the table; three meaningless bytes are
  // accepted, and LutTried stays false until a conversion asks for the table.
  EXPECT_FALSE(made->LutTried);
  EXPECT_EQ(made->Lut, nullptr);
}

TEST(QxColorProfileTest, DisplayProfileReferences) {
  InitColorUnits();
  EXPECT_EQ(GetDisplayColorProfile(), SRGBProfile);
  TRef<TColorProfile> p = MakeColorProfile(AdobeRGBProfile->Data, u"display");
  SetDisplayColorProfile(p.Get(), false);
  // One reference is p's and one the display's: with false as second argument the display adds its
  // own and the caller keeps his.
  EXPECT_EQ(p->RefCount(), 2);
  EXPECT_EQ(GetDisplayColorProfile(), p.Get());
  // Handing over: the display takes the caller's reference.
  TColorProfile* q = new TColorProfile(u"handed", AdobeRGBProfile->Data);  // handed over
  q->AddRef();  // the test's own, to watch the count
  SetDisplayColorProfile(q, true);
  // Replacing the display profile released the display's reference to the old one.
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(q->RefCount(), 2);
  SetDisplayColorProfile(nullptr, false);
  EXPECT_EQ(q->RefCount(), 1);
  // q is a raw pointer, so the reference added by hand above has to be released by hand too.
  q->Free();
  EXPECT_EQ(GetDisplayColorProfile(), SRGBProfile);
}

TEST(QxColorProfileTest, CreateColorTransformOnlyWhenAConversionIsNeeded) {
  InitColorUnits();
  ASSERT_EQ(GetDisplayColorProfile(), SRGBProfile);
  EXPECT_EQ(CreateColorTransform(nullptr, nullptr), nullptr);  // sRGB to sRGB
  EXPECT_EQ(CreateColorTransform(SRGBProfile, nullptr), nullptr);
  EXPECT_EQ(CreateColorTransform(AdobeRGBProfile, AdobeRGBProfile), nullptr);

  // A null source stands for sRGB, as the Source check below shows.
  TRef<TColorTransform> t = CreateColorTransform(nullptr, AdobeRGBProfile);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(dynamic_cast<TICCColorTransform*>(t.Get()), nullptr);
  EXPECT_EQ(t->Source.Get(), SRGBProfile);
  EXPECT_EQ(t->Destination.Get(), AdobeRGBProfile);

  // Same bytes, another object: a transform all the same.
  EXPECT_NE(CreateColorTransform(YUVSRGBProfile, nullptr), nullptr);

  // Towards the display profile when no destination is given.
  SetDisplayColorProfile(VazuvOVOProfile, false);
  TRef<TColorTransform> toDisplay = CreateColorTransform(nullptr, nullptr);
  // Reset before the assertion, which would leave the test early and let the changed display
  // profile leak into later tests. The transform keeps the destination it was created with.
  SetDisplayColorProfile(nullptr, false);
  ASSERT_NE(toDisplay, nullptr);
  EXPECT_EQ(toDisplay->Destination.Get(), VazuvOVOProfile);
}

// A factory in front of the ICC one, as later start-ups install theirs.
TColorTransformFactoryFunc PreviousFactory = nullptr;
// The source profile for which FrontFactory answers with the shared empty transform; other sources
// are passed down the chain.
TColorProfile* EmptyFor = nullptr;
int FrontCalls = 0;

// Counts its calls, then either answers itself or forwards to the factory it replaced. The two
// extra arguments must arrive as 0 from CreateColorTransform.
TRef<TColorTransform> FrontFactory(TColorProfile* source, TColorProfile* destination,
                                   std::intptr_t a, std::intptr_t b) {
  ++FrontCalls;
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  if (source == EmptyFor) return GetEmptyColorTransform();
  return PreviousFactory ? PreviousFactory(source, destination, a, b) : nullptr;
}

TEST(QxColorProfileTest, FactoryChainAndEmptyTransforms) {
  // Installing returns the factory that was in place, which is both the next link of the chain and
  // what must be reinstalled at the end.
  PreviousFactory = InstallColorTransformFactory(FrontFactory);
  EXPECT_EQ(PreviousFactory, ICCTransformFactory);
  EmptyFor = AdobeRGBProfile;
  const std::int32_t sharedRefs = SharedEmptyTransform->RefCount();
  // An empty transform means "nothing to convert": it stops the chain before the ICC factory, and
  // the caller receives null.
  EXPECT_EQ(CreateColorTransform(AdobeRGBProfile, VazuvOVOProfile), nullptr);
  EXPECT_EQ(SharedEmptyTransform->RefCount(), sharedRefs);  // the empty answer was released
  TRef<TColorTransform> t = CreateColorTransform(VazuvOVOProfile, AdobeRGBProfile);
  EXPECT_NE(dynamic_cast<TICCColorTransform*>(t.Get()), nullptr);
  EXPECT_EQ(FrontCalls, 2);
  EXPECT_EQ(InstallColorTransformFactory(PreviousFactory), FrontFactory);

  TRef<TColorTransform> empty = GetEmptyColorTransform();
  EXPECT_EQ(empty.Get(), SharedEmptyTransform);
  EXPECT_EQ(empty->Source, nullptr);
  EXPECT_FALSE(empty->TransformBitmap(nullptr));

  try {
    // The ICC factory accepts no null destination. CreateColorTransform has to put in the display
    // profile before it calls the chain.
    ICCTransformFactory(SRGBProfile, nullptr, 0, 0);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (qxICCColorProfile, line 62)");
  }
}

// A 32 × 1024 table filled by a function of the grid indices.
template <class F>
TRef<TSysBitmap> MakeLut(F value) {
  TRef<TSysBitmap> lut = CreateSysBitmap(32, 1024, PixelFormatR8G8B8);
  // Blue and green together choose the row and red the column: bi 2, gi 3, ri 4 goes to row 2 * 32
  // + 3 = 67, column 4.
  for (int bi = 0; bi < 32; ++bi)
    for (int gi = 0; gi < 32; ++gi)
      for (int ri = 0; ri < 32; ++ri) lut->View24(bi * 32 + gi)[ri] = value(bi, gi, ri);
  return lut;
}

// Spreads a grid index 0 to 31 over 0 to 255 with both ends exact: 0 gives 0, 12 gives 96 + 3 =
// 99, 31 gives 248 + 7 = 255.
std::uint8_t Level(int n) {
  return static_cast<std::uint8_t>(8 * n + n / 4);
}

TEST(QxColorProfileTest, LookupInterpolatesTheGrid) {
  InitBitmapUnits();
  // Arbitrary entries: inputs 0 and 255 hit them exactly, on every axis.
  auto noise = [](int bi, int gi, int ri) {
    // Unsigned arithmetic wraps by definition, so the same indices give the same entry each time
    // and the expected colour can simply be computed again.
    unsigned h = (bi * 1103u + gi * 12345u + ri * 2654435761u) >> 7;
    return TFColor{std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16)};
  };
  TRef<TSysBitmap> lut = MakeLut(noise);
  for (int b : {0, 255})
    for (int g : {0, 255})
      for (int r : {0, 255}) {
        TFColor in{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)};
        // Dividing by 8 turns 0 into grid index 0 and 255 into 31, the two ends where no neighbour
        // is mixed in.
        EXPECT_EQ(LookupColorLut(lut.Get(), in), noise(b / 8, g / 8, r / 8))
            << b << "," << g << "," << r;
      }

  // The identity table gives back every value within one step, on every axis. Hand-computed:
  // 100: p = 796700, cell 12, f = 10268 + 12; 99 + (8 × 10280 + 32767) div 65536 = 100.
  // 19: cell 2, f = 20301 + 2; 16 + (8 × 20303 + 32767) div 65536 = 18.
  TRef<TSysBitmap> identity = MakeLut([](int bi, int gi, int ri) {
    return TFColor{Level(bi), Level(gi), Level(ri)};
  });
  EXPECT_EQ(LookupColorLut(identity.Get(), TFColor{100, 19, 255}), (TFColor{100, 18, 255}));
  for (int v = 0; v < 256; ++v) {
    auto u = std::uint8_t(v);
    // Green runs against blue and red, so a lookup that swapped green with another axis would miss
    // by far more than one step.
    TFColor out = LookupColorLut(identity.Get(), TFColor{u, std::uint8_t(255 - v), u});
    EXPECT_LE(std::abs(out.B - v), 1) << v;
    EXPECT_LE(std::abs(out.G - (255 - v)), 1) << v;
    EXPECT_LE(std::abs(out.R - v), 1) << v;
  }
}

TEST(QxColorProfileTest, ConvertColorToProfile) {
  InitColorUnits();
  // Into sRGB: unchanged, and no table is ever built.
  TFColor out;
  ConvertColorToProfile(SRGBProfile, out, TFColor{10, 20, 30});
  EXPECT_EQ(out, (TFColor{10, 20, 30}));
  // LutTried set with a null Lut is a remembered answer: no table, pass the colour through. The
  // refused profile at the end of this test ends in the same state.
  EXPECT_TRUE(SRGBProfile->LutTried);
  EXPECT_EQ(SRGBProfile->Lut, nullptr);
  // Nil without a display profile: unchanged.
  ConvertColorToProfile(nullptr, out, TFColor{1, 2, 3});
  EXPECT_EQ(out, (TFColor{1, 2, 3}));

  // The rotated display: red shows as blue, green as red, blue as green (in B, G, R order).
  struct {
    TFColor in, expected;
  } cases[] = {{{0, 0, 255}, {255, 0, 0}},
               {{0, 255, 0}, {0, 0, 255}},
               {{255, 0, 0}, {0, 255, 0}},
               {{255, 255, 255}, {255, 255, 255}},
               {{0, 0, 0}, {0, 0, 0}}};
  SetDisplayColorProfile(VazuvOVOProfile, false);
  for (const auto& c : cases) {
    ConvertColorToProfile(nullptr, out, c.in);
    EXPECT_LE(std::abs(out.B - c.expected.B), 1);
    EXPECT_LE(std::abs(out.G - c.expected.G), 1);
    EXPECT_LE(std::abs(out.R - c.expected.R), 1);
  }
  // Put back before the assertion on the table below can end the test.
  SetDisplayColorProfile(nullptr, false);
  EXPECT_TRUE(VazuvOVOProfile->LutTried);
  ASSERT_NE(VazuvOVOProfile->Lut, nullptr);
  // 32 levels for each of three channels make 32768 entries, laid out as 1024 rows of 32.
  EXPECT_EQ(VazuvOVOProfile->Lut->Width, 32);
  EXPECT_EQ(VazuvOVOProfile->Lut->Height, 1024);

  // A profile Little CMS refuses gets no table: colours pass unchanged.
  TRef<TColorProfile> broken = MakeColorProfile(std::vector<std::uint8_t>(200, 7), u"broken");
  ConvertColorToProfile(broken.Get(), out, TFColor{40, 50, 60});
  EXPECT_EQ(out, (TFColor{40, 50, 60}));
  EXPECT_TRUE(broken->LutTried);
  EXPECT_EQ(broken->Lut, nullptr);
}

TEST(QxColorProfileTest, TableIsBuiltOnceAcrossThreads) {
  InitColorUnits();
  // A new object with Adobe RGB's bytes, so its table is certain not to exist yet when the threads
  // start; the built-in object may have one from elsewhere.
  TRef<TColorProfile> profile = MakeColorProfile(AdobeRGBProfile->Data, u"shared");
  constexpr int Threads = 6;
  std::array<TFColor, Threads> results;
  std::array<TSysBitmap*, Threads> tables{};
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only the slots of its own i, captured by value, so the test needs no
      // lock; only the building of the table is contested.
      ConvertColorToProfile(profile.Get(), results[i], TFColor{0, 0, 255});
      tables[i] = profile->Lut.Get();
    });
  for (auto& t : threads) t.join();
  // Checked first, because six null pointers would also be equal to one another.
  ASSERT_NE(tables[0], nullptr);
  for (int i = 1; i < Threads; ++i) {
    EXPECT_EQ(tables[i], tables[0]);
    EXPECT_EQ(results[i], results[0]);
  }
  // sRGB red in Adobe RGB is about (R 219, G 0, B 0).
  EXPECT_NEAR(results[0].R, 219, 2);
  EXPECT_LE(results[0].G, 2);
  EXPECT_LE(results[0].B, 2);
}

// Serves only as an address to register and compare; the test never calls it.
TRef<TColorProfile> ReaderA(TStream*, const std::u16string&) {
  return nullptr;
}

TEST(QxColorProfileTest, ReaderTableGrowsToEightThenDoubles) {
  TColorProfileReaderTable& table = ColorProfileReaders;
  // A table of the test's own in place of the one start-up filled.
  TColorProfileReaderTable registered = std::exchange(table, {});
  const int start = 0;
  const std::u16string exts[] = {u".jpg", u".jpeg", u".jpe"};
  for (int i = 0; i < 9; ++i) {
    RegisterColorProfileReader(ReaderA, exts, i % 4);
    // Items.size() is the capacity and Count the entries in use: the first registration makes room
    // for 8, and the ninth doubles that to 16.
    EXPECT_EQ(table.Items.size(), i < 8 ? 8u : 16u) << i;
  }
  EXPECT_EQ(table.Count, 9);
  // Entries stay in order of registration. This one was registered with i = 2, so it took the
  // first two of the three extensions.
  const auto& e = table.Items[start + 2];
  EXPECT_EQ(e.Reader, ReaderA);
  EXPECT_EQ(e.Extensions, (std::vector<std::u16string>{u".jpg", u".jpeg"}));
  EXPECT_EQ(table.Items[start + 3].Extensions.size(), 3u);  // the count is cut to the array

  const int saved = table.Count;
  // With 16 items this gives 33, past even the doubled size of 32, and registering must then
  // throw.
  table.Count = static_cast<std::int32_t>(table.Items.size()) * 2 + 1;
  try {
    RegisterColorProfileReader(ReaderA, exts, 1);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (qxColorProfile, line 228)");
  }
  // Restores a count that matches the items before the start-up table is moved back in.
  table.Count = saved;
  table = std::move(registered);
}

}  // namespace
}  // namespace kyv
