/*
 * Turns mask settings into a text key and back, and paints the mask they describe into a 24-bit
 * bitmap row by row. Generate clamps the sizes, creates the bitmap, has Render paint it and names
 * the picture with the key of the clamped settings. The two grey shapes get their soft edges from
 * MaskSoftEdge, while the dome stores surface normals as colours and blurs them in a second pass.
 * After a painted row RowDone asks the progress callback whether to go on.
 */
#include "show/resources/MaskGenerator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/text/qxByteStringLists.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

std::int32_t ClampSide(std::int32_t side) {
  return std::clamp(side, 1, MaxMaskSide);
}

// The test follows the narrowing because a finite double can overflow a float: 1e300 becomes
// infinite here and yields 0.
float FiniteOrZero(double value) {
  const auto single = static_cast<float>(value);
  return std::isfinite(single) ? single : 0.0f;
}

void PutGrey(TFColor* row, std::int32_t x, std::uint8_t level) {
  row[x] = TFColor{level, level, level};
}

// Pascal-style rounding of the original arithmetic: halves go to the even neighbour.
std::int32_t RoundMaskHalfEven(double value) {
  // nearbyint follows the current rounding mode; in the default one 126.5 gives 126 and 127.5
  // gives 128.
  return static_cast<std::int32_t>(std::nearbyint(value));
}

}  // namespace

// ParseMaskKey reads these fields back by position, so the order here and the indexes there must
// change together.
std::u16string MaskKey(const TMaskParams& params) {
  std::u16string key(MaskKeyPrefix);
  key += IntToText(params.Width);
  key += u':';
  key += IntToText(params.Height);
  key += u':';
  key += IntToText(static_cast<std::int32_t>(params.Kind));
  key += u':';
  key += FloatToTextTrim(params.A, 16);
  key += u':';
  key += FloatToTextTrim(params.B, 16);
  return key;
}

void ParseMaskKey(TMaskParams& params, std::u16string_view key) {
  // The prefix is skipped by its length and not compared, so the caller must already know that
  // this is a mask key.
  const std::u16string_view rest =
      key.size() > MaskKeyPrefix.size() ? key.substr(MaskKeyPrefix.size()) : std::u16string_view{};
  TCommaList fields;
  fields.SetUnicodeText(rest, ':');
  params.Width = ClampSide(fields.GetInt(0, 512));
  params.Height = ClampSide(fields.GetInt(1, 512));
  const std::int32_t kind = fields.GetInt(2, 0);
  // The range is tested on the integer before the cast, since Render asserts on a kind above 2.
  params.Kind = kind >= 0 && kind <= 2 ? static_cast<TMaskKind>(kind) : TMaskKind::RoundRect;
  params.A = FiniteOrZero(fields.GetFloat(3, 0.0));
  params.B = FiniteOrZero(fields.GetFloat(4, 0.0));
}

// With r = 100 and s = 20, distance 85 gives t = 0.25, c = 0.125 and level 255 - 32 = 223;
// distance 90 gives level 127.
std::uint8_t MaskSoftEdge(double d, double r, double s) {
  if (d < r - s) return 255;
  if (d > r) return 0;
  // A softness of 0 leaves only the rim itself, which belongs to the outside.
  double t = s > 0 ? (d - r + s) / s : 1.0;
  t = std::clamp(t, 0.0, 1.0);
  const double c = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  return static_cast<std::uint8_t>(255 - RoundMaskHalfEven(c * 255));
}

TMaskGenerator::TMaskGenerator(TProgress progress) : Progress(std::move(progress)) {}

// Without a callback the rendering runs to its end; with one, stop starts as false, so a callback
// that ignores it lets the work continue.
bool TMaskGenerator::RowDone() {
  if (!Progress) return true;
  bool stop = false;
  Progress(this, stop);
  return !stop;
}

TRef<TImage> TMaskGenerator::Generate(const TMaskParams& params) {
  TMaskParams p = params;
  p.Width = ClampSide(p.Width);
  p.Height = ClampSide(p.Height);
  TRef<TSysBitmap> bitmap = CreateSysBitmap(p.Width, p.Height, PixelFormatR8G8B8);
  KYV_ASSERT(bitmap, "");
  Render(p, bitmap.Get());
  return ImageFromBitmap(bitmap.Detach(), true, MaskKey(p));
}

