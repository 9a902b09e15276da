// Smoothing of the engine's play time: each frame is drawn at a time that advances by the mean
// of the recent raw steps and is pulled part of the way towards the raw time, so that uneven
// clock readings do not make the picture stutter.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/SysObj.h"

namespace kyv {

class TFrameInterpolator : public TRefObject {
 public:
  static constexpr std::int32_t WarmupValues = 16;
  static constexpr std::int32_t RingSize = 32;

  TFrameInterpolator() { Reset(); }

  // Starts over: the next WarmupValues raw values pass through unchanged, then RingSize steps
  // are collected (still passing the raw value) before smoothing begins.
  void Reset();
  // The time at which to draw the frame whose raw time is x.
  double Map(double x);
  // While held every raw value passes through; releasing lets exactly one more raw value pass
  // before smoothing resumes.
  void SetHold(bool on);

  double Value = 0.0;  // the time last returned
  std::int32_t Warmup = 0;
  double Prev = 0.0;  // the previous raw input
  std::array<double, RingSize> Ring{};
  // Steps recorded; only whether it passed RingSize matters, so it stops just above that.
  std::int32_t Count = 0;
  std::int32_t RingIndex = 0;
  double Sum = 0.0;  // of the steps in Ring
  bool Hold = false;
  bool ReleaseHold = false;
};

}  // namespace kyv
