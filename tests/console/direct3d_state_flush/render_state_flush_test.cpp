// Point parameters, texture-shader modes and fog against the routines' formulas,
// evaluated here at the same rounding points, with distinctive image constants.
#include <cmath>
#include <limits>
#include <random>

#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs three guest routines on state written into guest memory and compares the words they append
// with words computed here in C++. The fixture's setup plants the constants the routines read,
// with values a hard-coded number would not match. The table and random cases rewind the push
// buffer with Restart, write the state, call the routine with the device as its argument and read
// back Written. The comparison is on exact bits, so the formulas stay in double and narrow to
// float just where the routine rounds. Fog also calls the faked pass-through program, whose two
// words come first.
constexpr uint32_t kPointParams = 0x1B8E70, kShaderModes = 0x1B8FE0, kFog = 0x1B9340, kPassthrough = 0x1B42F0;
constexpr uint32_t kPointSize = 0x1BD7E0, kPointMin = 0x1BD7E4, kSprite = 0x1BD7E8, kScaleEnable = 0x1BD7EC,
                   kScaleA = 0x1BD7F0, kScaleB = 0x1BD7F4, kScaleC = 0x1BD7F8, kPointMax = 0x1BD7FC;
constexpr float kTwoTo32 = 4.5e9f, kSizeScale = 7.5f, kHalf = 0.375f, kOne = 1.25f, kExp = 0.7f, kExp2 = 0.3f,
                kLimit = 63.5f, kEqualScale = 1.75f, kDeviceMultiplier = 2.5f;

class RenderStateFlushTest : public LowFixture {
protected:
    // ecx at each call of the fake. Restart does not clear it, so a test that loops over cases
    // must do so itself.
    std::vector<uint32_t> passthrough_ecx;
    void SetUp() override {
        LowFixture::SetUp();
        Float(0x2353F8, kTwoTo32);
        Float(0x23FC60, kSizeScale);
        Float(0x22F334, kHalf);
        Float(0x22F1D4, kOne);
        Float(0x2636B0, kExp);
        Float(0x2636AC, kExp2);
        Float(0x1BD3F8, kLimit);
        Float(0x1BD3FC, kEqualScale);
        // The unscaled point size is multiplied by this before clamping; the scaled path sends the
        // size without it.
        Float(kDevice + 0x5D4, kDeviceMultiplier);
        // The pass-through program appends its own words and moves the write pointer.
        Fake(kPassthrough, [this](GuestContext* c) {
            passthrough_ecx.push_back(c->ecx);
            // The pointer is read at the time of the call and moved by 8 bytes, so a caller that
            // kept an older copy would overwrite these two words.
            uint32_t p = ReadGuestU32(kDevice);
            WriteWords(p, {0x41EA4, 0});
            WriteWords(kDevice, {p + 8});
            // eax, ecx and edx need not survive a call on x86; junk in them exposes a caller that
            // still relies on one of them afterwards.
            c->eax = 0x0BAD0BAD;
            c->ecx = 0x0BAD0BAD;
            c->edx = 0x0BAD0BAD;
            // Pops the return address alone: the argument came in ecx, so no stack arguments are
            // left to remove.
            c->esp += 4;
        });
    }
};

// Float to integer as the x86 conversion does it: NaN and values outside the int32 range give
// 0x80000000, where the plain C++ cast would be undefined. The bounds are tested in double because
// 2147483647 has no exact float.
uint32_t Trunc(float x) {
    if (std::isnan(x) || std::trunc(static_cast<double>(x)) < -2147483648.0 ||
        std::trunc(static_cast<double>(x)) > 2147483647.0)
        return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(x));
}
// The sum is formed in double, narrowed to float once and then truncated: size 4 gives 4 * 7.5 +
// 0.375 = 30.375, so 30.
uint32_t SizeWord(double s) {
    uint32_t n = Trunc(static_cast<float>(s * kSizeScale + kHalf));
    // The comparison is unsigned, so negative results and the 0x80000000 of a NaN also end as 511.
    return n >= 512 ? 511 : n;
}

