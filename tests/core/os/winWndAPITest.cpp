/*
 * Checks the window gateway: subclassing through a list of hooks, showing, texts, bounds and the
 * hidden TDumbWindow. In the subclassing tests BaseProc, Handler and ForeignProc append to the
 * shared Trace, so its entries show which procedures a message reached and in what order. SetUp
 * creates a new window and empties Trace; TearDown destroys that window if it still exists and
 * expects the global list WndHooks to be empty. The tests run on the main thread, which
 * subclassing demands, and one of them checks that another thread is refused.
 */
#include "core/os/winWndAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/os/winDumbWindow.h"
#include "platform/os/WinSync.h"

using namespace kyv;

namespace {

std::vector<std::string> Trace;

win::LRESULT BaseProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  // Only user messages and the two destroy messages are logged; those sent on creation, showing or
  // moving would clutter Trace. The numbers seen in the expected traces are 1024 for WM_USER, 2
  // for WM_DESTROY and 130 for WM_NCDESTROY.
  if (msg >= win::WM_USER || msg == win::WM_DESTROY || msg == win::WM_NCDESTROY)
    Trace.push_back("base " + std::to_string(msg));
  // BaseProc answers WM_USER with 1 and Handler with 2, so the result of SendMessage alone tells
  // who handled it.
  if (msg == win::WM_USER) return 1;
  return win::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A procedure put on top of the gateway's hook by someone else.
win::WNDPROC ForeignPrev = nullptr;
// Passes each message on to the procedure it replaced, so ForeignPrev must be set before the first
// message arrives here.
win::LRESULT ForeignProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (msg >= win::WM_USER) Trace.push_back("foreign " + std::to_string(msg));
  return win::CallWindowProcW(ForeignPrev, hwnd, msg, wParam, lParam);
}

// Receives messages through a bound TWndMethod. What it returns is the final answer, even 0: the
// traces show no "base" entry for a message that a Handler took.
struct Handler {
  std::string Name;
  std::int32_t Handle(TWndMessage& m) {
    if (m.Msg >= win::WM_USER || m.Msg == win::WM_DESTROY || m.Msg == win::WM_NCDESTROY)
      Trace.push_back(Name + " " + std::to_string(m.Msg));
    return m.Msg == win::WM_USER ? 2 : 0;
  }
};

// Counts the nodes of all windows, since WndHooks is one global list. A node left behind by a
// hidden window would show up here too.
int HookCount() {
  int n = 0;
  for (TWndHook* h = WndHooks; h; h = h->Next) ++n;
  return n;
}

class WndAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gateway's start-up recorded this (the main) thread: subclassing is allowed here.
    ASSERT_EQ(GuiThreadID, win::GetCurrentThreadId());
    // The static local registers the class once per process; registering the same name a second
    // time would fail.
    static bool registered = [] {
      win::WNDCLASSW wc;
      wc.lpfnWndProc = BaseProc;
      wc.lpszClassName = u"KyvWndAPITest";
      return WndAPI().RegisterClass(wc) != 0;
    }();
    ASSERT_TRUE(registered);
    Trace.clear();
    TWndCreateParams p;
    p.ClassName = u"KyvWndAPITest";
    p.Style = win::WS_POPUP;
    p.X = 100;
    p.Y = 50;
    p.Width = 200;
    p.Height = 100;
    Window = WndAPI().CreateWindow(p, nullptr);
    ASSERT_NE(Window, nullptr);
  }
  void TearDown() override {
    // Some tests destroy the window themselves, so it is checked first.
    if (win::IsWindow(Window)) WndAPI().DestroyWindow(Window);
    EXPECT_EQ(HookCount(), 0);
  }
  // Reads the procedure now installed in the window, which shows whether the hook is in place or
  // has been taken out.
  win::LONG_PTR CurrentProc() { return WndAPI().GetWindowLong(Window, win::GWLP_WNDPROC); }
  win::HWND Window = nullptr;
};

}  // namespace

