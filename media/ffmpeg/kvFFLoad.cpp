#include "media/ffmpeg/kvFFLoad.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/base/kvRunTime.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/os/qxLibUtils.h"
#include "core/text/kvStringUtils.h"

namespace kyv {

#define KYV_FF_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
KYV_FF_AVUTIL_ENTRIES(KYV_FF_DEFINE_ENTRY)
KYV_FF_SWSCALE_ENTRIES(KYV_FF_DEFINE_ENTRY)
KYV_FF_SWRESAMPLE_ENTRIES(KYV_FF_DEFINE_ENTRY)
KYV_FF_AVCODEC_ENTRIES(KYV_FF_DEFINE_ENTRY)
KYV_FF_AVFORMAT_ENTRIES(KYV_FF_DEFINE_ENTRY)
#undef KYV_FF_DEFINE_ENTRY

TFFLoader* FFMpegLoader = nullptr;
std::u16string FFMpegFolder;
std::uint16_t FFMpegLibraryMask = 0x1F;
bool FFMpegUseHardware = true;
bool FFMpegTried = false;
bool FFMpegLoaded = false;
std::u16string FFMpegLastFolder;

bool HWSetUpDone = false;
std::atomic<std::int32_t> HWUseCount{0};
AVBufferRef* HWDeviceContext = nullptr;
std::string HWDeviceName;
AVHWDeviceType HWDeviceType = AV_HWDEVICE_TYPE_NONE;
AVPixelFormat HWPixelFormat = AV_PIX_FMT_NONE;
bool HWAvailable = false;

namespace {

// The first use may come from a worker thread when the start-up did not load the libraries;
// the lock makes that attempt the only one. Re-entrant: the hardware set-up asks again.
std::recursive_mutex& LoadLock() {
  static std::recursive_mutex lock;
  return lock;
}

void LogLoad(const std::u16string& text) {
  GetLog()->Write(text);
}

// A fully qualified folder: drive and root ("Z:\x"). Anything else would be completed from the
// program's folder or a current folder.
bool IsAbsoluteFolder(const std::u16string& folder) {
  return folder.size() >= 3 && folder[1] == u':' && (folder[2] == u'\\' || folder[2] == u'/');
}

// The library's own messages go into the program's log instead of standard error, each kind
// (its level and format) once: a damaged clip repeats the same complaint for every block.
// Decoder threads call in, so the kinds seen and the writing are under one lock. The number of
// kinds kept is bounded; messages of kinds beyond it are dropped.
constexpr std::size_t FFLogKindLimit = 1024;

// Made on first use and never destroyed: a decoder thread (ours or the library's own) may still
// log while the program ends and its static objects are destroyed.
struct TFFLogState {
  std::mutex Lock;
  std::set<std::pair<int, std::string>> Seen;
};

TFFLogState& FFLogState() {
  static auto* const state = new TFFLogState;
  return *state;
}

void FFLogCallback(void* object, int level, const char* format, va_list args) {
  if (!format || level > av_log_get_level()) return;
  try {
    TFFLogState& state = FFLogState();
    std::lock_guard<std::mutex> hold(state.Lock);
    if (state.Seen.size() >= FFLogKindLimit || !state.Seen.emplace(level, format).second) return;
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    std::string name;
    if (object) {
      const AVClass* cls = *static_cast<const AVClass* const*>(object);
      if (cls && cls->item_name) {
        const char* item = cls->item_name(object);
        if (item) name = item;
      }
    }
    LogLoad(u"ffmpeg: " + (name.empty() ? u"" : u"[" + AnsiTextToUnicode(name) + u"] ") +
            AnsiTextToUnicode(line));
  } catch (...) {
    // Nothing may leave a callback from C.
  }
}

template <class T>
void Bind(const std::u16string& path, win::HMODULE handle, const char* name, T& target) {
  void* address = nullptr;
  LoadLibraryFunction(path, handle, name, address, false);
  target = reinterpret_cast<T>(address);
}

}  // namespace

std::u16string FFLibraryFileName(const std::u16string& name, std::int32_t major) {
  if (name.empty()) return {};
  return u"lib" + name + u".so." + IntToText(major);
}

void LoadLibraryFunction(const std::u16string& /*path*/, win::HMODULE handle,
                         const char* exportName, void*& target, bool optional) {
  target = GetProcAddressW(handle, AnsiTextToUnicode(exportName));
  if (!target && !optional) KYV_ASSERT_FAIL(std::string("Load function ") + exportName + " error");
}

#define KYV_FF_BIND_ENTRY(name) Bind(path, handle, #name, name);

void BindAvUtil(const std::u16string& path, win::HMODULE handle) {
  KYV_FF_AVUTIL_ENTRIES(KYV_FF_BIND_ENTRY)
}

void BindSwScale(const std::u16string& path, win::HMODULE handle) {
  KYV_FF_SWSCALE_ENTRIES(KYV_FF_BIND_ENTRY)
}

void BindSwResample(const std::u16string& path, win::HMODULE handle) {
  KYV_FF_SWRESAMPLE_ENTRIES(KYV_FF_BIND_ENTRY)
}

void BindAvCodec(const std::u16string& path, win::HMODULE handle) {
  KYV_FF_AVCODEC_ENTRIES(KYV_FF_BIND_ENTRY)
}

void BindAvFormat(const std::u16string& path, win::HMODULE handle) {
  KYV_FF_AVFORMAT_ENTRIES(KYV_FF_BIND_ENTRY)
}

#undef KYV_FF_BIND_ENTRY

void BindAvFilter(const std::u16string&, win::HMODULE) {}

void BindAvDevice(const std::u16string& path, win::HMODULE handle) {
  void* address = nullptr;
  LoadLibraryFunction(path, handle, "avdevice_register_all", address, true);
  if (address) reinterpret_cast<void (*)()>(address)();
}

TFFLoader::TFFLoader() {
  const TFFLibraryEntry entries[] = {
      {nullptr, u"avutil", 57, BindAvUtil, u"", 0},
      {nullptr, u"swscale", 6, BindSwScale, u"", 0},
      {nullptr, u"swresample", 4, BindSwResample, u"", 0},
      {nullptr, u"avcodec", 59, BindAvCodec, u"", 0},
      {nullptr, u"avformat", 59, BindAvFormat, u"", 0},
      {nullptr, u"avfilter", 8, BindAvFilter, u"postproc", 56},
      {nullptr, u"avdevice", 59, BindAvDevice, u"", 0},
  };
  for (std::size_t i = 0; i < std::size(entries); ++i) Libraries[i] = entries[i];
}

bool TFFLoader::LoadLibraries(std::uint16_t mask) {
  auto fullPath = [this](const std::u16string& fileName) {
    return Folder.empty() ? fileName : JoinPath(Folder, fileName);
  };
  for (std::int32_t i = 0; i < SlotCount; ++i) {
    TFFLibraryEntry& lib = Libraries[i];
    std::u16string fileName = FFLibraryFileName(lib.Name, lib.Major);
    if ((mask & (1u << i)) == 0 || lib.Handle || fileName.empty()) continue;
    if (!lib.DependencyName.empty())
      LoadLibraryFile(fullPath(FFLibraryFileName(lib.DependencyName, lib.DependencyMajor)));
    std::u16string path = fullPath(fileName);
    lib.Handle = LoadLibraryFile(path);
    if (!lib.Handle) {
      LogLoad(u"ffmpeg: Cannot load library " + path);
      return false;
    }
    try {
      if (lib.BindProc) lib.BindProc(path, lib.Handle);
    } catch (...) {
      // A library that failed its binding does not count as loaded: a later attempt from
      // another folder must load and bind that slot again instead of skipping it.
      lib.Handle = nullptr;
      throw;
    }
  }
  return true;
}

bool InitFFMpeg() {
  std::lock_guard<std::recursive_mutex> hold(LoadLock());
  if (FFMpegTried) {
    if (FFMpegLoaded) return true;
    if (FFMpegFolder == FFMpegLastFolder) return false;
  }
  FFMpegLastFolder = FFMpegFolder;
  FFMpegTried = true;
  kvFFLoadInitialization();
  if (!FFMpegFolder.empty() && !IsAbsoluteFolder(FFMpegFolder)) {
    LogLoad(u"ffmpeg: library folder is not absolute: " + FFMpegFolder);
    return false;
  }
  FFMpegLoader->Folder = FFMpegFolder.empty() ? std::u16string() : ExpandPath(FFMpegFolder);
  FFMpegLoaded = FFMpegLoader->LoadLibraries(FFMpegLibraryMask);
  if (FFMpegLoaded) av_log_set_callback(FFLogCallback);
  if (FFMpegLoaded && FFMpegUseHardware) InitHardwareDecoding();
  return FFMpegLoaded;
}

void AddHWUse() {
  HWUseCount.fetch_add(1);
}

void DropHWUse() {
  if (HWUseCount.fetch_sub(1) == 1 && HWDeviceContext) av_buffer_unref(&HWDeviceContext);
}

void InitHardwareDecoding() {
  if (!InitFFMpeg() || HWSetUpDone) return;
  HWSetUpDone = true;
  if (HWUseCount.fetch_add(1) + 1 > 1 && HWDeviceContext) return;
  HWDeviceName = "dxva2";
  HWDeviceType = av_hwdevice_find_type_by_name(HWDeviceName.c_str());
  switch (HWDeviceType) {
    case AV_HWDEVICE_TYPE_CUDA:
      HWPixelFormat = AV_PIX_FMT_CUDA;
      break;
    case AV_HWDEVICE_TYPE_DXVA2:
      HWPixelFormat = AV_PIX_FMT_DXVA2_VLD;
      break;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
      HWPixelFormat = AV_PIX_FMT_VIDEOTOOLBOX;
      break;
    case AV_HWDEVICE_TYPE_D3D11VA:
      HWPixelFormat = AV_PIX_FMT_D3D11;
      break;
    default:
      HWPixelFormat = AV_PIX_FMT_NONE;
  }
  int rc = av_hwdevice_ctx_create(&HWDeviceContext, HWDeviceType, nullptr, nullptr, 0);
  if (rc < 0) LogLoad(u"ffmpeg: Failed to create specified HW device.");
  if (HWPixelFormat == AV_PIX_FMT_NONE) {
    rc = -1;
    LogLoad(u"ffmpeg: Cannot support \"" + AnsiTextToUnicode(HWDeviceName) +
            u"\" in this example.");
  }
  HWAvailable = rc >= 0;
}

void ReleaseHardwareDecoding() {
  std::lock_guard<std::recursive_mutex> hold(LoadLock());
  if (!HWSetUpDone) return;
  HWSetUpDone = false;
  DropHWUse();
}

void kvFFLoadInitialization() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Some decoders compute with values that would trap with unmasked exceptions.
    SetFPUExceptionMask(fpeAll);
    FFMpegLoader = new TFFLoader;
  });
}

}  // namespace kyv
