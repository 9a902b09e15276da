// Probes of the clipboard's DIB reader on packed DIBs written by hand: palette, run-length,
// bit-field and V5 pictures read back to their pixels, and damaged blocks (headers that claim
// more than the block holds, oversized colour tables, runs and deltas past the rows, short pixel
// data) that give no picture or the rows they hold and never read outside the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmaps/FastDIB.h"
#include "ui/clipbrd/winClipbrd.h"

namespace kyvprobe {
namespace {

using namespace kyv;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

struct Header {
  std::uint32_t Size = 40;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint16_t Bits = 8;
  std::uint32_t Compression = 0;
  std::uint32_t SizeImage = 0;
  std::uint32_t ClrUsed = 0;
};

// The header, padded with zeros up to its biSize when that is larger than 40 (V4/V5 headers).
Bytes MakeHeader(const Header& h) {
  Bytes b;
  Put32(b, h.Size);
  Put32(b, std::uint32_t(h.Width));
  Put32(b, std::uint32_t(h.Height));
  Put16(b, 1);
  Put16(b, h.Bits);
  Put32(b, h.Compression);
  Put32(b, h.SizeImage);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, h.ClrUsed);
  Put32(b, 0);
  if (h.Size > 40 && h.Size <= 124) b.resize(h.Size, 0);
  return b;
}

// Palette entry i: blue i, green 255 - i, red 3 i.
void PutPalette(Bytes& b, int entries) {
  for (int i = 0; i < entries; ++i) {
    b.push_back(std::uint8_t(i));
    b.push_back(std::uint8_t(255 - i));
    b.push_back(std::uint8_t(3 * i));
    b.push_back(0);
  }
}

bool Read(const Bytes& block, TFastDIB* dib) {
  // A copy of exactly the block's size, so that ASan sees any read past it.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size() ? block.size() : 1]);
  if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
  return ReadDibBlock(exact.get(), block.size(), dib);
}

// Memory rows of an 8-bit DIB (row 0 the bottom row of the picture).
std::vector<Bytes> Rows8(TFastDIB* dib) {
  std::vector<Bytes> rows;
  for (int y = 0; y < dib->AbsHeight; ++y)
    rows.emplace_back(dib->Row8(y), dib->Row8(y) + dib->Width());
  return rows;
}

TEST(DibReadProbe, HeaderPartSizes) {
  struct Case {
    int Bits;
    std::uint32_t Compression;
    std::size_t Want;
  } const cases[] = {{1, 0, 48},  {4, 0, 104}, {4, 2, 104}, {8, 0, 1064}, {8, 1, 1064},
                     {16, 3, 52}, {32, 3, 52}, {16, 0, 40}, {24, 0, 40},  {32, 0, 40}};
  for (const Case& k : cases)
    EXPECT_EQ(DibHeaderPartSize(k.Bits, k.Compression), k.Want) << k.Bits << "/" << k.Compression;
}

TEST(DibReadProbe, PaletteDibsTakeTheirTableFromClrUsed) {
  // 4 x 2 at 8 bits, rows padded to 4 bytes, bottom row first.
  for (std::uint32_t clrUsed : {0u, 12u, 256u}) {
    SCOPED_TRACE(clrUsed);
    Bytes b = MakeHeader({40, 4, 2, 8, 0, 0, clrUsed});
    PutPalette(b, clrUsed ? int(clrUsed) : 256);
    for (std::uint8_t p : {1, 2, 3, 4, 5, 6, 7, 11}) b.push_back(p);
    auto dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(Read(b, dib.Get()));
    ASSERT_EQ(dib->Width(), 4);
    ASSERT_EQ(dib->Height(), 2);
    ASSERT_EQ(dib->BitCount(), 8);
    EXPECT_EQ(Rows8(dib.Get()), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 11}}));
    for (int i : {0, 1, 7, 11}) {
      EXPECT_EQ(dib->Colors[i].rgbBlue, i) << i;
      EXPECT_EQ(dib->Colors[i].rgbGreen, 255 - i) << i;
      EXPECT_EQ(dib->Colors[i].rgbRed, 3 * i) << i;
    }
  }
}