TEST_F(WndAPITest, SubclassHandsMessagesToTheMethodAndUnsubclassRestores) {
  Handler h{"m"};
  // The caller has to keep the returned procedure, because UnsubclassWindow needs it to restore
  // the window.
  win::WNDPROC prev =
      TWndAPI::SubclassWindow(Window, TWndMethod::Bind<Handler, &Handler::Handle>(&h));
  EXPECT_EQ(prev, &BaseProc);
  EXPECT_EQ(CurrentProc(), reinterpret_cast<win::LONG_PTR>(&WndHookProc));
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 2);
  EXPECT_EQ(HookCount(), 1);
  TWndAPI::UnsubclassWindow(Window, prev);
  EXPECT_EQ(HookCount(), 0);
  EXPECT_EQ(CurrentProc(), reinterpret_cast<win::LONG_PTR>(&BaseProc));
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 1);
  // Two sends give two entries: the method ended the first message, and the second went straight
  // to BaseProc.
  EXPECT_EQ(Trace, (std::vector<std::string>{"m 1024", "base 1024"}));
}

TEST_F(WndAPITest, DestroyRestoresThePreviousProcedureDuringWmDestroy) {
  Handler h{"m"};
  TWndAPI::SubclassWindow(Window, TWndMethod::Bind<Handler, &Handler::Handle>(&h));
  // There is no unsubclass call, so destroying the window has to remove the node. BaseProc never
  // logs message 2, because the method answered it.
  WndAPI().DestroyWindow(Window);
  // The method sees WM_DESTROY; WM_NCDESTROY already reaches the restored procedure.
  EXPECT_EQ(Trace, (std::vector<std::string>{"m 2", "base 130"}));
  EXPECT_EQ(HookCount(), 0);
}

TEST_F(WndAPITest, UnsubclassUnderAForeignProcedureKeepsThePassiveNodeUntilItCanLeave) {
  Handler h{"m"};
  win::WNDPROC prev =
      TWndAPI::SubclassWindow(Window, TWndMethod::Bind<Handler, &Handler::Handle>(&h));
  // The chain is now ForeignProc, then WndHookProc, then BaseProc.
  ForeignPrev = reinterpret_cast<win::WNDPROC>(WndAPI().SetWindowLong(
      Window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&ForeignProc)));
  EXPECT_EQ(ForeignPrev, &WndHookProc);
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 2);

  // Writing BaseProc into the window now would cut out ForeignProc, which still calls WndHookProc
  // through ForeignPrev. The node therefore stays in the list and only loses its method.
  TWndAPI::UnsubclassWindow(Window, prev);
  ASSERT_EQ(HookCount(), 1);
  EXPECT_FALSE(WndHooks->Method.Assigned());
  // The passive node passes messages to the procedure before it and stays while the foreign
  // procedure is on top.
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 1);
  EXPECT_EQ(HookCount(), 1);
  // Once the foreign procedure is gone, the next message lets the node leave.
  WndAPI().SetWindowLong(Window, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(ForeignPrev));
  // This message still enters through WndHookProc, which passes it to BaseProc and then takes the
  // node out, so BaseProc is installed directly afterwards.
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 1);
  EXPECT_EQ(HookCount(), 0);
  EXPECT_EQ(CurrentProc(), reinterpret_cast<win::LONG_PTR>(&BaseProc));
  EXPECT_EQ(Trace, (std::vector<std::string>{"foreign 1024", "m 1024", "foreign 1024", "base 1024",
                                             "base 1024"}));
}

TEST_F(WndAPITest, StackedSubclassesAnswerNewestFirst) {
  Handler a{"a"}, b{"b"};
  win::WNDPROC prevA =
      TWndAPI::SubclassWindow(Window, TWndMethod::Bind<Handler, &Handler::Handle>(&a));
  win::WNDPROC prevB =
      TWndAPI::SubclassWindow(Window, TWndMethod::Bind<Handler, &Handler::Handle>(&b));
  // Both subclasses share the one procedure WndHookProc, so the second finds it already installed.
  // What sets them apart is their nodes in the list.
  EXPECT_EQ(prevB, &WndHookProc);
  // Handler returns 0 for 1025, yet the message does not travel on to a: only the newest method
  // sees it.
  WndAPI().SendMessage(Window, win::WM_USER + 1, 0, 0);
  TWndAPI::UnsubclassWindow(Window, prevB);
  EXPECT_EQ(HookCount(), 1);
  WndAPI().SendMessage(Window, win::WM_USER + 1, 0, 0);
  // Unsubclassing out of order is a programming error.
  EXPECT_THROW(TWndAPI::UnsubclassWindow(Window, &ForeignProc), EAssertionFailed);
  // The refused call must have left the node of a in place, since this correct call still
  // succeeds.
  TWndAPI::UnsubclassWindow(Window, prevA);
  WndAPI().SendMessage(Window, win::WM_USER + 1, 0, 0);
  EXPECT_EQ(Trace, (std::vector<std::string>{"b 1025", "a 1025", "base 1025"}));
}

