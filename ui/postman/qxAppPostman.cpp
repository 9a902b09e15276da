/*
 * Carries messages from worker threads to handlers on the GUI thread. A box wraps id and data in
 * an item, and the postman passes the item's address as the parameter of an application event.
 * Post leaves the item queued while Send waits for it; both lead to Deliver, which tells the
 * listeners, reads the box's handler and runs it. An item holds its box and the box holds the
 * postman, so the path stays alive while a message is under way. The postman's monitor guards the
 * pending list and the event id.
 */
#include "ui/postman/qxAppPostman.h"

#include <algorithm>
#include <string>

#include "core/base/kvExceptions.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxEventUtils.h"

namespace kyv {

TAppPostman* AppPostman = nullptr;

// --- TMessageItem ----------------------------------------------------------------------------

TMessageItem::TMessageItem(std::int32_t id, TRefObject* data, TAppPostBox* box)
    : Id(id), Data(data), Box(box) {}

void TMessageItem::Dispose() {
  // A queue shut down with the item still in it drops it undelivered: it must not stay listed.
  if (!Delivered && Box && Box->Postman()) Box->Postman()->Forget(this);
  // Data is still set when the handler left it or no handler ran; a handler that set it to null
  // has taken over the reference.
  if (TRefObject* data = std::exchange(Data, nullptr)) data->Release();
  Box.Reset();
  TRefObject::Dispose();
}

// --- TAppPostBox -----------------------------------------------------------------------------

TAppPostBox::TAppPostBox(TAppPostman* postman, const TPostHandler& handler)
    : FPostman(postman), FHandler(handler) {}

void TAppPostBox::Dispose() {
  FPostman.Reset();
  TPostBox::Dispose();
}

TPostHandler TAppPostBox::CurrentHandler() {
  Acquire();
  // The copy lets the monitor go before the handler is run.
  TPostHandler handler = FHandler;
  Unlock();
  return handler;
}

bool TAppPostBox::Put(std::int32_t id, TRefObject* message) {
  if (!FHandler.Assigned() || !FPostman) return false;
  auto item = TRef<TMessageItem>::Adopt(new TMessageItem(id, message, this));
  if (FPostman->Post(item.Get())) return true;
  item->Data = nullptr;  // stays the caller's: the refused post releases it
  return false;
}

void TAppPostBox::OnClose() {
  // Queued items keep the box alive after it closes, so Deliver can still ask for the handler;
  // finding it empty, it skips the call.
  FHandler = {};
}

bool TAppPostBox::Send(std::int32_t id, TRefObject* data) {
  Acquire();
  bool open = !Closed() && FHandler.Assigned() && FPostman;
  TRef<TAppPostman> postman = FPostman;
  Unlock();
  if (!open) {
    if (data) data->Release();
    return false;
  }
  // The item owns the data from here; releasing it releases what the handler left.
  auto item = TRef<TMessageItem>::Adopt(new TMessageItem(id, data, this));
  // The box's lock is not held while waiting: the GUI thread needs it to read the handler.
  postman->Send(item.Get());
  return item->Delivered;
}

// --- TPostmanEventNotifier -------------------------------------------------------------------

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* postman) : FPostman(postman) {
  KYV_ASSERT(postman != nullptr, "");
  LinkNotifier(this, postman->FNotifiers);
}

void TPostmanEventNotifier::Dispose() {
  // Null when the postman was disposed first, since its Dispose unlinks the notifier and detaches
  // this pointer.
  if (FPostman) {
    KYV_ASSERT(UnlinkNotifier(this, FPostman->FNotifiers), "AppPostman: Notifier not found");
  }
  Callback = {};
  FPostman.Reset();
  TCallbackNotifyItem::Dispose();
}

TPostmanBracketNotifier::TPostmanBracketNotifier(TAppPostman* postman, TUpdateBracket* bracket)
    : TPostmanEventNotifier(postman), FBracket(bracket) {
  Callback = decltype(Callback)::Bind<&TPostmanBracketNotifier::OnPostmanEvent>(this);
}

void TPostmanBracketNotifier::OnPostmanEvent(bool after, std::int32_t, std::intptr_t) {
  // After Detach both calls do nothing, so an owner that goes in the middle of a delivery gets no
  // EndUpdate for the level already opened.
  if (!FBracket) return;
  if (after)
    FBracket->EndUpdate();
  else
    FBracket->BeginUpdate(1);
}

// --- TAppPostman -----------------------------------------------------------------------------

TRef<TAppPostBox> TAppPostman::CreateBox(const TPostHandler& handler) {
  Acquire();
  auto box = TRef<TAppPostBox>::Adopt(new TAppPostBox(this, handler));
  Unlock();
  return box;
}

