// The rectangle object of a slide: a box filled with one colour or a two-colour gradient, with
// an optional drop shadow and antialiased edges. A splitter is a box that draws nothing: it
// marks where the slide's background objects end.
#pragma once

#include <cstdint>

#include "compositor/draw/DrawParams.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/objects/qxKyvObjects4.h"

namespace kyv {

class TShadow;

// Values of "FillMode", by index.
enum class TBoxFillMode : std::uint8_t {
  Solid = 0,
  HGradient = 1,
  VGradient = 2,
  TLBRGradient = 3,
  TRBLGradient = 4,
};

class TKyvBox : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  TFloatPoint SizeRead;
  TRef<TShadow> Shadow;
  TBoxFillMode FillMode = TBoxFillMode::Solid;
  TFColor Color1;
  std::uint8_t Alpha1 = 255;
  TFColor Color2;
  std::uint8_t Alpha2 = 255;
  // The colours in the display's profile, with Alpha1 and Alpha2.
  TColorARGB DisplayColor1 = 0xFF000000;
  TColorARGB DisplayColor2 = 0xFF000000;
  bool Antialiased = false;
  // Filled at every draw.
  TBoxParams BoxRecord = DefaultBoxParams;

  void DrawContent(T3DDrawer* drawer) override;
  void ReadParams(TKyvObjectProps* props) override;
  TFloatPoint GetSize() override { return SizeRead; }
  void Preload(T3DDrawer* drawer) override;

  void GetBoxParams(T3DDrawer* drawer, TBoxParams& record);
  // Nothing of the box would show.
  bool IsTransparent();
  // Keeps the shadow in step with the box's size, alphas and gradient.
  void UpdateShadow();

 protected:
  void Dispose() override;
};

// The compositor's gradient kind of a fill mode; a mode outside the names is an assertion
// failure.
std::int32_t BoxGradientKind(TBoxFillMode mode);

// Chains the box in front of the object factory for the frame, box and splitter types.
void KyvBoxInitialization();

}  // namespace kyv
