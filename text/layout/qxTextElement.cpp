/*
 * Measures one line of text on top of a few virtual measurements that derived elements supply, and
 * holds the base of the font-listing worker. Range widths go through lazily filled caches, and the
 * fitting search calls them repeatedly while it shrinks a count. Ink and layout rectangles combine
 * the font metrics with the text extent. The worker's list changes under its monitor, and a
 * replaceable factory creates the worker.
 */
#include "text/layout/qxTextElement.h"

#include <algorithm>
#include <atomic>

#include "core/base/kvExceptions.h"

namespace kyv {

TTextElement::TTextElement(const TFontParams& font, std::int32_t direction)
    : FDirection(direction), FFont(font) {}

std::int32_t TTextElement::GetTextWidth() {
  TTextExtent extent;
  GetTextExtent(extent);
  return extent.Advance;
}

std::int32_t TTextElement::GetRangeWidth(std::int32_t start, std::int32_t count) {
  // A range that starts past the end holds no characters.
  if (count <= 0 || FCharCount <= 0 || start > FCharCount) return 0;
  if (start == 1 && count == FCharCount) return GetTextWidth();
  start = std::max(start, 1);
  // The caches take their size from FCharCount on first use, so the count must be settled before
  // then; -1 marks a width not yet measured.
  if (FPrefixWidths.empty()) {
    FPrefixWidths.assign(static_cast<std::size_t>(FCharCount), -1);
    FSuffixWidths.assign(static_cast<std::size_t>(FCharCount), -1);
  }
  count = std::min(count, FCharCount - start + 1);
  KYV_ASSERT(count > 0, "TTextElement.GetRangeWidth: count");
  bool prefix = start == 1;
  // Of 10 characters, start 4 with count 7 ends at 4 + 7 - 1 = 10, so it is a suffix, cached at
  // index 6. A range touching neither end is measured each time.
  bool suffix = start + count - 1 == FCharCount;
  if (prefix && FPrefixWidths[count - 1] > 0) return FPrefixWidths[count - 1];
  if (suffix && FSuffixWidths[count - 1] > 0) return FSuffixWidths[count - 1];
  std::int32_t width = MeasureRange(start, count);
  if (prefix) FPrefixWidths[count - 1] = width;
  if (suffix) FSuffixWidths[count - 1] = width;
  return width;
}

std::int32_t TTextElement::GetFitCount(std::int32_t start, std::int32_t width,
                                       const TBreakFunction& breakFunction) {
  // The inner max keeps the upper bound at 1 for empty text, as std::clamp needs; the count below
  // then comes to 0.
  start = std::clamp(start, 1, std::max(FCharCount, 1));
  std::int32_t result = FCharCount - start + 1;
  if (result <= 0) return 0;
  if (start == 1 && width >= GetTextWidth()) return result;
  // Can end at 0 when not even one character fits.
  while (result > 0 && width < GetRangeWidth(start, result)) {
    std::int32_t next = breakFunction ? breakFunction(this, result, 0) : result - 1;
    // A break function that does not shrink the count would never end the search.
    result = next < result ? next : result - 1;
  }
  return std::max(result, 0);
}

void TTextElement::GetInkBounds(std::int32_t x, std::int32_t y, TRect& rect) {
  TFontMetrics m;
  GetFontMetrics(m);
  TTextExtent e;
  GetTextExtent(e);
  rect.top = y;
  rect.bottom = y + m.Height;
  // A filled background or a line through or under the text covers the whole advance, not just the
  // ink. With x 10, A -2, B 50, C 3, the sides are 8 and 61 rather than 8 and 58.
  if (!FFont.TransparentBack || (FFont.Style & (4 | 8))) {
    rect.left = std::min(x, x + e.A);
    rect.right = std::max(x + e.A + e.B, x + e.A + e.B + e.C);
  } else {
    rect.left = x + e.A;
    rect.right = x + e.A + e.B;
  }
  rect.right += 1;
  // The position is measured upwards from the baseline: ascent 12, position -2 and thickness 1 put
  // the bottom at y + 15 or lower.
  if (FFont.Style & 4)
    rect.bottom =
        std::max(rect.bottom, y + m.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

void TTextElement::GetLayoutRect(std::int32_t x, std::int32_t y, TRect& rect) {
  TFontMetrics m;
  GetFontMetrics(m);
  rect = TRect{x, y, x + GetTextWidth(), y + m.Height};
}

TFontThread::TFontThread() : FFontList(MakeRef<TStringList>()) {
  FFontList->SetIgnoreCase(true);
}

void TFontThread::Stop() {
  Terminate();
  WaitFor();
}

void TFontThread::SetFontList(TStringList* list) {
  Acquire();
  FFontList->FreeObjects(true);
  if (list) FFontList->Assign(list);
  Unlock();
}

void TFontThread::Dispose() {
  if (FFontList) FFontList->FreeObjects(true);
  FFontList.Reset();
  TActiveMonitor::Dispose();
}

namespace {
std::atomic<TFontThreadFactory>& FontThreadFactory() {
  static std::atomic<TFontThreadFactory> factory{nullptr};
  return factory;
}
}  // namespace

TRef<TFontThread> CreateFontThread() {
  // Loaded once, so the test and the call see the same pointer even if another thread replaces it.
  TFontThreadFactory f = FontThreadFactory().load();
  return f ? f() : nullptr;
}

void SetFontThreadFactory(TFontThreadFactory factory) {
  FontThreadFactory().store(factory);
}

std::u16string FontStyleText(std::uint8_t style) {
  // The order follows the style bits: style 5 (1 + 4) gives "Bold,Underline".
  static const char16_t* const names[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  std::u16string text;
  for (int i = 0; i < 4; ++i) {
    if (!(style & (1 << i))) continue;
    if (!text.empty()) text += u',';
    text += names[i];
  }
  return text;
}

}  // namespace kyv
