// Input, painting and timers of the window layer, driven through the headless backend's
// injection as a person would drive a window.
#include "platform/window/WinInput.h"

#include <gtest/gtest.h>

#include <chrono>

#include <vector>

#include "platform/os/WinTime.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInternal.h"
#include "platform/window/WinUser.h"

using namespace win;

namespace {

std::vector<MSG>* SeenInput = nullptr;
LRESULT ActivateAnswer = MA_ACTIVATE;

LRESULT InputRecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (SeenInput) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    SeenInput->push_back(m);
  }
  if (msg == WM_MOUSEACTIVATE) return ActivateAnswer;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeInputWindow(bool doubleClicks, int x = 100, int y = 100) {
  static bool registered = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = InputRecordingProc;
    wc.lpszClassName = u"KyvInputPlain";
    RegisterClassW(&wc);
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = u"KyvInputDbl";
    RegisterClassW(&wc);
    return true;
  }();
  (void)registered;
  HWND h = CreateWindowExW(0, doubleClicks ? u"KyvInputDbl" : u"KyvInputPlain", u"", WS_POPUP, x, y,
                           200, 100, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(h, nullptr);
  return h;
}

// Every message the thread's queue hands out now (WM_PAINT and due timers included), each
// translated and dispatched.
std::vector<MSG> DrainInput() {
  std::vector<MSG> got;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    got.push_back(msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (got.size() > 1000) break;
  }
  return got;
}

std::vector<UINT> Numbers(const std::vector<MSG>& list, UINT first, UINT last) {
  std::vector<UINT> n;
  for (const MSG& m : list)
    if (m.message >= first && m.message <= last) n.push_back(m.message);
  return n;
}

DWORD FakeNow = 1000;
DWORD FakeClock() {
  return FakeNow;
}

}  // namespace

TEST(WinInput, DoubleClicksNeedTheClassStyleTimeAndPlace) {
  HWND dbl = MakeInputWindow(true);
  HWND plain = MakeInputWindow(false);
  DrainInput();
  // Three clicks: at x1, then twice at x2.
  auto clicks = [](HWND h, int x1, int x2) {
    for (int x : {x1, x2, x2}) {
      InjectMouseButton(h, 1, true, x, 10);
      InjectMouseButton(h, 1, false, x, 10);
    }
    return Numbers(DrainInput(), WM_LBUTTONDOWN, WM_LBUTTONDBLCLK);
  };
  const UINT D = WM_LBUTTONDOWN, U = WM_LBUTTONUP, C = WM_LBUTTONDBLCLK;
  // Within two pixels: a double click, and the third click starts a new pair.
  EXPECT_EQ(clicks(dbl, 10, 11), (std::vector<UINT>{D, U, C, U, D, U}));
  // Too far apart for the first pair; the second is a double click.
  EXPECT_EQ(clicks(dbl, 100, 140), (std::vector<UINT>{D, U, D, U, C, U}));
  // Without CS_DBLCLKS, never.
  EXPECT_EQ(clicks(plain, 10, 10), (std::vector<UINT>{D, U, D, U, D, U}));

  // The time limit, on the replaceable clock.
  auto before = SetMillisecondSource(FakeClock);
  InjectMouseButton(dbl, 3, true, 5, 5);
  InjectMouseButton(dbl, 3, false, 5, 5);
  FakeNow += GetDoubleClickTime() + 1;
  InjectMouseButton(dbl, 3, true, 5, 5);
  InjectMouseButton(dbl, 3, false, 5, 5);
  SetMillisecondSource(before);
  EXPECT_EQ(Numbers(DrainInput(), WM_MBUTTONDOWN, WM_MBUTTONDBLCLK),
            (std::vector<UINT>{WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP}));
  DestroyWindow(dbl);
  DestroyWindow(plain);
}

