/*
 * Checks the walk over JPEG segments and over the Photoshop resource blocks inside APP13, on files
 * put together in memory. UtilsSeg and Block write the bytes; Walk runs a parser over a whole file
 * and copies out what it reports, while Blocks fills a segment object directly and lists its
 * blocks. The expected offsets count from the start of the file, at the FF just before the marker.
 * Much of the rest fixes what happens to lengths that are zero, too large or cut off, and who
 * holds the stream while a walk runs.
 */
#include "image/metadata/ZavkExifJpegUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kyv;
using namespace std::string_literals;

namespace {

// The length includes its own two bytes: "abc" with marker E1 gives FF E1 00 05 and the text.
std::string UtilsSeg(std::uint8_t marker, const std::string& payload) {
  std::size_t len = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8),
                static_cast<char>(len & 0xFF)};
  return s + payload;
}

// Each cast keeps the low eight bits of the shifted value, so 0x101 gives 00 00 01 01.
std::string BE32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A resource block with the padding rules of the format.
std::string Block(const std::string& sig, std::uint16_t type, const std::string& name,
                  const std::string& data) {
  std::string s = sig;
  s += static_cast<char>(type >> 8);
  s += static_cast<char>(type & 0xFF);
  s += static_cast<char>(name.size());
  s += name;
  // The length byte and the name together must be even: an empty name needs a pad byte, "N" does
  // not.
  if (name.size() % 2 == 0) s += '\0';
  // The size is that of the data alone; the pad byte added below is not counted.
  s += BE32(static_cast<std::uint32_t>(data.size()));
  s += data;
  if (data.size() % 2 == 1) s += '\0';
  return s;
}

