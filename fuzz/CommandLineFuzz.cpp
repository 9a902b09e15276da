// The program's command line: split into tokens, quotes removed, every token filed under the
// switch before it, and the switches read back as the player reads them.
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"
#include "fuzz/FuzzTarget.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto list = MakeRef<TStringList>();
    auto storage = MakeRef<TCommandsStorage>();
    ParseCommandLine(fuzz::UnitsOf(data, size), list.Get(), storage.Get());
    for (const char16_t* name : {u"", u"show", u"s", u"c"}) {
      TCommand* command = storage->FindCommand(name);
      if (!command) continue;
      for (std::int32_t i = 0; i < command->Count(); ++i) (void)command->GetArg(i)->AsInteger(0);
    }
  });
}
