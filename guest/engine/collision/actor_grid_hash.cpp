// The level's actor grid hash: its shared permutation tables, construction and
// destruction, insertion and removal of actors, and its queries (point, radius, cylinder,
// cone, encroachment and the swept line). Cells of a 16,384-per-axis grid map to 16,384
// buckets of 12-byte links taken from 1,024-link blocks.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x67080, float_to_grid_index);
GUEST_EXTERN(0x67150, actor_grid_cell_range);
GUEST_EXTERN(0x68960, actor_grid_hash_construct);
GUEST_EXTERN(0x688b0, dyn_array_destroy_elem4_f);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kVtable = 0x23fb54, kBaseVtable = 0x23f73c;
constexpr uint32_t kBlockTag = 0x23fbfc, kRecordTag = 0x23fc40;
constexpr uint32_t kSourceFile = 0x23f890, kInGridExpression = 0x23f878, kPointActorExpression = 0x23f900,
                   kEncroacherExpression = 0x23fa30, kMovedWarningFormat = 0x23f838;

// The shared tables and counters.
constexpr uint32_t kPermZ = 0x417f38, kPermY = 0x427f38, kPermX = 0x437f38;
constexpr uint32_t kPermReady = 0x447f38, kQueryTag = 0x447f3c, kStatAdds = 0x447f40, kStatLinksUsed = 0x447f44,
                   kStatLinksLive = 0x447f48, kStatCellsCulled = 0x447f50;
constexpr uint32_t kCells = 16384;

// The grid hash record.
constexpr uint32_t kRecordSize = 65556, kBuckets = 4, kFreeLinks = 65540, kBlockArray = 65544;
constexpr uint32_t kLinkSize = 12, kLinksPerBlock = 1024, kBlockSize = kLinkSize * kLinksPerBlock;
constexpr uint32_t kLinkActor = 0, kLinkNext = 4, kLinkKey = 8;
constexpr uint32_t kSlotActorHook = 11;

// Actor fields.
constexpr uint32_t kActorFlags392 = 392, kActorFlagByte394 = 394, kActorFlags448 = 448, kActorStamp = 596,
                   kActorLocation = 620, kActorRotation = 632, kActorHashedLocation = 672, kActorRadius = 988,
                   kActorHeight = 992, kActorCollisionFlags = 996;
constexpr uint32_t kActorPrimitiveSlot = 43;
constexpr uint32_t kPrimitivePointTest = 22, kPrimitiveLineTest = 23, kPrimitiveAltLineTest = 24;

// Query constants (game data).
constexpr uint32_t kCellSize = 0x23e8a4, kGridOffset = 0x231208, kCellMargin = 0x23f738;  // f32
constexpr uint32_t kScaleThreshold = 0x2311d8, kAngleFactor = 0x2311c8;                 // f64
constexpr uint32_t kOne = 0x22f1d4;                                                     // f32

constexpr uint32_t kGlobalMemStack = 0x2c2eec;
constexpr uint32_t kResultSize = 44, kResultWords = 11;
constexpr uint32_t kResultNext = 0, kResultActor = 4, kResultPrimitive = 32, kResultTime = 36, kResultItem = 40;
constexpr uint32_t kGuardLocals = 8;

constexpr uint32_t kFloatOneBits = 0x3F800000;  // the record's time, an immediate of the routine

uint32_t CellKey(int32_t x, int32_t y, int32_t z) {
    return static_cast<uint32_t>(z) * 65536 + static_cast<uint32_t>(y) * 256 + static_cast<uint32_t>(x);
}
// The address of the bucket head of cell (x, y, z).
uint32_t BucketHead(uint32_t hash, int32_t x, int32_t y, int32_t z) {
    const uint32_t bucket = Read32(kPermZ + 4 * static_cast<uint32_t>(z)) ^
                            Read32(kPermY + 4 * static_cast<uint32_t>(y)) ^
                            Read32(kPermX + 4 * static_cast<uint32_t>(x));
    return hash + kBuckets + 4 * bucket;
}

// cdecl call with one f32 argument; the result is popped off the x87 stack.
double CallFloat(GuestContext* ctx, uint32_t return_address, GuestFunction callee, double argument) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(argument));
    Call(ctx, return_address, callee);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// Pushes a result record on a memory stack: top aligned to 8, the new top stored at once,
// and a new chunk (with room for the record and its alignment) when it passes the end.
uint32_t PushResult(GuestContext* ctx, uint32_t stack, uint32_t chunk_return) {
    uint32_t record = (Read32(stack) + 7) & ~7u;
    Write32(stack, record + kResultSize);
    if (record + kResultSize > Read32(stack + 4)) {
        CallThiscall(ctx, chunk_return, mem_stack_alloc_chunk, stack, kResultSize + 8);
        record = (Read32(stack) + 7) & ~7u;
        Write32(stack, record + kResultSize);
    }
    return record;
}

void ClearResult(uint32_t record, uint32_t time_bits) {
    for (uint32_t i = 0; i < kResultWords; ++i) Write32(record + 4 * i, 0);
    Write32(record + kResultTime, time_bits);
    Write32(record + kResultItem, 0xFFFFFFFFu);
}
void CopyResult(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < kResultWords; ++i) Write32(to + 4 * i, Read32(from + 4 * i));
}

// Calls float_to_grid_index for a corner whose three floats lie at `corner`; the indices
// go to ix, iy, iz.
void GridIndices(GuestContext* ctx, uint32_t return_address, uint32_t corner, uint32_t ix, uint32_t iy,
                 uint32_t iz) {
    PushArgs(ctx, Read32(corner), Read32(corner + 4), Read32(corner + 8), ix, iy, iz);
    Call(ctx, return_address, float_to_grid_index);
}

// The index ranges of an actor's collision box: actor_grid_cell_range(actor, &x0, &x1,
// &y0, &y1, &z0, &z1) into six consecutive words at `ranges`.
void ActorRanges(GuestContext* ctx, uint32_t return_address, uint32_t hash, uint32_t actor, uint32_t ranges) {
    CallThiscall(ctx, return_address, actor_grid_cell_range, hash, actor, ranges, ranges + 4, ranges + 8,
                 ranges + 12, ranges + 16, ranges + 20);
}

