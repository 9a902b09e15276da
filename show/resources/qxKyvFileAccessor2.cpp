#include "show/resources/qxKyvFileAccessor2.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvScreen.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "image/store/kvLoadCallBack.h"
#include "platform/os/WinFile.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

namespace {

// Bytes between two yields of a long read.
constexpr std::int32_t ReadProgressChunk = 0x8000;
// Generated pictures may ask for other pictures ("Mask: " of a shadow of a text ...); a name
// that leads back to itself or nests without end stops here instead of exhausting the stack.
constexpr int MaxImageNesting = 8;
thread_local int ImageNesting = 0;

// Guards every source's provider list and every handle's Source field.
std::mutex& ProvidersLock() {
  static std::mutex lock;
  return lock;
}

// The image cache. Every reference to a handle is taken and dropped under Lock, so a lookup
// never finds a handle whose last reference is going.
struct TImageCache {
  std::recursive_mutex Lock;
  // --- protected by Lock
  std::unordered_map<std::u16string, std::vector<TImageHandle*>> Lists;
  std::int32_t Live = 0;
  std::int32_t NextSourceId = 0;

  TImageCache() { Lists.reserve(9997); }
};

TImageCache& Cache() {
  // Never destroyed: pictures may outlive static destruction order.
  static TImageCache* cache = new TImageCache;
  return *cache;
}

struct TRoots {
  std::mutex Lock;
  TPathRootTable Table = DefaultRoots();
};

TRoots& Roots() {
  static TRoots* roots = new TRoots;
  return *roots;
}

struct TDefaultAccessor {
  std::mutex Lock;
  TRef<TFileAccessor> Accessor;
};

TDefaultAccessor& DefaultAccessorState() {
  static TDefaultAccessor* state = new TDefaultAccessor;
  return *state;
}

std::int32_t NextSourceId() {
  TImageCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.Lock);
  return ++cache.NextSourceId;
}

bool ReadProgress(void*, float) {
  // Decoding never stops on the accessor's account; the yield is what matters.
  LoadYieldCallback(nullptr);
  return true;
}

TRef<TStream> OpenSharedStream(const std::u16string& path) {
  try {
    return MakeRef<TFileStreamEx>(
        path, win::GENERIC_READ,
        static_cast<std::uint8_t>(win::FILE_SHARE_READ | win::FILE_SHARE_WRITE |
                                  win::FILE_SHARE_DELETE),
        static_cast<std::uint8_t>(win::OPEN_EXISTING));
  } catch (const Exception& e) {
    GetLog()->Write(u"File open failed: " + path + u": " + UTF8ToUTF16(e.what()));
    return nullptr;
  }
}

std::u16string DefaultFontName() {
  return u"Arial";
}

