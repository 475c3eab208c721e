// The renderer's foundation on lavapipe with the validation layer on: every test
// that brings the device up fails on any validation error.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "input/keyboard_mouse.h"
#include "platform/relaunch_env.h"
#include "render/game_window.h"
#include "render/render_targets.h"
#include "render/swapchain.h"
#include "render/texture_cache.h"
#include "render/vulkan_device.h"
#include "render/window_state.h"
#include "render_test_support.h"
#include "runtime/frame_counter.h"
#include "runtime/guest_memory.h"
#include "settings/settings.h"
#include "support/fresh_process.h"

namespace TW_TEST_FILE_ID {

// The renderer lives until the process ends (its device, window, swapchain and
// the caches that hold their objects), so each case brings it up in a fresh process.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuestMemoryReserved()) ReserveGuestMemory();
        StartTestRenderer("render");
    }
    void TearDown() override { EXPECT_EQ(VulkanValidationErrorCount(), 0u) << "see the validation errors in the log"; }
};

constexpr uint32_t kColorA = 0x80200000;
constexpr uint32_t kColorB = 0x80300000;
constexpr uint32_t kDepth = 0x80400000;
constexpr uint32_t kGuestPixels = 0x80500000;

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

void PushKey(SDL_Keycode key, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

bool EnvHas(const std::string& entry) {
    for (const std::string& e : BuildRelaunchEnvironment())
        if (e == entry) return true;
    return false;
}

uint32_t CountOf(const std::vector<uint32_t>& texels, uint32_t value) {
    return static_cast<uint32_t>(std::count(texels.begin(), texels.end(), value));
}

TextureStageDesc LinearArgbStage(uint32_t address, uint32_t width, uint32_t height) {
    TextureStageDesc stage{};
    stage.address = address;
    stage.format = 0x12;  // linear A8R8G8B8
    stage.width = width;
    stage.height = height;
    stage.depth = 1;
    stage.levels = 1;
    stage.pitch = width * 4;
    stage.linear = 1;
    return stage;
}

// ---- device choice and hashing: no device needed ----

TEST(DeviceChoice, PrefersLastDiscreteThenFirstIntegratedThenAnything) {
    using T = VkPhysicalDeviceType;
    const T d = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, i = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
            c = VK_PHYSICAL_DEVICE_TYPE_CPU;
    struct Case {
        std::vector<T> types;
        int chosen;
    } cases[] = {
        {{}, -1},        {{c}, 0},        {{i, d}, 1},    {{d, c, d}, 2},
        {{i, i}, 0},     {{c, i, i}, 1},  {{c, c}, 0},    {{d, i}, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(ChooseDeviceIndex(k.types), k.chosen) << k.types.size() << " devices";
}

TEST(TextureHash, EveryByteOfEveryTailCounts) {
    // 75 bytes: two whole blocks, one whole word and three single bytes.
    std::vector<uint8_t> bytes(75);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    uint64_t base = HashBytes64(bytes.data(), bytes.size(), kHashSeed);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= 1;
        EXPECT_NE(HashBytes64(bytes.data(), bytes.size(), kHashSeed), base) << "byte " << i;
        bytes[i] ^= 1;
    }
    EXPECT_NE(HashBytes64(bytes.data(), 74, kHashSeed), base);
    EXPECT_NE(HashBytes64(bytes.data(), bytes.size(), kHashSeed + 1), base);
}

TEST(Samplers, FilterAndAddressWordsGiveTheSamplerState) {
    VkSamplerCreateInfo nearest = SamplerInfoFor(0, 0x01010000, 1);
    EXPECT_EQ(nearest.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(nearest.minFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(nearest.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(nearest.maxLod, 0.25f);
    VkSamplerCreateInfo standard = SamplerInfoFor(0, 0, 1);  // the default sampler
    EXPECT_EQ(standard.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(standard.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(standard.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    VkSamplerCreateInfo trilinear = SamplerInfoFor(0x00040302, 0x02060000, 4);
    EXPECT_EQ(trilinear.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(trilinear.maxLod, 16.0f);
    EXPECT_EQ(trilinear.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(trilinear.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(trilinear.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(SamplerInfoFor(0, 0x02060000, 1).maxLod, 0.25f);  // no mips: no mip blending
    const VkSamplerAddressMode modes[16] = {
        VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};  // 6-15 repeat (0)
    for (uint32_t m = 0; m < 16; ++m) EXPECT_EQ(AddressModeFromNv2a(m), modes[m]) << m;
}

TEST(Window, RectOnNoDisplayFallsBackToDefaultPlacement) {
    WindowRect displays[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_TRUE(RectTouchesAnyDisplay({100, 100, 640, 480}, displays, 2));
    EXPECT_TRUE(RectTouchesAnyDisplay({3000, 900, 640, 480}, displays, 2));
    EXPECT_FALSE(RectTouchesAnyDisplay({3200, 0, 640, 480}, displays, 2));  // a monitor no longer attached
    EXPECT_FALSE(RectTouchesAnyDisplay({-700, 0, 640, 480}, displays, 2));
    EXPECT_FALSE(RectTouchesAnyDisplay({100, 100, 640, 480}, displays, 0));
}

// ---- device, frames and ring ----

FRESH_PROCESS_TEST_F(Renderer, StartsWithDummyTexturesBlackAndOpaque) {
    ASSERT_NE(g_dev, VK_NULL_HANDLE);
    ASSERT_NE(GameWindow(), nullptr);
    EXPECT_EQ(g_swapchain_extent.width, 320u);
    EXPECT_EQ(g_swapchain_extent.height, 240u);
    // The dummies are only ever sampled: read them through a draw.
    VkSampler standard = GetSampler(0, 0, 1);
    BindSurfaceTargets(true, kColorA, false, 0, 1, 1);
    DrawSampledTexture(DummyTexture2D, standard);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>{0xFF000000u});
    BindSurfaceTargets(true, kColorB, false, 0, 1, 1);
    DrawSampledTexture(DummyTextureCube, standard, /*cube=*/true);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>{0xFF000000u});
}

FRESH_PROCESS_TEST_F(Renderer, RingFillsToItsEndThenOverflowsWithoutMovingTheFill) {
    FrameInFlight& f = g_frames[g_frame_index];
    auto align16 = [](VkDeviceSize v) { return (v + 15) & ~VkDeviceSize{15}; };
    UploadSlice a, b, c, d;
    AllocateUpload(a, nullptr, 100, 16);  // the frame's first uploads (the dummies) came before
    EXPECT_EQ(a.buffer, f.ring);
    EXPECT_EQ(a.offset % 16, 0u);
    VkDeviceSize next = align16(a.offset + 100);
    // Aligned end one byte past the ring: its own buffer, and the fill stays.
    AllocateUpload(b, nullptr, RING_SIZE - next + 1, 16);
    EXPECT_NE(b.buffer, f.ring);
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(f.overflow.size(), 1u);
    AllocateUpload(c, "abcd", 4, 16);
    EXPECT_EQ(c.buffer, f.ring);
    EXPECT_EQ(c.offset, next);
    EXPECT_EQ(std::memcmp(f.ring_ptr + next, "abcd", 4), 0);
    // Aligned end exactly at the ring's end still fits.
    AllocateUpload(d, nullptr, RING_SIZE - (next + 16), 16);
    EXPECT_EQ(d.buffer, f.ring);
    EXPECT_EQ(f.fill, RING_SIZE);

    // An image upload that no longer fits in the ring goes through an overflow buffer.
    GpuImage image;
    CreateGpuImage(image, VK_FORMAT_B8G8R8A8_UNORM, 2, 2, 1, 1,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, false);
    ImageLevels levels;
    levels.width = levels.height = 2;
    levels.level_count = 1;
    levels.levels.push_back({0, 0, 2, 2, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80123456}});
    UploadImageLevels(image, levels);
    EXPECT_EQ(f.overflow.size(), 2u);
    EXPECT_EQ(ReadBackImage(image), levels.levels[0].texels);
    // The overflow buffers live until the same frame begins again.
    EXPECT_EQ(f.overflow.size(), 2u);
    SubmitFrameAndWait();
    EXPECT_TRUE(f.overflow.empty());
    EXPECT_EQ(f.fill, 0u);
}

// ---- window ----

FRESH_PROCESS_TEST_F(Renderer, ResizingTheWindowRecreatesTheSwapchainAtTheNewSize) {
    SwapchainRecreateFlag.store(false);
    ASSERT_TRUE(RunOnWindowThread([](SDL_Window* w) { SDL_SetWindowSize(w, 400, 300); }));
    ASSERT_TRUE(WaitFor([] { return SwapchainRecreateFlag.load(); }));
    SwapchainRecreateFlag.store(false);
    VkSwapchainKHR old = g_swapchain;
    CreateSwapchain();
    EXPECT_NE(g_swapchain, old);
    EXPECT_EQ(g_swapchain_extent.width, 400u);
    EXPECT_EQ(g_swapchain_extent.height, 300u);
    EXPECT_EQ(g_render_finished.size(), g_swapchain_images.size());
    EXPECT_GE(g_swapchain_images.size(), 3u);
}

FRESH_PROCESS_TEST_F(Renderer, FullscreenKeysToggleOnceAndRestoreTheWindow) {
    SDL_Window* window = GameWindow();
    int x0, y0, w0, h0;
    RunOnWindowThread([&](SDL_Window* w) {
        SDL_GetWindowPosition(w, &x0, &y0);
        SDL_GetWindowSize(w, &w0, &h0);
    });
    SwapchainRecreateFlag.store(false);

    PushKey(SDLK_F11, KMOD_NONE, /*repeat=*/true);  // auto-repeat: ignored
    PushKey(SDLK_F11, KMOD_LALT);                    // Alt+F11: nothing
    PushKey(SDLK_RETURN, KMOD_NONE);                 // Enter alone: nothing
    RunOnWindowThread([](SDL_Window*) {});           // the window thread has seen them
    EXPECT_FALSE(WindowIsFullscreen());
    PushKey(SDLK_F11, KMOD_NONE);
    ASSERT_TRUE(WaitFor([] { return WindowIsFullscreen() && SwapchainRecreateFlag.load(); }));
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_TRUE(EnvHas("TW_SESSION_FULLSCREEN=1"));

    PushKey(SDLK_RETURN, KMOD_LALT);  // Alt+Enter toggles back
    ASSERT_TRUE(WaitFor([] { return !WindowIsFullscreen(); }));
    EXPECT_TRUE(EnvHas("TW_SESSION_FULLSCREEN=0"));
    int x1, y1, w1, h1;
    RunOnWindowThread([&](SDL_Window* w) {
        SDL_GetWindowPosition(w, &x1, &y1);
        SDL_GetWindowSize(w, &w1, &h1);
    });
    EXPECT_EQ(std::vector<int>({x1, y1, w1, h1}), std::vector<int>({x0, y0, w0, h0}));
}

// Focus and mouse events pushed by the tests carry this mark. Other test programs
// share the test display and move its real focus and pointer at any time, so the
// mouse test lets only its own events through.
constexpr int32_t kPushedMark = 0x7E57;

int KeepOnlyPushedFocusAndMouse(void*, SDL_Event* e) {
    switch (e->type) {
        case SDL_WINDOWEVENT:
            if (e->window.event != SDL_WINDOWEVENT_FOCUS_GAINED && e->window.event != SDL_WINDOWEVENT_FOCUS_LOST)
                return 1;
            return e->window.data1 == kPushedMark;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e->button.which == kPushedMark;
        case SDL_MOUSEWHEEL: return e->wheel.which == kPushedMark;
        case SDL_MOUSEMOTION: return e->motion.which == kPushedMark;
        default: return 1;
    }
}

void PushWindowEvent(uint8_t event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = SDL_GetWindowID(GameWindow());
    e.window.data1 = kPushedMark;
    SDL_PushEvent(&e);
}

// Pushes mouse input (a click, a wheel notch and motion) and waits until the
// window thread has handled it.
void PushMouseInput() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.which = kPushedMark;
    SDL_PushEvent(&e);
    // Turning relative mode on drops the motion still queued, as it would a real one.
    RunOnWindowThread([](SDL_Window*) {});
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -2;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.which = kPushedMark;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 7;
    e.motion.yrel = -3;
    e.motion.which = kPushedMark;
    SDL_PushEvent(&e);
    RunOnWindowThread([](SDL_Window*) {});
}

FRESH_PROCESS_TEST_F(Renderer, ClickCapturesTheMouseWhoseMotionAndWheelThenReachTheGame) {
    RunOnWindowThread([](SDL_Window*) { SDL_SetEventFilter(KeepOnlyPushedFocusAndMouse, nullptr); });
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    RunOnWindowThread([](SDL_Window*) {});
    EXPECT_TRUE(IsGameWindowForeground());
    PushMouseInput();
    EXPECT_TRUE(IsMouseCaptured());
    EXPECT_EQ(g_mouse.wheel.load(), -240);
    EXPECT_EQ(g_mouse.motion_x.load(), 7);
    EXPECT_EQ(g_mouse.motion_y.load(), -3);

    // Losing the focus gives the mouse back; then nothing reaches the game.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    RunOnWindowThread([](SDL_Window*) {});
    EXPECT_FALSE(IsMouseCaptured());
    EXPECT_FALSE(IsGameWindowForeground());
    PushMouseInput();  // a click outside the foreground window does not capture
    EXPECT_FALSE(IsMouseCaptured());
    EXPECT_EQ(g_mouse.wheel.load(), -240);

    // With the mouse setting off, a click in the focused window never captures.
    RunOnWindowThread([](SDL_Window*) { GetSettings().mouse_enabled = false; });
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushMouseInput();
    EXPECT_FALSE(IsMouseCaptured());
    EXPECT_EQ(g_mouse.motion_x.load(), 7);
}

FRESH_PROCESS_TEST_F(Renderer, RebootRecordsTheWindowRectangleAndHidesTheWindow) {
    ASSERT_TRUE(RunOnWindowThread([](SDL_Window* w) {
        SDL_SetWindowPosition(w, 40, 30);
        SDL_SetWindowSize(w, 330, 250);
    }));
    HideWindowForReboot();
    EXPECT_TRUE(SDL_GetWindowFlags(GameWindow()) & SDL_WINDOW_HIDDEN);
    // No window manager under the test display: the outer corner is the client's.
    EXPECT_TRUE(EnvHas("TW_SESSION_WINDOW=40,30,330,250"));
}

// ---- render targets, clears and copies ----

FRESH_PROCESS_TEST_F(Renderer, RenderTargetsOnlyGrowAndChangeWithFormat) {
    GpuImage& a = GetRenderTarget(g_color_targets, kColorA, VK_FORMAT_B8G8R8A8_UNORM, 8, 6);
    VkImage first = a.img;
    EXPECT_EQ(GetRenderTarget(g_color_targets, kColorA, VK_FORMAT_B8G8R8A8_UNORM, 4, 3).img, first);
    GpuImage& grown = GetRenderTarget(g_color_targets, kColorA, VK_FORMAT_B8G8R8A8_UNORM, 10, 2);
    EXPECT_EQ(grown.width, 10u);
    EXPECT_EQ(grown.height, 6u);
    GpuImage& depth = GetRenderTarget(g_color_targets, kColorA, VK_FORMAT_D32_SFLOAT_S8_UINT, 2, 2);
    EXPECT_EQ(depth.format, static_cast<uint32_t>(VK_FORMAT_D32_SFLOAT_S8_UINT));
    EXPECT_EQ(depth.width, 10u);
}

FRESH_PROCESS_TEST_F(Renderer, ClearsAreClampedToTheRenderArea) {
    const uint32_t black = 0xFF000000, red = 0xFFFF0000;
    BindSurfaceTargets(true, kColorA, false, 0, 8, 8);
    GpuImage& target = *BoundColorTarget();
    struct Case {
        uint32_t flags;
        int32_t x0, y0, x1, y1;
        uint32_t red_texels;
    } cases[] = {
        {0xF0, 0, 0, 10000, 10000, 64},  // the whole target, no more
        {0xF0, 2, 3, 4, 3, 3},           // inclusive corners
        {0xF0, -5, -5, 0, 0, 1},
        {0xF0, 5, 0, 4, 7, 0},           // x1 < x0
        {0x03, 0, 0, 7, 7, 0},           // depth and stencil with no depth target
    };
    for (const Case& k : cases) {
        ClearAttachmentsRect(0xF0, black, 1.0f, 0, 0, 0, 7, 7);
        ClearAttachmentsRect(k.flags, red, 1.0f, 0, k.x0, k.y0, k.x1, k.y1);
        EXPECT_EQ(CountOf(ReadBackImage(target), red), k.red_texels) << k.x0 << "," << k.y0 << "-" << k.x1 << "," << k.y1;
    }

    // Colour flags with only a depth target bound clear nothing and draw nothing.
    BindSurfaceTargets(false, 0, true, kDepth, 8, 8);
    ClearAttachmentsRect(0xF0, red, 0.5f, 0, 0, 0, 7, 7);

    // A colour image grown earlier beside a smaller depth surface: the render area
    // is the smaller one and the clear stays inside it.
    BindSurfaceTargets(true, kColorB, false, 0, 16, 16);
    ClearAttachmentsRect(0xF0, black, 1.0f, 0, 0, 0, 15, 15);
    BindSurfaceTargets(true, kColorB, true, kDepth, 8, 8);
    ClearAttachmentsRect(0xF3, red, 0.25f, 7, 0, 0, 15, 15);
    std::vector<uint32_t> texels = ReadBackImage(*BoundColorTarget());
    EXPECT_EQ(CountOf(texels, red), 64u);
    EXPECT_EQ(texels[0], red);
    EXPECT_EQ(texels[8], black);
}

FRESH_PROCESS_TEST_F(Renderer, SurfaceCopiesFromGuestMemoryAndBetweenTargets) {
    // Guest pixels: 4 x 4 at pitch 32, alpha cleared (the copy makes them opaque).
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t v = 0x00101010u * (i + 1);
        std::memcpy(GuestPtr(kGuestPixels + (i / 4) * 32 + (i % 4) * 4), &v, 4);
    }
    BindSurfaceTargets(true, kColorA, false, 0, 4, 4);
    ClearAttachmentsRect(0xF0, 0xFF000000, 1, 0, 0, 0, 3, 3);
    GpuImage& a = *BoundColorTarget();
    EXPECT_EQ(CopySurfaceRect(kGuestPixels, kColorA, 1, 1, 0, 0, 3, 3, 32, 16, 4), kCopyDone);
    std::vector<uint32_t> texels = ReadBackImage(a);
    EXPECT_EQ(texels[0], 0xFF000000u | 0x00101010u * 6);  // guest (1, 1)
    EXPECT_EQ(texels[2 * 4 + 2], 0xFF000000u | 0x00101010u * 16);
    EXPECT_EQ(texels[3], 0xFF000000u);

    // A rectangle past the image's edge is clipped, not written outside it.
    EXPECT_EQ(CopySurfaceRect(kGuestPixels, kColorA, 0, 0, 2, 2, 100, 100, 32, 16, 4), kCopyDone);
    EXPECT_EQ(ReadBackImage(a)[3 * 4 + 3], 0xFF000000u | 0x00101010u * 6);

    EXPECT_EQ(CopySurfaceRect(kGuestPixels, kColorA, 0, 0, 0, 0, 2, 2, 32, 16, 2), kCopyNotHandled);
    EXPECT_EQ(CopySurfaceRect(kGuestPixels, kColorB, 0, 0, 0, 0, 2, 2, 32, 16, 4), kCopyNotHandled);
    EXPECT_EQ(CopySurfaceRect(kColorA, kGuestPixels, 0, 0, 0, 0, 2, 2, 16, 32, 4), kCopySourceOnly);
    texels = ReadBackImage(a);
    EXPECT_EQ(CopySurfaceRect(kColorA, kColorA, 0, 0, 1, 1, 2, 2, 16, 16, 4), kCopyDone);
    EXPECT_EQ(ReadBackImage(a), texels);

    GpuImage& b = GetRenderTarget(g_color_targets, kColorB, VK_FORMAT_B8G8R8A8_UNORM, 4, 4);
    EXPECT_EQ(CopySurfaceRect(kColorA, kColorB, 0, 0, 0, 0, 4, 4, 16, 16, 4), kCopyDone);
    EXPECT_EQ(ReadBackImage(b), texels);
}

FRESH_PROCESS_TEST_F(Renderer, ScissorRectangleDropsTheNegativePart) {
    SetScissorRect(-10, 5, 100, 50);
    ScissorRect s = CurrentScissorRect();
    EXPECT_EQ(s.x, 0u);
    EXPECT_EQ(s.y, 5u);
    EXPECT_EQ(s.width, 90u);
    EXPECT_EQ(s.height, 50u);
    SetScissorRect(-200, -1, 100, 0);
    s = CurrentScissorRect();
    EXPECT_EQ(s.width, 0u);
    EXPECT_EQ(s.height, 0u);
}

// ---- texture cache ----

FRESH_PROCESS_TEST_F(Renderer, TextureIsUploadedSampledAndReloadedOnlyInALaterFrame) {
    const uint32_t address = 0x80100000;
    std::vector<uint32_t> texels(16);
    for (uint32_t i = 0; i < 16; ++i) texels[i] = 0xFF000000u | i * 0x00100804u;
    std::memcpy(GuestPtr(address), texels.data(), 64);
    TextureStageDesc stage = LinearArgbStage(address, 4, 4);
    VkSampler nearest = GetSampler(0, 0x01010000, 1);

    BindSurfaceTargets(true, kColorA, false, 0, 4, 4);
    DrawSampledTexture(GetTexture(stage), nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), texels);
    EXPECT_EQ(g_texture_stats.uploads, 1u);

    // A change in the same frame as the check is seen only in the next frame.
    uint32_t changed = 0xFF00FF00;
    GetTexture(stage);
    std::memcpy(GuestPtr(address), &changed, 4);
    GetTexture(stage);
    EXPECT_EQ(g_texture_stats.uploads, 1u);
    SubmitFrameAndWait();
    GpuImage& image = GetTexture(stage);
    EXPECT_EQ(g_texture_stats.uploads, 2u);
    DrawSampledTexture(image, nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget())[0], changed);

    // Sampler words are not part of the key; any descriptor byte is.
    TextureStageDesc other_sampling = stage;
    other_sampling.address_mode = 0x00030303;
    other_sampling.filter = 0x02060000;
    EXPECT_EQ(&GetTexture(other_sampling), &image);
    EXPECT_EQ(GetSampler(0, 0x01010000 | 0xF000FFFF, 1), nearest);  // bits outside the key
    TextureStageDesc other_pitch = stage;
    other_pitch.pitch = 32;
    EXPECT_NE(&GetTexture(other_pitch), &image);

    // Unsupported formats sample the black dummies.
    TextureStageDesc unsupported = stage;
    unsupported.format = 0xFF;
    EXPECT_EQ(&GetTexture(unsupported), &DummyTexture2D);
    unsupported.cube = 1;
    EXPECT_EQ(&GetTexture(unsupported), &DummyTextureCube);
}

FRESH_PROCESS_TEST_F(Renderer, PaletteChangeAloneReloadsTheTexture) {
    const uint32_t address = 0x80100000, palette = 0x80110000;
    std::memset(GuestPtr(address), 0, 16);  // every index 0
    uint32_t entry = 0xFF112233;
    std::memcpy(GuestPtr(palette), &entry, 4);
    TextureStageDesc stage{};
    stage.address = address;
    stage.palette_address = palette;
    stage.palette_entries = 256;
    stage.format = 0x0B;  // 8-bit palette index
    stage.width = stage.height = 4;
    stage.depth = stage.levels = 1;
    VkSampler nearest = GetSampler(0, 0x01010000, 1);
    BindSurfaceTargets(true, kColorA, false, 0, 4, 4);
    DrawSampledTexture(GetTexture(stage), nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>(16, entry));
    entry = 0xFF445566;
    std::memcpy(GuestPtr(palette), &entry, 4);
    SubmitFrameAndWait();
    DrawSampledTexture(GetTexture(stage), nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>(16, entry));
    EXPECT_EQ(g_texture_stats.uploads, 2u);
}

FRESH_PROCESS_TEST_F(Renderer, RenderTargetsAreSampledInPlaceAndSoundlyWhileBound) {
    VkSampler nearest = GetSampler(0, 0x01010000, 1);
    const uint32_t green = 0xFF00FF00, blue = 0xFF0000FF;
    BindSurfaceTargets(true, kColorB, false, 0, 4, 4);
    ClearAttachmentsRect(0xF0, green, 1, 0, 0, 0, 3, 3);
    TextureStageDesc stage = LinearArgbStage(kColorB, 4, 4);

    // Render to texture: B drawn, then sampled into A.
    BindSurfaceTargets(true, kColorA, false, 0, 4, 4);
    GpuImage& sampled = GetTexture(stage);
    EXPECT_EQ(&sampled, &g_color_targets[kColorB]);
    EXPECT_EQ(sampled.layout, static_cast<uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    DrawSampledTexture(sampled, nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>(16, green));

    // A cube stage at a target's address is not taken from the target.
    TextureStageDesc cube = stage;
    cube.cube = 1;
    EXPECT_NE(&GetTexture(cube), &g_color_targets[kColorB]);

    // Sampling the bound target while drawing into it: the draw reads what the
    // target held before it, and the validation layer sees no layout mismatch.
    BindSurfaceTargets(true, kColorB, false, 0, 4, 4);
    ClearAttachmentsRect(0xF0, blue, 1, 0, 0, 0, 3, 3);
    GpuImage& self = GetTexture(stage);
    EXPECT_NE(&self, BoundColorTarget());
    DrawSampledTexture(self, nearest);
    EXPECT_EQ(ReadBackImage(*BoundColorTarget()), std::vector<uint32_t>(16, blue));
}

}  // namespace TW_TEST_FILE_ID
