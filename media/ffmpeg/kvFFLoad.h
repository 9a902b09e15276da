// The FFmpeg binding: the libraries are opened at run time (never linked), every entry point the
// system calls is looked up into a procedure variable named like the export, and the hardware
// decoding device is set up once after a successful load.
//
// The variables live in namespace kyv and shadow the functions the FFmpeg headers declare, so
// code in the namespace calls through the binding; a direct call to an FFmpeg function would
// not link, which keeps the rule checked by the build.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/base/SysObj.h"
#include "platform/os/WinTypes.h"

namespace kyv {

// The entry points the system calls, per library. These are required: a library that lacks one
// is refused. They are the 5.1 forms of what the media code calls: packets are allocated, picture
// sizes come from the image calls, decoders are made from their stream's parameters, and
// channel layouts are records (the 4.x forms are gone or deprecated in 5.1).
#define KYV_FF_AVUTIL_ENTRIES(X)   \
  X(av_buffer_ref)                 \
  X(av_buffer_unref)               \
  X(av_dict_get)                   \
  X(av_display_rotation_get)       \
  X(av_fast_malloc)                \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_free)                       \
  X(av_freep)                      \
  X(av_get_bytes_per_sample)       \
  X(av_channel_layout_default)     \
  X(av_channel_layout_from_mask)   \
  X(av_channel_layout_uninit)      \
  X(av_hwdevice_ctx_create)        \
  X(av_hwdevice_find_type_by_name) \
  X(av_hwframe_transfer_data)      \
  X(av_image_fill_arrays)          \
  X(av_image_get_buffer_size)      \
  X(av_log)                        \
  X(av_log_get_level)              \
  X(av_log_set_callback)           \
  X(av_malloc)                     \
  X(av_realloc)                    \
  X(av_reduce)                     \
  X(av_rescale_q)                  \
  X(av_samples_get_buffer_size)    \
  X(av_strerror)
#define KYV_FF_SWSCALE_ENTRIES(X) X(sws_freeContext) X(sws_getCachedContext) X(sws_scale)
#define KYV_FF_SWRESAMPLE_ENTRIES(X) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init)
#define KYV_FF_AVCODEC_ENTRIES(X)  \
  X(av_packet_alloc)               \
  X(av_packet_free)                \
  X(av_packet_unref)               \
  X(avcodec_alloc_context3)        \
  X(avcodec_close)                 \
  X(avcodec_find_decoder)          \
  X(avcodec_flush_buffers)         \
  X(avcodec_free_context)          \
  X(avcodec_open2)                 \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame)         \
  X(avcodec_send_packet)
#define KYV_FF_AVFORMAT_ENTRIES(X)           \
  X(av_read_frame)                           \
  X(av_seek_frame)                           \
  X(av_stream_get_side_data)                 \
  X(avformat_alloc_context)                  \
  X(avformat_close_input)                    \
  X(avformat_find_stream_info)               \
  X(avformat_index_get_entry_from_timestamp) \
  X(avformat_open_input)                     \
  X(avio_alloc_context)                      \
  X(avio_context_free)                       \
  X(avio_feof)

#define KYV_FF_DECLARE_ENTRY(name) extern decltype(&::name) name;
KYV_FF_AVUTIL_ENTRIES(KYV_FF_DECLARE_ENTRY)
KYV_FF_SWSCALE_ENTRIES(KYV_FF_DECLARE_ENTRY)
KYV_FF_SWRESAMPLE_ENTRIES(KYV_FF_DECLARE_ENTRY)
KYV_FF_AVCODEC_ENTRIES(KYV_FF_DECLARE_ENTRY)
KYV_FF_AVFORMAT_ENTRIES(KYV_FF_DECLARE_ENTRY)
#undef KYV_FF_DECLARE_ENTRY

// Called once after its library is loaded, with the library's full path and module.
using TFFBindProc = void (*)(const std::u16string& path, win::HMODULE handle);

struct TFFLibraryEntry {
  win::HMODULE Handle = nullptr;
  std::u16string Name;
  std::int32_t Major = 0;
  TFFBindProc BindProc = nullptr;
  std::u16string DependencyName;
  std::int32_t DependencyMajor = 0;
};

class TFFLoader : public TRefObject {
 public:
  static constexpr std::int32_t SlotCount = 11;
  TFFLibraryEntry Libraries[SlotCount];
  // The folder the libraries are loaded from; empty: by their names, through the system
  // loader's own search.
  std::u16string Folder;

  TFFLoader();
  // Loads the libraries of the slots whose bit is set in mask, in slot order, and binds them.
  // False at the first library that cannot be loaded.
  bool LoadLibraries(std::uint16_t mask);
};

// The file name of a library: "lib" + name + ".so." + major; empty for an empty name.
std::u16string FFLibraryFileName(const std::u16string& name, std::int32_t major);
// Looks the export up in the module into target (nil when missing); a missing required export
// fails the assertion "Load function " + name + " error".
void LoadLibraryFunction(const std::u16string& path, win::HMODULE handle, const char* exportName,
                         void*& target, bool optional);

void BindAvUtil(const std::u16string& path, win::HMODULE handle);
void BindSwScale(const std::u16string& path, win::HMODULE handle);
void BindSwResample(const std::u16string& path, win::HMODULE handle);
void BindAvCodec(const std::u16string& path, win::HMODULE handle);
void BindAvFormat(const std::u16string& path, win::HMODULE handle);
// The two libraries that are registered but never loaded bind nothing the system calls.
void BindAvFilter(const std::u16string& path, win::HMODULE handle);
void BindAvDevice(const std::u16string& path, win::HMODULE handle);

extern TFFLoader* FFMpegLoader;
// Where the libraries come from: empty (the default) loads the system's libraries by their
// names; otherwise a fully qualified folder ("Z:\\..."). Any other folder is refused: libraries are
// never taken from the working folder or a show's folder.
extern std::u16string FFMpegFolder;
extern std::uint16_t FFMpegLibraryMask;
extern bool FFMpegUseHardware;
extern bool FFMpegTried;
extern bool FFMpegLoaded;
extern std::u16string FFMpegLastFolder;

// The hardware decoding device, set up by InitFFMpeg after a successful load.
extern bool HWSetUpDone;
extern std::atomic<std::int32_t> HWUseCount;
extern AVBufferRef* HWDeviceContext;
extern std::string HWDeviceName;
extern AVHWDeviceType HWDeviceType;
extern AVPixelFormat HWPixelFormat;
extern bool HWAvailable;

// True when the libraries are loaded and bound. Every FFmpeg user calls it first. A failed
// attempt is retried only after FFMpegFolder has changed.
bool InitFFMpeg();
void InitHardwareDecoding();
// Drops the set-up's use of the hardware device.
void ReleaseHardwareDecoding();
// Increments and decrements of the device's use count; the last user unrefs the device.
void AddHWUse();
void DropHWUse();

// Unit start-up: masks the floating-point exceptions and creates the loader (nothing is loaded
// yet). Idempotent.
void kvFFLoadInitialization();

}  // namespace kyv
