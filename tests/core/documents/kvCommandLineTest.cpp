/*
 * Checks how a command line becomes tokens and how tokens are grouped into commands.
 * SplitCommandLine cuts at blanks and removes quotes; ParseCommandLine also files each argument
 * under the switch before it. The last test reads global results that must already be filled when
 * the tests start.
 */
#include "core/documents/kvCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"

namespace kyv {
namespace {

std::vector<std::u16string> Tokens(const std::u16string& line) {
  TRef<TStringList> list = MakeRef<TStringList>();
  SplitCommandLine(line, list.Get());
  std::vector<std::u16string> out;
  for (std::int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i));
  return out;
}

// A null command gives an empty list, like a switch without arguments; tests that must tell them
// apart check the pointer.
std::vector<std::u16string> Args(TCommand* cmd) {
  std::vector<std::u16string> out;
  if (!cmd) return out;
  for (std::int32_t i = 0; i < cmd->Count(); ++i) out.push_back(cmd->GetArg(i)->Value);
  return out;
}

using V = std::vector<std::u16string>;

TEST(CommandLine, SplitsTokensAndRemovesQuotes) {
  const struct {
    const char16_t* Line;
    V Expected;
  } cases[] = {
      {u"a  \"b c\"   d", {u"a", u"b c", u"d"}},
      {u"a\tb\r\nc", {u"a", u"b", u"c"}},
      {u"\"D:\\My Shows\\a.kyv\"", {u"D:\\My Shows\\a.kyv"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"a b", {u"a b"}},  // an unterminated quote takes the rest of the line
      {u"x \"\" y", {u"x", u"", u"y"}},
      {u"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.Line), c.Expected);
  EXPECT_EQ(UnquoteArg(u"\"abc\"", 1, 5), u"abc");
  // Positions start at 1, so 3 is the quote; the 10 reaches past the text and is cut off at its
  // end.
  EXPECT_EQ(UnquoteArg(u"xx\"q", 3, 10), u"q");
}

TEST(CommandLine, GroupsArgumentsUnderSwitches) {
  TRef<TStringList> tokens = MakeRef<TStringList>();
  TRef<TCommandsStorage> cmds = MakeRef<TCommandsStorage>(251);
  ParseCommandLine(u"player.exe show.kyv -ICC AdobeRGB -noicc -time 5 /s -time 7 - x", tokens.Get(),
                   cmds.Get());
  // Arguments before the first switch belong to the empty name, and a lone "-" returns to it,
  // which is how x gets here.
  EXPECT_EQ(Args(cmds->FindCommand(u"")), (V{u"player.exe", u"show.kyv", u"x"}));
  EXPECT_EQ(Args(cmds->FindCommand(u"icc")), V{u"AdobeRGB"});
  // Switch names are stored in lower case and looked up exactly, so callers must ask in lower
  // case.
  EXPECT_EQ(cmds->FindCommand(u"ICC"), nullptr);
  ASSERT_NE(cmds->FindCommand(u"noicc"), nullptr);
  EXPECT_EQ(cmds->FindCommand(u"noicc")->Count(), 0);
  EXPECT_TRUE(cmds->Exists(u"noicc"));
  EXPECT_FALSE(cmds->Exists(u"slide"));

  TCommand* time = cmds->FindCommand(u"time");
  // A repeated switch adds to its earlier arguments instead of replacing them.
  EXPECT_EQ(Args(time), (V{u"5", u"/s", u"7"}));  // "/s" is an ordinary argument
  EXPECT_EQ(time->GetArg(0)->AsInteger(-1), 5);
  EXPECT_EQ(time->GetArg(1)->AsInteger(-1), -1);
  EXPECT_EQ(time->GetArg(3), nullptr);
  EXPECT_EQ(TCommandItem(u"x5").AsInteger(42), 42);
  EXPECT_EQ(TCommandItem(u"-12").AsInteger(0), -12);
  // Switches and the lone "-" count as tokens too.
  EXPECT_EQ(tokens->GetCount(), 12);
}

TEST(CommandLine, ProcessCommandLineIsReadAtStart) {
  ASSERT_NE(Commands, nullptr);
  EXPECT_FALSE(ProgramFileName.empty());
  EXPECT_GE(CommandTokens->GetCount(), 1);
  // Token 0 is the program as written on the command line.
  ASSERT_NE(Commands->FindCommand(u""), nullptr);
  EXPECT_EQ(Commands->FindCommand(u"")->GetArg(0)->Value, CommandTokens->GetString(0));
}

}  // namespace
}  // namespace kyv
