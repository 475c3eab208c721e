// The height-grid actor's sections: the section's post-load step (new streams, then the
// rebuild), its light masks (one bit per vertex for every light that reaches it, the first
// section driving the others with a progress display), the actor's set-up, the cutting of
// its grid into sections of at most 16 by 16 quads, the refresh of a rectangle and its
// first section as its shape object.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
// The light tests load floats as doubles and combine them in double in the guest's order;
// the moved vertex and its difference to the light are f32 temporaries, as the engine's
// vector operators give them.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/height_grid/height_grid.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x69330, object_flag392_update);
GUEST_EXTERN(0x6a7f0, actor_pick_related_object);
GUEST_EXTERN(0xaaa70, level_rebuild_zone_volumes);
GUEST_EXTERN(0x1029e0, float_array_process);
GUEST_EXTERN(0x102cf0, height_grid_update_view_frames);
GUEST_EXTERN(0x104ed0, height_grid_update_region);
GUEST_EXTERN(0x106050, height_grid_section_rebuild);
GUEST_EXTERN(0x108290, height_grid_rebuild_sections_in_rect);
GUEST_EXTERN(0x108350, dyn_array_empty_destroy_16);
GUEST_EXTERN(0x1083a0, dyn_array_remove_checked_destroy_16);
GUEST_EXTERN(0x108b60, height_grid_refresh_rect);
GUEST_EXTERN(0x108df0, grid_section_construct);
GUEST_EXTERN(0x109390, height_grid_build_sections);

