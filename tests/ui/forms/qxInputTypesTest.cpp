// Key names, shortcut texts, the wheel record and the text input client.
#include "ui/forms/qxInputTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "tests/ui/TextLineClient.h"
#include "ui/forms/qxTextInputClient.h"

using namespace kyv;

TEST(qxInputTypes, KeyNamesAndTheirLookUp) {
  struct Case {
    std::int32_t Code;
    bool Short;
    const char16_t* Name;
  };
  // A code without a name of its own becomes # and two upper case hex digits: 7 gives #07 and 229
  // gives #E5. Where a key has two names, the flag picks the short or the long one.
  const Case names[] = {
      {33, true, u"PgUp"},
      {33, false, u"PageUp"},
      {219, true, u"LeftBracket"},
      {91, false, u"LWin"},
      {27, false, u"Escape"},
      {27, true, u"Esc"},
      {7, true, u"#07"},
      {229, false, u"#E5"},
      {21, false, u"Hangul"},
      {25, false, u"Kanji"},
      {112, true, u"F1"},
      {135, true, u"F24"},
      {191, false, u"QuestionMark"},
      {96, true, u"Num0"},
      {65, true, u"A"},
  };
  for (const Case& c : names) EXPECT_EQ(KeyName(c.Code, c.Short), c.Name) << c.Code;

  struct Lookup {
    const char16_t* Text;
    std::int32_t Code;
  };
  // The look-up ignores case and takes both the short and the long name. 0 means not found, as for
  // "#G1", whose G is no hex digit, and for a bare "#". Windows gives Kana the same code as
  // Hangul, and Hanja the same as Kanji; just one name of each pair is known here.
  const Lookup lookups[] = {
      {u"LeftBracket", 219}, {u"leftbracket", 219}, {u"pgup", 33}, {u"PGUP", 33},
      {u"PgUp", 33},         {u"PageUp", 33},       {u"#07", 7},   {u"#1F", 31},
      {u"#1f", 31},          {u"#G1", 0},           {u"#", 0},     {u"", 0},
      {u"Kana", 0},          {u"Hangul", 21},       {u"Caps", 20}, {u"CapsLock", 20},
      {u"Hanja", 0},         {u"Kanji", 25},        {u"Foo", 0},   {u"f13", 124},
  };
  for (const Lookup& l : lookups)
    EXPECT_EQ(KeyFromName(l.Text), l.Code)
        << std::string(l.Text, l.Text + std::char_traits<char16_t>::length(l.Text));
}

TEST(qxInputTypes, ShortcutTextsAndParsing) {
  EXPECT_EQ(ShortCutToText({33, ssCtrl | ssShift, 15}), u"Shift+Ctrl+PgUp");
  // Key 0 is no key, so there is no text at all, not even for the modifier.
  EXPECT_EQ(ShortCutToText({0, ssCtrl, 15}), u"");
  TShortCut sc;
  ASSERT_TRUE(ParseShortCut(u"Shift+Ctrl+PgUp", sc));
  EXPECT_EQ(sc.Key, 33);
  // ssShift is 2 and ssCtrl is 8, together 10. The mask of 15 covers the four modifier bits.
  EXPECT_EQ(sc.Shift, 10);
  EXPECT_EQ(sc.Mask, 15);
  struct Case {
    const char16_t* Text;
    bool Ok;
    std::uint16_t Key;
    std::uint8_t Shift;
  };
  // Modifier names must match in case, so "ctrl+A" fails, while "Cmd+Alt+Del" gives 1 + 4 = 5. A
  // modifier with no key after it fails as well.
  const Case cases[] = {
      {u"Ctrl+", false, 0, 0},     {u"Foo+A", false, 0, 0},  {u"A", true, 65, 0},
      {u"", false, 0, 0},          {u"ctrl+A", false, 0, 0}, {u"Cmd+Alt+Del", true, 46, 5},
      {u"Alt+#E5", true, 0xE5, 4},
  };
  for (const Case& c : cases) {
    // sc is reused from case to case, so the zeros expected after a failure show that the parser
    // clears it and does not leave the previous shortcut in place.
    EXPECT_EQ(ParseShortCut(c.Text, sc), c.Ok);
    EXPECT_EQ(sc.Key, c.Key);
    EXPECT_EQ(sc.Shift, c.Shift);
  }
  EXPECT_EQ(ModifierFromName(u"Ctrl"), 8);
  EXPECT_EQ(ModifierFromName(u"CTRL"), 0);
}

