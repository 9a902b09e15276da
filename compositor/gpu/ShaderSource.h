// Pieces of the GLSL text shared by the compositor's built-in pixel shaders. The device takes
// "DXBC" followed by GLSL ES 3.00: constant buffer 0 is the vec4 array PCB0 (parameter k in
// PCB0[k]), the 2D texture of slot n is T<n>, a 3D one V<n>, and LODBIAS[n] carries the mip
// bias of the sampler bound at slot n.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#define KYV_CPS_HEAD             \
  "DXBC#version 300 es\n"        \
  "precision highp float;\n"     \
  "precision highp sampler2D;\n" \
  "precision highp sampler3D;\n" \
  "in vec4 vTex;\n"              \
  "in vec4 vColor;\n"            \
  "uniform float LODBIAS[16];\n" \
  "layout(location = 0) out vec4 SV_TARGET0;\n"

#define KYV_CPS_TARGET1 "layout(location = 1) out vec4 SV_TARGET1;\n"

// S<n>(p): the 2D texture of slot n at p with its sampler's bias.
#define KYV_CPS_2D(n)                                                                         \
  "uniform sampler2D T" #n ";\nvec4 S" #n "(vec2 p) { return texture(T" #n ", p, LODBIAS[" #n \
  "]); }\n"

#define KYV_CPS_3D(n) "uniform sampler3D V" #n ";\n"

#define KYV_CPS_CONSTANTS(k) "uniform vec4 PCB0[" #k "];\n"

// A transparent texel has no colour of its own: un-premultiplying gives black, not 0/0.
#define KYV_CPS_STRAIGHT "vec3 Straight(vec4 c) { return c.a > 0.0 ? c.rgb / c.a : vec3(0.0); }\n"

namespace kyv {

// The position of the name in the list; the list's length when it is not there.
inline std::size_t ShaderNameIndex(std::span<const std::string_view> names, std::string_view name) {
  std::size_t i = 0;
  while (i < names.size() && names[i] != name) ++i;
  return i;
}

}  // namespace kyv
