/*
 * Checks stream wrappers over a scripted in-memory source: a window, a block cache, a keyed
 * combiner and an adapter for standard streams. Source() fills that stream with counting bytes, so
 * a byte read tells the position it came from. The tests look at both sides: what the wrapper
 * returns, and what it did to the source, such as its position, the sizes of its reads and its
 * reference count. These effects add up within a test, so its steps depend on their order.
 */
#include "core/streams/qxStreamUtils.h"

#include <gtest/gtest.h>

#include <istream>
#include <string>
#include <vector>

#include "tests/core/streams/ScriptStream.h"

namespace kyv {
namespace {

using kyvtest::Bytes;
using kyvtest::TScriptStream;

// Only E is caught: another exception type escapes and fails the test, and a call that raises
// nothing gives a text unlike the expected messages.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// The byte at position p is p modulo 256, so position 1000 holds 232.
TRef<TScriptStream> Source(std::size_t n) {
  auto s = MakeRef<TScriptStream>();
  s->Data = TScriptStream::Counting(n);
  return s;
}

TEST(PartialStream, WindowBoundsAndErrors) {
  auto src = Source(200);
  auto w = MakeRef<TPartialStream>(src.Get(), 100, 10, false);
  EXPECT_EQ(w->GetSize(), 10);
  EXPECT_EQ(w->GetPosition(), 0);
  EXPECT_EQ(src->Pos, 100);

  w->SetPosition(4);
  std::uint8_t buf[20] = {};
  // From position 4 the window has 10 - 4 = 6 bytes left, so a request for 20 is cut to 6 and the
  // source stops at 100 + 10 = 110.
  EXPECT_EQ(w->Read(buf, 20, 0, 20), 6);
  EXPECT_EQ(buf[0], 104);
  EXPECT_EQ(buf[5], 109);
  EXPECT_EQ(src->Pos, 110);

  EXPECT_EQ(MessageOf<EStreamError>([&] { w->SetPosition(11); }), "Incorrect Position");
  EXPECT_EQ(MessageOf<EStreamError>([&] { w->SetPosition(-1); }), "Incorrect Position");
  // A position equal to the size is valid and reads nothing; 11 and -1 are not.
  w->SetPosition(10);
  EXPECT_EQ(w->Read(buf, 20, 0, 20), 0);
  EXPECT_EQ(MessageOf<EStreamError>([&] { w->SetSize(5); }), "Stream Cannot be resized");

  EXPECT_EQ(MessageOf<EStreamError>([&] { MakeRef<TPartialStream>(src.Get(), 195, 6, false); }),
            "Insufficient Source Size");
  EXPECT_EQ(MessageOf<EStreamError>([&] { MakeRef<TPartialStream>(src.Get(), -5, 6, false); }),
            "Insufficient Source Size");

  // A shared source moved before the window is not read from there.
  src->Pos = 50;
  EXPECT_EQ(w->Read(buf, 20, 0, 20), 0);
}

TEST(PartialStream, ChunksAndProgress) {
  auto src = Source(5000);
  auto w = MakeRef<TPartialStream>(src.Get(), 1000, 3000, false);
  EXPECT_EQ(w->ChunkSize(), 32768);
  int calls = 0;
  w->SetProgress(
      [&](TRefObject* sender) {
        EXPECT_EQ(sender, w.Get());
        ++calls;
      },
      100);
  EXPECT_EQ(w->ChunkSize(), 256);
  std::vector<std::uint8_t> buf(1000);
  EXPECT_EQ(w->Read(buf.data(), 1000, 0, 1000), 1000);
  // The interval of 100 was raised to 256, so 1000 bytes go as 3 * 256 = 768 plus 232, with one
  // progress call for each of the four reads.
  EXPECT_EQ(src->ReadCalls, (std::vector<std::int32_t>{256, 256, 256, 232}));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(buf[0], static_cast<std::uint8_t>(1000));

  // A large interval is capped at 1048576, and without a callback the interval is ignored.
  w->SetProgress([](TRefObject*) {}, 1 << 30);
  EXPECT_EQ(w->ChunkSize(), 1048576);
  w->SetProgress(nullptr, 1000);
  EXPECT_EQ(w->ChunkSize(), 32768);

  // Writes stop at the window's end; CopyFrom past it raises after writing what fits.
  w->SetPosition(2990);
  EXPECT_EQ(w->WriteData(buf.data(), 1000, 20), 10);
  EXPECT_EQ(src->Pos, 4000);
  auto from = Source(100);
  w->SetPosition(2950);
  // Only 3000 - 2950 = 50 bytes fit, so bytes 0 to 49 land at source positions 3950 to 3999 and
  // the source does not grow.
  EXPECT_THROW(w->CopyFrom(from.Get(), 100), EStreamWriteError);
  EXPECT_EQ(src->Data[3999], 49);
  EXPECT_EQ(src->Data.size(), 5000u);
}

TEST(PartialStream, OwnsItsSourceOnlyWhenAsked) {
  auto src = Source(10);
  {
    auto w = MakeRef<TPartialStream>(src.Get(), 0, 10, true);
    EXPECT_EQ(src->RefCount(), 2);
  }
  EXPECT_EQ(src->RefCount(), 1);
  {
    auto w = MakeRef<TPartialStream>(src.Get(), 0, 10, false);
    EXPECT_EQ(src->RefCount(), 1);
  }
  EXPECT_THROW(MakeRef<TPartialStream>(src.Get(), 5, 10, true), EStreamError);
  EXPECT_EQ(src->RefCount(), 1);
}

TEST(CachedReadStream, LoadsWholeBlocksOnce) {
  // Block size 10 is raised to 64: the blocks of a 150-byte source are 0-63, 64-127, 128-149.
  auto src = Source(150);
  auto c = MakeRef<TCachedReadStream>(src.Get(), false, 10);
  EXPECT_EQ(c->BlockSize(), 64);
  EXPECT_EQ(c->GetSize(), 150);

  c->SetPosition(70);
  EXPECT_EQ(c->CacheCapacity(), 128);  // 64 doubled to cover position 70
  std::uint8_t buf[200] = {};
  EXPECT_EQ(c->Read(buf, 200, 0, 5), 5);
  EXPECT_EQ(buf[0], 70);
  // Loaded() gives the bytes held per block. Position 70 lies in block 1, so that whole block is
  // fetched from 64 for a request of 5 bytes, and block 0 stays empty.
  EXPECT_EQ(c->Loaded(), (std::vector<std::int32_t>{0, 64}));
  EXPECT_EQ(src->ReadAt, (std::vector<std::int64_t>{64}));
  EXPECT_EQ(src->ReadCalls, (std::vector<std::int32_t>{64}));

  // A read over everything loads block 0 and the tail, never block 1 again, and is cut at the
  // source's end.
  c->SetPosition(0);
  EXPECT_EQ(c->Read(buf, 200, 0, 200), 150);
  EXPECT_EQ(src->ReadAt, (std::vector<std::int64_t>{64, 0, 128}));
  EXPECT_EQ(c->Loaded(), (std::vector<std::int32_t>{64, 64, 22, 0}));
  for (int i = 0; i < 150; ++i) ASSERT_EQ(buf[i], i);
  c->SetPosition(10);
  EXPECT_EQ(c->Read(buf, 200, 0, 100), 100);
  EXPECT_EQ(src->ReadAt.size(), 3u);
  EXPECT_EQ(buf[99], 109);
  c->SetPosition(500);
  // A position past the end is moved back to the size, where TPartialStream would raise.
  EXPECT_EQ(c->GetPosition(), 150);
  EXPECT_EQ(c->Read(buf, 200, 0, 1), 0);

  EXPECT_EQ(MakeRef<TCachedReadStream>(src.Get(), false, 1)->BlockSize(), 64);
  EXPECT_EQ(MakeRef<TCachedReadStream>(src.Get(), false, 65)->BlockSize(), 65);
  EXPECT_THROW(MakeRef<TCachedReadStream>(src.Get(), false, 0), EAssertionFailed);
}

TEST(CachedReadStream, SourceGivingShortReadsNeverYieldsUnloadedBytes) {
  auto src = Source(300);
  src->MaxRead = 10;
  auto c = MakeRef<TCachedReadStream>(src.Get(), false, 64);
  std::vector<std::uint8_t> got;
  std::uint8_t buf[300];
  for (int guard = 0; guard < 100 && got.size() < 300; ++guard) {
    std::int32_t n = c->Read(buf, 300, 0, 300);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, TScriptStream::Counting(300));
  // Each load fetched only the missing tail of its block: no byte was read twice.
  for (std::size_t i = 1; i < src->ReadAt.size(); ++i) {
    // A step of 0 or less would be a repeated read; one above 10 would skip bytes, since the
    // source gives at most 10 at a time.
    EXPECT_GT(src->ReadAt[i], src->ReadAt[i - 1]);
    EXPECT_LE(src->ReadAt[i] - src->ReadAt[i - 1], 10);
  }
}

TEST(CryptStream, CombinesByAbsolutePosition) {
  const std::string key = "\x11\x22\x33";
  auto src = MakeRef<TScriptStream>();
  src->Data = Bytes(10, 0);
  auto c = MakeRef<TCryptStream>(src.Get(), false, key);
  c->SetPosition(5);
  std::uint8_t buf[4];
  EXPECT_EQ(c->Read(buf, 4, 0, 4), 4);
  // Source positions 5, 6, 7, 8 take key bytes 2, 0, 1, 2.
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x33, 0x11, 0x22, 0x33}));

  const std::uint8_t plain[] = {'s', 'e', 'c', 'r', 'e', 't'};
  c->SetPosition(2);
  // Offset 1 and count 5 take "ecret". It starts at position 2, which pairs with key byte 2, and
  // position 3 starts the key again at byte 0.
  EXPECT_EQ(c->Write(plain, 6, 1, 5), 5);
  EXPECT_EQ(plain[1], 'e');  // the caller's buffer is unchanged
  EXPECT_EQ(src->Data[2], 'e' ^ 0x33);
  EXPECT_EQ(src->Data[3], 'c' ^ 0x11);
  c->SetPosition(2);
  std::uint8_t back[8] = {};
  // Reading from the same position applies the same key bytes again, which undoes the XOR.
  EXPECT_EQ(c->Read(back, 8, 3, 5), 5);
  EXPECT_EQ(std::string(back + 3, back + 8), "ecret");

  EXPECT_THROW(c->Read(back, 8, 8, 1), EAssertionFailed);
  EXPECT_THROW(MakeRef<TCryptStream>(src.Get(), false, ""), EAssertionFailed);
}

TEST(RtlStreamAdapter, SeeksAndServesStandardStreams) {
  auto src = Source(100);
  {
    TRtlStreamAdapter a(src.Get());
    EXPECT_EQ(src->RefCount(), 2);
    // The second argument is the origin: 2 counts from the end, 100 - 4 = 96, 1 from the current
    // position, 96 + 2 = 98, and 0 from the start.
    EXPECT_EQ(a.Seek(-4, 2), 96);
    EXPECT_EQ(a.Seek(2, 1), 98);
    EXPECT_EQ(a.Seek(7, 0), 7);
    EXPECT_EQ(a.Seek(50, 3), 7);  // unknown origin: unchanged

    // The adapter is the stream's buffer and goes on from position 7, where the last Seek left the
    // source. It must outlive the stream, which the order of declaration ensures.
    std::istream in(&a);
    char text[3];
    in.read(text, 3);
    EXPECT_EQ(text[0], 7);
    EXPECT_EQ(in.peek(), 10);
    EXPECT_EQ(in.get(), 10);
    in.seekg(-1, std::ios_base::end);
    EXPECT_EQ(in.get(), 99);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
  EXPECT_EQ(src->RefCount(), 1);
}

}  // namespace
}  // namespace kyv
