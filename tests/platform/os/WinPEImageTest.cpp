/*
 * Builds small PE images with known resources, loads them as data files from disk or from memory,
 * and compares what the resource functions find with what was put in. SampleResources supplies the
 * contents for the tests that read resources, and ResourceBytes and CollectName turn the answers
 * into strings that can be compared. A loaded module is released at the end of its test, and
 * lookups come before that. The final test damages the image at random and repeats the same
 * lookups.
 */
#include "platform/os/WinPEImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinPath.h"
#include "platform/os/WinResource.h"
#include "tests/support/PEBuilder.h"
#include "tests/support/TestSupport.h"

namespace win {
namespace {

using kyvtest::PEId;
using kyvtest::PEName;

constexpr DWORD DataFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

// Types 14, 3 and 6 are the ones read back as RT_GROUP_ICON, RT_ICON and RT_STRING. A string block
// holds 16 strings, so block 2 begins at id (2 - 1) * 16 = 16, which puts "seventeen" at 17 and
// "nineteen" at 19. The data of CUSTOM begins with a zero byte and needs its explicit length.
std::vector<kyvtest::PEResourceItem> SampleResources() {
  return {
      {PEId(14), PEName(u"MAINICON"), 0, "group-main"},
      {PEId(14), PEId(98), 0, "group-98"},
      {PEId(14), PEId(5), 0, "group-5"},
      {PEId(3), PEId(1), 0, "icon-1"},
      // Two languages: US English wins over German when there is no neutral one.
      {PEId(3), PEId(2), 0x0407, "icon-2-de"},
      {PEId(3), PEId(2), 0x0409, "icon-2-en"},
      {PEId(6), PEId(2), 0, kyvtest::StringTableBlock({u"", u"seventeen", u"", u"nineteen"})},
      {PEName(u"CUSTOM"), PEName(u"Data"), 0, std::string("\0\1\2", 3)},
  };
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::string ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC r = FindDataFileResource(module, name, type);
  if (!r) return "<none>";
  DWORD size = SizeofDataFileResource(module, r);
  const auto* p = static_cast<const char*>(LoadDataFileResource(module, r));
  return p ? std::string(p, size) : "<unloadable>";
}

// Enumeration callback that appends to the vector whose address comes in param. An integer id
// travels in the pointer itself, so IS_INTRESOURCE must be asked before the name is read as text;
// id 98 is recorded as "#98". TRUE asks for the next name.
BOOL CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  auto* out = reinterpret_cast<std::vector<std::u16string>*>(param);
  if (IS_INTRESOURCE(name)) {
    std::string digits = std::to_string(reinterpret_cast<std::uintptr_t>(name));
    out->push_back(u"#" + std::u16string(digits.begin(), digits.end()));
  } else {
    out->push_back(name);
  }
  return TRUE;
}

// Counts its calls through param and ends the enumeration at the first.
BOOL StopAfterOne(HMODULE, LPCWSTR, LPWSTR, LONG_PTR param) {
  ++*reinterpret_cast<int*>(param);
  return FALSE;
}

TEST(WinPEImageTest, ResourcesOfADataFileModule) {
  // The 32-bit and 64-bit formats have optional headers of different sizes, so the reader has to
  // find the resource directory in different places.
  for (bool pe32plus : {true, false}) {
    SCOPED_TRACE(pe32plus);
    kyvtest::TempDir dir;
    kyvtest::WriteFileBytes(dir / "Sample.EXE", kyvtest::BuildPE(SampleResources(), pe32plus));
    // The letter case of the name given does not matter, as on Windows.
    std::u16string path = UnixPathToWin((dir / "sample.exe").string());
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, DataFlags);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(IsDataFileModule(module));

    std::vector<std::u16string> names;
    ASSERT_TRUE(
        EnumResourceNamesW(module, RT_GROUP_ICON, CollectName, reinterpret_cast<LONG_PTR>(&names)));
    // Names come before ids, and ids come in ascending order, although the sample lists 98 before
    // 5.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"MAINICON", u"#5", u"#98"}));
    int calls = 0;
    EXPECT_FALSE(EnumResourceNamesW(module, RT_GROUP_ICON, StopAfterOne,
                                    reinterpret_cast<LONG_PTR>(&calls)));
    // The code for an enumeration that its callback ended, as opposed to one that found nothing.
    EXPECT_EQ(GetLastError(), 15106u);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(EnumResourceNamesW(module, MAKEINTRESOURCEW(24), CollectName,
                                    reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEW(98), RT_GROUP_ICON), "group-98");
    // A name of "#" and digits means the integer id.
    EXPECT_EQ(ResourceBytes(module, u"#98", RT_GROUP_ICON), "group-98");
    EXPECT_EQ(ResourceBytes(module, u"mainIcon", RT_GROUP_ICON), "group-main");
    EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEW(2), RT_ICON), "icon-2-en");
    EXPECT_EQ(ResourceBytes(module, u"data", u"custom"), std::string("\0\1\2", 3));
    // The type exists and the name does not, which gives another error than the missing RT_RCDATA
    // type below.
    EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEW(99), RT_GROUP_ICON), "<none>");
    EXPECT_EQ(GetLastError(), 1814u);
    EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEW(1), RT_RCDATA), "<none>");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    EXPECT_TRUE(FreeDataFileModule(module));
    // Once freed, the handle is no longer recognised, so a second call to free it answers FALSE.
    EXPECT_FALSE(IsDataFileModule(module));
    EXPECT_FALSE(FreeDataFileModule(module));
  }
}

