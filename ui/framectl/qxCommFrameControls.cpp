/*
 * Implements two frame controls: a panel with a colour or tiled picture and one text, and an image
 * that can be moved, scaled or turned. Setters change the state and invalidate the control;
 * GetContentRect reports the area for what Paint draws, so both must test the same conditions. The
 * panel keeps a text element that RebuildText makes and LayoutText places. The image keeps a
 * Placement for drawing and a Basis with which ContainsPoint maps a point back to an image pixel.
 */
#include "ui/framectl/qxCommFrameControls.h"

#include <algorithm>
#include <cmath>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// Rounding leaves small remainders in computed axes, such as about -4e-8 for the float cosine of
// 90 degrees; within this tolerance they count as 0 or 1.
constexpr float kAxisEpsilon = 1e-6f;
// The panel's text is cut only by the frame's clip: its ink may pass the panel's edges, and the
// painted area says so.
constexpr TRect kNoTextClip{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};

bool Near(float a, float b) {
  return std::fabs(a - b) < kAxisEpsilon;
}

TRect WholeRect(const TFrameControl* c) {
  return TRect{0, 0, c->Width, c->Height};
}

void Include(TRect& rect, const TRect& add) {
  rect = UnionRects(rect, add);
}

}  // namespace

// ---------------------------------------------------------------- panel

TFramePanel::TFramePanel(TDrawFrame* frame) : TFrameControl(frame) {}

void TFramePanel::Dispose() {
  TextElement = nullptr;
  Picture = nullptr;
  TFrameControl::Dispose();
}

// A picture hides the colour, so a colour given while one is set is dropped, not kept for later.
// GetContentRect counts the whole panel only while the colour shows. That is why a visible colour
// is invalidated before the change and a newly visible one after it.
void TFramePanel::SetColor(TColorARGB color) {
  if (color == Color || Picture) return;
  const bool wasVisible = ColorAlpha(Color) != 0;
  if (wasVisible) TDrawFrame::Invalidate(this);
  Color = color;
  if (!wasVisible && ColorAlpha(color) != 0) {
    NotifyBackgroundChanged();
    TDrawFrame::Invalidate(this);
  }
}

// With adopt the panel takes over the caller's reference, otherwise it adds its own.
void TFramePanel::SetPicture(TImage* image, bool adopt) {
  const bool hadPicture = Picture != nullptr;
  if (hadPicture) {
    TDrawFrame::Invalidate(this);
    FreeImageAndNil(Picture);
  }
  Picture = adopt ? TRef<TImage>::Adopt(image) : TRef<TImage>(image);
  if (!hadPicture && Picture) TDrawFrame::Invalidate(this);
}

void TFramePanel::SetClipChildren(bool value) {
  if (value == ClipChildren) return;
  ClipChildren = value;
  if (!Frame) return;
  // The rectangle is set before clipping is switched on, so that clipping starts with the present
  // size; Resized keeps it up to date.
  if (value) TDrawFrame::SetClipRect(Frame, WholeRect(this));
  TDrawFrame::SetClipping(Frame, value);
}

void TFramePanel::RebuildText() {
  bool invalidated = false;
  if (TextElement) {
    // The old text may reach past the panel's edges, and GetContentRect reports its ink only while
    // the element exists, so this comes before the element is dropped.
    TDrawFrame::Invalidate(this);
    invalidated = true;
    TextElement = nullptr;
  }
  if (!Frame || PanelText.empty()) return;
  TFontParams font;
  GetFontParams(font);
  // A partly transparent panel colour shows through behind the text in proportion to its alpha.
  if (font.TransparentBack)
    font.BackColor =
        FColorLerp(font.BackColor, FColor(ColorRed(Color), ColorGreen(Color), ColorBlue(Color)),
                   ColorAlpha(Color));
  TextElement = TDrawFrame::DrawText(Frame, PanelText, 1,
                                     static_cast<std::int32_t>(PanelText.size()), font, 0);
  LayoutText();
  if (!invalidated) TDrawFrame::Invalidate(this);
}

