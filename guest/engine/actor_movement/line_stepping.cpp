// The line-stepping classes: the actor actor1128_b names two end actors and a spacing, and
// the object128_b it owns measures the line between the end points and places and turns
// the actor step by step along it; object72_s (its base, with a remembered location) and
// object88_c complete the file. Registrations, links, constructors, destructors, the cast,
// and the begin, step, place, line, finish and apply methods.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x1114b0, object128_b_destroy);
GUEST_EXTERN(0x111bf0, actor1128_b_destroy);
GUEST_EXTERN(0x112010, object128_b_place_at_step);
GUEST_EXTERN(0x1120e0, object128_b_compute_line);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x59460, object56_a_destroy);
GUEST_EXTERN(0x7ceb0, indexed_table_lookup);
GUEST_EXTERN(0xe5730, set_pointer_52_copy_48);
GUEST_EXTERN(0xe5780, object56_a_limit_reached);
GUEST_EXTERN(0xe57a0, object_construct_check_base_class);

namespace guest {
namespace {
constexpr uint32_t kPackage = 0x230498, kSourceFile = 0x2547c4, kRegistrationHandler = 0x1a410b;
constexpr uint32_t kObject56AInternalConstruct = 0x594b0;
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kPackage};
constexpr ClassRef kObject56A{0x448564, 0x907f0, 0x908a0, 0, kPackage};
constexpr ClassRef kActor1128B{0x449044, 0x111c50, 0x111500, 0, kPackage};
constexpr ClassRef kObject72S{0x449048, 0x111610, 0x1116d0, 0, kPackage};
constexpr ClassRef kObject88C{0x44904c, 0x1117e0, 0x1118b0, 0, kPackage};
constexpr ClassRef kObject128B{0x449050, 0x1119c0, 0x111a80, 0, kPackage};
constexpr ClassRow kActor1128BRow{kActor1128B, kActorBase, kRootClass, 1128, 0, 0x254906, 0x111c40, 0x1112d0,
                                  kRegistrationHandler, kSourceFile, 9};
constexpr ClassRow kObject72SRow{kObject72S, kObject56A, kRootClass, 72, 1, 0x2547f2, kObject56AInternalConstruct,
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 11};
constexpr ClassRow kObject88CRow{kObject88C, kObject72S, kRootClass, 88, 1, 0x254812, kObject56AInternalConstruct,
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 13};
constexpr ClassRow kObject128BRow{kObject128B, kObject72S, kRootClass, 128, 0, 0x25482e, 0x1118a0,
                                  kNoStaticConstructor, kRegistrationHandler, kSourceFile, 15};

constexpr uint32_t kActor1128BVtable = 0x254840, kObject72SVtable = 0x2546d8, kObject128BVtable = 0x254750;
constexpr uint32_t kStaticConstructName = 0x254644, kSizeAssertText = 0x254670, kSizeAssertFile = 0x2546b8;
constexpr uint32_t kInstanceSizeSlot = 104 / 4, kFinishSlot = 112 / 4;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kBeginDeviceGlobal = 0x2c2efc, kNameTableGlobal = 0x381030;
constexpr uint32_t kNotAnActorText = 0x254920, kCannotStepFormat = 0x25497c, kTooManyStepsFormat = 0x2549c0;
constexpr uint32_t kStepRounding = 0x22f334;

// Object header and object56_a fields.
constexpr uint32_t kOuter = 24, kNameIndex = 32, kLimit = 40, kCounter = 44;
// object72_s and object128_b fields.
constexpr uint32_t kCopied56 = 56, kRemembered = 60, kFirstPoint = 72, kSecondPoint = 84, kStepCount = 96,
                   kStep = 100, kLength = 112, kOrientation = 116;
// Actor fields.
constexpr uint32_t kActorSource = 504, kActorSourceWord = 1496, kAttachedActor = 520, kLocation = 620,
                   kRotation = 632, kBoxRecord = 772, kRecordBox = 40, kBoxMax = 12, kBoxRecordValid = 64,
                   kActorCleared = 1072, kMaxSteps = 1080, kFirstIndex = 1084, kSecondIndex = 1088,
                   kFirstEnd = 1092, kSecondEnd = 1096, kSpacing = 1124;
constexpr uint32_t kDynArray928 = 928;

double F32At(uint32_t address) { return ReadF32(address); }

// The step's refusal: one line on the log device, the actor left where it is.
void LogCannotStep(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, output_device_logf, Read32(kLogDeviceGlobal), kCannotStepFormat);
}
}  // namespace
}  // namespace guest

// ---- classes ----