TEST(DibReadProbe, Rle8RunsAbsoluteRunsAndDeltas) {
  // Width 4, height 3. Bottom row: run 2 of 5, run 2 of 6, end of line. Middle row: absolute
  // 7 8 9 (padded to a word), run 1 of 10, end of line. Top row: a delta of (1, 0), one pixel
  // of 12, end of bitmap.
  Bytes b = MakeHeader({40, 4, 3, 8, 1, 0, 16});
  PutPalette(b, 16);
  const std::uint8_t rle[] = {2, 5,  2, 6, 0, 0, 0, 3, 7, 8,  9, 0,
                              1, 10, 0, 0, 0, 2, 1, 0, 1, 12, 0, 1};
  b.insert(b.end(), rle, rle + sizeof rle);
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(Read(b, dib.Get()));
  ASSERT_EQ(dib->Height(), 3);
  EXPECT_EQ(Rows8(dib.Get()), (std::vector<Bytes>{{5, 5, 6, 6}, {7, 8, 9, 10}, {0, 12, 0, 0}}));
  EXPECT_EQ(dib->Colors[12].rgbRed, 36);
}

TEST(DibReadProbe, Rle4RunsAlternateTheirTwoColours) {
  // Width 7, one row: run of 4 alternating 1 and 2, absolute 3 4 5 (two bytes, padded to a
  // word), end of bitmap. Nibbles, high first: 12 12 34 50.
  Bytes b = MakeHeader({40, 7, 1, 4, 2, 0, 0});
  PutPalette(b, 16);
  const std::uint8_t rle[] = {4, 0x12, 0, 3, 0x34, 0x50, 0, 1};
  b.insert(b.end(), rle, rle + sizeof rle);
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(Read(b, dib.Get()));
  ASSERT_EQ(dib->Width(), 7);
  ASSERT_EQ(dib->BitCount(), 4);
  const std::uint8_t* row = dib->Row8(0);
  EXPECT_EQ(row[0], 0x12);
  EXPECT_EQ(row[1], 0x12);
  EXPECT_EQ(row[2], 0x34);
  EXPECT_EQ(row[3] & 0xF0, 0x50);
  EXPECT_EQ(dib->Colors[5].rgbRed, 15);
}

TEST(DibReadProbe, BitFieldsAndMasksOnlyWithBitFields) {
  // 32 bits, masks red 0xFF0000, green 0xFF00, blue 0xFF: two pixels.
  {
    Bytes b = MakeHeader({40, 2, 1, 32, 3, 8, 0});
    Put32(b, 0x00FF0000);
    Put32(b, 0x0000FF00);
    Put32(b, 0x000000FF);
    Put32(b, 0x00102030);
    Put32(b, 0x00A0B0C0);
    auto dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(Read(b, dib.Get()));
    TRef<TFastDIB> shown = DibForImage(dib.Get());
    ASSERT_NE(shown, nullptr);
    ASSERT_GE(shown->BitCount(), 24);
    const std::uint8_t* row = shown->Row8(0);
    const int step = shown->BitCount() / 8;
    EXPECT_EQ(row[0], 0x30);  // blue, green, red
    EXPECT_EQ(row[1], 0x20);
    EXPECT_EQ(row[2], 0x10);
    EXPECT_EQ(row[step + 0], 0xC0);
    EXPECT_EQ(row[step + 1], 0xB0);
    EXPECT_EQ(row[step + 2], 0xA0);
  }
  // 16 bits 5-6-5: pure red and pure green.
  {
    Bytes b = MakeHeader({40, 2, 1, 16, 3, 4, 0});
    Put32(b, 0xF800);
    Put32(b, 0x07E0);
    Put32(b, 0x001F);
    Put16(b, 0xF800);
    Put16(b, 0x07E0);
    auto dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(Read(b, dib.Get()));
    TRef<TFastDIB> shown = DibForImage(dib.Get());
    ASSERT_NE(shown, nullptr);
    ASSERT_GE(shown->BitCount(), 24);
    const std::uint8_t* row = shown->Row8(0);
    const int step = shown->BitCount() / 8;
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 0);
    EXPECT_GE(row[2], 248);
    EXPECT_EQ(row[step + 0], 0);
    EXPECT_GE(row[step + 1], 252);
    EXPECT_EQ(row[step + 2], 0);
  }
  // 32 bits without bit fields: the pixels start right after the header.
  {
    Bytes b = MakeHeader({40, 1, 1, 32, 0, 4, 0});
    Put32(b, 0x00445566);
    auto dib = MakeRef<TFastDIB>();
    ASSERT_TRUE(Read(b, dib.Get()));
    const std::uint8_t* row = dib->Row8(0);
    EXPECT_EQ(row[0], 0x66);
    EXPECT_EQ(row[1], 0x55);
    EXPECT_EQ(row[2], 0x44);
  }
}

