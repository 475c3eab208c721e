/*
 * Gives renderer tests a way to start the device in a scratch folder, draw a texture over the
 * bound colour target and read an image's texels back on the CPU. Draws and copies are only
 * recorded into the current frame's command buffer; they run when the frame is submitted, which a
 * readback does itself. The device globals and the two frames in flight are shared with the
 * renderer, so the start function must run before the others.
 */
#include "render_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "render/render_targets.h"
#include "render/shader_cache.h"
#include "runtime/frame_counter.h"
#include "support/child_process.h"

namespace {
// One triangle covers the whole target without a vertex buffer: indices 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), hence clip positions (-1,-1), (3,-1) and (-1,3).
const char* kVertexText = R"(#version 450
void main() {
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// The pixel position is divided by the texture's size, not the target's, so texels map one to one.
// In a 4-wide texture, pixel 2 has its centre at 2.5 and samples at 0.625, the centre of texel 2.
const char* kFragmentText = R"(#version 450
layout(set = 0, binding = 1) uniform sampler2D tex;
layout(location = 0) out vec4 color;
void main() { color = texture(tex, gl_FragCoord.xy / vec2(textureSize(tex, 0))); }
)";
// Every face of the cube at once: the largest colour and the smallest alpha.
const char* kCubeFragmentText = R"(#version 450
layout(set = 0, binding = 5) uniform samplerCube tex;
layout(location = 0) out vec4 color;
void main() {
    vec3 dirs[6] = vec3[](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
    vec4 hi = vec4(0.0), lo = vec4(1.0);
    for (int i = 0; i < 6; ++i) {
        vec4 t = texture(tex, dirs[i]);
        hi = max(hi, t);
        lo = min(lo, t);
    }
    color = vec4(hi.rgb, lo.a);
}
)";

// Indexed by the cube flag: 0 for the 2D shader, 1 for the cube shader. An entry stays null until
// its first use and is then reused.
VkPipeline sampling_pipelines[2] = {};
}  // namespace

VkPipeline SamplingPipeline(bool cube) {
    VkPipeline& sampling_pipeline = sampling_pipelines[cube];
    if (sampling_pipeline) return sampling_pipeline;
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = GetShaderModule(kVertexText, kVertexShader);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = GetShaderModule(cube ? kCubeFragmentText : kFragmentText, kFragmentShader);
    auto vertex_input = VkStruct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = VkStruct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = VkStruct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = VkStruct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.lineWidth = 1.0f;
    auto multisample = VkStruct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = 0xF;
    auto blend = VkStruct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    // Viewport and scissor are set at each draw, so one pipeline serves targets of any size; only
    // their counts are fixed above.
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = VkStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    // With dynamic rendering the pipeline must name the attachment formats itself. This one fits a
    // single B8G8R8A8 colour target with no depth target bound.
    VkFormat color_format = VK_FORMAT_B8G8R8A8_UNORM;
    auto rendering = VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &color_format;
    auto ci = VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    ci.pNext = &rendering;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vertex_input;
    ci.pInputAssemblyState = &assembly;
    ci.pViewportState = &viewport;
    ci.pRasterizationState = &raster;
    ci.pMultisampleState = &multisample;
    ci.pColorBlendState = &blend;
    ci.pDynamicState = &dynamic;
    ci.layout = g_playout;
    VK_CHECK(vkCreateGraphicsPipelines(g_dev, g_pcache, 1, &ci, nullptr, &sampling_pipeline));
    g_shader_stats.pipelines_created++;
    g_shader_stats.pipelines_since_save++;
    return sampling_pipeline;
}

// The folder change comes first because the settings file is written by relative path, and both
// the file and the validation variable must be in place before InitVulkan.
void StartTestRenderer(const std::string& tag) {
    std::string folder = MakeTempFolder(tag);
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir");
    WriteFileBytes("tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    setenv("TW_VK_VALIDATION", "1", 1);  // before any thread starts
    InitVulkan();
}

// Ends the current frame without presenting it, waits for the queue to go idle and begins the
// other frame. The index flips between 0 and 1, so two calls return to the same frame slot.
void SubmitFrameAndWait() {
    EndRenderingIfActive();
    FrameInFlight& f = g_frames[g_frame_index];
    VK_CHECK(vkEndCommandBuffer(f.cmd));
    auto si = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cmd;
    VK_CHECK(vkQueueSubmit(g_queue, 1, &si, f.fence));
    VK_CHECK(vkQueueWaitIdle(g_queue));
    // Nothing is presented, but the count still has to advance for code that acts once per frame,
    // such as the texture cache's check for changed guest memory.
    CountPresentedFrame();
    g_frame_index ^= 1;
    BeginFrame();
}

// Reads mip level 0 of one layer as 32-bit texels, so the image needs a 4-byte colour format; 4 x
// 4 takes 64 bytes. It also submits the current frame, so callers continue in a new one.
std::vector<uint32_t> ReadBackImage(GpuImage& image, uint32_t layer) {
    EndRenderingIfActive();
    VkDeviceSize bytes = VkDeviceSize{image.width} * image.height * 4;
    uint8_t* mapped;
    OverflowBuffer readback = CreateHostBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &mapped);
    VkImageLayout before = static_cast<VkImageLayout>(image.layout);
    TransitionImage(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
    r.imageExtent = {image.width, image.height, 1};
    vkCmdCopyImageToBuffer(CurrentCommandBuffer(), image.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                           &r);
    // Vulkan forbids a transition to UNDEFINED, so an image that had no layout yet stays in the
    // transfer source layout.
    if (before != VK_IMAGE_LAYOUT_UNDEFINED) TransitionImage(image, before);
    // The copy has only been recorded so far; the mapped memory holds the texels, and the buffer
    // may be destroyed, only after this wait.
    SubmitFrameAndWait();
    std::vector<uint32_t> texels(image.width * image.height);
    std::memcpy(texels.data(), mapped, bytes);
    vkDestroyBuffer(g_dev, readback.buffer, nullptr);
    vkFreeMemory(g_dev, readback.memory, nullptr);
    return texels;
}

// The texture must already be in the shader-read layout, since nothing here transitions it.
// Rendering is left active afterwards; a readback or submit ends it.
void DrawSampledTexture(GpuImage& texture, VkSampler sampler, bool cube) {
    VkPipeline pipeline = SamplingPipeline(cube);
    if (!BeginRenderingIfNeeded()) throw std::runtime_error("no target bound");
    GpuImage* target = BoundColorTarget();
    VkCommandBuffer cmd = CurrentCommandBuffer();
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    VkViewport viewport{0, 0, static_cast<float>(target->width), static_cast<float>(target->height), 0, 1};
    VkRect2D scissor{{0, 0}, {target->width, target->height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    VkDescriptorImageInfo image_info{sampler, texture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    // Must match the binding numbers declared in the two fragment shaders.
    write.dstBinding = cube ? 5 : 1;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    g_push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_playout, 0, 1, &write);
    vkCmdDraw(cmd, 3, 1, 0, 0);
}
