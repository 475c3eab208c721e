// The typed and lazily loaded arrays, the object204, object244, object360 and object492
// members, and the small routines at the module's tail: the collision extent of an actor,
// the collision-grid conversions and counters, and arrays placed on a memory stack.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/containers/record_array_destroy.h"
#include "guest/engine/containers/record_array_removal.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kGridBaseVtable = 0x23f73c;
constexpr uint32_t kQueryTag = 0x447f3c;
constexpr uint32_t kGridStatistics[] = {0x447f40, 0x447f44, 0x447f4c, 0x447f50};
constexpr uint32_t kGridOffset = 0x231208;  // f32
constexpr uint32_t kGridScale = 0x23f7b8;   // f32
constexpr int32_t kLastGridCell = 16383;

constexpr uint32_t kActorVirtualCollisionOwner = 43;  // the object whose slot 27 gives the box
constexpr uint32_t kOwnerVirtualBoundingBox = 27;
constexpr uint32_t kGridVirtualQuery = 4;
}  // namespace
}  // namespace guest

// ---- collision extent and grid ----

// this-call on the actor (result), ret 4: (radius, radius, height). y and z are float
// stores, x a plain copy of the radius word.
GUEST_FUNCTION(0x67010, actor_get_collision_extent) {
    ctx->eax = Arg(ctx, 0);
    FldF32(ctx, ctx->ecx + 988);
    ctx->edx = Read32(ctx->ecx + 988);
    FldF32(ctx, ctx->ecx + 992);
    Fxch(ctx);
    FstpF32(ctx, ctx->eax + 4);
    Write32(ctx->eax, ctx->edx);
    FstpF32(ctx, ctx->eax + 8);
    return Ret(ctx, 4);
}

// this-call, ecx not read (x, y, z by value; &ix, &iy, &iz), ret 24: each component
// becomes (c + offset) * scale stored as a float, converted by the control word and
// clamped to 0..16383. eax = the z index.
GUEST_FUNCTION(0x67080, float_to_grid_index) {
    for (uint32_t i = 0; i < 3; ++i) {
        const double c = ReadF32(ctx->esp + 4 + 4 * i);
        // tree-check f32-rounding-unstored: t is stored as a 32-bit float and loaded again for the integer store
        const float t = static_cast<float>((c + ReadF32(kGridOffset)) * ReadF32(kGridScale));
        int32_t n = S32(FpuToInt32(ctx, t));
        if (n < 0) n = 0;
        if (n > kLastGridCell - 1) n = kLastGridCell;
        ctx->eax = static_cast<uint32_t>(n);
        Write32(Arg(ctx, 3 + i), ctx->eax);
    }
    return Ret(ctx, 24);
}

// this-call on the collision grid (actor, &x low, &x high, &y low, &y high, &z low,
// &z high), ret 28. Guard frame: [ebp+8] the actor, [ebp-0x34] the local box; esi = the
// grid for the two conversions. Entry 1 (0x6717f) is the slot-43 call, with the frame
// built, esi = the grid and ecx = the actor.
namespace guest {
static void actor_grid_cell_range_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto owner_call;
    GuardFrameEnter(ctx, 0x19cf90, 40);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
owner_call:
    Call(ctx, 0x67187, VirtualTarget(ctx->ecx, kActorVirtualCollisionOwner));
    ctx->ecx = ctx->eax;
    PushArgs(ctx, ctx->ebp - 0x34, Read32(ctx->ebp + 8));
    Call(ctx, 0x67193, VirtualTarget(ctx->ecx, kOwnerVirtualBoundingBox));
    // The box's corners, low then high; its valid byte is not read.
    for (uint32_t corner = 0; corner < 2; ++corner) {
        const uint32_t box = ctx->ebp - 0x34 + 12 * corner;
        PushArgs(ctx, Read32(box), Read32(box + 4), Read32(box + 8), Read32(ctx->ebp + 0xC + 4 * corner),
                 Read32(ctx->ebp + 0x14 + 4 * corner), Read32(ctx->ebp + 0x1C + 4 * corner));
        ctx->ecx = ctx->esi;
        Call(ctx, corner == 0 ? 0x671b5 : 0x671d8, float_to_grid_index);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 28);
}
}  // namespace guest
GUEST_FUNCTION(0x67150, actor_grid_cell_range) { actor_grid_cell_range_body(ctx, 0); }
GUEST_ENTRY(0x6717f, actor_grid_cell_range_6717f) { actor_grid_cell_range_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x671f8, actor_grid_cell_range_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6720c, actor_grid_cell_range_unwind_funclet, 0x23f7bc);

// this-call (flags), ret 4: puts the base vtable back and frees this when bit 0 is set.
GUEST_FUNCTION(0x67050, collision_grid_base_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kGridBaseVtable);
    if (Stack(ctx, 8) & 1) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->esi);
        Call(ctx, 0x6706c, VirtualTarget(ctx->ecx, 2));
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// No arguments: zeroes the four statistics counters; eax = 0.
GUEST_FUNCTION(0x66e80, collision_grid_stats_reset) {
    ctx->eax = 0;
    for (uint32_t counter : kGridStatistics) Write32(counter, ctx->eax);
    return Ret(ctx);
}

// cdecl (actor): the actor's query mark = query tag + 1, so the next query skips it.
GUEST_FUNCTION(0x66ea0, collision_tag_mark_next) {
    ctx->eax = Read32(kQueryTag) + 1;
    Write32(Arg(ctx, 0) + 596, ctx->eax);
    return Ret(ctx);
}

// this-call (a1, vector A, vector B, vector C, a11), ret 44, under a guard frame: slot 4
// of the same object with (a1, A, B, C, a11, 0, 1, 0); eax = its result.
GUEST_FUNCTION(0x66ec0, collision_grid_call_with_defaults) {
    GuardFrameEnter(ctx, 0x19cf80, 12);
    SetTryState(ctx, 0);
    PushArgs(ctx, 0u, 1u, 0u);
    for (uint32_t k = 0; k < 11; ++k) Push(ctx, Read32(ctx->ebp + 0x30 - 4 * k));
    // The pushes above are right to left: a11 first, a1 last.
    Call(ctx, 0x66f10, VirtualTarget(ctx->ecx, kGridVirtualQuery));
    GuardFrameLeave(ctx);
    return Ret(ctx, 44);
}
// Inside the prologue; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x66ecd, collision_grid_call_with_defaults_66ecd);
GUEST_RETHROW_FUNCLET(0x66f50, collision_grid_call_with_defaults_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66f64, collision_grid_call_with_defaults_unwind_funclet, 0x23f770);

// ---- small helpers ----

// cdecl (a, b): swaps the three words; eax = a.
GUEST_FUNCTION(0x66f80, vector3_swap) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    uint32_t saved[3];
    for (uint32_t i = 0; i < 3; ++i) saved[i] = Read32(a + 4 * i);
    for (uint32_t i = 0; i < 3; ++i) Write32(a + 4 * i, Read32(b + 4 * i));
    for (uint32_t i = 0; i < 3; ++i) Write32(b + 4 * i, saved[i]);
    ctx->eax = a;
    return Ret(ctx);
}

// cdecl (element size s, memory stack, count n, alignment a): places s * n bytes at the
// stack's top aligned to a; when that passes the chunk's end (unsigned), a new chunk of
// at least s * n + a bytes is taken and the block placed again, unchecked.
GUEST_FUNCTION(0x66fc0, mem_stack_operator_new) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);                    // the stack
    ctx->edi = Stack(ctx, 0xC) * Stack(ctx, 0x14);  // b = s * n
    const uint32_t align = Stack(ctx, 0x18);
    ctx->eax = (Read32(ctx->esi) + align - 1) & (0u - align);
    Write32(ctx->esi, ctx->eax + ctx->edi);
    if (Read32(ctx->esi) > Read32(ctx->esi + 4)) {
        PushArgs(ctx, ctx->edi + align);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x66ff7, mem_stack_alloc_chunk);
        const uint32_t a = Stack(ctx, 0x18);
        ctx->eax = (Read32(ctx->esi) + a - 1) & (0u - a);
        Write32(ctx->esi, ctx->eax + ctx->edi);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- typed array serialisers ----
//
// cdecl (archive, array) -> eax = the archive. Frame: edi = the archive, esi = the array,
// ebx = the item index; loading reads the stored count into the archive's argument word
// [ebp+8]. The stored form: the count as a compact index, then every item field by field
// with each field's own width (so an item of the 12-byte records is 9 bytes).

GUEST_EXTERN(0x118e0, dyn_array_count_bytes);
GUEST_EXTERN(0x115a0, dyn_array_empty);
GUEST_EXTERN(0x1a350, dyn_array_append_slot_elem4);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);

