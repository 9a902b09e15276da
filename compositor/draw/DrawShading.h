// Small steps the drawing operations of the draw manager share: the opacity byte of a vertex
// colour, a shader selected for one draw, look-up tables bound beside the drawn textures and
// the four-single shader parameters.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "compositor/draw/DrawManager3D3.h"

namespace kyv {

// A percent opacity as an alpha byte, rounded: 100 % is opaque (255), not 254.
inline std::uint8_t OpacityByte(double opacity) {
  double a = std::nearbyint(opacity * 2.55);
  if (!(a > 0)) return 0;
  return a >= 255 ? 255 : static_cast<std::uint8_t>(a);
}

inline TColorARGB WhiteWithAlpha(std::uint8_t alpha) {
  return (TColorARGB(alpha) << 24) | 0xFFFFFF;
}

// Shader parameter index := (a, b, c, d); the values not given are 0, which the shaders do not
// read.
inline void SetShaderParam(T3DScreen* screen, std::int32_t index,
                           std::initializer_list<float> values) {
  if (!screen || !screen->Renderer) return;
  float v[4] = {0, 0, 0, 0};
  std::int32_t i = 0;
  for (float x : values)
    if (i < 4) v[i++] = x;
  screen->Renderer->SetShaderConstants(index, v);
}

// The whole content of a texture as a texture region.
inline TFloatRect ContentRect(const TCustomTexture* texture) {
  return {0, 0, static_cast<float>(texture->Size.cx), static_cast<float>(texture->Size.cy)};
}

// Selects the shader for its lifetime; a shader that was never made draws nothing special,
// and nothing is popped for it.
class TShaderScope {
 public:
  TShaderScope(T3DDrawer* drawer, TShader* shader) : FDrawer(drawer), FShader(shader) {
    if (FShader) FDrawer->SelectShader(FShader);
  }
  ~TShaderScope() {
    if (FShader) FDrawer->SelectShader(nullptr);
  }
  TShaderScope(const TShaderScope&) = delete;
  TShaderScope& operator=(const TShaderScope&) = delete;
  bool Active() const { return FShader != nullptr; }

  // Parameter index := (a, b, c, d) of the selected shader.
  void SetParam(std::int32_t index, std::initializer_list<float> values) const;

 private:
  T3DDrawer* FDrawer;
  TShader* FShader;
};

inline void TShaderScope::SetParam(std::int32_t index, std::initializer_list<float> values) const {
  if (FShader) SetShaderParam(FDrawer->Screen, index, values);
}

// Binds a look-up table's device texture to a texture slot beside the drawn textures; a nil
// table is not bound.
inline void BindTable(T3DScreen* screen, std::int32_t slot, TCustomTexture* table) {
  if (!table || !screen || !screen->Renderer) return;
  if (T3DTexture* texture = table->CreateDeviceTexture())
    screen->Renderer->SetTexture(slot, texture);
}

inline void UnbindTables(T3DScreen* screen, std::int32_t first, std::int32_t count) {
  if (!screen || !screen->Renderer) return;
  for (std::int32_t slot = first; slot < first + count; ++slot)
    screen->Renderer->SetTexture(slot, nullptr);
}

}  // namespace kyv
