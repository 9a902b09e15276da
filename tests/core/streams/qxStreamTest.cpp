/*
 * Checks TStream and its memory and string descendants: typed reads and writes, growth, copying,
 * loading and text transfer, and at the end the file hooks. TMemoryStream holds known bytes where
 * only the result matters. TScriptStream steps in where a source or target has to fall short,
 * claim a wrong size or record the requests made to it. As it overrides only the basic operations,
 * it also exercises the general algorithms of the base class.
 */
#include "core/streams/qxStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/streams/ScriptStream.h"

namespace kyv {
namespace {

using kyvtest::Bytes;
using kyvtest::TScriptStream;

// Builds a stream with the given bytes, ready to be read from the start, because writing leaves
// the position at the end.
TRef<TMemoryStream> MemoryWith(const Bytes& bytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
               static_cast<std::int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

Bytes Content(TMemoryStream* s) {
  // The buffer may hold spare capacity behind the content, so the copy stops at GetSize().
  return Bytes(s->Buffer().begin(), s->Buffer().begin() + s->GetSize());
}

TEST(qxStream, TypedReadersDecodeByteOrder) {
  auto s = MemoryWith({0x12, 0x34, 0xFF, 0xFE, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xC0, 0x3F,
                       0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x03, 0x04});
  EXPECT_EQ(s->ReadWordBE(), 0x1234);
  // The same two bytes are read again, now with the low byte first: 12 34 gives 0x3412.
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWord(), 0x3412);
  EXPECT_EQ(s->ReadSmallIntBE(), -2);
  EXPECT_EQ(s->ReadUInt32(), 0x12345678u);
  EXPECT_FLOAT_EQ(s->ReadSingle(), 1.5f);
  EXPECT_EQ(s->ReadInt64(), -2);
  EXPECT_EQ(s->ReadInt32BE(), static_cast<std::int32_t>(0x81020304u));
  // The reads before took 2 + 2 + 4 + 4 + 8 = 20 bytes, so this goes back to the last four, just
  // read in the other order.
  s->SetPosition(20);
  EXPECT_EQ(s->ReadInt32(), 0x04030281);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadByte(), 0x12);
}

TEST(qxStream, TypedWritersWriteLittleEndian) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteByte(0xAB);
  s->WriteWord(0x1234);
  s->WriteInt32(-2);
  s->WriteUInt32(0x01020304);
  s->WriteSingle(-2.0f);
  EXPECT_EQ(Content(s.Get()), (Bytes{0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02,
                                     0x01, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(qxStream, ShortTransfersRaise) {
  auto s = MemoryWith({1, 2, 3});
  // Four bytes are needed and three exist: the read raises but has used up the three.
  EXPECT_THROW(s->ReadInt32(), EStreamReadError);
  EXPECT_EQ(s->GetPosition(), 3);  // left where the partial read stopped
  EXPECT_THROW(s->ReadByte(), EStreamReadError);

  auto sink = MakeRef<TScriptStream>();
  // The sink takes three of the four bytes and then nothing more, so even the single character
  // after that fails.
  sink->WriteLimit = 3;
  EXPECT_THROW(sink->WriteInt32(7), EStreamWriteError);
  EXPECT_THROW(sink->WriteAnsi("x"), EStreamWriteError);

  // The general copy raises when the destination takes less than was read.
  auto src = MakeRef<TScriptStream>();
  src->Data = Bytes(100, 7);
  auto dst = MakeRef<TScriptStream>();
  dst->WriteLimit = 50;
  EXPECT_THROW(dst->CopyFrom(src.Get(), 100), EStreamWriteError);
}

TEST(qxStream, MemoryCapacityGrowsInSteps) {
  // From empty: +16 below 33, +64 below 257, then doubling.
  const std::int32_t expected[] = {16, 32, 48, 112, 176, 240, 304, 608, 1216, 2432};
  auto s = MakeRef<TMemoryStream>();
  std::vector<std::int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    s->WriteByte(static_cast<std::uint8_t>(i));
    // A capacity is noted only when it changes, which leaves the list of steps.
    if (seen.empty() || seen.back() != s->Capacity()) seen.push_back(s->Capacity());
  }
  // The bounds are tested against the old capacity: 32 is below 33 and still gets 16 more, and 240
  // is below 257 and gets 64 more. The first doubling is 304 to 608.
  EXPECT_EQ(seen, std::vector<std::int32_t>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(s->GetSize(), 2000);

  // A single large request jumps through the steps at once.
  auto t = MakeRef<TMemoryStream>();
  // Grow also sets the size: capacity climbs to 304, the first step that holds 300, and the size
  // becomes 300.
  EXPECT_TRUE(t->Grow(300));
  EXPECT_EQ(t->Capacity(), 304);
  EXPECT_EQ(t->GetSize(), 300);
  // A request over the limit returns false and changes neither capacity nor size. 1LL makes the
  // sum 64 bits wide, so it cannot overflow.
  EXPECT_FALSE(t->Grow(TMemoryStream::MaxSize + 1LL));
  EXPECT_EQ(t->Capacity(), 304);
  EXPECT_EQ(t->GetSize(), 300);
}

TEST(qxStream, MemorySizeAndPositionRules) {
  auto s = MakeRef<TMemoryStream>();
  s->SetSize(30);
  EXPECT_EQ(s->Capacity(), 30);  // exactly the size asked for
  s->SetPosition(20);
  // The position 20 now lies behind the end and is pulled back to 10.
  s->SetSize(10);
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->Capacity(), 30);  // never shrinks
  s->SetPosition(-5);
  EXPECT_EQ(s->GetPosition(), 0);
  s->SetPosition(99);
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->GetRemaining(), 0);
  // Size 0 is the exception to the rule above: here the memory is released.
  s->SetSize(0);
  EXPECT_EQ(s->Capacity(), 0);
  EXPECT_EQ(s->GetSize(), 0);
  // SetSize raises at the limit where Grow returns false.
  EXPECT_THROW(s->SetSize(TMemoryStream::MaxSize + 1LL), EStreamError);

  // Writing past the end after a seek back keeps the bytes in front.
  auto w = MemoryWith({1, 2, 3, 4});
  // The word replaces the byte 4 and adds one more behind it.
  w->SetPosition(3);
  w->WriteWord(0x0605);
  EXPECT_EQ(Content(w.Get()), (Bytes{1, 2, 3, 5, 6}));
}

TEST(qxStream, MemoryReadIsBoundedByBufferAndSize) {
  auto s = MemoryWith({1, 2, 3, 4, 5, 6, 7, 8});
  std::uint8_t buf[6] = {};
  // The buffer has 6 bytes and the offset is 4, so only 2 of the 100 are read.
  EXPECT_EQ(s->Read(buf, 6, 4, 100), 2);
  EXPECT_EQ(buf[4], 1);
  EXPECT_EQ(buf[5], 2);
  EXPECT_EQ(s->Read(buf, 6, 6, 1), 0);
  EXPECT_EQ(s->Read(buf, 6, -3, 2), 2);  // negative offset counts as 0
  EXPECT_EQ(buf[0], 3);
  // Two reads of 2 bytes came before, so 4 of the 8 are left.
  EXPECT_EQ(s->Read(buf, 6, 0, 6), 4);  // the size ends it
  EXPECT_EQ(s->Read(buf, 6, 0, 6), 0);
}

TEST(qxStream, LoadFromStreamRestoresPositions) {
  // Unknown size: copied until the source runs dry.
  auto src = MakeRef<TScriptStream>();
  src->Data = Bytes(70000);
  for (std::size_t i = 0; i < src->Data.size(); ++i) src->Data[i] = static_cast<std::uint8_t>(i);
  src->ClaimedSize = -1;
  // Loading must take the source from its beginning, not from here, and put this position back
  // afterwards.
  src->Pos = 123;
  auto s = MakeRef<TMemoryStream>();
  s->WriteAnsi("old content");
  s->LoadFromStream(src.Get());
  EXPECT_EQ(Content(s.Get()), src->Data);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(src->Pos, 123);

  // A source that promises more than it gives.
  auto shortSrc = MakeRef<TScriptStream>();
  shortSrc->Data = Bytes(5, 1);
  shortSrc->ClaimedSize = 10;
  shortSrc->Pos = 2;
  auto t = MakeRef<TMemoryStream>();
  // The source position is restored even when loading fails halfway.
  EXPECT_THROW(t->LoadFromStream(shortSrc.Get()), EStreamReadError);
  EXPECT_EQ(shortSrc->Pos, 2);
  EXPECT_EQ(t->GetPosition(), 0);

  // Through the general algorithm (a string stream copies from an unknown size the same way,
  // a known-size short source raises EStreamError from the size check).
  auto u = MakeRef<TScriptStream>();
  // TScriptStream does not override LoadFromStream, so this runs the version of the base class.
  EXPECT_THROW(u->LoadFromStream(shortSrc.Get()), EStreamError);
  EXPECT_EQ(shortSrc->Pos, 2);
}

TEST(qxStream, StringWritersChunkAndClip) {
  auto s = MakeRef<TScriptStream>();
  s->WriteUnicode(u"Ab");
  EXPECT_EQ(s->Data, (Bytes{0x41, 0x00, 0x62, 0x00}));

  // Start counts from 1, and 0 is treated as 1 with the count unchanged. A count that is too large
  // stops at the end of the text; a start behind the end or a negative count writes nothing.
  struct Case {
    std::int32_t start, count;
    std::string expected;
  } cases[] = {{0, 2, "he"}, {1, 99, "hello"}, {4, 5, "lo"}, {6, 1, ""}, {2, -1, ""}};
  for (const auto& c : cases) {
    auto t = MakeRef<TScriptStream>();
    t->WriteAnsiRange("hello", c.start, c.count);
    EXPECT_EQ(std::string(t->Data.begin(), t->Data.end()), c.expected) << c.start << "," << c.count;
  }

  auto chunks = MakeRef<TScriptStream>();
  chunks->WriteAnsi(std::string(5000, 'x'));
  EXPECT_EQ(chunks->WriteCalls, (std::vector<std::int32_t>{2048, 2048, 904}));
  chunks->WriteCalls.clear();
  // 2500 characters are 5000 bytes, so the pieces match those of the ANSI text above: pieces are
  // measured in bytes.
  chunks->WriteUnicodeRange(std::u16string(3000, u'\x263A'), 0, 2500);
  EXPECT_EQ(chunks->WriteCalls, (std::vector<std::int32_t>{2048, 2048, 904}));
  // The first 5000 bytes are the ANSI text; the character follows with its low byte first.
  EXPECT_EQ(chunks->Data[5000], 0x3A);
  EXPECT_EQ(chunks->Data[5001], 0x26);
}

TEST(qxStream, StringReadersFillExistingCharacters) {
  auto s = MemoryWith({'a', 'b', 'c'});
  std::string text = "-----";
  EXPECT_EQ(s->ReadAnsiChars(text, 0, 2), 2);
  EXPECT_EQ(text, "ab---");
  // The index counts from 1, so 4 means the fourth character, and the string keeps its length.
  EXPECT_EQ(s->ReadAnsiChars(text, 4, 10), 1);  // clipped to 2 characters, then source ends
  EXPECT_EQ(text, "ab-c-");

  auto u = MemoryWith({0x41, 0x00, 0x3A, 0x26, 0x42});
  std::u16string w = u"....";
  // The odd byte is consumed all the same, which is why the position ends at 5.
  EXPECT_EQ(u->ReadUnicodeChars(w, 2, 3), 2);  // the fifth byte makes no character
  EXPECT_EQ(w, u".A\x263A.");
  EXPECT_EQ(u->GetPosition(), 5);

  auto big = MakeRef<TScriptStream>();
  big->Data = Bytes(3000, 'z');
  std::string target(3000, ' ');
  EXPECT_EQ(big->ReadAnsiChars(target, 1, 3000), 3000);
  EXPECT_EQ(big->ReadCalls, (std::vector<std::int32_t>{2048, 952}));
}

TEST(qxStream, MemoryCopyFromKnownAndUnknownSources) {
  auto src = MakeRef<TScriptStream>();
  src->Data = Bytes(40000, 9);
  src->Pos = 1000;
  auto s = MakeRef<TMemoryStream>();
  s->WriteAnsi("ab");
  // The known size limits the request: 40000 - 1000 = 39000 bytes are left, and they are fetched
  // in one read.
  EXPECT_EQ(s->CopyFrom(src.Get(), 1 << 20), 39000);
  EXPECT_EQ(src->ReadCalls, (std::vector<std::int32_t>{39000}));  // straight into the buffer
  EXPECT_EQ(s->GetSize(), 39002);
  EXPECT_EQ(s->GetPosition(), 39002);

  src->Pos = 0;
  src->ReadCalls.clear();
  src->ClaimedSize = -1;
  auto t = MakeRef<TMemoryStream>();
  EXPECT_EQ(t->CopyFrom(src.Get(), 40000), 40000);
  // Without a known size the copy goes in blocks: 32768 + 7232 = 40000.
  EXPECT_EQ(src->ReadCalls, (std::vector<std::int32_t>{32768, 7232}));

  src->Pos = 0;
  src->ClaimedSize = 50000;  // promises more than it has
  auto u = MakeRef<TMemoryStream>();
  // Unlike an unknown size, a size that is claimed but not delivered raises.
  EXPECT_THROW(u->CopyFrom(src.Get(), 50000), EStreamReadError);
}

TEST(qxStream, StringStreamStartsWithItsText) {
  auto s = MakeRef<TStringStream>("abc");
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->ReadByte(), 'a');
  // Position 3 is the end of the text, so the writing appends.
  s->SetPosition(3);
  s->WriteAnsi("defg");
  EXPECT_EQ(s->DataString(), "abcdefg");
  // Text() may include spare capacity behind the data, so only a lower bound is checked;
  // DataString() gives exactly the content.
  EXPECT_GE(s->Text().size(), 7u);
  s->Clear();
  EXPECT_EQ(s->DataString(), "");
}

// A read hook that finds no file, whatever the name.
TRef<TStream> NoFiles(const std::u16string&) {
  return nullptr;
}

TEST(qxStream, FileHooks) {
  try {
    // The default hook raises, and its message must name kvFileStream as well as the place in
    // qxStream.
    UnassignedReadFile(u"x");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("kvFileStream"), std::string::npos);
    EXPECT_NE(e.Message().find("(qxStream, line "), std::string::npos);
  }
  EXPECT_THROW(UnassignedWriteFile(u"x", true), EAssertionFailed);

  // ReadFile is a global variable, so it is saved here and put back for the tests that follow.
  TReadFileHook saved = ReadFile;
  ReadFile = NoFiles;
  std::vector<std::uint8_t> bytes{1};
  // A null stream from the hook becomes a plain false, with no exception.
  EXPECT_FALSE(ReadFileBytes(u"Z:\\no\\such\\file", bytes));
  ReadFile = saved;
}

}  // namespace
}  // namespace kyv
