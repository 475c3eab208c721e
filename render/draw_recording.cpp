/*
 * Turns one assembled draw into Vulkan commands in the current command buffer. RecordDraw resolves
 * textures, makes sure rendering is active, builds a PipelineKey from the record and the bound
 * targets, and asks GetPipeline for the matching pipeline. It then sets dynamic state, uploads
 * vertex, index and uniform data, pushes nine descriptors and issues the indexed draw. Pipelines
 * and shader modules are kept in two maps without locking, which holds only while a single thread
 * calls in.
 */
#include "render/draw_recording.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "render/render_targets.h"
#include "render/shader_cache.h"
#include "render/texture_cache.h"
#include "render/vulkan_device.h"

// The record's pipeline state, attributes and stride are copied into the key as one block.
static_assert(offsetof(DrawRecord, vertex_stride) - offsetof(DrawRecord, pipeline) ==
                  offsetof(PipelineKey, vertex_stride) - offsetof(PipelineKey, state),
              "record and key lay out the pipeline state alike");
// The block begins after the two module handles and ends where color_format begins. A field added
// in between must go into both structs at the same place, or RecordDraw's memcpy shifts the state.
constexpr size_t kRecordStateBytes = offsetof(PipelineKey, color_format) - offsetof(PipelineKey, state);
static_assert(kRecordStateBytes == 160, "160 bytes of state, attributes and stride");

namespace {
struct KeyHash {
    size_t operator()(const PipelineKey& key) const { return HashPipelineKey(key); }
};
struct KeyEqual {
    bool operator()(const PipelineKey& a, const PipelineKey& b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};
// Entries are only added, so a state seen once is found again for the rest of the run.
std::unordered_map<PipelineKey, VkPipeline, KeyHash, KeyEqual> pipelines;
// Keyed by the address of the text, not its content: a shader text must keep its address and
// content as long as draws use it, and equal texts at two addresses take two entries.
std::unordered_map<const char*, VkShaderModule> modules_by_text;

// Asks the shader cache once per text pointer. kind matters only on a miss, so one pointer must
// not serve both as vertex and as fragment text.
VkShaderModule ModuleFor(const char* text, uint32_t kind) {
    auto hit = modules_by_text.find(text);
    if (hit != modules_by_text.end()) return hit->second;
    VkShaderModule module = GetShaderModule(text, kind);
    modules_by_text.emplace(text, module);
    return module;
}

uint64_t Handle(VkShaderModule m) { return reinterpret_cast<uint64_t>(m); }
}  // namespace

// Xors in a byte, then multiplies, over all 184 bytes; keys that collide are told apart by
// KeyEqual.
uint64_t HashPipelineKey(const PipelineKey& key) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&key);
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < sizeof key; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// A stride of 0 becomes 4, which agrees with the 4-byte vertex RecordDraw uploads when a draw has
// no vertex data. Slots with format 0 are absent: formats in slots 0, 3 and 9 give an attribute
// count of 3. Without a colour format the attachment count is 0, for depth-only rendering.
PipelineDescription DescribePipeline(const PipelineKey& key) {
    PipelineDescription d{key.vertex_stride ? key.vertex_stride : 4, 0, key.color_format ? 1u : 0u};
    for (const VertexAttributeSlot& a : key.attributes) d.attribute_count += a.format != 0;
    return d;
}

