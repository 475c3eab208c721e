// The level view drawing file's leaves, which the drawing pass calls for each view: the
// record sort and the drawing of the sorted actor table (blended farthest first after the
// occlusion queries, grouped by kind and material, or in table order, with the distance
// fade of kinds 2 and 11); the actor occlusion-query cache (one entry's query, the update
// of the cache item's blocks); the glow sprites of the cached actors with their flare
// chains; the texture pan of a zone surface element, the local dword array's destructor
// and the drawing of one element.
//
// Frames. The image gives no frame handlers or catch slots here. The actor table's guard
// and its nested one (around the emptying of the array at 0x44d2e4) are host guards with
// their name texts; the query update's exception frame guards only the one-time set-up of
// its time base, with no continuation: a host guard without a name. The table's two name
// funclets take the forms their description gives; its rethrows and the secondary entries,
// of which the image gives only the place, are untranslated entries.
//
// Rounding. Sums and products are x87 values (host doubles), also where a routine keeps
// them across a call (the fade's distance, the glow's projection, size and screen point);
// f32 only where the descriptions store or push them (the elapsed time, the fade values,
// the vectors handed to the vector routines, the flare size, each pushed argument). Calls
// push return addresses chosen inside each routine, in the order of its calls; the glow
// routine's calls of the flare chain and the main sprite lie after its secondary entry
// 0x13f8fe, the element drawing's last three after 0x14000f.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/game/level_view_drawing/level_view_drawing.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x2de20, matrix4_from_rows);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x63ee0, lazy_byte_array_destroy);
GUEST_EXTERN(0x94590, plane_from_vector);
GUEST_EXTERN(0xa3ea0, level_find_actor_index);
GUEST_EXTERN(0x13df80, actor_draw_record_sort);   // defined below
GUEST_EXTERN(0x13e110, actor_query_entry_issue);  // defined below
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
using namespace level_view;

constexpr uint32_t kOne = 0x22f1d4;             // f32: the fade's and the pan's one, the glows' near limit and white
constexpr uint32_t kOneWord = 0x3F800000;       // 1.0 pushed as an immediate
constexpr uint32_t kAllocatorGlobal = 0x2961a0;

double F(uint32_t a) { return ReadF32(a); }
float F32(double v) { return static_cast<float>(v); }
// The block index: the image keeps it in -1 .. 7. Any other value would place a block
// outside the item; it is taken as -1 (no block read, the next one 0).
int32_t CurrentQuerySlot() {
    const int32_t slot = S32(Read32(kQuerySlot));
    return slot >= -1 && slot < S32(kQueryBlocks) ? slot : -1;
}

// ---- the sorted actor table ----

// Actor fields of the table's drawing.
constexpr uint32_t kActorFlags = 392, kDrawKind = 756, kStyle = 757, kMaterialObject = 776, kFadeDistance = 856,
                   kFadeFraction = 892, kFadeAlways = 896, kColour = 908, kAlpha = 911, kSubObject = 1076;
constexpr uint32_t kWorldFadeScale = 0x2000000;     // actor flag: the fade distance times the world's factor
constexpr uint32_t kWorldFadeFactor = 1676;         // f32 of the level's world actor
constexpr uint32_t kFadedStyle = 5;
constexpr uint32_t kFadeDistanceLimit = 0x2311d0;   // f64
constexpr uint32_t kFadeFractionLimit = 0x2456ec;   // f32
constexpr uint32_t kSolidQueryBase = 0x29b044, kBlendedQueryBase = 0x29b048;
constexpr uint32_t kGroupingSwitch = 332;           // the drawing object's word: group the solid pass
constexpr uint32_t kDrawSlot = 31;                  // the drawing object's actor draw (frame, actor, 1, 0)
constexpr uint32_t kSubBegin = 22, kSubNext = 25, kSubDone = 26, kSubActor = 27, kSubEnd = 23, kSubCursor = 44;
constexpr uint32_t kFlushedArray = 0x44d2e4;        // DynArray of dwords the blended pass empties
constexpr uint32_t kRecordTag = 0x2295b8;
constexpr uint32_t kTableGuardName = 0x25acd0, kFlushGuardName = 0x25ad3c;
constexpr uint32_t kAssertExpression = 0x25ad00, kAssertFile = 0x25ad10, kValueLine = 912;

// ActorDrawRecord {actor, i32 key}; the sort's explicit stack of ranges {first, last}.
constexpr uint32_t kRecordBytes = 8, kRecordKey = 4;
constexpr uint32_t kSortRanges = 32, kSelectionLimit = 8;

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }
// The sign of key(a) - key(b), the difference wrapping at 32 bits.
int32_t KeyDifference(uint32_t a, uint32_t b) { return S32(Read32(a + kRecordKey) - Read32(b + kRecordKey)); }
void SwapRecords(uint32_t a, uint32_t b) {
    for (uint32_t w = 0; w < kRecordBytes; w += 4) {
        const uint32_t t = Read32(a + w);
        Write32(a + w, Read32(b + w));
        Write32(b + w, t);
    }
}
// Range `pending` of the sort's stack := {first, last}; one more saved.
void SaveRange(uint32_t ranges, uint32_t& pending, uint32_t first, uint32_t last) {
    Write32(ranges + kRecordBytes * pending, first);
    Write32(ranges + kRecordBytes * pending + 4, last);
    ++pending;
}
uint32_t ActorOf(uint32_t frame, uint32_t number) {
    return Read32(Read32(Read32(frame + kFrameLevel) + kLevelActors) + 4 * number);
}

// The return addresses of one order's draws: the sub-object walk, and the fade.
struct SubObjectSites {
    uint32_t plain, begin, next, done, actor, draw, end;
};
struct FadeSites {
    uint32_t plain, root, cast, toint, draw;
};

void DrawPlain(GuestContext* ctx, uint32_t self, uint32_t frame, uint32_t actor, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(self, kDrawSlot), self, frame, actor, 1u, 0u);
}

// Kinds 1 and 8 in the blended and the table order: the actors the sub-object yields, each
// drawn as a plain actor, between its slots 22 and 23; without one the actor itself.
void DrawSubObject(GuestContext* ctx, uint32_t self, uint32_t frame, uint32_t actor, const SubObjectSites& at) {
    const uint32_t sub = Read32(actor + kSubObject);
    if (sub == 0) return DrawPlain(ctx, self, frame, actor, at.plain);
    CallThiscall(ctx, at.begin, VirtualTarget(sub, kSubBegin), sub, frame);
    Write32(sub + kSubCursor, 0);
    for (;;) {
        CallThiscall(ctx, at.next, VirtualTarget(sub, kSubNext), sub);
        CallThiscall(ctx, at.done, VirtualTarget(sub, kSubDone), sub);
        if (ctx->eax != 0) break;
        CallThiscall(ctx, at.actor, VirtualTarget(sub, kSubActor), sub);
        DrawPlain(ctx, self, frame, ctx->eax, at.draw);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, at.end, VirtualTarget(sub, kSubEnd), sub);
}