bool TMaskGenerator::Render(const TMaskParams& params, TSysBitmap* bitmap) {
  KYV_ASSERT(static_cast<std::uint8_t>(params.Kind) <= 2, "Invalid mask kind");
  KYV_ASSERT(bitmap && bitmap->BytesPerPixel() == 3, "");
  // The shape is laid out for the requested size and merely cut off by a smaller bitmap, which
  // then shows its top left part.
  const std::int32_t w = std::min(params.Width, bitmap->Width);
  const std::int32_t h = std::min(params.Height, bitmap->Height);
  const double width = params.Width;
  const double height = params.Height;
  const std::int32_t m = std::min(params.Width / 2, params.Height / 2);
  const double cx = (width - 1) / 2;
  const double cy = (height - 1) / 2;

  switch (params.Kind) {
    case TMaskKind::RoundRect: {
      // A radius beyond the half side would make the corners overlap; it is the round mask.
      const auto r = static_cast<std::int32_t>(
          std::trunc(std::clamp(m * static_cast<double>(params.B) / 100, 0.0, double(m))));
      // The added 1 keeps an edge one pixel wide at softness 0. For 200 x 100 with B = 50 and A =
      // 20, m is 50, r is 25 and s is 6.
      const double s = r * static_cast<double>(params.A) / 100 + 1;
      for (std::int32_t y = 0; y < h; ++y) {
        TFColor* row = bitmap->View24(y);
        const bool top = y < r;
        const bool bottom = y >= params.Height - r;
        for (std::int32_t x = 0; x < w; ++x) {
          const bool left = x < r;
          const bool right = x >= params.Width - r;
          std::uint8_t level = 255;
          if ((left || right) && (top || bottom)) {
            // The centres mirror each other: with width 200 and r = 25 they are 25 and 174, so
            // columns 0 and 199 both lie 25 away.
            const double ccx = left ? r : params.Width - r - 1;
            const double ccy = top ? r : params.Height - r - 1;
            level = MaskSoftEdge(std::hypot(x - ccx, y - ccy), r, s);
          } else if (top || bottom) {
            // Straight edges measure from the middle of the mask, so the outermost row has
            // distance cy and turns black like the rim of the corners.
            level = MaskSoftEdge(std::fabs(y - cy), cy, s);
          } else if (left || right) {
            level = MaskSoftEdge(std::fabs(x - cx), cx, s);
          }
          PutGrey(row, x, level);
        }
        if (!RowDone()) return false;
      }
      return true;
    }
    case TMaskKind::Ellipse: {
      const double s = m * static_cast<double>(params.A) / 100;
      for (std::int32_t y = 0; y < h; ++y) {
        TFColor* row = bitmap->View24(y);
        // Scaling rows to column units turns the ellipse into a circle of radius cx. In a 200 x
        // 100 mask one row counts as 2, so a softness of 10 spans 10 columns at the sides but 5
        // rows at the top.
        const double dy = (y - cy) * width / height;
        for (std::int32_t x = 0; x < w; ++x)
          PutGrey(row, x, MaskSoftEdge(std::sqrt((x - cx) * (x - cx) + dy * dy), cx, s));
        if (!RowDone()) return false;
      }
      return true;
    }
    // The dome is painted after the switch; the other kinds have returned by then.
    case TMaskKind::DomeNormals:
      break;
  }

  // A larger A lowers the z part and tilts the normals more: 50 doubles z, 200 halves it. Values
  // that round below 1 leave z unscaled, which also avoids dividing by zero.
  const double a = RoundMaskHalfEven(params.A) >= 1 ? 100.0 / params.A : 1.0;
  const double hx = width * 0.5;
  const double hy = height * 0.5;
  const double limit = (std::min(hx, hy) - 2) * (std::min(hx, hy) - 2);
  const double depth = (hx - 2) * (hx - 2) + (hy - 2) * (hy - 2);
  const TFColor flat{255, 128, 128};
  for (std::int32_t y = 0; y < h; ++y) {
    TFColor* row = bitmap->View24(y);
    const double gy = hy - y;
    for (std::int32_t x = 0; x < w; ++x) {
      const double gx = hx - x;
      const double q = gx * gx + gy * gy;
      row[x] = flat;
      if (q >= limit) continue;
      const double gz = std::sqrt(std::max(depth - q, 0.0)) * a;
      const double length = std::sqrt(q + gz * gz);
      if (!(length > 0) || !std::isfinite(length)) continue;
      // The x and y parts run from -127 to 127 and are shifted by 128, z is not. In a 104 x 104
      // mask with a = 1, the pixel at x = 22, y = 52 has gx = 30 and becomes R 182, G 128, B 231.
      row[x].R = static_cast<std::uint8_t>(RoundMaskHalfEven(gx / length * 127) + 128);
      row[x].G = static_cast<std::uint8_t>(RoundMaskHalfEven(gy / length * 127) + 128);
      row[x].B = static_cast<std::uint8_t>(RoundMaskHalfEven(gz / length * 255));
    }
    if (!RowDone()) return false;
  }

  // The rim of the dome jumps from tilted normals to the flat one; a small blur softens it.
  if (w < 3 || h < 3) return true;
  // The blur reads from a copy, because writing in place would feed pixels already blurred into
  // their neighbours.
  std::vector<TFColor> copy(std::size_t(w) * std::size_t(h));
  for (std::int32_t y = 0; y < h; ++y)
    std::copy_n(bitmap->View24(y), w, copy.begin() + std::ptrdiff_t(y) * w);
  auto at = [&](std::int32_t x, std::int32_t y) -> const TFColor& {
    return copy[std::size_t(y) * std::size_t(w) + std::size_t(x)];
  };
  static constexpr std::int32_t Kernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  // The outer ring of pixels is left out, so the kernel stays inside the copy.
  for (std::int32_t y = 1; y < h - 1; ++y) {
    TFColor* row = bitmap->View24(y);
    for (std::int32_t x = 1; x < w - 1; ++x) {
      std::int32_t b = 0, g = 0, r = 0;
      for (std::int32_t j = 0; j < 3; ++j)
        for (std::int32_t i = 0; i < 3; ++i) {
          const TFColor& c = at(x + i - 1, y + j - 1);
          b += Kernel[j][i] * c.B;
          g += Kernel[j][i] * c.G;
          r += Kernel[j][i] * c.R;
        }
      // The kernel weights add up to 16, so an area of one colour comes out unchanged.
      row[x] = TFColor{static_cast<std::uint8_t>(b / 16), static_cast<std::uint8_t>(g / 16),
                       static_cast<std::uint8_t>(r / 16)};
    }
  }
  return true;
}

}  // namespace kyv
