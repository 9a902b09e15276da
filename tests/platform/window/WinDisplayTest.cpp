/*
 * Checks the monitor, metrics, execution state and cursor calls of the window layer against
 * displays that are only described, not attached. A test hands a layout to SetHeadlessDisplays,
 * lists the monitors through Enumerate and asks for details with the handles it got. A layout
 * outlives the test that set it, so the fixture goes back to the default after each one. The code
 * page test stands apart: it asks a child process per locale and reads the answer from the exit
 * code.
 */
#include "platform/window/WinDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"

using namespace win;

namespace {

// What one callback was given. With a clip rectangle, Part is the clipped piece and not the whole
// monitor.
struct TSeenDisplay {
  HMONITOR Monitor;
  RECT Part;
};

// A lambda can become a plain callback only without captures, so the vector travels as its address
// in the LPARAM. A null clip lists the displays whole.
std::vector<TSeenDisplay> Enumerate(const RECT* clip) {
  std::vector<TSeenDisplay> seen;
  EnumDisplayMonitors(
      nullptr, clip,
      [](HMONITOR m, HDC, RECT* r, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<TSeenDisplay>*>(data)->push_back({m, *r});
        // TRUE asks for the next monitor; FALSE would end the enumeration.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  return seen;
}

class WinDisplayTest : public ::testing::Test {
 protected:
  // The layout cases need the headless backend, which is chosen at the first window call.
  static void SetUpTestSuite() { setenv("KYV_HEADLESS", "1", 0); }
  // An empty list brings back the single default display.
  void TearDown() override { SetHeadlessDisplays({}); }
};

}  // namespace

TEST_F(WinDisplayTest, DefaultHeadlessDisplay) {
  ASSERT_TRUE(WindowLayerHeadless()) << "run with KYV_HEADLESS=1";
  auto seen = Enumerate(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  MONITORINFOEXA info;
  // The size tells GetMonitorInfoA that it was given the larger structure, the one with room for
  // szDevice.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(seen[0].Monitor, &info));
  EXPECT_EQ(info.rcMonitor.right, 1920);
  EXPECT_EQ(info.rcMonitor.bottom, 1080);
  EXPECT_EQ(info.rcWork.right, 1920);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);

  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);

  RECT work;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 1080);
}

TEST_F(WinDisplayTest, TwoMonitorLayout) {
  DisplayInfo left;
  left.Bounds = RECT{0, 0, 1920, 1080};
  left.WorkArea = RECT{0, 0, 1920, 1040};
  DisplayInfo right;
  right.Bounds = RECT{1920, 0, 3200, 1024};
  right.WorkArea = right.Bounds;
  right.DpiX = right.DpiY = 120;
  ASSERT_TRUE(SetHeadlessDisplays({left, right}));

  auto all = Enumerate(nullptr);
  ASSERT_EQ(all.size(), 2u);
  MONITORINFO info;
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(all[1].Monitor, &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_EQ(info.dwFlags, 0u);
  ASSERT_TRUE(GetMonitorInfoA(all[0].Monitor, &info));
  EXPECT_EQ(info.rcWork.bottom, 1040);

  // A clip rectangle limits both the monitors and the rectangles reported.
  RECT clip{1900, 100, 2000, 200};
  auto clipped = Enumerate(&clip);
  ASSERT_EQ(clipped.size(), 2u);
  // The clip runs from x 1900 to 2000 and is cut at the border at 1920: 20 columns on the left
  // display, 80 on the right.
  EXPECT_EQ(clipped[0].Part.left, 1900);
  EXPECT_EQ(clipped[0].Part.right, 1920);
  EXPECT_EQ(clipped[1].Part.left, 1920);
  EXPECT_EQ(clipped[1].Part.right, 2000);
  RECT onlyRight{2500, 0, 2600, 10};
  EXPECT_EQ(Enumerate(&onlyRight).size(), 1u);

  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  // The virtual screen spans both displays, 1920 + 1280 = 3200 wide, and is as high as the taller
  // one.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);

  // A layout change makes the old handles stale.
  SetHeadlessDisplays({});
  EXPECT_FALSE(GetMonitorInfoA(all[1].Monitor, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MONITOR_HANDLE);
  // The handle below is fresh, so it is the size, which fits neither structure, that makes the
  // call fail.
  info.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfoA(Enumerate(nullptr)[0].Monitor, &info));
}

TEST_F(WinDisplayTest, MonitorFunctionsAreFoundInUser32) {
  HMODULE user32 = GetModuleHandleW(u"USER32.DLL");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(GetProcAddress(user32, "EnumDisplayMonitors"),
            reinterpret_cast<FARPROC>(&EnumDisplayMonitors));
  EXPECT_EQ(GetProcAddress(user32, "GetMonitorInfoA"), reinterpret_cast<FARPROC>(&GetMonitorInfoA));
}

TEST_F(WinDisplayTest, ExecutionStateAnswersThePreviousState) {
  // Counts on a thread that has set no state yet; the later calls return it to that state.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED),
            ES_CONTINUOUS);
  // The flags of the first call show up here: 0x80000000 | 1 | 2.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0x80000003u);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

TEST_F(WinDisplayTest, CursorPosition) {
  ASSERT_TRUE(SetCursorPos(40, 50));
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 50);
  SetCursorPos(0, 0);
}

// The code page is fixed at its first use in a process: each locale is asked in a fresh copy of
// the test program.
TEST(WinDisplayDbcsTest, DoubleByteSystemsByAnsiCodePage) {
  // The threadsafe style runs the program anew for each EXPECT_EXIT, so a code page already fixed
  // in this process is not inherited as it would be by a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* locale;
    int dbcs;
  } cases[] = {{"ja_JP.UTF-8", 1},
               {"zh_CN.UTF-8", 1},
               {"ko_KR.UTF-8", 1},
               {"zh_TW.UTF-8", 1},
               {"en_US.UTF-8", 0},
               {"ru_RU.UTF-8", 0},
               {"C", 0}};
  const char* saved = std::getenv("LC_ALL");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EXIT(std::exit(GetSystemMetrics(SM_DBCSENABLED) != 0 ? 1 : 0),
                ::testing::ExitedWithCode(c.dbcs), "")
        << c.locale;
  }
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}
