// The ten built-in shaders of the device layer, as the compiled code the device takes.
//
//  0 vertex: position (x, y, z, 1) dotted with the four rows of constant buffer 0 (a matrix)
//  1 vertex: colour rectangles; x and y divided by half the viewport size in buffer 0, z by its
//    height
//  2 pixel: the texture sample
//  3, 5 pixel: premultiplied sample modulated by the vertex colour
//  4 pixel: premultiplied sample with its alpha scaled by the vertex alpha
//  6, 8 pixel: straight sample times the vertex colour
//  7 pixel: straight sample with its alpha scaled by the vertex alpha
//  9 pixel: the vertex colour
#pragma once

#include <cstdint>
#include <string>

namespace kyv {

constexpr std::int32_t BuiltinShaderCount = 10;

// The code of built-in shader index (0 to 9); an empty string for any other index.
const std::string& BuiltinShader(std::int32_t index);

}  // namespace kyv
