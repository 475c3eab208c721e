// The GPU buffers of a mesh's buffer entry: the totals and list starts of a build, the
// vertex-buffer creators and their fills, the 36-byte builders, the 16-bit index buffers and
// the release of the sections' CPU-side sources.
#include "guest/engine/render_batches/mesh_records.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11fc60, render_cache_lookup);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x1aeda0, d3d_create_index_buffer);
GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);

namespace guest {
namespace {
#define F_ENTRY(field) TW_MESH_FIELD(MeshBufferEntry, field)
#define F_SECTION(field) TW_MESH_FIELD(MeshSection, field)
#define F_BATCH(field) TW_MESH_FIELD(MeshBatch, field)
#define F_BLOCK(field) TW_MESH_FIELD(MeshBatchBlock, field)

constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kVertexBytesA = 468, kVertexBytesB = 472, kIndexBytesA = 504, kIndexBytesB = 508;
constexpr uint32_t kUsageWriteOnly = 8, kIndex16 = 101;

uint32_t PageRounded(uint32_t bytes) { return (bytes + 4095) & ~4095u; }

void Account(uint32_t device, uint32_t first, uint32_t second, uint32_t bytes) {
    Write32(device + first, Read32(device + first) + PageRounded(bytes));
    Write32(device + second, Read32(device + second) + PageRounded(bytes));
}

uint32_t EntryWord(uint32_t entry, uint32_t field) { return Read32(entry + field); }

// d3d_create_vertex_buffer(bytes, usage, format 0, pool, slot): true when it succeeded.
bool CreateVertexBuffer(GuestContext* ctx, uint32_t return_address, uint32_t bytes, uint32_t slot,
                        uint32_t usage = 0, uint32_t pool = 0) {
    CallStdcall(ctx, return_address, d3d_create_vertex_buffer, bytes, usage, 0u, pool, slot);
    return S32(ctx->eax) >= 0;
}

// Locks a whole buffer (offset 0, its length, flags 0) into the frame's pointer slot at
// [esp]; returns the data address.
uint32_t LockWhole(GuestContext* ctx, uint32_t return_address, uint32_t buffer, uint32_t bytes) {
    CallStdcall(ctx, return_address, d3d_vertex_buffer_lock, buffer, 0u, bytes, ctx->esp, 0u);
    return Read32(ctx->esp);
}

// The fill pattern: the sections' records of one array written one after the other.
void FillRecords(GuestContext* ctx, uint32_t return_address, uint32_t entry, uint32_t buffer, uint32_t total,
                 uint32_t array_field, uint32_t count_field, uint32_t stride) {
    uint32_t out = LockWhole(ctx, return_address, buffer, total * stride);
    ForEachMeshSection(ctx, EntryWord(entry, F_ENTRY(source)), [&](uint32_t section) {
        const uint32_t records = Read32(section + array_field);
        for (int32_t j = 0; j < S32(Read32(section + count_field)); ++j) {
            CopyWords(out, records + static_cast<uint32_t>(j) * stride, stride / 4);
            out += stride;
            YieldCheck(ctx);
        }
    });
}

// The colour streams of a set, each with its own lock: vertex j of a section gives its
// colour table's element j, element i, or 0 when the section has fewer streams; then the
// set's u32-per-vertex buffer.
void FillColours(GuestContext* ctx, uint32_t stream_return, uint32_t words_return, uint32_t entry, uint32_t total,
                 uint32_t streams_field, uint32_t colours_field, uint32_t words_slot, uint32_t words_field,
                 uint32_t count_field) {
    for (uint32_t i = 0; S32(i) < S32(EntryWord(entry, F_ENTRY(stream_count))); ++i) {
        uint32_t out = LockWhole(ctx, stream_return, Read32(EntryWord(entry, streams_field) + 4 * i), total * 4);
        ForEachMeshSection(ctx, EntryWord(entry, F_ENTRY(source)), [&](uint32_t section) {
            const bool has_stream = S32(i) < S32(Read32(section + F_SECTION(stream_count)));
            for (uint32_t j = 0; S32(j) < S32(Read32(section + count_field)); ++j) {
                Write32(out, has_stream ? Read32(Read32(Read32(section + colours_field) + 4 * j) + 4 * i) : 0);
                out += 4;
                YieldCheck(ctx);
            }
        });
        YieldCheck(ctx);
    }
    FillRecords(ctx, words_return, entry, EntryWord(entry, words_slot), total, words_field, count_field, 4);
}

// The colour-stream pointer array and its stream buffers of `count` vertices. The guest
// neither tests nor clears the array; here a failed allocation fails before anything is
// written through address 0, and the array starts zeroed, so the entry's release (which
// walks all of it) meets 0 in the elements a failed stream creation leaves unmade.
bool CreateColourStreams(GuestContext* ctx, uint32_t new_return, uint32_t create_return, uint32_t device,
                         uint32_t entry, uint32_t array_slot, uint32_t count) {
    const uint32_t streams = EntryWord(entry, F_ENTRY(stream_count));
    CallCdecl(ctx, new_return, mem_operator_new, streams * 4);
    Write32(entry + array_slot, ctx->eax);
    if (ctx->eax == 0) return false;
    for (uint32_t i = 0; i < streams; ++i) Write32(ctx->eax + 4 * i, 0);
    for (uint32_t i = 0; S32(i) < S32(streams); ++i) {
        if (!CreateVertexBuffer(ctx, create_return, count * 4, EntryWord(entry, array_slot) + 4 * i)) return false;
        Account(device, kVertexBytesA, kVertexBytesB, count * 4);
        YieldCheck(ctx);
    }
    return true;
}

// The end of a creator whose fills ran: E_FAIL when the last fill returned a negative value.
void FinishCreator(GuestContext* ctx, bool created) {
    ctx->eax = !created || S32(ctx->eax) < 0 ? kEFail : 0;
}

// One list of every batch (the block-0 fields, or a block's at `block`), each element plus
// the batch's set-1 base as a 16-bit sum.
void WriteLists(GuestContext* ctx, uint32_t entry, uint32_t block, uint32_t count_field, uint32_t elements_field,
                uint32_t& out, int32_t& written) {
    ForEachMeshSection(ctx, EntryWord(entry, F_ENTRY(source)), [&](uint32_t section) {
        ForEachMeshBatch(ctx, section, [&](uint32_t batch) {
            const uint32_t list = batch + block;
            const uint16_t base = Read16(batch + F_BATCH(set1_base));
            for (uint32_t j = 0; j < Read16(list + count_field); ++j) {
                Write16(out, static_cast<uint16_t>(Read16(Read32(list + elements_field) + 2 * j) + base));
                out += 2;
                ++written;
                YieldCheck(ctx);
            }
        });
    });
}

// An index builder: the buffer of `total_field` 16-bit indices into `slot`, its lists from
// the blocks given, and the count written checked against the total.
void BuildIndexBuffer(GuestContext* ctx, uint32_t return_address, uint32_t device, uint32_t entry,
                      uint32_t total_field, uint32_t slot, bool all_blocks, uint32_t count_field,
                      uint32_t elements_field, uint32_t block_count_field, uint32_t block_elements_field) {
    const uint32_t total = EntryWord(entry, total_field);
    CallStdcall(ctx, return_address, d3d_create_index_buffer, total * 2, kUsageWriteOnly, kIndex16, 0u, entry + slot);
    if (S32(ctx->eax) < 0) {
        ctx->eax = kEFail;
        return;
    }
    Account(device, kIndexBytesA, kIndexBytesB, total * 2);
    uint32_t out = Read32(EntryWord(entry, slot) + 4);
    int32_t written = 0;
    WriteLists(ctx, entry, 0, count_field, elements_field, out, written);
    if (all_blocks) {
        WriteLists(ctx, entry, F_BATCH(blocks), block_count_field, block_elements_field, out, written);
        WriteLists(ctx, entry, F_BATCH(blocks) + sizeof(MeshBatchBlock), block_count_field, block_elements_field, out,
                   written);
    }
    ctx->eax = static_cast<uint32_t>(written) == EntryWord(entry, total_field) ? 0 : kEFail;
}

// A this-call (entry), ret 4, run with a pointer slot at [esp] for the locks.
template <typename Body>
void WithLockSlot(GuestContext* ctx, Body body) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);
    ctx->esi = ctx->ecx;
    body(ctx->esi, Stack(ctx, 0xC));
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
}

