// Independent probes of the pack and unpack methods and of the show package. Package bytes are
// written here by hand from the layout (raw deflate through zlib, XOR with the literal key), so
// the expected bytes never come from the reader under test.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/containers/qxStrings.h"
#include "core/streams/kvZLib.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinPath.h"
#include "show/package/kvInflate.h"
#include "show/package/qxKyvUnpack.h"
#include "show/package/qxPackMethod.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using Bytes = std::string;
// Used as 32 characters of text, not as the 16 bytes its hex digits could be read as: Xor combines
// data with the character codes themselves.
const std::string LiteralKey = "7F3D0C4EB26A9D58F1E07B3C24D6A8F9";

// Compresses in one call. The window bits of -15 ask zlib for raw deflate, without the zlib header
// and checksum, and this is the form the package layout holds.
Bytes RawDeflate(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound covers the worst case, so a single deflate with Z_FINISH must reach Z_STREAM_END.
  // The buffer is cut to total_out afterwards, since the bound is larger than the real output.
  Bytes out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The same call enciphers and deciphers, because combining twice with one key gives the input
// back. The key must not be empty: its size is the divisor that picks the key character.
Bytes Xor(const Bytes& in, const std::string& key) {
  Bytes out = in;
  // The key index counts from the first byte of the entry, not of the package, so byte 40 of an
  // entry meets key character 40 % 32 = 8 wherever the entry lies.
  for (std::size_t n = 0; n < out.size(); ++n)
    out[n] = static_cast<char>(out[n] ^ key[n % key.size()]);
  return out;
}

// Appends the value as eight bytes, lowest first: 9 becomes 09 followed by seven zero bytes. The
// cast to unsigned keeps the shifts plain for negative values too.
void PutI64(Bytes& b, std::int64_t v) {
  for (int i = 0; i < 8; ++i)
    b += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Makes repeatable data that differs from byte to byte: the offsets run 0, 7, 14 up to 56, then 2,
// and the pattern repeats after 61 bytes. A read from a wrong position therefore rarely matches by
// chance.
Bytes Payload(char seed, std::size_t n) {
  Bytes s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(seed + (i * 7) % 61);
  return s;
}

struct Entry {
  std::string name;
  Bytes plain;
  int method;
};

// One entry for each storage method BuildPackage knows: 0 as is, 1 deflated, 2 combined with the
// key. Tests pick entries by index and extraSize applies to the last one, so the order matters.
// The static vector lets callers keep references into it.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> e = {
      {"Project.kyv", Payload('a', 300), 0},
      {"pics/Deflated.jpg", Payload('A', 5000), 1},
      {"Secret.bin", Payload('0', 100), 2},
  };
  return e;
}

// StrucposChecks fills this by position, so new fields belong at the end and the present order has
// to stay.
struct PackOptions {
  std::string allowModify = "1";
  std::int64_t strucposDelta = 0;  // added to the true directory position
  bool emptyStrucpos = false;
  bool garbageDirectory = false;
  std::int64_t extraSize = 0;  // added to the last entry's "_sz"
};

// The package alone (positions relative to its first byte).
Bytes BuildPackage(const PackOptions& o) {
  // The layout grows in order: stored entries, the deflated directory, the directory position in
  // eight bytes, then the marker ".dne". Entry positions are the body size at the moment each one
  // is added.
  Bytes body;
  std::string dir;
  for (std::size_t i = 0; i < Entries().size(); ++i) {
    const Entry& e = Entries()[i];
    Bytes stored = e.method == 1   ? RawDeflate(e.plain)
                   : e.method == 2 ? Xor(e.plain, LiteralKey)
                                   : e.plain;
    // The directory records the stored size. For the deflated entry that is the compressed length,
    // not the 5000 plain bytes.
    std::int64_t sz = static_cast<std::int64_t>(stored.size());
    if (i + 1 == Entries().size()) sz += o.extraSize;
    dir += "[" + e.name + "]\n_ps=" + std::to_string(body.size()) + "\n_sz=" + std::to_string(sz) +
           "\n_pm=" + std::to_string(e.method) + "\n";
    body += stored;
  }
  // Taken before the directory is appended, so it names the directory's first byte. strucposDelta
  // alters only the strucpos text; the eight bytes before the marker keep the true position.
  const std::int64_t dirPos = static_cast<std::int64_t>(body.size());
  std::string prot = "[$protection$]\nstrucpos=" +
                     (o.emptyStrucpos ? std::string() : std::to_string(dirPos + o.strucposDelta)) +
                     "\nallowmodify=" + o.allowModify + "\nkyvversion=7.5.1\n";
  // A first byte of 0xFF selects the reserved deflate block type 3, so the garbage directory fails
  // at once instead of yielding odd text.
  body += o.garbageDirectory ? Bytes(64, '\xFF') : RawDeflate(prot + dir);
  PutI64(body, dirPos);
  body += ".dne";
  return body;
}

