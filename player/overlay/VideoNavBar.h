// The video navigation bar: one row across the whole area (play/pause, backward and forward,
// a position track with a thumb, the time, a sound button and a volume track) plus a separate
// square exit picture. It seeks, pauses and sets the volume itself through the owner's
// callbacks and reports clicks on press.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/draw/qxNinePatchUtils.h"
#include "player/overlay/CustomNavBar.h"

namespace kyv {

class TSysDirectWrapper;
class TTextProducer;

class TVideoNavBar : public TCustomNavBar {
 public:
  // Bars wider or higher than this, or larger in area, do not fit.
  static constexpr std::int32_t MaxSide = 8192;
  static constexpr std::int64_t MaxArea = 16 * 1024 * 1024;
  // Element indices in States.
  static constexpr std::int32_t StatePlay = 0, StateSound = 1, StateExit = 2, StateButtons = 3;
  // Parts named in a redraw.
  enum : std::uint32_t {
    PartPlay = 1,
    PartButtons = 2,
    PartTrack = 4,  // the time display with it
    PartSound = 8,
    PartVolume = 16,
    PartExit = 32,
  };

  std::int32_t BarWidth = 0;
  std::int32_t BarSizeHeight = 0;
  float Zoom = 1.0f;
  std::int32_t ButtonWidth = 0, ButtonHeight = 0, DigitWidth = 0, DigitHeight = 0;
  std::int32_t TrackHeight = 0, VolumeControlLength = 0, ThumbWidth = 0, ThumbHeight = 0;
  std::int32_t LeftSpace = 0, ButtonsTrackSpace = 0, TrackDigitsSpace = 0, DigitsSoundBtnSpace = 0,
               SoundBtnTrackSpace = 0, RightSpace = 0;
  std::int32_t TrackLineLeft = 0, TrackLineRight = 0, BgLeft = 0, BgRight = 0;
  double Position = -1.0;
  double Duration = 0.0;
  double Volume = -1.0;
  double SavedVolume = 0.0;
  bool DraggingTrack = false, DraggingVolume = false;
  std::int32_t TrackGrabOffset = 0, VolumeGrabOffset = 0;
  std::vector<std::uint8_t> States;
  bool Paused = false, PausedBeforeDrag = false, ShowHours = false;
  std::int32_t LastThumbX = 0, LastSeconds = 0;
  T9Patch TrackLine, Background, Thumb;
  std::array<std::array<T9Patch, 7>, 3> Faces;  // normal, hover, pressed
  bool TooSmall = false;

  TVideoNavBar();

  // Scaled sizes (round half to even of value x Zoom).
  struct TSizes {
    std::int32_t BarH = 0, BtnW = 0, BtnH = 0, DigitW = 0, DigitH = 0, TrackH = 0, VolLen = 0,
                 ThumbW = 0, ThumbH = 0;
    friend bool operator==(const TSizes&, const TSizes&) = default;
  };
  TSizes Sizes() const;
  std::int32_t TrackLeft() const;
  std::int32_t DigitsRight() const;
  std::int32_t TrackRight() const;
  std::int32_t SoundButtonX() const;
  std::int32_t VolumeLeft() const;
  std::int32_t VolumeRight() const;
  std::int32_t ThumbX() const;
  std::int32_t KnobX() const;
  std::int32_t ShownSeconds() const;
  // Glyph numbers (0-9 digits, 10 ":", 11 " / ") of the time display.
  static std::vector<std::int32_t> TimeGlyphs(std::int64_t seconds, std::int64_t duration,
                                              bool showHours);

  bool LoadSkin(TIniFile* skin, const std::u16string& folder) override;
  void SetButtons(const std::int32_t* buttons, std::int32_t count) override;
  void MouseEvent(std::int32_t button, std::uint32_t shift, std::int32_t x, std::int32_t y,
                  std::int32_t kind) override;
  void SetPosition(double time) override;
  void SetVolume(double volume) override;
  void SetWidth(std::int32_t width) override;
  void SetHeight(std::int32_t height) override;
  void SetScale(double scale) override;
  void Redraw(std::uint32_t parts);

 protected:
  void Dispose() override;

 private:
  TRef<TTextProducer> FTextProducer;
  TRef<TSysDirectWrapper> FBar;
  TRef<TSysDirectWrapper> FBackgroundCache;
  TRef<TSysBitmap> FTrackCache;
  TRef<TSysDirectWrapper> FExit;
  std::vector<TRef<TSysBitmap>> FGlyphs;
  bool FGlyphsMade = false;

  void ReleaseSkin();
  void Fit(double zoom);
  std::int32_t PositionToThumb(double position) const;
  double InLoop(double position) const;
  void BackgroundStrip(std::int32_t x1, std::int32_t x2);
  void DrawFace(std::int32_t face, std::uint8_t state, std::int32_t x, std::int32_t y);
  void DrawTime();
  void MakeGlyphs();
  bool InButtonBand(std::int32_t y) const;
  bool InTrackBand(std::int32_t y) const;
  bool ExitHit(std::int32_t x, std::int32_t y) const;
  std::int32_t DragX(std::int32_t x, std::int32_t left, std::int32_t right,
                     std::int32_t grab) const;
  std::uint32_t HighlightedParts(bool pressedOnly) const;
};

void VideoNavBarInitialization();

}  // namespace kyv