// The ordinary module functions hand data-file modules on to the data-file reader, so a caller
// holding either kind of module needs no test of its own.
TEST(WinPEImageTest, ModuleFunctionsServeDataFileModules) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "sample.exe", kyvtest::BuildPE(SampleResources(), true));
  std::u16string path = UnixPathToWin((dir / "sample.exe").string());
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, DataFlags);
  ASSERT_NE(module, nullptr);
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(98), RT_GROUP_ICON);
  ASSERT_NE(res, nullptr);
  // The eight characters of "group-98" are stored without a terminator, so the string below is
  // built with a length.
  ASSERT_EQ(SizeofResource(module, res), 8u);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
  EXPECT_EQ(std::string(bytes, 8), "group-98");
  EXPECT_TRUE(FreeLibrary(module));  // unmapped, never handed to the system loader
  EXPECT_FALSE(IsDataFileModule(module));
}

// The output of a command, or nullopt when it cannot run or fails.
std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status covers both cases: the shell reports a failure when it cannot find the
  // command, and otherwise passes on the command's own.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(WinPEImageTest, BuiltImagesAreReadByAnIndependentTool) {
  // wrestool (icoutils) extracts from the image the test builder makes what our reader finds.
  kyvtest::TempDir dir;
  const std::string file = (dir / "s.exe").string();
  kyvtest::WriteFileBytes(dir / "s.exe", kyvtest::BuildPE(SampleResources()));
  if (!CommandOutput("wrestool --version")) KYV_SKIP_MISSING("wrestool not available");
  struct Case {
    // Language 1031 is 0x0407, so this picks the German icon that the reader passes over in favour
    // of 0x0409.
    const char* selection;
    std::string expected;
  } cases[] = {
      {"--type=14 --name=98", "group-98"},
      {"--type=14 --name=MAINICON", "group-main"},
      {"--type=3 --name=2 --language=1031", "icon-2-de"},
      {"--type=CUSTOM --name=Data", std::string("\0\1\2", 3)},
  };
  for (const Case& c : cases) {
    std::optional<std::string> out =
        CommandOutput(std::string("wrestool -x --raw ") + c.selection + " '" + file + "'");
    ASSERT_TRUE(out) << c.selection;
    EXPECT_EQ(*out, c.expected) << c.selection;
  }
}

TEST(WinPEImageTest, StringTables) {
  HMODULE module = LoadDataFileFromBytes(Bytes(kyvtest::BuildPE(SampleResources())));
  ASSERT_NE(module, nullptr);
  const char16_t* text = nullptr;
  // With a buffer size of 0 the buffer argument is taken as the address of a pointer, which is set
  // to the string inside the image. That string has no terminator, so the returned length must be
  // used, and the pointer is good only until the module is freed.
  EXPECT_EQ(LoadStringW(module, 17, reinterpret_cast<LPWSTR>(&text), 0), 9);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 9), u"seventeen");
  char16_t buffer[6];
  // "nineteen" has 8 characters; a buffer of 6 takes 5 of them and the terminator.
  EXPECT_EQ(LoadStringW(module, 19, buffer, 6), 5);
  EXPECT_EQ(std::u16string(buffer), u"ninet");
  EXPECT_EQ(LoadStringW(module, 16, buffer, 6), 0);  // an empty string counts as missing
  // Id 3 belongs to block 3 / 16 + 1 = 1, and the sample has just block 2.
  EXPECT_EQ(LoadStringW(module, 3, buffer, 6), 0);   // no block 1
  EXPECT_EQ(LoadStringW(nullptr, 17, buffer, 6), 0);
  FreeDataFileModule(module);
}

