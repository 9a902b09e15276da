/*
 * Reads a PNG stream into a list of chunk objects and offers row access to the picture memory.
 * TPNGObject::LoadFromStream checks the signature, then for each chunk asks the registry for an
 * object, adds it to Chunks and lets it load itself. The header must be item 0: it owns the colour
 * and alpha memory and the BitmapInfo whose palette the PLTE chunk fills. GammaTable is shared
 * state, reset by ClearChunks, rewritten by gAMA and applied by PLTE, so chunk order matters.
 * DecompressZLIB serves compressed text and ReadPngIccProfile, which scans a stream without
 * building any chunk objects.
 */
#include "image/codecs/SysPng.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "core/streams/kvZLib.h"
#include "image/codecs/pnglang.h"
#include "platform/os/WinMemory.h"

namespace kyv {

namespace {

// Chunk lengths beyond this cannot be held in a chunk's 32-bit data size.
constexpr std::uint32_t MaxChunkDataSize = 0x7FFFFFFE;
// Data of streams of unknown size is read in pieces of this size, so that a length field never
// decides the allocation alone.
constexpr std::int32_t UnknownSizeReadStep = 1 << 20;

bool NameIs(const TChunkName& name, const char* text) {
  return std::memcmp(name.data(), text, 4) == 0;
}

// Reads the most significant byte first: 00 00 01 00 gives 256. The casts come before the shifts
// because a byte promotes to signed int, where shifting by 24 could reach the sign bit.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Counts from the current position. Callers skipping a chunk pass its data length plus 4, so that
// the CRC is passed over too.
void SkipBytes(TStream* stream, std::int64_t count) {
  stream->SetPosition(stream->GetPosition() + count);
}

// The bare list, without the registration step. RegisterChunk must use this one: going through
// RegisteredChunkClasses would re-enter the initializer of its static while that is still running.
std::vector<TChunkClass>& ChunkClassStore() {
  static std::vector<TChunkClass> classes;
  return classes;
}

// The common chunks are registered before the first look-up, whoever comes first.
std::vector<TChunkClass>& RegisteredChunkClasses() {
  // The initializer of a local static runs once, even when several threads arrive together, so the
  // common chunks are not added twice.
  static const bool registered = [] {
    RegisterCommonChunks();
    return true;
  }();
  (void)registered;
  return ChunkClassStore();
}

}  // namespace

// ---- Registry ----

void RegisterChunk(const TChunkClass& chunkClass) {
  // Names are not checked for duplicates. CreateClassChunk takes the first match, so of two
  // classes with the same name the one registered earlier wins.
  ChunkClassStore().push_back(chunkClass);
}

void RegisterCommonChunks() {
  RegisterChunk(ChunkClassOf<TChunkIEND>());
  RegisterChunk(ChunkClassOf<TChunkIHDR>());
  RegisterChunk(ChunkClassOf<TChunkIDAT>());
  RegisterChunk(ChunkClassOf<TChunkPLTE>());
  RegisterChunk(ChunkClassOf<TChunkgAMA>());
  RegisterChunk(ChunkClassOf<TChunktRNS>());
  RegisterChunk(ChunkClassOf<TChunktIME>());
  RegisterChunk(ChunkClassOf<TChunktEXt>());
  RegisterChunk(ChunkClassOf<TChunkzTXt>());
}

const std::vector<TChunkClass>& ChunkClassList() {
  return RegisteredChunkClasses();
}

// ---- TPNGPointerList ----

void* TPNGPointerList::GetItem(std::int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(index)];
}

void TPNGPointerList::SetItem(std::int32_t index, void* item) {
  if (index < 0 || index >= Count()) return;
  FItems[static_cast<std::size_t>(index)] = item;
}

// A count of zero or less swaps with an empty vector, which gives the storage back; clear() would
// keep the capacity. Growing fills the new items with null. The items themselves are not deleted
// here, that is up to the owner.
void TPNGPointerList::SetCount(std::int32_t count) {
  if (count <= 0) {
    std::vector<void*>().swap(FItems);
    return;
  }
  FItems.resize(static_cast<std::size_t>(count), nullptr);
}

// ---- TChunk ----

