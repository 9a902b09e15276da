/*
 * Holds a picture in Windows DIB layout and lends it to the bitmap classes. Sizes and loaded
 * headers both end in SetSizeEx, which derives masks, stride, pixel memory and the row table. An
 * empty row table means there are no pixels, and the run-length decoders and AlphaDraw test for it
 * before touching rows. TDibBitmap presents the same memory top row first, so the DIB must stay
 * alive and unresized while the bitmap uses it. A factory function offers such bitmaps through the
 * chain of bitmap factories.
 */
#include "image/bitmaps/FastDIB.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// The factory that was installed before this one; requests that CreateDibBitmapFactory does not
// serve go on to it.
TBitmapFactoryFunc PreviousDIBFactory = nullptr;

// Own pixel memory is refused above this, as a DIB section would be.
constexpr std::int64_t MaxPixels = std::int64_t(1) << 28;

win::HDC CreateScreenDC() {
  return win::CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
}

// Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own. LowMask(5) is
// 31.
std::uint32_t LowMask(std::int32_t bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << bits) - 1;
}

void WriteMask(win::RGBQUAD& entry, std::uint32_t mask) {
  std::memcpy(&entry, &mask, 4);
}

std::uint32_t ReadMask(const win::RGBQUAD& entry) {
  std::uint32_t mask;
  std::memcpy(&mask, &entry, 4);
  return mask;
}

}  // namespace

// Colors points into this object's own Info, so the masks of a header copied into Info can be read
// through it at once.
TFastDIB::TFastDIB() {
  Info.Header.biSize = sizeof(win::BITMAPINFOHEADER);
  Info.Header.biPlanes = 1;
  Colors = Info.Colors;
}

// The DC goes first, because GDI does not delete a bitmap that is still selected into one. Memory
// handed in by a caller is merely forgotten. The row table still holds the old addresses
// afterwards, so callers must clear or rebuild it.
void TFastDIB::FreeMemory() {
  if (FOwnsDC && DC) win::DeleteDC(DC);
  DC = nullptr;
  FOwnsDC = false;
  if (FOwnsSection && Handle) win::DeleteObject(Handle);
  Handle = nullptr;
  FOwnsSection = false;
  // Swapping with an empty vector gives the storage back; clear() would keep the capacity.
  if (FOwnsMemory) std::vector<std::uint8_t>().swap(FMemory);
  FOwnsMemory = false;
  Bits = nullptr;
}

void TFastDIB::Dispose() {
  FreeMemory();
  RowTable.clear();
  TRefObject::Dispose();
}

