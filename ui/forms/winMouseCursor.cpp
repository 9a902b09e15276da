/*
 * Resolves cursor ids to window cursors, and also handles layered window content and the dark
 * title bar. Loaded and made cursors enter one process-wide table through AddCursor, which hands
 * out consecutive ids. CursorHandle looks there first and otherwise falls back to a stock cursor,
 * and ApplyCursor sets what it finds. Start-up must run winMouseCursorInitialization before
 * cursors can be made through the two hooks.
 */
#include "ui/forms/winMouseCursor.h"

#include <vector>

#include "core/base/kvExceptions.h"
#include "core/os/kvSysInfo.h"
#include "core/text/qxHashUtils.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinDisplay.h"

namespace kyv {

// Both hooks are null until the initialization below sets them, so they can't be called before
// that.
std::int32_t (*LoadCursorHook)(const std::u16string& name) = nullptr;
std::int32_t (*CreateCursorHook)(TImage* image, const TPoint& hotspot) = nullptr;

namespace {

struct TIconItem {
  win::HCURSOR Handle = nullptr;
  // Set for cursors made here, which ClearCursors must destroy. Cursors from LoadCursorW are
  // shared system objects and must not be destroyed.
  bool Owned = false;
};

struct TCursorTable {
  std::vector<TIconItem> Items;  // capacity 16 at the first entry, then doubled
  TIntHashList Names;            // UTF-8 name -> id
};

TCursorTable& Cursors() {
  // The table is never deleted, so code that runs while static objects are being destroyed can
  // still use it.
  static TCursorTable* table = new TCursorTable;
  return *table;
}

std::int32_t AddCursor(win::HCURSOR handle, bool owned) {
  auto& items = Cursors().Items;
  if (items.size() == items.capacity()) items.reserve(items.empty() ? 16 : items.capacity() * 2);
  KYV_ASSERT(items.size() < items.capacity(), "Cursor table full");
  items.push_back({handle, owned});
  // The id is the position plus 1000: the first entry gives 1000 + 1 - 1 = 1000. Entries are not
  // removed singly, since that would shift the ids after them.
  return FirstMadeCursor + static_cast<std::int32_t>(items.size()) - 1;
}

std::uintptr_t StockId(std::int32_t id) {
  switch (id) {
    case 1:
      return win::IDC_SIZEWE;
    case 2:
      return win::IDC_SIZENS;
    case 3:
      return win::IDC_IBEAM;
    case 4:
      return win::IDC_HAND;
    case 5:
      return win::IDC_CROSS;
    case 6:
      return win::IDC_SIZENESW;
    case 7:
      return win::IDC_SIZENWSE;
    case 8:
      return win::IDC_SIZEALL;
    case 9:
      return win::IDC_WAIT;
    // Id 0 and ids without a table entry end up here too, so an unknown id shows the arrow.
    default:
      return win::IDC_ARROW;
  }
}

}  // namespace

win::HCURSOR CursorHandle(std::int32_t id) {
  auto count = static_cast<std::int32_t>(Cursors().Items.size());
  if (id >= FirstMadeCursor && id < FirstMadeCursor + count)
    return Cursors().Items[static_cast<std::size_t>(id - FirstMadeCursor)].Handle;
  if (id == NoCursor) return nullptr;
  return win::LoadCursorW(nullptr, win::MakeIntResourceW(StockId(id)));
}

bool ApplyCursor(std::int32_t id) {
  win::HCURSOR handle = CursorHandle(id);
  if (handle && handle == win::GetCursor()) return true;
  // A null handle is meant only for NoCursor, where SetCursor then hides the cursor. For another
  // id it is a failed load, and the present cursor stays.
  if (!handle && id != NoCursor) return false;
  return win::SetCursor(handle) != nullptr;
}

void RefreshCursor() {
  win::POINT pt;
  if (!win::GetCursorPos(&pt)) return;
  win::HWND under = win::WindowFromPoint(pt);
  // Windows of other threads are skipped: SendMessageW would wait for that thread to answer.
  if (!under || win::GetWindowThreadProcessId(under, nullptr) != win::GetCurrentThreadId()) return;
  // WM_SETCURSOR carries a hit-test code, so the window is asked first which of its parts lies
  // under the point.
  win::LRESULT hit = win::SendMessageW(under, win::WM_NCHITTEST, 0, win::MakeLParam(pt.x, pt.y));
  win::SendMessageW(under, win::WM_SETCURSOR, reinterpret_cast<win::WPARAM>(under),
                    win::MakeLParam(static_cast<int>(hit & 0xFFFF), 0));
}

std::int32_t LoadCursorByName(const std::u16string& name) {
  std::string key = UTF16ToUTF8(name);
  auto& names = Cursors().Names;
  // Ids start at 1000, so 0 can stand for a name not yet known. A name that fails to load is not
  // stored, and the next call tries it again.
  if (std::int32_t known = names.GetValue(key, 0)) return known;
  win::HCURSOR handle = nullptr;
  if (name.size() > 1 && name[0] == u'@') {
    std::u16string resource = name.substr(1);
    handle = win::LoadCursorW(win::GetModuleHandleW(nullptr), resource.c_str());
  }
  // Cursor files are not loaded: a name never becomes a path (the window layer offers no
  // loading from files).
  if (!handle) return 0;
  std::int32_t id = AddCursor(handle, false);
  names.SetValue(key, id);
  return id;
}

// Copies the pixels row by row into one array without gaps, since the bitmap is read one row at a
// time. The table owns the new cursor until ClearCursors.
std::int32_t CreateCursorFromImage(TImage* image, const TPoint& hotspot) {
  if (!image || !image->Store) return 0;
  auto* bitmap = dynamic_cast<TSysBitmap*>(
      image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return 0;
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(bitmap->Width) * bitmap->Height);
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    const TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = 0; x < bitmap->Width; ++x) pixels.push_back(FColorAToColor(row[x]));
  }
  win::HCURSOR handle =
      win::CreateColorCursor(bitmap->Width, bitmap->Height, pixels.data(), hotspot.x, hotspot.y);
  return handle ? AddCursor(handle, true) : 0;
}

