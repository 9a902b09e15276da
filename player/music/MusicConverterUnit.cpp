/*
 * Turns a project's music tree into two text descriptions, one for the music tracks and one for
 * the sound of a slide. The constructor gathers slide start times and audio links, which SyncStart
 * later uses to pin music items to slides. Build flattens the tree with Walk, shuffles random
 * tracks, and lays the items out on a time line; BuildSound mixes a sound comment with video
 * sound. CollectSlideVideoSound produces the list of video sounds in the form Build takes. Times
 * are in milliseconds, with running sums kept in 64 bits and cut to 32 when stored.
 */
#include "player/music/MusicConverterUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileUtils.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxByteString.h"
#include "core/text/qxStringUtils.h"
#include "media/audio/qxCompositeClasses.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/KyvEffManager.h"
#include "show/source/qxKyvSource2.h"

namespace kyv {

namespace {

constexpr std::int32_t CrossModeFade = 0;   // the item fades in over the end of the one before
constexpr std::int32_t CrossModePause = 1;  // the item waits "Pause" after the one before

std::int32_t Saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Milliseconds stored as floats: nearest integer, halves to even; not-a-number counts as 0.
std::int64_t RoundTime(double value) {
  if (std::isnan(value)) return 0;
  // The clamp keeps the value inside the int64 range, where the cast is defined. Halves go to the
  // even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<std::int64_t>(std::nearbyint(std::clamp(value, -9.0e15, 9.0e15)));
}

bool IsType(const TIniList* object, std::u16string_view type) {
  return ByteStrCompareUnicodeNoCase(object->Value, type) == 0;
}

std::int32_t ReadInt(const TIniList* object, std::u16string_view key, std::int32_t def = 0) {
  return TIniItem::ReadInteger(object->FindItem(key), def);
}

bool ReadFlag(const TIniList* object, std::u16string_view key) {
  return TIniItem::ReadBool(object->FindItem(key), false);
}

double ReadFloatKey(const TIniList* object, std::u16string_view key, double def) {
  return TIniItem::ReadFloat(object->FindItem(key), def);
}

// The keys a music item and a sound comment share.
struct TSoundKeys {
  std::u16string FileName;
  std::int32_t StartTime = 0;
  std::int32_t Duration = 0;
  std::int32_t Pause = 0;
  std::int32_t FadeIn = 0;
  std::int32_t FadeOut = 0;
  std::int32_t Volume = 0;  // thousandths
  std::u16string VolumeParams;

