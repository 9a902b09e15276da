// Independent probes of the two navigation bar kinds: which skin sections declare actions, how
// many buttons a show bar lays out, when a click is reported, and the video bar's geometry,
// time display, sound button and the skins that cannot fit. Expected values are hand computed
// from the skin numbers below.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "player/StartUp.h"
#include "player/overlay/NavBar2.h"
#include "player/overlay/VideoNavBar.h"

namespace kyv {
namespace {

TRef<TIniFile> Parse(const std::string& text) {
  auto ini = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

TRef<TSysBitmap> Solid(std::int32_t w, std::int32_t h, TColorARGB color) {
  TRef<TSysBitmap> b(CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8).Get());
  SysBitmapFillRect(b.Get(), {0, 0, w, h}, color);
  return b;
}

class QuietLog : public TLog {
 public:
  std::vector<std::u16string>* Lines = nullptr;
  void Write(const std::u16string& text) override { Lines->push_back(text); }
};

class BarProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlayerUnits();
    Images[u"k/bg.png"] = Solid(16, 16, 0xFF0000A0);
    Images[u"k/face.png"] = Solid(10, 10, 0xFF00A000);
    Images[u"k/back.png"] = Solid(8, 8, 0xFF202020);
    Images[u"k/line.png"] = Solid(8, 8, 0xFF808080);
    Images[u"k/thumb.png"] = Solid(12, 16, 0xFFFFFFFF);
    Images[u"k/faces.png"] = Solid(7 * 24, 24, 0xFFA00000);
    auto log = MakeRef<QuietLog>();
    log->Lines = &Logged;
    SetLog(log.Detach());
  }
  void TearDown() override { ResetLog(); }

  void Wire(TCustomNavBar* bar) {
    bar->OnLoadBitmap = [this](TCustomNavBar*, const std::u16string& name) {
      ++Loads[name];
      auto found = Images.find(name);
      return found == Images.end() ? TRef<TSysBitmap>() : found->second;
    };
    bar->OnButton = [this](TCustomNavBar*, std::int32_t i) { Clicks.push_back(i); };
    bar->OnSetVolume = [this](TCustomNavBar*, double v) { Volumes.push_back(v); };
  }

  std::map<std::u16string, TRef<TSysBitmap>> Images;
  std::map<std::u16string, int> Loads;
  std::vector<std::u16string> Logged;
  std::vector<std::int32_t> Clicks;
  std::vector<double> Volumes;
};

// ---------------------------------------------------------------------------------------------
// Show bar

// One cell without margins; every button background is 12 x 12 with a gap of 2 after it.
std::string ShowSkin(const std::string& objectsCount, const std::string& actionSections) {
  std::string s =
      "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n"
      "[Cell(1:1)]\nBounds=0,0,1,12\nflnm_Texture=bg.png\n[Objects]\nCount=" +
      objectsCount + "\n";
  for (int i = 1; i <= 5; ++i) s += "[Object" + std::to_string(i) + "]\nSpace=2\n";
  return s + actionSections;
}

std::string Action(const std::string& sectionName) {
  return "[" + sectionName +
         "]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=face.png\n"
         "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=bg.png\n";
}

const std::string FiveActions = Action("ACTION-home") + Action("ACTION-backward") +
                                Action("ACTION-forward") + Action("ACTION-pause") +
                                Action("ACTION-help");

TEST_F(BarProbe, ActionSectionsAreDeclaredByPrefixWithoutCaseAndNameWithCase) {
  struct Case {
    std::string Section;
    std::vector<std::u16string> Declared;
  } cases[] = {
      {"ACTION-home", {u"home"}},
      {"action-home", {u"home"}},
      {"Action-Home", {}},  // the name part is compared with its case
      {"ACTION-HOME", {}},
      {"  ACTION-forward  ", {u"forward"}},  // the section name is trimmed
      {"ACTION-rewind", {}},                 // not a known action
      {"ACTIONS-home", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Section);
    auto bar = MakeRef<TNavBar>();
    Wire(bar.Get());
    EXPECT_TRUE(bar->LoadSkin(Parse(ShowSkin("3", Action(c.Section))).Get(), u"k/"));
    EXPECT_EQ(bar->Actions, c.Declared);
  }
  // Declared in the order of the sections.
  auto bar = MakeRef<TNavBar>();
  Wire(bar.Get());
  ASSERT_TRUE(bar->LoadSkin(
      Parse(ShowSkin("3", Action("ACTION-exit") + Action("Action-Print") + Action("ACTION-home")))
          .Get(),
      u"k/"));
  EXPECT_EQ(bar->Actions, (std::vector<std::u16string>{u"exit", u"home"}));
}