TChunk::TChunk(TPNGObject* owner, std::string_view className) : FData(1, 0), FOwner(owner) {
  // A class name that is not four characters long is not copied; CreateClassChunk sets Name
  // afterwards in either case.
  if (className.size() == 4) std::memcpy(Name.data(), className.data(), 4);
}

// The buffer is kept one byte longer than the data size, so it is not empty even for a chunk
// without data. Bytes already present survive growing, which the piecewise reading in
// LoadFromStream relies on.
void TChunk::ResizeData(std::int32_t size) {
  if (size < 0) size = 0;
  FDataSize = size;
  FData.resize(static_cast<std::size_t>(size) + 1);
}

// Expects the stream just behind the chunk's name and leaves it behind the CRC, at the next
// chunk's length. Derived chunks call this first and then interpret Data().
bool TChunk::LoadFromStream(TStream* stream, const TChunkName&, std::uint32_t size) {
  if (size > MaxChunkDataSize) throw EStreamReadError();
  std::int32_t wanted = static_cast<std::int32_t>(size);
  if (stream->GetSize() >= 0) {
    // Data that cannot be there would fail on the read after it anyway; refuse it before the
    // memory for a forged length is made.
    if (wanted > stream->GetRemaining()) throw EStreamReadError();
    ResizeData(wanted);
    if (stream->Read(Data(), wanted, 0, wanted) != wanted) throw EStreamReadError();
  } else {
    // The size is unknown here, so the buffer grows only as data arrives. A length of
    // 2,000,000,000 with ten bytes behind it costs one piece of 1 MiB before the short read
    // throws.
    ResizeData(0);
    std::int32_t done = 0;
    while (done < wanted) {
      std::int32_t step = std::min(UnknownSizeReadStep, wanted - done);
      ResizeData(done + step);
      // Data() is asked for again in each round because ResizeData may have moved the buffer.
      std::int32_t got = stream->Read(Data() + done, step, 0, step);
      if (got != step) throw EStreamReadError();
      done += got;
    }
  }
  stream->ReadUInt32();  // the CRC, not compared
  return true;
}

TChunkIHDR* TChunk::GetHeader() const {
  return FOwner->GetHeader();
}

// ---- TChunkIHDR ----

TChunkIHDR::~TChunkIHDR() {
  FreeImageData();
}

// The device context goes before the bitmap, since GDI does not delete a bitmap that is still
// selected into one. ImageData points into the bitmap's own memory and is only cleared. Resetting
// the fields lets PrepareImageData and the destructor both call this without freeing twice.
void TChunkIHDR::FreeImageData() {
  if (ImageDC) SysPngTypes::FreeImageDC(ImageDC);
  if (ImageHandle) SysPngTypes::FreeImageObject(ImageHandle);
  ImageDC = nullptr;
  ImageHandle = nullptr;
  ImageData = nullptr;
  win::FreeZeroedBlock(ImageAlpha, FAlphaSize);
  ImageAlpha = nullptr;
  FAlphaSize = 0;
}

bool TChunkIHDR::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // The header fields take 13 bytes: two 4-byte sizes and five single bytes. Further bytes are
  // accepted and ignored.
  if (DataSize() < 13) TPNGObject::RaiseError<EPngInvalidIHDR>(pnglang::EPngInvalidIHDRText);
  // A second header would describe memory that the image data is not decoded into.
  if (Owner()->Chunks.Item(0) != this)
    TPNGObject::RaiseError<EPngInvalidIHDR>(pnglang::EPngInvalidIHDRText);
  const std::uint8_t* d = Data();
  // The fields are gathered in a local and stored in IHDRData only after all checks have passed,
  // so a refused header leaves the earlier values in place.
  TIHDRData h;
  h.Width = BigEndian32(d);
  h.Height = BigEndian32(d + 4);
  h.BitDepth = d[8];
  h.ColorType = d[9];
  h.CompressionMethod = d[10];
  h.FilterMethod = d[11];
  h.InterlaceMethod = d[12];
  if (h.Width > 65535 || h.Height > 65535)
    TPNGObject::RaiseError<EPNGSizeExceeds>(pnglang::EPNGSizeExceedsText);
  if (h.CompressionMethod != 0)
    TPNGObject::RaiseError<EPNGUnknownCompression>(pnglang::EPNGUnknownCompressionText);
  if (h.InterlaceMethod > 1)
    TPNGObject::RaiseError<EPNGUnknownInterlace>(pnglang::EPNGUnknownInterlaceText);
  if (h.Width == 0 || h.Height == 0)
    TPNGObject::RaiseError<EPngInvalidIHDR>(pnglang::EPngInvalidIHDRText);
  // Multiplied in 64 bits: 65535 × 65535 is 4,294,836,225, more than a signed 32-bit number holds.
  if (static_cast<std::int64_t>(h.Width) * h.Height > PngMaxPixels)
    TPNGObject::RaiseError<EPNGSizeExceeds>(pnglang::EPNGSizeExceedsText);
  // Colour types and depths that no row routine stores are refused before any row is read.
  if (!TChunkIDAT::RowRoutineFor(h.ColorType, h.BitDepth))
    TPNGObject::RaiseError<EPngInvalidIHDR>(pnglang::EPngInvalidIHDRText);
  IHDRData = h;
  Owner()->InterlaceMethod = h.InterlaceMethod;
  PrepareImageData();
  return true;
}

