/*
 * Loads navigation bar skins from text and checks the resulting buttons, pixels, clicks and log
 * lines without a window. The fixture stands in for the host: it serves solid-coloured bitmaps by
 * name and records what the bar reports through its callbacks. A bar is first given its skin and
 * then its buttons, which are indexes into the actions the skin declares; only after that are
 * there objects to click and a bitmap to read. Because each image has a single colour, one pixel
 * tells which image was drawn there.
 */
#include "player/overlay/NavBar2.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "player/StartUp.h"

namespace kyv {
namespace {

// These constants are written alpha, red, green, blue, while the TFColorA values expected below
// list blue first: Blue reads back as {255, 0, 0, 255} and Red as {0, 0, 255, 255}.
constexpr TColorARGB Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF;

// A 3 x 1 grid whose middle cell holds the buttons; every button background is 12 x 12, every
// face 8 x 8. The pause action has play faces.
const char* const BaseSkin =
    "[Common]\nColsCount=3\nRowsCount=1\n"
    "[CellWithObjects]\nCell=2,1\nLeftOffset=2\nTopOffset=3\nRightOffset=4\nBottomOffset=5\n"
    "[Cell(1:1)]\nBounds=0,0,10,20\nflnm_Texture=bg.png\n"
    "[Cell(2:1)]\nBounds=0,0,1,20\nflnm_Texture=bg.png\n"
    "[Cell(3:1)]\nBounds=0,0,10,20\nflnm_Texture=BG.png\n"
    "[Objects]\nCount=3\n"
    "[Object1]\nSpace=1\n[Object2]\nSpace=1\n[Object3]\nSpace=1\nShiftPressed=2\n"
    "[ACTION-home]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.png\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.png\n"
    "[ACTION-pause]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.png\n"
    "flnm_BtnTextureNormalPlay=play.png\n"
    "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.png\n";

TRef<TIniFile> ParseSkin(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

TRef<TSysBitmap> Solid(TColorARGB color, std::int32_t w = 16, std::int32_t h = 16) {
  TRef<TSysBitmap> b(CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8).Get());
  SysBitmapFillRect(b.Get(), {0, 0, w, h}, color);
  return b;
}

// Lines is a borrowed pointer to the fixture's vector, so this log must be uninstalled before the
// fixture is destroyed; TearDown does that.
class CaptureLog : public TLog {
 public:
  std::vector<std::u16string>* Lines = nullptr;
  void Write(const std::u16string& text) override { Lines->push_back(text); }
};

class NavBarTest : public ::testing::Test {
 protected:
  // The image keys are the folder given to LoadSkin followed by the file name in lower case, which
  // is how the bar asks for them.
  void SetUp() override {
    StartPlayerUnits();
    Images[u"skins/bg.png"] = Solid(Blue);
    Images[u"skins/face.png"] = Solid(Green);
    Images[u"skins/play.png"] = Solid(Red);
    TRef<CaptureLog> log = MakeRef<CaptureLog>();
    log->Lines = &Logged;
    SetLog(log.Detach());
  }
  void TearDown() override { ResetLog(); }

  // The callbacks capture the fixture, so a bar must not outlive its test. Loaded keeps the result
  // of the latest call only, and the counters go on adding up when a test makes several bars.
  TRef<TNavBar> Make(const std::string& skin) {
    TRef<TNavBar> bar = MakeRef<TNavBar>();
    bar->OnLoadBitmap = [this](TCustomNavBar*, const std::u16string& name) {
      // Requests are counted even when the image is missing, which lets a test see how often the
      // bar asks for the same name.
      Loads[name]++;
      auto found = Images.find(name);
      return found == Images.end() ? TRef<TSysBitmap>() : found->second;
    };
    bar->OnButton = [this](TCustomNavBar*, std::int32_t i) { Clicks.push_back(i); };
    bar->OnChanged = [this](TCustomNavBar*, const TRect&) { Changes++; };
    bar->OnIsPlaying = [this](TCustomNavBar*) { return Playing; };
    Loaded = bar->LoadSkin(ParseSkin(skin).Get(), u"skins/");
    return bar;
  }
  static TFColorA Pixel(TNavBar* bar, std::int32_t x, std::int32_t y) {
    return bar->Bitmap->View32(y)[x];
  }

