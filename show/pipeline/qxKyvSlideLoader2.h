// Prepares the slides of the open show ahead of playback on a worker thread of its own. Every
// 10 ms the worker reads the play time the engine publishes, lets the slide cache keep the window
// of containers around that time up to date, and whenever the window changes posts a snapshot of
// it to the GUI thread. A freshly made container is also handed to the engine at once, still on
// the worker, so that its pictures and textures are ready before they are needed.
//
// Shared with the GUI thread: the play time (one atomic double), the output rectangle (read under
// the draw controller's lock), the cover switch (atomic) and the containers themselves (counted;
// a snapshot holds references of its own).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/TRef.h"
#include "show/resources/qxKyvSlideHost.h"
#include "ui/events/qxMethod.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {

class TDrawContainer;
class TIniFile;
class TKyvDrawController;
class TKyvSlideLoader;
class TKyvSource;
class TSlideCache;
class TSlideProducer;
class TTiming;

// A snapshot of the loader's window: at most three containers in play order, each holding one
// reference.
class TSlidesCache : public TRefObject {
 public:
  static constexpr std::int32_t MaxEntries = 3;

  explicit TSlidesCache(TKyvSlideLoader* owner) : Owner(owner) {}

  // Takes the first min(n, highIndex + 1) containers, skipping nil ones, in place of the
  // snapshot's entries (forgotten, not released: FreeAll first when they hold references). More
  // than three is an assertion failure. With addRef each entry gets a reference of its own;
  // without, the caller's references pass to the snapshot.
  void AddFrom(TDrawContainer* const* containers, std::int32_t highIndex, std::int32_t n,
               bool addRef);
  // The other snapshot's entries in place of these (none for nil), as AddFrom does.
  void Assign(const TSlidesCache* other, bool addRef);
  // Forgets the entries without releasing them (after their references were taken over).
  void Clear() { FCount = 0; }
  // Releases the entries.
  void FreeAll();

  std::int32_t Count() const { return FCount; }
  // Nil outside 0 .. Count - 1.
  TDrawContainer* GetItem(std::int32_t index) const;
  TDrawContainer* const* Items() const { return FItems; }
  // True when one entry shows t fully, or two are on screen at t (a transition between them).
  bool CoversTime(double t) const;

  // Nil-safe forms: no snapshot counts nothing and covers no time.
  static std::int32_t CountOf(const TSlidesCache* snapshot) {
    return snapshot ? snapshot->Count() : 0;
  }
  static bool Covers(const TSlidesCache* snapshot, double t) {
    return snapshot && snapshot->CoversTime(t);
  }

  TKyvSlideLoader* Owner = nullptr;  // not counted

 protected:
  void Dispose() override;

 private:
  std::int32_t FCount = 0;
  TDrawContainer* FItems[MaxEntries] = {};
};

class TKyvSlideLoader final : public TAppPostMonitor {
 public:
  // Loader thread, for every container the cache makes, before any snapshot holds it.
  using TSlideLoadedEvent = kyv::TMethod<void(TDrawContainer*)>;
  // GUI thread. The snapshot is released after the call: a receiver that keeps entries adds
  // references or takes them over and clears the snapshot.
  using TCacheReadyEvent = kyv::TMethod<void(TSlidesCache*)>;

  static constexpr std::int32_t MsgSlidesChanged = 1;
  static constexpr std::uint32_t StepIntervalMs = 10;

  // Makes and starts a loader for the show at startTime with a window of cacheSize containers
  // (the engine passes 3). A missing source, receiver or draw controller is an assertion
  // failure. With ownsSource the caller's reference of the source passes to the loader.
  static TRef<TKyvSlideLoader> Create(TKyvSource* source, bool ownsSource,
                                      TKyvDrawController* drawController,
                                      TKyvSlideHost::TGetEffectResource producerCallback,
                                      TSlideLoadedEvent onSlideLoaded,
                                      TCacheReadyEvent onCacheReady, double startTime,
                                      std::int32_t cacheSize);
  // The same without starting the worker (Start() does); Create is the usual way.
  TKyvSlideLoader(TKyvSource* source, bool ownsSource, TKyvDrawController* drawController,
                  TKyvSlideHost::TGetEffectResource producerCallback,
                  TSlideLoadedEvent onSlideLoaded, TCacheReadyEvent onCacheReady, double startTime,
                  std::int32_t cacheSize);

  // The play time the worker follows, ms; written by the engine's pass.
  double GetTime() const;
  void SetTime(double time);

  // Gives the producer the output size (each side at least 10) and cover mode when either
  // differs from what it has; true when it did.
  bool CheckViewSize();

  TKyvSource* Source = nullptr;
  bool OwnsSource = false;
  TKyvDrawController* DrawController = nullptr;  // not counted
  TIniFile* Project = nullptr;                   // the source's
  TRef<TSlideCache> SlideCache;
  TSlideProducer* Producer = nullptr;  // owned by the slide cache
  std::int32_t WindowLength = 0;
  TSlideLoadedEvent OnSlideLoaded;
  TCacheReadyEvent OnCacheReady;
  // The output's cover mode (the "cover" switch); set by the engine after creation.
  std::atomic<bool> Cover{false};
  TRef<TTiming> Timing;

 protected:
  void Dispose() override;
  void HandleMessage(std::int32_t id, TRefObject*& data) override;
  void Execute() override;

 private:
  static void SlideCreated(void* data, TSlideCache* cache, TDrawContainer* container);
  static void SlidesChanged(void* data, TSlideCache* cache, TDrawContainer* const* entries,
                            std::int32_t count);
  bool Terminating();
};

}  // namespace kyv
