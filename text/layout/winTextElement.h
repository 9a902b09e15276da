// Text elements over the platform's fonts: the text is split into runs of fallback fonts, the
// runs are put into visual order and shaped with the platform's character placement, and the
// element keeps per-character carets and boxes and per-glyph data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/WinFont.h"
#include "text/layout/qxTextElement.h"

namespace kyv {

// One run of characters drawn in one font.
struct TTextRun {
  TFontParams Font;
  std::int32_t Start = 0;  // 0-based
  std::int32_t Length = 0;
  std::int32_t GlyphCount = 0;
  std::int32_t Advance = 0;
  std::uint8_t Covered = 0;
  // 1 when the run is laid out right to left: its level in the whole line is odd.
  std::uint8_t RightToLeft = 0;
};

class TWinTextElement : public TTextElementEx {
 public:
  // Asked whether a fallback run in this font may be used.
  using TAcceptRunHook = std::function<bool(const TFontParams& runFont)>;
  using TAcquireDCHook = std::function<win::HDC()>;
  using TReleaseDCHook = std::function<void(win::HDC)>;

  // A size that is not above 0 becomes 8 points.
  TWinTextElement(const TFontParams& font, std::int32_t direction);

  TAcceptRunHook AcceptRunHook;
  TAcquireDCHook AcquireDC;
  TReleaseDCHook ReleaseDC;

  // Inserts characters start .. start + count - 1 of source before position (1-based), then
  // lays the whole text out again.
  virtual void InsertText(std::int32_t position, const std::u16string& source, std::int32_t start,
                          std::int32_t count);
  const std::u16string& Text() const { return FText; }
  const std::vector<TTextRun>& Runs() const { return FRuns; }
  // Entry i: the caret before character i + 1; the last entry the caret after the text.
  const std::vector<std::int32_t>& Carets() const { return FCarets; }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& CharBoxes() const { return FBoxes; }
  const std::vector<std::int32_t>& CharToGlyph() const { return FCharToGlyph; }

  void GetFontMetrics(TFontMetrics& metrics) override;
  std::pair<std::int32_t, std::int32_t> GetCaretPos(std::int32_t i) override;
  bool IsClusterContinuation(std::int32_t i) override;
  std::int32_t GetUnderlineThickness() override;
  std::int32_t GetUnderlinePosition() override;
  std::int32_t MeasureRange(std::int32_t start, std::int32_t count) override;
  void GetTextExtent(TTextExtent& extent) override;
  TRef<TTextElement> CreateRangeElement(std::int32_t start, std::int32_t count) override;
  void GetInkBounds(std::int32_t x, std::int32_t y, TRect& rect) override;
  std::int32_t GetGlyphCount() override;
  void GetGlyphInfo(std::int32_t n, TGlyphInfo& info) override;

 private:
  class TDC;
  void Relayout();
  void LayoutRuns();
  void OrderRuns(win::HDC dc);
  void LayoutRun(win::HDC dc, TTextRun& run, std::int32_t x, std::int32_t direction);
  // The direction a run is placed in, by itself and again for its glyph infos.
  std::int32_t LayoutDirection(const TTextRun& run) const;
  void UnderlineMetrics();

  // What glyph infos read of a run, placed once on the first request.
  struct TRunGlyphs {
    bool Ready = false;
    std::u16string FontKey;
    std::int32_t Ascent = 0;
    std::int32_t Descent = 0;
    std::vector<std::int32_t> X;  // entry k: the distances of the run's glyphs before glyph k
    // The run's distinct glyphs, sorted, and their widths.
    std::vector<win::WORD> AbcGlyphs;
    std::vector<win::ABC> Abc;
    bool HaveAbc = false;
  };
  const TRunGlyphs& RunGlyphs(std::size_t run);

  std::u16string FText;
  std::vector<TTextRun> FRuns;
  std::vector<TRunGlyphs> FRunGlyphs;
  // Per run in order, and one entry past the last: its first glyph and its x (the advances of
  // the runs before it), so that a glyph's run is found without walking the line.
  std::vector<std::int32_t> FRunFirstGlyph{0};
  std::vector<std::int32_t> FRunX{0};
  TFontMetrics FMetrics;
  TTextExtent FExtent;
  std::vector<std::int32_t> FCarets;
  std::vector<std::pair<std::int32_t, std::int32_t>> FBoxes;
  std::vector<std::int32_t> FCharToGlyph;
  std::vector<win::WORD> FGlyphs;
  std::int32_t FGlyphCount = 0;
  std::vector<std::int32_t> FAdvances;
  std::int32_t FUnderlinePosition = 0;
  std::int32_t FUnderlineThickness = -1;  // not read yet
  // Layout state of one pass.
  std::int32_t FLeft = 0;
  std::int32_t FRight = 0;
};

class TWinFontThread : public TFontThread {
 public:
  // The worker: the families into the list, then a sample laid out in each.
  void Execute();
};

// The size in points at which the font is h pixels high.
float FontSizeForPixelHeight(const TFontParams& font, std::int32_t h);

// Unit start-up: the creator of the font thread (StartTextUnits runs it).
void WinTextElementInitialization();

}  // namespace kyv
