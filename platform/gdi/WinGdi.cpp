/*
 * Keeps device contexts and bitmaps as heap objects whose addresses serve as handles, and does all
 * pixel work in software. A call takes the one handle mutex, turns its handles into objects
 * through the two registries, obtains a Surface from the DC and then reads, writes or blits pixels
 * through it. Memory DCs draw into the bitmap selected into them, window DCs into pixels supplied
 * by their creator, and display DCs only answer questions about the screen. The helpers in the
 * unnamed namespace do not lock, so whoever uses the registries or live objects through them must
 * already hold the mutex.
 */
#include "platform/gdi/WinGdi.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/WinGdiDetail.h"
#include "platform/os/WinError.h"
#include "platform/os/WinMemory.h"

namespace win {

namespace {

// Bitmaps above this many pixels are refused, like any allocation Windows cannot make.
constexpr std::int64_t MaxPixels = std::int64_t(1) << 28;

// The screen values are set and read without HandleLock. Each one is atomic by itself, so a reader
// running beside GdiSetScreenInfo can see some new values together with some old ones.
std::atomic<int> ScreenWidth{1920};
std::atomic<int> ScreenHeight{1080};
std::atomic<int> ScreenBits{32};
std::atomic<int> ScreenDpi{96};
std::atomic<int> ScreenRefresh{60};

// A view of pixel memory: picture row 0 is the top row.
struct Surface {
  int Width = 0;
  int Height = 0;
  bool TopDown = false;
  int BitCount = 0;
  // Bytes from one memory row to the next, padding included. The layouts built here round it up to
  // a multiple of four.
  int Stride = 0;
  BYTE* Bits = nullptr;
  RGBQUAD Palette[256] = {};
  // Number of valid Palette entries, which can be fewer than the bit depth can index.
  int PaletteSize = 0;
  DWORD Masks[3] = {};  // red, green, blue (16 and 32 bits)

  // Converts a picture row to a memory row: in a bottom-up surface 10 rows high, picture row 0 is
  // memory row 9. The widening to ptrdiff_t keeps the byte offset from overflowing int. There is
  // no range check, so y must already be clipped.
  BYTE* Row(int y) const {
    int memRow = TopDown ? y : Height - 1 - y;
    return Bits + static_cast<std::ptrdiff_t>(memRow) * Stride;
  }
};

struct GdiBitmap;

enum class DCKind { Display, Memory, Window };

struct GdiDC {
  DCKind Kind = DCKind::Memory;
  // Null for display and window DCs. A memory DC starts with the stock bitmap and SelectObject
  // only ever replaces it, so there it is not null.
  GdiBitmap* Selected = nullptr;
  // A null Font in here means that no font was selected yet; SelectObject then reports the stock
  // font as the previous one.
  gdi_detail::DCTextState Text;
  // A window DC draws into the window's pixels, which it keeps alive: a window resized while
  // the DC is out gets new pixels, and the late drawing lands in the old ones.
  Surface Target;
  std::shared_ptr<void> Keep;
  bool Drawn = false;  // something was drawn through it (so the window has something to show)
};

// Zero-filled pixel memory of a bitmap (see AllocZeroedBlock for where it comes from).
class PixelMemory {
 public:
  PixelMemory() = default;
  // Copying is disabled because two owners would free the same block.
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;
  ~PixelMemory() { FreeZeroedBlock(FBits, FSize); }

  // Gives up the old block before asking for the new one, so earlier contents are lost even on
  // failure. The size is reset to 0 on failure to keep pointer and size consistent for the
  // destructor.
  bool Allocate(std::size_t size) {
    FreeZeroedBlock(FBits, FSize);
    FBits = static_cast<BYTE*>(AllocZeroedBlock(size));
    FSize = FBits ? size : 0;
    return FBits != nullptr;
  }
  BYTE* get() const { return FBits; }

