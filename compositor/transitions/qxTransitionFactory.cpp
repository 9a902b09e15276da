#include "compositor/transitions/qxTransitionFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "compositor/transitions/qxDrawFilter2.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

TCustomTransitionHook CustomTransitionHook = nullptr;

namespace {

// Option lists come from show files: an entry that is missing, not a number or outside the
// range the filter can draw gives the option's default, so no option can divide by zero, put a
// non-number into a vertex or ask for an unbounded grid.
float FloatOption(const TKyvEffect& e, std::size_t index, float byDefault, float lo, float hi) {
  const float v = e.FloatParam(index, byDefault);
  return std::isfinite(v) && v >= lo && v <= hi ? v : byDefault;
}

std::int32_t IntOption(const TKyvEffect& e, std::size_t index, std::int32_t byDefault,
                       std::int32_t lo, std::int32_t hi) {
  const std::int32_t v = e.IntParam(index, byDefault);
  return v >= lo && v <= hi ? v : byDefault;
}

// The position of the first flag set among indexes, or −1.
int FirstFlag(const TKyvEffect& e, std::initializer_list<std::size_t> indexes) {
  int position = 0;
  for (std::size_t i : indexes) {
    if (e.Flag(i)) return position;
    ++position;
  }
  return -1;
}

// Centres of the shapes in percent: up to one picture beyond either side.
float CentreOption(const TKyvEffect& e, std::size_t index) {
  return static_cast<float>(IntOption(e, index, 50, -100, 200) * 0.01);
}

// Mosaic grids beyond this many cells a side are finer than any picture shows.
constexpr std::int32_t MaxMosaicCells = 256;

TRef<TDrawFilter> Gates(const TKyvEffect& e) {
  switch (FirstFlag(e, {0, 1, 2, 3, 4, 5, 6, 7})) {
    case 0: {
      auto f = MakeRef<THLines>(0.5f, 0.5f);
      f->Reverse = true;
      return f;
    }
    case 1: {
      auto f = MakeRef<TVLines>(0.5f, 0.5f);
      f->Reverse = true;
      return f;
    }
    case 2:
      return MakeRef<TDiagLines>(8, 1);
    case 3:
      return MakeRef<TDiagLines>(8, 3);
    case 4:
      return MakeRef<THLines>(0.5f, 0.5f);
    case 5:
      return MakeRef<TVLines>(0.5f, 0.5f);
    case 6:
      return MakeRef<TDiagLines>(8, 2);
    case 7:
      return MakeRef<TDiagLines>(8, 4);
    default:
      return nullptr;
  }
}

TRef<TDrawFilter> Page(const TKyvEffect& e) {
  switch (FirstFlag(e, {0, 1, 2, 3, 4, 5, 6, 7})) {
    case 0:
      return MakeRef<TDiagLines>(10, 2);
    case 1:
      return MakeRef<TVLines>(0.0f, 1.0f);
    case 2:
      return MakeRef<TDiagLines>(10, 3);
    case 3:
      return MakeRef<THLines>(1.0f, 0.0f);
    case 4:
      return MakeRef<THLines>(0.0f, 0.0f);
    case 5:
      return MakeRef<TDiagLines>(10, 4);
    case 6:
      return MakeRef<TVLines>(0.0f, 0.0f);
    case 7:
      return MakeRef<TDiagLines>(10, 1);
    default:
      return nullptr;
  }
}

TRef<TDrawFilter> HourHand(const TKyvEffect& e, TSize size) {
  if (e.Flag(6)) return MakeRef<TClockEffect>(0.5f, 0.5f, e.Flag(1));
  static const std::int32_t directions[] = {8, 1, 5, 4, 2, 7, 3, 6};
  const int chosen = FirstFlag(e, {2, 3, 4, 5, 7, 8, 9, 10});
  if (chosen < 0) return nullptr;
  const float offset = static_cast<float>(static_cast<std::int64_t>(size.cx) + size.cy) * 0.5f *
                       FloatOption(e, 0, 0, 0, 10);
  return MakeRef<TBroomEffect>(directions[chosen] + (e.Flag(1) ? 8 : 0), offset);
}

TRef<TDrawFilter> Shapes(const TKyvEffect& e) {
  const float cx = CentreOption(e, 0), cy = CentreOption(e, 1);
  if (e.Flag(2)) return MakeRef<TCircleFilter>(cx, cy, e.Flag(0));
  TRef<TCommonFilter> f;
  if (e.Flag(3))
    f = MakeRef<TRhombFilter>(cx, cy);
  else if (e.Flag(4))
    f = MakeRef<TSquareFilter>(cx, cy);
  else
    return nullptr;
  f->Reverse = e.Flag(0);
  return f;
}

TRef<TDrawFilter> Mosaic(const TKyvEffect& e) {
  auto f = MakeRef<TRandomFilter>(IntOption(e, 0, 1, 0, MaxMosaicCells),
                                  IntOption(e, 1, 1, 0, MaxMosaicCells), e.IntParam(3, 0));
  const std::int32_t appearance = IntOption(e, 2, 0, 0, INT32_MAX);
  f->Appearance = appearance < 100 ? static_cast<float>(appearance) : 1000.0f;
  return f;
}

// The four directions of push, slide, flip and swap: flags 0 … 3 give 2, 4, 1, 3.
std::int32_t SideDirection(const TKyvEffect& e) {
  static const std::int32_t directions[] = {2, 4, 1, 3};
  const int chosen = FirstFlag(e, {0, 1, 2, 3});
  return chosen < 0 ? 0 : directions[chosen];
}

TRef<TDrawFilter> Curling(const TKyvEffect& e, TSize size) {
  static const std::int32_t directions[] = {3, 4, 4, 3, 1, 2, 2, 1};
  const std::int32_t kind = e.Flag(2) || e.Flag(4) || e.Flag(7) || e.Flag(9) ? 15 : 14;
  const int chosen = FirstFlag(e, {2, 3, 4, 5, 6, 7, 8, 9});
  const std::int32_t direction = (chosen < 0 ? 1 : directions[chosen]) + (e.Flag(1) ? 4 : 0);
  auto f = MakeRef<TRollEffect2>(kind, direction);
  f->PipeMode = e.IntParam(0, 1) == 1;
  // A radius up to the picture's width; 0 becomes the smallest roll.
  f->Radius = static_cast<std::int32_t>(
      std::trunc(static_cast<float>(size.cx) * FloatOption(e, 0, 0, 0, 1)));
  f->UseColor = e.Flag(10);
  f->Color = ColorRefToFColor(static_cast<TColorRef>(e.IntParam(1, 0)));
  f->UseVolume = e.Flag(11);
  const float volume = FloatOption(e, 1, 0.125f, 0, 10);
  f->Volume = volume > 0 ? volume : 0.125f;
  return f;
}

}  // namespace

