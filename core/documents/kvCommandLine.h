// The command line split into tokens and grouped under the switches ("-name") before them.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/containers/qxHashLists.h"

namespace kyv {

class TList;
class TStringList;

// One argument of a switch.
class TCommandItem : public TRefObject {
 public:
  explicit TCommandItem(std::u16string value) : Value(std::move(value)) {}
  // Value as a 32-bit integer (optional sign and decimal digits), else the default.
  std::int32_t AsInteger(std::int32_t def) const;

  std::u16string Value;
};

// One switch; its key is the lower-case name (empty for the arguments before the first switch)
// and its list holds the TCommandItem arguments in command-line order.
class TCommand : public TKeyItem {
 public:
  using TKeyItem::TKeyItem;
  std::int32_t Count() const { return TKeyItem::Count(); }
  // The argument at an index, nil out of range.
  TCommandItem* GetArg(std::int32_t index) const;
};

// The switches, keyed case-sensitively by their lower-case names.
class TCommandsStorage : public THashList {
 public:
  explicit TCommandsStorage(std::int32_t bucketCount = 251) : THashList(bucketCount) {}
  TKeyItem* NewItem(THashItem* bucket, const std::u16string& key) override;
  void ItemRemoved(TKeyItem* item) override;
  // The switch's command (name in lower case, without "-"), nil when it was not given.
  TCommand* FindCommand(const std::u16string& name);

  // A slot for an ordered list of the commands; emptied whenever a command comes or goes.
  TList* Ordered = nullptr;

 protected:
  void Dispose() override;
};

// Appends the tokens of a command line to the list, quotes removed.
void SplitCommandLine(const std::u16string& text, TStringList* list);
// One token without its quotes; start counts from 1.
std::u16string UnquoteArg(const std::u16string& text, std::int32_t start, std::int32_t count);
// Splits the text into the (new, empty) list and files every token into the storage.
void ParseCommandLine(const std::u16string& text, TStringList* list, TCommandsStorage* storage);

// Filled by InitCommandLine from the process's own command line at start-up.
extern std::u16string ProgramFileName;
extern std::u16string CommandLineText;
extern TStringList* CommandTokens;
extern TCommandsStorage* Commands;
// Reads the process command line (StartCoreUnits does it once; again only in tests). Nothing is
// released at exit: the player ends without finalisation.
void InitCommandLine();

}  // namespace kyv