TEST(WinInput, MouseMessagesCarryClientPointsKeysAndGoToTheCapture) {
  HWND a = MakeInputWindow(false, 100, 100);
  HWND b = MakeInputWindow(false, 400, 100);
  DrainInput();
  InjectKey(a, VK_LSHIFT, true);
  InjectMouseButton(a, 2, true, 7, 9);
  auto got = DrainInput();
  ASSERT_FALSE(Numbers(got, WM_RBUTTONDOWN, WM_RBUTTONDOWN).empty());
  for (const MSG& m : got) {
    if (m.message != WM_RBUTTONDOWN) continue;
    EXPECT_EQ(m.hwnd, a);
    EXPECT_EQ(m.wParam, MK_RBUTTON | MK_SHIFT);
    EXPECT_EQ(m.lParam, MakeLParam(7, 9));
  }
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 107);
  EXPECT_EQ(cursor.y, 109);
  InjectMouseButton(a, 2, false, 7, 9);
  InjectKey(a, VK_LSHIFT, false);

  std::vector<MSG> log;
  SeenInput = &log;
  EXPECT_EQ(SetCapture(a), nullptr);
  InjectMouseMove(b, 5, 6);  // over b, but a holds the capture: a's client coordinates
  DrainInput();
  EXPECT_EQ(SetCapture(b), a);
  ReleaseCapture();
  SeenInput = nullptr;
  bool moved = false;
  std::vector<HWND> lostCapture;
  for (const MSG& m : log) {
    if (m.message == WM_MOUSEMOVE) {
      moved = true;
      EXPECT_EQ(m.hwnd, a);
      EXPECT_EQ(m.lParam, MakeLParam(305, 6));
    }
    if (m.message == WM_CAPTURECHANGED) lostCapture.push_back(m.hwnd);
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(lostCapture, (std::vector<HWND>{a, b}));
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(WinInput, WheelFractionsAccumulateIntoWheelDeltaUnits) {
  HWND h = MakeInputWindow(false);
  DrainInput();
  struct Case {
    float Notches;
    int Delta;  // 0: no message
  };

  // Whole deltas go out at once (a notch is 120); what is left below one unit waits.
  const Case cases[] = {{0.25f, 30}, {0.004f, 0}, {0.005f, 1}, {-2.5f, -300}, {0.75f, 90}};
  for (const Case& c : cases) {
    InjectWheel(h, c.Notches, 20, 30);
    auto got = DrainInput();
    auto wheel = Numbers(got, WM_MOUSEWHEEL, WM_MOUSEWHEEL);
    if (c.Delta == 0) {
      EXPECT_TRUE(wheel.empty()) << c.Notches;
      continue;
    }
    ASSERT_EQ(wheel.size(), 1u) << c.Notches;
    for (const MSG& m : got) {
      if (m.message != WM_MOUSEWHEEL) continue;
      EXPECT_EQ(static_cast<std::int16_t>(m.wParam >> 16), c.Delta) << c.Notches;
      EXPECT_EQ(m.lParam, MakeLParam(120, 130));  // screen point
    }
  }
  DestroyWindow(h);
}

// A modifier whose release went to no window of ours (a window manager's shortcut closed the
// window that had the keyboard) is let go once a key press says it is up: the keys after it no
// longer come as system keys or with Ctrl or Shift.
TEST(WinInput, ModifiersAKeyPressSaysAreUpAreLetGo) {
  HWND h = MakeInputWindow(false);
  DrainInput();
  const struct {
    UINT Key;
    bool Shift, Control, Alt;
  } cases[] = {{VK_LMENU, false, false, false},
               {VK_RCONTROL, true, false, true},
               {VK_LSHIFT, false, true, true}};
  for (const auto& c : cases) {
    InjectKey(h, c.Key, true);
    DrainInput();
    internal::LetGoOfModifiersUp(c.Shift, c.Control, c.Alt);
    EXPECT_GE(GetAsyncKeyState(c.Key), 0) << c.Key;
    EXPECT_GE(GetKeyState(c.Key), 0) << c.Key;
    InjectKey(h, VK_ESCAPE, true);
    auto got = DrainInput();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].message, WM_KEYDOWN) << c.Key;
    InjectKey(h, VK_ESCAPE, false);
    DrainInput();
  }
  // One that is held stays so.
  InjectKey(h, VK_LMENU, true);
  DrainInput();
  internal::LetGoOfModifiersUp(false, false, true);
  EXPECT_LT(GetAsyncKeyState(VK_MENU), 0);
  InjectKey(h, VK_ESCAPE, true);
  auto got = DrainInput();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message, WM_SYSKEYDOWN);
  InjectKey(h, VK_ESCAPE, false);
  InjectKey(h, VK_LMENU, false);
  DrainInput();
  DestroyWindow(h);
}

