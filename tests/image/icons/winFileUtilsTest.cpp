/*
 * Tests where file types, class ids and folders get their icon location or display name from.
 * SetDefault fills an in-memory registry, and neither it nor the cache of extension answers is
 * cleared here between tests, so the tests use keys of their own. The folder tests write a
 * desktop.ini, mark the folder by taking away its write permission, load the file through
 * FolderDesktopIni and hand the result to the functions that read the icon or the name.
 */
#include "image/icons/winFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/documents/qxIni.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinRegistry.h"
#include "tests/support/PEBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// Writes the key's default value (REG_SZ with its terminating zero) into the in-memory
// registry, creating the key.
void SetDefault(win::HKEY root, const std::u16string& path, const std::u16string& value) {
  // A failing ASSERT leaves only this helper, not the calling test, and needs the function to
  // return void.
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
            0);
  // The null value name selects the key's default value. The size counts bytes including the
  // terminating zero: "kyva.file" has 9 characters and takes (9 + 1) × 2 = 20.
  ASSERT_EQ(win::RegSetValueExW(key, nullptr, 0, win::REG_SZ,
                                reinterpret_cast<const win::BYTE*>(value.c_str()),
                                static_cast<win::DWORD>((value.size() + 1) * 2)),
            0);
  win::RegCloseKey(key);
}

