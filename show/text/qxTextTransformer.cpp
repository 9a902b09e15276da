/*
 * Gives every glyph a start and end time for coming in and going out, and turns a moment into one
 * drawable frame per glyph. The constructor reads the rules and builds an animator and a chain of
 * rules for each phase that is on. After the glyphs are added, a layout sends each phase's time
 * span down its chain, where the rules split it among their items until BaseDistribute stores the
 * intervals. SetTime turns the intervals into progress and updates the frames. AddGlyph lays
 * nothing out, so SetRange or Layout must follow the last one.
 */
#include "show/text/qxTextTransformer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/documents/qxJSON.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// Entries read up front; a rule never uses more groups than it has items, so the entries of
// larger group counts are read when asked for instead of allocating what the rules claim.
constexpr std::int32_t StoredEntries = 1024;

constexpr std::u16string_view LevelNames[] = {u"gl", u"wd", u"ln"};

const TJSONItem* PhaseObject(const TJSONItem* rules, std::int32_t src) {
  return TJSONItem::FindPath(rules, src == TextPhaseIn ? u"in" : u"out");
}

// A number of the rules; infinite or unreadable numbers read as the default.
double ReadNumber(const TJSONItem* item, std::u16string_view path, double def) {
  const double value = TJSONItem::AsFloat(TJSONItem::FindPath(item, path), def);
  return std::isfinite(value) ? value : def;
}

std::int32_t ReadInteger(const TJSONItem* item, std::u16string_view path, std::int32_t def) {
  return TJSONItem::AsInteger(TJSONItem::FindPath(item, path), def);
}

// From the centre or the edges two items share a step, so 5 items take 3 steps and 4 items take 2.
std::int32_t StepCount(std::uint8_t dir, std::int32_t n) {
  switch (dir) {
    case StepForward:
    case StepBackward:
      return n;
    case StepCentreOutwards:
    case StepEdgesInwards:
      return static_cast<std::int32_t>((std::int64_t{n} + 1) / 2);
    default:
      return n < 2 ? n : 1;
  }
}

// The step in which item i of n has its turn. From the centre, 5 items get 2 1 0 1 2 and 4 items
// get 1 0 0 1; with an even count the left half first comes out as -2 -1 and is folded to 1 0.
// From the edges the same numbers are counted back from the last step: 0 1 2 1 0 and 0 1 1 0.
std::int32_t StepIndex(std::uint8_t dir, std::int32_t i, std::int32_t n) {
  switch (dir) {
    case StepForward:
      return i;
    case StepBackward:
      return n - i - 1;
    case StepCentreOutwards:
    case StepEdgesInwards: {
      const std::int32_t half = n / 2;
      const std::int32_t d = i - half;
      std::int32_t a = (n % 2 == 1 && half >= i) ? -d : d;
      if (a < 0) a = -a - 1;
      if (dir == StepCentreOutwards) return a;
      return static_cast<std::int32_t>((std::int64_t{n} + 1) / 2 - a - 1);
    }
    default:
      return 0;
  }
}

// At time 1 the f steps fill the length end to end, above 1 they overlap, and from f upwards each
// takes the whole length. The floor keeps a step of time 0 from giving an empty interval, which
// SetPhase would take for no phase at all.
double StepLength(float time, double length, std::int32_t f) {
  constexpr double least = 1e-6;
  if (f <= 0) return least;
  const double t = double{time} / f;
  const double x = t <= 1 ? t * length : length;
  return std::max(x, least);
}

// Step m of f spread evenly from the span's start to its end, each h long.
TTimeSpan StepSpan(TTimeSpan span, std::int32_t m, std::int32_t f, double h) {
  // A single step takes the whole span whatever h is, which also avoids dividing by 0. Three steps
  // of 0.1 in the span 0 to 0.3 start at 0, 0.1 and 0.2.
  if (f < 2) return span;
  const double start = span.Start + m * (span.End - h - span.Start) / (f - 1);
  return {start, start + h};
}

