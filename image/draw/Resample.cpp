/*
 * Resizes a bitmap of one byte per pixel with a choice of filters. BuildContributors first lists,
 * for each destination index, the source pixels and weights that form it; ResampleStretch uses
 * such lists for a horizontal pass into a 16-bit buffer and then for a vertical pass into the
 * destination. The finer buffer keeps rounding losses small and lets an optional 4096-entry table
 * reshape the result before it becomes a byte. The callback is asked throughout, and a cancelled
 * stretch returns without a sign, leaving the destination untouched or partly filled.
 */
#include "image/draw/Resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

namespace {

// 65525 / 255 and 1 / 257 as the single-precision constants the shadow tables were made with.
const float ToWork = std::bit_cast<float>(0x43807AFBu);
const float FromWork = std::bit_cast<float>(0x3B7F00FFu);

// The widest filter window (in source pixels, each side) a stretch accepts; the drop shadow
// stays far below it, and wider windows would make the work quadratic in the scale.
constexpr float MaxWindow = 65536.0f;

// Pixel is already mirrored into the source, so one list may name the same pixel twice; its
// weights then simply add up.
struct TContributor {
  std::int32_t Pixel;
  float Weight;
};
using TContributors = std::vector<std::vector<TContributor>>;

// Mirrors an index at both edges; a window wider than the source would mirror past the far
// edge, so the result is clamped into the source as well.
std::int32_t MirrorIndex(std::int64_t j, std::int32_t size) {
  // The left edge pixel is not repeated but the right one is. With size 10, -1 gives 1, 10 gives 9
  // and 11 gives 8, while 25 would give -6 and is clamped to 0.
  if (j < 0) j = -j;
  if (j >= size) j = 2 * std::int64_t{size} - 1 - j;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, 0, size - 1));
}

bool AskResampleCancel(const TShadowCancelCallback& callback, TRefObject* sender) {
  if (!callback) return false;
  bool cancel = false;
  callback(sender, cancel);
  return cancel;
}

// The weights of every destination index over source indices; false when cancelled.
bool BuildContributors(TContributors& list, std::int32_t destSize, std::int32_t sourceSize,
                       TResampleFilterFunc filter, float support, float scale, TRefObject* sender,
                       const TShadowCancelCallback& callback) {
  list.assign(static_cast<std::size_t>(destSize), {});
  for (std::int32_t u = 0; u < destSize; ++u) {
    // Index 0 maps to source position 0, with no half-pixel shift. At scale 3, index 4 lies at
    // 1.33, and the B-spline weights pixels 0 to 3 with about 0.049, 0.574, 0.370 and 0.006,
    // together 1.
    const float center = static_cast<float>(u) / scale;
    std::vector<TContributor>& entry = list[static_cast<std::size_t>(u)];
    if (scale >= 1.0f) {
      const auto left = static_cast<std::int64_t>(std::floor(center - support));
      const auto right = static_cast<std::int64_t>(std::ceil(center + support));
      for (std::int64_t j = left; j <= right; ++j) {
        const float weight = filter(center - static_cast<float>(j));
        if (weight != 0.0f) entry.push_back({MirrorIndex(j, sourceSize), weight});
      }
    } else {
      // When shrinking, the filter is widened so that every source pixel counts: support 2 at
      // scale 1/3 reaches 6 pixels to each side. Multiplying the weight by scale brings the sum
      // back to about 1.
      const float width = support / scale;
      const auto left = static_cast<std::int64_t>(std::floor(center - width));
      const auto right = static_cast<std::int64_t>(std::ceil(center + width));
      for (std::int64_t j = left; j <= right; ++j) {
        const float weight = filter((center - static_cast<float>(j)) * scale) * scale;
        if (weight != 0.0f) entry.push_back({MirrorIndex(j, sourceSize), weight});
      }
    }
    if (AskResampleCancel(callback, sender)) return false;
  }
  return true;
}

}  // namespace

float Sinc(float x) {
  // The limit at zero, where the division below would be 0 / 0.
  if (x == 0.0f) return 1.0f;
  const float px = x * std::numbers::pi_v<float>;
  return std::sin(px) / px;
}

float BoxFilter(float x) {
  // Open at one end so that a position midway between two pixels takes just one: at 2.5 the
  // distances are 0.5 and -0.5, and only the first counts.
  return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f;
}

