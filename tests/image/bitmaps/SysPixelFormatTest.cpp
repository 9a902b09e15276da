/*
 * Exercises pixel formats that are described by their names, and the converters between them. A
 * name is parsed into channel parts, each name maps to one shared object, and a pair of format
 * objects selects a converter that is kept and handed out again. Conversions are checked with
 * hand-worked pixels, then with long rows covering every value at nearly every alpha, then from
 * several threads at once. Since formats and converters are shared across the process, their
 * identity is tested as closely as their results.
 */
#include "image/bitmaps/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

using namespace kyv;

namespace {

TByteString Bytes(const char* s) {
  return TByteString(std::string_view(s));
}

// Goes through the lookup by name, so a format seen for the first time is created here, and a
// malformed name fails the assertion inside the call.
TCommonPixelFormat* Format(const char* name) {
  return FindPixelFormat(Bytes(name));
}

// Converts one pixel given as bytes and answers the destination bytes.
std::vector<std::uint8_t> Convert1(TPixelFormat* dest, TPixelFormat* source,
                                   std::vector<std::uint8_t> pixel) {
  // The filler 0xEE makes a byte the converter fails to write show up in the comparison. The size
  // comes from the destination format, so exactly one pixel fits.
  std::vector<std::uint8_t> out(dest->BytesPerPixel, 0xEE);
  GetPixelConverter(dest, source)->ConvertToBytes(out, pixel, 0, 0, 1);
  return out;
}

}  // namespace

TEST(PixelFormat, PropertiesFollowFromTheName) {
  // Bits is the sum of the part widths and Bytes rounds it up, so R4G4B4 has 12 bits in 2 bytes. X
  // parts count as parts but not as alpha. Lower-case r, g, b mark premultiplied colour, and
  // channels that do not fill whole bytes make a format packed.
  struct Case {
    const char* Name;
    int Bits, Bytes, Parts;
    bool Color, Gray, Alpha, Premul, Packed;
  } cases[] = {
      {"A8R8G8B8", 32, 4, 4, true, false, true, false, false},
      {"A8r8g8b8", 32, 4, 4, true, false, true, true, false},
      {"R5G6B5", 16, 2, 3, true, false, false, false, true},
      {"X1R5G5B5", 16, 2, 4, true, false, false, false, true},
      {"Y8", 8, 1, 1, false, true, false, false, false},
      {"A8", 8, 1, 1, false, false, true, false, false},
      {"A16R16G16B16", 64, 8, 4, true, false, true, false, false},
      {"RG8", 8, 1, 1, true, false, false, false, false},  // the G replaces the R
      {"A8R", 8, 1, 1, false, false, true, false, false},  // the trailing R is ignored
      {"R4G4B4", 12, 2, 3, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    TCommonPixelFormat* f = Format(c.Name);
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(f->BitsPerPixel, c.Bits);
    EXPECT_EQ(f->BytesPerPixel, c.Bytes);
    EXPECT_EQ(f->Parts().Count(), c.Parts);
    EXPECT_EQ(f->HasColor, c.Color);
    EXPECT_EQ(f->IsGray, c.Gray);
    EXPECT_EQ(f->HasAlpha, c.Alpha);
    EXPECT_EQ(f->Premultiplied, c.Premul);
    EXPECT_EQ(f->BitPacked, c.Packed);
  }
  // Parts are kept least significant first: blue is byte 0 of "A8R8G8B8".
  const auto& parts = Format("A8R8G8B8")->Parts().Parts;
  // The kinds seen here are 2 for green, 3 for blue and 4 for alpha.
  EXPECT_EQ(parts[0].Kind, 3);
  EXPECT_EQ(parts[3].Kind, 4);
  EXPECT_EQ(Format("RG8")->Parts().Parts[0].Kind, 2);
  // Grey has the same kind as alpha. This agrees with ConversionTable, where Y8 and A8R8G8B8
  // exchange their value through the alpha byte.
  EXPECT_EQ(Format("Y8")->Parts().Parts[0].Kind, 4);
}

TEST(PixelFormat, MalformedNamesFailTheAssertion) {
  // Refused are a width before its letter, a lower-case alpha, a width of zero, a space between
  // parts and a width far too large.
  for (const char* name : {"8A8", "a8", "A0", "A8 R8", "", "A99999"})
    EXPECT_THROW(Format(name), EAssertionFailed) << name;
}

TEST(PixelFormat, OneObjectPerName) {
  EXPECT_EQ(Format("A8R8G8B8"), PixelFormatA8R8G8B8);
  EXPECT_EQ(PixelFormatByName(u"R5G6B5"), PixelFormatR5G6B5);
  // Names are compared with case, because case is what tells premultiplied colour from straight.
  EXPECT_NE(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8);
  EXPECT_EQ(CanonicalPixelFormat(nullptr), nullptr);
  // A format object of another class is matched by its name.
  TRef<TPixelFormat> foreign = MakeRef<TPixelFormat>();
  // The object is built by hand and never passes through the lookup, so its name is the one link
  // to the shared format.
  foreign->Name = Bytes("B8G8R8");
  EXPECT_EQ(CanonicalPixelFormat(foreign.Get()), PixelFormatB8G8R8);
}

TEST(PixelFormat, ConcurrentCreationGivesOneObject) {
  for (int round = 0; round < 20; ++round) {
    // The X width grows with the round, giving X1R8G8B8 up to X20R8G8B8. No round reuses an
    // earlier round's name, so the threads can meet while the object is being created.
    std::string name = "X" + std::to_string(round + 1) + "R8G8B8";
    std::array<TCommonPixelFormat*, 4> seen{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] { seen[t] = Format(name.c_str()); });
    // Joining comes before the comparison, so the slots are complete when read, and name, which
    // the threads use by reference, outlives them. Each thread writes its own slot and needs no
    // lock.
    for (auto& t : threads) t.join();
    for (TCommonPixelFormat* f : seen) EXPECT_EQ(f, seen[0]);
  }
}