TEST(DibReadProbe, V5HeaderWith16Colours) {
  // biSize 124: the table follows the whole header; 4 bits, 3 x 2, rows of 4 bytes.
  Bytes b = MakeHeader({124, 3, 2, 4, 0, 0, 0});
  ASSERT_EQ(b.size(), 124u);
  PutPalette(b, 16);
  const std::uint8_t px[] = {0x12, 0x30, 0, 0, 0xAB, 0xC0, 0, 0};
  b.insert(b.end(), px, px + sizeof px);
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(Read(b, dib.Get()));
  ASSERT_EQ(dib->Width(), 3);
  ASSERT_EQ(dib->Height(), 2);
  EXPECT_EQ(dib->Row8(0)[0], 0x12);
  EXPECT_EQ(dib->Row8(0)[1] & 0xF0, 0x30);
  EXPECT_EQ(dib->Row8(1)[0], 0xAB);
  EXPECT_EQ(dib->Row8(1)[1] & 0xF0, 0xC0);
  for (int i : {0, 3, 15}) {
    EXPECT_EQ(dib->Colors[i].rgbBlue, i) << i;
    EXPECT_EQ(dib->Colors[i].rgbRed, 3 * i) << i;
  }
}

TEST(DibReadProbe, TopDownBlocksReadBottomUp) {
  Bytes b = MakeHeader({40, 1, -2, 24, 0, 0, 0});
  const std::uint8_t px[] = {1, 2, 3, 0, 4, 5, 6, 0};  // top row first
  b.insert(b.end(), px, px + sizeof px);
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(Read(b, dib.Get()));
  ASSERT_EQ(dib->Height(), 2);
  EXPECT_EQ(dib->Row8(0)[0], 4);  // the bottom row first in memory
  EXPECT_EQ(dib->Row8(1)[0], 1);
}

TEST(DibReadProbe, BlocksThatDoNotFitGiveNoPicture) {
  struct Case {
    const char* Name;
    Bytes Block;
  };
  std::vector<Case> cases;
  {
    Bytes b = MakeHeader({0xFFFFFFF0u, 2, 2, 24, 0, 0, 0});
    b.resize(40 + 16, 0);
    cases.push_back({"biSize 0xFFFFFFF0", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 2, 24, 0, 0, 0});
    b.resize(20);
    cases.push_back({"block shorter than its header", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 2, 24, 0, 0, 0});
    b.resize(39);
    cases.push_back({"block one byte short of the header", b});
  }
  {
    Bytes b = MakeHeader({39, 2, 2, 24, 0, 0, 0});
    b.resize(40 + 16, 0);
    cases.push_back({"biSize 39", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 2, 8, 0, 0, 300});
    PutPalette(b, 256);
    b.resize(b.size() + 44 * 4 + 8, 0);
    cases.push_back({"biClrUsed 300 at 8 bits", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 2, 8, 0, 0, 0});
    PutPalette(b, 25);  // 256 entries claimed
    cases.push_back({"colour table past the block", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 2, 16, 3, 0, 0});
    Put32(b, 0xF800);  // two of the three masks missing
    cases.push_back({"masks past the block", b});
  }
  {
    Bytes b = MakeHeader({40, 0, 2, 24, 0, 0, 0});
    b.resize(b.size() + 16, 0);
    cases.push_back({"width 0", b});
  }
  {
    Bytes b = MakeHeader({40, 2, 0, 24, 0, 0, 0});
    b.resize(b.size() + 16, 0);
    cases.push_back({"height 0", b});
  }
  cases.push_back({"empty block", {}});
  for (const Case& k : cases) {
    auto dib = MakeRef<TFastDIB>();
    EXPECT_FALSE(Read(k.Block, dib.Get())) << k.Name;
  }
}

