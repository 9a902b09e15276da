#include "text/layout/winTextElement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "core/os/kvSysInfo.h"
#include "platform/window/WinUser.h"
#include "text/fonts/winDWTextUtils.h"
#include "text/fonts/winFontSubstitute.h"
#include "text/fonts/winFontUtils.h"

namespace kyv {

namespace {

// One element at a time runs font fallback.
std::mutex& ElementLock() {
  static std::mutex lock;
  return lock;
}

constexpr win::DWORD LayoutFlags = win::GCP_CLASSIN | win::GCP_DIACRITIC | win::GCP_LIGATE |
                                   win::GCP_GLYPHSHAPE | win::GCP_REORDER;

char16_t ControlOf(std::int32_t direction) {
  static const char16_t controls[] = {0, 0x202A, 0x202B, 0x202D, 0x202E};
  return direction >= 1 && direction <= 4 ? controls[direction] : 0;
}

// A strong mark of the override's direction after a run cut from a line: spaces at the run's
// end were resolved inside the line, and without it would fall to the line's level at its end.
char16_t ClosingMark(std::int32_t direction) {
  if (direction == tdRightToLeftOverride) return 0x200F;
  if (direction == tdLeftToRightOverride) return 0x200E;
  return 0;
}

struct TPlacement {
  std::vector<win::UINT> Order;
  std::vector<std::int32_t> Dx;
  std::vector<char> Classes;
  std::vector<win::WORD> Glyphs;  // room for twice the characters, zero beyond the glyphs
  std::int32_t GlyphCount = 0;
};

// The working memory of placing runs, kept per thread and reused from layout to layout: a long
// line needs buffers of megabytes, which the allocator would take from fresh pages and hand
// back to the system every time, so that touching them again would cost more than the
// placement itself.
struct TLayoutWork {
  TPlacement Placement;
  std::u16string Chars;             // what PlaceRun places: the characters and their controls
  std::u16string Stand;             // the stand-in characters of an uncovered run
  std::vector<char16_t> RawGlyphs;  // the platform's glyph output
  std::vector<std::int32_t> GlyphToChar;
  std::vector<std::int32_t> Pos;
  std::vector<std::int32_t> Cluster;
  std::vector<char> IsStart;
  std::vector<win::ABC> Abc;
  // The distinct glyphs of a run, their widths, and per glyph index its place among them (-1
  // for none: entries are put back after each use).
  std::vector<win::WORD> Distinct;
  std::vector<win::ABC> DistinctAbc;
  std::vector<std::int32_t> Slot;
  std::vector<TTextRun> Runs;  // runs being collected or cut
};

// Lines up to this many characters keep their working memory in the thread; that of a longer
// line is given back when its layout ends.
constexpr std::size_t KeptLineUnits = std::size_t{1} << 17;

std::unique_ptr<TLayoutWork>& ThreadLayoutWorkHolder() {
  thread_local std::unique_ptr<TLayoutWork> work;
  return work;
}

TLayoutWork& ThreadLayoutWork() {
  std::unique_ptr<TLayoutWork>& work = ThreadLayoutWorkHolder();
  if (!work) work = std::make_unique<TLayoutWork>();
  return *work;
}

// Gives the thread's working memory back at the end of a layout of a text longer than kept.
class TLayoutWorkScope {
 public:
  explicit TLayoutWorkScope(std::size_t units) : FUnits(units) {}
  ~TLayoutWorkScope() {
    if (FUnits > KeptLineUnits) ThreadLayoutWorkHolder().reset();
  }
  TLayoutWorkScope(const TLayoutWorkScope&) = delete;
  TLayoutWorkScope& operator=(const TLayoutWorkScope&) = delete;

