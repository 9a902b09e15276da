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

// Checks what a hook manager calls when its hooks remove or add hooks during a dispatch, nested
// dispatches included. The hooks are methods bound to a test object; they append a name to Calls
// and may then change the manager, and Calls is compared with the expected order. Any-hooks run
// before the hooks of a message number, the newest first within each kind, and after-hooks have a
// dispatch call of their own. A removed hook must not be called any more, while an added one waits
// for the next message. One test does the like for a window whose hook store is removed by its own
// method.
struct TRemover {
  TPrivateHookManager* Manager = nullptr;
  std::vector<std::string> Calls;
  bool RemoveSelf = false, RemoveNext = false, RemoveNextAny = false;
  void First(win::HWND, TWndMessage&, bool&) {
    Calls.push_back("first");
    // The next hook goes before the running one, so with both flags set the walk comes back to
    // find its current hook and the one after it gone.
    if (RemoveNext) Manager->RemoveHooks(this, {5200}, SecondProc());
    if (RemoveSelf) Manager->RemoveHooks(this, {5200}, FirstProc());
  }
  void Second(win::HWND, TWndMessage&, bool&) { Calls.push_back("second"); }
  void AnyFirst(win::HWND, TWndMessage&, bool&) {
    Calls.push_back("any1");
    if (RemoveNextAny) Manager->RemoveAnyHook(this, AnySecondProc());
  }
  void AnySecond(win::HWND, TWndMessage&, bool&) { Calls.push_back("any2"); }
  // A new proc is bound on every call, so removal has to match by object and method and not by the
  // proc object that was added.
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
  // A hook that removes itself must not cost its neighbour the call: the second row still lists
  // "second" after "first".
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
    // The three flags print as digits, so 010 is the case where only the next hook is removed.
    EXPECT_EQ(r.Calls, c.Calls) << c.Self << c.Next << c.NextAny;
    r.RemoveSelf = r.RemoveNext = r.RemoveNextAny = false;
    // Takes out what the walk left. r is declared after manager and destroyed before it, and the
    // hooks are bound to r's address.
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
    // Uses args after the store is gone, so the arguments must outlive it. The returned Msg + 1
    // shows that the method's result still reaches the caller: 0x82 gives 0x83.
    win::LRESULT Handle(TWndProcArgs* args) {
      ++Calls;
      EXPECT_TRUE(RemoveHookStore(Window));
      return static_cast<win::LRESULT>(args->Msg) + 1;
    }
  } target;
  // A made-up handle; no window is created for it.
  target.Window = reinterpret_cast<win::HWND>(std::uintptr_t{0x4321});
  win::WNDPROC proc =
      MakeHookStoreProc(target.Window, TWndProcMethod::Bind<&TTarget::Handle>(&target));
  EXPECT_EQ(proc(target.Window, 0x82, 0, 0), 0x83);
  // The procedure can still be called after its store is gone. It answers 0 and leaves the method
  // alone, so Calls stays at 1.
  EXPECT_EQ(proc(target.Window, 0x82, 0, 0), 0);
  EXPECT_EQ(target.Calls, 1);
}

namespace {

// Hooks of one owner: numbered a, b, c (message 5200, called in that order) and d (added
// during a walk), any-hooks x, y, after-hooks p, q, and n for message 5201 (a nested walk).
enum : int { A, B, C, D, X, Y, P, Q, N, kHooks };
// Indexed by the enum above, so both must keep the same order.
constexpr const char* kNames[kHooks] = {"a", "b", "c", "d", "x", "y", "p", "q", "n"};

struct Act {
  int By;                           // the hook that acts, on its first call
  enum { Remove, Add, Nest } What;  // Nest: dispatches message Target from inside
  // A hook index for Remove and Add, but a message number for Nest.
  int Target;
};

struct TWalk {
  TPrivateHookManager* Manager = nullptr;
  std::vector<Act> Acts;
  std::vector<bool> Done;
  bool Live[kHooks] = {};
  std::vector<std::string> Calls;

