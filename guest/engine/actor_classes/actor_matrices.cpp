// The base actor's matrix code: entries inside the inverse-rotation matrix routine
// (matrix4_from_rotator_inverse, guest 0x4ecb0, translated with the other matrices in
// actor_base.cpp). Both run the routine's tail: its three products and its return. The
// description gives neither the operations decoded from inside the instruction at 0x4ee8c
// nor the step of the tail that 0x4efd8 begins at, so they stop the program naming their
// address.
#include "runtime/kit/kit.h"

// A decode from inside an instruction that then runs the three products and the return.
GUEST_UNTRANSLATED_ENTRY(0x4ee8c, matrix4_from_rotator_inverse_4ee8c);
// A continuation of the tail.
GUEST_UNTRANSLATED_ENTRY(0x4efd8, matrix4_from_rotator_inverse_4efd8);
