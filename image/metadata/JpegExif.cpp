/*
 * Reads the EXIF data of a JPEG stream into the plain fields of TExif and turns coded values into
 * English display texts. ReadFromStream clears the fields, wraps the stream in a read cache and
 * runs ReadExif, which locates the TIFF block, sets FBase and BigEndian, and then walks the first
 * directory and, if that points to one, the EXIF sub-directory. FBase and BigEndian must be set
 * before an entry is decoded, because offsets count from FBase and numbers follow the byte order
 * found there. All bytes come through ReadAt, which pads with zeros, so the decoders index their
 * buffers without checking lengths.
 */
#include "image/metadata/JpegExif.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/text/kvStringUtils.h"
#include "core/text/qxStringUtils.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// Only the first part of the file is searched for the EXIF segment; a few APP1 segments of
// other kinds (XMP) may stand before it.
constexpr std::int32_t SearchWindow = 2000;
// Bounds the walk in FindExifSegment, so a file made of endless foreign APP1 segments ends the
// search after 33 rounds.
constexpr std::int32_t MaxForeignApp1 = 32;
// Keeps a corrupt entry count from causing a huge allocation, and keeps the count well within the
// signed 32-bit size that ReadAt takes.
constexpr std::uint32_t MaxTextBytes = 10000;

// Tag numbers as they stand in the file. Both directories draw on this one list, and a tag that
// the directory being read has no case for is skipped.
enum : std::uint16_t {
  TagImageDescription = 0x010E,
  TagMake = 0x010F,
  TagModel = 0x0110,
  TagOrientation = 0x0112,
  TagXResolution = 0x011A,
  TagYResolution = 0x011B,
  TagSoftware = 0x0131,
  TagDateTime = 0x0132,
  TagArtist = 0x013B,
  TagCopyright = 0x8298,
  TagExposureTime = 0x829A,
  TagFNumber = 0x829D,
  TagExifIFDPointer = 0x8769,
  TagExposureProgram = 0x8822,
  TagISOSpeedRatings = 0x8827,
  TagDateTimeOriginal = 0x9003,
  TagDateTimeDigitized = 0x9004,
  TagCompressedBitsPerPixel = 0x9102,
  TagShutterSpeedValue = 0x9201,
  TagApertureValue = 0x9202,
  TagMaxApertureValue = 0x9205,
  TagMeteringMode = 0x9207,
  TagLightSource = 0x9208,
  TagFlash = 0x9209,
  TagFocalLength = 0x920A,
  TagUserComment = 0x9286,
  TagPixelXDimension = 0xA002,
  TagPixelYDimension = 0xA003,
};

// Bytes per element of a TIFF field type. ReadEntry multiplies this by the count to decide whether
// the data fit into the entry itself.
std::uint32_t TypeSize(std::uint16_t type) {
  switch (type) {
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:  // BYTE, ASCII, SBYTE, UNDEFINED and unknown types
      return 1;
  }
}

