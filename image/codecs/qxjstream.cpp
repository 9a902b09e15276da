/*
 * Serves reads from a byte buffer through a position that SetSize, Seek and Read each leave within
 * 0..Size.
 */
#include "image/codecs/qxjstream.h"

#include <algorithm>
#include <cstring>

namespace kyv {

void TJStream::SetSize(std::int32_t n) {
  if (n <= 0) {
    // Swapping with an empty temporary frees the memory at once, which clear() need not do.
    std::vector<std::uint8_t>().swap(Buffer);
    Size = 0;
    Position = 0;
    return;
  }
  if (n == Size) return;
  Size = n;
  if (Buffer.size() < static_cast<std::size_t>(n)) Buffer.resize(n);
  Position = std::min(Position, Size);
}

void TJStream::Seek(std::int32_t p) {
  Position = std::clamp(p, 0, Size);
}

std::int32_t TJStream::Read(void* buffer, std::int32_t n) {
  if (n <= 0 || Position >= Size) return 0;
  std::int32_t count = std::min(n, Size - Position);
  std::memcpy(buffer, Buffer.data() + Position, count);
  Position += count;
  return count;
}

}  // namespace kyv
