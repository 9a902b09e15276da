// The bilinear affine drawer: samples a 24-bit ("R8G8B8") or 32-bit ("A8R8G8B8") system bitmap
// bilinearly in 16.16 fixed point and writes into a 24-bit target, with the drawer's Alpha as
// opacity and, for 32-bit sources, each sample's own alpha as coverage.
#pragma once

#include <cstdint>

#include "image/draw/SysAffineDrawer.h"

namespace kyv {

// Sources this wide or high lie outside the 16.16 sampling positions; they are not drawn.
constexpr std::int32_t BilinearDrawerMaxSourceSize = 32768;

class TBilinearDrawer : public TImageDrawer {
 public:
  using TImageDrawer::TImageDrawer;

  // False for an empty source or one of BilinearDrawerMaxSourceSize pixels or more in either
  // direction. Chooses the opaque copy for 24-bit interior tiles when Alpha is 255 now.
  bool PrepareSource() override;

  // The span routines, one tile each. Border tiles draw only positions that round to a source
  // pixel and clamp the neighbours; interior tiles draw every position. No routine reads
  // outside the source, whatever the tile's positions.
  void BorderSpan24(const TMarker& marker, TSysBitmap* target);
  void InteriorCopy24(const TMarker& marker, TSysBitmap* target);
  void InteriorBlend24(const TMarker& marker, TSysBitmap* target);
  void BorderSpan32(const TMarker& marker, TSysBitmap* target);
  void InteriorSpan32(const TMarker& marker, TSysBitmap* target);
};

}  // namespace kyv
