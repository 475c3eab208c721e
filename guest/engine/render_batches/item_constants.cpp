// Draw-item vertex shader constants: default vectors, the item's world transform, its
// skinning bone matrices, and its scalar or its lighting (ambient colour, up to three
// point lights and one directional light brought into the item's local space). A constant
// is four f32; registers are the library's (-96 to 95). Locals live on the guest stack.
// Calls push return addresses chosen inside the calling routine's range.
#include <bit>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1aefd0, d3d_set_transform);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);
GUEST_EXTERN(0x1c0a05, gfx_matrix_inverse);
GUEST_EXTERN(0x1c0f45, gfx_vec3_transform_coord);
GUEST_EXTERN(0x1c0ec9, gfx_vec3_normalize);
GUEST_EXTERN(0x11b910, matrix4_from_values);

namespace guest {
namespace {
constexpr uint32_t kColourFactor = 0x246A80;  // colour byte -> float
constexpr uint32_t kZero = 0, kOne = 0x3F800000, k768 = 0x44400000;  // immediates
constexpr uint32_t kWorldTransform = 6;

// Item fields.
constexpr uint32_t kItemBones = 4, kItemMatrix = 8, kItemBucket = 12, kItemScalar = 32, kItemLightCount = 36,
                   kItemLights = 40, kLightBytes = 28, kItemAmbient = 152, kItemColour = 232;
constexpr uint32_t kLightKind = 12, kLightColour = 16;
constexpr uint32_t kDirectional = 1, kPoint = 2;
constexpr uint32_t kBucketBones = 108;
constexpr uint32_t kGroupBoneCount = 28, kGroupBones = 29;

uint32_t Register(int32_t r) { return static_cast<uint32_t>(r); }

void Upload(GuestContext* ctx, uint32_t return_address, int32_t reg, uint32_t address, uint32_t count) {
    CallStdcall(ctx, return_address, d3d_set_vertex_shader_constant, Register(reg), address, count);
}

// Four words into guest memory at `at`, then uploaded as one constant.
void UploadWords(GuestContext* ctx, uint32_t return_address, int32_t reg, uint32_t at, uint32_t a, uint32_t b,
                 uint32_t c, uint32_t d) {
    Write32(at, a);
    Write32(at + 4, b);
    Write32(at + 8, c);
    Write32(at + 12, d);
    Upload(ctx, return_address, reg, at, 1);
}

// The item colour times the colour factor, one f32 per channel (r, g, b, a).
struct Colour {
    float r, g, b, a;
};
Colour ItemColour(uint32_t item) {
    const float factor = ReadF32(kColourFactor);
    return {static_cast<float>(Read8(item + kItemColour + 2)) * factor,
            static_cast<float>(Read8(item + kItemColour + 1)) * factor,
            static_cast<float>(Read8(item + kItemColour)) * factor,
            static_cast<float>(Read8(item + kItemColour + 3)) * factor};
}

// (factor r x r, factor g x g, factor b x b, a) from three factors at `factors`.
void UploadScaledColour(GuestContext* ctx, uint32_t return_address, int32_t reg, uint32_t at, uint32_t factors,
                        const Colour& c) {
    UploadWords(ctx, return_address, reg, at, F32Word(ReadF32(factors) * c.r), F32Word(ReadF32(factors + 4) * c.g),
                F32Word(ReadF32(factors + 8) * c.b), F32Word(c.a));
}

// (matrix), ret 4 by its entry: the world transform set from a copy of the matrix, then
// uploaded transposed.
void WorldConstantsBody(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);  // the matrix, in the argument slot
    ctx->esp -= 0x80;
    const uint32_t copy = ctx->esp, transpose = ctx->esp + 0x40;
    for (uint32_t w = 0; w < 16; ++w) Write32(copy + 4 * w, Read32(ctx->esi + 4 * w));
    // tree-check return-address: the body lies just before render_set_world_constants' entry and has no dispatch entry of its own before 0x121f5f
    CallStdcall(ctx, 0x121f4a, d3d_set_transform, kWorldTransform, copy);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) Write32(transpose + 16 * r + 4 * c, Read32(ctx->esi + 16 * c + 4 * r));
    Upload(ctx, 0x121f78, -68, transpose, 4);
    ctx->esp += 0x80;
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

// (no arguments): the zero, one and 768 vectors into -76, -77, -78.
GUEST_FUNCTION(0x121f90, render_set_default_constants) {
    ctx->esp -= 16;
    const uint32_t at = ctx->esp;
    UploadWords(ctx, 0x121fbf, -76, at, kZero, kZero, kZero, kZero);
    UploadWords(ctx, 0x121fee, -77, at, kOne, kOne, kOne, kOne);
    UploadWords(ctx, 0x12201d, -78, at, k768, k768, k768, k768);
    ctx->esp += 16;
    return Ret(ctx);
}

// (item), ret 4: the world transform of the item's matrix (+8). The entry replaces its
// argument with the matrix pointer, which the body reads from there.
GUEST_FUNCTION(0x121f80, render_set_world_constants) {
    SetStack(ctx, 4, Read32(Arg(ctx, 0) + kItemMatrix));
    WorldConstantsBody(ctx);
    return Ret(ctx, 4);
}

// A place inside the body of the world constants that the dispatch table lists.
GUEST_UNTRANSLATED_ENTRY(0x121f5f, render_set_world_constants_121f5f);

// this-call (ecx not read) (mesh group, item), ret 8: for each of the group's bones the
// product of the item's and the bucket's matrices of that bone, rows 0-2 at 3i.
GUEST_FUNCTION(0x121c30, render_set_bone_constants) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 0x40;
    const uint32_t product = ctx->esp;
    ctx->esi = Stack(ctx, 0x50);  // the group
    ctx->edi = Stack(ctx, 0x54);  // the item
    // The count is trusted: callers keep it within 32 bones.
    for (ctx->ebx = 0; ctx->ebx < Read8(ctx->esi + kGroupBoneCount); ++ctx->ebx) {
        const uint32_t bone = Read8(ctx->esi + kGroupBones + ctx->ebx);
        const uint32_t a = Read32(ctx->edi + kItemBones) + 64 * bone;
        const uint32_t b = Read32(Read32(ctx->edi + kItemBucket) + kBucketBones) + 64 * bone;
        CallStdcall(ctx, 0x121c8a, gfx_matrix_multiply, product, a, b);
        Upload(ctx, 0x121c9c, S32(3 * ctx->ebx), product, 3);
        YieldCheck(ctx);
    }
    ctx->esp += 0x40;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// (item), ret 4: the item's scalar (+32) in all four components of -79.
GUEST_FUNCTION(0x122030, render_set_item_scalar_constant) {
    const uint32_t s = Read32(Arg(ctx, 0) + kItemScalar);
    ctx->esp -= 16;
    UploadWords(ctx, 0x122052, -79, ctx->esp, s, s, s, s);
    ctx->esp += 16;
    return Ret(ctx, 4);
}

// (item), ret 4: ambient colour; the light colours zeroed; with lights, up to three point
// lights (position and colour) and the last directional light (direction and colour),
// brought into local space by the inverse of the item's matrix.
GUEST_FUNCTION(0x122060, render_set_lighting_constants) {
    // Frame: +0 a constant, +0x10 the matrix copy, +0x50 the inverse, +0x90 a transformed
    // point (three floats; the fourth word goes up as it is), +0xA0 a negated direction.
    constexpr uint32_t kFrame = 0xB0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esp -= kFrame;
    const uint32_t constant = ctx->esp, copy = ctx->esp + 0x10, inverse = ctx->esp + 0x50, point = ctx->esp + 0x90,
                   direction = ctx->esp + 0xA0;
    ctx->esi = Stack(ctx, kFrame + 16);  // the item
    const Colour colour = ItemColour(ctx->esi);

    UploadScaledColour(ctx, 0x1220f6, -85, constant, ctx->esi + kItemAmbient, colour);
    UploadWords(ctx, 0x122119, -86, constant, kZero, kZero, kZero, kZero);
    UploadWords(ctx, 0x122127, -88, constant, kZero, kZero, kZero, kZero);
    UploadWords(ctx, 0x122135, -89, constant, kZero, kZero, kZero, kZero);
    UploadWords(ctx, 0x122143, -90, constant, kZero, kZero, kZero, kZero);
    if (Read32(ctx->esi + kItemLightCount) != 0) {
        const uint32_t matrix = Read32(ctx->esi + kItemMatrix);
        for (int32_t w = 15; w >= 0; --w) Push(ctx, Read32(matrix + 4 * static_cast<uint32_t>(w)));
        ctx->ecx = copy;
        Call(ctx, 0x12217a, matrix4_from_values);
        // A singular matrix leaves the inverse as the stack held it.
        CallStdcall(ctx, 0x122189, gfx_matrix_inverse, inverse, 0u, copy);
        UploadWords(ctx, 0x1221b6, -69, constant, kOne, kZero, kZero, kZero);

        ctx->edi = 0;  // point lights uploaded
        for (ctx->ebx = 0; ctx->ebx < 4; ++ctx->ebx) {
            const uint32_t light = ctx->esi + kItemLights + kLightBytes * ctx->ebx;
            if (Read32(light + kLightKind) == kPoint && ctx->edi < 3) {
                CallStdcall(ctx, 0x1221ea, gfx_vec3_transform_coord, point, light, inverse);
                // tree-check signed-arithmetic-overflow: edi counts the point lights uploaded, below 3 here
                Upload(ctx, 0x1221fd, -81 - S32(ctx->edi), point, 1);
                // tree-check signed-arithmetic-overflow: edi counts the point lights uploaded, below 3 here
                UploadScaledColour(ctx, 0x122239, -88 - S32(ctx->edi), constant, light + kLightColour, colour);
                ++ctx->edi;
            }
            YieldCheck(ctx);
        }
        // The count is trusted: callers keep it within the four records.
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kItemLightCount)); ++ctx->ebx) {
            const uint32_t light = ctx->esi + kItemLights + kLightBytes * ctx->ebx;
            if (Read32(light + kLightKind) == kDirectional) {
                Write32(inverse + 48, 0);
                Write32(inverse + 52, 0);
                Write32(inverse + 56, 0);
                for (uint32_t i = 0; i < 3; ++i) WriteF32(direction + 4 * i, -ReadF32(light + 4 * i));
                CallStdcall(ctx, 0x1222a4, gfx_vec3_transform_coord, point, direction, inverse);
                CallStdcall(ctx, 0x1222b0, gfx_vec3_normalize, point, point);
                Upload(ctx, 0x1222c3, -80, point, 1);
                UploadScaledColour(ctx, 0x1222ff, -86, constant, light + kLightColour, colour);
            }
            YieldCheck(ctx);
        }
    }
    ctx->esp += kFrame;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
