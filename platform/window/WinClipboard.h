// user32's clipboard and the kernel32 memory blocks handed to it: open and close for a window,
// empty, put and get data by format, the sequence number, and the format listeners that receive
// WM_CLIPBOARDUPDATE.
//
// Headless the clipboard is an in-memory one holding any format. On X it is the CLIPBOARD
// selection: text (CF_UNICODETEXT) is offered by a window of our own and read from another
// program on a connection of our own, either way also when it goes in parts; other formats
// (CF_DIB) are not offered; the selection's owner is watched, so that a change made by another
// program raises the sequence number and reaches the listeners as well.
#pragma once

#include <cstddef>

#include "platform/os/WinTypes.h"
#include "platform/window/WinUser.h"

namespace win {

constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

// Another program's text longer than this many bytes (UTF-8) is not taken: GetClipboardData
// answers nullptr and ERROR_NOT_ENOUGH_MEMORY, and the owner's transfer is still taken to its end.
// On X a text of ours longer than this is not put either: SetClipboardData answers nullptr and
// ERROR_NOT_ENOUGH_MEMORY, and the selection keeps what it held.
constexpr std::size_t MaxClipboardTextBytes = std::size_t{16} << 20;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;

// A movable block; nullptr (ERROR_NOT_ENOUGH_MEMORY) when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// The block's bytes; nullptr for a null handle. Locks nest.
void* GlobalLock(HGLOBAL block);
// FALSE once the lock count is back to 0.
BOOL GlobalUnlock(HGLOBAL block);
// nullptr on success.
HGLOBAL GlobalFree(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);

// Fails with ERROR_ACCESS_DENIED while another window (or another thread) has it open.
BOOL OpenClipboard(HWND owner);
// Listeners hear of the changes made while it was open when it closes.
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard owns the block from then on; nullptr when the format cannot be put (the caller
// keeps the block then).
HANDLE SetClipboardData(UINT format, HANDLE data);
// Valid until the clipboard is closed or emptied; owned by the clipboard.
HANDLE GetClipboardData(UINT format);
// On X only what the selection's owner offers is asked, not its data.
BOOL IsClipboardFormatAvailable(UINT format);
DWORD GetClipboardSequenceNumber();
BOOL AddClipboardFormatListener(HWND hwnd);
BOOL RemoveClipboardFormatListener(HWND hwnd);

// Offers the two listener functions under "user32.dll" (the window layer's start-up).
void RegisterClipboardEntries();

}  // namespace win
