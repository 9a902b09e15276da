// Show packages written by the test package writer (plain text and zlib, not our classes): the
// plain and the appended form with and without permission to move, the "strucpos" checks, entry
// names, the three storage methods, enciphered reads from inside an entry, damaged packages and
// a directory beyond 2 GiB; the directory read as the packing tool reads it (the first entry of
// a name, a method that is a whole number, no overlapping entries) and the inflate limit.
// Python's zlib checks that the writer's deflate data is what any raw inflater reads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/streams/kvZLib.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinPath.h"
#include "show/package/qxKyvUnpack.h"
#include "tests/support/Deflate.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::PackageWriter;

constexpr char Key[] = "7F3D0C4EB26A9D58F1E07B3C24D6A8F9";

std::string ReadUnpacked(TStream* stream) {
  std::string out;
  char buffer[1000];
  for (std::int32_t got; (got = stream->Read(buffer, sizeof buffer, 0, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

std::string Sample(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 251);
  return out;
}

// Three entries, one per method; names that need escaping in the directory.
struct TSamples {
  std::string Project = "[Main]\r\nopt_scr_width=1920\r\n" + std::string(300, 'x');
  std::string Picture = Sample(5000, 1);
  std::string Secret = Sample(3000, 2);
};

void AddSamples(PackageWriter& writer, const TSamples& s) {
  writer.Add("Project.kyv", s.Project, PackageWriter::Stored);
  writer.Add("images\\a[1].jpg", s.Picture, PackageWriter::Deflated);
  writer.Add("tab\there.dat", s.Secret, PackageWriter::Enciphered);
}

class KyvUnpackTest : public ::testing::Test {
 protected:
  std::u16string WriteFile(const std::string& bytes, const std::string& name = "show.kyvav") {
    kyvtest::WriteFileBytes(Dir / name, bytes);
    return win::UnixPathToWin((Dir / name).string());
  }

  std::string Entry(TKyvUnpack* unpack, std::u16string_view name) {
    std::int64_t position = 0, size = 0;
    std::int32_t method = 0;
    if (!unpack->GetEntryInfo(name, position, size, method)) return "<missing>";
    TRef<TStream> file = unpack->OpenFile();
    return ReadUnpacked(
        OpenEntryStream(file.Get(), position, size, method, true, unpack->Key).Get());
  }

  kyvtest::TempDir Dir;
  TSamples Samples;
};

struct TFormCase {
  const char* what;
  std::size_t prefix;  // 0: the plain form; else appended behind this many bytes
  const char* allowModify;
  const char* error;  // nil: opens
};

class KyvUnpackFormTest : public KyvUnpackTest, public ::testing::WithParamInterface<TFormCase> {};

TEST_P(KyvUnpackFormTest, MovedPackagesOpenOnlyWhenAllowed) {
  const TFormCase& c = GetParam();
  PackageWriter writer;
  AddSamples(writer, Samples);
  if (c.allowModify)
    writer.AllowModify = c.allowModify;
  else
    writer.AllowModify.reset();
  const std::string bytes =
      c.prefix ? writer.BuildAppended(std::string(c.prefix, 'M')) : writer.Build();
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(bytes));
  if (c.error) {
    EXPECT_FALSE(unpack->IsOpen());
    EXPECT_EQ(unpack->ErrorText, std::u16string(c.error, c.error + std::strlen(c.error)));
    std::int64_t p, s;
    std::int32_t m;
    EXPECT_FALSE(unpack->GetEntryInfo(u"Project.kyv", p, s, m));
    EXPECT_EQ(unpack->OpenFile(), nullptr);
    return;
  }
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(unpack->ErrorText, u"");
  EXPECT_EQ(unpack->Version, u"7.0.1");
  EXPECT_EQ(unpack->Relocation, static_cast<std::int64_t>(c.prefix));
  EXPECT_EQ(unpack->End, static_cast<std::int64_t>(bytes.size() - (c.prefix ? 8 : 0)));
  EXPECT_EQ(Entry(unpack.Get(), u"project.KYV"), Samples.Project);
  EXPECT_EQ(Entry(unpack.Get(), u"images\\A[1].jpg"), Samples.Picture);
  EXPECT_EQ(Entry(unpack.Get(), u"tab\there.dat"), Samples.Secret);
}

INSTANTIATE_TEST_SUITE_P(Forms, KyvUnpackFormTest,
                         ::testing::Values(TFormCase{"plain", 0, "1", nullptr},
                                           TFormCase{"plain, fixed", 0, "0", nullptr},
                                           TFormCase{"appended", 1000, "1", nullptr},
                                           TFormCase{"appended, fixed", 1000, "0",
                                                     "Slide-show File Modified"},
                                           TFormCase{"appended, no permission", 77, nullptr,
                                                     "Slide-show File Modified"}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(KyvUnpackTest, StrucPosDecidesTheRelocation) {
  struct Case {
    const char* what;
    std::size_t prefix;
    std::optional<std::string> text;
    std::int64_t shift;
    std::u16string error;
    std::int64_t relocation;
  };
  const Case cases[] = {
      {"past the directory", 0, std::nullopt, 1, u"Slide-show File Damaged", 0},
      {"past the moved directory", 500, std::nullopt, 501, u"Slide-show File Damaged", 0},
      {"no number", 500, "12a", 0, u"Slide-show File Damaged", 0},
      {"empty: no check", 500, "", 0, u"", 0},
      {"packed further back", 500, std::nullopt, -20, u"", 520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageWriter writer;
    AddSamples(writer, Samples);
    writer.StrucPosText = c.text;
    writer.StrucPosShift = c.shift;
    auto unpack = MakeRef<TKyvUnpack>(
        WriteFile(c.prefix ? writer.BuildAppended(std::string(c.prefix, 'M')) : writer.Build()));
    EXPECT_EQ(unpack->ErrorText, c.error);
    EXPECT_EQ(unpack->IsOpen(), c.error.empty());
    if (unpack->IsOpen()) {
      EXPECT_EQ(unpack->Relocation, c.relocation);
    }
  }
  // Without the key at all the package opens as it stands.
  PackageWriter writer;
  AddSamples(writer, Samples);
  writer.WriteStrucPos = false;
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.BuildAppended("exe")));
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(unpack->Relocation, 0);
}

TEST_F(KyvUnpackTest, EncipheredEntriesReadFromAnyPosition) {
  PackageWriter writer;
  AddSamples(writer, Samples);
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  std::int64_t position, size;
  std::int32_t method;
  ASSERT_TRUE(unpack->GetEntryInfo(u"tab\there.dat", position, size, method));
  EXPECT_EQ(method, 2);
  TRef<TStream> file = unpack->OpenFile();
  TRef<TStream> entry = OpenEntryStream(file.Get(), position, size, method, true, unpack->Key);
  entry->SetPosition(40);
  char got[4];
  ASSERT_EQ(entry->Read(got, 4, 0, 4), 4);
  // The stored byte 40 of the entry, XOR-ed with key byte 8 ('B'), is the plain byte.
  const std::string stored = writer.Entries[2].StoredBytes;
  EXPECT_EQ(static_cast<char>(stored[40] ^ Key[8]), got[0]);
  EXPECT_EQ(std::string(got, 4), Samples.Secret.substr(40, 4));

  // The key is the reader's setting, shared with the packer.
  EXPECT_EQ(PackageCipherKey(), Key);
  PackageWriter other;
  other.Key = "0123456789abcdef";
  AddSamples(other, Samples);
  const std::u16string name = WriteFile(other.Build(), "other.kyvav");
  EXPECT_NE(Entry(MakeRef<TKyvUnpack>(name).Get(), u"tab\there.dat"), Samples.Secret);
  SetPackageCipherKey("0123456789abcdef");
  EXPECT_EQ(Entry(MakeRef<TKyvUnpack>(name).Get(), u"tab\there.dat"), Samples.Secret);
  SetPackageCipherKey(DefaultPackageCipherKey());
  EXPECT_EQ(Entry(MakeRef<TKyvUnpack>(name, "0123456789abcdef").Get(), u"tab\there.dat"),
            Samples.Secret);
}

// Raw deflate data of count zero bytes, made a megabyte at a time.
std::string DeflatedZeros(std::int64_t count) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::int64_t left = count;;) {
    const auto n = static_cast<uInt>(std::min<std::int64_t>(left, zeros.size()));
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = n;
    int result;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      result = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (!left && result != Z_STREAM_END));
    if (!left) break;
  }
  deflateEnd(&z);
  return out;
}

