// Structure values as wholes: a property looked up by the text of its name, two values
// compared property by property, one member read out of a structure-valued expression,
// and the equality opcodes. A value under evaluation lives in a zeroed buffer on the
// handler's stack, its size rounded up to 8, and its properties are destroyed afterwards.
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "guest/engine/script_interpreter/script_location.h"

GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x23840, object_cast_object112_checked);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kVariableProperty = 0x2c2ee0;   // script_variable_property
constexpr uint32_t kVariableAddress = 0x2c2ee8;    // script_variable_address
constexpr uint32_t kFrameObject = 8;
constexpr uint32_t kStructChildren = 56, kStructDataSize = 60, kStructDestroyChain = 108;
constexpr uint32_t kPropertyOuter = 24, kPropertyName = 32, kPropertyNext = 44, kPropertyDimension = 52;
constexpr uint32_t kPropertyElementSize = 56, kPropertyOffset = 72, kPropertyDestroyNext = 84;
constexpr uint32_t kIdenticalSlot = 28, kCopyValueSlot = 37, kDestroyValueSlot = 38;
constexpr uint32_t kFindFieldName = 0x22f8ac;
constexpr uint32_t kMemberInnerName = 0x22f950, kMemberMiddleName = 0x22f91c, kMemberOuterName = 0x22f8e8;

// Starts a property iterator {structure, first child} at [esp] and settles it.
void IteratorStart(GuestContext* ctx, uint32_t structure, uint32_t return_address) {
    SetStack(ctx, 0, structure);
    SetStack(ctx, 4, structure != 0 ? Read32(structure + kStructChildren) : 0);
    CallThiscall(ctx, return_address, field_iterator_next, ctx->esp);
}
void IteratorNext(GuestContext* ctx, uint32_t return_address) {
    SetStack(ctx, 4, Read32(Stack(ctx, 4) + kPropertyNext));
    CallThiscall(ctx, return_address, field_iterator_next, ctx->esp);
}

// Reserves a zeroed value buffer of the structure below esp: its size rounded up to 8, the
// structure's own size zeroed. 0 for a structure of size 0.
uint32_t ReserveValue(GuestContext* ctx, uint32_t structure) {
    const uint32_t size = Read32(structure + kStructDataSize);
    if (size == 0) return 0;
    ctx->esp -= (size + 7) & ~7u;
    for (uint32_t i = 0; i < size; ++i) Write8(ctx->esp + i, 0);
    return ctx->esp;
}

// Destroys every property of the structure's destroy chain in the value at `value`.
void DestroyValue(GuestContext* ctx, uint32_t structure, uint32_t value, uint32_t return_address) {
    for (uint32_t d = Read32(structure + kStructDestroyChain); d != 0; d = Read32(d + kPropertyDestroyNext)) {
        CallThiscall(ctx, return_address, VirtualTarget(d, kDestroyValueSlot), d, value + Read32(d + kPropertyOffset));
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (structure, text) -> eax = the first property (own ones first, then inherited)
// whose name text equals the text without regard to case, or 0. Its frame handler has no
// address here, so its guard is a host guard that adds its name when an exception passes,
// as its funclets below do.
GUEST_FUNCTION(0x238f0, find_field_by_name_text) {
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, kFindFieldName);
    ctx->esp -= 8;
    ctx->esi = Stack(ctx, 0x14 + kHostGuardBytes);   // the text
    IteratorStart(ctx, Stack(ctx, 0x10 + kHostGuardBytes), 0x2391c);
    ctx->eax = 0;
    while (Stack(ctx, 4) != 0) {
        CallCdecl(ctx, 0x23944, wcs_compare_nocase, NameText(Read32(Stack(ctx, 4) + kPropertyName)), ctx->esi);
        if (ctx->eax == 0) {
            ctx->eax = Stack(ctx, 4);
            break;
        }
        ctx->eax = 0;
        IteratorNext(ctx, 0x2395e);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x2398d, find_field_by_name_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x239a1, find_field_by_name_text_unwind_funclet, guest::kFindFieldName);

// this-call on a structure (a, b or 0), ret 8 -> eax = 1 when every element of every
// property is identical (the property's slot 28 decides, also against a missing b).
GUEST_FUNCTION(0x23c80, struct_fields_identical) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;
    IteratorStart(ctx, ctx->ecx, 0x23ca6);
    ctx->eax = 1;
    while (Stack(ctx, 4) != 0) {
        ctx->esi = Stack(ctx, 4);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kPropertyDimension)); ++ctx->edi) {
            ctx->ebx = Read32(ctx->esi + kPropertyOffset) + ctx->edi * Read32(ctx->esi + kPropertyElementSize);
            const uint32_t b = Stack(ctx, 0x1C);
            CallThiscall(ctx, 0x23d02, VirtualTarget(ctx->esi, kIdenticalSlot), ctx->esi, Stack(ctx, 0x18) + ctx->ebx,
                         b != 0 ? b + ctx->ebx : 0);
            if (ctx->eax == 0) goto done;
            YieldCheck(ctx);
        }
        IteratorNext(ctx, 0x23d1a);
        YieldCheck(ctx);
    }
    ctx->eax = 1;
