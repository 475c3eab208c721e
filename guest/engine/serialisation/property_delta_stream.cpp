// The property delta stream: an instance's properties written through an archive as
// tagged records (property name, declaring structure, indexed element values) holding
// only what differs from a set of defaults, and read back into an instance. The reader
// refuses a stream whose records name what the structure lacks or whose counts and
// indices fall outside the value: it stops there and marks the archive stopped.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x238f0, find_field_by_name_text);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36870, cast_to_object96_c);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
// Property words.
constexpr uint32_t kPropOuter = 24, kPropName = 32, kPropNext = 44, kElementCount = 52, kElementSize = 56,
                   kPropFlags = 60, kOffset = 72, kElementProperty = 92;
constexpr uint32_t kAlwaysWritten = 0x2000000, kWholeValue = 0x1000;
// Structure words.
constexpr uint32_t kStructName = 32, kStructSuper = 40, kFirstChild = 56;
// Archive words and slots.
constexpr uint32_t kStopWord = 44;
constexpr uint32_t kSlotBytes = 1, kSlotName = 7;
// Property slots: takes part, identical values, serialise one value.
constexpr uint32_t kSlotTakesPart = 39, kSlotIdentical = 28, kSlotSerialize = 31;
constexpr uint32_t kEndOfElements = 0xFFFFFFFFu;
// The frame: [ebp-8] the field iterator {structure, field}, [ebp-0xc] the name or number
// being moved, [ebp-0x10] forced, [ebp-0x14] tag written, [ebp-0x18] the defaults.
constexpr uint32_t kIterator = 8, kMoved = 0xC, kForced = 0x10, kTagged = 0x14, kDefaults = 0x18, kLocals = 0x18;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
bool Stopped(uint32_t archive) { return Read32(archive + kStopWord) != 0; }

// The frame handler of these guards has no address here, so the guard is a host guard that
// adds the routine's name when an exception passes, as the funclets below do.
void EnterFrame(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, name_text);
}
void LeaveFrame(GuestContext* ctx) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}

// Moves a name index or a 4-byte number through the archive (esi) via the frame's slot.
uint32_t MoveName(GuestContext* ctx, uint32_t return_address, uint32_t name) {
    Write32(Local(ctx, kMoved), name);
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kSlotName), ctx->esi, Local(ctx, kMoved));
    return Read32(Local(ctx, kMoved));
}
uint32_t MoveNumber(GuestContext* ctx, uint32_t return_address, uint32_t value) {
    Write32(Local(ctx, kMoved), value);
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kSlotBytes), ctx->esi, Local(ctx, kMoved), 4u);
    return Read32(Local(ctx, kMoved));
}
void SerializeValue(GuestContext* ctx, uint32_t return_address, uint32_t property, uint32_t value) {
    CallThiscall(ctx, return_address, VirtualTarget(property, kSlotSerialize), property, ctx->esi, value);
}
uint32_t OuterName(uint32_t property) { return Read32(Read32(property + kPropOuter) + kStructName); }
bool AllZero(uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (Read8(address + i) != 0) return false;
    return true;
}
// Does `structure` or one of its super structures equal `wanted`?
bool HasInChain(GuestContext* ctx, uint32_t structure, uint32_t wanted) {
    for (; structure != 0; structure = Read32(structure + kStructSuper)) {
        if (structure == wanted) return true;
        YieldCheck(ctx);
    }
    return false;
}

