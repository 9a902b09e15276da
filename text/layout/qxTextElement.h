// A text element: one line of text measured in one requested font. It knows the advance, the
// ink extent, the widths of character ranges (prefixes and suffixes cached), how many characters
// fit into a width, and caret positions; the glyph-bearing form also hands out its glyphs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/base/qxMonitors.h"
#include "core/containers/qxStrings.h"
#include "core/values/qxColorTypes.h"
#include "text/fonts/qxTextServices.h"

namespace kyv {

// In the manner of ABC widths: A from the origin to the leftmost ink (may be negative), B the
// ink width, C from the rightmost ink to the end of the advance, and the advance.
struct TTextExtent {
  std::int32_t A = 0;
  std::int32_t B = 0;
  std::int32_t C = 0;
  std::int32_t Advance = 0;
};

// Directions: the text starts inside U+202A, U+202B, U+202D or U+202E.
constexpr std::int32_t tdNone = 0;
constexpr std::int32_t tdLeftToRightEmbedding = 1;
constexpr std::int32_t tdRightToLeftEmbedding = 2;
constexpr std::int32_t tdLeftToRightOverride = 3;
constexpr std::int32_t tdRightToLeftOverride = 4;

class TTextElement;
// Asked with (element, count, flag 0): the count to try next.
using TBreakFunction =
    std::function<std::int32_t(TTextElement* element, std::int32_t count, std::int32_t flag)>;

class TTextElement : public TRefObject {
 public:
  TTextElement(const TFontParams& font, std::int32_t direction);

  const TFontParams& Font() const { return FFont; }
  std::int32_t Direction() const { return FDirection; }
  std::int32_t CharCount() const { return FCharCount; }

  std::int32_t GetTextWidth();
  // Width of characters start .. start + count - 1 (1-based), through the caches.
  std::int32_t GetRangeWidth(std::int32_t start, std::int32_t count);

  virtual void GetFontMetrics(TFontMetrics& metrics) = 0;
  // (caret x before character i, caret x after it).
  virtual std::pair<std::int32_t, std::int32_t> GetCaretPos(std::int32_t i) = 0;
  virtual bool IsClusterContinuation(std::int32_t i) = 0;
  virtual std::int32_t GetUnderlineThickness() = 0;
  virtual std::int32_t GetUnderlinePosition() = 0;
  virtual std::int32_t MeasureRange(std::int32_t start, std::int32_t count) = 0;
  virtual void GetTextExtent(TTextExtent& extent) = 0;
  virtual std::int32_t GetFitCount(std::int32_t start, std::int32_t width,
                                   const TBreakFunction& breakFunction);
  virtual TRef<TTextElement> CreateRangeElement(std::int32_t start, std::int32_t count) = 0;
  virtual void GetInkBounds(std::int32_t x, std::int32_t y, TRect& rect);
  virtual void GetLayoutRect(std::int32_t x, std::int32_t y, TRect& rect);

 protected:
  std::vector<std::int32_t> FPrefixWidths;
  std::vector<std::int32_t> FSuffixWidths;
  std::int32_t FDirection = 0;
  std::int32_t FCharCount = 0;
  TFontParams FFont;
};

// The font key, glyph index, size and metrics of one glyph, and its x in the line.
struct TGlyphInfo {
  std::u16string FontKey;
  std::uint16_t Glyph = 0;
  float Size = 0;
  std::int32_t A = 0;
  std::int32_t B = 0;
  std::int32_t C = 0;
  std::int32_t Advance = 0;
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t Height = 0;
  std::int32_t Reserved[3] = {};
  std::int32_t X = 0;
};

class TTextElementEx : public TTextElement {
 public:
  using TTextElement::TTextElement;
  virtual std::int32_t GetGlyphCount() = 0;
  virtual void GetGlyphInfo(std::int32_t n, TGlyphInfo& info) = 0;
};

// What the font list knows of a family.
class TFontInfo : public TRefObject {
 public:
  std::u16string FaceName;
  bool Scalable = false;
  bool FixedPitch = false;
};

// A worker that lists the installed font families and lays out a sample in each, so that the
// fallback caches are warm.
class TFontThread : public TActiveMonitor {
 public:
  TFontThread();
  // Requests termination and waits for the worker.
  virtual void Stop();
  // Copies the list (its objects pass to the thread's list) under the monitor.
  void SetFontList(TStringList* list);
  // The families and their TFontInfo objects; read under the monitor.
  TStringList* FontList() const { return FFontList.Get(); }

 protected:
  void Dispose() override;

 private:
  TRef<TStringList> FFontList;
};

using TFontThreadFactory = TRef<TFontThread> (*)();
// Makes and starts a font thread; nil when none is installed.
TRef<TFontThread> CreateFontThread();
void SetFontThreadFactory(TFontThreadFactory factory);

// "Bold", "Italic", "Underline", "StrikeOut" for the set bits, joined by commas.
std::u16string FontStyleText(std::uint8_t style);

}  // namespace kyv
