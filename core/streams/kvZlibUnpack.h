// One-shot inflater: decompresses a whole raw deflate source into a destination through
// zlib's callback interface, writing the output straight from zlib's 32 KiB window.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "core/base/SysObj.h"
#include "core/streams/qxStream.h"

namespace kyv {

class TInflator : public TRefObject {
 public:
  static constexpr std::int32_t BufferSize = 32768;

  // Decompresses the raw deflate data (no zlib header, no Adler-32 trailer) of source from its
  // position into destination. A damaged stream raises EZDecompressionError "data error"; a
  // source that ends early or a destination that takes less raises "buffer error"; an
  // exception of a stream or of the progress method passes through unchanged. Data after the
  // end of the deflate stream is read but not used.
  void Inflate(TStream* source, TStream* destination);

  // Called after every block read and every block written.
  void SetProgress(TStreamNotify progress) { FProgress = std::move(progress); }

 private:
  static unsigned InputCallback(void* desc, z_const unsigned char** buffer);
  static int OutputCallback(void* desc, unsigned char* buffer, unsigned length);
  void DoProgress();

  z_stream FZState{};
  TStream* FSource = nullptr;       // not owned, set during Inflate
  TStream* FDestination = nullptr;  // not owned, set during Inflate
  TStreamNotify FProgress;
  std::vector<std::uint8_t> FInputBuffer;
  std::vector<std::uint8_t> FWindow;
  // An exception raised inside a callback, carried across zlib's C frames.
  std::exception_ptr FCallbackError;
};

}  // namespace kyv
