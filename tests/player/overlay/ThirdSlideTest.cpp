/*
 * Checks the overlay that CreateOverlay builds from a project's [Main] section: its logo, its
 * navigation panel, its dialogs, and how it is laid out and drawn. Most tests need no screen: a
 * project text and in-memory files go in, mouse events, dialog pushes, Relayout or Update calls
 * follow, and the overlay's fields are read back. Fades depend on time, so the first fixture swaps
 * the millisecond source for a counter that moves when a test advances it, and Update must run
 * after each step for a new opacity to show. The second fixture renders frames off-screen and
 * compares pixels.
 */
#include "player/overlay/KyvThirdSlide3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "platform/os/WinTime.h"
#include "player/StartUp.h"
#include "player/base/MouseMoveDetection.h"
#include "player/overlay/CustomNavBar.h"
#include "player/overlay/KyvNavigationPanel3.h"
#include "player/overlay/NavBar2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/support/GfxContainer.h"

namespace kyv {
namespace {

// Serves files from memory. Names are looked up exactly as written, with no folding of case or
// slashes, so a test must store a file under the very path the overlay will ask for.
class TSlideMemorySource : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto found = Files.find(name);
    // Null means that there is no such file; the case with gone.bmp depends on it.
    if (found == Files.end()) return nullptr;
    return MakeRef<TStringStream>(found->second);
  }
};

// EXPECT_TRUE does not end the helper: a text that fails to load marks the test as failed, yet the
// ini object is still returned.
TRef<TIniFile> Project(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

class SlideCaptureLog : public TLog {
 public:
  // Borrowed from the fixture. Write uses it unchecked, so it must be set before the log is
  // installed, and the log must be out of use before the list is destroyed.
  std::vector<std::u16string>* Lines = nullptr;
  void Write(const std::u16string& text) override { Lines->push_back(text); }
};

// Milliseconds reported by the replaced clock. Being atomic, it may be read on another thread
// while a test advances it.
std::atomic<win::DWORD> FakeTime{0};
// The source is installed as a plain function pointer, which can capture nothing, so the time has
// to live in a global that SetUp sets back for each test.
win::DWORD ReadFakeTime() {
  return FakeTime.load();
}

class ThirdSlideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlayerUnits();
    FakeTime = 5000;
    // The former source comes back from this call and is restored in TearDown; otherwise later
    // tests in the process would run on a clock that stands still. FakeTime is set before the
    // reset, so the clock starts again from 5000.
    FSavedClock = win::SetMillisecondSource(&ReadFakeTime);
    ResetMillisecondClock();
    // Sets the shared flag and fetches its former value in one step, so TearDown restores what was
    // there instead of assuming false.
    FSavedColors = ColorConversionDisabled.exchange(true);
    Source = MakeRef<TSlideMemorySource>();
    Accessor = MakeRef<TFileAccessor>(Source.Get());
    TRef<SlideCaptureLog> log = MakeRef<SlideCaptureLog>();
    log->Lines = &Logged;
    // Detach hands the reference over to SetLog, so the local variable does not release the log at
    // the end of SetUp.
    SetLog(log.Detach());
  }
  void TearDown() override {
    // The log writes into Logged, which is destroyed with the fixture after TearDown, so it has to
    // be replaced here.
    ResetLog();
    ColorConversionDisabled = FSavedColors;
    win::SetMillisecondSource(FSavedClock);
    ResetMillisecondClock();
  }
  // Moves the clock but recomputes nothing; opacities follow at the next Update.
  static void Advance(win::DWORD ms) { FakeTime += ms; }

  TRef<TThirdSlide> Make(const std::string& project, TSize view = {1920, 1080}) {
    // Kept in the fixture, so that the bare pointer given to CreateOverlay stays valid after Make
    // returns.
    Ini = Project(project);
    return CreateOverlay(Accessor.Get(), Ini.Get(), 60000, 1, view, {}, false, false, nullptr,
                         nullptr);
  }
  // Looks for a part of a line, so the tests need not know the full wording of a message.
  bool LoggedWith(std::u16string_view text) const {
    for (const auto& line : Logged)
      if (line.find(text) != line.npos) return true;
    return false;
  }
  TRef<TKyvDialog> Dialog(const std::u16string& name, bool pause) {
    // Made on first use and then shared by the dialogs of one test. Its callbacks report a fixed
    // size of 320 x 200 and find no ini section for any name.
    if (!Host)
      Host = MakeRef<TKyvSlideHost>(
          Accessor.Get(), false, u"",
          [] {
            return TSize{320, 200};
          },
          [](const std::u16string&) -> TIniSection* { return nullptr; });
    TRef<TKyvDialog> d = MakeRef<TKyvDialog>(Host.Get(), nullptr);
    d->Name = name;
    d->Pause = pause;
    d->Size = {320, 200};
    return d;
  }
  // Lists the names from the bottom dialog to the topmost, which is the order in which they were
  // pushed.
  static std::vector<std::u16string> Names(TThirdSlide* overlay) {
    std::vector<std::u16string> names;
    for (const TOverlayDialog& d : overlay->Dialogs) names.push_back(d.Dialog->Name);
    return names;
  }

  TRef<TSlideMemorySource> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TIniFile> Ini;
  TRef<TKyvSlideHost> Host;
  std::vector<std::u16string> Logged;
  win::TMillisecondSource FSavedClock = nullptr;
  bool FSavedColors = false;
};

