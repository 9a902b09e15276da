// The CLIPBOARD selection on X. Our own texts are owned by a window on a connection of our own,
// whose thread answers every program that asks, a long text in parts: SDL would send any text
// in one request, which the server refuses above its largest request. The same thread asks the
// XFixes extension for every owner change, since SDL tells only when we lose the selection.
// Another program's text is read on a connection of each read's own: SDL's read takes no text
// sent in parts and leaves its owner waiting in the transfer. Kept apart from the clipboard: the
// X11 headers define macros (None, Bool, Status ...) that clash with the layer's names.
#include "platform/window/WinClipboardX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win::clipboard_x11 {

namespace {

using Clock = std::chrono::steady_clock;

// A reader waits this long for each step of a transfer (the owner's answer, every further
// part), and for the whole transfer at most WholeWait.
constexpr std::chrono::seconds StepWait{3};
constexpr std::chrono::seconds WholeWait{30};
// A program that takes no part of our text for this long is taken to have gone.
constexpr std::chrono::seconds ServeStepWait{10};
// The parts of our long texts.
constexpr std::size_t ServePart = std::size_t{1} << 20;

struct TextAtoms {
  Atom Clipboard = 0, Targets = 0, Utf8 = 0, Text = 0, Incr = 0;

  void Intern(::Display* d) {
    const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT", "INCR"};
    Atom atoms[5] = {};
    XInternAtoms(d, const_cast<char**>(names), 5, False, atoms);
    Clipboard = atoms[0], Targets = atoms[1], Utf8 = atoms[2], Text = atoms[3], Incr = atoms[4];
  }
};

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::atomic<std::size_t> Latin1Copies{0};

// Our text (well-formed UTF-8) in Latin-1, '?' for each character it lacks; exact tells whether
// none was lacking. Counted while it lives.
std::shared_ptr<const std::string> Utf8ToLatin1(const std::string& text, bool& exact) {
  std::string bytes;
  bytes.reserve(text.size());
  exact = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // a lead byte; its continuation bytes are passed over
      const bool latin1 = (c == 0xC2 || c == 0xC3) && i + 1 < text.size();
      bytes += latin1 ? static_cast<char>((c & 0x03) << 6 | (text[i + 1] & 0x3F)) : '?';
      exact = exact && latin1;
    }
  }
  ++Latin1Copies;
  return {new std::string(std::move(bytes)), [](const std::string* copy) {
            --Latin1Copies;
            delete copy;
          }};
}

