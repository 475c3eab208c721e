// The package linker's source file, continued: the position loader's side. Its 60-byte
// entries name objects by class and object path; they are constructed, hashed by their
// two texts, appended, resolved to objects, looked up again by object, loaded, emptied
// and freed. The loader's archive part reads names and objects as raw 4-byte positions.
//
// Guards whose frame handler and catch funclets the image gives no address for run
// under the kit's host guard with their name text.
#include "guest/engine/containers/record_array_removal.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x14b60, fixed_class_accessor);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x21f40, wide_string_equals_nocase);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x280c0, object_static_load_class);
GUEST_EXTERN(0x2ac90, entry60_destruct);
GUEST_EXTERN(0x2d140, object_record_linker_delete);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x39660, properties_read_delta);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x3fd00, package_find_or_create);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x948f0, wide_string_assign);
// This unit's own, called before its definition.
GUEST_EXTERN(0x2b5e0, position_loader_resolve_entry);

namespace guest {
namespace {
constexpr uint32_t kArchivePart = 164;
constexpr uint32_t kEmptyText = 0x2298a8, kSeparator = 0x2303fc, kSourceFile = 0x230214;
constexpr uint32_t kErrorDevice = 0x296194, kAllocator = 0x2961a0;
constexpr uint32_t kEntryBytes = 60;
// Entry60.
constexpr uint32_t kNext = 0, kClassPath = 4, kObjectPath = 16, kPackageClassPath = 28, kObject = 40,
                   kEntryFlags = 44, kDataPosition = 48, kDefinition = 56;
// PositionLoader.
constexpr uint32_t kNames = 108, kFileReader = 212, kReferences = 216, kDefinitions = 228, kDefinitionHeads = 240,
                   kReferenceHeads = 1264, kOwnPackageName = 2288, kAnchor = 2300;
// Objects and classes.
constexpr uint32_t kOuter = 24, kFlags = 28, kClass = 36, kClassFlags = 1160;
constexpr uint32_t kClassNoLoad = 0x8000, kConstructFlags = 0x77F0225;
constexpr uint32_t kSlotData = 1, kSlotPosition = 10, kSlotLoadProperties = 11, kSlotSeek = 13,
                   kSlotClassLinked = 24;
constexpr ClassRef kPackageClass{0x3850dc, 0x3ca00, 0x3cac0, 0x14b60};

// The text of a counted wide string: the empty text when its count is 0.
uint32_t TextOf(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }

// The sum of the characters of a string's text up to its terminator; nothing for count 0.
uint32_t CharacterSum(GuestContext* ctx, uint32_t string) {
    uint32_t sum = 0;
    if (Read32(string + 4) == 0) return 0;
    for (uint32_t p = Read32(string); Read16(p) != 0; p += 2) {
        sum += Read16(p);
        YieldCheck(ctx);
    }
    return sum;
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Entry tables.

// cdecl (string A, string B): the sum of the characters of both texts; a zero sum for a
// text that is not empty is reported on the error device.
GUEST_FUNCTION(0x28110, wide_string_pair_hash) {
    Push(ctx, ctx->esi);
    const uint32_t sum_a = CharacterSum(ctx, Stack(ctx, 8));
    const uint32_t sum_b = CharacterSum(ctx, Stack(ctx, 0xC));
    ctx->esi = sum_a + sum_b;
    if (ctx->esi == 0) {
        for (uint32_t k = 0; k < 2; ++k) {
            CallCdecl(ctx, k == 0 ? 0x2815b : 0x28173, wcs_length, TextOf(Stack(ctx, 8 + 4 * k)));
            if (S32(ctx->eax) > 0) {
                CallCdecl(ctx, 0x28188, output_device_logf, Read32(kErrorDevice), 0x230060u);
                break;
            }
        }
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x28116, wide_string_pair_hash_28116);

// cdecl (size, array): eax = the address of a new, uninitialised 60-byte element.
GUEST_FUNCTION(0x28080, dyn_array_append_slot_elem60) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0xC);
    const uint32_t index = Read32(ctx->esi + 4), count = index + 1;
    Write32(ctx->esi + 4, count);
    if (S32(count) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, 0x280a9, dyn_array_realloc, ctx->esi, kEntryBytes);
    }
    ctx->eax = Read32(ctx->esi) + kEntryBytes * index;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x28090, dyn_array_append_slot_elem60_28090);

// this-call (address for +56, index), ret 8: eax = the entry, its texts empty and no object.
GUEST_FUNCTION(0x28ce0, entry60_construct) {
    for (uint32_t at = kClassPath; at < kEntryFlags; at += 4) Write32(ctx->ecx + at, 0);
    Write32(ctx->ecx + kDefinition, Arg(ctx, 0));
    Write32(ctx->ecx + kNext, Arg(ctx, 1));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 8);
}

