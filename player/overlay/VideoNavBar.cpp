/*
 * Draws a player bar with a play button, action buttons, seek track, time, sound button and volume
 * track, and handles the mouse on it. LoadSkin reads unscaled sizes and pictures, SetWidth and
 * then SetHeight or SetScale settle Zoom through Fit, and SetButtons follows with a full Redraw.
 * Positions are computed afresh from Sizes, BarWidth and the skin's spaces, so drawing and hit
 * testing use the same numbers. Setters and mouse events gather a mask of changed parts for
 * Redraw. TooSmall makes them do nothing when the geometry cannot work.
 */
#include "player/overlay/VideoNavBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/values/ParamStrUtils.h"
#include "text/fonts/qxTextServices.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

namespace {

std::int32_t ClampTo32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Halves go to the even neighbour: 25 at zoom 0.5 is 12.5 and becomes 12. Very large results
// saturate.
std::int32_t Scaled(std::int32_t v, float zoom) {
  return SaturateToInt32(RoundHalfEven(static_cast<double>(v) * zoom));
}

// If the range is inverted, lo wins, because the lower limit is applied last.
std::int32_t ClampRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return ClampTo32(std::max(lo, std::min(v, hi)));
}

}  // namespace

TVideoNavBar::TVideoNavBar() {
  FTextProducer = MakeRef<TTextProducer>();
  Actions = {u"backward", u"forward"};
}

// The text producer is released here and not in ReleaseSkin, since LoadSkin calls that too and
// glyphs are still rendered afterwards.
void TVideoNavBar::Dispose() {
  ReleaseSkin();
  FTextProducer.Reset();
  TCustomNavBar::Dispose();
}

// Drops all that was made for one skin or one size. FBar and Bitmap hold the same picture, so both
// must go; the next Redraw then builds a new bar and new glyphs at the current zoom.
void TVideoNavBar::ReleaseSkin() {
  FSkin.Reset();
  FSkinFolder.clear();
  Clear9Patch(TrackLine);
  Clear9Patch(Background);
  Clear9Patch(Thumb);
  for (auto& state : Faces)
    for (T9Patch& face : state) Clear9Patch(face);
  Actions.clear();
  FBackgroundCache.Reset();
  FTrackCache.Reset();
  FGlyphs.clear();
  FGlyphsMade = false;
  FBar.Reset();
  FExit.Reset();
  Bitmap.Reset();
  ExitBitmap.Reset();
}

// Computed from Zoom on each call and not stored, so Fit can change Zoom and test the result at
// once. The spaces between parts are not scaled.
TVideoNavBar::TSizes TVideoNavBar::Sizes() const {
  TSizes s;
  s.BarH = Scaled(BarSizeHeight, Zoom);
  s.BtnW = Scaled(ButtonWidth, Zoom);
  s.BtnH = Scaled(ButtonHeight, Zoom);
  s.DigitW = Scaled(DigitWidth, Zoom);
  s.DigitH = Scaled(DigitHeight, Zoom);
  s.TrackH = Scaled(TrackHeight, Zoom);
  s.VolLen = Scaled(VolumeControlLength, Zoom);
  s.ThumbW = Scaled(ThumbWidth, Zoom);
  s.ThumbH = Scaled(ThumbHeight, Zoom);
  return s;
}

// One slot more than the action buttons, for the play button in front: 2 buttons of 40, LeftSpace
// 10 and ButtonsTrackSpace 8 give 3 * 40 + 18 = 138.
std::int32_t TVideoNavBar::TrackLeft() const {
  const std::int64_t n = static_cast<std::int64_t>(Buttons.size());
  return ClampTo32((n + 1) * Sizes().BtnW + LeftSpace + ButtonsTrackSpace);
}

// Counted inward from the right edge of the bar: margin, volume track, gap, sound button, gap.
std::int32_t TVideoNavBar::DigitsRight() const {
  const TSizes s = Sizes();
  return ClampTo32(std::int64_t{BarWidth} - RightSpace - s.VolLen - SoundBtnTrackSpace - s.BtnW -
                   DigitsSoundBtnSpace);
}

// Reserves one digit width more than TimeGlyphs returns entries: 17 with hours and 11 without.
std::int32_t TVideoNavBar::TrackRight() const {
  return ClampTo32(std::int64_t{DigitsRight()} -
                   std::int64_t{Sizes().DigitW} * (ShowHours ? 18 : 12));
}

std::int32_t TVideoNavBar::SoundButtonX() const {
  return ClampTo32(std::int64_t{DigitsRight()} + DigitsSoundBtnSpace);
}

std::int32_t TVideoNavBar::VolumeLeft() const {
  return ClampTo32(std::int64_t{BarWidth} - RightSpace - Sizes().VolLen);
}

std::int32_t TVideoNavBar::VolumeRight() const {
  return ClampTo32(std::int64_t{BarWidth} - RightSpace);
}

