/*
 * Checks the table of predefined XML entities and the storage it is built on, where names are
 * looked up with their ampersand and semicolon and letter case counts.
 */
#include "core/documents/xmlEntity.h"

#include <gtest/gtest.h>

#include "core/base/TRef.h"

namespace kyv {
namespace {

TEST(xmlEntity, PredefinedEntities) {
  TEntityStorage* table = XMLEntities();
  ASSERT_NE(table, nullptr);
  const std::pair<const char16_t*, const char16_t*> entities[] = {
      {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&amp;", u"&"}, {u"&apos;", u"'"}, {u"&quot;", u"\""}};
  for (auto [name, text] : entities) {
    TXMLEntity* entity = table->FindEntity(name);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->Name, name);
    EXPECT_EQ(entity->Text, text);
  }
  EXPECT_EQ(table->FindEntity(u"&LT;"), nullptr);
  EXPECT_EQ(table->FindEntity(u"&nbsp;"), nullptr);
}

TEST(xmlEntity, AddingAgainReplacesTheText) {
  auto storage = MakeRef<TEntityStorage>();
  storage->AddEntity(u"&x;", u"1");
  TXMLEntity* first = storage->FindEntity(u"&x;");
  storage->AddEntity(u"&x;", u"2");
  // The same object must come back: a repeated name changes the text in place, so pointers fetched
  // earlier see the new text and the key keeps one entry.
  EXPECT_EQ(storage->FindEntity(u"&x;"), first);
  EXPECT_EQ(first->Text, u"2");
  TKeyItem* item = nullptr;
  ASSERT_TRUE(storage->Find(u"&x;", item));
  EXPECT_EQ(item->Count(), 1);
}

}  // namespace
}  // namespace kyv
