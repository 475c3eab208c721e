// The natives file of the actor script natives: the state-frame check and the constant
// text at its head, the latent waits with the poll of the wait for another actor, the
// field, collision and record natives, and the level's move, line-check and creation
// natives; then (from the owner and base natives on, see there) the forwarding, iterator,
// broadcast, colour and script-call natives.
// The state-frame check and the constant text run under the engine's guard with their
// frame handlers; their catch funclets' slots are not given: the caught text at ebp-0x18,
// the throw slot at ebp-0x14 and the state-frame check's actor at ebp-0x1c. Every other
// native of these first groups is unguarded. The calls' return addresses are chosen inside
// each routine.
#include "guest/engine/actor_script_natives/script_native_frame.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37160, object_init_state_frame);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0x69490, float_select_by_index);
GUEST_EXTERN(0x6a540, actor_set_collision);  // by this name the call reaches the host's hook
GUEST_EXTERN(0x6a620, actor_set_collision_size);
GUEST_EXTERN(0xaa350, level_line_is_clear);

namespace guest {
namespace {
// Actor fields.
constexpr uint32_t kFlags40 = 40, kValue72 = 72, kCount132 = 132, kRecord160 = 160, kField296 = 296,
                   kEnd304 = 304, kFlags392 = 392, kAttachedTo = 404, kMoveMode = 452, kField472 = 472,
                   kField476 = 476, kWorldActor = 504, kLevel = 508, kTag512 = 512, kReference524 = 524,
                   kChannel560 = 560, kWaitValue = 564, kWaitedFor = 568, kWaitedForCount = 572, kLocation = 620,
                   kRotation = 632, kHolder784 = 784, kCollision = 996;
// Per-channel fields: three byte arrays and two float arrays of six channels.
constexpr uint32_t kChannelByteA = 45, kChannelByteB = 51, kChannelByteC = 57, kChannelValue = 76,
                   kChannelEnd = 308, kChannels = 6;
// The record at +160: its array of {value, name index} pairs, a word and a vector.
constexpr uint32_t kRecordArray = 40, kRecordArrayData = 60, kRecordArrayCount = 64, kRecordWord = 100,
                   kRecordVector = 108;
constexpr uint32_t kLevelActors = 40;
constexpr uint32_t kObjectField52 = 52;

constexpr uint32_t kWaitValueCode = 384, kWaitOwnCode = 385, kWaitChannelCode = 569, kWaitOtherCode = 571;

// Virtual slots.
constexpr uint32_t kLookupSlot = 38;              // actor and level: lookup (key, 0)
constexpr uint32_t kLevelMoveSlot = 35, kLevelSlot36 = 36, kLevelCreateSlot = 40, kLevelLineCheckSlot = 48;
constexpr uint32_t kActorTracerSlot = 43, kTracerCheckSlot = 23;

// Game data.
constexpr uint32_t kEmptyText = 0x2298a8;         // the constant text's result
constexpr uint32_t kRecordNameText = 0x251dc0;    // the name the record's pairs are counted by
constexpr uint32_t kCheckFile = 0x251c0c;

// The locals of the state-frame check and of the constant text: the saved esp at ebp-0x10,
// then the slots their funclets use (above), so a caught text lands on no saved register.
constexpr uint32_t kCheckLocals = 16, kConstantTextLocals = 12;
constexpr int32_t kCheckActorSlot = -0x1c;

// The collision result record a native builds: nothing hit, time 1.0, item -1 (the
// routine's own immediates).
constexpr uint32_t kCheckResultBytes = 44, kResultActor = 4, kResultLocation = 8, kResultNormal = 20,
                   kResultTime = 36, kResultItem = 40;
constexpr uint32_t kOneBits = 0x3F800000;
void BuildCheckResult(uint32_t record) {
    for (uint32_t offset = 0; offset < kResultTime; offset += 4) Write32(record + offset, 0);
    Write32(record + kResultTime, kOneBits);
    Write32(record + kResultItem, 0xFFFFFFFFu);
}

// Trace flags of the line check.
constexpr uint32_t kTraceCollidingFlags = 0x37, kTracePlainFlags = 0x06, kTraceExtraFlag = 0x80;

uint32_t CollisionBit(uint32_t actor, uint32_t bit) { return Shr<uint32_t>(Read32(actor + kCollision), bit) & 1; }

// The level's move of the native's actor (slot 35) with (actor, displacement, rotation,
// a freshly built collision record, five zeros); a displacement of 0 passes (0, 0, 0). The
// level's answer is the result.
void LevelMove(GuestContext* ctx, const RecordNative& n, uint32_t displacement, uint32_t rotation, uint32_t record) {
    BuildCheckResult(record);
    const uint32_t level = Read32(n.object + kLevel);
    PushArgs(ctx, record, 0u, 0u, 0u, 0u, 0u);
    PushVector(ctx, rotation);
    if (displacement != 0)
        PushVector(ctx, displacement);
    else
        PushArgs(ctx, 0u, 0u, 0u);
    Push(ctx, n.object);
    ctx->ecx = level;
    Call(ctx, n.At(1), VirtualTarget(level, kLevelMoveSlot));
    Write32(n.result, ctx->eax);
}
}  // namespace
}  // namespace guest

// ---- the state-frame check and the constant text ----

// this-call, plain ret: a fresh state frame, then the six links every actor of a level
// has. A failed assertion that returns lets the checks go on as the guest's do.
GUEST_FUNCTION(0xec1e0, actor_check_state_frame) {
    GuardFrameEnter(ctx, 0x1a2eb0, kCheckLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kCheckActorSlot), ctx->esi);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xec20b, object_init_state_frame, ctx->esi);
    const auto check = [ctx](bool holds, uint32_t expression, uint32_t line, uint32_t return_address) {
        if (!holds) CallCdecl(ctx, return_address, guest_assert_fail, expression, kCheckFile, line);
    };
    const uint32_t actor = ctx->esi;
    const auto first_actor = [actor] { return Read32(Read32(Read32(actor + kLevel) + kLevelActors)); };
    check(Read32(actor + script_native_frame::kStateFrame) != 0, 0x251bfc, 204, 0xec22a);
    check(Read32(Read32(actor + script_native_frame::kStateFrame) + 8) == actor, 0x251bdc, 205, 0xec24e);
    check(Read32(actor + kLevel) != 0, 0x251bc8, 206, 0xec26d);
    check(first_actor() != 0, 0x251bac, 207, 0xec291);
    check(first_actor() == Read32(actor + kWorldActor), 0x251b8c, 208, 0xec2b9);
    check(Read32(actor + kWorldActor) != 0, 0x251b80, 209, 0xec2d8);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xec2f1, actor_check_state_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name funclet adds the actor's full name after the routine's own.
GUEST_FUNCTION(0xec305, actor_check_state_frame_unwind_funclet) {
    GuardUnwindObjectFunclet<0xec305, 0x251b54, kCheckActorSlot>(ctx, object_full_name, error_history_append_unwind,
                                                                 guest_cxx_throw);
}

// Script native without parameters: the result string becomes the image's constant text.
GUEST_FUNCTION(0xec340, native_constant_text) {
    GuardFrameEnter(ctx, 0x1a2ec0, kConstantTextLocals);
    SetTryState(ctx, 0);
    ScriptNativeEndParameters(Read32(ctx->ebp + 8));
    CallThiscall(ctx, 0xec37a, wide_string_assign_text, Read32(ctx->ebp + 12), kEmptyText);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0xec392, native_constant_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xec3a6, native_constant_text_unwind_funclet, 0x251c38);

// ---- latent waits ----

// (value): the wait of code 384 for the value.
GUEST_FUNCTION(0xec650, actor_native_latent_wait_value) {
    const RecordNative n = NativeEnter(ctx, 0xec650, 4);
    const uint32_t value = NativeOnlyParam(ctx, n);
    Write32(LatentActionWord(n.object), kWaitValueCode);
    Write32(n.object + kWaitValue, value);
    NativeLeave(ctx, n);
}

// (): the own wait. A pending bit 4 clears bits 3 and 4 first; a main channel still short
// of its end waits with code 385, a settled one with code 384 and value 0, and one whose
// test holds only on the second call does not wait.
GUEST_FUNCTION(0xec6a0, actor_native_latent_wait_own) {
    const RecordNative n = NativeEnter(ctx, 0xec6a0, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t actor = n.object;
    if (Read32(actor + kFlags40) & 0x10) Write32(actor + kFlags40, Read32(actor + kFlags40) & ~0x18u);
    CallThiscall(ctx, n.At(0), float_fields_nonzero_test, actor);
    if (ctx->eax != 0 && ReadF32(actor + kValue72) < ReadF32(actor + kEnd304)) {
        Write32(LatentActionWord(actor), kWaitOwnCode);
    } else {
        CallThiscall(ctx, n.At(1), float_fields_nonzero_test, actor);
        if (ctx->eax == 0) {
            Write32(actor + kWaitValue, 0);
            Write32(LatentActionWord(actor), kWaitValueCode);
        }
    }
    NativeLeave(ctx, n);
}

// (other actor): the wait of code 571 for another actor whose main channel is short of its end.
GUEST_FUNCTION(0xec710, actor_native_latent_wait_other) {
    const RecordNative n = NativeEnter(ctx, 0xec710, 4);
    const uint32_t other = NativeOnlyParam(ctx, n);
    Write32(n.object + kWaitedFor, other);
    if (other != 0) {
        Write32(n.object + kWaitedForCount, Read32(other + kCount132));
        CallThiscall(ctx, n.At(1), float_fields_nonzero_test, other);
        if (ctx->eax != 0 && ReadF32(other + kValue72) < ReadF32(other + kEnd304))
            Write32(LatentActionWord(n.object), kWaitOtherCode);
    }
    NativeLeave(ctx, n);
}

// (channel): the wait of code 569 for a channel short of its end. The channel arrays hold
// six channels (+45, +51 and +57 lie six bytes apart); another channel is refused, with
// nothing stored and no wait, where the guest would index past them.
GUEST_FUNCTION(0xec790, actor_native_latent_wait_channel) {
    const RecordNative n = NativeEnter(ctx, 0xec790, 4);
    const uint32_t actor = n.object, channel = NativeOnlyParam(ctx, n);
    if (channel < kChannels) {
        if (Read8(actor + kChannelByteC + channel) != 0) {
            Write8(actor + kChannelByteC + channel, 0);
            Write8(actor + kChannelByteB + channel, 0);
            Write8(actor + kChannelByteA + channel, 0);
        }
        Write32(actor + kChannel560, channel);
        CallThiscall(ctx, n.At(1), float_select_by_index, actor, channel);
        if (ctx->eax != 0 && ReadF32(actor + kChannelValue + 4 * channel) < ReadF32(actor + kChannelEnd + 4 * channel))
            Write32(LatentActionWord(actor), kWaitChannelCode);
    }
    NativeLeave(ctx, n);
}

// The poll of code 571: the wait ends without an actor, when the actor's +132 has changed,
// or when its bit 4 or bit 3 of +40 is set. Reads neither stack argument.
GUEST_FUNCTION(0xec820, actor_poll_wait_other) {
    const uint32_t actor = ctx->ecx, other = Read32(actor + kWaitedFor), word = LatentActionWord(actor);
    if (other == 0) {
        Write32(word, 0);
    } else {
        if (Read32(actor + kWaitedForCount) != Read32(other + kCount132)) Write32(word, 0);
        if (Read32(other + kFlags40) & 0x10)
            Write32(word, 0);
        else if (Read32(other + kFlags40) & 0x08)
            Write32(word, 0);
    }
    return Ret(ctx, 8);
}

// ---- fields, collision and the slot-38 lookups ----

// (key): 0, or the word +4 of the record that the actor's slot 38 finds while +784 is set.
GUEST_FUNCTION(0xecfe0, actor_native_lookup_784_value) {
    const RecordNative n = NativeEnter(ctx, 0xecfe0, 4);
    const uint32_t key = NativeOnlyParam(ctx, n);
    Write32(n.result, 0);
    if (Read32(n.object + kHolder784) != 0) {
        CallThiscall(ctx, n.At(1), VirtualTarget(n.object, kLookupSlot), n.object, key, 0u);
        if (ctx->eax != 0) Write32(n.result, Read32(ctx->eax + 4));
    }
    NativeLeave(ctx, n);
}

// (key): whether the actor's slot 38 finds a record; without +784 the result is not written.
GUEST_FUNCTION(0xed050, actor_native_lookup_784_found) {
    const RecordNative n = NativeEnter(ctx, 0xed050, 4);
    const uint32_t key = NativeOnlyParam(ctx, n);
    if (Read32(n.object + kHolder784) != 0) {
        CallThiscall(ctx, n.At(1), VirtualTarget(n.object, kLookupSlot), n.object, key, 0u);
        Write32(n.result, ctx->eax != 0 ? 1 : 0);
    }
    NativeLeave(ctx, n);
}

GUEST_FUNCTION(0xed0b0, actor_native_set_field_296) {
    const RecordNative n = NativeEnter(ctx, 0xed0b0, 4);
    Write32(n.object + kField296, NativeOnlyParam(ctx, n));
    NativeLeave(ctx, n);
}

// (three optional switches): each omitted one keeps the actor's bit 0, 4 or 5 of +996,
// read just before its own step; the collision setter takes the three.
GUEST_FUNCTION(0xed100, actor_native_set_collision) {
    const RecordNative n = NativeEnter(ctx, 0xed100, 12);
    const uint32_t bits[3] = {0, 4, 5};
    for (uint32_t k = 0; k < 3; ++k) NativeParam(ctx, n, n.locals + 4 * k, CollisionBit(n.object, bits[k]), k);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(3), actor_set_collision, n.object, Read32(n.locals), Read32(n.locals + 4),
                 Read32(n.locals + 8));
    NativeLeave(ctx, n);
}

