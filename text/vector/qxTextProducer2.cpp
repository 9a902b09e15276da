/*
 * Turns lines of text into glyph outlines and paints them into one bitmap, or into one bitmap per
 * glyph. CreateVectorText gathers text elements and font metrics; LayoutVectorText gives line
 * origins, rectangles and overhangs, from which ImageSize derives the picture size. A render runs
 * Layout, checks the size, calls PrepareHelper and opens a paint, then sets FPlacement before each
 * DrawPath, because the point mapper reads that field as points arrive. The background goes in
 * after the glyphs. Renderer and mapper share FScale, FPlacement, FTrackBox and FBox, so a
 * producer can run one render at a time.
 */
#include "text/vector/qxTextProducer2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

constexpr std::int32_t IntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t IntMin = std::numeric_limits<std::int32_t>::min();

// Whole pixels of a coordinate, held inside the 32-bit range (NaN counts as 0): a scale from
// a show may be anything, and a conversion out of range is undefined.
std::int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  // A double holds both 32-bit limits exactly, so the clamped value, infinities included, converts
  // without leaving the range.
  return static_cast<std::int32_t>(
      std::clamp(v, static_cast<double>(IntMin), static_cast<double>(IntMax)));
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t RoundInt(double v) {
  return Saturate(std::round(v));
}
std::int32_t FloorInt(double v) {
  return Saturate(std::floor(v));
}
std::int32_t CeilInt(double v) {
  return Saturate(std::ceil(v));
}

}  // namespace

// --- vector text -----------------------------------------------------------------------------

TLineExtent TSimpleVectorText::GetLineExtent(std::int32_t line) {
  TLineExtent e;
  std::int32_t count = GetGlyphCount(line);
  // An empty line, or a line number out of range, takes the font's own height and keeps Advance 0,
  // so it uses up vertical space but no width.
  if (count == 0) {
    e.Ascent = Metrics.Ascent;
    e.Descent = Metrics.Descent;
    e.Height = e.Ascent + e.Descent;
    return e;
  }
  std::int32_t left = IntMax, right = IntMin, smallestX = IntMax, largestEnd = IntMin;
  for (std::int32_t g = 0; g < count; ++g) {
    TVectorGlyphMetrics m;
    GetGlyphInfo(m, line, g);
    std::int32_t s = m.X + m.A, end1 = s + m.B, end = end1 + m.C;
    // The pen positions m.X and end count as well as the ink edges. So A and C of the line come
    // out zero or negative: they tell only how far ink sticks out, and positive bearings end up
    // inside B.
    left = std::min({left, m.X, s, end1, end});
    right = std::max({right, m.X, s, end1, end});
    smallestX = std::min(smallestX, m.X);
    largestEnd = std::max(largestEnd, end);
    e.Ascent = std::max(e.Ascent, m.Ascent);
    e.Descent = std::max(e.Descent, m.Descent);
  }
  e.A = left - smallestX;
  e.Advance = largestEnd - smallestX;
  e.C = largestEnd - right;
  // This equals right - left. One glyph with X 0, A -2, B 10, C -1 has ink from -2 to 8 and ends
  // at 7: the line gets A -2, Advance 7, C -1 and B 10.
  e.B = e.Advance - e.A - e.C;
  e.Height = e.Ascent + e.Descent;
  return e;
}

std::int32_t TSimpleVectorText::GetGlyphCount(std::int32_t line) {
  if (line < 0 || line >= static_cast<std::int32_t>(Lines.size())) return 0;
  return Lines[line]->GetGlyphCount();
}

void TSimpleVectorText::GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) {
  // Emptied before the checks, since the renderers reuse one path and an early return must not
  // leave the previous glyph's outline in it.
  path = TPath();
  if (line < 0 || line >= static_cast<std::int32_t>(Lines.size()) || !Vectorizer) return;
  TGlyphInfo info;
  // The glyph number is passed on unchecked; callers keep it below GetGlyphCount.
  Lines[line]->GetGlyphInfo(glyph, info);
  Vectorizer->GetGlyphOutline(info, path);
}

