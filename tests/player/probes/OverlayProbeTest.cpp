// Independent probes of the overlay and its navigation panel: placement of a rectangle by code
// and offset, the show bar's size and clicks through the panel, the logo's halving and place,
// the panel's auto-hide fades on a replaced millisecond clock, and the dialog stack's rules.
// Expected values are hand computed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/store/SysImage.h"
#include "platform/os/WinTime.h"
#include "player/StartUp.h"
#include "player/overlay/KyvNavigationPanel3.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "player/overlay/NavBar2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "tests/support/GfxContainer.h"

namespace kyv {
namespace {

class TFilesInMemory : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto found = Files.find(name);
    if (found == Files.end()) return nullptr;
    return MakeRef<TStringStream>(found->second);
  }
};

class OverlayQuietLog : public TLog {
 public:
  void Write(const std::u16string&) override {}
};

std::atomic<win::DWORD> ProbeClock{0};
win::DWORD ReadProbeClock() {
  return ProbeClock.load();
}

std::string SolidBmp(int w, int h) {
  return kyvtest::Bmp32(w, h, std::vector<TFColorA>(std::size_t(w) * h, {0, 90, 200, 255}));
}

// Three 12 x 12 buttons with a gap of 2 after each: a bar of 42 x 12.
const char* const NavSkin =
    "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n"
    "[Cell(1:1)]\nBounds=0,0,1,12\nflnm_Texture=bg.bmp\n[Objects]\nCount=3\n"
    "[Object1]\nSpace=2\n[Object2]\nSpace=2\n[Object3]\nSpace=2\n"
    "[ACTION-home]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=bg.bmp\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n"
    "[ACTION-exit]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=bg.bmp\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n"
    "[ACTION-forward]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=bg.bmp\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n";

// At zoom 1 in an 800 wide area: a bar of 800 x 48 and an exit picture of 48 x 48.
const char* const OverlayVideoSkin =
    "[Common]\nVideoStyle=1\nflnm_back=back.bmp\n[Pixel positions]\nBarSize=800,48\n"
    "BtnSize=24,24\nDigitSize=10,12\nTrackHeight=8\nVolumeControlLength=80\nLeftSpace=6\n"
    "ButtonsTrackSpace=7\nTrackDigitsSpace=3\nDigitsSoundBtnSpace=5\nSoundBtnTrackSpace=4\n"
    "RightSpace=9\n[Trackbar]\nflnm_Line=bg.bmp\nflnm_Polzun=bg.bmp\n"
    "[Buttons]\nflnm_Normal=faces.bmp\nflnm_Hover=faces.bmp\nflnm_Click=faces.bmp\n";

class OverlayProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlayerUnits();
    ProbeClock = 20000;
    FSavedClock = win::SetMillisecondSource(&ReadProbeClock);
    ResetMillisecondClock();
    FSavedColors = ColorConversionDisabled.exchange(true);
    Files = MakeRef<TFilesInMemory>();
    Files->Files[u"nav\\bg.bmp"] = SolidBmp(16, 16);
    Files->Files[u"nav\\skin.ini"] = NavSkin;
    Files->Files[u"nav\\video.ini"] = OverlayVideoSkin;
    Files->Files[u"nav\\back.bmp"] = SolidBmp(8, 8);
    Files->Files[u"nav\\faces.bmp"] = SolidBmp(7 * 24, 24);
    Accessor = MakeRef<TFileAccessor>(Files.Get());
    SetLog(new OverlayQuietLog);
  }
  void TearDown() override {
    ResetLog();
    ColorConversionDisabled = FSavedColors;
    win::SetMillisecondSource(FSavedClock);
    ResetMillisecondClock();
  }

  TRef<TThirdSlide> Overlay(const std::string& main, TSize view = {1920, 1080}) {
    auto stream = MakeRef<TStringStream>("[Main]\n" + main);
    Project = MakeRef<TIniFile>();
    EXPECT_TRUE(Project->LoadFromStream(stream.Get()));
    return CreateOverlay(Accessor.Get(), Project.Get(), 90000, 1, view, {}, false, false, nullptr,
                         nullptr);
  }
  TRef<TKyvDialog> Dialog(const std::u16string& name, bool pause) {
    if (!Host)
      Host = MakeRef<TKyvSlideHost>(
          Accessor.Get(), false, u"",
          [] {
            return TSize{400, 300};
          },
          [](const std::u16string&) -> TIniSection* { return nullptr; });
    auto d = MakeRef<TKyvDialog>(Host.Get(), nullptr);
    d->Name = name;
    d->Pause = pause;
    d->Size = {400, 300};
    return d;
  }
  static std::vector<std::u16string> Names(TThirdSlide* overlay) {
    std::vector<std::u16string> names;
    for (const TOverlayDialog& d : overlay->Dialogs) names.push_back(d.Dialog->Name);
    return names;
  }

  TRef<TFilesInMemory> Files;
  TRef<TFileAccessor> Accessor;
  TRef<TIniFile> Project;
  TRef<TKyvSlideHost> Host;
  win::TMillisecondSource FSavedClock = nullptr;
  bool FSavedColors = false;
};