// Folds a time past the end back into the film: 130000 with a duration of 60000 gives 10000, and
// exactly 60000 gives 0. Negative times pass unchanged, and a duration of about zero yields 0 to
// avoid the division.
double TVideoNavBar::InLoop(double position) const {
  if (std::fabs(Duration) < 1e-6) return 0;
  const double k = std::trunc(position / Duration);
  return k <= 0 ? position : position - k * Duration;
}

std::int32_t TVideoNavBar::ShownSeconds() const {
  return SaturateToInt32(InLoop(Position) * 0.001);
}

// Returns the thumb's centre. Its left edge travels the track length less the thumb: for a track
// 100..320 and a thumb 20 wide the span is 200, so half the duration gives 100 + 100 + 10 = 210. A
// negative position rests at the start.
std::int32_t TVideoNavBar::PositionToThumb(double position) const {
  const std::int32_t half = Sizes().ThumbW / 2;
  const std::int32_t left = TrackLeft();
  if (std::fabs(Duration) < 1e-6 || position < 0) return ClampTo32(std::int64_t{left} + half);
  const double span = static_cast<double>(TrackRight()) - Sizes().ThumbW - left;
  return ClampTo32(std::int64_t{SaturateToInt32(InLoop(position) * span / Duration + left)} + half);
}

std::int32_t TVideoNavBar::ThumbX() const {
  return PositionToThumb(Position);
}

// The same mapping for the volume: track 500..600, knob 20 wide and volume 0.25 give 500 + 20 + 10
// = 530. A volume outside 0..1 puts the knob at the left end.
std::int32_t TVideoNavBar::KnobX() const {
  const std::int32_t w = Sizes().ThumbW;
  const std::int32_t left = VolumeLeft();
  if (Volume < 0 || Volume > 1) return ClampTo32(std::int64_t{left} + w / 2);
  const double span = static_cast<double>(VolumeRight()) - w - left;
  return ClampTo32(std::int64_t{SaturateToInt32(RoundHalfEven(span * Volume + left))} + w / 2);
}

// Returns indexes into FGlyphs: 0 to 9 are digits, 10 the colon, 11 the separator. Without hours,
// 75 of 130 seconds gives 0 1 10 1 5, then 11, then 0 2 10 1 0.
std::vector<std::int32_t> TVideoNavBar::TimeGlyphs(std::int64_t seconds, std::int64_t duration,
                                                   bool showHours) {
  std::vector<std::int32_t> out;
  auto two = [&](std::int64_t v) {
    // Keeps each field at two digits, so the number of glyphs is fixed; 100 hours would show as
    // 00.
    v = std::max<std::int64_t>(v, 0) % 100;
    out.push_back(static_cast<std::int32_t>(v / 10));
    out.push_back(static_cast<std::int32_t>(v % 10));
  };
  auto half = [&](std::int64_t s) {
    s = std::max<std::int64_t>(s, 0);
    if (showHours) {
      two(s / 3600);
      out.push_back(10);
      two(s / 60 % 60);
    } else {
      two(s / 60);
    }
    out.push_back(10);
    two(s % 60);
  };
  half(seconds);
  out.push_back(11);
  half(duration);
  return out;
}