TEST_F(BarProbe, ObjectsCountLimitsTheButtonsShown) {
  struct Case {
    std::vector<std::int32_t> Requested;
    std::int32_t Shown;
  } cases[] = {{{0, 1, 2, 3, 4}, 3}, {{4, 2}, 2}, {{1}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Requested.size());
    Loads.clear();
    auto bar = MakeRef<TNavBar>();
    Wire(bar.Get());
    ASSERT_TRUE(bar->LoadSkin(Parse(ShowSkin("3", FiveActions)).Get(), u"k/"));
    ASSERT_EQ(bar->Actions.size(), 5u);
    bar->SetButtons(c.Requested.data(), std::int32_t(c.Requested.size()));
    // Each shown button takes its 12 pixels and its gap of 2; the row is one button high.
    EXPECT_EQ(bar->Width, c.Shown * 14);
    EXPECT_EQ(bar->Height, 12);
    ASSERT_TRUE(bar->Bitmap);
    EXPECT_EQ(bar->Bitmap->Width, c.Shown * 14);
    // The same file named by many sections is loaded once per bar.
    EXPECT_EQ(Loads[u"k/bg.png"], 1);
    EXPECT_EQ(Loads[u"k/face.png"], 1);
  }
}

TEST_F(BarProbe, AClickIsReportedOnlyWhenPressAndReleaseMeetOnOneButton) {
  auto bar = MakeRef<TNavBar>();
  Wire(bar.Get());
  ASSERT_TRUE(bar->LoadSkin(Parse(ShowSkin("3", FiveActions)).Get(), u"k/"));
  const std::int32_t requested[] = {0, 2, 4};
  bar->SetButtons(requested, 3);
  // Buttons at x 0..11, 14..25 and 28..39.
  struct Case {
    std::int32_t PressX, ReleaseX;
    std::vector<std::int32_t> Clicks;
  } cases[] = {
      {5, 6, {0}},                  // on the first button
      {30, 39, {2}},                // on the third
      {5, 20, {}},                  // pressed on one, released on another
      {20, 5, {}},   {12, 13, {}},  // in the gap between two buttons
      {16, 50, {}},                 // released outside the bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.PressX) + " -> " + std::to_string(c.ReleaseX));
    Clicks.clear();
    bar->MouseEvent(1, 0, c.PressX, 6, NavMousePress);
    bar->MouseEvent(1, NavShiftLeftHeld, (c.PressX + c.ReleaseX) / 2, 6, NavMouseMove);
    bar->MouseEvent(1, 0, c.ReleaseX, 6, NavMouseRelease);
    EXPECT_EQ(Clicks, c.Clicks);
  }
}

TEST_F(BarProbe, AHeldButtonFromElsewhereHighlightsNothing) {
  auto bar = MakeRef<TNavBar>();
  Wire(bar.Get());
  ASSERT_TRUE(bar->LoadSkin(Parse(ShowSkin("3", FiveActions)).Get(), u"k/"));
  const std::int32_t requested[] = {0, 1};
  bar->SetButtons(requested, 2);
  ASSERT_EQ(bar->Objects.size(), 2u);
  // Pressed beside the bar (ignored), then dragged onto the first button.
  bar->MouseEvent(1, NavShiftLeftHeld, 60, 6, NavMousePress);
  bar->MouseEvent(1, NavShiftLeftHeld, 5, 6, NavMouseMove);
  EXPECT_EQ(bar->Objects[0].State, 0);
  bar->MouseEvent(1, 0, 5, 6, NavMouseRelease);
  EXPECT_TRUE(Clicks.empty());
  // Without the button held the same move is a hover; a press there is pressed.
  bar->MouseEvent(1, 0, 5, 6, NavMouseMove);
  EXPECT_EQ(bar->Objects[0].State, 1);
  EXPECT_EQ(bar->Objects[1].State, 0);
  bar->MouseEvent(1, NavShiftLeftHeld, 5, 6, NavMousePress);
  EXPECT_EQ(bar->Objects[0].State, 2);
}