// The distance fade, with the squared distance as its f32 word: beyond R x (1 - fraction)
// the alpha byte is scaled by (R - dist) / (fraction x R) and the style byte is 5 for the
// one draw; both bytes' words are restored after it.
void FadeDraw(GuestContext* ctx, uint32_t self, uint32_t frame, uint32_t actor, uint32_t squared,
              const FadeSites& at) {
    CallCdecl(ctx, at.root, math_sqrt, squared);
    // dist is the square root as math_sqrt leaves it: the description stores it nowhere.
    const double distance = FpuPop(ctx);
    const uint32_t style = Read8(actor + kStyle), colour = Read32(actor + kColour);
    double radius = F(actor + kFadeDistance);
    if ((Read32(actor + kActorFlags) & kWorldFadeScale) != 0) {
        CallThiscall(ctx, at.cast, checked_member_cast, Read32(frame + kFrameLevel));
        radius = F(ctx->eax + kWorldFadeFactor) * radius;
    }
    const double fraction = F(actor + kFadeFraction);
    if (fraction > F(kFadeFractionLimit) && radius * (F(kOne) - fraction) < distance) {
        FpuPush(ctx, Read8(actor + kAlpha) * ((radius - distance) / (fraction * radius)));
        Call(ctx, at.toint, crt_ftol);
        Write8(actor + kAlpha, ctx->eax);
        Write8(actor + kStyle, kFadedStyle);
    }
    DrawPlain(ctx, self, frame, actor, at.draw);
    Write32(actor + kColour, colour);
    Write8(actor + kStyle, style);
}
// Kinds 2 and 11: faded when bit 0 of +896 says so or the fade distance is above the limit
// (an unordered compare is not above), else drawn plain.
void FadeCheck(GuestContext* ctx, uint32_t self, uint32_t frame, uint32_t actor, uint32_t squared,
               const FadeSites& at) {
    if ((Read8(actor + kFadeAlways) & 1) != 0 || F(actor + kFadeDistance) > ReadF64(kFadeDistanceLimit))
        return FadeDraw(ctx, self, frame, actor, squared, at);
    DrawPlain(ctx, self, frame, actor, at.plain);
}

constexpr SubObjectSites kBlendedSub{0x13eb58, 0x13eb6a, 0x13eb7d, 0x13eb86, 0x13eb91, 0x13eba6, 0x13ebb7};
constexpr FadeSites kBlendedFade{0x13ebe9, 0x13ec0c, 0x13ec3e, 0x13ec9b, 0x13ecc1};
constexpr SubObjectSites kTableSub{0x13f0fc, 0x13f10e, 0x13f121, 0x13f12a, 0x13f135, 0x13f14a, 0x13f15b};
constexpr FadeSites kTableFade{0x13f18d, 0x13f1b0, 0x13f1e2, 0x13f1ff, 0x13f21d};
constexpr FadeSites kGroupedFade{0x13ef50, 0x13ef87, 0x13efb9, 0x13f016, 0x13f03c};

// Blended: the queried entries read (0 drops the entry), the table compacted and bubble
// sorted farthest first (equal keys keep their order), each entry drawn by kind (11 is
// not faded here); then, in the nested guard, the array at 0x44d2e4 emptied to its count
// as capacity and given one 0 when the table is not empty.
void DrawBlended(GuestContext* ctx, uint32_t self, uint32_t frame) {
    const uint32_t device = Read32(Read32(frame + kFrameViewport) + kViewportDevice);
    for (uint32_t i = 0; S32(i) < S32(Read32(kSortCount)); ++i) {
        const uint32_t value = Read32(kSortValues + 4 * i);
        if (S32(value) < 0) {
            Write32(kSortValues + 4 * i, 0u - value);
        } else {
            CallThiscall(ctx, 0x13eaa6, VirtualTarget(device, kDeviceQueryResult), device,
                         i + Read32(kBlendedQueryBase));
            if (ctx->eax == 0) Write32(kSortValues + 4 * i, 0xFFFFFFFFu);
        }
        YieldCheck(ctx);
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; S32(i) < S32(Read32(kSortCount)); ++i) {
        if (Read32(kSortValues + 4 * i) != 0xFFFFFFFFu) {
            Write32(kSortKeys + 4 * kept, Read32(kSortKeys + 4 * i));
            Write32(kSortValues + 4 * kept, Read32(kSortValues + 4 * i));
            ++kept;
        }
        YieldCheck(ctx);
    }
    Write32(kSortCount, kept);
    for (uint32_t pass = 0; pass < kept; ++pass) {
        bool swapped = false;
        for (uint32_t i = 0; i + 1 < kept; ++i) {
            const uint32_t a = 4 * i, b = a + 4;
            if (ReadF32(kSortKeys + a) < ReadF32(kSortKeys + b)) {
                for (uint32_t table : {kSortKeys, kSortValues}) {
                    const uint32_t t = Read32(table + a);
                    Write32(table + a, Read32(table + b));
                    Write32(table + b, t);
                }
                swapped = true;
            }
            YieldCheck(ctx);
        }
        if (!swapped) break;
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; S32(i) < S32(Read32(kSortCount)); ++i) {
        const uint32_t actor = ActorOf(frame, Read32(kSortValues + 4 * i));
        switch (Read8(actor + kDrawKind)) {
            case 1:
            case 8: DrawSubObject(ctx, self, frame, actor, kBlendedSub); break;
            case 2: FadeCheck(ctx, self, frame, actor, Read32(kSortKeys + 4 * i), kBlendedFade); break;
            case 11:
            case 13: DrawPlain(ctx, self, frame, actor, 0x13ecf4); break;
            default: break;
        }
        YieldCheck(ctx);
    }
    HostGuardEnter(ctx, kFlushGuardName);
    Write32(kFlushedArray + 8, Read32(kFlushedArray + 4));
    Write32(kFlushedArray + 4, 0);
    Push(ctx, 4);
    ctx->ecx = kFlushedArray;
    Call(ctx, 0x13ed3c, dyn_array_realloc);
    if (Read32(kSortCount) != 0) {
        const uint32_t index = Read32(kFlushedArray + 4);
        Write32(kFlushedArray + 4, index + 1);
        if (S32(index + 1) > S32(Read32(kFlushedArray + 8))) {
            Write32(kFlushedArray + 8, GrownMax(index + 1));
            Push(ctx, 4);
            ctx->ecx = kFlushedArray;
            Call(ctx, 0x13ed72, dyn_array_realloc);
        }
        Write32(Read32(kFlushedArray) + 4 * index, 0);
    }
    HostGuardLeave(ctx);
}

// The squared distance (its f32 word) of the table entry that gave the record of `actor`:
// the first entry, its value already made the actor number, whose actor that is. A record
// keeps only the actor and its key; the table entries keep their order through the sort.
// The entries of values that were 0 or more (now 0 or less) gave no drawn record and are
// passed over, so no actor is read from before the array.
uint32_t TableDistanceOf(uint32_t frame, uint32_t actor) {
    for (uint32_t i = 0; S32(i) < S32(Read32(kSortCount)); ++i) {
        const uint32_t number = Read32(kSortValues + 4 * i);
        if (S32(number) > 0 && ActorOf(frame, number) == actor) return Read32(kSortKeys + 4 * i);
    }
    return 0;  // not reached while the draws leave the actor array alone: distance 0, no fade
}

