#include "core/os/kvScreen.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/os/winScreenDpi.h"
#include "platform/gdi/WinGdi.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinUser.h"

namespace kyv::kvScreen {
namespace {

win::HMODULE User32 = nullptr;
// Each flag is set at the first lookup, found or not, so a missing entry is searched for only once
// until InitMultiMonitor clears the flags.
bool EnumLookedUp = false;
bool InfoLookedUp = false;

win::FARPROC GetMultiMonProc(const char* name) {
  // Taken on first need: the window layer offers its entries from its own start-up.
  if (!User32) User32 = win::GetModuleHandleW(u"USER32.DLL");
  return User32 ? win::GetProcAddress(User32, name) : nullptr;
}

win::BOOL StandByEnumDisplayMonitors(win::HDC hdc, const win::RECT* clip, win::MONITORENUMPROC proc,
                                     win::LPARAM data) {
  if (!EnumLookedUp) {
    EnumLookedUp = true;
    if (auto found =
            reinterpret_cast<TEnumDisplayMonitorsProc>(GetMultiMonProc("EnumDisplayMonitors"))) {
      // Later calls through the pointer go straight to the system. Without a find the pointer
      // stays here, and each call ends in the emulation.
      EnumDisplayMonitorsProc = found;
      return found(hdc, clip, proc, data);
    }
  }
  return EmulatedEnumDisplayMonitors(hdc, clip, proc, data);
}

win::BOOL StandByGetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info) {
  if (!InfoLookedUp) {
    InfoLookedUp = true;
    if (auto found = reinterpret_cast<TGetMonitorInfoProc>(GetMultiMonProc("GetMonitorInfoA"))) {
      GetMonitorInfoProc = found;
      return found(monitor, info);
    }
  }
  return EmulatedGetMonitorInfo(monitor, info);
}

TRect ToRect(const win::RECT& r) {
  return TRect{r.left, r.top, r.right, r.bottom};
}

// Inverted rectangles count as empty too, which covers the one GetBoundsRect gives for a null
// monitor.
bool IsEmpty(const TRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

win::BOOL AddMonitorCallback(win::HMONITOR monitor, win::HDC, win::RECT*, win::LPARAM data) {
  auto* screen = reinterpret_cast<TScreen*>(data);
  auto* m = new TMonitor;
  m->Handle = monitor;
  // Taken before the monitor is added, so the number equals its index in the list, from 0.
  m->Number = screen->Monitors->Count();
  screen->Monitors->Add(static_cast<void*>(m));
  return win::TRUE;
}

win::BOOL UnionMonitorRectCallback(win::HMONITOR, win::HDC, win::RECT* rect, win::LPARAM data) {
  auto* united = reinterpret_cast<TRect*>(data);
  if (!rect) return win::TRUE;
  TRect r = ToRect(*rect);
  if (IsEmpty(r)) return win::TRUE;
  // The first real rectangle replaces an empty start value; merging with it would pull the point
  // 0,0 into the result. Then {0,0,1920,1080} and {1920,0,3200,1024} unite to {0,0,3200,1080}.
  if (IsEmpty(*united)) {
    *united = r;
  } else {
    united->left = std::min(united->left, r.left);
    united->top = std::min(united->top, r.top);
    united->right = std::max(united->right, r.right);
    united->bottom = std::max(united->bottom, r.bottom);
  }
  return win::TRUE;
}

// The size chooses the record: with that of MONITORINFO the device name is not requested and stays
// zero. A null monitor or a refused handle gives false.
bool QueryMonitor(const TMonitor* monitor, win::MONITORINFOEXA& info, win::DWORD size) {
  info = win::MONITORINFOEXA{};
  info.cbSize = size;
  return monitor && GetMonitorInfoProc(monitor->Handle, &info);
}

// Handing out a reference lets GetScreen and kvScreenFinalization change the same pointer.
TScreen*& ScreenInstance() {
  static TScreen* screen = nullptr;
  return screen;
}

}  // namespace

TEnumDisplayMonitorsProc EnumDisplayMonitorsProc = StandByEnumDisplayMonitors;
TGetMonitorInfoProc GetMonitorInfoProc = StandByGetMonitorInfo;

void InitMultiMonitor() {
  User32 = nullptr;
  EnumDisplayMonitorsProc = StandByEnumDisplayMonitors;
  GetMonitorInfoProc = StandByGetMonitorInfo;
  EnumLookedUp = false;
  InfoLookedUp = false;
}

win::BOOL EmulatedEnumDisplayMonitors(win::HDC hdc, const win::RECT* clip,
                                      win::MONITORENUMPROC proc, win::LPARAM data) {
  if (!proc) return win::FALSE;
  // Limiting by a device context needs its origin (GetDCOrgEx), which the GDI layer does not
  // offer: such a call fails as a failing GetDCOrgEx would.
  if (hdc) return win::FALSE;
  win::RECT r{0, 0, win::GetSystemMetrics(win::SM_CXSCREEN),
              win::GetSystemMetrics(win::SM_CYSCREEN)};
  if (clip) {
    // Cuts the screen to the clip: on 1920 by 1080, a clip of {1900,0,2500,500} leaves
    // {1900,0,1920,500}.
    r = win::RECT{std::max(r.left, clip->left), std::max(r.top, clip->top),
                  std::min(r.right, clip->right), std::min(r.bottom, clip->bottom)};
  }
  // Nothing visible is still a success, just without a callback.
  if (r.left >= r.right || r.top >= r.bottom) return win::TRUE;
  // The callback's answer is not needed, as there is no second monitor to stop before.
  proc(EmulatedMonitor, hdc, &r, data);
  return win::TRUE;
}

win::BOOL EmulatedGetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info) {
  if (monitor != EmulatedMonitor || !info || info->cbSize < sizeof(win::MONITORINFO))
    return win::FALSE;
  info->rcMonitor = win::RECT{0, 0, win::GetSystemMetrics(win::SM_CXSCREEN),
                              win::GetSystemMetrics(win::SM_CYSCREEN)};
  if (!win::SystemParametersInfoA(win::SPI_GETWORKAREA, 0, &info->rcWork, 0)) return win::FALSE;
  info->dwFlags = win::MONITORINFOF_PRIMARY;
  // The device name exists only in the larger record, so the caller's cbSize decides whether it
  // may be written.
  if (info->cbSize >= sizeof(win::MONITORINFOEXA))
    std::strcpy(static_cast<win::MONITORINFOEXA*>(info)->szDevice, "DISPLAY");
  return win::TRUE;
}