const std::string UtilsSOI = "\xFF\xD8";
const std::string EOI = "\xFF\xD9";
// The zero byte is added separately because a plain literal would lose it when turned into a
// string.
const std::string UtilsPS3 = std::string("Photoshop 3.0") + '\0';
// A start-of-scan header followed by entropy-coded bytes (stuffed FF 00 included).
const std::string UtilsScan = UtilsSeg(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + "\x12\x34\xFF\x00\x56"s;

TRef<TMemoryStream> Memory(const std::string& bytes) {
  auto m = MakeRef<TMemoryStream>();
  m->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  m->SetPosition(0);
  return m;
}

// Reads the stream from its start wherever the position was, and rewinds it again so that a later
// read sees all the data.
std::string DataOf(TStream* s) {
  std::string out(static_cast<std::size_t>(s->GetSize()), '\0');
  s->SetPosition(0);
  s->ReadData(out.data(), static_cast<std::int32_t>(out.size()),
              static_cast<std::int32_t>(out.size()));
  s->SetPosition(0);
  return out;
}

struct FoundSeg {
  std::uint8_t marker;
  std::int64_t offset;
  std::string data;
};

// Copies marker, offset and data of each reported segment while the walk is on it, so the results
// do not depend on the parser or the stream afterwards.
std::vector<FoundSeg> Walk(const std::string& file, const TJPEGMarkers& markers) {
  auto m = Memory(file);
  std::vector<FoundSeg> out;
  auto parser = JPEGHeader(m.Get(), markers, false);
  while (parser->MoveNext()) {
    auto seg = parser->GetCurrent();
    out.push_back({seg->GetMarkerNum(), seg->GetOffset(), DataOf(seg->GetData())});
  }
  EXPECT_FALSE(parser->MoveNext());  // stays finished
  return out;
}

TEST(JPEGHeaderParser, ReportsWantedSegmentsInFileOrderAndStopsAtScanData) {
  // This payload is 32 bytes: 14 of header, 12 of block head, 5 of data and a pad byte.
  const std::string app13a = UtilsPS3 + Block("8BIM", 1028, "", "\x1C\x02\x00\x00\x00"s);
  const std::string app13b = "other data";
  const std::string file = UtilsSOI + UtilsSeg(0xE0, "JFIF\0xxxxxxxxx"s) +
                           UtilsSeg(0xE1, "Exif\0\0abc"s) + UtilsSeg(0xED, app13a) +
                           UtilsSeg(0xED, app13b) + UtilsScan + EOI;
  auto found = Walk(file, JPEGMarkers({0xED}));
  ASSERT_EQ(found.size(), 2u);
  // Start of image 2, APP0 4 + 14 and APP1 4 + 9 make 33. The second APP13 then starts at 33 + 4 +
  // 32 = 69. The skipped segments are not reported but still count for the offsets.
  std::size_t first = 2 + (4 + 14) + (4 + 9);
  EXPECT_EQ(found[0].offset, static_cast<std::int64_t>(first));
  EXPECT_EQ(found[0].data, app13a);
  EXPECT_EQ(found[1].offset, static_cast<std::int64_t>(first + 4 + app13a.size()));
  EXPECT_EQ(found[1].data, app13b);
}

TEST(JPEGHeaderParser, FillBytesBeforeAMarkerBelongToOneSegment) {
  // The three fill bytes take positions 2 to 4, so the segment's own FF is at 5. Its 4 header
  // bytes and 3 data bytes end at 11, which puts the next segment at 12.
  const std::string file =
      UtilsSOI + "\xFF\xFF\xFF" + UtilsSeg(0xE1, "abc") + UtilsSeg(0xE2, "xy") + UtilsScan;
  auto found = Walk(file, JPEGMarkers({0xE1, 0xE2}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].marker, 0xE1);
  EXPECT_EQ(found[0].data, "abc");
  EXPECT_EQ(found[0].offset, 5);  // the FF just before the marker
  EXPECT_EQ(found[1].marker, 0xE2);
  EXPECT_EQ(found[1].offset, 12);
}

TEST(JPEGHeaderParser, EndOfImageIsFoundBehindTheScanData) {
  const std::string file = UtilsSOI + UtilsSeg(0xE0, "abc") + UtilsScan + EOI + "trailing";
  // Asking for D9 makes the parser search on through the scan data. The stuffed FF 00 there is not
  // taken for a marker, and the bytes behind the end marker are not reported.
  auto found = Walk(file, JPEGMarkers({0xE0, 0xD9}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].marker, 0xD9);
  EXPECT_EQ(found[1].offset, static_cast<std::int64_t>(file.find("\xFF\xD9", 2)));
  EXPECT_EQ(found[1].data, "");

  // Without an end marker the search runs to the end of the data and finishes without an error.
  auto noEnd = Walk(UtilsSOI + UtilsScan, JPEGMarkers({0xD9}));
  EXPECT_TRUE(noEnd.empty());
}

TEST(JPEGHeaderParser, SegmentSizesAndOffsets) {
  auto m = Memory(UtilsSOI + UtilsSeg(0xE3, "12345") + "\xFF\xD0" + UtilsScan);
  auto parser = JPEGHeader(m.Get(), JPEGMarkers({0xE3, 0xD0}), false);
  ASSERT_TRUE(parser->MoveNext());
  // The segment starts at 2 and its data 4 bytes later. The total size 9 is the 4 header bytes
  // plus 5 of data.
  EXPECT_EQ(parser->GetCurrent()->GetOffsetOfData(), 6);
  EXPECT_EQ(parser->GetCurrent()->GetTotalSize(), 9);
  ASSERT_TRUE(parser->MoveNext());
  EXPECT_EQ(parser->GetCurrent()->GetMarkerNum(), 0xD0);
  EXPECT_EQ(parser->GetCurrent()->GetOffset(), 11);
  // This marker has no length field, so the segment is only its two bytes.
  EXPECT_EQ(parser->GetCurrent()->GetTotalSize(), 2);
  EXPECT_FALSE(parser->MoveNext());
}

TEST(JPEGHeaderParser, BadStartsAndBrokenWalks) {
  auto eoi = Memory(EOI + "xx");
  // The start is checked when the parser is made, before any MoveNext: a wrong marker is an
  // invalid header, while too few bytes are a read error.
  EXPECT_THROW(JPEGHeader(eoi.Get(), JPEGMarkers({0xED}), false), EInvalidJPEGHeader);
  auto one = Memory("\xFF");
  EXPECT_THROW(JPEGHeader(one.Get(), JPEGMarkers({0xED}), false), EStreamReadError);
  // The error is the run-time's standard exception with its own text.
  try {
    JPEGHeader(eoi.Get(), JPEGMarkers({0xED}), false);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "JPEG header is not valid");
  }

  // Length fields of 0 and 1 step back onto their own zero byte, which ends the walk; a wanted
  // segment of such a length is reported without data.
  for (const std::string& len : {"\x00\x00"s, "\x00\x01"s}) {
    // The APP13 behind the bad length is well formed, so the empty result shows that the walk
    // stopped before it.
    auto found =
        Walk(UtilsSOI + "\xFF\xE1" + len + "abc" + UtilsSeg(0xED, "x"), JPEGMarkers({0xED, 0xD9}));
    EXPECT_TRUE(found.empty());
    auto wanted = Walk(UtilsSOI + "\xFF\xE1" + len + "abc", JPEGMarkers({0xE1}));
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_EQ(wanted[0].data, "");
  }
  // A segment cut short keeps what is there.
  auto cut = Walk(UtilsSOI + "\xFF\xED\x00\x20"s + "abc", JPEGMarkers({0xED}));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].data, "abc");
  // A length that jumps past the end ends the walk.
  EXPECT_TRUE(Walk(UtilsSOI + "\xFF\xE1\xFF\xFF" + "abc", JPEGMarkers({0xED})).empty());
  // A marker read that meets the end of the data is the stream's read error.
  auto trailingFF = Memory(UtilsSOI + "\xFF\xFF");
  auto parser = JPEGHeader(trailingFF.Get(), JPEGMarkers({0xED}), false);
  EXPECT_THROW(parser->MoveNext(), EStreamReadError);
}