void TSimpleVectorText::GetGlyphInfo(TVectorGlyphMetrics& m, std::int32_t line,
                                     std::int32_t glyph) {
  m = TVectorGlyphMetrics();
  if (line < 0 || line >= static_cast<std::int32_t>(Lines.size())) return;
  TGlyphInfo info;
  Lines[line]->GetGlyphInfo(glyph, info);
  m.A = info.A;
  m.B = info.B;
  m.C = info.C;
  m.Advance = info.Advance;
  m.Ascent = info.Ascent;
  m.Descent = info.Descent;
  m.Height = info.Height;
  m.X = info.X;
}

void TSimpleVectorText::Dispose() {
  Lines.clear();
  Vectorizer.Reset();
  TVectorText::Dispose();
}

TRef<TSimpleVectorText> CreateVectorText(const TFontParams& font,
                                         const std::vector<std::u16string>& lines) {
  TRef<TVectorizer> vectorizer = CreateVectorizer();
  // Without a vectorizer there are neither metrics nor elements, so callers have to check for
  // null.
  if (!vectorizer) return nullptr;
  auto text = MakeRef<TSimpleVectorText>();
  text->LineCount = static_cast<std::int32_t>(lines.size());
  vectorizer->GetFontMetrics(font, text->Metrics);
  for (const std::u16string& line : lines)
    text->Lines.push_back(vectorizer->CreateTextElement(font, line));
  // The text keeps the vectorizer because GetGlyphPath asks it for outlines later, at render time.
  text->Vectorizer = vectorizer;
  return text;
}

// --- glyph list ------------------------------------------------------------------------------

std::int32_t TxtBmpListAdd(TTxtBmpList& list, TRef<TTxtBmpItem> item) {
  // Brings Items to exactly Count entries first, so that the new item lands at index Count, which
  // is also the number returned.
  list.Items.resize(static_cast<std::size_t>(list.Count));
  list.Items.push_back(std::move(item));
  return list.Count++;
}

TTxtBmpItem* TxtBmpListGet(const TTxtBmpList& list, std::int32_t index) {
  if (index < 0 || index >= list.Count) return nullptr;
  return list.Items[index].Get();
}

std::int32_t TxtBmpListCount(const TTxtBmpList& list) {
  return list.Count;
}

void TxtBmpListClear(TTxtBmpList& list) {
  list.Items.clear();
  list.Count = 0;
}

// --- layout ----------------------------------------------------------------------------------

void LayoutVectorText(TVectorText* text, float scale, float spacing, float& ascentExtent,
                      float& descentExtent, float& leftOverhang, float& rightOverhang,
                      std::vector<TRect>& lineRects, std::vector<TFloatPoint>& origins,
                      TFloatPoint& size) {
  KYV_ASSERT(static_cast<std::int32_t>(lineRects.size()) == text->LineCount &&
                 static_cast<std::int32_t>(origins.size()) == text->LineCount,
             "LayoutVectorText: arrays of the wrong length");
  // Ascent and descent of the font, not of the single line, set the line pitch; taller glyphs only
  // raise ascentExtent and descentExtent.
  const float k = scale, a = static_cast<float>(text->Metrics.Ascent),
              d = static_cast<float>(text->Metrics.Descent);
  size = TFloatPoint{0, 0};
  leftOverhang = rightOverhang = 0;
  ascentExtent = a * k;
  descentExtent = d * k;
  float y = 0;
  for (std::int32_t i = 0; i < text->LineCount; ++i) {
    TLineExtent e = text->GetLineExtent(i);
    // Relative to the line's baseline, hence the negative top. Rounding outwards keeps partly
    // covered pixels inside.
    lineRects[i] = TRect{0, FloorInt(-a * k), CeilInt(e.Advance * k), CeilInt(d * k)};
    size.x = std::max(size.x, static_cast<float>(lineRects[i].right));
    // Spacing goes between lines only, in units of 1/200 of the line height. With ascent 12,
    // descent 4, scale 2 and spacing 100, a line is 32 high and the gap 16: the second line starts
    // at y 48 and two lines are 80 high.
    if (i > 0) y += spacing * (a + d) * k / 200;
    origins[i] = TFloatPoint{0, y};
    y += (a + d) * k;
    // A is negative where ink starts left of the pen, so its negation is the room needed there;
    // the starting 0 keeps the overhang from going negative.
    leftOverhang = std::max(leftOverhang, -e.A * k);
    rightOverhang = std::max(rightOverhang, -e.C * k);
    ascentExtent = std::max(ascentExtent, e.Ascent * k);
    descentExtent = std::max(descentExtent, e.Descent * k);
  }
  size.y = y;
}