TRect GetBoundsRect(const TMonitor* monitor) {
  // Left and top at the maximum, right and bottom at the minimum: an intersection with this
  // rectangle is always empty.
  if (!monitor)
    return TRect{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                 std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::min()};
  win::MONITORINFOEXA info;
  if (!QueryMonitor(monitor, info, sizeof(win::MONITORINFOEXA))) return TRect{};
  return ToRect(info.rcMonitor);
}

TRect TMonitor::GetBoundsRect() const {
  return kvScreen::GetBoundsRect(this);
}

TRect TMonitor::GetWorkAreaRect() const {
  win::MONITORINFOEXA info;
  // A stale handle (the displays changed) has no work area of its own any more.
  if (!QueryMonitor(this, info, sizeof(win::MONITORINFO))) return TRect{};
  return ToRect(info.rcWork);
}

bool TMonitor::IsPrimary() const {
  win::MONITORINFOEXA info;
  if (!QueryMonitor(this, info, sizeof(win::MONITORINFO))) return false;
  return (info.dwFlags & win::MONITORINFOF_PRIMARY) != 0;
}

// The list must exist before UpdateMonitors runs, because the callback adds to it through the
// screen pointer.
TScreen::TScreen() : Monitors(MakeRef<TList>()) {
  UpdateMonitors();
}

// The list holds untyped pointers and the screen owns the monitors, so each is deleted as a
// TMonitor before the list is emptied. Pointers obtained from GetMonitor are invalid afterwards.
void TScreen::ClearMonitors() {
  for (std::int32_t i = 0; i < Monitors->Count(); ++i)
    delete static_cast<TMonitor*>(Monitors->Get(i));
  Monitors->Clear();
}

void TScreen::Dispose() {
  // The monitors are deleted while the list can still name them; only then is the list let go, and
  // the base class comes last.
  if (Monitors) ClearMonitors();
  Monitors = TRef<TList>();
  TRefObject::Dispose();
}

// Rebuilds the list from nothing, so numbers start at 0 again and earlier TMonitor pointers must
// not be used any more.
void TScreen::UpdateMonitors() {
  ClearMonitors();
  EnumDisplayMonitorsProc(nullptr, nullptr, AddMonitorCallback,
                          reinterpret_cast<win::LPARAM>(this));
}

std::int32_t TScreen::GetMonitorCount() const {
  return Monitors->Count();
}

TMonitor* TScreen::GetMonitor(std::int32_t index) const {
  return static_cast<TMonitor*>(Monitors->Get(index));
}

