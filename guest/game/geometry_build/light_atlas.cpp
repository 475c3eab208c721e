// Light-atlas pages of the geometry build: the light maps of one group of surfaces become
// power-of-two rectangles, sorted by height and band-packed into a power-of-two page that
// points at the build's shared texel buffer. Beside them, this unit's copies of the array
// destructors that the build uses on its local arrays (12- and 8-byte elements, and arrays
// of arrays with their checked remover). Return addresses that the routines do not give
// are chosen inside each routine, in the order of its calls.
#include "guest/game/lighting/world_lighting.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/containers/record_array_removal.h"

GUEST_EXTERN(0x966e0, forward_to_dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x144710, dyn_array_remove_checked_arrays);
GUEST_EXTERN(0x144230, dyn_array_destroy_elem12_b_144230);
GUEST_EXTERN(0x143310, light_rects_sort_by_height);
GUEST_EXTERN(0x143ee0, light_atlas_pack);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x2f780, ceil_log2);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x127ee0, power_of_two_ceiling);
GUEST_EXTERN(0x18fb90, crt_allmul);

// ---- array destructors ----

namespace guest {
namespace {
constexpr uint32_t kArrayDestructorHandler = 0x1a5018;
constexpr DestructorSite kDestroyElem12B = ArrayHeaderDestructorSite(12, kArrayDestructorHandler, 0x144230);
constexpr DestructorSite kDestroyElem8 = ArrayHeaderDestructorSite(8, kArrayDestructorHandler, 0x1442e0);
// Each inner array destroyed, in ascending order, before the outer removal. The game counts
// a copy of the count down to 0 where the shared body counts the index up to index + count:
// the same elements in the same order, and only ecx reaches the inner destructor.
constexpr RecordRemovalSite kArraysRemoval =
    RecordRemovalSiteAt(0x144710, lighting::geometry::kArrayBytes, forward_to_dyn_array_destroy_elem4_b);
// The destructor of an array of arrays ends at 0x144820, well before the array header's
// layout would place its calls: its own return addresses, in the same order.
constexpr DestructorSite kDestroyArrays{lighting::geometry::kArrayBytes, kArrayDestructorHandler, 0x1447e1, 0x1447fb,
                                        0x144805, 0x144813, dyn_array_remove_checked_arrays};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x144230, dyn_array_destroy_elem12_b_144230) { DynArrayDestructorBody(ctx, kDestroyElem12B, kFromStart); }
GUEST_ENTRY(0x144274, dyn_array_destroy_elem12_b_144274) { DynArrayDestructorBody(ctx, kDestroyElem12B, kAt503Test); }
GUEST_FUNCTION(0x1442e0, dyn_array_destroy_elem8_1442e0) { DynArrayDestructorBody(ctx, kDestroyElem8, kFromStart); }
// this-call (index, count), ret 8: the range checks of lines 501 to 503, each inner array of
// the range destroyed, then the removal.
GUEST_FUNCTION(0x144710, dyn_array_remove_checked_arrays) { RecordArrayRemoveBody(ctx, kArraysRemoval, kRemovalFromStart); }
GUEST_FUNCTION(0x1447b0, dyn_array_destroy_arrays) { DynArrayDestructorBody(ctx, kDestroyArrays, kFromStart); }

// ---- sorting and packing ----

namespace guest {
namespace {
using namespace lighting;
using namespace lighting::geometry;

// The highest first: a belongs after b when it is lower (signed).
int32_t HeightOrder(uint32_t a, uint32_t b) {
    const int32_t ha = S32(Read32(a + kRectHeight)), hb = S32(Read32(b + kRectHeight));
    return (ha < hb) - (ha > hb);
}
constexpr uint32_t kSortRanges = 32;

// A band's filled width and the page height stop growing at 2,048 texels; the band search
// starts from 32,000.
constexpr uint32_t kPageLimit = 2048, kNoBand = 32000;
constexpr uint32_t kAreaPerRowBound = 0x25b250;  // f32: the start height keeps area / H below it
constexpr uint32_t kNoBandFormat = 0x25b218;
constexpr uint32_t kPackHandler = 0x1a4ff8;

// light_atlas_pack's frame: the band levels (a DynArray of i32) below the guard, the caught
// text and its copy below them (ebp-0x30, ebp-0x2c).
constexpr uint32_t kPackLocals = 0x24, kLevels = 0x1c;

uint32_t Level(GuestContext* ctx, uint32_t j) { return Read32(ctx->ebp - kLevels) + 4 * j; }
}  // namespace
}  // namespace guest

// cdecl (LightRect array, count), plain ret: sorted in place, the highest first.
GUEST_FUNCTION(0x143310, light_rects_sort_by_height) {
    RangeQuickSort(ctx, kRectBytes, kSortRanges, HeightOrder);
    return Ret(ctx);
}

// cdecl (model, LightRect array sorted by height, count, out width, out height, f32 area):
// eax = 1 when every rectangle has its LightMapSlot in a page of the out size, else 0. The
// page has 2^t bands of H >> t rows; each rectangle goes to the left-most free column of the
// least-filled band (the lowest band of equal ones) after the bands are halved down to its
// height; a band reaching 2,048 columns doubles H and starts over, and an H above 2,048 whose
// attempt did not place every rectangle gives up.
GUEST_FUNCTION(0x143ee0, light_atlas_pack) {
    GuardFrameEnter(ctx, kPackHandler, kPackLocals);
    SetTryState(ctx, 0);
    const uint32_t model = Read32(ctx->ebp + 8), rects = Read32(ctx->ebp + 12), count = Read32(ctx->ebp + 16);
    const uint32_t levels = ctx->ebp - kLevels;
    for (uint32_t w = 0; w < 3; ++w) Write32(levels + 4 * w, 0);
    SetTryState(ctx, 1);
    const uint32_t h0 = Read32(rects + kRectHeight);
    const double area = ReadF32(ctx->ebp + 28);

    uint32_t s = 0, height = h0, t = 0;
    while (area / static_cast<double>(S32(height)) >= ReadF32(kAreaPerRowBound)) {  // a NaN stops it
        s += 1;
        height = Shl<uint32_t>(h0, s);
        YieldCheck(ctx);
    }
    bool placed = false;
    while (!placed) {
        if (S32(height) > S32(kPageLimit)) {
            // The failure's statistic: a cycle count into a sum of seconds, as the game keeps it.
            const uint32_t v = (Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0) - 34;
            WriteF64(kAtlasSeconds, ReadF64(kAtlasSeconds) + UnsignedToDouble(v));
            SetTryState(ctx, 0);
            CallThiscall(ctx, 0x1441d4, dyn_array_destroy_elem4_b, levels);
            ctx->eax = 0;
            GuardFrameLeave(ctx);
            return Ret(ctx);
        }
        // One attempt: every band empty.
        height = Shl<uint32_t>(h0, s);
        t = s;
        Write32(levels + kArrayCount, 0);
        Write32(levels + kArrayMax, 0);
        CallThiscall(ctx, 0x143fa6, dyn_array_realloc, levels, 4u);
        DynArrayGrowIndex(ctx, levels, height, 4, 0x143fd4, dyn_array_realloc);
        for (uint32_t j = 0; S32(j) < S32(height); ++j) Write32(Level(ctx, j), 0);
        placed = true;
        for (uint32_t i = 0; S32(i) < S32(count); ++i, YieldCheck(ctx)) {
            const uint32_t rect = rects + kRectBytes * i;
            while (S32(Read32(rect + kRectHeight)) < S32(Sar<uint32_t>(height, t))) {
                for (uint32_t j = Shl<uint32_t>(1, t) - 1; S32(j) >= 0; --j) {
                    Write32(Level(ctx, 2 * j + 1), Read32(Level(ctx, j)));
                    Write32(Level(ctx, 2 * j), Read32(Level(ctx, j)));
                }
                t += 1;
                YieldCheck(ctx);
            }
            uint32_t band = 0xFFFFFFFF, lowest = kNoBand;
            for (uint32_t j = 0; S32(j) < S32(Shl<uint32_t>(1, t)); ++j) {
                if (S32(Read32(Level(ctx, j))) < S32(lowest)) {
                    lowest = Read32(Level(ctx, j));
                    band = j;
                }
            }
            // Only when every band is at 32,000 or more, which the 2,048 limit rules out.
            if (band == 0xFFFFFFFF) CallCdecl(ctx, 0x1440a2, output_device_logf, Read32(kErrorDevice), kNoBandFormat);
            const uint32_t slot = Read32(model + kModelLightMapSlots) + kSlotBytes * Read32(rect + kRectLightMap);
            Write32(slot + kSlotX, Read32(Level(ctx, band)));
            Write32(slot + kSlotY, Sar<uint32_t>(height, t) * band);
            Write32(slot + kSlotWidth, Read32(rect + kRectWidth));
            Write32(slot + kSlotHeight, Read32(rect + kRectHeight));
            Write32(Level(ctx, band), Read32(Level(ctx, band)) + Read32(rect + kRectWidth));
            if (S32(Read32(Level(ctx, band))) >= S32(kPageLimit)) {
                s += 1;
                placed = false;
                break;
            }
        }
        YieldCheck(ctx);
    }
    uint32_t width = 0;
    for (uint32_t j = 0; S32(j) < S32(Shl<uint32_t>(1, t)); ++j)
        if (S32(Read32(Level(ctx, j))) > S32(width)) width = Read32(Level(ctx, j));
    const uint32_t out_width = Read32(ctx->ebp + 20), out_height = Read32(ctx->ebp + 24);
    Write32(out_width, width);
    Write32(out_height, height);
    CallCdecl(ctx, 0x144150, power_of_two_ceiling, Read32(out_width));
    Write32(out_width, ctx->eax);
    CallCdecl(ctx, 0x144160, power_of_two_ceiling, Read32(out_height));
    Write32(out_height, ctx->eax);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x144180, dyn_array_destroy_elem4_b, levels);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// ---- the page ----

namespace guest {
namespace {
constexpr uint32_t kPageHandler = 0x1a5038;
constexpr uint32_t kNoPackFormat = 0x25b278;
constexpr uint32_t kTexelsAssertExpression = 0x25b2cc, kTexelsAssertFile = 0x25b1d4, kTexelsAssertLine = 777;
constexpr uint32_t kNeutralTexel = 0xFF7F7F7F;
constexpr uint32_t kCacheIdType = 0xA0;
constexpr uint32_t kSmallestSide = 3;  // a rectangle side is at least 2^3 texels

// light_atlas_page_build's frame: the rectangles (a DynArray of LightRect), the area sum, the
// caught text's copy and slot (ebp-0x24, ebp-0x28, the guard's), the packed width and height.
constexpr uint32_t kPageLocals = 0x24;
constexpr uint32_t kRects = 0x1c, kArea = 0x20, kPackedWidth = 0x2c, kPackedHeight = 0x30;

// Arguments: model, NodeZoneRef array, atlas cursor, index list.
uint32_t PageArg(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }

// Entries: 0 the routine; 1 (0x1444ac) the area sum of the collection loop, on the routine's
// frame (state 1), with eax = the new rectangle's width, ecx = its height, ebx = the model,
// esi = the list position, edi = the index list.
void LightAtlasPageBuildBody(GuestContext* ctx, int entry) {
    uint32_t rects = 0;
    if (entry == 1) goto area_sum;

    GuardFrameEnter(ctx, kPageHandler, kPageLocals);
    SetTryState(ctx, 0);
    ctx->ebx = PageArg(ctx, 0);
    if (Read32(ctx->ebx + kModelLightMapCount) == 0) {
        Write32(PageArg(ctx, 2) + 4, 0xFFFFFFFF);
        GuardFrameLeave(ctx);
        return Ret(ctx);
    }
    for (uint32_t w = 0; w < 3; ++w) Write32(ctx->ebp - kRects + 4 * w, 0);
    SetTryState(ctx, 1);
    Write32(ctx->ebp - kArea, 0);
    ctx->edi = PageArg(ctx, 3);
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(ctx->edi + kArrayCount));) {
        {
            const uint32_t record = Read32(PageArg(ctx, 1) + kRefBytes * Read32(Read32(ctx->edi) + 4 * ctx->esi));
            const uint32_t node = Read32(ctx->ebx + kModelNodes) + kNodeBytes * Read32(record + kNodeZoneNode);
            const uint32_t surface = Read32(ctx->ebx + kModelSurfaces) + kSurfaceBytes * Read32(node + kNodeSurface);
            const uint32_t light_map = Read32(surface + kSurfaceLightMap);
            if (light_map == 0xFFFFFFFF) goto next;
            const uint32_t desc = Read32(ctx->ebx + kModelLightMaps) + kLightMapDescBytes * light_map;
            CallCdecl(ctx, 0x144443, ceil_log2, Read32(desc + kLightMapWidth));
            uint32_t cw = Lo8(ctx->eax);
            if (cw < kSmallestSide) cw = kSmallestSide;
            CallCdecl(ctx, 0x144458, ceil_log2, Read32(desc + kLightMapHeight));
            uint32_t ch = Lo8(ctx->eax);
            if (ch < kSmallestSide) ch = kSmallestSide;
            CallThiscall(ctx, 0x144490, dyn_array_add_zeroed, ctx->ebp - kRects, kRectBytes, 1u, 0u);
            const uint32_t rect = Read32(ctx->ebp - kRects) + kRectBytes * ctx->eax;
            ctx->eax = Shl<uint32_t>(1, cw);
            ctx->ecx = Shl<uint32_t>(1, ch);
            Write32(rect + kRectWidth, ctx->eax);
            Write32(rect + kRectHeight, ctx->ecx);
            Write32(rect + kRectLightMap, light_map);
        }
    area_sum:
        Write32(ctx->ebp - kArea, Read32(ctx->ebp - kArea) + ctx->eax * ctx->ecx);
    next:
        ctx->esi += 1;
        YieldCheck(ctx);
    }

