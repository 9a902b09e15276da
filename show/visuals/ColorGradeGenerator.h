// Colour look-up tables: a 32 x 32 x 32 grid of colours the GPU samples trilinearly, or a
// 256-entry ramp when every filter of a chain maps the channels one by one. Built on the CPU and
// kept as device textures for colour grading of show objects, for the video colour conversion
// and for identity grids that a colour transform turns into a profile conversion.
//
// Grid point n of an axis stands for the 8-bit value 8n + n div 4, so 0 and 31 reach 0 and 255.
// Table bitmaps hold 32 entries by 1024 rows: row z * 32 + y, entry x. A volume texture is
// sampled with (R, G, B) = (x, y, z) for colour tables and with (V, U, Y) for the YUV table.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "device3d/Dev3DApp2.h"
#include "show/model/qxKyvObjectFilters.h"
#include "show/objects/qxKyvObjects4.h"

namespace kyv {

class TColorProfile;
class TColorTransform;
class TSysBitmap;

inline constexpr std::int32_t GradeGridSize = 32;
inline constexpr std::int32_t GradeTableRows = GradeGridSize * GradeGridSize;
inline constexpr std::int32_t GradeRampWidth = 256;
inline constexpr std::int32_t GradeRampHeight = 16;

// The 8-bit value of grid point n (0..31).
constexpr std::int32_t GradeGridValue(std::int32_t n) {
  return 8 * n + n / 4;
}

// Each fills a bitmap of at least 32 x 1024 entries (256 x 1 for the ramp); a bitmap of the
// wrong format or too small is an assertion failure.
// 3-byte entries (B, G, R) = (v(z), v(y), v(x)).
void BuildIdentityColorLUT(TSysBitmap* table);
// 4-byte entries, the same colours with A = 255.
void FillIdentityTable32(TSysBitmap* table);
// 4-byte entries converting limited-range Y = v(z), U = v(y), V = v(x) to RGB.
void FillYUVTable(TSysBitmap* table);
// Every row (i, i, i, 255) for entry i.
void FillRamp(TSysBitmap* table);
// Adds the identity grid to the 3-byte entries, bytes wrapping: a table of differences becomes
// a table of colours.
void AddIdentityGrid(TSysBitmap* table);

// The shared table that turns video pixels (RGB frames, or Y, U, V frames) into RGB in the
// profile (nil: the display's). Made once per pixel kind and profile name; the cache owns it
// and keeps it until the next request for the same kind with another profile.
TSysBitmap* GetVideoColorTable(bool rgbFrames, TColorProfile* profile);
// Releases both cached tables (unit shut-down, tests).
void ReleaseVideoColorTables();

// The device texture of one key frame's filter chain: a 32 x 32 x 32 volume, or a 256 x 16
// ramp of which only the first row counts. The texture is made when first asked for on a ready
// device and made again after the device dropped it.
class TCustomColorGradeTexture : public TCustomTexture {
 public:
  TCustomColorGradeTexture(T3DScreen* screen, bool volume);

  bool OwnsBase = false;
  TRef<TSysBitmap> BaseTable;  // copied in before the filters run (the video colour table)
  bool Volume = false;
  // The key frame's chain; referenced so that a table made again after a lost device never
  // reads a chain an edit has released.
  TRef<TObjectFilter> Filters;

  // Stores the chain and rebuilds the texture at once when the device is ready.
  void SetFilter(TObjectFilter* chain);
  // A table of 32 x 1024 32-bit entries (the volume's layout); nil for none.
  void SetBaseTable(TSysBitmap* table, bool owned);
  T3DTexture* GetDeviceTexture() override;
  T3DTexture* CreateDeviceTexture() override;
  void UpdateContent(TBitmap* bitmap) override;
  // Writes the table into locked texture rows: the base table or the identity (ramp), then the
  // chain.
  void Fill(TSysBitmap* rows);

 protected:
  void Dispose() override;
};

// The grade holder that show objects keep per key frame: it rebuilds its texture only when the
// chain, its revisions, the base table, the screen or the kind of table change.
TRef<TColorGradeWrapper> MakeColorGradeHolder(TObjectFilter* chain);

// The identity table passed through a colour transform, for pictures drawn with a profile
// conversion; nil when the transform refuses the table.
TRef<TSysBitmap> MakeProfileTable(TColorTransform* transform);

// Installs the grade holders and the profile tables in the show objects' hooks.
void ColorGradeGeneratorInitialization();

}  // namespace kyv