// With null memory the DIB allocates its own pixels. Otherwise it uses the caller's block, which
// must hold a full stride for each row and outlive its use here. A negative height means the rows
// run from the top down.
void TFastDIB::SetSizeEx(void* memory, std::int32_t width, std::int32_t height, std::int32_t bits,
                         std::int32_t red, std::int32_t green, std::int32_t blue) {
  // Depth 0 takes the depth of the display. At 16 bits the green width has to be probed, since
  // GetDeviceCaps gives the same depth for 5-5-5 and 5-6-5.
  if (bits == 0) {
    win::HDC screen = CreateScreenDC();
    bits = win::GetDeviceCaps(screen, win::BITSPIXEL);
    win::DeleteDC(screen);
    if (bits == 16) {
      red = 5;
      green = ProbeScreenGreenBits();
      blue = 5;
    } else if (bits == 32) {
      red = green = blue = 8;
    }
  }
  // Any channel width given selects explicit masks. Without one, the plain format implies 5-5-5 at
  // 16 bits and 8-8-8 at 32.
  if (red || green || blue) {
    Info.Header.biCompression = win::BI_BITFIELDS;
  } else {
    Info.Header.biCompression = win::BI_RGB;
    if (bits == 16) red = green = blue = 5;
    if (bits == 32) red = green = blue = 8;
  }
  if (bits == 16 || bits == 32) {
    // Blue takes the lowest bits, then green, then red. For 5-6-5 the masks are blue 0x001F, green
    // 0x07E0 and red 0xF800.
    std::uint32_t blueMask = LowMask(blue);
    std::uint32_t greenMask = LowMask(blue + green) & ~blueMask;
    std::uint32_t redMask = LowMask(red + green + blue) & ~(blueMask | greenMask);
    WriteMask(Colors[0], redMask);
    WriteMask(Colors[1], greenMask);
    WriteMask(Colors[2], blueMask);
  }
  // Asking for the present layout again keeps the memory and its pixels, and OnResize is not
  // called.
  if (!memory && width == Info.Header.biWidth && height == Info.Header.biHeight &&
      bits == Info.Header.biBitCount && red == RedBits && green == GreenBits && blue == BlueBits)
    return;
  // A header taken from a file may claim another header size; this one is always 40 bytes.
  Info.Header.biSize = sizeof(win::BITMAPINFOHEADER);
  Info.Header.biPlanes = 1;
  Info.Header.biWidth = width;
  Info.Header.biHeight = height;
  Info.Header.biBitCount = static_cast<std::uint16_t>(bits);
  // Widened before negating, because the lowest 32-bit height has no positive 32-bit counterpart.
  std::int64_t absHeight = height < 0 ? -std::int64_t(height) : height;
  AbsHeight = static_cast<std::int32_t>(std::min<std::int64_t>(absHeight, INT32_MAX));
  RedBits = static_cast<std::uint8_t>(red);
  GreenBits = static_cast<std::uint8_t>(green);
  BlueBits = static_cast<std::uint8_t>(blue);

  // Rows are padded to whole 32-bit units, and Gap is the padding in bytes. Five pixels at 24 bits
  // need 120 bits, so the stride is 16 bytes, the pixels fill 15 and the gap is 1.
  std::int64_t rowBits = std::int64_t(width) * bits;
  if (bits == 1 || bits == 4) rowBits = (rowBits + 7) / 8 * 8;
  std::int64_t bytesPerRow = ((rowBits + 31) / 32 * 32) / 8;
  std::int64_t pixelBytes = (std::int64_t(width) * bits + 7) / 8;
  // A layout that no memory can hold (negative or absurd sizes, as a damaged header may give)
  // gets no memory: the DIB then has no rows.
  bool valid = width >= 0 && bits > 0 && std::int64_t(width) * absHeight <= MaxPixels &&
               bytesPerRow * absHeight <= INT32_MAX;
  BytesPerRow = valid ? static_cast<std::int32_t>(bytesPerRow) : 0;
  Gap = valid ? static_cast<std::int32_t>(bytesPerRow - pixelBytes) : 0;
  Info.Header.biSizeImage = valid ? static_cast<std::uint32_t>(absHeight * bytesPerRow) : 0;

  if (memory) {
    Bits = static_cast<std::uint8_t*>(memory);
  } else {
    FreeMemory();
    // A section brings a DC, which Draw and AlphaDraw's scratch picture use for BitBlt. If Windows
    // refuses the section, Bits stays null and the row table stays empty.
    if (valid && UseDIBSection) {
      void* sectionBits = nullptr;
      Handle = win::CreateDIBSection(nullptr, reinterpret_cast<const win::BITMAPINFO*>(&Info),
                                     win::DIB_RGB_COLORS, &sectionBits, nullptr, 0);
      if (Handle) {
        Bits = static_cast<std::uint8_t*>(sectionBits);
        DC = win::CreateCompatibleDC(nullptr);
        win::SelectObject(DC, Handle);
        FOwnsDC = FOwnsSection = true;
      }
    } else if (valid && Info.Header.biSizeImage > 0) {
      FMemory.assign(Info.Header.biSizeImage, 0);
      Bits = FMemory.data();
      FOwnsMemory = true;
    }
  }
  // Cleared even when no memory was obtained, so that no row points into freed pixels. Row 0 is
  // the one at the lowest address, which is the bottom of the picture when the height is positive.
  RowTable.clear();
  if (Bits && valid) {
    RowTable.resize(AbsHeight);
    for (std::int32_t i = 0; i < AbsHeight; ++i)
      RowTable[i] = Bits + std::size_t(i) * std::size_t(BytesPerRow);
  }
  // Called last, so the handler sees the finished layout; it also runs when the DIB got no memory.
  if (OnResize) OnResize(this);
}

