/*
 * Keeps the built-in and display profiles and converts colours between profiles. Whole bitmaps go
 * through a transform from CreateColorTransform, which relies on an installed factory. Single
 * colours go through ConvertColorToProfile, which on first use runs a grid of sRGB colours through
 * such a transform, stores it in the target profile and from then on interpolates in it. Entry
 * points that use the shared globals call InitColorUnits first, so start-up happens on demand. A
 * nil transform or table means that colours stay as they are.
 */
#include "image/color/qxColorProfile.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/Lcms2Dll.h"
#include "image/color/qxColorProfileData.h"
#include "image/color/qxICCColorProfile.h"

namespace kyv {

TColorProfile* SRGBProfile = nullptr;
TColorProfile* YUVSRGBProfile = nullptr;
TColorProfile* AdobeRGBProfile = nullptr;
TColorProfile* VazuvOVOProfile = nullptr;
TEmptyColorTransform* SharedEmptyTransform = nullptr;
TColorTransformFactoryFunc ColorTransformFactory = nullptr;
TColorProfileReaderTable ColorProfileReaders;
TDisplayProfileProviderFunc DisplayProfileProvider = nullptr;

namespace {

// Serialises the building of lookup tables.
TSysLockRec ColorProfileLock;

// The display profile may be replaced by the player's colour option while loader threads make
// transforms towards it, so it is read and written under its own small lock and users take a
// reference of their own.
std::mutex DisplayLock;
// Owns one reference; nil until a display profile is set.
TColorProfile* DisplayProfile = nullptr;

// The reference is taken while the lock is held; otherwise SetDisplayColorProfile could free the
// profile between reading the pointer and counting it.
TRef<TColorProfile> AcquireDisplayProfile() {
  std::lock_guard guard(DisplayLock);
  return TRef<TColorProfile>(DisplayProfile);
}

TColorProfile* NewBuiltInProfile(const char16_t* name, const std::uint8_t* data, std::size_t size) {
  return new TColorProfile(name, std::vector<std::uint8_t>(data, data + size));
}

constexpr std::int32_t LutSize = 32;

// Spreads 0..31 over the full 0..255: 0 gives 0, 4 gives 32 + 1 = 33, and 31 gives 248 + 7 = 255.
constexpr std::uint8_t LutLevel(std::int32_t n) {
  return static_cast<std::uint8_t>(8 * n + n / 4);
}

// The grid cell of a channel value and the share of the next grid point in 65536ths; 255 gives
// exactly 0xFFFF (the last point).
struct TLutPosition {
  std::int32_t Index;
  std::uint32_t Fraction;
};

// 7967 is about 31 * 65536 / 255. For 255 the product is 2031585: index 30, remainder 65505, and
// adding the index gives 65535. The index thus stays at 30 or below, and Index + 1 is always a
// valid grid point.
TLutPosition LutPosition(std::uint8_t v) {
  const std::uint32_t p = v * 7967u;
  const std::uint32_t index = p >> 16;
  return {static_cast<std::int32_t>(index), ((p & 0xFFFF) + index) & 0xFFFF};
}

// The product is at most 255 * 65535 in size, which fits 32 bits. From 100 to 110 at 32768:
// (327680 + 32767) / 65536 = 5, so 105.
std::uint8_t LerpChannel(std::uint8_t c0, std::uint8_t c1, std::uint32_t f) {
  const std::int32_t d = std::int32_t(c1) - std::int32_t(c0);
  return static_cast<std::uint8_t>(c0 + (d * static_cast<std::int32_t>(f) + 32767) / 65536);
}

// The end points are returned exactly. Without the second test a channel falling from 255 to 0
// would end at 1, since the division cuts towards zero.
TFColor LerpColor(const TFColor& a, const TFColor& b, std::uint32_t f) {
  if (f == 0) return a;
  if (f == 0xFFFF) return b;
  return TFColor{LerpChannel(a.B, b.B, f), LerpChannel(a.G, b.G, f), LerpChannel(a.R, b.R, f)};
}

TFColor LutLerpRed(const TFColor* row, const TLutPosition& red) {
  if (red.Fraction == 0) return row[red.Index];
  return LerpColor(row[red.Index], row[red.Index + 1], red.Fraction);
}

TFColor LutLerpGreen(TSysBitmap* lut, std::int32_t blueIndex, const TLutPosition& green,
                     const TLutPosition& red) {
  // The table is a stack of 32 blocks, one for each blue level, with green as the row inside the
  // block and red as the column. Blue 2 and green 5 lie in row 69. As green.Index is at most 30, y
  // + 1 stays in the same block.
  const std::int32_t y = blueIndex * LutSize + green.Index;
  const TFColor c0 = LutLerpRed(lut->View24(y), red);
  if (green.Fraction == 0) return c0;
  return LerpColor(c0, LutLerpRed(lut->View24(y + 1), red), green.Fraction);
}

// Fills the grid with its own sRGB colours and converts it in place, so each cell ends up holding
// the converted value of its position. For SRGBProfile itself CreateColorTransform answers nil and
// no table is made.
TRef<TSysBitmap> BuildProfileLut(TColorProfile* profile) {
  TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, profile);
  if (!transform) return nullptr;
  TRef<TSysBitmap> lut = CreateSysBitmap(LutSize, LutSize * LutSize, PixelFormatR8G8B8);
  if (!lut) return nullptr;
  for (std::int32_t bi = 0; bi < LutSize; ++bi)
    for (std::int32_t gi = 0; gi < LutSize; ++gi) {
      TFColor* row = lut->View24(bi * LutSize + gi);
      for (std::int32_t ri = 0; ri < LutSize; ++ri)
        row[ri] = TFColor{LutLevel(bi), LutLevel(gi), LutLevel(ri)};
    }
  // A table the transform could not convert would only approximate the unchanged colour:
  // without one, colours pass exactly unchanged.
  if (!transform->TransformBitmap(lut.Get())) return nullptr;
  return lut;
}

}  // namespace