void GrowRanges(std::vector<TRange>& ranges, std::int32_t index) {
  const auto needed = static_cast<std::size_t>(index) + 1;
  if (needed <= ranges.size()) return;
  if (needed > ranges.capacity()) ranges.reserve(std::max<std::size_t>(4, needed * 2));
  ranges.resize(needed);
}

}  // namespace

void TPhaseInterval::Set(double start, double end) {
  Start = start;
  End = end;
  Inv = start < end ? 1 / (end - start) : 0;
}

TGlyphFrame TGlyphTransform::NeutralFrame(float value) const {
  TGlyphFrame frame;
  frame.Value = value;
  frame.Position = {static_cast<float>(GlyphPos.x), static_cast<float>(GlyphPos.y), 0};
  frame.PictureOffset = {0, 0};
  frame.AxisX = {1, 0, 0};
  frame.AxisY = {0, 1, 0};
  frame.Blur = 0;
  return frame;
}

void TGlyphTransform::SetPhase(std::int32_t p, double start, double end) {
  KYV_ASSERT(p >= 0 && p <= 1, "text phase " + std::to_string(p));
  Intervals[p].Set(start, end);
  // An empty phase counts as come in (1) or not yet going out (0), so it never limits visibility.
  // The -1 lies outside 0 .. 1, so the next UpdateFrame is sure to see a change.
  Progress[p] = Intervals[p].IsEmpty() ? 1 - p : -1;
  Owner->Frames[static_cast<std::size_t>(Id)] = NeutralFrame(0);
}

TAnimateRule::TAnimateRule(TTextTransformer* owner, std::int32_t src, bool mirror,
                           std::uint8_t level)
    : Owner(owner), Level(level), FMirror(mirror) {
  KYV_ASSERT(owner, "animate rule without a transformer");
  KYV_ASSERT(level <= GlyphLevelLines, "rule level " + std::to_string(level));
  const TJSONItem* phase = PhaseObject(owner->Rules.Get(), src);
  Node = TJSONItem::FindPath(phase, LevelNames[level]);
  const std::int32_t ord = ReadInteger(phase, u"ord", 0);
  // One bit per level: 5 switches on glyphs and lines but not words. Values from 8 up switch every
  // level off.
  Active = ord < 8 && ((ord >> level) & 1) != 0;
  if (!Active) return;
  GroupCount = ReadInteger(Node, u"gcnt", 1);
  // No groups leave nothing to order at this level: the level is skipped rather than failing
  // the whole text.
  if (GroupCount < 1) {
    Active = false;
    return;
  }
  // A split finer than the rule's own level counts as that level, one coarser than lines as
  // lines.
  const auto split = static_cast<std::uint8_t>(ReadInteger(Node, u"split", 0));
  GroupLevel =
      GroupCount < 2 ? Level : std::min<std::uint8_t>(std::max(split, Level), GlyphLevelLines);
  Entries.resize(static_cast<std::size_t>(std::min(GroupCount, StoredEntries)));
  for (std::size_t k = 0; k < Entries.size(); ++k)
    Entries[k] = ReadEntry(static_cast<std::int64_t>(k));
}

void TAnimateRule::Dispose() {
  Next.Reset();
  TRefObject::Dispose();
}

TGlyphStepEntry TAnimateRule::Entry(std::int64_t k) const {
  if (k >= 0 && k < static_cast<std::int64_t>(Entries.size()))
    return Entries[static_cast<std::size_t>(k)];
  return ReadEntry(k);
}

// Group 0 reads "g1". A dir outside 0 .. 4 counts as all at once, and time is a percentage, so 100
// becomes 1.
TGlyphStepEntry TAnimateRule::ReadEntry(std::int64_t k) const {
  std::u16string name = u"g";
  for (char c : std::to_string(k + 1)) name += static_cast<char16_t>(c);
  const TJSONItem* entry = TJSONItem::FindPath(Node, name);
  TGlyphStepEntry result;
  const std::int32_t dir = ReadInteger(entry, u"dir", 0);
  result.Dir = static_cast<std::uint8_t>(dir < 0 || dir > StepAllAtOnce ? StepAllAtOnce : dir);
  // Flipping the lowest bit swaps forward with backward and centre outwards with edges inwards;
  // all at once has no opposite.
  if (FMirror && result.Dir < StepAllAtOnce) result.Dir ^= 1;
  result.Time = static_cast<float>(ReadInteger(entry, u"time", 0)) / 100;
  return result;
}

