// Guard funclets of the scene renderer's first source file (guest 0x15a830 up to 0x16312f)
// and the file's name routines. Each guarded routine's text catch throws the caught text
// again; its catch-all adds the routine's name to the error history and rethrows what is in
// flight. The routines' bodies live with their own code; their frame handlers reach these
// through the exception data of the game image.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b10, object_path_name);

namespace guest {
namespace {
using namespace view_render;
constexpr uint32_t kFileBNameText = 0x25da24;
// The global object table's data word; the path-name format of the object iterator's guard.
constexpr uint32_t kObjectTableData = 0x38511c, kPathFormat = 0x22a69c;
// The second entry of row_span_table_construct's name funclet: its first two arguments.
constexpr uint32_t kConstructArgsFormat = 0x25e0d4;
}  // namespace
}  // namespace guest

GUEST_RETHROW_FUNCLET(0x15a90a, view_frame_finish_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15a91e, view_frame_finish_unwind_funclet, 0x25d930);
GUEST_RETHROW_FUNCLET(0x15ae09, view_frame_find_or_add_child_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15ae1d, view_frame_find_or_add_child_unwind_funclet, 0x25d9a4);
GUEST_RETHROW_FUNCLET(0x15afcd, polygon_scan_rows_rethrow_funclet, -32, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15afe1, polygon_scan_rows_unwind_funclet, 0x25d9d8);
GUEST_RETHROW_FUNCLET(0x15b5e9, view_zone_grids_render_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15b5fd, view_zone_grids_render_unwind_funclet, 0x25d9f0);
GUEST_FUNCTION(0x15b680, file_b_name_text) { FileNameText(ctx, kFileBNameText); }
GUEST_FUNCTION(0x15b690, file_b_name_matches) { FileNameMatches(ctx, 0x15b690, kFileBNameText); }
GUEST_RETHROW_FUNCLET(0x15b795, view_frame_prepare_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15b7a9, view_frame_prepare_unwind_funclet, 0x25da38);
GUEST_RETHROW_FUNCLET(0x15bb64, polygon_build_and_clip_rethrow_funclet, -40, -36, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15bb78, polygon_build_and_clip_unwind_funclet, 0x25da60);
GUEST_RETHROW_FUNCLET(0x15be0f, view_frame_create_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15be23, view_frame_create_unwind_funclet, 0x25dadc);
GUEST_RETHROW_FUNCLET(0x15bf74, view_box_visible_rethrow_funclet, -112, -96, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15bf88, view_box_visible_unwind_funclet, 0x25db14);
// view_frame_bsp_pass's five guards: the first four pairs jump into the last pair's code
// (each rethrow into its throw call, each name funclet into its push of the format), so their
// throws return where the last pair's do, each with its own slots and name. The one-line
// form's length check does not hold for such a pair.
GUEST_FUNCTION(0x15cce3, view_frame_bsp_pass_rethrow_funclet_15cce3) {
    ctx->eax = Read32(ctx->ebp - 160);
    GuardRethrowFromLoad<0x15cce3, -216, &GuestContext::eax, &GuestContext::ecx, 0x15e426>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x15cd00, view_frame_bsp_pass_unwind_funclet_15cd00) {
    GuardUnwindIntoTail(ctx, 0x25dc90, 0x15e426, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x15d883, view_frame_bsp_pass_rethrow_funclet_15d883) {
    ctx->eax = Read32(ctx->ebp - 368);
    GuardRethrowFromLoad<0x15d883, -236, &GuestContext::eax, &GuestContext::ecx, 0x15e426>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x15d8a0, view_frame_bsp_pass_unwind_funclet_15d8a0) {
    GuardUnwindIntoTail(ctx, 0x25dbb4, 0x15e426, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x15db1d, view_frame_bsp_pass_rethrow_funclet_15db1d) {
    ctx->eax = Read32(ctx->ebp - 376);
    GuardRethrowFromLoad<0x15db1d, -260, &GuestContext::eax, &GuestContext::ecx, 0x15e426>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x15db3a, view_frame_bsp_pass_unwind_funclet_15db3a) {
    GuardUnwindIntoTail(ctx, 0x25db90, 0x15e426, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x15dd99, view_frame_bsp_pass_rethrow_funclet_15dd99) {
    ctx->eax = Read32(ctx->ebp - 380);
    GuardRethrowFromLoad<0x15dd99, -212, &GuestContext::eax, &GuestContext::ecx, 0x15e426>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x15ddb6, view_frame_bsp_pass_unwind_funclet_15ddb6) {
    GuardUnwindIntoTail(ctx, 0x25db6c, 0x15e426, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x15e409, view_frame_bsp_pass_rethrow_funclet_15e409, -372, -224, eax, ecx, 0x15e426);
GUEST_UNWIND_FUNCLET(0x15e426, view_frame_bsp_pass_unwind_funclet_15e426, 0x25db44);
GUEST_RETHROW_FUNCLET(0x15e773, view_frame_tree_pass_rethrow_funclet, -36, -32, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15e787, view_frame_tree_pass_unwind_funclet, 0x25dd08);
GUEST_RETHROW_FUNCLET(0x15f263, surface_polygon_clip_build_rethrow_funclet, -176, -172, eax, ecx, 0x15f280);
GUEST_UNWIND_FUNCLET(0x15f280, surface_polygon_clip_build_unwind_funclet, 0x25dd64);
GUEST_RETHROW_FUNCLET(0x15f3d0, object204_feed_all_timed_rethrow_funclet_15f3d0, -20, -44, eax, ecx);
// The inner guard, around the work on one object of the global object table: the name, then
// the full path of the object at the index its iterator holds ([ebp-32]), then the rethrow.
// Chosen returns after the name entry's two pops, the loads of the object and the two pushes
// of 0 (+0x26), the pushes of the text and the format (+0x31), and the rethrow's 12 bytes on
// (+0x3D).
GUEST_FUNCTION(0x15f3e4, object204_feed_all_timed_unwind_funclet_15f3e4) {
    GuardAppendName(ctx, 0x15f3e4, 0x25dde4, error_history_append_unwind);
    ctx->esp += 8;
    ctx->eax = Read32(ctx->ebp - 32);
    ctx->ecx = Read32(Read32(kObjectTableData) + 4 * ctx->eax);
    CallThiscall(ctx, 0x15f40a, object_path_name, ctx->ecx, 0u, 0u);
    PushArgs(ctx, kPathFormat, ctx->eax);
    Call(ctx, 0x15f415, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x15f421, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x15f4eb, object204_feed_all_timed_rethrow_funclet_15f4eb, -56, -40, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15f4ff, object204_feed_all_timed_unwind_funclet_15f4ff, 0x25dd8c);
GUEST_RETHROW_FUNCLET(0x15f799, view_cube_collect_rethrow_funclet, -40, -36, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15f7ad, view_cube_collect_unwind_funclet, 0x25de00);
GUEST_RETHROW_FUNCLET(0x15f9d6, view_cube_collect_bsp_rethrow_funclet, -40, -36, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15f9ea, view_cube_collect_bsp_unwind_funclet, 0x25de3c);
// view_frame_tree_draw's three guards: the first two pairs share the last pair's tails as
// view_frame_bsp_pass's do.
GUEST_FUNCTION(0x160849, view_frame_tree_draw_rethrow_funclet_160849) {
    ctx->eax = Read32(ctx->ebp - 376);
    GuardRethrowFromLoad<0x160849, -224, &GuestContext::eax, &GuestContext::ecx, 0x161276>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x160866, view_frame_tree_draw_unwind_funclet_160866) {
    GuardUnwindIntoTail(ctx, 0x25dea8, 0x161276, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x160952, view_frame_tree_draw_rethrow_funclet_160952) {
    ctx->eax = Read32(ctx->ebp - 72);
    GuardRethrowFromLoad<0x160952, -228, &GuestContext::eax, &GuestContext::ecx, 0x161276>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x16096c, view_frame_tree_draw_unwind_funclet_16096c) {
    GuardUnwindIntoTail(ctx, 0x25de98, 0x161276, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x161259, view_frame_tree_draw_rethrow_funclet_161259, -368, -220, eax, ecx, 0x161276);
GUEST_UNWIND_FUNCLET(0x161276, view_frame_tree_draw_unwind_funclet_161276, 0x25de70);
GUEST_RETHROW_FUNCLET(0x1615d3, view_frame_render_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1615e7, view_frame_render_unwind_funclet, 0x25dec0);
GUEST_RETHROW_FUNCLET(0x1616fd, object524_construct_rethrow_funclet, -28, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x161711, object524_construct_unwind_funclet, 0x25df00);
GUEST_RETHROW_FUNCLET(0x161c5c, view_unproject_point_rethrow_funclet, -32, -28, eax, ecx);
GUEST_UNWIND_FUNCLET(0x161c70, view_unproject_point_unwind_funclet, 0x25e034);
GUEST_RETHROW_FUNCLET(0x161fc4, view_draw_circle_rethrow_funclet, -44, -40, eax, ecx);
GUEST_UNWIND_FUNCLET(0x161fd8, view_draw_circle_unwind_funclet, 0x25e05c);
GUEST_RETHROW_FUNCLET(0x1624e0, view_draw_box_outline_rethrow_funclet, -40, -36, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1624f4, view_draw_box_outline_unwind_funclet, 0x25e084);
GUEST_RETHROW_FUNCLET(0x1625e4, row_span_table_release_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1625f8, row_span_table_release_unwind_funclet, 0x25e0a8);
GUEST_RETHROW_FUNCLET(0x162698, row_span_table_construct_rethrow_funclet, -24, -20, eax, ecx);
// The name, then a second entry with the routine's first two arguments (first row, end
// row), then the rethrow. Chosen returns after the name entry's two pops and the pushes of
// the two arguments and the format (+0x21), and the rethrow's 12 bytes on (+0x2D).
GUEST_FUNCTION(0x1626ac, row_span_table_construct_unwind_funclet) {
    GuardAppendName(ctx, 0x1626ac, 0x25e0e4, error_history_append_unwind);
    ctx->esp += 8;
    PushArgs(ctx, kConstructArgsFormat, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    Call(ctx, 0x1626cd, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x1626d9, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x1627d4, row_span_table_construct_full_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1627e8, row_span_table_construct_full_unwind_funclet, 0x25e118);
GUEST_RETHROW_FUNCLET(0x162b32, row_span_table_move_clipped_rethrow_funclet, -44, -40, eax, ecx);
GUEST_UNWIND_FUNCLET(0x162b46, row_span_table_move_clipped_unwind_funclet, 0x25e160);
GUEST_RETHROW_FUNCLET(0x162d9e, row_span_table_copy_clipped_rethrow_funclet, -36, -28, eax, ecx);
GUEST_UNWIND_FUNCLET(0x162db2, row_span_table_copy_clipped_unwind_funclet, 0x25e1f0);
GUEST_RETHROW_FUNCLET(0x1630d4, row_span_table_merge_rethrow_funclet, -52, -48, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1630e8, row_span_table_merge_unwind_funclet, 0x25e228);
