// Section variant and pass kind selection: what the scene code stores in a queued draw
// item as its section variant selector (item +236) and its pass kind (item +16, the
// vertex layout it is drawn under). Both read one mode word of the context and write
// nothing.
#include "guest/engine/render_device/render_context.h"

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kFirstVariantLimit = 0x255C68, kSecondVariantLimit = 0x24EA80;
constexpr uint32_t kRadiusBound = 0x22A038, kSmallRadiusLimit = 0x245728;
constexpr int32_t kVariantBySize = 3;

struct PassRow {
    uint32_t near_kind, far_kind;
};

// Pass kind for a lit item (c set) by its f, g and h flags.
PassRow LitPassKinds(bool f, bool g, bool h) {
    if (!f) return h ? PassRow{4, 4} : PassRow{6, 3};
    if (g) return h ? PassRow{10, 10} : PassRow{11, 10};
    return h ? PassRow{5, 5} : PassRow{7, 5};
}
}  // namespace
}  // namespace guest

// this-call (value f32, force), ret 8: eax = 0 when forced, the mode word unless it
// selects by size, else 2, 0 or 1 by the value against two limits (NaN gives 1).
GUEST_FUNCTION(0x1209e0, render_select_section_variant) {
    const float value = ReadF32(ctx->esp + 4);
    if (Arg(ctx, 1) != 0) {
        ctx->eax = 0;
    } else if (S32(Read32(ctx->ecx + kVariantMode)) != kVariantBySize) {
        ctx->eax = Read32(ctx->ecx + kVariantMode);
    } else if (value < ReadF32(kFirstVariantLimit)) {
        ctx->eax = 2;
    } else if (value < ReadF32(kSecondVariantLimit)) {
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
    }
    return Ret(ctx, 8);
}

// this-call (squared distance A f32, radius B f32, c, d, e, f, g, h, i), ret 36: eax = the
// pass kind 0-12. Near or far by the pass override: 0 compares A with a limit (B x B,
// not rounded to f32, or a fixed limit for small radii), positive is near when e is set,
// negative is far.
GUEST_FUNCTION(0x120a30, render_select_pass_kind) {
    const float a = ReadF32(ctx->esp + 4), b = ReadF32(ctx->esp + 8);
    const bool c = Arg(ctx, 2) != 0, d = Arg(ctx, 3) != 0, e = Arg(ctx, 4) != 0, f = Arg(ctx, 5) != 0,
               g = Arg(ctx, 6) != 0, h = Arg(ctx, 7) != 0, i = Arg(ctx, 8) != 0;
    if (d) {
        ctx->eax = c ? (h ? 9 : 8) : 2;
        return Ret(ctx, 36);
    }
    const int32_t override_mode = S32(Read32(ctx->ecx + kPassOverride));
    const float k = ReadF32(kRadiusBound);
    bool near = false;
    if (override_mode == 0) {
        if (b != k) {
            const double limit = b < k ? static_cast<double>(ReadF32(kSmallRadiusLimit))
                                       : static_cast<double>(b) * static_cast<double>(b);
            near = i && e && static_cast<double>(a) < limit;
        }
    } else if (override_mode > 0) {
        near = e;
    }
    const PassRow row = c ? LitPassKinds(f, g, h) : PassRow{1, 0};
    ctx->eax = near ? row.near_kind : row.far_kind;
    return Ret(ctx, 36);
}
