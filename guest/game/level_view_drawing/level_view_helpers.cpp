// The level view drawing file's class and small routines: the ribbon actor actor1960's
// link, static constructor, destructors, internal constructor, registration and name
// lookup; the allocation of object72_l; the zone-state compare and the box-corner
// distance test of the drawing hub; and, at the file's end, the magnified block copy and
// the record-pair sort that the world geometry's preparation calls.
//
// The image gives no frame handlers here: the registration and the destructor register the
// host frame handler. Return addresses are chosen inside each routine.
#include "guest/engine/actor_classes/class_symbol_lookup.h"
#include "guest/game/level_view_drawing/level_view_drawing.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);

namespace guest {
namespace {
using namespace level_view;

constexpr ClassRow kActor1960Row{kActor1960Class, kActorBaseParent, kRootClass, kActor1960Bytes, 0, 0x25aaf2,
                                 0x13d510, 0x13d440, 0, kSourceFile, 34};
constexpr DestructorRow kActor1960Destructor = GameDestructorRow(0x13d4c0, kActor1960Vtable, actor_base_destruct);
constexpr SymbolLookupRow kActor1960Lookup{0x13d5e0, 0x25abdc, kActor1960Class, 0x29b024, 8};

constexpr uint32_t kRibbonNameText = 0x25a9d4;
constexpr uint32_t kNameAddWithFlag = 2;  // find or add, with the name flag 0x4000000
constexpr ClassRef kObject72LClass{0x448c58, 0xe9400, 0xe6a70, 0, kEngineClassPackage};
constexpr uint32_t kErrorDeviceGlobal = 0x296194;

// ---- box corners ----

// The corners in the order they are tested, each a bit per axis (x 4, y 2, z 1) taking
// the box's maximum; the first five are summed in line as z, y, x, the rest by
// vector3_length_squared over their difference vector (whose calls return at these).
constexpr uint8_t kCornerOrder[8] = {0, 7, 1, 3, 5, 6, 4, 2};
constexpr uint32_t kInlineCorners = 5;
constexpr uint32_t kLengthSquaredReturns[3] = {0x13d8b5, 0x13d8f9, 0x13d93d};

// ---- record-pair sort ----

// Its frame: 31 ranges {first, last} from [esp], then the count of ranges still to do.
// Registers: esi = l and edi = h, the range worked on; ebx = i and ebp = j, the
// partition's two records. A record is 8 bytes {object, value}.
constexpr uint32_t kSortRanges = 31, kPendingCount = 8 * kSortRanges, kSortFrameBytes = kPendingCount + 4;
constexpr uint32_t kPairBytes = 8;
constexpr uint32_t kSelectionLimit = 8;  // ranges of up to 8 records are sorted by selection
constexpr uint32_t kSortRoutine = 0x143130;

// The sign of a - b, keyed on the pointed objects' i32 at +12, then at +16: each as the
// 32-bit difference, wrapped, read as signed.
int32_t ComparePairs(uint32_t a, uint32_t b) {
    const uint32_t object_a = Read32(a), object_b = Read32(b);
    const uint32_t primary = Read32(object_a + 12) - Read32(object_b + 12);
    if (primary != 0) return S32(primary);
    return S32(Read32(object_a + 16) - Read32(object_b + 16));
}
void SwapPairs(uint32_t a, uint32_t b) {
    for (uint32_t w = 0; w < kPairBytes; w += 4) {
        const uint32_t t = Read32(a + w);
        Write32(a + w, Read32(b + w));
        Write32(b + w, t);
    }
}
// Saves a range for later. The smaller part is always worked first, so the routine's own
// path never holds more than 31; only an entry at the push test brings a count of its
// own, and one that would write past the 31 ranges stops the program.
void PushRange(GuestContext* ctx, uint32_t first, uint32_t last) {
    const uint32_t pending = Read32(ctx->esp + kPendingCount);
    if (pending >= kSortRanges) FailGuestState(ctx, kSortRoutine, "the pair sort's range stack is full");
    Write32(ctx->esp + kPairBytes * pending, first);
    Write32(ctx->esp + kPairBytes * pending + 4, last);
    Write32(ctx->esp + kPendingCount, pending + 1);
}

// eax = the first record, ecx = the count (signed; below 2 nothing is done). Entry 1 is
// the test that pushes the right part, the left part being the smaller: the frame as
// above, esi = l, edi = h, ebx = i, ebp = j (the pivot already in place at j).
void SortRecordPairsBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto push_right_test;
    if (S32(ctx->ecx) < 2) return Ret(ctx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kSortFrameBytes;
    for (uint32_t w = 0; w < kSortFrameBytes; w += 4) Write32(ctx->esp + w, 0);
    ctx->esi = ctx->eax;
    ctx->edi = ctx->eax + kPairBytes * (ctx->ecx - 1);
    for (;;) {
        // The range [esi, edi]: its record count in eax.
        ctx->eax = (ctx->edi - ctx->esi) / kPairBytes + 1;
        if (ctx->eax <= kSelectionLimit) {
            // Selection: the first of the greatest records goes to the end, and the range
            // shrinks by one, until one record is left.
            while (ctx->esi < ctx->edi) {
                ctx->eax = ctx->esi;
                for (ctx->ecx = ctx->esi + kPairBytes; ctx->ecx <= ctx->edi; ctx->ecx += kPairBytes) {
                    if (ComparePairs(ctx->ecx, ctx->eax) > 0) ctx->eax = ctx->ecx;
                    YieldCheck(ctx);
                }
                SwapPairs(ctx->eax, ctx->edi);
                ctx->edi -= kPairBytes;
                YieldCheck(ctx);
            }
            goto next_range;
        }
        // The middle record becomes the pivot at l; i moves up past records not above it,
        // j down past records not below it, and they swap until they cross.
        SwapPairs(ctx->esi + kPairBytes * (ctx->eax / 2), ctx->esi);
        ctx->ebx = ctx->esi;
        ctx->ebp = ctx->edi + kPairBytes;
        for (;;) {
            do {
                ctx->ebx += kPairBytes;
            } while (ctx->ebx <= ctx->edi && ComparePairs(ctx->ebx, ctx->esi) <= 0);
            do {
                ctx->ebp -= kPairBytes;
            } while (ctx->ebp > ctx->esi && ComparePairs(ctx->ebp, ctx->esi) >= 0);
            if (ctx->ebp < ctx->ebx) break;
            SwapPairs(ctx->ebx, ctx->ebp);
            YieldCheck(ctx);
        }
        SwapPairs(ctx->esi, ctx->ebp);
        // The smaller of [l, j - 8] and [i, h] is worked next, the other saved when it
        // holds two records or more.
        if (S32(ctx->ebp - kPairBytes - ctx->esi) >= S32(ctx->edi - ctx->ebx)) {
            if (ctx->esi + kPairBytes < ctx->ebp) PushRange(ctx, ctx->esi, ctx->ebp - kPairBytes);
            if (ctx->ebx < ctx->edi) {
                ctx->esi = ctx->ebx;
                YieldCheck(ctx);
                continue;
            }
        } else {
        push_right_test:
            if (ctx->ebx < ctx->edi) PushRange(ctx, ctx->ebx, ctx->edi);
            if (ctx->esi + kPairBytes < ctx->ebp) {
                ctx->edi = ctx->ebp - kPairBytes;
                YieldCheck(ctx);
                continue;
            }
        }
    next_range:
        ctx->eax = Read32(ctx->esp + kPendingCount);
        if (ctx->eax == 0) break;
        ctx->eax -= 1;
        Write32(ctx->esp + kPendingCount, ctx->eax);
        ctx->esi = Read32(ctx->esp + kPairBytes * ctx->eax);
        ctx->edi = Read32(ctx->esp + kPairBytes * ctx->eax + 4);
        YieldCheck(ctx);
    }
    ctx->esp += kSortFrameBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}

// ---- magnified block copy ----

// The smallest shift that makes a positive size at least 8 (0 for 8 and more).
uint32_t MagnifyShift(uint32_t size) {
    if (S32(size) >= 8) return 0;
    uint32_t shift = 1;
    while (S32(Shl<uint32_t>(size, shift)) < 8) ++shift;
    return shift;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x13d330, class_link_actor1960) { ClassLinkInline(ctx, kActor1960Row); }

// The class's static constructor: the name of its text (added, with the name flag) into
// 0x449b00; eax = the name index.
GUEST_FUNCTION(0x13d440, actor1960_static_construct) {
    Push(ctx, ctx->ecx);  // the name slot
    CallThiscall(ctx, 0x13d455, name_find_or_add, ctx->esp, kRibbonNameText, kNameAddWithFlag);
    ctx->eax = Read32(ctx->esp);
    Write32(kActor1960NameGlobal, ctx->eax);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// this-call: the vtable, the conditional destroy, then the actor base's destructor.
GUEST_FUNCTION(0x13d4c0, actor1960_destroy) { ObjectDestroyBody(ctx, kActor1960Destructor, 0); }
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x13d490, actor1960_delete) {
    ObjectDeleteBody(ctx, GameDeletingRow(0x13d490, kActor1960Bytes, actor1960_destroy));
}

// cdecl (memory or 0): an object with the empty array at +928 and the class's vtable.
GUEST_FUNCTION(0x13d510, actor1960_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x13d510, kActor1960Vtable, object_base_construct, true>);
}
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x13d520, class_register_actor1960) { ClassRegisterInline(ctx, kActor1960Row); }

