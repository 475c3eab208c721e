#include "kernel/interrupts.h"

#include "kernel/run_lock.h"

std::atomic<uint32_t> InterruptLines{0};

void SetInterruptLine(uint32_t line, bool raised) {
    uint32_t bit = 1u << (line % 32);
    if (raised) {
        uint32_t before = InterruptLines.fetch_or(bit);
        if (!(before & bit)) SignalStateChanged();
    } else {
        InterruptLines.fetch_and(~bit);
    }
}
