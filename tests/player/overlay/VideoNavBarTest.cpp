/*
 * Checks the video bar built from a skin text: where its parts lie, which picture each button
 * shows, and what it reports when the mouse is used. The fixture supplies the images from a map
 * and records the bar's callbacks in lists, so a test feeds MouseEvent and compares events,
 * volumes and seek positions. Make loads the skin, and Start then gives size, buttons, position
 * and volume; without a size there is no layout and no bitmap to read pixels from.
 */
#include "player/overlay/VideoNavBar.h"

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
#include "player/overlay/NavBar2.h"

namespace kyv {
namespace {

// Geometry at zoom 1 with two buttons: TrackLeft 3 x 20 + 5 + 5 = 70; DigitsRight
// 600 - 5 - 60 - 4 - 20 - 4 = 507; TrackRight 507 - 12 x 8 = 411 (363 with hours); the sound
// button at 511; the volume track 535..595; the thumb 10 x 14.
const char* const Skin =
    "[Common]\nflnm_back=back.png\n"
    "[Pixel positions]\nBarSize=600,40\nBtnSize=20,20\nDigitSize=8,10\nTrackHeight=6\n"
    "VolumeControlLength=60\nLeftSpace=5\nButtonsTrackSpace=5\nTrackDigitsSpace=4\n"
    "DigitsSoundBtnSpace=4\nSoundBtnTrackSpace=4\nRightSpace=5\n"
    "[Trackbar]\nflnm_Line=line.png\nflnm_Polzun=thumb.png\n"
    "[Buttons]\nflnm_Normal=faces.png\nflnm_Hover=faces.png\nflnm_Click=faces.png\n";

// One colour for each face in the strip, so that a single pixel tells which face was drawn: 0
// play, 1 pause, 2 sound, 3 muted, 4 and 5 the two added buttons, 6 exit.
constexpr TColorARGB FaceColors[7] = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000,
                                      0xFF500000, 0xFF600000, 0xFF700000};

TRef<TIniFile> ParseVideoSkin(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

TRef<TSysBitmap> SolidBitmap(std::int32_t w, std::int32_t h, TColorARGB color) {
  TRef<TSysBitmap> b(CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8).Get());
  SysBitmapFillRect(b.Get(), {0, 0, w, h}, color);
  return b;
}

class VideoCaptureLog : public TLog {
 public:
  std::vector<std::u16string>* Lines = nullptr;
  void Write(const std::u16string& text) override { Lines->push_back(text); }
};

class VideoNavBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlayerUnits();
    Images[u"skin/back.png"] = SolidBitmap(8, 8, 0xFF000040);
    Images[u"skin/line.png"] = SolidBitmap(8, 6, 0xFF008000);
    Images[u"skin/thumb.png"] = SolidBitmap(10, 14, 0xFFFFFFFF);
    // Seven faces of 20 x 20 side by side. The skin uses this strip for the normal, hover and
    // click states alike, so the pixel tests do not depend on the mouse state.
    TRef<TSysBitmap> faces = SolidBitmap(140, 20, 0);
    for (int i = 0; i < 7; ++i)
      SysBitmapFillRect(faces.Get(), {i * 20, 0, i * 20 + 20, 20}, FaceColors[i]);
    Images[u"skin/faces.png"] = faces;
    TRef<VideoCaptureLog> log = MakeRef<VideoCaptureLog>();
    log->Lines = &Logged;
    SetLog(log.Detach());
  }
  void TearDown() override { ResetLog(); }

  TRef<TVideoNavBar> Make(const std::string& skin, double duration,
                          std::u16string folder = u"skin/") {
    // The callbacks are in place before LoadSkin runs. They write into the fixture's lists, and a
    // name that is not in Images yields an empty reference, just as a missing file would.
    TRef<TVideoNavBar> bar = MakeRef<TVideoNavBar>();
    bar->OnLoadBitmap = [this](TCustomNavBar*, const std::u16string& name) {
      auto found = Images.find(name);
      return found == Images.end() ? TRef<TSysBitmap>() : found->second;
    };
    bar->OnGetDuration = [duration](TCustomNavBar*) { return duration; };
    bar->OnButton = [this](TCustomNavBar*, std::int32_t i) {
      Events.push_back("button " + std::to_string(i));
    };
    bar->OnSetVolume = [this](TCustomNavBar*, double v) { Volumes.push_back(v); };
    bar->OnSeek = [this](TCustomNavBar*, double p) { Seeks.push_back(p); };
    bar->OnTogglePause = [this](TCustomNavBar*) { Events.push_back("toggle"); };
    // Kept rather than checked, because some tests expect the load to fail.
    Loaded = bar->LoadSkin(ParseVideoSkin(skin).Get(), folder);
    return bar;
  }
  // The panel's order of calls.
  void Start(TVideoNavBar* bar, std::int32_t height = 40, double volume = 0.6) {
    bar->SetWidth(600);
    bar->SetHeight(height);
    const std::int32_t buttons[] = {0, 1};
    bar->SetButtons(buttons, 2);
    bar->SetPosition(0);
    bar->SetVolume(volume);
  }
  static TColorARGB Pixel(TVideoNavBar* bar, std::int32_t x, std::int32_t y) {
    // Packs the channels as alpha, red, green, blue, so that the result compares directly with the
    // colour constants.
    const TFColorA p = bar->Bitmap->View32(y)[x];
    return (TColorARGB{p.A} << 24) | (TColorARGB{p.R} << 16) | (TColorARGB{p.G} << 8) | p.B;
  }

  std::map<std::u16string, TRef<TSysBitmap>> Images;
  std::vector<std::u16string> Logged;
  std::vector<std::string> Events;
  std::vector<double> Volumes, Seeks;
  bool Loaded = false;
};

