// Cursor ids of the forms mapped to cursor handles (stock cursors by small ids, loaded or made
// cursors from 1000 up), layered windows showing a bitmap with per-pixel alpha, and the dark
// title bar.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/kvTypes.h"
#include "platform/window/WinInput.h"

namespace kyv {

class TImage;
class TSysBitmap;

constexpr std::int32_t FirstMadeCursor = 1000;
constexpr std::int32_t NoCursor = -1;

// The portable hooks by which cursors are made; they answer 0 until the start-up installs the
// loaders below.
extern std::int32_t (*LoadCursorHook)(const std::u16string& name);
extern std::int32_t (*CreateCursorHook)(TImage* image, const TPoint& hotspot);

// The table's handle for an id from 1000 on, else the stock cursor (nil for -1).
win::HCURSOR CursorHandle(std::int32_t id);
bool ApplyCursor(std::int32_t id);
// Asks the window under the cursor (when it is the calling thread's) to set its cursor again.
void RefreshCursor();
// "@name" loads the program's cursor resource, any other name a cursor file; a name loaded
// before gives its id again. 0 when nothing loads.
std::int32_t LoadCursorByName(const std::u16string& name);
// The image's level 0 as a colour cursor with the hot spot; 0 on failure.
std::int32_t CreateCursorFromImage(TImage* image, const TPoint& hotspot);
void ClearCursors();
// Number of entries in the table (ids 1000 .. 1000 + count - 1).
std::int32_t CursorCount();

// The colour bytes of each pixel scaled for a layered window: a = alpha * opacity / 256, the
// colours times a / 256 when a is below 255 (32-bit pixels).
void ScaleLayeredPixels(TSysBitmap* bitmap, std::int32_t opacity);
// Shows the bitmap as the window's per-pixel alpha content (opacity in 256ths).
bool LayeredUpdate(win::HWND window, TSysBitmap* bitmap, std::int32_t opacity, bool clickThrough);

// The attribute of the dark mode for a build (20 from 19041, else 19); 0 when the system is
// too old for it (before build 17763 or not NT 10).
std::uint32_t DarkModeAttribute(std::uint32_t platformId, std::uint32_t major, std::uint32_t build);
bool SetDarkTitleBar(win::HWND window, bool on);
win::HRESULT DwmSetWindowAttributeLazy(win::HWND window, std::uint32_t attribute, const void* data,
                                       std::uint32_t size);

void winMouseCursorInitialization();

}  // namespace kyv