// The connection that owns the selection for our texts and watches its owner.
class OwnConnection {
 public:
  ~OwnConnection() {
    // A program ended from the connection's thread itself cannot wait for that thread.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();
      return;
    }
    if (FThread.joinable()) {
      FStopping = true;
      Wake();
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
    // The server going away (the end of a session) ends this connection's thread, not the
    // program: Xlib's own handler would end the process from that thread. Other connections
    // keep the handler they had.
    OwnDisplay = FDisplay;
    PreviousIOHandler = XSetIOErrorHandler(&OwnConnection::IOError);
    XSetIOErrorExitHandler(FDisplay, &OwnConnection::ConnectionLost, this);
    FAtoms.Intern(FDisplay);
    // Never shown: it only owns the selection.
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    // The largest property one request carries (a ChangeProperty request's header is 24 bytes,
    // 28 with the length of a big request).
    long units = XExtendedMaxRequestSize(FDisplay);
    if (units == 0) units = XMaxRequestSize(FDisplay);
    FOneRequest = static_cast<std::size_t>(units) * 4 - 28;
    int eventBase = 0, errorBase = 0;
    FWatching = XFixesQueryExtension(FDisplay, &eventBase, &errorBase);
    FEventBase = eventBase;
    if (FWatching)
      XFixesSelectSelectionInput(FDisplay, DefaultRootWindow(FDisplay), FAtoms.Clipboard,
                                 XFixesSetSelectionOwnerNotifyMask |
                                     XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    XSync(FDisplay, False);
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }

  // On the caller's thread: the request goes out on the shared connection, and the thread is
  // woken for whatever events the exchange read off it.
  TextPut Put(std::shared_ptr<const std::string> text) {
    std::lock_guard putGuard(FPutLock);
    if (FBroken.load()) return TextPut::Failed;
    {
      std::lock_guard guard(FLock);
      FOffer = {std::move(text), nullptr, true};
      ++FPuts;
    }
    XSetSelectionOwner(FDisplay, FAtoms.Clipboard, FWindow, CurrentTime);
    const ::Window owner = XGetSelectionOwner(FDisplay, FAtoms.Clipboard);
    Wake();
    if (owner == FWindow) return TextPut::Put;
    std::lock_guard guard(FLock);
    FOffer = {};
    return TextPut::Failed;
  }

  bool IsOurs(::Window owner) const { return owner != 0 && owner == FWindow; }

  // Our text while our window owns the selection; nullptr otherwise.
  std::shared_ptr<const std::string> OwnText() {
    std::lock_guard guard(FLock);
    return FOffer.Text;
  }

 private:
  // Our text while our window owns the selection.
  struct Offer {
    std::shared_ptr<const std::string> Text;
    // The text in Latin-1 once a program asked for it (nullptr before), and whether it holds
    // the whole text.
    std::shared_ptr<const std::string> Latin1;
    bool Exact = true;
  };

  // A transfer of our text in parts to one program's window.
  struct Transfer {
    ::Window Requestor = 0;
    Atom Property = 0, Type = 0;
    std::shared_ptr<const std::string> Bytes;
    std::size_t Sent = 0;
    Clock::time_point Deadline;
  };

  static inline ::Display* OwnDisplay = nullptr;
  static inline XIOErrorHandler PreviousIOHandler = nullptr;

  static int IOError(::Display* display) {
    if (display == OwnDisplay) return 0;
    return PreviousIOHandler ? PreviousIOHandler(display) : 0;
  }

  static void ConnectionLost(::Display*, void* self) {
    static_cast<OwnConnection*>(self)->FBroken = true;
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(FWake[1], &byte, 1);
  }

  void Run() {
    pollfd fds[2] = {{ConnectionNumber(FDisplay), POLLIN, 0}, {FWake[0], POLLIN, 0}};
    for (;;) {
      while (!FBroken.load() && XPending(FDisplay) > 0) {
        XEvent event;
        XNextEvent(FDisplay, &event);
        Handle(event);
      }
      if (FBroken.load() || FStopping.load()) return;
      int wait = -1;
      const auto now = Clock::now();
      std::erase_if(FTransfers, [now](const Transfer& t) { return t.Deadline <= now; });
      for (const Transfer& t : FTransfers) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.Deadline - now).count();
        wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
      }
      if (poll(fds, 2, wait) < 0 && errno != EINTR) return;
      if (fds[1].revents) {
        char drain[64];
        while (read(FWake[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        FBroken = true;
        return;
      }
    }
  }

  void Handle(const XEvent& event) {
    if (FWatching && event.type == FEventBase + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      // Our own puts were counted when they were made.
      if (notify.selection == FAtoms.Clipboard && notify.owner != FWindow) FOnChange();
    } else if (event.type == SelectionRequest) {
      Answer(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.window == FWindow &&
               event.xselectionclear.selection == FAtoms.Clipboard) {
      Cleared();
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      // The program took a part: the next one follows.
      for (Transfer& t : FTransfers)
        if (t.Requestor == event.xproperty.window && t.Property == event.xproperty.atom) {
          SendPart(t);
          break;
        }
    } else if (event.type == DestroyNotify) {
      const ::Window gone = event.xdestroywindow.window;
      std::erase_if(FTransfers, [gone](const Transfer& t) { return t.Requestor == gone; });
    }
  }

  // Another program took the selection; a put of ours since then keeps its text.
  void Cleared() {
    std::uint64_t puts;
    {
      std::lock_guard guard(FLock);
      puts = FPuts;
    }
    if (XGetSelectionOwner(FDisplay, FAtoms.Clipboard) == FWindow) return;
    std::lock_guard guard(FLock);
    if (FPuts == puts) FOffer = {};
  }

  // An answer to a window that is gone is refused by the server; the error handler logs it and
  // the transfer ends when its window's end is told, or when its time is up.
  void Answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = 0;
    // Programs of the oldest conventions name no property: the target is used.
    const Atom property = request.property ? request.property : request.target;
    const std::shared_ptr<const std::string> text = OwnText();
    if (request.selection == FAtoms.Clipboard && request.owner == FWindow && text) {
      const Atom target = request.target;
      reply.xselection.property = property;
      if (target == FAtoms.Targets) {
        const Atom offered[] = {FAtoms.Targets, FAtoms.Utf8, XA_STRING, FAtoms.Text};
        XChangeProperty(FDisplay, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
      } else if (target == FAtoms.Utf8) {
        Send(request.requestor, property, FAtoms.Utf8, text);
      } else if (target == XA_STRING || target == FAtoms.Text) {
        // TEXT is the owner's choice of encoding: Latin-1 where it holds the whole text.
        bool exact = true;
        auto latin1 = Latin1Of(text, exact);
        if (target == XA_STRING || exact)
          Send(request.requestor, property, XA_STRING, std::move(latin1));
        else
          Send(request.requestor, property, FAtoms.Utf8, text);
      } else {
        reply.xselection.property = 0;
      }
    }
    XSendEvent(FDisplay, request.requestor, False, NoEventMask, &reply);
    XFlush(FDisplay);
  }

  // The text's Latin-1 copy, made at its first request and kept with the offer while the text is
  // ours, so that every program asking is sent the same one. Only this thread makes copies.
  std::shared_ptr<const std::string> Latin1Of(const std::shared_ptr<const std::string>& text,
                                              bool& exact) {
    {
      std::lock_guard guard(FLock);
      if (FOffer.Text == text && FOffer.Latin1) {
        exact = FOffer.Exact;
        return FOffer.Latin1;
      }
    }
    std::shared_ptr<const std::string> latin1 = Utf8ToLatin1(*text, exact);
    std::lock_guard guard(FLock);
    // A text replaced meanwhile keeps no copy: only the programs sent it hold this one.
    if (FOffer.Text == text) FOffer = {text, latin1, exact};
    return latin1;
  }

  void Send(::Window requestor, Atom property, Atom type,
            std::shared_ptr<const std::string> bytes) {
    if (bytes->size() <= FOneRequest) {
      XChangeProperty(FDisplay, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes->data()),
                      static_cast<int>(bytes->size()));
      return;
    }
    // In parts: the size first; each part once the program deleted the one before, the empty
    // part last.
    std::erase_if(FTransfers, [&](const Transfer& t) {
      return t.Requestor == requestor && t.Property == property;
    });
    XSelectInput(FDisplay, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(bytes->size());
    XChangeProperty(FDisplay, requestor, property, FAtoms.Incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    FTransfers.push_back(
        {requestor, property, type, std::move(bytes), 0, Clock::now() + ServeStepWait});
  }

  void SendPart(Transfer& t) {
    const std::size_t n = std::min(ServePart, t.Bytes->size() - t.Sent);
    XChangeProperty(FDisplay, t.Requestor, t.Property, t.Type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.Bytes->data() + t.Sent),
                    static_cast<int>(n));
    t.Sent += n;
    t.Deadline = Clock::now() + ServeStepWait;
    if (n == 0) {
      const ::Window requestor = t.Requestor;
      std::erase_if(FTransfers, [&](const Transfer& x) { return &x == &t; });
      if (std::none_of(FTransfers.begin(), FTransfers.end(),
                       [&](const Transfer& x) { return x.Requestor == requestor; }))
        XSelectInput(FDisplay, requestor, NoEventMask);
    }
    XFlush(FDisplay);
  }

  void (*FOnChange)() = nullptr;
  ::Display* FDisplay = nullptr;
  ::Window FWindow = 0;
  TextAtoms FAtoms;
  std::size_t FOneRequest = 0;
  bool FWatching = false;
  int FEventBase = 0;
  int FWake[2] = {-1, -1};
  std::thread FThread;
  std::atomic<bool> FBroken{false}, FStopping{false};
  // --- the connection's thread only
  std::vector<Transfer> FTransfers;
  // --- one put at a time
  std::mutex FPutLock;
  // --- protected by FLock
  std::mutex FLock;
  Offer FOffer;
  std::uint64_t FPuts = 0;
};

std::unique_ptr<OwnConnection>& Own() {
  static std::unique_ptr<OwnConnection> own;
  return own;
}

// One conversion of the CLIPBOARD selection on a connection of its own, so that the other
// connections' event streams are left alone.
class SelectionReader {
 public:
  ~SelectionReader() {
    if (!FDisplay) return;
    if (FWindow) XDestroyWindow(FDisplay, FWindow);
    XCloseDisplay(FDisplay);
  }

  bool Open() {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return false;
    FAtoms.Intern(FDisplay);
    FProperty = XInternAtom(FDisplay, "KYV_CLIPBOARD_TEXT", False);
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    // Before the request: the parts of a long transfer are told by property changes.
    XSelectInput(FDisplay, FWindow, PropertyChangeMask);
    return true;
  }

  ::Window Owner() { return XGetSelectionOwner(FDisplay, FAtoms.Clipboard); }

  TextRead ReadText(std::size_t limit, std::string& text) {
    FEnd = Clock::now() + WholeWait;
    // Each target the owner refuses passes the question on to the next one.
    for (const Atom target : {FAtoms.Utf8, Atom{XA_STRING}, FAtoms.Text}) {
      Atom type = 0;
      bool refused = false;
      const TextRead read = Convert(target, limit, text, type, refused);
      if (refused) continue;
      if (read != TextRead::Text) return read;
      if (type == FAtoms.Utf8) return TextRead::Text;
      // STRING is Latin-1 (and so is a TEXT answer that names no encoding of its own).
      if (type == XA_STRING || type == FAtoms.Text) {
        text = Latin1ToUtf8(text);
        if (text.size() <= limit) return TextRead::Text;
        text.clear();
        return TextRead::TooLong;
      }
      text.clear();  // an encoding not taken: the next target may give another
    }
    return TextRead::NoText;
  }

  // Whether the owner's targets name a text; false also when it does not answer in time.
  bool OffersText() {
    FEnd = Clock::now() + StepWait;
    XConvertSelection(FDisplay, FAtoms.Clipboard, FAtoms.Targets, FProperty, FWindow, CurrentTime);
    XFlush(FDisplay);
    XEvent event;
    if (!WaitForAnswer(event) || event.xselection.property == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool offered = false;
    if (XGetWindowProperty(FDisplay, FWindow, FProperty, 0, 1024, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i)
        offered =
            offered || atoms[i] == FAtoms.Utf8 || atoms[i] == XA_STRING || atoms[i] == FAtoms.Text;
    }
    if (data) XFree(data);
    return offered;
  }

 private:
  // Asks for the target and takes the answer, in parts as it comes. Refused: the owner has no
  // such target.
  TextRead Convert(Atom target, std::size_t limit, std::string& text, Atom& type, bool& refused) {
    text.clear();
    XConvertSelection(FDisplay, FAtoms.Clipboard, target, FProperty, FWindow, CurrentTime);
    XFlush(FDisplay);
    XEvent event;
    if (!WaitForAnswer(event)) return TextRead::Failed;
    refused = event.xselection.property == 0;
    if (refused) return TextRead::NoText;
    bool tooLong = false;
    std::size_t part = 0;
    if (!TakeProperty(limit, text, type, part, tooLong)) return TextRead::Failed;
    if (type == FAtoms.Incr) {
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
    return TextRead::Text;
  }

  bool WaitForAnswer(XEvent& event) {
    return WaitFor(event, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == FWindow &&
             e.xselection.selection == FAtoms.Clipboard;
    });
  }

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
    const auto deadline = std::min(Clock::now() + StepWait, FEnd);
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XNextEvent(FDisplay, &event);
        if (match(event)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fd = {ConnectionNumber(FDisplay), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      if (fd.revents & (POLLHUP | POLLERR)) return false;
    }
  }

  ::Display* FDisplay = nullptr;
  ::Window FWindow = 0;
  TextAtoms FAtoms;
  Atom FProperty = 0;
  Clock::time_point FEnd;
};

}  // namespace

bool StartWatch(void (*onChange)()) {
  auto& own = Own();
  if (own) return true;
  own = std::make_unique<OwnConnection>();
  if (own->Start(onChange)) return true;
  own.reset();
  return false;
}

TextPut PutText(const std::string& text, std::size_t limit) {
  auto& own = Own();
  if (!own) return TextPut::Unwatched;
  if (text.size() > limit) return TextPut::TooLong;
  return own->Put(std::make_shared<const std::string>(text));
}

namespace {

enum class Owner : std::uint8_t { Unwatched, Nobody, Ours, Theirs };

// Who owns the selection, as the reader's fresh connection is told; ours is our text then (nullptr
// when another program has just taken the selection).
Owner FindOwner(SelectionReader& reader, std::shared_ptr<const std::string>& ours) {
  auto& own = Own();
  if (!own || !reader.Open()) return Owner::Unwatched;
  const ::Window owner = reader.Owner();
  if (owner == 0) return Owner::Nobody;
  if (!own->IsOurs(owner)) return Owner::Theirs;
  ours = own->OwnText();
  return Owner::Ours;
}

}  // namespace

TextRead ReadText(std::size_t limit, std::string& text) {
  text.clear();
  SelectionReader reader;
  std::shared_ptr<const std::string> ours;
  switch (FindOwner(reader, ours)) {
    case Owner::Unwatched:
      return TextRead::Unwatched;
    case Owner::Nobody:
      return TextRead::NoText;
    case Owner::Ours:
      if (!ours) return TextRead::NoText;
      if (ours->size() > limit) return TextRead::TooLong;
      text = *ours;
      return TextRead::Text;
    case Owner::Theirs:
      break;
  }
  return reader.ReadText(limit, text);
}

std::size_t Latin1CopiesAlive() {
  return Latin1Copies.load();
}

TextOffer TextOffered() {
  SelectionReader reader;
  std::shared_ptr<const std::string> ours;
  switch (FindOwner(reader, ours)) {
    case Owner::Unwatched:
      return TextOffer::Unwatched;
    case Owner::Nobody:
      return TextOffer::NoText;
    case Owner::Ours:
      return ours && !ours->empty() ? TextOffer::Text : TextOffer::NoText;
    case Owner::Theirs:
      break;
  }
  return reader.OffersText() ? TextOffer::Text : TextOffer::NoText;
}

}  // namespace win::clipboard_x11