// No arguments: the class's record is made on demand, then its instance size is checked.
// Its frame handler is not known: a host guard with its name record stands for it, so
// nothing reaches its two funclets.
GUEST_FUNCTION(0x1112d0, actor1128_b_static_construct) {
    HostGuardEnter(ctx, kStaticConstructName);
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kActor1128B, 0x1112f4, 0x111302);
    ctx->esi = ctx->eax;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x11130d, VirtualTarget(ctx->ecx, kInstanceSizeSlot));
    if (ctx->eax != kActor1128BRow.instance_size)
        CallCdecl(ctx, 0x111333, guest_assert_fail, kSizeAssertText, kSizeAssertFile, kActor1128BRow.assert_line);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x111350, actor1128_b_static_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x111364, actor1128_b_static_construct_unwind_funclet);

GUEST_FUNCTION(0x111380, object72_s_destroy) {
    ObjectDestroyBody(ctx, {kObject72SVtable, 0x1a40a8, 0x1113a5, 0x1113b1, object56_a_destroy}, 0);
}
// Inside the destructor's last bytes; no code calls or jumps to it.
GUEST_UNTRANSLATED_ENTRY(0x1113c7, object72_s_destroy_1113c7);
GUEST_FUNCTION(0x111410, object72_s_delete) { ObjectDeleteBody(ctx, {0x111418, 0x11142a, 72, object72_s_destroy}); }
GUEST_FUNCTION(0x111480, object128_b_delete) {
    ObjectDeleteBody(ctx, {0x111488, 0x11149a, 128, object128_b_destroy});
}
GUEST_FUNCTION(0x1114b0, object128_b_destroy) {
    ObjectDestroyBody(ctx, {kObject128BVtable, 0x1a40c8, 0x1114d5, 0x1114e1, object72_s_destroy}, 0);
}
GUEST_FUNCTION(0x111500, class_link_actor1128_b) { ClassLinkInline(ctx, kActor1128BRow); }
GUEST_FUNCTION(0x111610, class_register_object72_s) { ClassRegisterInline(ctx, kObject72SRow); }
GUEST_FUNCTION(0x1116d0, class_link_object72_s) { ClassLinkInline(ctx, kObject72SRow); }
GUEST_FUNCTION(0x1117e0, class_register_object88_c) { ClassRegisterInline(ctx, kObject88CRow); }

// cdecl (memory or 0): the object56_a part (which checks its outer), then the vtable;
// eax = the memory.
GUEST_FUNCTION(0x1118a0, object128_b_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        CallThiscall(ctx, 0x1118aa, object_construct_check_base_class, ctx->esi);
        Write32(ctx->esi, kObject128BVtable);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x1118b0, class_link_object88_c) { ClassLinkInline(ctx, kObject88CRow); }
GUEST_FUNCTION(0x1119c0, class_register_object128_b) { ClassRegisterInline(ctx, kObject128BRow); }
GUEST_FUNCTION(0x111a80, class_link_object128_b) { ClassLinkInline(ctx, kObject128BRow); }
GUEST_FUNCTION(0x111bc0, actor1128_b_delete) {
    ObjectDeleteBody(ctx, {0x111bc8, 0x111bda, 1128, actor1128_b_destroy});
}
GUEST_FUNCTION(0x111bf0, actor1128_b_destroy) {
    ObjectDestroyBody(ctx, {kActor1128BVtable, 0x1a40e8, 0x111c15, 0x111c21, actor_base_destruct}, 0);
}

// cdecl (memory or 0): a base object with the actor base's array at +928 empty and the
// vtable of actor1128_b; eax = the memory.
GUEST_FUNCTION(0x111c40, actor1128_b_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, 0x111c4a, object_base_construct);
        for (uint32_t w = 0; w < 12; w += 4) Write32(ctx->esi + kDynArray928 + w, 0);
        Write32(ctx->esi, kActor1128BVtable);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x111c50, class_register_actor1128_b) { ClassRegisterInline(ctx, kActor1128BRow); }
GUEST_FUNCTION(0x111db0, cast_to_actor1128_b) { ClassCast(ctx, kActor1128B, 0x111dd5, 0x111de3); }

// ---- stepping ----

