#include "image/metadata/ZavkExifJpegUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kyv {

namespace {

constexpr std::int32_t CopyChunkSize = 65536;

// Appends up to count bytes from the source's position to dest and answers how many came.
// Memory grows with the bytes actually read, never with a size field that claims more.
std::int64_t ReadUpTo(TStream* source, std::int64_t count, TStream* dest) {
  std::vector<std::uint8_t> chunk;
  std::int64_t total = 0;
  while (count > 0) {
    auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, CopyChunkSize));
    chunk.resize(static_cast<std::size_t>(want));
    std::int32_t got = source->ReadData(chunk.data(), want, want);
    if (got <= 0) break;
    dest->WriteData(chunk.data(), got, got);
    total += got;
    count -= got;
    if (got < want) break;
  }
  return total;
}

// Moves forward by count bytes, stopping at the end of a stream of known size (some streams
// refuse positions beyond their end).
void SkipForward(TStream* stream, std::int64_t count) {
  std::int64_t target = stream->GetPosition() + count;
  std::int64_t size = stream->GetSize();
  if (size >= 0 && target > size) target = size;
  stream->SetPosition(target);
}

// One byte, or false at the end of the stream.
bool TryReadByte(TStream* stream, std::uint8_t& b) {
  return stream->ReadData(&b, 1, 1) == 1;
}

}  // namespace

TJPEGMarkers JPEGMarkers(std::initializer_list<std::uint8_t> markers) {
  TJPEGMarkers set;
  for (std::uint8_t m : markers) set.set(m);
  return set;
}

// TInterfacedBase

win::HRESULT TInterfacedBase::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return win::E_POINTER;
  if (iid == win::IID_IUnknown) {
    *obj = static_cast<IInterfaceBase*>(this);
    AddRef();
    return win::S_OK;
  }
  *obj = nullptr;
  return win::E_NOINTERFACE;
}

