// A composite description played as one source: items are opened when the mix reaches them,
// shaped by their envelopes and short fades where they are cut, and summed into 16-bit stereo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "media/audio/qxAudioSource.h"

namespace kyv {

class TCompositeAudioSource;
class TSourceItem;

// Opens an item's file (name, start ms); nil when it cannot.
using TItemSourceMethod = std::function<TRef<TAudioSource>(const std::u16string&, double)>;

class TVolumeList : public TRefObject {
 public:
  struct TVolumePoint {
    std::int64_t Position;  // bytes from the item's start byte
    float Gain;
  };
  explicit TVolumeList(TSourceItem* owner) : FOwner(owner) {}
  void Insert(std::int64_t position, float gain);
  // Scales n 16-bit samples whose first lies at byte p from the item's start.
  void Apply(std::int16_t* samples, std::int32_t n, std::int64_t p);

  std::vector<TVolumePoint> Points;

 private:
  struct TSegment {
    double Gain = 1;
    double Step = 0;  // per byte
    bool Flat = true;
    std::int64_t Length = 0;
  };
  TSegment Segment(std::int64_t p, std::int64_t max);
  double GainAt(std::size_t a, std::size_t b, std::int64_t x) const;

  TSourceItem* FOwner;  // the item that owns this list
  std::size_t FHint = 0;
};

class TSourceItem : public TRefObject {
 public:
  TSourceItem(TCompositeAudioSource* owner, const std::u16string& fileName, double timeline,
              double begin, double duration);
  // Envelope of (ms from the item's start, linear gain) pairs.
  void AddEnvelope(const std::vector<std::pair<float, float>>& points);

  TCompositeAudioSource* Owner;  // the mixer that owns this item
  std::u16string FileName;
  double TimeLine, Begin, Duration;
  TRef<TAudioSource> Source;
  std::int64_t StartByte = 0;
  std::int64_t BytesToPlay = 0;
  std::vector<TRef<TVolumeList>> Envelopes;
  bool Finished = false;
  TSourceItem* Next = nullptr;  // active-list link

 protected:
  void Dispose() override;
};

class TCompositeAudioSource : public TBlockAudioSource {
 public:
  static constexpr std::int32_t BlockFrames = 16384;
  // Items whose sources are open at once; a description that overlaps more (each source holds
  // buffers of its own) plays the first ones and leaves the rest silent.
  static constexpr std::int32_t MaxOpenItems = 64;

  TCompositeAudioSource(double durationMs, double positionMs, std::int32_t rate);
  // nil when the item is over before the mix's position.
  TSourceItem* AddItem(const std::u16string& fileName, double timelineMs, double beginMs,
                       double durationMs);
  TItemSourceMethod ItemSource;

  std::int32_t ItemCount() const { return static_cast<std::int32_t>(FItems.size()); }
  // By start; items that start together in the order they were added.
  TSourceItem* Item(std::int32_t i);

 protected:
  std::int32_t ReadBlock(const std::uint8_t*& block) override;
  void Dispose() override;

 private:
  void SortItems();
  bool OpenItem(TSourceItem& item);
  bool RenderItem(TSourceItem& item, std::int64_t p);

  std::int32_t FBlockBytes = 0;
  std::vector<TRef<TSourceItem>> FItems;  // by start byte once sorted
  bool FUnsorted = false;                 // items were appended out of order since the last sort
  std::size_t FCursor = 0;
  std::int32_t FOpenItems = 0;
  TSourceItem* FActive = nullptr;
  std::vector<std::int16_t> FMix;
  std::vector<std::int32_t> FSum;
};

}  // namespace kyv
