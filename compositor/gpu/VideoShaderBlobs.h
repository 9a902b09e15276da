// The compositor's built-in pixel shaders for video frames held as one-channel Y, U and V
// planes: "videomask", "color_grade_video", "color_grade_deinter", "color_grade_chromakey" and
// "color_grade_chroma_deinter".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kyv {

// The code of the video shader of that name; an empty string for any other name.
const std::string& VideoShaderBlob(std::string_view name);

std::span<const std::string_view> VideoShaderBlobNames();

}  // namespace kyv