  // The project's volume is multiplied by 10 to get thousandths, so 80 becomes 800 and a missing
  // key gives 1000, which AddFadeEnvelope takes as nothing to change.
  explicit TSoundKeys(const TIniList* object)
      : FileName(object->ReadString(u"FileName")),
        StartTime(ReadInt(object, u"StartTime")),
        Duration(ReadInt(object, u"Duration")),
        Pause(ReadInt(object, u"Pause")),
        FadeIn(ReadInt(object, u"FadeIn")),
        FadeOut(ReadInt(object, u"FadeOut")),
        Volume(Saturate(std::int64_t{ReadInt(object, u"Volume", 100)} * 10)),
        VolumeParams(object->ReadString(u"VolumeParams")) {}
};

// Fades and volume as one envelope, only when there is something to shape.
void AddFadeEnvelope(TCompositeItem* item, const TSoundKeys& keys, std::int64_t duration) {
  if (keys.FadeIn <= 0 && keys.FadeOut <= 0 && keys.Volume == 1000) return;
  TVolumeParams* envelope = item->GetVolume();
  const std::int32_t v = keys.Volume;
  // With a duration of 10000, FadeIn 2000, FadeOut 3000 and volume 800 the points are (0, 0),
  // (2000, 800), (7000, 800) and (10000, 0).
  if (keys.FadeIn > 0) {
    envelope->Add(0, 0);
    envelope->Add(keys.FadeIn, v);
  }
  if (keys.FadeOut > 0) {
    envelope->Add(Saturate(duration - keys.FadeOut), v);
    envelope->Add(Saturate(duration), 0);
  }
  // Without fades the envelope is still empty here, and two equal points hold the changed volume
  // over the whole item.
  if (v != 1000 && envelope->Count() == 0) {
    envelope->Add(0, v);
    envelope->Add(Saturate(duration), v);
  }
}

void AddLegacyVolume(TCompositeItem* item, const TSoundKeys& keys) {
  if (!keys.VolumeParams.empty()) item->ParseVolumeText(keys.VolumeParams, keys.StartTime);
}

void LogOnce(std::atomic<bool>& logged, const std::u16string& text) {
  // The exchange is atomic, so even with several threads only the first caller gets past it and
  // writes.
  if (logged.exchange(true)) return;
  GetLog()->Write(text);
}

}  // namespace

TMusicOptionsReader::TMusicOptionsReader(TIniFile* project) {
  if (project) {
    const TIniSection* times = project->FindSection(u"Times");
    SlideCount = TIniItem::ReadInteger(TIniList::FindItem(times, u"opt_slidescount"), 0);
    // A count no show can hold would only cost memory; the show source refuses such a show.
    if (SlideCount > MaxShowSlides) {
      GetLog()->WriteInt(u"Music: slide count cut to ", MaxShowSlides, u"");
      SlideCount = MaxShowSlides;
    }
    // There is at least one entry, at time 0, even for a missing or negative count. The loop below
    // then keeps the times from running backwards: stored starts of 5000 and 4000 become 5000 and
    // 5000.
    SlideTimes.assign(static_cast<std::size_t>(std::max(1, SlideCount)), 0);
    for (std::int32_t n = 1; n < SlideCount; ++n)
      SlideTimes[n] =
          std::max(SlideTimes[n - 1],
                   TIniItem::ReadInteger(TIniList::FindIndexedItem(times, u"opt_synchpos", n), 0));
    for (std::int32_t n = 0; n < SlideCount; ++n) {
      // Sections are numbered from 1 and slides from 0, so the audio linked in "Slide1" belongs to
      // slide 0.
      const TIniSection* slide = project->FindSection(u"Slide" + IntToText(n + 1));
      if (slide) LinkedAudio.Link(n, slide->ReadString(u"LinkedAudio"));
    }
  }
  RandomKeys.fill(0);
}

// Keys are drawn on first use and kept, with 0 marking an unused slot, hence the 1 added to the
// random number. Build sets KeyCounter back to 0, so building the same music again with the same
// reader repeats the shuffle instead of making a new one. After the last slot the keys repeat from
// the first.
std::int32_t TMusicOptionsReader::NextRandomKey() {
  const std::size_t slot = static_cast<std::uint32_t>(KeyCounter) % RandomKeys.size();
  if (RandomKeys[slot] == 0) RandomKeys[slot] = 1 + Random(MaxRandomKey);
  KeyCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(KeyCounter) + 1);
  return RandomKeys[slot];
}

// Gives the time at which an item linked to a slide begins, or -1 when no known slide links to it.
// For a slide starting at 30000, a fade with Cross 2000 gives 28000 and a pause of 500 gives
// 30500. A fade never begins before 0.
std::int32_t TMusicOptionsReader::SyncStart(const TIniObject* item) const {
  const std::int32_t slide = LinkedAudio.Find(item->ReadString(u"GUID"), -1);
  if (slide < 0 || slide >= static_cast<std::int32_t>(SlideTimes.size())) return -1;
  const std::int64_t base = SlideTimes[slide];
  switch (ReadInt(item, u"CrossMode")) {
    case CrossModeFade:
      return Saturate(std::max<std::int64_t>(0, base - std::max(0, ReadInt(item, u"Cross"))));
    case CrossModePause:
      return Saturate(base + std::max(0, ReadInt(item, u"Pause")));
    default:
      return Saturate(base);
  }
}

