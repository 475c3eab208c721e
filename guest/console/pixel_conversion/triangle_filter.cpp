// The streaming triangle filter, last in the conversion driver's chain: it takes every
// job the earlier paths declined or failed. Each source row is read once and pushed into
// the destination rows (slices) it feeds, which are gathered in nodes and written as
// soon as all their weight has arrived; written nodes are kept on a free list for reuse.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c4227, gfx_triangle_build_weights);
GUEST_EXTERN(0x1c21a2, gfx_accum_node_destruct);

namespace guest {
namespace {

// GfxAccumNode.
constexpr uint32_t kNodeBuffer = 0, kNodeWeight = 4, kNodeNext = 8, kNodeBytes = 12;
constexpr uint32_t kEpsilon = 0x2311c4;
constexpr uint32_t kOne = 0x22f1d4;

}  // namespace
}  // namespace guest

// this-call (node): releases its buffer and, behind it, the rest of its list; the node
// itself is the caller's to release.
GUEST_FUNCTION(0x1c21a2, gfx_accum_node_destruct) {
    const uint32_t node = ctx->ecx;
    CallCdecl(ctx, 0x1c21ab, mem_operator_delete, Read32(node + kNodeBuffer));
    const uint32_t next = Read32(node + kNodeNext);
    if (next != 0) {
        CallThiscall(ctx, 0x1c21b8, gfx_accum_node_destruct, next);
        CallCdecl(ctx, 0x1c21be, mem_operator_delete, next);
    }
    return Ret(ctx);
}

