// The event queue of one worker thread: any thread posts a message (or sends one and waits
// until it was handled); the owner drains the queue on its own thread, from its step loop, and
// may sleep until a message comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "ui/events/qxEventList.h"
#include "ui/events/qxMethod.h"

namespace kyv {
namespace qxThreadEventList {

// One queued message; the queue holds one reference, a sender another.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(std::int32_t id, TRefObject* param, bool withDone);
  TRef<TEvent> Done;  // only for a send
  std::int32_t Id = 0;
  TRefObject* Param = nullptr;          // one reference, released with the item
  std::atomic<bool> Dispatched{false};  // set for a send before Done is signalled

 protected:
  void Dispose() override;
};

}  // namespace qxThreadEventList

// (sender, id, parameter, handled)
using TThreadEventHandler = TMethod<void(TRefObject*, std::int32_t, TRefObject*, bool&)>;

class TThreadEventList : public TPostEventList {
 public:
  TThreadEventList();

  // Any thread. The parameter's reference passes to the queue, which releases it after the
  // dispatch, at close, or at once when the queue is closed (the answer is then false).
  bool Post(std::int32_t id, TRefObject* param);
  // Any thread but the draining one. Waits without time-out until the message has been
  // dispatched or the queue was closed; the parameter stays the caller's. False when the
  // queue was closed before the message was taken.
  bool Send(std::int32_t id, TRefObject* param);
  // The event-list forms of the two; the parameter is a TRefObject pointer or 0.
  bool PostEvent(std::int32_t id, std::intptr_t param) override;
  bool SendEvent(std::int32_t id, std::intptr_t param) override;

  // Owner thread: dispatches every queued message, oldest first, including those queued by
  // the handlers meanwhile.
  void ProcessMessages();
  // Owner thread: waits until a message is queued or the queue is closed, for at most ms;
  // answers whether that happened.
  bool WaitForMessages(std::uint32_t ms);
  // Final: releases every waiting sender and every queued parameter.
  void Close();
  bool IsClosed() const { return FClosed.load(); }

  // OnEvent first; the handler chains of the id only when it left Handled false.
  void Dispatch(TRefObject* sender, std::int32_t id, std::intptr_t param) override;

  // Set by the owner before any message can arrive.
  TThreadEventHandler OnEvent;

 protected:
  void Dispose() override;
  // Called under the queue lock right after an item was queued.
  virtual void QueueChanged(bool isSend);

 private:
  // Signals a send's Done (taking its parameter out first), then drops the queue's reference.
  static void Complete(qxThreadEventList::TMessageItem* item, bool dispatched);

  TRef<TSafeCriticalSection> FLock;
  TRef<TEvent> FArrived;  // signalled when a message is queued or the queue closes
  // --- protected by FLock
  std::deque<qxThreadEventList::TMessageItem*> FQueue;  // one reference each, oldest first
  std::atomic<bool> FClosed{false};
};

}  // namespace kyv
