// The base actor class's source file: its destructor and small virtual methods, the
// class link of actor1104, the array and three-string destructors and the reporting
// cast that the coordinate-frame classes use; the 4x4 matrices (row-major, points as row
// vectors, so A x B applies A first) and the actor's transforms and coordinate frames;
// the script natives of the log file with its MD5 digest, and those that hand the actor's
// texts to the platform's stub services.
//
// The image gives no frame handlers for these routines' guard frames: the destructors run
// without one, the natives under the kit's host guard with their name texts and script
// locations. Calls push return addresses chosen inside each routine's own range, in the
// order of its calls.
// Entries that the description places inside a routine, continuing its body from there,
// stop the program naming their address: the description gives their address, but
// neither the step of the body it falls on nor the registers and frame it continues with.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/log_keys.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x138f0, utc_offset_text);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x2f7d0, md5_init);
GUEST_EXTERN(0x306d0, md5_update);
GUEST_EXTERN(0x307c0, md5_final);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x4b150, core_return_zero);
GUEST_EXTERN(0x4b3b0, wide_string_path_join_text);
GUEST_EXTERN(0x4c7b0, cast_to_actor1288);
GUEST_EXTERN(0x4d030, wide_string_path_join);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x1be30, vector3_mul_scalar);
GUEST_EXTERN(0x1be60, vector3_negate);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2deb0, matrix4_copy);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x4d130, dyn_array_destroy_elem52);
GUEST_EXTERN(0x4e160, matrix4_from_translation);
GUEST_EXTERN(0x4e250, matrix4_from_scale);
GUEST_EXTERN(0x4e330, matrix4_multiply);
GUEST_EXTERN(0x4e740, matrix4_from_rotator);
GUEST_EXTERN(0x4ecb0, matrix4_from_rotator_inverse);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kGamePackage = 0x230498;

// ---- destructor, small methods, arrays, casts ----

constexpr uint32_t kActorBaseVtable = 0x238cd8;
constexpr uint32_t kByteScale = 0x238d9c;
constexpr uint32_t kArrayFileText = 0x2298e0, kExprCountNotNegative = 0x2298c4, kExprRangeInArray = 0x2298ac;
constexpr uint32_t kNullObjectText = 0x22aab8, kFailedCastFormat = 0x22aa88;

constexpr ClassRef kObject52B{0x3850dc, 0x3ca00, 0x3cac0};
constexpr ClassRow kActor1104LinkRow{{0x3855b4, 0x4fea0, 0x4c5e0, 0, kGamePackage},
                                     {0x447ff0, 0x732c0, 0x74da0, 0, kGamePackage},
                                     kRootClass};

// Returns of an array destructor's calls, laid out as the engine's own destructor shape:
// the 502 and 503 reports, the removal and the free at +0x41, +0x5d, +0x6c and +0x86.
struct ArrayDestroySite {
    uint32_t entry, element_size;
};

// this-call on a DynArray, plain ret: the count checked (lines 502 and 503), every
// element removed, the storage freed, data, count and max zeroed. Where a report returns,
// the removal of the count read from 0 moves nothing and goes on, unless the count changed
// since it was read: then it would move bytes outside the array, and the state is failed.
void DestroyArray(GuestContext* ctx, const ArrayDestroySite& s) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    bool reported = false;
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, s.entry + 0x41, guest_assert_fail, kExprCountNotNegative, kArrayFileText, 502);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, s.entry + 0x5d, guest_assert_fail, kExprRangeInArray, kArrayFileText, 503);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + 4), 0, ctx->edi, s.element_size))
        FailGuestState(ctx, s.entry, "array destructor: the removal lies outside the array");
    CallThiscall(ctx, s.entry + 0x6c, dyn_array_remove, ctx->esi, 0u, ctx->edi, s.element_size);
    if (ctx->eax = Read32(ctx->esi); ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->eax);
        Call(ctx, s.entry + 0x86, VirtualTarget(ctx->ecx, 2));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// ---- matrices ----

constexpr uint32_t kIdentityMatrix = 0x2fa0c0;
constexpr uint32_t kUnitFloat = 0x22f1d4;   // numerator of every reciprocal
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kLocation = 620, kRotation = 632, kUniformScale = 824, kAxisScale = 828, kPivot = 840;

uint32_t At(uint32_t m, uint32_t row, uint32_t column) { return m + 16 * row + 4 * column; }

// The sixteen words of a matrix, row by row.
void WriteMatrixWords(uint32_t m, std::initializer_list<uint32_t> words) {
    uint32_t a = m;
    for (uint32_t w : words) {
        Write32(a, w);
        a += 4;
    }
}

// The three elementary rotations from an angle's sine and cosine words.
void WriteRollMatrix(uint32_t m, uint32_t angle) {
    const uint32_t s = SineWord(angle), c = CosineWord(angle);
    WriteMatrixWords(m, {kOneWord, 0, 0, 0, 0, c, s ^ kSignBit, 0, 0, s, c, 0, 0, 0, 0, kOneWord});
}
void WritePitchMatrix(uint32_t m, uint32_t angle) {
    const uint32_t s = SineWord(angle), c = CosineWord(angle);
    WriteMatrixWords(m, {c, 0, s, 0, 0, kOneWord, 0, 0, s ^ kSignBit, 0, c, 0, 0, 0, 0, kOneWord});
}
void WriteYawMatrix(uint32_t m, uint32_t angle) {
    const uint32_t s = SineWord(angle), c = CosineWord(angle);
    WriteMatrixWords(m, {c, s, 0, 0, s ^ kSignBit, c, 0, 0, 0, 0, kOneWord, 0, 0, 0, 0, kOneWord});
}

