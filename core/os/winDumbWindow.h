// A hidden window of its own for code that needs a window handle (the 3D device layer, the
// sound output): its messages go to the virtual WndProc of the object.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/os/winWndAPI.h"

namespace kyv {

struct TDumbMessage {
  std::uint32_t Msg = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::int64_t Result = 0;
};

class TDumbWindow : public TRefObject {
 public:
  win::HWND Handle = nullptr;            // 0 while there is no window
  win::HWND SubclassedWindow = nullptr;  // the window the hook was put on
  win::WNDPROC PrevProc = nullptr;       // what the subclassing answered

  // Creates the window when there is none. Hidden windows are made one at a time, on the
  // main thread.
  void HandleNeeded();
  // Creates the window when needed and places it, keeping it hidden.
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  void DestroyHandle();

  // Message handling; by default the message goes to WndAPI().DefWindowProc.
  virtual void WndProc(TDumbMessage& msg);

  std::int32_t DumbWindowHookProc(TWndMessage& msg);

 protected:
  void Dispose() override;
};

// The atom of the class "TDumbWindow" (0 until registered) and the object whose window is being
// created (nullptr otherwise).
extern win::ATOM DumbWindowClassAtom;
extern TDumbWindow* CreatingDumbWindow;

// The class procedure: binds the window being created to its object through the gateway's
// subclassing and hands it its first message.
win::LRESULT DumbWindowCreateProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                  win::LPARAM lParam);

}  // namespace kyv
