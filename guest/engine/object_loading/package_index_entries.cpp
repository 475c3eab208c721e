// The package index table's entries and slots: an entry made from a linker and its
// serialisation, adding a linker with the packages it imports, objects to export slots
// and back, a name as its name slot, and the link of the table's class.
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x37b80, object_loader_at);
GUEST_EXTERN(0x3a2b0, objects_begin_load);
GUEST_EXTERN(0x3a3b0, objects_end_load);
GUEST_EXTERN(0x29be0, linker_create_export);
GUEST_EXTERN(0x1a660, object_map_find);
GUEST_EXTERN(0x365e0, objects_initialised_get);

namespace guest {
namespace {
constexpr uint32_t kEntryBytes = 68;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLinkerCount = 0x3850ec;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kTableClassGlobal = 0x2f5b78;
constexpr uint32_t kSlotSerializeI32 = 3;
constexpr uint32_t kSlotObjectRef = 6;
constexpr uint32_t kSlotReaderSize = 11;
constexpr uint32_t kSlotAddPackage = 27;

uint32_t EntryAt(uint32_t table, uint32_t i) { return Read32(table + 40) + kEntryBytes * i; }
}  // namespace
}  // namespace guest

// this-call on an entry (linker K or 0), ret 4 -> this, in a guard frame of 28 bytes:
// [ebp-0x18] this, [ebp-0x28..-0x1c] the zero block. esi = this, edi = K.
GUEST_FUNCTION(0x1a890, package_index_entry_construct) {
    GuardFrameEnter(ctx, 0x199ae8, 28);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->ebp - 0x18, ctx->esi);
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    SetTryState(ctx, 0);
    Write32(ctx->esi + 12, ctx->edi);
    Write32(ctx->esi + 16, ctx->edi != 0 ? Read32(ctx->edi + 40) : 0);
    uint32_t block = ctx->edi + 80;
    if (ctx->edi == 0) {
        block = ctx->ebp - 0x28;
        for (uint32_t i = 0; i < 4; ++i) Write32(block + 4 * i, 0);
    }
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->esi + 20 + 4 * i, Read32(block + 4 * i));
    if (ctx->edi != 0) {
        const uint32_t reader = Read32(ctx->edi + 1256);
        CallThiscall(ctx, 0x1a917, VirtualTarget(reader, kSlotReaderSize), reader);
        Write32(ctx->esi + 36, ctx->eax);
    } else {
        Write32(ctx->esi + 36, 0);
    }
    for (uint32_t off = 40; off <= 52; off += 4) Write32(ctx->esi + off, kNone);
    Write32(ctx->esi + 56, 0);
    Write32(ctx->esi + 60, 0);
    Write32(ctx->esi + 64, ctx->edi != 0 ? Read32(ctx->edi + 52) : 0);
    Write8(ctx->ebp - 4, 1);
    if (ctx->edi != 0) {
        const uint32_t text = Read32(ctx->edi + 152) == 0 ? kEmptyText : Read32(ctx->edi + 148);
        if (text != 0 && (Read8(ctx->edi + 52) & 1) != 0)
            CallThiscall(ctx, 0x1a97c, wide_string_assign_text, ctx->esi, text);
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// cdecl (archive, entry) -> what the second reference call returns: the package object,
// then the linker, as object references.
GUEST_FUNCTION(0x1a090, package_index_entry_serialize) {
    GuardFrameEnter(ctx, 0x199a90, 12);
    ctx->esi = Read32(ctx->ebp + 12);
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1a0c7, VirtualTarget(ctx->edi, kSlotObjectRef), ctx->edi, ctx->esi + 16);
    CallThiscall(ctx, 0x1a0d2, VirtualTarget(ctx->eax, kSlotObjectRef), ctx->eax, ctx->esi + 12);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// this-call on the table (linker K), ret 4 -> the entry index, or -1 for a linker that is
// not indexed. A package already present keeps its entry; a new entry is followed by the
// packages that K's imports name (class 664 with no package), through the table's slot
// 27. Frame of 20 bytes: [ebp-0x14] this, [ebp-0x1c] the result; esi = this, edi = K, the
// import counter in the argument's slot.
GUEST_FUNCTION(0x1a9d0, package_index_table_add_linker) {
    GuardFrameEnter(ctx, 0x199b00, 20);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    const uint32_t result = ctx->ebp - 0x1c;
    if (Read8(ctx->edi + 52) & 4) {
        Write32(result, kNone);
        goto done;
    }
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 44)); ++i) {
        if (Read32(EntryAt(ctx->esi, i) + 16) == Read32(ctx->edi + 40)) {
            Write32(result, i);
            goto done;
        }
        YieldCheck(ctx);
    }
    {
        Write32(result, Read32(ctx->esi + 44));
        DynArrayAppendIndex(ctx, ctx->esi + 40, kEntryBytes, 0x1aa72, dyn_array_realloc);
        const uint32_t entry = EntryAt(ctx->esi, ctx->eax);
        if (entry != 0) CallThiscall(ctx, 0x1aa83, package_index_entry_construct, entry, ctx->edi);
    }
    for (Write32(ctx->ebp + 8, 0); S32(Read32(ctx->ebp + 8)) < S32(Read32(ctx->edi + 124));) {
        const uint32_t import = Read32(ctx->edi + 120) + 28 * Read32(ctx->ebp + 8);
        if (Read32(import + 4) == 664 && Read32(import + 8) == 0) {
            for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(kLinkerCount)); ++ctx->ebx) {
                CallCdecl(ctx, 0x1aabe, object_loader_at, ctx->ebx);
                if (Read32(Read32(ctx->eax + 40) + 32) == Read32(import + 12)) {
                    Push(ctx, ctx->ebx);
                    Call(ctx, 0x1aad8, object_loader_at);
                    SetStack(ctx, 0, ctx->eax);
                    ctx->ecx = ctx->esi;
                    Call(ctx, 0x1aae4, VirtualTarget(ctx->esi, kSlotAddPackage));
                }
                YieldCheck(ctx);
            }
        }
        Write32(ctx->ebp + 8, Read32(ctx->ebp + 8) + 1);
        YieldCheck(ctx);
    }
