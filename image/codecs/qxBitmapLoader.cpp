/*
 * Turns stored Windows bitmap data into TDirectBitmap objects, for whole BMP files and for the
 * header-plus-mask form inside icons. Both public readers run their body through
 * RestoringPosition, which puts the stream back on nil or an exception. A body reads the header,
 * limits the size, then lets a Choose function fill a TDibLayout, which consumes the palette or
 * masks from the stream and so must run at the right position. The layout then steers
 * ReadStoredRow, which seeks nothing itself: the body positions the stream before each row.
 * Run-length files take another path, through a full buffer of palette indexes that is converted
 * to colours afterwards.
 */
#include "image/codecs/qxBitmapLoader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int32_t InfoHeaderSize = 40;
// The OS/2 1.x header: 16-bit sizes and three-byte colour entries.
constexpr std::int32_t CoreHeaderSize = 12;
// Headers of at least this size carry the red, green and blue masks themselves (and from 56
// bytes on the alpha mask).
constexpr std::uint32_t MasksInHeaderSize = 52;
constexpr std::uint32_t AlphaMaskInHeaderSize = 56;

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before shifting; p[3] << 24 as a plain int could run into the
// sign bit. Bytes 28 00 00 00 (hex) give 40.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// A negative result from Read becomes 0, so callers compare counts without a separate error case.
// A count of 0 or less does not touch the stream at all.
std::int32_t ReadSome(TStream* stream, void* buffer, std::int32_t count) {
  return count > 0 ? std::max(stream->Read(buffer, count, 0, count), 0) : 0;
}

// For tables the picture cannot do without. The exception passes through RestoringPosition, which
// rewinds the stream and rethrows. A count of 0 succeeds, as an empty palette needs.
void ReadExactly(TStream* stream, void* buffer, std::int32_t count) {
  if (ReadSome(stream, buffer, count) != count) throw EStreamReadError();
}

// Stored rows are padded to whole 32-bit words. At 24 bits and width 3 the row has 72 bits: (72 +
// 31) / 32 = 3 words, so 12 bytes for 9 bytes of pixels. The 64-bit product keeps large widths
// from overflowing.
std::int64_t RowPitch(std::int32_t bits, std::int32_t width) {
  return (std::int64_t{bits} * width + 31) / 32 * 4;
}

// Takes 64-bit sides so that the product of two 32-bit values cannot overflow. Once this passes,
// each side is at most 2^28, which is why later code may cast the height to 32 bits and compute w
// * 4 in 32 bits.
bool SizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width * height <= MaxDecodedPixels;
}

// Width must be positive, but Height may be negative for top-down rows. A depth of 0 passes only
// with compression 4 or 5; the layout choosers then turn it down, since they have no case for it.
bool HeaderAccepted(const TBitmapInfoHeader& h) {
  return h.Width > 0 && h.Height != 0 && h.Planes == 1 && h.Compression < 6 &&
         (h.BitCount != 0 || h.Compression == 4 || h.Compression == 5);
}

// One colour channel of a bit-field pixel.
struct TChannel {
  // The three fields are set together by Set: mask 0xF800 gives Shift 11 and Bits 5.
  std::uint32_t Mask = 0;
  std::int32_t Shift = 0;
  std::int32_t Bits = 0;

  // False for an empty or broken mask.
  bool Set(std::uint32_t mask) {
    Mask = mask;
    if (mask == 0) return false;
    Shift = std::countr_zero(mask);
    Bits = std::popcount(mask);
    // The set bits must form one unbroken block. Mask 0x5 has two set bits but only one trailing
    // one, so it is refused; Extract relies on this when it treats the shifted value as a plain
    // number.
    return std::countr_one(mask >> Shift) == Bits;
  }
  // Scales a channel of any width to 0..255, and needs a mask that Set accepted, because Bits = 0
  // would divide by zero.
  std::uint8_t Extract(std::uint32_t pixel) const {
    std::uint32_t v = (pixel & Mask) >> Shift;
    // Wide channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (Bits >= 8) return static_cast<std::uint8_t>(v >> (Bits - 8));
    std::uint32_t top = (1u << Bits) - 1;
    // Rounds to nearest, so that full intensity reaches 255. For 5 bits top is 31, and v = 16
    // gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
  }
};

// How the stored pixels are taken apart. Bytes24 and Bytes32 go straight into the bitmap row; the
// other kinds pass through the scratch row first.
enum class TRowKind { Indexed, Words, Bytes24, Bytes32, Masked32 };

