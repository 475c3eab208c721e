// The dispatch entry of a guest routine that nothing describes and whose callers rely on
// no result: it calls LogSkippedRoutine with its own address and returns as the routine's
// convention has it, leaving memory and the registers as they are.
#pragma once
#include <cstdint>

// Logs "dispatch: skipped guest routine <address>, ..." the first time an address is
// given, and nothing after that.
void LogSkippedRoutine(uint32_t address);