// properties_write_delta: esi = the archive, edi = the current property, ebx = the element
// index. Entry 1 (0x39565) is the step to the next property, the frame complete.
void write_delta_body(GuestContext* ctx, int entry) {
    uint32_t flags = 0, data = 0, defaults = 0;
    if (entry == 1) goto next_property;
    EnterFrame(ctx, 0x233f48);
    ctx->esi = Read32(ctx->ebp + 8);
    if (Read32(ctx->ebp + 0xC) == 0) CallCdecl(ctx, 0x39370, guest_assert_fail, 0x233f30u, kSourceFile, 670u);
    Write32(Local(ctx, kIterator), Read32(ctx->ebp + 0xC));
    Write32(Local(ctx, kIterator) + 4, Read32(Read32(ctx->ebp + 0xC) + kFirstChild));
    CallThiscall(ctx, 0x39389, field_iterator_next, Local(ctx, kIterator));
    defaults = HasInChain(ctx, Read32(ctx->ebp + 0x14), Read32(ctx->ebp + 0xC)) ? Read32(ctx->ebp + 0x18) : 0u;
    Write32(Local(ctx, kDefaults), defaults);
    while ((ctx->edi = Read32(Local(ctx, kIterator) + 4)) != 0 && !Stopped(ctx->esi)) {
        flags = Read32(ctx->edi + kPropFlags);
        CallThiscall(ctx, 0x393b0, VirtualTarget(ctx->edi, kSlotTakesPart), ctx->edi);
        if (ctx->eax == 0 && (flags & kAlwaysWritten) == 0) goto next_property;
        Write32(Local(ctx, kForced), flags & kAlwaysWritten);
        Write32(Local(ctx, kTagged), 0);
        data = Read32(ctx->ebp + 0x10) + Read32(ctx->edi + kOffset);
        if ((flags & kWholeValue) != 0) {
            if (Read32(Local(ctx, kForced)) != 0) {
                MoveName(ctx, 0x393f1, Read32(ctx->edi + kPropName));
                MoveName(ctx, 0x39400, OuterName(ctx->edi));
                SerializeValue(ctx, 0x39410, ctx->edi, data);
            }
            goto next_property;
        }
        CallCdecl(ctx, 0x3941e, cast_to_object96_c, ctx->edi);
        if (ctx->eax != 0) {
            const uint32_t count = Read32(data + 4);
            if (S32(count) <= 0) goto next_property;
            MoveName(ctx, 0x39443, Read32(ctx->edi + kPropName));
            MoveName(ctx, 0x39452, OuterName(ctx->edi));
            MoveNumber(ctx, 0x39461, count);
            for (ctx->ebx = 0; S32(ctx->ebx) < S32(count) && !Stopped(ctx->esi); ctx->ebx += 1) {
                const uint32_t element = Read32(ctx->edi + kElementProperty);
                const uint32_t size = Read32(element + kElementSize);
                const uint32_t address = Read32(data) + ctx->ebx * size;
                if (Read32(Local(ctx, kForced)) != 0 || !AllZero(address, size)) {
                    MoveNumber(ctx, 0x394a6, ctx->ebx);
                    SerializeValue(ctx, 0x394b6, element, address);
                }
                YieldCheck(ctx);
            }
            MoveNumber(ctx, 0x394cc, kEndOfElements);
            goto next_property;
        }
        defaults = Read32(Local(ctx, kDefaults));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kElementCount)) && !Stopped(ctx->esi);
             ctx->ebx += 1) {
            const uint32_t step = ctx->ebx * Read32(ctx->edi + kElementSize);
            const uint32_t address = data + step;
            bool write = Read32(Local(ctx, kForced)) != 0 || Read32(ctx->ebp + 0x10) == defaults;
            if (!write) {
                const uint32_t other = defaults != 0 ? defaults + Read32(ctx->edi + kOffset) + step : 0u;
                CallThiscall(ctx, 0x39517, VirtualTarget(ctx->edi, kSlotIdentical), ctx->edi, address, other);
                write = ctx->eax == 0;
            }
            if (write) {
                if (Read32(Local(ctx, kTagged)) == 0) {
                    MoveName(ctx, 0x39530, Read32(ctx->edi + kPropName));
                    MoveName(ctx, 0x3953f, OuterName(ctx->edi));
                    Write32(Local(ctx, kTagged), 1);
                }
                MoveNumber(ctx, 0x3954e, ctx->ebx);
                SerializeValue(ctx, 0x3955e, ctx->edi, address);
            }
            YieldCheck(ctx);
        }
        if (Read32(Local(ctx, kTagged)) != 0 && !Stopped(ctx->esi)) MoveNumber(ctx, 0x39563, kEndOfElements);
    next_property:  // 0x39565
        ctx->edi = Read32(Local(ctx, kIterator) + 4);
        Write32(Local(ctx, kIterator) + 4, Read32(ctx->edi + kPropNext));
        CallThiscall(ctx, 0x39578, field_iterator_next, Local(ctx, kIterator));
        YieldCheck(ctx);
    }
    if (!Stopped(ctx->esi)) MoveName(ctx, 0x39600, 0);
    LeaveFrame(ctx);
    Ret(ctx);
}

// Stops the reading of a stream that cannot be read on: the archive's stop word is set,
// so the caller sees it stopped like any archive that gave up.
void RefuseStream(GuestContext* ctx) { Write32(ctx->esi + kStopWord, 1); }

// The property of structure `structure` named by the text; 0 when there is none.
uint32_t FindProperty(GuestContext* ctx, uint32_t return_address, uint32_t structure, uint32_t name) {
    CallCdecl(ctx, return_address, find_field_by_name_text, structure, NameText(name));
    return ctx->eax;
}