TEST(PixelConverter, ConverterKindsAndIdentity) {
  TConvertOperator* same = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8R8G8B8);
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(same), nullptr);
  // A second request for the same pair gives the same object, so callers can hold the pointer
  // instead of asking for every row.
  EXPECT_EQ(GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8R8G8B8), same);
  EXPECT_NE(dynamic_cast<TBitConvertor*>(GetPixelConverter(PixelFormatR5G6B5, PixelFormatA8R8G8B8)),
            nullptr);
  EXPECT_NE(
      dynamic_cast<TByteConvertor*>(GetPixelConverter(PixelFormatA8B8G8R8, PixelFormatA8R8G8B8)),
      nullptr);
  // This pair and the premultiplying one below have converters of their own, which take precedence
  // over the general bit and byte converters.
  EXPECT_NE(dynamic_cast<TR5G6B5ToBGR8*>(GetPixelConverter(PixelFormatR8G8B8, PixelFormatR5G6B5)),
            nullptr);
  EXPECT_NE(
      dynamic_cast<TBGRAToPremulBGRA*>(GetPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8)),
      nullptr);
  // A missing format gives no converter and does not fail the assertion.
  EXPECT_EQ(GetPixelConverter(nullptr, PixelFormatA8), nullptr);
  // Red and blue of "A8R8G8B8" -> "R5G6B5" share the 8-to-5 table.
  auto* bits =
      static_cast<TBitConvertor*>(GetPixelConverter(PixelFormatR5G6B5, PixelFormatA8R8G8B8));
  // Offsets are indexed by part kind, with 1 for red, 2 for green and 3 for blue. Red and blue
  // both shrink from 8 to 5 bits, while green goes to 6 and needs another table.
  EXPECT_EQ(bits->Plan().TableOffset[1], bits->Plan().TableOffset[3]);
  EXPECT_NE(bits->Plan().TableOffset[1], bits->Plan().TableOffset[2]);
}

