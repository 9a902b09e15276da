// The application object: the program's one post queue and main event queue, the abstract
// life cycle of a GUI application, and method calls queued to run later on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ui/events/qxEventList.h"

namespace kyv {

// (sender, value, data)
using TQueuedMethod = TMethod<void(TRefObject*, std::int32_t, TRefObject*)>;

// One queued method call.
class TCallHandle : public TRefObject {
 public:
  TQueuedMethod Method;
  TRefObject* Sender = nullptr;  // passed through, not counted
  std::int32_t Value = 0;
  TRefObject* Data = nullptr;  // owned

 protected:
  void Dispose() override;
};

class TApplication : public TPostEventListEx {
 public:
  // One per process (assertion).
  TApplication();

  // Shuts the queue down: afterwards Wake refuses.
  virtual void Finalize() = 0;
  // True once the message loop has ended.
  virtual bool Terminated() = 0;
  virtual std::u16string GetTitle() = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void CreateHandle() = 0;
  // Runs the message loop until it ends, then shuts down.
  virtual void Run() = 0;
  virtual void ProcessMessages() = 0;
  // Returns when a message waits for the GUI thread (true) or after ms milliseconds (false),
  // whichever comes first; GUI thread.
  virtual bool WaitForMessages(std::uint32_t ms) = 0;
  // The first call calls OnTerminate.
  virtual void Terminate();
  virtual void AddBusy(TRefObject* object) = 0;
  virtual void RemoveBusy(TRefObject* object) = 0;

  // Any thread. The method runs once on the GUI thread with the sender, value and data (the
  // data object's reference passes to the call). The answer is the caller's reference to the
  // pending call: releasing it before the call has run cancels the call; once the call has
  // run the runner has released it, and the caller must not touch it again. nil when the
  // queue no longer accepts calls (the data has then been released).
  TCallHandle* QueueCall(const TQueuedMethod& method, TRefObject* sender, std::int32_t value,
                         TRefObject* data);

  std::int32_t CallEventID() const { return FCallEventID; }
  bool TerminateCalled() const { return FTerminateCalled.load(); }
  TMethod<void(TRefObject*)> OnTerminate;

 protected:
  void Dispose() override;

 private:
  void RunQueuedCall(TRefObject* sender, std::int32_t id, std::intptr_t param);

  std::atomic<bool> FTerminateCalled{false};
  std::int32_t FCallEventID = 0;
};

// The one application object; nil before creation and after disposal.
extern TApplication* Application;
// Creates the platform's application object; installed by the platform's application unit.
extern void (*CreateApplicationHook)();

}  // namespace kyv
