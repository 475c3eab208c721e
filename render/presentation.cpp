/*
 * Puts a finished colour target on the screen and moves on to the next frame. FlipKelvinSurface
 * passes the current colour address to PresentFrame, which ends rendering, acquires a swapchain
 * image, clears it, blits the target into it, submits and presents. Every path out of PresentFrame
 * goes through FinishFrame, which switches to the other of two frame slots and calls BeginFrame,
 * so a frame that cannot be shown is still submitted and counted. Environment switches add frame
 * dumps as BMP files and a timing report every 300 samples.
 */
#include "render/presentation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/pfifo.h"
#include "gpu/vblank.h"
#include "platform/log.h"
#include "render/game_window.h"
#include "render/render_targets.h"
#include "render/shader_cache.h"
#include "render/surfaces.h"
#include "render/swapchain.h"
#include "runtime/frame_counter.h"
#include "settings/settings.h"

namespace {
constexpr uint32_t kFpsSamples = 300;
constexpr uint32_t kStatisticsPeriod = 300;

struct PresentSettings {
    uint32_t dump_period = 0;
    bool trace_fps = false;
    std::vector<uint32_t> dump_rt;
    // A negative or non-numeric period becomes 0, which turns dumps off.
    PresentSettings() {
        if (const char* v = std::getenv("TW_DUMP_FRAMES")) dump_period = static_cast<uint32_t>(std::max(std::atoi(v), 0));
        trace_fps = std::getenv("TW_TRACE_FPS") != nullptr;
        dump_rt = ParseDumpRtList(std::getenv("TW_DUMP_RT"));
    }
};

const PresentSettings& Switches() {
    // Built on first use, so the environment is read once and later changes have no effect.
    static const PresentSettings settings;
    return settings;
}

std::vector<double> frame_samples;
uint64_t previous_present = 0;
bool have_previous_present = false;
// Totals at the last report; the sources are running sums, so the differences give the share of
// the latest samples.
double reported_vblank = 0, reported_gpu = 0, reported_idle = 0;
ShaderCacheStats stats_snapshot;

void ImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags2 src_access,
                  VkAccessFlags2 dst_access, VkPipelineStageFlags2 src_stage, VkPipelineStageFlags2 dst_stage) {
    auto b = VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    b.srcStageMask = src_stage;
    b.srcAccessMask = src_access;
    b.dstStageMask = dst_stage;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    auto dep = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(CurrentCommandBuffer(), &dep);
}

// Submits the current slot's commands with its fence. Either semaphore may be null and is then
// left out: a frame without a swapchain image neither waits nor signals, but its commands still
// run and its fence is still signalled.
void SubmitFrame(VkSemaphore wait, VkSemaphore signal) {
    FrameInFlight& f = g_frames[g_frame_index];
    // The wait covers the transfer stage because the first use of the acquired image is a clear.
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    auto si = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cmd;
    if (wait) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &wait;
        si.pWaitDstStageMask = &stage;
    }
    if (signal) {
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &signal;
    }
    VK_CHECK(vkQueueSubmit(g_queue, 1, &si, f.fence));
}

void EndCommandBuffer() { VK_CHECK(vkEndCommandBuffer(g_frames[g_frame_index].cmd)); }

// Uses find so that an unknown address adds no empty entry; an entry without an image counts as
// missing too.
GpuImage* ColorTargetAt(uint32_t address) {
    auto it = g_color_targets.find(address);
    return it != g_color_targets.end() && it->second.img ? &it->second : nullptr;
}

void LogStatisticsIfChanged() {
    const ShaderCacheStats& s = g_shader_stats;
    const ShaderCacheStats& o = stats_snapshot;
    if (s.shaders_compiled == o.shaders_compiled && s.shaders_from_disk == o.shaders_from_disk &&
        s.pipelines_created == o.pipelines_created)
        return;
    LogLine("shader cache: %u compiled (%.0f ms), %u from disk; %u pipelines created (%.0f ms)", s.shaders_compiled,
            s.compile_ms, s.shaders_from_disk, s.pipelines_created, s.pipeline_ms);
    stats_snapshot = s;
}