// Starts from a clean state at zoom 1. A failed load sets TooSmall, which makes the later setters
// and mouse events return early.
bool TVideoNavBar::LoadSkin(TIniFile* skin, const std::u16string& folder) {
  ReleaseSkin();
  TooSmall = false;
  Zoom = 1.0f;
  // File names are appended directly to the folder, so it must already end with a separator.
  if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')) {
    LogSkinError(u"Path delimiter nof found!");
    TooSmall = true;
    return false;
  }
  if (!skin || !OnLoadBitmap) {
    LogSkinError(skin ? u"no image loader" : u"no skin document");
    TooSmall = true;
    return false;
  }
  FSkin = TRef<TIniFile>(skin);
  FSkinFolder = folder;
  TIniList* pixels = skin->FindSection(u"Pixel positions");
  // A missing section or key gives 0,0, so an incomplete skin ends up with zero sizes, which Fit
  // and Redraw check.
  auto point = [&](std::u16string_view key) {
    return ReadIniPoint(pixels ? pixels->FindItem(key) : nullptr, {0, 0});
  };
  const TPoint barSize = point(u"BarSize");
  BarWidth = barSize.x;
  BarSizeHeight = barSize.y;
  const TPoint btn = point(u"BtnSize");
  ButtonWidth = btn.x;
  ButtonHeight = btn.y;
  const TPoint digit = point(u"DigitSize");
  DigitWidth = digit.x;
  DigitHeight = digit.y;
  auto number = [&](std::u16string_view section, std::u16string_view key) {
    return skin->ReadInteger(section, key, 0);
  };
  TrackHeight = number(u"Pixel positions", u"TrackHeight");
  VolumeControlLength = number(u"Pixel positions", u"VolumeControlLength");
  LeftSpace = number(u"Pixel positions", u"LeftSpace");
  ButtonsTrackSpace = number(u"Pixel positions", u"ButtonsTrackSpace");
  TrackDigitsSpace = number(u"Pixel positions", u"TrackDigitsSpace");
  DigitsSoundBtnSpace = number(u"Pixel positions", u"DigitsSoundBtnSpace");
  SoundBtnTrackSpace = number(u"Pixel positions", u"SoundBtnTrackSpace");
  RightSpace = number(u"Pixel positions", u"RightSpace");
  BgLeft = number(u"Common", u"BgLeft");
  BgRight = number(u"Common", u"BgRight");
  TrackLineLeft = number(u"Common", u"TrackLineLeft");
  TrackLineRight = number(u"Common", u"TrackLineRight");

  // An unnamed picture is no error: its patch stays without a bitmap, and the drawing code tests
  // for that.
  auto load = [&](std::u16string_view section, std::u16string_view key) -> TRef<TSysBitmap> {
    std::u16string name = skin->ReadString(section, key, u"");
    if (name.empty()) return nullptr;
    return LoadSkinBitmap(folder + name);
  };
  if (TRef<TSysBitmap> b = load(u"Common", u"flnm_back"))
    Init9Patch(Background, b.Get(), BgLeft, 0, BgRight, 0);
  if (TRef<TSysBitmap> b = load(u"Trackbar", u"flnm_Line"))
    Init9Patch(TrackLine, b.Get(), TrackLineLeft, 0, TrackLineRight, 0);
  // The thumb's size comes from its picture. It is zeroed first so that a skin without one does
  // not inherit the size of the last skin.
  ThumbWidth = ThumbHeight = 0;
  if (TRef<TSysBitmap> b = load(u"Trackbar", u"flnm_Polzun")) {
    Init9Patch(Thumb, b.Get(), 0, 0, 0, 0);
    ThumbWidth = b->Width;
    ThumbHeight = b->Height;
  }
  // The order matches the state values 0, 1 and 2, which are the first index into Faces.
  const std::u16string_view faceKeys[3] = {u"flnm_Normal", u"flnm_Hover", u"flnm_Click"};
  for (int s = 0; s < 3; ++s) {
    TRef<TSysBitmap> b = load(u"Buttons", faceKeys[s]);
    if (!b) continue;
    // Seven faces lie side by side, each ButtonWidth wide, so at width 40 face 3 covers 120..160.
    // Drawing uses 0 and 1 for the play button, 2 and 3 for sound, 4 and 5 for the actions and 6
    // for exit.
    for (int i = 0; i < 7; ++i) {
      const std::int64_t left = std::int64_t{i} * ButtonWidth;
      // The cut is limited to the picture. A strip with fewer faces leaves the remaining ones
      // without a bitmap instead of reading past its edge.
      TRect r{ClampTo32(left), 0, ClampTo32(std::min<std::int64_t>(left + ButtonWidth, b->Width)),
              std::min(ButtonHeight, b->Height)};
      if (r.right <= r.left || r.bottom <= r.top || r.left < 0) continue;
      Init9PatchRect(Faces[s][i], b.Get(), r, 0, 0, 0, 0);
    }
  }
  // ReleaseSkin emptied the list, so it is filled again. The order matters: Redraw adds the
  // button's number, 0 or 1, to 4 to find its face.
  Actions = {u"backward", u"forward"};
  return true;
}

// Stores the width without checking it. Fit tests it, so call SetHeight or SetScale afterwards.
void TVideoNavBar::SetWidth(std::int32_t width) {
  BarWidth = width;
}

void TVideoNavBar::SetHeight(std::int32_t height) {
  if (BarSizeHeight <= 0) {
    // No unscaled height to scale from.
    TooSmall = true;
    return;
  }
  // A height of 60 for a skin whose bar is 40 high gives a zoom of 1.5.
  Fit(static_cast<double>(height) / BarSizeHeight);
}

void TVideoNavBar::SetScale(double scale) {
  Fit(scale);
}

// Takes the zoom asked for and halves it until the thumb has more than 100 pixels of travel. The
// width is not scaled, so smaller parts leave a longer track.
void TVideoNavBar::Fit(double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0 || !FSkin) {
    TooSmall = true;
    return;
  }
  Zoom = static_cast<float>(zoom);
  auto fits = [&](std::int64_t extra) {
    return std::int64_t{TrackLeft()} + Sizes().ThumbW + extra < TrackRight();
  };
  TooSmall = !fits(0);
  // If the thumb has no room at all at the requested zoom, the bar is given up without trying
  // smaller ones.
  if (TooSmall) return;
  // Halving helps only while it still changes a size; past that the goal is out of reach.
  while (!fits(100)) {
    const TSizes before = Sizes();
    Zoom *= 0.5f;
    if (Sizes() == before) break;
  }
  // The same limits as in Redraw, applied early so that setters and mouse events also stop for a
  // bar that could not be drawn.
  const TSizes s = Sizes();
  if (s.BarH <= 0 || s.BarH > MaxSide || BarWidth <= 0 || BarWidth > MaxSide ||
      std::int64_t{BarWidth} * s.BarH > MaxArea)
    TooSmall = true;
}

