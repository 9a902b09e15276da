#include "compositor/gpu/VideoShaderBlobs.h"

#include <array>

#include "compositor/gpu/ShaderSource.h"

namespace kyv {

namespace {

// The luma is a one-channel texture whose value arrives in alpha; the chroma texture holds U in
// red and V in green, read together.

// The luma of a limited-range plane as a mask, inverted when the parameter is 1.
const char* const VideoMask = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(1)
    "void main() {\n"
    "  float y = (S0(vTex.xy).a - 0.0625) * 1.164384;\n"
    "  float m = y * (1.0 - 2.0 * PCB0[0].x) + PCB0[0].x;\n"
    "  SV_TARGET0 = vec4(vec3(m), m * vColor.a);\n"
    "}\n";

// The 3D tables turn (V, U, Y) into colour; they carry the matrix, the range and the grade.
#define KYV_CPS_VIDEO_HEAD(constants) \
  KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_3D(3) KYV_CPS_3D(4)                        \
  KYV_CPS_CONSTANTS(constants)                                                              \
  "vec3 Grade(float y, float u, float v) {\n"                                       \
  "  vec3 l = vec3(v, u, y) * 0.96875 + 0.015625;\n"                                \
  "  return mix(texture(V3, l).rgb, texture(V4, l).rgb, PCB0[0].x);\n"              \
  "}\n"

// Luma of a field: rows are interpolated between the two nearest rows of the kept field, the
// field and the texture's height in rows given by the parameters rows and field.
#define KYV_CPS_DEINTERLACE                                                            \
  "float FieldLuma(vec4 rows, vec4 field) {\n"                                         \
  "  float r = rows.x * vTex.y - 1.0 - field.y;\n"                                     \
  "  float k = floor(r * 0.5);\n"                                                      \
  "  float a = 2.0 * k + 1.5 - field.x, b = 2.0 * k + 3.5 - field.x;\n"                \
  "  float f = (r - (2.0 * k + 0.5)) * 0.5;\n"                                         \
  "  return mix(S0(vec2(vTex.x, a * rows.y)).a, S0(vec2(vTex.x, b * rows.y)).a, f);\n" \
  "}\n"

// Transparency where the chroma lies near the key, fading in over the tolerance.
#define KYV_CPS_CHROMA_KEY                                                                \
  "float KeyAlpha(float u, float v, vec4 tolerance, vec4 key) {\n"                        \
  "  float e = abs((u - key.x) + (v - key.y)) * 0.5;\n"                                   \
  "  return e < tolerance.x ? e * e * tolerance.y * tolerance.y * vColor.a : vColor.a;\n" \
  "}\n"

const char* const ColorGradeVideo = KYV_CPS_VIDEO_HEAD(1)
    "void main() {\n"
    "  vec2 c = S1(vTex.xy).rg;\n"
    "  SV_TARGET0 = vec4(Grade(S0(vTex.xy).a, c.x, c.y), vColor.a);\n"
    "}\n";

const char* const ColorGradeDeinter = KYV_CPS_VIDEO_HEAD(3) KYV_CPS_DEINTERLACE
    "void main() {\n"
    "  float y = FieldLuma(PCB0[1], PCB0[2]);\n"
    "  vec2 c = S1(vTex.xy).rg;\n"
    "  SV_TARGET0 = vec4(Grade(y, c.x, c.y), vColor.a);\n"
    "}\n";

const char* const ColorGradeChromaKey = KYV_CPS_VIDEO_HEAD(3) KYV_CPS_CHROMA_KEY
    "void main() {\n"
    "  vec2 c = S1(vTex.xy).rg;\n"
    "  float u = c.x, v = c.y;\n"
    "  SV_TARGET0 = vec4(Grade(S0(vTex.xy).a, u, v), KeyAlpha(u, v, PCB0[1], PCB0[2]));\n"
    "}\n";

const char* const ColorGradeChromaDeinter =
    KYV_CPS_VIDEO_HEAD(5) KYV_CPS_DEINTERLACE KYV_CPS_CHROMA_KEY
    "void main() {\n"
    "  vec2 c = S1(vTex.xy).rg;\n"
    "  float u = c.x, v = c.y;\n"
    "  float y = FieldLuma(PCB0[1], PCB0[2]);\n"
    "  SV_TARGET0 = vec4(Grade(y, u, v), KeyAlpha(u, v, PCB0[3], PCB0[4]));\n"
    "}\n";

constexpr std::array<std::string_view, 5> VideoNames = {
    "videomask", "color_grade_video", "color_grade_deinter", "color_grade_chromakey",
    "color_grade_chroma_deinter"};

}  // namespace

std::span<const std::string_view> VideoShaderBlobNames() {
  return VideoNames;
}

const std::string& VideoShaderBlob(std::string_view name) {
  // The last entry answers unknown names.
  static const std::array<std::string, VideoNames.size() + 1> codes = {
      VideoMask,           ColorGradeVideo,         ColorGradeDeinter,
      ColorGradeChromaKey, ColorGradeChromaDeinter, ""};
  return codes[ShaderNameIndex(VideoNames, name)];
}

}  // namespace kyv
