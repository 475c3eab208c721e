// Small routines serving the object commands: the delimited token parser, the element
// import of a dynamic array, the class-value parser, the reference-counting and outer-check
// archives, the per-class memory totals, the iteration over every 1,160-byte-class object,
// and the start-up check of the native table.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30a90, parse_object_value);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36070, object_conditional_shutdown_after_error);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr ClassRef kObject1160Base{0x2f5a68, 0x18e20, 0x15010};
constexpr uint32_t kLoadNesting = 0x385058, kDuplicateNative = 0x2f9b80;
constexpr uint16_t kBlank = 32, kTab = 9, kQuote = 34;
}  // namespace
}  // namespace guest

// esi = a dynamic-array value; stack (array property, element index, text, flags), the
// caller pops: grows the array with zeroed elements until the element exists, then eax =
// the element property's import (slot 34) into it. A negative index lies outside every
// array: nothing is imported and eax = 0 (the guest would import into memory before the
// array's storage; its callers reject such an index before calling, so the game never
// sees the difference).
GUEST_FUNCTION(0x35f10, dyn_array_import_element) {
    const uint32_t property = Arg(ctx, 0), index = Arg(ctx, 1), text = Arg(ctx, 2), flags = Arg(ctx, 3);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->edi);
    const uint32_t element = Read32(property + config::kPropElement);
    ctx->ebx = Read32(element + config::kPropSize);
    if (S32(index) < 0) {
        ctx->eax = 0;
    } else {
        while (S32(Read32(ctx->esi + 4)) <= S32(index)) {
            DynArrayAppendIndex(ctx, ctx->esi, ctx->ebx, 0x35f5e, dyn_array_realloc);
            ctx->edi = Read32(ctx->esi) + ctx->eax * ctx->ebx;
            ctx->ecx = ctx->ebx;
            ctx->eax = 0;
            Push(ctx, ctx->ecx);
            ctx->ecx >>= 2;
            GuestRepStos(ctx, 4);
            ctx->ecx = Pop(ctx) & 3;
            GuestRepStos(ctx, 1);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x35fb0, VirtualTarget(element, config::kSlotImport), element, text,
                     Read32(ctx->esi) + index * ctx->ebx, flags);
    }
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl: the check once start-up is over: no load may be in progress, and a native index
// registered twice is reported on the error device.
GUEST_FUNCTION(0x35fc0, natives_duplicate_check) {
    HostGuardEnter(ctx, 0x233130);
    if (Read32(kLoadNesting) != 0) CallCdecl(ctx, 0x35ff9, guest_assert_fail, 0x233198u, kSourceFile, 1769u);
    if (Read32(kDuplicateNative) != 0)
        CallCdecl(ctx, 0x36014, output_device_logf, Read32(kErrorDevice), 0x233158u, Read32(kDuplicateNative));
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x36036, natives_duplicate_check_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3604a, natives_duplicate_check_unwind_funclet, 0x233130);
// The alignment bytes after the funclets run into the next routine.
GUEST_ENTRY(0x36069, object_conditional_shutdown_after_error_36069) {
    return TailCall(ctx, object_conditional_shutdown_after_error);
}

// this-call on 76 bytes (device, package, object, allowed-outers array, seen array,
// collect flag), ret 24: the outer-check archive, run over the object's serialisation.
GUEST_FUNCTION(0x360e0, outer_check_archive_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ArchiveBaseFields(ctx->esi);
    Write32(ctx->esi + 48, 0);
    Write32(ctx->esi + 52, Stack(ctx, 0x1C));
    Write32(ctx->esi + 56, Stack(ctx, 0x8));
    Write32(ctx->esi + 60, Stack(ctx, 0xC));
    Write32(ctx->esi + 64, Stack(ctx, 0x10));
    Write32(ctx->esi + 68, Stack(ctx, 0x14));
    Write32(ctx->esi + 72, Stack(ctx, 0x18));
    Write32(ctx->esi, 0x233230);
    const uint32_t object = Read32(ctx->esi + 64);
    CallThiscall(ctx, 0x3616c, VirtualTarget(object, 10), object, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 24);
}
// Entries whose place alone is known (in the set-up, inside instructions, the epilogue).
GUEST_UNTRANSLATED_ENTRY(0x360f6, outer_check_archive_construct_360f6);
GUEST_UNTRANSLATED_ENTRY(0x36127, outer_check_archive_construct_36127);
GUEST_UNTRANSLATED_ENTRY(0x36138, outer_check_archive_construct_36138);
GUEST_UNTRANSLATED_ENTRY(0x36172, outer_check_archive_construct_36172);