TEST_F(ThirdSlideTest, ALogoIsHalvedTowardsItsSizeAndPlaced) {
  // 4000 x 3000 at 10 % of 1080: 108 high and 144 wide; halved while both sides stay at least
  // twice that: 2000 x 1500, 1000 x 750, 500 x 375, 250 x 188.
  static const std::string big = kyvtest::GfxContainerOf(
      4000, 3000, std::vector<TFColorA>(std::size_t(4000) * 3000, TFColorA{0, 0, 255, 255}));
  Source->Files[u"logo.qxgfx"] = big;
  // Held, so that the cases share one decoded picture.
  TRef<TImage> decoded = Accessor->GetImage(u"logo.qxgfx");
  // The centred case is (1920 - 144) / 2 = 888 and (1080 - 108) / 2 = 486. Position 12 names no
  // place of its own and must land on the same rectangle as 4.
  struct Case {
    const char* options;
    TRect rect;
  } cases[] = {
      {"opt_logo_pos=4\n", {888, 486, 1032, 594}},
      // 5 % of half of 1080 from the top edge.
      {"opt_logo_pos=1\nopt_logo_offset=5\n", {888, 27, 1032, 135}},
      {"opt_logo_pos=7\n", {1776, 972, 1920, 1080}},
      {"opt_logo_pos=0\n", {0, 486, 144, 594}},
      {"opt_logo_pos=12\n", {888, 486, 1032, 594}},
  };
  for (const Case& c : cases) {
    TRef<TThirdSlide> overlay =
        Make(std::string("[Main]\nopt_logo=1\nopt_logo_fn=logo.qxgfx\nopt_logo_opacity=40\n") +
             c.options);
    ASSERT_TRUE(overlay);
    // Asserted, not just expected: the next line indexes Pictures, which would be out of bounds if
    // no logo had been added.
    ASSERT_EQ(overlay->LogoIndex, 0) << c.options;
    const TOverlayPicture& logo = overlay->Pictures[0];
    ASSERT_TRUE(logo.Picture);
    EXPECT_EQ(logo.Picture->GetBitmap()->Width, 250);
    EXPECT_EQ(logo.Picture->GetBitmap()->Height, 188);
    EXPECT_FLOAT_EQ(logo.Origin.x, float(c.rect.left)) << c.options;
    EXPECT_FLOAT_EQ(logo.Origin.y, float(c.rect.top)) << c.options;
    // The axes hold output pixels per bitmap pixel, so axis times bitmap size gives the drawn
    // size: XAxis.x is 144 / 250 = 0.576. The bitmap is thus larger than its place and is scaled
    // down the rest of the way when drawn.
    EXPECT_NEAR(logo.XAxis.x * 250, float(c.rect.right - c.rect.left), 1e-3) << c.options;
    EXPECT_NEAR(logo.YAxis.y * 188, float(c.rect.bottom - c.rect.top), 1e-3) << c.options;
    EXPECT_FLOAT_EQ(logo.Params.Opacity, 40);
  }
}

