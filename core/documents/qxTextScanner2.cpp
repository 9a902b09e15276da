/*
 * Walks a stream of 8-bit, UTF-8 or UTF-16 text through a sliding window of raw bytes. The factory
 * picks a scanner from the first bytes; the caller then calls Reset, which fills the window at
 * TextStart, and moves on with the skip and position calls, which go through Fill when the window
 * does not reach far enough. The position is WindowStart + Cursor, so Fill replaces both together
 * with WindowSize and AtEnd. GetText cuts a byte range out without moving the cursor, from the
 * window when it holds the whole range and otherwise from the stream, and passes the bytes to the
 * DecodeText of the concrete class.
 */
#include "core/documents/qxTextScanner2.h"

#include <algorithm>
#include <limits>
#include <span>

#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxUTF8.h"
#include "core/text/qxUnicodeConverter.h"

namespace kyv {

namespace {

// Ranges cut out of the stream at or below this size never touch the heap.
constexpr std::int32_t LocalTextBuffer = 1025;

// A stream that keeps refusing the position it is given would otherwise be chased for ever;
// a sound stream settles on its second read.
constexpr int MaxSettleReads = 8;

// Widens byte by byte, which is right for ASCII class names.
std::u16string ClassText(const TRefObject* object) {
  std::string name = object->ClassName();
  return std::u16string(name.begin(), name.end());
}

// The bytes a read from start may deliver: count, cut at the stream's end when its size is known.
std::int32_t ReadableCount(TStream* stream, std::int64_t start, std::int32_t count) {
  std::int64_t size = stream->GetSize();
  if (size < 0) return count;
  // With size 10, start 8 and count 5 this gives 2; with start 12 the difference is -2 and becomes
  // 0. count must not be negative, since it is the upper bound of the clamp.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(size - start, 0, count));
}

}  // namespace

// ---- TTextScanner ----

TTextScanner::TTextScanner(TStream* stream, bool ownsStream, std::int64_t start)
    : Stream(stream), OwnsStream(ownsStream), TextStart(start) {}

void TTextScanner::Dispose() {
  if (OwnsStream) {
    TStream* stream = Stream;
    // Cleared before the release, so nothing that runs during it can reach the stream through this
    // object.
    Stream = nullptr;
    SafeFree(stream);
  }
  TRefObject::Dispose();
}

bool TTextScanner::GetAnsiText(std::int64_t start, std::int32_t count, std::string& text) {
  text.clear();
  std::u16string unicode;
  // Goes through UTF-16, so the class's own decoding decides what is valid; text stays empty when
  // it fails.
  if (!GetText(start, count, unicode)) return false;
  text = UTF16ToUTF8(unicode);
  return true;
}

bool TTextScanner::Skip(std::int64_t n) {
  std::int64_t old = GetPosition();
  std::int64_t target;
  if (__builtin_add_overflow(old, n, &target)) return false;
  SetPosition(target);
  // Fill moves an unreachable target to the nearest place it can settle on, so a different
  // position means the skip failed. In a 100-byte text at 90, Skip(20) asks for 110, settles on
  // 100, goes back to 90 and answers false, while Skip(10) lands on the end and succeeds.
  if (GetPosition() != target) {
    SetPosition(old);
    return false;
  }
  return true;
}

// ---- TBufferedScanner ----

std::int64_t TBufferedScanner::ReadAt64(std::int64_t position, std::uint8_t* buffer,
                                        std::int32_t count) {
  if (!Stream) return 0;
  Stream->SetPosition(position);
  std::int64_t reached = Stream->GetPosition();
  // A negative answer from Read becomes 0, because a negative result here means a shortfall in
  // position.
  if (reached == position) return std::max(0, Stream->Read(buffer, count, 0, count));
  // A stream that overshot has nothing sensible to offer at the position.
  if (reached > position) return 0;
  // A stream asked for 120 that stands at 100 gives -20, which Fill adds to its start to retry at
  // 100.
  return reached - position;
}

std::int32_t TBufferedScanner::ReadAt(std::int64_t position, std::uint8_t* buffer,
                                      std::int32_t start, std::int32_t count) {
  if (start < 0 || count <= 0) return 0;
  std::int64_t result = ReadAt64(position, buffer + start, count);
  // Limited before the cast: a shortfall of 3000000000 would otherwise wrap to the positive
  // 1294967296 and pass for bytes read.
  if (result < -std::numeric_limits<std::int32_t>::max())
    return -std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(result);
}

bool TBufferedScanner::Fill(std::int64_t position) {
  Cursor = 0;
  WindowStart = std::max(position, TextStart);
  if (Window.empty()) Window.resize(WindowCapacity);
  std::int64_t got = ReadAt64(WindowStart, Window.data(), WindowCapacity);
  for (int tries = 0; got < 0 && tries < MaxSettleReads; ++tries) {
    WindowStart = std::max<std::int64_t>(WindowStart + got, 0);
    got = ReadAt64(WindowStart, Window.data(), WindowCapacity);
  }
  if (got < 0) got = 0;
  if (got == 0 && Stream) {
    // Streams that may stand past their end (files) settle on the end all the same.
    std::int64_t size = Stream->GetSize();
    // The position must come back from past the end, since Skip compares it with its target. The
    // test against TextStart keeps a stream shorter than the mark from pulling the start in front
    // of the text.
    if (size >= TextStart && WindowStart > size) WindowStart = size;
  }
  WindowSize = static_cast<std::int32_t>(got);
  AtEnd = got == 0;
  return got > 0;
}

void TBufferedScanner::SetPosition(std::int64_t position) {
  // The upper bound is exclusive, so a position just behind the last byte refills. An empty window
  // contains no position and therefore refills for each one, which also works AtEnd out again.
  if (position >= WindowStart && position < WindowStart + WindowSize)
    Cursor = static_cast<std::int32_t>(position - WindowStart);
  else
    Fill(position);
}

bool TBufferedScanner::Reset() {
  Failed = false;
  return Fill(TextStart);
}

bool TBufferedScanner::GetText(std::int64_t start, std::int32_t count, std::u16string& text) {
  text.clear();
  if (count <= 0) return DecodeText(nullptr, 0, 0, text);
  // Comparing offsets avoids adding start and count, which could overflow. With a window of 500
  // bytes at 1000, start 1400 and count 100 compare 400 with 400 and use the window; count 101
  // compares 400 with 399 and reads the stream.
  if (start >= WindowStart && start - WindowStart <= WindowSize - count)
    return DecodeText(Window.data(), static_cast<std::int32_t>(start - WindowStart), count, text);
  if (!Stream || start < 0) return DecodeText(nullptr, 0, 0, text);

  // A count beyond the stream's end never sizes the buffer.
  count = ReadableCount(Stream, start, count);
  std::uint8_t local[LocalTextBuffer];
  std::vector<std::uint8_t> allocated;
  std::uint8_t* buffer = local;
  if (count > LocalTextBuffer) {
    allocated.resize(static_cast<std::size_t>(count));
    buffer = allocated.data();
  }
  // A short read decodes only the bytes that arrived. The read moves the stream's own position,
  // which does not disturb the window because ReadAt64 sets the position before each read.
  std::int32_t got = count > 0 ? std::max(0, ReadAt(start, buffer, 0, count)) : 0;
  return DecodeText(buffer, 0, got, text);
}

// ---- TAnsiScanner ----

template <bool Until>
bool TAnsiScanner::SkipBytes(const TByteCharSet& set) {
  if (AtEnd) return false;
  for (;;) {
    while (Cursor < WindowSize) {
      std::uint8_t b = Window[static_cast<std::size_t>(Cursor)];
      // Bytes from 128 up count as non-members, so they are passed over when looking for a member
      // and stop a run of members. This lets UTF-8 share the loop: all bytes of a multi-byte
      // character are 128 or more and cannot match an ASCII member.
      bool member = b < 128 && set.Contains(b);
      if (member == Until) return true;
      ++Cursor;
    }
    // Continues at the first byte not yet examined. After a false answer AtEnd stays set, and
    // further skips return at once until the position is set anew.
    if (!Fill(WindowStart + Cursor)) return false;
  }
}

bool TAnsiScanner::SkipUntilSet(const TByteCharSet& set) {
  return SkipBytes<true>(set);
}

bool TAnsiScanner::SkipWhileSet(const TByteCharSet& set) {
  return SkipBytes<false>(set);
}

std::uint8_t TAnsiScanner::PeekChar() {
  // Before the first fill AtEnd is still false, and the cursor test keeps the empty window from
  // being indexed. A zero byte in the text also answers 0, so only AtEnd tells the two apart.
  if (AtEnd || Cursor >= WindowSize) return 0;
  return Window[static_cast<std::size_t>(Cursor)];
}

bool TAnsiScanner::DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                              std::u16string& text) {
  text.clear();
  if (count <= 0) return true;
  text = AnsiTextToUnicode(std::string_view(reinterpret_cast<const char*>(buffer) + start,
                                            static_cast<std::size_t>(count)));
  return true;
}

