#include "text/fonts/winFontUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/logs/kvLog.h"
#include "core/os/winScreenDpi.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinUser.h"
#include "text/fonts/winFontSubstitute.h"

namespace kyv {

namespace {

// More live counted DIBs than this and a text image moves into plain memory, so that a show
// with many texts does not run the process out of GDI objects.
constexpr std::int32_t MaxLiveCountDibs = 200;
// The largest magnitude of a logical font's height; its negation still fits.
constexpr double MaxLogFontHeight = 2147483647.0;
// Text images larger than this many pixels are not made.
constexpr std::int64_t MaxTextImagePixels = std::int64_t(1) << 26;

std::atomic<std::int32_t>& CountDibs() {
  static std::atomic<std::int32_t> count{0};
  return count;
}

// Clamps a 1-based range to the text; false when nothing remains.
bool ClampRange(const std::u16string& text, std::int32_t& start, std::int32_t& count) {
  if (start < 1) start = 1;
  auto length = static_cast<std::int32_t>(text.size());
  if (start > length) return false;
  count = std::min(count, length - start + 1);
  return count > 0;
}

std::uint8_t Clamp255(double v) {
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
}

// Alpha from the difference of each pixel to the background, towards the text colour.
void DeriveAlpha(TFastDIB& dib, const TFColor& back, const TFColor& text) {
  for (std::int32_t y = 0; y < dib.AbsHeight; ++y) {
    TFColorA* row = dib.Row32(y);
    for (std::int32_t x = 0; x < dib.Width(); ++x) {
      TFColorA& p = row[x];
      if (p.B == back.B && p.G == back.G && p.R == back.R) {
        p = TFColorA{0, 0, 0, 0};
        continue;
      }
      if (p.B == text.B && p.G == text.G && p.R == text.R) {
        p.A = 255;
        continue;
      }
      auto estimate = [](int c, int bg) -> double {
        if (c > bg) return std::round((c - bg) * 255.0 / (255 - bg));
        if (c < bg) return std::round((bg - c) * 255.0 / bg);
        return 0;
      };
      double alpha =
          std::max({0.0, estimate(p.B, back.B), estimate(p.G, back.G), estimate(p.R, back.R)});
      if (alpha <= 0) {
        p = TFColorA{0, 0, 0, 0};
        continue;
      }
      auto channel = [alpha](int c, int bg) { return Clamp255((c - bg) * 255.0 / alpha + bg); };
      p = TFColorA{channel(p.B, back.B), channel(p.G, back.G), channel(p.R, back.R),
                   Clamp255(alpha)};
    }
  }
}

// A piece of a text drawn in one font, with its extent in that font.
struct TFontRun {
  TFontParams Font;
  std::int32_t Start = 0;  // 1-based
  std::int32_t Count = 0;
  std::int32_t Extent = 0;
  win::UINT Key = 0;  // where it stands in the line's visual order
  // Entry i: the width of the run's first i + 1 characters in its font, measured with the
  // extent, so that the prefixes of a long line are not laid out a second time.
  std::shared_ptr<const std::vector<std::int32_t>> Widths;
};

// The runs of a range in the fonts that draw their characters, as the font fallback hands them
// to text elements, in visual order; none when the requested font draws the whole range (or
// nothing does).
std::vector<TFontRun> SplitIntoRuns(const TFontParams& font, const std::u16string& text,
                                    std::int32_t start, std::int32_t count) {
  std::vector<TFontRun> runs;
  TFontReplacer* replacer = GetFontReplacer();
  if (!replacer || replacer->Covers(font, text, start, count)) return runs;
  bool other = false;
  replacer->Split(text, start, count, font,
                  [&](const std::u16string&, std::int32_t first, std::int32_t length,
                      const TFontParams& runFont, bool covered, bool& accepted) {
                    accepted = true;
                    // Characters no font covers keep the requested font's missing glyph.
                    TFontRun run;
                    run.Font = covered ? runFont : font;
                    run.Start = first;
                    run.Count = length;
                    other = other || !SameFontFace(run.Font, font) || run.Font.Size != font.Size;
                    runs.push_back(run);
                  });
  if (!other) return {};
  std::vector<win::UINT> order(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) order[i] = static_cast<win::UINT>(i);
  if (MayReorder(text, start, count)) {
    TScreenFont screen(font);
    win::GCP_RESULTSW r;
    r.lpOrder = order.data();
    if (screen.DC())
      win::GetCharacterPlacementW(screen.DC(), text.data() + start - 1, count, 0, &r,
                                  win::GCP_REORDER);
  }
  for (TFontRun& run : runs) {
    TScreenFont screen(run.Font);
    win::SIZE extent{};
    auto widths = std::make_shared<std::vector<std::int32_t>>(static_cast<std::size_t>(run.Count));
    if (screen.DC() && win::GetTextExtentExPointW(screen.DC(), text.data() + run.Start - 1,
                                                  run.Count, 0, nullptr, widths->data(), &extent))
      run.Extent = extent.cx;
    else
      std::fill(widths->begin(), widths->end(), 0);
    run.Widths = std::move(widths);
    run.Key = std::min(order[run.Start - start], order[run.Start - start + run.Count - 1]);
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const TFontRun& a, const TFontRun& b) { return a.Key < b.Key; });
  return runs;
}

// The runs of the texts measured last. A control's text is measured, measured by prefixes and
// rendered for one change, and a message box measures its lines before it paints them: each
// would otherwise ask the fallback again, whose coverage check alone looks at every character
// and shapes the text when a character is missing from the face's map.
class TFallbackRunsCache {
 public:
  std::vector<TFontRun> Runs(const TFontParams& font, const std::u16string& text,
                             std::int32_t start, std::int32_t count) {
    TEntry key;
    key.Replacer = TRef<TFontReplacer>(GetFontReplacer());
    key.Dpi = ScreenDpiY();
    key.Name = font.Name;
    key.Size = font.Size;
    key.Style = font.Style;
    key.Text = text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
    key.Hash = std::hash<std::u16string>()(key.Text) ^ std::hash<std::u16string>()(key.Name);
    {
      std::lock_guard guard(FLock);
      for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (!it->Matches(key)) continue;
        FEntries.splice(FEntries.begin(), FEntries, it);
        return Positioned(it->Runs, font, start);
      }
    }
    key.Runs = SplitIntoRuns(font, key.Text, 1, count);
    std::vector<TFontRun> runs = Positioned(key.Runs, font, start);
    std::lock_guard guard(FLock);
    FHeld += key.Text.size();
    FEntries.push_front(std::move(key));
    while (FEntries.size() > MaxEntries || (FHeld > MaxHeldChars && FEntries.size() > 1)) {
      FHeld -= FEntries.back().Text.size();
      FEntries.pop_back();
    }
    return runs;
  }

