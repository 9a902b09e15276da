// The compositor's built-in pixel shaders, as the compiled code the device takes: the ten the
// draw manager makes by name besides the video ones ("unsharp", "premul3", "premul4",
// "color_grading", "color_grade_linear", "color_grade_prem", "color_grade_linear_prem",
// "motion_blur", "normalmap", "heightmap") and the eleven of the GPU filters, named after the
// filters' fields ("HorzShader", "VertShader", "MixShader", "AvgShader", "MaxShader",
// "AvgMaxBlendShader", "HorzBinomialShader", "VertBinomialShader", "BinomialMixShader",
// "AvgMaxShader", "AvgMaxPairShader"). Parameter k of a shader is its k-th group of four
// singles.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kyv {

// The code of the built-in compositor shader of that name, the video shaders included; an empty
// string for a name no shader has.
const std::string& ShaderBlob(std::string_view name);

// The names of the 21 shaders of this unit (the video shaders are not among them).
std::span<const std::string_view> ShaderBlobNames();

}  // namespace kyv
