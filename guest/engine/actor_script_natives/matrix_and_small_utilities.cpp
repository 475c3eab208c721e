// The small routines that close the member-placing file: the row-vector transform by a
// 4x4 matrix and its point form, the frame product that leaves its operand alone, the
// one-argument script event, the owner-chain walk, object52_d's creation, the insert
// that zero-fills what it opens, and the even quartic of the track-point curve weights.
// None is guarded. The calls' return addresses are chosen inside each routine.
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x35c50, dyn_array_insert);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3e480, object_allocate);

namespace guest {
namespace {
constexpr uint32_t kFrameWords = 12, kVectorBytes = 16, kPointBytes = 12;
constexpr uint32_t kOneBits = 0x3F800000;  // the point form's w, the routine's own immediate

constexpr uint32_t kOwner = 460;
// An owner chain never comes near this many links; a cycle would walk for ever.
constexpr uint32_t kOwnerLinkLimit = 65536;

constexpr uint32_t kEventNameGlobal = 0x44862c;
constexpr uint32_t kScriptEventSlot = 4;
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr ClassRef kObject52D{0x448038, 0x7c0e0, 0x68fd0, 0, 0x230498};

// The quartic's coefficients.
constexpr uint32_t kQuarticC4 = 0x251b30, kQuarticC2 = 0x22f334, kQuarticC0 = 0x22f1d4;

uint32_t MatrixAt(uint32_t matrix, uint32_t row, uint32_t column) { return matrix + 16 * row + 4 * column; }
}  // namespace
}  // namespace guest

// this-call on a frame (out, frame), ret 8: eax = out. The frame is copied into a local,
// the local transformed by the argument frame and copied out; this stays as it was.
GUEST_FUNCTION(0xebbb0, coords48_transformed_copy) {
    ctx->esp -= 4 * kFrameWords;
    const uint32_t local = ctx->esp;
    const uint32_t out = Stack(ctx, 4 * kFrameWords + 4), frame = Stack(ctx, 4 * kFrameWords + 8);
    for (uint32_t i = 0; i < 4 * kFrameWords; i += 4) Write32(local + i, Read32(ctx->ecx + i));
    CallThiscall(ctx, 0xebbd0, coords48_transform_by_coords48, local, frame);
    for (uint32_t i = 0; i < 4 * kFrameWords; i += 4) Write32(out + i, Read32(local + i));
    ctx->eax = out;
    ctx->esp += 4 * kFrameWords;
    return Ret(ctx, 8);
}

// this-call on a matrix (out, in), ret 8: eax = out. out = in x M as a row vector; each
// component's four products are summed in double in row order and stored once as f32
// into a local, copied out after all of in is read, so out may be in.
GUEST_FUNCTION(0xebbf0, matrix4x4_transform_vec4) {
    const uint32_t matrix = ctx->ecx, out = Arg(ctx, 0), in = Arg(ctx, 1);
    ctx->esp -= kVectorBytes;
    const uint32_t sums = ctx->esp;
    double in_components[4];
    for (uint32_t j = 0; j < 4; ++j) in_components[j] = ReadF32(in + 4 * j);
    for (uint32_t i = 0; i < 4; ++i) {
        double sum = in_components[0] * ReadF32(MatrixAt(matrix, 0, i));
        for (uint32_t j = 1; j < 4; ++j) sum += in_components[j] * ReadF32(MatrixAt(matrix, j, i));
        WriteF32(sums + 4 * i, static_cast<float>(sum));
    }
    for (uint32_t i = 0; i < kVectorBytes; i += 4) Write32(out + i, Read32(sums + i));
    ctx->eax = out;
    ctx->esp += kVectorBytes;
    return Ret(ctx, 8);
}

// this-call on a matrix (out, in), ret 8: eax = out. (in, 1.0) transformed; the first
// three components of the result are out, w is dropped (no division by it).
GUEST_FUNCTION(0xebcc0, matrix4x4_transform_point) {
    const uint32_t matrix = ctx->ecx, out = Arg(ctx, 0), in = Arg(ctx, 1);
    ctx->esp -= 2 * kVectorBytes;
    const uint32_t point = ctx->esp, result = ctx->esp + kVectorBytes;
    for (uint32_t i = 0; i < kPointBytes; i += 4) Write32(point + i, Read32(in + i));
    Write32(point + kPointBytes, kOneBits);
    CallThiscall(ctx, 0xebcf2, matrix4x4_transform_vec4, matrix, result, point);
    for (uint32_t i = 0; i < kPointBytes; i += 4) Write32(out + i, Read32(result + i));
    ctx->eax = out;
    ctx->esp += 2 * kVectorBytes;
    return Ret(ctx, 8);
}

// this-call on an object (value), ret 4: the object's script function named by the name
// global 0x44862c run with the value as its parameter block (the argument's own slot).
GUEST_FUNCTION(0xebd20, actor_event_44862c_send) {
    const uint32_t object = ctx->ecx, block = ctx->esp + 4;
    CallThiscall(ctx, 0xebd36, object_find_function_checked, object, Read32(kEventNameGlobal), 0u);
    CallThiscall(ctx, 0xebd4b, VirtualTarget(object, kScriptEventSlot), object, ctx->eax, block, 0u);
    return Ret(ctx, 4);
}

// this-call on an actor, plain ret: eax = the end of its owner chain (+460), the actor
// itself without an owner. The walk stops after 65,536 links at the actor it reached.
GUEST_FUNCTION(0xebd50, actor_top_owner) {
    ctx->eax = ctx->ecx;
    for (uint32_t links = 0; Read32(ctx->eax + kOwner) != 0 && links < kOwnerLinkLimit; ++links) {
        ctx->eax = Read32(ctx->eax + kOwner);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// cdecl (class, not read; outer, name, flags): eax = object_allocate of an object52_d
// (registered and linked first when its global is 0) with the error device.
GUEST_FUNCTION(0xebd70, object52_d_create) {
    ClassGetInline(ctx, kObject52D, 0xebd7e, 0xebd8a);
    CallCdecl(ctx, 0xebdb1, object_allocate, ctx->eax, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), 0u,
              Read32(kErrorDeviceGlobal), 0u);
    return Ret(ctx);
}

// this-call on a DynArray (index, count, element size), ret 12: the elements inserted,
// then count x size bytes from the index zeroed, whole words first, at the data address
// read again after the insert.
GUEST_FUNCTION(0xebdc0, dyn_array_insert_zero_filled) {
    const uint32_t array = ctx->ecx, index = Arg(ctx, 0), count = Arg(ctx, 1), size = Arg(ctx, 2);
    CallThiscall(ctx, 0xebdd9, dyn_array_insert, array, index, count, size);
    Push(ctx, ctx->edi);
    const uint32_t bytes = count * size;
    ctx->edi = Read32(array) + index * size;
    ctx->eax = 0;
    ctx->ecx = bytes >> 2;
    GuestRepStos(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepStos(ctx, 1);
    ctx->edi = Pop(ctx);
    return Ret(ctx, 12);
}

// cdecl (x, f32): st0 = (s x s) x c4 - c2 x s + c0 with s = x x x, in double, in that order.
GUEST_FUNCTION(0xebe20, even_quartic_eval) {
    const double x = ReadF32(ctx->esp + 4), s = x * x;
    FpuPush(ctx, ((s * s) * ReadF32(kQuarticC4) - ReadF32(kQuarticC2) * s) + ReadF32(kQuarticC0));
    return Ret(ctx);
}