std::int32_t TInterfacedBase::AddRef() {
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t TInterfacedBase::Release() {
  std::int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

// TUserJPEGSegment

TUserJPEGSegment::TUserJPEGSegment(std::uint8_t marker, IStreamPersist* source)
    : Data(MakeRef<TMemoryStream2>()), MarkerNum(marker) {
  if (source) {
    source->SaveToStream(Data.Get());
    Data->SetPosition(0);
  }
}

bool TUserJPEGSegment::IsAdobeApp13(std::int32_t& headerLength) {
  static constexpr char Photoshop3[] = "Photoshop 3.0";  // compared with its zero byte
  static constexpr char Photoshop25[] = "Adobe_Photoshop2.5:";
  HeaderLength = 0;
  headerLength = 0;
  if (MarkerNum != 0xED || Data->GetSize() <= 19) return false;
  const std::uint8_t* p = Data->Memory();
  if (std::memcmp(p, Photoshop3, 14) == 0)
    HeaderLength = 14;
  else if (std::memcmp(p, Photoshop25, 19) == 0)
    HeaderLength = 19;
  headerLength = HeaderLength;
  return HeaderLength != 0;
}

std::unique_ptr<TAdobeApp13Enumerator> TUserJPEGSegment::GetEnumerator() {
  std::int64_t first = IsAdobeApp13() ? HeaderLength : 2147483647;
  return std::make_unique<TAdobeApp13Enumerator>(Data.Get(), first);
}

// TFoundJPEGSegment

TFoundJPEGSegment::TFoundJPEGSegment(std::uint8_t marker, TStream* stream, std::int32_t dataSize)
    : TUserJPEGSegment(marker, nullptr) {
  Offset = stream->GetPosition() - (JPEGMarkerHasNoLength(marker) ? 2 : 4);
  if (dataSize > 0) {
    ReadUpTo(stream, dataSize, Data.Get());
    Data->SetPosition(0);
  }
}

std::int64_t TFoundJPEGSegment::GetTotalSize() {
  return Data->GetSize() + (JPEGMarkerHasNoLength(MarkerNum) ? 2 : 4);
}

// TAdobeBlock

TAdobeBlock::TAdobeBlock(TStream* stream) : Data(MakeRef<TMemoryStream2>()) {
  if (stream) LoadFromStream(stream);
}

void TAdobeBlock::LoadFromStream(TStream* stream) {
  Signature.assign(4, '\0');
  Signature.resize(static_cast<std::size_t>(stream->ReadAnsiChars(Signature, 1, 4)));
  TypeID = stream->ReadWordBE();
  std::uint8_t n = stream->ReadByte();
  Name.assign(n, '\0');
  Name.resize(static_cast<std::size_t>(n ? stream->ReadAnsiChars(Name, 1, n) : 0));
  // The name field (length byte and characters) is padded to an even size.
  if (n % 2 == 0) stream->ReadByte();
  std::int32_t size = std::max(stream->ReadInt32BE(), 0);
  Data->Clear();
  ReadUpTo(stream, size, Data.Get());
  Data->SetPosition(0);
  if (size > 0 && size % 2 == 1) stream->ReadByte();
}

void TAdobeBlock::SaveToStream(TStream*) {
  AssertFailed("", __FILE__, 460);
}

void TAdobeBlock::SetSignature(const std::u16string& value) {
  Signature.clear();
  for (std::size_t i = 0; i < value.size() && i < 4; ++i)
    Signature.push_back(static_cast<char>(value[i]));
}

bool TAdobeBlock::IsIPTCBlock() {
  return TypeID == AdobeIPTCTypeID && Data->GetSize() > 4 && Data->Memory()[0] == 0x1C;
}

// TAdobeApp13Enumerator

TAdobeApp13Enumerator::TAdobeApp13Enumerator(TStream* source, std::int64_t firstOffset)
    : NextOffset(firstOffset), Source(source) {}

bool TAdobeApp13Enumerator::MoveNext() {
  Current = nullptr;
  // A block takes at least 12 bytes, so every step moves NextOffset on.
  if (!Source || NextOffset >= Source->GetSize() - 12) return false;
  Source->SetPosition(NextOffset);
  Current = TIntfRef<IAdobeBlock>(new TAdobeBlock(Source.Get()));
  NextOffset = Source->GetPosition();
  return true;
}

// TJPEGHeaderParser

TJPEGHeaderParser::TJPEGHeaderParser(TStream* stream, const TJPEGMarkers& markers, bool ownsStream)
    : MarkersToLookFor(markers) {
  KYV_ASSERT(stream, "");
  StartPos = stream->GetPosition();
  std::uint8_t soi[2];
  if (stream->ReadData(soi, 2, 2) != 2) throw EStreamReadError();
  if (soi[0] != 0xFF || soi[1] != 0xD8) throw EInvalidJPEGHeader();
  Stream = stream;
  OwnsStream = ownsStream;
  if (OwnsStream) Stream->AddRef();
  NextPos = StartPos + 2;
}

TJPEGHeaderParser::~TJPEGHeaderParser() {
  ReleaseStream();
}

// Only an owned stream is let go: a borrowed one stays, and later calls walk to the same end.
void TJPEGHeaderParser::ReleaseStream() {
  if (OwnsStream && Stream) {
    Stream->Free();
    Stream = nullptr;
  }
}

bool TJPEGHeaderParser::MoveNext() {
  Current = nullptr;
  if (!Stream || LastMarker == 0xD9) return false;
  bool found = false;
  Stream->SetPosition(NextPos);
  std::uint8_t b = 0;
  while (TryReadByte(Stream, b) && b == 0xFF) {
    std::uint8_t marker;
    do marker = Stream->ReadByte();
    while (marker == 0xFF);
    LastMarker = marker;
    std::int32_t size = 0;
    if (!JPEGMarkerHasNoLength(marker)) {
      // A length of 0 or 1 steps back onto its own high byte (00), which ends the walk.
      size = static_cast<std::int32_t>(Stream->ReadWordBE()) - 2;
    }
    if (MarkersToLookFor.test(marker)) {
      Current = TIntfRef<IFoundJPEGSegment>(new TFoundJPEGSegment(marker, Stream, size));
      NextPos = Stream->GetPosition();
      return true;
    }
    if (marker == 0xD9) break;
    SkipForward(Stream, size);
  }
  if (LastMarker == 0xDA && MarkersToLookFor.test(0xD9)) {
    found = FindEndOfImage();
    LastMarker = 0xD9;
  }
  if (!found) ReleaseStream();
  return found;
}

// Searches the entropy-coded data for FF D9 from the current position, a chunk at a time.
bool TJPEGHeaderParser::FindEndOfImage() {
  std::vector<std::uint8_t> chunk(CopyChunkSize);
  bool lastWasFF = false;
  for (;;) {
    std::int32_t got = Stream->ReadData(chunk.data(), CopyChunkSize, CopyChunkSize);
    if (got <= 0) break;
    for (std::int32_t i = 0; i < got; ++i) {
      if (lastWasFF && chunk[static_cast<std::size_t>(i)] == 0xD9) {
        // Place the stream just after the marker.
        Stream->SetPosition(Stream->GetPosition() - got + i + 1);
        Current = TIntfRef<IFoundJPEGSegment>(new TFoundJPEGSegment(0xD9, Stream, 0));
        NextPos = Stream->GetPosition();
        return true;
      }
      lastWasFF = chunk[static_cast<std::size_t>(i)] == 0xFF;
    }
    if (got < CopyChunkSize) break;
  }
  std::int64_t size = Stream->GetSize();
  if (size >= 0) Stream->SetPosition(size);
  return false;
}

TIntfRef<IJPEGHeaderParser> JPEGHeader(TStream* stream, const TJPEGMarkers& markers,
                                       bool ownsStream) {
  return TIntfRef<IJPEGHeaderParser>(new TJPEGHeaderParser(stream, markers, ownsStream));
}

}  // namespace kyv
