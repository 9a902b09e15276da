/*
 * Draws fills and images in software into a back buffer of three bytes per pixel, which SetBounds
 * creates in the size of the drawing area. Without a buffer the drawing calls do nothing.
 * DrawImage places and clips the image, then gets its pixels in a format that matches the buffer,
 * either from the image's store or from a scaled copy kept in the caller's draw parameters. Alpha
 * and opacity then decide between a per-pixel blend, a constant blend and a plain copy.
 */
#include "ui/drawn/SysDevDrawer.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

// Picks the four-byte format whose colour bytes lie in the buffer's order, so that AlphaBlendRows
// can pair bytes 0 to 2 directly and read alpha from byte 3.
TPixelFormat* BlendFormat(TPixelFormat* buffer) {
  if (buffer == PixelFormatR8G8B8) return PixelFormatA8R8G8B8;
  if (buffer == PixelFormatB8G8R8) return PixelFormatA8B8G8R8;
  KYV_ASSERT_FAIL("Usupported Pixel Format");
}

// The blends' bounds: the source block and the target inside their bitmaps.
void CheckBlendBounds(TSysBitmap* buffer, TSysBitmap* source, const TRect& target, std::int32_t sx,
                      std::int32_t sy) {
  // The row loops use raw pointers and do no clipping of their own. With sx 10 and a target from
  // 20 to 50, the source must be at least 40 wide.
  KYV_ASSERT(sx >= 0 && sx + (target.right - target.left) <= source->Width, "");
  KYV_ASSERT(sy >= 0 && sy + (target.bottom - target.top) <= source->Height, "");
  KYV_ASSERT(target.left >= 0 && target.right <= buffer->Width, "");
  KYV_ASSERT(target.top >= 0 && target.bottom <= buffer->Height, "");
}

void AlphaBlendRows(TSysBitmap* buffer, TSysBitmap* source, const TRect& target, std::int32_t sx,
                    std::int32_t sy, std::int32_t o) {
  CheckBlendBounds(buffer, source, target, sx, sy);
  for (std::int32_t y = target.top; y < target.bottom; ++y) {
    std::uint8_t* p = buffer->ScanLines[y] + target.left * 3;
    const std::uint8_t* s = source->ScanLines[sy + y - target.top] + sx * 4;
    for (std::int32_t x = target.left; x < target.right; ++x, p += 3, s += 4) {
      // Opacity scales the pixel's alpha: 255 at o = 128 gives 127, and a target byte of 100 under
      // a source byte of 200 becomes 100 + 12700 / 256 = 149. The source colours must not be
      // premultiplied, since alpha is applied here.
      std::int32_t a = o > 255 ? s[3] : (s[3] * o) / 256;
      if (a == 0 || (o <= 255 && a > 255)) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(p[c] + (a * (s[c] - p[c])) / 256);
    }
  }
}

void ConstantBlendRows(TSysBitmap* buffer, TSysBitmap* source, const TRect& target, std::int32_t sx,
                       std::int32_t sy, std::int32_t o) {
  CheckBlendBounds(buffer, source, target, sx, sy);
  for (std::int32_t y = target.top; y < target.bottom; ++y) {
    std::uint8_t* p = buffer->ScanLines[y] + target.left * 3;
    const std::uint8_t* s = source->ScanLines[sy + y - target.top] + sx * 3;
    for (std::int32_t i = 0; i < (target.right - target.left) * 3; ++i)
      p[i] = static_cast<std::uint8_t>(p[i] + (o * (s[i] - p[i])) / 256);
  }
}

}  // namespace

void TSysDevDrawer::Dispose() {
  BackBuffer.Reset();
  TDevDrawer::Dispose();
}

void TSysDevDrawer::SetBounds(std::uint64_t window, const TRect& rect) {
  // Compared before the base call, which may store the new rectangle. The same place and size keep
  // the buffer with its pixels; any change, even of position alone, replaces it.
  bool same = rect.left == X && rect.top == Y && rect.right - rect.left == Width &&
              rect.bottom - rect.top == Height;
  TDevDrawer::SetBounds(window, rect);
  if (same && BackBuffer) return;
  BackBuffer.Reset();
  // An empty area leaves no buffer, and FillRect and DrawImage return at once.
  if (Width < 1 || Height < 1) return;
  BackBuffer = CreateBackBuffer(Width, Height);
  KYV_ASSERT(BackBuffer && (BackBuffer->PixelFormat == PixelFormatR8G8B8 ||
                            BackBuffer->PixelFormat == PixelFormatB8G8R8),
             "Usupported Pixel Format");
}