bool LocationMoved(uint32_t actor) {
    for (uint32_t i = 0; i < 3; ++i)
        if (!(ReadF32(actor + kActorLocation + 4 * i) == ReadF32(actor + kActorHashedLocation + 4 * i))) return true;
    return false;
}
}  // namespace
}  // namespace guest

// ---- construction and destruction ----

// No arguments, plain ret: eax = a new constructed grid hash, or 0 when the allocation
// gives none.
GUEST_FUNCTION(0x68df0, object_alloc_and_init_guarded) {
    GuardFrameEnter(ctx, 0x19d080, kGuardLocals);
    SetTryState(ctx, 0);
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x68e2a, VirtualTarget(ctx->ecx, 0), ctx->ecx, kRecordSize, kRecordTag);
    if (ctx->eax != 0) {
        ctx->ecx = ctx->eax;
        Call(ctx, 0x68e3b, actor_grid_hash_construct);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x68e5b, object_alloc_and_init_guarded_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x68e6f, object_alloc_and_init_guarded_unwind_funclet, 0x23fc1c);

// this-call, plain ret: eax = this. The first construction in the process shuffles the
// three permutation tables with math_rand; every construction clears its buckets.
GUEST_FUNCTION(0x68960, actor_grid_hash_construct) {
    GuardFrameEnter(ctx, 0x19d046, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kFreeLinks, 0);
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->esi + kBlockArray + 4 * i, 0);
    SetTryState(ctx, 0);  // the block array is built: its destructor runs on an unwind
    if (Read32(kPermReady) == 0) {
        Write32(kPermReady, 1);
        for (uint32_t i = 0; i < kCells; ++i) {
            Write32(kPermZ + 4 * i, i);
            Write32(kPermY + 4 * i, i);
            Write32(kPermX + 4 * i, i);
        }
        // math_rand never goes negative, so the signed remainder by 16,384 is its low 14
        // bits; taking them keeps the swap inside the table whatever it returns.
        const uint32_t tables[3] = {kPermX, kPermY, kPermZ};
        const uint32_t returns[3] = {0x689d9, 0x689fd, 0x68a1f};
        for (ctx->edi = 0; ctx->edi < kCells; ++ctx->edi) {
            for (uint32_t t = 0; t < 3; ++t) {
                Call(ctx, returns[t], math_rand);
                const uint32_t a = tables[t] + 4 * ctx->edi, b = tables[t] + 4 * (ctx->eax & (kCells - 1));
                const uint32_t swap = Read32(a);
                Write32(a, Read32(b));
                Write32(b, swap);
            }
            YieldCheck(ctx);
        }
    }
    for (uint32_t i = 0; i < kCells; ++i) Write32(ctx->esi + kBuckets + 4 * i, 0);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Inside an instruction of the shuffle loop; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x689eb, actor_grid_hash_construct_689eb);
GUEST_RETHROW_FUNCLET(0x68a95, actor_grid_hash_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x68aa9, actor_grid_hash_construct_unwind_funclet, 0x23fb14);

// this-call, plain ret: frees every link block, destroys the block array and leaves the
// base class's vtable. Buckets and links are not touched.
GUEST_FUNCTION(0x68af0, actor_grid_hash_destruct) {
    GuardFrameEnter(ctx, 0x19d066, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    SetTryState(ctx, 0);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kBlockArray + 4)); ++ctx->edi) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x68b2a, VirtualTarget(ctx->ecx, 2), ctx->ecx,
                     Read32(Read32(ctx->esi + kBlockArray) + 4 * ctx->edi));
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    ctx->ecx = ctx->esi + kBlockArray;
    Call(ctx, 0x68b3b, dyn_array_destroy_elem4_f);
    Write32(ctx->esi, kBaseVtable);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x68b50, actor_grid_hash_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x68b64, actor_grid_hash_destruct_unwind_funclet, 0x23fb88);

