// The one seam between the GPU emulation and the renderer with draw assembly.
// The GPU thread calls these hooks; every hook left null is skipped, so the FIFO
// and the 3D-class state run without any renderer (tests, benchmarks).
// Install the hooks before StartNv2a: the GPU thread reads them without a lock.
#pragma once
#include <cstdint>

struct GpuRendererHooks {
    // Brings up the Vulkan device and the window; on the GPU thread, before its first pushbuffer.
    void (*init_vulkan)() = nullptr;
    // Draw assembly at BEGIN_END(0): reads the open primitive and the method
    // shadow from KelvinState and records the draw. Called only once the GPU is ready.
    void (*draw_primitives)() = nullptr;
    // Clear surface (method 0x1D94) with its flags. Called only once the GPU is ready.
    void (*clear_surface)(uint32_t flags) = nullptr;
    // Flip (method 0x12C): present the current colour surface. Called only once the GPU is ready.
    void (*flip)() = nullptr;
    // A method of the transfer classes 0x39 (memory copy), 0x62 (2D surfaces) and 0x9F (image blit).
    void (*transfer_method)(uint32_t object_class, uint32_t method, uint32_t data) = nullptr;
};

void SetGpuRendererHooks(const GpuRendererHooks& hooks);
const GpuRendererHooks& GetGpuRendererHooks();
