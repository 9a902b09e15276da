/*
 * Loads the IPTC datasets of a JPEG file into sections, one per record number, and answers queries
 * on them as texts, lists, dates and codes. LoadFromJPEG looks for the first IPTC block and passes
 * its data to LoadFromStream, which empties the sections and has ReadDatasets append one tag per
 * dataset. Tags keep raw bytes and decode them when asked, using the UTF8Encoded flag they reach
 * through their section and its owner. Each section also tracks whether it changed and whether its
 * tags are known to be in ascending order, which lets Find stop early.
 */
#include "image/metadata/ZavkExifIPTC.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "core/text/kvStringUtils.h"
#include "core/text/qxStringUtils.h"
#include "image/metadata/ZavkExifJpegUtils.h"

namespace kyv {

namespace {

constexpr win::UINT CodePageUTF8 = 65001;
constexpr win::UINT CodePageAnsi = 0;

std::string FormatWithNumber(const char* pattern, std::int32_t n) {
  std::string s = pattern;
  std::size_t at = s.find("%d");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(n));
  return s;
}

std::u16string DigitsText(const std::string& digits) {
  return std::u16string(digits.begin(), digits.end());
}

// Datasets that hold big-endian binary numbers instead of characters; TIPTCTag::AsString prints
// these as digits.
bool IsNumericDataset(std::uint8_t record, std::uint8_t dataset) {
  if (record == 1)
    return dataset == 0 || dataset == 20 || dataset == 22 || dataset == 120 || dataset == 122;
  return record == 2 && dataset == 0;
}

// Days from 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day falls at its very end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 is the day number of 1 January 1970 in this
  // count, so that date gives 0.
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(std::int32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked.
std::int32_t DaysInMonth(std::int32_t y, std::int32_t m) {
  static constexpr std::int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// A start past the end gives an empty view, where substr would throw; a date text that is too
// short thus yields no number instead of an exception.
std::u16string_view Slice(std::u16string_view text, std::size_t pos, std::size_t count) {
  return pos >= text.size() ? std::u16string_view() : text.substr(pos, count);
}

}  // namespace

// TIPTCTag

void TIPTCTag::LoadData(std::int32_t size, TStream* stream) {
  size = std::max(size, 0);
  Data.assign(static_cast<std::size_t>(size), 0);
  if (size > 0) stream->ReadData(Data.data(), size, size);
  DataSize = size;
  if (Section) Section->Modified = true;
}

// The flag is looked up at each call, so tags loaded before the dataset that switches to UTF-8 are
// decoded as UTF-8 too.
std::u16string TIPTCTag::DecodeText() const {
  const bool utf8 = Section && Section->Owner && Section->Owner->UTF8Encoded;
  return MultiByteToUnicode(std::span<const std::uint8_t>(Data.data(), Data.size()), 0, DataSize,
                            utf8 ? CodePageUTF8 : CodePageAnsi);
}

std::u16string TIPTCTag::AsString() const {
  if (Section && IsNumericDataset(Section->ID, ID)) {
    // Bytes 01 02 give "258". Four bytes are taken as signed, so FF FF FF FF gives "-1"; other
    // sizes are decoded as text.
    switch (DataSize) {
      case 1:
        return DigitsText(std::to_string(Data[0]));
      case 2:
        return DigitsText(std::to_string(Data[0] << 8 | Data[1]));
      case 4:
        return DigitsText(std::to_string(
            static_cast<std::int32_t>(std::uint32_t{Data[0]} << 24 | std::uint32_t{Data[1]} << 16 |
                                      std::uint32_t{Data[2]} << 8 | std::uint32_t{Data[3]})));
      default:
        break;
    }
  }
  return DecodeText();
}

void TIPTCTag::Dispose() {
  // A tag still attached takes itself out of its section's list, which would otherwise keep an
  // entry for a disposed tag.
  if (Section) {
    Section->Tags->Remove(this);
    Section = nullptr;
  }
  TRefObject::Dispose();
}

// TEnumerator1

bool TEnumerator1::MoveNext() {
  if (Index + 1 >= Section->Count()) return false;
  ++Index;
  return true;
}

TIPTCTag* TEnumerator1::GetCurrent() const {
  return Section->Tag(Index);
}

// TIPTCSection

TIPTCSection::TIPTCSection(TIPTCData* owner, std::uint8_t id)
    : ID(id), Owner(owner), Tags(MakeRef<TList>()) {}

// The tags go first because Clear needs the list; after the reset Clear returns at once.
void TIPTCSection::Dispose() {
  Clear();
  Tags.Reset();
  TRefObject::Dispose();
}

TIPTCTag* TIPTCSection::Add(std::uint8_t dataset) {
  return Insert(Count(), dataset);
}

TIPTCTag* TIPTCSection::Insert(std::int32_t index, std::uint8_t dataset) {
  if (index < 0 || index > Count()) AssertFailed("", __FILE__, 767);
  // The flag is only ever lowered here: dataset 25 placed after 80 breaks the order, while equal
  // numbers next to each other keep it.
  if ((index > 0 && dataset < Tag(index - 1)->ID) || (index < Count() && dataset > Tag(index)->ID))
    DefinitelySorted = false;
  auto* tag = new TIPTCTag(this, dataset);
  if (!Tags->Insert(index, tag)) {
    // Detached first, so that its Dispose does not look for it in a list it never entered.
    tag->Section = nullptr;
    tag->Free();
    throw EInvalidIPTCData("Too many IPTC datasets");
  }
  Modified = true;
  return tag;
}

void TIPTCSection::Delete(std::int32_t index) {
  TIPTCTag* tag = Tag(index);
  if (!tag) return;
  Tags->Delete(index);
  // The tag has already left the list, and without a section Dispose skips its own removal.
  tag->Section = nullptr;
  tag->Free();
  Modified = true;
  // One tag or none is in order by itself. With more left the flag stays as it was, which at worst
  // makes Find search the whole section.
  if (Count() <= 1) DefinitelySorted = true;
}

void TIPTCSection::Clear() {
  if (!Tags) return;
  // Runs from the end, so that a deletion does not shift the tags still to be visited.
  for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

TIPTCTag* TIPTCSection::Find(std::uint8_t dataset) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    TIPTCTag* tag = Tag(i);
    if (tag->ID == dataset) return tag;
    // In a sorted section a larger number means the dataset cannot follow. Without the flag the
    // whole section must be searched.
    if (DefinitelySorted && tag->ID > dataset) break;
  }
  return nullptr;
}

std::u16string TIPTCSection::GetString(std::uint8_t dataset) const {
  TIPTCTag* tag = Find(dataset);
  return tag ? tag->DecodeText() : std::u16string();
}

TStringDynArray TIPTCSection::GetValues(std::uint8_t dataset) const {
  TStringDynArray values;
  for (std::int32_t i = 0; i < Count(); ++i)
    if (Tag(i)->ID == dataset) values.push_back(Tag(i)->AsString());
  return values;
}

void TIPTCSection::AddValuesTo(TStringsHolder& dest, std::uint8_t dataset) const {
  for (const std::u16string& s : GetValues(dataset)) dest.Add(s);
}

void TIPTCSection::AddPairsTo(std::uint8_t namesDataset, std::uint8_t valuesDataset,
                              TStringsHolder& dest) const {
  // Pairs the values by position and fills the shorter list with empty texts: names A and B with
  // the single value X give "A=X" and "B=".
  TStringDynArray names = GetValues(namesDataset);
  TStringDynArray values = GetValues(valuesDataset);
  const std::size_t n = std::max(names.size(), values.size());
  names.resize(n);
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) dest.Add(names[i] + u"=" + values[i]);
}