namespace guest {
namespace {

// One pass of either routine: the weight lists, the node table over the outermost
// destination axis, the free list and the live count.
struct TriangleJob {
    uint32_t returns;  // the routine's own return addresses start here
    uint32_t source, dest;
    uint32_t u = 0, v = 0, wt = 0;
    uint32_t table = 0, table_count = 0;
    uint32_t free = 0, live = 0;
    uint32_t source_row = 0;
    uint32_t node_colours = 0;  // colours in one node's buffer
};

// Walks the records of a weight list: f(record index, first pair, end of pairs).
template <typename F>
void ForEachRecord(uint32_t list, F f) {
    const uint32_t end = list + Read32(list);
    uint32_t index = 0;
    for (uint32_t rec = list + 4; rec < end; rec += Read32(rec), ++index) {
        f(index, rec + 4, rec + Read32(rec));
        if (Read32(rec) == 0) break;  // a record always holds its own size word
    }
}
template <typename F>
void ForEachPair(uint32_t pairs, uint32_t end, F f) {
    for (uint32_t p = pairs; p < end; p += 8) f(Read32(p), ReadF32(p + 4));
}

void ClearBytes(uint32_t at, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 4) Write32(at + i, 0);
}

// Gives destination index `index` a cleared node when it has none; false when memory ran out.
bool TakeNode(GuestContext* ctx, TriangleJob& job, uint32_t index) {
    if (index >= job.table_count || Read32(job.table + 4 * index) != 0) return true;
    uint32_t node = job.free;
    if (node != 0) {
        job.free = Read32(node + kNodeNext);
    } else {
        CallCdecl(ctx, job.returns + 0x10, mem_operator_new, kNodeBytes);
        node = ctx->eax;
        if (node == 0) return false;
        const uint32_t buffer = NewColorRow(ctx, job.node_colours, job.returns + 0x20, job.returns + 0x30);
        Write32(node + kNodeBuffer, buffer);
        if (buffer == 0) {
            Write32(node + kNodeNext, 0);  // a fresh node's link is not set yet: the destructor stops here
            CallThiscall(ctx, job.returns + 0x40, gfx_accum_node_destruct, node);
            CallCdecl(ctx, job.returns + 0x48, mem_operator_delete, node);
            return false;
        }
    }
    ClearBytes(Read32(node + kNodeBuffer), job.node_colours * kColorBytes);
    WriteF32(node + kNodeWeight, 0.0f);
    Write32(node + kNodeNext, 0);
    ++job.live;
    Write32(job.table + 4 * index, node);
    return true;
}

// colour x weight added into the colour at `at`, each component's sum rounded to f32.
void Accumulate(uint32_t at, uint32_t colour, double w) {
    for (uint32_t c = 0; c < 4; ++c)
        WriteF32(at + 4 * c, static_cast<float>(ReadF32(at + 4 * c) + ReadF32(colour + 4 * c) * w));
}

// Writes the node of destination index `index` (one row, or every row of a slice).
void WriteNode(GuestContext* ctx, const TriangleJob& job, uint32_t index, uint32_t node, bool volume) {
    const uint32_t buffer = Read32(node + kNodeBuffer), width = Read32(job.dest + kCodecWidth);
    const uint32_t rows = volume ? Read32(job.dest + kCodecHeight) : 1;
    for (uint32_t j = 0; j < rows; ++j) {
        const uint32_t row = volume ? j : index, slice = volume ? index : 0;
        WriteRowOf(ctx, job.returns + 0x60, job.dest, row, slice, buffer + j * width * kColorBytes);
    }
}

// Adds the weight of one pair to its node; a node whose weight is complete is written and
// goes to the front of the free list.
void AddWeight(GuestContext* ctx, TriangleJob& job, uint32_t index, float weight, bool volume) {
    if (index >= job.table_count) return;
    const uint32_t node = Read32(job.table + 4 * index);
    // Already complete (an index repeated in one wrapping record): the guest would add into
    // a node at address 0, so the later share is dropped instead.
    if (node == 0) return;
    // tree-check f32-rounding-unstored: node(j).weight += v (f32), and eps + weight reads the node's weight
    const float total = static_cast<float>(static_cast<double>(ReadF32(node + kNodeWeight)) + weight);
    WriteF32(node + kNodeWeight, total);
    if (ReadF32(kEpsilon) + static_cast<double>(total) < ReadF32(kOne)) return;
    WriteNode(ctx, job, index, node, volume);
    Write32(job.table + 4 * index, 0);
    --job.live;
    Write32(node + kNodeNext, job.free);
    job.free = node;
}

// After the last record: every node still open is written, destructed and released.
void WriteOpenNodes(GuestContext* ctx, TriangleJob& job, bool volume) {
    for (uint32_t i = 0; i < job.table_count && job.live != 0; ++i) {
        const uint32_t node = Read32(job.table + 4 * i);
        if (node == 0) continue;
        WriteNode(ctx, job, i, node, volume);
        CallThiscall(ctx, job.returns + 0x70, gfx_accum_node_destruct, node);
        CallCdecl(ctx, job.returns + 0x78, mem_operator_delete, node);
        Write32(job.table + 4 * i, 0);
        --job.live;
    }
}

void Release(GuestContext* ctx, TriangleJob& job) {
    const uint32_t r = job.returns + 0x80;
    // Nodes still gathering when memory ran out stay allocated, as the guest leaves them:
    // only the table, the free list, the lists and the source row are released.
    if (job.table != 0) CallCdecl(ctx, r, mem_operator_delete, job.table);
    if (job.free != 0) {
        CallThiscall(ctx, r + 0x8, gfx_accum_node_destruct, job.free);
        CallCdecl(ctx, r + 0xE, mem_operator_delete, job.free);
    }
    const uint32_t lists[] = {job.wt, job.v, job.u};
    for (uint32_t list : lists)
        if (list != 0) CallCdecl(ctx, r + 0x18, mem_operator_delete, list);
    if (job.source_row != 0) CallCdecl(ctx, r + 0x28, mem_operator_delete, job.source_row);
}

// Both routines: the flat one (volume false) gathers rows, the volume one slices.
uint32_t RunTriangle(GuestContext* ctx, TriangleJob& job, bool volume) {
    const uint32_t s = job.source, d = job.dest, filter = Read32(ctx->ecx + kConvFilter);
    const uint32_t ws = Read32(s + kCodecWidth), hs = Read32(s + kCodecHeight), ds = Read32(s + kCodecDepth);
    const uint32_t wd = Read32(d + kCodecWidth), hd = Read32(d + kCodecHeight), dd = Read32(d + kCodecDepth);
    const uint32_t r = job.returns;
    CallCdecl(ctx, r + 0x90, gfx_triangle_build_weights, ws, wd, WrapOf(filter, 16));
    job.u = ctx->eax;
    if (job.u == 0) return kHrOutOfMemory;
    CallCdecl(ctx, r + 0x98, gfx_triangle_build_weights, hs, hd, WrapOf(filter, 17));
    job.v = ctx->eax;
    if (job.v == 0) return kHrOutOfMemory;
    if (volume) {
        CallCdecl(ctx, r + 0xA0, gfx_triangle_build_weights, ds, dd, WrapOf(filter, 18));
        job.wt = ctx->eax;
        if (job.wt == 0) return kHrOutOfMemory;
    }
    job.table_count = volume ? dd : hd;
    job.node_colours = volume ? wd * hd : wd;
    CallCdecl(ctx, r + 0xB0, mem_operator_new, 4 * job.table_count);
    job.table = ctx->eax;
    if (job.table == 0) return kHrOutOfMemory;
    ClearBytes(job.table, 4 * job.table_count);
    job.source_row = NewColorRow(ctx, ws, r + 0xC0, r + 0xD0);
    if (job.source_row == 0) return kHrOutOfMemory;

    // The outer list: slices (volume) or rows (flat); `outer_index` is the source slice or row.
    const uint32_t outer = volume ? job.wt : job.v;
    bool failed = false;
    ForEachRecord(outer, [&](uint32_t outer_index, uint32_t outer_pairs, uint32_t outer_end) {
        if (failed) return;
        ForEachPair(outer_pairs, outer_end, [&](uint32_t index, float) {
            if (!failed && !TakeNode(ctx, job, index)) failed = true;
        });
        if (failed) return;
        // One source row y of slice z through its V record, pushed through U.
        auto push_row = [&](uint32_t y, uint32_t z, uint32_t v_pairs, uint32_t v_end) {
            ReadRowOf(ctx, r + 0xE0, s, y, z, job.source_row);
            ForEachRecord(job.u, [&](uint32_t x, uint32_t u_pairs, uint32_t u_end) {
                const uint32_t colour = job.source_row + x * kColorBytes;
                ForEachPair(outer_pairs, outer_end, [&](uint32_t k, float sw) {
                    if (k >= job.table_count) return;
                    const uint32_t buffer = Read32(Read32(job.table + 4 * k) + kNodeBuffer);
                    if (volume) {
                        ForEachPair(v_pairs, v_end, [&](uint32_t j, float vw) {
                            if (j >= hd) return;
                            ForEachPair(u_pairs, u_end, [&](uint32_t dx, float uw) {
                                if (dx < wd)
                                    Accumulate(buffer + (j * wd + dx) * kColorBytes, colour,
                                               (static_cast<double>(sw) * uw) * vw);
                            });
                        });
                    } else {
                        ForEachPair(u_pairs, u_end, [&](uint32_t dx, float uw) {
                            if (dx < wd) Accumulate(buffer + dx * kColorBytes, colour, static_cast<double>(uw) * sw);
                        });
                    }
                });
                YieldCheck(ctx);
            });
        };
        if (volume) ForEachRecord(job.v, [&](uint32_t y, uint32_t v_pairs, uint32_t v_end) {
            push_row(y, outer_index, v_pairs, v_end);
        });
        else push_row(outer_index, 0, outer_pairs, outer_end);
        ForEachPair(outer_pairs, outer_end, [&](uint32_t index, float w) { AddWeight(ctx, job, index, w, volume); });
    });
    if (failed) return kHrOutOfMemory;
    if (job.live != 0) WriteOpenNodes(ctx, job, volume);
    return kHrOk;
}

}  // namespace
}  // namespace guest

