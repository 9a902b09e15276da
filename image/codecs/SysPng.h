// The PNG reader: the in-memory PNG object with its chunk list, the chunk classes and their
// registry, the image data decoder (inflate, row filters, Adam7) and the embedded ICC profile
// scan. Loading fills the image memory that the header chunk prepares; SysPngUtils turns it
// into a bitmap.
//
// Image memory of a loaded PNG: grey and palette samples as in the file (1, 2 and 4-bit samples
// packed, leftmost pixel in the high-order bits; 16-bit samples reduced to their high byte), one
// grey byte per pixel for grey with alpha, and blue, green, red through the gamma table for RGB
// and RGBA, in rows of BytesPerRow bytes stored bottom-up; alpha (colour types 4 and 6) in a
// separate plane of Width bytes per row, top row first.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "image/codecs/SysPngTypes.h"

namespace kyv {

// ---- Exceptions: every PNG error derives from EPngError, itself a run-time exception. ----

class EPngError : public Exception {
 public:
  using Exception::Exception;
};
#define KYV_PNG_ERROR(name)       \
  class name : public EPngError { \
   public:                        \
    using EPngError::EPngError;   \
  }
KYV_PNG_ERROR(EPNGInvalidFileHeader);
KYV_PNG_ERROR(EPngUnexpectedEnd);
KYV_PNG_ERROR(EPNGIHDRNotFirst);
KYV_PNG_ERROR(EPNGUnknownCriticalChunk);
KYV_PNG_ERROR(EPNGNoImageData);
KYV_PNG_ERROR(EPngInvalidIHDR);
KYV_PNG_ERROR(EPNGSizeExceeds);
KYV_PNG_ERROR(EPNGUnknownCompression);
KYV_PNG_ERROR(EPNGUnknownInterlace);
KYV_PNG_ERROR(EPNGInvalidPalette);
KYV_PNG_ERROR(EPNGMissingMultipleIDAT);
KYV_PNG_ERROR(EPNGZLIBError);
KYV_PNG_ERROR(EPNGHeaderNotPresent);
#undef KYV_PNG_ERROR

// The largest picture the reader accepts, in pixels; larger ones are refused before any image
// memory is made.
inline constexpr std::int64_t PngMaxPixels = std::int64_t{1} << 28;
// The most that DecompressZLIB produces (embedded profiles, compressed text).
inline constexpr std::int32_t PngMaxInflatedSize = 64 * 1024 * 1024;

inline constexpr std::uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG colour types.
inline constexpr std::uint8_t COLOR_GRAYSCALE = 0;
inline constexpr std::uint8_t COLOR_RGB = 2;
inline constexpr std::uint8_t COLOR_PALETTE = 3;
inline constexpr std::uint8_t COLOR_GRAYSCALEALPHA = 4;
inline constexpr std::uint8_t COLOR_RGBALPHA = 6;

using TChunkName = std::array<char, 4>;

class TPNGObject;
class TChunk;
class TChunkIHDR;

// A list of pointers owned by a PNG object. Items outside 0..Count−1 read as nil and ignore
// writes.
class TPNGPointerList {
 public:
  explicit TPNGPointerList(TPNGObject* owner) : FOwner(owner) {}
  TPNGPointerList(const TPNGPointerList&) = delete;
  TPNGPointerList& operator=(const TPNGPointerList&) = delete;
  virtual ~TPNGPointerList() = default;

  TPNGObject* Owner() const { return FOwner; }
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  void* GetItem(std::int32_t index) const;
  void SetItem(std::int32_t index, void* item);
  // New places are nil; 0 frees the item memory.
  void SetCount(std::int32_t count);
  void Add(void* item) { FItems.push_back(item); }

 private:
  TPNGObject* FOwner;  // not owned
  std::vector<void*> FItems;
};

// The chunk list; the chunks themselves are owned and freed by the PNG object.
class TPNGList : public TPNGPointerList {
 public:
  using TPNGPointerList::TPNGPointerList;
  TChunk* Item(std::int32_t index) const { return static_cast<TChunk*>(GetItem(index)); }
  // The first chunk of the class or a descendant, nil when none.
  template <class T>
  T* ItemFromClass() const;
};

// A chunk as read from the file. Data always has DataSize + 1 bytes.
class TChunk {
 public:
  // The class's chunk name: the class name from its seventh character ("" for TChunk).
  static constexpr std::string_view ClassChunkName = "";

  explicit TChunk(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;
  virtual ~TChunk() = default;

  virtual std::string_view GetName() const { return ClassChunkName; }
  // Reads the chunk's data and CRC (not compared); false ends the load without an error.
  // Data that the stream cannot hold raises the stream's read error before any memory is made.
  virtual bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size);
  void ResizeData(std::int32_t size);
  // The owner's header chunk (EPNGHeaderNotPresent when there is none).
  TChunkIHDR* GetHeader() const;

