// A renderer run in a child process, in the working folder the test chose:
//   caches  brings the device up, makes the test shaders and pipeline, saves the
//           pipeline cache and prints the cache counters;
//   close   brings the device and window up, then closes the window.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "render/game_window.h"
#include "render/shader_cache.h"
#include "render/vulkan_device.h"
#include "render_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    InitVulkan();
    if (std::strcmp(argv[1], "caches") == 0) {
        SamplingPipeline();
        SavePipelineCache();
        std::printf("compiled=%u from_disk=%u validation_errors=%u\n", g_shader_stats.shaders_compiled,
                    g_shader_stats.shaders_from_disk, VulkanValidationErrorCount());
        ExitProcessNow(0);
    }
    if (std::strcmp(argv[1], "close") == 0) {
        std::printf("validation_errors=%u\n", VulkanValidationErrorCount());
        std::fflush(stdout);
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = SDL_GetWindowID(GameWindow());
        SDL_PushEvent(&e);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 5;  // the window's close did not end the process
    }
    return 2;
}
