/*
 * Draws the parts of a tab control into bitmaps and supplies the measurements that place them.
 * TabHeight is the base of the strip and arrow rectangles, so those follow the sheet's default
 * font. The state letters that StateKey writes are what the tab renderer later reads to choose the
 * raised, enlarged form. Each renderer makes a bitmap, fills it with rectangles in the palette's
 * colours and hands it to the image hook; a null image comes back when the size is refused or no
 * hook is set.
 */
#include "controls/styled/qxSimpleTabControlTheme.h"

#include "controls/styled/qxStyledControls.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "text/fonts/qxTextServices.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

constexpr TColorARGB Black = 0xFF000000;

struct TPalette {
  TColorARGB Fill = 0, Text = 0, Light = 0, HiLight = 0, Shadow = 0, DkShadow = 0;
};

// Without a style sheet the colours stay 0, which is fully transparent, and drawing goes on.
TPalette PaletteOf(TControlStyles* styles) {
  TPalette p;
  if (!styles) return p;
  p.Fill = styles->DefFill;
  p.Text = styles->DefColor;
  p.Light = styles->Light3D;
  p.HiLight = styles->HiLight3D;
  p.Shadow = styles->Shadow3D;
  p.DkShadow = styles->DkShadow3D;
  return p;
}

// Null stands for a size that is empty or above the limit, and the renderers pass it on as a null
// image.
TRef<TDirectBitmap> NewBitmap(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > MaxTabThemeSide || height > MaxTabThemeSide)
    return nullptr;
  return MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8);
}

TRef<TImage> ImageOf(TRef<TDirectBitmap> bitmap) {
  if (!bitmap || !ImageFromBitmapHook) return nullptr;
  return ImageFromBitmapHook(bitmap.Detach(), true, u"");
}

void Fill(TDirectBitmap* bitmap, const TRect& r, TColorARGB color) {
  // Empty or inverted rectangles are skipped, so callers can inset small areas without checking
  // them first.
  if (r.right > r.left && r.bottom > r.top) DirectBitmapFillRect(bitmap, r, color);
}