// The decision of a Choose function, read by ReadStoredRow for each row. Palette is filled only
// for Indexed and the channels only for Masked32, so Kind has to be looked at before either.
struct TDibLayout {
  TPixelFormat* Format = nullptr;  // nil: not a bitmap we read
  TRowKind Kind = TRowKind::Indexed;
  TBmpPalette Palette{};
  TChannel Red, Green, Blue, Alpha;
  bool HasAlpha = false;
};

// Masks found inside a large header, in the order red, green, blue, alpha.
struct THeaderMasks {
  // Values not read stay 0. A missing alpha mask therefore reaches TChannel::Set as 0, which
  // refuses it, and the picture comes out opaque.
  std::uint32_t Values[4] = {};
  std::int32_t Count = 0;
};

// Needs a BitCount of 8 or less, which the callers' switch guarantees; raw and the palette have
// room for 256 entries.
void ReadPalette(TStream* stream, const TBitmapInfoHeader& h, std::int32_t entrySize,
                 std::int64_t limit, TBmpPalette& palette) {
  std::int64_t count = std::int64_t{1} << h.BitCount;
  // ClrUsed of 0, or more than the depth can address, means a full table: at 4 bits both 0 and 20
  // give 16 entries, while 5 gives 5.
  std::int64_t n = (h.ClrUsed == 0 || h.ClrUsed > count) ? count : h.ClrUsed;
  // The limit can be negative when the file's pixel offset lies inside the headers; the clamp
  // turns that into an empty table.
  n = std::clamp<std::int64_t>(std::min(n, limit), 0, count);
  std::uint8_t raw[256 * 4];
  ReadExactly(stream, raw, static_cast<std::int32_t>(n * entrySize));
  // Clearing all 256 entries first gives a defined colour to pixels whose index lies past the
  // stored table.
  palette.fill({});
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = raw + i * entrySize;
    // Three-byte entries have no fourth byte to read, so 0 is put in its place.
    palette[i] = {e[0], e[1], e[2], entrySize == 4 ? e[3] : std::uint8_t{0}};
  }
}

// The layout of a 16-bit bit-field picture: the green mask alone decides.
bool Choose16BitFields(std::uint32_t greenMask, TDibLayout& layout) {
  // 0x3E0 is five bits of green and 0x7E0 is six; both start at bit 5, directly above five bits of
  // blue.
  if (greenMask == 0x3E0)
    layout.Format = PixelFormatX1R5G5B5;
  else if (greenMask == 0x7E0)
    layout.Format = PixelFormatR5G6B5;
  else
    return false;
  layout.Kind = TRowKind::Words;
  return true;
}

// A 32-bit bit-field picture: the standard order (and any unusable mask set) is copied as it is
// stored; other orders and depths are taken apart by their masks.
void Choose32BitFields(const std::uint32_t* masks, bool hasMasks, std::uint32_t alphaMask,
                       TDibLayout& layout) {
  // The plain copy is set up before any test, so each early return below leaves a usable layout.
  layout.Format = PixelFormatA8R8G8B8;
  layout.Kind = TRowKind::Bytes32;
  if (!hasMasks || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) return;
  // The channels are built in locals and stored only after all three colour masks have passed, so
  // the layout never holds a half-set group.
  TChannel red, green, blue, alpha;
  if (!red.Set(masks[0]) || !green.Set(masks[1]) || !blue.Set(masks[2])) return;
  if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2])) return;
  const std::uint32_t colour = masks[0] | masks[1] | masks[2];
  // An alpha mask that overlaps a colour is ignored rather than failing the picture. The overlap
  // test runs first, so Set is not even called then.
  layout.HasAlpha = (alphaMask & colour) == 0 && alpha.Set(alphaMask);
  layout.Red = red;
  layout.Green = green;
  layout.Blue = blue;
  layout.Alpha = alpha;
  layout.Kind = TRowKind::Masked32;
}

