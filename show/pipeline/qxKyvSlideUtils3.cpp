/*
 * Works out where the slide area lies in the output, builds the slides, dialogs and transition
 * slides drawn there, and keeps the few around the play time ready. SetViewSize fixes the aspect
 * and slide size; each slide made afterwards takes that size and its scales through PrepareSlide.
 * TSlideCache::Update asks the producer which slide belongs to the time, has CreateContainer wrap
 * a missing one with its timing, and reports it through Created before it is stored and through
 * Changed after. CurrentTiming must be set before the first container is made.
 */
#include "show/pipeline/qxKyvSlideUtils3.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "image/store/qxImage.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/source/qxKyvSlideRandom.h"
#include "show/source/qxKyvSource2.h"
#include "show/visuals/KyvSlide.h"
#include "show/visuals/KyvSlideEffect.h"

namespace kyv {

namespace {

// Stands in for width over height when the view or design height is zero, so that no aspect is
// divided by zero.
constexpr double DefaultAspect = 1.333333333;
constexpr std::int32_t MaxCustomDialogs = 10000;

// Numbers effect slides from 1 up, across producers and for the plain ones too. Atomic, so that
// two threads making effect slides never draw the same number.
std::atomic<std::int32_t> EffectSlideCounter{0};

// std::to_string gives only ASCII digits and a minus sign, so widening it one char at a time
// yields valid UTF-16.
std::u16string Decimal(std::int64_t n) {
  std::u16string out;
  for (char c : std::to_string(n)) out += static_cast<char16_t>(c);
  return out;
}

std::int32_t ReadMainInt(const TKyvSource* source, std::u16string_view key, std::int32_t def) {
  return TIniItem::ReadInteger(TIniList::FindItem(source->Main, key), def);
}

// Round half to even, as every size and position here is rounded.
double RoundEven(double x) {
  // Follows the current floating-point rounding mode, which by default sends ties to the even
  // neighbour: 562.5 becomes 562 and 563.5 becomes 564.
  return std::nearbyint(x);
}

// Truncates, so callers round first. NaN becomes 0 and anything out of range is clamped before the
// cast, because casting such a double to an integer is undefined.
std::int32_t ToInt(double x) {
  if (!(x == x)) return 0;
  return static_cast<std::int32_t>(std::clamp(x, -2147483647.0, 2147483647.0));
}

// The slide area for a view: the percent share of the view, laid out at the aspect and scaled
// to fit inside (or, in cover mode, to fill) it. An odd side smaller than the view grows by one
// so that the area centres on whole pixels. The layout is in single precision, as the stored
// percentages are: in double a 16:9 show in a square view misses the half-pixel tie by a hair.
TSize FitSlideSize(const TSize& view, float percentX, float percentY, double aspect, bool cover) {
  const float px = percentX, py = percentY;
  // A zero percentage or a zero view side gives 0 here. That makes f zero further down, so the
  // result is an empty size and nothing is divided by zero.
  const float vx = px != 0 ? view.cx / px * 100.0f : 0;
  const float vy = py != 0 ? view.cy / py * 100.0f : 0;
  float sx = vy * static_cast<float>(aspect), sy = vy;
  float f;
  // Cover scales by the side that falls shortest, so both sides reach the view; fit takes the
  // smaller scale, so neither passes it. A 16:9 show in a 1000 x 1000 view at 100 percent starts
  // as 1777.78 x 1000: fit has f = 0.5625 and gives 1000 x 562, cover has f = 1 and gives 1778 x
  // 1000.
  if (cover) {
    const float rx = vx != 0 ? sx / vx : 0, ry = vy != 0 ? sy / vy : 0;
    const float m = std::min(rx, ry);
    f = m != 0 ? 1.0f / m : 0;
  } else {
    f = std::min(sx != 0 ? vx / sx : 0.0f, sy != 0 ? vy / sy : 0.0f);
  }
  // A scale this close to 1 is only rounding noise; skipping it keeps the sides exactly as laid
  // out.
  if (std::fabs(f - 1.0f) > 1e-5f) {
    sx *= f;
    sy *= f;
  }
  // Example of the odd-side step: a 1366 x 768 view at 100 percent and 16:9 gives a width of
  // 1365.33, rounded to 1365, which is odd and below 1366 and so becomes 1366.
  TSize size{ToInt(RoundEven(sx * px / 100.0f)), ToInt(RoundEven(sy * py / 100.0f))};
  if ((size.cx & 1) != 0 && size.cx < view.cx) ++size.cx;
  if ((size.cy & 1) != 0 && size.cy < view.cy) ++size.cy;
  return size;
}

// Custom transitions: an effect slide made by a producer for the same show and host, laid out
// like the show's own slides.
TRef<TKyvSlide> MakeProducerEffectSlide(TKyvSlide* owner, TIniList* params,
                                        TRef<TRefObject>& producer) {
  // Cleared first, so that the early returns leave the caller without a producer from an earlier
  // call.
  producer.Reset();
  if (!owner || !params) return {};
  auto* show = dynamic_cast<TSlideProducer*>(owner->Producer.Get());
  // The owner was made by something other than a TSlideProducer, so there is no view to copy and
  // the plain maker takes over.
  if (!show) return MakePlainEffectSlide(owner->Host.Get(), params, ++EffectSlideCounter);
  auto made = MakeRef<TSlideProducer>(show->Source(), false, TKyvSlideHost::TGetEffectResource{},
                                      owner->Host.Get());
  // Must come before SetViewSize, which derives the aspect and the slide size from the design
  // size; SetScreenSize recalculates neither.
  made->SetScreenSize(TIniItem::ReadInteger(TIniList::FindItem(params, u"opt_scr_width"), 1920),
                      TIniItem::ReadInteger(TIniList::FindItem(params, u"opt_scr_height"), 1080));
  // A fresh producer's view is 0 x 0, which would scale the effect slide to nothing, so it
  // takes the show producer's view as well as its cover mode.
  made->SetViewSize(show->ViewSize(), show->PercentX(), show->PercentY(), show->IsCoverMode());
  TRef<TKyvSlide> slide = made->CreateEffectSlide(params);
  producer = made;
  return slide;
}

}  // namespace

// The host outlives the producer when slides are still held elsewhere, so its callbacks reach
// only this shared record and the counted source, never the producer itself.
struct TProducerShared {
  // Holds the size of the clipped slide rectangle, not of the view. Atomic because the host's size
  // callback reads it without taking the producer's view lock.
  std::atomic<std::int32_t> Width{0};
  std::atomic<std::int32_t> Height{0};
};

// --- TSlideProducer

TSlideProducer::TSlideProducer(TKyvSource* source, bool ownsSource,
                               TKyvSlideHost::TGetEffectResource resourceCallback,
                               TKyvSlideHost* host)
    : FSource(source) {
  // FSource has already taken a reference of its own in the initialiser list, so the release below
  // cannot free an owned source.
  KYV_ASSERT(source, "qxKyvSlideUtils3: TSlideProducer without a source");
  // An owned source arrives with the creator's reference, which is ours to drop.
  if (ownsSource) source->Release();
  const std::u16string buttons = TIniList::ReadString(FSource->Main, u"PathToButtons", u"");
  if (host) {
    FHost = TRef<TKyvSlideHost>(host);
  } else {
    // The host's callback holds the only lasting strong reference to the record; the producer
    // keeps a weak one, so the record lives exactly as long as that callback. With a host passed
    // in, FShared stays empty.
    auto shared = std::make_shared<TProducerShared>();
    FShared = shared;
    TRef<TKyvSource> keep = FSource;
    FHost = MakeRef<TKyvSlideHost>(
        FSource->Accessor, false, buttons,
        [shared] {
          return TSize{shared->Width.load(), shared->Height.load()};
        },
        [keep](const std::u16string& name) -> TIniSection* {
          return keep->Project ? keep->Project->FindSection(name) : nullptr;
        },
        std::move(resourceCallback));
  }
  FScreenSize = {ReadMainInt(FSource.Get(), u"opt_scr_width", 1920),
                 ReadMainInt(FSource.Get(), u"opt_scr_height", 1080)};
  FFullFixedSize = TIniList::ReadBool(FSource->Main, u"opt_scr_fullfixedsize", false);
  FHost->SlideCount = FSource->SlideCount;
  FHost->ScreenSize = FScreenSize;
  FHost->AllowHardware = true;
  FHost->AllowThreads = true;
}

// Drops only this producer's references. Slides that still hold the host can go on using it,
// because its callbacks own the size record and a reference of the source.
void TSlideProducer::Dispose() {
  FHost.Reset();
  CurrentTiming.Reset();
  FSource.Reset();
  TRefObject::Dispose();
}

// Everything changes under one lock, so a reader taking it never sees the new view with the old
// slide size.
void TSlideProducer::SetViewSize(const TSize& size, float percentX, float percentY, bool cover) {
  std::lock_guard<std::mutex> guard(FViewLock);
  FPercentX = percentX;
  FPercentY = percentY;
  FCoverMode = cover;
  // Projects above minor version 12, or without a version, take the aspect from the design size,
  // so 1920 x 1080 gives 1.7778. Older ones use the stored ratio, or the view's own aspect when
  // none is stored.
  if (ReadMainInt(FSource.Get(), u"MinorVersion", 13) > 12) {
    FAspect = size.cy > 0 && FScreenSize.cy > 0
                  ? static_cast<double>(FScreenSize.cx) / FScreenSize.cy
                  : DefaultAspect;
  } else {
    const double def = size.cy > 0 ? static_cast<double>(size.cx) / size.cy : DefaultAspect;
    FAspect = TIniItem::ReadFloat(TIniList::FindItem(FSource->Main, u"opt_scr_ratio"), def);
  }
  // The order matters: RecalcSlideSize reads the view size and centre that SetViewGeometry stores.
  SetViewGeometry(size);
  RecalcSlideSize();
}

// Changes neither the aspect nor the slide size; both follow at the next SetViewSize.
void TSlideProducer::SetScreenSize(std::int32_t width, std::int32_t height) {
  std::lock_guard<std::mutex> guard(FViewLock);
  FScreenSize = {width, height};
  FHost->ScreenSize = FScreenSize;
}

// The centre keeps the half pixel of an odd side: 1081 gives 540.5.
void TSlideProducer::SetViewGeometry(const TSize& size) {
  FViewSize = size;
  FViewCentre = {static_cast<float>(size.cx * 0.5), static_cast<float>(size.cy * 0.5)};
}

void TSlideProducer::RecalcSlideSize() {
  // In fixed-size mode the percentages, the aspect and cover mode have no part in the slide size.
  if (FFullFixedSize)
    FSlideSize = FitSizeNoEnlarge(FScreenSize, FViewSize);
  else
    FSlideSize = FitSlideSize(FViewSize, FPercentX, FPercentY, FAspect, FCoverMode);
  // Empty when the host was passed in, so only a producer that made its own host publishes sizes.
  // SlideRectLocked is called rather than GetSlideRect because FViewLock is already held and
  // std::mutex cannot be locked twice by one thread.
  if (auto shared = FShared.lock()) {
    const TRect r = SlideRectLocked();
    shared->Width = r.right - r.left;
    shared->Height = r.bottom - r.top;
  }
}

TRect TSlideProducer::CalcSlideViewRect(const TSize& view) const {
  std::lock_guard<std::mutex> guard(FViewLock);
  const double aspect = view.cy > 0 && FScreenSize.cy > 0
                            ? static_cast<double>(FScreenSize.cx) / FScreenSize.cy
                            : DefaultAspect;
  const TSize s = FitSlideSize(view, FPercentX, FPercentY, aspect, FCoverMode);
  // Centred in the view passed in, not in the producer's own. The 16:9 show in a 1000 x 1000 view
  // gives (0, 219, 1000, 781) for fit and (-389, 0, 1389, 1000) for cover.
  const std::int32_t left = ToInt(RoundEven(view.cx * 0.5 - s.cx * 0.5));
  const std::int32_t top = ToInt(RoundEven(view.cy * 0.5 - s.cy * 0.5));
  const TRect clipped{std::max(left, 0), std::max(top, 0), std::min(view.cx, left + s.cx),
                      std::min(view.cy, top + s.cy)};
  // Tested on the clipped rectangle in cover mode too, so an area with no visible part is empty in
  // either mode.
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return {};
  return FCoverMode ? TRect{left, top, left + s.cx, top + s.cy} : clipped;
}

TRect TSlideProducer::GetSlideRect() const {
  std::lock_guard<std::mutex> guard(FViewLock);
  return SlideRectLocked();
}

// Clips in cover mode as well, unlike CalcSlideViewRect: a 1778 x 1000 slide area in a 1000 x 1000
// view gives (0, 0, 1000, 1000). The caller must hold FViewLock.
TRect TSlideProducer::SlideRectLocked() const {
  const std::int32_t left = ToInt(RoundEven(FViewCentre.x - FSlideSize.cx / 2.0));
  const std::int32_t top = ToInt(RoundEven(FViewCentre.y - FSlideSize.cy / 2.0));
  const TRect r{std::max(left, 0), std::max(top, 0), std::min(FViewSize.cx, left + FSlideSize.cx),
                std::min(FViewSize.cy, top + FSlideSize.cy)};
  if (r.right <= r.left || r.bottom <= r.top) return {};
  return r;
}

bool TSlideProducer::GetSlideSizePercent(TFloatPoint& size) const {
  std::lock_guard<std::mutex> guard(FViewLock);
  return SlideSizePercentLocked(size);
}

bool TSlideProducer::SlideSizePercentLocked(TFloatPoint& size) const {
  size = {FPercentX != 0 ? static_cast<float>(FSlideSize.cx / FPercentX * 100.0) : 0.0f,
          FPercentY != 0 ? static_cast<float>(FSlideSize.cy / FPercentY * 100.0) : 0.0f};
  if (size.x >= 32) return true;
  if (FSlideSize.cx == 0 || FSlideSize.cy == 0)
    size = {32, 18};
  else
    size = {32, static_cast<float>(FSlideSize.cy * 32.0 / FSlideSize.cx)};
  return false;
}

void TSlideProducer::PrepareSlide(TKyvSlide* slide) const {
  TFloatPoint size;
  TSize slideSize;
  {
    // Both sizes are copied under one lock so that they belong to the same view; the slide itself
    // is written after the lock is dropped.
    std::lock_guard<std::mutex> guard(FViewLock);
    SlideSizePercentLocked(size);
    slideSize = FSlideSize;
  }
  slide->Size = size;
  slide->Props->SetValue(ParamScaleX, static_cast<float>(slideSize.cx * 100.0 / size.x));
  slide->Props->SetValue(ParamScaleY, static_cast<float>(slideSize.cy * 100.0 / size.y));
}

TSlideTimingRecord TSlideProducer::GetTiming(std::int32_t index) const {
  // The source adds the loop base and keeps an empty or zero-length show from dividing.
  TSlideInfo info;
  FSource->GetSlideTiming(index, info);
  return {info.Start, info.End, info.EffectIn, info.EffectOut};
}

// Rounded to whole milliseconds, as FindSlidesAtTime rounds the play time, so that fractions
// cannot put the two on different sides of a boundary.
double TSlideProducer::FullEnd(std::int32_t index) const {
  return RoundEven(TimingFullEnd(GetTiming(index)));
}

void TSlideProducer::FindSlidesAtTime(double time, std::int32_t& first, std::int32_t& last) {
  const std::int32_t count = FSource->SlideCount;
  const double length = FSource->ShowLength;
  if (count <= 0 || !(length > 0)) {
    FCursor = -1;
    first = last = -1;
    return;
  }
  // The cursor then walks back or forward from the last answer, normally by a step or none. At
  // exactly a slide's full end it stays where it is. A NaN time fails every comparison and leaves
  // the cursor unmoved.
  const double t = RoundEven(time);
  // A jump of more than a pass would otherwise walk slide by slide through every pass between.
  if (t == t && (t > FullEnd(FCursor) + length || t < FullEnd(FCursor - 1) - length)) {
    // Lands one pass early and lets the walk finish: with 10 slides in 60000 ms, a time of 600000
    // gives (10 - 1) * 10 = 90. The upper clamp leaves two passes of room below the largest index,
    // so that the steps after it do not overflow.
    const double jump = (std::floor(t / length) - 1) * count;
    FCursor = static_cast<std::int32_t>(std::clamp(jump, -1.0, 2147483647.0 - 2.0 * count));
  }
  while (FCursor > -1 && t < FullEnd(FCursor - 1)) --FCursor;
  while (FullEnd(FCursor) < t && FCursor < std::numeric_limits<std::int32_t>::max() - 1) ++FCursor;
  first = last = FCursor;
  const TSlideTimingRecord next = GetTiming(FCursor + 1);
  // The next slide counts from its start, which during a transition lies before the current
  // slide's full end.
  if (RoundEven(next.Start) <= t && t <= RoundEven(TimingFullEnd(next))) last = FCursor + 1;
}

TRef<TKyvSlide> TSlideProducer::CreateSlide(std::int32_t index, std::int32_t instance) {
  // The neutral slide ends at 0 but fades out for as long as the first slide comes in, so it stays
  // beneath that transition. It borrows the first slide's background when there is one.
  if (index < 0) {
    auto slide = MakeRef<TKyvSlide>(FHost.Get(), 0, this);
    PrepareSlide(slide.Get());
    slide->Start = BeforeShowStart;
    slide->End = 0;
    slide->InTrans = 0;
    slide->OutTrans = GetTiming(0).InLength;
    if (TIniSection* item = FSource->SlideCount > 0 ? GetSlideItem(FSource->Project, 0) : nullptr)
      slide->ReadBackground(FSource->Main, item);
    return slide;
  }
  const std::int32_t count = FSource->SlideCount;
  KYV_ASSERT(count > 0, "qxKyvSlideUtils3: No Slides in Presentation");
  // Only the index wraps; the instance is what tells the passes of a looping show apart.
  if (index >= count) index %= count;
  TIniSection* item = GetSlideItem(FSource->Project, index);
  if (!item) return {};
  auto slide = MakeRef<TKyvSlide>(FHost.Get(), instance, this);
  slide->SlideIndex = index;
  PrepareSlide(slide.Get());
  const TSlideTimingRecord timing = GetTiming(index);
  slide->LoadFromShow(FSource->Main, item, FSource->Times, index, timing.InLength, timing.OutLength,
                      false);
  // Repeated after loading so that the view's size and scales stand, whatever loading wrote to
  // them.
  PrepareSlide(slide.Get());
  // CreateContainer later picks this filter up as the container's transition, and
  // TDrawContainer::SetTime moves its time.
  auto filter = MakeRef<TKyvFilter>();
  double effectTime = 0;
  float smoothLine = 0;
  filter->Effect = FSource->GetSlideEffect(index, effectTime, smoothLine);
  filter->Duration = effectTime;
  filter->SmoothLine = smoothLine;
  slide->EffectHolder = filter;
  return slide;
}

TRef<TDrawContainer> TSlideProducer::CreateContainer(std::int32_t index) {
  KYV_ASSERT(CurrentTiming, "qxKyvSlideUtils3: TSlideProducer.CurrentTiming not Assigned");
  auto container = MakeRef<TDrawContainer>();
  container->SlideIndex = index;
  container->Timing = CurrentTiming;
  container->TimingRecord = GetTiming(index);
  GetSlideSizePercent(container->SlideSize);
  LogWrite(u"....................................... " + Decimal(index));
  const std::int32_t count = FSource->SlideCount;
  std::int32_t loops = 0;
  // With 5 slides and a show of 20000 ms, index 12 gives loops 2, a loop base of 40000 and slide
  // 2. SlideIndex stays 12, because the cache orders and finds containers by it.
  if (count > 0 && index >= count) {
    loops = index / count;
    container->LoopBase = loops * FSource->ShowLength;
    index %= count;
  }
  // Without slides only the neutral slide exists; nothing divides by the missing count.
  if (count <= 0 && index >= 0) return container;
  try {
    container->Slide = CreateSlide(index, loops);
  } catch (...) {
    // A slide that cannot be made is left out and the show plays on: the container keeps its
    // times, so the play time passes over it as over a slide without a section.
    const std::string message = ExceptionMessage(std::current_exception());
    if (FHost->FirstReport(index >= 0 ? GetSlideItem(FSource->Project, index) : nullptr))
      GetLog()->Write(u"Slide " + Decimal(std::int64_t{index} + 1) +
                      u" cannot be loaded and is left out: " + UTF8ToUTF16(message));
    container->Slide.Reset();
  }
  if (container->Slide) container->Transition = container->Slide->EffectHolder;
  return container;
}

TRef<TKyvSlide> TSlideProducer::CreateEffectSlide(TIniList* effect) {
  if (!effect) return {};
  // Each effect slide gets an instance number of its own, where the show's slides use the number
  // of the pass.
  auto slide = MakeRef<TKyvSlide>(FHost.Get(), ++EffectSlideCounter, this);
  PrepareSlide(slide.Get());
  slide->Start = 0;
  slide->End = TIniItem::ReadInteger(TIniList::FindItem(effect, u"CustomEffTime"), 2000);
  slide->LoadFromShow(nullptr, effect, nullptr, -1, 0, 0, true);
  PrepareSlide(slide.Get());
  return slide;
}

TRef<TKyvDialog> TSlideProducer::CreateShowDialog(const std::u16string& name) {
  TIniFile* project = FSource->Project;
  if (!project) return {};
  TIniSection* section = nullptr;
  if (SameTextFolded(name, u"help")) {
    // The numbered sections run without gaps; the first missing one ends the search.
    for (std::int64_t n = 1;; ++n) {
      TIniSection* candidate = project->FindSection(u"dialog_" + Decimal(n) + u"_");
      if (!candidate) break;
      if (candidate->ReadBool(u"help", false)) {
        section = candidate;
        break;
      }
    }
  } else {
    // Without a matching caption the name itself is the key. A caption found at custom_dialog2
    // leads to section "dialog_2_"; an unmatched "menu" leads to "dialog_menu".
    std::u16string key = name;
    // The count is read from the project: a wild value must not turn into billions of look-ups.
    const std::int32_t count =
        std::min(ReadMainInt(FSource.Get(), u"opt_customdialogscount", 0), MaxCustomDialogs);
    for (std::int32_t n = 1; n <= count; ++n) {
      const std::u16string caption =
          TIniList::ReadString(FSource->Main, u"custom_dialog" + Decimal(n), u"");
      if (SameTextFolded(caption, name)) {
        key = Decimal(n) + u"_";
        break;
      }
    }
    section = project->FindSection(u"dialog_" + key);
  }
  if (!section) return {};
  auto dialog = MakeRef<TKyvDialog>(FHost.Get(), this);
  dialog->Pause = section->ReadBool(u"DialogPause", true);
  PrepareSlide(dialog.Get());
  dialog->Start = dialog->End = dialog->InTrans = dialog->OutTrans = 0;
  dialog->Name = name;
  dialog->LayerOpacity = 0;
  dialog->LoadFromShow(FSource->Main, section, FSource->Times, -1, 0, 0, true);
  PrepareSlide(dialog.Get());
  // Comes last, so that the dialog is brought to time 0 with its contents loaded and its final
  // size in place.
  dialog->SetTime(0, true);
  return dialog;
}

// --- TDrawContainer

void TDrawContainer::SetTime(double time) {
  // The slide runs on its own pass's clock, the transition on time since the slide's start, which
  // already includes the loop base. With a loop base of 40000 and a start of 48000, time 48500
  // gives the slide 8500 and the transition 500.
  if (Slide) Slide->SetTime(time - LoopBase, true);
  if (Transition) Transition->Time = time - TimingRecord.Start;
}

void TDrawContainer::Dispose() {
  Slide.Reset();
  Timing.Reset();
  Transition.Reset();
  TRefObject::Dispose();
}

// --- TSlideCache

TSlideCache::TSlideCache(TSlideProducer* producer, bool ownsProducer, std::int32_t capacity)
    : FProducer(producer), FOwnsProducer(ownsProducer), FCapacity(capacity) {
  // The producer is held as a plain pointer. With ownsProducer the creator's reference passes to
  // the cache and Dispose releases it; otherwise the producer must outlive the cache.
  KYV_ASSERT(producer, "qxKyvSlideUtils3: TSlideCache without a producer");
  KYV_ASSERT(capacity >= 1 && capacity <= MaxEntries,
             "qxKyvSlideUtils3: TSlideCache capacity outside 1..3");
}

void TSlideCache::Dispose() {
  // The containers go before the producer that made them.
  Clear();
  if (FOwnsProducer && FProducer) std::exchange(FProducer, nullptr)->Release();
  FProducer = nullptr;
  TRefObject::Dispose();
}

TDrawContainer* TSlideCache::Entry(std::int32_t index) const {
  return index >= 0 && index < FCount ? FEntries[static_cast<std::size_t>(index)].Get() : nullptr;
}

// Does not call OnChanged, so a receiver keeps the last list it was given.
void TSlideCache::Clear() {
  for (std::int32_t i = 0; i < FCount; ++i) FEntries[static_cast<std::size_t>(i)].Reset();
  FCount = 0;
}

void TSlideCache::Insert(std::int32_t position, TDrawContainer* container) {
  KYV_ASSERT(FCount < MaxEntries, "qxKyvSlideUtils3: TSlideCache is full");
  KYV_ASSERT(position >= 0 && position <= FCount,
             "qxKyvSlideUtils3: TSlideCache insert beyond the count");
  // Shifts from the top down so that no entry is overwritten before it has moved; a position equal
  // to the count appends.
  for (std::int32_t i = FCount; i > position; --i)
    FEntries[static_cast<std::size_t>(i)] = std::move(FEntries[static_cast<std::size_t>(i - 1)]);
  FEntries[static_cast<std::size_t>(position)] = TRef<TDrawContainer>(container);
  ++FCount;
}

void TSlideCache::Delete(std::int32_t position) {
  KYV_ASSERT(position >= 0 && position < FCount,
             "qxKyvSlideUtils3: TSlideCache delete beyond the count");
  for (std::int32_t i = position; i + 1 < FCount; ++i)
    FEntries[static_cast<std::size_t>(i)] = std::move(FEntries[static_cast<std::size_t>(i + 1)]);
  FEntries[static_cast<std::size_t>(FCount - 1)].Reset();
  --FCount;
}

// Runs before the container is stored, so no list passed to OnChanged holds a container that
// OnCreated has not seen.
void TSlideCache::Created(TDrawContainer* container) {
  if (!OnCreated) return;
  try {
    OnCreated(CallbackData, this, container);
  } catch (...) {
    // Preparing ahead only saves the GUI thread work; the container is taken all the same.
    const std::string message = ExceptionMessage(std::current_exception());
    if (!std::exchange(FPrepareFailed, true))
      GetLog()->Write(u"Slide " + Decimal(std::int64_t{container->SlideIndex} + 1) +
                      u" cannot be prepared ahead: " + UTF8ToUTF16(message));
  }
}

void TSlideCache::Changed() {
  if (!OnChanged) return;
  // The list is a local array of plain pointers: it ends with the call, and a receiver that keeps
  // entries must add references. Exceptions are not caught here and leave Update.
  TDrawContainer* list[MaxEntries] = {};
  for (std::int32_t i = 0; i < FCount; ++i) list[i] = FEntries[static_cast<std::size_t>(i)].Get();
  OnChanged(CallbackData, this, list, FCount);
}

bool TSlideCache::Update(double time) {
  std::int32_t first = 0, last = 0;
  FProducer->FindSlidesAtTime(time, first, last);
  // The window depends on the first slide alone: first 4 with capacity 3 wants 4, 5 and 6. 64-bit,
  // because first may lie near the largest 32-bit index.
  const std::int64_t windowEnd = static_cast<std::int64_t>(first) + FCapacity - 1;
  auto inWindow = [&](std::int32_t index) { return index >= first && index <= windowEnd; };

  // Stops at one entry, so a jump never empties the cache. Going from 4, 5, 6 to a window at 50
  // drops 4 and 5 and keeps 6; the next pass drops 6 once 50 is there.
  for (std::int32_t i = 0; i < FCount && FCount >= 2;) {
    if (inWindow(FEntries[static_cast<std::size_t>(i)]->SlideIndex)) {
      ++i;
      continue;
    }
    // The receiver keeps its own references; ours goes only after it has the new list.
    TRef<TDrawContainer> old = FEntries[static_cast<std::size_t>(i)];
    Delete(i);
    Changed();
  }

  // One past the window means that nothing is missing. The search runs upwards, so the slide
  // nearest the play time is made first.
  std::int64_t missing = windowEnd + 1;
  for (std::int64_t index = first; index <= windowEnd; ++index) {
    bool present = false;
    for (std::int32_t i = 0; i < FCount; ++i)
      present = present || FEntries[static_cast<std::size_t>(i)]->SlideIndex == index;
    if (!present) {
      missing = index;
      break;
    }
  }

  if (missing > windowEnd) {
    // Unsigned subtraction survives the timer's wrap: 50 - 4294967200 is 146. FLastRefresh is set
    // only by a rebuild, so the 100 ms pause counts from the last one. An area too small to lay
    // out in leaves the containers alone.
    const auto now = static_cast<std::uint32_t>(GetMilliseconds());
    TFloatPoint size;
    if (now - FLastRefresh <= 99 || !FProducer->GetSlideSizePercent(size)) return false;
    bool rebuilt = false;
    for (std::int32_t i = 0; i < FCount; ++i) {
      TDrawContainer* entry = FEntries[static_cast<std::size_t>(i)].Get();
      // An exact comparison works, because an unchanged view yields the very same floats.
      if (entry->SlideSize.x == size.x && entry->SlideSize.y == size.y) continue;
      TRef<TDrawContainer> made = FProducer->CreateContainer(entry->SlideIndex);
      Created(made.Get());
      // The old container is held until the receiver has the list with the new one, then dropped.
      TRef<TDrawContainer> old = std::move(FEntries[static_cast<std::size_t>(i)]);
      FEntries[static_cast<std::size_t>(i)] = made;
      Changed();
      old.Reset();
      FLastRefresh = static_cast<std::uint32_t>(GetMilliseconds());
      rebuilt = true;
      // The worker sleeps after each rebuild, so a pass that rebuilds three containers takes at
      // least about 150 ms.
      TimerSleep(50);
    }
    return rebuilt;
  }

  // Container indices are 32-bit; past the largest one nothing more is made.
  if (missing > std::numeric_limits<std::int32_t>::max()) return false;
  const auto index = static_cast<std::int32_t>(missing);
  TRef<TDrawContainer> made = FProducer->CreateContainer(index);
  Created(made.Get());
  // Entries stay in ascending index order, which is play order. Insert finds room: with an index
  // missing, at most two wanted containers are left, or a single outdated one.
  std::int32_t position = 0;
  while (position < FCount && FEntries[static_cast<std::size_t>(position)]->SlideIndex < index)
    ++position;
  Insert(position, made.Get());
  Changed();
  return true;
}

// Must run before custom transitions can reach MakeProducerEffectSlide through the hook; running
// it again stores the same pointer.
void qxKyvSlideUtils3Initialization() {
  EffectSlideMakerHook.store(&MakeProducerEffectSlide, std::memory_order_release);
}

}  // namespace kyv