// Puts other data in front and the package length after the marker. From the end of such a file
// the start follows: file size less 8 less the length gives prefixLen.
Bytes Appended(const Bytes& package, std::size_t prefixLen) {
  Bytes out = Payload('#', prefixLen) + package;
  PutI64(out, static_cast<std::int64_t>(package.size()));
  return out;
}

// Each test gets a temporary directory of its own, so tests can use the same file names without
// meeting each other's files.
class PackageFiles : public ::testing::Test {
 protected:
  std::u16string WriteFile(const std::string& name, const Bytes& bytes) {
    auto p = FDir.Path() / name;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // a reader opens it. Binary mode keeps newline bytes as they are.
    std::ofstream(p, std::ios::binary) << bytes;
    return win::UnixPathToWin(p.string());
  }
  kyvtest::TempDir FDir;
};

// Reads from the current position to the end, so after a seek it returns just the rest. The odd
// buffer size makes the reads end in the middle of entries, not on round boundaries.
Bytes ReadAll(TStream* s) {
  Bytes out;
  char buf[777];
  for (;;) {
    std::int32_t n = s->Read(buf, sizeof buf, 0, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Widens the name character by character, which is right for ASCII names only. It returns null
// when the directory has no such entry, and passes on the key held by the package object rather
// than the current setting.
TRef<TStream> OpenEntry(TKyvUnpack* u, const std::string& name) {
  std::int64_t pos = 0, size = 0;
  std::int32_t method = -1;
  std::u16string wname(name.begin(), name.end());
  if (!u->GetEntryInfo(wname, pos, size, method)) return nullptr;
  return OpenEntryStream(u->OpenFile().Get(), pos, size, method, true, u->Key);
}

// ---------------------------------------------------------------------------------------------
// Registries and method streams

TEST(PackMethodProbe, RegistriesFindNamesWithoutRegardToCase) {
  EXPECT_EQ(FindPackMethod(u"store"), &TStoreStream::Create);
  EXPECT_EQ(FindPackMethod(u"STORE"), &TStoreStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"restore"), &TRestoreStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"inflate"), &kvInflate::TInflateStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"INFLATE"), &kvInflate::TInflateStream::Create);
  // The unpack registry knows the method by its unpacking name only.
  EXPECT_EQ(FindUnpackMethod(u"Deflate"), nullptr);
  ASSERT_NE(UnpackMethods(), nullptr);
  // The positions match the method numbers 0 and 1 that BuildPackage writes for stored and
  // deflated entries.
  EXPECT_EQ(UnpackMethods()->IndexOf(u"inflate"), 1);
  EXPECT_EQ(UnpackMethods()->IndexOf(u"RESTORE"), 0);
}

// The window takes its base from the target's position at construction, here 3. Its position 4 is
// therefore target byte 7, and "ab" replaces "45" without cutting off what follows. GetSize leaves
// out the three bytes before the base.
TEST(PackMethodProbe, StoreWindowOverwritesFromItsBase) {
  TRef<TMemoryStream> dest(new TMemoryStream());
  dest->Write("XYZ", 3, 0, 3);  // base 3
  TStoreStream st(dest.Get(), 0);
  st.Write("0123456789", 10, 0, 10);
  st.SetPosition(4);
  st.Write("ab", 2, 0, 2);
  EXPECT_EQ(st.GetSize(), 10);
  const auto& b = dest->Buffer();
  ASSERT_EQ(dest->GetSize(), 13);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 13), "XYZ0123ab6789");
  char c;
  EXPECT_THROW(st.Read(&c, 1, 0, 1), EPackError);
}

