// Watching the owner of the X CLIPBOARD selection. SDL tells only when we lose the selection,
// so a connection of our own asks the XFixes extension for every owner change and a thread
// waits for them. Kept apart from the clipboard: the X11 headers define macros (None, Bool,
// Status ...) that clash with the layer's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace win::clipboard_x11 {

namespace {

class OwnerWatch {
 public:
  ~OwnerWatch() {
    // A program ended from the watcher thread itself cannot wait for that thread.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();
      return;
    }
    if (FThread.joinable()) {
      char stop = 1;
      [[maybe_unused]] ssize_t n = write(FWake[1], &stop, 1);
      FThread.join();
    }
    // A connection the server dropped must not be written to again.
    if (FDisplay && !FBroken.load()) XCloseDisplay(FDisplay);
    for (int fd : FWake)
      if (fd >= 0) close(fd);
  }

  bool Start(void (*onChange)()) {
    FOnChange = onChange;
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return false;
    // The server going away (the end of a session) ends the watch, not the program: Xlib's own
    // handler would end the process from the watcher thread. Other connections keep the
    // handler they had.
    WatchDisplay = FDisplay;
    PreviousIOHandler = XSetIOErrorHandler(&OwnerWatch::IOError);
    XSetIOErrorExitHandler(FDisplay, &OwnerWatch::ConnectionLost, this);
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(FDisplay, &eventBase, &errorBase)) return false;
    FEventBase = eventBase;
    FClipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
    XFixesSelectSelectionInput(FDisplay, DefaultRootWindow(FDisplay), FClipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    FOwner = XGetSelectionOwner(FDisplay, FClipboard);
    XFlush(FDisplay);
    if (pipe(FWake) != 0) return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }

  void NoteOwnPut() {
    std::lock_guard guard(FLock);
    // Putting again while our window owns the selection changes no owner: nothing comes.
    if (FOwner == 0 || FOwner != FOwnWindow) FExpectOwn = true;
  }

  void CancelOwnPut() {
    std::lock_guard guard(FLock);
    FExpectOwn = false;
  }

 private:
  static inline ::Display* WatchDisplay = nullptr;
  static inline XIOErrorHandler PreviousIOHandler = nullptr;

  static int IOError(::Display* display) {
    if (display == WatchDisplay) return 0;
    return PreviousIOHandler ? PreviousIOHandler(display) : 0;
  }

  static void ConnectionLost(::Display*, void* self) {
    static_cast<OwnerWatch*>(self)->FBroken = true;
  }

  void Run() {
    pollfd fds[2] = {{ConnectionNumber(FDisplay), POLLIN, 0}, {FWake[0], POLLIN, 0}};
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XEvent event;
        XNextEvent(FDisplay, &event);
        if (event.type != FEventBase + XFixesSelectionNotify) continue;
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.selection != FClipboard) continue;
        if (Foreign(notify.owner)) FOnChange();
      }
      if (FBroken.load()) return;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        FBroken = true;
        return;
      }
    }
  }

  // Whether the owner change came from elsewhere (ours was counted when it was put).
  bool Foreign(::Window owner) {
    std::lock_guard guard(FLock);
    FOwner = owner;
    if (FExpectOwn && owner != 0) {
      FExpectOwn = false;
      FOwnWindow = owner;
      return false;
    }
    return true;
  }

  void (*FOnChange)() = nullptr;
  ::Display* FDisplay = nullptr;
  int FEventBase = 0;
  Atom FClipboard = 0;
  int FWake[2] = {-1, -1};
  std::thread FThread;
  std::atomic<bool> FBroken{false};
  // --- protected by FLock
  std::mutex FLock;
  ::Window FOwner = 0;
  ::Window FOwnWindow = 0;
  bool FExpectOwn = false;
};

std::unique_ptr<OwnerWatch>& Watch() {
  static std::unique_ptr<OwnerWatch> watch;
  return watch;
}

}  // namespace

bool StartWatch(void (*onChange)()) {
  auto& watch = Watch();
  if (watch) return true;
  watch = std::make_unique<OwnerWatch>();
  if (watch->Start(onChange)) return true;
  watch.reset();
  return false;
}

void NoteOwnPut() {
  if (auto& watch = Watch()) watch->NoteOwnPut();
}

void CancelOwnPut() {
  if (auto& watch = Watch()) watch->CancelOwnPut();
}

}  // namespace win::clipboard_x11
