/*
 * Checks shell item id lists, the splitting of paths and the answer for a shell context menu that
 * does not exist here. ListOf builds a list byte by byte and BytesOf reads one back through
 * PidlSize, so joined lists can be compared whole.
 */
#include "ui/menus/winExplorerMenu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/StartUp.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winShellFolders.h"

using namespace kyv;

namespace {

// A list in the shell allocator's memory built from raw bytes (items and terminator).
TItemIdList* ListOf(const std::vector<std::uint8_t>& bytes) {
  // Taken from ShellAlloc because ShellFree refuses other memory. The bytes must include the
  // closing 0, 0.
  void* block = ShellAlloc(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  return static_cast<TItemIdList*>(block);
}

std::vector<std::uint8_t> BytesOf(const TItemIdList* list) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(list);
  return {p, p + PidlSize(list)};
}

TEST(ItemIdLists, AreSizedAndJoinedWithOneTerminator) {
  // Two items (4 and 3 bytes with their size fields), then the 16-bit terminator.
  TItemIdList* a = ListOf({4, 0, 'a', 'b', 3, 0, 'c', 0, 0});
  TItemIdList* b = ListOf({5, 0, 'x', 'y', 'z', 0, 0});
  TItemIdList* empty = ListOf({0, 0});
  // The terminator counts: a has 4 + 3 + 2 = 9 bytes, b has 5 + 2 = 7, an empty list is the
  // terminator alone, and nullptr gives 0.
  EXPECT_EQ(PidlSize(nullptr), 0u);
  EXPECT_EQ(PidlSize(empty), 2u);
  EXPECT_EQ(PidlSize(a), 9u);
  EXPECT_EQ(PidlSize(b), 7u);

  // 9 + 7 - 2 = 14 bytes: the terminator of a is dropped and that of b closes the joined list.
  TItemIdList* ab = ConcatPidls(a, b);
  EXPECT_EQ(BytesOf(ab),
            (std::vector<std::uint8_t>{4, 0, 'a', 'b', 3, 0, 'c', 5, 0, 'x', 'y', 'z', 0, 0}));
  // A null list joins like an empty one, and the result is a block of its own that needs its own
  // ShellFree.
  TItemIdList* nilFirst = ConcatPidls(nullptr, b);
  EXPECT_EQ(BytesOf(nilFirst), BytesOf(b));
  TItemIdList* emptySecond = ConcatPidls(a, empty);
  EXPECT_EQ(BytesOf(emptySecond), BytesOf(a));

  for (TItemIdList** list : {&a, &b, &empty, &ab, &nilFirst, &emptySecond}) {
    EXPECT_TRUE(ShellFree(*list));
    EXPECT_EQ(*list, nullptr);
  }
}

TEST(ItemIdLists, OnlyTheShellAllocatorsListsAreFreed) {
  std::uint8_t own[2] = {0, 0};
  auto* foreign = reinterpret_cast<TItemIdList*>(own);
  // A refused pointer is left as it was; only a successful free sets it to nullptr.
  EXPECT_FALSE(ShellFree(foreign));
  EXPECT_EQ(foreign, reinterpret_cast<TItemIdList*>(own));
  TItemIdList* none = nullptr;
  EXPECT_FALSE(ShellFree(none));
  TItemIdList* list = ListOf({0, 0});
  TItemIdList* copy = list;
  EXPECT_TRUE(ShellFree(list));
  EXPECT_FALSE(ShellFree(copy));  // freed once only
}

TEST(ShellPaths, TheFirstComponentKeepsNetworkAndDriveBackslashes) {
  struct Case {
    const char16_t* Path;
    const char16_t* First;
    const char16_t* Rest;
  } cases[] = {
      {u"C:\\Shows\\Demo", u"C:\\", u"Shows\\Demo"},
      {u"C:\\", u"C:\\", u""},
      {u"C:\\\\Shows", u"C:\\\\", u"Shows"},
      {u"\\\\server\\share\\file", u"\\\\server", u"share\\file"},
      {u"Shows\\Demo\\", u"Shows", u"Demo\\"},
      {u"Demo", u"Demo", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string first, rest;
    // The backslash after a drive stays in first, while the one after a server or a plain name
    // lands in neither part.
    SplitFirstComponent(c.Path, first, rest);
    EXPECT_EQ(first, c.First);
    EXPECT_EQ(rest, c.Rest);
  }
}

TEST(ShellMenu, TheHookAnswersNilForThereIsNoShellContextMenu) {
  StartUIUnits();
  EXPECT_EQ(ShellMenuHook, &CreateShellMenuDesc);
  EXPECT_EQ(ShellMenuHook(u"Z:\\tmp", {u"a.txt", u"b.txt"}, 2), nullptr);
  EXPECT_EQ(ShellMenuHook(u"Z:\\tmp", {}, 0), nullptr);
  auto menu = MakeRef<TQxExplorerMenu>(nullptr, u"Z:\\tmp", u"a.txt;b.txt");
  EXPECT_FALSE(menu->IsValid());
  // An impossible start value, never followed: it shows that a failed search sets item to nullptr.
  TQxMenuItem* item = reinterpret_cast<TQxMenuItem*>(1);
  EXPECT_FALSE(menu->FindCommand(1, item));
  EXPECT_EQ(item, nullptr);
  menu->Rebuild();
  EXPECT_EQ(menu->ItemCount(), 0);
}

}  // namespace