// A key let go where no window takes the release is up for the key state: a box closed by the
// key's press (its release still queued for it, or arriving after it went) and a window disabled
// by the next box. Left down, the next box took the key to be held from before it came and
// withheld the key's next press.
TEST(WinInput, AKeyLetGoWhereNoWindowTakesItIsUp) {
  enum class Loss { QueuedForADestroyedWindow, ArrivingAfterTheWindowWent, AtADisabledWindow };
  for (Loss loss : {Loss::QueuedForADestroyedWindow, Loss::ArrivingAfterTheWindowWent,
                    Loss::AtADisabledWindow}) {
    SCOPED_TRACE(static_cast<int>(loss));
    HWND h = MakeInputWindow(false);
    DrainInput();
    InjectKey(h, VK_ESCAPE, true);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_KEYDOWN);
    EXPECT_LT(GetKeyState(VK_ESCAPE), 0);
    switch (loss) {
      case Loss::QueuedForADestroyedWindow:
        InjectKey(h, VK_ESCAPE, false);
        DestroyWindow(h);
        break;
      case Loss::ArrivingAfterTheWindowWent:
        DestroyWindow(h);
        InjectKey(h, VK_ESCAPE, false);
        break;
      case Loss::AtADisabledWindow:
        EnableWindow(h, FALSE);
        InjectKey(h, VK_ESCAPE, false);
        break;
    }
    DrainInput();
    EXPECT_GE(GetKeyState(VK_ESCAPE), 0);
    EXPECT_GE(GetAsyncKeyState(VK_ESCAPE), 0);
    if (IsWindow(h)) DestroyWindow(h);
  }
}

TEST(WinInput, KeysSetTheKeyStateAndAltKeypadCodesTypeACharacter) {
  HWND h = MakeInputWindow(false);
  DrainInput();
  InjectKey(h, 'A', true, 0x1E);
  auto got = DrainInput();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, WPARAM{'A'});
  EXPECT_EQ(got[0].lParam, LPARAM{1 | (0x1E << 16)});
  EXPECT_LT(GetKeyState('A'), 0);
  InjectKey(h, 'A', false, 0x1E);
  got = DrainInput();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_KEYUP);
  EXPECT_EQ(static_cast<std::uint32_t>(got[0].lParam), 0xC01E0001u);
  EXPECT_GE(GetKeyState('A'), 0);

  // Ctrl and a letter type a control character.
  InjectKey(h, VK_LCONTROL, true);
  InjectKey(h, 'C', true);
  got = DrainInput();
  InjectKey(h, 'C', false);
  InjectKey(h, VK_LCONTROL, false);
  DrainInput();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wParam, WPARAM{VK_CONTROL});  // the generic key
  EXPECT_EQ(got[2].message, WM_CHAR);
  EXPECT_EQ(got[2].wParam, WPARAM{3});

  // Alt, keypad 0 2 3 3, Alt up: system keys while Alt is held, then the character of 0233
  // in the ANSI code page (é in 1252) with the Alt key's scan code and the release bit.
  InjectKey(h, VK_LMENU, true, 0x38);
  for (UINT digit : {0u, 2u, 3u, 3u}) {
    InjectKey(h, VK_NUMPAD0 + digit, true);
    InjectKey(h, VK_NUMPAD0 + digit, false);
  }
  InjectKey(h, VK_LMENU, false, 0x38);
  got = DrainInput();
  ASSERT_GE(got.size(), 11u);
  EXPECT_EQ(got[0].message, WM_SYSKEYDOWN);
  EXPECT_EQ(got[0].wParam, WPARAM{VK_MENU});
  EXPECT_EQ(got[1].message, WM_SYSKEYDOWN);
  EXPECT_TRUE(got[1].lParam & (LPARAM{1} << 29));
  EXPECT_EQ(got[9].message, WM_SYSKEYUP);
  const MSG& ch = got[10];
  EXPECT_EQ(ch.message, WM_CHAR);
  EXPECT_EQ(ch.wParam, WPARAM{0xE9});
  EXPECT_EQ((ch.lParam >> 16) & 0xFF, 0x38);
  EXPECT_TRUE(ch.lParam & (LPARAM{1} << 31));

  InjectText(h, u"é€");
  got = DrainInput();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].wParam, WPARAM{0xE9});
  EXPECT_EQ(got[1].wParam, WPARAM{0x20AC});
  DestroyWindow(h);
}