// Each window remembers where the source stood when it was built and keeps its own position. a
// covers "cde" and b covers "ghij", and since both move the shared source, every read has to go
// back to its own place first.
TEST(PackMethodProbe, TwoRestoreWindowsInterleaveOnOneSource) {
  TRef<TMemoryStream> src(new TMemoryStream());
  src->Write("abcdefghij", 10, 0, 10);
  src->SetPosition(2);
  TRestoreStream a(src.Get(), 3);
  src->SetPosition(6);
  TRestoreStream b(src.Get(), 4);
  EXPECT_EQ(a.GetSize(), 3);
  char x[2];
  Bytes got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a.Read(x, 1, 0, 1), 1);
    got += x[0];
    ASSERT_EQ(b.Read(x, 1, 0, 1), 1);
    got += x[0];
  }
  EXPECT_EQ(got, "cgdhei");
  EXPECT_THROW(a.Write("q", 1, 0, 1), EUnpackError);
}

// The packed data lies between "pre" and "tail". With -1 in place of a size, the end must come
// from the deflate data itself, so "tail" may not show up in the result.
TEST(PackMethodProbe, InflateReadsSeeksAndRefusesDamage) {
  const Bytes plain = Payload('k', 3000);
  const Bytes packed = RawDeflate(plain);
  TRef<TMemoryStream> src(new TMemoryStream());
  src->Write("pre", 3, 0, 3);
  src->Write(packed.data(), static_cast<std::int32_t>(packed.size()), 0,
             static_cast<std::int32_t>(packed.size()));
  src->Write("tail", 4, 0, 4);
  src->SetPosition(3);
  TRef<kvInflate::TInflateStream> in(new kvInflate::TInflateStream(src.Get(), -1));
  EXPECT_EQ(ReadAll(in.Get()), plain);
  // Back to 1000: decoding restarts from the base.
  in->SetPosition(1000);
  EXPECT_EQ(in->GetPosition(), 1000);
  char buf[5];
  ASSERT_EQ(in->Read(buf, 5, 0, 5), 5);
  EXPECT_EQ(Bytes(buf, 5), plain.substr(1000, 5));
  // Beyond the end stops at the end.
  in->SetPosition(100000);
  EXPECT_EQ(in->GetPosition(), 3000);
  EXPECT_EQ(in->Read(buf, 5, 0, 5), 0);

  TRef<TMemoryStream> bad(new TMemoryStream());
  Bytes junk(100, '\xFF');
  bad->Write(junk.data(), 100, 0, 100);
  bad->SetPosition(0);
  TRef<kvInflate::TInflateStream> broken(new kvInflate::TInflateStream(bad.Get(), -1));
  // Building the stream over junk raises nothing here; the error comes with the first read.
  EXPECT_THROW(ReadAll(broken.Get()), EZDecompressionError);
}

// ---------------------------------------------------------------------------------------------
// The show package

TEST(ShowPackageProbe, KeyIsASettingWithTheDocumentedDefault) {
  EXPECT_EQ(DefaultPackageCipherKey(), LiteralKey);
  EXPECT_EQ(PackageCipherKey(), LiteralKey);
}

TEST_F(PackageFiles, AnotherKeyDeciphersWithThatKey) {
  const std::u16string name = WriteFile("k.bin", BuildPackage({}));
  const std::string other = "00112233445566778899AABBCCDDEEFF";
  const Bytes& plain = Entries()[2].plain;
  // The package was enciphered with the default key: read with another, the bytes differ by
  // exactly the two keys combined.
  SetPackageCipherKey(other);
  // The key is taken at construction. The setting is put back before the entry is opened, yet u
  // keeps the other key. Restoring it also matters to the tests that expect the default.
  TRef<TKyvUnpack> u(new TKyvUnpack(name));
  SetPackageCipherKey(DefaultPackageCipherKey());
  ASSERT_TRUE(u->IsOpen());
  EXPECT_EQ(u->Key, other);
  EXPECT_EQ(ReadAll(OpenEntry(u.Get(), "Secret.bin").Get()), Xor(Xor(plain, LiteralKey), other));
  TRef<TKyvUnpack> d(new TKyvUnpack(name, LiteralKey));
  EXPECT_EQ(ReadAll(OpenEntry(d.Get(), "Secret.bin").Get()), plain);
}