// Outside the anonymous namespace: the producer's layout, a class with linkage, derives from it.
struct TLayoutNumbers {
  // Ascent and Descent are the largest among the lines and at least the font's own; Left and Right
  // are overhangs of at least 0. All are scaled already.
  float Ascent = 0, Descent = 0, Left = 0, Right = 0;
  std::vector<TRect> Rects;
  std::vector<TFloatPoint> Origins;
  TFloatPoint Size;
};

namespace {

// Sizes both arrays to LineCount, which LayoutVectorText asserts.
void LayoutNumbers(TVectorText* text, float scale, float spacing, TLayoutNumbers& n) {
  n.Rects.assign(static_cast<std::size_t>(text->LineCount), TRect{});
  n.Origins.assign(static_cast<std::size_t>(text->LineCount), TFloatPoint{});
  LayoutVectorText(text, scale, spacing, n.Ascent, n.Descent, n.Left, n.Right, n.Rects, n.Origins,
                   n.Size);
}

// Text size plus the overhangs, plus whatever the tallest glyphs need beyond the font's ascent and
// descent. The final 2 is a margin of one pixel on each side; LineOrigin adds the matching 1.
TPoint ImageSize(TVectorText* text, float scale, const TLayoutNumbers& n) {
  float a = static_cast<float>(text->Metrics.Ascent) * scale;
  float d = static_cast<float>(text->Metrics.Descent) * scale;
  // Summed in 64 bits: each part alone may already be at the limit.
  std::int64_t w = std::int64_t(RoundInt(n.Size.x)) + CeilInt(n.Left) + CeilInt(n.Right) + 2;
  std::int64_t h =
      std::int64_t(RoundInt(n.Size.y)) + CeilInt(n.Ascent - a) + CeilInt(n.Descent - d) + 2;
  return TPoint{Saturate(static_cast<double>(w)), Saturate(static_cast<double>(h))};
}

}  // namespace

// Follows the same steps as the renderers, so it gives the size of the bitmap they paint for the
// same scale and spacing.
TPoint GetVectorTextSize(TVectorText* text, float scale, float spacing) {
  TLayoutNumbers n;
  LayoutNumbers(text, scale, spacing, n);
  TPoint size = ImageSize(text, scale, n);
  return TPoint{std::max(size.x, 1), std::max(size.y, 1)};
}

TFloatRect GetVectorTextRect(TVectorText* text, float scale, float spacing) {
  TLayoutNumbers n;
  LayoutNumbers(text, scale, spacing, n);
  float left = n.Left;
  // The text starts lower by the amount the tallest glyph exceeds the font's ascent, rounded up as
  // in ImageSize.
  float top = std::ceil(n.Ascent - static_cast<float>(text->Metrics.Ascent) * scale);
  return TFloatRect{left, top, left + std::max(n.Size.x, 1.0f), top + std::max(n.Size.y, 1.0f)};
}

float GetVectorTextLineHeight(TVectorText* text, float scale) {
  return static_cast<float>(text->Metrics.Ascent + text->Metrics.Descent) * scale;
}

// --- background ------------------------------------------------------------------------------