void TFramePanel::LayoutText() {
  if (!TextElement) return;
  const std::int32_t textWidth = TextElement->GetTextWidth();
  TFontMetrics metrics;
  TextElement->GetFontMetrics(metrics);
  switch (TextAlignment) {
    case 1:
      TextX = 0;
      break;
    case 2:
      // In a panel 100 wide, a text of 60 starts at 40 when right-aligned and at 20 when centred.
      // A text of 130 starts at 0 in both cases, so its beginning stays in view.
      TextX = std::max(Width - textWidth, 0);
      break;
    default:
      TextX = std::max((Width - textWidth) / 2, 0);
      break;
  }
  TextY = (Height - metrics.Height) / 2;
  Baseline = TextY + metrics.Ascent;
}

// Adds to the caller's rectangle instead of replacing it. The ink is included apart from the
// panel, since Paint does not cut the text at the panel's edges.
void TFramePanel::GetContentRect(TRect& rect) {
  if (Picture || ColorAlpha(Color) != 0) Include(rect, WholeRect(this));
  if (TextElement) {
    TRect ink;
    TextElement->GetInkBounds(TextX, TextY, ink);
    Include(rect, ink);
  }
}

void TFramePanel::Paint(TDrawSurfaceEx* surface) {
  if (Picture)
    surface->TileImage(WholeRect(this), Picture.Get(), TPoint{0, 0});
  else if (ColorAlpha(Color) != 0)
    surface->FillRect(WholeRect(this), ColorToFColorA(Color));
  if (TextElement) surface->DrawTextElement(TextElement.Get(), TPoint{TextX, TextY}, kNoTextClip);
}

void TFramePanel::EnabledChanged() {
  // With its own font the panel keeps its text colours when disabled, because GetFontParams
  // returns that font unchanged.
  if (!UseOwnFont) NotifyBackgroundChanged();
  if (TextElement) {
    // The text stays; only its colours follow the enabled state.
    TFontParams font;
    GetFontParams(font);
    TextElement->SetColors(font.Colors());
    TDrawFrame::Invalidate(this);
  }
  TFrameControl::EnabledChanged();
}

// The width the text needs, or the present width when there is no text to measure.
std::int32_t TFramePanel::GetWidth() {
  return TextElement ? TextElement->GetTextWidth() : Width;
}

std::int32_t TFramePanel::GetHeight(std::int32_t /*width*/) {
  if (!TextElement) return Height;
  TFontMetrics metrics;
  TextElement->GetFontMetrics(metrics);
  return metrics.Height;
}

void TFramePanel::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  // In hit mode 2 the click comes with the left press, not the release, and before the base class
  // sees the event. A press that arrives while the mouse is captured does not count.
  if (HitMode == 2 && mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFramePanel::Resized() {
  TFrameControl::Resized();
  if (ClipChildren && Frame) TDrawFrame::SetClipRect(Frame, WholeRect(this));
  // The text position depends on the size; RebuildText makes the element anew and lays it out
  // again.
  if (!PanelText.empty()) RebuildText();
}

bool TFramePanel::ContainsPoint(std::int32_t x, std::int32_t y) {
  // In hit mode 0 the panel claims no point, whatever it shows.
  if (HitMode == 0) return false;
  return x >= 0 && y >= 0 && x < Width && y < Height;
}

void TFramePanel::GetFontParams(TFontParams& font) {
  // An own font is final: neither the disabled colour nor the panel colour below is applied to it.
  // RebuildText still blends the panel colour into a transparent background afterwards.
  if (UseOwnFont) {
    font = OwnFont;
    return;
  }
  TFrameControl::GetFontParams(font);
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles()) {
      const TColorARGB c = styles->Shadow3D;
      font.TextColor = FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
    }
  // Text on a visible panel colour is drawn over that colour, not over what lies under it.
  if (ColorAlpha(Color) != 0 && font.TransparentBack)
    font.BackColor = FColor(ColorRed(Color), ColorGreen(Color), ColorBlue(Color));
}

TFramePanel* NewFramePanel(TDrawFrame* frame, const std::u16string& text) {
  auto* panel = new TFramePanel(frame);
  panel->SetText(text);
  return panel;
}

// ---------------------------------------------------------------- image

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {
  InitImageDrawParams(Placement);
}

void TFrameImage::Dispose() {
  // Counterpart of the InitImageDrawParams call in the constructor.
  FreeImageDrawParams(Placement);
  DisabledImage = nullptr;
  Image = nullptr;
  TFrameControl::Dispose();
}

void TFrameImage::SetBackgroundColor(TColorARGB color) {
  if (color == BackgroundColor) return;
  BackgroundColor = color;
  TDrawFrame::Invalidate(this);
}