// Alt+F4 asks the top-level window the key came to (a child's as well) to close, once, as its
// close button would: WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE, which the default procedure answers
// by destroying the window. F4 alone, Ctrl+Alt+F4 and a repeat of a held Alt+F4 close nothing.
TEST(WinInput, AltF4ClosesTheTopLevelWindowOnceAsItsCloseButtonWould) {
  const struct {
    const char* Name;
    bool Alt, Control, Repeat, ToChild, Closes;
  } cases[] = {
      {"Alt+F4", true, false, false, false, true},
      {"Alt+F4 in a child", true, false, false, true, true},
      {"F4", false, false, false, false, false},
      {"Ctrl+Alt+F4", true, true, false, false, false},
      {"a repeat of Alt+F4", true, false, true, false, false},
  };
  // Takes the releases once the window that had the keys is gone.
  HWND bystander = MakeInputWindow(false, 500, 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND top = MakeInputWindow(false);
    HWND child = CreateWindowExW(0, u"KyvInputPlain", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50,
                                 top, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    HWND target = c.ToChild ? child : top;
    DrainInput();
    std::vector<MSG> seen;
    SeenInput = &seen;
    if (c.Control) InjectKey(target, VK_LCONTROL, true);
    if (c.Alt) InjectKey(target, VK_LMENU, true, 0x38);
    InjectKey(target, VK_F4, true, 0x3E, false, c.Repeat);
    DrainInput();
    SeenInput = nullptr;
    int commands = 0, closes = 0;
    for (const MSG& m : seen) {
      if (m.message == WM_SYSCOMMAND && m.hwnd == top && m.wParam == SC_CLOSE) ++commands;
      if (m.message == WM_CLOSE && m.hwnd == top) ++closes;
      EXPECT_FALSE(m.message == WM_CLOSE && m.hwnd != top);
    }
    EXPECT_EQ(commands, c.Closes ? 1 : 0);
    EXPECT_EQ(closes, c.Closes ? 1 : 0);
    EXPECT_EQ(IsWindow(top) == FALSE, c.Closes);
    for (UINT key : {VK_F4, VK_LMENU, VK_LCONTROL}) InjectKey(bystander, key, false);
    if (IsWindow(top)) DestroyWindow(top);
    DrainInput();
  }
  DestroyWindow(bystander);
}

TEST(WinInput, ShowingActivatesAndAClickActivatesUnlessTheWindowRefuses) {
  HWND a = MakeInputWindow(false);
  HWND b = MakeInputWindow(false, 500, 100);
  std::vector<MSG> log;
  SeenInput = &log;
  ShowWindow(a, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  ShowWindow(b, SW_SHOWNOACTIVATE);
  EXPECT_EQ(GetActiveWindow(), a);
  ActivateAnswer = MA_NOACTIVATE;
  InjectMouseButton(b, 1, true, 1, 1);
  InjectMouseButton(b, 1, false, 1, 1);
  EXPECT_EQ(GetActiveWindow(), a);
  ActivateAnswer = MA_ACTIVATE;
  InjectMouseButton(b, 1, true, 1, 1);
  InjectMouseButton(b, 1, false, 1, 1);
  EXPECT_EQ(GetActiveWindow(), b);
  DrainInput();
  SeenInput = nullptr;
  std::vector<std::pair<HWND, WPARAM>> activations;
  for (const MSG& m : log)
    if (m.message == WM_ACTIVATE) activations.emplace_back(m.hwnd, m.wParam);
  EXPECT_EQ(activations, (std::vector<std::pair<HWND, WPARAM>>{
                             {a, WA_ACTIVE}, {a, WA_INACTIVE}, {b, WA_ACTIVE}}));
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

// A hidden active window hands the activation to its nearest owner that can take it, as a closed
// popup gives the keyboard back to the form it opened from; an owner that is hidden or disabled is
// passed over, and without one nothing is active.
TEST(WinInput, HidingTheActiveWindowActivatesItsNearestUsableOwner) {
  enum Blocked { None, OwnerHidden, OwnerDisabled, BothHidden };
  struct Case {
    Blocked Block;
    int Expected;  // 0 nothing, 1 the owner, 2 the owner's owner
  };
  const Case cases[] = {{None, 1}, {OwnerHidden, 2}, {OwnerDisabled, 2}, {BothHidden, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Block);
    HWND top = MakeInputWindow(false);
    HWND owner = CreateWindowExW(0, u"KyvInputPlain", u"", WS_POPUP, 0, 0, 50, 50, top, nullptr,
                                 nullptr, nullptr);
    HWND popup = CreateWindowExW(0, u"KyvInputPlain", u"", WS_POPUP, 0, 0, 50, 50, owner, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(popup, nullptr);
    ShowWindow(top, c.Block == BothHidden ? SW_HIDE : SW_SHOW);
    ShowWindow(owner, c.Block == OwnerHidden || c.Block == BothHidden ? SW_HIDE : SW_SHOW);
    if (c.Block == OwnerDisabled) EnableWindow(owner, FALSE);
    ShowWindow(popup, SW_SHOW);
    ASSERT_EQ(GetActiveWindow(), popup);
    // Hiding a window that is not the active one changes nothing.
    HWND bystander = MakeInputWindow(false);
    ShowWindow(bystander, SW_SHOWNOACTIVATE);
    ShowWindow(bystander, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), popup);

    ShowWindow(popup, SW_HIDE);
    const HWND expected = c.Expected == 1 ? owner : c.Expected == 2 ? top : nullptr;
    EXPECT_EQ(GetActiveWindow(), expected);
    EXPECT_EQ(GetFocus(), expected);
    DrainInput();
    for (HWND h : {bystander, popup, owner, top}) DestroyWindow(h);
  }
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST(WinInput, PaintingFollowsInvalidationAndIsRecorded) {
  HWND h = MakeInputWindow(false);
  EXPECT_TRUE(Numbers(DrainInput(), WM_PAINT, WM_PAINT).empty());  // hidden: nothing to paint
  ShowWindow(h, SW_SHOWNOACTIVATE);
  EXPECT_EQ(Numbers(DrainInput(), WM_PAINT, WM_PAINT), std::vector<UINT>{WM_PAINT});
  auto painted = TakePaintedRects(h);
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].right, 200);
  EXPECT_EQ(painted[0].bottom, 100);

  RECT r1{10, 10, 20, 20}, r2{50, 5, 60, 15}, outside{300, 300, 400, 400};
  InvalidateRect(h, &r1, FALSE);
  InvalidateRect(h, &r2, FALSE);
  InvalidateRect(h, &outside, FALSE);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(h, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 5);
  EXPECT_EQ(update.right, 60);
  EXPECT_EQ(update.bottom, 20);
  UpdateWindow(h);  // paints at once, without the queue
  EXPECT_FALSE(GetUpdateRect(h, &update, FALSE));
  painted = TakePaintedRects(h);
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].left, 10);
  EXPECT_TRUE(Numbers(DrainInput(), WM_PAINT, WM_PAINT).empty());
  DestroyWindow(h);
}

