// The screen's pixels per logical inch. The text subsystem's font services use the same
// helper; it lives here so that the screen services below the text subsystem can reach it.
#pragma once

#include <cstdint>

namespace kyv {

// LOGPIXELSX and LOGPIXELSY of the screen's device context; the flag is not used. No result
// and no failure report: the values stay as they come (0 when the context cannot be had).
void GetScreenDpi(std::int32_t& horizontal, std::int32_t& vertical, bool unused);

}  // namespace kyv
