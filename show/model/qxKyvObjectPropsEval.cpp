// Key-frame evaluation of property records and the live getters of modifier formulas.
#include <algorithm>
#include <cmath>

#include "core/text/qxByteString.h"
#include "show/calc/qxCalcUtils.h"
#include "show/model/qxKyvObjectProps.h"

namespace kyv {

namespace {

// Key frames closer than this count as one instant.
constexpr double MinSpan = 1e-4;

// Reciprocal of the gap, so a key pair costs one division per segment change instead of one per
// evaluation. Coinciding keys give 0, which pins progress at 0: keys at 1000 and 3000 give 0.0005,
// hence 0.25 at 1500.
double SpanFactor(double t0, double t1) {
  const double gap = t1 - t0;
  return gap > MinSpan ? 1.0 / gap : 0.0;
}

// Pushes a record's group progress.
class TTimeGetter : public TCalcFunc {
 public:
  // props is not held: the getter lives in a formula of the record's own modifiers.
  TTimeGetter(TKyvObjectProps* props, std::int32_t group)
      : TCalcFunc("", 0, false), FProps(props), FGroup(group) {}
  void Execute(TCalcStack& stack) override {
    // Read when the formula runs, not when it is resolved. During the reshaping pass in Evaluate,
    // lower-numbered groups therefore show their modified progress and higher ones still their raw
    // progress.
    stack.Push(FProps->Segments[static_cast<std::size_t>(FGroup)].Progress);
  }

 private:
  TKyvObjectProps* FProps;
  std::int32_t FGroup;
};

// Pushes a record's current parameter value.
class TFieldGetter : public TCalcFunc {
 public:
  TFieldGetter(TKyvObjectProps* props, std::int32_t param)
      : TCalcFunc("", 0, false), FProps(props), FParam(param) {}
  void Execute(TCalcStack& stack) override {
    // While group progress is being reshaped with two or more key frames, Values still holds the
    // previous evaluation's results, since parameters are interpolated afterwards.
    stack.Push(FProps->Values[static_cast<std::size_t>(FParam)]);
  }