namespace guest {
namespace {
constexpr uint32_t kArchiveVirtualTransfer = 1;
constexpr uint32_t kArchiveVirtualCountBytes = 5;
constexpr uint32_t kArchiveVirtualPosition = 10;
constexpr uint32_t kArchiveVirtualSeek = 13;
constexpr uint32_t kArchiveVirtualDetach = 15;
constexpr uint32_t kArchiveLoading = 16;
// Every record that loading creates holds 1.0 in its three floats, the last first.
constexpr uint32_t kOneOffsets[] = {32, 28, 24};
constexpr uint32_t kOneF32 = 0x3f800000;

struct ItemField {
    uint32_t offset, width;
};
struct TypedArraySerializer;
// Return addresses inside each routine, as offsets from its entry: the byte counts, the
// saving branch's count and item transfer, the loading branch's count, sizing, append and
// item transfer. Each lies ahead of the routine's funclets and behind any secondary entry
// that leads to its call.
struct SerializerReturns {
    uint32_t count_bytes, save_count, save_field, load_count, size, append, load_field;
};
constexpr SerializerReturns kSavingBranchFirst = {0x2b, 0x3c, 0x5a, 0x84, 0x9e, 0xb8, 0xd4};
// Transfers one item (at `item`) through the archive in edi.
using ItemTransfer = void (*)(GuestContext* ctx, const TypedArraySerializer& s, uint32_t item, uint32_t return_address);
enum class Sizing { kInline, kWalkThenInline, kWalkThenEmpty, kEmpty };
struct TypedArraySerializer {
    uint32_t entry, handler, item_size;
    const char* name;
    ItemField fields[4];
    uint32_t field_count;
    bool counts_by_helper;     // the byte counts through dyn_array_count_bytes, not in line
    Sizing sizing;             // in line: max = n, count = 0 and a reallocation; or dyn_array_empty (size, n)
    GuestFunction append;      // cdecl (size, array) -> the new item; null: the append in line
    ItemTransfer transfer;     // 0: the fields of the table
    bool new_records_hold_one; // 1.0 into +32, +28 and +24 of every new item
    SerializerReturns returns = kSavingBranchFirst;
    bool count_preset_zero = false;  // loading stores 0 into n before the compact index reads it
};

constexpr TypedArraySerializer kSerializeElem2 = {
    0x646b0, 0x19cbe0, 2, "archive_serialize_dyn_array_b", {{0, 2}}, 1, false, Sizing::kInline, nullptr, nullptr, false};
// The shortest body (0xba bytes before its funclets): its loading calls return earlier.
constexpr TypedArraySerializer kSerializeElem4 = {
    0x64930, 0x19cc40, 4, "archive_serialize_dyn_array_c", {{0, 4}}, 1, true, Sizing::kEmpty, dyn_array_append_slot_elem4, nullptr, false,
    {0x2b, 0x3c, 0x5a, 0x75, 0x86, 0x98, 0xa8}};
constexpr TypedArraySerializer kSerializeU16x4 = {0x65200, 0x19cc70, 8, "dyn_array_serialize_elem8_u16x4",
                                                  {{0, 2}, {2, 2}, {4, 2}, {6, 2}}, 4, false, Sizing::kWalkThenInline,
                                                  nullptr, nullptr, false};
constexpr TypedArraySerializer kSerializeU16U8U8 = {0x65390, 0x19cc80, 4, "dyn_array_serialize_elem4_u16u8u8",
                                                    {{0, 2}, {2, 1}, {3, 1}}, 3, false, Sizing::kWalkThenInline,
                                                    nullptr, nullptr, false};
constexpr TypedArraySerializer kSerializeU32U32U8 = {0x65500, 0x19cc90, 12, "dyn_array_serialize_elem12_u32u32u8",
                                                     {{0, 4}, {4, 4}, {8, 1}}, 3, false, Sizing::kWalkThenInline,
                                                     nullptr, nullptr, false};

void TransferItem(GuestContext* ctx, const TypedArraySerializer& s, uint32_t item, uint32_t return_address) {
    if (s.transfer) return s.transfer(ctx, s, item, return_address);
    for (uint32_t f = 0; f < s.field_count; ++f)
        CallThiscall(ctx, return_address, VirtualTarget(ctx->edi, kArchiveVirtualTransfer), ctx->edi,
                     item + s.fields[f].offset, s.fields[f].width);
}

// A stored count comes from package and save files: a negative count, or one that
// announces 2^31 bytes or more, stops the program rather than sizing guest storage by it.
void CheckStoredCount(GuestContext* ctx, uint32_t entry, const char* routine, int32_t n, uint32_t item_size) {
    if (n >= 0 && uint64_t(uint32_t(n)) * item_size < (uint64_t{1} << 31)) return;
    char what[160];
    std::snprintf(what, sizeof what, "%s: stored count %d of %u-byte items is out of range", routine, n, item_size);
    FailGuestState(ctx, entry, what);
}

// entry 1: the loading branch from the sizing on, with the frame built and [ebp+8] = n;
// entry 2: the saving loop where item ebx's address is formed.
void TypedArraySerializeBody(GuestContext* ctx, const TypedArraySerializer& s, int entry) {
    const uint32_t e = s.entry;
    if (entry == 1) goto sizing;
    if (entry == 2) goto save_item;
    GuardFrameEnter(ctx, s.handler, 12);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    if (s.counts_by_helper) {
        CallThiscall(ctx, e + s.returns.count_bytes, dyn_array_count_bytes, ctx->esi, ctx->edi, s.item_size);
    } else {
        CallThiscall(ctx, e + s.returns.count_bytes, VirtualTarget(ctx->edi, kArchiveVirtualCountBytes), ctx->edi,
                     Read32(ctx->esi + 4) * s.item_size, Read32(ctx->esi + 8) * s.item_size);
    }
    if (Read32(ctx->edi + kArchiveLoading) == 0) {
        CallCdecl(ctx, e + s.returns.save_count, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
        save_item:
            TransferItem(ctx, s, Read32(ctx->esi) + ctx->ebx * s.item_size, e + s.returns.save_field);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        goto done;
    }
    if (s.count_preset_zero) Write32(ctx->ebp + 8, 0);
    CallCdecl(ctx, e + s.returns.load_count, archive_compact_index, ctx->edi, ctx->ebp + 8);
sizing:
    CheckStoredCount(ctx, e, s.name, S32(Read32(ctx->ebp + 8)), s.item_size);
    if (s.sizing == Sizing::kWalkThenInline || s.sizing == Sizing::kWalkThenEmpty) {
        // The items have no destructor: the walk over the old ones only yields.
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    if (s.sizing == Sizing::kEmpty || s.sizing == Sizing::kWalkThenEmpty) {
        CallThiscall(ctx, e + s.returns.size, dyn_array_empty, ctx->esi, s.item_size, Read32(ctx->ebp + 8));
    } else {
        Write32(ctx->esi + 8, Read32(ctx->ebp + 8));
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, e + s.returns.size, dyn_array_realloc, ctx->esi, s.item_size);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->ebp + 8));) {
        uint32_t item;
        if (s.append) {
            CallCdecl(ctx, e + s.returns.append, s.append, s.item_size, ctx->esi);
            item = ctx->eax;
            if (s.new_records_hold_one)
                for (uint32_t offset : kOneOffsets) Write32(item + offset, kOneF32);
        } else {
            DynArrayAppendIndex(ctx, ctx->esi, s.item_size, e + s.returns.append, dyn_array_realloc);
            item = Read32(ctx->esi) + ctx->eax * s.item_size;
        }
        TransferItem(ctx, s, item, e + s.returns.load_field);
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
done:
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x646b0, archive_serialize_dyn_array_b) { TypedArraySerializeBody(ctx, kSerializeElem2, 0); }
GUEST_RETHROW_FUNCLET(0x647a2, archive_serialize_dyn_array_b_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x647b6, archive_serialize_dyn_array_b_unwind_funclet, 0x23f2cc);
GUEST_FUNCTION(0x64930, archive_serialize_dyn_array_c) { TypedArraySerializeBody(ctx, kSerializeElem4, 0); }
GUEST_RETHROW_FUNCLET(0x649ea, archive_serialize_dyn_array_c_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x649fe, archive_serialize_dyn_array_c_unwind_funclet, 0x23f33c);
GUEST_FUNCTION(0x65200, dyn_array_serialize_elem8_u16x4) { TypedArraySerializeBody(ctx, kSerializeU16x4, 0); }
GUEST_RETHROW_FUNCLET(0x6535c, dyn_array_serialize_elem8_u16x4_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x65370, dyn_array_serialize_elem8_u16x4_unwind_funclet, 0x23f39c);
GUEST_FUNCTION(0x65390, dyn_array_serialize_elem4_u16u8u8) { TypedArraySerializeBody(ctx, kSerializeU16U8U8, 0); }
GUEST_RETHROW_FUNCLET(0x654ce, dyn_array_serialize_elem4_u16u8u8_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x654e2, dyn_array_serialize_elem4_u16u8u8_unwind_funclet, 0x23f3b0);
GUEST_FUNCTION(0x65500, dyn_array_serialize_elem12_u32u32u8) { TypedArraySerializeBody(ctx, kSerializeU32U32U8, 0); }
// Inside the loading branch: runs on from the sizing with the frame built and [ebp+8] = n.
GUEST_ENTRY(0x6556d, dyn_array_serialize_elem12_u32u32u8_6556d) { TypedArraySerializeBody(ctx, kSerializeU32U32U8, 1); }
GUEST_RETHROW_FUNCLET(0x65655, dyn_array_serialize_elem12_u32u32u8_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x65669, dyn_array_serialize_elem12_u32u32u8_unwind_funclet, 0x23f3c4);

// ---- lazily loaded arrays ----
//
// A lazy array: +0 vtable, +4 the archive holding its items (0: not attached), +8 the
// position (positive: stored and not loaded, negated once loaded, 0: nothing to load),
// +12 a word a load clears, +20 the item array. this-calls, no arguments, plain ret, each
// under a guard frame with esi = this.

namespace guest {
namespace {
struct LazyArrayShape {
    uint32_t vtable, item_size, destroy_handler, load_handler, unload_handler;
    bool unload_walks, unload_by_empty;  // the walk over the items; dyn_array_empty or in line
    GuestFunction transfer;       // cdecl (archive, item array)
    GuestFunction destroy_items;  // this-call on the item array
    uint32_t destroy, load, unload;  // the instance's entries; return addresses are offsets from them
};
constexpr uint32_t kLazyArchive = 4, kLazyPosition = 8, kLazyLoadedWord = 12, kLazyItems = 20;

const LazyArrayShape kLazyArrayD = {0x23f310, 4, 0x19cc17, 0x19cc30, 0x19cc50, false, true,
                                    archive_serialize_dyn_array_c, dyn_array_destroy_elem4_b, 0x647e0, 0x64880, 0x64a20};
// The byte array's unload alone is built here; its other routines are the record unit's.
const LazyArrayShape kLazyArrayE = {0x23f0fc, 1, 0, 0, 0x19cb40, false, false, nullptr, nullptr, 0, 0, 0x640e0};

// entry 1: from the detach step, with the frame built and esi = this. Both calls return
// behind that step's entry (lazy_array_b's lies 0x30 bytes in).
void LazyArrayDestroyBody(GuestContext* ctx, const LazyArrayShape& s, int entry = 0) {
    if (entry == 1) goto detach;
    GuardFrameEnter(ctx, s.destroy_handler, 4);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, s.vtable);
    SetTryState(ctx, 0);
detach:
    ctx->ecx = Read32(ctx->esi + kLazyArchive);
    if (ctx->ecx != 0) CallThiscall(ctx, s.destroy + 0x3a, VirtualTarget(ctx->ecx, kArchiveVirtualDetach), ctx->ecx, ctx->esi);
    SetTryState(ctx, -1);
    ctx->ecx = ctx->esi + kLazyItems;
    Call(ctx, s.destroy + 0x49, s.destroy_items);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

void LazyArrayLoadBody(GuestContext* ctx, const LazyArrayShape& s) {
    GuardFrameEnter(ctx, s.load_handler, 4);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (S32(Read32(ctx->esi + kLazyPosition)) > 0) {
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, s.load + 0x2a, VirtualTarget(ctx->ecx, kArchiveVirtualPosition), ctx->ecx);
        ctx->edi = ctx->eax;
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, s.load + 0x3a, VirtualTarget(ctx->ecx, kArchiveVirtualSeek), ctx->ecx,
                     Read32(ctx->esi + kLazyPosition));
        CallCdecl(ctx, s.load + 0x4b, s.transfer, Read32(ctx->esi + kLazyArchive), ctx->esi + kLazyItems);
        Write32(ctx->esi + kLazyPosition, 0u - Read32(ctx->esi + kLazyPosition));
        Write32(ctx->esi + kLazyLoadedWord, 0);
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, s.load + 0x6b, VirtualTarget(ctx->ecx, kArchiveVirtualSeek), ctx->ecx, ctx->edi);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// Unload: the items released (through dyn_array_empty, or inline as count = max = 0 and a
// reallocation, after a walk over the items where they have one), then the position made
// positive again.
void LazyArrayUnloadBody(GuestContext* ctx, const LazyArrayShape& s) {
    GuardFrameEnter(ctx, s.unload_handler, 4);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (S32(Read32(ctx->esi + kLazyPosition)) < 0) {
        if (s.unload_walks) {
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kLazyItems + 4));) {
                ctx->edi += 1;
                YieldCheck(ctx);
            }
        }
        if (s.unload_by_empty) {
            CallThiscall(ctx, s.unload + 0x2c, dyn_array_empty, ctx->esi + kLazyItems, s.item_size, 0u);
        } else {
            Write32(ctx->esi + kLazyItems + 4, 0);
            Write32(ctx->esi + kLazyItems + 8, 0);
            CallThiscall(ctx, s.unload + 0x2c, dyn_array_realloc, ctx->esi + kLazyItems, s.item_size);
        }
        Write32(ctx->esi + kLazyPosition, 0u - Read32(ctx->esi + kLazyPosition));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x647e0, lazy_array_d_destroy) { LazyArrayDestroyBody(ctx, kLazyArrayD); }
GUEST_RETHROW_FUNCLET(0x64844, lazy_array_d_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x64858, lazy_array_d_destroy_unwind_funclet, 0x23f2e0);
GUEST_FUNCTION(0x64880, lazy_array_d_load) { LazyArrayLoadBody(ctx, kLazyArrayD); }
GUEST_RETHROW_FUNCLET(0x64900, lazy_array_d_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x64914, lazy_array_d_load_unwind_funclet, 0x23f318);
// Starts inside the funclet's push of the format text; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x6491a, lazy_array_d_load_unwind_funclet_6491a);
GUEST_FUNCTION(0x64a20, lazy_array_d_unload) { LazyArrayUnloadBody(ctx, kLazyArrayD); }
GUEST_RETHROW_FUNCLET(0x64a76, lazy_array_d_unload_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x64a8a, lazy_array_d_unload_unwind_funclet, 0x23f350);
GUEST_FUNCTION(0x640e0, lazy_array_e_unload) { LazyArrayUnloadBody(ctx, kLazyArrayE); }
GUEST_RETHROW_FUNCLET(0x64138, lazy_array_e_unload_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6414c, lazy_array_e_unload_unwind_funclet, 0x23f13c);

// ---- the vector, record and pair lazy arrays ----

GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x14a60, archive_serialize_4);
GUEST_EXTERN(0x65950, dyn_array_destroy_elem12_c);
GUEST_EXTERN(0x65a00, dyn_array_destroy_elem36_65a00);
GUEST_EXTERN(0x65740, dyn_array_destroy_elem8_b_65740);

