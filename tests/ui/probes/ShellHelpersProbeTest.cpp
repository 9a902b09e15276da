// Probes of the shell helpers and the small form helpers: the shell-menu hook without a shell,
// item ID lists, the first-component split of paths, native child windows sharing their class,
// desktop switches reaching the hook chain through the application queue, the form position
// helper across maximising, and update-hook chains.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/WinModule.h"
#include "platform/window/WinEventHook.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/HeadlessController.h"
#include "ui/forms/qxForms.h"
#include "ui/helpers/qxFormsUtils.h"
#include "ui/helpers/winDesktops.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winExplorerMenu.h"
#include "ui/menus/winShellFolders.h"
#include "ui/native/winCommonControls.h"

namespace kyvprobe {
namespace {

using namespace kyv;

class ShellProbe : public kyvtest::AppFixture {};

TEST_F(ShellProbe, NoShellMenuComesIntoBeing) {
  ASSERT_NE(ShellMenuHook, nullptr);
  EXPECT_EQ(ShellMenuHook(u"Z:\\tmp", {u"a.txt", u"b.txt"}, 2), nullptr);
  EXPECT_EQ(ShellMenuHook(u"", {}, 0), nullptr);
  EXPECT_EQ(CreateShellMenuDesc(u"Z:\\tmp", {u"a.txt"}, 1), nullptr);
  auto menu = MakeRef<TQxExplorerMenu>(nullptr, u"Z:\\tmp", u"a.txt;b.txt");
  EXPECT_FALSE(menu->IsValid());
  TQxMenuItem* item = nullptr;
  EXPECT_FALSE(menu->FindCommand(1, item));
  // Starts as null so that the check after the failed parse can tell that no list was handed out.
  TItemIdList* list = nullptr;
  std::uint32_t attributes = 0;
  EXPECT_FALSE(ParsePath(nullptr, u"Z:\\tmp", list, attributes));
  EXPECT_EQ(list, nullptr);
}

// A list of items with the given payload sizes, from the shell allocator.
TItemIdList* MakeList(std::vector<std::uint16_t> payloads, std::uint8_t fill) {
  // The 2 is the closing zero word. Each item then adds a two-byte size field and its payload, so
  // {3, 0} needs 2 + 5 + 2 = 9 bytes.
  std::size_t total = 2;
  for (auto p : payloads) total += 2 + p;
  // Has to come from the shell allocator, because ShellFree accepts nothing else and the lists
  // made here are freed with it.
  auto* bytes = static_cast<std::uint8_t*>(ShellAlloc(total));
  if (bytes == nullptr) return nullptr;
  std::size_t at = 0;
  for (auto p : payloads) {
    // The size field counts itself: a payload of 3 is stored as 5, and an empty payload as 2,
    // which still differs from the 0 that ends the list.
    const std::uint16_t size = std::uint16_t(2 + p);
    std::memcpy(bytes + at, &size, 2);
    // Each item gets the next fill value, so items that were swapped or shifted would not compare
    // equal.
    std::memset(bytes + at + 2, fill++, p);
    at += size;
  }
  bytes[at] = bytes[at + 1] = 0;
  return reinterpret_cast<TItemIdList*>(bytes);
}

TEST_F(ShellProbe, ItemIdListsAreSizedJoinedAndFreed) {
  EXPECT_EQ(PidlSize(nullptr), 0u);
  TItemIdList* a = MakeList({3, 0}, 0x10);  // items of 5 and 2 bytes
  TItemIdList* b = MakeList({4}, 0x20);     // one item of 6 bytes
  TItemIdList* empty = MakeList({}, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(PidlSize(a), 2u + 5 + 2);
  EXPECT_EQ(PidlSize(b), 2u + 6);
  EXPECT_EQ(PidlSize(empty), 2u);

  TItemIdList* ab = ConcatPidls(a, b);
  ASSERT_NE(ab, nullptr);
  // The closing word of the first list is dropped and that of the second kept: 9 + 8 - 2 = 15
  // bytes.
  ASSERT_EQ(PidlSize(ab), 2u + 5 + 2 + 6);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ab);
  const auto* abytes = reinterpret_cast<const std::uint8_t*>(a);
  const auto* bbytes = reinterpret_cast<const std::uint8_t*>(b);
  // Seven bytes are the two items of a without its closing word; from offset 7 on follow all eight
  // bytes of b, closing word included.
  EXPECT_EQ(std::memcmp(bytes, abytes, 7), 0);
  EXPECT_EQ(std::memcmp(bytes + 7, bbytes, 8), 0);

  // An empty list adds no items, so the result is as long as b alone: 2 + 8 - 2 = 8.
  TItemIdList* justB = ConcatPidls(empty, b);
  ASSERT_NE(justB, nullptr);
  EXPECT_EQ(PidlSize(justB), PidlSize(b));

  // Only what the allocator gave is freed.
  TItemIdList* foreign = reinterpret_cast<TItemIdList*>(new std::uint8_t[4]{0, 0, 0, 0});
  // Kept for comparison: a refused free must leave the caller's pointer as it was, or the delete[]
  // below would not get the right block.
  TItemIdList* keep = foreign;
  EXPECT_FALSE(ShellFree(foreign));
  EXPECT_EQ(foreign, keep);
  delete[] reinterpret_cast<std::uint8_t*>(foreign);
  TItemIdList* none = nullptr;
  EXPECT_FALSE(ShellFree(none));
  // Goes through the addresses of the variables, because ShellFree sets the pointer it is given to
  // null and the check must see that in the original.
  for (TItemIdList** l : {&a, &b, &empty, &ab, &justB}) {
    EXPECT_TRUE(ShellFree(*l));
    EXPECT_EQ(*l, nullptr);
  }
}

TEST(ShellPathProbe, FirstComponentSplit) {
  // The separator after the first component belongs to neither part, except after a drive, where
  // "C:\" keeps it. Leading backslashes stay with the first part, so "\x\y" gives "\x" and "y".
  struct Case {
    const char16_t* Path;
    const char16_t* First;
    const char16_t* Rest;
  } const cases[] = {
      {u"\\\\server\\share\\dir", u"\\\\server", u"share\\dir"},
      {u"\\x\\y", u"\\x", u"y"},
      {u"C:\\Windows\\x", u"C:\\", u"Windows\\x"},
      {u"C:\\", u"C:\\", u""},
      {u"C:", u"C:", u""},
      {u"dir\\sub\\f", u"dir", u"sub\\f"},
      {u"dir\\", u"dir", u""},
      {u"name", u"name", u""},
  };
  for (const Case& k : cases) {
    // Filled with "?" so that an expected empty rest proves that the function wrote it.
    std::u16string first = u"?", rest = u"?";
    SplitFirstComponent(k.Path, first, rest);
    EXPECT_TRUE(first == k.First && rest == k.Rest)
        << std::string(k.Path, k.Path + std::char_traits<char16_t>::length(k.Path)).c_str();
  }
}

TEST_F(ShellProbe, TwoPanelsShareOneClassAndKeepTheirFont) {
  const win::HWND parent = App->Handle();
  ASSERT_NE(parent, nullptr);
  TRef<TWinPanel> a = MakeWinControl<TWinPanel>(parent);
  TRef<TWinPanel> b = MakeWinControl<TWinPanel>(parent);
  ASSERT_NE(a->Handle, nullptr);
  ASSERT_NE(b->Handle, nullptr);
  EXPECT_NE(a->Handle, b->Handle);
  EXPECT_EQ(a->ClassName, u"TWinPanel");
  win::WNDCLASSW cls{};
  // The class may be registered with a null instance or with the module's own, and either is
  // accepted.
  EXPECT_TRUE(win::GetClassInfoW(nullptr, u"TWinPanel", &cls) ||
              win::GetClassInfoW(win::GetModuleHandleW(nullptr), u"TWinPanel", &cls));

  // The four values are edges, not a position with a size: the right edge reads back as 53 and not
  // as 3 + 53.
  a->SetBounds(3, 4, 53, 24);
  const TRect r = a->GetBounds();
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 53);
  EXPECT_EQ(r.bottom, 24);