 private:
  // Room for every line of a long message and the texts of a form, and for a pasted
  // megabyte beside them.
  static constexpr std::size_t MaxEntries = 256;
  static constexpr std::size_t MaxHeldChars = std::size_t(4) << 20;

  struct TEntry {
    TRef<TFontReplacer> Replacer;  // held, so that another one made later never matches
    std::int32_t Dpi = 0;
    std::u16string Name;
    float Size = 0;
    std::uint8_t Style = 0;
    std::u16string Text;
    std::size_t Hash = 0;
    std::vector<TFontRun> Runs;  // starts counted from the text's first character

    bool Matches(const TEntry& k) const {
      return Hash == k.Hash && Replacer.Get() == k.Replacer.Get() && Dpi == k.Dpi &&
             SameFontFace(*this, k) && Text == k.Text;
    }
  };

  // The runs moved to the range's start, in the asked font's colours.
  static std::vector<TFontRun> Positioned(std::vector<TFontRun> runs, const TFontParams& font,
                                          std::int32_t start) {
    for (TFontRun& run : runs) {
      run.Start += start - 1;
      run.Font.TextColor = font.TextColor;
      run.Font.BackColor = font.BackColor;
      run.Font.TransparentBack = font.TransparentBack;
    }
    return runs;
  }

  std::mutex FLock;
  std::list<TEntry> FEntries;
  std::size_t FHeld = 0;
};

std::vector<TFontRun> FallbackRuns(const TFontParams& font, const std::u16string& text,
                                   std::int32_t start, std::int32_t count) {
  static TFallbackRunsCache* cache = new TFallbackRunsCache;  // lives for the whole run
  return cache->Runs(font, text, start, count);
}

// The font that draws a character of the runs.
const TFontParams& RunFontAt(const std::vector<TFontRun>& runs, std::int32_t position) {
  for (const TFontRun& run : runs)
    if (position >= run.Start && position < run.Start + run.Count) return run.Font;
  return runs.front().Font;
}

}  // namespace