TEST_F(KyvUnpackTest, DeflatedEntriesAreReadWholeAtAnySize) {
  for (const std::int64_t size : {0, 1, 1 << 20, (1 << 20) + 1, 3 << 20}) {
    SCOPED_TRACE(size);
    const std::string packed = DeflatedZeros(size);
    auto file = MakeRef<TStringStream>(packed);
    TRef<TStream> entry;
    ASSERT_NO_THROW(entry = OpenEntryStream(file.Get(), 0, static_cast<std::int64_t>(packed.size()),
                                            1, false, Key));
    EXPECT_EQ(entry->GetSize(), size);
    EXPECT_EQ(ReadUnpacked(entry.Get()), std::string(static_cast<std::size_t>(size), '\0'));
  }
}

// Half a megabyte of deflate data that stands for more than a memory stream holds is read
// whole in memory of a fixed size: inflated as it is read, forwards past the data and back to
// the start.
TEST_F(KyvUnpackTest, AnEntryLargerThanMemoryHoldsIsInflatedAsItIsRead) {
  const std::int64_t size = std::int64_t{TMemoryStream::MaxSize} + 1;
  const std::string packed = DeflatedZeros(size);
  auto file = MakeRef<TStringStream>(packed);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  TRef<TStream> entry =
      OpenEntryStream(file.Get(), 0, static_cast<std::int64_t>(packed.size()), 1, false, Key);
  EXPECT_EQ(entry->GetSize(), size);
  constexpr std::int32_t Tail = 1 << 20;
  std::string got(Tail + 1, 'x');
  entry->SetPosition(size - Tail);
  EXPECT_EQ(entry->Read(got.data(), Tail + 1, 0, Tail + 1), Tail);
  EXPECT_EQ(got.substr(0, Tail), std::string(Tail, '\0'));
  EXPECT_EQ(entry->Read(got.data(), 1, 0, 1), 0);
  entry->SetPosition(0);
  EXPECT_EQ(entry->Read(got.data(), Tail, 0, Tail), Tail);
  EXPECT_EQ(entry->GetPosition(), Tail);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

// Above the size held in memory a deflated entry reads the same bytes as below it, in any
// order of reads and seeks, shared by a window around it as the player's file source puts one.
TEST_F(KyvUnpackTest, ALargeDeflatedEntrySeeksBothWays) {
  const std::string plain = Sample(static_cast<std::size_t>(MaxInflatedInMemory) + 4097, 3);
  // The fastest level: only the reading is tested, and 16 MB take long at the smallest.
  const std::string packed = kyvtest::RawDeflate(plain, 1);
  auto file = MakeRef<TStringStream>("ahead" + packed + "behind");
  TRef<TStream> entry =
      OpenEntryStream(file.Get(), 5, static_cast<std::int64_t>(packed.size()), 1, false, Key);
  const auto size = static_cast<std::int64_t>(plain.size());
  ASSERT_EQ(entry->GetSize(), size);
  auto window = MakeRef<TPartialStream>(entry.Get(), 0, size, false);
  char buffer[5000];
  for (const std::int64_t at :
       {size - 5000, std::int64_t{10}, size / 2, size / 2 - 1, std::int64_t{0}}) {
    SCOPED_TRACE(at);
    window->SetPosition(at);
    ASSERT_EQ(window->Read(buffer, 5000, 0, 5000), 5000);
    EXPECT_EQ(std::string(buffer, 5000), plain.substr(static_cast<std::size_t>(at), 5000));
  }
  window->SetPosition(0);
  EXPECT_EQ(ReadUnpacked(window.Get()), plain);
}

// The player reads a directory as the packing tool does: of two entries of one name (compared
// without regard to case) the first is served, and an entry whose method is no whole number is
// damaged, never read as stored bytes.
TEST_F(KyvUnpackTest, TheFirstEntryOfANameIsServedAndAMethodIsAWholeNumber) {
  PackageWriter writer;
  writer.Add("Project.kyv", "first", PackageWriter::Stored);
  writer.Add("other.txt", "other", PackageWriter::Deflated);
  writer.Add("project.KYV", "second", PackageWriter::Deflated);
  for (const char* text : {"abc", "1.0", "0x1", ""})
    writer.Add(std::string("m-") + text, "bytes", PackageWriter::Stored).MethodText = text;
  writer.Add("padded.txt", "padded", PackageWriter::Deflated).MethodText = " +1";
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  const std::pair<std::u16string_view, const char*> cases[] = {
      {u"PROJECT.kyv", "first"}, {u"other.txt", "other"}, {u"m-abc", "<missing>"},
      {u"m-1.0", "<missing>"},   {u"m-0x1", "<missing>"}, {u"m-", "<missing>"},
      {u"padded.txt", "padded"}};
  for (const auto& [name, content] : cases)
    EXPECT_EQ(Entry(unpack.Get(), name), content) << UTF16ToUTF8(std::u16string(name));
}

// Two spellings of one file (the other separator, a "." part, a doubled separator) are one
// entry for the player as for extraction: the first is served for either spelling, and the
// second is damaged. A name that starts with a separator stays apart from the relative one.
TEST_F(KyvUnpackTest, TheFirstEntryOfAFileIsServedForEverySpellingOfIt) {
  const struct {
    const char* First;
    const char* Second;
  } cases[] = {
      {"sub/slide1.bmp", "sub\\slide1.bmp"},
      {"sub\\.\\slide1.bmp", "sub\\slide1.bmp"},
      {"sub\\\\slide1.bmp", "SUB/slide1.bmp"},
      {".\\slide1.bmp", "slide1.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " then " + c.Second);
    PackageWriter writer;
    writer.Add(c.First, "first", PackageWriter::Stored);
    writer.Add(c.Second, "second", PackageWriter::Deflated);
    auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
    ASSERT_TRUE(unpack->IsOpen());
    ASSERT_EQ(unpack->Directory->Entries.size(), 2u);
    EXPECT_EQ(unpack->Directory->Entries[1].Damage, TEntryDamage::SecondOfFile);
    for (const char* name : {c.First, c.Second})
      EXPECT_EQ(Entry(unpack.Get(), UTF8ToUTF16(name)), "first") << name;
  }
  PackageWriter writer;
  writer.Add("a.txt", "relative", PackageWriter::Stored);
  writer.Add("\\a.txt", "rooted", PackageWriter::Stored);
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(Entry(unpack.Get(), u"a.txt"), "relative");
  EXPECT_EQ(Entry(unpack.Get(), u"\\a.txt"), "rooted");
}

// Entries whose stored bytes overlap another entry's or the directory's are not served: a
// package of a few kilobytes could otherwise stand for the same deflated data many times over.
// Entries of no bytes overlap nothing.
TEST_F(KyvUnpackTest, EntriesWhoseStoredBytesOverlapAreNotServed) {
  const std::string blob = kyvtest::RawDeflate(std::string(1000, 'z'));
  const std::string blobSize = std::to_string(blob.size());
  PackageWriter writer;
  writer.Add("blob.bin", std::string(1000, 'z'), PackageWriter::Deflated);
  writer.Add("good.txt", "good", PackageWriter::Stored);
  auto& inside = writer.Add("inside.bin", "", PackageWriter::Stored);
  inside.PositionText = "3";
  inside.SizeText = "2";
  auto& copy = writer.Add("copy.bin", "", PackageWriter::Stored);
  copy.PositionText = "0";
  copy.SizeText = blobSize;
  copy.MethodText = "1";
  writer.Add("empty.txt", "", PackageWriter::Stored);
  writer.Add("empty2.txt", "", PackageWriter::Stored);
  auto& directory = writer.Add("directory.bin", "", PackageWriter::Stored);
  writer.Build();
  directory.PositionText = std::to_string(writer.DirectoryPosition);
  directory.SizeText = "2";
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  const std::pair<std::u16string_view, const char*> cases[] = {
      {u"blob.bin", nullptr},     {u"good.txt", "good"}, {u"inside.bin", nullptr},
      {u"copy.bin", nullptr},     {u"empty.txt", ""},    {u"empty2.txt", ""},
      {u"directory.bin", nullptr}};
  for (const auto& [name, content] : cases)
    EXPECT_EQ(Entry(unpack.Get(), name), content ? content : "<missing>")
        << UTF16ToUTF8(std::u16string(name));
  const TPackageEntry* blobEntry = unpack->Directory->FindEntry(u"blob.bin");
  ASSERT_NE(blobEntry, nullptr);
  EXPECT_EQ(blobEntry->Damage, TEntryDamage::OverlapsEntry);
  const TPackageEntry* directoryEntry = unpack->Directory->FindEntry(u"directory.bin");
  ASSERT_NE(directoryEntry, nullptr);
  EXPECT_EQ(directoryEntry->Damage, TEntryDamage::OverlapsDirectory);
}

// A deflated entry is inflated no further than the limit it is opened with: past it, the entry
// fails with the limit named instead of being measured to its end.
TEST_F(KyvUnpackTest, ADeflatedEntryInflatesNoFurtherThanItsLimit) {
  const std::string packed = DeflatedZeros(5000);
  auto file = MakeRef<TStringStream>(packed);
  const auto stored = static_cast<std::int64_t>(packed.size());
  try {
    OpenEntryStream(file.Get(), 0, stored, 1, false, Key, 4999);
    ADD_FAILURE() << "opened past the limit";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Package entry inflates past 4999 bytes");
  }
  EXPECT_EQ(MeasureEntry(file.Get(), 0, stored, 1, 4999), -1);
  EXPECT_EQ(MeasureEntry(file.Get(), 0, stored, 1, 5000), 5000);
  EXPECT_EQ(OpenEntryStream(file.Get(), 0, stored, 1, false, Key, 5000)->GetSize(), 5000);
  static_assert(MaxEntryInflatedBytes > TMemoryStream::MaxSize);
}

// A directory beyond the limits is refused, before its document is made, with the limit it
// passed: more bytes, or more lines (as the INI reader counts them: CR LF and LF CR are one
// line end, CR and LF alone one each), than the package reader takes.
TEST_F(KyvUnpackTest, ADirectoryBeyondTheLimitsIsRefused) {
  const auto lines = [](std::int64_t n, const std::string& end) {
    std::string text;
    for (std::int64_t i = 1; i < n; ++i) text += end;
    return text;
  };
  const std::int64_t most = TKyvUnpack::MaxDirectoryLines;
  const std::string over = "Slide-show directory too large: over ";
  const struct {
    std::string Text;
    std::string Error;
  } cases[] = {
      {lines(most, "\r\n"), ""},
      {lines(most, "\n\r"), ""},
      {lines(most - 1, "\r\n") + "\r", ""},
      {lines(most + 1, "\r\n"), over + std::to_string(most) + " lines"},
      {lines(most, "\n") + "\n", over + std::to_string(most) + " lines"},
      {lines(most / 2 + 1, "\r\r"), over + std::to_string(most) + " lines"},
      {std::string(static_cast<std::size_t>(TKyvUnpack::MaxDirectoryBytes), 'x'), ""},
      {std::string(static_cast<std::size_t>(TKyvUnpack::MaxDirectoryBytes) + 1, 'x'),
       over + std::to_string(TKyvUnpack::MaxDirectoryBytes) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    EXPECT_EQ(UTF16ToUTF8(DirectoryLimitError(reinterpret_cast<const std::uint8_t*>(c.Text.data()),
                                              static_cast<std::int64_t>(c.Text.size()))),
              c.Error);
  }

  // A package whose directory is one line over opens closed, with the message.
  PackageWriter writer;
  writer.Add("e", "x");
  writer.RawDirectory = kyvtest::RawDeflate("[$protection$]\r\n" + lines(most, "\r\n"));
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  EXPECT_FALSE(unpack->IsOpen());
  EXPECT_EQ(UTF16ToUTF8(unpack->ErrorText), over + std::to_string(most) + " lines");
}

TEST_F(KyvUnpackTest, EntryNamesAndStreamsOfTheirOwn) {
  EXPECT_EQ(PackageSectionName(u"a[1].jpg"), u"a<1>.jpg");
  EXPECT_EQ(PackageSectionName(u"x\ty\x1F"), u"x#09y#1F");

  PackageWriter writer;
  AddSamples(writer, Samples);
  writer.Add("nosize.txt", "abc").SizeText = "";
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  std::int64_t position, size;
  std::int32_t method;
  EXPECT_FALSE(unpack->GetEntryInfo(u"missing.jpg", position, size, method));
  EXPECT_FALSE(unpack->GetEntryInfo(u"$protection$", position, size, method));
  EXPECT_FALSE(unpack->GetEntryInfo(u"", position, size, method));
  // The section holds an empty "_sz": found, but with a size no window takes.
  ASSERT_TRUE(unpack->GetEntryInfo(u"nosize.txt", position, size, method));
  TRef<TStream> file = unpack->OpenFile();
  EXPECT_THROW(OpenEntryStream(file.Get(), position, size, method, false, unpack->Key),
               EStreamError);
  EXPECT_EQ(OpenEntryStream(nullptr, 0, 0, 0, false, unpack->Key), nullptr);

  // Two window entries read alternately through handles of their own, after the package is
  // gone.
  ASSERT_TRUE(unpack->GetEntryInfo(u"Project.kyv", position, size, method));
  TRef<TStream> project =
      OpenEntryStream(unpack->OpenFile().Get(), position, size, method, true, unpack->Key);
  ASSERT_TRUE(unpack->GetEntryInfo(u"tab\there.dat", position, size, method));
  TRef<TStream> secret =
      OpenEntryStream(unpack->OpenFile().Get(), position, size, method, true, unpack->Key);
  unpack.Reset();
  std::string a, b;
  char buffer[100];
  for (int i = 0; i < 4; ++i) {
    a.append(buffer, static_cast<std::size_t>(project->Read(buffer, 100, 0, 100)));
    b.append(buffer, static_cast<std::size_t>(secret->Read(buffer, 100, 0, 100)));
  }
  EXPECT_EQ(a, Samples.Project.substr(0, 400));
  EXPECT_EQ(b, Samples.Secret.substr(0, 400));
}

TEST_F(KyvUnpackTest, EntryInfoOnSeveralThreadsAtOnce) {
  PackageWriter writer;
  AddSamples(writer, Samples);
  for (int i = 0; i < 200; ++i) writer.Add("more" + std::to_string(i), "x");
  auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
  ASSERT_TRUE(unpack->IsOpen());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (const PackageWriter::Entry& e : writer.Entries) {
        std::int64_t position = -2, size = -2;
        std::int32_t method = -2;
        const std::u16string name(e.Name.begin(), e.Name.end());
        if (!unpack->GetEntryInfo(name, position, size, method) || position != e.Position ||
            size != static_cast<std::int64_t>(e.StoredBytes.size()) || method != e.Method)
          ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(KyvUnpackTest, DamagedPackagesGetTheirErrors) {
  // No package: too short or no marker; closed without a text.
  for (const std::string& bytes : {std::string("ab"), std::string(".dne"), std::string(100, 'z')}) {
    auto unpack = MakeRef<TKyvUnpack>(WriteFile(bytes));
    EXPECT_FALSE(unpack->IsOpen());
    EXPECT_EQ(unpack->ErrorText, u"");
  }
  std::u16string version = u"unchanged";
  EXPECT_FALSE(TestShowPackage(WriteFile("no package"), version));
  EXPECT_EQ(version, u"unchanged");

  {
    PackageWriter writer;
    AddSamples(writer, Samples);
    writer.RawDirectory = "\xFF\xFF\xFF\xFF not deflate data";
    EXPECT_THROW(MakeRef<TKyvUnpack>(WriteFile(writer.Build())), EZDecompressionError);
    // A directory cut short does not pass for a whole one.
    PackageWriter cut;
    AddSamples(cut, Samples);
    cut.Build();
    cut.RawDirectory = kyvtest::RawDeflate(cut.DirectoryText).substr(0, 20);
    EXPECT_THROW(MakeRef<TKyvUnpack>(WriteFile(cut.Build())), EZDecompressionError);
  }
  {
    // The directory's position lies past the trailer, or before the file.
    PackageWriter writer;
    AddSamples(writer, Samples);
    std::string bytes = writer.Build();
    for (std::int64_t dirPos :
         {std::int64_t(bytes.size()), std::int64_t(-5), std::numeric_limits<std::int64_t>::max()}) {
      for (int i = 0; i < 8; ++i)
        bytes[bytes.size() - 12 + i] =
            static_cast<char>(static_cast<std::uint64_t>(dirPos) >> 8 * i);
      try {
        MakeRef<TKyvUnpack>(WriteFile(bytes));
        ADD_FAILURE() << dirPos;
      } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Insufficient Source Size");
      }
    }
  }
  {
    // Entries that do not lie inside the file, with sizes that would overflow a sum.
    PackageWriter writer;
    AddSamples(writer, Samples);
    writer.Entries[0].SizeText = "999999";
    writer.Entries[1].SizeText = "9223372036854775807";
    writer.Entries[2].PositionText = "9223372036854775000";
    auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.BuildAppended("moved")));
    ASSERT_TRUE(unpack->IsOpen());
    for (std::u16string name : {u"Project.kyv", u"images\\a[1].jpg", u"tab\there.dat"}) {
      std::int64_t position, size;
      std::int32_t method;
      ASSERT_TRUE(unpack->GetEntryInfo(name, position, size, method));
      try {
        OpenEntryStream(unpack->OpenFile().Get(), position, size, method, true, unpack->Key);
        ADD_FAILURE() << "opened";
      } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Insufficient Source Size");
      }
    }
  }
  {
    // A deflated entry whose stored bytes end before its data does.
    PackageWriter writer;
    AddSamples(writer, Samples);
    writer.Build();
    writer.Entries[1].SizeText = std::to_string(writer.Entries[1].StoredBytes.size() / 2);
    auto unpack = MakeRef<TKyvUnpack>(WriteFile(writer.Build()));
    EXPECT_THROW(Entry(unpack.Get(), u"images\\a[1].jpg"), EZDecompressionError);
  }
}

TEST_F(KyvUnpackTest, DirectoryBeyondTwoGiB) {
  // A sparse file: one stored entry at 0, the directory at 3 GiB + 5.
  constexpr std::int64_t dirPos = (std::int64_t(3) << 30) + 5;
  const std::string text = "[$protection$]\r\nstrucpos=" + std::to_string(dirPos) +
                           "\r\nallowmodify=0\r\n[far.txt]\r\n_ps=0\r\n_sz=5\r\n";
  std::string tail = kyvtest::RawDeflate(text);
  for (int i = 0; i < 8; ++i)
    tail += static_cast<char>(static_cast<std::uint64_t>(dirPos) >> 8 * i);
  tail += ".dne";
  {
    std::ofstream out(Dir / "far.kyvav", std::ios::binary);
    out << "hello";
    out.seekp(dirPos);
    out << tail;
  }
  auto unpack = MakeRef<TKyvUnpack>(win::UnixPathToWin((Dir / "far.kyvav").string()));
  ASSERT_TRUE(unpack->IsOpen()) << std::string(unpack->ErrorText.begin(), unpack->ErrorText.end());
  EXPECT_EQ(unpack->Relocation, 0);
  EXPECT_EQ(Entry(unpack.Get(), u"far.txt"), "hello");
}

TEST_F(KyvUnpackTest, TestShowPackageGivesTheVersion) {
  PackageWriter writer;
  AddSamples(writer, Samples);
  writer.Version = "8.2 beta";
  std::u16string version;
  EXPECT_TRUE(TestShowPackage(WriteFile(writer.Build()), version));
  EXPECT_EQ(version, u"8.2 beta");
  writer.AllowModify = "0";
  EXPECT_FALSE(TestShowPackage(WriteFile(writer.BuildAppended("x")), version));
}

// The writer's raw deflate data is what Python's zlib reads too, so the reader is not checked
// against our own idea of the format only.
TEST_F(KyvUnpackTest, PythonInflatesTheDirectoryAndTheEntries) {
  KYV_REQUIRE_TOOL("python3");
  PackageWriter writer;
  AddSamples(writer, Samples);
  const std::string bytes = writer.BuildAppended("prefix");
  kyvtest::WriteFileBytes(Dir / "p.kyvav", bytes);
  const std::string script =
      "import sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "for start, length in zip(sys.argv[2::2], sys.argv[3::2]):\n"
      "    z = zlib.decompressobj(-15)\n"
      "    out = z.decompress(d[int(start):int(start) + int(length)])\n"
      "    print(out.hex() if z.eof else 'cut')\n";
  kyvtest::WriteFileBytes(Dir / "inflate.py", script);
  const std::size_t base = 6;
  const PackageWriter::Entry& picture = writer.Entries[1];
  const std::string out = kyvtest::RunCommand(
      "python3 " + (Dir / "inflate.py").string() + " " + (Dir / "p.kyvav").string() + " " +
      std::to_string(base + writer.DirectoryPosition) + " " +
      std::to_string(writer.DirectoryLength) + " " + std::to_string(base + picture.Position) + " " +
      std::to_string(picture.StoredBytes.size()));
  auto hex = [](const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) (h += digits[c >> 4]) += digits[c & 15];
    return h;
  };
  EXPECT_EQ(out, hex(writer.DirectoryText) + "\n" + hex(Samples.Picture) + "\n");
}

