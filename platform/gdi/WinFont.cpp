#include "platform/gdi/WinFont.h"

#include <fribidi.h>
#include <ft2build.h>
#include <hb-ot.h>
#include <hb.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_BBOX_H
// clang-format off
// fontconfig's FreeType half needs both headers before it.
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
// clang-format on

#include "platform/gdi/WinGdiDetail.h"
#include "platform/os/WinError.h"
#include "platform/os/WinNls.h"

namespace win {

namespace {

// Larger pixel sizes are clamped: the design outlines in 26.6 fixed point stay far from
// overflow, and no display needs more.
constexpr double MaxPixelSize = 16384;
// lfHeight 0 asks for the mapper's default size.
constexpr LONG DefaultCellHeight = 16;
// tmDefaultChar: a non-character that no font maps, so it shapes to the missing glyph.
constexpr char16_t DefaultChar = 0xFFFF;

// --- the family table ------------------------------------------------------------------------

struct FamilyMapping {
  const char16_t* Windows;
  const char* Installed;
  // For a family that stands for a script: the language (fontconfig's tag) whose covering
  // face is taken; Installed serves when no installed face covers it.
  const char* Script = nullptr;
};

// Windows family names the system and shows use, mapped to installed families with the same
// metrics where one exists (Liberation), otherwise to a face of similar design and coverage.
constexpr const char* LatinSans = "Liberation Sans";
constexpr const char* LatinSerif = "Liberation Serif";
constexpr const char* LatinMono = "Liberation Mono";
constexpr const char* WideSans = "DejaVu Sans";
constexpr const char* WideSerif = "DejaVu Serif";
constexpr const char* Cjk = "WenQuanYi Zen Hei";

constexpr FamilyMapping FamilyTable[] = {
    {u"Arial", LatinSans},
    {u"Helvetica", LatinSans},
    {u"Segoe UI", LatinSans},
    {u"MS Sans Serif", LatinSans},
    {u"Microsoft Sans Serif", LatinSans},
    {u"Times New Roman", LatinSerif},
    {u"Times", LatinSerif},
    {u"Courier New", LatinMono},
    {u"Courier", LatinMono},
    {u"Consolas", LatinMono},
    {u"Verdana", WideSans},
    {u"Tahoma", WideSans},
    {u"Georgia", WideSerif},
    {u"Segoe UI Symbol", WideSans},
    {u"Wingdings", WideSans},
    {u"Webdings", WideSans},
    {u"Symbol", WideSans},
    {u"Ebrima", WideSans, "am"},
    {u"Gadugi", WideSans, "chr"},
    {u"Nirmala UI", WideSans, "hi"},
    {u"Leelawadee UI", WideSans, "th"},
    {u"Mongolian Baiti", WideSans, "mn-cn"},
    {u"Mangal", WideSans, "hi"},
    {u"Aparajita", WideSans, "hi"},
    {u"Kokila", WideSans, "hi"},
    {u"Vrinda", WideSans, "bn"},
    {u"Raavi", WideSans, "pa"},
    {u"Shruti", WideSans, "gu"},
    {u"Latha", WideSans, "ta"},
    {u"Gautami", WideSans, "te"},
    {u"Tunga", WideSans, "kn"},
    {u"Kartika", WideSans, "ml"},
    {u"Mv Boli", WideSans, "dv"},
    {u"Estrangelo Edessa", WideSans, "syr"},
    {u"Khmer UI", WideSans, "km"},
    {u"Lao UI", WideSans, "lo"},
    {u"Browallia New", WideSans, "th"},
    {u"Cordia New", WideSans, "th"},
    {u"Microsoft PhagsPa", WideSans},
    {u"Sylfaen", WideSans},
    {u"Sakkal Majalla", WideSans},
    {u"Andalus", WideSans},
    {u"Arial Unicode MS", WideSans},
    {u"EmojiOne Color", WideSans},
    {u"Malgun Gothic", Cjk},
    {u"Microsoft JhengHei UI", Cjk},
    {u"Microsoft JhengHei", Cjk},
    {u"Microsoft YaHei UI", Cjk},
    {u"Microsoft YaHei", Cjk},
    {u"Yu Gothic UI", Cjk},
    {u"Meiryo UI", Cjk},
    {u"Meiryo", Cjk},
    {u"MS Gothic", Cjk},
    {u"MS Mincho", Cjk},
    {u"SimSun", Cjk},
    {u"SimHei", Cjk},
    {u"FangSong", Cjk},
    {u"Batang", Cjk},
    {u"Gulim", Cjk},
    {u"MingLiU", Cjk},
    {u"PMingLiU", Cjk},
};

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::u16string FaceNameOf(const LOGFONTW& lf) {
  std::u16string name;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) name += lf.lfFaceName[i];
  return name;
}

// --- faces and fonts -------------------------------------------------------------------------

struct Face {
  std::string File;
  int Index = 0;
  FT_Face Ft = nullptr;
  hb_face_t* HbFace = nullptr;
  hb_font_t* HbFont = nullptr;  // at design units
  std::string Family;
  bool Scalable = false;
  bool FixedPitch = false;
  bool Bold = false;
  bool Italic = false;
  int UnitsPerEm = 1000;
  int WinAscent = 0;
  int WinDescent = 0;
  int LineGap = 0;
  int AvgCharWidth = 0;
  int UnderlinePosition = 0;
  int UnderlineThickness = 0;
  int StrikeoutPosition = 0;
  int StrikeoutSize = 0;
  char16_t FirstChar = 0x20;
  char16_t LastChar = 0xFFFC;
  // The code points the face maps, as inclusive ranges; read on first request.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Coverage;
  bool CoverageRead = false;
};

struct Font {
  LOGFONTW Log;
  Face* F = nullptr;
  double Ppem = 16;
  bool SynthBold = false;
  bool SynthItalic = false;
  int Ascent = 0;
  int Descent = 0;
  hb_font_t* Hb = nullptr;  // scaled to 26.6 pixels
  ~Font() {
    if (Hb) hb_font_destroy(Hb);
  }
};

struct Engine {
  std::recursive_mutex Lock;
  FT_Library Ft = nullptr;
  bool FcReady = false;
  std::map<std::pair<std::string, int>, std::unique_ptr<Face>> Faces;
  std::map<std::string, Face*> Matches;
  std::unordered_map<const void*, std::unique_ptr<Font>> Fonts;
  Font* Stock = nullptr;
};

Engine& E() {
  static Engine* engine = [] {
    auto* e = new Engine;
    if (FT_Init_FreeType(&e->Ft) != 0) e->Ft = nullptr;
    e->FcReady = FcInit() != FcFalse;
    // fontconfig keeps its configuration and caches until FcFini; give them back at exit so
    // that leak checkers see only real leaks.
    if (e->FcReady) std::atexit([] { FcFini(); });
    return e;
  }();
  return *engine;
}

Face* OpenFace(const std::string& file, int index) {
  Engine& e = E();
  auto key = std::make_pair(file, index);
  auto it = e.Faces.find(key);
  if (it != e.Faces.end()) return it->second.get();
  if (!e.Ft) return nullptr;
  FT_Face ft = nullptr;
  if (FT_New_Face(e.Ft, file.c_str(), index, &ft) != 0 || !ft) {
    e.Faces[key] = nullptr;
    return nullptr;
  }
  auto face = std::make_unique<Face>();
  face->File = file;
  face->Index = index;
  face->Ft = ft;
  face->Scalable = FT_IS_SCALABLE(ft);
  face->FixedPitch = FT_IS_FIXED_WIDTH(ft);
  face->Bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  face->Italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  face->Family = ft->family_name ? ft->family_name : "";
  face->UnitsPerEm = ft->units_per_EM > 0 ? ft->units_per_EM : 1000;
  face->WinAscent = ft->ascender;
  face->WinDescent = -ft->descender;
  face->LineGap = std::max(0, ft->height - ft->ascender + ft->descender);
  face->UnderlinePosition = ft->underline_position;
  face->UnderlineThickness = ft->underline_thickness;
  face->StrikeoutSize = face->UnderlineThickness;
  face->StrikeoutPosition = face->UnitsPerEm * 22 / 100;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      face->WinAscent = os2->usWinAscent;
      face->WinDescent = os2->usWinDescent;
    }
    face->AvgCharWidth = os2->xAvgCharWidth;
    face->StrikeoutSize = os2->yStrikeoutSize;
    face->StrikeoutPosition = os2->yStrikeoutPosition;
    face->FirstChar = static_cast<char16_t>(os2->usFirstCharIndex);
    face->LastChar = static_cast<char16_t>(os2->usLastCharIndex);
  }
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST))) {
    face->UnderlinePosition = static_cast<int>(post->underlinePosition);
    face->UnderlineThickness = static_cast<int>(post->underlineThickness);
  }
  if (face->WinAscent + face->WinDescent <= 0) {
    face->WinAscent = face->UnitsPerEm * 8 / 10;
    face->WinDescent = face->UnitsPerEm * 2 / 10;
  }
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  face->HbFace = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  face->HbFont = hb_font_create(face->HbFace);
  Face* result = face.get();
  e.Faces[key] = std::move(face);
  return result;
}