// this-call on 56 bytes (target, object), ret 8: counts the object's references to the
// target while it serialises through the archive; eax = the archive.
GUEST_FUNCTION(0x36190, ref_count_archive_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ArchiveBaseFields(ctx->esi);
    Write32(ctx->esi, 0x233280);
    Write32(ctx->esi + 48, Stack(ctx, 0x8));
    Write32(ctx->esi + 52, 0);
    const uint32_t object = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x361e4, VirtualTarget(object, 10), object, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x361b9, ref_count_archive_construct_361b9);
GUEST_UNTRANSLATED_ENTRY(0x361ea, ref_count_archive_construct_361ea);

// Slot 6, this-call (address of an object reference), ret 4: a reference to the target
// is counted; eax = the archive.
GUEST_FUNCTION(0x36220, ref_count_archive_serialize_object) {
    if (Read32(Arg(ctx, 0)) == Read32(ctx->ecx + 48)) Write32(ctx->ecx + 52, Read32(ctx->ecx + 52) + 1);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// this-call on a class's totals (address of a memory-count archive), ret 4.
GUEST_FUNCTION(0x36240, class_totals_add) {
    const uint32_t archive = Arg(ctx, 0);
    Write32(ctx->ecx + 4, Read32(ctx->ecx + 4) + 1);
    Write32(ctx->ecx + 8, Read32(ctx->ecx + 8) + Read32(archive + 48));
    Write32(ctx->ecx + 12, Read32(ctx->ecx + 12) + Read32(archive + 52));
    return Ret(ctx, 4);
}

// cdecl (record a, record b): the largest allocation sorts first.
GUEST_FUNCTION(0x36270, class_totals_compare) {
    ctx->eax = Read32(Arg(ctx, 1) + 12) - Read32(Arg(ctx, 0) + 12);
    return Ret(ctx);
}

// eax = the address of a text pointer, ebx = the buffer; stack (maximum characters with
// the terminator, delimiter), the caller pops. A quoted token, or one that ends at a
// blank, a tab or the delimiter (the run of those after it skipped); eax = 1 when the
// token is not empty. The buffer never takes more than the maximum.
GUEST_FUNCTION(0x36280, parse_token_delimited) {
    const uint32_t slot = ctx->eax, buffer = ctx->ebx;
    const uint32_t maximum = Arg(ctx, 0);
    const uint16_t delimiter = static_cast<uint16_t>(Arg(ctx, 1));
    uint32_t p = Read32(slot), stored = 0;
    while (Read16(p) == kBlank || Read16(p) == kTab) {
        p += 2;
        YieldCheck(ctx);
    }
    uint16_t c = Read16(p);
    if (c != 0) {
        if (c == kQuote) {
            p += 2;
            while ((c = Read16(p)) != 0 && c != kQuote && S32(stored) < S32(maximum - 1)) {
                Write16(buffer + 2 * stored++, c);
                p += 2;
                YieldCheck(ctx);
            }
            if (Read16(p) == kQuote) p += 2;
        } else {
            while ((c = Read16(p)) != 0 && c != kTab && c != kBlank && c != delimiter) {
                if (S32(stored) < S32(maximum - 1)) Write16(buffer + 2 * stored++, c);
                p += 2;
                YieldCheck(ctx);
            }
        }
        while ((c = Read16(p)) != 0 && (c == kTab || c == kBlank || c == delimiter)) {
            p += 2;
            YieldCheck(ctx);
        }
    }
    // The terminator is written only when the maximum leaves room for it: a maximum of 0
    // or less writes nothing, so the buffer never takes more than the maximum.
    if (S32(maximum) > 0) Write16(buffer + 2 * stored, 0);
    Write32(slot, p);
    ctx->eax = stored != 0 ? 1 : 0;
    return Ret(ctx);
}

// cdecl (text, key, address of the class slot, outer): parse_object_value with the
// metaclass as the class the value must have.
GUEST_FUNCTION(0x369f0, parse_class_value) {
    ClassGetInline(ctx, kMetaclass, 0x36a05, 0x36a12);
    CallCdecl(ctx, 0x36a2c, parse_object_value, Arg(ctx, 0), Arg(ctx, 1), ctx->eax, Arg(ctx, 2), Arg(ctx, 3));
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x36a0a, parse_class_value_36a0a);

// this-call on an 8-byte iterator: every object of object1160_base and its subclasses
// (every class record among them); eax = the iterator.
GUEST_FUNCTION(0x3b000, object1160_iterator_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kObject1160Base, 0x3b018, 0x3b025);
    config::ObjectWalkStart(ctx, 0x3b047, 0x3b051, guest_assert_fail, object_iterator_next, ctx->esi, ctx->eax);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
