// The query natives and latent-action polls of the member-placing file: field queries of
// the object and of its attached objects, the waits of codes 302 and 4044 with the five
// polls, the pending state update, the curve length between two path points, the delete
// and the file manager's compare, and the point check at an object's location.
// The three guarded natives' frame handlers and catch slots are not known here: each runs
// under a host guard (the wait in the script form, the other two in the plain form), and
// their funclet entries stay untranslated (nothing reaches them). The calls' return
// addresses are chosen inside each routine.
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x51220, float_state_update_large);
GUEST_EXTERN(0x63800, named_object_array_add);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0xd05e0, curve_point_at);
GUEST_EXTERN(0xd2810, actor_attached820_notify);

namespace guest {
namespace {
// Object fields.
constexpr uint32_t kFlags40 = 40, kChannelBytes = 51, kValue72 = 72, kRate100 = 100, kNameIndex = 132,
                   kFileWords = 144, kAttached160 = 160, kPendingSwitches = 244, kPendingArgs = 248,
                   kPendingByte = 268, kPendingLast = 272, kMoveMode = 452, kChannel560 = 560, kWaitValue = 564,
                   kWaitedFor = 568, kLocation = 620, kHolder784 = 784, kAttached788 = 788, kOffset = 840,
                   kMoverFlags = 1012, kFlags1092 = 1092, kFlagged1148 = 1148, kNextPoint = 1392,
                   kPreviousPoint = 1396, kPathPoint = 1424, kViewBase = 1976;
constexpr uint32_t kPendingBit = 0x100, kOffsetBit = 0x200, kViewMode = 16;
// The attached record (+160) and the attached object (+788).
constexpr uint32_t kRecordFlags = 100, kRecordWord104 = 104, kRecordByte120 = 120, kRecordByte121 = 121;
constexpr uint32_t kAttachedWord3200 = 3200, kAttachedWord3204 = 3204, kAttachedWord3216 = 3216;
constexpr uint32_t kNamedObjectFlag = 81;

constexpr uint32_t kWaitFlaggedCode = 4044, kWaitCode302 = 302;
constexpr uint32_t kDeleteSlot = 3, kCompareSlot = 16;
constexpr uint32_t kFileManagerGlobal = 0x2961a4;

// Game data.
constexpr uint32_t kElapsedScale = 0x2311c8;   // double: the value wait ends below elapsed times it
constexpr uint32_t kChordStep = 0x24fd6c;      // f32: the curve parameter's step
constexpr uint32_t kNoRate = 0x2311d0;         // double: the rate that means no time left
constexpr uint32_t kTimeEnd = 0x22f438;        // double
constexpr uint32_t kNoTimeLeftBits = 0x47F12000;   // 123456.0, the routine's own immediate

constexpr uint32_t kPathPointBytes = 28, kChords = 32;

// The objects' words at +144 and +148.
void PushFileWords(GuestContext* ctx, uint32_t object) {
    Push(ctx, Read32(object + kFileWords + 4));
    Push(ctx, Read32(object + kFileWords));
}
// A 28-byte path point pushed by value.
void PushPathPoint(GuestContext* ctx, uint32_t point) {
    for (uint32_t i = kPathPointBytes; i != 0; i -= 4) Push(ctx, Read32(point + i - 4));
}
// A query that writes the 32-bit word at `offset` of the object at `link` when it is set.
void AttachedWordQuery(GuestContext* ctx, uint32_t entry, uint32_t link, uint32_t offset) {
    const RecordNative n = NativeEnter(ctx, entry, 0);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t attached = Read32(n.object + link); attached != 0) Write32(n.result, Read32(attached + offset));
    NativeLeave(ctx, n);
}
// A query that writes the byte at `offset` of the attached record when there is one.
void AttachedByteQuery(GuestContext* ctx, uint32_t entry, uint32_t offset) {
    const RecordNative n = NativeEnter(ctx, entry, 0);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t record = Read32(n.object + kAttached160); record != 0) Write8(n.result, Read8(record + offset));
    NativeLeave(ctx, n);
}
}  // namespace
}  // namespace guest

