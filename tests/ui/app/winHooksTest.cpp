// The private-message manager and the window-procedure store.
#include "ui/app/winHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "tests/support/AssertionText.h"
#include "ui/app/winWndUtils.h"

using namespace kyv;
using winHooks::TWndMessage;

namespace {

// One log is shared by both owners, so a single vector shows the order of calls across owners and
// kinds of hook.
struct THookLog {
  std::vector<std::string> Calls;
};

// A hook owner whose methods write "<name>.<hook> <message>" to the log. The log is held by
// reference and must outlive the owner.
class TOwner {
 public:
  TOwner(THookLog& log, std::string name) : FLog(log), FName(std::move(name)) {}
  void First(win::HWND, TWndMessage& m, bool& handled) {
    FLog.Calls.push_back(FName + ".first " + std::to_string(m.Msg));
    handled = true;
  }
  void Second(win::HWND, TWndMessage& m, bool&) {
    FLog.Calls.push_back(FName + ".second " + std::to_string(m.Msg));
  }
  void Any(win::HWND, TWndMessage& m, bool&) {
    FLog.Calls.push_back(FName + ".any " + std::to_string(m.Msg));
  }
  void After(win::HWND, TWndMessage& m) {
    FLog.Calls.push_back(FName + ".after " + std::to_string(m.Msg));
  }
  // Each call builds a new delegate. Removal below passes a second one, so hooks have to be
  // matched by object and method, not by delegate instance.
  TMsgHookProc FirstProc() { return TMsgHookProc::Bind<&TOwner::First>(this); }
  TMsgHookProc SecondProc() { return TMsgHookProc::Bind<&TOwner::Second>(this); }
  TMsgHookProc AnyProc() { return TMsgHookProc::Bind<&TOwner::Any>(this); }
  TAfterHookProc AfterProc() { return TAfterHookProc::Bind<&TOwner::After>(this); }

 private:
  THookLog& FLog;
  std::string FName;
};

}  // namespace

TEST(winHooks, MessagesAreNumberedFrom5120AndNamesKeepTheirNumber) {
  auto manager = MakeRef<TPrivateHookManager>();
  // Named and unnamed messages draw on one counter. The repeated name gets 5122 again and uses no
  // number up, so the next new name gets 5123.
  EXPECT_EQ(manager->AllocateMessage(), 5120);
  EXPECT_EQ(manager->AllocateMessage(), 5121);
  EXPECT_EQ(manager->RegisterNamedMessage(u"KyvMessage"), 5122);
  EXPECT_EQ(manager->RegisterNamedMessage(u"KyvMessage"), 5122);
  EXPECT_EQ(manager->RegisterNamedMessage(u"Other"), 5123);
  EXPECT_EQ(manager->AllocateMessage(), 5124);
}

TEST(winHooks, HooksRunForTheirOwnerAndMessageNewestFirstAfterTheAnyHooks) {
  auto manager = MakeRef<TPrivateHookManager>();
  THookLog log;
  TOwner a(log, "a"), b(log, "b");
  // 5120 and 5376 share a bucket (same low byte).
  manager->AddHooks(&a, {5120, 5376}, a.FirstProc());
  manager->AddHooks(&a, {5120}, a.SecondProc());
  // Registered last for 5120, this hook would come first among the message hooks if the owner were
  // ignored. Its absence from the log shows that dispatch filters by owner.
  manager->AddHooks(&b, {5120}, b.FirstProc());
  manager->AddAnyHook(&a, a.AnyProc());
  manager->AddAfterHook(&a, a.AfterProc());
  manager->AddAfterHook(&b, b.AfterProc());

  TWndMessage msg{5120, 0, 0, 0};
  bool handled = false;
  manager->DispatchHooks(&a, nullptr, msg, handled);
  manager->DispatchAfterHooks(&a, nullptr, msg);
  EXPECT_TRUE(handled);
  // Every matching hook runs, also after one set the flag.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a.any 5120", "a.second 5120", "a.first 5120",
                                                 "a.after 5120"}));
  log.Calls.clear();
  // The second hook of a sits in the same bucket but under 5120 only, so it must stay silent here.
  msg.Msg = 5376;
  handled = false;
  manager->DispatchHooks(&a, nullptr, msg, handled);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a.any 5376", "a.first 5376"}));

  manager->RemoveHooks(&a, {5120}, a.SecondProc());
  EXPECT_THROW(manager->RemoveHooks(&a, {5120}, a.SecondProc()), EAssertionFailed);
  // Owner b hooked 5120 only. Removing 5376 has to fail although the bucket holds an entry with
  // the same owner and method.
  std::string text =
      kyvtest::AssertionText([&] { manager->RemoveHooks(&b, {5376}, b.FirstProc()); });
  EXPECT_EQ(text.rfind("UnHook error", 0), 0u) << text;
  // The manager is declared before the owners and outlives them, so every remaining hook is taken
  // out while its target still exists.
  manager->RemoveHooks(&a, {5120, 5376}, a.FirstProc());
  manager->RemoveHooks(&b, {5120}, b.FirstProc());
  manager->RemoveAnyHook(&a, a.AnyProc());
  EXPECT_THROW(manager->RemoveAnyHook(&a, a.AnyProc()), EAssertionFailed);
  manager->RemoveAfterHook(&a, a.AfterProc());
  manager->RemoveAfterHook(&b, b.AfterProc());
}

TEST(winWndUtils, StoredWindowsRouteToTheirMethodUntilRemoved) {
  struct TTarget {
    std::vector<std::uint32_t> Seen;
    win::LRESULT Handle(TWndProcArgs* args) {
      Seen.push_back(args->Msg);
      return 42;
    }
  } target;
  // The handle is only a key for the store; no window stands behind it.
  auto window = reinterpret_cast<win::HWND>(std::uintptr_t{0x1234});
  win::WNDPROC proc = MakeHookStoreProc(window, TWndProcMethod::Bind<&TTarget::Handle>(&target));
  // The stored window returns the 42 of its method. An unknown window gets 0, and so does the
  // removed one below, while the procedure pointer stays callable. Seen holding just 7 proves that
  // neither reached the target.
  EXPECT_EQ(proc(window, 7, 0, 0), 42);
  EXPECT_EQ(proc(reinterpret_cast<win::HWND>(std::uintptr_t{0x99}), 7, 0, 0), 0);
  EXPECT_TRUE(RemoveHookStore(window));
  EXPECT_FALSE(RemoveHookStore(window));
  EXPECT_EQ(proc(window, 8, 0, 0), 0);
  EXPECT_EQ(target.Seen, std::vector<std::uint32_t>{7});
}