TEST_F(ThirdSlideTest, LogoOfNoSizeOrNoFileIsHarmless) {
  Source->Files[u"small.bmp"] = kyvtest::Bmp32(6, 4, std::vector<TFColorA>(24, {0, 0, 255, 255}));
  // A size of 0 would halve forever: halving stops when the picture no longer shrinks.
  TRef<TThirdSlide> zero = Make("[Main]\nopt_logo=1\nopt_logo_fn=small.bmp\nopt_logo_size=0\n");
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->LogoIndex, 0);
  // The 6 x 4 picture is halved until its width is 1 and never reaches 0, so a bitmap remains.
  EXPECT_EQ(zero->Pictures[0].Picture->GetBitmap()->Width, 1);
  // A missing file costs only the logo: the overlay still opens, no entry is added, LogoIndex
  // stays -1 and the file's name goes to the log.
  TRef<TThirdSlide> none = Make("[Main]\nopt_logo=1\nopt_logo_fn=gone.bmp\n");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->LogoIndex, -1);
  EXPECT_TRUE(none->Pictures.empty());
  EXPECT_TRUE(LoggedWith(u"gone.bmp"));
  // The file exists here, so the -1 comes from opt_logo=0 alone.
  TRef<TThirdSlide> off = Make("[Main]\nopt_logo=0\nopt_logo_fn=small.bmp\n");
  EXPECT_EQ(off->LogoIndex, -1);
}

TEST_F(ThirdSlideTest, AProjectWithoutMainFailsTheOpen) {
  // Another section does not make up for the absent [Main]: the result is null and the log names
  // what was lacking.
  EXPECT_FALSE(Make("[Times]\nopt_slidescount=0\n"));
  EXPECT_TRUE(LoggedWith(u"Main"));
  // With a valid project, a null accessor or a null ini must give a null overlay too, not a crash.
  TRef<TIniFile> ini = Project("[Main]\n");
  EXPECT_FALSE(
      CreateOverlay(nullptr, ini.Get(), 0, 0, {10, 10}, {}, false, false, nullptr, nullptr));
  EXPECT_FALSE(
      CreateOverlay(Accessor.Get(), nullptr, 0, 0, {10, 10}, {}, false, false, nullptr, nullptr));
  // The section has to exist but may be empty, since its options have defaults.
  EXPECT_TRUE(Make("[Main]\n"));
}

TEST_F(ThirdSlideTest, PanelIsMadeOnlyWhenAskedFor) {
  // The panel needs opt_fcp=1; leaving the option out counts as 0. Even then opt_hidecursor=1
  // suppresses it, while 2 does not, and either of the two flags passed to CreateOverlay overrides
  // the project.
  struct Case {
    const char* options;
    bool noPanel, overlayOption, panel;
  } cases[] = {
      {"opt_fcp=1\n", false, false, true},
      {"opt_fcp=0\n", false, false, false},
      {"", false, false, false},
      {"opt_fcp=1\nopt_hidecursor=1\n", false, false, false},
      {"opt_fcp=1\nopt_hidecursor=2\n", false, false, true},
      {"opt_fcp=1\n", true, false, false},
      {"opt_fcp=1\n", false, true, false},
  };
  for (const Case& c : cases) {
    Ini = Project(std::string("[Main]\n") + c.options);
    TRef<TThirdSlide> overlay = CreateOverlay(Accessor.Get(), Ini.Get(), 0, 0, {640, 480}, {},
                                              c.noPanel, c.overlayOption, nullptr, nullptr);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(bool(overlay->Panel), c.panel) << c.options << c.noPanel << c.overlayOption;
    // Holds even in the cases with a panel: these projects name no navigation skin, so no image
    // entry is made.
    EXPECT_EQ(overlay->NavPictureIndex, TThirdSlide::NoNavPicture);
  }
}

