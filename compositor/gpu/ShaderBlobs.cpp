/*
 * Holds the GLSL text of the compositor's pixel shaders and finds it by name. The texts are joined
 * at compile time from the shared pieces of ShaderSource.h and the macros here, each piece
 * standing before the ones that use it because GLSL wants declarations first. ShaderBlob turns a
 * name into an index in Names and reads the text at the same index of its own array, so the two
 * lists must keep the same order. Names not found here are passed on to the video shaders.
 */
#include "compositor/gpu/ShaderBlobs.h"

#include <array>
#include <utility>

#include "compositor/gpu/ShaderSource.h"
#include "compositor/gpu/VideoShaderBlobs.h"

namespace kyv {

namespace {

// --- shaders of the draw manager ---

// Detail beyond the threshold, taken against a 1-2-1 blur of the 3 × 3 neighbourhood, is
// amplified.
const char* const Unsharp = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(1)
    "void main() {\n"
    "  vec2 p = vTex.xy, dx = vec2(PCB0[0].x, 0.0), dy = vec2(0.0, PCB0[0].y);\n"
    "  vec4 c = S0(p);\n"
    "  vec3 corners = S0(p - dx - dy).rgb + S0(p + dx - dy).rgb + S0(p - dx + dy).rgb"
    " + S0(p + dx + dy).rgb;\n"
    "  vec3 edges = S0(p - dx).rgb + S0(p + dx).rgb + S0(p - dy).rgb + S0(p + dy).rgb;\n"
    "  vec3 detail = c.rgb - (corners + 2.0 * edges + 4.0 * c.rgb) / 16.0;\n"
    "  vec3 keep = step(vec3(PCB0[0].z), abs(detail));\n"
    "  SV_TARGET0 = vec4(c.rgb + detail * PCB0[0].w * keep, c.a);\n"
    "}\n";

// A mask from a picture: grey texels turn white, saturated ones keep their colour, and the
// brightest channel becomes the coverage.
const char* const Premul3 = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_STRAIGHT
    "void main() {\n"
    "  vec4 c = S0(vTex.xy), d = S1(vTex.zw);\n"
    "  float g = (1.0 - abs(c.r - c.g)) * (1.0 - abs(c.g - c.b)) * (1.0 - abs(c.b - c.r));\n"
    "  vec3 t = mix(c.rgb, vec3(1.0), g);\n"
    "  SV_TARGET0 = vec4(t * Straight(d), max(c.r, max(c.g, c.b)) * d.a * vColor.a);\n"
    "}\n";

// The tint has to act on straight colour, so the texel is un-premultiplied, tinted and multiplied
// by the combined alpha. A texel (0.4, 0.2, 0, 0.5) under a white tint of alpha 0.5 becomes
// straight (0.8, 0.4, 0), and with alpha 0.25 it is written as (0.2, 0.1, 0, 0.25).
const char* const Premul4 = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_STRAIGHT
    "void main() {\n"
    "  vec4 c = S0(vTex.xy);\n"
    "  vec4 s = vec4(Straight(c), c.a) * vColor;\n"
    "  SV_TARGET0 = vec4(s.rgb * s.a, s.a);\n"
    "}\n";

// 32-entry 3D tables are read at their texel centres; 256-entry curves likewise.
#define KYV_CPS_GRADE_3D                                               \
  "vec3 Grade(vec3 s) {\n"                                             \
  "  vec3 l = s * 0.96875 + 0.015625;\n"                               \
  "  return mix(texture(V1, l).rgb, texture(V2, l).rgb, PCB0[0].x);\n" \
  "}\n"

// Each colour channel goes through its own curve, stored in the same channel of the table. The
// scale is 255/256 and the offset 1/512: 0 reads at 1/512, the centre of the first entry, and 1
// reads at 511/512, the centre of the last. Parameter 0's x fades from the table in slot 1 to the
// one in slot 2, which lets a grade change gradually.
#define KYV_CPS_GRADE_CURVES                                                             \
  "vec3 Grade(vec3 s) {\n"                                                               \
  "  vec3 l = s * 0.9960938 + 0.001953125;\n"                                            \
  "  vec3 a = vec3(S1(vec2(l.r, 0.0)).r, S1(vec2(l.g, 0.0)).g, S1(vec2(l.b, 0.0)).b);\n" \
  "  vec3 b = vec3(S2(vec2(l.r, 0.0)).r, S2(vec2(l.g, 0.0)).g, S2(vec2(l.b, 0.0)).b);\n" \
  "  return mix(a, b, PCB0[0].x);\n"                                                     \
  "}\n"

// For content with straight alpha: the tint is applied before the grade, so the table sees the
// tinted colour, and the alpha is scaled without touching the colour. Grade and S0 must be defined
// ahead of this piece.
#define KYV_CPS_GRADE_STRAIGHT_MAIN                                   \
  "void main() {\n"                                                   \
  "  vec4 c = S0(vTex.xy);\n"                                         \
  "  SV_TARGET0 = vec4(Grade(c.rgb * vColor.rgb), c.a * vColor.a);\n" \
  "}\n"

// A grade is not linear, so grading premultiplied values would shift the colour of translucent
// texels. It therefore runs on the straight colour, and the alpha is multiplied in afterwards. A
// fully transparent texel enters as black, and whatever the table makes of black is then
// multiplied by 0.
#define KYV_CPS_GRADE_PREMULTIPLIED_MAIN            \
  "void main() {\n"                                 \
  "  vec4 c = S0(vTex.xy);\n"                       \
  "  vec4 s = vec4(Straight(c), c.a) * vColor;\n"   \
  "  SV_TARGET0 = vec4(Grade(s.rgb) * s.a, s.a);\n" \
  "}\n"

// The two grades are 3D tables in slots 1 and 2, with the picture in slot 0. One parameter is
// enough, as just the blend factor is passed.
const char* const ColorGrading = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_3D(1) KYV_CPS_3D(2)
    KYV_CPS_CONSTANTS(1) KYV_CPS_GRADE_3D KYV_CPS_GRADE_STRAIGHT_MAIN;

// The same main as ColorGrading, but slots 1 and 2 hold 2D curve textures. Curves treat the
// channels separately, so a grade that mixes channels needs the 3D form.
const char* const ColorGradeLinear = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_2D(2)
    KYV_CPS_CONSTANTS(1) KYV_CPS_GRADE_CURVES KYV_CPS_GRADE_STRAIGHT_MAIN;

// Premultiplied content with 3D tables. The piece that defines Straight is needed here because the
// premultiplied main calls it.
const char* const ColorGradePrem = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_3D(1) KYV_CPS_3D(2)
    KYV_CPS_CONSTANTS(1) KYV_CPS_STRAIGHT KYV_CPS_GRADE_3D KYV_CPS_GRADE_PREMULTIPLIED_MAIN;

// Premultiplied content with curves. The slots and the parameter match ColorGradeLinear, so the
// two differ just in how the alpha is handled.
const char* const ColorGradeLinearPrem = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_2D(2)
    KYV_CPS_CONSTANTS(1) KYV_CPS_STRAIGHT KYV_CPS_GRADE_CURVES KYV_CPS_GRADE_PREMULTIPLIED_MAIN;

// One step of the motion-blur accumulation: the new frame plus the weighted sum so far.
const char* const MotionBlur = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_CONSTANTS(1)
    "void main() {\n"
    "  SV_TARGET0 = (S0(vTex.xy) + S1(vTex.zw) * PCB0[0].x) * PCB0[0].y;\n"
    "}\n";

// The map's red and green displace where the content is read.
const char* const NormalMap = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_CONSTANTS(1)
    "void main() {\n"
    "  vec4 m = S0(vTex.xy);\n"
    "  vec4 c = S1(vTex.zw + (m.rg - 0.5) * PCB0[0].xy);\n"
    "  SV_TARGET0 = vec4(c.rgb, c.a * vColor.a);\n"
    "}\n";

// Normals from the slopes of the height held in the blue channel.
const char* const HeightMap = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(1)
    "void main() {\n"
    "  vec2 p = vTex.xy, dx = vec2(PCB0[0].x, 0.0), dy = vec2(0.0, PCB0[0].y);\n"
    "  float nx = (S0(p - dx).b - S0(p + dx).b) * 0.5;\n"
    "  float ny = (S0(p + dy).b - S0(p - dy).b) * 0.5;\n"
    "  vec3 n = normalize(vec3(nx, ny, PCB0[0].y));\n"
    "  SV_TARGET0 = vec4(n * 0.5 + 0.5, S0(p).a);\n"
    "}\n";

// --- shaders of the GPU filters ---

// Seven taps, weights (w0 w1 w2 w3 w2 w1 w0) in parameter 0, the tap spacing in parameter 1;
// coordinates are held inside the texture.
#define KYV_CPS_SEVEN_TAPS(axis)                                        \
  "void main() {\n"                                                     \
  "  vec4 w = PCB0[0];\n"                                               \
  "  float weights[7] = float[7](w.x, w.y, w.z, w.w, w.z, w.y, w.x);\n" \
  "  vec4 sum = vec4(0.0);\n"                                           \
  "  for (int i = 0; i < 7; ++i) {\n"                                   \
  "    vec2 p = vTex.xy;\n"                                             \
  "    p." axis " = clamp(p." axis                                      \
  " + float(i - 3) * PCB0[1].x, 0.0, 1.0);\n"                           \
  "    sum += S0(p) * weights[i];\n"                                    \
  "  }\n"                                                               \
  "  SV_TARGET0 = sum;\n"                                               \
  "}\n"

// The axis is spliced into the text as the component of p that moves. With a spacing of 0.01 at x
// = 0.02 the taps fall at -0.01, 0, 0.01 and so on up to 0.05, and the first is held at 0. The sum
// is not divided, so brightness is kept only if 2 (w0 + w1 + w2) + w3 is 1.
const char* const HorzBlur =
    KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2) KYV_CPS_SEVEN_TAPS("x");
// Run over the result of HorzBlur it completes a 7 × 7 blur with 14 reads per pixel instead of 49.
// The spacing is again the x of parameter 1, so it has to be set for the vertical direction before
// this pass.
const char* const VertBlur =
    KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2) KYV_CPS_SEVEN_TAPS("y");

