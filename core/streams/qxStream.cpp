/*
 * Builds typed reading and writing, copying and loading on the virtual Read and Write, and
 * implements the memory streams and whole-file reading. ReadExact and WriteExact turn a short
 * transfer into an exception, while the typed methods assemble values byte by byte, so the stored
 * order does not depend on the host. In a memory stream FPosition never exceeds FSize and FSize
 * never exceeds the buffer's length; the methods that move one of them keep this order. Files are
 * opened through a replaceable function pointer.
 */
#include "core/streams/qxStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/text/qxTextRanges.h"

namespace kyv {

namespace {

constexpr std::int32_t CopyBufferSize = 32768;
constexpr std::int32_t AnsiChunk = 2048;
constexpr std::int32_t UnicodeChunk = 1024;

}  // namespace

// ---- TStream ----

std::int32_t TStream::FitTransfer(std::int32_t length, std::int32_t& offset, std::int32_t count) {
  // The offset is corrected in the caller's variable, so callers must use it after this call.
  // Length 10, offset 4 and count 20 give 6; offset -3 with count 5 becomes offset 0 and still
  // gives 5.
  if (offset < 0) offset = 0;
  if (count <= 0 || offset >= length) return 0;
  return std::min(count, length - offset);
}

std::int64_t TStream::GetRemaining() {
  // With an unknown size of -1 the result is negative, for example -11 at position 10.
  return GetSize() - GetPosition();
}

void TStream::LoadFromStream(TStream* source) {
  Clear();
  // Taken before the source is moved, so that both the normal and the failing path can put it
  // back.
  std::int64_t saved = source->GetPosition();
  try {
    source->SetPosition(0);
    std::int64_t size = source->GetSize();
    if (size == -1) {
      // With no size to go by, the huge count makes the copy run until the source delivers nothing
      // more.
      CopyFrom(source, std::numeric_limits<std::int64_t>::max());
    } else {
      // A known size is set in advance and the copy must then deliver exactly that many bytes; a
      // source that ends early raises EStreamError.
      SetSize(size);
      if (CopyFrom(source, size) != size) throw EStreamError();
    }
  } catch (...) {
    source->SetPosition(saved);
    SetPosition(0);
    throw;
  }
  source->SetPosition(saved);
  SetPosition(0);
}

void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

std::int64_t TStream::CopyFrom(TStream* source, std::int64_t count) {
  std::uint8_t buffer[CopyBufferSize];
  std::int64_t total = 0;
  while (count > 0) {
    auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, CopyBufferSize));
    std::int32_t got = source->Read(buffer, CopyBufferSize, 0, want);
    // The end of the source is no error here; callers that need the full count compare the result,
    // as LoadFromStream does.
    if (got <= 0) break;
    count -= got;
    std::int32_t written = Write(buffer, CopyBufferSize, 0, got);
    total += std::max(written, 0);
    // The bytes not written have already been taken from the source, so a short write cannot be
    // passed over as a smaller count.
    if (written < got) throw EStreamWriteError();
  }
  return total;
}

std::int32_t TStream::WriteData(const void* buffer, std::int32_t length, std::int32_t count) {
  return Write(buffer, length, 0, count);
}

std::int32_t TStream::ReadData(void* buffer, std::int32_t length, std::int32_t count) {
  return Read(buffer, length, 0, count);
}

void TStream::ReadExact(void* buffer, std::int32_t count) {
  if (Read(buffer, count, 0, count) != count) throw EStreamReadError();
}

void TStream::WriteExact(const void* buffer, std::int32_t count) {
  if (Write(buffer, count, 0, count) != count) throw EStreamWriteError();
}

std::uint8_t TStream::ReadByte() {
  std::uint8_t b;
  ReadExact(&b, 1);
  return b;
}