// this-call: al = the limit test's answer; a finished object runs its finish (slot 28).
GUEST_FUNCTION(0x1113d0, object72_s_finish_if_done) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1113d8, object56_a_limit_reached, ctx->esi);
    if (Lo8(ctx->eax) != 0) {
        Push(ctx, ctx->eax);
        CallThiscall(ctx, 0x1113e6, VirtualTarget(ctx->esi, kFinishSlot), ctx->esi);
        ctx->eax = Pop(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the remembered location becomes the outer actor's.
GUEST_FUNCTION(0x1113f0, object72_s_apply_location) {
    CopyWords(Read32(ctx->ecx + kOuter) + kLocation, ctx->ecx + kRemembered, 3);
    return Ret(ctx);
}

// this-call: al = 1 when the counter has reached the step count or the limit, after the
// finish (slot 28); else 0.
GUEST_FUNCTION(0x111450, object128_b_finish_if_done) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + kCounter)) < S32(Read32(ctx->esi + kStepCount))) {
        CallThiscall(ctx, 0x111462, object56_a_limit_reached, ctx->esi);
        if (Lo8(ctx->eax) == 0) {
            ctx->eax = 0;
            ctx->esi = Pop(ctx);
            return Ret(ctx);
        }
    }
    CallThiscall(ctx, 0x111470, VirtualTarget(ctx->esi, kFinishSlot), ctx->esi);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (source), ret 4: the source kept; on an actor1128_b outer, the word of its
// +504 object copied and its location (first taken from the attached actor, if any)
// remembered; any other outer is logged and gets limit 0.
GUEST_FUNCTION(0x111d10, object72_s_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x111d1d, set_pointer_52_copy_48, ctx->esi, Stack(ctx, 8));
    CallCdecl(ctx, 0x111d29, cast_to_actor1128_b, Read32(ctx->esi + kOuter));
    const uint32_t outer = Read32(ctx->esi + kOuter);
    if (ctx->eax != 0) {
        Write32(ctx->esi + kCopied56, Read32(Read32(outer + kActorSource) + kActorSourceWord));
        const uint32_t attached = Read32(outer + kAttachedActor);
        if (attached != 0) CopyWords(outer + kLocation, attached + kLocation, 3);
        CopyWords(ctx->esi + kRemembered, outer + kLocation, 3);
    } else {
        CallThiscall(ctx, 0x111d8e, output_device_log, Read32(kBeginDeviceGlobal), kNotAnActorText);
        Write32(Read32(ctx->esi + kOuter) + kActorCleared, 0);
        Write32(ctx->esi + kLimit, 0);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (source), ret 4: object72_s's begin, then the limit and the step count from
// the actor's maximum. An outer that is not an actor1128_b (logged by the begin) has no
// maximum: both become 0 rather than being read through the failed cast.
GUEST_FUNCTION(0x111e10, object128_b_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x111e1d, object72_s_begin, ctx->esi, Stack(ctx, 8));
    CallCdecl(ctx, 0x111e29, cast_to_actor1128_b, Read32(ctx->esi + kOuter));
    const uint32_t steps = ctx->eax != 0 ? Read32(ctx->eax + kMaxSteps) : 0;
    Write32(ctx->esi + kLimit, steps);
    Write32(ctx->esi + kStepCount, steps);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: on the first step, the end points (from the end actors' indexed points, else
// their locations), the actor record's box around them widened by the spacing, and the
// line; then the actor placed at the counter's step. A missing actor, box record or end
// actor is logged once and the actor stays where it is.
// Frame: ebx, esi, edi, then the 12-byte corner local at [esp].
GUEST_FUNCTION(0x111e40, object128_b_step) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12;
    const uint32_t corner = ctx->esp;
    ctx->esi = ctx->ecx;
    CallCdecl(ctx, 0x111e56, cast_to_actor1128_b, Read32(ctx->esi + kOuter));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0 || Read32(ctx->edi + kBoxRecord) == 0) {
        LogCannotStep(ctx, 0x111e79);
    } else if (Read32(ctx->esi + kCounter) == 0 &&
               (Read32(ctx->edi + kFirstEnd) == 0 || Read32(ctx->edi + kSecondEnd) == 0)) {
        // An end actor of 0 has no points to read: the same refusal as a missing actor.
        LogCannotStep(ctx, 0x111e79);
    } else {
        if (Read32(ctx->esi + kCounter) == 0) {
            ctx->ebx = Read32(ctx->edi + kFirstEnd);
            CallThiscall(ctx, 0x111ea3, indexed_table_lookup, ctx->ebx, Read32(ctx->edi + kFirstIndex),
                         ctx->esi + kFirstPoint, 1u);
            if (ctx->eax == 0) CopyWords(ctx->esi + kFirstPoint, ctx->ebx + kLocation, 3);
            ctx->ebx = Read32(ctx->edi + kSecondEnd);
            CallThiscall(ctx, 0x111ed8, indexed_table_lookup, ctx->ebx, Read32(ctx->edi + kSecondIndex),
                         ctx->esi + kSecondPoint, 1u);
            if (ctx->eax == 0) CopyWords(ctx->esi + kSecondPoint, ctx->ebx + kLocation, 3);
            ctx->ebx = Read32(ctx->edi + kBoxRecord);
            Write8(ctx->ebx + kBoxRecordValid, 0);
            const uint32_t box = ctx->ebx + kRecordBox;
            CallThiscall(ctx, 0x111f05, box_add_point, box, ctx->esi + kFirstPoint);
            CallThiscall(ctx, 0x111f13, box_add_point, box, ctx->esi + kSecondPoint);
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(corner + c, static_cast<float>(F32At(box + kBoxMax + c) + F32At(ctx->edi + kSpacing)));
            CallThiscall(ctx, 0x111f52, box_add_point, box, corner);
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(corner + c, static_cast<float>(F32At(box + c) - F32At(ctx->edi + kSpacing)));
            CallThiscall(ctx, 0x111f91, box_add_point, box, corner);
            CallThiscall(ctx, 0x111f9a, object128_b_compute_line, ctx->esi);
        }
        for (uint32_t w = 12; w > 0; w -= 4) Push(ctx, Read32(ctx->esi + kSecondPoint + w - 4));
        for (uint32_t w = 12; w > 0; w -= 4) Push(ctx, Read32(ctx->esi + kFirstPoint + w - 4));
        Push(ctx, Read32(ctx->esi + kCounter));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x111fe6, object128_b_place_at_step);
    }
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call (n, P1, P2 by value), ret 28: the outer actor at P1 + m × step, m = n held to
// the step count, turned along the line, half a roll further on even n. P2 is not read.
GUEST_FUNCTION(0x112010, object128_b_place_at_step) {
    const uint32_t self = ctx->ecx, n = Stack(ctx, 4), first = ctx->esp + 8;
    const uint32_t outer = Read32(self + kOuter);
    const uint32_t m = S32(n) > S32(Read32(self + kStepCount)) ? Read32(self + kStepCount) : n;
    const double steps = S32(m);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(outer + kLocation + c, static_cast<float>(F32At(first + c) + steps * F32At(self + kStep + c)));
    Write32(outer + kRotation, Read32(self + kOrientation));
    Write32(outer + kRotation + 4, Read32(self + kOrientation + 4));
    Write32(outer + kRotation + 8, Read32(self + kOrientation + 8) + ((n & 1) != 0 ? 0 : 0x8000u));
    return Ret(ctx, 28);
}

