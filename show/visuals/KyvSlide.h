// The slide of a show: the root of one slide's object tree as the slide producer makes it. It
// reads its timing, background and objects from the project, draws its background (a solid
// colour, a two-colour gradient or a tiled picture) under its objects, measures how large every
// object will ever appear so that pictures and texts are prepared at the right resolution,
// prepares the transition a slide effect needs, and turns pointer positions and button changes
// into hover and press states and object actions for the playback engine.
//
// Slides are built, loaded, measured and preloaded on the slide loader's thread, then drawn and
// hit-tested on the GUI thread once the loader has handed them over; nothing here locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "show/objects/qxKyvActions.h"
#include "show/objects/qxKyvObjects4.h"

namespace kyv {

class TColorTransform;
class TImage;
class TIniList;
class TKyvFilter;
class TSysBitmap;

struct TSlideBackground {
  // 0 solid Color1, 1 horizontal gradient (left Color1, right Color2), 2 vertical gradient (top
  // Color1, bottom Color2), 3 the picture FileName tiled.
  std::uint8_t Mode = 0;
  std::u16string FileName;
  float Size = 100.0f;  // picture size in percent of the slide
  TFColor Color1;       // as stored in the show
  TFColor Color2;
  TFColor DisplayColor1;  // the same in the display's colour profile
  TFColor DisplayColor2;
};

// Background modes.
inline constexpr std::uint8_t BgSolid = 0;
inline constexpr std::uint8_t BgHorzGradient = 1;
inline constexpr std::uint8_t BgVertGradient = 2;
inline constexpr std::uint8_t BgPicture = 3;

// The 32 x 1024 colour table that takes a background picture from its embedded profile to the
// display's: the identity table passed through the transform. Installed by the colour-grade
// tables; while it is nil background pictures are drawn as they are stored.
using TProfileTableFunc = TRef<TSysBitmap> (*)(TColorTransform* transform);
extern std::atomic<TProfileTableFunc> BackgroundTableHook;

class TKyvSlide : public TKyvSlideBase {
 public:
  // A host is required (assertion). serial: for show slides the number of loops of the show
  // before this slide, for effect slides a running count, 0 for dialogs. The producer is
  // counted: a slide handed out may outlive the cache that made it, and its custom transition
  // asks the producer for the effect slide.
  TKyvSlide(TKyvSlideHost* host, std::int32_t serial, TRefObject* producer);

  TRef<TRefObject> Producer;
  // Compared only, never used: the drawer of the last completed preload.
  T3DDrawer* PreloadedFor = nullptr;
  bool Measured = false;
  TSlideBackground Background;
  // Only effect slides cross-fade to it, by BgMix (0 = only Background).
  TSlideBackground SecondBackground;
  float BgMix = 0;
  bool Measuring = false;
  double RestoreTime = 0;
  // The first SetTime always evaluates.
  double LastTime = std::numeric_limits<double>::quiet_NaN();
  // Not counted: the key frames belong to the tree's records.
  std::vector<TKyvKeyFrame*> KeyTimes;
  std::int32_t Serial = 0;
  // Top-level objects of two other slides drawn under this slide's own (effect slides only).
  std::vector<TRef<TKyvObject>> ObjectsA;
  std::vector<TRef<TKyvObject>> ObjectsB;
  TRef<TSysBitmap> BgLut;
  // Reference size of the measuring pass; a side of 0 or less becomes the slide's own.
  TFloatPoint RefSize;
  std::int32_t SlideIndex = -1;
  TRef<TKyvFilter> EffectHolder;
  bool IsEffectSlide = false;

  void Draw(T3DDrawer* drawer) override;
  // An effect slide draws objects of two other slides, whose changes it does not report.
  bool TracksChanges() override { return !IsEffectSlide && ObjectsA.empty() && ObjectsB.empty(); }
  void UpdateTransform(bool recursive) override;
  void Preload(T3DDrawer* drawer) override;
  void SetTime(double t, bool recursive) override;

  // Reads timing, scale mode, background and object tree. main and times are the project's
  // "Main" and "Times" sections; with keepTimes Start and End stay as the caller set them.
  void LoadFromShow(TIniList* mainOptions, TIniList* slideItem, TIniList* times, std::int32_t index,
                    double inTrans, double outTrans, bool keepTimes);
  void ReadBackground(TIniList* mainOptions, TIniList* slideItem);

