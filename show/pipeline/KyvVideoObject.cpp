#include "show/pipeline/KyvVideoObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/DrawParams.h"
#include "compositor/draw/YUVImage3D.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "device3d/Dev3DApp2.h"
#include "image/color/qxColorProfile.h"
#include "image/store/qxImage.h"
#include "show/model/qxKyvUtils.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "show/visuals/KyvSlide.h"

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

double ReadListFloat(const TIniList* list, std::u16string_view name, double def) {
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
  // The worker may still be seeking or writing into a frame image: both rest on things that go
  // right after this (the show's file source, the drawer that made the images).
  Extractor->WaitStopped();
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
  LastTaken = ExtractorFrame::None;
  ShortLogged = false;
  LateLogged = false;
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
    const bool exact = Extractor->AcquireFrame(Frame, videoTime, displayRate);
    if (!Frame.Image || Frame.Held < 0 || (!exact && !MayStandIn(Frame.Held, Frame.Requested))) {
      Extractor->ReturnFrame(Frame);
      const std::int32_t asked = Extractor->FrameIndexAt(videoTime);
      bool late = !Extractor->RequestFrameAt(videoTime, true);
      Extractor->AcquireFrame(Frame, videoTime, displayRate);
      // The decoder is late: the nearest picture it has decoded stands in (none before the
      // first), and the frame asked for stays the one it decodes next, not the next refresh's.
      if (Frame.Held == asked) late = false;
      if (late) {
        LogLate(asked);
        Extractor->RequestFrameAt(videoTime, false);
      }
      if (!Frame.Image || Frame.Held < 0) {
        // The pool keeps its image although this frame is lost.
        Extractor->ReturnFrame(Frame);
        // A clip that decodes short before any frame was decoded has nothing to show.
        if (late || Extractor->CannotDecode(asked)) {
          frame = {};
          return;
        }
        KYV_ASSERT_FAIL("KyvVideoObject: no decoded frame after a waiting request");
      }
    }
    LastTaken = Frame.Held;
    // A picture the source held for a frame it cannot decode is drawn as that frame.
    if (Extractor->CannotDecode(Frame.Held)) LogCannotDecode(Frame.Held);
  }
  ++FrameUsers;
  frame = Frame;
}

bool TExtractorWrapper::MayStandIn(std::int32_t held, std::int32_t asked) const {
  // While the clip plays on (the asked frame at most 100 ms past the one shown last) the decoder
  // may not have caught up yet: a frame between the one shown last and the asked one is shown
  // meanwhile rather than waiting. After a jump, back or further on, the nearest decoded frame
  // is a picture of another time: then only the asked frame will do.
  const double rate = Source ? Source->Params.FrameRate : 0;
  const double perWindow = rate > 0 ? std::min(rate * 0.1, 1e6) : 0;
  const std::int32_t window = std::max(1, static_cast<std::int32_t>(perWindow));
  return LastTaken >= 0 && held >= LastTaken && held < asked &&
         std::int64_t(asked) - LastTaken <= window;
}

void TExtractorWrapper::LogCannotDecode(std::int32_t frame) {
  if (ShortLogged) return;
  ShortLogged = true;
  LogWrite(u"TExtractorWrapper: " + FileName + u" cannot be decoded at frame " + IntToText(frame) +
           u"; its last decoded frame stays");
}

void TExtractorWrapper::LogLate(std::int32_t frame) {
  if (LateLogged) return;
  LateLogged = true;
  LogWrite(u"TExtractorWrapper: " + FileName + u" is not decoded in time at frame " +
           IntToText(frame) + u"; the nearest decoded frame stands in until it is");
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
  // Within the last frame's own interval, as well as past it, no next frame will ever come.
  const bool pastEnd = index >= Source->Params.FrameCount - 1;
  std::int32_t count = Frame.Image && Frame.Held == index ? 1 : 0;
  // The pool is read whole under the extractor's lock: the worker taking an item out meanwhile
  // shifts the items after it, and one of them would be missed.
  Extractor->Acquire();
  const std::int32_t waiting = Extractor->PoolCount();
  for (std::int32_t i = 0; i < waiting; ++i) {
    const std::int32_t held = Extractor->GetPoolFrame(i);
    if (held == index && count % 2 == 0)
      count += 1;
    else if (held == index + 1 && count < 2)
      count += 2;
  }
  // A frame that the source could not give will never be decoded: waiting for it would hold
  // the show for good. The clip has decoded short there, and drawing keeps the last frame it
  // did decode (or none); a source that held an earlier picture for the frame gave that.
  const bool currentLost = Extractor->CannotDecode(index);
  const bool nextLost = !pastEnd && Extractor->CannotDecode(index + 1);
  Extractor->Unlock();
  if (count % 2 == 0 && currentLost) count += 1;
  if (count < 2 && nextLost) count += 2;
  if (currentLost || nextLost) LogCannotDecode(currentLost ? index : index + 1);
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
  // A late decoder holds no slide up: what is asked for stays asked for, and drawing shows the
  // nearest frame decoded (or none) until it comes.
  if (state != 2 && Extractor->Late()) {
    LogLate(index);
    state = 2;
  }
  return state;
}