// Only the first and last glyph are looked at, so word and line numbers must not fall from one
// glyph to the next.
TRange TAnimateRule::Items(std::uint8_t level, TRange glyphs) const {
  if (glyphs.Count <= 0) return {};
  const TGlyphTransform& first = *Owner->Glyphs[static_cast<std::size_t>(glyphs.First)];
  const TGlyphTransform& last = *Owner->Glyphs[static_cast<std::size_t>(glyphs.Last())];
  TRange items;
  switch (level) {
    case GlyphLevelGlyphs:
      return glyphs;
    case GlyphLevelWords:
      items.SetFirstLast(first.Word, last.Word);
      return items;
    case GlyphLevelLines:
      items.SetFirstLast(first.Line, last.Line);
      return items;
    default:
      KYV_ASSERT_FAIL("item level " + std::to_string(level));
  }
  return items;
}

TRange TAnimateRule::ItemGlyphs(std::uint8_t level, std::int32_t index) const {
  const std::vector<TRange>* ranges = nullptr;
  switch (level) {
    case GlyphLevelGlyphs:
      return {index, 1};
    case GlyphLevelWords:
      ranges = &Owner->WordRanges;
      break;
    case GlyphLevelLines:
      ranges = &Owner->LineRanges;
      break;
    default:
      KYV_ASSERT_FAIL("item level " + std::to_string(level));
  }
  if (index < 0 || static_cast<std::size_t>(index) >= ranges->size()) return {};
  return (*ranges)[static_cast<std::size_t>(index)];
}

void TAnimateRule::Forward(TRange glyphs, TTimeSpan span, std::int32_t p) {
  if (NextDistribute)
    NextDistribute->Distribute(glyphs, span, p);
  else
    Owner->BaseDistribute(glyphs, span, p);
}

void TAnimateRule::Distribute(TRange glyphs, TTimeSpan span, std::int32_t p) {
  KYV_ASSERT(Active && GroupCount >= 1, "distribution by an inactive rule");
  if (glyphs.Count <= 0) return;
  if (GroupLevel == Level)
    DistributeGroups(glyphs, span, p);
  else
    DistributeCoarse(glyphs, span, p);
}

// The groups run side by side, each over the whole span in its own order. The step count comes
// from the largest group, b / c rounded up: 5 items in 2 groups give 3, so group 0 holds items 0,
// 2 and 4, and group 1 holds items 1 and 3, which going forward use steps 0 and 1 of 3.
void TAnimateRule::DistributeGroups(TRange glyphs, TTimeSpan span, std::int32_t p) {
  const TRange items = Items(Level, glyphs);
  const std::int32_t b = items.Count;
  if (b <= 0) return;
  const std::int32_t c = std::min(GroupCount, b);
  const std::int32_t per = (b - 1) / c + 1;
  const double length = span.End - span.Start;
  for (std::int32_t k = 0; k < c; ++k) {
    // The groups interleave: group k holds the items k, k + c, k + 2c, ...
    const TGlyphStepEntry entry = Entry(k);
    const std::int32_t f = StepCount(entry.Dir, per);
    const double h = StepLength(entry.Time, length, f);
    std::int32_t i = 0;
    for (std::int64_t item = k; item < b; item += c, ++i) {
      const std::int32_t m = StepIndex(entry.Dir, i, per);
      Forward(ItemGlyphs(Level, static_cast<std::int32_t>(items.First + item)),
              StepSpan(span, m, f, h), p);
    }
  }
}

