// Surface-flag render state: a pair of flag words (surface flags, extra flags) turned into
// blending, depth writes, culling, alpha testing, stage 0 filtering, a depth bias and the
// colour and alpha operations of texture stages 0-2. Only the state of bits that changed
// since the recorded pair (+624, +628) is touched. Most state is written directly: a
// (method header, value) pair into the push buffer and the same value into the library's
// shadow word, or a shadow word and a dirty bit for the library to send before the next draw.
// Calls push return addresses chosen inside the routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);
GUEST_EXTERN(0x1b1480, d3d_set_cull_mode);
GUEST_EXTERN(0x1b2010, d3d_set_stencil_enable);
GUEST_EXTERN(0x1b1f70, d3d_set_z_enable);
GUEST_EXTERN(0x1b16c0, d3d_set_depth_bias);
GUEST_EXTERN(0x1b1910, d3d_set_texcoord_index);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);

using namespace guest::render;

namespace guest {
namespace {
// The library's shadow words.
constexpr uint32_t kDirtyWord = 0x1BD430;
constexpr uint32_t kAlphaFunctionShadow = 0x1BD720, kBlendEnableShadow = 0x1BD724, kAlphaTestShadow = 0x1BD728,
                   kAlphaRefShadow = 0x1BD72C, kSourceBlendShadow = 0x1BD730, kDestBlendShadow = 0x1BD734,
                   kDepthWriteShadow = 0x1BD738, kStateWord7AC = 0x1BD7AC, kStateWord7E8 = 0x1BD7E8;
constexpr uint32_t kDepthWriteText = 0x255C2C;  // wide debug text

// GPU methods (pushed with header (1 << 18) | method).
constexpr uint32_t kAlphaTestEnable = 0x300, kBlendEnable = 0x304, kAlphaFunction = 0x33C, kAlphaRef = 0x340,
                   kSourceBlend = 0x344, kDestBlend = 0x348, kDepthWriteMask = 0x35C;

constexpr uint32_t kStageDirty = 0x800;
constexpr uint32_t kGreater = 0x204;
constexpr uint32_t kNotWritten = 0xFFFFFFFFu;

uint32_t StageWord(uint32_t stage, uint32_t word) { return 0x1BD438 + 128 * stage + 4 * word; }

struct StageValue {
    uint32_t word, value;
};

void SetStage(uint32_t stage, std::initializer_list<StageValue> values) {
    for (const StageValue& v : values) Write32(StageWord(stage, v.word), v.value);
}

void MarkDirty(uint32_t bits) { Write32(kDirtyWord, Read32(kDirtyWord) | bits); }

// One pushed state: the pair into the push buffer, then the value into its shadow word.
void PushState(GuestContext* ctx, uint32_t return_address, uint32_t method, uint32_t value, uint32_t shadow) {
    ctx->ecx = (1u << 18) | method;
    ctx->edx = value;
    Call(ctx, return_address, d3d_push_buffer_put2);
    Write32(shadow, value);
}

// Blend enable, source and destination factors chosen by the first matching row.
struct BlendChoice {
    uint32_t enable, source, dest;
};
BlendChoice ChooseBlend(uint32_t f, uint32_t x) {
    if ((x & 0x4BC) == 0 && (f & 0x10020045) == 0) return {0, kNotWritten, kNotWritten};
    if (x & 0x84) return {0, kNotWritten, kNotWritten};
    if (x & 0x400) return {1, 0x303, 1};
    if (x & 0x18) return {1, 1, 1};
    if (x & 0x20) return {1, 0x306, 0};
    if (f & 0x1) return {1, 0, 1};
    if (f & 0x20000) return {1, 0x302, 0x303};
    if (f & 0x4) return {1, 1, 0x301};
    if (f & 0x40) return {1, 0x306, 0x300};
    return {1, 1, 0x303};  // the first row failed and no other bit holds: F has 0x10000000

}

// Stages 0 and 1 from the extra flags: the first row whose bit holds.
void StagesFromExtraFlags(GuestContext* ctx, uint32_t x) {
    if (x & 0x200) {
        SetStage(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {18, 2}, {19, 3}});
        SetStage(1, {{12, 1}});
    } else if (x & 0x004) {
        SetStage(0, {{12, 4}, {14, 0}, {15, 3}, {16, 2}, {18, 3}});
        SetStage(1, {{12, 1}});
    } else if (x & 0x008) {
        CallStdcall(ctx, 0x1205a9, d3d_set_texcoord_index, 0u, 0u);
        SetStage(0, {{12, 22}, {14, 2}, {15, 4}, {16, 2}, {18, 3}});
        SetStage(1, {{12, 4}, {14, 3}, {15, 1}, {16, 1}});
    } else if (x & 0x010) {
        CallStdcall(ctx, 0x120601, d3d_set_texcoord_index, 0u, 0u);
        SetStage(0, {{12, 2}, {14, 2}, {16, 2}, {18, 3}});
        CallStdcall(ctx, 0x12062f, d3d_set_texcoord_index, 1u, 1u);
        SetStage(1, {{12, 22}, {14, 1}, {15, 2}});
    } else if (x & 0x020) {
        CallStdcall(ctx, 0x12066d, d3d_set_texcoord_index, 0u, 0u);
        SetStage(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {18, 2}, {19, 3}});
        SetStage(1, {{12, 1}});
    } else if (x & 0x040) {
        SetStage(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {19, 3}});
        SetStage(1, {{12, 1}, {16, 1}});
    } else if ((x & 0x100) || !(x & 0x400)) {
        SetStage(0, {{12, 4}, {14, 2}, {15, 0}, {16, 4}, {18, 2}, {19, 0}});
        SetStage(1, {{12, 1}});
    } else {
        SetStage(0, {{12, 2}, {14, 0}, {16, 2}, {18, 2}});
    }
    MarkDirty(kStageDirty);
}