// matrix4_multiply(out = a x b): b is pushed by value, then the result address.
void MultiplyInto(GuestContext* ctx, uint32_t return_address, uint32_t out, uint32_t a, uint32_t b) {
    ctx->esp -= kMatrixBytes;
    CopyWords(ctx->esp, b, 16);
    Push(ctx, out);
    ctx->ecx = a;
    Call(ctx, return_address, matrix4_multiply);
}

// A three-float builder (translation or scale) of the matrix m.
void BuildFromThree(GuestContext* ctx, uint32_t return_address, GuestFunction builder, uint32_t m, float x, float y,
                    float z) {
    ctx->esp -= 12;
    WriteF32(ctx->esp, x);
    WriteF32(ctx->esp + 4, y);
    WriteF32(ctx->esp + 8, z);
    ctx->ecx = m;
    Call(ctx, return_address, builder);
}
void BuildFromVector(GuestContext* ctx, uint32_t return_address, GuestFunction builder, uint32_t m, uint32_t v) {
    BuildFromThree(ctx, return_address, builder, m, ReadF32(v), ReadF32(v + 4), ReadF32(v + 8));
}
// A rotation builder of the matrix m, the rotator pushed by value.
void BuildFromRotator(GuestContext* ctx, uint32_t return_address, GuestFunction builder, uint32_t m,
                      uint32_t rotator) {
    ctx->esp -= 12;
    CopyWords(ctx->esp, rotator, 3);
    ctx->ecx = m;
    Call(ctx, return_address, builder);
}

// The rotations: the three elementary matrices on the stack, multiplied in the given
// order onto the identity, the last product written into this. this-call with the
// rotator by value, ret 12; eax = this.
struct RotationSite {
    bool inverse;
    uint32_t multiply_returns[3];
};
void BuildRotation(GuestContext* ctx, const RotationSite& s) {
    constexpr uint32_t kLocals = 4 * kMatrixBytes;   // first, second, third, the running product
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kLocals;
    const uint32_t pitch = Stack(ctx, kLocals + 8), yaw = Stack(ctx, kLocals + 12), roll = Stack(ctx, kLocals + 16);
    const uint32_t first = ctx->esp, second = first + kMatrixBytes, third = second + kMatrixBytes,
                   product = third + kMatrixBytes;
    if (s.inverse) {
        WriteYawMatrix(first, 0u - yaw);
        WritePitchMatrix(second, 0u - pitch);
        WriteRollMatrix(third, 0u - roll);
    } else {
        WriteRollMatrix(first, roll);
        WritePitchMatrix(second, pitch);
        WriteYawMatrix(third, yaw);
    }
    MultiplyInto(ctx, s.multiply_returns[0], product, kIdentityMatrix, first);
    MultiplyInto(ctx, s.multiply_returns[1], product, product, second);
    MultiplyInto(ctx, s.multiply_returns[2], ctx->esi, product, third);
    ctx->eax = ctx->esi;
    ctx->esp += kLocals;
    ctx->esi = Pop(ctx);
    Ret(ctx, 12);
}

// A translation or scale matrix from (x, y, z) by value: ret 12; eax = this.
void BuildThreeFloat(GuestContext* ctx, bool scale) {
    const uint32_t m = ctx->ecx, x = Arg(ctx, 0), y = Arg(ctx, 1), z = Arg(ctx, 2);
    if (scale) {
        WriteMatrixWords(m, {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, kOneWord});
    } else {
        WriteMatrixWords(m, {kOneWord, 0, 0, 0, 0, kOneWord, 0, 0, 0, 0, kOneWord, 0, x, y, z, kOneWord});
    }
    ctx->eax = m;
    Ret(ctx, 12);
}

// The four matrices of an actor transform, built in order into [esp], and their product
// ((m0 x m1) x m2) x m3 written through the hidden result pointer. this-call (result),
// ret 4; eax = the result. Locals: the four matrices, two partial products, two vectors.
struct TransformSite {
    uint32_t build_returns[6];     // vector steps and the four builders, in call order
    uint32_t multiply_returns[3];
};
constexpr uint32_t kTransformLocals = 6 * kMatrixBytes + 24;
struct TransformFrame {
    uint32_t actor, result, m[4], partial[2], vector[2];
};
TransformFrame EnterTransform(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kTransformLocals;
    TransformFrame f{};
    f.actor = ctx->esi;
    f.result = Stack(ctx, kTransformLocals + 8);
    for (uint32_t i = 0; i < 4; ++i) f.m[i] = ctx->esp + i * kMatrixBytes;
    f.partial[0] = ctx->esp + 4 * kMatrixBytes;
    f.partial[1] = f.partial[0] + kMatrixBytes;
    f.vector[0] = f.partial[1] + kMatrixBytes;
    f.vector[1] = f.vector[0] + 12;
    return f;
}
void LeaveTransform(GuestContext* ctx, const TransformFrame& f, const TransformSite& s) {
    MultiplyInto(ctx, s.multiply_returns[0], f.partial[0], f.m[0], f.m[1]);
    MultiplyInto(ctx, s.multiply_returns[1], f.partial[1], f.partial[0], f.m[2]);
    MultiplyInto(ctx, s.multiply_returns[2], f.result, f.partial[1], f.m[3]);
    ctx->eax = f.result;
    ctx->esp += kTransformLocals;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// The identity frame copied into a local frame as twelve dwords (the string copy).
void CopyFrame(GuestContext* ctx, uint32_t to, uint32_t from) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = 12;
    GuestRepMovs(ctx, 4);
}

