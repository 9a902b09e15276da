// Probes of the list control's keyboard focus: Up and Down skip dividers and disabled items, and
// wrap around only when asked to.
#include <gtest/gtest.h>

#include <string>

#include "controls/StartUp.h"
#include "controls/lists/qxFrameList.h"
#include "tests/ui/probes/DrawnTreeProbe.h"

namespace kyvprobe {
namespace {

using namespace kyv;

constexpr std::uint16_t kHome = 36, kEnd = 35, kUp = 38, kDown = 40;

std::u16string Focused(TFrameList* list) {
  TFrameListItem* f = list->FocusedItem();
  if (!f) return u"-";
  return std::u16string(1, char16_t(u'0' + f->ItemIndex));
}

void ListKey(TFrameList* list, std::uint16_t code) {
  auto k = MakeRef<TKeyboardData>();
  k->State = ksDown;
  k->Key = code;
  list->KeyDown(k.Get());
}

TEST(ListProbe, UpAndDownSkipDividersAndDisabledItems) {
  StartControlsUnits();
  struct Case {
    bool Wrap;
    std::uint16_t Start;  // Home or End
    std::uint16_t Move;
    const char16_t* Expect;  // index of the focused item
  } const cases[] = {
      // Items: 0 divider, 1 A, 2 B, 3 divider, 4 C disabled, 5 divider.
      {true, kHome, 0, u"1"},      {true, kEnd, 0, u"2"},     {true, kHome, kUp, u"2"},
      {true, kEnd, kDown, u"1"},   {false, kHome, kUp, u"1"}, {false, kEnd, kDown, u"2"},
      {false, kHome, kDown, u"2"},
  };
  for (const Case& c : cases) {
    BareTree tree(96, 400, 400);
    auto* list = new TFrameList(tree.Root->NewChildFrame());
    list->SetBoundsRect({0, 0, 200, 300});
    list->InsertDivider(0, -1);
    list->AddItem(u"A");
    list->AddItem(u"B");
    list->InsertDivider(3, -1);
    list->AddItem(u"C")->SetEnabled(false);
    list->InsertDivider(5, -1);
    ASSERT_EQ(list->Count(), 6);
    list->WrapAround = c.Wrap ? 1 : 0;
    ListKey(list, c.Start);
    if (c.Move) ListKey(list, c.Move);
    EXPECT_EQ(Focused(list), c.Expect) << c.Wrap << " " << c.Start << " " << c.Move;
    tree.Root->FreeChildren();
  }
}

}  // namespace
}  // namespace kyvprobe