// Builds from the key on a miss. Whatever shapes a pipeline must be in the key or be dynamic
// state; a changing value read from elsewhere would be frozen into the first pipeline made for
// that key.
VkPipeline GetPipeline(const PipelineKey& key) {
    auto hit = pipelines.find(key);
    if (hit != pipelines.end()) return hit->second;

    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = reinterpret_cast<VkShaderModule>(key.vertex_module);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = reinterpret_cast<VkShaderModule>(key.fragment_module);

    PipelineDescription d = DescribePipeline(key);
    VkVertexInputBindingDescription binding{0, d.binding_stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attributes[16];
    uint32_t attribute_count = 0;
    // The shader location is the slot number, not the packed position: slots 0, 3 and 9 fill
    // entries 0 to 2 with locations 0, 3 and 9.
    for (uint32_t i = 0; i < 16; ++i)
        if (key.attributes[i].format)
            attributes[attribute_count++] = {i, 0, static_cast<VkFormat>(key.attributes[i].format),
                                             key.attributes[i].offset};
    auto vertex_input =
        VkStruct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = attribute_count;
    vertex_input.pVertexAttributeDescriptions = attributes;

    const PipelineState& s = key.state;
    auto assembly =
        VkStruct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = static_cast<VkPrimitiveTopology>(s.topology);
    auto viewport = VkStruct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster =
        VkStruct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = static_cast<VkPolygonMode>(s.polygon_mode);
    raster.cullMode = s.cull_mode;
    raster.frontFace = static_cast<VkFrontFace>(s.front_face);
    // Bias stays on in every pipeline and its factors are dynamic, so zero offsets mean no bias
    // and a change of offset needs no new pipeline.
    raster.depthBiasEnable = VK_TRUE;
    raster.lineWidth = 1.0f;
    auto multisample =
        VkStruct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto depth =
        VkStruct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = s.depth_test_enable;
    depth.depthWriteEnable = s.depth_write_enable;
    depth.depthCompareOp = static_cast<VkCompareOp>(s.depth_compare_op);
    depth.stencilTestEnable = s.stencil_test_enable;
    depth.front = {static_cast<VkStencilOp>(s.stencil_fail_op), static_cast<VkStencilOp>(s.stencil_pass_op),
                   static_cast<VkStencilOp>(s.stencil_depth_fail_op), static_cast<VkCompareOp>(s.stencil_compare_op),
                   s.stencil_compare_mask, s.stencil_write_mask, s.stencil_reference};
    depth.back = depth.front;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = s.blend_enable;
    attachment.srcColorBlendFactor = attachment.srcAlphaBlendFactor = static_cast<VkBlendFactor>(s.blend_src_factor);
    attachment.dstColorBlendFactor = attachment.dstAlphaBlendFactor = static_cast<VkBlendFactor>(s.blend_dst_factor);
    attachment.colorBlendOp = attachment.alphaBlendOp = static_cast<VkBlendOp>(s.blend_op);
    attachment.colorWriteMask = s.color_write_mask;
    auto blend =
        VkStruct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = d.color_attachment_count;
    blend.pAttachments = &attachment;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_DEPTH_BIAS};
    auto dynamic = VkStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 4;
    dynamic.pDynamicStates = dynamic_states;
    VkFormat color_format = static_cast<VkFormat>(key.color_format);
    auto rendering = VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = d.color_attachment_count;
    rendering.pColorAttachmentFormats = &color_format;
    rendering.depthAttachmentFormat = static_cast<VkFormat>(key.depth_format);
    // The same format is named for depth and stencil, so a nonzero depth_format must have a
    // stencil part; 0 is VK_FORMAT_UNDEFINED and means neither is attached.
    rendering.stencilAttachmentFormat = static_cast<VkFormat>(key.depth_format);

    auto ci = VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    ci.pNext = &rendering;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vertex_input;
    ci.pInputAssemblyState = &assembly;
    ci.pViewportState = &viewport;
    ci.pRasterizationState = &raster;
    ci.pMultisampleState = &multisample;
    ci.pDepthStencilState = &depth;
    ci.pColorBlendState = &blend;
    ci.pDynamicState = &dynamic;
    ci.layout = g_playout;

    uint64_t start = PerfCounterNow();
    VkPipeline p;
    VK_CHECK(vkCreateGraphicsPipelines(g_dev, g_pcache, 1, &ci, nullptr, &p));
    g_shader_stats.pipelines_created++;
    g_shader_stats.pipeline_ms += ElapsedMs(start);
    g_shader_stats.pipelines_since_save++;
    pipelines.emplace(key, p);
    return p;
}