TRef<TDrawFilter> CreateTransitionFilter(TSize size, const TKyvEffect* effect,
                                         TRefObject* context) {
  if (!effect) return nullptr;
  const TKyvEffect& e = *effect;
  switch (e.EffectType) {
    case 1:
      return MakeRef<TAlphaFilter>();
    case 2:
      return HourHand(e, size);
    case 3:
      return Shapes(e);
    case 4:
      return Gates(e);
    case 5:
      return Page(e);
    case 6:
      return Mosaic(e);
    case 7: {
      const std::int32_t d = SideDirection(e);
      return d ? MakeRef<TPushFilter>(d) : nullptr;
    }
    case 8: {
      const std::int32_t d = SideDirection(e);
      return d ? MakeRef<TSlideFilter>(d) : nullptr;
    }
    case 9:
      return Curling(e, size);
    case 10: {
      const std::int32_t d = SideDirection(e);
      if (!d) return nullptr;
      return MakeRef<TOverturnEffect>(d, FloatOption(e, 0, 0.5f, 0, 10), e.Flag(4), e.Flag(5));
    }
    case 11: {
      const std::int32_t d = SideDirection(e);
      if (!d) return nullptr;
      return MakeRef<TTwoSlidesEffect>(d, FloatOption(e, 0, 4, 0, 100), FloatOption(e, 1, 1, 0, 10),
                                       FloatOption(e, 2, 60, -360, 360));
    }
    case 12:
      if (CustomTransitionHook) return CustomTransitionHook(context, e.CustomEffect.Get());
      return MakeRef<TAlphaFilter>();
    default:
      return MakeRef<TAlphaFilter>();
  }
}

TRef<TDrawFilter> MakeTransitionFilter(const TRect& rect, const TKyvEffect* effect, double duration,
                                       double smoothness, TRefObject* context) {
  if (!effect) return nullptr;
  // A rectangle may span the whole integer range; its size then saturates.
  auto extent = [](std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(to) - from, INT32_MAX));
  };
  const TSize size{extent(rect.left, rect.right), extent(rect.top, rect.bottom)};
  TRef<TDrawFilter> filter = CreateTransitionFilter(size, effect, context);
  if (!filter) return nullptr;
  // The soft-edge fraction also comes from the show: beyond the picture's width it would only
  // stretch every shape, so it falls back to the thinnest edge.
  if (!(smoothness >= 0 && smoothness <= 1)) smoothness = 0.001;
  filter->Setup(rect, static_cast<float>(duration),
                static_cast<float>((static_cast<double>(rect.right) - rect.left) * smoothness));
  return filter;
}

}  // namespace kyv
