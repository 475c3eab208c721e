// Making objects: allocation (reusing in place an object of the same outer and name, or
// taking fresh memory), the header, property values and table entry; construction on
// top of it; the root constructor step; generated unique names; and two small helpers.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x14b60, fixed_class_accessor);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37420, object_init_properties);
GUEST_EXTERN(0x38370, dyn_array_pop_4);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x39ce0, object_load_localized);
GUEST_EXTERN(0x3a6e0, object_table_add);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x3dc70, object_load_config);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kKeptFlags = 0xc000000, kPerObjectConfig = 0x400, kGivesFlag4000 = 0x8, kAbstract = 0x1;
constexpr uint32_t kNameCutChars = 63, kCandidateChars = 62;

uint32_t ClassNameText(uint32_t cls) { return NameText(Read32(cls + kName)); }
}  // namespace
}  // namespace guest

// this-call: the root class's constructor step stores the root vtable.
GUEST_FUNCTION(0x36b00, object_base_construct) {
    Write32(ctx->ecx, kRootVtable);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (n), ret 4 on a DynArray of 4-byte values: eax = the address of element
// count - 1 - n.
GUEST_FUNCTION(0x36830, dyn_array_last_4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Stack(ctx, 8);
    if (S32(n) >= S32(Read32(ctx->esi + 4))) CallCdecl(ctx, 0x36850, guest_assert_fail, 0x231624u, 0x2298e0u, 398u);
    ctx->eax = Read32(ctx->esi) + 4 * (Read32(ctx->esi + 4) - 1 - n);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (object): the object when it is a class record (an instance of the metaclass).
GUEST_FUNCTION(0x36a40, cast_to_class_record) { ClassCast(ctx, kMetaclass, 0x36a58, 0x36a65); }

// cdecl (name slot, outer, class): a name made of the class's name without its trailing
// digits and the class's next counter value, one that no object in the outer has; the
// slot receives its index. The class's name is cut to 63 characters first.
// Frame: [ebp-0x9c] the base name (64 characters), [ebp-0x11c] the candidate (64),
// [ebp-0x91c] the suffix (a full format buffer).
GUEST_FUNCTION(0x3bad0, object_make_unique_name) {
    constexpr uint32_t kBase = 0x9c, kCandidate = 0x11c, kSuffix = 0x91c;
    GuardFrameEnter(ctx, 0x19b0a0, kSuffix - 0xC);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 0x10);
    if (ctx->edi == 0) {
        // Past the failed assertion the guest would go on to count names in a class record at
        // address 0; with no class to name, the slot is left as it is.
        CallCdecl(ctx, 0x3bb0a, guest_assert_fail, 0x229c98u, kSourceFile, 3690u);
        ctx->eax = Read32(ctx->ebp + 8);
        SetTryState(ctx, -1);
        GuardFrameLeave(ctx);
        return Ret(ctx);
    }
    const uint32_t base = ctx->ebp - kBase, candidate = ctx->ebp - kCandidate, suffix = ctx->ebp - kSuffix;
    const uint32_t text = ClassNameText(ctx->edi);
    uint32_t length = 0;
    while (length < kNameCutChars && Read16(text + 2 * length) != 0) {
        Write16(base + 2 * length, Read16(text + 2 * length));
        ++length;
    }
    while (length > 0 && Read16(base + 2 * (length - 1)) >= '0' && Read16(base + 2 * (length - 1)) <= '9') --length;
    Write16(base + 2 * length, 0);
    do {
        const uint32_t n = Read32(ctx->edi + kNameCounter);
        Write32(ctx->edi + kNameCounter, n + 1);
        CallCdecl(ctx, 0x3bb8c, wcs_format_1024, suffix, 0x22f984u, n);
        CallCdecl(ctx, 0x3bb98, wcs_length, suffix);
        const uint32_t suffix_length = ctx->eax < kCandidateChars ? ctx->eax : kCandidateChars;
        const uint32_t keep = length < kCandidateChars - suffix_length ? length : kCandidateChars - suffix_length;
        for (uint32_t i = 0; i < keep; ++i) Write16(candidate + 2 * i, Read16(base + 2 * i));
        for (uint32_t i = 0; i < suffix_length; ++i) Write16(candidate + 2 * (keep + i), Read16(suffix + 2 * i));
        Write16(candidate + 2 * (keep + suffix_length), 0);
        CallCdecl(ctx, 0x3bbe9, object_find, 0u, Read32(ctx->ebp + 0xC), candidate, 0u);
        YieldCheck(ctx);
    } while (ctx->eax != 0);
    CallThiscall(ctx, 0x3bc0c, name_find_or_add, Read32(ctx->ebp + 8), candidate, 1u);
    ctx->eax = Read32(ctx->ebp + 8);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Entries in the body whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x3bb1a, object_make_unique_name_3bb1a);
GUEST_UNTRANSLATED_ENTRY(0x3bb68, object_make_unique_name_3bb68);
GUEST_UNTRANSLATED_ENTRY(0x3bbfb, object_make_unique_name_3bbfb);
GUEST_RETHROW_FUNCLET(0x3bc25, object_make_unique_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3bc39, object_make_unique_name_unwind_funclet, 0x234654);

namespace guest {
namespace {
// Frame of object_allocate: the arguments at [ebp+8] (class, outer, name, flags, template,
// error device, memory; the name and flags words are updated in place), and below the
// guard's words:
constexpr uint32_t kNameSlot = 0x1c, kAsClass = 0x20, kAbstractBit = 0x24, kSavedWithin = 0x28,
                   kSavedConstructor = 0x2c, kOldIndex = 0x30;
uint32_t Local(GuestContext* ctx, uint32_t off) { return Read32(ctx->ebp - off); }
void SetLocal(GuestContext* ctx, uint32_t off, uint32_t v) { Write32(ctx->ebp - off, v); }

// Writes a refusal on the error device given as argument (the format and its
// arguments); the result is 0.
template <typename... A>
void Refuse(GuestContext* ctx, uint32_t ret, uint32_t format, A... args) {
    CallCdecl(ctx, ret, output_device_logf, Read32(ctx->ebp + 0x1c), format, args...);
    ctx->eax = 0;
}
}  // namespace
}  // namespace guest

// cdecl (class, outer, name index (0: make one), object flags, template or 0, error
// device, memory or 0): eax = the object, or 0 when refused. An object of the class (or
// a subclass) with that outer and name is destroyed and rebuilt in place under its index,
// keeping its flags 0x4000000 and 0x8000000.
GUEST_FUNCTION(0x3e480, object_allocate) {
    GuardFrameEnter(ctx, 0x19b270, 16 + 24);
    SetTryState(ctx, 0);
    ctx->ebx = Read32(ctx->ebp + 8);  // the class
    const uint32_t outer = Read32(ctx->ebp + 0xC);
    if (Read32(ctx->ebp + 0x1c) == 0) CallCdecl(ctx, 0x3e4b5, guest_assert_fail, 0x234c48u, kSourceFile, 3805u);
    if (ctx->ebx == 0) {
        Refuse(ctx, 0x3e4d2, 0x234b94u, NameText(Read32(ctx->ebp + 0x10)));
        goto refused;
    }
    if (Read32(ctx->ebx + kWithin) == 0) CallCdecl(ctx, 0x3e4f0, guest_assert_fail, 0x234c24u, kSourceFile, 3806u);
    if (Read32(ctx->ebx + kInternalConstructor) == 0)
        CallCdecl(ctx, 0x3e50c, guest_assert_fail, 0x234bfcu, kSourceFile, 3807u);
    if (Read32(ctx->ebx + kIndex) == 0xFFFFFFFFu && Read32(kDeferredDepth) == 0) {
        Refuse(ctx, 0x3e52e, 0x234bc8u, NameText(Read32(ctx->ebp + 0x10)));
        goto refused;
    }
    if (Read32(ctx->ebx + kClassFlags) & kAbstract) {
        CallCdecl(ctx, 0x3e548, localize_in_section_a, 0x234b88u, kLocalePackage, 0u);
        Refuse(ctx, 0x3e564, ctx->eax, NameText(Read32(ctx->ebp + 0x10)), ClassNameText(ctx->ebx));
        goto refused;
    }
    if (outer == 0) {
        Call(ctx, 0x3e578, fixed_class_accessor);
        if (ctx->ebx != ctx->eax) {
            CallCdecl(ctx, 0x3e5a0, localize_in_section_a, 0x234b7cu, kLocalePackage, 0u);
            Refuse(ctx, 0x3e5bc, ctx->eax, ClassNameText(ctx->ebx), NameText(Read32(ctx->ebp + 0x10)));
            goto refused;
        }
    }
    if (Read32(ctx->ebp + 0x10) == 0) {
        CallCdecl(ctx, 0x3e5d8, object_make_unique_name, ctx->ebp - kNameSlot, outer, ctx->ebx);
        Write32(ctx->ebp + 0x10, Read32(ctx->ebp - kNameSlot));
    }
    ctx->edi = Read32(ctx->ebp + 0x10);  // the name
    if (Read32(kNameClashSwitch) != 0) {
        for (ctx->esi = Read32(HashBucket(ctx->edi, outer)); ctx->esi != 0; ctx->esi = Read32(ctx->esi + kHashNext)) {
            if (Read32(ctx->esi + kName) == ctx->edi && Read32(ctx->esi + kOuter) == outer &&
                Read32(ctx->esi + kClass) != ctx->ebx) {
                CallThiscall(ctx, 0x3e62e, object_full_name, ctx->esi, 0u);
                CallCdecl(ctx, 0x3e64a, output_device_logf_event, Read32(kLogDevice), 760u, 0x234b58u, ctx->eax,
                          ClassNameText(ctx->ebx));
            }
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x3e676, object_find, ctx->ebx, outer, NameText(ctx->edi), 0u);
    ctx->esi = ctx->eax;  // the object found, then the object
    CallCdecl(ctx, 0x3e682, cast_to_class_record, ctx->esi);
    SetLocal(ctx, kAsClass, ctx->eax);
    SetLocal(ctx, kOldIndex, 0xFFFFFFFFu);
    SetLocal(ctx, kAbstractBit, 0);
    SetLocal(ctx, kSavedWithin, 0);
    SetLocal(ctx, kSavedConstructor, 0);
    if (ctx->esi == 0) {
        ctx->esi = Read32(ctx->ebp + 0x20);
        if (ctx->esi == 0) {
            CallThiscall(ctx, 0x3e6bd, VirtualTarget(ctx->ebx, 26), ctx->ebx);
            const uint32_t allocator = Read32(kAllocator);
            CallThiscall(ctx, 0x3e6d4, VirtualTarget(allocator, 0), allocator, ctx->eax, NameText(ctx->edi));
            ctx->esi = ctx->eax;
            // The guest goes on without testing the memory and would fill the header at address 0.
            if (ctx->esi == 0) FailGuestState(ctx, 0x3e480, "the object's memory could not be allocated");
        }
    } else {
        const uint32_t memory = Read32(ctx->ebp + 0x20);
        if (memory != 0 && memory != ctx->esi)
            CallCdecl(ctx, 0x3e71a, guest_assert_fail, 0x234b44u, kSourceFile, 3868u);
        CallCdecl(ctx, 0x3e73a, output_device_logf_event, Read32(kThirdDevice), 780u, 0x234b28u,
                  NameText(Read32(ctx->esi + kName)));
        if (Read32(ctx->esi + kClass) != ctx->ebx) {
            CallCdecl(ctx, 0x3e75c, localize_in_section_a, 0x234b1cu, kLocalePackage, 0u);
            Push(ctx, ctx->eax);
            CallThiscall(ctx, 0x3e76a, object_full_name, ctx->esi, 0u);
            const uint32_t format = Pop(ctx);
            CallCdecl(ctx, 0x3e784, output_device_logf, Read32(kErrorDevice), format, ctx->eax, ClassNameText(ctx->ebx));
        }
        Write32(ctx->ebp + 0x14, Read32(ctx->ebp + 0x14) | (Read32(ctx->esi + kFlags) & kKeptFlags));
        SetLocal(ctx, kOldIndex, Read32(ctx->esi + kIndex));
        const uint32_t as_class = Local(ctx, kAsClass);
        if (as_class != 0) {
            SetLocal(ctx, kAbstractBit, Read32(as_class + kClassFlags) & kAbstract);
            SetLocal(ctx, kSavedWithin, Read32(as_class + kWithin));
            SetLocal(ctx, kSavedConstructor, Read32(as_class + kInternalConstructor));
        }
        CallThiscall(ctx, 0x3e7d4, VirtualTarget(ctx->esi, 3), ctx->esi, 0u);
        ctx->eax = 0;
        if (Read32(kFreeCount) != 0) {
            CallThiscall(ctx, 0x3e7ec, dyn_array_last_4, kFreeIndices, 0u);
            ctx->eax = Read32(ctx->eax) == Local(ctx, kOldIndex) ? 1 : 0;
        }
        if (ctx->eax == 0) CallCdecl(ctx, 0x3e7fb, guest_assert_fail, 0x234ae8u, kSourceFile, 3887u);
        CallThiscall(ctx, 0x3e80f, dyn_array_pop_4, kFreeIndices);
    }
    if (Read32(ctx->ebx + kClassFlags) & kGivesFlag4000) Write32(ctx->ebp + 0x14, Read32(ctx->ebp + 0x14) | 0x4000);
    Write32(ctx->esi + kIndex, 0xFFFFFFFFu);
    Write32(ctx->esi + kHashNext, 0);
    Write32(ctx->esi + kStateFrame, 0);
    Write32(ctx->esi + kLoader, 0);
    Write32(ctx->esi + kLoaderIndex, 0xFFFFFFFFu);
    Write32(ctx->esi + kOuter, outer);
    Write32(ctx->esi + kFlags, Read32(ctx->ebp + 0x14));
    Write32(ctx->esi + kName, ctx->edi);
    Write32(ctx->esi + kClass, ctx->ebx);
    CallThiscall(ctx, 0x3e852, VirtualTarget(ctx->ebx, 26), ctx->ebx);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, 0x3e85c, VirtualTarget(ctx->ebx, 26), ctx->ebx);
    {
        const uint32_t size = Pop(ctx);
        CallCdecl(ctx, 0x3e86c, object_init_properties, ctx->esi, ctx->eax, ctx->ebx, Read32(ctx->ebp + 0x18), size);
    }
    CallThiscall(ctx, 0x3e87a, object_table_add, ctx->esi, Local(ctx, kOldIndex));
    CallThiscall(ctx, 0x3e881, object_is_valid, ctx->esi);
    if (ctx->eax == 0) CallCdecl(ctx, 0x3e898, guest_assert_fail, 0x234ad8u, kSourceFile, 3911u);
    if (Read32(ctx->ebx + kClassFlags) & kPerObjectConfig) {
        CallThiscall(ctx, 0x3e8b1, object_load_config, ctx->esi, 0u, 0u, 0u);
        CallThiscall(ctx, 0x3e8bb, object_load_localized, ctx->esi, 0u, 0u);
    }
    if (const uint32_t as_class = Local(ctx, kAsClass); as_class != 0) {
        Write32(as_class + kWithin, Local(ctx, kSavedWithin));
        Write32(as_class + kInternalConstructor, Local(ctx, kSavedConstructor));
        Write32(as_class + kClassFlags, Read32(as_class + kClassFlags) | Local(ctx, kAbstractBit));
    }
    ctx->eax = ctx->esi;
refused:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Entries in the body whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x3e582, object_allocate_3e582);
GUEST_UNTRANSLATED_ENTRY(0x3e6e7, object_allocate_3e6e7);
GUEST_UNTRANSLATED_ENTRY(0x3e800, object_allocate_3e800);
GUEST_RETHROW_FUNCLET(0x3e8eb, object_allocate_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name funclet adds the class's name (or the text 0x22aab8 without a class) and the
// object's name after the routine's own.
GUEST_FUNCTION(0x3e8ff, object_allocate_unwind_funclet) {
    GuardAppendName(ctx, 0x3e8ff, 0x234a9c, error_history_append_unwind);
    ctx->esp += 8;
    const uint32_t cls = Read32(ctx->ebp + 8);
    PushArgs(ctx, 0x2339e0u, cls != 0 ? ClassNameText(cls) : 0x22aab8u, NameText(Read32(ctx->ebp + 0x10)));
    Call(ctx, 0x3e92c, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x3e93a, guest_cxx_throw);
}

// cdecl (class, outer, name, flags, template, error device): object_allocate, then the
// class's constructor routine on the new object.
GUEST_FUNCTION(0x3e960, object_construct) {
    GuardFrameEnter(ctx, 0x19b280, 16);
    SetTryState(ctx, 0);
    if (Read32(ctx->ebp + 0x1c) == 0) CallCdecl(ctx, 0x3e98e, guest_assert_fail, 0x234c48u, kSourceFile, 3947u);
    CallCdecl(ctx, 0x3e9b4, object_allocate, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC), Read32(ctx->ebp + 0x10),
              Read32(ctx->ebp + 0x14), Read32(ctx->ebp + 0x18), Read32(ctx->ebp + 0x1c), 0u);
    ctx->esi = ctx->eax;
    if (ctx->esi != 0) CallCdecl(ctx, 0x3e9c9, Read32(Read32(ctx->ebp + 8) + kInternalConstructor), ctx->esi);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3e9e8, object_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3e9fc, object_construct_unwind_funclet, 0x234c50);
