// Per-glyph text animation: the rules of a text object's "TextParams" give every glyph its own
// interval for coming in and for going out (letters one after another, words from alternating
// sides, lines from the centre outwards), and at any moment one glyph frame per glyph. Time is
// normalised: 0 is the object's first key frame and 1 its last.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/text/qxTextTransformUtils.h"

namespace kyv {

class TByteString;
class TJSONItem;
class TTextTransformer;

// What "TextParams" falls back to when it is empty or unreadable: letters fade in one after
// another over the first 30 % and out the same way over the last 30 %.
inline constexpr std::string_view BuiltInTextRules =
    R"({mod:3,in:{ord:1,effstl:"Linear_Dissolve",dur:30,glstl:"Fade",gl:{g1:{dir:0,time:100}}},out:{effstl:".eq",dur:30}})";

// Bits of "mod".
enum : std::int32_t { TextPhaseInBit = 1, TextPhaseOutBit = 2 };
enum : std::int32_t { TextPhaseIn = 0, TextPhaseOut = 1 };

// Grouping levels, in the bit order of "ord".
enum TGlyphLevel : std::uint8_t { GlyphLevelGlyphs = 0, GlyphLevelWords = 1, GlyphLevelLines = 2 };

// Order of the items of a group.
enum TGlyphStepDir : std::uint8_t {
  StepForward = 0,
  StepBackward = 1,
  StepCentreOutwards = 2,
  StepEdgesInwards = 3,
  StepAllAtOnce = 4,
};

// A stretch of normalised time.
struct TTimeSpan {
  double Start = 0;
  double End = 0;
};

struct TPhaseInterval {
  double Start = 0;
  double End = 0;
  double Inv = 0;  // 0 for an empty interval

  void Set(double start, double end);
  bool IsEmpty() const { return !(Start < End); }
};

class TGlyphTransform : public TRefObject {
 public:
  // The frame of the glyph standing still at its place with visibility value.
  TGlyphFrame NeutralFrame(float value) const;
  // Gives the glyph its interval of phase p; it stands invisible until a time is set.
  void SetPhase(std::int32_t p, double start, double end);

  TTextTransformer* Owner = nullptr;  // borrowed: the transformer holds its glyphs
  std::int32_t Id = 0;
  TFloatPoint GlyphSize;  // x the width, y the height of the glyph's own picture
  TPoint GlyphPos;        // in the text picture
  std::int32_t Word = 0;
  std::int32_t IndexInWord = 0;
  std::int32_t Line = 0;
  std::int32_t IndexInLine = 0;
  TPhaseInterval Intervals[2];
  double Progress[2] = {1, 0};
  TGlyphAnimator* CachedAnimator[2] = {};  // borrowed; nil uses the phase's animator
};

struct TGlyphStepEntry {
  std::uint8_t Dir = StepForward;
  float Time = 0;  // one step's share of the span handed to the rule
};

// One grouping level of a phase; the rules of a phase form a chain from lines down to glyphs,
// each handing its items' glyphs and time steps to the next.
class TAnimateRule : public TRefObject {
 public:
  TAnimateRule(TTextTransformer* owner, std::int32_t src, bool mirror, std::uint8_t level);

  void Distribute(TRange glyphs, TTimeSpan span, std::int32_t p);
  // The item indices of a level that the glyphs cover, and the glyphs of one item.
  TRange Items(std::uint8_t level, TRange glyphs) const;
  TRange ItemGlyphs(std::uint8_t level, std::int32_t index) const;
  // Entry of group k (0-based), "g" + (k + 1) of the rule.
  TGlyphStepEntry Entry(std::int64_t k) const;

  TTextTransformer* Owner = nullptr;  // borrowed: the transformer holds its rules
  TRef<TAnimateRule> Next;
  std::uint8_t Level = GlyphLevelGlyphs;
  bool Active = false;
  const TJSONItem* Node = nullptr;  // borrowed from the transformer's rules
  std::uint8_t GroupLevel = GlyphLevelGlyphs;
  std::vector<TGlyphStepEntry> Entries;  // the first groups' entries; later ones read on demand
  std::int32_t GroupCount = 0;
  TAnimateRule* NextDistribute = nullptr;  // nil: the transformer's base distribution

 protected:
  void Dispose() override;

 private:
  void Forward(TRange glyphs, TTimeSpan span, std::int32_t p);
  void DistributeGroups(TRange glyphs, TTimeSpan span, std::int32_t p);
  void DistributeCoarse(TRange glyphs, TTimeSpan span, std::int32_t p);
  void DistributeInside(const TGlyphStepEntry& entry, TRange glyphs, TTimeSpan span,
                        std::int32_t p);
  TGlyphStepEntry ReadEntry(std::int64_t k) const;
  bool FMirror = false;
};

struct TTextPhase {
  double Duration = 0;  // share of the normalised range
  TRef<TAnimateRule> Rules;
  // The first stage of the distribution: a rule, or with Distributes and no rule the base
  // distribution; without Distributes the phase is off.
  TAnimateRule* Distribute = nullptr;  // borrowed from Rules
  bool Distributes = false;
  TRef<TGlyphAnimator> Animator;
};

class TTextTransformer : public TRefObject {
 public:
  // Takes the rules over; nil uses the built-in rules.
  explicit TTextTransformer(TRef<TJSONItem> root);

  void AddGlyph(TFloatPoint size, TPoint pos, std::int32_t line, std::int32_t word);
  void SetRange(double start, double end);
  void Layout();
  void SetTime(double t);
  bool InRange(double t) const { return RangeStart <= t && t <= RangeEnd; }
  void Clear();

  const TGlyphFrame& Frame(std::int32_t index) const {
    return Frames[static_cast<std::size_t>(index)];
  }
  // Every glyph of the range takes the whole span.
  void BaseDistribute(TRange glyphs, TTimeSpan span, std::int32_t p);

  std::int32_t GlyphCount = 0;
  std::vector<TRef<TGlyphTransform>> Glyphs;
  std::vector<TGlyphFrame> Frames;
  std::vector<TRange> LineRanges;
  std::vector<TRange> WordRanges;
  TRef<TJSONItem> Rules;
  double RangeStart = 0;
  double RangeEnd = 0;
  double RangeInv = 0;
  double CurrentTime;  // NaN until a time is applied after a layout
  std::int32_t Mod = 0;
  TTextPhase Phases[2];

 protected:
  void Dispose() override;

 private:
  void ClearPhase(std::int32_t p);
  void SetupPhase(std::int32_t p);
  void UpdateFrame(TGlyphTransform& glyph, double t);
};

// The transformer of a text object's "TextParams"; text that is empty or does not parse as a
// JSON object gives the built-in rules.
TRef<TTextTransformer> CreateTextTransformer(const TByteString& rules);

}  // namespace kyv
