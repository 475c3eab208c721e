// The catch continuations of the sixteen guarded routines of the 2,556-byte actor's source
// file (steering, move steps, facing tests, natives and a poll): for each, the rethrow of a
// caught text and the name line. The routines that are script natives add their script
// position (the frame argument at ebp+8) after the name. Each pair lies 0x14 apart and its
// slots within 128 bytes of the routine's ebp, so every throw returns at the kit's
// addresses. The catch slots and names are the image's; the rethrow holds the caught text
// in eax and the throw slot's address in ecx.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36be0, object_full_name);

namespace guest {
namespace {
constexpr int32_t kFrameArgument = 8;  // a native's script frame, its first stack argument

template <uint32_t Entry, uint32_t NameText>
[[noreturn]] void ScriptFunclet(GuestContext* ctx) {
    GuardUnwindScriptFunclet<Entry, NameText, kFrameArgument>(ctx, object_full_name, error_history_append_unwind,
                                                              guest_cxx_throw);
}
}  // namespace
}  // namespace guest

GUEST_RETHROW_FUNCLET(0x136160, actor2556_steer_to_point_rethrow_funclet, -44, -40, eax, ecx);
GUEST_UNWIND_FUNCLET(0x136174, actor2556_steer_to_point_unwind_funclet, 0x259298);
GUEST_RETHROW_FUNCLET(0x13672c, actor2556_step_toward_point_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x136740, actor2556_step_toward_point_unwind_funclet, 0x259328);
GUEST_RETHROW_FUNCLET(0x1368ae, actor2556_is_facing_point_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1368c2, actor2556_is_facing_point_unwind_funclet, 0x25934c);
GUEST_RETHROW_FUNCLET(0x136986, actor2556_check_actor_with_yaw_offset_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13699a, actor2556_check_actor_with_yaw_offset_unwind_funclet, 0x259380);
GUEST_RETHROW_FUNCLET(0x136b64, native_for_each_actor2480_with_name_rethrow_funclet, -40, -36, eax, ecx);
GUEST_FUNCTION(0x136b78, native_for_each_actor2480_with_name_unwind_funclet) { ScriptFunclet<0x136b78, 0x2593b4>(ctx); }
GUEST_RETHROW_FUNCLET(0x136c50, native_set_object_flag_08000000_rethrow_funclet, -28, -24, eax, ecx);
GUEST_FUNCTION(0x136c64, native_set_object_flag_08000000_unwind_funclet) { ScriptFunclet<0x136c64, 0x2593f0>(ctx); }
GUEST_RETHROW_FUNCLET(0x136d65, native_toggle_name_flag_1000_rethrow_funclet, -28, -24, eax, ecx);
GUEST_FUNCTION(0x136d79, native_toggle_name_flag_1000_unwind_funclet) { ScriptFunclet<0x136d79, 0x259438>(ctx); }
GUEST_RETHROW_FUNCLET(0x136e98, actor2556_native_attach_object_rethrow_funclet, -28, -24, eax, ecx);
GUEST_FUNCTION(0x136eac, actor2556_native_attach_object_unwind_funclet) { ScriptFunclet<0x136eac, 0x25946c>(ctx); }
GUEST_RETHROW_FUNCLET(0x137034, actor2556_native_detach_object_rethrow_funclet, -28, -24, eax, ecx);
GUEST_FUNCTION(0x137048, actor2556_native_detach_object_unwind_funclet) { ScriptFunclet<0x137048, 0x2594dc>(ctx); }
GUEST_RETHROW_FUNCLET(0x137123, actor2556_native_detach_all_objects_rethrow_funclet, -24, -20, eax, ecx);
GUEST_FUNCTION(0x137137, actor2556_native_detach_all_objects_unwind_funclet) { ScriptFunclet<0x137137, 0x259614>(ctx); }
GUEST_RETHROW_FUNCLET(0x13737c, native_random_direction_in_cone_rethrow_funclet, -68, -48, eax, ecx);
GUEST_FUNCTION(0x137390, native_random_direction_in_cone_unwind_funclet) { ScriptFunclet<0x137390, 0x259650>(ctx); }
GUEST_RETHROW_FUNCLET(0x137518, native_get_state_label_latent_rethrow_funclet, -44, -40, eax, ecx);
GUEST_FUNCTION(0x13752c, native_get_state_label_latent_unwind_funclet) { ScriptFunclet<0x13752c, 0x259690>(ctx); }
GUEST_RETHROW_FUNCLET(0x13763a, actor2556_native_move_to_point_671_rethrow_funclet, -24, -20, eax, ecx);
GUEST_FUNCTION(0x13764e, actor2556_native_move_to_point_671_unwind_funclet) { ScriptFunclet<0x13764e, 0x2596d0>(ctx); }
GUEST_RETHROW_FUNCLET(0x13780a, actor2556_poll_move_671_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13781e, actor2556_poll_move_671_unwind_funclet, 0x259708);
GUEST_RETHROW_FUNCLET(0x137d23, actor2556_native_move_to_actor_675_rethrow_funclet, -52, -48, eax, ecx);
GUEST_FUNCTION(0x137d37, actor2556_native_move_to_actor_675_unwind_funclet) { ScriptFunclet<0x137d37, 0x259748>(ctx); }
GUEST_RETHROW_FUNCLET(0x1385ef, actor2556_native_maneuver_677_rethrow_funclet, -44, -40, eax, ecx);
GUEST_FUNCTION(0x138603, actor2556_native_maneuver_677_unwind_funclet) { ScriptFunclet<0x138603, 0x259790>(ctx); }