TEST_F(VideoNavBarTest, HoursReserveEighteenDigitWidthsFromOneHourOn) {
  struct Case {
    double duration;
    bool hours;
    std::int32_t trackRight;
  } cases[] = {{3600000, true, 363}, {3599999, false, 411}, {0, false, 411}};
  for (const Case& c : cases) {
    TRef<TVideoNavBar> bar = Make(Skin, c.duration);
    ASSERT_TRUE(Loaded);
    Start(bar.Get());
    EXPECT_EQ(bar->ShowHours, c.hours) << c.duration;
    EXPECT_EQ(bar->TrackLeft(), 70);
    EXPECT_EQ(bar->TrackRight(), c.trackRight) << c.duration;
  }
  // Takes seconds, not milliseconds. Values 0 to 9 are digits, 10 separates the parts of a time,
  // and 11 separates the position from the duration. 61 s with hours begins 0 0, 10, 0 1, 10, 0 1.
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(3599, 3599, false),
            (std::vector<std::int32_t>{5, 9, 10, 5, 9, 11, 5, 9, 10, 5, 9}));
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(61, 3600, true),
            (std::vector<std::int32_t>{0, 0, 10, 0, 1, 10, 0, 1, 11, 0, 1, 10, 0, 0, 10, 0, 0}));
  EXPECT_EQ(TVideoNavBar::TimeGlyphs(3600 * 123, 0, true)[1], 3) << "hours modulo 100";
}

TEST_F(VideoNavBarTest, ThumbAndKnobPositions) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  Start(bar.Get());
  struct Case {
    double position;
    std::int32_t thumb;
  } thumbs[] = {{-1, 75}, {0, 75}, {15000, 240}, {5000, 240}, {10000, 75}};
  // The result is the thumb's centre, which can travel 411 - 70 - 10 = 331 pixels from 75. Half
  // way is 75 + 165.5, giving 240. Positions from the duration on wrap round: 15000 acts like 5000
  // and 10000 like 0, while a negative one counts as 0.
  for (const Case& c : thumbs) {
    bar->Position = c.position;
    EXPECT_EQ(bar->ThumbX(), c.thumb) << c.position;
  }
  struct VCase {
    double volume;
    std::int32_t knob;
  } knobs[] = {{-1, 540}, {1.5, 540}, {0, 540}, {0.5, 565}, {1, 590}};
  // The knob's centre runs from 540 to 590. A volume outside 0 to 1 is not clamped to the nearer
  // end: 1.5 goes to 540, like 0.
  for (const VCase& c : knobs) {
    bar->Volume = c.volume;
    EXPECT_EQ(bar->KnobX(), c.knob) << c.volume;
  }
}

TEST_F(VideoNavBarTest, SoundButtonMutesAndRestores) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  Start(bar.Get());
  ASSERT_TRUE(bar->Bitmap);
  // (521, 20) is the centre of the sound button, which starts at 511.
  EXPECT_EQ(Pixel(bar.Get(), 521, 20), FaceColors[2]);
  bar->MouseEvent(1, 0, 515, 12, NavMousePress);
  bar->MouseEvent(1, 0, 515, 12, NavMouseRelease);
  EXPECT_EQ(Pixel(bar.Get(), 521, 20), FaceColors[3]);
  bar->MouseEvent(1, 0, 515, 12, NavMousePress);
  // The first press reports 0 and the second brings back the volume from before muting. The 0.6
  // set in Start is not in the list, so setting the volume from outside is not reported.
  EXPECT_EQ(Volumes, (std::vector<double>{0, 0.6}));
}