void FreeField(GuestContext* ctx, uint32_t return_address, uint32_t address) {
    if (Read32(address) == 0) return;
    CallCdecl(ctx, return_address, mem_operator_delete, Read32(address));
    Write32(address, 0);
}

// A colour table: each vertex's colour array, then the table itself. The arrays are freed
// without a test for 0 (a section without streams has none), one free per vertex.
void FreeColourTable(GuestContext* ctx, uint32_t element_return, uint32_t table_return, uint32_t section,
                     uint32_t table_field, uint32_t count_field) {
    if (Read32(section + table_field) == 0) return;
    for (uint32_t k = 0; S32(k) < S32(Read32(section + count_field)); ++k) {
        const uint32_t element = Read32(section + table_field) + 4 * k;
        CallCdecl(ctx, element_return, mem_operator_delete, Read32(element));
        Write32(element, 0);
        YieldCheck(ctx);
    }
    FreeField(ctx, table_return, section + table_field);
}
}  // namespace
}  // namespace guest

// eax = entry, ret: eax = 0. The set-1 20-byte records into entry +32.
GUEST_FUNCTION(0x11c360, mesh_fill_set1_stream20) {
    Push(ctx, 0);
    FillRecords(ctx, 0x11c37e, ctx->eax, Read32(ctx->eax + F_ENTRY(set1_vb20)), Read32(ctx->eax + F_ENTRY(set1_total)),
                F_SECTION(set1_records20), F_SECTION(set1_count), 20);
    ctx->esp += 4;
    ctx->eax = 0;
    return Ret(ctx);
}