TEST_F(RenderStateFlushTest, ScaledPointParametersFollowTheFormula) {
    std::mt19937 rng(0x19101);
    std::uniform_real_distribution<float> small(-4.0f, 4.0f), sizes(0.5f, 70.0f);
    for (int i = 0; i < 2000; ++i) {
        const float a = small(rng), b = small(rng), c = small(rng), size = sizes(rng);
        float min = sizes(rng), max = sizes(rng);
        if (i % 97 == 0) max = min;  // a zero range: the last two words are -min / 0
        // Every third height has its top bit set, to reach the correction for a negative signed
        // value; the others are 1 to 2000, since zero would divide by zero.
        const uint32_t height = i % 3 == 0 ? 0x80000000u + rng() % 0x1000 : rng() % 2000 + 1;
        Restart();
        Float(kScaleA, a), Float(kScaleB, b), Float(kScaleC, c), Float(kPointSize, size);
        Float(kPointMin, min), Float(kPointMax, max);
        // Values other than 0 and 1 show that both words are copied as they stand and not reduced
        // to a flag.
        Word(kScaleEnable, 0x51), Word(kSprite, 0x5B);
        Word(kDevice + 0xB5C, height);
        CallStdcall(kPointParams, {kDevice});

        // The range is rounded to float here and reused in that form; r below stays in double
        // until the final words are made.
        const float range = static_cast<float>(static_cast<double>(max) - min);
        // The height is converted as signed, and a negative result gets the image constant added.
        // With the planted 4.5e9 a height of 0x80000000 becomes about 2.35e9, so a routine using
        // the real 2^32 would fail.
        const double h = static_cast<int32_t>(height) < 0 ? static_cast<int32_t>(height) + double{kTwoTo32}
                                                           : static_cast<double>(height);
        // For size 4, min 1, max 9 and height 480, r = 8 / (4 * 480), about 0.00417; the three
        // factors are multiplied by its square.
        const double r = range / (size * h);
        const std::vector<uint32_t> expected{0x200A30, Bits(a * r * r), Bits(b * r * r), Bits(c * r * r),
                                             Bits(range), Bits(range), Bits(range),
                                             Bits(-static_cast<double>(min) / range), Bits(min),
                                             0x80318, 0x51, 0x5B, 0x4043C, SizeWord(size)};
        ASSERT_EQ(Written(), expected) << i;
    }
}

TEST_F(RenderStateFlushTest, UnscaledPointSizeIsClampedAndLimitedTo511) {
    struct Case {
        float size, min, max, limit;
        uint32_t word;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {32.0f, 1.0f, 100.0f, 90.0f, 511},    // 80 -> 600.375: 600 becomes 511
        {27.32f, 1.0f, 100.0f, 90.0f, 511},   // 68.3 -> 512.625: 512 becomes 511
        {27.28f, 1.0f, 100.0f, 90.0f, 511},   // 68.2 -> 511.875: 511 stays
        {27.2f, 1.0f, 100.0f, 90.0f, 510},    // 68 -> 510.375
        {26.0f, 1.0f, 100.0f, kLimit, 476},   // 65 -> the library's limit 63.5
        {10.0f, 1.0f, 20.0f, 90.0f, 150},     // 25 -> max 20
        {0.1f, 3.0f, 20.0f, 90.0f, 22},       // 0.25 -> min 3
        {-2.0f, -8.0f, 20.0f, 90.0f, 511},    // -5 -> -37.125: negative becomes 511
        {nan, 1.0f, 20.0f, 90.0f, 511},       // no comparison holds: NaN converts to the indefinite value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Restart();
        Word(kScaleEnable, 0), Word(kSprite, 1);
        // The limit is rewritten for each case because the 63.5 from setup would cut off the sizes
        // that probe the 511 boundary.
        Float(kPointSize, c.size), Float(kPointMin, c.min), Float(kPointMax, c.max), Float(0x1BD3F8, c.limit);
        CallStdcall(kPointParams, {kDevice});
        double s = static_cast<double>(c.size) * kDeviceMultiplier;
        // The order counts: min, then max, then the library's limit, so the limit wins even over a
        // larger min. All three comparisons are false for NaN, which passes through unchanged.
        if (s < c.min) s = c.min;
        if (s > c.max) s = c.max;
        if (s > c.limit) s = c.limit;
        // Checks the helper against the hand-worked word, so the table does not depend on SizeWord
        // being right.
        EXPECT_EQ(SizeWord(s), c.word);
        EXPECT_EQ(Written(), (std::vector<uint32_t>{0x80318, 0, 1, 0x4043C, c.word}));
    }
}