std::uint16_t TStream::ReadWord() {
  std::uint8_t b[2];
  ReadExact(b, 2);
  // Low byte first: the bytes 34 12 (hex) give 0x1234. ReadWordBE gives the same value for 12 34.
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint16_t TStream::ReadWordBE() {
  std::uint8_t b[2];
  ReadExact(b, 2);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::int16_t TStream::ReadSmallIntBE() {
  return static_cast<std::int16_t>(ReadWordBE());
}

std::uint32_t TStream::ReadUInt32() {
  std::uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened to unsigned before the shift, because a plain byte is promoted to int,
  // where a value of 128 or more shifted by 24 would run into the sign bit.
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

std::int32_t TStream::ReadInt32() {
  return static_cast<std::int32_t>(ReadUInt32());
}

std::int32_t TStream::ReadInt32BE() {
  std::uint8_t b[4];
  ReadExact(b, 4);
  return static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                   std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
}

std::int64_t TStream::ReadInt64() {
  std::uint8_t b[8];
  ReadExact(b, 8);
  std::uint64_t v = 0;
  // Starts at the highest byte and pushes it up as the lower ones follow, so b[0] ends lowest. The
  // bytes 01 02 followed by six zeros give 0x0201 = 513.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return static_cast<std::int64_t>(v);
}

float TStream::ReadSingle() {
  std::uint32_t bits = ReadUInt32();
  float f;
  // Copying the bits keeps them unchanged and avoids the aliasing violation of a pointer cast.
  // With IEEE 754 floats, 0x3F800000 becomes 1.0.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void TStream::WriteByte(std::uint8_t value) {
  WriteExact(&value, 1);
}

void TStream::WriteWord(std::uint16_t value) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  WriteExact(b, 2);
}

void TStream::WriteUInt32(std::uint32_t value) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteInt32(std::int32_t value) {
  WriteUInt32(static_cast<std::uint32_t>(value));
}

void TStream::WriteSingle(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteUInt32(bits);
}

void TStream::WriteAnsi(std::string_view s) {
  // Ranges count from 1, so start 1 is the first byte. The size is capped before the cast because
  // a larger size_t would not keep its value as an int32.
  WriteAnsiRange(s, 1,
                 static_cast<std::int32_t>(
                     std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max())));
}

void TStream::WriteAnsiRange(std::string_view s, std::int32_t start, std::int32_t count) {
  // The loop has no bounds check of its own; it relies on CutTextRange for a zero-based first and
  // a count that stay inside s.
  const std::int32_t first = CutTextRange(s.size(), start, count);
  const char* p = s.data() + first;
  while (count > 0) {
    // A count of 5000 is written in pieces of 2048, 2048 and 904.
    std::int32_t n = std::min(count, AnsiChunk);
    WriteExact(p, n);
    p += n;
    count -= n;
  }
}

void TStream::WriteUnicode(std::u16string_view s) {
  WriteUnicodeRange(s, 1,
                    static_cast<std::int32_t>(
                        std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max())));
}