// this-call: the line from P1 to P2: its length, the step count that fits at the outer
// actor's spacing (held to the limit, with a log line when cut), the step vector and its
// orientation. Frame: esi, edi, then the unit vector at [esp] and the rotator at [esp+12].
GUEST_FUNCTION(0x1120e0, object128_b_compute_line) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 24;
    const uint32_t unit = ctx->esp, rotator = ctx->esp + 12;
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kOuter);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(ctx->esi + kStep + c,
                 static_cast<float>(F32At(ctx->esi + kSecondPoint + c) - F32At(ctx->esi + kFirstPoint + c)));
    const uint32_t d = ctx->esi + kStep;
    const double squared = F32At(d) * F32At(d) + F32At(d + 4) * F32At(d + 4) + F32At(d + 8) * F32At(d + 8);
    CallCdecl(ctx, 0x112131, math_sqrt, F32Word(squared));
    // The length goes to +112 as an f32; the count divides the root as it stands on the stack.
    FstF32(ctx, ctx->esi + kLength);
    St(ctx, 0) = St(ctx, 0) / F32At(ctx->edi + kSpacing) + F32At(kStepRounding);
    Call(ctx, 0x11214b, crt_ftol);
    Write32(ctx->esi + kStepCount, ctx->eax);
    CallThiscall(ctx, 0x11215c, vector3_length_normalize, d, unit);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(d + c, static_cast<float>(F32At(unit + c) * F32At(ctx->edi + kSpacing)));
    CallThiscall(ctx, 0x112196, vector3_to_rotator, d, rotator);
    CopyWords(ctx->esi + kOrientation, rotator, 3);
    if (S32(Read32(ctx->esi + kStepCount)) > S32(Read32(ctx->esi + kLimit))) {
        const uint32_t name = Read32(Read32(kNameTableGlobal) + 4 * Read32(ctx->edi + kNameIndex)) + 12;
        CallCdecl(ctx, 0x1121e9, output_device_logf, Read32(kLogDeviceGlobal), kTooManyStepsFormat, name,
                  Read32(ctx->esi + kStepCount));
        Write32(ctx->esi + kStepCount, Read32(ctx->esi + kLimit));
    }
    ctx->esp += 24;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