// ---------------------------------------------------------------------------------------------
// Placement

TEST(PlacementProbe, CodesAndOffsetsPlaceTheRectangle) {
  struct Case {
    std::int32_t Code;
    float Offset;
    TRect Area;
    std::int32_t W, H;
    TRect Expected;
  } cases[] = {
      {0, 20, {100, 50, 500, 350}, 40, 30, {140, 80, 180, 110}},
      {2, 0, {100, 50, 500, 350}, 40, 30, {460, 50, 500, 80}},
      {5, 10, {100, 50, 500, 350}, 40, 30, {280, 305, 320, 335}},
      {7, 50, {100, 50, 500, 350}, 40, 30, {200, 185, 240, 215}},
      {8, 30, {100, 50, 500, 350}, 40, 30, {280, 185, 320, 215}},
      {4, 0, {0, 0, 1920, 1080}, 378, 108, {1542, 972, 1920, 1080}},
      // Halves go to the even neighbour: 200.5 -> 200 and 20.5 -> 20; 150.5 -> 150, 15.5 -> 16.
      {8, 0, {0, 0, 401, 301}, 41, 31, {180, 134, 221, 165}},
  };
  for (const Case& c : cases) {
    const TPlacement p = PlacementOffsets(c.Code, c.Offset);
    EXPECT_EQ(PlaceRect(p.Position, p.Anchor, c.Area, c.W, c.H), c.Expected)
        << "code " << c.Code << " offset " << c.Offset;
  }
  const TPlacement leftBottom = PlacementOffsets(6, 15);
  EXPECT_EQ(leftBottom.Position.x, -85.0f);
  EXPECT_EQ(leftBottom.Position.y, 85.0f);
  EXPECT_EQ(leftBottom.Anchor.x, -100.0f);
  EXPECT_EQ(leftBottom.Anchor.y, 100.0f);
}

// ---------------------------------------------------------------------------------------------
// Navigation panel