TEST(DibReadProbe, HugeDimensionsInATinyBlockAllocateNothingHuge) {
  struct Case {
    std::int32_t Width, Height;
    std::uint16_t Bits;
    std::uint32_t Compression;
  } const cases[] = {{1 << 20, 1 << 20, 32, 0},
                     {0x7FFFFFFF, 1, 24, 0},
                     {1, -0x7FFFFFFF, 24, 0},
                     {1 << 18, 1 << 18, 8, 1}};
  for (const Case& k : cases) {
    Bytes b = MakeHeader({40, k.Width, k.Height, k.Bits, k.Compression, 0, 0});
    if (k.Bits == 8) PutPalette(b, 256);
    b.resize(b.size() + 64, 0);
    auto dib = MakeRef<TFastDIB>();
    const bool ok = Read(b, dib.Get());
    // Either refused, or a picture that is not bigger than the block could ever describe.
    if (ok) {
      EXPECT_LE(std::int64_t(dib->BytesPerRow) * dib->AbsHeight, std::int64_t(256) << 20)
          << k.Width << "x" << k.Height;
    }
  }
}

TEST(DibReadProbe, RunsAndDeltasPastTheRowsAreClipped) {
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Rle;
    std::vector<Bytes> Want;    // memory rows, width 4, height 2
    bool MayStopEarly = false;  // the data ends inside a command: its pixels may be dropped
  } const cases[] = {
      {"run past the row", {8, 5, 0, 1}, {{5, 5, 5, 5}, {0, 0, 0, 0}}},
      {"absolute run past the row",
       {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 1, 9, 0, 1},
       {{1, 2, 3, 4}, {9, 0, 0, 0}}},
      {"delta past the last row", {0, 2, 0, 9, 2, 7, 0, 1}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"delta past the row end", {1, 3, 0, 2, 9, 0, 2, 7, 0, 1}, {{3, 0, 0, 0}, {0, 0, 0, 0}}},
      {"rows past the last row", {0, 0, 0, 0, 0, 0, 4, 8, 0, 1}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"data ends inside a run", {2, 4, 3}, {{4, 4, 0, 0}, {0, 0, 0, 0}}},
      {"data ends inside an absolute run", {0, 5, 1, 2}, {{1, 2, 0, 0}, {0, 0, 0, 0}}, true},
      {"no end marker", {1, 1, 0, 0, 1, 2}, {{1, 0, 0, 0}, {2, 0, 0, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Bytes b = MakeHeader({40, 4, 2, 8, 1, std::uint32_t(k.Rle.size()), 16});
    PutPalette(b, 16);
    b.insert(b.end(), k.Rle.begin(), k.Rle.end());
    auto dib = MakeRef<TFastDIB>();
    if (!Read(b, dib.Get())) continue;  // no picture is also sound
    std::vector<Bytes> rows = Rows8(dib.Get());
    // Written pixels must be the ones the data gave; nothing else may change.
    ASSERT_EQ(rows.size(), 2u);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x) {
        if (k.MayStopEarly && rows[y][x] == 0) continue;
        EXPECT_EQ(rows[y][x], k.Want[y][x]) << x << "," << y;
      }
    }
  }
}

TEST(DibReadProbe, ShortPixelDataKeepsTheRowsItHolds) {
  // 24 bits, 2 x 3, rows of 8 bytes; only the bottom row and half of the next are there.
  Bytes b = MakeHeader({40, 2, 3, 24, 0, 0, 0});
  const std::uint8_t px[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9};
  b.insert(b.end(), px, px + sizeof px);
  auto dib = MakeRef<TFastDIB>();
  if (!Read(b, dib.Get())) return;  // refusing is sound as well
  EXPECT_EQ(dib->Row8(0)[0], 1);
  EXPECT_EQ(dib->Row8(0)[5], 6);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dib->Row8(2)[x], 0) << x;
}