TEST(JPEGHeaderParser, OwnedStreamIsReleasedWhenTheWalkEnds) {
  auto m = Memory(UtilsSOI + UtilsSeg(0xED, "abc") + UtilsScan);
  EXPECT_EQ(m->RefCount(), 1);
  // With true the parser takes a reference of its own. It gives it up when MoveNext first returns
  // false, not when the parser is destroyed, so the count falls back to 1 while the parser still
  // exists.
  auto parser = JPEGHeader(m.Get(), JPEGMarkers({0xED}), true);
  EXPECT_EQ(m->RefCount(), 2);
  EXPECT_TRUE(parser->MoveNext());
  EXPECT_FALSE(parser->MoveNext());
  EXPECT_EQ(m->RefCount(), 1);
  EXPECT_FALSE(parser->MoveNext());

  m->SetPosition(0);
  // The plain pointer is kept beside the interface reference to look at the Stream field; it is
  // valid only while borrowed holds the object. With false the field still points to the stream
  // after the walk.
  auto* parserObj = new TJPEGHeaderParser(m.Get(), JPEGMarkers({0xED}), false);
  TIntfRef<IJPEGHeaderParser> borrowed(parserObj);
  while (borrowed->MoveNext()) {
  }
  EXPECT_EQ(parserObj->Stream, m.Get());
}

// Puts the payload straight into an APP13 segment, with no file or parser involved, so the payload
// must bring its own Photoshop header.
std::vector<TIntfRef<IAdobeBlock>> Blocks(const std::string& payload) {
  auto seg = TIntfRef<TUserJPEGSegment>(new TUserJPEGSegment(0xED, nullptr));
  seg->GetData()->WriteData(payload.data(), static_cast<std::int32_t>(payload.size()),
                            static_cast<std::int32_t>(payload.size()));
  std::vector<TIntfRef<IAdobeBlock>> out;
  auto en = seg->GetEnumerator();
  while (en->MoveNext()) out.push_back(en->GetCurrent());
  return out;
}

