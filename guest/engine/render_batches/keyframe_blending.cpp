// Keyframe vertex blending: the animated positions of one bucket for one draw item,
// interpolated between two keyframes of frame set A, with set B's two keyframes for the
// vertices that set A left at zero, each source point times the item's 3 x 3 matrix,
// written as three f32 per vertex into the entry's position buffer (stream 5).
// Calls push return addresses chosen inside the routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kLowWeight = 0x22A038;   // K0: lower weight bound, and the empty sum
constexpr uint32_t kWeightTotal = 0x22F1D4; // K1
constexpr uint32_t kEntryPositions = 80;
constexpr uint32_t kBucketVertexCount = 52, kBucketFramesB = 56, kBucketFramesA = 60, kBucketFrameListB = 84,
                   kBucketFrameListA = 88;
constexpr uint32_t kItemB0 = 164, kItemA0 = 168, kItemB1 = 172, kItemA1 = 176, kItemWeightB = 180,
                   kItemWeightA = 184, kItemMatrix3 = 188;

// One keyframe: its vertex array when the frame index is in range and the weight test holds.
struct Frame {
    bool used;
    uint32_t vertices;
};
Frame PickFrame(uint32_t item, uint32_t index_field, uint32_t bucket, uint32_t count_field, uint32_t list_field,
                bool weight_ok) {
    const int32_t index = S32(Read32(item + index_field));
    if (!weight_ok || index < 0 || index >= S32(Read32(bucket + count_field))) return {false, 0};
    return {true, Read32(Read32(bucket + list_field) + 4 * static_cast<uint32_t>(index))};
}

struct Vec {
    double x, y, z;
};

// p times the item's matrix as a row vector.
Vec Transform(const double m[9], uint32_t p) {
    const double px = ReadF32(p), py = ReadF32(p + 4), pz = ReadF32(p + 8);
    return {m[6] * pz + (m[0] * px + m[3] * py), m[7] * pz + (m[4] * py + m[1] * px),
            m[8] * pz + (m[5] * py + m[2] * px)};
}

void Store(uint32_t out, const Vec& v) {
    WriteF32(out, static_cast<float>(v.x));
    WriteF32(out + 4, static_cast<float>(v.y));
    WriteF32(out + 8, static_cast<float>(v.z));
}

// out = w x T(first) when `first` is used; then out + (K1 - w) x T(second) when `second` is.
void Blend(uint32_t out, const double m[9], const Frame& first, const Frame& second, double w, uint32_t v) {
    const double k1 = ReadF32(kWeightTotal);
    if (first.used) {
        const Vec t = Transform(m, first.vertices + 12 * v);
        Store(out, {w * t.x, w * t.y, w * t.z});
    }
    if (second.used) {
        const Vec t = Transform(m, second.vertices + 12 * v);
        const double rest = k1 - w;
        Store(out, {ReadF32(out) + rest * t.x, ReadF32(out + 4) + rest * t.y, ReadF32(out + 8) + rest * t.z});
    }
}
}  // namespace
}  // namespace guest

// stdcall (batch entry, bucket index, item), ret 12: eax = 0. The buffer stays locked.
GUEST_FUNCTION(0x122530, render_blend_keyframes) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esp -= 4;  // the locked data pointer
    const uint32_t pointer = ctx->esp;
    const uint32_t entry = Stack(ctx, 20), bucket_index = Stack(ctx, 24), item = Stack(ctx, 28);
    const uint32_t set = Read32(entry);
    ctx->esi = Read32(set + kSetBuckets + 4 * bucket_index);  // the bucket
    ctx->edi = item;

    const float k0 = ReadF32(kLowWeight), k1 = ReadF32(kWeightTotal);
    const float wa = ReadF32(item + kItemWeightA), wb = ReadF32(item + kItemWeightB);
    const Frame a0 = PickFrame(item, kItemA0, ctx->esi, kBucketFramesA, kBucketFrameListA, wa > k0);
    const Frame a1 = PickFrame(item, kItemA1, ctx->esi, kBucketFramesA, kBucketFrameListA, wa < k1);
    const Frame b0 = PickFrame(item, kItemB0, ctx->esi, kBucketFramesB, kBucketFrameListB, wb > k0);
    const Frame b1 = PickFrame(item, kItemB1, ctx->esi, kBucketFramesB, kBucketFrameListB, wb < k1);
    double m[9];
    for (uint32_t i = 0; i < 9; ++i) m[i] = ReadF32(item + kItemMatrix3 + 4 * i);

    // The bucket's own region: the set's buckets lie one after another in the buffer,
    // 12 bytes per vertex. The game passes the bare vertex count of the lower buckets as
    // the byte offset; scaled here so that the positions land where stream 5 reads them.
    uint32_t below = 0;
    for (int32_t k = 0; k < S32(bucket_index); ++k)
        below += Read32(Read32(set + kSetBuckets + 4 * static_cast<uint32_t>(k)) + kBucketVertexCount);
    const int32_t n = S32(Read32(ctx->esi + kBucketVertexCount));
    CallStdcall(ctx, 0x1225d9, d3d_vertex_buffer_lock, Read32(entry + kEntryPositions), 12 * below,
                12 * static_cast<uint32_t>(n), pointer, 0u);

    const uint32_t data = Read32(pointer);
    for (ctx->ebx = 0; S32(ctx->ebx) < n; ++ctx->ebx) {
        const uint32_t out = data + 12 * ctx->ebx;
        Store(out, {0, 0, 0});
        Blend(out, m, a0, a1, wa, ctx->ebx);
        if ((b0.used || b1.used) &&
            static_cast<double>(ReadF32(out)) + (static_cast<double>(ReadF32(out + 4)) + ReadF32(out + 8)) == k0)
            Blend(out, m, b0, b1, wb, ctx->ebx);
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    ctx->esp += 4;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
