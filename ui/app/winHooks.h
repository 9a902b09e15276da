// The private-message manager: window-message numbers for the program's own use (from 5120 up),
// and hooks, methods of an owner object called for the messages of that owner's windows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "platform/window/WinUser.h"
#include "ui/events/qxMethod.h"

namespace kyv {
namespace winHooks {

// Passed by reference to hooks.
struct TWndMessage {
  std::uint32_t Msg = 0;
  win::WPARAM WordParam = 0;
  win::LPARAM LongParam = 0;
  win::LRESULT Result = 0;
};

// (window, message, handled): setting handled makes the window procedure answer Result instead
// of calling the default procedure.
using TMsgHookProc = TMethod<void(win::HWND, TWndMessage&, bool&)>;
using TAfterHookProc = TMethod<void(win::HWND, TWndMessage&)>;

class TMsgHook : public TRefObject {
 public:
  TMsgHook* Next = nullptr;
  const void* Owner = nullptr;  // compared by identity, not counted
  std::int32_t Msg = 0;
  // Set when the hook leaves its chain: a walk that still holds it (a nested one included) must
  // not call it, its owner may be gone.
  bool Removed = false;
  TMsgHookProc HookProc;
  TAfterHookProc AfterProc;
};

class TUserMsgInfo : public TRefObject {
 public:
  TUserMsgInfo* Next = nullptr;
  std::u16string Name;
  std::int32_t Msg = 0;
};

class THookManager : public TRefObject {
 public:
  virtual std::int32_t AllocateMessage() = 0;
  virtual std::int32_t RegisterNamedMessage(const std::u16string& name) = 0;
  virtual void AddAnyHook(const void* owner, const TMsgHookProc& method) = 0;
  virtual void RemoveAnyHook(const void* owner, const TMsgHookProc& method) = 0;
  virtual void AddHooks(const void* owner, std::initializer_list<std::int32_t> messages,
                        const TMsgHookProc& method) = 0;
  virtual void RemoveHooks(const void* owner, std::initializer_list<std::int32_t> messages,
                           const TMsgHookProc& method) = 0;
  virtual void DispatchHooks(const void* owner, win::HWND window, TWndMessage& msg,
                             bool& handled) = 0;
  virtual void AddAfterHook(const void* owner, const TAfterHookProc& method) = 0;
  virtual void RemoveAfterHook(const void* owner, const TAfterHookProc& method) = 0;
  virtual void DispatchAfterHooks(const void* owner, win::HWND window, TWndMessage& msg) = 0;
};

class TPrivateHookManager : public THookManager {
 public:
  static constexpr std::int32_t FirstPrivateMessage = 5120;

  TPrivateHookManager();
  std::int32_t AllocateMessage() override;
  std::int32_t RegisterNamedMessage(const std::u16string& name) override;
  void AddAnyHook(const void* owner, const TMsgHookProc& method) override;
  void RemoveAnyHook(const void* owner, const TMsgHookProc& method) override;
  void AddHooks(const void* owner, std::initializer_list<std::int32_t> messages,
                const TMsgHookProc& method) override;
  void RemoveHooks(const void* owner, std::initializer_list<std::int32_t> messages,
                   const TMsgHookProc& method) override;
  void DispatchHooks(const void* owner, win::HWND window, TWndMessage& msg, bool& handled) override;
  void AddAfterHook(const void* owner, const TAfterHookProc& method) override;
  void RemoveAfterHook(const void* owner, const TAfterHookProc& method) override;
  void DispatchAfterHooks(const void* owner, win::HWND window, TWndMessage& msg) override;

 protected:
  void Dispose() override;

 private:
  std::int32_t AllocateLocked(const std::u16string& name);

  // --- protected by FLock (any thread)
  TRef<TCriticalSection> FLock;
  TUserMsgInfo* FMessageInfos = nullptr;
  std::int32_t FNextMessage = FirstPrivateMessage;
  std::map<std::u16string, std::int32_t> FNamedMessages;
  // --- GUI thread only
  TMsgHook* FBuckets[256] = {};
  TMsgHook* FAnyHooks = nullptr;
  TMsgHook* FAfterHooks = nullptr;
};

// The one manager, made by the unit's start-up.
extern THookManager* HookManager;
void winHooksInitialization();

}  // namespace winHooks

using winHooks::HookManager;
using winHooks::TAfterHookProc;
using winHooks::THookManager;
using winHooks::TMsgHookProc;
using winHooks::TPrivateHookManager;

}  // namespace kyv