 private:
  std::size_t FUnits;
};

// Character placement of count characters into p; on failure one glyph per character with its
// ABC advance.
void PlaceCharacters(TLayoutWork& work, win::HDC dc, const char16_t* chars, std::int32_t count,
                     win::DWORD flags) {
  TPlacement& p = work.Placement;
  auto n = static_cast<std::size_t>(std::max(count, 0));
  p.Order.assign(n, static_cast<win::UINT>(-1));
  p.Classes.assign(n, 0);
  p.Dx.assign(2 * n + 2, 0);
  work.RawGlyphs.assign(2 * n + 2, 0);
  win::GCP_RESULTSW r;
  r.lpOrder = p.Order.data();
  r.lpDx = p.Dx.data();
  r.lpClass = p.Classes.data();
  r.lpGlyphs = work.RawGlyphs.data();
  r.nGlyphs = static_cast<win::UINT>(work.RawGlyphs.size());
  if (count > 0 && win::GetCharacterPlacementW(dc, chars, count, 0, &r, flags) != 0) {
    p.GlyphCount = static_cast<std::int32_t>(r.nGlyphs);
    p.Glyphs.assign(work.RawGlyphs.begin(), work.RawGlyphs.end());
    return;
  }
  p.Glyphs.assign(2 * n + 2, 0);
  p.Dx.assign(2 * n + 2, 0);
  for (std::size_t i = 0; i < n; ++i) p.Order[i] = static_cast<win::UINT>(i);
  if (count > 0 && win::GetGlyphIndicesW(dc, chars, count, p.Glyphs.data(),
                                         win::GGI_MARK_NONEXISTING_GLYPHS) != win::GDI_ERROR) {
    std::vector<win::ABC>& abc = work.Abc;
    if (GetGlyphABCWidths(dc, p.Glyphs, 0, count, abc))
      for (std::size_t i = 0; i < n; ++i)
        p.Dx[i] = abc[i].abcA + static_cast<std::int32_t>(abc[i].abcB) + abc[i].abcC;
  }
  p.GlyphCount = count;
}

// Places count characters between the controls open and close (none for 0) into the work's
// placement: the controls are put around them and their entries taken out again, so that
// order, classes and glyphs are those of the characters alone. text must not be the work's
// own Chars.
void PlaceRun(TLayoutWork& work, win::HDC dc, const char16_t* text, std::int32_t count,
              char16_t open, char16_t close, win::DWORD flags) {
  if (!open && !close) return PlaceCharacters(work, dc, text, count, flags);
  std::u16string& chars = work.Chars;
  chars.clear();
  if (open) chars += open;
  chars.append(text, static_cast<std::size_t>(count));
  if (close) chars += close;
  PlaceCharacters(work, dc, chars.data(), static_cast<std::int32_t>(chars.size()), flags);
  TPlacement& p = work.Placement;
  win::UINT dropped[2];
  std::size_t drops = 0;
  auto drop = [&p, &dropped, &drops](std::size_t at) {
    win::UINT own = p.Order[at];
    p.Order.erase(p.Order.begin() + static_cast<std::ptrdiff_t>(at));
    p.Classes.erase(p.Classes.begin() + static_cast<std::ptrdiff_t>(at));
    // A control's glyph lies where its level puts it; it goes unless a character shares it.
    if (std::find(p.Order.begin(), p.Order.end(), own) == p.Order.end() &&
        static_cast<std::int32_t>(own) < p.GlyphCount)
      dropped[drops++] = own;
  };
  if (close) drop(p.Order.size() - 1);
  if (open) drop(0);
  // At most two glyphs go; the higher index first, so that erasing it leaves the other in place.
  if (drops == 2 && dropped[0] < dropped[1]) std::swap(dropped[0], dropped[1]);
  if (drops == 2 && dropped[0] == dropped[1]) drops = 1;
  for (std::size_t d = 0; d < drops; ++d) {
    win::UINT g = dropped[d];
    p.Dx.erase(p.Dx.begin() + g);
    p.Dx.push_back(0);
    p.Glyphs.erase(p.Glyphs.begin() + g);
    p.Glyphs.push_back(0);
    --p.GlyphCount;
    for (auto& o : p.Order)
      if (o > g && o != static_cast<win::UINT>(-1)) --o;
  }
}

// The distinct glyphs among count glyphs from first, sorted, and their ABC widths: a long line
// repeats a few glyphs many times, so each is asked once.
bool DistinctGlyphABCWidths(TLayoutWork& work, win::HDC dc, const std::vector<win::WORD>& glyphs,
                            std::int32_t first, std::int32_t count,
                            std::vector<win::WORD>& distinct, std::vector<win::ABC>& widths) {
  distinct.clear();
  if (count <= 0 || first < 0 || static_cast<std::size_t>(first) + count > glyphs.size())
    return GetGlyphABCWidths(dc, glyphs, first, count, widths);
  std::vector<std::int32_t>& slot = work.Slot;
  if (slot.empty()) slot.assign(std::size_t{1} << 16, -1);
  auto begin = glyphs.begin() + first, end = begin + count;
  for (auto g = begin; g != end; ++g) {
    if (slot[*g] >= 0) continue;
    slot[*g] = 0;
    distinct.push_back(*g);
  }
  for (win::WORD g : distinct) slot[g] = -1;
  std::sort(distinct.begin(), distinct.end());
  return GetGlyphABCWidths(dc, distinct, 0, static_cast<std::int32_t>(distinct.size()), widths);
}

// ABC widths of count glyphs from first, one per glyph.
bool RunGlyphABCWidths(TLayoutWork& work, win::HDC dc, const std::vector<win::WORD>& glyphs,
                       std::int32_t first, std::int32_t count, std::vector<win::ABC>& widths) {
  std::vector<win::WORD>& distinct = work.Distinct;
  std::vector<win::ABC>& abc = work.DistinctAbc;
  bool ok = DistinctGlyphABCWidths(work, dc, glyphs, first, count, distinct, abc);
  if (!ok || distinct.empty()) {
    widths.assign(static_cast<std::size_t>(std::max(count, 0)), win::ABC());
    return ok;
  }
  std::vector<std::int32_t>& slot = work.Slot;
  for (std::size_t i = 0; i < distinct.size(); ++i)
    slot[distinct[i]] = static_cast<std::int32_t>(i);
  widths.resize(static_cast<std::size_t>(count));
  auto begin = glyphs.begin() + first;
  for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = abc[slot[begin[i]]];
  for (win::WORD g : distinct) slot[g] = -1;
  return true;
}

// Selects a run's font for the scope.
class TSelectedFont {
 public:
  TSelectedFont(win::HDC dc, const TFontParams& font) : FDC(dc), FFont(GetFontHandle(font)) {
    FOld = win::SelectObject(dc, FFont);
  }
  ~TSelectedFont() {
    if (FOld) win::SelectObject(FDC, FOld);
    win::DeleteObject(FFont);
  }
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;

