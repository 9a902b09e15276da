// The display monitors and their rectangles, the screen's colour depth, refresh rate and pixels
// per inch, and keeping the display awake during a show.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/containers/qxLists.h"
#include "platform/window/WinDisplay.h"

namespace kyv {
namespace kvScreen {

// One display monitor (a plain object; the screen's list owns it). Valid until the next
// TScreen::UpdateMonitors.
class TMonitor {
 public:
  win::HMONITOR Handle = nullptr;
  std::int32_t Number = 0;  // its index when it was added

  // rcMonitor; the zero rectangle when the query fails.
  TRect GetBoundsRect() const;
  // rcWork; the zero rectangle when the query fails.
  TRect GetWorkAreaRect() const;
  // false when the query fails.
  bool IsPrimary() const;
};

// GetBoundsRect of a monitor that may be nil: nil gives (2147483647, 2147483647, -2147483648,
// -2147483648), a rectangle every real one beats in a union.
TRect GetBoundsRect(const TMonitor* monitor);

class TScreen : public TRefObject {
 public:
  bool KeepAwake = false;
  TRef<TList> Monitors;  // of TMonitor*, owned
  std::int32_t DpiX = 0;
  std::int32_t DpiY = 0;

  // Fills the monitor list.
  TScreen();

  // Empties the list and refills it in the order the system reports the monitors.
  void UpdateMonitors();
  std::int32_t GetMonitorCount() const;
  // nil for an index out of range.
  TMonitor* GetMonitor(std::int32_t index) const;
  TPoint GetCursorPos() const;
  // The primary screen's width and height.
  TSize GetScreenSize() const;
  // VREFRESH of the screen; 0 or 1 mean the system's default rate.
  std::int32_t GetRefreshRate() const;
  bool GetWorkArea(TRect& rect) const;
  // Unites every monitor's rectangle into rect; when the monitors cannot be listed, the
  // desktop window's rectangle; when that fails too, the zero rectangle.
  void GetDesktopRect(TRect& rect) const;
  // The monitor that overlaps the rectangle most (the first on a tie); -1 when none does or
  // the rectangle is empty.
  std::int32_t BestMonitorIndex(const TRect& rect) const;
  TMonitor* MonitorFromRect(const TRect& rect) const;
  double GetScaleFactor() const { return 1.0; }
  // Read once, then kept in DpiX and DpiY.
  void GetPixelsPerInch(std::int32_t& x, std::int32_t& y);
  std::int32_t GetColorDepth() const;
  // Keeps the display and the system awake while on; the flag follows only a successful call.
  void SetKeepAwake(bool flag);

 protected:
  void Dispose() override;

 private:
  void ClearMonitors();
};

// The process-wide screen, made on first use (main thread).
TScreen* GetScreen();
// Releases the process-wide screen (the unit's finalisation).
void kvScreenFinalization();

// The multi-monitor entries, looked up in user32 on first use; without them a single monitor
// is emulated.
using TEnumDisplayMonitorsProc = win::BOOL (*)(win::HDC hdc, const win::RECT* clip,
                                               win::MONITORENUMPROC proc, win::LPARAM data);
using TGetMonitorInfoProc = win::BOOL (*)(win::HMONITOR monitor, win::MONITORINFO* info);
extern TEnumDisplayMonitorsProc EnumDisplayMonitorsProc;
extern TGetMonitorInfoProc GetMonitorInfoProc;
// Puts the stand-by routines back (start-up).
void InitMultiMonitor();
// The handle of the emulated monitor.
inline win::HMONITOR const EmulatedMonitor = reinterpret_cast<win::HMONITOR>(0x12340042);
win::BOOL EmulatedEnumDisplayMonitors(win::HDC hdc, const win::RECT* clip,
                                      win::MONITORENUMPROC proc, win::LPARAM data);
win::BOOL EmulatedGetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info);

}  // namespace kvScreen

using kvScreen::GetScreen;
using kvScreen::TScreen;

}  // namespace kyv
