// The base actor's matrix code: entries inside the inverse-rotation matrix routine
// (matrix4_from_rotator_inverse, guest 0x4ecb0). Both run the routine's tail over the
// temporaries and saved registers of its own frame, which only the routine's translation
// lays out; until it is here they stop the program naming their address.
#include "runtime/kit/kit.h"

// A decode from inside an instruction that then runs the three products and the return.
GUEST_UNTRANSLATED_ENTRY(0x4ee8c, matrix4_from_rotator_inverse_4ee8c);
// A continuation of the tail.
GUEST_UNTRANSLATED_ENTRY(0x4efd8, matrix4_from_rotator_inverse_4efd8);
