// The mesh records that the buffer build, its creators and fills, and the render device
// share: their guest layouts, and the section and batch walk every routine of the build
// follows.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// Layout views of the guest records (only the fields the buffer routines touch); the
// routines read and write them through guest memory at these offsets.
struct MeshSource {            // 64 bytes
    uint32_t kind;             // +0: 1, 2 or 3
    int32_t entry_index;       // +4: -1 none yet, -2 never again
    uint32_t unused8[2];
    uint32_t key_low, key_high;  // +16, +20: the resource-cache key
    int32_t section_count;       // +24
    uint32_t sections[9];        // +28
};
static_assert(sizeof(MeshSource) == 64 && __builtin_offsetof(MeshSource, key_low) == 16 &&
              __builtin_offsetof(MeshSource, section_count) == 24 && __builtin_offsetof(MeshSource, sections) == 28);

struct MeshSection {           // 14,164 bytes; the fields up to the draw-record count
    uint32_t unused0[2];
    uint32_t keep_set1_records20;  // +8
    int32_t stream_count;          // +12
    uint32_t unused16;
    uint32_t first_batch;          // +20
    uint32_t unused24;
    int32_t set1_count;            // +28
    uint32_t set1_records20, set1_records12, set1_records36, set1_words, set1_colours;  // +32 .. +48
    int32_t set2_count;            // +52
    uint32_t unused56[2];
    uint32_t set2_records20, set2_records12, set2_records36, set2_words, set2_colours;  // +64 .. +80
    uint32_t unused84[8];
    int32_t draw_records_in_use;   // +116
};
static_assert(__builtin_offsetof(MeshSection, stream_count) == 12 && __builtin_offsetof(MeshSection, first_batch) == 20 &&
              __builtin_offsetof(MeshSection, set1_count) == 28 && __builtin_offsetof(MeshSection, set1_colours) == 48 &&
              __builtin_offsetof(MeshSection, set2_count) == 52 && __builtin_offsetof(MeshSection, set2_records20) == 64 &&
              __builtin_offsetof(MeshSection, set2_colours) == 80 &&
              __builtin_offsetof(MeshSection, draw_records_in_use) == 116);

struct MeshBatchBlock {        // 40 bytes: blocks 1 and 2 at batch +76 and +116
    uint32_t strip;            // +0
    uint16_t a_count, pad6;    // +4
    uint32_t a_elements;       // +8
    uint16_t b_count, pad14;   // +12
    uint32_t b_elements;       // +16
    uint32_t unused20[3];
    uint16_t a_start, pad34;   // +32
    uint16_t b_start, pad38;   // +36
};
static_assert(sizeof(MeshBatchBlock) == 40 && __builtin_offsetof(MeshBatchBlock, a_start) == 32 &&
              __builtin_offsetof(MeshBatchBlock, b_start) == 36);

struct MeshBatch {             // 176 bytes
    uint32_t strip;            // +0
    uint16_t a_count, pad6;    // +4
    uint32_t a_elements;       // +8
    uint16_t b_count, pad14;   // +12
    uint32_t b_elements;       // +16
    uint16_t c_count, pad22;   // +20
    uint32_t c_elements;       // +24
    uint32_t unused28[12];
    MeshBatchBlock blocks[2];  // +76, +116
    uint16_t a_start, c_start, set1_base, b_start, set2_base, pad166;   // +156 .. +164
    uint32_t next_in_section;  // +168
    uint32_t next_in_chain;    // +172
};
static_assert(sizeof(MeshBatch) == 176 && __builtin_offsetof(MeshBatch, blocks) == 76 &&
              __builtin_offsetof(MeshBatch, a_start) == 156 && __builtin_offsetof(MeshBatch, set1_base) == 160 &&
              __builtin_offsetof(MeshBatch, b_start) == 162 && __builtin_offsetof(MeshBatch, set2_base) == 164 &&
              __builtin_offsetof(MeshBatch, next_in_section) == 168);

struct MeshBufferEntry {       // 88 bytes
    uint32_t source;           // +0
    uint8_t built, unused5[3];  // +4
    int32_t set1_total, a_total, c_total, set2_total, b_total, stream_count;   // +8 .. +28
    uint32_t set1_vb20, index_a, index_c, set1_vb_words, set1_colour_vbs, set1_vb12, set1_vb36;  // +32 .. +56
    uint32_t set2_vb20, index_b, set2_vb_words, set2_colour_vbs, set2_vb12, set2_vb12_second, set2_vb36;  // +60 .. +84
};
static_assert(sizeof(MeshBufferEntry) == 88 && __builtin_offsetof(MeshBufferEntry, set1_total) == 8 &&
              __builtin_offsetof(MeshBufferEntry, stream_count) == 28 &&
              __builtin_offsetof(MeshBufferEntry, set1_vb36) == 56 && __builtin_offsetof(MeshBufferEntry, set2_vb36) == 84);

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
