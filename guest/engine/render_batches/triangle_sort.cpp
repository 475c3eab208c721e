// Triangle depth sort: a fresh 16-bit index list for one mesh section in which the
// triangles of its main range come in ascending order of a distance key (nearest vertex
// first), for items drawn translucent. The key is the squared distance of the triangle's
// nearest vertex to the viewer in the item's local space, plus a constant, floored and
// truncated by the guest runtime.
// Calls push return addresses chosen inside the calling routine's range.
#include <bit>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x1c0a05, gfx_matrix_inverse);
GUEST_EXTERN(0x1c090d, gfx_vec3_transform);
GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18f3d0, crt_qsort);

namespace guest {
namespace {
constexpr uint32_t kKeyBias = 0x22F334;     // f32 added to each squared distance
constexpr uint32_t kCompareKeys = 0x11D980;  // render_sort_key_compare
constexpr uint32_t kRecordBytes = 12, kRecordKey = 8;
constexpr uint32_t kSectionMainCount = 4, kSectionIndexCopy = 8;
constexpr uint32_t kItemMatrix = 8, kItemBucket = 12, kBucketVertices = 32, kVertexBytes = 20;

// The distances, their minimum and the biased sum stay on the x87 stack, held here in
// double: nothing stores them as f32 before the floor receives the double.
double SquaredDistance(uint32_t vertex, const double p[3]) {
    double sum = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const double d = static_cast<double>(ReadF32(vertex + 4 * i)) - p[i];
        sum += d * d;
    }
    return sum;
}
}  // namespace
}  // namespace guest

// cdecl (record a, record b): eax = key(a) - key(b), wrapping.
GUEST_FUNCTION(0x11d980, render_sort_key_compare) {
    ctx->eax = Read32(Arg(ctx, 0) + kRecordKey) - Read32(Arg(ctx, 1) + kRecordKey);
    return Ret(ctx);
}

// this-call on the section (item, viewer x, y, z as f32), ret 16: eax = a new array of
// twice the main index count bytes, the caller frees it.
GUEST_FUNCTION(0x11d990, render_sort_triangles) {
    // Frame: +0 the matrix copy, +0x40 its inverse, +0x80 the viewer in local space.
    constexpr uint32_t kFrame = 0x90;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kFrame;
    const uint32_t copy = ctx->esp, inverse = ctx->esp + 0x40, local = ctx->esp + 0x80;
    const uint32_t args = ctx->esp + kFrame + 20;  // item, then the viewer's three floats
    ctx->ebp = ctx->ecx;                           // the section
    ctx->esi = Read32(args);                       // the item
    const uint32_t n = Read16(ctx->ebp + kSectionMainCount);
    const uint32_t t = n / 3;

    const uint32_t matrix = Read32(ctx->esi + kItemMatrix);
    for (uint32_t w = 0; w < 16; ++w) Write32(copy + 4 * w, Read32(matrix + 4 * w));
    // A singular matrix leaves the inverse as the stack held it.
    CallStdcall(ctx, 0x11d9dd, gfx_matrix_inverse, inverse, 0u, copy);
    CallStdcall(ctx, 0x11d9f1, gfx_vec3_transform, local, args + 4, inverse);
    const double viewer[3] = {ReadF32(local), ReadF32(local + 4), ReadF32(local + 8)};

    CallCdecl(ctx, 0x11da03, mem_operator_new, kRecordBytes * t);
    ctx->edi = ctx->eax;  // the records
    // The game tests neither block and would write the records or the list at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0x11d990, "the sort records could not be allocated");
    const uint32_t indices = Read32(ctx->ebp + kSectionIndexCopy);
    const uint32_t vertices = Read32(Read32(ctx->esi + kItemBucket) + kBucketVertices);
    for (ctx->ebx = 0; ctx->ebx < t; ++ctx->ebx) {
        const uint32_t triangle = indices + 6 * ctx->ebx, record = ctx->edi + kRecordBytes * ctx->ebx;
        uint16_t index[3];
        double distance[3];
        for (uint32_t i = 0; i < 3; ++i) {
            index[i] = Read16(triangle + 2 * i);
            distance[i] = SquaredDistance(vertices + kVertexBytes * index[i], viewer);
        }
        double nearest = distance[1] < distance[2] ? distance[1] : distance[2];
        if (distance[0] < nearest) nearest = distance[0];
        const uint64_t bits = std::bit_cast<uint64_t>(nearest + static_cast<double>(ReadF32(kKeyBias)));
        CallCdecl(ctx, 0x11db7e, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
        Call(ctx, 0x11db83, crt_ftol);
        for (uint32_t i = 0; i < 3; ++i) Write16(record + 2 * i, index[i]);
        Write32(record + kRecordKey, ctx->eax);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x11dba9, crt_qsort, ctx->edi, t, kRecordBytes, kCompareKeys);

    CallCdecl(ctx, 0x11dbb7, mem_operator_new, 2 * n);
    ctx->ebx = ctx->eax;  // the result
    if (ctx->ebx == 0) FailGuestState(ctx, 0x11d990, "the sorted index list could not be allocated");
    for (uint32_t k = 0; k < t; ++k) {
        for (uint32_t i = 0; i < 3; ++i) Write16(ctx->ebx + 6 * k + 2 * i, Read16(ctx->edi + kRecordBytes * k + 2 * i));
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x11dc2b, mem_operator_delete, ctx->edi);
    ctx->eax = ctx->ebx;
    ctx->esp += kFrame;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}

// Places inside the sort that the dispatch table lists.
GUEST_UNTRANSLATED_ENTRY(0x11dbf8, render_sort_triangles_11dbf8);
GUEST_UNTRANSLATED_ENTRY(0x11dc06, render_sort_triangles_11dc06);
