/*
 * Answers the user32 calls on monitors, metrics, colours, the cursor and the awake state from a
 * single backend that is picked on the first Get() and then kept for the life of the process.
 * Display queries other than the check of a monitor handle go through GetDisplays, which fills in
 * a default display when the backend has none, so callers may take front() unchecked. The same
 * call hands a changed primary display on to the GDI layer. Monitor handles carry the display
 * generation, so MonitorIndex can refuse one that was made before the layout changed.
 */
#include "platform/window/WinDisplay.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/WinDebug.h"
#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinNls.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinInternal.h"

namespace win {
namespace backend {
namespace {

DisplayInfo DefaultDisplay() {
  DisplayInfo d;
  d.Bounds = RECT{0, 0, 1920, 1080};
  d.WorkArea = d.Bounds;
  return d;
}

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend() { FDisplays.push_back(DefaultDisplay()); }

  bool Headless() const override { return true; }

  std::vector<DisplayInfo> Displays() override {
    std::lock_guard guard(FLock);
    return FDisplays;
  }
  unsigned DisplayGeneration() override { return FGeneration.load(); }
  bool SetDisplays(const std::vector<DisplayInfo>& displays) override {
    std::lock_guard guard(FLock);
    FDisplays = displays.empty() ? std::vector<DisplayInfo>{DefaultDisplay()} : displays;
    FGeneration++;
    return true;
  }

  // No native windows here, but the size limit of the display layer is kept, so that a window
  // too large to be made fails here as it does on a display.
  bool SyncWindow(HWND, const NativeState& state) override {
    // A hidden window passes at any size. A visible one needs both sides within the limit, so a
    // single side that is too long makes it fail.
    return !state.Visible || (state.Rect.right - state.Rect.left <= MaxNativeWindowSide &&
                              state.Rect.bottom - state.Rect.top <= MaxNativeWindowSide);
  }
  void ForgetWindow(HWND) override {}
  bool PumpsOnThisThread() override { return false; }
  void Pump() override {}
  void WaitNative(DWORD) override {}
  void WakeNative() override {}

  POINT CursorPos() override {
    std::lock_guard guard(FLock);
    return FCursor;
  }
  bool SetCursorPos(int x, int y) override {
    std::lock_guard guard(FLock);
    FCursor = POINT{x, y};
    return true;
  }
  void NoteCursorPos(int x, int y) override { SetCursorPos(x, y); }
  void CaptureMouse(bool) override {}
  void Activate(HWND) override {}
  void Flash(HWND) override {}
  void ShowCursorShape(const CursorShape*) override {}
  void ForgetCursorShape(const void*) override {}
  bool KeepAwake(bool) override { return true; }
  int MessageBox(HWND, const std::u16string& text, const std::u16string& caption,
                 UINT type) override {
    // Returns at once with a fixed answer, since nobody could click. The low four bits of type
    // hold the button set: MB_YESNO | MB_DEFBUTTON2, 0x104, answers IDNO, and plain MB_YESNO
    // answers IDYES.
    std::string line = ToUtf8(caption) + ": " + ToUtf8(text);
    int answer = IDOK;
    if ((type & 0xF) == MB_YESNO) {
      // A question nobody can see takes its default answer, and says so on the same line.
      answer = (type & 0xF00) == MB_DEFBUTTON2 ? IDNO : IDYES;
      std::replace(line.begin(), line.end(), '\n', ' ');
      line += answer == IDNO ? " [answered No: no display to ask on]" : " [answered Yes]";
    }
    line += "\n";
    // One write for the finished line keeps output of other threads from landing in the middle of
    // it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    return answer;
  }

