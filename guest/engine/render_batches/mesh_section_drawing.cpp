// Mesh section drawing: one queued draw item drawn over every section of its bucket's
// mesh groups. Per group the vertex constants and streams are set up by the batch set's
// vertex set-up kind; per section the blending state is set from the flag words and one
// of the section's three index ranges is drawn as stored, or re-sorted by distance for
// items drawn sorted. Meshes (+424) and triangles (+408) are counted into the context.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x1b25d0, d3d_draw_indexed_vertices);
GUEST_EXTERN(0x121f90, render_set_default_constants);
GUEST_EXTERN(0x121f80, render_set_world_constants);
GUEST_EXTERN(0x121c30, render_set_bone_constants);
GUEST_EXTERN(0x122030, render_set_item_scalar_constant);
GUEST_EXTERN(0x122060, render_set_lighting_constants);
GUEST_EXTERN(0x122530, render_blend_keyframes);
GUEST_EXTERN(0x120080, render_set_stream_source);
GUEST_EXTERN(0x1200f0, render_set_blend_flags);
GUEST_EXTERN(0x11d990, render_sort_triangles);
GUEST_EXTERN(0x11dd40, render_draw_section);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kBoundIndexData = 0x1BD42C;  // the library's bound index data
constexpr uint32_t kTriangleList = 5, kTriangleStrip = 6;
constexpr uint32_t kTriangles = 408, kMeshes = 424;
constexpr uint32_t kBucketSorted = 8, kBucketGroups = 20;
constexpr uint32_t kItemSorted = 28, kItemFlags = 224, kItemFlags2 = 228, kItemVariant = 236;
constexpr uint32_t kSectionStrip = 0, kSectionMainCount = 4, kSectionSecondCount = 12, kSectionThirdCount = 20,
                   kSectionFlags = 68, kSectionVariants = 76, kVariantBytes = 40, kSectionMainFirst = 156,
                   kSectionThirdFirst = 158, kSectionSecondFirst = 162, kNextGroup = 168, kNextSection = 172;
constexpr uint32_t kVariantStrip = 0, kVariantMainCount = 4, kVariantSecondCount = 12, kVariantPresent = 28,
                   kVariantMainFirst = 32, kVariantSecondFirst = 36;
constexpr uint32_t kEntryGroupStreams = 48, kEntryGroupStreams2 = 72, kEntryPositions = 80;
constexpr uint32_t kPlainBlend = 0x80;  // blend word bit: scalar constant, fixed flags

void AddTriangles(uint32_t context, uint32_t count) {
    Write32(context + kTriangles, Read32(context + kTriangles) + count);
}

// The item's section variant when its selector is 0 or 1 and the variant is present.
uint32_t PresentVariant(uint32_t item, uint32_t section) {
    const uint32_t v = Read32(item + kItemVariant);
    if (v > 1) return 0;
    const uint32_t variant = section + kSectionVariants + kVariantBytes * v;
    return Read32(variant + kVariantPresent) != 0 ? variant : 0;
}
}  // namespace
}  // namespace guest