// fontconfig's choice for a family and style; it always answers some installed face.
Face* MatchFace(const std::string& family, bool bold, bool italic) {
  Engine& e = E();
  std::string key = family + (bold ? "|b" : "|") + (italic ? "i" : "");
  if (auto it = e.Matches.find(key); it != e.Matches.end()) return it->second;
  Face* face = nullptr;
  if (e.FcReady) {
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty())
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
      FcChar8* file = nullptr;
      int index = 0;
      // A family fontconfig does not have gets the default face, as the Windows mapper
      // answers its default for an unknown name, rather than whatever scores best.
      bool named = family.empty();
      FcChar8* name = nullptr;
      for (int i = 0; !named && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch;
           ++i)
        named = strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0;
      if (!named && family != LatinSans) {
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        face = MatchFace(LatinSans, bold, italic);
        e.Matches[key] = face;
        return face;
      }
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        face = OpenFace(reinterpret_cast<const char*>(file), index);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  e.Matches[key] = face;
  return face;
}

std::unique_ptr<Font> MakeFont(const LOGFONTW& lf) {
  std::u16string name = FaceNameOf(lf);
  bool bold = lf.lfWeight >= 600;
  bool italic = lf.lfItalic != 0;
  Face* face = MatchFace(MapFontFamily(name.c_str()), bold, italic);
  if (!face) return nullptr;
  auto font = std::make_unique<Font>();
  font->Log = lf;
  font->F = face;
  font->SynthBold = bold && !face->Bold;
  font->SynthItalic = italic && !face->Italic;
  LONG h = lf.lfHeight;
  if (h == 0) h = DefaultCellHeight;
  double ppem =
      h < 0 ? -static_cast<double>(h)
            : static_cast<double>(h) * face->UnitsPerEm / (face->WinAscent + face->WinDescent);
  font->Ppem = std::clamp(ppem, 1.0, MaxPixelSize);
  font->Ascent = static_cast<int>(std::lround(face->WinAscent * font->Ppem / face->UnitsPerEm));
  font->Descent = static_cast<int>(std::lround(face->WinDescent * font->Ppem / face->UnitsPerEm));
  // A font of its own rather than a sub-font: a sub-font truncates its parent's scaled
  // values, where the face's own functions round them.
  font->Hb = hb_font_create(face->HbFace);
  int scale = static_cast<int>(std::lround(font->Ppem * 64));
  hb_font_set_scale(font->Hb, scale, scale);
  return font;
}

double Px(const Font& f, double units) {
  return units * f.Ppem / f.F->UnitsPerEm;
}
int PxRound(const Font& f, double units) {
  return static_cast<int>(std::lround(Px(f, units)));
}

// The font selected into a DC; the engine lock must be held (the DC's state is read before).
Font* FontOf(HGDIOBJ handle) {
  Engine& e = E();
  if (handle) {
    auto it = e.Fonts.find(handle);
    if (it != e.Fonts.end()) return it->second.get();
  }
  if (!e.Stock) {
    LOGFONTW lf;
    lf.lfHeight = DefaultCellHeight;
    std::memcpy(lf.lfFaceName, u"Arial", sizeof(u"Arial"));
    auto font = MakeFont(lf);
    if (!font) return nullptr;
    e.Stock = font.get();
    e.Fonts[font.get()] = std::move(font);
  }
  return e.Stock;
}

// Reads the DC's text state (before the engine lock is taken: the DC table's lock comes first)
// and finds its font.
struct DCFont {
  gdi_detail::DCTextState State;
  Font* F = nullptr;
};
bool ResolveDC(HDC hdc, DCFont& out, std::unique_lock<std::recursive_mutex>& lock) {
  if (!gdi_detail::ReadDCText(hdc, out.State)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  lock = std::unique_lock(E().Lock);
  out.F = FontOf(out.State.Font);
  if (!out.F) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool LoadGlyph(const Font& f, unsigned gid) {
  FT_Face ft = f.F->Ft;
  if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(f.Ppem * 64)), 72, 72) != 0)
    return false;
  if (FT_Load_Glyph(ft, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT) != 0)
    return false;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (f.SynthItalic) {
    FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
    FT_Outline_Transform(&ft->glyph->outline, &shear);
  }
  if (f.SynthBold) FT_Outline_Embolden(&ft->glyph->outline, static_cast<FT_Pos>(f.Ppem * 64 / 24));
  return true;
}

unsigned NominalGlyph(const Font& f, std::uint32_t cp) {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(f.Hb, cp, &g) ? g : 0;
}

// The design advance scaled and rounded once: through the 26.6 font it would be rounded to a
// 64th first, which moves a value just below a half across it.
int AdvancePx(const Font& f, unsigned gid) {
  return PxRound(f, hb_font_get_glyph_h_advance(f.F->HbFont, gid));
}

ABC GlyphABC(const Font& f, unsigned gid) {
  ABC abc;
  int advance = AdvancePx(f, gid);
  if (LoadGlyph(f, gid) && f.F->Ft->glyph->outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_BBox(&f.F->Ft->glyph->outline, &box);
    int left = static_cast<int>(std::floor(box.xMin / 64.0));
    int right = static_cast<int>(std::ceil(box.xMax / 64.0));
    abc.abcA = left;
    abc.abcB = static_cast<UINT>(std::max(0, right - left));
  }
  abc.abcC = advance - abc.abcA - static_cast<int>(abc.abcB);
  return abc;
}

// --- one line of text laid out ---------------------------------------------------------------

// Pens are 26.6 in 64 bits: a line of a million characters runs past what 32 bits hold.
struct LaidGlyph {
  unsigned Gid = 0;
  std::int64_t Pen = 0;  // 26.6, from the line's left edge
  int Advance = 0;
  int OffsetX = 0;
  int OffsetY = 0;
  int Char = 0;  // the first UTF-16 unit of its cluster
  // Shaping the text cut at this glyph's cluster would give other glyphs or places.
  bool UnsafeToBreak = false;
};