  // Not a real font. The value only has to be stored and given back, so nothing may draw with it.
  const auto font = reinterpret_cast<win::HFONT>(std::uintptr_t(0x1234));
  win::SendMessageW(a->Handle, 0x0030 /* WM_SETFONT */, reinterpret_cast<win::WPARAM>(font), 0);
  EXPECT_EQ(a->Font, font);
  EXPECT_EQ(win::SendMessageW(a->Handle, 0x0031 /* WM_GETFONT */, 0, 0),
            static_cast<win::LRESULT>(0x1234));

  // Copied first, because the panel can no longer be asked for its handle after the reset.
  const win::HWND gone = a->Handle;
  a.Reset();
  EXPECT_FALSE(win::IsWindow(gone));
  EXPECT_TRUE(win::IsWindow(b->Handle));
}

// The targets share one Order, which gives the sequence across hooks, while each keeps the hook it
// was called with in Seen.
struct SwitchLog {
  std::vector<int> Order;
  struct Target {
    SwitchLog* Log;
    int Id;
    TDesktopChangeHook* Seen = nullptr;
    void On(TDesktopChangeHook* hook) {
      Seen = hook;
      Log->Order.push_back(Id);
    }
  };
};

class DesktopProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override { winDesktopsFinalization(); }
};

