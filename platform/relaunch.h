// Running this executable again as a child process, tied to this one's life.
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

// Starts /proc/self/exe with this process's command line and the given
// environment ("NAME=value" texts, built before this call: nothing is prepared
// after the fork). Standard input, output and error are shared; every other
// descriptor is closed on exec; the child is killed when the calling thread
// ends (PR_SET_PDEATHSIG), so the calling thread must be the one that waits.
// Returns the child's pid, or -errno when the fork or the exec failed.
pid_t StartRelaunchedChild(const std::vector<std::string>& environment);
// Waits for the child and ends this process with its exit code (128 + the
// signal number when a signal ended it).
[[noreturn]] void WaitForChildAndExit(pid_t child);
