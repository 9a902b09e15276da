/*
 * Cuts text into runs according to which faces can draw its characters, using one cached record
 * per family name. Split divides the range where the visual order jumps, and SplitRange offers the
 * covered stretches to the callback and passes the rest down the fallback list. Coverage is judged
 * from the face's character map first, and from placed glyphs when the map falls short. The cache,
 * the list and the current callback are shared state, and Split, Covers, GetItem and SetCallback
 * take one recursive lock around them. FontSubstituteInitialization has to run before
 * GetFontReplacer returns anything but null.
 */
#include "text/fonts/winFontSubstitute.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/os/kvSysInfo.h"
#include "core/text/qxCaseFolding.h"
#include "text/fonts/winFontUtils.h"

namespace kyv {

namespace {

// The reference itself lives on the heap and is not destroyed at exit, so code running during
// static destruction can still reach the replacer. It holds null until start-up assigns it.
TRef<TFontReplacer>& GlobalReplacer() {
  static TRef<TFontReplacer>* replacer = new TRef<TFontReplacer>;
  return *replacer;
}

// Glyphs of a range placed in a font: the glyph of each character through the order array.
bool PlaceGlyphs(const TFontParams& font, const std::u16string& text, std::int32_t start,
                 std::int32_t count, win::DWORD flags, std::vector<win::UINT>& order,
                 std::vector<char16_t>& glyphs, std::uint32_t room) {
  TScreenFont screen(font);
  order.assign(static_cast<std::size_t>(count), 0);
  glyphs.assign(room, 0);
  win::GCP_RESULTSW r;
  r.lpOrder = order.data();
  r.lpGlyphs = glyphs.data();
  // nGlyphs goes in as the room in the array and comes back as the number of glyphs written, which
  // is why the array is cut to it after the call.
  r.nGlyphs = room;
  if (win::GetCharacterPlacementW(screen.DC(), text.data() + start - 1, count, 0, &r, flags) == 0)
    return false;
  glyphs.resize(r.nGlyphs);
  return true;
}

// Replaces the low two style bits and keeps the others: style 5 with index 2 gives (5 & ~3) | 2 =
// 6.
TFontParams WithStyleIndex(TFontParams font, std::int32_t styleIndex) {
  font.Style = static_cast<std::uint8_t>((font.Style & ~3) | (styleIndex & 3));
  return font;
}

}  // namespace

bool MayReorder(const std::u16string& text, std::int32_t start, std::int32_t count) {
  const auto size = static_cast<std::int32_t>(text.size());
  start = std::max(start, 1);
  // The end is exclusive and zero-based: start 2 and count 3 look at indices 1 to 3, with end = 4.
  // Ranges reaching past the text are cut, and an empty one returns false.
  const std::int32_t end = std::min(size, start + std::max(count, 0) - 1);
  for (std::int32_t i = start - 1; i < end; ++i) {
    const char16_t c = text[static_cast<std::size_t>(i)];
    // Everything below the Hebrew block leaves here, so ordinary Latin, Greek or Cyrillic text
    // costs one comparison per character.
    if (c < 0x0590) continue;
    // Hebrew to Arabic Extended (with Syriac, Thaana, NKo and the rest), the right-to-left
    // marks, embeddings, overrides and isolates, the Hebrew and Arabic presentation forms.
    if (c <= 0x08FF || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) ||
        (c >= 0xFE70 && c <= 0xFEFF))
      return true;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end) {
      const char16_t low = text[static_cast<std::size_t>(i + 1)];
      if (low < 0xDC00 || low > 0xDFFF) continue;
      // For example D83A DD00 gives 0x10000 + 0x3A * 0x400 + 0x100 = 0x1E900, which lies in the
      // second range below.
      const std::uint32_t cp = 0x10000 + (c - 0xD800) * 0x400u + (low - 0xDC00);
      // The right-to-left blocks of the supplementary planes.
      if ((cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF)) return true;
      ++i;
    }
  }
  return false;
}