// After this the old ids no longer name their cursors: 1000 gives the arrow until the next
// AddCursor hands it out again. The names must go too, or LoadCursorByName would return ids of
// removed entries.
void ClearCursors() {
  for (TIconItem& item : Cursors().Items)
    if (item.Owned) win::DestroyCursor(item.Handle);
  Cursors().Items.clear();
  Cursors().Names.Clear();
}

std::int32_t CursorCount() {
  return static_cast<std::int32_t>(Cursors().Items.size());
}

// --- layered windows -------------------------------------------------------------------------

void ScaleLayeredPixels(TSysBitmap* bitmap, std::int32_t opacity) {
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      // UpdateLayeredWindow expects colours already multiplied by alpha. With A = 200 and opacity
      // 128, a is 100, and a colour byte of 200 becomes 100 * 200 / 256 = 78. Opacity must stay
      // within 0..256 for a to fit a byte.
      std::int32_t a = p.A * opacity / 256;
      if (a < 255) {
        p.B = static_cast<std::uint8_t>(a * p.B / 256);
        p.G = static_cast<std::uint8_t>(a * p.G / 256);
        p.R = static_cast<std::uint8_t>(a * p.R / 256);
      }
      p.A = static_cast<std::uint8_t>(a);
    }
  }
}

bool LayeredUpdate(win::HWND window, TSysBitmap* bitmap, std::int32_t opacity, bool clickThrough) {
  win::DWORD exStyle = win::WS_EX_LAYERED | (clickThrough ? win::WS_EX_TRANSPARENT : 0);
  // SetWindowLongPtrW returns the previous value, which may rightly be 0. Only an error code set
  // after this reset tells a failure apart.
  win::SetLastError(0);
  if (!win::SetWindowLongPtrW(window, win::GWL_EXSTYLE, exStyle) && win::GetLastError() != 0)
    return false;
  TRef<TDibBitmap> dib = CreateDibBitmapSize(bitmap->Width, bitmap->Height, 32);
  // The scaling works in place, so it is done on a copy and the caller's bitmap keeps its colours.
  dib->CopyFrom(bitmap);
  ScaleLayeredPixels(dib.Get(), opacity);
  win::RECT r;
  if (!win::GetWindowRect(window, &r)) return false;
  win::POINT position{r.left, r.top};
  win::SIZE size{bitmap->Width, bitmap->Height};
  win::POINT source{0, 0};
  // The constant alpha stays at 255 because the opacity is already in the pixels; a lower value
  // would apply it twice.
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
  return win::UpdateLayeredWindow(window, nullptr, &position, &size, dib->Dib->DC, &source, 0,
                                  &blend, win::ULW_ALPHA) != 0;
}

// --- dark title bar --------------------------------------------------------------------------

std::uint32_t DarkModeAttribute(std::uint32_t platformId, std::uint32_t major,
                                std::uint32_t build) {
  if (platformId != 2 || major < 10 || build < 17763) return 0;
  return build >= 19041 ? 20 : 19;
}

win::HRESULT DwmSetWindowAttributeLazy(win::HWND window, std::uint32_t attribute, const void* data,
                                       std::uint32_t size) {
  using TSetAttribute = win::HRESULT (*)(win::HWND, std::uint32_t, const void*, std::uint32_t);
  // Looked up once and never unloaded, so the function pointer stays valid. If the library or the
  // function is missing, the caller gets E_NOTIMPL and SetDarkTitleBar answers false.
  static win::HMODULE library = win::LoadLibraryW(u"DWMAPI.DLL");
  static auto function =
      library
          ? reinterpret_cast<TSetAttribute>(win::GetProcAddress(library, "DwmSetWindowAttribute"))
          : nullptr;
  constexpr auto NotImplemented = static_cast<win::HRESULT>(0x80004001u);  // E_NOTIMPL
  return function ? function(window, attribute, data, size) : NotImplemented;
}

bool SetDarkTitleBar(win::HWND window, bool on) {
  std::uint32_t attribute = DarkModeAttribute(
      WindowsVersion.PlatformId, WindowsVersion.MajorVersion, WindowsVersion.BuildNumber);
  if (!attribute) return false;
  std::int32_t value = on ? 1 : 0;
  return DwmSetWindowAttributeLazy(window, attribute, &value, sizeof value) == win::S_OK;
}

void winMouseCursorInitialization() {
  LoadCursorHook = LoadCursorByName;
  CreateCursorHook = CreateCursorFromImage;
}

}  // namespace kyv
