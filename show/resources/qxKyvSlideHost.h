// The slide host: one per show, shared by all its slides. It owns the generators of the
// pictures a show does not store as files (shadows, preset masks, text pictures, button skins)
// and answers their names through its key dispatcher, registered on the show's file source, so
// that the file accessor caches generated pictures like decoded files. It also keeps the video
// frame extractors by key and the callbacks through which objects reach the slide production.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"

namespace kyv {

class TBitmapStore;
class TCallbackHandle;
class TColorProfile;
class TFileAccessor;
class TFileSource;
class TImage;
class TIniSection;
class TKyvObject;
class TKyvSlideHost;
class TMaskGenerator;
class TTextProducer;

// A video frame extractor shared by the objects that show one clip; the host finds it by Key.
class TAbstractExtractorWrapper : public TRefObject {
 public:
  std::u16string Key;

 private:
  friend class TKyvSlideHost;
  // The objects that took the wrapper through AcquireExtractor and have not given it back;
  // guarded by the host's extractor lock.
  std::int32_t FUsers = 0;
};

// Pictures of keys whose generators live in units built on top of this one ("CustomBtn:",
// "Button: ", "Text: "). Those units install them at start-up; while one is missing its key
// answers nil.
using THostKeyGenerator = TRef<TImage> (*)(TKyvSlideHost* host, const std::u16string& name);
// The glyph pictures of a text picture's store, in text order; false when the store holds none
// (it is not a text picture drawn glyph by glyph).
using TGlyphPicturesFunc = bool (*)(TBitmapStore* store, std::vector<TRef<TImage>>& glyphs);
// Hands the show's identity text to the glyph cache, which empties itself when it changes.
using TShowIdentityFunc = void (*)(const std::u16string& text);
// Told about every host made and about to go, so that a unit can attach its per-show state.
using THostNotifyFunc = void (*)(TKyvSlideHost* host);

struct TSlideHostHooks {
  std::atomic<THostKeyGenerator> CustomButton{nullptr};
  std::atomic<THostKeyGenerator> Button{nullptr};
  std::atomic<THostKeyGenerator> Text{nullptr};
  std::atomic<TGlyphPicturesFunc> GlyphPictures{nullptr};
  std::atomic<TShowIdentityFunc> ShowIdentity{nullptr};
  std::atomic<THostNotifyFunc> Created{nullptr};
  std::atomic<THostNotifyFunc> Disposing{nullptr};
};
extern TSlideHostHooks SlideHostHooks;

class TKyvSlideHost : public TRefObject {
 public:
  using TGetSlideSize = std::function<TSize()>;
  using TFindSection = std::function<TIniSection*(const std::u16string& name)>;
  using TGetEffectResource = std::function<TRef<TImage>(std::int32_t index)>;
  using TObjectCallback = std::function<bool(TKyvObject* object)>;

  // Per-show state of the button units (presets and skins, faces from parameter strings); made
  // and read by those units through the Created hook.
  TRef<TRefObject> ButtonHost;
  TRef<TRefObject> ButtonGenerator;
  TRef<TMaskGenerator> MaskGenerator;
  // Slide size in pixels (required).
  TGetSlideSize GetSlideSize;
  // Pictures of the current slide effect (optional).
  TGetEffectResource GetEffectResource;
  // This host's registration on the accessor's source.
  TRef<TCallbackHandle> Provider;
  std::int32_t SlideCount = 0;
  // Image objects multiply their pixel size by it when choosing mip levels.
  double PixelScale = 0;
  TSize ScreenSize{1920, 1080};
  TRef<TFileAccessor> Accessor;
  bool OwnsAccessor = false;
  // Prefix of button skin names.
  std::u16string ButtonFolder;
  // Renders the "TextWithSize:" pictures; used under TextLock only.
  TRef<TTextProducer> TextProducer;
  // Asked when an object requests an update.
  TObjectCallback ObjectCallback;
  // Project sections by name (required).
  TFindSection FindSection;
  // Display profile that object colours are converted to.
  TRef<TColorProfile> ColorProfile;
  // Decoding options handed to the frame sources of video clips.
  bool AllowHardware = false;
  bool AllowThreads = false;
  // Takes over one reference of an object whose last release is slow (a video clip's wrapper
  // stops its decoding thread, waits for it and frees its frame images) and lets go of it away
  // from the threads that play and load the show. Unset, the caller releases it. Set before the
  // host is shared with another thread.
  std::function<void(TRefObject* object)> Retire;

  // With ownsAccessor the host takes over the caller's reference to the accessor, otherwise it
  // adds one of its own. getSlideSize and findSection must be set (assertion).
  TKyvSlideHost(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& buttonFolder,
                TGetSlideSize getSlideSize, TFindSection findSection,
                TGetEffectResource getEffectResource = {});

  // The wrapper with exactly that key (case-sensitive), or nil.
  TRef<TAbstractExtractorWrapper> FindExtractor(const std::u16string& key);
  void AddExtractor(TAbstractExtractorWrapper* wrapper);
  void RemoveExtractor(TAbstractExtractorWrapper* wrapper);
  // The listed wrapper with that key, or the one make gives, listed now, when there is none;
  // either way counted as used once more. Finding and counting are one step, so that a wrapper
  // given back by its last user on another thread at the same time is either still found and
  // kept, or already gone and made anew. Every call is matched by one ReleaseExtractor.
  TRef<TAbstractExtractorWrapper> AcquireExtractor(
      const std::u16string& key, const std::function<TRef<TAbstractExtractorWrapper>()>& make);
  // One use of an acquired wrapper less. The last takes it off the list, so that its extractor
  // goes with the last reference its users hold instead of staying until the show closes.
  void ReleaseExtractor(TAbstractExtractorWrapper* wrapper);

  // The generators' progress callback: cancel when the load-yield function says stop.
  void HostYield(float progress, bool& cancel);
  // A button skin picture: the name's separators made those of ButtonFolder, then fetched as
  // ButtonFolder followed by the name.
  TRef<TImage> LoadButtonImage(const std::u16string& name);
  // True the first time a damaged piece of the show (a block of its document) is named here:
  // a fault a show's slides meet each time they are loaded is logged once per show. Any thread.
  bool FirstReport(const void* piece);

  // The provider registered on the source: the generated picture for a resource key, or nil
  // for names that are no key (the accessor then loads them as files).
  static TRef<TImage> DispatchKey(void* host, TFileSource* source, const std::u16string& name);

 protected:
  ~TKyvSlideHost() override;
  void Dispose() override;

 private:
  TRef<TImage> MakeTextWithSize(const std::u16string& name);
  TRef<TImage> MakeMask(const std::u16string& name);
  TRef<TImage> MakeShadow(const std::u16string& name);
  TRef<TImage> MakeEffectResource(const std::u16string& name);
  TRef<TImage> MakeSlideEffectBuffer();
  void ReadShowIdentity();

  std::mutex FExtractorsLock;
  // --- protected by FExtractorsLock
  std::vector<TRef<TAbstractExtractorWrapper>> FExtractors;
  // Serialises the requests that share TextProducer.
  std::mutex FTextLock;
  std::mutex FReportedLock;
  std::vector<const void*> FReported;  // protected by FReportedLock
};

}  // namespace kyv
