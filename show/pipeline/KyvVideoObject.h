// One opened video clip of a slide, shared by every video object that shows it: its frame
// source, the extractor that decodes it in the background and the frame the objects draw now.
// Clip entries of the project's clip table ("Tracks") hold a clip's file, timing and caption.
// The video object plays such a clip on a slide in step with the slide time; it never plays
// sound (the show's music player reads the same keys).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/KyvVideoExtractor.h"
#include "show/resources/qxKyvSlideHost.h"

namespace kyv {

class T3DDrawer;
class TImage;
class TShadow;
class TVideoClip2;

enum class TVideoLoadState : std::uint8_t {
  Opened = 0,
  // A stream was opened but no frame source accepts it.
  LoadError = 1,
  NotFound = 2,
};

class TExtractorWrapper : public TAbstractExtractorWrapper {
 public:
  // Lists the wrapper; outlives it (the host's registry and the video objects of its slides
  // hold the wrapper, the host's disposal empties the registry).
  TKyvSlideHost* Host = nullptr;
  TRef<TKyvVideoExtractor> Extractor;
  // Owned by Extractor; nil without one.
  TFrameSource* Source = nullptr;
  // The file as the clip names it, before resolving.
  std::u16string FileName;
  bool LoadFromDisk = false;
  TVideoLoadState LoadState = TVideoLoadState::Opened;
  // The frame taken from the extractor, shared by FrameUsers objects.
  TExtractorPoolItem Frame;
  // The frame index taken last; -2 none.
  std::int32_t LastTaken = ExtractorFrame::None;
  std::int32_t FrameUsers = 0;
  bool ImagesMade = false;
  bool Requested = false;
  // The log has told that the clip decodes short or holds a picture for a frame it cannot
  // decode.
  bool ShortLogged = false;
  // The log has told that the clip's decoder was too slow for a drawing that waited.
  bool LateLogged = false;
  // Clip entries opened on this file, not counted; each adds and removes itself. A slide loading
  // on the loader thread takes one while the GUI thread lets go of a slide that held one: read
  // and change them under ClipsLock only (AcquireClip, ReleaseClip).
  std::vector<TVideoClip2*> Clips;
  std::mutex ClipsLock;
  // The second ":"-separated field of Key.
  std::u16string ClipId;

  // key: the decimal slide number, ":" and the clip id; for a clip known by its object's name,
  // ":" and the slide's index after them.
  TExtractorWrapper(TKyvSlideHost* host, const std::u16string& key);

  // A clip entry for one more video object: the first listed one that has users (and so is
  // alive: its users let go of their references only after ReleaseClip), as it was read, else a
  // new one. Every call is matched by one ReleaseClip before the reference goes.
  TRef<TVideoClip2> AcquireClip();
  void ReleaseClip(TVideoClip2* clip);

  // Opens the name unless it is the file already open.
  void OpenFile(const std::u16string& name);
  // Milliseconds of video; 0 without a source or frame rate.
  double VideoLength() const;
  TSize GetFrameSize() const;
  // Gives the extractor its two frame images, once.
  void EnsureFrameImages(T3DDrawer* drawer);
  void RequestFrame(double videoTime, bool force);
  // The shared frame for the time, taken from the extractor when none is held; every call that
  // gives a frame is matched by one ReleaseFrame. A frame that cannot be decoded, or is not
  // decoded within the extractor's wait bound, gives the nearest decoded one, or no frame (no
  // image) when there is none.
  void AcquireFrame(double videoTime, double displayRate, TExtractorPoolItem& frame);
  void ReleaseFrame();
  void FrameTimes(std::int32_t index, double& startMs, double& endMs) const;
  // 2 ready, 1 this frame but not the next one decoded, 0 not ready; asks for what is missing.
  std::int32_t FrameReadyState(double videoTime);

 protected:
  void Dispose() override;

 private:
  void StopExtractor();
  // A frame other than the one asked for may stand in for it only while the clip plays on.
  bool MayStandIn(std::int32_t held, std::int32_t asked) const;
  // Tells the log, once for the file, that the frame cannot be decoded.
  void LogCannotDecode(std::int32_t frame);
  // Tells the log, once for the file, that a drawing went on without the frame it waited for.
  void LogLate(std::int32_t frame);
};

// One "VideoClip" entry of the project's "Tracks" section, found by the wrapper's ClipId. Shared
// by the video objects of the slides of a pass, which read it on the GUI thread while the loader
// makes further slides: read once when made, and changed only through its setters or a reload of
// its object's keys, neither of which a playing show makes.
class TVideoClip2 : public TRefObject {
 public:
  TKyvSlideHost* Host = nullptr;  // outlives the clip, as for the wrapper
  TRef<TExtractorWrapper> Wrapper;
  double Duration = 0;
  double StartTime = 0;
  double StartVideoTime = 0;
  double FPSMultiplier = 1;
  bool Mute = false;
  std::u16string ClipCaption;
  std::u16string MasterID;
  std::int32_t StartSlideIdx = 0;
  double SyncPos = 0;
  // The video objects that took the entry through AcquireClip; guarded by the wrapper's
  // ClipsLock.
  std::int32_t Users = 0;

