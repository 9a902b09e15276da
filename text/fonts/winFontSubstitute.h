// Font fallback: a text is cut into runs, each drawn with the requested font or with the first
// suitable font of a fallback list chosen by the Windows version and the user's language, sized
// so that its ascent matches the requested font's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "text/fonts/winDWTextUtils.h"

namespace kyv {

class TFontItem : public TRefObject {
 public:
  std::uint8_t PitchFlag = 0;           // bit 0 of the text metrics' pitch-and-family byte
  TRef<TFontUnicodeChars> Coverage[4];  // per style index
  TFontParams Font;
  char16_t DefaultChar = 0;
  std::uint32_t DefaultGlyph = 0;
  // The size fitted for the metrics and style it was computed for.
  std::uint8_t FitStyle = 0;
  TTextMetricsRec FitMetrics;
  double FittedSize = 0;
  bool Initialized = false;
  // Per style index: how many characters of a short piece the face draws, where its map
  // lacks one of them and its glyphs were looked at (fallback splitting asks per cluster).
  std::unordered_map<std::u16string, std::int32_t> Clusters[4];
};

// Run callback: (text, 1-based start, count, run font, covered, accepted).
using TRunCallback =
    std::function<void(const std::u16string& text, std::int32_t start, std::int32_t count,
                       const TFontParams& runFont, bool covered, bool& accepted)>;
using TCoverageLoader = bool (*)(const TFontParams& font, TFontUnicodeChars& coverage);

class TFontReplacer : public TRefObject {
 public:
  TFontReplacer();

  TRef<TFontItem> GetItem(const TFontParams& font, bool addToFallbackList);
  // Offers the runs of characters start .. start + count - 1 (1-based) to the callback.
  void Split(const std::u16string& text, std::int32_t start, std::int32_t count,
             const TFontParams& font, const TRunCallback& callback);
  // Whether the font itself draws every character of the range (start is 1-based), so that
  // splitting it would give one run in that font.
  bool Covers(const TFontParams& font, const std::u16string& text, std::int32_t start,
              std::int32_t count);
  void SetCallback(TRunCallback callback);
  const std::vector<TRef<TFontItem>>& FallbackList() const { return FFallback; }
  // How many texts were checked for coverage or split, from the start.
  std::int64_t Asked() const { return FAsked.load(); }
  // The number of characters from start (1-based) that the item covers.
  std::int32_t CoveredCount(TFontItem* item, std::int32_t styleIndex, const std::u16string& text,
                            std::int32_t start, std::int32_t count);
  double FitFallbackSize(TFontItem* item, const TTextMetricsRec& metrics,
                         const TFontParams& requested);

 private:
  TFontItem* FindItem(const TFontParams& font);
  TRef<TFontItem> CreateItem(const TFontParams& font, bool add);
  void InitItem(TFontItem* item);
  void LoadCoverage(TFontItem* item);
  bool ReadCoverage(TFontItem* item, std::int32_t styleIndex);
  void SplitRange(const std::u16string& text, std::int32_t first, std::int32_t last,
                  TFontItem* item, const TFontParams& requested, bool top);
  bool EmitRun(const std::u16string& text, std::int32_t first, std::int32_t count, TFontItem* item,
               const TFontParams& requested);
  bool ClusterCovered(TFontItem* item, std::int32_t styleIndex, const std::u16string& text,
                      std::int32_t position, std::int32_t last, std::int32_t& length);

  std::vector<TRef<TFontItem>> FFallback;
  TCoverageLoader FLoader;
  std::int32_t FDpi = 96;
  std::atomic<std::int64_t> FAsked{0};
  std::recursive_mutex FLock;
  std::unordered_map<std::u16string, TRef<TFontItem>> FCache;
  TRunCallback FCallback;
};

// Whether the range (start is 1-based) holds a character that could be drawn elsewhere than in
// its logical order: a right-to-left letter or digit, or a control of the direction. Without
// one, the visual order of the range is its logical order and needs no layout to be known.
bool MayReorder(const std::u16string& text, std::int32_t start, std::int32_t count);

// The fallback names for a Windows version class and a primary language.
std::vector<std::u16string> FallbackFontNames(std::int32_t windowsKind,
                                              std::uint32_t primaryLanguage);
TFontReplacer* GetFontReplacer();

// Unit start-up (StartTextUnits runs it): the replacer and its fallback list.
void FontSubstituteInitialization();

}  // namespace kyv