// (radius, height): the size set through the collision size setter; the result is 1.
GUEST_FUNCTION(0xed1b0, actor_native_set_collision_size) {
    const RecordNative n = NativeEnter(ctx, 0xed1b0, 8);
    NativePlainParams(ctx, n, 2);
    CallThiscall(ctx, n.At(2), actor_set_collision_size, n.object, Read32(n.locals), Read32(n.locals + 4));
    Write32(n.result, 1);
    NativeLeave(ctx, n);
}

// ---- the level's move, line-check and creation natives ----

// (displacement): the level's move (slot 35) by the displacement with the actor's rotation.
GUEST_FUNCTION(0xed500, actor_native_level_slot35_offset) {
    const RecordNative n = NativeEnter(ctx, 0xed500, 12 + kCheckResultBytes);
    NativeVectorParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    LevelMove(ctx, n, n.locals, n.object + kRotation, n.locals + 12);
    NativeLeave(ctx, n);
}

// (destination): the level's slot 36 with (actor, destination, 0, 0).
GUEST_FUNCTION(0xed5c0, actor_native_level_slot36) {
    const RecordNative n = NativeEnter(ctx, 0xed5c0, 12);
    NativeVectorParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t level = Read32(n.object + kLevel);
    PushArgs(ctx, 0u, 0u);
    PushVector(ctx, n.locals);
    Push(ctx, n.object);
    ctx->ecx = level;
    Call(ctx, n.At(1), VirtualTarget(level, kLevelSlot36));
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (rotation): the level's move (slot 35) by no displacement with the given 12 bytes.
GUEST_FUNCTION(0xed630, actor_native_level_slot35_value) {
    const RecordNative n = NativeEnter(ctx, 0xed630, 12 + kCheckResultBytes);
    NativeVectorParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    LevelMove(ctx, n, 0, n.locals, n.locals + 12);
    NativeLeave(ctx, n);
}

// ---- the record at +160 ----

// (out vector): the record's vector, when the actor has a record.
GUEST_FUNCTION(0xede20, actor_native_record160_vector) {
    const RecordNative n = NativeEnter(ctx, 0xede20, 12);
    const uint32_t out = NativeOutParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t record = Read32(n.object + kRecord160); record != 0) CopyVector(out, record + kRecordVector);
    NativeLeave(ctx, n);
}

// (): one byte, 1 plus the number of the record's pairs named by the text at 0x251dc0
// (modulo 256); the name is looked up again for every pair. The guest also tests the
// pairs' array (the record + 40) for null.
GUEST_FUNCTION(0xede90, actor_native_record160_name_count) {
    const RecordNative n = NativeEnter(ctx, 0xede90, 4);
    const uint32_t name_slot = n.locals;
    ScriptNativeEndParameters(n.frame);
    uint8_t count = 1;
    const uint32_t record = Read32(n.object + kRecord160);
    if (record != 0 && record + kRecordArray != 0) {
        for (uint32_t i = 0; S32(i) < S32(Read32(record + kRecordArrayCount)); ++i) {
            CallThiscall(ctx, 0xedec4, name_find_or_add, name_slot, kRecordNameText, 0u);
            if (Read32(Read32(record + kRecordArrayData) + 8 * i + 4) == Read32(ctx->eax)) ++count;
            YieldCheck(ctx);
        }
    }
    Write8(n.result, count);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xedeab, actor_native_record160_name_count_edeab);

