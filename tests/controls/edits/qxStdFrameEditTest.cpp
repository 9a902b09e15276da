#include "controls/edits/qxStdFrameEdit.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/frames/FrameProbes.h"
#include "ui/clipbrd/qxClipbrd.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/menus/qxMenuServices.h"

namespace kyvtest {
namespace {

using namespace kyv;

constexpr std::uint16_t vkBack = 8, vkDelete = 46, vkC = 67, vkV = 86, vkY = 89, vkZ = 90;

class FakeClipboard : public TClipbrd {
 public:
  FakeClipboard() { Init(); }
  std::u16string Text = u"kept";
  int Puts = 0;
  int Reads = 0;  // of the whole text
  std::u16string GetText() override {
    ++Reads;
    return Text;
  }
  void SetText(const std::u16string& text) override {
    Text = text;
    ++Puts;
  }
  void SetImage(TImage*, std::intptr_t, std::intptr_t) override {}
  std::int32_t GetSequenceNumber() override { return Puts; }
  // As on X, where an empty text is no text.
  bool TextEquals(const std::u16string& text, bool) override {
    return !Text.empty() && Text.compare(0, text.size(), text) == 0;
  }
  TRef<TImage> GetImage() override { return nullptr; }
};

struct EditTree : ProbeTree {
  TFrameEditText* Edit = new TFrameEditText(Root->NewChildFrame());
  TRef<FakeClipboard> Clip = MakeRef<FakeClipboard>();
  TClipbrd* SavedClipboard = Clipboard;

  EditTree() {
    Edit->SetBoundsRect({0, 0, 100, 20});
    Clipboard = Clip.Get();
  }
  ~EditTree() { Clipboard = SavedClipboard; }

