/*
 * Builds small PNG files in memory, loads them through TPNGObject and compares the chunk list, the
 * stored pixels and the errors with values worked out by hand or from the raw samples. Most pixel
 * tests take the same path: random rows are filtered, deflated and wrapped in chunks, then the
 * loaded scanlines are checked against the rows in blue, green, red order, with alpha in a plane
 * of its own. Each load starts from a cleared object, so one object can take several files in
 * turn. Later tests cover streams that cannot tell their size, the search for an embedded ICC
 * profile and the output limit of the zlib helper. The last one compares pairs of files from the
 * test data directory and needs that directory.
 */
#include "image/codecs/SysPng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>
#include <typeinfo>

#include "core/streams/qxStream.h"
#include "tests/image/codecs/PngTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace pngtest;

namespace {

// Image row y of an RGB(A) picture as the reader stores it: blue, green, red per pixel.
std::string BgrRow(const TPNGObject& png, int y) {
  // Leaves out the padding at the end of a stored row: five pixels give 15 bytes here although the
  // row takes 16.
  return std::string(reinterpret_cast<const char*>(png.GetScanline(y)),
                     static_cast<std::size_t>(png.GetWidth()) * 3);
}

// The expected stored row for raw 8-bit RGB(A) samples: blue, green, red (identity gamma).
std::string ExpectedBgr(const std::string& raw, int channels) {
  // With four channels the alpha byte is dropped, since the reader keeps it elsewhere: samples 1 2
  // 3 4 give 3 2 1. Fits only files without a gAMA chunk that changes the table.
  std::string out;
  for (std::size_t i = 0; i + channels <= raw.size(); i += channels) {
    out += raw[i + 2];
    out += raw[i + 1];
    out += raw[i];
  }
  return out;
}

// Each row must hold 3 × w bytes; the height is the number of rows. Without a gAMA chunk the
// samples come out unchanged, so the result can be compared with ExpectedBgr.
std::string SmallRgbPng(const std::vector<std::string>& rows, int w) {
  return Signature() + IHDR(w, static_cast<std::uint32_t>(rows.size()), 8, 2) +
         Chunk("IDAT", Deflate(FilterRows(rows, 3))) + IEND();
}

// EXPECT_THROW also accepts classes derived from E, so naming a base class here would let any of
// its descendants pass.
template <class E>
void ExpectLoadThrows(const std::string& bytes) {
  TPNGObject png;
  auto stream = PngStreamOf(bytes);
  EXPECT_THROW(png.LoadFromStream(stream.Get()), E);
}

}  // namespace

// ---- The chunk list ----

TEST(SysPng, ChunkListSkipsCHRMAndLaterImageData) {
  auto rows = RandomRows(4, 4 * 3, 7);
  std::string data = Deflate(FilterRows(rows, 3));
  // The compressed stream is cut after 3 and after 8 bytes, so the reader has to carry on
  // inflating across chunk borders.
  std::string split = Chunk("IDAT", data.substr(0, 3)) + Chunk("IDAT", data.substr(3, 5)) +
                      Chunk("IDAT", data.substr(8));
  std::string bytes = Signature() + IHDR(4, 4, 8, 2) + Chunk("cHRM", std::string(32, '\1')) +
                      split + Chunk("tEXt", std::string("Title\0Hi", 8)) +
                      Chunk("IDAT", "garbage that must not be decoded") + IEND();
  auto png = LoadPng(bytes);
  // Four entries remain of seven chunks: the three joined IDAT chunks count as one, and cHRM and
  // the IDAT after the tEXt are not listed.
  ASSERT_EQ(png->Chunks.Count(), 4);
  // typeid compares the exact class, where a dynamic_cast would also accept a descendant.
  EXPECT_EQ(typeid(*png->Chunks.Item(0)), typeid(TChunkIHDR));
  EXPECT_EQ(typeid(*png->Chunks.Item(1)), typeid(TChunkIDAT));
  EXPECT_EQ(typeid(*png->Chunks.Item(2)), typeid(TChunktEXt));
  EXPECT_EQ(typeid(*png->Chunks.Item(3)), typeid(TChunkIEND));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(BgrRow(*png, y), ExpectedBgr(rows[y], 3)) << y;
  auto* text = png->Chunks.ItemFromClass<TChunktEXt>();
  EXPECT_EQ(text->Keyword, "Title");
  EXPECT_EQ(text->Text, "Hi");
  EXPECT_EQ(png->Chunks.ItemFromClass<TChunkPLTE>(), nullptr);
}

// The case of the first letter decides: prVt is ancillary and kept as a plain TChunk with its raw
// data, PRVT is critical and stops the load.
TEST(SysPng, UnknownChunksAncillaryKeptCriticalRefused) {
  auto rows = RandomRows(2, 6, 1);
  std::string idat = Chunk("IDAT", Deflate(FilterRows(rows, 3)));
  auto png = LoadPng(Signature() + IHDR(2, 2, 8, 2) + Chunk("prVt", "abc") + idat + IEND());
  auto* chunk = png->Chunks.Item(1);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(typeid(*chunk), typeid(TChunk));
  EXPECT_EQ(std::string(chunk->Name.data(), 4), "prVt");
  ASSERT_EQ(chunk->DataSize(), 3);
  EXPECT_EQ(std::memcmp(chunk->Data(), "abc", 3), 0);

  TPNGObject critical;
  auto stream = PngStreamOf(Signature() + IHDR(2, 2, 8, 2) + Chunk("PRVT", "abc") + idat + IEND());
  EXPECT_THROW(critical.LoadFromStream(stream.Get()), EPNGUnknownCriticalChunk);
  // What was read before the error stays until the object is cleared.
  EXPECT_EQ(critical.Chunks.Count(), 2);
}