// (object): the wait of code 4044 for an object whose bit 0 of +1148 is set; otherwise nothing.
GUEST_FUNCTION(0xeafb0, actor_native_latent_wait_flagged) {
    const RecordNative n = NativeEnter(ctx, 0xeafb0, 4, NativeGuard::kScript, 0x251958);
    if (const uint32_t object = NativeOnlyParam(ctx, n); object != 0 && (Read8(object + kFlagged1148) & 1) != 0) {
        Write32(n.object + kWaitedFor, object);
        Write32(LatentActionWord(n.object), kWaitFlaggedCode);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xeb037, actor_native_latent_wait_flagged_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xeb04b, actor_native_latent_wait_flagged_unwind_funclet);

// The poll of code 4044: the wait ends once the awaited object's bit 0 of +1148 is clear.
// As the guest's, it does not test +568 (only an object starts the wait).
GUEST_FUNCTION(0xeb0a0, actor_poll_wait_flagged) {
    const uint32_t object = ctx->ecx;
    if ((Read8(Read32(object + kWaitedFor) + kFlagged1148) & 1) == 0) Write32(LatentActionWord(object), 0);
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0xeb430, actor_native_attached_word_3204) {
    AttachedWordQuery(ctx, 0xeb430, kAttached788, kAttachedWord3204);
}
GUEST_FUNCTION(0xeb450, actor_native_attached_word_3200) {
    AttachedWordQuery(ctx, 0xeb450, kAttached788, kAttachedWord3200);
}
GUEST_FUNCTION(0xeb470, actor_native_attached_word_3216) {
    AttachedWordQuery(ctx, 0xeb470, kAttached788, kAttachedWord3216);
}

GUEST_FUNCTION(0xeb490, actor_native_latent_wait_code302) {
    const RecordNative n = NativeEnter(ctx, 0xeb490, 0);
    ScriptNativeEndParameters(n.frame);
    Write32(LatentActionWord(n.object), kWaitCode302);
    NativeLeave(ctx, n);
}

// The poll of the value wait: the elapsed time (the f32 at the result address) is taken off
// the value; the wait ends when what is left is below the elapsed time times the constant.
GUEST_FUNCTION(0xeb4b0, actor_poll_wait_value) {
    const uint32_t object = ctx->ecx;
    const float elapsed = ReadF32(Arg(ctx, 1));
    WriteF32(object + kWaitValue, static_cast<float>(static_cast<double>(ReadF32(object + kWaitValue)) - elapsed));
    if (static_cast<double>(ReadF32(object + kWaitValue)) < static_cast<double>(elapsed) * ReadF64(kElapsedScale))
        Write32(LatentActionWord(object), 0);
    return Ret(ctx, 8);
}

// The poll of the own wait: it ends once bit 3 of +40 is set.
GUEST_FUNCTION(0xeb4f0, actor_poll_wait_own) {
    if (Read8(ctx->ecx + kFlags40) & 0x08) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// The poll of the key-pose move: it ends once the move's bit 7 of +1012 is clear.
GUEST_FUNCTION(0xeb510, actor_poll_wait_mover) {
    if ((Read8(ctx->ecx + kMoverFlags) & 0x80) == 0) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// The poll of the channel wait: it ends once the channel's byte at +51 is set.
GUEST_FUNCTION(0xeb530, actor_poll_wait_channel) {
    if (Read8(ctx->ecx + kChannelBytes + Read32(ctx->ecx + kChannel560)) != 0) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// (): 0 without a pending update (bit 8 of +40); otherwise the bit is cleared, the update
// runs when its first argument +248 is set, and the result is 1.
GUEST_FUNCTION(0xeb550, actor_native_run_pending_state_update) {
    const RecordNative n = NativeEnter(ctx, 0xeb550, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t object = n.object;
    if ((Read32(object + kFlags40) & kPendingBit) == 0) {
        Write32(n.result, 0);
        return NativeLeave(ctx, n);
    }
    Write32(object + kFlags40, Read32(object + kFlags40) & ~kPendingBit);
    if (Read32(object + kPendingArgs) != 0) {
        const bool last_two = (Read8(object + kPendingSwitches) & 1) != 0;
        const uint32_t args = object + kPendingArgs;
        PushArgs(ctx, Read32(args), Read32(args + 4), Read32(args + 8), Read32(args + 12), Read32(args + 16),
                 static_cast<uint32_t>(Read8(object + kPendingByte)), last_two ? Read32(object + kPendingLast) : 0u,
                 last_two ? 1u : 0u);
        ctx->ecx = object;
        Call(ctx, n.At(0), float_state_update_large);
    }
    Write32(n.result, 1);
    NativeLeave(ctx, n);
}

GUEST_FUNCTION(0xeb5e0, actor_native_float_fields_test) {
    const RecordNative n = NativeEnter(ctx, 0xeb5e0, 0);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(0), float_fields_nonzero_test, n.object);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

GUEST_FUNCTION(0xeb600, actor_native_attached160_byte120) { AttachedByteQuery(ctx, 0xeb600, kRecordByte120); }
GUEST_FUNCTION(0xeb620, actor_native_attached160_byte121) { AttachedByteQuery(ctx, 0xeb620, kRecordByte121); }

// (): the attached record's bit 0x10 of +100 as it stands (0 or 16).
GUEST_FUNCTION(0xeb640, actor_native_attached160_flag10) {
    const RecordNative n = NativeEnter(ctx, 0xeb640, 0);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t record = Read32(n.object + kAttached160); record != 0)
        Write32(n.result, Read32(record + kRecordFlags) & 0x10);
    NativeLeave(ctx, n);
}

GUEST_FUNCTION(0xeb660, actor_native_attached160_word104) {
    AttachedWordQuery(ctx, 0xeb660, kAttached160, kRecordWord104);
}

// (object): the object destroyed and freed through its deleting destructor.
GUEST_FUNCTION(0xeb680, actor_native_delete_object) {
    const RecordNative n = NativeEnter(ctx, 0xeb680, 4, NativeGuard::kPlain, 0x251ab8);
    if (const uint32_t object = NativeOnlyParam(ctx, n); object != 0)
        CallThiscall(ctx, n.At(1), VirtualTarget(object, kDeleteSlot), object, 1u);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xeb6ef, actor_native_delete_object_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xeb703, actor_native_delete_object_unwind_funclet);

GUEST_FUNCTION(0xeb720, actor_native_return_true) {
    const RecordNative n = NativeEnter(ctx, 0xeb720, 0);
    ScriptNativeEndParameters(n.frame);
    Write32(n.result, 1);
    NativeLeave(ctx, n);
}

// cdecl (four 28-byte path points by value), result in st0: the length of the curve
// segment they give, summed over 32 chords from the second point. The parameter of chord i
// is i times the step, formed in double and passed as f32; each chord's squared length is
// formed in double and passed as f32 to the square root; the sum is kept as an f32 local.
GUEST_FUNCTION(0xeb740, curve_length_chords32) {
    ctx->esp -= 28;   // locals: the sum, the previous point and the current one
    const uint32_t sum = ctx->esp, previous = ctx->esp + 4, point = ctx->esp + 16;
    const uint32_t points = ctx->esp + 28 + 4;
    CopyVector(previous, points + kPathPointBytes);
    WriteF32(sum, 0.0f);
    for (uint32_t i = 1; i <= kChords; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) * static_cast<double>(ReadF32(kChordStep)));
        for (uint32_t p = 4; p != 0; --p) PushPathPoint(ctx, points + kPathPointBytes * (p - 1));
        ctx->esp -= 4;
        WriteF32(ctx->esp, t);
        Push(ctx, point);
        Call(ctx, 0xeb7c9, curve_point_at);
        ctx->esp += 8 + 4 * kPathPointBytes;
        double squared = 0;
        for (uint32_t c = 0; c < 12; c += 4) {
            const double d = static_cast<double>(ReadF32(point + c)) - ReadF32(previous + c);
            squared += d * d;
        }
        ctx->esp -= 4;
        WriteF32(ctx->esp, static_cast<float>(squared));
        Call(ctx, 0xeb81d, math_sqrt);
        ctx->esp += 4;
        WriteF32(sum, static_cast<float>(static_cast<double>(ReadF32(sum)) + FpuPop(ctx)));
        CopyVector(previous, point);
        YieldCheck(ctx);
    }
    FldF32(ctx, sum);
    ctx->esp += 28;
    return Ret(ctx);
}

// (path actor A, path actor B): the length of the curve from A's previous point through A
// and B to B's next point. With an object of 0 the guest would read through it: the
// length is then 0.0 and nothing is called.
GUEST_FUNCTION(0xeb860, actor_native_curve_length) {
    const RecordNative n = NativeEnter(ctx, 0xeb860, 8);
    NativePlainParams(ctx, n, 2);
    const uint32_t a = Read32(n.locals), b = Read32(n.locals + 4);
    if (a == 0 || b == 0) {
        WriteF32(n.result, 0.0f);
        return NativeLeave(ctx, n);
    }
    PushPathPoint(ctx, Read32(b + kNextPoint) + kPathPoint);
    PushPathPoint(ctx, b + kPathPoint);
    PushPathPoint(ctx, a + kPathPoint);
    PushPathPoint(ctx, Read32(a + kPreviousPoint) + kPathPoint);
    Call(ctx, n.At(2), curve_length_chords32);
    ctx->esp += 4 * kPathPointBytes;
    FstpF32(ctx, n.result);
    NativeLeave(ctx, n);
}

// (): whether the holder (+784) has a named object for the name +132 whose byte +81 is set.
GUEST_FUNCTION(0xeb920, actor_native_named_object_flag) {
    const RecordNative n = NativeEnter(ctx, 0xeb920, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t holder = Read32(n.object + kHolder784);
    if (holder == 0) {
        Write32(n.result, 0);
        return NativeLeave(ctx, n);
    }
    CallThiscall(ctx, n.At(0), named_object_array_add, holder, Read32(n.object + kNameIndex));
    Write32(n.result, ctx->eax != 0 && Read8(ctx->eax + kNamedObjectFlag) != 0 ? 1 : 0);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xeb97e, object_native_main_time_left_eb97e);

// (): the time left on the main channel, (end - value) / rate, or 123456.0 when the rate
// equals the constant at 0x2311d0.
GUEST_FUNCTION(0xeb980, object_native_main_time_left) {
    const RecordNative n = NativeEnter(ctx, 0xeb980, 0);
    ScriptNativeEndParameters(n.frame);
    const double rate = ReadF32(n.object + kRate100);
    if (rate == ReadF64(kNoRate))
        Write32(n.result, kNoTimeLeftBits);
    else
        WriteF32(n.result, static_cast<float>((ReadF64(kTimeEnd) - ReadF32(n.object + kValue72)) / rate));
    NativeLeave(ctx, n);
}

// (): the view location, three f32: the point +1976 in movement mode 16 at path point 16,
// otherwise the location, with the offset +840 added while bit 9 of +1092 is set.
GUEST_FUNCTION(0xeb9c0, actor_native_view_location) {
    const RecordNative n = NativeEnter(ctx, 0xeb9c0, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t object = n.object;
    const bool from_view = Read8(object + kMoveMode) == kViewMode && Read32(object + kNextPoint) == kViewMode;
    CopyVector(n.result, object + (from_view ? kViewBase : kLocation));
    if (Read32(object + kFlags1092) & kOffsetBit)
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(n.result + c, ReadF32(n.result + c) + ReadF32(object + kOffset + c));
    NativeLeave(ctx, n);
}

// (object): 1 without an object; otherwise whether the file manager's compare (slot 16) of
// this object's words +144, +148 with the object's is greater than 0.
GUEST_FUNCTION(0xeba70, object_native_file_manager_compare) {
    const RecordNative n = NativeEnter(ctx, 0xeba70, 4, NativeGuard::kPlain, 0x251af0);
    const uint32_t other = NativeOnlyParam(ctx, n);
    if (other == 0) {
        Write32(n.result, 1);
        return NativeLeave(ctx, n);
    }
    const uint32_t files = Read32(kFileManagerGlobal);
    PushFileWords(ctx, other);
    PushFileWords(ctx, n.object);
    ctx->ecx = files;
    Call(ctx, n.At(1), VirtualTarget(files, kCompareSlot));
    Write32(n.result, S32(ctx->eax) > 0 ? 1 : 0);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xebb1a, object_native_file_manager_compare_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xebb2e, object_native_file_manager_compare_unwind_funclet);

// (object): the attached object's notice (+820) of the object's location. With an object
// of 0 the guest would read through it: the result is then 0 and nothing is called.
GUEST_FUNCTION(0xebb50, actor_native_point_check_at) {
    const RecordNative n = NativeEnter(ctx, 0xebb50, 4);
    const uint32_t object = NativeOnlyParam(ctx, n);
    if (object == 0) {
        Write32(n.result, 0);
        return NativeLeave(ctx, n);
    }
    PushVector(ctx, object + kLocation);
    ctx->ecx = n.object;
    Call(ctx, n.At(1), actor_attached820_notify);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}