// this-call on the entry (not read) (context, bucket (not read), item, section,
// second-range flag, third-range flag), ret 24: one index range of the section drawn.
GUEST_FUNCTION(0x11dd40, render_draw_section) {
    Push(ctx, ctx->esi);
    const uint32_t context = Stack(ctx, 8), item = Stack(ctx, 16), section = Stack(ctx, 20);
    const bool second = Stack(ctx, 24) != 0, third = Stack(ctx, 28) != 0;
    ctx->esi = context;
    uint32_t count = 0, first = 0, strip = 0;
    if (second || !third) {
        const uint32_t own_count = Read16(section + (second ? kSectionSecondCount : kSectionMainCount));
        if (own_count != 0) {
            if (const uint32_t variant = PresentVariant(item, section)) {
                count = Read16(variant + (second ? kVariantSecondCount : kVariantMainCount));
                first = Read16(variant + (second ? kVariantSecondFirst : kVariantMainFirst));
                strip = Read32(variant + kVariantStrip);
            } else {
                count = own_count;
                first = Read16(section + (second ? kSectionSecondFirst : kSectionMainFirst));
                strip = Read32(section + kSectionStrip);
            }
        }
    } else {
        count = Read16(section + kSectionThirdCount);
        first = Read16(section + kSectionThirdFirst);
        strip = Read32(section + kSectionStrip);
    }
    if (count != 0) {
        const uint32_t indices = Read32(kBoundIndexData) + 2 * first;
        if (strip != 0) {
            CallStdcall(ctx, 0x11de9d, d3d_draw_indexed_vertices, kTriangleStrip, count, indices);
            AddTriangles(ctx->esi, count - 2);  // wraps for a strip of fewer than two indices
        } else {
            CallStdcall(ctx, 0x11dec4, d3d_draw_indexed_vertices, kTriangleList, count / 3 * 3, indices);
            AddTriangles(ctx->esi, count / 3);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 24);
}

// this-call on the entry (context, bucket index, item index, blend bits, blend word,
// second-range flag, vertex-fill flag, third-range flag), ret 32.
GUEST_FUNCTION(0x11dfe0, render_draw_item_sections) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    // Arguments after the four pushes.
    const uint32_t entry = ctx->ecx;
    const uint32_t context = Stack(ctx, 0x14), bucket_index = Stack(ctx, 0x18), item_index = Stack(ctx, 0x1C),
                   blend_bits = Stack(ctx, 0x20), blend_word = Stack(ctx, 0x24);
    const uint32_t second = Stack(ctx, 0x28), third = Stack(ctx, 0x30);
    const bool fill = Stack(ctx, 0x2C) != 0;
    Write32(context + kMeshes, Read32(context + kMeshes) + 1);
    const uint32_t set = Read32(entry);
    const uint32_t bucket = Read32(set + kSetBuckets + 4 * bucket_index);
    const uint32_t item = Read32(bucket + kBucketItems) + kItemBytes * item_index;
    const uint32_t kind = Read32(set);
    ctx->esi = context;
    ctx->ebx = Read32(bucket + kBucketGroups);  // the group
    for (ctx->edi = 0; ctx->ebx != 0; ++ctx->edi, ctx->ebx = Read32(ctx->ebx + kNextGroup)) {
        const uint32_t group = ctx->ebx, g = ctx->edi;
        if (kind >= 1 && kind <= 3) {
            CallThiscall(ctx, 0x11e05f, render_set_default_constants, ctx->esi);
            CallThiscall(ctx, 0x11e068, render_set_world_constants, ctx->esi, item);
            if (kind != 1) {
                CallThiscall(ctx, 0x11e078, render_set_bone_constants, ctx->esi, group, item);
                CallThiscall(ctx, 0x11e08f, render_set_stream_source, ctx->esi, 3u,
                             Read32(Read32(entry + kEntryGroupStreams) + 4 * g), 4u);
            }
            if (blend_word & kPlainBlend)
                CallThiscall(ctx, 0x11e0a3, render_set_item_scalar_constant, ctx->esi, item);
            else
                CallThiscall(ctx, 0x11e0ae, render_set_lighting_constants, ctx->esi, item);
        }
        if (second != 0 && Read16(group + kSectionSecondCount) != 0) {
            CallThiscall(ctx, 0x11e0d3, render_set_stream_source, ctx->esi, 3u,
                         Read32(Read32(entry + kEntryGroupStreams2) + 4 * g), 4u);
            if (fill) {
                CallThiscall(ctx, 0x11e0e5, render_blend_keyframes, ctx->esi, entry, bucket_index, item);
                CallThiscall(ctx, 0x11e0f9, render_set_stream_source, ctx->esi, 5u, Read32(entry + kEntryPositions),
                             12u);
            }
        }
        for (ctx->ebp = group; ctx->ebp != 0; ctx->ebp = Read32(ctx->ebp + kNextSection)) {
            const uint32_t section = ctx->ebp;
            uint32_t w1 = 0x40000000, w2 = kPlainBlend;
            if (!(blend_word & kPlainBlend)) {
                w1 = Read32(section + kSectionFlags) | Read32(item + kItemFlags) | blend_bits;
                w2 = blend_word | Read32(item + kItemFlags2) | ((w1 >> 13) & 0x200);
            }
            CallThiscall(ctx, 0x11e14e, render_set_blend_flags, ctx->esi, w1, w2);
            if (Read32(item + kItemSorted) != 0 && Read32(bucket + kBucketSorted) != 0) {
                CallThiscall(ctx, 0x11e17a, render_sort_triangles, section, item, Read32(ctx->esi + kViewerPosition),
                             Read32(ctx->esi + kViewerPosition + 4), Read32(ctx->esi + kViewerPosition + 8));
                const uint32_t list = ctx->eax, count = Read16(section + kSectionMainCount);
                CallStdcall(ctx, 0x11e18b, d3d_draw_indexed_vertices, kTriangleList, count, list);
                CallCdecl(ctx, 0x11e194, mem_operator_delete, list);
                AddTriangles(ctx->esi, count / 3);
            } else {
                CallThiscall(ctx, 0x11e1bc, render_draw_section, entry, ctx->esi, bucket, item, section, second,
                             third);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 32);
}