done:
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// (frame, result): u32 member property, then the structure value. The member is copied to
// the result; a structure expression that was a variable leaves the member's address
// published. Frame: ebp, with esi = member, edi = structure. Its three nested guards are
// host guards (their frame handler has no address here), each around the whole body: an
// exception passing adds the inner, middle and outer names, innermost first, and the outer
// one then the script location, as the funclets below do.
GUEST_FUNCTION(0x23f80, script_op_struct_member) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    HostGuardEnter(ctx, kMemberOuterName, kScriptLocationFormat, Read32(ctx->ebp + 8));
    HostGuardEnter(ctx, kMemberMiddleName);
    HostGuardEnter(ctx, kMemberInnerName);
    ctx->ebx = Read32(ctx->ebp + 8);   // the frame
    ctx->esi = TakeCodeU32(ctx->ebx);
    CallCdecl(ctx, 0x23fb0, object_cast_object112_checked, Read32(ctx->esi + kPropertyOuter));
    ctx->edi = ctx->eax;
    {
        const uint32_t value = ReserveValue(ctx, ctx->edi);
        Write32(kVariableAddress, 0);
        ScriptFrameStep(ctx, ctx->ebx, value, Read32(ctx->ebx + kFrameObject), 0x2402a);
        Write32(kVariableProperty, ctx->esi);
        if (Read32(kVariableAddress) != 0) {
            Write32(kVariableAddress, Read32(kVariableAddress) + Read32(ctx->esi + kPropertyOffset));
        }
        ctx->eax = Read32(ctx->ebp + 0xC);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x2405a, VirtualTarget(ctx->esi, kCopyValueSlot), ctx->esi, ctx->eax,
                         value + Read32(ctx->esi + kPropertyOffset));
        }
        DestroyValue(ctx, ctx->edi, value, 0x24077);
    }
    ctx->esp = ctx->ebp - 12 - 3 * kHostGuardBytes;
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the buffer reservation and its zero fill; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x23fd5, script_op_struct_member_23fd5);
GUEST_UNTRANSLATED_ENTRY(0x24000, script_op_struct_member_24000);
// 17 bytes up to the inner name funclet: its bytes end in a jump to a throw call elsewhere,
// so its throw's return address is chosen at its own end.
GUEST_RETHROW_FUNCLET(0x2408d, script_op_struct_member_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x2409e);
// The inner guard's name funclet is 7 bytes: the push of its name and a short jump to the
// middle funclet's push of the format, whose tail appends the entry and rethrows.
GUEST_FUNCTION(0x2409e, script_op_struct_member_unwind_funclet) {
    // tree-check return-address: the append is the middle funclet's, which this funclet jumps into
    GuardAppendName(ctx, 0x240b9, kMemberInnerName, error_history_append_unwind);
    // tree-check return-address: the rethrow ends the middle funclet's tail, which this funclet jumps into
    GuardRethrowInFlight(ctx, 0x240d4, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x240a5, script_op_struct_member_middle_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x240b9, script_op_struct_member_middle_unwind_funclet, guest::kMemberMiddleName);
GUEST_RETHROW_FUNCLET(0x240d4, script_op_struct_member_outer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x240e8, script_op_struct_member_outer_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kMemberOuterName, {0x240f7, 0x24110, 0x2411c, 0x24130, 0x2413d}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
// Decodes inside that funclet; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x240f5, script_op_struct_member_outer_unwind_funclet_240f5);
GUEST_UNTRANSLATED_ENTRY(0x240f7, script_op_struct_member_outer_unwind_funclet_240f7);
GUEST_UNTRANSLATED_ENTRY(0x240fc, script_op_struct_member_outer_unwind_funclet_240fc);
GUEST_UNTRANSLATED_ENTRY(0x24102, script_op_struct_member_outer_unwind_funclet_24102);
// The closing sequence after the funclets: mov esp, ebp; pop ebp; ret 8.
GUEST_ENTRY(0x24147, script_op_struct_member_24147) {
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}

// (frame, result): u32 structure, then two values; writes 1 or 0 by `struct_fields_identical`
// (inverted for not-equal) and destroys both values. Entry 1 begins after push ebp;
// mov ebp, esp, with the frame and result at ebp+8 and ebp+0xc.
namespace guest {
static void script_op_struct_compare_body(GuestContext* ctx, bool not_equal, int entry, const uint32_t (&r)[4]) {
    if (entry == 0) {
        Push(ctx, ctx->ebp);
        ctx->ebp = ctx->esp;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->ebx = Read32(ctx->ebp + 8);
    ctx->esi = TakeCodeU32(ctx->ebx);
    {
        const uint32_t first = ReserveValue(ctx, ctx->esi);
        const uint32_t second = ReserveValue(ctx, ctx->esi);
        ScriptFrameStep(ctx, ctx->ebx, first, Read32(ctx->ebx + kFrameObject), r[0]);
        ScriptFrameStep(ctx, ctx->ebx, second, Read32(ctx->ebx + kFrameObject), r[1]);
        CallThiscall(ctx, r[2], struct_fields_identical, ctx->esi, first, second);
        Write32(Read32(ctx->ebp + 0xC), (ctx->eax != 0) != not_equal ? 1 : 0);
        for (uint32_t d = Read32(ctx->esi + kStructDestroyChain); d != 0; d = Read32(d + kPropertyDestroyNext)) {
            CallThiscall(ctx, r[3], VirtualTarget(d, kDestroyValueSlot), d, first + Read32(d + kPropertyOffset));
            CallThiscall(ctx, r[3] + 0x12, VirtualTarget(d, kDestroyValueSlot), d, second + Read32(d + kPropertyOffset));
            YieldCheck(ctx);
        }
    }
    ctx->esp = ctx->ebp - 12;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x24150, script_op_struct_equal) {
    script_op_struct_compare_body(ctx, false, 0, {0x241c5, 0x241d9, 0x241e5, 0x24210});
}
GUEST_FUNCTION(0x24240, script_op_struct_not_equal) {
    script_op_struct_compare_body(ctx, true, 0, {0x242e5, 0x242f9, 0x24305, 0x24318});
}
GUEST_ENTRY(0x24248, script_op_struct_not_equal_24248) {
    script_op_struct_compare_body(ctx, true, 1, {0x242e5, 0x242f9, 0x24305, 0x24318});
}
// Decodes inside the second zero fill and the first operand fetch; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x242c2, script_op_struct_not_equal_242c2);
GUEST_UNTRANSLATED_ENTRY(0x242d5, script_op_struct_not_equal_242d5);