// The actor's frame from the identity frame in a 48-byte local, copied to the result:
// to local, unrotated then moved by the location; to world, moved by -location then
// rotated. Each origin component is rounded to f32 once. this-call (result), ret 4.
void ActorFrame(GuestContext* ctx, bool to_world, uint32_t turn_return) {
    constexpr uint32_t kFrame = 48;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->ebx = ctx->ecx;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    const double sign = to_world ? -1.0 : 1.0;
    CopyFrame(ctx, frame, kIdentityFrame);
    if (!to_world) CallThiscall(ctx, turn_return, coords48_unrotate_roll_pitch_yaw, frame, ctx->ebx + kRotation);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(frame + c, static_cast<float>(ReadF32(frame + c) + sign * ReadF32(ctx->ebx + kLocation + c)));
    if (to_world) CallThiscall(ctx, turn_return, coords48_rotate_yaw_pitch_roll, frame, ctx->ebx + kRotation);
    ctx->eax = Stack(ctx, kFrame + 16);
    CopyFrame(ctx, ctx->eax, frame);
    ctx->esp += kFrame;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// ---- destructor and small virtual methods ----

// this-call, plain ret.
GUEST_FUNCTION(0x4ddd0, actor_base_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kActorBaseVtable);
    CallThiscall(ctx, 0x4dde8, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x4ddf4, dyn_array_destroy_elem52, ctx->esi + 928);
    CallThiscall(ctx, 0x4de00, wide_string_destroy, ctx->esi + 808);
    CallThiscall(ctx, 0x4de0c, wide_string_destroy, ctx->esi + 796);
    CallThiscall(ctx, 0x4de18, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x4de50, actor_base_returns_one) {
    ctx->eax = 1;
    return Ret(ctx);
}

// st(0) = (byte +1005 + 1, a 32-bit integer) x the float at 0x238d9c.
GUEST_FUNCTION(0x4de60, actor_base_byte1005_scaled) {
    ctx->eax = Read8(ctx->ecx + 1005) + 1u;
    FpuPush(ctx, static_cast<double>(S32(ctx->eax)) * ReadF32(kByteScale));
    return Ret(ctx);
}

GUEST_FUNCTION(0x4df80, actor_base_flag392_bit0) {
    ctx->eax = Read32(ctx->ecx + 392) & 1;
    return Ret(ctx);
}

// cdecl, no arguments: parent actor1080_f, within the root class, class-of the metaclass.
GUEST_FUNCTION(0x4c5e0, class_link_actor1104) { ClassLinkInline(ctx, kActor1104LinkRow); }

// ---- arrays, records and the reporting cast ----

GUEST_FUNCTION(0x4ced0, dyn_array_destroy_elem4_d_4ced0) { DestroyArray(ctx, {0x4ced0, 4}); }
GUEST_FUNCTION(0x4d130, dyn_array_destroy_elem52) { DestroyArray(ctx, {0x4d130, 52}); }

// this-call on three counted wide strings, plain ret: the last first.
GUEST_FUNCTION(0x4d080, three_string_record_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x4d0a8, wide_string_destroy, ctx->esi + 24);
    CallThiscall(ctx, 0x4d0b4, wide_string_destroy, ctx->esi + 12);
    CallThiscall(ctx, 0x4d0bc, wide_string_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (object), plain ret: eax = the object. An object whose class chain lacks the
// package class, or no object at all, is reported on the error device.
GUEST_FUNCTION(0x4cf80, cast_checked_to_object52_b) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    if (ctx->esi != 0) {
        ClassGetInline(ctx, kObject52B, 0x4cf9c, 0x4cfa8);
        if (ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) goto done;
        CallThiscall(ctx, 0x4cfc4, object_full_name, ctx->esi, 0u);
        ctx->edi = ctx->eax;
    } else {
        ctx->edi = kNullObjectText;
    }
    ClassGetInline(ctx, kObject52B, 0x4cfe0, 0x4cfec);
    ctx->eax = NameText(Read32(ctx->eax + 32));
    CallCdecl(ctx, 0x4d010, output_device_logf, Read32(kErrorDeviceGlobal), kFailedCastFormat, ctx->edi, ctx->eax);
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- matrices ----

// this-call on A (result address, B by value), ret 68: eax = the result. Every element is
// the sum of its four products in index order, in double, rounded to f32 once into a
// temporary on the stack that is copied out last, so the result may be A itself.
GUEST_FUNCTION(0x4e330, matrix4_multiply) {
    const uint32_t a = ctx->ecx;
    ctx->esp -= kMatrixBytes;
    const uint32_t temp = ctx->esp, result = Stack(ctx, kMatrixBytes + 4), b = ctx->esp + kMatrixBytes + 8;
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            const double p0 = static_cast<double>(ReadF32(At(a, i, 0))) * ReadF32(At(b, 0, j));
            const double p1 = static_cast<double>(ReadF32(At(a, i, 1))) * ReadF32(At(b, 1, j));
            const double p2 = static_cast<double>(ReadF32(At(a, i, 2))) * ReadF32(At(b, 2, j));
            const double p3 = static_cast<double>(ReadF32(At(a, i, 3))) * ReadF32(At(b, 3, j));
            WriteF32(At(temp, i, j), static_cast<float>(((p0 + p1) + p2) + p3));
        }
    }
    CallThiscall(ctx, 0x4e71a, matrix4_copy, result, temp);
    ctx->eax = result;
    ctx->esp += kMatrixBytes;
    return Ret(ctx, 68);
}
GUEST_UNTRANSLATED_ENTRY(0x4e499, matrix4_multiply_4e499);
GUEST_UNTRANSLATED_ENTRY(0x4e4d7, matrix4_multiply_4e4d7);
GUEST_UNTRANSLATED_ENTRY(0x4e5d9, matrix4_multiply_4e5d9);
GUEST_UNTRANSLATED_ENTRY(0x4e6b5, matrix4_multiply_4e6b5);

