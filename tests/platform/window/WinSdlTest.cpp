// The SDL backend on a real X server: Xvfb is started for the test. This file holds one test
// only, because the backend is chosen once per process, at the first window call.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if KYV_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#if KYV_HAVE_X11
#include "tests/support/XProperties.h"
#endif

using namespace win;
using kyvtest::FindProgram;
using kyvtest::XvfbServer;
using Clock = std::chrono::steady_clock;

namespace {

// Reads from sockets (the X connection among them) on the counting thread, while counting.
thread_local bool gCountReads = false;
thread_local long gReads = 0;

}  // namespace

// Stands in for the C library's recvmsg, through which Xlib reads the X connection, to count
// the reads; the call goes on to the next definition.
extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  using Recvmsg = ssize_t (*)(int, struct msghdr*, int);
  static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
  if (gCountReads) ++gReads;
  return next(fd, message, flags);
}

namespace {

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

#if KYV_HAVE_X11
bool FindTitle(::Display* display, ::Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return true;
  }
  ::Window root, parent;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = FindTitle(display, children[i], title);
  if (children) XFree(children);
  return found;
}

// Whether the condition comes to hold on the X server within the limit; the window layer's
// messages are pumped meanwhile.
template <typename Condition>
bool ServerComesTo(const std::string& displayName, Condition holds,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  bool reached = false;
  auto deadline = Clock::now() + limit;
  while (!reached && Clock::now() < deadline) {
    Pump();
    reached = holds(display);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  return reached;
}

// Whether the X server comes to list (present) or no longer list a window with the title.
bool ServerReaches(const std::string& displayName, const std::string& title, bool present) {
  return ServerComesTo(displayName, [&](::Display* display) {
    return FindTitle(display, DefaultRootWindow(display), title) == present;
  });
}

// Whether the X server comes to show the colour at a point of a window.
bool ServerShowsColour(const std::string& displayName, ::Window window, int x, int y,
                       unsigned long want) {
  return ServerComesTo(displayName, [&](::Display* display) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const bool shown = (XGetPixel(image, 0, 0) & 0xFFFFFF) == want;
    XDestroyImage(image);
    return shown;
  });
}

// Whether the X server comes to place the window at the rectangle (root coordinates).
bool ServerPlaces(const std::string& displayName, ::Window window, const RECT& want) {
  return ServerComesTo(displayName, [&](::Display* display) {
    XWindowAttributes a{};
    ::Window child = 0;
    int x = 0, y = 0;
    return XGetWindowAttributes(display, window, &a) &&
           XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                 &child) &&
           x == want.left && y == want.top && a.width == want.right - want.left &&
           a.height == want.bottom - want.top;
  });
}

// Whether the X server comes to list (or no longer list) full screen in the window's state, as
// a window manager keeps it, and to place the window at the rectangle's size.
bool ServerKeepsFullScreen(const std::string& displayName, ::Window window, bool want, int width,
                           int height) {
  return ServerComesTo(displayName, [&](::Display* display) {
    const bool listed =
        kyvtest::WindowListsAtom(display, window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
    XWindowAttributes a{};
    return listed == want && XGetWindowAttributes(display, window, &a) && a.width == width &&
           a.height == height;
  });
}

// Moves the X pointer as a user would, through a connection of its own.
void WarpPointer(const std::string& displayName, int x, int y) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return;
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XCloseDisplay(display);
}

// Whether the window layer's pointer place comes to be the point; messages are pumped meanwhile.
bool LayerSeesPointerAt(int x, int y) {
  POINT p{};
  for (auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    Pump();
    if (GetCursorPos(&p) && p.x == x && p.y == y) return true;
  }
  return false;
}

// The client area's top left corner on the server once it has held still for a while (a window
// manager may place a window in steps); {-1, -1} when the window cannot be read.
POINT SettledPlace(const std::string& displayName, ::Window window) {
  POINT last{-1, -1};
  int still = 0;
  ServerComesTo(displayName, [&](::Display* display) {
    ::Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
      return false;
    still = x == last.x && y == last.y ? still + 1 : 0;
    last = POINT{x, y};
    return still >= 10;
  });
  return last;
}