// In a bar that is too small States stays as it was; when it was never filled, MouseEvent returns
// on the empty list.
void TVideoNavBar::SetButtons(const std::int32_t* buttons, std::int32_t count) {
  if (TooSmall) return;
  TCustomNavBar::SetButtons(buttons, count);
  // Three slots beyond the action buttons hold the states of play, sound and exit.
  States.assign(Buttons.size() + 3, 0);
  if (OnGetDuration) Duration = OnGetDuration(this);
  // The duration is in milliseconds, so this is one hour. It must be set before Redraw, because
  // TrackRight and the number of glyphs depend on it.
  ShowHours = Duration >= 3600000.0;
  Redraw(PartPlay | PartButtons | PartTrack | PartSound | PartVolume |
         (OnInExitZone ? PartExit : 0u));
}

void TVideoNavBar::SetPosition(double time) {
  if (TooSmall) return;
  bool pausedChanged = false;
  if (OnIsPlaying) {
    const bool paused = !OnIsPlaying(this);
    pausedChanged = paused != Paused;
    Paused = paused;
  }
  // While the thumb is being dragged the mouse owns Position, so times from the player are
  // ignored. The pause state above is still taken over.
  if ((time == Position && !pausedChanged) || DraggingTrack) return;
  // Both values must be taken before Position changes, since ThumbX reads it.
  const std::int32_t oldThumb = ThumbX();
  const std::int32_t oldSeconds = SaturateToInt32(Position * 0.001);
  Position = time;
  std::uint32_t parts = 0;
  // Repaints when the thumb moves by a pixel or the second changes, so frequent ticks cost little:
  // with 200 pixels for 200 seconds that is about once a second.
  if (ThumbX() != oldThumb || SaturateToInt32(Position * 0.001) != oldSeconds) parts |= PartTrack;
  if (pausedChanged) parts |= PartPlay;
  Redraw(parts);
}

// Takes a volume from outside and does not call OnSetVolume, so the owner gets no echo of its own
// change.
void TVideoNavBar::SetVolume(double volume) {
  if (TooSmall || volume == Volume || DraggingVolume) return;
  const double old = Volume;
  const std::int32_t oldKnob = KnobX();
  Volume = volume;
  std::uint32_t parts = 0;
  // The sound face depends on zero or not zero alone: 0.5 to 0.7 leaves it, 0.5 to 0 swaps it.
  if ((old == 0) != (volume == 0)) parts |= PartSound;
  if (KnobX() != oldKnob) parts |= PartVolume;
  Redraw(parts);
}

// Both edges count as inside: a bar 40 high with buttons 30 high gives 5..35.
bool TVideoNavBar::InButtonBand(std::int32_t y) const {
  const TSizes s = Sizes();
  return (s.BarH - s.BtnH) / 2 <= y && y <= (std::int64_t{s.BarH} + s.BtnH) / 2;
}

bool TVideoNavBar::InTrackBand(std::int32_t y) const {
  const TSizes s = Sizes();
  return (s.BarH - s.TrackH) / 2 <= y && y <= (std::int64_t{s.BarH} + s.TrackH) / 2;
}

// The exit button is centred in a square with sides of the bar's height, the same square Redraw
// paints into FExit, so x and y are relative to that bitmap.
bool TVideoNavBar::ExitHit(std::int32_t x, std::int32_t y) const {
  const TSizes s = Sizes();
  const std::int64_t dx = std::int64_t{x} - (s.BarH - s.BtnW) / 2;
  const std::int64_t dy = std::int64_t{y} - (s.BarH - s.BtnH) / 2;
  return 0 <= dx && dx <= s.BtnW && 0 <= dy && dy <= s.BtnH;
}

// Turns a pointer position into a centre for the thumb. Grabbed on the thumb, it keeps the offset
// and does not jump: x 200 with offset 4 gives 196. An offset beyond half the thumb means the
// track was hit elsewhere, and the centre goes to the pointer.
std::int32_t TVideoNavBar::DragX(std::int32_t x, std::int32_t left, std::int32_t right,
                                 std::int32_t grab) const {
  const std::int32_t half = Sizes().ThumbW / 2;
  const std::int64_t lo = std::int64_t{left} + half, hi = std::int64_t{right} - half;
  const std::int64_t from = grab < -half || grab > half ? x : std::int64_t{x} - grab;
  return ClampRange(from, lo, std::max(lo, hi));
}