class TNestingGuard {
 public:
  TNestingGuard() { ++ImageNesting; }
  ~TNestingGuard() { --ImageNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Providers

void TCallbackHandle::Dispose() {
  {
    std::lock_guard<std::mutex> guard(ProvidersLock());
    if (Source) {
      auto& list = Source->FProviders;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Source = nullptr;
    }
  }
  TRefObject::Dispose();
}

TRef<TCallbackHandle> RegisterProvider(TFileSource* source, TProviderCallback callback,
                                       void* userData) {
  KYV_ASSERT(source, "RegisterProvider: no source");
  auto handle = MakeRef<TCallbackHandle>();
  handle->Callback = callback;
  handle->UserData = userData;
  std::lock_guard<std::mutex> guard(ProvidersLock());
  handle->Source = source;
  source->FProviders.push_back(handle.Get());
  return handle;
}

TRef<TImage> GetGenerated(TFileSource* source, const std::u16string& name) {
  if (!source) return nullptr;
  for (const TFileSource::TProviderEntry& provider : source->ProviderSnapshot()) {
    if (!provider.Callback) continue;
    TRef<TImage> picture = provider.Callback(provider.UserData, source, name);
    if (picture) return picture;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sources

TFileSource::TFileSource() : Id(NextSourceId()) {}

std::vector<TFileSource::TProviderEntry> TFileSource::ProviderSnapshot() {
  std::vector<TProviderEntry> result;
  std::lock_guard<std::mutex> guard(ProvidersLock());
  result.reserve(FProviders.size());
  for (TCallbackHandle* handle : FProviders) result.push_back({handle->Callback, handle->UserData});
  return result;
}

TRef<TStream> TFileSource::OpenStream(const std::u16string& name) {
  TRef<TStream> raw;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    raw = OpenRaw(name);
  }
  if (!raw) return nullptr;
  std::int64_t size = raw->GetSize();
  if (size < 0) return raw;
  auto partial = MakeRef<TPartialStream>(raw.Get(), 0, size, true);
  partial->SetProgress([](TRefObject* sender) { LoadYieldCallback(sender); }, ReadProgressChunk);
  return partial;
}

void TFileSource::Dispose() {
  {
    std::lock_guard<std::mutex> guard(ProvidersLock());
    for (TCallbackHandle* handle : FProviders) {
      KYV_ASSERT(handle->Source == this, "provider of another source");
      handle->Source = nullptr;
    }
    FProviders.clear();
  }
  TRefObject::Dispose();
}

// The expansion of a name, or empty when expanding it raised (a store's link file that cannot
// be read, say): such a name cannot be opened, and the caller gets nil as for any failed open.
static std::u16string ExpandForOpening(const std::u16string& name) {
  try {
    return ExpandFileMacros(name);
  } catch (const Exception& e) {
    GetLog()->Write(u"File name not resolved: " + name + u": " + UTF8ToUTF16(e.what()));
    return {};
  }
}

TRef<TStream> TRealFileSource::OpenRaw(const std::u16string& name) {
  std::u16string path = ExpandForOpening(StripMember(name));
  // Only regular files: a device or FIFO named by a show must not block or feed the decoders.
  if (path.empty() || !RegularFileExists(path)) return nullptr;
  return OpenSharedStream(path);
}

// ---------------------------------------------------------------------------------------------
// Accessor

TFileAccessor::TFileAccessor(TFileSource* source) {
  KYV_ASSERT(source, "TFileAccessor: no source");
  Source = TRef<TFileSource>(source);
}

void TFileAccessor::Dispose() {
  Source.Reset();
  TRefObject::Dispose();
}

TRef<TFileAccessor> TFileAccessor::Clone() {
  auto copy = MakeRef<TFileAccessor>(Source.Get());
  copy->BaseFolder = BaseFolder;
  return copy;
}

TRef<TStream> TFileAccessor::OpenStream(const std::u16string& name) {
  TRef<TStream> stream = Source->OpenStream(name);
  if (stream) {
    if (OpenHook) OpenHook(name, stream);
  } else if (FallbackOpen) {
    stream = FallbackOpen(FallbackData, name);
  }
  return stream;
}

bool TFileAccessor::ResolveDiskName(std::u16string& name) {
  // As the source opens the show's other files: a relative name is the show's before it is the
  // working directory's.
  const std::u16string& folder = Source->Folder;
  std::u16string expanded;
  if (!folder.empty()) {
    expanded = ExpandForOpening(name);
    if (IsRelativeName(expanded) && RegularFileExists(folder + expanded)) {
      name = folder + expanded;
      return true;
    }
  }
  if (RegularFileExists(name)) return true;
  if (folder.empty()) expanded = ExpandForOpening(name);
  if (!expanded.empty() && RegularFileExists(expanded)) {
    name = expanded;
    return true;
  }
  if (!BaseFolder.empty()) {
    std::u16string normalised = name;
    SlashesToBackslashes(normalised);
    std::u16string local = JoinPath(BaseFolder, FileNamePart(normalised));
    if (RegularFileExists(local)) {
      name = local;
      return true;
    }
  }
  return false;
}

TRef<TStream> TFileAccessor::OpenDiskFile(const std::u16string& name) {
  std::u16string path = name;
  if (!ResolveDiskName(path)) return nullptr;
  return OpenSharedStream(path);
}

TRef<TImage> TFileAccessor::GetImage(TFileAccessor* accessor, const std::u16string& name) {
  KYV_ASSERT(accessor, "TFileAccessor not Assigned for fn: \"" + UTF16ToUTF8(name) + "\"");
  return accessor->GetImage(name);
}

TRef<TImage> TFileAccessor::GetImage(const std::u16string& name) {
  if (ImageNesting >= MaxImageNesting) {
    GetLog()->Write(u"Picture names nest too deep: " + name);
    return nullptr;
  }
  TNestingGuard nesting;
  TFileSource* source = Source.Get();
  TImageCache& cache = Cache();
  const std::u16string key = UpperCaseText(name);

  // Step 1: find or make the entry, holding a lookup reference.
  TImageHandle* handle = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(cache.Lock);
    std::vector<TImageHandle*>& list = cache.Lists[key];
    for (TImageHandle* h : list)
      if (h->SourceId == source->Id) {
        handle = h;
        handle->AddRef();
        break;
      }
    if (!handle) {
      handle = new TImageHandle;
      handle->Key = key;
      handle->SourceId = source->Id;
      list.push_back(handle);
      ++cache.Live;
    }
  }
  // Step 4 on every exit, exceptions included.
  struct TLookupRelease {
    TImageHandle* Handle;
    ~TLookupRelease() {
      std::lock_guard<std::recursive_mutex> guard(Cache().Lock);
      Handle->Free();
    }
  } release{handle};

  // Step 2: the first request loads; parallel requests wait here and share the result.
  {
    std::lock_guard<std::recursive_mutex> guard(handle->Lock);
    if (!handle->Loaded) {
      bool opened = false;
      TRef<TImage> generated;
      try {
        generated = GetGenerated(source, name);
      } catch (const Exception& e) {
        GetLog()->Write(u"Picture generation failed: " + name + u": " + UTF8ToUTF16(e.what()));
      }
      if (generated) {
        handle->Store = generated->Store;
      } else {
        // A source of ours answers nil for what it cannot open; one that raises must not leave
        // the entry half made (and its lookup reference held) behind.
        TRef<TStream> stream;
        try {
          stream = Source->OpenStream(name);
        } catch (const Exception& e) {
          GetLog()->Write(u"Picture open failed: " + name + u": " + UTF8ToUTF16(e.what()));
        }
        if (stream) {
          opened = true;
          try {
            handle->Store = FindImageLoader(stream.Detach(), name, true, source->LoaderParams);
          } catch (const Exception& e) {
            GetLog()->Write(u"Picture load failed: " + name + u": " + UTF8ToUTF16(e.what()));
          }
        }
      }
      generated.Reset();
      if (!handle->Store) {
        TRef<TImage> placeholder = MakePlaceholder(name, opened, false);
        if (placeholder) handle->Store = placeholder->Store;
      }
      // Set once, before any picture is handed out: readers of the store never see it change,
      // and no accessor pointer is kept that could outlive its accessor.
      if (handle->Store && handle->Store->OnProgress.Code != &ReadProgress)
        handle->Store->OnProgress = TProgressCallback{&ReadProgress, nullptr};
      handle->Loaded = true;
    }
  }

  // Step 3.
  if (!handle->Store) return nullptr;
  return MakeRef<TKyvFileImage>(handle);
}

// ---------------------------------------------------------------------------------------------
// Cache entries and their pictures

void TImageHandle::Dispose() {
  // Runs under the cache lock: every release of a handle takes it.
  TImageCache& cache = Cache();
  auto it = cache.Lists.find(Key);
  if (it != cache.Lists.end()) {
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), this);
    if (pos != list.end()) {
      list.erase(pos);
      --cache.Live;
    }
    if (list.empty()) cache.Lists.erase(it);
  }
  Store.Reset();
  TRefObject::Dispose();
}