namespace guest {
namespace {
constexpr uint32_t kPostLoadName = 0x2538dc, kMasksName = 0x253910, kRefreshName = 0x253a6c,
                   kBuildName = 0x253c00, kSetupName = 0x253c38;
constexpr uint32_t kProgressText = 0x253944, kStatusDeviceGlobal = 0x2c2efc, kStatusSlot = 4;
constexpr uint32_t kFacingFloor = 0x2311d0;  // f64: a vertex faces a light when n . d is above it
constexpr uint32_t kMasks = 108, kMaskEntryBytes = 16, kMaskBytes = 4;
constexpr uint32_t kStreamData = 60, kStreamCount = 64;
constexpr uint32_t kLightLocation = 620, kLightKind = 1001, kRadiusSlot = 28, kSectionMasksSlot = 28;
constexpr uint8_t kReachesEverywhereKind = 19;
constexpr uint32_t kLightCountSlot = 1, kLightAtSlot = 2, kLightAcceptsSlot = 3;
constexpr uint32_t kLevelOfActor = 508, kSectionColumns = 2152, kSectionRows = 2156;
constexpr uint32_t kSectionQuads = 16;
constexpr ClassRef kGridSectionClassOnDemand{0x448fb0, 0x1092d0, 0x102be0, 0, 0x230498};

double F32At(uint32_t address) { return ReadF32(address); }

// The vertex count the masks cover: the colour stream's count. A stream whose allocation
// failed is 0, and the guest would read the count or the vertices through that null
// pointer; here the count is 0 then, so there is nothing to read or light.
uint32_t MaskVertexCount(uint32_t section) {
    const uint32_t colours = Read32(section + kSectionColourStream);
    if (colours == 0 || Read32(section + kSectionVertexStream) == 0) return 0;
    return Read32(colours + kStreamCount);
}

// Step 4: one entry per light with S = (C + 7) / 8 zero bytes. esi = the section, edi = the
// light set.
void AddMaskEntries(GuestContext* ctx, uint32_t n) {
    const uint32_t masks = ctx->esi + kMasks;
    for (uint32_t i = 0; S32(i) < S32(n); ++i) {
        DynArrayAppendIndex(ctx, masks, kMaskEntryBytes, 0x10866b, dyn_array_realloc);
        const uint32_t index = ctx->eax;
        CallThiscall(ctx, 0x10867d, VirtualTarget(ctx->edi, kLightAtSlot), ctx->edi, i);
        const uint32_t entry = Read32(masks) + kMaskEntryBytes * index;
        Write32(entry, ctx->eax);
        Write32(entry + 4, 0);
        Write32(entry + 8, 0);
        Write32(entry + 12, 0);
        const uint32_t bytes = static_cast<uint32_t>(S32(MaskVertexCount(ctx->esi) + 7) / 8);
        const uint32_t array = entry + kMaskBytes, old = Read32(array + 4);
        Write32(array + 4, old + bytes);
        if (S32(old + bytes) > S32(Read32(array + 8))) {
            Write32(array + 8, DynArrayGrownMax(old + bytes));
            CallThiscall(ctx, 0x1086c4, dyn_array_realloc, array, 1u);
        }
        for (uint32_t b = 0; b < bytes; ++b) Write8(Read32(array) + old + b, 0);
        YieldCheck(ctx);
    }
}

// Step 6: the bits. A light reaches a vertex (moved out along its normal) inside its radius
// (strictly) that faces it, or any vertex when its kind is 19; the light set decides last.
void SetMaskBits(GuestContext* ctx, uint32_t n) {
    constexpr uint32_t kPoint = 0;  // the moved vertex, in 12 bytes of stack kept for the loop
    const uint32_t section = ctx->esi;
    uint32_t byte = 0;
    uint8_t mask = 1;
    ctx->esp -= 12;
    const uint32_t point = ctx->esp + kPoint;
    for (ctx->ebp = 0; S32(ctx->ebp) < S32(MaskVertexCount(section)); ++ctx->ebp) {
        const uint32_t r = Read32(Read32(section + kSectionVertexStream) + kStreamData) + 40 * ctx->ebp;
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(point + c, static_cast<float>(F32At(r + c) + F32At(r + 12 + c)));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(n); ++ctx->ebx) {
            const uint32_t entry = Read32(section + kMasks) + kMaskEntryBytes * ctx->ebx, light = Read32(entry);
            CallThiscall(ctx, 0x108744, VirtualTarget(light, kRadiusSlot), light);
            const double radius = FpuPop(ctx), r2 = radius * radius;
            if (Read8(light + kLightKind) != kReachesEverywhereKind) {
                double d[3], q = 0, facing = 0;  // the differences are not stored: in double
                for (uint32_t c = 0; c < 3; ++c) {
                    d[c] = F32At(light + kLightLocation + 4 * c) - F32At(point + 4 * c);
                    q += d[c] * d[c];
                }
                facing = (F32At(r + 12) * d[0] + F32At(r + 16) * d[1]) + F32At(r + 20) * d[2];
                if (!(q < r2) || !(facing > ReadF64(kFacingFloor))) {
                    YieldCheck(ctx);
                    continue;
                }
            }
            ctx->esp -= 20;
            CopyWords(ctx->esp, point, 3);
            Write32(ctx->esp + 12, ctx->ebx);
            Write32(ctx->esp + 16, 0);
            ctx->ecx = ctx->edi;
            Call(ctx, 0x1087e6, VirtualTarget(ctx->edi, kLightAcceptsSlot));
            if (ctx->eax != 0) {
                const uint32_t to = Read32(Read32(section + kMasks) + kMaskEntryBytes * ctx->ebx + kMaskBytes) + byte;
                Write8(to, Read8(to) | mask);
            }
            YieldCheck(ctx);
        }
        mask = static_cast<uint8_t>(mask << 1);
        if (mask == 0) {
            ++byte;
            mask = 1;
        }
        YieldCheck(ctx);
    }
    ctx->esp += 12;
}

// Step 7: the entries without a bit set dropped, their byte arrays emptied first.
void DropEmptyMasks(GuestContext* ctx) {
    const uint32_t masks = ctx->esi + kMasks;
    for (uint32_t k = 0; S32(k) < S32(Read32(masks + 4));) {
        const uint32_t bytes = Read32(masks) + kMaskEntryBytes * k + kMaskBytes;
        bool any = false;
        for (uint32_t b = 0; S32(b) < S32(Read32(bytes + 4)) && !any; ++b) any = Read8(Read32(bytes) + b) != 0;
        if (any) {
            ++k;
        } else {
            Write32(bytes + 4, 0);
            Write32(bytes + 8, 0);
            CallThiscall(ctx, 0x108880, dyn_array_realloc, bytes, 1u);
            CallThiscall(ctx, 0x10889a, dyn_array_remove_checked_destroy_16, masks, k, 1u);
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

using namespace guest;

// this-call, no argument: the section's post-load step; esi = the section. The vertex
// stream is made anew every time, the colour stream only when none is referenced.
GUEST_FUNCTION(0x108440, height_grid_section_post_load) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kPostLoadName);
    CallThiscall(ctx, 0x108466, object_post_load_base, ctx->esi);
    CreateSectionStream(ctx, kVertexStreamKind, 0x108470);
    if (Read32(ctx->esi + kSectionColourStream) == 0) CreateSectionStream(ctx, kColourStreamKind, 0x1084f0);
    CallThiscall(ctx, 0x10855a, height_grid_section_rebuild, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x108570, height_grid_section_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108584, height_grid_section_post_load_unwind_funclet);

// this-call (light set, pass-through word), ret 8: the mask entries rebuilt, then the colours
// lit. esi = the section, edi = the light set, ebx = the light, ebp = the vertex; the owner's
// first section first runs slot 28 of every other section, with progress.
GUEST_FUNCTION(0x1085a0, grid_section_build_vertex_masks) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kMasksName);
    const uint32_t args = ctx->esp + kHostGuardBytes + 20;
    ctx->edi = Read32(args);
    CallThiscall(ctx, 0x1085c6, dyn_array_empty_destroy_16, ctx->esi + kMasks, 0u);
    const uint32_t owner = Read32(ctx->esi + kSectionOwner);
    if (Read32(Read32(owner + kGridSections)) == ctx->esi) {
        for (uint32_t k = 1; S32(k) < S32(Read32(owner + kGridSections + 4)); ++k) {
            const uint32_t device = Read32(kStatusDeviceGlobal);
            CallCdecl(ctx, 0x108612, VirtualTarget(device, kStatusSlot), device, k, Read32(owner + kGridSections + 4),
                      kProgressText);
            const uint32_t other = Read32(Read32(owner + kGridSections) + 4 * k);
            CallThiscall(ctx, 0x108628, VirtualTarget(other, kSectionMasksSlot), other, Read32(args),
                         Read32(args + 4));
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0x108640, VirtualTarget(ctx->edi, kLightCountSlot), ctx->edi);
    const uint32_t n = ctx->eax;
    AddMaskEntries(ctx, n);
    SetMaskBits(ctx, n);
    DropEmptyMasks(ctx);
    CallThiscall(ctx, 0x1088f0, float_array_process, ctx->esi, 1u);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x10890a, grid_section_build_vertex_masks_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10891e, grid_section_build_vertex_masks_unwind_funclet);

// this-call, no argument; eax = the first section, or what the actor base gives without one.
GUEST_FUNCTION(0x108a50, height_grid_shape_object_get) {
    if (Read32(ctx->ecx + kGridSections + 4) == 0) return TailCall(ctx, actor_pick_related_object);
    ctx->eax = Read32(Read32(ctx->ecx + kGridSections));
    return Ret(ctx);
}

// this-call (a word passed on, x0, y0, x1, y1), ret 20: a right or bottom edge of 0 stands
// for the full count; the region rebuilt, then the sections that meet it.
GUEST_FUNCTION(0x108b60, height_grid_refresh_rect) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kRefreshName);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    uint32_t x1 = Read32(args + 12), y1 = Read32(args + 16);
    if (x1 == 0) x1 = Read32(ctx->esi + kGridWidth);
    if (y1 == 0) y1 = Read32(ctx->esi + kGridHeight);
    const uint32_t x0 = Read32(args + 4), y0 = Read32(args + 8);
    CallThiscall(ctx, 0x108bb0, height_grid_update_region, ctx->esi, Read32(args), x0, y0, x1, y1);
    CallThiscall(ctx, 0x108bc8, height_grid_rebuild_sections_in_rect, ctx->esi, x0, y0, x1, y1);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0x108bdd, height_grid_refresh_rect_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108bf1, height_grid_refresh_rect_unwind_funclet);

