// Stand-ins for functions of the kernel core that the file code calls, until that
// module is part of the runtime library. The event stand-in records what it signalled.
#include "kernel/dispatcher_objects.h"
#include "kernel/kernel_exports.h"

extern uint32_t last_signalled_event_object;
uint32_t last_signalled_event_object = 0;

int32_t SignalEventObject(uint32_t object) {
    last_signalled_event_object = object;
    return 0;
}

void RegisterKernelFunction(uint32_t, KernelFunction) {}
