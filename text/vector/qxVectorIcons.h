// Small icons of the frame GUI drawn from vector definitions of the style sheet's [icons]
// section, at any size and in steps of 90 degrees.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "image/draw/qxRasterizerTypes.h"
#include "text/vector/qxRasterizerUtils.h"

namespace kyv {

class TImage;
class TIniList;

class TIconLayer : public TRefObject {
 public:
  std::int32_t Index = 0;
  float PosX = 0;
  float PosY = 0;
  float ScaleX = 1;
  float ScaleY = 1;
  TPath Path;
  float Pen = 1;  // read and kept; every layer is filled
  std::u16string ColorText;
};

// (colour text, context) → ARGB colour.
using TIconColorResolver =
    std::function<TColorARGB(const std::u16string& text, TColorARGB context)>;

class TVectorIcon : public TRefObject {
 public:
  TVectorIcon();

  // True when at least one layer was read.
  bool LoadFromIni(TIniList* node);
  // A width × height image of the icon (height × width for a quarter turn), filled with the
  // icon colour at alpha 0 around the layers.
  TRef<TImage> Render(std::int32_t width, std::int32_t height, TColorARGB context,
                      std::int32_t rotation);
  TColorARGB ResolveColor(const std::u16string& text, TColorARGB context) const;

  TIconColorResolver ColorResolver;
  std::int32_t LayerCount() const { return FLayerCount; }
  TIconLayer* Layer(std::int32_t index) const;

 protected:
  void Dispose() override;

 private:
  TRef<TRasterHelper> FHelper;
  std::vector<TRef<TIconLayer>> FLayers;
  std::int32_t FLayerCount = 0;
  float FWidth = 1;
  float FHeight = 1;
  float FOffsetX = 0, FOffsetY = 0, FScaleX = 1, FScaleY = 1;
  std::u16string FColorText;
};

}  // namespace kyv
