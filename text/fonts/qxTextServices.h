// The font services every text path shares: the default font, font and underline metrics,
// text widths and a piece of text rendered into an image; one global instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TImage;

// Ascent, descent and height in pixels, then three integers that stay 0.
struct TFontMetrics {
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t Height = 0;
  std::int32_t Reserved[3] = {};
};

// Where one character is drawn: from Left to Right, relative to its text's origin. A character
// of a right-to-left run is read from its Right edge to its Left one, so the caret before it
// stands at Right and the caret after it at Left.
struct TCharSpan {
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  bool RightToLeft = false;
};

class TFontUtils : public TRefObject {
 public:
  // "Arial", 9 points, no style, black on white, transparent background.
  virtual void GetDefaultFontParams(TFontParams& font);
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& font, std::int32_t& position,
                                   std::int32_t& size) = 0;
  // start is 1-based.
  virtual std::int32_t GetTextWidth(const TFontParams& font, const std::u16string& text,
                                    std::int32_t start, std::int32_t count);
  // widths[i]: GetTextWidth of the first i + 1 characters of the range, for every i, as one
  // request (for hit testing and carets along a long line). This form measures each prefix.
  virtual void GetPrefixWidths(const TFontParams& font, const std::u16string& text,
                               std::int32_t start, std::int32_t count,
                               std::vector<std::int32_t>& widths);
  // spans[i]: where the glyphs that draw character i of the range stand when the range is
  // drawn as one line (the characters of one cluster share its glyphs), in the order of the
  // text, with the direction of the run that draws it. Right-to-left text is drawn in the other
  // order, so a character's place is not the width of the characters before it. This form puts
  // the characters side by side from the left, all left to right.
  virtual void GetCharSpans(const TFontParams& font, const std::u16string& text, std::int32_t start,
                            std::int32_t count, std::vector<TCharSpan>& spans);
  virtual std::int32_t GetTextWidthEx(const TFontParams& font, const std::u16string& text,
                                      std::int32_t start, std::int32_t count,
                                      std::int32_t& leftOverhang, std::int32_t& rightOverhang) = 0;
  // The range drawn into an image, and where its top-left corner lies relative to the text
  // origin; nil for an empty range.
  virtual TRef<TImage> RenderTextImage(const TFontParams& font, const std::u16string& text,
                                       std::int32_t start, std::int32_t count,
                                       TPoint& position) = 0;
};

// The installed services, nil before start-up; callers that find none use their own defaults.
TFontUtils* GetFontUtils();
void SetFontUtils(TRef<TFontUtils> services);

}  // namespace kyv