// this-call (flags), ret 4: destructs, frees the record when bit 0 is set; eax = this.
GUEST_FUNCTION(0x68e90, actor_grid_hash_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x68e98, actor_grid_hash_destruct);
    if ((Stack(ctx, 8) & 1) != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x68eae, VirtualTarget(ctx->ecx, 2), ctx->ecx, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// The block array's destructor.
namespace guest {
namespace {
constexpr DestructorSite kDestroyElem4F{4, 0x19d018, 0x688f1, 0x6890d, 0x6891c, 0x68936};
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x688b0, dyn_array_destroy_elem4_f) { DynArrayDestructorBody(ctx, kDestroyElem4F, kFromStart); }

// ---- insertion and removal ----

namespace guest {
namespace {
// Frame of the insertion and the removal: the index ranges x0, x1, y0, y1, z0, z1, below
// the guard's caught and rethrown words at ebp-0x18 and ebp-0x14.
constexpr int32_t kRanges = -0x30;
constexpr uint32_t kRangeLocals = 0x28;

// Takes a 12,288-byte block of 1,024 links onto the empty free list and records it in the
// block array.
void AllocateLinkBlock(GuestContext* ctx, uint32_t hash) {
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x68cb1, VirtualTarget(ctx->ecx, 0), ctx->ecx, kBlockSize, kBlockTag);
    const uint32_t block = ctx->eax;
    // The allocator does not return 0 for a block; if it did, the links below would be
    // written at address 0.
    if (block == 0) FailGuestState(ctx, 0x68bb0, "the grid hash's link block allocation returned 0");
    Write32(hash + kFreeLinks, block);
    const uint32_t array = hash + kBlockArray;
    const uint32_t index = Read32(array + 4);
    const uint32_t count = index + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, 0x68cf4, dyn_array_realloc, array, 4u);
    }
    Write32(Read32(array) + 4 * index, block);
    for (uint32_t i = 0; i + 1 < kLinksPerBlock; ++i) Write32(block + kLinkSize * i + kLinkNext, block + kLinkSize * (i + 1));
    Write32(block + kLinkSize * (kLinksPerBlock - 1) + kLinkNext, 0);
}

// Unlinks from every bucket of the cells in the ranges at `ranges` the links whose actor is
// 0 or `actor`, onto the free list.
void UnlinkCells(GuestContext* ctx, uint32_t hash, uint32_t actor, uint32_t ranges) {
    // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
    for (int32_t x = S32(Read32(ranges)); x <= S32(Read32(ranges + 4)); ++x) {
        // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
        for (int32_t y = S32(Read32(ranges + 8)); y <= S32(Read32(ranges + 12)); ++y) {
            // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
            for (int32_t z = S32(Read32(ranges + 16)); z <= S32(Read32(ranges + 20)); ++z) {
                uint32_t previous = BucketHead(hash, x, y, z);
                uint32_t link = Read32(previous);
                while (link != 0) {
                    const uint32_t next = Read32(link + kLinkNext);
                    const uint32_t owner = Read32(link + kLinkActor);
                    if (owner == 0 || owner == actor) {
                        Write32(previous, next);
                        Write32(link + kLinkNext, Read32(hash + kFreeLinks));
                        Write32(hash + kFreeLinks, link);
                        Write32(kStatLinksLive, Read32(kStatLinksLive) - 1);
                    } else {
                        previous = link + kLinkNext;
                    }
                    link = next;
                    YieldCheck(ctx);
                }
                YieldCheck(ctx);
            }
        }
    }
}

// actor_grid_hash_remove from entry 0 or from 0x672fb: the frame built, esi = the grid
// hash, edi = the actor.
void actor_grid_hash_remove_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto present_cells;
    GuardFrameEnter(ctx, 0x19cfa0, kRangeLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if ((Read32(ctx->edi + kActorCollisionFlags) & 1) == 0)
        CallCdecl(ctx, 0x6726e, guest_assert_fail, kInGridExpression, kSourceFile, 278u);
    if ((Read32(ctx->edi + kActorFlags392) & 1) != 0) goto done;
    if (LocationMoved(ctx->edi)) {
        CallThiscall(ctx, 0x672d9, object_full_name, ctx->edi, 0u);
        CallCdecl(ctx, 0x672ee, output_device_logf, Read32(kErrorDeviceGlobal), kMovedWarningFormat, ctx->eax);
    }
present_cells:
    ActorRanges(ctx, 0x67312, ctx->esi, ctx->edi, ctx->ebp + kRanges);
    UnlinkCells(ctx, ctx->esi, ctx->edi, ctx->ebp + kRanges);
    // An actor moved without being entered again also has links in the cells of its hashed
    // location; they are taken out too, so that no cell keeps the removed actor's address.
    // The cells come from the same range call with the hashed location put in for the call.
    if (LocationMoved(ctx->edi)) {
        uint32_t present[3];
        for (uint32_t i = 0; i < 3; ++i) {
            present[i] = Read32(ctx->edi + kActorLocation + 4 * i);
            Write32(ctx->edi + kActorLocation + 4 * i, Read32(ctx->edi + kActorHashedLocation + 4 * i));
        }
        ActorRanges(ctx, 0x67312, ctx->esi, ctx->edi, ctx->ebp + kRanges);
        for (uint32_t i = 0; i < 3; ++i) Write32(ctx->edi + kActorLocation + 4 * i, present[i]);
        UnlinkCells(ctx, ctx->esi, ctx->edi, ctx->ebp + kRanges);
    }
    CallThiscall(ctx, 0x6737e, VirtualTarget(ctx->esi, kSlotActorHook), ctx->esi, ctx->edi);
done:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (actor), ret 4: enters the actor in every cell of its collision box, between
// slot 11's call and the record of its hashed location.
GUEST_FUNCTION(0x68bb0, actor_grid_hash_add) {
    GuardFrameEnter(ctx, 0x19d070, kRangeLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if ((Read32(ctx->edi + kActorCollisionFlags) & 1) == 0)
        CallCdecl(ctx, 0x68bee, guest_assert_fail, kInGridExpression, kSourceFile, 227u);
    if ((Read32(ctx->edi + kActorFlags392) & 1) == 0) {
        CallThiscall(ctx, 0x68c0b, VirtualTarget(ctx->esi, kSlotActorHook), ctx->esi, ctx->edi);
        Write32(kStatAdds, Read32(kStatAdds) + 1);
        const uint32_t ranges = ctx->ebp + kRanges;
        ActorRanges(ctx, 0x68c3a, ctx->esi, ctx->edi, ranges);
        // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
        for (int32_t x = S32(Read32(ranges)); x <= S32(Read32(ranges + 4)); ++x) {
            // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
            for (int32_t y = S32(Read32(ranges + 8)); y <= S32(Read32(ranges + 12)); ++y) {
                // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
                for (int32_t z = S32(Read32(ranges + 16)); z <= S32(Read32(ranges + 20)); ++z) {
                    const uint32_t head = BucketHead(ctx->esi, x, y, z);
                    if (Read32(ctx->esi + kFreeLinks) == 0) AllocateLinkBlock(ctx, ctx->esi);
                    const uint32_t link = Read32(ctx->esi + kFreeLinks);
                    Write32(ctx->esi + kFreeLinks, Read32(link + kLinkNext));
                    Write32(link + kLinkActor, ctx->edi);
                    Write32(link + kLinkKey, CellKey(x, y, z));
                    Write32(link + kLinkNext, Read32(head));
                    Write32(head, link);
                    Write32(kStatLinksLive, Read32(kStatLinksLive) + 1);
                    Write32(kStatLinksUsed, Read32(kStatLinksUsed) + 1);
                    YieldCheck(ctx);
                }
            }
        }
        for (uint32_t i = 0; i < 3; ++i)
            Write32(ctx->edi + kActorHashedLocation + 4 * i, Read32(ctx->edi + kActorLocation + 4 * i));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x68db4, actor_grid_hash_add_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x68dc8, actor_grid_hash_add_unwind_funclet, 0x23fbc8);

// this-call (actor), ret 4: warns once when the actor moved since its insertion, takes its
// links out of the cells of its present box (and of its hashed location), then slot 11.
GUEST_FUNCTION(0x67230, actor_grid_hash_remove) { actor_grid_hash_remove_body(ctx, 0); }
// At the range call (steps 4 to 6): the frame built, esi = the grid hash, edi = the actor.
GUEST_ENTRY(0x672fb, actor_grid_hash_remove_672fb) { actor_grid_hash_remove_body(ctx, 1); }
// Inside an instruction of the unlinking loop; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x67355, actor_grid_hash_remove_67355);
GUEST_RETHROW_FUNCLET(0x67394, actor_grid_hash_remove_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x673a8, actor_grid_hash_remove_unwind_funclet, 0x23f7fc);

// ---- volume queries ----
//
// Each takes the next query stamp and walks the cells between two corners; a link is a
// candidate when its actor is not 0, has not been stamped by this query (the stamp is read
// again at every link) and was entered for the walked cell's key. Records come from the
// global memory stack whatever stack the caller passes.

namespace guest {
namespace {
// Frame of the volume queries.
constexpr int32_t kLocalResult = -0x44, kLowCorner = -0x50, kHighCorner = -0x5c, kLowIndex = -0x68,
                  kHighIndex = -0x74;
constexpr uint32_t kQueryLocals = 0x68;

uint32_t NextStamp() {
    Write32(kQueryTag, Read32(kQueryTag) + 1);
    return Read32(kQueryTag);
}

void StoreCorner(uint32_t at, double x, double y, double z) {
    WriteF32(at, static_cast<float>(x));
    WriteF32(at + 4, static_cast<float>(y));
    WriteF32(at + 8, static_cast<float>(z));
}

// The corners at kLowCorner and kHighCorner become index ranges; `visit` runs for each
// candidate (link, actor) of the cells in them.
template <typename Visit>
void WalkCandidates(GuestContext* ctx, uint32_t hash, uint32_t low_return, uint32_t high_return, Visit visit) {
    const uint32_t low = ctx->ebp + kLowIndex, high = ctx->ebp + kHighIndex;
    GridIndices(ctx, low_return, ctx->ebp + kLowCorner, low, low + 4, low + 8);
    GridIndices(ctx, high_return, ctx->ebp + kHighCorner, high, high + 4, high + 8);
    // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
    for (int32_t x = S32(Read32(low)); x <= S32(Read32(high)); ++x) {
        // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
        for (int32_t y = S32(Read32(low + 4)); y <= S32(Read32(high + 4)); ++y) {
            // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
            for (int32_t z = S32(Read32(low + 8)); z <= S32(Read32(high + 8)); ++z) {
                const uint32_t key = CellKey(x, y, z);
                for (uint32_t link = Read32(BucketHead(hash, x, y, z)); link != 0; link = Read32(link + kLinkNext)) {
                    const uint32_t actor = Read32(link + kLinkActor);
                    if (actor != 0 && Read32(actor + kActorStamp) != Read32(kQueryTag) &&
                        Read32(link + kLinkKey) == key)
                        visit(actor);
                    YieldCheck(ctx);
                }
            }
        }
    }
}

// The head of a list of records that carry only next and actor (the radius, cylinder and
// cone queries write no other word of them).
uint32_t PushActorOnly(GuestContext* ctx, uint32_t head, uint32_t actor, uint32_t chunk_return) {
    const uint32_t record = PushResult(ctx, kGlobalMemStack, chunk_return);
    Write32(record + kResultNext, head);
    Write32(record + kResultActor, actor);
    return record;
}

double ActorCoordinate(uint32_t actor, uint32_t axis) { return ReadF32(actor + kActorLocation + 4 * axis); }
}  // namespace
}  // namespace guest

// this-call (stack, location, extent, word), ret 32: the actors whose primitive's point
// test reports contact with the box, last found first; eax = the list or 0.
GUEST_FUNCTION(0x673d0, actor_grid_hash_point_query) {
    GuardFrameEnter(ctx, 0x19cfb0, kQueryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t location = ctx->ebp + 0xC, extent = ctx->ebp + 0x18;
    double low[3], high[3];
    for (uint32_t i = 0; i < 3; ++i) {
        low[i] = static_cast<double>(ReadF32(location + 4 * i)) - ReadF32(extent + 4 * i);
        high[i] = static_cast<double>(ReadF32(location + 4 * i)) + ReadF32(extent + 4 * i);
    }
    StoreCorner(ctx->ebp + kLowCorner, low[0], low[1], low[2]);
    StoreCorner(ctx->ebp + kHighCorner, high[0], high[1], high[2]);
    const uint32_t stamp = NextStamp();
    ctx->ebx = 0;  // the list head
    WalkCandidates(ctx, ctx->esi, 0x67437, 0x67459, [&](uint32_t actor) {
        ctx->edi = actor;
        Write32(ctx->edi + kActorStamp, stamp);
        const uint32_t local = ctx->ebp + kLocalResult;
        ClearResult(local, kFloatOneBits);
        CallThiscall(ctx, 0x6750f, VirtualTarget(ctx->edi, kActorPrimitiveSlot), ctx->edi);
        ctx->ecx = ctx->eax;
        CallThiscall(ctx, 0x67539, VirtualTarget(ctx->ecx, kPrimitivePointTest), ctx->ecx, local, ctx->edi,
                     Read32(location), Read32(location + 4), Read32(location + 8), Read32(extent),
                     Read32(extent + 4), Read32(extent + 8), 0u);
        if (ctx->eax != 0) return;
        if (Read32(local + kResultActor) != ctx->edi)
            CallCdecl(ctx, 0x67559, guest_assert_fail, kPointActorExpression, kSourceFile, 389u);
        const uint32_t record = PushResult(ctx, kGlobalMemStack, 0x6758c);
        CopyResult(record, local);
        Write32(record + kResultNext, ctx->ebx);
        ctx->ebx = record;
    });
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 32);
}
GUEST_RETHROW_FUNCLET(0x67628, actor_grid_hash_point_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6763c, actor_grid_hash_point_query_unwind_funclet, 0x23f8c0);

// this-call (stack, location, radius, word), ret 24: the actors whose location lies
// strictly within the sphere; the records carry next and actor only.
GUEST_FUNCTION(0x67690, actor_grid_hash_radius_query) {
    GuardFrameEnter(ctx, 0x19cfc0, kQueryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t location = ctx->ebp + 0xC;
    const double r = ReadF32(ctx->ebp + 0x18);
    const double lx = ReadF32(location), ly = ReadF32(location + 4), lz = ReadF32(location + 8);
    StoreCorner(ctx->ebp + kLowCorner, lx - r, ly - r, lz - r);
    StoreCorner(ctx->ebp + kHighCorner, lx + r, ly + r, lz + r);
    // tree-check f32-rounding-unstored: r2 = r x r, stored as a 32-bit float
    const float r2 = static_cast<float>(r * r);
    const uint32_t stamp = NextStamp();
    ctx->ebx = 0;
    WalkCandidates(ctx, ctx->esi, 0x6771b, 0x6773d, [&](uint32_t actor) {
        Write32(actor + kActorStamp, stamp);
        const double dx = ActorCoordinate(actor, 0) - lx, dy = ActorCoordinate(actor, 1) - ly,
                     dz = ActorCoordinate(actor, 2) - lz;
        if (dx * dx + dy * dy + dz * dz < r2) ctx->ebx = PushActorOnly(ctx, ctx->ebx, actor, 0x67818);
    });
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}
// Inside an instruction of the link walk; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x677a2, actor_grid_hash_radius_query_677a2);
GUEST_RETHROW_FUNCLET(0x6786e, actor_grid_hash_radius_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x67882, actor_grid_hash_radius_query_unwind_funclet, 0x23f920);

namespace guest {
namespace {
// The upright cylinder of the cylinder and cone queries: corners, zlow, zhigh and r2.
struct Cylinder {
    double lx, ly, lz;
    float zlow, zhigh, r2;
};
Cylinder SetUpCylinder(GuestContext* ctx, uint32_t location, double r, double h) {
    Cylinder c{ReadF32(location), ReadF32(location + 4), ReadF32(location + 8), 0, 0, 0};
    StoreCorner(ctx->ebp + kLowCorner, c.lx - r, c.ly - r, c.lz - h);
    StoreCorner(ctx->ebp + kHighCorner, c.lx + r, c.ly + r, c.lz + h);
    // tree-check f32-rounding-unstored: zlow = Lz - h, stored as a 32-bit float
    c.zlow = static_cast<float>(c.lz - h);
    // tree-check f32-rounding-unstored: zhigh = Lz + h, stored as a 32-bit float
    c.zhigh = static_cast<float>(c.lz + h);
    // tree-check f32-rounding-unstored: r2 = r x r, stored as a 32-bit float
    c.r2 = static_cast<float>(r * r);
    return c;
}
// Strict comparisons: an unordered value fails them.
bool WithinHeight(const Cylinder& c, double z) { return c.zlow < z && z < c.zhigh; }
}  // namespace
}  // namespace guest

// this-call (stack, location, radius, half height, word), ret 28: the actors whose location
// lies strictly within the upright cylinder; next and actor only.
GUEST_FUNCTION(0x678d0, actor_grid_hash_cylinder_query) {
    GuardFrameEnter(ctx, 0x19cfd0, kQueryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const Cylinder c = SetUpCylinder(ctx, ctx->ebp + 0xC, ReadF32(ctx->ebp + 0x18), ReadF32(ctx->ebp + 0x1C));
    const uint32_t stamp = NextStamp();
    ctx->ebx = 0;
    WalkCandidates(ctx, ctx->esi, 0x6796b, 0x6798d, [&](uint32_t actor) {
        Write32(actor + kActorStamp, stamp);
        const double dx = ActorCoordinate(actor, 0) - c.lx, dy = ActorCoordinate(actor, 1) - c.ly;
        if (dx * dx + dy * dy < c.r2 && WithinHeight(c, ActorCoordinate(actor, 2)))
            ctx->ebx = PushActorOnly(ctx, ctx->ebx, actor, 0x67aa4);
    });
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 28);
}
GUEST_RETHROW_FUNCLET(0x67afa, actor_grid_hash_cylinder_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x67b0e, actor_grid_hash_cylinder_query_unwind_funclet, 0x23f968);

// this-call (stack, location, direction, radius, half height, angle, word), ret 44: the
// actors of the cylinder query that also lie within the angle of the direction (taken
// horizontally, not normalised); next and actor only.
GUEST_FUNCTION(0x67b60, actor_grid_hash_cone_query) {
    GuardFrameEnter(ctx, 0x19cfe0, kQueryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t direction = ctx->ebp + 0x18;
    const Cylinder c = SetUpCylinder(ctx, ctx->ebp + 0xC, ReadF32(ctx->ebp + 0x24), ReadF32(ctx->ebp + 0x28));
    const uint32_t stamp = NextStamp();
    WriteF32(direction + 8, 0.0f);
    ctx->ebx = 0;
    WalkCandidates(ctx, ctx->esi, 0x67c0b, 0x67c2d, [&](uint32_t actor) {
        Write32(actor + kActorStamp, stamp);
        // D and its scale 1 / sqrt(s) are stored nowhere by the description: x87 precision.
        double d[3] = {ActorCoordinate(actor, 0) - c.lx, ActorCoordinate(actor, 1) - c.ly, 0.0};
        const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(s < c.r2 && WithinHeight(c, ActorCoordinate(actor, 2)))) return;
        if (s >= ReadF64(kScaleThreshold)) {
            const double root = CallFloat(ctx, 0x67d16, math_sqrt, s);
            const double scale = ReadF32(kOne) / root;
            for (double& v : d) v *= scale;
        }
        const double dot = d[1] * ReadF32(direction + 4) + d[0] * ReadF32(direction) + d[2] * ReadF32(direction + 8);
        const double cosine = CallFloat(ctx, 0x67d7c, math_cos, ReadF32(ctx->ebp + 0x2C) * ReadF64(kAngleFactor));
        if (cosine < dot) ctx->ebx = PushActorOnly(ctx, ctx->ebx, actor, 0x67dd9);
    });
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 44);
}
GUEST_RETHROW_FUNCLET(0x67e2f, actor_grid_hash_cone_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x67e43, actor_grid_hash_cone_query_unwind_funclet, 0x23f9a4);

// this-call (stack, actor A, location, rotation, word), ret 36: the actors that A's
// primitive reports contact with while A stands at the given placement, in the order found.
// A itself and actors with bit 7 of +394 are skipped; A's placement is put back.
GUEST_FUNCTION(0x67e90, actor_grid_hash_encroach_query) {
    GuardFrameEnter(ctx, 0x19cff0, kQueryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 0xC);  // A
    const uint32_t placement = ctx->ebp + 0x10;  // location, then rotation: six words
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x67ecb, guest_assert_fail, kEncroacherExpression, kSourceFile, 588u);
        // Going on would exchange the placement with the words at address 620; no actor
        // gives no list.
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 36);
    }
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t field = ctx->edi + kActorLocation + 4 * i;  // +620..+640
        const uint32_t swap = Read32(field);
        Write32(field, Read32(placement + 4 * i));
        Write32(placement + 4 * i, swap);
    }
    // The ranges of A's box at the test placement, in the corners' index words.
    const uint32_t low = ctx->ebp + kLowIndex, high = ctx->ebp + kHighIndex;
    CallThiscall(ctx, 0x67f3a, actor_grid_cell_range, ctx->esi, ctx->edi, low, high, low + 4, high + 4, low + 8,
                 high + 8);
    const uint32_t stamp = NextStamp();
    const uint32_t head = ctx->ebp + kLowCorner;  // the list head's word
    ctx->ebx = head;                              // the tail pointer
    // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
    for (int32_t x = S32(Read32(low)); x <= S32(Read32(high)); ++x) {
        // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
        for (int32_t y = S32(Read32(low + 4)); y <= S32(Read32(high + 4)); ++y) {
            // tree-check signed-arithmetic-overflow: cell indices are clamped to 0..16383
            for (int32_t z = S32(Read32(low + 8)); z <= S32(Read32(high + 8)); ++z) {
                const uint32_t key = CellKey(x, y, z);
                for (uint32_t link = Read32(BucketHead(ctx->esi, x, y, z)); link != 0;
                     link = Read32(link + kLinkNext)) {
                    const uint32_t other = Read32(link + kLinkActor);
                    if (other != 0 && Read32(other + kActorStamp) != Read32(kQueryTag) &&
                        Read32(link + kLinkKey) == key) {
                        Write32(other + kActorStamp, stamp);
                        const uint32_t local = ctx->ebp + kLocalResult;
                        ClearResult(local, kFloatOneBits);
                        if ((Read8(other + kActorFlagByte394) & 0x80) == 0 && other != ctx->edi) {
                            CallThiscall(ctx, 0x68043, VirtualTarget(ctx->edi, kActorPrimitiveSlot), ctx->edi);
                            ctx->ecx = ctx->eax;
                            CallThiscall(ctx, 0x68077, VirtualTarget(ctx->ecx, kPrimitivePointTest), ctx->ecx, local,
                                         ctx->edi, Read32(other + kActorLocation), Read32(other + kActorLocation + 4),
                                         Read32(other + kActorLocation + 8), Read32(other + kActorRadius),
                                         Read32(other + kActorRadius), Read32(other + kActorHeight), 0u);
                            if (ctx->eax == 0) {
                                Write32(local + kResultActor, other);
                                Write32(local + kResultPrimitive, 0);
                                const uint32_t record = PushResult(ctx, kGlobalMemStack, 0x680c2);
                                Write32(ctx->ebx, record);
                                CopyResult(record, local);
                                ctx->ebx = record + kResultNext;
                            }
                        }
                    }
                    YieldCheck(ctx);
                }
            }
        }
    }
    Write32(ctx->ebx, 0);
    for (uint32_t i = 0; i < 6; ++i) Write32(ctx->edi + kActorLocation + 4 * i, Read32(placement + 4 * i));
    ctx->eax = Read32(head);
    GuardFrameLeave(ctx);
    return Ret(ctx, 36);
}
// Two bytes before the entry that change no state.
GUEST_ENTRY(0x67e8e, actor_grid_hash_encroach_query_67e8e) { return TailCall(ctx, actor_grid_hash_encroach_query); }
GUEST_RETHROW_FUNCLET(0x6819e, actor_grid_hash_encroach_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x681b2, actor_grid_hash_encroach_query_unwind_funclet, 0x23f9e0);

