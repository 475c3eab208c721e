// The guest runtime's float-to-integer conversion (crt_ftol, guest 0x18e9bc) for the tests
// that stand it in with a fake: st(0) popped and converted toward zero to a 64-bit integer in
// edx:eax, whatever the control word's rounding; a NaN or a value past the 64-bit range gives
// the x87's integer indefinite, 0x8000000000000000 (eax 0). No stack arguments, a plain ret.
// Built on the kit's own conversion, so that no value a test converts is undefined on the
// host; the C runtime's tests compare it with the translated routine.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"
#include "runtime/kit/kit.h"

// What the conversion leaves in edx:eax for v.
inline uint64_t RuntimeFtolResult(double v) {
    GuestContext truncating{};
    truncating.fpu_control = 0x0F7F;  // the rounding toward zero the routine sets
    return guest::FpuToInt64(&truncating, v);
}

// The conversion as a fake (`Fake(0x18e9bc, RuntimeFtol)`): pops st(0) and the return address
// and leaves the result in edx:eax, every other register as it was. Returns the value it
// popped, for a fake that records what it converted.
inline double RuntimeFtol(GuestContext* c) {
    const double v = guest::FpuPop(c);
    const uint64_t r = RuntimeFtolResult(v);
    c->eax = static_cast<uint32_t>(r);
    c->edx = static_cast<uint32_t>(r >> 32);
    c->esp += 4;
    return v;
}