// Collects the parts now highlighted. It has to be called before States is cleared, or the old
// highlights would not be repainted.
std::uint32_t TVideoNavBar::HighlightedParts(bool pressedOnly) const {
  std::uint32_t parts = 0;
  for (std::size_t i = 0; i < States.size(); ++i) {
    if (pressedOnly ? States[i] != 2 : States[i] == 0) continue;
    parts |= i == StatePlay    ? PartPlay
             : i == StateSound ? PartSound
             : i == StateExit  ? PartExit
                               : PartButtons;
  }
  return parts;
}

// Kind 0 is a move, 1 a press and 2 a release. Each branch notes the old highlights, clears them,
// sets the new states and ends in one Redraw with the collected parts, apart from the early
// returns.
void TVideoNavBar::MouseEvent(std::int32_t button, std::uint32_t, std::int32_t x, std::int32_t y,
                              std::int32_t kind) {
  if (TooSmall || States.empty()) return;
  const TSizes s = Sizes();
  const std::int32_t trackLeft = TrackLeft(), trackRight = TrackRight();
  const std::int32_t volumeLeft = VolumeLeft(), volumeRight = VolumeRight();
  const std::int32_t soundX = SoundButtonX();
  const std::int32_t half = s.ThumbW / 2;
  // The inverse of PositionToThumb: for a track 100..320 and a thumb 20 wide, centre 210 gives 100
  // / 200, half the duration.
  auto positionFrom = [&](std::int32_t px) {
    const double span = static_cast<double>(trackRight) - trackLeft - s.ThumbW;
    const std::int32_t c = DragX(px, trackLeft, trackRight, TrackGrabOffset);
    return (static_cast<double>(c) - trackLeft - half) / span * Duration;
  };
  // False when the volume track is no longer than the knob: no position on it means anything.
  auto volumeFrom = [&](std::int32_t px, double& out) {
    const double span = static_cast<double>(volumeRight) - volumeLeft - s.ThumbW;
    if (span <= 0) return false;
    const std::int32_t c = DragX(px, volumeLeft, volumeRight, VolumeGrabOffset);
    out = std::clamp((static_cast<double>(c) - volumeLeft - half) / span, 0.0, 1.0);
    return true;
  };
  auto inExitZone = [&] { return OnInExitZone && OnInExitZone(); };
  auto changeVolume = [&](std::int32_t px, std::uint32_t& parts) {
    double value = 0;
    if (!volumeFrom(px, value)) return;
    // Volume is stored before the callback, so the owner sees the new value; the old one is kept
    // to tell whether the sound face has to change.
    const double old = Volume;
    Volume = value;
    if (OnSetVolume) OnSetVolume(this, Volume);
    parts |= PartVolume;
    if ((old == 0) != (Volume == 0)) parts |= PartSound;
  };
  const std::int32_t n = static_cast<std::int32_t>(Buttons.size());
  // Slot 0 belongs to the play button, hence the minus one: with LeftSpace 10 and buttons 40 wide,
  // x 95 is slot 2 and so button 1.
  auto buttonAt = [&](std::int32_t px) -> std::int32_t {
    if (s.BtnW <= 0) return -1;
    if (px < std::int64_t{LeftSpace} + s.BtnW || px >= std::int64_t{trackLeft} - ButtonsTrackSpace)
      return -1;
    const std::int64_t i = (std::int64_t{px} - LeftSpace) / s.BtnW - 1;
    return i >= 0 && i < n ? static_cast<std::int32_t>(i) : -1;
  };
  auto onPlay = [&](std::int32_t px) {
    return LeftSpace <= px && px < std::int64_t{LeftSpace} + s.BtnW;
  };
  auto onSound = [&](std::int32_t px) {
    return soundX <= px && px < std::int64_t{soundX} + s.BtnW;
  };

  if (button == 1 && kind == 1) {
    std::uint32_t parts = HighlightedParts(false);
    std::fill(States.begin(), States.end(), 0);
    // While the exit zone is active a press goes to the exit button or to nothing; the controls of
    // the bar are not tested.
    if (inExitZone()) {
      if (ExitHit(x, y)) {
        States[StateExit] = 2;
        // Button codes below zero are the built-in ones, -2 for exit and -1 for play; action
        // buttons report their index from 0.
        if (OnButton) OnButton(this, -2);
        parts |= PartExit;
      }
      Redraw(parts);
      return;
    }
    if (InTrackBand(y)) {
      if (trackLeft <= x && x <= trackRight) {
        // Playback is held while the thumb is dragged. The earlier state is saved so that the
        // release can restore it, and the toggle is sent only if the show was running.
        DraggingTrack = true;
        PausedBeforeDrag = Paused;
        Paused = true;
        TrackGrabOffset = ClampTo32(std::int64_t{x} - ThumbX());
        if (!PausedBeforeDrag && OnTogglePause) OnTogglePause(this);
      } else if (volumeLeft <= x && x <= volumeRight) {
        // A press on the volume track just arms the drag; the value changes on the next move or
        // release.
        VolumeGrabOffset = ClampTo32(std::int64_t{x} - KnobX());
        DraggingVolume = true;
        return;
      }
    }
    if (InButtonBand(y)) {
      if (onPlay(x)) {
        States[StatePlay] = 2;
        // Flipped at once so the new face shows immediately; SetPosition later takes the real
        // state from OnIsPlaying.
        Paused = !Paused;
        if (OnButton) OnButton(this, -1);
        parts |= PartPlay;
      } else if (onSound(x)) {
        States[StateSound] = 2;
        // Works as a mute switch: 0.6 is saved and becomes 0, and the next press brings 0.6 back.
        if (Volume != 0) {
          SavedVolume = Volume;
          Volume = 0;
        } else {
          Volume = SavedVolume;
        }
        if (OnSetVolume) OnSetVolume(this, Volume);
        parts |= PartSound | PartVolume;
      } else if (std::int32_t i = buttonAt(x); i >= 0) {
        States[StateButtons + i] = 2;
        if (OnButton) OnButton(this, i);
        parts |= PartButtons;
      }
    }
    Redraw(parts);
  } else if (kind == 0) {
    // While a button is held down, moves change nothing, so its pressed face stays until the
    // release.
    if (std::find(States.begin(), States.end(), 2) != States.end()) return;
    std::uint32_t parts = HighlightedParts(false);
    std::fill(States.begin(), States.end(), 0);
    // A drag follows x alone. Leaving the track sideways stops the updates, moving up or down does
    // not.
    if (DraggingTrack && trackLeft <= x && x <= trackRight) {
      Position = positionFrom(x);
      if (OnSeek) OnSeek(this, Position);
      parts |= PartTrack;
    }
    if (DraggingVolume && volumeLeft <= x && x <= volumeRight) changeVolume(x, parts);
    if (inExitZone()) {
      if (ExitHit(x, y)) {
        States[StateExit] = 1;
        parts |= PartExit;
      }
    } else if (InButtonBand(y) && !DraggingTrack && !DraggingVolume) {
      if (onPlay(x)) {
        States[StatePlay] = 1;
        parts |= PartPlay;
      } else if (onSound(x)) {
        States[StateSound] = 1;
        parts |= PartSound;
      } else if (std::int32_t i = buttonAt(x); i >= 0) {
        States[StateButtons + i] = 1;
        parts |= PartButtons;
      }
    }
    Redraw(parts);
  } else if (button == 1 && kind == 2) {
    std::uint32_t parts = HighlightedParts(true);
    std::fill(States.begin(), States.end(), 0);
    // In the exit zone a release does not act on the tracks unless a drag is already under way.
    const bool lower = !inExitZone();
    // Undoes the pause made at the press. If the show was already paused before the drag, no
    // toggle is sent.
    if (DraggingTrack) {
      Paused = PausedBeforeDrag;
      if (!Paused && OnTogglePause) OnTogglePause(this);
    }
    if (((InTrackBand(y) && lower) || DraggingTrack) && trackLeft <= x && x <= trackRight) {
      Position = positionFrom(x);
      if (OnSeek) OnSeek(this, Position);
      parts |= PartTrack;
    }
    if (((InTrackBand(y) && lower) || DraggingVolume) && volumeLeft <= x && x <= volumeRight)
      changeVolume(x, parts);
    Redraw(parts);
    // Cleared last, so a SetPosition made from inside OnSeek during the drag is still ignored.
    DraggingTrack = DraggingVolume = false;
  }
}

