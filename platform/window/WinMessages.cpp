// The per-thread message queues: posting, getting and peeking, cross-thread sends, quit, and
// dispatching to window procedures.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinNls.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinInternal.h"
#include "platform/window/WinUser.h"

namespace win {
namespace {

struct ThreadQueue;

// A message handed to another thread's window, and the answer it waits for.
struct SentMessage {
  HWND Hwnd = nullptr;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  // --- protected by Sender->Lock
  LRESULT Result = 0;
  bool Done = false;
  // ---
  std::shared_ptr<ThreadQueue> Sender;  // nullptr for a notification nobody waits for
};

struct Timer {
  HWND Hwnd = nullptr;
  std::uintptr_t Id = 0;
  UINT Interval = 0;
  DWORD Due = 0;
  TIMERPROC Proc = nullptr;
  UINT Tolerance = 0;
};

struct ThreadQueue {
  DWORD ThreadId = 0;
  // --- protected by Lock
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<MSG> Posted;
  std::deque<std::shared_ptr<SentMessage>> Sent;
  bool Quit = false;
  int QuitCode = 0;
  bool Alive = true;
  std::vector<Timer> Timers;
  std::uintptr_t NextTimerId = 1;
  // How many of Posted are mouse messages: a look for mouse input (the application's pump after
  // each posted event) need not walk a long queue of other messages.
  int MouseCount = 0;
  // Counts every notification of Wake. The owner leaves the lock for a while before it waits
  // (to look for a window to paint); a changed count then tells it that something arrived
  // meanwhile, whose notification nobody was waiting for.
  std::uint64_t Signals = 0;
  // The backend the owner sleeps in while it waits for native events as well: a signal must
  // end that sleep, which the condition does not reach.
  backend::Backend* NativeWaiter = nullptr;

  // Call with Lock held.
  void Signal() {
    ++Signals;
    Wake.notify_all();
    if (NativeWaiter) NativeWaiter->WakeNative();
  }
};

bool IsMouseMessage(UINT msg) {
  return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST;
}

// The queues of all threads by thread id. Never destroyed: threads may still post while the
// process ends.
struct QueueRegistry {
  // --- protected by Lock
  std::mutex Lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> Queues;
};

QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

void Complete(const std::shared_ptr<SentMessage>& item, LRESULT result) {
  if (!item->Sender) return;
  std::lock_guard guard(item->Sender->Lock);
  item->Result = result;
  item->Done = true;
  item->Sender->Signal();
}

void RetireQueue(const std::shared_ptr<ThreadQueue>& queue) {
  {
    std::lock_guard guard(Registry().Lock);
    auto it = Registry().Queues.find(queue->ThreadId);
    if (it != Registry().Queues.end() && it->second == queue) Registry().Queues.erase(it);
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard guard(queue->Lock);
    queue->Alive = false;
    pending.swap(queue->Sent);
    queue->Posted.clear();
    queue->MouseCount = 0;
  }
  // Senders must not wait for a thread that is gone.
  for (auto& item : pending) Complete(item, 0);
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> Queue;
  ~QueueHolder() {
    if (Queue) RetireQueue(Queue);
  }
};
thread_local QueueHolder CurrentHolder;

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!CurrentHolder.Queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->ThreadId = GetCurrentThreadId();
    std::lock_guard guard(Registry().Lock);
    Registry().Queues[queue->ThreadId] = queue;
    CurrentHolder.Queue = queue;
  }
  return CurrentHolder.Queue;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
  std::lock_guard guard(Registry().Lock);
  auto it = Registry().Queues.find(threadId);
  return it == Registry().Queues.end() ? nullptr : it->second;
}

void HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> item;
    {
      std::lock_guard guard(queue->Lock);
      if (queue->Sent.empty()) return;
      item = queue->Sent.front();
      queue->Sent.pop_front();
    }
    Complete(item, internal::CallProc(item->Hwnd, item->Msg, item->WParam, item->LParam));
  }
}

