// Tags that travel with a bitmap store. TTilesTag describes a frame atlas: a bitmap holding the
// frames of an animation side by side, with their timing.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/qxByteString.h"

namespace kyv {

class TBitmapStore;

class TTilesTag : public TRefObject {
 public:
  std::int32_t FrameCount = 0;
  // The atlas grid in cells, and the cell size in pixels.
  std::int32_t Columns = 0;
  std::int32_t Rows = 0;
  std::int32_t TileWidth = 0;
  std::int32_t TileHeight = 0;
  // Sum of the frame delays in milliseconds, and that sum divided by the frame count.
  std::int32_t TotalTime = 0;
  std::int32_t FrameTime = 0;
  // The frame delays in milliseconds as decimal numbers joined by ",".
  TByteString FrameTimes;
  std::int32_t LoopCount = 0;

  // With a store, the store keeps the tag (it adds a reference of its own).
  explicit TTilesTag(TBitmapStore* store);
};

}  // namespace kyv
