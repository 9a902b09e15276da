#include "player/music/qxKyvMusicSource2.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/text/qxByteString.h"
#include "player/music/MusicConverterUnit.h"
#include "show/source/qxKyvSlideRandom.h"
#include "show/source/qxKyvSource2.h"

namespace kyv {

namespace {

// A music sequence this much longer than the show still counts as one that fits the show.
constexpr double RepeatMargin = 200;

bool IsObjectType(const TIniList* object, std::u16string_view type) {
  return ByteStrCompareUnicodeNoCase(object->Value, type) == 0;
}

TIniObject* FindChildOfType(const TIniList* list, std::u16string_view type) {
  if (!list) return nullptr;
  for (TIniObject* child = list->FirstObject(); child; child = list->NextObject(child))
    if (IsObjectType(child, type)) return child;
  return nullptr;
}

// Whether the slide's music carries a sound comment of its own, which ends the sounds of the
// slides before it.
bool HasOwnComment(const TIniList* music) {
  if (!music) return false;
  for (TIniObject* child = music->FirstObject(); child; child = music->NextObject(child))
    if (IsObjectType(child, u"TSoundComment") && !child->ReadString(u"FileName").empty())
      return true;
  return false;
}

std::int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(value, -2147483648.0, 2147483647.0)));
}

}  // namespace

// --- TPlayList

TPlayList::TPlayList(bool loop) : Loop(loop) {}

std::int32_t TPlayList::Add(const TMusicItemInfo& entry) {
  if (static_cast<std::size_t>(Count) >= Entries.size()) {
    const std::size_t capacity = Entries.empty() ? 1 : Entries.size() == 1 ? 8 : Entries.size() * 2;
    Entries.resize(capacity);
  }
  Entries[static_cast<std::size_t>(Count)] = entry;
  TotalLength = std::max(TotalLength, entry.StartTime + entry.Duration);
  return Count++;
}

std::int32_t TPlayList::AddFile(const std::u16string& fileName, double duration) {
  return Add({fileName, TotalLength, 0, duration});
}

TMusicItemInfo TPlayList::GetEntry(std::int32_t index) const {
  KYV_ASSERT(index >= 0, "Negative play list index");
  if (Count <= 0) return {};
  const std::int32_t round = index / Count;
  TMusicItemInfo entry = Entries[static_cast<std::size_t>(index - round * Count)];
  entry.StartTime += round * TotalLength;
  return entry;
}

void TPlayList::Clear() {
  Count = 0;
  // A list filled again after clearing starts from nothing: a kept length would shift every
  // repetition of the new entries.
  TotalLength = 0;
}

void TPlayList::Dispose() {
  Clear();
  Entries.clear();
  TRefObject::Dispose();
}

// --- TKyvMusicSource

TKyvMusicSource::TKyvMusicSource(TKyvSource* source) {
  KYV_ASSERT(source, "No KyvSource for KyvMusicSource");
  Source = TRef<TKyvSource>(source);
  Project = source->Project;
  PlayList = MakeRef<TPlayList>(false);

  TIniList* main = Project ? Project->FindSection(u"Main") : nullptr;
  TIniObject* music = FindChildOfType(main, u"Music");
  if (music && TIniItem::ReadBool(music->FindItem(u"music_disable"), false)) {
    Enabled = false;
    return;
  }
  Enabled = true;
  TRef<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(Project);
  reader->Build(music, {}, true);
  if (reader->MusicLength > 0) PlayList->AddFile(reader->MusicText, reader->MusicLength);
  Repeat = reader->IsRepeat;
  PlayList->Loop = Repeat;

  SyncMode = TIniList::ReadBool(main, u"opt_syncmode", false);
  LimitSoundToSlide = !TIniList::ReadBool(main, u"opt_fullyplaysound", false);

  BuildSlideInfos();

  if (SyncMode && Repeat && PlayList->TotalLength + RepeatMargin > PassLength()) {
    Repeat = false;
    PlayList->Loop = false;
  }
}

void TKyvMusicSource::BuildSlideInfos() {
  const std::int32_t n = Source->SlideCount;
  if (n <= 0 || !Project) return;
  std::vector<TIniSection*> sections(static_cast<std::size_t>(n));
  std::vector<TIniObject*> musics(static_cast<std::size_t>(n));
  // Slide after which a slide's sound may run on: the one before the next slide with a comment
  // of its own, else the last one. Found from the back, so that long shows cost one pass.
  std::vector<std::int32_t> soundEndSlide(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    sections[i] = GetSlideItem(Project, i);
    musics[i] = FindChildOfType(sections[i], u"Music");
  }
  std::int32_t runOnEnd = n - 1;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    soundEndSlide[i] = runOnEnd;
    if (HasOwnComment(musics[i])) runOnEnd = i - 1;
  }

  TRef<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
  bool missingLogged = false;
  for (std::int32_t i = 0; i < n; ++i) {
    TRef<TSlideMusicInfo> info = MakeRef<TSlideMusicInfo>();
    TSlideInfo timing;
    Source->GetSlideTiming(i, timing);
    info->Begin = timing.Start;
    info->End = timing.End;
    SlideInfos.push_back(info);

    // A slide whose section is gone plays no sound of its own; the show goes on.
    if (!sections[i]) {
      if (!missingLogged) GetLog()->WriteInt(u"Music: Slide not Found: ", i + 1, u"");
      missingLogged = true;
      continue;
    }
    const TExtraMusicItemArray video =
        TMusicOptionsReader::CollectSlideVideoSound(Project, Source->EffectManager(), sections[i]);
    if (!musics[i] && video.empty()) continue;

    double end = info->End;
    if (!LimitSoundToSlide) {
      TSlideInfo last;
      Source->GetSlideTiming(soundEndSlide[i], last);
      end = last.End;
    }
    reader->MaxSoundLength = RoundToInt32(end - info->Begin);
    reader->Build(musics[i], video, false);
    if (reader->SoundLength > 0) {
      info->SoundFile = reader->SoundText;
      info->SoundLength = reader->SoundLength;
    } else if (reader->SoundLength < 0) {
      // Lengths come from the show's keys: a broken slide sound stays silent.
      GetLog()->WriteInt(u"Music: Incorrect music time on slide ", i + 1, u"");
    }
  }
}

TSlideMusicInfo* TKyvMusicSource::GetSlideInfo(std::int32_t index) const {
  if (index < 0 || index >= SlideCount()) return nullptr;
  return SlideInfos[static_cast<std::size_t>(index)].Get();
}

double TKyvMusicSource::PassLength() const {
  return Source->ShowLength;
}

void TKyvMusicSource::Dispose() {
  PlayList = nullptr;
  SlideInfos.clear();
  Source = nullptr;
  TRefObject::Dispose();
}

}  // namespace kyv