void TMusicOptionsReader::Walk(TIniList* object, std::vector<TEntry>& list,
                               const TExtraMusicItemArray& videoSound, std::int32_t depth) {
  bool hasComment = false;
  for (TIniObject* child = object->FirstObject(); child; child = object->NextObject(child)) {
    if (IsType(child, u"TMusicTrack")) {
      // Skipping here leaves out the track's whole subtree, nested tracks included.
      if (ReadFlag(child, u"IsMute")) continue;
      // The track goes in before its children, so in the flat list its entries follow it up to the
      // next track. Build relies on this order to find where a track ends.
      list.push_back({child, false});
      if (depth + 1 < MaxMusicObjectDepth) {
        Walk(child, list, videoSound, depth + 1);
      } else {
        static std::atomic<bool> logged{false};
        LogOnce(logged, u"Music: tracks nested too deep are left empty");
      }
    } else if (IsType(child, u"TMusicItem")) {
      list.push_back({child, false});
    } else if (IsType(child, u"TMusicOptions")) {
      IsRepeat = ReadFlag(child, u"IsRepeat");
    } else if (IsType(child, u"TSoundComment")) {
      hasComment = true;
      BuildSound(child, videoSound);
    }
  }
  if (!hasComment) BuildSound(nullptr, videoSound);
}