  // One function per index: all hooks are bound to the same object, so only the method tells them
  // apart when one is removed.
  template <int I>
  void Hook(win::HWND, TWndMessage&, bool&) {
    Called(I);
  }
  template <int I>
  void After(win::HWND, TWndMessage&) {
    Called(I);
  }
  template <int I>
  TMsgHookProc HookProc() {
    return TMsgHookProc::Bind<&TWalk::Hook<I>>(this);
  }
  template <int I>
  winHooks::TAfterHookProc AfterProc() {
    return winHooks::TAfterHookProc::Bind<&TWalk::After<I>>(this);
  }
  void Add(int i) {
    Live[i] = true;
    // Turns the run-time index into a template argument, which has to be a constant, and picks the
    // kind of hook and its message. Remove repeats the same mapping, so a new hook needs a branch
    // in both.
    switch (i) {
      case A:
        Manager->AddHooks(this, {5200}, HookProc<A>());
        break;
      case B:
        Manager->AddHooks(this, {5200}, HookProc<B>());
        break;
      case C:
        Manager->AddHooks(this, {5200}, HookProc<C>());
        break;
      case D:
        Manager->AddHooks(this, {5200}, HookProc<D>());
        break;
      case N:
        Manager->AddHooks(this, {5201}, HookProc<N>());
        break;
      case X:
        Manager->AddAnyHook(this, HookProc<X>());
        break;
      case Y:
        Manager->AddAnyHook(this, HookProc<Y>());
        break;
      case P:
        Manager->AddAfterHook(this, AfterProc<P>());
        break;
      case Q:
        Manager->AddAfterHook(this, AfterProc<Q>());
        break;
    }
  }
  void Remove(int i) {
    Live[i] = false;
    switch (i) {
      case A:
        Manager->RemoveHooks(this, {5200}, HookProc<A>());
        break;
      case B:
        Manager->RemoveHooks(this, {5200}, HookProc<B>());
        break;
      case C:
        Manager->RemoveHooks(this, {5200}, HookProc<C>());
        break;
      case D:
        Manager->RemoveHooks(this, {5200}, HookProc<D>());
        break;
      case N:
        Manager->RemoveHooks(this, {5201}, HookProc<N>());
        break;
      case X:
        Manager->RemoveAnyHook(this, HookProc<X>());
        break;
      case Y:
        Manager->RemoveAnyHook(this, HookProc<Y>());
        break;
      case P:
        Manager->RemoveAfterHook(this, AfterProc<P>());
        break;
      case Q:
        Manager->RemoveAfterHook(this, AfterProc<Q>());
        break;
    }
  }
  void Dispatch(std::uint32_t msg) {
    TWndMessage m{msg, 0, 0, 0};
    bool handled = false;
    Manager->DispatchHooks(this, nullptr, m, handled);
    // After-hooks run for 5200 only, so a nested walk of 5201 adds just x, y and n to the calls.
    if (msg == 5200) Manager->DispatchAfterHooks(this, nullptr, m);
  }
  void Called(int i) {
    // Recorded before the acts, so the calls of a nested walk appear behind the hook that started
    // it.
    Calls.push_back(kNames[i]);
    for (std::size_t k = 0; k < Acts.size(); ++k) {
      if (Acts[k].By != i || Done[k]) continue;
      // Set before the act is carried out, because Dispatch comes back into this method. When a
      // nests 5200, the inner walk calls a again, and the mark keeps it from nesting without end.
      Done[k] = true;
      if (Acts[k].What == Act::Remove)
        Remove(Acts[k].Target);
      else if (Acts[k].What == Act::Add)
        Add(Acts[k].Target);
      else
        Dispatch(static_cast<std::uint32_t>(Acts[k].Target));
    }
  }
};

}  // namespace

