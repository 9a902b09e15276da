#include "platform/window/WinClipboard.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/os/WinDebug.h"
#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinSync.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinClipboardX11.h"
#include "platform/window/WinInput.h"

namespace win {

namespace {

// Blocks larger than this are refused: no clipboard content of this system comes near it.
constexpr std::size_t MaxBlockSize = std::size_t{1} << 30;
constexpr std::uint32_t BlockMagic = 0x6B626C6Bu;

struct GlobalBlock {
  std::uint32_t Magic = BlockMagic;
  std::int32_t Locks = 0;
  std::vector<std::uint8_t> Bytes;
};

GlobalBlock* BlockOf(HGLOBAL handle) {
  auto* block = static_cast<GlobalBlock*>(handle);
  return block && block->Magic == BlockMagic ? block : nullptr;
}

void FreeAll(std::map<UINT, HGLOBAL>& blocks) {
  for (auto& [format, block] : blocks) GlobalFree(block);
  blocks.clear();
}

// --- protected by State.Lock
struct ClipboardState {
  ~ClipboardState() {
    FreeAll(Data);
    FreeAll(Fetched);
  }

  std::mutex Lock;
  bool Open = false;
  HWND OpenWindow = nullptr;
  DWORD OpenThread = 0;
  bool Changed = false;  // since the clipboard was opened
  DWORD Sequence = 1;
  std::map<UINT, HGLOBAL> Data;     // headless: the content
  std::map<UINT, HGLOBAL> Fetched;  // X: what GetClipboardData handed out while open
  std::vector<HWND> Listeners;
  bool WatchStarted = false;
};

ClipboardState& State() {
  static ClipboardState state;
  return state;
}

bool OnX() {
  return !backend::Get().Headless();
}

void PostToListeners(const std::vector<HWND>& listeners) {
  for (HWND h : listeners) {
    if (PostMessageW(h, WM_CLIPBOARDUPDATE, 0, 0)) continue;
    // A destroyed window stops listening, so that its handle cannot reach a later window.
    if (!IsWindow(h)) RemoveClipboardFormatListener(h);
  }
}

// Another program took the selection (watcher thread).
void ForeignChange() {
  std::vector<HWND> listeners;
  {
    ClipboardState& s = State();
    std::lock_guard guard(s.Lock);
    ++s.Sequence;
    listeners = s.Listeners;
  }
  PostToListeners(listeners);
}

void StartWatchOnX(ClipboardState& s) {
  // Called with the lock held; the watcher takes it only from its own thread.
  if (s.WatchStarted || !OnX()) return;
  s.WatchStarted = true;
  clipboard_x11::StartWatch(ForeignChange);
}

bool OpenedByCaller(const ClipboardState& s) {
  return s.Open && s.OpenThread == GetCurrentThreadId();
}

HGLOBAL BlockFromText(const char* utf8) {
  std::u16string text = backend::FromUtf8(utf8);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  if (!block) return nullptr;
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  std::memcpy(bytes, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  GlobalUnlock(block);
  return block;
}

// The text of a CF_UNICODETEXT block up to its first zero (or its end when it has none).
std::u16string TextOfBlock(HGLOBAL handle) {
  GlobalBlock* block = BlockOf(handle);
  if (!block) return {};
  std::size_t count = block->Bytes.size() / sizeof(char16_t);
  std::u16string text(count, u'\0');
  std::memcpy(text.data(), block->Bytes.data(), count * sizeof(char16_t));
  text.resize(std::min(text.find(u'\0'), count));
  return text;
}

// Logs that a text above the limit is not taken or not put (what), and says so to the caller.
void RefuseTooLong(const std::u16string& what) {
  const std::string limit = std::to_string(MaxClipboardTextBytes);
  OutputDebugStringW((u"Clipboard: a text of more than " +
                      std::u16string(limit.begin(), limit.end()) + u" bytes is not " + what)
                         .c_str());
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

// The CLIPBOARD selection's text in UTF-8; false when it holds none (an empty text included), or
// a text too long to take (ERROR_NOT_ENOUGH_MEMORY).
bool SelectionText(std::string& text) {
  switch (clipboard_x11::ReadText(MaxClipboardTextBytes, text)) {
    case clipboard_x11::TextRead::Text:
      return !text.empty();
    case clipboard_x11::TextRead::Unwatched: {
      char* held = SDL_GetClipboardText();
      if (!held) return false;
      text = held;
      SDL_free(held);
      return !text.empty();
    }
    case clipboard_x11::TextRead::TooLong:
      RefuseTooLong(u"taken");
      return false;
    case clipboard_x11::TextRead::Failed:
      OutputDebugStringW(u"Clipboard: the owner of the selection did not answer in time");
      return false;
    case clipboard_x11::TextRead::NoText:
      break;
  }
  return false;
}

// Puts the text as the CLIPBOARD selection; false with the last error set when it cannot.
bool PutSelectionText(const std::u16string& text) {
  // Every UTF-16 unit is at least one byte of UTF-8: a longer text is not even converted.
  clipboard_x11::TextPut put = clipboard_x11::TextPut::TooLong;
  std::string utf8;
  if (text.size() <= MaxClipboardTextBytes) {
    utf8 = backend::ToUtf8(text);
    put = clipboard_x11::PutText(utf8, MaxClipboardTextBytes);
  }
  switch (put) {
    case clipboard_x11::TextPut::Put:
      return true;
    case clipboard_x11::TextPut::Unwatched:
      if (SDL_SetClipboardText(utf8.c_str()) == 0) return true;
      break;
    case clipboard_x11::TextPut::TooLong:
      RefuseTooLong(u"put");
      return false;
    case clipboard_x11::TextPut::Failed:
      break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
  if (bytes > MaxBlockSize) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    auto* block = new GlobalBlock;
    block->Bytes.assign(bytes, 0);
    return block;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void* GlobalLock(HGLOBAL handle) {
  GlobalBlock* block = BlockOf(handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++block->Locks;
  // A zero-sized block still has an address.
  return block->Bytes.empty() ? static_cast<void*>(block) : block->Bytes.data();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  GlobalBlock* block = BlockOf(handle);
  if (!block || block->Locks == 0) return FALSE;
  return --block->Locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  GlobalBlock* block = BlockOf(handle);
  if (!block) return handle;
  block->Magic = 0;
  delete block;
  return nullptr;
}

std::size_t GlobalSize(HGLOBAL handle) {
  GlobalBlock* block = BlockOf(handle);
  return block ? block->Bytes.size() : 0;
}

BOOL OpenClipboard(HWND owner) {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  StartWatchOnX(s);
  if (s.Open && (s.OpenWindow != owner || s.OpenThread != GetCurrentThreadId())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!s.Open) s.Changed = false;
  s.Open = true;
  s.OpenWindow = owner;
  s.OpenThread = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  std::vector<HWND> listeners;
  {
    ClipboardState& s = State();
    std::lock_guard guard(s.Lock);
    if (!OpenedByCaller(s)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    s.Open = false;
    s.OpenWindow = nullptr;
    s.OpenThread = 0;
    FreeAll(s.Fetched);
    if (s.Changed) listeners = s.Listeners;
    s.Changed = false;
  }
  PostToListeners(listeners);
  return TRUE;
}

BOOL EmptyClipboard() {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  if (!OpenedByCaller(s)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The X selection cannot be emptied by a client; the next put replaces it.
  FreeAll(s.Data);
  FreeAll(s.Fetched);
  ++s.Sequence;
  s.Changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  if (!OpenedByCaller(s) || !BlockOf(data)) {
    SetLastError(BlockOf(data) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (OnX()) {
    if (format != CF_UNICODETEXT) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (!PutSelectionText(TextOfBlock(data))) return nullptr;
    // The text now lives in the selection; the block is the clipboard's, so it goes.
    GlobalFree(data);
  } else {
    auto it = s.Data.find(format);
    if (it != s.Data.end() && it->second != data) GlobalFree(it->second);
    s.Data[format] = data;
  }
  ++s.Sequence;
  s.Changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  if (!OpenedByCaller(s)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!OnX()) {
    auto it = s.Data.find(format);
    return it == s.Data.end() ? nullptr : it->second;
  }
  if (format != CF_UNICODETEXT) return nullptr;
  auto it = s.Fetched.find(format);
  if (it != s.Fetched.end()) return it->second;
  std::string text;
  if (!SelectionText(text)) return nullptr;
  HGLOBAL block = BlockFromText(text.c_str());
  if (block) s.Fetched[format] = block;
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  if (!OnX()) return s.Data.count(format) ? TRUE : FALSE;
  if (format != CF_UNICODETEXT) return FALSE;
  // Only what the owner offers: its text may be long in coming. A text too long to take is
  // there all the same.
  switch (clipboard_x11::TextOffered()) {
    case clipboard_x11::TextOffer::Text:
      return TRUE;
    case clipboard_x11::TextOffer::NoText:
      return FALSE;
    case clipboard_x11::TextOffer::Unwatched:
      break;
  }
  return SDL_HasClipboardText() ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber() {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  return s.Sequence;
}

BOOL AddClipboardFormatListener(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  StartWatchOnX(s);
  if (std::find(s.Listeners.begin(), s.Listeners.end(), hwnd) == s.Listeners.end())
    s.Listeners.push_back(hwnd);
  return TRUE;
}

void RegisterClipboardEntries() {
  // The framework looks the listener functions up at run time, as it must on older systems.
  RegisterModuleEntry("user32.dll", "AddClipboardFormatListener",
                      reinterpret_cast<FARPROC>(&AddClipboardFormatListener));
  RegisterModuleEntry("user32.dll", "RemoveClipboardFormatListener",
                      reinterpret_cast<FARPROC>(&RemoveClipboardFormatListener));
}

BOOL RemoveClipboardFormatListener(HWND hwnd) {
  ClipboardState& s = State();
  std::lock_guard guard(s.Lock);
  auto it = std::find(s.Listeners.begin(), s.Listeners.end(), hwnd);
  if (it == s.Listeners.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.Listeners.erase(it);
  return TRUE;
}

}  // namespace win
