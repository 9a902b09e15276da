/*
 * Runs the navigation panel against skins and pictures held in memory, checking where it places
 * its bar and which action codes the mouse produces. The fixture plays the host: it serves files
 * through a TFileSource, hands out picture entries and collects the log. A panel gets its
 * accessor, button names, callbacks and layout before LoadSkin creates the bar. Mouse positions
 * are then given in view pixels, so the helpers convert from the bar's bitmap through the
 * rectangle it was placed in.
 */
#include "player/overlay/KyvNavigationPanel3.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "player/StartUp.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/overlay/NavBar2.h"
#include "player/overlay/VideoNavBar.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "tests/support/GfxContainer.h"

namespace kyv {
namespace {

// Files served from memory by name, as a show package would.
class TMemorySource : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  // Each call opens a new stream over the stored text, so reading one does not move another. Names
  // must match exactly, backslashes included, and an absent one gives null.
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto found = Files.find(name);
    if (found == Files.end()) return nullptr;
    return MakeRef<TStringStream>(found->second);
  }
};

std::string SolidBmp(int w, int h, TFColorA c) {
  return kyvtest::Bmp32(w, h, std::vector<TFColorA>(std::size_t(w) * h, c));
}

// A one-cell grid holding home and forward buttons, each a 12 x 12 background with an 8 x 8 face.
const char* const ShowSkin =
    "[Common]\nColsCount=1\nRowsCount=1\n"
    "[CellWithObjects]\nCell=1,1\n"
    "[Cell(1:1)]\nBounds=0,0,1,12\nflnm_Texture=bg.bmp\n"
    "[Objects]\nCount=2\n[Object1]\nSpace=2\n[Object2]\nSpace=2\n"
    "[ACTION-home]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.bmp\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n"
    "[ACTION-forward]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.bmp\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.bmp\n";

// VideoStyle=1 marks this as a skin for the video bar. The faces picture served for it is 140 x
// 20, room for seven buttons of 20 x 20 side by side.
const char* const VideoSkin =
    "[Common]\nVideoStyle=1\nflnm_back=back.bmp\n"
    "[Pixel positions]\nBarSize=600,40\nBtnSize=20,20\nDigitSize=8,10\nTrackHeight=6\n"
    "VolumeControlLength=60\nLeftSpace=5\nButtonsTrackSpace=5\nTrackDigitsSpace=4\n"
    "DigitsSoundBtnSpace=4\nSoundBtnTrackSpace=4\nRightSpace=5\n"
    "[Trackbar]\nflnm_Line=line.bmp\nflnm_Polzun=thumb.bmp\n"
    "[Buttons]\nflnm_Normal=faces.bmp\nflnm_Hover=faces.bmp\nflnm_Click=faces.bmp\n";

// The skin with the first occurrence of a line replaced.
std::string Replaced(std::string skin, const std::string& from, const std::string& to) {
  // A line that is not found fails the test; otherwise a mistyped case would quietly run with the
  // unchanged skin.
  const std::size_t at = skin.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) skin.replace(at, from.size(), to);
  return skin;
}

// Writes into a vector owned by the fixture, which has to reset the log before that vector goes
// away.
class PanelCaptureLog : public TLog {
 public:
  std::vector<std::u16string>* Lines = nullptr;
  void Write(const std::u16string& text) override { Lines->push_back(text); }
};

class NavPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlayerUnits();
    Source = MakeRef<TMemorySource>();
    // The pictures are stored both in the skins folder and at the root. A skin loaded from the
    // root thus fails for its path and not for want of pictures.
    for (const char16_t* folder : {u"skins\\", u""}) {
      const std::u16string f = folder;
      Source->Files[f + u"bg.bmp"] = SolidBmp(12, 12, {200, 0, 0, 255});
      Source->Files[f + u"face.bmp"] = SolidBmp(8, 8, {0, 200, 0, 255});
      Source->Files[f + u"back.bmp"] = SolidBmp(8, 8, {64, 0, 0, 255});
      Source->Files[f + u"line.bmp"] = SolidBmp(8, 6, {0, 128, 0, 255});
      Source->Files[f + u"thumb.bmp"] = SolidBmp(10, 14, {255, 255, 255, 255});
      Source->Files[f + u"faces.bmp"] = SolidBmp(140, 20, {0, 0, 100, 255});
    }
    Source->Files[u"skins\\nav.ini"] = ShowSkin;
    Source->Files[u"skins\\video.ini"] = VideoSkin;
    TRef<PanelCaptureLog> log = MakeRef<PanelCaptureLog>();
    log->Lines = &Logged;
    SetLog(log.Detach());
  }
  void TearDown() override { ResetLog(); }

  // A panel over the area with the requested buttons, placed by code and offset.
  TRef<TNavPanel> Make(const TRect& area, float viewScale, std::int32_t code, float offset,
                       std::vector<std::u16string> buttons = {u"home", u"forward"}) {
    // The panel's handlers capture the fixture, so the panel must not outlive the test. The layout
    // is set here, before the caller loads a skin, so the first picture is already reported at its
    // final place.
    TRef<TNavPanel> panel = MakeRef<TNavPanel>();
    panel->Accessor = MakeRef<TFileAccessor>(Source.Get());
    panel->ButtonNames = std::move(buttons);
    // Acts like an overlay that assigns an entry the first time: a negative index becomes 7, and
    // an index the panel already holds is left alone. The exit picture gets 8, so the two cannot
    // be mistaken for each other.
    panel->OnPicture = [this](TImage* picture, const TPictureParams&, const TRect& rect,
                              std::int32_t& index) {
      ++Pictures;
      LastPicture = picture;
      LastRect = rect;
      if (index < 0) index = 7;
    };
    panel->OnExitPicture = [this](TImage*, const TPictureParams&, const TRect&,
                                  std::int32_t& index) {
      ++ExitPictures;
      if (index < 0) index = 8;
    };
    panel->OnSeek = [this](TCustomNavBar*, double t) { Seeks.push_back(t); };
    panel->OnIsPlaying = [](TCustomNavBar*) { return true; };
    const TPlacement p = PlacementOffsets(code, offset);
    panel->SetLayout(viewScale, p.Position, p.Anchor, area);
    return panel;
  }
  // Test messages are narrow text, so anything outside ASCII is shown as a question mark.
  std::string Joined() const {
    std::string all;
    for (const auto& line : Logged)
      for (char16_t c : line) all += c < 128 ? char(c) : '?';
    return all;
  }
  bool LoggedWith(std::u16string_view text) const {
    for (const auto& line : Logged)
      if (line.find(text) != line.npos) return true;
    return false;
  }
  // The view pixel over the centre of the bar pixel (x, y).
  static TPoint ViewOf(TNavPanel* panel, std::int32_t x, std::int32_t y) {
    // The bar may be drawn larger than its bitmap, so a bitmap pixel covers several view pixels.
    // Adding one half aims at the middle of them and keeps rounding from reaching a neighbour: at
    // a scale of 9, pixel 6 covers offsets 54 to 62 and 6.5 x 9 gives 58.
    const TRect& r = panel->BarRect;
    const double sx = double(r.right - r.left) / panel->Bar->Bitmap->Width;
    const double sy = double(r.bottom - r.top) / panel->Bar->Bitmap->Height;
    return {r.left + std::int32_t((x + 0.5) * sx), r.top + std::int32_t((y + 0.5) * sy)};
  }
  // Works for a show bar only, as the cast gives null for any other kind. The button index counts
  // places on the bar, not actions.
  static TPoint ButtonCentre(TNavPanel* panel, std::size_t i) {
    auto* bar = dynamic_cast<TNavBar*>(panel->Bar.Get());
    const TNavObject& o = bar->Objects.at(i);
    return ViewOf(panel, o.Left + o.Width / 2, o.Top + o.Height / 2);
  }

  TRef<TMemorySource> Source;
  std::vector<std::u16string> Logged;
  std::vector<double> Seeks;
  int Pictures = 0;
  int ExitPictures = 0;
  // Kept only to compare addresses; it holds no reference, so it is valid while the panel still
  // has that picture.
  TImage* LastPicture = nullptr;
  TRect LastRect;
};

