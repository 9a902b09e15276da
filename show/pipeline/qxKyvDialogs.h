// A slide shown as an overlay layer over the show (the help page and custom dialogs): it draws
// only its objects, never a background, and fades as a whole through its layer opacity.
#pragma once

#include <string>

#include "show/visuals/KyvSlide.h"

namespace kyv {

class TKyvDialog : public TKyvSlide {
 public:
  TKyvDialog(TKyvSlideHost* host, TRefObject* producer);

  std::u16string Name;     // as it was asked for
  float LayerOpacity = 0;  // percent
  bool Pause = true;       // the show pauses while the dialog is up

  void Draw(T3DDrawer* drawer) override;
  float GetLayerOpacity() override { return LayerOpacity; }
};

}  // namespace kyv