struct LaidLine {
  std::vector<LaidGlyph> Glyphs;       // left to right
  std::vector<int> FirstGlyph;         // per UTF-16 unit: the first glyph of its cluster
  std::vector<int> LastGlyph;          // per UTF-16 unit: the last glyph of its cluster
  std::vector<FriBidiLevel> Levels;    // per UTF-16 unit
  std::vector<FriBidiCharType> Types;  // per UTF-16 unit
  std::vector<int> VisualChars;        // UTF-16 units in visual order
  std::int64_t Width = 0;              // 26.6
};

// Whole pixels, held at the ends of the 32-bit range.
int Round26(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>((v + 32) >> 6, INT32_MIN, INT32_MAX));
}

// A run of one level and one script, in logical order.
struct LineRun {
  int Start, Length;
  FriBidiLevel Level;
  hb_script_t Script;
  // The run starts with marks cut off the cluster that ends the run before it.
  bool ContinuesCluster = false;
};

// The most combining marks shaped together after one another, the limit the stream-safe text
// format (UAX #15) sets for a row of non-starters. The shaper looks back over the marks before
// each mark it places, so that one cluster of n marks costs n * n: a caption of a letter and
// 100,000 accents would take minutes. Longer rows are shaped in pieces of this many marks,
// which no real text reaches; the pieces stay one cluster for carets and measuring.
constexpr int MaxShapedMarks = 30;

bool IsMark(hb_unicode_funcs_t* ufuncs, hb_codepoint_t c) {
  switch (hb_unicode_general_category(ufuncs, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// The working memory of laying lines out, kept per thread and reused from call to call: a long
// line needs buffers of several megabytes, which the allocator would take from fresh pages and
// hand back to the system on every call, so that touching them again would cost more than the
// layout itself.
struct LineWork {
  std::vector<FriBidiChar> Cps;
  std::vector<int> UnitOf;
  std::vector<int> CpOfUnit;
  std::vector<FriBidiCharType> Types;
  std::vector<FriBidiLevel> Levels;
  std::vector<FriBidiBracketType> Brackets;
  std::vector<hb_script_t> Scripts;
  std::vector<LineRun> Runs;
  std::vector<int> RunOrder;
  std::vector<int> FirstOfCp;
  std::vector<int> LastOfCp;
  hb_buffer_t* Buffer = nullptr;
  LaidLine Line;
  LineWork() = default;
  LineWork(const LineWork&) = delete;
  LineWork& operator=(const LineWork&) = delete;
  ~LineWork() {
    if (Buffer) hb_buffer_destroy(Buffer);
  }
};

// Lines up to this many UTF-16 units keep their working memory in the thread (some 20 MB at
// most); the memory of a longer line is given back when its call ends.
constexpr int KeptLineUnits = 1 << 17;

std::unique_ptr<LineWork>& ThreadLineWork() {
  thread_local std::unique_ptr<LineWork> work;
  return work;
}

// A cluster whose marks were shaped in pieces becomes one cluster again: every character of it
// spans all its glyphs, and each of the glyphs names the cluster's first character.
void JoinCutClusters(LineWork& w, hb_unicode_funcs_t* ufuncs) {
  const std::vector<LineRun>& runs = w.Runs;
  std::vector<int>& firstOfCp = w.FirstOfCp;
  std::vector<int>& lastOfCp = w.LastOfCp;
  std::size_t ri = 0;
  while (ri + 1 < runs.size()) {
    if (!runs[ri + 1].ContinuesCluster) {
      ++ri;
      continue;
    }
    // The cluster that ends runs[ri]: its characters share their first glyph.
    const LineRun& head = runs[ri];
    const int last = head.Start + head.Length - 1;
    int begin = last;
    while (begin > head.Start && firstOfCp[begin - 1] == firstOfCp[last]) --begin;
    int low = INT32_MAX, high = -1;
    auto take = [&](int cp) {
      for (int g : {firstOfCp[cp], lastOfCp[cp]}) {
        if (g < 0) continue;
        low = std::min(low, g);
        high = std::max(high, g);
      }
    };
    for (int cp = begin; cp <= last; ++cp) take(cp);
    int end = last + 1;
    std::size_t rj = ri + 1;
    for (; rj < runs.size() && runs[rj].ContinuesCluster; ++rj) {
      const LineRun& r = runs[rj];
      int cp = r.Start;
      while (cp < r.Start + r.Length && IsMark(ufuncs, w.Cps[cp])) take(cp++);
      end = cp;
      // The row of marks ends inside this run: the run may end with a cluster of its own.
      if (cp < r.Start + r.Length) break;
    }
    if (high >= 0) {
      for (int cp = begin; cp < end; ++cp) {
        firstOfCp[cp] = low;
        lastOfCp[cp] = high;
      }
      for (int g = low; g <= high; ++g)
        w.Line.Glyphs[static_cast<std::size_t>(g)].Char = w.UnitOf[begin];
    }
    ri = rj;
  }
}

std::atomic<std::int64_t>& LaidUnits() {
  static std::atomic<std::int64_t> units{0};
  return units;
}

void LayoutLine(LineWork& w, const Font& f, const char16_t* text, int count, bool reorder) {
  LaidUnits() += count;
  LaidLine& line = w.Line;
  // Code points and where each starts in the UTF-16 text.
  std::vector<FriBidiChar>& cps = w.Cps;
  std::vector<int>& unitOf = w.UnitOf;
  std::vector<int>& cpOfUnit = w.CpOfUnit;
  cps.clear();
  unitOf.clear();
  cpOfUnit.assign(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    std::uint32_t c = text[i];
    int start = i;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      cpOfUnit[i + 1] = static_cast<int>(cps.size());
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    cpOfUnit[start] = static_cast<int>(cps.size());
    cps.push_back(c);
    unitOf.push_back(start);
  }
  int n = static_cast<int>(cps.size());
  std::vector<FriBidiCharType>& types = w.Types;
  std::vector<FriBidiLevel>& levels = w.Levels;
  types.assign(static_cast<std::size_t>(n), 0);
  levels.assign(static_cast<std::size_t>(n), 0);
  fribidi_get_bidi_types(cps.data(), n, types.data());
  // Without right-to-left characters, Arabic numbers and explicit embeddings or isolates,
  // every level of a left-to-right paragraph is 0: such a line (most lines) needs no
  // resolution, which for a long line would allocate a node per run of one type.
  const FriBidiCharType leveled =
      FRIBIDI_MASK_RTL | FRIBIDI_MASK_ARABIC | FRIBIDI_MASK_EXPLICIT | FRIBIDI_MASK_ISOLATE;
  bool allLeftToRight =
      std::none_of(types.begin(), types.end(), [&](FriBidiCharType t) { return t & leveled; });
  if (reorder && n > 0 && !allLeftToRight) {
    std::vector<FriBidiBracketType>& brackets = w.Brackets;
    brackets.assign(static_cast<std::size_t>(n), 0);
    fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_LTR;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base,
                                             levels.data()))
      std::fill(levels.begin(), levels.end(), 0);
  }
  // Runs of one level and one script, in logical order.
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  std::vector<LineRun>& runs = w.Runs;
  std::vector<hb_script_t>& scripts = w.Scripts;
  runs.clear();
  scripts.assign(static_cast<std::size_t>(n), HB_SCRIPT_COMMON);
  hb_script_t last = HB_SCRIPT_COMMON;
  for (int i = 0; i < n; ++i) {
    hb_script_t s = hb_unicode_script(ufuncs, cps[i]);
    if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) s = last;
    scripts[i] = s;
    if (s != HB_SCRIPT_COMMON) last = s;
  }
  // Leading neutral characters take the first real script.
  for (int i = n - 1; i >= 0; --i)
    if (scripts[i] == HB_SCRIPT_COMMON && i + 1 < n) scripts[i] = scripts[i + 1];
  bool continues = false;
  for (int i = 0; i < n;) {
    int j = i + 1;
    int marks = IsMark(ufuncs, cps[i]) ? 1 : 0;
    bool cut = false;
    while (j < n && levels[j] == levels[i] && scripts[j] == scripts[i]) {
      marks = IsMark(ufuncs, cps[j]) ? marks + 1 : 0;
      if (marks > MaxShapedMarks) {
        cut = true;
        break;
      }
      ++j;
    }
    runs.push_back({i, j - i, levels[i], scripts[i], continues});
    continues = cut;
    i = j;
  }
  // Visual order of the runs (rule L2 over whole runs).
  std::vector<int>& order = w.RunOrder;
  order.resize(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  FriBidiLevel maxLevel = 0, minOdd = 255;
  for (auto& r : runs) {
    maxLevel = std::max(maxLevel, r.Level);
    if (r.Level & 1) minOdd = std::min(minOdd, r.Level);
  }
  for (int lvl = maxLevel; lvl >= minOdd && lvl > 0; --lvl) {
    for (std::size_t i = 0; i < order.size();) {
      if (runs[order[i]].Level < lvl) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < order.size() && runs[order[j]].Level >= lvl) ++j;
      std::reverse(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(j));
      i = j;
    }
  }
  line.Glyphs.clear();
  line.VisualChars.clear();
  line.Width = 0;
  line.FirstGlyph.assign(static_cast<std::size_t>(count), 0);
  line.LastGlyph.assign(static_cast<std::size_t>(count), 0);
  line.Levels.resize(static_cast<std::size_t>(count));
  line.Types.resize(static_cast<std::size_t>(count));
  for (int u = 0; u < count; ++u) {
    line.Levels[u] = levels[cpOfUnit[u]];
    line.Types[u] = types[cpOfUnit[u]];
  }
  std::vector<int>& firstOfCp = w.FirstOfCp;
  std::vector<int>& lastOfCp = w.LastOfCp;
  firstOfCp.assign(static_cast<std::size_t>(n), -1);
  lastOfCp.assign(static_cast<std::size_t>(n), -1);
  if (!w.Buffer) w.Buffer = hb_buffer_create();
  hb_buffer_t* buf = w.Buffer;
  std::int64_t pen = 0;
  for (int ri : order) {
    const LineRun& r = runs[ri];
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, cps.data(), n, static_cast<unsigned>(r.Start), r.Length);
    hb_buffer_set_direction(buf, (r.Level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, r.Script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : r.Script);
    hb_buffer_set_language(buf, hb_language_get_default());
    hb_shape(f.Hb, buf, nullptr, 0);
    unsigned gc = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &gc);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &gc);
    for (unsigned g = 0; g < gc; ++g) {
      int index = static_cast<int>(line.Glyphs.size());
      int cp = static_cast<int>(info[g].cluster);
      const bool unsafe = (hb_glyph_info_get_glyph_flags(&info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK);
      line.Glyphs.push_back({info[g].codepoint, pen, pos[g].x_advance, pos[g].x_offset,
                             pos[g].y_offset, unitOf[cp], unsafe});
      pen += pos[g].x_advance;
      if (firstOfCp[cp] < 0) firstOfCp[cp] = index;
      lastOfCp[cp] = index;
    }
    // Characters inside a cluster share its glyphs; the visual order of the characters
    // follows the run's direction.
    int current = -1;
    for (int i = r.Start; i < r.Start + r.Length; ++i) {
      if (firstOfCp[i] >= 0)
        current = i;
      else if (current >= 0) {
        firstOfCp[i] = firstOfCp[current];
        lastOfCp[i] = lastOfCp[current];
      }
    }
    for (int i = r.Start; i < r.Start + r.Length && firstOfCp[i] < 0; ++i) {
      // Characters before the first cluster start (a run starting with a mark).
      int k = i;
      while (k < r.Start + r.Length && firstOfCp[k] < 0) ++k;
      if (k < r.Start + r.Length) {
        firstOfCp[i] = firstOfCp[k];
        lastOfCp[i] = lastOfCp[k];
      }
    }
    for (int k = 0; k < r.Length; ++k) {
      int i = (r.Level & 1) ? r.Start + r.Length - 1 - k : r.Start + k;
      line.VisualChars.push_back(unitOf[i]);
      if (cps[i] >= 0x10000) line.VisualChars.push_back(unitOf[i] + 1);
    }
  }
  hb_buffer_clear_contents(buf);
  line.Width = pen;
  JoinCutClusters(w, ufuncs);
  for (int u = 0; u < count; ++u) {
    int cp = cpOfUnit[u];
    line.FirstGlyph[u] = std::max(0, firstOfCp[cp]);
    line.LastGlyph[u] = std::max(0, lastOfCp[cp]);
  }
}

