// A fake of the guest runtime's float-to-integer conversion (0x18e9bc) for the main loop's
// tests: it truncates the x87 top to 64 bits in edx:eax, the integer indefinite for a NaN or
// a value past the range, as the runtime does, and pops its return address.
#pragma once

#include "runtime/kit/kit.h"

namespace main_loop_test {

inline void RuntimeFtol(GuestContext* c) {
    const uint16_t saved = c->fpu_control;
    c->fpu_control = saved | 0x0C00;
    const uint64_t v = guest::FpuToInt64(c, guest::FpuPop(c));
    c->fpu_control = saved;
    c->eax = static_cast<uint32_t>(v);
    c->edx = static_cast<uint32_t>(v >> 32);
    c->esp += 4;
}

}  // namespace main_loop_test