TEST_F(ThirdSlideTest, AutoHideFadesThePanelInAndOut) {
  TRef<TThirdSlide> overlay =
      Make("[Main]\nopt_fcp=1\nopt_hidenavbar=1\nopt_nav_hideinterval=3\n", {640, 480});
  ASSERT_TRUE(overlay && overlay->Panel);
  TKyvActionInfo action;
  TKyvObject* hit = nullptr;
  bool handled = false;
  // The zeros describe plain movement with no button. The three results are required by the call
  // but not looked at in this test.
  auto move = [&](std::int32_t x, std::int32_t y) {
    overlay->HandleMouse(0, x, y, 0, 0, action, hit, handled);
  };
  // Update works out the opacity from the clock, so time is moved first and the field is read
  // after the pass.
  auto opacityAfter = [&](win::DWORD ms) {
    Advance(ms);
    overlay->Update(0);
    return overlay->NavOpacity;
  };
  // Invisible at start, also after the first position (which only records) and small jitter.
  EXPECT_EQ(overlay->NavOpacity, 0);
  EXPECT_EQ(opacityAfter(10), 0);
  move(100, 100);
  // Only 2 and 3 pixels from the recorded point, which is too little to count as a move; the next
  // one, to (110, 110), is enough.
  move(102, 103);
  EXPECT_EQ(opacityAfter(10), 0);
  EXPECT_EQ(overlay->NavState(), 0);
  // A real move fades it in over 500 ms.
  move(110, 110);
  EXPECT_EQ(overlay->NavState(), 1);
  EXPECT_EQ(opacityAfter(0), 0);  // the pass that notices starts the fade
  EXPECT_FLOAT_EQ(opacityAfter(250), 50);
  EXPECT_FLOAT_EQ(opacityAfter(250), 100);
  // 3 s after the last real move it fades out over 1000 ms.
  EXPECT_FLOAT_EQ(opacityAfter(2400), 100);
  // 250 + 250 + 2400 = 2900 ms since the move were still under the interval; 101 more pass 3000.
  // This pass only sets the start of the fade, so it still reads 100, and the 1000 ms count from
  // here.
  EXPECT_FLOAT_EQ(opacityAfter(101), 100);  // 3001 ms idle: the fade starts
  EXPECT_FLOAT_EQ(opacityAfter(250), 75);
  EXPECT_FLOAT_EQ(opacityAfter(250), 50);
  // A real move midway turns back from 50 %: 250 ms more of the 500 ms fade-in.
  move(200, 200);
  EXPECT_FLOAT_EQ(opacityAfter(0), 50);
  // A second pass at the same instant must not change the value: the turned fade goes on from 50
  // by elapsed time, not by the number of passes, and does not jump to 0 or 100.
  EXPECT_FLOAT_EQ(opacityAfter(0), 50);
  EXPECT_FLOAT_EQ(opacityAfter(125), 75);
  EXPECT_FLOAT_EQ(opacityAfter(125), 100);
  // Only 1250 ms have gone by since the last move, so the 3 s interval has not run out and nothing
  // fades yet.
  EXPECT_FLOAT_EQ(opacityAfter(1000), 100);
}

