// The system's own streams: the abstract TStream with typed readers and writers, the memory
// streams, the stream exceptions and the two process-wide hooks through which files are opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {

// The UTF-8 byte-order mark.
inline constexpr std::string_view UTF8BOM = "\xEF\xBB\xBF";

class EStreamError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
class EStreamReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamSeekError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TStream;
// Progress notification of wrappers and decompressors; the argument is the sender.
using TStreamNotify = std::function<void(TRefObject* sender)>;

// Abstract stream with 64-bit positions and sizes. Read and Write take a buffer with its length
// and an offset into it and answer the bytes actually moved; a negative offset counts as 0 and an
// offset at or beyond the length moves nothing.
class TStream : public TRefObject {
 public:
  virtual std::int64_t GetPosition() = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // −1 when the size is unknown.
  virtual std::int64_t GetSize() = 0;
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t GetRemaining();
  // Replaces the content by the whole of source; the source's position is kept and this
  // stream ends at position 0.
  virtual void LoadFromStream(TStream* source);
  virtual void Clear();
  // Copies up to count bytes from source at its position; answers the bytes copied.
  virtual std::int64_t CopyFrom(TStream* source, std::int64_t count);
  virtual std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                            std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                             std::int32_t count) = 0;
  virtual std::int32_t WriteData(const void* buffer, std::int32_t length, std::int32_t count);

  std::int32_t ReadData(void* buffer, std::int32_t length, std::int32_t count);

  // Typed readers raise EStreamReadError on a short read, typed writers EStreamWriteError on a
  // short write.
  std::uint8_t ReadByte();
  std::uint16_t ReadWord();
  std::uint16_t ReadWordBE();
  std::int16_t ReadSmallIntBE();
  std::int32_t ReadInt32();
  std::int32_t ReadInt32BE();
  std::uint32_t ReadUInt32();
  std::int64_t ReadInt64();
  float ReadSingle();

  void WriteByte(std::uint8_t value);
  void WriteWord(std::uint16_t value);
  void WriteInt32(std::int32_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteSingle(float value);
  // Strings are written as their bytes (UTF-16LE code units), without length or terminator.
  // Ranges count from 1; a start below 1 counts as 1 and the count is cut at the string's end.
  void WriteAnsi(std::string_view s);
  void WriteAnsiRange(std::string_view s, std::int32_t start, std::int32_t count);
  void WriteUnicode(std::u16string_view s);
  void WriteUnicodeRange(std::u16string_view s, std::int32_t start, std::int32_t count);
  // Reads into the existing characters of s from position start (counted from 1) without
  // resizing it; answers the bytes (characters) read.
  std::int32_t ReadAnsiChars(std::string& s, std::int32_t start, std::int32_t count);
  std::int32_t ReadUnicodeChars(std::u16string& s, std::int32_t start, std::int32_t count);

 protected:
  // Normalises a transfer request against its buffer: the offset is raised to 0 and the
  // answer is the count cut to what fits behind the offset (0 or more).
  static std::int32_t FitTransfer(std::int32_t length, std::int32_t& offset, std::int32_t count);

 private:
  void ReadExact(void* buffer, std::int32_t count);
  void WriteExact(const void* buffer, std::int32_t count);
};

// A stream in memory: the buffer's length is the capacity, which only grows (by 16 bytes
// below 33, by 64 below 257, then doubling) until Clear releases it.
template <class TBuffer>
class TBufferStream : public TStream {
 public:
  // The largest size a memory stream grows to.
  static constexpr std::int32_t MaxSize = 0x1FFFFFFE;

  std::int64_t GetPosition() override { return FPosition; }
  void SetPosition(std::int64_t position) override;
  std::int64_t GetSize() override { return FSize; }
  // Never shrinks the buffer; a size of 0 or less clears the stream. A size above MaxSize
  // raises EStreamError.
  void SetSize(std::int64_t size) override;
  void Clear() override;
  std::int64_t CopyFrom(TStream* source, std::int64_t count) override;
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;

  // Makes room for required bytes (Size becomes at least required); false when it is above
  // MaxSize, and then nothing changes.
  bool Grow(std::int64_t required);
  std::int32_t Capacity() const { return static_cast<std::int32_t>(FBuffer.size()); }
  // The buffer's first byte (nil while nothing is reserved); valid until the next growth.
  std::uint8_t* Memory() {
    return FBuffer.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(FBuffer.data());
  }

 protected:
  void Dispose() override;

  std::int32_t FSize = 0;
  std::int32_t FPosition = 0;
  TBuffer FBuffer;
};

extern template class TBufferStream<std::vector<std::uint8_t>>;
extern template class TBufferStream<std::string>;

class TMemoryStream : public TBufferStream<std::vector<std::uint8_t>> {
 public:
  TMemoryStream() = default;
  const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
};

class TStringStream : public TBufferStream<std::string> {
 public:
  TStringStream() = default;
  // The buffer is a copy of the text, positioned at 0.
  explicit TStringStream(std::string text);
  // The buffer (its length is the capacity, not the size).
  const std::string& Text() const { return FBuffer; }
  // The stream's content: the first Size bytes of the buffer.
  std::string DataString() const { return FBuffer.substr(0, static_cast<std::size_t>(FSize)); }
};

// The file hooks: every file is opened through them. The caller owns the stream; nil when the
// file does not exist or cannot be opened.
using TReadFileHook = TRef<TStream> (*)(const std::u16string& fileName);
using TWriteFileHook = TRef<TStream> (*)(const std::u16string& fileName, bool recreate);
extern TReadFileHook ReadFile;
extern TWriteFileHook WriteFile;

// The hooks installed until the file-stream unit replaces them: both fail an assertion.
TRef<TStream> UnassignedReadFile(const std::u16string& fileName);
TRef<TStream> UnassignedWriteFile(const std::u16string& fileName, bool recreate);

// Reads a whole file through the ReadFile hook; false when it cannot be opened or read whole.
bool ReadFileBytes(const std::u16string& fileName, std::vector<std::uint8_t>& bytes);

}  // namespace kyv
