// The geometry build of a BSP model, its first three stages: the node-zone records (one per
// zone side of every drawn node, sorted by zone, material and flags), the batches cut from
// their sorted run, and the zone entries with their vertex groups of at most 65000
// vertices and the renderer's group objects. Also the build's clock. The stages run in line
// in bsp_model_build_buffers, so their calls return inside it, in the order of the stages
// after its record stage's start (0x144961); the group objects are made before its first
// catch funclet (0x14591c), under the try state of that section.
#include "guest/game/lighting/world_lighting.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);  // through MemStackPush
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x143130, sort_record_pairs);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0xb1710, dyn_array_destroy_elem32_b1710);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0xe91f0, class_register_object72_i);
GUEST_EXTERN(0xe6740, class_link_object72_i);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x36b00, object_base_construct);

namespace guest {
namespace lighting {
namespace geometry {
namespace {

// The log lines of the group assignment: batches above the limit (error device), then the
// zone's way through the assignment (log device).
constexpr uint32_t kSpecialBatchTooLarge = 0x25ba20, kNormalBatchTooLarge = 0x25b9a0;
constexpr uint32_t kZoneSplit = 0x25b8b0, kSpecialFit = 0x25b874, kSpecialSplit = 0x25b800;
constexpr uint32_t kNormalFit = 0x25b840, kNormalSplit = 0x25b748;
constexpr uint32_t kEntryJoins = 0x25b77c, kEntryStartsGroup = 0x25b7b8, kZoneTwoGroups = 0x25b920;
constexpr uint32_t kCorePackageText = 0x230498;

// The return addresses of each stage's calls.
struct ClockReturns {
    uint32_t start, stop;
};
constexpr ClockReturns kRecordClock{0x144975, 0x144b40}, kBatchClock{0x144bd1, 0x144dc4},
                       kGroupingClock{0x144ed7, 0x1452f5};
struct SplitReturns {
    uint32_t fit, split, entry;
};
constexpr SplitReturns kSpecialReturns{0x145080, 0x1450b4, 0x145131}, kNormalReturns{0x1451b2, 0x1451e6, 0x145263};

uint32_t Node(uint32_t model, uint32_t i) { return Read32(model + kModelNodes) + kNodeBytes * i; }
uint32_t Surface(uint32_t model, uint32_t s) { return Read32(model + kModelSurfaces) + kSurfaceBytes * s; }
// The +4 word of pool entry p.
uint32_t PoolWordAt(uint32_t model, uint32_t p) { return Read32(model + kModelPool) + kPoolVertexBytes * p + kPoolWord; }
uint32_t Element(uint32_t array, uint32_t size, uint32_t i) { return Read32(array + kArrayData) + size * i; }
uint32_t LastElement(uint32_t array, uint32_t size) { return Element(array, size, Read32(array + kArrayCount) - 1); }

bool IsSpecial(uint32_t batch) { return (Read32(batch + kBatchFlags) & kSpecialCountFlags) != 0; }
// The count of an entry: +20 for the special ones, +22 for the others.
uint32_t EntryCount(uint32_t entry) {
    return IsSpecial(entry) ? Read16(entry + kBatchSpecialCount) : Read16(entry + kBatchNormalCount);
}

void Log(GuestContext* ctx, uint32_t return_address, uint32_t device, uint32_t format) {
    CallCdecl(ctx, return_address, output_device_logf, Read32(device), format);
}
template <class... A>
void Log(GuestContext* ctx, uint32_t return_address, uint32_t device, uint32_t format, A... args) {
    CallCdecl(ctx, return_address, output_device_logf, Read32(device), format, static_cast<uint32_t>(args)...);
}

// The record of one zone side: pushed on the second stack, its ref the next one.
void AddNodeZoneRecord(GuestContext* ctx, uint32_t model, uint32_t level, const BuildState& state, uint32_t i,
                       uint32_t s, uint32_t z) {
    MemStackPush(ctx, kGeometryMemStack, kNodeZoneBytes, kZoneRecordAlign, 0x144a6b);
    const uint32_t record = ctx->eax;
    const uint32_t n = Read32(state.ref_count);
    Write32(Read32(state.refs) + kRefBytes * n + kRefRecord, record);
    Write32(record + kNodeZoneSurface, s);
    Write32(record + kNodeZoneNode, i);
    Write32(record + kNodeZoneZone, z);
    uint32_t actor = Read32(Read32(level + kLevelModel) + kZoneActorRecords + kZoneActorRecordBytes * z);
    if (actor == 0) {
        CallThiscall(ctx, 0x144a9a, checked_member_cast, level);  // the level's first actor
        actor = ctx->eax;
    }
    Write32(record + kNodeZoneActor, actor);
    const uint32_t surface = Surface(model, s);
    const uint32_t material = Read32(surface + kSurfaceMaterial);
    uint32_t key = Shl<uint32_t>(z, kZoneKeyShift);
    if (material != 0) key += Read32(material + kMaterialIndex);
    Write32(record + kNodeZoneKey, key);
    Write32(record + kNodeZoneFloat72, 0);  // 0.0
    Write32(record + kNodeZoneWord64, 0);
    Write32(record + kNodeZoneFlags, Read32(surface + kSurfaceFlags));
    Write32(state.ref_count, n + 1);
}

// The split of one kind's entries of a zone whose sum is above the limit, from group g on:
// each entry joins the current group while the group's sum stays at most 65000, else the
// next group is started and the entry tried again. Two things differ from the game's code,
// so that the split ends and no group holds more than 65000 vertices: an entry above the
// limit on its own (reported when its batch was read) takes a group of its own, where the
// game would try it for ever; and the entries given a group after the split start a new
// one, where the game would add them to the split's last group unchecked. Returns the next
// free group.
uint32_t SplitEntries(GuestContext* ctx, uint32_t zone_record, uint32_t z, bool special, uint32_t g,
                      const SplitReturns& returns) {
    uint32_t filled = 0;
    bool open = false;  // the group g holds entries
    for (uint32_t k = 0; S32(k) < S32(Read32(zone_record + kArrayCount)); ++k, YieldCheck(ctx)) {
        const uint32_t entry = Element(zone_record, kBatchBytes, k);
        if (IsSpecial(entry) != special) continue;
        const uint32_t count = EntryCount(entry);
        for (;;) {
            const uint32_t sum = filled + count;
            const bool fits = S32(sum) <= S32(kGroupVertexLimit);
            Log(ctx, returns.entry, kLogDevice, fits ? kEntryJoins : kEntryStartsGroup, z, k, g);
            if (fits) {
                filled = sum;
                Write32(entry + kEntryGroup, g);
                open = true;
                break;
            }
            if (!open) {
                Write32(entry + kEntryGroup, g);
                g += 1;
                break;
            }
            g += 1;
            filled = 0;
            open = false;
            YieldCheck(ctx);
        }
    }
    return open ? g + 1 : g;
}

// Every entry of the kind (special or normal) of a zone record into group g.
void AssignKind(GuestContext* ctx, uint32_t zone_record, bool special, uint32_t g) {
    for (uint32_t k = 0; S32(k) < S32(Read32(zone_record + kArrayCount)); ++k) {
        const uint32_t entry = Element(zone_record, kBatchBytes, k);
        if (IsSpecial(entry) == special) Write32(entry + kEntryGroup, g);
        YieldCheck(ctx);
    }
}

// One kind's entries of a zone whose total is above the limit: one group when they fit it,
// else the split. Returns the next free group.
uint32_t AssignKindOfSplitZone(GuestContext* ctx, uint32_t zone_record, uint32_t z, bool special, uint32_t sum,
                               uint32_t g, const SplitReturns& returns) {
    if (S32(sum) <= S32(kGroupVertexLimit)) {
        Log(ctx, returns.fit, kLogDevice, special ? kSpecialFit : kNormalFit);
        AssignKind(ctx, zone_record, special, g);
        return g + 1;
    }
    Log(ctx, returns.split, kLogDevice, special ? kSpecialSplit : kNormalSplit);
    return SplitEntries(ctx, zone_record, z, special, g, returns);
}

// The entries of zone z from its batches, and their groups from g on; returns the next
// free group.
uint32_t AssignZone(GuestContext* ctx, uint32_t model, const BuildState& state, uint32_t z, uint32_t g) {
    const uint32_t zone_record = Element(model + kModelZoneRecords, kZoneRecordBytes, z);
    uint32_t special_sum = 0, normal_sum = 0;
    for (uint32_t j = 0; S32(j) < S32(Read32(state.batches + kArrayCount)); ++j, YieldCheck(ctx)) {
        const uint32_t batch = Element(state.batches, kBatchBytes, j);
        if (Read32(batch + kBatchZone) != z) continue;
        if (Read16(batch + kBatchSpecialCount) == 0 && Read16(batch + kBatchNormalCount) == 0) continue;
        DynArrayAppendIndex(ctx, zone_record, kBatchBytes, 0x144f6e, dyn_array_realloc);
        const uint32_t index = ctx->eax;
        const uint32_t entry = Element(zone_record, kBatchBytes, index);
        Write32(entry + kEntryZone, z);
        const uint32_t pair = Element(state.batch_zone_index, 8, j);
        Write32(pair, z);
        Write32(pair + 4, index);
        Write32(entry + kBatchFlags, Read32(batch + kBatchFlags));
        Write32(entry + kBatchMaterial, Read32(batch + kBatchMaterial));
        Write16(entry + kBatchSpecialCount, Read16(batch + kBatchSpecialCount));
        Write16(entry + kBatchNormalCount, Read16(batch + kBatchNormalCount));
        if (IsSpecial(entry))
            special_sum += Read16(entry + kBatchSpecialCount);
        else
            normal_sum += Read16(entry + kBatchNormalCount);
        if (Read16(batch + kBatchSpecialCount) > kGroupVertexLimit)
            Log(ctx, 0x144fc0, kErrorDevice, kSpecialBatchTooLarge, z, index);
        if (Read16(batch + kBatchNormalCount) > kGroupVertexLimit)
            Log(ctx, 0x144fe5, kErrorDevice, kNormalBatchTooLarge, z, index);
    }
    if (S32(special_sum + normal_sum) <= S32(kGroupVertexLimit)) {
        for (uint32_t k = 0; S32(k) < S32(Read32(zone_record + kArrayCount)); ++k, YieldCheck(ctx))
            Write32(Element(zone_record, kBatchBytes, k) + kEntryGroup, g);
        return g + 1;
    }
    if (S32(special_sum) > S32(kGroupVertexLimit) || S32(normal_sum) > S32(kGroupVertexLimit)) {
        Log(ctx, 0x14505d, kLogDevice, kZoneSplit, z);
        g = AssignKindOfSplitZone(ctx, zone_record, z, true, special_sum, g, kSpecialReturns);
        return AssignKindOfSplitZone(ctx, zone_record, z, false, normal_sum, g, kNormalReturns);
    }
    Log(ctx, 0x1452d0, kLogDevice, kZoneTwoGroups, z);
    AssignKind(ctx, zone_record, true, g + 1);
    AssignKind(ctx, zone_record, false, g);
    return g + 2;
}

// Calls `f`(entry) for every entry of every zone record, in order.
template <class F>
void ForEachEntry(GuestContext* ctx, uint32_t model, F f) {
    const uint32_t records = model + kModelZoneRecords;
    for (uint32_t z = 0; S32(z) < S32(Read32(records + kArrayCount)); ++z) {
        const uint32_t zone_record = Element(records, kZoneRecordBytes, z);
        for (uint32_t k = 0; S32(k) < S32(Read32(zone_record + kArrayCount)); ++k) {
            f(Element(zone_record, kBatchBytes, k));
            YieldCheck(ctx);
        }
    }
}

// `added` new elements on an array by the growth rule; eax = the first one's index.
void Grow(GuestContext* ctx, uint32_t array, uint32_t added, uint32_t size, uint32_t realloc_return) {
    DynArrayGrowIndex(ctx, array, added, size, realloc_return, dyn_array_realloc);
}
void ZeroWords(uint32_t address, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w) Write32(address + 4 * w, 0);
}

// The vertex-group object of group h: the renderer's, else a new object72_i.
constexpr RendererObjectSite kGroupObjectSite{kRendererGroupSlot, kGroupClass, kGroupVtable, class_register_object72_i,
                                              class_link_object72_i, 0x145820, 0x14584a, 0x145855, 0x145875, 0x14588a};
void MakeGroupObject(GuestContext* ctx, uint32_t renderer, uint32_t model, uint32_t h) {
    const bool made = RendererObjectOrNew(ctx, renderer, model, kGroupObjectSite);
    const uint32_t group = ctx->eax;
    if (made && group != 0) {
        Write32(group + kGroupVertexSize, 44);
        Write32(group + kGroupWord48, 0);
        Write32(group + kGroupWord52, 4);
        Write8(group + kGroupState, 0);
        ZeroWords(group + kGroupVertices, 3);
    }
    Write32(Element(model + kModelGroups, 4, h), group);
}

}  // namespace

void StageStart(GuestContext* ctx, uint32_t timer, uint32_t tick_return) {
    const double now = build_clock_now(ctx, tick_return);
    WriteF64(timer, ReadF64(timer) - now);
}
void StageStop(GuestContext* ctx, uint32_t timer, uint32_t tick_return) {
    const double now = build_clock_now(ctx, tick_return);
    WriteF64(timer, ReadF64(timer) + now);
}

bool RendererObjectOrNew(GuestContext* ctx, uint32_t renderer, uint32_t model, const RendererObjectSite& site) {
    CallThiscall(ctx, site.ask_return, VirtualTarget(renderer, site.slot), renderer, model, 0u);
    if (ctx->eax != 0) return false;
    if (Read32(site.class_global) == 0) {
        CallCdecl(ctx, site.register_return, site.register_class, kCorePackageText);
        Write32(site.class_global, ctx->eax);
        Call(ctx, site.link_return, site.link_class);
    }
    CallCdecl(ctx, site.allocate_return, object_allocate, Read32(site.class_global), model, 0u, 0u, 0u,
              Read32(kErrorDevice), 0u);
    const uint32_t object = ctx->eax;
    if (object != 0) {
        CallThiscall(ctx, site.construct_return, object_base_construct, object);
        Write32(object, site.vtable);
    }
    ctx->eax = object;
    return true;
}

double build_clock_now(GuestContext* ctx, uint32_t tick_return) {
    if (Read32(kTimingSwitch) == 0) {
        Call(ctx, tick_return, tick_seconds);
        return FpuPop(ctx);
    }
    const uint64_t counter = ReadGuestTimestamp(ctx);
    const double k = ReadF64(kCounterHalfScale);
    auto unsigned_half = [k](uint32_t half) {
        double d = S32(half);
        if (S32(half) < 0) d += k;
        return d;
    };
    const double cycles = unsigned_half(static_cast<uint32_t>(counter >> 32)) * k +
                          unsigned_half(static_cast<uint32_t>(counter));
    return cycles * ReadF32(kSecondsPerCycle);
}

void build_node_zone_records(GuestContext* ctx, uint32_t model, uint32_t level, const BuildState& state) {
    StageStart(ctx, kRecordSortSeconds, kRecordClock.start);
    // Room for two refs per node, taken once.
    MemStackPush(ctx, kGeometryMemStack, Read32(model + kModelNodeCount) * (2 * kRefBytes), kZoneRecordAlign,
                 0x1449a4);
    Write32(state.refs, ctx->eax);
    Write32(state.ref_count, 0);
    for (uint32_t i = 0; S32(i) < S32(Read32(model + kModelNodeCount)); ++i, YieldCheck(ctx)) {
        const uint32_t node = Node(model, i);
        const uint32_t s = Read32(node + kNodeSurface);
        if (Read8(node + kNodeVertexCount) == 0) continue;
        const uint32_t filter = Read32(level + kLevelFilter);
        if (filter != 0) {
            CallThiscall(ctx, 0x144a0e, VirtualTarget(filter, kFilterRejectSlot), filter, s);
            if (ctx->eax != 0) continue;
        }
        const uint32_t sides[2] = {kNodeFrontZone, kNodeBackZone};
        for (uint32_t side : sides) {
            const uint32_t z = Read8(node + side);
            if (z != 0) AddNodeZoneRecord(ctx, model, level, state, i, s, z);
        }
    }
    ctx->eax = Read32(state.refs);
    ctx->ecx = Read32(state.ref_count);
    Call(ctx, 0x144b2c, sort_record_pairs);
    StageStop(ctx, kRecordSortSeconds, kRecordClock.stop);

    // Untimed: every record's first polygon without a batch, and the zone count.
    int32_t highest = -1;
    for (uint32_t k = 0; S32(k) < S32(Read32(state.ref_count)); ++k) {
        const uint32_t record = Read32(Read32(state.refs) + kRefBytes * k + kRefRecord);
        Write32(PoolWordAt(model, Read32(Node(model, Read32(record + kNodeZoneNode)) + kNodeFirstVertex)), 0xFFFFFFFF);
        if (S32(Read32(record + kNodeZoneZone)) > highest) highest = S32(Read32(record + kNodeZoneZone));
        YieldCheck(ctx);
    }
    Write32(state.zone_count, static_cast<uint32_t>(highest) + 1);
}

void build_zone_batches(GuestContext* ctx, uint32_t model, const BuildState& state) {
    StageStart(ctx, kBatchingSeconds, kBatchClock.start);
    bool started = false;  // the current batch is the last one, its list the last list
    uint32_t current_zone = 0xFFFFFFFF;
    for (uint32_t k = 0; S32(k) < S32(Read32(state.ref_count)); ++k) {
        const uint32_t record = Read32(Read32(state.refs) + kRefBytes * k + kRefRecord);
        const uint32_t node = Node(model, Read32(record + kNodeZoneNode));
        const uint32_t material = Read32(Surface(model, Read32(record + kNodeZoneSurface)) + kSurfaceMaterial);
        // The record joins the current batch when its zone, flags and material are the batch's.
        const bool joins = started && current_zone == Read32(record + kNodeZoneZone) &&
                           Read32(record + kNodeZoneFlags) == Read32(LastElement(state.batches, kBatchBytes) + kBatchFlags) &&
                           material == Read32(LastElement(state.batches, kBatchBytes) + kBatchMaterial);
        if (!joins) {
            current_zone = Read32(record + kNodeZoneZone);
            Grow(ctx, state.batch_lists, 1, kArrayBytes, 0x144c4f);
            ZeroWords(LastElement(state.batch_lists, kArrayBytes), 3);
            Grow(ctx, state.batches, 1, kBatchBytes, 0x144c9d);
            const uint32_t batch = LastElement(state.batches, kBatchBytes);
            Write32(batch + kBatchFlags, Read32(record + kNodeZoneFlags));
            Write32(batch + kBatchMaterial, material);
            Write32(batch + kBatchZone, current_zone);
            Write16(batch + kBatchNormalCount, 0);
            Write16(batch + kBatchSpecialCount, 0);
            started = true;
        }
        const uint32_t first = Read32(node + kNodeFirstVertex);
        if (Read32(PoolWordAt(model, first)) == 0xFFFFFFFF && Read8(node + kNodeVertexCount) >= 3) {
            const uint32_t j = Read32(state.batches + kArrayCount) - 1;
            Write32(Read32(state.refs) + kRefBytes * k + kRefBatch, j);
            Write32(PoolWordAt(model, first), j);
            const uint32_t list = LastElement(state.batch_lists, kArrayBytes);
            Grow(ctx, list, 1, 4, 0x144d2a);
            Write32(Element(list, 4, ctx->eax), k);
            // The vertices of the node's polygon chain.
            uint32_t count = Read8(node + kNodeVertexCount);
            for (uint32_t p = first; S32(Read32(PoolWordAt(model, p + 1))) > 0;) {
                count += Read32(PoolWordAt(model, p + 2));
                p = Read32(PoolWordAt(model, p + 1));
                YieldCheck(ctx);
            }
            const uint32_t batch = LastElement(state.batches, kBatchBytes);
            const uint32_t sum = (Read32(record + kNodeZoneFlags) & kSpecialCountFlags) != 0 ? kBatchSpecialCount
                                                                                            : kBatchNormalCount;
            Write16(batch + sum, static_cast<uint16_t>(Read16(batch + sum) + count));
        }
        YieldCheck(ctx);
    }
    StageStop(ctx, kBatchingSeconds, kBatchClock.stop);
}

void assign_vertex_groups(GuestContext* ctx, uint32_t renderer, uint32_t model, const BuildState& state) {
    // The zone records rebuilt empty, one per zone.
    const uint32_t records = model + kModelZoneRecords;
    for (uint32_t z = 0; S32(z) < S32(Read32(records + kArrayCount)); ++z) {
        const uint32_t zone_record = Element(records, kZoneRecordBytes, z);
        CallThiscall(ctx, 0x144e13, dyn_array_destroy_elem32_b1710, zone_record + kZoneSecondList);
        CallThiscall(ctx, 0x144e1e, dyn_array_destroy_elem32_b1710, zone_record + kZoneEntries);
        YieldCheck(ctx);
    }
    Write32(records + kArrayCount, 0);
    Write32(records + kArrayMax, 0);
    CallThiscall(ctx, 0x144e3c, dyn_array_realloc, records, kZoneRecordBytes);
    const uint32_t zone_count = Read32(state.zone_count);
    for (uint32_t z = 0; S32(z) < S32(zone_count); ++z) {
        Grow(ctx, records, 1, kZoneRecordBytes, 0x144e7f);
        ZeroWords(LastElement(records, kZoneRecordBytes), 6);
        YieldCheck(ctx);
    }
    // The pairs (like the sums and the per-group arrays below) grow in one step by their
    // whole count; only the zone records are appended one at a time.
    const uint32_t batch_count = Read32(state.batches + kArrayCount);
    Grow(ctx, state.batch_zone_index, batch_count, 8, 0x144ec1);
    ZeroWords(Element(state.batch_zone_index, 8, ctx->eax), 2 * batch_count);

    // The entries and their groups, zone by zone.
    StageStart(ctx, kGroupingSeconds, kGroupingClock.start);
    uint32_t g = 0;
    for (uint32_t z = 1; S32(z) < S32(zone_count); ++z) {
        g = AssignZone(ctx, model, state, z, g);
        YieldCheck(ctx);
    }
    StageStop(ctx, kGroupingSeconds, kGroupingClock.stop);
    Write32(state.group_count, g);

    // The groups' sums, then entries merged into lower groups while the sum stays below the
    // limit. The merge adds the entry's own count (the sums' measure); the group it leaves
    // keeps its sum.
    Grow(ctx, state.group_sums, g, 4, 0x145334);
    ZeroWords(Element(state.group_sums, 4, ctx->eax), g);
    ForEachEntry(ctx, model, [&](uint32_t entry) {
        const uint32_t sum = Element(state.group_sums, 4, Read32(entry + kEntryGroup));
        Write32(sum, Read32(sum) + EntryCount(entry));
    });
    for (uint32_t h = 0; S32(h) < S32(g); ++h) {
        const uint32_t sum = Element(state.group_sums, 4, h);
        ForEachEntry(ctx, model, [&](uint32_t entry) {
            const uint32_t count = EntryCount(entry);
            if (S32(Read32(entry + kEntryGroup)) > S32(h) && S32(Read32(sum) + count) < S32(kGroupVertexLimit)) {
                Write32(sum, Read32(sum) + count);
                Write32(entry + kEntryGroup, h);
            }
        });
    }

    // The model's per-group arrays, and room for a slot per light map.
    Grow(ctx, model + kModelGroups, g, 4, 0x145461);
    Grow(ctx, model + kModelGroupWords, g, 4, 0x1454a2);
    ZeroWords(Element(model + kModelGroupWords, 4, ctx->eax), g);
    const uint32_t slots = model + kModelLightMapSlots;
    if (S32(Read32(slots + kArrayCount)) < S32(Read32(model + kModelLightMapCount)))
        Grow(ctx, slots, Read32(model + kModelLightMapCount) - Read32(slots + kArrayCount), kSlotBytes, 0x1454ec);

    // The group objects, inside their own guarded section.
    const uint32_t outer_state = Read32(ctx->ebp - 4);
    SetTryState(ctx, kGroupObjectsTryState);
    for (uint32_t h = 0; S32(h) < S32(g); ++h) {
        MakeGroupObject(ctx, renderer, model, h);
        YieldCheck(ctx);
    }
    SetTryState(ctx, S32(outer_state));
}

}  // namespace geometry
}  // namespace lighting
}  // namespace guest