TEST_F(WndAPITest, AMethodThatUnsubclassesWhileHandlingIsSafe) {
  struct SelfRemover {
    win::HWND Window;
    win::WNDPROC Prev = nullptr;
    std::int32_t Handle(TWndMessage& m) {
      // Prev is already set by then, because WM_USER is sent only after SubclassWindow has
      // returned.
      if (m.Msg == win::WM_USER) TWndAPI::UnsubclassWindow(Window, Prev);
      return 5;
    }
  } remover{Window};
  remover.Prev = TWndAPI::SubclassWindow(
      Window, TWndMethod::Bind<SelfRemover, &SelfRemover::Handle>(&remover));
  // The node is removed in the middle of its own call, and the method's 5 must still reach the
  // sender.
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 5);
  EXPECT_EQ(HookCount(), 0);
  EXPECT_EQ(WndAPI().SendMessage(Window, win::WM_USER, 0, 0), 1);
}

TEST_F(WndAPITest, SubclassingIsForTheMainThreadAndExistingWindows) {
  Handler h{"m"};
  auto method = TWndMethod::Bind<Handler, &Handler::Handle>(&h);
  // This handle value belongs to no window.
  EXPECT_THROW(TWndAPI::SubclassWindow(reinterpret_cast<win::HWND>(0x7654321), method),
               EAssertionFailed);
  bool threw = false;
  // An exception leaving a thread function would end the process, so the assertion is caught
  // inside the thread. join() comes before threw is read.
  std::thread([&] {
    try {
      TWndAPI::SubclassWindow(Window, method);
    } catch (const EAssertionFailed& e) {
      threw = std::string(e.what()).find("winWndAPI") != std::string::npos;
    }
  }).join();
  EXPECT_TRUE(threw);
}

TEST_F(WndAPITest, ShowWindowImmediateOrRemembered) {
  // With false as the last argument, state 1 is only remembered: the placement says maximised
  // while the window stays hidden and unzoomed.
  EXPECT_TRUE(WndAPI().ShowWindow(Window, 1, false));
  win::WINDOWPLACEMENT wp;
  // GetWindowPlacement needs the length filled in before the call.
  wp.length = sizeof wp;
  win::GetWindowPlacement(Window, &wp);
  EXPECT_EQ(wp.showCmd, static_cast<win::UINT>(win::SW_MAXIMIZE));
  EXPECT_FALSE(win::IsWindowVisible(Window));
  EXPECT_FALSE(win::IsZoomed(Window));
  WndAPI().ShowWindow(Window, 4, true);
  EXPECT_TRUE(win::IsWindowVisible(Window));
  // State 12 is refused with false.
  EXPECT_FALSE(WndAPI().ShowWindow(Window, 12, true));
}

TEST_F(WndAPITest, TextsAndBuffers) {
  // The old content must go even when the window has no text.
  std::u16string text = u"stale";
  WndAPI().GetWindowText(text, Window);
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(WndAPI().SetWindowText(Window, u"Hidden \u00E9"));
  WndAPI().GetWindowText(text, Window);
  EXPECT_EQ(text, u"Hidden \u00E9");

  // Empty text gives a null pointer, not an empty buffer, so callers have to expect null.
  EXPECT_EQ(WndAPI().StrToWideChars(u""), nullptr);
  char16_t* buffer = WndAPI().StrToWideChars(u"abc");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[3], 0);
  // A count of 2 takes "ab"; -1 reads up to the terminating zero and takes "abc".
  WndAPI().WideCharsToStr(text, buffer, 2);
  EXPECT_EQ(text, u"ab");
  WndAPI().WideCharsToStr(text, buffer, -1);
  EXPECT_EQ(text, u"abc");
  // The buffer belongs to the caller and goes back through FreeWideChars.
  WndAPI().FreeWideChars(buffer);
}

