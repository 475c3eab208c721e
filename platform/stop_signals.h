// Ctrl+C (SIGINT) and SIGTERM taken as a request to stop a long job cleanly. The
// first signal is only recorded; the handler then goes back to the default, so a
// second one ends the process at once.
#pragma once

// Starts catching the two signals.
void CatchStopSignals();
// Puts the previous handlers back.
void ReleaseStopSignals();
// The number of the first signal caught since CatchStopSignals, or 0.
int CaughtStopSignal();
// "Ctrl+C" for SIGINT, the system's name for the others.
const char* StopSignalName(int signal);
