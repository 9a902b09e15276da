/*
 * Puts streams on top of another TStream and bridges one to std::streambuf. TPartialStream,
 * TCryptStream and TRtlStreamAdapter keep no position of their own: they read and move the wrapped
 * stream's, so users sharing that stream disturb one another. TCachedReadStream instead follows
 * its memory stream's position and moves the source when a block has to be loaded. Window
 * transfers pass through ChunkedTransfer, which limits and reports them, while the cipher takes
 * its key offset from the source position before each transfer.
 */
#include "core/streams/qxStreamUtils.h"

#include <algorithm>
#include <cstring>

namespace kyv {

// ---- TPartialStream ----

TPartialStream::TPartialStream(TStream* source, std::int64_t offset, std::int64_t size, bool owns)
    : FSource(source), FOwnsSource(false), FWindowOffset(offset), FWindowSize(size) {
  KYV_ASSERT(source, "");
  // A negative offset or size would open a window outside the source.
  if (offset < 0 || size < 0 || source->GetSize() < offset + size)
    throw EStreamError("Insufficient Source Size");
  SetProgress(nullptr, 0);
  SetPosition(0);
  // Taken last: a constructor that raises never reaches Dispose to give it back.
  if (owns) source->AddRef();
  // True just when a reference was taken, so Dispose gives back exactly what was added here.
  FOwnsSource = owns;
}

void TPartialStream::Dispose() {
  if (FOwnsSource) FreeAndNil(FSource);
  TStream::Dispose();
}

void TPartialStream::SetProgress(TStreamNotify progress, std::int32_t chunkSize) {
  if (progress) {
    FProgress = std::move(progress);
    FChunkSize = std::clamp(chunkSize, MinChunkSize, MaxChunkSize);
  } else {
    FProgress = nullptr;
    FChunkSize = DefaultChunkSize;
  }
  // CopyFrom passes FChunkSize to Read and Write as this buffer's length, so the two must change
  // together.
  FCopyBuffer.assign(static_cast<std::size_t>(FChunkSize), 0);
}

void TPartialStream::DoProgress() {
  if (FProgress) FProgress(this);
}

// Can be negative or larger than FWindowSize when something else has moved the source;
// ChunkedTransfer moves nothing in either case.
std::int64_t TPartialStream::GetPosition() {
  return FSource->GetPosition() - FWindowOffset;
}

void TPartialStream::SetPosition(std::int64_t position) {
  if (position < 0 || position > FWindowSize) throw EStreamError("Incorrect Position");
  FSource->SetPosition(FWindowOffset + position);
}

void TPartialStream::SetSize(std::int64_t) {
  throw EStreamError("Stream Cannot be resized");
}

// Expects the source to be positioned already and to advance by itself as step moves bytes; p,
// offset and left just keep track. With a window of 1000 bytes, position 600, chunks of 256 and a
// count of 500, the steps move 256 and then 144 bytes, and the answer is 400.
template <class F>
std::int32_t TPartialStream::ChunkedTransfer(std::int32_t length, std::int32_t offset,
                                             std::int32_t count, F&& step) {
  count = FitTransfer(length, offset, count);
  std::int64_t p = GetPosition();
  // A shared source left before the window must not be used from there.
  if (p < 0) return 0;
  std::int32_t left = count;
  while (left > 0 && p < FWindowSize) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>({FWindowSize - p, left, FChunkSize}));
    std::int32_t done = step(offset, n);
    // Runs for a chunk that moved nothing too. The method must leave the source's position alone,
    // because p is not read again.
    DoProgress();
    if (done <= 0) break;
    p += done;
    offset += done;
    left -= done;
  }
  return count - left;
}

std::int32_t TPartialStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                  std::int32_t count) {
  return ChunkedTransfer(length, offset, count, [&](std::int32_t at, std::int32_t n) {
    return FSource->Read(buffer, length, at, n);
  });
}

std::int32_t TPartialStream::Write(const void* buffer, std::int32_t length, std::int32_t offset,
                                   std::int32_t count) {
  return ChunkedTransfer(length, offset, count, [&](std::int32_t at, std::int32_t n) {
    return FSource->Write(buffer, length, at, n);
  });
}

