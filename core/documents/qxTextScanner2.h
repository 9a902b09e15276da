// Forward readers of a text stream by character classes. A scanner detects the encoding from
// the byte-order mark, keeps a 32 KiB window of the stream, skips runs of characters that are
// (or are not) in an ASCII set, peeks at the current character and cuts byte ranges out as
// UTF-16 text, so that tokenisers can read large texts without loading them whole.
//
// Positions are byte positions in the stream, never character counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/text/qxByteString.h"

namespace kyv {

class TStream;

class TTextScanner : public TRefObject {
 public:
  // Not owning, the scanner uses the caller's stream without a reference of its own; owning,
  // it takes over the caller's reference and releases it in Dispose.
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  // Where the text begins: 3 after a UTF-8 mark, 2 after a UTF-16 mark, else 0.
  std::int64_t TextStart = 0;
  bool AtEnd = false;
  // Set by a failed conversion; ErrorText then says why.
  bool Failed = false;
  std::u16string ErrorText;

  // Owns: the scanner takes over the caller's reference.
  TTextScanner(TStream* stream, bool ownsStream, std::int64_t start);

  virtual std::int64_t GetPosition() = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // Clears Failed and fills the window at the start of the text; true when there is text.
  virtual bool Reset() = 0;
  // Only members below 128 can ever match: any other character neither stops SkipUntilSet nor
  // continues SkipWhileSet. False at the end of the text.
  virtual bool SkipUntilSet(const TByteCharSet& set) = 0;
  virtual bool SkipWhileSet(const TByteCharSet& set) = 0;
  // The byte range [start, start + count) decoded.
  virtual bool GetText(std::int64_t start, std::int32_t count, std::u16string& text) = 0;
  // The byte range as UTF-8.
  virtual bool GetAnsiText(std::int64_t start, std::int32_t count, std::string& text);
  // The current character when it is ASCII, 255 for any other, 0 at the end.
  virtual std::uint8_t PeekChar() = 0;
  // Moves n bytes on; false, leaving the position unchanged, when the end stops it.
  virtual bool Skip(std::int64_t n);

 protected:
  void Dispose() override;
};

class TBufferedScanner : public TTextScanner {
 public:
  static constexpr std::int32_t WindowCapacity = 32768;

  std::int64_t WindowStart = 0;
  // Allocated on the first fill.
  std::vector<std::uint8_t> Window;
  std::int32_t WindowSize = 0;
  std::int32_t Cursor = 0;

  using TTextScanner::TTextScanner;

  std::int64_t GetPosition() override { return WindowStart + Cursor; }
  void SetPosition(std::int64_t position) override;
  bool Reset() override;
  bool GetText(std::int64_t start, std::int32_t count, std::u16string& text) override;

  // Reads count bytes into buffer[start..] from the stream position: the bytes read (0 or
  // more), or, when the stream cannot stand at that position, the negative distance it fell
  // short by (−2147483647 when that does not fit in 32 bits).
  std::int32_t ReadAt(std::int64_t position, std::uint8_t* buffer, std::int32_t start,
                      std::int32_t count);
  // Refills the window at the position (never before the text start); a position past the
  // end settles on the end. True when bytes were read.
  bool Fill(std::int64_t position);

  virtual bool DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                          std::u16string& text) = 0;

 protected:
  // The exact 64-bit shortfall behind ReadAt.
  std::int64_t ReadAt64(std::int64_t position, std::uint8_t* buffer, std::int32_t count);
};

// 8-bit text in the system ANSI code page.
class TAnsiScanner : public TBufferedScanner {
 public:
  using TBufferedScanner::TBufferedScanner;

  bool SkipUntilSet(const TByteCharSet& set) override;
  bool SkipWhileSet(const TByteCharSet& set) override;
  // The current byte.
  std::uint8_t PeekChar() override;
  bool DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                  std::u16string& text) override;

 private:
  template <bool Until>
  bool SkipBytes(const TByteCharSet& set);
};

class TUTF8Scanner : public TAnsiScanner {
 public:
  using TAnsiScanner::TAnsiScanner;

  // The raw bytes of the range, read straight from the stream; true when all of them arrived.
  bool GetAnsiText(std::int64_t start, std::int32_t count, std::string& text) override;
  std::uint8_t PeekChar() override;
  bool DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                  std::u16string& text) override;
};

class TUTF16Scanner : public TBufferedScanner {
 public:
  bool BigEndian = false;

  // Owns: as TTextScanner.
  TUTF16Scanner(TStream* stream, bool ownsStream, std::int64_t start, bool bigEndian);

  bool SkipUntilSet(const TByteCharSet& set) override;
  bool SkipWhileSet(const TByteCharSet& set) override;
  std::uint8_t PeekChar() override;
  bool DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                  std::u16string& text) override;

 private:
  char16_t UnitAt(std::int32_t offset) const;
  template <bool Until>
  bool SkipUnits(const TByteCharSet& set);
};

// Picks the scanner by the byte-order mark (stream position 0). The scanner is not filled yet:
// callers call Reset first. A nil stream gives nil. Owns: the scanner takes over the caller's
// reference.
TRef<TTextScanner> CreateTextScanner(TStream* stream, bool ownsStream);

using TTextScannerFactory = TRef<TTextScanner> (*)(TStream* stream, bool ownsStream);
// CreateTextScanner from start-up on.
extern TTextScannerFactory TextScannerFactory;

}  // namespace kyv