TEST(AdobeApp13, HeadersAndBlockPadding) {
  // Name length 0 is padded by one byte, name length 1 is not; odd data get a pad byte.
  const std::string two =
      Block("8BIM", 1005, "", "abc") + Block("8BIM", 1028, "N", "\x1C\x02\x19\x00\x01k"s);
  // Finding the second block depends on both pad rules: the first block has an empty name and 3
  // bytes of data, so it needs a pad byte after each.
  auto blocks = Blocks(UtilsPS3 + two);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->GetSignature(), "8BIM");
  EXPECT_EQ(blocks[0]->GetTypeID(), 1005);
  EXPECT_EQ(blocks[0]->GetName(), "");
  EXPECT_EQ(DataOf(blocks[0]->GetData()), "abc");
  EXPECT_FALSE(blocks[0]->IsIPTCBlock());
  EXPECT_EQ(blocks[1]->GetName(), "N");
  EXPECT_EQ(DataOf(blocks[1]->GetData()), "\x1C\x02\x19\x00\x01k"s);
  EXPECT_TRUE(blocks[1]->IsIPTCBlock());

  // The older header is accepted too, while another version number or no header at all gives no
  // blocks.
  EXPECT_EQ(Blocks("Adobe_Photoshop2.5:" + two).size(), 2u);
  EXPECT_TRUE(Blocks("Photoshop 3.1" + std::string(1, '\0') + two).empty());
  EXPECT_TRUE(Blocks(two).empty());
  // Only APP13 segments hold resource blocks.
  TUserJPEGSegment* app12 = new TUserJPEGSegment(0xEC, nullptr);
  TIntfRef<IJPEGSegment> hold(app12);
  std::string data = UtilsPS3 + two;
  app12->GetData()->WriteData(data.data(), static_cast<std::int32_t>(data.size()),
                              static_cast<std::int32_t>(data.size()));
  // Starts at -1 so that the 0 below proves the call sets it even when the answer is false.
  std::int32_t headerLength = -1;
  EXPECT_FALSE(hold->IsAdobeApp13(headerLength));
  EXPECT_EQ(headerLength, 0);
}

TEST(AdobeApp13, IPTCBlockRecognition) {
  // A block counts as IPTC only if its type is 1028, its data are longer than 4 bytes and the
  // first byte is 1C. Each false case breaks one of these conditions.
  struct Case {
    std::uint16_t type;
    std::string data;
    bool iptc;
  } cases[] = {
      {1028, "\x1C\x02\x00\x00\x00"s, true},
      {1028, "\x1C\x02\x00\x00"s, false},  // not more than 4 bytes
      {1028, "\x1D\x02\x00\x00\x00"s, false},
      {1029, "\x1C\x02\x00\x00\x00"s, false},
  };
  for (const Case& c : cases) {
    auto blocks = Blocks(UtilsPS3 + Block("8BIM", c.type, "", c.data));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->IsIPTCBlock(), c.iptc) << c.type << " " << c.data.size();
  }
}

TEST(AdobeApp13, CutAndHostileBlocks) {
  // A data size far beyond the segment keeps the bytes that are there (even size: no pad).
  std::string huge = "8BIM\x04\x04\x00\x00"s + BE32(0x7FFFFFF0) + "\x1C\x02\x05\x00\x01Z"s;
  auto blocks = Blocks(UtilsPS3 + huge);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(DataOf(blocks[0]->GetData()), "\x1C\x02\x05\x00\x01Z"s);
  // A negative size counts as 0.
  blocks = Blocks(UtilsPS3 + "8BIM\x04\x04\x00\x00"s + BE32(0xFFFFFFFF) + "rest");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->GetData()->GetSize(), 0);
  // An odd size whose pad byte is missing is a read error.
  EXPECT_THROW(Blocks(UtilsPS3 + "8BIM\x04\x04\x00\x00"s + BE32(0x101) + "abcde"),
               EStreamReadError);
}

TEST(AdobeBlock, SettersAndUnsupportedSave) {
  auto block = TIntfRef<TAdobeBlock>(new TAdobeBlock());
  // The signature is set as UTF-16 text and read back as a byte string.
  block->SetSignature(u"8BIM");
  block->SetTypeID(1028);
  block->SetName("caption");
  EXPECT_EQ(block->GetSignature(), "8BIM");
  EXPECT_EQ(block->GetTypeID(), 1028);
  EXPECT_EQ(block->GetName(), "caption");
  auto out = MakeRef<TMemoryStream>();
  try {
    // Saving is expected to raise an assertion error; the message is compared whole, with its
    // leading space.
    block->SaveToStream(out.Get());
    FAIL() << "saving a block must fail";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (ZavkExifJpegUtils, line 460)");
  }
}

}  // namespace
