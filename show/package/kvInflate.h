// The unpack method "Inflate": raw deflate data (no zlib header) read out of a source.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "show/package/qxPackMethod.h"

namespace kyv::kvInflate {

// Inflates from the source's position at creation. The source is borrowed and may be shared:
// the stream seeks it back to where it left off before each read. A damaged stream raises
// EZDecompressionError with zlib's text; so does a source that ends before the compressed data
// does ("buffer error"), rather than passing a cut entry off as whole.
class TInflateStream : public TUnpackStream {
 public:
  static constexpr std::int32_t InputBufferSize = 1048576;

  // The unpacked size is only reported as the stream's size (−1 when unknown).
  TInflateStream(TStream* source, std::int64_t unpackedSize);
  static TRef<TUnpackStream> Create(TStream* source, std::int64_t unpackedSize);

  // The bytes produced so far.
  std::int64_t GetPosition() override { return Pos; }
  // Backwards restarts decoding from the start; forwards decodes and drops the bytes between,
  // stopping at the end of the data.
  void SetPosition(std::int64_t position) override;
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;

  TStream* Source;
  std::int64_t Pos = 0;
  std::int64_t Base;
  // Compressed bytes taken from the source.
  std::int64_t InPos = 0;

 protected:
  void Dispose() override;

 private:
  z_stream FZState{};
  bool FStateReady = false;
  bool FDataEnded = false;
  std::vector<std::uint8_t> FInput;
};

}  // namespace kyv::kvInflate

namespace kyv {
// Unit start-up: registers "Inflate" as an unpack method.
void kvInflateInitialization();
}  // namespace kyv