TEST(PixelConverter, ConversionTable) {
  using V = std::vector<std::uint8_t>;
  // In and Out are bytes in memory order. White from 565 gives 255 per channel in ARGB, but 31 <<
  // 3 = 248 and 63 << 2 = 252 in plain RGB, where the converter shifts. Premultiplying loses
  // precision: 255 at alpha 128 becomes 255 * 128 >> 8 = 127, and going back gives 127 * 510 >> 8
  // = 253.
  struct Case {
    const char* What;
    TPixelFormat* Dest;
    TPixelFormat* Source;
    V In, Out;
  } cases[] = {
      // red 255, green 128, blue 0 -> red 31, green 32, blue 0 = 0xFC00
      {"argb to 565", PixelFormatR5G6B5, PixelFormatA8R8G8B8, {0, 128, 255, 77}, {0x00, 0xFC}},
      {"565 white to argb",
       PixelFormatA8R8G8B8,
       PixelFormatR5G6B5,
       {0xFF, 0xFF},
       {255, 255, 255, 255}},
      // each channel 1: blue 1 -> 15, green 1 (6 bits) -> 7, red 1 -> 15
      {"565 ones to argb", PixelFormatA8R8G8B8, PixelFormatR5G6B5, {0x21, 0x08}, {15, 7, 15, 255}},
      {"565 to rgb by shifts", PixelFormatR8G8B8, PixelFormatR5G6B5, {0xFF, 0xFF}, {248, 252, 248}},
      {"555 to rgb by shifts",
       PixelFormatR8G8B8,
       PixelFormatX1R5G5B5,
       {0xFF, 0x7F},
       {248, 248, 248}},
      {"premultiply",
       PixelFormatA8r8g8b8,
       PixelFormatA8R8G8B8,
       {255, 128, 0, 128},
       {127, 64, 0, 128}},
      {"premultiply alpha 0", PixelFormatA8r8g8b8, PixelFormatA8R8G8B8, {9, 9, 9, 0}, {0, 0, 0, 0}},
      {"unpremultiply",
       PixelFormatA8R8G8B8,
       PixelFormatA8r8g8b8,
       {127, 64, 0, 128},
       {253, 127, 0, 128}},
      // f = 652: 200 * 652 >> 8 = 509 saturates instead of wrapping to 253
      {"unpremultiply saturates",
       PixelFormatA8R8G8B8,
       PixelFormatA8r8g8b8,
       {200, 50, 0, 100},
       {255, 127, 0, 100}},
      {"grey to rgb", PixelFormatR8G8B8, PixelFormatY8, {77}, {77, 77, 77}},
      {"grey to argb is alpha", PixelFormatA8R8G8B8, PixelFormatY8, {77}, {0, 0, 0, 77}},
      {"argb to grey takes alpha", PixelFormatY8, PixelFormatA8R8G8B8, {1, 2, 3, 4}, {4}},
      {"rgb to argb", PixelFormatA8R8G8B8, PixelFormatR8G8B8, {1, 2, 3}, {1, 2, 3, 255}},
      {"rgb to bgr swaps", PixelFormatB8G8R8, PixelFormatR8G8B8, {1, 2, 3}, {3, 2, 1}},
      {"premultiplied swap stays premultiplied",
       PixelFormatA8B8G8R8,
       PixelFormatA8r8g8b8,
       {10, 20, 30, 40},
       {30, 20, 10, 40}},
      {"x8 fill is 0", PixelFormatX8B8G8R8, PixelFormatR8G8B8, {1, 2, 3}, {3, 2, 1, 0}},
      // 16-bit channels narrow to 5 and 6 bits: red 0xFFFF -> 31, green 0x8000 -> 32
      {"wide to 565",
       PixelFormatR5G6B5,
       PixelFormatA16R16G16B16,
       {0, 0, 0x00, 0x80, 0xFF, 0xFF, 0, 0},
       {0x00, 0xFC}},
  };
  // The checks do not stop the loop, so one run lists each failing conversion by its label.
  for (const Case& c : cases) EXPECT_EQ(Convert1(c.Dest, c.Source, c.In), c.Out) << c.What;
}

