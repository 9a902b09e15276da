// Button faces drawn from a small JSON style: per button state a rounded or square rectangle
// with a border and a solid or gradient fill. The slide host draws "CustomBtn:" keys with it,
// and the button producer cuts the faces into nine cells at the margins it gives, so that a
// custom button stretches like a themed one.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TImage;
class TKyvSlideHost;

struct TButtonStateStyle {
  // Corner radius as a fraction of half the face height (0: square corners).
  double Radius = 0.1;
  // Border width as a fraction of a quarter of the face height.
  double Width = 0.05;
  TColorARGB BorderColor = 0xFF808080u;
  // 0 solid, 1 vertical two-colour gradient, 2 vertical three-colour gradient, 3 horizontal
  // two-colour gradient, 4 horizontal three-colour gradient.
  std::uint8_t FillType = 0;
  TColorARGB Color1 = 0xFF808080u;
  TColorARGB Color2 = 0xFF808080u;
  // The middle stop of the three-colour gradients.
  TColorARGB Color3 = 0xFF808080u;
};

// The shapes lie in a 1200 x 400 area of a 1202 x 402 face.
inline constexpr std::int32_t ButtonFaceWidth = 1200;
inline constexpr std::int32_t ButtonFaceHeight = 400;
inline constexpr std::int32_t ButtonFaceBitmapWidth = 1202;
inline constexpr std::int32_t ButtonFaceBitmapHeight = 402;

// Eight hexadecimal digits read in pairs alpha, blue, green, red (fewer digits are the low end
// of that number); false, leaving the colour alone, for anything else.
bool ReadStyleColor(std::u16string_view text, TColorARGB& color);

class TButtonGenerator : public TRefObject {
 public:
  TButtonGenerator() = default;

  // States 0 (JSON "None"), 1 ("Hot") and 2 ("Pressed").
  std::array<TButtonStateStyle, 3> States;
  // Held by whoever sets a style and draws from it while others may use the same generator.
  std::mutex Lock;

  // Text that is no JSON leaves the styles as they are; otherwise every state is read, and
  // what the text lacks takes the style defaults of a missing value.
  void SetStyle(const std::u16string& text);
  // An unnamed picture of the face. A state outside 0..2 has no style of its own and is drawn
  // as the normal state.
  TRef<TImage> RenderState(std::int32_t state);
  // The nine-slice lines of the face of a state (outside 0..2: the normal state's).
  void GetMargins(std::int32_t& left, std::int32_t& top, std::int32_t& right, std::int32_t& bottom,
                  std::int32_t state);

  const TButtonStateStyle& Style(std::int32_t state) const {
    return States[static_cast<std::size_t>(state >= 0 && state < 3 ? state : 0)];
  }
};

// The slide host's "CustomBtn:" key: the host's generator takes the style, then draws the
// state.
TRef<TImage> RenderCustomButtonKey(TKyvSlideHost* host, const std::u16string& key);

}  // namespace kyv
