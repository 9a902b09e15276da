// Probes of the text edit's editing behaviour driven through its key and pointer records: typing
// and backspacing merge into single undo steps, a double click selects a word with its trailing
// space, and a masked edit gives nothing to copy.
#include <gtest/gtest.h>

#include <string>

#include "controls/StartUp.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/clipbrd/qxClipbrd.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyvprobe {
namespace {

using namespace kyv;

constexpr std::uint8_t kCtrl = 8;

bool Key(TFrameEditText* e, std::uint8_t state, std::uint16_t code, std::uint8_t shift = 0) {
  auto k = MakeRef<TKeyboardData>();
  k->State = state;
  k->Key = code;
  k->Shift = shift;
  e->KeyDown(k.Get());
  return k->Handled != 0;
}

struct EditTree {
  BareTree Tree{96, 400, 100};
  TFrameEditText* Edit = nullptr;
  EditTree() {
    StartControlsUnits();
    Edit = new TFrameEditText(Tree.Root->NewChildFrame());
    Edit->SetBoundsRect({0, 0, 200, 24});
  }
  ~EditTree() { Tree.Root->FreeChildren(); }
};

TEST(EditProbe, ThreeTypedCharactersAreOneUndoStep) {
  EditTree t;
  for (char16_t c : std::u16string(u"xyz")) EXPECT_TRUE(Key(t.Edit, ksChar, c));
  EXPECT_EQ(t.Edit->GetText(), u"xyz");
  EXPECT_TRUE(Key(t.Edit, ksDown, 'Z', kCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"");
  // Redo brings the three back.
  EXPECT_TRUE(Key(t.Edit, ksDown, 'Y', kCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"xyz");
}

TEST(EditProbe, ThreeBackspacesAreRestoredSelected) {
  EditTree t;
  for (char16_t c : std::u16string(u"abcdef")) Key(t.Edit, ksChar, c);
  t.Edit->Select(6, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Key(t.Edit, ksDown, 8));
  EXPECT_EQ(t.Edit->GetText(), u"abc");
  EXPECT_TRUE(Key(t.Edit, ksDown, 'Z', kCtrl));
  EXPECT_EQ(t.Edit->GetText(), u"abcdef");
  EXPECT_EQ(t.Edit->GetSelectedText(), u"def");
}

TEST(EditProbe, DoubleClickSelectsTheWordAndItsSpace) {
  EditTree t;
  t.Edit->SetText(u"one two six");
  struct Case {
    std::int32_t Caret;
    const char16_t* Selected;
    // The caret stands where the click's first press put it, inside the word. (A caret exactly at
    // a word's start counts as after the previous word, as for Ctrl+Left.)
  } const cases[] = {{5, u"two "}, {6, u"two "}, {1, u"one "}, {4, u"one "}};
  for (const Case& c : cases) {
    t.Edit->Select(c.Caret, 0);
    auto m = MakeRef<TMouseEx>();
    m->Kind = mkDoubleClick;
    m->Button = mbLeft;
    t.Edit->MouseEvent(m.Get());
    EXPECT_EQ(t.Edit->GetSelectedText(), c.Selected) << c.Caret;
    EXPECT_EQ(t.Edit->GetText(), u"one two six");
  }
}

TEST(EditProbe, MaskedEditCopiesNothing) {
  EditTree t;
  t.Edit->SetText(u"secret");
  t.Edit->SelectAll();
  EXPECT_EQ(t.Edit->ClipboardText(), u"secret");
  t.Edit->SetPasswordChar(u'*');
  t.Edit->SelectAll();
  EXPECT_EQ(t.Edit->GetText(), u"secret");
  EXPECT_EQ(t.Edit->ClipboardText(), u"");
  // A code below 32 means no mask again.
  t.Edit->SetPasswordChar(u'\x1f');
  EXPECT_EQ(t.Edit->ClipboardText(), u"secret");
}

// A clipboard that only remembers what it was given.
class NoteClipboard : public TClipbrd {
 public:
  NoteClipboard() { Init(); }
  std::u16string Text = u"untouched";
  int Sets = 0;
  std::u16string GetText() override { return Text; }
  void SetText(const std::u16string& text) override {
    Text = text;
    ++Sets;
  }
  void SetImage(TImage*, std::intptr_t, std::intptr_t) override {}
  std::int32_t GetSequenceNumber() override { return Sets; }
  bool TextEquals(const std::u16string& text, bool) override {
    return Text.compare(0, text.size(), text) == 0;
  }
  TRef<TImage> GetImage() override { return nullptr; }
};

// Deleting a selection of a masked edit leaves the clipboard alone; copying one puts the empty
// text there, never the hidden one. An unmasked edit puts the deleted or copied text there.
TEST(EditProbe, MaskedEditLeavesTheClipboardAlone) {
  struct Case {
    bool Masked;
    std::uint16_t Code;
    std::uint8_t Shift;
    const char16_t* Clip;
    const char16_t* Left;
  } const cases[] = {
      {false, 8, 0, u"secret", u""},
      {false, 46, 0, u"secret", u""},
      {false, 'C', kCtrl, u"secret", u"secret"},
      {true, 8, 0, u"untouched", u""},
      {true, 46, 0, u"untouched", u""},
      {true, 'C', kCtrl, u"", u"secret"},
  };
  for (const Case& c : cases) {
    auto clip = MakeRef<NoteClipboard>();
    TClipbrd* saved = Clipboard;
    Clipboard = clip.Get();
    {
      EditTree t;
      t.Edit->SetText(u"secret");
      if (c.Masked) t.Edit->SetPasswordChar(u'*');
      t.Edit->SelectAll();
      Key(t.Edit, ksDown, c.Code, c.Shift);
      EXPECT_EQ(clip->Text, c.Clip) << c.Masked << " " << c.Code;
      EXPECT_EQ(t.Edit->GetText(), c.Left) << c.Masked << " " << c.Code;
    }
    Clipboard = saved;
  }
}

}  // namespace
}  // namespace kyvprobe
