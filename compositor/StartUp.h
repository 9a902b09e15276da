// The start-up routine of the compositor library: runs once, in dependency order.
#pragma once

namespace kyv {

void StartCompositorUnits();

}  // namespace kyv