// One line laid out in the thread's working memory, for the length of one call.
class LineLayout {
 public:
  LineLayout(const Font& f, const char16_t* text, int count, bool reorder) : FCount(count) {
    std::unique_ptr<LineWork>& work = ThreadLineWork();
    if (!work) work = std::make_unique<LineWork>();
    FWork = work.get();
    LayoutLine(*FWork, f, text, std::max(count, 0), reorder);
  }
  ~LineLayout() {
    if (FCount > KeptLineUnits) ThreadLineWork().reset();
  }
  LineLayout(const LineLayout&) = delete;
  LineLayout& operator=(const LineLayout&) = delete;
  const LaidLine& Line() const { return FWork->Line; }

 private:
  int FCount;
  LineWork* FWork = nullptr;
};

// The x of the caret before a character, in 26.6: the left edge of its cluster, or the right
// edge for a character of a right-to-left run.
std::int64_t CaretOf(const LaidLine& line, int unit) {
  const LaidGlyph& first = line.Glyphs[line.FirstGlyph[unit]];
  const LaidGlyph& last = line.Glyphs[line.LastGlyph[unit]];
  std::int64_t left = std::min(first.Pen, last.Pen);
  std::int64_t right = std::max(first.Pen + first.Advance, last.Pen + last.Advance);
  return (line.Levels[unit] & 1) ? right : left;
}

BYTE ClassOf(const LaidLine& line, int unit) {
  if (line.Levels[unit] & 1) return GCPCLASS_HEBREW;
  FriBidiCharType t = line.Types[unit];
  if (t == FRIBIDI_TYPE_EN || t == FRIBIDI_TYPE_AN) return GCPCLASS_LATINNUMBER;
  return GCPCLASS_LATIN;
}