TEST_F(WndAPITest, WindowBounds) {
  TRect r;
  WndAPI().GetWindowBounds(r, Window);
  // Bounds are edges, not sizes: 100 + 200 = 300 and 50 + 100 = 150.
  EXPECT_EQ(r, (TRect{100, 50, 300, 150}));
  WndAPI().ShowWindow(Window, 2, true);  // minimised: the normal position counts
  WndAPI().GetWindowBounds(r, Window);
  EXPECT_EQ(r, (TRect{100, 50, 300, 150}));

  TWndCreateParams p;
  p.ClassName = u"KyvWndAPITest";
  p.Style = win::WS_CHILD;
  p.X = 7;
  p.Y = 8;
  p.Width = 20;
  p.Height = 10;
  p.Parent = Window;
  WndAPI().ShowWindow(Window, 3, true);
  win::HWND child = WndAPI().CreateWindow(p, nullptr);
  ASSERT_NE(child, nullptr);
  WndAPI().GetWindowBounds(r, child);
  // A child's bounds count from its parent: 7 + 20 = 27 and 8 + 10 = 18, with nothing added for
  // where the parent stands on the screen.
  EXPECT_EQ(r, (TRect{7, 8, 27, 18}));
}

namespace {

// Notes the number of every message it gets and answers WM_USER + 9 by itself with 77; the rest
// goes to the inherited procedure.
struct RecordingDumbWindow : TDumbWindow {
  std::vector<std::uint32_t> Messages;
  bool HandleSetAtFirstMessage = false;
  void WndProc(TDumbMessage& msg) override {
    // This test must come before push_back, because an empty list is what marks the first message.
    if (Messages.empty()) HandleSetAtFirstMessage = Handle != nullptr;
    Messages.push_back(msg.Msg);
    if (msg.Msg == win::WM_USER + 9) {
      msg.Result = 77;
      return;
    }
    TDumbWindow::WndProc(msg);
  }
};

}  // namespace

TEST_F(WndAPITest, HiddenWindowGetsItsFirstMessageThroughTheHook) {
  auto dumb = MakeRef<RecordingDumbWindow>();
  EXPECT_EQ(dumb->Handle, nullptr);
  dumb->HandleNeeded();
  ASSERT_NE(dumb->Handle, nullptr);
  EXPECT_NE(DumbWindowClassAtom, 0);
  // CreatingDumbWindow must be null again once the window exists.
  EXPECT_EQ(CreatingDumbWindow, nullptr);
  ASSERT_FALSE(dumb->Messages.empty());
  EXPECT_EQ(dumb->Messages.front(), win::WM_NCCREATE);
  EXPECT_TRUE(dumb->HandleSetAtFirstMessage);
  EXPECT_EQ(dumb->Messages[1], win::WM_CREATE);
  EXPECT_EQ(dumb->SubclassedWindow, dumb->Handle);
  // The hook sits on top of DumbWindowCreateProc, which it therefore reports as the previous
  // procedure.
  EXPECT_EQ(dumb->PrevProc, &DumbWindowCreateProc);
  EXPECT_EQ(WndAPI().SendMessage(dumb->Handle, win::WM_USER + 9, 0, 0), 77);

  // SetBounds takes edges: a height of 70 from top 20 would put the bottom at 90, not 70.
  dumb->SetBounds(10, 20, 110, 70);
  win::RECT r;
  win::GetWindowRect(dumb->Handle, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 70);
  EXPECT_FALSE(win::IsWindowVisible(dumb->Handle));

  // The handle is copied, because the object that holds it is gone after the next line.
  win::HWND h = dumb->Handle;
  dumb = {};  // releases: the window goes and the hook with it
  EXPECT_FALSE(win::IsWindow(h));
}

TEST_F(WndAPITest, HiddenWindowDestroyedFromOutside) {
  auto dumb = MakeRef<RecordingDumbWindow>();
  dumb->HandleNeeded();
  win::HWND h = dumb->Handle;
  // The window is destroyed behind the object's back, yet the object must clear its Handle and
  // leave the hook list.
  EXPECT_TRUE(win::DestroyWindow(h));
  EXPECT_EQ(dumb->Handle, nullptr);
  // WM_NCDESTROY never arrives here, since the previous procedure is restored during WM_DESTROY.
  EXPECT_EQ(dumb->Messages.back(), win::WM_DESTROY);
  EXPECT_EQ(HookCount(), 0);
  dumb = {};  // only clears its fields
  // A second hidden window reuses the registered class.
  auto other = MakeRef<RecordingDumbWindow>();
  other->HandleNeeded();
  EXPECT_NE(other->Handle, nullptr);
}
