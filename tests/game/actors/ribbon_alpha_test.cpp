// The ribbon's alpha and its native: opaque, one truncated alpha (its low byte, the colour
// bytes kept), the alpha from the distance to the grid's corner against its formula with
// the real square root and truncation, the log line of an unknown mode, W and H read again
// as the loops go, and the native's parameters and guard.
#include <random>

#include "ribbon_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetAlpha = 0x13d0e0, kNativeSetAlpha = 0x13d230;  // ribbon_set_alpha, ribbon_native_set_alpha

struct AlphaTest : RibbonFixture {
    uint32_t actor = 0;
    // A built grid of W x H whose colours have low bytes of their own and alpha 0x5A.
    void Grid(uint32_t columns, uint32_t rows) {
        actor = NewActor(columns, rows);
        CallThiscall(kEnsure, actor);
        FillVertices(actor, 2);
        for (uint32_t v = 0; v < columns * rows; ++v) WriteGuestU32(VertexData(actor) + 44 * v + 24, 0x5A000000 | (v * 0x010305 + 0x20));
    }
    uint32_t Colour(uint32_t row, uint32_t column) const {
        return ReadGuestU32(VertexData(actor) + 44 * (row * Columns(actor) + column) + 24);
    }
    // The vertex words with the given alpha bytes put in (row-major), the rest as before.
    static std::vector<uint32_t> WithAlphas(std::vector<uint32_t> words, const std::vector<uint8_t>& alphas) {
        for (size_t v = 0; v < alphas.size(); ++v) words[kVertexWords * v + 6] = (words[kVertexWords * v + 6] & 0x00FFFFFF) | uint32_t{alphas[v]} << 24;
        return words;
    }
    // trunc as the guest runtime's 64-bit conversion, then the low byte.
    static uint8_t TruncatedByte(double v) {
        if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
        return static_cast<uint8_t>(static_cast<int64_t>(v));
    }
    void Run(uint32_t mode, float amount) { CallThiscall(kSetAlpha, actor, {mode, Bits(amount)}); }
};

TEST_F(AlphaTest, ModeZeroMakesEveryVertexOpaqueAndKeepsTheModeAndAmount) {
    Grid(4, 3);
    const std::vector<uint32_t> before = Vertices(actor);
    const uint32_t revision = Revision(actor);
    Run(0xABCDEF00, -3.625f);  // the mode is the slot's low byte
    EXPECT_EQ(Vertices(actor), WithAlphas(before, std::vector<uint8_t>(12, 255)));
    EXPECT_EQ(ReadGuestU8(actor + 1952), 0u);
    EXPECT_EQ(F32At(actor + 1956), -3.625f);
    EXPECT_EQ(Revision(actor), revision + 1);
    EXPECT_TRUE(logs.empty());
}

// KA x amount truncated; its low byte is the alpha (256 gives 0, a negative value its two's
// complement byte), the colour bytes below it stay.
TEST_F(AlphaTest, ModeOneGivesEveryVertexTheTruncatedAlpha) {
    const float amounts[] = {1.0f, 255.99f / 251.5f, 256.25f / 251.5f, 1.5f, -0.01f, 3.0e9f, std::nanf("")};
    for (const float amount : amounts) {
        SCOPED_TRACE(amount);
        Grid(3, 4);
        const std::vector<uint32_t> before = Vertices(actor);
        Run(1, amount);
        const uint8_t alpha = TruncatedByte(static_cast<double>(kDistinct.alpha_scale) * amount);
        EXPECT_EQ(Vertices(actor), WithAlphas(before, std::vector<uint8_t>(12, alpha)));
        EXPECT_EQ(ReadGuestU8(actor + 1952), 1u);
    }
    // The boundary rows themselves: 255 below 256, 0 at it.
    Grid(2, 2);
    Run(1, 255.99f / 251.5f);
    EXPECT_EQ(Colour(1, 1) >> 24, 255u);
    Run(1, 256.25f / 251.5f);
    EXPECT_EQ(Colour(1, 1) >> 24, 0u);
    EXPECT_EQ(Colour(1, 1) & 0xFFFFFF, (3 * 0x010305 + 0x20) & 0xFFFFFFu);
}

