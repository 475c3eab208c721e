// A grid section's rebuild from its actor: the layer records (up to the first layer slot
// without both textures), the layers hidden under opaque later layers, one index buffer of
// triangle strips per visible layer, the vertex and colour streams and the eight corners
// of the bounds; and the actor's rebuild of the sections that meet a rectangle.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). The frame is laid out here; return addresses
// (and the alpha samples' IDIV addresses) are chosen inside the routine.
// A buffer object whose allocation failed (null) gets no writes: a record without its
// index buffer ends with no indices and disabled, a missing stream is not filled.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/height_grid/height_grid.h"

GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x102e70, height_grid_vertex_normal);
GUEST_EXTERN(0x104c70, dyn_array_remove_checked);
GUEST_EXTERN(0x106050, height_grid_section_rebuild);

namespace guest {
namespace {
constexpr uint32_t kRebuildName = 0x253820, kRectName = 0x253898;
constexpr uint32_t kRecords = 96, kQuadsAcross = 220, kQuadsDown = 224;
// A layer texture whose draw flags carry 0x20000 never counts as opaque.
constexpr uint32_t kFallbackAlpha = 1036, kTranslucentFlag = 0x20000;
constexpr uint32_t kTexCoordBias = 0x22f334;  // f32 added to the grid column and row of u and v
// GridLayerRecord (32 bytes).
constexpr uint32_t kRecordBytes = 32, kEnabled = 0, kIndexBuffer = 4, kStripTriangles = 8, kIndexCount = 12,
                   kLowestIndex = 16, kHighestIndex = 20, kRecordTexture = 24, kRecordAlpha = 28;
constexpr uint32_t kSectionVertexBytes = 40;  // GridVertex
constexpr uint32_t kRevision = 40, kIndexArray = 44, kStreamArray = 60;
constexpr uint32_t kClearBelow = 6, kOpaqueAbove = 252;

// Frame: FramePointerEnter with these locals (ebp - n), then the host guard; esi = the
// section, edi = the actor.
constexpr uint32_t kColour = 4, kNormal = 16, kPoint = 28, kX = 32, kY = 36, kK = 40, kMinHeight = 44,
                   kMaxHeight = 48, kColoursNew = 52, kLocals = 52;

uint32_t Local(GuestContext* ctx, uint32_t n) { return ctx->ebp - n; }
uint32_t Columns(uint32_t section) { return Read32(section + kQuadsAcross); }
uint32_t Rows(uint32_t section) { return Read32(section + kQuadsDown); }
uint32_t Record(uint32_t section, uint32_t i) { return Read32(section + kRecords) + kRecordBytes * i; }
uint32_t RecordCount(uint32_t section) { return Read32(section + kRecords + 4); }
bool Translucent(uint32_t texture) { return (Read32(texture + kTextureDrawFlags) & kTranslucentFlag) != 0; }

// The record form of the alpha sample (the record's alpha map, else the actor's fallback),
// esi = the section, edi = the actor.
uint32_t RecordSample(GuestContext* ctx, uint32_t record, uint32_t gx, uint32_t gy, uint32_t divide_u) {
    uint32_t map = Read32(record + kRecordAlpha);
    if (map == 0) map = Read32(ctx->edi + kFallbackAlpha);
    return GridAlphaSample(ctx, ctx->edi, map, gx, gy, divide_u, divide_u + 0x12);
}
uint32_t Snapped(uint32_t s) { return s < kClearBelow ? 0 : (s > kOpaqueAbove ? 255 : s); }

// Cell (gx, gy) is covered for record i when a later enabled record is above 252 at its four
// corners (tested in order, the first that fails ends that record) and its layer texture
// lacks the translucent flag.
bool Covered(GuestContext* ctx, uint32_t i, uint32_t gx, uint32_t gy, uint32_t divide_u) {
    const uint32_t section = ctx->esi;
    for (uint32_t j = i + 1; S32(j) < S32(RecordCount(section)); ++j) {
        const uint32_t r = Record(section, j);
        YieldCheck(ctx);
        if (Read32(r + kEnabled) == 0) continue;
        bool opaque = true;
        for (const auto& [cx, cy] : {std::pair{gx, gy}, {gx + 1, gy}, {gx, gy + 1}, {gx + 1, gy + 1}}) {
            if (!(RecordSample(ctx, r, cx, cy, divide_u) > kOpaqueAbove)) {
                opaque = false;
                break;
            }
        }
        if (opaque && !Translucent(Read32(r + kRecordTexture))) return true;
    }
    return false;
}

// Step 2: the records matched to the layer slots, each enabled unless clear at every vertex;
// a layer opaque at every vertex (without the translucent flag) disables the ones before it.
void MatchLayerRecords(GuestContext* ctx) {
    const uint32_t section = ctx->esi, actor = ctx->edi, records = section + kRecords;
    for (uint32_t i = 0; i < kGridLayerSlotCount; ++i) {
        const uint32_t slot = actor + kGridLayerSlots + kGridLayerSlotBytes * i;
        const uint32_t texture = Read32(slot), map = Read32(slot + kLayerAlphaMap);
        if (map == 0 || texture == 0) {
            while (S32(i) < S32(RecordCount(section))) {
                CallThiscall(ctx, 0x1060f3, dyn_array_remove_checked, records, RecordCount(section) - 1, 1u);
                YieldCheck(ctx);
            }
            return;
        }
        if (!(S32(i) < S32(RecordCount(section))))
            CallThiscall(ctx, 0x10611a, dyn_array_add_zeroed, records, kRecordBytes, 1u, 0u);
        MakeBytesPresent(ctx, 0x10613b, map);
        bool all_opaque = !Translucent(texture), all_clear = true, stopped = false;
        for (uint32_t y = 0; !stopped && S32(y) <= S32(Rows(section)); ++y) {
            for (uint32_t x = 0; S32(x) <= S32(Columns(section)); ++x) {
                const uint32_t s = GridAlphaSample(ctx, actor, map, x + Read32(section + kSectionFirstColumn),
                                                   y + Read32(section + kSectionFirstRow), 0x1061a0, 0x1061b2);
                if (s < 253) all_opaque = false;
                if (s >= kClearBelow) all_clear = false;
                YieldCheck(ctx);
                if (!all_opaque && !all_clear) {
                    stopped = true;
                    break;
                }
            }
            YieldCheck(ctx);
        }
        if (!stopped && all_opaque)
            for (uint32_t k = 0; k < i; ++k) Write32(Record(section, k) + kEnabled, 0);
        const uint32_t r = Record(section, i);
        Write32(r + kEnabled, all_clear ? 0 : 1);
        Write32(r + kRecordAlpha, map);
        Write32(r + kRecordTexture, texture);
        YieldCheck(ctx);
    }
}

// Step 3: a record every cell of which is covered is disabled (all of them without cells).
void HideCoveredLayers(GuestContext* ctx) {
    const uint32_t section = ctx->esi;
    for (uint32_t i = 0; S32(i) < S32(RecordCount(section)); ++i) {
        const uint32_t r = Record(section, i);
        if (Read32(r + kEnabled) == 0) continue;
        bool hidden = true;
        for (uint32_t y = 0; hidden && S32(y) < S32(Rows(section)); ++y) {
            for (uint32_t x = 0; S32(x) < S32(Columns(section)); ++x) {
                if (!Covered(ctx, i, x + Read32(section + kSectionFirstColumn), y + Read32(section + kSectionFirstRow),
                             0x106300)) {
                    hidden = false;
                    break;
                }
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        if (hidden) Write32(r + kEnabled, 0);
        YieldCheck(ctx);
    }
}

// count = max = 0 and the storage reallocated (to none) with the element size.
void EmptyArray(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t ret) {
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}

// One index appended to the record's buffer (the engine's array add, element size 2).
void AppendIndex(GuestContext* ctx, uint32_t buffer, uint32_t index) {
    DynArrayAppendIndex(ctx, buffer + kIndexArray, 2, 0x106c4a, dyn_array_realloc);
    Write16(Read32(buffer + kIndexArray) + 2 * ctx->eax, static_cast<uint16_t>(index));
}

// Step 4 for one enabled record: its index buffer (made when it has none), the strips over
// the cells where the layer shows, and the index range.
void BuildStrips(GuestContext* ctx, uint32_t i) {
    const uint32_t section = ctx->esi;
    uint32_t r = Record(section, i);
    if (Read32(r + kIndexBuffer) == 0) {
        AllocateSectionObject(ctx, kIndexBufferClass, 0x106a0c);
        const uint32_t buffer = ctx->eax;
        if (buffer != 0) {
            CallThiscall(ctx, 0x106a24, object_base_construct, buffer);
            Write32(buffer, kIndexBufferVtable);
            Write32(buffer + kIndexArray, 0);
            Write32(buffer + kIndexArray + 4, 0);
            Write32(buffer + kIndexArray + 8, 0);
        }
        Write32(Record(section, i) + kIndexBuffer, buffer);
    } else {
        EmptyArray(ctx, Read32(r + kIndexBuffer) + kIndexArray, 2, 0x106a5e);
    }
    r = Record(section, i);
    const uint32_t buffer = Read32(r + kIndexBuffer);
    if (buffer == 0) {
        // No buffer to fill: no indices, so the record ends disabled.
        Write32(r + kStripTriangles, 0);
        Write32(r + kIndexCount, 0);
        Write32(r + kLowestIndex, 0x7FFFFFFF);
        Write32(r + kHighestIndex, 0);
        Write32(r + kEnabled, 0);
        return;
    }
    Write32(buffer + kRevision, Read32(buffer + kRevision) + 1);
    Write32(r + kStripTriangles, 0);
    bool open = false, first = true;
    uint32_t last = 0;
    const uint32_t columns = Columns(section), rows = Rows(section);
    auto append = [&](uint32_t index) { AppendIndex(ctx, buffer, index); };
    auto add_triangles = [&](uint32_t n) {
        const uint32_t rr = Record(section, i);
        Write32(rr + kStripTriangles, Read32(rr + kStripTriangles) + n);
        return Read32(rr + kStripTriangles);
    };
    // A restart after a gap: the last index and the triangle's first vertex doubled (a third
    // copy when the count's parity asks for it), so the triangle keeps its strip position.
    auto restart = [&](uint32_t lead, uint32_t second, uint32_t third, bool pad_when_odd) {
        const uint32_t n = add_triangles(4);
        append(last);
        append(lead);
        append(lead);
        if (((n & 1) != 0) == pad_when_odd) {
            append(lead);
            add_triangles(1);
        }
        append(second);
        append(third);
        add_triangles(1);
    };
    for (uint32_t y = 0; S32(y) < S32(rows); ++y) {
        for (uint32_t x = 0; S32(x) < S32(columns); ++x) {
            const uint32_t i00 = y * (columns + 1) + x, i10 = i00 + 1, i01 = (y + 1) * (columns + 1) + x,
                           i11 = i01 + 1;
            const uint32_t gx = x + Read32(section + kSectionFirstColumn), gy = y + Read32(section + kSectionFirstRow);
            const uint32_t rec = Record(section, i);
            const uint32_t a00 = Snapped(RecordSample(ctx, rec, gx, gy, 0x106a90)),
                           a10 = Snapped(RecordSample(ctx, rec, gx + 1, gy, 0x106ab0)),
                           a01 = Snapped(RecordSample(ctx, rec, gx, gy + 1, 0x106ad0)),
                           a11 = Snapped(RecordSample(ctx, rec, gx + 1, gy + 1, 0x106af0));
            const bool covered = Covered(ctx, i, gx, gy, 0x106b10);
            if ((a01 == 0 && a00 == 0 && a11 == 0) || covered) {
                open = false;
            } else {
                if (open) {
                    append(i11);
                    add_triangles(1);
                } else if (first) {
                    first = false;
                    append(i01);
                    append(i01);
                    append(i00);
                    add_triangles(1);
                    append(i11);
                    add_triangles(1);
                } else {
                    restart(i01, i00, i11, false);
                }
                last = i11;
                open = true;
            }
            if ((a00 == 0 && a11 == 0 && a10 == 0) || covered) {
                open = false;
            } else {
                if (open) {
                    append(i10);
                    add_triangles(1);
                } else if (first) {
                    first = false;
                    append(i00);
                    append(i11);
                    append(i10);
                    add_triangles(1);
                } else {
                    restart(i00, i11, i10, true);
                }
                last = i10;
                open = true;
            }
            YieldCheck(ctx);
        }
        open = false;
        YieldCheck(ctx);
    }
    r = Record(section, i);
    const uint32_t count = Read32(buffer + kIndexArray + 4), indices = Read32(buffer + kIndexArray);
    Write32(r + kIndexCount, count);
    Write32(r + kLowestIndex, 0x7FFFFFFF);
    Write32(r + kHighestIndex, 0);
    for (uint32_t n = 0; S32(n) < S32(count); ++n) {
        const uint32_t v = Read16(indices + 2 * n);
        if (S32(v) < S32(Read32(r + kLowestIndex))) Write32(r + kLowestIndex, v);
        if (S32(v) > S32(Read32(r + kHighestIndex))) Write32(r + kHighestIndex, v);
        YieldCheck(ctx);
    }
    if (count == 0) {
        Write32(r + kIndexBuffer, 0);
        Write32(r + kEnabled, 0);
    }
}

// The array emptied, then n zero-filled elements added by the growth rule.
void RefillZeroed(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t n, uint32_t ret) {
    EmptyArray(ctx, array, element_size, ret);
    const uint32_t old = Read32(array + 4);
    Write32(array + 4, old + n);
    if (S32(old + n) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(old + n));
        CallThiscall(ctx, ret + 0x20, dyn_array_realloc, array, element_size);
    }
    const uint32_t data = Read32(array) + element_size * old;
    for (uint32_t b = 0; b < n * element_size; ++b) Write8(data + b, 0);
}
}  // namespace

// this-call, no argument. Entry 1 (0x1076e9): the read of a 16-bit height texel in the
// vertex loop, eax = the texel index, ecx = the texel data; the frame (the loop's x, y, k,
// the heights' min and max, the colours-new word) and its host guard in place, esi = the
// section, edi = the actor; it runs the rest of the vertex loop and the corners.
static void height_grid_section_rebuild_body(GuestContext* ctx, int entry) {
    uint32_t section = 0, actor = 0, texture = 0, n = 0, vertices = 0, colours = 0, gx = 0, gy = 0, v = 0;
    if (entry == 1) goto sixteen_bit_texel;
    FramePointerEnter(ctx, kLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kRebuildName);
    ctx->edi = Read32(ctx->esi + kSectionOwner);
    section = ctx->esi;
    actor = ctx->edi;
    texture = Read32(actor + kGridHeightTexture);
    if (texture != 0) MakeBytesPresent(ctx, 0x106082, texture);
    MatchLayerRecords(ctx);
    HideCoveredLayers(ctx);
    for (uint32_t i = 0; S32(i) < S32(RecordCount(section)); ++i) {
        if (Read32(Record(section, i) + kEnabled) == 0) Write32(Record(section, i) + kIndexBuffer, 0);
        else BuildStrips(ctx, i);
        YieldCheck(ctx);
    }
    n = (Columns(section) + 1) * (Rows(section) + 1);
    vertices = Read32(section + kSectionVertexStream);
    if (vertices != 0) RefillZeroed(ctx, vertices + kStreamArray, kSectionVertexBytes, n, 0x107580);
    colours = Read32(section + kSectionColourStream);
    Write32(Local(ctx, kColoursNew), 0);
    if (colours != 0 && Read32(colours + kStreamArray + 4) != n) {
        RefillZeroed(ctx, colours + kStreamArray, 4, n, 0x1075f0);
        Write32(Local(ctx, kColoursNew), 1);
    }
    Write32(Local(ctx, kMinHeight), 0x7FFFFFFF);
    Write32(Local(ctx, kMaxHeight), 0);
    Write32(Local(ctx, kK), 0);
    Write32(Local(ctx, kY), 0);
next_row:
    if (!(S32(Read32(Local(ctx, kY))) <= S32(Rows(ctx->esi)))) goto vertices_done;
    Write32(Local(ctx, kX), 0);
next_vertex:
    if (!(S32(Read32(Local(ctx, kX))) <= S32(Columns(ctx->esi)))) {
        Write32(Local(ctx, kY), Read32(Local(ctx, kY)) + 1);
        YieldCheck(ctx);
        goto next_row;
    }
    gx = Read32(Local(ctx, kX)) + Read32(ctx->esi + kSectionFirstColumn);
    gy = Read32(Local(ctx, kY)) + Read32(ctx->esi + kSectionFirstRow);
    texture = Read32(ctx->edi + kGridHeightTexture);
    ctx->eax = gy * Read32(texture + kTextureWidth) + gx;
    ctx->ecx = FirstLevelBytes(texture);
    switch (Read8(texture + kTextureFormat)) {
        case 0: ctx->eax = Read8(ctx->ecx + ctx->eax) * 256u; break;
        case 10: goto sixteen_bit_texel;
        default: ctx->eax = 0; break;
    }
    goto have_height;
sixteen_bit_texel:
    ctx->eax = Read16(ctx->ecx + 2 * ctx->eax);
have_height:
    section = ctx->esi;
    actor = ctx->edi;
    gx = Read32(Local(ctx, kX)) + Read32(section + kSectionFirstColumn);
    gy = Read32(Local(ctx, kY)) + Read32(section + kSectionFirstRow);
    if (S32(ctx->eax) < S32(Read32(Local(ctx, kMinHeight)))) Write32(Local(ctx, kMinHeight), ctx->eax);
    if (S32(ctx->eax) > S32(Read32(Local(ctx, kMaxHeight)))) Write32(Local(ctx, kMaxHeight), ctx->eax);
    CallThiscall(ctx, 0x10777a, height_grid_vertex_normal, actor, Local(ctx, kNormal), gx, gy);
    vertices = Read32(section + kSectionVertexStream);
    if (vertices != 0) {
        v = Read32(vertices + kStreamArray) + kSectionVertexBytes * Read32(Local(ctx, kK));
        CopyWords(v, Read32(actor + kGridVertices) + kGridVertexBytes * (gy * Read32(actor + kGridWidth) + gx), 3);
        CopyWords(v + 12, Local(ctx, kNormal), 3);
        const double bias = ReadF32(kTexCoordBias);
        WriteF32(v + 24, static_cast<float>(S32(gx)));
        WriteF32(v + 28, static_cast<float>(S32(gy)));
        WriteF32(v + 32, static_cast<float>((S32(gx) + bias) / S32(Read32(actor + kGridWidth))));
        WriteF32(v + 36, static_cast<float>((S32(gy) + bias) / S32(Read32(actor + kGridHeight))));
    }
    colours = Read32(section + kSectionColourStream);
    if (Read32(Local(ctx, kColoursNew)) != 0 && colours != 0) {
        // The local's fourth byte is never set: the entry takes what the stack held there.
        Write8(Local(ctx, kColour), 255);
        Write8(Local(ctx, kColour) + 1, 255);
        Write8(Local(ctx, kColour) + 2, 255);
        Write32(Read32(colours + kStreamArray) + 4 * Read32(Local(ctx, kK)), Read32(Local(ctx, kColour)));
    }
    Write32(Local(ctx, kK), Read32(Local(ctx, kK)) + 1);
    Write32(Local(ctx, kX), Read32(Local(ctx, kX)) + 1);
    YieldCheck(ctx);
    goto next_vertex;
vertices_done:
    section = ctx->esi;
    actor = ctx->edi;
    vertices = Read32(section + kSectionVertexStream);
    if (vertices != 0) Write32(vertices + kRevision, Read32(vertices + kRevision) + 1);
    colours = Read32(section + kSectionColourStream);
    if (Read32(Local(ctx, kColoursNew)) != 0 && colours != 0)
        Write32(colours + kRevision, Read32(colours + kRevision) + 1);
    for (uint32_t c = 0; c < kSectionCornerCount; ++c) {
        const uint32_t column = Read32(section + kSectionFirstColumn) + ((c & 1) != 0 ? Columns(section) : 0);
        const uint32_t row = Read32(section + kSectionFirstRow) + ((c & 2) != 0 ? Rows(section) : 0);
        const uint32_t height = Read32(Local(ctx, (c & 4) != 0 ? kMaxHeight : kMinHeight));
        WriteF32(Local(ctx, kPoint), static_cast<float>(S32(column)));
        WriteF32(Local(ctx, kPoint) + 4, static_cast<float>(S32(row)));
        WriteF32(Local(ctx, kPoint) + 8, static_cast<float>(S32(height)));
        CallCdecl(ctx, 0x107e3d + 0x20 * c, vector3_transform_point_by_coords48, actor + kGridToWorld,
                  Local(ctx, kPoint), section + kSectionCorners + 12 * c);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x106050, height_grid_section_rebuild) { height_grid_section_rebuild_body(ctx, 0); }
// Its bytes decode out of step with the routine (an increment of the frame register and a
// string load) before they rejoin it; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x106a80, height_grid_section_rebuild_106a80);
GUEST_ENTRY(0x1076e9, height_grid_section_rebuild_1076e9) { height_grid_section_rebuild_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x107fe7, height_grid_section_rebuild_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x107ffb, height_grid_section_rebuild_unwind_funclet);

// this-call (x0, y0, x1, y1) in grid vertices, ret 16: every section that touches or meets
// the rectangle (signed, edges included) rebuilt, in the array's order. A null section (its
// allocation failed) is passed over: the guest would read its fields at address 0.
GUEST_FUNCTION(0x108290, height_grid_rebuild_sections_in_rect) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    HostGuardEnter(ctx, kRectName);
    const uint32_t args = ctx->esp + kHostGuardBytes + 12;
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->edi + kGridSections + 4)); ++i) {
        ctx->esi = Read32(Read32(ctx->edi + kGridSections) + 4 * i);
        if (ctx->esi != 0) {
            const int32_t x0 = S32(Read32(args)), y0 = S32(Read32(args + 4)), x1 = S32(Read32(args + 8)),
                          y1 = S32(Read32(args + 12));
            const int32_t column = S32(Read32(ctx->esi + kSectionFirstColumn)),
                          row = S32(Read32(ctx->esi + kSectionFirstRow));
            if (column <= x1 && row <= y1 && S32(column + Read32(ctx->esi + kQuadsAcross)) >= x0 &&
                S32(row + Read32(ctx->esi + kQuadsDown)) >= y0)
                CallThiscall(ctx, 0x1082f1, height_grid_section_rebuild, ctx->esi);
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x108309, height_grid_rebuild_sections_in_rect_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10831d, height_grid_rebuild_sections_in_rect_unwind_funclet);
