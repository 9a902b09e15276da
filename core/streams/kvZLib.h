// Binding of zlib's inflate: thin call wrappers, the translation of zlib's result codes into
// exceptions, and two read-only decompressing streams (zlib-wrapped and raw deflate).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"

namespace kyv {

class EZLibError : public Exception {
 public:
  using Exception::Exception;
};
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// The allocation callbacks installed in every stream record before its init call.
voidpf ZAlloc(voidpf opaque, uInt items, uInt size);
void ZFree(voidpf opaque, voidpf block);

int ZInflateInit(z_stream& state, const char* version, int recordSize);
int ZInflateInit2(z_stream& state, int windowBits, const char* version, int recordSize);
int ZInflateBackInit(z_stream& state, int windowBits, unsigned char* window, const char* version,
                     int recordSize);
int ZInflateBack(z_stream& state, in_func in, void* inDesc, out_func out, void* outDesc);
int ZInflateBackEnd(z_stream& state);
int ZInflate(z_stream& state, int flush);
int ZInflateEnd(z_stream& state);
int ZInflateReset(z_stream& state);
// The init calls with the version of the zlib headers and the size of the stream record.
int ZInflateInitDefault(z_stream& state);
int ZInflateInit2Default(z_stream& state, int windowBits);

// The version text of the zlib in use, kept after the first call.
const std::string& ZLibVersionText();
// zlib's message for a result code ("data error", ...); empty for Z_OK.
std::string ZErrorText(int code);
// A negative code raises EZDecompressionError with its text; other codes are returned.
int ZCheck(int code);

// Base of the decompressing streams: reads compressed input from Source (not owned) in blocks
// of 65536 bytes. Positions are 32-bit in the stored formats, so outputs stay below 2 GiB.
class TCustomZStream : public TStream {
 public:
  static constexpr std::int32_t InputBufferSize = 65536;

  // Called after each block of input is read.
  void SetProgress(TStreamNotify progress) { FProgress = std::move(progress); }
  TStream* Source() const { return FSource; }

 protected:
  explicit TCustomZStream(TStream* source);
  virtual void DoProgress();

  TStream* FSource;
  std::int64_t FSourcePos;  // where this stream last left Source
  std::int64_t FStartPos;   // Source's position at creation
  TStreamNotify FProgress;
  z_stream FZState{};
  bool FStateReady = false;
  std::uint8_t FInputBuffer[InputBufferSize];
};

// A zlib-wrapped (RFC 1950) stream, read forwards; it can be rewound to 0 and skipped forward.
class TZDecompressionStream : public TCustomZStream {
 public:
  explicit TZDecompressionStream(TStream* source);

  // The bytes produced so far.
  std::int64_t GetPosition() override;
  // A seek from the beginning.
  void SetPosition(std::int64_t position) override;
  // Unknown (−1).
  std::int64_t GetSize() override { return -1; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;
  // Raises EZDecompressionError "Invalid ZStream operation!".
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;
  // Origin 0: beginning, 1: current, 2: end. Only a rewind to 0, a forward move and a move to
  // the end (offset 0) are possible; anything else raises "Invalid ZStream operation!".
  std::int64_t Seek(std::int64_t offset, int origin);

 protected:
  // For descendants that initialise their own format.
  struct NoInit {};
  TZDecompressionStream(TStream* source, NoInit);
  virtual void InitInflate();
  void Dispose() override;
  void PrepareInflate();
};

namespace kvZLib {

// A raw deflate (RFC 1951) stream of a given uncompressed size (−1 when unknown).
class TInflateStream : public TZDecompressionStream {
 public:
  TInflateStream(TStream* source, std::int64_t uncompressedSize);

  std::int64_t GetSize() override { return FUncompressedSize; }
  // Seeks only when the position changes.
  void SetPosition(std::int64_t position) override;
  // Raises EZDecompressionError "Invalid ZStream operation!".
  void SetSize(std::int64_t size) override;
  std::int64_t UncompressedSize() const { return FUncompressedSize; }

 protected:
  void InitInflate() override;

 private:
  std::int64_t FUncompressedSize;
};

}  // namespace kvZLib
}  // namespace kyv