  bool Key(std::uint16_t key, std::uint8_t shift = 0, std::uint8_t state = ksDown) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = key;
    k->Shift = shift;
    k->State = state;
    Edit->KeyDown(k.Get());
    return k->Handled;
  }
  void Type(const std::u16string& s) {
    for (char16_t c : s) Key(c, 0, ksChar);
  }
  std::string Sel() const {
    return std::to_string(Edit->Anchor) + ".." + std::to_string(Edit->Caret);
  }
};

TEST(EditWords, BoundariesSkipDelimitersAroundWords) {
  struct Case {
    const char16_t* text;
    int p;
    int next;
    int prev;
  };
  // 1-based positions; "_" and punctuation are delimiters, letters beyond ASCII are not.
  const Case cases[] = {
      {u"one two three", 1, 5, 0},
      {u"one two three", 5, 9, 4},
      {u"one two three", 4, 9, 0},
      {u"one two three", 9, 14, 8},
      {u"a_b", 1, 3, 0},
      {u"größe,x", 1, 7, 0},
      {u"", 1, 1, 0},
      {u"  ab  ", 1, 7, 0},
      {u"  ab  ", 5, 7, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextWordStart(c.text, c.p), c.next) << c.p;
    EXPECT_EQ(PrevWordStart(c.text, c.p), c.prev) << c.p;
  }
}

TEST(FrameEditText, TypingIsOneUndoStepAndRedoRepeatsIt) {
  EditTree t;
  t.Type(u"abc");
  EXPECT_EQ(t.Edit->GetText(), u"abc");
  EXPECT_TRUE(t.Key(vkZ, ssCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"");
  EXPECT_FALSE(t.Key(vkZ, ssCtrl));  // nothing left to undo
  EXPECT_TRUE(t.Key(vkY, ssCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"abc");
  EXPECT_EQ(t.Sel(), "3..0");  // the restored text is selected
  EXPECT_TRUE(t.Key(vkZ, ssCtrl));
  EXPECT_TRUE(t.Key(vkZ, ssCtrl | ssShift));
  EXPECT_EQ(t.Edit->GetText(), u"abc");
  // A selection change after an undo drops the redo step.
  EXPECT_TRUE(t.Key(vkZ, ssCtrl));
  t.Edit->SetText(u"xy");
  t.Edit->Select(1, 0);
  EXPECT_FALSE(t.Key(vkY, ssCtrl));
}

TEST(FrameEditText, ThreeBackspacesComeBackSelectedInOneStep) {
  EditTree t;
  t.Edit->SetText(u"hello");
  t.Edit->Select(5, 0);
  for (int i = 0; i < 3; ++i) t.Key(vkBack);
  EXPECT_EQ(t.Edit->GetText(), u"he");
  EXPECT_TRUE(t.Key(vkZ, ssCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"hello");
  EXPECT_EQ(t.Edit->GetSelectedText(), u"llo");
  EXPECT_TRUE(t.Key(vkZ, ssCtrl));  // the text set before
  EXPECT_EQ(t.Edit->GetText(), u"");
}

TEST(FrameEditText, CtrlBackspaceAndCtrlDeleteWorkByWords) {
  struct Case {
    int caret;
    std::uint16_t key;
    const char16_t* after;
  };
  const Case cases[] = {
      {0, vkBack, u"one two three"},  // nothing before the caret
      {0, vkDelete, u"two three"},    // the word and the space after it
      {3, vkDelete, u"onethree"},     // the spaces and the whole next word between them
      {6, vkBack, u"one o three"},    // back to the word's start
      {13, vkDelete, u"one two three"},
  };
  for (const Case& c : cases) {
    EditTree t;
    t.Edit->SetText(u"one two three");
    t.Edit->Select(c.caret, 0);
    EXPECT_TRUE(t.Key(c.key, ssCtrl));
    EXPECT_EQ(t.Edit->GetText(), c.after) << c.caret << " " << c.key;
  }
}

TEST(FrameEditText, DoubleClickSelectsTheWordAndItsSpace) {
  EditTree t;
  t.Edit->SetText(u"one two three");
  t.Edit->Select(5, 0);
  auto m = MakeRef<TMouseEx>();
  m->Kind = mkDoubleClick;
  m->Button = mbLeft;
  t.Edit->MouseEvent(m.Get());
  EXPECT_EQ(t.Edit->GetSelectedText(), u"two ");
  EXPECT_EQ(m->Result, 3);
}

TEST(FrameEditText, CutCopyPasteAndAMaskedEditKeepsItsSecret) {
  EditTree t;
  t.Edit->SetText(u"secret");
  t.Edit->Select(0, 3);
  EXPECT_TRUE(t.Key(vkC, ssCtrl));
  EXPECT_EQ(t.Clip->Text, u"sec");
  t.Key(vkBack);  // a plain edit cuts a deleted selection
  EXPECT_EQ(t.Edit->GetText(), u"ret");
  EXPECT_EQ(t.Clip->Text, u"sec");
  EXPECT_EQ(t.Clip->Puts, 2);
  t.Key(vkV, ssCtrl);
  EXPECT_EQ(t.Edit->GetText(), u"secret");

  t.Edit->SetPasswordChar(u'\x25CF');
  t.Clip->Text = u"kept";
  t.Clip->Puts = 0;
  t.Edit->Select(0, 3);
  t.Key(vkC, ssCtrl);
  EXPECT_EQ(t.Clip->Text, u"");  // a masked edit copies empty text
  t.Clip->Text = u"kept";
  t.Clip->Puts = 0;
  t.Key(vkDelete);
  EXPECT_EQ(t.Edit->GetText(), u"ret");
  EXPECT_EQ(t.Clip->Text, u"kept");
  EXPECT_EQ(t.Clip->Puts, 0);
  t.Edit->Select(0, 3);
  t.Key(vkBack);
  EXPECT_EQ(t.Edit->GetText(), u"");
  EXPECT_EQ(t.Clip->Text, u"kept");

  t.Edit->SetReadOnly(true);
  t.Type(u"x");
  EXPECT_EQ(t.Edit->GetText(), u"");
}

}  // namespace
}  // namespace kyvtest

namespace kyvtest {
namespace {

TEST(FrameEditText, ContextMenuItemsFollowTheStateAndRunTheirCommands) {
  TMenuDesc* shared = EditContextMenu();
  ASSERT_NE(shared, nullptr);  // built by the start-up
  const char16_t* captions[] = {u"Undo",  u"Redo",   u"-", u"Cut",       u"Copy",
                                u"Paste", u"Delete", u"-", u"Select All"};
  ASSERT_EQ(shared->Count, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(shared->Items[i].Caption, captions[i]) << i;

  EditTree t;
  auto enabled = [&] {
    std::string s;
    TRef<TMenuDesc> menu = t.Edit->MakeContextMenu();
    for (int i = 0; i < menu->Count; ++i)
      if (!menu->Items[i].IsSeparator()) s += menu->Items[i].Disabled ? '.' : 'x';
    return s;
  };
  t.Clip->Text = u"";
  EXPECT_EQ(enabled(), ".......");  // empty edit, empty clipboard: nothing to do
  EXPECT_EQ(t.Clip->Reads, 0);
  t.Type(u"one two");
  t.Edit->Select(0, 3);
  t.Clip->Text = u"X";
  EXPECT_EQ(enabled(), "x.xxxxx");
  t.Edit->RunMenuCommand(ecCut);
  EXPECT_EQ(t.Edit->GetText(), u" two");
  EXPECT_EQ(t.Clip->Text, u"one");
  t.Edit->RunMenuCommand(ecSelectAll);
  EXPECT_EQ(t.Edit->GetSelectedText(), u" two");
  EXPECT_EQ(enabled(), "x.xxxx.");
  // The menu asks only whether text is on offer; Paste reads it, once.
  t.Clip->Reads = 0;
  t.Edit->RunMenuCommand(ecPaste);
  EXPECT_EQ(t.Edit->GetText(), u"one");
  EXPECT_EQ(t.Clip->Reads, 1);
  t.Edit->RunMenuCommand(ecUndo);
  EXPECT_EQ(t.Edit->GetText(), u" two");
  EXPECT_EQ(enabled(), "xxxxxx.");
}

}  // namespace
}  // namespace kyvtest

namespace kyvtest {
namespace {

TEST(FrameEditText, InputClientSeesAndEditsTheText) {
  EditTree t;
  t.Edit->SetText(u"hello");
  TEditInputClient* client = t.Edit->InputClient.Get();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->GetTextLength(), 5);
  std::u16string part;
  client->GetText(part, 2, 3);
  EXPECT_EQ(part, u"ell");
  client->SetSelection({1, 3});  // anchor 1, caret 3
  EXPECT_EQ(t.Sel(), "1..3");
  EXPECT_EQ(client->Selection().A, 1);
  EXPECT_TRUE(client->ReplaceText(u"EY", 1, 4));
  EXPECT_EQ(t.Edit->GetText(), u"hEY");
  // The edit tells the client where its selection went.
  EXPECT_EQ(client->Selection().A, 3);
  EXPECT_EQ(client->Selection().B, 3);
}

TEST(FrameEditText, AReadOnlyEditRefusesTheInputClientsText) {
  EditTree t;
  t.Edit->SetText(u"hello");
  t.Edit->SetReadOnly(true);
  TEditInputClient* client = t.Edit->InputClient.Get();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->ReplaceText(u"EY", 1, 4));
  EXPECT_EQ(t.Edit->GetText(), u"hello");
}

TEST(FrameEditText, APastedLongLineWithNulAndLoneSurrogatesEditsAndUndoes) {
  EditTree t;
  std::u16string line(10000, u'a');
  line[10] = u'\0';
  line[20] = u'\xD800';
  line[9999] = u'\xDC00';
  t.Clip->Text = line;
  t.Edit->SetText(u"<>");
  t.Edit->Select(1, 0);
  EXPECT_TRUE(t.Key(vkV, ssCtrl));
  EXPECT_EQ(t.Edit->GetText().size(), 10002u);
  EXPECT_EQ(t.Edit->GetText().substr(0, 12), u"<aaaaaaaaaa" + std::u16string(1, u'\0'));
  t.Key(vkBack);
  t.Key(vkZ, ssCtrl);
  t.Key(vkZ, ssCtrl);
  EXPECT_EQ(t.Edit->GetText(), u"<>");
}

}  // namespace
}  // namespace kyvtest

namespace kyvtest {
namespace {

// Whether a text holds a unit of a two-unit character without its partner.
bool HasLoneSurrogate(const std::u16string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool high = s[i] >= 0xD800 && s[i] <= 0xDBFF, low = s[i] >= 0xDC00 && s[i] <= 0xDFFF;
    if (high && (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)) return true;
    if (low && (i == 0 || s[i - 1] < 0xD800 || s[i - 1] > 0xDBFF)) return true;
    if (high) ++i;
  }
  return false;
}

// Keys on an edit, one letter each: H Home, E End, < Left, > Right, { Shift+Left,
// } Shift+Right, B Backspace, D Delete, S Shift+Delete, K Ctrl+Backspace as a character,
// C Ctrl+C, Z Ctrl+Z; any other character is typed.
void PlayEditKeys(EditTree& t, const std::u16string& keys) {
  for (char16_t k : keys) {
    switch (k) {
      case u'H':
        t.Key(36);
        break;
      case u'E':
        t.Key(35);
        break;
      case u'<':
        t.Key(37);
        break;
      case u'>':
        t.Key(39);
        break;
      case u'{':
        t.Key(37, ssShift);
        break;
      case u'}':
        t.Key(39, ssShift);
        break;
      case u'B':
        t.Key(vkBack);
        break;
      case u'D':
        t.Key(vkDelete);
        break;
      case u'S':
        t.Key(vkDelete, ssShift);
        break;
      case u'K':
        t.Key(vkBack, ssCtrl, ksChar);
        break;
      case u'C':
        t.Key(vkC, ssCtrl);
        break;
      case u'Z':
        t.Key(vkZ, ssCtrl);
        break;
      default:
        t.Key(k, 0, ksChar);
        break;
    }
  }
}

// A character beyond the first 65536 is two UTF-16 units: the caret, the selection, Delete
// and Backspace step over both, so nothing typed, deleted or copied is left with half of one.
TEST(FrameEditText, CharactersOfTwoUnitsAreNeverSplit) {
  const std::u16string face = u"\U0001F600", cat = u"\U0001F431";
  const std::u16string text = u"a" + face + u"b";
  struct Case {
    std::u16string keys;
    std::u16string after;
    std::u16string selected;
  };
  const Case cases[] = {
      {u"H>>X", u"a" + face + u"Xb", u""},
      {u"H>X", u"aX" + face + u"b", u""},
      {u"E<B", u"ab", u""},
      {u"E<<B", face + u"b", u""},
      {u"H>D", u"ab", u""},
      {u"H>S", u"" + face + u"b", u""},
      {u"E<K", u"ab", u""},
      {u"E{{C", text, face + u"b"},
      {u"E{{{C", text, text},
      {u"H}}C", text, u"a" + face},
      {u"H>>{C", text, face},
      // Typed as the two units it comes in; a unit without its partner is dropped.
      {u"E" + cat, text + cat, u""},
      {u"HE" + cat + u"Z", text, u""},
      {u"E" + cat.substr(0, 1) + u"x", text + u"x", u""},
      {u"E" + cat.substr(1, 1) + u"x", text + u"x", u""},
      // A first unit waits for the very next character only: another key between them makes
      // the second unit a stray.
      {u"E" + cat.substr(0, 1) + u"H" + cat.substr(1, 1), text, u""},
      {u"E" + cat.substr(0, 1) + u"<" + cat.substr(1, 1), text, u""},
      {u"E" + cat.substr(0, 1) + u"K" + cat.substr(1, 1), u"a" + face, u""},
      // Backspacing over two-unit characters is one undo step that restores them selected.
      {u"EBBZ", text, face + u"b"},
  };
  for (const Case& c : cases) {
    EditTree t;
    t.Clip->Text = u"";
    t.Edit->SetText(text);
    PlayEditKeys(t, c.keys);
    const std::string name(c.keys.begin(), c.keys.end());
    EXPECT_EQ(t.Edit->GetText(), c.after) << name;
    EXPECT_EQ(t.Edit->GetSelectedText(), c.selected) << name;
    EXPECT_FALSE(HasLoneSurrogate(t.Edit->GetSelectedText())) << name;
    EXPECT_FALSE(HasLoneSurrogate(t.Clip->Text)) << name;
    if (c.keys.find(u'C') != std::u16string::npos) {
      EXPECT_EQ(t.Clip->Text, c.selected) << name;
    }
  }

  // A position set from outside (the input client, a program) between the two units falls
  // back to the character's start.
  EditTree t;
  t.Edit->SetText(text);
  t.Edit->Select(2, 0);
  EXPECT_EQ(t.Sel(), "1..1");
  t.Edit->InputClient->SetSelection({4, 2});
  EXPECT_EQ(t.Sel(), "4..1");
  EXPECT_EQ(t.Edit->GetSelectedText(), face + u"b");

  // Nor does a first unit wait across a loss of the focus.
  t.Edit->SetFocus();
  ASSERT_TRUE(t.Edit->Focused);
  t.Key(35);
  t.Type(cat.substr(0, 1));
  t.Root->SetFocusedChild(nullptr);
  ASSERT_FALSE(t.Edit->Focused);
  t.Edit->SetFocus();
  t.Type(cat.substr(1, 1));
  EXPECT_EQ(t.Edit->GetText(), text);
}

// A one-line edit takes the first line of a pasted text, by keys and by the menu.
TEST(FrameEditText, APasteKeepsOnlyTheFirstLine) {
  const struct {
    const char16_t* clip;
    const char16_t* after;
  } cases[] = {
      {u"one\ntwo", u"<one>"},     {u"one\r\ntwo\r\n", u"<one>"},    {u"one\rtwo", u"<one>"},
      {u"one\u2028two", u"<one>"}, {u"one\u2029two", u"<one>"},      {u"one\u0085two", u"<one>"},
      {u"\nsecond", u"<>"},        {u"tab\tstays", u"<tab\tstays>"},
  };
  for (const auto& c : cases) {
    for (bool menu : {false, true}) {
      EditTree t;
      t.Clip->Text = c.clip;
      t.Edit->SetText(u"<>");
      t.Edit->Select(1, 0);
      if (menu)
        t.Edit->RunMenuCommand(ecPaste);
      else
        t.Key(vkV, ssCtrl);
      EXPECT_EQ(t.Edit->GetText(), c.after) << menu;
    }
  }
}

// A clipboard that gives no text (none there, or one too long to take) pastes nothing: the
// selected text and the selection stay, by keys and by the menu.
TEST(FrameEditText, APasteWithoutClipboardTextKeepsTheSelection) {
  for (bool menu : {false, true}) {
    EditTree t;
    t.Clip->Text.clear();
    t.Edit->SetText(u"Some text");
    t.Edit->Select(0, 9);
    const std::string selected = t.Sel();
    if (menu)
      t.Edit->RunMenuCommand(ecPaste);
    else
      EXPECT_TRUE(t.Key(vkV, ssCtrl));
    EXPECT_EQ(t.Edit->GetText(), u"Some text") << menu;
    EXPECT_EQ(t.Sel(), selected) << menu;
  }
}

}  // namespace
}  // namespace kyvtest