void TSysDevDrawer::FillRect(const TRect& rect, TFColorA color) {
  if (!BackBuffer || color.A == 0) return;
  if (color.A == 255) {
    // The colour is packed with alpha on top: A 255, R 18, G 52, B 86 becomes 0xFF123456.
    SysBitmapFillRect(BackBuffer.Get(), rect,
                      (std::uint32_t(color.A) << 24) | (std::uint32_t(color.R) << 16) |
                          (std::uint32_t(color.G) << 8) | color.B);
    return;
  }
  // Clipped first because the loop below writes through raw row pointers.
  TRect r = IntersectRects(rect, {0, 0, BackBuffer->Width, BackBuffer->Height});
  if (IsEmptyRect(r) || BackBuffer->PixelFormat != PixelFormatR8G8B8) return;
  const std::int32_t a = color.A;
  const std::uint8_t c[3] = {color.B, color.G, color.R};
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    std::uint8_t* p = BackBuffer->ScanLines[y] + r.left * 3;
    for (std::int32_t x = r.left; x < r.right; ++x, p += 3)
      for (int i = 0; i < 3; ++i)
        p[i] = static_cast<std::uint8_t>(p[i] + (a * (c[i] - p[i])) / 256);
  }
}

void TSysDevDrawer::DrawImage(TImage* image, const TRect& rect, TImageDrawParams& params) {
  if (!BackBuffer || !image) return;
  std::int32_t x = static_cast<std::int32_t>(std::lround(params.Origin.x));
  std::int32_t y = static_cast<std::int32_t>(std::lround(params.Origin.y));
  std::int32_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  if (params.TransformKind != 0) {
    // A width of 100 with XAxis.x 1.5 becomes 150; with 0.004 it rounds to 0 and nothing is drawn.
    w = static_cast<std::int32_t>(std::lround(w * double(params.XAxis.x)));
    h = static_cast<std::int32_t>(std::lround(h * double(params.YAxis.y)));
    if (w == 0 || h == 0) return;
    if (w < 0) {
      // A negative width extends to the left of the origin: x 100 and w -50 become x 50 and w 50,
      // so the clipping below sees an ordinary rectangle.
      x -= -w;
      w = -w;
    }
    if (h < 0) {
      y -= -h;
      h = -h;
    }
  }
  TRect target = IntersectRects(IntersectRects({x, y, x + w, y + h}, rect), InvalidRect);
  target = IntersectRects(target, {0, 0, BackBuffer->Width, BackBuffer->Height});
  if (IsEmptyRect(target)) return;
  // Where clipping cut the left or top edge, reading starts further into the source: an image at x
  // -20 with target.left 0 starts at sx 20.
  std::int32_t sx = target.left - x, sy = target.top - y;
  TPixelFormat* own = image->Params.PixelFormat;
  bool alpha = own && own->HasAlpha;
  TPixelFormat* format = alpha ? BlendFormat(BackBuffer->PixelFormat) : BackBuffer->PixelFormat;
  TSysBitmap* source = nullptr;
  if (params.TransformKind != 0) {
    // The cache lives in the caller's parameters; an empty tag or one of another kind is replaced.
    auto* tag = dynamic_cast<TSysImageTag*>(params.CacheTag.Get());
    if (!tag) {
      params.CacheTag = MakeRef<TSysImageTag>();
      tag = static_cast<TSysImageTag*>(params.CacheTag.Get());
    }
    // Scaling is repeated only when the image, the width or the height differs from the cached
    // copy.
    if (tag->Source != image || !tag->Scaled || tag->Scaled->Width != w ||
        tag->Scaled->Height != h) {
      tag->Source = image;
      tag->Scaled = CreateWrappedDirectBitmap(w, h, format);
      // Resampling runs between bitmaps of one format: the level is converted first.
      TBitmap* level = image->Store->GetBitmap(0, format, TSysBitmap::ClassRef());
      if (level) BilinearStretch(tag->Scaled.Get(), level);
    }
    source = tag->Scaled.Get();
  } else {
    source = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, format, TSysBitmap::ClassRef()));
  }
  if (!source) return;
  // Opacity becomes a fraction of 256: 0.5 gives 128 and 1.0 gives 256. From 256 on, images
  // without alpha are copied instead of blended.
  std::int32_t o = static_cast<std::int32_t>(std::lround(params.Opacity * 256));
  if (alpha)
    AlphaBlendRows(BackBuffer.Get(), source, target, sx, sy, o);
  else if (o < 256)
    ConstantBlendRows(BackBuffer.Get(), source, target, sx, sy, o);
  else
    BackBuffer->CopyRect(target, source, {sx, sy}, 0);
}

}  // namespace kyv