// cdecl (wide text), plain ret: the class record for the class's own name, the address
// of the value word of the first table entry with that text, or 0.
GUEST_FUNCTION(0x13d5e0, actor1960_name_lookup) { SymbolLookupBody(ctx, kActor1960Lookup, LookupFrom::kEntry); }

// cdecl (unread, outer, name index, object flags): eax = the object72_l of that outer and
// name, found or made (its class registered and linked on first use); problems are
// reported on the error device.
GUEST_FUNCTION(0x13d670, object72_l_allocate) {
    ClassGetInline(ctx, kObject72LClass, 0x13d686, 0x13d692);
    CallCdecl(ctx, 0x13d6b5, object_allocate, ctx->eax, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), 0u,
              Read32(kErrorDeviceGlobal), 0u);
    return Ret(ctx);
}

// this-call on the view zone: eax = 1 when its values differ from those last applied
// (zone flags 0x1000 and 0x2000 against bits 0 and 1, the word, then the three floats,
// a NaN never equal), else 0.
GUEST_FUNCTION(0x13d6c0, zone_state_differs) {
    const uint32_t zone = ctx->ecx;
    const uint32_t flags = Read32(kAppliedZoneFlags) ^ (Read32(zone + kZoneFlags) >> 12);
    ctx->eax = 1;
    if ((flags & 1) != 0) return Ret(ctx);
    if ((flags & 2) != 0) return Ret(ctx);
    if (Read32(kAppliedZoneValue) != Read32(zone + kZoneValue)) return Ret(ctx);
    if (!(ReadF32(kAppliedZoneValueA) == ReadF32(zone + kZoneValueA))) return Ret(ctx);
    if (!(ReadF32(kAppliedZoneDistanceLimit) == ReadF32(zone + kZoneDistanceLimit))) return Ret(ctx);
    if (!(ReadF32(kAppliedZoneValueC) == ReadF32(zone + kZoneValueC))) return Ret(ctx);
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (x, y, z, radius, box {min f32x3, max f32x3}): eax = 1 as soon as a corner of
// the box lies within the radius of the point (d² <= r², r² kept as f32 in the radius's
// argument slot), else 0. Only the corners are tested.
GUEST_FUNCTION(0x13d740, box_corner_within_distance) {
    const uint32_t args = ctx->esp + 4, radius = args + 12;
    const double point[3] = {ReadF32(args), ReadF32(args + 4), ReadF32(args + 8)};
    const uint32_t box = Read32(args + 16);
    // tree-check f32-store-reloaded: r2 = radius x radius. The routine stores r2 back into its radius argument slot
    WriteF32(radius, static_cast<float>(static_cast<double>(ReadF32(radius)) * ReadF32(radius)));
    ctx->esp -= 12;  // the difference vector of the last three corners
    const uint32_t difference = ctx->esp;
    bool found = false;  // kept apart from eax, which the length call may leave changed
    for (uint32_t k = 0; k < 8 && !found; ++k) {
        double d[3];
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t side = (kCornerOrder[k] >> (2 - axis)) & 1;
            d[axis] = static_cast<double>(ReadF32(box + 12 * side + 4 * axis)) - point[axis];
        }
        double distance_squared;
        if (k < kInlineCorners) {
            distance_squared = d[2] * d[2] + d[1] * d[1] + d[0] * d[0];
        } else {
            for (uint32_t axis = 0; axis < 3; ++axis) WriteF32(difference + 4 * axis, static_cast<float>(d[axis]));
            CallThiscall(ctx, kLengthSquaredReturns[k - kInlineCorners], vector3_length_squared, difference);
            distance_squared = FpuPop(ctx);
        }
        if (distance_squared <= ReadF32(radius)) found = true;
        YieldCheck(ctx);
    }
    ctx->esp += 12;
    ctx->eax = found ? 1 : 0;
    return Ret(ctx);
}