// Works in passes over one flat list: collect, shuffle, drop empty tracks, then place the items.
// The tracks play side by side, so each starts again at 0 and the music lasts as long as the
// longest one. With noShuffle, random tracks keep their stored order.
void TMusicOptionsReader::Build(TIniList* musicObject, const TExtraMusicItemArray& videoSound,
                                bool noShuffle) {
  KeyCounter = 0;
  SoundText.clear();
  SoundLength = 0;
  IsRepeat = false;
  TRef<TCompositeParams> music = MakeRef<TCompositeParams>();
  std::vector<TEntry> list;
  std::int64_t p = 0;  // where the next item of the track goes
  std::int64_t l = 0;  // the track's length so far; moves with p
  std::int64_t m = 0;  // the longest track

  if (!musicObject) {
    BuildSound(nullptr, videoSound);
  } else {
    Walk(musicObject, list, videoSound, 0);
  }
  Randomize();

  // Tracks become separators; a random track's entries (up to the next track) are shuffled.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!IsType(list[i].Object, u"TMusicTrack")) continue;
    list[i].Separator = true;
    if (noShuffle || !ReadFlag(list[i].Object, u"IsRandom")) continue;
    std::size_t end = i + 1;
    while (end < list.size() && !IsType(list[end].Object, u"TMusicTrack")) ++end;
    std::vector<std::pair<std::int32_t, TEntry>> keyed;
    for (std::size_t k = i + 1; k < end; ++k) keyed.emplace_back(NextRandomKey(), list[k]);
    // Only the keys are compared, and the stable sort leaves entries with equal keys in their
    // stored order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = i + 1; k < end; ++k) list[k] = keyed[k - i - 1].second;
  }
  // Of two separators in a row the first goes, and so does one at the end.
  std::vector<TEntry> packed;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool lastOrBeforeSeparator = i + 1 == list.size() || list[i + 1].Separator;
    if (list[i].Separator && lastOrBeforeSeparator) continue;
    packed.push_back(list[i]);
  }
  list.swap(packed);

  const std::size_t count = list.size();
  // Both arrays run parallel to the packed list, so they can be filled only after the shuffle and
  // the packing have settled the indexes.
  ItemSyncPos.assign(count, -1);
  ItemLimit.assign(count, NoItemLimit);

  for (std::size_t i = 0; i < count; ++i) {
    // A new track begins at a separator, or at the first entry when items stand before any track.
    // The length of the track just finished is taken into m before l is cleared.
    if (i == 0 || list[i].Separator) {
      p = 0;
      m = std::max(m, l);
      l = 0;
      const std::size_t first = list[i].Separator ? i + 1 : i;
      std::size_t end = first;
      while (end < count && !list[end].Separator) ++end;
      for (std::size_t j = first; j < end; ++j) ItemSyncPos[j] = SyncStart(list[j].Object);
      // Music before a synchronised item ends when that item begins.
      std::int32_t limit = NoItemLimit;
      // Going backwards, each item gets the earliest synchronised start among the items after it
      // in its track. Starts of -1, 30000, -1, 60000 give limits of 30000, 60000, 60000 and none.
      for (std::size_t j = end; j-- > first;) {
        ItemLimit[j] = limit;
        if (ItemSyncPos[j] >= 0) limit = std::min(limit, ItemSyncPos[j]);
      }
      if (list[i].Separator) continue;
    }
    TIniObject* object = list[i].Object;
    if (!IsType(object, u"TMusicItem")) continue;
    const bool first = l == 0;
    const TSoundKeys keys(object);
    std::int32_t crossMode = ReadInt(object, u"CrossMode");
    std::int32_t cross = ReadInt(object, u"Cross");
    std::int32_t pause = keys.Pause;
    // SyncStart has already counted the fade or the pause into this position, so they are cleared
    // here; otherwise they would shift the item a second time.
    if (ItemSyncPos[i] >= 0) {
      p = l = ItemSyncPos[i];
      crossMode = cross = pause = 0;
    }
    std::int64_t start = p;
    if (crossMode == CrossModeFade) start = p - std::max(cross, 0);
    if (crossMode == CrossModePause) start = p + std::max(pause, 0);
    std::int64_t duration = keys.Duration;
    // An item that would run into the limit is shortened: starting at 25000 with a duration of
    // 10000 and a limit of 30000, it keeps 5000. One that starts past the limit keeps 0.
    if (start + duration > ItemLimit[i]) duration = std::max<std::int64_t>(0, ItemLimit[i] - start);
    if (crossMode == CrossModePause && pause > 0) {
      p += pause;
      l += pause;
    }
    TCompositeItem* item = music->AddItem(keys.FileName, Saturate(p));
    item->BeginTime = keys.StartTime;
    item->Duration = Saturate(duration);
    // The shortened duration is passed, so a fade-out ends where the item is cut and not at its
    // stored end.
    AddFadeEnvelope(item, keys, duration);

    TVolumeParams* crossEnvelope = nullptr;
    if (crossMode == CrossModeFade && cross > 0) {
      crossEnvelope = item->GetVolume();
      crossEnvelope->Add(0, 0);
      crossEnvelope->Add(cross, 1000);
      // The item is pulled back over the end of the one before: at p 60000 with cross 3000 it
      // starts at 57000. At the start of a track there is nothing to overlap, so the item only
      // fades in.
      if (!first) {
        p -= cross;
        l -= cross;
        item->TimeLine = item->TimeLine < cross ? 0 : item->TimeLine - cross;
      }
    }
    // The other half of a cross fade: this item goes down while the next one comes up. With a
    // duration of 60000 and a cross of 3000 it falls from 57000 to 60000, just where the next item
    // will be placed. A synchronised successor is left out, as it takes its place from its slide.
    if (i + 1 < count && !list[i + 1].Separator && ItemSyncPos[i + 1] < 0 &&
        IsType(list[i + 1].Object, u"TMusicItem") &&
        ReadInt(list[i + 1].Object, u"CrossMode") == CrossModeFade) {
      const std::int32_t c = ReadInt(list[i + 1].Object, u"Cross");
      if (c > 0) {
        if (!crossEnvelope) crossEnvelope = item->GetVolume();
        crossEnvelope->Add(Saturate(duration - c), 1000);
        crossEnvelope->Add(Saturate(duration), 0);
      }
    }
    AddLegacyVolume(item, keys);
    p += duration;
    l += duration;
    // A silent item still takes its time on the track. So does one without a file: left in,
    // it would end the description's item list for its reader, and every later item with it.
    if (keys.Volume == 0 || keys.FileName.empty()) music->DeleteItem(item);
  }
  // The loop takes in a track's length only when the next track begins, so the last one is added
  // here.
  m = std::max(m, l);
  music->Duration = Saturate(m);
  MusicText = music->SaveToText();
  MusicLength = Saturate(m);
}