TEST(SysPng, CorruptCrcDoesNotStopLoading) {
  auto rows = RandomRows(3, 9, 2);
  // The false argument gives both chunks a wrong CRC while their data stays intact, so the row can
  // still be compared exactly.
  std::string bytes = Signature() + Chunk("IHDR", IHDRData(3, 3, 8, 2), false) +
                      Chunk("IDAT", Deflate(FilterRows(rows, 3)), false) + IEND();
  auto png = LoadPng(bytes);
  EXPECT_EQ(BgrRow(*png, 2), ExpectedBgr(rows[2], 3));
}

// The file is built only when its case runs, and the expected class sits inside the check, because
// an exception type cannot be stored as a value in the table.
struct FailureCase {
  const char* name;
  std::function<std::string()> bytes;
  std::function<void(TPNGObject&, TStream*)> check;
};

// Turns the type E into a callable of one common signature, which lets cases with different
// exception classes share one vector.
template <class E>
std::function<void(TPNGObject&, TStream*)> Throws() {
  return [](TPNGObject& png, TStream* s) { EXPECT_THROW(png.LoadFromStream(s), E); };
}

TEST(SysPng, MalformedFilesFailWithTheirError) {
  // Two rows of 7 bytes: a filter byte and two pixels of three samples.
  const std::string idat = Chunk("IDAT", Deflate(std::string(2 * 7, '\0')));
  const std::string good = Signature() + IHDR(2, 2, 8, 2) + idat + IEND();
  // Keeps the image data of the 2 × 2 RGB picture whatever the header says. That does no harm,
  // since these headers are refused before any image data is read.
  auto withHeader = [&](const std::string& ihdrData) {
    return Signature() + Chunk("IHDR", ihdrData) + idat + IEND();
  };
  // Each file is damaged in one place, so that no other check can answer first. 770 bytes of PLTE
  // do not divide by 3, while 771 make 257 entries, one too many. Sides of 65535 and 4097 are
  // below the 65536 of the earlier cases, so there the product is at stake: 268,496,895 lies above
  // 2^28 = 268,435,456. Data that runs past the end gives the stream's own error, not one of the
  // PNG classes.
  std::vector<FailureCase> cases = {
      {"signature", [&] { return "\x89PNG\r\n\x1a\r" + good.substr(8); },
       Throws<EPNGInvalidFileHeader>()},
      {"short file", [] { return std::string("\x89PNG", 4); }, Throws<EPNGInvalidFileHeader>()},
      {"first chunk not IHDR",
       [&] { return Signature() + Chunk("gAMA", Be32(100000)) + good.substr(8); },
       Throws<EPNGIHDRNotFirst>()},
      {"IHDR of 12 bytes", [&] { return withHeader(IHDRData(2, 2, 8, 2).substr(0, 12)); },
       Throws<EPngInvalidIHDR>()},
      {"width 65536", [&] { return withHeader(IHDRData(65536, 1, 8, 0)); },
       Throws<EPNGSizeExceeds>()},
      {"height 65536", [&] { return withHeader(IHDRData(1, 65536, 8, 0)); },
       Throws<EPNGSizeExceeds>()},
      {"compression 1", [&] { return withHeader(IHDRData(2, 2, 8, 2, 0, 1)); },
       Throws<EPNGUnknownCompression>()},
      {"interlace 2", [&] { return withHeader(IHDRData(2, 2, 8, 2, 2)); },
       Throws<EPNGUnknownInterlace>()},
      // Refused before any image memory is made.
      {"zero width", [&] { return withHeader(IHDRData(0, 2, 8, 2)); }, Throws<EPngInvalidIHDR>()},
      {"zero height", [&] { return withHeader(IHDRData(2, 0, 8, 2)); }, Throws<EPngInvalidIHDR>()},
      {"2^28 + 1 pixels",
       [&] { return withHeader(IHDRData(65535, 4097, 1, 0)); },  // 268,496,895 pixels
       Throws<EPNGSizeExceeds>()},
      {"colour type 1", [&] { return withHeader(IHDRData(2, 2, 8, 1)); },
       Throws<EPngInvalidIHDR>()},
      {"colour type 7", [&] { return withHeader(IHDRData(2, 2, 8, 7)); },
       Throws<EPngInvalidIHDR>()},
      {"RGB of 4 bits", [&] { return withHeader(IHDRData(2, 2, 4, 2)); },
       Throws<EPngInvalidIHDR>()},
      {"RGBA of 1 bit", [&] { return withHeader(IHDRData(2, 2, 1, 6)); },
       Throws<EPngInvalidIHDR>()},
      {"grey of 3 bits", [&] { return withHeader(IHDRData(2, 2, 3, 0)); },
       Throws<EPngInvalidIHDR>()},
      {"grey of 0 bits", [&] { return withHeader(IHDRData(2, 2, 0, 0)); },
       Throws<EPngInvalidIHDR>()},
      {"second IHDR",
       [&] { return Signature() + IHDR(2, 2, 8, 2) + IHDR(4, 4, 8, 2) + idat + IEND(); },
       Throws<EPngInvalidIHDR>()},
      {"PLTE of 770 bytes",
       [&] { return Signature() + IHDR(2, 2, 8, 3) + Chunk("PLTE", std::string(770, 'x')) + idat; },
       Throws<EPNGInvalidPalette>()},
      {"PLTE of 771 bytes",
       [&] { return Signature() + IHDR(2, 2, 8, 3) + Chunk("PLTE", std::string(771, 'x')) + idat; },
       Throws<EPNGInvalidPalette>()},
      {"tRNS of 300 bytes",
       [&] { return Signature() + IHDR(2, 2, 8, 3) + Chunk("tRNS", std::string(300, 'x')) + idat; },
       Throws<EPNGInvalidPalette>()},
      {"no IDAT", [&] { return Signature() + IHDR(2, 2, 8, 2) + IEND(); },
       Throws<EPNGNoImageData>()},
      {"ends after IDAT", [&] { return Signature() + IHDR(2, 2, 8, 2) + idat; },
       Throws<EPngUnexpectedEnd>()},
      {"chunk data past the end",
       [&] { return Signature() + IHDR(2, 2, 8, 2) + Be32(0x3FFFFFFF) + "tEXtabc"; },
       Throws<EStreamReadError>()},
      {"chunk length above 2^31",
       [&] { return Signature() + IHDR(2, 2, 8, 2) + Be32(0xFFFFFFF0) + "zTXtabc"; },
       Throws<EStreamReadError>()},
      {"IHDR data past the end",
       [&] { return Signature() + Be32(13) + "IHDR" + std::string(5, 0); },
       Throws<EStreamReadError>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so nothing read from one broken file can affect the next.
    TPNGObject png;
    auto stream = PngStreamOf(c.bytes());
    c.check(png, stream.Get());
  }
}

TEST(SysPng, ExceptionsAreOneFamilyWithTheirTexts) {
  TPNGObject png;
  auto stream = PngStreamOf("not a png file");
  try {
    png.LoadFromStream(stream.Get());
    FAIL() << "no exception";
  } catch (const EPngError& e) {
    // The text is compared letter for letter, so its spelling is part of what callers get and must
    // not be corrected on one side only.
    EXPECT_EQ(e.Message(),
              "The file being readed is not a valid \"Portable Network Graphics\" image because it "
              "contains an invalid header. This file may be corruped, try obtaining it again.");
  }
  // After the failed load there is no header: GetHeader throws, whereas the width and height
  // answer 0.
  EXPECT_THROW(png.GetHeader(), EPNGHeaderNotPresent);
  EXPECT_EQ(png.GetWidth(), 0);
  EXPECT_EQ(png.GetHeight(), 0);
  static_assert(std::is_base_of_v<Exception, EPngError>);
  // Code that catches TCommonException therefore does not catch PNG errors; this is settled at
  // compile time.
  static_assert(!std::is_base_of_v<TCommonException, EPngError>);
}

// ---- Gamma, palette and transparency ----

TEST(SysPng, GammaTableFromGAMA) {
  const std::string idat = Chunk("IDAT", Deflate(std::string(2 * 7, '\0')));
  auto load = [&](const std::string& gama) {
    return LoadPng(Signature() + IHDR(2, 2, 8, 2) + gama + idat + IEND());
  };
  // The exponent of the table is 1 / (value / 100000 × 2.2), so 100000 gives 1 / 2.2 and brightens
  // the middle tones while 0 and 255 stay in place.
  auto png = load(Chunk("gAMA", Be32(100000)));
  EXPECT_EQ(png->GammaTable[128], 186);  // round(255 × (128/255)^(1/2.2))
  EXPECT_EQ(png->GammaTable[0], 0);
  EXPECT_EQ(png->GammaTable[255], 255);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(png->GammaTable[i], std::lrint(255 * std::pow(i / 255.0, 1 / 2.2))) << i;
  // 45455 / 100000 × 2.2 ≈ 1: the identity within rounding.
  png = load(Chunk("gAMA", Be32(45455)));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(png->GammaTable[i], i);
  // A zero value and a chunk of the wrong size leave the table alone.
  for (const std::string& gama :
       {Chunk("gAMA", Be32(0)), Chunk("gAMA", "\0\1\0"), Chunk("gAMA", "")}) {
    png = load(gama);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(png->GammaTable[i], i);
  }
}

TEST(SysPng, PaletteEntriesTakeGammaReadBeforeThem) {
  // Two entries, FF 80 00 and 10 20 30. The 0x80 is the telling one, as gamma leaves 0 and 255
  // alone.
  std::string plte("\xFF\x80\x00\x10\x20\x30", 6);
  std::string idat = Chunk("IDAT", Deflate(std::string(2 * 3, '\0')));
  auto after = LoadPng(Signature() + IHDR(2, 2, 8, 3) + Chunk("gAMA", Be32(100000)) +
                       Chunk("PLTE", plte) + idat + IEND());
  auto* palette = after->Chunks.ItemFromClass<TChunkPLTE>();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Count, 2);
  win::RGBQUAD e = palette->GetPaletteEntry(0);
  EXPECT_EQ(e.rgbRed, 255);
  // 0x80 is 128, which the table for a gAMA of 100000 turns into 186.
  EXPECT_EQ(e.rgbGreen, 186);
  EXPECT_EQ(e.rgbBlue, 0);
  EXPECT_EQ(e.rgbReserved, 0);
  try {
    // Entries 0 and 1 exist, so 2 is the first index past the end.
    palette->GetPaletteEntry(2);
    FAIL() << "no exception";
  } catch (const EPngError& err) {
    // The plain base class is expected here, not one of its descendants.
    EXPECT_EQ(typeid(err), typeid(EPngError));
    EXPECT_EQ(err.Message(), "There is no such palette entry.");
  }
  auto before = LoadPng(Signature() + IHDR(2, 2, 8, 3) + Chunk("PLTE", plte) +
                        Chunk("gAMA", Be32(100000)) + idat + IEND());
  // With PLTE first the table was still the identity when the entries were read, and a later gAMA
  // does not go back to change them.
  e = before->Chunks.ItemFromClass<TChunkPLTE>()->GetPaletteEntry(1);
  EXPECT_EQ(e.rgbRed, 0x10);
  EXPECT_EQ(e.rgbGreen, 0x20);
  EXPECT_EQ(e.rgbBlue, 0x30);
}