// Widens byte by byte, which is right for 7-bit text only; the callers pass the literals below or
// digits they formatted themselves.
std::u16string Ascii(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// The file's values start at 1 and the table at 0, so 6 picks names[5], "Rotated 90 right". The
// range check must come before the table access, since 0 would otherwise wrap around to a huge
// index.
std::u16string OrientationName(std::uint32_t v) {
  static constexpr const char* names[] = {"Normal",
                                          "Mirrored",
                                          "Rotated 180",
                                          "Rotated 180, mirrored",
                                          "Rotated 90 left, mirrored",
                                          "Rotated 90 right",
                                          "Rotated 90 right, mirrored",
                                          "Rotated 90 left"};
  return Ascii(v >= 1 && v <= 8 ? names[v - 1] : "Unknown");
}

std::u16string ExposureProgramName(std::uint32_t v) {
  static constexpr const char* names[] = {
      "Manual Control",   "Normal Program", "Aperture Priority", "Shutter Priority",
      "Creative Program", "Action Program", "Portrait Mode",     "Landscape Mode"};
  return Ascii(v >= 1 && v <= 8 ? names[v - 1] : "Unknown");
}

// Only 1 to 6 lie in the table; 255 is a separate code far outside it, and 0 falls to "Unknown".
std::u16string MeteringModeName(std::uint32_t v) {
  static constexpr const char* names[] = {
      "Average", "Center Weighted Average", "Spot", "Multi Spot", "Pattern", "Partial"};
  if (v >= 1 && v <= 6) return Ascii(names[v - 1]);
  return Ascii(v == 255 ? "Other" : "Unknown");
}

std::u16string LightSourceName(std::uint32_t v) {
  switch (v) {
    case 1:
      return u"Daylight";
    case 2:
      return u"Flourescent";
    case 3:
      return u"Tungsten";
    case 10:
      return u"Flash";
    case 17:
      return u"Standard Light A";
    case 18:
      return u"Standard Light B";
    case 19:
      return u"Standard Light C";
    case 20:
      return u"D55";
    case 21:
      return u"D65";
    case 22:
      return u"D75";
    case 255:
      return u"Other";
    default:
      return u"Unknown";
  }
}

std::u16string FlashName(std::uint32_t v) {
  switch (v) {
    case 1:
      return u"Flash";
    case 5:
      return u"Flash No Strobe";
    case 7:
      return u"Flash Strobe";
    case 25:
      return u"Flash (Auto)";
    default:
      return u"No Flash";
  }
}

std::span<const std::uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The zeros are dropped first because EXIF strings end in a zero byte that would otherwise become
// part of the text. Input that is empty or all zeros gives an empty text without any conversion.
std::u16string ExifBytesToText(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  if (n == 0) return {};
  std::u16string text;
  // UTF-8 goes first because it can be checked: text in an ANSI code page with accented letters is
  // seldom valid UTF-8, while plain ASCII reads the same either way.
  if (TryUTF8BufferToUTF16(bytes, 0, static_cast<std::int32_t>(n), text)) return text;
  return MultiByteToUnicode(bytes, 0, static_cast<std::int32_t>(n), 0);
}

// The constructor relies on this, as the public number and flag fields have no initialisers of
// their own. A new field needs a line here too, or a second read would keep the value of the file
// before.
void TExif::Reset() {
  Description.clear();
  Make.clear();
  Model.clear();
  Orientation = 0;
  OrientationText.clear();
  Copyright.clear();
  ExifFound = false;
  DateTime.clear();
  DateTimeOriginal.clear();
  DateTimeDigitized.clear();
  Comment.clear();
  ExposureTime.clear();
  FocalLength.clear();
  FNumber.clear();
  ShutterSpeed.clear();
  Aperture.clear();
  MaxAperture.clear();
  ExposureProgram = 0;
  ExposureProgramText.clear();
  ImageWidth = 0;
  ImageHeight = 0;
  XResolution = 0;
  YResolution = 0;
  MeteringMode = 0;
  MeteringModeText.clear();
  LightSource = 0;
  LightSourceText.clear();
  Flash = 0;
  FlashText.clear();
  ISOSpeed = 0;
  Software.clear();
  Artist.clear();
  CompressedBitsPerPixel.clear();
  ExifIFDOffset = 0;
  BigEndian = false;
}

void TExif::ReadFromStream(TStream* stream) {
  Reset();
  if (!stream) return;
  Stream = MakeRef<TCachedReadStream>(stream, false, 1024);
  // Drops the cached stream on each way out, including exceptions that the handler below does not
  // catch.
  struct TReleaseStream {
    TExif* Self;
    ~TReleaseStream() { Self->Stream.Reset(); }
  } release{this};
  // A negative size becomes 0, and ReadAt then answers zeros for each position.
  FSize = std::max<std::int64_t>(Stream->GetSize(), 0);
  try {
    ReadExif();
  } catch (const EStreamError&) {
    // The read cache holds at most 512 MB: data beyond it count as missing, like data beyond
    // the end of the file.
  }
}

// The result has count bytes whatever happens, zero-filled beforehand, so callers may index it
// freely. A position outside the stream never reaches the stream at all.
std::string TExif::ReadAt(std::int64_t pos, std::int32_t count) {
  std::string bytes(static_cast<std::size_t>(std::max(count, 0)), '\0');
  if (count <= 0 || pos < 0 || pos >= FSize) return bytes;
  Stream->SetPosition(pos);
  Stream->ReadData(bytes.data(), count, count);
  return bytes;
}

// Bytes 01 12 give 0x0112 in a big-endian file and 0x1201 in a little-endian one.
std::uint16_t TExif::Word(const std::uint8_t* p) const {
  return BigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                   : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Each byte is widened to unsigned before the shift; a promoted signed int would run into its sign
// bit at 24 places.
std::uint32_t TExif::Long(const std::uint8_t* p) const {
  return BigEndian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | p[3]
                   : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[1]} << 8 | p[0];
}

// On success tiffBase is the position of the byte order mark, from which all TIFF offsets count:
// 10 bytes after the segment's start, made up of marker (2), length (2), "Exif" and two zeros (6).
bool TExif::FindExifSegment(std::int64_t& tiffBase) {
  if (ReadAt(0, 2) != "\xFF\xD8") return false;
  std::int64_t pos = 2;
  std::string header = ReadAt(pos, 9);
  // A JFIF APP0 segment of the usual 16 bytes is followed by the next segment at 20.
  if (header[0] == '\xFF' && header[1] == '\xE0') {
    pos = 20;
    header = ReadAt(pos, 9);
  }
  for (std::int32_t round = 0; round <= MaxForeignApp1; ++round) {
    // Something other than APP1 stands here, so its length is not followed; the bytes after the 9
    // already read are scanned for the next FF E1 pair. Such a pair may be chance data, which is
    // why the identifier is still checked below.
    if (header[0] != '\xFF' || header[1] != '\xE1') {
      const std::int64_t from = pos + 9;
      const auto window =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(FSize - from, 0, SearchWindow));
      const std::string bytes = ReadAt(from, window);
      std::int32_t hit = -1;
      for (std::int32_t i = 0; i + 2 < window; ++i) {
        if (bytes[static_cast<std::size_t>(i)] == '\xFF' &&
            bytes[static_cast<std::size_t>(i) + 1] == '\xE1') {
          hit = i;
          break;
        }
      }
      if (hit < 0) return false;
      pos = from + hit;
      header = ReadAt(pos, 9);
    }
    // Only an APP1 with the "Exif" identifier and its two zero bytes holds TIFF data; others
    // (XMP, for one) are stepped over.
    if (header.compare(4, 5, std::string_view("Exif\0", 5)) == 0 && ReadAt(pos + 9, 1)[0] == 0) {
      tiffBase = pos + 10;
      return true;
    }
    // Segment lengths are big-endian in JPEG whatever byte order the TIFF block uses, so Word must
    // not be used here.
    const std::int64_t length =
        static_cast<std::uint8_t>(header[2]) << 8 | static_cast<std::uint8_t>(header[3]);
    // The length counts its own two bytes but not the marker: 0x0010 moves 18 bytes on. Taking at
    // least 2 keeps a length of 0 or 1 from pointing back into the segment's own header.
    pos += 2 + std::max<std::int64_t>(length, 2);
    if (pos >= FSize) return false;
    header = ReadAt(pos, 9);
  }
  return false;
}

