// The end signals: SIGINT, SIGTERM and SIGHUP end the program the way closing its windows does.
#pragma once

namespace win {

// Takes over the end signals for the whole run; SIGINT and SIGHUP that the program was started
// ignoring (a shell's background job, nohup) stay ignored. A program calls it first thing in
// main, before anything slow, so that a signal at any moment of the start finds this handling
// or the signal's own default, and before anything could change what it was started with; the
// window layer calls it too when it starts, for programs that did not. Idempotent.
void WatchEndSignals();

// Whether an end signal has asked the program to close: what closes from then on was not closed
// by a person.
bool EndSignalArrived();

// Ends the process with the code, or, after an end signal asked the program to close, by that
// signal, so that whoever started the program (a shell, a supervisor) sees why it ended.
[[noreturn]] void EndProcess(int code);

}  // namespace win
