// The sound of one open show: the show's music (one play list, kept in step with the show time
// or running freely) and each slide's own sound. The player is a worker that wakes every 5 ms,
// schedules play items up to 5000 ms ahead, keeps each in step with its play time and starts
// the channels that became due together. Files are opened on the music loader's thread, never
// on this one. Its play time is the show's presentation clock while the engine plays: the
// audio player's clock, or the millisecond counter when there is no sound output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "player/music/qxMusicPlayerBase.h"

namespace kyv {

class TChannelOperator;
class TFileAccessor;
class TKyvChannel;
class TKyvMusicPlayer;
class TKyvMusicSource;
class TMusicLoader;
class TMusicPlayer;
class TPlayList;
struct TMusicItemInfo;

// Events of the player's queue (the loader's answer, MusicChannelLoaded, is the fourth).
constexpr std::int32_t MusicPlayOn = 10;
constexpr std::int32_t MusicPlayOff = 11;
constexpr std::int32_t MusicSetTime = 12;

// How long the engine waits for the player to take a time request over.
constexpr std::uint32_t MusicSetTimeWaitMs = 1000;
// How far ahead of the play time items are scheduled and channels opened.
constexpr double MusicPreloadMs = 5000.0;

// Something the player plays: the main music's run through its play list, or a slide's sound.
// Lives in its owner's item list (which holds its one reference) until it is found finished.
class TPlayItem : public TRefObject {
 public:
  // A nil owner is an assertion failure. The player's thread only.
  explicit TPlayItem(TKyvMusicPlayer* owner);

  virtual void Stop(bool force);
  virtual void ChannelLoaded(TKyvChannel* channel) = 0;
  virtual void Sync(double time, bool playing) = 0;

  TKyvMusicPlayer* const Owner;
  const std::int32_t Id;
  bool Loaded = false;    // every channel of the item came back from the loader
  bool Finished = false;  // freed at the end of the current step

 protected:
  void Dispose() override;
};

// One slide's sound.
class TPlayComment : public TPlayItem {
 public:
  using TPlayItem::TPlayItem;

  // One channel per comment (a second is an assertion failure), handed to the loader.
  void CreateChannel(const std::u16string& sound, std::int32_t position, double start, double end);
  void ChannelLoaded(TKyvChannel* channel) override;
  void Sync(double time, bool playing) override;
  void Stop(bool force) override;

  TRef<TKyvChannel> Channel;
  bool StopOnPause = true;

 protected:
  void Dispose() override;
};

// One run through a play list. Its channels' times are sequence times: show time minus
// StartTime plus StartPosition, or for a free-running sequence the clock minus StartClock plus
// StartPosition.
class TPlaySequence : public TPlayItem {
 public:
  TPlaySequence(TKyvMusicPlayer* owner, TPlayList* playList, bool synchronised);

  void ChannelLoaded(TKyvChannel* channel) override;
  void Sync(double time, bool playing) override;
  // A free-running sequence survives an unforced stop and goes on sounding.
  void Stop(bool force) override;

  std::vector<TRef<TKyvChannel>> Channels;  // made for entries and not yet retired
  TPlayList* const PlayList;                // not owned: the music source's
  std::int32_t NextEntry = 0;
  bool Started = false;
  const bool FreeRunning;
  double StartClock = 0;
  double StartTime = 0;
  double StartPosition = 0;

 protected:
  void Dispose() override;

 private:
  void Preload(double sequenceTime);
  void ChannelForEntry(const TMusicItemInfo& entry, double offset);
  void RetireChannel(TKyvChannel* channel);
};

class TKyvMusicPlayer : public TCustomMusicPlayer {
 public:
  // A nil source is an assertion failure ("No KyvSource for KyvMusicPlayer"). With ownsSource
  // the player takes over one reference of it. Without a sound device no audio player is kept.
  TKyvMusicPlayer(TKyvSource* source, bool ownsSource);

  // The loader's worker first, then the player's.
  bool Start() override;
  // Both workers get TThread::EndTimeout each; a worker that did not end keeps everything it
  // uses. Then the play items and the audio player are released.
  void Stop() override;

