// Batch pass drawing: for one batch entry and one pass kind, every queued item of that
// kind in the entry's buckets drawn with the kind's fixed recipe (texture factor, stage 0
// texture key, per-light passes, blend word and range flags), and the packing of a
// scaled colour into the 32-bit texture factor word.
// Calls push return addresses chosen inside the calling routine's range.
#include <bit>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b1570, d3d_set_combiner_factor);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x11fd00, render_set_texture_by_key);
GUEST_EXTERN(0x11dfe0, render_draw_item_sections);
GUEST_EXTERN(0x11ea80, render_pack_colour);
GUEST_EXTERN(0x18e9bc, crt_ftol);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kColourFactor = 0x246A80;
constexpr uint32_t kPackBias = 0x22F1D4, kPackScaleRG = 0x253CA4, kPackScaleAlpha = 0x253CA0,
                   kPackScaleB = 0x253C9C;
constexpr uint32_t kBucketsVisited = 432;
constexpr uint32_t kSetPrimaryKey = 8, kSetSecondaryKey = 16;
constexpr uint32_t kItemScalar = 32, kItemLightCount = 36, kItemLights = 40, kLightBytes = 28, kItemColour = 232;
constexpr uint32_t kLightKind = 12, kLightColour = 16;
constexpr uint32_t kDirectional = 1, kPoint = 2;
constexpr uint32_t kSkipScalar = 0xC9742400;  // -1,000,000.0: the item is not drawn
constexpr uint32_t kOneF = 0x3F800000;        // alpha 1.0, pushed as an immediate

struct Draw {
    uint32_t blend_word, second, fill, third;
};

// The recipe of one pass kind.
enum class Recipe { kNone, kPrimary, kUnlit, kMultiPass };
struct PassRecipe {
    Recipe recipe;
    Draw draw;  // the flags; the blend word for kPrimary and kUnlit
};
PassRecipe RecipeOf(uint32_t kind) {
    switch (kind) {
        case 0: case 3: return {Recipe::kPrimary, {256, 0, 0, 0}};
        case 4: return {Recipe::kPrimary, {256, 0, 0, 1}};
        case 5: return {Recipe::kPrimary, {256, 1, 0, 0}};
        case 10: return {Recipe::kPrimary, {256, 1, 1, 0}};
        case 12: return {Recipe::kPrimary, {0, 0, 0, 0}};
        case 2: case 8: return {Recipe::kUnlit, {128, 0, 0, 0}};
        case 9: return {Recipe::kUnlit, {128, 0, 0, 1}};
        case 1: case 6: return {Recipe::kMultiPass, {0, 0, 0, 0}};
        case 7: return {Recipe::kMultiPass, {0, 1, 0, 0}};
        case 11: return {Recipe::kMultiPass, {0, 1, 1, 0}};
        default: return {Recipe::kNone, {}};
    }
}

struct PassState {
    uint32_t entry, context, set, bucket_index, item_index, item;
};

void DrawSections(GuestContext* ctx, uint32_t return_address, const PassState& s, uint32_t blend_word, const Draw& f) {
    CallThiscall(ctx, return_address, render_draw_item_sections, s.entry, s.context, s.bucket_index, s.item_index, 0u,
                 blend_word, f.second, f.fill, f.third);
}

void BindKey(GuestContext* ctx, uint32_t return_address, const PassState& s, uint32_t key_field) {
    CallThiscall(ctx, return_address, render_set_texture_by_key, s.context, 0u, Read32(s.set + key_field),
                 Read32(s.set + key_field + 4), 0u);
}

void PrimarySetUp(GuestContext* ctx, uint32_t return_address, const PassState& s) {
    CallStdcall(ctx, return_address, d3d_set_combiner_factor, Read32(s.item + kItemColour));
    BindKey(ctx, return_address + 0x14, s, kSetPrimaryKey);
}

