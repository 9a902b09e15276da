/*
 * Checks the unpacking of zlib and raw deflate data against files that Python's zlib writes. The
 * script runs once before the first test of ZLibTest, and those tests are skipped if it could not
 * run. Memory turns a fixture into a source stream, ReadAll and Content turn results back into
 * bytes, and ZMessage reduces a raised exception to its text. Most checks are made on "big", 30000
 * random bytes followed by 70000 of repeated text, so that both poorly and well compressible data
 * are read. The last test needs no fixtures and compares the error texts.
 */
#include "core/streams/kvZLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/streams/kvZlibUnpack.h"
#include "core/streams/qxStreamUtils.h"
#include "tests/core/streams/ScriptStream.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using kvZLib::TInflateStream;
using kyvtest::Bytes;
using kyvtest::TScriptStream;

// The expected bytes come from Python's zlib, made once per run: for every plain text P the
// files P.plain, P.zlib (RFC 1950) and P.raw (RFC 1951).
constexpr const char* FixtureScript = R"PY(
import random, sys, zlib, os
out = sys.argv[1]
rnd = random.Random(7)
texts = {
    "empty": b"",
    "one": b"A",
    "four": b"abcd",
    "big": bytes(rnd.getrandbits(8) for _ in range(30000)) + (b"The quick brown fox " * 3500)[:70000],
}
def raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
for name, data in texts.items():
    open(os.path.join(out, name + ".plain"), "wb").write(data)
    open(os.path.join(out, name + ".zlib"), "wb").write(zlib.compress(data, 6))
    open(os.path.join(out, name + ".raw"), "wb").write(raw(data))
c = zlib.compressobj(zdict=b"a preset dictionary")
open(os.path.join(out, "dict.zlib"), "wb").write(c.compress(b"a preset dictionary text") + c.flush())
)PY";

class ZLibTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the class. Dir and Ready are static because the test framework
  // builds a new ZLibTest object for each test.
  static void SetUpTestSuite() {
    Dir = new kyvtest::TempDir;
    kyvtest::WriteFileBytes(*Dir / "fixtures.py", FixtureScript);
    // The single quotes keep a path with spaces in one piece for the shell.
    std::string command =
        "/usr/bin/python3 '" + (*Dir / "fixtures.py").string() + "' '" + Dir->Path().string() + "'";
    // The script counts as run only if the interpreter exists and it ended with status 0.
    Ready = std::filesystem::exists("/usr/bin/python3") && std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    if (!Ready) KYV_SKIP_MISSING("Python's zlib is needed for the fixtures");
  }

  static Bytes Fixture(const std::string& name) {
    std::string s = kyvtest::ReadFileBytes(*Dir / name);
    return Bytes(s.begin(), s.end());
  }
  static TRef<TMemoryStream> Memory(const Bytes& b) {
    auto m = MakeRef<TMemoryStream>();
    auto n = static_cast<std::int32_t>(b.size());
    // Writing leaves the position at the end, so it is set back to 0 for the reader.
    m->WriteData(b.data(), n, n);
    m->SetPosition(0);
    return m;
  }
  static Bytes Content(TMemoryStream* m) {
    // The buffer can be longer than the content, since capacity grows in steps; GetSize() marks
    // where the data ends.
    return Bytes(m->Buffer().begin(), m->Buffer().begin() + m->GetSize());
  }
  // Reads the whole stream in pieces of an odd size.
  static Bytes ReadAll(TStream* s, std::int32_t piece = 777) {
    Bytes out;
    std::vector<std::uint8_t> buf(piece);
    for (;;) {
      // A result of 0 or less ends the loop without an error, so a source that is cut short yields
      // the bytes obtained so far.
      std::int32_t n = s->Read(buf.data(), piece, 0, piece);
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
  }
  // Returns the message of an EZDecompressionError raised by f. A fixed text stands for no
  // exception, and an exception of another type passes through and fails the test.
  template <class F>
  static std::string ZMessage(F&& f) {
    try {
      f();
    } catch (const EZDecompressionError& e) {
      return e.Message();
    }
    return "(nothing raised)";
  }

  static kyvtest::TempDir* Dir;
  static bool Ready;
};