// this-call (x, y, z), ret 12: rows (1,0,0,0), (0,1,0,0), (0,0,1,0), (x,y,z,1).
GUEST_FUNCTION(0x4e160, matrix4_from_translation) { BuildThreeFloat(ctx, false); }
GUEST_UNTRANSLATED_ENTRY(0x4e230, matrix4_from_translation_4e230);
// this-call (x, y, z), ret 12: the diagonal (x, y, z, 1).
GUEST_FUNCTION(0x4e250, matrix4_from_scale) { BuildThreeFloat(ctx, true); }
// A decode of the bytes between the scale and the product.
GUEST_UNTRANSLATED_ENTRY(0x4e322, matrix4_from_scale_4e322);

// ((identity x roll) x pitch) x yaw.
GUEST_FUNCTION(0x4e740, matrix4_from_rotator) { BuildRotation(ctx, {false, {0x4e99d, 0x4ea2b, 0x4eab9}}); }
GUEST_UNTRANSLATED_ENTRY(0x4e87f, matrix4_from_rotator_4e87f);
// ((identity x yaw(-y)) x pitch(-p)) x roll(-r): the transpose of the rotation.
GUEST_FUNCTION(0x4ecb0, matrix4_from_rotator_inverse) {
    BuildRotation(ctx, {true, {0x4ef2a, 0x4efa6, 0x4f01c}});
}
GUEST_UNTRANSLATED_ENTRY(0x4ed67, matrix4_from_rotator_inverse_4ed67);

// Translation by -pivot, scale by per-axis x uniform scale, rotation, translation to the
// location.
GUEST_FUNCTION(0x4df90, actor_base_local_to_world_matrix) {
    static constexpr TransformSite kSite{{0x4dfd1, 0x4dfec, 0x4e007, 0x4e02b, 0x4e04b, 0x4e06e},
                                         {0x4e0c6, 0x4e10c, 0x4e145}};
    const TransformFrame f = EnterTransform(ctx);
    CallThiscall(ctx, kSite.build_returns[0], vector3_negate, f.actor + kPivot, f.vector[0]);
    BuildFromVector(ctx, kSite.build_returns[1], matrix4_from_translation, f.m[0], f.vector[0]);
    CallThiscall(ctx, kSite.build_returns[2], vector3_mul_scalar, f.actor + kAxisScale, f.vector[1],
                 Read32(f.actor + kUniformScale));
    BuildFromVector(ctx, kSite.build_returns[3], matrix4_from_scale, f.m[1], f.vector[1]);
    BuildFromRotator(ctx, kSite.build_returns[4], matrix4_from_rotator, f.m[2], f.actor + kRotation);
    BuildFromVector(ctx, kSite.build_returns[5], matrix4_from_translation, f.m[3], f.actor + kLocation);
    LeaveTransform(ctx, f, kSite);
}

// Translation by -location, inverse rotation, scale by the reciprocals (each component
// 1/axis x 1/uniform, not one division by their product), translation by the pivot.
// A zero scale gives infinities (and NaN further on): the guest masks division by zero.
GUEST_FUNCTION(0x4ead0, actor_base_world_to_local_matrix) {
    static constexpr TransformSite kSite{{0, 0, 0x4eb28, 0x4eb4c, 0x4eba6, 0x4ebc6},
                                         {0x4ec1c, 0x4ec55, 0x4ec8e}};
    const TransformFrame f = EnterTransform(ctx);
    const uint32_t loc = f.actor + kLocation;
    BuildFromThree(ctx, kSite.build_returns[2], matrix4_from_translation, f.m[0], static_cast<float>(-ReadF32(loc)),
                   static_cast<float>(-ReadF32(loc + 4)), static_cast<float>(-ReadF32(loc + 8)));
    BuildFromRotator(ctx, kSite.build_returns[3], matrix4_from_rotator_inverse, f.m[1], f.actor + kRotation);
    const double one = ReadF32(kUnitFloat);
    const double per_uniform = one / ReadF32(f.actor + kUniformScale);
    float scale[3];
    for (uint32_t c = 0; c < 3; ++c)
        scale[c] = static_cast<float>(one / ReadF32(f.actor + kAxisScale + 4 * c) * per_uniform);
    BuildFromThree(ctx, kSite.build_returns[4], matrix4_from_scale, f.m[2], scale[0], scale[1], scale[2]);
    BuildFromVector(ctx, kSite.build_returns[5], matrix4_from_translation, f.m[3], f.actor + kPivot);
    LeaveTransform(ctx, f, kSite);
}
GUEST_UNTRANSLATED_ENTRY(0x4eb08, actor_base_world_to_local_matrix_4eb08);

