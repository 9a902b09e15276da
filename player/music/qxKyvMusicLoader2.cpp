#include "player/music/qxKyvMusicLoader2.h"

#include <algorithm>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "media/audio/kvMusic3.h"
#include "media/audio/qxCompositeClasses.h"
#include "player/threads/qxThreadEventList.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {

namespace {

constexpr std::int32_t ChannelFadeMs = 10;
// The operator plays with this value; the audio layer does not use it.
constexpr std::int32_t ChannelPlayMs = 10;
// Only its queue gives the loader work: between messages it sleeps, at most this long.
constexpr std::uint32_t LoaderIdleMs = 1000;

std::u16string Ms(std::int64_t start) {
  return IntToText(static_cast<std::int32_t>(GetMilliseconds() - start));
}

}  // namespace

TLog* KyvMusicLog() {
  static TLog* log = new TLog();  // lives for the whole run
  return log;
}

TKyvChannel::TKyvChannel(TChannelOperator* op) : Operator(op) {}

void TKyvChannel::Start() {
  if (!Loaded || Active) return;
  Active = true;
  Operator->Add(this);
}

void TKyvChannel::Stop() {
  if (!Active) return;
  Active = false;
  if (Operator->Remove(this)) return;  // its start was never carried out: it stays silent
  if (!AudioChannel) return;
  std::int64_t start = GetMilliseconds();
  AudioChannel->Stop(ChannelFadeMs);
  KyvMusicLog()->Write(u"+++++++++++++++++++ Channel " + FileName + u" Stop Time " + Ms(start));
  Stopped = true;
}

void TKyvChannel::Dispose() {
  if (AudioChannel) {
    std::int64_t start = GetMilliseconds();
    if (Active && !Stopped) AudioChannel->Stop(ChannelFadeMs);
    AudioChannel.Reset();
    KyvMusicLog()->Write(u"+++++++++++++++++++ Destroy Channel " + FileName + u" Time " +
                         Ms(start));
  }
  TRefObject::Dispose();
}

bool TChannelOperator::Remove(TKyvChannel* channel) {
  auto it = std::find(FChannels.begin(), FChannels.end(), channel);
  if (it == FChannels.end()) return false;
  FChannels.erase(it);
  return true;
}

bool TChannelOperator::Contains(const TKyvChannel* channel) const {
  return std::find(FChannels.begin(), FChannels.end(), channel) != FChannels.end();
}

void TChannelOperator::Run() {
  for (TKyvChannel* channel : FChannels) {
    if (!channel->AudioChannel) continue;
    std::int64_t start = GetMilliseconds();
    // A channel whose file did not decode exists but answers false: it simply stays silent.
    channel->AudioChannel->Play(ChannelPlayMs);
    channel->Stopped = false;
    KyvMusicLog()->Write(u"+++++++++++++++++++ Play Channel " + channel->FileName + u" Time " +
                         Ms(start));
  }
  FChannels.clear();
}

TMusicLoader::TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer,
                           TThreadEventList* replyEvents)
    : FAccessor(accessor), FAudioPlayer(audioPlayer), FReplyEvents(replyEvents) {
  KYV_ASSERT(accessor != nullptr, "No file accessor for the music loader");
  if (FAudioPlayer) {
    // The hook holds the accessor, not the loader: an audio channel fading out after the
    // loader is gone may still open an item of its description.
    TRef<TFileAccessor> files(accessor);
    FAudioPlayer->StreamOpen = [files](TMusicPlayer*, const std::u16string& name) {
      return OpenMusicFile(files.Get(), name);
    };
  }
}

TRef<TStream> TMusicLoader::OpenMusicFile(TFileAccessor* accessor, const std::u16string& name) {
  const std::u16string prefix = LoadFromDiskPrefix;
  if (name.compare(0, prefix.size(), prefix) == 0)
    return accessor->OpenDiskFile(name.substr(prefix.size()));
  return accessor->OpenStream(name);
}

TRef<TStream> TMusicLoader::OpenMusicStream(const std::u16string& fileName) {
  return OpenMusicFile(FAccessor.Get(), fileName);
}

void TMusicLoader::Dispose() {
  TKyvThread::Dispose();
  // A loader given up on still runs on what it holds: it all stays.
  if (Detached()) return;
  FReplyEvents.Reset();
  FAudioPlayer.Reset();
  FAccessor.Reset();
}

void TMusicLoader::Step() {
  Events()->ProcessMessages();
  // Woken by the next message (or the queue's close at the end) rather than every 10 ms: a
  // loader with nothing to open would otherwise wake a hundred times a second while a show
  // plays.
  Events()->WaitForMessages(LoaderIdleMs);
}

void TMusicLoader::HandleEvent(TRefObject*, std::int32_t id, TRefObject* param, bool& handled) {
  handled = true;
  auto* container = dynamic_cast<TChannelContainer*>(param);
  if (!container || !container->Channel) return;
  switch (id) {
    case MusicLoadChannel:
      LoadChannel(container->Channel.Get());
      break;
    case MusicReleaseChannel:
      // Usually the last reference: the channel's audio channel is stopped and freed here.
      container->Channel.Reset();
      break;
    default:
      break;
  }
}

void TMusicLoader::LoadChannel(TKyvChannel* channel) {
  if (channel->ItemId.load() >= 0 && FAudioPlayer) {
    channel->AudioChannel = FAudioPlayer->OpenChannel(channel->FileName, channel->Position);
    if (!channel->AudioChannel) KyvMusicLog()->Write(u"+++++++++++++++++++ Channel Create ERROR");
  }
  if (channel->AudioChannel && channel->AudioChannel->GetDuration() <= 0 &&
      !IsCompositeDescription(channel->FileName)) {
    // The audio layer answers a file it cannot open or decode with a silent channel: the show
    // plays on without that sound, and the log says why.
    GetLog()->Write(u"Music file not played: " + channel->FileName);
  }
  if (channel->AudioChannel) {
    double rest = static_cast<double>(channel->AudioChannel->GetDuration()) - channel->Position;
    if (channel->StartTime + rest < channel->EndTime) channel->EndTime = channel->StartTime + rest;
  }
  // Answered in every case, so that no play item waits for a channel that never comes.
  FReplyEvents->Post(MusicChannelLoaded, MakeRef<TChannelContainer>(channel).Detach());
}

}  // namespace kyv
