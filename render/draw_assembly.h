// Draw assembly at the end of a begin/end pair: vertices from guest memory, the
// inline array or immediate writes; the index list; texture stages; the uniform
// block; the pipeline state; the shader texts; then the draw is recorded.
// GPU thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "gpu/draw_records.h"
#include "render/surfaces.h"

// The draw_primitives hook: BEGIN_END(0) of the 3D class.
void DrawKelvinPrimitives();

// Fills attributes, stride, vertex data and indices from the open primitive's
// lists (which it empties). Mask bit i: attribute i present; bit 16 + i: packed
// normal (type 6). False when the draw has no indices.
bool GatherVertexAttributes(uint32_t array_mode, DrawRecord& record, uint32_t* attribute_mask);
// Adapts the index list to the Vulkan topology of the primitive (line loops closed,
// quads split into triangles).
void BuildIndexList(uint32_t primitive, std::vector<uint32_t>& indices);
// Bit i: stage i is enabled (control 0 bit 30) and its stage program samples.
uint32_t SampledTextureMask();
void GetTextureStage(uint32_t stage, TextureStageDesc& out);
void FillUniformBlock(const DrawRecord& record, const SurfaceInfo& surface);
void BuildPipelineState(PipelineState& out, uint32_t primitive);

struct VertexArrayFormat {
    uint32_t type, size, stride;
};
VertexArrayFormat ReadVertexArrayFormat(uint32_t attribute);
uint32_t VertexAttributeBytes(uint32_t type, uint32_t size);
uint32_t VertexAttributeFormat(uint32_t type, uint32_t size);
bool IsLinearTextureFormat(uint32_t format);
void UnpackColor(uint32_t packed, float out[4]);
float SpecularPowerFromParam(float x);
uint32_t TopologyFromPrimitive(uint32_t primitive);
uint32_t BlendFactorToVk(uint32_t value);
uint32_t BlendOpToVk(uint32_t value);
uint32_t StencilOpToVk(uint32_t value);

// TW_SKIP_TEX "%x-%x": true with the inclusive range when both numbers are read.
bool ParseSkipTexRange(const char* text, uint32_t* first, uint32_t* last);

// The guest address of the game's specular-power table.
constexpr uint32_t kD3dSpecularTable = 0x1BC828;
