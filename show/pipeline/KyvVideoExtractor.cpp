#include "show/pipeline/KyvVideoExtractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/base/kvExceptions.h"
#include "core/base/kvThreads2.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"

namespace kyv {

namespace {

// Distance between two frame indexes; an image holding nothing is farther than any frame.
std::int64_t FrameDistance(std::int32_t a, std::int32_t held) {
  if (held < 0) return std::numeric_limits<std::int64_t>::max();
  return std::llabs(std::int64_t(a) - std::int64_t(held));
}

// How far before the clip's end (in frames) a time counts as the end: the end time the video
// object reaches is the frame count over the rate, which the product with the rate gives back
// only up to a rounding.
constexpr double EndTolerance = 1e-3;

// The failed frames remembered: a drawing asks for at most the frame of its time and the next,
// and a ready test for those two.
constexpr std::size_t FailedKept = 4;

void ImageChangedHook(void* data, TYUVImage* image) {
  static_cast<TKyvVideoExtractor*>(data)->ImageChanged(image);
}

}  // namespace

TKyvVideoExtractor::TKyvVideoExtractor(TFrameSource* source, bool ownsSource)
    : Source(source), OwnsSource(ownsSource) {
  KYV_ASSERT(source != nullptr, "TKyvVideoExtractor: no source");
  VideoParams = source->Params;
  Pool.reserve(4);
  if (Start(&TKyvVideoExtractor::Execute, true)) {
    Acquire();
    // Best effort: decoding yields to the drawing thread until its first frame is out.
    if (TThread* worker = Worker()) {
      FStartPriority = worker->GetPriority();
      FPriorityKnown = worker->SetPriority(FStartPriority - 1);
    }
    Unlock();
  }
}

void TKyvVideoExtractor::Dispose() {
  Terminate();
  ClearPool();
  for (auto& image : FHooked) Unhook(image.Get());
  FHooked.clear();
  Source.Reset();
  qxMonitors::TActiveMonitor::Dispose();
}

void TKyvVideoExtractor::Unhook(TYUVImage* image) {
  if (image && image->OnChange.Data == this) image->OnChange = {};
}

void TKyvVideoExtractor::ClearPool() {
  Acquire();
  Pool.clear();
  Unlock();
}

void TKyvVideoExtractor::AddImage(TYUVImage* image) {
  if (!image) return;
  Acquire();
  image->OnChange = {&ImageChangedHook, this};
  FHooked.emplace_back(image);
  Pool.push_back({TRef<TYUVImage>(image), ExtractorFrame::None, ExtractorFrame::None});
  Unlock();
}

std::int32_t TKyvVideoExtractor::FrameIndexAt(double timeMs) const {
  const double position = timeMs * VideoParams.FrameRate * 0.001;
  const double f = std::nearbyint(position);
  const std::int32_t count = VideoParams.FrameCount;
  const std::int32_t last = count - 1;
  if (!(f > 0)) return 0;  // also a NaN time
  // The clip's end, where its time stays once it has played, has an index of its own, one past
  // the last that its length counts: the source shows there the frame that lasts to the end.
  // A container whose length ends before its last frame's time (a clip joined from two rates)
  // otherwise never shows that frame; for any other clip it is the last index's picture again.
  if (count > 0 && position >= count - EndTolerance) return count;
  if (f >= double(last)) return last < 0 ? 0 : last;
  return std::int32_t(f);
}

void TKyvVideoExtractor::FrameTimeRange(std::int32_t index, double& fromMs, double& toMs) const {
  const double rate = VideoParams.FrameRate;
  fromMs = (index - 0.5) * 1000.0 / rate;
  toMs = (index + 0.5) * 1000.0 / rate;
}

bool TKyvVideoExtractor::PoolHolds(std::int32_t frame) const {
  for (const auto& item : Pool)
    if (item.Held == frame) return true;
  return false;
}

void TKyvVideoExtractor::RemoveAt(std::size_t index) {
  Pool.erase(Pool.begin() + std::ptrdiff_t(index));
}

bool TKyvVideoExtractor::RequestFrameAt(double timeMs, bool wait) {
  Acquire();
  for (auto& item : Pool)
    if (item.Image && item.Image->Lost) item.Held = ExtractorFrame::ContentLost;
  const std::int32_t f = FrameIndexAt(timeMs);
  if (!PoolHolds(f)) WantedFrame = f;
  bool settled = true;
  if (wait) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitBoundMs.load());
    // Without a pooled image the worker has nothing to decode into: waiting would never end.
    while (!TerminateRequested() && WantedFrame == f && (!Pool.empty() || FDecoding)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (FGivenUpAt == FFinished || left.count() <= 0) {
        FGivenUpAt = FFinished;
        settled = false;
        break;
      }
      Wait(static_cast<std::uint32_t>(left.count()));
    }
  }
  Unlock();
  return settled;
}

bool TKyvVideoExtractor::AcquireFrame(TExtractorPoolItem& item, double timeMs, double displayRate) {
  const std::int32_t c = FrameIndexAt(timeMs);
  Acquire();
  if (Pool.empty()) {
    Unlock();
    item = {};
    return false;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < Pool.size(); ++i) {
    const std::int64_t d = FrameDistance(c, Pool[i].Held), bd = FrameDistance(c, Pool[best].Held);
    if (d < bd || (d == bd && Pool[i].Held < Pool[best].Held)) best = i;
  }
  item = std::move(Pool[best]);
  RemoveAt(best);
  item.Requested = c;
  const bool exact = item.Held == c;
  // The next refresh's frame, or the one after this when the refresh lands on this again.
  // Stepping on stops at the last frame that the clip's length counts (there it is this frame
  // that is wanted); the end's own index is asked for once the refresh reaches the end.
  const std::int32_t last = VideoParams.FrameCount - 1;
  std::int32_t n = displayRate > 0 ? FrameIndexAt(timeMs + 1000.0 / displayRate) : c;
  if (n == c && c < last) n = c + 1;
  if (last >= 0 && item.Held != n && !PoolHolds(n)) WantedFrame = n;
  Unlock();
  return exact;
}