void TChunkIHDR::PrepareImageData() {
  BitmapInfo = {};
  // Memory from an earlier call is released before the fields are filled again. If a step below
  // throws, what was already made stays in the fields and is freed by the destructor.
  FreeImageData();
  const TIHDRData& h = IHDRData;
  std::uint16_t bits = 0;
  // Chooses the depth of the stored picture, which may differ from the file's. Samples of 16 bits
  // are kept as 8, so 16-bit gray takes 8 bits per pixel and 16-bit RGBA takes 24, its alpha going
  // to ImageAlpha.
  switch (h.ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE:
    case COLOR_GRAYSCALEALPHA:
      if (h.BitDepth == 1 || h.BitDepth == 2 || h.BitDepth == 4 || h.BitDepth == 8)
        bits = h.BitDepth;
      else if (h.BitDepth == 16)
        bits = 8;
      break;
    case COLOR_RGB:
    case COLOR_RGBALPHA:
      bits = 24;
      break;
    default:
      break;
  }
  win::BITMAPINFOHEADER& bh = BitmapInfo.bmiHeader;
  bh.biSize = 40;
  bh.biWidth = static_cast<win::LONG>(h.Width);
  // A positive height makes the bitmap bottom-up, which GetScanline and DiscardScanlines count on.
  bh.biHeight = static_cast<win::LONG>(h.Height);
  bh.biPlanes = 1;
  bh.biBitCount = bits;
  HasPalette = h.ColorType == COLOR_GRAYSCALE || h.ColorType == COLOR_PALETTE ||
               h.ColorType == COLOR_GRAYSCALEALPHA;
  // Rows are rounded up to whole 32-bit units, as DIB memory requires. Five pixels of 24 bits are
  // 120 bits, which become 128 bits or 16 bytes.
  BytesPerRow =
      static_cast<std::int32_t>((static_cast<std::int64_t>(bits) * h.Width + 31) / 32 * 32 / 8);
  // Alpha is a separate plane of one byte per pixel, without row padding and with the top row
  // first, unlike the colour memory.
  if (h.ColorType == COLOR_GRAYSCALEALPHA || h.ColorType == COLOR_RGBALPHA) {
    FAlphaSize = static_cast<std::size_t>(h.Width) * h.Height;
    ImageAlpha = static_cast<std::uint8_t*>(win::AllocZeroedBlock(FAlphaSize));
    if (!ImageAlpha) throw std::bad_alloc();
  }
  ImageDC = SysPngTypes::NewImageDC();
  void* memory = nullptr;
  ImageHandle = SysPngTypes::NewImageBitmap(ImageDC, BitmapInfo, 0, &memory);
  if (!ImageHandle) throw std::bad_alloc();
  ImageData = static_cast<std::uint8_t*>(memory);  // zeroed when made
  SysPngTypes::SelectImageObject(ImageDC, ImageHandle);
}

// ---- TChunkPLTE ----