TIPTCPriority TIPTCSection::GetPriority(std::uint8_t dataset) const {
  // The position of the character is the enum value: '8' gives 1, '1' gives 8, '9' gives 9 and '0'
  // gives 10. The length is passed explicitly because the table begins with a zero byte, at which
  // it would otherwise end.
  static constexpr std::string_view table(
      "\0"
      "87654321"
      "90",
      11);
  TIPTCTag* tag = Find(dataset);
  if (!tag || tag->DataSize != 1) return ipTagMissing;
  std::size_t at = table.find(static_cast<char>(tag->Data[0]));
  return at == std::string_view::npos ? ipTagMissing : static_cast<TIPTCPriority>(at);
}

// TIPTCData

TIPTCData::TIPTCData() {
  // Record numbers start at 1 and the array at 0, so Sections[1] holds record 2.
  for (std::size_t i = 0; i < Sections.size(); ++i)
    Sections[i] = MakeRef<TIPTCSection>(this, static_cast<std::uint8_t>(i + 1));
}

void TIPTCData::Dispose() {
  for (auto& section : Sections) section.Reset();
  TRefObject::Dispose();
}

void TIPTCData::Clear() {
  for (auto& section : Sections) section->Clear();
}

bool TIPTCData::IsEmpty() const {
  return std::all_of(Sections.begin(), Sections.end(),
                     [](const TRef<TIPTCSection>& s) { return s->Count() == 0; });
}

