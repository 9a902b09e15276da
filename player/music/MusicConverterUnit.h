// Turns the sound a project describes into composite descriptions that the audio player plays
// like one file: the music (every unmuted track of a music object laid from time 0, items
// placed end to end with cross-fades, pauses, fades and volumes, items linked to slides moved to
// their slide's start) and the sound (one sound comment plus the sound of a slide's videos).
// All times are integer milliseconds; volumes are thousandths (1000 = full volume).
//
// The description is show data: every sum is taken in 64 bits and saturated into the
// description's 32-bit fields, nesting is bounded, and nothing here raises for bad keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "player/music/MusicConverterUtils.h"

namespace kyv {

class TIniFile;
class TIniList;
class TIniObject;
class TKYVEffectManager;

// One video's sound on a slide's time line.
struct TExtraMusicItem {
  std::u16string FileName;
  std::int32_t TimeLine = 0;   // where it begins on the slide's time line
  std::int32_t BeginTime = 0;  // position in the file
  std::int32_t Duration = 0;
  float Volume = 1.0f;
};
using TExtraMusicItemArray = std::vector<TExtraMusicItem>;
using TWStrArray = std::vector<std::u16string>;

// Nesting of music objects (tracks in tracks) and of a slide's objects beyond this is not
// entered: authored shows nest a few levels.
inline constexpr std::int32_t MaxMusicObjectDepth = 64;
// The end of an item that nothing limits.
inline constexpr std::int32_t NoItemLimit = 2147483647;
// The largest shuffle key.
inline constexpr std::int32_t MaxRandomKey = 16776960;

class TMusicOptionsReader : public TRefObject {
 public:
  // With a project: the slides' start times and the music items linked to slides. Reads only:
  // the project is not changed (slide loaders may read it at the same time).
  explicit TMusicOptionsReader(TIniFile* project);

  // Fills MusicText, MusicLength, IsRepeat, SoundText and SoundLength from a music object (or
  // nil) and the video sound of a slide.
  void Build(TIniList* musicObject, const TExtraMusicItemArray& videoSound, bool noShuffle);
  // The sound of the videos of one slide section (found by its name "Slide" + number). Adds
  // nothing to the project itself; the effect manager answers from the slide effects it made
  // when the show was opened.
  static TExtraMusicItemArray CollectSlideVideoSound(TIniFile* project,
                                                     TKYVEffectManager* effectManager,
                                                     TIniList* slideSection);

  std::int32_t KeyCounter = 0;
  // Shuffle keys, 0 = not drawn yet; kept over builds so that a track shuffles the same way
  // every time this reader builds it.
  std::array<std::int32_t, 256> RandomKeys{};
  std::u16string MusicText;
  std::int32_t MusicLength = 0;
  bool IsRepeat = false;
  std::u16string SoundText;
  std::int32_t SoundLength = 0;
  std::vector<std::int32_t> ItemSyncPos;  // per item-list entry: synchronised start, -1 none
  std::vector<std::int32_t> ItemLimit;    // per entry: latest end, NoItemLimit for none
  std::vector<std::int32_t> SlideTimes;   // per slide index: where the slide begins
  std::int32_t SlideCount = 0;
  TGUIDStore LinkedAudio;  // music item GUID -> slide index
  // Upper bound of a sound comment's length; 0 = none. Set by the caller.
  std::int32_t MaxSoundLength = 0;

 private:
  struct TEntry {
    TIniObject* Object;  // borrowed from the document
    bool Separator;
  };

  std::int32_t NextRandomKey();
  void Walk(TIniList* object, std::vector<TEntry>& list, const TExtraMusicItemArray& videoSound,
            std::int32_t depth);
  void BuildSound(TIniList* comment, const TExtraMusicItemArray& videoSound);
  std::int32_t SyncStart(const TIniObject* item) const;
};

}  // namespace kyv