bool TChunkPLTE::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // The colour table is indexed by one byte, so 256 entries of three bytes are the most it can
  // take. An empty chunk passes and gives Count 0.
  if (DataSize() % 3 != 0 || DataSize() / 3 > 256)
    TPNGObject::RaiseError<EPNGInvalidPalette>(pnglang::EPNGInvalidPaletteText);
  Count = DataSize() / 3;
  TChunkIHDR* header = GetHeader();
  const std::uint8_t* gamma = Owner()->GammaTable;
  const std::uint8_t* d = Data();
  for (std::int32_t i = 0; i < Count; ++i) {
    win::RGBQUAD& entry = header->BitmapInfo.bmiColors[i];
    // Gamma is applied while storing, with the table as it stands now; a gAMA chunk loaded later
    // does not alter these entries.
    entry.rgbRed = gamma[d[3 * i]];
    entry.rgbGreen = gamma[d[3 * i + 1]];
    entry.rgbBlue = gamma[d[3 * i + 2]];
    entry.rgbReserved = 0;
  }
  return true;
}

// Returns the entry as stored, gamma already applied. The check is against Count, not the table's
// capacity, so entries the chunk did not supply are refused.
win::RGBQUAD TChunkPLTE::GetPaletteEntry(std::int32_t index) const {
  if (index < 0 || index >= Count)
    TPNGObject::RaiseError<EPngError>(pnglang::EPngUnknownPalEntryText);
  return GetHeader()->BitmapInfo.bmiColors[index];
}

// ---- TChunkgAMA ----

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner, ClassChunkName) {
  // The new bytes are zero, so setting the last one makes the big-endian value 1.
  ResizeData(4);
  Data()[3] = 1;
}

// This getter can change the chunk: data of any other size is replaced by four bytes holding the
// value 1.
std::uint32_t TChunkgAMA::GetValue() {
  if (DataSize() != 4) {
    ResizeData(4);
    std::memset(Data(), 0, 4);
    Data()[3] = 1;
    return 1;
  }
  return BigEndian32(Data());
}

bool TChunkgAMA::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // A gAMA of another size carries no value; taking the stand-in value 1 would turn the
  // picture black, so such a chunk leaves the table as it is.
  bool wellFormed = DataSize() == 4;
  // The size has to be tested before this call, because GetValue resizes a malformed chunk to four
  // bytes and it would then look well formed.
  std::uint32_t value = GetValue();
  if (wellFormed && value != 0) {
    // The value is gamma times 100000. For 45455 the exponent is almost 1 and the table stays
    // close to the identity; for 100000 it is about 0.4545, and entry 64 becomes 136. Zero is
    // excluded above because it would make the exponent infinite.
    double exponent = 1.0 / (value / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
      double v = std::nearbyint(255.0 * GammaPower(i / 255.0, exponent));
      Owner()->GammaTable[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return true;
}

// ---- TChunktRNS ----

bool TChunktRNS::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (DataSize() > 256) TPNGObject::RaiseError<EPNGInvalidPalette>(pnglang::EPNGInvalidPaletteText);
  // Entries that the chunk does not cover stay at 255, fully opaque.
  std::memset(PaletteValues, 255, sizeof(PaletteValues));
  std::memcpy(PaletteValues, Data(), static_cast<std::size_t>(DataSize()));
  switch (GetHeader()->IHDRData.ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_RGB:
      BitTransparency = true;
      break;
    case COLOR_PALETTE: {
      // One entry below 255 is a transparent colour; two or more are an alpha table.
      auto below =
          std::count_if(Data(), Data() + DataSize(), [](std::uint8_t v) { return v != 255; });
      // The data 255, 0, 255 has one entry below 255 and sets the flag, so GetTransparencyMode
      // answers 1. With 0, 128 there are two, the flag is false and the mode is 2.
      BitTransparency = below == 1;
      break;
    }
    default:
      break;
  }
  return true;
}

// ---- TChunktIME ----

bool TChunktIME::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  // A chunk of any other length is accepted, but leaves the time fields as they were.
  if (DataSize() == 7) {
    const std::uint8_t* d = Data();
    // The year is two bytes, high byte first: 07 D0 gives 2000.
    Year = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
    Month = d[2];
    Day = d[3];
    Hour = d[4];
    Minute = d[5];
    Second = d[6];
  }
  return true;
}