TEST_F(VideoNavBarTest, ButtonsReportOnPress) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  Start(bar.Get());
  EXPECT_EQ(Pixel(bar.Get(), 15, 20), FaceColors[1]) << "pause face while playing";
  EXPECT_EQ(Pixel(bar.Get(), 35, 20), FaceColors[4]);
  EXPECT_EQ(Pixel(bar.Get(), 55, 20), FaceColors[5]);
  // Hits play, button 0, button 1 and the gap from 65 to 70 before the track. The gap reports
  // nothing, and play reports -1.
  for (std::int32_t x : {6, 30, 50, 66}) {
    bar->MouseEvent(1, 0, x, 12, NavMousePress);
    bar->MouseEvent(1, 0, x, 12, NavMouseRelease);
  }
  EXPECT_EQ(Events, (std::vector<std::string>{"button -1", "button 0", "button 1"}));
  EXPECT_EQ(Pixel(bar.Get(), 15, 20), FaceColors[0]) << "play face once paused";
}

TEST_F(VideoNavBarTest, ExitButtonInItsOwnPicture) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  bool inZone = false;
  int exitChanges = 0;
  bar->OnInExitZone = [&] { return inZone; };
  bar->OnExitChanged = [&](TCustomNavBar*, const TRect& r) {
    EXPECT_EQ(r, (TRect{0, 0, 40, 40}));
    ++exitChanges;
  };
  Start(bar.Get());
  ASSERT_TRUE(bar->ExitBitmap);
  // Start changes the bar several times, but the exit picture is reported once.
  EXPECT_EQ(exitChanges, 1);
  auto exitPixel = [&](std::int32_t x, std::int32_t y) {
    const TFColorA p = bar->ExitBitmap->View32(y)[x];
    return (TColorARGB{p.A} << 24) | (TColorARGB{p.R} << 16) | (TColorARGB{p.G} << 8) | p.B;
  };
  EXPECT_EQ(exitPixel(20, 20), FaceColors[6]);
  // The 20 x 20 button sits in the middle of the 40 x 40 picture; around it the picture is fully
  // transparent.
  EXPECT_EQ(exitPixel(5, 5), 0u);
  inZone = true;
  // In the zone the coordinates are the exit picture's: (15, 15) would be the play button below.
  bar->MouseEvent(1, 0, 35, 35, NavMousePress);
  bar->MouseEvent(1, 0, 15, 15, NavMousePress);
  EXPECT_EQ(Events, (std::vector<std::string>{"button -2"}));
  EXPECT_EQ(bar->States[TVideoNavBar::StateExit], 2);
  EXPECT_EQ(bar->States[TVideoNavBar::StatePlay], 0);
}

TEST_F(VideoNavBarTest, TrackDragPausesSeeksAndResumes) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  Start(bar.Get());
  // The thumb covers 70 to 80 at position 0, so this press is on the bare track. It toggles pause
  // but does not seek yet; the move and the release each report a seek, and the release toggles
  // pause again.
  bar->MouseEvent(1, 0, 200, 20, NavMousePress);
  EXPECT_TRUE(bar->DraggingTrack);
  bar->MouseEvent(0, NavShiftLeftHeld, 240, 20, NavMouseMove);
  bar->MouseEvent(1, 0, 240, 20, NavMouseRelease);
  EXPECT_EQ(Events, (std::vector<std::string>{"toggle", "toggle"}));
  // Pressed away from the thumb: the thumb's centre follows the pointer.
  const double expected = (240.0 - 70 - 5) / (411 - 70 - 10) * 10000;
  ASSERT_EQ(Seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(Seeks[0], expected);
  EXPECT_DOUBLE_EQ(Seeks[1], expected);
  EXPECT_FALSE(bar->DraggingTrack);
}

TEST_F(VideoNavBarTest, FittingHalvesAndStops) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  bar->SetWidth(600);
  // Zoom 2.5 (no buttons yet): track 60 + 25 .. 147 fits but is under 100 pixels longer than
  // the thumb; at 1.25 it runs 35 + 12 .. 367.
  bar->SetHeight(100);
  // Gaps do not scale with the zoom. At 2.5 the track is 147 - 60 = 87 long, only 62 more than the
  // thumb's 25; at 1.25 it is 332 long, 320 more than the thumb.
  EXPECT_FALSE(bar->TooSmall);
  EXPECT_FLOAT_EQ(bar->Zoom, 1.25f);

  // The gaps alone leave the track under 100 pixels: halving runs out of sizes to change.
  TRef<TVideoNavBar> tight = Make(
      "[Pixel positions]\nBarSize=200,4\nBtnSize=2,2\nDigitSize=1,1\nVolumeControlLength=4\n"
      "LeftSpace=50\nRightSpace=60\n[Trackbar]\nflnm_Polzun=thumb.png\n",
      0);
  tight->SetWidth(200);
  tight->SetHeight(4);
  // The fixed gaps leave at most 200 - 50 - 60 = 90 pixels at any zoom, so the limit of 100 is out
  // of reach. The loop has to end when the sizes have shrunk to nothing, with the zoom still above
  // 0.
  EXPECT_GT(tight->Zoom, 0.0f);
  EXPECT_LT(tight->Zoom, 1.0f);
  EXPECT_EQ(tight->Sizes().ThumbW, 0);
}

