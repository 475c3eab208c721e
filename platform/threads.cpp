#include "platform/threads.h"

#include <pthread.h>

#include "platform/host_faults.h"

namespace {
struct ThreadStart {
    void* (*fn)(void*);
    void* arg;
};

// Every thread gets its own alternate signal stack, so that a fault on a
// thread whose own stack is exhausted can still be reported.
void* ThreadTrampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    EnsureAltSignalStack();
    return start.fn(start.arg);
}
}  // namespace

bool StartHostThread(void* (*fn)(void*), void* arg, size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* start = new ThreadStart{fn, arg};
    int rc = pthread_create(&thread, &attr, ThreadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete start;
    return rc == 0;
}

void ExitHostThread() { pthread_exit(nullptr); }
