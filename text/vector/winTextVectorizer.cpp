/*
 * Turns GDI glyph outlines into paths, reads font metrics and tells scalable faces from others,
 * through one screen device context shared by the process. WinTextVectorizerInitialization has to
 * run first: it obtains that context and registers the factory. Each query then takes the module
 * lock, selects its font for the scope and asks GDI. Text elements work on device contexts of
 * their own and come back to the vectorizer to have the font of a run accepted.
 */
#include "text/vector/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base/kvExceptions.h"
#include "platform/window/WinUser.h"
#include "text/fonts/winDWTextUtils.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

namespace kyv {

namespace {

// One screen device context for every outline, metrics and scalable test, under one lock, so
// that vectorizers on the loader thread and the GUI thread can run side by side.
struct TModule {
  // Not recursive: code that holds it must not call IsScalableFont, GetFontMetrics or
  // GetGlyphOutline, which lock it themselves.
  std::mutex Lock;
  win::HDC DC = nullptr;
};

TModule& Module() {
  static TModule* module = new TModule;  // lives as long as the process
  return *module;
}

// The font selected into the module's DC for the scope; the module lock must be held. A font
// that cannot be made is not selected, and Selected() says so: the DC's own font must not
// answer in its place.
class TModuleFont {
 public:
  // The initialisers run in the order the members are declared, and FOld needs FDC and FFont, so
  // that order must stay.
  explicit TModuleFont(const TFontParams& font)
      : FDC(Module().DC),
        FFont(GetFontHandle(font)),
        FOld(FFont ? win::SelectObject(FDC, FFont) : nullptr) {}
  ~TModuleFont() {
    // The old font goes back first, because GDI does not delete a font properly while it is
    // selected into a device context.
    if (FOld) win::SelectObject(FDC, FOld);
    if (FFont) win::DeleteObject(FFont);
  }
  TModuleFont(const TModuleFont&) = delete;
  TModuleFont& operator=(const TModuleFont&) = delete;
  bool Selected() const { return FFont && FOld; }