void TAnimateRule::DistributeCoarse(TRange glyphs, TTimeSpan span, std::int32_t p) {
  const TRange coarse = Items(GroupLevel, glyphs);
  const std::int32_t hi = coarse.Count;
  if (hi <= 0) return;
  const std::int32_t f = std::min(GroupCount, hi);
  for (std::int32_t i = 0; i < f; ++i) {
    // The entry follows the item's number in the whole text, so the alternation carries on from
    // one call to the next: with 2 groups and words 3 to 5, words 3 and 5 read "g2" and word 4
    // reads "g1".
    const TGlyphStepEntry entry = Entry((std::int64_t{coarse.First} + i) % GroupCount);
    for (std::int64_t j = i; j < hi; j += f) {
      TRange inside = ItemGlyphs(GroupLevel, static_cast<std::int32_t>(coarse.First + j));
      // A coarse item can reach past the glyphs handed in, as a line does when the rule before
      // passes on one word. Without the cut its other glyphs would get this span too.
      inside.Intersect(glyphs);
      DistributeInside(entry, inside, span, p);
    }
  }
}

// Here the steps are counted from the items of this one stretch, so a short word and a long one
// both spread over the whole span.
void TAnimateRule::DistributeInside(const TGlyphStepEntry& entry, TRange glyphs, TTimeSpan span,
                                    std::int32_t p) {
  const TRange items = Items(Level, glyphs);
  const std::int32_t n = items.Count;
  if (n <= 0) return;
  const std::int32_t f = StepCount(entry.Dir, n);
  const double h = StepLength(entry.Time, span.End - span.Start, f);
  for (std::int32_t i = 0; i < n; ++i)
    Forward(ItemGlyphs(Level, items.First + i), StepSpan(span, StepIndex(entry.Dir, i, n), f, h),
            p);
}

TTextTransformer::TTextTransformer(TRef<TJSONItem> root)
    : Rules(std::move(root)), CurrentTime(std::numeric_limits<double>::quiet_NaN()) {
  if (!Rules) Rules = TRef<TJSONItem>::Adopt(ParseJSON(TByteString(BuiltInTextRules)));
  Mod = ReadInteger(Rules.Get(), u"mod", 0);
  SetupPhase(TextPhaseIn);
  SetupPhase(TextPhaseOut);
  // There are no glyphs yet, so this only stores the range.
  SetRange(0, 1);
}

void TTextTransformer::Dispose() {
  // The animate rules point into the JSON tree through Node, so they are let go before the tree.
  Clear();
  Rules.Reset();
  TRefObject::Dispose();
}

// The phases go with the glyphs, and only the constructor sets them up. Glyphs added afterwards
// are laid out without animation, fully visible.
void TTextTransformer::Clear() {
  Glyphs.clear();
  Frames.clear();
  LineRanges.clear();
  WordRanges.clear();
  ClearPhase(TextPhaseIn);
  ClearPhase(TextPhaseOut);
  GlyphCount = 0;
}

void TTextTransformer::ClearPhase(std::int32_t p) {
  TTextPhase& phase = Phases[p];
  phase.Duration = 0;
  phase.Distribute = nullptr;
  phase.Distributes = false;
  phase.Rules.Reset();
  phase.Animator.Reset();
}

