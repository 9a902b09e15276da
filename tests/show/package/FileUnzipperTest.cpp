/*
 * Checks that the unzipper writes a zip archive's members below an output folder and refuses what
 * it must not write. A Python script builds each archive from a short text of members, so the
 * format is not tested only against this program's own code. A test then extracts into a folder
 * under the fixture's temporary one, and compares the files there byte for byte or expects an
 * exception. Archives must be made before they are extracted or damaged.
 */
#include "show/package/qxFileUnzipper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

std::u16string Win(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

// Archives written by Python's zipfile, an implementation independent of ours, all in one run.
// Each member is "name=content"; a name ending in "/" is a folder; "+name" stores a member
// deflated.
struct Archive {
  fs::path Path;
  // Members are joined by ";" and split at their first "=", so content may hold "=" but not ";".
  std::string Members;
};

// Members and paths go to the shell in single quotes, so they must hold none. Deflated content is
// repeated 64 times.
void MakeArchives(const std::vector<Archive>& archives) {
  ASSERT_FALSE(archives.empty());
  const std::string script =
      "import sys, zipfile\n"
      "for path, members in zip(sys.argv[1::2], sys.argv[2::2]):\n"
      "  with zipfile.ZipFile(path, 'w') as z:\n"
      "    for m in members.split(';'):\n"
      "      name, data = m.split('=', 1)\n"
      "      kind = zipfile.ZIP_STORED\n"
      "      if name.startswith('+'): name, kind = name[1:], zipfile.ZIP_DEFLATED\n"
      "      info = zipfile.ZipInfo(name)\n"
      "      info.compress_type = kind\n"
      "      z.writestr(info, data * (64 if kind == zipfile.ZIP_DEFLATED else 1))\n"
      "print('ok')\n";
  const fs::path scriptFile = archives[0].Path.parent_path() / "make-archives.py";
  kyvtest::WriteFileBytes(scriptFile, script);
  std::string command = "python3 '" + scriptFile.string() + "'";
  for (const Archive& a : archives) command += " '" + a.Path.string() + "' '" + a.Members + "'";
  // "ok" is printed only after the last archive is closed, so a script that fails on the way fails
  // here.
  ASSERT_EQ(kyvtest::RunCommand(command), "ok\n");
}

void MakeArchive(const fs::path& archive, const std::string& members) {
  MakeArchives({{archive, members}});
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class FileUnzipperTest : public ::testing::Test {
 protected:
  void SetUp() override { KYV_REQUIRE_TOOL("python3"); }

  // Each call uses a new unzipper, so nothing carries over from an earlier extraction.
  void Extract(const fs::path& archive, const fs::path& folder) {
    auto unzipper = MakeRef<TFileUnzipper>();
    unzipper->Extract(Win(archive), Win(folder));
  }

  kyvtest::TempDir FDir;
};

TEST_F(FileUnzipperTest, SubFoldersAreMadeUnderTheOutputFolder) {
  const fs::path archive = FDir / "libs.zip";
  MakeArchive(archive,
              "top.txt=TOP;sub/=;+sub/inner.txt=inner ;sub/deeper/deep.bin=DEEP;"
              "./sub//odd.txt=odd");
  Extract(archive, FDir / "out");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/top.txt"), "TOP");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/sub/inner.txt"), Repeat("inner ", 64));
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/sub/deeper/deep.bin"), "DEEP");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/sub/odd.txt"), "odd");

  // Extracting again over longer files leaves exactly the members' bytes.
  kyvtest::WriteFileBytes(FDir / "out/top.txt", std::string(5000, 'x'));
  // 5000 bytes is more than the member's 6 * 64 = 384, so a file not cut to its new length would
  // show.
  kyvtest::WriteFileBytes(FDir / "out/sub/inner.txt", std::string(5000, 'y'));
  Extract(archive, FDir / "out");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/top.txt"), "TOP");
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/sub/inner.txt"), Repeat("inner ", 64));
}

TEST_F(FileUnzipperTest, TheSourceStreamIsReadInsteadOfTheFile) {
  const fs::path archive = FDir / "mem.zip";
  MakeArchive(archive, "a/b.txt=from memory");
  auto unzipper = MakeRef<TFileUnzipper>();
  unzipper->Source = MakeRef<TStringStream>(kyvtest::ReadFileBytes(archive));
  // With the file gone, the bytes can only come from Source, though its path is still passed.
  fs::remove(archive);
  unzipper->Extract(Win(archive), Win(FDir / "out"));
  EXPECT_EQ(kyvtest::ReadFileBytes(FDir / "out/a/b.txt"), "from memory");
}

TEST_F(FileUnzipperTest, MembersThatWouldLeaveTheFolderAreRefused) {
  const char* names[] = {"../x.txt", "a/../../x.txt", "/x.txt", "C:/x.txt", "a\\..\\..\\x.txt",
                         "..",       "C:x.txt"};
  std::vector<Archive> archives;
  // One archive per name, so that one refusal cannot hide another name being let through.
  for (const char* name : names)
    archives.push_back({FDir / ("bad" + std::to_string(archives.size()) + ".zip"),
                        std::string("ok.txt=fine;") + name + "=escaped"});
  MakeArchives(archives);
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // The folder lies two levels down so that an escape lands inside the temporary folder:
    // "../x.txt" from deep/out would become deep/x.txt.
    fs::create_directories(FDir / "deep/out");
    EXPECT_THROW(Extract(archives[i].Path, FDir / "deep/out"), EFileUnzipError) << names[i];
    EXPECT_FALSE(fs::exists(FDir / "deep/x.txt")) << names[i];
    EXPECT_FALSE(fs::exists(FDir / "x.txt")) << names[i];
    EXPECT_FALSE(fs::exists("/x.txt")) << names[i];
  }
}

TEST_F(FileUnzipperTest, DamagedArchivesRaise) {
  const fs::path archive = FDir / "good.zip";
  MakeArchive(archive, "one.txt=STOREDPAYLOAD;+two.txt=deflated text ");
  const std::string good = kyvtest::ReadFileBytes(archive);

  std::string wrongByte = good;
  // The fourth payload byte turns from "R" to "r"; all lengths stay as they were.
  wrongByte[wrongByte.find("STOREDPAYLOAD") + 3] ^= 0x20;  // the checksum no longer fits
  std::string cut = good.substr(0, good.size() / 2);
  // Finds the last directory header, that of two.txt: the one for one.txt stays, while the rest
  // and the end record go.
  std::string noDirectory = good.substr(0, good.rfind("PK\x01\x02", std::string::npos));
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"wrong checksum", wrongByte},         {"cut in half", cut},
      {"no archive", std::string(300, 'Z')}, {"empty", ""},
      {"directory cut off", noDirectory},
  };
  for (const Case& c : cases) {
    const fs::path damaged = FDir / "damaged.zip";
    kyvtest::WriteFileBytes(damaged, c.bytes);
    EXPECT_THROW(Extract(damaged, FDir / "out"), EFileUnzipError) << c.label;
  }
  // Only Exception is asked for here, so a file that cannot be opened may raise another type than
  // a damaged one.
  EXPECT_THROW(Extract(FDir / "missing.zip", FDir / "out"), Exception);
}

}  // namespace
}  // namespace kyv