// this-call on an entry array (index, count), ret 8: the checked range removal, each
// entry destroyed, then removed.
GUEST_FUNCTION(0x2ba80, entry60_array_remove) {
    RecordArrayRemoveBody(ctx, {kEntryBytes, entry60_destruct, 0x2baa3, 0x2babd, 0x2bad9, 0x2baf7, 0x2bb0f},
                          kRemovalFromStart);
}

// this-call on an entry array: every entry destroyed and the storage freed.
GUEST_FUNCTION(0x2cda0, entry60_array_free) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2cdb0, entry60_array_remove, ctx->esi, 0u, Read32(ctx->esi + 4));
    if (Read32(ctx->esi) != 0) {
        ctx->ecx = Read32(kAllocator);
        CallThiscall(ctx, 0x2cdc6, VirtualTarget(ctx->ecx, 2), ctx->ecx, Read32(ctx->esi));
    }
    for (uint32_t at = 0; at < 12; at += 4) Write32(ctx->esi + at, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on an entry array (new max), ret 4: every entry destroyed, count 0, storage
// for exactly that many.
GUEST_FUNCTION(0x2ce10, entry60_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
        CallThiscall(ctx, 0x2ce2a, entry60_destruct, Read32(ctx->esi) + kEntryBytes * ctx->edi);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x2ce49, dyn_array_realloc, ctx->esi, kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the archive part (flags), ret 4: eax = the loader, destroyed and, for
// bit 0, freed (the loader's deleting destructor from the linker's side).
GUEST_FUNCTION(0x2cf30, position_loader_archive_delete) {
    ctx->ecx -= kArchivePart;
    return TailCall(ctx, object_record_linker_delete);
}

// this-call on the loader (entry index i), ret 4: the data of the object of definition
// entry i read through the archive part at the entry's position.
GUEST_FUNCTION(0x28b60, linker_entry_load) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x230350);
    ctx->edi = Read32(ctx->esi + kDefinitions) + kEntryBytes * Stack(ctx, kHostGuardBytes + 0xC);
    const uint32_t archive = ctx->esi + kArchivePart;
    CallThiscall(ctx, 0x28b8d, VirtualTarget(archive, kSlotSeek), archive, Read32(ctx->edi + kDataPosition));
    const uint32_t object = Read32(ctx->edi + kObject);
    CallCdecl(ctx, 0x28b9e, properties_read_delta, archive, Read32(object + kClass), object);
    CallThiscall(ctx, 0x28bb2, VirtualTarget(object, kSlotLoadProperties), object, archive);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Its body entry and catch funclets belong to the frame that the host guard stands in for.
GUEST_UNTRANSLATED_ENTRY(0x28ba7, linker_entry_load_28ba7);
GUEST_UNTRANSLATED_ENTRY(0x28bd7, linker_entry_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x28beb, linker_entry_load_unwind_funclet);

// ---------------------------------------------------------------------------
// Entry resolution.

namespace guest {
namespace {
// Frame of the resolution: the outer O at ebp-0x14, the class C at ebp-0x18, N (the
// object name) at ebp-0x24, P (the package part) at ebp-0x30, a temporary at ebp-0x3C.
// State 0 while N lives, 1 while P lives too, 2 while the temporary lives as well.
constexpr uint32_t kO = 0x14, kC = 0x18, kN = 0x24, kP = 0x30, kTemporary = 0x3C;
constexpr uint32_t kResolveLocals = 0x3C - 0xC;
constexpr uint32_t kWholeRest = 0x7FFFFFFF;

// Resolutions nested on this thread. A reference nests only into its definition, and a
// definition only into the definition whose object path is its own package part (compared
// as texts, up to their first zero), a shorter path: no nesting comes back to an entry
// still resolving, and every nesting ends. But position files are saved games, and their
// paths may nest deeper than the stacks allow: an entry asked for at the depth bound gets
// no object, and the entry above it finds its outer as for a package part that no
// definition names.
constexpr int kMaxResolveDepth = 64;
thread_local int resolving_depth = 0;
struct ResolvingLevel {
    ResolvingLevel() { ++resolving_depth; }
    ~ResolvingLevel() { --resolving_depth; }
};
// The entry `index` of the table, or 0 when the index lies outside it. The guest takes
// data + 60 x index untested; but indices come from position files (a reference's
// definition position, a position read by the archive part), and resolving an entry past
// the table would write its object word there: such an entry is no object.
uint32_t EntryAt(uint32_t table, uint32_t index) {
    const uint32_t count = Read32(table + 4);
    if (S32(count) <= 0 || index >= count) return 0;
    return Read32(table) + kEntryBytes * index;
}

void ResolveBody(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x19a508, kResolveLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x230a14);
    const uint32_t index = Read32(ctx->ebp + 8), definition = Read32(ctx->ebp + 0xC);
    ctx->edi = EntryAt(ctx->esi + (definition != 0 ? kDefinitions : kReferences), index);
    if (ctx->edi == 0) {
        ctx->eax = 0;
        goto leave;
    }
    ctx->eax = Read32(ctx->edi + kObject);
    if (ctx->eax != 0) goto leave;
    if (resolving_depth >= kMaxResolveDepth) goto leave;  // eax = 0
    {
        ResolvingLevel level;
        // A reference entry with a definition takes that entry's object.
        const uint32_t defined_at = Read32(ctx->edi + kDefinition);
        if (definition == 0 && S32(defined_at) >= 1) {
            const uint32_t d = EntryAt(ctx->esi + kDefinitions, defined_at - 1);
            Write32(ctx->edi + kObject, d != 0 ? Read32(d + kObject) : 0);
            if (d != 0 && Read32(ctx->edi + kObject) == 0) {
                Push(ctx, ctx->edi);
                CallThiscall(ctx, 0x2b63b, position_loader_resolve_entry, ctx->esi, defined_at - 1, 1u);
                ctx->edi = Pop(ctx);
                Write32(ctx->edi + kObject, ctx->eax);
            }
            ctx->eax = Read32(ctx->edi + kObject);
            goto leave;
        }

        // The class, which must load and be a class.
        ClassGetInline(ctx, kMetaclass, 0x2b660, 0x2b66b);
        CallCdecl(ctx, 0x2b683, object_static_load, ctx->eax, 0u, TextOf(ctx->edi + kClassPath), 0u, 0u, 0u);
        ctx->ebx = ctx->eax;
        Write32(ctx->ebp - kC, ctx->ebx);
        if (ctx->ebx == 0) CallCdecl(ctx, 0x2b6a1, guest_assert_fail, 0x2306acu, kSourceFile, 1517u);
        ClassGetInline(ctx, kMetaclass, 0x2b6b3, 0x2b6be);
        if (Read32(ctx->ebx + kClass) != ctx->eax) CallCdecl(ctx, 0x2b6d9, guest_assert_fail, 0x23067cu, kSourceFile, 1518u);
        if (Read32(ctx->ebx + kClassFlags) & kClassNoLoad) {
            ctx->eax = 0;
            goto leave;
        }

        // Split the object path at its last separator: the package part and the name.
        CallThiscall(ctx, 0x2b6fe, wide_string_construct_text, ctx->ebp - kN, TextOf(ctx->edi + kObjectPath));
        SetTryState(ctx, 0);
        Write32(ctx->ebp - kO, 0);  // the outer O
        CallThiscall(ctx, 0x2b716, wide_string_find, ctx->ebp - kN, kSeparator, 1u);
        if (ctx->eax != 0xFFFFFFFFu) {
            const uint32_t p = ctx->eax;
            CallThiscall(ctx, 0x2b72d, wide_string_left, ctx->ebp - kN, ctx->ebp - kP, p);
            SetTryState(ctx, 1);
            CallThiscall(ctx, 0x2b746, wide_string_mid, ctx->ebp - kN, ctx->ebp - kTemporary, p + 1, kWholeRest);
            SetTryState(ctx, 2);
            CallThiscall(ctx, 0x2b755, wide_string_assign, ctx->ebp - kN, ctx->ebp - kTemporary);
            SetTryState(ctx, 1);
            CallThiscall(ctx, 0x2b764, wide_string_destroy, ctx->ebp - kTemporary);

            CallThiscall(ctx, 0x2b778, wide_string_equals_nocase, ctx->ebp - kP, ctx->esi + kOwnPackageName);
            if (ctx->eax != 0) {
                Write32(ctx->ebp - kO, Read32(Read32(ctx->esi + kAnchor) + kOuter));
            } else if (definition != 0) {
                // The definition whose object path is the package part becomes the outer.
                for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kDefinitions + 4)); ++ctx->ebx) {
                    const uint32_t j = Read32(ctx->esi + kDefinitions) + kEntryBytes * ctx->ebx;
                    CallThiscall(ctx, 0x2b7c1, wide_string_equals_nocase, j + kObjectPath, ctx->ebp - kP);
                    if (ctx->eax != 0) {
                        if (Read32(j + kObject) == 0)
                            CallThiscall(ctx, 0x2b7e2, position_loader_resolve_entry, ctx->esi, ctx->ebx, 1u);
                        Write32(ctx->ebp - kO,
                                Read32(Read32(ctx->esi + kDefinitions) + kEntryBytes * ctx->ebx + kObject));
                        break;
                    }
                    YieldCheck(ctx);
                }
            }
            if (Read32(ctx->ebp - kO) == 0) {
                // The package part's class: named by the entry, or the package class.
                if (Read32(ctx->edi + kPackageClassPath + 4) != 0) {
                    CallCdecl(ctx, 0x2b81b, object_static_load_class, 0u, TextOf(ctx->edi + kPackageClassPath), 0u,
                              0u, 0u);
                } else {
                    CallCdecl(ctx, 0x2b824, fixed_class_accessor);
                }
                ctx->ebx = ctx->eax;
                if (ctx->ebx == 0) CallCdecl(ctx, 0x2b842, guest_assert_fail, 0x230a78u, kSourceFile, 1553u);
                ClassGetInline(ctx, kMetaclass, 0x2b854, 0x2b85f);
                if (Read32(ctx->ebx + kClass) != ctx->eax)
                    CallCdecl(ctx, 0x2b87a, guest_assert_fail, 0x230a48u, kSourceFile, 1554u);
                ClassGetInline(ctx, kPackageClass, 0x2b88c, 0x2b897);
                if (ctx->ebx == ctx->eax) {
                    CallCdecl(ctx, 0x2b8b0, package_find_or_create, 0u, TextOf(ctx->ebp - kP));
                    Write32(ctx->ebp - kO, ctx->eax);
                }
                if (Read32(ctx->ebp - kO) == 0) {
                    CallCdecl(ctx, 0x2b8d4, object_static_load, ctx->ebx, 0u, TextOf(ctx->ebp - kP), 0u, 0u, 0u);
                    Write32(ctx->ebp - kO, ctx->eax);
                }
            }
            SetTryState(ctx, 0);
            CallThiscall(ctx, 0x2b8ea, wide_string_destroy, ctx->ebp - kP);
        }

        // The object: made for a definition, found or loaded for a reference.
        ctx->ebx = Read32(ctx->ebp - kC);
        const uint32_t outer = Read32(ctx->ebp - kO);
        if (definition != 0) {
            Push(ctx, 0);  // the name slot
            CallThiscall(ctx, 0x2b940, name_find_or_add, ctx->esp, TextOf(ctx->ebp - kN), 1u);
            const uint32_t name = Pop(ctx);
            CallCdecl(ctx, 0x2b968, object_construct, ctx->ebx, outer, name,
                      Read32(ctx->edi + kEntryFlags) | kConstructFlags, 0u, Read32(kErrorDevice));
        } else {
            bool under_package = outer == 0;
            if (!under_package) {
                ClassGetInline(ctx, kPackageClass, 0x2b984, 0x2b98f);
                CallThiscall(ctx, 0x2b997, class_is_a, outer, ctx->eax);
                under_package = ctx->eax != 0;
            }
            if (!under_package) {
                CallCdecl(ctx, 0x2b9b1, object_find, ctx->ebx, outer, TextOf(ctx->ebp - kN), 1u);
            } else {
                CallCdecl(ctx, 0x2b9cf, object_static_load, ctx->ebx, outer, TextOf(ctx->ebp - kN), 0u, 0u, 0u);
            }
        }
        Write32(ctx->edi + kObject, ctx->eax);
        if (ctx->eax != 0) {
            ctx->ebx = ctx->eax;
            ClassGetInline(ctx, kMetaclass, 0x2b9ef, 0x2b9fa);
            CallThiscall(ctx, 0x2ba02, class_is_a, ctx->ebx, ctx->eax);
            if (ctx->eax != 0) CallThiscall(ctx, 0x2ba12, VirtualTarget(ctx->ebx, kSlotClassLinked), ctx->ebx);
            Write32(ctx->ebx + kFlags, 0);
            Write32(ctx->ebx + kFlags, Read32(ctx->edi + kEntryFlags));
        }
        SetTryState(ctx, -1);
        CallThiscall(ctx, 0x2ba36, wide_string_destroy, ctx->ebp - kN);
        ctx->eax = Read32(ctx->edi + kObject);
    }