// Erases a vertical strip by copying the clean background over it. The background is stretched
// once at the size of the bar and then reused; FBar must exist. Limits outside the bar are cut
// off.
void TVideoNavBar::BackgroundStrip(std::int32_t x1, std::int32_t x2) {
  const std::int32_t w = FBar->Width, h = FBar->Height;
  if (!FBackgroundCache) {
    FBackgroundCache = CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8);
    if (Background.Bitmap) Draw9Patch(FBackgroundCache->Bitmap(), {0, 0, w, h}, Background);
  }
  x1 = std::max(x1, 0);
  x2 = std::min(x2, w);
  if (x2 > x1) FBar->CopyRect({x1, 0, x2, h}, FBackgroundCache.Get(), {x1, 0}, 0);
}

void TVideoNavBar::DrawFace(std::int32_t face, std::uint8_t state, std::int32_t x, std::int32_t y) {
  const T9Patch& patch = Faces[std::min<std::uint8_t>(state, 2)][face];
  if (!patch.Bitmap) return;
  const TSizes s = Sizes();
  Draw9Patch(FBar->Bitmap(),
             {x, y, ClampTo32(std::int64_t{x} + s.BtnW), ClampTo32(std::int64_t{y} + s.BtnH)},
             patch);
}

// Renders the twelve glyphs once for each loaded skin. The flag is set first so that a failure is
// not repeated on each redraw, and the list always gets 12 entries, so DrawTime can index it and
// skip the null ones.
void TVideoNavBar::MakeGlyphs() {
  FGlyphsMade = true;
  FGlyphs.assign(12, nullptr);
  const TSizes s = Sizes();
  TFontUtils* fonts = GetFontUtils();
  // A digit taller than the largest bar would only be cut off.
  if (!fonts || s.DigitH <= 0 || s.DigitH > MaxSide) return;
  TFontParams font;
  fonts->GetDefaultFontParams(font);
  // The order is the numbering that TimeGlyphs returns: digits first, then the colon and the
  // separator.
  const std::u16string texts[12] = {u"0", u"1", u"2", u"3", u"4", u"5",
                                    u"6", u"7", u"8", u"9", u":", u" / "};
  for (int i = 0; i < 12; ++i) {
    TRef<TSimpleVectorText> text = CreateVectorText(font, {texts[i]});
    if (!text) continue;
    const TPoint size = GetVectorTextSize(text.Get(), 1.0f, 0.0f);
    if (size.y <= 0) continue;
    FTextProducer->SetVectorText(text.Get(), true);
    // Scaled so that the text is DigitH high: a natural height of 16 and a DigitH of 24 give 1.5.
    TRef<TImage> image = FTextProducer->RenderImage(
        0xFFFFFFFF, 0x00FFFFFF, static_cast<float>(s.DigitH) / static_cast<float>(size.y));
    TBitmap* source = image ? image->GetBitmap() : nullptr;
    if (!source || source->Width <= 0 || source->Height <= 0) continue;
    // The pixels are copied because the rendered image is released at the end of this pass.
    TRef<TSysBitmap> copy(
        CreateWrappedDirectBitmap(source->Width, source->Height, PixelFormatA8R8G8B8).Get());
    copy->CopyRect({0, 0, source->Width, source->Height}, source, {0, 0}, 0);
    FGlyphs[i] = copy;
  }
}

