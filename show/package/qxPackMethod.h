// Packing and unpacking methods: stream classes registered by name, so that a writer or a reader
// can pick the method a file names. Pack methods are write-only streams into a destination,
// unpack methods read-only streams out of a source. "Store" and "ReStore" live here, "Inflate"
// in kvInflate; the player fills both registries at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"

namespace kyv {

class TStringList;

class EPackError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
class EUnpackError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// Told how far a method got: the bytes done so far and the whole amount (−1 when unknown).
using TPackProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Base of the pack methods: write-only.
class TPackStream : public TStream {
 public:
  TPackProgress OnProgress;

  // Raises EPackError "Invalid Operation".
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;

 protected:
  void DoProgress(std::int64_t done, std::int64_t total) {
    if (OnProgress) OnProgress(done, total);
  }
};

// The registered form of a pack method's constructor (destination, method parameter).
using TPackStreamClass = TRef<TPackStream> (*)(TStream* destination, std::int64_t parameter);

// Writes through to the destination as it is, at the destination's position when it was made.
// The destination is borrowed: the caller keeps it alive for the stream's life.
class TStoreStream : public TPackStream {
 public:
  TStoreStream(TStream* destination, std::int64_t parameter);
  static TRef<TPackStream> Create(TStream* destination, std::int64_t parameter);

  std::int64_t GetPosition() override { return Pos; }
  void SetPosition(std::int64_t position) override { Pos = position; }
  // The largest position written up to.
  std::int64_t GetSize() override { return Size; }
  void SetSize(std::int64_t size) override { Size = size; }
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;

  TStream* Destination;
  std::int64_t Pos = 0;
  std::int64_t Base;
  std::int64_t Size = 0;
};

// Base of the unpack methods: read-only, with the unpacked size given at creation as its size.
class TUnpackStream : public TStream {
 public:
  TPackProgress OnProgress;

  std::int64_t GetSize() override { return UnpackedSize; }
  // The size is fixed at creation.
  void SetSize(std::int64_t) override {}
  // Raises EUnpackError "Cannot write to read-only stream".
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override;

  std::int64_t UnpackedSize;

 protected:
  explicit TUnpackStream(std::int64_t unpackedSize) : UnpackedSize(unpackedSize) {}
  void DoProgress(std::int64_t done) {
    if (OnProgress) OnProgress(done, UnpackedSize);
  }
};

// The registered form of an unpack method's constructor (source, unpacked size or −1).
using TUnpackStreamClass = TRef<TUnpackStream> (*)(TStream* source, std::int64_t unpackedSize);

// Reads the source as it is, from the source's position when it was made. The source is
// borrowed; several streams may share one source, since each seeks it to its own place first.
class TRestoreStream : public TUnpackStream {
 public:
  TRestoreStream(TStream* source, std::int64_t unpackedSize);
  static TRef<TUnpackStream> Create(TStream* source, std::int64_t unpackedSize);

  std::int64_t GetPosition() override { return Pos; }
  void SetPosition(std::int64_t position) override { Pos = position; }
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override;

  TStream* Source;
  std::int64_t Pos = 0;
  std::int64_t Base;
};

// The object an unpack method's name carries in its registry.
class TUnpackClassWrapper : public TRefObject {
 public:
  explicit TUnpackClassWrapper(TUnpackStreamClass streamClass) : StreamClass(streamClass) {}
  TUnpackStreamClass StreamClass;
};

// Appends to the registries (names compared without regard to case).
void RegisterPackMethod(const std::u16string& name, TPackStreamClass streamClass);
void RegisterUnpackMethod(const std::u16string& name, TUnpackStreamClass streamClass);
// The registered class of a name; nil when none.
TPackStreamClass FindPackMethod(const std::u16string& name);
TUnpackStreamClass FindUnpackMethod(const std::u16string& name);
// The registries in registration order (the lists are borrowed, written only at start-up).
TStringList* PackMethods();
TStringList* UnpackMethods();

// Unit start-up: registers "Store" and "ReStore".
void qxPackMethodInitialization();

}  // namespace kyv
