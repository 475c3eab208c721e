// The natives file of the actor script natives: the state-frame check and the constant
// text at its head, the latent waits with the poll of the wait for another actor, the
// field, collision and record natives, and the level's move, line-check and creation
// natives.
// The state-frame check and the constant text run under the engine's guard with their
// frame handlers; their catch funclets' slots are not given: the caught text at ebp-0x18,
// the throw slot at ebp-0x14 and the state-frame check's actor at ebp-0x1c. Every other
// native here is unguarded. The calls' return addresses are chosen inside each routine.
#include "guest/record_classes/script_native_frame.h"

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

uint32_t CollisionBit(uint32_t actor, uint32_t bit) { return (Read32(actor + kCollision) >> bit) & 1; }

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
