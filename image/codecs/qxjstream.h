// The in-memory byte source that the JPEG decoder reads: the whole file, held for the life of
// its loader so that every scale can be decoded again without the original stream.
#pragma once

#include <cstdint>
#include <vector>

namespace kyv {

class TJStream {
 public:
  std::int32_t Size = 0;      // bytes held
  std::int32_t Position = 0;  // 0..Size
  // Its length is at least Size; it never shrinks except when emptied.
  std::vector<std::uint8_t> Buffer;

  // n <= 0 empties the stream; otherwise Size := n, growing the buffer when it is shorter.
  void SetSize(std::int32_t n);
  // Position := p clamped to 0..Size.
  void Seek(std::int32_t p);
  // Copies up to n bytes from Position on and advances it; the bytes copied.
  std::int32_t Read(void* buffer, std::int32_t n);
};

}  // namespace kyv