// (out byte): the record's word +100 while both +784 and +160 are set, else 0; its low four
// bits go to the out byte.
GUEST_FUNCTION(0xedf10, actor_native_record160_value) {
    const RecordNative n = NativeEnter(ctx, 0xedf10, 4);
    Write32(n.locals, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t record = Read32(n.object + kRecord160);
    const uint32_t value = Read32(n.object + kHolder784) != 0 && record != 0 ? Read32(record + kRecordWord) : 0;
    Write32(n.result, value);
    Write8(out, static_cast<uint8_t>(value & 0x0F));
    NativeLeave(ctx, n);
}

// (object): the object's word +52; with no object the result is not written.
GUEST_FUNCTION(0xedfa0, native_object_field_52) {
    const RecordNative n = NativeEnter(ctx, 0xedfa0, 4);
    if (const uint32_t object = NativeOnlyParam(ctx, n); object != 0) Write32(n.result, Read32(object + kObjectField52));
    NativeLeave(ctx, n);
}

// (out location, out normal, end, start = location, colliding = bit 0 of +996, extent =
// 0, extra flag = 0, by tracer = 0): the actor hit, with the hit's location and normal.
// The level's line check (slot 48) takes the trace flags; the tracer path (the actor's
// slot 43, then its slot 23) does not.
GUEST_FUNCTION(0xedff0, actor_native_line_check) {
    const RecordNative n = NativeEnter(ctx, 0xedff0, 72 + kCheckResultBytes);
    const uint32_t out_location = n.locals, out_normal = n.locals + 12, end = n.locals + 24, start = n.locals + 36,
                   colliding = n.locals + 48, extent = n.locals + 52, extra = n.locals + 64, by_tracer = n.locals + 68,
                   record = n.locals + 72;
    const uint32_t location_to = NativeOutParam(ctx, n, out_location, 0);
    const uint32_t normal_to = NativeOutParam(ctx, n, out_normal, 1);
    NativeVectorParam(ctx, n, end, 2);
    CopyVector(start, n.object + kLocation);
    NativeVectorParam(ctx, n, start, 3);
    NativeParam(ctx, n, colliding, CollisionBit(n.object, 0), 4);
    for (uint32_t i = 0; i < 12; i += 4) Write32(extent + i, 0);
    NativeVectorParam(ctx, n, extent, 5);
    NativeParam(ctx, n, extra, 0, 6);
    NativeParam(ctx, n, by_tracer, 0, 7);
    ScriptNativeEndParameters(n.frame);
    uint32_t flags = Read32(colliding) != 0 ? kTraceCollidingFlags : kTracePlainFlags;
    if (Read32(extra) != 0) flags |= kTraceExtraFlag;
    BuildCheckResult(record);
    if (Read32(by_tracer) == 0) {
        const uint32_t level = Read32(n.object + kLevel);
        Push(ctx, 0);
        PushVector(ctx, extent);
        PushArgs(ctx, record, n.object, end, start, flags);
        ctx->ecx = level;
        Call(ctx, n.At(8), VirtualTarget(level, kLevelLineCheckSlot));
    } else {
        CallThiscall(ctx, n.At(8), VirtualTarget(n.object, kActorTracerSlot), n.object);
        const uint32_t tracer = ctx->eax;
        Push(ctx, 0);
        PushVector(ctx, extent);
        PushVector(ctx, start);
        PushVector(ctx, end);
        PushArgs(ctx, record, n.object);
        ctx->ecx = tracer;
        Call(ctx, n.At(9), VirtualTarget(tracer, kTracerCheckSlot));
    }
    Write32(n.result, Read32(record + kResultActor));
    CopyVector(location_to, record + kResultLocation);
    CopyVector(normal_to, record + kResultNormal);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xee297, actor_native_line_check_ee297);

// (end, start = location): the level's clear-line test of the segment.
GUEST_FUNCTION(0xee2b0, actor_native_line_is_clear) {
    const RecordNative n = NativeEnter(ctx, 0xee2b0, 24);
    const uint32_t end = n.locals, start = n.locals + 12;
    NativeVectorParam(ctx, n, end, 0);
    CopyVector(start, n.object + kLocation);
    NativeVectorParam(ctx, n, start, 1);
    ScriptNativeEndParameters(n.frame);
    PushVector(ctx, start);
    PushVector(ctx, end);
    ctx->ecx = Read32(n.object + kLevel);
    Call(ctx, n.At(2), level_line_is_clear);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (class, p2, tag, location = the actor's, rotation = the actor's, p6): a new actor of the
// class from the level's slot 40, or 0. The new actor takes the tag at +512; one in
// movement mode 13 or 14 without a +404 takes p2 there, or this actor when p2 is 0.
GUEST_FUNCTION(0xee360, actor_native_create_actor) {
    const RecordNative n = NativeEnter(ctx, 0xee360, 40);
    const uint32_t cls = n.locals, p2 = n.locals + 4, tag = n.locals + 8, location = n.locals + 12,
                   rotation = n.locals + 24, p6 = n.locals + 36;
    NativeParam(ctx, n, cls, 0, 0);
    NativeParam(ctx, n, p2, 0, 1);
    NativeParam(ctx, n, tag, 0, 2);
    CopyVector(location, n.object + kLocation);
    NativeVectorParam(ctx, n, location, 3);
    CopyVector(rotation, n.object + kRotation);
    NativeVectorParam(ctx, n, rotation, 4);
    NativeParam(ctx, n, p6, 0, 5);
    ScriptNativeEndParameters(n.frame);
    if (Read32(cls) == 0) {
        Write32(n.result, 0);
        return NativeLeave(ctx, n);
    }
    const uint32_t level = Read32(n.object + kLevel);
    PushArgs(ctx, 0u, Read32(p6), 0u);
    PushVector(ctx, rotation);
    PushVector(ctx, location);
    PushArgs(ctx, Read32(cls), 0u, Read32(p2), Read32(n.object + kReference524));
    ctx->ecx = level;
    Call(ctx, n.At(6), VirtualTarget(level, kLevelCreateSlot));
    const uint32_t created = ctx->eax;
    if (created == 0) {
        Write32(n.result, 0);
        return NativeLeave(ctx, n);
    }
    Write32(created + kTag512, Read32(tag));
    const uint8_t mode = Read8(created + kMoveMode);
    if ((mode == 13 || mode == 14) && Read32(created + kAttachedTo) == 0)
        Write32(created + kAttachedTo, Read32(p2) != 0 ? Read32(p2) : n.object);
    Write32(n.result, created);
    NativeLeave(ctx, n);
}

// (): the level's slot 38 with (actor, 0).
GUEST_FUNCTION(0xee520, actor_native_level_slot38) {
    const RecordNative n = NativeEnter(ctx, 0xee520, 0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t level = Read32(n.object + kLevel);
    CallThiscall(ctx, n.At(0), VirtualTarget(level, kLookupSlot), level, n.object, 0u);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (value, switch): bit 5 of +392 becomes bit 0 of the switch; +476 = 0 and +472 = the value
// are stored before the flags word.
GUEST_FUNCTION(0xee550, actor_native_set_field_472) {
    const RecordNative n = NativeEnter(ctx, 0xee550, 8);
    NativePlainParams(ctx, n, 2);
    const uint32_t flags = (Read32(n.object + kFlags392) & ~0x20u) | (Read32(n.locals + 4) & 1) << 5;
    Write32(n.object + kField476, 0);
    Write32(n.object + kField472, Read32(n.locals));
    Write32(n.object + kFlags392, flags);
    NativeLeave(ctx, n);
}

// ---- owners, bases, attachment, named entries, frames, the level's sub-objects,
// iterators, broadcasts, the world line check, colours and the script-call filter ----
// The guarded natives here run under their own frame handlers with 12 bytes of guard
// locals (the caught text at ebp-0x18, the throw slot at ebp-0x14, chosen as above) and
// their parameters below them; their name funclets find the script frame in the frame
// argument at ebp+8. Their calls return at entry + 0x30 + 6k, past their prologue.
GUEST_EXTERN(0x6aa10, actor_set_owner);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x80510, object104_e_get_duration);
GUEST_EXTERN(0x7caf0, indexed_frame_lookup);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2ef90, coords_to_rotator);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0x51220, float_state_update_large);
GUEST_EXTERN(0x50dc0, actor_slots_start_named);
GUEST_EXTERN(0x51930, main_sequence_transition_start);
GUEST_EXTERN(0x50b40, actor_slots_start_named_short);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x10c740, bsp_line_check);
GUEST_EXTERN(0xebd50, actor_top_owner);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0xf0c90, actor_event_4485b4_call);
GUEST_EXTERN(0x21e90, float_square);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x94860, class_get_object296_a);
GUEST_EXTERN(0x1bd20, script_frame_step);
GUEST_EXTERN(0x19ba0, object_cast_object132_base);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActorBaseClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
constexpr ClassRef kActor3428BClass{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kObject296AClass{0x4483ac, 0x838e0, 0x839a0, 0, kGamePackage};

constexpr uint32_t kClass = 36, kOwner = 460, kBase = 536, kAttachedIndex = 409, kHolder788 = 788, kScale = 824,
                   kAxisFactors = 828, kFrame1508 = 1508, kPlayer2480 = 2480, kStandIn2548 = 2548, kRef540 = 540,
                   kCollisionRadius = 988, kOffset840 = 840, kFlags244 = 244, kCount248 = 248, kTouching = 576,
                   kListenerFlags = 1092, kNextListener = 1524, kWorldMode = 1680, kFirstListener = 1732,
                   kRoleByte = 453;
constexpr uint32_t kLevelCount = 44, kLevelEngine = 56, kLevelModel = 140, kLevelQuery = 236, kLevelEvaluations = 4412,
                   kClientViewports = 44, kViewportActor = 48;
// The engine object at level +56: its client (+64, also the target of the sub-object
// forwarding's slot 31) and the object at +72 (slot 30 and the named hand-off, slot 31).
constexpr uint32_t kEngineClient = 64, kEngineObject72 = 72;
constexpr uint32_t kCandidateCount = 44;  // of an attachment record
constexpr uint32_t kMemStack = 0x2c2eec, kMemStackChunk = 12;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kReferenceConstant = 0x22a038;

// The routines' own f32 immediates.
constexpr uint32_t kMinusOneBits = 0xBF800000, kFiveBits = 0x40A00000, kThousandBits = 0x447A0000,
                   kSixteenHundredBits = 0x44C80000, k255Bits = 0x437F0000;

// A guarded native's frame: GuardFrameEnter with 12 bytes of guard locals and the
// parameter locals below them; the frame and result arguments at ebp+8 and ebp+12.
RecordNative GuardedNativeEnter(GuestContext* ctx, uint32_t entry, uint32_t bytes, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 12 + bytes);
    SetTryState(ctx, 0);
    const uint32_t frame = Read32(ctx->ebp + 8), result = Read32(ctx->ebp + 12), locals = ctx->ebp - 0x18 - bytes;
    return {entry + 0x20, ctx->ecx, frame, result, locals, bytes, NativeGuard::kNone};
}
void GuardedNativeLeave(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

uint32_t IsOfClass(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t return_address) {
    ClassGetInline(ctx, c, return_address);
    return ClassChainHolds(ctx, Read32(object + kClass), ctx->eax) ? 1 : 0;
}
// A class parameter of 0 stands for the actor base class.
uint32_t ClassOrActorBase(GuestContext* ctx, uint32_t cls, uint32_t return_address) {
    if (cls != 0) return cls;
    ClassGetInline(ctx, kActorBaseClass, return_address);
    return ctx->eax;
}

// The memory stack's mark (its top and top chunk) and its release back to it.
struct MemStackMark {
    uint32_t top, chunk;
};
MemStackMark MemStackRemember() { return {Read32(kMemStack), Read32(kMemStack + kMemStackChunk)}; }
void MemStackRestore(GuestContext* ctx, const MemStackMark& mark, uint32_t return_address) {
    if (Read32(kMemStack + kMemStackChunk) != mark.chunk)
        CallThiscall(ctx, return_address, mem_stack_release_to, kMemStack, mark.chunk);
    Write32(kMemStack, mark.top);
}

// The level's actors from index `i` on (the count read afresh each time): the first
// non-null one that `take` accepts becomes the out actor; the index stays past it.
template <class Take>
bool NextLevelActor(GuestContext* ctx, const RecordNative& n, uint32_t out, uint32_t& i, Take take) {
    Write32(out, 0);
    const uint32_t level = Read32(n.object + kLevel);
    while (S32(i) < S32(Read32(level + kLevelCount))) {
        const uint32_t actor = Read32(Read32(level + kLevelActors) + 4 * i++);
        if (actor != 0 && take(actor)) {
            Write32(out, actor);
            return true;
        }
        YieldCheck(ctx);
    }
    return false;
}
// The next result of a query chain (through +0) that `take` accepts, its actor (+4) the
// out actor.
template <class Take>
bool NextChainActor(GuestContext* ctx, uint32_t out, uint32_t& result, Take take) {
    Write32(out, 0);
    while (result != 0) {
        const uint32_t actor = Read32(result + kResultActor);
        result = Read32(result);
        if (actor != 0 && take(actor)) {
            Write32(out, actor);
            return true;
        }
        YieldCheck(ctx);
    }
    return false;
}

double SquaredDistance(uint32_t a, uint32_t b) {
    const double dx = static_cast<double>(ReadF32(a)) - ReadF32(b),
                 dy = static_cast<double>(ReadF32(a + 4)) - ReadF32(b + 4),
                 dz = static_cast<double>(ReadF32(a + 8)) - ReadF32(b + 8);
    return dx * dx + dy * dy + dz * dz;
}
// The BSP model's clear-line test of the segment between two points (its answer in al).
bool BspLineClear(GuestContext* ctx, uint32_t level, uint32_t from, uint32_t to, uint32_t return_address) {
    PushVector(ctx, to);
    PushVector(ctx, from);
    ctx->ecx = Read32(level + kLevelModel);
    Call(ctx, return_address, bsp_line_check);
    return Lo8(ctx->eax) != 0;
}
}  // namespace
}  // namespace guest

// ---- owner, base and attachment ----

// (actor): the owner link through the owner setter.
GUEST_FUNCTION(0xed700, actor_native_set_owner) {
    const RecordNative n = NativeEnter(ctx, 0xed700, 4);
    const uint32_t owner = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), actor_set_owner, n.object, owner);
    NativeLeave(ctx, n);
}

// (actor): the base link through the base setter, with its flag 1.
GUEST_FUNCTION(0xed230, actor_native_set_base) {
    const RecordNative n = NativeEnter(ctx, 0xed230, 4);
    const uint32_t base = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), actor_set_base, n.object, base, 1u);
    NativeLeave(ctx, n);
}

