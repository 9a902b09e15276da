// The binding to Little CMS 2: the entry points the colour code calls, held in one
// process-wide object, and the helpers that open profiles from memory and build transform flags.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

// Little CMS's opaque handles. Its own header is kept out of ours: it defines TRUE and FALSE as
// macros, which would break every unit that sees the Windows types after it.
using cmsHPROFILE = void*;
using cmsHTRANSFORM = void*;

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
