// How a still picture holding several frames side by side (a frame atlas: the GIF atlas or a
// prepared sprite sheet) is animated: the grid, the frame count, the share of time each frame
// gets, repetition and start offset, and the rectangle of one cell.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/values/qxFloatTypes.h"

namespace kyv {

struct TImageAnimationParams {
  bool Enabled = false;
  std::int32_t Columns = 1;
  std::int32_t Rows = 1;
  std::int32_t Count = 1;
  // One percentage per frame (Count entries once parsed).
  std::vector<std::int32_t> FramePercents;
  std::int32_t RepCount = 0;
  double Offset = 0.0;

  // Fills FramePercents with Count entries from a comma-separated list: items that are not
  // integers count 0, missing trailing entries repeat the last item, and an empty list gives
  // 100 for every frame.
  static void ParseFrameTimes(std::string_view text, TImageAnimationParams& params);
};

// Off, one cell, one frame, no timing list, no repetition, no offset.
extern const TImageAnimationParams DefaultAnimationParams;

// Every field equal, the offsets compared exactly (a NaN is never equal).
bool ImageAnimationParamsEqual(const TImageAnimationParams& a, const TImageAnimationParams& b);

// The cell (column, row), counted from 0 at the top left, of an atlas of the given size and
// grid; computed in double precision, no clamping.
TFloatRect GetAtlasFrameRect(std::int32_t atlasWidth, std::int32_t atlasHeight,
                             std::int32_t columns, std::int32_t rows, std::int32_t column,
                             std::int32_t row);

}  // namespace kyv
