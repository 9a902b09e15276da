// The window gateway: every call of the system into the window functions goes through the
// operations of the class that WndAPI() names, which also owns the one subclassing mechanism of
// the system (a window's procedure handed over to a method of an object).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/kvTypes.h"
#include "platform/window/WinUser.h"

namespace kyv {

#pragma pack(push, 1)
struct TWndMessage {
  win::HWND Window = nullptr;
  std::uint32_t Msg = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};
#pragma pack(pop)

// A method of an object that handles one window message; its answer becomes the window
// procedure's result, sign-extended.
struct TWndMethod {
  using TCode = std::int32_t (*)(void* data, TWndMessage& msg);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  std::int32_t operator()(TWndMessage& msg) const { return Code(Data, msg); }
  template <class T, std::int32_t (T::*Method)(TWndMessage&)>
  static TWndMethod Bind(T* object) {
    return {[](void* data, TWndMessage& m) { return (static_cast<T*>(data)->*Method)(m); }, object};
  }
  friend bool operator==(const TWndMethod&, const TWndMethod&) = default;
};

// One subclassed window in the process-wide chain WndHooks (newest first).
class TWndHook : public TRefObject {
 public:
  TWndHook* Next = nullptr;
  win::HWND Window = nullptr;
  TWndMethod Method;  // cleared once detached
  win::WNDPROC PrevProc = nullptr;
};

// The head of the chain. Only the main thread changes it.
extern TWndHook* WndHooks;
// The thread that started the window framework; subclassing belongs to it.
extern std::uint32_t GuiThreadID;

struct TWndCreateParams {
  std::u16string ClassName;
  std::u16string Caption;
  std::uint32_t Style = 0;
  std::uint32_t ExStyle = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  win::HWND Parent = nullptr;
};

// The show index of TWndAPI::ShowWindow mapped to Windows show commands.
extern const int ShowCommandTable[12];

// The class-level window operations. The system never works with an instance of its own: the
// process-wide class reference WndAPI() stands for the class whose operations run, and a
// descendant that overrides operations may be installed in its place (SetWndAPI). Every
// operation hands back what the window layer answered; none raises.
class TWndAPI : public TRefObject {
 public:
  virtual char16_t* AllocWideChars(std::int32_t count);
  virtual void FreeWideChars(char16_t* buffer);
  // nullptr for an empty text, else a new zero-terminated copy (free with FreeWideChars).
  virtual char16_t* StrToWideChars(const std::u16string& text);
  // count units, or up to the terminating zero when count is negative.
  virtual void WideCharsToStr(std::u16string& text, const char16_t* buffer, std::int32_t count);
  virtual win::ATOM RegisterClass(const win::WNDCLASSW& wndClass);
  virtual bool UnregisterClass(const std::u16string& className, win::HINSTANCE instance);
  // No menu; the program's module instance.
  virtual win::HWND CreateWindow(const TWndCreateParams& params, void* param);
  virtual bool DestroyWindow(win::HWND window);
  // index 0..11 of ShowCommandTable. With immediate false only the show command remembered in
  // the window's placement changes.
  virtual bool ShowWindow(win::HWND window, std::uint8_t index, bool immediate);
  virtual win::LRESULT CallWindowProc(win::WNDPROC prevProc, win::HWND window, std::uint32_t msg,
                                      win::WPARAM wParam, win::LPARAM lParam);
  virtual win::LRESULT DefWindowProc(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                     win::LPARAM lParam);
  // True also for the error answer -1; false for WM_QUIT.
  virtual bool GetMessage(win::MSG& msg, win::HWND window, std::uint32_t first, std::uint32_t last);
  virtual bool PeekMessage(win::MSG& msg, win::HWND window, std::uint32_t first, std::uint32_t last,
                           std::uint8_t remove);
  // Waits up to ms milliseconds for a message of the calling thread (one already waiting
  // counts); false when the time ran out.
  virtual bool WaitMessage(std::uint32_t ms);
  virtual bool PostMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                           win::LPARAM lParam);
  virtual win::LRESULT SendMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                   win::LPARAM lParam);
  virtual bool SendNotifyMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                 win::LPARAM lParam);
  virtual bool TranslateMessage(const win::MSG& msg);
  virtual win::LRESULT DispatchMessage(const win::MSG& msg);
  virtual void GetWindowText(std::u16string& text, win::HWND window);
  virtual bool SetWindowText(win::HWND window, const std::u16string& text);
  virtual win::LONG_PTR GetWindowLong(win::HWND window, std::int32_t index);
  virtual win::LONG_PTR SetWindowLong(win::HWND window, std::int32_t index, win::LONG_PTR value);
  // The normal position of a minimised window, else the window rectangle; a child's in its
  // parent's client coordinates.
  virtual void GetWindowBounds(TRect& rect, win::HWND window);
  virtual std::int32_t MessageBox(win::HWND window, const std::u16string& text,
                                  const std::u16string& caption, std::uint32_t type);
  virtual std::uint32_t RegisterWindowMessage(const std::u16string& name);

  // Main thread only. Puts a hook node for the window at the head of WndHooks and installs
  // WndHookProc; answers the procedure that was installed before.
  static win::WNDPROC SubclassWindow(win::HWND window, const TWndMethod& method);
  // Main thread only; prevProc is what SubclassWindow answered for this window.
  static void UnsubclassWindow(win::HWND window, win::WNDPROC prevProc);
};

// The class in use (TWndAPI unless another one was installed).
TWndAPI& WndAPI();
// Installs another class; nullptr restores TWndAPI. Kept for the process life.
void SetWndAPI(TWndAPI* api);
// The start-up of the gateway (StartCoreUnits runs it on the main thread): records the calling
// thread as the main thread, to which subclassing belongs.
void winWndAPIInitialization();

// The window procedure that SubclassWindow installs.
win::LRESULT WndHookProc(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
// Builds the message record and calls the method; a nil method answers 0.
win::LRESULT CallWndMethod(const TWndMethod& method, win::HWND window, win::UINT msg,
                           win::WPARAM wParam, win::LPARAM lParam);
// A plain window procedure that forwards every message to WndAPI().DefWindowProc.
win::LRESULT WndAPIDefWindowProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                 win::LPARAM lParam);

}  // namespace kyv