std::int64_t TPartialStream::CopyFrom(TStream* source, std::int64_t count) {
  std::int64_t total = 0;
  while (count > 0) {
    auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, FChunkSize));
    std::int32_t got = source->Read(FCopyBuffer.data(), FChunkSize, 0, want);
    if (got <= 0) break;
    count -= got;
    // Write reports its own chunks as well, so one copied chunk normally gives three calls: after
    // reading, inside Write and after writing.
    DoProgress();
    // Write never passes the window's end, so a copy past it comes out short.
    std::int32_t written = Write(FCopyBuffer.data(), FChunkSize, 0, got);
    total += written;
    if (written < got) throw EStreamWriteError();
    DoProgress();
  }
  return total;
}

// ---- TCachedReadStream ----

TCachedReadStream::TCachedReadStream(TStream* source, bool owns, std::int32_t blockSize)
    : FSource(source), FOwnsSource(false), FBlockSize(blockSize) {
  KYV_ASSERT(source, "");
  KYV_ASSERT(blockSize >= 1, "");
  if (FBlockSize < 65) FBlockSize = 64;
  if (owns) source->AddRef();
  FOwnsSource = owns;
}

void TCachedReadStream::Dispose() {
  if (FOwnsSource) FreeAndNil(FSource);
  TMemoryStream::Dispose();
}

std::int64_t TCachedReadStream::GetSize() {
  return FSource->GetSize();
}

void TCachedReadStream::SetSize(std::int64_t size) {
  FSource->SetSize(size);
}

void TCachedReadStream::Clear() {
  TMemoryStream::Clear();
  // Both fields must be reset along with the memory: a count left in FLoaded would make Read hand
  // out bytes no longer held.
  FCacheCapacity = 0;
  FLoaded.clear();
}

// Grows the copy by doubling until it holds end bytes, and keeps the counts of blocks already
// loaded. With blocks of 64, an end of 200 takes the capacity from 64 through 128 to 256, and
// FLoaded gets (256 - 1) / 64 + 1 = 4 entries, new ones being zero.
void TCachedReadStream::EnsureCache(std::int64_t end) {
  if (FCacheCapacity >= end) return;
  // The copy is a memory stream: beyond its largest size nothing more is cached.
  if (end > MaxSize) throw EStreamReadError();
  std::int64_t capacity = FCacheCapacity == 0 ? FBlockSize : FCacheCapacity;
  while (capacity < end) capacity *= 2;
  capacity = std::min<std::int64_t>(capacity, MaxSize);
  // Named through the base class because this class's own SetSize would resize the source.
  TMemoryStream::SetSize(capacity);
  FCacheCapacity = static_cast<std::int32_t>(capacity);
  FLoaded.resize(static_cast<std::size_t>((FCacheCapacity - 1) / FBlockSize + 1), 0);
}

void TCachedReadStream::SetPosition(std::int64_t position) {
  std::int64_t size = FSource->GetSize();
  if (position > size) position = size;
  EnsureCache(position);
  TMemoryStream::SetPosition(position);
}

