/*
 * Mixes sound files placed on a timeline into one 16-bit stereo source. AddItem records the items;
 * ReadBlock links those that start before the block's end into an active list, renders each into
 * FMix, adds them up in FSum and unlinks the finished ones. Files are opened only when their item
 * is first rendered, and an item that fails is marked finished while the others play on. FItems
 * owns the items and stays sorted by start byte once reading has begun, with FCursor dividing
 * those already activated from those still to come.
 */
#include "media/audio/qxCompositeAudioSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

TAudioFormat MixFormat(std::int32_t rate) {
  return TAudioFormat{rate, 16, TAudioFormat::KindSigned, 2, StereoMask};
}

// Gain 1.0 in 16.16 fixed point. A gain of 0.5 is 32768, which turns sample 1000 into 500.
constexpr std::int32_t Unity = 65536;

// Gains past the 16.16 range saturate: every sample they scale clips anyway, where a wrapped
// gain would turn the sound over.
std::int32_t GainToFixed(double gain) {
  return static_cast<std::int32_t>(
      std::clamp(std::nearbyint(gain * Unity), double{INT32_MIN}, double{INT32_MAX}));
}

void Scale(std::int16_t* s, std::int64_t n, std::int32_t g) {
  for (std::int64_t i = 0; i < n; ++i) {
    // Formed in 64 bits, since a saturated gain times a full-scale sample does not fit in 32.
    std::int64_t v = static_cast<std::int64_t>(g) * s[i] / Unity;
    s[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
  }
}

}  // namespace

// A point at an already used position goes behind the earlier ones, which makes a jump in gain at
// that position.
void TVolumeList::Insert(std::int64_t position, float gain) {
  auto at = std::upper_bound(Points.begin(), Points.end(), position,
                             [](std::int64_t p, const TVolumePoint& v) { return p < v.Position; });
  Points.insert(at, TVolumePoint{position, gain});
}

// Two points at one position answer the first gain, which also avoids dividing by zero. From gain
// 0 at byte 0 to gain 1 at byte 1764, byte 441 gets 0.25.
double TVolumeList::GainAt(std::size_t a, std::size_t b, std::int64_t x) const {
  const TVolumePoint& pa = Points[a];
  const TVolumePoint& pb = Points[b];
  if (pb.Position <= pa.Position || x <= pa.Position) return pa.Gain;
  if (x >= pb.Position) return pb.Gain;
  return pa.Gain + (static_cast<double>(pb.Gain) - pa.Gain) * static_cast<double>(x - pa.Position) /
                       static_cast<double>(pb.Position - pa.Position);
}

// Finds the stretch from p that has one constant gain or one straight ramp, cut at the next point
// or after max bytes. FHint keeps the last point found, so reading onward does not search from the
// front; the backward walk covers a p that lies earlier. Outside the points, the first or last
// gain holds.
TVolumeList::TSegment TVolumeList::Segment(std::int64_t p, std::int64_t max) {
  TSegment seg;
  seg.Length = max;
  if (Points.empty()) return seg;
  const auto count = static_cast<std::ptrdiff_t>(Points.size());
  auto i = static_cast<std::ptrdiff_t>(std::min(FHint, Points.size() - 1));
  while (i >= 0 && p < Points[static_cast<std::size_t>(i)].Position) --i;
  while (i + 1 < count && p >= Points[static_cast<std::size_t>(i + 1)].Position) ++i;
  if (i < 0) {
    seg.Gain = Points[0].Gain;
    seg.Length = std::min(max, Points[0].Position - p);
    return seg;
  }
  FHint = static_cast<std::size_t>(i);
  auto a = static_cast<std::size_t>(i);
  if (i + 1 < count) {
    seg.Gain = GainAt(a, a + 1, p);
    seg.Length = std::min(max, Points[a + 1].Position - p);
    if (seg.Length > 1) {
      double end = GainAt(a, a + 1, p + seg.Length);
      // A ramp too small to change the fixed-point gain is treated as flat, which spares the work
      // per frame.
      if (GainToFixed(end - seg.Gain) != 0) {
        seg.Step = (end - seg.Gain) / static_cast<double>(seg.Length);
        seg.Flat = false;
      }
    }
    return seg;
  }
  seg.Gain = Points[a].Gain;
  return seg;
}

