// The transition factory: an effect description and its option lists become a ready transition
// filter, set up for a target rectangle.
#pragma once

#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/kvTypes.h"

namespace kyv {

// Plays a custom effect (code 12) as a whole effect slide; installed by the show document at
// start-up. context is the slide whose transition is built. The result carries one reference.
using TCustomTransitionHook = TRef<TDrawFilter> (*)(TRefObject* context, TRefObject* customEffect);
extern TCustomTransitionHook CustomTransitionHook;

// The filter the effect's code and options select, not yet set up; nil when the code's row finds
// no option chosen. context is handed to the custom hook unchanged.
TRef<TDrawFilter> CreateTransitionFilter(TSize size, const TKyvEffect* effect, TRefObject* context);

// CreateTransitionFilter for the rectangle's size, then Setup with the duration and a soft edge of
// the rectangle's width × smoothness. Nil for a nil effect or when no filter results.
TRef<TDrawFilter> MakeTransitionFilter(const TRect& rect, const TKyvEffect* effect, double duration,
                                       double smoothness, TRefObject* context);

}  // namespace kyv
