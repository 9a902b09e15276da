/*
 * Runs a worker that keeps a slide cache in step with the play time and passes snapshots of it on.
 * Create starts the worker; each pass fits the producer to the view size, updates the cache for
 * the time last given to SetTime, and sleeps. The cache reports back through SlideCreated, which
 * calls its listener directly, and SlidesChanged, which posts a snapshot that HandleMessage gives
 * to OnCacheReady. The time crosses between threads as an atomic, the view rect under the draw
 * controller's lock.
 */
#include "show/pipeline/qxKyvSlideLoader2.h"

#include <algorithm>
#include <utility>

#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/source/qxKyvSource2.h"
#include "show/source/qxKyvTimings2.h"

namespace kyv {

namespace {

// Below this an output side gives no usable slide area; the producer gets the least instead.
constexpr std::int32_t MinViewSide = 10;

}  // namespace

// --- TSlidesCache

void TSlidesCache::Dispose() {
  FreeAll();
  TRefObject::Dispose();
}

// highIndex is the last valid index of containers, so n = 3 with highIndex = 1 takes two. Null
// entries are skipped and leave no gap. FreeAll releases every entry, so with addRef false the
// caller's references pass to this list.
void TSlidesCache::AddFrom(TDrawContainer* const* containers, std::int32_t highIndex,
                           std::int32_t n, bool addRef) {
  n = std::min(n, highIndex + 1);
  // The old entries go first: what counts is whether the new ones fit.
  Clear();
  KYV_ASSERT(n <= MaxEntries, "TSlidesCache.AddFrom: more than 3 slides");
  for (std::int32_t i = 0; i < n; ++i) {
    TDrawContainer* container = containers[i];
    if (!container) continue;
    if (addRef) container->AddRef();
    FItems[FCount++] = container;
  }
}

void TSlidesCache::Assign(const TSlidesCache* other, bool addRef) {
  Clear();
  if (other) AddFrom(other->FItems, other->FCount - 1, other->FCount, addRef);
}

void TSlidesCache::FreeAll() {
  const std::int32_t count = FCount;
  // The count and each slot are cleared before the release, so code that a release sets off finds
  // no dying entry here.
  FCount = 0;
  for (std::int32_t i = 0; i < count; ++i) std::exchange(FItems[i], nullptr)->Release();
}

// The result is borrowed: it carries no reference of its own.
TDrawContainer* TSlidesCache::GetItem(std::int32_t index) const {
  return index >= 0 && index < FCount ? FItems[index] : nullptr;
}

// A time is covered by one slide up to its End, but after that only by two that are both still
// within their full ends. With A at Start 0, End 5000, full end 7000 and B at 5000, 6000, 8000,
// time 6500 is past both Ends yet counts 2, so it is covered; A alone would count 1 and fail.
bool TSlidesCache::CoversTime(double t) const {
  for (std::int32_t i = 0; i < FCount; ++i) {
    const TSlideTimingRecord& timing = FItems[i]->TimingRecord;
    if (TimingFullStart(timing) <= t && t <= timing.End) return true;
  }
  std::int32_t onScreen = 0;
  for (std::int32_t i = 0; i < FCount; ++i) {
    const TSlideTimingRecord& timing = FItems[i]->TimingRecord;
    if (timing.Start <= t && t <= TimingFullEnd(timing)) ++onScreen;
  }
  return onScreen >= 2;
}

// --- TKyvSlideLoader

TRef<TKyvSlideLoader> TKyvSlideLoader::Create(TKyvSource* source, bool ownsSource,
                                              TKyvDrawController* drawController,
                                              TKyvSlideHost::TGetEffectResource producerCallback,
                                              TSlideLoadedEvent onSlideLoaded,
                                              TCacheReadyEvent onCacheReady, double startTime,
                                              std::int32_t cacheSize) {
  auto loader = TRef<TKyvSlideLoader>::Adopt(
      new TKyvSlideLoader(source, ownsSource, drawController, std::move(producerCallback),
                          onSlideLoaded, onCacheReady, startTime, cacheSize));
  // Started only once the constructor has returned, so the worker never meets a half-built loader.
  loader->Start();
  return loader;
}

TKyvSlideLoader::TKyvSlideLoader(TKyvSource* source, bool ownsSource,
                                 TKyvDrawController* drawController,
                                 TKyvSlideHost::TGetEffectResource producerCallback,
                                 TSlideLoadedEvent onSlideLoaded, TCacheReadyEvent onCacheReady,
                                 double startTime, std::int32_t cacheSize)
    : Source(source),
      OwnsSource(ownsSource),
      DrawController(drawController),
      OnSlideLoaded(onSlideLoaded),
      OnCacheReady(onCacheReady) {
  KYV_ASSERT(source != nullptr, "TKyvSlideLoader.Create: Source not Assigned");
  KYV_ASSERT(onCacheReady.Assigned(), "TKyvSlideLoader.Create: OnCacheReady not Assigned");
  KYV_ASSERT(drawController != nullptr, "TKyvSlideLoader.Create: DrawController not Assigned");
  Timing = MakeRef<TTiming>();
  Timing->Time.store(startTime);
  Project = source->Project;
  auto producer = MakeRef<TSlideProducer>(source, false, std::move(producerCallback), nullptr);
  producer->CurrentTiming = Timing;
  // A borrowed pointer, valid as long as SlideCache lives.
  Producer = producer.Get();
  // The cache owns the producer: its reference passes over.
  SlideCache = MakeRef<TSlideCache>(producer.Detach(), true, cacheSize);
  SlideCache->CallbackData = this;
  SlideCache->OnCreated = &TKyvSlideLoader::SlideCreated;
  SlideCache->OnChanged = &TKyvSlideLoader::SlidesChanged;
  WindowLength = cacheSize;
  // Gives the producer its size before the worker's first update.
  CheckViewSize();
}

void TKyvSlideLoader::Dispose() {
  // The worker holds a reference of its own while it runs, so it has returned by now; the box
  // is closed before anything it might still deliver to goes.
  TAppPostMonitor::Terminate();
  SlideCache.Reset();
  Producer = nullptr;
  // The producer was made on this source, so the source is released only after the cache that owns
  // the producer has been let go.
  if (OwnsSource && Source) std::exchange(Source, nullptr)->Release();
  Source = nullptr;
  Timing.Reset();
  TAppPostMonitor::Dispose();
}

double TKyvSlideLoader::GetTime() const {
  return Timing->Time.load(std::memory_order_relaxed);
}

void TKyvSlideLoader::SetTime(double time) {
  // Relaxed order is enough because no other data is published with the time; the worker picks it
  // up on a later pass.
  Timing->Time.store(time, std::memory_order_relaxed);
}

// True when the producer was given new settings. An area of 0 by 600 becomes 10 by 600; an
// unchanged size and cover mode leave the producer alone, as this runs on every pass.
bool TKyvSlideLoader::CheckViewSize() {
  const TRect rect = DrawController->GetViewRect();
  const TSize size{std::max(rect.right - rect.left, MinViewSide),
                   std::max(rect.bottom - rect.top, MinViewSide)};
  const bool cover = Cover.load();
  const TSize current = Producer->ViewSize();
  if (current.cx == size.cx && current.cy == size.cy && Producer->IsCoverMode() == cover)
    return false;
  Producer->SetViewSize(size, 100.0f, 100.0f, cover);
  return true;
}

bool TKyvSlideLoader::Terminating() {
  Acquire();
  const bool result = TerminateRequested();
  Unlock();
  return result;
}

void TKyvSlideLoader::Execute() {
  bool failed = false;
  while (!Terminating()) {
    // The worker outlives a failed pass: the engine waits for its snapshots, and a worker that
    // ended would leave it waiting for ever.
    try {
      CheckViewSize();
      // Asked again so that a stop request arriving meanwhile does not have to wait for a whole
      // cache update.
      if (Terminating()) break;
      SlideCache->Update(GetTime());
    } catch (...) {
      // Only the first failure of the run is logged; a lasting one would otherwise add a line on
      // every pass.
      if (!std::exchange(failed, true))
        GetLog()->Write(u"TKyvSlideLoader: " +
                        UTF8ToUTF16(ExceptionMessage(std::current_exception())));
    }
    // Reached after a failed pass too, so repeated failures do not spin.
    win::Sleep(StepIntervalMs);
  }
}

void TKyvSlideLoader::SlideCreated(void* data, TSlideCache*, TDrawContainer* container) {
  auto* self = static_cast<TKyvSlideLoader*>(data);
  if (self->OnSlideLoaded.Assigned()) self->OnSlideLoaded(container);
}

void TKyvSlideLoader::SlidesChanged(void* data, TSlideCache*, TDrawContainer* const* entries,
                                    std::int32_t count) {
  auto* self = static_cast<TKyvSlideLoader*>(data);
  if (!self->OnCacheReady.Assigned()) return;
  auto* snapshot = new TSlidesCache(self);
  // The snapshot takes its own references, so its slides stay alive until it is handled, even if
  // the cache drops them first.
  snapshot->AddFrom(entries, count - 1, count, true);
  // The post takes the reference; a closed box releases it at once.
  self->Post(MsgSlidesChanged, snapshot);
}

void TKyvSlideLoader::HandleMessage(std::int32_t id, TRefObject*& data) {
  if (id != MsgSlidesChanged) {
    KYV_ASSERT_FAIL("TKyvSlideLoader.PostCallback: Unknown EventID");
    return;
  }
  // The cast gives null for missing data or another type, and nothing is then delivered. data is
  // left set, so its reference remains with the caller.
  auto* snapshot = dynamic_cast<TSlidesCache*>(data);
  if (snapshot && OnCacheReady.Assigned()) OnCacheReady(snapshot);
}

}  // namespace kyv
