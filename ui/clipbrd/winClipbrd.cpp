/*
 * Implements the clipboard on the Win32 clipboard functions and converts between DIB memory blocks
 * and bitmaps. A picture is written by turning its DIB into one block with DibBlock and handing
 * that over as CF_DIB. Reading goes through ReadDibBlock, which checks the header before it sizes
 * the bitmap, and then DibForImage, which brings the result to 24 or 32 bits. Accesses to the
 * content are bracketed by Open and Close, whose count lets methods nest, so that just the
 * outermost pair opens and closes the system clipboard. Updates arrive through the notifier and
 * end in the inherited CheckChanged.
 */
#include "ui/clipbrd/winClipbrd.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/text/qxCaseFolding.h"
#include "image/bitmaps/FastDIB.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "platform/os/WinError.h"
#include "platform/window/WinClipboard.h"
#include "ui/app/winApplication.h"

namespace kyv {

TClipboard* WinClipboard = nullptr;

namespace {

constexpr std::size_t InfoHeaderSize = 40;
// A block describes at most this many pixel bytes per byte it holds: run-length data packs a
// row of up to 255 pixels in two bytes, and nothing real comes near the bound.
constexpr std::uint64_t MaxPixelBytesPerBlockByte = 256;

// Assembled byte by byte, lowest first, so the position in the block needs no alignment.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The mask's value scaled to 0..255.
std::uint8_t MaskedComponent(std::uint32_t value, std::uint32_t mask) {
  // For an empty mask countr_zero would answer 32, and a shift by that much is undefined.
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t top = mask >> shift;
  const std::uint64_t v = (value & mask) >> shift;
  // Half of top is added to round: with mask 0x03E0 top is 31, and a field of 16 gives (16 * 255 +
  // 15) / 31 = 132.
  return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

// Pixel x of a row of a palette DIB: its colour-table index.
std::uint8_t PaletteIndex(const std::uint8_t* row, std::int32_t x, std::int32_t bits) {
  switch (bits) {
    case 1:
      // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts it right by 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
      return row[x];
  }
}

}  // namespace

// --- DIB blocks ------------------------------------------------------------------------------

std::size_t DibHeaderPartSize(std::int32_t bits, std::uint32_t compression) {
  // Palette formats count a full table, 40 + 4 * 256 = 1064 bytes for 8 bits; 16 or 32 bits with
  // masks take 40 + 12 = 52.
  if (bits <= 8) return InfoHeaderSize + 4 * (std::size_t{1} << std::max(bits, 0));
  if ((bits == 16 || bits == 32) && compression == win::BI_BITFIELDS) return InfoHeaderSize + 12;
  return InfoHeaderSize;
}

std::vector<std::uint8_t> DibBlock(TFastDIB* dib) {
  if (!dib || !dib->Bits || dib->RowTable.empty()) return {};
  const win::BITMAPINFOHEADER& h = dib->Info.Header;
  const std::size_t headerPart = DibHeaderPartSize(h.biBitCount, h.biCompression);
  std::vector<std::uint8_t> block(headerPart + h.biSizeImage);
  // The smaller size keeps the copy inside TDibInfo; header bytes beyond it stay zero from the
  // vector's construction.
  std::memcpy(block.data(), &dib->Info, std::min(headerPart, sizeof(TDibInfo)));
  std::memcpy(block.data() + headerPart, dib->Bits, h.biSizeImage);
  return block;
}

bool ReadDibBlock(const std::uint8_t* block, std::size_t size, TFastDIB* dib) {
  if (!block || !dib || size < InfoHeaderSize) return false;
  const std::uint32_t headerSize = ReadU32(block);
  // Longer headers are accepted, since the fields read below all lie in the first 40 bytes, which
  // the size check above has covered.
  if (headerSize < InfoHeaderSize || headerSize > size) return false;
  const std::int32_t width = static_cast<std::int32_t>(ReadU32(block + 4));
  const std::int32_t height = static_cast<std::int32_t>(ReadU32(block + 8));
  const std::int32_t bits = ReadU16(block + 14);
  const std::uint32_t compression = ReadU32(block + 16);
  const std::uint32_t imageSize = ReadU32(block + 20);
  const std::uint32_t colorsUsed = ReadU32(block + 32);
  // INT32_MIN is refused because the row count below negates the height, and that result does not
  // fit in 32 bits.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  switch (compression) {
    case win::BI_RGB:
      break;
    case win::BI_RLE8:
    case win::BI_RLE4:
      // Run-length data is always bottom-up.
      if (bits != (compression == win::BI_RLE8 ? 8 : 4) || height < 0) return false;
      break;
    case win::BI_BITFIELDS:
      if (bits != 16 && bits != 32) return false;
      break;
    default:
      return false;
  }

