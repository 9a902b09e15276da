// JPEG files made with libjpeg directly, for tests and benchmarks that need colour spaces or
// pictures the command-line encoder cannot write.
#pragma once

#include <jpeglib.h>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>

#include <cstdint>
#include <string>
#include <vector>

namespace kyvtest {

// px holds width × height × components samples, top row first; quality 90.
inline std::string EncodeJpeg(int width, int height, int components, J_COLOR_SPACE in,
                              J_COLOR_SPACE out, bool adobe, const std::vector<std::uint8_t>& px) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = in;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, out);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(px.data() + std::size_t(c.next_scanline) * width * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return bytes;
}

}  // namespace kyvtest