// (object): the float the object keeps at +84 (computed on demand), or the bits 0 without one.
GUEST_FUNCTION(0xed280, native_object_float) {
    const RecordNative n = GuardedNativeEnter(ctx, 0xed280, 4, 0x1a2ee0);
    const uint32_t object = NativeOnlyParam(ctx, n);
    if (object == 0) {
        Write32(n.result, 0);
    } else {
        CallThiscall(ctx, n.At(1), object104_e_get_duration, object);
        FstpF32(ctx, n.result);
    }
    GuardedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xed311, native_object_float_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xed325, native_object_float_unwind_funclet) {
    GuardUnwindScriptFunclet<0xed325, 0x251ccc, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// (index, out vector, out vector): the indexed frame lookup's answer, its two vectors in
// the out parameters.
GUEST_FUNCTION(0xed740, actor_native_indexed_frame) {
    const RecordNative n = GuardedNativeEnter(ctx, 0xed740, 28, 0x1a2ef0);
    NativeParam(ctx, n, n.locals, 0, 0);
    const uint32_t first = NativeOutParam(ctx, n, n.locals + 4, 1);
    const uint32_t second = NativeOutParam(ctx, n, n.locals + 16, 2);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(3), indexed_frame_lookup, n.object, Read32(n.locals), first, second);
    Write32(n.result, ctx->eax);
    GuardedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xed80d, actor_native_indexed_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xed821, actor_native_indexed_frame_unwind_funclet) {
    GuardUnwindScriptFunclet<0xed821, 0x251d08, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// (actor A): attaches the actor to A in movement mode 14 with the candidate of its own
// record (+784) nearest to its location. Every candidate is measured at the point (0, 0, 0)
// through the frame built from A, so all tie and index 0 is kept whenever the record has
// any (the game's own choice). A null A ends the native as a zero +788 does (the guest
// would read A+788).
GUEST_FUNCTION(0xed870, actor_native_attach_nearest) {
    // Locals: V1 as the scale record's vector (its float and byte after it, which nothing
    // here gives, are 0), V2, the frames G and F, the origin point and the transformed point T.
    constexpr uint32_t kV1 = 4, kV2 = 24, kG = 36, kF = 84, kOrigin = 132, kT = 144, kBytes = 156;
    const RecordNative n = GuardedNativeEnter(ctx, 0xed870, kBytes, 0x1a2f00);
    const uint32_t a = NativeOnlyParam(ctx, n), self = n.object, own = Read32(self + kHolder784);
    if (own == 0 || a == 0 || Read32(a + kHolder788) == 0 || Read32(Read32(a + kHolder788) + kCandidateCount) == 0)
        return GuardedNativeLeave(ctx);
    const float s = ReadF32(a + kScale);
    WriteF32(n.locals + kV1, -(s * ReadF32(a + kAxisFactors)));
    WriteF32(n.locals + kV1 + 4, s * ReadF32(a + kAxisFactors + 4));
    WriteF32(n.locals + kV1 + 8, s * ReadF32(a + kAxisFactors + 8));
    Write32(n.locals + kV1 + 12, 0);
    Write32(n.locals + kV1 + 16, 0);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(n.locals + kV2 + i, ReadF32(a + kLocation + i) + ReadF32(a + kOffset840 + i));
    CallThiscall(ctx, n.At(1), coords48_subtract_vector, kIdentityFrame, n.locals + kG, n.locals + kV2);
    CallThiscall(ctx, n.At(2), coords48_transform_copy, n.locals + kG, n.locals + kF, n.locals + kV1);
    int32_t best_index = -1;
    double best = 0.0;
    for (uint32_t i = 0; S32(i) < S32(Read32(own + kCandidateCount)); ++i) {
        for (uint32_t w = 0; w < 12; w += 4) Write32(n.locals + kOrigin + w, 0);
        CallCdecl(ctx, n.At(3), vector3_transform_point_by_coords48, n.locals + kF, n.locals + kOrigin, n.locals + kT);
        const uint32_t t = n.locals + kT, at = self + kLocation;
        const double dx = static_cast<double>(ReadF32(at)) - ReadF32(t),
                     dy = static_cast<double>(ReadF32(at + 4)) - ReadF32(t + 4),
                     dz = static_cast<double>(ReadF32(at + 8)) - ReadF32(t + 8);
        CallCdecl(ctx, n.At(4), math_sqrt, F32Word(dz * dz + dy * dy + dx * dx));
        const double d = FpuPop(ctx);
        if (best_index < 0 || d < best) {
            best_index = S32(i);
            best = d;
        }
        YieldCheck(ctx);
    }
    if (best_index >= 0) {
        CallThiscall(ctx, n.At(5), actor_set_movement_mode, self, 14u, 0u);
        Write32(self + kAttachedTo, a);
        Write8(self + kAttachedIndex, static_cast<uint8_t>(best_index));
    }
    GuardedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xeda5b, actor_native_attach_nearest_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xeda6f, actor_native_attach_nearest_unwind_funclet) {
    GuardUnwindScriptFunclet<0xeda6f, 0x251d40, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// ---- named entries ----

namespace guest {
namespace {
// The parameters of the named-entry natives: each kind with its preset (a byte parameter is
// preset 1 and passed on zero-extended).
enum class Kind { kWord, kOneF, kMinusOneF, kByte };
uint32_t Preset(Kind k) {
    switch (k) {
        case Kind::kOneF:
            return kOneBits;
        case Kind::kMinusOneF:
            return kMinusOneBits;
        case Kind::kByte:
            return 1;
        default:
            return 0;
    }
}
// Reads the parameters into p[0..] (the calls 0 to count - 1) and ends them.
template <size_t N>
void NamedParams(GuestContext* ctx, const RecordNative& n, const Kind (&kinds)[N], uint32_t (&p)[N]) {
    for (uint32_t k = 0; k < N; ++k) NativeParam(ctx, n, n.locals + 4 * k, Preset(kinds[k]), k);
    ScriptNativeEndParameters(n.frame);
    for (uint32_t k = 0; k < N; ++k)
        p[k] = kinds[k] == Kind::kByte ? Read8(n.locals + 4 * k) : Read32(n.locals + 4 * k);
}
constexpr Kind kUpdateKinds[6] = {Kind::kWord, Kind::kOneF,      Kind::kMinusOneF,
                                  Kind::kWord, Kind::kMinusOneF, Kind::kByte};
constexpr Kind kUpdateExtKinds[7] = {Kind::kWord, Kind::kOneF,      Kind::kMinusOneF, Kind::kWord,
                                     Kind::kWord, Kind::kMinusOneF, Kind::kByte};
constexpr Kind kApplyKinds[5] = {Kind::kWord, Kind::kMinusOneF, Kind::kByte, Kind::kOneF, Kind::kMinusOneF};
constexpr Kind kApplyExtKinds[6] = {Kind::kWord, Kind::kMinusOneF, Kind::kByte,
                                    Kind::kOneF, Kind::kMinusOneF, Kind::kWord};

void UpdateLarge(GuestContext* ctx, const RecordNative& n, const uint32_t (&p)[6]) {
    CallThiscall(ctx, n.At(6), float_state_update_large, n.object, p[0], p[1], p[2], p[3], p[4], p[5], 0u, 0u);
}
}  // namespace
}  // namespace guest

// (name, rate 1.0, p3 -1.0, p4, p5 -1.0, byte 1): the update with bit 8 of +40 set around
// it. Started with bit 8 clear, +248 then takes +132 (and +244 bit 0) when bit 4 was set
// before, else 0. The result is 1 whatever the update answers.
GUEST_FUNCTION(0xec8a0, actor_native_named_update_flagged) {
    const RecordNative n = NativeEnter(ctx, 0xec8a0, 24);
    uint32_t p[6];
    NamedParams(ctx, n, kUpdateKinds, p);
    const uint32_t actor = n.object;
    if ((Read32(actor + kFlags40) & 0x100) == 0) {
        const bool bit4 = (Read32(actor + kFlags40) & 0x10) != 0;
        const uint32_t count = Read32(actor + kCount132);
        UpdateLarge(ctx, n, p);
        Write32(actor + kFlags40, Read32(actor + kFlags40) | 0x100);
        if (bit4) {
            Write32(actor + kCount248, count);
            Write32(actor + kFlags244, Read32(actor + kFlags244) | 1);
        } else {
            Write32(actor + kCount248, 0);
        }
    } else {
        Write32(actor + kFlags40, Read32(actor + kFlags40) & ~0x100u);
        UpdateLarge(ctx, n, p);
        Write32(actor + kFlags40, Read32(actor + kFlags40) | 0x100);
    }
    Write32(n.result, 1);
    NativeLeave(ctx, n);
}

// (name, 1.0, -1.0, p4, -1.0, byte 1): the update's answer.
GUEST_FUNCTION(0xeca60, actor_native_named_update) {
    const RecordNative n = NativeEnter(ctx, 0xeca60, 24);
    uint32_t p[6];
    NamedParams(ctx, n, kUpdateKinds, p);
    UpdateLarge(ctx, n, p);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (name, 1.0, -1.0, p4, p5, -1.0, byte 1): the update with p4 as its seventh argument and 1
// as its eighth.
GUEST_FUNCTION(0xecb80, actor_native_named_update_ext) {
    const RecordNative n = NativeEnter(ctx, 0xecb80, 28);
    uint32_t p[7];
    NamedParams(ctx, n, kUpdateExtKinds, p);
    CallThiscall(ctx, n.At(7), float_state_update_large, n.object, p[0], p[1], p[2], p[4], p[5], p[6], p[3], 1u);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (name, f32): the main sequence's transition's answer.
GUEST_FUNCTION(0xeccc0, actor_native_named_query) {
    const RecordNative n = NativeEnter(ctx, 0xeccc0, 8);
    NativePlainParams(ctx, n, 2);
    CallThiscall(ctx, n.At(2), main_sequence_transition_start, n.object, Read32(n.locals), Read32(n.locals + 4));
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// (name, -1.0, byte 1, 1.0, -1.0): the named start with 0 between the byte and the rates.
GUEST_FUNCTION(0xecd40, actor_native_named_apply) {
    const RecordNative n = NativeEnter(ctx, 0xecd40, 20);
    uint32_t p[5];
    NamedParams(ctx, n, kApplyKinds, p);
    CallThiscall(ctx, n.At(5), actor_slots_start_named, n.object, p[0], p[1], p[2], 0u, p[3], p[4], 0u, 0u);
    NativeLeave(ctx, n);
}

// (name, -1.0, byte 1, 1.0, -1.0, p6): the same with p6 and 1 last.
GUEST_FUNCTION(0xece30, actor_native_named_apply_ext) {
    const RecordNative n = NativeEnter(ctx, 0xece30, 24);
    uint32_t p[6];
    NamedParams(ctx, n, kApplyExtKinds, p);
    CallThiscall(ctx, n.At(6), actor_slots_start_named, n.object, p[0], p[1], p[2], 0u, p[3], p[4], p[5], 1u);
    NativeLeave(ctx, n);
}

// (p1, p2, byte 1): the short named start with (p1, p2, 0, byte).
GUEST_FUNCTION(0xecf40, actor_native_named_text) {
    const RecordNative n = NativeEnter(ctx, 0xecf40, 12);
    static constexpr guest::Kind kKinds[3] = {guest::Kind::kWord, guest::Kind::kWord, guest::Kind::kByte};
    uint32_t p[3];
    NamedParams(ctx, n, kKinds, p);
    CallThiscall(ctx, n.At(3), actor_slots_start_named_short, n.object, p[0], p[1], 0u, p[2]);
    NativeLeave(ctx, n);
}

// ---- frame conversion ----

namespace guest {
namespace {
// The point, the direction and the rotator (three out parameters) converted through the
// frame `frame()` gives afresh for each of the three.
template <class Frame>
void ConvertByFrame(GuestContext* ctx, const RecordNative& n, Frame frame) {
    constexpr uint32_t kP = 0, kD = 12, kR = 24, kT = 36, kL = 48;
    const uint32_t p = NativeOutParam(ctx, n, n.locals + kP, 0);
    const uint32_t d = NativeOutParam(ctx, n, n.locals + kD, 1);
    const uint32_t r = NativeOutParam(ctx, n, n.locals + kR, 2);
    ScriptNativeEndParameters(n.frame);
    CallCdecl(ctx, n.At(4), vector3_transform_point_by_coords48, frame(3), p, n.locals + kT);
    CopyVector(p, n.locals + kT);
    CallCdecl(ctx, n.At(6), vector3_transform_direction_by_coords48, frame(5), d, n.locals + kT);
    CopyVector(d, n.locals + kT);
    const uint32_t f = frame(7);
    CopyWords(n.locals + kL, kIdentityFrame, 12);
    CallThiscall(ctx, n.At(8), coords48_unrotate_roll_pitch_yaw, n.locals + kL, r);
    CallThiscall(ctx, n.At(9), coords48_transform_by_coords48, n.locals + kL, f);
    CallThiscall(ctx, n.At(10), coords_to_rotator, n.locals + kL, r);
}
constexpr uint32_t kConvertLocals = 96, kDerivedFrame = 48 + 48;
}  // namespace
}  // namespace guest

// (out point, out direction, out rotator): each through the frame derived afresh from +1508.
GUEST_FUNCTION(0xee5e0, actor_native_convert_by_derived_frame) {
    const RecordNative n = NativeEnter(ctx, 0xee5e0, kConvertLocals + 48);
    const uint32_t derived = n.locals + kDerivedFrame;
    ConvertByFrame(ctx, n, [&](uint32_t call) {
        CallThiscall(ctx, n.At(call), coords48_transform_frame, n.object + kFrame1508, derived);
        return derived;
    });
    NativeLeave(ctx, n);
}

// (out point, out direction, out rotator): each through the frame at +1508.
GUEST_FUNCTION(0xee790, actor_native_convert_by_frame) {
    const RecordNative n = NativeEnter(ctx, 0xee790, kConvertLocals);
    ConvertByFrame(ctx, n, [&](uint32_t) { return n.object + kFrame1508; });
    NativeLeave(ctx, n);
}

// ---- the level's sub-objects ----

// (actor, p2, p3, vector p4, vector p5, p6, p7): for an actor3428_b whose +2480 is an
// object296_a, the slot 30 of [[level+56]+72] with p5's x and z scaled by the factor at
// 0x240334 and its y, when it is the reference value, replaced by 1600.0. A missing target,
// a missing actor or one whose +392 bit 0 is set ends the native.
GUEST_FUNCTION(0xec3d0, actor_native_forward_to_level_slot30) {
    constexpr uint32_t kActor = 0, kP2 = 4, kP3 = 8, kP4 = 12, kP5 = 24, kP6 = 36, kP7 = 40, kV = 44, kBytes = 56;
    const RecordNative n = GuardedNativeEnter(ctx, 0xec3d0, kBytes, 0x1a2ed0);
    NativeParam(ctx, n, n.locals + kActor, 0, 0);
    NativeParam(ctx, n, n.locals + kP2, 0, 1);
    NativeParam(ctx, n, n.locals + kP3, 0, 2);
    NativeVectorParam(ctx, n, n.locals + kP4, 3);
    NativeVectorParam(ctx, n, n.locals + kP5, 4);
    NativeParam(ctx, n, n.locals + kP6, 0, 5);
    NativeParam(ctx, n, n.locals + kP7, 0, 6);
    ScriptNativeEndParameters(n.frame);
    const float k = ReadF32(0x240334);
    const uint32_t v = n.locals + kV, p5 = n.locals + kP5;
    WriteF32(v, ReadF32(p5) * k);
    Write32(v + 4, Read32(p5 + 4));
    WriteF32(v + 8, ReadF32(p5 + 8) * k);
    if (!IsOfClass(ctx, n.object, kActor3428BClass, n.At(7))) return GuardedNativeLeave(ctx);
    const uint32_t player = Read32(n.object + kPlayer2480);
    if (player == 0) return GuardedNativeLeave(ctx);
    ClassGetInline(ctx, kObject296AClass, n.At(8));
    CallThiscall(ctx, n.At(9), class_is_a, player, ctx->eax);
    if (ctx->eax == 0) return GuardedNativeLeave(ctx);
    const uint32_t target = Read32(Read32(Read32(n.object + kLevel) + kLevelEngine) + kEngineObject72),
                   actor = Read32(n.locals + kActor);
    if (target == 0 || actor == 0 || (Read8(actor + kFlags392) & 1) != 0) return GuardedNativeLeave(ctx);
    if (ReadF32(v + 4) == ReadF32(kReferenceConstant)) Write32(v + 4, kSixteenHundredBits);
    PushArgs(ctx, Read32(n.locals + kP6), Read32(n.locals + kP7));
    PushVector(ctx, v);
    PushVector(ctx, n.locals + kP4);
    PushArgs(ctx, actor, Read32(n.locals + kP2), Read32(n.locals + kP3));
    ctx->ecx = target;
    Call(ctx, n.At(10), VirtualTarget(target, 30));
    GuardedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xec5f3, actor_native_forward_to_level_slot30_rethrow_funclet, -0x18, -0x14, eax, ecx);
// 0x49 bytes up to the value wait at 0xec650: its rethrow is a byte shorter than the form's.
GUEST_FUNCTION(0xec607, actor_native_forward_to_level_slot30_unwind_funclet) {
    GuardUnwindScriptFunclet<0xec607, 0x251c8c, 8, 0xec650>(ctx, object_full_name, error_history_append_unwind,
                                                            guest_cxx_throw);
}

// (byte, p2, byte, p4, p5 = 0xFFFF, f32 1.0, p7, p8, p9 = -1): the slot 31 of
// [[level+56]+64] with the nine values, unless that object is missing.
GUEST_FUNCTION(0xed370, actor_native_forward_to_level_slot31) {
    const RecordNative n = NativeEnter(ctx, 0xed370, 36);
    const uint32_t presets[9] = {0, 0, 0, 0, 0xFFFF, kOneBits, 0, 0, 0xFFFFFFFFu};
    for (uint32_t k = 0; k < 9; ++k) NativeParam(ctx, n, n.locals + 4 * k, presets[k], k);
    ScriptNativeEndParameters(n.frame);
    const uint32_t target = Read32(Read32(Read32(n.object + kLevel) + kLevelEngine) + kEngineClient);
    if (target != 0) {
        const auto p = [&](uint32_t k) { return Read32(n.locals + 4 * k); };
        PushArgs(ctx, static_cast<uint32_t>(Read8(n.locals)), p(1), static_cast<uint32_t>(Read8(n.locals + 8)), p(3),
                 p(4), p(5), p(6), p(7), p(8));
        ctx->ecx = target;
        Call(ctx, n.At(9), VirtualTarget(target, 31));
    }
    NativeLeave(ctx, n);
}

// ---- iterators ----

// (class, out actor, tag): the level's actors of the class whose +512 is the tag (any tag
// when it is 0).
GUEST_FUNCTION(0xee900, actor_native_iterate_level_actors) {
    const RecordNative n = NativeEnter(ctx, 0xee900, 12);
    NativeParam(ctx, n, n.locals, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + 4, 1);
    NativeParam(ctx, n, n.locals + 8, 0, 2);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals), n.At(3)), tag = Read32(n.locals + 8);
    uint32_t i = 0;
    RunIterator(ctx, n, out, 4, [&] {
        return NextLevelActor(ctx, n, out, i, [&](uint32_t a) {
            return ClassChainHolds(ctx, Read32(a + kClass), cls) && (tag == 0 || Read32(a + kTag512) == tag);
        });
    });
    NativeLeave(ctx, n);
}

namespace guest {
namespace {
// Does the owner chain from `actor` (itself first, then +460) reach `owner`? A chain that
// comes back on itself without reaching it answers no (the guest would follow it for ever).
bool OwnerChainReaches(GuestContext* ctx, uint32_t actor, uint32_t owner) {
    uint32_t mark = actor, steps = 0, limit = 1;
    for (uint32_t c = actor; c != 0;) {
        if (c == owner) return true;
        c = Read32(c + kOwner);
        if (c == mark) return false;
        if (++steps == limit) {
            mark = c;
            limit *= 2;
            steps = 0;
        }
        YieldCheck(ctx);
    }
    return false;
}
// The level-list iterators of (class, out actor) whose condition is `holds`.
template <class Holds>
void IterateClassActors(GuestContext* ctx, uint32_t entry, Holds holds) {
    const RecordNative n = NativeEnter(ctx, entry, 8);
    NativeParam(ctx, n, n.locals, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + 4, 1);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals), n.At(2));
    uint32_t i = 0;
    RunIterator(ctx, n, out, 3, [&] {
        return NextLevelActor(ctx, n, out, i, [&](uint32_t a) {
            return ClassChainHolds(ctx, Read32(a + kClass), cls) && holds(n.object, a);
        });
    });
    NativeLeave(ctx, n);
}
}  // namespace
}  // namespace guest

// (class, out actor): the level's actors of the class that the actor owns (itself included).
GUEST_FUNCTION(0xeead0, actor_native_iterate_owned_actors) {
    IterateClassActors(ctx, 0xeead0, [ctx](uint32_t self, uint32_t a) { return OwnerChainReaches(ctx, a, self); });
}

// (class, out actor): the level's actors of the class based on the actor.
GUEST_FUNCTION(0xeec90, actor_native_iterate_based_actors) {
    IterateClassActors(ctx, 0xeec90, [](uint32_t self, uint32_t a) { return Read32(a + kBase) == self; });
}

// (class, out actor): the actors of the class in the four touching slots.
GUEST_FUNCTION(0xeee40, actor_native_iterate_touching_actors) {
    const RecordNative n = NativeEnter(ctx, 0xeee40, 8);
    NativeParam(ctx, n, n.locals, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + 4, 1);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals), n.At(2));
    uint32_t i = 0;
    RunIterator(ctx, n, out, 3, [&] {
        Write32(out, 0);
        while (i < 4) {
            const uint32_t a = Read32(n.object + kTouching + 4 * i++);
            if (a != 0 && ClassChainHolds(ctx, Read32(a + kClass), cls)) {
                Write32(out, a);
                return true;
            }
        }
        return false;
    });
    NativeLeave(ctx, n);
}