// SubmitFrame and DumpFrameBmp work on the current slot, so they must be done before the index
// flips between 0 and 1. The frame is counted before the test, so the first save and log come at
// frame 300.
void FinishFrame() {
    g_frame_index ^= 1;
    CountPresentedFrame();
    if (GetFrameNumber() % kStatisticsPeriod == 0) {
        SavePipelineCache();
        LogStatisticsIfChanged();
    }
    BeginFrame();
}
}  // namespace

// Reads hexadecimal addresses split by commas and skips empty items: "3C0000,,400000" gives two
// entries, while "10,z,20" gives only 0x10. A null text gives an empty list.
std::vector<uint32_t> ParseDumpRtList(const char* text) {
    std::vector<uint32_t> list;
    if (!text) return list;
    const char* p = text;
    while (*p) {
        if (*p == ',') {
            ++p;
            continue;
        }
        char* end;
        unsigned long value = std::strtoul(p, &end, 16);
        if (end == p) break;  // neither a number nor a comma: the list ends
        list.push_back(static_cast<uint32_t>(value));
        p = end;
    }
    return list;
}

// Fits the source into the swapchain, centred and with its aspect kept. 640x480 into 1920x1080 has
// the scale min(3, 2.25) = 2.25, so it becomes 1440x1080 at x 240, y 0. Stretching or an empty
// source fills the whole swapchain. Sizes are truncated and may reach 0, which PresentFrame checks
// before the blit.
PresentRect ComputePresentRect(uint32_t width, uint32_t height, uint32_t swapchain_width, uint32_t swapchain_height,
                               bool stretch) {
    if (stretch || width == 0 || height == 0) return {0, 0, swapchain_width, swapchain_height};
    float s = std::min(static_cast<float>(swapchain_width) / static_cast<float>(width),
                       static_cast<float>(swapchain_height) / static_cast<float>(height));
    PresentRect r;
    r.width = static_cast<uint32_t>(static_cast<float>(width) * s);
    r.height = static_cast<uint32_t>(static_cast<float>(height) * s);
    r.x = (static_cast<int32_t>(swapchain_width) - static_cast<int32_t>(r.width)) / 2;
    r.y = (static_cast<int32_t>(swapchain_height) - static_cast<int32_t>(r.height)) / 2;
    return r;
}

void FlipKelvinSurface() {
    SurfaceInfo info;
    GetSurfaceInfo(info);
    PresentFrame(info.color_address);
}