 private:
  win::HDC FDC;
  win::HFONT FFont;
  win::HGDIOBJ FOld = nullptr;
};

}  // namespace

// The element's device context: the one its hooks hand out, or the screen's.
class TWinTextElement::TDC {
 public:
  explicit TDC(TWinTextElement& e) : FElement(e) {
    FHooked = e.AcquireDC && e.ReleaseDC;
    FDC = FHooked ? e.AcquireDC() : win::GetDC(nullptr);
  }
  ~TDC() {
    if (FHooked)
      FElement.ReleaseDC(FDC);
    else
      win::ReleaseDC(nullptr, FDC);
  }
  TDC(const TDC&) = delete;
  TDC& operator=(const TDC&) = delete;
  win::HDC Get() const { return FDC; }

 private:
  TWinTextElement& FElement;
  bool FHooked = false;
  win::HDC FDC = nullptr;
};

TWinTextElement::TWinTextElement(const TFontParams& font, std::int32_t direction)
    : TTextElementEx(font, direction) {
  if (FFont.Size <= 0) FFont.Size = 8.0f;  // a NaN size stays as it is
}

void TWinTextElement::InsertText(std::int32_t position, const std::u16string& source,
                                 std::int32_t start, std::int32_t count) {
  auto sourceLength = static_cast<std::int32_t>(source.size());
  if (sourceLength > 0) {
    start = std::clamp(start, 1, sourceLength);
    count = std::clamp(count, 0, sourceLength - start + 1);
    auto length = static_cast<std::int32_t>(FText.size());
    position = std::clamp(position, 1, length + 1);
    FText.insert(static_cast<std::size_t>(position - 1), source,
                 static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
  }
  Relayout();
}

void TWinTextElement::Relayout() {
  auto count = static_cast<std::int32_t>(FText.size());
  FCharCount = count;
  FRuns.clear();
  FRunGlyphs.clear();
  FRunFirstGlyph.assign(1, 0);
  FRunX.assign(1, 0);
  FGlyphCount = 0;
  FGlyphs.clear();
  FExtent = TTextExtent();
  FCharToGlyph.assign(static_cast<std::size_t>(count), 0);
  FAdvances.assign(static_cast<std::size_t>(count) + 1, 0);
  FCarets.assign(static_cast<std::size_t>(count) + 1, 0);
  FBoxes.assign(static_cast<std::size_t>(count) + 1, {0, 0});
  if (count == 0) return;
  // The runs are collected in the thread's vector and copied once, not grown in the element;
  // the vector is taken out of the working memory while the split calls back.
  std::vector<TTextRun> collected = std::move(ThreadLayoutWork().Runs);
  collected.clear();
  auto acceptRun = [&collected, this](const std::u16string&, std::int32_t start,
                                      std::int32_t length, const TFontParams& runFont, bool covered,
                                      bool& accepted) {
    accepted = true;
    if (covered && AcceptRunHook) accepted = AcceptRunHook(runFont);
    if (!accepted) return;
    TTextRun run;
    run.Font = runFont;
    run.Start = start - 1;
    run.Length = length;
    run.Covered = covered ? 1 : 0;
    if (!covered) run.Font.Name = u"Wingdings";
    collected.push_back(std::move(run));
  };
  {
    std::lock_guard guard(ElementLock());
    if (TFontReplacer* replacer = GetFontReplacer()) {
      replacer->Split(FText, 1, count, FFont, acceptRun);
    } else {
      bool accepted = true;
      acceptRun(FText, 1, count, FFont, true, accepted);
    }
  }
  FRuns.assign(collected.begin(), collected.end());
  collected.clear();
  ThreadLayoutWork().Runs = std::move(collected);
  LayoutRuns();
}

void TWinTextElement::OrderRuns(win::HDC dc) {
  TLayoutWork& work = ThreadLayoutWork();
  char16_t control = ControlOf(FDirection);
  {
    TSelectedFont selected(dc, FFont);
    PlaceRun(work, dc, FText.data(), FCharCount, control, 0, LayoutFlags);
  }
  // Entry i belongs to character i.
  const std::vector<win::UINT>& glyphOrder = work.Placement.Order;
  const std::vector<char>& classes = work.Placement.Classes;
  // Per glyph of the line, then per character: the number of the cluster, counted from the
  // left. A cluster of several glyphs (a vowel sign drawn before its consonant, a conjunct,
  // stacked marks) is one step of the visual order, so that only the order of whole clusters
  // can cut a run: a word cut inside or after such a cluster would be shaped in pieces.
  std::vector<std::int32_t>& cluster = work.Cluster;
  {
    std::size_t glyphs = 0;
    for (win::UINT o : glyphOrder) glyphs = std::max<std::size_t>(glyphs, std::size_t{o} + 1);
    cluster.assign(std::min(glyphs, work.Placement.Glyphs.size()), 0);
  }
  for (win::UINT o : glyphOrder)
    if (o < cluster.size()) cluster[o] = 1;
  std::partial_sum(cluster.begin(), cluster.end(), cluster.begin());
  auto clusterOf = [&](std::int32_t i) -> std::int64_t {
    win::UINT o = glyphOrder[i];
    return o < cluster.size() ? cluster[o] - 1 : std::int64_t{o};
  };
  // The fallback split hands over pieces cut where the order of glyphs jumps, which it does
  // after every cluster of several glyphs: neighbouring pieces in one face are joined again
  // and cut below only where the order of clusters calls for it.
  std::size_t joined = 0;
  for (std::size_t r = 0; r < FRuns.size(); ++r) {
    if (joined > 0) {
      TTextRun& last = FRuns[joined - 1];
      if (last.Start + last.Length == FRuns[r].Start && last.Covered == FRuns[r].Covered &&
          SameFontFace(last.Font, FRuns[r].Font)) {
        last.Length += FRuns[r].Length;
        continue;
      }
    }
    if (joined != r) FRuns[joined] = std::move(FRuns[r]);
    ++joined;
  }
  FRuns.resize(joined);
  // Every run is cut where the visual order jumps inside it and where the direction of the
  // whole line's resolution changes, so that each piece can be laid out on its own at the
  // direction it has in the line: resolved again alone, a piece would lose the context that
  // placed its spaces and numbers and mirrored its brackets.
  auto rightToLeft = [&classes](std::int32_t i) { return classes[i] == win::GCPCLASS_HEBREW; };
  std::vector<TTextRun>& cut = work.Runs;
  cut.clear();
  for (const TTextRun& run : FRuns) {
    TTextRun piece = run;
    piece.Length = 0;
    for (std::int32_t i = run.Start; i < run.Start + run.Length; ++i) {
      if (piece.Length > 0) {
        std::int64_t step = clusterOf(i) - clusterOf(i - 1);
        bool rtl = piece.RightToLeft != 0;
        if (rightToLeft(i) != rtl || std::abs(step) > 1 || (rtl ? step > 0 : step < 0)) {
          cut.push_back(piece);
          piece.Start = i;
          piece.Length = 0;
        }
      }
      if (piece.Length == 0) piece.RightToLeft = rightToLeft(i) ? 1 : 0;
      ++piece.Length;
    }
    if (piece.Length > 0) cut.push_back(piece);
  }
  FRuns.assign(cut.begin(), cut.end());
  cut.clear();
  // Runs that start at the same glyph split one cluster of the line (a mark that another face
  // draws): they follow each other in their direction.
  auto key = [&clusterOf](const TTextRun& run) {
    std::int64_t first = std::min(clusterOf(run.Start), clusterOf(run.Start + run.Length - 1));
    return std::pair(first, run.RightToLeft ? -run.Start : run.Start);
  };
  std::sort(FRuns.begin(), FRuns.end(),
            [&key](const TTextRun& a, const TTextRun& b) { return key(a) < key(b); });
}

void TWinTextElement::LayoutRun(win::HDC dc, TTextRun& run, std::int32_t x,
                                std::int32_t direction) {
  char16_t close = FRuns.size() > 1 ? ClosingMark(direction) : 0;
  TLayoutWork& work = ThreadLayoutWork();
  PlaceRun(work, dc, FText.data() + run.Start, run.Length, ControlOf(direction), close,
           LayoutFlags);
  TPlacement& p = work.Placement;
  std::int32_t len = run.Length;
  auto room = static_cast<std::int32_t>(p.Glyphs.size());
  std::int32_t used = 0;
  for (std::int32_t n = 0; n < len; ++n)
    if (p.Order[n] < static_cast<win::UINT>(room))
      used = std::max(used, static_cast<std::int32_t>(p.Order[n]) + 1);
  while (used < room && used < p.GlyphCount && p.Glyphs[used] != 0) ++used;
  std::vector<std::int32_t>& glyphToChar = work.GlyphToChar;
  glyphToChar.assign(static_cast<std::size_t>(used), -1);
  for (std::int32_t n = 0; n < len; ++n) {
    auto o = static_cast<std::int32_t>(std::min<win::UINT>(p.Order[n], used ? used - 1 : 0));
    p.Order[n] = static_cast<win::UINT>(o);
    FCharToGlyph[run.Start + n] = FGlyphCount + o;
    if (o < used) glyphToChar[o] = n;
    FAdvances[run.Start + n] = p.Dx[n];
  }
  auto firstGlyph = static_cast<std::int32_t>(FGlyphs.size());
  FGlyphs.insert(FGlyphs.end(), p.Glyphs.begin(), p.Glyphs.begin() + used);
  run.GlyphCount = used;
  std::vector<win::ABC>& abc = work.Abc;
  bool haveAbc = RunGlyphABCWidths(work, dc, FGlyphs, firstGlyph, used, abc);
  std::int32_t sum = 0;
  for (std::int32_t k = 0; k < used; ++k) {
    std::int32_t a = haveAbc ? abc[k].abcA : 0;
    std::int32_t b = haveAbc ? static_cast<std::int32_t>(abc[k].abcB) : p.Dx[k];
    FLeft = std::min(FLeft, x + sum + a);
    FRight = std::max(FRight, x + sum + a + b);
    sum += p.Dx[k];
  }
  run.Advance = sum;
  std::vector<std::int32_t>& pos = work.Pos;
  pos.assign(static_cast<std::size_t>(used) + 1, 0);
  for (std::int32_t k = 1; k <= used; ++k) pos[k] = pos[k - 1] + p.Dx[k - 1];
  std::vector<char>& isStart = work.IsStart;
  isStart.assign(static_cast<std::size_t>(used), 0);
  for (std::int32_t n = 0; n < len; ++n)
    if (used) isStart[p.Order[n]] = 1;
  auto clusterWidth = [&](std::int32_t k) {
    std::int32_t w = p.Dx[k];
    for (std::int32_t j = k + 1; j < used && !isStart[j]; ++j) w += p.Dx[j];
    return w;
  };
  bool rtlDirection = direction == tdRightToLeftOverride;
  for (std::int32_t n = 0; n < len && used; ++n) {
    bool newCluster = n == 0 || p.Order[n] != p.Order[n - 1];
    if (newCluster && (p.Classes[n] == 2 || rtlDirection)) {
      std::int32_t k = static_cast<std::int32_t>(p.Order[n]);
      pos[k] += clusterWidth(k);
    }
  }
  for (std::int32_t n = 0; n < len; ++n) FCarets[run.Start + n] = x + (used ? pos[p.Order[n]] : 0);
  if (run.Start + len == FCharCount && len > 0 && used) {
    std::int32_t last = len - 1;
    std::int32_t w = clusterWidth(static_cast<std::int32_t>(p.Order[last]));
    if (p.Classes[last] == 2 || rtlDirection) w = -w;
    FCarets[FCharCount] = FCarets[FCharCount - 1] + w;
  }
  std::int32_t s = 0;
  for (std::int32_t k = 0; k < used; ++k) {
    std::int32_t n = glyphToChar[k];
    if (n >= 0) {
      auto& box = FBoxes[run.Start + n];
      char cls = p.Classes[n];
      if (cls == 1 || cls == 5) {
        box = {x + s, x + s + p.Dx[k]};
      } else if (cls == 2 || cls == 4) {
        std::int32_t right = x + s;
        box = {right + p.Dx[k], right};
      }
    }
    s += p.Dx[k];
  }
  for (std::int32_t n = len - 2; n >= 0; --n)
    if (p.Order[n] == p.Order[n + 1])
      FBoxes[run.Start + n] = {FBoxes[run.Start + n + 1].first, FBoxes[run.Start + n + 1].first};
}

std::int32_t TWinTextElement::LayoutDirection(const TTextRun& run) const {
  // One run is the whole line, resolved as the element's direction says. Several runs were cut
  // to one direction each, which an override keeps when the run is placed alone.
  if (FRuns.size() <= 1) return FDirection;
  return run.RightToLeft ? tdRightToLeftOverride : tdLeftToRightOverride;
}

void TWinTextElement::LayoutRuns() {
  if (FCharCount == 0 || FRuns.empty()) return;
  FLeft = std::numeric_limits<std::int32_t>::max();
  FRight = std::numeric_limits<std::int32_t>::min() + 1;
  std::int32_t advance = 0;
  FGlyphs.clear();
  FGlyphs.reserve(static_cast<std::size_t>(FCharCount));
  FGlyphCount = 0;
  TLayoutWorkScope scope(FText.size());
  TDC dc(*this);
  if (FRuns.size() > 1) OrderRuns(dc.Get());
  FRunFirstGlyph.assign(FRuns.size() + 1, 0);
  FRunX.assign(FRuns.size() + 1, 0);
  for (std::size_t r = 0; r < FRuns.size(); ++r) {
    TTextRun& run = FRuns[r];
    TSelectedFont selected(dc.Get(), run.Font);
    LayoutRun(dc.Get(), run, advance, LayoutDirection(run));
    advance += run.Advance;
    FGlyphCount += run.GlyphCount;
    FRunFirstGlyph[r + 1] = FGlyphCount;
    FRunX[r + 1] = advance;
  }
  FAdvances[FCharCount] = -1;
  FExtent.Advance = advance;
  if (FLeft > FRight) {
    // No glyph has ink.
    FExtent.A = 0;
    FExtent.B = 0;
    FExtent.C = advance;
  } else {
    FExtent.A = FLeft;
    FExtent.B = FRight - FLeft;
    FExtent.C = advance - FRight;
  }
}

void TWinTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (FMetrics.Height == 0) {
    TTextMetricsRec m = MeasureFontMetrics(FFont);
    FMetrics.Ascent = m.Ascent;
    FMetrics.Descent = m.Descent;
    FMetrics.Height = m.Height;
  }
  metrics = FMetrics;
}

std::pair<std::int32_t, std::int32_t> TWinTextElement::GetCaretPos(std::int32_t i) {
  i = std::clamp(i, 0, FCharCount);
  if (i == 0) return {FCarets[0], FCarets[0]};
  return {FCarets[i - 1], FCarets[i]};
}

bool TWinTextElement::IsClusterContinuation(std::int32_t i) {
  return i > 1 && i <= FCharCount && FCharToGlyph[i - 2] == FCharToGlyph[i - 1];
}

void TWinTextElement::UnderlineMetrics() {
  if (FUnderlineThickness >= 0) return;
  FUnderlinePosition = 0;
  FUnderlineThickness = 0;
  TScreenFont screen(FFont);
  win::OUTLINETEXTMETRICA m;
  if (win::GetOutlineTextMetricsA(screen.DC(), sizeof(m), &m) == 0) return;
  FUnderlinePosition = m.otmsUnderscorePosition;
  FUnderlineThickness = m.otmsUnderscoreSize;
}

std::int32_t TWinTextElement::GetUnderlineThickness() {
  UnderlineMetrics();
  return FUnderlineThickness;
}

std::int32_t TWinTextElement::GetUnderlinePosition() {
  UnderlineMetrics();
  return FUnderlinePosition;
}

std::int32_t TWinTextElement::MeasureRange(std::int32_t start, std::int32_t count) {
  if (count <= 0 || FRuns.empty()) return 0;
  TDC dc(*this);
  std::int32_t width = 0, remaining = count;
  bool begun = false;
  for (const TTextRun& run : FRuns) {
    std::int32_t end = run.Start + run.Length;
    if (!begun && end <= start - 1) continue;
    begun = true;
    std::int32_t from = std::max(start - 1, run.Start);
    std::int32_t n = std::min(remaining, end - from);
    if (n <= 0) continue;
    TSelectedFont selected(dc.Get(), run.Font);
    win::SIZE size;
    if (win::GetTextExtentPoint32W(dc.Get(), FText.data() + from, n, &size)) width += size.cx;
    remaining -= n;
    if (remaining <= 0) break;
  }
  return width;
}

void TWinTextElement::GetTextExtent(TTextExtent& extent) {
  extent = FExtent;
}

TRef<TTextElement> TWinTextElement::CreateRangeElement(std::int32_t start, std::int32_t count) {
  auto element = MakeRef<TWinTextElement>(FFont, FDirection);
  element->AcquireDC = AcquireDC;
  element->ReleaseDC = ReleaseDC;
  element->InsertText(1, FText, start, count);
  return element;
}

void TWinTextElement::GetInkBounds(std::int32_t x, std::int32_t y, TRect& rect) {
  TTextElementEx::GetInkBounds(x, y, rect);
  std::int32_t kind = GetWindowsKind();
  if (kind >= 10 && kind <= 13) rect.right += 1;
}

std::int32_t TWinTextElement::GetGlyphCount() {
  return FGlyphCount;
}

const TWinTextElement::TRunGlyphs& TWinTextElement::RunGlyphs(std::size_t r) {
  if (FRunGlyphs.size() != FRuns.size()) FRunGlyphs.assign(FRuns.size(), TRunGlyphs());
  TRunGlyphs& g = FRunGlyphs[r];
  if (g.Ready) return g;
  const TTextRun& run = FRuns[r];
  // Neighbouring runs mostly share a font: its key and metrics are taken over, not measured.
  const TRunGlyphs* same = nullptr;
  for (std::size_t k : {r - 1, r + 1})
    if (k < FRuns.size() && FRunGlyphs[k].Ready && SameFontFace(FRuns[k].Font, run.Font))
      same = &FRunGlyphs[k];
  if (same) {
    g.FontKey = same->FontKey;
    g.Ascent = same->Ascent;
    g.Descent = same->Descent;
  } else {
    g.FontKey = run.Font.Name + u":" + FontStyleText(run.Font.Style);
    TTextMetricsRec m = MeasureFontMetrics(run.Font);
    g.Ascent = m.Ascent;
    g.Descent = m.Descent;
  }
  TLayoutWorkScope scope(FText.size());
  TLayoutWork& work = ThreadLayoutWork();
  TDC dc(*this);
  TSelectedFont selected(dc.Get(), run.Font);
  const char16_t* chars = FText.data() + run.Start;
  if (!run.Covered) {
    work.Stand.assign(static_cast<std::size_t>(run.Length), u'L');
    chars = work.Stand.data();
  }
  // Placed as the layout placed it, so that the glyphs' x positions are those of the layout.
  std::int32_t direction = LayoutDirection(run);
  PlaceRun(work, dc.Get(), chars, run.Length, ControlOf(direction),
           FRuns.size() > 1 ? ClosingMark(direction) : 0,
           win::GCP_DIACRITIC | win::GCP_LIGATE | win::GCP_GLYPHSHAPE | win::GCP_REORDER);
  const TPlacement& p = work.Placement;
  std::size_t placed = std::min(static_cast<std::size_t>(std::max(p.GlyphCount, 0)), p.Dx.size());
  g.X.assign(placed + 1, 0);
  for (std::size_t k = 0; k < placed; ++k) g.X[k + 1] = g.X[k] + p.Dx[k];
  g.HaveAbc = DistinctGlyphABCWidths(work, dc.Get(), FGlyphs, FRunFirstGlyph[r], run.GlyphCount,
                                     g.AbcGlyphs, g.Abc);
  g.Ready = true;
  return g;
}

void TWinTextElement::GetGlyphInfo(std::int32_t n, TGlyphInfo& info) {
  info = TGlyphInfo();
  if (n < 0 || n >= FGlyphCount || n >= static_cast<std::int32_t>(FGlyphs.size())) return;
  info.Glyph = FGlyphs[n];
  info.FontKey = FFont.Name + u":" + FontStyleText(FFont.Style);
  info.Size = FFont.Size;
  // The run holding glyph n: the last whose first glyph is not beyond n (runs without glyphs
  // share their first glyph with the run after them).
  auto after = std::upper_bound(FRunFirstGlyph.begin(), FRunFirstGlyph.end() - 1, n);
  if (after != FRunFirstGlyph.begin()) {
    auto r = static_cast<std::size_t>(after - FRunFirstGlyph.begin() - 1);
    const TTextRun& run = FRuns[r];
    std::int32_t local = n - FRunFirstGlyph[r];
    info.X = FRunX[r];
    info.Size = run.Font.Size;
    // The run placed on its own characters (or as many "L" as it has, when no face covers
    // them): the same every time, so it is placed once.
    const TRunGlyphs& g = RunGlyphs(r);
    info.FontKey = g.FontKey;
    info.Ascent = g.Ascent;
    info.Descent = g.Descent;
    auto placed = static_cast<std::int32_t>(g.X.size()) - 1;
    info.X += g.X[static_cast<std::size_t>(std::min(local, placed))];
    auto abc = std::lower_bound(g.AbcGlyphs.begin(), g.AbcGlyphs.end(), info.Glyph);
    if (g.HaveAbc && abc != g.AbcGlyphs.end() && *abc == info.Glyph) {
      const win::ABC& w = g.Abc[static_cast<std::size_t>(abc - g.AbcGlyphs.begin())];
      info.A = w.abcA;
      info.B = static_cast<std::int32_t>(w.abcB);
      info.C = w.abcC;
    } else if (local < placed) {
      info.B = g.X[local + 1] - g.X[local];
    }
  }
  info.Advance = info.A + info.B + info.C;
  info.Height = info.Ascent + info.Descent;
}

float FontSizeForPixelHeight(const TFontParams& font, std::int32_t h) {
  TFontParams f = font;
  std::int32_t height = MeasureFontMetrics(f).Height;
  if (height == 0) height = MeasureFontMetrics(f).Height;
  if (height <= 0 || h <= 0) return f.Size;
  f.Size = f.Size * static_cast<float>(h) / static_cast<float>(height);
  std::int32_t now = MeasureFontMetrics(f).Height;
  if (h < now) f.Size += static_cast<float>(h - now) / static_cast<float>(h);
  return f.Size;
}

namespace {

int CollectFamily(const win::LOGFONTA* logFont, const win::TEXTMETRICA* metrics,
                  win::DWORD fontType, win::LPARAM data) {
  auto* list = reinterpret_cast<TStringList*>(data);
  std::string face(logFont->lfFaceName, strnlen(logFont->lfFaceName, 31));
  if (face.empty() || face[0] == '@') return 1;
  std::u16string name(face.begin(), face.end());
  if (list->IndexOf(name) >= 0) return 1;
  auto info = MakeRef<TFontInfo>();
  info->FaceName = name;
  std::uint8_t pitch = metrics ? metrics->tmPitchAndFamily : 0;
  info->Scalable =
      (fontType & win::TRUETYPE_FONTTYPE) || ((fontType & win::DEVICE_FONTTYPE) && (pitch & 2));
  info->FixedPitch = (pitch & 1) != 0;
  list->AddObject(name, info.Detach());
  return 1;
}

TRef<TFontThread> MakeWinFontThread() {
  auto thread = MakeRef<TWinFontThread>();
  thread->Start(&TWinFontThread::Execute);
  return thread;
}

}  // namespace

void TWinFontThread::Execute() {
  auto list = MakeRef<TStringList>();
  list->SetIgnoreCase(true);
  if (IsDirectWriteFace1Available()) EnumFontFamiliesDW(*list);
  {
    win::HDC dc = win::GetDC(nullptr);
    win::EnumFontFamiliesA(dc, nullptr, CollectFamily, reinterpret_cast<win::LPARAM>(list.Get()));
    win::ReleaseDC(nullptr, dc);
  }
  list->Sort();
  for (std::int32_t i = list->GetCount() - 1; i > 0; --i)
    if (list->GetString(i) == list->GetString(i - 1))
      if (TRefObject* info = list->Extract(i)) info->Free();
  SetFontList(list.Get());
  for (std::int32_t i = 0; i < list->GetCount(); ++i) {
    Acquire();
    bool stop = TerminateRequested();
    Unlock();
    if (stop) break;
    TFontParams font;
    MakeFontParams(font, list->GetString(i), 9, 0, TFColor{}, TFColor{255, 255, 255}, true);
    font.Size = FontSizeForPixelHeight(font, 22);
    auto sample = MakeRef<TWinTextElement>(font, 0);
    sample->InsertText(1, u"Sample", 1, 6);
  }
}

void WinTextElementInitialization() {
  SetFontThreadFactory(MakeWinFontThread);
}

}  // namespace kyv