void TStream::WriteUnicodeRange(std::u16string_view s, std::int32_t start, std::int32_t count) {
  const std::int32_t first = CutTextRange(s.size(), start, count);
  const char16_t* p = s.data() + first;
  // Two bytes for each of up to 1024 code units. The units are split low byte first, so U+0041 is
  // written as 41 00 on any host.
  std::uint8_t bytes[UnicodeChunk * 2];
  while (count > 0) {
    std::int32_t n = std::min(count, UnicodeChunk);
    for (std::int32_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(p[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(p[i] >> 8);
    }
    WriteExact(bytes, 2 * n);
    p += n;
    count -= n;
  }
}

std::int32_t TStream::ReadAnsiChars(std::string& s, std::int32_t start, std::int32_t count) {
  const std::int32_t first = CutTextRange(s.size(), start, count);
  std::int32_t total = 0;
  while (count > 0) {
    std::int32_t n = std::min(count, AnsiChunk);
    // Reads straight into the string behind what has already arrived. Characters beyond the
    // returned total keep their former values.
    std::int32_t got = Read(s.data() + first + total, n, 0, n);
    if (got <= 0) break;
    total += got;
    count -= got;
    if (got < n) break;
  }
  return total;
}

std::int32_t TStream::ReadUnicodeChars(std::u16string& s, std::int32_t start, std::int32_t count) {
  const std::int32_t first = CutTextRange(s.size(), start, count);
  // Counted in 64 bits because doubling can pass the int32 range: 1,500,000,000 characters are
  // 3,000,000,000 bytes.
  std::int64_t bytesLeft = 2 * static_cast<std::int64_t>(count);
  std::int32_t stored = 0;
  // The chunk is counted in bytes here, so one round holds at most 512 code units.
  std::uint8_t bytes[UnicodeChunk];
  while (bytesLeft > 0) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(bytesLeft, UnicodeChunk));
    std::int32_t got = Read(bytes, UnicodeChunk, 0, n);
    if (got <= 0) break;
    // A trailing odd byte cannot make a code unit; it is consumed and dropped.
    for (std::int32_t i = 0; i + 1 < got; i += 2)
      s[first + stored++] = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    bytesLeft -= got;
    // Going on only after a full, even-sized chunk keeps the units aligned. An odd count such as 7
    // can only come from a short read: it stores 3 units and ends the loop.
    if (got < n) break;
  }
  return stored;
}

// ---- TBufferStream ----

template <class TBuffer>
bool TBufferStream<TBuffer>::Grow(std::int64_t required) {
  if (required > MaxSize) return false;
  std::int64_t capacity = static_cast<std::int64_t>(FBuffer.size());
  if (capacity < required) {
    // Growing from empty to 100 bytes passes 16, 32 and 48 and stops at 112. From 257 on, doubling
    // keeps the number of reallocations low for long runs of small writes.
    while (capacity < required) {
      if (capacity < 33)
        capacity += 16;
      else if (capacity < 257)
        capacity += 64;
      else
        capacity *= 2;
    }
    // Doubling may pass the limit although the request does not: cap it there.
    FBuffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(capacity, MaxSize)));
  }
  if (FSize < required) FSize = static_cast<std::int32_t>(required);
  return true;
}

template <class TBuffer>
void TBufferStream<TBuffer>::SetPosition(std::int64_t position) {
  // Clamps to 0..FSize: in a stream of 100 bytes, position 250 becomes 100. Write therefore cannot
  // start behind the end and leave a gap.
  FPosition =
      position <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(position, FSize));
}

template <class TBuffer>
void TBufferStream<TBuffer>::SetSize(std::int64_t size) {
  if (size <= 0) {
    Clear();
    return;
  }
  if (size > MaxSize) throw EStreamError("Stream size too large");
  // Reserves exactly the size asked for, without the steps of Grow, which suits LoadFromStream as
  // it knows the final size.
  if (static_cast<std::int64_t>(FBuffer.size()) < size)
    FBuffer.resize(static_cast<std::size_t>(size));
  FSize = static_cast<std::int32_t>(size);
  if (FPosition > FSize) FPosition = FSize;
}

template <class TBuffer>
void TBufferStream<TBuffer>::Clear() {
  // Swapping with an empty temporary gives the memory back; the container's own clear would
  // normally keep its capacity.
  TBuffer().swap(FBuffer);
  FSize = 0;
  FPosition = 0;
}

template <class TBuffer>
std::int32_t TBufferStream<TBuffer>::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                          std::int32_t count) {
  count = std::min(FitTransfer(length, offset, count), FSize - FPosition);
  if (count <= 0) return 0;
  std::memcpy(static_cast<std::uint8_t*>(buffer) + offset, FBuffer.data() + FPosition,
              static_cast<std::size_t>(count));
  FPosition += count;
  return count;
}