void TFastDIB::SetSize(std::int32_t width, std::int32_t height, std::int32_t bits) {
  SetSizeEx(nullptr, width, height, bits, 0, 0, 0);
}

// Takes the layout from a stored header and allocates pixels for it; the pixel data itself is not
// read here.
void TFastDIB::LoadHeader(const void* info, std::size_t size) {
  TDibInfo loaded;
  std::memcpy(&loaded, info, std::min(size, sizeof loaded));
  Info = loaded;
  const win::BITMAPINFOHEADER& h = Info.Header;
  std::int32_t r = 0, g = 0, b = 0;
  bool masks = h.biCompression == win::BI_BITFIELDS ||
               ((h.biCompression == win::BI_RLE8 || h.biCompression == win::BI_RLE4) &&
                (ReadMask(Colors[0]) || ReadMask(Colors[1]) || ReadMask(Colors[2])));
  if ((h.biBitCount == 16 || h.biBitCount == 32) && masks) {
    // Just the number of bits in each mask is kept: 0xF800 counts as 5. SetSizeEx then writes new
    // masks with blue lowest, whatever positions the header gave.
    r = std::popcount(ReadMask(Colors[0]));
    g = std::popcount(ReadMask(Colors[1]));
    b = std::popcount(ReadMask(Colors[2]));
  }
  // Forget the previous layout so that the new header always takes effect.
  std::int32_t width = h.biWidth, height = h.biHeight, bits = h.biBitCount;
  // Info already holds the loaded header, so SetSizeEx would compare it with itself and could
  // return before allocating. The values were copied out first because h refers to this same
  // header.
  Info.Header.biWidth = Info.Header.biHeight = 0;
  Info.Header.biBitCount = 0;
  SetSizeEx(nullptr, width, height, bits, r, g, b);
}

namespace {

// The walk shared by both run-length encodings. An encoded run hands (row, x, n, value) to run,
// an absolute run (row, x, n, its data) to literal; x counts pixels and stays within maxX, so
// callers clip the pixels they write to it. nibbles: absolute runs take two pixels per byte.
template <class TRun, class TLiteral>
void WalkRunLengths(const std::uint8_t* data, std::size_t size, std::int32_t rows,
                    std::int32_t maxX, bool nibbles, TRun&& run, TLiteral&& literal) {
  std::int32_t row = 0, x = 0;
  std::size_t pos = 0;
  // Clamping here keeps x from growing past the row however many runs a damaged stream packs into
  // it.
  auto advance = [&](std::int32_t n) {
    x = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(x) + n, maxX));
  };
  while (row < rows && pos + 2 <= size) {
    const std::uint8_t n = data[pos], c = data[pos + 1];
    pos += 2;
    // A non-zero first byte is an encoded run: the bytes 3, 7 stand for three pixels of value 7,
    // or of the nibble pair 0 and 7 in the 4-bit form.
    if (n > 0) {
      run(row, x, n, c);
      advance(n);
      continue;
    }
    // After a zero byte, the second byte is a command: 0 ends the row, 1 ends the picture, 2 moves
    // the position, and a larger value is the pixel count of an absolute run.
    switch (c) {
      case 0:
        ++row;
        x = 0;
        break;
      case 1:
        return;
      case 2:
        if (pos + 2 > size) return;
        // Moves right and down, leaving the skipped pixels as they were. The row may pass the last
        // one; the loop condition then ends the walk before it is used.
        advance(data[pos]);
        row += data[pos + 1];
        pos += 2;
        break;
      default: {
        // Absolute data is padded to an even length. Five 4-bit pixels take 3 bytes and the
        // position moves on by 4. A run whose data is cut short is dropped whole.
        const std::size_t bytes = nibbles ? (std::size_t(c) + 1) / 2 : c;
        if (pos + bytes > size) return;
        literal(row, x, c, data + pos);
        advance(c);
        pos += bytes + (bytes & 1);
      }
    }
  }
}

}  // namespace