// The output of a BMP file by depth and compression; palette or masks are read here, the
// stream standing just after the header.
bool ChooseFileLayout(TStream* stream, const TBitmapInfoHeader& h, std::int32_t entrySize,
                      std::int64_t paletteLimit, const THeaderMasks& headerMasks,
                      TDibLayout& layout) {
  const std::uint32_t c = h.Compression;
  switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
      // Run-length coding is tied to its depth: code 1 to 8 bits, code 2 to 4 bits. ReadBmpBody
      // relies on this when it picks the decoder from Compression alone.
      if (c == 1 && h.BitCount != 8) return false;
      if (c == 2 && h.BitCount != 4) return false;
      ReadPalette(stream, h, entrySize, paletteLimit, layout.Palette);
      layout.Format = PixelFormatR8G8B8;
      layout.Kind = TRowKind::Indexed;
      return true;
    case 16:
      if (c == 0) {
        layout.Format = PixelFormatX1R5G5B5;
        layout.Kind = TRowKind::Words;
        return true;
      }
      if (c != 3) return false;
      // Masks inside a large header win. With a shorter header they are the twelve bytes that
      // follow it, where the stream now stands; green is the second of the three, at offset 4.
      if (headerMasks.Count >= 3) return Choose16BitFields(headerMasks.Values[1], layout);
      {
        std::uint8_t raw[12];
        ReadExactly(stream, raw, 12);
        return Choose16BitFields(Le32(raw + 4), layout);
      }
    case 24:
      if (c == 1 || c == 2) return false;
      layout.Format = PixelFormatR8G8B8;
      layout.Kind = TRowKind::Bytes24;
      return true;
    case 32:
      if (c == 0) {
        layout.Format = PixelFormatA8R8G8B8;
        layout.Kind = TRowKind::Bytes32;
        return true;
      }
      if (c != 3) return false;
      if (headerMasks.Count >= 3) {
        Choose32BitFields(headerMasks.Values, true, headerMasks.Values[3], layout);
      } else {
        // Masks a writer left out only cost the exact colours, never the picture.
        std::uint8_t raw[12];
        bool got = ReadSome(stream, raw, 12) == 12;
        std::uint32_t masks[3] = {Le32(raw), Le32(raw + 4), Le32(raw + 8)};
        Choose32BitFields(masks, got, 0, layout);
      }
      return true;
    default:
      return false;
  }
}

// The same for an icon image, which has no run-length data.
bool ChooseIconLayout(TStream* stream, const TBitmapInfoHeader& h, TDibLayout& layout) {
  switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
      ReadPalette(stream, h, 4, 256, layout.Palette);
      // Indexed icons are expanded straight to 32 bits, so ReadIconBody has no second bitmap to
      // make for them. Their alpha is replaced by the mask afterwards.
      layout.Format = PixelFormatA8R8G8B8;
      layout.Kind = TRowKind::Indexed;
      return true;
    case 16:
      if (h.Compression == 0) {
        layout.Format = PixelFormatX1R5G5B5;
        layout.Kind = TRowKind::Words;
        return true;
      }
      if (h.Compression != 3) return false;
      {
        std::uint8_t raw[12];
        ReadExactly(stream, raw, 12);
        return Choose16BitFields(Le32(raw + 4), layout);
      }
    case 24:
      layout.Format = PixelFormatR8G8B8;
      layout.Kind = TRowKind::Bytes24;
      return true;
    case 32:
      if (h.Compression != 0 && h.Compression != 3) return false;
      layout.Format = PixelFormatA8R8G8B8;
      layout.Kind = TRowKind::Bytes32;
      return true;
    default:
      return false;
  }
}

// Bytes of the row buffer a row kind needs besides the bitmap row.
std::size_t ScratchSize(TRowKind kind, std::int32_t width) {
  const auto w = static_cast<std::size_t>(width);
  switch (kind) {
    // A full byte for each pixel even though the stored row is packed tighter: the ReadRow
    // functions unpack in place and need room for the result.
    case TRowKind::Indexed:
      return w;
    case TRowKind::Words:
      return w * 2;
    case TRowKind::Masked32:
      return w * 4;
    default:
      return 0;
  }
}