template <class TBuffer>
std::int32_t TBufferStream<TBuffer>::Write(const void* buffer, std::int32_t length,
                                           std::int32_t offset, std::int32_t count) {
  count = FitTransfer(length, offset, count);
  if (count <= 0) return 0;
  // Added in 64 bits, so an end beyond the int32 range reaches Grow as it is and is refused there.
  std::int64_t end = static_cast<std::int64_t>(FPosition) + count;
  // A write that would pass MaxSize stores nothing at all; WriteExact turns the 0 into
  // EStreamWriteError.
  if (end > FSize && !Grow(end)) return 0;
  std::memcpy(FBuffer.data() + FPosition, static_cast<const std::uint8_t*>(buffer) + offset,
              static_cast<std::size_t>(count));
  FPosition += count;
  if (FSize < FPosition) FSize = FPosition;
  return count;
}

template <class TBuffer>
std::int64_t TBufferStream<TBuffer>::CopyFrom(TStream* source, std::int64_t count) {
  std::int64_t sourceSize = source->GetSize();
  // Without a size the room needed cannot be computed in advance, so the base version copies
  // through its own buffer and lets Write grow the stream.
  if (sourceSize == -1) return TStream::CopyFrom(source, count);
  std::int64_t n = std::min(count, sourceSize - source->GetPosition());
  if (n <= 0) return 0;
  // Must come before the Read, which gets a pointer into FBuffer that a later resize could
  // invalidate. The source then fills the buffer directly, with FPosition as the offset, and saves
  // the intermediate copy.
  if (!Grow(FPosition + n)) throw EStreamWriteError();
  // The cast keeps the value, since Grow accepts no end above MaxSize.
  auto want = static_cast<std::int32_t>(n);
  std::int32_t got =
      source->Read(FBuffer.data(), static_cast<std::int32_t>(FBuffer.size()), FPosition, want);
  if (got < want) throw EStreamReadError();
  FPosition += want;
  return n;
}

template <class TBuffer>
void TBufferStream<TBuffer>::Dispose() {
  Clear();
  TStream::Dispose();
}

// The template's bodies are in this source file, so a stream over another buffer type needs its
// own instantiation here to link.
template class TBufferStream<std::vector<std::uint8_t>>;
template class TBufferStream<std::string>;

// ---- TStringStream ----

TStringStream::TStringStream(std::string text) {
  // Checked before the text is taken over, because FSize is an int32 and the other methods count
  // on MaxSize as the limit.
  if (text.size() > static_cast<std::size_t>(MaxSize)) throw EStreamError("Stream size too large");
  FBuffer = std::move(text);
  FSize = static_cast<std::int32_t>(FBuffer.size());
}

// ---- file hooks ----

TRef<TStream> UnassignedReadFile(const std::u16string&) {
  KYV_ASSERT_FAIL("ReadFile hook is not assigned: the unit kvFileStream provides it");
  return nullptr;
}

TRef<TStream> UnassignedWriteFile(const std::u16string&, bool) {
  KYV_ASSERT_FAIL("WriteFile hook is not assigned: the unit kvFileStream provides it");
  return nullptr;
}

// The hooks start with a function instead of null, so a call made before they are replaced meets
// the assertion rather than a null pointer.
TReadFileHook ReadFile = UnassignedReadFile;
TWriteFileHook WriteFile = UnassignedWriteFile;

// The file-stream unit replaces the hooks at start-up (StartCoreUnits).

bool ReadFileBytes(const std::u16string& fileName, std::vector<std::uint8_t>& bytes) {
  // Outside the try block: an exception from the hook itself reaches the caller, whereas those
  // raised later by the stream or by the resize become false.
  TRef<TStream> stream = ReadFile(fileName);
  if (!stream) return false;
  try {
    std::int64_t size = stream->GetSize();
    // A size the byte array cannot hold (or an unknown one) cannot be read whole.
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) return false;
    bytes.resize(static_cast<std::size_t>(size));
    auto n = static_cast<std::int32_t>(size);
    // A short read also answers false, but bytes has been resized by then, so its content counts
    // only when the result is true.
    return stream->ReadData(bytes.data(), n, n) == n;
  } catch (...) {
    return false;
  }
}

}  // namespace kyv