// cdecl (archive, vector) -> eax = the archive. The stored form is one word: x in bits
// 0-10, y in 11-21 (signed 11 bits each), z in 22-31 (signed 10 bits), each truncated
// toward zero. Both directions pack, transfer and unpack, so a saved vector is left
// truncated and wrapped as it was stored. esi = the vector, [esp] the word.
GUEST_FUNCTION(0x66150, packed_vector_serialize) {
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0x10);
    uint32_t parts[3];
    for (int c = 2; c >= 0; --c) {  // z, then y, then x
        FldF32(ctx, ctx->esi + 4 * c);
        Call(ctx, c == 2 ? 0x66161 : c == 1 ? 0x6616b : 0x66175, crt_ftol);
        parts[c] = ctx->eax;
    }
    SetStack(ctx, 4, (parts[2] << 22) | ((parts[1] & 0x7ff) << 11) | (parts[0] & 0x7ff));
    ctx->ecx = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x6619f, VirtualTarget(ctx->ecx, kArchiveVirtualTransfer), ctx->ecx, ctx->esp + 4, 4u);
    const uint32_t word = Stack(ctx, 4);
    WriteF32(ctx->esi, static_cast<float>(S32(word << 21) >> 21));
    WriteF32(ctx->esi + 4, static_cast<float>(S32(word << 10) >> 21));
    WriteF32(ctx->esi + 8, static_cast<float>(S32(word) >> 22));
    ctx->eax = Stack(ctx, 0xC);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx);
}

namespace guest {
namespace {
// The stored fields of an IndexedRecord36, in order; +22 to +35 are not stored.
constexpr ItemField kRecord36Fields[] = {{0, 2},  {2, 2},  {4, 2},  {6, 1},  {7, 1},  {8, 1}, {9, 1},
                                         {10, 1}, {11, 1}, {12, 4}, {16, 4}, {20, 1}, {21, 1}};
}  // namespace
}  // namespace guest

// cdecl (archive, record) -> eax = the archive.
GUEST_FUNCTION(0x664f0, indexed_record36_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    uint32_t return_address = 0x66503;
    for (const ItemField& f : kRecord36Fields) {
        CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kArchiveVirtualTransfer), ctx->esi, ctx->edi + f.offset,
                     f.width);
        return_address += 0xB;
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (item size, not read; array) -> eax = the new, uninitialised item.
GUEST_FUNCTION(0x665b0, dyn_array_append_slot_elem36) { DynArrayAppendSlot(ctx, 36, 0x665d9, dyn_array_realloc); }
GUEST_FUNCTION(0x668e0, dyn_array_append_slot_elem8) { DynArrayAppendSlot(ctx, 8, 0x66909, dyn_array_realloc); }