std::int32_t ScreenDpiY() {
  std::int32_t x = 0, y = 0;
  GetScreenDpi(x, y, false);
  return y > 0 ? y : 96;
}

bool FontParamsToLogFont(win::LOGFONTW& logFont, std::int32_t dpi, const std::u16string& name,
                         float size, std::uint8_t style) {
  logFont = win::LOGFONTW();
  // Sizes beyond what a 32-bit height holds take the largest height instead of wrapping round
  // to a small or opposite one; the platform caps the pixel size further.
  double height = std::round(dpi * static_cast<double>(size) / 72);
  if (std::isnan(height)) height = 0;
  logFont.lfHeight =
      -static_cast<win::LONG>(std::clamp(height, -MaxLogFontHeight, MaxLogFontHeight));
  logFont.lfWidth = 0;
  logFont.lfWeight = (style & fsBold) ? win::FW_BOLD : 0;
  logFont.lfItalic = (style & fsItalic) ? 1 : 0;
  logFont.lfUnderline = (style & fsUnderline) ? 1 : 0;
  logFont.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  logFont.lfCharSet = win::DEFAULT_CHARSET;
  logFont.lfQuality = win::PROOF_QUALITY;
  bool fits = name.size() < win::LF_FACESIZE;
  std::u16string face = fits ? name : u"Arial";
  std::copy(face.begin(), face.end(), logFont.lfFaceName);
  return fits;
}

void LogFontToFontParams(const win::LOGFONTW& logFont, std::int32_t dpi, TFontParams& font) {
  font.Name.clear();
  for (int i = 0; i < win::LF_FACESIZE && logFont.lfFaceName[i]; ++i)
    font.Name += logFont.lfFaceName[i];
  font.Size =
      static_cast<float>(-static_cast<double>(logFont.lfHeight) * 72 / (dpi > 0 ? dpi : 96));
  std::uint8_t style = 0;
  if (logFont.lfWeight >= win::FW_BOLD) style |= fsBold;
  if (logFont.lfItalic) style |= fsItalic;
  if (logFont.lfUnderline) style |= fsUnderline;
  if (logFont.lfStrikeOut) style |= fsStrikeOut;
  font.Style = style;
}

win::HFONT CreateFontFor(const std::u16string& name, std::int32_t dpi, float size,
                         std::uint8_t style) {
  // A size that is no number has no pixel height; measuring it in some default size instead
  // would hide the fault, so no font is made and every measurement answers nothing.
  if (!std::isfinite(size)) {
    LogWrite(u"Invalid font size for " + name);
    return nullptr;
  }
  // A family name too long for a logical font is drawn in the default face the conversion
  // put in its place: shows store whatever name their author typed.
  win::LOGFONTW lf;
  FontParamsToLogFont(lf, dpi, name, size, style);
  return win::CreateFontIndirectW(&lf);
}

win::HFONT GetFontHandle(const TFontParams& font) {
  return CreateFontFor(font.Name, ScreenDpiY(), font.Size, font.Style);
}

win::ABC GetCharABC(win::HDC dc, char16_t c) {
  win::ABC abc;
  if (!win::GetCharABCWidthsW(dc, c, c, &abc)) abc = win::ABC();
  return abc;
}

TTextMetricsRec GetDCTextMetrics(win::HDC dc) {
  win::TEXTMETRICA tm;
  if (!win::GetTextMetricsA(dc, &tm)) return {};
  return {tm.tmAscent, tm.tmDescent, tm.tmHeight};
}

TTextMetricsRec MeasureFontMetrics(const TFontParams& font) {
  TScreenFont screen(font);
  return GetDCTextMetrics(screen.DC());
}

std::int32_t GetTextWidthWithOverhangs(win::HDC dc, const std::u16string& text, std::int32_t start,
                                       std::int32_t count, std::int32_t& leftOverhang,
                                       std::int32_t& rightOverhang) {
  leftOverhang = rightOverhang = 0;
  if (!ClampRange(text, start, count)) return 0;
  win::ABC first = GetCharABC(dc, text[start - 1]);
  win::ABC last = GetCharABC(dc, text[start + count - 2]);
  win::SIZE extent;
  if (!win::GetTextExtentPoint32W(dc, text.data() + start - 1, count, &extent)) extent = {};
  std::int32_t width = extent.cx;
  if (first.abcA < 0) {
    leftOverhang = first.abcA;
    width -= first.abcA;
  }
  if (last.abcC < 0) {
    rightOverhang = last.abcC;
    width -= last.abcC;
  }
  return width;
}