// A form of file and the outcome expected of it. The label becomes part of the test name, so it
// must be unique and hold only letters, digits or underscores.
struct OpenCase {
  const char* label;
  bool appended;
  const char* allowModify;
  const char* error;  // empty: opens
};

class ShowPackageOpen : public PackageFiles, public ::testing::WithParamInterface<OpenCase> {};

// Only the moved package that forbids modification is refused: its directory now lies 1234 bytes
// beyond the position in strucpos. The same package unmoved, or moved with allowmodify=1, opens.
TEST_P(ShowPackageOpen, EntriesOrRefusal) {
  const OpenCase& c = GetParam();
  PackOptions o;
  o.allowModify = c.allowModify;
  Bytes pkg = BuildPackage(o);
  Bytes file = c.appended ? Appended(pkg, 1234) : pkg;
  TRef<TKyvUnpack> u(new TKyvUnpack(WriteFile("show.bin", file)));
  EXPECT_EQ(u->ErrorText,
            std::u16string(c.error, c.error + std::char_traits<char>::length(c.error)));
  if (*c.error) {
    EXPECT_FALSE(u->IsOpen());
    return;
  }
  ASSERT_TRUE(u->IsOpen());
  EXPECT_EQ(u->Version, u"7.5.1");
  EXPECT_EQ(u->Relocation, c.appended ? 1234 : 0);
  for (const Entry& e : Entries()) {
    TRef<TStream> s = OpenEntry(u.Get(), e.name);
    ASSERT_TRUE(s) << e.name;
    EXPECT_EQ(ReadAll(s.Get()), e.plain) << e.name;
  }
  // Names are compared without regard to case.
  TRef<TStream> s = OpenEntry(u.Get(), "PROJECT.KYV");
  ASSERT_TRUE(s);
  EXPECT_EQ(ReadAll(s.Get()), Entries()[0].plain);
}

INSTANTIATE_TEST_SUITE_P(Forms, ShowPackageOpen,
                         ::testing::Values(OpenCase{"PlainAllow", false, "1", ""},
                                           OpenCase{"PlainForbid", false, "0", ""},
                                           OpenCase{"AppendedAllow", true, "1", ""},
                                           OpenCase{"AppendedForbid", true, "0",
                                                    "Slide-show File Modified"}),
                         [](const auto& info) { return std::string(info.param.label); });

// One byte past the directory is damage even where modification is allowed, and 1235 in a file
// moved by 1234 is again one past. An empty strucpos passes although the package is moved and
// forbids changes. One byte before the directory counts as modified.
TEST_F(PackageFiles, StrucposChecks) {
  struct Case {
    const char* label;
    PackOptions o;
    bool appended;
    const char* error;
  } cases[] = {
      {"past the directory", {"1", 1, false, false, 0}, false, "Slide-show File Damaged"},
      {"past the moved directory", {"1", 1235, false, false, 0}, true, "Slide-show File Damaged"},
      {"empty strucpos, moved, forbidden", {"0", 0, true, false, 0}, true, ""},
      {"before the directory, forbidden",
       {"0", -1, false, false, 0},
       false,
       "Slide-show File Modified"},
  };
  for (const Case& c : cases) {
    Bytes pkg = BuildPackage(c.o);
    TRef<TKyvUnpack> u(new TKyvUnpack(WriteFile("s.bin", c.appended ? Appended(pkg, 1234) : pkg)));
    std::string err(c.error);
    EXPECT_EQ(u->ErrorText, std::u16string(err.begin(), err.end())) << c.label;
    EXPECT_EQ(u->IsOpen(), err.empty()) << c.label;
  }
}

