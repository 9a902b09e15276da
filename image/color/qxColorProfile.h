// Colour management as the portable code sees it: ICC profiles held as bytes, colour transforms
// between two profiles, the built-in profiles, the display profile, the factory hook through
// which transforms are made, and single colours converted from sRGB into a profile through a
// cached 32 × 32 × 32 lookup table.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

class TStream;

// An ICC profile's bytes and a name. Profiles compare by identity, never by content.
class TColorProfile : public TRefObject {
 public:
  TColorProfile(std::u16string name, std::vector<std::uint8_t> data);

  std::u16string Name;
  std::vector<std::uint8_t> Data;
  // Set once the lookup table was tried (made or found unnecessary); Lut is final by then.
  std::atomic<bool> LutTried{false};
  // 32 × 1024 "R8G8B8": row bi × 32 + gi, column ri holds the profile's colour for the sRGB
  // grid point (blue level(bi), green level(gi), red level(ri)), level(n) = 8n + n div 4.
  TRef<TSysBitmap> Lut;

 protected:
  void Dispose() override;
};

// Converts pixels from the source profile into the destination profile; holds a reference to
// each.
class TColorTransform : public TRefObject {
 public:
  TColorTransform(TColorProfile* source, TColorProfile* destination);

  TRef<TColorProfile> Source;
  TRef<TColorProfile> Destination;

  // Transforms the bitmap's pixels in place; true when they were transformed.
  virtual bool TransformBitmap(TSysBitmap* bitmap) = 0;

 protected:
  void Dispose() override;
};

// Stands for "no conversion needed": no profiles, and the bitmap is left alone.
class TEmptyColorTransform : public TColorTransform {
 public:
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  bool TransformBitmap(TSysBitmap* bitmap) override;
};

// (source, destination, two further arguments passed as 0) → a new transform or nil.
using TColorTransformFactoryFunc = TRef<TColorTransform> (*)(TColorProfile* source,
                                                             TColorProfile* destination,
                                                             std::intptr_t arg1,
                                                             std::intptr_t arg2);

// Reads the embedded profile of an image file; nil when it carries none.
using TColorProfileReaderFunc = TRef<TColorProfile> (*)(TStream* stream,
                                                        const std::u16string& name);
struct TColorProfileReaderEntry {
  TColorProfileReaderFunc Reader = nullptr;
  std::vector<std::u16string> Extensions;
};
// The length of Items is the capacity; Count entries are in use.
struct TColorProfileReaderTable {
  std::vector<TColorProfileReaderEntry> Items;
  std::int32_t Count = 0;
};

// Process-wide values, set up by InitColorUnits. Each built-in profile holds one reference of
// its own for the life of the process.
extern TColorProfile* SRGBProfile;
// The same bytes as SRGBProfile in a distinct object, so it never compares equal to it.
extern TColorProfile* YUVSRGBProfile;
extern TColorProfile* AdobeRGBProfile;
// A display whose red, green and blue show sRGB's green, blue and red: active colour
// management shows visibly rotated hues.
extern TColorProfile* VazuvOVOProfile;
extern TEmptyColorTransform* SharedEmptyTransform;
// Nil until a factory is installed; written during start-up (use InstallColorTransformFactory).
extern TColorTransformFactoryFunc ColorTransformFactory;
// Only appended to during start-up; nothing here looks readers up.
extern TColorProfileReaderTable ColorProfileReaders;

// Answers the file name of a display colour profile, empty when there is none: with profileId 0
// the display's own profile, else the standard colour space profileId names.
using TDisplayProfileProviderFunc = void (*)(std::u16string& fileName, std::uint32_t profileId);
// Nil until the show document installs its provider at start-up.
extern TDisplayProfileProviderFunc DisplayProfileProvider;

// Runs the start-up of the colour units once, in their order: profiles and tables, the Little
// CMS binding's lock, the ICC transform factory. Every entry point here calls it.
void InitColorUnits();

// Puts factory in front of the installed one, after the colour units' own start-up, and
// answers the one it replaced (which the new factory asks when it has no answer of its own).
TColorTransformFactoryFunc InstallColorTransformFactory(TColorTransformFactoryFunc factory);

// Nil for no bytes; SRGBProfile (with a reference added) when "sRGB IEC61966-2.1" occurs in the
// first 512 bytes; else a new profile holding the bytes.
TRef<TColorProfile> CreateColorProfile(std::vector<std::uint8_t> bytes, const std::u16string& name);
// A new profile with a copy of the bytes.
TRef<TColorProfile> MakeColorProfile(std::span<const std::uint8_t> bytes,
                                     const std::u16string& name);

// The display profile, or SRGBProfile when none is set; no reference is added.
TColorProfile* GetDisplayColorProfile();
// Stores the profile (adding a reference unless the caller hands its own over) and releases
// the previous one.
void SetDisplayColorProfile(TColorProfile* profile, bool handOver);

// SharedEmptyTransform with a reference added.
TRef<TColorTransform> GetEmptyColorTransform();

// A transform from source (nil: sRGB) to destination (nil: the display profile), or nil when
// no conversion is needed: no factory, the same profile on both sides, or an empty transform.
TRef<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* destination);

// The colour converted from sRGB into the profile (nil: the display profile, and unchanged when
// none is set) through the profile's lookup table, built on first use.
void ConvertColorToProfile(TColorProfile* profile, TFColor& out, const TFColor& in);
// Trilinear interpolation in a lookup bitmap, in integers.
TFColor LookupColorLut(TSysBitmap* lut, const TFColor& in);

// Appends a reader for the first count of the extensions. The table grows to 8 entries, then
// doubles.
void RegisterColorProfileReader(TColorProfileReaderFunc reader,
                                std::span<const std::u16string> extensions, std::int32_t count);

// Unit start-up (InitColorUnits runs it).
void qxColorProfileInitialization();

}  // namespace kyv