TPoint TScreen::GetCursorPos() const {
  win::POINT p;
  win::GetCursorPos(&p);
  return TPoint{p.x, p.y};
}

// The size of the primary monitor only; GetDesktopRect covers all of them.
TSize TScreen::GetScreenSize() const {
  return TSize{win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
}

std::int32_t TScreen::GetRefreshRate() const {
  win::HDC dc = win::GetDC(nullptr);
  std::int32_t rate = win::GetDeviceCaps(dc, win::VREFRESH);
  // A context from GetDC is given back with ReleaseDC, while GetColorDepth creates its own and
  // must use DeleteDC.
  win::ReleaseDC(nullptr, dc);
  return rate;
}

bool TScreen::GetWorkArea(TRect& rect) const {
  win::RECT r;
  bool ok = win::SystemParametersInfoA(win::SPI_GETWORKAREA, 0, &r, 0) != 0;
  // On failure the caller's rectangle keeps its value.
  if (ok) rect = ToRect(r);
  return ok;
}

void TScreen::GetDesktopRect(TRect& rect) const {
  if (EnumDisplayMonitorsProc(nullptr, nullptr, UnionMonitorRectCallback,
                              reinterpret_cast<win::LPARAM>(&rect)))
    return;
  // Used when the enumeration fails: the desktop window's rectangle, or an empty one if that fails
  // as well.
  win::RECT r;
  if (win::GetWindowRect(win::GetDesktopWindow(), &r)) {
    rect = ToRect(r);
  } else {
    rect = TRect{};
  }
}

// Picks the monitor that shares the largest area with the rectangle, or -1 when none does. With
// monitors {0,0,1920,1080} and {1920,0,3840,1080}, {1800,0,2120,100} shares 12000 and 20000
// pixels, so the answer is 1.
std::int32_t TScreen::BestMonitorIndex(const TRect& rect) const {
  if (IsEmpty(rect)) return -1;
  std::int32_t best = -1;
  // Areas in 64 bits: a large rectangle's area does not fit 32.
  std::int64_t bestArea = -1;
  for (std::int32_t i = 0; i < GetMonitorCount(); ++i) {
    TRect b = GetMonitor(i)->GetBoundsRect();
    TRect cut{std::max(rect.left, b.left), std::max(rect.top, b.top), std::min(rect.right, b.right),
              std::min(rect.bottom, b.bottom)};
    if (IsEmpty(cut)) continue;
    std::int64_t area = static_cast<std::int64_t>(cut.right - cut.left) * (cut.bottom - cut.top);
    // The strict comparison keeps the lower index when two areas are equal.
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

TMonitor* TScreen::MonitorFromRect(const TRect& rect) const {
  if (GetMonitorCount() == 0) return nullptr;
  return GetMonitor(BestMonitorIndex(rect));
}

void TScreen::GetPixelsPerInch(std::int32_t& x, std::int32_t& y) {
  // 0 means not yet determined. Once DpiX is set, both values are kept and a later change of the
  // display setting is not seen here.
  if (DpiX == 0) GetScreenDpi(DpiX, DpiY, false);
  x = DpiX;
  y = DpiY;
}

std::int32_t TScreen::GetColorDepth() const {
  win::HDC dc = win::CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  std::int32_t bits = win::GetDeviceCaps(dc, win::BITSPIXEL);
  win::DeleteDC(dc);
  return bits;
}

void TScreen::SetKeepAwake(bool flag) {
  if (flag == KeepAwake) return;
  // ES_CONTINUOUS makes the request last until the next such call; alone, it withdraws the earlier
  // one. Windows keeps this state per thread, so switching on and off belongs on the same thread.
  win::EXECUTION_STATE state =
      flag ? (win::ES_CONTINUOUS | win::ES_SYSTEM_REQUIRED | win::ES_DISPLAY_REQUIRED)
           : win::ES_CONTINUOUS;
  // 0 reports failure. KeepAwake then keeps its value, so a repeated call tries again.
  if (win::SetThreadExecutionState(state) != 0) KeepAwake = flag;
}

TScreen* GetScreen() {
  TScreen*& screen = ScreenInstance();
  if (!screen) screen = new TScreen;
  return screen;
}

void kvScreenFinalization() {
  TScreen*& screen = ScreenInstance();
  TScreen* old = screen;
  // Cleared before the release, so that the shared pointer never leads to a screen being
  // destroyed. A later GetScreen would create a new one.
  screen = nullptr;
  SafeFree(old);
}

}  // namespace kyv::kvScreen
