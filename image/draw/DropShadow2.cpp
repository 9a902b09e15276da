/*
 * Blurs a picture's coverage into a shadow mask. Generate copies the coverage onto a larger empty
 * canvas, shrinks it by Scale into Small and stretches that back into Mask, so that the B-spline
 * does the blurring in both directions. A curve other than preset 0 reshapes the values during the
 * second stretch. Scale, Curves and Callback are to be set before Generate, and Border tells where
 * the picture lies inside Mask.
 */
#include "image/draw/DropShadow2.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

// The largest canvas a shadow is made on, as for decoded pictures.
constexpr double MaxCanvasPixels = static_cast<double>(std::int64_t{1} << 28);

bool AskCancel(const TShadowCancelCallback& callback, TRefObject* sender) {
  if (!callback) return false;
  bool cancel = false;
  callback(sender, cancel);
  return cancel;
}

TRef<TSysBitmap> NewA8(std::int32_t width, std::int32_t height) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8);
  KYV_ASSERT(bitmap, "");
  return bitmap;
}

}  // namespace

std::array<std::uint8_t, 4096> ContourTable(const std::array<std::uint8_t, 256>& values) {
  std::array<std::uint8_t, 4096> table{};
  // About 16.06 table steps lie between neighbouring curve entries. For i = 2048, x is 127 and the
  // weights are about 7.53 for entry 127 and 8.53 for entry 128; a straight curve gives 127.53,
  // rounded to 128.
  const float k = 4095.0f / 255.0f;
  for (std::int32_t i = 0; i < 4096; ++i) {
    // The cap at 254 keeps x + 1 inside the curve; i = 4095 then takes its whole weight from entry
    // 255.
    const std::int32_t x = std::min(static_cast<std::int32_t>(i * 255.0 / 4095.0), 254);
    const std::int32_t x1 = x + 1;
    const double v = ((x1 * static_cast<double>(k) - i) * values[static_cast<std::size_t>(x)] +
                      (i - x * static_cast<double>(k)) * values[static_cast<std::size_t>(x1)]) *
                     255.0 / 4095.0;
    table[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
  }
  return table;
}

TDropShadow::TDropShadow(TShadowCancelCallback callback)
    : Curves(std::make_unique<TCurvesData>()), Callback(std::move(callback)) {}

void TDropShadow::Dispose() {
  Small.Reset();
  Mask.Reset();
  Curves.reset();
  TRefObject::Dispose();
}

// Must follow the same rule as Generate, or callers would misplace the mask. A Scale of 3 gives
// ceil(7.5) = 8.
std::int32_t TDropShadow::Border() const {
  const double scale = std::isnan(Scale) || Scale <= 0.0 ? 1.0 : Scale;
  return static_cast<std::int32_t>(std::min(std::ceil(scale * 2.5), MaxCanvasPixels));
}

void TDropShadow::Generate(TSysBitmap* bitmap) {
  const std::int32_t bytes = bitmap->BytesPerPixel();
  if (bytes != 1 && bytes != 4) AssertFailed("", __FILE__, 138);
  // A radius that is not a number counts like a negative one.
  if (std::isnan(Scale) || Scale <= 0.0) Scale = 1.0;

  const std::int32_t w = bitmap->Width;
  const std::int32_t h = bitmap->Height;
  // The sizes stay in floating point until the canvas limit has been checked, so a huge Scale
  // cannot overflow the integers. A 100 × 50 picture at Scale 3 gets a canvas of 116 × 66.
  const double border = std::ceil(Scale * 2.5);
  const double canvasWidth = w + 2.0 * border;
  const double canvasHeight = h + 2.0 * border;
  KYV_ASSERT(canvasWidth * canvasHeight <= MaxCanvasPixels, "Shadow too large");
  const auto b = static_cast<std::int32_t>(border);
  const auto bigWidth = static_cast<std::int32_t>(canvasWidth);
  const auto bigHeight = static_cast<std::int32_t>(canvasHeight);

  TRef<TSysBitmap> big = NewA8(bigWidth, bigHeight);
  // The margin is never written again, yet the stretch reads it, so it must start as zero
  // coverage.
  for (std::int32_t y = 0; y < bigHeight; ++y) std::fill_n(big->View8(y), bigWidth, 0);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* out = big->View8(b + y) + b;
    if (bytes == 1) {
      std::copy_n(bitmap->View8(y), w, out);
    } else {
      const TFColorA* in = bitmap->View32(y);
      for (std::int32_t x = 0; x < w; ++x) out[x] = in[x].A;
    }
    if (AskCancel(Callback, this)) break;
  }

  // The extra pixel gives the last columns a right neighbour: 116 / 3 rounds to 39, plus 1 is 40,
  // and column 115 of the mask reads around 38.33.
  Small = NewA8(static_cast<std::int32_t>(std::nearbyint(bigWidth / Scale)) + 1,
                static_cast<std::int32_t>(std::nearbyint(bigHeight / Scale)) + 1);
  Mask = NewA8(bigWidth, bigHeight);
  ResampleStretch(big.Get(), Small.Get(), SplineFilter, 2.0f, static_cast<float>(1.0 / Scale), this,
                  {}, Callback);
  big.Reset();

  // Declared out here because contour only points into it and is used by the last stretch.
  std::array<std::uint8_t, 4096> table;
  std::span<const std::uint8_t> contour;
  // An index of -1 also counts as a curve. The table is rebuilt first so that points changed
  // directly take effect.
  if (Curves->PresetIndex != 0) {
    Curves->BuildTable();
    table = ContourTable(Curves->Values);
    contour = table;
  }
  ResampleStretch(Small.Get(), Mask.Get(), SplineFilter, 2.0f, static_cast<float>(Scale), this,
                  contour, Callback);
}

}  // namespace kyv
