// The height-grid file's destructor of a record's byte array at +4 (the mesh object's mask
// entries and the grid's 16-byte mask records have that shape).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);

// this-call on the record: a jump to the byte array's destructor with ecx = record + 4.
GUEST_FUNCTION(0x104cf0, entry_byte_array_destroy) {
    ctx->ecx += 4;
    return TailCall(ctx, dyn_array_destroy_elem1);
}
