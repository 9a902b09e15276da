/*
 * Checks how key and mouse events become player action codes, with the default bindings and with
 * options read from an ini text. A test loads the text into an ini object, builds a map from it,
 * and compares the codes the map gives for single events, where 0 stands for no action. The screen
 * saver and exit-on-move tests send several mouse events to one map, which remembers where the
 * pointer was, so the order of those calls matters.
 */
#include "player/app/qxKyvInputMapping.h"

#include <gtest/gtest.h>

#include <string>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "player/base/MouseMoveDetection.h"

namespace kyv {
namespace {

// Loads the ini from memory, so no test needs a file. A failed load is reported but the object is
// still returned.
TRef<TIniFile> Ini(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

// Turns a missing binding into 0, so it cannot tell that from a binding whose code is 0. Tests
// that need the difference call FindKey themselves.
std::int32_t CodeOf(const TInputMappingClass& map, std::uint8_t shift, std::int32_t key,
                    std::uint8_t kind = KeyKindDown) {
  TKeyMap* binding = map.FindKey(shift, key, kind);
  return binding ? binding->Action.code : 0;
}

// One bit per modifier, combined with |: Ctrl | Shift is 10.
constexpr std::uint8_t WinKey = 1, Shift = 2, Alt = 4, Ctrl = 8;

TEST(InputMapping, DefaultKeys) {
  auto ini = Ini("[Main]\n[Times]\nopt_slidescount=7\n");
  TInputMappingClass map(ini.Get());
  const struct {
    std::uint8_t Shift;
    std::int32_t Key;
    std::int32_t Code;
  } cases[] = {
      {0, 27, 1},
      {0, 32, 5},
      {0, 19, 5},
      {Ctrl, 'P', 5},
      {0, 'P', 0},
      {Shift, 32, 0},          // Shift+Space does nothing
      {Ctrl | Shift, 'P', 0},  // Shift, Alt and Ctrl are all compared
      {WinKey, 32, 5},         // the Windows key is not
      {WinKey | Ctrl, 'P', 5},
      {0, 179, 5},
      {0, 178, 13},
      {0, 37, 2},
      {0, 33, 2},
      {0, 166, 2},
      {0, 177, 2},
      {0, 38, 2},
      {0, 39, 3},
      {0, 34, 3},
      {0, 167, 3},
      {0, 176, 3},
      {0, 40, 3},
      {0, 36, 7},
      {0, 35, 7},
      {0, 112, 4},
      {Alt, 112, 0},
      {0, 13, 0},
      {0, 65, 0},
      {0, 255, 0},
  };
  // The shift is cast to int because a uint8_t would be printed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(CodeOf(map, c.Shift, c.Key), c.Code) << "key " << c.Key << " shift " << int(c.Shift);
  // Only a key going down acts.
  EXPECT_EQ(CodeOf(map, 0, 32, KeyKindUp), 0);
  EXPECT_EQ(CodeOf(map, 0, 32, KeyKindChar), 0);
  // Home goes to the first slide, End to the slide count (the last slide, counted from 1).
  EXPECT_EQ(map.FindKey(0, 36, KeyKindDown)->Action.number, 0);
  // The 7 is opt_slidescount from the [Times] section above.
  EXPECT_EQ(map.FindKey(0, 35, KeyKindDown)->Action.number, 7);
  // Codes outside the table find nothing.
  EXPECT_EQ(map.FindKey(0, 256, KeyKindDown), nullptr);
  EXPECT_EQ(map.FindKey(0, -1, KeyKindDown), nullptr);
  // 0x10000 cut to 16 bits would be 0, so the range check has to come before any narrowing of the
  // key code.
  EXPECT_EQ(map.FindKey(0, 0x10000, KeyKindDown), nullptr);
}

TEST(InputMapping, LockedControlAndHelp) {
  // Section names are found in any case.
  auto ini = Ini("[main]\nopt_synchpermitcontrol=0\nopt_lockf1=1\n");
  TInputMappingClass map(ini.Get());
  EXPECT_FALSE(map.ControlPermitted);
  // Exit stays bound to Escape even when control is locked, so the viewer can still leave the
  // show.
  EXPECT_EQ(CodeOf(map, 0, 27), 1);
  // Pause, slide and Home/End keys fall away through opt_synchpermitcontrol=0, and 112 (F1) has
  // help locked by opt_lockf1=1.
  for (std::int32_t key : {32, 19, 179, 178, 37, 39, 36, 35, 112})
    EXPECT_EQ(CodeOf(map, 0, key), 0) << key;
  EXPECT_EQ(CodeOf(map, Ctrl, 'P'), 0);
  // Without a project there are the default bindings.
  TInputMappingClass bare(nullptr);
  EXPECT_TRUE(bare.ControlPermitted);
  EXPECT_EQ(CodeOf(bare, 0, 32), 5);
  EXPECT_EQ(CodeOf(bare, 0, 112), 4);
}

TEST(InputMapping, MouseButtonsByName) {
  const struct {
    const char16_t* Text;
    std::int32_t Code;
    std::int32_t Number;
  } names[] = {
      {u"Exit", 1, 0}, {u"Next slide", 3, 0}, {u"Prev. slide", 2, 0},
      {u"Help", 4, 0}, {u"Pause", 5, 0},      {u"Go to first", 7, 0},
      {u"exit", 0, 0}, {u"", 0, 0},           {u"Next slide ", 0, 0},
  };
  for (const auto& n : names) {
    TKyvActionInfo action;
    // A value no name produces, so the check below proves that number is written even when the
    // name is unknown. Names must match exactly: "exit" in lower case and "Next slide " with a
    // trailing space both give code 0.
    action.number = 99;
    MouseActionByName(n.Text, action);
    EXPECT_EQ(action.code, n.Code);
    EXPECT_EQ(action.number, n.Number);
  }

  auto ini =
      Ini("[Main]\nopt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\nopt_dblclick=Pause\n");
  TInputMappingClass map(ini.Get());
  // Single clicks act on release, not on press, and opt_dblclick applies to the left button only:
  // a right double click gives 0.
  const struct {
    std::int32_t Button;
    std::uint8_t Kind;
    std::int32_t Code;
  } events[] = {
      {MouseButtonLeft, MouseKindRelease, 3},
      {MouseButtonRight, MouseKindRelease, 2},
      {MouseButtonLeft, MouseKindDoubleClick, 5},
      {MouseButtonLeft, MouseKindPress, 0},
      {MouseButtonRight, MouseKindDoubleClick, 0},
      {MouseButtonMiddle, MouseKindRelease, 0},
      {0, MouseKindMove, 0},
  };
  for (const auto& e : events) {
    TKyvActionInfo action;
    // Ctrl is passed with each event and the bound codes still come out, unlike with keys, where
    // modifiers must match.
    map.MouseAction(action, Ctrl, 10, 10, e.Button, e.Kind);
    EXPECT_EQ(action.code, e.Code) << e.Button << " " << int(e.Kind);
  }
  // None of the options above asks for exit on movement, so no detector is made.
  EXPECT_EQ(map.MoveDetector, nullptr);
}

TEST(InputMapping, ScreenSaverEndsOnAnyInput) {
  auto ini = Ini("[Main]\nopt_ssaver=1\nopt_leftmouse=Next slide\n");
  TInputMappingClass map(ini.Get());
  ASSERT_TRUE(map.ScreenSaver);
  // Neither the binding table nor the modifier matters here: 65 has no default binding and 400
  // lies outside the table, yet both end the saver, on key up as well as key down.
  for (std::int32_t key : {65, 32, 0, 400}) {
    for (std::uint8_t kind : {KeyKindUp, KeyKindDown})
      EXPECT_EQ(CodeOf(map, Alt, key, kind), 1) << key;
  }
  TKyvActionInfo action;
  // The first position is only recorded; small moves do not count.
  map.MouseAction(action, 0, 100, 100, 0, MouseKindMove);
  EXPECT_EQ(action.code, 0);
  map.MouseAction(action, 0, 103, 102, 0, MouseKindMove);
  EXPECT_EQ(action.code, 0);
  // This is 10 pixels right of the first point, while the event before was only 3 and 2 pixels
  // away from it.
  map.MouseAction(action, 0, 110, 100, 0, MouseKindMove);
  EXPECT_EQ(action.code, 1);
  // A held button or modifier ends it without moving.
  map.MouseAction(action, 16, 110, 100, MouseButtonLeft, MouseKindPress);
  EXPECT_EQ(action.code, 1);
}

TEST(InputMapping, ExitOnMoveWithoutScreenSaver) {
  auto ini = Ini("[Main]\nopt_exitonmove=1\nopt_leftmouse=Next slide\n");
  TInputMappingClass map(ini.Get());
  ASSERT_NE(map.MoveDetector, nullptr);
  // Keys keep their normal bindings in this mode, so an unbound key does nothing.
  EXPECT_EQ(CodeOf(map, 0, 65), 0);
  TKyvActionInfo action;
  // A button event still gives its own action here, whereas in screen saver mode a held button
  // ends the show.
  map.MouseAction(action, 16, 50, 50, MouseButtonLeft, MouseKindRelease);
  EXPECT_EQ(action.code, 3);  // the first event only records the point
  // Seven pixels down from the recorded point is enough to count as movement.
  map.MouseAction(action, 0, 50, 57, 0, MouseKindMove);
  EXPECT_EQ(action.code, 1);
}

}  // namespace
}  // namespace kyv
