/*
 * Records the first stop signal in an atomic that the job polls.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace {
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
struct sigaction previous_int, previous_term;

void OnStopSignal(int signal) {
    int expected = 0;
    // Succeeds only while caught is 0, so a later, different signal does not replace the first.
    caught.compare_exchange_strong(expected, signal);
}
}  // namespace

void CatchStopSignals() {
    // Cleared before the handlers go in, so a signal arriving right after is not lost.
    caught = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

void ReleaseStopSignals() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

int CaughtStopSignal() { return caught.load(); }

const char* StopSignalName(int signal) { return signal == SIGINT ? "Ctrl+C" : strsignal(signal); }
