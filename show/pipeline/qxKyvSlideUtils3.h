// Turns the opened show into drawable slides. The producer knows the output view and where the
// slide area lies in it, and makes the slide object of any index (looping past the last slide),
// the neutral slide before the first one, effect slides for custom transitions and the show's
// dialogs. A container wraps one prepared slide with its timing, loop base and transition; the
// cache keeps up to three containers around the play time for the slide loader, which runs one
// cache pass every 10 ms on its worker thread.
//
// The loader changes the view between two cache passes while the engine's thread reads the sizes
// (CalcSlideViewRect, dialogs): the view and the sizes made from it are kept under the
// producer's view lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/resources/qxKyvSlideHost.h"

namespace kyv {

class TIniList;
class TKyvDialog;
class TKyvSlide;
class TKyvSource;
struct TProducerShared;

class TSlideProducer : public TRefObject {
 public:
  // A source is required (assertion). Without a host the producer makes one over the source's
  // files and owns it; a host given here is shared, not owned.
  TSlideProducer(TKyvSource* source, bool ownsSource,
                 TKyvSlideHost::TGetEffectResource resourceCallback, TKyvSlideHost* host);

  // The view in pixels, the share of it the slide area may take (percent) and fit or cover.
  void SetViewSize(const TSize& size, float percentX, float percentY, bool cover);
  bool IsCoverMode() const { return ReadLocked(FCoverMode); }
  // The show's design size, also given to the host.
  void SetScreenSize(std::int32_t width, std::int32_t height);
  // The slide rectangle for an output of that size, from the design size's aspect and this
  // producer's percentages and cover mode; the producer is not changed. In cover mode the
  // rectangle may extend past the output.
  TRect CalcSlideViewRect(const TSize& view) const;
  // The slide rectangle of the current view, clipped to it; empty is (0, 0, 0, 0).
  TRect GetSlideRect() const;
  // The slide size in percent units; false (with a 32-wide stand-in) when it is too small to lay
  // a slide out in.
  bool GetSlideSizePercent(TFloatPoint& size) const;

  TSlideTimingRecord GetTiming(std::int32_t index) const;
  // The slide at a time and, while a transition overlaps it, the next one (last = first + 1).
  // Keeps its place between calls. A show without slides or of zero length answers (-1, -1).
  void FindSlidesAtTime(double time, std::int32_t& first, std::int32_t& last);

  // Nil when the index has no project section. A non-negative index needs at least one slide
  // (assertion).
  TRef<TKyvSlide> CreateSlide(std::int32_t index, std::int32_t instance);
  // Never nil; its slide may be. Needs CurrentTiming (assertion).
  TRef<class TDrawContainer> CreateContainer(std::int32_t index);
  // The slide of a custom transition's parameters, timed from 0 to "CustomEffTime"; nil for nil.
  TRef<TKyvSlide> CreateEffectSlide(TIniList* effect);
  // "help" or a custom dialog's caption; nil when the project has no such dialog.
  TRef<TKyvDialog> CreateShowDialog(const std::u16string& name);

  TKyvSource* Source() const { return FSource.Get(); }
  TKyvSlideHost* Host() const { return FHost.Get(); }
  TSize ScreenSize() const { return ReadLocked(FScreenSize); }
  TSize SlideSize() const { return ReadLocked(FSlideSize); }
  TSize ViewSize() const { return ReadLocked(FViewSize); }
  float PercentX() const { return ReadLocked(FPercentX); }
  float PercentY() const { return ReadLocked(FPercentY); }
  double Aspect() const { return ReadLocked(FAspect); }

  // The slide loader's timing object; required before containers are made.
  TRef<TRefObject> CurrentTiming;

 protected:
  void Dispose() override;

 private:
  template <class T>
  T ReadLocked(const T& field) const {
    std::lock_guard<std::mutex> guard(FViewLock);
    return field;
  }
  // These run under FViewLock.
  void SetViewGeometry(const TSize& size);
  void RecalcSlideSize();
  TRect SlideRectLocked() const;
  bool SlideSizePercentLocked(TFloatPoint& size) const;
  // Design size and view scales of every slide made here.
  void PrepareSlide(TKyvSlide* slide) const;
  double FullEnd(std::int32_t index) const;

  // Always counted: slides and hosts handed out may outlive the creator's own reference.
  TRef<TKyvSource> FSource;
  mutable std::mutex FViewLock;
  // --- protected by FViewLock
  TSize FViewSize;
  float FPercentX = 0;
  float FPercentY = 0;
  double FAspect = 0;
  bool FCoverMode = false;
  TFloatPoint FViewCentre;
  TSize FSlideSize;
  TSize FScreenSize{1920, 1080};
  // --- end of FViewLock
  bool FFullFixedSize = false;
  std::int32_t FCursor = 0;
  TRef<TKyvSlideHost> FHost;
  // What the host made here reads back through its callbacks; empty for a shared host.
  std::weak_ptr<TProducerShared> FShared;
};

class TDrawContainer : public TRefObject {
 public:
  // The percent-unit slide size when the container was made; a different current size means
  // the view changed and the container is rebuilt.
  TFloatPoint SlideSize;
  TRef<TRefObject> Timing;
  TRef<TKyvSlide> Slide;            // nil when the index has no project section
  TSlideTimingRecord TimingRecord;  // loop base already added
  double LoopBase = 0;              // ms: where this slide's pass of the show begins
  TRef<TKyvFilter> Transition;      // nil without a slide
  std::int32_t SlideIndex = 0;      // as asked, not reduced by the slide count

  // Moves the slide and its transition to a play time.
  void SetTime(double time);

 protected:
  void Dispose() override;
};

class TSlideCache : public TRefObject {
 public:
  static constexpr std::int32_t MaxEntries = 3;
  using TCreated = void (*)(void* data, TSlideCache* cache, TDrawContainer* container);
  using TChanged = void (*)(void* data, TSlideCache* cache, TDrawContainer* const* entries,
                            std::int32_t count);

  // A producer and a capacity of 1 .. 3 are required (assertion).
  TSlideCache(TSlideProducer* producer, bool ownsProducer, std::int32_t capacity);

  // One pass: drops containers outside the wanted window, makes at most one missing container
  // or rebuilds those made for another view size. True when a container was made or rebuilt.
  bool Update(double time);
  void Clear();

  std::int32_t Count() const { return FCount; }
  TDrawContainer* Entry(std::int32_t index) const;
  TSlideProducer* Producer() const { return FProducer; }

  void* CallbackData = nullptr;
  TCreated OnCreated = nullptr;
  TChanged OnChanged = nullptr;

 protected:
  void Dispose() override;

 private:
  void Insert(std::int32_t position, TDrawContainer* container);
  void Delete(std::int32_t position);
  // The creation callback; a failure there is logged and the container kept.
  void Created(TDrawContainer* container);
  void Changed();

  TSlideProducer* FProducer = nullptr;  // counted only with FOwnsProducer
  bool FOwnsProducer = false;
  std::int32_t FCount = 0;
  std::array<TRef<TDrawContainer>, MaxEntries> FEntries;
  std::int32_t FCapacity = 1;
  std::uint32_t FLastRefresh = 0;
  bool FPrepareFailed = false;  // logged once
};

// Installs the producer's effect-slide maker for custom transitions.
void qxKyvSlideUtils3Initialization();

}  // namespace kyv