void FillBackground(TDirectBitmap* bitmap, TColorARGB textColor, TColorARGB backColor,
                    TTextProducer* producer, const TCancelCallback* cancel) {
  if (backColor == (textColor & 0x00FFFFFFu)) return;
  for (auto& row : bitmap->Rows32) {
    for (TFColorA& p : row) {
      if (p.A == 0) {
        p = ColorToFColorA(backColor);
      } else if (p.A < 255) {
        // The background is the base and the glyph pixel is laid over it; the order matters
        // because BlendColorOver writes its result into its first argument.
        TColorARGB c = backColor;
        BlendColorOver(c, FColorAToColor(p));
        p = ColorToFColorA(c);
      }
    }
    // Asked once per row, after the row is done; a stop leaves the rows below without background.
    if (cancel && *cancel) {
      bool stop = false;
      (*cancel)(producer, stop);
      if (stop) return;
    }
  }
}

// --- producer --------------------------------------------------------------------------------

struct TTextProducer::TLayout : TLayoutNumbers {
  TPoint ImageSize;
};

void TTextProducer::SetVectorText(TVectorText* text, bool owned) {
  // A borrowed text is held by reference as well: the caller keeps its own.
  (void)owned;
  FText = TRef<TVectorText>(text);
}

void TTextProducer::Dispose() {
  // The mapper stored in the helper holds a bare pointer to this producer, so the helper is let go
  // along with it.
  FText.Reset();
  FHelper.Reset();
  TRefObject::Dispose();
}

void TTextProducer::Layout(float scale, TLayout& layout) {
  LayoutNumbers(FText.Get(), scale, LineSpacing, layout);
  layout.ImageSize = ImageSize(FText.Get(), scale, layout);
  // Emptied for the new render; RenderImageEx fills it again line by line.
  LineRects.clear();
}

// The helper is kept between renders, so colour, gradient and mapper are set anew each time. The
// mapper reads the fields when called, not when made: changing FPlacement is enough to move the
// next path.
void TTextProducer::PrepareHelper(TColorARGB textColor, float scale, bool trackBox) {
  if (!FHelper) FHelper = MakeRef<TRasterHelper>();
  FHelper->Color = textColor;
  FHelper->Gradient = nullptr;
  FScale = scale;
  FTrackBox = trackBox;
  FHelper->PointMapper = [this](const TPathItem& p) {
    TFloatPoint m{p.X * FScale + FPlacement.x, p.Y * FScale + FPlacement.y};
    if (FTrackBox) {
      FBox.left = std::min(FBox.left, FloorInt(m.x));
      FBox.top = std::min(FBox.top, FloorInt(m.y));
      FBox.right = std::max(FBox.right, CeilInt(m.x));
      FBox.bottom = std::max(FBox.bottom, CeilInt(m.y));
    }
    return m;
  };
}

TFloatPoint TTextProducer::LineOrigin(const TLayout& layout, std::int32_t line,
                                      const TFloatPoint& offset) {
  // The 1 is the margin counted in ImageSize. The offset is not part of the image size, so a large
  // one can push glyphs over the edge.
  TFloatPoint origin{layout.Origins[line].x + offset.x + 1, layout.Origins[line].y + offset.y + 1};
  const TRect& r = layout.Rects[line];
  // With a widest line of 100 and this one 40 wide, centring shifts by 30 and right alignment by
  // 60.
  if (Alignment == 1)
    origin.x += static_cast<float>(RoundInt(layout.Size.x) * 0.5 - (r.left + r.right) * 0.5);
  else if (Alignment == 2)
    origin.x += static_cast<float>(RoundInt(layout.Size.x) - r.right);
  return origin;
}

bool TTextProducer::Cancelled() {
  if (!OnCancel) return false;
  bool cancel = false;
  OnCancel(this, cancel);
  return cancel;
}

