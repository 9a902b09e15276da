// Filtered resampling of 8-bit bitmaps: the classic table of seven reconstruction filters and
// the separable stretch that the drop shadow blurs with (a downscale and an upscale through the
// cubic B-spline).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/base/SysObj.h"

namespace kyv {

class TSysBitmap;

// Asked between rows and columns of long work; setting cancel ends the work early (what was
// written so far stays).
using TShadowCancelCallback = std::function<void(TRefObject* sender, bool& cancel)>;

using TResampleFilterFunc = float (*)(float x);

struct TResampleFilter {
  std::string_view Name;
  TResampleFilterFunc Filter;
  float Support;
};

float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float SplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);
// sin(πx)/(πx), 1 at 0.
float Sinc(float x);

// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell", in this order.
extern const std::array<TResampleFilter, 7> ResampleFilters;

// Stretches src into dst (both 1 byte per pixel, src at least 2 × 2; assertion failures
// otherwise). The same scale f serves both directions: destination column u samples the source
// around u / f. Weights are not normalised. The horizontal pass keeps 16-bit intermediates
// (255 maps to 65525); the vertical pass writes table[round(sum × 4095 / 65535)] when a table of
// 4096 entries is given, else the sum scaled back to a byte. The callback is asked after every
// destination column and every source row; a cancel ends the whole stretch at once.
void ResampleStretch(TSysBitmap* src, TSysBitmap* dst, TResampleFilterFunc filter, float support,
                     float scale, TRefObject* sender, std::span<const std::uint8_t> table,
                     const TShadowCancelCallback& callback);

}  // namespace kyv
