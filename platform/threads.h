// Host threads with the deep stacks that translated code needs (one host frame per guest call).
#pragma once
#include <cstddef>

constexpr size_t kGuestThreadStackBytes = 64ull << 20;

// Starts a detached thread running fn(arg) with the given stack size; false when refused.
bool StartHostThread(void* (*fn)(void*), void* arg, size_t stack_bytes);
// Ends the calling thread without ending the process.
[[noreturn]] void ExitHostThread();