// Reads stored row i into bitmap row y; false for a short index row.
bool ReadStoredRow(TStream* stream, const TDibLayout& layout, std::int32_t bits,
                   TDirectBitmap* bitmap, std::int32_t y, std::vector<std::uint8_t>& scratch) {
  const std::int32_t w = bitmap->Width;
  switch (layout.Kind) {
    case TRowKind::Indexed: {
      // Only depths 1, 4 and 8 arrive here, because the choosers use Indexed for no others.
      bool ok = bits == 1   ? ReadRow1(stream, scratch, w)
                : bits == 4 ? ReadRow4(stream, scratch, w)
                            : ReadRow8(stream, scratch, w);
      if (!ok) return false;
      if (layout.Format == PixelFormatA8R8G8B8)
        IndexesToARGB(scratch, layout.Palette, bitmap->Rows32[y], w);
      else
        IndexesToRGB(scratch, layout.Palette, bitmap->Rows24[y], w);
      return true;
    }
    case TRowKind::Words: {
      // A short read is no failure for this kind: the pixels that arrived are stored, and the rest
      // of the row keeps what the new bitmap held. The division drops half a pixel at the cut.
      std::int32_t got = ReadSome(stream, scratch.data(), w * 2) / 2;
      std::uint16_t* row = bitmap->Rows16[y].data();
      for (std::int32_t x = 0; x < got; ++x) row[x] = Le16(&scratch[2 * x]);
      return true;
    }
    case TRowKind::Bytes24:
      // Stored bytes land directly in the pixel array, which relies on the pixel type having the
      // file's byte order and no padding. The count read is ignored, so a cut row is kept as far
      // as it goes.
      ReadSome(stream, bitmap->Rows24[y].data(), w * 3);
      return true;
    case TRowKind::Bytes32:
      ReadSome(stream, bitmap->Rows32[y].data(), w * 4);
      return true;
    case TRowKind::Masked32: {
      std::int32_t got = ReadSome(stream, scratch.data(), w * 4) / 4;
      TFColorA* row = bitmap->Rows32[y].data();
      for (std::int32_t x = 0; x < got; ++x) {
        std::uint32_t p = Le32(&scratch[4 * x]);
        // Without a usable alpha mask each pixel is written opaque.
        row[x] = {layout.Blue.Extract(p), layout.Green.Extract(p), layout.Red.Extract(p),
                  layout.HasAlpha ? layout.Alpha.Extract(p) : std::uint8_t{255}};
      }
      return true;
    }
  }
  return false;
}

// Before allocating: whether the stream can hold the stored rows. Index rows must be whole (a
// short one fails the picture anyway); other rows may be cut short, but the last one has to
// begin inside the stream. Streams of unknown size are not checked.
bool StreamHoldsRows(TStream* stream, std::int64_t data, std::int64_t pitch, std::int32_t rows,
                     std::int32_t width, std::int32_t bits, bool wholeRows) {
  const std::int64_t size = stream->GetSize();
  if (size < 0) return true;
  const std::int64_t lastRow = data + (rows - 1) * pitch;
  // The last row is measured without its padding, which writers may leave off: 10 pixels at 4 bits
  // need (40 + 7) / 8 = 5 bytes, not the 8 of the full pitch.
  return wholeRows ? lastRow + (std::int64_t{width} * bits + 7) / 8 <= size : lastRow < size;
}

void MakeOpaque(TDirectBitmap* bitmap) {
  for (auto& row : bitmap->Rows32)
    for (TFColorA& p : row) p.A = 255;
}

// Reads the OS/2 1.x header into the fields of an information header.
bool ReadCoreHeader(TStream* stream, TBitmapInfoHeader& h) {
  std::uint8_t raw[CoreHeaderSize];
  if (ReadSome(stream, raw, CoreHeaderSize) != CoreHeaderSize) return false;
  // The reset matters: Compression and ClrUsed have no place in this header and must read as 0,
  // meaning plain rows and a full colour table. The sides are unsigned 16-bit values, so Height is
  // never negative here and rows are always bottom-up.
  h = {};
  h.Size = Le32(raw);
  h.Width = Le16(raw + 4);
  h.Height = Le16(raw + 6);
  h.Planes = Le16(raw + 8);
  h.BitCount = Le16(raw + 10);
  return HeaderAccepted(h);
}