TEST(HookRemovalProbe, EveryHookLeftIsCalledOnceAndNoneAfterItsRemoval) {
  using V = std::vector<std::string>;
  struct Case {
    const char* Name;
    std::vector<Act> Acts;
    V First, Second;  // calls for the message where the acts happen, and for the next one
  };
  const V all{"x", "y", "a", "b", "c", "p", "q"};
  // In the case where a nests 5200 itself, the outer walk calls x, y, a; the inner one calls x, y,
  // a, b, where b removes c, and then p, q; the outer one resumes with b, p, q. Where c is removed
  // and added again, it returns as the newest hook and so comes before a in the next message.
  const Case cases[] = {
      {"none", {}, all, all},
      {"b removes itself", {{B, Act::Remove, B}}, all, {"x", "y", "a", "c", "p", "q"}},
      {"b removes the one after it",
       {{B, Act::Remove, C}},
       {"x", "y", "a", "b", "p", "q"},
       {"x", "y", "a", "b", "p", "q"}},
      {"b removes the one before it", {{B, Act::Remove, A}}, all, {"x", "y", "b", "c", "p", "q"}},
      {"a removes itself and everything after it",
       {{A, Act::Remove, A}, {A, Act::Remove, B}, {A, Act::Remove, C}},
       {"x", "y", "a", "p", "q"},
       {"x", "y", "p", "q"}},
      {"x removes the any-hook after it",
       {{X, Act::Remove, Y}},
       {"x", "a", "b", "c", "p", "q"},
       {"x", "a", "b", "c", "p", "q"}},
      {"x removes a numbered hook not yet walked",
       {{X, Act::Remove, B}},
       {"x", "y", "a", "c", "p", "q"},
       {"x", "y", "a", "c", "p", "q"}},
      {"y removes both any-hooks",
       {{Y, Act::Remove, Y}, {Y, Act::Remove, X}},
       all,
       {"a", "b", "c", "p", "q"}},
      {"b adds a hook: it waits for the next message",
       {{B, Act::Add, D}},
       all,
       {"x", "y", "d", "a", "b", "c", "p", "q"}},
      {"b removes the one after it and adds it again: the new one waits",
       {{B, Act::Remove, C}, {B, Act::Add, C}},
       {"x", "y", "a", "b", "p", "q"},
       {"x", "y", "c", "a", "b", "p", "q"}},
      {"p removes the after-hook after it",
       {{P, Act::Remove, Q}},
       {"x", "y", "a", "b", "c", "p"},
       {"x", "y", "a", "b", "c", "p"}},
      {"a nested walk removes a hook the outer walk has not reached",
       {{A, Act::Nest, 5201}, {N, Act::Remove, B}},
       {"x", "y", "a", "x", "y", "n", "c", "p", "q"},
       {"x", "y", "a", "c", "p", "q"}},
      {"a nested walk removes the hook running the outer walk",
       {{A, Act::Nest, 5201}, {N, Act::Remove, A}},
       {"x", "y", "a", "x", "y", "n", "b", "c", "p", "q"},
       {"x", "y", "b", "c", "p", "q"}},
      {"a nested walk of the same message removes a hook both walks have still to call",
       {{A, Act::Nest, 5200}, {B, Act::Remove, C}},
       {"x", "y", "a", "x", "y", "a", "b", "p", "q", "b", "p", "q"},
       {"x", "y", "a", "b", "p", "q"}},
      {"an any-hook's nested walk removes the any-hook after it",
       {{X, Act::Nest, 5201}, {N, Act::Remove, Y}},
       {"x", "x", "y", "n", "a", "b", "c", "p", "q"},
       {"x", "a", "b", "c", "p", "q"}},
  };
  for (const Case& c : cases) {
    auto manager = MakeRef<TPrivateHookManager>();
    TWalk w;
    w.Manager = manager.Get();
    for (int i : {C, B, A, Y, X, Q, P, N}) w.Add(i);  // newest first: a, b, c; x, y; p, q
    w.Acts = c.Acts;
    // One mark per act. Called indexes Done by the position in Acts, so the sizes must agree.
    w.Done.assign(c.Acts.size(), false);
    w.Dispatch(5200);
    EXPECT_EQ(w.Calls, c.First) << c.Name;
    w.Calls.clear();
    // All acts are spent by now, so this walk shows which hooks the first one left and in what
    // order.
    w.Dispatch(5200);
    EXPECT_EQ(w.Calls, c.Second) << c.Name;
    // Live follows the set-up as well as the acts, so this removes exactly the hooks that remain.
    for (int i = 0; i < kHooks; ++i)
      if (w.Live[i]) w.Remove(i);
  }
}