void MeasureTextOnDC(TTextMeasure& measure, win::HDC dc, const std::u16string& text,
                     std::int32_t start, std::int32_t count) {
  measure = TTextMeasure();
  measure.Width = GetTextWidthWithOverhangs(dc, text, start, count, measure.LeftOverhang,
                                            measure.RightOverhang);
  // The overhangs are 0 or negative, so each step widens: the text bounds end at the inner
  // width, which must reach past the ink a slanted last character puts beyond its advance.
  measure.InnerWidth = measure.Width - measure.LeftOverhang - measure.RightOverhang;
  TTextMetricsRec m = GetDCTextMetrics(dc);
  measure.Height = m.Height;
  measure.Ascent = m.Ascent;
  measure.Descent = m.Descent;
}

void MeasureText(TTextMeasure& measure, const TFontParams& font, const std::u16string& text,
                 std::int32_t start, std::int32_t count) {
  TScreenFont screen(font);
  MeasureTextOnDC(measure, screen.DC(), text, start, count);
  if (!ClampRange(text, start, count)) return;
  const std::vector<TFontRun> runs = FallbackRuns(font, text, start, count);
  if (runs.empty()) return;
  // The runs side by side; the overhangs those of the first and last character in the fonts
  // that draw them; the line's height that of the requested font, to which the fallback faces
  // are fitted.
  std::int64_t total = 0;
  for (const TFontRun& run : runs) total += run.Extent;
  TScreenFont first(RunFontAt(runs, start));
  TScreenFont last(RunFontAt(runs, start + count - 1));
  measure.LeftOverhang = std::min(0, GetCharABC(first.DC(), text[start - 1]).abcA);
  measure.RightOverhang = std::min(0, GetCharABC(last.DC(), text[start + count - 2]).abcC);
  measure.Width = static_cast<std::int32_t>(
      std::min<std::int64_t>(total - measure.LeftOverhang - measure.RightOverhang, INT32_MAX));
  measure.InnerWidth = measure.Width - measure.LeftOverhang - measure.RightOverhang;
}

void ApplyTextColors(win::HDC dc, const TFontParams& font) {
  win::SetTextColor(dc, FColorToColorRef(font.TextColor));
  if (font.TransparentBack) {
    win::SetBkMode(dc, win::TRANSPARENT);
  } else {
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, FColorToColorRef(font.BackColor));
  }
}

void GetTextBounds(TFontUtils* services, TRect& rect, const TFontParams& font,
                   const std::u16string& text, std::int32_t start, std::int32_t count) {
  TTextMeasure m;
  MeasureText(m, font, text, start, count);
  rect = TRect{0, 0, 0, m.Height};
  if (font.TransparentBack && !(font.Style & (fsUnderline | fsStrikeOut))) {
    rect.left = m.LeftOverhang;
    rect.right = m.InnerWidth;
  } else {
    rect.left = std::min(m.LeftOverhang, 0);
    rect.right = m.LeftOverhang + m.InnerWidth;
    if (m.RightOverhang > 0) rect.right += m.RightOverhang;
  }
  rect.right += 1;
  if ((font.Style & fsUnderline) && services) {
    std::int32_t position = 0, size = 0;
    services->GetUnderlineMetrics(font, position, size);
    rect.bottom = std::max(rect.bottom, m.Ascent + size - position);
  }
}