void TTextProducer::DrawBar(const TLayout& layout, const TFloatPoint& origin,
                            const TLineExtent& extent, float position, float size) {
  FPlacement = TFloatPoint{origin.x + layout.Left, origin.y + layout.Ascent};
  // y runs downwards and position upwards, hence the negation: position -2 with size 1 gives a bar
  // from 2 to 3 below the baseline. Rounding happens before the mapper scales.
  float top = static_cast<float>(RoundInt(-position));
  float bottom = static_cast<float>(RoundInt(size - position));
  float right = static_cast<float>(extent.B + extent.C);
  TPath bar;
  PathAddPoint(bar, 0, top, PathMove);
  PathAddPoint(bar, right, top, PathLine);
  PathAddPoint(bar, right, bottom, PathLine);
  PathAddPoint(bar, 0, bottom, PathLine);
  FHelper->DrawPath(bar, false);
}

TRef<TImage> TTextProducer::RenderImageEx(TColorARGB textColor, TColorARGB backColor, float scale,
                                          bool underline, bool strikeOut, const TFloatPoint& offset,
                                          const std::u16string& imageName) {
  // A scale that is no number places no glyph anywhere: no picture rather than an empty one.
  if (!FText || !std::isfinite(scale)) return nullptr;
  TLayout layout;
  Layout(scale, layout);
  // Checked before anything is allocated. Sides are raised to 1 because BeginPaint asserts on
  // less.
  if (!PaintSizeAllowed(std::max(layout.ImageSize.x, 1), std::max(layout.ImageSize.y, 1)))
    return nullptr;
  PrepareHelper(textColor, scale, false);
  FHelper->BeginPaintTransparent(std::max(layout.ImageSize.x, 1), std::max(layout.ImageSize.y, 1));
  const TVectorFontMetrics& fm = FText->Metrics;
  for (std::int32_t i = 0; i < FText->LineCount; ++i) {
    TFloatPoint origin = LineOrigin(layout, i, offset);
    TRect r = layout.Rects[i];
    std::int32_t dx = RoundInt(origin.x), dy = RoundInt(fm.Ascent * scale + origin.y);
    // Added as doubles, which hold the sum of two 32-bit numbers exactly, then clamped, so extreme
    // offsets cannot overflow.
    auto add = [](std::int32_t a, std::int32_t b) { return Saturate(double(a) + b); };
    TRect moved{add(r.left, dx), add(r.top, dy), add(r.right, dx), add(r.bottom, dy)};
    // Lines without area are left out, such as empty ones, so an index into LineRects need not be
    // the line number.
    if (moved.right > moved.left && moved.bottom > moved.top) LineRects.push_back(moved);
    TPath path;
    for (std::int32_t g = 0; g < FText->GetGlyphCount(i); ++g) {
      TVectorGlyphMetrics m;
      FText->GetGlyphInfo(m, i, g);
      FPlacement = TFloatPoint{origin.x + layout.Left + m.X * scale, origin.y + layout.Ascent};
      FText->GetGlyphPath(path, i, g);
      FHelper->DrawPath(path, false);
    }
    TLineExtent extent = FText->GetLineExtent(i);
    if (underline) DrawBar(layout, origin, extent, fm.UnderlinePosition, fm.UnderlineSize);
    if (strikeOut) DrawBar(layout, origin, extent, fm.StrikeOutPosition, fm.StrikeOutSize);
    // Stops after a whole line; the lines painted so far still go on to become the image.
    if (Cancelled()) break;
  }
  TRef<TDirectBitmap> bitmap = FHelper->EndPaint();
  FillBackground(bitmap.Get(), textColor, backColor, this, &OnCancel);
  if (!ImageFromBitmapHook) return nullptr;
  // Detach gives up the reference held here, whereas RenderGlyphImages passes a plain pointer and
  // keeps the bitmap in its item.
  return ImageFromBitmapHook(bitmap.Detach(), true, imageName);
}

TRef<TImage> TTextProducer::RenderImage(TColorARGB textColor, TColorARGB backColor, float scale) {
  return RenderImageEx(textColor, backColor, scale, false, false, TFloatPoint{0, 0}, u"");
}