// Positions are computed from start, not from the beginning of the stream, so a BMP embedded in a
// larger stream is read correctly.
TRef<TDirectBitmap> ReadBmpBody(TStream* stream, std::int64_t start, bool fixAlpha) {
  TBitmapFileHeader fh;
  if (!ReadBitmapFileHeader(stream, fh)) return {};
  std::int64_t size = stream->GetSize();
  // A file that declares more bytes than the stream has left is refused; bytes beyond the declared
  // size are allowed.
  if (size >= 0 && size - start < std::int64_t{fh.Size}) return {};

  // Peeks at the header's size field to tell the two header families apart, then steps back so
  // that the chosen reader sees the header from its first byte.
  std::uint8_t sizeField[4];
  if (ReadSome(stream, sizeField, 4) != 4) return {};
  stream->SetPosition(start + FileHeaderSize);
  TBitmapInfoHeader h;
  std::int32_t entrySize = 4;
  std::int64_t paletteLimit = 256;
  THeaderMasks headerMasks;
  if (Le32(sizeField) == CoreHeaderSize) {
    if (!ReadCoreHeader(stream, h)) return {};
    entrySize = 3;
    // The table ends where the pixels begin; short tables are common in these files.
    paletteLimit = (std::int64_t{fh.OffBits} - FileHeaderSize - CoreHeaderSize) / 3;
  } else {
    if (!ReadBitmapInfoHeader(stream, h)) return {};
    if (h.Size >= MasksInHeaderSize) {
      std::uint8_t raw[16] = {};
      std::int32_t want = h.Size >= AlphaMaskInHeaderSize ? 16 : 12;
      // The information header reader stops after 40 bytes, exactly where a larger header keeps
      // its masks. Only whole four-byte masks are counted.
      headerMasks.Count = ReadSome(stream, raw, want) / 4;
      for (std::int32_t i = 0; i < headerMasks.Count; ++i)
        headerMasks.Values[i] = Le32(raw + 4 * i);
    }
  }
  // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
  const std::int64_t height = h.Height < 0 ? -std::int64_t{h.Height} : h.Height;
  if (!SizeAllowed(h.Width, height)) return {};
  const std::int64_t pitch = RowPitch(h.BitCount, h.Width);
  // Skips whatever remains of the header. ChooseFileLayout expects the palette or the separate
  // masks right here.
  stream->SetPosition(start + FileHeaderSize + h.Size);

  TDibLayout layout;
  if (!ChooseFileLayout(stream, h, entrySize, paletteLimit, headerMasks, layout)) return {};
  const std::int64_t data = start + fh.OffBits;
  const auto w = h.Width;
  const auto rows = static_cast<std::int32_t>(height);

  if (h.Compression == 1 || h.Compression == 2) {
    stream->SetPosition(data);
    // The buffer starts zeroed, so pixels that the run-length data skips or never reaches show
    // palette entry 0.
    std::vector<std::uint8_t> indexes(static_cast<std::size_t>(std::int64_t{w} * rows));
    bool ok = h.Compression == 1 ? DecodeRLE8(stream, indexes, w, rows)
                                 : DecodeRLE4(stream, indexes, w, rows);
    if (!ok) return {};
    auto bitmap = MakeRef<TDirectBitmap>(w, rows, PixelFormatR8G8B8);
    std::span<const std::uint8_t> all(indexes);
    for (std::int32_t y = 0; y < rows; ++y) {
      // Decoded rows lie in stored order, which is bottom-up unless Height is negative: of 3 rows,
      // output row 0 comes from stored row 2.
      std::int64_t src = h.Height < 0 ? y : rows - 1 - y;
      IndexesToRGB(all.subspan(static_cast<std::size_t>(src * w), static_cast<std::size_t>(w)),
                   layout.Palette, bitmap->Rows24[y], w);
    }
    return bitmap;
  }

  if (!StreamHoldsRows(stream, data, pitch, rows, w, h.BitCount, layout.Kind == TRowKind::Indexed))
    return {};
  auto bitmap = MakeRef<TDirectBitmap>(w, rows, layout.Format);
  std::vector<std::uint8_t> scratch(ScratchSize(layout.Kind, w));
  for (std::int32_t i = 0; i < rows; ++i) {
    // Seeking for each row steps over the padding, and keeps the rows aligned even after a short
    // read.
    stream->SetPosition(data + i * pitch);
    std::int32_t y = h.Height < 0 ? i : rows - 1 - i;
    if (!ReadStoredRow(stream, layout, h.BitCount, bitmap.Get(), y, scratch)) return {};
  }
  // Pictures decoded through masks without alpha already hold 255, so the test fails at their
  // first pixel and they stay as they are.
  if (fixAlpha && layout.Format == PixelFormatA8R8G8B8 && AlphaAllZero(bitmap.Get()))
    MakeOpaque(bitmap.Get());
  return bitmap;
}