// Each texture has its own coordinates, xy for slot 0 and zw for slot 1. A factor of 0 gives slot
// 0 and 1 gives slot 1, with alpha blended like the colours.
const char* const Mix = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1)
    KYV_CPS_CONSTANTS(1) "void main() { SV_TARGET0 = mix(S0(vTex.xy), S1(vTex.zw), PCB0[0].x); }\n";

// Taps along the direction in parameter 0 (texture units per step) at 0, 1, ... while the step
// is at most K − 1 for the kernel size K = parameter 1's x; the fraction of K weights one more
// tap.
#define KYV_CPS_TAPS                                         \
  "vec2 Step() { return PCB0[0].xy; }\n"                     \
  "float Size() { return PCB0[1].x; }\n"                     \
  "bool Beyond(int i) { return float(i) > Size() - 1.0; }\n" \
  "const int MaxTaps = 64;\n"

// For K = 3.5 the loop takes taps 0, 1 and 2, the extra tap counts 0.5, and dividing by 3.5 brings
// the weights to 1. A whole K gives the extra tap no weight. Its position comes from parameter 1's
// y, which the caller sets apart from K. K must be above 0, because it divides, and below 65,
// because the loop ends after 64 taps while the division still uses all of K.
const char* const Avg = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2) KYV_CPS_TAPS
    "void main() {\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < MaxTaps && !Beyond(i); ++i) sum += S0(vTex.xy + Step() * float(i));\n"
    "  sum += S0(vTex.xy + Step() * (PCB0[1].y - 1.0)) * fract(Size());\n"
    "  SV_TARGET0 = sum / Size();\n"
    "}\n";