TEST(SysPng, TransparencyModes) {
  // For a palette picture the number of tRNS bytes below 255 decides: exactly one gives mode 1
  // with BitTransparency set, while two (00 80 FF) or none (FF FF) give mode 2. Grey and RGB with
  // a tRNS chunk give mode 1, the colour types with an alpha channel mode 2 without any chunk, and
  // the rest mode 0.
  struct Case {
    int colorType;
    std::string trns;  // "-" for none
    int mode;
    bool bit;
  } cases[] = {
      {3, "-", 0, false},
      {3, std::string("\xFF\x00\xFF", 3), 1, true},   // one transparent entry
      {3, std::string("\xFF\x80", 2), 1, true},       // one entry below 255, not 0
      {3, std::string("\x00\x80\xFF", 3), 2, false},  // graded
      {3, std::string("\xFF\xFF", 2), 2, false},      // nothing below 255
      {0, std::string("\x00\x0F", 2), 1, true},
      {0, "-", 0, false},
      {2, std::string(6, '\0'), 1, true},
      {6, "-", 2, false},
      {4, "-", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colorType << " " << c.trns.size());
    int channels = c.colorType == 2 ? 3 : c.colorType == 6 ? 4 : c.colorType == 4 ? 2 : 1;
    std::string bytes = Signature() + IHDR(2, 2, 8, c.colorType);
    // Nine bytes make three entries, as many as the longest palette tRNS in the table has.
    if (c.colorType == 3) bytes += Chunk("PLTE", std::string(9, '\x40'));
    if (c.trns != "-") bytes += Chunk("tRNS", c.trns);
    // Each of the two rows is a filter byte and two 8-bit pixels: 7 bytes for RGB, 14 in all.
    bytes += Chunk("IDAT", Deflate(std::string(2 * (1 + 2 * channels), '\0'))) + IEND();
    auto png = LoadPng(bytes);
    EXPECT_EQ(png->GetTransparencyMode(), c.mode);
    if (auto* t = png->Chunks.ItemFromClass<TChunktRNS>()) {
      EXPECT_EQ(t->BitTransparency, c.bit);
      EXPECT_EQ(t->PaletteValues[0], static_cast<std::uint8_t>(c.trns[0]));
      // Entries that the chunk does not reach are opaque; no case here has more than 6 bytes.
      EXPECT_EQ(t->PaletteValues[255], 255);
    }
  }
}