// Without an EXIF segment the fields stay as Reset left them. The sub-directory comes last because
// its offset is only known once the first directory has been read.
void TExif::ReadExif() {
  std::int64_t base = 0;
  if (!FindExifSegment(base)) return;
  ExifFound = true;
  FBase = base;
  // The pad byte, the byte order, 42, the first directory's offset and the entry count that
  // follows a directory at the usual offset 8.
  const std::string header = ReadAt(base - 1, 11);
  const auto* h = reinterpret_cast<const std::uint8_t*>(header.data());
  // This must precede the Long and Word calls below, which depend on it. Any mark other than "MM"
  // counts as little-endian.
  BigEndian = h[1] == 'M' && h[2] == 'M';
  const std::uint32_t ifd0 = Long(h + 5);
  std::int32_t count = Word(h + 9);
  // The directory starts 8 bytes after base and its entries follow the 2-byte count. A different
  // offset, say 26, puts the count at base + 26 and the entries at base + 28.
  std::int64_t entries = base + 10;
  if (ifd0 != 8) {
    const std::string c = ReadAt(base + ifd0, 2);
    count = Word(reinterpret_cast<const std::uint8_t*>(c.data()));
    entries = base + ifd0 + 2;
  }
  // A count of 0 is replaced by an upper limit; the loop in ReadIFD0 still ends at the first zero
  // tag or at the end of the file.
  if (count == 0) count = 100;
  ReadIFD0(entries, count);
  // The offset is kept in a signed field, so it is turned back to unsigned here; offsets of 2 GB
  // and more would otherwise point before base.
  if (ExifIFDOffset != 0) ReadExifIFD(base + static_cast<std::uint32_t>(ExifIFDOffset));
}

