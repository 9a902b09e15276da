// The show's sounds are opened and freed away from the music player's thread: a channel record
// names one sound, travels to the music loader (a worker of its own) that opens the audio
// channel for it, and comes back; the loader frees the records the player has done with, since
// freeing an audio channel waits for its output thread. The channel operator gathers the starts
// one player step asks for and carries them out together, so that sounds due at the same moment
// begin together.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "player/threads/qxKyvThreads.h"

namespace kyv {

class TChannel;
class TChannelOperator;
class TFileAccessor;
class TLog;
class TMusicPlayer;
class TStream;
class TThreadEventList;

// Events of the loader's queue and the loader's answer in the player's queue; the parameter of
// each is a TChannelContainer.
constexpr std::int32_t MusicLoadChannel = 1;
constexpr std::int32_t MusicChannelLoaded = 2;
constexpr std::int32_t MusicReleaseChannel = 3;

// A name with this prefix is a file on disk, opened past the show's package and virtual folders.
inline constexpr char16_t LoadFromDiskPrefix[] = u"LoadFromDisk:";

// The music diagnostics (which channel opened, started, stopped, how long each took). Its
// lines are dropped unless someone sets its OutputMethod; never nil.
TLog* KyvMusicLog();

class TKyvChannel : public TRefObject {
 public:
  explicit TKyvChannel(TChannelOperator* op);

  // Asks for the channel to be played by the operator's next run (only when loaded and idle).
  void Start();
  // Withdraws a start not yet carried out (the channel then never sounded); otherwise stops
  // the sound with a short fade, keeping its position.
  void Stop();

  TChannelOperator* const Operator;  // not owned: the player's, which outlives its channels
  // Written by the loader between receiving the channel and answering; the player reads them
  // only after the answer came.
  TRef<TChannel> AudioChannel;
  double EndTime = 0;
  // The player's thread only.
  bool Stopped = false;
  bool Loaded = false;
  bool Active = false;
  std::u16string FileName;
  std::int32_t Position = 0;
  double StartTime = 0;
  // The play item that wants the channel; -1 once it gave the channel up. Read by the loader.
  std::atomic<std::int32_t> ItemId{0};

 protected:
  void Dispose() override;
};

// Carries a channel between the two threads; holds one reference of its own.
class TChannelContainer : public TRefObject {
 public:
  explicit TChannelContainer(TKyvChannel* channel) : Channel(channel) {}
  TRef<TKyvChannel> Channel;
};

// The channels whose start was asked for in this step; holds no references (a channel leaves
// it by Stop before it is retired). The player's thread only.
class TChannelOperator : public TRefObject {
 public:
  void Add(TKyvChannel* channel) { FChannels.push_back(channel); }
  // False when the channel was not waiting.
  bool Remove(TKyvChannel* channel);
  bool Contains(const TKyvChannel* channel) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(FChannels.size()); }
  // Plays every waiting channel that has an audio channel, in order, and empties the list.
  void Run();

 private:
  std::vector<TKyvChannel*> FChannels;
};

class TMusicLoader : public TKyvThread {
 public:
  // A nil accessor is an assertion failure. With an audio player, the player's music files are
  // opened through this loader from then on. The loader keeps the three alive, so that a
  // loader given up on at shutdown never reaches freed objects.
  TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer, TThreadEventList* replyEvents);

  // The audio layer's way to a music file (on whatever thread opens a channel): "LoadFromDisk:"
  // names a file on disk; any other name goes through the show's files (package, virtual
  // folders, disk). Nil when nothing opens.
  TRef<TStream> OpenMusicStream(const std::u16string& fileName);

  TMusicPlayer* AudioPlayer() const { return FAudioPlayer.Get(); }

 protected:
  void Dispose() override;
  void Step() override;
  void HandleEvent(TRefObject* sender, std::int32_t id, TRefObject* param, bool& handled) override;

 private:
  static TRef<TStream> OpenMusicFile(TFileAccessor* accessor, const std::u16string& name);
  void LoadChannel(TKyvChannel* channel);

  TRef<TFileAccessor> FAccessor;
  TRef<TMusicPlayer> FAudioPlayer;
  TRef<TThreadEventList> FReplyEvents;
};

}  // namespace kyv