// ---- the swept line query ----

namespace guest {
namespace {
// Frame of the line query. Its guard has four nested scopes (the routine, a cell, a link,
// a result push), each with its own caught and rethrown words and its own try state.
constexpr int32_t kLineResult = -0x3c, kLineBox = -0x58, kLineLow = -0x64, kLineHigh = -0x70, kLineX = -0x74,
                  kLineY = -0x78, kLineZ = -0x7c, kLineLimit = -0x80, kLineHead = -0x84, kLineKey = -0x88,
                  kLineThis = -0x8c, kLineD = -0x98, kLineP = -0xa4, kLineLength = -0xa8, kLineCorner = -0xb4;
constexpr uint32_t kLineLocals = 0xcc;  // down to the routine scope's caught word at -0xd8
enum LineScope : int32_t { kScopeRoutine, kScopeCell, kScopeLink, kScopePush };

// Arguments: [ebp+8] the memory stack, +0xc end, +0x18 start, +0x24 extent, +0x30 test
// flags, +0x34 option 6, +0x38 option 7, +0x3c option 8.
constexpr int32_t kArgStack = 8, kArgEnd = 0xC, kArgStart = 0x18, kArgExtent = 0x24, kArgTestFlags = 0x30,
                  kArgNeedFlag = 0x34, kArgAlternate = 0x38, kArgSecondNeed = 0x3C;

uint32_t Frame(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
int32_t FrameInt(GuestContext* ctx, int32_t offset) { return S32(Read32(Frame(ctx, offset))); }
void FrameIncrement(GuestContext* ctx, int32_t offset) { Write32(Frame(ctx, offset), Read32(Frame(ctx, offset)) + 1); }
double FrameF32(GuestContext* ctx, int32_t offset, uint32_t i = 0) { return ReadF32(Frame(ctx, offset) + 4 * i); }

double SquaredSum(GuestContext* ctx, int32_t vector) {
    const double x = FrameF32(ctx, vector, 0), y = FrameF32(ctx, vector, 1), z = FrameF32(ctx, vector, 2);
    return x * x + y * y + z * z;
}
// Scales a frame vector to unit length when its squared length reaches the threshold; the
// scale 1 / sqrt stays in double, as in the cone query.
void NormaliseAboveThreshold(GuestContext* ctx, int32_t vector, double squared, uint32_t sqrt_return) {
    if (!(squared >= ReadF64(kScaleThreshold))) return;
    const double root = CallFloat(ctx, sqrt_return, math_sqrt, squared);
    const double scale = ReadF32(kOne) / root;
    for (uint32_t i = 0; i < 3; ++i) WriteF32(Frame(ctx, vector) + 4 * i, static_cast<float>(FrameF32(ctx, vector, i) * scale));
}

// Whether the centre of cell (x, y, z) lies further from the line through start and end
// than the limit allows.
bool CellOffLine(GuestContext* ctx, int32_t x, int32_t y, int32_t z) {
    const int32_t index[3] = {x, y, z};
    for (uint32_t i = 0; i < 3; ++i) {
        WriteF32(Frame(ctx, kLineD) + 4 * i,
                 static_cast<float>(FrameF32(ctx, kArgEnd, i) - FrameF32(ctx, kArgStart, i)));
        const double centre = static_cast<double>(index[i]) * ReadF32(kCellSize) - ReadF32(kGridOffset);
        WriteF32(Frame(ctx, kLineP) + 4 * i, static_cast<float>(centre - FrameF32(ctx, kArgStart, i)));
    }
    const double squared_p = SquaredSum(ctx, kLineP);
    WriteF32(Frame(ctx, kLineLength), static_cast<float>(CallFloat(ctx, 0x6843e, math_sqrt, squared_p)));
    NormaliseAboveThreshold(ctx, kLineP, squared_p, 0x68476);
    NormaliseAboveThreshold(ctx, kLineD, SquaredSum(ctx, kLineD), 0x684c7);
    const double c = FrameF32(ctx, kLineD, 2) * FrameF32(ctx, kLineP, 2) + FrameF32(ctx, kLineD, 1) * FrameF32(ctx, kLineP, 1) +
                     FrameF32(ctx, kLineD, 0) * FrameF32(ctx, kLineP, 0);
    const double p = FrameF32(ctx, kLineLength);
    const double distance_squared = (ReadF32(kOne) - c * c) * p * p;
    return distance_squared > FrameF32(ctx, kLineLimit);  // unordered: not off the line
}

// The tests of a link's actor O (edi) before its primitive's line test, in their order.
bool LineCandidate(GuestContext* ctx, uint32_t link) {
    const uint32_t o = ctx->edi;
    if (o == 0) return false;
    if ((Read32(o + kActorFlags392) & 1) != 0) return false;
    if (Lo8(Read32(Frame(ctx, kArgAlternate))) != 0 && (Read32(o + kActorFlags392) & 0x800000) != 0) return false;
    if (Read32(o + kActorStamp) == Read32(kQueryTag)) return false;
    if (Read32(link + kLinkKey) != Read32(Frame(ctx, kLineKey))) return false;
    CallThiscall(ctx, 0x685e8, VirtualTarget(o, kActorPrimitiveSlot), o);
    if (ctx->eax == 0) return false;
    if (Lo8(Read32(Frame(ctx, kArgNeedFlag))) == 0) return true;
    if ((Read8(o + kActorFlagByte394) & 0x80) != 0) return true;
    return Lo8(Read32(Frame(ctx, kArgSecondNeed))) != 0 && (Read32(o + kActorFlags448) & 0x800) != 0;
}

// actor_grid_hash_line_query from entry 0 or from 0x68621 (the local record's build): the
// frame complete, esi = the link, edi = its actor O; the cell indices, key and head are in
// the frame.
void actor_grid_hash_line_query_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto build_record;
    GuardFrameEnter(ctx, 0x19d000, kLineLocals);
    Write32(Frame(ctx, kLineThis), ctx->ecx);
    SetTryState(ctx, kScopeRoutine);
    Write32(kQueryTag, Read32(kQueryTag) + 1);
    Write32(Frame(ctx, kLineHead), 0);
    for (uint32_t i = 0; i < 7; ++i) Write32(Frame(ctx, kLineBox) + 4 * i, 0);
    CallThiscall(ctx, 0x6826b, box_add_point, Frame(ctx, kLineBox), Frame(ctx, kArgStart));
    CallThiscall(ctx, 0x6827c, box_add_point, Frame(ctx, kLineBox), Frame(ctx, kArgEnd));
    for (uint32_t corner = 0; corner < 2; ++corner) {
        const double sign = corner == 0 ? -1.0 : 1.0;
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(Frame(ctx, kLineCorner) + 4 * i,
                     static_cast<float>(FrameF32(ctx, kLineBox, 3 * corner + i) + sign * FrameF32(ctx, kArgExtent, i)));
        const uint32_t indices = Frame(ctx, corner == 0 ? kLineLow : kLineHigh);
        GridIndices(ctx, corner == 0 ? 0x682d0 : 0x68317, Frame(ctx, kLineCorner), indices, indices + 4, indices + 8);
    }
    {
        const double ex = FrameF32(ctx, kArgExtent, 0), ey = FrameF32(ctx, kArgExtent, 1),
                     ez = FrameF32(ctx, kArgExtent, 2);
        const double e = CallFloat(ctx, 0x6834a, math_sqrt, ey * ey + ez * ez + ex * ex);
        const double inflated = e + ReadF32(kCellMargin);
        WriteF32(Frame(ctx, kLineLimit), static_cast<float>(inflated * inflated));
    }
    Write32(Frame(ctx, kLineX), Read32(Frame(ctx, kLineLow)));
x_loop:
    if (FrameInt(ctx, kLineX) > FrameInt(ctx, kLineHigh)) goto finished;
    Write32(Frame(ctx, kLineY), Read32(Frame(ctx, kLineLow) + 4));
y_loop:
    if (FrameInt(ctx, kLineY) > S32(Read32(Frame(ctx, kLineHigh) + 4))) {
        FrameIncrement(ctx, kLineX);
        YieldCheck(ctx);
        goto x_loop;
    }
    Write32(Frame(ctx, kLineZ), Read32(Frame(ctx, kLineLow) + 8));
z_loop:
    if (FrameInt(ctx, kLineZ) > S32(Read32(Frame(ctx, kLineHigh) + 8))) {
        FrameIncrement(ctx, kLineY);
        YieldCheck(ctx);
        goto y_loop;
    }
    SetTryState(ctx, kScopeCell);
    if (CellOffLine(ctx, FrameInt(ctx, kLineX), FrameInt(ctx, kLineY), FrameInt(ctx, kLineZ))) {
        Write32(kStatCellsCulled, Read32(kStatCellsCulled) + 1);
        goto next_cell;
    }
    Write32(Frame(ctx, kLineKey), CellKey(FrameInt(ctx, kLineX), FrameInt(ctx, kLineY), FrameInt(ctx, kLineZ)));
    ctx->esi = Read32(BucketHead(Read32(Frame(ctx, kLineThis)), FrameInt(ctx, kLineX), FrameInt(ctx, kLineY),
                                 FrameInt(ctx, kLineZ)));
link_loop:
    if (ctx->esi == 0) goto next_cell;
    SetTryState(ctx, kScopeLink);
    ctx->edi = Read32(ctx->esi + kLinkActor);
    if (!LineCandidate(ctx, ctx->esi)) goto next_link;
build_record:
    ClearResult(Frame(ctx, kLineResult), 0);
    Write32(ctx->edi + kActorStamp, Read32(kQueryTag));
    CallThiscall(ctx, 0x6864d, VirtualTarget(ctx->edi, kActorPrimitiveSlot), ctx->edi);
    ctx->ecx = ctx->eax;
    {
        uint32_t args[12] = {Frame(ctx, kLineResult), ctx->edi};
        for (uint32_t v = 0; v < 3; ++v)
            for (uint32_t i = 0; i < 3; ++i) args[2 + 3 * v + i] = Read32(Frame(ctx, kArgEnd + 12 * S32(v)) + 4 * i);
        args[11] = Lo8(Read32(Frame(ctx, kArgTestFlags)));
        for (uint32_t i = 12; i-- > 0;) Push(ctx, args[i]);
    }
    Call(ctx, 0x68698,
         VirtualTarget(ctx->ecx, Lo8(Read32(Frame(ctx, kArgAlternate))) != 0 ? kPrimitiveAltLineTest
                                                                              : kPrimitiveLineTest));
    if (ctx->eax == 0) {
        SetTryState(ctx, kScopePush);
        const uint32_t record = PushResult(ctx, Read32(Frame(ctx, kArgStack)), 0x68705);
        CopyResult(record, Frame(ctx, kLineResult));
        Write32(record + kResultNext, Read32(Frame(ctx, kLineHead)));
        Write32(Frame(ctx, kLineHead), record);
        SetTryState(ctx, kScopeLink);
    }
next_link:
    ctx->esi = Read32(ctx->esi + kLinkNext);
    YieldCheck(ctx);
    goto link_loop;
next_cell:
    SetTryState(ctx, kScopeRoutine);
    FrameIncrement(ctx, kLineZ);
    YieldCheck(ctx);
    goto z_loop;
finished:
    ctx->eax = Read32(Frame(ctx, kLineHead));
    GuardFrameLeave(ctx);
    return Ret(ctx, 56);
}
}  // namespace
}  // namespace guest

