// The notifier chain of a post queue (owner thread only) and the silent-data marker.
#pragma once

#include <cstdint>

#include "ui/events/qxEventList.h"

namespace kyv {

// A posted parameter of this class reaches the handlers, but no notifier hears of the event.
class TSilentData : public TRefObject {};

// Taken by every link; the first link of the run gets 1. Owner thread only.
extern std::int32_t NotifierCounter;

// Makes the notifier the chain's head (it takes no reference) and gives it the next index.
void LinkNotifier(TNotifyItem* notifier, TNotifyItem*& head);
// False when the notifier is not in the chain.
bool UnlinkNotifier(TNotifyItem* notifier, TNotifyItem*& head);
// Tells the chain from the given notifier on, oldest first. False, telling nobody, for an
// empty chain or a silent parameter. Only a parameter that is an object (a posted event's) is
// looked at for the silent marker; a sent event's parameter may be any value.
bool NotifyAll(TNotifyItem* head, bool after, std::int32_t id, std::intptr_t param,
               bool paramIsObject = true);

}  // namespace kyv