// Needs the layout set beforehand. The first encoded row goes to row 0, the lowest address.
void TFastDIB::DecodeRLE8(const std::uint8_t* data, std::size_t size) {
  if (RowTable.empty() || !data) return;
  // One byte per pixel is written, so the stride also bounds x in case the DIB has fewer than 8
  // bits per pixel.
  const std::int32_t maxX = std::min(Width(), BytesPerRow);
  WalkRunLengths(
      data, size, AbsHeight, maxX, false,
      [&](std::int32_t row, std::int32_t x, std::int32_t n, std::uint8_t value) {
        std::uint8_t* line = RowTable[row];
        const std::int32_t end = std::min(x + n, maxX);
        for (std::int32_t i = x; i < end; ++i) line[i] = value;
      },
      [&](std::int32_t row, std::int32_t x, std::int32_t n, const std::uint8_t* run) {
        std::uint8_t* line = RowTable[row];
        const std::int32_t end = std::min(x + n, maxX);
        for (std::int32_t i = x; i < end; ++i) line[i] = run[i - x];
      });
}

void TFastDIB::DecodeRLE4(const std::uint8_t* data, std::size_t size) {
  if (RowTable.empty() || !data) return;
  // Each byte holds two pixels, hence twice the stride as the second bound.
  const std::int32_t maxX =
      static_cast<std::int32_t>(std::min<std::int64_t>(Width(), std::int64_t(BytesPerRow) * 2));
  // Pixel x is the high nibble of byte x / 2 when x is even, the low one when odd.
  auto put = [this](std::int32_t row, std::int32_t px, std::uint8_t nibble) {
    std::uint8_t& b = RowTable[row][px / 2];
    b = (px & 1) ? static_cast<std::uint8_t>((b & 0xF0) | nibble)
                 : static_cast<std::uint8_t>((b & 0x0F) | (nibble << 4));
  };
  WalkRunLengths(
      data, size, AbsHeight, maxX, true,
      [&](std::int32_t row, std::int32_t x, std::int32_t n, std::uint8_t value) {
        // The nibbles alternate from the start of the run, not by column: value 0x3A gives 3, A, 3
        // even when x is odd. put then picks the half of the byte to write.
        for (std::int32_t k = 0; k < n && x + k < maxX; ++k)
          put(row, x + k, (k & 1) ? (value & 0x0F) : (value >> 4));
      },
      [&](std::int32_t row, std::int32_t x, std::int32_t n, const std::uint8_t* run) {
        for (std::int32_t k = 0; k < n && x + k < maxX; ++k)
          put(row, x + k, (k & 1) ? (run[k / 2] & 0x0F) : (run[k / 2] >> 4));
      });
}

void TFastDIB::Draw(win::HDC dc, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::int32_t sourceX, std::int32_t sourceY) {
  // A section is copied through its DC; other memory is passed with its header, at equal source
  // and target size. Without pixels nothing is drawn.
  if (DC)
    win::BitBlt(dc, x, y, width, height, DC, sourceX, sourceY, win::SRCCOPY);
  else if (Bits)
    win::StretchDIBits(dc, x, y, width, height, sourceX, sourceY, width, height, Bits,
                       reinterpret_cast<const win::BITMAPINFO*>(&Info), win::DIB_RGB_COLORS,
                       win::SRCCOPY);
}