// this-call (result frame), ret 4: the identity frame unrotated by the rotation (roll,
// pitch, yaw), its origin moved by the location; eax = the result.
GUEST_FUNCTION(0x4de80, actor_base_coords_to_local) { ActorFrame(ctx, false, 0x4deb5); }
GUEST_UNTRANSLATED_ENTRY(0x4deea, actor_base_coords_to_local_4deea);

// this-call (result frame), ret 4: the identity frame's origin moved by -location, then
// rotated by yaw, pitch and roll; eax = the result.
GUEST_FUNCTION(0x4df00, actor_base_coords_to_world) { ActorFrame(ctx, true, 0x4df4d); }


// ---- script natives ----
//
// Every native is a this-call on its object with (frame, result), ret 8, under the
// engine's guard with its name text. Its frame, from esp: the locals, the host guard, the
// saved edi (then the object) and esi (then the script frame), the return, the frame and
// the result. A parameter is one frame step into its local; the end-of-parameters byte
// follows the last. Call site k pushes the return address entry + 0x20 + 6k.

namespace guest {
namespace {
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kLogDeviceGlobal = 0x296190, kThirdDeviceGlobal = 0x296198;
constexpr uint32_t kOutParamAddress = 0x2c2ee8;
constexpr uint32_t kAllocTag = 0x2295b8;
constexpr uint32_t kLineEnd = 0x233f28, kDigestByteFormat = 0x238c00, kEmptyChecksumFormat = 0x238c0c,
                   kCodeUnitFormat = 0x238ccc, kFileManagerText = 0x238a58;
constexpr uint32_t kMd5ContextBytes = 88;

// Fields of the log actor (actor1288 and its subclass actor1320).
constexpr uint32_t kDigestContext = 1080, kLogFlags = 1084, kLogWriter = 1292, kTempFileName = 1296,
                   kFinalFileName = 1308;
// Fields that the service natives read.
constexpr uint32_t kLinkedA = 504, kTextObject = 508, kLinkedB = 1724, kBText = 1512, kServiceName = 1188,
                   kServiceFirst = 1224, kServiceSecond = 1236, kDefaultText = 1260, kServiceFlags = 1284;
constexpr uint32_t kServiceHandle = 0x3855b8;
constexpr ClassRef kActor1288{0x448000, 0x735c0, 0x79e80, 0, kGamePackage};

// File manager and archive slots.
constexpr uint32_t kOpenWriterSlot = 1, kMoveSlot = 5, kPrepareSlot = 8, kDirectorySlot = 12;
constexpr uint32_t kArchiveDeleteSlot = 0, kArchiveWriteSlot = 1, kArchiveFlushSlot = 17;

struct Native {
    uint32_t entry, object, frame, result, locals, bytes;
    uint32_t At(uint32_t k) const { return entry + 0x20 + 6 * k; }
};

// The prologue: esi and edi saved, the guard, `bytes` of zeroed locals; esi = the script
// frame, edi = the object.
Native NativeBegin(GuestContext* ctx, uint32_t entry, uint32_t name_text, uint32_t bytes) {
    Native n{entry, ctx->ecx, 0, 0, 0, bytes};
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    n.frame = Stack(ctx, 12);
    n.result = Stack(ctx, 16);
    HostGuardEnter(ctx, name_text, kScriptLocationFormat, n.frame);
    ctx->esp -= bytes;
    n.locals = ctx->esp;
    for (uint32_t a = 0; a < bytes; a += 4) Write32(n.locals + a, 0);
    ctx->esi = n.frame;
    ctx->edi = n.object;
    return n;
}
void NativeEnd(GuestContext* ctx, const Native& n) {
    ctx->esp = n.locals + n.bytes;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}
void NativeParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t site) {
    ScriptFrameStep(ctx, n.frame, local, Read32(n.frame + 8), n.At(site));
}
// An out parameter: the variable's address when the expression named one, else the local.
uint32_t NativeOutParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t site) {
    Write32(kOutParamAddress, 0);
    NativeParam(ctx, n, local, site);
    const uint32_t variable = Read32(kOutParamAddress);
    return variable != 0 ? variable : local;
}
void NativeParamsDone(const Native& n) { Write32(n.frame + 12, Read32(n.frame + 12) + 1); }

// The strings destroyed in the order given, from call site `first_site` on.
void DestroyStrings(GuestContext* ctx, const Native& n, uint32_t first_site, std::initializer_list<uint32_t> strings) {
    for (uint32_t s : strings) CallThiscall(ctx, n.At(first_site++), wide_string_destroy, s);
}

// Characters of a counted wide string without its terminator.
uint32_t CountedLength(uint32_t string) {
    const uint32_t count = Read32(string + 4);
    return count != 0 ? count - 1 : 0;
}

// The sixteen digest bytes, each formatted and appended to the string.
void AppendDigestText(GuestContext* ctx, const Native& n, uint32_t string, uint32_t digest, uint32_t temp,
                      uint32_t first_site) {
    for (uint32_t i = 0; i < 16; ++i) {
        CallCdecl(ctx, n.At(first_site), wide_string_printf, temp, kDigestByteFormat, Read8(digest + i));
        CallThiscall(ctx, n.At(first_site + 1), wide_string_append_text, string, CountedText(temp));
        CallThiscall(ctx, n.At(first_site + 2), wide_string_destroy, temp);
        YieldCheck(ctx);
    }
}