// The count n is in samples while p and the segment lengths are in bytes from the item's start,
// hence the factors of 2.
void TVolumeList::Apply(std::int16_t* samples, std::int32_t n, std::int64_t p) {
  if (Points.empty()) return;
  if (Points.size() == 1) {
    std::int32_t g = GainToFixed(Points[0].Gain);
    if (g != Unity) Scale(samples, n, g);
    return;
  }
  const std::int64_t frameBytes = FOwner->Owner->Format.Channels * 2;
  std::int64_t bytes = 2LL * n;
  while (bytes > 0) {
    TSegment seg = Segment(p, bytes);
    // A segment never ends before it starts; a malformed envelope still moves on.
    std::int64_t len = std::max<std::int64_t>(seg.Length, 2);
    len = std::min(len, bytes);
    if (seg.Flat) {
      std::int32_t g = GainToFixed(seg.Gain);
      if (g != Unity) Scale(samples, len / 2, g);
    } else {
      double gain = seg.Gain;
      std::int64_t frames = len / frameBytes;
      // The gain moves once per frame, so both channels of a frame are scaled alike.
      for (std::int64_t f = 0; f < frames; ++f) {
        Scale(samples + f * (frameBytes / 2), frameBytes / 2, GainToFixed(gain));
        gain += seg.Step * static_cast<double>(frameBytes);
      }
    }
    samples += len / 2;
    p += len;
    bytes -= len;
  }
}

TSourceItem::TSourceItem(TCompositeAudioSource* owner, const std::u16string& fileName,
                         double timeline, double begin, double duration)
    : Owner(owner),
      FileName(fileName),
      TimeLine(timeline),
      // A start before the file's own start plays from the file's start.
      Begin(std::max(begin, 0.0)),
      Duration(duration) {
  StartByte = owner->Format.MsToBytes(timeline);
}

void TSourceItem::Dispose() {
  Source.Reset();
  Envelopes.clear();
  TRefObject::Dispose();
}

// Times are in milliseconds from the item's start on the timeline. Envelopes are applied one after
// another, so their gains multiply.
void TSourceItem::AddEnvelope(const std::vector<std::pair<float, float>>& points) {
  auto list = MakeRef<TVolumeList>(this);
  list->Points.reserve(points.size());
  for (const auto& [ms, gain] : points)
    list->Points.push_back(TVolumeList::TVolumePoint{Owner->Format.MsToBytes(ms), gain});
  // One stable sort orders them as inserting each after the points at or before it would,
  // without the cost of moving the tail for every point of a long envelope.
  std::stable_sort(list->Points.begin(), list->Points.end(),
                   [](const auto& a, const auto& b) { return a.Position < b.Position; });
  Envelopes.push_back(list);
}

TCompositeAudioSource::TCompositeAudioSource(double durationMs, double positionMs,
                                             std::int32_t rate)
    : TBlockAudioSource(MixFormat(rate), durationMs, positionMs) {
  FBlockBytes = FrameSize * BlockFrames;
  std::size_t samples = static_cast<std::size_t>(FBlockBytes) / 2;
  FMix.assign(samples, 0);
  FSum.assign(samples, 0);
}

void TCompositeAudioSource::Dispose() {
  // The active list holds plain pointers into FItems, so it is dropped before the items are
  // released.
  FActive = nullptr;
  FItems.clear();
  FCursor = 0;
  TBlockAudioSource::Dispose();
}