 private:
  win::HDC FDC;
  win::HFONT FFont;
  win::HGDIOBJ FOld;
};

// Joins the signed whole part and the unsigned fraction of a 16.16 number: value 2 with fract
// 32768 gives 2.5, and value -1 with fract 32768 gives -0.5.
float FixedValueToFloat(const win::FIXED& f) {
  std::int32_t raw = (static_cast<std::int32_t>(f.value) << 16) | f.fract;
  return static_cast<float>(raw / 65536.0);
}

TRef<TVectorizer> MakeWinVectorizer() {
  return MakeRef<TWinVectorizer>();
}

// Reads the polygon records of GetGlyphOutlineW into path points.
void ReadOutline(const std::vector<std::uint8_t>& buffer, TPath& path) {
  auto read = [&buffer](std::size_t at, void* out, std::size_t size) {
    std::memcpy(out, buffer.data() + at, size);
  };
  auto point = [&](std::size_t at, std::int32_t kind) {
    win::POINTFX p;
    read(at, &p, sizeof(p));
    PathAddPoint(path, FixedValueToFloat(p.x), FixedValueToFloat(p.y), kind);
  };
  std::size_t pos = 0;
  while (buffer.size() - pos >= sizeof(win::TTPOLYGONHEADER)) {
    win::TTPOLYGONHEADER header;
    read(pos, &header, sizeof(header));
    KYV_ASSERT(header.dwType == win::TT_POLYGON_TYPE, "GetGlyphOutline: don't exist HeaderType");
    std::size_t end = std::min(buffer.size(), pos + header.cb);
    // A record shorter than its own header ends the reading; a cb of 0 would leave pos in place
    // and loop for ever.
    if (header.cb < sizeof(header)) break;
    // The start point follows the two 4-byte fields cb and dwType.
    point(pos + 8, PathMove);
    std::size_t at = pos + sizeof(header);
    // A curve needs at least 12 bytes: 4 for its type and count, 8 for one point.
    while (end >= at + 12) {
      win::WORD type = 0, count = 0;
      read(at, &type, 2);
      read(at + 2, &count, 2);
      std::size_t first = at + 4;
      if (first + 8 * static_cast<std::size_t>(count) > end) break;
      if (type == win::TT_PRIM_LINE) {
        for (win::WORD i = 0; i < count; ++i) point(first + 8 * i, PathLine);
      } else if (type == win::TT_PRIM_QSPLINE) {
        // In a quadratic run the points before the last are control points, and the end point
        // between two neighbours is implied as their midpoint. Points A, B, C become the curves
        // (A, middle of A and B) and (B, C).
        for (int i = 0; i + 1 < count; ++i) {
          win::POINTFX c, n;
          read(first + 8 * i, &c, 8);
          read(first + 8 * (i + 1), &n, 8);
          PathAddPoint(path, FixedValueToFloat(c.x), FixedValueToFloat(c.y), PathCurve2);
          float ex = FixedValueToFloat(n.x), ey = FixedValueToFloat(n.y);
          if (i + 2 < count) {
            ex = (FixedValueToFloat(c.x) + ex) / 2;
            ey = (FixedValueToFloat(c.y) + ey) / 2;
          }
          PathAddPoint(path, ex, ey, PathCurve2);
        }
      } else if (type == win::TT_PRIM_CSPLINE) {
        // Cubic points come in threes, two controls and an end point; a remainder of one or two is
        // ignored.
        for (win::WORD i = 0; i + 2 < count; i += 3) {
          point(first + 8 * i, PathCurve3);
          point(first + 8 * (i + 1), PathCurve3);
          point(first + 8 * (i + 2), PathCurve3);
        }
      }
      at = first + 8 * static_cast<std::size_t>(count);
    }
    pos += header.cb;
  }
}

}  // namespace

TRef<TTextElementEx> TWinVectorizer::CreateTextElement(const TFontParams& font,
                                                       const std::u16string& text) {
  auto element = MakeRef<TWinTextElement>(font, 0);
  element->AcquireDC = [] { return win::GetDC(nullptr); };
  element->ReleaseDC = [](win::HDC dc) { win::ReleaseDC(nullptr, dc); };
  TWinTextElement::TAcceptRunHook previous = element->AcceptRunHook;
  TRef<TWinVectorizer> self(this);
  // The hook holds a counted reference, so the vectorizer outlives the hook. It takes the module
  // lock for each run it tests, so CreateTextElement must not be called with that lock held.
  element->AcceptRunHook = [self](const TFontParams& runFont) {
    return self->IsScalableFont(runFont);
  };
  element->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  // Putting the earlier hook back also drops the element's reference to this vectorizer.
  element->AcceptRunHook = previous;
  return element;
}

// Returns true even when there is no outline; an empty path stands for a blank glyph, a font that
// could not be selected or a failed query.
bool TWinVectorizer::GetGlyphOutline(const TGlyphInfo& glyph, TPath& path) {
  path.Count = 0;
  TFontParams font;
  ParseFontKey(glyph.FontKey, font.Name, font.Style);
  font.Size = glyph.Size;
  TPath result;
  try {
    std::lock_guard guard(Module().Lock);
    // Declared after the guard, so it is destroyed first and the old font is restored while the
    // lock is still held.
    TModuleFont selected(font);
    if (!selected.Selected()) return true;
    win::HDC dc = Module().DC;
    // Negates y, since GDI outlines have y pointing up and the paths here have it pointing down.
    win::MAT2 flip{{0, 1}, {0, 0}, {0, 0}, {0, -1}};
    win::GLYPHMETRICS gm;
    const win::UINT format = win::GGO_GLYPH_INDEX | win::GGO_BEZIER | win::GGO_UNHINTED;
    win::DWORD size = win::GetGlyphOutlineW(dc, glyph.Glyph, format, &gm, 0, nullptr, &flip);
    if (size != win::GDI_ERROR && size > 0) {
      // The buffer is rounded up to a multiple of 4, so 50 bytes become 52; it is cut back to size
      // before parsing so that the padding is not read as records.
      std::vector<std::uint8_t> buffer((size + 3) & ~3u);
      if (win::GetGlyphOutlineW(dc, glyph.Glyph, format, &gm,
                                static_cast<win::DWORD>(buffer.size()), buffer.data(),
                                &flip) != win::GDI_ERROR) {
        buffer.resize(size);
        ReadOutline(buffer, result);
      }
    }
    std::vector<win::WORD> ids{glyph.Glyph};
    std::vector<win::ABC> abc;
    if (result.Count > 0 && GetGlyphABCWidths(dc, ids, 0, 1, abc)) {
      // Horizontal fit: the outline starts no further left than A and ends no further right
      // than A + B.
      float minX = result.Points[0].X, maxX = minX;
      for (std::int32_t i = 0; i < result.Count; ++i) {
        minX = std::min(minX, result.Points[i].X);
        maxX = std::max(maxX, result.Points[i].X);
      }
      float a = static_cast<float>(abc[0].abcA), b = static_cast<float>(abc[0].abcB);
      if (a - minX > 0 && minX < maxX) {
        float shift = a - minX;
        for (std::int32_t i = 0; i < result.Count; ++i) result.Points[i].X += shift;
        minX += shift;
        maxX += shift;
      }
      if (maxX - a - b > 0 && maxX > minX) {
        // Squeezes towards the left edge, which stays in place. With A = 1, B = 8 and an outline
        // from 1 to 10, the factor is (1 + 8 - 1) / (10 - 1) = 8/9, and the right edge moves to 1
        // + 9 * 8/9 = 9.
        float factor = (a + b - minX) / (maxX - minX);
        for (std::int32_t i = 0; i < result.Count; ++i)
          result.Points[i].X = minX + (result.Points[i].X - minX) * factor;
      }
    }
  } catch (const EAssertionFailed&) {
    // A failed assertion reaches the caller; other standard exceptions end as an empty path.
    throw;
  } catch (const std::exception&) {
    result = TPath();
  }
  path = std::move(result);
  return true;
}

void TWinVectorizer::GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) {
  metrics = TVectorFontMetrics();
  std::lock_guard guard(Module().Lock);
  TModuleFont selected(font);
  if (!selected.Selected()) return;
  win::OUTLINETEXTMETRICA m;
  if (win::GetOutlineTextMetricsA(Module().DC, sizeof(m), &m) != 0) {
    metrics.Ascent = m.otmTextMetrics.tmAscent;
    metrics.Descent = m.otmTextMetrics.tmDescent;
    metrics.UnderlinePosition = static_cast<float>(m.otmsUnderscorePosition);
    metrics.UnderlineSize = static_cast<float>(m.otmsUnderscoreSize);
    metrics.StrikeOutPosition = static_cast<float>(m.otmsStrikeoutPosition);
    metrics.StrikeOutSize = static_cast<float>(m.otmsStrikeoutSize);
    return;
  }
  win::TEXTMETRICA tm;
  if (!win::GetTextMetricsA(Module().DC, &tm)) return;
  metrics.Ascent = tm.tmAscent;
  metrics.Descent = tm.tmDescent;
  // Without outline metrics the lines are estimated, with positions measured upwards from the
  // baseline. Ascent 12 and descent 4 give an underline at -2, a strikeout at 4 and a thickness of
  // 1 for both.
  metrics.UnderlinePosition = -tm.tmDescent * 0.5f;
  metrics.UnderlineSize = tm.tmDescent * 0.25f;
  metrics.StrikeOutPosition = (tm.tmAscent - tm.tmDescent) * 0.5f;
  metrics.StrikeOutSize = metrics.UnderlineSize;
}

bool TWinVectorizer::IsScalableFont(const TFontParams& font) {
  std::lock_guard guard(Module().Lock);
  TModuleFont selected(font);
  win::TEXTMETRICA tm;
  if (!selected.Selected() || !win::GetTextMetricsA(Module().DC, &tm)) return false;
  // The vector flag counts only together with the device flag, so a plain GDI stroke font is
  // refused.
  return (tm.tmPitchAndFamily & win::TMPF_TRUETYPE) ||
         ((tm.tmPitchAndFamily & win::TMPF_DEVICE) && (tm.tmPitchAndFamily & win::TMPF_VECTOR));
}

void WinTextVectorizerInitialization() {
  {
    std::lock_guard guard(Module().Lock);
    // A repeated start-up keeps the context it already has.
    if (!Module().DC) Module().DC = win::GetDC(nullptr);
  }
  SetVectorizerFactory(MakeWinVectorizer);
}

}  // namespace kyv
