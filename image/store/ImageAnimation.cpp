/*
 * Expands a timing text into one percentage per frame, compares parameter sets and computes the
 * bounds of a frame's cell; Count must be set before ParseFrameTimes, which takes the number of
 * entries from it.
 */
#include "image/store/ImageAnimation.h"

#include <algorithm>

#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"

namespace kyv {

const TImageAnimationParams DefaultAnimationParams{};

void TImageAnimationParams::ParseFrameTimes(std::string_view text, TImageAnimationParams& params) {
  const std::int32_t count = std::max(params.Count, 0);
  params.FramePercents.assign(static_cast<std::size_t>(count), 100);
  TCommaList items;
  items.SetText(TByteString(text), ',');
  const std::int32_t itemCount = items.Count();
  if (itemCount == 0) return;
  for (std::int32_t i = 0; i < count; ++i) {
    // With Count 4, "50,80" gives 50, 80, 80, 80; the repeated entry was written on an earlier
    // pass. Items beyond Count are ignored.
    params.FramePercents[static_cast<std::size_t>(i)] =
        i < itemCount ? items.GetInt(i, 0) : params.FramePercents[std::size_t(itemCount - 1)];
  }
}

bool ImageAnimationParamsEqual(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.Enabled == b.Enabled && a.Columns == b.Columns && a.Rows == b.Rows &&
         a.Count == b.Count && a.Offset == b.Offset && a.RepCount == b.RepCount &&
         a.FramePercents == b.FramePercents;
}

TFloatRect GetAtlasFrameRect(std::int32_t atlasWidth, std::int32_t atlasHeight,
                             std::int32_t columns, std::int32_t rows, std::int32_t column,
                             std::int32_t row) {
  // Edges are multiples of the unrounded cell size, so neighbours meet exactly: width 100 in 3
  // columns puts column 1 at about 33.33 to 66.67.
  const double cw = static_cast<double>(atlasWidth) / columns;
  const double ch = static_cast<double>(atlasHeight) / rows;
  return TFloatRect{static_cast<float>(column * cw), static_cast<float>(row * ch),
                    static_cast<float>((column + 1) * cw), static_cast<float>((row + 1) * ch)};
}

}  // namespace kyv
