/*
 * Gives the program's streams their file and resource backing: a stream over an operating-system
 * handle, helpers that open or save files, and a loader that copies an embedded resource into
 * memory. The handle field doubles as the open state, with -1 meaning closed. Position, size, read
 * and write calls go to the handle functions inside a wrapper that changes the type of their
 * exceptions; opening and closing are not wrapped, so file-layer exceptions leave them as they
 * are. The default read hook picks between resource and file by the name's prefix, and the
 * start-up function has to run before the hooks lead here.
 */
#include "core/os/kvFileStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/os/kvFileUtils.h"
#include "core/text/qxCaseFolding.h"
#include "platform/os/WinFile.h"

namespace kyv {

namespace {

constexpr std::int32_t StackBufferSize = 32768;
constexpr std::int64_t HeapThreshold = 1048576;
constexpr std::int64_t MaxHeapBuffer = 8388608;

// Runs a file-layer operation and turns its failure into the stream exception E with the
// same message.
template <class E, class F>
auto Mapped(F&& operation) {
  try {
    return operation();
  } catch (const Exception& e) {
    throw E(e.Message());
  } catch (const std::exception& e) {
    throw E(e.what());
  } catch (...) {
    // Anything thrown that is neither kind above has no text to carry over, so E is raised in its
    // default form.
    throw E();
  }
}

}  // namespace

// ---- TFileStream ----

TFileStream::TFileStream(const std::u16string& fileName, win::DWORD access, std::uint8_t shareMode,
                         std::uint8_t creationDisposition) {
  Open(fileName, access, shareMode, creationDisposition);
}

win::HANDLE TFileStream::Handle() const {
  return reinterpret_cast<win::HANDLE>(static_cast<std::intptr_t>(FFileHandle));
}

void TFileStream::Open(const std::u16string& fileName, win::DWORD access, std::uint8_t shareMode,
                       std::uint8_t creationDisposition) {
  Close();
  // The fields are set only after this call succeeds. If it raises, they keep the state Close
  // left, so the stream counts as closed.
  win::HANDLE handle = OpenFileHandle(fileName, access, shareMode, creationDisposition);
  FFileHandle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
  FFileName = fileName;
  FAccess = access;
  FShareMode = shareMode;
}

void TFileStream::Close() {
  if (FFileHandle == -1) return;
  win::HANDLE handle = Handle();
  // The field is reset before the handle is closed because CloseFileHandle can raise. A later
  // Close or Dispose then returns early instead of closing the same handle value twice.
  FFileHandle = -1;
  FFileName.clear();
  CloseFileHandle(handle);
}

void TFileStream::Dispose() {
  // Nothing can be reported from here: a failed close (only possible for files on failing
  // storage) is dropped with the handle.
  try {
    Close();
  } catch (...) {
  }
  TStream::Dispose();
}

std::int64_t TFileStream::GetPosition() {
  // Origin 1 counts from the current position, so a move by 0 changes nothing and returns where
  // the pointer stands.
  return Mapped<EStreamError>([&] { return SeekFileHandle(Handle(), 0, 1); });
}

void TFileStream::SetPosition(std::int64_t position) {
  Mapped<EStreamSeekError>([&] { return SeekFileHandle(Handle(), position, 0); });
}

std::int64_t TFileStream::GetSize() {
  return Mapped<EStreamError>([&] { return GetFileHandleSize(Handle()); });
}

void TFileStream::SetSize(std::int64_t size) {
  Mapped<EStreamError>([&] { SetFileHandleSize(Handle(), size); });
}

void TFileStream::Clear() {
  // Unlike SetSize, which would raise on a closed stream, this returns quietly.
  if (FFileHandle == -1) return;
  Mapped<EStreamError>([&] { return SetFileHandleSizePos(Handle(), 0, 0); });
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                               std::int32_t count) {
  count = FitTransfer(length, offset, count);
  // An empty transfer ends before the handle is used, so it raises no read error even on a closed
  // stream.
  if (count <= 0) return 0;
  return Mapped<EStreamReadError>([&] { return ReadFileHandle(Handle(), buffer, offset, count); });
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t length, std::int32_t offset,
                                std::int32_t count) {
  count = FitTransfer(length, offset, count);
  if (count <= 0) return 0;
  return Mapped<EStreamWriteError>(
      [&] { return WriteFileHandle(Handle(), buffer, offset, count); });
}

std::int64_t TFileStream::CopyBufferSizeFor(std::int64_t expected) {
  // The result always fits 32 bits, as CopyFrom's cast needs. For example, 1048576 gives 32768,
  // 1048577 gives 1048577 and 20000000 gives 8388608.
  return expected <= HeapThreshold ? StackBufferSize : std::min(expected, MaxHeapBuffer);
}

std::int64_t TFileStream::CopyFrom(TStream* source, std::int64_t count) {
  if (FFileHandle == -1) return 0;
  std::int64_t size = source->GetSize();
  std::int64_t expected =
      size == -1 ? HeapThreshold + 1 : std::min(count, size - source->GetPosition());
  auto bufferSize = static_cast<std::int32_t>(CopyBufferSizeFor(expected));
  std::uint8_t stackBuffer[StackBufferSize];
  std::unique_ptr<std::uint8_t[]> heapBuffer;
  std::uint8_t* buffer = stackBuffer;
  if (bufferSize > StackBufferSize) {
    heapBuffer.reset(new std::uint8_t[static_cast<std::size_t>(bufferSize)]);
    buffer = heapBuffer.get();
  }
  std::int64_t total = 0;
  while (count > 0) {
    // The last piece is cut to what remains: 70000 bytes through the 32768-byte buffer go as
    // 32768, 32768 and 4464.
    auto want = static_cast<std::int32_t>(std::min<std::int64_t>(bufferSize, count));
    std::int32_t got = source->Read(buffer, bufferSize, 0, want);
    // A source that ends early is no error; the caller sees it as a total smaller than count.
    if (got <= 0) break;
    // A write that takes less than it was given without an error would lose data silently.
    if (Write(buffer, bufferSize, 0, got) != got) throw EStreamWriteError();
    total += got;
    count -= got;
  }
  return total;
}

// ---- unit functions ----

TRef<TStream> OpenReadStream(const std::u16string& fileName) {
  try {
    if (!RegularFileExists(fileName)) return nullptr;
    return MakeRef<TFileStream>(fileName, win::GENERIC_READ,
                                static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                static_cast<std::uint8_t>(win::OPEN_EXISTING));
  } catch (...) {
    return nullptr;
  }
}

TRef<TStream> OpenWriteStream(const std::u16string& fileName, bool recreate) {
  try {
    return MakeRef<TFileStream>(
        fileName, win::GENERIC_READ | win::GENERIC_WRITE,
        static_cast<std::uint8_t>(win::FILE_SHARE_READ),
        static_cast<std::uint8_t>(recreate ? win::CREATE_ALWAYS : win::OPEN_ALWAYS));
  } catch (...) {
    return nullptr;
  }
}

bool SaveStreamToFile(TStream* stream, const std::u16string& fileName) {
  auto file = MakeRef<TFileStream>(fileName, win::GENERIC_WRITE,
                                   static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                   static_cast<std::uint8_t>(win::CREATE_ALWAYS));
  // Nothing is caught here, unlike in the two open helpers above, so a failed open or copy reaches
  // the caller as an exception and false is never returned.
  file->LoadFromStream(stream);
  return true;
}

TRef<TResourceStream> LoadResourceStream(const std::u16string& resourceName, win::LPCWSTR type) {
  // A null module means the program's own executable.
  win::HRSRC resource = win::FindResourceW(nullptr, resourceName.c_str(), type);
  if (!resource) return nullptr;
  win::DWORD size = win::SizeofResource(nullptr, resource);
  if (size == 0) return nullptr;
  win::HGLOBAL loaded = win::LoadResource(nullptr, resource);
  const void* bytes = loaded ? win::LockResource(loaded) : nullptr;
  if (!bytes) return nullptr;
  auto stream = MakeRef<TResourceStream>();
  try {
    // The size is set before the copy so that Memory() has room for all the bytes.
    stream->SetSize(size);
  } catch (const EStreamError&) {
    return nullptr;  // larger than a memory stream can hold
  }
  std::memcpy(stream->Memory(), bytes, size);
  stream->SetPosition(0);
  return stream;
}

TRef<TStream> DefaultReadFile(const std::u16string& fileName) {
  static const std::u16string prefix = u"RES:";
  if (fileName.size() >= prefix.size() && CompareTextFolded(fileName, prefix, 1, 1, 4, 4) == 0) {
    // The search covers the whole name and stops at the first dot: in "RES:Logo.v2.png" it is at
    // index 8, so the resource name is the four characters "Logo". Without a dot, everything after
    // the prefix is the name.
    std::size_t dot = fileName.find(u'.');
    std::size_t end = dot == std::u16string::npos ? fileName.size() : dot;
    std::u16string name = end > 4 ? fileName.substr(4, end - 4) : std::u16string();
    return LoadResourceStream(name, win::RT_RCDATA);
  }
  return OpenReadStream(fileName);
}

TRef<TStream> DefaultWriteFile(const std::u16string& fileName, bool recreate) {
  return OpenWriteStream(fileName, recreate);
}

void kvFileStreamInitialization() {
  // The real file hooks replace the asserting defaults of qxStream, which are constants in place
  // before any code runs.
  ReadFile = DefaultReadFile;
  WriteFile = DefaultWriteFile;
}

}  // namespace kyv
