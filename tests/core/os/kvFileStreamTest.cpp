/*
 * Tests the file stream and the helpers built on it against real files in a scratch folder.
 * Streams are opened by Windows-style names with access, sharing and disposition values, and the
 * results are compared with the bytes read straight from disk. Failures of the file layer must
 * surface as the matching stream exceptions, while OpenReadStream and OpenWriteStream answer with
 * nil. The last test goes through the replaceable ReadFile and WriteFile hooks; the read hook also
 * serves program resources under names that begin with RES:.
 */
#include "core/os/kvFileStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/os/kvFileUtils.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "tests/core/streams/ScriptStream.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using kyvtest::Bytes;
using kyvtest::TScriptStream;

class FileStreamTest : public ::testing::Test {
 protected:
  // The Windows form of a file in the scratch folder, as the system names files.
  std::u16string WinName(const std::string& name) {
    return win::UnixPathToWin((Dir / name).string());
  }
  static TRef<TFileStream> OpenRW(const std::u16string& name, std::uint32_t disposition) {
    return MakeRef<TFileStream>(name, win::GENERIC_READ | win::GENERIC_WRITE,
                                static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                static_cast<std::uint8_t>(disposition));
  }
  // Runs f and returns the message of the E it raises. The marker text stands for no exception at
  // all; an exception of another type passes through and fails the test.
  template <class E, class F>
  static std::string MessageOf(F&& f) {
    try {
      f();
    } catch (const E& e) {
      return e.Message();
    }
    return "(nothing raised)";
  }

  kyvtest::TempDir Dir;
};

TEST_F(FileStreamTest, ReadWriteSeekAndSize) {
  auto f = OpenRW(WinName("a.bin"), win::CREATE_ALWAYS);
  EXPECT_TRUE(f->IsOpen());
  EXPECT_EQ(f->FileName(), WinName("a.bin"));
  EXPECT_EQ(f->Access(), win::GENERIC_READ | win::GENERIC_WRITE);
  f->WriteAnsi("hello world");
  EXPECT_EQ(f->GetSize(), 11);
  EXPECT_EQ(f->GetPosition(), 11);
  f->SetPosition(6);
  std::uint8_t buf[8] = {};
  // Starting at 6 of 11 bytes, five are left. They fit the 6 bytes behind offset 2, although 100
  // were asked for.
  EXPECT_EQ(f->Read(buf, 8, 2, 100), 5);  // the end of the file ends the read
  EXPECT_EQ(std::string(buf + 2, buf + 7), "world");
  EXPECT_EQ(f->Read(buf, 8, 0, 8), 0);

  f->SetPosition(8);
  f->SetSize(4);  // the position stays past the new end
  EXPECT_EQ(f->GetSize(), 4);
  EXPECT_EQ(f->GetPosition(), 8);

  f->Clear();
  EXPECT_EQ(f->GetSize(), 0);
  EXPECT_EQ(f->GetPosition(), 0);
  f->Close();
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(f->FileName(), u"");
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "a.bin"), "");
  f->Clear();  // closed: nothing
}

TEST_F(FileStreamTest, FailuresBecomeStreamExceptions) {
  std::u16string missing = WinName("missing.bin");
  auto f = MakeRef<TFileStream>();
  EXPECT_EQ(MessageOf<EFileOpenError>([&] {
              f->Open(missing, win::GENERIC_READ, 1, static_cast<std::uint8_t>(win::OPEN_EXISTING));
            }),
            std::string(missing.begin(), missing.end()));
  EXPECT_FALSE(f->IsOpen());

  // A closed stream asks the file layer about the invalid handle and reports its text.
  std::string layerText =
      MessageOf<EFileError>([] { SeekFileHandle(win::INVALID_HANDLE_VALUE, 0, 1); });
  ASSERT_NE(layerText, "(nothing raised)");
  EXPECT_EQ(MessageOf<EStreamError>([&] { f->GetPosition(); }), layerText);
  EXPECT_THROW(f->SetPosition(0), EStreamSeekError);
  EXPECT_THROW(f->GetSize(), EStreamError);
  std::uint8_t b[4];
  EXPECT_THROW(f->Read(b, 4, 0, 4), EStreamReadError);
  EXPECT_THROW(f->Write(b, 4, 0, 4), EStreamWriteError);
  auto src = MakeRef<TMemoryStream>();
  src->WriteAnsi("abc");
  // WriteAnsi left the position at the end; without the rewind a copy of 0 bytes would prove
  // nothing about the closed target.
  src->SetPosition(0);
  EXPECT_EQ(f->CopyFrom(src.Get(), 3), 0);  // closed: copies nothing

  // Writing to a file opened for reading only.
  kyvtest::WriteFileBytes(Dir / "ro.bin", "data");
  auto ro = MakeRef<TFileStream>(WinName("ro.bin"), win::GENERIC_READ, 1,
                                 static_cast<std::uint8_t>(win::OPEN_EXISTING));
  EXPECT_THROW(ro->WriteByte(1), EStreamWriteError);
  EXPECT_EQ(ro->ReadByte(), 'd');
}