TEST_F(ThirdSlideTest, WithoutAutoHideThePanelStaysShown) {
  // An interval without opt_hidenavbar has no effect: 10 s of idling, over three times the
  // interval, leave the panel at full opacity.
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_fcp=1\nopt_nav_hideinterval=3\n", {640, 480});
  ASSERT_TRUE(overlay);
  EXPECT_FLOAT_EQ(overlay->NavOpacity, 100);
  Advance(10000);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->NavOpacity, 100);
}

TEST_F(ThirdSlideTest, DialogsArePushedClosedByNameAndFaded) {
  TRef<TThirdSlide> overlay = Make("[Main]\n");
  ASSERT_TRUE(overlay);
  // A null dialog is ignored, as the list of names below shows.
  overlay->PushDialog(nullptr);
  overlay->PushDialog(Dialog(u"help", true));
  ASSERT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"help"}));
  EXPECT_TRUE(overlay->HasPausingDialog());
  // A value that no lookup here should give, so the 0 below proves that FindDialog wrote the
  // index.
  std::int32_t index = -2;
  EXPECT_EQ(overlay->FindDialog(u"help", index), overlay->TopDialog());
  EXPECT_EQ(index, 0);
  // Names are compared with regard to case.
  EXPECT_FALSE(overlay->FindDialog(u"Help", index));

  // The fade-in starts with the first draw and lasts 200 ms.
  overlay->Update(0);
  EXPECT_EQ(overlay->TopDialog()->LayerOpacity, 0);
  // Nothing is drawn in this test, so the flag is set by hand. The Update after it takes the
  // current time as the start of the fade; 100 ms later half of the 200 ms are gone, which gives
  // 50 %.
  overlay->Dialogs[0].DrawnOnce = true;
  overlay->Update(0);
  Advance(100);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->TopDialog()->LayerOpacity, 50);
  Advance(100);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->TopDialog()->LayerOpacity, 100);

  // Asking for "help" again fades the open one out and shows no second one; nothing is shown
  // while it fades.
  overlay->PushDialog(Dialog(u"help", true));
  overlay->PushDialog(Dialog(u"other", false));
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"help"}));
  EXPECT_TRUE(overlay->DialogClosing);
  // This pass starts the fade-out at 100 %. After 150 of its 200 ms a quarter is left, and after
  // 50 more nothing.
  overlay->Update(0);
  Advance(150);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->TopDialog()->LayerOpacity, 25);
  Advance(50);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->TopDialog()->LayerOpacity, 0);
  overlay->Update(0);  // below 1 %: removed
  EXPECT_TRUE(overlay->Dialogs.empty());
  EXPECT_FALSE(overlay->DialogClosing);
  EXPECT_FALSE(overlay->HasPausingDialog());
  // The same push that was dropped during the fade is accepted now, because removing the dialog
  // also cleared DialogClosing.
  overlay->PushDialog(Dialog(u"other", false));
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"other"}));
  EXPECT_FALSE(overlay->HasPausingDialog());

  // With one dialog open the index -1 is accepted; once the list is empty the same call throws.
  overlay->RemoveDialog(-1);
  EXPECT_THROW(overlay->RemoveDialog(-1), EAssertionFailed);
}

TEST_F(ThirdSlideTest, NavigationRemovesLowerPausingDialogsAndFadesTheTopmost) {
  TRef<TThirdSlide> overlay = Make("[Main]\n");
  ASSERT_TRUE(overlay);
  // Pushed from bottom to top: pausing, not pausing, pausing. The three cases are told apart by
  // the Pause flag and by the place in the stack.
  overlay->PushDialog(Dialog(u"a", true));
  overlay->PushDialog(Dialog(u"keep", false));
  overlay->PushDialog(Dialog(u"b", true));
  overlay->CloseDialogsForNavigation();
  // "a" goes at once without a fade, "keep" stays because it does not pause, and "b" remains in
  // the list while it fades out.
  EXPECT_EQ(Names(overlay.Get()), (std::vector<std::u16string>{u"keep", u"b"}));
  EXPECT_TRUE(overlay->DialogClosing);
  // Removing "a" moved "b" from index 2 to 1, and CurrentDialog must follow it.
  EXPECT_EQ(overlay->CurrentDialog, 1);
}