// (out actor, out location, out normal, p4, p5, vector p6 = (5, 5, 5)): the results of the
// level's query (slot 52), asked unless the owner's value (+72) lies outside the range its
// record's two named values give; no owner, no results. The memory stack goes back to its
// mark however the loop ends.
GUEST_FUNCTION(0xedac0, actor_native_iterate_query_results) {
    constexpr uint32_t kActor = 0, kLoc = 4, kNormal = 16, kP4 = 28, kP5 = 32, kP6 = 36, kNameSlot = 48, kBytes = 52;
    const RecordNative n = NativeEnter(ctx, 0xedac0, kBytes);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + kActor, 0);
    const uint32_t location = NativeOutParam(ctx, n, n.locals + kLoc, 1);
    const uint32_t normal = NativeOutParam(ctx, n, n.locals + kNormal, 2);
    NativeParam(ctx, n, n.locals + kP4, 0, 3);
    NativeParam(ctx, n, n.locals + kP5, 0, 4);
    for (uint32_t i = 0; i < 12; i += 4) Write32(n.locals + kP6 + i, kFiveBits);
    NativeVectorParam(ctx, n, n.locals + kP6, 5);
    ScriptNativeEndParameters(n.frame);
    const uint32_t self = n.object, owner = Read32(self + kOwner);
    uint32_t result = 0;
    const MemStackMark mark = MemStackRemember();
    if (owner != 0) {
        bool ask = true;
        const uint32_t record = Read32(owner + kRecord160);
        if (Read32(self + kHolder784) != 0 && record != 0 && record + kRecordArray != 0) {
            float lo = 0.0f, hi = 1.0f;
            for (uint32_t i = 0; S32(i) < S32(Read32(record + kRecordArrayCount)); ++i) {
                const uint32_t element = Read32(record + kRecordArrayData) + 8 * i;
                CallThiscall(ctx, n.At(6), name_find_or_add, n.locals + kNameSlot, 0x251da0u, 0u);
                if (Read32(element + 4) == Read32(ctx->eax)) {
                    lo = ReadF32(element);
                } else {
                    CallThiscall(ctx, n.At(7), name_find_or_add, n.locals + kNameSlot, 0x251d80u, 0u);
                    if (Read32(element + 4) == Read32(ctx->eax)) hi = ReadF32(element);
                }
                YieldCheck(ctx);
            }
            const float value = ReadF32(owner + kValue72);
            ask = !(value < lo || value > hi);
        }
        if (ask) {
            const uint32_t level = Read32(self + kLevel);
            PushArgs(ctx, 1u, Read32(self + kWorldActor), Read32(n.locals + kP4), Read32(n.locals + kP5), 0u);
            PushVector(ctx, n.locals + kP6);
            PushArgs(ctx, kMemStack, self);
            ctx->ecx = level;
            Call(ctx, n.At(8), VirtualTarget(level, 52));
            result = ctx->eax;
        }
    }
    RunIterator(ctx, n, out, 9, [&] {
        if (result == 0) return false;
        Write32(out, Read32(result + kResultActor));
        CopyVector(location, result + kResultLocation);
        CopyVector(normal, result + kResultNormal);
        result = Read32(result);
        return true;
    });
    MemStackRestore(ctx, mark, n.At(10));
    NativeLeave(ctx, n);
}

