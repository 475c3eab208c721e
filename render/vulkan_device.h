// The renderer's Vulkan foundation: instance, window surface, device and its one
// queue, the shared descriptor-set and pipeline layouts, two frames in flight with
// their upload rings, memory types, the image record with layout tracking and
// staged uploads, and the two black dummy textures. Only the GPU thread calls in
// here, after InitVulkan; everything lives until the process ends.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "render/texture_images.h"

// Ends the program with "<call text> failed: <VkResult>" unless the call succeeds.
#define VK_CHECK(call)                                        \
    do {                                                      \
        VkResult vk_check_result_ = (call);                   \
        if (vk_check_result_ != VK_SUCCESS)                   \
            VulkanCallFailed(#call, vk_check_result_);        \
    } while (0)
[[noreturn]] void VulkanCallFailed(const char* call_text, VkResult result);

// A zero-filled Vulkan structure with its type set.
template <class T>
T VkStruct(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

constexpr VkDeviceSize RING_SIZE = 0x6000000;  // 96 MiB of upload ring per frame
constexpr uint32_t kFramesInFlight = 2;

struct GpuImage {
    VkImage img = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    uint32_t format = VK_FORMAT_UNDEFINED;
    uint32_t aspect = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 1;
    uint32_t layers = 1;
    uint32_t layout = VK_IMAGE_LAYOUT_UNDEFINED;  // what the last recorded barrier left
    // Depth-stencil images only: `view` shows the depth aspect alone (for
    // sampling); this view has both aspects, for use as the depth and stencil
    // attachment.
    VkImageView attachment_view = VK_NULL_HANDLE;
};

struct UploadSlice {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    uint8_t* ptr = nullptr;
};

struct OverflowBuffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
};

struct FrameInFlight {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore acquired = VK_NULL_HANDLE;
    VkBuffer ring = VK_NULL_HANDLE;
    VkDeviceMemory ring_mem = VK_NULL_HANDLE;
    uint8_t* ring_ptr = nullptr;
    VkDeviceSize fill = 0;
    std::vector<OverflowBuffer> overflow;
};

extern VkInstance g_inst;
extern VkSurfaceKHR g_surface;
extern VkPhysicalDevice g_pdev;
extern VkPhysicalDeviceMemoryProperties g_mem_props;
extern uint32_t g_queue_family;
extern VkDevice g_dev;
extern VkQueue g_queue;
extern PFN_vkCmdPushDescriptorSetKHR g_push_descriptor_set;
extern VkDescriptorSetLayout g_dsl;
extern VkPipelineLayout g_playout;
extern FrameInFlight g_frames[kFramesInFlight];
extern uint32_t g_frame_index;  // 0 or 1; presentation flips it before BeginFrame
extern GpuImage DummyTexture2D;
extern GpuImage DummyTextureCube;
// Milliseconds spent waiting for frame fences, for the frame-time report.
extern double g_gpu_wait_ms;

// Brings everything up on the calling (GPU) thread: window thread, instance,
// surface, device, swapchain, layouts, frames, shader compiler, caches, frame 0
// and the dummy textures. Every failure is fatal.
void InitVulkan();
void BeginFrame();
VkCommandBuffer CurrentCommandBuffer();
void AllocateUpload(UploadSlice& slice, const void* source, VkDeviceSize size, VkDeviceSize alignment);
// A buffer of exactly `size` bytes in host-visible, coherent memory, mapped for
// good (freeing the memory ends the mapping).
OverflowBuffer CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, uint8_t** mapped);
uint32_t FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags wanted);
VkDeviceMemory AllocateDeviceMemory(VkDeviceSize size, uint32_t type_bits, VkMemoryPropertyFlags wanted);
void CreateGpuImage(GpuImage& image, VkFormat format, uint32_t width, uint32_t height, uint32_t levels,
                    uint32_t layers, VkImageUsageFlags usage, bool cube);
void TransitionImage(GpuImage& image, VkImageLayout new_layout);
void UploadImageLevels(GpuImage& image, const ImageLevels& levels);
// The same with the texels written straight into the upload buffer: fill gets the
// buffer for the texels of every level back to back (levels gives only the sizes).
void UploadImageLevelsWith(GpuImage& image, const ImageLevels& levels, const std::function<void(uint32_t*)>& fill);
void DestroyGpuImage(GpuImage& image);

// Performance-counter reading and the milliseconds elapsed since one.
uint64_t PerfCounterNow();
double ElapsedMs(uint64_t start);

// Which of the enumerated devices to use, by type: the last discrete GPU; else the
// first integrated GPU; else the first device of any kind (a CPU renderer). -1 for none.
int ChooseDeviceIndex(const std::vector<VkPhysicalDeviceType>& types);
// Error-severity messages the validation layer has reported (TW_VK_VALIDATION only).
uint32_t VulkanValidationErrorCount();
