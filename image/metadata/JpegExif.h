// The EXIF block of a JPEG file read into plain fields and ready-made display texts (first
// directory and EXIF sub-directory only). Read only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/TRef.h"
#include "core/streams/qxStreamUtils.h"

namespace kyv {

// Trailing zero bytes dropped; UTF-8 when the rest is valid UTF-8, else the ANSI code page.
std::u16string ExifBytesToText(std::span<const std::uint8_t> bytes);

class TExif {
 public:
  TExif() { Reset(); }

  // Every text empty, every number 0, every flag false.
  void Reset();
  // Fills the fields from the JPEG file in the stream (read from position 0). A stream without
  // EXIF data leaves every field empty and ExifFound false; data cut short read as zeros.
  void ReadFromStream(TStream* stream);

  std::u16string Description;
  std::u16string Make;
  std::u16string Model;
  std::uint8_t Orientation;
  std::u16string OrientationText;
  std::u16string Copyright;
  // An APP1 segment with EXIF data was found.
  bool ExifFound;
  std::u16string DateTime;
  std::u16string DateTimeOriginal;
  std::u16string DateTimeDigitized;
  std::u16string Comment;
  std::u16string ExposureTime;
  std::u16string FocalLength;
  std::u16string FNumber;
  std::u16string ShutterSpeed;
  std::u16string Aperture;
  std::u16string MaxAperture;
  std::uint8_t ExposureProgram;
  std::u16string ExposureProgramText;
  std::int32_t ImageWidth;
  std::int32_t ImageHeight;
  std::int32_t XResolution;
  std::int32_t YResolution;
  std::uint8_t MeteringMode;
  std::u16string MeteringModeText;
  std::uint8_t LightSource;
  std::u16string LightSourceText;
  std::uint8_t Flash;
  std::u16string FlashText;
  std::int16_t ISOSpeed;
  std::u16string Software;
  std::u16string Artist;
  std::u16string CompressedBitsPerPixel;
  // The read-ahead stream, only while a read runs.
  TRef<TCachedReadStream> Stream;
  std::int32_t ExifIFDOffset;
  bool BigEndian;

 private:
  struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    // BYTE and SHORT values decoded from the first bytes of the field, others the whole field.
    std::uint32_t Value = 0;
    // The value field as one 32-bit number: the data offset from base when they lie outside.
    std::uint32_t Offset = 0;
    // Where the entry's data start: the value field itself or base + Value.
    std::int64_t DataPos = 0;
  };

  void ReadExif();
  bool FindExifSegment(std::int64_t& tiffBase);
  void ReadIFD0(std::int64_t pos, std::int32_t count);
  void ReadExifIFD(std::int64_t pos);

  // count bytes from pos; what lies beyond the stream's end reads as zeros.
  std::string ReadAt(std::int64_t pos, std::int32_t count);
  std::uint16_t Word(const std::uint8_t* p) const;
  std::uint32_t Long(const std::uint8_t* p) const;
  TEntry ReadEntry(std::int64_t pos);
  std::uint32_t ReadLongAt(std::int64_t pos);
  bool ReadText(const TEntry& entry, std::u16string& text);
  bool ReadComment(const TEntry& entry, std::u16string& text);
  std::u16string ReadRationalText(const TEntry& entry, bool decimal);
  std::u16string ReadShutterSpeed(const TEntry& entry);

  std::int64_t FBase = 0;
  std::int64_t FSize = 0;
};

}  // namespace kyv
