// gdi32 fonts: logical fonts, text metrics, ABC widths, glyph indices and outlines, character
// placement, text drawing into DIB sections, font enumeration and Unicode coverage. The subset
// the system calls, with the Windows names, layouts and constant values, over fontconfig,
// FreeType, HarfBuzz and FriBidi.
//
// A logical font resolves through one table of Windows family names to installed
// metric-compatible families (a name that stands for a script to the face fontconfig finds for
// the script's language), then through fontconfig (which always answers some face, as the
// Windows font mapper does). A negative lfHeight is the em height in pixels, a positive one
// the cell height (ascent + descent). Measurements are unhinted: advances and outlines are
// the design outlines scaled to the pixel size, so that a text measures the same at any
// position.
#pragma once

#include <cstdint>

#include "platform/gdi/WinGdi.h"

namespace win {

struct HFONT__;
using HFONT = HFONT__*;

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE PROOF_QUALITY = 2;

struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};
};
static_assert(sizeof(LOGFONTW) == 92);

struct LOGFONTA {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};
static_assert(sizeof(LOGFONTA) == 60);

// tmPitchAndFamily bits. TMPF_FIXED_PITCH is set for a VARIABLE-pitch font (the Windows
// naming is inverted).
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
constexpr BYTE TMPF_DEVICE = 0x08;

struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 0;
  LONG tmDigitizedAspectY = 0;
  char16_t tmFirstChar = 0;
  char16_t tmLastChar = 0;
  char16_t tmDefaultChar = 0;
  char16_t tmBreakChar = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};
static_assert(sizeof(TEXTMETRICW) == 60);

struct TEXTMETRICA {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 0;
  LONG tmDigitizedAspectY = 0;
  BYTE tmFirstChar = 0;
  BYTE tmLastChar = 0;
  BYTE tmDefaultChar = 0;
  BYTE tmBreakChar = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};
static_assert(sizeof(TEXTMETRICA) == 56);

struct PANOSE {
  BYTE bytes[10] = {};
};

// The four name fields hold byte offsets from the start of the structure to the names,
// which follow it in the caller's buffer.
struct OUTLINETEXTMETRICA {
  UINT otmSize = 0;
  TEXTMETRICA otmTextMetrics;
  BYTE otmFiller = 0;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection = 0;
  UINT otmfsType = 0;
  int otmsCharSlopeRise = 0;
  int otmsCharSlopeRun = 0;
  int otmItalicAngle = 0;
  UINT otmEMSquare = 0;
  int otmAscent = 0;
  int otmDescent = 0;
  UINT otmLineGap = 0;
  UINT otmsCapEmHeight = 0;
  UINT otmsXHeight = 0;
  RECT otmrcFontBox;
  int otmMacAscent = 0;
  int otmMacDescent = 0;
  UINT otmMacLineGap = 0;
  UINT otmusMinimumPPEM = 0;
  POINT otmptSubscriptSize;
  POINT otmptSubscriptOffset;
  POINT otmptSuperscriptSize;
  POINT otmptSuperscriptOffset;
  UINT otmsStrikeoutSize = 0;
  int otmsStrikeoutPosition = 0;
  int otmsUnderscoreSize = 0;
  int otmsUnderscorePosition = 0;
  std::uintptr_t otmpFamilyName = 0;
  std::uintptr_t otmpFaceName = 0;
  std::uintptr_t otmpStyleName = 0;
  std::uintptr_t otmpFullName = 0;
};

struct ABC {
  int abcA = 0;
  UINT abcB = 0;
  int abcC = 0;
};

HFONT CreateFontIndirectW(const LOGFONTW* logFont);
// Fonts are selected into any DC, the display DC too; SelectObject answers the font selected
// before (the DC's default font the first time). DeleteObject frees a font; a DC that still
// has it selected falls back to its default font.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics);
// With metrics nullptr: the size the structure and its names need. Otherwise fills at most
// size bytes and answers the size written; 0 on failure.
UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* metrics);
// Copies the face name of the selected font; answers the characters copied without the nul.
int GetTextFaceW(HDC hdc, int count, char16_t* faceName);

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* widths);
// widths of count glyph indexes (from indices, or first .. first + count - 1 when nullptr).
BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, const WORD* indices, ABC* widths);
BOOL GetTextExtentPoint32W(HDC hdc, const char16_t* text, int count, SIZE* size);
// With one layout of the whole line: dx (when given) receives for every i the extent of the
// first i + 1 units as GetTextExtentPoint32W measures that prefix by itself, fit (when given)
// how many units' extent stays within maxExtent; size the extent of the whole text.
BOOL GetTextExtentExPointW(HDC hdc, const char16_t* text, int count, int maxExtent, int* fit,
                           int* dx, SIZE* size);

constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 0x0001;
DWORD GetGlyphIndicesW(HDC hdc, const char16_t* text, int count, WORD* indices, DWORD flags);

