// Ties one playback engine to the compositor of the viewer's screen, and reads the two
// command-line options that place the viewer's window.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"

namespace kyv {

class T3DScreen;
class T3DDrawer;
class TDrawItem;
class TScreenEvent;
class TCriticalSection;
struct T3DViewParams;
class TKyvDrawController;

// Cuts the controller's link to the screen when the messenger goes first.
class TDeviceKilledMessenger2 : public TRefObject {
 public:
  TKyvDrawController* Owner = nullptr;  // not counted
  explicit TDeviceKilledMessenger2(TKyvDrawController* owner) : Owner(owner) {}

 protected:
  void Dispose() override;
};

namespace DrawState {
constexpr std::uint32_t Drawable = 1;  // drawer exists and its screen has a usable device
constexpr std::uint32_t Lost = 2;      // a loss was reported and not yet seen over
constexpr std::uint32_t Redraw = 4;    // a redraw was asked for (Invalidate, a new view rect)
constexpr std::uint32_t ScreenOk = 8;  // the screen reports a usable device
}  // namespace DrawState

class TKyvDrawController : public TRefObject {
 public:
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TRef<TDeviceKilledMessenger2> Messenger;
  bool Invalidated = false;
  bool Lost = false;
  TRect ViewRect{};
  TRef<TCriticalSection> Lock;
  TRef<TScreenEvent> ScreenEvent;

  explicit TKyvDrawController(T3DScreen* screen);

  void Invalidate() { Invalidated = true; }
  // Makes the compositor on the first call; every call lets it make its missing shaders.
  void InitDrawer();
  TRect GetViewRect();
  void SetViewRect(const TRect& rect);
  // The DrawState bits; clears Invalidated, and Lost once the device is usable again.
  std::uint32_t GetState();
  void RndLost(T3DScreen* sender, std::int32_t code, std::intptr_t arg);
  bool DrawItem(TDrawItem* item, const T3DViewParams& view);

 protected:
  void Dispose() override;
};

// True when the switch "desktopalign" was given.
bool GetDesktopAlignOption();
// The display to place the viewer on: "display" counts from 1; absent, without an argument or
// out of range gives the primary display.
std::int32_t GetDisplayOption();

}  // namespace kyv