// Only the first IPTC block counts. When there is none, or when loading fails halfway, the final
// Clear also removes the tags read so far.
void TIPTCData::LoadFromJPEG(TStream* stream) {
  try {
    auto parser = JPEGHeader(stream, JPEGMarkers({0xED}), false);
    while (parser->MoveNext()) {
      auto segment = parser->GetCurrent();
      auto blocks = segment->GetEnumerator();
      while (blocks->MoveNext()) {
        auto block = blocks->GetCurrent();
        if (block->IsIPTCBlock()) {
          LoadFromStream(block->GetData());
          return;
        }
      }
    }
  } catch (...) {
    // Whatever went wrong, the picture simply has no IPTC data.
  }
  Clear();
}

void TIPTCData::LoadFromStream(TStream* stream) {
  Clear();
  const bool saved = UTF8Encoded;
  // Set before reading, because a dataset can only switch the flag on; a value left from the
  // previous file would otherwise remain.
  UTF8Encoded = AlwaysAssumeUTF8Encoding;
  // Runs after success and failure alike. Adding tags marked the sections as modified, though they
  // now match the source, and an empty result gives back the previous encoding flag.
  auto finish = [&] {
    if (IsEmpty()) UTF8Encoded = saved;
    for (auto& section : Sections) {
      section->Modified = false;
      section->DefinitelySorted = true;
      for (std::int32_t i = 1; i < section->Count(); ++i)
        if (section->Tag(i)->ID < section->Tag(i - 1)->ID) section->DefinitelySorted = false;
    }
  };
  try {
    ReadDatasets(stream);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TIPTCData::ReadDatasets(TStream* stream) {
  const std::int64_t size = stream->GetSize();
  // The smallest dataset takes 5 bytes: marker, record, dataset and a 2-byte size.
  const std::int64_t limit = size - 5;
  while (stream->GetPosition() <= limit) {
    if (stream->ReadByte() != 0x1C) {
      // Steps back so that the stream stands on the byte that is no dataset marker.
      stream->SetPosition(stream->GetPosition() - 1);
      return;
    }
    const std::uint8_t record = stream->ReadByte();
    if (record == 0 || record > 9)
      throw EInvalidIPTCData(FormatWithNumber(zavkexifconsts::sinvalidiptcrecordnumber, record));
    const std::uint8_t dataset = stream->ReadByte();
    std::uint32_t dataSize = stream->ReadWordBE();
    // With the top bit set, the other 15 bits tell how many size bytes follow: 80 04 00 01 00 00
    // means 65536 bytes of data.
    if (dataSize & 0x8000) {
      const std::int32_t n = static_cast<std::int32_t>(dataSize & 0x7FFF);
      if (n != 1 && n != 2 && n != 4)
        throw EInvalidIPTCData(FormatWithNumber(zavkexifconsts::sinvalidiptctagsizefield, n));
      // A size field cut off by the end of the block is as unusable as a size too large.
      if (size - stream->GetPosition() < n) return;
      dataSize = 0;
      for (std::int32_t i = 0; i < n; ++i) dataSize = dataSize << 8 | stream->ReadByte();
    }
    // A dataset claiming more than the block still holds would make us allocate for data that
    // is not there: the datasets before it are all there is.
    if (static_cast<std::int64_t>(dataSize) > size - stream->GetPosition()) return;

    TIPTCSection* section = Section(record);
    TIPTCTag* tag = section->Add(dataset);
    try {
      tag->LoadData(static_cast<std::int32_t>(dataSize), stream);
    } catch (...) {
      // Add appended the tag, so it is the last one; an entry whose data could not be read must
      // not stay.
      section->Delete(section->Count() - 1);
      throw;
    }
    // Dataset 90 of record 1 names the character set, and the escape sequence ESC % G stands for
    // UTF-8.
    if (record == 1 && dataset == 90 && tag->DataSize == 3 && tag->Data[0] == 0x1B &&
        tag->Data[1] == 0x25 && tag->Data[2] == 0x47)
      UTF8Encoded = true;
  }
}

void TIPTCData::GetBylineValues(TStringsHolder& dest) const {
  dest.Clear();
  Section(2)->AddPairsTo(80, 85, dest);
}

void TIPTCData::GetContentLocationValues(TStringsHolder& dest) const {
  dest.Clear();
  Section(2)->AddPairsTo(26, 27, dest);
}

void TIPTCData::GetKeywords(TStringsHolder& dest) const {
  dest.Clear();
  Section(2)->AddValuesTo(dest, 25);
}

// The low byte of packedIndex is the record and the next one the dataset, so 14082 (55 * 256 + 2)
// is dataset 55 of record 2. The text is read as YYYYMMDD and returned as days since 30 December
// 1899: "20000101" gives 36526. A missing or impossible date gives 0.
double TIPTCData::GetDate(std::int32_t packedIndex) const {
  const std::int32_t record = packedIndex & 0xFF;
  const std::int32_t dataset = packedIndex >> 8 & 0xFF;
  if (record < 1 || record > 9) return 0;
  const std::u16string text = Section(record)->GetString(static_cast<std::uint8_t>(dataset));
  const std::int32_t year = StrToIntOr(Slice(text, 0, 4), -1);
  const std::int32_t month = StrToIntOr(Slice(text, 4, 2), -1);
  const std::int32_t day = StrToIntOr(Slice(text, 6, 2), -1);
  // The month is tested before DaysInMonth is called, which depends on a valid one.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return 0;
  return static_cast<double>(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30));
}

TIPTCActionAdvised TIPTCData::ActionAdvised() const {
  const std::int32_t v = StrToIntOr(Text2(42), 0);
  return v >= 1 && v <= 99 ? static_cast<TIPTCActionAdvised>(v) : iaTagMissing;
}

TIPTCImageOrientation TIPTCData::ImageOrientation() const {
  TIPTCTag* tag = Section(2)->Find(131);
  if (!tag || tag->DataSize != 1) return ioTagMissing;
  std::uint8_t c = tag->Data[0];
  // Lower case is folded to upper case because the enum value is the character code itself: 'p'
  // counts as 'P'.
  if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  return static_cast<TIPTCImageOrientation>(c);
}

// Strips blanks and control characters, that is all codes below 33, from both ends of the first
// value; later values are ignored.
std::u16string IPTCFirstValue(const TStringDynArray& values) {
  if (values.empty()) return {};
  std::u16string_view s = values.front();
  while (!s.empty() && s.front() < 33) s.remove_prefix(1);
  while (!s.empty() && s.back() < 33) s.remove_suffix(1);
  return std::u16string(s);
}

}  // namespace kyv