leave:
    HostGuardLeave(ctx);
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// this-call on the loader (entry index, table flag: 0 references, else definitions),
// ret 8: eax = the entry's object, resolved on first demand, or 0.
GUEST_FUNCTION(0x2b5e0, position_loader_resolve_entry) {
    ResolveBody(ctx);
    return Ret(ctx, 8);
}

// ---------------------------------------------------------------------------
// The loader's archive part: raw 4-byte positions into its tables (this-call on the
// archive part, pointer to the slot, ret 4; eax = the archive part). A position outside
// 1..count reads as 0.

// Guarded by the host guard; its second line carries the loader's full name and the
// archive part's current position.
GUEST_FUNCTION(0x2cf40, position_loader_serialize_object) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // v
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x230f88, kLinkerPositionFormat, ctx->esi - kArchivePart);
    const uint32_t reader = Read32(ctx->esi - kArchivePart + kFileReader);
    CallThiscall(ctx, 0x2cf79, VirtualTarget(reader, kSlotData), reader, ctx->esp + kHostGuardBytes, 4u);
    const uint32_t v = Stack(ctx, kHostGuardBytes);
    const uint32_t entry = v >= 1 ? EntryAt(ctx->esi - kArchivePart + kReferences, v - 1) : 0;
    Write32(Stack(ctx, kHostGuardBytes + 0xC), entry != 0 ? Read32(entry + kObject) : 0);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// Frame of the name read: this at ebp-0x14, v at ebp-0x18, the catch slot at ebp-0x20
