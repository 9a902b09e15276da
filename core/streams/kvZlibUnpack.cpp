/*
 * Runs zlib's inflateBack between two streams. Inflate keeps both in members, and zlib then pulls
 * input through InputCallback and hands output to OutputCallback, each finding the object through
 * desc. Once init has been tried, a local Cleanup object releases the buffers on return or
 * exception.
 */
#include "core/streams/kvZlibUnpack.h"

#include <utility>

#include "core/streams/kvZLib.h"

namespace kyv {

void TInflator::DoProgress() {
  if (FProgress) FProgress(this);
}

unsigned TInflator::InputCallback(void* desc, z_const unsigned char** buffer) {
  auto* self = static_cast<TInflator*>(desc);
  // Exceptions must not unwind through zlib: they are kept and raised again after it returns.
  try {
    std::int32_t got = self->FSource->ReadData(self->FInputBuffer.data(), BufferSize, BufferSize);
    *buffer = self->FInputBuffer.data();
    self->DoProgress();
    // An answer of 0 tells zlib that there is no more input, which makes inflateBack stop with
    // Z_BUF_ERROR.
    return got > 0 ? static_cast<unsigned>(got) : 0;
  } catch (...) {
    self->FCallbackError = std::current_exception();
    return 0;
  }
}

int TInflator::OutputCallback(void* desc, unsigned char* buffer, unsigned length) {
  auto* self = static_cast<TInflator*>(desc);
  try {
    auto n = static_cast<std::int32_t>(length);
    std::int32_t written = self->FDestination->WriteData(buffer, n, n);
    self->DoProgress();
    return written < n ? 1 : 0;
  } catch (...) {
    self->FCallbackError = std::current_exception();
    return 1;
  }
}

void TInflator::Inflate(TStream* source, TStream* destination) {
  FSource = source;
  FDestination = destination;
  FCallbackError = nullptr;
  FInputBuffer.assign(BufferSize, 0);
  // zlib needs 2^15 = 32768 bytes for the 15 window bits used below, exactly BufferSize.
  FWindow.assign(BufferSize, 0);
  FZState = z_stream{};
  FZState.zalloc = ZAlloc;
  FZState.zfree = ZFree;
  struct Cleanup {
    TInflator* Self;
    bool Ended = false;
    ~Cleanup() {
      // The zlib state may be ended only after a successful init; the failure path passes true to
      // skip this.
      if (!Ended) ZInflateBackEnd(Self->FZState);
      std::vector<std::uint8_t>().swap(Self->FInputBuffer);
      std::vector<std::uint8_t>().swap(Self->FWindow);
      Self->FSource = nullptr;
      Self->FDestination = nullptr;
    }
  };
  int init = ZInflateBackInit(FZState, 15, FWindow.data(), ZLIB_VERSION,
                              static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) {
    Cleanup cleanup{this, true};
    ZCheck(init);
    return;
  }
  Cleanup cleanup{this};
  FZState.next_in = Z_NULL;
  FZState.avail_in = 0;
  int result = ZInflateBack(FZState, InputCallback, this, OutputCallback, this);
  // Comes before the result check, which would otherwise report the aborted callback as a buffer
  // error.
  if (FCallbackError) std::rethrow_exception(std::exchange(FCallbackError, nullptr));
  if (result != Z_OK && result != Z_STREAM_END) ZCheck(result);
}

}  // namespace kyv
