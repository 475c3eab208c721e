// Recording of one assembled draw into the current frame: textures, dynamic
// rendering on the bound surfaces, shader modules, the graphics pipeline (made on
// first use through the pipeline cache), dynamic state, uploads, descriptors and
// one indexed draw. GPU thread only.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/draw_records.h"

// Hashed and compared as raw bytes: zero-filled before it is written.
struct PipelineKey {
    uint64_t vertex_module;
    uint64_t fragment_module;
    PipelineState state;
    VertexAttributeSlot attributes[16];
    uint32_t vertex_stride;  // 0 stands for 4
    uint32_t color_format;   // 0: no colour target
    uint32_t depth_format;   // 0: no depth target
};
static_assert(sizeof(PipelineKey) == 184, "PipelineKey is hashed as 184 bytes");

void RecordDraw(const DrawRecord& record);
VkPipeline GetPipeline(const PipelineKey& key);
uint64_t HashPipelineKey(const PipelineKey& key);
// The create info pieces GetPipeline uses for a key, for tests.
struct PipelineDescription {
    uint32_t binding_stride;
    uint32_t attribute_count;
    uint32_t color_attachment_count;
};
PipelineDescription DescribePipeline(const PipelineKey& key);
