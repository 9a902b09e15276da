// Streams over files (through the file-handle layer of the file gateway) and over the program's
// own resources, helpers that open files as streams without raising, and the file hooks of
// qxStream: once this unit has started, ReadFile("RES:Name.ext") opens the RCDATA resource
// "Name" and every other name opens the file.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinResource.h"
#include "platform/os/WinTypes.h"

namespace kyv {

// A stream over a file handle. Failures of the file layer come out as stream exceptions that
// carry the file layer's message: EStreamSeekError from SetPosition, EStreamReadError from
// Read, EStreamWriteError from Write, EStreamError from the other operations.
class TFileStream : public TStream {
 public:
  // A closed stream.
  TFileStream() = default;
  // Raises EFileOpenError with the file name when the file cannot be opened.
  TFileStream(const std::u16string& fileName, win::DWORD access, std::uint8_t shareMode,
              std::uint8_t creationDisposition);

  // Closes the stream first; raises EFileOpenError with the file name on failure, and then the
  // stream stays closed.
  void Open(const std::u16string& fileName, win::DWORD access, std::uint8_t shareMode,
            std::uint8_t creationDisposition);
  void Close();
  bool IsOpen() const { return FFileHandle != -1; }

  std::int64_t GetPosition() override;
  void SetPosition(std::int64_t position) override;
  std::int64_t GetSize() override;
  // The position is kept, even past the new end.
  void SetSize(std::int64_t size) override;
  // Empties an open file and positions at 0; nothing when closed.
  void Clear() override;
  // Copies through a 32 KiB buffer, or one heap buffer of up to 8 MiB for more than 1 MiB.
  std::int64_t CopyFrom(TStream* source, std::int64_t count) override;
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;

  // −1 when closed.
  std::int64_t FileHandle() const { return FFileHandle; }
  win::DWORD Access() const { return FAccess; }
  std::uint8_t ShareMode() const { return FShareMode; }
  // The name given to Open; empty when closed.
  const std::u16string& FileName() const { return FFileName; }

  // The size of the buffer CopyFrom uses for the expected amount (for the tests of the rule).
  static std::int64_t CopyBufferSizeFor(std::int64_t expected);

 protected:
  void Dispose() override;

 private:
  win::HANDLE Handle() const;

  std::int64_t FFileHandle = -1;
  win::DWORD FAccess = 0;
  std::uint8_t FShareMode = 0;
  std::u16string FFileName;
};

// A memory copy of a program resource.
class TResourceStream : public TMemoryStream {};

// A file opened for reading (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); nil when it is
// missing, is no regular file or cannot be opened.
TRef<TStream> OpenReadStream(const std::u16string& fileName);
// A file opened for reading and writing (FILE_SHARE_READ; CREATE_ALWAYS when recreate, else
// OPEN_ALWAYS); nil on failure.
TRef<TStream> OpenWriteStream(const std::u16string& fileName, bool recreate);
// Writes the whole of stream to the file (created anew); true, failures raise.
bool SaveStreamToFile(TStream* stream, const std::u16string& fileName);
// The resource of the program at position 0; nil when it is missing, empty or cannot be loaded.
TRef<TResourceStream> LoadResourceStream(const std::u16string& resourceName, win::LPCWSTR type);

// Releases the object the reference holds and clears it; whether it held one.
template <class T>
bool ReleaseAndNil(TRef<T>& object) {
  bool held = static_cast<bool>(object);
  object.Reset();
  return held;
}

// The file hooks: "RES:" + name (any case) opens the RCDATA resource named by the text up to the
// first "." of the whole name; anything else is a file.
TRef<TStream> DefaultReadFile(const std::u16string& fileName);
TRef<TStream> DefaultWriteFile(const std::u16string& fileName, bool recreate);
// Unit start-up: installs the two defaults above as qxStream's file hooks (StartCoreUnits runs
// it).
void kvFileStreamInitialization();

}  // namespace kyv