void FillTextMetrics(const Font& f, TEXTMETRICW& tm) {
  const Face& face = *f.F;
  tm = TEXTMETRICW();
  tm.tmAscent = f.Ascent;
  tm.tmDescent = f.Descent;
  tm.tmHeight = f.Ascent + f.Descent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - static_cast<int>(std::lround(f.Ppem)));
  tm.tmExternalLeading = PxRound(f, face.LineGap);
  tm.tmAveCharWidth =
      face.AvgCharWidth > 0 ? PxRound(f, face.AvgCharWidth) : AdvancePx(f, NominalGlyph(f, 'x'));
  // The widest advance (the horizontal header's), not the width of the font box.
  tm.tmMaxCharWidth = PxRound(f, face.Ft->max_advance_width);
  tm.tmWeight = f.Log.lfWeight != 0 ? f.Log.lfWeight : (face.Bold ? FW_BOLD : FW_NORMAL);
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = face.FirstChar;
  tm.tmLastChar = face.LastChar;
  tm.tmDefaultChar = DefaultChar;
  tm.tmBreakChar = u' ';
  tm.tmItalic = f.Log.lfItalic ? 255 : 0;
  tm.tmUnderlined = f.Log.lfUnderline ? 255 : 0;
  tm.tmStruckOut = f.Log.lfStrikeOut ? 255 : 0;
  BYTE pitch = face.FixedPitch ? 0 : TMPF_FIXED_PITCH;
  if (face.Scalable) pitch |= TMPF_VECTOR | TMPF_TRUETYPE;
  tm.tmPitchAndFamily = pitch;
  tm.tmCharSet = ANSI_CHARSET;
}

// Records of the outline buffer, built in memory and copied out.
class OutlineWriter {
 public:
  OutlineWriter(const MAT2& m, bool cubic) : FM(m), FCubic(cubic) {}

  void Move(FT_Vector p) {
    EndContour();
    FContourStart = FBuffer.size();
    TTPOLYGONHEADER h;
    h.dwType = TT_POLYGON_TYPE;
    h.pfxStart = Map(p);
    Append(&h, sizeof(h));
    FLast = p;
    FCurveType = 0;
  }
  void Line(FT_Vector p) {
    Point(TT_PRIM_LINE, p);
    FLast = p;
  }
  void Conic(FT_Vector c, FT_Vector p) {
    if (FCubic) {
      FT_Vector c1{FLast.x + (c.x - FLast.x) * 2 / 3, FLast.y + (c.y - FLast.y) * 2 / 3};
      FT_Vector c2{p.x + (c.x - p.x) * 2 / 3, p.y + (c.y - p.y) * 2 / 3};
      Cubic(c1, c2, p);
      return;
    }
    // One record per segment keeps every off-curve point explicit.
    FCurveType = 0;
    Point(TT_PRIM_QSPLINE, c);
    Point(TT_PRIM_QSPLINE, p);
    FCurveType = 0;
    FLast = p;
  }
  void Cubic(FT_Vector c1, FT_Vector c2, FT_Vector p) {
    Point(TT_PRIM_CSPLINE, c1);
    Point(TT_PRIM_CSPLINE, c2);
    Point(TT_PRIM_CSPLINE, p);
    FLast = p;
  }
  std::vector<BYTE>& Finish() {
    EndContour();
    return FBuffer;
  }

 private:
  POINTFX Map(FT_Vector p) const {
    auto fx = [](const FIXED& f) { return f.value + f.fract / 65536.0; };
    double x = p.x / 64.0, y = p.y / 64.0;
    double tx = fx(FM.eM11) * x + fx(FM.eM21) * y;
    double ty = fx(FM.eM12) * x + fx(FM.eM22) * y;
    return {ToFixed(tx), ToFixed(ty)};
  }
  static FIXED ToFixed(double v) {
    auto raw = static_cast<std::int32_t>(std::lround(v * 65536.0));
    FIXED f;
    f.fract = static_cast<WORD>(raw & 0xFFFF);
    f.value = static_cast<std::int16_t>(raw >> 16);
    return f;
  }
  void Append(const void* data, std::size_t size) {
    auto* b = static_cast<const BYTE*>(data);
    FBuffer.insert(FBuffer.end(), b, b + size);
  }
  void Point(WORD type, FT_Vector p) {
    if (FCurveType != type) {
      FCurveStart = FBuffer.size();
      WORD head[2] = {type, 0};
      Append(head, sizeof(head));
      FCurveType = type;
    }
    POINTFX fx = Map(p);
    Append(&fx, sizeof(fx));
    WORD* cpfx = reinterpret_cast<WORD*>(FBuffer.data() + FCurveStart + 2);
    ++*cpfx;
  }
  void EndContour() {
    if (FContourStart == npos) return;
    DWORD cb = static_cast<DWORD>(FBuffer.size() - FContourStart);
    std::memcpy(FBuffer.data() + FContourStart, &cb, sizeof(cb));
    FContourStart = npos;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  MAT2 FM;
  bool FCubic;
  std::vector<BYTE> FBuffer;
  std::size_t FContourStart = npos;
  std::size_t FCurveStart = 0;
  WORD FCurveType = 0;
  FT_Vector FLast{0, 0};
};

int OnMove(const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Move(*to);
  return 0;
}
int OnLine(const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Line(*to);
  return 0;
}
int OnConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Conic(*c, *to);
  return 0;
}
int OnCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Cubic(*c1, *c2, *to);
  return 0;
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>>& CoverageOf(Face& face) {
  if (face.CoverageRead) return face.Coverage;
  face.CoverageRead = true;
  // fontconfig's character set keeps its leaves behind offsets, so it is read into plain
  // ranges at once and given back.
  FcCharSet* set = FcFreeTypeCharSet(face.Ft, nullptr);
  if (!set) return face.Coverage;
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(set, map, &next)) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      if (!(map[i / 32] & (1u << (i % 32)))) continue;
      std::uint32_t c = base + i;
      if (!face.Coverage.empty() && face.Coverage.back().second + 1 == c)
        face.Coverage.back().second = c;
      else
        face.Coverage.push_back({c, c});
    }
  }
  FcCharSetDestroy(set);
  return face.Coverage;
}

struct Blender {
  gdi_detail::PixelView View;
  RECT Clip;
  BYTE R, G, B;
  void Put(int x, int y, int coverage) {
    if (coverage <= 0 || x < Clip.left || x >= Clip.right || y < Clip.top || y >= Clip.bottom)
      return;
    int bpp = View.BitCount / 8;
    BYTE* p = View.Row(y) + static_cast<std::ptrdiff_t>(x) * bpp;
    int c = std::min(coverage, 255);
    auto mix = [c](BYTE d, BYTE s) {
      return static_cast<BYTE>((d * (255 - c) + s * c + 127) / 255);
    };
    p[0] = mix(p[0], B);
    p[1] = mix(p[1], G);
    p[2] = mix(p[2], R);
  }
  void Fill(int left, int top, int right, int bottom) {
    for (int y = std::max<int>(top, Clip.top); y < std::min<int>(bottom, Clip.bottom); ++y)
      for (int x = std::max<int>(left, Clip.left); x < std::min<int>(right, Clip.right); ++x)
        Put(x, y, 255);
  }
};

// The family of the installed face fontconfig finds for a language, when that face covers the
// language; otherwise the fallback. Answers are kept: the installed fonts do not change while
// the program runs, and the names handed out must stay valid.
const char* ScriptFamily(const char* language, const char* fallback) {
  static std::mutex lock;
  static auto* found = new std::map<std::string, std::string>;
  std::lock_guard guard(lock);
  if (auto it = found->find(language); it != found->end()) return it->second.c_str();
  std::string family = fallback;
  if (E().FcReady) {
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* wanted = FcLangSetCreate();
    FcLangSetAdd(wanted, reinterpret_cast<const FcChar8*>(language));
    FcPatternAddLangSet(pattern, FC_LANG, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcLangSet* covered = nullptr;
      FcChar8* name = nullptr;
      if (FcPatternGetLangSet(match, FC_LANG, 0, &covered) == FcResultMatch &&
          FcLangSetHasLang(covered, reinterpret_cast<const FcChar8*>(language)) == FcLangEqual &&
          FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<const char*>(name);
      FcPatternDestroy(match);
    }
    FcLangSetDestroy(wanted);
    FcPatternDestroy(pattern);
  }
  return (*found)[language].assign(family).c_str();
}

const char* InstalledFamily(const FamilyMapping& m) {
  return m.Script ? ScriptFamily(m.Script, m.Installed) : m.Installed;
}

}  // namespace