// eax = entry, ret: eax = 0. The set-1 12-byte records into entry +52.
GUEST_FUNCTION(0x11c440, mesh_fill_set1_stream12) {
    Push(ctx, 0);
    FillRecords(ctx, 0x11c45e, ctx->eax, Read32(ctx->eax + F_ENTRY(set1_vb12)), Read32(ctx->eax + F_ENTRY(set1_total)),
                F_SECTION(set1_records12), F_SECTION(set1_count), 12);
    ctx->esp += 4;
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (entry): eax = 0. The set-1 colour streams (entry +48), then entry +44.
GUEST_FUNCTION(0x11c510, mesh_fill_set1_colours) {
    Push(ctx, 0);
    const uint32_t entry = Stack(ctx, 8);
    FillColours(ctx, 0x11c54a, 0x11c5e6, entry, Read32(entry + F_ENTRY(set1_total)), F_ENTRY(set1_colour_vbs),
                F_SECTION(set1_colours), F_ENTRY(set1_vb_words), F_SECTION(set1_words), F_SECTION(set1_count));
    ctx->esp += 4;
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (entry): eax = 0. The set-2 20-byte records (entry +60), then the 12-byte ones
// (+76); nothing when the set-2 total is 0.
GUEST_FUNCTION(0x11c630, mesh_fill_set2_streams) {
    Push(ctx, 0);
    const uint32_t entry = Stack(ctx, 8), total = Read32(entry + F_ENTRY(set2_total));
    if (total != 0) {
        FillRecords(ctx, 0x11c65c, entry, Read32(entry + F_ENTRY(set2_vb20)), total, F_SECTION(set2_records20),
                    F_SECTION(set2_count), 20);
        FillRecords(ctx, 0x11c70c, entry, Read32(entry + F_ENTRY(set2_vb12)), total, F_SECTION(set2_records12),
                    F_SECTION(set2_count), 12);
    }
    ctx->esp += 4;
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (entry): eax = 0. The set-2 colour streams (entry +72), then entry +68 from the
// sections' +76.
GUEST_FUNCTION(0x11c7d0, mesh_fill_set2_colours) {
    Push(ctx, 0);
    const uint32_t entry = Stack(ctx, 8);
    FillColours(ctx, 0x11c80a, 0x11c8a6, entry, Read32(entry + F_ENTRY(set2_total)), F_ENTRY(set2_colour_vbs),
                F_SECTION(set2_colours), F_ENTRY(set2_vb_words), F_SECTION(set2_words), F_SECTION(set2_count));
    ctx->esp += 4;
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (entry), ret 4: eax = 0 or E_FAIL. The set-2 buffers (+60, +76, +80, +68 and the
// colour streams at +72), then their fills; nothing when the set-2 total is 0 or less.
GUEST_FUNCTION(0x11c8f0, mesh_vertex_buffers_set2) {
    WithLockSlot(ctx, [&](uint32_t device, uint32_t entry) {
        const uint32_t total = Read32(entry + F_ENTRY(set2_total));
        ctx->eax = 0;
        if (S32(total) <= 0) return;
        if (!CreateVertexBuffer(ctx, 0x11c91e, total * 20, entry + F_ENTRY(set2_vb20)) ||
            !CreateVertexBuffer(ctx, 0x11c93a, total * 12, entry + F_ENTRY(set2_vb12)) ||
            !CreateVertexBuffer(ctx, 0x11c956, total * 12, entry + F_ENTRY(set2_vb12_second)) ||
            !CreateVertexBuffer(ctx, 0x11c972, total * 4, entry + F_ENTRY(set2_vb_words)))
            return FinishCreator(ctx, false);
        Account(device, kVertexBytesA, kVertexBytesB, total * 48);
        if (!CreateColourStreams(ctx, 0x11c9a8, 0x11c9ea, device, entry, F_ENTRY(set2_colour_vbs), total))
            return FinishCreator(ctx, false);
        CallCdecl(ctx, 0x11ca2d, mesh_fill_set2_streams, entry);
        if (S32(ctx->eax) >= 0) CallCdecl(ctx, 0x11ca42, mesh_fill_set2_colours, entry);
        FinishCreator(ctx, true);
    });
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0 or E_FAIL. The set-1 buffers of kinds 2 and 3 (+32, +52,
// +44 and the colour streams at +48), then their fills.
GUEST_FUNCTION(0x11ca70, mesh_vertex_buffers_kind2) {
    WithLockSlot(ctx, [&](uint32_t device, uint32_t entry) {
        const uint32_t total = Read32(entry + F_ENTRY(set1_total));
        if (!CreateVertexBuffer(ctx, 0x11ca96, total * 20, entry + F_ENTRY(set1_vb20)) ||
            !CreateVertexBuffer(ctx, 0x11cab2, total * 12, entry + F_ENTRY(set1_vb12)) ||
            !CreateVertexBuffer(ctx, 0x11cace, total * 4, entry + F_ENTRY(set1_vb_words)))
            return FinishCreator(ctx, false);
        Account(device, kVertexBytesA, kVertexBytesB, total * 36);
        if (!CreateColourStreams(ctx, 0x11cb04, 0x11cb46, device, entry, F_ENTRY(set1_colour_vbs), total))
            return FinishCreator(ctx, false);
        ctx->eax = entry;
        Call(ctx, 0x11cb87, mesh_fill_set1_stream20);
        if (S32(ctx->eax) >= 0) CallCdecl(ctx, 0x11cb97, mesh_fill_set1_colours, entry);
        if (S32(ctx->eax) >= 0) {
            ctx->eax = entry;
            Call(ctx, 0x11cbab, mesh_fill_set1_stream12);
        }
        FinishCreator(ctx, true);
    });
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0 or E_FAIL. The set-1 buffers of kind 1 (+32, +52), then
// their fills.
GUEST_FUNCTION(0x11cbe0, mesh_vertex_buffers_kind1) {
    WithLockSlot(ctx, [&](uint32_t device, uint32_t entry) {
        const uint32_t total = Read32(entry + F_ENTRY(set1_total));
        if (!CreateVertexBuffer(ctx, 0x11cc06, total * 20, entry + F_ENTRY(set1_vb20)) ||
            !CreateVertexBuffer(ctx, 0x11cc22, total * 12, entry + F_ENTRY(set1_vb12)))
            return FinishCreator(ctx, false);
        Account(device, kVertexBytesA, kVertexBytesB, total * 32);
        ctx->eax = entry;
        Call(ctx, 0x11cc63, mesh_fill_set1_stream20);
        if (S32(ctx->eax) >= 0) {
            ctx->eax = entry;
            Call(ctx, 0x11cc77, mesh_fill_set1_stream12);
        }
        FinishCreator(ctx, true);
    });
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: frees the sections' CPU-side vertex arrays (the set-1 20-byte
// array only without the keep flag); batches and counts stay.
GUEST_FUNCTION(0x11cca0, mesh_free_section_sources) {
    const uint32_t entry = Arg(ctx, 0);
    ForEachMeshSection(ctx, Read32(entry + F_ENTRY(source)), [&](uint32_t section) {
        if (Read32(section + F_SECTION(keep_set1_records20)) == 0)
            FreeField(ctx, 0x11ccdb, section + F_SECTION(set1_records20));
        FreeField(ctx, 0x11ccf4, section + F_SECTION(set1_words));
        FreeColourTable(ctx, 0x11cd1f, 0x11cd3d, section, F_SECTION(set1_colours), F_SECTION(set1_count));
        FreeField(ctx, 0x11cd56, section + F_SECTION(set1_records12));
        FreeField(ctx, 0x11cd6f, section + F_SECTION(set1_records36));
        FreeField(ctx, 0x11cd88, section + F_SECTION(set2_records20));
        FreeField(ctx, 0x11cda1, section + F_SECTION(set2_words));
        FreeColourTable(ctx, 0x11cdcc, 0x11cdea, section, F_SECTION(set2_colours), F_SECTION(set2_count));
        FreeField(ctx, 0x11ce03, section + F_SECTION(set2_records12));
        FreeField(ctx, 0x11ce14, section + F_SECTION(set2_records36));
    });
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0, or E_FAIL when the buffer cannot be created or the
// count written differs from entry +16. Index buffer C: the lists C of block 0.
GUEST_FUNCTION(0x11ce20, mesh_build_index_buffer_c) {
    BuildIndexBuffer(ctx, 0x11ce4b, ctx->ecx, Arg(ctx, 0), F_ENTRY(c_total), F_ENTRY(index_c), false,
                     F_BATCH(c_count), F_BATCH(c_elements), 0, 0);
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0 or E_FAIL. Index buffer A: the lists A of block 0, then
// of block 1, then of block 2.
GUEST_FUNCTION(0x11cf50, mesh_build_index_buffer_a) {
    BuildIndexBuffer(ctx, 0x11cf7b, ctx->ecx, Arg(ctx, 0), F_ENTRY(a_total), F_ENTRY(index_a), true,
                     F_BATCH(a_count), F_BATCH(a_elements), F_BLOCK(a_count), F_BLOCK(a_elements));
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0 or E_FAIL. Index buffer B: the lists B of the three
// blocks; nothing when their total is 0.
GUEST_FUNCTION(0x11d140, mesh_build_index_buffer_b) {
    const uint32_t entry = Arg(ctx, 0);
    ctx->eax = 0;
    if (Read32(entry + F_ENTRY(b_total)) != 0)
        BuildIndexBuffer(ctx, 0x11d173, ctx->ecx, entry, F_ENTRY(b_total), F_ENTRY(index_b), true, F_BATCH(b_count),
                         F_BATCH(b_elements), F_BLOCK(b_count), F_BLOCK(b_elements));
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// A 36-byte builder: the buffer (write-only, pool 1), its accounting, and the sections'
// records copied in. The guest does not test the creation and would lock and fill the
// empty slot 0; here a failed creation locks and writes nothing (the pages still count).
void BuildRecords36(GuestContext* ctx, uint32_t create_return, uint32_t lock_return, uint32_t total_field,
                    uint32_t slot, uint32_t array_field, uint32_t count_field) {
    WithLockSlot(ctx, [&](uint32_t device, uint32_t entry) {
        const uint32_t total = Read32(entry + total_field);
        const bool created = CreateVertexBuffer(ctx, create_return, total * 36, entry + slot, kUsageWriteOnly, 1);
        Account(device, kVertexBytesA, kVertexBytesB, total * 36);
        if (created) FillRecords(ctx, lock_return, entry, Read32(entry + slot), total, array_field, count_field, 36);
        ctx->eax = 0;
    });
}
}  // namespace
}  // namespace guest

// this-call (entry), ret 4: eax = 0. The set-1 36-byte records into entry +56.
GUEST_FUNCTION(0x11d340, mesh_build_set1_records36) {
    BuildRecords36(ctx, 0x11d36a, 0x11d3a9, F_ENTRY(set1_total), F_ENTRY(set1_vb36), F_SECTION(set1_records36),
                   F_SECTION(set1_count));
    return Ret(ctx, 4);
}

// this-call (entry), ret 4: eax = 0. The set-2 36-byte records into entry +84; nothing when
// the set-2 total is 0.
GUEST_FUNCTION(0x11d4a0, mesh_build_set2_records36) {
    if (Read32(Arg(ctx, 0) + F_ENTRY(set2_total)) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    BuildRecords36(ctx, 0x11d4d2, 0x11d511, F_ENTRY(set2_total), F_ENTRY(set2_vb36), F_SECTION(set2_records36),
                   F_SECTION(set2_count));
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// A build step: this-call (device, entry); a negative result prints the step's text.
void BuildStep(GuestContext* ctx, GuestFunction step, uint32_t step_return, uint32_t print_return, uint32_t text,
               uint32_t device, uint32_t entry) {
    CallThiscall(ctx, step_return, step, device, entry);
    if (S32(ctx->eax) < 0) CallStdcall(ctx, print_return, sys_kernel_call_pair, text);
}
}  // namespace
}  // namespace guest

// this-call (entry), ret 4: eax = 0. Once per entry: the totals and every batch's vertex
// bases and list starts, the vertex buffers of the mesh's kind, the index buffers, the
// 36-byte buffers when the device's cache holds the mesh's key, the release of the sections'
// sources and the built flag. A failed step prints its text and the build goes on.
GUEST_FUNCTION(0x11d610, mesh_buffers_build) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    const uint32_t device = ctx->esi, entry = ctx->edi;
    if (Read8(entry + F_ENTRY(built)) == 0) {
        const uint32_t source = Read32(entry + F_ENTRY(source));
        uint32_t base1 = 0, base2 = 0, a = 0, b = 0, c = 0, streams = 0;
        auto widest = [&](uint32_t section) {
            if (S32(Read32(section + F_SECTION(stream_count))) > S32(streams))
                streams = Read32(section + F_SECTION(stream_count));
        };
        ForEachMeshSection(ctx, source, [&](uint32_t section) {
            widest(section);
            ForEachMeshBatch(ctx, section, [&](uint32_t batch) {
                Write16(batch + F_BATCH(set1_base), static_cast<uint16_t>(base1));
                Write16(batch + F_BATCH(c_start), static_cast<uint16_t>(c));
                Write16(batch + F_BATCH(set2_base), static_cast<uint16_t>(base2));
                Write16(batch + F_BATCH(a_start), static_cast<uint16_t>(a));
                Write16(batch + F_BATCH(b_start), static_cast<uint16_t>(b));
                a += Read16(batch + F_BATCH(a_count));
                c += Read16(batch + F_BATCH(c_count));
                b += Read16(batch + F_BATCH(b_count));
            });
            base1 += Read32(section + F_SECTION(set1_count));
            base2 += Read32(section + F_SECTION(set2_count));
        });
        const uint32_t blocks[2] = {F_BATCH(blocks), F_BATCH(blocks) + static_cast<uint32_t>(sizeof(MeshBatchBlock))};
        for (uint32_t block : blocks) {
            ForEachMeshSection(ctx, source, [&](uint32_t section) {
                widest(section);
                ForEachMeshBatch(ctx, section, [&](uint32_t batch) {
                    Write16(batch + block + F_BLOCK(a_start), static_cast<uint16_t>(a));
                    Write16(batch + block + F_BLOCK(b_start), static_cast<uint16_t>(b));
                    a += Read16(batch + block + F_BLOCK(a_count));
                    b += Read16(batch + block + F_BLOCK(b_count));
                });
            });
        }
        Write32(entry + F_ENTRY(set1_total), base1);
        Write32(entry + F_ENTRY(a_total), a);
        Write32(entry + F_ENTRY(c_total), c);
        Write32(entry + F_ENTRY(set2_total), base2);
        Write32(entry + F_ENTRY(b_total), b);
        Write32(entry + F_ENTRY(stream_count), streams);

        const uint32_t kind = Read32(source + TW_MESH_FIELD(MeshSource, kind));
        if (kind == 1) {
            BuildStep(ctx, mesh_vertex_buffers_kind1, 0x11d7f1, 0x11d7ff, 0x255910, device, entry);
        } else if (kind == 2) {
            BuildStep(ctx, mesh_vertex_buffers_kind2, 0x11d80f, 0x11d81d, 0x25593c, device, entry);
        } else if (kind == 3) {
            BuildStep(ctx, mesh_vertex_buffers_kind2, 0x11d82d, 0x11d83b, 0x2559b0, device, entry);
            BuildStep(ctx, mesh_vertex_buffers_set2, 0x11d845, 0x11d853, 0x255970, device, entry);
        }
        BuildStep(ctx, mesh_build_index_buffer_a, 0x11d85f, 0x11d86d, 0x2558e4, device, entry);
        BuildStep(ctx, mesh_build_index_buffer_c, 0x11d877, 0x11d885, 0x2558ac, device, entry);
        if (Read32(source + TW_MESH_FIELD(MeshSource, kind)) == 3)
            BuildStep(ctx, mesh_build_index_buffer_b, 0x11d895, 0x11d8a3, 0x25587c, device, entry);
        CallThiscall(ctx, 0x11d8b9, render_cache_lookup, device, Read32(source + TW_MESH_FIELD(MeshSource, key_low)),
                     Read32(source + TW_MESH_FIELD(MeshSource, key_high)));
        if (ctx->eax != 0) {
            BuildStep(ctx, mesh_build_set1_records36, 0x11d8c7, 0x11d8d5, 0x255844, device, entry);
            if (Read32(source + TW_MESH_FIELD(MeshSource, kind)) == 3)
                BuildStep(ctx, mesh_build_set2_records36, 0x11d8e5, 0x11d8f3, 0x255800, device, entry);
        }
        CallThiscall(ctx, 0x11d8ff, mesh_free_section_sources, device, entry);
        Write8(entry + F_ENTRY(built), 1);
    }
    ctx->eax = 0;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
