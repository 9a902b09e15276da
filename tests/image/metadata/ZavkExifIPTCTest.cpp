/*
 * Builds IPTC data byte by byte, plain or wrapped in Photoshop blocks inside a small JPEG, and
 * checks what TIPTCData reads from them. The helpers nest: DS makes a dataset, IptcBlock puts
 * datasets into a resource block, IptcSeg makes a segment and Jpeg a whole file. LoadDatasets and
 * LoadJPEG then feed the bytes to the stream and JPEG entry points, which treat broken data
 * differently. The last test compares a generated fixture with the values listed for it and is
 * skipped when the tools are missing.
 */
#include "image/metadata/ZavkExifIPTC.h"

#include <gtest/gtest.h>

#include <string>

#include "image/metadata/ZavkExifJpegUtils.h"
#include "platform/os/WinNls.h"
#include "tests/image/metadata/MetadataFixtures.h"

using namespace kyv;
using namespace std::string_literals;
using metadatatest::MemoryOf;
using metadatatest::Utf8;

namespace {

// The high byte comes first: 258 gives 01 02. Bits above the low sixteen are dropped, so sizes
// must stay below 65536.
std::string IptcBE16(std::size_t v) {
  return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// DS(2, 5, "first") gives 1C 02 05 00 05 and the text. Data must stay below 0x8000 bytes, because
// a set top bit in the size marks the extended form.
std::string DS(int record, int dataset, const std::string& data) {
  return "\x1C"s + static_cast<char>(record) + static_cast<char>(dataset) + IptcBE16(data.size()) +
         data;
}

// The length field counts itself, hence the + 2: a payload of 3 bytes has length 5.
std::string IptcSeg(std::uint8_t marker, const std::string& payload) {
  return "\xFF"s + static_cast<char>(marker) + IptcBE16(payload.size() + 2) + payload;
}

// The first pair of zeros is an empty name with its pad byte; the second is the upper half of the
// 4-byte size. Odd data get a pad byte that the size leaves out.
std::string IptcBlock(std::uint16_t type, const std::string& data) {
  std::string s = "8BIM" + IptcBE16(type) + "\0\0"s + "\0\0"s + IptcBE16(data.size()) + data;
  if (data.size() % 2) s += '\0';
  return s;
}

// The s suffix keeps the closing zero byte, which is part of the header.
const std::string IptcPS3 = "Photoshop 3.0\0"s;
const std::string IptcScan = IptcSeg(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + "\x12\x34" + "\xFF\xD9";

std::string Jpeg(const std::string& segments) {
  return "\xFF\xD8" + IptcSeg(0xE0, "JFIF\0\x01\x02\0\0\x01\0\x01\0\0"s) + segments + IptcScan;
}

TRef<TIPTCData> LoadJPEG(const std::string& file) {
  auto data = MakeRef<TIPTCData>();
  auto m = MemoryOf(file);
  data->LoadFromJPEG(m.Get());
  return data;
}

// Gives the datasets to the reader without any JPEG around them. If the load throws, the object is
// lost with the exception, so the error test below does the load itself.
TRef<TIPTCData> LoadDatasets(const std::string& datasets) {
  auto data = MakeRef<TIPTCData>();
  auto m = MemoryOf(datasets);
  data->LoadFromStream(m.Get());
  return data;
}

TEST(IPTCFromJPEG, FindsTheIPTCBlockOfTheFirstPhotoshopSegment) {
  const std::string iptc = DS(2, 5, "first");
  // An APP13 without the Photoshop header is passed over; the IPTC block is the second block.
  const std::string file =
      Jpeg(IptcSeg(0xED, "not photoshop " + IptcBlock(1028, DS(2, 5, "ignored"))) +
           IptcSeg(0xED, IptcPS3 + IptcBlock(1005, "abc") + IptcBlock(1028, iptc)) +
           IptcSeg(0xED, IptcPS3 + IptcBlock(1028, DS(2, 5, "second"))));
  auto data = LoadJPEG(file);
  EXPECT_EQ(data->ObjectName(), u"first");
  // The count shows that the IPTC blocks in the first and third APP13 segments added nothing.
  EXPECT_EQ(data->Section(2)->Count(), 1);

  // Not a JPEG at all, no IPTC block, or broken IPTC data: empty.
  for (const std::string& bad :
       {"\xFF\xD9\x00\x00"s, Jpeg(IptcSeg(0xED, IptcPS3 + IptcBlock(1005, "abc"))),
        Jpeg(IptcSeg(0xED, IptcPS3 + IptcBlock(1028, DS(2, 5, "x") + DS(12, 5, "y")))), ""s}) {
    // Each object first holds an old value, so being empty afterwards proves that the load clears
    // it even when it finds nothing. In the broken case the valid "x" before record 12 is dropped
    // too, whereas LoadFromStream keeps what it read before an error.
    auto loaded = MakeRef<TIPTCData>();
    auto preset = MemoryOf(DS(2, 5, "old"));
    loaded->LoadFromStream(preset.Get());
    auto m = MemoryOf(bad);
    EXPECT_NO_THROW(loaded->LoadFromJPEG(m.Get()));
    EXPECT_TRUE(loaded->IsEmpty());
  }
}

TEST(IPTCDatasets, RepeatedValuesAndPairs) {
  auto data = LoadDatasets(DS(2, 0, "\x00\x04"s) + DS(2, 25, "one") + DS(2, 25, "two") +
                           DS(2, 80, "Ann") + DS(2, 80, "Bob") + DS(2, 85, "Editor") +
                           DS(2, 26, "CH") + DS(2, 27, "Swiss") + DS(2, 27, "Alps"));
  EXPECT_EQ(data->Keywords(), (TStringDynArray{u"one", u"two"}));
  // The two bytes 00 04 are read as a number and given back as its decimal text.
  EXPECT_EQ(data->GetRepeatableStrings(0), TStringDynArray{u"4"});

  TStringsHolder holder{MakeRef<TStringList>()};
  // The stale entry shows that the getter replaces the list's contents instead of adding to them.
  holder.Add(u"stale");
  data->GetBylineValues(holder);
  ASSERT_EQ(holder.List->GetCount(), 2);
  // Names and titles are paired by position. The second name has no title and keeps an empty right
  // side; further down a location name without a code gets an empty left side.
  EXPECT_EQ(holder.List->Get(0), u"Ann=Editor");
  EXPECT_EQ(holder.List->Get(1), u"Bob=");
  data->GetContentLocationValues(holder);
  ASSERT_EQ(holder.List->GetCount(), 2);
  EXPECT_EQ(holder.List->Get(0), u"CH=Swiss");
  EXPECT_EQ(holder.List->Get(1), u"=Alps");
  data->GetKeywords(holder);
  ASSERT_EQ(holder.List->GetCount(), 2);
  EXPECT_EQ(holder.List->Get(1), u"two");

  EXPECT_EQ(IPTCFirstValue({u" \t first \r", u"second"}), u"first");
  EXPECT_EQ(IPTCFirstValue({}), u"");
}

TEST(IPTCDatasets, NumericEnvelopeDatasets) {
  // The number of bytes decides the reading here: FF FF FF FE is a signed 32-bit -2, while the
  // single byte C8 is 200 and not negative.
  auto data =
      LoadDatasets(DS(1, 0, "\x00\x04"s) + DS(1, 20, "\xFF\xFF\xFF\xFE"s) + DS(1, 22, "\xC8"s) +
                   DS(1, 120, "\x01\x02\x03"s) + DS(1, 5, "\x00\x04"s));
  EXPECT_EQ(data->Section(1)->GetValues(0), TStringDynArray{u"4"});
  EXPECT_EQ(data->Section(1)->GetValues(20), TStringDynArray{u"-2"});
  EXPECT_EQ(data->Section(1)->GetValues(22), TStringDynArray{u"200"});
  // Three bytes are not a number: the text of the bytes.
  EXPECT_EQ(data->Section(1)->GetValues(120), TStringDynArray{u"\x01\x02\x03"});
  // This dataset is text although it has two bytes. The explicit length 2 keeps the zero character
  // in the expected string.
  EXPECT_EQ(data->Destination(), std::u16string(u"\0\x04", 2));
}

TEST(IPTCDatasets, TextEncoding) {
  const std::string caption = DS(2, 120, "Caf\xC3\xA9");
  // These three bytes in dataset 1:90 announce UTF-8, so C3 A9 in the caption is read as one
  // character. Without them the system code page applies, and code page 1252 gives two characters.
  const std::string utf8Marker = DS(1, 90, "\x1B\x25\x47");
  EXPECT_EQ(LoadDatasets(utf8Marker + caption)->CaptionOrAbstract(), u"Caf\u00E9");

  auto ansi = LoadDatasets(caption);
  EXPECT_FALSE(ansi->UTF8Encoded);
  // The exact text depends on the machine's code page, so it is compared only where that is 1252.
  if (win::GetACP() == 1252) {
    EXPECT_EQ(ansi->CaptionOrAbstract(), u"Caf\u00C3\u00A9");
  }
  EXPECT_NE(ansi->CaptionOrAbstract(), u"Caf\u00E9");

  auto assumed = MakeRef<TIPTCData>();
  assumed->AlwaysAssumeUTF8Encoding = true;
  auto m = MemoryOf(caption);
  assumed->LoadFromStream(m.Get());
  EXPECT_EQ(assumed->CaptionOrAbstract(), u"Caf\u00E9");

  // Nothing read: the encoding flag stays what it was.
  auto empty = LoadDatasets("");
  EXPECT_TRUE(empty->UTF8Encoded);
}

TEST(IPTCDatasets, ExtendedAndOversizedSizes) {
  const std::string big(256, 'k');
  // The size bytes 80 04 say that the real size is in the next four bytes: 00 00 01 00 is 256.
  auto data = LoadDatasets(DS(2, 5, "a") + "\x1C\x02\x78\x80\x04\x00\x00\x01\x00"s + big);
  EXPECT_EQ(Utf8(data->CaptionOrAbstract()), big);
  EXPECT_EQ(data->ObjectName(), u"a");

  // A dataset larger than the rest of the block ends the data; what came before stays, and
  // through a JPEG file too.
  for (const std::string& tail :
       {"\x1C\x02\x78\x80\x04\xFF\xFF\xFF\xFF"s + "abc", "\x1C\x02\x78\x00\x10"s + "short",
        "\x1C\x02\x78\x80\x04\x00\x00"s}) {
    // The three tails are an extended size of FFFFFFFF with 3 bytes behind it, a plain size of 16
    // with 5 bytes, and an extended size field cut after two of its four bytes.
    const std::string block = DS(2, 5, "kept") + tail;
    auto direct = LoadDatasets(block);
    EXPECT_EQ(direct->ObjectName(), u"kept");
    // The cut dataset is left out altogether, not stored with the bytes that were there.
    EXPECT_TRUE(direct->Section(2)->Find(120) == nullptr);
    auto viaJpeg = LoadJPEG(Jpeg(IptcSeg(0xED, IptcPS3 + IptcBlock(1028, block))));
    EXPECT_EQ(viaJpeg->ObjectName(), u"kept");
  }
}

TEST(IPTCDatasets, ErrorsKeepWhatWasReadBefore) {
  // Two cases have record numbers that are refused, 0 and 10; two have extended size fields of a
  // refused length, 3 and 0 bytes.
  struct Case {
    std::string bad;
    const char* message;
  } cases[] = {
      {"\x1C\x00\x05\x00\x01x"s, "Invalid IPTC record number (0)"},
      {"\x1C\x0A\x05\x00\x01x"s, "Invalid IPTC record number (10)"},
      {"\x1C\x02\x05\x80\x03\x00\x00\x01x"s, "Invalid IPTC tag size field (3)"},
      {"\x1C\x02\x05\x80\x00\x00\x00\x01x"s, "Invalid IPTC tag size field (0)"},
  };
  for (const Case& c : cases) {
    // Created outside the try block so that its contents can still be checked after the exception.
    auto data = MakeRef<TIPTCData>();
    auto m = MemoryOf(DS(2, 5, "kept") + c.bad);
    try {
      data->LoadFromStream(m.Get());
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EInvalidIPTCData& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(data->ObjectName(), u"kept");
  }
  // Data end at the first byte that does not start a dataset.
  auto stopped = LoadDatasets(DS(2, 5, "a") + "\x00"s + DS(2, 25, "b"));
  EXPECT_TRUE(stopped->Keywords().empty());
}

TEST(IPTCDatasets, PriorityActionOrientationAndDates) {
  // Only a single digit counts as a priority, so "55" is reported as missing and not as 5.
  struct PriorityCase {
    std::string data;
    TIPTCPriority expected;
  } priorities[] = {{"5", ipNormal},      {"8", ipLowest},   {"1", ipHighest},
                    {"9", ipUserDefined}, {"0", ipReserved}, {"55", ipTagMissing},
                    {"x", ipTagMissing}};
  for (const PriorityCase& c : priorities)
    EXPECT_EQ(LoadDatasets(DS(2, 10, c.data))->Urgency(), c.expected) << c.data;
  EXPECT_EQ(LoadDatasets("")->Urgency(), ipTagMissing);
  EXPECT_EQ(LoadDatasets(DS(1, 60, "2"))->EnvelopePriority(), ipVeryHigh);

  EXPECT_EQ(LoadDatasets(DS(2, 42, "02"))->ActionAdvised(), iaObjectReplace);
  // A two-digit number without a name is kept as its number; three digits or a letter count as
  // missing.
  EXPECT_EQ(static_cast<int>(LoadDatasets(DS(2, 42, "99"))->ActionAdvised()), 99);
  EXPECT_EQ(LoadDatasets(DS(2, 42, "100"))->ActionAdvised(), iaTagMissing);
  EXPECT_EQ(LoadDatasets(DS(2, 42, "x"))->ActionAdvised(), iaTagMissing);

  // Upper and lower case are both accepted, but the text must be exactly one letter.
  EXPECT_EQ(LoadDatasets(DS(2, 131, "l"))->ImageOrientation(), ioLandscape);
  EXPECT_EQ(LoadDatasets(DS(2, 131, "S"))->ImageOrientation(), ioSquare);
  EXPECT_EQ(LoadDatasets(DS(2, 131, "PP"))->ImageOrientation(), ioTagMissing);

  // Serials counted by hand from 30 December 1899.
  struct DateCase {
    std::string text;
    double serial;
  } dates[] = {{"20200229", 43890}, {"20210229", 0}, {"19000228", 60}, {"19000229", 0},
               {"20000229", 36585}, {"18991230", 0}, {"18991231", 1},  {"00010101", -693593},
               {"2020-1-1", 0},     {"20201301", 0}, {"", 0}};
  for (const DateCase& c : dates)
    EXPECT_EQ(LoadDatasets(DS(2, 55, c.text))->DateCreated(), c.serial) << c.text;
  EXPECT_EQ(LoadDatasets(DS(1, 70, "20200101"))->DateSent(), 43831);
}

TEST(IPTCSection, InsertDeleteAndSortedSearch) {
  auto data = MakeRef<TIPTCData>();
  TIPTCSection* s = data->Section(2);
  s->Add(5);
  s->Add(25);
  EXPECT_TRUE(s->DefinitelySorted);
  // The order is now 30, 5, 25, so a search that relies on ascending numbers could miss a tag.
  s->Insert(0, 30);  // before a smaller number
  EXPECT_FALSE(s->DefinitelySorted);
  // The unsorted search looks at every tag.
  ASSERT_NE(s->Find(25), nullptr);
  EXPECT_EQ(s->Find(25)->ID, 25);
  // The two deletions remove 30 and then 5, which leaves only 25, and the section counts as sorted
  // again.
  s->Delete(0);
  s->Delete(0);
  EXPECT_TRUE(s->DefinitelySorted);
  EXPECT_EQ(s->Count(), 1);

  try {
    // With one tag the allowed positions are 0 and 1.
    s->Insert(3, 1);
    FAIL() << "insert outside 0..Count must fail";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (ZavkExifIPTC, line 767)");
  }

  // A tag released from outside leaves its section.
  TRef<TIPTCTag> held(s->Add(40));
  EXPECT_EQ(s->Count(), 2);
  s->Delete(1);
  EXPECT_EQ(held->Section, nullptr);
  EXPECT_EQ(s->Count(), 1);

  int n = 0;
  auto en = s->GetEnumerator();
  while (en.MoveNext()) n += en.GetCurrent()->ID;
  EXPECT_EQ(n, 25);

  // Loading marks sections sorted or not by the stored order.
  auto loaded = LoadDatasets(DS(2, 25, "k") + DS(2, 5, "name"));
  // Number 25 is stored before 5, so the section is unsorted, yet ObjectName still finds 5.
  // Loading does not count as a modification.
  EXPECT_FALSE(loaded->Section(2)->DefinitelySorted);
  EXPECT_FALSE(loaded->Section(2)->Modified);
  EXPECT_EQ(loaded->ObjectName(), u"name");
}

TEST(IPTCFixtures, FieldsEqualWhatExiftoolReads) {
  REQUIRE_METADATA_FIXTURES();
  const auto* fx = metadatatest::Fixtures::Get();
  auto expected = fx->Expected("iptc");
  auto data = LoadJPEG(fx->Bytes("iptc"));
  ASSERT_FALSE(data->IsEmpty());
  EXPECT_TRUE(data->UTF8Encoded);

  // Adding the value to u'0' gives the right text only for one-digit values, which is what the
  // fixture must hold for these two fields.
  const std::pair<const char*, std::u16string> texts[] = {
      {"ObjectName", data->ObjectName()},
      {"SpecialInstructions", data->SpecialInstructions()},
      {"City", data->City()},
      {"SubLocation", data->SubLocation()},
      {"ProvinceOrState", data->ProvinceOrState()},
      {"CountryName", data->CountryName()},
      {"OriginalTransmissionRef", data->OriginalTransmissionRef()},
      {"Headline", data->Headline()},
      {"Credit", data->Credit()},
      {"Source", data->Source()},
      {"CopyrightNotice", data->CopyrightNotice()},
      {"CaptionOrAbstract", data->GetApplicationString(120)},
      {"Urgency", std::u16string(1, u'0' + data->Urgency())},
      {"ActionAdvised", std::u16string(1, u'0' + data->ActionAdvised())},
  };
  for (const auto& [field, value] : texts) {
    // A field absent from the expected file becomes an empty list through operator[]. The fatal
    // check stops here before element 0 is read.
    ASSERT_EQ(expected[field].size(), 1u) << field;
    EXPECT_EQ(Utf8(value), expected[field][0]) << field;
  }
  const std::pair<const char*, TStringDynArray> lists[] = {
      {"Keywords", data->Keywords()},
      {"Bylines", data->Bylines()},
      {"BylineTitles", data->BylineTitles()},
      {"WritersOrEditors", data->WritersOrEditors()},
      {"ApplicationRecordVersion", data->GetRepeatableStrings(0)},
  };
  // Whole lists are compared, so the order and number of repeated values must agree as well.
  for (const auto& [field, values] : lists) {
    std::vector<std::string> got;
    for (const auto& v : values) got.push_back(Utf8(v));
    EXPECT_EQ(got, expected[field]) << field;
  }
  EXPECT_EQ(std::to_string(static_cast<int>(data->ImageOrientation())),
            expected["ImageOrientation"].at(0));
  // The date is a serial day number; the cast drops the fraction so that it prints as a plain
  // integer.
  EXPECT_EQ(std::to_string(static_cast<int>(data->DateCreated())), expected["DateCreated"].at(0));
  EXPECT_EQ(Utf8(IPTCFirstValue(data->Bylines())), expected["Bylines"].at(0));
}

}  // namespace
