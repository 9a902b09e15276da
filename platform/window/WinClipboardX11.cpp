// Watching the owner of the X CLIPBOARD selection. SDL tells only when we lose the selection,
// so a connection of our own asks the XFixes extension for every owner change and a thread
// waits for them. Another program's text is read here too, on a connection of each read's own:
// SDL's read takes no text sent in parts and leaves its owner waiting in the transfer. Kept apart
// from the clipboard: the X11 headers define macros (None, Bool, Status ...) that clash with the
// layer's names.
#include "platform/window/WinClipboardX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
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

  // Whether the owner is the window our puts go through, or a put of ours is on its way.
  bool IsOurs(::Window owner) {
    std::lock_guard guard(FLock);
    return FExpectOwn || (FOwnWindow != 0 && owner == FOwnWindow);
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

// One conversion of the CLIPBOARD selection on a connection of its own, so that the watcher's
// and SDL's event streams are left alone.
class SelectionReader {
 public:
  // Each step of a transfer (the owner's answer, every further part) is waited for this long,
  // the whole transfer at most WholeWait.
  static constexpr std::chrono::seconds StepWait{3};
  static constexpr std::chrono::seconds WholeWait{30};

  ~SelectionReader() {
    if (!FDisplay) return;
    if (FWindow) XDestroyWindow(FDisplay, FWindow);
    XCloseDisplay(FDisplay);
  }

  bool Open() {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return false;
    FClipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
    FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    FIncr = XInternAtom(FDisplay, "INCR", False);
    FProperty = XInternAtom(FDisplay, "KYV_CLIPBOARD_TEXT", False);
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    // Before the request: the parts of a long transfer are told by property changes.
    XSelectInput(FDisplay, FWindow, PropertyChangeMask);
    return true;
  }

  ::Window Owner() { return XGetSelectionOwner(FDisplay, FClipboard); }

  TextRead ReadText(std::size_t limit, std::string& text) {
    text.clear();
    FEnd = std::chrono::steady_clock::now() + WholeWait;
    XConvertSelection(FDisplay, FClipboard, FUtf8, FProperty, FWindow, CurrentTime);
    XFlush(FDisplay);
    XEvent event;
    if (!WaitFor(event, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == FWindow &&
                 e.xselection.selection == FClipboard;
        }))
      return TextRead::Failed;
    if (event.xselection.property == 0) return TextRead::NoText;
    Atom type = 0;
    bool tooLong = false;
    std::size_t part = 0;
    if (!TakeProperty(limit, text, type, part, tooLong)) return TextRead::Failed;
    if (type == FIncr) {
      // A long text comes in parts: each one is taken (and deleted, which asks for the next)
      // until the empty one that ends the transfer. Past the limit the parts are still taken and
      // dropped, so that the owner finishes and can serve the next request.
      text.clear();
      do {
        if (!WaitFor(event, [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == FWindow &&
                     e.xproperty.atom == FProperty && e.xproperty.state == PropertyNewValue;
            }))
          return TextRead::Failed;
        if (!TakeProperty(limit, text, type, part, tooLong)) return TextRead::Failed;
      } while (part != 0);
    }
    if (tooLong) {
      text.clear();
      return TextRead::TooLong;
    }
    return type == FUtf8 ? TextRead::Text : TextRead::NoText;
  }

 private:
  // Takes the property's whole value off the window (deleting it, which an owner sending parts
  // waits for) and appends it to text while text stays within the limit. Part is the value's
  // size in items (0: the empty part that ends a transfer).
  bool TakeProperty(std::size_t limit, std::string& text, Atom& type, std::size_t& part,
                    bool& tooLong) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // In 32-bit units: a value larger than this is more than any limit lets through.
    constexpr long MaxUnits = 1L << 24;
    if (XGetWindowProperty(FDisplay, FWindow, FProperty, 0, MaxUnits, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return false;
    part = count + after;
    if (after != 0 || tooLong || text.size() + part > limit) {
      tooLong = true;
      text.clear();
    } else if (data && format == 8) {
      text.append(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    XDeleteProperty(FDisplay, FWindow, FProperty);
    XFlush(FDisplay);
    return true;
  }

  // Waits for an event that matches, dropping the others, at most StepWait and not past the
  // transfer's end.
  template <class TMatch>
  bool WaitFor(XEvent& event, TMatch&& match) {
    const auto deadline = std::min(std::chrono::steady_clock::now() + StepWait, FEnd);
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XNextEvent(FDisplay, &event);
        if (match(event)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd = {ConnectionNumber(FDisplay), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      if (fd.revents & (POLLHUP | POLLERR)) return false;
    }
  }

  ::Display* FDisplay = nullptr;
  ::Window FWindow = 0;
  Atom FClipboard = 0, FUtf8 = 0, FIncr = 0, FProperty = 0;
  std::chrono::steady_clock::time_point FEnd;
};

}  // namespace

TextRead ReadForeignText(std::size_t limit, std::string& text) {
  text.clear();
  auto& watch = Watch();
  if (!watch) return TextRead::Ours;
  SelectionReader reader;
  if (!reader.Open()) return TextRead::Ours;
  const ::Window owner = reader.Owner();
  if (owner == 0) return TextRead::NoText;
  if (watch->IsOurs(owner)) return TextRead::Ours;
  return reader.ReadText(limit, text);
}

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