void TKyvVideoExtractor::ReturnFrame(TExtractorPoolItem& item) {
  if (!item.Image) return;
  Acquire();
  if (TerminateRequested())
    Unhook(item.Image.Get());
  else
    Pool.push_back(std::move(item));
  Unlock();
  item = {};
}

std::int32_t TKyvVideoExtractor::PoolCount() {
  Acquire();
  const auto n = std::int32_t(Pool.size());
  Unlock();
  return n;
}

std::int32_t TKyvVideoExtractor::GetPoolFrame(std::int32_t index) {
  Acquire();
  const std::int32_t held = index >= 0 && std::size_t(index) < Pool.size()
                                ? Pool[std::size_t(index)].Held
                                : ExtractorFrame::None;
  Unlock();
  return held;
}

bool TKyvVideoExtractor::HasFrame(std::int32_t frame) {
  Acquire();
  const bool held = PoolHolds(frame);
  Unlock();
  return held;
}

bool TKyvVideoExtractor::Late() {
  Acquire();
  const std::uint32_t bound = FDamaged ? WaitBoundMs.load() : ReadyBoundMs.load();
  const bool late =
      FBusy && std::chrono::steady_clock::now() - FBusySince > std::chrono::milliseconds(bound);
  Unlock();
  return late;
}

bool TKyvVideoExtractor::CannotDecode(std::int32_t frame) {
  Acquire();
  const bool failed = std::find(FFailed.begin(), FFailed.end(), frame) != FFailed.end();
  Unlock();
  return failed;
}

void TKyvVideoExtractor::Stop() {
  Terminate();
  Acquire();
  for (auto& item : Pool) Unhook(item.Image.Get());
  Pool.clear();
  Unlock();
}

bool TKyvVideoExtractor::WaitStopped(std::uint32_t timeoutMs) {
  // The worker keeps this monitor (and so its own thread object) alive until it has returned.
  TThread* worker = Worker();
  if (!worker || worker->WaitFor(timeoutMs)) return true;
  LogWrite(u"TKyvVideoExtractor: worker did not end within " + IntToText(std::int32_t(timeoutMs)) +
           u" ms");
  return false;
}

void TKyvVideoExtractor::ImageChanged(TRefObject* object) {
  auto* image = dynamic_cast<TYUVImage*>(object);
  KYV_ASSERT(image != nullptr, "TKyvVideoExtractor.ImageChanged: not a frame image");
  Acquire();
  for (auto& item : Pool)
    if (item.Image.Get() == image) {
      WantedFrame = item.Held;
      item.Held = ExtractorFrame::None;
    }
  Unlock();
}

void TKyvVideoExtractor::Execute() {
  // Started with the handshake: the monitor is held once here.
  TRef<TFrameSource> source = Source;
  bool raised = false;
  for (;;) {
    while (!TerminateRequested() && (WantedFrame < 0 || Pool.empty())) Wait();
    if (TerminateRequested()) break;
    const std::int32_t f = WantedFrame;
    FBusy = true;
    FBusySince = std::chrono::steady_clock::now();
    Unlock();
    std::this_thread::yield();
    const bool seeked = source->SeekFrame(f);
    Acquire();
    if (TerminateRequested()) break;
    if (PoolHolds(f) || Pool.empty()) {
      if (WantedFrame == f) WantedFrame = ExtractorFrame::None;
      ++FFinished;
      FBusy = false;
      continue;
    }
    std::size_t far = 0;
    for (std::size_t i = 1; i < Pool.size(); ++i) {
      const std::int64_t d = FrameDistance(f, Pool[i].Held), fd = FrameDistance(f, Pool[far].Held);
      if (d > fd || (d == fd && Pool[i].Held > Pool[far].Held)) far = i;
    }
    TExtractorPoolItem item = std::move(Pool[far]);
    RemoveAt(far);
    FDecoding = true;
    Unlock();
    TYUVImage* image = item.Image.Get();
    const bool decoded = seeked && source->ReadFrameYUV(image);
    // The image shows the picture the source holds for f, so it is drawn as f; f itself is
    // told as lost all the same.
    const bool held = decoded && source->PictureHeld;
    if (decoded) {
      item.Held = f;
      image->SetLost(false);
    } else {
      // The image still shows whatever it held before: it must not pass for frame f.
      item.Held = ExtractorFrame::None;
      item.Image->Lost = true;
    }
    if (!raised) {
      raised = true;
      if (FPriorityKnown)
        if (TThread* worker = Worker()) worker->SetPriority(FStartPriority);
    }
    Acquire();
    FDecoding = false;
    ++FFinished;
    FBusy = false;
    std::erase(FFailed, f);
    if (!decoded || held) {
      if (FFailed.size() >= FailedKept) FFailed.erase(FFailed.begin());
      FFailed.push_back(f);
      FDamaged = true;
    }
    if (TerminateRequested()) {
      Unhook(image);
      break;
    }
    Pool.push_back(std::move(item));
    if (WantedFrame == f) WantedFrame = ExtractorFrame::None;
  }
  // Returns holding the monitor once, as it started: the thread's end takes it from here.
  source.Reset();
}

}  // namespace kyv
