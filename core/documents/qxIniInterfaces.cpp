/*
 * Encodes text as UTF-8 into a growing memory buffer. The write methods fill Buffer from Used up
 * to Capacity and call Grow when room runs out, so a long text goes out in pieces. Finish cuts the
 * buffer to the bytes written, and TakeText finishes before it hands the text over and empties the
 * saver.
 */
#include "core/documents/qxIniInterfaces.h"

#include <algorithm>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

constexpr std::int32_t IndentBlockSize = 96;
constexpr char IndentBlock[IndentBlockSize + 1] =
    "                                                                                              "
    "  ";
static_assert(sizeof(IndentBlock) == IndentBlockSize + 1);

}  // namespace

void TTextSaver::Dispose() {
  Finish();
  TRefObject::Dispose();
}

void TTextSaver::WriteItem(TTextWriter* item) {
  item->Save(this);
}

void TTextSaver::WriteBOM() {
  WriteLiteral("\xEF\xBB\xBF");
}

// Writes blocks of at most 96 spaces: 200 gives 96, 96 and 8. Zero or a negative n writes nothing.
void TTextSaver::WriteIndent(std::int32_t n) {
  while (n > 0) {
    std::int32_t piece = std::min(n, IndentBlockSize);
    WriteLiteral(std::string_view(IndentBlock, piece));
    n -= piece;
  }
}

// start counts from 1 in UTF-16 units, and count is cut to what remains: 5 units, start 4 and
// count 10 write 2.
void TTextSaver::WriteString(std::u16string_view text, std::int32_t start, std::int32_t count) {
  if (start < 1) start = 1;
  std::int32_t length = static_cast<std::int32_t>(text.size());
  if (start > length) return;
  count = std::min(count, length - start + 1);
  while (count > 0) {
    if (Used >= Capacity) Grow();
    KYV_ASSERT(Used <= Capacity, "");
    std::int32_t position = Used;
    std::int32_t done = EncodeUTF8Buffer(text, start, count, std::span(Buffer.data(), Capacity),
                                         position, Capacity);
    if (done == 0) {
      // The next character needs more bytes than are left.
      Grow();
      done = EncodeUTF8Buffer(text, start, count, std::span(Buffer.data(), Capacity), position,
                              Capacity);
      KYV_ASSERT(done > 0, "");
    }
    Used = position;
    start += done;
    count -= done;
  }
}

// NewLine is virtual, so a derived saver's own line end is used here too.
void TTextSaver::WriteLine(std::u16string_view text) {
  WriteString(text, 1, static_cast<std::int32_t>(text.size()));
  NewLine();
}

void TTextSaver::NewLine() {
  WriteLiteral("\r\n");
}

// Unlike in WriteString, start counts from 0.
void TTextSaver::WriteBytes(std::span<const std::uint8_t> bytes, std::int32_t start,
                            std::int32_t count) {
  if (start < 0) start = 0;
  std::int32_t length = static_cast<std::int32_t>(bytes.size());
  if (start >= length) return;
  count = std::min(count, length - start);
  while (count > 0) {
    if (Used >= Capacity) Grow();
    std::int32_t piece = std::min(count, Capacity - Used);
    KYV_ASSERT(piece > 0 && Used <= Capacity, "");
    std::memcpy(Buffer.data() + Used, bytes.data() + start, piece);
    Used += piece;
    start += piece;
    count -= piece;
  }
}

// Resizing keeps the bytes already written but may move them, so callers must take Buffer.data()
// anew afterwards.
void TBytesTextSaver::Grow() {
  // A text beyond 1 GiB cannot double inside 32-bit sizes.
  KYV_ASSERT(Capacity < 0x40000000, "Text too large");
  std::int32_t capacity = Capacity == 0 ? 4096 : Capacity * 2;
  Buffer.resize(capacity);
  Capacity = capacity;
}

void TBytesTextSaver::Finish() {
  // A second Finish (the one Dispose runs) keeps the finished text.
  if (Capacity == 0) return;
  // From here Buffer.size() is the text length, and the zero Capacity marks the text as finished.
  Buffer.resize(Used);
  Used = 0;
  Capacity = 0;
}

TByteString TBytesTextSaver::TakeText() {
  Finish();
  TByteString text(std::span<const std::uint8_t>(Buffer.data(), Buffer.size()));
  Buffer.clear();
  Buffer.shrink_to_fit();
  return text;
}

}  // namespace kyv
