// What a show wants to hear, read once per music player: the main music as a play list (all
// music tracks mixed into one composite description) and, per slide, the slide's own sound (its
// sound comment with the sound of its videos), together with the show's music options. Times are
// milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TIniFile;
class TKyvSource;

// One play-list entry.
struct TMusicItemInfo {
  // What the audio player opens: a file name or a composite description text.
  std::u16string FileName;
  double StartTime = 0;     // where the entry begins in the play list
  double FilePosition = 0;  // position in the file at the entry's beginning
  double Duration = 0;
};
using TMusicItemList = std::vector<TMusicItemInfo>;

class TPlayList : public TRefObject {
 public:
  explicit TPlayList(bool loop);

  // Appends a copy; answers its index. TotalLength grows to cover the entry.
  std::int32_t Add(const TMusicItemInfo& entry);
  // Appends an entry at the current TotalLength from file position 0: files end to end.
  std::int32_t AddFile(const std::u16string& fileName, double duration);
  // The entry of a play index. Indexes past Count read the list as if it repeated (whatever
  // Loop says), the start times shifted by whole TotalLengths; an empty list answers an empty
  // entry. A negative index is an assertion failure.
  TMusicItemInfo GetEntry(std::int32_t index) const;
  void Clear();

  TMusicItemList Entries;  // may hold spare entries past Count
  std::int32_t Count = 0;
  double TotalLength = 0;  // the largest StartTime + Duration added
  bool Loop = false;       // the list repeats without end

 protected:
  void Dispose() override;
};

class TSlideMusicInfo : public TRefObject {
 public:
  double Begin = 0;
  double End = 0;  // where the following slide begins
  // The slide's sound as a composite description text; empty when the slide has no sound.
  std::u16string SoundFile;
  double SoundLength = 0;
};

class TKyvMusicSource : public TRefObject {
 public:
  // Reads everything at once. A nil source is an assertion failure; the source must keep its
  // project alive as long as this object.
  explicit TKyvMusicSource(TKyvSource* source);

  std::int32_t SlideCount() const { return static_cast<std::int32_t>(SlideInfos.size()); }
  // Nil outside 0 .. SlideCount - 1.
  TSlideMusicInfo* GetSlideInfo(std::int32_t index) const;
  // The length of one pass through the show.
  double PassLength() const;

  TRef<TKyvSource> Source;
  TIniFile* Project = nullptr;  // the source's, borrowed
  bool Enabled = false;         // the show has music at all
  bool SyncMode = false;        // the music follows the show time
  bool Repeat = false;
  bool LimitSoundToSlide = false;                 // a slide's sound ends with its slide
  std::vector<TRef<TSlideMusicInfo>> SlideInfos;  // one per slide, in slide order
  TRef<TPlayList> PlayList;                       // the main music; never nil

 protected:
  void Dispose() override;

 private:
  void BuildSlideInfos();
};

}  // namespace kyv
