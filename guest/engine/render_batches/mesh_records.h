// The mesh records that the loaders, the buffer build and the render device share: their
// guest layouts, and the section and batch walk every routine of the build follows.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// Layout views of the guest records; the routines read and write them through guest memory
// at these offsets. Fields no routine gives a meaning to are named by their offset.
struct MeshSource {              // 64 bytes; the constructor sets +4 to -1, the rest to 0
    uint32_t kind;               // +0: 1, 2 or 3; any other kind has no vertex buffers
    int32_t entry_index;         // +4: its buffer entry in the device's array; -1 none yet, -2 never again
    uint32_t field8, field12;
    uint32_t key_low, key_high;  // +16, +20: the resource-cache key
    int32_t section_count;       // +24
    uint32_t sections[9];        // +28
};
static_assert(sizeof(MeshSource) == 64 && __builtin_offsetof(MeshSource, entry_index) == 4 &&
              __builtin_offsetof(MeshSource, key_low) == 16 && __builtin_offsetof(MeshSource, section_count) == 24 &&
              __builtin_offsetof(MeshSource, sections) == 28);

struct MeshSection {               // 14,164 bytes
    uint32_t field0;
    uint32_t has_records36;        // +4: 0, the loader allocates no 36-byte vertex arrays
    uint32_t keep_set1_records20;  // +8: the set-1 20-byte array survives the release of sources
    int32_t stream_count;          // +12: colour values per vertex
    uint32_t field16;
    uint32_t first_batch;          // +20
    uint32_t field24;
    int32_t set1_count;            // +28
    uint32_t set1_records20, set1_records12, set1_records36, set1_words, set1_colours;  // +32 .. +48
    int32_t set2_count;            // +52
    int32_t table_a_count, table_b_count;   // +56, +60: entries of the tables at +84 and +88
    uint32_t set2_records20, set2_records12, set2_records36, set2_words, set2_colours;  // +64 .. +80
    uint32_t table_a, table_b;     // +84, +88: pointers, each to an array of set2_count DynArrays
    int32_t field92;               // +92: -1 after construction
    uint32_t field96;
    int32_t third_count;           // +100
    uint32_t third_dyn_arrays;     // +104: third_count DynArrays
    uint32_t third_blocks64;       // +108: third_count 64-byte blocks, a count word in front
    int32_t draw_record_capacity;  // +112: 10
    int32_t draw_records_in_use;   // +116
    uint32_t draw_records;         // +120: the pool of MeshDrawRecords, or 0
    uint8_t indexed_records[255 * 36];      // +124: 255 SectionIndexedRecords
    uint8_t indexed_groups[45 * 3 * 36];    // +9304: 45 groups of three SectionIndexedRecords
};
static_assert(sizeof(MeshSection) == 14164 && __builtin_offsetof(MeshSection, has_records36) == 4 &&
              __builtin_offsetof(MeshSection, keep_set1_records20) == 8 &&
              __builtin_offsetof(MeshSection, stream_count) == 12 && __builtin_offsetof(MeshSection, first_batch) == 20 &&
              __builtin_offsetof(MeshSection, set1_count) == 28 && __builtin_offsetof(MeshSection, set1_records20) == 32 &&
              __builtin_offsetof(MeshSection, set1_colours) == 48 && __builtin_offsetof(MeshSection, set2_count) == 52 &&
              __builtin_offsetof(MeshSection, table_a_count) == 56 &&
              __builtin_offsetof(MeshSection, set2_records20) == 64 && __builtin_offsetof(MeshSection, set2_colours) == 80 &&
              __builtin_offsetof(MeshSection, table_a) == 84 && __builtin_offsetof(MeshSection, field92) == 92 &&
              __builtin_offsetof(MeshSection, third_count) == 100 &&
              __builtin_offsetof(MeshSection, third_blocks64) == 108 &&
              __builtin_offsetof(MeshSection, draw_record_capacity) == 112 &&
              __builtin_offsetof(MeshSection, draw_records_in_use) == 116 &&
              __builtin_offsetof(MeshSection, draw_records) == 120 &&
              __builtin_offsetof(MeshSection, indexed_records) == 124 &&
              __builtin_offsetof(MeshSection, indexed_groups) == 9304);

struct MeshBatchBlock {        // 40 bytes: blocks 1 and 2 at batch +76 and +116
    uint32_t strip;            // +0: non-zero, the block's lists are strips
    uint16_t a_count, pad6;    // +4
    uint32_t a_elements;       // +8
    uint16_t b_count, pad14;   // +12
    uint32_t b_elements;       // +16
    uint16_t field20, pad22;
    uint32_t field24, field28;
    uint16_t a_start, pad34;   // +32: first element of list A in index buffer A
    uint16_t b_start, pad38;   // +36: first element of list B in index buffer B
};
static_assert(sizeof(MeshBatchBlock) == 40 && __builtin_offsetof(MeshBatchBlock, a_count) == 4 &&
              __builtin_offsetof(MeshBatchBlock, b_count) == 12 && __builtin_offsetof(MeshBatchBlock, b_elements) == 16 &&
              __builtin_offsetof(MeshBatchBlock, field20) == 20 && __builtin_offsetof(MeshBatchBlock, a_start) == 32 &&
              __builtin_offsetof(MeshBatchBlock, b_start) == 36);