TEST_F(DesktopProbe, ASwitchReachesEveryHookNewestFirstOnTheQueue) {
  SwitchLog log;
  // Created before the hooks, so they outlive the plain pointers that the hooks' methods hold.
  SwitchLog::Target t1{&log, 1}, t2{&log, 2}, t3{&log, 3};
  auto h1 = MakeRef<TDesktopChangeHook>();
  h1->OnChange = TDesktopChangeHook::TOnChange::Bind<&SwitchLog::Target::On>(&t1);
  auto h2 = MakeRef<TDesktopChangeHook>();
  h2->OnChange = TDesktopChangeHook::TOnChange::Bind<&SwitchLog::Target::On>(&t2);
  // A new hook becomes the head of the chain, and the chain is told from the head; hence 2 before
  // 1 below.
  EXPECT_EQ(DesktopChangeHooks, h2.Get());

  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  EXPECT_TRUE(log.Order.empty());  // only posted
  App->ProcessMessages();
  EXPECT_EQ(log.Order, (std::vector<int>{2, 1}));
  EXPECT_EQ(t1.Seen, h1.Get());
  EXPECT_EQ(t2.Seen, h2.Get());

  // A hook leaving from the middle of the chain leaves the others told.
  auto h3 = MakeRef<TDesktopChangeHook>();
  h3->OnChange = TDesktopChangeHook::TOnChange::Bind<&SwitchLog::Target::On>(&t3);
  // The chain is now h3, h2, h1, so this takes out the middle link and h3 has to be joined to h1.
  h2.Reset();
  log.Order.clear();
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(log.Order, (std::vector<int>{3, 1}));

  // Other system events are not desktop switches; a hook without a method is skipped.
  h3->OnChange = {};
  log.Order.clear();
  // Tried apart from the real switch, so that an empty log can only mean that this event was
  // ignored.
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH + 1, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_TRUE(log.Order.empty());
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(log.Order, (std::vector<int>{1}));
  h1.Reset();
  h3.Reset();
  EXPECT_EQ(DesktopChangeHooks, nullptr);
}

