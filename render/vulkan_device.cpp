/*
 * Brings up Vulkan for the game window and supplies the rest of the renderer with frame slots,
 * upload memory and images. InitVulkan runs the creation steps in order of dependence and leaves
 * the handles in globals. BeginFrame waits until the GPU has finished with the slot at
 * g_frame_index, recycles what that slot holds and opens its command buffer. AllocateUpload takes
 * memory from that slot, and the image functions record barriers and copies into its command
 * buffer, so both need a begun frame. Image layouts are tracked on the CPU in recording order.
 */
#include "render/vulkan_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/vulkan_surface.h"
#include "render/game_window.h"
#include "render/shader_cache.h"
#include "render/swapchain.h"

VkInstance g_inst = VK_NULL_HANDLE;
VkSurfaceKHR g_surface = VK_NULL_HANDLE;
VkPhysicalDevice g_pdev = VK_NULL_HANDLE;
// Filled by ChoosePhysicalDevice and read by FindMemoryType, so no memory can be allocated before
// a device has been chosen.
VkPhysicalDeviceMemoryProperties g_mem_props{};
// 0xFFFFFFFF stands for no family chosen; ChooseQueueFamily ends the program rather than leave it
// so.
uint32_t g_queue_family = 0xFFFFFFFF;
VkDevice g_dev = VK_NULL_HANDLE;
VkQueue g_queue = VK_NULL_HANDLE;
PFN_vkCmdPushDescriptorSetKHR g_push_descriptor_set = nullptr;
VkDescriptorSetLayout g_dsl = VK_NULL_HANDLE;
VkPipelineLayout g_playout = VK_NULL_HANDLE;
// Each slot has its own command pool, fence, semaphore and upload ring, so the CPU can fill one
// while the GPU still reads another.
FrameInFlight g_frames[kFramesInFlight];
uint32_t g_frame_index = 0;
// A single opaque black texel, with a cube version below; both are ready for sampling once the
// first frame's commands have run.
GpuImage DummyTexture2D;
GpuImage DummyTextureCube;
// Running total of the milliseconds BeginFrame has spent waiting on fences; it is added to, not
// restarted, for each frame.
double g_gpu_wait_ms = 0;

namespace {
// Covers copies, uniforms, indices and vertices. The overflow buffers use the same flags, so a
// caller can treat a slice alike wherever it came from.
constexpr VkBufferUsageFlags kRingUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
// Coherent memory makes CPU writes visible to the GPU without explicit flushes, and no code here
// flushes.
constexpr VkMemoryPropertyFlags kHostMemory = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Atomic because the layer calls back on whichever thread made the Vulkan call.
std::atomic<uint32_t> validation_errors{0};
VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;

// With the validation layer on, its reports go to the log; errors are also counted.
VKAPI_ATTR VkBool32 VKAPI_CALL ValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT type,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // Only the validation layer's own findings count; the loader's general messages
    // (for one, that it cannot name the executable once the main thread has ended) are logged.
    if (!(type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)) {
        LogLine("vulkan: %s", data->pMessage);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        validation_errors.fetch_add(1);
        LogLine("vulkan: validation error: %s", data->pMessage);
    } else {
        LogLine("vulkan: validation: %s", data->pMessage);
    }
    // VK_FALSE lets the reported call carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

// Built once and used twice by CreateInstance: chained to the instance creation and for the
// lasting messenger. Informational and verbose messages are not requested.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo() {
    auto mi = VkStruct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = ValidationMessage;
    return mi;
}

void CreateInstance(SDL_Window* window) {
    // Only the presence of the variable counts, so setting it to 0 also turns validation on.
    bool validation = std::getenv("TW_VK_VALIDATION") != nullptr;
    auto app = VkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Tarnwick";
    app.apiVersion = VK_API_VERSION_1_3;
    std::vector<const char*> extensions = WindowSurfaceExtensions(window);
    const char* layer = "VK_LAYER_KHRONOS_validation";
    // Declared outside the condition because ici keeps pointers to it and to layer until
    // vkCreateInstance has returned.
    VkDebugUtilsMessengerCreateInfoEXT mi = MessengerInfo();
    auto ici = VkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    if (validation) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        ici.enabledLayerCount = 1;
        ici.ppEnabledLayerNames = &layer;
        ici.pNext = &mi;  // also reports problems of instance creation itself
    }
    ici.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    VK_CHECK(vkCreateInstance(&ici, nullptr, &g_inst));
    if (validation) {
        // This is an extension function, so it has to be looked up by name on the instance. If the
        // lookup gives null the program goes on without the lasting messenger.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(g_inst, "vkCreateDebugUtilsMessengerEXT"));
        if (create) VK_CHECK(create(g_inst, &mi, nullptr, &debug_messenger));
    }
}