// An item that would already be over at Position is refused with nil. The returned pointer is
// borrowed; FItems holds the reference.
TSourceItem* TCompositeAudioSource::AddItem(const std::u16string& fileName, double timelineMs,
                                            double beginMs, double durationMs) {
  if (Position >= Format.MsToBytes(timelineMs + durationMs)) return nullptr;
  auto item = MakeRef<TSourceItem>(this, fileName, timelineMs, beginMs, durationMs);
  if (FCursor == 0) {
    // Nothing is active yet: append, and order the items once when they are first looked at.
    if (!FItems.empty() && item->StartByte < FItems.back()->StartByte) FUnsorted = true;
    FItems.push_back(item);
    return item.Get();
  }
  auto at =
      std::upper_bound(FItems.begin(), FItems.end(), item->StartByte,
                       [](std::int64_t s, const TRef<TSourceItem>& i) { return s < i->StartByte; });
  auto index = static_cast<std::size_t>(at - FItems.begin());
  FItems.insert(at, item);
  // The new item landed among those already activated, so it is activated here. The cursor moves
  // with it; otherwise it would point at the item before it and link that one a second time.
  if (index < FCursor) {
    item->Next = FActive;
    FActive = item.Get();
    ++FCursor;
  }
  return item.Get();
}

bool TCompositeAudioSource::OpenItem(TSourceItem& item) {
  if (item.Source) return true;
  if (item.Finished) return false;
  auto fail = [&] {
    item.Source.Reset();
    item.Finished = true;
    return false;
  };
  double from = item.Begin;
  double length = item.Duration;
  // An item joined late skips the part already past. With TimeLine 1000, Begin 500, Duration 3000
  // and a position of 1500 ms, it opens the file at 1000 and has 2500 ms left.
  if (item.StartByte < Position) {
    double late = GetPositionMs() - item.TimeLine;
    from += late;
    length -= late;
  }
  if (length <= 0) return fail();
  if (FOpenItems >= MaxOpenItems) {
    GetLog()->Write(u"TCompositeAudioSource: too many items at once, one stays silent");
    return fail();
  }
  TRef<TAudioSource> source =
      ItemSource ? ItemSource(item.FileName, from) : OpenAudioFile(item.FileName, from);
  if (source && source->Position >= source->TotalBytes) source.Reset();
  if (source) source = MakeCompatibleSource(std::move(source), Format);
  if (!source) return fail();
  item.Source = source;
  ++FOpenItems;
  double play = item.Duration;
  double fadeOut = 10;
  // A file that ends within the item's duration plays to its own end without a fade-out; one that
  // is cut off gets 10 ms.
  if (source->Duration - item.Begin <= item.Duration) {
    play = source->Duration - item.Begin;
    fadeOut = 0;
  }
  if (play <= 0) {
    --FOpenItems;
    return fail();
  }
  // Counted from StartByte even for a late start. Taking the difference of two rounded positions
  // lets an item at 0 lasting 1000 ms end on the very byte where one at 1000 ms starts.
  item.BytesToPlay = Format.MsToBytes(item.TimeLine + play) - item.StartByte;
  double fadeIn = from > 0 ? 10 : 0;
  if (fadeIn == 0 && fadeOut == 0) return true;
  double leadIn = from - item.Begin;
  // Each fade gets at most half of what is played, which keeps the four points in order: 12 ms of
  // sound fades for 6 ms each way. With a fade of 0 its two points coincide, and Segment settles
  // on the gain that applies from there on.
  double half = (play - leadIn) * 0.5;
  fadeIn = std::min(fadeIn, half);
  fadeOut = std::min(fadeOut, half);
  item.AddEnvelope({{static_cast<float>(leadIn), 0.0f},
                    {static_cast<float>(leadIn + fadeIn), 1.0f},
                    {static_cast<float>(play - fadeOut), 1.0f},
                    {static_cast<float>(play), 0.0f}});
  return true;
}

