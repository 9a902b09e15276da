#include "ui/app/qxApplication.h"

#include "core/base/kvExceptions.h"

namespace kyv {

TApplication* Application = nullptr;
void (*CreateApplicationHook)() = nullptr;

void TCallHandle::Dispose() {
  Method = {};
  Sender = nullptr;
  Value = 0;
  FreeAndNil(Data);
  TRefObject::Dispose();
}

TApplication::TApplication() : TPostEventListEx(1024, 1) {
  KYV_ASSERT(Application == nullptr, "The application object exists already");
  FCallEventID = AddNewHandler(TEventProc::Bind<&TApplication::RunQueuedCall>(this));
  Application = this;
}

void TApplication::Dispose() {
  RemoveHandler(FCallEventID, TEventProc::Bind<&TApplication::RunQueuedCall>(this));
  if (Application == this) Application = nullptr;
  TPostEventListEx::Dispose();
}

void TApplication::Terminate() {
  if (FTerminateCalled.exchange(true)) return;
  if (OnTerminate.Assigned()) OnTerminate(this);
}

TCallHandle* TApplication::QueueCall(const TQueuedMethod& method, TRefObject* sender,
                                     std::int32_t value, TRefObject* data) {
  auto* handle = new TCallHandle;
  handle->Method = method;
  handle->Sender = sender;
  handle->Value = value;
  handle->Data = data;
  handle->AddRef();  // the queue's reference
  // Only the post's own answer tells a refusal: the reference count cannot, because the GUI
  // thread may already have run the call (and dropped both references) by the time a caller
  // on another thread could look at it.
  if (PostEvent(FCallEventID, reinterpret_cast<std::intptr_t>(static_cast<TRefObject*>(handle))))
    return handle;
  handle->Free();
  return nullptr;
}

void TApplication::RunQueuedCall(TRefObject* sender, std::int32_t id, std::intptr_t param) {
  auto* handle = dynamic_cast<TCallHandle*>(reinterpret_cast<TRefObject*>(param));
  KYV_ASSERT(sender == this && id == FCallEventID && handle, "Invalid queued call");
  if (handle->RefCount() <= 1) return;  // the caller released it: cancelled
  try {
    if (handle->Method.Assigned()) handle->Method(handle->Sender, handle->Value, handle->Data);
  } catch (...) {
    // The call has run all the same: without the poster's reference going here, the handle and
    // its data would outlive the queue's release for good.
    if (handle->RefCount() > 1) handle->Free();
    throw;
  }
  if (handle->RefCount() > 1) handle->Free();
}

}  // namespace kyv