TRef<TVideoClip2> TExtractorWrapper::AcquireClip() {
  TRef<TVideoClip2> taken;
  {
    // An entry without users may be going on another thread (its count at 0, its Dispose
    // waiting here to leave the list): only one that a user still holds is handed out.
    std::lock_guard<std::mutex> guard(ClipsLock);
    for (TVideoClip2* clip : Clips)
      if (clip->Users > 0) {
        ++clip->Users;
        taken = TRef<TVideoClip2>(clip);
        break;
      }
  }
  // A listed entry is handed out as it was read: another slide may be drawing with it on the GUI
  // thread meanwhile, and reading it again here would change its timing under that slide. It
  // was read from the same project, which nothing changes while a show plays.
  if (taken) return taken;
  taken = MakeRef<TVideoClip2>(this, Host);
  std::lock_guard<std::mutex> guard(ClipsLock);
  ++taken->Users;
  return taken;
}

void TExtractorWrapper::ReleaseClip(TVideoClip2* clip) {
  std::lock_guard<std::mutex> guard(ClipsLock);
  if (clip && clip->Users > 0) --clip->Users;
}

void TExtractorWrapper::Dispose() {
  // The host's registry holds a reference, so a wrapper being disposed is no longer listed:
  // asking the host to remove it would only take the registry's lock, which the host's own
  // disposal may hold while it empties the registry.
  StopExtractor();
  {
    std::lock_guard<std::mutex> guard(ClipsLock);
    Clips.clear();
  }
  TAbstractExtractorWrapper::Dispose();
}

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TKyvSlideHost* host)
    : Host(host), Wrapper(wrapper) {
  if (Wrapper) {
    std::lock_guard<std::mutex> guard(Wrapper->ClipsLock);
    Wrapper->Clips.push_back(this);
  }
  ReadClip();
}