// An entry is 12 bytes: tag (2), type (2), count (4), value or offset (4).
TExif::TEntry TExif::ReadEntry(std::int64_t pos) {
  const std::string bytes = ReadAt(pos, 12);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  TEntry e;
  e.Tag = Word(b);
  e.Type = Word(b + 2);
  e.Count = Long(b + 4);
  e.Offset = Long(b + 8);
  // Short values sit at the start of the field, so the whole field cannot stand in for them: a
  // big-endian SHORT 6 is stored as 00 06 00 00, which is 0x00060000 as a LONG but 6 when the
  // first two bytes are read.
  e.Value = e.Type == 1 ? b[8] : e.Type == 3 ? Word(b + 8) : e.Offset;
  // Computed in 64 bits, since 8 times a large count would wrap in 32 bits and could pass for data
  // that fit the field.
  const std::uint64_t dataSize = std::uint64_t{TypeSize(e.Type)} * e.Count;
  // Up to 4 bytes are stored in the entry itself: an ASCII text with count 4 is read at pos + 8,
  // one with count 5 at FBase + Offset.
  e.DataPos = dataSize <= 4 ? pos + 8 : FBase + e.Offset;
  return e;
}

std::uint32_t TExif::ReadLongAt(std::int64_t pos) {
  const std::string bytes = ReadAt(pos, 4);
  return Long(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// False means the text is too long, and then the caller's field keeps its value. The stream
// position is put back afterwards, so reading a text does not move it.
bool TExif::ReadText(const TEntry& entry, std::u16string& text) {
  if (entry.Count > MaxTextBytes) return false;
  const std::int64_t saved = Stream->GetPosition();
  const std::string bytes = ReadAt(entry.DataPos, static_cast<std::int32_t>(entry.Count));
  Stream->SetPosition(saved);
  text = TrimRightControls(ExifBytesToText(BytesOf(bytes)));
  return true;
}

// Works on the decoded text, where the 8 code bytes "ASCII" and three zeros became 8 characters:
// "ASCII\0\0\0Hello" gives "Hello".
bool TExif::ReadComment(const TEntry& entry, std::u16string& text) {
  std::u16string s;
  if (!ReadText(entry, s)) return false;
  // The first 8 bytes name the character code; an "ASCII" code with nothing after it (the
  // zeros and blanks of an empty comment are already trimmed) is an empty comment.
  if (s.size() >= 5 && s.compare(0, 5, u"ASCII") == 0)
    s = TrimBlanks(s.size() > 8 ? std::u16string_view(s).substr(8) : std::u16string_view());
  text = TrimRightControls(s);
  return true;
}

// A rational takes 8 bytes, numerator then denominator, and so never fits the entry; Offset is
// used directly instead of DataPos.
std::u16string TExif::ReadRationalText(const TEntry& entry, bool decimal) {
  const std::string bytes = ReadAt(FBase + entry.Offset, 8);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint32_t num = Long(b);
  std::uint32_t den = Long(b + 4);
  // No value can be shown for a zero denominator.
  if (den == 0) return {};
  if (decimal) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(num) / den);
    std::string s = text;
    // At most one zero goes, so one decimal always remains: 28/10 prints as 2.80 and becomes
    // "2.8", while 4/1 becomes "4.0".
    if (!s.empty() && s.back() == '0') s.pop_back();
    return Ascii(s);
  }
  if (den == 1000000) return u"0";
  // Reduces to a unit fraction only where the numerator divides the denominator: 10/1250 becomes
  // "1/125", but 3/10 stays. The test for 0 guards the remainder against a division by zero.
  if (num != 0 && den % num == 0) {
    den /= num;
    num = 1;
  }
  return Ascii(std::to_string(num) + "/" + std::to_string(den));
}

// The stored value is the base-2 logarithm of the reciprocal exposure time: 7/1 gives 2^7 and so
// "1/128 seconds".
std::u16string TExif::ReadShutterSpeed(const TEntry& entry) {
  const std::string bytes = ReadAt(FBase + entry.Offset, 8);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint32_t num = Long(b);
  const std::uint32_t den = Long(b + 4);
  if (den == 0) return {};
  // The APEX value is signed, but read unsigned: negative values (long exposures) end up
  // large and read as one second.
  const auto x = static_cast<float>(static_cast<double>(num) / den);
  if (x > 16000 && x < 65535) return {};
  if (x > 16000) return u"1 seconds";
  // 2^16000 still fits the extended type.
  const long double speed = std::pow(2.0L, static_cast<long double>(x));
  // Up to 4,817 digits; the largest value of the type takes 4,933.
  std::array<char, 4940> digits;
  // A precision of 0 rounds to a whole number, so a value of 6.9 (about 119.4) shows as 119.
  const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), speed,
                               std::chars_format::fixed, 0);
  return u"1/" + Ascii(std::string(digits.data(), r.ptr)) + u" seconds";
}