bool MatchesWindow(HWND hwnd, HWND filter) {
  if (filter == HWND_THREAD_ONLY) return hwnd == nullptr;
  return !filter || hwnd == filter || IsChild(filter, hwnd);
}

bool Matches(const MSG& m, HWND filter, UINT first, UINT last) {
  if (!MatchesWindow(m.hwnd, filter)) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// One look at the queue: sent messages first, then a posted message that passes the filter,
// then WM_QUIT once nothing else is posted. Waits for one for at most wait milliseconds
// (INFINITE: without limit; 0: not at all).
BOOL TakeMessage(MSG* msg, HWND filter, UINT first, UINT last, bool remove, DWORD wait) {
  auto queue = CurrentQueue();
  backend::Backend& be = backend::Get();
  // Counted on the steady clock: a tick count read just before it turns over would end the
  // wait up to a millisecond early.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    HandleSentMessages(queue);
    bool pumps = be.PumpsOnThisThread();
    if (pumps) be.Pump();
    std::unique_lock lock(queue->Lock);
    if (!queue->Sent.empty()) continue;
    bool mouseOnly = !(first == 0 && last == 0) && IsMouseMessage(first) && IsMouseMessage(last);
    auto it = mouseOnly && queue->MouseCount == 0 ? queue->Posted.end() : queue->Posted.begin();
    for (; it != queue->Posted.end(); ++it) {
      if (!Matches(*it, filter, first, last)) continue;
      *msg = *it;
      if (!remove) return TRUE;
      if (IsMouseMessage(it->message)) --queue->MouseCount;
      queue->Posted.erase(it);
      lock.unlock();
      internal::MessageTaken(*msg);
      return TRUE;
    }
    if (queue->Quit && queue->Posted.empty()) {
      *msg = MSG{};
      msg->message = WM_QUIT;
      msg->wParam = static_cast<WPARAM>(queue->QuitCode);
      msg->time = GetTickCount();
      if (remove) queue->Quit = false;
      return TRUE;
    }
    bool paintRange = (first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last);
    if (paintRange && filter != HWND_THREAD_ONLY) {
      std::uint64_t seen = queue->Signals;
      lock.unlock();
      HWND paint = internal::FindPaintWindow(queue->ThreadId, filter);
      lock.lock();
      if (paint) {
        *msg = MSG{};
        msg->hwnd = paint;
        msg->message = WM_PAINT;
        msg->time = GetTickCount();
        return TRUE;
      }
      if (queue->Signals != seen) continue;
    }
    // What is left of the caller's own wait: a timer due shortly before its end, within the
    // timer's tolerance, is taken by the look after the wait instead of waking the thread
    // early.
    DWORD rest = INFINITE;
    if (wait != INFINITE) {
      const auto waited = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
      rest = waited >= wait ? 0 : wait - waited;
    }
    DWORD now = GetTickCount();
    DWORD timeout = INFINITE;
    bool timerRange = (first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last);
    for (Timer& t : queue->Timers) {
      if (!timerRange || !MatchesWindow(t.Hwnd, filter)) continue;
      auto left = static_cast<std::int32_t>(t.Due - now);
      if (left <= 0) {
        *msg = MSG{};
        msg->hwnd = t.Hwnd;
        msg->message = WM_TIMER;
        msg->wParam = t.Id;
        msg->lParam = reinterpret_cast<LPARAM>(t.Proc);
        msg->time = now;
        if (remove) t.Due = now + t.Interval;
        return TRUE;
      }
      if (rest != INFINITE && static_cast<DWORD>(left) <= rest &&
          rest - static_cast<DWORD>(left) <= t.Tolerance)
        continue;
      timeout = std::min<DWORD>(timeout, static_cast<DWORD>(left));
    }
    if (wait != INFINITE) {
      if (rest == 0) return FALSE;
      timeout = std::min<DWORD>(timeout, rest);
    }
    if (pumps) {
      // Native events do not signal the condition: the backend sleeps until one comes or a
      // signal wakes it, then everything is looked at again.
      queue->NativeWaiter = &be;
      lock.unlock();
      be.WaitNative(timeout);
      lock.lock();
      queue->NativeWaiter = nullptr;
      continue;
    }
    if (timeout == INFINITE) {
      queue->Wake.wait(lock);
    } else {
      queue->Wake.wait_for(lock, std::chrono::milliseconds(timeout));
    }
  }
}

