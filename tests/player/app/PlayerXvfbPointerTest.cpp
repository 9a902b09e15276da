// The player program in a window on a private Xvfb server, without and with a window manager,
// used with the mouse as a person does (xdotool moves the pointer): the pointer comes back into
// the window after resting outside it for longer than the idle delay, and hovers a picture that
// carries an action. And the player's message boxes: one lies on the screen, centred on the
// player's window, and holds the keyboard; left alone with one up, the player's GUI thread sleeps
// until something happens. The pointer's shape is read from the server (XFixes).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if KYV_HAVE_XFIXES
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#endif

#include "tests/support/TestSupport.h"
#include "tests/support/XProperties.h"
#include "tests/support/Xvfb.h"

namespace kyvtest {
namespace {

#if KYV_HAVE_XFIXES

namespace fs = std::filesystem;
using PointerClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The demo show, with the changes the checks need, in a window of its own caption.
constexpr const char* PointerShowCaption = "PointerCheck";
// The height of the screen XvfbServer starts.
constexpr int ScreenHeight = 1024;
// The idle delay of the show in seconds, and how long the pointer rests outside: longer.
constexpr int IdleSeconds = 2;
constexpr auto RestOutside = 3500ms;

// The pointer as the server shows it: hidden when no pixel of its image is opaque; the hash
// tells one shape from another.
struct PointerShape {
  bool Read = false;
  bool Visible = false;
  std::uint64_t Hash = 0;
};

// A window's place on the screen, outer edges of its client area.
struct PlayerPlace {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Finds a viewable window, the window itself or one below it, that picked says is the one; 0
// when there is none.
template <typename Pick>
::Window FindViewableWhere(::Display* display, ::Window window, const Pick& picked) {
  XWindowAttributes a{};
  if (picked(window) && XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable)
    return window;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i)
    found = FindViewableWhere(display, children[i], picked);
  if (children) XFree(children);
  return found;
}

// Finds a viewable window with the title below the window; 0 when there is none.
::Window FindViewable(::Display* display, ::Window window, const std::string& title) {
  return FindViewableWhere(display, window, [&](::Window w) {
    char* name = nullptr;
    const bool match = XFetchName(display, w, &name) && name && title == name;
    if (name) XFree(name);
    return match;
  });
}

// Whether the process runs (it has not ended, reaped or not).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
  return line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] != 'Z';
}