void TExif::ReadIFD0(std::int64_t pos, std::int32_t count) {
  // The count comes from the file and may be far too large, so the end of the file also stops the
  // loop.
  for (std::int32_t i = 0; i < count && pos < FSize; ++i, pos += 12) {
    const TEntry e = ReadEntry(pos);
    // Zeros read past the data also look like tag 0, so this ends the walk when ReadExif has put
    // its limit in place of a missing count.
    if (e.Tag == 0) break;
    switch (e.Tag) {
      case TagImageDescription:
        ReadText(e, Description);
        break;
      case TagMake:
        ReadText(e, Make);
        break;
      case TagModel:
        ReadText(e, Model);
        break;
      case TagSoftware:
        ReadText(e, Software);
        break;
      case TagDateTime:
        ReadText(e, DateTime);
        break;
      case TagArtist:
        ReadText(e, Artist);
        break;
      case TagCopyright:
        ReadText(e, Copyright);
        break;
      case TagOrientation:
        Orientation = static_cast<std::uint8_t>(e.Value);
        OrientationText = OrientationName(e.Value);
        break;
      case TagXResolution:
        // Reads the first half of the rational, its numerator: 72/1 gives 72.
        XResolution = static_cast<std::int32_t>(ReadLongAt(FBase + e.Offset));
        break;
      case TagYResolution:
        YResolution = static_cast<std::int32_t>(ReadLongAt(FBase + e.Offset));
        break;
      case TagExifIFDPointer:
        // Only noted here; ReadExif follows it after this directory is finished.
        ExifIFDOffset = static_cast<std::int32_t>(e.Value);
        break;
      case TagUserComment:
        if (Comment.empty()) ReadComment(e, Comment);
        break;
      default:
        break;
    }
  }
}

// Here the count stands in front of the entries at pos, and a count of 0 means no entries, unlike
// in the first directory.
void TExif::ReadExifIFD(std::int64_t pos) {
  const std::string c = ReadAt(pos, 2);
  const std::int32_t count = Word(reinterpret_cast<const std::uint8_t*>(c.data()));
  pos += 2;
  for (std::int32_t i = 0; i < count && pos < FSize; ++i, pos += 12) {
    const TEntry e = ReadEntry(pos);
    if (e.Tag == 0) break;
    switch (e.Tag) {
      case TagExposureTime: {
        const std::u16string f = ReadRationalText(e, false);
        // The unit is added to a non-empty text only, so a zero denominator leaves the field empty
        // instead of showing a bare unit.
        ExposureTime = f.empty() ? f : f + u" seconds";
        break;
      }
      case TagFocalLength: {
        const std::u16string f = ReadRationalText(e, false);
        FocalLength = f.empty() ? f : f + u" mm";
        break;
      }
      case TagFNumber:
        FNumber = ReadRationalText(e, true);
        break;
      case TagApertureValue:
        Aperture = ReadRationalText(e, true);
        break;
      case TagMaxApertureValue:
        MaxAperture = ReadRationalText(e, true);
        break;
      case TagCompressedBitsPerPixel:
        CompressedBitsPerPixel = ReadRationalText(e, true);
        break;
      case TagShutterSpeedValue:
        ShutterSpeed = ReadShutterSpeed(e);
        break;
      case TagExposureProgram:
        ExposureProgram = static_cast<std::uint8_t>(e.Value);
        ExposureProgramText = ExposureProgramName(e.Value);
        break;
      case TagISOSpeedRatings:
        ISOSpeed = static_cast<std::int16_t>(e.Value);
        break;
      case TagDateTimeOriginal:
        ReadText(e, DateTimeOriginal);
        break;
      case TagDateTimeDigitized:
        ReadText(e, DateTimeDigitized);
        break;
      case TagMeteringMode:
        MeteringMode = static_cast<std::uint8_t>(e.Value);
        MeteringModeText = MeteringModeName(e.Value);
        break;
      case TagLightSource:
        LightSource = static_cast<std::uint8_t>(e.Value);
        LightSourceText = LightSourceName(e.Value);
        break;
      case TagFlash:
        Flash = static_cast<std::uint8_t>(e.Value);
        FlashText = FlashName(e.Value);
        break;
      case TagUserComment:
        // Replaces a comment found in the first directory, unless this one is too long to read.
        ReadComment(e, Comment);
        break;
      case TagPixelXDimension:
        // The dimension may be stored as SHORT or LONG; Value is already decoded for both.
        ImageWidth = static_cast<std::int32_t>(e.Value);
        break;
      case TagPixelYDimension:
        ImageHeight = static_cast<std::int32_t>(e.Value);
        break;
      default:
        break;
    }
  }
}

}  // namespace kyv