float TriangleFilter(float x) {
  const float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

float HermiteFilter(float x) {
  // The cubic 2a³ - 3a² + 1, flat at both 0 and 1, so the blend has no kink at the pixels; halfway
  // it gives 0.5.
  const float a = std::fabs(x);
  return a < 1.0f ? (2.0f * a - 3.0f) * a * a + 1.0f : 0.0f;
}

float BellFilter(float x) {
  const float a = std::fabs(x);
  // Quadratic B-spline in two pieces that meet at 0.5, where both give 0.5.
  if (a < 0.5f) return 0.75f - a * a;
  if (a < 1.5f) {
    const float t = a - 1.5f;
    return 0.5f * t * t;
  }
  return 0.0f;
}

float SplineFilter(float x) {
  const float a = std::fabs(x);
  // Cubic B-spline, whose two pieces meet at distance 1 with 1/6. At distance 0 it gives only 2/3,
  // so each neighbour adds 1/6 and the picture is softened even at scale 1. This is the blur the
  // drop shadow relies on.
  if (a < 1.0f) return 0.5f * a * a * a - a * a + 2.0f / 3.0f;
  if (a < 2.0f) {
    const float t = 2.0f - a;
    return t * t * t / 6.0f;
  }
  return 0.0f;
}

float Lanczos3Filter(float x) {
  // Negative between distances 1 and 2, so sums can leave the byte range and need the clamps in
  // ResampleStretch.
  return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f;
}

// B = C = 1/3.
float MitchellFilter(float x) {
  const float a = std::fabs(x);
  const float a2 = a * a;
  const float a3 = a2 * a;
  // Both pieces give 1/18 at distance 1, and the second falls to zero at 2, where it turns
  // slightly negative on the way.
  if (a < 1.0f) return (7.0f * a3 - 12.0f * a2 + 16.0f / 3.0f) / 6.0f;
  if (a < 2.0f) return (-(7.0f / 3.0f) * a3 + 12.0f * a2 - 20.0f * a + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

// The number is the distance beyond which the function is zero. It must be passed as support along
// with its function; a smaller one would cut off weights.
const std::array<TResampleFilter, 7> ResampleFilters = {{
    {"Box", BoxFilter, 0.5f},
    {"Triangle", TriangleFilter, 1.0f},
    {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},
    {"B-Spline", SplineFilter, 2.0f},
    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
}};

void ResampleStretch(TSysBitmap* src, TSysBitmap* dst, TResampleFilterFunc filter, float support,
                     float scale, TRefObject* sender, std::span<const std::uint8_t> table,
                     const TShadowCancelCallback& callback) {
  if (src->Width < 2 || src->Height < 2) AssertFailed("Source bitmap too small", __FILE__, 235);
  if (src->BytesPerPixel() != 1) AssertFailed("", __FILE__, 238);
  if (dst->BytesPerPixel() != 1) AssertFailed("", __FILE__, 239);
  // Checked before any list is built: a scale near zero would widen the windows without bound, and
  // one that is not finite would make the index conversions meaningless.
  KYV_ASSERT(std::isfinite(scale) && scale > 0.0f && std::isfinite(support) && support >= 0.0f &&
                 support / std::min(scale, 1.0f) <= MaxWindow,
             "Resample scale out of range");
  KYV_ASSERT(table.empty() || table.size() >= 4096, "Resample table too short");

  const std::int32_t srcWidth = src->Width;
  const std::int32_t srcHeight = src->Height;
  const std::int32_t dstWidth = dst->Width;
  const std::int32_t dstHeight = dst->Height;
  if (dstWidth <= 0 || dstHeight <= 0) return;

  TContributors columns;
  // Cancelled here or at any point before the vertical pass, the destination keeps its old pixels.
  if (!BuildContributors(columns, dstWidth, srcWidth, filter, support, scale, sender, callback))
    return;

  // Horizontal pass: work(u, i) for destination column u and source row i.
  std::vector<std::uint16_t> work(static_cast<std::size_t>(dstWidth) *
                                  static_cast<std::size_t>(srcHeight));
  for (std::int32_t i = 0; i < srcHeight; ++i) {
    const std::uint8_t* row = src->View8(i);
    std::uint16_t* out = work.data() + static_cast<std::size_t>(i) * dstWidth;
    for (std::int32_t u = 0; u < dstWidth; ++u) {
      float sum = 0.0f;
      for (const TContributor& c : columns[static_cast<std::size_t>(u)])
        sum += static_cast<float>(row[c.Pixel]) * c.Weight;
      // Clamped to the byte range before scaling so that the product fits 16 bits. Full coverage
      // of 255 is stored as 65525, which FromWork turns into 254.96 and so back into 255.
      sum = std::clamp(sum, 0.0f, 255.0f);
      out[u] = static_cast<std::uint16_t>(std::lrint(sum * ToWork));
    }
    if (AskResampleCancel(callback, sender)) return;
  }

  TContributors rows;
  if (!BuildContributors(rows, dstHeight, srcHeight, filter, support, scale, sender, callback))
    return;

  // Vertical pass, one destination column at a time.
  for (std::int32_t j = 0; j < dstWidth; ++j) {
    for (std::int32_t u = 0; u < dstHeight; ++u) {
      float sum = 0.0f;
      for (const TContributor& c : rows[static_cast<std::size_t>(u)])
        sum +=
            static_cast<float>(work[static_cast<std::size_t>(c.Pixel) * dstWidth + j]) * c.Weight;
      sum = std::clamp(sum, 0.0f, 65535.0f);
      std::uint8_t value;
      if (!table.empty()) {
        // Brings the 16-bit range down to 12 bits for the table: a sum of 32768 gives 2047.53 and
        // so entry 2048. Looking up before rounding to a byte keeps steep curves from showing
        // steps.
        const long index = std::lrint(static_cast<double>(sum) * 4095.0 / 65535.0);
        value = table[static_cast<std::size_t>(std::clamp<long>(index, 0, 4095))];
      } else {
        value = static_cast<std::uint8_t>(std::clamp<long>(std::lrint(sum * FromWork), 0, 255));
      }
      dst->View8(u)[j] = value;
    }
    // Asked after each finished column, so a cancel here leaves the columns to the left complete
    // and the others as they were.
    if (AskResampleCancel(callback, sender)) return;
  }
}

}  // namespace kyv