void TVideoClip2::Dispose() {
  if (Wrapper) {
    std::lock_guard<std::mutex> guard(Wrapper->ClipsLock);
    std::erase(Wrapper->Clips, this);
  }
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
  Duration = ReadListFloat(item, u"Duration", 0);
  StartVideoTime = ReadListFloat(item, u"StartVideoTime", 0);
  StartTime = ReadListFloat(item, u"StartKYVTime", 0);
  FPSMultiplier = ReadListFloat(item, u"FPSMultiplier", 1);
  ClipCaption = item->ReadString(u"ClipCaption");
  StartSlideIdx = TIniItem::ReadInteger(item->FindItem(u"StartSlideIdx"), 0);
  Mute = item->ReadBool(u"Mute", false);
  MasterID = item->ReadString(u"MasterID");
  // Stored once: the time mapping must never see a passing 0 for a sync point that has a value.
  SyncPos = StartSlideIdx == 0 ? 0
                               : ReadListFloat(Host->FindSection(u"Times"),
                                               u"opt_synchpos" + IntToText(StartSlideIdx), 0);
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

// --- the video object

namespace {

constexpr std::u16string_view DeinterlaceNames[] = {u"Auto", u"Wave", u"BobEven", u"BobOdd"};

std::atomic<TKyvObjectFactory> NextVideoFactory{nullptr};
std::atomic<TFindMainPictureFunc> NextMainPicture{nullptr};
std::atomic<TFindPictureByIndexFunc> NextPictureByIndex{nullptr};

T3DPoint Scaled(const T3DPoint& p, double k) {
  return {static_cast<float>(p.x * k), static_cast<float>(p.y * k), static_cast<float>(p.z * k)};
}

T3DPoint Minus(const T3DPoint& a, const T3DPoint& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

void FlushPendingDrawing(T3DDrawer* drawer) {
  T3DScreen* screen = drawer ? drawer->Screen : nullptr;
  if (!screen) return;
  if (screen->QuadBatch) screen->QuadBatch->Flush();
  if (screen->GridBatch) screen->GridBatch->Flush();
}

TRef<TKyvObject> MakeVideoObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props) {
  if (type == kot_Video) return NewKyvObject<TKyvVideo>(parent, props);
  const TKyvObjectFactory next = NextVideoFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

// The look-ups answer a picture for its size alone (its callers read nothing else of a video's
// answer); a video's has the frame size and no pixels.
class TFrameSizeStore : public TBitmapStore {
 public:
  explicit TFrameSizeStore(TSize size) { Params.Size = size; }
  void GetMipLevel(TMipLevel&, std::int32_t, TPixelFormat*, TBitmapClass) override {
    KYV_ASSERT_FAIL("KyvVideoObject: a video's picture answer has no pixels");
  }
};

// The file name, and the frame size while the clip has a source: a clip that did not open has
// no size to tell.
void VideoPictureAnswer(TKyvVideo* video, std::u16string& fileName, TRef<TImage>& picture) {
  fileName = video->GetFileName();
  picture.Reset();
  if (video->Wrapper && video->Wrapper->Source)
    picture = MakeRef<TImage>(MakeRef<TFrameSizeStore>(video->Wrapper->GetFrameSize()).Get());
}

TKyvObject* FindVideo(TKyvObject* tree, const std::function<bool(TKyvVideo*)>& match,
                      std::int32_t depth) {
  if (!tree || depth > 4096) return nullptr;
  if (auto* video = dynamic_cast<TKyvVideo*>(tree); video && match(video)) return video;
  for (auto& child : tree->Children)
    if (TKyvObject* found = FindVideo(child.Get(), match, depth + 1)) return found;
  return nullptr;
}

// Which of two objects of the tree a depth-first walk meets first.
TKyvObject* FirstMet(TKyvObject* tree, TKyvObject* a, TKyvObject* b, std::int32_t depth) {
  if (!tree || depth > 4096) return nullptr;
  if (tree == a || tree == b) return tree;
  for (auto& child : tree->Children)
    if (TKyvObject* found = FirstMet(child.Get(), a, b, depth + 1)) return found;
  return nullptr;
}

// The first picture depth first, video or still.
TKyvObject* VideoMainPicture(TKyvObject* tree, std::u16string& fileName, TRef<TImage>& picture) {
  const TFindMainPictureFunc next = NextMainPicture.load(std::memory_order_acquire);
  TKyvObject* still = next ? next(tree, fileName, picture) : nullptr;
  TKyvObject* video = FindVideo(
      tree, [](TKyvVideo* v) { return v->ImageIndex != NoImageIndex; }, 0);
  if (!video || (still && FirstMet(tree, still, video, 0) == still)) return still;
  VideoPictureAnswer(static_cast<TKyvVideo*>(video), fileName, picture);
  return video;
}

TKyvObject* VideoPictureByIndex(TKyvObject* tree, std::int32_t index, std::u16string& fileName,
                                TRef<TImage>& picture) {
  const TFindPictureByIndexFunc next = NextPictureByIndex.load(std::memory_order_acquire);
  TKyvObject* still = next ? next(tree, index, fileName, picture) : nullptr;
  TKyvObject* video = FindVideo(
      tree, [index](TKyvVideo* v) { return v->ImageIndex == index; }, 0);
  if (!video || (still && FirstMet(tree, still, video, 0) == still)) return still;
  VideoPictureAnswer(static_cast<TKyvVideo*>(video), fileName, picture);
  return video;
}

}  // namespace

void TKyvVideo::SetDefaults() {
  Duration = 10000.0;
  FPSMultiplier = 1.0;
  DisplayRate = 60.0;
  AntialiasedBorder = true;
  ImageIndex = NoImageIndex;
  PixelAspect = 1.0;
  BorderParams = DefaultBorderParams;
  ReadBorderParams = DefaultBorderParams;
  BorderInset = 0;
  HeldFrame = {};
}

void TKyvVideo::Dispose() {
  ReleaseHeldFrame();
  DetachExtractor();
  Placeholder.Reset();
  Shadow.Reset();
  TKyvObject::Dispose();
}

double TKyvVideo::GetDuration() const {
  return Clip ? Clip->Duration : Duration;
}

double TKyvVideo::GetStartTime() const {
  return Clip ? Clip->StartTime : StartTime;
}

double TKyvVideo::GetStartVideoTime() const {
  return Clip ? Clip->StartVideoTime : StartVideoTime;
}

double TKyvVideo::GetFPSMultiplier() const {
  const double m = Clip ? Clip->FPSMultiplier : FPSMultiplier;
  // The time mapping divides by the speed; a stopped or backwards clip has no mapping.
  return m > 0 ? m : 1.0;
}

std::int32_t TKyvVideo::SourceRotation() const {
  return Wrapper && Wrapper->Source ? Wrapper->Source->Params.Extra : 0;
}

bool TKyvVideo::QuarterTurned() const {
  return AutoRotate && SourceRotation() % 180 == 90;
}

std::u16string TKyvVideo::GetFileName() const {
  if (Clip && Clip->Wrapper) return Clip->Wrapper->FileName;
  return Wrapper ? Wrapper->FileName : std::u16string();
}

TFloatPoint TKyvVideo::GetContentSize() {
  if (!Wrapper || !Wrapper->Source) return {0, 0};
  const TSize size = Wrapper->GetFrameSize();
  return {static_cast<float>(size.cx), static_cast<float>(size.cy)};
}

// --- the clip

void TKyvVideo::DetachExtractor() {
  // Given back before the references go: once the host no longer lists the wrapper no other
  // slide can reach it, and its last reference here stops its extractor.
  if (FWrapperHost && Wrapper) FWrapperHost->ReleaseExtractor(Wrapper.Get());
  // Counted off before the reference goes, so that the entry is never handed out once its
  // last user may be letting go of it.
  if (Clip && Clip->Wrapper) Clip->Wrapper->ReleaseClip(Clip.Get());
  Clip.Reset();
  // This reference is often the wrapper's last: stopping its extractor would hold the slide
  // change that let go of this object (on the GUI thread, a frame or more).
  if (FWrapperHost && Wrapper && FWrapperHost->Retire) FWrapperHost->Retire(Wrapper.Detach());
  Wrapper.Reset();
  FWrapperHost.Reset();
}

void TKyvVideo::AttachExtractor() {
  ReleaseHeldFrame();
  TKyvSlideHost* host = GetHost();
  auto* slide = Parent ? dynamic_cast<TKyvSlide*>(GetSlide()) : nullptr;
  const std::u16string id = ClipGUID.empty() ? ByteStrToUnicode(Name) : ClipGUID;
  std::u16string key = IntToText(slide ? slide->Serial : 0) + u":" + id;
  // The slide's number is its pass, the same for every slide of one pass, while a name is only
  // unique on its own slide: objects named alike on two slides of a pass would share one
  // extractor and pull it to their different times in turn, so that neither slide ever gets
  // ready. The slide's index keeps them apart. A clip-table entry maps the show's time to one
  // video time on every slide, so its objects go on sharing across the slides of a pass.
  if (ClipGUID.empty()) key += u":" + IntToText(slide ? slide->SlideIndex : -1);
  // The new wrapper is taken before the old one is given back, so that one still in use here
  // is not let go of and opened again.
  TRef<TExtractorWrapper> wrapper;
  TRef<TKyvSlideHost> wrapperHost;
  if (host) {
    TRef<TAbstractExtractorWrapper> taken =
        host->AcquireExtractor(key, [host, &key] { return MakeRef<TExtractorWrapper>(host, key); });
    wrapper = TRef<TExtractorWrapper>(dynamic_cast<TExtractorWrapper*>(taken.Get()));
    if (wrapper)
      wrapperHost = TRef<TKyvSlideHost>(host);
    else
      host->ReleaseExtractor(taken.Get());
  }
  if (!wrapper) wrapper = MakeRef<TExtractorWrapper>(host, key);
  DetachExtractor();
  Wrapper = std::move(wrapper);
  FWrapperHost = std::move(wrapperHost);
  if (ClipGUID.empty()) {
    Clip.Reset();
  } else {
    Clip = Wrapper->AcquireClip();
  }
}

void TKyvVideo::SetFileName(const std::u16string& name) {
  if (!Wrapper) AttachExtractor();
  if (Clip)
    Clip->SetFileName(name);
  else
    Wrapper->OpenFile(name);
  auto* slide = Parent ? GetSlide() : nullptr;
  if (ImageIndex != NoImageIndex && slide) {
    const std::u16string clipId = Wrapper->ClipId;
    const std::int32_t index = ImageIndex;
    FindVideo(
        slide,
        [&](TKyvVideo* v) {
          if (v->ClipGUID == clipId || v->ImageIndex == index) {
            v->UpdateGeometry();
            if (v->Props) v->UpdateTransform(false);
          }
          return false;
        },
        0);
  } else {
    UpdateGeometry();
  }
  Duration = Wrapper->VideoLength();
  Placeholder.Reset();
  if (Wrapper->LoadState != TVideoLoadState::Opened) {
    Placeholder = MakePlaceholder(name, Wrapper->LoadState == TVideoLoadState::LoadError, true);
    if (Placeholder)
      SetSize({static_cast<float>(Placeholder->Params.Size.cx),
               static_cast<float>(Placeholder->Params.Size.cy)});
  }
}

void TKyvVideo::SetLoadFromDisk(bool value) {
  if (!Wrapper) AttachExtractor();
  if (Clip)
    Clip->SetLoadFromDisk(value);
  else
    Wrapper->LoadFromDisk = value;
}

void TKyvVideo::SetDuration(double value) {
  Duration = value;
  if (Clip) {
    Clip->SetDuration(value);
  } else if (Wrapper) {
    const double length = Wrapper->VideoLength();
    if (value < 0 || value > length) Duration = length;
  }
}

void TKyvVideo::SetStartVideoTime(double value) {
  StartVideoTime = value;
  if (Clip) {
    Clip->SetStartVideoTime(value);
  } else if (Wrapper) {
    const double length = Wrapper->VideoLength();
    if (value < 0 || value > length) StartVideoTime = 0;
  }
}

void TKyvVideo::SetBorderParams(const TBorderParams& value) {
  ContentChanged = true;
  if (EqualBorderParams(BorderParams, value)) return;
  BorderParams = value;
  UpdateGeometry();
}

void TKyvVideo::SetChromaKey(const TVideoChromaKey& value) {
  ChromaKey = value;
  ContentChanged = true;
}

void TKyvVideo::SetAntialiasedBorder(bool value) {
  if (AntialiasedBorder == value) return;
  AntialiasedBorder = value;
  ContentChanged = true;
}

// --- keys

void TKyvVideo::ReadParams(TKyvObjectProps* props) {
  auto item = [props](std::u16string_view key) { return props->FindItem(key); };
  const bool reload = Wrapper != nullptr;
  TKyvSlideHost* host = GetHost();
  // The common keys come last, but a clip without a GUID is known by the object's name.
  Name = props->Name;
  ClipGUID = props->ReadStringDef(u"ClipGUID", u"");
  if (!ClipGUID.empty()) {
    TIniList* tracks = host && host->FindSection ? host->FindSection(u"Tracks") : nullptr;
    if (!FindVideoClip(tracks, ClipGUID)) ClipGUID.clear();
  }
  Mute = TIniItem::ReadBool(item(u"Mute"), false);
  AutoRotate = TIniItem::ReadBool(item(u"AutoRotate"), false);
  StartTime = TIniItem::ReadFloat(item(u"StartKYVTime"), 0.0);
  FPSMultiplier = TIniItem::ReadFloat(item(u"FPSMultiplier"), 1.0);
  const std::u16string id = ClipGUID.empty() ? ByteStrToUnicode(Name) : ClipGUID;
  if (!reload || (Wrapper && Wrapper->ClipId != id)) AttachExtractor();
  if (Clip) {
    if (reload) Clip->ReadClip();
    SetFileName(Clip->Wrapper ? Clip->Wrapper->FileName : std::u16string());
    Duration = TIniItem::ReadFloat(item(u"Duration"), 0.0);
    StartVideoTime = TIniItem::ReadFloat(item(u"StartVideoTime"), 0.0);
  } else {
    SetLoadFromDisk(TIniItem::ReadBool(item(u"LoadFromDisk"), false));
    SetFileName(props->ReadStringDef(u"FileName", u""));
    SetDuration(TIniItem::ReadFloat(item(u"Duration"), 0.0));
    SetStartVideoTime(TIniItem::ReadFloat(item(u"StartVideoTime"), 0.0));
  }
  SetAntialiasedBorder(TIniItem::ReadBool(item(u"Antialiased"),
                                          TIniItem::ReadBool(item(u"AntialiasedBorder"), true)));

  TBorderParams border = DefaultBorderParams;
  border.EnableBorder = TIniItem::ReadBool(item(u"EnableBorder"), DefaultBorderParams.EnableBorder);
  border.EnableCrop = TIniItem::ReadBool(item(u"EnableCrop"), DefaultBorderParams.EnableCrop);
  border.EnableAspect = TIniItem::ReadBool(item(u"EnableAspect"), DefaultBorderParams.EnableAspect);
  border.BorderWidth = static_cast<float>(
      TIniItem::ReadFloat(item(u"BorderWidth"), DefaultBorderParams.BorderWidth));
  border.BorderColor = ReadIniColor(item(u"BorderColor"), DefaultBorderParams.BorderColor);
  if (border.EnableBorder && !ColorConversionDisabled.load(std::memory_order_relaxed)) {
    const TFColor stored{static_cast<std::uint8_t>(border.BorderColor & 0xFF),
                         static_cast<std::uint8_t>((border.BorderColor >> 8) & 0xFF),
                         static_cast<std::uint8_t>((border.BorderColor >> 16) & 0xFF)};
    TFColor shown = stored;
    ConvertColorToProfile(host ? host->ColorProfile.Get() : nullptr, shown, stored);
    border.BorderColor = (border.BorderColor & 0xFF000000u) |
                         (static_cast<TColorARGB>(shown.R) << 16) |
                         (static_cast<TColorARGB>(shown.G) << 8) | shown.B;
  }
  TFloatRect crop{};
  ReadIniFloatRect(crop, item(u"CropRect"), TFloatRect{});
  float m[4] = {crop.left, crop.top, crop.right, crop.bottom};
  if (AutoRotate) {
    // The margins turn with the picture: a quarter turn starts the list one side later.
    const std::int32_t rotation = SourceRotation();
    const std::int32_t shift = rotation == 90 ? 1 : rotation == 180 ? 2 : rotation == 270 ? 3 : 0;
    const float old[4] = {m[0], m[1], m[2], m[3]};
    for (int i = 0; i < 4; ++i) m[i] = old[(i + shift) % 4];
  }
  border.CropLeft = m[0];
  border.CropTop = m[1];
  border.CropRight = m[2];
  border.CropBottom = m[3];
  border.Aspect = static_cast<float>(TIniItem::ReadFloat(item(u"Aspect"), 0.0));
  border.Zoom = 100;
  border.OffsetX = 0;
  border.OffsetY = 0;
  SetBorderParams(border);
  ReadBorderParams = border;

  const std::int32_t deinterlace =
      TIniItem::ReadIndexOf(item(u"DeinterlaceType"), DeinterlaceNames, true, 0);
  DeinterlaceType =
      static_cast<std::uint8_t>(deinterlace >= 0 && deinterlace <= 3 ? deinterlace : 0);
  WaitForConvert = TIniItem::ReadBool(item(u"WaitForConvert"), false);
  TVideoChromaKey key;
  key.Enabled = TIniItem::ReadBool(item(u"ChromaEnable"), false);
  T3DPoint keyColor{0, 0, 0};
  ReadIniFloat3(keyColor, item(u"Chromakey"), keyColor);
  key.KeyColor[0] = keyColor.x;
  key.KeyColor[1] = keyColor.y;
  key.KeyColor[2] = keyColor.z;
  key.Delta = static_cast<float>(TIniItem::ReadFloat(item(u"ChromaDelta"), 0.0));
  SetChromaKey(key);

  ImageIndex = TIniItem::ReadInteger(item(u"ImageIndex"), NoImageIndex);
  if (Props) Props->ApplyAspect(GetContentSize());
  TKyvObject::ReadParams(props);
}

// --- time

double TKyvVideo::VideoTimeAt(double t) {
  const double s = GetStartTime();
  const double m = GetFPSMultiplier();
  const double v = GetStartVideoTime();
  const double d = GetDuration();
  double e = 0;
  if (Clip) {
    TKyvSlideBase* slide = Parent ? GetSlide() : nullptr;
    e = (slide ? slide->Start : 0) - Clip->SyncPos;
  }
  const double sp = s - e;
  const double g = std::abs(e) >= 1e-5 ? sp : std::max(sp, Props ? Props->GetDeltaTime(0) : 0.0);
  if (t < g) return v;
  if (t <= sp + d / m) return m * (t - sp) + v;
  return v + d;
}

double TKyvVideo::CurrentVideoTime() {
  return VideoTimeAt(Props ? Props->LastTime : 0.0);
}

void TKyvVideo::UpdateAtTime(double t, bool recursive) {
  TKyvSlideBase* slide = Parent ? GetSlide() : nullptr;
  const bool moved = Props && t != Props->LastTime + (slide ? slide->Start : 0);
  TKyvObject::UpdateAtTime(t, recursive);
  // A step of time changes the picture through the frame only (the object's own movement is
  // told by its transform): a held frame that stays the frame of the new time would draw the
  // same pixels again (a 25 fps clip was drawn and presented 33 times a second on Xvfb). Without
  // a held frame the next draw may take one; a frame of two fields shows the other field from
  // the middle of its interval on.
  if (moved && (!HeldFrame.Image.Image || ShowsFields())) TransformChanged = true;
  // A frame is held until playback stops, but a playing engine never stops its slides between
  // frames: a held frame that is no longer the frame of the new time goes back now, so that the
  // next draw takes the new one. Every object of the slide is updated before any draws, so a
  // frame shared by several objects is free again by then.
  // A frame taken while the exact one was still being decoded goes back the same way.
  if (HeldFrame.Image.Image && Wrapper && Wrapper->Extractor) {
    const std::int32_t index = Wrapper->Extractor->FrameIndexAt(CurrentVideoTime());
    if (index != HeldFrame.AskedIndex || index != HeldFrame.FrameIndex) {
      TransformChanged = true;
      ReleaseHeldFrame();
    }
  }
}

bool TKyvVideo::IsChanged() {
  // A draw that had no frame of its time (the decoder was late) is done again once that frame
  // has come on the decoding thread, also while the time stands still: the slide then updates
  // the object, which lets go of the frame that stood in.
  if (FFrameAwaited && Wrapper && Wrapper->Extractor &&
      Wrapper->Extractor->HasFrame(Wrapper->Extractor->FrameIndexAt(CurrentVideoTime()))) {
    FFrameAwaited = false;
    TransformChanged = true;
  }
  return TKyvObject::IsChanged();
}

std::uint8_t TKyvVideo::FieldMode() const {
  std::uint8_t field = DeinterlaceType;
  if (field == 0 && Wrapper && Wrapper->Source) {
    const TVideoParams& params = Wrapper->Source->Params;
    field = !params.DecoderFlags[0] ? 1 : params.DecoderFlags[1] ? 2 : 3;
  }
  KYV_ASSERT(field <= 3, "KyvVideoObject: field mode outside 0..3");
  return field;
}

bool TKyvVideo::ShowsFields() const {
  return FieldMode() != 1;
}

// --- geometry

void TKyvVideo::UpdateGeometry() {
  if (!Wrapper || !Wrapper->Source) return;
  const TSize size = Wrapper->GetFrameSize();
  const double w = size.cx, h = size.cy;
  switch (Wrapper->Source->Params.AspectClass) {
    case 0:
      PixelAspect = 1.0;
      break;
    case 1:
      if (w > 0) PixelAspect = h * 1.333333 / w;
      break;
    case 2:
      if (w > 0) PixelAspect = h * 1.777778 / w;
      break;
    default:
      break;
  }
  float border = 0;
  ContentRect = ComputeContentRect(BorderParams, size, static_cast<float>(PixelAspect), border);
  ContentSize = {static_cast<float>(2 * border + FloatRectWidth(ContentRect) * PixelAspect),
                 2 * border + FloatRectHeight(ContentRect)};
  const bool turned = QuarterTurned() && ContentSize.x > 0;
  if (turned) ContentSize = {ContentSize.y * ContentSize.y / ContentSize.x, ContentSize.y};
  SetSize(ContentSize);
  BorderInset = border;
  // One inset serves both directions; the turned picture's is the horizontal one.
  if (turned && ContentSize.y > 0) BorderInset = border * ContentSize.x / ContentSize.y;
}

// --- frames

void TKyvVideo::ReleaseHeldFrame() {
  if (!HeldFrame.Image.Image) return;
  if (Wrapper) Wrapper->ReleaseFrame();
  HeldFrame = {};
}

void TKyvVideo::PrepareFrame(T3DDrawer* drawer, double t1, double t2) {
  if (!Wrapper || !(GetDuration() > 0)) return;
  Wrapper->EnsureFrameImages(drawer);
  Wrapper->RequestFrame(VideoTimeAt(Clip ? t2 : t1), true);
  TKyvObject::PrepareFrame(drawer, t1, t2);
}

std::int32_t TKyvVideo::GetReadyState(T3DDrawer* drawer, double t) {
  std::int32_t own = ReadyNone;
  if (Wrapper) {
    Wrapper->EnsureFrameImages(drawer);
    TKyvSlideBase* slide = Parent ? GetSlide() : nullptr;
    const double end = slide ? slide->End - slide->Start : 0;
    if (GetDuration() < 10 || (Clip && (t < 0 || t > end))) {
      own = ReadyAll;
    } else {
      const double vt = VideoTimeAt(t);
      // A held frame other than the one of t (taken while that was still being decoded, or
      // before a paused show was moved) keeps one of the extractor's two images, so the frame of
      // t and the next could never both be decoded; and while the show stands still, nothing
      // else lets it go. It goes back now; the next draw takes the frame of t.
      if (HeldFrame.Image.Image && Wrapper->Extractor &&
          HeldFrame.FrameIndex != Wrapper->Extractor->FrameIndexAt(vt)) {
        TransformChanged = true;
        ReleaseHeldFrame();
      }
      own = Wrapper->FrameReadyState(vt);
    }
  }
  return CombineReadyStates(own, TKyvObject::GetReadyState(drawer, t));
}

void TKyvVideo::StopPlayback() {
  if (HeldFrame.Image.Image) {
    const double rate = Wrapper && Wrapper->Source ? Wrapper->Source->Params.FrameRate : 0;
    TransformChanged =
        std::abs(HeldFrame.FrameIndex - HeldFrame.AskedIndex) > std::ceil(rate / DisplayRate);
    ReleaseHeldFrame();
  }
  TKyvObject::StopPlayback();
}

TSysBitmap* TKyvVideo::GetPicture() {
  if (!Wrapper || !Wrapper->Source) return nullptr;
  TKyvSlideHost* host = GetHost();
  return GetVideoColorTable(Wrapper->Source->Params.Flag != 0,
                            host ? host->ColorProfile.Get() : nullptr);
}

// --- drawing

void TKyvVideo::Draw(T3DDrawer* drawer) {
  try {
    DrawContent(drawer);
  } catch (const std::exception& e) {
    // A frame that could not be had costs this object its picture for one draw.
    LogWrite(u"Video object draw failed: " + ByteStrToUnicode(TByteString(e.what())));
  } catch (...) {
    LogWrite(u"Video object draw failed");
  }
  CommitState(false);
  for (auto& child : Children) drawer->DrawItem(child.Get());
}

void TKyvVideo::UpdateShadow(T3DDrawer*) {
  if (!ShadowEnable || !(Size.x > 0) || !(Size.y > 0)) return;
  TShadowParams& p = ShadowParams;
  p.SetGradStart(255);
  p.SetGradEnd(255);
  p.SetGradKind(8);
  p.SetRect(TFloatRect{0, 0, Size.x - 2 * BorderInset, Size.y - 2 * BorderInset});
  p.SetMipLevel(0);
  p.SetMargin({BorderInset, BorderInset});
  p.SetFillAlpha(static_cast<std::uint8_t>(BorderParams.BorderColor >> 24));
  p.Is3D = ThreeDShadow;
  if (Shadow && Shadow->Equals(p)) return;
  TKyvSlideHost* host = GetHost();
  TFileAccessor* accessor = host ? host->Accessor.Get() : nullptr;
  Shadow = accessor ? NewRectShadow(p, accessor) : TRef<TShadow>();
}

void TKyvVideo::DrawContent(T3DDrawer* drawer) {
  const bool skip = !Visible || !IsVisibleSide() || Hidden || GetOpacity() == 0.0f;
  const bool usable = Wrapper && Wrapper->Source && GetDuration() > 0;
  if (usable) {
    Wrapper->EnsureFrameImages(drawer);
    const double vt = CurrentVideoTime();
    if (!HeldFrame.Image.Image) {
      TKyvSlideBase* slide = Parent ? GetSlide() : nullptr;
      if (CaptureMode != 0 || (slide && slide->CaptureMode != 0)) Wrapper->RequestFrame(vt, true);
      Wrapper->AcquireFrame(vt, DisplayRate, HeldFrame.Image);
      HeldFrame.AskedIndex = Wrapper->Extractor->FrameIndexAt(vt);
      HeldFrame.FrameIndex = HeldFrame.Image.Held;
      FFrameAwaited = HeldFrame.FrameIndex != HeldFrame.AskedIndex;
    }
  }
  if (skip) return;
  UpdateShadow(drawer);
  if (ShadowEnable && Shadow) {
    T3DPoint corners[4];
    GetCorners(corners, 0);
    Shadow->Scale = std::sqrt(
        std::max(0.0f, FloatRectWidth(Shadow->Params.Rect) * FloatRectHeight(Shadow->Params.Rect)));
    Shadow->Draw(drawer, corners[0], {0, 0}, Minus(corners[1], corners[0]),
                 Minus(corners[3], corners[0]), ShadowDistance, static_cast<float>(ShadowAngle),
                 GetOpacity() * ShadowOpacity / 100.0f, DisplayShadowColor);
  }
  if (usable && HeldFrame.Image.Image && ContentSize.x > 0 && ContentSize.y > 0) {
    const TVideoParams& params = Wrapper->Source->Params;
    double from = 0, to = 0;
    Wrapper->FrameTimes(HeldFrame.FrameIndex, from, to);
    const bool early = (from + to) / 2 > CurrentVideoTime();
    TVideoDrawParams record;
    record.Opacity = IsNestedOpacity() ? 100.0f : GetOpacity();
    record.Antialias = AntialiasedBorder ? 1 : 0;
    record.Region = ContentRect;
    const std::uint8_t field = FieldMode();
    record.Deinterlace = field == 1 ? 0 : field == 2 ? (early ? 1 : 2) : (early ? 2 : 1);
    record.ChromaKey = ChromaKey.Enabled ? 1 : 0;
    record.KeyU = ChromaKey.KeyColor[1];
    record.KeyV = ChromaKey.KeyColor[2];
    record.KeyTolerance = ChromaKey.Delta;
    TColorGradeInfo grade;
    if (!IsNestedColorisation()) GetColorGrade(grade, drawer);
    record.GradeBlend = grade.Blend;
    record.GradeTableA = grade.TableA;
    record.GradeTableB = grade.TableB;
    record.GradeMode = grade.Mode;

    const double sx = Size.x / ContentSize.x, sy = Size.y / ContentSize.y;
    T3DPoint edgeX = Scaled(Frame.A1, sx), edgeY = Scaled(Frame.A2, sy);
    const std::int32_t rotation = AutoRotate ? params.Extra : 0;
    if (rotation == 90 || rotation == 270) {
      const T3DPoint oldX = edgeX;
      edgeX = Scaled(edgeY, ContentSize.y / ContentSize.x);
      edgeY = Scaled(oldX, -ContentSize.x / ContentSize.y);
    }
    if (rotation == 180 || rotation == 270) {
      edgeX = Scaled(edgeX, -1);
      edgeY = Scaled(edgeY, -1);
    }
    if (BorderParams.EnableBorder) {
      drawer->DrawImageBorder(Frame, {-ContentOffset.x, -ContentOffset.y},
                              {BorderInset, BorderInset}, Size, BorderParams.BorderColor,
                              GetOpacity(), AntialiasedBorder);
      // The border's boxes reach the device before the frame's quad, whatever the screen still
      // holds back.
      FlushPendingDrawing(drawer);
    }
    double ox = ContentOffset.x / sx, oy = ContentOffset.y / sy;
    if (BorderParams.EnableBorder) {
      ox += BorderInset / sx;
      oy += BorderInset / sy;
    }
    if (rotation == 90 || rotation == 270) {
      const double hx = ContentSize.x / 2, hy = ContentSize.y / 2;
      ox += hx;
      oy += hy;
      const double nx = oy / ContentSize.y * ContentSize.x, ny = ox / ContentSize.x * ContentSize.y;
      ox = nx - hx;
      oy = ny - hy;
    }
    const TFloatPoint origin{static_cast<float>(ContentRect.left - ox),
                             static_cast<float>(ContentRect.top - oy)};
    drawer->DrawVideo(HeldFrame.Image.Image.Get(), Frame.Origin, origin, edgeX, edgeY, record);
    return;
  }
  if (Placeholder)
    drawer->DrawImage(Placeholder.Get(), Frame.Origin, {-ContentOffset.x, -ContentOffset.y},
                      Frame.A1, Frame.A2, DefaultPictureParams);
}

void KyvVideoObjectInitialization() {
  static std::once_flag once;
  std::call_once(once, [] {
    NextVideoFactory.store(KyvObjectFactoryHook.exchange(&MakeVideoObject),
                           std::memory_order_release);
    NextMainPicture.store(FindMainPictureHook.exchange(&VideoMainPicture),
                          std::memory_order_release);
    NextPictureByIndex.store(FindPictureByIndexHook.exchange(&VideoPictureByIndex),
                             std::memory_order_release);
  });
}

}  // namespace kyv
