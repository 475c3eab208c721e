// The main road of a frame: guest pushbuffers kicked through the register window
// clear a surface, draw a textured triangle with a vertex program and a lit
// triangle with a combiner set-up, and flip; the dumped frames must match the
// reviewed images, with no validation message. TW_UPDATE_EXPECTED=1 rewrites them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_test_support.h"
#include "gpu/pfifo.h"
#include "program/startup.h"
#include "render/vulkan_device.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

using namespace gpu_test;

namespace draws_test {

// The surfaces here are tiny: one rasteriser thread per test process keeps the
// parallel suite's timing tests from starving.
const int kOneRasteriserThread = setenv("LP_NUM_THREADS", "1", 0);

void StartGpuWithRenderer(const std::string& tag, Pushbuffer& push, const char* dump_frames, bool validation) {
    std::string folder = MakeTempFolder(tag);
    if (chdir(folder.c_str()) != 0) std::abort();
    WriteFileBytes("tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    if (validation)
        setenv("TW_VK_VALIDATION", "1", 1);
    else
        unsetenv("TW_VK_VALIDATION");
    setenv("TW_DUMP_FRAMES", dump_frames, 1);
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    InstallRendererHooks();
    StartNv2a();
    SetUpInstanceMemoryWithAllMemoryDma();
    push.Bind(0, kKelvinHandle);
    BindAllMemoryDma(push);
}

void BindAllMemoryDma(Pushbuffer& push) {
    for (uint32_t method : {0x184u, 0x188u, 0x194u, 0x198u, 0x19Cu, 0x1A0u}) push.Kelvin(method, {kAllMemoryDmaHandle});
}

void SetSurface(Pushbuffer& push, uint32_t width, uint32_t height, uint32_t color, uint32_t zeta) {
    push.Kelvin(0x200, {width << 16, height << 16, 0x28, (width * 4) << 16 | (width * 4), color, zeta});
    push.Kelvin(0x2C0, {(width - 1) << 16});
    push.Kelvin(0x2E0, {(height - 1) << 16});
}

}  // namespace draws_test

namespace TW_TEST_FILE_ID {

using namespace draws_test;

constexpr uint32_t kColor = 0x02000000;
constexpr uint32_t kZeta = 0x02400000;
constexpr uint32_t kVertices = 0x02800000;
constexpr uint32_t kLitVertices = 0x02810000;
constexpr uint32_t kTexture = 0x02900000;

void WriteFloats(uint32_t physical, std::initializer_list<float> values) {
    for (float v : values) {
        WriteGuestU32(kPhysicalBase + physical, F(v));
        physical += 4;
    }
}

void ProgramMov(Pushbuffer& push, uint32_t input, uint32_t output, bool final) {
    std::array<uint32_t, 4> w = ProgramMovWords(input, output, final);
    push.Kelvin(0xB00, {w[0], w[1], w[2], w[3]});
}

void ClearTo(Pushbuffer& push, uint32_t width, uint32_t height, uint32_t color) {
    push.Kelvin(0x1D8C, {0xFFFFFF00, color});
    push.Kelvin(0x1D98, {(width - 1) << 16, (height - 1) << 16});
    push.Kelvin(0x1D94, {0xF3});
}

void ResetArrays(Pushbuffer& push) {
    for (uint32_t i = 0; i < 16; ++i) push.Kelvin(0x1760 + 4 * i, {0x02});  // float, size 0: absent
}

// Frame 0 on a 64 x 48 surface: clear, a textured vertex-program triangle above,
// a fixed-function lit triangle through one combiner stage below.
void BuildFirstFrame(Pushbuffer& push) {
    SetSurface(push, 64, 48, kColor, kZeta);
    push.Kelvin(0x308, {0});            // no culling
    push.Kelvin(0x30C, {0});            // no depth test
    push.Kelvin(0x304, {0});            // no blending
    push.Kelvin(0x358, {0x01010101});  // write all channels
    ClearTo(push, 64, 48, 0xFF203040);

    // Textured triangle: position float4, diffuse colour, texture coordinate float2.
    const float pos[3][2] = {{8, 2}, {56, 2}, {32, 26}};
    const float uv[3][2] = {{0, 0}, {8, 0}, {4, 8}};
    for (uint32_t v = 0; v < 3; ++v) {
        uint32_t at = kVertices + 28 * v;
        WriteFloats(at, {pos[v][0], pos[v][1], 0.0f, 1.0f});
        WriteGuestU32(kPhysicalBase + at + 16, 0xFFFFFFFF);
        WriteFloats(at + 20, {uv[v][0], uv[v][1]});
    }
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            WriteGuestU32(kPhysicalBase + kTexture + 32 * y + 4 * x,
                          ((x / 2 + y / 2) & 1) ? 0xFFFFFF00 : 0xFFFF0000);
    ResetArrays(push);
    push.Kelvin(0x1760 + 4 * 0, {(28u << 8) | (4 << 4) | 2});
    push.Kelvin(0x1760 + 4 * 3, {(28u << 8) | (4 << 4) | 0});
    push.Kelvin(0x1760 + 4 * 9, {(28u << 8) | (2 << 4) | 2});
    push.Kelvin(0x1720 + 4 * 0, {kVertices});
    push.Kelvin(0x1720 + 4 * 3, {kVertices + 16});
    push.Kelvin(0x1720 + 4 * 9, {kVertices + 20});
    push.Kelvin(0x1B00, {kTexture, 0x00011201, 0x00030303, 0x40000000, 32u << 16, 0x01010000, 0, (8u << 16) | 8});
    push.Kelvin(0x1E70, {1});  // stage 0: 2D texture
    push.Kelvin(0x1E94, {2});  // vertex program
    push.Kelvin(0x1E9C, {0});
    ProgramMov(push, 0, 0, false);  // oPos = v0
    ProgramMov(push, 3, 3, false);  // oD0 = v3
    ProgramMov(push, 9, 9, true);   // oT0 = v9
    push.Kelvin(0x1EA0, {0});
    // Combiner: r0 = texture 0 * diffuse in colour and alpha, final output r0.
    push.Kelvin(0x1E60, {1});
    push.Kelvin(0xAC0, {0x08040000});
    push.Kelvin(0x1E40, {0xC0});
    push.Kelvin(0x260, {0x18140000});
    push.Kelvin(0xAA0, {0xC0});
    push.Kelvin(0x288, {0x0000000C, 0x00000C00});
    push.Kelvin(0x17FC, {5});
    push.Kelvin(0x1810, {2u << 24});  // vertices 0-2
    push.Kelvin(0x17FC, {0});

    // Lit triangle: position float3 and normal float3, composite to a 64 x 48 window.
    const float lit[3][2] = {{-0.8f, 0.2f}, {0.8f, 0.2f}, {0.0f, 0.95f}};
    for (uint32_t v = 0; v < 3; ++v) WriteFloats(kLitVertices + 24 * v, {lit[v][0], lit[v][1], 0, 0, 0, 1});
    ResetArrays(push);
    push.Kelvin(0x1760 + 4 * 0, {(24u << 8) | (3 << 4) | 2});
    push.Kelvin(0x1760 + 4 * 2, {(24u << 8) | (3 << 4) | 2});
    push.Kelvin(0x1720 + 4 * 0, {kLitVertices});
    push.Kelvin(0x1720 + 4 * 2, {kLitVertices + 12});
    push.Kelvin(0x1B0C, {0});
    push.Kelvin(0x1E70, {0});
    push.Kelvin(0x1E94, {0});  // fixed function
    push.Kelvin(0x680, {F(32), 0, 0, F(32), 0, F(24), 0, F(24), 0, 0, 0, 0, 0, 0, 0, F(1)});
    const std::initializer_list<uint32_t> identity = {F(1), 0, 0, 0, 0, F(1), 0, 0, 0, 0, F(1), 0, 0, 0, 0, F(1)};
    push.Kelvin(0x480, identity);               // model-view
    push.Kelvin(0x580, identity);               // its inverse, for normals
    push.Kelvin(0x314, {1});                    // lighting
    push.Kelvin(0x3BC, {1});                    // light 0 infinite
    push.Kelvin(0x298, {0});                    // every colour term from the material
    push.Kelvin(0x3B4, {F(1)});                 // material alpha
    push.Kelvin(0xA10, {F(0.2f), 0, 0});        // scene ambient
    push.Kelvin(0x100C, {0, F(0.6f), F(0.9f)});  // light 0 diffuse
    push.Kelvin(0x1034, {0, 0, F(1)});           // direction towards light 0
    // Combiner: r0 = diffuse * factor 0.
    push.Kelvin(0xAC0, {0x04010000});
    push.Kelvin(0x260, {0x14110000});
    push.Kelvin(0xA60, {0xFF80FF80});
    push.Kelvin(0x17FC, {5});
    push.Kelvin(0x1800, {1u << 16 | 0});
    push.Kelvin(0x1808, {2});
    push.Kelvin(0x17FC, {0});
    push.Kelvin(0x12C, {0});  // flip
}

// Frame 1: a 32 x 24 surface at the same address (its image stays 64 x 48); an
// inline quad over the left half must cover the left half of the surface.
void BuildSecondFrame(Pushbuffer& push) {
    SetSurface(push, 32, 24, kColor, kZeta);
    ClearTo(push, 32, 24, 0xFF000080);
    ResetArrays(push);
    push.Kelvin(0x1760 + 4 * 0, {(4 << 4) | 2});
    push.Kelvin(0x1760 + 4 * 3, {(4 << 4) | 0});
    push.Kelvin(0x1E94, {2});
    push.Kelvin(0x1E60, {1});
    push.Kelvin(0xA60, {0xFFFFFFFF});
    push.Kelvin(0x17FC, {8});  // quads
    const float quad[4][2] = {{0, 0}, {16, 0}, {16, 24}, {0, 24}};
    for (auto& q : quad) push.MethodNonIncreasing(0, 0x1818, {F(q[0]), F(q[1]), 0, F(1), 0xFF00FF00});
    push.Kelvin(0x17FC, {0});
    push.Kelvin(0x12C, {0});
}

// Compares a dumped frame with the reviewed image: no channel may differ by more
// than 8 except on a few edge pixels, where rasterisers may round differently.
void ExpectFrameMatches(const char* dumped, const char* expected_name) {
    std::string expected_path = std::string(TW_SOURCE_DIR) + "/tests/draws/expected/" + expected_name;
    if (std::getenv("TW_UPDATE_EXPECTED")) WriteFileBytes(expected_path, ReadFileBytes(dumped));
    uint32_t w, h, ew, eh;
    std::vector<uint32_t> got, want;
    ASSERT_TRUE(ReadBmp(dumped, &w, &h, got)) << dumped;
    ASSERT_TRUE(ReadBmp(expected_path, &ew, &eh, want)) << expected_path;
    ASSERT_EQ(w, ew);
    ASSERT_EQ(h, eh);
    size_t off = 0;
    for (size_t i = 0; i < got.size(); ++i)
        for (int c = 0; c < 24; c += 8)
            if (std::abs(static_cast<int>((got[i] >> c) & 0xFF) - static_cast<int>((want[i] >> c) & 0xFF)) > 8) {
                ++off;
                break;
            }
    EXPECT_LE(off, got.size() / 100) << expected_name << ": " << off << " pixels differ";
}

FRESH_PROCESS_TEST(FrameTest, ClearTexturedProgramAndLitCombinerTrianglesAreDumpedAsReviewed) {
    Pushbuffer push;
    StartGpuWithRenderer("frame", push);
    BuildFirstFrame(push);
    BuildSecondFrame(push);
    // Shader compilation on a loaded machine can take seconds.
    WriteRegister(0x3240, push.cursor);
    ASSERT_TRUE(WaitFor([&] { return ReadRegister(0x3244) == push.cursor && FifoIdle(); },
                        std::chrono::milliseconds(60000)));
    EXPECT_EQ(VulkanValidationErrorCount(), 0u) << "see the validation errors in the log";
    ExpectFrameMatches("frames/00000.bmp", "frame0.bmp");
    ExpectFrameMatches("frames/00001.bmp", "frame1.bmp");
}

// The frame scene repeated for a speed figure under lavapipe, with the GPU thread's
// time split into draws (assembly and recording), clears, presentation and the
// rest (pushbuffer parsing and method state). Run with --gtest_also_run_disabled_tests.
struct HookTimes {
    std::atomic<uint64_t> draw_ns{0}, clear_ns{0}, flip_ns{0};
} hook_times;
GpuRendererHooks timed_inner;

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

FRESH_PROCESS_TEST(FrameTest, DISABLED_SceneSpeed) {
    constexpr int kPairs = 300;
    Pushbuffer push;
    StartGpuWithRenderer("speed", push, "0", /*validation=*/false);
    timed_inner = GetGpuRendererHooks();
    GpuRendererHooks timed = timed_inner;
    timed.draw_primitives = [] {
        uint64_t t = NowNs();
        timed_inner.draw_primitives();
        hook_times.draw_ns += NowNs() - t;
    };
    timed.clear_surface = [](uint32_t flags) {
        uint64_t t = NowNs();
        timed_inner.clear_surface(flags);
        hook_times.clear_ns += NowNs() - t;
    };
    timed.flip = [] {
        uint64_t t = NowNs();
        timed_inner.flip();
        hook_times.flip_ns += NowNs() - t;
    };
    BuildFirstFrame(push);  // shaders and pipelines are made before the timing starts
    BuildSecondFrame(push);
    WriteRegister(0x3240, push.cursor);
    ASSERT_TRUE(WaitFor([&] { return ReadRegister(0x3244) == push.cursor && FifoIdle(); },
                        std::chrono::milliseconds(60000)));
    SetGpuRendererHooks(timed);
    for (int i = 0; i < kPairs; ++i) {
        BuildFirstFrame(push);
        BuildSecondFrame(push);
    }
    double idle_before = PfifoIdleMilliseconds();
    uint64_t start = NowNs();
    WriteRegister(0x3240, push.cursor);
    ASSERT_TRUE(WaitFor([&] { return ReadRegister(0x3244) == push.cursor && FifoIdle(); },
                        std::chrono::milliseconds(600000)));
    double ms = (NowNs() - start) / 1e6;
    double busy = ms - (PfifoIdleMilliseconds() - idle_before);
    double draw = hook_times.draw_ns / 1e6, clear = hook_times.clear_ns / 1e6, flip = hook_times.flip_ns / 1e6;
    std::printf("%d frames in %.0f ms: %.1f frames per second\n", 2 * kPairs, ms, 2 * kPairs * 1000.0 / ms);
    std::printf("GPU thread per frame: busy %.3f ms; draws %.3f ms (%d per frame pair), clears %.3f ms, "
                "presentation %.3f ms, pushbuffer and methods %.3f ms\n",
                busy / (2 * kPairs), draw / (2 * kPairs), 3, clear / (2 * kPairs), flip / (2 * kPairs),
                (busy - draw - clear - flip) / (2 * kPairs));
}

}  // namespace TW_TEST_FILE_ID
