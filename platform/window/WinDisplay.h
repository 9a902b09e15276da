// user32 display monitors, system metrics and parameters, the cursor position, and the
// execution state that keeps the display awake.
//
// Monitors come from SDL's displays, in SDL's order; headless there is one 1920 x 1080 display
// at 60 Hz, 32 bits per pixel and 96 DPI whose work area is the whole display, unless a test
// sets others. Monitor handles stay valid until the display layout changes.
#pragma once

#include <vector>

#include "platform/gdi/WinFont.h"
#include "platform/window/WinUser.h"

namespace win {

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize = 0;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
static_assert(sizeof(MONITORINFO) == 40);

struct MONITORINFOEXA : MONITORINFO {
  char szDevice[32] = {};
};
static_assert(sizeof(MONITORINFOEXA) == 72);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC hdc, RECT* rect, LPARAM data);

// Every monitor that meets the clip rectangle (nullptr: all), with the part of its rectangle
// inside the clip. A device context, when given, must be the screen's; it does not limit.
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
// cbSize 40 (MONITORINFO) or 72 (MONITORINFOEXA, device "\\.\DISPLAY1" ...).
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_DBCSENABLED = 42;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_MIDEASTENABLED = 74;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;
// Unknown indexes answer 0; the frame, caption and menu sizes are fixed layer constants.
int GetSystemMetrics(int index);

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;

struct NONCLIENTMETRICSA {
  UINT cbSize = sizeof(NONCLIENTMETRICSA);
  int iBorderWidth = 0;
  int iScrollWidth = 0;
  int iScrollHeight = 0;
  int iCaptionWidth = 0;
  int iCaptionHeight = 0;
  LOGFONTA lfCaptionFont;
  int iSmCaptionWidth = 0;
  int iSmCaptionHeight = 0;
  LOGFONTA lfSmCaptionFont;
  int iMenuWidth = 0;
  int iMenuHeight = 0;
  LOGFONTA lfMenuFont;
  LOGFONTA lfStatusFont;
  LOGFONTA lfMessageFont;
  int iPaddedBorderWidth = 0;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 344);

// SPI_GETWORKAREA (the primary display's work area into a RECT) and SPI_GETNONCLIENTMETRICS
// (uiParam and cbSize 344 or 340; every font of the desktop is "Segoe UI" at 9 points of the
// screen's DPI, which the font layer maps to an installed family); others fail.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT winIni);

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNTEXT = 18;
// The light default scheme; unknown indexes answer 0.
DWORD GetSysColor(int index);

BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;
// The previous state (0 on failure). A continuous display or system requirement holds off the
// screen saver (SDL); headless only the state is kept.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// The layer's own description of one display, for tests of the headless backend and for the
// display device context.
struct DisplayInfo {
  RECT Bounds;
  RECT WorkArea;
  int RefreshRate = 60;
  int BitsPerPixel = 32;
  int DpiX = 96;
  int DpiY = 96;
};
// The displays in system order (the first is the primary).
std::vector<DisplayInfo> GetDisplays();
// Offers EnumDisplayMonitors, GetMonitorInfoA and SetProcessDPIAware under "user32.dll" to
// GetProcAddress (StartWindowUnits runs it).
void RegisterDisplayEntries();
// Headless only: replaces the displays (an empty list restores the default one); the old
// monitor handles become invalid. FALSE under SDL.
BOOL SetHeadlessDisplays(const std::vector<DisplayInfo>& displays);

}  // namespace win