// Mode 2 against its formula with the f32 argument of the square root: s = sqrt(f32(KS (i i +
// j j))) - KS, g = 2 s below KL, else KZ (also for an s that is not a number).
TEST_F(AlphaTest, ModeTwoFollowsTheDistanceFromTheCorner) {
    // At the limit itself (KS 0.125: the vertex of row 2 and column 2 has s = 1 - 0.125 =
    // KL) the factor is KZ; one step nearer it is 2 s.
    WriteDouble(0x2311c8, 0.125);
    WriteDouble(0x2311d0, 0.875);
    Grid(3, 3);
    Run(2, 1.25f);
    EXPECT_EQ(Colour(2, 2) >> 24, TruncatedByte(251.5 * (1.25 * static_cast<double>(kDistinct.far))));
    EXPECT_EQ(Colour(2, 1) >> 24, TruncatedByte(251.5 * (1.25 * (2 * (std::sqrt(0.625) - 0.125)))));
    WriteDouble(0x2311d0, kDistinct.limit);

    std::mt19937 rng(2);
    for (uint32_t run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        const double offset = run % 10 == 9 ? -0.625 : kDistinct.rounding;
        WriteDouble(0x2311c8, offset);
        const uint32_t w = std::uniform_int_distribution<uint32_t>(2, 6)(rng);
        const uint32_t h = std::uniform_int_distribution<uint32_t>(2, 12)(rng);
        const float amount = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
        Grid(w, h);
        const std::vector<uint32_t> before = Vertices(actor);
        Run(2, amount);
        std::vector<uint8_t> alphas;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const double s = std::sqrt(static_cast<double>(static_cast<float>(offset * (i * i + j * j)))) - offset;
                const double g = s < kDistinct.limit ? 2 * s : kDistinct.far;
                alphas.push_back(TruncatedByte(kDistinct.alpha_scale * (amount * g)));
            }
        EXPECT_EQ(Vertices(actor), WithAlphas(before, alphas));
    }
}

// An unknown mode logs one line per vertex and changes none; W and H are read again after
// each column and each row (the log's script changes them), the columns outer.
TEST_F(AlphaTest, AnUnknownModeLogsALinePerVertex) {
    struct Case {
        uint32_t mode, change_after, field, value;
        size_t lines;
    };
    const Case cases[] = {{5, 0, 0, 0, 24}, {3, 0, 0, 0, 24}, {255, 0, 0, 0, 24},
                          {5, 12, 1080, 1, 12}, {5, 3, 1084, 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.lines);
        Grid(2, 12);
        const std::vector<uint32_t> before = Vertices(actor);
        const uint32_t revision = Revision(actor);
        logs.clear();
        on_log = [&] {
            if (logs.size() == c.change_after) WriteGuestU32(actor + c.field, c.value);
        };
        Run(c.mode, 0.75f);
        on_log = nullptr;
        EXPECT_EQ(logs, std::vector<std::vector<uint32_t>>(c.lines, {kLogDevice, kUnknownModeFormat}));
        EXPECT_EQ(ReadWords(VertexData(actor), before.size()), before);
        EXPECT_EQ(Revision(actor), revision + 1);
        EXPECT_EQ(ReadGuestU8(actor + 1952), c.mode);
    }
}

TEST_F(AlphaTest, TheNativeTakesTheModeAndTheAmount) {
    Grid(3, 5);
    const std::vector<uint32_t> before = Vertices(actor);
    RunNative(kNativeSetAlpha, actor, {1, Bits(0.5f)});
    EXPECT_EQ(Vertices(actor), WithAlphas(before, std::vector<uint8_t>(15, TruncatedByte(251.5 * 0.5))));
    EXPECT_EQ(F32At(actor + 1956), 0.5f);
    EXPECT_EQ(parameter_steps, (std::vector<Step>{{0, actor, {frame, 0}}, {1, actor, {frame, 0}}}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu);
}

// An exception passing the native from the log of an unknown mode: its name, then its
// script position; a thrown text passes unnamed.
TEST_F(AlphaTest, TheNativeNamesItselfAndItsScriptPosition) {
    Grid(1, 1);
    for (const bool text : {false, true}) {
        history.clear();
        guard_pass_at = kLogf;
        guard_pass_text = text;
        const uint32_t chain = ReadGuestU32(kpcr);
        RunNative(kNativeSetAlpha, actor, {9, Bits(1.0f)});
        EXPECT_EQ(guard_pass_at, 0u);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, kAlphaNativeName}, {0x22f488, FullName(actor), FullName(node), 0x33}});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