TEST(WinInput, TimersFireWhenDueOncePerTurn) {
  HWND h = MakeInputWindow(false);
  DrainInput();
  auto before = SetMillisecondSource(FakeClock);
  FakeNow = 5000;
  EXPECT_EQ(SetTimer(h, 7, 50, nullptr), 7u);
  EXPECT_TRUE(Numbers(DrainInput(), WM_TIMER, WM_TIMER).empty());
  FakeNow += 49;
  EXPECT_TRUE(Numbers(DrainInput(), WM_TIMER, WM_TIMER).empty());
  FakeNow += 300;  // late: still one message, not six
  auto got = DrainInput();
  ASSERT_EQ(Numbers(got, WM_TIMER, WM_TIMER).size(), 1u);
  EXPECT_EQ(got.back().wParam, 7u);
  EXPECT_TRUE(Numbers(DrainInput(), WM_TIMER, WM_TIMER).empty());
  FakeNow += 50;
  EXPECT_EQ(Numbers(DrainInput(), WM_TIMER, WM_TIMER).size(), 1u);
  EXPECT_TRUE(KillTimer(h, 7));
  FakeNow += 500;
  EXPECT_TRUE(Numbers(DrainInput(), WM_TIMER, WM_TIMER).empty());
  EXPECT_FALSE(KillTimer(h, 7));

  // A timer of a window ends with the window.
  SetTimer(h, 8, 10, nullptr);
  DestroyWindow(h);
  FakeNow += 100;
  EXPECT_TRUE(Numbers(DrainInput(), WM_TIMER, WM_TIMER).empty());
  SetMillisecondSource(before);
}