// The default instance of the class, after the check that its size is the one the class
// asks for (line 491).
uint32_t DefaultInstance(GuestContext* ctx, uint32_t cls, uint32_t size_return, uint32_t assert_return) {
    CallThiscall(ctx, size_return, VirtualTarget(cls, 26), cls);
    if (ctx->eax != Read32(cls + 1244)) CallCdecl(ctx, assert_return, guest_assert_fail, 0x229c20, 0x229bfc, 491);
    return Read32(cls + 1240);
}

uint32_t LinkedB(uint32_t object) { return Read32(Read32(object + kLinkedA) + kLinkedB); }
}  // namespace
}  // namespace guest

// ---- log file ----

GUEST_FUNCTION(0x4cc90, log_file_open) {
    const Native n = NativeBegin(ctx, 0x4cc90, 0x238a24, 0);
    NativeParamsDone(n);
    const uint32_t files = Read32(kFileManagerGlobal);
    CallThiscall(ctx, n.At(0), VirtualTarget(files, kPrepareSlot), files, kFileManagerText, 0u);
    CallThiscall(ctx, n.At(1), VirtualTarget(files, kOpenWriterSlot), files, CountedText(n.object + kTempFileName), 4u,
                 Read32(kThirdDeviceGlobal));
    Write32(n.object + kLogWriter, ctx->eax);
    if (Read8(n.object + kLogFlags) & 1) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, n.At(2), VirtualTarget(allocator, 0), allocator, kMd5ContextBytes, kAllocTag);
        // The guest initialises the context without a test: out of memory, md5_init would
        // write its state words at address 0.
        if (ctx->eax == 0) FailGuestState(ctx, 0x4cc90, "log file open: no memory for the digest context");
        Write32(n.object + kDigestContext, ctx->eax);
        CallCdecl(ctx, n.At(3), md5_init, ctx->eax);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4cccd, log_file_open_4cccd);

// The digest is dropped unfinished; the file moves to its final name even when no
// writer was open.
GUEST_FUNCTION(0x4cdb0, log_file_close) {
    const Native n = NativeBegin(ctx, 0x4cdb0, 0x238a68, 0);
    NativeParamsDone(n);
    if (const uint32_t digest = Read32(n.object + kDigestContext); digest != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, n.At(0), VirtualTarget(allocator, 2), allocator, digest);
    }
    Write32(n.object + kDigestContext, 0);
    if (const uint32_t writer = Read32(n.object + kLogWriter); writer != 0)
        CallThiscall(ctx, n.At(1), VirtualTarget(writer, kArchiveDeleteSlot), writer, 1u);
    Write32(n.object + kLogWriter, 0);
    const uint32_t files = Read32(kFileManagerGlobal);
    CallThiscall(ctx, n.At(2), VirtualTarget(files, kMoveSlot), files, CountedText(n.object + kFinalFileName),
                 CountedText(n.object + kTempFileName), 1u, 1u, 1u);
    NativeEnd(ctx, n);
}

GUEST_FUNCTION(0x4c6f0, log_file_flush) {
    const Native n = NativeBegin(ctx, 0x4c6f0, 0x238714, 0);
    NativeParamsDone(n);
    if (const uint32_t writer = Read32(n.object + kLogWriter); writer != 0)
        CallThiscall(ctx, n.At(0), VirtualTarget(writer, kArchiveFlushSlot), writer);
    NativeEnd(ctx, n);
}

// (text): the text and the line end written as UTF-16, or, in an encoded log, each code
// unit's two bytes scrambled and the unit formatted as a number.
GUEST_FUNCTION(0x4db80, log_file_write_line) {
    const Native n = NativeBegin(ctx, 0x4db80, 0x238c98, 48);
    const uint32_t text = n.locals, line = n.locals + 12, encoded = n.locals + 24, unit = n.locals + 36;
    NativeParam(ctx, n, text, 0);
    NativeParamsDone(n);
    CallThiscall(ctx, n.At(1), wide_string_concat_text, text, line, kLineEnd);
    uint32_t out = line;
    if (Read8(n.object + kLogFlags) & 1) {
        out = encoded;
        for (uint32_t i = 0; i < CountedLength(line); ++i) {
            const uint32_t u = Read16(Read32(line) + 2 * i);
            const uint32_t value = ((u & 0xFF) ^ LogKeys.line_scramble) | (((u >> 8) ^ LogKeys.line_scramble) << 8);
            CallCdecl(ctx, n.At(2), wide_string_printf, unit, kCodeUnitFormat, value);
            CallThiscall(ctx, n.At(3), wide_string_append_text, encoded, CountedText(unit));
            CallThiscall(ctx, n.At(4), wide_string_destroy, unit);
            YieldCheck(ctx);
        }
    }
    if (const uint32_t writer = Read32(n.object + kLogWriter); writer != 0)
        CallThiscall(ctx, n.At(5), VirtualTarget(writer, kArchiveWriteSlot), writer, Read32(out),
                     2 * CountedLength(out));
    DestroyStrings(ctx, n, 6, {encoded, line, text});
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4dc82, log_file_write_line_4dc82);