TEST_F(BarProbe, APauseButtonShowsItsPlayFaceWhileThePlayStops) {
  Images[u"k/play.png"] = Solid(10, 10, 0xFFE00000);
  const std::string skin = ShowSkin("3", Action("ACTION-home") +
                                             "[ACTION-pause]\nBtnTextureNormalBounds=0,0,8,8\n"
                                             "flnm_BtnTextureNormal=face.png\n"
                                             "flnm_BtnTextureNormalPlay=play.png\n"
                                             "BgTextureNormalBounds=0,0,12,12\n"
                                             "flnm_BgTextureNormal=bg.png\n");
  auto bar = MakeRef<TNavBar>();
  Wire(bar.Get());
  bool playing = true;
  std::vector<TRect> changed;
  bar->OnIsPlaying = [&](TCustomNavBar*) { return playing; };
  bar->OnChanged = [&](TCustomNavBar*, const TRect& r) { changed.push_back(r); };
  ASSERT_TRUE(bar->LoadSkin(Parse(skin).Get(), u"k/"));
  const std::int32_t requested[] = {0, 1};
  bar->SetButtons(requested, 2);
  ASSERT_TRUE(bar->Bitmap);
  // The pause button is 14..26; its 8 x 8 face is centred at 16..24 x 2..10.
  auto face = [&] { return bar->Bitmap->View32(6)[20]; };
  const TFColorA green{0, 0xA0, 0, 0xFF}, red{0, 0, 0xE0, 0xFF};
  EXPECT_EQ(face(), green);
  struct Step {
    bool Playing;
    std::size_t Changes;  // OnChanged calls the position caused
    TFColorA Face;
  } steps[] = {
      {true, 1, green},  // the first position always redraws the button with play faces
      {true, 0, green}, {false, 1, red}, {false, 0, red}, {true, 1, green},
  };
  for (const Step& st : steps) {
    changed.clear();
    playing = st.Playing;
    bar->SetPosition(1000);
    ASSERT_EQ(changed.size(), st.Changes);
    if (st.Changes) {
      EXPECT_EQ(changed[0], (TRect{14, 0, 26, 12}));
    }
    EXPECT_EQ(face(), st.Face);
  }
}

bool LoggedWith(const std::vector<std::u16string>& lines, std::u16string_view text) {
  for (const auto& line : lines)
    if (line.find(text) != line.npos) return true;
  return false;
}