  // Used by the slide effect; each marks the slide changed when the value differs.
  void SetBackgroundMode(std::uint8_t mode);
  void SetBackgroundFile(const std::u16string& name);
  void SetBackgroundSize(float percent);
  void SetBackgroundColor1(const TFColor& color);
  void SetBackgroundColor2(const TFColor& color);
  void SetSecondBackground(float mix, std::uint8_t mode, const TFColor& color1,
                           const TFColor& color2, const std::u16string& name, float size);
  void SetEffectSources(TKyvSlideBase* slideA, TKyvSlideBase* slideB);

  // The picture of a picture background and its displayed size in slide units; nil when the
  // file cannot be had.
  TRef<TImage> GetBackgroundPicture(const TSlideBackground& background, float& sw, float& sh);
  // Gathers every object's largest on-screen size over the tree's key times; once per slide.
  void MeasureObjects(bool force);
  // The display copies of the background's colours.
  void DeriveDisplayColors(TSlideBackground& background);

  // Pictures kept under their cache keys, oldest first; at most two.
  std::vector<std::pair<std::u16string, TRef<TImage>>> BgCache;

 protected:
  void Dispose() override;

 private:
  // Draws one background over the grown slide quadrilateral; opacity 0 draws nothing.
  void DrawBackground(T3DDrawer* drawer, const TSlideBackground& background,
                      const TFloatPoint* corners, std::uint8_t opacity);
  void DrawBackgroundPicture(T3DDrawer* drawer, const TSlideBackground& background,
                             const TFloatPoint* corners, std::uint8_t opacity);
};

// How the interactive kinds (buttons and texts) take pointer states; their units install the
// entries. A nil entry treats every object as a plain one.
struct TSlideMouseHooks {
  // True when the object is of a kind that shows pointer states (exactly a button or a text).
  std::atomic<bool (*)(TKyvObject* object)> IsInteractive{nullptr};
  // Gives the state (0 normal, 1 hover, 2 pressed) to the object; a button passes it on to its
  // caption.
  std::atomic<void (*)(TKyvObject* object, std::int32_t state)> SetPointerState{nullptr};
};
extern TSlideMouseHooks SlideMouseHooks;

// Pointer phases and the primary button of HandleSlideMouse.
inline constexpr std::int32_t MouseMove = 0;
inline constexpr std::int32_t MousePress = 1;
inline constexpr std::int32_t MouseRelease = 2;
inline constexpr std::int32_t MousePrimaryHeld = 16;

// Turns one pointer event, already mapped into slide units, into states and an action: answers
// the object hit (or nil) and writes the action to deliver (none unless a release ends a press
// on the same object). buttons is 0 (none) or MousePrimaryHeld; other values only reset states.
TKyvObject* HandleSlideMouse(TKyvSlideBase* slide, std::int32_t buttons, float x, float y,
                             std::int32_t clicks, std::int32_t phase, TKyvActionInfo& action,
                             bool enabled);
// Every interactive object of the tree back to its normal state.
void ResetHoverStates(TKyvSlideBase* slide);

// The image index of a picture object that takes part in no numbered look-up.
inline constexpr std::int32_t NoImageIndex = static_cast<std::int32_t>(0x80000001u);

// What a picture object tells the picture look-ups: its image index, file name and loaded
// picture (nil while not loaded). False for every object that is not exactly a picture object.
// Installed by the picture object's unit; while it is nil no object is a picture.
using TPictureInfoFunc = bool (*)(TKyvObject* object, std::int32_t& index, std::u16string& fileName,
                                  TRef<TImage>& picture);
extern std::atomic<TPictureInfoFunc> PictureInfoHook;

// The slide's main picture for the caption macros: depth first (an object before its
// children), the first picture object whose image index is set. Nil when none.
using TFindMainPictureFunc = TKyvObject* (*)(TKyvObject* tree, std::u16string& fileName,
                                             TRef<TImage>& picture);
// The first picture object, depth first, whose image index equals index. Nil when none.
using TFindPictureByIndexFunc = TKyvObject* (*)(TKyvObject* tree, std::int32_t index,
                                                std::u16string& fileName, TRef<TImage>& picture);
// Start at the look-ups below; units with further picture kinds (video clips) chain in front
// and pass on what they do not answer.
extern std::atomic<TFindMainPictureFunc> FindMainPictureHook;
extern std::atomic<TFindPictureByIndexFunc> FindPictureByIndexHook;
TKyvObject* FindMainPicture(TKyvObject* tree, std::u16string& fileName, TRef<TImage>& picture);
TKyvObject* FindPictureByIndex(TKyvObject* tree, std::int32_t index, std::u16string& fileName,
                               TRef<TImage>& picture);

}  // namespace kyv