  // Joins the wrapper's clips and reads the entry.
  TVideoClip2(TExtractorWrapper* wrapper, TKyvSlideHost* host);

  void ReadClip();
  void WriteClip();
  void SetFileName(const std::u16string& name);
  void SetLoadFromDisk(bool value);
  // Values outside 0 .. the video's length become the length.
  void SetDuration(double value);
  // Values outside 0 .. the video's length become 0.
  void SetStartVideoTime(double value);

 protected:
  void Dispose() override;
};

struct TVideoChromaKey {
  bool Enabled = false;
  float KeyColor[3] = {0, 0, 0};
  float Delta = 0;
};

struct THeldVideoFrame {
  TExtractorPoolItem Image;
  std::int32_t AskedIndex = -2;
  std::int32_t FrameIndex = -2;
};

// The video clip object of a slide. Frames are taken from the wrapper while drawing and kept
// until StopPlayback; a clip that cannot be opened shows a placeholder picture instead.
class TKyvVideo : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  TRef<TVideoClip2> Clip;
  std::u16string ClipGUID;
  double Duration = 0;
  double StartTime = 0;
  double StartVideoTime = 0;
  // Video ms per slide ms; a stored value of 0 or less plays at normal speed.
  double FPSMultiplier = 1;
  bool Mute = false;
  bool AutoRotate = false;
  TRef<TExtractorWrapper> Wrapper;
  double DisplayRate = 60;
  TRef<TShadow> Shadow;
  // 0 "Auto", 1 "Wave", 2 "BobEven", 3 "BobOdd".
  std::uint8_t DeinterlaceType = 0;
  bool AntialiasedBorder = true;
  TVideoChromaKey ChromaKey;
  std::int32_t ImageIndex = static_cast<std::int32_t>(0x80000001u);
  THeldVideoFrame HeldFrame;
  TRef<TImage> Placeholder;
  double PixelAspect = 1;
  bool WaitForConvert = false;
  // The border record as last read, before the key frames' Frame group works on it.
  TBorderParams ReadBorderParams;

  void StopPlayback() override;
  void Draw(T3DDrawer* drawer) override;
  void PrepareFrame(T3DDrawer* drawer, double t1, double t2) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetPicture() override;
  void ReadParams(TKyvObjectProps* props) override;
  void UpdateAtTime(double t, bool recursive) override;
  bool IsChanged() override;
  void SetDefaults() override;
  TFloatPoint GetContentSize() override;
  std::int32_t GetReadyState(T3DDrawer* drawer, double t) override;

  void SetFileName(const std::u16string& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  void SetBorderParams(const TBorderParams& value);
  void SetChromaKey(const TVideoChromaKey& value);
  void SetAntialiasedBorder(bool value);
  // Clip values when a clip is set.
  double GetDuration() const;
  double GetStartTime() const;
  double GetStartVideoTime() const;
  // Never 0 or below: such a stored speed counts as 1.
  double GetFPSMultiplier() const;
  // t in ms from the slide's start.
  double VideoTimeAt(double t);
  double CurrentVideoTime();
  void UpdateGeometry();
  // Takes the slide host's wrapper for this object's clip, or a new one, and gives back the one
  // held before.
  void AttachExtractor();
  // Drops the clip and gives the wrapper back to the host, whose list lets go of it with its
  // last user.
  void DetachExtractor();
  void UpdateShadow(T3DDrawer* drawer);
  std::u16string GetFileName() const;
  std::int32_t SourceRotation() const;

 protected:
  void Dispose() override;

 private:
  void ReleaseHeldFrame();
  bool QuarterTurned() const;
  // 1 for a progressive picture, 2 or 3 for the field drawn first of an interlaced one.
  std::uint8_t FieldMode() const;
  bool ShowsFields() const;

  // The host the wrapper was acquired from, to give it back there; nil for a wrapper made
  // without a host.
  TRef<TKyvSlideHost> FWrapperHost;
  // The last draw took no frame, or another one than that of its time, for want of a decoded
  // one.
  bool FFrameAwaited = false;
};

// Makes video objects for the video type code and answers the picture look-ups for them.
void KyvVideoObjectInitialization();

}  // namespace kyv