// One-pixel frame: the first colour left and top, the second right and bottom.
void BevelFrame(TDirectBitmap* bitmap, const TRect& r, TColorARGB topLeft, TColorARGB bottomRight) {
  Fill(bitmap, {r.left, r.top, r.right, r.top + 1}, topLeft);
  Fill(bitmap, {r.left, r.top, r.left + 1, r.bottom}, topLeft);
  // The second colour is drawn last and so owns the top right and bottom left corner pixels, where
  // the edges overlap.
  Fill(bitmap, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  Fill(bitmap, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

bool HasFlag(const std::u16string& key, char16_t c) {
  return key.find(c) != std::u16string::npos;
}

}  // namespace

std::int32_t TSimpleTabControlTheme::DefaultAlignment(TFrameTabControl*) {
  return 0;
}

void TSimpleTabControlTheme::GetFontParams(TFontParams& font) {
  if (Styles) font = Styles->DefaultFont;
}

std::int32_t TSimpleTabControlTheme::TabHeight(TDrawFrame* frame) {
  if (!frame || !Styles) return DefaultTabHeight;
  // The text is laid out just to obtain the font's metrics; the 4 pixels are added to the line
  // height.
  TRef<TImageTextElement> element =
      TDrawFrame::DrawText(frame, u"Wg", 0, 2, Styles->DefaultFont, 0);
  if (!element) return DefaultTabHeight;
  TFontMetrics metrics;
  element->GetFontMetrics(metrics);
  return metrics.Height + 4;
}

void TSimpleTabControlTheme::TabContentRect(TRect& rect, const TSize& size) {
  // The side margins of 7 match the 14 that TabWidth adds: a caption 50 wide gives a tab of 64 and
  // a content rectangle from 7 to 57.
  rect = {7, 2, size.cx - 7, size.cy};
}

void TSimpleTabControlTheme::TabOffset(std::int32_t flags, std::int32_t& dx, std::int32_t& dy) {
  dx = 0;
  // The caption rises by the same 2 pixels as the face of a selected tab in RenderTab.
  dy = (flags & tsfSelected) ? -2 : 0;
}

void TSimpleTabControlTheme::PageRect(TRect& rect, const TSize& size, std::int32_t position) {
  rect = {0, 0, size.cx, size.cy};
  if (position == tpBottom)
    rect.bottom = size.cy - 22;
  else
    rect.top = 22;
  // The insets leave room for the page frame. A 300 by 200 control with its tabs on top gets the
  // page 6, 26, 294, 194.
  rect = {rect.left + 6, rect.top + 4, rect.right - 6, rect.bottom - 6};
}

void TSimpleTabControlTheme::ArrowRect(TRect& rect, TDrawFrame* frame, const TSize& size,
                                       std::int32_t index, std::int32_t position) {
  TRect strip;
  TabStripRect(strip, frame, size, false, position);
  // The arrows are squares as high as a tab. With a tab height of 20 and a width of 300, index 0
  // covers 280 to 300 and the other 260 to 280, which is the 40 pixels that TabStripRect takes off
  // for arrows.
  const std::int32_t s = strip.bottom - strip.top - 2;
  if (index == 0)
    rect = {size.cx - s, strip.top, size.cx, strip.top + s};
  else
    rect = {size.cx - 2 * s, strip.top, size.cx - s, strip.top + s};
}

void TSimpleTabControlTheme::TabStripRect(TRect& rect, TDrawFrame* frame, const TSize& size,
                                          bool withArrows, std::int32_t position) {
  const std::int32_t h = TabHeight(frame) + 2;
  if (position == tpBottom)
    rect = {0, size.cy - h, size.cx, size.cy};
  else
    rect = {0, 0, size.cx, h};
  if (withArrows) rect.right -= 2 * (h - 2);
}

void TSimpleTabControlTheme::StateKey(std::u16string& key, std::int32_t flags,
                                      std::int32_t position) {
  // The letters go in a fixed order, so equal states give equal keys: a selected, hot tab at the
  // bottom is "bsh".
  key.clear();
  if (position == tpBottom) key += u'b';
  if (flags & tsfSelected) key += u's';
  if (flags & tsfHot) key += u'h';
}

TRef<TImage> TSimpleTabControlTheme::RenderBackground(const std::u16string&,
                                                      std::int32_t stripHeight, const TSize& size,
                                                      TPoint&) {
  TRef<TDirectBitmap> bitmap = NewBitmap(size.cx, size.cy);
  if (!bitmap) return nullptr;
  const TPalette p = PaletteOf(Styles);
  // The frame starts below the tab strip and is two bevels deep; the fill covers what lies inside
  // both.
  const TRect outer{0, std::max(stripHeight, 0), size.cx, size.cy};
  BevelFrame(bitmap.Get(), outer, p.HiLight, p.Text);
  const TRect inner{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
  BevelFrame(bitmap.Get(), inner, p.Light, p.Shadow);
  Fill(bitmap.Get(), {inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1}, p.Fill);
  return ImageOf(std::move(bitmap));
}

TRef<TImage> TSimpleTabControlTheme::RenderArrow(const std::u16string& key, std::int32_t direction,
                                                 const TSize& size) {
  TRef<TDirectBitmap> bitmap = NewBitmap(size.cx, size.cy);
  if (!bitmap) return nullptr;
  const TPalette p = PaletteOf(Styles);
  const bool pressed = HasFlag(key, u's');
  // Pressing swaps the light and dark edges, and the triangle moves one pixel right and down with
  // the face. A 20 by 20 forward arrow has it at 8, 5, and at 9, 6 when pressed.
  if (pressed)
    DrawBevelBox(bitmap.Get(), p.Shadow, p.DkShadow, p.HiLight, p.Fill, p.Fill);
  else
    DrawBevelBox(bitmap.Get(), p.Fill, p.HiLight, p.DkShadow, p.Shadow, p.Fill);
  const bool back = direction == adBack;
  std::int32_t x = size.cx / 2 - size.cx / 8 - (back ? 1 : 0);
  std::int32_t y = size.cx / 4;
  if (pressed) {
    ++x;
    ++y;
  }
  DrawArrowTriangle(bitmap.Get(), x, y, size.cy / 2, Black, !back);
  return ImageOf(std::move(bitmap));
}

TRef<TImage> TSimpleTabControlTheme::RenderTab(const std::u16string& key, std::int32_t cornerKind,
                                               std::int32_t clipFlags, const TSize& size,
                                               TPoint& facePos) {
  std::int32_t w = size.cx, h = size.cy, bottom = size.cy;
  facePos = {0, 0};
  // A selected tab is larger than its slot and overlaps its neighbours: 64 by 20 becomes 68 by 24,
  // placed at -2, -2. The first tab at the edge has nothing to overlap on its left, so it keeps
  // its width and its x of 0.
  if (HasFlag(key, u's')) {
    facePos = {-2, -2};
    if (cornerKind == ckFirstAtEdge)
      facePos.x = 0;
    else
      w += 4;
    h += 4;
    bottom = h - 2;
  }
  TRef<TDirectBitmap> bitmap = NewBitmap(w, h);
  if (!bitmap) return nullptr;
  const TPalette p = PaletteOf(Styles);
  TDirectBitmap* b = bitmap.Get();
  std::int32_t bodyLeft = 0, bodyRight = w;
  // A side that is cut off gets no edge, and the body runs flat to the border there. Otherwise the
  // edge starts at row 2 and a single pixel at row 1 joins it to the top line, which rounds the
  // corner.
  if (!(clipFlags & tcCutStart)) {
    Fill(b, {0, 2, 1, bottom + 1}, p.HiLight);
    Fill(b, {1, 1, 2, 2}, p.HiLight);
    Fill(b, {1, 2, 2, bottom + 1}, p.Fill);
    bodyLeft = 2;
  }
  if (!(clipFlags & tcCutEnd)) {
    Fill(b, {w - 1, 2, w, bottom + 1}, p.Text);
    Fill(b, {w - 2, 1, w - 1, 2}, p.Text);
    Fill(b, {w - 2, 2, w - 1, bottom + 1}, p.DkShadow);
    bodyRight = w - 2;
  }
  Fill(b, {bodyLeft, 0, bodyRight, 1}, p.HiLight);
  Fill(b, {bodyLeft, 1, bodyRight, std::min(h, h + 2)}, p.Fill);
  return ImageOf(std::move(bitmap));
}

void qxSimpleTabControlThemeInitialization() {
  // The test accepts classes derived from this theme too, and a null theme gives false.
  TabControlThemeClass.IsInstance = [](const TFrameControlTheme* theme) {
    return dynamic_cast<const TSimpleTabControlTheme*>(theme) != nullptr;
  };
  TabControlThemeClass.Create = []() -> TRef<TFrameTabControlTheme> {
    return MakeRef<TSimpleTabControlTheme>();
  };
}

}  // namespace kyv
