/*
 * Checks that CoCreateGuid yields distinct GUIDs with the version and variant bits set, and
 * refuses a null pointer.
 */
#include "platform/os/WinCom.h"

#include <gtest/gtest.h>

using namespace win;

TEST(WinCom, CreatedGuidsAreRandomVersionFourVariantOne) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] >> 6, 2);
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}