  // GUI thread.
  void SetPlaying(bool playing) override;
  // Waits at most MusicSetTimeWaitMs for the player's thread to take the request over; a
  // request made while an earlier one still waits in the queue is merged into it. Without an
  // answer the player stays not ready.
  void SetTime(double time, double endTime) override;
  void SetEndTime(double endTime) override;
  // Any thread.
  double GetPlayTime() override;
  float GetMasterVolume() override;
  void SetMasterVolume(float volume) override;
  bool Ready() const override { return FReady.load(); }
  double SentEndTime() const override { return FSentEndTime.load(); }
  TKyvSource* Source() const override { return FSource; }

  TKyvMusicSource* MusicSource() const { return FMusicSource.Get(); }
  TMusicPlayer* AudioPlayer() const { return FAudioPlayer.Get(); }
  TMusicLoader* Loader() const { return FLoader.Get(); }
  bool Playing();
  double EndTime();
  // Steps completed so far (tests and diagnostics wait for whole steps with it).
  std::uint64_t StepCount() const { return FStepCount.load(); }

  // --- the player's thread (and its play items)
  TChannelOperator* Operator() const { return FOperator.Get(); }
  // Posts the channel to the loader to be opened.
  void LoadChannel(TKyvChannel* channel);
  // Hands the caller's reference to the loader, which frees the channel on its own thread.
  void ReleaseChannel(TRef<TKyvChannel> channel);
  // The next item id; after 2147483647 come 0, 1, ...
  std::int32_t NextId();
  // The presentation clock in ms.
  double Clock();
  const std::vector<TPlayItem*>& Items() const { return FItems; }
  void AddItem(TPlayItem* item);
  void RemoveItem(TPlayItem* item);

  std::int32_t NextItemId = 0;
  TPlaySequence* CurrentSequence = nullptr;  // not owned
  TPlayComment* CurrentComment = nullptr;    // not owned
  std::int32_t SlideCursor = 0;
  double PreloadHorizon = 0;

 protected:
  void Dispose() override;
  void Step() override;
  void HandleEvent(TRefObject* sender, std::int32_t id, TRefObject* param, bool& handled) override;

 private:
  void ApplyPlaying(bool playing);
  void Reposition(double time, bool stopItems);
  void Schedule(double from, double to, bool inclusive);
  void ScheduleMusicCycles(double from, double to, bool inclusive, double passLength);
  void ScheduleSlideSounds(double from, double to, bool inclusive, double passLength);
  std::int32_t SlideSearch(double time);
  void TakeTimeRequest();
  void UpdateReady(bool ready);
  void FreeFinishedItems();

  TKyvSource* FSource;  // counted when FOwnsSource
  bool FOwnsSource;
  TRef<TFileAccessor> FAccessor;
  TRef<TKyvMusicSource> FMusicSource;
  TRef<TMusicPlayer> FAudioPlayer;
  TRef<TMusicLoader> FLoader;
  TRef<TChannelOperator> FOperator;
  bool FStopped = false;
  // One reference each; detached (FItemsDetached) while the player releases them all.
  std::vector<TPlayItem*> FItems;
  bool FItemsDetached = false;
  std::mutex FClockLock;  // the audio player's clock is read by one thread at a time

  bool FRequestedPlaying = false;  // GUI thread only
  std::atomic<bool> FReady{false};
  std::atomic<double> FSentEndTime{0.0};
  std::atomic<std::uint64_t> FStepCount{0};

  std::mutex FLock;
  // --- protected by FLock
  bool FPlaying = false;
  double FTimeBase = 0;  // paused: the play time; playing: clock minus play time
  double FEndTime = 2147483647.0;

  // The time request between the GUI and the player's thread.
  std::mutex FRequestLock;
  std::condition_variable FRequestDone;
  // --- protected by FRequestLock
  double FRequestTime = -1;
  double FRequestEndTime = -1;
  bool FRequestQueued = false;  // a MusicSetTime event waits in the queue
  std::uint64_t FRequestSerial = 0;
  std::uint64_t FTimeSerial = 0;  // the last request that carried a time
  std::uint64_t FHandledSerial = 0;
  bool FTimeOutLogged = false;
};

TRef<TCustomMusicPlayer> CreateKyvMusicPlayer(TKyvSource* source, bool ownsSource);
// Makes the engine's music players real ones (the factory the engine asks).
void qxKyvMusicPlayer2Initialization();

}  // namespace kyv