// ---- TChunktEXt, TChunkzTXt ----

std::int32_t TChunktEXt::ReadKeyword() {
  // Returns the keyword's length, which is also the position of its NUL. Without a NUL the whole
  // data becomes the keyword and the result equals DataSize(), so the callers' range tests fail
  // and they take no text.
  const std::uint8_t* d = Data();
  const std::uint8_t* end = d + DataSize();
  const std::uint8_t* nul = std::find(d, end, 0);
  Keyword.assign(reinterpret_cast<const char*>(d), static_cast<std::size_t>(nul - d));
  return static_cast<std::int32_t>(nul - d);
}

bool TChunktEXt::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (DataSize() > 2) {
    std::int32_t k = ReadKeyword();
    // For "Title", a NUL and "Hello" the size is 11 and k is 5, so the text starts at byte 6 and
    // is 5 bytes long.
    if (k + 1 < DataSize())
      Text.assign(reinterpret_cast<const char*>(Data()) + k + 1,
                  static_cast<std::size_t>(DataSize() - k - 1));
  }
  return true;
}

bool TChunkzTXt::LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) {
  TChunk::LoadFromStream(stream, name, size);
  if (DataSize() > 2) {
    std::int32_t k = ReadKeyword();
    Text.clear();
    // The keyword's NUL, then the compression method, then the compressed text.
    if (k + 2 < DataSize()) {
      std::vector<std::uint8_t> out;
      std::string message;
      // When inflating fails, the text stays empty and the chunk still counts as loaded; the
      // message is dropped.
      if (DecompressZLIB(Data() + k + 2, DataSize() - k - 2, out, message))
        Text.assign(out.begin(), out.end());
    }
  }
  return true;
}

// ---- TPNGObject ----

TPNGObject::TPNGObject() : Chunks(this) {
  // The identity table: without a gAMA chunk, samples pass through unchanged.
  for (int i = 0; i < 256; ++i) GammaTable[i] = static_cast<std::uint8_t>(i);
}

TPNGObject::~TPNGObject() {
  ClearChunks();
}

// Deletes the chunks, and with the header the image memory, so pointers from GetScanline and
// GetAlphaScanline end here. The gamma table is reset so that one picture's gamma does not carry
// over to the next.
void TPNGObject::ClearChunks() {
  for (int i = 0; i < 256; ++i) GammaTable[i] = static_cast<std::uint8_t>(i);
  for (std::int32_t i = 0; i < Chunks.Count(); ++i) delete Chunks.Item(i);
  Chunks.SetCount(0);
}

TChunk* TPNGObject::CreateClassChunk(const TChunkName& name) {
  TChunk* chunk = nullptr;
  for (const TChunkClass& c : RegisteredChunkClasses()) {
    if (c.Name.size() == 4 && std::memcmp(c.Name.data(), name.data(), 4) == 0) {
      chunk = c.Create(this);
      break;
    }
  }
  // Names without a registered class get a plain TChunk, which only stores its data.
  // LoadFromStream recognises this exact type when it looks for unknown critical chunks.
  if (!chunk) chunk = new TChunk(this);
  chunk->Name = name;
  // The list owns the chunk from here on, before it has loaded, so ClearChunks frees it even when
  // loading throws. The header's test that it is item 0 also depends on this order.
  Chunks.Add(chunk);
  return chunk;
}