void TMusicOptionsReader::BuildSound(TIniList* comment, const TExtraMusicItemArray& videoSound) {
  TRef<TCompositeParams> sound = MakeRef<TCompositeParams>();
  std::int64_t t = 0;
  if (comment) {
    TSoundKeys keys(comment);
    // A file name of "error", in upper or lower case, counts as no file: the comment then adds no
    // item but still takes its time.
    if (LowerCaseText(keys.FileName) == u"error") keys.FileName.clear();
    keys.Pause = std::max(keys.Pause, 0);
    t = std::int64_t{keys.Duration} + keys.Pause;
    // A MaxSoundLength below 1 means no cap. The cap applies to the comment only, since the videos
    // below can extend t again.
    if (MaxSoundLength >= 1 && MaxSoundLength < t) t = MaxSoundLength;
    // The description's reader ends its item list at an item without a file name, which
    // would silence the videos after it: a comment without a file only takes its time.
    if (!keys.FileName.empty()) {
      TCompositeItem* item = sound->AddItem(keys.FileName, keys.Pause);
      item->BeginTime = keys.StartTime;
      item->Duration = Saturate(t);
      AddFadeEnvelope(item, keys, t);
      AddLegacyVolume(item, keys);
    }
  }
  for (const TExtraMusicItem& video : videoSound) {
    TCompositeItem* item = sound->AddItem(video.FileName, video.TimeLine);
    item->BeginTime = video.BeginTime;
    item->Duration = video.Duration;
    if (video.Volume != 1.0f) {
      const std::int32_t v = Saturate(RoundTime(double{video.Volume} * 1000));
      TVolumeParams* envelope = item->GetVolume();
      envelope->Add(0, v);
      envelope->Add(video.Duration, v);
    }
    // The sound lasts until the latest end: a comment of 4000 and a video at 3000 lasting 5000
    // give 8000. The sum is made in 64 bits so that it cannot overflow.
    t = std::max(t, std::int64_t{video.TimeLine} + video.Duration);
  }
  sound->Duration = Saturate(t);
  SoundText = sound->SaveToText();
  SoundLength = Saturate(t);
}

namespace {

// Searches one slide's objects for videos whose sound is to be played. ClipGUIDs holds the clips
// already added, so a clip shown by several videos of the slide sounds once.
struct TVideoWalk {
  TIniFile* Project;
  const TIniSection* Tracks;
  double SlideStart;   // c
  double SlideLength;  // b
  TExtraMusicItemArray Result;
  TWStrArray ClipGUIDs;

  void AddVideo(const TIniObject* video) {
    const std::u16string clipGUID = video->ReadString(u"ClipGUID");
    // When the GUID names a clip in the tracks, the clip's keys are used; without a GUID or a
    // matching clip, the video's own keys count.
    const TIniObject* clip = clipGUID.empty() ? nullptr : FindVideoClip(Tracks, clipGUID);
    TExtraMusicItem entry;
    std::u16string fileName;
    bool loadFromDisk;
    if (clip) {
      if (ReadFlag(clip, u"Mute") || ReadFloatKey(clip, u"FPSMultiplier", 1) != 1) return;
      // A clip that began on an earlier slide (or on none) sounds with that slide's sound.
      if (GetSlideSyncTime(Project, clipGUID) < SlideStart) return;
      if (std::find(ClipGUIDs.begin(), ClipGUIDs.end(), clipGUID) != ClipGUIDs.end()) return;
      fileName = clip->ReadString(u"FileName");
      entry.TimeLine = Saturate(RoundTime(ReadFloatKey(clip, u"StartKYVTime", 0)));
      entry.BeginTime = Saturate(RoundTime(ReadFloatKey(clip, u"StartVideoTime", 0)));
      entry.Duration = Saturate(RoundTime(ReadFloatKey(clip, u"Duration", 0)));
      loadFromDisk = ReadFlag(clip, u"LoadFromDisk");
    } else {
      // As with clips, a video is left silent when it is muted or when its speed differs from
      // normal.
      if (ReadFlag(video, u"Mute") || ReadFloatKey(video, u"FPSMultiplier", 1) != 1) return;
      fileName = video->ReadString(u"FileName");
      const std::int64_t timeLine = RoundTime(ReadFloatKey(video, u"StartKYVTime", 0));
      entry.TimeLine = Saturate(timeLine);
      entry.BeginTime = Saturate(RoundTime(ReadFloatKey(video, u"StartVideoTime", 0)));
      // A video with its own keys is cut at the end of the slide: on a slide of 8000, one starting
      // at 3000 with a duration of 10000 sounds for 5000. Clips above keep their full duration and
      // may sound on past the slide.
      entry.Duration = Saturate(std::min(RoundTime(ReadFloatKey(video, u"Duration", 0)),
                                         RoundTime(SlideLength) - timeLine));
      loadFromDisk = ReadFlag(video, u"LoadFromDisk");
    }
    // Macros are expanded before the extension is looked at, so the test below sees the real file
    // name.
    if (MacroFileExists(fileName)) fileName = ExpandFileMacros(fileName);
    // Animated pictures carry no sound.
    if (LowerCaseText(FileExtPart(fileName)) == u".gif") return;
    entry.FileName = loadFromDisk ? u"LoadFromDisk:" + fileName : fileName;
    Result.push_back(std::move(entry));
    if (clip) ClipGUIDs.push_back(clipGUID);
  }

