// The five predefined XML character entities ("&lt;" and its kin) in a hashed table.
#pragma once

#include <string>

#include "core/base/SysObj.h"
#include "core/containers/qxHashLists.h"

namespace kyv {

class TXMLEntity : public TRefObject {
 public:
  TXMLEntity(std::u16string name, std::u16string text)
      : Name(std::move(name)), Text(std::move(text)) {}

  std::u16string Name;  // with the leading "&" and the trailing ";"
  std::u16string Text;  // the replacement
};

// Entities by name; each key item holds its entities (owned: released by Clear(true)).
class TEntityStorage : public THashList {
 public:
  TEntityStorage() : THashList(251) {}

  // The entity of that name gets the text: added when the name holds none yet, else the text
  // of its first entity is replaced.
  void AddEntity(const std::u16string& name, const std::u16string& text);
  // The first entity of that name, nil when absent.
  TXMLEntity* FindEntity(const std::u16string& name);

 protected:
  void Dispose() override;
};

// The process-wide table, filled at start-up with "&lt;", "&gt;", "&amp;", "&apos;" and
// "&quot;"; cleared and released at shutdown.
TEntityStorage* XMLEntities();

}  // namespace kyv