TEST_F(BarProbe, MalformedSkinsAreLoggedAndLeaveTheBarEmpty) {
  struct Case {
    const char* Name;
    std::string From, To;
    std::u16string Message;
  } cases[] = {
      {"cell", "Cell=1,1\n", "Cell=1,1,1\n", u"Incorrect number of parameters in field \"Cell\""},
      {"cell bounds", "Bounds=0,0,1,12\n", "Bounds=0,0,1\n",
       u"Incorrect number of parameters in field \"Bounds\" in [Cell(1:1)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Logged.clear();
    std::string skin = ShowSkin("3", FiveActions);
    skin.replace(skin.find(c.From), c.From.size(), c.To);
    auto bar = MakeRef<TNavBar>();
    Wire(bar.Get());
    EXPECT_FALSE(bar->LoadSkin(Parse(skin).Get(), u"k/"));
    EXPECT_TRUE(LoggedWith(Logged, c.Message));
    const std::int32_t requested[] = {0};
    bar->SetButtons(requested, 1);  // harmless on an empty bar
    EXPECT_FALSE(bar->Bitmap);
  }
  // Bounds of an action's texture with three values: read when the button is laid out.
  Logged.clear();
  auto bar = MakeRef<TNavBar>();
  Wire(bar.Get());
  const std::string skin = ShowSkin("3",
                                    "[ACTION-home]\nBtnTextureNormalBounds=0,0,8\n"
                                    "flnm_BtnTextureNormal=face.png\n"
                                    "BgTextureNormalBounds=0,0,12,12\n"
                                    "flnm_BgTextureNormal=bg.png\n");
  if (bar->LoadSkin(Parse(skin).Get(), u"k/")) {
    const std::int32_t requested[] = {0};
    bar->SetButtons(requested, 1);
  }
  EXPECT_TRUE(LoggedWith(Logged,
                         u"Bounds should contains 4 values. For example: "
                         u"BtnTextureNormalBounds=0,0,20,20. But KYV found only 3 values."));
}

// ---------------------------------------------------------------------------------------------
// Video bar

// At zoom 1 with two buttons: TrackLeft = 3 x 24 + 6 + 7 = 85; DigitsRight = 800 - 9 - 80 - 4
// - 24 - 5 = 678; TrackRight = 678 - 12 x 10 = 558, or 678 - 18 x 10 = 498 with hours; the
// sound button from 683; the volume track 711..791; the thumb 12 x 16.
std::string VideoSkin(const std::string& barSize = "800,48",
                      const std::string& extraSpaces = "LeftSpace=6\n") {
  return "[Common]\nflnm_back=back.png\n[Pixel positions]\nBarSize=" + barSize +
         "\nBtnSize=24,24\nDigitSize=10,12\nTrackHeight=8\nVolumeControlLength=80\n" + extraSpaces +
         "ButtonsTrackSpace=7\nTrackDigitsSpace=3\nDigitsSoundBtnSpace=5\n"
         "SoundBtnTrackSpace=4\nRightSpace=9\n"
         "[Trackbar]\nflnm_Line=line.png\nflnm_Polzun=thumb.png\n"
         "[Buttons]\nflnm_Normal=faces.png\nflnm_Hover=faces.png\nflnm_Click=faces.png\n";
}

class VideoBarProbe : public BarProbe {
 protected:
  // Set up in the order the navigation panel uses.
  TRef<TVideoNavBar> Make(double duration, const std::string& skin = VideoSkin(),
                          std::int32_t width = 800, std::int32_t height = 48) {
    auto bar = MakeRef<TVideoNavBar>();
    Wire(bar.Get());
    bar->OnGetDuration = [duration](TCustomNavBar*) { return duration; };
    EXPECT_TRUE(bar->LoadSkin(Parse(skin).Get(), u"k/"));
    bar->SetWidth(width);
    bar->SetHeight(height);
    const std::int32_t buttons[] = {0, 1};
    bar->SetButtons(buttons, 2);
    bar->SetPosition(0);
    return bar;
  }
};

TEST_F(VideoBarProbe, AnHourOfShowReservesEighteenDigitWidths) {
  struct Case {
    double Duration;
    bool Hours;
    std::int32_t TrackRight;
  } cases[] = {{3600000.0, true, 498}, {3599999.0, false, 558}, {0.0, false, 558}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Duration);
    auto bar = Make(c.Duration);
    ASSERT_FALSE(bar->TooSmall);
    EXPECT_EQ(bar->Zoom, 1.0f);
    EXPECT_EQ(bar->TrackLeft(), 85);
    EXPECT_EQ(bar->DigitsRight(), 678);
    EXPECT_EQ(bar->ShowHours, c.Hours);
    EXPECT_EQ(bar->TrackRight(), c.TrackRight);
    EXPECT_EQ(bar->SoundButtonX(), 683);
    EXPECT_EQ(bar->VolumeLeft(), 711);
    EXPECT_EQ(bar->VolumeRight(), 791);
    ASSERT_TRUE(bar->Bitmap);
    EXPECT_EQ(bar->Bitmap->Width, 800);
    EXPECT_EQ(bar->Bitmap->Height, 48);
  }
  // "00:00:00 / 01:00:00" and "00:00 / 59:59" (10 is ":", 11 " / ").
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(0, 3600, true),
            (std::vector<std::int32_t>{0, 0, 10, 0, 0, 10, 0, 0, 11, 0, 1, 10, 0, 0, 10, 0, 0}));
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(0, 3599, false),
            (std::vector<std::int32_t>{0, 0, 10, 0, 0, 11, 5, 9, 10, 5, 9}));
  // Hours keep two digits, modulo 100.
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(101 * 3600 + 62, 3600, true),
            (std::vector<std::int32_t>{0, 1, 10, 0, 1, 10, 0, 2, 11, 0, 1, 10, 0, 0, 10, 0, 0}));
}

TEST_F(VideoBarProbe, ThumbAndTimeFollowThePositionWithinTheLoop) {
  auto bar = Make(3599999.0);
  struct Case {
    double Position;
    std::int32_t Seconds, ThumbX;
  } cases[] = {
      {-1.0, 0, 91},
      // 1.5 x duration is half the duration in the second pass: trunc(0.5 x 461 + 85) + 6.
      {5399998.5, 1799, 321},
      {0.0, 0, 91},
      {3599999.0, 0, 91},  // a whole pass wraps to the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Position);
    bar->SetPosition(c.Position);
    EXPECT_EQ(bar->ShownSeconds(), c.Seconds);
    EXPECT_EQ(bar->ThumbX(), c.ThumbX);
  }
  // Volume -1 before SetVolume: the knob at the volume track's left end.
  EXPECT_EQ(bar->Volume, -1.0);
  EXPECT_EQ(bar->KnobX(), 711 + 6);
  bar->SetVolume(1.0);
  EXPECT_EQ(bar->KnobX(), 791 - 12 + 6);
}

