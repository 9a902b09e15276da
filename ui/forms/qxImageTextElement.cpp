/*
 * Measures one run of text through the font services and keeps the answers, marked by bits in
 * FFlags or a sentinel, so that repeated questions cost little. Text and font are settled at
 * construction; SetColors touches only the colours, so the measurements stay and GetImage merely
 * picks or renders another cached image. Ranges and caret positions are not kept and go to the
 * services on each call. Without font services the measurements come out as zeros.
 */
#include "ui/forms/qxImageTextElement.h"

#include <algorithm>

#include "text/fonts/qxTextServices.h"

namespace kyv {

TImageTextElement::TImageTextElement(const std::u16string& text, std::int32_t start,
                                     std::int32_t count, const TFontParams& font,
                                     std::int32_t direction)
    : TTextElement(font, direction) {
  auto length = static_cast<std::int32_t>(text.size());
  start = std::max(start, 1);
  // The inner max keeps the upper limit at zero or more, as std::clamp requires. In a text of 5,
  // start 4 with count 10 leaves 2 characters; start 9 leaves none, and the test below then skips
  // substr, which throws for a position past the end.
  count = std::clamp(count, 0, std::max(length - start + 1, 0));
  if (count > 0)
    FText = text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
  FCharCount = static_cast<std::int32_t>(FText.size());
}

void TImageTextElement::Dispose() {
  for (auto& entry : FCache) entry.Image.Reset();
  TTextElement::Dispose();
}

void TImageTextElement::SetColors(const TFontColors& colors) {
  FFont.TextColor = colors.TextColor;
  FFont.BackColor = colors.BackColor;
  FFont.TransparentBack = colors.TransparentBack;
}

void TImageTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (!(FFlags & 1)) {
    GetFontMetricsFor(FMetrics, FFont);
    FFlags |= 1;
  }
  metrics = FMetrics;
}

// The second value is the width of the first index characters, the first that of one character
// fewer: index 3 measures 3 and 2 characters. At index 0 both are the same.
std::pair<std::int32_t, std::int32_t> TImageTextElement::GetCaretPos(std::int32_t index) {
  index = std::clamp(index, 0, FCharCount);
  std::int32_t x2 = MeasureRange(1, index);
  std::int32_t x1 = index == 0 ? x2 : MeasureRange(1, index - 1);
  return {x1, x2};
}

void TImageTextElement::UnderlineMetrics() {
  // The largest integer marks "not asked yet". Both fields are zeroed before the services are
  // asked, so the question is put only once.
  if (FUnderlineThickness != std::numeric_limits<std::int32_t>::max()) return;
  FUnderlinePosition = FUnderlineThickness = 0;
  if (TFontUtils* services = GetFontUtils())
    services->GetUnderlineMetrics(FFont, FUnderlinePosition, FUnderlineThickness);
}

std::int32_t TImageTextElement::GetUnderlineThickness() {
  UnderlineMetrics();
  return FUnderlineThickness;
}

std::int32_t TImageTextElement::GetUnderlinePosition() {
  UnderlineMetrics();
  return FUnderlinePosition;
}

std::int32_t TImageTextElement::MeasureRange(std::int32_t start, std::int32_t count) {
  TFontUtils* services = GetFontUtils();
  return services ? services->GetTextWidth(FFont, FText, start, count) : 0;
}

void TImageTextElement::GetTextExtent(TTextExtent& extent) {
  if (!(FFlags & 2)) {
    FExtent = TTextExtent();
    if (TFontUtils* services = GetFontUtils()) {
      std::int32_t a = 0, c = 0;
      FExtent.Advance = services->GetTextWidthEx(FFont, FText, 1, FCharCount, a, c);
      FExtent.A = a;
      FExtent.C = c;
      // B is what remains of the advance: with an advance of 50, A of -1 and C of 2 it is 49.
      FExtent.B = FExtent.Advance - a - c;
    }
    FFlags |= 2;
  }
  extent = FExtent;
}

const std::vector<std::int32_t>& TImageTextElement::PrefixWidths() {
  if (!(FFlags & 4)) {
    FPrefixes.clear();
    if (TFontUtils* services = GetFontUtils())
      services->GetPrefixWidths(FFont, FText, 1, FCharCount, FPrefixes);
    // Forces one entry per character whatever the services delivered, so callers may index up to
    // FCharCount - 1.
    FPrefixes.resize(static_cast<std::size_t>(FCharCount), 0);
    FFlags |= 4;
  }
  return FPrefixes;
}

const std::vector<TCharSpan>& TImageTextElement::CharSpans() {
  if (!(FFlags & 8)) {
    FSpans.clear();
    if (TFontUtils* services = GetFontUtils())
      services->GetCharSpans(FFont, FText, 1, FCharCount, FSpans);
    FSpans.resize(static_cast<std::size_t>(FCharCount));
    FFlags |= 8;
  }
  return FSpans;
}

// start counts within this element's own text, not the text it was cut from; the constructor
// clamps the range.
TRef<TTextElement> TImageTextElement::CreateRangeElement(std::int32_t start, std::int32_t count) {
  return MakeRef<TImageTextElement>(FText, start, count, FFont, FDirection);
}

TImage* TImageTextElement::GetImage(std::int32_t, TPoint& offset) {
  offset = TPoint{0, 0};
  if (FText.empty()) return nullptr;
  TFontColors key = FFont.Colors();
  std::int32_t found = -1;
  for (std::int32_t i = 0; i < FCacheCount && found < 0; ++i)
    if (SameFontColors(FCache[i].Key, key)) found = i;
  if (found > 0) {
    // Most recently used first.
    std::rotate(FCache, FCache + found, FCache + found + 1);
  } else if (found < 0) {
    if (FCacheCount < 3) {
      // Brings the first free slot to the front and moves the used ones back: A, B, free becomes
      // free, A, B.
      std::rotate(FCache, FCache + FCacheCount, FCache + FCacheCount + 1);
      ++FCacheCount;
    } else {
      // With all three in use, the last, least recently used entry comes to the front and is
      // overwritten below. Its image is released there, so a pointer returned earlier must not be
      // kept across calls.
      std::rotate(FCache, FCache + 2, FCache + 3);
    }
    FCache[0].Image.Reset();
    FCache[0].Key = key;
  }
  // An entry left without an image is rendered again at the next request for its colours.
  if (!FCache[0].Image) {
    if (TFontUtils* services = GetFontUtils())
      FCache[0].Image = services->RenderTextImage(FFont, FText, 1, FCharCount, FImageOffset);
  }
  offset = FImageOffset;
  return FCache[0].Image.Get();
}

TRef<TImageTextElement> CreateImageTextElement(const std::u16string& text, std::int32_t start,
                                               std::int32_t count, const TFontParams& font,
                                               std::int32_t direction) {
  if (!GetFontUtils()) return nullptr;
  return MakeRef<TImageTextElement>(text, start, count, font, direction);
}

void GetFontMetricsFor(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics();
  if (TFontUtils* services = GetFontUtils()) services->GetFontMetrics(metrics, font);
}

}  // namespace kyv