TRef<TDirectBitmap> ReadIconBody(TStream* stream) {
  TBitmapInfoHeader h;
  if (!ReadBitmapInfoHeader(stream, h)) return {};
  const std::int64_t pitch = RowPitch(h.BitCount, h.Width);
  // The header counts colour and mask rows together: a Height of 64 means 32 rows of each. A
  // Height of 1 or -1 halves to 0 and is refused by SizeAllowed.
  const std::int32_t halfHeight = h.Height / 2;
  const std::int64_t height = halfHeight < 0 ? -std::int64_t{halfHeight} : halfHeight;
  if (!SizeAllowed(h.Width, height)) return {};
  TDibLayout layout;
  if (!ChooseIconLayout(stream, h, layout)) return {};
  // Must come after ChooseIconLayout, which has moved the stream past the palette or masks; the
  // colour rows begin where it stopped.
  const std::int64_t data = stream->GetPosition();
  const auto w = h.Width;
  const auto rows = static_cast<std::int32_t>(height);
  const std::int64_t maskStart = data + rows * pitch;
  // The mask has one bit per pixel with the same 32-bit padding: width 33 takes 8 bytes a row.
  const std::int64_t maskPitch = (std::int64_t{w} + 31) / 32 * 4;
  // The mask is checked up front only below 32 bits, where it is always needed. A 32-bit icon with
  // its own alpha may come without one.
  if (!StreamHoldsRows(stream, data, pitch, rows, w, h.BitCount,
                       layout.Kind == TRowKind::Indexed) ||
      (h.BitCount < 32 && !StreamHoldsRows(stream, maskStart, maskPitch, rows, w, 1, true)))
    return {};

  auto bitmap = MakeRef<TDirectBitmap>(w, rows, layout.Format);
  // The mask rows use the scratch row too.
  std::vector<std::uint8_t> scratch(std::max<std::size_t>(ScratchSize(layout.Kind, w), w));
  for (std::int32_t i = 0; i < rows; ++i) {
    stream->SetPosition(data + i * pitch);
    std::int32_t y = halfHeight < 0 ? i : rows - 1 - i;
    if (!ReadStoredRow(stream, layout, h.BitCount, bitmap.Get(), y, scratch)) return {};
  }
  // The mask pass below writes through Rows32, so 16-bit and 24-bit pictures are converted first.
  if (layout.Format != PixelFormatA8R8G8B8) {
    auto argb = MakeRef<TDirectBitmap>(w, rows, PixelFormatA8R8G8B8);
    argb->CopyFrom(bitmap.Get());
    bitmap = argb;
  }
  // A 32-bit image whose alpha is zero throughout would be invisible, so its mask decides instead.
  // If that mask is cut short, ReadRow1 fails and the answer is nil.
  if (h.BitCount < 32 || AlphaAllZero(bitmap.Get())) {
    for (std::int32_t i = 0; i < rows; ++i) {
      stream->SetPosition(maskStart + i * maskPitch);
      if (!ReadRow1(stream, scratch, w)) return {};
      TFColorA* row = bitmap->Rows32[rows - 1 - i].data();
      // A set mask bit means transparent.
      for (std::int32_t x = 0; x < w; ++x) row[x].A = scratch[x] ? 0 : 255;
    }
  }
  return bitmap;
}

// Runs a reader body; on nil or an exception the stream goes back to where it was.
template <class F>
TRef<TDirectBitmap> RestoringPosition(TStream* stream, F&& body) {
  InitBitmapUnits();
  const std::int64_t start = stream->GetPosition();
  TRef<TDirectBitmap> bitmap;
  try {
    bitmap = body(start);
  } catch (...) {
    stream->SetPosition(start);
    throw;
  }
  if (!bitmap) stream->SetPosition(start);
  return bitmap;
}

// Buffered bytes of run-length data.
class TByteSource {
 public:
  explicit TByteSource(TStream* stream) : FStream(stream) {}
  bool Next(std::uint8_t& b) {
    // Both counters start at 0, so the first call fills the buffer. At the end of the stream both
    // are 0 again, and a further call tries another read.
    if (FPos == FLength) {
      FPos = 0;
      FLength = ReadSome(FStream, FBuffer, sizeof FBuffer);
      if (FLength == 0) return false;
    }
    b = FBuffer[FPos++];
    return true;
  }

 private:
  TStream* FStream;
  std::uint8_t FBuffer[4096];
  std::int32_t FPos = 0;
  std::int32_t FLength = 0;
};

