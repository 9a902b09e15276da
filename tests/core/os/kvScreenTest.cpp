/*
 * Checks the screen layer against made-up displays, so the expected rectangles, indices and flags
 * are exact numbers. The fixture installs a layout first and then refills the monitor list,
 * because the list is a snapshot that does not follow later display changes by itself. Displays,
 * cursor position, execution state and the screen saver object outlive a single check, so the
 * tests put back what they change. The single-monitor emulation and the screen saver object are
 * tested outside the fixture, as they need no layout.
 */
#include "core/os/kvScreen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "core/os/qxScreenSaverUtils.h"
#include "core/os/winScreenDpi.h"

using namespace kyv;
using kvScreen::TMonitor;

namespace {

// RefreshRate keeps its default here; a test that needs another rate sets it on the result.
win::DisplayInfo Display(win::RECT bounds, win::RECT work) {
  win::DisplayInfo d;
  d.Bounds = bounds;
  d.WorkArea = work;
  return d;
}

// Two monitors side by side: 1920 x 1080 on the left (primary, task bar at the bottom) and
// 1280 x 1024 on the right.
class ScreenTest : public ::testing::Test {
 protected:
  // The layout needs the headless backend, which is chosen at the first window call.
  static void SetUpTestSuite() { setenv("KYV_HEADLESS", "1", 0); }
  void SetUp() override {
    ASSERT_TRUE(win::SetHeadlessDisplays({Display({0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                                          Display({1920, 0, 3200, 1024}, {1920, 0, 3200, 1024})}));
    Screen = GetScreen();
    Screen->UpdateMonitors();
  }
  void TearDown() override {
    // An empty list brings back the single default display of 1920 x 1080, so the layout of one
    // test does not reach the next.
    win::SetHeadlessDisplays({});
    kvScreen::kvScreenFinalization();
  }
  TScreen* Screen = nullptr;
};

}  // namespace

TEST_F(ScreenTest, MonitorsAndTheirRectangles) {
  ASSERT_EQ(Screen->GetMonitorCount(), 2);
  TMonitor* left = Screen->GetMonitor(0);
  TMonitor* right = Screen->GetMonitor(1);
  EXPECT_EQ(Screen->GetMonitor(2), nullptr);
  EXPECT_EQ(Screen->GetMonitor(-1), nullptr);
  EXPECT_EQ(left->Number, 0);
  EXPECT_EQ(right->Number, 1);
  EXPECT_EQ(left->GetBoundsRect(), (TRect{0, 0, 1920, 1080}));
  EXPECT_EQ(left->GetWorkAreaRect(), (TRect{0, 0, 1920, 1040}));
  EXPECT_TRUE(left->IsPrimary());
  EXPECT_EQ(right->GetBoundsRect(), (TRect{1920, 0, 3200, 1024}));
  EXPECT_FALSE(right->IsPrimary());
  // The answer for null is an inverted rectangle, the neutral start of a union by minimum and
  // maximum: joined with {0, 0, 1920, 1080} it gives exactly that rectangle.
  EXPECT_EQ(kvScreen::GetBoundsRect(nullptr), (TRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN}));

  TRect desktop;
  Screen->GetDesktopRect(desktop);
  // The desktop is the box around both monitors: the right edge 3200 comes from the right one, the
  // bottom 1080 from the left one. It therefore includes a strip below the right monitor, from
  // 1024 to 1080, that no monitor shows. Screen size and work area below are those of the primary
  // monitor alone.
  EXPECT_EQ(desktop, (TRect{0, 0, 3200, 1080}));
  EXPECT_EQ(Screen->GetScreenSize(), (TSize{1920, 1080}));
  TRect work;
  ASSERT_TRUE(Screen->GetWorkArea(work));
  EXPECT_EQ(work, (TRect{0, 0, 1920, 1040}));
}

TEST_F(ScreenTest, BestMonitorAndMonitorFromRect) {
  struct Case {
    TRect Rect;
    // Index of the monitor that shares the largest area with Rect, or -1 if none is shared. In the
    // tie, 1880 to 1960 gives 40 px to each side; in the last case 1920 x 1080 beats 1280 x 1024.
    int Best;
  } cases[] = {
      {{100, 100, 200, 200}, 0},            // inside the left one
      {{1900, 0, 2000, 100}, 1},            // 20 px on the left, 80 px on the right
      {{1800, 0, 1950, 100}, 0},            // 120 px against 30 px
      {{1880, 0, 1960, 100}, 0},            // a tie: the first listed wins
      {{3300, 0, 3400, 100}, -1},           // outside both
      {{2000, 1050, 2100, 1070}, -1},       // below the right one, beside the left one
      {{500, 500, 500, 600}, -1},           // empty
      {{600, 600, 500, 700}, -1},           // inverted
      {{-10000, -10000, 40000, 40000}, 0},  // covers both: the larger area wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rect.left << "," << c.Rect.top << "," << c.Rect.right
                                    << "," << c.Rect.bottom);
    EXPECT_EQ(Screen->BestMonitorIndex(c.Rect), c.Best);
    TMonitor* m = Screen->MonitorFromRect(c.Rect);
    EXPECT_EQ(m, c.Best < 0 ? nullptr : Screen->GetMonitor(c.Best));
  }
}

