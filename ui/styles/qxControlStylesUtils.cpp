/*
 * Renders the boxes behind styled controls and shares the results by pixel size. A generator looks
 * up or creates a view, the view asks the generator for its image on first use, and drawing and
 * hit tests work from that view. Views hold a reference to their generator, while the generator's
 * chains hold plain pointers, so a view disappears from the cache with its last user. Square boxes
 * with whole frame widths are filled directly in a bitmap; the others go through one shared path
 * painter.
 */
#include "ui/styles/qxControlStylesUtils.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/draw/qxRasterizerTypes.h"
#include "image/store/qxImage.h"
#include "text/vector/qxRasterizerUtils.h"
#include "ui/drawn/qxDrawSurface.h"

namespace kyv {

namespace {

TRef<TRasterHelper>& SharedHelper() {
  static TRef<TRasterHelper> helper;
  return helper;
}

// The caller's reference passes to the image.
TRef<TImage> ImageOf(TRef<TDirectBitmap> bitmap) {
  // Without the hook there is no way to make an image, so the result is null. Detach gives up the
  // reference held here.
  if (!bitmap || !ImageFromBitmapHook) return nullptr;
  return ImageFromBitmapHook(bitmap.Detach(), true, u"");
}

// Halves go to the even neighbour under the default rounding mode: 1.5 and 2.5 both give 2.
std::int32_t RoundToEven(float v) {
  return static_cast<std::int32_t>(std::nearbyint(v));
}

// The result is not normalised: a rectangle outside the bitmap can come back with bottom above
// top, and the callers' row loops then do not run.
TRect Clipped(const TRect& r, std::int32_t width, std::int32_t height) {
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
          std::min(r.bottom, height)};
}

// Replaces the pixels without blending. A 24-bit bitmap drops the alpha, a 32-bit one stores the
// colour premultiplied.
void FillRect(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color) {
  TRect r = Clipped(rect, bitmap->Width, bitmap->Height);
  if (bitmap->PixelFormat == PixelFormatR8G8B8) {
    TFColor c = FColor(ColorRed(color), ColorGreen(color), ColorBlue(color));
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      const auto& row = bitmap->Rows24[static_cast<std::size_t>(y)];
      std::fill(row.begin() + r.left, row.begin() + r.right, c);
    }
  } else {
    TFColorA c = ColorToFColorA(PremultiplyColor(color));
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      const auto& row = bitmap->Rows32[static_cast<std::size_t>(y)];
      std::fill(row.begin() + r.left, row.begin() + r.right, c);
    }
  }
}

}  // namespace

// --- generators and views

std::int32_t TStageGenerator::BucketOf(std::int32_t width, std::int32_t height) {
  // Adding in 64 bits avoids overflow, and the second modulo keeps negative sums in range: 85 x 27
  // gives 112 % 64 = 48, a sum of -3 gives 61. Different sizes can share a bucket, so GetView
  // compares both sides.
  auto sum = static_cast<std::int64_t>(width) + height;
  return static_cast<std::int32_t>(((sum % BucketCount) + BucketCount) % BucketCount);
}

TRef<TStageView> TStageGenerator::GetView(std::int32_t width, std::int32_t height) {
  std::int32_t bucket = BucketOf(width, height);
  for (TStageView* view = FViews[bucket]; view; view = view->Next)
    if (view->Size.cx == width && view->Size.cy == height) return TRef<TStageView>(view);
  TRef<TStageView> view = CreateView(width, height);
  // The view keeps the generator alive, which its Dispose needs for unlinking. Size must stay
  // unchanged from here on, as it determines the bucket searched then.
  view->Generator = TRef<TStageGenerator>(this);
  view->Size = {width, height};
  view->Next = FViews[bucket];
  FViews[bucket] = view.Get();
  return view;
}

TRef<TStageView> TStageGenerator::CreateView(std::int32_t width, std::int32_t height) {
  auto view = MakeRef<TStageView>();
  view->Rect = {0, 0, width, height};
  return view;
}

void TStageView::Dispose() {
  if (Generator) {
    TStageView** link = &Generator->FViews[TStageGenerator::BucketOf(Size.cx, Size.cy)];
    while (*link && *link != this) link = &(*link)->Next;
    KYV_ASSERT(*link, "");
    *link = Next;
    // Comes after the unlinking because this may be the last reference to the generator, which
    // owns the chain array.
    Generator.Reset();
  }
  Image.Reset();
  TRefObject::Dispose();
}

TImage* TStageView::GetImage() {
  if (!FRendered) {
    // Set before rendering so that a null image is remembered as well and not rendered again.
    FRendered = true;
    Image = Generator->Render(Size.cx, Size.cy);
  }
  return Image.Get();
}

bool TStageView::HitTest(TStageView* view, std::int32_t x, std::int32_t y) {
  if (!view) return false;
  const TRect& r = view->Rect;
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
  // Boxes with square corners are hit anywhere in the rectangle, even without an image. Other
  // boxes need a pixel that is at least half opaque, so the cut-off corners do not count.
  if (view->HitByRect) return true;
  TImage* image = view->GetImage();
  if (!image) return false;
  std::int32_t px = x - r.left, py = y - r.top;
  if (px >= image->Params.Size.cx || py >= image->Params.Size.cy) return false;
  return ColorAlpha(image->GetPixel(px, py)) >= 128;
}