void GetSystemUIFont(TFontParams& font) {
  win::NONCLIENTMETRICSA metrics;
  metrics.cbSize = sizeof(metrics);
  if (win::SystemParametersInfoA(win::SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    win::LOGFONTW wide;
    const win::LOGFONTA& narrow = metrics.lfMessageFont;
    wide.lfHeight = narrow.lfHeight;
    wide.lfWidth = narrow.lfWidth;
    wide.lfWeight = narrow.lfWeight;
    wide.lfItalic = narrow.lfItalic;
    wide.lfUnderline = narrow.lfUnderline;
    wide.lfStrikeOut = narrow.lfStrikeOut;
    wide.lfCharSet = narrow.lfCharSet;
    for (int i = 0; i < win::LF_FACESIZE; ++i)
      wide.lfFaceName[i] = static_cast<unsigned char>(narrow.lfFaceName[i]);
    LogFontToFontParams(wide, ScreenDpiY(), font);
  } else {
    font.Name = u"MS Sans Serif";
    font.Size = 8.25f;
    font.Style = 0;
  }
  font.TextColor = ColorRefToFColor(win::GetSysColor(win::COLOR_BTNTEXT));
  font.BackColor = ColorRefToFColor(win::GetSysColor(win::COLOR_BTNFACE));
  font.TransparentBack = false;
}

TCountDib::TCountDib() {
  ++CountDibs();
}

void TCountDib::Dispose() {
  --CountDibs();
  TFastDIB::Dispose();
}

std::int32_t LiveCountDibs() {
  return CountDibs().load();
}

TRef<TDibBitmap> CreateCountDibBitmap(std::int32_t width, std::int32_t height, std::int32_t bits) {
  auto dib = MakeRef<TCountDib>();
  dib->SetSize(width, height, bits);
  if (dib->RowTable.size() != static_cast<std::size_t>(std::max(height, 0))) return nullptr;
  return CreateDibBitmap(dib.Detach(), true);
}

void TWinFontUtils::GetDefaultFontParams(TFontParams& font) {
  GetSystemUIFont(font);
  font.TransparentBack = true;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  TTextMetricsRec m = MeasureFontMetrics(font);
  metrics = TFontMetrics();
  metrics.Ascent = m.Ascent;
  metrics.Descent = m.Descent;
  metrics.Height = m.Height;
}

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& font, std::int32_t& position,
                                        std::int32_t& size) {
  position = size = 0;
  TScreenFont screen(font);
  win::OUTLINETEXTMETRICA m;
  if (win::GetOutlineTextMetricsA(screen.DC(), sizeof(m), &m) == 0) return;
  position = m.otmsUnderscorePosition;
  size = m.otmsUnderscoreSize;
}

std::int32_t TWinFontUtils::GetTextWidthEx(const TFontParams& font, const std::u16string& text,
                                           std::int32_t start, std::int32_t count,
                                           std::int32_t& leftOverhang,
                                           std::int32_t& rightOverhang) {
  TTextMeasure m;
  MeasureText(m, font, text, start, count);
  leftOverhang = m.LeftOverhang;
  rightOverhang = m.RightOverhang;
  return m.Width;
}

void TWinFontUtils::GetPrefixWidths(const TFontParams& font, const std::u16string& text,
                                    std::int32_t start, std::int32_t count,
                                    std::vector<std::int32_t>& widths) {
  widths.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
  std::int32_t first = start, length = count;
  if (!ClampRange(text, first, length)) return;
  const std::vector<TFontRun> runs = FallbackRuns(font, text, first, length);
  if (!runs.empty()) {
    // Each run's prefixes in its own font, after the runs before it in the text.
    std::vector<const TFontRun*> logical;
    for (const TFontRun& run : runs) logical.push_back(&run);
    std::sort(logical.begin(), logical.end(),
              [](const TFontRun* a, const TFontRun* b) { return a->Start < b->Start; });
    std::int32_t left = 0, before = 0;
    for (const TFontRun* run : logical) {
      TScreenFont screen(run->Font);
      const std::vector<std::int32_t>& own = *run->Widths;
      if (run->Start == first) left = std::min(0, GetCharABC(screen.DC(), text[first - 1]).abcA);
      // A character's overhang is asked once per run.
      std::unordered_map<char16_t, std::int32_t> rightOf;
      for (std::int32_t i = 0; i < run->Count; ++i) {
        const char16_t c = text[run->Start - 1 + i];
        auto it = rightOf.find(c);
        if (it == rightOf.end())
          it = rightOf.emplace(c, std::min(0, GetCharABC(screen.DC(), c).abcC)).first;
        widths[run->Start - first + i] = before + own[i] - left - it->second;
      }
      before += run->Extent;
    }
    for (std::int32_t i = length; i < count; ++i) widths[i] = widths[length - 1];
    return;
  }
  TScreenFont screen(font);
  win::SIZE extent;
  if (!win::GetTextExtentExPointW(screen.DC(), text.data() + first - 1, length, 0, nullptr,
                                  widths.data(), &extent)) {
    std::fill(widths.begin(), widths.end(), 0);
    return;
  }
  // The overhangs widen each prefix as GetTextWidthWithOverhangs widens it; a character's
  // widths are asked once.
  const std::int32_t left = std::min(0, GetCharABC(screen.DC(), text[first - 1]).abcA);
  std::unordered_map<char16_t, std::int32_t> rightOf;
  for (std::int32_t i = 0; i < length; ++i) {
    const char16_t c = text[first - 1 + i];
    auto it = rightOf.find(c);
    if (it == rightOf.end())
      it = rightOf.emplace(c, std::min(0, GetCharABC(screen.DC(), c).abcC)).first;
    widths[i] -= left + it->second;
  }
  // Prefixes longer than the text measure as the whole text.
  for (std::int32_t i = length; i < count; ++i) widths[i] = length > 0 ? widths[length - 1] : 0;
}