// and its copy at ebp-0x24.
constexpr uint32_t kNameThis = 0x14, kNameValue = 0x18, kNameLocals = 0x24 - 0xC;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2d040, position_loader_serialize_name) {
    GuardFrameEnter(ctx, 0x19a740, kNameLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - kNameThis, ctx->esi);
    SetTryState(ctx, 0);
    Write32(ctx->ebp - kNameValue, 0);
    const uint32_t reader = Read32(ctx->esi - kArchivePart + kFileReader);
    CallThiscall(ctx, 0x2d07f, VirtualTarget(reader, kSlotData), reader, ctx->ebp - kNameValue, 4u);
    const uint32_t v = Read32(ctx->ebp - kNameValue), names = ctx->esi - kArchivePart + kNames;
    const uint32_t count = Read32(names + 4);
    const bool inside = v >= 1 && S32(count) > 0 && v <= count;
    Write32(Read32(ctx->ebp + 8), inside ? Read32(Read32(names) + 4 * (v - 1)) : 0);
    SetTryState(ctx, -1);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// The epilogue, eax as it is.
GUEST_ENTRY(0x2d0cd, position_loader_serialize_name_2d0cd) {
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x2d0e3, position_loader_serialize_name_rethrow_funclet, -32, -36, eax, ecx);
// The name, then the loader's full name and the archive position, then the rethrow.
GUEST_FUNCTION(0x2d0f7, position_loader_serialize_name_unwind_funclet) {
    GuardAppendName(ctx, 0x2d0f7, 0x230fbc, error_history_append_unwind);
    ctx->esp += 8;
    ctx->esi = Read32(ctx->ebp - kNameThis);
    CallThiscall(ctx, 0x2d10f, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, 0x2d11f, object_full_name, ctx->esi - kArchivePart, 0u);
    PushArgs(ctx, kLinkerPositionFormat, ctx->eax);
    Call(ctx, 0x2d12c, error_history_append_unwind);
    ctx->esp += 4;
    SetStack(ctx, 0, 0);
    Push(ctx, 0);
    Call(ctx, 0x2d139, guest_cxx_throw);
    Unreachable(ctx, 0x2d139);
}
// The rethrow call at its end.
GUEST_ENTRY(0x2d134, position_loader_serialize_name_2d134) {
    Call(ctx, 0x2d139, guest_cxx_throw);
    Unreachable(ctx, 0x2d139);
}

// ---------------------------------------------------------------------------
// Entry lookups by object: this-call on the loader (object), ret 4: eax = the index of
// the first entry of the bucket's chain whose class path and object path are the
// object's (ignoring case), or -1.

namespace guest {
namespace {
constexpr uint32_t kLookupPath = 0x1C, kLookupClass = 0x28, kLookupLocals = 0x28 - 0xC;
void FindEntryBody(GuestContext* ctx, uint32_t table, uint32_t heads, uint32_t return_base) {
    GuardFrameEnter(ctx, 0x19a3f0, kLookupLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0) {
        ctx->eax = 0xFFFFFFFFu;
        GuardFrameLeave(ctx);
        return;
    }
    CallThiscall(ctx, return_base, object_path_name, ctx->edi, 0u, 0u);
    CallThiscall(ctx, return_base + 0xB, wide_string_construct_text, ctx->ebp - kLookupPath, ctx->eax);
    SetTryState(ctx, 0);
    CallThiscall(ctx, return_base + 0x20, object_path_name, Read32(ctx->edi + kClass), 0u, 0u);
    CallThiscall(ctx, return_base + 0x2B, wide_string_construct_text, ctx->ebp - kLookupClass, ctx->eax);
    SetTryState(ctx, 1);
    CallCdecl(ctx, return_base + 0x40, wide_string_pair_hash, ctx->ebp - kLookupPath, ctx->ebp - kLookupClass);
    for (ctx->ebx = Read32(ctx->esi + heads + 4 * (ctx->eax & 0xFF)); ctx->ebx != 0xFFFFFFFFu;) {
        const uint32_t entry = Read32(ctx->esi + table) + kEntryBytes * ctx->ebx;
        CallCdecl(ctx, return_base + 0x70, wcs_compare_nocase, TextOf(ctx->ebp - kLookupClass), TextOf(entry + kClassPath));
        if (ctx->eax == 0) {
            CallCdecl(ctx, return_base + 0x90, wcs_compare_nocase, TextOf(ctx->ebp - kLookupPath),
                      TextOf(entry + kObjectPath));
            if (ctx->eax == 0) break;
        }
        ctx->ebx = Read32(Read32(ctx->esi + table) + kEntryBytes * ctx->ebx + kNext);
        YieldCheck(ctx);
    }
    SetTryState(ctx, 0);
    CallThiscall(ctx, return_base + 0xC0, wide_string_destroy, ctx->ebp - kLookupClass);
    SetTryState(ctx, -1);
    CallThiscall(ctx, return_base + 0xCE, wide_string_destroy, ctx->ebp - kLookupPath);
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2a670, position_loader_find_reference_entry) {
    FindEntryBody(ctx, kReferences, kReferenceHeads, 0x2a6a0);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x2a7c0, position_loader_find_definition_entry) {
    FindEntryBody(ctx, kDefinitions, kDefinitionHeads, 0x2a7f0);
    return Ret(ctx, 4);
}