// ---- TUTF8Scanner ----

bool TUTF8Scanner::GetAnsiText(std::int64_t start, std::int32_t count, std::string& text) {
  // The stream already holds UTF-8, so nothing is decoded or checked. Unlike GetText, a short
  // range is reported: with count 10 and 6 bytes left, text holds the 6 and the answer is false.
  text.clear();
  if (count <= 0) return true;
  if (!Stream || start < 0) return false;
  std::int32_t readable = ReadableCount(Stream, start, count);
  text.resize(static_cast<std::size_t>(readable));
  std::int32_t got =
      readable > 0
          ? std::max(0, ReadAt(start, reinterpret_cast<std::uint8_t*>(text.data()), 0, readable))
          : 0;
  text.resize(static_cast<std::size_t>(got));
  return got == count;
}

std::uint8_t TUTF8Scanner::PeekChar() {
  std::uint8_t b = TAnsiScanner::PeekChar();
  return b < 128 ? b : 255;
}

bool TUTF8Scanner::DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                              std::u16string& text) {
  text.clear();
  if (count <= 0) return true;
  // The span begins at buffer, not at buffer + start, because position and end are offsets from
  // buffer.
  std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(start) + count);
  std::int32_t position = start;
  const std::int32_t end = start + count;
  bool valid = UTF8ToUnicode(bytes, position, end, text);
  // Both tests are needed: a valid conversion that stops before end has left bytes over and is
  // reported as too little data. Failed then stays set until Reset.
  if (valid && position == end) return true;
  Failed = true;
  ErrorText = ClassText(this) + (valid ? u".GetText: Not Enought Data for Text Conversion"
                                       : u".GetText: Invalid Input Data Char");
  return false;
}