namespace guest {
namespace {
void PackedVectorItem(GuestContext* ctx, const TypedArraySerializer&, uint32_t item, uint32_t return_address) {
    CallCdecl(ctx, return_address, packed_vector_serialize, ctx->edi, item);
}
void Record36Item(GuestContext* ctx, const TypedArraySerializer&, uint32_t item, uint32_t return_address) {
    CallCdecl(ctx, return_address, indexed_record36_serialize, ctx->edi, item);
}
// The two words, the second through the archive the first returned.
void WordPairItem(GuestContext* ctx, const TypedArraySerializer&, uint32_t item, uint32_t return_address) {
    CallCdecl(ctx, return_address, archive_serialize_4, ctx->edi, item);
    CallCdecl(ctx, return_address + 0xC, archive_serialize_4, ctx->eax, item + 4);
}
// The three item serialisers of the lazy arrays store 0 into the count before reading it:
// the compact index encodes the value it finds there into the bytes the archive then fills,
// so an archive that leaves them reads 0, not the archive's address.
constexpr TypedArraySerializer kPackedVectorItems = {0x66020, 0x19cd20, 12, "lazy_array_a_items_serialize", {}, 0, true,
                                               Sizing::kWalkThenInline, nullptr, PackedVectorItem, false,
                                               kSavingBranchFirst, true};
constexpr TypedArraySerializer kRecord36Items = {0x663d0, 0x19cd90, 36, "lazy_array_b_items_serialize", {}, 0, true,
                                                 Sizing::kWalkThenInline, dyn_array_append_slot_elem36, Record36Item,
                                                 true, kSavingBranchFirst, true};
// Its saving loop comes last, in front of the epilogue (the entry at 0x6687d lies in it), so
// the loading branch's calls return first; each item takes two calls, 12 bytes apart.
constexpr TypedArraySerializer kWordPairItems = {0x667d0, 0x19ce00, 8, "lazy_array_c_items_serialize", {}, 0, true,
                                                 Sizing::kWalkThenEmpty, dyn_array_append_slot_elem8, WordPairItem,
                                                 false, {0x2b, 0xa2, 0xb7, 0x44, 0x66, 0x7a, 0x88}, true};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x66020, lazy_array_a_items_serialize) { TypedArraySerializeBody(ctx, kPackedVectorItems, 0); }
GUEST_RETHROW_FUNCLET(0x66114, lazy_array_a_items_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66128, lazy_array_a_items_serialize_unwind_funclet, 0x23f484);
GUEST_FUNCTION(0x663d0, lazy_array_b_items_serialize) { TypedArraySerializeBody(ctx, kRecord36Items, 0); }
GUEST_RETHROW_FUNCLET(0x664c0, lazy_array_b_items_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x664d4, lazy_array_b_items_serialize_unwind_funclet, 0x23f51c);
GUEST_FUNCTION(0x667d0, lazy_array_c_items_serialize) { TypedArraySerializeBody(ctx, kWordPairItems, 0); }
// Inside the writing loop where item ebx's address is formed.
GUEST_ENTRY(0x6687d, lazy_array_c_items_serialize_6687d) { TypedArraySerializeBody(ctx, kWordPairItems, 2); }
GUEST_RETHROW_FUNCLET(0x668ae, lazy_array_c_items_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x668c2, lazy_array_c_items_serialize_unwind_funclet, 0x23f5b4);

namespace guest {
namespace {
const LazyArrayShape kLazyArrayA = {0x23f430, 12, 0x19cce7, 0x19cd10, 0x19cd00, true, false,
                                    lazy_array_a_items_serialize, dyn_array_destroy_elem12_c, 0x65e30, 0x65f70, 0x65ed0};
const LazyArrayShape kLazyArrayB = {0x23f4c8, 36, 0x19cd57, 0x19cd80, 0x19cd70, true, false,
                                    lazy_array_b_items_serialize, dyn_array_destroy_elem36_65a00, 0x661e0, 0x66320, 0x66280};
const LazyArrayShape kLazyArrayC = {0x23f560, 8, 0x19cdc7, 0x19cdf0, 0x19cde0, true, true,
                                    lazy_array_c_items_serialize, dyn_array_destroy_elem8_b_65740, 0x665f0, 0x66720, 0x66690};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x65e30, lazy_array_a_destroy) { LazyArrayDestroyBody(ctx, kLazyArrayA); }
GUEST_RETHROW_FUNCLET(0x65e94, lazy_array_a_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
// After the funclet's load of the caught text: eax holds it already.
GUEST_FUNCTION(0x65e97, lazy_array_a_destroy_rethrow_funclet_65e97) {
    GuardRethrowFromLoad<0x65e94, -0x14, &GuestContext::eax, &GuestContext::ecx>(ctx, guest_cxx_throw);
}
GUEST_UNWIND_FUNCLET(0x65ea8, lazy_array_a_destroy_unwind_funclet, 0x23f400);
GUEST_FUNCTION(0x65ed0, lazy_array_a_unload) { LazyArrayUnloadBody(ctx, kLazyArrayA); }
GUEST_RETHROW_FUNCLET(0x65f32, lazy_array_a_unload_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x65f46, lazy_array_a_unload_unwind_funclet, 0x23f438);
GUEST_FUNCTION(0x65f70, lazy_array_a_load) { LazyArrayLoadBody(ctx, kLazyArrayA); }
GUEST_RETHROW_FUNCLET(0x65ff0, lazy_array_a_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66004, lazy_array_a_load_unwind_funclet, 0x23f460);

GUEST_FUNCTION(0x661e0, lazy_array_b_destroy) { LazyArrayDestroyBody(ctx, kLazyArrayB); }
// Inside the routine: on from the detach step, with the frame built and esi = this.
GUEST_ENTRY(0x66210, lazy_array_b_destroy_66210) { LazyArrayDestroyBody(ctx, kLazyArrayB, 1); }
// The last instructions: the saved registers (the three that the guard frame pushed), the
// frame, the return.
GUEST_ENTRY(0x6623f, lazy_array_b_destroy_6623f) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x66244, lazy_array_b_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66258, lazy_array_b_destroy_unwind_funclet, 0x23f498);
GUEST_FUNCTION(0x66280, lazy_array_b_unload) { LazyArrayUnloadBody(ctx, kLazyArrayB); }
GUEST_RETHROW_FUNCLET(0x662e2, lazy_array_b_unload_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x662f6, lazy_array_b_unload_unwind_funclet, 0x23f4d0);
GUEST_FUNCTION(0x66320, lazy_array_b_load) { LazyArrayLoadBody(ctx, kLazyArrayB); }
GUEST_RETHROW_FUNCLET(0x663a0, lazy_array_b_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x663b4, lazy_array_b_load_unwind_funclet, 0x23f4f8);

GUEST_FUNCTION(0x665f0, lazy_array_c_destroy) { LazyArrayDestroyBody(ctx, kLazyArrayC); }
GUEST_RETHROW_FUNCLET(0x66654, lazy_array_c_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66668, lazy_array_c_destroy_unwind_funclet, 0x23f530);
GUEST_FUNCTION(0x66690, lazy_array_c_unload) { LazyArrayUnloadBody(ctx, kLazyArrayC); }
GUEST_RETHROW_FUNCLET(0x666f0, lazy_array_c_unload_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66704, lazy_array_c_unload_unwind_funclet, 0x23f568);
GUEST_FUNCTION(0x66720, lazy_array_c_load) { LazyArrayLoadBody(ctx, kLazyArrayC); }
GUEST_RETHROW_FUNCLET(0x667a0, lazy_array_c_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x667b4, lazy_array_c_load_unwind_funclet, 0x23f590);

// ---- object204 teardown and the object244 class ----

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x63cf0, object84_d_destroy);
GUEST_EXTERN(0x63ee0, lazy_byte_array_destroy);
GUEST_EXTERN(0x10ba50, object204_construct);

namespace guest {
namespace {
constexpr uint32_t kObject204Vtable = 0x23f168, kObject244Vtable = 0x23f1f0;
constexpr uint32_t kObject204Entries = 176, kObject204SecondEntries = 188;
constexpr uint32_t kObject204EntryBytes = 48;
constexpr uint32_t kObject204EntryLazyArray = 16;
}  // namespace
}  // namespace guest

// this-call on an entry: its whole destruction is the byte lazy array's, at +16, which
// returns to the caller.
GUEST_FUNCTION(0x64170, object204_entry_destroy) {
    ctx->ecx += kObject204EntryLazyArray;
    return TailCall(ctx, lazy_byte_array_destroy);
}

namespace guest {
namespace {
constexpr RecordRemovalSite kObject204EntryRemoval{kObject204EntryBytes, object204_entry_destroy, 0x641a7, 0x641bd,
                                                   0x641d6, 0x641f2, 0x64211};
}  // namespace
}  // namespace guest

// this-call on an entry array (first index, number), ret 8.
GUEST_FUNCTION(0x64180, object204_entry_array_remove) {
    RecordArrayRemoveBody(ctx, kObject204EntryRemoval, kRemovalFromStart);
}
// this-call on an entry array: every entry destroyed, the storage freed, the record zeroed.
GUEST_FUNCTION(0x64220, object204_entry_array_destroy) {
    ElementArrayDestroyBody(ctx, {0x19cb58, object204_entry_array_remove, 0x64246, 0x6425e}, kDestroyFromStart);
}

// this-call: the object204 destructor. The two entry arrays go last-declared first, each
// under the try level that still names it, then the parent's destructor.
GUEST_FUNCTION(0x64290, object204_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19cb94);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject204Vtable);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x642b9, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0x642c7, object204_entry_array_destroy, ctx->esi + kObject204SecondEntries);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x642d5, object204_entry_array_destroy, ctx->esi + kObject204Entries);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x642e5, object84_d_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (index), ret 4: the entry of the first array, unchecked.
GUEST_FUNCTION(0x64300, object204_entry_at) {
    ctx->eax = Read32(ctx->ecx + kObject204Entries) + Arg(ctx, 0) * kObject204EntryBytes;
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x64320, object204_delete) { ObjectDeleteBody(ctx, {0x64328, 0x64337, 204, object204_destroy}); }

