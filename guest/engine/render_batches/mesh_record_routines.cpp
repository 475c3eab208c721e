// The mesh records' own routines: the typed array and record allocators of the record
// serialisers, the section, batch, draw-record and 36-byte constructors, the draw record's
// initialisation, two render-device settings, the release and memory size of a section,
// and the blended point transform with its four matrix helpers.
#include <initializer_list>

#include "guest/engine/render_batches/mesh_records.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11bb30, mesh_batch_construct);
GUEST_EXTERN(0x11bf90, mesh_section_construct);
GUEST_EXTERN(0x11e3c0, render_batch_set_construct);
GUEST_EXTERN(0x120b70, render_batch_set_release_entry);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x1b1020, d3d_physical_alloc);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);

namespace guest {
namespace {
#define F_SOURCE(field) TW_MESH_FIELD(MeshSource, field)
#define F_SECTION(field) TW_MESH_FIELD(MeshSection, field)
#define F_BATCH(field) TW_MESH_FIELD(MeshBatch, field)
#define F_BLOCK(field) TW_MESH_FIELD(MeshBatchBlock, field)
#define F_DRAW(field) TW_MESH_FIELD(MeshDrawRecord, field)

constexpr uint32_t kRenderDeviceGlobal = 0x449a10;
constexpr uint32_t kDeviceOption392 = 392, kDeviceOption396 = 396;
constexpr uint32_t kWeightThreshold = 0x22a038;
// Element constructors and destructors handed to the vector iterators, by address.
constexpr uint32_t kDynArrayConstruct = 0x11ff0, kRecord36Construct = 0x11b5e0, kIndexedRecordConstruct = 0x11b8e0,
                   kBlock64Construct = 0x5f2f0, kNoopFunction = 0x4b140;
constexpr uint32_t kSectionBytes = sizeof(MeshSection), kBatchBytes = sizeof(MeshBatch),
                   kSourceBytes = sizeof(MeshSource), kDrawRecordBytes = sizeof(MeshDrawRecord);
constexpr uint32_t kDrawRecordsPerSection = 10, kIndexedRecords = 255, kIndexedGroups = 45,
                   kRecord36Bytes = 36, kIndexedRecordBytes = 36, kIndexedGroupBytes = 3 * kIndexedRecordBytes;

// cdecl (count): the families that end in the allocator. Their own argument becomes the
// byte count and the allocator returns straight to the caller; a count of 0 or below gives 0.
void ArrayOfPlainElements(GuestContext* ctx, uint32_t element_bytes) {
    const uint32_t count = Stack(ctx, 4);
    if (S32(count) <= 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    SetStack(ctx, 4, count * element_bytes);
    return TailCall(ctx, mem_operator_new);
}

// cdecl (count): count elements, each built by `construct` (a this-call) through the
// vector constructor; eax = the block, or 0 for a count of 0 or below or no memory.
void ArrayOfConstructedElements(GuestContext* ctx, uint32_t element_bytes, uint32_t construct, uint32_t new_return,
                                uint32_t iterate_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);
    ctx->eax = 0;
    if (S32(ctx->edi) > 0) {
        CallCdecl(ctx, new_return, mem_operator_new, ctx->edi * element_bytes);
        ctx->esi = ctx->eax;
        if (ctx->esi != 0) {
            CallStdcall(ctx, iterate_return, guest_vector_ctor_iterator, ctx->esi, element_bytes, ctx->edi, construct);
            ctx->eax = ctx->esi;
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// count 64-byte blocks behind a count word, each zeroed by its constructor; eax = the
// first block, or 0 when the allocator gave none. The count is positive. Keeps esi, edi.
void AllocateCountedBlocks64(GuestContext* ctx, uint32_t count, uint32_t new_return, uint32_t iterate_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = count;
    CallCdecl(ctx, new_return, mem_operator_new, ctx->edi * 64 + 4);
    ctx->esi = ctx->eax;
    if (ctx->esi != 0) {
        Write32(ctx->esi, ctx->edi);
        ctx->esi += 4;
        CallStdcall(ctx, iterate_return, crt_eh_vector_constructor_iterator, ctx->esi, 64u, ctx->edi,
                    kBlock64Construct, kNoopFunction);
        ctx->eax = ctx->esi;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

// cdecl, no arguments: a new record of `bytes` built by its constructor under the guard
// frame whose handler frees the memory again if the constructor throws (the memory kept in
// the frame's ecx slot, the state 0 while the constructor runs); eax = the record, or 0
// when the allocator gave none. The three frame handlers go to the three allocators in
// address order, as the compiler lays out their handlers.
void AllocateAndConstruct(GuestContext* ctx, uint32_t handler, uint32_t bytes, GuestFunction construct,
                          uint32_t new_return, uint32_t construct_return) {
    GuardFrameEnterNoFp(ctx, handler);
    CallCdecl(ctx, new_return, mem_operator_new, bytes);
    ctx->esi = ctx->eax;
    SetStack(ctx, 8, ctx->esi);
    if (ctx->esi != 0) {
        SetStack(ctx, 0x14, 0);
        CallThiscall(ctx, construct_return, construct, ctx->esi);
        SetStack(ctx, 0x14, 0xFFFFFFFFu);
    } else {
        ctx->eax = 0;
    }
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// Frees the word at `field` when it is not 0 and clears it.
void FreeField(GuestContext* ctx, uint32_t field, uint32_t free_return) {
    if (Read32(field) == 0) return;
    CallCdecl(ctx, free_return, mem_operator_delete, Read32(field));
    Write32(field, 0);
}

// A table of `count` pointers at `field`: each non-zero pointer freed and cleared, then
// the table itself.
void FreeTable(GuestContext* ctx, uint32_t field, uint32_t count, uint32_t entry_return, uint32_t table_return) {
    if (Read32(field) == 0) return;
    for (int32_t k = 0; k < S32(Read32(count)); ++k) {
        FreeField(ctx, Read32(field) + 4 * static_cast<uint32_t>(k), entry_return);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, table_return, mem_operator_delete, Read32(field));
    Write32(field, 0);
}

// The 64-byte blocks at `field` (the pointer names the first block, the count word is in
// front): the destructor runs over them, the memory goes from the count word on.
void FreeCountedBlocks64(GuestContext* ctx, uint32_t field, uint32_t destruct_return, uint32_t free_return) {
    const uint32_t blocks = Read32(field);
    if (blocks == 0) return;
    CallStdcall(ctx, destruct_return, crt_vector_destructor_iterator, blocks, 64u, Read32(blocks - 4), kNoopFunction);
    CallCdecl(ctx, free_return, mem_operator_delete, blocks - 4);
    Write32(field, 0);
}

// The head a batch shares with its two blocks: the strip word, then three (u16 count,
// word) pairs, each at its width (lists A, B and C in the batch).
void ClearListHead(uint32_t at) {
    static_assert(F_BATCH(c_count) == F_BLOCK(field20) && F_BATCH(c_elements) == F_BLOCK(field24) &&
                  F_BATCH(a_count) == 4 && F_BATCH(b_count) == 12);
    Write32(at, 0);
    for (uint32_t count = F_BATCH(a_count); count <= F_BATCH(c_count); count += 8) {
        Write16(at + count, 0);
        Write32(at + count + 4, 0);
    }
}

// An indexed record cleared as its constructor clears it: four words, four bytes, four words.
void ClearIndexedRecord(uint32_t r) {
    for (uint32_t w = 0; w < 16; w += 4) Write32(r + w, 0);
    for (uint32_t b = 16; b < 20; ++b) Write8(r + b, 0);
    for (uint32_t w = 20; w < kIndexedRecordBytes; w += 4) Write32(r + w, 0);
}

double F32At(uint32_t address) { return ReadF32(address); }

// Pushes a matrix by value (its sixteen words as the callee's stack arguments).
void PushMatrix(GuestContext* ctx, uint32_t matrix) {
    ctx->esp -= 64;
    CopyWords(ctx->esp, matrix, 16);
}
}  // namespace
}  // namespace guest

// ---- render-device settings ----

// cdecl (value): eax = the value; only 0 .. 3 reach the device.
GUEST_FUNCTION(0x11b350, render_device_set_option_392) {
    ctx->eax = Stack(ctx, 4);
    if (S32(ctx->eax) >= 0 && S32(ctx->eax) <= 3) Write32(Read32(kRenderDeviceGlobal) + kDeviceOption392, ctx->eax);
    return Ret(ctx);
}
// cdecl (value): eax = the value, stored whatever it is.
GUEST_FUNCTION(0x11b370, render_device_set_option_396) {
    ctx->eax = Stack(ctx, 4);
    Write32(Read32(kRenderDeviceGlobal) + kDeviceOption396, ctx->eax);
    return Ret(ctx);
}

// ---- allocation ----

GUEST_FUNCTION(0x11b390, alloc_construct_object14164) {
    AllocateAndConstruct(ctx, 0x1a44bb, kSectionBytes, mesh_section_construct, 0x11b3b0, 0x11b3cc);
}
GUEST_FUNCTION(0x11b3f0, alloc_array_u16) { ArrayOfPlainElements(ctx, 2); }
// cdecl (count): count zeroed 64-byte blocks behind a count word; eax = the first block,
// 0 for a count of 0 or below or no memory.
GUEST_FUNCTION(0x11b410, alloc_counted_array_64) {
    const uint32_t count = Stack(ctx, 4);
    ctx->eax = 0;
    if (S32(count) > 0) AllocateCountedBlocks64(ctx, count, 0x11b42a, 0x11b46b);
    return Ret(ctx);
}
GUEST_FUNCTION(0x11b490, alloc_array_20) { ArrayOfPlainElements(ctx, 20); }
GUEST_FUNCTION(0x11b4b0, alloc_array_12_a) {
    ArrayOfConstructedElements(ctx, 12, kDynArrayConstruct, 0x11b4cb, 0x11b4ef);
}
GUEST_FUNCTION(0x11b540, alloc_array_12_b) {
    ArrayOfConstructedElements(ctx, 12, kDynArrayConstruct, 0x11b55b, 0x11b57f);
}
GUEST_FUNCTION(0x11b5c0, alloc_array_u32) { ArrayOfPlainElements(ctx, 4); }
GUEST_FUNCTION(0x11b600, alloc_construct_object176) {
    AllocateAndConstruct(ctx, 0x1a44db, kBatchBytes, mesh_batch_construct, 0x11b620, 0x11b63c);
}
GUEST_FUNCTION(0x11b660, alloc_construct_mesh_source) {
    AllocateAndConstruct(ctx, 0x1a44fb, kSourceBytes, render_batch_set_construct, 0x11b680, 0x11b69c);
}
GUEST_FUNCTION(0x11b7f0, alloc_array_36) {
    ArrayOfConstructedElements(ctx, kRecord36Bytes, kRecord36Construct, 0x11b80b, 0x11b82f);
}

// cdecl (source): the render device releases the source's buffer entry; eax = 1 when it did.
GUEST_FUNCTION(0x11b7c0, mesh_source_release_entry) {
    ctx->ecx = Read32(kRenderDeviceGlobal);
    CallThiscall(ctx, 0x11b7d0, render_batch_set_release_entry, ctx->ecx, Stack(ctx, 4));
    return Ret(ctx);
}
// cdecl (size): eax = physical memory of that size, aligned to 16 bytes.
GUEST_FUNCTION(0x11b7e0, physical_alloc_align16) {
    CallStdcall(ctx, 0x11b7ec, d3d_physical_alloc, Stack(ctx, 4), 16u);
    return Ret(ctx);
}

// ---- record constructors ----

// this-call: nine zero words; eax = this.
GUEST_FUNCTION(0x11b5e0, record36_construct_zero) {
    for (uint32_t w = 0; w < kRecord36Bytes; w += 4) Write32(ctx->ecx + w, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
// this-call: the four words, the four bytes and the four words of an indexed record
// cleared; eax = this.
GUEST_FUNCTION(0x11b8e0, section_indexed_record_construct) {
    ClearIndexedRecord(ctx->ecx);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call: the fields the draw code starts from; +12, +16, +36, +180, +184 and +232 are
// left as they are. eax = this.
GUEST_FUNCTION(0x11b990, mesh_draw_record_construct) {
    const uint32_t r = ctx->ecx;
    for (uint32_t f : {F_DRAW(in_use), F_DRAW(blocks64), F_DRAW(block64)}) Write32(r + f, 0);
    for (uint32_t w = 0; w < 4; ++w) Write32(r + F_DRAW(words20) + 4 * w, 0);
    for (uint32_t w = 0; w < 28; ++w) Write32(r + F_DRAW(blocks40) + 4 * w, 0);
    for (uint32_t w = 0; w < 3; ++w) Write32(r + F_DRAW(words152) + 4 * w, 0);
    for (uint32_t w = 0; w < 4; ++w) Write32(r + F_DRAW(minus_one164) + 4 * w, 0xFFFFFFFFu);
    for (uint32_t w = 0; w < 9; ++w) Write32(r + F_DRAW(words188) + 4 * w, 0);
    for (uint32_t w = 0; w < 2; ++w) Write32(r + F_DRAW(words224) + 4 * w, 0);
    Write32(r + F_DRAW(field236), 0xFFFFFFFFu);
    ctx->eax = r;
    return Ret(ctx);
}

// this-call (section), ret 4: the record taken into use, with one 64-byte block per entry
// of the section's third count (kept as it was for a count of 0 or below) and one zeroed
// 64-byte block; eax = 0.
GUEST_FUNCTION(0x11ba60, mesh_draw_record_init) {
    Push(ctx, ctx->ebx);
    ctx->ebx = ctx->ecx;
    Write32(ctx->ebx + F_DRAW(in_use), 1);
    const uint32_t count = Read32(Stack(ctx, 8) + F_SECTION(third_count));
    if (S32(count) > 0) {
        AllocateCountedBlocks64(ctx, count, 0x11ba84, 0x11bac0);
        Write32(ctx->ebx + F_DRAW(blocks64), ctx->eax);
    }
    CallCdecl(ctx, 0x11bae0, mem_operator_new, 64u);
    if (ctx->eax != 0)
        for (uint32_t w = 0; w < 64; w += 4) Write32(ctx->eax + w, 0);
    Write32(ctx->ebx + F_DRAW(block64), ctx->eax);
    ctx->eax = 0;
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the section's draw records in use back to 0.
GUEST_FUNCTION(0x11bb20, mesh_section_reset_draw_records) {
    Write32(ctx->ecx + F_SECTION(draw_records_in_use), 0);
    return Ret(ctx);
}

// this-call: every field at its width; +158, the pads and the block padding keep their
// bytes, and the 0xFF run from +29 goes as eight unaligned words. eax = this.
GUEST_FUNCTION(0x11bb30, mesh_batch_construct) {
    const uint32_t b = ctx->ecx;
    ClearListHead(b);
    Write8(b + F_BATCH(field28), 0);
    for (uint32_t w = 0; w < 32; w += 4) Write32(b + F_BATCH(bytes29) + w, 0xFFFFFFFFu);
    for (uint32_t f : {F_BATCH(field64), F_BATCH(field68), F_BATCH(field72)}) Write32(b + f, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t block = b + F_BATCH(blocks) + k * sizeof(MeshBatchBlock);
        ClearListHead(block);
        Write32(block + F_BLOCK(field28), 0);
        Write16(block + F_BLOCK(a_start), 0);
        Write16(block + F_BLOCK(b_start), 0);
    }
    for (uint32_t f : {F_BATCH(a_start), F_BATCH(set1_base), F_BATCH(b_start), F_BATCH(set2_base)}) Write16(b + f, 0);
    Write32(b + F_BATCH(next_in_section), 0);
    Write32(b + F_BATCH(next_in_chain), 0);
    ctx->eax = b;
    return Ret(ctx);
}

// this-call: the 300 indexed records cleared, the counts and arrays empty, and a pool of
// ten draw records (or 0 when the allocator gave none); eax = this.
GUEST_FUNCTION(0x11bf90, mesh_section_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (uint32_t i = 0; i < kIndexedRecords; ++i) {
        ClearIndexedRecord(ctx->esi + F_SECTION(indexed_records) + kIndexedRecordBytes * i);
        YieldCheck(ctx);
    }
    for (uint32_t g = 0; g < kIndexedGroups; ++g) {
        CallStdcall(ctx, 0x11bfe5, guest_vector_ctor_iterator, ctx->esi + F_SECTION(indexed_groups) + kIndexedGroupBytes * g,
                    kIndexedRecordBytes, 3u, kIndexedRecordConstruct);
        YieldCheck(ctx);
    }
    for (uint32_t f : {F_SECTION(stream_count), F_SECTION(first_batch), F_SECTION(set1_count),
                       F_SECTION(set1_records20), F_SECTION(set1_records12), F_SECTION(set1_words),
                       F_SECTION(set1_colours), F_SECTION(set1_records36), F_SECTION(set2_count),
                       F_SECTION(table_a_count), F_SECTION(table_b_count), F_SECTION(set2_records20),
                       F_SECTION(set2_records12), F_SECTION(set2_words), F_SECTION(set2_colours),
                       F_SECTION(set2_records36), F_SECTION(table_a), F_SECTION(table_b)})
        Write32(ctx->esi + f, 0);
    Write32(ctx->esi + F_SECTION(field92), 0xFFFFFFFFu);
    for (uint32_t f : {F_SECTION(third_count), F_SECTION(third_dyn_arrays), F_SECTION(third_blocks64),
                       F_SECTION(field16), F_SECTION(draw_records_in_use)})
        Write32(ctx->esi + f, 0);
    Write32(ctx->esi + F_SECTION(draw_record_capacity), kDrawRecordsPerSection);
    CallCdecl(ctx, 0x11c04a, mem_operator_new, kDrawRecordsPerSection * kDrawRecordBytes);
    ctx->edi = ctx->eax;
    if (ctx->edi != 0) {
        for (uint32_t i = 0; i < kDrawRecordsPerSection; ++i) {
            CallThiscall(ctx, 0x11c062, mesh_draw_record_construct, ctx->edi + kDrawRecordBytes * i);
            YieldCheck(ctx);
        }
    }
    Write32(ctx->esi + F_SECTION(draw_records), ctx->edi);
    for (uint32_t f : {F_SECTION(field24), F_SECTION(field0), F_SECTION(has_records36), F_SECTION(keep_set1_records20)})
        Write32(ctx->esi + f, 0);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- release and size ----

// this-call: frees the batch list, the vertex arrays and pointer tables, the third
// arrays and the draw-record pool, and sets the counts that name them to -1. A pool of 0
// (its allocation failed) holds no records to release: its capacity is not walked
// through address 0; the free is still handed the 0, as the guest hands it.
GUEST_FUNCTION(0x11c090, mesh_section_release) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t s = ctx->esi;
    ctx->edi = Read32(s + F_SECTION(first_batch));
    if (ctx->edi != 0) {
        while (ctx->edi != 0) {
            ctx->ebx = Read32(ctx->edi + F_BATCH(next_in_section));
            FreeField(ctx, ctx->edi + F_BATCH(a_elements), 0x11c0bb);
            FreeField(ctx, ctx->edi + F_BATCH(b_elements), 0x11c0d0);
            CallCdecl(ctx, 0x11c0dc, mem_operator_delete, ctx->edi);
            ctx->edi = ctx->ebx;
            YieldCheck(ctx);
        }
        Write32(s + F_SECTION(first_batch), 0);
    }
    FreeField(ctx, s + F_SECTION(set1_records20), 0x11c0fa);
    FreeField(ctx, s + F_SECTION(set1_words), 0x11c10f);
    FreeTable(ctx, s + F_SECTION(set1_colours), s + F_SECTION(set1_count), 0x11c136, 0x11c152);
    FreeTable(ctx, s + F_SECTION(set2_colours), s + F_SECTION(set2_count), 0x11c17d, 0x11c199);
    FreeField(ctx, s + F_SECTION(set1_records12), 0x11c1ae);
    Write32(s + F_SECTION(set2_count), 0xFFFFFFFFu);
    FreeField(ctx, s + F_SECTION(set2_records20), 0x11c1ca);
    FreeField(ctx, s + F_SECTION(set2_records12), 0x11c1df);
    FreeTable(ctx, s + F_SECTION(table_a), s + F_SECTION(table_a_count), 0x11c206, 0x11c222);
    FreeTable(ctx, s + F_SECTION(table_b), s + F_SECTION(table_b_count), 0x11c24d, 0x11c269);
    for (uint32_t f : {F_SECTION(table_a_count), F_SECTION(table_b_count), F_SECTION(third_count)})
        Write32(s + f, 0xFFFFFFFFu);
    FreeField(ctx, s + F_SECTION(third_dyn_arrays), 0x11c28f);
    FreeCountedBlocks64(ctx, s + F_SECTION(third_blocks64), 0x11c2b0, 0x11c2b9);
    Write32(s + F_SECTION(draw_records_in_use), 0xFFFFFFFFu);
    if (Read32(s + F_SECTION(draw_records)) != 0) {
        for (int32_t i = 0; i < S32(Read32(s + F_SECTION(draw_record_capacity))); ++i) {
            const uint32_t r = Read32(s + F_SECTION(draw_records)) + kDrawRecordBytes * static_cast<uint32_t>(i);
            if (Read32(r + F_DRAW(in_use)) != 0) {
                FreeCountedBlocks64(ctx, r + F_DRAW(blocks64), 0x11c2f6, 0x11c2ff);
                FreeField(ctx, r + F_DRAW(block64), 0x11c317);
            }
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x11c335, mem_operator_delete, Read32(s + F_SECTION(draw_records)));
    Write32(s + F_SECTION(draw_records), 0);
    Write32(s + F_SECTION(table_a_count), 0xFFFFFFFFu);
    Write32(s + F_SECTION(table_b_count), 0xFFFFFFFFu);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl (source): eax = the bytes the source and its sections occupy (32-bit, wrapping).
// A section pointer of 0 (its allocation failed while loading) adds nothing.
GUEST_FUNCTION(0x11b6c0, mesh_source_memory_size) {
    const uint32_t source = Stack(ctx, 4);
    uint32_t total = kSourceBytes;
    const int32_t n = S32(Read32(source + F_SOURCE(section_count)));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = MeshSectionAt(source, i);
        if (s != 0) {
            total += kSectionBytes;
            for (uint32_t p = Read32(s + F_SECTION(first_batch)); p != 0; p = Read32(p + F_BATCH(next_in_section))) {
                const uint32_t u = Read16(p + F_BATCH(a_count)) * 2u + kBatchBytes;
                total += u;
                for (uint32_t q = Read32(p + F_BATCH(next_in_chain)); q != 0; q = Read32(q + F_BATCH(next_in_chain))) {
                    total += u;
                    YieldCheck(ctx);
                }
                YieldCheck(ctx);
            }
            const uint32_t set1 = Read32(s + F_SECTION(set1_count)), set2 = Read32(s + F_SECTION(set2_count));
            const uint32_t third = Read32(s + F_SECTION(third_count));
            if (Read32(s + F_SECTION(set1_records20)) != 0) total += set1 * 20;
            if (Read32(s + F_SECTION(set1_records12)) != 0) total += set1 * 12;
            if (Read32(s + F_SECTION(set2_records20)) != 0) total += set2 * 20;
            if (Read32(s + F_SECTION(set2_records12)) != 0) total += set2 * 12;
            if (Read32(s + F_SECTION(table_a)) != 0) total += (set2 * 12 + 4) * Read32(s + F_SECTION(table_a_count));
            if (Read32(s + F_SECTION(table_b)) != 0) total += (set2 * 12 + 4) * Read32(s + F_SECTION(table_b_count));
            if (Read32(s + F_SECTION(third_dyn_arrays)) != 0) total += third * 12;
            if (Read32(s + F_SECTION(third_blocks64)) != 0) total += third * 64;
        }
        YieldCheck(ctx);
    }
    ctx->eax = total;
    return Ret(ctx);
}

// ---- matrices ----

// this-call on a point (destination, matrix by value), ret 68: rows 0-2 applied to
// (x, y, z, 1), summed x, z, y, then the translation; all three computed before any store.
// eax = the destination.
GUEST_FUNCTION(0x11b870, matrix4_transform_point) {
    const uint32_t p = ctx->ecx, destination = Stack(ctx, 4), m = ctx->esp + 8;
    double out[3];
    for (uint32_t r = 0; r < 3; ++r) {
        const uint32_t row = m + 16 * r;
        out[r] = ((F32At(p) * F32At(row) + F32At(p + 8) * F32At(row + 8)) + F32At(p + 4) * F32At(row + 4)) +
                 F32At(row + 12);
    }
    for (uint32_t r = 0; r < 3; ++r) WriteF32(destination + 4 * r, static_cast<float>(out[r]));
    ctx->eax = destination;
    return Ret(ctx, 68);
}

// this-call (sixteen words), ret 64: the words in order; eax = this.
GUEST_FUNCTION(0x11b910, matrix4_from_values) {
    CopyWords(ctx->ecx, ctx->esp + 4, 16);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 64);
}

// this-call on T (destination, matrix M by value), ret 68: T += M element by element,
// then T copied to the destination; eax = the destination.
GUEST_FUNCTION(0x11bbe0, matrix4_add_copy) {
    const uint32_t t = ctx->ecx, destination = Stack(ctx, 4), m = ctx->esp + 8;
    for (uint32_t e = 0; e < 64; e += 4) WriteF32(t + e, static_cast<float>(F32At(t + e) + F32At(m + e)));
    CopyWords(destination, t, 16);
    ctx->eax = destination;
    return Ret(ctx, 68);
}

// this-call on T (destination, f32 s), ret 8: a zeroed local takes T × s, then goes to the
// destination; T is unchanged. eax = the destination.
GUEST_FUNCTION(0x11bc50, matrix4_scale_copy) {
    const uint32_t t = ctx->ecx, destination = Stack(ctx, 4);
    const double s = F32At(ctx->esp + 8);
    ctx->esp -= 64;
    const uint32_t local = ctx->esp;
    for (uint32_t e = 0; e < 64; e += 4) Write32(local + e, 0);
    for (uint32_t e = 0; e < 64; e += 4) WriteF32(local + e, static_cast<float>(F32At(t + e) * s));
    CopyWords(destination, local, 16);
    ctx->esp += 64;
    ctx->eax = destination;
    return Ret(ctx, 8);
}

// this-call on a point record (destination, A, B, W by value), ret 76. A record of kind 2
// blends B[k] = A[k] × B[k], scaled by its weight, over the weights above the threshold,
// and moves the point by the sum; every kind then moves it by W. eax = the destination.
// Frame: ebp; the point at ebp-12, the sum at -76, the copies of A[k] and B[k] at -140 and
// -204, their product at -268, the scaled product at -332, the add's copy at -396.
GUEST_FUNCTION(0x11bcd0, blended_point_transform) {
    FramePointerEnter(ctx, 396);
    ctx->esi = ctx->ecx;
    const uint32_t point = ctx->ebp - 12, sum = ctx->ebp - 76, left = ctx->ebp - 140, right = ctx->ebp - 204,
                   product = ctx->ebp - 268, scaled = ctx->ebp - 332, added = ctx->ebp - 396;
    const uint32_t destination = ctx->ebp + 8, a = ctx->ebp + 12, b = ctx->ebp + 16, w = ctx->ebp + 20;
    CopyWords(point, ctx->esi + 4, 3);
    for (uint32_t e = 0; e < 64; e += 4) Write32(sum + e, 0);
    if (Read32(ctx->esi) == 2) {
        for (ctx->ebx = 0; ctx->ebx < 4; ++ctx->ebx) {
            const uint32_t weight = ctx->esi + 20 + 4 * ctx->ebx;
            if (F32At(weight) > F32At(kWeightThreshold)) {
                ctx->edi = Read32(b) + 64 * ctx->ebx;
                CopyWords(left, Read32(a) + 64 * ctx->ebx, 16);
                CopyWords(right, ctx->edi, 16);
                CallStdcall(ctx, 0x11bd8c, gfx_matrix_multiply, product, left, right);
                CopyWords(ctx->edi, product, 16);
                CallThiscall(ctx, 0x11bdb1, matrix4_scale_copy, ctx->edi, scaled, Read32(weight));
                PushMatrix(ctx, scaled);
                Push(ctx, added);
                ctx->ecx = sum;
                Call(ctx, 0x11bdd9, matrix4_add_copy);
            }
            YieldCheck(ctx);
        }
        PushMatrix(ctx, sum);
        Push(ctx, point);
        ctx->ecx = point;
        Call(ctx, 0x11be12, matrix4_transform_point);
    }
    PushMatrix(ctx, w);
    Push(ctx, point);
    ctx->ecx = point;
    Call(ctx, 0x11bf43, matrix4_transform_point);
    ctx->eax = Read32(destination);
    CopyWords(ctx->eax, point, 3);
    FramePointerLeave(ctx);
    return Ret(ctx, 76);
}