TEST(WinPEImageTest, RefusedFiles) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "text.exe", std::string(200, 'x'));
  kyvtest::WriteFileBytes(dir / "tiny.exe", "MZ");
  // Error 193 is for something that exists but is no PE image, including a folder. A missing file
  // and a missing parent folder have codes of their own, and the C: path counts as a missing
  // folder.
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {UnixPathToWin((dir / "text.exe").string()), 193},
      {UnixPathToWin((dir / "tiny.exe").string()), 193},
      {UnixPathToWin((dir / "missing.exe").string()), ERROR_FILE_NOT_FOUND},
      {UnixPathToWin((dir / "no" / "missing.exe").string()), ERROR_PATH_NOT_FOUND},
      {UnixPathToWin(dir.Path().string()), 193},  // a folder
      {u"relative\\s.exe", ERROR_MOD_NOT_FOUND},
      {u"C:\\Windows\\system32\\imageres.dll", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_FALSE(IsDataFileModule(nullptr));
  // An invented handle value; the answer has to come without reading memory through it.
  EXPECT_FALSE(IsDataFileModule(reinterpret_cast<HMODULE>(0x1001)));
}

// Damaged images: flipped bytes, cut files and hostile counts must give "not found" answers,
// never a read outside the file (AddressSanitizer watches every access).
TEST(WinPEImageTest, MutatedImagesFailCleanly) {
  const std::string original = kyvtest::BuildPE(SampleResources());
  // The fixed seed gives the same damage in each run, so a failing round can be repeated.
  std::mt19937 random(20240601);
  int loaded = 0, found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = random() % bytes.size();
      // Mostly the headers and the tree; large values make counts and offsets hostile.
      if (random() % 2) at = 0x40 + random() % 0x300;
      // Keeps the position inside the image also when it is shorter than 0x340 bytes, the end of
      // the range chosen above.
      at %= bytes.size();
      bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
    }
    // About one round in ten also cuts the file, to anything from empty to one byte short.
    if (random() % 10 == 0) bytes.resize(random() % bytes.size());
    // Copied into an exact-size buffer, so that any overrun is seen.
    HMODULE module = LoadDataFileFromBytes(Bytes(bytes));
    // Refusing a damaged image is a correct outcome; the rounds that load are counted for the
    // check at the end.
    if (!module) continue;
    ++loaded;
    std::vector<std::u16string> names;
    // The names are not compared. Collecting them copies each one, which reads its full length
    // from the image.
    for (LPCWSTR type : {RT_GROUP_ICON, RT_ICON, RT_STRING})
      EnumResourceNamesW(module, type, CollectName, reinterpret_cast<LONG_PTR>(&names));
    for (LPCWSTR name : {MAKEINTRESOURCEW(98), MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(1)}) {
      for (LPCWSTR type : {RT_GROUP_ICON, RT_ICON}) {
        std::string data = ResourceBytes(module, name, type);
        // An entry whose data is "<unloadable>" counts too, since the walk through the tree did
        // reach it.
        found += data != "<none>";
      }
    }
    ResourceBytes(module, u"MAINICON", RT_GROUP_ICON);
    char16_t buffer[32];
    const char16_t* text = nullptr;
    // Id 31 is the last string of block 2, so finding it means stepping over the lengths of the 15
    // before it.
    for (UINT id : {17u, 19u, 31u}) {
      LoadStringW(module, id, buffer, 32);
      int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
      if (n > 0) {
        // Touches the last unit, so a length that runs past the image is noticed. Without volatile
        // the compiler could drop the unused read.
        volatile char16_t last = text[n - 1];
        (void)last;
      }
    }
    EXPECT_TRUE(FreeDataFileModule(module));
  }
  // The mutations leave most images readable, so the resource paths were really walked.
  EXPECT_GT(loaded, 1000);
  // Without these lower bounds a loader that refused every image would pass the test.
  EXPECT_GT(found, 1000);
}

}  // namespace
}  // namespace win