// The order of the names is the order of preference, because SplitRange takes the first face in
// the list whose pitch suits.
std::vector<std::u16string> FallbackFontNames(std::int32_t windowsKind,
                                              std::uint32_t primaryLanguage) {
  std::vector<std::u16string> names;
  if (windowsKind >= 12) {
    names = {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"};
    const char16_t* more[] = {u"EmojiOne Color",        u"Leelawadee UI",      u"Malgun Gothic",
                              u"Microsoft JhengHei UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                              u"Microsoft PhagsPa",     u"Nirmala UI",         u"Yu Gothic UI",
                              u"Segoe UI Symbol"};
    std::vector<int> preferred;
    if (primaryLanguage == 4) preferred = {2, 3};
    if (primaryLanguage == 17) preferred = {7};
    if (primaryLanguage == 18) preferred = {1};
    for (int i : preferred) names.push_back(more[i]);
    for (int i = 0; i < 10; ++i)
      if (std::find(preferred.begin(), preferred.end(), i) == preferred.end())
        names.push_back(more[i]);
    return names;
  }
  // Kinds below 12 share these 14 names. Kinds 11 and 10 append their own, and lower ones get this
  // list alone.
  names = {u"Kartika",
           u"Vrinda",
           u"Mv Boli",
           u"Gautami",
           u"Tunga",
           u"Shruti",
           u"Raavi",
           u"Sylfaen",
           u"Estrangelo Edessa",
           u"Arial",
           u"Latha",
           u"Mangal",
           u"Microsoft Sans Serif",
           u"Ms Gothic"};
  if (windowsKind == 11) {
    for (const char16_t* n :
         {u"Aparajita", u"Kokila", u"Khmer UI", u"Lao UI", u"Meiryo UI", u"Microsoft PhagsPa",
          u"Microsoft Tai Le", u"Sakkal Majalla", u"Malgun Gothic"})
      names.push_back(n);
  } else if (windowsKind == 10) {
    for (const char16_t* n : {u"Batang", u"\tDFKai-SB", u"FangSong", u"Gulim", u"Malgun Gothic",
                              u"Meiryo", u"Browallia New", u"Andalus", u"Cordia New"})
      names.push_back(n);
  }
  return names;
}

namespace {
// Pieces up to this long (a character with its marks) have their glyph check kept per face, and
// at most this many of them, so that a text of many distinct clusters holds no more.
constexpr std::int32_t MaxKeptCluster = 8;
constexpr std::size_t MaxKeptClusters = 4096;
}  // namespace

// The loader chosen here also decides how LoadCoverage works: it compares the pointer to tell
// whether one set serves all styles or each style is read by itself.
TFontReplacer::TFontReplacer() : FLoader(LoadCoverageGDI), FDpi(ScreenDpiY()) {
  if (IsDirectWriteFace1Available()) FLoader = GetFontUnicodeRangesDW;
}

// The key is the folded family name alone, so every size and style of a family shares one item,
// whose Font stays the one it was first created with.
TFontItem* TFontReplacer::FindItem(const TFontParams& font) {
  auto it = FCache.find(FoldCase(font.Name));
  return it == FCache.end() ? nullptr : it->second.Get();
}

// Returns null and caches nothing when the metrics cannot be read, so a later request tries again.
// The add flag counts only at creation: a family already in the cache is not appended to the
// fallback list, which keeps the list free of repeats.
TRef<TFontItem> TFontReplacer::CreateItem(const TFontParams& font, bool add) {
  win::TEXTMETRICW tm;
  {
    TScreenFont screen(font);
    if (!win::GetTextMetricsW(screen.DC(), &tm)) return nullptr;
  }
  auto item = MakeRef<TFontItem>();
  item->Font = font;
  item->PitchFlag = tm.tmPitchAndFamily & 1;
  FCache[FoldCase(font.Name)] = item;
  if (add) FFallback.push_back(item);
  return item;
}

bool TFontReplacer::ReadCoverage(TFontItem* item, std::int32_t styleIndex) {
  auto set = MakeRef<TFontUnicodeChars>();
  bool read = FLoader(WithStyleIndex(item->Font, styleIndex), *set);
  // The set is stored even when the loader reports failure. CoveredCount then finds it present,
  // does not read again, and turns to the glyph check for characters it lacks.
  item->Coverage[styleIndex] = set;
  return read;
}

// The DirectWrite ranges are read once and the same set is shared by the four styles, while the
// GDI loader runs once per style.
void TFontReplacer::LoadCoverage(TFontItem* item) {
  if (FLoader == GetFontUnicodeRangesDW) {
    auto set = MakeRef<TFontUnicodeChars>();
    GetFontUnicodeRangesDW(item->Font, *set);
    for (auto& c : item->Coverage) c = set;
  } else {
    for (std::int32_t i = 0; i < 4; ++i) ReadCoverage(item, i);
  }
  item->Initialized = true;
}

void TFontReplacer::InitItem(TFontItem* item) {
  if (!item || item->Initialized) return;
  {
    TScreenFont screen(item->Font);
    win::TEXTMETRICW tm;
    if (win::GetTextMetricsW(screen.DC(), &tm)) item->DefaultChar = tm.tmDefaultChar;
  }
  // Shaping the default character yields the glyph that CoveredCount later takes as the sign of a
  // character the face lacks. The room of 17 equals its formula for one character: 1 * 3 / 2 + 16.
  std::u16string one(1, item->DefaultChar);
  std::vector<win::UINT> order;
  std::vector<char16_t> glyphs;
  if (PlaceGlyphs(item->Font, one, 1, 1, win::GCP_GLYPHSHAPE, order, glyphs, 17) && !glyphs.empty())
    item->DefaultGlyph = glyphs[0];
  LoadCoverage(item);
}

// May return null when the font has no readable metrics; InitItem accepts that.
TRef<TFontItem> TFontReplacer::GetItem(const TFontParams& font, bool addToFallbackList) {
  std::lock_guard guard(FLock);
  TRef<TFontItem> item(FindItem(font));
  if (!item) item = CreateItem(font, addToFallbackList);
  InitItem(item.Get());
  return item;
}

// Unlike Split, this does not clamp: the range must already lie inside the text, since
// CoveredCount indexes it directly.
bool TFontReplacer::Covers(const TFontParams& font, const std::u16string& text, std::int32_t start,
                           std::int32_t count) {
  ++FAsked;
  std::lock_guard guard(FLock);
  TRef<TFontItem> item(FindItem(font));
  if (!item) item = CreateItem(font, false);
  if (!item) return false;
  InitItem(item.Get());
  const std::int32_t si = FontStyleIndex(font.Style);
  if (count <= MaxKeptCluster) return CoveredCount(item.Get(), si, text, start, count) == count;
  // A longer range is looked at cluster by cluster, as splitting it would: a cluster missing from
  // the coverage set has its own glyph check, kept per face, where placing the whole range to
  // look at its glyphs would shape all of it at every measurement of a changed text.
  const std::int32_t last = start + count - 1;
  for (std::int32_t p = start, length = 0; p <= last; p += length)
    if (!ClusterCovered(item.Get(), si, text, p, last, length)) return false;
  return true;
}

void TFontReplacer::SetCallback(TRunCallback callback) {
  std::lock_guard guard(FLock);
  FCallback = std::move(callback);
}

// Counts UTF-16 units, so a surrogate pair adds 2, and stops at the first character that fails or
// at a high surrogate without its partner inside the range. A range fully in the map returns
// before any glyph is placed.
std::int32_t TFontReplacer::CoveredCount(TFontItem* item, std::int32_t styleIndex,
                                         const std::u16string& text, std::int32_t start,
                                         std::int32_t count) {
  if (!item->Coverage[styleIndex]) ReadCoverage(item, styleIndex);
  const TFontUnicodeChars& set = *item->Coverage[styleIndex];
  std::int32_t end = start + count - 1, counted = 0;
  for (std::int32_t i = start; i <= end; ++i) {
    char16_t c = text[i - 1];
    if (c < 0xD800 || c > 0xDBFF) {
      if (!set.Contains(c)) break;
      ++counted;
      continue;
    }
    if (i + 1 > end || text[i] < 0xDC00 || text[i] > 0xDFFF) break;
    std::uint32_t cp = 0x10000 + (c - 0xD800) * 0x400u + (text[i] - 0xDC00);
    if (!set.Contains(cp)) break;
    counted += 2;
    ++i;
  }
  if (counted == count) return counted;
  // A short piece's answer is kept: splitting a line asks it of every face in the fallback
  // list, for each of its clusters the requested face lacks, at every measurement.
  const bool keep = count <= MaxKeptCluster;
  std::unordered_map<std::u16string, std::int32_t>& kept = item->Clusters[styleIndex];
  std::u16string key;
  if (keep) {
    key = text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
    if (auto it = kept.find(key); it != kept.end()) return it->second;
  }
  {
    std::vector<win::UINT> order;
    std::vector<char16_t> glyphs;
    auto room = static_cast<std::uint32_t>(count * 3 / 2 + 16);
    // The glyphs overrule the map only when they are fewer than the characters it left uncounted.
    // With 2 characters, none counted and 1 glyph, 1 < 2, so both are checked again through the
    // order array and count if that glyph is not the default one. A single missing character that
    // makes one glyph keeps the map's answer, as 1 < 1 fails.
    if (PlaceGlyphs(WithStyleIndex(item->Font, styleIndex), text, start, count,
                    win::GCP_ERROR | win::GCP_DIACRITIC | win::GCP_GLYPHSHAPE | win::GCP_REORDER,
                    order, glyphs, room) &&
        static_cast<std::int32_t>(glyphs.size()) < count - counted) {
      counted = 0;
      while (counted < count && order[counted] < glyphs.size() &&
             glyphs[order[counted]] != item->DefaultGlyph)
        ++counted;
    }
  }
  if (keep) {
    // The whole map is dropped when full instead of evicting single entries; lost answers are
    // simply worked out again.
    if (kept.size() >= MaxKeptClusters) kept.clear();
    kept.emplace(std::move(key), counted);
  }
  return counted;
}

// A cluster counts as covered only as a whole, so a mark is not parted from its base letter. The
// length is set even when the answer is false, because callers step by it.
bool TFontReplacer::ClusterCovered(TFontItem* item, std::int32_t styleIndex,
                                   const std::u16string& text, std::int32_t position,
                                   std::int32_t last, std::int32_t& length) {
  // At least 1, or the loops in Covers and SplitRange would stand still; the next line keeps the
  // cluster inside the range.
  length = std::max(1, ClusterLength(text, position, last));
  length = std::min(length, last - position + 1);
  return CoveredCount(item, styleIndex, text, position, length) == length;
}

// One fit is kept per item: asking with other metrics or another style computes it anew and
// replaces the old one.
double TFontReplacer::FitFallbackSize(TFontItem* item, const TTextMetricsRec& m,
                                      const TFontParams& requested) {
  if (SameTextMetrics(item->FitMetrics, m) && item->FitStyle == requested.Style &&
      item->FittedSize > 0)
    return item->FittedSize;
  TFontParams probe = requested;
  probe.Name = item->Font.Name;
  auto ascentAt = [&](double size) {
    probe.Size = static_cast<float>(size);
    return MeasureFontMetrics(probe).Ascent;
  };
  double dpi = FDpi;
  // n is a negative pixel height, and the search starts 10 points above the requested size: at 96
  // dpi and size 12, 96 * 22 / 72 = 29.33 gives n = -29, which is 21.75 points.
  auto n = -static_cast<std::int32_t>(std::lround(dpi * (requested.Size + 10) / 72));
  double size = 0;
  for (;;) {
    size = n * -72.0 / dpi;
    if (ascentAt(size) > m.Ascent && n + 1 <= 0)
      ++n;
    else
      break;
  }
  for (;;) {
    size = (n - 1) * -72.0 / dpi;
    if (ascentAt(size) > m.Ascent) break;
    --n;
    // Bounds the growth: a face that cannot be measured reports ascent 0, which never exceeds the
    // target.
    if (n <= -256) break;
  }
  item->FitMetrics = m;
  item->FitStyle = requested.Style;
  item->FittedSize = size;
  return size;
}

// The run keeps the requested style and colours and changes the name; the size is fitted only when
// SameFontFace finds a difference. The callback may clear the accepted flag, which makes
// SplitRange look for another face.
bool TFontReplacer::EmitRun(const std::u16string& text, std::int32_t first, std::int32_t count,
                            TFontItem* item, const TFontParams& requested) {
  if (!FCallback) return true;
  TFontParams run = requested;
  run.Name = item->Font.Name;
  if (!SameFontFace(run, requested)) {
    TTextMetricsRec m = MeasureFontMetrics(requested);
    run.Size = static_cast<float>(FitFallbackSize(item, m, requested));
  }
  bool accepted = true;
  FCallback(text, first, count, run, true, accepted);
  return accepted;
}

// Each pass emits a covered stretch, then hands the uncovered one after it to another face. In
// 1..5 with 3 and 4 missing, it emits 1..2, recurses on 3..4 and comes back for 5. The recursion
// ends because the list position only rises within one pitch and the pitch can change just once.
void TFontReplacer::SplitRange(const std::u16string& text, std::int32_t first, std::int32_t last,
                               TFontItem* item, const TFontParams& requested, bool top) {
  if (!item->Initialized) LoadCoverage(item);
  std::int32_t si = FontStyleIndex(requested.Style);
  while (first <= last) {
    std::int32_t covered = 0, length = 0;
    for (std::int32_t p = first; p <= last && ClusterCovered(item, si, text, p, last, length);
         p += length)
      covered += length;
    bool accepted = covered >= 1 ? EmitRun(text, first, covered, item, requested) : true;
    std::int32_t uncovered = 0;
    if (accepted) {
      first += covered;
      for (std::int32_t p = first; p <= last && !ClusterCovered(item, si, text, p, last, length);
           p += length)
        uncovered += length;
    } else {
      // A refused run is treated as uncovered: first has not moved, so the same characters go to
      // the next face.
      uncovered = covered;
    }
    if (uncovered > 0) {
      auto position = [this](TFontItem* i) -> std::int32_t {
        for (std::size_t k = 0; k < FFallback.size(); ++k)
          if (FFallback[k].Get() == i) return static_cast<std::int32_t>(k);
        return -1;
      };
      TFontItem* found = nullptr;
      // The first search keeps the pitch of the current item. It starts at the head of the list
      // for the requested font and after the item's own place for a fallback face.
      for (std::size_t k = static_cast<std::size_t>((top ? -1 : position(item)) + 1);
           k < FFallback.size() && !found; ++k)
        if (FFallback[k]->PitchFlag == item->PitchFlag) found = FFallback[k].Get();
      TFontItem* requestedItem = FindItem(requested);
      // Faces of the other pitch are tried only while the item still has the requested font's
      // pitch; once the search has switched, this test fails and it cannot switch back.
      if (!found && requestedItem && requestedItem->PitchFlag == item->PitchFlag) {
        for (std::size_t k = static_cast<std::size_t>(position(requestedItem) + 1);
             k < FFallback.size() && !found; ++k)
          if (FFallback[k]->PitchFlag != item->PitchFlag) found = FFallback[k].Get();
      }
      if (found) {
        SplitRange(text, first, first + uncovered - 1, found, requested, false);
      } else if (FCallback) {
        // No face is left, so the stretch is reported as not covered in the requested font, and
        // the callback's answer has no effect.
        bool ignored = true;
        FCallback(text, first, uncovered, requested, false, ignored);
      }
    }
    first += uncovered;
  }
}

void TFontReplacer::Split(const std::u16string& text, std::int32_t start, std::int32_t count,
                          const TFontParams& font, const TRunCallback& callback) {
  if (text.empty() || count <= 0) return;
  start = std::max(start, 1);
  count = std::min<std::int32_t>(count, static_cast<std::int32_t>(text.size()) - start + 1);
  if (count <= 0) return;
  ++FAsked;
  std::lock_guard guard(FLock);
  // EmitRun and SplitRange read the callback from the field, so it is swapped in for this call and
  // the former one put back at the end. The recursive lock lets the callback call Split again on
  // the same thread.
  TRunCallback saved = std::exchange(FCallback, callback);
  TRef<TFontItem> item(FindItem(font));
  if (!item) item = CreateItem(font, false);
  InitItem(item.Get());
  // A requested font that cannot be made (a size that is no number) has no metrics to fit
  // fallback faces to: like a font whose metrics cannot be read, it makes no runs.
  bool placed = false;
  std::vector<win::UINT> order(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) order[i] = static_cast<win::UINT>(i);
  {
    TScreenFont screen(font);
    placed = screen.DC() != nullptr;
    // A range that nothing reorders is in visual order as it stands.
    win::GCP_RESULTSW r;
    r.lpOrder = order.data();
    if (placed && MayReorder(text, start, count) &&
        win::GetCharacterPlacementW(screen.DC(), text.data() + start - 1, count, 0, &r,
                                    win::GCP_REORDER) == 0)
      for (std::int32_t i = 0; i < count; ++i) order[i] = static_cast<win::UINT>(i);
  }
  if (item && placed) {
    std::int32_t pieceStart = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
      // A step of more than 1 in visual order starts a new piece: 0 1 4 3 2 5 splits into
      // characters 1..2, 3..5 and 6. Steps of 0 or -1 stay together, and the 64-bit cast keeps a
      // falling step from wrapping round in unsigned arithmetic.
      if (i < count && std::abs(static_cast<std::int64_t>(order[i]) - order[i - 1]) <= 1) continue;
      SplitRange(text, start + pieceStart, start + i - 1, item.Get(), font, true);
      pieceStart = i;
    }
  }
  FCallback = std::move(saved);
}

TFontReplacer* GetFontReplacer() {
  return GlobalReplacer().Get();
}

// The replacer is filled before it is published, so GetFontReplacer does not hand out one with a
// partial list. GetItem reads the metrics and coverage of each fallback face here, and a name
// without readable metrics is left out of the list.
void FontSubstituteInitialization() {
  auto replacer = MakeRef<TFontReplacer>();
  TLocaleInfo locale;
  GetSystemLocale(locale);
  for (const std::u16string& name : FallbackFontNames(GetWindowsKind(), locale.PrimaryLanguage)) {
    TFontParams font;
    MakeFontParams(font, name, 10, 0, TFColor{}, TFColor{}, false);
    replacer->GetItem(font, true);
  }
  GlobalReplacer() = replacer;
}

}  // namespace kyv
