// Value modifiers: "Mod" blocks of key frames that reshape an animated parameter, or a group's
// progress, through a calculator formula ("fn") in which "value" is the incoming value. A
// modifier is an object filter of kind 1, so it shares identity, revision and chain handling
// with the colour filters; the per-parameter chains live in mod lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "show/calc/qxCalc.h"
#include "show/calc/qxCalcUtils.h"
#include "show/model/qxKyvObjectFilters.h"

namespace kyv {

// The owner's name resolver: identifier text[start .. start + length) (UTF-8) with the time flag
// set names a group and yields its progress; clear, it names a parameter and yields its value.
// Nil when the name is not the owner's.
struct TModNameResolver {
  using TCode = TRef<TCalcFunc> (*)(void* data, const TByteString& text, std::int32_t start,
                                    std::int32_t length, bool time);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  TRef<TCalcFunc> operator()(const TByteString& text, std::int32_t start, std::int32_t length,
                             bool time) const {
    return Code(Data, text, start, length, time);
  }
  template <class T,
            TRef<TCalcFunc> (T::*Method)(const TByteString&, std::int32_t, std::int32_t, bool)>
  static TModNameResolver Bind(T* object) {
    return {[](void* data, const TByteString& text, std::int32_t start, std::int32_t length,
               bool time) { return (static_cast<T*>(data)->*Method)(text, start, length, time); },
            object};
  }
};

// The "value" of a formula: no name, no arguments, not pure (it changes on every run).
class TValueGetter : public TCalcFunc {
 public:
  TValueGetter();
  void Execute(TCalcStack& stack) override;
  double Value = 0.0;
};

// Longest formula text a modifier compiles.
inline constexpr std::int32_t ModMaxFormulaBytes = 256;

class TKyvObjectMod : public TObjectFilter {
 public:
  TKyvObjectMod();

  TCalcCmdList Program;  // empty when not compiled
  TCalcValue Result;
  TRef<TValueGetter> ValueGetter;  // made on first use of "value"
  TByteString Dst;
  TModNameResolver Resolver;
  bool IsTimeModifier = false;  // "dst" ends in ".t"
  bool ParamsLoaded = false;
  TFilterParamInfoArray ParamList;
  std::int32_t Target = 0;  // the destination group's index

  void ApplyToPixels(std::span<std::uint8_t* const>, std::int32_t, std::int32_t) override {}
  // The formula's result with "value" = x; 0.0 when it fails or gives no number.
  double TransformValue(double x) override;
  bool Prepare() override;
  std::int32_t GetKind() override { return FilterKindValue; }
  std::int32_t ParamCount() override;
  void GetParams(TFilterParamInfoArray& params) override;
  void GetDisplayName(std::u16string& text) override;
  std::int32_t SetParamValue(std::int32_t index, const std::u16string& text) override;

 protected:
  void Dispose() override;

 private:
  TRef<TCalcFunc> ResolveName(const TByteString& text, std::int32_t start, std::int32_t length);
  void LoadParams();

  TCalcStack FStack;  // reused by every run; a modifier runs on one thread at a time
};

using TKyvObjectModArray = std::vector<TRef<TKyvObjectMod>>;

// Indexes Min <= i < Count; empty when Count <= Min (a fresh list is Min 255, Count 0).
struct TModRange {
  std::uint8_t Min = 255;
  std::uint8_t Count = 0;
};

// One chain of modifiers per index (group or parameter), 0..254.
struct TModList : TModRange {
  TKyvObjectModArray Items;
};

// Puts mod in front of the chain at index, growing the array (4, then doubling) and the range.
// An index outside 0..254 is an assertion failure.
void ModListSet(TModList& list, std::int32_t index, TRef<TKyvObjectMod> mod);
// The chain at index; nil outside the array.
TKyvObjectMod* ModListGet(const TModList& list, std::int32_t index);
bool ModListContains(const TModRange& range, std::int32_t index);
// Releases every chain and empties the list.
void ModListClear(TModList& list);
// range becomes the union of both; an empty range takes the other.
void ModRangeUnion(TModRange& range, const TModRange& other);

// Registers the calculator function "QSplineGraph" and the key table of "pinfo" values; runs once
// whatever the number of calls (modifiers call it before they compile).
void RegisterSplineGraph();

}  // namespace kyv