void MultiPass(GuestContext* ctx, const PassState& s, const Draw& f) {
    CallStdcall(ctx, 0x11e6d2, d3d_set_combiner_factor, Read32(s.item + kItemColour));
    DrawSections(ctx, 0x11e6f0, s, 4, f);
    if (Read32(s.set + kSetSecondaryKey) != 0 || Read32(s.set + kSetSecondaryKey + 4) != 0) {
        // The channels are taken as f32 values (byte x factor rounded once), and each
        // light product is rounded where it is stored into the vector.
        const float factor = ReadF32(kColourFactor);
        const float r = static_cast<float>(Read8(s.item + kItemColour + 2)) * factor;
        const float g = static_cast<float>(Read8(s.item + kItemColour + 1)) * factor;
        const float b = static_cast<float>(Read8(s.item + kItemColour)) * factor;
        bool point_drawn = false;
        ctx->esp -= 12;  // the light's colour vector
        const uint32_t vector = ctx->esp;
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(s.item + kItemLightCount)); ++ctx->ebx) {
            const uint32_t light = s.item + kItemLights + kLightBytes * ctx->ebx;
            const uint32_t kind = Read32(light + kLightKind);
            if (kind == kDirectional) {
                WriteF32(vector, r * ReadF32(light + kLightColour));
                WriteF32(vector + 4, g * ReadF32(light + kLightColour + 4));
                WriteF32(vector + 8, b * ReadF32(light + kLightColour + 8));
                CallCdecl(ctx, 0x11e79b, render_pack_colour, vector, kOneF);
                CallStdcall(ctx, 0x11e7a1, d3d_set_combiner_factor, ctx->eax);
                BindKey(ctx, 0x11e7b9, s, kSetSecondaryKey);
                DrawSections(ctx, 0x11e7d7, s, 8, f);
            } else if (kind == kPoint && !point_drawn) {
                point_drawn = true;
                CallStdcall(ctx, 0x11e80a, d3d_set_combiner_factor, Read32(s.item + kItemColour));
                BindKey(ctx, 0x11e822, s, kSetPrimaryKey);
                CallStdcall(ctx, 0x11e833, d3d_set_texture, 1u, Read32(s.context + kNormalisationCube));
                DrawSections(ctx, 0x11e851, s, 16, f);
            }
            YieldCheck(ctx);
        }
        ctx->esp += 12;
    }
    PrimarySetUp(ctx, 0x11e872, s);
    DrawSections(ctx, 0x11e8a4, s, 32, f);
}
}  // namespace
}  // namespace guest

// this-call on the entry (context, pass kind), ret 8.
GUEST_FUNCTION(0x11e400, render_draw_batch_pass) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    PassState s{};
    s.entry = ctx->ecx;
    s.context = Stack(ctx, 0x14);
    const uint32_t kind = Stack(ctx, 0x18);
    s.set = Read32(s.entry);
    const PassRecipe recipe = RecipeOf(kind);
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(s.set + kSetBucketCount)); ++ctx->esi) {
        const uint32_t bucket = Read32(s.set + kSetBuckets + 4 * ctx->esi);
        if (Read32(bucket + kBucketItemCount) == 0) continue;
        Write32(s.context + kBucketsVisited, Read32(s.context + kBucketsVisited) + 1);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(bucket + kBucketItemCount)); ++ctx->edi) {
            s.bucket_index = ctx->esi;
            s.item_index = ctx->edi;
            s.item = Read32(bucket + kBucketItems) + kItemBytes * ctx->edi;
            if (Read32(s.item + kItemPassKind) != kind) continue;
            switch (recipe.recipe) {
                case Recipe::kPrimary:
                    PrimarySetUp(ctx, 0x11e4f8, s);
                    DrawSections(ctx, 0x11e52a, s, recipe.draw.blend_word, recipe.draw);
                    break;
                case Recipe::kUnlit:
                    if (Read32(s.item + kItemScalar) != kSkipScalar)
                        DrawSections(ctx, 0x11e5c3, s, recipe.draw.blend_word, recipe.draw);
                    break;
                case Recipe::kMultiPass:
                    MultiPass(ctx, s, recipe.draw);
                    break;
                case Recipe::kNone:
                    break;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (three f32 r, g, b at an address, alpha f32): eax = the packed colour word. Each
// channel is (value + bias) x scale in double, truncated by the guest runtime.
GUEST_FUNCTION(0x11ea80, render_pack_colour) {
    const uint32_t v = Arg(ctx, 0);
    const double alpha = ReadF32(ctx->esp + 8);
    const double bias = ReadF32(kPackBias);
    const uint32_t r = CallFtol(ctx, 0x11ea95, crt_ftol, (ReadF32(v) + bias) * ReadF32(kPackScaleRG));
    const uint32_t a = CallFtol(ctx, 0x11eaa5, crt_ftol, alpha * ReadF32(kPackScaleAlpha));
    const uint32_t g = CallFtol(ctx, 0x11eabb, crt_ftol, (ReadF32(v + 4) + bias) * ReadF32(kPackScaleRG));
    const uint32_t b = CallFtol(ctx, 0x11ead1, crt_ftol, (ReadF32(v + 8) + bias) * ReadF32(kPackScaleB));
    ctx->eax = b - (((a * 256 + r) * 256 + g) * 256);
    return Ret(ctx);
}
