/*
 * Makes the pictures that a show names by key instead of storing them, and keeps the video frame
 * extractors shared by key. The constructor registers DispatchKey on the accessor's file source; a
 * name arriving there is matched by prefix and goes to a Make method, to the mask generator or to
 * a function installed in SlideHostHooks, and null means no picture. The generators call HostYield
 * to learn whether to stop. The extractor list, the text producer and the report list have a mutex
 * each, and Dispose unregisters the provider before it drops the accessor.
 */
#include "show/resources/qxKyvSlideHost.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/draw/SysBilinearUtils.h"
#include "image/store/SysImage.h"
#include "image/store/kvLoadCallBack.h"
#include "show/resources/MaskGenerator.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/values/ParamStrUtils.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

// Constant-initialised: the members are null before any dynamic initialiser runs, so a unit may
// store its function from a static initialiser of its own without losing it later. Null means not
// installed.
TSlideHostHooks SlideHostHooks;

namespace {

// Sides of a "TextWithSize:" canvas come from show data; beyond this they would only cost
// memory (the same bound as preset masks).
constexpr std::int32_t MaxTextCanvasSide = 8192;

bool StartsWith(const std::u16string& name, std::u16string_view key) {
  return name.size() >= key.size() && std::u16string_view(name).substr(0, key.size()) == key;
}

// Detach makes the TRef give up its reference, so the raw pointer has to be taken over by
// whichever function is called. The hook is read into a local once, so the pointer tested is the
// pointer called.
TRef<TImage> WrapBitmap(TRef<TSysBitmap> bitmap, const std::u16string& name) {
  TImageFromBitmapFunc hook = ImageFromBitmapHook;
  TBitmap* raw = bitmap.Detach();
  return hook ? hook(raw, true, name) : ImageFromBitmap(raw, true, name);
}

TFontParams DefaultTextFont() {
  TFontParams font;
  font.Name = u"Arial";
  font.Size = 72;
  font.TextColor = FColor(255, 255, 255);
  return font;
}

// Null when a side is below 1; the callers here pass that on as no picture.
TRef<TSysBitmap> NewBitmap(const TSize& size, TPixelFormat* format) {
  if (size.cx < 1 || size.cy < 1) return nullptr;
  return CreateSysBitmap(size.cx, size.cy, format);
}

}  // namespace

TKyvSlideHost::TKyvSlideHost(TFileAccessor* accessor, bool ownsAccessor,
                             const std::u16string& buttonFolder, TGetSlideSize getSlideSize,
                             TFindSection findSection, TGetEffectResource getEffectResource) {
  KYV_ASSERT(getSlideSize, "TKyvSlideHost: no slide size callback");
  KYV_ASSERT(findSection, "TKyvSlideHost: no section callback");
  KYV_ASSERT(accessor, "TKyvSlideHost: no accessor");
  Accessor = ownsAccessor ? TRef<TFileAccessor>::Adopt(accessor) : TRef<TFileAccessor>(accessor);
  // Accessor has to be set before this, as the registration is made on its Source. The host
  // travels as the plain data pointer that DispatchKey casts back, so Provider must be released
  // while the host still exists.
  Provider = RegisterProvider(Accessor->Source.Get(), &TKyvSlideHost::DispatchKey, this);
  OwnsAccessor = ownsAccessor;
  ButtonFolder = buttonFolder;
  GetSlideSize = std::move(getSlideSize);
  FindSection = std::move(findSection);
  GetEffectResource = std::move(getEffectResource);
  TextProducer = MakeRef<TTextProducer>();
  TextProducer->OnCancel = [this](TTextProducer*, bool& cancel) { HostYield(0, cancel); };
  // The float literal is widened, so the value kept is the float nearest to 1.3333, very slightly
  // off the double 1.3333.
  PixelScale = static_cast<double>(1.3333f);
  MaskGenerator = MakeRef<TMaskGenerator>([this](TRefObject*, bool& stop) { HostYield(0, stop); });
  ReadShowIdentity();
  // Comes last, so that the hook finds the callbacks, the generators and the registration in
  // place.
  if (THostNotifyFunc created = SlideHostHooks.Created.load()) created(this);
}

TKyvSlideHost::~TKyvSlideHost() = default;