  std::map<std::u16string, TRef<TSysBitmap>> Images;
  std::map<std::u16string, int> Loads;
  std::vector<std::int32_t> Clicks;
  std::vector<std::u16string> Logged;
  int Changes = 0;
  bool Playing = true;
  bool Loaded = false;
};

// Actions follow the order of the sections in the skin. Unknown names, a missing hyphen and a
// header in mixed case declare nothing, yet the skin still loads.
TEST_F(NavBarTest, ActionSectionsDeclareKnownActionsInOrder) {
  struct Case {
    const char* sections;
    std::vector<std::u16string> actions;
  } cases[] = {
      {"[ACTION-home]\n", {u"home"}},
      {"[action-home]\n", {u"home"}},
      {"[Action-Home]\n", {}},
      {"[ACTION-zoom]\n[ACTIONhome]\n", {}},
      {"[ACTION-exit]\n[Other]\n[ACTION-backward]\n", {u"exit", u"backward"}},
  };
  for (const Case& c : cases) {
    TRef<TNavBar> bar = Make(std::string("[CellWithObjects]\nCell=1,1\n") + c.sections);
    EXPECT_TRUE(Loaded) << c.sections;
    EXPECT_EQ(bar->Actions, c.actions) << c.sections;
  }
}

TEST_F(NavBarTest, ObjectsCountLimitsTheButtonsAndLaysThemOut) {
  // Buttons are indexes into the declared actions, so this asks for the home button five times;
  // the skin's object count then keeps three of them.
  const std::int32_t five[] = {0, 0, 0, 0, 0};
  TRef<TNavBar> bar = Make(BaseSkin);
  ASSERT_TRUE(Loaded);
  bar->SetButtons(five, 5);
  ASSERT_EQ(bar->Objects.size(), 3u);
  // Cell width 2 + 4 + 3 x (12 + 1) = 45, height 3 + 5 + 12 = 20; the bar 10 + 45 + 10.
  EXPECT_EQ(bar->Width, 65);
  EXPECT_EQ(bar->Height, 20);
  // The first button starts after the 10 wide left cell and the left offset of 2; each next one is
  // 12 + 1 further on.
  const std::int32_t lefts[] = {12, 25, 38};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bar->Objects[i].Left, lefts[i]);
    EXPECT_EQ(bar->Objects[i].Top, 3);
  }
  ASSERT_TRUE(bar->Bitmap);
  EXPECT_EQ(bar->Bitmap->Width, 65);
  // Face centred in the background: (12 - 8) div 2 = 2.
  EXPECT_EQ(Pixel(bar.Get(), 14, 5), (TFColorA{0, 255, 0, 255}));
  // The background's own corner, outside the centred face, keeps the colour of bg.png.
  EXPECT_EQ(Pixel(bar.Get(), 12, 3), (TFColorA{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(bar.Get(), 0, 0).A, 0) << "cell backgrounds only with ShowBackground";
  // bg.png and BG.png are one file.
  EXPECT_EQ(Loads[u"skins/bg.png"], 1);
  // count is used because indexing the map would insert the very name that must be absent.
  EXPECT_EQ(Loads.count(u"skins/BG.png"), 0u);

  TRef<TNavBar> two = Make(BaseSkin);
  two->SetButtons(five, 2);
  EXPECT_EQ(two->Objects.size(), 2u);
}

TEST_F(NavBarTest, MalformedSkinsAreLoggedAndLeaveTheBarEmpty) {
  const std::string valid(BaseSkin);
  // The last case cuts the skin before the pause section, so its extra line lands in the home
  // action. That skin loads, and the bad bounds only show as a logged message and a bar without a
  // bitmap. The third case asks for 10^10 cells, more than a 32-bit count can hold.
  struct Case {
    std::string skin;
    bool loads;
    std::u16string message;
  } cases[] = {
      {"[CellWithObjects]\nCell=1,1,1\n", false, u"field \"Cell\""},
      {"[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n"
       "[Cell(1:1)]\nBounds=0,0,10\n",
       false, u"field \"Bounds\" in [Cell(1:1)]"},
      {"[Common]\nColsCount=100000\nRowsCount=100000\n[CellWithObjects]\nCell=1,1\n", false,
       u"out of range"},
      {valid.substr(0, valid.find("[ACTION-pause]")) + "BgTextureHoverBounds=1,2,3\n", true,
       u"found only 3 values"},
  };
  for (const Case& c : cases) {
    // All cases share the fixture, so what the previous one logged and counted has to go first.
    Logged.clear();
    Changes = 0;
    const std::int32_t buttons[] = {0};
    TRef<TNavBar> bar = Make(c.skin);
    EXPECT_EQ(Loaded, c.loads);
    bar->SetButtons(buttons, 1);
    EXPECT_FALSE(bar->Bitmap);
    EXPECT_EQ(Changes, 0);
    ASSERT_FALSE(Logged.empty());
    EXPECT_NE(Logged.back().find(c.message), std::u16string::npos);
  }
}

TEST_F(NavBarTest, BackgroundTilesAndGrayFaces) {
  std::string skin(BaseSkin);
  // The setting belongs to the first place and not to the action: both buttons are home, and only
  // the one in place 1 turns gray.
  skin.replace(skin.find("[Object1]\n"), 10, "[Object1]\nGrayNormal=1\n");
  TRef<TNavBar> bar = Make(skin);
  bar->ShowBackground = true;
  const std::int32_t buttons[] = {0, 0};
  bar->SetButtons(buttons, 2);
  ASSERT_TRUE(bar->Bitmap);
  EXPECT_EQ(Pixel(bar.Get(), 0, 0), (TFColorA{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(bar.Get(), bar->Width - 1, 10), (TFColorA{255, 0, 0, 255}));
  // Green (0, 255, 0) made gray: each channel the average, 85.
  EXPECT_EQ(Pixel(bar.Get(), 14, 5), (TFColorA{85, 85, 85, 255}));
  EXPECT_EQ(Pixel(bar.Get(), 27, 5), (TFColorA{0, 255, 0, 255})) << "only the first place";
}

TEST_F(NavBarTest, ImagesOfOtherFormatsAreConverted) {
  TRef<TSysBitmap> rgb(CreateWrappedDirectBitmap(16, 16, PixelFormatR8G8B8).Get());
  SysBitmapFillRect(rgb.Get(), {0, 0, 16, 16}, Green);
  // The replacement has to be in the map before the bar is made, since the bar gets its images
  // from there.
  Images[u"skins/face.png"] = rgb;
  TRef<TNavBar> bar = Make(BaseSkin);
  const std::int32_t buttons[] = {0};
  bar->SetButtons(buttons, 1);
  ASSERT_TRUE(bar->Bitmap);
  EXPECT_EQ(Pixel(bar.Get(), 14, 5), (TFColorA{0, 255, 0, 255}));
}

TEST_F(NavBarTest, MissingImagesDrawNothing) {
  Images.clear();
  TRef<TNavBar> bar = Make(BaseSkin);
  bar->ShowBackground = true;
  const std::int32_t buttons[] = {0};
  bar->SetButtons(buttons, 1);
  // The bar still gets a bitmap of the laid-out size; it merely stays transparent where images are
  // absent.
  ASSERT_TRUE(bar->Bitmap);
  EXPECT_EQ(Pixel(bar.Get(), 14, 5).A, 0);
}

TEST_F(NavBarTest, ClickIsReportedOnReleaseOverThePressedButton) {
  const std::int32_t buttons[] = {0, 0, 0};
  struct Case {
    std::int32_t pressX, releaseX;
    std::vector<std::int32_t> clicks;
  } cases[] = {{14, 14, {0}}, {14, 27, {}}, {27, 30, {1}}, {14, 64, {}}, {0, 14, {}}};
  // With the lefts at 12 and 25, x = 14 is on the first button and both 27 and 30 are on the
  // second, so moving within a button still clicks. 0 and 64 lie in the outer cells, where neither
  // a press nor a release counts.
  for (const Case& c : cases) {
    Clicks.clear();
    TRef<TNavBar> bar = Make(BaseSkin);
    bar->SetButtons(buttons, 3);
    bar->MouseEvent(1, 0, c.pressX, 8, NavMousePress);
    bar->MouseEvent(1, NavShiftLeftHeld, c.releaseX, 8, NavMouseMove);
    bar->MouseEvent(1, 0, c.releaseX, 8, NavMouseRelease);
    EXPECT_EQ(Clicks, c.clicks) << c.pressX << " -> " << c.releaseX;
    // State 2 is the pressed look; no button may keep it once the mouse button is up, wherever
    // that happened.
    for (const TNavObject& o : bar->Objects) EXPECT_NE(o.State, 2);
  }
}

TEST_F(NavBarTest, HoverNeedsNoButtonHeldFromElsewhere) {
  const std::int32_t buttons[] = {0, 0, 0};
  TRef<TNavBar> bar = Make(BaseSkin);
  bar->SetButtons(buttons, 3);
  // The left button is held but was not pressed on this bar, so the button under the pointer stays
  // in state 0. The same move with nothing held gives the hover state 1.
  bar->MouseEvent(0, NavShiftLeftHeld, 14, 8, NavMouseMove);
  EXPECT_EQ(bar->Objects[0].State, 0);
  bar->MouseEvent(0, 0, 14, 8, NavMouseMove);
  EXPECT_EQ(bar->Objects[0].State, 1);
  bar->MouseEvent(1, 0, 14, 8, NavMousePress);
  EXPECT_EQ(bar->Objects[0].State, 2);
  // Pressed faces move by ShiftPressed and the widened area is redrawn.
  bar->MouseEvent(0, 0, 100, 100, NavMouseMove);
  EXPECT_EQ(bar->Objects[0].State, 0);
}

TEST_F(NavBarTest, PauseButtonShowsPlayFaceWhilePaused) {
  const std::int32_t buttons[] = {1};  // pause
  TRef<TNavBar> bar = Make(BaseSkin);
  ASSERT_EQ(bar->Actions, (std::vector<std::u16string>{u"home", u"pause"}));
  bar->SetButtons(buttons, 1);
  // The face covers x 14 to 21 and y 5 to 12, so this pixel shows whether the normal or the play
  // face was drawn.
  EXPECT_EQ(Pixel(bar.Get(), 16, 7), (TFColorA{0, 255, 0, 255}));
  // A position update while playing comes first, so that the next one sees the play state change
  // and redraws once.
  bar->SetPosition(0);
  Playing = false;
  const int before = Changes;
  bar->SetPosition(40);
  EXPECT_EQ(Changes, before + 1);
  EXPECT_EQ(Pixel(bar.Get(), 16, 7), (TFColorA{0, 0, 255, 255}));
  bar->SetPosition(80);
  EXPECT_EQ(Changes, before + 1) << "no redraw while the play state stays";
}

// All three names, including Video with a capital letter, give the same bar as the empty kind.
TEST(NavBarFactory, DefaultKindIsTheShowBar) {
  StartPlayerUnits();
  for (std::u16string_view kind : {u"", u"show", u"Video"}) {
    TRef<TCustomNavBar> bar = CreateNavBar(kind);
    EXPECT_NE(dynamic_cast<TNavBar*>(bar.Get()), nullptr);
  }
}

TEST(NavBarSplit, CommaListsAndBounds) {
  EXPECT_TRUE(SplitCommaList(u"  ").empty());
  // Blanks around the items are trimmed, and a comma inside quotes does not split; the quotes stay
  // in the item.
  EXPECT_EQ(SplitCommaList(u" 1 , \"a,b\" ,2"),
            (std::vector<std::u16string>{u"1", u"\"a,b\"", u"2"}));
  // The values are left, top, width and height, so right is 5 + 10 = 15. Text that is no number
  // counts as 0, and a negative height is kept, giving a bottom of -3.
  EXPECT_EQ(ParseBounds({u"5", u"x", u"10", u"-3"}), (TRect{5, 0, 15, -3}));
  // A right edge that would pass the largest 32-bit integer stops there instead of wrapping to a
  // negative number.
  EXPECT_EQ(ParseBounds({u"2147483647", u"0", u"5", u"1"}), (TRect{2147483647, 0, 2147483647, 1}));
}

}  // namespace
}  // namespace kyv