const char* MapFontFamily(const char16_t* windowsName) {
  static thread_local std::string passThrough;
  std::u16string_view name = windowsName ? std::u16string_view(windowsName) : u"";
  for (const auto& m : FamilyTable)
    if (SameNameNoCase(name, m.Windows)) return InstalledFamily(m);
  passThrough = Utf16ToUtf8(name);
  return passThrough.c_str();
}

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (!logFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(E().Lock);
  auto font = MakeFont(*logFont);
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* handle = reinterpret_cast<HFONT>(font.get());
  E().Fonts[font.get()] = std::move(font);
  return handle;
}

namespace gdi_detail {

bool IsFontObject(HGDIOBJ obj) {
  std::lock_guard guard(E().Lock);
  return E().Fonts.count(obj) != 0;
}

bool DeleteFontObject(HGDIOBJ obj) {
  std::lock_guard guard(E().Lock);
  Engine& e = E();
  auto it = e.Fonts.find(obj);
  if (it == e.Fonts.end()) return false;
  if (it->second.get() != e.Stock) e.Fonts.erase(it);
  return true;
}

HGDIOBJ StockFontObject() {
  std::lock_guard guard(E().Lock);
  return FontOf(nullptr);
}

std::vector<FontFileEntry> ListFontFiles() {
  std::vector<FontFileEntry> out;
  std::lock_guard guard(E().Lock);
  if (!E().FcReady) return out;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SCALABLE, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    FcBool scalable = FcFalse;
    FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
    if (!scalable || FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
        FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
      continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    out.push_back(
        {reinterpret_cast<const char*>(family), reinterpret_cast<const char*>(file), index});
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  std::sort(out.begin(), out.end(), [](const FontFileEntry& a, const FontFileEntry& b) {
    return std::tie(a.Family, a.File, a.Index) < std::tie(b.Family, b.File, b.Index);
  });
  return out;
}

bool SelectedFaceFile(HDC hdc, std::string& file, int& index) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return false;
  file = dc.F->F->File;
  index = dc.F->F->Index;
  return true;
}

bool FaceRanges(const std::string& file, int index,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::lock_guard guard(E().Lock);
  Face* face = OpenFace(file, index);
  if (!face) return false;
  ranges = CoverageOf(*face);
  return true;
}

std::int64_t LaidOutUnits() {
  return LaidUnits().load();
}

}  // namespace gdi_detail

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!metrics || !ResolveDC(hdc, dc, lock)) return FALSE;
  FillTextMetrics(*dc.F, *metrics);
  return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
  TEXTMETRICW w;
  if (!metrics || !GetTextMetricsW(hdc, &w)) return FALSE;
  auto narrow = [](char16_t c) { return static_cast<BYTE>(c > 0xFF ? 0xFF : c); };
  TEXTMETRICA& a = *metrics;
  a.tmHeight = w.tmHeight;
  a.tmAscent = w.tmAscent;
  a.tmDescent = w.tmDescent;
  a.tmInternalLeading = w.tmInternalLeading;
  a.tmExternalLeading = w.tmExternalLeading;
  a.tmAveCharWidth = w.tmAveCharWidth;
  a.tmMaxCharWidth = w.tmMaxCharWidth;
  a.tmWeight = w.tmWeight;
  a.tmOverhang = w.tmOverhang;
  a.tmDigitizedAspectX = w.tmDigitizedAspectX;
  a.tmDigitizedAspectY = w.tmDigitizedAspectY;
  a.tmFirstChar = narrow(w.tmFirstChar);
  a.tmLastChar = narrow(w.tmLastChar);
  a.tmDefaultChar = 0x1F;
  a.tmBreakChar = narrow(w.tmBreakChar);
  a.tmItalic = w.tmItalic;
  a.tmUnderlined = w.tmUnderlined;
  a.tmStruckOut = w.tmStruckOut;
  a.tmPitchAndFamily = w.tmPitchAndFamily;
  a.tmCharSet = w.tmCharSet;
  return TRUE;
}

UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* metrics) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return 0;
  const Font& f = *dc.F;
  if (!f.F->Scalable) return 0;
  std::string family = f.F->Family;
  UINT total = static_cast<UINT>(sizeof(OUTLINETEXTMETRICA) + 4 * (family.size() + 1));
  if (!metrics) return total;
  OUTLINETEXTMETRICA m;
  m.otmSize = total;
  TEXTMETRICW w;
  FillTextMetrics(f, w);
  lock.unlock();
  TEXTMETRICA a;
  GetTextMetricsA(hdc, &a);
  lock.lock();
  m.otmTextMetrics = a;
  m.otmEMSquare = static_cast<UINT>(f.F->UnitsPerEm);
  m.otmAscent = f.Ascent;
  m.otmDescent = -f.Descent;
  m.otmLineGap = static_cast<UINT>(PxRound(f, f.F->LineGap));
  m.otmItalicAngle = f.Log.lfItalic ? -120 : 0;
  m.otmsCharSlopeRise = 1;
  m.otmMacAscent = f.Ascent;
  m.otmMacDescent = -f.Descent;
  m.otmrcFontBox = {PxRound(f, f.F->Ft->bbox.xMin), PxRound(f, f.F->Ft->bbox.yMax),
                    PxRound(f, f.F->Ft->bbox.xMax), PxRound(f, f.F->Ft->bbox.yMin)};
  m.otmsStrikeoutSize = static_cast<UINT>(std::max(1, PxRound(f, f.F->StrikeoutSize)));
  m.otmsStrikeoutPosition = PxRound(f, f.F->StrikeoutPosition);
  m.otmsUnderscoreSize = std::max(1, PxRound(f, f.F->UnderlineThickness));
  m.otmsUnderscorePosition = PxRound(f, f.F->UnderlinePosition);
  // The names follow the structure: family, face, style and full name, all the family here.
  std::vector<BYTE> out(total, 0);
  std::size_t offset = sizeof(OUTLINETEXTMETRICA);
  std::uintptr_t* names[4] = {&m.otmpFamilyName, &m.otmpFaceName, &m.otmpStyleName,
                              &m.otmpFullName};
  for (auto* name : names) {
    *name = offset;
    std::memcpy(out.data() + offset, family.c_str(), family.size() + 1);
    offset += family.size() + 1;
  }
  std::memcpy(out.data(), &m, sizeof(m));
  UINT written = std::min(size, total);
  std::memcpy(metrics, out.data(), written);
  return written;
}

int GetTextFaceW(HDC hdc, int count, char16_t* faceName) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return 0;
  std::u16string name = FaceNameOf(dc.F->Log);
  if (!faceName || count <= 0) return static_cast<int>(name.size()) + 1;
  int n = std::min(static_cast<int>(name.size()), count - 1);
  std::copy_n(name.begin(), n, faceName);
  faceName[n] = 0;
  return n;
}

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* widths) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!widths || last < first || !ResolveDC(hdc, dc, lock)) return FALSE;
  for (UINT c = first; c <= last; ++c) widths[c - first] = GlyphABC(*dc.F, NominalGlyph(*dc.F, c));
  return TRUE;
}

BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, const WORD* indices, ABC* widths) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!widths || !ResolveDC(hdc, dc, lock)) return FALSE;
  unsigned glyphs = static_cast<unsigned>(dc.F->F->Ft->num_glyphs);
  for (UINT i = 0; i < count; ++i) {
    unsigned gid = indices ? indices[i] : first + i;
    widths[i] = gid < glyphs ? GlyphABC(*dc.F, gid) : ABC{};
  }
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, const char16_t* text, int count, SIZE* size) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!size || count < 0 || (count > 0 && !text) || !ResolveDC(hdc, dc, lock)) return FALSE;
  LineLayout laid(*dc.F, text, count, true);
  size->cx = Round26(laid.Line().Width);
  size->cy = dc.F->Ascent + dc.F->Descent;
  return TRUE;
}

namespace {

// A prefix that ends inside a shaped context longer than this is taken from the whole line's
// shaping rather than shaped again, so that no text costs more than a bounded amount per unit.
constexpr int MaxReshapedUnits = 256;

}  // namespace

BOOL GetTextExtentExPointW(HDC hdc, const char16_t* text, int count, int maxExtent, int* fit,
                           int* dx, SIZE* size) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!size || count < 0 || (count > 0 && !text) || !ResolveDC(hdc, dc, lock)) return FALSE;
  // Per unit: the 26.6 advance of the clusters it starts, and whether the line may be cut
  // before it without shaping the prefix differently.
  std::vector<std::int64_t> advance(static_cast<std::size_t>(count) + 1, 0);
  std::vector<char> safe(static_cast<std::size_t>(count) + 1, 0);
  std::int64_t total = 0;
  {
    LineLayout laid(*dc.F, text, count, true);
    const LaidLine& line = laid.Line();
    for (const LaidGlyph& g : line.Glyphs) advance[static_cast<std::size_t>(g.Char)] += g.Advance;
    for (int u = 1; u < count; ++u) {
      const LaidGlyph& g = line.Glyphs[static_cast<std::size_t>(line.FirstGlyph[u])];
      safe[u] = g.Char == u && !g.UnsafeToBreak && !(text[u] >= 0xDC00 && text[u] <= 0xDFFF);
    }
    total = line.Width;
  }
  safe[0] = 1;
  size->cx = Round26(total);
  size->cy = dc.F->Ascent + dc.F->Descent;
  if (!dx && !fit) return TRUE;
  std::int64_t pen = 0, safePen = 0;
  int safeAt = 0, fitted = 0;
  for (int u = 0; u < count; ++u) {
    pen += advance[u];
    const int end = u + 1;
    int width = 0;
    if (end == count) {
      width = size->cx;
    } else if (safe[end] || end - safeAt > MaxReshapedUnits) {
      width = Round26(pen);
    } else {
      // The prefix ends inside a shaped context (a kerned pair, a ligature, joined letters):
      // the part after the last clean cut is shaped by itself, as the prefix alone would be.
      LineLayout tail(*dc.F, text + safeAt, end - safeAt, true);
      width = Round26(safePen + tail.Line().Width);
    }
    if (safe[end]) {
      safeAt = end;
      safePen = pen;
    }
    if (dx) dx[u] = width;
    if (fit && width <= maxExtent) fitted = end;
  }
  if (fit) *fit = fitted;
  return TRUE;
}

DWORD GetGlyphIndicesW(HDC hdc, const char16_t* text, int count, WORD* indices, DWORD flags) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!text || !indices || count < 0 || !ResolveDC(hdc, dc, lock)) return GDI_ERROR;
  for (int i = 0; i < count; ++i) {
    unsigned g = NominalGlyph(*dc.F, text[i]);
    indices[i] = static_cast<WORD>(g == 0 && (flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : g);
  }
  return static_cast<DWORD>(count);
}

DWORD GetCharacterPlacementW(HDC hdc, const char16_t* text, int count, int, GCP_RESULTSW* results,
                             DWORD flags) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!text || count <= 0 || !ResolveDC(hdc, dc, lock)) return 0;
  LineLayout laid(*dc.F, text, count, (flags & GCP_REORDER) != 0);
  const LaidLine& line = laid.Line();
  int glyphs = static_cast<int>(line.Glyphs.size());
  bool perGlyph = results && results->lpGlyphs;
  if (perGlyph && glyphs > static_cast<int>(results->nGlyphs)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (results) {
    if (results->lpGlyphs)
      for (int g = 0; g < glyphs; ++g)
        results->lpGlyphs[g] = static_cast<char16_t>(line.Glyphs[g].Gid);
    if (results->lpDx) {
      if (perGlyph) {
        for (int g = 0; g < glyphs; ++g) {
          const LaidGlyph& lg = line.Glyphs[g];
          results->lpDx[g] = Round26(lg.Pen + lg.Advance) - Round26(lg.Pen);
        }
      } else {
        // Per character: a cluster's width goes to its first character.
        for (int u = 0; u < count; ++u) results->lpDx[u] = 0;
        for (int u = 0; u < count; ++u) {
          if (u > 0 && line.FirstGlyph[u] == line.FirstGlyph[u - 1]) continue;
          int a = line.FirstGlyph[u], b = line.LastGlyph[u];
          const LaidGlyph& first = line.Glyphs[std::min(a, b)];
          const LaidGlyph& last = line.Glyphs[std::max(a, b)];
          results->lpDx[u] = Round26(last.Pen + last.Advance) - Round26(first.Pen);
        }
      }
    }
    for (int u = 0; u < count; ++u) {
      if (results->lpOrder)
        results->lpOrder[u] = static_cast<UINT>(std::min(line.FirstGlyph[u], line.LastGlyph[u]));
      if (results->lpCaretPos) results->lpCaretPos[u] = Round26(CaretOf(line, u));
      if (results->lpClass) results->lpClass[u] = static_cast<char>(ClassOf(line, u));
    }
    if (results->lpOutString)
      for (std::size_t i = 0; i < line.VisualChars.size() && i < static_cast<std::size_t>(count);
           ++i)
        results->lpOutString[i] = text[line.VisualChars[i]];
    if (perGlyph) results->nGlyphs = static_cast<UINT>(glyphs);
    results->nMaxFit = count;
  }
  DWORD width = static_cast<DWORD>(std::clamp(Round26(line.Width), 0, 0xFFFF));
  DWORD height = static_cast<DWORD>(dc.F->Ascent + dc.F->Descent) & 0xFFFF;
  return width | (height << 16);
}