void TFrameImage::SetImage(TImage* image, bool owns, std::int32_t sizeMode) {
  if (image != Image.Get()) {
    // The half-transparent copy was made from the old image, so it must not outlive it.
    DisabledImage = nullptr;
    // An owned image came with the caller's reference; an unowned one is held by a reference of
    // our own, so that a caller releasing it early cannot leave the control drawing freed memory.
    Image = owns ? TRef<TImage>::Adopt(image) : TRef<TImage>(image);
    if (Image && !IsEnabled()) GetDisabledImage();
  }
  OwnsImage = image && owns;
  // Mode 0 resets the placement and takes the image's size, or 0 by 0 without an image. Mode 1
  // resets only the placement, and higher modes keep both.
  if (sizeMode <= 1) {
    ResetPlacement();
    if (sizeMode == 0) {
      if (Image)
        SetSize(Image->Params.Size.cx, Image->Params.Size.cy);
      else
        SetSize(0, 0);
    }
  }
  TDrawFrame::Invalidate(this);
}

// Places the image so that its point offset lands on origin. With unit axes, origin (50, 40) and
// offset (10, 10), the image's corner goes to (40, 30). Kind 0 is a plain move, kind 1 has both
// axes parallel to the control's edges, and kind 2 covers the rest, such as rotation.
void TFrameImage::SetPlacement(const TFloatPoint& origin, const TFloatPoint& offset,
                               const TFlatVector& axis1, const TFlatVector& axis2) {
  Offset = offset;
  SetImageDrawAxes(Placement, axis1, axis2);
  std::uint8_t kind;
  if (Near(axis1.x, 1) && Near(axis1.y, 0) && Near(axis2.x, 0) && Near(axis2.y, 1))
    kind = 0;
  else if (std::fabs(axis1.y) < kAxisEpsilon && std::fabs(axis2.x) < kAxisEpsilon)
    kind = 1;
  else
    kind = 2;
  Placement.XAxis = axis1;
  Placement.YAxis = axis2;
  Placement.TransformKind = kind;
  if (kind == 0) {
    Basis.Origin = origin;
    // Kind 0 needs no basis: drawing and hit testing use Placement.Origin alone.
    BasisValid = false;
    Placement.Origin = FloatPoint(origin.x - Offset.x, origin.y - Offset.y);
    Shifted = Placement.Origin.x != 0 || Placement.Origin.y != 0;
  } else {
    // If Init fails, BasisValid stays false, and for these kinds both Paint and GetContentRect
    // then leave the image out.
    BasisValid = Basis.Init(origin, axis1, axis2);
    Shifted = true;
    Placement.Origin =
        BasisValid ? Basis.LocalToGlobal(FloatPoint(-Offset.x, -Offset.y)) : FloatPoint(0, 0);
  }
  TDrawFrame::Invalidate(this);
}

void TFrameImage::SetTransform(const TFloatPoint& origin, const TFloatPoint& pivot,
                               const TFlatVector& xAxis, const TFlatVector& yAxis) {
  SetPlacement(origin, pivot, xAxis, yAxis);
}

// Back to the image's corner at the control's corner with unit axes; with full opacity Paint can
// then use the plain DrawImage.
void TFrameImage::ResetPlacement() {
  Shifted = false;
  BasisValid = false;
  Offset = {};
  Basis.Origin = {};
  Placement.Origin = {};
  ResetImageDrawAxes(Placement);
  Placement.XAxis = FlatVector(1, 0);
  Placement.YAxis = FlatVector(0, 1);
  Placement.TransformKind = 0;
  TDrawFrame::Invalidate(this);
}

// Made on first need and kept until the image changes. The result is null without an image, for an
// empty one, or when the hook or the bitmap is missing; Paint then draws only the background.
TImage* TFrameImage::GetDisabledImage() {
  if (!Image) return nullptr;
  if (DisabledImage) return DisabledImage.Get();
  const std::int32_t w = Image->Params.Size.cx;
  const std::int32_t h = Image->Params.Size.cy;
  if (w <= 0 || h <= 0 || !ImageFromBitmapHook) return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  if (!bitmap) return nullptr;
  for (std::int32_t y = 0; y < h; ++y) {
    TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = 0; x < w; ++x) {
      TColorARGB c = Image->GetPixel(x, y);
      row[x] = ColorToFColorA(c);
      // Halves the alpha and leaves the colours alone: 255 becomes 127.
      row[x].A = static_cast<std::uint8_t>(row[x].A >> 1);
    }
  }
  DisabledImage = ImageFromBitmapHook(bitmap.Get(), false, Image->Params.FileName);
  return DisabledImage.Get();
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  // With DisabledLook 1 the same image is drawn in both states, so nothing needs repainting.
  if (DisabledLook != 1) TDrawFrame::Invalidate(this);
}

