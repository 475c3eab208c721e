// The fade-out screen: back-buffer copy, the alpha ramp against the tick clock, the failure
// paths that still report success, and the wait for the render device.
#include <cmath>
#include <random>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"
#include "support/runtime_ftol.h"

namespace {

constexpr uint32_t kConstruct = 0x16f200, kFadeOut = 0x16f220, kRun = 0x16f400;
constexpr uint32_t kBaseConstruct = 0x1715e0, kDrawTextureAt = 0x171a60, kSleep = 0x17d3a2, kTicks = 0x17d4b3,
                   kPowerOfTwo = 0x127ee0, kClear = 0x11ef90, kPresent = 0x11f160, kGetBackBuffer = 0x1af9f0,
                   kGetDesc = 0x1b0ec0, kCreateTexture = 0x1aef70, kGetLevel = 0x1b0d10, kUpload = 0x1c1807,
                   kRelease = 0x1b0b80, kFtol = 0x18e9bc;
constexpr uint32_t kRenderDeviceWord = 0x449a10, kFadeVtable = 0x25f9b4;
constexpr uint32_t kUnitConstant = 0x22f1d4, kFullAlpha = 0x23db40, kTickScale = 0x249114, kBias = 0x2353f8;
// Distinctive image values.
constexpr float kOneValue = 1.25f, kFullAlphaValue = 203.75f, kTickScaleValue = 0.00231f, kBiasValue = 6442450944.0f;

constexpr uint32_t kDevice = 0xDE71CE00, kBackBuffer = 0xBB000010, kTexture = 0x7E000020, kLevel = 0x1E000030;

struct Draw {
    uint32_t self, texture, colour;
    float rect[4];
};

class FadeScreenTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        WriteFloat(kUnitConstant, kOneValue);
        WriteFloat(kFullAlpha, kFullAlphaValue);
        WriteFloat(kTickScale, kTickScaleValue);
        WriteFloat(kBias, kBiasValue);  // 1.5 x 2^32: not the plain unsigned conversion
        WriteWords(kRenderDeviceWord, {kDevice});
        Fake(kGetBackBuffer, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0xFFFFFFFFu);
                 EXPECT_EQ(a[1], 0u);
                 WriteWords(a[2], {kBackBuffer});
                 return 0u;
             }));
        Fake(kGetDesc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kBackBuffer);
                 WriteWords(a[1] + 20, {width, height});
                 return 0u;
             }));
        Fake(kPowerOfTwo, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return a[0] == 640 ? 1024u : a[0] == 480 ? 512u : a[0] + 7;
             }));
        Fake(kCreateTexture, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created = {a.begin(), a.end() - 1};
                 if (create_result == 0) WriteWords(a[6], {kTexture});
                 return create_result;
             }));
        Fake(kGetLevel, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kTexture);
                 EXPECT_EQ(a[1], 0u);
                 if (level_result == 0) WriteWords(a[2], {kLevel});
                 return level_result;
             }));
        Fake(kUpload, Stdcall(8, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 upload = a;
                 return upload_result;
             }));
        Fake(kRelease, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("release " + std::to_string(a[0]));
                 return 0u;
             }));
        // The runtime's truncating conversion of st(0).
        Fake(kFtol, RuntimeFtol);
        Fake(kTicks, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 EXPECT_LT(next_tick, ticks.size()) << "the loop read the clock after its end";
                 // Past the end: the longest elapsed time from the start, so the loop ends.
                 return next_tick < ticks.size() ? ticks[next_tick++] : ticks.empty() ? 0xFFFFFFF0u : ticks[0] - 1;
             }));
        Fake(kClear, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, kDevice);
                 events.push_back("clear");
                 return 0u;
             }));
        Fake(kPresent, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kDevice);
                 EXPECT_EQ(a[0], 1u);
                 events.push_back("present");
                 return 0u;
             }));
        Fake(kSleep, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 sleeps.push_back(a[0]);
                 if (device_after_sleeps != 0 && sleeps.size() == device_after_sleeps)
                     WriteWords(kRenderDeviceWord, {kDevice});
                 return 0u;
             }));
        Fake(kDrawTextureAt, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Draw d{c->ecx, a[1], a[2], {}};
                 for (int i = 0; i < 4; ++i) d.rect[i] = ReadGuest<float>(a[0] + 4 * i);
                 draws.push_back(d);
                 events.push_back("draw");
                 return 0u;
             }));
    }

    // Stack words a call finds left over: a frame word the routine presets or fills and then
    // reads shows the difference from a fresh zero.
    void PoisonStack() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A5A5A5u);
    }

    // The alpha the fade gives after `elapsed` ticks, or -1 once it is over.
    static int64_t ExpectedAlpha(uint32_t elapsed) {
        double s = static_cast<double>(elapsed) * kTickScaleValue;
        if (!(s < kOneValue)) return -1;
        return static_cast<int64_t>(std::trunc((kOneValue - s) * kFullAlphaValue));
    }

    uint32_t width = 640, height = 480;
    uint32_t create_result = 0, level_result = 0, upload_result = 0;
    std::vector<uint32_t> created, upload, ticks, sleeps;
    size_t next_tick = 0, device_after_sleeps = 0;
    std::vector<Draw> draws;
    std::vector<std::string> events;
};

