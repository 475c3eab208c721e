// Guard catch funclets of the routines at guest 0x1a000-0x1af9f. The routines'
// bodies live with their own code; the frame handler reaches these through the
// exception-handling data of the game image.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

GUEST_RETHROW_FUNCLET(0x1a0e3, package_index_entry_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1a0f7, package_index_entry_serialize_unwind_funclet, 0x22ede0);
GUEST_RETHROW_FUNCLET(0x1a173, error_device_message_a_rethrow_funclet, -0x18, -0x14, ecx, edx);
GUEST_UNWIND_FUNCLET(0x1a187, error_device_message_a_unwind_funclet, 0x22ee00);
GUEST_RETHROW_FUNCLET(0x1a203, error_device_message_b_rethrow_funclet, -0x18, -0x14, ecx, edx);
GUEST_UNWIND_FUNCLET(0x1a217, error_device_message_b_unwind_funclet, 0x22ee98);
GUEST_RETHROW_FUNCLET(0x1a46a, package_index_table_serialize_name_rethrow_funclet, -0x1c, -0x18, edx, eax);
GUEST_UNWIND_FUNCLET(0x1a47e, package_index_table_serialize_name_unwind_funclet, 0x22ef28);
GUEST_RETHROW_FUNCLET(0x1a560, package_index_table_object_at_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1a574, package_index_table_object_at_unwind_funclet, 0x22ef60);
GUEST_RETHROW_FUNCLET(0x1a991, package_index_entry_construct_rethrow_funclet, 8, -0x14, eax, ecx);
GUEST_RETHROW_FUNCLET(0x1aae7, package_index_table_add_linker_rethrow_funclet, -0x20, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1aafb, package_index_table_add_linker_unwind_funclet, 0x22efcc);
GUEST_RETHROW_FUNCLET(0x1ae11, object_map_pairs_serialize_rethrow_funclet, -0x18, -0x14, edx, eax);
GUEST_UNWIND_FUNCLET(0x1ae25, object_map_pairs_serialize_unwind_funclet, 0x22effc);
GUEST_RETHROW_FUNCLET(0x1af5e, object_map_pairs_serialize_keys_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1af72, object_map_pairs_serialize_keys_unwind_funclet, 0x22f010);

// The name funclet of package_index_entry_construct rethrows with ebx = 0 pushed in
// place of the literal 0; the tail keeps its length, so the throw returns where the
// other name funclets' throws do (entry + 0x1b).
GUEST_FUNCTION(0x1a9a5, package_index_entry_construct_unwind_funclet) {
    GuardAppendName(ctx, 0x1a9a5, 0x22ef94, error_history_append_unwind);
    ctx->ebx = 0;
    ctx->esp += 4;
    SetStack(ctx, 0, ctx->ebx);
    Push(ctx, ctx->ebx);
    Call(ctx, 0x1a9c0, guest_cxx_throw);
    Unreachable(ctx, 0x1a9c0);
}

// Funclet 1 of object_map_pairs_serialize after its load of the caught value into edx.
GUEST_ENTRY(0x1ae14, object_map_pairs_serialize_rethrow_funclet_1ae14) {
    GuardRethrowFromLoad<0x1ae11, -0x14, &GuestContext::edx, &GuestContext::eax>(ctx, guest_cxx_throw);
}

// Inside the history call of package_index_table_object_at's name funclet: the bytes
// decode as add [eax], eax, then the funclet's rethrow tail follows.
GUEST_ENTRY(0x1a581, package_index_table_object_at_unwind_funclet_1a581) {
    Write32(ctx->eax, Read32(ctx->eax) + ctx->eax);
    GuardRethrowInFlight(ctx, 0x1a58f, guest_cxx_throw);
}

// Past the end of that funclet: add esp, 12, then back to the host caller with no
// guest return.
GUEST_ENTRY(0x1a5a9, package_index_table_object_at_1a5a9) { ctx->esp += 12; }