TEST_F(ThirdSlideTest, ReferenceSizeAndPanelLayoutFollowTheOutput) {
  TRef<TThirdSlide> overlay =
      Make("[Main]\nopt_fcp=1\nopt_cp=right-BOTTOM\nopt_nav_offset=10\n", {640, 480});
  ASSERT_TRUE(overlay && overlay->Panel);
  EXPECT_EQ(overlay->Panel->Area, (TRect{0, 0, 640, 480}));
  // The mixed case of right-BOTTOM does not matter. An offset of 10 % from the lower edge puts the
  // position at 100 - 10 = 90.
  EXPECT_FLOAT_EQ(overlay->Panel->PlaceAnchor.x, 100);
  EXPECT_FLOAT_EQ(overlay->Panel->PlacePosition.y, 90);
  overlay->Relayout({800, 600}, false, true);
  EXPECT_EQ(overlay->ReferenceSize, (TSize{0, 0}));  // full screen keeps it open
  // The first layout outside full screen fixes the reference size; the later 1280 x 720 leaves it
  // alone, although the panel's area follows every new output.
  overlay->Relayout({1024, 768}, false, false);
  overlay->Relayout({1280, 720}, true, false);
  EXPECT_EQ(overlay->ReferenceSize, (TSize{1024, 768}));
  EXPECT_EQ(overlay->Panel->Area, (TRect{0, 0, 1280, 720}));
  EXPECT_TRUE(overlay->Cover);
}