 private:
  TKyvObjectProps* FProps;
  std::int32_t FParam;
};

}  // namespace

TRef<TCalcFunc> TKyvObjectProps::ResolveIdentifier(const TByteString& text, std::int32_t start,
                                                   std::int32_t length, bool timeFlag) {
  const std::u16string name = ByteStrToUnicode(text, start, length);
  if (timeFlag) {
    const std::int32_t group = FindGroup(name, static_cast<std::int32_t>(name.size()));
    if (group < 0) return nullptr;
    return MakeRef<TTimeGetter>(this, group);
  }
  const std::size_t dot = name.find(u'.');
  // "Pos.X" has head 3, so "Pos" picks the group and the full name then picks the parameter inside
  // it. "Opacity" has no dot and serves as both.
  const std::int32_t head =
      static_cast<std::int32_t>(dot == std::u16string::npos ? name.size() : dot);
  const std::int32_t param = FindParam(FindGroup(name, head), name);
  if (param < 0) return nullptr;
  return MakeRef<TFieldGetter>(this, param);
}

// Moves the group's segment from where the previous call left it, so steady playback rarely walks
// over key frames. K0 and K1 must be valid indexes for the current KeyFrames; Evaluate rebuilds
// them after a version change.
void TKyvObjectProps::UpdateSegment(std::int32_t group, double t) {
  TKyvSegment& s = Segments[static_cast<std::size_t>(group)];
  if (s.Last < 0) return;
  auto time = [this](std::int32_t k) { return KeyFrames[static_cast<std::size_t>(k)]->Time; };
  auto defines = [this, group](std::int32_t k) {
    return KeyFrames[static_cast<std::size_t>(k)]->Defines(group);
  };
  // A lone defining key has nothing to interpolate towards, but its progress still runs to the
  // slide's end for modifiers: key at 2000, slide of 10000, time 4000 gives 0.25.
  if (s.First == s.Last) {
    s.K0 = s.K1 = s.First;
    if (t >= time(s.First)) {
      s.InvSpan = TailFactor(KeyFrames[static_cast<std::size_t>(s.First)].Get());
      s.Progress = (t - time(s.First)) * s.InvSpan;
    } else {
      s.InvSpan = 0.0;
      s.Progress = 0.0;
    }
    return;
  }
  const double t0 = time(s.K0);
  const double t1 = time(s.K1);
  if (t >= t0 && t >= t1) {
    // Walks forward past key frames that don't define the group. With defining keys at 0, 1000 and
    // 3000, time 1500 ends at K0 = 1000, K1 = 3000. Last always defines the group, so running out
    // leaves K0 == K1 == Last, the tail state.
    if (s.K1 < s.Last) {
      s.K0 = s.K1;
      while (s.K1 < s.Last) {
        ++s.K1;
        if (!defines(s.K1)) continue;
        if (t < time(s.K1)) break;
        s.K0 = s.K1;
      }
      s.InvSpan = s.K0 == s.K1 ? TailFactor(KeyFrames[static_cast<std::size_t>(s.Last)].Get())
                               : SpanFactor(time(s.K0), time(s.K1));
    } else if (s.K0 != s.K1) {
      s.K0 = s.K1;
      s.InvSpan = TailFactor(KeyFrames[static_cast<std::size_t>(s.Last)].Get());
    }
  } else if (t >= t0) {
    // Inside the segment: it stays.
  } else if (s.K0 > s.First) {
    // The mirror walk for seeking backwards: K1 trails at the earliest defining key still after t.
    // If even First lies after t, both end on First and the zero factor holds progress at 0.
    s.K1 = s.K0;
    while (s.K0 > s.First) {
      --s.K0;
      if (!defines(s.K0)) continue;
      if (t < time(s.K0))
        s.K1 = s.K0;
      else
        break;
    }
    s.InvSpan = s.K0 == s.K1 ? 0.0 : SpanFactor(time(s.K0), time(s.K1));
  } else {
    // Before the first defining key both ends collapse onto it. This also makes the next call that
    // reaches its time enter the forward walk again.
    s.K1 = s.K0;
    s.InvSpan = 0.0;
  }
  s.Progress = (t - time(s.K0)) * s.InvSpan;
}

float TKyvObjectProps::ParamValue(std::int32_t param) const {
  const TAnimatedFieldDesk& row = AnimatedField(param);
  const TKyvSegment& s = Segments[static_cast<std::size_t>(row.Group)];
  if (s.Last < 0) return row.Default;
  const TKyvKeyFrame* k0 = KeyFrame(s.K0);
  const TKyvKeyFrame* k1 = KeyFrame(s.K1);
  float v0f, v1f;
  GetKeyValue(k0, param, v0f);
  // Covers the time before the first and after the last defining key. Tail progress may be
  // non-zero here, yet the value stays put; only modifiers make use of it.
  if (s.K0 >= s.K1) return v0f;
  GetKeyValue(k1, param, v1f);
  const double v0 = v0f;
  const double v1 = v1f;
  const double u = s.Progress;

  if ((param == ParamFrameX || param == ParamFrameY) && std::fabs(v0 - v1) > MinSpan) {
    float z0, z1;
    GetKeyValue(k0, ParamFrameS, z0);
    GetKeyValue(k1, ParamFrameS, z1);
    if (std::fabs(static_cast<double>(z0) - z1) > MinSpan) {
      // Offsets are weighted by how far each key's zoom reaches beyond the frame, so that the
      // picture's edge moves steadily while the zoom changes.
      const double a = param == ParamFrameX ? AspectX : AspectY;
      // Needs this evaluation's ParamFrameS, which is ready because Evaluate fills Values in
      // ascending index order.
      const double r = static_cast<double>(Values[ParamFrameS]) * a - 1.0;
      if (r > 0) {
        // With a = 0.01, zoom 200 to 400 and offset 10 to 20, halfway gives r = 2, weights 10 and
        // 60, so 35 / 2 = 17.5 instead of the linear 15. At u = 0 and u = 1 the key values come
        // out unchanged.
        const double w0 = (z0 * a - 1.0) * v0;
        const double w1 = (z1 * a - 1.0) * v1;
        return static_cast<float>((w0 + (w1 - w0) * u) / r);
      }
    }
  }
  if (param == ParamPosX || param == ParamPosY) {
    const double c0 = k0->Smooth;
    const double c1 = k1->Smooth;
    if (c0 > 0 || c1 > 0) {
      float prev = v0f, next = v1f;
      if (s.K0 > 0) GetKeyValue(KeyFrame(s.K0 - 1), param, prev);
      if (s.K1 < KeyFrameCount() - 1) GetKeyValue(KeyFrame(s.K1 + 1), param, next);
      // Control points of a cubic Bezier curve, each tangent following the neighbouring keys.
      // Smoothness 0 puts the point on its own key. For 0 to 60 without outer neighbours and
      // smoothness 1 they are 10 and 50, so u = 0.25 gives about 12.19 instead of 15.
      const double p1 = v0 + c0 * (v1 - prev) / 6.0;
      const double p2 = v1 - c1 * (next - v0) / 6.0;
      const double w = 1.0 - u;
      return static_cast<float>(w * w * w * v0 + 3.0 * u * w * w * p1 + 3.0 * u * u * w * p2 +
                                u * u * u * v1);
    }
  }
  // Progress isn't clamped here, so a value outside 0..1 extrapolates beyond the keys.
  return static_cast<float>(v0 + (v1 - v0) * u);
}

void TKyvObjectProps::Evaluate(double t, bool recursive) {
  LastTime = t;
  const bool changed = Version != EvaluatedVersion;
  EvaluatedVersion = Version;
  const std::int32_t count = KeyFrameCount();
  if (count >= 2) {
    if (changed) {
      ComputeModRanges();
      // Old segments hold indexes into the previous key frame list, so they must go before First
      // and Last are gathered again.
      ResetSegments();
      for (std::int32_t i = 0; i < count; ++i) {
        const TKyvKeyFrame* keyFrame = KeyFrames[static_cast<std::size_t>(i)].Get();
        for (std::int32_t g = 0; g < KyvGroupCount; ++g) {
          if (!keyFrame->Defines(g)) continue;
          TKyvSegment& s = Segments[static_cast<std::size_t>(g)];
          if (s.Last < 0) s.First = s.K0 = s.K1 = i;
          s.Last = i;
        }
      }
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. LastTime and the children keep the unclamped time.
    const double clamped = std::clamp(t, 0.0, static_cast<double>(std::max(Duration, 0)));
    for (std::int32_t g = 0; g < KyvGroupCount; ++g) UpdateSegment(g, clamped);
    // Must run after all segments are updated, as formulas may read any group's progress, and
    // before ParamValue, which interpolates with the reshaped result. The modifiers come from the
    // key at K0, so each key governs the stretch that follows it.
    for (std::int32_t g = GroupModRange.Min; g < GroupModRange.Count; ++g) {
      TKyvSegment& s = Segments[static_cast<std::size_t>(g)];
      if (TKyvObjectMod* chain =
              ModListGet(KeyFrames[static_cast<std::size_t>(s.K0)]->GroupMods, g))
        s.Progress = ApplyChainToValue(chain, s.Progress);
    }
    for (std::int32_t p = 0; p < KyvParamCount; ++p)
      Values[static_cast<std::size_t>(p)] = ParamValue(p);
    for (std::int32_t g = GroupModRange.Min; g < GroupModRange.Count; ++g) {
      const TKyvSegment& s = Segments[static_cast<std::size_t>(g)];
      if (TKyvObjectMod* chain =
              ModListGet(KeyFrames[static_cast<std::size_t>(s.K0)]->GroupMods, g))
        ApplyChainIndexed(chain, s.K0, s.Progress);
    }
    // Runs in index order on the interpolated values: a formula reading a lower parameter gets its
    // modified value, a higher one its unmodified value.
    for (std::int32_t p = ParamModRange.Min; p < ParamModRange.Count; ++p) {
      const TKyvSegment& s = Segments[static_cast<std::size_t>(AnimatedField(p).Group)];
      if (TKyvObjectMod* chain =
              ModListGet(KeyFrames[static_cast<std::size_t>(s.K0)]->ParamMods, p))
        Values[static_cast<std::size_t>(p)] =
            ApplyChainToValue(chain, Values[static_cast<std::size_t>(p)]);
    }
  } else if (count == 1) {
    const TKyvKeyFrame* k = KeyFrames[0].Get();
    const double l = k->Time;
    const double rest = static_cast<double>(Duration) - l;
    const bool active = !k->Mods.empty() && rest > MinSpan;
    // A single key without active modifiers gives constant values, so they are computed only once
    // per version. With modifiers the block also runs at or before the key's time, restoring the
    // plain values after a seek back.
    if (active || changed) {
      Segments[GroupColor].Last = k->Defines(GroupColor) ? 0 : -1;
      const bool reshape = active && t > l;
      if (reshape) {
        for (std::int32_t g = 0; g < KyvGroupCount; ++g) {
          if (!k->Defines(g)) continue;
          double& progress = Segments[static_cast<std::size_t>(g)].Progress;
          progress = (t - l) / rest;
          if (TKyvObjectMod* chain = ModListGet(k->GroupMods, g))
            progress = ApplyChainToValue(chain, progress);
        }
      }
      for (std::int32_t p = 0; p < KyvParamCount; ++p) {
        float& value = Values[static_cast<std::size_t>(p)];
        // GetKeyValue has already stored the default when the group isn't defined, and such a
        // parameter takes no modifiers.
        if (!GetKeyValue(k, p, value) || !reshape) continue;
        if (TKyvObjectMod* chain = ModListGet(k->ParamMods, p))
          value = ApplyChainToValue(chain, value);
      }
    }
  }
  if (recursive)
    for (const auto& child : Children) child->Evaluate(t, true);
}

}  // namespace kyv
