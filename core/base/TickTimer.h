// The system's common clock: 64-bit milliseconds since start-up that survive the 49.7-day wrap
// of the 32-bit multimedia timer; and wrappers for sleeping, timer resolution and local time.
#pragma once

#include <cstdint>

#include "platform/os/WinTime.h"

namespace kyv {

// Milliseconds since start-up (animation time, elapsed times, log times). Safe from any thread:
// one wrap of the 32-bit timer is counted once, however many threads see it.
std::int64_t GetMilliseconds();
// GetMilliseconds as a double (the default clock of the play animator).
double ReadMillisecondClock();
// Makes the clock read 0 now. Start-up does it once; tests that replace the millisecond source
// (win::SetMillisecondSource) call it to start from the new source's reading.
void ResetMillisecondClock();
// Unit start-up: the clock starts at 0 (StartCoreUnits runs it).
void TickTimerInitialization();

void TimerSleep(std::uint32_t ms);
void BeginTimerPeriod(std::uint32_t ms);
void EndTimerPeriod(std::uint32_t ms);
void GetLocalSystemTime(win::SYSTEMTIME& time);

}  // namespace kyv