 private:
  BYTE* FBits = nullptr;
  std::size_t FSize = 0;
};

// S.Bits points into Memory, so the pixels live exactly as long as this object.
struct GdiBitmap {
  Surface S;
  PixelMemory Memory;
  // The one memory DC that holds this bitmap, or null. It stays null for the stock bitmap, which
  // many DCs share at once.
  GdiDC* SelectedIn = nullptr;
  bool Stock = false;
};

// Guards both registries and the objects they list. It is not recursive: code running under it
// must not call a function that locks it again. Being a function-local static, it is constructed
// on first use, whatever the order of static initialisation.
std::mutex& HandleLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<const void*>& DCs() {
  static std::unordered_set<const void*> set;
  return set;
}
std::unordered_set<const void*>& Bitmaps() {
  static std::unordered_set<const void*> set;
  return set;
}

// The one 1 x 1 monochrome bitmap that a new memory DC holds; never deleted.
GdiBitmap* StockBitmap();

// The registry lookup comes before the cast, so a foreign or already deleted handle yields null
// without being dereferenced. The result stays valid only while the caller holds HandleLock.
GdiDC* AsDC(HDC hdc) {
  if (!hdc || !DCs().count(hdc)) return nullptr;
  return reinterpret_cast<GdiDC*>(hdc);
}
GdiBitmap* AsBitmap(const void* obj) {
  if (!obj || !Bitmaps().count(obj)) return nullptr;
  return const_cast<GdiBitmap*>(static_cast<const GdiBitmap*>(obj));
}

// For the mask 0x07E0 the shift is 5. Zero is handled apart because countr_zero would give 32, and
// shifting a 32-bit value by that much is undefined.
int MaskShift(DWORD mask) {
  return mask ? std::countr_zero(mask) : 0;
}
// Counts the set bits, which equals the field's width when the mask is contiguous: 0x07E0 gives 6.
int MaskWidth(DWORD mask) {
  return mask ? std::popcount(mask >> MaskShift(mask)) : 0;
}

// Scales a masked field of any width to 8 bits; an absent channel reads as 0. Fields wider than 8
// bits keep their top 8.
BYTE ExpandChannel(DWORD pixel, DWORD mask) {
  if (!mask) return 0;
  int shift = MaskShift(mask), width = MaskWidth(mask);
  DWORD v = (pixel & mask) >> shift;
  if (width >= 8) return static_cast<BYTE>(v >> (width - 8));
  // Replicate the top bits into the new low bits, so that full scale stays full scale.
  DWORD out = 0;
  int filled = 0;
  // With 5 bits and v = 16, two rounds give 16 * 32 + 16 = 528 in 10 bits, and dropping the 2
  // surplus bits leaves 132. The full value 31 becomes 1023 and then 255.
  while (filled < 8) {
    out = (out << width) | v;
    filled += width;
  }
  return static_cast<BYTE>(out >> (filled - 8));
}

// The reverse of ExpandChannel: narrow fields keep the value's top bits, so 132 goes back to 16 in
// 5 bits. Wider fields get zeros below, so 255 becomes 1020 in 10 bits.
DWORD PackChannel(BYTE value, DWORD mask) {
  if (!mask) return 0;
  int shift = MaskShift(mask), width = MaskWidth(mask);
  DWORD v = width >= 8 ? static_cast<DWORD>(value) << (width - 8) : value >> (8 - width);
  return (v << shift) & mask;
}

struct Pixel {
  BYTE R, G, B, X;  // X: the spare byte of a 32-bit pixel
};

// Picks the palette entry with the smallest squared RGB distance. The strict comparison lets the
// lowest index win a tie, -1 marks that nothing was compared yet, and an empty palette yields 0.
int NearestIndex(const Surface& s, const Pixel& p) {
  int best = 0;
  long bestDist = -1;
  for (int i = 0; i < s.PaletteSize; ++i) {
    long dr = long(s.Palette[i].rgbRed) - p.R, dg = long(s.Palette[i].rgbGreen) - p.G,
         db = long(s.Palette[i].rgbBlue) - p.B;
    long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

// The top byte counts as spare only if no colour mask touches any of its bits. Otherwise the
// result is 0, and X is neither read from nor written to the pixel.
DWORD SpareMask(const Surface& s) {
  DWORD used = s.Masks[0] | s.Masks[1] | s.Masks[2];
  return (used & 0xFF000000u) ? 0 : 0xFF000000u;
}

// Requires x and y inside the surface; callers clip first.
Pixel ReadPixel(const Surface& s, int x, int y) {
  const BYTE* row = s.Row(y);
  Pixel p{0, 0, 0, 0};
  switch (s.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
      int bitPos = x * s.BitCount;
      // The leftmost pixel sits in the highest bits of a byte. At 4 bits per pixel, x = 2 gives
      // bit position 8 and shift 4, the high half of byte 1; x = 3 gives position 12 and shift 0,
      // the low half.
      int index = (row[bitPos / 8] >> (8 - s.BitCount - bitPos % 8)) & ((1 << s.BitCount) - 1);
      // An index beyond a shortened colour table reads as black.
      if (index < s.PaletteSize) {
        const RGBQUAD& q = s.Palette[index];
        p = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
      }
      break;
    }
    case 16: {
      DWORD v = row[x * 2] | (DWORD(row[x * 2 + 1]) << 8);
      p = {ExpandChannel(v, s.Masks[0]), ExpandChannel(v, s.Masks[1]), ExpandChannel(v, s.Masks[2]),
           0};
      break;
    }
    case 24:
      // 24-bit pixels are stored blue, green, red.
      p = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 0};
      break;
    case 32: {
      DWORD v;
      // memcpy puts no alignment demand on the address, which matters because StretchDIBits reads
      // straight from the caller's memory.
      std::memcpy(&v, row + x * 4, 4);
      p = {ExpandChannel(v, s.Masks[0]), ExpandChannel(v, s.Masks[1]), ExpandChannel(v, s.Masks[2]),
           static_cast<BYTE>((v & SpareMask(s)) >> 24)};
      break;
    }
  }
  return p;
}

void WritePixel(const Surface& s, int x, int y, const Pixel& p) {
  BYTE* row = s.Row(y);
  switch (s.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
      int bitPos = x * s.BitCount;
      int shift = 8 - s.BitCount - bitPos % 8;
      BYTE mask = static_cast<BYTE>(((1 << s.BitCount) - 1) << shift);
      BYTE& b = row[bitPos / 8];
      // Only this pixel's bits are replaced; its neighbours in the same byte keep theirs.
      b = static_cast<BYTE>((b & ~mask) | ((NearestIndex(s, p) << shift) & mask));
      break;
    }
    case 16: {
      DWORD v = PackChannel(p.R, s.Masks[0]) | PackChannel(p.G, s.Masks[1]) |
                PackChannel(p.B, s.Masks[2]);
      row[x * 2] = static_cast<BYTE>(v);
      row[x * 2 + 1] = static_cast<BYTE>(v >> 8);
      break;
    }
    case 24:
      row[x * 3] = p.B;
      row[x * 3 + 1] = p.G;
      row[x * 3 + 2] = p.R;
      break;
    case 32: {
      DWORD v = PackChannel(p.R, s.Masks[0]) | PackChannel(p.G, s.Masks[1]) |
                PackChannel(p.B, s.Masks[2]) | ((DWORD(p.X) << 24) & SpareMask(s));
      std::memcpy(row + x * 4, &v, 4);
      break;
    }
  }
}

// True when equal pixel values mean equal colours in both surfaces, so pixels can be copied raw.
// Row order, size and stride are not compared because Row accounts for them.
bool SameLayout(const Surface& a, const Surface& b) {
  if (a.BitCount != b.BitCount) return false;
  if (a.BitCount == 16 || a.BitCount == 32)
    return std::memcmp(a.Masks, b.Masks, sizeof a.Masks) == 0;
  if (a.BitCount <= 8)
    return a.PaletteSize == b.PaletteSize &&
           std::memcmp(a.Palette, b.Palette, sizeof(RGBQUAD) * a.PaletteSize) == 0;
  return true;
}

// Fills the layout fields of a surface from a header and the colour table or masks that
// follow it; false for a layout this layer does not offer.
bool LayoutFromInfo(const BITMAPINFO* info, Surface& s) {
  // On a false return s may be partly filled, so callers must discard it.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return false;
  int bits = h.biBitCount;
  // 2 bits per pixel as well: the PNG reader keeps 2-bit samples packed in a DIB section.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return false;
  // INT32_MIN is refused because its magnitude does not fit the int that holds Height.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
  // The 64-bit product cannot overflow, and the limit also bounds the stride below: 2^28 pixels of
  // 32 bits in one row make 2^30 bytes, which fits an int.
  if (std::int64_t(h.biWidth) * height > MaxPixels) return false;
  s.Width = h.biWidth;
  s.Height = static_cast<int>(height);
  s.TopDown = h.biHeight < 0;
  s.BitCount = bits;
  // Rounds each row up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, which takes 3 units
  // or 12 bytes.
  s.Stride = static_cast<int>(((std::int64_t(h.biWidth) * bits + 31) / 32) * 4);
  // The colour table or the masks sit right behind the header (for the larger headers the
  // masks are header fields at the same offset).
  const BYTE* table = reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER);
  if (bits <= 8) {
    if (h.biCompression != BI_RGB) return false;
    int entries = 1 << bits;
    // A count of zero, or one larger than the depth allows, means the full table, which also keeps
    // the copy within Palette.
    if (h.biClrUsed > 0 && h.biClrUsed < DWORD(entries)) entries = static_cast<int>(h.biClrUsed);
    // The colour table follows the whole header, so its place depends on biSize, unlike that of
    // the masks.
    table = reinterpret_cast<const BYTE*>(info) + h.biSize;
    std::memcpy(s.Palette, table, sizeof(RGBQUAD) * entries);
    s.PaletteSize = entries;
  } else if (bits == 24) {
    if (h.biCompression != BI_RGB) return false;
  } else if (h.biCompression == BI_BITFIELDS) {
    std::memcpy(s.Masks, table, sizeof s.Masks);
    if (!s.Masks[0] && !s.Masks[1] && !s.Masks[2]) return false;
    // A 16-bit pixel has no room for mask bits above bit 15; WritePixel stores only the low two
    // bytes.
    if (bits == 16 && ((s.Masks[0] | s.Masks[1] | s.Masks[2]) >> 16)) return false;
  } else if (h.biCompression == BI_RGB) {
    if (bits == 16) {
      // Without explicit masks 16 bits means 5-5-5 with the top bit unused, not the 5-6-5 of
      // ScreenLayout.
      s.Masks[0] = 0x7C00;
      s.Masks[1] = 0x03E0;
      s.Masks[2] = 0x001F;
    } else {
      s.Masks[0] = 0xFF0000;
      s.Masks[1] = 0x00FF00;
      s.Masks[2] = 0x0000FF;
    }
  } else {
    return false;
  }
  return true;
}