void TKyvSlideHost::ReadShowIdentity() {
  std::u16string text;
  if (TRef<TStream> stream = Accessor->OpenStream(u"ExeGUID")) {
    try {
      std::int32_t n = stream->ReadInt32();
      // The length is the file's word: never more characters than the stream still holds.
      const std::int64_t left = stream->GetRemaining();
      // A character takes two bytes, so n is held between 0 and half the bytes left: with 72 bytes
      // left a stored 1000 becomes 36, and a negative length becomes 0.
      n = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(n, 0, std::max<std::int64_t>(left, 0) / 2));
      text.assign(static_cast<std::size_t>(n), u'\0');
      if (n > 0) stream->ReadUnicodeChars(text, 1, n);
    } catch (const Exception& e) {
      GetLog()->Write(u"ExeGUID unreadable: " + UTF8ToUTF16(e.what()));
      text.clear();
    }
  }
  // Called with an empty text when the stream is missing or unreadable, so the receiver still
  // hears of a new host.
  if (TShowIdentityFunc identity = SlideHostHooks.ShowIdentity.load()) identity(text);
}

void TKyvSlideHost::Dispose() {
  // The hook runs first, while the accessor, the generators and the button state are still there
  // for it.
  if (THostNotifyFunc disposing = SlideHostHooks.Disposing.load()) disposing(this);
  ButtonGenerator.Reset();
  ButtonHost.Reset();
  TextProducer.Reset();
  // Before the accessor goes, so that no generated name reaches a host that is gone.
  Provider.Reset();
  MaskGenerator.Reset();
  Accessor.Reset();
  {
    std::lock_guard<std::mutex> guard(FExtractorsLock);
    FExtractors.clear();
  }
  TRefObject::Dispose();
}

TRef<TAbstractExtractorWrapper> TKyvSlideHost::FindExtractor(const std::u16string& key) {
  std::lock_guard<std::mutex> guard(FExtractorsLock);
  for (const auto& wrapper : FExtractors)
    if (wrapper->Key == key) return wrapper;
  return nullptr;
}

// Does not look for a wrapper with the same key; a lookup returns the first one listed. FUsers
// stays as it is, so a listing made here counts as no use.
void TKyvSlideHost::AddExtractor(TAbstractExtractorWrapper* wrapper) {
  if (!wrapper) return;
  std::lock_guard<std::mutex> guard(FExtractorsLock);
  FExtractors.emplace_back(wrapper);
}

void TKyvSlideHost::RemoveExtractor(TAbstractExtractorWrapper* wrapper) {
  // Declared before the guard and so destroyed after it: locals go in reverse order, and the
  // reference is dropped with the mutex already unlocked.
  TRef<TAbstractExtractorWrapper> released;
  std::lock_guard<std::mutex> guard(FExtractorsLock);
  auto it = std::find_if(FExtractors.begin(), FExtractors.end(),
                         [wrapper](const auto& w) { return w.Get() == wrapper; });
  if (it == FExtractors.end()) return;
  // Released after the lock: a wrapper's Dispose may come back to the host.
  released = std::move(*it);
  FExtractors.erase(it);
}

TRef<TAbstractExtractorWrapper> TKyvSlideHost::AcquireExtractor(
    const std::u16string& key, const std::function<TRef<TAbstractExtractorWrapper>()>& make) {
  std::lock_guard<std::mutex> guard(FExtractorsLock);
  TRef<TAbstractExtractorWrapper> wrapper;
  for (const auto& listed : FExtractors)
    if (listed->Key == key) {
      wrapper = listed;
      break;
    }
  if (!wrapper) {
    // Runs with FExtractorsLock held, and that mutex is not recursive, so make must not call the
    // host's extractor methods. A null result lists and counts nothing.
    wrapper = make();
    if (!wrapper) return nullptr;
    FExtractors.push_back(wrapper);
  }
  ++wrapper->FUsers;
  return wrapper;
}

void TKyvSlideHost::ReleaseExtractor(TAbstractExtractorWrapper* wrapper) {
  TRef<TAbstractExtractorWrapper> released;
  std::lock_guard<std::mutex> guard(FExtractorsLock);
  auto it = std::find_if(FExtractors.begin(), FExtractors.end(),
                         [wrapper](const auto& w) { return w.Get() == wrapper; });
  // The count goes down only for a wrapper still listed. With two users the first release brings
  // FUsers from 2 to 1 and stops here; the second reaches 0 and takes the wrapper off.
  if (it == FExtractors.end() || --wrapper->FUsers > 0) return;
  // Released after the lock, as in RemoveExtractor.
  released = std::move(*it);
  FExtractors.erase(it);
}

// The progress value is not used, which is why the callers here pass 0.
void TKyvSlideHost::HostYield(float, bool& cancel) {
  cancel = !LoadYieldCallback(this);
}

