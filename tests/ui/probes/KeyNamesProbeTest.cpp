// Independent probes of the key names and shortcut texts: every named key, the hexadecimal form
// of unnamed codes, and the shortcut reader's edge cases.
#include <gtest/gtest.h>

#include <string>

#include "core/base/TRef.h"
#include "tests/ui/TextLineClient.h"
#include "ui/StartUp.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/forms/qxTextInputClient.h"

using namespace kyv;

namespace {

// Makes names printable in test messages by converting each 16-bit unit to one char. Only ASCII
// text survives this unchanged, which is enough for the names compared here.
std::string Narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

class KeyNamesProbe : public ::testing::Test {
 protected:
  void SetUp() override { StartUIUnits(); }
};

}  // namespace

TEST_F(KeyNamesProbe, DisplayAndShortNames) {
  struct Case {
    int Code;
    const char16_t* Name;   // display name
    const char16_t* Short;  // KeyName with the short name preferred
  };
  // Where a key has no short name of its own, asking for one falls back to the display name, as
  // for Hangul or Separator. The function keys count up from 112, so F24 is 112 + 23 = 135.
  const Case cases[] = {
      {3, u"Break", u"Break"},
      {8, u"BackSpace", u"BkSpc"},
      {13, u"Enter", u"Enter"},
      {17, u"Control", u"Ctrl"},
      {18, u"Menu", u"Alt"},
      {20, u"CapsLock", u"Caps"},
      {21, u"Hangul", u"Hangul"},
      {25, u"Kanji", u"Kanji"},
      {27, u"Escape", u"Esc"},
      {29, u"Nonconvert", u"Nonconvert"},
      {31, u"Modechange", u"Modechange"},
      {32, u"Space", u"Space"},
      {33, u"PageUp", u"PgUp"},
      {34, u"PageDown", u"PgDn"},
      {44, u"Snapshot", u"PrnScr"},
      {45, u"Insert", u"Ins"},
      {46, u"Delete", u"Del"},
      {48, u"0", u"0"},
      {57, u"9", u"9"},
      {65, u"A", u"A"},
      {90, u"Z", u"Z"},
      {91, u"LWin", u"LWin"},
      {92, u"RWin", u"RWin"},
      {93, u"Apps", u"Mnu"},
      {96, u"Numpad0", u"Num0"},
      {105, u"Numpad9", u"Num9"},
      {106, u"Multiply", u"Mul"},
      {107, u"Add", u"Add"},
      {108, u"Separator", u"Separator"},
      {109, u"Subtract", u"Sub"},
      {110, u"Decimal", u"Decimal"},
      {111, u"Divide", u"Div"},
      {112, u"F1", u"F1"},
      {123, u"F12", u"F12"},
      {135, u"F24", u"F24"},
      {144, u"NumLock", u"Num"},
      {145, u"ScrollLock", u"Scroll"},
      {186, u"Semicolon", u"Semicolon"},
      {187, u"Plus", u"Plus"},
      {191, u"QuestionMark", u"Question"},
      {192, u"Tilde", u"Tilde"},
      {219, u"LeftBracket", u"LeftBracket"},
      {220, u"BackSlash", u"BackSlash"},
      {221, u"RightBracket", u"RightBracket"},
      {222, u"Quotes", u"Quotes"},
      // Unnamed codes: "#" and at least two upper-case hexadecimal digits.
      {0, u"#00", u"#00"},
      {1, u"#01", u"#01"},
      {7, u"#07", u"#07"},
      {136, u"#88", u"#88"},
      {229, u"#E5", u"#E5"},
      {255, u"#FF", u"#FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(KeyName(c.Code, false)), Narrow(c.Name)) << c.Code;
    EXPECT_EQ(Narrow(KeyName(c.Code, true)), Narrow(c.Short)) << c.Code;
  }
}

// Code 0 is left out because 0 is also the answer for an unknown name, so a round trip could not
// tell success from failure. Codes without a name go through the hexadecimal form: 136 is written
// as "#88" and read back as 8 * 16 + 8.
TEST_F(KeyNamesProbe, EveryCodeReadsBackFromItsNames) {
  // The two codes named twice keep their later name; every other chain must stay intact.
  for (int code = 1; code <= 255; ++code) {
    EXPECT_EQ(KeyFromName(KeyName(code, false)), code) << code;
    EXPECT_EQ(KeyFromName(KeyName(code, true)), code) << code;
  }
}

TEST_F(KeyNamesProbe, NamesAreReadInAnyCase) {
  struct Case {
    const char16_t* Text;
    int Code;
  };
  // A result of 0 means the text names no key. Display and short names are both accepted, so
  // "num5" and "numpad5" give 101. One wrong digit rejects the whole hexadecimal form, as in
  // "#1G", and spaces are not trimmed.
  const Case cases[] = {
      {u"", 0},
      {u"#", 0},
      {u"#07", 7},
      {u"#1F", 31},
      {u"#1f", 31},
      {u"#G1", 0},
      {u"#1G", 0},
      {u"#e5", 229},
      {u"pgup", 33},
      {u"PGUP", 33},
      {u"PgUp", 33},
      {u"pagedown", 34},
      {u"leftbracket", 219},
      {u"LEFTBRACKET", 219},
      {u"Kana", 0},
      {u"Hangul", 21},
      {u"Hanja", 0},
      {u"kanji", 25},
      {u"Caps", 20},
      {u"CapsLock", 20},
      {u"capslock", 20},
      {u"ctrl", 17},
      {u"Control", 17},
      {u"alt", 18},
      {u"a", 65},
      {u"f24", 135},
      {u"Num", 144},
      {u"num5", 101},
      {u"numpad5", 101},
      {u"esc", 27},
      {u"PAGE_UP", 0},
      {u"Foo", 0},
      {u" PgUp", 0},
      {u"F25", 0},
      {u"lwin", 91},
      {u"question", 191},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyFromName(c.Text), c.Code) << Narrow(c.Text);
}

TEST_F(KeyNamesProbe, ModifiersAreCaseSensitive) {
  struct Case {
    const char16_t* Text;
    int Bit;
  };
  // Modifiers need the exact spelling, unlike key names. "Control" is a name of key 17 but no
  // modifier, so it gives 0 here. The four bits do not overlap and together make 15, the mask used
  // for shortcuts below.
  const Case cases[] = {{u"Ctrl", 8}, {u"Alt", 4},     {u"Shift", 2}, {u"Cmd", 1}, {u"ctrl", 0},
                        {u"CTRL", 0}, {u"Control", 0}, {u"", 0},      {u"Win", 0}, {u"Ctrl ", 0}};
  for (const Case& c : cases) EXPECT_EQ(ModifierFromName(c.Text), c.Bit) << Narrow(c.Text);
}

TEST_F(KeyNamesProbe, ShortcutTexts) {
  struct Case {
    int Key, Shift;
    const char16_t* Text;
  };
  // The modifiers are written in the fixed order Cmd, Shift, Alt, Ctrl whatever their bit values:
  // 10 is 2 + 8 and gives "Shift+Ctrl+". Without a key the text is empty, even with a modifier
  // set. In 0x18 only the 8 is a modifier, and the 0x10 is dropped.
  const Case cases[] = {
      {33, 10, u"Shift+Ctrl+PgUp"},
      {0, 8, u""},
      {65, 0, u"A"},
      {65, 15, u"Cmd+Shift+Alt+Ctrl+A"},
      {27, 4, u"Alt+Esc"},
      {219, 8, u"Ctrl+LeftBracket"},
      {229, 2, u"Shift+#E5"},
      {91, 1, u"Cmd+LWin"},
      {46, 12, u"Alt+Ctrl+Del"},
      // Button bits are no modifiers.
      {65, 0x18, u"Ctrl+A"},
  };
  for (const Case& c : cases) {
    TShortCut sc{static_cast<std::uint16_t>(c.Key), static_cast<std::uint8_t>(c.Shift), 15};
    EXPECT_EQ(Narrow(ShortCutToText(sc)), Narrow(c.Text)) << c.Key << "/" << c.Shift;
  }
}

TEST_F(KeyNamesProbe, ParsingShortcuts) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    int Key, Shift;  // checked when Ok
  };
  // The last part is read as a key and the parts before it as modifiers, in any order. That is why
  // "Ctrl+Shift" succeeds with key 16 and only the Ctrl bit. Repeating a modifier sets the same
  // bit again, so "Ctrl+Ctrl+A" still gives 8. An empty part anywhere makes the text invalid.
  const Case cases[] = {
      {u"Shift+Ctrl+PgUp", true, 33, 10},
      {u"Ctrl+Alt+Del", true, 46, 12},
      {u"Cmd+Shift+Alt+Ctrl+a", true, 65, 15},
      {u"A", true, 65, 0},
      {u"Ctrl+#E5", true, 229, 8},
      {u"Ctrl+Ctrl+A", true, 65, 8},
      {u"Alt+pgdn", true, 34, 4},
      {u"Ctrl+Shift", true, 16, 8},
      {u"Shift+Ctrl+PageUp", true, 33, 10},
      {u"", false, 0, 0},
      {u"Ctrl+", false, 0, 0},
      {u"Ctrl++", false, 0, 0},
      {u"+", false, 0, 0},
      {u"Foo+A", false, 0, 0},
      {u"ctrl+A", false, 0, 0},
      {u"+A", false, 0, 0},
      {u"Ctrl+Foo", false, 0, 0},
      {u"Ctrl+#", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The fields start with values that no case expects, so a parser that left them untouched
    // would be noticed. The mask must become 15 even when the text is refused.
    TShortCut sc{99, 0x77, 0};
    EXPECT_EQ(ParseShortCut(c.Text, sc), c.Ok) << Narrow(c.Text);
    EXPECT_EQ(sc.Mask, 15) << Narrow(c.Text);
    if (c.Ok) {
      EXPECT_EQ(sc.Key, c.Key) << Narrow(c.Text);
      EXPECT_EQ(sc.Shift, c.Shift) << Narrow(c.Text);
    }
  }
  // An empty text leaves the cleared result.
  TShortCut sc{99, 0x77, 0};
  ParseShortCut(u"", sc);
  EXPECT_EQ(sc.Key, 0);
  EXPECT_EQ(sc.Shift, 0);
}