TEST_F(FileStreamTest, CopyFromBufferRule) {
  // Up to 1 MiB the buffer is 32 KiB, above that it is as large as the expected size, and 8 MiB is
  // the limit: 1048576 gives 32768, one byte more gives 1048577, 20 MiB gives 8 MiB.
  const struct {
    std::int64_t expected, buffer;
  } cases[] = {
      {0, 32768}, {1048576, 32768}, {1048577, 1048577}, {5 << 20, 5 << 20}, {20 << 20, 8 << 20}};
  for (const auto& c : cases) EXPECT_EQ(TFileStream::CopyBufferSizeFor(c.expected), c.buffer);

  auto src = MakeRef<TScriptStream>();
  src->Data = TScriptStream::Counting(5 << 20);
  auto f = OpenRW(WinName("copy.bin"), win::CREATE_ALWAYS);
  // The request of 1 TiB is far more than the source holds. The buffer follows the source's 5 MiB;
  // sized by the request it would be 8 MiB.
  EXPECT_EQ(f->CopyFrom(src.Get(), 1LL << 40), 5 << 20);
  EXPECT_EQ(src->ReadCalls, (std::vector<std::int32_t>{5 << 20, 5 << 20}));  // one pass, then 0

  src->Pos = 0;
  src->ReadCalls.clear();
  // Here the source claims a size of -1 instead of its real length. The first read then asks for
  // 1048577 bytes, and the copy ends at the requested 3 MiB though 5 are there.
  src->ClaimedSize = -1;
  f->Clear();
  EXPECT_EQ(f->CopyFrom(src.Get(), 3 << 20), 3 << 20);
  ASSERT_FALSE(src->ReadCalls.empty());
  EXPECT_EQ(src->ReadCalls[0], 1048577);
  std::string written = kyvtest::ReadFileBytes(Dir / "copy.bin");
  ASSERT_EQ(written.size(), 3u << 20);
  // char may be signed, so bytes above 127 need the cast to compare equal.
  EXPECT_TRUE(std::equal(written.begin(), written.end(), src->Data.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(FileStreamTest, OpeningHelpers) {
  kyvtest::WriteFileBytes(Dir / "f.txt", "content");
  std::filesystem::create_directory(Dir / "folder");

  EXPECT_FALSE(OpenReadStream(WinName("nothing.txt")));
  EXPECT_FALSE(OpenReadStream(WinName("folder")));  // a folder is no regular file
  auto r = OpenReadStream(WinName("f.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetSize(), 7);
  // True tells that a reference was dropped; r is empty afterwards, hence false the second time.
  EXPECT_TRUE(ReleaseAndNil(r));
  EXPECT_FALSE(ReleaseAndNil(r));

  auto keep = OpenWriteStream(WinName("f.txt"), false);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->GetSize(), 7);
  keep.Reset();
  auto fresh = OpenWriteStream(WinName("f.txt"), true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetSize(), 0);
  fresh.Reset();
  EXPECT_FALSE(OpenWriteStream(WinName("no/such/folder/x.txt"), true));

  auto mem = MakeRef<TStringStream>("saved bytes");
  // Saving must cover the whole stream from byte 0 whatever the position is, and leave the
  // position at 3.
  mem->SetPosition(3);
  EXPECT_TRUE(SaveStreamToFile(mem.Get(), WinName("saved.txt")));
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "saved.txt"), "saved bytes");
  EXPECT_EQ(mem->GetPosition(), 3);
  // Unlike OpenWriteStream, which returns nil for such a path, saving raises.
  EXPECT_THROW(SaveStreamToFile(mem.Get(), WinName("no/such/folder/x.txt")), EFileOpenError);
}

TEST_F(FileStreamTest, HooksOpenFilesAndResources) {
  EXPECT_EQ(ReadFile, &DefaultReadFile);  // installed at start-up
  EXPECT_EQ(WriteFile, &DefaultWriteFile);

  win::AddProgramResource(win::RT_RCDATA, u"Logo", "PNGDATA", 7);
  win::AddProgramResource(win::RT_RCDATA, u"ABC", "abc", 3);
  win::AddProgramResource(win::RT_RCDATA, u"Nothing", "", 0);
  win::AddProgramResource(u"OTHERTYPE", u"Other", "x", 1);

  // The prefix and the name ignore case, and the name is cut at its first dot, so abc.x.y finds
  // ABC. Other is registered under a different type and is not found.
  const struct {
    std::u16string name;
    std::string content;  // "" for nil
  } cases[] = {{u"res:Logo.png", "PNGDATA"},
               {u"RES:ABC", "abc"},
               {u"Res:abc.x.y", "abc"},
               {u"RES:Nothing", ""},
               {u"RES:Other", ""},
               {u"RES:Missing.png", ""},
               {u"RES:", ""}};
  for (const auto& c : cases) {
    TRef<TStream> s = ReadFile(c.name);
    std::string got;
    if (s) {
      EXPECT_EQ(s->GetPosition(), 0);
      got.resize(static_cast<std::size_t>(s->GetSize()));
      // The 1 is the index of the first character, counted from one.
      s->ReadAnsiChars(got, 1, static_cast<std::int32_t>(got.size()));
    }
    EXPECT_EQ(got, c.content) << std::string(c.name.begin(), c.name.end());
  }
  auto res = LoadResourceStream(u"Logo", win::RT_RCDATA);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->GetSize(), 7);

  kyvtest::WriteFileBytes(Dir / "plain.txt", "file bytes");
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(ReadFileBytes(WinName("plain.txt"), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file bytes");
  EXPECT_FALSE(ReadFileBytes(WinName("missing.txt"), bytes));
  EXPECT_TRUE(ReadFileBytes(u"RES:ABC", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");

  TRef<TStream> w = WriteFile(WinName("w.txt"), true);
  ASSERT_TRUE(w);
  w->WriteAnsi("through the hook");
  // Closes the file so that its bytes are on disk before the check.
  w.Reset();
  EXPECT_EQ(kyvtest::ReadFileBytes(Dir / "w.txt"), "through the hook");
}

}  // namespace
}  // namespace kyv
