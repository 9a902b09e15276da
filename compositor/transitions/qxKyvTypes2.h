// What carries a slide transition from the show document to the compositor: the effect
// description, the per-slide transition record, and helpers on a slide's timing record.
#pragma once

#include <cstdint>
#include <vector>

#include "compositor/transitions/qxDrawFilter.h"
#include "core/base/TRef.h"

namespace kyv {

// One transition effect as the show's effect reader builds it.
class TKyvEffect : public TRefObject {
 public:
  explicit TKyvEffect(std::int32_t effectType);

  // Stores x when it is at least 0.1, else 0.001.
  void SetSmoothLine(double x);

  // The entry at index, or the default when the list is shorter.
  std::int32_t IntParam(std::size_t index, std::int32_t byDefault) const;
  float FloatParam(std::size_t index, float byDefault) const;
  bool Flag(std::size_t index) const;

  double SmoothLine = 0.001;
  std::int32_t EffectType = 0;
  std::int32_t OptionCount = 0;
  std::vector<std::int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<std::uint8_t> Flags;  // 0 off, anything else on
  TRef<TRefObject> CustomEffect;    // the show's description of a custom effect (code 12)

 protected:
  void Dispose() override;
};

// The transition record of one slide.
class TKyvFilter : public TRefObject {
 public:
  TRef<TKyvEffect> Effect;
  double Duration = 0;
  float SmoothLine = 0;
  double Time = 0;
  TRef<TDrawFilter> Filter;  // made from Effect on first need

 protected:
  void Dispose() override;
};

// A slide's times: start, end, and the lengths of its incoming and outgoing transitions.
struct TSlideTimingRecord {
  double Start = 0;
  double End = 0;
  double InLength = 0;
  double OutLength = 0;
};

double TimingFullStart(const TSlideTimingRecord& timing);
double TimingFullEnd(const TSlideTimingRecord& timing);
void AddTime(double& value, double delta);

}  // namespace kyv