  std::size_t pos = headerSize;
  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == win::BI_BITFIELDS) {
    // Headers from 52 bytes on carry the masks; a plain 40-byte header is followed by them.
    std::size_t at = headerSize >= InfoHeaderSize + 12 ? InfoHeaderSize : pos;
    if (at == pos) {
      if (size - pos < 12) return false;
      pos += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = ReadU32(block + at + 4 * i);
  }
  // A count of 0 means the full table in a palette format, 16 entries for 4 bits. Above 8 bits a
  // table the header declares is only stepped over.
  std::uint64_t entries = colorsUsed ? colorsUsed : (bits <= 8 ? 1u << bits : 0u);
  if (bits <= 8 && entries > 256) return false;
  // pos is at most size here, so the subtraction cannot wrap, and the 64-bit product holds even
  // the largest colour count.
  if (entries * 4 > size - pos) return false;
  const std::uint8_t* table = block + pos;
  pos += static_cast<std::size_t>(entries * 4);

  const std::int32_t rows = height < 0 ? -height : height;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits make 120 bits, which gives 4 words or 16
  // bytes.
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  // Tested before the bitmap is sized, so that a small block cannot ask for a huge picture: 1000
  // bytes may describe at most 256000 pixel bytes. The product fits in 64 bits even for the
  // largest width and height.
  if (stride * rows > MaxPixelBytesPerBlockByte * size) return false;
  std::int32_t r = 0, g = 0, b = 0;
  if (compression == win::BI_BITFIELDS) {
    // SetSizeEx gets the number of bits in each channel, 5, 6 and 5 for the masks 0xF800, 0x07E0
    // and 0x001F.
    r = std::popcount(masks[0]);
    g = std::popcount(masks[1]);
    b = std::popcount(masks[2]);
  }
  dib->SetSizeEx(nullptr, width, rows, bits, r, g, b);
  if (dib->RowTable.size() != std::size_t(rows) || !dib->Bits) return false;
  // Pixel data may end early; the pixels it does not reach then stay zero.
  std::memset(dib->Bits, 0, std::size_t(dib->BytesPerRow) * rows);
  if (compression == win::BI_BITFIELDS) {
    // The block's own masks, whatever positions SetSizeEx assumed.
    for (int i = 0; i < 3; ++i) std::memcpy(&dib->Colors[i], &masks[i], 4);
    dib->Info.Header.biCompression = win::BI_BITFIELDS;
  }
  if (bits <= 8) {
    // Indices beyond a short table become black, as pixels may still name them.
    std::memset(dib->Colors, 0, sizeof(dib->Info.Colors));
    std::memcpy(dib->Colors, table, static_cast<std::size_t>(entries) * 4);
  }

  const std::uint8_t* pixels = block + pos;
  std::size_t left = size - pos;
  if (compression == win::BI_RLE8 || compression == win::BI_RLE4) {
    // The header's image size can shorten the data but not extend it past the block.
    if (imageSize) left = std::min<std::size_t>(left, imageSize);
    if (compression == win::BI_RLE8)
      dib->DecodeRLE8(pixels, left);
    else
      dib->DecodeRLE4(pixels, left);
    return true;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(dib->BytesPerRow);
  std::size_t bytes = std::min<std::size_t>(rowBytes * rows, left);
  if (imageSize) bytes = std::min<std::size_t>(bytes, imageSize);
  for (std::int32_t k = 0; k < rows && bytes > 0; ++k) {
    // The last row copied may be partial: with rows of 16 bytes and 40 bytes of data, three rows
    // get 16, 16 and 8.
    const std::size_t n = std::min(rowBytes, bytes);
    // A top-down block's first row is the picture's top, the last row of a bottom-up DIB.
    std::uint8_t* target = dib->RowTable[height < 0 ? rows - 1 - k : k];
    std::memcpy(target, pixels + std::size_t(k) * rowBytes, n);
    bytes -= n;
  }
  return true;
}

// Passes through 24 bits, and 32 bits in the usual channel order, as the same object under a
// further reference, so the result may share the argument's pixels. Other formats are redrawn into
// a new 24-bit DIB; nil when that could not be sized.
TRef<TFastDIB> DibForImage(TFastDIB* dib) {
  const std::int32_t bits = dib->BitCount();
  const bool masked = dib->Info.Header.biCompression == win::BI_BITFIELDS;
  auto maskOf = [dib](int i) {
    std::uint32_t m;
    // With BI_BITFIELDS the first three colour entries hold the masks, so their bytes are copied
    // into an integer.
    std::memcpy(&m, &dib->Colors[i], 4);
    return m;
  };
  if (bits == 24 || (bits == 32 && (!masked || (maskOf(0) == 0xFF0000 && maskOf(1) == 0xFF00 &&
                                                maskOf(2) == 0xFF))))
    return TRef<TFastDIB>(dib);
  const std::int32_t width = dib->Width(), rows = dib->AbsHeight;
  auto out = MakeRef<TFastDIB>();
  out->SetSize(width, rows, 24);
  if (out->RowTable.size() != std::size_t(rows)) return nullptr;
  std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // 16 bits without masks: 5-5-5
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (masked)
    for (int i = 0; i < 3; ++i) masks[i] = maskOf(i);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = dib->RowTable[y];
    TFColor* dst = out->Row24(y);
    for (std::int32_t x = 0; x < width; ++x) {
      if (bits <= 8) {
        const win::RGBQUAD& c = dib->Colors[PaletteIndex(src, x, bits)];
        dst[x] = TFColor{c.rgbBlue, c.rgbGreen, c.rgbRed};
      } else {
        std::uint32_t v = bits == 16 ? ReadU16(src + 2 * x) : ReadU32(src + 4 * x);
        // The masks are stored red first while the pixel is filled blue first, hence the reversed
        // indices.
        dst[x] = TFColor{MaskedComponent(v, masks[2]), MaskedComponent(v, masks[1]),
                         MaskedComponent(v, masks[0])};
      }
    }
  }
  return out;
}

// --- TClipboard ------------------------------------------------------------------------------

TClipboard::TClipboard() {
  Init();
  Notifier = MakeRef<TClipbrdNotifier>();
  Notifier->OnChange = TClipbrdNotifier::TOnChange::Bind<&TClipboard::OnClipboardUpdate>(this);
}

void TClipboard::Dispose() {
  // The notifier's callback is bound to this object, so it is dropped before the state the
  // callback uses.
  Notifier.Reset();
  // Each variable is cleared only while it still names this object, so that a clipboard installed
  // in its place stays.
  if (WinClipboard == this) WinClipboard = nullptr;
  if (Clipboard == this) Clipboard = nullptr;
  TClipbrd::Dispose();
}

void TClipboard::OnClipboardUpdate(TRefObject*) {
  // A write by this program can be seen both here and by the scheduled timer check; whichever
  // comes second finds LastSequence current and announces nothing.
  CheckChanged();
}

// Each successful call needs one Close. A nested call only raises the count, and a failed one
// leaves it unchanged.
bool TClipboard::Open() {
  AccessDenied = false;
  try {
    if (OpenCount == 0) {
      OwnerWindow = CustomWinApp ? CustomWinApp->Handle() : nullptr;
      if (!win::OpenClipboard(OwnerWindow)) {
        AccessDenied = win::GetLastError() == win::ERROR_ACCESS_DENIED;
        OwnerWindow = nullptr;
        return false;
      }
      // The flag lasts for one outermost open: the first EmptyOnce clears the old content, and
      // later ones keep what has been put since.
      Emptied = false;
    }
    ++OpenCount;
    return true;
  } catch (...) {
    return false;
  }
}

void TClipboard::Close() {
  if (OpenCount <= 0) return;
  if (--OpenCount == 0) {
    win::CloseClipboard();
    OwnerWindow = nullptr;
  }
}

void TClipboard::Clear() {
  if (Open()) win::EmptyClipboard();
  // Also reached after a failed Open; that happens only at count 0, where Close returns at once.
  Close();
}

void TClipboard::EmptyOnce() {
  if (OpenCount > 0 && !Emptied) {
    Clear();
    Emptied = true;
  }
}

std::u16string TClipboard::GetText() {
  std::u16string text;
  if (!Open()) return text;
  if (win::HANDLE data = win::GetClipboardData(win::CF_UNICODETEXT)) {
    const std::size_t count = win::GlobalSize(data) / sizeof(char16_t);
    if (const auto* chars = static_cast<const char16_t*>(win::GlobalLock(data))) {
      // The search is bounded by the block's size, so text without a closing zero ends with the
      // block.
      text.assign(chars, std::find(chars, chars + count, u'\0'));
      win::GlobalUnlock(data);
    }
  }
  Close();
  return text;
}

void TClipboard::SetText(const std::u16string& text) {
  SetTextBuffer(text.data(), text.size());
}

void TClipboard::SetTextBuffer(const char16_t* chars, std::size_t length) {
  if (!Open()) return;
  // The clipboard expects movable global memory; the extra unit holds the closing zero.
  win::HGLOBAL block =
      win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, (length + 1) * sizeof(char16_t));
  if (block) {
    auto* target = static_cast<char16_t*>(win::GlobalLock(block));
    std::copy(chars, chars + length, target);
    target[length] = u'\0';
    // Clearing waits until the block exists, so a failed allocation keeps the old content, and it
    // must precede SetClipboardData, or it would wipe the new text. Its own Open and Close nest,
    // leaving the clipboard open.
    Clear();
    win::GlobalUnlock(block);
    // A block the clipboard did not take stays ours.
    if (!win::SetClipboardData(win::CF_UNICODETEXT, block)) win::GlobalFree(block);
  }
  Close();
}

