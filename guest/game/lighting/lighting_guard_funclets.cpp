// Guard catch funclets of the world geometry and lighting routines (two per guarded section:
// a thrown text thrown again, anything else named in the error history and rethrown). The
// routines' bodies live with their own code; the frame handlers reach these through the
// exception-handling data of the game image. A routine's last pair guards its outermost
// section and takes the plain names; its inner sections' pairs carry their entry.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
// The pairs of an inner section share the call sequence of their routine's last pair: the
// text funclet jumps to the throw call of the last name funclet, and the name funclet pushes
// its name and jumps into the last name funclet's history call. So their calls return where
// that funclet's do: `append_return` after the history call, `throw_return` after the throw.
template <uint32_t Entry, int32_t CatchSlot, int32_t CopySlot, uint32_t ThrowReturn>
[[noreturn]] void InnerSectionRethrow(GuestContext* ctx) {
    ctx->eax = Read32(ctx->ebp + static_cast<uint32_t>(CatchSlot));
    GuardRethrowFromLoad<Entry, CopySlot, &GuestContext::eax, &GuestContext::ecx, ThrowReturn>(ctx, guest_cxx_throw);
}
[[noreturn]] void InnerSectionUnwind(GuestContext* ctx, uint32_t name_text, uint32_t append_return,
                                     uint32_t throw_return) {
    PushArgs(ctx, kGuardNameFormat, name_text);
    Call(ctx, append_return, error_history_append_unwind);
    GuardRethrowInFlight(ctx, throw_return, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

// The text funclets' registers (the caught value in eax, the copy slot's address in ecx) are
// chosen.

// bsp_node_build_vertices (0x143570): two inner sections and its own.
GUEST_FUNCTION(0x143864, bsp_node_build_vertices_rethrow_funclet_143864) {
    InnerSectionRethrow<0x143864, -0x2c, -0x64, 0x143edd>(ctx);
}
GUEST_FUNCTION(0x143878, bsp_node_build_vertices_unwind_funclet_143878) {
    InnerSectionUnwind(ctx, 0x25b160, 0x143ed1, 0x143edd);
}
GUEST_FUNCTION(0x143e93, bsp_node_build_vertices_rethrow_funclet_143e93) {
    InnerSectionRethrow<0x143e93, -0x2c, -0x60, 0x143edd>(ctx);
}
GUEST_FUNCTION(0x143ea4, bsp_node_build_vertices_unwind_funclet_143ea4) {
    InnerSectionUnwind(ctx, 0x25b140, 0x143ed1, 0x143edd);
}
GUEST_RETHROW_FUNCLET(0x143eab, bsp_node_build_vertices_rethrow_funclet, -0x114, -0x68, eax, ecx, 0x143ec2);
GUEST_UNWIND_FUNCLET(0x143ec2, bsp_node_build_vertices_unwind_funclet, 0x25b110);

// light_atlas_pack (0x143ee0) and light_atlas_page_build (0x144390).
GUEST_RETHROW_FUNCLET(0x1441f2, light_atlas_pack_rethrow_funclet, -0x30, -0x2c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x144206, light_atlas_pack_unwind_funclet, 0x25b200);
GUEST_RETHROW_FUNCLET(0x1446bb, light_atlas_page_build_rethrow_funclet, -0x28, -0x24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1446cf, light_atlas_page_build_unwind_funclet, 0x25b254);

// bsp_model_build_buffers (0x144820): seven inner sections and its own.
GUEST_FUNCTION(0x14591c, bsp_model_build_buffers_rethrow_funclet_14591c) {
    InnerSectionRethrow<0x14591c, -0x2c, -0x124, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x145936, bsp_model_build_buffers_unwind_funclet_145936) {
    InnerSectionUnwind(ctx, 0x25b720, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x14644e, bsp_model_build_buffers_rethrow_funclet_14644e) {
    InnerSectionRethrow<0x14644e, -0xa0, -0x10c, 0x146b03>(ctx);
}
// The tail of the funclet before it on its own: the copy slot's address (ecx) pushed above
// the throw information, then the shared throw call.
GUEST_FUNCTION(0x146465, bsp_model_build_buffers_rethrow_funclet_146465) {
    Push(ctx, ctx->ecx);
    Call(ctx, 0x146b03, guest_cxx_throw);
    Unreachable(ctx, 0x146b03);
}
GUEST_FUNCTION(0x14646b, bsp_model_build_buffers_unwind_funclet_14646b) {
    InnerSectionUnwind(ctx, 0x25b688, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x1464dd, bsp_model_build_buffers_rethrow_funclet_1464dd) {
    InnerSectionRethrow<0x1464dd, -0x78, -0x160, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x1464f7, bsp_model_build_buffers_unwind_funclet_1464f7) {
    InnerSectionUnwind(ctx, 0x25b664, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x146a36, bsp_model_build_buffers_rethrow_funclet_146a36) {
    InnerSectionRethrow<0x146a36, -0xa0, -0x118, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x146a53, bsp_model_build_buffers_unwind_funclet_146a53) {
    InnerSectionUnwind(ctx, 0x25b39c, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x146a5d, bsp_model_build_buffers_rethrow_funclet_146a5d) {
    InnerSectionRethrow<0x146a5d, -0x78, -0x138, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x146a77, bsp_model_build_buffers_unwind_funclet_146a77) {
    InnerSectionUnwind(ctx, 0x25b378, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x146a7e, bsp_model_build_buffers_rethrow_funclet_146a7e) {
    InnerSectionRethrow<0x146a7e, -0x78, -0x120, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x146a95, bsp_model_build_buffers_unwind_funclet_146a95) {
    InnerSectionUnwind(ctx, 0x25b358, 0x146af7, 0x146b03);
}
GUEST_FUNCTION(0x146a9c, bsp_model_build_buffers_rethrow_funclet_146a9c) {
    InnerSectionRethrow<0x146a9c, -0x78, -0xe8, 0x146b03>(ctx);
}
GUEST_FUNCTION(0x146ab3, bsp_model_build_buffers_unwind_funclet_146ab3) {
    InnerSectionUnwind(ctx, 0x25b334, 0x146af7, 0x146b03);
}
GUEST_RETHROW_FUNCLET(0x146acb, bsp_model_build_buffers_rethrow_funclet, -0x170, -0xec, eax, ecx, 0x146ae8);
GUEST_UNWIND_FUNCLET(0x146ae8, bsp_model_build_buffers_unwind_funclet, 0x25b2fc);

// The single-section routines from event_log_fixed_line (0x146b10) to light_record_prepare
// (0x14afd0).
GUEST_RETHROW_FUNCLET(0x146b61, event_log_fixed_line_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x146b75, event_log_fixed_line_unwind_funclet, 0x25bcd0);
GUEST_RETHROW_FUNCLET(0x146e6c, saved_mark_pop_and_cache_unlock_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x146e80, saved_mark_pop_and_cache_unlock_unwind_funclet, 0x25bd38);
GUEST_RETHROW_FUNCLET(0x147583, float_tables_init_rethrow_funclet, -0x124, -0x20, eax, ecx, 0x14759a);
GUEST_UNWIND_FUNCLET(0x14759a, float_tables_init_unwind_funclet, 0x25bd70);
GUEST_RETHROW_FUNCLET(0x14a6a4, light_actor_colour_get_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14a6b8, light_actor_colour_get_unwind_funclet, 0x25be5c);
GUEST_RETHROW_FUNCLET(0x14a793, saved_mark_pop_and_unpin_locked_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14a7a7, saved_mark_pop_and_unpin_locked_unwind_funclet, 0x25be8c);
GUEST_RETHROW_FUNCLET(0x14bbd6, light_record_prepare_rethrow_funclet, -0x3c, -0x4c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14bbea, light_record_prepare_unwind_funclet, 0x25bf00);

// light_map_build (0x14bc10): three inner sections and its own.
GUEST_FUNCTION(0x14c399, light_map_build_rethrow_funclet_14c399) {
    InnerSectionRethrow<0x14c399, -0x44, -0x30, 0x14cb06>(ctx);
}
GUEST_FUNCTION(0x14c3ad, light_map_build_unwind_funclet_14c3ad) {
    InnerSectionUnwind(ctx, 0x25bfb0, 0x14cafa, 0x14cb06);
}
GUEST_FUNCTION(0x14c9f2, light_map_build_rethrow_funclet_14c9f2) {
    InnerSectionRethrow<0x14c9f2, -0x44, -0x38, 0x14cb06>(ctx);
}
GUEST_FUNCTION(0x14ca06, light_map_build_unwind_funclet_14ca06) {
    InnerSectionUnwind(ctx, 0x25bf94, 0x14cafa, 0x14cb06);
}
GUEST_FUNCTION(0x14cabf, light_map_build_rethrow_funclet_14cabf) {
    InnerSectionRethrow<0x14cabf, -0x44, -0x3c, 0x14cb06>(ctx);
}
GUEST_FUNCTION(0x14cad0, light_map_build_unwind_funclet_14cad0) {
    InnerSectionUnwind(ctx, 0x25bf78, 0x14cafa, 0x14cb06);
}
GUEST_RETHROW_FUNCLET(0x14cad7, light_map_build_rethrow_funclet, -0x48, -0x40, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14caeb, light_map_build_unwind_funclet, 0x25bf40);

// light_map_build_dynamic (0x14cb10): two inner sections and its own.
GUEST_FUNCTION(0x14d5d1, light_map_build_dynamic_rethrow_funclet_14d5d1) {
    InnerSectionRethrow<0x14d5d1, -0x3c, -0x30, 0x14d6e5>(ctx);
}
GUEST_FUNCTION(0x14d5e5, light_map_build_dynamic_unwind_funclet_14d5e5) {
    InnerSectionUnwind(ctx, 0x25c034, 0x14d6d9, 0x14d6e5);
}
GUEST_FUNCTION(0x14d69e, light_map_build_dynamic_rethrow_funclet_14d69e) {
    InnerSectionRethrow<0x14d69e, -0x3c, -0x34, 0x14d6e5>(ctx);
}
GUEST_FUNCTION(0x14d6af, light_map_build_dynamic_unwind_funclet_14d6af) {
    InnerSectionUnwind(ctx, 0x25c018, 0x14d6d9, 0x14d6e5);
}
GUEST_RETHROW_FUNCLET(0x14d6b6, light_map_build_dynamic_rethrow_funclet, -0x40, -0x38, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14d6ca, light_map_build_dynamic_unwind_funclet, 0x25bfd0);

// actor_lights_gather (0x14d970) and actor_lights_gather_cached (0x14e700).
GUEST_RETHROW_FUNCLET(0x14e6c1, actor_lights_gather_rethrow_funclet, -0x144, -0x5c, eax, ecx, 0x14e6d8);
GUEST_UNWIND_FUNCLET(0x14e6d8, actor_lights_gather_unwind_funclet, 0x25c050);
GUEST_RETHROW_FUNCLET(0x14f0a5, actor_lights_gather_cached_rethrow_funclet, -0xa8, -0x38, eax, ecx, 0x14f0bc);
GUEST_UNWIND_FUNCLET(0x14f0bc, actor_lights_gather_cached_unwind_funclet, 0x25c108);
