/*
 * Wraps zlib's inflate calls, turns negative result codes into exceptions and builds
 * forward-reading decompressing streams on top of them. A constructor sets up FZState and runs the
 * init call; Read then alternates between refilling FInputBuffer from the source and calling
 * inflate until the request is filled or the data ends. Seek has no index to use: it resets zlib
 * for a rewind and otherwise reads and discards output. FSourcePos ties the calls together, since
 * the source may be moved by others between two reads.
 */
#include "core/streams/kvZLib.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kyv {

namespace {

constexpr const char* InvalidOperation = "Invalid ZStream operation!";
constexpr std::int32_t SkipPiece = 8192;

// zlib's messages, indexed by 2 − result code.
constexpr const char* ErrorTexts[] = {
    "need dictionary",     "stream end",   "",
    "file error",          "stream error", "data error",
    "insufficient memory", "buffer error", "incompatible version"};

}  // namespace

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  // Dividing first detects a product that would wrap. With a 32-bit size_t, 65536 items of 65536
  // bytes would multiply to 0, but 65536 exceeds 4294967295 / 65536 = 65535, so zlib gets Z_NULL
  // and reports a memory error.
  if (size != 0 && items > std::numeric_limits<std::size_t>::max() / size) return Z_NULL;
  return std::malloc(static_cast<std::size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) {
  std::free(block);
}

int ZInflateInit(z_stream& state, const char* version, int recordSize) {
  return inflateInit_(&state, version, recordSize);
}

int ZInflateInit2(z_stream& state, int windowBits, const char* version, int recordSize) {
  return inflateInit2_(&state, windowBits, version, recordSize);
}

int ZInflateBackInit(z_stream& state, int windowBits, unsigned char* window, const char* version,
                     int recordSize) {
  return inflateBackInit_(&state, windowBits, window, version, recordSize);
}

int ZInflateBack(z_stream& state, in_func in, void* inDesc, out_func out, void* outDesc) {
  return inflateBack(&state, in, inDesc, out, outDesc);
}

int ZInflateBackEnd(z_stream& state) {
  return inflateBackEnd(&state);
}

int ZInflate(z_stream& state, int flush) {
  return inflate(&state, flush);
}

int ZInflateEnd(z_stream& state) {
  return inflateEnd(&state);
}

int ZInflateReset(z_stream& state) {
  return inflateReset(&state);
}