// (class, out actor, out location, out normal, vector end, vector start = the location,
// vector extent = 0): the hits of the level's trace (offset 204) in list order, each with
// its actor, location and normal. The class is not applied to the hits (the game's own
// behaviour); a hit without an actor is yielded with a null actor.
GUEST_FUNCTION(0xeeff0, actor_native_iterate_trace_results) {
    constexpr uint32_t kCls = 0, kActor = 4, kLoc = 8, kNormal = 20, kEnd = 32, kStart = 44, kExtent = 56,
                       kBytes = 68;
    RecordNative n = NativeEnter(ctx, 0xeeff0, kBytes);
    n.entry += 0x10;  // the calls come after the second entry at 0xef004
    NativeParam(ctx, n, n.locals + kCls, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + kActor, 1);
    const uint32_t location = NativeOutParam(ctx, n, n.locals + kLoc, 2);
    const uint32_t normal = NativeOutParam(ctx, n, n.locals + kNormal, 3);
    NativeVectorParam(ctx, n, n.locals + kEnd, 4);
    CopyVector(n.locals + kStart, n.object + kLocation);
    NativeVectorParam(ctx, n, n.locals + kStart, 5);
    for (uint32_t i = 0; i < 12; i += 4) Write32(n.locals + kExtent + i, 0);
    NativeVectorParam(ctx, n, n.locals + kExtent, 6);
    ScriptNativeEndParameters(n.frame);
    const MemStackMark mark = MemStackRemember();
    ClassOrActorBase(ctx, Read32(n.locals + kCls), n.At(7));
    const uint32_t level = Read32(n.object + kLevel);
    PushArgs(ctx, 1u, Read32(n.object + kWorldActor), 0u, 0u);
    PushVector(ctx, n.locals + kExtent);
    PushVector(ctx, n.locals + kStart);
    PushVector(ctx, n.locals + kEnd);
    Push(ctx, kMemStack);
    ctx->ecx = level;
    Call(ctx, n.At(8), VirtualTarget(level, 51));
    uint32_t result = ctx->eax;
    RunIterator(ctx, n, out, 9, [&] {
        if (result == 0) return false;
        Write32(out, Read32(result + kResultActor));
        CopyVector(location, result + kResultLocation);
        CopyVector(normal, result + kResultNormal);
        result = Read32(result);
        return true;
    });
    MemStackRestore(ctx, mark, n.At(10));
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xef004, actor_native_iterate_trace_results_ef004);

namespace guest {
namespace {
// The parameters of the radius iterators: (class, out actor, f32 radius, vector centre =
// the location); their locals and the out address.
constexpr uint32_t kItCls = 0, kItActor = 4, kItRadius = 8, kItCentre = 12, kItFlag = 24, kItLocals = 28;
uint32_t RadiusParams(GuestContext* ctx, const RecordNative& n) {
    NativeParam(ctx, n, n.locals + kItCls, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + kItActor, 1);
    NativeParam(ctx, n, n.locals + kItRadius, 0, 2);
    CopyVector(n.locals + kItCentre, n.object + kLocation);
    NativeVectorParam(ctx, n, n.locals + kItCentre, 3);
    return out;
}
bool Hidden(uint32_t actor) { return (Read8(actor + kFlags40) & 0x2) != 0; }
}  // namespace
}  // namespace guest

// (class, out actor, radius, centre): the level's actors of the class nearer to the centre
// than the radius plus their collision radius (a distance equal to it is not near).
GUEST_FUNCTION(0xef300, actor_native_iterate_radius_actors) {
    const RecordNative n = NativeEnter(ctx, 0xef300, kItLocals);
    const uint32_t out = RadiusParams(ctx, n);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals + kItCls), n.At(4)), centre = n.locals + kItCentre;
    const double radius = ReadF32(n.locals + kItRadius);
    uint32_t i = 0;
    RunIterator(ctx, n, out, 5, [&] {
        return NextLevelActor(ctx, n, out, i, [&](uint32_t a) {
            if (!ClassChainHolds(ctx, Read32(a + kClass), cls)) return false;
            const double reach = radius + ReadF32(a + kCollisionRadius);
            return SquaredDistance(a + kLocation, centre) < reach * reach;
        });
    });
    NativeLeave(ctx, n);
}

// (class, out actor, radius, centre): the level's actors of the class without +40 bit 0x2
// within the radius of the centre (any distance when the radius is the reference value)
// with a clear BSP line from them to it.
GUEST_FUNCTION(0xef560, actor_native_iterate_visible_actors) {
    const RecordNative n = NativeEnter(ctx, 0xef560, kItLocals);
    const uint32_t out = RadiusParams(ctx, n);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals + kItCls), n.At(4)), centre = n.locals + kItCentre;
    const float radius = ReadF32(n.locals + kItRadius);
    const bool anywhere = radius == ReadF32(kReferenceConstant);
    const uint32_t level = Read32(n.object + kLevel);
    uint32_t i = 0;
    RunIterator(ctx, n, out, 6, [&] {
        return NextLevelActor(ctx, n, out, i, [&](uint32_t a) {
            if (Hidden(a) || !ClassChainHolds(ctx, Read32(a + kClass), cls)) return false;
            if (!anywhere && !(SquaredDistance(a + kLocation, centre) < static_cast<double>(radius) * radius))
                return false;
            return BspLineClear(ctx, level, a + kLocation, centre, n.At(5));
        });
    });
    NativeLeave(ctx, n);
}

// (class, out actor, radius, centre, flag): the actors of the collision-query object's
// radius query (offset 28; a radius of the reference value asks 1000) of the class, without
// +40 bit 0x2 unless the flag is 0, with a clear BSP line to the centre.
GUEST_FUNCTION(0xef810, actor_native_iterate_visible_query_radius) {
    const RecordNative n = NativeEnter(ctx, 0xef810, kItLocals);
    const uint32_t out = RadiusParams(ctx, n);
    NativeParam(ctx, n, n.locals + kItFlag, 0, 4);
    ScriptNativeEndParameters(n.frame);
    const MemStackMark mark = MemStackRemember();
    if (ReadF32(n.locals + kItRadius) == ReadF32(kReferenceConstant)) Write32(n.locals + kItRadius, kThousandBits);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals + kItCls), n.At(5)), centre = n.locals + kItCentre,
                   flag = Read32(n.locals + kItFlag), level = Read32(n.object + kLevel),
                   query = Read32(level + kLevelQuery);
    PushArgs(ctx, Read32(n.locals + kItRadius), 0u);
    PushVector(ctx, centre);
    Push(ctx, kMemStack);
    ctx->ecx = query;
    Call(ctx, n.At(6), VirtualTarget(query, 7));
    uint32_t result = ctx->eax;
    RunIterator(ctx, n, out, 8, [&] {
        return NextChainActor(ctx, out, result, [&](uint32_t a) {
            if (!ClassChainHolds(ctx, Read32(a + kClass), cls) || (flag != 0 && Hidden(a))) return false;
            return BspLineClear(ctx, level, a + kLocation, centre, n.At(7));
        });
    });
    MemStackRestore(ctx, mark, n.At(9));
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xefabe, actor_native_iterate_visible_query_radius_efabe);

// (class, out actor, extent, extent, centre, flag): the actors of the collision-query
// object's extent query (offset 32; an extent of the reference value asks 1000) of the
// class, without +40 bit 0x2 unless the flag is 0, that the level's line check (offset
// 192, flags 6) from the centre passes.
GUEST_FUNCTION(0xefb00, actor_native_iterate_visible_query_extents) {
    constexpr uint32_t kCls = 0, kActor = 4, kFirst = 8, kSecond = 12, kCentre = 16, kFlag = 28, kBuffer = 32,
                       kBytes = 32 + kCheckResultBytes;
    const RecordNative n = NativeEnter(ctx, 0xefb00, kBytes);
    NativeParam(ctx, n, n.locals + kCls, 0, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + kActor, 1);
    NativeParam(ctx, n, n.locals + kFirst, 0, 2);
    NativeParam(ctx, n, n.locals + kSecond, 0, 3);
    CopyVector(n.locals + kCentre, n.object + kLocation);
    NativeVectorParam(ctx, n, n.locals + kCentre, 4);
    NativeParam(ctx, n, n.locals + kFlag, 0, 5);
    ScriptNativeEndParameters(n.frame);
    const MemStackMark mark = MemStackRemember();
    for (uint32_t k = 0; k < 2; ++k)
        if (const uint32_t extent = n.locals + kFirst + 4 * k; ReadF32(extent) == ReadF32(kReferenceConstant))
            Write32(extent, kThousandBits);
    const uint32_t cls = ClassOrActorBase(ctx, Read32(n.locals + kCls), n.At(6)), centre = n.locals + kCentre,
                   flag = Read32(n.locals + kFlag), level = Read32(n.object + kLevel),
                   query = Read32(level + kLevelQuery);
    PushArgs(ctx, Read32(n.locals + kFirst), Read32(n.locals + kSecond), 0u);
    PushVector(ctx, centre);
    Push(ctx, kMemStack);
    ctx->ecx = query;
    Call(ctx, n.At(7), VirtualTarget(query, 8));
    uint32_t result = ctx->eax;
    RunIterator(ctx, n, out, 9, [&] {
        return NextChainActor(ctx, out, result, [&](uint32_t a) {
            if (!ClassChainHolds(ctx, Read32(a + kClass), cls) || (flag != 0 && Hidden(a))) return false;
            PushArgs(ctx, 0u, 0u, 0u, 0u);  // the vector (0, 0, 0) and the last argument
            PushArgs(ctx, n.locals + kBuffer, n.object, a + kLocation, centre, 6u);
            ctx->ecx = level;
            Call(ctx, n.At(8), VirtualTarget(level, 48));
            return ctx->eax != 0;
        });
    });
    MemStackRestore(ctx, mark, n.At(10));
    NativeLeave(ctx, n);
}

// (class, out actor): the level's actors of the class whose +540 is their own +504 or the
// actor.
GUEST_FUNCTION(0xefe40, actor_native_iterate_ref540_actors) {
    IterateClassActors(ctx, 0xefe40, [](uint32_t self, uint32_t a) {
        const uint32_t ref = Read32(a + kRef540);
        return ref == Read32(a + kWorldActor) || ref == self;
    });
}

// ---- broadcasts to listeners ----

namespace guest {
namespace {
// Where a listener is judged: at its own location, or for an actor3428_b with a +2548
// actor, at that actor's.
uint32_t ListenerPoint(GuestContext* ctx, uint32_t listener, uint32_t return_address) {
    if (IsOfClass(ctx, listener, kActor3428BClass, return_address) && Read32(listener + kStandIn2548) != 0)
        return Read32(listener + kStandIn2548) + kLocation;
    return listener + kLocation;
}
// The squared distance from the source's location to the listener's point, summed z, y, x.
double ListenerDistance(uint32_t point, uint32_t source) {
    const uint32_t at = source + kLocation;
    const double dx = static_cast<double>(ReadF32(point)) - ReadF32(at),
                 dy = static_cast<double>(ReadF32(point + 4)) - ReadF32(at + 4),
                 dz = static_cast<double>(ReadF32(point + 8)) - ReadF32(at + 8);
    return (dz * dz + dy * dy) + dx * dx;
}
// The event named by 0x4485b4 on the listener: (source, a2, a3, the source's location,
// V, a8, a9).
void ListenerEvent(GuestContext* ctx, uint32_t listener, uint32_t source, uint32_t a2, uint32_t a3,
                   const uint32_t (&v)[3], uint32_t a8, uint32_t a9, uint32_t return_address) {
    PushArgs(ctx, v[0], v[1], v[2], a8, a9);
    PushVector(ctx, source + kLocation);
    PushArgs(ctx, source, a2, a3);
    ctx->ecx = listener;
    Call(ctx, return_address, actor_event_4485b4_call);
}
}  // namespace
}  // namespace guest