// Copies the target area into a 24-bit scratch DIB, blends this picture over it by its alpha and
// copies the result back. Other depths carry no alpha and are drawn opaque.
void TFastDIB::AlphaDraw(win::HDC dc, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height, std::int32_t sourceX, std::int32_t sourceY) {
  if (BitCount() != 32) {
    Draw(dc, x, y, width, height, sourceX, sourceY);
    return;
  }
  if (RowTable.empty()) return;
  // The source size counts rows, so that top-down DIBs blend as well as bottom-up ones.
  if (!ClipCopyRect(x, y, width, height, sourceX, sourceY,
                    {static_cast<std::int32_t>(std::int64_t(x) + width),
                     static_cast<std::int32_t>(std::int64_t(y) + height)},
                    {Width(), AbsHeight}))
    return;
  auto temp = MakeRef<TFastDIB>();
  temp->SetSize(width, height, 24);
  if (!temp->DC) return;
  win::BitBlt(temp->DC, 0, 0, width, height, dc, x, y, win::SRCCOPY);
  const bool bottomUp = Height() > 0;
  for (std::int32_t i = 0; i < height; ++i) {
    // The scratch DIB is bottom-up, so its rows are counted from the end. The source depends on
    // its own direction: with 10 rows and sourceY 2, the first line is row 7 bottom-up and row 2
    // top-down.
    TFColor* t = temp->Row24(height - 1 - i);
    std::int32_t sourceRow = bottomUp ? AbsHeight - 1 - (sourceY + i) : sourceY + i;
    const TFColorA* s = Row32(sourceRow) + sourceX;
    for (std::int32_t k = 0; k < width; ++k) {
      std::uint32_t a = s[k].A;
      if (a == 0) continue;
      // Full alpha is copied, as the blend below would not quite reach the source: target 255 over
      // source 0 would end at 1.
      if (a == 255) {
        t[k] = TFColor{s[k].B, s[k].G, s[k].R};
        continue;
      }
      // t + ceil((s - t) * a / 256): the logical shift of the two's complement product.
      auto blend = [a](std::uint8_t tc, std::uint8_t sc) {
        // Target 100, source 200 and alpha 128 give -12800, which shifts to -50, so the result is
        // 150. The cast to a byte drops the high bits that the unsigned shift fills with zeros.
        std::uint64_t product = static_cast<std::uint64_t>(std::int64_t(tc) - sc) * a;
        return static_cast<std::uint8_t>(std::uint64_t(tc) - (product >> 8));
      };
      t[k].B = blend(t[k].B, s[k].B);
      t[k].G = blend(t[k].G, s[k].G);
      t[k].R = blend(t[k].R, s[k].R);
    }
  }
  win::BitBlt(dc, x, y, width, height, temp->DC, 0, 0, win::SRCCOPY);
}

// The base starts empty and receives its rows once the checks have passed. With ownsDib the
// caller's reference passes to the bitmap; otherwise the caller must keep the DIB alive.
TDibBitmap::TDibBitmap(TFastDIB* dib, bool ownsDib, TPixelFormat* format)
    : TSysBitmap(TPoint{0, 0}, format, {}, 0) {
  KYV_ASSERT(format->BitsPerPixel == dib->BitCount(), "Pixel Formats Not Compatible");
  const std::int32_t height = dib->Height();
  // Only bottom-up DIBs with memory can be shown row by row from the top.
  KYV_ASSERT(height >= 0, "invalid pitch");
  KYV_ASSERT(height == 0 || std::int64_t(dib->RowTable.size()) == height,
             "DIB has no pixel memory");
  TScanLines lines(height);
  // Reverses the row order: of three rows, the top line is row 2 of the table. The pitch handed on
  // is therefore negative.
  for (std::int32_t i = 0; i < height; ++i) lines[i] = dib->RowTable[height - 1 - i];
  KYV_ASSERT(height < 2 || lines[0] == lines[1] + dib->BytesPerRow, "invalid pitch");
  SetScanLines(TPoint{dib->Width(), height}, format, std::move(lines), -dib->BytesPerRow);
  Dib = dib;
  OwnsDib = ownsDib;
}