TEST_F(PackageFiles, EncipheredEntryReadsFromAnyPosition) {
  TRef<TKyvUnpack> u(new TKyvUnpack(WriteFile("s.bin", BuildPackage({}))));
  ASSERT_TRUE(u->IsOpen());
  const Bytes& plain = Entries()[2].plain;
  std::int64_t pos = 0, size = 0;
  std::int32_t method = 0;
  ASSERT_TRUE(u->GetEntryInfo(u"Secret.bin", pos, size, method));
  EXPECT_EQ(method, 2);
  // Opened as method 0, the entry shows its enciphered bytes, which lets the next check compare
  // with a value worked out by hand.
  TRef<TStream> raw = OpenEntryStream(u->OpenFile().Get(), pos, size, 0, true, u->Key);
  raw->SetPosition(40);
  EXPECT_EQ(raw->ReadByte(), static_cast<std::uint8_t>(plain[40] ^ LiteralKey[8]));
  TRef<TStream> dec = OpenEntry(u.Get(), "Secret.bin");
  // A seek has to move the key along with the data: the first byte read here needs key character
  // 8, not 0.
  dec->SetPosition(40);
  EXPECT_EQ(ReadAll(dec.Get()), plain.substr(40));
}

// Square brackets would end or open a section header, so they become angle brackets. Control
// characters become # and two upper-case hex digits; a space stays.
TEST(ShowPackageProbe, EntryNamesBecomeSectionNames) {
  struct Case {
    std::u16string name, section;
  } cases[] = {
      {u"a[1].jpg", u"a<1>.jpg"},
      {u"tab\tname", u"tab#09name"},
      {std::u16string(u"x") + char16_t(0x1F) + u"]", u"x#1F>"},
      {u"plain name.jpg", u"plain name.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(PackageSectionName(c.name), c.section);
}

TEST_F(PackageFiles, BracketedNameIsFoundThroughItsSection) {
  // The directory is written by hand with the encoded section name.
  const Bytes data = "bracketed";
  Bytes body = data;
  // strucpos is 9, the length of "bracketed". The entry has no _pm key, and the method must then
  // read as 0.
  const std::string dir = "[$protection$]\nstrucpos=9\nallowmodify=0\n[a<1>.jpg]\n_ps=0\n_sz=9\n";
  body += RawDeflate(dir);
  PutI64(body, 9);
  body += ".dne";
  TRef<TKyvUnpack> u(new TKyvUnpack(WriteFile("b.bin", body)));
  ASSERT_TRUE(u->IsOpen());
  std::int64_t pos = -1, size = -1;
  std::int32_t method = -1;
  // The name asked for goes through the same encoding, then matches without regard to case. The -1
  // values set before show that all three results are written.
  ASSERT_TRUE(u->GetEntryInfo(u"A[1].JPG", pos, size, method));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(method, 0);
  EXPECT_FALSE(u->GetEntryInfo(u"a<2>.jpg", pos, size, method));
}

TEST_F(PackageFiles, BrokenFilesAreRefused) {
  // An entry that runs past the end of the file.
  PackOptions cut;
  // The directory now claims 100100 bytes for the last entry. The package still opens; the size is
  // checked when the entry's stream is opened, before any read.
  cut.extraSize = 100000;
  TRef<TKyvUnpack> u(new TKyvUnpack(WriteFile("cut.bin", BuildPackage(cut))));
  ASSERT_TRUE(u->IsOpen());
  try {
    OpenEntry(u.Get(), "Secret.bin");
    ADD_FAILURE() << "no error for a cut entry";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Insufficient Source Size");
  }

  // A directory that does not inflate: the error reaches the caller, or at least nothing opens.
  PackOptions garbage;
  garbage.garbageDirectory = true;
  const std::u16string name = WriteFile("garbage.bin", BuildPackage(garbage));
  // Starts as true so that the test passes only if the constructor throws or IsOpen says no.
  bool open = true;
  try {
    TRef<TKyvUnpack> g(new TKyvUnpack(name));
    open = g->IsOpen();
  } catch (const Exception&) {
    open = false;
  }
  EXPECT_FALSE(open);

  // No marker, or too short to hold one: no package, no error text.
  for (const Bytes& b : {Bytes("abc"), Bytes(100, 'x')}) {
    // Three bytes cannot hold the four-character marker; a hundred can, but do not. The empty
    // error text tells a file without a package from one that was refused.
    TRef<TKyvUnpack> n(new TKyvUnpack(WriteFile("none.bin", b)));
    EXPECT_FALSE(n->IsOpen()) << b.size();
    EXPECT_TRUE(n->ErrorText.empty()) << b.size();
  }
}

}  // namespace
}  // namespace kyv