void TStageView::Draw(TDrawSurface* surface, std::int32_t x, std::int32_t y, const TRect* source) {
  TImage* image = GetImage();
  if (!surface || !image) return;
  // The surface clips in its own coordinates: the part of the image to show goes where the
  // image lands.
  std::int32_t left = x - Rect.left, top = y - Rect.top;
  TRect part = source ? *source : TRect{0, 0, image->Params.Size.cx, image->Params.Size.cy};
  // With the view's origin at (100, 50) and Rect starting at 0, the source part {5, 5, 10, 10}
  // becomes the clip {105, 55, 110, 60}.
  surface->DrawImage(image, OffsetRectCopy(part, left, top), left, top);
}

// --- boxes

TRef<TStageView> TBoxGenerator::CreateView(std::int32_t width, std::int32_t height) {
  TRef<TStageView> view = TStageGenerator::CreateView(width, height);
  view->HitByRect = Round == 0.0f;
  return view;
}

void BlendRect(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color) {
  std::uint32_t alpha = ColorAlpha(color);
  if (alpha == 0) return;
  bool rgb = bitmap->PixelFormat == PixelFormatR8G8B8;
  KYV_ASSERT(rgb || bitmap->PixelFormat == PixelFormatA8r8g8b8, "Unsupported format");
  if (alpha == 255) return FillRect(bitmap, rect, color);
  TRect r = Clipped(rect, bitmap->Width, bitmap->Height);
  TFColorA pre = ColorToFColorA(PremultiplyColor(color));
  auto over = [alpha](std::uint8_t top, std::uint8_t below) {
    // The upper colour is already premultiplied. With alpha 128, 120 over 200 gives 120 + 200 *
    // 127 / 256 = 219. Dividing by 256 rounds down, so the sum cannot pass 255.
    return static_cast<std::uint8_t>(top + below * (255 - alpha) / 256);
  };
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    for (std::int32_t x = r.left; x < r.right; ++x) {
      if (rgb) {
        TFColor& p = bitmap->Rows24[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        p = {over(pre.B, p.B), over(pre.G, p.G), over(pre.R, p.R)};
      } else {
        TFColorA& p = bitmap->Rows32[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        p = p.A == 0
                ? pre
                : TFColorA{over(pre.B, p.B), over(pre.G, p.G), over(pre.R, p.R), over(pre.A, p.A)};
      }
    }
  }
}

TRef<TImage> TBoxGenerator::Render(std::int32_t width, std::int32_t height) {
  if (ColorAlpha(FillColor) == 0 && ColorAlpha(FrameColor) == 0) return nullptr;
  if (!PaintSizeAllowed(width, height)) return nullptr;
  float frame = FrameWidth * Scale;
  // Only a square box with a practically whole unscaled frame width takes this path, where the
  // scaled frame is rounded to full pixels.
  if (Round < 0.00001f && FrameWidth - std::floor(FrameWidth) < 0.01f) {
    auto bitmap = MakeRef<TDirectBitmap>(
        width, height, ColorAlpha(FillColor) == 255 ? PixelFormatR8G8B8 : PixelFormatA8r8g8b8);
    FillRect(bitmap.Get(), {0, 0, width, height}, FillColor);
    // Bounded by the bitmap's sides, so a huge frame from the sheet stays a full cover.
    std::int32_t t = std::clamp(RoundToEven(std::min(frame, 65536.0f)), 0, std::max(width, height));
    if (t > 0) {
      // Top and bottom strips take the full width and the sides only the rows between, so a
      // translucent frame colour is not laid twice over the corners while the frame is at most
      // half of each side.
      BlendRect(bitmap.Get(), {0, 0, width, t}, FrameColor);
      BlendRect(bitmap.Get(), {0, t, t, height - t}, FrameColor);
      BlendRect(bitmap.Get(), {width - t, t, width, height - t}, FrameColor);
      BlendRect(bitmap.Get(), {0, height - t, width, height}, FrameColor);
    }
    return ImageOf(std::move(bitmap));
  }
  TRef<TRasterHelper>& helper = SharedHelper();
  if (!helper) helper = MakeRef<TRasterHelper>();
  helper->BeginPaint(width, height, 0);
  // The path is inset by half the frame so that a border centred on it stays inside the image:
  // width 20 with frame 2 gives a path from 1 to 19.
  float h = frame * 0.5f;
  float w = static_cast<float>(width) - 2 * h, hh = static_cast<float>(height) - 2 * h;
  TPath box;
  if (Round <= 0) {
    PathAddRect(box, h, h, w, hh);
    helper->Color = FillColor;
    helper->DrawPath(box, false);
    if (FrameWidth > 0) {
      TPath border;
      PathAddFrame(border, h, h, w, hh, h);
      helper->Color = FrameColor;
      helper->DrawPath(border, false);
    }
  } else {
    // Limits the radius to half the inset height: round=100 with height 13 and frame 1.2 gives
    // 5.9. The lower bound covers a frame thicker than the box.
    float r = std::max(0.0f, std::min(Round * Scale, (static_cast<float>(height) - frame) / 2));
    PathAddRoundRect(box, h, h, w, hh, r);
    helper->Color = FillColor;
    helper->DrawPath(box, false);
    if (FrameWidth > 0) {
      helper->Color = FrameColor;
      helper->StrokePath(box, frame, true);
    }
  }
  TRef<TDirectBitmap> bitmap = helper->EndPaint();
  return ImageOf(std::move(bitmap));
}

void qxControlStylesUtilsFinalization() {
  // Render creates the painter again if it is called after this.
  SharedHelper().Reset();
}

}  // namespace kyv
