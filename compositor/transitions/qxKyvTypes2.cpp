/*
 * Gives transition records their parameter lookups with fallbacks, the release of the objects they
 * hold, and sums of slide times.
 */
#include "compositor/transitions/qxKyvTypes2.h"

namespace kyv {

TKyvEffect::TKyvEffect(std::int32_t effectType) : EffectType(effectType) {}

void TKyvEffect::SetSmoothLine(double x) {
  // A NaN fails the comparison and is stored as 0.001 too.
  SmoothLine = x >= 0.1 ? x : 0.001;
}

std::int32_t TKyvEffect::IntParam(std::size_t index, std::int32_t byDefault) const {
  return index < IntParams.size() ? IntParams[index] : byDefault;
}

float TKyvEffect::FloatParam(std::size_t index, float byDefault) const {
  return index < FloatParams.size() ? FloatParams[index] : byDefault;
}

bool TKyvEffect::Flag(std::size_t index) const {
  return index < Flags.size() && Flags[index] != 0;
}

void TKyvEffect::Dispose() {
  CustomEffect.Reset();
  TRefObject::Dispose();
}

void TKyvFilter::Dispose() {
  Effect.Reset();
  Filter.Reset();
  TRefObject::Dispose();
}

double TimingFullStart(const TSlideTimingRecord& timing) {
  // A slide starting at 10 with an incoming transition of 2 is fully in at 12.
  return timing.Start + timing.InLength;
}

double TimingFullEnd(const TSlideTimingRecord& timing) {
  return timing.End + timing.OutLength;
}

void AddTime(double& value, double delta) {
  value += delta;
}

}  // namespace kyv
