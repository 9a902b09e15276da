// The records that callers fill to draw pictures, boxes and video frames through the draw
// manager, with the read-only defaults callers copy from, and the colour-grading record that
// items, pictures and boxes share.
#pragma once

#include <cstdint>

#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

class TCustomTexture;

// Look-up tables are referenced, not owned: whoever fills the record keeps them alive for the
// draw.
struct TColorGradeInfo {
  float Blend = 0;  // 0 only table A, 1 only table B
  TCustomTexture* TableA = nullptr;
  TCustomTexture* TableB = nullptr;
  // 0 no grading, 1 a pair of 3D tables, anything else a pair of per-channel curves.
  std::uint8_t Mode = 0;
};

enum class TFilteringMode : std::uint8_t { fm_Nearest = 0, fm_Bilinear = 1, fm_Default = 2 };

struct TPictureParams {
  std::uint8_t Antialias = 0;
  std::uint8_t Premultiplied = 0;
  std::uint8_t Options[2] = {};  // read by the callers, not by the drawer
  float Opacity = 100;           // percent
  TFilteringMode Filtering = TFilteringMode::fm_Default;
  TFloatRect Crop;  // picture pixels; empty means the whole picture
  std::uint8_t Tinted = 0;
  TFColor TintColor{255, 255, 255};
  std::int32_t MipLevel = 0;
  float MipLodBias = 0;
  std::uint8_t TiledSource = 0;
  std::int32_t SourceTileWidth = 1;
  std::int32_t SourceTileHeight = 1;
  TColorARGB ArgbColor = 0xFFFFFFFF;
  float GradeBlend = 0;
  TCustomTexture* GradeTableA = nullptr;
  TCustomTexture* GradeTableB = nullptr;
  std::uint8_t GradeMode = 0;
  std::int32_t ShaderKind = 0;  // 2 draws through the height-map shader
};

inline constexpr TPictureParams DefaultPictureParams{};

struct TBoxParams {
  std::uint8_t SoftLeft = 0;
  std::uint8_t SoftTop = 0;
  std::uint8_t SoftRight = 0;
  std::uint8_t SoftBottom = 0;
  std::int32_t FillMode = 8;  // 0 … 7 gradients, 8 solid
  TColorARGB Color1 = 0xFF000000;
  TColorARGB Color2 = 0xFF000000;
  float Width = 1;
  float Height = 1;
  float Opacity = 100;  // percent
  float Reserved = 0;
  float GradeBlend = 0;
  TCustomTexture* GradeTableA = nullptr;
  TCustomTexture* GradeTableB = nullptr;
  std::uint8_t GradeMode = 0;
};

inline constexpr TBoxParams DefaultBoxParams{};

struct TVideoDrawParams {
  float Opacity = 0;  // percent
  std::uint8_t Antialias = 0;
  std::uint8_t Deinterlace = 0;  // 0 off, 1 and 2 choose the field
  TFloatRect Region;             // luma pixels; never empty
  std::uint8_t ChromaKey = 0;
  float KeyU = 0;
  float KeyV = 0;
  float KeyTolerance = 0;
  float GradeBlend = 0;
  TCustomTexture* GradeTableA = nullptr;
  TCustomTexture* GradeTableB = nullptr;
  std::uint8_t GradeMode = 0;  // RGBA frames: 0 none, 1 3D tables, other curves
};

}  // namespace kyv