// The shared walk of both run-length formats; Fill writes an encoded run, Absolute reads a
// literal block of count indexes.
template <class TFill, class TAbsolute>
bool DecodeRLE(TStream* stream, std::span<std::uint8_t> buffer, std::int32_t pitch,
               std::int32_t rows, TFill&& fill, TAbsolute&& absolute) {
  if (pitch < 0 || rows < 0) return false;
  // Bounded by the smaller of the picture and the buffer, so a span shorter than pitch * rows
  // cannot be overrun.
  const std::int64_t end =
      std::min<std::int64_t>(std::int64_t{pitch} * rows, static_cast<std::int64_t>(buffer.size()));
  TByteSource src(stream);
  std::int64_t x = 0, y = 0;
  while (y < rows) {
    std::uint8_t n, value;
    if (!src.Next(n) || !src.Next(value)) return false;
    // Recomputed for each code, because x may run past the row. With pitch 4, a run of 6 from row
    // 0 fills bytes 0 to 5; after an end-of-line code the next run starts at byte 4 and overwrites
    // the last two.
    std::int64_t at = y * pitch + x;
    if (n > 0) {
      if (at + n > end) return false;
      fill(buffer.data() + at, n, value);
      x += n;
      continue;
    }
    // A zero count makes the second byte a command: 0 ends the line, 1 ends the picture, 2 moves
    // the position, and 3 or more announces that many literal indexes.
    switch (value) {
      case 0:
        ++y;
        x = 0;
        break;
      case 1:
        return true;
      case 2: {
        std::uint8_t dx, dy;
        if (!src.Next(dx) || !src.Next(dy)) return false;
        // The move writes nothing and is not checked here: the next write tests its own range, and
        // a y past the last row ends the loop as a success.
        x += dx;
        y += dy;
        break;
      }
      default:
        if (at + value > end) return false;
        if (!absolute(src, buffer.data() + at, value)) return false;
        x += value;
        break;
    }
  }
  return true;
}

}  // namespace

// The fields are picked out at their byte offsets because the four-byte Size sits at offset 2,
// where a padded struct would not match. "BM" reads as 0x42 + 0x4D * 256 = 19778.
bool ReadBitmapFileHeader(TStream* stream, TBitmapFileHeader& header) {
  std::uint8_t raw[FileHeaderSize];
  if (ReadSome(stream, raw, FileHeaderSize) != FileHeaderSize) return false;
  header.Type = Le16(raw);
  header.Size = Le32(raw + 2);
  header.Reserved1 = Le16(raw + 6);
  header.Reserved2 = Le16(raw + 8);
  header.OffBits = Le32(raw + 10);
  return header.Type == 19778;
}

// Reads 40 bytes whatever Size says and leaves the stream at that point; skipping the rest of a
// larger header is the caller's work.
bool ReadBitmapInfoHeader(TStream* stream, TBitmapInfoHeader& header) {
  std::uint8_t raw[InfoHeaderSize];
  if (ReadSome(stream, raw, InfoHeaderSize) != InfoHeaderSize) return false;
  header.Size = Le32(raw);
  header.Width = static_cast<std::int32_t>(Le32(raw + 4));
  header.Height = static_cast<std::int32_t>(Le32(raw + 8));
  header.Planes = Le16(raw + 12);
  header.BitCount = Le16(raw + 14);
  header.Compression = Le32(raw + 16);
  header.SizeImage = Le32(raw + 20);
  header.XPelsPerMeter = static_cast<std::int32_t>(Le32(raw + 24));
  header.YPelsPerMeter = static_cast<std::int32_t>(Le32(raw + 28));
  header.ClrUsed = Le32(raw + 32);
  header.ClrImportant = Le32(raw + 36);
  return HeaderAccepted(header);
}

TRef<TDirectBitmap> ReadBmpFile(TStream* stream, bool fixAlpha) {
  return RestoringPosition(
      stream, [&](std::int64_t start) { return ReadBmpBody(stream, start, fixAlpha); });
}

TRef<TDirectBitmap> ReadIconDib(TStream* stream) {
  return RestoringPosition(stream, [&](std::int64_t) { return ReadIconBody(stream); });
}

bool ReadRow1(TStream* stream, std::span<std::uint8_t> row, std::int32_t count) {
  if (count < 0 || row.size() < static_cast<std::size_t>(count)) return false;
  std::int32_t bytes = (count + 7) / 8;
  if (ReadSome(stream, row.data(), bytes) != bytes) return false;
  // Unpacked in place from the end: byte i / 8 is still unread when index i is written.
  for (std::int32_t i = count - 1; i >= 0; --i) row[i] = (row[i >> 3] >> (7 - (i & 7))) & 1;
  return true;
}