void RecordDraw(const DrawRecord& record) {
    if (record.indices.empty()) return;
    GpuImage* images[4] = {};
    VkSampler samplers[4] = {};
    // Textures are resolved before rendering begins, since Vulkan forbids image copies inside a
    // rendering instance. The pointers are kept until the descriptors are written, so cached
    // images must stay in place through the calls between.
    for (uint32_t i = 0; i < 4; ++i) {
        if (!(record.texture_mask & (1u << i))) continue;
        const TextureStageDesc& stage = record.textures[i];
        images[i] = &GetTexture(stage);
        samplers[i] = GetSampler(stage.address_mode, stage.filter, images[i]->levels);
    }
    if (!BeginRenderingIfNeeded()) return;
    GpuImage* color = BoundColorTarget();
    GpuImage* depth = BoundDepthTarget();
    GpuImage* target = color ? color : depth;

    PipelineKey key;
    // Must come before any field is written: the raw bytes, padding included, decide whether a
    // pipeline is found again.
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    key.vertex_module = Handle(ModuleFor(record.vertex_shader, kVertexShader));
    key.fragment_module = Handle(ModuleFor(record.fragment_shader, kFragmentShader));
    std::memcpy(reinterpret_cast<uint8_t*>(&key) + offsetof(PipelineKey, state),
                reinterpret_cast<const uint8_t*>(&record) + offsetof(DrawRecord, pipeline), kRecordStateBytes);
    key.color_format = color ? color->format : 0;
    key.depth_format = depth ? depth->format : 0;

    VkCommandBuffer cmd = CurrentCommandBuffer();
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, GetPipeline(key));

    // The viewport covers the surface the guest described, not the whole image:
    // images only grow, so a smaller surface bound later at the same address
    // must not be stretched over the larger image.
    uint32_t surface_width, surface_height;
    BoundSurfaceSize(&surface_width, &surface_height);
    VkViewport viewport{0, 0, static_cast<float>(std::min(surface_width, target->width)),
                        static_cast<float>(std::min(surface_height, target->height)), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);

    ScissorRect s = CurrentScissorRect();
    uint32_t area_width = target->width, area_height = target->height;
    if (color && depth) {
        area_width = std::min(color->width, depth->width);
        area_height = std::min(color->height, depth->height);
    }
    VkRect2D scissor;
    // A start beyond the area is pulled to its edge and given extent 0, which also keeps the
    // unsigned subtraction from wrapping. In an area 640 wide, x 600 and width 100 give offset 600
    // and extent 40; x 700 gives offset 640 and extent 0.
    scissor.offset = {static_cast<int32_t>(std::min(s.x, area_width)), static_cast<int32_t>(std::min(s.y, area_height))};
    scissor.extent = {s.x >= area_width ? 0 : std::min(s.width, area_width - s.x),
                      s.y >= area_height ? 0 : std::min(s.height, area_height - s.y)};
    vkCmdSetScissor(cmd, 0, 1, &scissor);

    float blend[4];
    // blend_color is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 becomes
    // red 1, green 0, blue 0 and alpha 128/255, about 0.5.
    blend[0] = ((record.blend_color >> 16) & 0xFF) / 255.0f;
    blend[1] = ((record.blend_color >> 8) & 0xFF) / 255.0f;
    blend[2] = (record.blend_color & 0xFF) / 255.0f;
    blend[3] = (record.blend_color >> 24) / 255.0f;
    vkCmdSetBlendConstants(cmd, blend);
    // Vulkan takes the constant factor first and the slope factor last, so element 1 is the
    // constant part and element 0 the slope part.
    vkCmdSetDepthBias(cmd, record.polygon_offset[1], 0.0f, record.polygon_offset[0]);

    UploadSlice vertices, indices, uniforms;
    static const uint8_t kEmptyVertex[4] = {};
    // A vertex buffer is bound even with no vertex data, because the pipeline always declares
    // binding 0.
    if (record.vertex_data_size)
        AllocateUpload(vertices, record.vertex_data, record.vertex_data_size, 16);
    else
        AllocateUpload(vertices, kEmptyVertex, 4, 16);
    AllocateUpload(indices, record.indices.data(), record.indices.size() * 4, 4);
    // 256 is the largest alignment Vulkan lets a device demand for uniform buffer offsets, so this
    // fits any device.
    AllocateUpload(uniforms, record.uniform_data, record.uniform_size, 256);
    vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &vertices.offset);
    vkCmdBindIndexBuffer(cmd, indices.buffer, indices.offset, VK_INDEX_TYPE_UINT32);

    VkDescriptorBufferInfo uniform_info{uniforms.buffer, uniforms.offset, record.uniform_size};
    VkSampler default_sampler = GetSampler(0, 0, 1);
    VkDescriptorImageInfo image_infos[8];
    // Each image slot starts with a dummy, so a sampler the shader declares without a texture
    // still finds a valid descriptor. Slots 0 to 3 are 2D, 4 to 7 are cube.
    for (uint32_t b = 0; b < 8; ++b) {
        GpuImage& dummy = b < 4 ? DummyTexture2D : DummyTextureCube;
        image_infos[b] = {default_sampler, dummy.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (!images[i]) continue;
        // A cube map on stage 2 goes to slot 6 and so to binding 7, while 2D slot 2 keeps its
        // dummy.
        uint32_t slot = record.textures[i].cube ? 4 + i : i;
        image_infos[slot] = {samplers[i], images[i]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
    VkWriteDescriptorSet writes[9];
    for (uint32_t b = 0; b < 9; ++b) {
        writes[b] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[b].dstBinding = b;
        writes[b].descriptorCount = 1;
        if (b == 0) {
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[b].pBufferInfo = &uniform_info;
        } else {
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            writes[b].pImageInfo = &image_infos[b - 1];
        }
    }
    g_push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_playout, 0, 9, writes);
    vkCmdDrawIndexed(cmd, static_cast<uint32_t>(record.indices.size()), 1, 0, 0, 0);
}
