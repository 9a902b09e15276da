/*
 * Keeps replacement texts under entity names in a hash list, one key item per name with the entity
 * as its first object. XMLEntities hands out one shared table.
 */
#include "core/documents/xmlEntity.h"

namespace kyv {

void TEntityStorage::AddEntity(const std::u16string& name, const std::u16string& text) {
  TKeyItem* entry = Get(name);
  // The first object is updated in place, so pointers from FindEntity stay valid and show the new
  // text.
  if (auto* entity = static_cast<TXMLEntity*>(entry->GetObject(0))) {
    entity->Text = text;
    return;
  }
  entry->Add(new TXMLEntity(name, text));
}

TXMLEntity* TEntityStorage::FindEntity(const std::u16string& name) {
  TKeyItem* entry = nullptr;
  if (!Find(name, entry)) return nullptr;
  return static_cast<TXMLEntity*>(entry->GetObject(0));
}

void TEntityStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

namespace {

struct TEntityTable {
  TEntityTable() : Storage(new TEntityStorage()) {
    Storage->AddEntity(u"&lt;", u"<");
    Storage->AddEntity(u"&gt;", u">");
    Storage->AddEntity(u"&amp;", u"&");
    Storage->AddEntity(u"&apos;", u"'");
    Storage->AddEntity(u"&quot;", u"\"");
  }
  ~TEntityTable() {
    Storage->Clear(true);
    Storage->Free();
  }
  TEntityStorage* Storage;
};

TEntityTable& EntityTable() {
  // Built on the first call; the language makes that initialization thread-safe.
  static TEntityTable table;
  return table;
}

}  // namespace

TEntityStorage* XMLEntities() {
  return EntityTable().Storage;
}

}  // namespace kyv