// ---- TUTF16Scanner ----

TUTF16Scanner::TUTF16Scanner(TStream* stream, bool ownsStream, std::int64_t start, bool bigEndian)
    : TBufferedScanner(stream, ownsStream, start), BigEndian(bigEndian) {}

// Two bytes must remain at offset; both callers check this first. Bytes 41 00 give 0x0041 in
// little-endian order and 0x4100 in big-endian order.
char16_t TUTF16Scanner::UnitAt(std::int32_t offset) const {
  std::uint8_t first = Window[static_cast<std::size_t>(offset)];
  std::uint8_t second = Window[static_cast<std::size_t>(offset) + 1];
  return BigEndian ? static_cast<char16_t>(first << 8 | second)
                   : static_cast<char16_t>(second << 8 | first);
}

template <bool Until>
bool TUTF16Scanner::SkipUnits(const TByteCharSet& set) {
  if (AtEnd) return false;
  for (;;) {
    while (WindowSize - Cursor >= 2) {
      char16_t unit = UnitAt(Cursor);
      bool member = unit < 128 && set.Contains(static_cast<std::uint8_t>(unit));
      if (member == Until) return true;
      // Steps keep the parity of the starting position, so a caller must set positions an even
      // distance from TextStart or the wrong bytes are paired.
      Cursor += 2;
    }
    // A single byte left in the window is read again as the first byte of the next one, which
    // brings a unit split between two reads together.
    if (!Fill(WindowStart + Cursor)) return false;
    if (WindowSize < 2) {
      // A lone trailing byte forms no unit: the text ends before it.
      AtEnd = true;
      return false;
    }
  }
}

bool TUTF16Scanner::SkipUntilSet(const TByteCharSet& set) {
  return SkipUnits<true>(set);
}

bool TUTF16Scanner::SkipWhileSet(const TByteCharSet& set) {
  return SkipUnits<false>(set);
}

std::uint8_t TUTF16Scanner::PeekChar() {
  if (AtEnd || WindowSize - Cursor < 2) return 0;
  char16_t unit = UnitAt(Cursor);
  return unit < 128 ? static_cast<std::uint8_t>(unit) : 255;
}

bool TUTF16Scanner::DecodeText(const std::uint8_t* buffer, std::int32_t start, std::int32_t count,
                               std::u16string& text) {
  text.clear();
  if (count <= 0) return true;
  // Half a unit cannot be decoded, so an odd count is refused before text is sized.
  if (count & 1) {
    ErrorText = ClassText(this) + u".GetText: Invalid Text Conversion Len";
    return false;
  }
  text.resize(static_cast<std::size_t>(count / 2));
  const std::uint8_t* p = buffer + start;
  for (std::size_t i = 0; i < text.size(); ++i, p += 2)
    text[i] = BigEndian ? static_cast<char16_t>(p[0] << 8 | p[1])
                        : static_cast<char16_t>(p[1] << 8 | p[0]);
  return true;
}

// ---- factory ----

TRef<TTextScanner> CreateTextScanner(TStream* stream, bool ownsStream) {
  if (!stream) return nullptr;
  stream->SetPosition(0);
  std::uint8_t mark[3] = {};
  std::int32_t n = stream->Read(mark, 3, 0, 3);
  // Checking n keeps a short stream from matching on bytes it did not deliver. A stream of EF BB
  // BF 41 gets TextStart 3, so Reset starts at 41.
  if (n == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
    return MakeRef<TUTF8Scanner>(stream, ownsStream, 3);
  if (n >= 2 && mark[0] == 0xFF && mark[1] == 0xFE)
    return MakeRef<TUTF16Scanner>(stream, ownsStream, 2, false);
  if (n >= 2 && mark[0] == 0xFE && mark[1] == 0xFF)
    return MakeRef<TUTF16Scanner>(stream, ownsStream, 2, true);
  // Without a mark the bytes just read belong to the text; TextStart 0 makes Reset read them
  // again.
  return MakeRef<TAnsiScanner>(stream, ownsStream, 0);
}

TTextScannerFactory TextScannerFactory = CreateTextScanner;

}  // namespace kyv