namespace {

TBitmapStore* StoreOfHandle(TImageHandle* handle) {
  KYV_ASSERT(handle && handle->Store, "TKyvFileImage: no handle");
  return handle->Store.Get();
}

}  // namespace

TKyvFileImage::TKyvFileImage(TImageHandle* handle)
    : TImage(StoreOfHandle(handle)), FHandle(handle) {
  // The creator holds a reference, so the count cannot reach 0 here.
  FHandle->AddRef();
}

TRef<TImage> TKyvFileImage::Clone() {
  return MakeRef<TKyvFileImage>(FHandle);
}

void TKyvFileImage::Dispose() {
  if (FHandle) {
    std::lock_guard<std::recursive_mutex> guard(Cache().Lock);
    FHandle->Free();
    FHandle = nullptr;
  }
  TImage::Dispose();
}

std::int32_t ImageCacheLiveCount() {
  TImageCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.Lock);
  return cache.Live;
}

// ---------------------------------------------------------------------------------------------
// Path roots and macros

void AddRoot(TPathRootTable& table, const std::u16string& name, const std::u16string& path,
             bool fallback) {
  TPathRoot root;
  root.Name = FoldCase(name);
  root.Path = RemovePathDelimiter(ExpandPath(path));
  root.Fallback = fallback;
  table.push_back(std::move(root));
}

void ClearRoots(TPathRootTable& table) {
  table.clear();
}

void SetRoots(const TPathRootTable& table) {
  TRoots& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.Lock);
  roots.Table = table;
}

TPathRootTable GetRoots() {
  TRoots& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.Lock);
  return roots.Table;
}

TPathRootTable DefaultRoots() {
  TPathRootTable table;
  AddRoot(table, u"%styles%", u"All\\Themes", false);
  AddRoot(table, u"%styles%", u"%LOCALAPPDATA%\\Ketrel\\Styles", true);
  AddRoot(table, u"%effects%", u"All\\Effects", false);
  AddRoot(table, u"%effects%", u"%LOCALAPPDATA%\\Ketrel\\Effects", true);
  return table;
}