// this-call (converter): resamples a flat rectangle with the triangle filter, whatever
// filter kind the job asked for; eax = 0, E_FAIL (not flat, or codecs of another kind)
// or E_OUTOFMEMORY.
GUEST_FUNCTION(0x1c44e8, gfx_filter_triangle_2d) {
    const uint32_t s = Read32(ctx->ecx + kConvSource), d = Read32(ctx->ecx + kConvDest);
    if (Read32(s + kCodecKind) != 1 || Read32(d + kCodecKind) != 1 || Read32(s + kCodecDepth) != 1 ||
        Read32(d + kCodecDepth) != 1)
        return Finish(ctx, kHrFail);
    TriangleJob job{0x1c46f0, s, d};
    const uint32_t result = RunTriangle(ctx, job, false);
    Release(ctx, job);
    return Finish(ctx, result);
}

// Inside gfx_filter_triangle_2d where a cleared node is linked into the node table; nothing
// outside the routine enters it. Its step is known but not the registers and frame words
// that hold the node, the table index and the loops' positions there, so it stays
// untranslated rather than guess a layout.
GUEST_UNTRANSLATED_ENTRY(0x1c46dc, gfx_filter_triangle_2d_1c46dc);

// this-call (converter): the same over volumes of any depth, gathering whole slices.
GUEST_FUNCTION(0x1c48e1, gfx_filter_triangle_volume) {
    const uint32_t s = Read32(ctx->ecx + kConvSource), d = Read32(ctx->ecx + kConvDest);
    if (Read32(s + kCodecKind) != 1 || Read32(d + kCodecKind) != 1) return Finish(ctx, kHrFail);
    TriangleJob job{0x1c4900, s, d};
    const uint32_t result = RunTriangle(ctx, job, true);
    Release(ctx, job);
    return Finish(ctx, result);
}