// (text): the text and the line end fed into the digest; nothing is written. The context
// is not tested: the script must have opened an encoded log. Without one the guest would
// write the digest's counts at address 0, so the program stops there instead.
GUEST_FUNCTION(0x4d890, log_digest_add_line) {
    const Native n = NativeBegin(ctx, 0x4d890, 0x238c24, 12);
    const uint32_t text = n.locals;
    NativeParam(ctx, n, text, 0);
    NativeParamsDone(n);
    CallThiscall(ctx, n.At(1), wide_string_append_text, text, kLineEnd);
    const uint32_t context = Read32(n.object + kDigestContext);
    if (context == 0) FailGuestState(ctx, 0x4d890, "log digest add line: no digest context");
    CallCdecl(ctx, n.At(2), md5_update, context, Read32(text), 2 * CountedLength(text));
    CallThiscall(ctx, n.At(3), wide_string_destroy, text);
    NativeEnd(ctx, n);
}

// (out checksum): the digest finished after the 16-byte tail, its bytes appended as text.
// The context is left cleared, not initialised again. Without a context (no encoded log
// open) the guest would write at address 0: the program stops instead.
GUEST_FUNCTION(0x4d9b0, log_digest_checksum) {
    const Native n = NativeBegin(ctx, 0x4d9b0, 0x238c5c, 56);
    const uint32_t local = n.locals, temp = n.locals + 12, digest = n.locals + 24, tail = n.locals + 40;
    const uint32_t checksum = NativeOutParam(ctx, n, local, 0);
    NativeParamsDone(n);
    for (uint32_t i = 0; i < 16; ++i) Write8(tail + i, LogKeys.digest_tail[i]);
    const uint32_t context = Read32(n.object + kDigestContext);
    if (context == 0) FailGuestState(ctx, 0x4d9b0, "log digest checksum: no digest context");
    CallCdecl(ctx, n.At(1), md5_update, context, tail, 16u);
    CallCdecl(ctx, n.At(2), md5_final, digest, context);
    AppendDigestText(ctx, n, checksum, digest, temp, 3);
    CallThiscall(ctx, n.At(6), wide_string_destroy, local);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4daca, log_digest_checksum_4daca);
GUEST_UNTRANSLATED_ENTRY(0x4db64, log_digest_checksum_4db64);

// (object, out checksum): the MD5 of the object's linked text (+1720, then +1080) and its
// own text (+3300) as digest text; the fixed text of 0x238c0c when its own text is empty.
// The object is the script's business: it is not checked.
GUEST_FUNCTION(0x4d610, object_text_checksum) {
    const Native n = NativeBegin(ctx, 0x4d610, 0x238bc0, 136);
    const uint32_t object = n.locals, local = n.locals + 4, temp = n.locals + 16, digest = n.locals + 28,
                   context = n.locals + 44;
    NativeParam(ctx, n, object, 0);
    const uint32_t checksum = NativeOutParam(ctx, n, local, 1);
    NativeParamsDone(n);
    const uint32_t p = Read32(object), own = p + 3300;
    if (Read32(own + 4) == 0 || Read32(own + 4) == 1) {
        CallCdecl(ctx, n.At(2), wide_string_printf, temp, kEmptyChecksumFormat);
        CallThiscall(ctx, n.At(3), wide_string_assign, checksum, temp);
        CallThiscall(ctx, n.At(4), wide_string_destroy, temp);
    } else {
        const uint32_t linked = Read32(p + 1720) + 1080;
        CallCdecl(ctx, n.At(5), md5_init, context);
        CallCdecl(ctx, n.At(6), md5_update, context, Read32(linked), 2 * CountedLength(linked));
        CallCdecl(ctx, n.At(7), md5_update, context, Read32(own), 2 * CountedLength(own));
        CallCdecl(ctx, n.At(8), md5_final, digest, context);
        CallThiscall(ctx, n.At(9), wide_string_assign_text, checksum, kEmptyWideText);
        AppendDigestText(ctx, n, checksum, digest, temp, 10);
    }
    CallThiscall(ctx, n.At(13), wide_string_destroy, local);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4d85a, object_text_checksum_4d85a);

// ---- service natives ----

GUEST_FUNCTION(0x4c810, linked_text_notify) {
    const Native n = NativeBegin(ctx, 0x4c810, 0x238750, 0);
    NativeParamsDone(n);
    CallCdecl(ctx, n.At(0), core_return_zero, CountedText(n.object + kServiceName),
              CountedText(LinkedB(n.object) + kBText));
    NativeEnd(ctx, n);
}

GUEST_FUNCTION(0x4c900, default_texts_notify) {
    const Native n = NativeBegin(ctx, 0x4c900, 0x23879c, 0);
    NativeParamsDone(n);
    const uint32_t cls = Read32(n.object + 36);
    const uint32_t second = CountedText(DefaultInstance(ctx, cls, n.At(0), n.At(1)) + kDefaultText);
    const uint32_t first = CountedText(DefaultInstance(ctx, cls, n.At(2), n.At(3)) + kServiceName);
    CallCdecl(ctx, n.At(4), core_return_zero, first, second);
    NativeEnd(ctx, n);
}

GUEST_FUNCTION(0x4d1e0, formatted_linked_text_notify) {
    const Native n = NativeBegin(ctx, 0x4d1e0, 0x238aa0, 12);
    const uint32_t text = n.locals;
    NativeParamsDone(n);
    CallCdecl(ctx, n.At(0), wide_string_printf, text, 0x238aec, CountedText(LinkedB(n.object) + kBText));
    CallCdecl(ctx, n.At(1), core_return_zero, CountedText(n.object + kServiceName), CountedText(text));
    CallThiscall(ctx, n.At(2), wide_string_destroy, text);
    NativeEnd(ctx, n);
}