  std::uint8_t* Data() { return FData.data(); }
  const std::uint8_t* Data() const { return FData.data(); }
  std::int32_t DataSize() const { return FDataSize; }
  TPNGObject* Owner() const { return FOwner; }
  TChunkName Name{};

 protected:
  TChunk(TPNGObject* owner, std::string_view className);

 private:
  std::vector<std::uint8_t> FData;
  std::int32_t FDataSize = 0;
  TPNGObject* FOwner;  // not owned
};

// The 13 header bytes, sizes converted from big-endian.
struct TIHDRData {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = 0;
  std::uint8_t InterlaceMethod = 0;
};

class TChunkIHDR : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "IHDR";
  explicit TChunkIHDR(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  ~TChunkIHDR() override;
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  void PrepareImageData();

  win::HBITMAP ImageHandle = nullptr;
  win::HDC ImageDC = nullptr;
  bool HasPalette = false;
  SysPngTypes::TPngBitmapInfo BitmapInfo{};
  std::int32_t BytesPerRow = 0;
  std::uint8_t* ImageData = nullptr;   // owned by ImageHandle
  std::uint8_t* ImageAlpha = nullptr;  // Width × Height bytes, colour types 4 and 6
  TIHDRData IHDRData;

 private:
  void FreeImageData();
  std::size_t FAlphaSize = 0;
};

class TChunkPLTE : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "PLTE";
  explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  // The header's palette entry (blue, green, red, 0); EPngError when index is not below Count.
  win::RGBQUAD GetPaletteEntry(std::int32_t index) const;
  std::int32_t Count = 0;
};

// Decodes the whole image data when the first IDAT chunk is met: the data of that chunk and of
// every IDAT chunk that directly follows it are inflated, unfiltered, de-interlaced and stored
// in the header's image memory.
class TChunkIDAT : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "IDAT";
  static constexpr std::int32_t InputBufferSize = 65535;
  static constexpr std::int32_t BatchBytes = 256 * 1024;
  explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  ~TChunkIDAT() override;
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;

  // Inflates up to count bytes of image data into buffer; fewer only at the end of the data.
  std::int32_t IDATZlibRead(std::uint8_t* buffer, std::int32_t count);
  // Undoes the filter of the row in use against the previous row.
  void FilterRow();
  void DecodeNonInterlaced();
  void DecodeInterlacedAdam7();

  // Stores count pixels of a raw row (without its filter byte) at columns first, first + step,
  // ... of an image row and its alpha row; colour samples of RGB pictures go through gamma.
  using TRowRoutine = void (*)(const std::uint8_t* gamma, const std::uint8_t* source,
                               std::uint8_t* dest, std::uint8_t* alpha, std::int32_t first,
                               std::int32_t step, std::int32_t count);
  // The routine for a colour type and bit depth, nil for combinations without one.
  static TRowRoutine RowRoutineFor(std::uint8_t colorType, std::uint8_t bitDepth);

 private:
  void ZLIBInitInflate(TStream* stream);
  void ZLIBTerminateInflate();
  // Decodes the rows y = first, first + step, ... below ImageHeight of one pass (or of the
  // whole picture), each holding count pixels at columns column, column + columnStep, ...
  void DecodeRows(std::int32_t first, std::int32_t step, std::int32_t column,
                  std::int32_t columnStep, std::int32_t count);
  void ReadChunkHeader();

  TStream* FStream = nullptr;  // not owned, set during decoding
  TChunkIHDR* Header = nullptr;
  std::int32_t ImageWidth = 0;
  std::int32_t ImageHeight = 0;
  std::int32_t RowBytes = 0;
  std::int32_t Offset = 0;
  // Rows are inflated several at a time into the batch and unfiltered where they lie; the
  // last row of a batch is kept as the previous row of the next one.
  std::vector<std::uint8_t> FBatch;
  std::vector<std::uint8_t> FLastRow;
  std::uint8_t* FRowInUse = nullptr;           // filter byte, then RowBytes bytes
  const std::uint8_t* FPreviousRow = nullptr;  // RowBytes bytes
  std::int64_t EndPos = 0;
  TRowRoutine FRowRoutine = nullptr;
  const std::uint8_t* FGamma = nullptr;
  z_stream FZState{};
  bool FZStarted = false;
  bool FZEnded = false;
  std::vector<std::uint8_t> FZInput;
};

class TChunkIEND : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "IEND";
  explicit TChunkIEND(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
};

class TChunkgAMA : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "gAMA";
  // Made with the value 1.
  explicit TChunkgAMA(TPNGObject* owner);
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  // The big-endian value of the 4 data bytes; 1 (and 4 zeroed data bytes) for other sizes.
  std::uint32_t GetValue();
};