// properties_read_delta: esi = the archive, edi = the property, ebx = the name. Entry 1
// (0x397fb) is the read of the next record's name, the frame complete.
void read_delta_body(GuestContext* ctx, int entry) {
    uint32_t declared = 0, value = 0, index = 0, limit = 0, size = 0, element = 0;
    bool dynamic = false;
    if (entry == 1) goto next_record;
    EnterFrame(ctx, 0x233f90);
    ctx->esi = Read32(ctx->ebp + 8);
    if (Read32(ctx->ebp + 0xC) == 0) CallCdecl(ctx, 0x396a0, guest_assert_fail, 0x233f30u, kSourceFile, 776u);
    ctx->ebx = MoveName(ctx, 0x396b0, 0);
    while (ctx->ebx != 0 && !Stopped(ctx->esi)) {
        declared = MoveName(ctx, 0x396c5, 0);
        ctx->edi = FindProperty(ctx, 0x396d8, Read32(ctx->ebp + 0xC), ctx->ebx);
        if (ctx->edi == 0) {
            CallCdecl(ctx, 0x396f0, guest_assert_fail, 0x233fd4u, kSourceFile, 786u);
            RefuseStream(ctx);
            break;
        }
        if (OuterName(ctx->edi) != declared) {
            uint32_t structure = Read32(Read32(ctx->ebp + 0xC) + kStructSuper);
            while (structure != 0 && Read32(structure + kStructName) != declared) {
                structure = Read32(structure + kStructSuper);
                YieldCheck(ctx);
            }
            ctx->edi = structure != 0 ? FindProperty(ctx, 0x39730, structure, ctx->ebx) : 0u;
            if (ctx->edi == 0) {
                CallCdecl(ctx, 0x39748, guest_assert_fail, 0x233fd4u, kSourceFile, 801u);
                RefuseStream(ctx);
                break;
            }
        }
        value = Read32(ctx->ebp + 0x10) + Read32(ctx->edi + kOffset);
        if ((Read32(ctx->edi + kPropFlags) & kWholeValue) != 0) {
            SerializeValue(ctx, 0x39768, ctx->edi, value);
            goto next_record;
        }
        CallCdecl(ctx, 0x39776, cast_to_object96_c, ctx->edi);
        dynamic = ctx->eax != 0;
        if (dynamic) {
            element = Read32(ctx->edi + kElementProperty);
            size = Read32(element + kElementSize);
            limit = MoveNumber(ctx, 0x39790, 0);
            // A count below 0, or one whose bytes do not fit guest memory, is no array.
            if (S32(limit) < 0 || static_cast<uint64_t>(limit) * size > 0x7FFFFFFFu) {
                RefuseStream(ctx);
                break;
            }
            Write32(value + 4, 0);
            Write32(value + 8, 0);
            CallThiscall(ctx, 0x397a8, dyn_array_realloc, value, size);
            Write32(value + 4, limit);
            if (S32(limit) > S32(Read32(value + 8))) {
                Write32(value + 8, DynArrayGrownMax(limit));
                CallThiscall(ctx, 0x397c0, dyn_array_realloc, value, size);
            }
            for (uint32_t i = 0; i < limit * size; ++i) Write8(Read32(value) + i, 0);
        } else {
            element = ctx->edi;
            size = Read32(ctx->edi + kElementSize);
            limit = Read32(ctx->edi + kElementCount);
        }
        index = MoveNumber(ctx, 0x397d0, 0);
        while (index != kEndOfElements && !Stopped(ctx->esi)) {
            if (S32(index) < 0 || S32(index) >= S32(limit)) {
                RefuseStream(ctx);
                break;
            }
            const uint32_t base = dynamic ? Read32(value) : value;
            SerializeValue(ctx, 0x397e8, element, base + index * size);
            index = MoveNumber(ctx, 0x397f4, 0);
            YieldCheck(ctx);
        }
    next_record:  // 0x397fb
        if (!Stopped(ctx->esi)) ctx->ebx = MoveName(ctx, 0x39808, 0);
        YieldCheck(ctx);
    }
    LeaveFrame(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (archive, structure, instance data, defaults structure or 0, defaults data):
// writes the records of the instance's properties that differ from the defaults (or are
// always written), then the name 0.
GUEST_FUNCTION(0x39330, properties_write_delta) { write_delta_body(ctx, 0); }
GUEST_ENTRY(0x39565, properties_write_delta_39565) { write_delta_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x3962a, properties_write_delta_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3963e, properties_write_delta_unwind_funclet, 0x233f48);

// cdecl (archive, structure, instance data): reads records into the instance until the
// name 0, the archive's stop word, or a record that cannot be read.
GUEST_FUNCTION(0x39660, properties_read_delta) { read_delta_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x39677, properties_read_delta_39677);
GUEST_ENTRY(0x397fb, properties_read_delta_397fb) { read_delta_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x3991b, properties_read_delta_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3992f, properties_read_delta_unwind_funclet, 0x233f90);