namespace guest {
namespace {
constexpr DestructorRow kObject244{kObject244Vtable, 0x19cba8, 0x643cc, 0x643d8, object204_destroy};
constexpr ClassRow kObject244Row{{0x417f30, 0x64400, 0x63d60, 0, 0x230498}, {}, kRootClass, 244, 0x40, 0x23f2aa, 0x643f0,
                                 kNoStaticConstructor, 0x19cbcb, 0x23f274, 6};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x643a0, object244_destruct) { ObjectDestroyBody(ctx, kObject244, 0); }
GUEST_FUNCTION(0x64370, object244_delete) { ObjectDeleteBody(ctx, {0x64378, 0x64387, 244, object244_destruct}); }
// cdecl (memory or 0): the object204 constructor and the class's vtable.
GUEST_FUNCTION(0x643f0, object244_internal_construct) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory == 0) return Ret(ctx);
    CallThiscall(ctx, 0x643ff, object204_construct, memory);
    Write32(memory, kObject244Vtable);
    return Ret(ctx);
}
GUEST_FUNCTION(0x64400, class_register_object244) { ClassRegisterInline(ctx, kObject244Row); }
// Starts inside the immediate of a push; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x64411, class_register_object244_64411);

// ---- object360 teardown, reference records and accessors ----

GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x65690, dyn_array_destroy_elem28_65690);
GUEST_EXTERN(0x657f0, dyn_array_destroy_elem16_c);
GUEST_EXTERN(0x658a0, dyn_array_destroy_elem4_e_658a0);

namespace guest {
namespace {
constexpr uint32_t kObject360Vtable = 0x23f5c8;
constexpr uint32_t kRefRecords = 148, kSlotObjects = 248, kItemsPerFrame = 272;
constexpr uint32_t kRefRecordBytes = 32, kRefRecordItems = 20;
constexpr uint32_t kSlotDefaultObject = 768, kSlotObjectTable = 944, kLastTableSlot = 7;
}  // namespace
}  // namespace guest

// this-call on a record: its item array at +20 is destroyed, which returns to the caller.
GUEST_FUNCTION(0x65e20, ref_record32_destroy) {
    ctx->ecx += kRefRecordItems;
    return TailCall(ctx, dyn_array_destroy_elem8_b_65740);
}

namespace guest {
namespace {
constexpr RecordRemovalSite kRefRecordRemoval{kRefRecordBytes, ref_record32_destroy, 0x66947, 0x6695d,
                                              0x66976, 0x66992, 0x669b1};
}  // namespace
}  // namespace guest

// this-call on the record array (first index, number), ret 8.
GUEST_FUNCTION(0x66920, dyn_array_remove_checked_destroy_elem32) {
    RecordArrayRemoveBody(ctx, kRefRecordRemoval, kRemovalFromStart);
}
GUEST_FUNCTION(0x669c0, dyn_array_destroy_elem32_669c0) {
    ElementArrayDestroyBody(ctx, {0x19ce18, dyn_array_remove_checked_destroy_elem32, 0x669e6, 0x669fe},
                            kDestroyFromStart);
}

namespace guest {
namespace {
struct MemberTeardown {
    uint32_t offset;
    GuestFunction destroy;
};
// Last declared first; the frame state before each is its index in this table.
const MemberTeardown kObject360Members[] = {
    {84, lazy_array_a_destroy},           {116, lazy_array_b_destroy},
    {148, dyn_array_destroy_elem32_669c0}, {160, lazy_array_c_destroy},
    {192, dyn_array_destroy_elem28_65690}, {204, dyn_array_destroy_elem16_c},
    {216, lazy_array_d_destroy},          {248, dyn_array_destroy_elem4_e_658a0},
    {260, dyn_array_destroy_elem4},       {344, dyn_array_destroy_elem16_c},
};
constexpr int32_t kObject360AllAlive = 10;
}  // namespace
}  // namespace guest