done:
    ctx->eax = Read32(result);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// this-call on the table (package object), ret 4 -> 1 when an entry holds it, else 0.
GUEST_FUNCTION(0x1a4a0, package_index_table_has_package) {
    const uint32_t n = Read32(ctx->ecx + 44);
    ctx->eax = 0;
    for (uint32_t i = 0; S32(i) < S32(n); ++i) {
        if (Read32(EntryAt(ctx->ecx, i) + 16) == Arg(ctx, 0)) {
            ctx->eax = 1;
            break;
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// this-call on the table (export slot, load flag), ret 8 -> the object in that slot, made
// by its linker when it does not exist yet and the flag asks for it; 0 past the last
// range. Guard frame of 12 bytes; esi = this, edi = the slot, ebx = the entry's linker.
// Entry 1 (0x1a548) begins inside the closing load call: two byte additions, then the
// epilogue with ecx as it is.
namespace guest {
static void package_index_table_object_at_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Write8(ctx->ecx, Read8(ctx->ecx) + 1);
        Write8(ctx->ebx - 0x0bb2743du, Read8(ctx->ebx - 0x0bb2743du) + Lo8(ctx->ecx));
        goto epilogue;
    }
    GuardFrameEnter(ctx, 0x199ad0, 12);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    ctx->eax = 0;
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 44)); ++i) {
        const uint32_t e = EntryAt(ctx->esi, i);
        if (S32(ctx->edi) < S32(Read32(e + 44))) {
            ctx->ebx = Read32(e + 12);
            ctx->eax = Read32(Read32(ctx->ebx + 132) + 36 * ctx->edi + 28);
            if (ctx->eax == 0 && Read32(ctx->ebp + 12) != 0) {
                Call(ctx, 0x1a53b, objects_begin_load);
                CallThiscall(ctx, 0x1a544, linker_create_export, ctx->ebx, ctx->edi);
                const uint32_t object = ctx->eax;
                Call(ctx, 0x1a54b, objects_end_load);
                ctx->eax = object;
            }
            break;
        }
        ctx->edi -= Read32(e + 44);
        YieldCheck(ctx);
    }
    ctx->ecx = Read32(ctx->ebp - 0xC);
epilogue:
    GuardFrameLeaveTail(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1a4d0, package_index_table_object_at) { package_index_table_object_at_body(ctx, 0); }
// Inside the handler push: three byte additions, then the store of esp meant for fs:[0]
// decodes without its prefix and would write guest address 0, where the console faults:
// stop there instead of going on with the frame.
GUEST_ENTRY(0x1a4d9, package_index_table_object_at_1a4d9) {
    Write8(ctx->ecx, Read8(ctx->ecx) + Hi8(ctx->eax));
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    Write8(ctx->eax + 0x64, Read8(ctx->eax + 0x64) + Lo8(ctx->edx));
    FailGuestState(ctx, 0x1a4d9, "package_index_table_object_at_1a4d9: the stray decode stores esp to guest address 0");
}
GUEST_ENTRY(0x1a548, package_index_table_object_at_1a548) { package_index_table_object_at_body(ctx, 1); }