const char* const Max = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2) KYV_CPS_TAPS
    "void main() {\n"
    "  vec4 m = S0(vTex.xy + Step() * (Size() - 1.0));\n"
    "  for (int i = 0; i < MaxTaps && float(i) < Size() - 1.0; ++i)\n"
    "    m = max(m, S0(vTex.xy + Step() * float(i)));\n"
    "  SV_TARGET0 = m;\n"
    "}\n";

// Highlights keep their shape: the maximum of the taps is blended over their average.
const char* const AvgMaxBlend = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2) KYV_CPS_TAPS
    "void main() {\n"
    "  vec4 last = S0(vTex.xy + Step() * (Size() - 1.0));\n"
    "  vec4 sum = vec4(0.0), m = last;\n"
    "  for (int i = 0; i < MaxTaps && !Beyond(i); ++i) {\n"
    "    vec4 t = S0(vTex.xy + Step() * float(i));\n"
    "    sum += t;\n"
    "    m = max(m, t);\n"
    "  }\n"
    "  vec4 a = (sum + last * fract(Size())) / Size();\n"
    "  SV_TARGET0 = mix(a, m, PCB0[1].y);\n"
    "}\n";

// Five taps weighted 1, 4, 6, 4, 1, which add up to the divisor 16, so flat areas keep their
// value. The step is the component of parameter 0 named by the axis, so one parameter can serve
// both directions. Coordinates are not clamped here, and reads past the edge follow the sampler's
// addressing.
#define KYV_CPS_BINOMIAL(axis, sampler)                                            \
  "vec4 Binomial(vec2 p) {\n"                                                      \
  "  vec2 d = vec2(0.0);\n"                                                        \
  "  d." axis " = PCB0[0]." axis                                                   \
  ";\n"                                                                            \
  "  return (" sampler "(p - 2.0 * d) + 4.0 * " sampler "(p - d) + 6.0 * " sampler \
  "(p) + 4.0 * " sampler "(p + d) + " sampler                                      \
  "(p + 2.0 * d)) / 16.0;\n"                                                       \
  "}\n"