TEST(SysPng, TextAndTimeChunks) {
  // The nine bytes are the keyword, its closing NUL and the compression method 0; the deflated
  // text follows.
  std::string ztxt = std::string("Comment\0\0", 9) + Deflate("inflated text");
  std::string bytes = Signature() + IHDR(1, 1, 8, 0) +
                      Chunk("tIME", std::string("\x07\xE6\x0C\x1F\x17\x3B\x3C", 7)) +
                      Chunk("zTXt", ztxt) + Chunk("zTXt", std::string("Bad\0\0not zlib", 13)) +
                      Chunk("tEXt", "NoNul") + Chunk("IDAT", Deflate(std::string(2, '\0'))) +
                      IEND();
  auto png = LoadPng(bytes);
  auto* time = png->Chunks.ItemFromClass<TChunktIME>();
  ASSERT_NE(time, nullptr);
  // The year is a big-endian pair, 0x07E6 = 7 × 256 + 230 = 2022.
  EXPECT_EQ(time->Year, 2022);
  EXPECT_EQ(time->Month, 12);
  EXPECT_EQ(time->Day, 31);
  EXPECT_EQ(time->Hour, 23);
  EXPECT_EQ(time->Minute, 59);
  // 60 is kept as it is: the time format allows for a leap second.
  EXPECT_EQ(time->Second, 60);
  // ItemFromClass finds the first text chunk, zTXt being a tEXt descendant.
  auto* z = dynamic_cast<TChunkzTXt*>(png->Chunks.Item(2));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Keyword, "Comment");
  EXPECT_EQ(z->Text, "inflated text");
  auto* bad = dynamic_cast<TChunkzTXt*>(png->Chunks.Item(3));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Keyword, "Bad");
  // Text that cannot be inflated is left empty and does not stop the load, unlike damaged image
  // data.
  EXPECT_EQ(bad->Text, "");
  auto* plain = dynamic_cast<TChunktEXt*>(png->Chunks.Item(4));
  ASSERT_NE(plain, nullptr);
  // Without a NUL the whole data counts as the keyword.
  EXPECT_EQ(plain->Keyword, "NoNul");
  EXPECT_EQ(plain->Text, "");
}

TEST(SysPng, RegistryOrderAndNames) {
  const auto& list = ChunkClassList();
  // More classes may be registered after these nine. The assertion also stops the test before the
  // loop could index past the end.
  ASSERT_GE(list.size(), 9u);
  const char* names[] = {"IEND", "IHDR", "IDAT", "PLTE", "gAMA", "tRNS", "tIME", "tEXt", "zTXt"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i].Name, names[i]);
  TPNGObject owner;
  TChunk plain(&owner);
  // A chunk of the base class has no name until it is read from a file, whereas the derived ones
  // below start with theirs.
  EXPECT_EQ(plain.GetName(), "");
  EXPECT_EQ(plain.DataSize(), 0);
  TChunkIHDR header(&owner);
  EXPECT_EQ(std::string(header.Name.data(), 4), "IHDR");
  TChunkgAMA gama(&owner);
  // A gamma chunk that has read nothing answers 1, not 0.
  EXPECT_EQ(gama.GetValue(), 1u);
}

