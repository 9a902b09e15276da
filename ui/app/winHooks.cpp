#include "ui/app/winHooks.h"

#include <vector>

#include "core/base/kvExceptions.h"
#include "ui/events/qxLockHold.h"

namespace kyv::winHooks {

THookManager* HookManager = nullptr;

namespace {

TMsgHook* NewHook(const void* owner, std::int32_t msg) {
  auto* hook = new TMsgHook;
  hook->Owner = owner;
  hook->Msg = msg;
  return hook;
}

// Unlinks the first hook that matches; false when there is none.
template <class TMatch>
bool RemoveFirst(TMsgHook*& head, TMatch match) {
  for (TMsgHook** link = &head; *link; link = &(*link)->Next) {
    TMsgHook* hook = *link;
    if (!match(*hook)) continue;
    *link = hook->Next;
    hook->Next = nullptr;
    hook->Removed = true;
    hook->Free();
    return true;
  }
  return false;
}

// Calls every hook of the chain that passes the test, from the head on, as the chain stands
// when the walk starts. The matching hooks are held before the first one runs, so that a hook may
// remove itself or any other hook (a controller taking all its hooks down on destruction): a hook
// removed before its turn is skipped, also when a nested walk of the same chain (a hook sending
// a message to its window) still holds it; one added meanwhile waits for the next message.
template <class TTest, class TCall>
void WalkHooks(TMsgHook* head, TTest test, TCall call) {
  std::vector<TRef<TMsgHook>> due;
  for (TMsgHook* hook = head; hook; hook = hook->Next)
    if (test(*hook)) due.emplace_back(hook);
  for (const TRef<TMsgHook>& hook : due)
    if (!hook->Removed) call(*hook.Get());
}

std::size_t BucketOf(std::int32_t msg) {
  return static_cast<std::size_t>(msg) & 0xFF;
}

}  // namespace

TPrivateHookManager::TPrivateHookManager() : FLock(MakeRef<TCriticalSection>()) {}

void TPrivateHookManager::Dispose() {
  while (TUserMsgInfo* info = FMessageInfos) {
    FMessageInfos = info->Next;
    info->Free();
  }
  FNamedMessages.clear();
  TRefObject::Dispose();
}

std::int32_t TPrivateHookManager::AllocateLocked(const std::u16string& name) {
  auto* info = new TUserMsgInfo;
  info->Name = name;
  info->Msg = FNextMessage++;
  info->Next = FMessageInfos;
  FMessageInfos = info;
  return info->Msg;
}

std::int32_t TPrivateHookManager::AllocateMessage() {
  TLockHold hold(*FLock);
  return AllocateLocked(u"");
}

std::int32_t TPrivateHookManager::RegisterNamedMessage(const std::u16string& name) {
  TLockHold hold(*FLock);
  auto it = FNamedMessages.find(name);
  if (it != FNamedMessages.end()) return it->second;
  std::int32_t msg = AllocateLocked(name);
  FNamedMessages.emplace(name, msg);
  return msg;
}

void TPrivateHookManager::AddAnyHook(const void* owner, const TMsgHookProc& method) {
  TMsgHook* hook = NewHook(owner, 0);
  hook->HookProc = method;
  hook->Next = FAnyHooks;
  FAnyHooks = hook;
}

void TPrivateHookManager::RemoveAnyHook(const void* owner, const TMsgHookProc& method) {
  bool removed = RemoveFirst(FAnyHooks, [&](const TMsgHook& h) {
    return h.Owner == owner && h.HookProc.Code == method.Code;
  });
  KYV_ASSERT(removed, "Any-hook not registered");
}

void TPrivateHookManager::AddHooks(const void* owner, std::initializer_list<std::int32_t> messages,
                                   const TMsgHookProc& method) {
  for (std::int32_t msg : messages) {
    TMsgHook* hook = NewHook(owner, msg);
    hook->HookProc = method;
    TMsgHook*& head = FBuckets[BucketOf(msg)];
    hook->Next = head;
    head = hook;
  }
}

void TPrivateHookManager::RemoveHooks(const void* owner,
                                      std::initializer_list<std::int32_t> messages,
                                      const TMsgHookProc& method) {
  for (std::int32_t msg : messages) {
    bool removed = RemoveFirst(FBuckets[BucketOf(msg)], [&](const TMsgHook& h) {
      return h.Owner == owner && h.Msg == msg && h.HookProc.Code == method.Code;
    });
    KYV_ASSERT(removed, "UnHook error");
  }
}

void TPrivateHookManager::DispatchHooks(const void* owner, win::HWND window, TWndMessage& msg,
                                        bool& handled) {
  auto call = [&](TMsgHook& h) { h.HookProc(window, msg, handled); };
  WalkHooks(
      FAnyHooks, [&](const TMsgHook& h) { return h.Owner == owner; }, call);
  std::int32_t number = static_cast<std::int32_t>(msg.Msg);
  WalkHooks(
      FBuckets[BucketOf(number)],
      [&](const TMsgHook& h) { return h.Owner == owner && h.Msg == number; }, call);
}

void TPrivateHookManager::AddAfterHook(const void* owner, const TAfterHookProc& method) {
  TMsgHook* hook = NewHook(owner, 0);
  hook->AfterProc = method;
  hook->Next = FAfterHooks;
  FAfterHooks = hook;
}

void TPrivateHookManager::RemoveAfterHook(const void* owner, const TAfterHookProc& method) {
  bool removed = RemoveFirst(FAfterHooks, [&](const TMsgHook& h) {
    return h.Owner == owner && h.AfterProc.Code == method.Code;
  });
  KYV_ASSERT(removed, "After-hook not registered");
}

void TPrivateHookManager::DispatchAfterHooks(const void* owner, win::HWND window,
                                             TWndMessage& msg) {
  WalkHooks(
      FAfterHooks, [&](const TMsgHook& h) { return h.Owner == owner; },
      [&](TMsgHook& h) { h.AfterProc(window, msg); });
}

void winHooksInitialization() {
  if (!HookManager) HookManager = new TPrivateHookManager;
}

}  // namespace kyv::winHooks