TEST(WinFileUtilsTest, CleanIconPath) {
  // A pair of surrounding quotes is removed first, then a name without a backslash is placed in
  // system32, so shell32.dll gives the same path with and without quotes. A lone quote is no pair
  // and is treated as a name.
  struct Case {
    std::u16string value;
    std::int32_t length;
    std::u16string expected;
  } cases[] = {
      {u"Z:\\Apps\\x.exe", 13, u"Z:\\Apps\\x.exe"},
      {u"\"Z:\\Program Files\\x.exe\"", 24, u"Z:\\Program Files\\x.exe"},
      {u"shell32.dll", 11, u"%SystemRoot%\\system32\\shell32.dll"},
      {u"\"shell32.dll\"", 13, u"%SystemRoot%\\system32\\shell32.dll"},
      // Only the range counts: a backslash after it does not make the name a path.
      {u"x.dll,\\1", 5, u"%SystemRoot%\\system32\\x.dll"},
      {u"\"", 1, u"%SystemRoot%\\system32\\\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanIconPath(c.value, 0, c.length), c.expected)
        << std::string(c.value.begin(), c.value.end());
}

TEST(WinFileUtilsTest, ExtensionIconsFromTheRegistryAreCached) {
  using win::HKEY_CLASSES_ROOT;
  // The lookup takes two steps: the default value of the extension names the type, and that type's
  // DefaultIcon key holds the location. Only the part before the comma is cleaned, so the quotes
  // go and the index stays.
  SetDefault(HKEY_CLASSES_ROOT, u".kyva", u"kyva.file");
  SetDefault(HKEY_CLASSES_ROOT, u"kyva.file\\DefaultIcon", u"\"Z:\\Apps\\Kyv Player.exe\",1");
  SetDefault(HKEY_CLASSES_ROOT, u".kyvb", u"kyvb.file");
  SetDefault(HKEY_CLASSES_ROOT, u"kyvb.file\\DefaultIcon", u"imageres.dll,-3");
  // No file type named: the extension itself is the type.
  SetDefault(HKEY_CLASSES_ROOT, u".kyvc", u"");
  SetDefault(HKEY_CLASSES_ROOT, u".kyvc\\DefaultIcon", u"Z:\\icons\\c.ico");
  // Only the machine's classes know this one.
  SetDefault(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.kyvd", u"kyvd.file");
  SetDefault(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\kyvd.file\\DefaultIcon", u"Z:\\d.dll,4");
  SetDefault(HKEY_CLASSES_ROOT, u".kyve", u"kyve.file");
  SetDefault(HKEY_CLASSES_ROOT, u"kyve.file\\DefaultIcon", u"x");

  EXPECT_EQ(GetExtIconLocation(u".kyva"), u"Z:\\Apps\\Kyv Player.exe,1");
  EXPECT_EQ(GetExtIconLocation(u".KYVA"), u"Z:\\Apps\\Kyv Player.exe,1");
  EXPECT_EQ(GetExtIconLocation(u".kyvb"), u"%SystemRoot%\\system32\\imageres.dll,-3");
  EXPECT_EQ(GetExtIconLocation(u".kyvc"), u"Z:\\icons\\c.ico");
  EXPECT_EQ(GetExtIconLocation(u".kyvd"), u"Z:\\d.dll,4");
  // A one-character value comes back as it stands, without the system32 folder that the bare
  // imageres.dll is given.
  EXPECT_EQ(GetExtIconLocation(u".kyve"), u"x");
  EXPECT_EQ(GetExtIconLocation(u".unknown"), u"");

  // Later registry changes are not seen for cached extensions; one-character answers are
  // asked again.
  SetDefault(HKEY_CLASSES_ROOT, u"kyva.file\\DefaultIcon", u"Z:\\other.exe,2");
  SetDefault(HKEY_CLASSES_ROOT, u"kyve.file\\DefaultIcon", u"Z:\\e.exe,5");
  // A third spelling still finds the cached answer, so the cache ignores case; a fresh lookup
  // would give Z:\other.exe,2.
  EXPECT_EQ(GetExtIconLocation(u".Kyva"), u"Z:\\Apps\\Kyv Player.exe,1");
  EXPECT_EQ(GetExtIconLocation(u".kyve"), u"Z:\\e.exe,5");

  SetDefault(HKEY_CLASSES_ROOT, u"CLSID\\{0001}\\DefaultIcon", u"Z:\\clsid.dll,7");
  EXPECT_EQ(ClsidIconLocation(u"{0001}"), u"Z:\\clsid.dll,7");
  EXPECT_EQ(ClsidIconLocation(u"{0002}"), u"");
}

TEST(WinFileUtilsTest, SystemDriveLetterWithoutAWindowsFolder) {
  EXPECT_EQ(GetSystemDriveLetter(), u'C');
}

class DesktopIni : public testing::Test {
 protected:
  // Runs before Dir is destroyed and gives write access back, without which the folder could not
  // be emptied.
  void TearDown() override { chmod(Dir.Path().c_str(), 0700); }
  TRef<TIniFile> Load(const std::string& text, bool readOnly) {
    kyvtest::WriteFileBytes(Dir / "desktop.ini", text);
    // Mode 0500 makes the folder read-only, the mark FolderDesktopIni looks for. The file is
    // written first because it could not be created afterwards, and 0700 returns after loading so
    // that the next Load can write again.
    chmod(Dir.Path().c_str(), readOnly ? 0500 : 0700);
    TRef<TIniFile> ini = FolderDesktopIni(win::UnixPathToWin(Dir.Path().string()));
    chmod(Dir.Path().c_str(), 0700);
    return ini;
  }
  kyvtest::TempDir Dir;
};

TEST_F(DesktopIni, OnlyMarkedFoldersAreLookedAt) {
  // Both calls use the same text and differ only in the folder's mode, so nil comes from the
  // missing mark and not from the contents.
  EXPECT_FALSE(Load("[.ShellClassInfo]\r\nIconResource=Z:\\a.dll,3\r\n", false));
  TRef<TIniFile> ini = Load("[.ShellClassInfo]\r\nIconResource=Z:\\a.dll,3\r\n", true);
  ASSERT_TRUE(ini);
  EXPECT_EQ(DesktopIniIconLocation(ini.Get()), u"Z:\\a.dll,3");
  EXPECT_FALSE(FolderDesktopIni(u"Z:\\no\\such\\folder"));
}

TEST_F(DesktopIni, IconLocationVariants) {
  SetDefault(win::HKEY_CLASSES_ROOT, u"CLSID\\{F00D}\\DefaultIcon", u"Z:\\f.dll,1");
  // IconResource wins over IconFile when both are present. IconFile and IconIndex are joined with
  // a comma, and without an index no ",0" is added. A CLSID is resolved through the registry key
  // set above.
  struct Case {
    const char* body;
    std::u16string expected;
  } cases[] = {
      {"IconResource=Z:\\r.dll,-5\r\nIconFile=Z:\\f.ico\r\n", u"Z:\\r.dll,-5"},
      {"IconFile=Z:\\f.exe\r\nIconIndex=2\r\n", u"Z:\\f.exe,2"},
      {"IconFile=Z:\\f.ico\r\n", u"Z:\\f.ico"},
      {"CLSID={F00D}\r\n", u"Z:\\f.dll,1"},
      {"InfoTip=nothing\r\n", u""},
  };
  for (const Case& c : cases) {
    TRef<TIniFile> ini = Load(std::string("[.ShellClassInfo]\r\n") + c.body, true);
    ASSERT_TRUE(ini);
    EXPECT_EQ(DesktopIniIconLocation(ini.Get()), c.expected) << c.body;
  }
}

// A block holds 16 strings, so id 17 is in block 17 / 16 + 1 = 2 at slot 17 % 16 = 1; the empty
// string in front fills the slot of id 16.
TEST_F(DesktopIni, LocalizedNamesFromStringTables) {
  // String id 17 lives in block 2 of the table.
  kyvtest::WriteFileBytes(
      Dir / "names.dll",
      kyvtest::BuildPE({{kyvtest::PEId(6), kyvtest::PEId(2), 0,
                         kyvtest::StringTableBlock({u"", u"Holiday \u00E9t\u00E9"})}}));
  const std::u16string path = win::UnixPathToWin((Dir / "names.dll").string());
  const std::string windowsDll(path.begin(), path.end());  // the temporary folder is ASCII
  // A value without @ is the name itself. With @ it has to be a module, a comma and a negative
  // number, whose amount is the string id. Id 18 lies in the same block but has no text. A
  // reference that cannot be resolved gives an empty name, not its raw text.
  struct Case {
    std::string value;
    std::u16string expected;
  } cases[] = {
      {"Pictures", u"Pictures"},        {"@" + windowsDll + ",-17", u"Holiday \u00E9t\u00E9"},
      {"@" + windowsDll + ",-18", u""}, {"@" + windowsDll + ",17", u""},
      {"@" + windowsDll, u""},          {"@" + windowsDll + ",-17,x", u""},
      {"@Z:\\missing.dll,-17", u""},    {"", u""},
  };
  for (const Case& c : cases) {
    // The text starts with the UTF-8 byte order mark, which must not keep the section header from
    // being recognised.
    TRef<TIniFile> ini =
        Load("\xEF\xBB\xBF[.ShellClassInfo]\r\nLocalizedResourceName=" + c.value + "\r\n", true);
    ASSERT_TRUE(ini);
    EXPECT_EQ(DesktopIniLocalizedName(ini.Get()), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace kyv