// A forked copy of the process that runs (or has ended and is not yet waited for); 0 when none.
pid_t CopyOf(pid_t pid) {
  const auto nameOf = [](const std::string& id) {
    std::ifstream comm("/proc/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  };
  const std::string name = nameOf(std::to_string(pid));
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (std::string child; children >> child;)
      if (nameOf(child) == name) return static_cast<pid_t>(std::stol(child));
  }
  return 0;
}

// Finds a viewable dialog (by its window type) below the window; 0 when there is none.
::Window FindViewableDialog(::Display* display, ::Window window) {
  return FindViewableWhere(display, window, [&](::Window w) {
    return WindowListsAtom(display, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG");
  });
}

// Voluntary context switches of a thread so far: the times it went to sleep of its own accord.
long ThreadSleeps(pid_t pid, pid_t thread) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                       "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

class PlayerOnXvfb : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    Player.Kill();
    Manager.Kill();
    if (Connection) XCloseDisplay(Connection);
  }

  // Writes the demo show, lets edit change its project text, and starts the player on the
  // folder named (the show's, unless another is given) in a fresh server, under openbox when the
  // parameter says so; skips when a program is missing. What an earlier launch started ends.
  void Launch(const std::function<void(std::string&)>& edit, const char* folder = "show") {
    Player.Kill();
    Manager.Kill();
    if (Connection) XCloseDisplay(Connection);
    Connection = nullptr;
    Server.Stop();
    const std::string xvfb = FindProgram("Xvfb");
    Xdotool = FindProgram("xdotool");
    const std::string openbox = GetParam() ? FindProgram("openbox") : "";
    if (xvfb.empty() || Xdotool.empty() || (GetParam() && openbox.empty()))
      KYV_SKIP_MISSING("Xvfb, xdotool or openbox is not installed: no pointer test");
    const fs::path player = BuildDir() / "program" / "kyvplayer";
    const fs::path demo = BuiltTool("kyvdemo");
    if (!fs::exists(player) || !fs::exists(demo))
      GTEST_SKIP() << "the player or kyvdemo is not built";
    const fs::path show = Dir / "show";
    ASSERT_EQ(RunProgram({demo.string(), show.string(), "--slide-ms", "60000"}, 60000), 0);
    std::string project = ReadFileBytes(show / "Project.kyv");
    const std::size_t main = project.find("[Main]\r\n");
    ASSERT_NE(main, std::string::npos);
    project.insert(main + 8,
                   "opt_scr_full=0\r\nopt_scr_caption=" + std::string(PointerShowCaption) + "\r\n");
    edit(project);
    if (HasFatalFailure()) return;
    WriteFileBytes(show / "Project.kyv", project);
    ASSERT_TRUE(Server.Start(xvfb)) << "Xvfb did not start";
    Server.UseAsDisplay();
    Connection = XOpenDisplay(Server.Display.c_str());
    ASSERT_NE(Connection, nullptr);
    // Windows come and go between the questions about them: a window gone is no failure (Xlib's
    // own handler would end the test process).
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    if (GetParam()) {
      ASSERT_TRUE(Manager.Start({openbox, "--sm-disable"}));
      // openbox takes the root window's substructure redirection when it is up.
      bool managed = false;
      for (const auto deadline = PointerClock::now() + 20s;
           !managed && PointerClock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        XWindowAttributes a{};
        XGetWindowAttributes(Connection, DefaultRootWindow(Connection), &a);
        managed = (a.all_event_masks & SubstructureRedirectMask) != 0;
      }
      ASSERT_TRUE(managed) << "openbox did not start";
    }
    // What the player writes on standard error, its log with it, goes to a file the test reads.
    ASSERT_TRUE(
        Player.Start({"/bin/sh", "-c", "exec \"$0\" -filename \"$1\" -log 2>\"$2\"",
                      player.string(), (Dir / folder).string(), (Dir / "player.err").string()}));
  }

  // Waits until the engine has reported the show's first frame. The player places its window for
  // the show once more as the show opens, before that frame: a move made earlier can be undone.
  void WaitForTheFirstFrame() {
    for (const auto deadline = PointerClock::now() + 60s;
         ReadFileBytes(Dir / "player.err").find("first frame") == std::string::npos;
         std::this_thread::sleep_for(100ms)) {
      ASSERT_TRUE(Alive(Player.Pid())) << ReadFileBytes(Dir / "player.err");
      ASSERT_LT(PointerClock::now(), deadline)
          << "no first frame: " << ReadFileBytes(Dir / "player.err");
    }
  }

  // Escape to the box until it is answered. A box's process stuck on a lock that another thread
  // held at the fork (met under the sanitizers) is ended, saying so first; a box that never came
  // on the screen is shown anew, and the new box gets its Escape in turn. The box is answered
  // once no box is up, no copy of the player runs, and no copy was ended since.
  bool AnswerBoxWithEscape(::Window dialog) {
    const std::string stuck = "the message box's process is stuck";
    std::size_t ended = 0;
    pid_t pressed = 0;  // the copy whose box was given Escape
    for (const auto deadline = PointerClock::now() + 60s; PointerClock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
      // A box shown anew (a window id may come again with a new process) is given its Escape
      // once it has the keyboard, as a person sees it come.
      const pid_t copy = CopyOf(Player.Pid());
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(Connection, &focus, &revert);
      if (dialog && copy && copy != pressed && (!pressed || focus == dialog)) {
        if (RunProgram({Xdotool, "key", "Escape"}, 10000) != 0) return false;
        pressed = copy;
      }
      dialog = FindViewableDialog(Connection, DefaultRootWindow(Connection));
      if (dialog || CopyOf(Player.Pid())) continue;
      const std::string err = ReadFileBytes(Dir / "player.err");
      std::size_t now = 0;
      for (std::size_t at = err.find(stuck); at != std::string::npos; at = err.find(stuck, at + 1))
        ++now;
      if (now == ended) return true;
      ended = now;
    }
    return false;
  }

  // Waits for the viewable window of the title; 0 when it does not come within the time.
  ::Window WaitForWindow(const std::string& title, std::chrono::seconds limit) {
    for (const auto deadline = PointerClock::now() + limit; PointerClock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      if (::Window w = FindViewable(Connection, DefaultRootWindow(Connection), title)) return w;
    return 0;
  }

  PlayerPlace PlaceOf(::Window window) {
    PlayerPlace place;
    XWindowAttributes a{};
    ::Window child = 0;
    if (XGetWindowAttributes(Connection, window, &a) &&
        XTranslateCoordinates(Connection, window, DefaultRootWindow(Connection), 0, 0, &place.X,
                              &place.Y, &child)) {
      place.Width = a.width;
      place.Height = a.height;
    }
    return place;
  }

  // The window's place once it has held still for half a second (a window manager places a new
  // window in its own time, in steps); what was read last when it does not within 30 s.
  PlayerPlace SettledPlace(::Window window) {
    PlayerPlace last = PlaceOf(window);
    int still = 0;
    for (const auto deadline = PointerClock::now() + 30s;
         still < 10 && PointerClock::now() < deadline;) {
      std::this_thread::sleep_for(50ms);
      const PlayerPlace now = PlaceOf(window);
      still =
          now.X == last.X && now.Y == last.Y && now.Width == last.Width && now.Height == last.Height
              ? still + 1
              : 0;
      last = now;
    }
    return last;
  }

  PointerShape Pointer() {
    PointerShape shape;
    XFixesCursorImage* image = XFixesGetCursorImage(Connection);
    if (!image) return shape;
    shape.Read = true;
    shape.Hash = 1469598103934665603ull;
    for (int i = 0; i < image->width * image->height; ++i) {
      const auto pixel = static_cast<std::uint32_t>(image->pixels[i]);
      shape.Visible = shape.Visible || (pixel >> 24) != 0;
      shape.Hash = (shape.Hash ^ pixel) * 1099511628211ull;
    }
    XFree(image);
    return shape;
  }

  bool MoveTo(int x, int y) {
    return RunProgram({Xdotool, "mousemove", std::to_string(x), std::to_string(y)}, 10000) == 0;
  }

  // Moves to the point and a little beside it (two motions, so that what a move changes is
  // settled by the second), then reads the pointer once the player has had a moment.
  PointerShape HoverAt(int x, int y) {
    MoveTo(x, y);
    std::this_thread::sleep_for(100ms);
    MoveTo(x + 2, y);
    std::this_thread::sleep_for(300ms);
    return Pointer();
  }

  TempDir Dir;
  XvfbServer Server;
  ToolRun Manager;
  ToolRun Player;
  std::string Xdotool;
  ::Display* Connection = nullptr;  // the test's own, for reading the server
};

// The show's background picture carries an action; the title over the middle of the slide has
// none. The pointer hides after the idle delay of 2 s.
void HandAndIdleOptions(std::string& project) {
  const std::size_t main = project.find("[Main]\r\n");
  project.insert(
      main + 8, "opt_hidecursor=2\r\nopt_hc2_hideinterval=" + std::to_string(IdleSeconds) + "\r\n");
  const std::string picture = "object Background:Image\r\n";
  for (std::size_t at = project.find(picture); at != std::string::npos;
       at = project.find(picture, at + 1))
    project.insert(at + picture.size(), "Action=gotoslide(1)\r\n");
}

TEST_P(PlayerOnXvfb, ThePointerComesBackShownAfterRestingOutsideAndIsAHandOverAnAction) {
  ASSERT_NO_FATAL_FAILURE(Launch(HandAndIdleOptions));
  if (IsSkipped()) return;
  const ::Window window = WaitForWindow(PointerShowCaption, 60s);
  ASSERT_NE(window, 0u) << "no player window";
  const PlayerPlace p = SettledPlace(window);
  ASSERT_GT(p.Width, 200);
  const int midX = p.X + p.Width / 2, midY = p.Y + p.Height / 2;

  // Rested outside for longer than the idle delay, the pointer comes in shown and stays shown
  // within the delay, round after round.
  // The window is as wide as the server's screen: the pointer rests below or above it.
  const int outsideY = p.Y + p.Height + 60 < ScreenHeight ? p.Y + p.Height + 60 : p.Y - 60;
  ASSERT_GE(outsideY, 0) << "no room outside the window";
  for (int round = 0; round < 3; ++round) {
    HoverAt(p.X + 60 + round * 20, p.Y + 80);
    ASSERT_TRUE(MoveTo(midX, outsideY));
    std::this_thread::sleep_for(RestOutside);
    ASSERT_TRUE(MoveTo(p.X + 150 + round * 30, p.Y + p.Height - 150));
    const auto in = PointerClock::now();
    // Shown once the player has taken the motion, which a busy machine may take a while over;
    // read until then, within the idle delay (after it the pointer may hide again by right).
    // A machine too slow to read the pointer within the delay proves nothing.
    const auto idleEnd = in + std::chrono::seconds(IdleSeconds) - 300ms;
    PointerShape atOnce;
    bool readInTime = false;
    for (;; std::this_thread::sleep_for(20ms)) {
      atOnce = Pointer();
      readInTime = readInTime || PointerClock::now() < idleEnd;
      if ((atOnce.Read && atOnce.Visible) || PointerClock::now() >= idleEnd) break;
    }
    if (readInTime) {
      EXPECT_TRUE(atOnce.Read && atOnce.Visible) << "round " << round << ": hidden as it came in";
    }
    std::this_thread::sleep_until(std::max(in + 1000ms, PointerClock::now() + 200ms));
    const PointerShape later = Pointer();
    if (PointerClock::now() < idleEnd) {
      EXPECT_TRUE(later.Read && later.Visible) << "round " << round << ": hidden later";
    }
  }

  // Over the picture the pointer turns into a hand once the slide is on; over the title, which
  // has no action, it stays the arrow.
  PointerShape title, picture;
  for (const auto deadline = PointerClock::now() + 30s; PointerClock::now() < deadline;) {
    title = HoverAt(midX, midY);
    picture = HoverAt(p.X + 60, p.Y + 60);
    if (title.Visible && picture.Visible && title.Hash != picture.Hash) break;
  }
  EXPECT_TRUE(title.Visible && picture.Visible);
  EXPECT_NE(title.Hash, picture.Hash) << "the pointer over the picture with an action is the arrow";
}

// A show's command that is prohibited: the player says so in a message box of the window layer,
// which belongs to the player's window. The box lies on the screen, centred on the window, over a
// window larger and one smaller than the box (without a window manager the box's own process put
// it at the window's place counted twice: off the window, and for the small window partly off
// the screen; a window manager places it itself, near the middle of the window). It holds the
// keyboard: Escape answers it, the keyboard comes back to the window, and Escape closes the show.
TEST_P(PlayerOnXvfb, AMessageBoxLiesOnTheScreenCentredOnTheWindowAndTakesTheKeys) {
  constexpr int ScreenWidth = 1280;
  for (const auto& [width, height] : {std::pair{800, 450}, std::pair{320, 180}}) {
    SCOPED_TRACE(::testing::Message() << "a window of " << width << "x" << height);
    ASSERT_NO_FATAL_FAILURE(Launch([width = width, height = height](std::string& project) {
      const std::string size = "opt_scr_width=1280\r\nopt_scr_height=720\r\n";
      const std::size_t at = project.find(size);
      ASSERT_NE(at, std::string::npos);
      project.replace(at, size.size(),
                      "opt_withoutborder=0\r\nopt_scr_width=" + std::to_string(width) +
                          "\r\nopt_scr_height=" + std::to_string(height) + "\r\n");
      const std::size_t slide = project.find("[Slide1]\r\n");
      ASSERT_NE(slide, std::string::npos);
      project.insert(slide + 10, "Pers_RunApp=1\r\nRunAppFN=format c:\r\n");
    }));
    if (IsSkipped()) return;
    const ::Window window = WaitForWindow(PointerShowCaption, 60s);
    ASSERT_NE(window, 0u) << "no player window";
    // The box's place, read until it is centred on the window (exactly where the window layer
    // places it; within the window where a window manager does) or the time is up.
    PlayerPlace w, box;
    ::Window dialog = 0;
    bool centred = false;
    for (const auto deadline = PointerClock::now() + 60s;
         !centred && PointerClock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      dialog = FindViewableDialog(Connection, DefaultRootWindow(Connection));
      if (!dialog) continue;
      w = PlaceOf(window);
      box = PlaceOf(dialog);
      const int dx = box.X + box.Width / 2 - (w.X + w.Width / 2);
      const int dy = box.Y + box.Height / 2 - (w.Y + w.Height / 2);
      centred = GetParam() ? std::abs(dx) < w.Width / 2 && std::abs(dy) < w.Height / 2
                           : std::abs(dx) <= 1 && std::abs(dy) <= 1;
    }
    ASSERT_NE(dialog, 0u) << "no box";
    EXPECT_TRUE(centred) << "the box is at " << box.X << "," << box.Y << " " << box.Width << "x"
                         << box.Height << ", the window at " << w.X << "," << w.Y << " " << w.Width
                         << "x" << w.Height;
    EXPECT_TRUE(box.X >= 0 && box.Y >= 0 && box.X + box.Width <= ScreenWidth &&
                box.Y + box.Height <= ScreenHeight)
        << "the box is at " << box.X << "," << box.Y << " " << box.Width << "x" << box.Height;
    // Escape goes to the box however long the box took to come: it is gone, the show runs on.
    ASSERT_TRUE(AnswerBoxWithEscape(dialog))
        << "Escape did not answer the box: " << ReadFileBytes(Dir / "player.err");
    ASSERT_TRUE(Alive(Player.Pid())) << "Escape went to the show instead of the box";
    bool back = false;
    for (const auto deadline = PointerClock::now() + 30s; !back && PointerClock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(Connection, &focus, &revert);
      back = focus == window;
    }
    ASSERT_TRUE(back) << "the keyboard did not come back to the window";
    ASSERT_EQ(RunProgram({Xdotool, "key", "Escape"}, 10000), 0);
    EXPECT_EQ(Player.Wait(30000), 0);
  }
}

// The player's drawn boxes belong to its window: the question before a show's program starts and
// the error box of a show that cannot be found (a click on a picture that runs it) are dialogs
// transient for the player's window, which is transient for nothing. Under a window manager the
// box lies with its frame on the screen over a window near the screen's lower right corner, and
// minimising the box minimises the player's window with it (a player left waiting behind a box
// nobody could see took no click and no key).
TEST_P(PlayerOnXvfb, ABoxIsADialogOfThePlayersWindowAndLiesWithItsFrameOnTheScreen) {
  constexpr int Width = 1280, Height = 720;
  const struct {
    bool Question;
    int Width, Height, X, Y;
  } cases[] = {
      {true, 640, 360, 320, 180},
      {false, 640, 360, 960, 540},
      {false, 800, 450, 880, 495},
      {false, 320, 180, 1120, 630},
  };
  Server.Size = std::to_string(Width) + "x" + std::to_string(Height);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.Question ? "the question" : "the error box") << " over "
                                      << c.Width << "x" << c.Height << " at " << c.X << "," << c.Y);
    ASSERT_NO_FATAL_FAILURE(Launch([&](std::string& project) {
      const std::string size = "opt_scr_width=1280\r\nopt_scr_height=720\r\n";
      const std::size_t at = project.find(size);
      ASSERT_NE(at, std::string::npos);
      project.replace(at, size.size(),
                      "opt_scr_width=" + std::to_string(c.Width) +
                          "\r\nopt_scr_height=" + std::to_string(c.Height) + "\r\n");
      if (c.Question) {
        const std::size_t slide = project.find("[Slide1]\r\n");
        ASSERT_NE(slide, std::string::npos);
        project.insert(slide + 10,
                       "Pers_RunApp=1\r\nRunAppFN=touch " + (Dir / "MARK").string() + "\r\n");
        return;
      }
      const std::string picture = "object Background:Image\r\n";
      for (std::size_t o = project.find(picture); o != std::string::npos;
           o = project.find(picture, o + 1))
        project.insert(o + picture.size(),
                       "Action=runpresentation(\"" + (Dir / "missing.kyshow").string() + "\")\r\n");
    }));
    if (IsSkipped()) return;
    const ::Window window = WaitForWindow(PointerShowCaption, 60s);
    ASSERT_NE(window, 0u) << "no player window";
    const std::string title = c.Question ? "KYV Player" : "kyvplayer Error";
    ::Window box = 0;
    if (c.Question) {
      box = WaitForWindow(title, 60s);
    } else {
      ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
      ASSERT_EQ(RunProgram({Xdotool, "windowmove", "--sync", std::to_string(window),
                            std::to_string(c.X), std::to_string(c.Y)},
                           20000),
                0);
      // The player takes no click for a while after it made its window: clicked until the box
      // comes.
      for (const auto deadline = PointerClock::now() + 60s; !box && PointerClock::now() < deadline;
           box = WaitForWindow(title, 2s))
        ASSERT_EQ(RunProgram({Xdotool, "mousemove", "--window", std::to_string(window), "20",
                              std::to_string(c.Height - 20), "click", "1"},
                             10000),
                  0);
    }
    ASSERT_NE(box, 0u) << "no box: " << ReadFileBytes(Dir / "player.err");
    if (!c.Question) {
      // The box came over the window where it was moved, not over the centre of the screen.
      const PlayerPlace w = PlaceOf(window);
      ASSERT_TRUE(w.X == c.X && w.Y == c.Y) << "the window is at " << w.X << "," << w.Y;
    }
    const auto transientFor = [&](::Window w) {
      ::Window owner = 0;
      return XGetTransientForHint(Connection, w, &owner) ? owner : ::Window{0};
    };
    EXPECT_EQ(transientFor(box), window);
    EXPECT_TRUE(
        WindowListsAtom(Connection, box, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_EQ(transientFor(window), 0u) << "the player's window is transient";
    // Where the box and its frame came to rest.
    const PlayerPlace place = SettledPlace(box);
    long frame[4] = {0, 0, 0, 0};  // left, right, top, bottom
    {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(Connection, box, XInternAtom(Connection, "_NET_FRAME_EXTENTS", False),
                             0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                             &data) == Success &&
          data && format == 32 && count == 4)
        std::copy_n(reinterpret_cast<const long*>(data), 4, frame);
      if (data) XFree(data);
    }
    EXPECT_TRUE(place.X - frame[0] >= 0 && place.Y - frame[2] >= 0 &&
                place.X + place.Width + frame[1] <= Width &&
                place.Y + place.Height + frame[3] <= Height)
        << "the box is at " << place.X << "," << place.Y << " " << place.Width << "x"
        << place.Height << ", its frame " << frame[0] << "," << frame[1] << "," << frame[2] << ","
        << frame[3];
    if (!GetParam() || !c.Question) continue;
    ASSERT_EQ(RunProgram({Xdotool, "windowminimize", std::to_string(box)}, 10000), 0);
    const auto viewable = [&](::Window w) {
      XWindowAttributes a{};
      return XGetWindowAttributes(Connection, w, &a) && a.map_state == IsViewable;
    };
    for (const auto deadline = PointerClock::now() + 20s;
         viewable(box) && PointerClock::now() < deadline;)
      std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(viewable(box)) << "the box was not minimised";
    bool alone = true;
    for (const auto deadline = PointerClock::now() + 20s; alone && PointerClock::now() < deadline;
         std::this_thread::sleep_for(50ms))
      alone = viewable(window);
    EXPECT_FALSE(alone) << "the player's window is left alone on the screen, its box minimised";
    EXPECT_FALSE(fs::exists(Dir / "MARK"));
  }
}

