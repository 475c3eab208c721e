// World geometry and lighting: the guest addresses that its units share (the lookup tables
// that float_tables_init fills, the two light-map records, the pinned-item list, the saved
// mark and the memory stacks), the table readers that the per-texel routines carry in line,
// the in-line push on a memory stack and the in-place quicksort of the drawing's sorts; and
// the geometry build of a BSP model: its globals and records, its clock and the stages of
// the build.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);

namespace guest {
namespace lighting {

// MemStack fields, and the two stacks these routines use.
constexpr uint32_t kStackTop = 0, kStackEnd = 4, kStackTopChunk = 12;
constexpr uint32_t kGlobalMemStack = 0x2c2eec;
constexpr uint32_t kGeometryMemStack = 0x44dbf0;

// The lookup tables (this unit's data in the image).
constexpr uint32_t kAttenuationTable = 0x451df8;      // 4,096 f32: (2s^3 - K2 s^2 + K3) / s, s = sqrt((j + 1) K1)
constexpr uint32_t kRampTable = 0x455e08;             // 128 x 128 bytes, ((127 - row) * column) / 127
constexpr uint32_t kMaskExpandTable = 0x459e18;       // 128 patterns x 4 kernel rows, one u32 each
constexpr uint32_t kInverseExponents = 0x45aa48;      // 512 f32: |x|^-1 by bits >> 23
constexpr uint32_t kRsqrtExponents = 0x45b248;        // 512 f32: |x|^-0.5 by bits >> 23
constexpr uint32_t kInverseMantissas = 0x45ba48;      // 1,024 f32: by (bits >> 13) & 0x3ff
constexpr uint32_t kRsqrtMantissas = 0x45ca48;        // 1,024 f32
constexpr uint32_t kSqrtTable = 0x45da48;             // 2,048 words, by (bits >> 13) & 0x7ff
constexpr uint32_t kTableEntries = 4096, kRampSide = 128, kMaskPatterns = 128, kMaskRows = 4;
constexpr uint32_t kExponentEntries = 512, kMantissaEntries = 1024, kSqrtEntries = 2048;

// The two light-map records (152 bytes each).
constexpr uint32_t kLightMapRecordA = 0x45fae0, kLightMapRecordB = 0x45fb78, kLightMapRecordBytes = 152;

// The pinned-item list: the write pointer (one past the last slot) and the first slot. Every
// listed memory-cache item was locked once, its lock word +16 raised by 0x01000000.
constexpr uint32_t kPinnedCursor = 0x44ddf0, kPinnedItems = 0x44ddf8;
constexpr uint32_t kCacheItemLock = 16, kCacheLockStep = 0x01000000;

// The saved mark: the marked MemStack, its top and its top chunk at marking time.
constexpr uint32_t kMarkStack = 0x45fad4, kMarkTop = 0x45fad8, kMarkChunk = 0x45fadc;

// The square root by table: the halved exponent field added, as an integer, to the table's
// word for the lowest exponent bit and the ten top mantissa bits; the sign is ignored.
inline uint32_t SqrtByTableBits(uint32_t bits) {
    return ((bits >> 1) & 0x3f800000u) + Read32(kSqrtTable + 4 * ((bits >> 13) & 0x7ff));
}
// |x|^-0.5 by table: the mantissa entry times the exponent entry (sign included in the
// exponent index), at x87 precision; the caller rounds where it stores.
inline double RsqrtByTable(uint32_t bits) {
    return static_cast<double>(ReadF32(kRsqrtMantissas + 4 * ((bits >> 13) & 0x3ff))) *
           ReadF32(kRsqrtExponents + 4 * (bits >> 23));
}

// The push of `size` bytes at `alignment` (a power of two) on a MemStack: the top is rounded
// up and moved past the block; when the block's end passes the chunk's end (unsigned; equal
// fits) the stack takes a new chunk of size + alignment bytes (the call returning to
// `chunk_return`) and the block is taken there. eax = the block, not cleared. A unit that
// pushes names mem_stack_alloc_chunk among its own callees too: the dispatch table is
// collected from the units.
inline void MemStackPush(GuestContext* ctx, uint32_t stack, uint32_t size, uint32_t alignment, uint32_t chunk_return) {
    ctx->eax = (Read32(stack + kStackTop) + alignment - 1) & (0u - alignment);
    Write32(stack + kStackTop, ctx->eax + size);
    if (ctx->eax + size > Read32(stack + kStackEnd)) {
        CallThiscall(ctx, chunk_return, mem_stack_alloc_chunk, stack, size + alignment);
        ctx->eax = (Read32(stack + kStackTop) + alignment - 1) & (0u - alignment);
        Write32(stack + kStackTop, ctx->eax + size);
    }
}

// The in-place quicksort of the sorts that take (array, count) cdecl: elements of `width`
// bytes, order(a, b) of two element addresses above 0 when a belongs after b, so the array
// ends ascending by the order. A count below 2 (signed) leaves it alone. The frame holds the
// four saved registers and a stack of `ranges` (first, last) element addresses: the whole
// array in the first entry, the others zero. A range of up to eight elements is sorted by
// selection (the first of equal greatest goes to its end); a longer one is partitioned
// around its middle element, moved to its front. The longer part waits on the range stack
// while the shorter is sorted next, so the range stack never holds more than log2(count)
// entries. Addresses compare unsigned.
template <class Order>
void RangeQuickSort(GuestContext* ctx, uint32_t width, uint32_t ranges, Order order) {
    const uint32_t array = Arg(ctx, 0), count = Arg(ctx, 1);
    if (S32(count) < 2) return;
    const auto swap = [width](uint32_t a, uint32_t b) {
        for (uint32_t o = 0; o < width; o += 4) {
            const uint32_t t = Read32(a + o);
            Write32(a + o, Read32(b + o));
            Write32(b + o, t);
        }
    };
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 8 * ranges;
    const uint32_t first_range = ctx->esp;
    Write32(first_range, array);
    Write32(first_range + 4, array + width * (count - 1));
    for (uint32_t o = 8; o < 8 * ranges; o += 4) Write32(first_range + o, 0);
    uint32_t position = first_range;
    for (;;) {
        uint32_t lo = Read32(position), hi = Read32(position + 4);
        for (;;) {
            const uint32_t n = (hi - lo) / width + 1;
            if (n <= 8) {
                while (hi > lo) {
                    uint32_t greatest = lo;
                    for (uint32_t p = lo + width; p <= hi; p += width) {
                        if (order(p, greatest) > 0) greatest = p;
                        YieldCheck(ctx);
                    }
                    swap(greatest, hi);
                    hi -= width;
                    YieldCheck(ctx);
                }
                break;
            }
            swap(lo + width * (n / 2), lo);  // the middle element is the pivot, at lo
            uint32_t up = lo, down = hi + width;
            for (;;) {
                do {
                    up += width;
                } while (up <= hi && order(up, lo) <= 0);
                do {
                    down -= width;
                } while (down > lo && order(down, lo) >= 0);
                if (up > down) break;
                swap(up, down);
                YieldCheck(ctx);
            }
            swap(lo, down);
            // The parts (lo, down - width) and (up, hi), by their byte lengths, signed. The
            // lengths are whole elements: clearing their two low bits first, as the
            // key-and-flag sort does, changes nothing.
            if (S32(down - width - lo) >= S32(hi - up)) {
                if (lo + width < down) {
                    Write32(position, lo);
                    Write32(position + 4, down - width);
                    position += 8;
                }
                if (!(up < hi)) break;
                lo = up;
            } else {
                if (up < hi) {
                    Write32(position, up);
                    Write32(position + 4, hi);
                    position += 8;
                }
                if (!(lo + width < down)) break;
                hi = down - width;
            }
            YieldCheck(ctx);
        }
        position -= 8;
        if (position < first_range) break;
        YieldCheck(ctx);
    }
    ctx->esp += 8 * ranges;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}


// ---- The geometry build of a BSP model ----
namespace geometry {

// GeometryBuildGlobals, 136 bytes at 0x44db78: the texel byte totals, the stage timers (f64
// sums over every build since start-up: a stage subtracts the clock when it starts and adds
// it when it ends), the scratch words and the second memory stack (kGeometryMemStack).
constexpr uint32_t kTexelBytes = 0x44db78, kAtlasUnusedBytes = 0x44db7c;
constexpr uint32_t kTotalSeconds = 0x44db80, kAtlasSeconds = 0x44db88, kVertexBuildSeconds = 0x44db90,
                   kGroupingSeconds = 0x44db98, kBatchingSeconds = 0x44dba0, kRecordSortSeconds = 0x44dba8,
                   kZoneSeconds = 0x44dbb0, kRendererWaitSeconds = 0x44dbb8, kGroupFinishSeconds = 0x44dbc0,
                   kIndexBuildSeconds = 0x44dbc8, kTextureUploadSeconds = 0x44dbd0, kIndexRangeSeconds = 0x44dbd8;
constexpr uint32_t kVertexScratch = 0x44dbe0;
constexpr uint32_t kTexelScratch = 0x44dbe4;  // DynArray of 32-bit texels, shared by every atlas page

// The clock's switch and constants: the cycle counter is used when the word is not 0.
constexpr uint32_t kTimingSwitch = 0x2c5180, kCounterHalfScale = 0x22fdb8, kSecondsPerCycle = 0x296428;

// DynArray fields.
constexpr uint32_t kArrayData = 0, kArrayCount = 4, kArrayMax = 8, kArrayBytes = 12;

// The log devices (the words hold the OutputDevice addresses).
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;

// BspModel fields.
constexpr uint32_t kModelIndex = 4;               // object-table index
constexpr uint32_t kModelNodes = 88, kModelNodeCount = 92, kModelSurfaces = 152;
constexpr uint32_t kModelPool = 192;              // DynArray of PoolVertex
constexpr uint32_t kModelPoints = 204;            // DynArray of three-f32 points
constexpr uint32_t kModelElements12 = 228;        // DynArray of 12-byte elements
constexpr uint32_t kModelLightMaps = 240, kModelLightMapCount = 244;  // DynArray of LightMapDesc
constexpr uint32_t kModelAtlasPages = 1868;       // DynArray of LightAtlasPage
constexpr uint32_t kModelLightMapSlots = 1880;    // DynArray of LightMapSlot, one per light map
constexpr uint32_t kModelGroups = 1896;           // DynArray of vertex-group objects
constexpr uint32_t kModelGroupWords = 1908;       // DynArray of u32, one per group
constexpr uint32_t kModelBuilt = 1936;
constexpr uint32_t kModelZoneRecords = 1940;      // DynArray of ZoneRecord

// BspNode (72 bytes): surface index, the pool index of its first polygon, the zones on its
// two sides (0 = none) and the vertex count of its first polygon.
constexpr uint32_t kNodeBytes = 72, kNodeSurface = 28, kNodeFirstVertex = 32, kNodeFrontZone = 56,
                   kNodeBackZone = 57, kNodeVertexCount = 68;
// BspSurface (64 bytes): material object (its +4 object index enters the sort key), flags
// and light-map index (-1 = none).
constexpr uint32_t kSurfaceBytes = 64, kSurfaceMaterial = 0, kSurfaceFlags = 4, kSurfaceLightMap = 24;
constexpr uint32_t kMaterialIndex = 4;
// Surface flags whose batches and entries count their vertices at +20 (the special count).
constexpr uint32_t kSpecialCountFlags = 0x20047;
// PoolVertex (8 bytes): point index, word. For a polygon from pool index p: the word of p is
// its batch mark, of p + 1 the pool index of the chain's next polygon (none when not above
// 0), of p + 2 that polygon's vertex count.
constexpr uint32_t kPoolVertexBytes = 8, kPoolWord = 4;

// The level: its actor list, its own BspModel (24-byte zone records from +332, the zone's
// actor first) and the filter object or 0.
constexpr uint32_t kLevelActors = 40, kLevelModel = 140, kLevelFilter = 240;
constexpr uint32_t kZoneActorRecords = 332, kZoneActorRecordBytes = 24;
constexpr uint32_t kFilterRejectSlot = 3;

// NodeZoneRecord (76 bytes, 8-aligned, on the second memory stack).
constexpr uint32_t kZoneRecordAlign = 8;
constexpr uint32_t kNodeZoneBytes = 76, kNodeZoneNode = 0, kNodeZoneSurface = 4, kNodeZoneZone = 8,
                   kNodeZoneKey = 12, kNodeZoneFlags = 16, kNodeZoneActor = 52, kNodeZoneWord64 = 64,
                   kNodeZoneFloat72 = 72;
constexpr uint32_t kZoneKeyShift = 26;  // the key: zone << 26, plus the material's index
// NodeZoneRef (8 bytes): the record, and the batch index once its polygons have one.
constexpr uint32_t kRefBytes = 8, kRefRecord = 0, kRefBatch = 4;

// ZoneBatch (32 bytes), as a batch and as a zone entry.
constexpr uint32_t kBatchBytes = 32, kBatchMaterial = 0, kBatchZone = 8, kBatchFlags = 16,
                   kBatchSpecialCount = 20, kBatchNormalCount = 22;
constexpr uint32_t kEntryAtlasPage = 4, kEntryGroup = 8, kEntryZone = 12, kEntryLowIndex = 24,
                   kEntryHighIndex = 26, kEntryIndexObject = 28;
// ZoneRecord (52 bytes): the zone's entries, a second list and the zone's box.
constexpr uint32_t kZoneRecordBytes = 52, kZoneEntries = 0, kZoneSecondList = 12, kZoneBox = 24, kZoneBoxValid = 48;

// The vertex-group object (class object72_i, 72 bytes; its class global 0x448c48).
constexpr uint32_t kGroupClass = 0x448c48, kGroupVtable = 0x24e7d8;
constexpr uint32_t kGroupUseCount = 40, kGroupVertexSize = 44, kGroupWord48 = 48, kGroupWord52 = 52,
                   kGroupState = 56, kGroupVertices = 60;
// The index object (class object56_d, 56 bytes; its class global 0x448c4c).
constexpr uint32_t kIndexClass = 0x448c4c, kIndexVtable = 0x24e728, kIndexUseCount = 40, kIndexList = 44;
// The renderer's slots that give a model's vertex-group and index objects, (model, 0).
constexpr uint32_t kRendererGroupSlot = 91, kRendererIndexSlot = 92;

// No vertex group may hold more vertices than this: the renderer draws one with 16-bit indices.
constexpr uint32_t kGroupVertexLimit = 65000;

// LightMapDesc (40 bytes): width and height in texels. LightAtlasPage (20 bytes): size, the
// 64-bit cache id and the texels. LightMapSlot (20 bytes): a light map's place in its page.
// LightRect (12 bytes): width, height, light-map index.
constexpr uint32_t kLightMapDescBytes = 40, kLightMapWidth = 28, kLightMapHeight = 32;
constexpr uint32_t kPageBytes = 20, kPageWidth = 0, kPageHeight = 4, kPageIdLow = 8, kPageIdHigh = 12, kPageTexels = 16;
constexpr uint32_t kSlotBytes = 20, kSlotX = 0, kSlotY = 4, kSlotWidth = 8, kSlotHeight = 12;
constexpr uint32_t kRectBytes = 12, kRectWidth = 0, kRectHeight = 4, kRectLightMap = 8;

// The build's own state in bsp_model_build_buffers's frame: the addresses of its words and
// arrays, which the stages fill and read.
struct BuildState {
    uint32_t refs;              // u32: the NodeZoneRef array (room for two per node, on the second stack)
    uint32_t ref_count;         // i32 n
    uint32_t zone_count;        // i32 nz: one more than the highest zone of any record
    uint32_t batches;           // DynArray of ZoneBatch
    uint32_t batch_lists;       // DynArray of DynArray of i32 ref indices, list j for batch j
    uint32_t batch_zone_index;  // DynArray of {zone, entry index}, one per batch
    uint32_t group_sums;        // DynArray of i32, one per group
    uint32_t group_count;       // i32 g
};

// The try state of the group-object creation's guarded section (name text 0x25b720) in
// bsp_model_build_buffers's frame; its numbering lives in the image's tables, which are not
// described, so it is chosen here and the driver keeps its own states clear of it.
constexpr int32_t kGroupObjectsTryState = 9;

// The stages have no guest address: bsp_model_build_buffers runs them in line, ebp its guard
// frame. Their calls return inside it (0x144961 to 0x14591c, in the order of the stages); they
// keep ebx, esi, edi, ebp and the x87 stack, not eax, ecx and edx. assign_vertex_groups sets
// the try state [ebp-4] to kGroupObjectsTryState for the group objects and puts back the state
// it found.

// The seconds now: the cycle counter (each 32-bit half unsigned) times the seconds per cycle
// when the switch is on, else tick_seconds (its call returning to `tick_return`).
double build_clock_now(GuestContext* ctx, uint32_t tick_return);
// A timed stage's start and end on its timer: the clock subtracted, then added.
void StageStart(GuestContext* ctx, uint32_t timer, uint32_t tick_return);
void StageStop(GuestContext* ctx, uint32_t timer, uint32_t tick_return);

// A model's object that the renderer keeps for it (its slot `slot` with (model, 0)), else a
// new object of the class held at `class_global` (registered and linked on its first use),
// allocated with the model as its outer and the error device, based and given `vtable`.
// eax = the object, 0 when the allocation failed; true when it is new, so that the caller
// fills its fields.
struct RendererObjectSite {
    uint32_t slot, class_global, vtable;
    GuestFunction register_class, link_class;
    uint32_t ask_return, register_return, link_return, allocate_return, construct_return;
};
bool RendererObjectOrNew(GuestContext* ctx, uint32_t renderer, uint32_t model, const RendererObjectSite& site);
// bsp_model_build_buffers's frame below ebp (the guard's words above 0x14): the BuildState
// words and arrays, the memory-stack mark {stack, top, top chunk}, the builder object, and
// the upload's locals (the engine name of the texture object, the mip record and the upload
// descriptor). The frame keeps clear of the catch and copy slots of the routine's guarded
// sections (from ebp-0x2c down to ebp-0x170).
constexpr uint32_t kDriverLocals = 0x1d4;
constexpr uint32_t kFrameRefs = 0x14, kFrameRefCount = 0x18, kFrameZoneCount = 0x1c, kFrameGroupCount = 0x20;
constexpr uint32_t kFrameBatches = 0x3c, kFrameBatchLists = 0x48, kFrameBatchZoneIndex = 0x54, kFrameGroupSums = 0x60;
constexpr uint32_t kFrameMarkStack = 0x64, kFrameMarkTop = 0x68, kFrameMarkChunk = 0x6c, kFrameBuilder = 0x70;
constexpr uint32_t kFrameTextureName = 0x74, kFrameMipRecord = 0xd8, kFrameUploadDescriptor = 0x1e0;
// The try states of the driver's sections (the image's tables, which are not described,
// decide which pair each state reaches; these are chosen): the five that close with the
// routine, outermost (name text 0x25b2fc) first, then the per-zone emission loop (0x25b664)
// and inside it one entry's texture upload (0x25b688).
constexpr int32_t kOutermostTryState = 0, kBodyTryState = 4, kZoneLoopTryState = 5, kUploadTryState = 6;

// One NodeZoneRecord for every zone side of every drawn node that the level's filter keeps,
// the refs sorted by key and flags (timed into record_sort_seconds); then, untimed, every
// record's first polygon unbatched and the zone count.
void build_node_zone_records(GuestContext* ctx, uint32_t model, uint32_t level, const BuildState& state);
// The sorted refs cut into batches of one zone, flags and material, each with its ref
// indices and its two vertex counts (timed into batching_seconds).
void build_zone_batches(GuestContext* ctx, uint32_t model, const BuildState& state);
// The model's zone records rebuilt with one entry per non-empty batch, the entries given
// vertex groups of at most 65000 vertices (timed into grouping_seconds) and merged into
// lower groups where they fit, the model's per-group arrays grown and one vertex-group object
// per group taken from the renderer or created.
void assign_vertex_groups(GuestContext* ctx, uint32_t renderer, uint32_t model, const BuildState& state);
// Zone z's entries (timed into zone_seconds): each one's index object, its light-atlas page
// (atlas_seconds), its polygons' vertices through bsp_node_build_vertices with their
// triangle fans and the zone's box (index_build_seconds), its index range
// (index_range_seconds) and, with a page, its texture upload. `builder` is the driver's
// this, handed on to the vertex emitter.
void emit_zone_entries(GuestContext* ctx, uint32_t builder, uint32_t renderer, uint32_t level, uint32_t model,
                       uint32_t z, const BuildState& state);
// The atlas page of a zone entry handed to the renderer (timed into texture_upload_seconds),
// with the compressed copy streamed out or streamed in as the mode words ask; the page no
// longer points at its texels afterwards. The mip record and descriptor are the driver's
// frame locals; the section's try state is set and the one found put back.
void upload_entry_texture(GuestContext* ctx, uint32_t builder, uint32_t renderer, uint32_t model, uint32_t entry);

}  // namespace geometry
}  // namespace lighting
}  // namespace guest
