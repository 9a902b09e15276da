// The concrete pixel format built from its name, the process-wide format registry, and the
// converters between formats: a hand-written one for the common pairs, otherwise a byte or bit
// converter planned from the two formats' parts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

class TConvertOperator;

// The parts of a format, least significant first (the last part written in the name first).
struct TConvertFormat {
  std::vector<TPixelPart> Parts;
  std::int32_t Count() const { return static_cast<std::int32_t>(Parts.size()); }
};

class TCommonPixelFormat : public TPixelFormat {
 public:
  // Parses the name; a malformed one is an assertion failure.
  explicit TCommonPixelFormat(const TByteString& name);

  const TConvertFormat& Parts() const { return FParts; }

 protected:
  void Dispose() override;

 private:
  friend TCommonPixelFormat* FindPixelFormat(const TByteString& name);
  friend TConvertOperator* GetPixelConverter(TPixelFormat* dest, TPixelFormat* source);
  friend void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source,
                                     TConvertOperator* converter);
  friend void ReleasePixelFormats();

  TCommonPixelFormat* FNext = nullptr;  // next of the registry bucket, owned
  TConvertFormat FParts;
  std::mutex FLock;  // serialises additions to the converter list
  std::atomic<TConvertOperator*> FConverters{nullptr};  // owned; only ever prepended
};

// Parses a format name into its parts; false for a malformed name.
bool ParsePixelFormatName(TConvertFormat& parts, const TByteString& name);
// The registered format of that name, made and registered when absent; never nil.
TCommonPixelFormat* FindPixelFormat(const TByteString& name);
TCommonPixelFormat* PixelFormatByName(std::u16string_view name);
// nil for nil, the format itself when it is a registered one, else the registered namesake.
TCommonPixelFormat* CanonicalPixelFormat(TPixelFormat* format);

// A converter registered for a (destination, source) pair and owned by the source format.
class TConvertOperator : public TPixelConverter {
 public:
  TCommonPixelFormat* Key = nullptr;  // the destination; nil until registered
  TConvertOperator* Next = nullptr;   // next converter of the source format's list

  void ConvertToBytes(std::span<std::uint8_t> dest, std::span<const std::uint8_t> source,
                      std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) override;
  void ConvertToWords(std::span<std::uint16_t> dest, std::span<const std::uint8_t> source,
                      std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) override;
  void ConvertToColors(std::span<TFColor> dest, std::span<const std::uint8_t> source,
                       std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) override;
  void ConvertToColorsA(std::span<TFColorA> dest, std::span<const std::uint8_t> source,
                        std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) override;
  // Converts count pixels; the caller guarantees the room.
  virtual void ConvertLine(void* dest, const void* source, std::int32_t count) = 0;

  // Bytes read and written per pixel.
  std::int32_t SourceStride() const { return FSourceStride; }
  std::int32_t DestStride() const { return FDestStride; }

 protected:
  TConvertOperator(std::int32_t destStride, std::int32_t sourceStride)
      : FDestStride(destStride), FSourceStride(sourceStride) {}

 private:
  void CheckedConvert(std::uint8_t* dest, std::size_t destBytes, std::size_t destOffset,
                      std::span<const std::uint8_t> source, std::int32_t sourcePos,
                      std::int32_t count);
  std::int32_t FDestStride;
  std::int32_t FSourceStride;
};

class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(TPixelFormat* format);
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;

 private:
  std::int32_t FBytesPerPixel;
};

// Every part taken as one byte: copies of the parts both formats have, fills for the others.
struct TConvertByte {
  struct TCopy {
    std::int32_t Source, Dest;
  };
  struct TFill {
    std::int32_t Dest;
    std::uint8_t Value;
  };
  std::vector<TCopy> Copies;
  std::vector<TFill> Fills;
  std::int32_t SourceStride = 0;
  std::int32_t DestStride = 0;
};

class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(TCommonPixelFormat* source, TCommonPixelFormat* dest);
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
  const TConvertByte& Plan() const { return FPlan; }

 private:
  TConvertByte FPlan;
};

// Channels of any width, rescaled through lookup tables shared by equal width pairs.
struct TBitConvert {
  TConvertFormat SourceParts;
  TConvertFormat DestParts;
  std::int32_t SourceStride = 0;
  std::int32_t DestStride = 0;
  // Per kind 1..4 (index 0 unused): table offset, -1 for a fixed value, -2 when the source is
  // too wide for a table and the value is rescaled per pixel.
  std::int32_t TableOffset[5] = {-1, -1, -1, -1, -1};
  std::uint64_t FixedValue[5] = {};
  std::int32_t SourceWidth[5] = {};
  std::int32_t DestWidth[5] = {};
  std::vector<std::uint32_t> Table;
};

class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(TCommonPixelFormat* source, TCommonPixelFormat* dest);
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
  const TBitConvert& Plan() const { return FPlan; }

 private:
  explicit TBitConvertor(TBitConvert plan);
  TBitConvert FPlan;
};

// One grey or alpha byte to three equal bytes.
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  TAYtoRGBConvertor() : TConvertOperator(3, 1) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TRGBToRGBA : public TConvertOperator {
 public:
  TRGBToRGBA() : TConvertOperator(4, 3) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TRGBAToRGB : public TConvertOperator {
 public:
  TRGBAToRGB() : TConvertOperator(3, 4) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  TR5G6B5ToBGR8() : TConvertOperator(3, 2) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  TX1R5G5B5ToBGR8() : TConvertOperator(3, 2) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  TBGRAToPremulBGRA() : TConvertOperator(4, 4) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};
class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  TPremulBGRAToBGRA() : TConvertOperator(4, 4) {}
  void ConvertLine(void* dest, const void* source, std::int32_t count) override;
};

// Entry a = 65280 div a (entry 0 = 256): a premultiplied channel times entry a, shifted right by
// 8, is the straight channel again. Shared by the converter and the bitmap routine that
// un-premultiply, so that both give the same bytes.
extern const std::array<std::int32_t, 256> UnpremultiplyFactors;

// The converter of the pair, made on first demand and kept by the source format; nil when
// either format is nil.
TConvertOperator* GetPixelConverter(TPixelFormat* dest, TPixelFormat* source);
TConvertOperator* CreatePixelConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source,
                                       TConvertOperator* head);
// Puts a caller-made converter (not yet registered) at the head of the source format's list.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter);

// Unit start-up and shutdown (InitBitmapUnits runs the start-up).
void SysPixelFormatInitialization();
void ReleasePixelFormats();

}  // namespace kyv