// Fills the gaps in the copy, then serves the read from it. With blocks of 64, position 100 and
// count 50, the walk starts in block 1 at byte 36; that block yields 64 - 36 = 28 bytes, block 2
// is needed up to byte 22, and ready reaches 50.
std::int32_t TCachedReadStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                     std::int32_t count) {
  count = FitTransfer(length, offset, count);
  if (count <= 0) return 0;
  const std::int64_t position = FPosition;
  std::int64_t end = position + count;
  std::int64_t size = FSource->GetSize();
  if (end > size) {
    end = size;
    count = static_cast<std::int32_t>(std::max<std::int64_t>(end - position, 0));
  }
  if (count <= 0) return 0;
  EnsureCache(end);

  // Walk the blocks of the range, loading what is missing; `ready` counts the bytes from the
  // position on that are known to be loaded, so a source that ends early never hands out
  // bytes it did not give.
  std::int64_t block = position / FBlockSize;
  std::int32_t inBlock = static_cast<std::int32_t>(position % FBlockSize);
  std::int64_t ready = 0;
  while (ready < count) {
    auto need =
        static_cast<std::int32_t>(std::min<std::int64_t>(FBlockSize, inBlock + (count - ready)));
    std::int32_t& loaded = FLoaded[static_cast<std::size_t>(block)];
    if (loaded < need) {
      // A partly loaded block is continued after the bytes it has, and the request runs to the
      // block's end even when need is less, so later reads nearby can skip the source.
      std::int64_t at = block * FBlockSize + loaded;
      FSource->SetPosition(at);
      std::int32_t got = FSource->Read(FBuffer.data(), Capacity(), static_cast<std::int32_t>(at),
                                       FBlockSize - loaded);
      if (got > 0) loaded += got;
    }
    // Nothing is loaded at the starting byte; going on could make ready shrink in the next step.
    if (loaded <= inBlock) break;
    ready += std::min(loaded, need) - inBlock;
    if (loaded < need) break;
    ++block;
    inBlock = 0;
  }
  // The base class copies from the position set before the walk, and gets ready instead of count,
  // so a source that ends early gives a short read.
  return TMemoryStream::Read(buffer, length, offset, static_cast<std::int32_t>(ready));
}

// ---- TCryptStream ----

TCryptStream::TCryptStream(TStream* source, bool owns, std::string key)
    : FSource(source), FOwnsSource(false), FKey(std::move(key)) {
  KYV_ASSERT(source, "");
  KYV_ASSERT(!FKey.empty(), "");
  if (owns) source->AddRef();
  FOwnsSource = owns;
}

void TCryptStream::Dispose() {
  if (FOwnsSource) FreeAndNil(FSource);
  TStream::Dispose();
}

void TCryptStream::Combine(std::uint8_t* bytes, std::int64_t sourcePos, std::int32_t count) const {
  const auto keyLength = static_cast<std::int64_t>(FKey.size());
  // The second remainder turns a negative position into a valid offset: with a key of 3 bytes,
  // position 10 gives 1 and position -1 gives 2.
  std::size_t k = static_cast<std::size_t>(((sourcePos % keyLength) + keyLength) % keyLength);
  // The key laid out repeatedly over a block a whole number of keys long (plus one key, so that
  // a run may start at any key offset): the inner loop then has no wrap test and the compiler
  // combines whole words. Keys longer than the block take the plain loop.
  constexpr std::size_t Block = 1024;
  const std::size_t length = FKey.size();
  if (length > Block) {
    for (std::int32_t i = 0; i < count; ++i) {
      bytes[i] ^= static_cast<std::uint8_t>(FKey[k]);
      if (++k == length) k = 0;
    }
    return;
  }
  // For a key of 3 bytes this is 1023, and 1026 bytes of run are filled. A start k of at most 2
  // plus 1023 bytes stays inside them, and as 1023 is a whole number of keys, k holds for each
  // further pass. A key of 1024 bytes fills the array exactly.
  const std::size_t runLength = Block / length * length;
  std::uint8_t run[Block + Block];
  for (std::size_t i = 0; i < runLength + length; ++i)
    run[i] = static_cast<std::uint8_t>(FKey[i % length]);
  for (std::size_t done = 0, total = static_cast<std::size_t>(count); done < total;) {
    const std::size_t n = std::min(total - done, runLength);
    const std::uint8_t* key = run + k;
    std::uint8_t* out = bytes + done;
    for (std::size_t i = 0; i < n; ++i) out[i] ^= key[i];
    done += n;
  }
}

std::int32_t TCryptStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                std::int32_t count) {
  KYV_ASSERT(offset >= 0 && offset < length, "");
  // Taken before the read, which moves the source: the key offset must match the first byte read.
  std::int64_t p = FSource->GetPosition();
  std::int32_t got = FSource->Read(buffer, length, offset, count);
  // Never trust a source to have stayed inside the buffer's bounds in its answer.
  got = std::min(got, length - offset);
  if (got > 0) Combine(static_cast<std::uint8_t*>(buffer) + offset, p, got);
  return got;
}

