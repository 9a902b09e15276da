/*
 * Decodes MP3 data from a system stream into 16-bit samples with libmpg123. Open builds a library
 * handle whose callbacks land in a TMP3Source, scans the file for its length and fixes the output
 * format; Read then fills one buffer block by block and moves Position, counted in samples per
 * channel. Library initialisation has to run before a decoder is constructed, because the
 * constructor copies the failure flag and a decoder holding it refuses to open.
 */
#include "media/audio/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/SysLock.h"
#include "core/base/kvTypes.h"
#include "core/logs/kvLog.h"
#include "core/streams/qxStream.h"
#include "core/streams/qxStreamUtils.h"
#include "platform/os/WinSync.h"

namespace kyv {

bool Mpg123InitFailed = false;

namespace {

void Log(const std::u16string& text) {
  GetLog()->Write(text);
}

void LogCode(const std::u16string& text, int code) {
  Log(text + IntToText(code));
}

// The handle is the raw TMP3Source pointer given to mpg123_open_handle, so FReader has to outlive
// the library handle.
ssize_t ReadCallback(void* handle, void* buffer, std::size_t count) {
  return static_cast<ssize_t>(static_cast<TMP3Source*>(handle)->Read(buffer, count));
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
  return static_cast<off_t>(static_cast<TMP3Source*>(handle)->Seek(offset, whence));
}

}  // namespace

TMP3Source::TMP3Source(TStream* stream) : FStream(stream) {}

void TMP3Source::Dispose() {
  FCached.Reset();
  FStream.Reset();
  TRefObject::Dispose();
}

// FPosition stays as it is, and the next Read moves whichever stream is then in use to it, so the
// cache can come and go between two reads.
void TMP3Source::SetCached(bool on) {
  if (on) {
    FCached = TRef<TStream>::Adopt(new TCachedReadStream(FStream.Get(), false, 32768));
  } else {
    FCached.Reset();
  }
}

TStream* TMP3Source::InUse() const {
  return FCached ? FCached.Get() : FStream.Get();
}

// No exception may unwind through the library: a failing stream is a read error to it.
std::int64_t TMP3Source::Read(void* buffer, std::size_t count) {
  TMP3Source* self = this;
  try {
    TStream* s = self->InUse();
    if (s->GetPosition() != self->FPosition) s->SetPosition(self->FPosition);
    auto want = static_cast<std::int32_t>(std::min<std::size_t>(count, 0x40000000));
    std::int32_t got = s->ReadData(buffer, want, want);
    if (got < 0) return -1;
    self->FPosition += got;
    return got;
  } catch (...) {
    Log(u"TMP3Source: stream read failed");
    return -1;
  }
}

// No stream is moved; the new position is only recorded for the next Read. A target outside the
// stream is clamped, not refused: with 1000 bytes and a position of 900, SEEK_CUR by 200 gives
// 1000 and SEEK_END by -1200 gives 0.
std::int64_t TMP3Source::Seek(std::int64_t offset, int whence) {
  TMP3Source* self = this;
  try {
    std::int64_t size = self->FStream->GetSize();
    std::int64_t target;
    switch (whence) {
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = self->FPosition + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        // An unknown origin is an error, not a move to the start.
        return -1;
    }
    self->FPosition = target <= 0 ? 0 : std::min(target, size);
    return self->FPosition;
  } catch (...) {
    Log(u"TMP3Source: stream seek failed");
    return -1;
  }
}

TMP3Decoder::TMP3Decoder() : FLibraryFailed(Mpg123InitFailed) {}

void TMP3Decoder::Dispose() {
  Close();
  TRefObject::Dispose();
}

void TMP3Decoder::Close() {
  Finished = false;
  Position = 0;
  // The handle goes before FReader, since the library holds the reader's raw pointer until then.
  if (FHandle) {
    int r = mpg123_close(FHandle);
    if (r != 0) LogCode(u"mpg123_close() failed: ", r);
    mpg123_delete(FHandle);
    FHandle = nullptr;
  }
  FReader.Reset();
}

// A failing step returns at once and leaves handle and reader in place; the next Open, Close or
// Dispose frees them.
bool TMP3Decoder::Open(TStream* stream, const std::u16string&) {
  Log(u"Open. Begin. ThreadID: " + IntToText(static_cast<std::int32_t>(win::GetCurrentThreadId())));
  if (FLibraryFailed) return false;
  std::uint32_t started = MillisecondsSinceStart();
  Close();
  FReader = MakeRef<TMP3Source>(stream);
  int error = 0;
  FHandle = mpg123_new(nullptr, &error);
  if (!FHandle) {
    Log(u"mpg123_new() failed, result is nil");
    return false;
  }
  int r = mpg123_replace_reader_handle(FHandle, &ReadCallback, &SeekCallback, nullptr);
  if (r != 0) {
    LogCode(u"mpg123_replace_reader_handle() failed: ", r);
    return false;
  }
  r = mpg123_open_handle(FHandle, FReader.Get());
  if (r != 0) {
    LogCode(u"mpg123_open_handle() failed: ", r);
    return false;
  }
  // The scan walks the whole file to find its exact length, so its many reads go through the block
  // cache.
  FReader->SetCached(true);
  std::uint32_t scanStart = MillisecondsSinceStart();
  r = mpg123_scan(FHandle);
  Log(u"After mpg123_scan(). Time = " +
      IntToText(static_cast<std::int32_t>(MillisecondsSinceStart() - scanStart)) + u" ms");
  if (r != 0) LogCode(u"mpg123_scan() failed: ", r);
  FReader->SetCached(false);
  r = mpg123_getformat(FHandle, &Rate, &Channels, &Encoding);
  if (r != 0) {
    LogCode(u"mpg123_getformat() failed: ", r);
    return false;
  }
  // Clearing the accepted formats first leaves the one set below as the sole output format.
  r = mpg123_format_none(FHandle);
  if (r != 0) {
    LogCode(u"mpg123_format_none() failed: ", r);
    return false;
  }
  // The samples are taken as 16-bit whatever the build's default output is.
  Encoding = MPG123_ENC_SIGNED_16;
  r = mpg123_format(FHandle, Rate, Channels, Encoding);
  if (r != 0) {
    LogCode(u"mpg123_format() failed: ", r);
    return false;
  }
  mpg123_frameinfo info{};
  r = mpg123_info(FHandle, &info);
  if (r != 0) {
    LogCode(u"mpg123_info() failed: ", r);
    return false;
  }
  Bitrate = info.bitrate;
  BytesPerSample = 2;
  Length = mpg123_length(FHandle);
  if (Length <= 0 || Rate <= 0) {
    Log(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  Duration = static_cast<std::int64_t>(std::nearbyint(Length * 1000.0 / Rate));
  BlockSize = mpg123_outblock(FHandle);
  if (BlockSize == 0) {
    Log(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  // Rounded up to whole 32-bit units: 4607 bytes need 1152 units, which hold 4608.
  FBuffer.assign((BlockSize + 3) / 4, 0);
  Log(u"Open. End (" + IntToText(static_cast<std::int32_t>(MillisecondsSinceStart() - started)) +
      u" ms). ThreadID: " + IntToText(static_cast<std::int32_t>(win::GetCurrentThreadId())));
  return true;
}

// One call decodes at most BlockSize bytes and leaves their number in BytesDone. The end of the
// file also answers true, with Finished set, because that last call may still have delivered
// samples.
bool TMP3Decoder::Read() {
  if (FLibraryFailed || !FHandle) return false;
  BytesDone = 0;
  int r = mpg123_read(FHandle, FBuffer.data(), BlockSize, &BytesDone);
  // The format was set once at the open; its announcement carries no samples of its own.
  for (int again = 0; r == MPG123_NEW_FORMAT && BytesDone == 0 && again < 4; ++again)
    r = mpg123_read(FHandle, FBuffer.data(), BlockSize, &BytesDone);
  if (r == MPG123_DONE) {
    Finished = true;
  } else if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
    LogCode(u"mpg123_read() failed: ", r);
    return false;
  }
  // Bytes become samples per channel: 4608 bytes of stereo are 1152.
  Position += static_cast<std::int64_t>(BytesDone) / std::max(Channels, 1) / 2;
  return true;
}

bool TMP3Decoder::Seek(std::int64_t sample) {
  if (!FHandle) return false;
  off_t r = mpg123_seek(FHandle, static_cast<off_t>(sample), SEEK_SET);
  if (r < 0) {
    LogCode(u"mpg123_seek() failed: ", static_cast<int>(r));
    return false;
  }
  Position = sample;
  return true;
}

// At 44100 Hz, 1500 ms is sample 66150.
bool TMP3Decoder::SeekMs(double ms) {
  return Seek(static_cast<std::int64_t>(std::nearbyint(Rate * ms / 1000.0)));
}

void mpg123decoderInitialization() {
  if (mpg123_init() != MPG123_OK) {
    Log(u"mpg123_init() failed");
    Mpg123InitFailed = true;
  }
}

}  // namespace kyv
