/*
 * Tests the path functions and the file layer under them. The first half is tables of
 * Windows-style paths and texts with the expected part, join, relative path or printable form,
 * compared as plain strings. The second half works on real files in scratch folders, with names
 * turned into drive Z: form and sometimes written in another case than on disk. Handles go from
 * open through read, write and seek to close, with the error types and codes checked along the
 * way. Deletion, folder creation, environment values and the current folder follow.
 */
#include "core/os/kvFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/os/winFileAPI.h"
#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
namespace fs = std::filesystem;

namespace {

std::u16string Z(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

// Cuts each unit down to one char, so text outside ASCII is garbled. That is enough for failure
// messages and for names in plain ASCII.
std::string NarrowText(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

}  // namespace

TEST(FileUtils, PathParts) {
  struct RootCase {
    std::u16string Path;
    std::int32_t Length;
  };
  // A root is a drive letter with its colon, or server and share together without the backslash
  // behind them: \\srv\share is 2 + 3 + 1 + 5 = 11. If the server or the share is empty there is
  // no root and the length is 0.
  const RootCase roots[] = {
      {u"C:\\x", 2},
      {u"c:", 2},
      {u"1:\\x", 0},
      {u"\\\\srv\\share\\x", 11},
      {u"\\\\srv\\share", 11},
      {u"\\\\srv\\", 0},
      {u"\\\\\\share", 0},
      {u"\\\\srv\\\\x", 0},
      {u"\\x", 0},
      {u"rel\\x", 0},
      {u"", 0},
  };
  for (const RootCase& c : roots) EXPECT_EQ(PathRootLength(c.Path), c.Length) << NarrowText(c.Path);
  EXPECT_EQ(PathRoot(u"\\\\srv\\share\\x"), u"\\\\srv\\share");

  struct PartCase {
    std::u16string Path, Folder, FolderDelim, Name, Ext;
    std::int32_t ExtPos;
  };
  const PartCase parts[] = {
      {u"C:\\a\\b.txt", u"C:\\a", u"C:\\a\\", u"b.txt", u".txt", 7},
      {u"C:\\a\\", u"C:", u"C:\\", u"a", u"", 6},
      {u"C:\\dir.x\\name", u"C:\\dir.x", u"C:\\dir.x\\", u"name", u"", 14},
      {u"C:\\a\\b.", u"C:\\a", u"C:\\a\\", u"b.", u"", 7},
      {u"arc.tar.gz", u"", u"", u"arc.tar.gz", u".gz", 8},
      {u"", u"", u"", u"", u"", 1},
  };
  for (const PartCase& c : parts) {
    EXPECT_EQ(FileFolderPart(c.Path, false), c.Folder) << NarrowText(c.Path);
    EXPECT_EQ(FileFolderPart(c.Path, true), c.FolderDelim) << NarrowText(c.Path);
    EXPECT_EQ(FileNamePart(c.Path), c.Name) << NarrowText(c.Path);
    EXPECT_EQ(FileExtPart(c.Path), c.Ext) << NarrowText(c.Path);
    EXPECT_EQ(FileExtPosition(c.Path), c.ExtPos) << NarrowText(c.Path);
  }

  EXPECT_EQ(ReplaceFileExt(u"a.txt", u"png"), u"a.png");
  EXPECT_EQ(ReplaceFileExt(u"a.txt", u".png"), u"a.png");
  EXPECT_EQ(ReplaceFileExt(u"a.txt", u""), u"a");
  // The dot belongs to the folder, so the extension is appended and dir.x is left alone.
  EXPECT_EQ(ReplaceFileExt(u"dir.x\\a", u"png"), u"dir.x\\a.png");
  EXPECT_EQ(AddPathDelimiter(u""), u"\\");
  EXPECT_EQ(AddPathDelimiter(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(AddPathDelimiter(u"C:\\a\\"), u"C:\\a\\");
  EXPECT_EQ(RemovePathDelimiter(u"C:\\a\\\\"), u"C:\\a\\");
}

TEST(FileUtils, JoinAndRelativePaths) {
  struct JoinCase {
    std::u16string Folder, Name, Out;
  };
  // One backslash ends up between the parts whether neither, one or both bring it. If a part is
  // empty, the other is returned as it is.
  const JoinCase joins[] = {
      {u"", u"x", u"x"},         {u"C:\\a\\", u"\\x", u"C:\\a\\x"}, {u"C:\\a", u"x", u"C:\\a\\x"},
      {u"C:\\a", u"", u"C:\\a"}, {u"C:\\a\\", u"x", u"C:\\a\\x"},   {u"C:\\a", u"\\x", u"C:\\a\\x"},
  };
  for (const JoinCase& c : joins) EXPECT_EQ(JoinPath(c.Folder, c.Name), c.Out);

  struct RelCase {
    std::u16string Base, Target, Out;
  };
  // Whole folder names are compared, not characters: C:\AB\X and C:\AC\X share just the drive, so
  // the way is two up and down again. Case is ignored, but the result keeps the target's spelling.
  // With different roots, or none, the target comes back unchanged.
  const RelCase rels[] = {
      {u"C:\\A\\B", u"C:\\A\\C\\x.txt", u"..\\C\\x.txt"},
      {u"C:\\A\\B\\", u"C:\\A\\B\\x.txt", u"x.txt"},
      {u"c:\\a\\b", u"C:\\A\\B\\Sub\\X.txt", u"Sub\\X.txt"},
      {u"C:\\A\\B", u"C:\\A\\B", u""},
      {u"C:\\A\\B\\C", u"C:\\A\\x", u"..\\..\\x"},
      {u"C:\\AB\\X", u"C:\\AC\\X", u"..\\..\\AC\\X"},
      {u"C:\\A", u"D:\\A\\x", u"D:\\A\\x"},
      {u"rel\\a", u"rel\\a\\x", u"rel\\a\\x"},
      {u"\\\\srv\\share\\a", u"\\\\SRV\\SHARE\\b", u"..\\b"},
  };
  for (const RelCase& c : rels)
    EXPECT_EQ(RelativePathTo(c.Base, c.Target), c.Out)
        << NarrowText(c.Base) << " " << NarrowText(c.Target);

  // Case is folded one character to one, so the sharp s does not equal SS.
  EXPECT_TRUE(SamePath(u"C:\\\u00C4PFEL.JPG", u"c:\\\u00E4pfel.jpg"));
  EXPECT_FALSE(SamePath(u"C:\\Stra\u00DFe", u"C:\\STRASSE"));
}

// Names in messages read as the person wrote them on Linux, and none of their characters reaches
// a terminal as a control.
TEST(FileUtils, ReadableFileNamesForMessages) {
  const struct {
    std::u16string Path, Shown;
  } cases[] = {
      {u"Z:\\tmp\\show.kyvav", u"/tmp/show.kyvav"},
      {u"z:/tmp/a b/Project.kyv", u"/tmp/a b/Project.kyv"},
      {u"Z:\\", u"/"},
      {u"C:\\Shows\\x.kyvav", u"C:\\Shows\\x.kyvav"},  // no Linux form: as it is
      {u"show.kyvav", u"show.kyvav"},
      {u"Z:\\tmp\\\x1B]0;X\a.kyvav", u"/tmp/\\x1B]0;X\\x07.kyvav"},
      {u"Z:\\tmp\\a\rb\nc\x7F\u009Bd", u"/tmp/a\\x0Db\\x0Ac\\x7F\\x9Bd"},
      {u"\u202Egnp.exe", u"\\u202Egnp.exe"},
      // Characters that draw nothing or look like a blank: format characters, fillers, tags.
      {u"Z:\\tmp\\\u200B\u00AD\u2060\u00A0\u3164\U000E0041x",
       u"/tmp/\\u200B\\xAD\\u2060\\xA0\\u3164\\U000E0041x"},
      {u"Z:\\tmp\\\u00FC\U0001F600", u"/tmp/\u00FC\U0001F600"},        // letters and pairs stay
      {std::u16string(u"a") + char16_t(0xDC80) + u"b", u"a\\uDC80b"},  // a byte that is no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableFileName(c.Path), c.Shown) << NarrowText(c.Path);
}

// Characters a reader cannot tell apart by their look are written out: code points drawn as the
// same empty box, and combining marks with no letter of their own to sit on, at the end where
// they would sit on what follows, or stacked into a blob. Marks on a letter inside a word stay.
TEST(FileUtils, ReadableTextWritesOutWhatDrawsAlike) {
  const std::u16string eighty(80, u'\u0301');
  std::u16string eightyOut;
  for (int i = 0; i < 80; ++i) eightyOut += u"\\u0301";
  // Four marks on one letter are kept, as in the Hebrew case, and five are too many; then the
  // whole stack is written out, including the first mark.
  const struct {
    std::u16string Text, Shown;
  } cases[] = {
      {u"B\uE000", u"B\\uE000"},  // private use
      {u"B\U000F0000\U0010FFFD", u"B\\U000F0000\\U0010FFFD"},
      {u"x\u0378y\U0001FFFE", u"x\\u0378y\\U0001FFFE"},  // unassigned, noncharacter
      {u"\uFDD0\uFFFE\uFFFF", u"\\uFDD0\\uFFFE\\uFFFF"},
      {u"A\u0338", u"A\\u0338"},             // a mark that ends the text
      {u"\u0338A", u"\\u0338A"},             // a mark that starts it
      {u"a \u0301b", u"a \\u0301b"},         // after a blank
      {u"\u200B\u0301", u"\\u200B\\u0301"},  // after a written-out character
      {u"e" + eighty + u"x", u"e" + eightyOut + u"x"},
      {u"e\u0301\u0302\u0303\u0304\u0305x", u"e\\u0301\\u0302\\u0303\\u0304\\u0305x"},
      // Kept: marks on a letter inside a word, a few stacked, spacing marks at the end.
      {u"cafe\u0301s", u"cafe\u0301s"},
      {u"e\u0323\u0302t", u"e\u0323\u0302t"},
      {u"\u05E9\u05BC\u05B8\u0591\u05BDx", u"\u05E9\u05BC\u05B8\u0591\u05BDx"},
      {u"\u0915\u093E", u"\u0915\u093E"},
      {u"\uE000x\u0301y", u"\\uE000x\u0301y"},
      {u"\U0001F600\u00FC", u"\U0001F600\u00FC"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableText(c.Text), c.Shown) << NarrowText(c.Text);
}

TEST(FileUtils, ShowNamesOpenFilesWrittenInAnotherCase) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "Photos/IMG_0001.JPG", "JPEG DATA");
  const std::u16string name = Z(dir.Path()) + u"\\photos\\img_0001.jpg";
  EXPECT_TRUE(RegularFileExists(name));
  EXPECT_TRUE(FolderExists(Z(dir.Path()) + u"\\PHOTOS"));
  // Opening must find the file too, not just the existence checks; the folder and the file name
  // both differ in case.
  win::HANDLE h = OpenFileHandle(name, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  char buf[16] = {};
  EXPECT_EQ(ReadFileHandle(h, buf, 2, 9), 9);
  EXPECT_EQ(std::string(buf + 2, 9), "JPEG DATA");
  EXPECT_EQ(GetFileHandleSize(h), 9);
  CloseFileHandle(h);
}

TEST(FileUtils, HandleOperationsAndTheirErrors) {
  kyvtest::TempDir dir;
  const std::u16string file = Z(dir / "data.bin");
  try {
    OpenFileHandle(file, win::GENERIC_READ, 0, win::OPEN_EXISTING);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFileOpenError& e) {
    // An open error carries the path as its message and 0 as its code, unlike the seek error
    // below, which has both the system's code and its text.
    EXPECT_EQ(e.Message(), NarrowText(file));
    EXPECT_EQ(e.ErrorCode, 0u);
  }

  win::HANDLE h =
      OpenFileHandle(file, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
  const char text[] = "0123456789";
  EXPECT_EQ(WriteFileHandle(h, text, 2, 8), 8);
  EXPECT_EQ(SeekFileHandle(h, 0, win::FILE_CURRENT), 8);
  // Cutting below the position leaves the position past the new end.
  SetFileHandleSize(h, 3);
  EXPECT_EQ(GetFileHandleSize(h), 3);
  EXPECT_EQ(SeekFileHandle(h, 0, win::FILE_CURRENT), 8);
  // After the cut to 3 the file holds 234. Growing it to 5 and moving to 1 makes the next read
  // return 3, 4 and two zeros, four bytes of the eight asked for.
  EXPECT_EQ(SetFileHandleSizePos(h, 5, 1), 1);
  EXPECT_EQ(GetFileHandleSize(h), 5);
  char buf[8] = {};
  EXPECT_EQ(ReadFileHandle(h, buf, 0, 8), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("34\0\0", 4));  // "234" extended by two zeros
  try {
    SeekFileHandle(h, -10, win::FILE_BEGIN);
    ADD_FAILURE() << "seek before the start";
  } catch (const EFileSeekError& e) {
    EXPECT_EQ(e.ErrorCode, win::ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(e.Message(), win::SystemErrorMessage(win::ERROR_NEGATIVE_SEEK));
  }
  CloseFileHandle(h);
  try {
    // h still has the old value; the second close must be noticed, not pass quietly.
    CloseFileHandle(h);
    ADD_FAILURE() << "closed twice";
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.ErrorCode, win::ERROR_INVALID_HANDLE);
  }

  h = OpenFileHandle(file, win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  EXPECT_THROW(ReadFileHandle(h, buf, 0, 1), EFileReadError);
  CloseFileHandle(h);
  h = OpenFileHandle(file, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  EXPECT_THROW(WriteFileHandle(h, buf, 0, 1), EFileWriteError);
  // Changing the size counts as writing, so a handle opened for reading is refused.
  EXPECT_THROW(SetFileHandleSize(h, 0), EFileAccessError);
  CloseFileHandle(h);
  EXPECT_THROW(GetFileHandleSize(h), EFileError);
}

TEST(FileUtils, DeleteFileForced) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "ro.txt", "x");
  // Without write permission the file counts as read-only, which the forced deletion has to get
  // past.
  chmod((dir / "ro.txt").c_str(), 0444);
  DeleteFileForced(Z(dir / "RO.TXT"));
  EXPECT_FALSE(fs::exists(dir / "ro.txt"));
  // The file being gone is the goal, so a missing file or folder is no error.
  EXPECT_NO_THROW(DeleteFileForced(Z(dir / "missing.txt")));
  EXPECT_NO_THROW(DeleteFileForced(Z(dir / "nofolder/missing.txt")));

  // A file another handle holds stays, keeps its read-only attribute and is reported.
  kyvtest::WriteFileBytes(dir / "held.lock", "x");
  chmod((dir / "held.lock").c_str(), 0444);
  const std::u16string held = Z(dir / "held.lock");
  win::HANDLE h = OpenFileHandle(held, win::GENERIC_READ, 0, win::OPEN_EXISTING);
  try {
    DeleteFileForced(held);
    ADD_FAILURE() << "deleted a held file";
  } catch (const EFileAccessError& e) {
    // 32 is the system's sharing violation. Here the code is part of the message, while ErrorCode
    // stays 0.
    EXPECT_EQ(e.Message(), "32 " + NarrowText(held));
    EXPECT_EQ(e.ErrorCode, 0u);
  }
  // A failed deletion must leave the read-only attribute as it found it.
  EXPECT_EQ(FileAPI().GetFileAttributes(held), win::FILE_ATTRIBUTE_READONLY);
  CloseFileHandle(h);
  DeleteFileForced(held);
  EXPECT_FALSE(fs::exists(dir / "held.lock"));
}

TEST(FileUtils, CreateFolderPath) {
  kyvtest::TempDir dir;
  EXPECT_TRUE(CreateFolderPath(Z(dir / "a/b/c") + u"\\"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(CreateFolderPath(Z(dir / "A/B")));
  EXPECT_FALSE(CreateFolderPath(u""));
  EXPECT_FALSE(CreateFolderPath(u"single"));
  EXPECT_FALSE(CreateFolderPath(u"C:\\not\\on\\linux"));
  kyvtest::WriteFileBytes(dir / "file", "x");
  EXPECT_FALSE(CreateFolderPath(Z(dir / "file/sub")));
}

TEST(FileUtils, DeleteFolderTreeNeverFollowsLinks) {
  kyvtest::TempDir dir;
  const fs::path outside = dir / "outside";
  kyvtest::WriteFileBytes(outside / "sentinel.txt", "keep me");
  const fs::path tree = dir / "tree";
  kyvtest::WriteFileBytes(tree / "a.txt", "a");
  kyvtest::WriteFileBytes(tree / "sub/ro.txt", "r");
  chmod((tree / "sub/ro.txt").c_str(), 0444);
  kyvtest::WriteFileBytes(tree / "locked/x.txt", "x");
  // On Linux, removing an entry needs write permission on its folder, so the deletion must grant
  // that to locked before it can empty it.
  chmod((tree / "locked").c_str(), 0555);
  fs::create_directory_symlink(outside, tree / "sub/link");
  fs::create_symlink(outside / "sentinel.txt", tree / "filelink");
  // Its target does not exist, so a check that follows links would take the link for missing and
  // leave it behind.
  fs::create_directory_symlink(dir / "nowhere", tree / "dangling");

  EXPECT_TRUE(DeleteFolderTree(Z(tree) + u"\\"));
  // symlink_status looks at the link itself; following it could hide one that was left over.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(kyvtest::ReadFileBytes(outside / "sentinel.txt"), "keep me");
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  // A link given as the tree itself goes as a link.
  fs::create_directory_symlink(outside, dir / "treelink");
  EXPECT_TRUE(DeleteFolderTree(Z(dir / "treelink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "treelink")));
  EXPECT_EQ(kyvtest::ReadFileBytes(outside / "sentinel.txt"), "keep me");

  // Nothing to delete is reported as false here, whereas DeleteFileForced accepts a missing file.
  EXPECT_FALSE(DeleteFolderTree(Z(dir / "missing")));
  EXPECT_FALSE(DeleteFolderTree(u""));
}

TEST(FileUtils, EnvironmentValues) {
  setenv("KYV_FILEUTILS_TEST", "some value", 1);
  struct Case {
    std::u16string Name, Value;
  };
  // Percent signs are accepted as a pair around the name and stripped; one alone makes the lookup
  // fail. The name itself ignores case.
  const Case cases[] = {
      {u"KYV_FILEUTILS_TEST", u"some value"},
      {u"%kyv_fileutils_test%", u"some value"},
      {u"%KYV_FILEUTILS_TEST", u""},
      {u"KYV_FILEUTILS_TEST%", u""},
      {u"KYV_NOT_SET_ANYWHERE", u""},
      {u"%", u""},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetEnvVarValue(c.Name), c.Value) << NarrowText(c.Name);
  EXPECT_EQ(ExpandEnvStrings(u"[%KYV_FILEUTILS_TEST%]"), u"[some value]");
  unsetenv("KYV_FILEUTILS_TEST");
  EXPECT_FALSE(EnvCodePageWorkaround);
}

TEST(FileUtils, ProgramAndCurrentFolders) {
  const std::u16string exe = Z(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(ExePath(), exe);
  EXPECT_EQ(AppFolder(), exe.substr(0, exe.rfind(u'\\') + 1));

  kyvtest::TempDir dir;
  // The current folder belongs to the whole process, so it is saved here and restored before dir
  // goes out of scope.
  const std::u16string saved = GetCurrentFolder(true);
  ASSERT_TRUE(SetCurrentFolder(Z(dir.Path())));
  EXPECT_EQ(GetCurrentFolder(false), Z(dir.Path()));
  EXPECT_EQ(GetCurrentFolder(true), Z(dir.Path()) + u"\\");
  EXPECT_TRUE(SetCurrentFolder(saved));
  EXPECT_FALSE(SetCurrentFolder(Z(dir / "missing")));
}
