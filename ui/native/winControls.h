// Native child windows wrapped in objects, for the system's own controls inside native windows
// of other code. Each wrapper class registers one window class under its own name; the window
// is bound to its object on its first message and every message runs through the object's
// WindowProc, which hands on what it does not handle to the class's own procedure. GUI thread
// only; one object at a time is being created.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/os/winWndAPI.h"
#include "platform/gdi/WinFont.h"
#include "platform/window/WinUser.h"

namespace kyv {

struct TCreateParams {
  std::u16string Caption;
  std::int32_t Style = 0;
  std::int32_t ExStyle = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  void* Param = nullptr;
};

class TWinControl : public TRefObject {
 public:
  win::HWND Handle = nullptr;  // nil once the window is gone
  win::HFONT Font = nullptr;   // what WM_SETFONT gave
  win::WNDPROC ClassProc = nullptr;
  win::WNDPROC PreviousProc = nullptr;
  std::u16string ClassName;

  // Makes the window as a child of the parent with the parent's font. Call Create right after
  // construction (the class name and procedures come from the most derived class).
  explicit TWinControl(std::u16string className);
  void Create(win::HWND parent);

  virtual void CreateParams(TCreateParams& params);
  virtual void ClassParams(win::WNDCLASSW& wndClass) = 0;
  virtual std::int32_t WindowProc(TWndMessage& msg);

  // The window's normal-position rectangle (in the parent's client coordinates).
  TRect GetBounds();
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  void SetText(const std::u16string& text);
  void SetVisible(bool visible);

 protected:
  void Dispose() override;
  // Hands the message to the class's procedure.
  std::int32_t Inherited(TWndMessage& msg);

 private:
  static win::LRESULT CreationProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                   win::LPARAM lParam);
};

// Makes a control of class T as a child of the parent: constructed, then its window created.
template <class T, class... Args>
TRef<T> MakeWinControl(win::HWND parent, Args&&... args) {
  auto control = MakeRef<T>(std::forward<Args>(args)...);
  control->Create(parent);
  return control;
}

}  // namespace kyv
