// Guard funclets of the scene renderer's second source file (guest 0x163130 up to 0x168b3f),
// its name routines and its two empty routines. Each guarded routine's text catch throws the
// caught text again; its catch-all adds the routine's name to the error history and rethrows
// what is in flight. The routines' bodies live with their own code; their frame handlers
// reach these through the exception data of the game image.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace view_render;
constexpr uint32_t kFileCNameText = 0x25e264;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x163130, file_c_name_text) { FileNameText(ctx, kFileCNameText); }
GUEST_FUNCTION(0x163140, file_c_name_matches) { FileNameMatches(ctx, 0x163140, kFileCNameText); }
// Four and five stack arguments, removed; nothing else.
GUEST_FUNCTION(0x163180, file_c_empty_method_16) { return Ret(ctx, 16); }
GUEST_FUNCTION(0x163190, file_c_empty_method_20) { return Ret(ctx, 20); }

GUEST_RETHROW_FUNCLET(0x163766, view_draw_tile_at_point_rethrow_funclet, -36, -32, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16377a, view_draw_tile_at_point_unwind_funclet, 0x25e294);
GUEST_RETHROW_FUNCLET(0x163cc3, view_frame_collect_actors_rethrow_funclet, -36, -32, eax, ecx);
GUEST_UNWIND_FUNCLET(0x163cd7, view_frame_collect_actors_unwind_funclet, 0x25e318);
// actor_draw_in_view's four guards: the first three pairs jump into the last pair's code
// (each rethrow into its throw call, each name funclet into its push of the format), so their
// throws return where the last pair's do, each with its own slots and name. The one-line
// form's length check does not hold for such a pair.
GUEST_FUNCTION(0x165a51, actor_draw_in_view_rethrow_funclet_165a51) {
    ctx->eax = Read32(ctx->ebp - 72);
    GuardRethrowFromLoad<0x165a51, -56, &GuestContext::eax, &GuestContext::ecx, 0x166204>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x165a65, actor_draw_in_view_unwind_funclet_165a65) {
    GuardUnwindIntoTail(ctx, 0x25e3e8, 0x166204, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x165d71, actor_draw_in_view_rethrow_funclet_165d71) {
    ctx->eax = Read32(ctx->ebp - 72);
    GuardRethrowFromLoad<0x165d71, -60, &GuestContext::eax, &GuestContext::ecx, 0x166204>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x165d85, actor_draw_in_view_unwind_funclet_165d85) {
    GuardUnwindIntoTail(ctx, 0x25e3d4, 0x166204, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x1661d8, actor_draw_in_view_rethrow_funclet_1661d8) {
    ctx->eax = Read32(ctx->ebp - 72);
    GuardRethrowFromLoad<0x1661d8, -64, &GuestContext::eax, &GuestContext::ecx, 0x166204>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x1661e9, actor_draw_in_view_unwind_funclet_1661e9) {
    GuardUnwindIntoTail(ctx, 0x25e3b4, 0x166204, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x1661f0, actor_draw_in_view_rethrow_funclet_1661f0, -76, -68, eax, ecx);
GUEST_UNWIND_FUNCLET(0x166204, actor_draw_in_view_unwind_funclet_166204, 0x25e380);
GUEST_RETHROW_FUNCLET(0x1662e9, actor_draw_prepare_and_run_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1662fd, actor_draw_prepare_and_run_unwind_funclet, 0x25e400);
GUEST_RETHROW_FUNCLET(0x166e2e, view_frame_actor_pass_rethrow_funclet, -48, -44, eax, ecx);
GUEST_UNWIND_FUNCLET(0x166e42, view_frame_actor_pass_unwind_funclet, 0x25e430);
GUEST_RETHROW_FUNCLET(0x16776d, mesh_section_draw_rethrow_funclet, -64, -44, eax, ecx);
GUEST_UNWIND_FUNCLET(0x167781, mesh_section_draw_unwind_funclet, 0x25e460);
GUEST_RETHROW_FUNCLET(0x167da4, mesh_section_draw_sorted_rethrow_funclet, -84, -64, eax, ecx);
GUEST_UNWIND_FUNCLET(0x167db8, mesh_section_draw_sorted_unwind_funclet, 0x25e478);
GUEST_RETHROW_FUNCLET(0x168b07, actor_mesh_draw_in_view_rethrow_funclet, -272, -136, eax, ecx, 0x168b24);
GUEST_UNWIND_FUNCLET(0x168b24, actor_mesh_draw_in_view_unwind_funclet, 0x25e49c);