TEST(NavPlacement, OffsetsAndRectangles) {
  // Codes 0 to 7 go clockwise from the top left corner to the middle of the left side; 9 and -1
  // centre the bar and ignore the offset. With offset 0 the bar touches the edge. With offset 10
  // its centre lies 10 percent inside: for code 3 in an area 1000 wide the centre is at 900, so a
  // bar of 100 covers 850 to 950.
  struct Case {
    std::int32_t code;
    float offset;
    TRect area;
    std::int32_t w, h;
    TRect expected;
  } cases[] = {
      {0, 10, {10, 20, 210, 120}, 20, 10, {20, 25, 40, 35}},
      {4, 0, {10, 20, 210, 120}, 20, 10, {190, 110, 210, 120}},
      {9, 0, {10, 20, 210, 120}, 20, 10, {100, 65, 120, 75}},
      {-1, 30, {10, 20, 210, 120}, 20, 10, {100, 65, 120, 75}},
      // Half the odd width, 10.5, rounds to the even 10.
      {1, 0, {10, 20, 210, 120}, 21, 10, {100, 20, 121, 30}},
      {7, 10, {0, 0, 1000, 500}, 100, 50, {50, 225, 150, 275}},
      {3, 10, {0, 0, 1000, 500}, 100, 50, {850, 225, 950, 275}},
      {2, 0, {0, 0, 1000, 500}, 100, 50, {900, 0, 1000, 50}},
      {5, 10, {0, 0, 1000, 500}, 100, 50, {450, 425, 550, 475}},
      {6, 0, {0, 0, 1000, 500}, 100, 50, {0, 450, 100, 500}},
  };
  for (const Case& c : cases) {
    const TPlacement p = PlacementOffsets(c.code, c.offset);
    EXPECT_EQ(PlaceRect(p.Position, p.Anchor, c.area, c.w, c.h), c.expected)
        << "code " << c.code << " offset " << c.offset;
  }
}

TEST_F(NavPanelTest, ShowBarIsScaledToTheViewScaleAndPlaced) {
  TRef<TNavPanel> panel = Make({0, 0, 1920, 1080}, 10, 4, 0);
  panel->LoadSkin(u"skins\\nav.ini", 60000, 1, false, true);
  ASSERT_TRUE(panel->Bar) << Joined();
  ASSERT_TRUE(panel->Bar->Bitmap);
  // Makes sure the callback has run, as LastRect holds nothing useful before.
  ASSERT_GT(Pictures, 0);
  const std::int32_t bw = panel->Bar->Bitmap->Width, bh = panel->Bar->Bitmap->Height;
  // 10 % of 1080; the width keeps the bitmap's aspect; code 4 touches right and bottom.
  const std::int32_t width = std::int32_t(std::nearbyint(108.0 * bw / bh));
  // A bitmap of 28 x 12, for example, would be 108 high and 108 x 28 / 12 = 252 wide on screen.
  EXPECT_EQ(LastRect, (TRect{1920 - width, 1080 - 108, 1920, 1080}));
  EXPECT_EQ(panel->BarRect, LastRect);
  EXPECT_EQ(panel->PictureIndex, 7);  // the overlay's entry is kept for the next change
  EXPECT_EQ(LastPicture, panel->Picture.Get());
  // The requested names have been turned into indexes into the skin's actions, home being declared
  // first.
  EXPECT_EQ(panel->Bar->Buttons, (std::vector<std::int32_t>{0, 1}));
}

TEST_F(NavPanelTest, ButtonNamesAreMatchedExactly) {
  TRef<TNavPanel> panel = Make({0, 0, 400, 120}, 10, 8, 0, {u"Forward", u"forward", u"zoom"});
  panel->LoadSkin(u"skins\\nav.ini", 60000, 1, false, true);
  ASSERT_TRUE(panel->Bar) << Joined();
  // The name with a capital and the unknown one are dropped without leaving a gap, so only forward
  // remains, under its action index 1.
  EXPECT_EQ(panel->Bar->Buttons, (std::vector<std::int32_t>{1}));
}

