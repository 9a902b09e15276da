// The headless clipboard of the window layer: open and close per window and thread, the
// sequence number, listeners told once per closed change, and blocks the clipboard did not take.
#include "platform/window/WinClipboard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/WinError.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"

using namespace win;

namespace {

HWND NewWindow() {
  static const bool registered = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KyvClipboardTest";
    return RegisterClassW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"KyvClipboardTest", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                         nullptr, nullptr);
}

int UpdatesFor(HWND h) {
  int count = 0;
  MSG msg;
  while (PeekMessageW(&msg, h, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE, PM_REMOVE)) ++count;
  return count;
}

HGLOBAL Block(const char* bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::strlen(bytes));
  std::memcpy(GlobalLock(block), bytes, std::strlen(bytes));
  GlobalUnlock(block);
  return block;
}

TEST(WinClipboard, ListenersHearOnceForEachClosedChange) {
  ASSERT_TRUE(WindowLayerHeadless());
  HWND listener = NewWindow(), owner = NewWindow();
  ASSERT_TRUE(AddClipboardFormatListener(listener));
  UpdatesFor(listener);
  const DWORD before = GetClipboardSequenceNumber();

  ASSERT_TRUE(OpenClipboard(owner));
  EXPECT_TRUE(EmptyClipboard());
  HGLOBAL dib = Block("dib");
  EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
  EXPECT_EQ(UpdatesFor(listener), 0);  // told when the clipboard closes
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(UpdatesFor(listener), 1);
  EXPECT_GT(GetClipboardSequenceNumber(), before);

  // Opening and closing without a change tells nobody.
  ASSERT_TRUE(OpenClipboard(owner));
  HANDLE data = GetClipboardData(CF_DIB);
  ASSERT_EQ(data, dib);
  EXPECT_EQ(GlobalSize(data), 3u);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(UpdatesFor(listener), 0);

  EXPECT_TRUE(RemoveClipboardFormatListener(listener));
  EXPECT_FALSE(RemoveClipboardFormatListener(listener));
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(UpdatesFor(listener), 0);
  // A destroyed listener is dropped at the next change.
  ASSERT_TRUE(AddClipboardFormatListener(listener));
  DestroyWindow(listener);
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(RemoveClipboardFormatListener(listener));
  DestroyWindow(owner);
}

TEST(WinClipboard, OnlyTheOpenerUsesTheClipboardAndRefusedBlocksStayTheCallers) {
  HWND a = NewWindow(), b = NewWindow();
  ASSERT_TRUE(OpenClipboard(a));
  EXPECT_TRUE(OpenClipboard(a));  // the same window again
  SetLastError(0);
  EXPECT_FALSE(OpenClipboard(b));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseClipboard());

  // Not open: nothing is put, and the block is still the caller's to free.
  HGLOBAL block = Block("x");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GlobalFree(block), nullptr);

  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, std::size_t{1} << 40), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
