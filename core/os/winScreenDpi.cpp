/*
 * Reads the horizontal and vertical dots per inch from the whole screen's device context, which is
 * borrowed and handed straight back.
 */
#include "core/os/winScreenDpi.h"

#include "platform/gdi/WinGdi.h"
#include "platform/window/WinUser.h"

namespace kyv {

void GetScreenDpi(std::int32_t& horizontal, std::int32_t& vertical, bool) {
  win::HDC dc = win::GetDC(nullptr);
  horizontal = win::GetDeviceCaps(dc, win::LOGPIXELSX);
  vertical = win::GetDeviceCaps(dc, win::LOGPIXELSY);
  win::ReleaseDC(nullptr, dc);
}

}  // namespace kyv
