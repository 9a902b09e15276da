/*
 * Checks the registry object against an in-memory store. Test data goes in through the raw win::
 * calls under one root key of the current user and is then read back through TRegistry, whose open
 * key serves the later reads by value name. The fixture deletes that root after a test, so the
 * next one finds no keys there. The cases cover string lengths and terminating zeros, the single
 * open key, the access modes and the raw create, set, enumerate and delete calls.
 */
#include "core/documents/winRegistry2.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/WinError.h"

using namespace kyv;

namespace {

const std::u16string TestRoot = u"Software\\KyvRegistryTest";

// Fills the in-memory store through the raw calls and empties it again afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { DeleteTree(win::HKEY_CURRENT_USER, TestRoot); }

  // Deletes depth first, because a key that still has sub-keys is refused by the delete call. A
  // path that cannot be opened ends the recursion quietly, so TearDown also works for a test that
  // created nothing.
  static void DeleteTree(win::HKEY root, const std::u16string& path) {
    win::HKEY key;
    if (win::RegOpenKeyExW(root, path.c_str(), 0, win::KEY_ALL_ACCESS, &key)) return;
    char16_t name[512];
    for (;;) {
      // The length is the capacity on the way in and the name length on the way out, so it is set
      // again for each pass. The index stays 0 since deleting a child moves the next one into its
      // place; the loop relies on the recursive call really removing the child.
      win::DWORD length = 512;
      if (win::RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr)) break;
      DeleteTree(key, name);
    }
    win::RegCloseKey(key);
    win::RegDeleteKeyW(root, path.c_str());
  }

  static void Put(const std::u16string& path, const char16_t* name, const std::u16string& text,
                  bool withZero = true) {
    win::HKEY key;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, (TestRoot + path).c_str(), 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // The registry counts bytes, not characters: "abc" takes 8 with its zero and 6 without.
    auto bytes = static_cast<win::DWORD>((text.size() + (withZero ? 1 : 0)) * 2);
    ASSERT_EQ(win::RegSetValueExW(key, name, 0, win::REG_SZ,
                                  reinterpret_cast<const win::BYTE*>(text.c_str()), bytes),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }
};

}  // namespace

TEST_F(RegistryTest, TheStoreIsEmptyAtStart) {
  TRef<TRegistry> reg = RegistryFactory();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->GetValueSize(u"x"), -1);
  EXPECT_EQ(reg->ReadString(u"x", u"fallback"), u"fallback");
  for (win::HKEY root : {win::HKEY_CLASSES_ROOT, win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
    EXPECT_FALSE(reg->OpenKey(root, u".jpg", 0));
    EXPECT_FALSE(reg->IsOpen);
    EXPECT_EQ(reg->GetValueSize(u""), -1);
  }
  std::u16string name;
  EXPECT_FALSE(reg->EnumKey(win::HKEY_CLASSES_ROOT, 0, name));
  EXPECT_FALSE(reg->SaveKey(win::HKEY_CURRENT_USER, u"Z:\\tmp\\saved.reg"));
}

TEST_F(RegistryTest, ReadsStrings) {
  Put(u"\\Icons", u"", u"Z:\\icons\\default.ico");
  Put(u"\\Icons", u"Empty", u"");
  Put(u"\\Icons", u"NoZero", u"abc", false);
  TRef<TRegistry> reg = NewRegistry();
  // Key names match without regard to case: the key was created as Icons.
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot + u"\\ICONS", 0));
  // The empty name is the key's default value.
  EXPECT_EQ(reg->ReadString(u"", u"-"), u"Z:\\icons\\default.ico");
  // 20 characters and the zero make 21 units of 2 bytes, 42 in total.
  EXPECT_EQ(reg->GetValueSize(u""), 42);
  // Only the terminating zero: the empty text, with success.
  std::u16string text = u"stale";
  EXPECT_TRUE(reg->TryReadString(u"empty", text));
  EXPECT_EQ(text, u"");
  // The last unit is taken for the terminating zero whether there is one or not.
  EXPECT_EQ(reg->ReadString(u"NoZero", u"-"), u"ab");
  EXPECT_FALSE(reg->TryReadString(u"Missing", text));
  EXPECT_EQ(text, u"");
}

