#include "ui/events/qxEventUtils.h"

#include <vector>

#include "core/base/kvExceptions.h"

namespace kyv {

std::int32_t NotifierCounter = 0;

void LinkNotifier(TNotifyItem* notifier, TNotifyItem*& head) {
  KYV_ASSERT(notifier != nullptr, "LinkNotifier: nil notifier");
  notifier->Next = head;
  head = notifier;
  notifier->Index = ++NotifierCounter;
}

bool UnlinkNotifier(TNotifyItem* notifier, TNotifyItem*& head) {
  for (TNotifyItem** link = &head; *link; link = &(*link)->Next) {
    if (*link != notifier) continue;
    *link = notifier->Next;
    notifier->Next = nullptr;
    return true;
  }
  return false;
}

bool NotifyAll(TNotifyItem* head, bool after, std::int32_t id, std::intptr_t param,
               bool paramIsObject) {
  if (!head) return false;
  if (paramIsObject && param &&
      dynamic_cast<TSilentData*>(reinterpret_cast<TRefObject*>(param)) != nullptr)
    return false;
  // The chain is newest first and the oldest is told first; each notifier is held while the
  // chain is told, so one that unlinks itself meanwhile stays valid.
  std::vector<TRef<TNotifyItem>> chain;
  for (TNotifyItem* n = head; n; n = n->Next) chain.emplace_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Notify(after, id, param);
  return true;
}

}  // namespace kyv
