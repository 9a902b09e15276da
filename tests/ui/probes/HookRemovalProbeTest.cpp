// Independent probe of message hooks that remove hooks while the hooks of a message run: a hook
// that removes itself leaves the walk on live hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "ui/app/winHooks.h"
#include "ui/app/winWndUtils.h"

using namespace kyv;
using winHooks::TMsgHookProc;
using winHooks::TPrivateHookManager;
using winHooks::TWndMessage;

namespace {

struct TRemover {
  TPrivateHookManager* Manager = nullptr;
  std::vector<std::string> Calls;
  bool RemoveSelf = false, RemoveNext = false, RemoveNextAny = false;
  void First(win::HWND, TWndMessage&, bool&) {
    Calls.push_back("first");
    if (RemoveNext) Manager->RemoveHooks(this, {5200}, SecondProc());
    if (RemoveSelf) Manager->RemoveHooks(this, {5200}, FirstProc());
  }
  void Second(win::HWND, TWndMessage&, bool&) { Calls.push_back("second"); }
  void AnyFirst(win::HWND, TWndMessage&, bool&) {
    Calls.push_back("any1");
    if (RemoveNextAny) Manager->RemoveAnyHook(this, AnySecondProc());
  }
  void AnySecond(win::HWND, TWndMessage&, bool&) { Calls.push_back("any2"); }
  TMsgHookProc FirstProc() { return TMsgHookProc::Bind<&TRemover::First>(this); }
  TMsgHookProc SecondProc() { return TMsgHookProc::Bind<&TRemover::Second>(this); }
  TMsgHookProc AnyFirstProc() { return TMsgHookProc::Bind<&TRemover::AnyFirst>(this); }
  TMsgHookProc AnySecondProc() { return TMsgHookProc::Bind<&TRemover::AnySecond>(this); }
};

}  // namespace

TEST(HookRemovalProbe, HooksRemovedDuringTheWalkAreNotCalledAndNotTouched) {
  struct Case {
    bool Self, Next, NextAny;
    std::vector<std::string> Calls;
  };
  const Case cases[] = {
      {false, false, false, {"any1", "any2", "first", "second"}},
      {true, false, false, {"any1", "any2", "first", "second"}},
      {false, true, false, {"any1", "any2", "first"}},
      {true, true, false, {"any1", "any2", "first"}},
      {false, false, true, {"any1", "first", "second"}},
  };
  for (const Case& c : cases) {
    auto manager = MakeRef<TPrivateHookManager>();
    TRemover r;
    r.Manager = manager.Get();
    // Newest first: First runs before Second, AnyFirst before AnySecond.
    manager->AddHooks(&r, {5200}, r.SecondProc());
    manager->AddHooks(&r, {5200}, r.FirstProc());
    manager->AddAnyHook(&r, r.AnySecondProc());
    manager->AddAnyHook(&r, r.AnyFirstProc());
    r.RemoveSelf = c.Self;
    r.RemoveNext = c.Next;
    r.RemoveNextAny = c.NextAny;
    TWndMessage msg{5200, 0, 0, 0};
    bool handled = false;
    manager->DispatchHooks(&r, nullptr, msg, handled);
    EXPECT_EQ(r.Calls, c.Calls) << c.Self << c.Next << c.NextAny;
    r.RemoveSelf = r.RemoveNext = r.RemoveNextAny = false;
    if (!c.Self) manager->RemoveHooks(&r, {5200}, r.FirstProc());
    if (!c.Next) manager->RemoveHooks(&r, {5200}, r.SecondProc());
    manager->RemoveAnyHook(&r, r.AnyFirstProc());
    if (!c.NextAny) manager->RemoveAnyHook(&r, r.AnySecondProc());
  }
}

TEST(HookRemovalProbe, AWindowMayRemoveItsStoreWhileItsMethodRuns) {
  // The last message of a window takes its store away from inside the stored method.
  struct TTarget {
    win::HWND Window = nullptr;
    int Calls = 0;
    win::LRESULT Handle(TWndProcArgs* args) {
      ++Calls;
      EXPECT_TRUE(RemoveHookStore(Window));
      return static_cast<win::LRESULT>(args->Msg) + 1;
    }
  } target;
  target.Window = reinterpret_cast<win::HWND>(std::uintptr_t{0x4321});
  win::WNDPROC proc =
      MakeHookStoreProc(target.Window, TWndProcMethod::Bind<&TTarget::Handle>(&target));
  EXPECT_EQ(proc(target.Window, 0x82, 0, 0), 0x83);
  EXPECT_EQ(proc(target.Window, 0x82, 0, 0), 0);
  EXPECT_EQ(target.Calls, 1);
}