// Throws on a bad signature, a missing header, an unknown critical chunk, an early end or missing
// image data. After a throw, the chunks read so far stay in the list until the next load or the
// destructor.
void TPNGObject::LoadFromStream(TStream* stream) {
  ClearChunks();
  std::uint8_t signature[8];
  if (stream->Read(signature, 8, 0, 8) != 8 || std::memcmp(signature, PngSignature, 8) != 0)
    RaiseError<EPNGInvalidFileHeader>(pnglang::EPNGInvalidFileHeaderText);
  bool hasIDAT = false;
  for (;;) {
    std::uint8_t lengthBytes[4];
    if (stream->Read(lengthBytes, 4, 0, 4) != 4)
      RaiseError<EPngUnexpectedEnd>(pnglang::EPngUnexpectedEndText);
    std::uint32_t length = BigEndian32(lengthBytes);
    TChunkName name{};
    stream->Read(name.data(), 4, 0, 4);
    if (Chunks.Count() == 0 && !NameIs(name, "IHDR"))
      RaiseError<EPNGIHDRNotFirst>(pnglang::EPNGIHDRNotFirstText);
    // Later IDAT chunks belong to the first one's decoding, which leaves the rest to skip.
    if ((hasIDAT && NameIs(name, "IDAT")) || NameIs(name, "cHRM")) {
      // The 4 covers the CRC. The sum is made in 64 bits because a length near the 32-bit limit
      // would wrap.
      SkipBytes(stream, static_cast<std::int64_t>(length) + 4);
      continue;
    }
    if (NameIs(name, "IDAT")) hasIDAT = true;
    TChunk* chunk = CreateClassChunk(name);
    // In PNG, bit 0x20 of the first letter, which makes it lower case, marks a chunk that readers
    // may ignore. An unknown "tEST" is therefore kept as plain data, while an unknown "TEST" stops
    // the load.
    if (typeid(*chunk) == typeid(TChunk) && (name[0] & 0x20) == 0)
      RaiseError<EPNGUnknownCriticalChunk>(pnglang::EPNGUnknownCriticalChunkText);
    // A chunk class answering false ends the reading without an error of its own; the image data
    // check below still applies.
    if (!chunk->LoadFromStream(stream, name, length)) break;
    if (NameIs(name, "IEND")) break;
  }
  if (!hasIDAT) RaiseError<EPNGNoImageData>(pnglang::EPNGNoImageDataText);
}

bool TPNGObject::HasHeader() const {
  return dynamic_cast<TChunkIHDR*>(Chunks.Item(0)) != nullptr;
}

// Throws when item 0 is not a header, whereas GetWidth and GetHeight answer 0 in that case. Use
// HasHeader first where a missing header is not an error.
TChunkIHDR* TPNGObject::GetHeader() const {
  auto* header = dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
  if (!header) RaiseError<EPNGHeaderNotPresent>(pnglang::EPNGHeaderNotPresentText);
  return header;
}

std::int32_t TPNGObject::GetWidth() const {
  auto* header = dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
  return header ? static_cast<std::int32_t>(header->IHDRData.Width) : 0;
}

std::int32_t TPNGObject::GetHeight() const {
  auto* header = dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
  return header ? static_cast<std::int32_t>(header->IHDRData.Height) : 0;
}

// Takes y from the top and turns it around for the bottom-up memory: with a height of 10, row 0
// lies 9 × BytesPerRow from the start.
std::uint8_t* TPNGObject::GetScanline(std::int32_t y) const {
  TChunkIHDR* header = GetHeader();
  std::int32_t height = static_cast<std::int32_t>(header->IHDRData.Height);
  KYV_ASSERT(header->ImageData && y >= 0 && y < height, "");
  return header->ImageData + static_cast<std::size_t>(height - 1 - y) * header->BytesPerRow;
}

// Null for colour types without an alpha channel, so callers can use the result as a test. The
// plane is top-down, so y needs no reversal.
std::uint8_t* TPNGObject::GetAlphaScanline(std::int32_t y) const {
  TChunkIHDR* header = GetHeader();
  std::uint8_t type = header->IHDRData.ColorType;
  if ((type != COLOR_GRAYSCALEALPHA && type != COLOR_RGBALPHA) || !header->ImageAlpha)
    return nullptr;
  KYV_ASSERT(y >= 0 && static_cast<std::uint32_t>(y) < header->IHDRData.Height, "");
  return header->ImageAlpha + static_cast<std::size_t>(y) * header->IHDRData.Width;
}

