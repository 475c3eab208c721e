// The effect-image key generator: a 64-bit linear-feedback shift register whose state is
// the library's global at 0x1ee808 (low dword first).
//
//   dsound_lfsr_step (seed low, seed high, byte count, destination), stdcall, ret 16:
//     a zero seed continues from the global state, any other seed replaces it; one step
//     shifts the state right by one bit and enters at bit 63 the XOR of the old bit 63 and
//     three fixed bits of the low dword; the state goes back to the global, and the first
//     `byte count` bytes of it (whole dwords, then bytes) are copied to the destination.
//   dsound_lfsr_derive_key (destination of 8 bytes), stdcall, ret 4: one step seeded with
//     a fixed 64-bit constant, then 80 steps copying the whole state to the destination.
//
// Two values are unknown here: the 64-bit seed and the positions of the three feedback
// bits. They must be those the game's effect images were scrambled with, and nothing in
// this program recovers them, so both routines stop the program naming their address
// until the values are known. The descrambling loop itself is in image_descrambler.cpp.
#include "runtime/kit/kit.h"

GUEST_UNTRANSLATED_ENTRY(0x1ea2cb, dsound_lfsr_step);
GUEST_UNTRANSLATED_ENTRY(0x1ea344, dsound_lfsr_derive_key);
