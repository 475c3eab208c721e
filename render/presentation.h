// Presentation at the flip: the colour render target at the flipped surface
// address is scaled into a swapchain image (letterboxed unless the settings ask
// for Stretch), the frame is submitted and presented, the frame counter advances
// and the next frame begins. Also the frame-time report (TW_TRACE_FPS), the
// shader-cache statistics line and BMP dumps of frames and render targets
// (TW_DUMP_FRAMES, TW_DUMP_RT). GPU thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "render/vulkan_device.h"

void PresentFrame(uint32_t surface_address);
// The flip hook: presents the colour surface of the surface methods in force.
void FlipKelvinSurface();

// Where a W x H picture lands in a swapchain of the given size.
struct PresentRect {
    int32_t x, y;
    uint32_t width, height;
};
PresentRect ComputePresentRect(uint32_t width, uint32_t height, uint32_t swapchain_width,
                               uint32_t swapchain_height, bool stretch);

// One frame-time sample; every 300 samples the "fps:" report.
void UpdateFpsStats();
// Writes a colour image in TRANSFER_SRC_OPTIMAL layout to "frames/%05u.bmp"
// (address 0) or "frames/%05u_%08X.bmp".
void DumpFrameBmp(GpuImage& image, uint32_t width, uint32_t height, uint32_t address);
// The BMP file bytes of width x height B, G, R, A pixels, rows top to bottom.
std::vector<uint8_t> BmpFileBytes(const uint8_t* pixels, uint32_t width, uint32_t height);
// TW_DUMP_RT: hexadecimal addresses separated by commas.
std::vector<uint32_t> ParseDumpRtList(const char* text);
