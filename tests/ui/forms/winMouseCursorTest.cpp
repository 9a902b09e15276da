// Cursor ids, layered pixels and the dark title bar.
#include "ui/forms/winMouseCursor.h"

#include <gtest/gtest.h>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "ui/StartUp.h"

using namespace kyv;

// Follows cursor ids to the window layer's current cursor, scales bitmap pixels by an opacity, and
// picks the title bar attribute by Windows version. Made cursors sit in one table that
// CreateCursorHook extends, CursorHandle reads by id and ClearCursors empties, so the test that
// adds to it also clears it.
TEST(winMouseCursor, StockIdsMadeCursorsAndHiding) {
  StartUIUnits();
  EXPECT_TRUE(ApplyCursor(NoCursor));
  EXPECT_EQ(win::GetCursor(), nullptr);
  ApplyCursor(0);
  EXPECT_EQ(win::StockCursorId(win::GetCursor()), win::IDC_ARROW);
  struct Case {
    std::int32_t Id;
    std::uintptr_t Stock;
  };
  for (Case c : {Case{1, win::IDC_SIZEWE}, Case{3, win::IDC_IBEAM}, Case{4, win::IDC_HAND},
                 Case{9, win::IDC_WAIT}, Case{10, win::IDC_ARROW}, Case{-7, win::IDC_ARROW}})
    EXPECT_EQ(win::StockCursorId(CursorHandle(c.Id)), c.Stock) << c.Id;

  // A cursor made from an image; ids past the table fall back to the arrow.
  TRef<TBitmap> bitmap = CreateSysBitmap(4, 4, PixelFormatA8R8G8B8);
  TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, u"cursor");
  std::int32_t id = CreateCursorHook(image.Get(), TPoint{1, 2});
  // Ids run on from FirstMadeCursor, so the newest one is the first plus the count less one.
  EXPECT_EQ(id, FirstMadeCursor + CursorCount() - 1);
  ASSERT_NE(CursorHandle(id), nullptr);
  // 0 means the handle is not a stock cursor.
  EXPECT_EQ(win::StockCursorId(CursorHandle(id)), 0u);
  EXPECT_TRUE(ApplyCursor(id));
  EXPECT_EQ(win::GetCursor(), CursorHandle(id));
  EXPECT_EQ(win::StockCursorId(CursorHandle(id + 1)), win::IDC_ARROW);
  // Names that load nothing give 0, and are not remembered as loaded.
  EXPECT_EQ(LoadCursorHook(u"@NoSuchCursor"), 0);
  EXPECT_EQ(LoadCursorHook(u"/tmp/cursor.cur"), 0);
  // The arrow is selected first, so the current cursor is not one that ClearCursors removes.
  ApplyCursor(0);
  ClearCursors();
  EXPECT_EQ(CursorCount(), 0);
}

TEST(winMouseCursor, LayeredPixelsAreScaledByTheOpacity) {
  StartUIUnits();
  TRef<TBitmap> made = CreateSysBitmap(2, 1, PixelFormatA8R8G8B8);
  auto* bitmap = static_cast<TSysBitmap*>(made.Get());
  auto fill = [&] {
    bitmap->View32(0)[0] = TFColorA{200, 100, 50, 255};
    bitmap->View32(0)[1] = TFColorA{200, 100, 50, 128};
  };
  fill();
  ScaleLayeredPixels(bitmap, 256);
  // Scaling would turn 200 into 255 * 200 / 256 = 199, so full alpha has to be left alone.
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{200, 100, 50, 255}));  // opaque: unchanged
  EXPECT_EQ(bitmap->View32(0)[1], (TFColorA{100, 50, 25, 128}));   // 128 * c / 256
  fill();
  ScaleLayeredPixels(bitmap, 128);
  // Alpha is scaled first, 255 * 128 / 256 = 127, and the colours then use the new alpha: 127 *
  // 200 / 256 = 99.
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{99, 49, 24, 127}));  // 127 * c / 256
  EXPECT_EQ(bitmap->View32(0)[1], (TFColorA{50, 25, 12, 64}));

  // The window layer has no per-pixel alpha windows: the Part's failure answer.
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvLayered";
  win::RegisterClassW(&wc);
  win::HWND h = win::CreateWindowExW(0, u"KyvLayered", u"", win::WS_POPUP, 0, 0, 2, 1, nullptr,
                                     nullptr, nullptr, nullptr);
  EXPECT_FALSE(LayeredUpdate(h, bitmap, 256, true));
  // The window was created with extended style 0, so the call sets both bits even though it
  // returns false.
  EXPECT_EQ(win::GetWindowLongPtrW(h, win::GWL_EXSTYLE),
            static_cast<win::LONG_PTR>(win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT));
  win::DestroyWindow(h);
}

TEST(winMouseCursor, DarkTitleBarAttributeByBuildAndNoWindowManagerLibrary) {
  // The first argument is the platform id, 2 for Windows NT. An answer of 0 means no attribute
  // exists for that version.
  EXPECT_EQ(DarkModeAttribute(2, 10, 18363), 19u);
  EXPECT_EQ(DarkModeAttribute(2, 10, 19041), 20u);
  EXPECT_EQ(DarkModeAttribute(2, 10, 17134), 0u);
  EXPECT_EQ(DarkModeAttribute(2, 6, 19041), 0u);
  // 0x80004001 is E_NOTIMPL.
  EXPECT_EQ(DwmSetWindowAttributeLazy(nullptr, 20, nullptr, 0),
            static_cast<win::HRESULT>(0x80004001u));
  EXPECT_FALSE(SetDarkTitleBar(nullptr, true));
}