TRef<TImage> TKyvSlideHost::LoadButtonImage(const std::u16string& name) {
  const char16_t sep = PathSeparatorOf(ButtonFolder);
  const char16_t other = sep == u'/' ? u'\\' : u'/';
  std::u16string local = name;
  std::replace(local.begin(), local.end(), other, sep);
  // The two strings are joined as they are, so ButtonFolder has to bring its own closing
  // separator.
  return TFileAccessor::GetImage(Accessor.Get(), ButtonFolder + local);
}

bool TKyvSlideHost::FirstReport(const void* piece) {
  std::lock_guard<std::mutex> guard(FReportedLock);
  // Pieces are told apart by address and the pointer is not followed. Search and insertion share
  // one lock, so of two threads naming the same piece just one gets true.
  if (std::find(FReported.begin(), FReported.end(), piece) != FReported.end()) return false;
  FReported.push_back(piece);
  return true;
}

TRef<TImage> TKyvSlideHost::DispatchKey(void* data, TFileSource*, const std::u16string& name) {
  auto* host = static_cast<TKyvSlideHost*>(data);
  auto generator = [host, &name](const std::atomic<THostKeyGenerator>& hook) -> TRef<TImage> {
    THostKeyGenerator make = hook.load();
    return make ? make(host, name) : nullptr;
  };
  // The comparison is case-sensitive and the space after a colon belongs to the key: "Shadow:x"
  // does not reach MakeShadow, "Shadow: x" does.
  if (StartsWith(name, u"CustomBtn:")) return generator(SlideHostHooks.CustomButton);
  if (StartsWith(name, u"Button: ")) return generator(SlideHostHooks.Button);
  if (StartsWith(name, u"Shadow: ")) return host->MakeShadow(name);
  if (StartsWith(name, u"Text: ")) return generator(SlideHostHooks.Text);
  if (StartsWith(name, u"Mask: ")) return host->MakeMask(name);
  if (StartsWith(name, MaskKeyPrefix)) {
    TMaskParams params;
    ParseMaskKey(params, name);
    return host->MaskGenerator ? host->MaskGenerator->Generate(params) : nullptr;
  }
  if (StartsWith(name, u"SlideEffectBuffer:")) return host->MakeSlideEffectBuffer();
  if (StartsWith(name, u"EffectResource:")) return host->MakeEffectResource(name);
  if (StartsWith(name, u"TextWithSize:")) return host->MakeTextWithSize(name);
  return nullptr;
}

TRef<TImage> TKyvSlideHost::MakeShadow(const std::u16string& name) {
  auto generator =
      MakeRef<TShadowGenerator>([this](TRefObject*, bool& cancel) { HostYield(0, cancel); });
  TShadowParams params;
  ParseShadowKey(params, name);
  if (params.PerGlyph) {
    TRef<TImage> picture = TFileAccessor::GetImage(Accessor.Get(), params.Name);
    std::vector<TRef<TImage>> glyphs;
    TGlyphPicturesFunc glyphPictures = SlideHostHooks.GlyphPictures.load();
    // When the picture does not load, the hook is not installed or it reports no glyphs, control
    // falls through to GenerateShadowImage.
    if (picture && glyphPictures && glyphPictures(picture->Store.Get(), glyphs)) {
      std::vector<TImage*> list;
      list.reserve(glyphs.size());
      // The list carries bare pointers; glyphs holds the references and has to live until
      // GenerateShadowList returns.
      for (const auto& glyph : glyphs) list.push_back(glyph.Get());
      return GenerateShadowList(generator.Get(), params, list);
    }
  }
  return GenerateShadowImage(generator.Get(), params, Accessor.Get());
}

TRef<TImage> TKyvSlideHost::MakeMask(const std::u16string& name) {
  TRef<TImage> picture =
      TFileAccessor::GetImage(Accessor.Get(), name.substr(std::u16string_view(u"Mask: ").size()));
  if (!picture) return nullptr;
  TBitmap* source = picture->GetBitmap();
  if (!source) return nullptr;
  TRef<TSysBitmap> mask = NewBitmap({source->Width, source->Height}, PixelFormatA8R8G8B8);
  if (!mask) return nullptr;
  mask->CopyFrom(source);
  // A picture without real transparency is read as a grey mask.
  const bool hasAlpha = source->PixelFormat && source->PixelFormat->HasAlpha;
  if (!hasAlpha || IsBitmapOpaque(mask.Get())) AlphaFromMaxChannel(mask.Get());
  picture.Reset();
  return WrapBitmap(std::move(mask), name);
}

