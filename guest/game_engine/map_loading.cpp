// The engine object's map loading: the catch block of the level load, the early return
// it resumes at, and the guard handler entries inside the routine's code.
//
// The routine's frame (typed-frame form, kit: kHostFrameHandler): ebp-4 try state,
// ebp-12 saved chain head, ebp-16 saved esp, ebp-20 the engine object, ebp-36 the caught
// text, ebp-76 the wide string the engine fills with the option object's text; the
// arguments at ebp+8 (URL), ebp+12, ebp+16 (travel map) and ebp+20 (error text out).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x314b0, localize_in_section_a_wide);
GUEST_EXTERN(0x3a3b0, objects_end_load);

namespace guest {
namespace {
constexpr int32_t kEngineSlot = -20, kCaughtTextSlot = -36, kOptionTextSlot = -76;
constexpr uint32_t kErrorTextArgument = 20;
constexpr uint32_t kEngineShowMessageSlot = 160 / 4;  // (title, text, seconds)
constexpr uint32_t kLoadFailedKey = 0x24ade8, kCorePackageText = 0x229908;
constexpr uint32_t kMessageSeconds = 0x40C00000;  // 6.0f, the instruction's immediate
constexpr uint32_t kEarlyReturn = 0x9cc02;

uint32_t Local(const GuestContext* ctx, int32_t slot) { return ctx->ebp + static_cast<uint32_t>(slot); }

// The routine's early return (the option object refused, or the level failed to load):
// free the option text, restore the chain head, give 0 and pop the four arguments.
void ReturnNothing(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, wide_string_destroy, Local(ctx, kOptionTextSlot));
    ctx->eax = 0;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// Continuation of the level load's catch block: the early return.
GUEST_ENTRY(0x9cc02, engine_load_map_9cc02) {
    ReturnNothing(ctx, 0x9cc0a);
    return Ret(ctx, 16);
}

// Catch block of the level load (a thrown text, in ebp-36): end the load, give the text
// as the error text, show it under the localised title for six seconds and resume at the
// early return.
GUEST_ENTRY(0x9f51d, engine_load_map_9f51d) {
    Call(ctx, 0x9f522, objects_end_load);
    const uint32_t text = Read32(Local(ctx, kCaughtTextSlot));
    CallThiscall(ctx, 0x9f52e, wide_string_assign_text, Read32(ctx->ebp + kErrorTextArgument), text);
    CallCdecl(ctx, 0x9f53f, localize_in_section_a_wide, kLoadFailedKey, kCorePackageText, 0u);
    const uint32_t engine = Read32(Local(ctx, kEngineSlot));
    CallThiscall(ctx, 0x9f557, VirtualTarget(engine, kEngineShowMessageSlot), engine, ctx->eax,
                 Read32(Local(ctx, kCaughtTextSlot)), kMessageSeconds);
    ctx->eax = kEarlyReturn;
    return Ret(ctx);
}

// Guard handler pairs of the routine's guard blocks (package list linking, a viewport's
// model data, its model lists and actor, the old package's save, the object204 pass, the
// option object call, the second object204 pass, the client viewport loop and eleven
// further blocks), and the second half of the first object204 pass's unwind member. The
// routine's guards are host guards, so nothing reaches these entries; their catch and
// throw slots are not known.
GUEST_UNTRANSLATED_ENTRY(0x9ce43, engine_load_map_rethrow_funclet_9ce43);
GUEST_UNTRANSLATED_ENTRY(0x9ce57, engine_load_map_unwind_funclet_9ce57);
GUEST_UNTRANSLATED_ENTRY(0x9cfd8, engine_load_map_rethrow_funclet_9cfd8);
GUEST_UNTRANSLATED_ENTRY(0x9cff2, engine_load_map_unwind_funclet_9cff2);
GUEST_UNTRANSLATED_ENTRY(0x9d078, engine_load_map_rethrow_funclet_9d078);
GUEST_UNTRANSLATED_ENTRY(0x9d092, engine_load_map_unwind_funclet_9d092);
GUEST_UNTRANSLATED_ENTRY(0x9d179, engine_load_map_rethrow_funclet_9d179);
GUEST_UNTRANSLATED_ENTRY(0x9d193, engine_load_map_unwind_funclet_9d193);
GUEST_UNTRANSLATED_ENTRY(0x9dcc0, engine_load_map_rethrow_funclet_9dcc0);
GUEST_UNTRANSLATED_ENTRY(0x9dcda, engine_load_map_unwind_funclet_9dcda);
GUEST_UNTRANSLATED_ENTRY(0x9dcf8, engine_load_map_unwind_funclet_9dcf8);
GUEST_UNTRANSLATED_ENTRY(0x9dead, engine_load_map_rethrow_funclet_9dead);
GUEST_UNTRANSLATED_ENTRY(0x9dec1, engine_load_map_unwind_funclet_9dec1);
GUEST_UNTRANSLATED_ENTRY(0x9e700, engine_load_map_rethrow_funclet_9e700);
GUEST_UNTRANSLATED_ENTRY(0x9e71a, engine_load_map_unwind_funclet_9e71a);
GUEST_UNTRANSLATED_ENTRY(0x9f248, engine_load_map_rethrow_funclet_9f248);
GUEST_UNTRANSLATED_ENTRY(0x9f25c, engine_load_map_unwind_funclet_9f25c);
GUEST_UNTRANSLATED_ENTRY(0x9f3f4, engine_load_map_rethrow_funclet_9f3f4);
GUEST_UNTRANSLATED_ENTRY(0x9f40e, engine_load_map_unwind_funclet_9f40e);
GUEST_UNTRANSLATED_ENTRY(0x9f418, engine_load_map_rethrow_funclet_9f418);
GUEST_UNTRANSLATED_ENTRY(0x9f42c, engine_load_map_unwind_funclet_9f42c);
GUEST_UNTRANSLATED_ENTRY(0x9f436, engine_load_map_rethrow_funclet_9f436);
GUEST_UNTRANSLATED_ENTRY(0x9f44a, engine_load_map_unwind_funclet_9f44a);
GUEST_UNTRANSLATED_ENTRY(0x9f454, engine_load_map_rethrow_funclet_9f454);
GUEST_UNTRANSLATED_ENTRY(0x9f46e, engine_load_map_unwind_funclet_9f46e);
GUEST_UNTRANSLATED_ENTRY(0x9f478, engine_load_map_rethrow_funclet_9f478);
GUEST_UNTRANSLATED_ENTRY(0x9f492, engine_load_map_unwind_funclet_9f492);
GUEST_UNTRANSLATED_ENTRY(0x9f49c, engine_load_map_rethrow_funclet_9f49c);
GUEST_UNTRANSLATED_ENTRY(0x9f4b6, engine_load_map_unwind_funclet_9f4b6);
GUEST_UNTRANSLATED_ENTRY(0x9f4c0, engine_load_map_rethrow_funclet_9f4c0);
GUEST_UNTRANSLATED_ENTRY(0x9f4da, engine_load_map_unwind_funclet_9f4da);
GUEST_UNTRANSLATED_ENTRY(0x9f4e4, engine_load_map_rethrow_funclet_9f4e4);
GUEST_UNTRANSLATED_ENTRY(0x9f4f8, engine_load_map_unwind_funclet_9f4f8);
GUEST_UNTRANSLATED_ENTRY(0x9f502, engine_load_map_rethrow_funclet_9f502);
GUEST_UNTRANSLATED_ENTRY(0x9f516, engine_load_map_unwind_funclet_9f516);
GUEST_UNTRANSLATED_ENTRY(0x9f55f, engine_load_map_rethrow_funclet_9f55f);
GUEST_UNTRANSLATED_ENTRY(0x9f570, engine_load_map_unwind_funclet_9f570);
GUEST_UNTRANSLATED_ENTRY(0x9f577, engine_load_map_rethrow_funclet_9f577);
GUEST_UNTRANSLATED_ENTRY(0x9f58e, engine_load_map_unwind_funclet_9f58e);
