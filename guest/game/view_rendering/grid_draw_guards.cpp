// Guard funclets of the scene renderer's third source file (guest 0x168b40 to the end of the
// renderer) and its name routines. Each guarded routine's text catch throws the caught text
// again; its catch-all adds the routine's name to the error history and rethrows what is in
// flight. The routines' bodies live with their own code; their frame handlers reach these
// through the exception data of the game image.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace view_render;
constexpr uint32_t kFileDNameText = 0x25e4dc;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x168b40, file_d_name_text) { FileNameText(ctx, kFileDNameText); }
GUEST_FUNCTION(0x168b50, file_d_name_matches) { FileNameMatches(ctx, 0x168b50, kFileDNameText); }

GUEST_RETHROW_FUNCLET(0x1690e1, surface_circle_draw_rethrow_funclet, -192, -100, eax, ecx, 0x1690f8);
GUEST_UNWIND_FUNCLET(0x1690f8, surface_circle_draw_unwind_funclet, 0x25e4f0);
GUEST_RETHROW_FUNCLET(0x169277, point_marker_draw_rethrow_funclet, -40, -32, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16928b, point_marker_draw_unwind_funclet, 0x25e51c);
GUEST_RETHROW_FUNCLET(0x16b3ff, grid_surface_render_rethrow_funclet, -512, -444, eax, ecx, 0x16b41c);
GUEST_UNWIND_FUNCLET(0x16b41c, grid_surface_render_unwind_funclet, 0x25e554);