namespace {

// The places of the count characters from start (1-based) laid out in one font from x: each
// character gets the glyphs of its cluster, which run from the cluster's first glyph up to the
// first glyph of the next cluster in the line.
void PlaceCharSpans(const TFontParams& font, const std::u16string& text, std::int32_t start,
                    std::int32_t count, std::int32_t x, TCharSpan* spans) {
  TScreenFont screen(font);
  if (!screen.DC() || count <= 0) return;
  std::vector<win::UINT> order(static_cast<std::size_t>(count));
  std::vector<char> classes(static_cast<std::size_t>(count));
  std::vector<int> advances;
  std::vector<char16_t> glyphs;
  win::GCP_RESULTSW r;
  // Shaping may make more glyphs than characters; room is added until they fit.
  bool placed = false;
  for (std::size_t room = static_cast<std::size_t>(count) + 16;
       !placed && room <= 8 * static_cast<std::size_t>(count) + 64; room *= 2) {
    advances.assign(room, 0);
    glyphs.assign(room, 0);
    r = win::GCP_RESULTSW();
    r.lpOrder = order.data();
    r.lpClass = classes.data();
    r.lpDx = advances.data();
    r.lpGlyphs = glyphs.data();
    r.nGlyphs = static_cast<win::UINT>(room);
    placed = win::GetCharacterPlacementW(screen.DC(), text.data() + start - 1, count, 0, &r,
                                         win::GCP_REORDER) != 0;
  }
  if (!placed) return;
  const auto glyphCount = static_cast<win::UINT>(r.nGlyphs);
  std::vector<std::int32_t> pen(glyphCount + 1, x);
  for (win::UINT g = 0; g < glyphCount; ++g) pen[g + 1] = pen[g] + advances[g];
  std::vector<win::UINT> firsts(order);
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  for (std::int32_t i = 0; i < count; ++i) {
    const win::UINT g = std::min(order[i], glyphCount);
    const auto next = std::upper_bound(firsts.begin(), firsts.end(), g);
    const win::UINT end = next == firsts.end() ? glyphCount : std::min(*next, glyphCount);
    spans[i] = TCharSpan{pen[g], pen[end], classes[i] == win::GCPCLASS_HEBREW};
  }
}

}  // namespace

void TWinFontUtils::GetCharSpans(const TFontParams& font, const std::u16string& text,
                                 std::int32_t start, std::int32_t count,
                                 std::vector<TCharSpan>& spans) {
  spans.assign(static_cast<std::size_t>(std::max(count, 0)), TCharSpan());
  std::int32_t first = start, length = count;
  if (!ClampRange(text, first, length)) return;
  // As RenderTextImage draws: the runs of the fallback side by side in their visual order, or
  // the whole range in the requested font.
  const std::vector<TFontRun> runs = FallbackRuns(font, text, first, length);
  if (runs.empty()) {
    PlaceCharSpans(font, text, first, length, 0, spans.data());
  } else {
    std::int32_t x = 0;
    for (const TFontRun& run : runs) {
      PlaceCharSpans(run.Font, text, run.Start, run.Count, x, spans.data() + (run.Start - first));
      x += run.Extent;
    }
    // Each run is laid out by itself, where a neutral character alone in its run (the space
    // between two words that another font draws) would read left to right. A character takes
    // the direction it has in the whole line: between two right-to-left words, right to left.
    if (MayReorder(text, first, length)) {
      std::vector<char> classes(static_cast<std::size_t>(length));
      win::GCP_RESULTSW r;
      r.lpClass = classes.data();
      TScreenFont screen(font);
      if (screen.DC() && win::GetCharacterPlacementW(screen.DC(), text.data() + first - 1, length,
                                                     0, &r, win::GCP_REORDER))
        for (std::int32_t i = 0; i < length; ++i)
          spans[i].RightToLeft = classes[i] == win::GCPCLASS_HEBREW;
    }
  }
  // Places past the text's end stand at its right edge.
  std::int32_t right = 0;
  for (std::int32_t i = 0; i < length; ++i) right = std::max(right, spans[i].Right);
  for (std::int32_t i = length; i < count; ++i) spans[i] = TCharSpan{right, right};
}