std::atomic<TVirtualPathMapper> VirtualPathMapper{nullptr};

std::u16string MapVirtualPath(const std::u16string& path) {
  if (TVirtualPathMapper mapper = VirtualPathMapper.load()) return mapper(path);
  std::u16string result = path;
  SlashesToBackslashes(result);
  return result;
}

std::u16string StripMember(const std::u16string& name) {
  std::size_t bar = name.find(u'|');
  return bar == std::u16string::npos ? name : name.substr(0, bar);
}

void SplitMember(const std::u16string& name, std::u16string& head, std::u16string& tail) {
  std::size_t bar = name.find(u'|');
  if (bar == std::u16string::npos) {
    head = name;
    tail.clear();
  } else {
    head = name.substr(0, bar);
    tail = name.substr(bar);
  }
}

namespace {

// The name after "<macro><one separator>", split at "|", with the head mapped through the
// virtual folders (prefix goes in front of the head).
std::u16string MapAfterMacro(const std::u16string& name, std::size_t macroLength,
                             const std::u16string& prefix) {
  std::u16string rest = macroLength + 1 < name.size() ? name.substr(macroLength + 1) : u"";
  std::u16string head, tail;
  SplitMember(rest, head, tail);
  return MapVirtualPath(prefix + head) + tail;
}

std::u16string ExpandMacros(const std::u16string& name, const TPathRootTable& table) {
  std::u16string out = name;
  std::int32_t position = 1;
  std::u16string macro;
  while (FindPathMacro(out, position, macro, true, true)) {
    if (macro == u"%store%") return MapAfterMacro(name, macro.size(), u"");
    if (macro == u"%styles%") return MapAfterMacro(name, macro.size(), u"Slide Styles\\");
    if (macro == u"%effects%") return MapAfterMacro(name, macro.size(), u"Transitions\\");
    // position is 1-based and past the macro.
    const std::size_t at = static_cast<std::size_t>(position - 1) - macro.size();
    std::size_t length = macro.size();
    for (const TPathRoot& root : table) {
      if (root.Name != macro) continue;
      std::u16string candidate = out.substr(0, at) + root.Path + out.substr(at + length);
      if (RegularFileExists(StripMember(candidate))) {
        out = std::move(candidate);
        length = root.Path.size();
        break;
      }
      if (root.Fallback) {
        out = std::move(candidate);
        length = root.Path.size();
      }
    }
    position = static_cast<std::int32_t>(at + length) + 1;
  }
  return out;
}

}  // namespace

std::u16string ExpandFileMacros(const std::u16string& name) {
  TRoots& roots = Roots();
  std::lock_guard<std::mutex> guard(roots.Lock);
  return ExpandMacros(name, roots.Table);
}

bool MacroFileExists(const std::u16string& name) {
  return RegularFileExists(ExpandFileMacros(name));
}

bool IsRelativeName(const std::u16string& name) {
  return !name.empty() && PathRootLength(name) == 0 && name[0] != u'\\' && name[0] != u'/';
}

// ---------------------------------------------------------------------------------------------
// Placeholder and the default accessor

TRef<TImage> MakePlaceholder(const std::u16string& name, bool loadError, bool isVideo) {
  const char16_t* message = isVideo ? (loadError ? u"Video load error:" : u"Video not found")
                                    : (loadError ? u"Image load error:" : u"Image not found");
  std::u16string last = name;
  SlashesToBackslashes(last);
  std::vector<std::u16string> lines{u" " + std::u16string(message) + u" ",
                                    u" " + FileNamePart(last) + u" "};
  TFontParams font;
  font.Name = DefaultFontName();
  font.Size = 72;
  font.TextColor = FColor(255, 255, 255);
  TRef<TSimpleVectorText> text = CreateVectorText(font, lines);
  if (!text) return nullptr;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  const float scale = static_cast<float>(0.5 * GetScreen()->GetScaleFactor());
  return producer->RenderImage(ColorFromRGBA(230, 230, 230, 255), ColorFromRGBA(100, 100, 100, 255),
                               scale);
}

TRef<TFileAccessor> DefaultFileAccessor() {
  TDefaultAccessor& state = DefaultAccessorState();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.Accessor) return state.Accessor;
  }
  return CreateDefaultFileAccessor();
}

TRef<TFileAccessor> CreateDefaultFileAccessor() {
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  TDefaultAccessor& state = DefaultAccessorState();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (state.Accessor) accessor->BaseFolder = state.Accessor->BaseFolder;
  state.Accessor = accessor;
  return accessor;
}

}  // namespace kyv