TEST_F(RenderStateFlushTest, PointParametersMakeSpaceOnceAtTheLimit) {
    // A write pointer equal to the limit already counts as full, so the routine has to ask for
    // space before its first word.
    SetPointers(start + 0x100, start + 0x100);
    on_service = [this] { SetPointers(start, start + 4); };  // room granted below a limit that is not tested again
    Word(kScaleEnable, 1), Float(kPointSize, 4.0f), Float(kPointMin, 1.0f), Float(kPointMax, 9.0f);
    Word(kDevice + 0xB5C, 480);
    CallStdcall(kPointParams, {kDevice});
    EXPECT_EQ(service_sizes.size(), 1u);
    // 14 words of 4 bytes, the full scaled output, although the limit granted was just 4 bytes
    // past the start.
    EXPECT_EQ(ReadGuestU32(kDevice), start + 56);
    EXPECT_EQ(ReadGuestU32(start), 0x200A30u);
}

TEST_F(RenderStateFlushTest, ShaderModesFollowTheBoundTextures) {
    const uint32_t cube = AllocData(16), volume = AllocData(16), flat = AllocData(16), code2a = AllocData(16),
                   code32 = AllocData(16), code31 = AllocData(16);
    // The word at offset 12 decides the kind. Cube and flat differ in bit 2 alone, volume in bit
    // 4; the code textures below vary the second byte.
    WriteWords(cube + 12, {0x00060629 | 4});
    WriteWords(volume + 12, {0x00060639});
    WriteWords(flat + 12, {0x00060629});
    // Codes 0x2A and 0x31 are expected to give mode 2 like a volume, while 0x32, just past them,
    // gives mode 1 like a flat texture.
    WriteWords(code2a + 12, {0x00062A29});
    WriteWords(code32 + 12, {0x00063229});
    WriteWords(code31 + 12, {0x00063129});
    struct Case {
        uint32_t shader, adjust, modes;
        uint32_t textures[4];
        uint32_t ops[3];  // colour operations of stages 0-2
        uint32_t stage_modes[4];
    };
    // Five bits per stage with stage 0 lowest: pack(4, 10, 17, 6) is 4 + 320 + 17408 + 196608 =
    // 214340, and four times 31 is 0xFFFFF.
    auto pack = [](uint32_t m0, uint32_t m1, uint32_t m2, uint32_t m3) { return m0 | m1 << 5 | m2 << 10 | m3 << 15; };
    const Case cases[] = {
        // A pixel shader that does not adjust: its word whatever is bound.
        {7, 0, 0xFFFFF, {0, 0, 0, 0}, {25, 25, 25}, {31, 31, 31, 31}},
        // Unbound stages keep 4, 5, 10, 17 only.
        {7, 1, pack(4, 10, 17, 6), {0, 0, 0, 0}, {0, 0, 0}, {4, 10, 17, 0}},
        {7, 1, pack(5, 1, 13, 2), {0, 0, 0, 0}, {0, 0, 0}, {5, 0, 0, 0}},
        // Bound stages: 1-3 by the texture's kind, 13/14 by cube, others kept.
        {7, 1, pack(1, 2, 3, 3), {cube, volume, flat, code2a}, {0, 0, 0}, {3, 2, 1, 2}},
        {7, 1, pack(1, 14, 13, 9), {code32, flat, cube, flat}, {0, 0, 0}, {1, 13, 14, 9}},
        {7, 1, pack(2, 0, 0, 0), {code31, 0, 0, 0}, {0, 0, 0}, {2, 0, 0, 0}},  // the last code of the range
        // Fixed function: kind of texture, or the bump modes after operations 25 and 26.
        {0, 1, 0xFFFFF, {cube, volume, flat, flat}, {25, 7, 26}, {3, 6, 1, 7}},
        {0, 0, 0, {flat, 0, volume, cube}, {0, 25, 26}, {1, 0, 6, 7}},  // stage 1's operation counts unbound
        {0, 0, 0, {0, cube, 0, 0}, {26, 0, 0}, {0, 7, 0, 0}},
    };
    for (const Case& c : cases) {
        Restart();
        WriteWords(kDevice + 0x4E8, {c.shader});
        WriteWords(kDevice + 0x4F0, {c.adjust, c.modes});
        WriteWords(kDevice + 0xBF8, {c.textures[0], c.textures[1], c.textures[2], c.textures[3]});
        // Stage 3 is left out because an operation affects the mode of the stage after it: 25 on
        // stage 0 gives a bound stage 1 mode 6, and 26 gives mode 7.
        for (uint32_t s = 0; s < 3; ++s) Word(Stage(s, 48), c.ops[s]);
        CallStdcall(kShaderModes, {kDevice});
        const auto& m = c.stage_modes;
        EXPECT_EQ(Written(), (std::vector<uint32_t>{0x41E70, pack(m[0], m[1], m[2], m[3])})) << std::hex << c.modes;
    }
}