TColorProfile::TColorProfile(std::u16string name, std::vector<std::uint8_t> data)
    : Name(std::move(name)), Data(std::move(data)) {}

void TColorProfile::Dispose() {
  Lut.Reset();
  TRefObject::Dispose();
}

TColorTransform::TColorTransform(TColorProfile* source, TColorProfile* destination)
    : Source(source), Destination(destination) {}

void TColorTransform::Dispose() {
  Source.Reset();
  Destination.Reset();
  TRefObject::Dispose();
}

// False reports that the bitmap was not converted.
bool TEmptyColorTransform::TransformBitmap(TSysBitmap*) {
  return false;
}

void qxColorProfileInitialization() {
  ColorProfileReaders.Items.clear();
  ColorProfileReaders.Count = 0;
  SysLockCreateRec(ColorProfileLock);
  SRGBProfile = NewBuiltInProfile(u"sRGB", SRGBProfileData, SRGBProfileDataSize);
  // Has the same bytes as sRGB but is a separate object, so the identity test in
  // CreateColorTransform does not take the two for one profile.
  YUVSRGBProfile = NewBuiltInProfile(u"YUVsRGB", SRGBProfileData, SRGBProfileDataSize);
  AdobeRGBProfile = NewBuiltInProfile(u"AdobeRGB", AdobeRGBProfileData, AdobeRGBProfileDataSize);
  VazuvOVOProfile = NewBuiltInProfile(u"VazuvOVO", VazuvOVOProfileData, VazuvOVOProfileDataSize);
  SharedEmptyTransform = new TEmptyColorTransform();
}

void InitColorUnits() {
  static std::once_flag once;
  // Nothing run in here may call InitColorUnits again: a nested call_once on the same flag
  // deadlocks.
  std::call_once(once, [] {
    InitBitmapUnits();
    qxColorProfileInitialization();
    Lcms2DllInitialization();
    qxICCColorProfileInitialization();
  });
}

TColorTransformFactoryFunc InstallColorTransformFactory(TColorTransformFactoryFunc factory) {
  InitColorUnits();
  TColorTransformFactoryFunc previous = ColorTransformFactory;
  ColorTransformFactory = factory;
  return previous;
}

TRef<TColorProfile> CreateColorProfile(std::vector<std::uint8_t> bytes,
                                       const std::u16string& name) {
  InitColorUnits();
  if (bytes.empty()) return nullptr;
  constexpr std::string_view sRGBDescription = "sRGB IEC61966-2.1";
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 512));
  // Data whose first 512 bytes contain the description yields the shared sRGB object, and the
  // given name is dropped. Sharing it lets CreateColorTransform see by pointer that no conversion
  // is needed.
  if (SRGBProfile && head.find(sRGBDescription) != std::string_view::npos)
    return TRef<TColorProfile>(SRGBProfile);
  return MakeRef<TColorProfile>(name, std::move(bytes));
}

