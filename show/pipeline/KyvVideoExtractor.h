// Decodes the frames of one video on a worker thread into a small pool of frame images, ahead
// of the time a slide's video object draws them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/qxMonitors.h"
#include "image/store/qxVideoSource.h"

namespace kyv {

namespace ExtractorFrame {
constexpr std::int32_t None = -2;
constexpr std::int32_t ContentLost = -2147483647;
}  // namespace ExtractorFrame

struct TExtractorPoolItem {
  TRef<TYUVImage> Image;
  std::int32_t Requested = ExtractorFrame::None;  // what the last borrower asked for
  std::int32_t Held = ExtractorFrame::None;       // what the image holds
};

class TKyvVideoExtractor : public qxMonitors::TActiveMonitor {
 public:
  // How long a waiting request waits for the worker at most. The thread that asks draws the
  // show: while it waits, the show takes no key and does not close, and a key must act within a
  // second. A frame of an honest clip decodes in about 10 ms (1080p H.264 on two loaded cores:
  // 7 ms), and a drawing waits only for a frame more than 100 ms of play behind the one shown,
  // or after a jump, where reading on costs a few frames; yet on two cores shared by several
  // busy programs such a wait has taken 0.4 s, the worker waiting for a core. Half a second
  // covers that and keeps a key within the second. A repositioning that decodes a whole group
  // of pictures may take longer: the engine starts the clock only once the frames are decoded,
  // and meanwhile the slide shows the nearest picture it has.
  static constexpr std::uint32_t DefaultWaitBoundMs = 500;
  // The bound in force, for every extractor (tests change it).
  static inline std::atomic<std::uint32_t> WaitBoundMs{DefaultWaitBoundMs};
  // How long a slide waits for the frames of its time before it counts them as there (and plays
  // on, showing the nearest frame decoded until they come), while the clip has shown no frame it
  // cannot give. An honest repositioning decodes from the key frame before the frame asked for:
  // a group of pictures of 10 s at 1080p takes 1.7 s on two loaded cores, and the slide must not
  // start before it has its frame. A clip that has shown damage is waited for only as long as a
  // drawing waits.
  static constexpr std::uint32_t DefaultReadyBoundMs = 3000;
  static inline std::atomic<std::uint32_t> ReadyBoundMs{DefaultReadyBoundMs};

  TRef<TFrameSource> Source;
  bool OwnsSource = false;
  TVideoParams VideoParams;
  std::vector<TExtractorPoolItem> Pool;
  std::int32_t WantedFrame = ExtractorFrame::None;

  // Starts the worker at once.
  TKyvVideoExtractor(TFrameSource* source, bool ownsSource);

  void AddImage(TYUVImage* image);
  // Makes the frame of that time the next to decode unless the pool holds it; with wait,
  // returns once it is decoded, the extractor stops, nothing is left to decode into, or
  // WaitBoundMs have passed. Once a wait has run out, later ones return at once until the
  // worker has finished what it was doing then: a decoder that takes seconds costs the asking
  // thread one bound, not one per request. False when a wait returned before the frame was
  // decoded for lack of time.
  bool RequestFrameAt(double timeMs, bool wait);
  // Lends out the item nearest to the frame of that time; true when it holds exactly that
  // frame. Also asks for the frame the next display refresh needs.
  bool AcquireFrame(TExtractorPoolItem& item, double timeMs, double displayRate);
  void ReturnFrame(TExtractorPoolItem& item);
  std::int32_t PoolCount();
  std::int32_t GetPoolFrame(std::int32_t index);
  // A pool item holds the frame: it is decoded and waits to be lent out.
  bool HasFrame(std::int32_t frame);
  // The worker has been on one frame for longer than a slide waits (ReadyBoundMs, or WaitBoundMs
  // once the source could not give a frame): what is asked for meanwhile is late.
  bool Late();
  // The source could not give the frame when it was last decoded (a clip that decodes short, or
  // whose source held an earlier picture for it): no decoded picture of it will come.
  bool CannotDecode(std::int32_t frame);
  // The nearest index to the time, from 0 to the last that the clip's length counts; the
  // clip's end and any time past it have the index of the frame count.
  std::int32_t FrameIndexAt(double timeMs) const;
  void FrameTimeRange(std::int32_t index, double& fromMs, double& toMs) const;
  // Wakes and ends the worker, releases the pooled images.
  void Stop();
  // After Stop: waits at most timeoutMs for the worker to return; false, with a log line, when
  // it has not. An owner about to free what the source or the frame images rest on (the show's
  // files, the drawer that made the images) calls this first.
  bool WaitStopped(std::uint32_t timeoutMs = TThread::EndTimeout);
  void ImageChanged(TRefObject* image);

 protected:
  void Dispose() override;

 private:
  void Execute();
  void RemoveAt(std::size_t index);
  bool PoolHolds(std::int32_t frame) const;
  void Unhook(TYUVImage* image);
  void ClearPool();

  // Every image ever registered, so that none keeps calling a gone extractor.
  std::vector<TRef<TYUVImage>> FHooked;
  std::int32_t FStartPriority = 0;
  bool FPriorityKnown = false;
  bool FDecoding = false;  // the worker has an item out of the pool
  // Frames the worker took up and finished, and their count when a wait last ran out (or -1).
  std::int64_t FFinished = 0;
  std::int64_t FGivenUpAt = -1;
  // The worker is on a frame, taken up then.
  bool FBusy = false;
  std::chrono::steady_clock::time_point FBusySince;
  // The source could not give a frame at some time.
  bool FDamaged = false;
  // The latest frames the source could not give, at most FailedKept of them.
  std::vector<std::int32_t> FFailed;
};

}  // namespace kyv