void TDibBitmap::Dispose() {
  TFastDIB* dib = Dib;
  Dib = nullptr;
  if (OwnsDib) SafeFree(dib);
  TSysBitmap::Dispose();
}

// A depth not listed ends in an assertion, so CreateDibBitmapFactory checks the depth before it
// asks.
TPixelFormat* DibPixelFormat(std::int32_t bits) {
  switch (bits) {
    case 8:
      return PixelFormatY8;
    case 15:
      return PixelFormatX1R5G5B5;
    case 16:
      return PixelFormatR5G6B5;
    case 24:
      return PixelFormatR8G8B8;
    case 32:
      return PixelFormatA8R8G8B8;
    default:
      KYV_ASSERT_FAIL("");
  }
}

// Sets a green of 100 and reads it back. Six bits hold it as 25 steps of 4, while five bits round
// it down to 12 steps of 8, which comes back below 100.
std::int32_t ProbeScreenGreenBits() {
  win::HDC screen = CreateScreenDC();
  win::HDC dc = win::CreateCompatibleDC(screen);
  win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, 1, 1);
  win::HGDIOBJ old = win::SelectObject(dc, bitmap);
  win::SetPixel(dc, 0, 0, win::RGB(0, 100, 0));
  win::COLORREF c = win::GetPixel(dc, 0, 0);
  // The bitmap must be out of the DC before it can be deleted.
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
  win::DeleteDC(screen);
  return win::GetGValue(c) < 100 ? 5 : 6;
}

TRef<TDibBitmap> CreateDibBitmap(TFastDIB* dib, bool ownsDib) {
  return MakeRef<TDibBitmap>(dib, ownsDib, DibPixelFormat(dib->BitCount()));
}

// The depth must be one that DibPixelFormat knows. A DIB that got no memory for a positive height
// fails the constructor's assertion, where the factory below returns null.
TRef<TDibBitmap> CreateDibBitmapSize(std::int32_t width, std::int32_t height, std::int32_t bits) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(width, height, bits);
  auto bitmap = MakeRef<TDibBitmap>(dib.Get(), true, DibPixelFormat(bits));
  dib.Detach();  // the bitmap holds the reference now
  return bitmap;
}

// Serves a request just when TDibBitmap is the wanted class and the format is the very one
// DibPixelFormat gives for that depth. Everything else, a null format included, goes down the
// chain, or yields null at its end.
TRef<TBitmap> CreateDibBitmapFactory(std::int32_t width, std::int32_t height, TPixelFormat* format,
                                     TBitmapClass wanted, TBitmap* source,
                                     const TProgressCallback& progress) {
  std::int32_t bits = format ? format->BitsPerPixel : 0;
  // Depths without a DIB format pass the request on instead of failing the look-up.
  bool dibDepth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (wanted != TDibBitmap::ClassRef() || !dibDepth || DibPixelFormat(bits) != format)
    return PreviousDIBFactory ? PreviousDIBFactory(width, height, format, wanted, source, progress)
                              : nullptr;
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(width, height, bits);
  // A DIB that got no memory cannot back a bitmap.
  if (dib->RowTable.size() != std::size_t(std::max(height, 0))) return nullptr;
  auto bitmap = MakeRef<TDibBitmap>(dib.Get(), true, format);
  dib.Detach();
  // Set before the copy, so that the callback is in place while CopyFrom runs.
  bitmap->OnProgress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

// Must run once: a second call would store this factory as its own predecessor, and a request it
// does not serve would recurse without end.
void FastDIBInitialization() {
  PreviousDIBFactory = BitmapFactory;
  BitmapFactory = CreateDibBitmapFactory;
}

}  // namespace kyv
