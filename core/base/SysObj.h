// The reference-counted base object of the system and its live-object registry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/WinTypes.h"

namespace kyv {

using TGUID = win::GUID;

// Base of nearly every class. Objects live on the heap only (made with `new`, normally
// through MakeRef); `Free` releases one reference and the last release runs `Dispose`
// once and returns the memory. Every descendant releases what it owns in its `Dispose`
// override and calls the inherited `Dispose` last.
class TRefObject {
 public:
  // Flag bits.
  static constexpr std::uint8_t FlagCreated = 1;    // the base constructor ran
  static constexpr std::uint8_t FlagCompleted = 2;  // construction completed with a positive count
  static constexpr std::uint8_t FlagDisposed = 4;   // the base Dispose ran

  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Releases one reference; the last release disposes and frees the object.
  void Free();
  // Atomic increment; the new count.
  std::int32_t AddRef();
  // Atomic decrement; at 0 the count goes back to 1 and the last release runs as in Free.
  std::int32_t Release();
  virtual win::HRESULT QueryInterface(const TGUID& iid, void** obj);

  void SetDebugName(const std::u16string& name);
  const std::u16string& DebugName() const { return FDebugName; }
  std::int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }
  std::uint8_t Flags() const { return FFlags; }
  std::string ClassName() const;
  // Bytes allocated for this instance (0 when the object was not made with new).
  std::size_t InstanceSize() const;

  // Zero-filled allocation that records the instance size.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  // Live-object list, in allocation order.
  TRefObject* PrevLive() const { return FPrevLive; }
  TRefObject* NextLive() const { return FNextLive; }

 protected:
  virtual ~TRefObject();
  // Runs at the start of every release, before the count changes.
  virtual void BeforeDestruction() {}
  // Releases what the object owns; overrides call the inherited Dispose last.
  virtual void Dispose();
  // The last step of the last release: when the count is exactly 0 the object leaves the
  // live-object list and its memory goes back. A class may defer that (keeping the disposed
  // object's memory for a while) by overriding it and calling TRefObject::FreeInstance later.
  virtual void FreeInstance();

 private:
  friend void LinkLiveObject(TRefObject* obj);
  friend void UnlinkLiveObject(TRefObject* obj);
  friend TRefObject* FirstLiveObject();

  std::atomic<std::int32_t> FRefCount{0};
  std::uint8_t FFlags = 0;
  TRefObject* FPrevLive = nullptr;
  TRefObject* FNextLive = nullptr;
  std::u16string FDebugName;
};

// Nil-safe forms of Free and AddRef.
inline void SafeFree(TRefObject* obj) {
  if (obj) obj->Free();
}
inline std::int32_t SafeAddRef(TRefObject* obj) {
  return obj ? obj->AddRef() : 0;
}
template <class T>
void FreeAndNil(T*& obj) {
  T* p = obj;
  obj = nullptr;
  SafeFree(p);
}

void LinkLiveObject(TRefObject* obj);
void UnlinkLiveObject(TRefObject* obj);
// Head of the live-object list (walk with NextLive; only safe while nothing is created or freed).
TRefObject* FirstLiveObject();
std::size_t LiveObjectCount();

// Switches the leak report off (the player sets it early in its start-up).
extern bool NoLeakReport;
using TLeakObjectHook = void (*)(TRefObject* obj);
using TDebugNameHook = void (*)(TRefObject* obj, const std::string& name);
extern TLeakObjectHook LeakObjectHook;
extern TDebugNameHook DebugNameHook;

struct TClassInfo {
  std::string Name;
  std::int32_t Count = 0;
  std::int32_t InstanceSize = 0;
};
constexpr int MaxLeakClasses = 128;

// The report text of the live objects (one line per class, last class first), or "" when none.
std::string BuildLeakReport();
// Builds the report and writes it when not switched off.
void ReportLeaks();
// Writes "memleaks.txt" in the current folder; answers whether it was shown (never on Linux:
// nothing is started, the file is only written).
bool WriteLeakReport(const std::string& text);

win::HRESULT SysCreateGuid(TGUID& guid);

}  // namespace kyv