// Collects the device types in enumeration order, so the index ChooseDeviceIndex returns also
// selects the handle.
void ChoosePhysicalDevice() {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(g_inst, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count) vkEnumeratePhysicalDevices(g_inst, &count, devices.data());
    // The second call writes the number of handles it really returned, which can be smaller than
    // the first count.
    devices.resize(count);
    std::vector<VkPhysicalDeviceType> types;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        types.push_back(p.deviceType);
    }
    int chosen = ChooseDeviceIndex(types);
    if (chosen < 0) FatalError("no Vulkan device");
    g_pdev = devices[chosen];
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(g_pdev, &props);
    LogLine("vulkan: %s", props.deviceName);
    vkGetPhysicalDeviceMemoryProperties(g_pdev, &g_mem_props);
}

// Takes the first family that can both draw and present to g_surface, so the surface must exist by
// now. With a transfer-only family 0 and a graphics and present family 1, the result is 1. Using
// one family for both jobs means that images need no ownership transfers between queues.
void ChooseQueueFamily() {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(g_pdev, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    if (count) vkGetPhysicalDeviceQueueFamilyProperties(g_pdev, &count, families.data());
    g_queue_family = 0xFFFFFFFF;
    for (uint32_t i = 0; i < count; ++i) {
        VkBool32 present = VK_FALSE;
        if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
        // A failed query counts as no support, so the search moves on to the next family.
        if (vkGetPhysicalDeviceSurfaceSupportKHR(g_pdev, i, g_surface, &present) != VK_SUCCESS || !present) continue;
        g_queue_family = i;
        break;
    }
    if (g_queue_family == 0xFFFFFFFF) FatalError("no Vulkan queue with graphics and present");
}

void CreateDevice() {
    float priority = 1.0f;
    auto qi = VkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qi.queueFamilyIndex = g_queue_family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    const char* extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    // TransitionImage depends on synchronization2 for vkCmdPipelineBarrier2. Device creation fails
    // on hardware that lacks any of the features requested here.
    auto f13 = VkStruct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    f13.synchronization2 = VK_TRUE;
    f13.dynamicRendering = VK_TRUE;
    auto features = VkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features.pNext = &f13;
    features.features.fillModeNonSolid = VK_TRUE;
    features.features.samplerAnisotropy = VK_TRUE;
    auto dci = VkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // The features travel in the pNext chain, and pEnabledFeatures must then stay null.
    dci.pNext = &features;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qi;
    dci.enabledExtensionCount = 2;
    dci.ppEnabledExtensionNames = extensions;
    VK_CHECK(vkCreateDevice(g_pdev, &dci, nullptr, &g_dev));
    vkGetDeviceQueue(g_dev, g_queue_family, 0, &g_queue);
    // Fetched from the device, since the extension's function has to be loaded by name.
    g_push_descriptor_set =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(g_dev, "vkCmdPushDescriptorSetKHR"));
}