kyvtest::TempDir* ZLibTest::Dir = nullptr;
bool ZLibTest::Ready = false;

TEST_F(ZLibTest, OutputsMatchPythonZlib) {
  for (const char* name : {"empty", "one", "four", "big"}) {
    Bytes plain = Fixture(std::string(name) + ".plain");
    SCOPED_TRACE(name);

    auto zsrc = Memory(Fixture(std::string(name) + ".zlib"));
    auto z = MakeRef<TZDecompressionStream>(zsrc.Get());
    EXPECT_EQ(ReadAll(z.Get()), plain);

    auto rsrc = Memory(Fixture(std::string(name) + ".raw"));
    // Raw deflate data does not state its unpacked length, so the caller passes it in and
    // GetSize() gives it back.
    auto r = MakeRef<TInflateStream>(rsrc.Get(), static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(r->GetSize(), static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(ReadAll(r.Get(), 65536), plain);

    // As the show package reads an entry: a raw stream of unknown size loaded whole.
    rsrc->SetPosition(0);
    // With -1 the size is unknown, so LoadFromStream has to copy until a read gives nothing.
    auto unknown = MakeRef<TInflateStream>(rsrc.Get(), -1);
    auto copy = MakeRef<TMemoryStream>();
    copy->LoadFromStream(unknown.Get());
    EXPECT_EQ(Content(copy.Get()), plain);

    // Earlier reads have moved the source, and unpacking begins at its current position, so it is
    // rewound first.
    rsrc->SetPosition(0);
    auto out = MakeRef<TMemoryStream>();
    MakeRef<TInflator>()->Inflate(rsrc.Get(), out.Get());
    EXPECT_EQ(Content(out.Get()), plain);
  }
}

TEST_F(ZLibTest, ReadingStopsAtTheEndOfTheData) {
  auto src = Memory(Fixture("four.zlib"));
  auto z = MakeRef<TZDecompressionStream>(src.Get());
  // The zlib format does not state the unpacked size either, hence -1.
  EXPECT_EQ(z->GetSize(), -1);
  std::uint8_t buf[10];
  // Asking for 10 bytes gives the 4 that exist, and the next read gives 0; neither counts as an
  // error.
  EXPECT_EQ(z->Read(buf, 10, 0, 10), 4);
  EXPECT_EQ(std::string(buf, buf + 4), "abcd");
  EXPECT_EQ(z->Read(buf, 10, 0, 10), 0);

  // Bytes after the deflate data are never produced.
  Bytes raw = Fixture("big.raw");
  // Deflate data marks its own last block, so the reader knows where to stop even with bytes
  // following.
  raw.insert(raw.end(), {'T', 'R', 'A', 'I', 'L'});
  auto rsrc = Memory(raw);
  auto r = MakeRef<TInflateStream>(rsrc.Get(), -1);
  EXPECT_EQ(ReadAll(r.Get()), Fixture("big.plain"));
}

TEST_F(ZLibTest, SeekRules) {
  Bytes plain = Fixture("big.plain");
  Bytes prefixed = {'j', 'u', 'n', 'k'};
  Bytes zdata = Fixture("big.zlib");
  prefixed.insert(prefixed.end(), zdata.begin(), zdata.end());
  auto src = Memory(prefixed);
  src->SetPosition(4);  // the stream starts where its source stands
  auto z = MakeRef<TZDecompressionStream>(src.Get());

  std::uint8_t buf[100];
  ASSERT_EQ(z->Read(buf, 100, 0, 100), 100);
  // Going back to 0 unpacks from the start again. The source must return to its position 4; from 0
  // the "junk" bytes would be taken for a header.
  z->SetPosition(0);
  EXPECT_EQ(z->GetPosition(), 0);
  ASSERT_EQ(z->Read(buf, 100, 0, 100), 100);
  EXPECT_EQ(Bytes(buf, buf + 100), Bytes(plain.begin(), plain.begin() + 100));

  // Origin 1 counts from the current position: 100 + 49900 = 50000. Skipped bytes still have to be
  // unpacked.
  EXPECT_EQ(z->Seek(49900, 1), 50000);
  z->SetPosition(60000);
  ASSERT_EQ(z->Read(buf, 100, 0, 100), 100);
  EXPECT_EQ(Bytes(buf, buf + 100), Bytes(plain.begin() + 60000, plain.begin() + 60100));

  // After the read at 60000 the position is 60100. Going back anywhere but to 0 is refused, and so
  // is a move to 60100 itself, which TInflateStream accepts further down.
  EXPECT_EQ(ZMessage([&] { z->SetPosition(100); }), "Invalid ZStream operation!");
  EXPECT_EQ(ZMessage([&] { z->SetPosition(60100); }), "Invalid ZStream operation!");
  EXPECT_EQ(ZMessage([&] { z->Seek(5, 2); }), "Invalid ZStream operation!");
  EXPECT_EQ(ZMessage([&] { z->WriteByte(1); }), "Invalid ZStream operation!");
  // A seek by 0 from the end is allowed: it runs through the rest and so finds the size, 100000.
  // The seek by 5 from the end above was refused.
  EXPECT_EQ(z->Seek(0, 2), 100000);
  EXPECT_THROW(z->SetPosition(100001), EStreamReadError);

  // Another user moving the source between reads does not disturb the stream.
  auto script = MakeRef<TScriptStream>();
  script->Data = zdata;
  // At most 1000 bytes come per read, so the stream has to return to its source many times.
  script->MaxRead = 1000;
  auto moved = MakeRef<TZDecompressionStream>(script.Get());
  ASSERT_EQ(moved->Read(buf, 100, 0, 10), 10);
  // If the stream went on from wherever the source now stands, it would read the first packed
  // bytes a second time.
  script->Pos = 0;
  EXPECT_EQ(ReadAll(moved.Get()), Bytes(plain.begin() + 10, plain.end()));

  auto rsrc = Memory(Fixture("big.raw"));
  auto r = MakeRef<TInflateStream>(rsrc.Get(), 100000);
  ASSERT_EQ(r->Read(buf, 100, 0, 100), 100);
  r->SetPosition(100);  // the current position: nothing happens
  EXPECT_EQ(r->GetPosition(), 100);
  EXPECT_EQ(ZMessage([&] { r->SetSize(5); }), "Invalid ZStream operation!");
  EXPECT_EQ(ZMessage([&] { r->WriteByte(1); }), "Invalid ZStream operation!");
}

TEST_F(ZLibTest, DamagedDataRaisesDataError) {
  Bytes raw = Fixture("big.raw");
  // The lowest bit of the first byte is the last-block flag and the next two give the block type;
  // setting both makes it 3.
  raw[0] |= 0x06;  // block type 3 is reserved
  auto rsrc = Memory(raw);
  auto r = MakeRef<TInflateStream>(rsrc.Get(), -1);
  std::uint8_t buf[100];
  EXPECT_EQ(ZMessage([&] { r->Read(buf, 100, 0, 100); }), "data error");
  EXPECT_EQ(ZMessage([&] { r->Read(buf, 100, 0, 100); }), "data error");  // stays failed

  // The same damaged bytes are fed to TInflator, which must report the same error.
  rsrc->SetPosition(0);
  auto out = MakeRef<TMemoryStream>();
  EXPECT_EQ(ZMessage([&] { MakeRef<TInflator>()->Inflate(rsrc.Get(), out.Get()); }), "data error");

  Bytes zdata = Fixture("one.zlib");
  // The packed data itself is intact and unpacks to "A"; only the checksum after it no longer
  // matches. The read must raise instead of returning that byte.
  zdata.back() ^= 0xFF;  // the Adler-32 trailer
  auto zsrc = Memory(zdata);
  auto z = MakeRef<TZDecompressionStream>(zsrc.Get());
  EXPECT_EQ(ZMessage([&] { z->Read(buf, 100, 0, 100); }), "data error");

  // A stream made with a preset dictionary cannot be read without it.
  auto dsrc = Memory(Fixture("dict.zlib"));
  auto d = MakeRef<TZDecompressionStream>(dsrc.Get());
  EXPECT_EQ(ZMessage([&] { d->Read(buf, 100, 0, 100); }), "need dictionary");
}

TEST_F(ZLibTest, ShortSourceGivesShortReadNotOverrun) {
  Bytes raw = Fixture("big.raw");
  Bytes plain = Fixture("big.plain");
  auto whole = Memory(raw);
  const std::int64_t cut = static_cast<std::int64_t>(raw.size()) / 2;
  // The window ends halfway through the packed data, while the whole stream behind it goes on. A
  // reader that ignores the window's end would move the whole stream past cut.
  auto window = MakeRef<TPartialStream>(whole.Get(), 0, cut, false);
  auto r = MakeRef<TInflateStream>(window.Get(), 100000);
  Bytes got = ReadAll(r.Get());
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), plain.size());
  // The bytes that do arrive must be a correct beginning of the text, not filler up to the
  // promised 100000.
  EXPECT_EQ(got, Bytes(plain.begin(), plain.begin() + got.size()));
  EXPECT_LE(whole->GetPosition(), cut);

  window->SetPosition(0);
  auto out = MakeRef<TMemoryStream>();
  // TInflator has to reach the end of the data, so the same cut is an error here.
  EXPECT_EQ(ZMessage([&] { MakeRef<TInflator>()->Inflate(window.Get(), out.Get()); }),
            "buffer error");
  EXPECT_LE(whole->GetPosition(), cut);
}