// The window's top left corner on the server once it comes to the point (a window manager may
// take it there in steps, through its old place); the last place read when it does not come.
POINT PlaceComingTo(const std::string& displayName, ::Window window, POINT want) {
  POINT last{-1, -1};
  ServerComesTo(displayName, [&](::Display* display) {
    ::Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
      return false;
    last = POINT{x, y};
    return x == want.x && y == want.y;
  });
  return last;
}

// Whether a window manager comes to frame the window (it tells the frame's extents).
bool ServerFrames(const std::string& displayName, ::Window window) {
  return ServerComesTo(displayName, [&](::Display* display) {
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool told = XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type,
                                         &format, &count, &after, &data) == Success &&
                      count == 4;
    if (data) XFree(data);
    return told;
  });
}

// Whether the X server comes to tell a window manager the smallest size of the window.
bool ServerHasMinimumSize(const std::string& displayName, ::Window window, int width, int height) {
  return ServerComesTo(displayName, [&](::Display* display) {
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize) &&
           hints.min_width == width && hints.min_height == height;
  });
}

// A window procedure whose window is at least 320 x 180.
LRESULT AtLeast320By180(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(l);
    info->ptMinTrackSize = POINT{320, 180};
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

// A window procedure that paints its whole client area in PaintedColour (while gPaints is set;
// otherwise it lets the paint go, which saves sending the whole picture to the server at each
// of many sizes) and keeps every place the window layer gives the window.
constexpr std::uint32_t PaintedColour = 0x3060A0;
bool gPaints = true;
std::vector<RECT> gPlacesTold;
LRESULT PaintsItsClientArea(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_WINDOWPOSCHANGED) {
    RECT r{};
    GetWindowRect(h, &r);
    gPlacesTold.push_back(r);
  }
  if (msg != WM_PAINT) return DefWindowProcW(h, msg, w, l);
  if (!gPaints) {
    ValidateRect(h, nullptr);
    return 0;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT client{};
  GetClientRect(h, &client);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> block(std::size_t(client.right) * client.bottom, PaintedColour);
  StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, client.right, client.bottom,
                block.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  EndPaint(h, &ps);
  return 0;
}

// Whether a window manager has come to manage the server's screen. Starting one on busy cores
// takes a while (it reads its settings and fonts first).
bool ServerHasWindowManager(const std::string& displayName) {
  return ServerComesTo(
      displayName,
      [](::Display* display) {
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            count == 1;
        if (data) XFree(data);
        return found;
      },
      std::chrono::seconds(30));
}

// Whether the X server comes to give its keyboard focus to the window.
bool ServerFocuses(const std::string& displayName, ::Window window) {
  return ServerComesTo(displayName, [&](::Display* display) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window;
  });
}

// Minimises the window as a task bar does (the ICCCM iconic-state request to the window
// manager), or, where no window manager runs, unmaps it (which SDL takes for a minimise);
// through a connection of its own.
void Minimise(const std::string& displayName, ::Window window, bool byUnmapping) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return;
  if (byUnmapping)
    XUnmapWindow(display, window);
  else
    XIconifyWindow(display, window, DefaultScreen(display));
  XCloseDisplay(display);
}

// Brings a minimised window back as a task bar does: by asking the window manager to activate it
// (_NET_ACTIVE_WINDOW, from a pager), or by mapping it.
void Restore(const std::string& displayName, ::Window window, bool byMapping) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return;
  if (byMapping) {
    XMapWindow(display, window);
  } else {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  XCloseDisplay(display);
}

// Whether the window layer has the window at the rectangle.
::testing::AssertionResult LayerPlaces(HWND h, const RECT& want) {
  RECT r{};
  GetWindowRect(h, &r);
  if (r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the window layer has the window at " << r.left << "," << r.top << " "
         << r.right - r.left << "x" << r.bottom - r.top;
}

// Whether the window layer comes to tell that the window is minimised (or no longer is);
// messages are pumped meanwhile.
bool LayerComesToIconic(HWND h, bool iconic) {
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    Pump();
    if ((IsIconic(h) != FALSE) == iconic) return true;
  }
  return false;
}
#endif

}  // namespace