TEST(DibReadProbe, WhatTheClipboardWritesReadsBack) {
  for (int bits : {4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(5, 3, bits);
    for (int i = 0; i < (bits <= 8 ? 1 << bits : 0); ++i)
      dib->Colors[i] = {std::uint8_t(i), std::uint8_t(i * 2), std::uint8_t(i * 3), 0};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < dib->BytesPerRow - dib->Gap; ++x)
        dib->Row8(y)[x] = std::uint8_t(x * 17 + y * 5 + 1);
    Bytes block = DibBlock(dib.Get());
    ASSERT_EQ(block.size(), DibHeaderPartSize(bits, dib->Info.Header.biCompression) +
                                std::size_t(dib->BytesPerRow) * 3);
    auto back = MakeRef<TFastDIB>();
    ASSERT_TRUE(Read(block, back.Get()));
    ASSERT_EQ(back->BitCount(), bits);
    ASSERT_EQ(back->Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < dib->BytesPerRow - dib->Gap; ++x)
        EXPECT_EQ(back->Row8(y)[x], dib->Row8(y)[x]) << x << "," << y;
    if (bits <= 8) {
      const int last = (1 << bits) - 1;
      EXPECT_EQ(back->Colors[last].rgbRed, dib->Colors[last].rgbRed);
    }
  }
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

TEST(DibReadProbe, ExtremeHeaderFieldsAreRefusedOrBounded) {
  struct Case {
    const char* Name;
    Header H;
    std::size_t Data;  // bytes after the header part
  } const cases[] = {
      {"height INT32_MIN", {40, 1, INT32_MIN, 24, 0, 0, 0}, 16},
      {"width INT32_MIN", {40, INT32_MIN, 1, 24, 0, 0, 0}, 16},
      {"negative width", {40, -5, 2, 24, 0, 0, 0}, 64},
      {"bits 0", {40, 2, 2, 0, 0, 0, 0}, 64},
      {"bits 7", {40, 2, 2, 7, 0, 0, 0}, 64},
      {"image size past the block", {40, 2, 2, 24, 0, 0xFFFFFFF0u, 0}, 16},
      {"rle image size past the block", {40, 4, 2, 8, 1, 0x7FFFFFFFu, 16}, 0},
      {"rle4 image size past the block", {40, 4, 2, 4, 2, 0x7FFFFFFFu, 16}, 0},
      {"top-down rle", {40, 4, -2, 8, 1, 0, 16}, 0},
      {"rle8 at 24 bits", {40, 4, 2, 24, 1, 0, 0}, 0},
      {"bit fields at 8 bits", {40, 4, 2, 8, 3, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Bytes b = MakeHeader(k.H);
    if (k.H.Bits <= 8 && k.H.Bits > 0)
      PutPalette(b, k.H.ClrUsed ? int(k.H.ClrUsed) : 1 << k.H.Bits);
    if (k.H.Compression == 3) {
      Put32(b, 0xF800);
      Put32(b, 0x07E0);
      Put32(b, 0x001F);
    }
    if (k.H.Compression == 1 || k.H.Compression == 2) {
      // Runs without an end marker up to the end of the block.
      const std::uint8_t rle[] = {2, 1, 2, 2, 0, 0, 3, 3};
      b.insert(b.end(), rle, rle + sizeof rle);
    }
    b.resize(b.size() + k.Data, 0x5A);
    auto dib = MakeRef<kyv::TFastDIB>();
    if (Read(b, dib.Get())) {
      EXPECT_GT(dib->Width(), 0);
      EXPECT_LE(std::int64_t(dib->BytesPerRow) * dib->AbsHeight, std::int64_t(64) << 20);
    }
  }
}

}  // namespace
}  // namespace kyvprobe
