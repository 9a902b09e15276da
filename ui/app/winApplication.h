// The application object over the window layer: a hidden window receives a private wake
// message for every queued event, the GUI thread runs the GetMessage loop, busy objects can
// hold up the shutdown, and the shutdown drains the queue for at most 30000 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/containers/qxLists.h"
#include "platform/window/WinUser.h"
#include "ui/app/qxApplication.h"
#include "ui/app/winHooks.h"

namespace kyv {

class TCustomWinApplication : public TApplication {
 public:
  TCustomWinApplication();

  // Any thread. Posts the wake message with the serial; false once finalised.
  bool Wake(std::int32_t serial) override;
  void Finalize() override;
  void CreateHandle() override;
  void ProcessMessages() override;
  bool WaitForMessages(std::uint32_t ms) override;
  void AddBusy(TRefObject* object) override;
  void RemoveBusy(TRefObject* object) override;

  // Handles the messages in the range (0, 0: all); answers how many.
  virtual std::int32_t PumpMessages(std::uint32_t lowest, std::uint32_t highest);
  virtual void CreateAppWindow() = 0;
  virtual win::HWND Handle() = 0;
  virtual bool SetClipboardListening(bool on) = 0;

  bool Finalized() const { return FFinalized.load(); }

 protected:
  void Dispose() override;
  void WakeHandler(win::HWND window, winHooks::TWndMessage& msg, bool& handled);
  // How long Finalize waits for busy objects (tests shorten it).
  std::uint32_t FDrainTimeout = 30000;

 private:
  TRef<TCriticalSection> FBusyLock;
  TRef<TEvent> FBusyEvent;
  TRef<TList> FBusyList;  // protected by FBusyLock
  std::atomic<bool> FFinalized{false};
};

class TWinApplication : public TCustomWinApplication {
 public:
  TWinApplication();

  void Finalize() override;
  bool Terminated() override { return FLoopEnded.load(); }
  std::u16string GetTitle() override { return FTitle; }
  void SetTitle(const std::u16string& title) override;
  void Run() override;
  // Any thread; only the first call posts a quit message.
  void Terminate() override;
  std::int32_t PumpMessages(std::uint32_t lowest, std::uint32_t highest) override;
  void CreateAppWindow() override;
  win::HWND Handle() override { return FHandle.load(); }
  bool SetClipboardListening(bool on) override;

  // Makes the drain of Finalize give up sooner (tests).
  void SetDrainTimeout(std::uint32_t ms) { FDrainTimeout = ms; }

 protected:
  void Dispose() override;

 private:
  std::atomic<win::HWND> FHandle{nullptr};
  std::u16string FTitle;
  std::atomic<bool> FLoopEnded{false};
  std::atomic<bool> FQuitPosted{false};
};

// Hears of clipboard updates through the application window; while at least one exists the
// window listens for them.
class TClipbrdNotifier : public TRefObject {
 public:
  using TOnChange = TMethod<void(TRefObject* sender)>;
  TClipbrdNotifier* Next = nullptr;  // newer notifiers come first
  TOnChange OnChange;

  TClipbrdNotifier();
  virtual void Notify();

 protected:
  void Dispose() override;
};

// The chain of clipboard notifiers, newest first.
extern TClipbrdNotifier* ClipboardNotifiers;
// Notifies every notifier of the chain, oldest first.
void NotifyClipboardNotifiers(TClipbrdNotifier* head);

// The wake message (5120 in the program's start-up order); 0xFFFFFFFF before start-up.
extern std::uint32_t WakeMessage;
extern TCustomWinApplication* CustomWinApp;
extern TWinApplication* WinApp;
// The form window that holds the mouse capture (written by the form framework); nil when none.
extern win::HWND CapturedFormWindow;
// Raised around the modal loops of native dialogs and popup menus.
extern std::int32_t ModalLoopCount;

// The wheel rule and the exception rule of the loop, shared with the form framework.
void RetargetWheel(win::MSG& msg);
// Cancels the mouse capture and reports the exception being handled (nothing is shown).
void HandleLoopException();

void winApplicationInitialization();

}  // namespace kyv