// Steps by parameter 0's x and reads slot 0.
const char* const HorzBinomial = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(1)
    KYV_CPS_BINOMIAL("x", "S0") "void main() { SV_TARGET0 = Binomial(vTex.xy); }\n";

// Steps by parameter 0's y. Applied to the result of HorzBinomial it gives the 5 × 5 kernel.
const char* const VertBinomial = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_CONSTANTS(1)
    KYV_CPS_BINOMIAL("y", "S0") "void main() { SV_TARGET0 = Binomial(vTex.xy); }\n";

// Slot 0 is read as it is, while slot 1 is smoothed horizontally on the way in, which saves a
// separate pass. Parameter 0 carries both the step in x and the blend factor in z: 0 shows slot 0
// alone, 1 the smoothed slot 1 alone.
const char* const BinomialMix =
    KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_CONSTANTS(1) KYV_CPS_BINOMIAL(
        "x", "S1") "void main() { SV_TARGET0 = mix(S0(vTex.xy), Binomial(vTex.zw), PCB0[0].z); }\n";

// Average and maximum in one pass, into two targets; the pair form continues the maximum of a
// previous pass held in texture 1.
#define KYV_CPS_AVG_MAX(maxSampler)                                      \
  "void main() {\n"                                                      \
  "  vec4 sum = vec4(0.0), m = " maxSampler                              \
  "(vTex.xy + Step() * (Size() - 1.0));\n"                               \
  "  for (int i = 0; i < MaxTaps && !Beyond(i); ++i) {\n"                \
  "    vec2 p = vTex.xy + Step() * float(i);\n"                          \
  "    sum += S0(p);\n"                                                  \
  "    m = max(m, " maxSampler                                           \
  "(p));\n"                                                              \
  "  }\n"                                                                \
  "  sum += S0(vTex.xy + Step() * (PCB0[1].y - 1.0)) * fract(Size());\n" \
  "  SV_TARGET0 = sum / Size();\n"                                       \
  "  SV_TARGET1 = m;\n"                                                  \
  "}\n"