// Unlike CreateColorProfile, this makes a new profile even from empty bytes or sRGB data.
TRef<TColorProfile> MakeColorProfile(std::span<const std::uint8_t> bytes,
                                     const std::u16string& name) {
  InitColorUnits();
  return MakeRef<TColorProfile>(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TColorProfile* GetDisplayColorProfile() {
  InitColorUnits();
  std::lock_guard guard(DisplayLock);
  return DisplayProfile ? DisplayProfile : SRGBProfile;
}

void SetDisplayColorProfile(TColorProfile* profile, bool handOver) {
  InitColorUnits();
  // With handOver the caller's reference passes to DisplayProfile; otherwise one is added. Adding
  // it before the old one is released keeps the profile alive when the same one is set again.
  if (profile && !handOver) profile->AddRef();
  TColorProfile* previous;
  {
    std::lock_guard guard(DisplayLock);
    previous = DisplayProfile;
    DisplayProfile = profile;
  }
  // Released after the lock is left, so no clean-up of the old profile runs under DisplayLock.
  SafeFree(previous);
}

TRef<TColorTransform> GetEmptyColorTransform() {
  InitColorUnits();
  if (!SharedEmptyTransform) return MakeRef<TEmptyColorTransform>();
  return TRef<TColorTransform>(SharedEmptyTransform);
}

TRef<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* destination) {
  InitColorUnits();
  // One copy is both tested and called, so a factory change in between cannot matter.
  const TColorTransformFactoryFunc factory = ColorTransformFactory;
  if (!factory) return nullptr;
  TRef<TColorProfile> from(source ? source : SRGBProfile);
  if (!from) return nullptr;
  TRef<TColorProfile> to(destination);
  // The destination falls back to the display profile and then to sRGB.
  if (!to) to = AcquireDisplayProfile();
  if (!to) to = TRef<TColorProfile>(SRGBProfile);
  if (to.Get() == from.Get()) return nullptr;
  TRef<TColorTransform> transform = factory(from.Get(), to.Get(), 0, 0);
  // An empty transform changes nothing, so callers get nil and need to handle just one "no
  // conversion" answer.
  if (transform && dynamic_cast<TEmptyColorTransform*>(transform.Get())) return nullptr;
  return transform;
}

// Blends up to eight neighbouring grid points: along red, then green, then blue. A fraction of 0
// skips the second neighbour. White has index 30 and fraction 0xFFFF on each axis and so gets
// exactly the last cell.
TFColor LookupColorLut(TSysBitmap* lut, const TFColor& in) {
  const TLutPosition red = LutPosition(in.R);
  const TLutPosition green = LutPosition(in.G);
  const TLutPosition blue = LutPosition(in.B);
  const TFColor c0 = LutLerpGreen(lut, blue.Index, green, red);
  if (blue.Fraction == 0) return c0;
  return LerpColor(c0, LutLerpGreen(lut, blue.Index + 1, green, red), blue.Fraction);
}

void ConvertColorToProfile(TColorProfile* profile, TFColor& out, const TFColor& in) {
  InitColorUnits();
  TRef<TColorProfile> target(profile);
  if (!target) target = AcquireDisplayProfile();
  if (!target) {
    out = in;
    return;
  }
  // The acquire load pairs with the release store below: a thread that sees LutTried set also sees
  // the finished Lut and can skip the lock.
  if (!target->LutTried.load(std::memory_order_acquire)) {
    SysLockEnterRec(ColorProfileLock);
    try {
      // Another thread may have built the table while this one waited for the lock.
      if (!target->LutTried.load(std::memory_order_relaxed)) {
        target->Lut = BuildProfileLut(target.Get());
        // Set even when no table came out, so a failed build is not repeated for each colour.
        // After an exception it stays false and the next call tries again.
        target->LutTried.store(true, std::memory_order_release);
      }
    } catch (...) {
      SysLockLeaveRec(ColorProfileLock);
      throw;
    }
    SysLockLeaveRec(ColorProfileLock);
  }
  TSysBitmap* lut = target->Lut.Get();
  if (lut)
    out = LookupColorLut(lut, in);
  else
    out = in;
}

void RegisterColorProfileReader(TColorProfileReaderFunc reader,
                                std::span<const std::u16string> extensions, std::int32_t count) {
  InitColorUnits();
  TColorProfileReaderTable& table = ColorProfileReaders;
  std::int64_t capacity = static_cast<std::int64_t>(table.Items.size());
  // Items.size() is the capacity and Count the entries in use; the table grows 0, 8, 16, 32.
  if (table.Count >= capacity) capacity = capacity == 0 ? 8 : capacity * 2;
  if (table.Count < 0 || table.Count >= capacity || capacity > INT32_MAX)
    AssertFailed("", __FILE__, 228);
  if (capacity > static_cast<std::int64_t>(table.Items.size()))
    table.Items.resize(static_cast<std::size_t>(capacity));
  // Count is limited to the extensions given: 5 with three extensions takes 3, and a negative
  // count takes none.
  const std::size_t n = std::clamp<std::int64_t>(count, 0, std::ssize(extensions));
  TColorProfileReaderEntry& entry = table.Items[static_cast<std::size_t>(table.Count)];
  entry.Reader = reader;
  entry.Extensions.assign(extensions.begin(), extensions.begin() + n);
  ++table.Count;
}

}  // namespace kyv