TRef<TImage> TKyvSlideHost::MakeSlideEffectBuffer() {
  TRef<TSysBitmap> buffer = NewBitmap(GetSlideSize(), PixelFormatR8G8B8);
  if (!buffer) return nullptr;
  return WrapBitmap(std::move(buffer), u"zaglushka for slide-effect buffer");
}

TRef<TImage> TKyvSlideHost::MakeEffectResource(const std::u16string& name) {
  const std::size_t at = std::u16string_view(u"EffectResource:").size();
  // One digit is read, so the index runs from 0 to 9. Without a digit there, or without the
  // optional callback, there is no picture.
  if (name.size() <= at || name[at] < u'0' || name[at] > u'9' || !GetEffectResource) return nullptr;
  TRef<TImage> picture = GetEffectResource(name[at] - u'0');
  if (!picture) return nullptr;
  TBitmap* source = picture->Store->GetBitmap(0, PixelFormatR8G8B8, TSysBitmap::ClassRef());
  TRef<TSysBitmap> bitmap = NewBitmap(GetSlideSize(), PixelFormatR8G8B8);
  if (!source || !bitmap) return nullptr;
  BilinearStretch(bitmap.Get(), source);
  picture.Reset();
  return WrapBitmap(std::move(bitmap), u"effect resource");
}

TRef<TImage> TKyvSlideHost::MakeTextWithSize(const std::u16string& name) {
  std::u16string text;
  TSize size;
  ParseTextWithSizeKey(name, text, size);
  const std::int32_t w = size.cx;
  const std::int32_t h = size.cy;
  // An authored size that cannot be drawn gives no picture, like any name that cannot be made.
  if (w < 1 || h < 1 || w > MaxTextCanvasSide || h > MaxTextCanvasSide) return nullptr;

  TRef<TImage> picture;
  {
    // One producer serves the whole show: requests from the loader and the GUI thread take
    // turns.
    std::lock_guard<std::mutex> guard(FTextLock);
    TRef<TSimpleVectorText> vector = CreateVectorText(DefaultTextFont(), {text});
    if (!vector) return nullptr;
    TextProducer->SetVectorText(vector.Get(), true);
    const TPoint measured = GetVectorTextSize(vector.Get(), 1.0f, 0);
    const double tw = measured.x;
    const double th = measured.y;
    // The largest scale that keeps the text within 90% of the width and 20% of the height. On a
    // 1000 by 500 canvas the limits are 900 and 100, a ratio of 9: text of 1200 by 100 has ratio
    // 12, so the width decides and the scale is 0.75.
    const double scale = tw / th >= (0.9 * w) / (0.2 * h) ? 0.9 * w / tw : 0.2 * h / th;
    picture = TextProducer->RenderImageEx(
        ColorFromRGBA(170, 170, 170, 255), ColorFromRGBA(100, 100, 100, 255),
        static_cast<float>(scale), false, false, TFloatPoint{}, u"Text Zaglushka");
  }
  if (!picture) return nullptr;

  TRef<TSysBitmap> canvas = NewBitmap({w, h}, PixelFormatR8G8B8);
  if (!canvas) return nullptr;
  SysBitmapFillRect(canvas.Get(), TRect{0, 0, w, h}, ColorFromRGBA(170, 170, 170, 255));
  // The frame is 2% of the height on all four sides: 1080 gives 21.6, rounded to 22 pixels, and a
  // height of 20 rounds to 0 and shows no frame.
  const std::int32_t e = static_cast<std::int32_t>(std::lround(0.02 * h));
  SysBitmapFillRect(canvas.Get(), TRect{e, e, w - e, h - e}, ColorFromRGBA(100, 100, 100, 255));
  TBitmap* label = picture->Store->GetBitmap(0, PixelFormatR8G8B8, nullptr);
  if (label) {
    const std::int32_t lw = label->Width;
    const std::int32_t lh = label->Height;
    // Centres the label. Both sums have the same parity, so halving keeps the label's size: w =
    // 400 and lw = 301 give 49 to 350, which is 301 wide.
    canvas->CopyRect(TRect{(w - lw) / 2, (h - lh) / 2, (w + lw) / 2, (h + lh) / 2}, label,
                     TPoint{0, 0}, 0);
  }
  picture.Reset();
  return WrapBitmap(std::move(canvas), u"Sized Text Zaglushka");
}

}  // namespace kyv