// Turns a rectangle into text, so a failed comparison prints the four edges.
std::string Text(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

TEST_F(ShellProbe, LeavingMaximisedPutsTheNormalBoundsBack) {
  auto form = TRef<TQxForm>::Adopt(new TQxForm(kyvtest::MakeHeadless<640, 480>));
  auto helper = MakeRef<TFormPosHelper>(form.Get());
  form->SetBoundsRect({10, 20, 110, 220});
  EXPECT_EQ(Text(helper->SavedBounds), "10,20,110,220");
  // State 2 is the maximised one and 0 the normal one; bounds are recorded only in the normal
  // state.
  form->SetWindowState(2);
  // The maximised window is moved and sized: nothing of that is kept.
  form->SetBoundsRect({0, 0, 1920, 1080});
  form->SetBoundsRect({1920, 0, 3840, 1080});
  EXPECT_EQ(Text(helper->SavedBounds), "10,20,110,220");
  // Leaving the state makes the helper write its saved bounds to the form. Without that the form
  // would stay at 1920,0,3840,1080.
  form->SetWindowState(0);
  EXPECT_EQ(Text(form->Bounds()), "10,20,110,220");
  EXPECT_EQ(helper->LastState, 0);

  // Normal moves are kept again; a destroyed form is forgotten.
  form->SetBoundsRect({5, 5, 50, 50});
  EXPECT_EQ(Text(helper->SavedBounds), "5,5,50,50");
  // The helper outlives the form here, so its pointer to the form has to be cleared when the form
  // goes.
  form.Reset();
  EXPECT_EQ(helper->Form, nullptr);
}

struct HookLog {
  std::vector<int>* Order;
  int Id;
  bool Answer;
  bool On(TRect& region) {
    Order->push_back(Id);
    // Each call widens the region by one, so the right edge counts the hooks that ran on the same
    // rectangle.
    region.right += 1;
    return Answer;
  }
};

TEST(UpdateHooksProbe, EveryHookRunsFarEndFirst) {
  struct Case {
    bool Answers[3];
    bool Want;
  } const cases[] = {{{true, false, false}, true},
                     {{false, false, true}, true},
                     {{false, false, false}, false},
                     {{true, true, true}, true}};
  // The result is true if at least one hook answered true, but an early true does not stop the
  // walk. With answers false, false, true, the third hook runs first, and the right edge still
  // grows from 10 to 13.
  for (const Case& k : cases) {
    std::vector<int> order;
    HookLog l1{&order, 1, k.Answers[0]}, l2{&order, 2, k.Answers[1]}, l3{&order, 3, k.Answers[2]};
    TUpdateHookNode n3, n2, n1;
    // The chain starts at n1 and ends at n3, so calling from the far end gives 3, 2, 1.
    n1.Next = &n2;
    n2.Next = &n3;
    n1.Method = TMethod<bool(TRect&)>::Bind<&HookLog::On>(&l1);
    n2.Method = TMethod<bool(TRect&)>::Bind<&HookLog::On>(&l2);
    n3.Method = TMethod<bool(TRect&)>::Bind<&HookLog::On>(&l3);
    TRect region{0, 0, 10, 10};
    EXPECT_EQ(CallUpdateHooks(&n1, region), k.Want);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(region.right, 13);
  }
  // A node without a method is passed over; an empty chain changed nothing.
  std::vector<int> order;
  HookLog only{&order, 7, true};
  TUpdateHookNode bare, last;
  bare.Next = &last;
  last.Method = TMethod<bool(TRect&)>::Bind<&HookLog::On>(&only);
  TRect region{};
  EXPECT_TRUE(CallUpdateHooks(&bare, region));
  EXPECT_EQ(order, std::vector<int>{7});
  EXPECT_FALSE(CallUpdateHooks(nullptr, region));
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

// A hook whose method releases another hook (or itself) while the switch is being told.
struct Releaser {
  std::vector<int>* Order;
  int Id;
  // Points to the test's own reference, so resetting it inside On drops that reference while the
  // switch is still being told.
  TRef<TDesktopChangeHook>* Victim = nullptr;
  void On(TDesktopChangeHook*) {
    Order->push_back(Id);
    if (Victim != nullptr) Victim->Reset();
  }
};

TEST_F(DesktopProbe, HooksReleasedDuringASwitchAreNotCalled) {
  std::vector<int> order;
  TRef<TDesktopChangeHook> h1 = MakeRef<TDesktopChangeHook>();
  TRef<TDesktopChangeHook> h2 = MakeRef<TDesktopChangeHook>();
  TRef<TDesktopChangeHook> h3 = MakeRef<TDesktopChangeHook>();  // head: told first
  // The head h3 releases h2, which is next in the chain. The walk must neither call the released
  // hook nor lose its way to h1.
  Releaser r1{&order, 1}, r2{&order, 2}, r3{&order, 3, &h2};
  h1->OnChange = TDesktopChangeHook::TOnChange::Bind<&Releaser::On>(&r1);
  h2->OnChange = TDesktopChangeHook::TOnChange::Bind<&Releaser::On>(&r2);
  h3->OnChange = TDesktopChangeHook::TOnChange::Bind<&Releaser::On>(&r3);
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{3, 1}));

  // A hook releasing itself.
  order.clear();
  // h2 is already gone, so the chain is h3, h1. The head now drops itself inside its own call, and
  // the walk still has to find h1.
  r3.Victim = &h3;
  win::NotifyWinEvent(win::EVENT_SYSTEM_DESKTOPSWITCH, nullptr, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
  EXPECT_EQ(DesktopChangeHooks, h1.Get());
}

}  // namespace
}  // namespace kyvprobe
