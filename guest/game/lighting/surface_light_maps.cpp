// Lighting: the light maps of surfaces. The expansion of a light's one-bit visibility mask
// into one byte per texel through the mask table; the blend of a light's intensity bytes,
// through its palette and an optional animated modulation, into 32-bit texels clamped at
// 0x7F per byte; and the two builders of a surface's light map, which collect the lights
// that reach the surface, fill and blend each one, keep the layer of the changing lights in
// the memory cache by the view time of its build, and publish the result. The builders'
// frame layout and registers, their try states and the return addresses of their calls, and
// those of the two other routines, are chosen here, each inside its routine.
#include "guest/game/lighting/light_record.h"
#include "platform/log.h"

GUEST_EXTERN(0x13590, mem_set);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x2f780, ceil_log2);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x18fb90, crt_allmul);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);  // through MemStackPush
GUEST_EXTERN(0x14a7e0, light_record_add);
GUEST_EXTERN(0x14afd0, light_record_prepare);
GUEST_EXTERN(0x146ba0, visibility_mask_expand);
GUEST_EXTERN(0x1478d0, palette_rows_blend);

namespace guest {
namespace {
using namespace lighting;

// The mask bytes of one source (S times the row count); S itself is kVisibilityStride.
constexpr uint32_t kMaskBytesPerSource = 0x45aa34;
constexpr uint32_t kFullVisibility = 0x7F;
// The table entry's kernel rows: the row above, the texel's own row, the row below.
constexpr uint32_t kMaskEntryBytes = 16, kAboveRow = 0, kOwnRow = 4, kBelowRow = 8;

void AddWord(uint32_t address, uint32_t value) { Write32(address, Read32(address) + value); }
}  // namespace
}  // namespace guest

// stdcall (light-map record, mask or 0, visibility buffer), ret 12: every texel gets the
// weighted sum of the 3 x 3 mask bits around it through the mask table, a neighbour past an
// edge reading the edge texel itself; without a mask every byte is 0x7F. Rows of 8 S bytes;
// S, S times the rows and the rows (the record's +60) are re-read as the loops run. ecx is
// not read.
GUEST_FUNCTION(0x146ba0, visibility_mask_expand) {
    const uint32_t record = Arg(ctx, 0), buffer = Arg(ctx, 2);
    uint32_t mask = Arg(ctx, 1);
    if (mask == 0) {
        CallCdecl(ctx, 0x146bbe, mem_set, buffer, kFullVisibility, 8 * Read32(kMaskBytesPerSource));
        return Ret(ctx, 12);
    }
    const uint32_t bytes = 8 * Read32(kMaskBytesPerSource);
    for (uint32_t w = 0; w < bytes >> 2; ++w) Write32(buffer + 4 * w, 0);
    for (uint32_t o = bytes & ~3u; o < bytes; ++o) Write8(buffer + o, 0);
    // The rows above, at and below the current one; the first row is its own row above,
    // the last its own row below.
    uint32_t above = buffer, own = buffer, below = buffer + 8 * Read32(kVisibilityStride);
    for (uint32_t row = 0; S32(row) < S32(Read32(record + kMapHeight)); ++row) {
        // A light map of one row has no row below, and its own is not folded in for it: the
        // sums meant for the row below lay past the buffer, so they are dropped.
        const bool single_row = S32(Read32(record + kMapHeight)) == 1;
        const uint32_t first = Read8(mask);
        uint32_t window = first << 10 | ((first & 1) != 0 ? 0x300u : 0u);
        for (uint32_t k = 0; S32(k) < S32(Read32(kVisibilityStride)); ++k) {
            // Bits 2-9 of the window are byte k, bits 0-1 the two texels left of it, bits 10
            // on those right of it: the next byte, or twice the row's last texel.
            const uint32_t old = window;
            if (S32(k) < S32(Read32(kVisibilityStride) - 1))
                window = (old >> 8) + (static_cast<uint32_t>(Read8(mask + k + 1)) << 10);
            else
                window = (old >> 8) + (((old >> 17) & 1) != 0 ? 0xC00u : 0u);
            const uint32_t low = kMaskExpandTable + kMaskEntryBytes * (window & 0x7F);
            const uint32_t high = kMaskExpandTable + kMaskEntryBytes * ((window >> 4) & 0x7F);
            AddWord(above, Read32(low + kAboveRow));
            AddWord(own, Read32(low + kOwnRow));
            if (!single_row) AddWord(below, Read32(low + kBelowRow));
            AddWord(above + 4, Read32(high + kAboveRow));
            AddWord(own + 4, Read32(high + kOwnRow));
            if (!single_row) AddWord(below + 4, Read32(high + kBelowRow));
            above += 8;
            own += 8;
            below += 8;
            YieldCheck(ctx);
        }
        mask += Read32(kVisibilityStride);
        if (row == 0) above -= 8 * Read32(kVisibilityStride);
        if (row == Read32(record + kMapHeight) - 2) below -= 8 * Read32(kVisibilityStride);
        YieldCheck(ctx);
    }
    return Ret(ctx, 12);
}

// ---- the palette row blend ----

namespace guest {
namespace {
constexpr uint32_t kLastBlendWidth = 0x46b088;
constexpr uint32_t kMapRowLength = 48;  // texels per row of the 32-bit buffers
constexpr uint32_t kRowBufferBytes = 1024;
// The three modulations: the animated table (its entry the counter's low byte), the scale
// and the offset; every mode subtracts the same offset before rounding.
struct Modulation {
    uint32_t table, scale, offset;
};
constexpr Modulation kModulations[3] = {
    {0x46c498, 0x23d09c, 0x24d1c8}, {0x46c498, 0x247548, 0x23d29c}, {0x46c098, 0x2501a0, 0x2520a0}};
constexpr uint32_t kModulationOffset = 0x297a4c;
constexpr uint32_t kTopBits = 0x80808080u, kLowBits = 0x7F7F7F7Fu;

// The sum of two packed colours with every byte whose top bit came up set made 0x7F.
uint32_t ClampedSum(uint32_t a, uint32_t b) {
    const uint32_t sum = a + b, top = sum & kTopBits;
    return top == 0 ? sum : (sum & kLowBits) | (top - (top >> 7));
}
}  // namespace
}  // namespace guest

