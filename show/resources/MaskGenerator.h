// Procedural masks named by "PresetedMask:" keys: a grey rounded rectangle or ellipse with a soft
// edge, or the normal map of a dome, rendered into a 24-bit picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TImage;
class TSysBitmap;

enum class TMaskKind : std::uint8_t { RoundRect = 0, Ellipse = 1, DomeNormals = 2 };

struct TMaskParams {
  TMaskKind Kind = TMaskKind::RoundRect;
  // Rounded rectangle: softness in percent of the corner radius; ellipse: softness in percent
  // of the smaller half side; dome: height control.
  float A = 0;
  // Rounded rectangle: corner radius in percent of the smaller half side.
  float B = 0;
  std::int32_t Width = 512;
  std::int32_t Height = 512;
};

inline constexpr std::u16string_view MaskKeyPrefix = u"PresetedMask:";
// Mask sizes come from show data; anything larger would only cost memory.
inline constexpr std::int32_t MaxMaskSide = 8192;

// "PresetedMask:" Width ":" Height ":" Kind ":" A ":" B.
std::u16string MaskKey(const TMaskParams& params);
// Reads a whole key back: sizes 512 when not a number and clamped to 1..MaxMaskSide, a kind
// outside 0..2 as 0, A and B 0 when not a finite number.
void ParseMaskKey(TMaskParams& params, std::u16string_view key);

class TMaskGenerator : public TRefObject {
 public:
  // Called after every row; setting stop ends the rendering early, the rest of the bitmap
  // staying as created.
  using TProgress = std::function<void(TRefObject* sender, bool& stop)>;
  TProgress Progress;

  explicit TMaskGenerator(TProgress progress = {});

  // A new "R8G8B8" picture named by MaskKey.
  TRef<TImage> Generate(const TMaskParams& params);
  // Renders into a caller's "R8G8B8" bitmap of the parameters' size; false when stopped.
  bool Render(const TMaskParams& params, TSysBitmap* bitmap);

 private:
  bool RowDone();
};

// The grey level of the soft edge at distance d for radius r and softness s: white inside
// r - s, black beyond r, a smooth step between.
std::uint8_t MaskSoftEdge(double d, double r, double s);

}  // namespace kyv