class TChunktRNS : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "tRNS";
  explicit TChunktRNS(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  // Grey and RGB: always (the bytes are a colour key, which nothing uses). Palette: exactly
  // one entry below 255 (bit transparency); two or more make graded alpha.
  bool BitTransparency = false;
  std::uint8_t PaletteValues[256] = {};
};

class TChunktIME : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "tIME";
  explicit TChunktIME(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  std::uint16_t Year = 0;
  std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
 public:
  static constexpr std::string_view ClassChunkName = "tEXt";
  explicit TChunktEXt(TPNGObject* owner) : TChunk(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
  std::string Keyword;
  std::string Text;

 protected:
  TChunktEXt(TPNGObject* owner, std::string_view className) : TChunk(owner, className) {}
  // The length of the keyword (up to the first NUL, or the whole data).
  std::int32_t ReadKeyword();
};

class TChunkzTXt : public TChunktEXt {
 public:
  static constexpr std::string_view ClassChunkName = "zTXt";
  explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner, ClassChunkName) {}
  std::string_view GetName() const override { return ClassChunkName; }
  bool LoadFromStream(TStream* stream, const TChunkName& name, std::uint32_t size) override;
};

// An entry of the chunk-class registry: the name a class reads and its constructor.
struct TChunkClass {
  std::string_view Name;
  TChunk* (*Create)(TPNGObject* owner);
};

template <class T>
TChunkClass ChunkClassOf() {
  return {T::ClassChunkName, [](TPNGObject* owner) -> TChunk* { return new T(owner); }};
}

// Adds a class to the registry (start-up only: the registry is read without a lock). The
// common chunks are registered before the first use, in the order IEND, IHDR, IDAT, PLTE, gAMA,
// tRNS, tIME, tEXt, zTXt.
void RegisterChunk(const TChunkClass& chunkClass);
void RegisterCommonChunks();
// The registered classes, in registration order.
const std::vector<TChunkClass>& ChunkClassList();

class TPNGObject {
 public:
  TPNGObject();
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;
  virtual ~TPNGObject();

  // Reads a PNG file from the stream's position, replacing what an earlier load left. Raises
  // the EPngError family, or the stream's read error where chunk data runs past the end.
  void LoadFromStream(TStream* stream);
  void ClearChunks();

  bool HasHeader() const;
  TChunkIHDR* GetHeader() const;
  // 0 without a header.
  std::int32_t GetWidth() const;
  std::int32_t GetHeight() const;
  // Image row y (0 = top) of the image memory; alpha row y for colour types 4 and 6, else nil.
  std::uint8_t* GetScanline(std::int32_t y) const;
  std::uint8_t* GetAlphaScanline(std::int32_t y) const;
  // Gives the memory of image and alpha rows first to end − 1 back to the system once they
  // have been converted and will not be read again (their bytes are undefined afterwards), so
  // that the picture does not live twice at full size while it is turned into a bitmap.
  void DiscardScanlines(std::int32_t first, std::int32_t end);
  // 0 none, 1 bit transparency, 2 partial transparency.
  std::int32_t GetTransparencyMode() const;
  // Bytes of one raw row and of one complete pixel (both 0 without a header).
  void GetPixelInfo(std::int32_t& rowBytes, std::int32_t& offset) const;

  template <class E>
  [[noreturn]] static void RaiseError(const std::string& text) {
    throw E(text);
  }

  std::uint8_t InterlaceMethod = 0;
  TPNGList Chunks;
  std::uint8_t GammaTable[256];

 private:
  TChunk* CreateClassChunk(const TChunkName& name);
};

template <class T>
T* TPNGList::ItemFromClass() const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (auto* chunk = dynamic_cast<T*>(Item(i))) return chunk;
  return nullptr;
}

// Bytes of pixels packed as the colour type and bit depth store them (0 for unknown types).
std::int32_t BytesForPixels(std::int32_t pixels, std::uint8_t colorType, std::uint8_t bitDepth);
// 1 for exponent 0, 0 for base 0, else exp(exponent × ln base).
double GammaPower(double base, double exponent);
// The PNG standard's predictor; ties go to left, then above, then upper-left.
std::uint8_t PaethPredictor(std::uint8_t left, std::uint8_t above, std::uint8_t upperLeft);

// Inflates a whole zlib block; false with zlib's message when the data is damaged, cut short
// or inflates to more than PngMaxInflatedSize bytes.
bool DecompressZLIB(const void* input, std::int32_t inputSize, std::vector<std::uint8_t>& output,
                    std::string& message);

// The inflated ICC profile of the first iCCP chunk of the PNG stream at its position; empty when
// the stream is no PNG, has no profile or the profile cannot be read.
std::vector<std::uint8_t> ReadPngIccProfile(TStream* stream);

}  // namespace kyv