TEST(WinSdl, WindowShownOnXvfbIsListed) {
  std::string program = FindProgram("Xvfb");
  if (program.empty()) KYV_SKIP_MISSING("no Xvfb installed: the SDL backend is not tested");
  XvfbServer server;
  ASSERT_TRUE(server.Start(program)) << "Xvfb did not start";
  server.UseAsDisplay();

  ASSERT_FALSE(WindowLayerHeadless());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);

  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KyvSdlTestClass";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND h = CreateWindowExW(0, u"KyvSdlTestClass", u"KyvXvfbWindow", WS_OVERLAPPEDWINDOW, 50, 60,
                           320, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOW);
  Pump();
  EXPECT_TRUE(IsWindowVisible(h));

  bool listed = false;
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        char16_t title[64];
        GetWindowTextW(w, title, 64);
        if (std::u16string(title) == u"KyvXvfbWindow") *reinterpret_cast<bool*>(data) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&listed));
  EXPECT_TRUE(listed);
#if KYV_HAVE_X11
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbWindow", true));
  SetWindowTextW(h, u"KyvXvfbRenamed");
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbRenamed", true));

  // What a window DC draws shows on the native window.
  {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<std::uint32_t> block(16 * 16, 0x00C02040u);
    HDC dc = GetDC(h);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(StretchDIBits(dc, 30, 40, 16, 16, 0, 0, 16, 16, block.data(), &info, DIB_RGB_COLORS,
                            SRCCOPY),
              16);
    ReleaseDC(h, dc);
    auto native = static_cast<::Window>(GetNativeWindowId(h));
    ASSERT_NE(native, 0u);
    EXPECT_TRUE(ServerShowsColour(server.Display, native, 35, 45, 0xC02040));
    // Showing those pixels left no GL context current on this thread: the 3D device makes its
    // own current here, which a context of another window system would refuse.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
  }

  // Full screen as a form makes it (borderless, maximised, over the whole display) and back to a
  // bordered window, twice: the native window follows each time, with no window manager to do
  // it.
  const RECT normal{50, 60, 370, 300}, display{0, 0, 1280, 1024};
  const auto goFullScreen = [&display](HWND h) {
    SetWindowLongPtrW(h, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(h, SW_SHOWMAXIMIZED);
    SetWindowPos(h, nullptr, display.left, display.top, display.right, display.bottom,
                 SWP_NOZORDER);
  };
  const auto goWindowed = [&normal](HWND h) {
    ShowWindow(h, SW_SHOWNORMAL);
    SetWindowLongPtrW(h, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(h, nullptr, normal.left, normal.top, 320, 240, SWP_NOZORDER);
  };
  // Alt+Enter held down, as a form takes the presses that queued up while it was busy: one after
  // the other with the messages pumped between them, full screen from the place the window layer
  // has for the window then and back to the place kept, an even number of times, faster than a
  // window manager answers. The window ends where and as it was, its picture drawn over the whole
  // client area.
  const auto holdAltEnter = [&](const char16_t* title, const std::string& displayName,
                                const char* where) {
    HWND h = CreateWindowExW(0, u"KyvSdlTestPaintClass", title, WS_OVERLAPPEDWINDOW, normal.left,
                             normal.top, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ShowWindow(h, SW_SHOW);
    Pump();
    auto native = static_cast<::Window>(GetNativeWindowId(h));
    ASSERT_NE(native, 0u);
    const POINT before = SettledPlace(displayName, native);
    RECT start{}, kept{};
    GetWindowRect(h, &start);
    gPlacesTold.clear();
    gPaints = false;
    for (int press = 0; press < 100; ++press) {
      if (press % 2 == 0) {
        GetWindowRect(h, &kept);
        goFullScreen(h);
      } else {
        ShowWindow(h, SW_SHOWNORMAL);
        SetWindowLongPtrW(h, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetWindowPos(h, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        SetWindowPos(h, nullptr, kept.left, kept.top, kept.right - kept.left,
                     kept.bottom - kept.top, SWP_NOZORDER);
      }
      Pump();
    }
    gPaints = true;
    const int width = start.right - start.left, height = start.bottom - start.top;
    EXPECT_TRUE(ServerKeepsFullScreen(displayName, native, false, width, height)) << where;
    // A busy window manager may still be carrying out the last presses: the window comes back to
    // its place, in steps, and stays there.
    PlaceComingTo(displayName, native, before);
    const POINT after = SettledPlace(displayName, native);
    EXPECT_EQ(after.x, before.x) << where;
    EXPECT_EQ(after.y, before.y) << where;
    RECT layer{};
    GetWindowRect(h, &layer);
    EXPECT_EQ(layer.left, start.left) << where;
    EXPECT_EQ(layer.top, start.top) << where;
    EXPECT_EQ(layer.right, start.right) << where;
    EXPECT_EQ(layer.bottom, start.bottom) << where;
    EXPECT_FALSE(IsZoomed(h)) << where;
    // Nor did the window pass through places of the window manager's making on its way, which
    // a press that came then would have taken for the place to come back to.
    const auto same = [](const RECT& a, const RECT& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    for (const RECT& r : gPlacesTold)
      EXPECT_TRUE(same(r, start) || same(r, display))
          << where << ": told " << r.left << "," << r.top << " " << r.right - r.left << "x"
          << r.bottom - r.top;
    for (POINT p : {POINT{2, 2}, POINT{width - 3, height - 3}})
      EXPECT_TRUE(ServerShowsColour(displayName, native, p.x, p.y, PaintedColour))
          << where << ": not drawn at " << p.x << "," << p.y;
    EXPECT_TRUE(DestroyWindow(h));
    Pump();
  };
  // Brings the minimised window back; it comes back full screen, on the server and in the window
  // layer.
  const auto restoredFullScreen = [&display](HWND window, const std::string& displayName,
                                             bool managed, bool byMapping) {
    auto native = static_cast<::Window>(GetNativeWindowId(window));
    Restore(displayName, native, byMapping);
    ASSERT_TRUE(LayerComesToIconic(window, false));
    EXPECT_TRUE(ServerPlaces(displayName, native, display));
    EXPECT_TRUE(!managed || ServerKeepsFullScreen(displayName, native, true, 1280, 1024));
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_TRUE(LayerPlaces(window, display));
  };
  // Minimised by another client and brought back (under a window manager as a task bar does:
  // iconified, then activated or mapped; without one unmapped and mapped), a full-screen window
  // comes back full screen and a window at its place and size, on the server and in the window
  // layer. While minimised, the window says that it comes back maximised, and a change made
  // meanwhile (a new title) does not take it out of full screen: left while minimised, full
  // screen came back as a window in the display's corner (under a window manager at the
  // window's size, which SDL fixes for a window that cannot be resized).
  const auto comesBackAsItWas = [&](HWND window, const std::string& displayName, bool managed,
                                    bool byMapping, const char* where) {
    SCOPED_TRACE(::testing::Message() << where << (byMapping ? ", mapped" : ", activated"));
    auto native = static_cast<::Window>(GetNativeWindowId(window));
    ASSERT_NE(native, 0u);
    goFullScreen(window);
    ASSERT_TRUE(ServerPlaces(displayName, native, display));
    Minimise(displayName, native, !managed);
    ASSERT_TRUE(LayerComesToIconic(window, true));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    EXPECT_TRUE(placement.flags & WPF_RESTORETOMAXIMIZED);
    char16_t title[64] = {};
    GetWindowTextW(window, title, 64);
    SetWindowTextW(window, u"KyvXvfbMinimised");
    SetWindowTextW(window, title);
    Pump();
    ASSERT_NO_FATAL_FAILURE(restoredFullScreen(window, displayName, managed, byMapping));
    goWindowed(window);
    ASSERT_TRUE(ServerKeepsFullScreen(displayName, native, false, 320, 240));
    const POINT at = SettledPlace(displayName, native);
    RECT layer{};
    GetWindowRect(window, &layer);
    Minimise(displayName, native, !managed);
    ASSERT_TRUE(LayerComesToIconic(window, true));
    Restore(displayName, native, byMapping);
    ASSERT_TRUE(LayerComesToIconic(window, false));
    EXPECT_TRUE(ServerPlaces(displayName, native, RECT{at.x, at.y, at.x + 320, at.y + 240}));
    EXPECT_TRUE(LayerPlaces(window, layer));
    EXPECT_FALSE(IsZoomed(window));
  };
  // Switched while minimised, as a form switches (Alt+Enter taken in the same turn as the
  // minimise), the window comes back as the switch left it: out of full screen at its place, or
  // full screen. Asked for while the window was minimised, the change was made on the window's
  // properties, which a window manager does not read then: it brought the window back full
  // screen after the window had left full screen.
  const auto switchedWhileMinimised = [&](HWND window, const std::string& displayName, bool managed,
                                          const char* where) {
    SCOPED_TRACE(where);
    auto native = static_cast<::Window>(GetNativeWindowId(window));
    ASSERT_NE(native, 0u);
    const auto placeMinimised = [window](bool comesBackMaximised) {
      WINDOWPLACEMENT p{};
      p.length = sizeof p;
      GetWindowPlacement(window, &p);
      p.flags = comesBackMaximised ? WPF_RESTORETOMAXIMIZED : 0;
      p.showCmd = comesBackMaximised ? SW_MINIMIZE : SW_SHOWMINIMIZED;
      SetWindowPlacement(window, &p);
    };
    const auto setStyle = [window](DWORD style) {
      SetWindowLongPtrW(window, GWL_STYLE, style | WS_VISIBLE | WS_MINIMIZE);
      SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    };
    goFullScreen(window);
    ASSERT_TRUE(ServerPlaces(displayName, native, display));
    Minimise(displayName, native, !managed);
    ASSERT_TRUE(LayerComesToIconic(window, true));
    placeMinimised(false);
    setStyle(WS_OVERLAPPEDWINDOW);
    SetWindowPos(window, nullptr, normal.left, normal.top, 320, 240, SWP_NOZORDER);
    Pump();
    Restore(displayName, native, !managed);
    ASSERT_TRUE(LayerComesToIconic(window, false));
    EXPECT_TRUE(ServerKeepsFullScreen(displayName, native, false, 320, 240));
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_TRUE(LayerPlaces(window, normal));

    Minimise(displayName, native, !managed);
    ASSERT_TRUE(LayerComesToIconic(window, true));
    setStyle(WS_POPUP);
    placeMinimised(true);
    SetWindowPos(window, nullptr, display.left, display.top, display.right, display.bottom,
                 SWP_NOZORDER);
    Pump();
    ASSERT_NO_FATAL_FAILURE(restoredFullScreen(window, displayName, managed, !managed));
    goWindowed(window);
    EXPECT_TRUE(ServerKeepsFullScreen(displayName, native, false, 320, 240));
  };
  {
    auto native = static_cast<::Window>(GetNativeWindowId(h));
    ASSERT_NE(native, 0u);
    for (int round = 0; round < 2; ++round) {
      goFullScreen(h);
      EXPECT_TRUE(ServerPlaces(server.Display, native, display)) << "full screen, round " << round;
      goWindowed(h);
      EXPECT_TRUE(ServerPlaces(server.Display, native, normal)) << "window, round " << round;
    }
  }
  {
    WNDCLASSW painted{};
    painted.lpfnWndProc = PaintsItsClientArea;
    painted.lpszClassName = u"KyvSdlTestPaintClass";
    ASSERT_NE(RegisterClassW(&painted), 0);
    holdAltEnter(u"KyvXvfbHeld", server.Display, "no window manager");
  }
  comesBackAsItWas(h, server.Display, false, true, "no window manager");
  switchedWhileMinimised(h, server.Display, false, "no window manager");

  // The pointer's place follows the pointer into the window and out of it: no motion is told
  // outside the window, yet a poll of the place (the player's mouse monitor) sees it leave.
  WarpPointer(server.Display, 150, 160);
  EXPECT_TRUE(LayerSeesPointerAt(150, 160));
  WarpPointer(server.Display, 150, 700);
  EXPECT_TRUE(LayerSeesPointerAt(150, 700)) << "the pointer left the window unseen";

  // A window manager is told the smallest size that the window asks for.
  {
    WNDCLASSW small{};
    small.lpfnWndProc = AtLeast320By180;
    small.lpszClassName = u"KyvSdlTestMinClass";
    ASSERT_NE(RegisterClassW(&small), 0);
    HWND sized = CreateWindowExW(0, u"KyvSdlTestMinClass", u"KyvXvfbMin", WS_OVERLAPPEDWINDOW, 400,
                                 300, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(sized, nullptr);
    ShowWindow(sized, SW_SHOW);
    Pump();
    auto native = static_cast<::Window>(GetNativeWindowId(sized));
    ASSERT_NE(native, 0u);
    EXPECT_TRUE(ServerHasMinimumSize(server.Display, native, 320, 180));
    EXPECT_TRUE(DestroyWindow(sized));
    Pump();
  }

  // The GUI thread waiting for messages sleeps until one comes: it is not woken again and again
  // while nothing comes, and a post from another thread or an X event (an exposure another
  // client asks for) ends its wait.
  {
    auto native = static_cast<::Window>(GetNativeWindowId(h));
    ASSERT_NE(native, 0u);
    auto sleeps = [] {
      rusage use{};
      getrusage(RUSAGE_THREAD, &use);
      return use.ru_nvcsw;
    };
    // Whatever the server still had to tell has come.
    while (MsgWaitForMultipleObjectsEx(0, nullptr, 200, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
           WAIT_OBJECT_0)
      Pump();
    const long before = sleeps();
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 300, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
              WAIT_TIMEOUT);
    EXPECT_LT(sleeps() - before, 10) << "the wait woke to look for input";

    std::thread poster([h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      PostMessageW(h, WM_APP + 5, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
              WAIT_OBJECT_0);
    poster.join();
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, h, WM_APP + 5, WM_APP + 5, PM_REMOVE));

    ::Display* other = XOpenDisplay(server.Display.c_str());
    ASSERT_NE(other, nullptr);
    XClearArea(other, native, 0, 0, 0, 0, True);
    XFlush(other);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
              WAIT_OBJECT_0);
    EXPECT_TRUE(PeekMessageW(&msg, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    Pump();

    // Looking at the queue again and again while the server sends nothing does not read the
    // connection each time; what the server sends is still found by the next looks.
    gReads = 0;
    gCountReads = true;
    for (int i = 0; i < 300; ++i) EXPECT_FALSE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
    gCountReads = false;
    EXPECT_LT(gReads, 30) << "reads of the X connection in 300 looks at an empty queue";
    XClearArea(other, native, 0, 0, 0, 0, True);
    XFlush(other);
    bool painted = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(5);
         !painted && Clock::now() < deadline;)
      painted = PeekMessageW(&msg, h, WM_PAINT, WM_PAINT, PM_NOREMOVE);
    EXPECT_TRUE(painted);
    Pump();
    XCloseDisplay(other);
  }

  // Without a window manager a shown window takes the X keyboard focus; when an owned popup that
  // took it hides, the focus goes back to its owner, not to nowhere.
  {
    HWND popup = CreateWindowExW(0, u"KyvSdlTestClass", u"KyvXvfbPopup", WS_POPUP, 80, 120, 100, 60,
                                 h, nullptr, nullptr, nullptr);
    ASSERT_NE(popup, nullptr);
    ShowWindow(popup, SW_SHOW);
    Pump();
    auto popupNative = static_cast<::Window>(GetNativeWindowId(popup));
    auto ownerNative = static_cast<::Window>(GetNativeWindowId(h));
    ASSERT_NE(popupNative, 0u);
    EXPECT_TRUE(ServerFocuses(server.Display, popupNative));
    ShowWindow(popup, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_TRUE(ServerFocuses(server.Display, ownerNative));
    DestroyWindow(popup);
  }

#endif

  EXPECT_TRUE(DestroyWindow(h));
  Pump();
#if KYV_HAVE_X11
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbRenamed", false));
  // Under a window manager, full screen goes through it, both ways, again and again; the window
  // stays in the state the window layer gave it.
  {
    const std::string manager = FindProgram("openbox");
    if (manager.empty()) KYV_SKIP_MISSING("no openbox installed: no test under a window manager");
    HWND managed =
        CreateWindowExW(0, u"KyvSdlTestClass", u"KyvXvfbManaged", WS_OVERLAPPEDWINDOW, normal.left,
                        normal.top, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(managed, nullptr);
    ShowWindow(managed, SW_SHOW);
    {
      kyvtest::ToolRun wm;
      ASSERT_TRUE(wm.Start({manager, "--sm-disable"}));
      ASSERT_TRUE(ServerHasWindowManager(server.Display));
      auto native = static_cast<::Window>(GetNativeWindowId(managed));
      ASSERT_NE(native, 0u);
      // Back from full screen at the place the window layer had for it before, as a form comes
      // back, the window is where it was, on the server and in the window layer, round after
      // round, not lower and to the right by the frame each time.
      // The window was shown before the window manager started: it is framed on its way.
      ASSERT_TRUE(ServerFrames(server.Display, native));
      const POINT before = SettledPlace(server.Display, native);
      RECT place{};
      GetWindowRect(managed, &place);
      // On its way to full screen the window goes straight to the display: it never lies at the
      // display's corner at its old size before the window manager tells it the full screen
      // (that place the window manager then also brought the window back to).
      ::Display* watcher = XOpenDisplay(server.Display.c_str());
      ASSERT_NE(watcher, nullptr);
      XSelectInput(watcher, native, StructureNotifyMask);
      XSync(watcher, False);
      for (int round = 0; round < 3; ++round) {
        goFullScreen(managed);
        EXPECT_TRUE(ServerKeepsFullScreen(server.Display, native, true, 1280, 1024))
            << "full screen, round " << round;
        ShowWindow(managed, SW_SHOWNORMAL);
        SetWindowLongPtrW(managed, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        SetWindowPos(managed, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        SetWindowPos(managed, nullptr, place.left, place.top, 320, 240, SWP_NOZORDER);
        // The window manager first puts the window back where it had it before full screen.
        const POINT after = PlaceComingTo(server.Display, native, before);
        EXPECT_EQ(after.x, before.x) << "round " << round;
        EXPECT_EQ(after.y, before.y) << "round " << round;
        RECT layer{};
        GetWindowRect(managed, &layer);
        EXPECT_EQ(layer.left, place.left) << "round " << round;
        EXPECT_EQ(layer.top, place.top) << "round " << round;
      }
      XSync(watcher, False);
      std::vector<std::string> told;
      while (XPending(watcher)) {
        XEvent e{};
        XNextEvent(watcher, &e);
        if (e.type == ConfigureNotify && e.xconfigure.send_event)
          told.push_back(std::to_string(e.xconfigure.x) + "," + std::to_string(e.xconfigure.y) +
                         " " + std::to_string(e.xconfigure.width) + "x" +
                         std::to_string(e.xconfigure.height));
      }
      XCloseDisplay(watcher);
      const auto fullScreenTold = std::find(told.begin(), told.end(), "0,0 1280x1024");
      EXPECT_NE(fullScreenTold, told.end());
      EXPECT_EQ(std::count(told.begin(), fullScreenTold, "0,0 320x240"), 0)
          << "the window manager told: " << ::testing::PrintToString(told);
      for (int round = 0; round < 2; ++round) {
        goFullScreen(managed);
        EXPECT_TRUE(ServerKeepsFullScreen(server.Display, native, true, 1280, 1024))
            << "full screen, round " << round;
        EXPECT_TRUE(IsZoomed(managed)) << "round " << round;
        goWindowed(managed);
        EXPECT_TRUE(ServerKeepsFullScreen(server.Display, native, false, 320, 240))
            << "window, round " << round;
        EXPECT_FALSE(IsZoomed(managed)) << "round " << round;
      }
      for (const bool byMapping : {false, true})
        comesBackAsItWas(managed, server.Display, true, byMapping, "under a window manager");
      switchedWhileMinimised(managed, server.Display, true, "under a window manager");
      EXPECT_TRUE(DestroyWindow(managed));
      holdAltEnter(u"KyvXvfbHeldManaged", server.Display, "under a window manager");
    }
  }
#endif
}
