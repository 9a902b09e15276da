// The viewport object: two groups of objects combined by the compositor, a stencil whose
// rendering shapes the result and a content group that is what is seen. The stencil either
// masks the content (by its brightness) or, as a normal map, displaces it.
//
// Like every show object, built on the slide loader's thread and drawn on the GUI thread;
// nothing here locks.
#pragma once

#include <cstdint>

#include "show/objects/qxKyvObjects4.h"

namespace kyv {

class TKyvMaskStencil;
class TKyvMaskContent;

class TKyvViewPort : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  // 0 masks the content with the stencil; above 0 displaces the content by the stencil.
  std::int32_t MaskMode = 0;
  // Displacement in thousandths of the slide height.
  double DispStrength = 100;
  // The last child of each kind, looked up again at every draw; not counted.
  TKyvMaskStencil* Stencil = nullptr;
  TKyvMaskContent* Content = nullptr;

  // The two groups are drawn only inside the compositor's viewport drawing, never as children.
  void Draw(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
  void ReadParams(TKyvObjectProps* props) override;
  void SetDefaults() override { Size = {1, 1}; }

  // The displacement vector's length on both axes: slide height x DispStrength / 1000.
  double Displacement();
};

// The group whose rendering shapes the viewport; sized like its parent, transparent for clicks
// unless told otherwise.
class TKyvMaskStencil : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;
  void ReadParams(TKyvObjectProps* props) override;
};

// The group the viewport shows; sized like its parent, transparent for clicks unless told
// otherwise.
class TKyvMaskContent : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;
  void ReadParams(TKyvObjectProps* props) override;
};

// Makes the viewport, stencil and content objects for their type codes in front of the object
// factory installed before; every other code goes to that one.
void KyvViewPortInitialization();

}  // namespace kyv
