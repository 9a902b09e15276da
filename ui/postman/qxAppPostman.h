// Worker threads hand objects to the GUI thread through post boxes. Every box is opened on the
// one process-wide postman, which queues each message on the application's event queue and
// delivers it to the box's handler on the GUI thread. Listeners (drawn forms, which batch all
// work of one delivery into one update bracket) are told before and after every delivery.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/qxMonitors.h"
#include "ui/events/qxEventList.h"
#include "ui/events/qxMethod.h"

namespace kyv {

class TAppPostman;
class TAppPostBox;

// (id, data): runs on the GUI thread; setting data to nil takes the object from the message.
using TPostHandler = TMethod<void(std::int32_t, TRefObject*&)>;

// One message in flight.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(std::int32_t id, TRefObject* data, TAppPostBox* box);
  bool Delivered = false;
  std::int32_t Id = 0;
  TRefObject* Data = nullptr;  // owned (one reference)
  TRef<TAppPostBox> Box;

 protected:
  void Dispose() override;
};

class TAppPostBox : public TPostBox {
 public:
  TAppPostBox(TAppPostman* postman, const TPostHandler& handler);
  // Returns after the GUI thread delivered the message; the data's reference passes to the
  // call, which releases what the handler left. False, with the data released, when the box is
  // closed or the application no longer takes events. Never on the GUI thread while it
  // dispatches: it waits for that thread.
  bool Send(std::int32_t id, TRefObject* data);
  bool SendMessage(std::int32_t id, TRefObject* argument) override { return Send(id, argument); }
  // Read under the box's monitor (the GUI thread reads it at delivery).
  TPostHandler CurrentHandler();
  TAppPostman* Postman() const { return FPostman.Get(); }

 protected:
  void Dispose() override;
  bool Put(std::int32_t id, TRefObject* message) override;
  void OnClose() override;

 private:
  TRef<TAppPostman> FPostman;
  TPostHandler FHandler;  // --- protected by the box's monitor; nil once closed
};

// Told with after = false before and after = true after each delivery (the postman's event id;
// the message item before, 0 after). Its callback keeps the framework's notifier signature.
class TPostmanEventNotifier : public TCallbackNotifyItem {
 public:
  // Links itself into the postman's chain (GUI thread). A nil postman is an assertion failure.
  explicit TPostmanEventNotifier(TAppPostman* postman);
  TAppPostman* Postman() const { return FPostman.Get(); }

 protected:
  void Dispose() override;

 private:
  friend class TAppPostman;
  TRef<TAppPostman> FPostman;
};

// What a listener runs its work in: the drawn frame form's update bracket, which batches every
// delivery of one pass into at most one flush and one repaint.
class TUpdateBracket {
 public:
  virtual void BeginUpdate(std::int32_t count) = 0;
  virtual void EndUpdate() = 0;

 protected:
  ~TUpdateBracket() = default;
};

// A notifier that opens the bracket (one level) before each delivery and closes it after.
class TPostmanBracketNotifier : public TPostmanEventNotifier {
 public:
  TPostmanBracketNotifier(TAppPostman* postman, TUpdateBracket* bracket);
  // The owner calls this before it goes, so a delivery never reaches a freed bracket.
  void Detach() { FBracket = nullptr; }

 private:
  void OnPostmanEvent(bool after, std::int32_t id, std::intptr_t item);
  TUpdateBracket* FBracket;  // not owned
};

class TAppPostman : public qxMonitors::TMonitor {
 public:
  TAppPostman() = default;
  TRef<TAppPostBox> CreateBox(const TPostHandler& handler);
  // Queues the item (the queue takes a reference of its own) and returns at once. False when
  // there is no application or it has terminated or refused the event.
  bool Post(TMessageItem* item);
  // Delivers the item through the application's blocking send; false at once without an
  // application or after it terminated. The caller keeps its reference.
  bool Send(TMessageItem* item);
  // Undelivered posted messages (for tests and diagnostics).
  std::int32_t PendingCount();
  std::int32_t EventID();

 protected:
  void Dispose() override;

 private:
  friend class TMessageItem;
  friend class TPostmanEventNotifier;
  // Registers the delivery handler with the current application (callers hold the monitor);
  // false when there is none or it has terminated.
  bool AttachLocked();
  void Deliver(TRefObject* sender, std::int32_t id, std::intptr_t param);
  void Forget(TMessageItem* item);

  TNotifyItem* FNotifiers = nullptr;  // GUI thread; the chain takes no references
  // --- protected by the monitor
  std::vector<TMessageItem*> FPending;  // not counted: the queue holds each
  std::int32_t FEventID = 0;
  // The application the id was taken from. The id is kept for the postman's life, yet a test
  // process makes one application after another, and an id of a freed queue means nothing.
  void* FEventOwner = nullptr;
};

// The process-wide postman (nil before the unit's initialisation and after its finalisation).
extern TAppPostman* AppPostman;
void qxAppPostmanInitialization();
void qxAppPostmanFinalization();

// Base of worker monitors that talk to the GUI thread through their own box. Start the worker
// with Start() once the object is fully made (a thread started from the base constructor
// could run Execute before the derived part exists).
class TAppPostMonitor : public TActiveMonitor {
 public:
  TAppPostMonitor();
  // Closes the box first (later posts are refused and their data released at once), then asks
  // the worker to end.
  void Terminate() override;
  bool Start();
  // Any thread; the reference passes to the call.
  bool Post(std::int32_t id, TRefObject* data) { return FBox->Post(id, data); }
  bool Send(std::int32_t id, TRefObject* data) { return FBox->Send(id, data); }
  TAppPostBox* Box() const { return FBox.Get(); }

 protected:
  void Dispose() override;
  // GUI thread, for every message of this monitor's box.
  virtual void HandleMessage(std::int32_t id, TRefObject*& data) = 0;
  // The worker's body.
  virtual void Execute() = 0;

 private:
  void RunExecute() { Execute(); }
  void OnMessage(std::int32_t id, TRefObject*& data) { HandleMessage(id, data); }
  TRef<TAppPostBox> FBox;
};

}  // namespace kyv