// this-call (listener, a2, a3, V (3 f32), range squared, force, a9), ret 36: the event on
// a listener within the range (the squared distance below the range squared times the
// factor at 0x2520a4), or forced; otherwise, unless a3 is set, one whose line to the
// source is clear, or occluded within the reduced range (times the factor at 0x2520a0
// unless it is the source's +524), with V.x then scaled by the factor at 0x240328.
GUEST_FUNCTION(0xf1a80, actor_notify_listener_in_range) {
    const uint32_t source = ctx->ecx, listener = Arg(ctx, 0), a2 = Arg(ctx, 1), a3 = Arg(ctx, 2), force = Arg(ctx, 7),
                   a9 = Arg(ctx, 8);
    uint32_t v[3] = {Arg(ctx, 3), Arg(ctx, 4), Arg(ctx, 5)};
    const float vx = ReadF32(ctx->esp + 16), range_squared = ReadF32(ctx->esp + 28);  // arguments 4 and 7
    const uint32_t point = ListenerPoint(ctx, listener, 0xf1aa0);
    const double h = static_cast<double>(range_squared) * ReadF32(0x2520a4);
    const double d = ListenerDistance(point, source);
    bool notify = force != 0;
    if (!notify && (d < h || a3 == 0)) {
        if (BspLineClear(ctx, Read32(source + kLevel), point, source + kLocation, 0xf1b40)) {
            notify = true;
        } else {
            const double h2 = listener == Read32(source + kReference524) ? h : h * ReadF32(0x2520a0);
            v[0] = F32Word(vx * ReadF32(0x240328));
            notify = d <= h2;
        }
    }
    if (notify) ListenerEvent(ctx, listener, source, a2, a3, v, force, a9, 0xf1c10);
    return Ret(ctx, 36);
}