// A timer with a tolerance does not cut short a timed wait that ends within it after the timer
// is due (the frame loop's wait, after which the timer is taken with the frame); one due
// earlier than that still ends the wait when due. Only lower bounds of time are checked.
TEST(WinInput, ATimerWaitsForAWakeUpDueWithinItsTolerance) {
  DrainInput();
  auto waitMs = [](DWORD ms) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
              WAIT_OBJECT_0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  std::uintptr_t shared = SetCoalescableTimer(nullptr, 0, 100, nullptr, 100);
  ASSERT_NE(shared, 0u);
  EXPECT_GE(waitMs(150), 148);
  auto got = DrainInput();
  ASSERT_EQ(Numbers(got, WM_TIMER, WM_TIMER).size(), 1u);
  EXPECT_TRUE(KillTimer(nullptr, shared));

  std::uintptr_t own = SetCoalescableTimer(nullptr, 0, 100, nullptr, 20);
  EXPECT_LT(waitMs(5000), 4000);
  EXPECT_EQ(Numbers(DrainInput(), WM_TIMER, WM_TIMER).size(), 1u);
  EXPECT_TRUE(KillTimer(nullptr, own));
}

TEST(WinInput, CursorsStockMadeAndHidden) {
  HCURSOR arrow = LoadCursorW(nullptr, MakeIntResourceW(IDC_ARROW));
  HCURSOR hand = LoadCursorW(nullptr, MakeIntResourceW(IDC_HAND));
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, MakeIntResourceW(IDC_HAND)), hand);
  EXPECT_EQ(StockCursorId(hand), IDC_HAND);
  EXPECT_EQ(LoadCursorW(nullptr, MakeIntResourceW(12345)), nullptr);
  SetCursor(hand);
  EXPECT_EQ(SetCursor(nullptr), hand);
  EXPECT_EQ(GetCursor(), nullptr);
  std::uint32_t pixels[4] = {0xFF000000, 0xFFFFFFFF, 0, 0x80FF0000};
  HCURSOR made = CreateColorCursor(2, 2, pixels, 1, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(StockCursorId(made), 0u);
  SetCursor(made);
  EXPECT_TRUE(DestroyCursor(made));
  EXPECT_FALSE(DestroyCursor(hand));  // shared
  SetCursor(arrow);
}