std::int32_t TClipboard::GetSequenceNumber() {
  return static_cast<std::int32_t>(win::GetClipboardSequenceNumber());
}

bool TClipboard::TextEquals(const std::u16string& text, bool ignoreCase) {
  return HasText(text, ignoreCase);
}

bool TClipboard::HasText(const std::u16string& text, bool ignoreCase) {
  if (!Open()) return false;
  bool result = false;
  if (text.empty()) {
    // Any text matches: whether there is one is asked without fetching it, which may be long.
    result = win::IsClipboardFormatAvailable(win::CF_UNICODETEXT);
  } else if (win::HANDLE data = win::GetClipboardData(win::CF_UNICODETEXT)) {
    const std::size_t count = win::GlobalSize(data) / sizeof(char16_t);
    if (const auto* chars = static_cast<const char16_t*>(win::GlobalLock(data))) {
      // The clipboard's text ends at its first zero or at the end of its block.
      const std::size_t available = std::find(chars, chars + count, u'\0') - chars;
      // A prefix test: the clipboard text "abcdef" matches "abc", while "ab" is too short and
      // gives false.
      if (text.size() <= available) {
        std::u16string head(chars, text.size());
        result = ignoreCase ? SameTextFolded(head, text) : head == text;
      }
      win::GlobalUnlock(data);
    }
  }
  Close();
  return result;
}

