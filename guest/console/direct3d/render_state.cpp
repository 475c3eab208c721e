// Graphics library: the generic render-state setter. Simple states go out at once as one
// method through the image's command table, deferred ones only mark the dirty word for the
// flush before the next draw, and complex ones run their own setter from the image's
// table of entry addresses.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);  // the opening step of state_writer.h calls it

GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);

namespace guest {
namespace {
constexpr uint32_t kSimpleStateCommands = 0x22FC70;
constexpr uint32_t kDeferredStateFlags = 0x22FA98;
constexpr uint32_t kComplexStateSetters = 0x1BC194;
constexpr uint32_t kRenderStates = 146;
}  // namespace
}  // namespace guest

// (state, value), ret 8. States are compared signed, as the guest does. Callers pass
// 0-145; any other number would store outside the array or call whatever word lies past
// the setter table, so it stops the program.
GUEST_FUNCTION(0x1b1210, d3d_set_render_state) {
    const uint32_t state = Arg(ctx, 0), value = Arg(ctx, 1);
    if (state >= kRenderStates) FailGuestState(ctx, 0x1b1210, "render state beyond the 146 states");
    if (S32(state) < 82) {
        ctx->ecx = Read32(kSimpleStateCommands + 4 * state);
        ctx->edx = value;
        Call(ctx, 0x1b1231, d3d_push_buffer_put2);
        Write32(kD3dRenderState + 4 * state, value);
    } else if (S32(state) < 117) {
        D3dMarkDirty(Read32(kDeferredStateFlags + 4 * state));
        Write32(kD3dRenderState + 4 * state, value);
    } else {
        Push(ctx, value);  // the setter stores the value itself
        Call(ctx, 0x1b1262, Read32(kComplexStateSetters + 4 * state));
    }
    return Ret(ctx, 8);
}