TEST(SysPng, BytesForPixelsAndPixelInfo) {
  // Bits are rounded up to whole bytes: 3 one-bit pixels take 1 byte, 9 take 2, and 5 two-bit
  // pixels (10 bits) take 2.
  EXPECT_EQ(BytesForPixels(3, 0, 1), 1);
  EXPECT_EQ(BytesForPixels(9, 3, 1), 2);
  EXPECT_EQ(BytesForPixels(5, 0, 2), 2);
  EXPECT_EQ(BytesForPixels(3, 0, 16), 6);
  EXPECT_EQ(BytesForPixels(3, 2, 8), 9);
  EXPECT_EQ(BytesForPixels(3, 2, 16), 18);
  EXPECT_EQ(BytesForPixels(3, 4, 16), 12);
  EXPECT_EQ(BytesForPixels(3, 6, 8), 12);
  // Colour type 5 does not exist and gives 0 instead of an error.
  EXPECT_EQ(BytesForPixels(3, 5, 8), 0);
  // The arguments are left, above and upper-left; the one nearest to p = left + above - upper-left
  // wins. Here p is 10 and all three fit.
  EXPECT_EQ(PaethPredictor(10, 10, 10), 10);
  EXPECT_EQ(PaethPredictor(1, 2, 3), 1);  // p = 0: left is nearest
  EXPECT_EQ(PaethPredictor(5, 9, 5), 9);  // p = 9: above
  EXPECT_EQ(PaethPredictor(9, 5, 7), 7);  // p = 7: upper-left
  EXPECT_EQ(PaethPredictor(4, 8, 6), 6);  // p = 6: a tie of left and above at 2 loses to c = 0

  auto png = LoadPng(Signature() + IHDR(5, 1, 16, 6) +
                     Chunk("IDAT", Deflate(std::string(1 + 40, '\0'))) + IEND());
  std::int32_t rowBytes = 0, offset = 0;
  // These are sizes in the file, not in the stored picture: 5 pixels of 4 samples of 2 bytes make
  // 40 bytes a row and 8 from one pixel to the next.
  png->GetPixelInfo(rowBytes, offset);
  EXPECT_EQ(rowBytes, 40);
  EXPECT_EQ(offset, 8);
  TChunkIHDR* h = png->GetHeader();
  EXPECT_EQ(h->BytesPerRow, 16);  // 5 × 24 bits rounded up to 128 bits
  EXPECT_EQ(h->BitmapInfo.bmiHeader.biBitCount, 24);
  EXPECT_EQ(h->BitmapInfo.bmiHeader.biHeight, 1);
  EXPECT_FALSE(h->HasPalette);
  EXPECT_NE(png->GetAlphaScanline(0), nullptr);
  TPNGObject empty;
  // The variables still hold 40 and 8, so the zeros show that the call writes both even without a
  // header.
  empty.GetPixelInfo(rowBytes, offset);
  EXPECT_EQ(rowBytes, 0);
  EXPECT_EQ(offset, 0);
}

// ---- Image data ----

TEST(SysPng, ImageSplitIntoOneByteIDATChunksDecodesTheSame) {
  const int w = 13, h = 7;
  auto rows = RandomRows(h, w * 4, 11);
  std::string data = Deflate(FilterRows(rows, 4));
  std::string split;
  // Each of these chunks is 12 + 1 = 13 bytes long, so a multiple of 13 is a position between two
  // chunks, as the insertion below needs.
  for (char c : data) split += Chunk("IDAT", std::string(1, c));
  // Empty IDAT chunks in between carry nothing and are passed over.
  split.insert(data.size() / 2 * 13, Chunk("IDAT", ""));
  auto one = LoadPng(Signature() + IHDR(w, h, 8, 6) + Chunk("IDAT", data) + IEND());
  auto many = LoadPng(Signature() + IHDR(w, h, 8, 6) + split + IEND());
  // IHDR, a single entry for the whole run of IDAT chunks, and IEND.
  EXPECT_EQ(many->Chunks.Count(), 3);
  for (int y = 0; y < h; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(BgrRow(*many, y), ExpectedBgr(rows[y], 4));
    EXPECT_EQ(BgrRow(*one, y), BgrRow(*many, y));
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(many->GetAlphaScanline(y)[x], static_cast<std::uint8_t>(rows[y][4 * x + 3]));
  }
}

TEST(SysPng, EveryFilterTypeAtEveryPixelSize) {
  struct Case {
    int colorType, depth, bpp;
  } cases[] = {{0, 8, 1}, {0, 16, 2}, {4, 8, 2}, {2, 8, 3}, {6, 8, 4}, {2, 16, 6}, {6, 16, 8}};
  // Nine pixels keep every row shorter than the wide loops' steps for small pixels; 67 runs
  // them with a tail after.
  for (const auto& c : cases)
    for (const int w : {9, 67}) {
      SCOPED_TRACE(testing::Message()
                   << "type " << c.colorType << " depth " << c.depth << " width " << w);
      const int h = 10;
      // Bytes per pixel over bytes per sample: 8 / (16 / 8) = 4 channels for 16-bit RGBA.
      int channels = c.bpp / (c.depth / 8);
      auto rows = RandomRows(h, w * c.bpp, 100 + c.bpp);
      auto png = LoadPng(Signature() + IHDR(w, h, c.depth, c.colorType) +
                         Chunk("IDAT", Deflate(FilterRows(rows, c.bpp, 1))) + IEND());
      int s = c.depth / 8;
      for (int y = 0; y < h; ++y) {
        const auto& r = rows[y];
        for (int x = 0; x < w; ++x) {
          auto sample = [&](int ch) {
            // Takes the first byte of a sample, which for 16 bits is the high one. For pixel 2,
            // channel 1 of 16-bit RGBA that is byte (2 × 4 + 1) × 2 = 18.
            return static_cast<std::uint8_t>(r[(x * channels + ch) * s]);
          };
          const std::uint8_t* line = png->GetScanline(y);
          // RGB is stored as three bytes per pixel in reverse order; grey, with or without alpha,
          // as one byte per pixel.
          if (channels >= 3) {
            ASSERT_EQ(line[3 * x], sample(2));
            ASSERT_EQ(line[3 * x + 1], sample(1));
            ASSERT_EQ(line[3 * x + 2], sample(0));
          } else {
            ASSERT_EQ(line[x], sample(0));
          }
          // Alpha is the last channel in the file and is stored apart, one byte per pixel.
          if (channels == 2 || channels == 4) {
            ASSERT_EQ(png->GetAlphaScanline(y)[x], sample(channels - 1));
          }
        }
      }
    }
}