    rects = ctx->ebp - kRects;
    if (S32(Read32(rects + kArrayCount)) > 0) {
        CallCdecl(ctx, 0x1444e9, light_rects_sort_by_height, Read32(rects), Read32(rects + kArrayCount));
        const uint32_t area = F32Word(static_cast<double>(S32(Read32(ctx->ebp - kArea))));
        CallCdecl(ctx, 0x144511, light_atlas_pack, ctx->ebx, Read32(rects), Read32(rects + kArrayCount),
                  ctx->ebp - kPackedWidth, ctx->ebp - kPackedHeight, area);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x14452e, output_device_logf, Read32(kLogDevice), kNoPackFormat);
        } else {
            const uint32_t width = Read32(ctx->ebp - kPackedWidth), height = Read32(ctx->ebp - kPackedHeight);
            const uint32_t texels = width * height;
            Write32(kAtlasUnusedBytes, Read32(kAtlasUnusedBytes) + 4 * (texels - Read32(ctx->ebp - kArea)));
            CallThiscall(ctx, 0x144571, dyn_array_add_zeroed, ctx->ebx + kModelAtlasPages, kPageBytes, 1u, 0u);
            Write32(PageArg(ctx, 2) + 4, ctx->eax);
            const uint32_t page = Read32(ctx->ebx + kModelAtlasPages) + kPageBytes * ctx->eax;
            Write32(page + kPageWidth, width);
            Write32(page + kPageHeight, height);
            Write32(kTexelBytes, Read32(kTexelBytes) + 4 * texels);
            // The shared buffer grows to the page; it never shrinks here.
            if (S32(Read32(kTexelScratch + kArrayCount)) < S32(texels))
                DynArrayGrowIndex(ctx, kTexelScratch, texels - Read32(kTexelScratch + kArrayCount), 4, 0x1445e0,
                                  dyn_array_realloc);
            Write32(page + kPageTexels, Read32(kTexelScratch));
            if (Read32(page + kPageTexels) == 0)
                CallCdecl(ctx, 0x144608, guest_assert_fail, kTexelsAssertExpression, kTexelsAssertFile, kTexelsAssertLine);
            // A buffer still without storage after the report is not filled: that would write
            // from guest address 0.
            const uint32_t first = Read32(page + kPageTexels);
            if (first != 0)
                for (uint32_t k = 0; k < texels; ++k) Write32(first + 4 * k, kNeutralTexel);
            // The 64-bit cache id: (((page << 8) + page count) << 8) + 0xA0 in the low word
            // plus the model's index times 2^32.
            const uint32_t low = (((page << 8) + Read32(ctx->ebx + kModelAtlasPages + kArrayCount)) << 8) + kCacheIdType;
            const uint32_t index = Read32(ctx->ebx + kModelIndex);
            CallStdcall(ctx, 0x14466e, crt_allmul, index, Sar<uint32_t>(index, 31), 0u, 1u);
            const uint64_t id = ((static_cast<uint64_t>(ctx->edx) << 32) | ctx->eax) + low;
            Write32(page + kPageIdLow, static_cast<uint32_t>(id));
            Write32(page + kPageIdHigh, static_cast<uint32_t>(id >> 32));
        }
    }
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1446a0, dyn_array_destroy_elem12_b_144230, ctx->ebp - kRects);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (model, NodeZoneRef array, atlas cursor, index list), plain ret: the group's light
// maps packed into a new LightAtlasPage of the model, the cursor's +4 its index. A model
// without light maps sets it to -1; a group without light maps, or one that does not fit,
// leaves it as it was.
GUEST_FUNCTION(0x144390, light_atlas_page_build) { LightAtlasPageBuildBody(ctx, 0); }
GUEST_ENTRY(0x1444ac, light_atlas_page_build_1444ac) { LightAtlasPageBuildBody(ctx, 1); }
