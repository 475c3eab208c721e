// The records that draw assembly fills for every draw and that the renderer,
// the fragment-shader generator and the texture loader read.
#pragma once
#include <cstdint>

#include "gpu/texture_stage.h"
#include <vector>

// Hashed as bytes into the renderer's pipeline key: no padding anywhere.
struct PipelineState {
    uint32_t topology = 0;
    uint8_t blend_enable = 0;
    uint8_t blend_src_factor = 0;  // used for colour and alpha
    uint8_t blend_dst_factor = 0;
    uint8_t blend_op = 0;
    uint8_t color_write_mask = 0;
    uint8_t depth_test_enable = 0;
    uint8_t depth_write_enable = 0;
    uint8_t depth_compare_op = 0;
    uint8_t stencil_test_enable = 0;
    uint8_t stencil_fail_op = 0;
    uint8_t stencil_depth_fail_op = 0;
    uint8_t stencil_pass_op = 0;
    uint8_t stencil_compare_op = 0;
    uint8_t stencil_reference = 0;
    uint8_t stencil_compare_mask = 0;
    uint8_t stencil_write_mask = 0;
    uint8_t cull_mode = 0;
    uint8_t front_face = 0;
    uint8_t polygon_mode = 0;
    uint8_t zero[5] = {};
};
static_assert(sizeof(PipelineState) == 28, "PipelineState is hashed as bytes");

static_assert(sizeof(TextureStageDesc) == 56, "TextureStageDesc has no hidden padding");

struct VertexAttributeSlot {
    uint32_t format = 0;  // Vulkan vertex format; 0 = attribute absent
    uint32_t offset = 0;  // byte offset in the gathered vertex
};

constexpr uint32_t kUniformBlockBytes = 5696;  // 356 vec4

// One per draw, on the GPU thread's stack; the renderer uses it only while recording the draw.
struct DrawRecord {
    const char* vertex_shader = nullptr;
    const char* fragment_shader = nullptr;
    PipelineState pipeline;
    VertexAttributeSlot attributes[16];  // attribute i feeds shader input location i
    uint32_t vertex_stride = 0;
    const uint8_t* vertex_data = nullptr;  // shared by all draws
    uint32_t vertex_data_size = 0;
    std::vector<uint32_t> indices;
    const void* uniform_data = nullptr;  // the uniform block in KelvinState
    uint32_t uniform_size = kUniformBlockBytes;
    TextureStageDesc textures[4];  // stages not sampled keep the defaults
    uint32_t texture_mask = 0;     // bit i: stage i is sampled
    uint32_t blend_color = 0;      // method 0x34C
    float polygon_offset[2] = {0.0f, 0.0f};  // methods 0x384, 0x388 when 0x338 is set
};
