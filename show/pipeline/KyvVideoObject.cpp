#include "show/pipeline/KyvVideoObject.h"

#include <atomic>
#include <cmath>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/YUVImage3D.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {

namespace {

std::atomic<std::int32_t> WrapperSerial{0};

std::u16string SecondField(const std::u16string& key) {
  const std::size_t first = key.find(u':');
  if (first == std::u16string::npos) return {};
  const std::size_t second = key.find(u':', first + 1);
  return key.substr(first + 1,
                    second == std::u16string::npos ? std::u16string::npos : second - first - 1);
}

double ReadFloatKey(const TIniList* list, std::u16string_view name, double def) {
  return TIniItem::ReadFloat(TIniList::FindItem(list, name), def);
}

}  // namespace

TExtractorWrapper::TExtractorWrapper(TKyvSlideHost* host, const std::u16string& key) : Host(host) {
  Key = key;
  ClipId = SecondField(key);
  GetLog()->Write(u"TExtractorWrapper.Create " + IntToText(++WrapperSerial));
}

void TExtractorWrapper::StopExtractor() {
  if (!Extractor) return;
  // The held frame's image belongs to this extractor's pool.
  Extractor->ReturnFrame(Frame);
  Extractor->Stop();
  Extractor.Reset();
  Source = nullptr;
}

void TExtractorWrapper::OpenFile(const std::u16string& name) {
  if (name == FileName) return;
  FileName = name;
  TFileAccessor* accessor = Host ? Host->Accessor.Get() : nullptr;
  std::u16string resolved = name;
  TRef<TStream> stream;
  if (accessor) {
    accessor->ResolveDiskName(resolved);
    stream = LoadFromDisk ? accessor->OpenDiskFile(FileName) : accessor->OpenStream(FileName);
  }
  const bool opened = stream != nullptr;
  TRef<TFrameSource> source;
  if (opened)
    source =
        CreateFrameSource(stream.Detach(), true, resolved, Host->AllowHardware, Host->AllowThreads);
  StopExtractor();
  if (source) {
    LoadState = TVideoLoadState::Opened;
    Source = source.Get();
    Extractor = MakeRef<TKyvVideoExtractor>(source.Get(), true);
    ImagesMade = false;
  } else {
    LoadState = opened ? TVideoLoadState::LoadError : TVideoLoadState::NotFound;
  }
}

double TExtractorWrapper::VideoLength() const {
  // A source that knows no frame rate has no length to offer.
  if (!Source || !(Source->Params.FrameRate > 0)) return 0;
  return Source->Params.FrameCount / Source->Params.FrameRate * 1000.0;
}

TSize TExtractorWrapper::GetFrameSize() const {
  if (!Source) return {};
  return {Source->Params.Width, Source->Params.Height};
}

void TExtractorWrapper::EnsureFrameImages(T3DDrawer* drawer) {
  if (!Extractor || ImagesMade || !drawer) return;
  const TSize size = GetFrameSize();
  for (int i = 0; i < 2; ++i) {
    TRef<T3DYUV> image = drawer->CreateVideoImage(size.cx, size.cy, Source->Params.Flag != 0);
    if (image) Extractor->AddImage(image.Get());
  }
  ImagesMade = true;
}

void TExtractorWrapper::RequestFrame(double videoTime, bool force) {
  if (!Extractor || (Requested && !force)) return;
  Extractor->RequestFrameAt(videoTime, force);
  Requested = true;
}

void TExtractorWrapper::AcquireFrame(double videoTime, double displayRate,
                                     TExtractorPoolItem& frame) {
  KYV_ASSERT(Extractor, "KyvVideoObject: AcquireFrame without an extractor");
  if (!Frame.Image) {
    Extractor->AcquireFrame(Frame, videoTime, displayRate);
    if (!Frame.Image || Frame.Held < 0) {
      Extractor->ReturnFrame(Frame);
      Extractor->RequestFrameAt(videoTime, true);
      Extractor->AcquireFrame(Frame, videoTime, displayRate);
      if (!Frame.Image || Frame.Held < 0) {
        // The pool keeps its image although this frame is lost.
        Extractor->ReturnFrame(Frame);
        KYV_ASSERT_FAIL("KyvVideoObject: no decoded frame after a waiting request");
      }
    }
  }
  ++FrameUsers;
  frame = Frame;
}

void TExtractorWrapper::ReleaseFrame() {
  KYV_ASSERT(Extractor, "KyvVideoObject: ReleaseFrame without an extractor");
  KYV_ASSERT(FrameUsers >= 1, "KyvVideoObject: ReleaseFrame without a user");
  if (--FrameUsers == 0) Extractor->ReturnFrame(Frame);
}

void TExtractorWrapper::FrameTimes(std::int32_t index, double& startMs, double& endMs) const {
  const double rate = Source ? Source->Params.FrameRate : 0;
  startMs = (index - 0.5) * 1000.0 / rate;
  endMs = (index + 0.5) * 1000.0 / rate;
}

