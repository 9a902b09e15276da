// Colour filters of key frames and the base they share with value modifiers. A filter never
// touches a picture: it transforms the entries of a colour table (a 256-entry ramp or a 32x32x32
// volume) that colour grading hands to the compositor. The filters of one key frame form a chain
// whose head is the filter read last; every chain operation walks from the tail, so filters act
// in the order the key frame lists them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/text/qxByteString.h"

namespace kyv {

class TIniObject;

// What a filter needs of a colour table: kind 1 a value modifier (no table), 2 each channel by
// itself (a ramp suffices), 3 channels mixed (a volume).
inline constexpr std::int32_t FilterKindValue = 1;
inline constexpr std::int32_t FilterKindChannel = 2;
inline constexpr std::int32_t FilterKindMixed = 3;

// Kinds of editable parameters.
inline constexpr std::uint8_t FilterParamText = 0;
inline constexpr std::uint8_t FilterParamInt = 1;
inline constexpr std::uint8_t FilterParamFloat = 2;
inline constexpr std::uint8_t FilterParamColor = 3;
inline constexpr std::uint8_t FilterParamChoice = 4;

struct TFilterParamInfo {
  TByteString Name;  // key of the parameter in the filter's item
  std::u16string Caption;
  std::uint8_t Kind = FilterParamText;
  double Min = 0;
  double Max = 0;
  double Default = 0;
  std::vector<std::u16string> Values;    // stored values of a choice
  std::vector<std::u16string> Captions;  // their captions, same order
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

class TObjectFilter : public TRefObject {
 public:
  TByteString Id;                // the item's "id", a GUID in braces
  TIniObject* Item = nullptr;    // borrowed from the show tree
  TRef<TObjectFilter> Next;      // the chain owns its tail
  std::int64_t Rev = 0;          // the item's "$rev" when last loaded or edited
  std::int64_t PreparedRev = 0;  // Rev + 1 of the last Prepare
  std::u16string Name;           // display caption
  bool Disabled = false;
  // Set for value modifiers by the key-frame reader: a modifier of a whole group, and one that
  // takes part in ApplyChainToValue.
  bool UsesIndexed = false;
  bool UsesValue = false;
  bool IdMadeUp = false;  // Id is not the item's: it had none

  // rows are table rows of width 32-bit entries (bytes B, G, R, A); the first computedRows are
  // transformed, with A set to 255.
  virtual void ApplyToPixels(std::span<std::uint8_t* const> rows, std::int32_t width,
                             std::int32_t computedRows);
  // Value modifiers only; identity here.
  virtual double TransformValue(double x);
  // No filter implements it.
  virtual void TransformIndexed(std::int32_t index, double x);
  // Reads the parameters from Item into coefficients.
  virtual bool Prepare() = 0;
  virtual std::int32_t GetKind();
  virtual std::int32_t ParamCount();
  virtual void GetParams(TFilterParamInfoArray& params);
  virtual void GetDisplayName(std::u16string& text);
  // The text of parameter index; empty for an index out of range.
  virtual void GetParamValue(std::u16string& text, std::int32_t index);
  // 0 no change, 1 changed; 2 from filters that also drop "Preset".
  virtual std::int32_t SetParamValue(std::int32_t index, const std::u16string& text);

  // Binds the filter to item; false when a filter loaded before (it has an Id) does not fit the
  // item's id and revision, in which case nothing changes and the caller makes a new filter.
  // The item is only read: an item without an id gets one made up that only this filter holds
  // (key frames load on the slide loader's thread while others read the same document), and a
  // filter with a made-up id fits its own item again as long as that item has no id.
  bool Load(TIniObject* item);
  // Rev + 1, written to the item's "$rev" (with a made-up id, which the item then holds).
  void BumpRevision();

 protected:
  // Releases the tail without recursing once per filter: chains come from show data.
  void Dispose() override;
};

// Factory of a registered filter class.
using TObjectFilterClass = TRef<TObjectFilter> (*)();

class TFilterInfo : public TRefObject {
 public:
  TRef<TFilterInfo> Next;
  std::u16string Name;
  std::u16string CaptionKey;
  TObjectFilterClass FilterClass = nullptr;
};

// Puts a class at the head of the registry; an empty caption key takes the name. The built-in
// filters are registered on first use of the registry.
void RegisterObjectFilter(TObjectFilterClass filterClass, const std::u16string& name,
                          const std::u16string& captionKey = {});
// A new filter of the class registered under the item's object name (case folded), loaded from
// the item; nil when no class has that name.
TRef<TObjectFilter> CreateObjectFilter(TIniObject* item);

// Chain operations. All skip disabled filters and run from the tail to the head.
void ApplyChainToPixels(TObjectFilter* chain, std::span<std::uint8_t* const> rows,
                        std::int32_t width, std::int32_t computedRows);
// Filters with UsesValue, each taking the previous result.
double ApplyChainToValue(TObjectFilter* chain, double x);
// The same with the value kept as a single between filters.
float ApplyChainToValue(TObjectFilter* chain, float x);
// Filters with UsesIndexed.
void ApplyChainIndexed(TObjectFilter* chain, std::int32_t index, double x);
// The largest kind of the enabled filters, from the head, stopping at 3; a value modifier ahead
// of a table filter is an assertion failure. 0 for an empty chain.
std::int32_t CombinedKind(TObjectFilter* chain);
// The sum of Rev over the whole chain as decimal text; empty when it is below 1.
std::u16string ChainSignature(TObjectFilter* chain);

// Puts filter in front of chain; the new head (chain when filter is nil).
TRef<TObjectFilter> LinkFilter(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain);
// The chain in the opposite order; the new head.
TRef<TObjectFilter> ReverseChain(TRef<TObjectFilter> chain);
// Cuts the chain after filter and hands its former tail to the caller.
TRef<TObjectFilter> DetachNext(TObjectFilter* filter);
// Releases the chain held by chain and clears it.
void ReleaseChain(TRef<TObjectFilter>& chain);

// Colourisation presets: name and colour text ("Custom" has none).
struct TColorizationPreset {
  std::u16string_view Name;
  std::string_view Color;
};
inline constexpr TColorizationPreset ColorizationPresets[] = {
    {u"GrayScale", "#808080"}, {u"Sepia", "155,130,99"}, {u"Cyan", "#6B7E92"}, {u"Custom", ""}};

}  // namespace kyv
