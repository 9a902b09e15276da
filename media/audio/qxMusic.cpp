#include "media/audio/qxMusic.h"

#include <cmath>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "media/audio/qxCompositeClasses.h"

namespace kyv {

TAudioPlayerFactory AudioPlayerFactory = nullptr;

std::int32_t TDumbSource::Read(void*, std::int32_t count) {
  return count;
}

TRef<TAudioSource> CreateSourceForFile(const std::u16string& fileName, double positionMs,
                                       std::int32_t rate, const TItemSourceMethod& itemSource) {
  if (!IsCompositeDescription(fileName)) return nullptr;
  auto params = MakeRef<TCompositeParams>();
  if (!params->LoadFromText(fileName) || positionMs >= params->Duration) return nullptr;
  auto mixer = MakeRef<TCompositeAudioSource>(params->Duration, positionMs, rate);
  mixer->ItemSource = itemSource;
  std::vector<std::pair<float, float>> points;
  for (std::int32_t i = 0; i < params->Count(); ++i) {
    TCompositeItem* item = params->Item(i);
    TSourceItem* added =
        mixer->AddItem(item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    if (!added) continue;
    for (const auto& envelope : item->Envelopes->Items) {
      if (envelope->Count() < 1) continue;
      envelope->ToPoints(points, 1000);
      added->AddEnvelope(points);
    }
  }
  return mixer;
}

TAudioPlayer::TAudioPlayer(std::int32_t rate)
    : FDevice(GetWaveOutDevice()), FLock(new TCriticalSection()) {
  if (FDevice) {
    FDevice->GetDefaultFormat(FFormat);
    if (rate > 0) FFormat.SampleRate = rate;
  }
}

void TAudioPlayer::Dispose() {
  if (FSilent) FSilent->Stop(1);
  FSilent.Reset();
  FDevice.Reset();
  FreeAndNil(FLock);
  TMusicPlayer::Dispose();
}

void TAudioPlayer::SetMasterVolume(float volume) {
  if (volume == FMasterVolume) return;
  FMasterVolume = volume;
  FLock->Enter();
  for (TAudioChannel* channel : FChannels) channel->ApplyVolume();
  FLock->Leave();
}

TRef<TChannel> TAudioPlayer::OpenChannel(const std::u16string& fileName, double positionMs) {
  if (!FDevice) return nullptr;
  return MakeRef<TAudioChannel>(this, fileName, positionMs);
}

TRef<TAudioSource> TAudioPlayer::CreateSource(const std::u16string& fileName, double positionMs) {
  // Items of a description open like any file, nested descriptions included. The mixer may
  // open an item while its output fades out after the channel was released, so it keeps the
  // player alive.
  TRef<TAudioPlayer> self(this);
  TRef<TAudioSource> source = CreateSourceForFile(
      fileName, positionMs, FFormat.SampleRate,
      [self](const std::u16string& name, double ms) { return self->CreateSource(name, ms); });
  if (source) return source;
  TRef<TStream> stream = StreamOpen ? StreamOpen(this, fileName) : ReadFile(fileName);
  if (!stream) {
    // The sound stays silent (an item of a description too); the log says which file it missed.
    GetLog()->Write(u"Music file not found: " + fileName);
    return nullptr;
  }
  return CreateAudioDecoder(stream.Detach(), fileName, true, positionMs);
}

double TAudioPlayer::GetClock() {
  const auto now = static_cast<std::uint32_t>(GetMilliseconds());
  if (FSilent && FSilent->Failed()) {
    // The device refused to play after it had passed the start-up check: its cursor does not
    // move. From here the clock is the millisecond counter, going on from where it stands.
    FSilent->Stop(1);
    FSilent.Reset();
    FClockState = ClockNoDevice;
  }
  if (!FSilent && FClockState != ClockNoDevice) {
    if (HasDevice()) {
      auto silence = MakeRef<TDumbSource>(FFormat, 0, 0);
      FSilent = MakeRef<TWaveOutChannel>(FDevice.Get(), FFormat, silence);
      FSilent->WaitStarted();
      FSilent->SetPlaying(true);
      FBaseTick = now;
      FClockState = ClockStarting;
    } else {
      FClockState = ClockNoDevice;
    }
  }
  double t =
      static_cast<double>(static_cast<std::int64_t>(now) - static_cast<std::int64_t>(FBaseTick));
  // Without a device from the start, base tick and offset are 0: the counter itself.
  if (!FSilent) return t + FOffset;
  if (FClockState == ClockStarting) {
    // The first two seconds run on the counter alone while the device settles.
    if (t > 2000) {
      FDelta = FSilent->GetPosition() - t;
      FLast = t;
      FClockState = ClockLocked;
    }
  } else if (FClockState == ClockLocked) {
    if (t > 1000000000) {
      FBaseTick += 1000000000u;
      t -= 1000000000;
      FOffset += 1000000000;
    }
    t += FOffset;
    double position = FSilent->GetPosition();
    if (t >= FLast + 1000) {
      // No reading for a second: measure again rather than jump towards the device.
      FDelta = position - t;
      FLast = t;
    } else {
      double g = position - FDelta;
      if (std::fabs(t - g) >= 10) FOffset += g >= t ? 1 : -1;
    }
  }
  if (t < FLast) return FLast;
  FLast = t;
  return t;
}

TAudioChannel::TAudioChannel(TAudioPlayer* player, const std::u16string& fileName,
                             double positionMs) {
  KYV_ASSERT(player != nullptr, "TAudioChannel: no player");
  FPlayer = TRef<TAudioPlayer>(player);
  player->FLock->Enter();
  player->FChannels.push_back(this);
  player->FLock->Leave();
  FFileName = fileName;
  Rebuild(positionMs);
  if (FOutput) FOutput->WaitStarted();
}

void TAudioChannel::Dispose() {
  if (FPlayer) {
    FPlayer->FLock->Enter();
    std::erase(FPlayer->FChannels, this);
    FPlayer->FLock->Leave();
  }
  StopOutput(30);
  FPlayer.Reset();
  TChannel::Dispose();
}

void TAudioChannel::SetVolume(float volume) {
  if (volume == FVolume) return;
  FVolume = volume;
  ApplyVolume();
}

void TAudioChannel::ApplyVolume() {
  if (FOutput && FPlayer) FOutput->SetVolume(FVolume * FPlayer->MasterVolume());
}

std::int64_t TAudioChannel::GetPosition() {
  return FOutput ? FStart + FOutput->GetPosition() : FStart;
}

bool TAudioChannel::IsPlaying() {
  return FOutput && FOutput->IsPlaying();
}

bool TAudioChannel::Play(std::int32_t) {
  if (!FOutput || FOutput->IsPlaying()) return false;
  FOutput->WaitStarted();
  FOutput->SetPlaying(true);
  // An output whose worker ended on an error does not start.
  return FOutput->IsPlaying();
}

bool TAudioChannel::Stop(std::int32_t fadeMs) {
  if (!IsPlaying()) return false;
  std::int64_t p = GetPosition();
  StopOutput(fadeMs);
  if (p < FDuration) {
    Rebuild(static_cast<double>(p));
  } else {
    FStart = p;
  }
  return true;
}

bool TAudioChannel::Seek(std::int64_t positionMs) {
  bool playing = IsPlaying();
  bool rebuilt = Rebuild(static_cast<double>(positionMs));
  if (playing) return Play(30);
  return rebuilt;
}

bool TAudioChannel::StopOutput(std::int32_t fadeMs) {
  if (!FOutput) return false;
  bool playing = FOutput->IsPlaying();
  FOutput->Stop(fadeMs);
  FOutput.Reset();
  return playing;
}

bool TAudioChannel::Rebuild(double positionMs) {
  StopOutput(30);
  FStart = static_cast<std::int64_t>(positionMs);
  if (!FPlayer) return false;
  try {
    TRef<TAudioSource> source = FPlayer->CreateSource(FFileName, positionMs);
    if (!source) return false;
    double duration = source->Duration;
    // Converted here rather than by the output, which would play silence for a sample format
    // no converter takes and so report a file it cannot play as playing.
    source = MakeCompatibleSource(std::move(source), FPlayer->Format());
    if (!source) {
      GetLog()->Write(u"TAudioChannel: no converter for the sample format of " + FFileName);
      return false;
    }
    FOutput = MakeRef<TWaveOutChannel>(FPlayer->Device(), FPlayer->Format(), std::move(source));
    ApplyVolume();
    FDuration = static_cast<std::int64_t>(duration);
  } catch (...) {
    // A file that breaks its decoder or converter (a damaged header) leaves the channel silent.
    GetLog()->Write(u"TAudioChannel: " + UTF8ToUTF16(ExceptionMessage(std::current_exception())));
    return false;
  }
  return true;
}

namespace {

TRef<TMusicPlayer> CreateAudioPlayer() {
  return MakeRef<TAudioPlayer>(0);
}

}  // namespace

void qxMusicInitialization() {
  AudioPlayerFactory = CreateAudioPlayer;
}

}  // namespace kyv