TEST_F(OverlayProbe, ThePanelScalesTheShowBarAndTurnsClicksIntoActions) {
  auto panel = MakeRef<TNavPanel>();
  panel->Accessor = Accessor;
  panel->ButtonNames = {u"home", u"forward", u"exit", u"Help"};
  std::vector<TRect> rects;
  panel->OnPicture = [&](TImage*, const TPictureParams&, const TRect& r, std::int32_t& index) {
    rects.push_back(r);
    index = 0;
  };
  const TPlacement p = PlacementOffsets(4, 0);
  panel->SetLayout(10, p.Position, p.Anchor, {0, 0, 1920, 1080});
  panel->LoadSkin(u"nav\\skin.ini", 90000, 1, false, false);
  ASSERT_TRUE(panel->Bar);
  ASSERT_TRUE(panel->Bar->Bitmap);
  ASSERT_EQ(panel->Bar->Bitmap->Width, 42);
  ASSERT_EQ(panel->Bar->Bitmap->Height, 12);
  // 10 % of 1080 is 108 high; 108 x 42 / 12 = 378 wide; code 4 offset 0 touches right and bottom.
  ASSERT_FALSE(rects.empty());
  EXPECT_EQ(rects.back(), (TRect{1542, 972, 1920, 1080}));
  EXPECT_EQ(panel->BarRect, rects.back());
  // Skin order is home, exit, forward; "Help" is not offered with that case.
  EXPECT_EQ(panel->Bar->Buttons, (std::vector<std::int32_t>{0, 2, 1}));
  // Each button is 9 view pixels per bar pixel; bar x 6, 20 and 34 are the button centres.
  struct Case {
    std::int32_t BarX;
    std::int32_t Code;
  } cases[] = {{6, 7}, {20, 3}, {34, 1}};
  for (const Case& c : cases) {
    const std::int32_t x = 1542 + c.BarX * 9 + 4, y = 972 + 6 * 9 + 4;
    SCOPED_TRACE(c.BarX);
    EXPECT_EQ(panel->MouseDown(1, 0x10, x, y).code, 20);  // on the panel, nothing clicked yet
    EXPECT_EQ(panel->MouseUp(1, 0, x, y).code, c.Code);
  }
  // A press beside the panel with the pointer not over it before is nothing; a move onto it 20.
  EXPECT_EQ(panel->MouseMove(0, 10, 10).code, 0);
  EXPECT_EQ(panel->MouseDown(1, 0x10, 10, 10).code, 0);
  EXPECT_EQ(panel->MouseUp(1, 0, 10, 10).code, 0);
  EXPECT_EQ(panel->MouseMove(0, 1600, 1000).code, 20);
}

TEST_F(OverlayProbe, AVideoBarSitsAtTheBottomWithItsExitPictureInTheCorner) {
  auto panel = MakeRef<TNavPanel>();
  panel->Accessor = Accessor;
  panel->OnPicture = [](TImage*, const TPictureParams&, const TRect&, std::int32_t& index) {
    index = 0;
  };
  panel->OnExitPicture = [](TImage*, const TPictureParams&, const TRect&, std::int32_t& index) {
    index = 1;
  };
  // Place and offset are ignored for a video bar; 8 % of 600 is the bar's 48.
  const TPlacement p = PlacementOffsets(0, 20);
  panel->SetLayout(8, p.Position, p.Anchor, {0, 0, 800, 600});
  panel->LoadSkin(u"nav\\video.ini", 90000, 1, true, true);
  ASSERT_TRUE(panel->Bar);
  ASSERT_TRUE(panel->VideoStyle);
  ASSERT_TRUE(panel->Bar->Bitmap);
  EXPECT_EQ(panel->BarRect, (TRect{0, 552, 800, 600}));
  EXPECT_EQ(panel->ExitRect, (TRect{752, 0, 800, 48}));
  // The play button (bar pixel 10, 14) reports on press: pause or resume.
  EXPECT_EQ(panel->MouseDown(1, 0x10, 10, 566).code, 5);
  EXPECT_EQ(panel->MouseUp(1, 0, 10, 566).code, 20);
  // The exit face is centred in the exit picture: a press on it closes.
  EXPECT_EQ(panel->MouseDown(1, 0x10, 776, 24).code, 1);
  panel->MouseUp(1, 0, 776, 24);
  // Without the exit zone there is no exit picture.
  auto plain = MakeRef<TNavPanel>();
  plain->Accessor = Accessor;
  plain->SetLayout(8, p.Position, p.Anchor, {0, 0, 800, 600});
  plain->LoadSkin(u"nav\\video.ini", 90000, 1, true, false);
  ASSERT_TRUE(plain->Bar);
  EXPECT_FALSE(plain->HitTest(776, 24));
}