// With the error box of a show that cannot be found up and nothing happening (the pointer away
// from the box), the GUI thread sleeps until something comes: not a wake-up a millisecond.
TEST_P(PlayerOnXvfb, AnErrorBoxLeftAloneLetsTheGuiThreadSleep) {
  ASSERT_NO_FATAL_FAILURE(Launch([](std::string&) {}, "missing"));
  if (IsSkipped()) return;
  ASSERT_NE(WaitForWindow("kyvplayer Error", 60s), 0u) << "no box";
  ASSERT_TRUE(MoveTo(0, 0));
  std::this_thread::sleep_for(1s);  // drawn and settled
  const pid_t pid = Player.Pid();
  const long before = ThreadSleeps(pid, pid);
  const auto start = PointerClock::now();
  std::this_thread::sleep_for(2s);
  const long sleeps = ThreadSleeps(pid, pid) - before;
  const double seconds = std::chrono::duration<double>(PointerClock::now() - start).count();
  ASSERT_GE(before, 0);
  EXPECT_LT(sleeps / seconds, 10) << sleeps << " wake-ups in " << seconds << " s";
}

// Xlib defines Bool as a macro: the values are listed.
INSTANTIATE_TEST_SUITE_P(WindowManager, PlayerOnXvfb, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Openbox") : std::string("None");
                         });

#else

TEST(PlayerOnXvfb, NeedsXfixes) {
  KYV_SKIP_MISSING("built without the XFixes headers: no pointer test on a real server");
}

#endif

}  // namespace
}  // namespace kyvtest