// Every channel value at every alpha, in one row (runs of many pixels, then a tail of fewer
// than four), against the formulas worked by hand: premultiplying keeps alpha 255 and takes
// (c × a) >> 8 otherwise; unpremultiplying keeps alpha 0 and 255 and takes
// min((c × (65280 / a)) >> 8, 255) otherwise.
TEST(PixelConverter, PremultiplyingEveryValueInLongRows) {
  // 256 * 256 - 3 = 65533 pixels, which is 16383 groups of four and one more. The three color
  // channels run through different values, so taking a neighbouring channel by mistake changes the
  // result.
  std::vector<std::uint8_t> row;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c)
      // Three pixels short of a multiple of four, so that a tail of one pixel is left.
      if (a < 255 || c < 253)
        row.insert(row.end(), {std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c ^ 0x55),
                               std::uint8_t(a)});
  const std::int32_t count = std::int32_t(row.size() / 4);
  // Alpha 255 needs its own branch, because 255 * 255 >> 8 would darken an opaque 255 to 254.
  auto premultiplied = [](int c, int a) { return a == 255 ? c : c * a >> 8; };
  // Alpha 0 is tested before the division. Small alphas push the product over the limit: at alpha
  // 1 the factor is 65280, so c = 2 already gives 510 and is held at 255.
  auto straight = [](int c, int a) {
    return a == 0 || a == 255 ? c : std::min(c * (65280 / a) >> 8, 255);
  };
  for (bool premultiply : {true, false}) {
    SCOPED_TRACE(premultiply ? "premultiply" : "unpremultiply");
    TConvertOperator* convert = premultiply
                                    ? GetPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8)
                                    : GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8r8g8b8);
    std::vector<std::uint8_t> out(row.size());
    // Takes raw pointers and a count of pixels, not bytes, so the output must be as large as the
    // four-byte source row.
    convert->ConvertLine(out.data(), row.data(), count);
    for (std::size_t i = 0; i < row.size(); i += 4) {
      const int a = row[i + 3];
      for (std::size_t k = 0; k < 3; ++k) {
        const int want = premultiply ? premultiplied(row[i + k], a) : straight(row[i + k], a);
        ASSERT_EQ(out[i + k], want) << "pixel " << i / 4 << " channel " << k;
      }
      ASSERT_EQ(out[i + 3], a) << "pixel " << i / 4;
    }
  }
}

TEST(PixelConverter, TypedConversionsHonourPositionsAndRoom) {
  TConvertOperator* c = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatR8G8B8);
  std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6};
  std::vector<TFColorA> dest(3);
  // The destination position counts pixels and the source position counts bytes: offset 3 skips
  // one 24-bit pixel, so 4, 5, 6 land in element 1 and the other elements stay as they were.
  c->ConvertToColorsA(dest, src, 1, 3, 1);
  EXPECT_EQ(dest[1], (TFColorA{4, 5, 6, 255}));
  EXPECT_EQ(dest[0], TFColorA{});
  // A request past either buffer is refused instead of overrunning it.
  EXPECT_THROW(c->ConvertToColorsA(dest, src, 2, 0, 2), EAssertionFailed);
  // Two pixels need 6 source bytes, but 3 remain after the offset. The call above instead fails on
  // the destination, which has one element left for two pixels.
  EXPECT_THROW(c->ConvertToColorsA(dest, src, 0, 3, 2), EAssertionFailed);
}

TEST(PixelConverter, SharedByThreads) {
  TConvertOperator* c = GetPixelConverter(PixelFormatR5G6B5, PixelFormatA8R8G8B8);
  std::vector<std::uint8_t> src(4 * 4096);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint16_t> expected(4096);
  // The reference result is computed before a thread starts, so it cannot be disturbed by what the
  // test is looking for.
  c->ConvertToWords(expected, src, 0, 0, 4096);
  std::vector<std::vector<std::uint16_t>> results(4, std::vector<std::uint16_t>(4096));
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&] {
      // The four threads use one converter and one source but write to separate vectors. Fifty
      // repetitions make them overlap, so working data kept inside the converter would be likely
      // to corrupt a result.
      for (int k = 0; k < 50; ++k) c->ConvertToWords(r, src, 0, 0, 4096);
    });
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r, expected);
}

TEST(PixelConverter, RegistrationRules) {
  auto* conv = new TRGBToRGBA;
  // The null destination is rejected before the converter is taken, so the same object can still
  // be registered below.
  EXPECT_THROW(RegisterPixelConverter(nullptr, PixelFormatR8G8B8, conv), EAssertionFailed);
  // Registration lasts beyond this test. A format name that the other tests do not use keeps their
  // conversions from picking up this converter.
  TCommonPixelFormat* dest = Format("A8R8G8B8X8");
  RegisterPixelConverter(dest, PixelFormatR8G8B8, conv);
  // The lookup has to return the very object that was registered, ahead of a general converter it
  // could build for the pair.
  EXPECT_EQ(GetPixelConverter(dest, PixelFormatR8G8B8), conv);
  // Registered once: a second registration of the same object is refused.
  EXPECT_THROW(RegisterPixelConverter(dest, PixelFormatR8G8B8, conv), EAssertionFailed);
}