TEST_F(OverlayProbe, ADragFromTheBarIsFollowedUntilTheRelease) {
  auto panel = MakeRef<TNavPanel>();
  panel->Accessor = Accessor;
  panel->ButtonNames = {u"home"};
  panel->OnPicture = [](TImage*, const TPictureParams&, const TRect&, std::int32_t& index) {
    index = 0;
  };
  const TPlacement p = PlacementOffsets(8, 0);
  panel->SetLayout(10, p.Position, p.Anchor, {0, 0, 1920, 1080});
  panel->LoadSkin(u"nav\\skin.ini", 90000, 1, false, false);
  ASSERT_TRUE(panel->Bar);
  const TRect r = panel->BarRect;
  const std::int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  EXPECT_EQ(panel->MouseDown(1, 0x10, x, y).code, 20);
  EXPECT_TRUE(panel->Tracking);
  EXPECT_EQ(panel->MouseMove(0x10, 5, 5).code, 0);  // routed, but off the panel
  EXPECT_TRUE(panel->Tracking);
  EXPECT_EQ(panel->MouseUp(1, 0, 5, 5).code, 0);  // released elsewhere: no click
  EXPECT_FALSE(panel->Tracking);
}

// ---------------------------------------------------------------------------------------------
// The panel in the overlay

const char* const PanelOptions =
    "opt_fcp=1\nopt_nav_inifile=nav\\skin.ini\nopt_newnavbuttons_count=2\n"
    "opt_newnavbutton1=home\nopt_newnavbutton2=forward\n";

TEST_F(OverlayProbe, TheBarFollowsTheOutputSizeInItsOwnEntry) {
  auto overlay = Overlay(PanelOptions, {800, 600});
  ASSERT_TRUE(overlay && overlay->Panel && overlay->Panel->Bar);
  // Two buttons: a bar of 28 x 12; 10 % of 600 is 60 high and 140 wide, in the centre.
  const std::int32_t index = overlay->NavPictureIndex;
  ASSERT_GE(index, 0);
  ASSERT_LT(index, std::int32_t(overlay->Pictures.size()));
  const std::size_t entries = overlay->Pictures.size();
  EXPECT_FLOAT_EQ(overlay->Pictures[index].Origin.x, 330.0f);
  EXPECT_FLOAT_EQ(overlay->Pictures[index].Origin.y, 270.0f);
  EXPECT_FLOAT_EQ(overlay->Pictures[index].XAxis.x, 5.0f);
  EXPECT_EQ(overlay->ReferenceSize, (TSize{0, 0}));
  // A window of 1000 x 500: 50 high, 117 wide (116.67), its half 58.5 rounding to 58.
  overlay->Relayout({1000, 500}, false, false);
  EXPECT_EQ(overlay->ReferenceSize, (TSize{1000, 500}));
  EXPECT_EQ(overlay->NavPictureIndex, index);
  EXPECT_EQ(overlay->Pictures.size(), entries);
  ASSERT_TRUE(overlay->Pictures[index].Picture);
  EXPECT_FLOAT_EQ(overlay->Pictures[index].Origin.x, 442.0f);
  EXPECT_FLOAT_EQ(overlay->Pictures[index].Origin.y, 225.0f);
  // The reference size is taken once, from the first windowed size.
  overlay->Relayout({1920, 1080}, false, true);
  overlay->Relayout({640, 480}, false, false);
  EXPECT_EQ(overlay->ReferenceSize, (TSize{1000, 500}));
  // Without the window bottom option the panel keeps the design rectangle.
  auto design = Overlay(std::string(PanelOptions) + "opt_nav_wndbottom=0\n", {800, 600});
  ASSERT_TRUE(design && design->Panel);
  EXPECT_EQ(design->Panel->Area, (TRect{0, 0, 1920, 1080}));
  design->Relayout({1000, 500}, false, false);
  EXPECT_EQ(design->Panel->Area, (TRect{0, 0, 1920, 1080}));
}