TEST(SysPng, LargePictureMemory) {
  // Planes of several MiB come from their own mapping: the layout must not change.
  const int w = 1500, h = 1000;
  auto rows = RandomRows(h, w * 4, 21);
  auto png = LoadPng(Signature() + IHDR(w, h, 8, 6) +
                     Chunk("IDAT", Deflate(FilterRows(rows, 4), 1)) + IEND());
  TChunkIHDR* header = png->GetHeader();
  // 1500 × 3 bytes is already a multiple of 4, so the rows have no padding.
  EXPECT_EQ(header->BytesPerRow, 4500);
  // Image row 0 is the last row of memory, its last byte the mapping's last used one.
  EXPECT_EQ(png->GetScanline(0), header->ImageData + std::size_t{999} * 4500);
  // The DIB section selected into the reader's DC shows the same pixels at the same places.
  for (int y : {0, 999}) {
    // The last pixel of the row. Testing the top and the bottom row would show a picture that is
    // upside down in the DC.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(rows[y].data()) + 4 * (w - 1);
    EXPECT_EQ(win::GetPixel(header->ImageDC, w - 1, y), win::RGB(raw[0], raw[1], raw[2])) << y;
  }
  for (int y : {0, 1, 500, 998, 999}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(BgrRow(*png, y), ExpectedBgr(rows[y], 4));
    EXPECT_EQ(png->GetAlphaScanline(y)[w - 1], static_cast<std::uint8_t>(rows[y][4 * w - 1]));
  }
}

TEST(SysPng, UnknownFilterTypeLeavesRowAsItIs) {
  // Filter byte 7 is outside the defined types 0 to 4; the six bytes after it are taken as
  // unfiltered samples, with red and blue swapped as usual.
  std::string raw = std::string("\x07\x10\x20\x30\x40\x50\x60", 7);
  auto png = LoadPng(Signature() + IHDR(2, 1, 8, 2) + Chunk("IDAT", Deflate(raw)) + IEND());
  EXPECT_EQ(BgrRow(*png, 0), std::string("\x30\x20\x10\x60\x50\x40", 6));
}

TEST(SysPng, Rgba16PixelKeepsHighBytesWithGamma) {
  // After the filter byte come red FFFF, green 8000, blue 0000 and alpha 8000, each high byte
  // first.
  std::string raw = std::string("\0\xFF\xFF\x80\x00\x00\x00\x80\x00", 9);
  auto png = LoadPng(Signature() + IHDR(1, 1, 16, 6) + Chunk("gAMA", Be32(100000)) +
                     Chunk("IDAT", Deflate(raw)) + IEND());
  const std::uint8_t* p = png->GetScanline(0);
  EXPECT_EQ(p[0], png->GammaTable[0x00]);
  EXPECT_EQ(p[1], png->GammaTable[0x80]);
  EXPECT_EQ(p[2], png->GammaTable[0xFF]);
  EXPECT_EQ(p[1], 186);
  // Alpha does not pass through the gamma table, which would have made 186 of 0x80.
  EXPECT_EQ(png->GetAlphaScanline(0)[0], 0x80);
}

TEST(SysPng, InterlacedOnePixelHasDataOnlyInFirstPass) {
  // One row of pass 0 (filter byte and one grey sample); every other pass is empty.
  auto png = LoadPng(Signature() + IHDR(1, 1, 8, 0, 1) +
                     Chunk("IDAT", Deflate(std::string("\0\x9C", 2))) + IEND());
  EXPECT_EQ(png->GetScanline(0)[0], 0x9C);
}

TEST(SysPng, InterlacedPackedSamplesLandInTheirColumns) {
  // 3 × 3 grey of 2 bits, interlaced: pass 0 holds (0,0); passes 1 and 2 are empty; pass 3
  // holds (2,0); pass 4 (0,2) and (2,2); pass 5 (1,0) and (1,2); pass 6 row 1.
  std::string raw;
  // Samples fill a byte from its high bits down: 0x40 is 01 followed by six unused bits.
  raw += std::string("\0\x40", 2);        // pass 0: sample 1
  raw += std::string("\0\x80", 2);        // pass 3: sample 2
  raw += std::string("\0\xF0", 2);        // pass 4: samples 3, 3
  // Every row of a pass starts with its own filter byte, even when it holds a single pixel.
  raw += std::string("\0\x40\0\x80", 4);  // pass 5: row 0 sample 1, row 2 sample 2
  raw += std::string("\0\x6C", 2);        // pass 6: samples 1, 2, 3
  // The data has nothing for passes 1 and 2. Were a filter byte expected for them, every later
  // pass would be read from the wrong place.
  auto png = LoadPng(Signature() + IHDR(3, 3, 2, 0, 1) + Chunk("IDAT", Deflate(raw)) + IEND());
  // Rows packed leftmost-high: row 0 = 1 1 2, row 1 = 1 2 3, row 2 = 3 2 3.
  EXPECT_EQ(png->GetScanline(0)[0], 0x58);
  // 0x6C is 01 10 11 00, the samples 1, 2, 3 and two unused bits.
  EXPECT_EQ(png->GetScanline(1)[0], 0x6C);
  EXPECT_EQ(png->GetScanline(2)[0], 0xEC);
}