void TVideoNavBar::DrawTime() {
  if (!FGlyphsMade) MakeGlyphs();
  const TSizes s = Sizes();
  const std::vector<std::int32_t> glyphs = TimeGlyphs(
      ShownSeconds(),
      static_cast<std::int64_t>(std::trunc(std::clamp(Duration * 0.001, 0.0, 1e12))), ShowHours);
  // Glyph widths differ, so the text is measured first and then centred: between 300 and 400, a
  // text 60 wide starts at 320.
  std::int64_t width = 0;
  for (std::int32_t g : glyphs)
    if (FGlyphs[g]) width += FGlyphs[g]->Width;
  const std::int64_t e = std::int64_t{TrackRight()} + TrackDigitsSpace;
  std::int64_t x = e + (DigitsRight() - width - e) / 2;
  const std::int32_t y = (s.BarH - s.DigitH) / 2;
  for (std::int32_t g : glyphs) {
    TSysBitmap* glyph = FGlyphs[g].Get();
    if (!glyph) continue;
    AlphaBlendDraw(FBar.Get(), ClampTo32(x), y, glyph->Width, glyph->Height, glyph, 0, 0);
    x += glyph->Width;
  }
}

// Each part wipes its own strip with the background before drawing, so parts can be repainted
// alone and in any combination.
void TVideoNavBar::Redraw(std::uint32_t parts) {
  if (parts == 0) return;
  const TSizes s = Sizes();
  if (BarWidth <= 0 || BarWidth > MaxSide || s.BarH <= 0 || s.BarH > MaxSide ||
      std::int64_t{BarWidth} * s.BarH > MaxArea)
    return;
  // Made once at the size valid now; a later change of width or zoom does not replace it until
  // ReleaseSkin runs.
  if (!FBar) {
    FBar = CreateWrappedDirectBitmap(BarWidth, s.BarH, PixelFormatA8R8G8B8);
    Bitmap = TRef<TSysBitmap>(FBar.Get());
    BackgroundStrip(0, BarWidth);
  }
  const std::int32_t buttonY = (s.BarH - s.BtnH) / 2;
  const std::int32_t n = static_cast<std::int32_t>(Buttons.size());
  if (parts & PartPlay) {
    BackgroundStrip(LeftSpace, ClampTo32(std::int64_t{LeftSpace} + s.BtnW));
    // A drag forces Paused to true, so the face shows the state from before it and does not
    // flicker.
    const bool paused = DraggingTrack ? PausedBeforeDrag : Paused;
    DrawFace(paused ? 0 : 1, States.empty() ? 0 : States[StatePlay], LeftSpace, buttonY);
  }
  if (parts & PartButtons) {
    BackgroundStrip(ClampTo32(std::int64_t{LeftSpace} + s.BtnW),
                    ClampTo32(std::int64_t{LeftSpace} + std::int64_t{s.BtnW} * (n + 1)));
    for (std::int32_t i = 0; i < n; ++i) {
      // Only the skin's two actions have faces.
      if (Buttons[i] < 0 || Buttons[i] > 1) continue;
      const std::size_t state = StateButtons + static_cast<std::size_t>(i);
      DrawFace(4 + Buttons[i], state < States.size() ? States[state] : 0,
               ClampTo32(std::int64_t{LeftSpace} + std::int64_t{i + 1} * s.BtnW), buttonY);
    }
  }
  if (parts & PartTrack) {
    const std::int32_t left = TrackLeft(), right = TrackRight();
    const std::int32_t thumbX = ThumbX();
    // The track is repainted when the thumb's pixel changes or no cached track exists yet; a call
    // for the digits alone skips it.
    if (thumbX != LastThumbX || !FTrackCache) {
      BackgroundStrip(left, right);
      // The line is stretched once into its own bitmap and blended from there on each move of the
      // thumb.
      if (!FTrackCache && right > left && s.TrackH > 0) {
        TRef<TSysDirectWrapper> cache =
            CreateWrappedDirectBitmap(right - left, s.TrackH, PixelFormatA8R8G8B8);
        if (TrackLine.Bitmap)
          Draw9Patch(cache->Bitmap(), {0, 0, right - left, s.TrackH}, TrackLine);
        FTrackCache = TRef<TSysBitmap>(cache.Get());
      }
      if (FTrackCache)
        AlphaBlendDraw(FBar.Get(), left, (s.BarH - s.TrackH) / 2, FTrackCache->Width,
                       FTrackCache->Height, FTrackCache.Get(), 0, 0);
      if (Thumb.Bitmap) {
        const std::int32_t tx = thumbX - s.ThumbW / 2, ty = (s.BarH - s.ThumbH) / 2;
        Draw9Patch(FBar->Bitmap(), {tx, ty, tx + s.ThumbW, ty + s.ThumbH}, Thumb);
      }
      LastThumbX = thumbX;
    }
    const std::int32_t seconds = ShownSeconds();
    // Digits change once a second at most while playing. Missing glyphs force the first drawing
    // after a skin load, even if the second equals the last one shown.
    if (seconds != LastSeconds || !FGlyphsMade) {
      BackgroundStrip(right, ClampTo32(std::int64_t{DigitsRight()} + DigitsSoundBtnSpace));
      DrawTime();
      LastSeconds = seconds;
    }
  }
  if (parts & PartSound) {
    const std::int32_t x = SoundButtonX();
    BackgroundStrip(x, ClampTo32(std::int64_t{x} + s.BtnW));
    DrawFace(Volume != 0 ? 2 : 3, States.size() > 1 ? States[StateSound] : 0, x, buttonY);
  }
  if (parts & PartVolume) {
    const std::int32_t left = VolumeLeft(), right = VolumeRight();
    BackgroundStrip(left, right);
    const std::int32_t top = (s.BarH - s.TrackH) / 2;
    if (TrackLine.Bitmap) Draw9Patch(FBar->Bitmap(), {left, top, right, top + s.TrackH}, TrackLine);
    if (Thumb.Bitmap) {
      const std::int32_t kx = KnobX() - s.ThumbW / 2, ky = (s.BarH - s.ThumbH) / 2;
      Draw9Patch(FBar->Bitmap(), {kx, ky, kx + s.ThumbW, ky + s.ThumbH}, Thumb);
    }
  }
  if (parts & PartExit) {
    // The exit button has its own square bitmap and is reported through OnExitChanged, apart from
    // the bar.
    if (!FExit) {
      FExit = CreateWrappedDirectBitmap(s.BarH, s.BarH, PixelFormatA8R8G8B8);
      ExitBitmap = TRef<TSysBitmap>(FExit.Get());
    }
    // Cleared each time: the faces blend, and the old state must not show through.
    SysBitmapFillRect(FExit.Get(), {0, 0, s.BarH, s.BarH}, 0);
    const T9Patch& patch =
        Faces[States.size() > 2 ? std::min<std::uint8_t>(States[StateExit], 2) : 0][6];
    if (patch.Bitmap) {
      const std::int32_t x = (s.BarH - s.BtnW) / 2, y = (s.BarH - s.BtnH) / 2;
      Draw9Patch(FExit->Bitmap(), {x, y, x + s.BtnW, y + s.BtnH}, patch);
    }
  }
  // Reports the whole bar whatever parts were drawn.
  if (OnChanged) OnChanged(this, {0, 0, FBar->Width, FBar->Height});
  if ((parts & PartExit) && OnExitChanged && FExit)
    OnExitChanged(this, {0, 0, FExit->Width, FExit->Height});
}

// Answers for the kind "video" and passes other kinds to the creator that was installed before, or
// returns null if there was none. It must therefore run after NavBar2Initialization, which would
// overwrite it.
void VideoNavBarInitialization() {
  TNavBarCreator previous = NavBarCreator;
  NavBarCreator = [previous](std::u16string_view kind) -> TRef<TCustomNavBar> {
    if (kind == u"video") return MakeRef<TVideoNavBar>();
    return previous ? previous(kind) : nullptr;
  };
}

}  // namespace kyv