// Handles the rows from first up to, but not including, end, after clipping them to the picture.
// With a height of 10, first 2 and end 5, the colour range starts at memory row 5 and covers three
// rows, holding picture rows 4, 3 and 2.
void TPNGObject::DiscardScanlines(std::int32_t first, std::int32_t end) {
  TChunkIHDR* header = GetHeader();
  const auto height = static_cast<std::int32_t>(header->IHDRData.Height);
  first = std::max(first, 0);
  end = std::min(end, height);
  if (!header->ImageData || end <= first) return;
  const auto rowBytes = static_cast<std::size_t>(header->BytesPerRow);
  // The image memory is bottom-up: the rows lie from end − 1 to first.
  win::DiscardZeroedBlockRange(header->ImageData, rowBytes * static_cast<std::size_t>(height),
                               rowBytes * static_cast<std::size_t>(height - end),
                               rowBytes * static_cast<std::size_t>(end - first));
  if (GetAlphaScanline(first)) {
    const std::size_t width = header->IHDRData.Width;
    win::DiscardZeroedBlockRange(header->ImageAlpha, width * static_cast<std::size_t>(height),
                                 width * static_cast<std::size_t>(first),
                                 width * static_cast<std::size_t>(end - first));
  }
}

// Answers 0 for no transparency, 1 for a single transparent colour and 2 for graded alpha. Types
// with an alpha channel give 2 whether or not there is a tRNS chunk.
std::int32_t TPNGObject::GetTransparencyMode() const {
  TChunkIHDR* header = GetHeader();
  auto* trns = Chunks.ItemFromClass<TChunktRNS>();
  switch (header->IHDRData.ColorType) {
    case COLOR_GRAYSCALE:
    case COLOR_RGB:
      return trns ? 1 : 0;
    case COLOR_PALETTE:
      if (!trns) return 0;
      return trns->BitTransparency ? 1 : 2;
    case COLOR_GRAYSCALEALPHA:
    case COLOR_RGBALPHA:
      return 2;
    default:
      return 0;
  }
}

// Gives the packed size of a full-width row and the whole bytes per pixel, which is 1 where pixels
// share a byte. RGB of 8 bits and width 100 gives 300 and 3; 4-bit gray gives 50 and 1. Without a
// header both are 0.
void TPNGObject::GetPixelInfo(std::int32_t& rowBytes, std::int32_t& offset) const {
  rowBytes = 0;
  offset = 0;
  auto* header = dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
  if (!header) return;
  const TIHDRData& h = header->IHDRData;
  rowBytes = BytesForPixels(static_cast<std::int32_t>(h.Width), h.ColorType, h.BitDepth);
  switch (h.ColorType) {
    case COLOR_GRAYSCALE:
      offset = h.BitDepth == 16 ? 2 : 1;
      break;
    case COLOR_RGB:
      offset = h.BitDepth * 3 / 8;
      break;
    case COLOR_PALETTE:
      offset = 1;
      break;
    case COLOR_GRAYSCALEALPHA:
      offset = h.BitDepth * 2 / 8;
      break;
    case COLOR_RGBALPHA:
      offset = h.BitDepth * 4 / 8;
      break;
    default:
      break;
  }
}

// ---- Helpers ----

std::int32_t BytesForPixels(std::int32_t pixels, std::uint8_t colorType, std::uint8_t bitDepth) {
  // Widened first, so that a large pixel count times the depth does not overflow 32 bits.
  std::int64_t p = pixels;
  switch (colorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE:
      // Pixels below 8 bits share bytes and a partly used last byte still counts: 9 pixels of 1
      // bit take (9 + 7) / 8 = 2 bytes.
      return static_cast<std::int32_t>((p * bitDepth + 7) / 8);
    case COLOR_RGB:
      return static_cast<std::int32_t>(p * bitDepth * 3 / 8);
    case COLOR_GRAYSCALEALPHA:
      return static_cast<std::int32_t>(p * bitDepth * 2 / 8);
    case COLOR_RGBALPHA:
      return static_cast<std::int32_t>(p * bitDepth * 4 / 8);
    default:
      return 0;
  }
}

// The zero cases come first because the logarithm of 0 is minus infinity. The exponent is tested
// before the base, so 0 to the power 0 gives 1.
double GammaPower(double base, double exponent) {
  if (exponent == 0.0) return 1.0;
  if (base == 0.0) return 0.0;
  return std::exp(exponent * std::log(base));
}

