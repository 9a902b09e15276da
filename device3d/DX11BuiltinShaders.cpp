/*
 * Builds the GLSL ES source of the device layer's shaders from shared text fragments and hands it
 * out by index. The vertex head's outputs vTex and vColor are the pixel head's inputs, so the two
 * heads must change together. The strings are built on the first request and kept until the
 * program ends, so a returned reference stays valid.
 */
#include "device3d/DX11BuiltinShaders.h"

#include <array>

namespace kyv {

namespace {

// Every vertex shader reads the one vertex format (three float4) and hands texture coordinates
// and colour on; constant buffer n of a stage is the vec4 array VCB<n> or PCB<n>, texture slot n
// the sampler T<n>, and LODBIAS[n] the mip bias of the sampler bound at slot n.
#define KYV_VS_HEAD     \
  "#version 300 es\n"   \
  "in vec4 POSITION;\n" \
  "in vec4 TEXCOORD;\n" \
  "in vec4 COLOR;\n"    \
  "out vec4 vTex;\n"    \
  "out vec4 vColor;\n"

// GLSL wants the #version line first, so a head must open the source. ES fragment shaders have no
// default float precision, hence the precision line.
#define KYV_PS_HEAD          \
  "#version 300 es\n"        \
  "precision highp float;\n" \
  "in vec4 vTex;\n"          \
  "in vec4 vColor;\n"        \
  "layout(location = 0) out vec4 SV_TARGET0;\n"

#define KYV_PS_TEXTURE           \
  "uniform sampler2D T0;\n"      \
  "uniform float LODBIAS[16];\n" \
  "vec4 Sample() { return texture(T0, vTex.xy, LODBIAS[0]); }\n"

// A transparent texel has no colour of its own: un-premultiplying gives black, not 0/0.
#define KYV_UNPREMULTIPLY "vec3 Straight(vec4 c) { return c.a > 0.0 ? c.rgb / c.a : vec3(0.0); }\n"

// Component k of the result uses VCB0[k], so the buffer must hold column k of the row-vector
// matrix that ClipPosition in the renderer applies.
const char* const MatrixVS = KYV_VS_HEAD
    "uniform vec4 VCB0[4];\n"
    "void main() {\n"
    "  vec4 p = vec4(POSITION.xyz, 1.0);\n"
    "  gl_Position = vec4(dot(p, VCB0[0]), dot(p, VCB0[1]), dot(p, VCB0[2]), dot(p, VCB0[3]));\n"
    "  vTex = TEXCOORD;\n"
    "  vColor = COLOR;\n"
    "}\n";

// Positions are pixels from the viewport centre with y upwards: in an 800 by 600 viewport, (400,
// 300) becomes (1, 1), the top right corner.
const char* const RectangleVS = KYV_VS_HEAD
    "uniform vec4 VCB0[1];\n"
    "void main() {\n"
    "  vec2 half_ = VCB0[0].xy * 0.5;\n"
    "  gl_Position = vec4(POSITION.x / half_.x, POSITION.y / half_.y, POSITION.z / VCB0[0].y,"
    " 1.0);\n"
    "  vTex = TEXCOORD;\n"
    "  vColor = COLOR;\n"
    "}\n";

const char* const SamplePS = KYV_PS_HEAD KYV_PS_TEXTURE "void main() { SV_TARGET0 = Sample(); }\n";

// Colour is divided by alpha, modulated, then multiplied by the new alpha. A sample (0.25, 0.25,
// 0.25, 0.5) under vertex colour (1, 1, 1, 0.5) has straight colour 0.5 and new alpha 0.25, and
// comes out as (0.125, 0.125, 0.125, 0.25).
const char* const PremultipliedModulatePS = KYV_PS_HEAD KYV_PS_TEXTURE KYV_UNPREMULTIPLY
    "void main() {\n"
    "  vec4 c = Sample();\n"
    "  c = vec4(Straight(c), c.a) * vColor;\n"
    "  SV_TARGET0 = vec4(c.rgb * c.a, c.a);\n"
    "}\n";

const char* const PremultipliedAlphaPS = KYV_PS_HEAD KYV_PS_TEXTURE KYV_UNPREMULTIPLY
    "void main() {\n"
    "  vec4 c = Sample();\n"
    "  c = vec4(Straight(c), c.a * vColor.a);\n"
    "  SV_TARGET0 = vec4(c.rgb * c.a, c.a);\n"
    "}\n";

const char* const StraightModulatePS =
    KYV_PS_HEAD KYV_PS_TEXTURE "void main() { SV_TARGET0 = Sample() * vColor; }\n";

const char* const StraightAlphaPS = KYV_PS_HEAD KYV_PS_TEXTURE
    "void main() {\n"
    "  vec4 c = Sample();\n"
    "  SV_TARGET0 = vec4(c.rgb, c.a * vColor.a);\n"
    "}\n";

const char* const ColorPS = KYV_PS_HEAD "void main() { SV_TARGET0 = vColor; }\n";

}  // namespace

const std::string& BuiltinShader(std::int32_t index) {
  static const std::array<std::string, BuiltinShaderCount + 1> codes = [] {
    // The position in this table is the public index. The renderer asks for 0, 1 and 9 by number,
    // so entries must not be reordered.
    const char* const sources[BuiltinShaderCount] = {MatrixVS,
                                                     RectangleVS,
                                                     SamplePS,
                                                     PremultipliedModulatePS,
                                                     PremultipliedAlphaPS,
                                                     PremultipliedModulatePS,
                                                     StraightModulatePS,
                                                     StraightAlphaPS,
                                                     StraightModulatePS,
                                                     ColorPS};
    std::array<std::string, BuiltinShaderCount + 1> c;
    // CreateShader accepts code by these four leading characters; the GLSL text starts at offset
    // 4.
    for (int i = 0; i < BuiltinShaderCount; ++i) c[i] = std::string("DXBC") + sources[i];
    return c;
  }();
  return index >= 0 && index < BuiltinShaderCount ? codes[index] : codes[BuiltinShaderCount];
}

}  // namespace kyv