// Fills FMix with one block of this item: silence up to its start, its sound, then silence. False
// means the item is over or cannot be opened. A file that runs dry early stays active as silence
// until BytesToPlay is used up.
bool TCompositeAudioSource::RenderItem(TSourceItem& item, std::int64_t p) {
  if (!OpenItem(item)) return false;
  const std::int64_t b = FBlockBytes;
  std::int64_t left = item.StartByte + item.BytesToPlay - p;
  if (left <= 0) return false;
  std::int64_t lead = std::clamp<std::int64_t>(item.StartByte - p, 0, b);
  auto* bytes = reinterpret_cast<std::uint8_t*>(FMix.data());
  std::memset(bytes, 0, static_cast<std::size_t>(lead));
  std::int64_t filled = lead;
  // Here left still includes the silent lead. With p at 0, a 4096-byte block, StartByte 1000 and
  // 5000 bytes to play, left is 6000, lead is 1000 and 3096 bytes are read.
  auto want = static_cast<std::int32_t>(std::min(b - lead, left - lead));
  std::int32_t got = want > 0 ? item.Source->ReadCounted(bytes + lead, want) : 0;
  if (got > 0) {
    for (const auto& envelope : item.Envelopes)
      envelope->Apply(FMix.data() + lead / 2, got / 2, p + lead - item.StartByte);
    filled += got;
  }
  std::memset(bytes + filled, 0, static_cast<std::size_t>(b - filled));
  return true;
}

void TCompositeAudioSource::SortItems() {
  if (!FUnsorted) return;
  // Stable: items that start together keep the order they were added in.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const TRef<TSourceItem>& a, const TRef<TSourceItem>& b) {
                     return a->StartByte < b->StartByte;
                   });
  FUnsorted = false;
}

// The index follows start order, not the order of adding.
TSourceItem* TCompositeAudioSource::Item(std::int32_t i) {
  SortItems();
  return FItems[static_cast<std::size_t>(i)].Get();
}

// Position is that of the block's first byte, as Read sets it. A full block comes back even when
// no item is active, so the mix does not end by itself.
std::int32_t TCompositeAudioSource::ReadBlock(const std::uint8_t*& block) {
  SortItems();
  const std::int64_t p = Position;
  while (FCursor < FItems.size() && FItems[FCursor]->StartByte < p + FBlockBytes) {
    TSourceItem* item = FItems[FCursor++].Get();
    item->Next = FActive;
    FActive = item;
  }
  int m = 0;
  // The link points at whichever pointer leads to the current item, FActive or the previous Next,
  // so an item can be taken out without tracking its predecessor.
  TSourceItem** link = &FActive;
  while (TSourceItem* item = *link) {
    // A lone item stays in FMix and needs no summing. Only when another follows is it saved to
    // FSum, before rendering overwrites FMix.
    if (m == 1) std::copy(FMix.begin(), FMix.end(), FSum.begin());
    bool rendered = false;
    try {
      rendered = RenderItem(*item, p);
    } catch (...) {
      // One item whose file fails is finished like one that does not open; the rest plays.
      GetLog()->Write(u"TCompositeAudioSource: " + item->FileName + u": " +
                      UTF8ToUTF16(ExceptionMessage(std::current_exception())));
      // The failed item may have written into the mix buffer, which held the one item so far.
      if (m == 1) std::copy(FSum.begin(), FSum.end(), FMix.begin());
    }
    if (rendered) {
      if (m > 0)
        for (std::size_t i = 0; i < FSum.size(); ++i) FSum[i] += FMix[i];
      ++m;
      link = &item->Next;
    } else {
      *link = item->Next;
      item->Next = nullptr;
      // An item that failed to open has no source and is not in the count.
      if (item->Source) --FOpenItems;
      item->Source.Reset();
      item->Finished = true;
    }
  }
  if (m > 1) {
    // Clipping waits until all items are added: 30000 + 10000 - 20000 gives 20000, where clipping
    // after each step would give 12767.
    for (std::size_t i = 0; i < FSum.size(); ++i)
      FMix[i] = static_cast<std::int16_t>(std::clamp(FSum[i], -32768, 32767));
  } else if (m == 0) {
    std::fill(FMix.begin(), FMix.end(), 0);
  }
  block = reinterpret_cast<const std::uint8_t*>(FMix.data());
  return FBlockBytes;
}

}  // namespace kyv