TEST(qxInputTypes, EveryKeyWithEveryModifierRoundTrips) {
  // Starts at 1 because key 0 has an empty text, which does not parse. Keys without a name make
  // the round trip through their # form.
  for (std::uint16_t key = 1; key < 256; ++key) {
    for (std::uint8_t shift = 0; shift < 16; ++shift) {
      std::u16string text = ShortCutToText({key, shift, 15});
      TShortCut back;
      ASSERT_TRUE(ParseShortCut(text, back)) << key << " " << int(shift);
      ASSERT_EQ(back.Key, key) << int(shift);
      ASSERT_EQ(back.Shift, shift) << key;
    }
  }
}

TEST(qxInputTypes, TheFirstClaimOwnsTheWheel) {
  auto a = MakeRef<TRefObject>();
  auto b = MakeRef<TRefObject>();
  TWheelRecord r = MakeWheelRecord(-2, 0, nullptr);
  EXPECT_EQ(r.VerticalPixelDelta, -2.0f);
  float h, v;
  // Asking for the pixels is itself a claim: a is first and gets -2, so b gets 0 from the same
  // record.
  WheelPixelDelta(r, a.Get(), h, v);
  EXPECT_EQ(v, -2.0f);
  WheelPixelDelta(r, b.Get(), h, v);
  EXPECT_EQ(v, 0.0f);
  // The owner may claim again and is told yes; another object is still refused.
  EXPECT_TRUE(ClaimWheel(r, a.Get()));
  EXPECT_FALSE(ClaimWheel(r, b.Get()));
}

namespace {

// Notes the kinds of callback in order. Take is the answer to an offered key, given through the
// client's KeyTaken field.
struct TCallbackLog {
  std::vector<std::int32_t> Kinds;
  bool Take = true;
  void Call(TTextInputClient* client, std::int32_t kind, std::intptr_t) {
    Kinds.push_back(kind);
    if (kind == ticKeyOffered) client->KeyTaken = Take;
  }
};

}  // namespace

TEST(qxTextInputClient, InsertingReplacesTheSelectionAndKeysAreOfferedSelectively) {
  auto client = MakeRef<kyvtest::TTextLineClient>();
  TCallbackLog log;
  EXPECT_FALSE(TTextInputClient::SwapCallback(client.Get(),
                                              TInputClientCallback::Bind<&TCallbackLog::Call>(&log))
                   .Assigned());
  client->Text = u"hello world";
  // The range runs from 11 back to 6, so its ends have to be put in order before the text is
  // replaced. Characters 6 to 11 give way to "there", and the empty selection lands at 6 + 5 = 11.
  client->SetSelection({11, 6});  // "world", backwards
  client->SetSelection({11, 6});  // the same: not told again
  InsertText(client.Get(), u"there");
  EXPECT_EQ(client->Text, u"hello there");
  EXPECT_EQ(RangeStart(client->Selection()), 11);
  EXPECT_EQ(RangeLength(client->Selection()), 0);
  // One call for the first SetSelection and one for the selection InsertText leaves behind.
  EXPECT_EQ(log.Kinds, (std::vector<std::int32_t>{ticSelectionChanged, ticSelectionChanged}));

  log.Kinds.clear();
  EXPECT_TRUE(TTextInputClient::HandleKey(client.Get(), 'A', 0));
  EXPECT_EQ(client->OfferedKey, 'A');
  // With Ctrl the key is not offered to the callback, nor are Tab, Enter, Escape, PageUp and Down
  // below. The log at the end proves it, with entries for the plain A and the shifted B and no
  // others.
  EXPECT_FALSE(TTextInputClient::HandleKey(client.Get(), 'A', ssCtrl));
  for (int key : {9, 13, 27, 33, 40})
    EXPECT_FALSE(TTextInputClient::HandleKey(client.Get(), key, 0));
  log.Take = false;
  // Shift does not prevent the offer. The result is false this time because the callback declined
  // the key.
  EXPECT_FALSE(TTextInputClient::HandleKey(client.Get(), 'B', ssShift));
  EXPECT_EQ(log.Kinds, (std::vector<std::int32_t>{ticKeyOffered, ticKeyOffered}));
  EXPECT_FALSE(TTextInputClient::HandleKey(nullptr, 'A', 0));

  struct Nav {
    int Key, Shift, Command;
  };
  // Ctrl selects another command for the same key: End goes from 6 to 8, Home from 5 to 7 and Left
  // from 1 to 11. Code 41 lies just past the arrow keys and gives 0, no command.
  for (Nav n : {Nav{33, 0, 9}, Nav{34, 0, 10}, Nav{35, 0, 6}, Nav{35, ssCtrl, 8}, Nav{36, 0, 5},
                Nav{36, ssCtrl, 7}, Nav{37, 0, 1}, Nav{37, ssCtrl, 11}, Nav{38, 0, 3},
                Nav{39, ssCtrl, 12}, Nav{40, 0, 4}, Nav{41, 0, 0}})
    EXPECT_EQ(NavKeyToEditCommand(n.Key, n.Shift), n.Command) << n.Key;
}