TEST_F(RegistryTest, OddSizedValuesStayInsideTheBuffer) {
  win::HKEY key;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, TestRoot.c_str(), 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  // Five bytes hold two whole units and a stray byte. The stray byte is dropped and the second
  // unit goes as the supposed terminator, which leaves "a".
  const win::BYTE odd[] = {'a', 0, 'b', 0, 'c'};
  ASSERT_EQ(win::RegSetValueExW(key, u"Odd", 0, win::REG_BINARY, odd, 5), win::ERROR_SUCCESS);
  win::RegCloseKey(key);
  TRef<TRegistry> reg = NewRegistry();
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot, 0));
  EXPECT_EQ(reg->ReadString(u"Odd", u"-"), u"a");
}

TEST_F(RegistryTest, OpeningASecondKeyClosesTheFirst) {
  Put(u"\\A", u"v", u"in a");
  Put(u"\\B", u"v", u"in b");
  TRef<TRegistry> reg = NewRegistry();
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot + u"\\A", 0));
  // Kept aside to show below that the second OpenKey closed this handle and did not just overwrite
  // it.
  win::HKEY first = reg->Key;
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot + u"\\B", 0));
  EXPECT_EQ(reg->ReadString(u"v", u"-"), u"in b");
  win::DWORD size = 0;
  EXPECT_EQ(win::RegQueryValueExW(first, u"v", nullptr, nullptr, nullptr, &size),
            static_cast<win::LSTATUS>(win::ERROR_INVALID_HANDLE));
  // A failed open leaves no key open either.
  EXPECT_FALSE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot + u"\\C", 0));
  EXPECT_EQ(reg->GetValueSize(u"v"), -1);
  // Key A exists, so it is the mode that is refused: 0 reads, 1 writes, 2 does both, and 3 is no
  // mode.
  EXPECT_FALSE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot + u"\\A", 3));
}

TEST_F(RegistryTest, ModesAndRawOperations) {
  TRef<TRegistry> reg = NewRegistry();
  win::HKEY created;
  ASSERT_TRUE(reg->CreateKeyRaw(win::HKEY_CURRENT_USER, TestRoot, win::KEY_ALL_ACCESS, created));
  const std::u16string text = u"value";
  EXPECT_TRUE(reg->SetValueEx(created, u"Name", win::REG_SZ, text.c_str(), 12, 99));
  reg->CloseKeyRaw(created);

  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot, 0));
  EXPECT_FALSE(reg->SetValue(reg->Key, u"Other", win::REG_SZ, text.c_str(), 12));  // read only
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot, 1));
  EXPECT_TRUE(reg->SetValue(reg->Key, u"Other", win::REG_SZ, text.c_str(), 12));
  EXPECT_EQ(reg->GetValueSize(u"Other"), -1);  // write access cannot query
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot, 2));
  EXPECT_EQ(reg->ReadString(u"other", u"-"), u"value");

  char16_t name[16];
  // nameLength starts as the room in the buffer and comes back as 4, the length without the zero.
  // With a null data pointer the call still reports the size.
  win::DWORD nameLength = 16, type = 0, dataSize = 0;
  ASSERT_TRUE(reg->EnumValue(reg->Key, 0, name, nameLength, type, dataSize, nullptr));
  EXPECT_EQ(std::u16string(name, nameLength), u"Name");
  EXPECT_EQ(type, win::REG_SZ);
  EXPECT_EQ(dataSize, 12u);
  EXPECT_TRUE(reg->DeleteValue(reg->Key, u"NAME"));
  EXPECT_FALSE(reg->DeleteValue(reg->Key, u"NAME"));
  reg->CloseKey();
  EXPECT_FALSE(reg->IsOpen);
}

TEST_F(RegistryTest, EnumKeyListsSubKeysInNameOrder) {
  // The longest name a key may have.
  std::u16string longName(255, u'k');
  Put(u"\\" + longName, u"v", u"x");
  Put(u"\\short", u"v", u"x");
  TRef<TRegistry> reg = NewRegistry();
  ASSERT_TRUE(reg->OpenKey(win::HKEY_CURRENT_USER, TestRoot, 0));
  std::u16string first, second;
  ASSERT_TRUE(reg->EnumKey(reg->Key, 0, first));
  ASSERT_TRUE(reg->EnumKey(reg->Key, 1, second));
  EXPECT_EQ(first, longName);
  EXPECT_EQ(second, u"short");
  EXPECT_FALSE(reg->EnumKey(reg->Key, 2, first));
  // A key with sub-keys is not deleted; an empty one is.
  EXPECT_FALSE(reg->DeleteKeyRaw(win::HKEY_CURRENT_USER, TestRoot));
  // The key short still holds the value v; sub-keys block a deletion, values do not.
  EXPECT_TRUE(reg->DeleteKeyRaw(reg->Key, u"short"));
}