TEST_F(RenderStateFlushTest, FogWordsByTableModeAndTheFinalCombiner) {
    struct Case {
        uint32_t enable, table, range, specular, shader, shader2;
        float start, end, density;
    };
    const Case cases[] = {
        {1, 3, 0, 0, 0, 0, 10.0f, 250.0f, 0.5f},   // linear
        {1, 3, 1, 1, 0, 5, 40.0f, 40.0f, 0.5f},    // start = end: the library's scale
        {1, 1, 0, 0, 3, 0, 0, 0, 0.625f},          // exponential
        {1, 2, 1, 0, 0, 0, 0, 0, 0.875f},          // exponential squared
        {1, 7, 0, 1, 0, 0, 0, 0, 0.125f},          // unknown mode: as exponential squared
        {1, 0, 1, 0, 0, 0, 0, 0, 0.5f},            // no table: generation 0
        {1, 3, 0, 1, 4, 5, 1.0f, 3.0f, 0.5f},      // a bound pixel shader owns the final combiner
        {0, 3, 0, 0, 0, 0, 1.0f, 3.0f, 0.5f},      // fog off
        {0, 1, 0, 1, 0, 0, 0, 0, 0},               // fog off with specular
        {0, 1, 0, 1, 4, 5, 0, 0, 0},               // fog off with a pixel shader: two words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table * 100 + c.enable * 10 + c.shader);
        Restart();
        passthrough_ecx.clear();
        Word(0x1BD780, c.enable), Word(0x1BD784, c.table), Word(0x1BD794, c.range), Word(0x1BD7AC, c.specular);
        Float(0x1BD788, c.start), Float(0x1BD78C, c.end), Float(0x1BD790, c.density);
        WriteWords(kDevice + 0x4E8, {c.shader, c.shader2});
        // A value other than the device, so the check on passthrough_ecx passes only if the
        // routine loads ecx from its argument.
        ctx.ecx = 0x5EC0;
        CallStdcall(kFog, {kDevice});
        EXPECT_EQ(passthrough_ecx, std::vector<uint32_t>{kDevice});

        std::vector<uint32_t> expected{0x41EA4, 0};
        const uint32_t sp = c.specular ? 1 : 0;
        if (c.enable) {
            // 1 with range fog and 2 without; the case with no table overrides it with 0 whatever
            // the range flag says.
            uint32_t g = c.range ? 1 : 2, bias, scale, mode;
            if (c.table == 3) {
                // Equal start and end would divide by zero, so the image's scale stands in: at 40
                // and 40 the bias is 40 * 1.75 + 1.25 = 71.25 and the scale -1.75.
                double s = c.start == c.end ? double{kEqualScale} : kOne / (static_cast<double>(c.end) - c.start);
                bias = Bits(c.end * s + kOne), scale = Bits(-s), mode = 0x2601;
            } else if (c.table == 1) {
                // The bias is 1.5 as fixed bits, not derived from the planted constants; density
                // 0.625 gives a scale of about 0.4375.
                bias = 0x3FC00000, scale = Bits(static_cast<double>(c.density) * kExp), mode = 0x800;
            } else if (c.table == 0) {
                bias = scale = 0x3F800000, mode = 0x2601, g = 0;
            } else {
                // Reached by mode 2 and by every unlisted mode, such as the 7 in the table.
                bias = 0x3FC00000, scale = Bits(static_cast<double>(c.density) * kExp2), mode = 0x801;
            }
            expected.insert(expected.end(), {0x802A0, g, 1, 0x4029C, mode, 0xC09C0, bias, scale, 0});
            // The combiner words are left out only when both shader words are set; the cases with
            // 3 and 0 or 0 and 5 still get them.
            if (!(c.shader && c.shader2)) expected.insert(expected.end(), {0x80288, 0x130C0300 | sp << 17, 0x1C80});
        } else {
            expected.insert(expected.end(), {0x402A4, 0});
            // With fog off the first combiner word is 12, or 14 with specular, and the table mode
            // has no influence.
            if (!(c.shader && c.shader2)) expected.insert(expected.end(), {0x80288, 12 + 2 * sp, 0x1C80});
        }
        EXPECT_EQ(Written(), expected);
    }
}

}  // namespace TW_TEST_FILE_ID