// Stage 1 from the surface flags (set-up C from the extra flags comes first).
void Stage1FromSurfaceFlags(uint32_t f, uint32_t x) {
    if (x & 0x400) {
        SetStage(1, {{12, 3}, {14, 3}, {15, 1}, {16, 7}, {18, 1}, {19, 2}});
    } else if (f & 0x01000000) {
        SetStage(1, {{12, 4}, {14, 2}, {15, 1}, {16, 3}, {19, 1}});
    } else if (f & 0x02000000) {
        if (f & 0x08000000) {
            SetStage(1, {{12, 3}});
        } else {
            SetStage(1, {{12, 5}, {14, 2}});
        }
        SetStage(1, {{15, 1}, {16, 4}});
    } else {
        SetStage(1, {{12, 1}, {14, 2}, {15, 1}, {16, 1}, {18, 2}, {19, 1}});
    }
    MarkDirty(kStageDirty);
}
}  // namespace
}  // namespace guest

// this-call (surface flags, extra flags), ret 8.
GUEST_FUNCTION(0x1200f0, render_set_blend_flags) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    uint32_t f = Stack(ctx, 8);
    const uint32_t x = Stack(ctx, 12);

    // Adjustments of the incoming surface flags.
    if ((f & 0x40020044) != 0x40000000) f &= ~0x40000000u;
    if ((f & 0x00020845) == 0)
        f |= 0x80000000u;
    else if (f & 0x4)
        f &= ~0x2u;
    // Depth writes that the library has on and nobody asked to turn off stay on.
    if (!(f & 0x80000000u) && !(Read32(self + kBlendFlags) & 0x80000000u) && Read32(kDepthWriteShadow) != 0) {
        CallStdcall(ctx, 0x120143, sys_kernel_call_pair, kDepthWriteText);
        f |= 0x80000000u;
        Write32(self + kBlendFlags, Read32(self + kBlendFlags) | 0x80000000u);
    }

    const uint32_t d = f ^ Read32(self + kBlendFlags);
    const uint32_t e = x ^ Read32(self + kBlendFlags2);
    if ((d & 0xDB022957) == 0 && (e & 0x1FFD) == 0) {
        ctx->esi = Pop(ctx);
        return Ret(ctx, 8);
    }

    if ((d & 0x10020045) || (e & 0x1CBC)) {
        const BlendChoice b = ChooseBlend(f, x);
        PushState(ctx, 0x1201d4, kBlendEnable, b.enable, kBlendEnableShadow);
        if (b.source != kNotWritten) PushState(ctx, 0x1201e9, kSourceBlend, b.source, kSourceBlendShadow);
        if (b.dest != kNotWritten) PushState(ctx, 0x1201fe, kDestBlend, b.dest, kDestBlendShadow);
    }
    if (d & 0x80000000u) PushState(ctx, 0x120323, kDepthWriteMask, f >> 31, kDepthWriteShadow);
    if (d & 0x100) CallStdcall(ctx, 0x120345, d3d_set_cull_mode, (f & 0x100) ? 0u : 0x900u);

    if (d & 0x00020002) {
        if (f & 0x20000) {
            PushState(ctx, 0x120373, kAlphaRef, (f & 0x2) ? 0x7Fu : 0u, kAlphaRefShadow);
        } else if (f & 0x2) {
            PushState(ctx, 0x12039b, kAlphaRef, 0x7F, kAlphaRefShadow);
        }
        if (f & 0x20002) {
            PushState(ctx, 0x1203b5, kAlphaFunction, kGreater, kAlphaFunctionShadow);
            PushState(ctx, 0x1203cc, kAlphaTestEnable, 1, kAlphaTestShadow);
        } else {
            PushState(ctx, 0x1203e6, kAlphaTestEnable, 0, kAlphaTestShadow);
        }
    }

    if (d & 0x800) {
        const uint32_t filter = (f & 0x800) ? 1 : 2;
        SetStage(0, {{3, filter}, {4, filter}});
        MarkDirty(1);
    }
    if (e & 0x800) {
        const uint32_t enable = (x & 0x800) ? 0 : 1;
        CallStdcall(ctx, 0x12042f, d3d_set_stencil_enable, enable);
        CallStdcall(ctx, 0x120436, d3d_set_z_enable, enable);
    }
    if (d & 0x40000000) {
        MarkDirty(0x3000);
        Write32(kStateWord7AC, (f >> 30) & 1);
    }
    if (e & 0x1) {
        MarkDirty(0x900);
        Write32(kStateWord7E8, x & 1);
    }
    if (d & 0x40000000) {
        const uint32_t op = (f & 0x40000000) ? 1 : 4;
        MarkDirty(kStageDirty);
        SetStage(0, {{12, op}, {16, op}});
    }
    if (d & 0x2000) CallStdcall(ctx, 0x120512, d3d_set_depth_bias, (f & 0x2000) ? 15u : 0u);

    if (e & 0x77C) StagesFromExtraFlags(ctx, x);
    if (d & 0x0B020410) Stage1FromSurfaceFlags(f, x);
    if (e & 0x400) {
        SetStage(2, {{16, 1}, {19, 1}, {15, 1}, {18, 2}, {14, 2}, {12, (x & 0x400) ? 4u : 1u}});
        MarkDirty(kStageDirty);
    }

    Write32(self + kBlendFlags, f);
    Write32(self + kBlendFlags2, x);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// Places inside the routine that the dispatch table lists.
GUEST_UNTRANSLATED_ENTRY(0x1207a5, render_set_blend_flags_1207a5);
GUEST_UNTRANSLATED_ENTRY(0x120812, render_set_blend_flags_120812);
