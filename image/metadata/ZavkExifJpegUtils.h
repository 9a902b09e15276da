// Walks the marker segments of a JPEG stream without decoding the picture, and splits an APP13
// segment into its Photoshop image-resource blocks (one of which may carry IPTC-NAA data).
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"

namespace kyv {

namespace zavkexifconsts {
inline constexpr const char* sinvalidjpegheader = "JPEG header is not valid";
inline constexpr const char* sinvalidiptcrecordnumber = "Invalid IPTC record number (%d)";
inline constexpr const char* sinvalidiptctagsizefield = "Invalid IPTC tag size field (%d)";
}  // namespace zavkexifconsts

// The container of segment and block data.
class TMemoryStream2 : public TMemoryStream {};

class EInvalidJPEGHeader : public Exception {
 public:
  EInvalidJPEGHeader() : Exception(zavkexifconsts::sinvalidjpegheader) {}
};

// Plain interface reference counting (not the live-object registry of TRefObject): segments,
// blocks and the parser are handed out as interfaces and die with their last reference.
class IInterfaceBase {
 public:
  virtual win::HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;

 protected:
  ~IInterfaceBase() = default;
};

// The implementation side of IInterfaceBase; a fresh object has no reference until a
// TIntfRef takes one.
class TInterfacedBase : public virtual IInterfaceBase {
 public:
  TInterfacedBase() = default;
  TInterfacedBase(const TInterfacedBase&) = delete;
  TInterfacedBase& operator=(const TInterfacedBase&) = delete;

  win::HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t AddRef() override;
  std::int32_t Release() override;

 protected:
  virtual ~TInterfacedBase() = default;

 private:
  std::atomic<std::int32_t> FRefCount{0};
};

// Holds one reference on an interface.
template <class I>
class TIntfRef {
 public:
  TIntfRef() = default;
  TIntfRef(std::nullptr_t) {}
  // Takes a new reference on obj.
  explicit TIntfRef(I* obj) : FObj(obj) {
    if (FObj) FObj->AddRef();
  }
  TIntfRef(const TIntfRef& other) : TIntfRef(other.FObj) {}
  TIntfRef(TIntfRef&& other) noexcept : FObj(std::exchange(other.FObj, nullptr)) {}
  template <class J>
  requires std::is_convertible_v<J*, I*> TIntfRef(const TIntfRef<J>& other)
      : TIntfRef(static_cast<I*>(other.Get())) {}
  ~TIntfRef() {
    if (FObj) FObj->Release();
  }
  TIntfRef& operator=(TIntfRef other) noexcept {
    std::swap(FObj, other.FObj);
    return *this;
  }

  I* Get() const { return FObj; }
  I* operator->() const { return FObj; }
  I& operator*() const { return *FObj; }
  explicit operator bool() const { return FObj != nullptr; }

 private:
  I* FObj = nullptr;
};

class TAdobeApp13Enumerator;

class IStreamPersist : public virtual IInterfaceBase {
 public:
  virtual void LoadFromStream(TStream* stream) = 0;
  virtual void SaveToStream(TStream* stream) = 0;

 protected:
  ~IStreamPersist() = default;
};

class IJPEGSegment : public virtual IInterfaceBase {
 public:
  virtual TMemoryStream2* GetData() = 0;
  // The caller owns the enumerator.
  virtual std::unique_ptr<TAdobeApp13Enumerator> GetEnumerator() = 0;
  virtual std::uint8_t GetMarkerNum() = 0;
  virtual bool IsAdobeApp13(std::int32_t& headerLength) = 0;

 protected:
  ~IJPEGSegment() = default;
};

class IFoundJPEGSegment : public virtual IJPEGSegment {
 public:
  virtual std::int64_t GetOffset() = 0;
  virtual std::int64_t GetOffsetOfData() = 0;
  virtual std::int64_t GetTotalSize() = 0;

 protected:
  ~IFoundJPEGSegment() = default;
};

class IAdobeBlock : public virtual IStreamPersist {
 public:
  virtual std::string GetSignature() = 0;
  virtual void SetSignature(const std::u16string& value) = 0;
  virtual std::uint16_t GetTypeID() = 0;
  virtual void SetTypeID(std::uint16_t value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual TMemoryStream2* GetData() = 0;
  virtual bool IsIPTCBlock() = 0;

 protected:
  ~IAdobeBlock() = default;
};

class IJPEGHeaderParser : public virtual IInterfaceBase {
 public:
  virtual TIntfRef<IFoundJPEGSegment> GetCurrent() = 0;
  virtual TIntfRef<IJPEGHeaderParser> GetEnumerator() = 0;
  virtual bool MoveNext() = 0;