TEST(SysPng, MissingAndDamagedImageData) {
  auto rows = RandomRows(6, 9, 3);
  std::string filtered = FilterRows(rows, 3);
  std::string head = Signature() + IHDR(3, 6, 8, 2);

  // A complete deflate stream that holds only two rows: the rest stays zero, no error.
  auto png = LoadPng(head + Chunk("IDAT", Deflate(filtered.substr(0, 20))) + IEND());
  // Each filtered row takes 1 + 9 bytes, so the 20 bytes kept hold rows 0 and 1 exactly.
  EXPECT_EQ(BgrRow(*png, 1), ExpectedBgr(rows[1], 3));
  EXPECT_EQ(BgrRow(*png, 5), std::string(9, '\0'));

  // Compressed data cut short and followed by another chunk: missing image parts.
  std::string data = Deflate(filtered);
  ExpectLoadThrows<EPNGMissingMultipleIDAT>(head + Chunk("IDAT", data.substr(0, data.size() / 2)) +
                                            Chunk("tEXt", "a\0b") + IEND());
  // ... and followed by nothing: the stream's read error.
  ExpectLoadThrows<EStreamReadError>(head + Chunk("IDAT", data.substr(0, data.size() / 2)));

  // Damaged deflate data.
  std::string broken = data;
  // Bytes 0 and 1 are the zlib header and stay valid, so the failure comes from the deflate data:
  // 0xFF in its first byte asks for the reserved block type 3.
  broken[2] = '\xFF';
  broken[3] = '\xFF';
  TPNGObject damaged;
  auto stream = PngStreamOf(head + Chunk("IDAT", broken) + IEND());
  try {
    damaged.LoadFromStream(stream.Get());
    FAIL() << "no exception";
  } catch (const EPNGZLIBError& e) {
    // rfind with position 0 matches only at the start, so this checks the fixed beginning of the
    // message and leaves the description after it open.
    EXPECT_EQ(e.Message().rfind("Could not decompress the image because it contains invalid "
                                "compressed data.\r\n Description: ",
                                0),
              0u);
  }
  // A zlib header asking for a preset dictionary.
  std::string dict = std::string("\x78\xBB", 2) + Be32(1) + data.substr(2);
  // 0x78BB = 30907 = 31 × 997 passes the header's check value, and bit 0x20 of 0xBB announces a
  // dictionary whose id is the 1 that follows. The reader has none to offer, so it must report an
  // error.
  ExpectLoadThrows<EPNGZLIBError>(head + Chunk("IDAT", dict) + IEND());
}

TEST(SysPng, BytesAfterTheCompressedDataInALargeIDAT) {
  // The compressed stream ends early in an IDAT larger than one input buffer; the chunks after
  // it are still found.
  auto rows = RandomRows(4, 12, 5);
  // The chunk length covers the 70000 filler bytes too. The reader has to step over them to find
  // the next chunk where the length says it is.
  std::string data = Deflate(FilterRows(rows, 3)) + std::string(70000, '\x55');
  auto png = LoadPng(Signature() + IHDR(4, 4, 8, 2) + Chunk("IDAT", data) +
                     Chunk("tEXt", std::string("After\0yes", 9)) + IEND());
  EXPECT_EQ(BgrRow(*png, 3), ExpectedBgr(rows[3], 3));
  auto* text = png->Chunks.ItemFromClass<TChunktEXt>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Text, "yes");
}

TEST(SysPng, ReloadReplacesEverything) {
  auto rows = RandomRows(2, 6, 9);
  std::string first = Signature() + IHDR(2, 2, 8, 2) + Chunk("gAMA", Be32(100000)) +
                      Chunk("IDAT", Deflate(FilterRows(rows, 3))) + IEND();
  TPNGObject png;
  auto s1 = PngStreamOf(first);
  png.LoadFromStream(s1.Get());
  // Confirms that the first file really changed the table; otherwise the identity found after the
  // second load would prove nothing.
  EXPECT_NE(png.GammaTable[128], 128);
  auto s2 = PngStreamOf(SmallRgbPng(rows, 2));
  png.LoadFromStream(s2.Get());
  EXPECT_EQ(png.GammaTable[128], 128);
  // The second file alone has three chunks; entries left over from the first would add to them.
  EXPECT_EQ(png.Chunks.Count(), 3);
  EXPECT_EQ(BgrRow(png, 1), ExpectedBgr(rows[1], 3));
}