void TTextProducer::RenderGlyphImages(TColorARGB textColor, TColorARGB backColor, float scale,
                                      const TFloatPoint& offset, TTxtBmpList& list) {
  if (!FText || !std::isfinite(scale)) return;
  TLayout layout;
  Layout(scale, layout);
  if (!PaintSizeAllowed(std::max(layout.ImageSize.x, 1), std::max(layout.ImageSize.y, 1))) return;
  PrepareHelper(textColor, scale, true);
  FHelper->BeginPaintTransparent(std::max(layout.ImageSize.x, 1), std::max(layout.ImageSize.y, 1));
  std::int32_t word = 0;
  TPath path;
  for (std::int32_t i = 0; i < FText->LineCount; ++i) {
    TFloatPoint origin = LineOrigin(layout, i, offset);
    bool previousMadeItem = false;
    for (std::int32_t g = 0; g < FText->GetGlyphCount(i); ++g) {
      // Inside out, so the first mapped point sets all four sides and an untouched box shows that
      // no point came.
      FBox = TRect{IntMax, IntMax, IntMin, IntMin};
      TVectorGlyphMetrics m;
      FText->GetGlyphInfo(m, i, g);
      FPlacement = TFloatPoint{origin.x + layout.Left + m.X * scale, origin.y + layout.Ascent};
      FText->GetGlyphPath(path, i, g);
      FHelper->DrawPath(path, false);
      if (FBox.left > FBox.right) {
        // Only the first blank after a visible glyph starts a new word: in "ab  cd" the letters
        // get words 0, 0, 1, 1. The end of a line counts up as well, so numbers can have gaps.
        if (previousMadeItem) ++word;
        previousMadeItem = false;
        continue;
      }
      // Mapping the cell corners also widens FBox, so the bitmap covers the cell as well as the
      // outline. This must stay after the blank test, or blanks would pass as glyphs.
      TFloatPoint cellTopLeft =
          FHelper->PointMapper(TPathItem{0, static_cast<float>(-m.Ascent), PathMove});
      TFloatPoint cellBottomRight = FHelper->PointMapper(TPathItem{
          static_cast<float>(m.Advance), static_cast<float>(m.Height - m.Ascent), PathMove});
      auto item = MakeRef<TTxtBmpItem>();
      TDirectBitmap* full = FHelper->Target();
      TRect box{std::max(FBox.left, 0), std::max(FBox.top, 0), std::min(FBox.right, full->Width),
                std::min(FBox.bottom, full->Height)};
      // A glyph wholly outside the picture still gets an item, but without bitmap and image.
      if (box.right > box.left && box.bottom > box.top) {
        auto glyph =
            MakeRef<TDirectBitmap>(box.right - box.left, box.bottom - box.top, PixelFormatA8R8G8B8);
        TRef<TDirectBitmap> paint = FHelper->EndPaint();
        TFColorA clear = ColorToFColorA(textColor & 0x00FFFFFFu);
        for (std::int32_t y = box.top; y < box.bottom; ++y) {
          for (std::int32_t x = box.left; x < box.right; ++x) {
            glyph->Rows32[y - box.top][x - box.left] = paint->Rows32[y][x];
            // Wiping the shared bitmap back to transparent keeps this glyph out of the next one's
            // box, which may overlap it.
            paint->Rows32[y][x] = clear;
          }
        }
        FillBackground(glyph.Get(), textColor, backColor);
        // Reopens the same bitmap for the next glyph. The background went into the copy alone, so
        // this one stays transparent.
        FHelper->BeginPaintBitmap(paint.Get());
        item->Bitmap = glyph;
        if (ImageFromBitmapHook) item->Image = ImageFromBitmapHook(glyph.Get(), false, u"");
      }
      item->Left = box.left;
      item->Top = box.top;
      item->CellTopLeft = cellTopLeft;
      item->CellBottomRight = cellBottomRight;
      item->Line = i;
      item->Word = word;
      item->Glyph = g;
      // The list is not cleared first, so items are added to those already there.
      TxtBmpListAdd(list, item);
      previousMadeItem = true;
    }
    ++word;
    if (Cancelled()) break;
  }
  // Closes the paint, since the next BeginPaint asserts while one is open; the leftover bitmap is
  // dropped.
  FHelper->EndPaint();
  FTrackBox = false;
}

}  // namespace kyv