void PresentFrame(uint32_t address) {
    const PresentSettings& sw = Switches();
    if (sw.trace_fps) UpdateFpsStats();
    // The barriers, clear and blit below are not allowed inside dynamic rendering.
    EndRenderingIfActive();
    GpuImage* target = ColorTargetAt(address);
    // The exchange reads and clears in one step, so a resize that arrives during CreateSwapchain
    // is kept for the next frame.
    if (SwapchainRecreateFlag.exchange(false)) CreateSwapchain();

    FrameInFlight& f = g_frames[g_frame_index];
    // Without a swapchain the guest's rendering is still submitted, so later frames find their
    // targets drawn.
    if (!g_swapchain) {
        EndCommandBuffer();
        SubmitFrame(VK_NULL_HANDLE, VK_NULL_HANDLE);
        FinishFrame();
        return;
    }
    uint32_t image_index = 0;
    VkResult acquired = vkAcquireNextImageKHR(g_dev, g_swapchain, UINT64_MAX, f.acquired, VK_NULL_HANDLE, &image_index);
    // A suboptimal image is still acquired and its semaphore will be signalled, so it must be
    // used; any other failure gives no image and no signal to wait for.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
        // Out of date (or lost): this frame's commands still run, nothing is shown.
        if (acquired != VK_ERROR_OUT_OF_DATE_KHR) LogLine("vulkan: vkAcquireNextImageKHR failed: %d", acquired);
        SwapchainRecreateFlag.store(true);
        EndCommandBuffer();
        SubmitFrame(VK_NULL_HANDLE, VK_NULL_HANDLE);
        FinishFrame();
        return;
    }
    VkCommandBuffer cmd = CurrentCommandBuffer();
    VkImage swap_image = g_swapchain_images[image_index];
    // UNDEFINED drops the old contents; the clear then paints the bars around the picture black,
    // or the whole image if there is no target.
    ImageBarrier(swap_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_NONE,
                 VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT);
    VkClearColorValue black{};
    VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, swap_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &whole);

    uint32_t source_width = 0, source_height = 0;
    if (target) {
        TransitionImage(*target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        source_width = target->width;
        source_height = target->height;
        uint32_t bound_address, bound_width, bound_height;
        // Images only grow: show the part the bound surface covers.
        if (BoundColorAddress(&bound_address) && bound_address == address) {
            BoundSurfaceSize(&bound_width, &bound_height);
            if (bound_width) source_width = std::min(bound_width, target->width);
            if (bound_height) source_height = std::min(bound_height, target->height);
        }
        const Settings& settings = GetSettings();
        PresentRect r = ComputePresentRect(source_width, source_height, g_swapchain_extent.width,
                                           g_swapchain_extent.height, settings.aspect == 1);
        if (r.width && r.height) {
            VkImageBlit blit{};
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            blit.srcOffsets[1] = {static_cast<int32_t>(source_width), static_cast<int32_t>(source_height), 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            blit.dstOffsets[0] = {r.x, r.y, 0};
            blit.dstOffsets[1] = {r.x + static_cast<int32_t>(r.width), r.y + static_cast<int32_t>(r.height), 1};
            vkCmdBlitImage(cmd, target->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, swap_image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                           settings.smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
        }
    }
    // Other targets to be dumped are made ready for copying in this same command buffer, as
    // DumpFrameBmp makes no layout change itself.
    bool dump = sw.dump_period != 0 && target && GetFrameNumber() % sw.dump_period == 0;
    if (dump)
        for (uint32_t rt : sw.dump_rt)
            if (GpuImage* other = ColorTargetAt(rt); other && other != target)
                TransitionImage(*other, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);

    ImageBarrier(swap_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT);
    EndCommandBuffer();
    // Chosen by image, not by frame slot: presentation may still hold a semaphore until its image
    // is acquired again.
    VkSemaphore finished = g_render_finished[image_index];
    SubmitFrame(f.acquired, finished);

    auto pi = VkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &finished;
    pi.swapchainCount = 1;
    pi.pSwapchains = &g_swapchain;
    pi.pImageIndices = &image_index;
    VkResult presented = vkQueuePresentKHR(g_queue, &pi);
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) SwapchainRecreateFlag.store(true);

    // Comes after the submit, because the copy needs the finished picture, and before FinishFrame,
    // because the frame number and slot must still be this frame's.
    if (dump) {
        vkQueueWaitIdle(g_queue);
        DumpFrameBmp(*target, source_width, source_height, 0);
        for (uint32_t rt : sw.dump_rt)
            if (GpuImage* other = ColorTargetAt(rt); other && other != target)
                DumpFrameBmp(*other, other->width, other->height, rt);
    }
    FinishFrame();
}

// The first call only sets the start time, so 300 samples need 301 calls.
void UpdateFpsStats() {
    uint64_t now = PerfCounterNow();
    if (have_previous_present) frame_samples.push_back(static_cast<double>(now - previous_present) / 1e6);
    previous_present = now;
    have_previous_present = true;
    if (frame_samples.size() < kFpsSamples) return;
    std::vector<double> sorted = frame_samples;
    std::sort(sorted.begin(), sorted.end());
    size_t n = sorted.size();
    double sum = 0;
    uint32_t slow = 0;
    for (double s : sorted) {
        sum += s;
        slow += s > 25.0;
    }
    double vblank = FlipStallMilliseconds(), gpu = g_gpu_wait_ms, idle = PfifoIdleMilliseconds();
    // With 300 samples the percentiles are entries 150, 270 and 297 of the sorted list, and a sum
    // of 5000 ms gives 60.0 fps.
    LogLine("fps: %.1f, frame ms p50 %.1f p90 %.1f p99 %.1f max %.1f, %u over 25 ms; per frame: vblank wait %.1f ms, "
            "gpu wait %.1f ms, waiting for the game %.1f ms",
            1000.0 * n / sum, sorted[n / 2], sorted[9 * n / 10], sorted[99 * n / 100], sorted.back(), slow,
            (vblank - reported_vblank) / n, (gpu - reported_gpu) / n, (idle - reported_idle) / n);
    reported_vblank = vblank;
    reported_gpu = gpu;
    reported_idle = idle;
    frame_samples.clear();
}

// Writes a 54-byte header (14 for the file, 40 for the picture) and then the pixels unchanged; BMP
// reads them as blue, green, red, unused. Four bytes per pixel need no row padding. 640x480 gives
// 1,228,800 bytes of pixels and a file of 1,228,854. data_bytes is 32 bits wide, so the size must
// stay below 4 GiB. Fields not set stay 0, which means uncompressed.
std::vector<uint8_t> BmpFileBytes(const uint8_t* pixels, uint32_t width, uint32_t height) {
    uint32_t data_bytes = width * height * 4;
    std::vector<uint8_t> file(54 + size_t{data_bytes});
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, data_bytes + 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // negative: rows run top-down
    put16(26, 1);
    put16(28, 32);
    if (data_bytes) std::memcpy(&file[54], pixels, data_bytes);
    return file;
}

// Expects the image in TRANSFER_SRC_OPTIMAL, with 4 bytes per pixel and at least the given size.
// Address 0 stands for the presented picture, saved as frames/00300.bmp; another target adds its
// address, as in frames/00300_003C0000.bmp.
void DumpFrameBmp(GpuImage& image, uint32_t width, uint32_t height, uint32_t address) {
    if (width == 0 || height == 0) return;
    FrameInFlight& f = g_frames[g_frame_index];
    auto bci = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = VkDeviceSize{width} * height * 4;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buf;
    VK_CHECK(vkCreateBuffer(g_dev, &bci, nullptr, &buf));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g_dev, buf, &req);
    VkDeviceMemory mem = AllocateDeviceMemory(
        req.size, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VK_CHECK(vkBindBufferMemory(g_dev, buf, mem, 0));
    auto cai = VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cai.commandPool = f.pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer cb;
    VK_CHECK(vkAllocateCommandBuffers(g_dev, &cai, &cb));
    auto bi = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    VK_CHECK(vkBeginCommandBuffer(cb, &bi));
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cb, image.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &r);
    VK_CHECK(vkEndCommandBuffer(cb));
    auto si = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    VK_CHECK(vkQueueSubmit(g_queue, 1, &si, VK_NULL_HANDLE));
    // The idle wait stands in for a fence: the buffer is read, and the command buffer freed, only
    // once the copy is done.
    vkQueueWaitIdle(g_queue);
    uint8_t* px;
    VK_CHECK(vkMapMemory(g_dev, mem, 0, bci.size, 0, (void**)&px));

    // The result is ignored because the directory may exist already; if it cannot be made, fopen
    // fails and the picture is skipped.
    mkdir("frames", 0777);
    char name[64];
    if (address == 0)
        std::snprintf(name, sizeof name, "frames/%05u.bmp", GetFrameNumber());
    else
        std::snprintf(name, sizeof name, "frames/%05u_%08X.bmp", GetFrameNumber(), address);
    if (FILE* file = std::fopen(name, "wb")) {
        std::vector<uint8_t> bytes = BmpFileBytes(px, width, height);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    // Freed here rather than left in the pool: a pool reset does not free it.
    vkFreeCommandBuffers(g_dev, f.pool, 1, &cb);
    vkDestroyBuffer(g_dev, buf, nullptr);
    // Freeing the memory also unmaps it.
    vkFreeMemory(g_dev, mem, nullptr);
}