// One descriptor set serves every pipeline using this layout: binding 0 is a uniform buffer for
// both shader stages, bindings 1 to 8 are textures with samplers for the fragment stage. Shaders
// must declare the same numbers.
void CreateLayouts() {
    VkDescriptorSetLayoutBinding bindings[9]{};
    for (uint32_t i = 0; i < 9; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorCount = 1;
        bindings[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[i].stageFlags =
            i == 0 ? VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    auto dl = VkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // Push descriptors are written directly into the command buffer, so no descriptor pool or
    // allocated sets are needed.
    dl.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    dl.bindingCount = 9;
    dl.pBindings = bindings;
    VK_CHECK(vkCreateDescriptorSetLayout(g_dev, &dl, nullptr, &g_dsl));
    auto pl = VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &g_dsl;
    VK_CHECK(vkCreatePipelineLayout(g_dev, &pl, nullptr, &g_playout));
}

void CreateFrames() {
    for (FrameInFlight& f : g_frames) {
        auto pci = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        // The pool is created without the flag for resetting single command buffers; BeginFrame
        // therefore resets the whole pool.
        pci.queueFamilyIndex = g_queue_family;
        VK_CHECK(vkCreateCommandPool(g_dev, &pci, nullptr, &f.pool));
        auto cai = VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        cai.commandPool = f.pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        VK_CHECK(vkAllocateCommandBuffers(g_dev, &cai, &f.cmd));
        auto fci = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // Created signalled because BeginFrame waits before a slot has ever been submitted; an
        // unsignalled fence would block the first wait forever.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        VK_CHECK(vkCreateFence(g_dev, &fci, nullptr, &f.fence));
        auto si = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VK_CHECK(vkCreateSemaphore(g_dev, &si, nullptr, &f.acquired));
        auto bci = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        bci.size = RING_SIZE;
        bci.usage = kRingUsage;
        bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VK_CHECK(vkCreateBuffer(g_dev, &bci, nullptr, &f.ring));
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(g_dev, f.ring, &req);
        // req.size may exceed the buffer size, so the allocation follows the requirements and not
        // RING_SIZE.
        f.ring_mem = AllocateDeviceMemory(req.size, req.memoryTypeBits, kHostMemory);
        VK_CHECK(vkBindBufferMemory(g_dev, f.ring, f.ring_mem, 0));
        // The ring stays mapped for good, and AllocateUpload writes through this pointer without
        // mapping again.
        VK_CHECK(vkMapMemory(g_dev, f.ring_mem, 0, RING_SIZE, 0, (void**)&f.ring_ptr));
    }
}

// Records its uploads into the current command buffer, which is why InitVulkan begins a frame
// first.
void CreateDummyTextures() {
    ImageLevels flat;
    flat.width = flat.height = 1;
    flat.level_count = 1;
    flat.levels.push_back(ImageLevel{0, 0, 1, 1, {0xFF000000u}});
    CreateGpuImage(DummyTexture2D, VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, false);
    UploadImageLevels(DummyTexture2D, flat);
    // Reuses the 1 x 1 header and replaces the level list with six entries, one per array layer of
    // the cube.
    ImageLevels cube = flat;
    cube.levels.clear();
    for (uint32_t face = 0; face < 6; ++face) cube.levels.push_back(ImageLevel{0, face, 1, 1, {0xFF000000u}});
    CreateGpuImage(DummyTextureCube, VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 6,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, true);
    UploadImageLevels(DummyTextureCube, cube);
}
}  // namespace

void VulkanCallFailed(const char* call_text, VkResult result) { FatalError("%s failed: %d", call_text, result); }

uint32_t VulkanValidationErrorCount() { return validation_errors.load(); }

// Prefers a discrete GPU, then an integrated one, then whatever comes first. Among several
// discrete GPUs the last wins, among integrated ones the first: integrated, discrete, discrete
// gives 2. An empty list gives -1, which the caller turns into a fatal error.
int ChooseDeviceIndex(const std::vector<VkPhysicalDeviceType>& types) {
    int discrete = -1, integrated = -1;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) discrete = static_cast<int>(i);
        if (types[i] == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU && integrated < 0) integrated = static_cast<int>(i);
    }
    if (discrete >= 0) return discrete;
    if (integrated >= 0) return integrated;
    return types.empty() ? -1 : 0;
}

// Nanoseconds of the steady clock, which does not jump when the system time is changed. Only
// differences between two readings mean anything.
uint64_t PerfCounterNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// start must be an earlier PerfCounterNow value, as the subtraction is unsigned. A difference of
// 2,500,000 gives 2.5.
double ElapsedMs(uint64_t start) { return static_cast<double>(PerfCounterNow() - start) / 1e6; }

// The order matters: the surface is needed to choose a queue family, the family to create the
// device, and the device for everything after it. The frame begun here is still open on return,
// with the dummy texture uploads recorded in it.
void InitVulkan() {
    SDL_Window* window = StartGameWindow();
    CreateInstance(window);
    g_surface = CreateWindowSurface(window, g_inst);
    ChoosePhysicalDevice();
    ChooseQueueFamily();
    CreateDevice();
    CreateSwapchain();
    CreateLayouts();
    CreateFrames();
    CreateShaderCompiler();
    LoadShaderCaches();
    BeginFrame();
    CreateDummyTextures();
}

