// The executable's entry: ProgramMain runs on a thread with a 64 MiB stack,
// because the host stack mirrors the guest call stack.
#include <pthread.h>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "program/startup.h"

namespace {
struct MainArgs {
    int argc;
    char** argv;
};

void* MainThread(void* p) {
    auto* args = static_cast<MainArgs*>(p);
    ExitProcessNow(ProgramMain(args->argc, args->argv));
}
}  // namespace

int main(int argc, char** argv) {
    static MainArgs args{argc, argv};
    if (!StartHostThread(MainThread, &args, kGuestThreadStackBytes)) FatalError("cannot start the main thread");
    // The process lives on in its other threads; its exit code is set by whoever ends it.
    pthread_exit(nullptr);
}