TEST_F(VideoNavBarTest, BadSkinsLeaveTheBarWithoutPicture) {
  struct Case {
    const char* name;
    std::string skin;
    std::u16string folder;
    bool loads;
  } cases[] = {
      {"zero height", "[Pixel positions]\nBarSize=300,0\nBtnSize=20,20\n", u"skin/", true},
      {"one value", "[Pixel positions]\nBarSize=300\n", u"skin/", true},
      {"no delimiter", Skin, u"skin", false},
      {"root", Skin, u"", false},
      {"too narrow", std::string(Skin) + "[Pixel positions]\nRightSpace=400\n", u"skin/", true},
  };
  // A skin may load and still be unusable: in the last case the second RightSpace puts the track's
  // end at 600 - 400 - 60 - 4 - 20 - 4 - 96 = 16, left of its start. Whatever the cause, there
  // must be no bitmap, and a press must not report anything.
  for (const Case& c : cases) {
    TRef<TVideoNavBar> bar = Make(c.skin, 10000, c.folder);
    EXPECT_EQ(Loaded, c.loads) << c.name;
    Start(bar.Get());
    bar->MouseEvent(1, 0, 15, 20, NavMousePress);
    EXPECT_TRUE(bar->TooSmall) << c.name;
    EXPECT_FALSE(bar->Bitmap) << c.name;
    EXPECT_TRUE(Events.empty()) << c.name;
  }
  // Logged for a folder without a trailing delimiter; the whole line has to match, letter for
  // letter.
  EXPECT_NE(std::find(Logged.begin(), Logged.end(), u"Navigation skin: Path delimiter nof found!"),
            Logged.end());
}

TEST_F(VideoNavBarTest, TimeIsDrawnBetweenTrackAndSoundButton) {
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  Start(bar.Get());
  ASSERT_TRUE(bar->Bitmap);
  // White digits over the dark background between x 415 and 507, rows 15..24.
  int light = 0, outside = 0;
  for (std::int32_t y = 0; y < 40; ++y)
    for (std::int32_t x = 0; x < 600; ++x) {
      // Blue above 0x80 picks out white alone, as the background has 0x40 and the line and the
      // faces have 0.
      const bool bright = (Pixel(bar.Get(), x, y) & 0xFF) > 0x80;
      const bool inTime = x >= 415 && x < 507 && y >= 15 && y < 25;
      if (bright && inTime) ++light;
      // Rows 13 to 26 are left out because the white thumb images are 14 high and centred there.
      if (bright && !inTime && !(y >= 13 && y < 27)) ++outside;
    }
  // Without fonts no digit is drawn, so the test has nothing to judge and is skipped instead of
  // failing.
  if (light == 0) GTEST_SKIP() << "no vector fonts in this environment";
  EXPECT_EQ(outside, 0);
}

TEST_F(VideoNavBarTest, MissingImagesDrawNothingAndGiveNoThumb) {
  Images.clear();
  TRef<TVideoNavBar> bar = Make(Skin, 10000);
  ASSERT_TRUE(Loaded);
  Start(bar.Get());
  // The thumb's width comes from its image, so without one it is 0. The bar is still laid out and
  // has a bitmap, which stays transparent.
  EXPECT_EQ(bar->ThumbWidth, 0);
  ASSERT_TRUE(bar->Bitmap);
  EXPECT_EQ(Pixel(bar.Get(), 15, 20), 0u);
}

TEST(VideoNavBarFactory, VideoKindMakesTheVideoBar) {
  StartPlayerUnits();
  EXPECT_NE(dynamic_cast<TVideoNavBar*>(CreateNavBar(u"video").Get()), nullptr);
  // The kind is compared with regard to case, and anything but "video" tried here gives the
  // ordinary bar.
  EXPECT_NE(dynamic_cast<TNavBar*>(CreateNavBar(u"Video").Get()), nullptr);
  EXPECT_NE(dynamic_cast<TNavBar*>(CreateNavBar(u"").Get()), nullptr);
}

}  // namespace
}  // namespace kyv
