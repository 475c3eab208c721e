// The scripted objects that attach to a 2,556-byte actor (object72_t and its subclasses):
// their fields, the event name globals that the actor's and the objects' source files send
// their events by, the event send both files use, and the size-and-offset check that the
// static constructors of both files run on their class.
#pragma once
#include "guest/game/actors/game_actor_classes.h"

namespace guest {
// Declared with their addresses by every unit that uses them.
void object_find_function_checked(GuestContext* ctx);
void guest_assert_fail(GuestContext* ctx);
void object_find_checked(GuestContext* ctx);
void field_iterator_next(GuestContext* ctx);
void wcs_compare_nocase(GuestContext* ctx);
void output_device_logf(GuestContext* ctx);

namespace object72_t {
// The object's fields after the object header (state frame +12, outer +24, class +36).
constexpr uint32_t kFlags = 48;         // u32: bit 0 on an actor's attached list, bit 1 active
constexpr uint32_t kNext = 52;          // the next object on the attached list
constexpr uint32_t kTimerRate = 56;     // f32 seconds; the timer is off while not above [[0x2311d0]]
constexpr uint32_t kTimerCounter = 60;  // f32 seconds
constexpr uint32_t kSleepLeft = 64;     // f32 seconds
constexpr uint32_t kWatched = 68;       // the actor a wait watches
constexpr uint32_t kAttached = 0x1, kActive = 0x2;
}  // namespace object72_t

// Object header fields both files read.
constexpr uint32_t kObjectOuter = 24, kObjectClass = 36;

// The event name globals (name indices that object72_t_register_names fills).
constexpr uint32_t kAttachEvent = 0x449ac0, kDetachEvent = 0x449ae0, kTickEvent = 0x449ab8,
                   kTimerEvent = 0x449adc;
constexpr uint32_t kEventSlot = 4;  // an object's virtual that runs a script event

// An event to `object`: the script function that the name global names (the lookup reports
// a missing one and gives 0), then the object's virtual slot 4 with (function, parameter
// block or 0, 0). The two calls return at `find_return` and `send_return`.
inline void SendObjectEvent(GuestContext* ctx, uint32_t object, uint32_t name_global, uint32_t block,
                            uint32_t find_return, uint32_t send_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, object, Read32(name_global), 0u);
    CallThiscall(ctx, send_return, VirtualTarget(object, kEventSlot), object, ctx->eax, block, 0u);
}

// An event thunk: this-call (P), ret 4: the object's event of the name global with the
// thunk's one stack argument as its one-field parameter block. esi = the object; the lookup
// returns at entry + 0x16, the send at entry + 0x27.
inline void EventThunkWithArgument(GuestContext* ctx, uint32_t entry, uint32_t name_global) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SendObjectEvent(ctx, ctx->esi, name_global, ctx->esp + 8, entry + 0x16, entry + 0x27);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// A class's layout check, as its static constructor runs it: the class record's property
// size (its virtual slot 26) must be the instance size, or the assertion reports it (and
// returns); the script class of the name `class_name` in the class's package (found through
// the metaclass) must keep its property `property_name` at the offset the native code uses,
// or the mismatch is logged on the error device. Nothing stops the registration.
struct ClassLayoutRow {
    ClassRef cls;
    uint32_t instance_bytes;
    uint32_t size_text, source_file, size_line;  // the size assertion
    uint32_t class_name, property_name, property_offset;
};
constexpr uint32_t kPropertySizeSlot = 26;
constexpr uint32_t kNameArray = 0x381030, kErrorDevice = 0x296194, kFieldMismatchFormat = 0x24b318;
// The calls return at `base` + 0x05 .. + 0xb0 inside the static constructor.
inline void ClassLayoutCheck(GuestContext* ctx, const ClassLayoutRow& row, uint32_t base) {
    ClassGetInline(ctx, row.cls, base + 0x05, base + 0x0f);
    ctx->ecx = ctx->eax;
    Call(ctx, base + 0x1b, VirtualTarget(ctx->ecx, kPropertySizeSlot));
    if (ctx->eax != row.instance_bytes)
        CallCdecl(ctx, base + 0x30, guest_assert_fail, row.size_text, row.source_file, row.size_line);
    ClassGetInline(ctx, kMetaclass, base + 0x3f, base + 0x49);
    const uint32_t outer = Read32(Read32(row.cls.global) + kObjectOuter);
    CallCdecl(ctx, base + 0x60, object_find_checked, Read32(kMetaclass.global), outer, row.class_name, 0u);
    // The iterator {structure, current field} in the frame. Should the lookup have given no
    // structure (it reports that itself), no field is walked instead of the words at +56 of
    // guest address 0.
    ctx->esp -= 8;
    const uint32_t iterator = ctx->esp;
    Write32(iterator, ctx->eax);
    Write32(iterator + 4, ctx->eax != 0 ? Read32(ctx->eax + 56) : 0);
    for (;;) {
        ctx->ecx = iterator;
        Call(ctx, base + 0x78, field_iterator_next);
        const uint32_t field = Read32(iterator + 4);
        if (field == 0) break;
        const uint32_t name_text = Read32(Read32(kNameArray) + 4 * Read32(field + 32)) + 12;
        CallCdecl(ctx, base + 0x90, wcs_compare_nocase, name_text, row.property_name);
        if (ctx->eax == 0 && Read32(field + 72) != row.property_offset)
            CallCdecl(ctx, base + 0xb0, output_device_logf, Read32(kErrorDevice), kFieldMismatchFormat, row.class_name,
                      row.property_name, Read32(field + 72), row.property_offset);
        Write32(iterator + 4, Read32(field + 44));
        YieldCheck(ctx);
    }
    ctx->esp += 8;
}
}  // namespace guest