std::int32_t TCryptStream::Write(const void* buffer, std::int32_t length, std::int32_t offset,
                                 std::int32_t count) {
  KYV_ASSERT(offset >= 0 && offset < length, "");
  count = std::min(count, length - offset);
  if (count <= 0) return 0;
  std::vector<std::uint8_t> temp(static_cast<const std::uint8_t*>(buffer) + offset,
                                 static_cast<const std::uint8_t*>(buffer) + offset + count);
  Combine(temp.data(), FSource->GetPosition(), count);
  return FSource->Write(temp.data(), count, 0, count);
}

// ---- TRtlStreamAdapter ----

TRtlStreamAdapter::TRtlStreamAdapter(TStream* wrapped) : FWrapped(wrapped) {
  KYV_ASSERT(wrapped, "");
  wrapped->AddRef();
}

TRtlStreamAdapter::~TRtlStreamAdapter() {
  FreeAndNil(FWrapped);
}

std::int32_t TRtlStreamAdapter::Read(void* buffer, std::int32_t count) {
  return FWrapped->Read(buffer, count, 0, count);
}

std::int32_t TRtlStreamAdapter::Write(const void* buffer, std::int32_t count) {
  return FWrapped->Write(buffer, count, 0, count);
}

std::int64_t TRtlStreamAdapter::Seek(std::int32_t offset, std::int32_t origin) {
  switch (origin) {
    case 0:
      FWrapped->SetPosition(offset);
      break;
    case 1:
      FWrapped->SetPosition(FWrapped->GetPosition() + offset);
      break;
    case 2:
      FWrapped->SetPosition(FWrapped->GetSize() + offset);
      break;
    default:
      break;
  }
  return FWrapped->GetPosition();
}

// Repeats after short reads until n bytes have come or a read gives nothing. Each request is cut
// to 1 << 30 because n may exceed the 32-bit count that Read takes.
std::streamsize TRtlStreamAdapter::xsgetn(char* s, std::streamsize n) {
  std::streamsize total = 0;
  while (total < n) {
    auto want = static_cast<std::int32_t>(std::min<std::streamsize>(n - total, 1 << 30));
    std::int32_t got = Read(s + total, want);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

std::streambuf::int_type TRtlStreamAdapter::uflow() {
  char c;
  if (Read(&c, 1) != 1) return traits_type::eof();
  // The conversion keeps a byte of 0xFF apart from eof, which a plain cast of a signed char would
  // not.
  return traits_type::to_int_type(c);
}

std::streambuf::int_type TRtlStreamAdapter::underflow() {
  // A peek: read the byte and step back over it.
  int_type c = uflow();
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    FWrapped->SetPosition(FWrapped->GetPosition() - 1);
  return c;
}

std::streamsize TRtlStreamAdapter::xsputn(const char* s, std::streamsize n) {
  std::streamsize total = 0;
  while (total < n) {
    auto want = static_cast<std::int32_t>(std::min<std::streamsize>(n - total, 1 << 30));
    std::int32_t put = Write(s + total, want);
    if (put <= 0) break;
    total += put;
  }
  return total;
}

// An eof argument carries no character, so nothing is written and not_eof reports success; eof as
// the answer means the byte was not written.
std::streambuf::int_type TRtlStreamAdapter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  return Write(&c, 1) == 1 ? ch : traits_type::eof();
}

// Reading and writing share the one wrapped position, so the open mode is ignored. The answer is
// read back after the move because the wrapped stream may settle elsewhere, as TCachedReadStream
// does when asked to go past its end.
std::streambuf::pos_type TRtlStreamAdapter::seekoff(off_type off, std::ios_base::seekdir dir,
                                                    std::ios_base::openmode) {
  std::int64_t base = dir == std::ios_base::beg   ? 0
                      : dir == std::ios_base::cur ? FWrapped->GetPosition()
                                                  : FWrapped->GetSize();
  std::int64_t target = base + off;
  if (target < 0) return pos_type(off_type(-1));
  FWrapped->SetPosition(target);
  return pos_type(FWrapped->GetPosition());
}

std::streambuf::pos_type TRtlStreamAdapter::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace kyv