// Registers a zero-filled bitmap of the given layout; any Bits pointer in the layout is replaced.
// Returns null with the last error set when memory runs out, and the unique_ptr then frees the
// half-made object. The caller must hold HandleLock.
GdiBitmap* NewBitmap(const Surface& layout) {
  auto bmp = std::make_unique<GdiBitmap>();
  bmp->S = layout;
  std::size_t size = static_cast<std::size_t>(layout.Stride) * layout.Height;
  if (!bmp->Memory.Allocate(size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bmp->S.Bits = bmp->Memory.get();
  GdiBitmap* raw = bmp.release();
  Bitmaps().insert(raw);
  return raw;
}

GdiBitmap* StockBitmap() {
  static GdiBitmap* stock = [] {
    Surface s;
    s.Width = s.Height = 1;
    s.BitCount = 1;
    s.Stride = 4;
    s.PaletteSize = 2;
    // Entry 0 keeps its zero default, so index 0 is black and index 1 white.
    s.Palette[1] = {255, 255, 255, 0};
    GdiBitmap* bmp = NewBitmap(s);
    bmp->Stock = true;
    return bmp;
  }();
  return stock;
}

Surface ScreenLayout(int width, int height) {
  Surface s;
  s.Width = width;
  s.Height = height;
  s.BitCount = ScreenBits.load();
  switch (s.BitCount) {
    case 16:
      s.Masks[0] = 0xF800;
      s.Masks[1] = 0x07E0;
      s.Masks[2] = 0x001F;
      break;
    case 24:
      break;
    case 8:
      // A grey ramp stands in for the system palette.
      s.PaletteSize = 256;
      for (int i = 0; i < 256; ++i) s.Palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
      break;
    // Any depth other than 8, 16 or 24 is treated as 32.
    default:
      s.BitCount = 32;
      s.Masks[0] = 0xFF0000;
      s.Masks[1] = 0x00FF00;
      s.Masks[2] = 0x0000FF;
  }
  s.Stride = static_cast<int>(((std::int64_t(width) * s.BitCount + 31) / 32) * 4);
  return s;
}

// Copies the block (sx, sy, sw, sh) of the source to (dx, dy, dw, dh) of the destination,
// by nearest pixel when the sizes differ; pixels outside either surface are left alone.
void Blit(const Surface& dst, int dx, int dy, int dw, int dh, const Surface& src, int sx, int sy,
          int sw, int sh) {
  // Empty or negative extents copy nothing; mirroring is not offered.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // Below 8 bits several pixels share a byte, so the block move, which works in whole bytes, is
  // ruled out even for equal layouts.
  bool same = SameLayout(dst, src) && dst.BitCount >= 8;
  int bpp = dst.BitCount / 8;
  for (int j = 0; j < dh; ++j) {
    int ty = dy + j;
    if (ty < 0 || ty >= dst.Height) continue;
    // Samples at the centre of each destination row. Shrinking 4 rows to 2 takes source rows 1 and
    // 3; enlarging 2 rows to 4 takes 0, 0, 1, 1.
    int fy = sy + static_cast<int>((std::int64_t(2 * j + 1) * sh) / (std::int64_t(2) * dh));
    if (sh == dh) fy = sy + j;
    if (fy < 0 || fy >= src.Height) continue;
    if (sw == dw && same) {
      // One block move for the part of the row inside both surfaces.
      int x0 = std::max({0, -dx, -sx});
      // With dx = -3, sx = 0, dw = 10, a destination 5 wide and a source 10 wide, x0 is 3 and x1
      // is 8: five pixels move from source column 3 to destination column 0.
      int x1 = std::min({dw, dst.Width - dx, src.Width - sx});
      if (x1 > x0)
        std::memmove(dst.Row(ty) + std::ptrdiff_t(dx + x0) * bpp,
                     src.Row(fy) + std::ptrdiff_t(sx + x0) * bpp, std::size_t(x1 - x0) * bpp);
      continue;
    }
    // Scaled widths, differing layouts and depths below 8 bits go pixel by pixel, each clipped
    // against both surfaces.
    for (int i = 0; i < dw; ++i) {
      int tx = dx + i;
      if (tx < 0 || tx >= dst.Width) continue;
      int fx = sw == dw
                   ? sx + i
                   : sx + static_cast<int>((std::int64_t(2 * i + 1) * sw) / (std::int64_t(2) * dw));
      if (fx < 0 || fx >= src.Width) continue;
      Pixel p = ReadPixel(src, fx, fy);
      if (!same) p.X = 0;  // GDI clears the spare byte when it converts
      WritePixel(dst, tx, ty, p);
    }
  }
}

// For reading: unlike TargetOf it leaves a window DC's Drawn flag alone. Null means a dead handle
// or a display DC.
Surface* SurfaceOf(GdiDC* dc) {
  if (dc && dc->Kind == DCKind::Window) return &dc->Target;
  if (!dc || dc->Kind != DCKind::Memory || !dc->Selected) return nullptr;
  return &dc->Selected->S;
}

// The surface a call draws on.
Surface* TargetOf(GdiDC* dc) {
  if (dc && dc->Kind == DCKind::Window) {
    // Set as soon as a call asks for the surface, before any clipping, so it does not prove that a
    // pixel changed.
    dc->Drawn = true;
    return &dc->Target;
  }
  if (!dc || dc->Kind != DCKind::Memory || !dc->Selected) return nullptr;
  return &dc->Selected->S;
}

}  // namespace

// DCs that already exist report the new values too, since GetDeviceCaps reads them at each call.
// Bitmaps already created keep their format.
void GdiSetScreenInfo(int width, int height, int bitsPerPixel, int dpi, int refreshRate) {
  ScreenRefresh = refreshRate;
  ScreenWidth = width;
  ScreenHeight = height;
  ScreenBits = bitsPerPixel;
  ScreenDpi = dpi;
}

HDC CreateDCW(const char16_t* driver, const char16_t*, const char16_t*, const void*) {
  static const std::u16string_view display = u"DISPLAY";
  std::u16string_view name = driver ? std::u16string_view(driver) : std::u16string_view();
  bool match = name.size() == display.size();
  // Compares without regard to ASCII case, so "display" matches as well. A null driver becomes an
  // empty name and fails on length.
  for (std::size_t i = 0; match && i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    match = c == display[i];
  }
  if (!match) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(HandleLock());
  auto* dc = new GdiDC;
  dc->Kind = DCKind::Display;
  DCs().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

// The given DC is only checked, never copied from, and null is accepted. The new DC starts with
// the 1 x 1 stock bitmap, so a real bitmap must be selected before larger drawing has any effect.
HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard guard(HandleLock());
  if (hdc && !AsDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* dc = new GdiDC;
  dc->Selected = StockBitmap();
  DCs().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Without this the bitmap would keep pointing at a freed DC, and could be neither deleted nor
  // selected elsewhere.
  if (dc->Selected && !dc->Selected->Stock) dc->Selected->SelectedIn = nullptr;
  DCs().erase(dc);
  delete dc;
  return TRUE;
}

// Every live DC answers with the screen's values, memory DCs included; a dead handle or an unknown
// index gives 0.
int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard guard(HandleLock());
  if (!AsDC(hdc)) return 0;
  switch (index) {
    case HORZRES:
      return ScreenWidth;
    case VERTRES:
      return ScreenHeight;
    case BITSPIXEL:
      return ScreenBits;
    case PLANES:
      return 1;
    case NUMCOLORS:
      // 8 bits give 256 colours; deeper screens answer -1.
      return ScreenBits <= 8 ? 1 << ScreenBits : -1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return ScreenDpi;
    case VREFRESH:
      return ScreenRefresh;
    default:
      return 0;
  }
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
  // Cleared first, so that the caller holds null after any failure.
  if (bits) *bits = nullptr;
  std::lock_guard guard(HandleLock());
  Surface layout;
  if ((hdc && !AsDC(hdc)) || !info || usage != DIB_RGB_COLORS || section ||
      !LayoutFromInfo(info, layout)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiBitmap* bmp = NewBitmap(layout);
  if (!bmp) return nullptr;
  // The pixels belong to the bitmap, so this pointer is valid until DeleteObject destroys it.
  if (bits) *bits = bmp->S.Bits;
  return reinterpret_cast<HBITMAP>(bmp);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Surface layout;
  if (width <= 0 || height <= 0) {
    // Windows answers a 1 x 1 monochrome bitmap for an empty size.
    layout = StockBitmap()->S;
    layout.Bits = nullptr;
  } else if (std::int64_t(width) * height > MaxPixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  } else if (dc->Kind != DCKind::Memory) {  // the display and windows: the screen's format
    layout = ScreenLayout(width, height);
  } else {
    // Takes depth, palette and masks from the selected bitmap. For a fresh memory DC that is the
    // monochrome stock bitmap, so the result is monochrome too.
    layout = dc->Selected->S;
    layout.Width = width;
    layout.Height = height;
    layout.TopDown = false;
    layout.Bits = nullptr;
    layout.Stride = static_cast<int>(((std::int64_t(width) * layout.BitCount + 31) / 32) * 4);
  }
  return reinterpret_cast<HBITMAP>(NewBitmap(layout));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  // Fonts are handled before the DC kind is checked, because display and window DCs accept them
  // while bitmaps go into memory DCs only.
  if (dc && obj && gdi_detail::IsFontObject(obj)) {
    HGDIOBJ old = dc->Text.Font;
    dc->Text.Font = obj;
    return old ? old : gdi_detail::StockFontObject();
  }
  GdiBitmap* bmp = AsBitmap(obj);
  if (!dc || !bmp || dc->Kind != DCKind::Memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiBitmap* old = dc->Selected;
  // Must come before the next test: a bitmap already in this DC has SelectedIn set and would be
  // refused as busy.
  if (bmp == old) return obj;
  if (!bmp->Stock && bmp->SelectedIn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (old && !old->Stock) old->SelectedIn = nullptr;
  if (!bmp->Stock) bmp->SelectedIn = dc;
  dc->Selected = bmp;
  return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
  // Runs before HandleLock is taken; anything that is not a font falls through to the bitmap path.
  if (gdi_detail::DeleteFontObject(obj)) return TRUE;
  std::lock_guard guard(HandleLock());
  GdiBitmap* bmp = AsBitmap(obj);
  if (!bmp) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success but keeps the bitmap, since every new memory DC relies on it.
  if (bmp->Stock) return TRUE;
  // A selected bitmap is refused, as the DC would be left with a dangling pointer. Select another
  // bitmap or delete the DC first.
  if (bmp->SelectedIn) return FALSE;
  Bitmaps().erase(bmp);
  delete bmp;
  return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
  std::lock_guard guard(HandleLock());
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Surface* dst = TargetOf(AsDC(dest));
  Surface* src = SurfaceOf(AsDC(source));
  if (!dst || !src) {
    // The display DC has no surface of its own here.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Rectangles partly or wholly outside either surface are clipped, and the call still succeeds.
  Blit(*dst, x, y, width, height, *src, sourceX, sourceY, width, height);
  return TRUE;
}

int StretchDIBits(HDC hdc, int destX, int destY, int destWidth, int destHeight, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop) {
  std::lock_guard guard(HandleLock());
  Surface* dst = TargetOf(AsDC(hdc));
  Surface src;
  if (!dst || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY ||
      !LayoutFromInfo(info, src) || destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 ||
      sourceHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The const is cast away only because Surface holds a writable pointer; Blit does not write to
  // its source.
  src.Bits = static_cast<BYTE*>(const_cast<void*>(bits));
  // A bottom-up DIB measures its rectangle from the bottom row.
  int top = src.TopDown ? sourceY : src.Height - (sourceY + sourceHeight);
  // For a bottom-up source of 10 rows with sourceY 0 and sourceHeight 4, top is 6, so picture rows
  // 6 to 9, the lowest four, are drawn.
  Blit(*dst, destX, destY, destWidth, destHeight, src, sourceX, top, sourceWidth, sourceHeight);
  // Answers the rows requested, not the rows left after clipping.
  return sourceHeight;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard guard(HandleLock());
  Surface* s = SurfaceOf(AsDC(hdc));
  if (!s || x < 0 || y < 0 || x >= s->Width || y >= s->Height) return CLR_INVALID;
  Pixel p = ReadPixel(*s, x, y);
  return RGB(p.R, p.G, p.B);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard guard(HandleLock());
  Surface* s = TargetOf(AsDC(hdc));
  if (!s || x < 0 || y < 0 || x >= s->Width || y >= s->Height) return CLR_INVALID;
  WritePixel(*s, x, y, Pixel{GetRValue(color), GetGValue(color), GetBValue(color), 0});
  // Reads the pixel back to answer the colour really stored: a red of 200 in a 5-bit channel
  // becomes 25 and reads back as 206.
  Pixel p = ReadPixel(*s, x, y);
  return RGB(p.R, p.G, p.B);
}

BOOL GetICMProfileW(HDC, DWORD*, char16_t*) {
  // No colour system describes the screen here; the callers then use sRGB.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

namespace gdi_detail {

// The caller supplies top-down 32-bit rows of width * 4 bytes without padding. The DC does not own
// bits directly, so keep must be what holds that memory alive; deleting the DC releases it.
HDC CreateWindowSurfaceDC(std::shared_ptr<void> keep, BYTE* bits, int width, int height) {
  if (!keep || !bits || width <= 0 || height <= 0 || std::int64_t(width) * height > MaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* dc = new GdiDC;
  dc->Kind = DCKind::Window;
  dc->Target.Width = width;
  dc->Target.Height = height;
  dc->Target.TopDown = true;
  dc->Target.BitCount = 32;
  dc->Target.Stride = width * 4;
  dc->Target.Masks[0] = 0xFF0000;
  dc->Target.Masks[1] = 0x00FF00;
  dc->Target.Masks[2] = 0x0000FF;
  dc->Target.Bits = bits;
  dc->Keep = std::move(keep);
  // The DC is invisible to other threads until registered, so only the insertion needs the lock.
  std::lock_guard guard(HandleLock());
  DCs().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

// Blocks the drawing calls of other threads while fn runs. fn must not call anything that takes
// HandleLock, which includes the DC and bitmap functions above, or it would lock the mutex twice.
void WithDrawingHeld(const std::function<void()>& fn) {
  std::lock_guard guard(HandleLock());
  fn();
}

// Once set, the flag lasts for the life of the DC.
bool WindowDCDrawn(HDC hdc) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  return dc && dc->Kind == DCKind::Window && dc->Drawn;
}

// Hands out a copy. The lock is released between this and WriteDCText, which replaces the whole
// state, so a change made by another thread in between is overwritten.
bool ReadDCText(HDC hdc, DCTextState& state) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  if (!dc) return false;
  state = dc->Text;
  return true;
}

bool WriteDCText(HDC hdc, const DCTextState& state) {
  std::lock_guard guard(HandleLock());
  GdiDC* dc = AsDC(hdc);
  if (!dc) return false;
  dc->Text = state;
  return true;
}

bool ReadDCPixels(HDC hdc, PixelView& view) {
  std::lock_guard guard(HandleLock());
  // Uses TargetOf, so asking for the view already marks a window DC as drawn.
  Surface* s = TargetOf(AsDC(hdc));
  if (!s || !s->Bits) return false;
  view.Width = s->Width;
  view.Height = s->Height;
  view.BitCount = s->BitCount;
  view.Stride = s->Stride;
  view.TopDown = s->TopDown;
  // Points at the live pixels, not a copy, and the lock ends on return; the bitmap or window
  // pixels must outlive the use of the view.
  view.Bits = s->Bits;
  return true;
}

}  // namespace gdi_detail

}  // namespace win