// Average and maximum both come from slot 0. The shader writes two outputs, so the second target's
// declaration must be part of the text. For a whole K the tap at K − 1 is read again by the loop,
// which cannot change a maximum.
const char* const AvgMax = KYV_CPS_HEAD KYV_CPS_TARGET1 KYV_CPS_2D(0) KYV_CPS_CONSTANTS(2)
    KYV_CPS_TAPS KYV_CPS_AVG_MAX("S0");

// Slot 0 feeds the average and slot 1 the maximum, so the two targets written by AvgMax can be the
// inputs of a pass in another direction. Both are read at the same coordinates and must therefore
// cover the same area.
const char* const AvgMaxPair = KYV_CPS_HEAD KYV_CPS_TARGET1 KYV_CPS_2D(0) KYV_CPS_2D(1)
    KYV_CPS_CONSTANTS(2) KYV_CPS_TAPS KYV_CPS_AVG_MAX("S1");

// The position here is the index into the codes of ShaderBlob, so a new shader goes in at the same
// place in both lists and the array size grows with it. Too few entries still compile and leave
// empty strings at the end, and swapped entries would hand out the wrong shader.
constexpr std::array<std::string_view, 21> Names = {"unsharp",
                                                    "premul3",
                                                    "premul4",
                                                    "color_grading",
                                                    "color_grade_linear",
                                                    "color_grade_prem",
                                                    "color_grade_linear_prem",
                                                    "motion_blur",
                                                    "normalmap",
                                                    "heightmap",
                                                    "HorzShader",
                                                    "VertShader",
                                                    "MixShader",
                                                    "AvgShader",
                                                    "MaxShader",
                                                    "AvgMaxBlendShader",
                                                    "HorzBinomialShader",
                                                    "VertBinomialShader",
                                                    "BinomialMixShader",
                                                    "AvgMaxShader",
                                                    "AvgMaxPairShader"};

}  // namespace

// The span views constant storage, so it stays valid for the whole run.
std::span<const std::string_view> ShaderBlobNames() {
  return Names;
}

// The reference points into static storage, so callers may keep it without copying the text.
const std::string& ShaderBlob(std::string_view name) {
  // Built on the first call and kept from then on; the language makes that first construction
  // happen once even when several threads arrive together.
  static const std::array<std::string, Names.size()> codes = {Unsharp,
                                                              Premul3,
                                                              Premul4,
                                                              ColorGrading,
                                                              ColorGradeLinear,
                                                              ColorGradePrem,
                                                              ColorGradeLinearPrem,
                                                              MotionBlur,
                                                              NormalMap,
                                                              HeightMap,
                                                              HorzBlur,
                                                              VertBlur,
                                                              Mix,
                                                              Avg,
                                                              Max,
                                                              AvgMaxBlend,
                                                              HorzBinomial,
                                                              VertBinomial,
                                                              BinomialMix,
                                                              AvgMax,
                                                              AvgMaxPair};
  // The comparison is exact, including case. "HorzShader" is found at index 10, where codes holds
  // HorzBlur.
  std::size_t i = ShaderNameIndex(Names, name);
  // A miss yields Names.size(), one past the last code, so the test has to come before the
  // indexing. The video lookup answers a name it does not know with an empty string.
  return i < Names.size() ? codes[i] : VideoShaderBlob(name);
}

}  // namespace kyv