struct MeshBatch {             // 176 bytes
    uint32_t strip;            // +0: block 0's strip flag
    uint16_t a_count, pad6;    // +4
    uint32_t a_elements;       // +8
    uint16_t b_count, pad14;   // +12
    uint32_t b_elements;       // +16
    uint16_t c_count, pad22;   // +20
    uint32_t c_elements;       // +24
    uint8_t field28;
    uint8_t bytes29[32];       // +29 .. +60: 0xFF after construction
    uint8_t pad61[3];
    uint32_t field64, field68, field72;
    MeshBatchBlock blocks[2];  // +76, +116
    uint16_t a_start, c_start, set1_base, b_start, set2_base, pad166;   // +156 .. +164
    uint32_t next_in_section;  // +168
    uint32_t next_in_chain;    // +172
};
static_assert(sizeof(MeshBatch) == 176 && __builtin_offsetof(MeshBatch, c_count) == 20 &&
              __builtin_offsetof(MeshBatch, field28) == 28 && __builtin_offsetof(MeshBatch, bytes29) == 29 &&
              __builtin_offsetof(MeshBatch, field64) == 64 && __builtin_offsetof(MeshBatch, blocks) == 76 &&
              __builtin_offsetof(MeshBatch, a_start) == 156 && __builtin_offsetof(MeshBatch, c_start) == 158 &&
              __builtin_offsetof(MeshBatch, set1_base) == 160 && __builtin_offsetof(MeshBatch, b_start) == 162 &&
              __builtin_offsetof(MeshBatch, set2_base) == 164 && __builtin_offsetof(MeshBatch, next_in_section) == 168 &&
              __builtin_offsetof(MeshBatch, next_in_chain) == 172);

struct MeshBufferEntry {       // 88 bytes
    uint32_t source;           // +0
    uint8_t built, unused5[3];  // +4
    int32_t set1_total, a_total, c_total, set2_total, b_total, stream_count;   // +8 .. +28
    uint32_t set1_vb20, index_a, index_c, set1_vb_words, set1_colour_vbs, set1_vb12, set1_vb36;  // +32 .. +56
    uint32_t set2_vb20, index_b, set2_vb_words, set2_colour_vbs, set2_vb12, set2_vb12_second, set2_vb36;  // +60 .. +84
};
static_assert(sizeof(MeshBufferEntry) == 88 && __builtin_offsetof(MeshBufferEntry, set1_total) == 8 &&
              __builtin_offsetof(MeshBufferEntry, b_total) == 24 && __builtin_offsetof(MeshBufferEntry, stream_count) == 28 &&
              __builtin_offsetof(MeshBufferEntry, index_a) == 36 && __builtin_offsetof(MeshBufferEntry, set1_vb_words) == 44 &&
              __builtin_offsetof(MeshBufferEntry, set1_vb12) == 52 && __builtin_offsetof(MeshBufferEntry, set1_vb36) == 56 &&
              __builtin_offsetof(MeshBufferEntry, index_b) == 64 && __builtin_offsetof(MeshBufferEntry, set2_vb12) == 76 &&
              __builtin_offsetof(MeshBufferEntry, set2_vb12_second) == 80 &&
              __builtin_offsetof(MeshBufferEntry, set2_vb36) == 84);

struct MeshDrawRecord {           // 240 bytes: one of a section's pool of ten
    uint32_t in_use;               // +0: set by the record's initialisation
    uint32_t blocks64;             // +4: 64-byte blocks, a count word in front
    uint32_t block64;              // +8: one 64-byte block
    uint32_t field12, field16;
    uint32_t words20[4];           // +20 .. +32
    uint32_t field36;
    uint32_t blocks40[4 * 7];      // +40 .. +151: four 28-byte blocks
    uint32_t words152[3];          // +152 .. +160
    int32_t minus_one164[4];       // +164 .. +176: -1 after construction
    uint32_t field180, field184;
    uint32_t words188[9];          // +188 .. +220
    uint32_t words224[2];          // +224, +228
    uint32_t field232;
    int32_t field236;              // +236: -1 after construction
};
static_assert(sizeof(MeshDrawRecord) == 240 && __builtin_offsetof(MeshDrawRecord, words20) == 20 &&
              __builtin_offsetof(MeshDrawRecord, blocks40) == 40 && __builtin_offsetof(MeshDrawRecord, words152) == 152 &&
              __builtin_offsetof(MeshDrawRecord, minus_one164) == 164 &&
              __builtin_offsetof(MeshDrawRecord, words188) == 188 && __builtin_offsetof(MeshDrawRecord, words224) == 224 &&
              __builtin_offsetof(MeshDrawRecord, field236) == 236);

#define TW_MESH_FIELD(record, field) static_cast<uint32_t>(__builtin_offsetof(record, field))

// The section at index i of a source (its pointers inline at +28).
inline uint32_t MeshSectionAt(uint32_t source, int32_t i) {
    return Read32(source + TW_MESH_FIELD(MeshSource, sections) + 4 * static_cast<uint32_t>(i));
}

// Visits every batch of a section in walk order: a batch, then its +172 chain, then the
// next batch of the section's +168 list.
template <typename Visit>
void ForEachMeshBatch(GuestContext* ctx, uint32_t section, Visit visit) {
    for (uint32_t batch = Read32(section + TW_MESH_FIELD(MeshSection, first_batch)); batch != 0;
         batch = Read32(batch + TW_MESH_FIELD(MeshBatch, next_in_section))) {
        for (uint32_t link = batch; link != 0; link = Read32(link + TW_MESH_FIELD(MeshBatch, next_in_chain))) {
            visit(link);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}

// Visits every section of a source in order.
template <typename Visit>
void ForEachMeshSection(GuestContext* ctx, uint32_t source, Visit visit) {
    for (int32_t i = 0; i < S32(Read32(source + TW_MESH_FIELD(MeshSource, section_count))); ++i) {
        visit(MeshSectionAt(source, i));
        YieldCheck(ctx);
    }
}

}  // namespace guest
