// The process command line as a test gives it: its tokens, its command table and the program's
// name, for the life of the object.
#pragma once

#include <string>

#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "core/documents/kvCommandLine.h"

namespace kyvtest {

class CommandLineScope {
 public:
  explicit CommandLineScope(const std::u16string& line,
                            const std::u16string& program = kyv::ProgramFileName)
      : FOldCommands(kyv::Commands),
        FOldTokens(kyv::CommandTokens),
        FOldProgram(kyv::ProgramFileName) {
    FTokens = kyv::MakeRef<kyv::TStringList>();
    FCommands = kyv::MakeRef<kyv::TCommandsStorage>(251);
    kyv::ParseCommandLine(line, FTokens.Get(), FCommands.Get());
    kyv::Commands = FCommands.Get();
    kyv::CommandTokens = FTokens.Get();
    kyv::ProgramFileName = program;
  }
  ~CommandLineScope() {
    kyv::Commands = FOldCommands;
    kyv::CommandTokens = FOldTokens;
    kyv::ProgramFileName = FOldProgram;
  }
  CommandLineScope(const CommandLineScope&) = delete;
  CommandLineScope& operator=(const CommandLineScope&) = delete;

 private:
  kyv::TCommandsStorage* FOldCommands;
  kyv::TStringList* FOldTokens;
  std::u16string FOldProgram;
  kyv::TRef<kyv::TStringList> FTokens;
  kyv::TRef<kyv::TCommandsStorage> FCommands;
};

}  // namespace kyvtest