// this-call (stack, end, start, extent, test flags, options 6, 7, 8), ret 56: the actors
// whose primitive's line test (slot 23, or slot 24 with option 7) reports contact with the
// box swept from start to end, last found first; records on the caller's stack.
GUEST_FUNCTION(0x681d0, actor_grid_hash_line_query) { actor_grid_hash_line_query_body(ctx, 0); }
// The local record's build: the frame complete, esi = the link, edi = its actor. The entry
// lies inside the build; it is read as building the whole record again (which of its words
// the build has written before that point is not known).
GUEST_ENTRY(0x68621, actor_grid_hash_line_query_68621) { actor_grid_hash_line_query_body(ctx, 1); }
// A fragment that restores ebp and returns from the line query's arguments.
GUEST_ENTRY(0x68867, actor_grid_hash_line_query_68867) {
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 56);
}
// The four scopes' funclet pairs, outermost first (try states 0 to 3). A text handler
// rethrows its scope's caught word (chosen: the routine's at ebp-0xd8, rethrown at -0xd4,
// each inner scope's 8 bytes higher); its slots lie more than 128 bytes below ebp, which
// widens it, and its throw is read as returning to the funclet behind it. The link scope's
// funclet is 26 bytes, not 29: its caught word lies within 128 bytes (chosen: -0x14). The name handlers of the first three scopes push their name and the
// format and end in the two calls of the last one.
GUEST_RETHROW_FUNCLET(0x687bc, actor_grid_hash_line_query_rethrow_funclet, -0xd8, -0xd4, eax, ecx, 0x687d9);
GUEST_FUNCTION(0x687d9, actor_grid_hash_line_query_unwind_funclet_687d9) {
    GuardAppendName(ctx, 0x68888, 0x23fadc, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x688a3, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x687ff, actor_grid_hash_line_query_rethrow_funclet_687ff, -0xd0, -0xcc, eax, ecx, 0x6881c);
GUEST_FUNCTION(0x6881c, actor_grid_hash_line_query_unwind_funclet_6881c) {
    GuardAppendName(ctx, 0x68888, 0x23faa8, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x688a3, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x68823, actor_grid_hash_line_query_rethrow_funclet_68823, -0x14, -0xc4, eax, ecx, 0x6883d);
GUEST_FUNCTION(0x6883d, actor_grid_hash_line_query_unwind_funclet_6883d) {
    GuardAppendName(ctx, 0x68888, 0x23fa7c, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x688a3, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x6886b, actor_grid_hash_line_query_rethrow_funclet_6886b, -0xc0, -0xbc, eax, ecx, 0x68888);
GUEST_UNWIND_FUNCLET(0x68888, actor_grid_hash_line_query_unwind_funclet, 0x23fa3c);
// Inside the last name handler's final call; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x688a0, actor_grid_hash_line_query_unwind_funclet_688a0);