void BeginFrame() {
    FrameInFlight& f = g_frames[g_frame_index];
    uint64_t start = PerfCounterNow();
    // Until this fence is signalled the GPU may still be reading the slot's ring, overflow buffers
    // and commands, so everything below has to come after the wait.
    VK_CHECK(vkWaitForFences(g_dev, 1, &f.fence, VK_TRUE, UINT64_MAX));
    g_gpu_wait_ms += ElapsedMs(start);
    // Reset only after the wait; the slot's next submission has to signal it again, or the
    // following BeginFrame on this slot would not return.
    VK_CHECK(vkResetFences(g_dev, 1, &f.fence));
    // Freeing the memory also ends its mapping, so no unmap is needed.
    for (const OverflowBuffer& b : f.overflow) {
        vkDestroyBuffer(g_dev, b.buffer, nullptr);
        vkFreeMemory(g_dev, b.memory, nullptr);
    }
    f.overflow.clear();
    // Starts the ring over; slices handed out in this slot's previous frame are invalid from here
    // on.
    f.fill = 0;
    VK_CHECK(vkResetCommandPool(g_dev, f.pool, 0));
    auto bi = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VK_CHECK(vkBeginCommandBuffer(f.cmd, &bi));
}

VkCommandBuffer CurrentCommandBuffer() { return g_frames[g_frame_index].cmd; }

// Hands out upload memory that lasts until this slot is begun again. With a null source nothing is
// copied and the caller fills slice.ptr itself, before the commands are submitted.
void AllocateUpload(UploadSlice& slice, const void* source, VkDeviceSize size, VkDeviceSize alignment) {
    FrameInFlight& f = g_frames[g_frame_index];
    // Rounds up to the alignment, which must be a power of two: fill 100 with alignment 16 gives
    // 112.
    VkDeviceSize aligned = (f.fill + alignment - 1) & ~(alignment - 1);
    // The first test keeps the unsigned subtraction from wrapping, and comparing size with what is
    // left avoids a sum that could overflow.
    if (aligned <= RING_SIZE && size <= RING_SIZE - aligned) {
        f.fill = aligned + size;
        if (source) std::memcpy(f.ring_ptr + aligned, source, size);
        slice = {f.ring, aligned, f.ring_ptr + aligned};
        return;
    }
    // Does not fit in the rest of the ring: a buffer of its own, freed with the frame.
    uint8_t* p;
    // fill stays as it was, so later, smaller requests can still use the rest of the ring.
    OverflowBuffer b = CreateHostBuffer(size, kRingUsage, &p);
    if (source) std::memcpy(p, source, size);
    f.overflow.push_back(b);
    slice = {b.buffer, 0, p};
}

// Returns a buffer with its own memory, already mapped at mapped. The caller owns both handles and
// must destroy them once the GPU is done; AllocateUpload does so by handing them to the frame.
OverflowBuffer CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, uint8_t** mapped) {
    auto bci = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = size;
    bci.usage = usage;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b;
    VK_CHECK(vkCreateBuffer(g_dev, &bci, nullptr, &b));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g_dev, b, &req);
    VkDeviceMemory m = AllocateDeviceMemory(req.size, req.memoryTypeBits, kHostMemory);
    VK_CHECK(vkBindBufferMemory(g_dev, b, m, 0));
    void* p = nullptr;
    VK_CHECK(vkMapMemory(g_dev, m, 0, size, 0, &p));
    *mapped = static_cast<uint8_t*>(p);
    return {b, m};
}

