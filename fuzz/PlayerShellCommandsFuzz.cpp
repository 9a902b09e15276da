// Command texts of a show's run actions: cut into commands, checked against the refused words
// and handed to the launcher, which here only records. A text with a refused command must start
// nothing; every other command may start at most its own tries (three: the text's program and
// the two looks in the base folder), and only with an argument vector.
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/os/winWndAPI.h"
#include "fuzz/FuzzTarget.h"
#include "platform/os/WinShell.h"
#include "player/base/qxKyvShellCommands.h"

namespace {

using namespace kyv;

// The refusal's message box, counted instead of shown; every question before a program starts
// is answered yes, so that the runner's tries reach the launcher.
class TQuietWndAPI : public TWndAPI {
 public:
  std::int32_t MessageBox(win::HWND, const std::u16string&, const std::u16string&,
                          std::uint32_t type) override {
    if ((type & 0xF) == win::MB_YESNO) return win::IDYES;
    ++Boxes;
    return win::IDOK;
  }
  int Boxes = 0;
};

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = fuzz::TextOf(fuzz::BytesOf(data, size));
  fuzz::Read([&] {
    std::vector<TShellCommand> commands;
    const bool allowed = SplitCommands(text, commands);
    for (const TShellCommand& c : commands) {
      (void)NormalizeCommandWord(c.Program);
      KYV_ASSERT(c.Program.empty() || c.Program.front() != u' ', "program not trimmed");
    }
    KYV_ASSERT(allowed || commands.empty(), "a refused text kept commands");

    static TRef<TQuietWndAPI> api = MakeRef<TQuietWndAPI>();
    api->Boxes = 0;
    SetWndAPI(api.Get());
    std::size_t launches = 0;
    win::SetLauncher([&](const win::TLaunchRequest& r) {
      KYV_ASSERT(!r.Argv.empty() && !r.Argv[0].empty(), "launch without a program");
      ++launches;
      return false;
    });
    // A base folder that does not exist: the retries run, and find nothing.
    RunCommands(text, u"Z:\\nonexistent-kyv-base\\", nullptr);
    win::SetLauncher({});
    SetWndAPI(nullptr);
    // The runner refuses more than the words do: also by the program a command really starts.
    KYV_ASSERT(allowed || api->Boxes == 1, "a refused text without its message");
    KYV_ASSERT(api->Boxes <= 1, "more than one message for one text");
    KYV_ASSERT(api->Boxes == 0 || launches == 0, "a refused text started a program");
    KYV_ASSERT(launches <= 3 * commands.size(), "more starts than tries");
  });
}