// GetCharacterPlacementW
constexpr DWORD GCP_REORDER = 0x0002;
constexpr DWORD GCP_USEKERNING = 0x0008;
constexpr DWORD GCP_GLYPHSHAPE = 0x0010;
constexpr DWORD GCP_LIGATE = 0x0020;
constexpr DWORD GCP_DIACRITIC = 0x0100;
constexpr DWORD GCP_ERROR = 0x8000;
constexpr DWORD GCP_CLASSIN = 0x00080000;
constexpr BYTE GCPCLASS_LATIN = 1;
constexpr BYTE GCPCLASS_HEBREW = 2;
constexpr BYTE GCPCLASS_ARABIC = 2;
constexpr BYTE GCPCLASS_NEUTRAL = 3;
constexpr BYTE GCPCLASS_LOCALNUMBER = 4;
constexpr BYTE GCPCLASS_LATINNUMBER = 5;

struct GCP_RESULTSW {
  DWORD lStructSize = sizeof(GCP_RESULTSW);
  char16_t* lpOutString = nullptr;
  UINT* lpOrder = nullptr;
  int* lpDx = nullptr;
  int* lpCaretPos = nullptr;
  char* lpClass = nullptr;
  char16_t* lpGlyphs = nullptr;
  UINT nGlyphs = 0;
  int nMaxFit = 0;
};

// Lays the text out as one line: with GCP_REORDER the bidirectional order of the characters
// (base direction left to right; a leading embedding or override character sets it), each
// level run shaped with its script's rules. lpGlyphs receives the glyphs left to right,
// lpDx their advances, lpOrder for every character the first glyph of its cluster, lpCaretPos
// the caret x before every character (its cluster's right edge for a right-to-left one),
// lpClass 1 for a left-to-right character, 5 for a digit, 2 for a right-to-left character.
// nGlyphs is the room of lpGlyphs on entry and the glyphs produced on return. Answers the
// width (low word) and height (high word) of the text; 0 on failure (nothing to place, or
// less room than glyphs).
DWORD GetCharacterPlacementW(HDC hdc, const char16_t* text, int count, int maxExtent,
                             GCP_RESULTSW* results, DWORD flags);

// GetGlyphOutlineW
constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;
constexpr UINT GGO_NATIVE = 2;
constexpr UINT GGO_BEZIER = 3;
constexpr UINT GGO_GRAY8_BITMAP = 6;
constexpr UINT GGO_GLYPH_INDEX = 0x0080;
constexpr UINT GGO_UNHINTED = 0x0100;
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;
constexpr DWORD TT_POLYGON_TYPE = 24;
constexpr WORD TT_PRIM_LINE = 1;
constexpr WORD TT_PRIM_QSPLINE = 2;
constexpr WORD TT_PRIM_CSPLINE = 3;

struct FIXED {
  WORD fract = 0;
  std::int16_t value = 0;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct POINTFX {
  FIXED x, y;
};
struct TTPOLYGONHEADER {
  DWORD cb = 0;
  DWORD dwType = 0;
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  WORD wType = 0;
  WORD cpfx = 0;
  POINTFX apfx[1];
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX = 0;
  UINT gmBlackBoxY = 0;
  POINT gmptGlyphOrigin;
  std::int16_t gmCellIncX = 0;
  std::int16_t gmCellIncY = 0;
};

// GGO_METRICS, GGO_NATIVE (lines and quadratic splines) and GGO_BEZIER (lines and cubic
// splines), each optionally with GGO_GLYPH_INDEX; outlines are always unhinted. The matrix
// maps the design outline (y up). With buffer nullptr or size 0 the size needed is answered;
// otherwise the bytes written. GDI_ERROR for anything else or a buffer that is too small.
DWORD GetGlyphOutlineW(HDC hdc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       void* buffer, const MAT2* matrix);

// Text colours and drawing.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
// Draws the text with its top-left cell corner at (x, y) into the DC's bitmap (24- and 32-bit
// DIB sections; the alpha byte of a 32-bit pixel is left as it was), laid out as
// GetCharacterPlacementW lays it out, anti-aliased, with underline and strike-out bars.
// dx is not supported (must be nullptr).
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                 UINT count, const int* dx);

// Enumeration and coverage.
constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
using FONTENUMPROCA = int (*)(const LOGFONTA* logFont, const TEXTMETRICA* metrics, DWORD fontType,
                              LPARAM data);
// One call per installed family (and per Windows family name the mapping table resolves to an
// installed one); family nullptr or empty lists all, otherwise the faces of that family. The
// enumeration stops when the callback answers 0; the last callback answer is returned.
int EnumFontFamiliesA(HDC hdc, const char* family, FONTENUMPROCA proc, LPARAM data);

struct WCRANGE {
  char16_t wcLow = 0;
  WORD cGlyphs = 0;
};
struct GLYPHSET {
  DWORD cbThis = 0;
  DWORD flAccel = 0;
  DWORD cGlyphsSupported = 0;
  DWORD cRanges = 0;
  WCRANGE ranges[1];
};
// The characters of the Basic Multilingual Plane the selected font maps; with set nullptr the
// size needed. 0 on failure.
DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* set);

// The installed family a Windows family name resolves to through the mapping table (the
// name itself when the table has no entry). Shared with the layer's DirectWrite stand-in and
// the tests.
const char* MapFontFamily(const char16_t* windowsName);

}  // namespace win