TEST_F(ScreenTest, StaleMonitorsAnswerZeroRectanglesUntilTheListIsRefilled) {
  // The pointer is used only until UpdateMonitors, which rebuilds the list.
  TMonitor* right = Screen->GetMonitor(1);
  win::SetHeadlessDisplays({});
  EXPECT_EQ(right->GetBoundsRect(), TRect{});
  EXPECT_EQ(right->GetWorkAreaRect(), TRect{});
  EXPECT_FALSE(right->IsPrimary());
  Screen->UpdateMonitors();
  EXPECT_EQ(Screen->GetMonitorCount(), 1);
  EXPECT_EQ(Screen->GetMonitor(0)->GetBoundsRect(), (TRect{0, 0, 1920, 1080}));
}

TEST_F(ScreenTest, DisplayProperties) {
  std::int32_t x = 0, y = 0;
  GetScreenDpi(x, y, false);
  EXPECT_EQ(x, 96);
  EXPECT_EQ(y, 96);
  Screen->GetPixelsPerInch(x, y);
  EXPECT_EQ(x, 96);
  EXPECT_EQ(Screen->DpiX, 96);
  // Kept after the first read.
  Screen->DpiX = 144;
  // The display still has 96, so 144 can only come from the stored field.
  Screen->GetPixelsPerInch(x, y);
  EXPECT_EQ(x, 144);
  EXPECT_EQ(Screen->GetColorDepth(), 32);
  EXPECT_EQ(Screen->GetScaleFactor(), 1.0);
  EXPECT_EQ(Screen->GetRefreshRate(), 60);
  win::DisplayInfo fast = Display({0, 0, 2560, 1440}, {0, 0, 2560, 1440});
  fast.RefreshRate = 144;
  // Unlike the DPI, the refresh rate is read anew: it was 60 above and must now follow the new
  // display.
  ASSERT_TRUE(win::SetHeadlessDisplays({fast}));
  win::GetDisplays();  // the primary display reaches the display device context
  EXPECT_EQ(Screen->GetRefreshRate(), 144);
  win::SetCursorPos(12, 34);
  EXPECT_EQ(Screen->GetCursorPos(), (TPoint{12, 34}));
  win::SetCursorPos(0, 0);
}

TEST_F(ScreenTest, KeepAwakeFollowsTheExecutionState) {
  Screen->SetKeepAwake(true);
  EXPECT_TRUE(Screen->KeepAwake);
  // Requests are not counted: the one SetKeepAwake(false) below ends both.
  Screen->SetKeepAwake(true);
  // The call returns the previous state. Passing the same flags that are expected reads the state
  // without changing it.
  EXPECT_EQ(win::SetThreadExecutionState(win::ES_CONTINUOUS | win::ES_SYSTEM_REQUIRED |
                                         win::ES_DISPLAY_REQUIRED),
            0x80000003u);
  Screen->SetKeepAwake(false);
  EXPECT_FALSE(Screen->KeepAwake);
  EXPECT_EQ(win::SetThreadExecutionState(win::ES_CONTINUOUS), win::ES_CONTINUOUS);
}

TEST(MultiMonitor, SingleMonitorEmulation) {
  std::vector<win::RECT> parts;
  // The lambda captures nothing, so it can serve as a plain callback; the vector travels through
  // the LPARAM.
  auto collect = [](win::HMONITOR m, win::HDC, win::RECT* r, win::LPARAM data) -> win::BOOL {
    EXPECT_EQ(m, kvScreen::EmulatedMonitor);
    reinterpret_cast<std::vector<win::RECT>*>(data)->push_back(*r);
    return win::TRUE;
  };
  win::RECT clip{1000, 500, 3000, 600};
  EXPECT_TRUE(kvScreen::EmulatedEnumDisplayMonitors(nullptr, &clip, collect,
                                                    reinterpret_cast<win::LPARAM>(&parts)));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].left, 1000);
  // The clip reaches to 3000 but is cut at the monitor's right edge, 1920.
  EXPECT_EQ(parts[0].right, 1920);
  win::RECT outside{5000, 0, 6000, 10};
  parts.clear();
  // Without an overlap the callback is not called, yet the enumeration still counts as a success.
  EXPECT_TRUE(kvScreen::EmulatedEnumDisplayMonitors(nullptr, &outside, collect,
                                                    reinterpret_cast<win::LPARAM>(&parts)));
  EXPECT_TRUE(parts.empty());

  win::MONITORINFOEXA info;
  // The size must be set before the call: the same monitor is refused below once it says 20.
  info.cbSize = sizeof info;
  ASSERT_TRUE(kvScreen::EmulatedGetMonitorInfo(kvScreen::EmulatedMonitor, &info));
  EXPECT_EQ(info.rcMonitor.right, 1920);
  EXPECT_EQ(info.dwFlags, win::MONITORINFOF_PRIMARY);
  EXPECT_STREQ(info.szDevice, "DISPLAY");
  EXPECT_FALSE(kvScreen::EmulatedGetMonitorInfo(reinterpret_cast<win::HMONITOR>(1), &info));
  info.cbSize = 20;
  EXPECT_FALSE(kvScreen::EmulatedGetMonitorInfo(kvScreen::EmulatedMonitor, &info));
}

TEST(ScreenSaverUtils, PlainInstanceAndReplacement) {
  EXPECT_FALSE(GetScreenSaverUtils()->IsRunning());
  EXPECT_FALSE(GetScreenSaverUtils()->SetRunning());
  struct Running : TScreenSaverUtils {
    bool IsRunning() override { return true; }
  };
  SetScreenSaverUtils(MakeRef<Running>());
  EXPECT_TRUE(GetScreenSaverUtils()->IsRunning());
  // An empty reference restores the plain instance, so callers can go on using the result without
  // a null test.
  SetScreenSaverUtils({});
  EXPECT_FALSE(GetScreenSaverUtils()->IsRunning());
}
