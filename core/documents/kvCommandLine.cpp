/*
 * Splits a command line into unquoted tokens and groups the arguments under the switch before
 * them. InitCommandLine reads the process's text, frees the earlier results and hands fresh
 * containers to ParseCommandLine. That fills the token list first, then walks it, remembering the
 * current switch name and filing each argument under it. The results stay in the globals below,
 * which the rest of the program reads through FindCommand and GetArg.
 */
#include "core/documents/kvCommandLine.h"

#include "core/containers/qxLists.h"
#include "core/containers/qxStrings.h"
#include "core/os/winFileAPI.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxStringUtils.h"

namespace kyv {

std::u16string ProgramFileName;
std::u16string CommandLineText;
TStringList* CommandTokens = nullptr;
TCommandsStorage* Commands = nullptr;

std::int32_t TCommandItem::AsInteger(std::int32_t def) const {
  return StrToIntOr(Value, def);
}

TCommandItem* TCommand::GetArg(std::int32_t index) const {
  return static_cast<TCommandItem*>(Get(index));
}

TKeyItem* TCommandsStorage::NewItem(THashItem* bucket, const std::u16string& key) {
  // Ordered would lack the new command, so its contents are dropped here.
  if (Ordered) Ordered->Clear();
  return new TCommand(bucket, key);
}

void TCommandsStorage::ItemRemoved(TKeyItem* item) {
  if (Ordered) Ordered->Clear();
  THashList::ItemRemoved(item);
}

TCommand* TCommandsStorage::FindCommand(const std::u16string& name) {
  TKeyItem* item = nullptr;
  return Find(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

void TCommandsStorage::Dispose() {
  Clear(true);
  FreeAndNil(Ordered);
  THashList::Dispose();
}

std::u16string UnquoteArg(const std::u16string& text, std::int32_t start, std::int32_t count) {
  // Positions before the text shorten the count: start -1 with count 5 becomes start 1 with count
  // 3.
  if (start < 1) {
    count += start - 1;
    start = 1;
  }
  std::int32_t size = static_cast<std::int32_t>(text.size());
  if (count > size - start + 1) count = size - start + 1;
  if (count <= 0) return {};
  std::u16string_view token(text.data() + start - 1, static_cast<std::size_t>(count));
  if (token.front() == u'"') {
    token.remove_prefix(1);
    if (!token.empty() && token.back() == u'"') token.remove_suffix(1);
  }
  std::u16string out;
  out.reserve(token.size());
  // Inner quotes go as well, so a"b c"d yields ab cd.
  for (char16_t c : token)
    if (c != u'"') out.push_back(c);
  return out;
}

void SplitCommandLine(const std::u16string& text, TStringList* list) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && text[i] <= u' ') ++i;
    if (i >= n) break;
    std::size_t start = i;
    bool quoted = false;
    // Blanks end a token only outside quotes; an unclosed quote runs to the end of the text.
    while (i < n && (quoted || text[i] > u' ')) {
      if (text[i] == u'"') quoted = !quoted;
      ++i;
    }
    list->Add(UnquoteArg(text, static_cast<std::int32_t>(start + 1),
                         static_cast<std::int32_t>(i - start)));
  }
}

void ParseCommandLine(const std::u16string& text, TStringList* list, TCommandsStorage* storage) {
  SplitCommandLine(text, list);
  std::u16string current;
  for (std::int32_t i = 0; i < list->GetCount(); ++i) {
    std::u16string token = list->GetString(i);
    if (token.empty()) continue;
    // Quotes are already gone here, so a quoted "-x" also counts as a switch.
    if (token[0] == u'-') {
      current = LowerCaseRange(token, 2, static_cast<std::int32_t>(token.size()) - 1);
      // Files the switch even when no argument follows it.
      storage->Get(current);
      continue;
    }
    storage->Get(current)->Add(new TCommandItem(token));
  }
}

void InitCommandLine() {
  FileAPI().GetModuleFileName(nullptr, ProgramFileName);
  FileAPI().GetCommandLine(CommandLineText);
  FreeAndNil(CommandTokens);
  FreeAndNil(Commands);
  CommandTokens = new TStringList;
  Commands = new TCommandsStorage(251);
  ParseCommandLine(CommandLineText, CommandTokens, Commands);
}

}  // namespace kyv
