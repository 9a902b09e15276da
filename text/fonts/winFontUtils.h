// The font services over the platform's fonts, and the helpers behind every text measurement:
// the screen's DPI, font records to logical fonts and back, font handles, text metrics, text
// extents with overhangs, text colours on a device context, and a DIB that counts its live
// instances.
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmaps/FastDIB.h"
#include "platform/gdi/WinFont.h"
#include "text/fonts/qxTextServices.h"

namespace kyv {

// The text measure record: total width (with the overhangs), height, left overhang, inner
// width, right overhang, ascent, descent. Overhangs are 0 or negative.
struct TTextMeasure {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t LeftOverhang = 0;
  std::int32_t InnerWidth = 0;
  std::int32_t RightOverhang = 0;
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
};

// Style bits of TFontParams.Style.
constexpr std::uint8_t fsBold = 1;
constexpr std::uint8_t fsItalic = 2;
constexpr std::uint8_t fsUnderline = 4;
constexpr std::uint8_t fsStrikeOut = 8;

// The screen's vertical pixels per logical inch.
std::int32_t ScreenDpiY();
// False, with the name replaced by "Arial", for a name of 32 characters or more.
bool FontParamsToLogFont(win::LOGFONTW& logFont, std::int32_t dpi, const std::u16string& name,
                         float size, std::uint8_t style);
void LogFontToFontParams(const win::LOGFONTW& logFont, std::int32_t dpi, TFontParams& font);
// A name too long for a logical font gets the default face (as FontParamsToLogFont puts it);
// a size that is not finite gives no font (nil, logged).
win::HFONT CreateFontFor(const std::u16string& name, std::int32_t dpi, float size,
                         std::uint8_t style);
// At the screen's vertical DPI; the caller deletes the handle.
win::HFONT GetFontHandle(const TFontParams& font);
win::ABC GetCharABC(win::HDC dc, char16_t c);
TTextMetricsRec GetDCTextMetrics(win::HDC dc);
TTextMetricsRec MeasureFontMetrics(const TFontParams& font);
// start is 1-based; count is clamped to the text.
std::int32_t GetTextWidthWithOverhangs(win::HDC dc, const std::u16string& text, std::int32_t start,
                                       std::int32_t count, std::int32_t& leftOverhang,
                                       std::int32_t& rightOverhang);
void MeasureTextOnDC(TTextMeasure& measure, win::HDC dc, const std::u16string& text,
                     std::int32_t start, std::int32_t count);
void MeasureText(TTextMeasure& measure, const TFontParams& font, const std::u16string& text,
                 std::int32_t start, std::int32_t count);
void ApplyTextColors(win::HDC dc, const TFontParams& font);
void GetTextBounds(TFontUtils* services, TRect& rect, const TFontParams& font,
                   const std::u16string& text, std::int32_t start, std::int32_t count);
// The desktop's message font, with the button text and face colours, transparent flag off;
// "MS Sans Serif" 8.25 points when the system cannot say.
void GetSystemUIFont(TFontParams& font);

// The screen's device context with a font selected, both given back at the end of the scope.
// When the font cannot be made there is no context (DC() is nil), so that every measurement
// on it fails instead of answering for the context's default font.
class TScreenFont {
 public:
  explicit TScreenFont(const TFontParams& font);
  ~TScreenFont();
  TScreenFont(const TScreenFont&) = delete;
  TScreenFont& operator=(const TScreenFont&) = delete;
  win::HDC DC() const { return FDC; }

 private:
  win::HDC FDC;
  win::HFONT FFont;
  win::HGDIOBJ FOld = nullptr;
};

// A DIB that counts the live instances of its class.
class TCountDib : public TFastDIB {
 public:
  TCountDib();

 protected:
  void Dispose() override;
};
std::int32_t LiveCountDibs();
TRef<TDibBitmap> CreateCountDibBitmap(std::int32_t width, std::int32_t height, std::int32_t bits);

class TWinFontUtils : public TFontUtils {
 public:
  void GetDefaultFontParams(TFontParams& font) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;
  void GetUnderlineMetrics(const TFontParams& font, std::int32_t& position,
                           std::int32_t& size) override;
  void GetPrefixWidths(const TFontParams& font, const std::u16string& text, std::int32_t start,
                       std::int32_t count, std::vector<std::int32_t>& widths) override;
  void GetCharSpans(const TFontParams& font, const std::u16string& text, std::int32_t start,
                    std::int32_t count, std::vector<TCharSpan>& spans) override;
  std::int32_t GetTextWidthEx(const TFontParams& font, const std::u16string& text,
                              std::int32_t start, std::int32_t count, std::int32_t& leftOverhang,
                              std::int32_t& rightOverhang) override;
  TRef<TImage> RenderTextImage(const TFontParams& font, const std::u16string& text,
                               std::int32_t start, std::int32_t count, TPoint& position) override;
};

// Unit start-up: installs the global font services (StartTextUnits runs it).
void FontUtilsInitialization();

}  // namespace kyv