bool ReadRow4(TStream* stream, std::span<std::uint8_t> row, std::int32_t count) {
  if (count < 0 || row.size() < static_cast<std::size_t>(count)) return false;
  std::int32_t bytes = (count + 1) / 2;
  if (ReadSome(stream, row.data(), bytes) != bytes) return false;
  // The same backward unpacking as in ReadRow1; the left pixel of each pair is the high half of
  // the byte, so 0x5A gives 5, then 10.
  for (std::int32_t i = count - 1; i >= 0; --i)
    row[i] = (i & 1) ? row[i >> 1] & 0x0F : row[i >> 1] >> 4;
  return true;
}

bool ReadRow8(TStream* stream, std::span<std::uint8_t> row, std::int32_t count) {
  if (count < 0 || row.size() < static_cast<std::size_t>(count)) return false;
  return ReadSome(stream, row.data(), count) == count;
}

void IndexesToRGB(std::span<const std::uint8_t> indexes, const TBmpPalette& palette,
                  std::span<TFColor> dest, std::int32_t count) {
  // The shortest of the three lengths wins. A negative count is raised to 0 before the cast, which
  // would otherwise make it huge. Indexes need no check, as a byte cannot exceed the 256 entries.
  std::size_t n =
      std::min({indexes.size(), dest.size(), static_cast<std::size_t>(std::max(count, 0))});
  for (std::size_t i = 0; i < n; ++i) {
    const TFColorA& c = palette[indexes[i]];
    dest[i] = {c.B, c.G, c.R};
  }
}

void IndexesToARGB(std::span<const std::uint8_t> indexes, const TBmpPalette& palette,
                   std::span<TFColorA> dest, std::int32_t count) {
  std::size_t n =
      std::min({indexes.size(), dest.size(), static_cast<std::size_t>(std::max(count, 0))});
  for (std::size_t i = 0; i < n; ++i) dest[i] = palette[indexes[i]];
}

// Encoded runs repeat one index; literal blocks are padded to an even number of bytes, so 3
// indexes take 4 bytes.
bool DecodeRLE8(TStream* stream, std::span<std::uint8_t> buffer, std::int32_t pitch,
                std::int32_t rows) {
  return DecodeRLE(
      stream, buffer, pitch, rows,
      [](std::uint8_t* at, std::int32_t n, std::uint8_t value) { std::memset(at, value, n); },
      [](TByteSource& src, std::uint8_t* at, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i)
          if (!src.Next(at[i])) return false;
        std::uint8_t pad;
        if (n & 1) src.Next(pad);  // a missing pad fails at the next read
        return true;
      });
}

bool DecodeRLE4(TStream* stream, std::span<std::uint8_t> buffer, std::int32_t pitch,
                std::int32_t rows) {
  return DecodeRLE(
      stream, buffer, pitch, rows,
      [](std::uint8_t* at, std::int32_t n, std::uint8_t value) {
        // The two halves of the byte alternate along the run, high half first: 3 pixels of 0x5A
        // become 5, 10, 5.
        for (std::int32_t i = 0; i < n; ++i) at[i] = (i & 1) ? value & 0x0F : value >> 4;
      },
      [](TByteSource& src, std::uint8_t* at, std::int32_t n) {
        std::uint8_t b = 0;
        for (std::int32_t i = 0; i < n; ++i) {
          // A new byte is fetched at each even pixel and serves two.
          if (!(i & 1) && !src.Next(b)) return false;
          at[i] = (i & 1) ? b & 0x0F : b >> 4;
        }
        std::uint8_t pad;
        // Padding goes by bytes, not pixels: 5 pixels fill 3 bytes and take a pad, while 7 pixels
        // fill 4 and take none.
        if (((n + 1) / 2) & 1) src.Next(pad);
        return true;
      });
}

bool AlphaAllZero(TDirectBitmap* bitmap) {
  // A null bitmap or one without 32-bit rows answers false, so the callers do not go on to rewrite
  // alpha that is not there.
  if (!bitmap || bitmap->Rows32.empty()) return false;
  for (const auto& row : bitmap->Rows32)
    for (const TFColorA& p : row)
      if (p.A != 0) return false;
  return true;
}

}  // namespace kyv