// this-call: the object360 destructor, under an unwind frame whose state counts the
// members still alive.
GUEST_FUNCTION(0x66a30, object360_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19cebe);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject360Vtable);
    SetStack(ctx, 0x14, kObject360AllAlive);
    CallThiscall(ctx, 0x66a5a, object_conditional_destroy, ctx->esi);
    for (int32_t state = kObject360AllAlive - 1; state >= 0; --state) {
        SetStack(ctx, 0x14, static_cast<uint32_t>(state));
        CallThiscall(ctx, 0x66a68 + 0xE * (kObject360AllAlive - 1 - state), kObject360Members[state].destroy,
                     ctx->esi + kObject360Members[state].offset);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x66b04, object84_c_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
// Inside the restore of the handler chain: on from dropping the frame.
GUEST_ENTRY(0x66b13, object360_destroy_66b13) {
    ctx->esp += 16;
    return Ret(ctx);
}
GUEST_FUNCTION(0x66bc0, object360_delete) { ObjectDeleteBody(ctx, {0x66bc8, 0x66bd7, 360, object360_destroy}); }

GUEST_FUNCTION(0x66b20, object360_items_per_frame) {
    ctx->eax = Read32(ctx->ecx + kItemsPerFrame);
    return Ret(ctx);
}

// this-call (key), ret 4: the first record whose word +0 is the key, or 0.
GUEST_FUNCTION(0x66b30, object360_find_ref_record) {
    const int32_t count = S32(Read32(ctx->ecx + kRefRecords + 4));
    const uint32_t data = Read32(ctx->ecx + kRefRecords);
    const uint32_t key = Arg(ctx, 0);
    ctx->eax = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (Read32(data + kRefRecordBytes * static_cast<uint32_t>(i)) == key) {
            ctx->eax = data + kRefRecordBytes * static_cast<uint32_t>(i);
            break;
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// this-call (slot, object d or 0), ret 8: d's entry for the slot, then the object's own
// entry (for slots other than 0), then d's default, then the own entry. A slot at or past
// the own array's count has no own entry and reads as 0: the guest reads the word there
// unchecked, past the array's storage, and the lookup here stays inside it.
GUEST_FUNCTION(0x66b70, object360_slot_object) {
    const uint32_t slot = Arg(ctx, 0), d = Arg(ctx, 1);
    const uint32_t own_count = Read32(ctx->ecx + kSlotObjects + 4);
    const uint32_t own = S32(own_count) > 0 && slot < own_count ? Read32(Read32(ctx->ecx + kSlotObjects) + 4 * slot) : 0;
    ctx->eax = 0;
    if (d != 0 && slot <= kLastTableSlot) ctx->eax = Read32(d + kSlotObjectTable + 4 * slot);
    if (ctx->eax == 0 && slot != 0) ctx->eax = own;
    if (ctx->eax == 0 && d != 0) ctx->eax = Read32(d + kSlotDefaultObject);
    if (ctx->eax == 0) ctx->eax = own;
    return Ret(ctx, 8);
}

// ---- the object492 class ----

GUEST_EXTERN(0xafe20, object360_construct);
GUEST_EXTERN(0xb0020, object360_serialize);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x2f700, stack_alloc_aligned8);
GUEST_EXTERN(0x36be0, object_full_name);

namespace guest {
namespace {
constexpr uint32_t kObject492Vtable = 0x23f660;
constexpr uint32_t kVectorLazyArray = 84, kVectorItems = 104, kRecordItems = 136;
constexpr uint32_t kFrameCount = 276;
constexpr uint32_t kObject492FirstArray = 360, kObject492ArrayWords = 21;
constexpr uint32_t kRemap = 476, kStoredStride = 488;
constexpr uint32_t kArchiveClearsRecords = 20;  // the archive's word that asks for the record items dropped
constexpr uint32_t kVectorItemBytes = 12, kRecordItemBytes = 36;

const MemberTeardown kObject492Members[] = {
    {360, dyn_array_destroy_elem2},          {372, dyn_array_destroy_elem2},
    {384, dyn_array_destroy_elem8_b_65740},  {396, dyn_array_destroy_elem2},
    {408, dyn_array_destroy_elem4_e_658a0},  {420, dyn_array_destroy_elem12_c},
    {432, dyn_array_destroy_elem8_b_65740},  {476, dyn_array_destroy_elem2},
};
constexpr int32_t kObject492AllAlive = 8;

struct ArraySerialize {
    uint32_t offset;
    GuestFunction serialize;
};
const ArraySerialize kObject492Arrays[] = {
    {360, archive_serialize_dyn_array_b},      {372, archive_serialize_dyn_array_b},
    {384, dyn_array_serialize_elem8_u16x4},    {396, archive_serialize_dyn_array_b},
    {408, dyn_array_serialize_elem4_u16u8u8},  {420, dyn_array_serialize_elem12_u32u32u8},
    {432, dyn_array_serialize_elem8_u16x4},
};
// The stored order of the eight words: +472 travels between +452 and +456.
constexpr uint32_t kObject492Words[] = {444, 448, 452, 472, 456, 460, 464, 468};

constexpr ClassRef kObject492Class{0x417f34, 0x66dc0, 0x64500, 0, 0x230498};
constexpr ClassRef kObject360Class{0x448b8c, 0xb02d0, 0xae330, 0, 0x230498};
constexpr ClassRow kObject492Row{kObject492Class, kObject360Class, kRootClass, 492, 0, 0x23f726, 0x66db0,
                                 kNoStaticConstructor, 0x19cf6b, 0x23f6f8, 89};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x66dc0, class_register_object492) { ClassRegisterInline(ctx, kObject492Row); }
// At the line-89 assertion, with the registration's frame built and esi = the record (0):
// the report, then the epilogue of the registration.
GUEST_ENTRY(0x66e48, class_register_object492_66e48) {
    ClassRegisterInline(ctx, kObject492Row, ClassRegisterFrom::kAssertion, 0x66e48);
}
GUEST_FUNCTION(0x64500, class_link_object492) { ClassLinkInline(ctx, kObject492Row); }

// this-call: eax = this. The seven arrays and the remap start empty; the nine words stay.
GUEST_FUNCTION(0x66bf0, object492_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x66bf9, object360_construct);
    Write32(ctx->esi, kObject492Vtable);
    for (uint32_t w = 0; w < kObject492ArrayWords; ++w) Write32(ctx->esi + kObject492FirstArray + 4 * w, 0);
    for (uint32_t w = 0; w < 3; ++w) Write32(ctx->esi + kRemap + 4 * w, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x66db0, object492_internal_construct) {
    if (Arg(ctx, 0) == 0) return Ret(ctx);
    ctx->ecx = Arg(ctx, 0);
    return TailCall(ctx, object492_construct);
}

GUEST_FUNCTION(0x66ce0, object492_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19cf48);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject492Vtable);
    SetStack(ctx, 0x14, kObject492AllAlive);
    CallThiscall(ctx, 0x66d0a, object_conditional_destroy, ctx->esi);
    for (int32_t state = kObject492AllAlive - 1; state >= 0; --state) {
        SetStack(ctx, 0x14, static_cast<uint32_t>(state));
        CallThiscall(ctx, 0x66d18 + 0xE * (kObject492AllAlive - 1 - state), kObject492Members[state].destroy,
                     ctx->esi + kObject492Members[state].offset);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x66d94, object360_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x66cb0, object492_delete) { ObjectDeleteBody(ctx, {0x66cb8, 0x66cc7, 492, object492_destroy}); }
GUEST_FUNCTION(0x66ca0, object492_get_460) {
    ctx->eax = Read32(ctx->ecx + 460);
    return Ret(ctx);
}

// ---- object492_serialize ----
//
// this-call (archive), ret 4, under a guard frame: esi = this (also at [ebp-0x1c] for the
// name funclet), edi = the archive; the rebuild's local item array L at [ebp-0x28], alive
// while the try level is 1.
namespace guest {
namespace {
constexpr int32_t kLocalItems = -0x28, kThisSlot = -0x1c;

// count = max = 0 and a reallocation, after a walk over items that have no destructor.
void EmptyArray(GuestContext* ctx, uint32_t array, uint32_t item_size, uint32_t return_address) {
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(array + 4));) {
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, return_address, dyn_array_realloc, array, item_size);
}

// The remapped form comes from package and save files: every item the rebuild reads must
// exist, so a frame count, items-per-frame, stride or remap entry that points outside the
// loaded items stops the program.
void CheckRemap(GuestContext* ctx, uint32_t object) {
    const int64_t frames = S32(Read32(object + kFrameCount)), per_frame = S32(Read32(object + kItemsPerFrame));
    const int64_t stride = S32(Read32(object + kStoredStride));
    const int64_t items = S32(Read32(object + kVectorItems + 4)), remap_count = S32(Read32(object + kRemap + 4));
    const char* fault = nullptr;
    // frames x per_frame stays below 2^62; the byte size is compared without forming it.
    if (frames < 0 || per_frame < 0 || frames * per_frame > (int64_t{1} << 31) / kVectorItemBytes) {
        fault = "object492_serialize: stored frame count or items per frame out of range";
    } else if (frames > 0 && per_frame > remap_count) {
        fault = "object492_serialize: the remap table is shorter than a frame";
    } else {
        for (int64_t i = 0; i < per_frame && frames > 0 && !fault; ++i) {
            const int64_t r = Read16(Read32(object + kRemap) + 2 * static_cast<uint32_t>(i));
            const int64_t first = r, last = r + (frames - 1) * stride;
            if (std::min(first, last) < 0 || std::max(first, last) >= items)
                fault = "object492_serialize: a remap entry or the stride points outside the stored items";
        }
    }
    if (fault) FailGuestState(ctx, 0x65ab0, fault);
}

// entry 1: the item-append loop of the rebuild (ebx = the items appended so far);
// entry 2: that loop's exit, before the swap.
void Object492SerializeBody(GuestContext* ctx, int entry) {
    // L lies in the frame, so its address follows ebp once the frame is built.
    const auto local_items = [ctx] { return ctx->ebp + static_cast<uint32_t>(kLocalItems); };
    if (entry == 1) goto append_items;
    if (entry == 2) goto swap;
    GuardFrameEnter(ctx, 0x19cca8, 0x1c);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kThisSlot), ctx->esi);
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if (Read32(ctx->edi + kArchiveClearsRecords) != 0) EmptyArray(ctx, ctx->esi + kRecordItems, kRecordItemBytes, 0x65aee);
    CallThiscall(ctx, 0x65afa, object360_serialize, ctx->esi, ctx->edi);
    for (uint32_t k = 0; k < std::size(kObject492Arrays); ++k)
        CallCdecl(ctx, 0x65b0a + 0xE * k, kObject492Arrays[k].serialize, ctx->edi, ctx->esi + kObject492Arrays[k].offset);
    for (uint32_t k = 0; k < std::size(kObject492Words); ++k)
        CallThiscall(ctx, 0x65b80 + 0xF * k, VirtualTarget(ctx->edi, kArchiveVirtualTransfer), ctx->edi,
                     ctx->esi + kObject492Words[k], 4u);
    CallCdecl(ctx, 0x65c02, archive_serialize_dyn_array_b, ctx->edi, ctx->esi + kRemap);
    CallThiscall(ctx, 0x65c15, VirtualTarget(ctx->edi, kArchiveVirtualTransfer), ctx->edi, ctx->esi + kStoredStride, 4u);
    if (Read32(ctx->edi + kArchiveLoading) == 0 || Read32(ctx->esi + kRemap + 4) == 0) goto done;
    {
        ctx->ecx = ctx->esi + kVectorLazyArray;
        CallThiscall(ctx, 0x65c36, VirtualTarget(ctx->ecx, 0), ctx->ecx);
        CheckRemap(ctx, ctx->esi);
        for (uint32_t w = 0; w < 3; ++w) Write32(local_items() + 4 * w, 0);
        SetTryState(ctx, 1);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kFrameCount) * Read32(ctx->esi + kItemsPerFrame));) {
            DynArrayAppendIndex(ctx, local_items(), kVectorItemBytes, 0x65c8a, dyn_array_realloc);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        for (int32_t f = 0; f < S32(Read32(ctx->esi + kFrameCount)); ++f) {
            for (int32_t i = 0; i < S32(Read32(ctx->esi + kItemsPerFrame)); ++i) {
                const uint32_t r = Read16(Read32(ctx->esi + kRemap) + 2 * static_cast<uint32_t>(i));
                const uint32_t from = Read32(ctx->esi + kVectorItems) +
                                      kVectorItemBytes * (r + static_cast<uint32_t>(f) * Read32(ctx->esi + kStoredStride));
                const uint32_t to = Read32(local_items()) + kVectorItemBytes * (static_cast<uint32_t>(f) *
                                                                           Read32(ctx->esi + kItemsPerFrame) +
                                                                       static_cast<uint32_t>(i));
                for (uint32_t w = 0; w < 3; ++w) Write32(to + 4 * w, Read32(from + 4 * w));
                YieldCheck(ctx);
            }
        }
        EmptyArray(ctx, ctx->esi + kVectorItems, kVectorItemBytes, 0x65cf9);
        ctx->ebx = 0;
    }
append_items:
    for (; S32(ctx->ebx) < S32(Read32(local_items() + 4));) {
        DynArrayAppendIndex(ctx, ctx->esi + kVectorItems, kVectorItemBytes, 0x65d3a, dyn_array_realloc);
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
swap:
    CallCdecl(ctx, 0x65d60, stack_alloc_aligned8, ctx->esi + kVectorItems, local_items(), kVectorItemBytes);
    EmptyArray(ctx, local_items(), kVectorItemBytes, 0x65d7e);
    Write32(ctx->esi + kRemap + 4, 0);
    Write32(ctx->esi + kRemap + 8, 0);
    CallThiscall(ctx, 0x65d96, dyn_array_realloc, ctx->esi + kRemap, 2u);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x65da5, dyn_array_destroy_elem12_c, local_items());
done:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x65ab0, object492_serialize) { Object492SerializeBody(ctx, 0); }
// Inside the loop that appends the rebuilt items, with ebx = the items appended so far.
GUEST_ENTRY(0x65d22, object492_serialize_65d22) { Object492SerializeBody(ctx, 1); }
// At that loop's exit, where the swap is prepared.
GUEST_ENTRY(0x65d55, object492_serialize_65d55) { Object492SerializeBody(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x65dc9, object492_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
namespace guest {
namespace {
// The full-name funclet: the name entry, then the full name of the object kept at
// `this_slot` in the frame (the first argument word becomes its buffer argument 0), then
// the rethrow. Its calls return where that layout puts them (a slot within 128 bytes of
// ebp): pop ecx, and [esp] 0 and the slot's load before the full name (+0x1c); push eax
// and the format before the second entry (+0x27); pop ecx, and [esp] 0 and push 0 before
// the throw (+0x33).
constexpr uint32_t kFullNameFormat = 0x22a69c;
[[noreturn]] void FullNameUnwindFunclet(GuestContext* ctx, uint32_t entry, uint32_t name_text, int32_t this_slot) {
    GuardAppendName(ctx, entry, name_text, error_history_append_unwind);
    ctx->esp += 4;
    SetStack(ctx, 0, 0);
    ctx->ecx = Read32(ctx->ebp + static_cast<uint32_t>(this_slot));
    Call(ctx, entry + 0x1c, object_full_name);
    PushArgs(ctx, kFullNameFormat, ctx->eax);
    Call(ctx, entry + 0x27, error_history_append_unwind);
    GuardRethrowInFlight(ctx, entry + 0x33, guest_cxx_throw);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x65ddd, object492_serialize_unwind_funclet) { FullNameUnwindFunclet(ctx, 0x65ddd, 0x23f3d8, kThisSlot); }

// ---- object492 scale and the cached, frame-interpolated vertex transform ----

GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);

namespace guest {
namespace {
constexpr uint32_t kK0 = 0x22a038, kK2 = 0x22f1d4, kK3 = 0x23f398, kK4 = 0x297a4c, kBoundFactor = 0x23f2c8;
constexpr uint32_t kScaleFactor = 80, kScale = 296, kOriginOffset = 308, kObjectRotator = 320, kBaseCount = 448,
                   kBound = 452;
constexpr uint32_t kMemCache = 0x3855d0;
constexpr uint32_t kCacheIdTag = 29;
constexpr uint32_t kItemLockCost = 0x1000000;
constexpr uint32_t kOneFloat = 0x3f800000;
constexpr uint32_t kVirtualFrameRange = 29;
// Actor fields.
constexpr uint32_t kActorIndex = 4, kActorFlags = 40, kActorOwner = 460, kActorLocation = 620, kActorRotator = 632,
                   kActorScale = 824, kActorOffset = 840;
constexpr uint32_t kFramePosition = 72, kRangeKey = 132, kScaleFlags = 916;
// Cache block fields.
constexpr uint32_t kBlockOwner = 0, kBlockPosition = 4, kBlockKey = 8, kBlockCount = 12, kBlockWeight = 16,
                   kBlockVertices = 32;
// Frame: [ebp+8] out, [ebp+0xc] stride, [ebp+0x10] the frame by value, [ebp+0x40] A, [ebp+0x44] c;
// locals: the item handle, this, the working frame, the scale record and the result, the
// loop slots, and the guard's thrown word at [ebp-0x14] and caught word at [ebp-0x84] (see
// the rethrow funclet), the lowest, so the frame holds 0x74 bytes of locals.
constexpr int32_t kHandle = -0x1c, kTransformThis = -0x20, kWorkFrame = -0x50, kScaleRecord = -0x64,
                  kResult = -0x70, kBlockSlot = -0x74, kCountSlot = -0x78, kOffsetSlot = -0x7c, kCaught = -0x84;
constexpr uint32_t kTransformLocals = static_cast<uint32_t>(-kCaught) - 0x10;

double Magnitude(double v) { return v < ReadF32(kK0) ? -v : v; }
uint32_t FrameLocal(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

// entry 1: the bound computation, with the scale already stored.
void SetScaleBody(GuestContext* ctx, int entry) {
    const uint32_t self = ctx->ecx;
    if (entry == 0)
        for (uint32_t i = 0; i < 3; ++i) Write32(self + kScale + 4 * i, Stack(ctx, 4 + 4 * i));
    double m = Magnitude(ReadF32(self + kScale + 8));
    if (!(Magnitude(ReadF32(self + kScale + 4)) < m)) m = Magnitude(ReadF32(self + kScale + 4));
    if (!(Magnitude(ReadF32(self + kScale)) < m)) m = Magnitude(ReadF32(self + kScale));
    WriteF32(self + kBound, static_cast<float>(m * ReadF32(self + kScaleFactor) * ReadF32(kBoundFactor)));
    return Ret(ctx, 12);
}

// One output: the block's vertex transformed by the working frame and stored at out; then
// out advanced by the stride.
void StoreTransformed(GuestContext* ctx, uint32_t vertex, uint32_t return_address) {
    CallCdecl(ctx, return_address, vector3_transform_point_by_coords48, FrameLocal(ctx, kWorkFrame), vertex,
              FrameLocal(ctx, kResult));
    const uint32_t out = Read32(ctx->ebp + 8);
    for (uint32_t w = 0; w < 3; ++w) Write32(out + 4 * w, Read32(FrameLocal(ctx, kResult) + 4 * w));
}
void AdvanceOutput(GuestContext* ctx) { Write32(ctx->ebp + 8, Read32(ctx->ebp + 8) + Read32(ctx->ebp + 0xC)); }
void WriteTransformed(GuestContext* ctx, uint32_t vertex, uint32_t return_address) {
    StoreTransformed(ctx, vertex, return_address);
    AdvanceOutput(ctx);
}
// R: the actor's owner when the actor asks for it and has one, else the actor.
uint32_t ReferenceActor(uint32_t actor) {
    if ((Read8(actor + kActorFlags) & 0x40) && Read32(actor + kActorOwner) != 0) return Read32(actor + kActorOwner);
    return actor;
}
}  // namespace
}  // namespace guest

// this-call (x, y, z), ret 12: the scale, and the bound = largest magnitude x factor x
// the bound factor.
GUEST_FUNCTION(0x64610, object492_set_scale) { SetScaleBody(ctx, 0); }
// Inside the first instructions: on through the bound computation, from the scale as it is
// stored (the stores are not made again).
GUEST_ENTRY(0x64621, object492_set_scale_64621) { SetScaleBody(ctx, 1); }

// this-call (out, stride, frame, actor, &count), ret 64, under a guard frame. The output
// loops keep the block, the count and the source offset in frame slots; the blending
// loop has t on the FPU stack and the copy loop its index in edi.
// entry 1: the blending branch at the test of t; entry 2: the copy loop at the advance of
// the output pointer.
namespace guest {
namespace {
void TransformVerticesBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto blend_outputs;
    if (entry == 2) goto copy_advance;
    {
    GuardFrameEnter(ctx, 0x19cc60, kTransformLocals);
    ctx->esi = ctx->ecx;
    Write32(FrameLocal(ctx, kTransformThis), ctx->esi);
    SetTryState(ctx, 0);
    ctx->ecx = ctx->esi + kVectorLazyArray;
    CallThiscall(ctx, 0x64ad5, VirtualTarget(ctx->ecx, 0), ctx->ecx);
    const uint32_t self = ctx->esi, actor = Read32(ctx->ebp + 0x40), count_at = Read32(ctx->ebp + 0x44);
    const uint32_t reference = ReferenceActor(actor);
    const int32_t per_frame = S32(Read32(self + kItemsPerFrame)), base = S32(Read32(self + kBaseCount));
    int32_t wanted = S32(static_cast<uint32_t>(base) + Read32(count_at));  // wraps as the guest adds
    if (wanted > per_frame) wanted = per_frame;

    const uint32_t id = (Read32(actor + kActorIndex) << 8) + kCacheIdTag;
    CallThiscall(ctx, 0x64b3e, mem_cache_get, kMemCache, id, 0u, FrameLocal(ctx, kHandle), 8u);
    uint32_t block = ctx->eax;
    bool fresh = false;
    if (block != 0 && Read32(block + kBlockOwner) != self) {
        const uint32_t item = Read32(FrameLocal(ctx, kHandle));
        Write32(item + 16, Read32(item + 16) - kItemLockCost);
        CallThiscall(ctx, 0x64b7a, mem_cache_flush, kMemCache, id, 0u, 0xFFFFFFFFu, 0u);
        block = 0;
    }
    if (block == 0) {
        CallThiscall(ctx, 0x64ba4, mem_cache_create_item, kMemCache, id, 0u, FrameLocal(ctx, kHandle),
                     static_cast<uint32_t>(per_frame) * 12 + kBlockVertices, 8u, 0u);
        block = ctx->eax;
        Write32(block + kBlockWeight, kOneFloat);
        Write32(block + kBlockOwner, self);
        Write32(block + kBlockKey, 0);
        Write32(block + kBlockPosition, 0);
        Write32(block + kBlockCount, 0);
        fresh = true;
    }

    // The working frame: the caller's, moved to the actor and turned by both rotators,
    // scaled, and offset by the object's origin offset.
    const double s = (Read8(reference + kScaleFlags) & 0x10) ? ReadF32(kK2) : ReadF32(actor + kActorScale);
    const uint32_t q = FrameLocal(ctx, kScaleRecord), work = FrameLocal(ctx, kWorkFrame);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(q + 4 * i, static_cast<float>(s * ReadF32(self + kScale + 4 * i)));
    Write32(q + 12, 0);
    Write8(q + 16, 0);
    for (uint32_t w = 0; w < 12; ++w) Write32(work + 4 * w, Read32(ctx->ebp + 0x10 + 4 * w));
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(work + 4 * i, static_cast<float>(double(ReadF32(work + 4 * i)) -
                                                   (double(ReadF32(actor + kActorLocation + 4 * i)) +
                                                    ReadF32(actor + kActorOffset + 4 * i))));
    CallThiscall(ctx, 0x64c6a, coords48_rotate_yaw_pitch_roll, work, actor + kActorRotator);
    CallThiscall(ctx, 0x64c79, coords48_rotate_yaw_pitch_roll, work, self + kObjectRotator);
    CallThiscall(ctx, 0x64c85, coords48_apply_axis, work, q);
    for (uint32_t i = 0; i < 3; ++i)
        WriteF32(work + 4 * i, static_cast<float>(double(ReadF32(work + 4 * i)) + ReadF32(self + kOriginOffset + 4 * i)));

    CallThiscall(ctx, 0x64cae, VirtualTarget(self, kVirtualFrameRange), self, Read32(reference + kRangeKey));
    const uint32_t range = ctx->eax;
    const uint32_t vertices = Read32(self + kVectorItems);
    const double position = ReadF32(reference + kFramePosition);
    const double k0 = ReadF32(kK0), k2 = ReadF32(kK2);
    auto vertex_of = [](uint32_t array, uint32_t index) { return array + 12 * index; };

    if (position < k0 && !fresh) {
        // Blending: the held vertices move toward the target frame by the step t.
        int32_t n = S32(Read32(block + kBlockCount));
        if (wanted < n) n = wanted;
        Write32(block + kBlockCount, static_cast<uint32_t>(n));
        Write32(count_at, static_cast<uint32_t>(n) - static_cast<uint32_t>(base));
        const uint32_t target = range != 0 ? Read32(range + 8) * static_cast<uint32_t>(per_frame) : 0;
        double t = k2 - position / ReadF32(block + kBlockPosition);
        bool reset = false;
        if (Read32(block + kBlockKey) != Read32(reference + kRangeKey)) {
            WriteF32(block + kBlockWeight, 0.0f);
            reset = true;
        } else if (t < k0 || t > k2) {
            reset = true;
        }
        if (reset) {
            Write32(block + kBlockKey, Read32(reference + kRangeKey));
            t = 0;
        }
        // Compared with K3 as computed, before its float store rounds it.
        const double weight = ReadF32(block + kBlockWeight) + t * (k2 - ReadF32(block + kBlockWeight));
        WriteF32(block + kBlockWeight, static_cast<float>(weight));
        if (weight > ReadF32(kK3)) {
            t = 0;
            if (n < wanted) {
                for (int32_t i = n; i < wanted; ++i) {
                    for (uint32_t w = 0; w < 3; ++w)
                        Write32(vertex_of(block + kBlockVertices, i) + 4 * w,
                                Read32(vertex_of(vertices, target + static_cast<uint32_t>(i)) + 4 * w));
                    YieldCheck(ctx);
                }
                Write32(count_at, static_cast<uint32_t>(wanted) - static_cast<uint32_t>(base));
                Write32(block + kBlockCount, static_cast<uint32_t>(wanted));
                n = wanted;
            }
        }
        Write32(FrameLocal(ctx, kBlockSlot), block);
        Write32(FrameLocal(ctx, kCountSlot), static_cast<uint32_t>(n));
        Write32(FrameLocal(ctx, kOffsetSlot), target);
        FpuPush(ctx, t);
        goto blend_outputs;
    } else {
        Write32(count_at, static_cast<uint32_t>(wanted) - static_cast<uint32_t>(base));
        Write32(block + kBlockCount, static_cast<uint32_t>(wanted));
        uint32_t offset = 0;
        bool interpolated = false;
        if (range != 0) {
            double p = position;
            if (!(p >= k0)) p = k0;
            const uint32_t frames = Read32(range + 12), first = Read32(range + 8);
            // tree-check f32-rounding-unstored: p × G.count is stored as a float
            const float pf = static_cast<float>(p * S32(frames));
            const int32_t k = S32(FpuToInt32(ctx, double(pf) - ReadF32(kK4)));
            // tree-check f32-rounding-unstored: f = p − k, stored as a float
            const float f = static_cast<float>(double(pf) - k);
            ctx->eax = static_cast<uint32_t>(k);
            ctx->edx = k < 0 ? 0xFFFFFFFFu : 0;
            Idiv32(ctx, 0x64f3c, frames);
            const uint32_t a = (first + ctx->edx) * static_cast<uint32_t>(per_frame);
            ctx->eax = static_cast<uint32_t>(k) + 1;
            ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
            Idiv32(ctx, 0x64f52, frames);
            const uint32_t b = (first + ctx->edx) * static_cast<uint32_t>(per_frame);
            if (!(double(f) <= k0)) {
                interpolated = true;
                for (int32_t v = 0; v < wanted; ++v) {
                    const uint32_t held = vertex_of(block + kBlockVertices, static_cast<uint32_t>(v));
                    const uint32_t va = vertex_of(vertices, a + static_cast<uint32_t>(v));
                    const uint32_t vb = vertex_of(vertices, b + static_cast<uint32_t>(v));
                    for (uint32_t w = 0; w < 3; ++w) {
                        const double x = ReadF32(va + 4 * w);
                        WriteF32(held + 4 * w, static_cast<float>(x + double(f) * (double(ReadF32(vb + 4 * w)) - x)));
                    }
                    WriteTransformed(ctx, held, 0x65040);
                    YieldCheck(ctx);
                }
            }
            offset = a;
        }
        if (interpolated) goto unlock;
        Write32(FrameLocal(ctx, kBlockSlot), block);
        Write32(FrameLocal(ctx, kCountSlot), static_cast<uint32_t>(wanted));
        Write32(FrameLocal(ctx, kOffsetSlot), offset);
        ctx->edi = 0;
        goto copy_test;
    }
    }
blend_outputs: {
    // Step t on the FPU stack; the held vertices move toward the target unless t <= K0.
    // The two loops (written only, or moved and written) follow the test of t, each with
    // its own call.
    const double t = FpuPop(ctx);
    const uint32_t self = Read32(FrameLocal(ctx, kTransformThis));
    const uint32_t block = Read32(FrameLocal(ctx, kBlockSlot)), target = Read32(FrameLocal(ctx, kOffsetSlot));
    const int32_t n = S32(Read32(FrameLocal(ctx, kCountSlot)));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t held = block + kBlockVertices + 12 * static_cast<uint32_t>(i);
        const bool moves = !(t <= ReadF32(kK0));
        if (moves) {
            const uint32_t to = Read32(self + kVectorItems) + 12 * (target + static_cast<uint32_t>(i));
            for (uint32_t w = 0; w < 3; ++w) {
                const double p = ReadF32(held + 4 * w);
                WriteF32(held + 4 * w, static_cast<float>(p + t * (double(ReadF32(to + 4 * w)) - p)));
            }
        }
        WriteTransformed(ctx, held, moves ? 0x64ef5 : 0x64eb1);
        YieldCheck(ctx);
    }
    WriteF32(block + kBlockPosition, ReadF32(ReferenceActor(Read32(ctx->ebp + 0x40)) + kFramePosition));
    goto unlock;
}
    // The copy loop: vertex edi of the block from the source at the offset, transformed.
copy_step: {
    const uint32_t self = Read32(FrameLocal(ctx, kTransformThis));
    const uint32_t held = Read32(FrameLocal(ctx, kBlockSlot)) + kBlockVertices + 12 * ctx->edi;
    const uint32_t from = Read32(self + kVectorItems) + 12 * (Read32(FrameLocal(ctx, kOffsetSlot)) + ctx->edi);
    for (uint32_t w = 0; w < 3; ++w) Write32(held + 4 * w, Read32(from + 4 * w));
    StoreTransformed(ctx, held, 0x650b0);
}
copy_advance:
    AdvanceOutput(ctx);
    ctx->edi += 1;
    YieldCheck(ctx);
copy_test:
    if (S32(ctx->edi) < S32(Read32(FrameLocal(ctx, kCountSlot)))) goto copy_step;
unlock: {
    const uint32_t item = Read32(FrameLocal(ctx, kHandle));
    Write32(item + 16, Read32(item + 16) - kItemLockCost);
}
    GuardFrameLeave(ctx);
    return Ret(ctx, 64);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x64ab0, object492_transform_vertices) { TransformVerticesBody(ctx, 0); }
// In the blending branch at the test of t (on the FPU stack), the slots filled: the output
// loop, the unlock and the return.
GUEST_ENTRY(0x64e90, object492_transform_vertices_64e90) { TransformVerticesBody(ctx, 1); }
// In the copy loop at the advance of the output pointer (edi = the vertex just written).
GUEST_ENTRY(0x650c0, object492_transform_vertices_650c0) { TransformVerticesBody(ctx, 2); }
// The funclet is 23 bytes (the name funclet follows at 0x651c5): its catch slot lies more
// than 128 bytes below ebp, its throw slot within them, and its throw returns at its end.
// The caught word is the frame's lowest, below the loop slots; the thrown one its highest.
GUEST_RETHROW_FUNCLET(0x651ae, object492_transform_vertices_rethrow_funclet, -0x84, -0x14, eax, ecx, 0x651c5);
static_assert(guest::kCaught == -0x84, "the rethrow funclet above names this slot");
GUEST_FUNCTION(0x651c5, object492_transform_vertices_unwind_funclet) {
    FullNameUnwindFunclet(ctx, 0x651c5, 0x23f378, kTransformThis);
}