// Bit i of type_bits says whether the resource accepts memory type i. The first accepted type
// having all wanted flags is taken, and extra flags do not matter. With type_bits 110 type 0 is
// skipped even if its flags fit.
uint32_t FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags wanted) {
    for (uint32_t i = 0; i < g_mem_props.memoryTypeCount; ++i)
        if ((type_bits >> i & 1) && (g_mem_props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    FatalError("no Vulkan memory type %X", wanted);
}

// Makes a separate allocation for every call, bound by the callers at offset 0. Whoever receives
// the memory has to free it.
VkDeviceMemory AllocateDeviceMemory(VkDeviceSize size, uint32_t type_bits, VkMemoryPropertyFlags wanted) {
    auto ai = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = size;
    ai.memoryTypeIndex = FindMemoryType(type_bits, wanted);
    VkDeviceMemory m;
    VK_CHECK(vkAllocateMemory(g_dev, &ai, nullptr, &m));
    return m;
}

// Creates image, memory and views, overwriting the handles in im without releasing them, so an
// image in use must go through DestroyGpuImage first. A cube needs equal sides and six layers.
void CreateGpuImage(GpuImage& im, VkFormat format, uint32_t width, uint32_t height, uint32_t levels,
                    uint32_t layers, VkImageUsageFlags usage, bool cube) {
    im.format = format;
    im.width = width;
    im.height = height;
    im.levels = levels;
    im.layers = layers;
    im.aspect = format == VK_FORMAT_D32_SFLOAT_S8_UINT ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
    auto ci = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = levels;
    ci.arrayLayers = layers;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VK_CHECK(vkCreateImage(g_dev, &ci, nullptr, &im.img));
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g_dev, im.img, &req);
    im.mem = AllocateDeviceMemory(req.size, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VK_CHECK(vkBindImageMemory(g_dev, im.img, im.mem, 0));
    auto vi = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = im.img;
    vi.viewType = cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    // A view used for sampling may show only one of depth and stencil, so the general view takes
    // depth alone.
    vi.subresourceRange.aspectMask = (im.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? uint32_t{VK_IMAGE_ASPECT_DEPTH_BIT} : im.aspect;
    vi.subresourceRange.levelCount = levels;
    vi.subresourceRange.layerCount = layers;
    VK_CHECK(vkCreateImageView(g_dev, &vi, nullptr, &im.view));
    // Rendering needs both aspects together, hence a second view. For other formats
    // attachment_view is not set.
    if (im.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) {
        vi.subresourceRange.aspectMask = im.aspect;
        VK_CHECK(vkCreateImageView(g_dev, &vi, nullptr, &im.attachment_view));
    }
    // The tracked layout starts where the real one does, so the first transition discards the
    // undefined contents.
    im.layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

// Moves the whole image to new_layout and remembers it. If the image is already there nothing is
// recorded, so the call does not order two uses in the same layout.
void TransitionImage(GpuImage& image, VkImageLayout new_layout) {
    if (image.layout == static_cast<uint32_t>(new_layout)) return;
    auto b = VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    // Waits for all earlier work and makes its writes visible to all later work. That is broader
    // than most transitions need but holds for every pair of layouts without separate cases.
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = static_cast<VkImageLayout>(image.layout);
    b.newLayout = new_layout;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image.img;
    // All levels and layers change together, because only one layout is stored for the image.
    b.subresourceRange = {image.aspect, 0, image.levels, 0, image.layers};
    auto dep = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(CurrentCommandBuffer(), &dep);
    // Updated on recording, not on execution, so command buffers have to run in the order they
    // were recorded.
    image.layout = new_layout;
}

// fill receives room for all levels packed in list order at 4 bytes a texel, the same order
// ConvertTextureImage writes. It is called once, before this function returns, even for an empty
// list. The copy itself runs later on the GPU, from memory the frame slot keeps alive.
void UploadImageLevelsWith(GpuImage& image, const ImageLevels& levels, const std::function<void(uint32_t*)>& fill) {
    TransitionImage(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkDeviceSize total = 0;
    for (const ImageLevel& l : levels.levels) total += VkDeviceSize{l.width} * l.height * 4;
    UploadSlice slice;
    AllocateUpload(slice, nullptr, total, 16);
    fill(reinterpret_cast<uint32_t*>(slice.ptr));
    std::vector<VkBufferImageCopy> regions;
    VkDeviceSize before = 0;
    for (const ImageLevel& l : levels.levels) {
        VkBufferImageCopy r{};
        // Offsets follow the packing: levels of 4 x 4, 2 x 2 and 1 x 1 start at 0, 64 and 80. The
        // row length left at zero in r means rows without padding.
        r.bufferOffset = slice.offset + before;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l.level, l.face, 1};
        r.imageExtent = {l.width, l.height, 1};
        regions.push_back(r);
        before += VkDeviceSize{l.width} * l.height * 4;
    }
    // Vulkan does not allow a copy with no regions; the image still ends up in the layout for
    // sampling.
    if (!regions.empty())
        vkCmdCopyBufferToImage(CurrentCommandBuffer(), slice.buffer, image.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(regions.size()), regions.data());
    TransitionImage(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Each texels array must hold exactly width x height entries, or the levels after it would not
// start where the copy regions expect them.
void UploadImageLevels(GpuImage& image, const ImageLevels& levels) {
    UploadImageLevelsWith(image, levels, [&levels](uint32_t* out) {
        for (const ImageLevel& l : levels.levels) out = std::copy(l.texels.begin(), l.texels.end(), out);
    });
}

// Null handles are skipped, so an empty image can be passed. The call does not wait for the GPU,
// so no pending commands may still use the image. Views go before the image and the image before
// its memory; the final reset makes a second call do nothing.
void DestroyGpuImage(GpuImage& image) {
    if (image.view) vkDestroyImageView(g_dev, image.view, nullptr);
    if (image.attachment_view) vkDestroyImageView(g_dev, image.attachment_view, nullptr);
    if (image.img) vkDestroyImage(g_dev, image.img, nullptr);
    if (image.mem) vkFreeMemory(g_dev, image.mem, nullptr);
    image = GpuImage{};
}