BOOL PostTo(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd, UINT msg, WPARAM wParam,
            LPARAM lParam) {
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  m.pt = backend::Get().CursorPos();
  std::lock_guard guard(queue->Lock);
  if (!queue->Alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  queue->Posted.push_back(m);
  if (IsMouseMessage(msg)) ++queue->MouseCount;
  queue->Signal();
  return TRUE;
}

// The owner thread of a window, with the last error set for an unknown one.
bool OwnerOrFail(HWND hwnd, DWORD& threadId) {
  if (internal::WindowThread(hwnd, threadId)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool IsUnknownFilter(HWND hwnd) {
  DWORD tid;
  return hwnd && hwnd != HWND_THREAD_ONLY && !internal::WindowThread(hwnd, tid);
}

// Hands a message to another thread; waits for its answer when wait is true.
LRESULT SendAcross(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool wait,
                   bool& delivered) {
  delivered = false;
  auto target = QueueOf(threadId);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto item = std::make_shared<SentMessage>();
  item->Hwnd = hwnd;
  item->Msg = msg;
  item->WParam = wParam;
  item->LParam = lParam;
  std::shared_ptr<ThreadQueue> me;
  if (wait) {
    me = CurrentQueue();
    item->Sender = me;
  }
  {
    std::lock_guard guard(target->Lock);
    if (!target->Alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target->Sent.push_back(item);
    target->Signal();
  }
  delivered = true;
  if (!wait) return 0;
  for (;;) {
    // Sends to this thread are handled while it waits, so two threads that send to each other
    // do not block each other.
    HandleSentMessages(me);
    std::unique_lock lock(me->Lock);
    if (item->Done) return item->Result;
    if (!me->Sent.empty()) continue;
    me->Wake.wait(lock);
  }
}

}  // namespace

namespace internal {

void EnsureThreadQueue() {
  CurrentQueue();
}

void PurgeWindow(DWORD threadId, HWND hwnd) {
  auto queue = QueueOf(threadId);
  if (!queue) return;
  std::vector<MSG> purged;
  {
    std::lock_guard guard(queue->Lock);
    auto& q = queue->Posted;
    const auto gone =
        std::stable_partition(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd != hwnd; });
    purged.assign(gone, q.end());
    q.erase(gone, q.end());
    queue->MouseCount = static_cast<int>(
        std::count_if(q.begin(), q.end(), [](const MSG& m) { return IsMouseMessage(m.message); }));
    auto& t = queue->Timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.Hwnd == hwnd; }),
            t.end());
  }
  // The keys and buttons of the window's input still change the key state, as if taken: the
  // release of the key that closed the window is among them.
  for (const MSG& m : purged) MessageTaken(m);
}