std::int32_t TExtractorWrapper::FrameReadyState(double videoTime) {
  if (!Extractor) return 0;
  const std::int32_t index = Extractor->FrameIndexAt(videoTime);
  const bool pastEnd =
      std::nearbyint(videoTime * Source->Params.FrameRate / 1000.0) >= Source->Params.FrameCount;
  std::int32_t count = Frame.Image && Frame.Held == index ? 1 : 0;
  const std::int32_t waiting = Extractor->PoolCount();
  for (std::int32_t i = 0; i < waiting; ++i) {
    const std::int32_t held = Extractor->GetPoolFrame(i);
    if (held == index && count % 2 == 0)
      count += 1;
    else if (held == index + 1 && count < 2)
      count += 2;
  }
  std::int32_t state = 0;
  if (count == 1)
    state = pastEnd ? 2 : 1;
  else if (count == 3)
    state = 2;
  if (state == 0) {
    Extractor->RequestFrameAt(videoTime, false);
  } else if (state == 1) {
    double start = 0, end = 0;
    FrameTimes(index + 1, start, end);
    Extractor->RequestFrameAt((start + end) / 2, false);
  }
  return state;
}

void TExtractorWrapper::Dispose() {
  // The host's registry holds a reference, so a wrapper being disposed is no longer listed:
  // asking the host to remove it would only take the registry's lock, which the host's own
  // disposal may hold while it empties the registry.
  StopExtractor();
  Clips.clear();
  TAbstractExtractorWrapper::Dispose();
}

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TKyvSlideHost* host)
    : Host(host), Wrapper(wrapper) {
  if (Wrapper) Wrapper->Clips.push_back(this);
  ReadClip();
}

void TVideoClip2::Dispose() {
  if (Wrapper) std::erase(Wrapper->Clips, this);
  Wrapper.Reset();
  TRefObject::Dispose();
}

namespace {

TIniObject* FindClipEntry(TKyvSlideHost* host, TExtractorWrapper* wrapper) {
  if (!host || !host->FindSection || !wrapper) return nullptr;
  return FindVideoClip(host->FindSection(u"Tracks"), wrapper->ClipId);
}

}  // namespace

void TVideoClip2::ReadClip() {
  TIniObject* item = FindClipEntry(Host, Wrapper.Get());
  if (!item) return;
  Wrapper->LoadFromDisk = item->ReadBool(u"LoadFromDisk", false);
  Wrapper->OpenFile(item->ReadString(u"FileName"));
  Duration = ReadFloatKey(item, u"Duration", 0);
  StartVideoTime = ReadFloatKey(item, u"StartVideoTime", 0);
  StartTime = ReadFloatKey(item, u"StartKYVTime", 0);
  FPSMultiplier = ReadFloatKey(item, u"FPSMultiplier", 1);
  ClipCaption = item->ReadString(u"ClipCaption");
  StartSlideIdx = TIniItem::ReadInteger(item->FindItem(u"StartSlideIdx"), 0);
  Mute = item->ReadBool(u"Mute", false);
  MasterID = item->ReadString(u"MasterID");
  SyncPos = 0;
  if (StartSlideIdx != 0)
    SyncPos =
        ReadFloatKey(Host->FindSection(u"Times"), u"opt_synchpos" + IntToText(StartSlideIdx), 0);
}

void TVideoClip2::WriteClip() {
  TIniObject* item = FindClipEntry(Host, Wrapper.Get());
  if (!item) return;
  item->WriteString(u"FileName", Wrapper->FileName);
  TIniItem::WriteFloat(item->ForceItem(u"Duration"), Duration);
  TIniItem::WriteFloat(item->ForceItem(u"StartVideoTime"), StartVideoTime);
  TIniItem::WriteFloat(item->ForceItem(u"StartKYVTime"), StartTime);
  TIniItem::WriteFloat(item->ForceItem(u"FPSMultiplier"), FPSMultiplier);
  TIniItem::WriteBool(item->ForceItem(u"LoadFromDisk"), Wrapper->LoadFromDisk);
  item->WriteString(u"ClipCaption", ClipCaption);
  TIniItem::WriteBool(item->ForceItem(u"Mute"), Mute);
  item->WriteString(u"ClipGUID", Wrapper->ClipId);
}

void TVideoClip2::SetFileName(const std::u16string& name) {
  if (!Wrapper || name == Wrapper->FileName) return;
  Wrapper->OpenFile(name);
  SetStartVideoTime(StartVideoTime);
  SetDuration(Duration);
  WriteClip();
}

void TVideoClip2::SetLoadFromDisk(bool value) {
  if (!Wrapper || Wrapper->LoadFromDisk == value) return;
  Wrapper->LoadFromDisk = value;
  WriteClip();
}

void TVideoClip2::SetDuration(double value) {
  const double length = Wrapper ? Wrapper->VideoLength() : 0;
  if (value < 0 || value > length) value = length;
  if (value == Duration) return;
  Duration = value;
  WriteClip();
}

void TVideoClip2::SetStartVideoTime(double value) {
  const double length = Wrapper ? Wrapper->VideoLength() : 0;
  if (value < 0 || value > length) value = 0;
  if (value == StartVideoTime) return;
  StartVideoTime = value;
  WriteClip();
}

}  // namespace kyv
