// One libmpg123 handle fed from the system's own streams through the library's reader-handle
// callbacks; every step and failure goes to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

struct mpg123_handle_struct;

namespace kyv {

class TStream;

// A stream as libmpg123 reads it: its own position, and during the scan a block cache.
class TMP3Source : public TRefObject {
 public:
  explicit TMP3Source(TStream* stream);
  void SetCached(bool on);
  // What the library's read and seek callbacks do: bytes read or the new position, -1 on
  // failure (whence as lseek's).
  std::int64_t Read(void* buffer, std::size_t count);
  std::int64_t Seek(std::int64_t offset, int whence);

  std::int64_t ReaderPosition() const { return FPosition; }

 protected:
  void Dispose() override;

 private:
  TStream* InUse() const;
  TRef<TStream> FStream;
  TRef<TStream> FCached;
  std::int64_t FPosition = 0;
};

class TMP3Decoder : public TRefObject {
 public:
  TMP3Decoder();
  bool Open(TStream* stream, const std::u16string& fileName);
  bool Read();
  bool Seek(std::int64_t sample);
  bool SeekMs(double ms);
  void Close();

  const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(FBuffer.data()); }

  std::int64_t Duration = 0;  // ms
  std::int64_t Length = 0;    // samples per channel
  long Rate = 0;
  int Channels = 0;
  int Encoding = 0;
  std::int32_t Bitrate = 0;
  std::int32_t BytesPerSample = 2;
  std::size_t BlockSize = 0;
  std::size_t BytesDone = 0;
  bool Finished = false;
  std::int64_t Position = 0;

 protected:
  void Dispose() override;

 private:
  bool FLibraryFailed = false;
  TRef<TMP3Source> FReader;
  mpg123_handle_struct* FHandle = nullptr;
  std::vector<std::uint32_t> FBuffer;  // the block size in whole 32-bit units
};

// Set once at start-up when the library could not be initialised.
extern bool Mpg123InitFailed;
void mpg123decoderInitialization();

}  // namespace kyv