void WakeThread(DWORD threadId) {
  auto queue = QueueOf(threadId);
  if (!queue) return;
  std::lock_guard guard(queue->Lock);
  queue->Signal();
}

}  // namespace internal

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (IsUnknownFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  TakeMessage(msg, hwnd, first, last, true, INFINITE);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsUnknownFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TakeMessage(msg, hwnd, first, last, (removeFlags & PM_REMOVE) != 0, 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags) {
  if (count != 0 || handles || wakeMask == 0 || flags != MWMO_INPUTAVAILABLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  MSG msg;
  return TakeMessage(&msg, nullptr, 0, 0, false, milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostTo(CurrentQueue(), nullptr, msg, wParam, lParam);
  DWORD tid;
  if (!OwnerOrFail(hwnd, tid)) return FALSE;
  auto queue = QueueOf(tid);
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(queue, hwnd, msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto queue = threadId == GetCurrentThreadId() ? CurrentQueue() : QueueOf(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(queue, nullptr, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentQueue();
  std::lock_guard guard(queue->Lock);
  queue->Quit = true;
  queue->QuitCode = exitCode;
  queue->Signal();
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD tid;
  if (!OwnerOrFail(hwnd, tid)) return 0;
  if (tid == GetCurrentThreadId()) return internal::CallProc(hwnd, msg, wParam, lParam);
  bool delivered;
  return SendAcross(tid, hwnd, msg, wParam, lParam, true, delivered);
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD tid;
  if (!OwnerOrFail(hwnd, tid)) return FALSE;
  if (tid == GetCurrentThreadId()) {
    internal::CallProc(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  bool delivered;
  SendAcross(tid, hwnd, msg, wParam, lParam, false, delivered);
  return delivered ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN: {
      WPARAM vk = msg->wParam;
      if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) {
        PostMessageW(msg->hwnd, WM_CHAR, vk, msg->lParam);
      } else if (vk >= 'A' && vk <= 'Z' && internal::KeyDown(VK_CONTROL) &&
                 !internal::KeyDown(VK_MENU)) {
        // Control and a letter type the control character (Ctrl+A is 1).
        PostMessageW(msg->hwnd, WM_CHAR, vk - 'A' + 1, msg->lParam);
      }
      return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      if (msg->wParam != VK_MENU) return TRUE;
      // Alt released after keypad digits: the character of that code, from the ANSI code page
      // after a leading 0, else from the OEM one.
      bool leadingZero = false;
      int code = internal::TakeAltCode(leadingZero);
      if (code <= 0) return TRUE;
      WPARAM ch = static_cast<WPARAM>(code);
      if (code < 256) {
        char byte = static_cast<char>(code);
        char16_t wide = 0;
        if (MultiByteToWideChar(leadingZero ? CP_ACP : CP_OEMCP, MB_USEGLYPHCHARS, &byte, 1, &wide,
                                1) == 1)
          ch = wide;
      }
      LPARAM lp = 1 | (LPARAM{0x38} << 16) | (LPARAM{1} << 29) | (LPARAM{1} << 31);
      PostMessageW(msg->hwnd, WM_CHAR, ch & 0xFFFF, lp);
      return TRUE;
    }
    case WM_SYSKEYDOWN:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  DWORD tid;
  if (!OwnerOrFail(msg->hwnd, tid)) return 0;
  return internal::CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc) {
  return SetCoalescableTimer(hwnd, id, elapse, proc, 0);
}

std::uintptr_t SetCoalescableTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc,
                                   UINT tolerance) {
  DWORD tid = GetCurrentThreadId();
  if (hwnd && (!OwnerOrFail(hwnd, tid) || tid != GetCurrentThreadId())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFF);
  auto queue = CurrentQueue();
  std::lock_guard guard(queue->Lock);
  if (!hwnd) id = queue->NextTimerId++;
  Timer t{hwnd, id, elapse, GetTickCount() + elapse, proc, tolerance};
  auto it = std::find_if(queue->Timers.begin(), queue->Timers.end(),
                         [&](const Timer& x) { return x.Hwnd == hwnd && x.Id == id; });
  if (it != queue->Timers.end()) {
    *it = t;
  } else {
    queue->Timers.push_back(t);
  }
  queue->Signal();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
  auto queue = CurrentQueue();
  std::lock_guard guard(queue->Lock);
  auto& t = queue->Timers;
  auto it = std::find_if(t.begin(), t.end(),
                         [&](const Timer& x) { return x.Hwnd == hwnd && x.Id == id; });
  if (it == t.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.erase(it);
  return TRUE;
}

}  // namespace win