TEST_F(OverlayProbe, ThePointerOverThePanelKeepsItShown) {
  auto overlay =
      Overlay(std::string(PanelOptions) + "opt_hidenavbar=1\nopt_nav_hideinterval=3\n", {800, 600});
  ASSERT_TRUE(overlay && overlay->Panel && overlay->Panel->Bar);
  TKyvActionInfo action;
  TKyvObject* hit = nullptr;
  bool handled = false;
  auto move = [&](std::int32_t x, std::int32_t y) {
    overlay->HandleMouse(0, x, y, 0, 0, action, hit, handled);
  };
  auto after = [&](win::DWORD ms) {
    ProbeClock += ms;
    overlay->Update(0);
    return overlay->NavOpacity;
  };
  EXPECT_EQ(overlay->NavState(), 0);  // idle at start
  move(100, 100);
  move(200, 100);
  EXPECT_FALSE(handled);
  EXPECT_EQ(overlay->NavState(), 1);
  after(0);
  EXPECT_FLOAT_EQ(after(500), 100.0f);
  // Onto the bar (330..470 x 270..330): handled, state 2, and it stays however long.
  move(400, 300);
  EXPECT_TRUE(handled);
  EXPECT_EQ(action.code, 20);
  EXPECT_EQ(overlay->NavState(), 2);
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(after(1000), 100.0f) << i;
  // Off the bar: 3 s later it fades out.
  move(100, 500);
  EXPECT_FALSE(handled);
  EXPECT_FLOAT_EQ(after(2900), 100.0f);
  after(200);
  EXPECT_FLOAT_EQ(after(500), 50.0f);
}

// ---------------------------------------------------------------------------------------------
// Logo