TEST_F(ThirdSlideTest, PanelImagesBecomeEntriesAndTheMouseReachesTheBar) {
  const auto bmp = [](int w, int h, TFColorA c) {
    return kyvtest::Bmp32(w, h, std::vector<TFColorA>(std::size_t(w) * h, c));
  };
  // The skin names its images relative to its own folder: bg.bmp in nav.ini is looked up as
  // skins\bg.bmp.
  Source->Files[u"skins\\bg.bmp"] = bmp(12, 12, {200, 0, 0, 255});
  Source->Files[u"skins\\face.bmp"] = bmp(8, 8, {0, 200, 0, 255});
  Source->Files[u"skins\\nav.ini"] =
      "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n"
      "[Cell(1:1)]\nBounds=0,0,1,12\nflnm_Texture=bg.bmp\n"
      "[Objects]\nCount=2\n[Object1]\nSpace=2\n[Object2]\nSpace=2\n"
      "[ACTION-home]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.bmp\n"
      "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n"
      "[ACTION-forward]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.bmp\n"
      "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n";
  TRef<TThirdSlide> overlay = Make(
      "[Main]\nopt_fcp=1\nopt_nav_inifile=skins\\nav.ini\nopt_cp=Bottom\n"
      "opt_newnavbuttons_count=2\nopt_newnavbutton1=home\nopt_newnavbutton2=forward\n"
      "opt_hidenavbar=1\nopt_nav_hideinterval=3\n",
      {640, 480});
  ASSERT_TRUE(overlay && overlay->Panel && overlay->Panel->Bar);
  // There is no logo in this project, so the navigation image takes the first entry.
  ASSERT_EQ(overlay->NavPictureIndex, 0);
  ASSERT_EQ(overlay->Pictures.size(), 1u);
  const TRect bar = overlay->Panel->BarRect;
  EXPECT_EQ(bar.bottom, 480);  // "Bottom": 10 % of 480 high at the lower edge
  EXPECT_EQ(bar.bottom - bar.top, 48);
  EXPECT_FLOAT_EQ(overlay->Pictures[0].Origin.x, float(bar.left));
  EXPECT_FLOAT_EQ(overlay->Pictures[0].Origin.y, float(bar.top));
  // Hidden at start: the entry is faded out with the panel.
  overlay->Update(0);
  EXPECT_FLOAT_EQ(overlay->Pictures[0].Params.Opacity, 0);

  auto* navBar = dynamic_cast<TNavBar*>(overlay->Panel->Bar.Get());
  ASSERT_TRUE(navBar && navBar->Objects.size() == 2);
  // Button positions are kept in pixels of the bar's bitmap, while the mouse arrives in output
  // pixels. The bar is 48 high on screen, so this factor leads from one to the other.
  const double scale = 48.0 / navBar->Bitmap->Height;
  const TNavObject& forward = navBar->Objects[1];
  // Aims at the middle of the second button; the 0.5 is the centre of a bitmap pixel, so rounding
  // down after scaling stays well inside the button.
  const std::int32_t fx = bar.left + std::int32_t((forward.Left + forward.Width / 2 + 0.5) * scale);
  const std::int32_t fy = bar.top + std::int32_t((forward.Top + forward.Height / 2 + 0.5) * scale);
  TKyvActionInfo action;
  TKyvObject* hit = nullptr;
  bool handled = false;
  // A point far from the bar is left for others to handle.
  overlay->HandleMouse(0, 5, 5, 0, 0, action, hit, handled);
  EXPECT_FALSE(handled);
  // Pointing at the button already counts as handled, but gives a different code, 20, from the 3
  // that comes after the button events below.
  overlay->HandleMouse(0, fx, fy, 0, 0, action, hit, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(action.code, 20);
  EXPECT_EQ(overlay->NavState(), 2);
  overlay->HandleMouse(16, fx, fy, 1, 1, action, hit, handled);
  overlay->HandleMouse(0, fx, fy, 1, 2, action, hit, handled);
  EXPECT_EQ(action.code, 3);
  EXPECT_TRUE(handled);

  // A new output size lays the panel out again into the same entry, which keeps its opacity.
  overlay->Pictures[0].Params.Opacity = 30;
  overlay->Relayout({800, 600}, false, false);
  // Still one entry: the new image replaces the old one in place, so NavPictureIndex stays valid
  // and a fade in progress is not disturbed.
  EXPECT_EQ(overlay->Pictures.size(), 1u);
  EXPECT_TRUE(overlay->Pictures[0].Picture);
  EXPECT_FLOAT_EQ(overlay->Pictures[0].Params.Opacity, 30);
  EXPECT_EQ(overlay->Panel->BarRect.bottom, 600);
  // 10 % of the new height of 600.
  EXPECT_EQ(overlay->Panel->BarRect.bottom - overlay->Panel->BarRect.top, 60);
}

// Drawn off-screen: 64 x 36 output whose show area leaves 4-pixel bands above and below.
class ThirdSlideDraw : public kyvtest::DrawerScreen<64, 36> {
 protected:
  void SetUp() override {
    // The base sets up the screen that the frames are drawn on, so it comes first, and TearDown
    // goes the opposite way.
    DrawerScreen::SetUp();
    StartPlayerUnits();
    Root = MakeRef<TRootItem>(true);
    Root->HiderColour = {0, 0, 255};  // red
    Source = MakeRef<TSlideMemorySource>();
    Ini = Project("[Main]\nopt_scr_width=64\nopt_scr_height=36\n");
  }
  void TearDown() override {
    // Lets go of the root while the screen still exists.
    Root.Reset();
    DrawerScreen::TearDown();
  }
  TRef<TThirdSlide> Make() {
    // Root is handed over because the hider takes its colour from it.
    return CreateOverlay(MakeRef<TFileAccessor>(Source.Get()).Get(), Ini.Get(), 0, 0, {W, H}, {},
                         false, false, Root.Get(), nullptr);
  }
  static TRef<TImage> Solid(TColorARGB color) {
    // The size hardly matters for one flat colour: AddPicture places the image into the rectangle
    // it is given.
    TRef<TSysBitmap> b(CreateWrappedDirectBitmap(8, 8, PixelFormatA8R8G8B8).Get());
    SysBitmapFillRect(b.Get(), {0, 0, 8, 8}, color);
    return ImageFromBitmap(b.Get(), false, u"");
  }
  // One frame: black, then the overlay in the show view.
  TRef<TSysBitmap> DrawOverlay(TThirdSlide* overlay) {
    T3DViewParams view = kyvtest::FullView(W, H);
    // The show covers rows 4 to 31; rows 0 to 3 and 32 to 35 are the bands that the hider fills.
    view.VisibleArea = {0, 4, 64, 32};
    EXPECT_TRUE(Frame([&](T3DDrawer* d) {
      // Every frame starts black, so a black pixel later means that nothing was drawn there.
      d->ClearRect(0xFF000000, {0, 0, W, H});
      d->DrawItemInView(overlay, view);
    }));
    return Shot();
  }
  // Allows 2 levels of difference per channel, for rounding while drawing.
  static bool IsColour(const kyvtest::Rgba& c, double r, double g, double b) {
    return std::fabs(c.r - r) <= 2 && std::fabs(c.g - g) <= 2 && std::fabs(c.b - b) <= 2;
  }

  TRef<TRootItem> Root;
  TRef<TSlideMemorySource> Source;
  TRef<TIniFile> Ini;
};

TEST_F(ThirdSlideDraw, HiderIsFilledWithAndWithoutNavigationImages) {
  TRef<TThirdSlide> overlay = Make();
  ASSERT_TRUE(overlay);
  // No panel, no pictures: the hider still fills the bands.
  TRef<TSysBitmap> plain = DrawOverlay(overlay.Get());
  // Rows 1 and 34 lie in the upper and the lower band; row 18 lies in the show, where the hider
  // must not reach.
  EXPECT_TRUE(IsColour(PixelAt(plain.Get(), 32, 1), 255, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt(plain.Get(), 32, 34), 255, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt(plain.Get(), 32, 18), 0, 0, 0));

  // A picture of its own (green, left) and a navigation image (blue, right).
  overlay->AddPicture(Solid(0xFF00FF00).Get(), DefaultPictureParams, {4, 10, 24, 26});
  // There is no panel here, so storing the index by hand is what marks this entry as the
  // navigation image.
  overlay->NavPictureIndex =
      overlay->AddPicture(Solid(0xFF0000FF).Get(), DefaultPictureParams, {40, 10, 60, 26});
  TRef<TSysBitmap> shown = DrawOverlay(overlay.Get());
  // (14, 18) and (50, 18) are the centres of the two rectangles, away from edges that scaling
  // might blend.
  EXPECT_TRUE(IsColour(PixelAt(shown.Get(), 14, 18), 0, 255, 0));
  EXPECT_TRUE(IsColour(PixelAt(shown.Get(), 50, 18), 0, 0, 255));
  EXPECT_TRUE(IsColour(PixelAt(shown.Get(), 32, 1), 255, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt(shown.Get(), 32, 34), 255, 0, 0));

  // While a picture is grabbed for printing only the navigation image is left out.
  overlay->HideNavigation = true;
  TRef<TSysBitmap> grabbed = DrawOverlay(overlay.Get());
  EXPECT_TRUE(IsColour(PixelAt(grabbed.Get(), 14, 18), 0, 255, 0));
  // Black shows the cleared background: the entry marked by NavPictureIndex was skipped, while the
  // other picture and both bands are unchanged.
  EXPECT_TRUE(IsColour(PixelAt(grabbed.Get(), 50, 18), 0, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt(grabbed.Get(), 32, 1), 255, 0, 0));
  EXPECT_TRUE(IsColour(PixelAt(grabbed.Get(), 32, 34), 255, 0, 0));
  EXPECT_FALSE(overlay->IsChanged());
}

}  // namespace
}  // namespace kyv