TEST_F(VideoBarProbe, TheSoundButtonMutesAndRestores) {
  auto bar = Make(60000.0);
  bar->SetVolume(0.6);
  // The button band is y 12..36 (the track band 20..28); the sound button x 683..706.
  for (int i = 0; i < 2; ++i) {
    bar->MouseEvent(1, NavShiftLeftHeld, 690, 14, NavMousePress);
    bar->MouseEvent(1, 0, 690, 14, NavMouseRelease);
  }
  EXPECT_EQ(Volumes, (std::vector<double>{0.0, 0.6}));
  EXPECT_EQ(bar->Volume, 0.6);
  // The play button reports -1 on press, the second skin button 1.
  bar->MouseEvent(1, NavShiftLeftHeld, 10, 14, NavMousePress);
  bar->MouseEvent(1, 0, 10, 14, NavMouseRelease);
  bar->MouseEvent(1, NavShiftLeftHeld, 6 + 2 * 24 + 3, 14, NavMousePress);
  EXPECT_EQ(Clicks, (std::vector<std::int32_t>{-1, 1}));
}

TEST_F(VideoBarProbe, BarsThatCannotFitAreTooSmallAndDoNothing) {
  struct Case {
    const char* Name;
    std::string Skin;
    std::int32_t Width, Height;
  } cases[] = {
      // A BarSize height of 0 gives no zoom to divide by.
      {"height 0", VideoSkin("300,0"), 800, 30},
      {"no size", VideoSkin("300"), 800, 30},
      // Far too narrow: the track would end before it starts.
      {"narrow", VideoSkin(), 200, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bar = Make(60000.0, c.Skin, c.Width, c.Height);
    EXPECT_TRUE(bar->TooSmall);
    EXPECT_FALSE(bar->Bitmap);
    bar->SetVolume(0.5);
    bar->MouseEvent(1, 0, 10, 10, NavMousePress);
    EXPECT_FALSE(bar->Bitmap);
    EXPECT_TRUE(Clicks.empty());
    EXPECT_TRUE(Volumes.empty());
  }
}

TEST_F(VideoBarProbe, HalvingTheZoomEndsWhenItCannotHelp) {
  // At zoom 1/12 the bar fits (the track ends past the thumb), but the unscaled gaps alone
  // leave the track 800 - 9 - 4 - 5 - 7 - 700 = 75 pixels: no halving brings it 100 beyond the
  // thumb. The fitting must still end.
  auto bar = Make(60000.0, VideoSkin("800,48", "LeftSpace=700\n"), 800, 4);
  const TVideoNavBar::TSizes s = bar->Sizes();
  if (!bar->TooSmall) {
    EXPECT_GT(bar->Zoom, 0.0f);
    EXPECT_LT(bar->TrackLeft() + s.ThumbW, bar->TrackRight());
  }
}

TEST_F(VideoBarProbe, TrackDragsSeekFromTheGrabPoint) {
  // Duration 60000: the track 85..558, the thumb 12 wide; the track band y 20..28. Positions
  // are (c - 85 - 6) / 461 x 60000 for the thumb centre c.
  auto position = [](double c) { return (c - 91) / 461 * 60000; };
  std::vector<double> seeks;
  int toggles = 0;
  auto wire = [&](TVideoNavBar* bar) {
    bar->OnSeek = [&](TCustomNavBar*, double t) { seeks.push_back(t); };
    bar->OnTogglePause = [&](TCustomNavBar*) { ++toggles; };
  };
  struct Case {
    const char* Name;
    std::int32_t PressX, MoveX, ReleaseX;
    std::vector<double> Seeks;
  } cases[] = {
      // Beside the thumb (at 91): its centre jumps to the pointer.
      {"beside", 300, 310, 320, {position(310), position(320)}},
      // On the thumb, 3 right of its centre: the grab point stays under the pointer.
      {"on the thumb", 94, 200, 203, {position(197), position(200)}},
      // Past the track's end the move seeks nothing; the release clamps to the end.
      {"beyond", 300, 700, 557, {position(552)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    seeks.clear();
    toggles = 0;
    auto bar = Make(60000.0);
    wire(bar.Get());
    bar->MouseEvent(1, NavShiftLeftHeld, c.PressX, 24, NavMousePress);
    EXPECT_TRUE(bar->DraggingTrack);
    bar->MouseEvent(1, NavShiftLeftHeld, c.MoveX, 24, NavMouseMove);
    bar->MouseEvent(1, 0, c.ReleaseX, 24, NavMouseRelease);
    EXPECT_FALSE(bar->DraggingTrack);
    ASSERT_EQ(seeks.size(), c.Seeks.size());
    for (std::size_t i = 0; i < seeks.size(); ++i) EXPECT_NEAR(seeks[i], c.Seeks[i], 1e-6) << i;
    // A playing show pauses for the drag and plays on after it.
    EXPECT_EQ(toggles, 2);
    EXPECT_FALSE(bar->Paused);
  }
  // A release over the track without a press there still seeks to that point.
  seeks.clear();
  auto bar = Make(60000.0);
  wire(bar.Get());
  bar->MouseEvent(1, 0, 200, 24, NavMouseRelease);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(seeks[0], position(200), 1e-6);
}

TEST_F(VideoBarProbe, TheVolumeTrackDragsAndPositionsWaitForTheTrackDrag) {
  auto bar = Make(60000.0);
  bar->SetVolume(0.5);
  // The knob's centre: round(68 x 0.5 + 711) + 6 = 751. A grab on it keeps the grab point.
  ASSERT_EQ(bar->KnobX(), 751);
  Volumes.clear();
  bar->MouseEvent(1, NavShiftLeftHeld, 751, 24, NavMousePress);
  EXPECT_TRUE(bar->DraggingVolume);
  EXPECT_TRUE(Volumes.empty());
  bar->MouseEvent(1, NavShiftLeftHeld, 771, 24, NavMouseMove);
  bar->MouseEvent(1, NavShiftLeftHeld, 900, 24, NavMouseMove);  // beyond the track: nothing
  bar->MouseEvent(1, 0, 710, 24, NavMouseRelease);              // before it: nothing either
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_NEAR(Volumes[0], 54.0 / 68.0, 1e-9);
  EXPECT_FALSE(bar->DraggingVolume);
  // A release at the track's right end gives full volume.
  bar->MouseEvent(1, NavShiftLeftHeld, 760, 24, NavMousePress);
  bar->MouseEvent(1, 0, 791, 24, NavMouseRelease);
  ASSERT_EQ(Volumes.size(), 2u);
  EXPECT_EQ(Volumes[1], 1.0);
  // While the track is dragged the engine's positions do not move the thumb.
  bar->SetPosition(6000);
  bar->MouseEvent(1, NavShiftLeftHeld, 300, 24, NavMousePress);
  ASSERT_TRUE(bar->DraggingTrack);
  bar->SetPosition(30000);
  EXPECT_EQ(bar->Position, 6000.0);
  bar->MouseEvent(1, 0, 300, 24, NavMouseRelease);
  bar->SetPosition(30000);
  EXPECT_EQ(bar->Position, 30000.0);
}

TEST_F(VideoBarProbe, MovesWhileAButtonIsHeldShowNoHover) {
  auto bar = Make(60000.0);
  ASSERT_EQ(bar->States.size(), 5u);
  bar->MouseEvent(1, 0, 690, 14, NavMouseMove);
  EXPECT_EQ(bar->States[TVideoNavBar::StateSound], 1);
  bar->MouseEvent(1, NavShiftLeftHeld, 10, 14, NavMousePress);
  EXPECT_EQ(bar->States[TVideoNavBar::StatePlay], 2);
  EXPECT_EQ(bar->States[TVideoNavBar::StateSound], 0);
  bar->MouseEvent(1, NavShiftLeftHeld, 690, 14, NavMouseMove);
  EXPECT_EQ(bar->States[TVideoNavBar::StatePlay], 2);
  EXPECT_EQ(bar->States[TVideoNavBar::StateSound], 0);
  bar->MouseEvent(1, 0, 690, 14, NavMouseRelease);
  EXPECT_EQ(bar->States[TVideoNavBar::StatePlay], 0);
}

TEST_F(VideoBarProbe, ASkinFolderWithoutDelimiterIsRefused) {
  auto bar = MakeRef<TVideoNavBar>();
  Wire(bar.Get());
  EXPECT_FALSE(bar->LoadSkin(Parse(VideoSkin()).Get(), u"k"));
  EXPECT_TRUE(LoggedWith(Logged, u"Path delimiter nof found!"));
  EXPECT_FALSE(bar->LoadSkin(Parse(VideoSkin()).Get(), u""));
}

}  // namespace
}  // namespace kyv