DWORD GetGlyphOutlineW(HDC hdc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       void* buffer, const MAT2* matrix) {
  UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  if (!matrix || !metrics || (kind != GGO_METRICS && kind != GGO_NATIVE && kind != GGO_BEZIER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return GDI_ERROR;
  const Font& f = *dc.F;
  unsigned gid = (format & GGO_GLYPH_INDEX) ? glyph : NominalGlyph(f, glyph);
  if (gid >= static_cast<unsigned>(f.F->Ft->num_glyphs) || !LoadGlyph(f, gid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  FT_Outline& outline = f.F->Ft->glyph->outline;
  *metrics = GLYPHMETRICS();
  metrics->gmCellIncX = static_cast<std::int16_t>(AdvancePx(f, gid));
  if (outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_BBox(&outline, &box);
    int left = static_cast<int>(std::floor(box.xMin / 64.0));
    int right = static_cast<int>(std::ceil(box.xMax / 64.0));
    int bottom = static_cast<int>(std::floor(box.yMin / 64.0));
    int top = static_cast<int>(std::ceil(box.yMax / 64.0));
    metrics->gmBlackBoxX = static_cast<UINT>(std::max(1, right - left));
    metrics->gmBlackBoxY = static_cast<UINT>(std::max(1, top - bottom));
    metrics->gmptGlyphOrigin = {left, top};
  } else {
    metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
  }
  if (kind == GGO_METRICS) return 0;
  OutlineWriter writer(*matrix, kind == GGO_BEZIER);
  FT_Outline_Funcs funcs{OnMove, OnLine, OnConic, OnCubic, 0, 0};
  if (outline.n_points > 0 && FT_Outline_Decompose(&outline, &funcs, &writer) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  std::vector<BYTE>& data = writer.Finish();
  DWORD needed = static_cast<DWORD>(data.size());
  if (!buffer || size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  std::memcpy(buffer, data.data(), needed);
  return needed;
}

namespace {

// Replaces one member of a DC's text state; the previous value, or failed for an unknown DC.
template <class T>
T SwapDCText(HDC hdc, T gdi_detail::DCTextState::*member, T value, T failed) {
  gdi_detail::DCTextState s;
  if (!gdi_detail::ReadDCText(hdc, s)) return failed;
  T old = std::exchange(s.*member, value);
  gdi_detail::WriteDCText(hdc, s);
  return old;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return SwapDCText(hdc, &gdi_detail::DCTextState::TextColor, color, CLR_INVALID);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return SwapDCText(hdc, &gdi_detail::DCTextState::BkColor, color, CLR_INVALID);
}

int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return SwapDCText(hdc, &gdi_detail::DCTextState::BkMode, mode, 0);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const char16_t* text,
                 UINT count, const int* dx) {
  gdi_detail::PixelView view;
  if (dx || (count > 0 && !text) || !gdi_detail::ReadDCPixels(hdc, view)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return FALSE;
  if (view.BitCount != 24 && view.BitCount != 32) return TRUE;  // nothing we draw into
  const Font& f = *dc.F;
  Blender out{view, RECT{0, 0, view.Width, view.Height}, GetRValue(dc.State.TextColor),
              GetGValue(dc.State.TextColor), GetBValue(dc.State.TextColor)};
  if (rect && (options & ETO_CLIPPED)) {
    out.Clip.left = std::max(out.Clip.left, rect->left);
    out.Clip.top = std::max(out.Clip.top, rect->top);
    out.Clip.right = std::min(out.Clip.right, rect->right);
    out.Clip.bottom = std::min(out.Clip.bottom, rect->bottom);
  }
  LineLayout laid(f, text, static_cast<int>(std::min<UINT>(count, 1u << 24)), true);
  const LaidLine& line = laid.Line();
  // The right end of the line, held inside the int range.
  const int right = Round26((static_cast<std::int64_t>(x) << 6) + line.Width);
  int height = f.Ascent + f.Descent;
  Blender back = out;
  back.R = GetRValue(dc.State.BkColor);
  back.G = GetGValue(dc.State.BkColor);
  back.B = GetBValue(dc.State.BkColor);
  if (rect && (options & ETO_OPAQUE)) back.Fill(rect->left, rect->top, rect->right, rect->bottom);
  if (dc.State.BkMode == OPAQUE) back.Fill(x, y, right, y + height);
  int baseline = y + f.Ascent;
  const auto reach = static_cast<std::int64_t>(4 * f.Ppem) + 64;
  for (const LaidGlyph& g : line.Glyphs) {
    std::int64_t penX = g.Pen + g.OffsetX;
    // Glyphs far outside the clip are not rendered: a long line's place may not even fit an int.
    std::int64_t cell = x + (penX >> 6);
    if (cell + reach < out.Clip.left || cell - reach > out.Clip.right) continue;
    if (!LoadGlyph(f, g.Gid)) continue;
    FT_GlyphSlot slot = f.F->Ft->glyph;
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(penX & 63), g.OffsetY);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    int left = static_cast<int>(cell) + slot->bitmap_left;
    int top = baseline - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col)
        out.Put(left + static_cast<int>(col), top + static_cast<int>(row), src[col]);
    }
  }
  if (f.Log.lfUnderline) {
    int size = std::max(1, PxRound(f, f.F->UnderlineThickness));
    int top = baseline - PxRound(f, f.F->UnderlinePosition);
    out.Fill(x, top, right, top + size);
  }
  if (f.Log.lfStrikeOut) {
    int size = std::max(1, PxRound(f, f.F->StrikeoutSize));
    int top = baseline - PxRound(f, f.F->StrikeoutPosition);
    out.Fill(x, top, right, top + size);
  }
  return TRUE;
}

int EnumFontFamiliesA(HDC hdc, const char* family, FONTENUMPROCA proc, LPARAM data) {
  gdi_detail::DCTextState state;
  if (!proc || !gdi_detail::ReadDCText(hdc, state)) return 0;
  struct Entry {
    bool Scalable;
    bool Fixed;
  };
  std::map<std::string, Entry> families;
  {
    std::lock_guard guard(E().Lock);
    if (!E().FcReady) return 0;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch) continue;
      std::string n = reinterpret_cast<const char*>(name);
      if (n.empty() || n.size() >= LF_FACESIZE || std::any_of(n.begin(), n.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
          }))
        continue;
      FcBool scalable = FcFalse;
      int spacing = FC_PROPORTIONAL;
      FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      families.emplace(n, Entry{scalable != FcFalse, spacing >= FC_MONO});
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Windows names whose mapped family is installed behave like installed families.
    for (const auto& m : FamilyTable) {
      auto it = families.find(InstalledFamily(m));
      if (it == families.end()) continue;
      std::string w = Utf16ToUtf8(m.Windows);
      families.emplace(w, it->second);
    }
  }
  int answer = 0;
  for (const auto& [name, entry] : families) {
    if (family && *family && strcasecmp(family, name.c_str()) != 0) continue;
    LOGFONTA lf;
    std::memcpy(lf.lfFaceName, name.c_str(), name.size() + 1);
    lf.lfCharSet = ANSI_CHARSET;
    TEXTMETRICA tm;
    tm.tmPitchAndFamily = static_cast<BYTE>((entry.Fixed ? 0 : TMPF_FIXED_PITCH) |
                                            (entry.Scalable ? TMPF_VECTOR | TMPF_TRUETYPE : 0));
    answer = proc(&lf, &tm, entry.Scalable ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE, data);
    if (answer == 0) break;
  }
  return answer;
}

DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* set) {
  DCFont dc;
  std::unique_lock<std::recursive_mutex> lock;
  if (!ResolveDC(hdc, dc, lock)) return 0;
  Face& face = *dc.F->F;
  std::vector<WCRANGE> ranges;
  DWORD total = 0;
  for (auto [first, last] : CoverageOf(face)) {
    if (first > 0xFFFF) break;
    last = std::min<std::uint32_t>(last, 0xFFFF);
    // A range longer than a WORD count is split.
    for (std::uint32_t low = first; low <= last; low += 0xFFFF) {
      auto n = static_cast<WORD>(std::min<std::uint32_t>(last - low + 1, 0xFFFF));
      ranges.push_back({static_cast<char16_t>(low), n});
      total += n;
    }
  }
  DWORD size = static_cast<DWORD>(offsetof(GLYPHSET, ranges) +
                                  std::max<std::size_t>(1, ranges.size()) * sizeof(WCRANGE));
  if (!set) return size;
  set->cbThis = size;
  set->flAccel = 0;
  set->cGlyphsSupported = total;
  set->cRanges = static_cast<DWORD>(ranges.size());
  std::copy(ranges.begin(), ranges.end(), set->ranges);
  return size;
}

}  // namespace win
