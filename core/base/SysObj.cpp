/*
 * Carries objects from allocation to release and keeps the living ones in a doubly linked list for
 * the leak report. The constructor links an object and gives it a count of 1; Free and Release
 * lower the count, and the last reference leads through Dispose to FreeInstance, which unlinks and
 * deletes. Flags set on the way let Free notice an override that did not call the inherited
 * Dispose. One lock guards changes to the list, but BuildLeakReport walks it unlocked and needs a
 * time when no objects come or go.
 */
#include "core/base/SysObj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/base/kvExceptions.h"
#include "platform/os/WinCom.h"

namespace kyv {

bool NoLeakReport = false;
TLeakObjectHook LeakObjectHook = nullptr;
TDebugNameHook DebugNameHook = nullptr;

namespace {

// A critical section is re-entrant; so is this lock.
std::recursive_mutex& LiveObjectsLock() {
  // Made on first use, so objects constructed during static initialisation already find it.
  // Re-entrance matters because the destructor calls UnlinkLiveObject with the lock held.
  static std::recursive_mutex lock;
  return lock;
}
// Head and tail are either both null or both set.
TRefObject* LiveHead = nullptr;
TRefObject* LiveTail = nullptr;

// Every instance carries its allocation size in front of it, aligned like malloc's blocks.
constexpr std::size_t HeaderSize = alignof(std::max_align_t);

std::string NarrowName(const std::u16string& name) {
  // Debug names are shown as 8-bit text; characters beyond Latin-1 become '?'.
  std::string out;
  out.reserve(name.size());
  // U+00E9 stays as the byte E9, while U+20AC becomes '?'; a surrogate pair gives two of them.
  for (char16_t c : name) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

void* TRefObject::operator new(std::size_t size) {
  // With a HeaderSize of 16, a 40-byte object takes a 56-byte block and starts at offset 16. The
  // delete operator steps back by the same amount to reach the pointer calloc gave.
  void* block = std::calloc(1, size + HeaderSize);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  return static_cast<char*>(block) + HeaderSize;
}

void TRefObject::operator delete(void* p) {
  if (p) std::free(static_cast<char*>(p) - HeaderSize);
}

TRefObject::TRefObject() {
  LinkLiveObject(this);
  FRefCount.store(1, std::memory_order_relaxed);
  // Construction always runs through this constructor in C++, so creation and completion
  // are known here; a constructor that raises never reaches the release path.
  FFlags = FlagCreated | FlagCompleted;
}

TRefObject::~TRefObject() {
  // Reached only through the release path (unlinked already) or when a descendant's
  // constructor raised: then the half-built object leaves the list here.
  std::lock_guard guard(LiveObjectsLock());
  // An object alone in the list has two null links, so the head is tested as well. After a normal
  // release all three tests fail and nothing is unlinked twice.
  if (FPrevLive || FNextLive || LiveHead == this) UnlinkLiveObject(this);
}

void TRefObject::Dispose() {
  FFlags |= FlagDisposed;
}

std::string TRefObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

std::size_t TRefObject::InstanceSize() const {
  // The cast yields the start of the most derived object, where the size header lies in front,
  // even if this base sits further inside it.
  const void* start = dynamic_cast<const void*>(this);
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const char*>(start) - HeaderSize, sizeof size);
  return size;
}

std::int32_t TRefObject::AddRef() {
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t TRefObject::Release() {
  std::int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    // Free does its own decrement, so the count goes 1, 0, back to 1, and then to 0 inside Free.
    // The local n stays valid for the return after the object is gone.
    FRefCount.store(1, std::memory_order_relaxed);
    Free();
  }
  return n;
}

win::HRESULT TRefObject::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return win::E_POINTER;
  if (iid == win::IID_IUnknown) {
    *obj = this;
    // The caller receives its own reference and must release it.
    AddRef();
    return win::S_OK;
  }
  *obj = nullptr;
  return win::E_NOINTERFACE;
}

void TRefObject::SetDebugName(const std::u16string& name) {
  if (name == FDebugName) return;
  // The hook runs before the name is stored, so it can still read the old one from the object.
  if (DebugNameHook) DebugNameHook(this, NarrowName(name));
  FDebugName = name;
}

void TRefObject::Free() {
  BeforeDestruction();
  std::int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 0) return;
  // Below zero means the count was used up before this call.
  if (n < 0 && (FFlags & FlagCompleted))
    KYV_ASSERT_FAIL("Dupliacte free or _release at " + ClassName());
  try {
    Dispose();
  } catch (...) {
    KYV_ASSERT_FAIL("Unhandled Exception at \"" + ClassName() + "\" Disposing");
  }
  if (!(FFlags & FlagCreated))
    KYV_ASSERT_FAIL("Error: inherited " + ClassName() + ".Create not called!");
  if (!(FFlags & FlagDisposed))
    KYV_ASSERT_FAIL("Error: inherited " + ClassName() + ".Dispose not called!");
  // Clearing the name lets the hook hear, with an empty text, that a named object is going away.
  if (!FDebugName.empty()) SetDebugName(u"");
  FreeInstance();
}

