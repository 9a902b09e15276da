/*
 * Turns show time into sounding channels. Each step first takes queued messages (loader answers,
 * play and pause, time requests), then schedules play items for the stretch of time newly in reach
 * and syncs each unfinished item with the play time. Items have the loader open their channels,
 * get them back by item id and ask for starts and stops, which the channel operator carries out
 * once all items were synced. Finished items are freed last, so the list does not shrink during
 * the sync. Callers share the time base with the worker under FLock and the pending time request
 * under FRequestLock.
 */
#include "player/music/qxKyvMusicPlayer2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "media/audio/kvMusic3.h"
#include "player/music/qxKyvMusicLoader2.h"
#include "player/music/qxKyvMusicSource2.h"
#include "player/threads/qxThreadEventList.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"

namespace kyv {

namespace {

// Stands for "no time given" where only an end time is sent: SetTime acts on a time only when it
// is 0 or more.
constexpr double NoTime = -2147483647.0;
constexpr std::uint32_t PlayerStepMs = 5;
// While the show is paused and no free-running music sounds, nothing moves but what comes
// through the queue (play, pause, a new time, a loaded channel): the player sleeps until a
// message comes, at most this long.
constexpr std::uint32_t PausedStepMs = 50;
constexpr std::uint32_t StopPauseMs = 15;
// A slide sound ends this much before its channel does, so that the fade-out is not cut.
constexpr double CommentEndMarginMs = 10;
// A slide search past this many steps has met timings it cannot walk (a show far too short for
// the time asked): it stops where it is.
constexpr std::int32_t MaxSlideSearchSteps = 1000000;
// Music passes scheduled at once; more only happen with passes shorter than a few ms.
constexpr double MaxCyclesPerSchedule = 10000;

TLog* Log() {
  return KyvMusicLog();
}

std::u16string MsText(std::int64_t start) {
  return IntToText(static_cast<std::int32_t>(GetMilliseconds() - start));
}

// Durations of 0 or 1 ms are not written, so ordinary steps leave no line in the log; 2 ms is the
// first to show.
void LogSlow(const std::u16string& text, std::int64_t start) {
  std::int64_t ms = GetMilliseconds() - start;
  if (ms > 1) Log()->Write(text + IntToText(static_cast<std::int32_t>(ms)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Play items

TPlayItem::TPlayItem(TKyvMusicPlayer* owner) : Owner(owner), Id(owner ? owner->NextId() : -1) {
  // The initialisers run before this check, which is why they test the owner for null themselves.
  KYV_ASSERT(owner != nullptr, "Play item without owner");
  owner->AddItem(this);
}

void TPlayItem::Stop(bool) {
  Finished = true;
}

// Dispose is an ordinary virtual call, not a destructor, so Stop still reaches the derived class
// here. An item that is already finished passes through it without giving its channels back twice.
void TPlayItem::Dispose() {
  Stop(true);
  Owner->RemoveItem(this);
  TRefObject::Dispose();
}

void TPlayComment::CreateChannel(const std::u16string& sound, std::int32_t position, double start,
                                 double end) {
  KYV_ASSERT(!Channel, "A comment has one channel");
  Channel = MakeRef<TKyvChannel>(Owner->Operator());
  // The loader's answer finds its way back to this item by the id alone. All fields must be set
  // before LoadChannel posts the channel, because the loader works on another thread.
  Channel->ItemId = Id;
  Channel->FileName = sound;
  Channel->Position = position;
  Channel->StartTime = start;
  Channel->EndTime = end;
  Owner->LoadChannel(Channel.Get());
}

void TPlayComment::ChannelLoaded(TKyvChannel* channel) {
  KYV_ASSERT(channel == Channel.Get(), "Foreign channel for a comment");
  channel->Loaded = true;
  Loaded = true;
}

// Times are show times. The end is tested before the start, so a comment whose channel comes back
// too late finishes without sounding. With an EndTime of 5000 it stops from 4990 on. Until the
// channel is loaded nothing is decided, not even the end.
void TPlayComment::Sync(double time, bool playing) {
  if (Finished || !Loaded) return;
  KYV_ASSERT(Channel, "A loaded comment has its channel");
  if (time >= Channel->EndTime - CommentEndMarginMs) {
    Stop(true);
  } else if (Channel->Active) {
    if (!playing && StopOnPause) Channel->Stop();
  } else if (playing && time >= Channel->StartTime) {
    Channel->Start();
    Owner->CurrentComment = this;
  }
}

// Makes no difference between forced and unforced. After the first call Channel is empty, so
// another call only sets Finished again.
void TPlayComment::Stop(bool) {
  Finished = true;
  if (!Channel) return;
  if (Channel->Active)
    Channel->Stop();
  else
    Channel->ItemId = -1;  // a late answer from the loader finds no item
  Owner->ReleaseChannel(std::move(Channel));
  Channel.Reset();
}

void TPlayComment::Dispose() {
  // CurrentComment holds no reference, so it has to be cleared before the item goes or it would
  // point at freed memory.
  if (Owner->CurrentComment == this) {
    Owner->CurrentComment = nullptr;
    Log()->Write(u"Clear CurComment !!!!!!!!!!!");
  } else {
    Log()->Write(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  TPlayItem::Dispose();
}

TPlaySequence::TPlaySequence(TKyvMusicPlayer* owner, TPlayList* playList, bool synchronised)
    : TPlayItem(owner), PlayList(playList), FreeRunning(!synchronised) {
  KYV_ASSERT(playList != nullptr, "A sequence needs its play list");
  // A list without entries gets no answer from the loader; it counts as loaded from the start so
  // that it does not keep the player from being ready.
  Loaded = playList->Count == 0;
}

void TPlaySequence::ChannelLoaded(TKyvChannel* channel) {
  bool mine = std::any_of(Channels.begin(), Channels.end(),
                          [channel](const TRef<TKyvChannel>& c) { return c.Get() == channel; });
  // An unloaded channel that was retired carries item id -1, and HandleEvent drops its answer
  // before it gets here, so only channels still in the list are expected.
  KYV_ASSERT(mine, "Foreign channel for a sequence");
  channel->Loaded = true;
  Loaded = std::all_of(Channels.begin(), Channels.end(),
                       [](const TRef<TKyvChannel>& c) { return c->Loaded; });
}

void TPlaySequence::Sync(double time, bool playing) {
  if (Finished) return;
  // A pause takes a synchronised sequence back to "not started" but leaves NextEntry and the
  // channel list alone. When playing resumes, the lower branch starts it again from the show time
  // without opening the same entries twice.
  if (Started && !playing && !FreeRunning) {
    for (const auto& channel : Channels)
      if (channel->Active) channel->Stop();
    Started = false;
  }
  // A started free-running sequence ignores the show time. With StartClock 10000, StartPosition 0
  // and the clock at 12500 it stands at 2500, wherever the show has jumped meanwhile.
  if (Started) {
    Preload(FreeRunning ? Owner->Clock() - StartClock + StartPosition
                        : time - StartTime + StartPosition);
  } else if (time < StartTime) {
    Preload(StartPosition);  // the channels of the beginning are opened ahead
  } else {
    if (playing) {
      if (FreeRunning) StartClock = Owner->Clock();
      Started = true;
      Log()->WriteFloat(u"Sequence started at abs Time ", time, u"");
    }
    // Runs while paused too, so that the channels are open before play is pressed. It may find the
    // list run out and finish the sequence, hence the test of Finished that follows.
    Preload(FreeRunning ? StartPosition : time - StartTime + StartPosition);
    if (!Finished && (playing || !FreeRunning) && Owner->CurrentSequence != this) {
      // The stop is forced: a pass that begins cuts off what is left of the one before, even a
      // free-running one. A free-running sequence still waiting for play displaces nothing.
      if (Owner->CurrentSequence) Owner->CurrentSequence->Stop(true);
      Owner->CurrentSequence = this;
    }
  }
}

// Opens the entries that begin less than 5000 ms after t, then starts and retires channels. With
// entries of 3000 ms and t = 0, entries 0 and 1 (at 0 and 3000) are opened and entry 2 (at 6000)
// ends the walk; it follows once t passes 1000. The walk relies on entries coming in order of
// start time.
void TPlaySequence::Preload(double t) {
  std::int32_t limit;
  if (PlayList->Loop) {
    // A looping list of no length would repeat its entries at the same moment without end.
    if (PlayList->Count == 0 || !(PlayList->TotalLength > 0)) return;
    limit = std::numeric_limits<std::int32_t>::max();
  } else {
    if (PlayList->TotalLength <= t) {
      Stop(true);  // the sequence has run out
      return;
    }
    limit = PlayList->Count;
  }
  std::int32_t index = NextEntry;
  for (; index < limit; ++index) {
    TMusicItemInfo entry = PlayList->GetEntry(index);
    if (entry.StartTime >= t + MusicPreloadMs) break;
    // An entry already over is passed without a channel, and NextEntry still moves beyond it. One
    // that is under way is entered in the middle: start 3000 and t = 4000 give an offset of 1000.
    if (t < entry.StartTime + entry.Duration) {
      Log()->Write(u"Preload " + entry.FileName);
      Log()->WriteFloat(u"Preload to time start ", entry.StartTime, u"");
      ChannelForEntry(entry, std::max(0.0, t - entry.StartTime));
    }
  }
  NextEntry = index;

  // Before the start, channels are only opened ahead; none is started or retired.
  if (!Started) return;
  std::int64_t walk = GetMilliseconds();
  for (std::size_t i = 0; i < Channels.size();) {
    TKyvChannel* channel = Channels[i].Get();
    if (t < channel->EndTime) {
      if (channel->Loaded && !channel->Active && t >= channel->StartTime) {
        std::int64_t start = GetMilliseconds();
        channel->Start();
        Log()->Write(u"Start Channel: " + channel->FileName + u"   IntTime: " +
                     FloatToTextTrim(t, 16) + u" " + MsText(start));
      }
      ++i;
      continue;
    }
    // Takes the reference out before the erase, which would otherwise drop the list's hold on a
    // channel still needed below. The index stays, since the next channel moves into this place.
    TRef<TKyvChannel> held = std::move(Channels[i]);
    Channels.erase(Channels.begin() + static_cast<std::ptrdiff_t>(i));
    std::int64_t start = GetMilliseconds();
    if (held->Active && !Owner->Operator()->Contains(held.Get())) {
      // Its sound has played out. The loader stops it as it frees it: stopping prepares the
      // channel's next output from its file, and done here it would hold back the start of
      // the channel that follows on, carried out later in this step, for as long as that takes
      // (the sound would break off at each loop of the list).
      Log()->Write(u"Stop Channel: " + held->FileName + u"   IntTime: " + FloatToTextTrim(t, 16) +
                   u" " + MsText(start));
    } else if (held->Active) {
      held->Stop();  // withdraws the start asked for in this step
    } else {
      held->ItemId = -1;
    }
    start = GetMilliseconds();
    Owner->ReleaseChannel(std::move(held));
    Log()->Write(u"Release Channel Time " + MsText(start));
  }
  LogSlow(u"|||||||||||||||||||||||||| Watch Synch Time ", walk);
}

// Times are sequence times, the position is one in the file. An entry at 3000 lasting 4000 with
// FilePosition 500, entered at offset 1000, gives Position 1500, StartTime 4000 and EndTime 7000.
void TPlaySequence::ChannelForEntry(const TMusicItemInfo& entry, double offset) {
  if (offset > entry.Duration) return;
  auto channel = MakeRef<TKyvChannel>(Owner->Operator());
  channel->ItemId = Id;
  channel->FileName = entry.FileName;
  channel->Position = static_cast<std::int32_t>(std::trunc(entry.FilePosition + offset));
  channel->StartTime = entry.StartTime + offset;
  channel->EndTime = entry.StartTime + entry.Duration;
  Channels.push_back(channel);
  // The sequence counts as not loaded again until the new channel is back. While paused this makes
  // the player not ready; while playing it does not.
  Loaded = false;
  Owner->LoadChannel(channel.Get());
}

void TPlaySequence::RetireChannel(TKyvChannel* channel) {
  if (channel->Active) {
    channel->Stop();
    Log()->Write(u"Stop Channel: " + channel->FileName);
  } else {
    channel->ItemId = -1;
  }
}

void TPlaySequence::Stop(bool force) {
  if (Finished || (FreeRunning && !force)) return;
  Finished = true;
  Log()->WriteFloat(u"Finally sequence stop ", Owner->Clock() - StartClock, u"");
  std::vector<TRef<TKyvChannel>> channels = std::move(Channels);
  Channels.clear();
  for (auto& channel : channels) {
    RetireChannel(channel.Get());
    Owner->ReleaseChannel(std::move(channel));
  }
}

void TPlaySequence::Dispose() {
  // Forced, because an unforced stop would leave a free-running sequence with its channels.
  Stop(true);
  if (Owner->CurrentSequence == this) {
    Owner->CurrentSequence = nullptr;
    Log()->Write(u"Clear CurSequence");
  }
  TPlayItem::Dispose();
  Log()->Write(u"TPlaySequence.Disposed");
}

// ---------------------------------------------------------------------------------------------
// The player

TKyvMusicPlayer::TKyvMusicPlayer(TKyvSource* source, bool ownsSource)
    : FSource(source), FOwnsSource(ownsSource) {
  KYV_ASSERT(source != nullptr, "No KyvSource for KyvMusicPlayer");
  KYV_ASSERT(source->Accessor != nullptr, "No file accessor for KyvMusicPlayer");
  FAccessor = source->Accessor->Clone();
  FMusicSource = MakeRef<TKyvMusicSource>(source);
  if (AudioPlayerFactory) {
    TRef<TMusicPlayer> audio = AudioPlayerFactory();
    // An audio player without a device is dropped. FAudioPlayer then stays null, which switches
    // Clock to the millisecond counter and makes the master volume read 0.
    if (audio && audio->HasDevice()) FAudioPlayer = std::move(audio);
  }
  FLoader = MakeRef<TMusicLoader>(FAccessor.Get(), FAudioPlayer.Get(), Events());
  FOperator = MakeRef<TChannelOperator>();
  // The item enters FItems from its own constructor, and the list keeps it. For free-running music
  // this is the one sequence the player makes: the scheduling below adds passes only in SyncMode.
  auto* sequence = new TPlaySequence(this, FMusicSource->PlayList.Get(), FMusicSource->SyncMode);
  CurrentSequence = sequence;
  // Must come after the loader and the operator exist, since scheduling slide sounds creates
  // channels and posts them. Passing false keeps the sequence just made.
  Reposition(0, false);
}

bool TKyvMusicPlayer::Start() {
  FLoader->Start();
  return TCustomMusicPlayer::Start();
}

void TKyvMusicPlayer::Stop() {
  if (FStopped) return;
  FStopped = true;
  // Each worker gets the usual grace; one that does not end is left running on what it holds.
  FLoader->Terminate();
  FLoader->Kill();
  Terminate();
  Kill();
  if (Detached()) return;
  // The list is moved out and marked detached, so that RemoveItem, called from each item's
  // Dispose, does not search or change it during the loop.
  std::vector<TPlayItem*> items = std::move(FItems);
  FItems.clear();
  FItemsDetached = true;
  for (TPlayItem* item : items) item->Free();
  CurrentSequence = nullptr;
  CurrentComment = nullptr;
  TimerSleep(StopPauseMs);
  FAudioPlayer.Reset();
  TimerSleep(StopPauseMs);
}

void TKyvMusicPlayer::Dispose() {
  Stop();
  TCustomMusicPlayer::Dispose();
  // A player given up on still steps on all of it: it stays, and ends with the process.
  if (Detached()) return;
  FLoader.Reset();
  FMusicSource.Reset();
  FAccessor.Reset();
  FOperator.Reset();
  TKyvSource* source = std::exchange(FSource, nullptr);
  if (FOwnsSource && source) source->Free();
}

void TKyvMusicPlayer::SetPlaying(bool playing) {
  if (playing == FRequestedPlaying) return;
  FRequestedPlaying = playing;
  Events()->Post(playing ? MusicPlayOn : MusicPlayOff, nullptr);
}

void TKyvMusicPlayer::SetTime(double time, double endTime) {
  // A jump leaves the player paused (see Reposition). Without this reset, a SetPlaying(true) after
  // a jump made while playing would look like a repeat and be dropped.
  if (time >= 0) FRequestedPlaying = false;
  if (endTime >= 0) FSentEndTime.store(endTime);

  std::unique_lock lock(FRequestLock);
  // Each request gets a number, and the caller waits until the handled number reaches its own. An
  // answer to an earlier request therefore does not end the wait for a later one.
  const std::uint64_t serial = ++FRequestSerial;
  // A request still waiting in the queue takes the new values: the queue never holds two.
  if (time >= 0) {
    FRequestTime = time;
    FTimeSerial = serial;
    FReady.store(false);  // under the lock, so that a step cannot overwrite it with a stale answer
  }
  if (endTime >= 0) FRequestEndTime = endTime;
  if (!FRequestQueued) {
    FRequestQueued = true;
    // Posting happens outside the lock, which the player's thread needs to take the request.
    lock.unlock();
    bool posted = Events()->Post(MusicSetTime, nullptr);
    lock.lock();
    if (!posted) {
      // Closed: nobody will take it.
      FRequestQueued = false;
      FHandledSerial = FRequestSerial;
      return;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MusicSetTimeWaitMs);
  // Waits in slices of at most 10 ms so that a queue closed meanwhile is noticed soon. When the
  // deadline passes, the request stays queued and can still be taken later.
  while (FHandledSerial < serial) {
    if (Events()->IsClosed()) return;
    if (FRequestDone.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                             std::chrono::milliseconds(10))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline)
      break;
  }
  // An answer in time arms the log message again; a run of timeouts in a row writes it once.
  if (FHandledSerial >= serial) {
    FTimeOutLogged = false;
    return;
  }
  if (!FTimeOutLogged) {
    FTimeOutLogged = true;
    GetLog()->Write(u"Music player did not take the time over within " +
                    IntToText(static_cast<std::int32_t>(MusicSetTimeWaitMs)) + u" ms");
  }
}

void TKyvMusicPlayer::SetEndTime(double endTime) {
  SetTime(NoTime, endTime);
}

double TKyvMusicPlayer::GetPlayTime() {
  // The clock is read before FLock is taken, here and in ApplyPlaying, so FLock and FClockLock are
  // not held together.
  double clock = Clock();
  std::lock_guard lock(FLock);
  // Playing with the clock at 12000 and a base of 10000 gives 2000. Paused, the base is the play
  // time itself.
  double time = FPlaying ? clock - FTimeBase : FTimeBase;
  return std::min(time, FEndTime);
}

bool TKyvMusicPlayer::Playing() {
  std::lock_guard lock(FLock);
  return FPlaying;
}

double TKyvMusicPlayer::EndTime() {
  std::lock_guard lock(FLock);
  return FEndTime;
}

float TKyvMusicPlayer::GetMasterVolume() {
  return FAudioPlayer ? FAudioPlayer->MasterVolume() : 0.0f;
}

void TKyvMusicPlayer::SetMasterVolume(float volume) {
  if (FAudioPlayer) FAudioPlayer->SetMasterVolume(volume);
}

void TKyvMusicPlayer::LoadChannel(TKyvChannel* channel) {
  FLoader->Events()->Post(MusicLoadChannel, MakeRef<TChannelContainer>(channel).Detach());
}

void TKyvMusicPlayer::ReleaseChannel(TRef<TKyvChannel> channel) {
  if (!channel) return;
  auto container = MakeRef<TChannelContainer>(channel.Get());
  // Leaves the container holding the reference before it is posted. If this one were still held,
  // the channel could end up being freed on the player's thread.
  channel.Reset();
  // A closed queue releases the container at once: the channel is then freed here.
  FLoader->Events()->Post(MusicReleaseChannel, container.Detach());
}

std::int32_t TKyvMusicPlayer::NextId() {
  std::int32_t id = NextItemId;
  // Ids stay at 0 or above because a negative one marks a channel whose answer is to be ignored.
  NextItemId = id == std::numeric_limits<std::int32_t>::max() ? 0 : id + 1;
  return id;
}

double TKyvMusicPlayer::Clock() {
  if (!FAudioPlayer) return ReadMillisecondClock();
  std::lock_guard lock(FClockLock);
  return FAudioPlayer->GetClock();
}

void TKyvMusicPlayer::AddItem(TPlayItem* item) {
  FItems.push_back(item);
}

void TKyvMusicPlayer::RemoveItem(TPlayItem* item) {
  if (FItemsDetached) return;
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
}

void TKyvMusicPlayer::HandleEvent(TRefObject*, std::int32_t id, TRefObject* param, bool& handled) {
  handled = true;
  switch (id) {
    case MusicChannelLoaded: {
      auto* container = dynamic_cast<TChannelContainer*>(param);
      if (!container || !container->Channel) return;
      TKyvChannel* channel = container->Channel.Get();
      Log()->Write(u"Receive Channel: " + channel->FileName);
      const std::int32_t itemId = channel->ItemId.load();
      if (itemId < 0) return;
      for (TPlayItem* item : FItems) {
        if (item->Id == itemId) {
          item->ChannelLoaded(channel);
          break;
        }
      }
      return;
    }
    case MusicPlayOn:
    case MusicPlayOff:
      ApplyPlaying(id == MusicPlayOn);
      return;
    case MusicSetTime:
      TakeTimeRequest();
      return;
    default:
      KYV_ASSERT_FAIL("Unknown EventID");
  }
}

void TKyvMusicPlayer::TakeTimeRequest() {
  double time, endTime;
  std::uint64_t serial;
  {
    std::lock_guard lock(FRequestLock);
    // Takes the values and empties the slot under one lock. As FRequestQueued is cleared with
    // them, a request arriving from now on posts an event of its own.
    time = std::exchange(FRequestTime, -1.0);
    endTime = std::exchange(FRequestEndTime, -1.0);
    serial = FRequestSerial;
    FRequestQueued = false;
  }
  Log()->WriteFloat(u"Set Time ", time, u"");
  if (endTime >= 0) {
    std::lock_guard lock(FLock);
    FEndTime = endTime;
  }
  if (time >= 0) Reposition(time, true);
  {
    std::lock_guard lock(FRequestLock);
    // Reported only after Reposition, so a caller released by it finds the new time in place. If
    // request 8 arrives while 7 is being carried out, 7 is reported and 8 goes on waiting.
    FHandledSerial = std::max(FHandledSerial, serial);
  }
  FRequestDone.notify_all();
}

void TKyvMusicPlayer::UpdateReady(bool ready) {
  std::lock_guard lock(FRequestLock);
  // A jump not yet taken over leaves the player not ready, whatever this step saw.
  FReady.store(ready && FHandledSerial >= FTimeSerial);
}

void TKyvMusicPlayer::ApplyPlaying(bool playing) {
  double clock = Clock();
  std::lock_guard lock(FLock);
  // Needed because the conversion below is its own inverse: applied twice for the same state it
  // would turn the base back into a play time.
  if (FPlaying == playing) return;
  // A fixed play time becomes a clock base, or back.
  FTimeBase = clock - FTimeBase;
  FPlaying = playing;
}

// Moves the play time and always leaves the player paused. Items get an unforced stop, which a
// free-running sequence survives. The window from time to the horizon is scheduled with its
// beginning included; later steps carry on from the horizon.
void TKyvMusicPlayer::Reposition(double time, bool stopItems) {
  {
    std::lock_guard lock(FLock);
    FPlaying = false;
    FTimeBase = time;
  }
  if (stopItems)
    for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->Stop(false);
  PreloadHorizon = time + MusicPreloadMs;
  Schedule(time, PreloadHorizon, true);
}

void TKyvMusicPlayer::Step() {
  Events()->ProcessMessages();

  std::int64_t start = GetMilliseconds();
  bool playing;
  double endTime;
  {
    std::lock_guard lock(FLock);
    playing = FPlaying;
    endTime = FEndTime;
  }
  // Keeps t at least 1 ms short of the end: with an end time of 60000 it reaches 59999 at most, so
  // an item due exactly at the end does not start.
  double t = std::min(GetPlayTime(), endTime - 1);
  if (playing) {
    // Covers just the stretch added since the last step. The beginning is excluded because the
    // previous call has already scheduled it; including it would create the same items twice.
    Schedule(PreloadHorizon, t + MusicPreloadMs, false);
    PreloadHorizon = t + MusicPreloadMs;
  }
  LogSlow(u"+++++++++++++++++++ Main Synch Time ", start);

  start = GetMilliseconds();
  // Finished is tested as each item comes up, since the Sync of an earlier one may have stopped a
  // later one by taking over as the current sequence.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i]->Finished) FItems[i]->Sync(t, playing);
  LogSlow(u"+++++++++++++++++++ Total Synch Time ", start);

  // Carries out together what the items asked for above, so channels that fell due in the same
  // step start side by side.
  FOperator->Run();

  start = GetMilliseconds();
  FreeFinishedItems();
  bool loaded = std::all_of(FItems.begin(), FItems.end(), [](TPlayItem* i) { return i->Loaded; });
  // While playing, channels still being opened ahead do not count against readiness. With no items
  // at all the player is ready.
  UpdateReady(loaded || playing);
  LogSlow(u"+++++++++++++++++++ Total Free and Pack Time ", start);
  FStepCount.fetch_add(1);

  // A free-running sequence sounds on through a pause and needs its steps (its next entry, its
  // next pass).
  const bool sounding = std::any_of(FItems.begin(), FItems.end(), [](TPlayItem* i) {
    auto* sequence = dynamic_cast<TPlaySequence*>(i);
    return sequence && sequence->FreeRunning && !sequence->Finished;
  });
  if (playing || sounding)
    TimerSleep(PlayerStepMs);
  else
    Events()->WaitForMessages(PausedStepMs);
}

void TKyvMusicPlayer::FreeFinishedItems() {
  // Collected first, because Free leads to RemoveItem, which erases from FItems and would upset a
  // loop over it.
  std::vector<TPlayItem*> finished;
  for (TPlayItem* item : FItems)
    if (item->Finished) finished.push_back(item);
  for (TPlayItem* item : finished) item->Free();  // its Dispose takes it out of the list
}

void TKyvMusicPlayer::Schedule(double from, double to, bool inclusive) {
  if (!FMusicSource->Enabled) return;
  const double passLength = FMusicSource->PassLength();
  if (FMusicSource->SyncMode) ScheduleMusicCycles(from, to, inclusive, passLength);
  // Without slides or with a show of no length there is no slide to find.
  if (FMusicSource->SlideCount() > 0 && passLength > 0)
    ScheduleSlideSounds(from, to, inclusive, passLength);
}

// Pass k begins at k times passLength. With passes of 60000, the stretch from 58000 to 63000,
// beginning excluded, yields pass 1 at 60000. A jump to 70000 in a repeating show yields pass 1
// entered at StartPosition 10000. Without repeat the last pass is 0, so a jump beyond it schedules
// nothing. With a passLength of 0 a single pass at 0 comes from an inclusive call.
void TKyvMusicPlayer::ScheduleMusicCycles(double from, double to, bool inclusive,
                                          double passLength) {
  double first = 0, last = 0;
  if (passLength > 0) {
    first = std::trunc(from / passLength);
    if (FSource->RepeatMode == RepeatModeRepeat) last = std::trunc(to / passLength);
  }
  if (!inclusive) first += 1;
  last = std::min(last, first + MaxCyclesPerSchedule);
  for (double k = first; k <= last; k += 1) {
    auto* sequence = new TPlaySequence(this, FMusicSource->PlayList.Get(), true);
    const double s = k * passLength;
    if (from >= s) {
      sequence->StartPosition = from - s;
      sequence->StartTime = from;
    } else {
      sequence->StartTime = s;
    }
  }
}

void TKyvMusicPlayer::ScheduleSlideSounds(double from, double to, bool inclusive,
                                          double passLength) {
  const std::int32_t n = FMusicSource->SlideCount();
  SlideCursor = SlideSearch(from);
  const std::int32_t lastSlide = SlideSearch(to);
  // After a jump the search goes back one whole pass of n slides, to catch sounds of earlier
  // slides that still last. With 10 slides and the cursor at 23 it begins at 13. Otherwise it goes
  // on with the slide after the cursor.
  std::int32_t k = inclusive ? std::max(0, SlideCursor - n) : SlideCursor + 1;
  k = std::max(k, 0);
  for (; k <= lastSlide; ++k) {
    TSlideMusicInfo* info = FMusicSource->GetSlideInfo(k % n);
    if (!info || info->SoundFile.empty()) continue;
    // Slide numbers run on through the passes: with 10 slides, number 23 is slide 3 of pass 2, so
    // two pass lengths are added to its Begin.
    double start = static_cast<double>(k / n) * passLength + info->Begin;
    Log()->Write(u"New Comment begin " + info->SoundFile);
    double past = 0;
    if (from > start) {
      // A sound already under way is entered in the middle and keeps its end. Begun at 5000 with a
      // length of 4000 and met at 8000, it has 3000 past, starts at 8000 and ends at 9000.
      past = from - start;
      start = from;
    }
    // Written as a negation so that a length that is not a number is skipped as well, along with
    // empty and already finished sounds.
    if (!(past < info->SoundLength)) continue;
    const double end = start + info->SoundLength - past;
    const auto position = static_cast<std::int32_t>(std::nearbyint(past));
    Log()->WriteFloats(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params ",
                       {start, static_cast<double>(position), end}, u"");
    auto* comment = new TPlayComment(this);
    comment->StopOnPause = true;
    comment->CreateChannel(info->SoundFile, position, start, end);
  }
}

// Finds the slide with Start <= time < End by stepping from a first guess, and gives -1 for a time
// before the first slide. It reads SlideCursor but does not move it; ScheduleSlideSounds stores
// the result for the beginning of its window.
std::int32_t TKyvMusicPlayer::SlideSearch(double time) {
  // Comparisons with a NaN are false, so the walk below would return its starting slide as if it
  // had been found.
  if (std::isnan(time)) return -1;
  TSlideInfo info;
  std::int32_t i = SlideCursor;
  // A far jump starts from the slide the time table finds, not from the old cursor.
  std::int32_t seed = FSource->SlideIndexAtTime(time);
  if (seed >= 0) i = seed;
  FSource->GetSlideTiming(i, info);
  std::int32_t steps = 0;
  if (time >= info.Start) {
    while (time >= info.End && i < std::numeric_limits<std::int32_t>::max() &&
           ++steps < MaxSlideSearchSteps)
      FSource->GetSlideTiming(++i, info);
  } else {
    while (i > -1 && time < info.Start && ++steps < MaxSlideSearchSteps)
      FSource->GetSlideTiming(--i, info);
  }
  return i;
}

TRef<TCustomMusicPlayer> CreateKyvMusicPlayer(TKyvSource* source, bool ownsSource) {
  return TRef<TCustomMusicPlayer>::Adopt(new TKyvMusicPlayer(source, ownsSource));
}

void qxKyvMusicPlayer2Initialization() {
  SetMusicPlayerFactory(&CreateKyvMusicPlayer);
}

}  // namespace kyv
