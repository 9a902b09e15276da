/*
 * Wraps Win32 synchronisation objects in reference-counted classes and runs thread bodies on top
 * of them. Start makes a fresh mutex and event, then creates the thread; ThreadProc takes the
 * mutex, signals the event and runs Execute while holding the mutex. When the thread ends the
 * mutex is abandoned, which IsRunning and WaitFor read as the end. FNeverRan covers a thread that
 * stopped before its body. Dispose asks for the end, waits a limited time, and keeps the object
 * allocated if the body is still running.
 */
#include "core/base/kvThreads2.h"

#include <exception>

#include "core/base/SysLock.h"
#include "platform/os/WinNls.h"

namespace kyv {

std::uint32_t MainThreadId = 0;
std::atomic<TThreadNotifyHook> ThreadNotifyHook{nullptr};

void kvThreads2Initialization() {
  MainThreadId = win::GetCurrentThreadId();
}

bool IsMainThread() {
  return win::GetCurrentThreadId() == MainThreadId;
}

TCriticalSection::TCriticalSection() {
  win::InitializeCriticalSection(&FSection);
}

void TCriticalSection::Enter() {
  win::EnterCriticalSection(&FSection);
}

void TCriticalSection::Leave() {
  win::LeaveCriticalSection(&FSection);
}

void TCriticalSection::Dispose() {
  TRefObject::Dispose();
  win::DeleteCriticalSection(&FSection);
}

TEvent::TEvent() : FHandle(win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr)) {}

bool TEvent::Signal() {
  return win::SetEvent(FHandle) != win::FALSE;
}

bool TEvent::Reset() {
  return win::ResetEvent(FHandle) != win::FALSE;
}

bool TEvent::WaitFor(std::uint32_t timeout) {
  return win::WaitForSingleObject(FHandle, timeout) == win::WAIT_OBJECT_0;
}