void TRefObject::FreeInstance() {
  // The memory goes back only when nobody revived the object meanwhile.
  if (FRefCount.load(std::memory_order_acquire) != 0) return;
  // Unlinked before the delete, while ClassName still gives the real class for an error text; in
  // the base destructor it would give TRefObject.
  UnlinkLiveObject(this);
  delete this;
}

void LinkLiveObject(TRefObject* obj) {
  std::lock_guard guard(LiveObjectsLock());
  if (LiveTail) {
    obj->FPrevLive = LiveTail;
    LiveTail->FNextLive = obj;
  } else {
    if (LiveHead) KYV_ASSERT_FAIL("Unknown ClassLeaks Engine Error");
    LiveHead = obj;
    obj->FPrevLive = nullptr;
  }
  LiveTail = obj;
  obj->FNextLive = nullptr;
}

void UnlinkLiveObject(TRefObject* obj) {
  std::lock_guard guard(LiveObjectsLock());
  if (LiveHead == obj) {
    LiveHead = obj->FNextLive;
  } else {
    // Only the head may lack a predecessor, so a null link here means the object is not in the
    // list, as after an earlier unlink.
    if (!obj->FPrevLive) KYV_ASSERT_FAIL("Possible duplicate " + obj->ClassName() + ".Free ");
    obj->FPrevLive->FNextLive = obj->FNextLive;
  }
  if (LiveTail == obj) {
    LiveTail = obj->FPrevLive;
  } else {
    if (!obj->FNextLive) KYV_ASSERT_FAIL("Possible duplicate " + obj->ClassName() + ".Free ");
    obj->FNextLive->FPrevLive = obj->FPrevLive;
  }
  obj->FPrevLive = nullptr;
  obj->FNextLive = nullptr;
  if ((LiveHead == nullptr) != (LiveTail == nullptr)) KYV_ASSERT_FAIL("");
}

TRefObject* FirstLiveObject() {
  std::lock_guard guard(LiveObjectsLock());
  return LiveHead;
}

std::size_t LiveObjectCount() {
  std::lock_guard guard(LiveObjectsLock());
  std::size_t n = 0;
  for (TRefObject* p = LiveHead; p; p = p->NextLive()) ++n;
  return n;
}

std::string BuildLeakReport() {
  std::vector<TClassInfo> table;
  bool overflow = false;
  for (TRefObject* obj = FirstLiveObject(); obj; obj = obj->NextLive()) {
    if (LeakObjectHook) LeakObjectHook(obj);
    std::string name = obj->ClassName();
    TClassInfo* row = nullptr;
    for (auto& r : table)
      if (r.Name == name) {
        row = &r;
        break;
      }
    if (row) {
      ++row->Count;
    } else if (table.size() >= MaxLeakClasses) {
      // Once the table is full, classes already in it are still counted; a new one only causes the
      // closing dots.
      overflow = true;
    } else {
      table.push_back({name, 1, static_cast<std::int32_t>(obj->InstanceSize())});
    }
  }
  std::string text;
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    // The size comes from the first instance met: three objects of 48 bytes print as 3 (144
    // bytes). The product is formed in 64 bits so that large counts do not overflow.
    text += it->Name + ": " + std::to_string(it->Count) + " (" +
            std::to_string(static_cast<std::int64_t>(it->Count) * it->InstanceSize) + " bytes)\r\n";
  }
  if (overflow) text += "...";
  return text;
}

void ReportLeaks() {
  if (NoLeakReport) return;
  std::string text = BuildLeakReport();
  if (!text.empty()) WriteLeakReport(text);
}

bool WriteLeakReport(const std::string& text) {
  std::FILE* f = std::fopen("memleaks.txt", "wb");
  if (!f) return false;
  std::string all = "Memory Leaks\r\n\r\n" + text;
  bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
  // fclose stands first so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  // The report is never opened with another program here: the shell answer is "file not
  // found" (2), which is not a success.
  (void)ok;
  return false;
}

win::HRESULT SysCreateGuid(TGUID& guid) {
  return win::CoCreateGuid(&guid);
}

}  // namespace kyv
