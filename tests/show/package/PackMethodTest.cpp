// Pack and unpack methods: the store and restore windows onto a shared stream, raw deflate read
// through "Inflate" (compressed independently with zlib), its seeks and its errors, and the
// registries by name.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/containers/qxStrings.h"
#include "core/streams/kvZLib.h"
#include "show/package/kvInflate.h"
#include "show/package/qxPackMethod.h"
#include "tests/support/Deflate.h"

namespace kyv {
namespace {

using kvInflate::TInflateStream;

// Keeps calling Read until it returns zero or less, so a short read does not end the loop early.
// An exception thrown by Read passes straight through to the caller, which the damaged data test
// relies on.
std::string ReadAll(TStream* stream, std::int32_t chunk = 4096) {
  std::string out;
  std::vector<char> buffer(static_cast<std::size_t>(chunk));
  for (;;) {
    const std::int32_t got = stream->Read(buffer.data(), chunk, 0, chunk);
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

// Makes exactly one Read call and trims the string to the count it returned. A short read
// therefore shows up as a shorter string in the comparison instead of as padding.
std::string ReadCount(TStream* stream, std::int32_t count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  out.resize(static_cast<std::size_t>(stream->Read(out.data(), count, 0, count)));
  return out;
}

// Text-like bytes with noise: they compress, but not to nothing.
std::string SampleData(std::size_t size, unsigned seed = 1) {
  // The generator is seeded with a fixed number, so the same size and seed give the same bytes on
  // every run.
  static const char* const words[] = {"slide ", "show ", "image ", "frame ", "mask "};
  std::mt19937 rnd(seed);
  std::string out;
  while (out.size() < size) {
    if (rnd() % 8 == 0)
      out += static_cast<char>(rnd());
    else
      out += words[rnd() % 5];
  }
  // The last word may overshoot the requested size, so the tail is cut off here.
  out.resize(size);
  return out;
}

// Leaves the source positioned just behind the prefix. Streams made over it take their start from
// that position, so a wrong start would show as prefix bytes in the data.
TRef<TStringStream> SourceOf(const std::string& prefix, const std::string& data) {
  auto source = MakeRef<TStringStream>(prefix + data);
  source->SetPosition(static_cast<std::int64_t>(prefix.size()));
  return source;
}

TEST(PackMethodTest, StoreWritesFromItsBaseAndOverwritesAfterASeek) {
  auto destination = MakeRef<TMemoryStream>();
  // Three bytes go in first so that the base is not zero; with a base of 0, a store that forgot to
  // add it would still pass.
  destination->Write("abc", 3, 0, 3);
  auto store = MakeRef<TStoreStream>(destination.Get(), 0);
  EXPECT_EQ(store->Base, 3);
  store->Write("0123456789", 10, 0, 10);
  store->SetPosition(4);
  // Someone else moved the destination in between.
  destination->SetPosition(0);
  // Position 4 of the store is offset 3 + 4 = 7 of the destination. The store has to move the
  // shared destination back there itself, or XY would land on top of "abc".
  EXPECT_EQ(store->Write("XY", 2, 0, 2), 2);
  // The overwrite covers positions 4 and 5, inside the ten bytes already written, so the size
  // stays 10 while the position moves to 6.
  EXPECT_EQ(store->GetSize(), 10);
  EXPECT_EQ(store->GetPosition(), 6);
  const auto& bytes = destination->Buffer();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + destination->GetSize()), "abc0123XY6789");

  char buffer[4];
  try {
    // FAIL is reached only if Read returns normally. An exception of another type is not caught
    // here and fails the test as well.
    store->Read(buffer, 4, 0, 4);
    FAIL() << "a pack stream was read";
  } catch (const EPackError& e) {
    EXPECT_STREQ(e.what(), "Invalid Operation");
  }
}

TEST(PackMethodTest, RestoreStreamsOverOneSourceReadTheirOwnRegions) {
  auto source = MakeRef<TStringStream>("....ABCDEFGH....abcdefgh");
  source->SetPosition(4);
  // The window starts where the source stands at construction: offsets 4 to 11 for this one, 16 to
  // 23 for the next. That is why the source is positioned before each is made.
  auto upper = MakeRef<TRestoreStream>(source.Get(), 8);
  source->SetPosition(16);
  auto lower = MakeRef<TRestoreStream>(source.Get(), 8);
  EXPECT_EQ(upper->GetSize(), 8);
  std::string a, b;
  // The reads alternate on purpose. Each one leaves the source inside the other window, so a
  // stream that did not return to its own position would mix the two alphabets.
  for (int i = 0; i < 4; ++i) {
    a += ReadCount(upper.Get(), 2);
    b += ReadCount(lower.Get(), 2);
  }
  EXPECT_EQ(a, "ABCDEFGH");
  EXPECT_EQ(b, "abcdefgh");
  // Position 6 counts from the window start, so this is source offset 10, where "GH" stands.
  upper->SetPosition(6);
  EXPECT_EQ(ReadCount(upper.Get(), 2), "GH");

  try {
    upper->Write("x", 1, 0, 1);
    FAIL() << "an unpack stream was written";
  } catch (const EUnpackError& e) {
    EXPECT_STREQ(e.what(), "Cannot write to read-only stream");
  }
}

TEST(PackMethodTest, InflateReadsRawDeflateFromTheSourcePosition) {
  // Incompressible bytes make the compressed data span several 1 MiB input blocks.
  std::string data = SampleData(600000);
  std::mt19937 rnd(5);
  for (int i = 0; i < 2500000; ++i) data += static_cast<char>(rnd());
  // Deflate data marks its own last block, so the trailing bytes must not turn up in the output.
  auto source = SourceOf("prefix", kyvtest::RawDeflate(data) + "trailing bytes");
  auto inflate = MakeRef<TInflateStream>(source.Get(), static_cast<std::int64_t>(data.size()));
  std::int64_t lastProgress = 0;
  inflate->OnProgress = [&](std::int64_t done, std::int64_t total) {
    lastProgress = done;
    EXPECT_EQ(total, static_cast<std::int64_t>(data.size()));
  };
  EXPECT_EQ(inflate->GetSize(), static_cast<std::int64_t>(data.size()));
  // With 3,100,000 bytes in all, a chunk of 700,000 takes at least five reads, so the stream must
  // carry its state from one call to the next.
  const std::string got = ReadAll(inflate.Get(), 700000);
  ASSERT_EQ(got.size(), data.size());
  // Compared as a plain condition, because EXPECT_EQ would print both strings of several megabytes
  // on a mismatch.
  EXPECT_TRUE(got == data);
  EXPECT_EQ(inflate->GetPosition(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(lastProgress, static_cast<std::int64_t>(data.size()));
  // The 2,500,000 random bytes hardly shrink, so more than 2,000,000 packed bytes have to be
  // consumed to deliver them.
  EXPECT_GT(inflate->InPos, 2000000);
}

TEST(PackMethodTest, InflateSeeksBackByRestartingAndForwardUpToTheEnd) {
  const std::string data = SampleData(300000, 2);
  auto source = SourceOf(std::string(100, 'p'), kyvtest::RawDeflate(data));
  // No real size is passed here, so the later seek past the end has to find 300000 by itself.
  auto inflate = MakeRef<TInflateStream>(source.Get(), -1);
  EXPECT_EQ(inflate->Base, 100);
  EXPECT_EQ(ReadCount(inflate.Get(), 1000), data.substr(0, 1000));

  struct Case {
    std::int64_t seek;
    std::int64_t expectPos;
  };
  // Forward, backward (a restart), to 0, past the end (stops at the end), back again.
  const Case cases[] = {{250000, 250000}, {5000, 5000}, {0, 0}, {999999, 300000}, {123, 123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek);
    // Another user of the source moves it in between.
    source->SetPosition(7);
    // Each seek starts where the last 777-byte read stopped. After the first case that is 250777,
    // so going to 5000 means unpacking again from the base.
    inflate->SetPosition(c.seek);
    EXPECT_EQ(inflate->GetPosition(), c.expectPos);
    // For the seek past the end this asks for the substring at 300000, exactly the data size. That
    // is allowed and yields no characters, so the read must return nothing too.
    const std::string expect = data.substr(static_cast<std::size_t>(c.expectPos), 777);
    EXPECT_EQ(ReadCount(inflate.Get(), 777), expect);
  }
}

TEST(PackMethodTest, InflateRefusesDamagedAndCutData) {
  const std::string data = SampleData(200000, 3);
  const std::string packed = kyvtest::RawDeflate(data);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string damaged = packed;
  damaged[0] = static_cast<char>(0xFF);  // block type 3 does not exist
  const Case cases[] = {
      {"damaged", damaged},
      {"cut in the middle", packed.substr(0, packed.size() / 2)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = SourceOf("", c.bytes);
    // Made outside EXPECT_THROW, so the constructor has to accept even bad input; the error must
    // come from a read, possibly after some good chunks.
    auto inflate = MakeRef<TInflateStream>(source.Get(), -1);
    EXPECT_THROW(ReadAll(inflate.Get()), EZDecompressionError);
  }
}

TEST(PackMethodTest, RegistriesFindMethodsByNameWithoutCase) {
  TStringList* unpack = UnpackMethods();
  // Stops the test on a wrong count, so the lookups by index below stay inside the list.
  ASSERT_EQ(unpack->GetCount(), 2);
  EXPECT_EQ(unpack->GetString(0), u"ReStore");
  EXPECT_EQ(unpack->GetString(1), u"Inflate");
  ASSERT_EQ(PackMethods()->GetCount(), 1);
  EXPECT_EQ(PackMethods()->GetString(0), u"Store");

  EXPECT_EQ(FindUnpackMethod(u"inflate"), &TInflateStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"RESTORE"), &TRestoreStream::Create);
  EXPECT_EQ(FindPackMethod(u"store"), &TStoreStream::Create);
  // The two registries are separate: a name known to one is not found through the other, and an
  // unknown name gives a null pointer.
  EXPECT_EQ(FindUnpackMethod(u"Store"), nullptr);
  EXPECT_EQ(FindPackMethod(u"Inflate"), nullptr);

  // A method made through its registered constructor works as one.
  const std::string data = SampleData(5000, 4);
  auto source = SourceOf("", kyvtest::RawDeflate(data));
  // Calls the constructor function that was found, with the source and the unpacked size, as code
  // that knows a method only by name would.
  TRef<TUnpackStream> made = FindUnpackMethod(u"INFLATE")(source.Get(), 5000);
  EXPECT_EQ(ReadAll(made.Get()), data);
}

}  // namespace
}  // namespace kyv
