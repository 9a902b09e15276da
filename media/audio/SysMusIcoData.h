// The built-in picture of music files: a PNG file's bytes, made by tools/gen_music_icon.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyv {

extern const std::uint8_t MusicIconPng[];
// The number of bytes of MusicIconPng.
extern const std::size_t MusicIconPngSize;

}  // namespace kyv