void TFrameImage::GetContentRect(TRect& rect) {
  if (ColorAlpha(BackgroundColor) != 0) Include(rect, WholeRect(this));
  // Written as a negated comparison so that an opacity that is not a number also counts as
  // invisible.
  if (!(Placement.Opacity > 0) || !Image) return;
  if (Placement.TransformKind != 0 && !BasisValid) return;
  const std::int32_t w = Image->Params.Size.cx;
  const std::int32_t h = Image->Params.Size.cy;
  Include(rect, Shifted ? ImageDeviceBounds(Placement, w, h) : TRect{0, 0, w, h});
}

void TFrameImage::Paint(TDrawSurfaceEx* surface) {
  if (ColorAlpha(BackgroundColor) != 0)
    surface->FillRect(WholeRect(this), ColorToFColorA(BackgroundColor));
  if (!Image || (Placement.TransformKind != 0 && !BasisValid) || !(Placement.Opacity > 0)) return;
  TImage* picture = (DisabledLook == 1 || IsEnabled()) ? Image.Get() : GetDisabledImage();
  if (!picture) return;
  const TRect clip = WholeRect(this);
  if (Placement.TransformKind == 0 && !Shifted && Placement.Opacity >= 1)
    surface->DrawImage(picture, clip, 0, 0);
  else
    surface->DrawImageParams(picture, clip, Placement);
}

// HitAlpha sets how opaque a point must be to count. At 0 or below the whole rectangle counts,
// from 256 on nothing does, since alpha ends at 255. In between, the background or the image pixel
// under the point decides.
bool TFrameImage::ContainsPoint(std::int32_t x, std::int32_t y) {
  if (HitAlpha <= 0) return x >= 0 && y >= 0 && x < Width && y < Height;
  if (HitAlpha >= 256) return false;
  const std::uint8_t bgAlpha = ColorAlpha(BackgroundColor);
  if (bgAlpha != 0 && bgAlpha >= HitAlpha && x >= 0 && y >= 0 && x < Width && y < Height)
    return true;
  if (!Image) return false;
  float px = static_cast<float>(x);
  float py = static_cast<float>(y);
  if (BasisValid || Shifted) {
    if (Placement.TransformKind == 0) {
      px = px - Placement.Origin.x;
      py = py - Placement.Origin.y;
    } else if (BasisValid) {
      // Reverses SetPlacement: the control's point origin becomes local (0, 0), and adding Offset
      // gives the image pixel that was placed there.
      TFloatPoint local = Basis.GlobalToLocal(FloatPoint(px, py));
      px = local.x + Offset.x;
      py = local.y + Offset.y;
    } else {
      px = 0;
      py = 0;
    }
  }
  // The range test runs on the rounded doubles before the cast, because converting a value that
  // does not fit an integer is undefined. A point outside the image keeps alpha 0 and misses.
  const double rx = std::nearbyint(px);
  const double ry = std::nearbyint(py);
  const std::int32_t w = Image->Params.Size.cx;
  const std::int32_t h = Image->Params.Size.cy;
  std::int32_t alpha = 0;
  if (rx >= 0 && ry >= 0 && rx < w && ry < h) {
    const auto ix = static_cast<std::int32_t>(rx);
    const auto iy = static_cast<std::int32_t>(ry);
    TPixelFormat* format = Image->Params.PixelFormat;
    // A format without alpha counts as fully opaque, whatever alpha GetPixel returns.
    alpha = (format && !format->HasAlpha) ? 255 : ColorAlpha(Image->GetPixel(ix, iy));
  }
  // The opacity counts as well: a pixel alpha of 200 at opacity 0.5 gives 100, which hits for
  // HitAlpha 100 and misses for 101.
  return std::lround(alpha * static_cast<double>(Placement.Opacity)) >= HitAlpha;
}

TFrameImage* NewFrameImage(TDrawFrame* frame) {
  auto* image = new TFrameImage(frame);
  image->SetText(std::u16string());
  return image;
}

}  // namespace kyv