void TTextTransformer::SetupPhase(std::int32_t p) {
  ClearPhase(p);
  if ((Mod & (1 << p)) == 0) return;
  TTextPhase& phase = Phases[p];
  std::int32_t src = p;
  bool reverseAnim = p > 0;
  bool mirror = false;
  if (p == TextPhaseOut) {
    // Both names borrow the in phase's rules: ".eq" keeps the order of the steps and asks for a
    // reversed animator, ".rev" mirrors the order and does not. The duration is still read from
    // "out".
    const TByteString style =
        TJSONItem::GetText(TJSONItem::FindPath(PhaseObject(Rules.Get(), p), u"effstl"));
    if (style.View() == ".rev") {
      src = TextPhaseIn;
      mirror = true;
      reverseAnim = false;
    } else if (style.View() == ".eq") {
      src = TextPhaseIn;
    }
    // The in phase's rules are played back only while the in phase is on.
    if (src == TextPhaseIn && (Mod & TextPhaseInBit) == 0) return;
  }
  phase.Duration = ReadNumber(PhaseObject(Rules.Get(), p), u"dur", 0);
  // Leaving before Distributes is set keeps the phase off.
  if (phase.Duration <= 0) return;
  phase.Duration *= 0.01;

  const TByteString styleBytes =
      TJSONItem::GetText(TJSONItem::FindPath(PhaseObject(Rules.Get(), src), u"glstl"));
  std::u16string style;
  TRef<TJSONItem> styleNode;
  if (TryUTF8BufferToUTF16(styleBytes.Span(), 0, styleBytes.Length(), style) && !style.empty())
    styleNode = BuildGlyphStyle(style, reverseAnim);
  // A named style wins over the animation stored in the rules; an empty, undecodable or unknown
  // name falls back to "ga" or "ga1".
  const TJSONItem* node =
      styleNode ? styleNode.Get()
                : TJSONItem::FindPath(Rules.Get(), src == TextPhaseIn ? u"ga" : u"ga1");
  phase.Animator = MakeRef<TGlyphAnimator>(node);
  // Set only now because BuildGlyphStyle may have changed reverseAnim.
  phase.Animator->Reverse = reverseAnim;

  phase.Distributes = true;
  // Each active rule goes in front of the earlier ones, so counting up from glyphs gives a chain
  // that starts with lines. Next owns the rest of the chain while NextDistribute only points along
  // it. With ord 5 the line rule hands on to the glyph rule, and that one to BaseDistribute.
  for (std::uint8_t level = GlyphLevelGlyphs; level <= GlyphLevelLines; ++level) {
    auto rule = MakeRef<TAnimateRule>(this, src, mirror, level);
    if (!rule->Active) continue;
    rule->NextDistribute = phase.Distribute;
    phase.Distribute = rule.Get();
    rule->Next = std::move(phase.Rules);
    phase.Rules = std::move(rule);
  }
}

// A glyph's Id is its index in both Glyphs and Frames, so each call must add one entry to both.
// The index in the word or line counts on from the glyph just before and restarts at 0 when the
// number changes.
void TTextTransformer::AddGlyph(TFloatPoint size, TPoint pos, std::int32_t line,
                                std::int32_t word) {
  KYV_ASSERT(line >= 0 && word >= 0,
             "glyph line " + std::to_string(line) + " word " + std::to_string(word));
  auto glyph = MakeRef<TGlyphTransform>();
  glyph->Owner = this;
  glyph->Id = GlyphCount;
  glyph->GlyphSize = size;
  glyph->GlyphPos = pos;
  const TGlyphTransform* previous = GlyphCount > 0 ? Glyphs.back().Get() : nullptr;
  glyph->Word = word;
  glyph->IndexInWord = previous && previous->Word == word ? previous->IndexInWord + 1 : 0;
  glyph->Line = line;
  glyph->IndexInLine = previous && previous->Line == line ? previous->IndexInLine + 1 : 0;
  GrowRanges(LineRanges, line);
  GrowRanges(WordRanges, word);
  LineRanges[static_cast<std::size_t>(line)].Include(GlyphCount);
  WordRanges[static_cast<std::size_t>(word)].Include(GlyphCount);
  if (Glyphs.size() == Glyphs.capacity()) {
    const std::size_t capacity = std::max<std::size_t>(16, Glyphs.size() * 2);
    Glyphs.reserve(capacity);
    Frames.reserve(capacity);
  }
  Frames.push_back(glyph->NeutralFrame(0));
  Glyphs.push_back(std::move(glyph));
  ++GlyphCount;
}

void TTextTransformer::SetRange(double start, double end) {
  RangeStart = start;
  RangeEnd = end;
  RangeInv = start < end ? 1 / (end - start) : 0;
  Layout();
}

void TTextTransformer::BaseDistribute(TRange glyphs, TTimeSpan span, std::int32_t p) {
  for (std::int64_t i = std::max(glyphs.First, 0);
       i < std::min<std::int64_t>(std::int64_t{glyphs.First} + glyphs.Count, GlyphCount); ++i)
    Glyphs[static_cast<std::size_t>(i)]->SetPhase(p, span.Start, span.End);
}