TEST_F(NavPanelTest, ClicksBecomeActionsAndPointerOverThePanelIsReported) {
  TRef<TNavPanel> panel = Make({0, 0, 400, 120}, 10, 8, 0);
  panel->LoadSkin(u"skins\\nav.ini", 60000, 1, false, true);
  ASSERT_TRUE(panel->Bar) << Joined();
  // Codes met in this test: 0 is nothing, 20 says the pointer is over the panel, 3 is the forward
  // button and 7 the home button.
  const TPoint home = ButtonCentre(panel.Get(), 0), forward = ButtonCentre(panel.Get(), 1);
  // A press outside, the pointer not over the panel before: nothing; then a move over it: 20.
  EXPECT_EQ(panel->MouseDown(1, 0, 1, 1).code, 0);
  // Tracking starts only with a press on the panel, so this one leaves it off.
  EXPECT_FALSE(panel->Tracking);
  EXPECT_EQ(panel->MouseMove(0, home.x, home.y).code, 20);
  EXPECT_TRUE(panel->MouseOver);
  // The press itself reports just the pointer over the panel; the button's action comes with the
  // release.
  EXPECT_EQ(panel->MouseDown(1, 0, forward.x, forward.y).code, 20);
  EXPECT_EQ(panel->MouseUp(1, 0, forward.x, forward.y).code, 3);
  EXPECT_EQ(panel->MouseDown(1, 0, home.x, home.y).code, 20);
  const TKyvActionInfo goHome = panel->MouseUp(1, 0, home.x, home.y);
  EXPECT_EQ(goHome.code, 7);
  EXPECT_EQ(goHome.number, 0);
  // Only the left button reaches the bar.
  EXPECT_EQ(panel->MouseDown(2, 0, home.x, home.y).code, 0);
  EXPECT_EQ(panel->MouseMove(0, 1, 1).code, 0);
  EXPECT_FALSE(panel->MouseOver);
}

TEST_F(NavPanelTest, ADragKeepsReachingTheBarUntilRelease) {
  TRef<TNavPanel> panel = Make({0, 0, 400, 120}, 10, 8, 0);
  panel->LoadSkin(u"skins\\nav.ini", 60000, 1, false, true);
  ASSERT_TRUE(panel->Bar) << Joined();
  auto* bar = dynamic_cast<TNavBar*>(panel->Bar.Get());
  const TPoint forward = ButtonCentre(panel.Get(), 1);
  panel->MouseMove(0, forward.x, forward.y);
  panel->MouseDown(1, 0, forward.x, forward.y);
  // Two flags follow a drag: Tracking is the panel's and Pressing is the bar's own. Both have to
  // end with the release, or the next movement would still count as part of the drag.
  EXPECT_TRUE(panel->Tracking);
  EXPECT_TRUE(bar->Pressing);
  EXPECT_EQ(panel->MouseMove(NavShiftLeftHeld, 2, 2).code, 0);
  // The first move starts over the panel and this one starts already off it, so both situations of
  // a drag are covered.
  EXPECT_EQ(panel->MouseMove(NavShiftLeftHeld, 3, 3).code, 0);
  // The release far off the panel still ends the bar's press, and clicks nothing.
  EXPECT_EQ(panel->MouseUp(1, 0, 3, 3).code, 0);
  EXPECT_FALSE(panel->Tracking);
  EXPECT_FALSE(bar->Pressing);
  // Dragged back over the pressed button, the release clicks it.
  panel->MouseMove(0, forward.x, forward.y);
  panel->MouseDown(1, 0, forward.x, forward.y);
  panel->MouseMove(NavShiftLeftHeld, 2, 2);
  panel->MouseMove(NavShiftLeftHeld, 3, 3);
  panel->MouseMove(NavShiftLeftHeld, forward.x, forward.y);
  EXPECT_EQ(panel->MouseUp(1, 0, forward.x, forward.y).code, 3);
}

