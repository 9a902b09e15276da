// A text element whose measurements come from the font services and whose text is drawn by
// them into images, cached per text colour: how drawn forms draw captions.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "image/store/qxImage.h"
#include "text/fonts/qxTextServices.h"
#include "text/layout/qxTextElement.h"

namespace kyv {

class TImageTextElement : public TTextElement {
 public:
  // The count characters of text from the 1-based start.
  TImageTextElement(const std::u16string& text, std::int32_t start, std::int32_t count,
                    const TFontParams& font, std::int32_t direction);

  const std::u16string& Text() const { return FText; }
  // Changing the colours selects (or renders) another cached image; the text stays.
  void SetColors(const TFontColors& colors);

  void GetFontMetrics(TFontMetrics& metrics) override;
  std::pair<std::int32_t, std::int32_t> GetCaretPos(std::int32_t index) override;
  bool IsClusterContinuation(std::int32_t) override { return false; }
  std::int32_t GetUnderlineThickness() override;
  std::int32_t GetUnderlinePosition() override;
  std::int32_t MeasureRange(std::int32_t start, std::int32_t count) override;
  void GetTextExtent(TTextExtent& extent) override;
  TRef<TTextElement> CreateRangeElement(std::int32_t start, std::int32_t count) override;

  // Entry i: the width of the first i + 1 characters, measured for the whole text at once on
  // first request and kept.
  const std::vector<std::int32_t>& PrefixWidths();
  // Entry i: where character i is drawn (TFontUtils::GetCharSpans), measured on first request
  // and kept.
  const std::vector<TCharSpan>& CharSpans();

  std::int32_t ImageCount() const { return FText.empty() ? 0 : 1; }
  // The image of the font's current colours (rendered on first use), most recently used
  // first among three; nil for an empty text.
  TImage* GetImage(std::int32_t index, TPoint& offset);
  std::int32_t CacheCount() const { return FCacheCount; }

 protected:
  void Dispose() override;

 private:
  struct TCacheEntry {
    TRef<TImage> Image;
    TFontColors Key;
  };
  void UnderlineMetrics();

  std::u16string FText;
  TCacheEntry FCache[3];
  std::int32_t FCacheCount = 0;
  TPoint FImageOffset;
  std::int32_t FUnderlinePosition = 0;
  std::int32_t FUnderlineThickness = std::numeric_limits<std::int32_t>::max();
  TFontMetrics FMetrics;
  TTextExtent FExtent;
  std::vector<std::int32_t> FPrefixes;
  std::vector<TCharSpan> FSpans;
  std::uint8_t FFlags = 0;  // bit 0 metrics, bit 1 extent, bit 2 prefix widths, bit 3 spans
};

// Nil when no font services are installed.
TRef<TImageTextElement> CreateImageTextElement(const std::u16string& text, std::int32_t start,
                                               std::int32_t count, const TFontParams& font,
                                               std::int32_t direction);
// Zeros when no font services are installed.
void GetFontMetricsFor(TFontMetrics& metrics, const TFontParams& font);

}  // namespace kyv