namespace {

// A stream that does not know its size, as some wrapped streams do.
class TUnknownSizeStream : public TStream {
 public:
  explicit TUnknownSizeStream(std::string data) : FData(std::move(data)) {}
  std::int64_t GetPosition() override { return FPos; }
  // Keeps the position between 0 and the end, so the remaining length worked out in Read cannot
  // turn negative.
  void SetPosition(std::int64_t p) override {
    FPos = std::clamp<std::int64_t>(p, 0, static_cast<std::int64_t>(FData.size()));
  }
  std::int64_t GetSize() override { return -1; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override {
    // Limits the request to what the buffer takes and then to what is left of the data, so a read
    // near the end is short.
    count = std::min<std::int64_t>(FitTransfer(length, offset, count),
                                   static_cast<std::int64_t>(FData.size()) - FPos);
    // At the end of the data the answer is 0, the only sign of the end a caller gets, as the size
    // is unknown.
    if (count <= 0) return 0;
    std::memcpy(static_cast<char*>(buffer) + offset, FData.data() + FPos, count);
    FPos += count;
    return count;
  }
  std::int32_t Write(const void*, std::int32_t, std::int32_t, std::int32_t) override { return 0; }

 private:
  std::string FData;
  std::int64_t FPos = 0;
};

}  // namespace

TEST(SysPng, StreamsOfUnknownSize) {
  auto rows = RandomRows(3, 9, 4);
  std::string good = SmallRgbPng(rows, 3);
  // Offset 33 is right behind the IHDR: 8 bytes of signature, 12 of length, type and CRC, and 13
  // of data. The text of 3 MiB makes a chunk too long to be taken for granted when the size is
  // unknown.
  good.insert(33, Chunk("tEXt", std::string("K\0", 2) + std::string(3 << 20, 'v')));
  TPNGObject png;
  auto stream = MakeRef<TUnknownSizeStream>(good);
  png.LoadFromStream(stream.Get());
  EXPECT_EQ(BgrRow(png, 2), ExpectedBgr(rows[2], 3));
  EXPECT_EQ(png.Chunks.ItemFromClass<TChunktEXt>()->Text.size(), 3u << 20);
  // A length beyond the data: refused after reading what there is, in bounded steps.
  auto cut = MakeRef<TUnknownSizeStream>(good.substr(0, 33) + Be32(0x7FFFFFF0) + "tEXtabc");
  // The chunk claims almost 2 GiB but only the three bytes "abc" follow.
  EXPECT_THROW(png.LoadFromStream(cut.Get()), EStreamReadError);
}

// ---- Embedded ICC profile and zlib blocks ----

TEST(SysPng, ReadPngIccProfile) {
  std::string profile(3000, '\0');
  // Cut to a byte, i × 7 runs through all 256 values before it repeats, so lost or shifted bytes
  // show up in the comparison.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7);
  std::string idat = Chunk("IDAT", Deflate(std::string(2, '\0')));
  // Answers the profile's size, or -1 when the bytes differ from the profile.
  auto scan = [&](const std::string& bytes) -> long {
    auto s = PngStreamOf(bytes);
    auto r = ReadPngIccProfile(s.Get());
    if (r.empty()) return 0;
    return std::string(r.begin(), r.end()) == profile ? static_cast<long>(r.size()) : -1;
  };
  const long full = static_cast<long>(profile.size());
  // The 11 letters of the name, its NUL and the compression method 0 make the 13 bytes before the
  // compressed profile.
  std::string iccp = std::string("ICC Profile\0\0", 13) + Deflate(profile);
  EXPECT_EQ(scan(Signature() + IHDR(1, 1, 8, 0) + Chunk("sRGB", "\0") + Chunk("iCCP", iccp) + idat +
                 IEND()),
            full);
  EXPECT_EQ(scan(Signature() + IHDR(1, 1, 8, 0) + idat + IEND()), 0);
  // A file that is not a PNG gives an empty result and no exception, as the callers can hand over
  // any picture.
  EXPECT_EQ(scan("GIF89a and more bytes than twelve"), 0);
  std::string method1 = std::string("ICC Profile\0\1", 13) + Deflate(profile);
  // Only method 0 is read. The files from here on have no IHDR, so the scan does not depend on
  // one.
  EXPECT_EQ(scan(Signature() + Chunk("iCCP", method1) + IEND()), 0);
  EXPECT_EQ(scan(Signature() + Chunk("iCCP", std::string(90, 'n')) + IEND()), 0);  // no NUL
  // A length far beyond the file: only what is there is read and inflated.
  EXPECT_EQ(scan(Signature() + Be32(0x7FFFFFF0) + "iCCP" + iccp.substr(0, 40)), 0);
  // All of the compressed data is there, so the profile is returned in spite of the false length;
  // in the file above it the stream was cut after 27 bytes.
  EXPECT_EQ(
      scan(Signature() + Be32(0x7FFFFFF0) + "iCCP" + std::string("name\0\0", 6) + Deflate(profile)),
      full);
}

TEST(SysPng, DecompressZLIBBoundsItsOutput) {
  std::vector<std::uint8_t> out;
  std::string message;
  std::string small = Deflate("hello");
  ASSERT_TRUE(DecompressZLIB(small.data(), static_cast<std::int32_t>(small.size()), out, message));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  // A zlib stream ends with a 4-byte checksum, so the three missing bytes belong to it. All of
  // "hello" can be inflated, yet an unfinished stream still counts as a failure.
  EXPECT_FALSE(DecompressZLIB(small.data(), static_cast<std::int32_t>(small.size()) - 3, out,
                              message));  // cut short
  EXPECT_FALSE(message.empty());
  // 1000 bytes over the limit once inflated, but small as input, since zeros compress very well.
  std::string bomb = Deflate(std::string(PngMaxInflatedSize + 1000, '\0'), 9);
  EXPECT_FALSE(DecompressZLIB(bomb.data(), static_cast<std::int32_t>(bomb.size()), out, message));
  // Nothing of the oversized output is handed back, so a caller cannot mistake a part for the
  // whole.
  EXPECT_TRUE(out.empty());
}

// ---- Conformance files: load and fail as the reader's rules say ----

TEST(SysPngSuite, InterlacedTwinsDecodeAlike) {
  KYV_REQUIRE_TESTDATA("png/pngsuite");
  auto dir = kyvtest::TestDataDir() / "png/pngsuite";
  // Each name is completed with basn for the plain file and basi for its interlaced twin, which
  // show the same picture.
  for (const char* name : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02",
                           "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"}) {
    SCOPED_TRACE(name);
    auto a = LoadPng(kyvtest::ReadFileBytes(dir / (std::string("basn") + name + ".png")));
    auto b = LoadPng(kyvtest::ReadFileBytes(dir / (std::string("basi") + name + ".png")));
    TChunkIHDR* h = a->GetHeader();
    for (int y = 0; y < a->GetHeight(); ++y) {
      // Compares whole stored rows, including any padding at their end, so the padding bytes must
      // be the same in both pictures as well.
      ASSERT_EQ(std::memcmp(a->GetScanline(y), b->GetScanline(y),
                            static_cast<std::size_t>(h->BytesPerRow)),
                0)
          << y;
      // Pictures without an alpha channel have no such plane and give null here. The plane holds
      // one byte per pixel, so the width is the length to compare.
      if (a->GetAlphaScanline(y)) {
        ASSERT_EQ(std::memcmp(a->GetAlphaScanline(y), b->GetAlphaScanline(y),
                              static_cast<std::size_t>(a->GetWidth())),
                  0);
      }
    }
  }
}
