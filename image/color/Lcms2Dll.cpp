/*
 * Binds the linked Little CMS functions to one shared object and builds colour transforms through
 * it. GetLcms makes or replaces that object under LcmsLock and hands out counted references.
 * CachedTransform opens both profiles, makes the transform and closes them again, keeping the
 * result in a short list ordered by last use. That list has its own lock, so building a transform
 * does not hold up GetLcms.
 */
#include "image/color/Lcms2Dll.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/base/SysLock.h"

// Last: its TRUE and FALSE macros must not reach the Windows types.
#include <lcms2.h>

namespace kyv {

namespace {

win::HANDLE LcmsLock = nullptr;
// Only touched under LcmsLock.
TLcmsDll* LcmsInstance = nullptr;

}  // namespace

TLcmsDll::TLcmsDll() {
  // The library returns and takes enumeration types here, so its functions do not match the
  // plain-number pointer types. Lambdas without captures convert to such pointers and do the
  // casts.
  cmsGetColorSpace = [](cmsHPROFILE profile) -> std::uint32_t {
    return ::cmsGetColorSpace(profile);
  };
  cmsGetDeviceClass = [](cmsHPROFILE profile) -> std::uint32_t {
    return ::cmsGetDeviceClass(profile);
  };
  cmsGetProfileInfo = [](cmsHPROFILE profile, std::uint32_t info, const char language[3],
                         const char country[3], wchar_t* buffer,
                         std::uint32_t bufferSize) -> std::uint32_t {
    return ::cmsGetProfileInfo(profile, static_cast<cmsInfoType>(info), language, country, buffer,
                               bufferSize);
  };
  cmsCloseProfile = &::cmsCloseProfile;
  cmsOpenProfileFromMem = &::cmsOpenProfileFromMem;
  cmsSetAdaptationState = &::cmsSetAdaptationState;
  cmsCreateTransform = &::cmsCreateTransform;
  cmsDoTransform = &::cmsDoTransform;
  cmsDeleteTransform = &::cmsDeleteTransform;
}

std::shared_ptr<const TLcmsTransform> TLcmsDll::CachedTransform(
    std::span<const std::uint8_t> source, unsigned sourceType, std::span<const std::uint8_t> dest,
    unsigned destType, unsigned intent, unsigned flags) {
  auto same = [](const std::vector<std::uint8_t>& kept, std::span<const std::uint8_t> bytes) {
    return std::ranges::equal(kept, bytes);
  };
  std::lock_guard<std::mutex> hold(CacheLock);
  for (auto it = Cache.begin(); it != Cache.end(); ++it) {
    if (it->SourceType != sourceType || it->DestType != destType || it->Intent != intent ||
        it->Flags != flags || !same(it->Source, source) || !same(it->Dest, dest))
      continue;
    // Moves the hit to the front and shifts the entries before it back by one: A B C with a hit on
    // C becomes C A B. The last entry is therefore the one unused for longest.
    std::rotate(Cache.begin(), it, it + 1);
    return Cache.front().Transform;
  }

  cmsHPROFILE in = LcmsOpenProfileFromMem(this, source, 0, std::ssize(source));
  cmsHPROFILE out = LcmsOpenProfileFromMem(this, dest, 0, std::ssize(dest));
  cmsHTRANSFORM handle = nullptr;
  if (in && out) {
    // This is a library-wide setting that is read while a transform is created, so it has to come
    // before cmsCreateTransform.
    cmsSetAdaptationState(0.0);
    handle = cmsCreateTransform(in, sourceType, out, destType, intent, flags);
  }
  // The transform keeps what it needs of the profiles.
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  if (!handle) return nullptr;

  // The transform stores the address of the delete function itself, so it can still be freed after
  // this binding is gone.
  auto transform = std::make_shared<const TLcmsTransform>(handle, cmsDeleteTransform);
  // Makes room before the insert, so the list never exceeds CacheCapacity. A holder of the dropped
  // transform keeps it alive through its own shared pointer.
  if (Cache.size() == CacheCapacity) Cache.pop_back();
  Cache.insert(Cache.begin(), TCachedTransform{{source.begin(), source.end()},
                                               {dest.begin(), dest.end()},
                                               sourceType,
                                               destType,
                                               intent,
                                               flags,
                                               transform});
  return transform;
}

void Lcms2DllInitialization() {
  static std::once_flag once;
  std::call_once(once, [] { SysLockCreate(LcmsLock); });
}

TRef<TLcmsDll> GetLcms(bool reset) {
  // Makes sure the lock exists even when start-up has not run yet.
  Lcms2DllInitialization();
  // Every look-up takes the lock: it costs far less than the profile parsing of the transform
  // that follows, and it keeps a reset on one thread from freeing a binding another is taking.
  SysLockEnter(LcmsLock);
  // The transform cache belongs to the binding, so the new one starts with an empty cache.
  if (LcmsInstance && reset && LcmsInstance->Loaded()) FreeAndNil(LcmsInstance);
  if (!LcmsInstance) LcmsInstance = new TLcmsDll();
  TRef<TLcmsDll> result(LcmsInstance);
  SysLockLeave(LcmsLock);
  return result;
}

void Lcms2DllFinalization() {
  // Without the lock GetLcms has never run, so there is no binding to release. The lock itself is
  // kept, because the once flag would not create it a second time.
  if (!LcmsLock) return;
  SysLockEnter(LcmsLock);
  FreeAndNil(LcmsInstance);
  SysLockLeave(LcmsLock);
}

cmsHPROFILE LcmsOpenProfileFromMem(TLcmsDll* lcms, std::span<const std::uint8_t> bytes,
                                   std::int64_t start, std::int64_t count) {
  if (!lcms || !lcms->cmsOpenProfileFromMem) return nullptr;
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Start is clamped first so that size - start cannot be negative. With 100 bytes, start 90 and
  // count 20 give 10 bytes; start 150 becomes 100, leaves 0 bytes and answers nil.
  start = std::clamp<std::int64_t>(start, 0, size);
  count = std::min(
      {count, size - start, static_cast<std::int64_t>(std::numeric_limits<unsigned>::max())});
  if (count <= 0) return nullptr;
  return lcms->cmsOpenProfileFromMem(bytes.data() + start, static_cast<unsigned>(count));
}

// The bits are independent and combined with or: compensation with preCalc 2 gives 0x2000 | 0x400
// = 0x2400.
std::uint32_t MakeLcmsFlags(bool blackPointCompensation, std::int32_t preCalc, bool nullTransform) {
  std::uint32_t flags = 0;
  if (blackPointCompensation) flags |= 0x2000;
  if (nullTransform) flags |= 0x200;
  switch (preCalc) {
    case 1:
      flags |= 0x100;
      break;
    case 2:
      flags |= 0x400;
      break;
    case 3:
      flags |= 0x800;
      break;
    default:
      break;
  }
  return flags;
}

}  // namespace kyv