TEST_F(OverlayProbe, TheLogoIsHalvedWhileTwiceItsTargetAndPlaced) {
  Files->Files[u"big.qxgfx"] = kyvtest::GfxContainerOf(
      4000, 3000, std::vector<TFColorA>(std::size_t(4000) * 3000, TFColorA{255, 0, 0, 255}));
  Files->Files[u"wide.bmp"] = SolidBmp(400, 100);
  Files->Files[u"square.bmp"] = SolidBmp(1001, 999);
  struct Case {
    const char* File;
    const char* Size;
    std::int32_t W, H;  // the picture after halving
    TRect Rect;         // where it is drawn
  } cases[] = {
      // 108 x 144 target: 2000 x 1500, 1000 x 750, 500 x 375, 250 x 188. Default place: left.
      {"big.qxgfx", "10", 250, 188, {0, 486, 144, 594}},
      // Target 432 x 108: already smaller than twice that, kept.
      {"wide.bmp", "10", 400, 100, {0, 486, 432, 594}},
      // Target about 54 x 54: 501 x 500, 251 x 250, 126 x 125, 63 x 63.
      {"square.bmp", "5", 63, 63, {0, 513, 54, 567}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    auto overlay = Overlay(std::string("opt_logo=1\nopt_logo_fn=") + c.File +
                           "\nopt_logo_size=" + c.Size + "\n");
    ASSERT_TRUE(overlay);
    ASSERT_GE(overlay->LogoIndex, 0);
    const TOverlayPicture& logo = overlay->Pictures.at(std::size_t(overlay->LogoIndex));
    ASSERT_TRUE(logo.Picture);
    EXPECT_EQ(logo.Picture->GetBitmap()->Width, c.W);
    EXPECT_EQ(logo.Picture->GetBitmap()->Height, c.H);
    EXPECT_FLOAT_EQ(logo.Origin.x, float(c.Rect.left));
    EXPECT_FLOAT_EQ(logo.Origin.y, float(c.Rect.top));
    EXPECT_FLOAT_EQ(logo.XAxis.x, float(c.Rect.right - c.Rect.left) / float(c.W));
    EXPECT_FLOAT_EQ(logo.YAxis.y, float(c.Rect.bottom - c.Rect.top) / float(c.H));
  }
  // Positions 4 and 1 with offset 5: the centre, and the top 27 pixels (5 % of 540) down.
  auto centre = Overlay("opt_logo=1\nopt_logo_fn=wide.bmp\nopt_logo_pos=4\n");
  EXPECT_FLOAT_EQ(centre->Pictures.at(0).Origin.x, 744.0f);
  EXPECT_FLOAT_EQ(centre->Pictures.at(0).Origin.y, 486.0f);
  auto top = Overlay("opt_logo=1\nopt_logo_fn=wide.bmp\nopt_logo_pos=1\nopt_logo_offset=5\n");
  EXPECT_FLOAT_EQ(top->Pictures.at(0).Origin.x, 744.0f);
  EXPECT_FLOAT_EQ(top->Pictures.at(0).Origin.y, 27.0f);
}

// ---------------------------------------------------------------------------------------------
// Auto-hide

TEST_F(OverlayProbe, AutoHideFadesInOnARealMoveOutWhenIdleAndTurnsBackMidway) {
  auto overlay = Overlay("opt_fcp=1\nopt_hidenavbar=1\nopt_nav_hideinterval=3\n", {800, 600});
  ASSERT_TRUE(overlay && overlay->Panel);
  TKyvActionInfo action;
  TKyvObject* hit = nullptr;
  bool handled = false;
  auto move = [&](std::int32_t x, std::int32_t y) {
    overlay->HandleMouse(0, x, y, 0, 0, action, hit, handled);
  };
  auto after = [&](win::DWORD ms) {
    ProbeClock += ms;
    overlay->Update(1000);
    return overlay->NavOpacity;
  };
  EXPECT_EQ(after(0), 0.0f);  // hidden at start
  move(300, 300);
  move(303, 302);  // 5 pixels: not a real move
  EXPECT_EQ(after(100), 0.0f);
  move(310, 300);             // a real move
  EXPECT_EQ(after(0), 0.0f);  // this pass starts the 500 ms fade-in
  EXPECT_FLOAT_EQ(after(100), 20.0f);
  EXPECT_FLOAT_EQ(after(400), 100.0f);
  // 3 s after the move (3100 here) it fades out over 1000 ms.
  EXPECT_FLOAT_EQ(after(2600), 100.0f);
  EXPECT_FLOAT_EQ(after(0), 100.0f);
  EXPECT_FLOAT_EQ(after(400), 60.0f);
  // A real move at 60 %: fading in again from there, 200 ms of the 500 left.
  move(330, 300);
  EXPECT_FLOAT_EQ(after(0), 60.0f);
  EXPECT_FLOAT_EQ(after(100), 80.0f);
  EXPECT_FLOAT_EQ(after(100), 100.0f);
  EXPECT_FLOAT_EQ(after(1000), 100.0f);
}

// ---------------------------------------------------------------------------------------------
// Dialogs

TEST_F(OverlayProbe, DialogsToggleByNameAndOnlyOneFadesAtATime) {
  auto overlay = Overlay("");
  ASSERT_TRUE(overlay);
  overlay->PushDialog(Dialog(u"help", false));
  overlay->PushDialog(Dialog(u"info", true));
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"help", u"info"}));
  EXPECT_TRUE(overlay->HasPausingDialog());
  // Asking for "help" again closes the open one; no second one appears.
  overlay->PushDialog(Dialog(u"help", false));
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"help", u"info"}));
  EXPECT_TRUE(overlay->DialogClosing);
  EXPECT_EQ(overlay->CurrentDialog, 0);
  // While it fades out nothing new is shown.
  overlay->PushDialog(Dialog(u"other", false));
  EXPECT_EQ(Names(overlay.Get()).size(), 2u);
  // The fade runs on the millisecond clock once the dialog was drawn: 200 ms to below 1 %, and
  // the pass after that removes it.
  overlay->Dialogs[0].DrawnOnce = true;
  overlay->Dialogs[0].Dialog->LayerOpacity = 100;
  for (int i = 0; i < 6; ++i) {
    ProbeClock += 60;
    overlay->Update(0);
  }
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"info"}));
  EXPECT_FALSE(overlay->DialogClosing);
}

TEST_F(OverlayProbe, NavigationRemovesLowerPausingDialogsAndFadesTheTopmostPausingOne) {
  auto overlay = Overlay("");
  ASSERT_TRUE(overlay);
  overlay->PushDialog(Dialog(u"p1", true));
  overlay->PushDialog(Dialog(u"p2", true));
  overlay->PushDialog(Dialog(u"free", false));
  overlay->CloseDialogsForNavigation();
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"p2", u"free"}));
  EXPECT_TRUE(overlay->DialogClosing);
  EXPECT_EQ(overlay->CurrentDialog, 0);
}

}  // namespace
}  // namespace kyv