namespace guest {
namespace {
// The broadcast natives' parameters: reference (or text), byte, f32 1.0, an ignored word,
// the range (or range code), f32 1.0, force and a9; and the values V they make.
struct Broadcast {
    uint32_t locals;  // the parameters' locals, one word each
    uint32_t p[8];
    uint32_t v[3];
    float e;
};
constexpr uint32_t kBroadcastLocals = 44, kBroadcastText = 32;
// Reads `count` parameters (the first a 12-byte text when `text` is set); `step` reads one.
template <class Step>
Broadcast BroadcastParams(GuestContext* ctx, const RecordNative& n, uint32_t range_preset, uint32_t count, bool text,
                          Step step) {
    const uint32_t presets[8] = {0, 0, kOneBits, 0, range_preset, kOneBits, 0, 0};
    Broadcast b{};
    b.locals = n.locals;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t local = k == 0 && text ? n.locals + kBroadcastText : n.locals + 4 * k;
        if (k != 0 || !text) Write32(local, presets[k]);
        step(local, k);
    }
    ScriptNativeEndParameters(n.frame);
    for (uint32_t k = 0; k < count; ++k) b.p[k] = Read32(n.locals + 4 * k);
    b.p[1] &= 0xFF;
    return b;
}
// V from p3, the range value E and p6 (the factor at 0x23e390 for p3 and p6).
void BroadcastValues(Broadcast& b, bool range_code) {
    const float p5 = ReadF32(b.locals + 16);
    b.e = range_code ? static_cast<float>((static_cast<double>(p5) + 1.0) * ReadF32(0x238d9c)) : p5;
    const float factor = ReadF32(0x23e390);
    b.v[0] = F32Word(ReadF32(b.locals + 8) * factor);
    b.v[1] = F32Word(b.e);
    b.v[2] = F32Word(ReadF32(b.locals + 20) * factor);
}
void NotifyListener(GuestContext* ctx, uint32_t source, uint32_t listener, const Broadcast& b, float range_squared,
                    uint32_t force, uint32_t a9, uint32_t return_address) {
    PushArgs(ctx, listener, b.p[1], b.p[0], b.v[0], b.v[1], b.v[2], F32Word(range_squared), force, a9);
    ctx->ecx = source;
    Call(ctx, return_address, actor_notify_listener_in_range);
}
// The viewport actors in the source's level: each viewport's +48 of the engine's client.
template <class Visit>
void ViewportWalk(GuestContext* ctx, uint32_t source, Visit visit) {
    const uint32_t level = Read32(source + kLevel);
    const uint32_t client = Read32(Read32(level + kLevelEngine) + kEngineClient);
    for (uint32_t i = 0; S32(i) < S32(Read32(client + kClientViewports + 4)); ++i) {
        const uint32_t actor = Read32(Read32(Read32(client + kClientViewports) + 4 * i) + kViewportActor);
        if (actor != 0 && Read32(actor + kLevel) == level) visit(actor);
        YieldCheck(ctx);
    }
}
// The world's listener list (+1732, next +1524); `flagged_only` takes only those with +1092
// bit 1. `visit` answers false to end the walk.
template <class Visit>
void ListenerWalk(GuestContext* ctx, uint32_t source, bool flagged_only, Visit visit) {
    for (uint32_t l = Read32(Read32(source + kWorldActor) + kFirstListener); l != 0; l = Read32(l + kNextListener)) {
        if ((!flagged_only || (Read32(l + kListenerFlags) & 0x2) != 0) && !visit(l)) return;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// (reference, byte, f32, word, range 1600.0, f32): the viewport actors within the range (the
// fallback at 0x24032c for 0.0); nothing without a reference.
GUEST_FUNCTION(0xf1c40, actor_native_broadcast_to_viewport_actors) {
    const RecordNative n = NativeEnter(ctx, 0xf1c40, kBroadcastLocals);
    Broadcast b = BroadcastParams(ctx, n, kSixteenHundredBits, 6, false, [&](uint32_t local, uint32_t k) {
        ScriptNativeParameter(ctx, n.frame, local, n.At(k));
    });
    BroadcastValues(b, false);
    if (b.p[0] != 0) {
        const float p5 = ReadF32(b.locals + 16), r = p5 == 0.0f ? ReadF32(0x24032c) : p5;
        ViewportWalk(ctx, n.object,
                     [&](uint32_t actor) { NotifyListener(ctx, n.object, actor, b, r * r, 0, 0, n.At(6)); });
    }
    NativeLeave(ctx, n);
}

// (reference, byte, f32, word, range code 255.0, f32, force, a9), each read through the
// frame step routine: the viewport actors when the world's mode byte is 3 or the running
// function has flag 0x100, else the flagged listeners; the range 1600.0 for a code giving 0.
GUEST_FUNCTION(0xf1e10, actor_native_broadcast_to_listeners) {
    const RecordNative n = NativeEnter(ctx, 0xf1e10, kBroadcastLocals);
    Broadcast b = BroadcastParams(ctx, n, k255Bits, 8, false, [&](uint32_t local, uint32_t k) {
        CallThiscall(ctx, n.At(k), script_frame_step, n.frame, Read32(n.frame + 8), local);
    });
    BroadcastValues(b, true);
    const float r = b.e == 0.0f ? 1600.0f : b.e;  // the routine's immediate
    CallCdecl(ctx, n.At(8), float_square, F32Word(r));
    const float r2 = static_cast<float>(FpuPop(ctx));
    // The running function is asked only when the world's mode byte is not 3; a node that
    // is not a script function has no flags to test.
    const auto by_function = [&] {
        CallCdecl(ctx, n.At(9), object_cast_object132_base, Read32(n.frame + 4));
        return ctx->eax != 0 && (Read32(ctx->eax + 112) & 0x100) != 0;
    };
    const auto notify = [&](uint32_t l) {
        NotifyListener(ctx, n.object, l, b, r2, b.p[6], b.p[7], n.At(10));
        return true;
    };
    if (Read8(Read32(n.object + kWorldActor) + kWorldMode) == 3 || by_function())
        ViewportWalk(ctx, n.object, notify);
    else
        ListenerWalk(ctx, n.object, true, notify);
    NativeLeave(ctx, n);
}

// (reference, byte, f32, word, range code 1600.0, f32, force, a9): the viewport actors when
// the world's mode byte is 3; otherwise the flagged listeners but the player the source
// stands for (itself or its owner, an actor3428_b with a +2480 that is not an object296_a)
// while the mode byte is not 0, with a9 0.
GUEST_FUNCTION(0xf20e0, actor_native_broadcast_to_other_listeners) {
    const RecordNative n = NativeEnter(ctx, 0xf20e0, kBroadcastLocals);
    Broadcast b = BroadcastParams(ctx, n, kSixteenHundredBits, 8, false, [&](uint32_t local, uint32_t k) {
        ScriptNativeParameter(ctx, n.frame, local, n.At(k));
    });
    BroadcastValues(b, true);
    const float r = b.e == 0.0f ? ReadF32(0x24032c) : b.e;
    const uint32_t source = n.object, mode = Read8(Read32(source + kWorldActor) + kWorldMode);
    if (mode == 3) {
        ViewportWalk(ctx, source,
                     [&](uint32_t a) { NotifyListener(ctx, source, a, b, r * r, b.p[6], b.p[7], n.At(8)); });
        return NativeLeave(ctx, n);
    }
    uint32_t excluded = 0;
    if (mode != 0) {
        uint32_t candidate = 0;
        Call(ctx, n.At(9), class_get_actor3428_b);
        if (ClassChainHolds(ctx, Read32(source + kClass), ctx->eax)) {
            if (Read32(source + kPlayer2480) != 0) candidate = source;
        } else if (const uint32_t owner = Read32(source + kOwner); owner != 0) {
            Call(ctx, n.At(10), class_get_actor3428_b);
            if (ClassChainHolds(ctx, Read32(owner + kClass), ctx->eax) && Read32(owner + kPlayer2480) != 0)
                candidate = owner;
        }
        if (candidate != 0) {
            Call(ctx, n.At(11), class_get_object296_a);
            CallThiscall(ctx, n.At(12), class_is_a, Read32(candidate + kPlayer2480), ctx->eax);
            if (ctx->eax == 0) excluded = candidate;
        }
    }
    ListenerWalk(ctx, source, true, [&](uint32_t l) {
        if (l != excluded) NotifyListener(ctx, source, l, b, r * r, b.p[6], 0, n.At(13));
        return true;
    });
    NativeLeave(ctx, n);
}

// (text, byte, f32, word, range code 1600.0, f32, force, a9): for every listener of the
// world's list the event (a3 = 0); before it, for a flagged one, the hand-off to the
// engine's +72 object (slot 31) with the text. A flagged listener near the source but
// occluded beyond the reduced range ends the whole broadcast there (the game's own
// behaviour). The text is released on every way out.
GUEST_FUNCTION(0xf2420, actor_native_broadcast_named_to_listeners) {
    const RecordNative n = NativeEnter(ctx, 0xf2420, kBroadcastLocals);
    const uint32_t text = n.locals + kBroadcastText, source = n.object;
    for (uint32_t i = 0; i < 12; i += 4) Write32(text + i, 0);
    // The guest links a frame (handler 0x1a2fe0) only to release the text should an
    // exception pass; its unwind step has no address here, so a host unwind action does it.
    HostUnwindActionEnter(ctx, 0x12000, text);  // wide_string_destroy on the text
    Broadcast b = BroadcastParams(ctx, n, kSixteenHundredBits, 8, true, [&](uint32_t local, uint32_t k) {
        ScriptNativeParameter(ctx, n.frame, local, n.At(k));
    });
    b.p[0] = 0;
    BroadcastValues(b, true);
    const float r = b.e == 0.0f ? ReadF32(0x24032c) : b.e;
    const uint32_t hand_range = b.e == 0.0f ? kSixteenHundredBits : F32Word(b.e);
    ListenerWalk(ctx, source, false, [&](uint32_t l) {
        if ((Read32(l + kListenerFlags) & 0x2) != 0) {
            const uint32_t point = ListenerPoint(ctx, l, n.At(8));
            const double h = static_cast<double>(r) * r * ReadF32(0x2520a4);  // in line, not rounded
            const double d = ListenerDistance(point, source);
            if (d < h && b.p[6] == 0 &&
                !BspLineClear(ctx, Read32(source + kLevel), point, source + kLocation, n.At(9))) {
                const double h2 = l == Read32(source + kReference524) ? h : h * ReadF32(0x2520a0);
                if (d > h2) return false;
            }
            const uint32_t engine_object = Read32(Read32(Read32(source + kLevel) + kLevelEngine) + kEngineObject72);
            PushArgs(ctx, b.p[2], hand_range, b.p[5], b.p[6], b.p[7]);
            PushVector(ctx, source + kLocation);
            PushArgs(ctx, (Read32(source + kFlags392) & 1) != 0 ? 0u : source, b.p[1],
                     Read32(text + 4) != 0 ? Read32(text) : kEmptyText);
            ctx->ecx = engine_object;
            Call(ctx, n.At(10), VirtualTarget(engine_object, 31));
        }
        ListenerEvent(ctx, l, source, b.p[1], 0, b.v, b.p[6], b.p[7], n.At(11));
        return true;
    });
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, n.At(12), wide_string_destroy, text);
    NativeLeave(ctx, n);
}

// ---- the world line check ----

// (out location, out normal, end, start = the location, word = +996 bit 0 (unused), extent =
// 0): the level's slot 49 with the world actor and the flags 4; on a hit the actor itself,
// with the hit's location and normal, else 0.
GUEST_FUNCTION(0xf2880, actor_native_world_line_check) {
    constexpr uint32_t kLoc = 0, kNormal = 12, kEnd = 24, kStart = 36, kWord = 48, kExtent = 52, kRecord = 64,
                       kBytes = 64 + kCheckResultBytes;
    const RecordNative n = NativeEnter(ctx, 0xf2880, kBytes);
    const uint32_t location = NativeOutParam(ctx, n, n.locals + kLoc, 0);
    const uint32_t normal = NativeOutParam(ctx, n, n.locals + kNormal, 1);
    NativeVectorParam(ctx, n, n.locals + kEnd, 2);
    CopyVector(n.locals + kStart, n.object + kLocation);
    NativeVectorParam(ctx, n, n.locals + kStart, 3);
    NativeParam(ctx, n, n.locals + kWord, CollisionBit(n.object, 0), 4);
    for (uint32_t i = 0; i < 12; i += 4) Write32(n.locals + kExtent + i, 0);
    NativeVectorParam(ctx, n, n.locals + kExtent, 5);
    ScriptNativeEndParameters(n.frame);
    const uint32_t record = n.locals + kRecord, level = Read32(n.object + kLevel);
    for (uint32_t offset = 0; offset < kResultItem; offset += 4) Write32(record + offset, 0);
    Write32(record + kResultItem, 0xFFFFFFFFu);
    CallThiscall(ctx, n.At(6), checked_member_cast, level);
    const uint32_t world = ctx->eax;
    PushArgs(ctx, world, 4u);
    PushVector(ctx, n.locals + kExtent);
    PushVector(ctx, n.locals + kStart);
    PushVector(ctx, n.locals + kEnd);
    Push(ctx, record);
    ctx->ecx = level;
    Call(ctx, n.At(7), VirtualTarget(level, 49));
    if (ctx->eax != 0) {
        CopyVector(location, record + kResultLocation);
        CopyVector(normal, record + kResultNormal);
        Write32(n.result, n.object);
    } else {
        Write32(n.result, 0);
    }
    NativeLeave(ctx, n);
}

// ---- colours ----

namespace guest {
namespace {
// Bytes 2, 1 and 0 of the colour each times the factor at double precision, truncated by the
// runtime's conversion and wrapped to 8 bits; byte 3 kept.
void ScaleColour(GuestContext* ctx, const RecordNative& n, uint32_t colour, uint32_t factor) {
    const double f = ReadF32(factor);
    for (uint32_t byte = 3; byte-- != 0;) {
        FpuPush(ctx, static_cast<double>(Read8(colour + byte)) * f);
        Call(ctx, n.At(3 + (2 - byte)), crt_ftol);
        Write8(colour + byte, static_cast<uint8_t>(ctx->eax));
    }
    Write32(n.result, Read32(colour));
}
// A and B read, then bytes 2, 1, 0 of A combined with B's modulo 256; byte 3 of A kept.
template <class Op>
void CombineColours(GuestContext* ctx, uint32_t entry, Op op) {
    const RecordNative n = NativeEnter(ctx, entry, 8);
    ScriptNativeParameter(ctx, n.frame, n.locals, n.At(0));
    ScriptNativeParameter(ctx, n.frame, n.locals + 4, n.At(1));
    ScriptNativeEndParameters(n.frame);
    for (uint32_t byte = 3; byte-- != 0;)
        Write8(n.locals + byte, static_cast<uint8_t>(op(Read8(n.locals + byte), Read8(n.locals + 4 + byte))));
    Write32(n.result, Read32(n.locals));
    NativeLeave(ctx, n);
}
}  // namespace
}  // namespace guest

// (colour, f32 factor): the colour scaled.
GUEST_FUNCTION(0xf04c0, native_color_scale) {
    const RecordNative n = NativeEnter(ctx, 0xf04c0, 8);
    ScriptNativeParameter(ctx, n.frame, n.locals, n.At(0));
    NativeParam(ctx, n, n.locals + 4, 0, 1);
    ScriptNativeEndParameters(n.frame);
    ScaleColour(ctx, n, n.locals, n.locals + 4);
    NativeLeave(ctx, n);
}

// (f32 factor, colour): the same.
GUEST_FUNCTION(0xf0570, native_float_scale_color) {
    const RecordNative n = NativeEnter(ctx, 0xf0570, 8);
    NativeParam(ctx, n, n.locals, 0, 0);
    ScriptNativeParameter(ctx, n.frame, n.locals + 4, n.At(1));
    ScriptNativeEndParameters(n.frame);
    ScaleColour(ctx, n, n.locals + 4, n.locals);
    NativeLeave(ctx, n);
}

// (A, B): A + B per byte.
GUEST_FUNCTION(0xf0620, native_color_add) {
    CombineColours(ctx, 0xf0620, [](uint32_t a, uint32_t b) { return a + b; });
}
GUEST_UNTRANSLATED_ENTRY(0xf0686, native_color_add_f0686);

// (A, B): A - B per byte.
GUEST_FUNCTION(0xf06a0, native_color_subtract) {
    CombineColours(ctx, 0xf06a0, [](uint32_t a, uint32_t b) { return a - b; });
}
GUEST_UNTRANSLATED_ENTRY(0xf06c3, native_color_subtract_f06c3);

// ---- the script-call filter ----

// eax = the actor, edx = the function, esi = the caller's frame; stack (0, block, 1), of
// which only the block is read; the caller pops. One more evaluation on the level's
// counter; with a frame, the block cleared over the function's parameter size and its
// parameters (up to the return value) evaluated from the frame in field order.
GUEST_FUNCTION(0xf2ac0, script_call_params_evaluate) {
    const uint32_t actor = ctx->eax, function = ctx->edx, frame = ctx->esi, block = Arg(ctx, 1);
    const uint32_t level = Read32(actor + kLevel);
    Write32(level + kLevelEvaluations, Read32(level + kLevelEvaluations) + 1);
    if (frame == 0) return Ret(ctx);
    const uint32_t size = Read16(function + 122);
    FillBytes(block, 0, size);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;
    const uint32_t iterator = ctx->esp;
    Write32(iterator, function);
    Write32(iterator + 4, Read32(function + 56));
    CallThiscall(ctx, 0xf2afa, field_iterator_next, iterator);
    for (uint32_t field; (field = Read32(iterator + 4)) != 0 && (Read32(field + 60) & 0x480) == 0x80;) {
        ScriptFrameStep(ctx, frame, block + Read32(field + 72), Read32(frame + 8), 0xf2b3a);
        Write32(iterator + 4, Read32(Read32(iterator + 4) + 44));
        CallThiscall(ctx, 0xf2b4b, field_iterator_next, iterator);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call (function, block, caller's frame), ret 12: 1 when the call is taken over here
// (its condition, read from the topmost super function's code, holds; the block then
// filled), else 0 or the flag of a role of 2 or less on a function without 0x100. Its
// frame handler is not given: it runs under the host guard with its name and the actor's
// full name, and nothing reaches its two funclets.
GUEST_FUNCTION(0xf2b70, actor_script_call_filter) {
    const uint32_t actor = ctx->ecx, block = Arg(ctx, 1), caller = Arg(ctx, 2);
    uint32_t function = Arg(ctx, 0);
    HostGuardEnter(ctx, 0x2520a8, kGuardFullNameFormat, actor);
    const auto leave = [ctx](uint32_t result) {
        HostGuardLeave(ctx);
        ctx->eax = result;
        return Ret(ctx, 12);
    };
    const uint32_t flags = Read32(function + 112);
    if ((flags & 0x2000) != 0 || (Read32(actor + kFlags392) & 1) != 0) return leave(0);
    const uint8_t role = Read8(actor + kRoleByte);
    const uint32_t local_flag = role <= 2 && (flags & 0x100) == 0 ? 1 : 0;
    if (Read8(Read32(actor + kWorldActor) + kWorldMode) == 0) return leave(0);
    if ((flags & 0x40) == 0) return leave(local_flag);
    if (role == 4) {
        CallThiscall(ctx, 0xf2bf1, actor_top_owner, actor);
        CallCdecl(ctx, 0xf2bfa, cast_to_actor3428_b, ctx->eax);
        if (ctx->eax == 0) return leave(local_flag);
    }
    for (uint32_t super; (super = Read32(function + 40)) != 0;) {
        function = super;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xf2c1d, VirtualTarget(function, 25), function);
    const uint32_t holder = ctx->eax;
    ctx->esp -= 24;
    const uint32_t condition = ctx->esp, result = ctx->esp + 20;
    Write32(condition, 0x22f434);
    Write32(condition + 4, holder);
    Write32(condition + 8, actor);
    Write32(condition + 12, Read32(holder + 72) + Read16(function + 118));
    Write32(condition + 16, 0);
    Write32(result, 0);
    ScriptFrameStep(ctx, condition, result, actor, 0xf2c5e);
    const uint32_t holds = Read32(result);
    ctx->esp += 24;
    if (holds == 0) return leave(local_flag);
    Push(ctx, ctx->esi);
    ctx->esi = caller;
    PushArgs(ctx, 0u, block, 1u);
    ctx->eax = actor;
    ctx->edx = function;
    Call(ctx, 0xf2c8e, script_call_params_evaluate);
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    return leave(1);
}
GUEST_UNTRANSLATED_ENTRY(0xf2cc0, actor_script_call_filter_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf2cd4, actor_script_call_filter_unwind_funclet);