TEST_F(FadeScreenTest, CopiesTheBackBufferAndRampsAlphaDownUntilTheFadeTimeIsOver) {
    // Random frame steps (seeded) until past the end; the start sits just below the tick
    // counter's wrap so the elapsed time is taken unsigned across it.
    std::mt19937 rng(30116);
    const uint32_t start = 0xFFFFFF00u;
    ticks = {start};
    std::vector<int64_t> expected;
    for (uint32_t t = 0;;) {
        t += rng() % 7;
        ticks.push_back(start + t);
        int64_t alpha = ExpectedAlpha(t);
        if (alpha < 0) break;
        expected.push_back(alpha);
    }
    const uint32_t screen = AllocData(44);
    PoisonStack();
    CallThiscall(kFadeOut, screen, {0x5EC0DD});

    EXPECT_EQ(created, (std::vector<uint32_t>{1024, 512, 1, 0, 7, 0}));
    EXPECT_EQ(upload, (std::vector<uint32_t>{kLevel, 0, 0, kBackBuffer, 0, 0, 1, 0}));
    ASSERT_EQ(draws.size(), expected.size());
    for (size_t i = 0; i < draws.size(); ++i) {
        EXPECT_EQ(draws[i].colour, (static_cast<uint32_t>(expected[i]) << 24) | 0xFFFFFF) << i;
        EXPECT_EQ(draws[i].texture, kTexture);
        EXPECT_EQ(draws[i].self, screen);
        EXPECT_EQ(draws[i].rect[0], 0.0f);
        EXPECT_EQ(draws[i].rect[1], 0.0f);
        EXPECT_EQ(draws[i].rect[2], 640.0f);
        EXPECT_EQ(draws[i].rect[3], 480.0f);
    }
    EXPECT_EQ(next_tick, ticks.size());
    EXPECT_EQ(sleeps, std::vector<uint32_t>(expected.size(), 10));
    // The level surface and the back buffer go before the loop; the last frame is cleared
    // but neither drawn nor presented; the texture goes last.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "release " + std::to_string(kLevel));
    EXPECT_EQ(events[1], "release " + std::to_string(kBackBuffer));
    EXPECT_EQ(events[2], "clear");
    EXPECT_EQ(events[3], "draw");
    EXPECT_EQ(events[events.size() - 2], "clear");
    EXPECT_EQ(events.back(), "release " + std::to_string(kTexture));
}

TEST_F(FadeScreenTest, ElapsedTimeAndSurfaceSizeAreUnsigned) {
    // A clock that went back gives a huge unsigned elapsed time: the fade is already over.
    // A width with the top bit set converts as unsigned.
    width = 0x80000100u;
    ticks = {5000, 4999};
    CallThiscall(kFadeOut, AllocData(44), {0});
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(created[0], 0x80000107u);
    EXPECT_EQ(created[1], 512u);

    ticks = {7, 8, 7000};
    next_tick = 0;
    CallThiscall(kFadeOut, AllocData(44), {0});
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].rect[2], static_cast<float>(static_cast<int32_t>(0x80000100u) + static_cast<double>(kBiasValue)));
    EXPECT_EQ(draws[0].rect[3], 480.0f);
}

TEST_F(FadeScreenTest, FailuresReleaseWhatIsHeldAndDrawNothing) {
    struct Case {
        uint32_t create, level, upload;
        std::vector<std::string> releases;
    };
    const std::string bb = "release " + std::to_string(kBackBuffer), tex = "release " + std::to_string(kTexture),
                      lvl = "release " + std::to_string(kLevel);
    const Case cases[] = {
        {0x8007000E, 0, 0, {bb}},
        {0, 0x80004005, 0, {bb, tex}},
        {0, 0, 0x8000FFFF, {lvl, bb, tex}},
    };
    for (const Case& c : cases) {
        create_result = c.create;
        level_result = c.level;
        upload_result = c.upload;
        upload.clear();
        events.clear();
        PoisonStack();  // a level surface that was never obtained is not released
        CallThiscall(kFadeOut, AllocData(44), {0});
        EXPECT_EQ(events, c.releases) << c.create << " " << c.level << " " << c.upload;
        EXPECT_EQ(upload.empty(), c.level != 0 || c.create != 0);
        EXPECT_TRUE(draws.empty());
    }
}

TEST_F(FadeScreenTest, ConstructAndRunWaitForTheDeviceAndAlwaysFinishWithOne) {
    Fake(kBaseConstruct, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx, 0x260044);
             WriteGuestU32(c->ecx + 36, 10);
             return 0xBADu;
         }));
    std::vector<std::string> calls;
    const uint32_t init = FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        calls.push_back("init " + std::to_string(a[0]) + " " + std::to_string(c->ecx));
        return 1u;
    }));
    const uint32_t shutdown = FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        calls.push_back("shutdown " + std::to_string(c->ecx));
        return 1u;
    }));
    WriteWords(kFadeVtable, {kRun, 0x1716d0, shutdown, init});

    const uint32_t screen = AllocData(44);
    EXPECT_EQ(CallThiscall(kConstruct, screen), screen);
    EXPECT_EQ(ReadGuestU32(screen), kFadeVtable);
    EXPECT_EQ(ReadGuestU32(screen + 36), 10u);

    // No render device yet: the run sleeps 10 ms until it appears. The texture cannot be
    // created, and the caller still gets 1.
    WriteWords(kRenderDeviceWord, {0});
    device_after_sleeps = 3;
    create_result = 0x8007000E;
    EXPECT_EQ(CallThiscall(kRun, screen, {0xE9619E00, 0x2D}) & 0xFF, 1u);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(ReadGuestU32(screen + 24), 0xE9619E00u);
    EXPECT_EQ(ReadGuestU8(screen + 21), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"init " + std::to_string(kDevice) + " " + std::to_string(screen),
                                               "shutdown " + std::to_string(screen)}));
    EXPECT_EQ(created.size(), 6u);  // the fade-out ran between them
    EXPECT_TRUE(draws.empty());
}

}  // namespace