  void Walk(const TIniList* list, std::int32_t depth) {
    for (const TIniObject* child = list->FirstObject(); child; child = list->NextObject(child)) {
      if (IsType(child, u"KeyPoint")) continue;
      if (IsType(child, u"Video")) AddVideo(child);
      // The search goes on below a video as well, since objects can be nested in it. The depth
      // limit bounds the recursion for a deeply nested project.
      if (depth + 1 < MaxMusicObjectDepth) {
        Walk(child, depth + 1);
      } else {
        static std::atomic<bool> logged{false};
        LogOnce(logged, u"Music: slide objects nested too deep are not searched for video sound");
      }
    }
  }
};

}  // namespace

TExtraMusicItemArray TMusicOptionsReader::CollectSlideVideoSound(TIniFile* project,
                                                                 TKYVEffectManager* effectManager,
                                                                 TIniList* slideSection) {
  if (!project || !slideSection) return {};
  const TIniSection* main = project->FindSection(u"Main");
  const TIniSection* times = project->FindSection(u"Times");
  TVideoWalk walk{project, project->FindSection(u"Tracks"), 0, 0, {}, {}};

  const std::u16string name = TIniItem::GetName(slideSection);
  // The slide number is what follows the first five characters, so "Slide12" gives 12. A name
  // without a number there gives 0 and leaves start and length at 0.
  const std::int32_t a = name.size() > 5 ? StrToIntOr(std::u16string_view(name).substr(5), 0) : 0;
  if (a >= 1) {
    const double c =
        a == 1 ? 0.0
               : TIniItem::ReadFloat(TIniList::FindIndexedItem(times, u"opt_synchpos", a - 1), 0);
    // Slides count from 1 here and effects from 0, so index a is the effect of the slide that
    // follows. The last slide is followed by the first one when the show repeats, and by nothing
    // otherwise.
    double d = 0;
    if (effectManager) {
      if (a < effectManager->SlideCount())
        d = effectManager->GetEffectTime(a);
      else if (TIniList::ReadString(main, u"opt_repeat", u"") == u"repeat")
        d = effectManager->GetEffectTime(0);
    }
    const double e =
        TIniItem::ReadInteger(TIniList::FindIndexedItem(times, u"opt_synchpos", a), NoItemLimit);
    // The length includes the following slide's effect: a start of 10000, a next start of 15000
    // and an effect of 2000 give 7000.
    walk.SlideStart = c;
    walk.SlideLength = d + (e - c);
  }
  walk.Walk(slideSection, 0);
  return std::move(walk.Result);
}

}  // namespace kyv