TEST_F(ZLibTest, InflatorWritesWholeWindows) {
  auto src = Memory(Fixture("big.raw"));
  auto sink = MakeRef<TScriptStream>();
  auto inflator = MakeRef<TInflator>();
  int progress = 0;
  inflator->SetProgress([&](TRefObject*) { ++progress; });
  inflator->Inflate(src.Get(), sink.Get());
  // Output is written in full windows of 32768 bytes: three of them make 98304, and the last 1696
  // complete 100000.
  EXPECT_EQ(sink->WriteCalls, (std::vector<std::int32_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(sink->Data, Fixture("big.plain"));
  // Four writes but at least five reports, so progress is not tied to the writes alone.
  EXPECT_GE(progress, 5);

  // A destination that takes less, and one that raises.
  src->SetPosition(0);
  auto shortSink = MakeRef<TScriptStream>();
  // Only 1000 bytes of the first 32768 are taken, and such a short write must not pass unnoticed.
  shortSink->WriteLimit = 1000;
  EXPECT_EQ(ZMessage([&] { inflator->Inflate(src.Get(), shortSink.Get()); }), "buffer error");
  src->SetPosition(0);
  // An exception thrown by the progress callback must leave Inflate with its type unchanged. The
  // inflator is used again here after a failed run.
  inflator->SetProgress([](TRefObject*) { throw EStreamError("stop"); });
  EXPECT_THROW(inflator->Inflate(src.Get(), sink.Get()), EStreamError);
}

TEST(ZLib, ErrorTexts) {
  const std::map<int, std::string> texts = {{Z_NEED_DICT, "need dictionary"},
                                            {Z_STREAM_END, "stream end"},
                                            {Z_OK, ""},
                                            {Z_ERRNO, "file error"},
                                            {Z_STREAM_ERROR, "stream error"},
                                            {Z_DATA_ERROR, "data error"},
                                            {Z_MEM_ERROR, "insufficient memory"},
                                            {Z_BUF_ERROR, "buffer error"},
                                            {Z_VERSION_ERROR, "incompatible version"}};
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(ZErrorText(code), text);
    // Negative codes are errors, and ZCheck raises them with the text of ZErrorText. Zero and the
    // positive codes, such as Z_STREAM_END, are returned unchanged.
    if (code < 0) {
      try {
        ZCheck(code);
        ADD_FAILURE() << code;
      } catch (const EZLibError& e) {
        EXPECT_EQ(e.Message(), text);
      }
    } else {
      EXPECT_EQ(ZCheck(code), code);
    }
  }
  // Only the major version is compared, so a newer 1.x library does not break the test.
  EXPECT_EQ(ZLibVersionText().substr(0, 2), "1.");
}

}  // namespace
}  // namespace kyv