// Grouped: a block of records {actor, key by kind and material}, sorted, drawn (kinds 1,
// 8 and 13 plain, 2 and 11 with the fade), freed.
void DrawGrouped(GuestContext* ctx, uint32_t self, uint32_t frame) {
    const uint32_t count = Read32(kSortCount);
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x13ee0e, VirtualTarget(ctx->ecx, 0), ctx->ecx, count * kRecordBytes, kRecordTag);
    const uint32_t records = ctx->eax;
    // The guest would write the records at the bottom of guest memory.
    if (records == 0 && S32(count) > 0) FailGuestState(ctx, 0x13ee0e, "no memory for the grouped records");
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        const uint32_t value = Read32(kSortValues + 4 * i);
        // The drawing pass keys every actor negated; a value of 0 or more only reports. Its
        // record, like that of an actor of a kind that is not drawn (the image leaves those
        // records as the allocator gave them), is {0, 0}, which draws nothing.
        if (S32(value) >= 0) CallCdecl(ctx, 0x13ee5f, guest_assert_fail, kAssertExpression, kAssertFile, kValueLine);
        Write32(kSortValues + 4 * i, 0u - value);
        uint32_t actor = 0, key = 0;
        if (S32(value) < 0) {
            const uint32_t a = ActorOf(frame, 0u - value);
            switch (Read8(a + kDrawKind)) {
                case 13: actor = a, key = 0xFFFFFFFEu; break;
                case 1:
                case 8: actor = a, key = 0xFFFFFFFFu; break;
                case 2: actor = a, key = 0; break;
                case 11: actor = a, key = Read32(Read32(a + kMaterialObject) + 84); break;
                default: break;
            }
        }
        // tree-check allocation-unchecked: a block of 0 stopped above when there is a record to write
        Write32(records + kRecordBytes * i, actor);
        // tree-check allocation-unchecked: a block of 0 stopped above when there is a record to write
        Write32(records + kRecordBytes * i + kRecordKey, key);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x13eee3, actor_draw_record_sort, records, count);
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        const uint32_t actor = Read32(records + kRecordBytes * i);
        if (actor != 0) {
            switch (Read8(actor + kDrawKind)) {
                case 1:
                case 8:
                case 13: DrawPlain(ctx, self, frame, actor, 0x13ef3b); break;
                case 2:
                case 11: FadeCheck(ctx, self, frame, actor, TableDistanceOf(frame, actor), kGroupedFade); break;
                default: break;
            }
        }
        YieldCheck(ctx);
    }
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x13f06e, VirtualTarget(ctx->ecx, 2), ctx->ecx, records);
}