// The fuzz target's seeds are this writer's packages; KYV_WRITE_FUZZ_SEEDS=1 writes them again.
TEST_F(KyvUnpackTest, FuzzSeedsAreTheWritersPackages) {
  struct Seed {
    const char* name;
    std::string bytes;
  };
  std::vector<Seed> seeds;
  auto make = [&](const char* name, auto&& setUp, const char* prefix) {
    PackageWriter writer;
    writer.Add("Project.kyv", "[Main]\r\nopt_slidescount=1\r\n", PackageWriter::Stored);
    writer.Add("a[1].jpg", Sample(300, 3), PackageWriter::Deflated);
    writer.Add("secret.dat", Sample(80, 4), PackageWriter::Enciphered);
    setUp(writer);
    seeds.push_back({name, prefix ? writer.BuildAppended(prefix) : writer.Build()});
  };
  make(
      "plain", [](PackageWriter&) {}, nullptr);
  make(
      "appended", [](PackageWriter&) {}, "MZ self-running show");
  make(
      "modified", [](PackageWriter& w) { w.AllowModify = "0"; }, "MZ");
  make(
      "damaged", [](PackageWriter& w) { w.StrucPosShift = 9; }, "MZ");
  const fs::path folder = kyvtest::SourceDir() / "tests" / "fuzz" / "package";
  const bool write = std::getenv("KYV_WRITE_FUZZ_SEEDS") != nullptr;
  for (const Seed& s : seeds) {
    const fs::path file = folder / (std::string("seed-") + s.name);
    if (write) kyvtest::WriteFileBytes(file, s.bytes);
    EXPECT_EQ(kyvtest::ReadFileBytes(file), s.bytes) << file;
  }
}

}  // namespace
}  // namespace kyv