bool TAppPostman::AttachLocked() {
  TApplication* app = Application;
  if (!app || app->Terminated()) return false;
  // An id is valid for the application that gave it: it is reused while that one is current, and
  // Deliver is registered anew when Application points to another.
  if (FEventID == 0 || FEventOwner != app) {
    FEventID = app->AddNewHandler(TEventProc::Bind<&TAppPostman::Deliver>(this));
    FEventOwner = app;
  }
  return true;
}

bool TAppPostman::Post(TMessageItem* item) {
  Acquire();
  bool queued = false;
  try {
    if (AttachLocked()) {
      // Listing and posting happen under one hold of the monitor. A delivery that starts at once
      // waits in Forget, so it cannot look for the entry before it is listed and leave a stale
      // pointer behind.
      FPending.push_back(item);
      // The queue's own reference: a refusal releases it, and the caller still holds one.
      item->AddRef();
      queued = Application->PostEvent(FEventID, reinterpret_cast<std::intptr_t>(item));
      if (!queued) std::erase(FPending, item);
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  return queued;
}

bool TAppPostman::Send(TMessageItem* item) {
  Acquire();
  bool attached = false;
  std::int32_t id = 0;
  TApplication* app = nullptr;
  try {
    attached = AttachLocked();
    id = FEventID;
    app = Application;
  } catch (...) {
    Unlock();
    throw;
  }
  // Released before the blocking call: Deliver takes this monitor in Forget on the GUI thread, and
  // holding it here would leave both threads waiting for each other.
  Unlock();
  if (!attached) return false;
  return app->SendEvent(id, reinterpret_cast<std::intptr_t>(item));
}

void TAppPostman::Forget(TMessageItem* item) {
  Acquire();
  std::erase(FPending, item);
  Unlock();
}

std::int32_t TAppPostman::PendingCount() {
  Acquire();
  auto count = static_cast<std::int32_t>(FPending.size());
  Unlock();
  return count;
}

std::int32_t TAppPostman::EventID() {
  Acquire();
  std::int32_t id = FEventID;
  Unlock();
  return id;
}

void TAppPostman::Deliver(TRefObject*, std::int32_t id, std::intptr_t param) {
  auto* item = reinterpret_cast<TMessageItem*>(param);
  if (!item) return;
  // Held for the delivery: a handler may drop the last outside reference to its box.
  TRef<TMessageItem> hold(item);
  NotifyAll(FNotifiers, false, id, param);
  try {
    // Unlisted before the handler runs, so PendingCount leaves out a message in delivery. An item
    // that came through Send was not listed, and the erase finds nothing.
    Forget(item);
    TPostHandler handler = item->Box ? item->Box->CurrentHandler() : TPostHandler{};
    if (handler.Assigned()) handler(item->Id, item->Data);
    item->Delivered = true;
  } catch (...) {
    // Listeners get the closing call on the failing path too, so an update bracket opened above is
    // closed before the exception travels on.
    NotifyAll(FNotifiers, true, id, 0, false);
    throw;
  }
  NotifyAll(FNotifiers, true, id, 0, false);
}

void TAppPostman::Dispose() {
  while (FNotifiers) {
    auto* notifier = static_cast<TPostmanEventNotifier*>(FNotifiers);
    UnlinkNotifier(notifier, FNotifiers);
    static_cast<void>(
        notifier->FPostman.Detach());  // the chain's notifiers no longer hold the postman
  }
  Acquire();
  bool empty = FPending.empty();
  if (FEventID != 0 && Application && FEventOwner == Application)
    Application->RemoveHandler(FEventID, TEventProc::Bind<&TAppPostman::Deliver>(this));
  Unlock();
  // Asserted after Unlock, so that a failure does not leave the monitor held.
  KYV_ASSERT(empty, "Invalid Messages List at " + ClassName() + ".Dispose");
  TMonitor::Dispose();
}

void qxAppPostmanInitialization() {
  // A repeated call keeps the existing postman. The global owns one reference, which finalisation
  // releases; boxes still open keep the postman alive beyond that.
  if (!AppPostman) AppPostman = new TAppPostman;
}

void qxAppPostmanFinalization() {
  if (TAppPostman* postman = std::exchange(AppPostman, nullptr)) postman->Release();
}

// --- TAppPostMonitor -------------------------------------------------------------------------

TAppPostMonitor::TAppPostMonitor() {
  KYV_ASSERT(AppPostman != nullptr, "AppPostman: not initialised");
  FBox = AppPostman->CreateBox(TPostHandler::Bind<&TAppPostMonitor::OnMessage>(this));
}

bool TAppPostMonitor::Start() {
  return TActiveMonitor::Start(&TAppPostMonitor::RunExecute);
}

void TAppPostMonitor::Terminate() {
  if (FBox) FBox->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::Dispose() {
  // Closed as well, so that messages still queued never reach a freed monitor.
  if (FBox) FBox->Close();
  FBox.Reset();
  TActiveMonitor::Dispose();
}

}  // namespace kyv