TEST_F(KeyNamesProbe, ShortcutTextsReadBack) {
  for (int key : {8, 27, 33, 46, 65, 96, 112, 144, 191, 219, 229})
    for (int shift = 0; shift < 16; ++shift) {
      // Shift runs through all 16 combinations of the four modifiers. The keys mix short names,
      // plain letters and 229, which has no name and travels as "#E5".
      TShortCut sc{static_cast<std::uint16_t>(key), static_cast<std::uint8_t>(shift), 15};
      TShortCut back;
      ASSERT_TRUE(ParseShortCut(ShortCutToText(sc), back)) << key << "/" << shift;
      EXPECT_EQ(back.Key, key);
      EXPECT_EQ(back.Shift, shift);
    }
}

TEST_F(KeyNamesProbe, NavigationCommands) {
  struct Case {
    int Key, Shift, Command;
  };
  // Shift alone does not change the command, while Ctrl selects another one: End gives 6 with
  // Shift and 8 with Shift and Ctrl, and PageDown with both gives 10. Insert, Delete and key 0 are
  // no navigation keys and give 0.
  const Case cases[] = {
      {33, 8, 9}, {34, 10, 10}, {35, 2, 6}, {35, 10, 8}, {36, 14, 7}, {37, 2, 1},
      {38, 8, 3}, {39, 0, 2},   {40, 8, 4}, {46, 0, 0},  {45, 0, 0},  {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavKeyToEditCommand(c.Key, c.Shift), c.Command) << c.Key << "/" << c.Shift;
}

namespace {

// Counts two kinds of notification and checks that the extra value is zero for every kind that
// arrives.
struct TNotes {
  int Selection = 0, Offered = 0;
  void Call(TTextInputClient* client, std::int32_t kind, std::intptr_t extra) {
    EXPECT_EQ(extra, 0);
    if (kind == ticSelectionChanged) ++Selection;
    if (kind == ticKeyOffered) ++Offered;
    (void)client;
  }
};

}  // namespace

TEST_F(KeyNamesProbe, ClientSelectionAndInsertion) {
  auto client = MakeRef<kyvtest::TTextLineClient>();
  TNotes notes;
  // The callback keeps the address of the local notes, so they must live until the callback is
  // swapped out near the end of the test.
  TTextInputClient::SwapCallback(client.Get(), TInputClientCallback::Bind<&TNotes::Call>(&notes));
  client->Text = u"abcdef";
  client->SetSelection({5, 2});
  client->SetSelection({2, 5});  // the same range in the other order is a change
  EXPECT_EQ(notes.Selection, 2);
  // A refused replacement keeps the selection.
  client->Accept = false;
  // The selection 2 to 5 is offered to the client as start 2 and count 3, and it records the
  // request even though it refuses it.
  InsertText(client.Get(), u"XY");
  EXPECT_EQ(client->LastStart, 2);
  EXPECT_EQ(client->LastCount, 3);
  EXPECT_EQ(client->Selection().A, 2);
  EXPECT_EQ(client->Selection().B, 5);
  client->Accept = true;
  // Replacing "cde" in "abcdef" gives "abXYf", and the selection collapses behind the inserted
  // text, at 2 + 2 = 4.
  InsertText(client.Get(), u"XY");
  EXPECT_EQ(client->Text, u"abXYf");
  EXPECT_EQ(client->Selection().A, 4);
  EXPECT_EQ(client->Selection().B, 4);
  // A key not taken leaves KeyTaken false even when it was set before.
  client->KeyTaken = true;
  // The stale true must be cleared before the key is offered, otherwise an ignored key would count
  // as taken and its normal handling would be lost.
  EXPECT_FALSE(TTextInputClient::HandleKey(client.Get(), 'Q', 2));
  EXPECT_FALSE(client->KeyTaken);
  EXPECT_EQ(client->OfferedShift, 2);
  // Without a callback nothing is offered.
  TTextInputClient::SwapCallback(client.Get(), TInputClientCallback());
  EXPECT_FALSE(TTextInputClient::HandleKey(client.Get(), 'Q', 0));
  EXPECT_FALSE(Notify(client.Get(), ticKeyDone));
  // A null client is allowed and gives back an empty callback.
  EXPECT_FALSE(TTextInputClient::SwapCallback(nullptr, TInputClientCallback()).Assigned());
}

TEST_F(KeyNamesProbe, HostileNamesAreReadWithoutOverflow) {
  // Shortcut texts come from settings files: long hexadecimal forms and odd characters must not
  // overflow or crash, and must never name a key by accident.
  for (const char16_t* text : {u"#FFFFFFFFFFFFFFFFFFFF", u"#7FFFFFFF", u"#80000000", u"#FFFFFFFF",
                               u"\xD800", u"\u00DC", u"+++", u"Ctrl+Alt+"}) {
    (void)KeyFromName(text);
    // The results do not matter in this loop; it is enough that each text is read to its end
    // without a failure.
    TShortCut sc;
    (void)ParseShortCut(text, sc);
  }
  TShortCut sc;
  // 0x10041 does not fit the 16-bit key field, and cutting it down would leave 0x41, the letter A.
  // Refusing the text passes, and so does any other key. The next check does the same for 0x10000,
  // which would be cut to 0.
  EXPECT_FALSE(ParseShortCut(u"Ctrl+#10041", sc) && sc.Key == 0x41) << "a code above the range "
                                                                       "became the letter A";
  EXPECT_FALSE(ParseShortCut(u"Ctrl+#10000", sc) && sc.Key == 0);
}