// cdecl (light-map record, mode, counter, light record, addend texels, output texels), plain
// ret: over the light's texel rectangle each intensity byte, modulated by the animated table
// of modes 1 to 3 (the mode's low byte; the counter steps per texel, over the rows too)
// through the 1,024-byte row buffer on the stack, picks its palette colour, which is added
// to the addend texel into the output texel with every byte clamped at 0x7F. The width goes
// to 0x46b088. ebx, esi, edi and ebp are kept.
GUEST_FUNCTION(0x1478d0, palette_rows_blend) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kRowBufferBytes;
    const uint32_t row_buffer = ctx->esp, args = ctx->esp + kRowBufferBytes + 20;
    const uint32_t map = Read32(args), mode = Lo8(Read32(args + 4)), record = Read32(args + 12);
    const uint32_t addend = Read32(args + 16), output = Read32(args + 20);
    uint32_t counter = Read32(args + 8);
    const uint32_t x0 = Read32(record + kRecordX0), x1 = Read32(record + kRecordX1);
    Write32(kLastBlendWidth, x1 - x0);
    if (S32(x1 - x0) > 0) {
        const bool modulate = mode >= 1 && mode <= 3;
        // The game's modulated rows end within the row buffer. A wider one is cut at its end
        // rather than written over the saved registers and the return address above it.
        const uint32_t end = modulate && S32(x1) > S32(kRowBufferBytes) ? kRowBufferBytes : x1;
        const uint32_t palette = Read32(record + kRecordPalette);
        for (uint32_t y = Read32(record + kRecordY0); S32(y) < S32(Read32(record + kRecordY1)); ++y) {
            const uint32_t offset = 4 * y * Read32(map + kMapRowLength);
            uint32_t source = Read32(record + kRecordOutput) + y * Read32(map + kMapWidth);
            if (modulate) {
                const Modulation& m = kModulations[mode - 1];
                for (uint32_t x = x0; S32(x) < S32(end); ++x) {
                    const double t = ReadF32(m.table + 4 * (counter & 0xFF));
                    // tree-check f32-rounding-unstored: v = f32((t * scale + offset) * I[x]), then the integer rounding
                    const float v = static_cast<float>((t * ReadF32(m.scale) + ReadF32(m.offset)) *
                                                       static_cast<double>(Read8(source + x)));
                    Write8(row_buffer + x, FpuToInt32(ctx, static_cast<double>(v) - ReadF32(kModulationOffset)));
                    counter += 1;
                    YieldCheck(ctx);
                }
                source = row_buffer;
            }
            for (uint32_t x = x0; S32(x) < S32(end); ++x) {
                Write32(output + offset + 4 * x,
                        ClampedSum(Read32(palette + 4 * Read8(source + x)), Read32(addend + offset + 4 * x)));
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
    }
    ctx->esp += kRowBufferBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// Inside an instruction at the end of the first modulation's texel loop; what its first
// bytes decode to is not known, and no code enters it.
GUEST_UNTRANSLATED_ENTRY(0x147a00, palette_rows_blend_147a00);

// ---- the two light-map builders ----

namespace guest {
namespace {
using geometry::kLevelFilter;
using geometry::kLevelModel;
using geometry::kLightMapDescBytes;
using geometry::kLightMapHeight;
using geometry::kLightMapWidth;
using geometry::kModelIndex;
using geometry::kModelLightMaps;
using geometry::kModelSurfaces;
using geometry::kSurfaceBytes;
using geometry::kSurfaceLightMap;

// The arguments (ebp-relative): the scene record, the 108-byte block handed to every fill,
// the word after it, the surface's CoordsFrame, the request, the word of the caller's record,
// the word that the static build clears, the fill flags and the switch to the global stack.
constexpr uint32_t kSceneArg = 8, kBlockArg = 16, kBlockWords = 27, kFillWordArg = 124, kFrameArg = 128,
                   kRequestArg = 132, kRecordOutArg = 136, kClearedWordArg = 140, kFlagsArg = 144, kOnStackArg = 148;
constexpr uint32_t kArgumentBytes = 144;
// The frame below the guard's slots (ebp - n): this, the surface index, the light-map index,
// the owner (0 on the model path), the model, the light-map entry and the width; ebp-0x30 to
// ebp-0x48 are the guard's catch slots and their copies; then the height, the id byte, the
// base colour block, the texel data, the global stack's mark and the layer's header.
constexpr uint32_t kThisSlot = 0x14, kSurfaceSlot = 0x18, kLightMapSlot = 0x1c, kOwnerSlot = 0x20, kModelSlot = 0x24,
                   kEntrySlot = 0x28, kWidthSlot = 0x2c;
constexpr uint32_t kHeightSlot = 0x4c, kIdByteSlot = 0x50, kBaseSlot = 0x54, kDataSlot = 0x58, kMarkTopSlot = 0x5c,
                   kMarkChunkSlot = 0x60, kHeaderSlot = 0x64;
constexpr uint32_t kBuildLocals = 0x58;

// LightMapRecord fields beyond those of light_record.h, and the two records' buffers.
constexpr uint32_t kMapIdLow = 4, kMapIdHigh = 8, kMapHeader = 32, kMapWord36 = 36,
                   kMapRowCount = 52, kMapWord64 = 64, kMapWord88 = 88, kMapFlags = 92, kMapBuffer = 96,
                   kMapHalf144 = 144;
constexpr uint32_t kLayerRebuilt = 0x10;
constexpr uint32_t kLightMapBufferA = 0x45fc10, kLightMapBufferB = 0x45fc40, kLightMapBufferBytes = 48;
constexpr uint32_t kBufferTexels = 0, kBufferRowLength = 4, kBufferRowCount = 8, kBufferRowBits = 12,
                   kBufferRowCountBits = 13;
constexpr uint32_t kRowLength = kLightMapBufferA + kBufferRowLength, kRowCount = kLightMapBufferA + kBufferRowCount;
constexpr uint32_t kRowBits = kLightMapBufferA + kBufferRowBits, kRowCountBits = kLightMapBufferA + kBufferRowCountBits;
constexpr uint32_t kNoTexelsYet = 0xFFFFFFFFu;  // the header word before the texels

// The pass's globals beyond those of light_record.h: the level, and the colour actor (the
// object whose running time the animated fills read at 0x459e10 is the level's world actor).
constexpr uint32_t kPassLevel = 0x45aa3c, kColourActor = 0x459e0c;

// SceneRecord +4 the level; the view record's current time; the time without a view record.
constexpr uint32_t kSceneLevel = 4, kViewTime = 200, kNoViewTime = 0x2311d0;
// BspSurface +36 the owner. BspModel: the source masks' bytes, the leaf records and their
// count, the actor runs. A leaf record's first run index; LightMapEntry: its masks' offset
// and first run index, the three offsets and the two texel sizes.
constexpr uint32_t kSurfaceOwner = 36;
constexpr uint32_t kModelMasks = 252, kModelLeaves = 288, kModelLeafCount = 292, kModelActorRuns = 300;
constexpr uint32_t kLeafBytes = 20, kLeafFirstRun = 4;
constexpr uint32_t kEntryMaskOffset = 0, kEntryFirstRun = 4, kEntryOffsets = 8, kEntryTexelSizes = 20;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
// LightMapRequest: the surface index, the colour actor, the marked and the extra sources;
// a list node: its actor and the next node.
constexpr uint32_t kRequestSurface = 4, kRequestColourActor = 52, kRequestMarked = 64, kRequestExtra = 72;
constexpr uint32_t kNodeActor = 0, kNodeNext = 4;
// ActorRecord: the leaf index, the owner's own model, the group bit, the owner-path flag
// (byte +1228, bit 0x10), the colour actor's id byte and colour.
constexpr uint32_t kActorLeaf = 544, kActorModel = 820, kActorGroup = 1012, kActorFlags1228 = 1228;
constexpr uint32_t kOwnerPath = 0x10, kGroupBit = 1;
constexpr uint32_t kActorIdByte = 548, kActorColour = 1216;
constexpr uint32_t kRebuildIntensity = 0x8;  // the source's byte +392
// LightRecord: the second word of its light-type entry (0 keeps the intensity bytes in the
// cache), and the marked flag.
constexpr uint32_t kRecordTypeWord = 132, kRecordMarked = kRecordSecondSet;

// The filter object's slot that says whether the surface is its owner's, (surface index).
constexpr uint32_t kFilterOwnerSlot = 3;
// The plane's tolerance, the colour scale, and the memory cache.
constexpr uint32_t kPlaneTolerance = 0x22a038, kColourScale = 0x246a80;
constexpr uint32_t kMemCache = 0x3855d0, kCacheAlignment = 8, kStackAlignment = 8;
constexpr uint32_t kFillArgumentBytes = 140;

// The cache ids' kinds.
constexpr uint32_t kIdBaseColour = 0x18, kIdLayer = 0x31, kIdVisibility = 0x15, kIdIntensity = 0x16;

// The return addresses of one builder's calls.
struct BuildReturns {
    uint32_t cast, filter, leaf_add, owner_extra_add, run_add, model_extra_add, ceil_width, ceil_height, map_id;
    // The base colour and the kind-0 sources (the static build only).
    uint32_t base_chunk, static_prepare, static_visibility_chunk, static_expand, static_intensity_chunk,
        static_fill, static_blend, static_release;
    // The layer.
    uint32_t layer_id, layer_chunk, layer_get, layer_create;
    // The kind-1 and kind-2 sources.
    uint32_t prepare, always_visibility_chunk, always_mask_set, always_intensity_chunk, visibility_id,
        visibility_get, visibility_create, visibility_expand, cached_intensity_chunk, intensity_id, intensity_get,
        intensity_visibility_chunk, intensity_expand, intensity_create, fill, blend, release;
    // The publication.
    uint32_t clear_record, clear_buffer;
};

// One builder: its frame handler; whether it is the static build, which builds the base
// colour with its kind-0 sources and clears the word of argument 8 (the dynamic build takes
// the owner's marked sources instead); the try states of its guarded sections in the order
// they open (each section's catch takes the state after it); its returns.
struct Builder {
    uint32_t handler;
    bool static_build;
    int32_t base_state, layer_state, publish_state;
    BuildReturns at;
};

constexpr Builder kStaticBuild{
    0x1a5110, true, 1, 3, 5,
    {0x14bcd6, 0x14bd1b, 0x14be5c, 0x14bea1, 0x14bf0b, 0x14bf40, 0x14bf6c, 0x14bf7a, 0x14bfea,
     0x14c04f, 0x14c1a6, 0x14c1f2, 0x14c20d, 0x14c25c, 0x14c2d0, 0x14c2f9, 0x14c332,
     0x14c40e, 0x14c46a, 0x14c4ab, 0x14c53e,
     0x14c65c, 0x14c6a4, 0x14c6bb, 0x14c702, 0x14c744, 0x14c76d, 0x14c7a3, 0x14c7bb, 0x14c7ff, 0x14c81d, 0x14c846,
     0x14c88e, 0x14c8a7, 0x14c8dd, 0x14c93b, 0x14c979, 0x14c9b6,
     0x14ca8c, 0x14ca9b}};
// The dynamic build has no base colour and no kind-0 step: the returns of that group are
// never used, and hold the map id's return.
constexpr Builder kDynamicBuild{
    0x1a5120, false, 0, 1, 3,
    {0x14cbd6, 0x14cc1b, 0x14cd5c, 0x14cda1, 0x14cecb, 0x14cf00, 0x14cf2c, 0x14cf3a, 0x14cfaa,
     0x14cfaa, 0x14cfaa, 0x14cfaa, 0x14cfaa, 0x14cfaa, 0x14cfaa, 0x14cfaa, 0x14cfaa,
     0x14d00e, 0x14d06a, 0x14d0ab, 0x14d13e,
     0x14d25c, 0x14d2a4, 0x14d2bb, 0x14d302, 0x14d344, 0x14d36d, 0x14d3a3, 0x14d3bb, 0x14d3ff, 0x14d41d, 0x14d446,
     0x14d48e, 0x14d4a7, 0x14d4dd, 0x14d53b, 0x14d579, 0x14d5b6,
     0x14d67c, 0x14d68b}};

uint32_t Slot(const GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
void SetSlot(const GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }
uint32_t Argument(const GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
bool SameGroup(uint32_t a, uint32_t b) { return ((Read32(a + kActorGroup) ^ Read32(b + kActorGroup)) & kGroupBit) == 0; }

// light_record_add(exclude, actor) with this in ecx; eax != 0 when a record was added.
void AddLight(GuestContext* ctx, uint32_t exclude, uint32_t actor, uint32_t return_address) {
    CallThiscall(ctx, return_address, light_record_add, Slot(ctx, kThisSlot), exclude, actor);
}

// A 64-bit cache id: the object index times 2^32 (the guest runtime's product) plus the low
// word, the carry going to the high word.
struct CacheId {
    uint32_t low, high;
};
CacheId MakeCacheId(GuestContext* ctx, uint32_t object_index, uint32_t low, uint32_t return_address) {
    CallStdcall(ctx, return_address, crt_allmul, object_index, 0u, 0u, 1u);
    const uint32_t id_low = ctx->eax + low;
    return {id_low, ctx->edx + (id_low < low ? 1u : 0u)};
}
// The light map's id of a kind: (light-map index 256 + id byte) 256 + kind, under the model.
void SetMapId(GuestContext* ctx, uint32_t kind, uint32_t return_address) {
    const uint32_t low = ((Slot(ctx, kLightMapSlot) << 8) + Slot(ctx, kIdByteSlot)) * 256 + kind;
    const CacheId id = MakeCacheId(ctx, Read32(Slot(ctx, kModelSlot) + kModelIndex), low, return_address);
    Write32(kLightMapRecordA + kMapIdLow, id.low);
    Write32(kLightMapRecordA + kMapIdHigh, id.high);
}
// A source's buffer id: surface index 65536 + kind, under the source actor (esi's record).
CacheId SourceId(GuestContext* ctx, uint32_t kind, uint32_t return_address) {
    return MakeCacheId(ctx, Read32(Read32(ctx->esi + kRecordActor) + kActorIndex),
                       (Slot(ctx, kSurfaceSlot) << 16) + kind, return_address);
}

// The next slot of the pinned-item list, taken.
uint32_t TakePinnedSlot() {
    const uint32_t slot = Read32(kPinnedCursor);
    Write32(kPinnedCursor, slot + 4);
    return slot;
}
void CacheGet(GuestContext* ctx, CacheId id, uint32_t slot, uint32_t return_address) {
    CallThiscall(ctx, return_address, mem_cache_get, kMemCache, id.low, id.high, slot, kCacheAlignment);
}
void CacheCreate(GuestContext* ctx, CacheId id, uint32_t slot, uint32_t size, uint32_t extra,
                 uint32_t return_address) {
    CallThiscall(ctx, return_address, mem_cache_create_item, kMemCache, id.low, id.high, slot, size, kCacheAlignment,
                 extra);
}

// The global stack's mark in the frame, and the release to it.
void MarkGlobalStack(const GuestContext* ctx) {
    SetSlot(ctx, kMarkTopSlot, Read32(kGlobalMemStack + kStackTop));
    SetSlot(ctx, kMarkChunkSlot, Read32(kGlobalMemStack + kStackTopChunk));
}
void ReleaseGlobalStack(GuestContext* ctx, uint32_t return_address) {
    if (Read32(kGlobalMemStack + kStackTopChunk) != Slot(ctx, kMarkChunkSlot))
        CallThiscall(ctx, return_address, mem_stack_release_to, kGlobalMemStack, Slot(ctx, kMarkChunkSlot));
    Write32(kGlobalMemStack + kStackTop, Slot(ctx, kMarkTopSlot));
}

// The per-source calls on the record in esi.
void Prepare(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, light_record_prepare, ctx->esi, kLightMapRecordA, Argument(ctx, kSceneArg));
}
void Expand(GuestContext* ctx, uint32_t visibility, uint32_t return_address) {
    CallThiscall(ctx, return_address, visibility_mask_expand, Slot(ctx, kThisSlot), kLightMapRecordA,
                 Read32(ctx->esi + kRecordVisibility), visibility);
}
// The record's fill routine with the 140-byte block; the caller removes it.
void Fill(GuestContext* ctx, uint32_t visibility, uint32_t intensity, uint32_t return_address) {
    ctx->esp -= kFillArgumentBytes;
    const uint32_t block = ctx->esp;
    Write32(block, kLightMapRecordA);
    Write32(block + 4, ctx->esi);
    Write32(block + 8, visibility);
    Write32(block + 12, intensity);
    Write32(block + 16, Argument(ctx, kFlagsArg));
    CopyWords(block + 20, ctx->ebp + kBlockArg, kBlockWords);
    Write32(block + 128, Slot(ctx, kModelSlot));
    Write32(block + 132, Argument(ctx, kSceneArg));
    Write32(block + 136, Argument(ctx, kFillWordArg));
    Call(ctx, return_address, Read32(ctx->esi + kRecordFill));
    ctx->esp += kFillArgumentBytes;
}
void Blend(GuestContext* ctx, uint32_t texels, uint32_t return_address) {
    CallCdecl(ctx, return_address, palette_rows_blend, kLightMapRecordA,
              static_cast<uint32_t>(Read8(Read32(ctx->esi + kRecordActor) + kLightType)), 0u, ctx->esi, texels, texels);
}
// Push bytes on the global stack: eax = the block.
void PushGlobal(GuestContext* ctx, uint32_t bytes, uint32_t return_address) {
    MemStackPush(ctx, kGlobalMemStack, bytes, kStackAlignment, return_address);
}
uint32_t VisibilityBytes() { return 8 * Read32(kMaskBytesPerSource); }
uint32_t IntensityBytes(const GuestContext* ctx) { return Slot(ctx, kWidthSlot) * Slot(ctx, kHeightSlot); }

// Both records and their buffers made ready for a build.
void ResetRecords() {
    const uint32_t a = kLightMapRecordA, b = kLightMapRecordB;
    Write32(a + kMapFlags, Read32(a + kMapFlags) & ~kLayerRebuilt);
    Write32(a + kMapWord64, 1);
    Write32(a + kMapWord36, 1);
    Write32(a + kMapBuffer, kLightMapBufferA);
    Write32(a + kMapWord88, 0);
    Write16(a + kMapHalf144, 0);
    Write32(kLightMapBufferA + kBufferTexels, 0);
    Write32(b + kMapWord64, 1);
    Write32(b + kMapWord36, 1);
    Write32(b + kMapFlags, Read32(b + kMapFlags) & ~kLayerRebuilt);
    Write32(b + kMapBuffer, kLightMapBufferB);
    Write32(b + kMapWord88, 0);
    Write32(kLightMapBufferB + kBufferTexels, 0);
}

// Where a builder's body is entered: at its start; at the frame copy after the stray bytes of
// 0x14bda5 (esi the frame, ecx the word count, ebp one below the frame); at the marked-source
// search after those of 0x14ce3c (ebx the node, edx its actor, ecx the array's end); at the
// store of the caller's buffer after those of 0x14d607 (eax the caller's record, ecx its
// buffer). Each runs the rest of the body on the frame below.
enum BuildEntry { kFromStart, kAtFrameCopy, kAtMarkedSearch, kAtPublishStore };

void LightMapBuildBody(GuestContext* ctx, const Builder& b, BuildEntry entry) {
    const BuildReturns& at = b.at;
    uint32_t level = 0, level_model = 0, surface = 0, owner = 0, model = 0, map_entry = 0, filter = 0;
    uint32_t actor = 0, node = 0, run = 0, mask = 0, first = 0, kind = 0, colour = 0, texel = 0, p = 0;
    uint32_t base = 0, row_length = 0, width = 0, height = 0;
    uint32_t header = 0, data = 0, slot = 0, q = 0, saved_esp = 0;
    CacheId id{};
    double d = 0, view_time = 0;
    bool reuse = false;
    switch (entry) {
        case kAtFrameCopy:
            Write8(ctx->edi, Lo8(ctx->eax));  // stosb
            ctx->edi += ctx->df ? 0xFFFFFFFFu : 1u;
            ctx->ebp += 1;
            Write8(ctx->ecx + 0x45aa2415, Read8(ctx->ecx + 0x45aa2415) + Lo8(ctx->ecx));
            Write8(ctx->ecx + 0x45aa2015, Read8(ctx->ecx + 0x45aa2015) + Lo8(ctx->ecx));
            Write8(ctx->ecx + 12, Read8(ctx->ecx + 12) + Hi8(ctx->ebx));
            goto frame_copy;
        case kAtMarkedSearch:
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            goto marked_search;
        case kAtPublishStore:
            Write8(ctx->ebx + 2 * ctx->edi - 0x75, 0);
            saved_esp = ctx->esp;  // pushad: eax, ecx, edx, ebx, the esp before it, ebp, esi, edi
            PushArgs(ctx, ctx->edi, ctx->esi, ctx->ebp, saved_esp, ctx->ebx, ctx->edx, ctx->ecx, ctx->eax);
            goto publish_store;
        case kFromStart:
            break;
    }

    GuardFrameEnter(ctx, b.handler, kBuildLocals);
    SetTryState(ctx, 0);
    SetSlot(ctx, kThisSlot, ctx->ecx);
    // 1. The records and the pass.
    ResetRecords();
    Write32(kPassScene, Argument(ctx, kSceneArg));
    Write32(kPassLevel, Read32(Argument(ctx, kSceneArg) + kSceneLevel));
    // 2. The surface, its light map and the level's world actor.
    level = Read32(kPassLevel);
    SetSlot(ctx, kSurfaceSlot, Read32(Argument(ctx, kRequestArg) + kRequestSurface));
    surface = Read32(Read32(level + kLevelModel) + kModelSurfaces) + kSurfaceBytes * Slot(ctx, kSurfaceSlot);
    SetSlot(ctx, kLightMapSlot, Read32(surface + kSurfaceLightMap));
    CallThiscall(ctx, at.cast, checked_member_cast, level);
    Write32(kFillTimeObject, ctx->eax);
    Write32(kColourActor, 0);
    Write32(kFrameDataReady, 0);
    // 3. The owner, when the level's filter gives the surface to it, and the model.
    owner = 0;
    filter = Read32(Read32(kPassLevel) + kLevelFilter);
    if (filter != 0) {
        CallThiscall(ctx, at.filter, VirtualTarget(filter, kFilterOwnerSlot), filter, Slot(ctx, kSurfaceSlot));
        if (ctx->eax != 0) owner = Read32(surface + kSurfaceOwner);
    }
    SetSlot(ctx, kOwnerSlot, owner);
    model = owner != 0 ? Read32(owner + kActorModel) : Read32(Read32(kPassLevel) + kLevelModel);
    SetSlot(ctx, kModelSlot, model);
    // Every step below reads the light-map entry and the model's arrays. A surface without a
    // light map, or an owner without a model of its own, has neither: nothing is built or
    // published for it.
    if (Slot(ctx, kLightMapSlot) == kNoIndex || model == 0) {
        LogLine("light map of surface %d not built: %s", S32(Slot(ctx, kSurfaceSlot)),
                model == 0 ? "its owner has no model" : "it has no light map");
        goto leave;
    }
    map_entry = Read32(model + kModelLightMaps) + kLightMapDescBytes * Slot(ctx, kLightMapSlot);
    SetSlot(ctx, kEntrySlot, map_entry);
    SetSlot(ctx, kWidthSlot, Read32(map_entry + kLightMapWidth));
    SetSlot(ctx, kHeightSlot, Read32(map_entry + kLightMapHeight));
    // 4. The colour actor and the id byte.
    colour = Read32(Argument(ctx, kRequestArg) + kRequestColourActor);
    Write32(kColourActor, colour);
    SetSlot(ctx, kIdByteSlot, colour != 0 ? Read8(colour + kActorIdByte) : 0xFFu);
    // 5. An empty source list, the surface's frame and the mask sizes.
    Write32(kLightCursor, kLightRecords);
    Write32(kKind0Count, 0);
    Write32(kKind1Count, 0);
    Write32(kKind2Count, 0);
    Write32(kRebuildLightAdded, 0);
    ctx->esi = Argument(ctx, kFrameArg);
    ctx->ecx = kFrameWords;
frame_copy:
    ctx->edi = kLightMapFrame;
    GuestRepMovs(ctx, 4);
    width = Slot(ctx, kWidthSlot);
    height = Slot(ctx, kHeightSlot);
    Write32(kVisibilityStride, Sar<uint32_t>(width + 7, 3));
    Write32(kMaskBytesPerSource, Read32(kVisibilityStride) * height);
    Write32(kVisibilityRowSkip, 8 * Read32(kVisibilityStride) - width);

    // 6. The sources.
    owner = Slot(ctx, kOwnerSlot);
    level_model = Read32(Read32(kPassLevel) + kLevelModel);
    if (owner != 0 && (Read8(owner + kActorFlags1228) & kOwnerPath) != 0) {
        // The owner's leaf: its actors that lie above the surface's plane and share the
        // owner's group; then the request's extra sources of that group.
        run = Read32(owner + kActorLeaf);
        if (run == kNoIndex || Read32(level_model + kModelLeafCount) == 0) goto sizes;
        run = Read32(Read32(level_model + kModelLeaves) + kLeafBytes * run + kLeafFirstRun);
        if (run != kNoIndex) {
            for (;; ++run) {
                actor = Read32(Read32(level_model + kModelActorRuns) + 4 * run);
                if (actor == 0) break;
                const uint32_t o = kLightMapFrame + kFrameOrigin, z = kLightMapFrame + kFrameZ;
                d = ReadF32(z + 4) * (ReadF32(actor + kActorLocation + 4) - static_cast<double>(ReadF32(o + 4))) +
                    (ReadF32(z + 8) * (ReadF32(actor + kActorLocation + 8) - static_cast<double>(ReadF32(o + 8))) +
                     ReadF32(z) * (ReadF32(actor + kActorLocation) - static_cast<double>(ReadF32(o))));
                if (d > ReadF32(kPlaneTolerance) && SameGroup(actor, owner)) AddLight(ctx, 0, actor, at.leaf_add);
                YieldCheck(ctx);
            }
        }
        for (node = Read32(Argument(ctx, kRequestArg) + kRequestExtra); node != 0; node = Read32(node + kNodeNext)) {
            actor = Read32(node + kNodeActor);
            if (SameGroup(actor, Slot(ctx, kOwnerSlot))) AddLight(ctx, Slot(ctx, kOwnerSlot), actor, at.owner_extra_add);
            YieldCheck(ctx);
        }
        if (b.static_build) goto sizes;
        // The marked sources: each flagged, and added as a kind-3 record when it is not a
        // source yet, while the array has room.
        for (ctx->ebx = Read32(Argument(ctx, kRequestArg) + kRequestMarked); ctx->ebx != 0;
             ctx->ebx = Read32(ctx->ebx + kNodeNext)) {
            ctx->ecx = Read32(kLightCursor);
            if (ctx->ecx >= kLightRecordsEnd) break;
            ctx->edx = Read32(ctx->ebx + kNodeActor);
        marked_search:
            ctx->eax = kLightRecords;
            while (ctx->eax < ctx->ecx && Read32(ctx->eax + kRecordActor) != ctx->edx) {
                ctx->eax += kLightRecordBytes;
                YieldCheck(ctx);
            }
            Write32(ctx->eax + kRecordMarked, 1);
            if (ctx->eax == ctx->ecx) {
                Write32(ctx->eax + kRecordActor, ctx->edx);
                Write32(ctx->eax + kRecordKind, kKindUncounted);
                Write32(kLightCursor, ctx->ecx + kLightRecordBytes);
            }
            YieldCheck(ctx);
        }
    } else {
        // The light-map entry's own sources, each with its mask; then the extra sources.
        SetSlot(ctx, kOwnerSlot, 0);
        model = Slot(ctx, kModelSlot);
        map_entry = Slot(ctx, kEntrySlot);
        mask = Read32(model + kModelMasks) + Read32(map_entry + kEntryMaskOffset);
        first = Read32(map_entry + kEntryFirstRun);
        if (first != kNoIndex) {
            for (run = first;; ++run) {
                actor = Read32(Read32(model + kModelActorRuns) + 4 * run);
                if (actor == 0) break;
                AddLight(ctx, 0, actor, at.run_add);
                if (ctx->eax != 0) Write32(Read32(kLightCursor) - kLightRecordBytes + kRecordVisibility, mask);
                mask += Read32(kMaskBytesPerSource);
                YieldCheck(ctx);
            }
        }
        for (node = Read32(Argument(ctx, kRequestArg) + kRequestExtra); node != 0; node = Read32(node + kNodeNext)) {
            AddLight(ctx, 0, Read32(node + kNodeActor), at.model_extra_add);
            YieldCheck(ctx);
        }
    }

sizes:
    // 7. The row bits, the record's geometry and the id of the base colour.
    if (b.static_build) Write32(Argument(ctx, kClearedWordArg), 0);
    CallCdecl(ctx, at.ceil_width, ceil_log2, Slot(ctx, kWidthSlot));
    Write8(kRowBits, ctx->eax);
    CallCdecl(ctx, at.ceil_height, ceil_log2, Slot(ctx, kHeightSlot));
    Write8(kRowCountBits, ctx->eax);
    Write32(kRowLength, Shl<uint32_t>(1, Read8(kRowBits)));
    Write32(kRowCount, Shl<uint32_t>(1, Read8(kRowCountBits)));
    map_entry = Slot(ctx, kEntrySlot);
    CopyWords(kLightMapRecordA + kMapOffsetX, map_entry + kEntryOffsets, 3);
    CopyWords(kLightMapRecordA + kMapTexelX, map_entry + kEntryTexelSizes, 2);
    Write32(kLightMapRecordA + kMapWidth, Slot(ctx, kWidthSlot));
    Write32(kLightMapRecordA + kMapRowLength, Read32(kRowLength));
    Write32(kLightMapRecordA + kMapHeight, Slot(ctx, kHeightSlot));
    Write32(kLightMapRecordA + kMapRowCount, Read32(kRowCount));
    SetMapId(ctx, kIdBaseColour, at.map_id);

    if (b.static_build) {
        // 8. The base colour buffer on the second stack: the owner's place, the header, and
        // the colour actor's colour with its fourth byte 0x7F in every texel.
        SetTryState(ctx, b.base_state);
        row_length = Read32(kRowLength);
        height = Slot(ctx, kHeightSlot);
        MemStackPush(ctx, kGeometryMemStack, (4 * (row_length * height) + 32) * 4, kStackAlignment, at.base_chunk);
        base = ctx->eax;
        SetSlot(ctx, kBaseSlot, base);
        Write32(kRebuildLightAdded, 1);
        owner = Slot(ctx, kOwnerSlot);
        if (owner != 0) {
            Write32(base, Read32(owner + kActorLeaf));
            CopyWords(base + 4, owner + kActorLocation, 3);
            CopyWords(base + 16, owner + kActorRotation, 3);
        }
        Write32(kLightMapRecordA + kMapHeader, base + 28);
        Write32(base + 28, kNoTexelsYet);
        // Without a colour actor (left open by the game's code, which reads one) the colour
        // is that of the id byte, 0xFF in every channel.
        colour = Read32(kColourActor) != 0 ? Read32(Read32(kColourActor) + kActorColour) : 0xFFFFFFFFu;
        WriteF32(kAmbientColour, static_cast<float>(static_cast<double>((colour >> 16) & 0xFF) * ReadF32(kColourScale)));
        WriteF32(kAmbientColour + 4, static_cast<float>(static_cast<double>((colour >> 8) & 0xFF) * ReadF32(kColourScale)));
        WriteF32(kAmbientColour + 8, static_cast<float>(static_cast<double>(colour & 0xFF) * ReadF32(kColourScale)));
        WriteF32(kAmbientColour + 12, static_cast<float>(static_cast<double>(colour >> 24) * ReadF32(kColourScale)));
        texel = (colour & 0x00FFFFFFu) | 0x7F000000u;
        width = Slot(ctx, kWidthSlot);
        for (uint32_t r = 0; S32(r) < S32(height); ++r) {
            for (uint32_t c = 0; S32(c) < S32(width); ++c) {
                Write32(base + 32 + 4 * (r * row_length + c), texel);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        // 9. The kind-0 sources, each into the base colour.
        MarkGlobalStack(ctx);
        for (ctx->esi = kLightRecords; ctx->esi < Read32(kLightCursor); ctx->esi += kLightRecordBytes) {
            if (Read32(ctx->esi + kRecordKind) == kKindStatic && Read32(ctx->esi + kRecordActor) != 0) {
                Prepare(ctx, at.static_prepare);
                PushGlobal(ctx, VisibilityBytes(), at.static_visibility_chunk);
                ctx->edi = ctx->eax;
                Expand(ctx, ctx->edi, at.static_expand);
                PushGlobal(ctx, IntensityBytes(ctx), at.static_intensity_chunk);
                Write32(ctx->esi + kRecordOutput, ctx->eax);
                Fill(ctx, ctx->edi, Read32(ctx->esi + kRecordOutput), at.static_fill);
                Blend(ctx, Slot(ctx, kBaseSlot) + 32, at.static_blend);
                Write32(ctx->esi + kRecordVisibilityBlock, ctx->edi);
                ReleaseGlobalStack(ctx, at.static_release);
            }
            YieldCheck(ctx);
        }
        SetTryState(ctx, 0);
    }

    // 10. The layer of the kind-1 and kind-2 sources: none without them (the base colour, or
    // no texels, is published).
    if (Read32(kKind1Count) == 0 && Read32(kKind2Count) == 0) {
        SetSlot(ctx, kDataSlot, b.static_build ? Slot(ctx, kBaseSlot) + 32 : 0);
        goto publish;
    }
    SetTryState(ctx, b.layer_state);
    SetMapId(ctx, kIdLayer, at.layer_id);
    row_length = Read32(kRowLength);
    height = Slot(ctx, kHeightSlot);
    if (Argument(ctx, kOnStackArg) != 0) {
        // On the global stack, with room for every row of the buffer.
        PushGlobal(ctx, (row_length * Read32(kRowCount) + 1) * 4, at.layer_chunk);
        SetSlot(ctx, kHeaderSlot, ctx->eax);
        SetSlot(ctx, kDataSlot, ctx->eax + 4);
    } else {
        // In the memory cache under the view time of its build: an item of the same time is
        // published as it is (a NaN time is never the same).
        slot = TakePinnedSlot();
        id = {Read32(kLightMapRecordA + kMapIdLow), Read32(kLightMapRecordA + kMapIdHigh)};
        CacheGet(ctx, id, slot, at.layer_get);
        p = ctx->eax;
        const uint32_t view = Read32(Argument(ctx, kSceneArg) + kSceneView);
        view_time = view != 0 ? ReadF64(view + kViewTime) : ReadF64(kNoViewTime);
        reuse = p != 0 && view_time == ReadF64(p);
        if (reuse) {
            WriteF64(p, view_time);
            Write32(kLightMapRecordA + kMapHeader, p + 8);
            SetSlot(ctx, kDataSlot, p + 12);
            SetTryState(ctx, 0);
            goto publish;
        }
        if (p == 0) {
            CacheCreate(ctx, id, slot, row_length * height * 4 + 12, row_length * (Read32(kRowCount) - height),
                        at.layer_create);
            p = ctx->eax;
        }
        WriteF64(p, view_time);
        SetSlot(ctx, kHeaderSlot, p + 8);
        SetSlot(ctx, kDataSlot, p + 12);
    }
    header = Slot(ctx, kHeaderSlot);
    data = Slot(ctx, kDataSlot);
    Write32(kLightMapRecordA + kMapHeader, header);
    Write32(header, kNoTexelsYet);
    width = Slot(ctx, kWidthSlot);
    for (uint32_t r = 0; S32(r) < S32(height); ++r) {
        const uint32_t row = 4 * r * row_length;
        if (b.static_build)
            CopyWords(data + row, Slot(ctx, kBaseSlot) + 32 + row, width);
        else
            for (uint32_t c = 0; c < width; ++c) Write32(data + row + 4 * c, 0);
        YieldCheck(ctx);
    }

    // 11. The kind-1 and kind-2 sources, each into the layer.
    MarkGlobalStack(ctx);
    Write32(kLightMapRecordA + kMapFlags, Read32(kLightMapRecordA + kMapFlags) | kLayerRebuilt);
    for (ctx->esi = kLightRecords; ctx->esi < Read32(kLightCursor); ctx->esi += kLightRecordBytes) {
        kind = Read32(ctx->esi + kRecordKind);
        if ((kind == kKindDynamic || kind == kKindAlwaysDynamic) && Read32(ctx->esi + kRecordActor) != 0) {
            Prepare(ctx, at.prepare);
            bool fill = true;
            if (kind == kKindAlwaysDynamic) {
                // Seen everywhere, filled anew.
                PushGlobal(ctx, VisibilityBytes(), at.always_visibility_chunk);
                ctx->edi = ctx->eax;
                CallCdecl(ctx, at.always_mask_set, mem_set, ctx->edi, kFullVisibility, VisibilityBytes());
                PushGlobal(ctx, IntensityBytes(ctx), at.always_intensity_chunk);
                Write32(ctx->esi + kRecordOutput, ctx->eax);
            } else if (Read32(ctx->esi + kRecordTypeWord) != 0) {
                // The visibility bytes kept in the cache, the intensity filled anew.
                slot = TakePinnedSlot();
                id = SourceId(ctx, kIdVisibility, at.visibility_id);
                CacheGet(ctx, id, slot, at.visibility_get);
                ctx->edi = ctx->eax;
                if (ctx->edi == 0) {
                    CacheCreate(ctx, id, slot, VisibilityBytes(), 0, at.visibility_create);
                    ctx->edi = ctx->eax;
                    Expand(ctx, ctx->edi, at.visibility_expand);
                }
                PushGlobal(ctx, IntensityBytes(ctx), at.cached_intensity_chunk);
                Write32(ctx->esi + kRecordOutput, ctx->eax);
            } else {
                // The intensity bytes kept in the cache, filled again only when the source asks.
                slot = TakePinnedSlot();
                id = SourceId(ctx, kIdIntensity, at.intensity_id);
                CacheGet(ctx, id, slot, at.intensity_get);
                Write32(ctx->esi + kRecordOutput, ctx->eax);
                if (Read32(ctx->esi + kRecordOutput) != 0 &&
                    (Read8(Read32(ctx->esi + kRecordActor) + kActorFlags392) & kRebuildIntensity) == 0) {
                    fill = false;
                } else {
                    PushGlobal(ctx, VisibilityBytes(), at.intensity_visibility_chunk);
                    ctx->edi = ctx->eax;
                    Expand(ctx, ctx->edi, at.intensity_expand);
                    if (Read32(ctx->esi + kRecordOutput) == 0) {
                        CacheCreate(ctx, id, slot, (Slot(ctx, kHeightSlot) + 1) * Slot(ctx, kWidthSlot) + 1, 0,
                                    at.intensity_create);
                        Write32(ctx->esi + kRecordOutput, ctx->eax);
                    }
                }
            }
            if (fill) {
                Fill(ctx, ctx->edi, Read32(ctx->esi + kRecordOutput), at.fill);
                Write32(ctx->esi + kRecordVisibilityBlock, ctx->edi);
            }
            Blend(ctx, Slot(ctx, kDataSlot), at.blend);
            ReleaseGlobalStack(ctx, at.release);
        }
        YieldCheck(ctx);
    }
    SetTryState(ctx, 0);

publish:
    // 12. The data published: into the caller's record, which keeps its own buffer, the
    // global record and buffer then cleared; or the global record handed out as it is.
    SetTryState(ctx, b.publish_state);
    Write32(kLightMapBufferA + kBufferTexels, Slot(ctx, kDataSlot));
    q = Read32(Argument(ctx, kRecordOutArg));
    if (q != 0) {
        ctx->eax = q;
        ctx->ecx = Read32(ctx->eax + kMapBuffer);
    publish_store:
        Write32(kLightMapRecordA + kMapBuffer, ctx->ecx);
        ctx->esi = kLightMapRecordA;
        ctx->edi = ctx->eax;
        ctx->ecx = kLightMapRecordBytes / 4;
        GuestRepMovs(ctx, 4);
        ctx->edx = Read32(ctx->eax + kMapBuffer);
        Write32(ctx->edx + kBufferTexels, Slot(ctx, kDataSlot));
        Write32(ctx->edx + kBufferRowLength, Read32(kRowLength));
        Write32(ctx->edx + kBufferRowCount, Read32(kRowCount));
        Write32(ctx->edx + kBufferRowBits, Read32(kRowBits));
        CallCdecl(ctx, at.clear_record, mem_set, kLightMapRecordA, 0u, kLightMapRecordBytes);
        CallCdecl(ctx, at.clear_buffer, mem_set, kLightMapBufferA, 0u, kLightMapBufferBytes);
    } else {
        Write32(Argument(ctx, kRecordOutArg), kLightMapRecordA);
    }
    SetTryState(ctx, 0);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, kArgumentBytes);
}
}  // namespace
}  // namespace guest

// this-call (scene record, a word not read, the fill block of 108 bytes, the fill word, the
// surface's CoordsFrame, the request, the word of the caller's LightMapRecord, a word set to
// 0, the fill flags, the global-stack switch), ret 144: the surface's light map from the base
// colour and its kind-0 lights, with the layer of its other lights kept in the memory cache,
// published into the caller's record or as the global one.
GUEST_FUNCTION(0x14bc10, light_map_build) { LightMapBuildBody(ctx, kStaticBuild, kFromStart); }
// Inside an instruction: adds cl to the byte at ebp + 0x1c8d9b04 and returns popping 0x858b
// bytes.
GUEST_ENTRY(0x14bd62, light_map_build_14bd62) {
    const uint32_t address = ctx->ebp + 0x1c8d9b04;
    Write8(address, Read8(address) + Lo8(ctx->ecx));
    return Ret(ctx, 0x858b);
}
// Inside an instruction: stosb, inc ebp, cl added to the bytes at ecx + 0x45aa2415 and ecx +
// 0x45aa2015 and bh to the byte at ecx + 12; then the frame copy and the rest.
GUEST_ENTRY(0x14bda5, light_map_build_14bda5) { LightMapBuildBody(ctx, kStaticBuild, kAtFrameCopy); }

// The same arguments, ret 144: the light map of the surface's kind-1 and kind-2 lights alone
// over zero texels (no texels without them), the owner's marked sources flagged or added.
GUEST_FUNCTION(0x14cb10, light_map_build_dynamic) { LightMapBuildBody(ctx, kDynamicBuild, kFromStart); }
// Inside an instruction: al added twice to the byte at eax; then the marked-source search
// and the rest.
GUEST_ENTRY(0x14ce3c, light_map_build_dynamic_14ce3c) { LightMapBuildBody(ctx, kDynamicBuild, kAtMarkedSearch); }
// Inside an instruction: a zero byte at ebx + 2 edi - 0x75 and a pushad; then the store of the
// caller's buffer and the rest.
GUEST_ENTRY(0x14d607, light_map_build_dynamic_14d607) { LightMapBuildBody(ctx, kDynamicBuild, kAtPublishStore); }