// (text): the file manager's directory joined with the text, handed to the stub service.
GUEST_FUNCTION(0x4d310, directory_path_notify) {
    const Native n = NativeBegin(ctx, 0x4d310, 0x238b08, 36);
    const uint32_t text = n.locals, directory = n.locals + 12, joined = n.locals + 24;
    NativeParam(ctx, n, text, 0);
    NativeParamsDone(n);
    const uint32_t files = Read32(kFileManagerGlobal);
    CallThiscall(ctx, n.At(1), VirtualTarget(files, kDirectorySlot), files, directory);
    CallThiscall(ctx, n.At(2), wide_string_path_join, directory, joined, text);
    CallCdecl(ctx, n.At(3), noop_function, CountedText(joined), 0u, 0u);
    DestroyStrings(ctx, n, 4, {joined, directory, text});
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4d407, directory_path_notify_4d407);

// () -> string: the local time zone's offset text.
GUEST_FUNCTION(0x4d470, time_offset_text_get) {
    const Native n = NativeBegin(ctx, 0x4d470, 0x238b54, 12);
    const uint32_t text = n.locals;
    NativeParamsDone(n);
    CallCdecl(ctx, n.At(0), utc_offset_text, text);
    CallThiscall(ctx, n.At(1), wide_string_assign, n.result, text);
    CallThiscall(ctx, n.At(2), wide_string_destroy, text);
    NativeEnd(ctx, n);
}

// () -> string: a copy of the text of the object at +508.
GUEST_FUNCTION(0x4d550, linked_object_text_get) {
    const Native n = NativeBegin(ctx, 0x4d550, 0x238b84, 0);
    NativeParamsDone(n);
    CallThiscall(ctx, n.At(0), wide_string_assign, n.result, Read32(n.object + kTextObject) + 88);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4d555, linked_object_text_get_4d555);

// The service handle asked for, the failure bit (+1284 bit 0) set or cleared by the
// answers, logged, copied into the class defaults and saved to the configuration.
GUEST_FUNCTION(0x4ca40, service_handle_check) {
    const Native n = NativeBegin(ctx, 0x4ca40, 0x2387d0, 4);
    const uint32_t status = n.locals;
    const uint32_t log = Read32(kLogDeviceGlobal);
    NativeParamsDone(n);
    if (LinkedB(n.object) == 0) CallCdecl(ctx, n.At(0), guest_assert_fail, 0x2389ec, 0x2389f8, 64);
    CallCdecl(ctx, n.At(1), output_device_logf, log, 0x2389a0);
    if (const uint32_t handle = Read32(kServiceHandle); handle != 0) {
        Write32(status, 0);
        CallCdecl(ctx, n.At(2), core_return_zero, handle, status);
        if (ctx->eax == 0) {
            CallCdecl(ctx, n.At(3), output_device_logf, log, 0x238918);
        } else if (S32(Read32(status)) < 0) {
            CallCdecl(ctx, n.At(4), output_device_logf, log, 0x2388a0, Read32(status));
            Write32(n.object + kServiceFlags, Read32(n.object + kServiceFlags) | 1);
        } else {
            Write32(n.object + kServiceFlags, Read32(n.object + kServiceFlags) & ~1u);
        }
    }
    CallCdecl(ctx, n.At(5), core_return_zero, CountedText(n.object + kServiceFirst),
              CountedText(n.object + kServiceSecond));
    Write32(kServiceHandle, ctx->eax);
    if (ctx->eax == 0) {
        CallCdecl(ctx, n.At(6), output_device_logf, log, 0x238850);
        Write32(n.object + kServiceFlags, Read32(n.object + kServiceFlags) | 1);
    }
    CallCdecl(ctx, n.At(7), output_device_logf, log, 0x23881c, Read32(n.object + kServiceFlags) & 1);
    ClassGetInline(ctx, kActor1288, n.At(8), n.At(9));
    const uint32_t defaults = DefaultInstance(ctx, ctx->eax, n.At(10), n.At(11));
    CallCdecl(ctx, n.At(12), cast_to_actor1288, defaults);
    // Defaults that are no actor1288 give 0: nothing is written through it.
    if (const uint32_t d = ctx->eax; d != 0)
        Write32(d + kServiceFlags, (Read32(d + kServiceFlags) & ~1u) | (Read32(n.object + kServiceFlags) & 1));
    CallThiscall(ctx, n.At(13), object_save_config, n.object, 0x4000u, 0u);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x4caa4, service_handle_check_4caa4);

// cdecl (object) -> the object when its class chain holds actor1288, else 0.
GUEST_FUNCTION(0x4c7b0, cast_to_actor1288) { ClassCast(ctx, kActor1288, 0x4c7cf, 0x4c7db); }

// this-call on the left string (result, right string), ret 8 -> the result: the left
// joined as a path with the right string's text.
GUEST_FUNCTION(0x4d030, wide_string_path_join) {
    const uint32_t result = Arg(ctx, 0);
    CallThiscall(ctx, 0x4d050, wide_string_path_join_text, ctx->ecx, result, CountedText(Arg(ctx, 1)));
    ctx->eax = result;
    return Ret(ctx, 8);
}
