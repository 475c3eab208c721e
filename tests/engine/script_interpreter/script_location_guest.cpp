// A test funclet over the script-location helper, at an address of its own.
#include "guest/engine/script_interpreter/script_location.h"

GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

GUEST_FUNCTION(0x7e100, test_script_location_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x22f518, {0x7e10f, 0x7e120, 0x7e130, 0x7e140, 0x7e150}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
