#include "show/package/kvInflate.h"

#include <algorithm>

#include "core/streams/kvZLib.h"

namespace kyv::kvInflate {

TInflateStream::TInflateStream(TStream* source, std::int64_t unpackedSize)
    : TUnpackStream(unpackedSize), Source(source), Base(source->GetPosition()) {
  FZState.zalloc = ZAlloc;
  FZState.zfree = ZFree;
  ZCheck(ZInflateInit2Default(FZState, -15));
  FStateReady = true;
  // A package entry is often a few bytes: the buffer is no larger than what the source holds.
  const std::int64_t left = source->GetSize() - Base;
  FInput.resize(static_cast<std::size_t>(
      left >= 0 ? std::clamp<std::int64_t>(left, 1, InputBufferSize) : InputBufferSize));
}

TRef<TUnpackStream> TInflateStream::Create(TStream* source, std::int64_t unpackedSize) {
  return MakeRef<TInflateStream>(source, unpackedSize);
}

void TInflateStream::Dispose() {
  if (FStateReady) {
    ZInflateEnd(FZState);
    FStateReady = false;
  }
  FInput = {};
  TUnpackStream::Dispose();
}

std::int32_t TInflateStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                  std::int32_t count) {
  count = FitTransfer(length, offset, count);
  if (count <= 0 || FDataEnded) return 0;
  if (Source->GetPosition() != Base + InPos) Source->SetPosition(Base + InPos);
  FZState.next_out = static_cast<Bytef*>(buffer) + offset;
  FZState.avail_out = static_cast<uInt>(count);
  while (FZState.avail_out > 0) {
    bool sourceEnded = false;
    if (FZState.avail_in == 0) {
      const auto size = static_cast<std::int32_t>(FInput.size());
      const std::int32_t got = Source->Read(FInput.data(), size, 0, size);
      sourceEnded = got <= 0;
      if (!sourceEnded) {
        InPos += got;
        FZState.next_in = FInput.data();
        FZState.avail_in = static_cast<uInt>(got);
      }
    }
    // With the source at its end the decoder may still hold the last output and the end of the
    // data (a read that stopped exactly at the output's end); only when it has nothing more the
    // entry was cut short.
    const uInt room = FZState.avail_out;
    const int raw = ZInflate(FZState, Z_NO_FLUSH);
    if (sourceEnded && raw != Z_STREAM_END && (raw == Z_BUF_ERROR || FZState.avail_out == room))
      throw EZDecompressionError(ZErrorText(Z_BUF_ERROR));
    const int result = ZCheck(raw);
    if (result == Z_STREAM_END) {
      FDataEnded = true;
      break;
    }
    // Raw deflate data has no dictionary to ask for; asking means the data is damaged.
    if (result == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(Z_DATA_ERROR));
  }
  const std::int32_t produced = count - static_cast<std::int32_t>(FZState.avail_out);
  Pos += produced;
  DoProgress(Pos);
  return produced;
}

void TInflateStream::SetPosition(std::int64_t position) {
  if (position < Pos) {
    ZCheck(ZInflateReset(FZState));
    FZState.avail_in = 0;
    FDataEnded = false;
    Pos = 0;
    InPos = 0;
  }
  if (position <= Pos) return;
  std::vector<std::uint8_t> scratch(
      static_cast<std::size_t>(std::min<std::int64_t>(position - Pos, InputBufferSize)));
  while (Pos < position) {
    const auto step =
        static_cast<std::int32_t>(std::min<std::int64_t>(position - Pos, InputBufferSize));
    if (Read(scratch.data(), step, 0, step) <= 0) break;
  }
}

}  // namespace kyv::kvInflate

namespace kyv {

void kvInflateInitialization() {
  RegisterUnpackMethod(u"Inflate", kvInflate::TInflateStream::Create);
}

}  // namespace kyv
