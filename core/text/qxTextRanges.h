// Ranges as the system passes them: (start, count), a start before the first position raised
// to it and the count cut to what is left, so that an empty range is an empty result, never an
// error. Texts count from 1, byte buffers from 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyv {

// A 0-based range of a buffer of size bytes: answers the index of its first byte (never beyond
// size) and cuts count to the bytes left (0 or more).
inline std::int32_t CutByteRange(std::size_t size, std::int32_t start, std::int32_t& count) {
  const auto length = static_cast<std::int64_t>(size);
  const std::int64_t first = start < 0 ? 0 : (start > length ? length : start);
  if (count > length - first) count = static_cast<std::int32_t>(length - first);
  if (count < 0) count = 0;
  return static_cast<std::int32_t>(first);
}

// A 1-based range of a text of length units: answers the 0-based index of its first unit
// (never beyond length) and cuts count to the units left (0 or more).
inline std::int32_t CutTextRange(std::size_t length, std::int32_t start, std::int32_t& count) {
  return CutByteRange(length, start < 1 ? 0 : start - 1, count);
}

}  // namespace kyv