// this-call, no argument: the grid sized from the height texture and, when the section count
// changes, cut anew into sections of 16 quads (15 in the last column and row). The sections
// listed before are not destroyed (the object system owns them). esi = the actor, ebx = the
// section row, edi = the section column.
GUEST_FUNCTION(0x109390, height_grid_build_sections) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kBuildName);
    const uint32_t actor = ctx->esi, texture = Read32(actor + kGridHeightTexture);
    if (texture != 0) {
        Write32(actor + kGridWidth, Read32(texture + kTextureWidth));
        Write32(actor + kGridHeight, Read32(texture + kTextureHeight));
        Write32(actor + kSectionColumns, static_cast<uint32_t>(S32(Read32(texture + kTextureWidth)) / 16));
        Write32(actor + kSectionRows, static_cast<uint32_t>(S32(Read32(actor + kGridHeight)) / 16));
    } else {
        Write32(actor + kGridHeight, 0);
        Write32(actor + kGridWidth, 0);
        Write32(actor + kSectionRows, 0);
        Write32(actor + kSectionColumns, 0);
    }
    if (Read32(actor + kSectionRows) * Read32(actor + kSectionColumns) != Read32(actor + kGridSections + 4)) {
        Write32(actor + kGridSections + 4, 0);
        Write32(actor + kGridSections + 8, 0);
        CallThiscall(ctx, 0x109418, dyn_array_realloc, actor + kGridSections, 4u);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(actor + kSectionRows)); ++ctx->ebx) {
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(actor + kSectionColumns)); ++ctx->edi) {
                AllocateSectionObject(ctx, kGridSectionClassOnDemand, 0x109440);
                const uint32_t s = ctx->eax;
                if (s != 0) {
                    const uint32_t across = S32(ctx->edi) < S32(Read32(actor + kSectionColumns) - 1) ? 16 : 15;
                    const uint32_t down = S32(ctx->ebx) < S32(Read32(actor + kSectionRows) - 1) ? 16 : 15;
                    CallThiscall(ctx, 0x1094b0, grid_section_construct, s, actor, kSectionQuads * ctx->edi,
                                 kSectionQuads * ctx->ebx, across, down);
                }
                DynArrayAppendIndex(ctx, actor + kGridSections, 4, 0x1094f0, dyn_array_realloc);
                Write32(Read32(actor + kGridSections) + 4 * ctx->eax, s);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x109548, height_grid_build_sections_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10955c, height_grid_build_sections_unwind_funclet);

// this-call, no argument (virtual): the base's step, the level's zone lists, the sections,
// the view frames and a refresh of the whole grid.
GUEST_FUNCTION(0x109590, height_grid_setup) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kSetupName);
    CallThiscall(ctx, 0x1095b1, object_flag392_update, ctx->esi);
    CallThiscall(ctx, 0x1095c2, level_rebuild_zone_volumes,
                 Read32(Read32(ctx->esi + kGridActorLevelActor) + kLevelOfActor));
    CallThiscall(ctx, 0x1095ca, height_grid_build_sections, ctx->esi);
    CallThiscall(ctx, 0x1095d2, height_grid_update_view_frames, ctx->esi);
    CallThiscall(ctx, 0x1095e4, height_grid_refresh_rect, ctx->esi, 0u, 0u, 0u, 0u, 0u);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x109600, height_grid_setup_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109614, height_grid_setup_unwind_funclet);
