// The binding to Little CMS 2: the entry points the colour code calls, held in one
// process-wide object, and the helpers that open profiles from memory and build transform flags.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

// Little CMS's opaque handles. Its own header is kept out of ours: it defines TRUE and FALSE as
// macros, which would break every unit that sees the Windows types after it.
using cmsHPROFILE = void*;
using cmsHTRANSFORM = void*;

// A transform made by the binding, freed when its last holder lets go, so that a cache entry
// dropped while another thread still transforms with it stays valid for that thread.
class TLcmsTransform {
 public:
  TLcmsTransform(cmsHTRANSFORM handle, void (*deleteTransform)(cmsHTRANSFORM))
      : Handle(handle), DeleteTransform(deleteTransform) {}
  ~TLcmsTransform() { DeleteTransform(Handle); }
  TLcmsTransform(const TLcmsTransform&) = delete;
  TLcmsTransform& operator=(const TLcmsTransform&) = delete;

  const cmsHTRANSFORM Handle;

 private:
  void (*const DeleteTransform)(cmsHTRANSFORM);
};

// Little CMS is linked into the program, so construction fills every entry point. The first
// three are kept for profile queries (their enumerations passed as plain numbers); the colour
// code calls the other six.
class TLcmsDll : public TRefObject {
 public:
  TLcmsDll();

  // Counts as loaded when its first entry point is set.
  bool Loaded() const { return cmsGetColorSpace != nullptr; }

  std::uint32_t (*cmsGetColorSpace)(cmsHPROFILE profile) = nullptr;
  std::uint32_t (*cmsGetDeviceClass)(cmsHPROFILE profile) = nullptr;
  std::uint32_t (*cmsGetProfileInfo)(cmsHPROFILE profile, std::uint32_t info,
                                     const char language[3], const char country[3], wchar_t* buffer,
                                     std::uint32_t bufferSize) = nullptr;
  int (*cmsCloseProfile)(cmsHPROFILE profile) = nullptr;
  cmsHPROFILE (*cmsOpenProfileFromMem)(const void* data, unsigned size) = nullptr;
  double (*cmsSetAdaptationState)(double d) = nullptr;
  cmsHTRANSFORM (*cmsCreateTransform)(cmsHPROFILE input, unsigned inputFormat, cmsHPROFILE output,
                                      unsigned outputFormat, unsigned intent,
                                      unsigned flags) = nullptr;
  void (*cmsDoTransform)(cmsHTRANSFORM transform, const void* input, void* output,
                         unsigned size) = nullptr;
  void (*cmsDeleteTransform)(cmsHTRANSFORM transform) = nullptr;

  // The transform from the source profile's bytes into the destination profile's, made with
  // adaptation state 0 on first use and kept for later calls with the same bytes, pixel types,
  // intent and flags; nil when Little CMS refuses the profiles or the pair (not kept, nothing is
  // gained by remembering a refusal). Building one costs milliseconds, running it on a small
  // picture microseconds. Several threads may run one transform at once: Little CMS documents
  // cmsDoTransform as reentrant (the one call it keeps so even when built without threads).
  std::shared_ptr<const TLcmsTransform> CachedTransform(std::span<const std::uint8_t> source,
                                                        unsigned sourceType,
                                                        std::span<const std::uint8_t> dest,
                                                        unsigned destType, unsigned intent,
                                                        unsigned flags);

 private:
  struct TCachedTransform {
    std::vector<std::uint8_t> Source, Dest;
    unsigned SourceType, DestType, Intent, Flags;
    std::shared_ptr<const TLcmsTransform> Transform;
  };
  // Shows use a handful of profile pairs; the oldest used goes when a new one does not fit.
  static constexpr std::size_t CacheCapacity = 8;
  // --- protected by CacheLock (building a transform too, so a pair is built once)
  std::mutex CacheLock;
  std::vector<TCachedTransform> Cache;  // most recently used first
};

// The process-wide binding, made on first use under the binding's lock. With reset set and a
// loaded binding, that one is dropped and a new one made. The caller gets its own reference,
// so a reset never pulls the binding from under a running transform.
TRef<TLcmsDll> GetLcms(bool reset = false);

// A Little CMS profile handle for count bytes from start, or nil: without a binding, or when
// nothing is left after clamping (a start below 0 counts as 0, the count is cut to what the
// bytes hold), or when Little CMS refuses the bytes.
cmsHPROFILE LcmsOpenProfileFromMem(TLcmsDll* lcms, std::span<const std::uint8_t> bytes,
                                   std::int64_t start, std::int64_t count);

// Transform flags: black-point compensation, pre-calculation kind (1 normal, 2 high
// resolution, 3 low resolution, anything else none) and the null transform.
std::uint32_t MakeLcmsFlags(bool blackPointCompensation, std::int32_t preCalc, bool nullTransform);

// Unit start-up: the binding's lock (InitColorUnits runs it).
void Lcms2DllInitialization();
// Releases the binding.
void Lcms2DllFinalization();

}  // namespace kyv