// Table order: a queried entry whose result is 0 is skipped; the others drawn by kind.
void DrawInTableOrder(GuestContext* ctx, uint32_t self, uint32_t frame) {
    const uint32_t device = Read32(Read32(frame + kFrameViewport) + kViewportDevice);
    for (uint32_t i = 0; S32(i) < S32(Read32(kSortCount)); ++i) {
        uint32_t value = Read32(kSortValues + 4 * i);
        if (S32(value) < 0) {
            value = 0u - value;
            Write32(kSortValues + 4 * i, value);
        } else {
            CallThiscall(ctx, 0x13f0c5, VirtualTarget(device, kDeviceQueryResult), device,
                         i + Read32(kSolidQueryBase));
            if (ctx->eax == 0) {
                YieldCheck(ctx);
                continue;
            }
        }
        const uint32_t actor = ActorOf(frame, value);
        switch (Read8(actor + kDrawKind)) {
            case 1:
            case 8: DrawSubObject(ctx, self, frame, actor, kTableSub); break;
            case 2:
            case 11: FadeCheck(ctx, self, frame, actor, Read32(kSortKeys + 4 * i), kTableFade); break;
            case 13: DrawPlain(ctx, self, frame, actor, 0x13f236); break;
            default: break;
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// ---- the record sort and the table ----

// cdecl (records, count), no result: the 8-byte records {actor, key} in place in the order
// of their keys, a key below another when the wrapping difference is negative (the order of
// equal keys is not kept). Ranges of up to 8 records are sorted by selection; a larger one
// is partitioned about its middle record, the larger part saved on the frame's stack of 32
// ranges (the smaller is worked first, so no more than 31 are ever saved) and the smaller
// sorted next.
GUEST_FUNCTION(0x13df80, actor_draw_record_sort) {
    const uint32_t records = Arg(ctx, 0);
    const int32_t count = S32(Arg(ctx, 1));
    if (count < 2) return Ret(ctx);
    ctx->esp -= kRecordBytes * kSortRanges;
    const uint32_t ranges = ctx->esp;
    uint32_t pending = 0;
    // tree-check signed-arithmetic-overflow: count is at least 2 here
    SaveRange(ranges, pending, records, records + kRecordBytes * static_cast<uint32_t>(count - 1));
    while (pending != 0) {
        --pending;
        uint32_t first = Read32(ranges + kRecordBytes * pending), last = Read32(ranges + kRecordBytes * pending + 4);
        for (;;) {
            const uint32_t n = (last - first) / kRecordBytes + 1;
            if (n <= kSelectionLimit) {
                // The first of the greatest keys to the end, the range one shorter, until one is left.
                while (last > first) {
                    uint32_t greatest = first;
                    for (uint32_t c = first + kRecordBytes; c <= last; c += kRecordBytes) {
                        if (KeyDifference(c, greatest) > 0) greatest = c;
                        YieldCheck(ctx);
                    }
                    SwapRecords(greatest, last);
                    last -= kRecordBytes;
                    YieldCheck(ctx);
                }
                break;
            }
            // The middle record becomes the pivot at first; the candidate moves up past keys
            // not above it, j down past keys not below it, and they swap until they cross.
            SwapRecords(first + kRecordBytes * (n / 2), first);
            uint32_t i = first, j = last + kRecordBytes, c = 0;
            for (;;) {
                c = i + kRecordBytes;
                while (c <= last && KeyDifference(c, first) <= 0) {
                    i = c;
                    c = i + kRecordBytes;
                    YieldCheck(ctx);
                }
                j -= kRecordBytes;
                while (j > first && KeyDifference(j, first) >= 0) {
                    j -= kRecordBytes;
                    YieldCheck(ctx);
                }
                if (c > j) break;
                SwapRecords(c, j);
                i = c;
                YieldCheck(ctx);
            }
            SwapRecords(first, j);
            // The parts [first, j - 1] and [c, last]: the larger (the left on a tie) saved
            // when it holds two records or more, the smaller worked next when it does.
            const uint32_t left = (j - first) / kRecordBytes, right = (last + kRecordBytes - c) / kRecordBytes;
            const bool left_larger = left >= right;
            const uint32_t larger = left_larger ? left : right, smaller = left_larger ? right : left;
            if (larger >= 2) {
                if (left_larger) {
                    SaveRange(ranges, pending, first, j - kRecordBytes);
                } else {
                    SaveRange(ranges, pending, c, last);
                }
            }
            if (smaller < 2) break;
            if (left_larger) {
                first = c;
            } else {
                last = j - kRecordBytes;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->esp += kRecordBytes * kSortRanges;
    return Ret(ctx);
}

// this-call on the drawing object (frame, pass flag), ret 8: the sort table's entries
// drawn through the object's slot 31 in the order of the pass (blended farthest first,
// the solid pass grouped when the object's +332 says so, else in table order); every
// entry drawn is left holding its actor number. Under its guard, named 0x25acd0.
GUEST_FUNCTION(0x13ea20, view_frame_draw_actor_table) {
    const uint32_t self = ctx->ecx, frame = Arg(ctx, 0), blended = Arg(ctx, 1);
    HostGuardEnter(ctx, kTableGuardName);
    if (blended != 0) {
        DrawBlended(ctx, self, frame);
    } else if (Read32(self + kGroupingSwitch) != 0) {
        DrawGrouped(ctx, self, frame);
    } else {
        DrawInTableOrder(ctx, self, frame);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
// The nested scope's funclets and the routine's own; the host guards stand in for their
// frames, and nothing reaches them from the routine. The rethrows' catch and throw slots
// are not given: they stay untranslated. The routine's name funclet is the plain form; the
// nested one pushes its own name and runs the routine's tail, whose calls return there.
GUEST_UNTRANSLATED_ENTRY(0x13ed94, view_frame_draw_actor_table_rethrow_funclet_13ed94);
GUEST_FUNCTION(0x13eda8, view_frame_draw_actor_table_unwind_funclet_13eda8) {
    GuardUnwindInSharedTail(ctx, 0x13f254, guest::kFlushGuardName, error_history_append_unwind, guest_cxx_throw);
}
GUEST_UNTRANSLATED_ENTRY(0x13f240, view_frame_draw_actor_table_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13f254, view_frame_draw_actor_table_unwind_funclet, guest::kTableGuardName);

// ---- the actor query cache ----

namespace guest {
namespace {
// Actor fields of the queries and glows.
constexpr uint32_t kQueryFlags = 392, kActorLocation = 620, kSpriteTexture = 768, kSpriteSize = 824,
                   kActorZoneByte = 548, kHue = 1003, kWhiteness = 1004, kGlowFlags = 1012;
constexpr uint32_t kGlowQueried = 4, kGlowFlares = 8;  // bits of +1012
// The query box {minimum f32x3, maximum f32x3, u8 valid}, its colour word, its half size.
constexpr uint32_t kQueryBoxBytes = 28, kQueryBoxColour = 0xFF0000FF, kQueryBoxHalfSize = 0x22f338;
constexpr uint32_t kFadeFloor = 0x22a038;       // f32: an entry whose fade falls below it is freed
constexpr uint32_t kTimeScale = 0x23e8b0;       // f64
constexpr uint32_t kPreviousTime = 0x44d610;    // f64, set once bit 0 of 0x44d618 is
constexpr uint32_t kTimeBaseSet = 0x44d618;
constexpr uint32_t kZoneActorLists = 0x4753f4;  // list heads by zone number (0: none); nodes {+12 actor, +16 next}

struct CacheSites {
    uint32_t get, create;
};
// The query cache item locked: eax = its data, the item record's address at `record`; a new
// item gets every entry's actor word 0. Item 39 is also the view tree pass's sprite table of
// 384 bytes, and the one made first decides its size: a block that ends less than 4,096
// bytes past the data is unlocked again, and a creation that gives 0 leaves nothing to
// clear; eax = 0 then, and the view is skipped.
uint32_t LockQueryCache(GuestContext* ctx, uint32_t record, const CacheSites& at) {
    CallThiscall(ctx, at.get, mem_cache_get, kMemCache, kQueryItemId, 0u, record, kQueryItemAlignment);
    if (ctx->eax != 0) {
        const uint32_t item = Read32(record);
        const uint32_t end = Read32(Read32(item + kCacheItemNext) + kCacheItemStart);
        if (S32(end - ctx->eax) < S32(kQueryItemBytes)) {
            Write32(item + kCacheItemCost, Read32(item + kCacheItemCost) - kCacheLock);
            ctx->eax = 0;
        }
        return ctx->eax;
    }
    CallThiscall(ctx, at.create, mem_cache_create_item, kMemCache, kQueryItemId, 0u, record, kQueryItemBytes,
                 kQueryItemAlignment, 0u);
    for (uint32_t e = 0; ctx->eax != 0 && e < kQueryBlocks * kQueryBlockEntries; ++e) {
        Write32(ctx->eax + kQueryEntryBytes * e + kQueryEntryActor, 0);
        YieldCheck(ctx);
    }
    return ctx->eax;
}
void UnlockQueryCache(uint32_t record) {
    const uint32_t item = Read32(record);
    Write32(item + kCacheItemCost, Read32(item + kCacheItemCost) - kCacheLock);
}
// The view's gates of the queries and the glows: a view zone, a zone object, a device that
// runs queries, and a frame that allows them.
bool QueriesRun(uint32_t frame) {
    const uint32_t viewport = Read32(frame + kFrameViewport), view_actor = Read32(viewport + kViewportActor);
    return S32(Read32(view_actor + kActorZoneNumber)) != -1 && Read32(view_actor + kActorZoneObject) != 0 &&
           Read32(Read32(viewport + kViewportDevice) + kDeviceQueriesOn) != 0 && Read32(frame + kFrameNoQueries) == 0;
}

// eax = the actor, ebx = the cursor; the query routine's arguments (frame, block, elapsed
// time, slot), removed here.
void IssueQuery(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t cursor, uint32_t frame,
                uint32_t block, float elapsed, uint32_t slot) {
    ctx->eax = actor;
    ctx->ebx = cursor;
    CallCdecl(ctx, return_address, actor_query_entry_issue, frame, block, F32Word(elapsed), slot);
}
}  // namespace
}  // namespace guest

// eax = the actor A, ebx = the address of the i32 free-entry cursor; stack (frame, block,
// a word that is not read, slot S); plain ret. An actor that glows (bit 2 of +1012), has a
// sprite and is not excluded (bit 0 of +392) keeps its entry in the block, or takes the
// first free one from the cursor on with its level index and fade 0 (none free: no query);
// its box query is then issued under number S x 32 + k + 3800 and the entry's slot is S.
GUEST_FUNCTION(0x13e110, actor_query_entry_issue) {
    const uint32_t actor = ctx->eax, cursor = ctx->ebx;
    const uint32_t frame = Arg(ctx, 0), block = Arg(ctx, 1), slot = Arg(ctx, 3);
    if ((Read8(actor + kGlowFlags) & kGlowQueried) == 0 || Read32(actor + kSpriteTexture) == 0 ||
        (Read8(actor + kQueryFlags) & 1) != 0)
        return Ret(ctx);
    uint32_t k = 0;
    while (k < kQueryBlockEntries && Read32(block + kQueryEntryBytes * k + kQueryEntryActor) != actor) {
        ++k;
        YieldCheck(ctx);
    }
    if (k == kQueryBlockEntries) {
        while (S32(Read32(cursor)) < S32(kQueryBlockEntries) &&
               Read32(block + kQueryEntryBytes * Read32(cursor) + kQueryEntryActor) != 0) {
            Write32(cursor, Read32(cursor) + 1);
            YieldCheck(ctx);
        }
        k = Read32(cursor);
        if (S32(k) >= S32(kQueryBlockEntries)) return Ret(ctx);
        CallThiscall(ctx, 0x13e1c0, level_find_actor_index, Read32(actor + kActorLevel), actor);
        const uint32_t entry = block + kQueryEntryBytes * k;
        Write32(entry + kQueryEntryActor, actor);
        Write32(entry + kQueryEntryIndex, ctx->eax);
        Write32(entry + kQueryEntryFade, 0);
    }
    ctx->esp -= kQueryBoxBytes;
    const uint32_t box = ctx->esp;
    const double half = F(kQueryBoxHalfSize);
    for (uint32_t c = 0; c < 12; c += 4) {
        WriteF32(box + c, F32(F(actor + kActorLocation + c) - half));
        WriteF32(box + 12 + c, F32(F(actor + kActorLocation + c) + half));
    }
    Write8(box + 24, 1);
    const uint32_t device = Read32(Read32(frame + kFrameViewport) + kViewportDevice);
    CallThiscall(ctx, 0x13e237, VirtualTarget(device, kDeviceQueryOpen), device);
    CallThiscall(ctx, 0x13e24c, VirtualTarget(device, kDeviceQueryBox), device, frame, box, kQueryBoxColour);
    CallThiscall(ctx, 0x13e25f, VirtualTarget(device, kDeviceQueryClose), device,
                 slot * kQueryBlockEntries + k + kQueryNumberBase);
    Write32(block + kQueryEntryBytes * k + kQueryEntrySlot, slot);
    ctx->esp += kQueryBoxBytes;
    return Ret(ctx);
}

// this-call (frame, a word that is not read), ret 8; ecx is not read. For a view that runs
// queries: the results of the current slot's queries read, each entry's fade raised while
// visible (to 1.0 at most) or lowered by the elapsed time (freed below the floor); the
// block copied to the next slot's, where the view zone's actors (its slots in the model,
// then its list at 0x4753f4) get new queries.
GUEST_FUNCTION(0x13f270, view_frame_update_actor_queries) {
    const uint32_t frame = Arg(ctx, 0);
    if (!QueriesRun(frame)) return Ret(ctx, 8);
    const uint32_t viewport = Read32(frame + kFrameViewport), view_actor = Read32(viewport + kViewportActor),
                   device = Read32(viewport + kViewportDevice);
    Push(ctx, ctx->ebx);
    ctx->esp -= 8;  // the item record, the cursor
    const uint32_t record = ctx->esp, cursor = ctx->esp + 4;
    const uint32_t data = LockQueryCache(ctx, record, {0x13f2f0, 0x13f31a});
    if (data != 0) {
        // The time base's one-time set-up, its flag set first, under the routine's only
        // exception frame, which names nothing.
        if ((Read8(kTimeBaseSet) & 1) == 0) {
            Write8(kTimeBaseSet, Read8(kTimeBaseSet) | 1);
            HostGuardEnter(ctx, 0);
            Call(ctx, 0x13f377, time_seconds);
            FstpF64(ctx, kPreviousTime);
            HostGuardLeave(ctx);
        }
        Call(ctx, 0x13f38d, time_seconds);
        const double now = FpuPop(ctx);
        // tree-check f32-rounding-unstored: dt := (f32) ((time_seconds - 0x44d610) x f64 0x23e8b0), the f32 every later step reads
        const float elapsed = F32((now - ReadF64(kPreviousTime)) * ReadF64(kTimeScale));
        Call(ctx, 0x13f3a5, time_seconds);
        FstpF64(ctx, kPreviousTime);

        const int32_t current = CurrentQuerySlot();
        const uint32_t next = static_cast<uint32_t>((current + 1) % S32(kQueryBlocks));
        const uint32_t next_block = data + kQueryBlockBytes * next;
        if (current >= 0) {
            const uint32_t block = data + kQueryBlockBytes * static_cast<uint32_t>(current);
            for (uint32_t j = 0; j < kQueryBlockEntries; ++j) {
                const uint32_t entry = block + kQueryEntryBytes * j;
                if (Read32(entry + kQueryEntryActor) != 0) {
                    bool visible = false;
                    if (S32(Read32(entry + kQueryEntrySlot)) == current) {
                        CallThiscall(ctx, 0x13f40f, VirtualTarget(device, kDeviceQueryResult), device,
                                     static_cast<uint32_t>(current) * kQueryBlockEntries + j + kQueryNumberBase);
                        visible = S32(ctx->eax) > 0;
                    }
                    if (visible) {
                        if (F(entry + kQueryEntryFade) < F(kOne)) {
                            CallCdecl(ctx, 0x13f43b, float_min, kOneWord,
                                      F32Word(F(entry + kQueryEntryFade) + elapsed));
                            FstpF32(ctx, entry + kQueryEntryFade);
                        }
                    } else {
                        WriteF32(entry + kQueryEntryFade, F32(F(entry + kQueryEntryFade) - elapsed));
                        // tree-check f32-store-reloaded: e.+8 := e.+8 - dt; when e.+8 < the f32 at 0x22a038 (ordered), e.+0 := 0
                        if (F(entry + kQueryEntryFade) < F(kFadeFloor)) Write32(entry + kQueryEntryActor, 0);
                        Write32(entry + kQueryEntrySlot, 0xFFFFFFFFu);
                    }
                }
                YieldCheck(ctx);
            }
            CopyWords(next_block, block, kQueryBlockBytes / 4);
        }

        Write32(cursor, 0);
        CallThiscall(ctx, 0x13f4a6, VirtualTarget(device, kDeviceBeginQueries), device, 0u);
        const uint32_t zone = Read32(view_actor + kActorZoneNumber);
        const uint32_t model = Read32(Read32(view_actor + kActorLevel) + kLevelModel);
        const uint32_t first =
            Read32(Read32(model + kModelZoneActorRecords) + kZoneActorRecordBytes * zone + kZoneFirstActorSlot);
        if (S32(first) != -1 && Read32(Read32(model + kModelActorSlots) + 4 * first) != 0) {
            for (uint32_t k = first;; ++k) {
                const uint32_t actor = Read32(Read32(model + kModelActorSlots) + 4 * k);
                if (actor == 0) break;
                IssueQuery(ctx, 0x13f4f4, actor, cursor, frame, next_block, elapsed, next);
                YieldCheck(ctx);
            }
        }
        if (Read32(kZoneActorLists) != 0) {
            for (uint32_t node = Read32(Read32(kZoneActorLists) + 4 * zone); node != 0; node = Read32(node + 16)) {
                IssueQuery(ctx, 0x13f52a, Read32(node + 12), cursor, frame, next_block, elapsed, next);
                YieldCheck(ctx);
            }
        }
        CallThiscall(ctx, 0x13f53a, VirtualTarget(device, kDeviceEndQueries), device);
        UnlockQueryCache(record);
    }
    ctx->esp += 8;
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// ---- the glow sprites ----

namespace guest {
namespace {
// The zone object's flare chain: twelve textures (a 0 ends it), position and size factors.
constexpr uint32_t kFlareTextures = 1320, kFlarePositions = 1368, kFlareSizes = 1416, kFlareCount = 12;
// The canvas: its f32 extents, its i32 width and height, the sprite slot and its flags.
constexpr uint32_t kCanvasRight = 60, kCanvasBottom = 64, kCanvasWidth = 96, kCanvasHeight = 100;
constexpr uint32_t kCanvasSpriteSlot = 25, kSpriteFlags = 260;
constexpr uint32_t kHueScale = 0x25ad78, kHueBlueScale = 0x25ad74, kWhitenessScale = 0x246a80,
                   kSizeScale = 0x23d29c, kHalf = 0x22f334, kFlareSizeScale = 0x245730;  // the last an f64
constexpr uint32_t kGlowAssertExpression = 0x25ad7c, kGlowValidLine = 2979;

// The glow routine's frame: the item record, the view-space point, the hue colour's distance
// to white, that scaled, the whitened colour, the sprite colour and its plane.
constexpr uint32_t kGlowRecord = 0, kGlowPoint = 4, kGlowToWhite = 16, kGlowWhitening = 28, kGlowColour = 40,
                   kGlowScaled = 52, kGlowPlane = 64, kGlowLocals = 80;

void WriteVector(uint32_t v, double x, double y, double z) {
    WriteF32(v, F32(x));
    WriteF32(v + 4, F32(y));
    WriteF32(v + 8, F32(z));
}
// The sprite colour as the canvas takes it: the whitened colour times the strength, as a
// plane (red, green, blue, 0).
void SpriteColour(GuestContext* ctx, uint32_t locals, float strength, uint32_t scale_return, uint32_t plane_return) {
    CallCdecl(ctx, scale_return, vector3_scalar_mul, locals + kGlowScaled, F32Word(strength), locals + kGlowColour);
    CallThiscall(ctx, plane_return, plane_from_vector, locals + kGlowPlane, locals + kGlowScaled);
}
void DrawSprite(GuestContext* ctx, uint32_t return_address, uint32_t canvas, uint32_t texture, double x, double y,
                double size, uint32_t plane) {
    CallThiscall(ctx, return_address, VirtualTarget(canvas, kCanvasSpriteSlot), canvas, texture, F32Word(x),
                 F32Word(y), F32Word(size), F32Word(size), 0u, kOneWord, Read32(plane), Read32(plane + 4),
                 Read32(plane + 8), Read32(plane + 12), 0u, 0u, 0u, 0u, kSpriteFlags);
}

// One entry of the current block. A stale entry (no actor, an index outside the level's
// actor array or another actor there) or one the zone selector turns away gets slot -1;
// one at or behind the near limit is left as it is; the others draw their flare chain and
// their sprite.
void DrawGlow(GuestContext* ctx, uint32_t frame, int32_t selector, uint32_t entry, uint32_t locals) {
    const uint32_t viewport = Read32(frame + kFrameViewport);
    const uint32_t level = Read32(Read32(viewport + kViewportActor) + kActorLevel);
    const uint32_t actor = Read32(entry + kQueryEntryActor);
    const int32_t index = S32(Read32(entry + kQueryEntryIndex));
    bool drawn = actor != 0 && index >= 0 && index < S32(Read32(level + kLevelActorCount)) &&
                 Read32(Read32(level + kLevelActors) + 4 * static_cast<uint32_t>(index)) == actor;
    if (drawn) {
        const uint32_t zone = Read8(actor + kActorZoneByte);
        const uint32_t wanted = static_cast<uint32_t>(selector);
        drawn = selector > 0 ? zone == wanted : selector == 0 || zone != 0u - wanted;
    }
    if (!drawn) {
        Write32(entry + kQueryEntrySlot, 0xFFFFFFFFu);
        return;
    }
    CallThiscall(ctx, 0x13f6a8, object_is_valid, actor);
    if (ctx->eax == 0) CallCdecl(ctx, 0x13f6c3, guest_assert_fail, kGlowAssertExpression, kAssertFile, kGlowValidLine);
    const uint32_t point = locals + kGlowPoint;
    CallThiscall(ctx, 0x13f6dd, vector3_transform_point_by_coords48_assign, actor + kActorLocation, point,
                 frame + kFrameCoords);
    if (!(F(point + 8) > F(kOne))) return;

    // The hue's colour C, whitened by the whiteness byte. The description stores C nowhere:
    // it stays unrounded; c0 - C is the f32 vector vector3_scalar_mul scales, and the whitened
    // colour K the one the sprite colour's scaling takes.
    const uint32_t hue = Read8(actor + kHue);
    const double k1 = F(kHueScale), k2 = F(kHueBlueScale);
    double colour[3];
    if (hue <= 85) {
        colour[0] = k1 * (85 - hue), colour[1] = k1 * hue, colour[2] = 0.0;
    } else if (hue <= 170) {
        colour[0] = 0.0, colour[1] = k1 * (170 - hue), colour[2] = k1 * (hue - 85);
    } else {
        colour[0] = k1 * (hue - 170), colour[1] = 0.0, colour[2] = k2 * (255 - hue);
    }
    const float whiteness = F32(Read8(actor + kWhiteness) * F(kWhitenessScale));
    const double white = F(kOne);
    WriteVector(locals + kGlowToWhite, white - colour[0], white - colour[1], white - colour[2]);
    CallCdecl(ctx, 0x13f7b1, vector3_scalar_mul, locals + kGlowWhitening, F32Word(whiteness), locals + kGlowToWhite);
    const uint32_t whitening = locals + kGlowWhitening;
    WriteVector(locals + kGlowColour, colour[0] + F(whitening), colour[1] + F(whitening + 4),
                colour[2] + F(whitening + 8));

    // Screen position, size, half size and the vertical margin of the flare test. The
    // description stores Q, the screen point, R, h and m nowhere: they stay at x87
    // precision. R is rounded only where it is pushed as the main sprite's sides (the
    // strength where it is pushed too); h, m and the flare sizes take it unrounded.
    const double q = F(frame + kFrameProjection) / F(point + 8);
    const double x = F(frame + kFrameCentreX) + q * F(point);
    const double y = F(frame + kFrameCentreY) + q * F(point + 4);
    const int32_t width = S32(Read32(frame + kFrameWidth));
    const double size = F(kSizeScale) * F(actor + kSpriteSize) * width;
    const double half = F(kHalf) * size;
    const int32_t inset = S32(Read32(frame + kFrameWidth) - Read32(frame + kFrameHeight)) / 2;
    const double margin = F(kHalf) * (size - inset);
    const float strength = F32(F(entry + kQueryEntryFade) * q);

    const uint32_t zone_object = Read32(actor + kActorZoneObject);
    if ((Read8(actor + kGlowFlags) & kGlowFlares) != 0 && Read32(zone_object + kFlareTextures) != 0) {
        const uint32_t canvas = Read32(viewport + kViewportCanvas);
        const double cx = S32(Read32(canvas + kCanvasWidth)) / 2, cy = S32(Read32(canvas + kCanvasHeight)) / 2;
        for (uint32_t i = 0; i < kFlareCount && Read32(zone_object + kFlareTextures + 4 * i) != 0; ++i) {
            const double f = F(zone_object + kFlarePositions + 4 * i);
            // The flare centre is stored nowhere either.
            const double fx = x - f * (cx - x), fy = y - f * (cy - y);
            // The first flare outside the canvas inset by the half size and the margin drops
            // the chain (an unordered compare does not).
            if (i == 0 && (fx < half || fy < margin || F(canvas + kCanvasRight) - half < fx ||
                           F(canvas + kCanvasBottom) - margin < fy))
                break;
            // tree-check f32-rounding-unstored: the flare size s is stored as f32
            const float s = F32(ReadF64(kFlareSizeScale) * (size * F(zone_object + kFlareSizes + 4 * i)));
            SpriteColour(ctx, locals, strength, 0x13f94a, 0x13f95b);
            const double h = F(kHalf) * s;
            DrawSprite(ctx, 0x13f9f6, Read32(viewport + kViewportCanvas),
                       Read32(zone_object + kFlareTextures + 4 * i), fx - h, fy - h, s, locals + kGlowPlane);
            YieldCheck(ctx);
        }
    }
    SpriteColour(ctx, locals, strength, 0x13fa55, 0x13fa66);
    DrawSprite(ctx, 0x13fae7, Read32(viewport + kViewportCanvas), Read32(actor + kSpriteTexture),
               x - half, y - half, size, locals + kGlowPlane);
}
}  // namespace
}  // namespace guest

// this-call on the drawing object (not read) (frame, i32 zone selector), ret 8. For a view
// that runs queries: each entry of the current block of the query cache drawn as a glow
// sprite (a selector above 0 only that zone's actors, below 0 all but zone -selector, 0
// all), with its fade value as strength; then the block index advanced (-1 and 7 to 0).
GUEST_FUNCTION(0x13f550, view_frame_draw_actor_glows) {
    const uint32_t frame = Arg(ctx, 0);
    const int32_t selector = S32(Arg(ctx, 1));
    if (!QueriesRun(frame)) return Ret(ctx, 8);
    ctx->esp -= kGlowLocals;
    const uint32_t locals = ctx->esp;
    const uint32_t data = LockQueryCache(ctx, locals + kGlowRecord, {0x13f5d8, 0x13f602});
    if (data != 0) {
        const int32_t current = CurrentQuerySlot();
        if (current >= 0) {
            const uint32_t block = data + kQueryBlockBytes * static_cast<uint32_t>(current);
            for (uint32_t j = 0; j < kQueryBlockEntries; ++j) {
                DrawGlow(ctx, frame, selector, block + kQueryEntryBytes * j, locals);
                YieldCheck(ctx);
            }
        }
        UnlockQueryCache(locals + kGlowRecord);
        Write32(kQuerySlot, static_cast<uint32_t>((current + 1) % S32(kQueryBlocks)));
    }
    ctx->esp += kGlowLocals;
    return Ret(ctx, 8);
}
// Decodes from inside the body; the image gives only its place.
GUEST_UNTRANSLATED_ENTRY(0x13f8fe, view_frame_draw_actor_glows_13f8fe);

// ---- the zone surface elements ----

namespace guest {
namespace {
// The world actor's pan time and default material.
constexpr uint32_t kWorldPanTime = 1496, kWorldDefaultMaterial = 1652;
constexpr uint32_t kPanStepScale = 0x25ad90, kPanOffsetScale = 0x23f7b8, kPanWrapMask = 0x3ffff;
// The draw info the material fills (152 bytes): the f32 U and V scales and the texture,
// whose +4 and +8 hold its u32 width and height.
constexpr uint32_t kInfoScaleU = 40, kInfoScaleV = 44, kInfoTexture = 96, kTextureWidth = 4, kTextureHeight = 8;
constexpr uint32_t kDrawInfoBytes = 152;
// The render device's texture matrix (0, matrix or 0, 0, -1), streams and draw.
constexpr uint32_t kDeviceTextureMatrix = 86, kDeviceVertexStream = 93, kDeviceIndexStream = 96, kDeviceDraw = 98;
// The materials' slots: prepared for the view, the draw info filled, released.
constexpr uint32_t kMaterialPrepare = 31, kMaterialFillInfo = 22, kMaterialReleaseInfo = 23, kMaterialStandIn = 156;

// The pan matrix on the pan routine's frame. The offsets u and v, which start at 0 and are
// read after both conversions, have no width in the description, which stores neither:
// they stay unrounded until the matrix words they fill.
constexpr uint32_t kPanMatrix = 0, kPanLocals = 64;
// The element drawing's descriptor (on its frame), the draw info at its +216: the lightmap
// descriptor at +64, the embedded object84_a at +32 with its byte array at +52.
constexpr uint32_t kDescriptorInfo = 216, kDescriptorLightmap = 64, kDescriptorLazy = 32, kDescriptorLazyBytes = 52;
constexpr uint32_t kDescriptorLocals = kDescriptorInfo + kDrawInfoBytes;
constexpr uint32_t kLazyVtable = 0x23f0fc;
constexpr uint32_t kLightmapDrawFlag = 0x1000000, kLightmapViewMode = 5;

// One pan offset: the speed (1.0 without a zone actor) times the world time and the step
// scale, truncated, wrapped to 0x40000 steps and scaled.
double PanOffset(GuestContext* ctx, uint32_t return_address, double time, uint32_t zone_actor, uint32_t speed) {
    const double s = zone_actor != 0 ? F(zone_actor + speed) : 1.0;
    FpuPush(ctx, F(kPanStepScale) * (time * s));
    Call(ctx, return_address, crt_ftol);
    return F(kPanOffsetScale) * static_cast<double>(ctx->eax & kPanWrapMask);
}
}  // namespace
}  // namespace guest

// this-call on the drawing object (frame, element, draw info), ret 12. For an element that
// pans (flags 0x200 in U, 0x400 in V) the render device's texture matrix is the identity
// with row 2 holding the offsets in texture units (the texture's sizes unsigned).
GUEST_FUNCTION(0x13fb70, surface_element_apply_pan) {
    const uint32_t frame = Arg(ctx, 0), element = Arg(ctx, 1), info = Arg(ctx, 2);
    const uint32_t flags = Read32(element + kElementFlags);
    if ((flags & (kElementPanU | kElementPanV)) == 0) return Ret(ctx, 12);
    ctx->esp -= kPanLocals;
    const uint32_t matrix = ctx->esp + kPanMatrix;
    PushArgs(ctx, kOneWord, 0u, 0u, 0u, 0u, kOneWord, 0u, 0u, 0u, 0u, kOneWord, 0u, 0u, 0u, 0u, kOneWord);
    ctx->ecx = matrix;
    Call(ctx, 0x13fbc5, matrix4_from_rows);
    double u = 0.0, v = 0.0;
    const uint32_t level = Read32(frame + kFrameLevel);
    CallThiscall(ctx, 0x13fbd6, checked_member_cast, level);
    const double time = F(ctx->eax + kWorldPanTime);
    const uint32_t zone_actor =
        Read32(Read32(level + kLevelModel) + kModelZoneTable + kZoneTableRecordBytes * Read32(element + kElementZone));
    if ((flags & kElementPanU) != 0) u = PanOffset(ctx, 0x13fc1f, time, zone_actor, kZonePanSpeedU);
    if ((flags & kElementPanV) != 0) v = PanOffset(ctx, 0x13fc6e, time, zone_actor, kZonePanSpeedV);
    const uint32_t texture = Read32(info + kInfoTexture);
    const double su = UnsignedToDouble(Read32(texture + kTextureWidth));
    const double sv = UnsignedToDouble(Read32(texture + kTextureHeight));
    const double one = F(kOne);
    WriteF32(matrix + 32, F32(u * (one / (F(info + kInfoScaleU) * su))));
    WriteF32(matrix + 36, F32(v * (one / (F(info + kInfoScaleV) * sv))));
    const uint32_t device = Read32(Read32(frame + kFrameViewport) + kViewportDevice);
    CallThiscall(ctx, 0x13fd3a, VirtualTarget(device, kDeviceTextureMatrix), device, 0u, matrix, 0u, 0xFFFFFFFFu);
    ctx->esp += kPanLocals;
    return Ret(ctx, 12);
}

// this-call on a DynArray of dwords, no arguments: a copy of the array header's destructor
// (its checks of lines 502 and 503, the removal, the free through the allocator, the record
// zeroed) at its layout's return addresses; no frame handler given.
namespace guest {
namespace {
constexpr DestructorSite kDestroyElem4D = ArrayHeaderDestructorSite(4, 0, 0x13fd50);
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x13fd50, dyn_array_destroy_elem4_d_13fd50) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }
GUEST_UNTRANSLATED_ENTRY(0x13fd69, dyn_array_destroy_elem4_d_13fd50_13fd69);

// this-call on the drawing object (frame, element, zone number (not read)), ret 12: the
// element drawn through the render device with its material (the level world's default
// without one; an element's own material is prepared first and may hand the draw to its
// stand-in at +156), on the lightmap path when the view actor's mode is 5 and the element
// has a lightmap; a panned element's texture matrix is cleared after the draw.
GUEST_FUNCTION(0x13fe00, surface_element_draw) {
    const uint32_t frame = Arg(ctx, 0), element = Arg(ctx, 1), self = ctx->ecx;
    const uint32_t viewport = Read32(frame + kFrameViewport), device = Read32(viewport + kViewportDevice);
    const uint32_t model = Read32(Read32(frame + kFrameLevel) + kLevelModel);
    ctx->esp -= kDescriptorLocals;
    const uint32_t descriptor = ctx->esp, info = descriptor + kDescriptorInfo;

    uint32_t material = Read32(element + kElementMaterial);
    if (material != 0) {
        CallThiscall(ctx, 0x13fe3a, VirtualTarget(material, kMaterialPrepare), material,
                     Read32(viewport + kViewportMaterialWordA), Read32(viewport + kViewportMaterialWordB));
        if (Read32(material + kMaterialStandIn) != 0) material = Read32(material + kMaterialStandIn);
    } else {
        CallThiscall(ctx, 0x13fe52, checked_member_cast, Read32(frame + kFrameLevel));
        material = Read32(ctx->eax + kWorldDefaultMaterial);
    }

    // The embedded object84_a with its empty byte array, then the fixed words.
    const uint32_t lazy = descriptor + kDescriptorLazy, bytes = descriptor + kDescriptorLazyBytes;
    Write32(lazy, kLazyVtable);
    for (uint32_t w = 4; w <= 16; w += 4) Write32(lazy + w, 0);
    Write32(bytes, 0);
    Write32(bytes + 4, 0);
    Write32(bytes + 8, 0);
    Push(ctx, 1);
    ctx->ecx = bytes;
    Call(ctx, 0x13fe8e, dyn_array_realloc);
    Write32(descriptor, info);
    for (uint32_t w = 4; w <= 12; w += 4) Write32(descriptor + w, 0);
    uint32_t extra_flags = 0;

    const uint32_t lightmap = Read32(element + kElementLightmap);
    if (Read32(Read32(viewport + kViewportActor) + kViewMode) == kLightmapViewMode && lightmap != 0xFFFFFFFFu) {
        const uint32_t record = Read32(model + kModelLightmaps) + kLightmapBytes * lightmap;
        Write32(descriptor + 16, Read32(record + 16));
        Write32(descriptor + 20, Read32(record + 0));
        Write32(descriptor + 24, Read32(record + 4));
        Write32(descriptor + 64, 0);
        Write32(descriptor + 68, Read32(record + 8));
        Write32(descriptor + 72, Read32(record + 12));
        Write32(descriptor + 100, 133);
        Write32(descriptor + 112, Read32(record + 0));
        Write32(descriptor + 116, Read32(record + 4));
        Write32(descriptor + 128, 1);
        Write32(descriptor + 132, 0);
        Write32(descriptor + 156, Read32(descriptor + 156) & ~0x1cu);
        Write32(descriptor + 160, descriptor + 16);
        Write8(descriptor + 208, 1);
        Write8(descriptor + 209, 1);
        Write32(descriptor + 4, descriptor + kDescriptorLightmap);
        extra_flags = kLightmapDrawFlag;
    }

    CallThiscall(ctx, 0x13ff9c, VirtualTarget(material, kMaterialFillInfo), material, info,
                 Read32(viewport + kViewportMaterialWordA), Read32(viewport + kViewportMaterialWordB), 0xFFFFFFFFu,
                 device);
    CallThiscall(ctx, 0x13ffac, surface_element_apply_pan, self, frame, element, info);
    CallThiscall(ctx, 0x13ffc4, VirtualTarget(device, kDeviceVertexStream), device,
                 Read32(Read32(model + kModelVertexStreams) + 4 * Read32(element + kElementVertexStream)));
    CallThiscall(ctx, 0x13ffd3, VirtualTarget(device, kDeviceIndexStream), device,
                 Read32(element + kElementIndexStream));
    CallThiscall(ctx, 0x14000a, VirtualTarget(device, kDeviceDraw), device, 0u, descriptor,
                 extra_flags | Read32(element + kElementFlags), Read16(element + kElementRangeC),
                 Read16(element + kElementRangeD), Read16(element + kElementRangeB), Read16(element + kElementRangeA),
                 11u, 11u, 17u);
    CallThiscall(ctx, 0x14001e, VirtualTarget(material, kMaterialReleaseInfo), material, info);
    if ((Read32(element + kElementFlags) & (kElementPanU | kElementPanV)) != 0)
        CallThiscall(ctx, 0x140039, VirtualTarget(device, kDeviceTextureMatrix), device, 0u, 0u, 0u, 0xFFFFFFFFu);
    ctx->ecx = lazy;
    Call(ctx, 0x140047, lazy_byte_array_destroy);
    ctx->esp += kDescriptorLocals;
    return Ret(ctx, 12);
}
// Secondary entries: the image gives only their place.
GUEST_UNTRANSLATED_ENTRY(0x13fe1a, surface_element_draw_13fe1a);
GUEST_UNTRANSLATED_ENTRY(0x14000f, surface_element_draw_14000f);