// cdecl (destination, pitch in values, source, x, y, width W, height H): the W x H block
// of source values (rows W apart) into the destination from (x, y), each value doubled
// (wrapping) and repeated 2^sx times across, each row 2^sy times down, with the smallest
// shifts that make it at least 8 values wide and high. The image's callers give positive
// sizes; for a size of 0 or less no shift is found (the search would not end), and the
// routine returns without writing.
GUEST_FUNCTION(0x143040, dword_block_copy_magnified) {
    const uint32_t destination = Arg(ctx, 0), pitch = Arg(ctx, 1), source = Arg(ctx, 2), x = Arg(ctx, 3),
                   y = Arg(ctx, 4), width = Arg(ctx, 5), height = Arg(ctx, 6);
    if (S32(width) <= 0 || S32(height) <= 0) return Ret(ctx);
    const uint32_t across = Shl<uint32_t>(1u, MagnifyShift(width)), down = Shl<uint32_t>(1u, MagnifyShift(height));
    uint32_t row = destination + (pitch * y + x) * 4;
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t copy = 0; copy < down; ++copy) {
            uint32_t out = row;
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t value = Read32(source + 4 * (r * width + c));
                for (uint32_t k = 0; k < across; ++k, out += 4) Write32(out, value + value);
                YieldCheck(ctx);
            }
            row += pitch * 4;
        }
    }
    return Ret(ctx);
}

// eax = the first of n records {object, value}, ecx = n: the records in place in the
// order of their objects' +12, then +16 (the order of equal pairs is not kept).
GUEST_FUNCTION(0x143130, sort_record_pairs) { SortRecordPairsBody(ctx, 0); }
// The test that pushes the right part of a partition whose left part is the smaller.
GUEST_ENTRY(0x143261, sort_record_pairs_143261) { SortRecordPairsBody(ctx, 1); }
