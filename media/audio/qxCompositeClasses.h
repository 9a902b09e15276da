// The composite music description: items placed on a timeline, each cut to a part of its file
// and shaped by volume envelopes; its text form (an identifier followed by an INI document in
// its one-line escaped form, several of which may follow each other) and the older envelope
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TIniFile;

// The 36 characters every description starts with.
extern const char16_t CompositeIdentifier[];
bool IsCompositeDescription(std::u16string_view text);

class TVolumeItem : public TRefObject {
 public:
  TVolumeItem(std::int32_t position, std::int32_t volume) : Position(position), Volume(volume) {}
  std::int32_t Position;  // ms from the item's start on the timeline
  std::int32_t Volume;    // thousandths: 1000 unchanged, 0 silence
};

class TVolumeParams : public TRefObject {
 public:
  void Add(std::int32_t position, std::int32_t volume);
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  void Clear() { Items.clear(); }
  // (position, volume) pairs, the volume divided by divisor when it is 2 or more.
  void ToPoints(std::vector<std::pair<float, float>>& points, std::int32_t divisor) const;
  std::vector<TRef<TVolumeItem>> Items;
};

// Envelopes that apply at once (their gains multiply).
class TVolumeParamsList : public TRefObject {
 public:
  TVolumeParams* Add();
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  std::vector<TRef<TVolumeParams>> Items;
};

class TCompositeItem : public TRefObject {
 public:
  TCompositeItem();
  // Appends a new empty envelope.
  TVolumeParams* GetVolume();
  // Adds the envelope of the older text form "samples:volume,..." (44100 samples a second,
  // 16.16 fixed-point volumes), positions taken relative to originMs.
  void ParseVolumeText(std::u16string_view text, std::int32_t originMs);

  std::u16string FileName;
  std::int32_t TimeLine = 0;
  std::int32_t BeginTime = 0;
  std::int32_t Duration = 0;
  TRef<TVolumeParamsList> Envelopes;
};

class TCompositeParams : public TRefObject {
 public:
  virtual TRef<TCompositeItem> NewItem();
  TCompositeItem* AddItem(const std::u16string& fileName, std::int32_t timeLine);
  void DeleteItem(TCompositeItem* item);
  void Clear(bool freeItems = true);
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  TCompositeItem* Item(std::int32_t i) const { return Items[static_cast<std::size_t>(i)].Get(); }
  // Makes the main volume list when there is none and appends a new empty envelope to it.
  TVolumeParams* GetMainVolume();

  std::u16string SaveToText() const;
  // True when the result lasts at least 1 ms and has at least one item; false, with nothing
  // read, for a text longer than MaxDescriptionLength.
  bool LoadFromText(std::u16string_view text);

  std::vector<TRef<TCompositeItem>> Items;
  std::int32_t Duration = 0;
  TRef<TVolumeParamsList> MainVolume;
};

// An item's "FadeCount" above this ends the item list (authored mixes hold a handful).
constexpr std::int32_t MaxEnvelopesPerItem = 10000;
// Items read from a description, all blocks together: the item list ends there.
constexpr std::int32_t MaxCompositeItems = 10000;
// Points read for one envelope: the envelope ends there.
constexpr std::int32_t MaxEnvelopePoints = 10000;
// Characters of a description text, all blocks together; a longer text is not read (its
// document would take many times its size). About ten times a description at the item bound.
constexpr std::size_t MaxDescriptionLength = 8 * 1024 * 1024;

}  // namespace kyv