int ZInflateInitDefault(z_stream& state) {
  // zlib compares this version and record size with its own and answers Z_VERSION_ERROR on a
  // mismatch, so they must come from the headers this code is compiled with.
  return ZInflateInit(state, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int ZInflateInit2Default(z_stream& state, int windowBits) {
  return ZInflateInit2(state, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

const std::string& ZLibVersionText() {
  static const std::string text = zlibVersion();
  return text;
}

std::string ZErrorText(int code) {
  // Z_NEED_DICT (2) maps to 0 and Z_DATA_ERROR (-3) to 5, "data error". Codes 3 and -7 give -1 and
  // 9, just outside the nine texts.
  int index = 2 - code;
  if (index < 0 || index >= static_cast<int>(std::size(ErrorTexts))) return "unknown error";
  return ErrorTexts[index];
}

int ZCheck(int code) {
  // Z_STREAM_END and Z_NEED_DICT are positive and pass through, so a caller must test for them
  // itself.
  if (code < 0) throw EZDecompressionError(ZErrorText(code));
  return code;
}

// ---- TCustomZStream ----

TCustomZStream::TCustomZStream(TStream* source) : FSource(source) {
  KYV_ASSERT(source, "");
  FStartPos = FSourcePos = source->GetPosition();
}

void TCustomZStream::DoProgress() {
  // Calling an empty std::function would throw, hence the test.
  if (FProgress) FProgress(this);
}

// ---- TZDecompressionStream ----

TZDecompressionStream::TZDecompressionStream(TStream* source) : TCustomZStream(source) {
  // A virtual call in a constructor reaches this class's own InitInflate, not a descendant's
  // override. A descendant with another format therefore uses the NoInit constructor and calls
  // InitInflate from its own.
  InitInflate();
}

TZDecompressionStream::TZDecompressionStream(TStream* source, NoInit) : TCustomZStream(source) {}

void TZDecompressionStream::PrepareInflate() {
  FZState = z_stream{};
  // zlib reads the input fields and the allocators during init, so they are set beforehand. With
  // avail_in at 0 the first Read starts by refilling the buffer.
  FZState.next_in = FInputBuffer;
  FZState.avail_in = 0;
  FZState.zalloc = ZAlloc;
  FZState.zfree = ZFree;
}

void TZDecompressionStream::InitInflate() {
  PrepareInflate();
  ZCheck(ZInflateInitDefault(FZState));
  // Set only after the check has passed, so that Dispose does not end a state whose init failed.
  FStateReady = true;
}

void TZDecompressionStream::Dispose() {
  if (FStateReady) {
    ZInflateEnd(FZState);
    FStateReady = false;
  }
  TCustomZStream::Dispose();
}

std::int64_t TZDecompressionStream::GetPosition() {
  return static_cast<std::int64_t>(FZState.total_out);
}

void TZDecompressionStream::SetPosition(std::int64_t position) {
  Seek(position, 0);
}

std::int32_t TZDecompressionStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                         std::int32_t count) {
  // FitTransfer may raise offset to 0, so the output pointer is computed after it.
  count = FitTransfer(length, offset, count);
  if (count <= 0) return 0;
  FZState.next_out = static_cast<Bytef*>(buffer) + offset;
  FZState.avail_out = static_cast<uInt>(count);
  // Another user of the source may have moved it.
  if (FSource->GetPosition() != FSourcePos) FSource->SetPosition(FSourcePos);
  int result = Z_OK;
  while (FZState.avail_out > 0 && result != Z_STREAM_END) {
    if (FZState.avail_in == 0) {
      std::int32_t got = FSource->Read(FInputBuffer, InputBufferSize, 0, InputBufferSize);
      // A source that runs out raises nothing here; the caller sees a count smaller than
      // requested.
      if (got <= 0) return count - static_cast<std::int32_t>(FZState.avail_out);
      FZState.next_in = FInputBuffer;
      FZState.avail_in = static_cast<uInt>(got);
      FSourcePos = FSource->GetPosition();
      DoProgress();
    }
    result = ZCheck(ZInflate(FZState, Z_NO_FLUSH));
    // A stream that asks for a preset dictionary cannot go on: without this it would be asked
    // again and again for the same input.
    if (result == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(Z_NEED_DICT));
  }
  // Input behind the end of the compressed data is dropped. The source stays where the last block
  // read ended, which can be past the end of the compressed data.
  if (result == Z_STREAM_END && FZState.avail_in > 0) FZState.avail_in = 0;
  return count - static_cast<std::int32_t>(FZState.avail_out);
}

std::int32_t TZDecompressionStream::Write(const void*, std::int32_t, std::int32_t, std::int32_t) {
  throw EZDecompressionError(InvalidOperation);
}

std::int64_t TZDecompressionStream::Seek(std::int64_t offset, int origin) {
  std::int64_t position = GetPosition();
  if (offset == 0 && origin == 0) {
    // The reset keeps the window bits given at init, so a raw stream stays raw after a rewind.
    ZCheck(ZInflateReset(FZState));
    FZState.next_in = FInputBuffer;
    // The buffered input belongs to the old position; dropping it makes the next Read refill from
    // FStartPos.
    FZState.avail_in = 0;
    FSourcePos = FStartPos;
    FSource->SetPosition(FStartPos);
    return GetPosition();
  }
  // A skip of -1 marks a move that is not forward. At position 1000, origin 0 with offset 1500
  // skips 500, while offset 400 leaves -1 and ends in the exception.
  std::int64_t skip = -1;
  if (origin == 1 && offset >= 0)
    skip = offset;
  else if (origin == 0 && offset > position)
    skip = offset - position;
  std::uint8_t piece[SkipPiece];
  if (skip >= 0) {
    while (skip > 0) {
      // Skipping 20000 bytes takes reads of 8192, 8192 and 3616; a short one means the data ended
      // before the target.
      auto n = static_cast<std::int32_t>(std::min<std::int64_t>(skip, SkipPiece));
      if (Read(piece, SkipPiece, 0, n) != n) throw EStreamReadError();
      skip -= n;
    }
  } else if (origin == 2 && offset == 0) {
    while (Read(piece, SkipPiece, 0, SkipPiece) > 0) {
    }
  } else {
    throw EZDecompressionError(InvalidOperation);
  }
  return GetPosition();
}

// ---- TInflateStream ----

namespace kvZLib {

TInflateStream::TInflateStream(TStream* source, std::int64_t uncompressedSize)
    : TZDecompressionStream(source, NoInit{}), FUncompressedSize(uncompressedSize) {
  InitInflate();
}

void TInflateStream::InitInflate() {
  PrepareInflate();
  // Negative window bits select raw deflate without header or checksum; 15 stands for a window of
  // 2^15 = 32768 bytes.
  ZCheck(ZInflateInit2Default(FZState, -15));
  FStateReady = true;
}

void TInflateStream::SetPosition(std::int64_t position) {
  // Seek accepts only absolute offsets beyond the current position, or 0. Without this test,
  // setting position 500 while at 500 would raise.
  if (position != GetPosition()) Seek(position, 0);
}

void TInflateStream::SetSize(std::int64_t) {
  throw EZDecompressionError(InvalidOperation);
}

}  // namespace kvZLib
}  // namespace kyv