TEST_F(NavPanelTest, VideoBarFillsTheBottomWithItsExitPictureInTheCorner) {
  TRef<TNavPanel> panel = Make({0, 0, 600, 400}, 50, 0, 0);
  panel->LoadSkin(u"skins\\video.ini", 60000, 0.5, false, true);
  ASSERT_TRUE(panel->Bar) << Joined();
  ASSERT_TRUE(panel->Bar->Bitmap);
  const std::int32_t bw = panel->Bar->Bitmap->Width, bh = panel->Bar->Bitmap->Height;
  // Neither the view scale nor the placement code count: bottom, centred, unscaled.
  EXPECT_EQ(panel->BarRect, (TRect{300 - bw / 2, 400 - bh, 300 - bw / 2 + bw, 400}));
  ASSERT_TRUE(panel->Bar->ExitBitmap);
  const std::int32_t ew = panel->Bar->ExitBitmap->Width, eh = panel->Bar->ExitBitmap->Height;
  // The exit picture sits in the top right corner of the area at its own size, apart from the bar.
  EXPECT_EQ(panel->ExitRect, (TRect{600 - ew, 0, 600, eh}));
  EXPECT_GT(ExitPictures, 0);
  EXPECT_EQ(panel->ExitPictureIndex, 8);
  // The exit picture is clicked in the upper half: close.
  const std::int32_t ex = 600 - ew / 2, ey = eh / 2;
  panel->MouseMove(0, ex, ey);
  // The action comes with the press here, unlike the show bar's buttons, which act on release; the
  // release is sent only to finish the click.
  TKyvActionInfo a = panel->MouseDown(1, 0, ex, ey);
  panel->MouseUp(1, 0, ex, ey);
  EXPECT_EQ(a.code, 1);
  // Without the exit zone there is no exit picture.
  TRef<TNavPanel> plain = Make({0, 0, 600, 400}, 50, 0, 0);
  // The last argument is what asks for the exit zone: with false the bar gets no exit handler and
  // the rectangle stays empty.
  plain->LoadSkin(u"skins\\video.ini", 60000, 0.5, false, false);
  ASSERT_TRUE(plain->Bar);
  EXPECT_FALSE(plain->Bar->OnInExitZone);
  EXPECT_EQ(plain->ExitRect, TRect{});
}

TEST_F(NavPanelTest, BadSkinsAreLoggedAndThePanelLivesOn) {
  // Errors in the grid, the path or the file leave the panel without a bar. A bar height of 0 or a
  // missing picture is only logged, and the bar stays. An empty skin text means that no file is
  // stored under that name.
  struct Case {
    const char* name;
    std::u16string file;
    std::string skin;
    bool bar;  // the bar is kept
    std::u16string_view logged;
  } cases[] = {
      {"cell with three values", u"skins\\a.ini", Replaced(ShowSkin, "Cell=1,1", "Cell=1,1,1"),
       false, u"\"Cell\""},
      {"bounds with three values", u"skins\\b.ini",
       Replaced(ShowSkin, "Bounds=0,0,1,12", "Bounds=0,0,1"), false, u"\"Bounds\""},
      {"video skin at the root", u"video.ini", VideoSkin, false, u"Path delimiter"},
      {"bar height 0", u"skins\\c.ini", Replaced(VideoSkin, "BarSize=600,40", "BarSize=300,0"),
       true, u"no picture"},
      {"missing image", u"skins\\d.ini",
       Replaced(ShowSkin, "flnm_BgTextureNormal=bg.bmp", "flnm_BgTextureNormal=gone.bmp"), true,
       u"gone.bmp"},
      {"no skin file", u"skins\\none.ini", "", false, u"none.ini"},
  };
  for (const Case& c : cases) {
    Logged.clear();
    // The skin has to be in the source before the panel tries to load it.
    if (!c.skin.empty()) Source->Files[c.file] = c.skin;
    TRef<TNavPanel> panel = Make({0, 0, 600, 400}, 10, 5, 0);
    panel->LoadSkin(c.file, 60000, 1, false, true);
    EXPECT_EQ(bool(panel->Bar), c.bar) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(LoggedWith(c.logged)) << c.name;
    }
    // The panel goes on taking input and time.
    for (std::int32_t kind = 0; kind < 3; ++kind) {
      panel->MouseMove(0, 300, 390);
      panel->MouseDown(1, 0, 300, 390);
      panel->MouseUp(1, 0, 300, 390);
    }
    panel->SetPosition(1000);
    if (!c.bar) {
      // Without a bar there is nothing for the pointer to be over, so even this point reports 0.
      EXPECT_EQ(panel->MouseMove(0, 300, 390).code, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace kyv
