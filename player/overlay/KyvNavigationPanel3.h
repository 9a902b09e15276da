// The overlay's navigation panel: loads a navigation skin through the show's file accessor, lets
// the bar factory make the bar of the skin's kind, places the bar's picture in its area, turns
// the bar's clicks into action records and routes pointer input from view pixels to bar pixels.
// It draws nothing itself: every changed bar picture goes to the overlay as a new image with the
// rectangle to draw it in. Also the two placement helpers the overlay uses for panel and logo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compositor/draw/DrawParams.h"
#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/objects/qxKyvActions.h"

namespace kyv {

class TCustomNavBar;
class TFileAccessor;
class TImage;

// Where a rectangle goes in an area: Position is a point of the area and Anchor the point of the
// rectangle that lands on it, both in percent from the centre (-100 left or top edge, 100 right
// or bottom edge).
struct TPlacement {
  TFloatPoint Position;
  TFloatPoint Anchor;
};

// Codes 0 left top, 1 top, 2 right top, 3 right, 4 right bottom, 5 bottom, 6 left bottom, 7 left,
// anything else the centre; Offset in percent of the area's half size, from the edge inward.
TPlacement PlacementOffsets(std::int32_t code, float offset);
// The rectangle of the size placed in the area (right and bottom exclusive).
TRect PlaceRect(const TFloatPoint& position, const TFloatPoint& anchor, const TRect& area,
                std::int32_t width, std::int32_t height);

// Hands the overlay an image to draw at Rect (view pixels); Index is the overlay's entry for it,
// -1 until the overlay has made one.
using TNavPictureEvent = std::function<void(TImage* picture, const TPictureParams& params,
                                            const TRect& rect, std::int32_t& index)>;

class TNavPanel : public TRefObject {
 public:
  // A press was routed to the bar and its release has not come yet.
  bool Tracking = false;
  TRef<TImage> Picture;
  TRef<TImage> ExitPicture;
  std::int32_t PictureIndex = -1;
  std::int32_t ExitPictureIndex = -1;
  TRef<TCustomNavBar> Bar;
  TRect BarRect;
  TRect ExitRect;
  // The bar's height in percent of the area's height.
  float ViewScale = 0;
  TFloatPoint PlacePosition;
  TFloatPoint PlaceAnchor;
  TRect Area;
  // No image is handed over before the first SetLayout.
  bool LaidOut = false;
  // The last routed pointer event was over one of the images.
  bool MouseOver = false;
  // The last routed pointer event was in the upper half of Area (bars with an exit zone only).
  bool UpperHalf = false;
  TKyvActionInfo Action;
  double Duration = 0;
  bool VideoStyle = false;
  std::vector<std::u16string> ButtonNames;
  bool ShowBackground = false;
  std::int32_t Hue = 0;

  // The engine's callbacks, handed to the bar as they are.
  std::function<bool(TCustomNavBar*)> OnIsPlaying;
  std::function<void(TCustomNavBar*, double)> OnSeek;
  std::function<void(TCustomNavBar*, double)> OnSetVolume;
  std::function<void(TCustomNavBar*)> OnTogglePause;

  TRef<TFileAccessor> Accessor;
  TNavPictureEvent OnPicture;
  TNavPictureEvent OnExitPicture;

  void SetLayout(float viewScale, const TFloatPoint& position, const TFloatPoint& anchor,
                 const TRect& area);
  // Replaces the bar by one made from the skin. A skin that cannot be opened, read or laid out
  // leaves the panel without a bar (the reason is logged); the show goes on without it.
  void LoadSkin(const std::u16string& fileName, double duration, double volume, bool useVideoScale,
                bool videoExit);
  void SetPosition(double time);
  // X and Y in view pixels; each answers the action the event produced.
  TKyvActionInfo MouseDown(std::int32_t button, std::uint32_t shift, std::int32_t x,
                           std::int32_t y);
  TKyvActionInfo MouseMove(std::uint32_t shift, std::int32_t x, std::int32_t y);
  TKyvActionInfo MouseUp(std::int32_t button, std::uint32_t shift, std::int32_t x, std::int32_t y);
  bool HitTest(std::int32_t x, std::int32_t y) const;

 protected:
  void Dispose() override;

 private:
  void OnBarChanged(TCustomNavBar* bar);
  void OnExitChanged(TCustomNavBar* bar, const TRect& rect);
  void OnButton(TCustomNavBar* bar, std::int32_t index);
  bool InUpperHalf(std::int32_t y);
  TKyvActionInfo Route(std::int32_t kind, std::int32_t button, std::uint32_t shift, std::int32_t x,
                       std::int32_t y);
};

}  // namespace kyv