 private:
  // Guards FDisplays and FCursor. The generation is atomic, so DisplayGeneration reads it without
  // the lock.
  std::mutex FLock;
  std::vector<DisplayInfo> FDisplays;
  // Starting at 1 means that a small integer passed as a monitor handle, whose generation bits are
  // 0, does not match the first layout.
  std::atomic<unsigned> FGeneration{1};
  POINT FCursor;
};

// Just the exact value "1" forces headless; "0" or "true" count as unset. Otherwise one non-empty
// variable, DISPLAY or WAYLAND_DISPLAY, is enough to try a real display, and a variable set to
// nothing counts as missing.
bool WantsHeadless() {
  const char* forced = std::getenv("KYV_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

// release() gives up ownership on purpose, because Get() keeps the raw pointer until the process
// ends. When SDL yields no backend the headless one takes over, so the result is usable either
// way.
Backend* MakeChosen() {
  if (!WantsHeadless()) {
    if (auto sdl = MakeSdl()) return sdl.release();
    OutputDebugStringW(u"window layer: no display could be opened, running headless");
  }
  return MakeHeadless().release();
}

}  // namespace

std::unique_ptr<Backend> MakeHeadless() {
  return std::make_unique<HeadlessBackend>();
}

Backend& Get() {
  // Never destroyed: windows may be touched while the process ends.
  static Backend* backend = [] {
    Backend* chosen = MakeChosen();
    // Runs while the static above is still being initialised, so it must not call Get() itself:
    // entering the initialiser again on the same thread is undefined.
    internal::StartEndSignalsOnWindows();
    return chosen;
  }();
  return *backend;
}

std::string ToUtf8(const std::u16string& text) {
  return Utf16ToUtf8(text);
}

// Decodes up to the terminating NUL and puts U+FFFD in place of what is ill-formed, so bad input
// shortens or marks the text but does not fail the call. Null gives an empty string.
std::u16string FromUtf8(const char* text) {
  std::u16string out;
  if (!text) return out;
  auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    std::uint32_t c = *p;
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    // A continuation byte without a lead, or a byte from 0xF8 up, is replaced by itself, and
    // decoding starts again at the next byte.
    if (extra < 0) {
      out += u'\xFFFD';
      ++p;
      continue;
    }
    // Strips the length bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // further bytes. E2 82 AC starts as 2, grows to 0x82 and ends as 0x20AC.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The terminating NUL fails this test too, so a sequence cut off by the end of the text does
      // not read past it. The offending byte is not consumed: E2 41 gives U+FFFD and then "A".
      if ((p[0] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    // Overlong forms and encoded surrogates are as ill-formed as values past U+10FFFF.
    static constexpr std::uint32_t Least[] = {0, 0x80, 0x800, 0x10000};
    // Least is indexed by the number of further bytes. C0 80 decodes to 0, below the 0x80 that a
    // two-byte form must reach, and becomes one U+FFFD.
    if (!ok || c > 0x10FFFF || c < Least[extra] || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      continue;
    }
    // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and
    // whose lower ten bits 0x200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace backend

namespace {

// Monitor handles: the display generation in the high bits, the index + 1 in the low byte.
HMONITOR MonitorHandle(unsigned generation, std::size_t index) {
  // Generation 3 and index 1 give 0x302. Adding 1 to the index keeps the low byte from being 0,
  // which MonitorIndex treats as no monitor; it also means the index has to stay below 255.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(generation) << 8 | (index + 1));
}

// Undoes MonitorHandle and checks the result. The list goes back to the caller along with the
// index, so that the caller reads from the very list the index was checked against.
bool MonitorIndex(HMONITOR monitor, std::vector<DisplayInfo>& displays, std::size_t& index) {
  auto value = reinterpret_cast<std::uintptr_t>(monitor);
  auto& be = backend::Get();
  unsigned generation = be.DisplayGeneration();
  displays = be.Displays();
  if ((value >> 8) != generation || (value & 0xFF) == 0) return false;
  index = (value & 0xFF) - 1;
  return index < displays.size();
}

// Rectangles that merely touch do not meet: a right edge of 1920 against a left edge of 1920
// leaves no width. out is written even when the answer is false.
bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

// Keeps the display device context of the GDI layer in step with the primary display.
void PublishPrimary(const std::vector<DisplayInfo>& displays) {
  static std::mutex lock;
  static DisplayInfo last;
  static bool published = false;
  if (displays.empty()) return;
  const DisplayInfo& d = displays.front();
  // Held across the GDI call as well, so that two threads cannot leave the device context with one
  // display and last with another.
  std::lock_guard guard(lock);
  // Comparing bytes works because DisplayInfo holds plain integers without padding; a string or
  // pointer member would break it. The flag makes the first call publish even if the display
  // equals a default DisplayInfo.
  if (published && std::memcmp(&last, &d, sizeof d) == 0) return;
  GdiSetScreenInfo(d.Bounds.right - d.Bounds.left, d.Bounds.bottom - d.Bounds.top, d.BitsPerPixel,
                   d.DpiY, d.RefreshRate);
  last = d;
  published = true;
}

// Changes nothing and reports success, so a program that looks the entry up by name and calls it
// carries on.
BOOL SetProcessDPIAwareEntry() {
  return TRUE;
}

}  // namespace

void RegisterDisplayEntries() {
  // The user32 entries that the system looks up at run time.
  RegisterModuleEntry("user32.dll", "EnumDisplayMonitors",
                      reinterpret_cast<FARPROC>(&EnumDisplayMonitors));
  RegisterModuleEntry("user32.dll", "GetMonitorInfoA", reinterpret_cast<FARPROC>(&GetMonitorInfoA));
  RegisterModuleEntry("user32.dll", "SetProcessDPIAware",
                      reinterpret_cast<FARPROC>(&SetProcessDPIAwareEntry));
}

std::vector<DisplayInfo> GetDisplays() {
  auto displays = backend::Get().Displays();
  // Keeps the promise that the list is not empty, which GetSystemMetrics and SystemParametersInfoA
  // rely on when they call front().
  if (displays.empty()) displays.push_back(backend::MakeHeadless()->Displays().front());
  PublishPrimary(displays);
  return displays;
}

BOOL SetHeadlessDisplays(const std::vector<DisplayInfo>& displays) {
  auto& be = backend::Get();
  if (!be.Headless()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  be.SetDisplays(displays);
  // Called for its side effect: the new primary display reaches the GDI layer now and not at the
  // next query.
  GetDisplays();
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& be = backend::Get();
  // Read before the displays. If the layout changes between the two calls, the handles carry the
  // old generation and are refused later, where the reverse order could label an old list as
  // current.
  unsigned generation = be.DisplayGeneration();
  auto displays = GetDisplays();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    RECT part = displays[i].Bounds;
    if (clip && !Intersect(displays[i].Bounds, *clip, part)) continue;
    // The loop walks its own copy of the displays, and part is made afresh for each, so the
    // callback may write to the rectangle or change the layout.
    if (!proc(MonitorHandle(generation, i), nullptr, &part, data)) break;
  }
  return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  // The caller must set cbSize beforehand; it is the sole sign of which of the two structures the
  // pointer leads to, and so whether the device name may be written.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DisplayInfo> displays;
  std::size_t index = 0;
  if (!MonitorIndex(monitor, displays, index)) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  info->rcMonitor = displays[index].Bounds;
  info->rcWork = displays[index].WorkArea;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    auto* ex = static_cast<MONITORINFOEXA*>(info);
    std::snprintf(ex->szDevice, sizeof ex->szDevice, "\\\\.\\DISPLAY%zu", index + 1);
  }
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      RECT b = GetDisplays().front().Bounds;
      return index == SM_CXSCREEN ? b.right - b.left : b.bottom - b.top;
    }
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN: {
      auto displays = GetDisplays();
      // The bounding box of the displays. With {0, 0, 1920, 1080} and {-1280, 0, 0, 1024} the
      // origin is -1280, 0 and the size 3200 x 1080, so the origin can be negative.
      RECT u = displays.front().Bounds;
      for (auto& d : displays) {
        u.left = std::min(u.left, d.Bounds.left);
        u.top = std::min(u.top, d.Bounds.top);
        u.right = std::max(u.right, d.Bounds.right);
        u.bottom = std::max(u.bottom, d.Bounds.bottom);
      }
      if (index == SM_XVIRTUALSCREEN) return u.left;
      if (index == SM_YVIRTUALSCREEN) return u.top;
      return index == SM_CXVIRTUALSCREEN ? u.right - u.left : u.bottom - u.top;
    }
    case SM_CMONITORS:
      return static_cast<int>(GetDisplays().size());
    case SM_CYCAPTION:
      return 23;
    case SM_CYMENU:
      return 20;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 8;
    case SM_CXMENUCHECK:
      return 15;
    case SM_DBCSENABLED:
      // Windows sets it on systems whose ANSI code page is a double-byte one.
      switch (GetACP()) {
        case 932:
        case 936:
        case 949:
        case 950:
          return 1;
        default:
          return 0;
      }
    // SM_MIDEASTENABLED has no case of its own and lands here, which reports it as off.
    default:
      return 0;
  }
}

BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT) {
  if (action == SPI_GETWORKAREA && pvParam) {
    *static_cast<RECT*>(pvParam) = GetDisplays().front().WorkArea;
    return TRUE;
  }
  if (action == SPI_GETNONCLIENTMETRICS && pvParam) {
    auto* m = static_cast<NONCLIENTMETRICSA*>(pvParam);
    // Without the padded border width the structure is 4 bytes shorter.
    UINT size = m->cbSize;
    // Both sizes given by the caller must agree; a mismatch falls through to the shared error at
    // the end, as does a null pvParam.
    if ((size == 344 || size == 340) && uiParam == size) {
      NONCLIENTMETRICSA out;
      out.iBorderWidth = 1;
      out.iScrollWidth = out.iScrollHeight = 17;
      out.iCaptionWidth = out.iCaptionHeight = 22;
      out.iSmCaptionWidth = out.iSmCaptionHeight = 22;
      out.iMenuWidth = out.iMenuHeight = 19;
      LOGFONTA font;
      int dpi = GetDisplays().front().DpiY;
      // Adding 36, half of 72, rounds to the nearest pixel: 96 DPI gives 900 / 72 = 12, and 100
      // DPI gives 936 / 72 = 13. The negative sign asks for a character height and not a cell
      // height.
      font.lfHeight = -((9 * dpi + 36) / 72);
      font.lfWeight = FW_NORMAL;
      font.lfCharSet = DEFAULT_CHARSET;
      std::memcpy(font.lfFaceName, "Segoe UI", sizeof("Segoe UI"));
      out.lfCaptionFont = out.lfSmCaptionFont = out.lfMenuFont = out.lfStatusFont =
          out.lfMessageFont = font;
      // Copies just as many bytes as the caller has room for; at 340 the trailing
      // iPaddedBorderWidth is left off.
      std::memcpy(m, &out, size);
      // The copy has just put the full 344 here, so a caller who passed 340 gets its own size
      // back.
      m->cbSize = size;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    default:
      return 0;
  }
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *point = backend::Get().CursorPos();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  return backend::Get().SetCursorPos(x, y) ? TRUE : FALSE;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  // The state belongs to the calling thread; the display stays awake while any thread asks.
  thread_local EXECUTION_STATE current = ES_CONTINUOUS;
  static std::mutex lock;
  // Number of threads whose current state asks to stay awake, not the number of calls: repeating
  // the same request on one thread adds 1 and takes 1 away.
  static int holders = 0;
  if (!(flags & ES_CONTINUOUS)) return current;  // a one-off reset of the idle timer
  std::lock_guard guard(lock);
  bool wants = (flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)) != 0;
  bool had = (current & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)) != 0;
  int next = holders + (wants ? 1 : 0) - (had ? 1 : 0);
  // The backend is told just when the count leaves or reaches 0; a second thread that moves it
  // from 1 to 2 causes no call. On failure neither holders nor current has changed yet, so the old
  // state still stands.
  if ((next > 0) != (holders > 0) && !backend::Get().KeepAwake(next > 0)) return 0;
  holders = next;
  EXECUTION_STATE previous = current;
  current = flags;
  return previous;
}

}  // namespace win