void TClipboard::PutDib(TFastDIB* dib) {
  std::vector<std::uint8_t> bytes = DibBlock(dib);
  // The bytes are built before Open, so a DIB without pixels leaves the clipboard's content as it
  // was.
  if (bytes.empty() || !Open()) return;
  EmptyOnce();
  if (win::HGLOBAL block =
          win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, bytes.size())) {
    std::memcpy(win::GlobalLock(block), bytes.data(), bytes.size());
    win::GlobalUnlock(block);
    if (!win::SetClipboardData(win::CF_DIB, block)) win::GlobalFree(block);
  }
  Close();
}

bool TClipboard::ReadDib(TFastDIB* dib) {
  if (!Open()) return false;
  bool read = false;
  if (win::HANDLE data = win::GetClipboardData(win::CF_DIB)) {
    if (const auto* bytes = static_cast<const std::uint8_t*>(win::GlobalLock(data))) {
      // GlobalSize may exceed what the writer asked for; it serves as the limit for parsing, not
      // as the picture's size.
      read = ReadDibBlock(bytes, win::GlobalSize(data), dib);
      win::GlobalUnlock(data);
    }
  }
  Close();
  return read;
}

void TClipboard::SetImage(TImage* image, std::intptr_t, std::intptr_t) {
  if (!image || !image->Store) return;
  auto* bitmap =
      dynamic_cast<TDibBitmap*>(image->Store->GetBitmap(0, nullptr, TDibBitmap::ClassRef()));
  if (!bitmap || !bitmap->Dib || bitmap->Width <= 0 || bitmap->Height <= 0) return;
  PutDib(bitmap->Dib);
  LastImageName = image->Params.FileName;
}

TRef<TImage> TClipboard::GetImage() {
  auto dib = MakeRef<TFastDIB>();
  // Nil also when the clipboard cannot be opened or ReadDibBlock refuses the block.
  if (!ReadDib(dib.Get()) || dib->Width() <= 0 || dib->AbsHeight <= 0) return nullptr;
  TRef<TFastDIB> shown = DibForImage(dib.Get());
  if (!shown) return nullptr;
  TRef<TDibBitmap> bitmap = CreateDibBitmap(shown.Detach(), true);
  return ImageFromBitmap(bitmap.Detach(), true, u"");
}

void winClipbrdInitialization() {
  if (WinClipboard) return;
  // Releases a clipboard of another kind before the variable is overwritten. TClipboard's Dispose
  // clears WinClipboard, so once it has been disposed of, a further call installs a new one.
  FreeClipboard();
  auto* clipboard = new TClipboard;
  WinClipboard = clipboard;
  Clipboard = clipboard;
}

}  // namespace kyv
