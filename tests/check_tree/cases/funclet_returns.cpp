// Planted faults of the return-address check on catch funclets: a funclet's calls return
// inside its own bytes (its entry up to the next row that is not its own secondary entry),
// not merely inside its routine's family; a short funclet that runs a sibling's shared
// tail returns where the sibling's own calls return.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x8400, error_history_append_unwind);

namespace guest {
namespace {
// The name funclet at 0x80c0 holds the shared tail: its calls return at +0xf and +0x1b.
constexpr uint32_t kTail = 0x80c0;

[[noreturn]] void NamePieceInTail(GuestContext* ctx, uint32_t name_text) {
    GuardUnwindInSharedTail(ctx, kTail, name_text, error_history_append_unwind, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

// tree-check funclet-without-guard: only the funclets matter here
GUEST_FUNCTION(0x8000, guarded) { return Ret(ctx); }
// Plain funclets of the full lengths pass.
GUEST_RETHROW_FUNCLET(0x8040, guarded_rethrow_funclet_8040, -24, -20, eax, ecx);
// 10 bytes up to the next rethrow: the plain name form's calls return inside the rethrow.
GUEST_UNWIND_FUNCLET(0x8054, guarded_unwind_funclet_8054, 0x9a54);  // expect: return-address
GUEST_RETHROW_FUNCLET(0x805e, guarded_rethrow_funclet_805e, -24, -20, eax, ecx);
// A 7-byte piece that jumps into the shared tail passes.
GUEST_FUNCTION(0x8072, guarded_unwind_funclet_8072) { NamePieceInTail(ctx, 0x9a72); }
// A 17-byte rethrow whose throw returns at its end, with a secondary entry at its throw
// call that returns there too.
GUEST_RETHROW_FUNCLET(0x8079, guarded_rethrow_funclet_8079, -24, -20, eax, ecx, 0x808a);
GUEST_ENTRY(0x8085, guarded_rethrow_funclet_8079_8085) {
    Call(ctx, 0x808a, guest_cxx_throw);
    Unreachable(ctx, 0x808a);
}
// A piece whose first call returns inside the tail's bytes, but not where the tail's own
// call returns.
GUEST_FUNCTION(0x808a, guarded_unwind_funclet_808a) {
    GuardAppendName(ctx, 0x80c1, 0x9a8a, error_history_append_unwind);  // expect: return-address
    GuardRethrowInFlight(ctx, kTail + 0x1B, guest_cxx_throw);
}
// A secondary entry of the routine written with the kit's name form is a funclet too: 24
// bytes, so the form's rethrow returns inside the next funclet.
GUEST_FUNCTION(0x8094, guarded_8094) {
    GuardUnwindFunclet<0x8094, 0x9a94>(ctx, error_history_append_unwind, guest_cxx_throw);  // expect: return-address
}
GUEST_RETHROW_FUNCLET(0x80ac, guarded_rethrow_funclet_80ac, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x80c0, guarded_unwind_funclet_80c0, 0x9ac0);
GUEST_RETHROW_FUNCLET(0x80db, guarded_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x80ef, guarded_unwind_funclet, 0x9aef);
// tree-check funclet-without-guard: only the funclets matter here
GUEST_FUNCTION(0x8110, guarded_b) { return Ret(ctx); }
// An untranslated entry of the routine inside a name funclet, and a secondary entry of the
// routine at its throw call that makes the call itself: the funclet's calls return inside
// its bytes.
GUEST_UNWIND_FUNCLET(0x8120, guarded_b_unwind_funclet_8120, 0x9b20);
GUEST_UNTRANSLATED_ENTRY(0x8128, guarded_b_8128);
GUEST_ENTRY(0x8136, guarded_b_8136) {
    Call(ctx, 0x813b, guest_cxx_throw);
    Unreachable(ctx, 0x813b);
}
// A secondary entry of the routine whose own code makes no such call ends the funclet.
GUEST_UNWIND_FUNCLET(0x8150, guarded_b_unwind_funclet, 0x9b50);  // expect: return-address
GUEST_ENTRY(0x8160, guarded_b_8160) { return Ret(ctx); }
GUEST_FUNCTION(0x8200, after_guarded) { return Ret(ctx); }
