// Stream wrappers: a window of a source with chunked, progress-reporting transfers; a read
// cache that loads a source block by block; a positional XOR cipher (the format of enciphered
// package entries, not a protection); and an adapter to the C++ run-time's stream buffer.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"

namespace kyv {

// Ownership of sources: a wrapper created with owns = true holds its own reference to the
// source (taken at creation, released in Dispose); otherwise it keeps a plain pointer and the
// caller keeps the source alive for the wrapper's life.

// A window of Source: WindowSize bytes from WindowOffset. The window has no position of its
// own (it is Source's position − WindowOffset), so a source shared by several windows must be
// positioned through SetPosition before each use.
class TPartialStream : public TStream {
 public:
  static constexpr std::int32_t MinChunkSize = 256;
  static constexpr std::int32_t MaxChunkSize = 1048576;
  static constexpr std::int32_t DefaultChunkSize = 32768;

  // Raises EStreamError "Insufficient Source Size" when the source is shorter than
  // offset + size.
  // Owns: a reference of its own to the source, taken here and released in Dispose.
  TPartialStream(TStream* source, std::int64_t offset, std::int64_t size, bool owns);

  // Without a method: no progress and chunks of 32768 bytes; with one, the chunk size is
  // clamped to 256..1048576 and the method is called after every chunk.
  void SetProgress(TStreamNotify progress, std::int32_t chunkSize);

  std::int64_t GetPosition() override;
  // Raises EStreamError "Incorrect Position" outside 0..WindowSize.
  void SetPosition(std::int64_t position) override;
  std::int64_t GetSize() override { return FWindowSize; }
  // Raises EStreamError "Stream Cannot be resized".
  void SetSize(std::int64_t size) override;
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;
  std::int64_t CopyFrom(TStream* source, std::int64_t count) override;

  TStream* Source() const { return FSource; }
  std::int64_t WindowOffset() const { return FWindowOffset; }
  std::int64_t WindowSize() const { return FWindowSize; }
  const TStreamNotify& Progress() const { return FProgress; }
  std::int32_t ChunkSize() const { return FChunkSize; }

 protected:
  void Dispose() override;

 private:
  void DoProgress();
  // Moves up to count bytes through step(buffer offset, n) in chunks, never past the window's
  // end; the bytes moved.
  template <class F>
  std::int32_t ChunkedTransfer(std::int32_t length, std::int32_t offset, std::int32_t count,
                               F&& step);

  TStream* FSource;
  bool FOwnsSource;
  std::int64_t FWindowOffset;
  std::int64_t FWindowSize;
  TStreamNotify FProgress;
  std::int32_t FChunkSize = DefaultChunkSize;
  std::vector<std::uint8_t> FCopyBuffer;
};

// A read cache over Source: the memory stream holds a copy that is filled block by block as
// reads reach it and kept until the stream is freed. Writes change only the cached copy.
class TCachedReadStream : public TMemoryStream {
 public:
  // Block sizes below 65 become 64.
  // Owns: a reference of its own to the source, taken here and released in Dispose.
  TCachedReadStream(TStream* source, bool owns, std::int32_t blockSize);

  std::int64_t GetSize() override;
  void SetSize(std::int64_t size) override;
  void SetPosition(std::int64_t position) override;
  // Also forgets what was loaded, so later reads load from Source again.
  void Clear() override;
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;

  TStream* Source() const { return FSource; }
  std::int32_t BlockSize() const { return FBlockSize; }
  std::int32_t CacheCapacity() const { return FCacheCapacity; }
  // Bytes of each block already read from Source, counted from the block's start.
  const std::vector<std::int32_t>& Loaded() const { return FLoaded; }

 protected:
  void Dispose() override;

 private:
  void EnsureCache(std::int64_t end);

  TStream* FSource;
  bool FOwnsSource;
  std::int32_t FBlockSize;
  std::int32_t FCacheCapacity = 0;
  std::vector<std::int32_t> FLoaded;
};

// Combines every byte with Key[(absolute source position) mod key length] by XOR, so it is its
// own inverse and any byte can be read after any seek.
class TCryptStream : public TStream {
 public:
  // Owns: a reference of its own to the source, taken here and released in Dispose.
  TCryptStream(TStream* source, bool owns, std::string key);

  std::int64_t GetPosition() override { return FSource->GetPosition(); }
  void SetPosition(std::int64_t position) override { FSource->SetPosition(position); }
  std::int64_t GetSize() override { return FSource->GetSize(); }
  void SetSize(std::int64_t size) override { FSource->SetSize(size); }
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;
  // The caller's buffer is left unchanged.
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;

  TStream* Source() const { return FSource; }
  const std::string& Key() const { return FKey; }

 protected:
  void Dispose() override;

 private:
  void Combine(std::uint8_t* bytes, std::int64_t sourcePos, std::int32_t count) const;

  TStream* FSource;
  bool FOwnsSource;
  std::string FKey;
};

// Presents a system stream as a stream buffer of the C++ run-time (usable by std::istream and
// std::ostream). Unbuffered: every transfer goes to the wrapped stream at once. It holds a
// reference to the wrapped stream and releases it when destroyed.
class TRtlStreamAdapter : public std::streambuf {
 public:
  explicit TRtlStreamAdapter(TStream* wrapped);
  ~TRtlStreamAdapter() override;
  TRtlStreamAdapter(const TRtlStreamAdapter&) = delete;
  TRtlStreamAdapter& operator=(const TRtlStreamAdapter&) = delete;

  std::int64_t GetPosition() { return FWrapped->GetPosition(); }
  void SetPosition(std::int64_t position) { FWrapped->SetPosition(position); }
  std::int64_t GetSize() { return FWrapped->GetSize(); }
  void SetSize(std::int64_t size) { FWrapped->SetSize(size); }
  void SetSize32(std::int32_t size) { FWrapped->SetSize(size); }
  std::int32_t Read(void* buffer, std::int32_t count);
  std::int32_t Write(const void* buffer, std::int32_t count);
  // Origin 0: from the beginning, 1: from the current position, 2: from the end; any other
  // origin changes nothing. Answers the wrapped stream's position.
  std::int64_t Seek(std::int32_t offset, std::int32_t origin);

  TStream* Wrapped() const { return FWrapped; }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  TStream* FWrapped;
};

}  // namespace kyv