// Inflates a complete zlib stream from memory. On failure it returns false with a message and an
// empty output, so no partial data reaches the caller.
bool DecompressZLIB(const void* input, std::int32_t inputSize, std::vector<std::uint8_t>& output,
                    std::string& message) {
  output.clear();
  message.clear();
  if (inputSize < 0) inputSize = 0;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  int result = ZInflateInitDefault(z);
  if (result != Z_OK) {
    message = ZErrorText(result);
    return false;
  }
  z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  z.avail_in = static_cast<uInt>(inputSize);
  std::size_t produced = 0;
  bool ok = false;
  for (;;) {
    if (produced == output.size()) {
      if (output.size() >= static_cast<std::size_t>(PngMaxInflatedSize)) {
        message = "inflated data too large";
        break;
      }
      // The buffer starts at 256 bytes and doubles up to the limit. For 600 bytes of result it
      // grows to 256, 512 and 1024, and is cut to 600 at the end.
      std::size_t grow = std::max<std::size_t>(256, output.size());
      output.resize(std::min(output.size() + grow, static_cast<std::size_t>(PngMaxInflatedSize)));
    }
    // Set again in each round, since resize may have moved the buffer.
    z.next_out = output.data() + produced;
    z.avail_out = static_cast<uInt>(output.size() - produced);
    // Input that ends too early does not loop forever: once zlib can make no progress it returns
    // Z_BUF_ERROR, which is negative and ends the loop below.
    result = ZInflate(z, Z_NO_FLUSH);
    produced = output.size() - z.avail_out;
    if (result == Z_STREAM_END) {
      ok = true;
      break;
    }
    // A wanted dictionary is as fatal as damaged data: nothing can supply one.
    if (result < 0 || result == Z_NEED_DICT) {
      message = ZErrorText(result);
      break;
    }
  }
  // Reached from every way out of the loop, so zlib's state is released on failure too.
  ZInflateEnd(z);
  output.resize(ok ? produced : 0);
  return ok;
}

// Returns the inflated profile of the first iCCP chunk, or an empty vector when there is none or
// it cannot be read. It does not throw its own errors for a malformed file.
std::vector<std::uint8_t> ReadPngIccProfile(TStream* stream) {
  std::uint8_t signature[8];
  if (stream->Read(signature, 8, 0, 8) != 8 || std::memcmp(signature, PngSignature, 8) != 0)
    return {};
  // The smallest chunk takes 12 bytes: length, name and CRC of 4 each. Fewer bytes cannot hold
  // another one.
  while (stream->GetRemaining() > 11) {
    std::uint8_t header[8];
    if (stream->Read(header, 8, 0, 8) != 8) return {};
    std::uint32_t length = BigEndian32(header) & 0x7FFFFFFF;
    if (std::memcmp(header + 4, "iCCP", 4) != 0) {
      SkipBytes(stream, static_cast<std::int64_t>(length) + 4);
      continue;
    }
    std::int64_t dataStart = stream->GetPosition();
    // PNG limits the profile name to 79 characters; with its NUL and the compression method byte
    // that makes 81, enough to find where the compressed data begins.
    std::uint8_t head[81];
    std::int32_t want = static_cast<std::int32_t>(std::min<std::uint32_t>(length, 81));
    std::int32_t got = stream->Read(head, want, 0, want);
    if (got < 2) return {};
    const std::uint8_t* nul = std::find(head, head + got, 0);
    std::int32_t nameLength = static_cast<std::int32_t>(nul - head);
    if (nameLength + 1 >= got) return {};  // no NUL, or no compression byte after it
    if (head[nameLength + 1] != 0) return {};
    // Goes back to just behind the method byte, as the read above usually took some compressed
    // data as well. With a 3-letter name the data starts at offset 5, and a length of 105 leaves
    // 100 compressed bytes.
    stream->SetPosition(dataStart + nameLength + 2);
    std::int64_t compressed = static_cast<std::int64_t>(length) - (nameLength + 2);
    // Never more memory than the stream can fill.
    compressed = std::min(compressed, stream->GetRemaining());
    if (compressed <= 0) return {};
    std::vector<std::uint8_t> input(static_cast<std::size_t>(compressed));
    std::int32_t n = static_cast<std::int32_t>(compressed);
    n = stream->Read(input.data(), n, 0, n);
    std::vector<std::uint8_t> profile;
    std::string message;
    if (!DecompressZLIB(input.data(), n, profile, message)) return {};
    return profile;
  }
  return {};
}

}  // namespace kyv