// this-call on the table (object), ret 4 -> its export slot, or -1 for an object without
// a linker, without an export index, or past its entry's range. edi = the object, esi =
// its export index; the linker goes into the argument's own slot as the map key. Entry 1
// (0x1ab6b) begins inside the map call: its decode adds to two bytes, steps esp by one
// byte, adds edx to eax and takes eax as the entry.
namespace guest {
static void package_index_table_object_index_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Write32(ctx->ebp - 0x74e38b40u, Read32(ctx->ebp - 0x74e38b40u) + 1);
        Write8(ctx->ebx - 0x3f94d7a9u, Read8(ctx->ebx - 0x3f94d7a9u) + Lo8(ctx->ecx));
        ctx->esp += 1;
        ctx->eax += ctx->edx;
        goto compare;
    }
    {
        const uint32_t table = ctx->ecx;
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->edi = Stack(ctx, 0xC);
        ctx->eax = kNone;
        if (ctx->edi == 0 || Read32(ctx->edi + 16) == 0 || Read32(ctx->edi + 20) == kNone) goto done;
        ctx->esi = Read32(ctx->edi + 20);
        SetStack(ctx, 0xC, Read32(ctx->edi + 16));
        CallThiscall(ctx, 0x1ab6c, object_map_find, table + 52, ctx->esp + 0xC);
        if (ctx->eax == 0) {
            ctx->eax = kNone;
            goto done;
        }
        ctx->eax = kEntryBytes * Read32(ctx->eax);
        ctx->edx = Read32(table + 40);
        ctx->eax += ctx->edx;
        goto compare;
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
compare:
    ctx->ecx = Read32(ctx->eax + 44);
    ctx->eax = S32(ctx->esi) < S32(ctx->ecx) ? Read32(ctx->eax + 40) + ctx->esi : kNone;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1ab40, package_index_table_object_index) { package_index_table_object_index_body(ctx, 0); }
GUEST_ENTRY(0x1ab6b, package_index_table_object_index_1ab6b) { package_index_table_object_index_body(ctx, 1); }

// this-call on the table (archive, address of a name index), ret 8: the name travels as
// its first name slot, a name without one as the total, which loads back as name 0.
// Saving returns whether a slot was written; loading returns 1. Guard frame of 16 bytes,
// [ebp-0x14] the slot; esi = this, edi = the name's address, ebx = the archive.
GUEST_FUNCTION(0x1a390, package_index_table_serialize_name) {
    GuardFrameEnter(ctx, 0x199ac0, 16);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 12);
    const uint32_t slot = ctx->ebp - 0x14;
    {
        const uint32_t name = Read32(ctx->edi);
        Write32(slot, S32(name) < S32(Read32(ctx->esi + 96)) ? Read32(Read32(ctx->esi + 92) + 4 * name)
                                                              : Read32(ctx->esi + 108));
    }
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1a3e8, VirtualTarget(ctx->ebx, kSlotSerializeI32), ctx->ebx, slot,
                 Read32(ctx->esi + 108) + 1);
    if (Read32(ctx->ebx + 16) != 0) {
        Write32(ctx->edi, 0);
        uint32_t v = Read32(slot);
        if (v < Read32(ctx->esi + 108) && Read32(ctx->ebx + 44) == 0) {
            for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 44)); ++i) {
                const uint32_t e = EntryAt(ctx->esi, i);
                if (v < Read32(e + 52)) {
                    Write32(ctx->edi, Read32(Read32(Read32(e + 12) + 108) + 4 * v));
                    break;
                }
                v -= Read32(e + 52);
                Write32(slot, v);
                YieldCheck(ctx);
            }
        }
        ctx->eax = 1;
    } else {
        ctx->eax = Read32(slot) != Read32(ctx->esi + 108) ? 1 : 0;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Inside the prologue: a jump through the dword at eax - 0x40, with no return address.
GUEST_ENTRY(0x1a394, package_index_table_serialize_name_1a394) { return TailCall(ctx, Read32(ctx->eax - 0x40)); }

// cdecl: the link of the table's class (global 0x2f5b78): parent and within-class the
// root object class (parent 0 for the root class itself), class-of the metaclass, and
// the registration virtual once the object system runs. Entry 0x1a27b begins inside the
// second root registration call (its decode adds eax to the dword at eax); 0x1a290 is the
// parent store with ecx = the class record.
namespace guest {
namespace {
constexpr ClassRow kTableClassRow{{kTableClassGlobal, 0x1bba0, 0x1a240}, kRootClass, kRootClass};
constexpr ClassLinkReturns kTableLinkReturns{0x1a253, 0x1a260, 0x1a27d, 0x1a28a, 0x1a2b4, 0x1a2c1,
                                             0x1a2e5, 0x1a2f2, 0x1a305, 0x1a326, 0x1a333};
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x1a240, class_link_object112_base2) { ClassLinkInline(ctx, kTableClassRow, kTableLinkReturns); }
GUEST_ENTRY(0x1a27b, class_link_object112_base2_1a27b) {
    Write32(ctx->eax, Read32(ctx->eax) + ctx->eax);
    ClassLinkInline(ctx, kTableClassRow, kTableLinkReturns, ClassLinkFrom::kParent2Registered, 0x1a27b);
}
GUEST_ENTRY(0x1a290, class_link_object112_base2_1a290) {
    ClassLinkInline(ctx, kTableClassRow, kTableLinkReturns, ClassLinkFrom::kParentStore, 0x1a290);
}