 protected:
  ~IJPEGHeaderParser() = default;
};

// A set of marker byte values.
using TJPEGMarkers = std::bitset<256>;
TJPEGMarkers JPEGMarkers(std::initializer_list<std::uint8_t> markers);

// Markers that stand alone, without a length field.
constexpr bool JPEGMarkerHasNoLength(std::uint8_t marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

// Photoshop resource type of IPTC-NAA data.
inline constexpr std::uint16_t AdobeIPTCTypeID = 1028;

class TUserJPEGSegment : public TInterfacedBase, public virtual IJPEGSegment {
 public:
  // A source is saved into Data, which is then positioned at 0.
  TUserJPEGSegment(std::uint8_t marker, IStreamPersist* source);

  TMemoryStream2* GetData() override { return Data.Get(); }
  std::unique_ptr<TAdobeApp13Enumerator> GetEnumerator() override;
  std::uint8_t GetMarkerNum() override { return MarkerNum; }
  bool IsAdobeApp13(std::int32_t& headerLength) override;
  bool IsAdobeApp13() {
    std::int32_t headerLength;
    return IsAdobeApp13(headerLength);
  }

  TRef<TMemoryStream2> Data;
  std::uint8_t MarkerNum;
  std::int32_t HeaderLength = 0;
};

class TFoundJPEGSegment : public TUserJPEGSegment, public virtual IFoundJPEGSegment {
 public:
  // Reads up to dataSize bytes from the stream's position; the marker (and length) bytes lie
  // just before it.
  TFoundJPEGSegment(std::uint8_t marker, TStream* stream, std::int32_t dataSize);

  std::int64_t GetOffset() override { return Offset; }
  std::int64_t GetOffsetOfData() override { return Offset + 4; }
  std::int64_t GetTotalSize() override;

  // Stream position of the marker's FF byte.
  std::int64_t Offset = 0;
};

class TAdobeBlock : public TInterfacedBase, public virtual IAdobeBlock {
 public:
  explicit TAdobeBlock(TStream* stream = nullptr);

  // Raises the stream read error when a single-value field lies beyond the data; data that
  // run past the end keep what is there.
  void LoadFromStream(TStream* stream) override;
  // Blocks are never written: an assertion failure.
  void SaveToStream(TStream* stream) override;
  std::string GetSignature() override { return Signature; }
  void SetSignature(const std::u16string& value) override;
  std::uint16_t GetTypeID() override { return TypeID; }
  void SetTypeID(std::uint16_t value) override { TypeID = value; }
  std::string GetName() override { return Name; }
  void SetName(const std::string& value) override { Name = value; }
  TMemoryStream2* GetData() override { return Data.Get(); }
  bool IsIPTCBlock() override;

  std::string Signature;
  std::uint16_t TypeID = 0;
  std::string Name;
  TRef<TMemoryStream2> Data;
};

// The resource blocks of an APP13 segment, one per MoveNext.
class TAdobeApp13Enumerator {
 public:
  TAdobeApp13Enumerator(TStream* source, std::int64_t firstOffset);

  // Raises the stream read error of a block whose fields are cut off.
  bool MoveNext();
  TIntfRef<IAdobeBlock> GetCurrent() const { return Current; }

  TIntfRef<IAdobeBlock> Current;
  std::int64_t NextOffset;
  // The segment's data; the reference only keeps it alive while blocks are read.
  TRef<TStream> Source;
};

class TJPEGHeaderParser : public TInterfacedBase, public virtual IJPEGHeaderParser {
 public:
  // Raises EInvalidJPEGHeader unless the stream starts with FF D8 at its position (and the
  // stream read error when fewer than two bytes are left). Owns: a reference of its own, taken
  // here and released once no further segment is found or with the parser.
  TJPEGHeaderParser(TStream* stream, const TJPEGMarkers& markers, bool ownsStream);

  TIntfRef<IFoundJPEGSegment> GetCurrent() override { return Current; }
  TIntfRef<IJPEGHeaderParser> GetEnumerator() override { return TIntfRef<IJPEGHeaderParser>(this); }
  bool MoveNext() override;

  TIntfRef<IFoundJPEGSegment> Current;
  std::uint8_t LastMarker = 0;
  TJPEGMarkers MarkersToLookFor;
  std::int64_t NextPos = 0;
  std::int64_t StartPos = 0;
  TStream* Stream = nullptr;
  bool OwnsStream = false;

 protected:
  ~TJPEGHeaderParser() override;

 private:
  bool FindEndOfImage();
  void ReleaseStream();
};

// A parser over the stream from its current position that reports the segments of the given
// markers in file order. Owns: as TJPEGHeaderParser (a reference of its own).
TIntfRef<IJPEGHeaderParser> JPEGHeader(TStream* stream, const TJPEGMarkers& markers,
                                       bool ownsStream);

}  // namespace kyv