TRef<TImage> TWinFontUtils::RenderTextImage(const TFontParams& font, const std::u16string& text,
                                            std::int32_t start, std::int32_t count,
                                            TPoint& position) {
  position = TPoint{0, 0};
  if (!ClampRange(text, start, count)) return nullptr;
  TRect bounds;
  GetTextBounds(this, bounds, font, text, start, count);
  std::int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width < 1 || height < 1 || std::int64_t(width) * height > MaxTextImagePixels) return nullptr;
  std::int32_t bits = font.TransparentBack ? 32 : 24;
  TRef<TDibBitmap> bitmap = CreateCountDibBitmap(width, height, bits);
  if (!bitmap) return nullptr;
  TFastDIB& dib = *bitmap->Dib;
  for (std::int32_t y = 0; y < dib.AbsHeight; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      if (bits == 32)
        dib.Row32(y)[x] = TFColorA{font.BackColor.B, font.BackColor.G, font.BackColor.R, 255};
      else
        dib.Row24(y)[x] = font.BackColor;
    }
  }
  win::HFONT handle = GetFontHandle(font);
  if (!handle) return nullptr;
  win::HGDIOBJ old = win::SelectObject(dib.DC, handle);
  win::SetTextColor(dib.DC, FColorToColorRef(font.TextColor));
  win::SetBkMode(dib.DC, win::TRANSPARENT);
  win::RECT clip{0, 0, width, height};
  const std::vector<TFontRun> runs = FallbackRuns(font, text, start, count);
  if (runs.empty()) {
    win::ExtTextOutW(dib.DC, -bounds.left, -bounds.top, win::ETO_CLIPPED, &clip,
                     text.data() + start - 1, static_cast<win::UINT>(count), nullptr);
  } else {
    // Each run in its font, baselines on the requested font's.
    const std::int32_t ascent = MeasureFontMetrics(font).Ascent;
    std::int32_t x = -bounds.left;
    for (const TFontRun& run : runs) {
      if (win::HFONT runHandle = GetFontHandle(run.Font)) {
        win::SelectObject(dib.DC, runHandle);
        const std::int32_t y = -bounds.top + ascent - MeasureFontMetrics(run.Font).Ascent;
        win::ExtTextOutW(dib.DC, x, y, win::ETO_CLIPPED, &clip, text.data() + run.Start - 1,
                         static_cast<win::UINT>(run.Count), nullptr);
        win::SelectObject(dib.DC, handle);
        win::DeleteObject(runHandle);
      }
      x += run.Extent;
    }
  }
  if (old) win::SelectObject(dib.DC, old);
  win::DeleteObject(handle);
  if (font.TransparentBack) DeriveAlpha(dib, font.BackColor, font.TextColor);
  position = TPoint{bounds.left, bounds.top};
  if (!ImageFromBitmapHook) return nullptr;
  TRef<TBitmap> result = bitmap;
  if (LiveCountDibs() > MaxLiveCountDibs) {
    auto direct = MakeRef<TDirectBitmap>(width, height, bitmap->PixelFormat);
    direct->CopyFrom(bitmap.Get());
    result = direct;
  }
  bitmap.Reset();
  return ImageFromBitmapHook(result.Detach(), true, u"");
}

TScreenFont::TScreenFont(const TFontParams& font) : FDC(nullptr), FFont(GetFontHandle(font)) {
  // Without its font the screen's context would measure in its default font.
  if (FFont) FDC = win::GetDC(nullptr);
  if (FDC) FOld = win::SelectObject(FDC, FFont);
}

TScreenFont::~TScreenFont() {
  if (FDC && FOld) win::SelectObject(FDC, FOld);
  if (FFont) win::DeleteObject(FFont);
  if (FDC) win::ReleaseDC(nullptr, FDC);
}

void FontUtilsInitialization() {
  SetFontUtils(MakeRef<TWinFontUtils>());
}

}  // namespace kyv
