// Shared renderings of style states: a generator keeps one view per pixel size and renders its
// image once; the box generator paints the fill, frame and rounded corners of styled controls.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TStageGenerator : public TRefObject {
 public:
  explicit TStageGenerator(float scale) : Scale(scale) {}

  // The screen scale the generator renders at.
  float Scale = 0;
};

class TBoxGenerator : public TStageGenerator {
 public:
  TBoxGenerator(float scale, TColorARGB fillColor, TColorARGB frameColor, float frameWidth,
                float round)
      : TStageGenerator(scale),
        FillColor(fillColor),
        FrameColor(frameColor),
        FrameWidth(frameWidth),
        Round(round) {}

  TColorARGB FillColor = 0;
  TColorARGB FrameColor = 0;
  float FrameWidth = 0;  // unscaled pixels
  float Round = 0;       // corner radius, unscaled pixels
};

}  // namespace kyv