void TTextTransformer::Layout() {
  if (GlyphCount < 1) return;
  // Every frame is laid out anew: the next time set must reach them all.
  CurrentTime = std::numeric_limits<double>::quiet_NaN();
  const TRange all{0, GlyphCount};
  for (std::int32_t p = TextPhaseIn; p <= TextPhaseOut; ++p) {
    const TTextPhase& phase = Phases[p];
    if (phase.Distributes && phase.Duration > 0) {
      // With dur 30 and the range 0 .. 1 the in phase gets 0 .. 0.3 and the out phase 0.7 .. 1.
      // Long durations make the two overlap, which UpdateFrame settles.
      const double x = (RangeEnd - RangeStart) * phase.Duration;
      const TTimeSpan span = p == TextPhaseIn ? TTimeSpan{RangeStart, RangeStart + x}
                                              : TTimeSpan{RangeEnd - x, RangeEnd};
      if (phase.Distribute)
        phase.Distribute->Distribute(all, span, p);
      else
        BaseDistribute(all, span, p);
    } else {
      for (const TRef<TGlyphTransform>& glyph : Glyphs) glyph->SetPhase(p, 0, 0);
    }
  }
  // This has to come after both phases: each SetPhase leaves an invisible frame, and UpdateFrame
  // does not touch a glyph without an interval.
  for (const TRef<TGlyphTransform>& glyph : Glyphs)
    if (glyph->Intervals[0].IsEmpty() && glyph->Intervals[1].IsEmpty())
      Frames[static_cast<std::size_t>(glyph->Id)] = glyph->NeutralFrame(1);
}

void TTextTransformer::SetTime(double t) {
  if (std::isnan(t)) t = RangeStart;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow.
  t = std::clamp(t, RangeStart, std::max(RangeStart, RangeEnd));
  if (t == CurrentTime) return;
  CurrentTime = t;
  for (const TRef<TGlyphTransform>& glyph : Glyphs) UpdateFrame(*glyph, t);
}

void TTextTransformer::UpdateFrame(TGlyphTransform& glyph, double t) {
  bool changed = false;
  for (std::int32_t p = TextPhaseIn; p <= TextPhaseOut; ++p) {
    const TPhaseInterval& interval = glyph.Intervals[p];
    if (interval.IsEmpty()) continue;
    const double progress = t <= interval.Start ? 0
                            : t >= interval.End ? 1
                                                : (t - interval.Start) * interval.Inv;
    changed = changed || progress != glyph.Progress[p];
    glyph.Progress[p] = progress;
  }
  if (!changed) return;
  TGlyphFrame& frame = Frames[static_cast<std::size_t>(glyph.Id)];
  const double a = glyph.Progress[TextPhaseIn], b = glyph.Progress[TextPhaseOut];
  if (a <= 0 || b >= 1) {
    frame = glyph.NeutralFrame(0);
    return;
  }
  // The phase further from rest decides: a for coming in, 1 - b for going out. With a = 0.8 and b
  // = 0.5, v is 0.5 and the out phase draws, so its animator is run from 1 down to 0.
  const double v = std::min(a, 1 - b);
  const std::int32_t p = a > 1 - b ? TextPhaseOut : TextPhaseIn;
  if (v >= 1) {
    frame = glyph.NeutralFrame(1);
    return;
  }
  // The glyph's own animator comes first, then the phase's, then the in phase's; with none the
  // glyph simply fades by v.
  TGlyphAnimator* animator = glyph.CachedAnimator[p];
  if (!animator) animator = Phases[p].Animator.Get();
  if (!animator) animator = Phases[TextPhaseIn].Animator.Get();
  if (!animator) {
    frame = glyph.NeutralFrame(static_cast<float>(v));
    return;
  }
  // The glyphs of a phase share its animator, which holds the progress last set, so these two
  // calls must stay together.
  animator->SetProgress(v);
  animator->Apply(frame, glyph.GlyphPos, glyph.GlyphSize.x, glyph.GlyphSize.y);
}

// An empty object is kept as it is: its missing "mod" reads as 0, both phases stay off and the
// text stands fully visible.
TRef<TTextTransformer> CreateTextTransformer(const TByteString& rules) {
  auto root = TRef<TJSONItem>::Adopt(ParseJSON(rules));
  if (!TJSONItem::IsObject(root.Get())) root.Reset();
  return MakeRef<TTextTransformer>(std::move(root));
}

}  // namespace kyv