void TEvent::Dispose() {
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

TMutex::TMutex() : FHandle(win::CreateMutexW(nullptr, win::FALSE, nullptr)) {}

bool TMutex::TryAcquire(std::uint32_t timeout, bool& abandoned) {
  // Checked before waiting because the flag is permanent, while the handle itself reports an
  // abandonment to one waiter only.
  if (FAbandoned.load()) {
    abandoned = true;
    return false;
  }
  win::DWORD wait = win::WaitForSingleObject(FHandle, timeout);
  bool result = wait == win::WAIT_OBJECT_0;
  if (wait == win::WAIT_ABANDONED) FAbandoned.store(true);
  if (FAbandoned.load()) {
    // An abandoned wait still grants ownership, so the mutex is released here. A thread that was
    // waiting meanwhile then gets a normal WAIT_OBJECT_0, sees the flag and also answers false.
    if (wait == win::WAIT_OBJECT_0 || wait == win::WAIT_ABANDONED) win::ReleaseMutex(FHandle);
    result = false;
  }
  abandoned = FAbandoned.load();
  return result;
}

bool TMutex::Acquire() {
  bool abandoned = false;
  return TryAcquire(win::INFINITE, abandoned);
}

bool TMutex::Release() {
  return win::ReleaseMutex(FHandle) != win::FALSE;
}

void TMutex::Dispose() {
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

TSafeCriticalSection::TSafeCriticalSection()
    : FHandle(win::CreateMutexW(nullptr, win::FALSE, nullptr)) {}

void TSafeCriticalSection::Enter() {
  win::DWORD wait = win::WaitForSingleObject(FHandle, win::INFINITE);
  if (wait == win::WAIT_OBJECT_0) return;
  // The wait has granted ownership in this case too, so the caller holds the lock and must call
  // Leave; the data it guards may be half changed.
  if (wait == win::WAIT_ABANDONED) {
    FAbandoned.store(true);
    return;
  }
  KYV_ASSERT_FAIL("Error: TSafeCriticalSection.Enter");
}

void TSafeCriticalSection::Leave() {
  win::ReleaseMutex(FHandle);
}

void TSafeCriticalSection::Dispose() {
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

TThread::TThread(std::u16string name) : FName(std::move(name)) {}

std::u16string TThread::ShownName() const {
  if (!FName.empty()) return FName;
  std::string cls = ClassName();
  return u"Obj: " + std::u16string(cls.begin(), cls.end());
}

win::DWORD TThread::ThreadProc(void* arg) {
  auto* self = static_cast<TThread*>(arg);
  if (!SysLockThreadStart()) {
    // The owner may free the object as soon as the event is seen: nothing touches it after.
    self->FNeverRan.store(true);
    self->FStartedEvent->Signal();
    return 0;
  }
  // Copied now: once the body has returned, the owner may free the object at any moment.
  const std::u16string name = self->ShownName();
  const std::uint32_t tid = win::GetCurrentThreadId();
  if (TThreadNotifyHook hook = ThreadNotifyHook.load()) hook(true, name, tid);
  win::DWORD exitCode = 1;
  bool started = false;
  try {
    // Taken before the event is signalled, so a WaitFor that sees the event finds the mutex held
    // and waits for the body.
    if (!self->FRunningMutex->Acquire()) throw EMutexTakeOwnershipError();
    started = true;
    self->FStartedEvent->Signal();
    self->Execute();
    exitCode = 0;
  } catch (...) {
    // The body never began: the flag must be set before the signal, since a waiter reads it as
    // soon as it wakes.
    if (!started) {
      self->FNeverRan.store(true);
      self->FStartedEvent->Signal();
    }
    ShowExceptionMessage(CurrentExceptObject(), CurrentExceptAddr());
  }
  if (TThreadNotifyHook hook = ThreadNotifyHook.load()) hook(false, name, tid);
  SysLockThreadEnd();
  return exitCode;
}

bool TThread::Start() {
  if (IsRunning()) return false;
  // A new mutex for each run, because the one from an earlier run stays abandoned for good.
  FRunningMutex = MakeRef<TMutex>();
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
  // Flags and event are set up before CreateThread, as the new thread may use them at once.
  FTerminated.store(false);
  FNeverRan.store(false);
  FStartedEvent = MakeRef<TEvent>();
  FHandle = win::CreateThread(nullptr, 0, &TThread::ThreadProc, this, 0, nullptr);
  if (!FHandle) {
    // A thread that was never made is not waited for.
    FRunningMutex.Reset();
    FStartedEvent.Reset();
    return false;
  }
  return true;
}

void TThread::Terminate() {
  FTerminated.store(true);
}

bool TThread::IsRunning() {
  if (!FRunningMutex || FNeverRan.load()) return false;
  bool abandoned = false;
  // A free mutex means the thread was created but has not taken it yet, which counts as running. A
  // time-out means the body holds it; abandonment means it has ended.
  if (FRunningMutex->TryAcquire(0, abandoned)) return FRunningMutex->Release();
  return !abandoned;
}

bool TThread::WaitFor(std::uint32_t timeout) {
  // The start comes first: until then the mutex is free and would look like a finished thread.
  // Each of the two waits gets the full time-out, so 3000 can take up to 6000 ms.
  if (FStartedEvent && !FStartedEvent->WaitFor(timeout)) return false;
  if (FNeverRan.load() || !FRunningMutex) return true;
  bool abandoned = false;
  return FRunningMutex->TryAcquire(timeout, abandoned) || abandoned;
}

namespace {

// UTF-8 through the platform's converter: the text units stand above the threads.
std::string NameForLog(const std::u16string& name) {
  // The first call measures, the second converts. The length is passed explicitly, so no
  // terminator is counted or written.
  const int units = static_cast<int>(name.size());
  int size =
      win::WideCharToMultiByte(win::CP_UTF8, 0, name.data(), units, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    win::WideCharToMultiByte(win::CP_UTF8, 0, name.data(), units, text.data(), size, nullptr,
                             nullptr);
  return text;
}

}  // namespace

void TThread::GiveUp() {
  // Reports once: a Dispose that gives up after Kill already did adds no second log entry.
  if (FDetached) return;
  FDetached = true;
  SysLockLog("thread did not end: " + NameForLog(ShownName()));
}

void TThread::Kill() {
  if (!IsRunning()) return;
  if (!WaitFor(EndTimeout)) GiveUp();
}

std::int32_t TThread::GetPriority() {
  return win::GetThreadPriority(FHandle);
}

bool TThread::SetPriority(std::int32_t priority) {
  return win::SetThreadPriority(FHandle, priority) != win::FALSE;
}

void TThread::Dispose() {
  // Asked first, so that a body polling Terminated can end within the wait.
  Terminate();
  if (WaitFor(EndTimeout))
    FDetached = false;  // it ended after all (perhaps after a Kill gave up on it)
  else
    GiveUp();
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
  if (FDetached) {
    // The body still runs on this object, its mutex and its event: they all stay allocated
    // (the revived reference keeps the memory) and the thread ends with the process.
    AddRef();
  } else {
    FRunningMutex.Reset();
    FStartedEvent.Reset();
  }
  TRefObject::Dispose();
}

}  // namespace kyv
