/*
 * Checks the guest's viewport commands, its composite matrix and its matrix product bit for bit
 * against formulas worked out on the host. Viewport and Scales fill the device fields, Write runs
 * the routine and decodes its output into method and value pairs, and Product supplies the
 * expected matrices. Which words appear depends on the current shader's flag byte, on device flags
 * and on render states 124 and 133. Since results are compared as bits, the expected values must
 * round at the same points as the guest code.
 */
#include <bit>
#include <random>

#include "d3d_fixture.h"
#include "fake_gpu.h"

namespace {

constexpr uint32_t kWriteViewport = 0x1B1C60, kUpdateComposite = 0x1B1270, kMultiply = 0x1B54F0;
constexpr uint32_t kDirty = 0x1BD430, kRenderState = 0x1BD638;
// Each is an exact binary fraction, so it goes through a float unchanged, and each is distinct
// enough to show up in a result.
constexpr float kH = 0.53125f, kN = -1.0625f, kE = 1.0078125f, kZ = 0.0009765625f;  // the image's constants

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class ViewportTest : public D3dFixture {
protected:
    uint32_t buffer = 0, shader = 0;
    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x200);
        shader = AllocData(8);
        // Tests overwrite the low byte at +4 to switch paths; setting either 0x10 or 0x02 there
        // selects the programmable one.
        WriteWords(shader, {0x5AD00000, 0x5AD00100});  // a fixed-function shader: no program bits (0x12) at +4
        WriteFloat(0x22F334, kH);
        WriteFloat(0x23D0A8, kN);
        WriteFloat(0x22F1D4, kE);
        WriteFloat(0x22A038, kZ);
        WriteWords(kDevice + 8, {0});
        WriteWords(kDevice + 0x4F8, {shader});
        WriteWords(kRenderState + 4 * 124, {1});
        WriteWords(kRenderState + 4 * 133, {0});
        WriteWords(kDirty, {0});
        Viewport(0, 0, 640, 480, 0.25f, 0.75f, 0, 0);
        Scales(1, 1, 65535.0f);
        // The factor at 0x5B8 takes part in the w-buffer depth range but not in the matrix; the
        // one at 0x5C0 is used in both.
        WriteFloat(kDevice + 0x5B8, 3.5f);
        WriteFloat(kDevice + 0x5C0, 0.375f);
    }
    // Eight consecutive words: four integers, then the depth limits and the offsets as float bits.
    void Viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h, float min_z, float max_z, float ox, float oy) {
        WriteWords(kDevice + 0xB50, {x, y, w, h, Bits(min_z), Bits(max_z), Bits(ox), Bits(oy)});
    }
    void Scales(float sx, float sy, float zs) {
        WriteFloat(kDevice + 0x5CC, sx);
        WriteFloat(kDevice + 0x5D0, sy);
        WriteFloat(kDevice + 0x5C4, zs);
    }
    // Takes the device in ecx and the write pointer in edx, and gets the end pointer back. The
    // count kept in words includes the method headers, which the decoded list does not show.
    MethodList Write() {
        ctx.ecx = kDevice;
        ctx.edx = buffer;
        const uint32_t end = CallStdcall(kWriteViewport);
        words = (end - buffer) / 4;
        return DecodePushBuffer(buffer, end);
    }
    uint32_t words = 0;  // written by the last Write
};

TEST_F(ViewportTest, FixedFunctionPathSendsTheOffsetAndTheDepthRange) {
    EXPECT_EQ(Write(), (MethodList{{0xA20, 0}, {0xA24, 0}, {0xA28, 0}, {0xA2C, 0},
                                   {0x394, Bits(0.25f * 65535.0f)}, {0x398, Bits(0.75f * 65535.0f)}}));
    // Multisampling with the half-pixel flag moves the origin by -h.
    WriteWords(kDevice + 8, {0x8000});
    // Both the flag and the state are needed; the flag without the state leaves the origin alone.
    WriteWords(kRenderState + 4 * 133, {1});
    EXPECT_EQ(Write()[0], (std::pair<uint32_t, uint32_t>{0xA20, Bits(-kH)}));
    EXPECT_EQ(Write()[1], (std::pair<uint32_t, uint32_t>{0xA24, Bits(-kH)}));
    // W-buffering ignores the viewport's Z limits.
    WriteWords(kRenderState + 4 * 124, {2});
    MethodList w = Write();
    // The near value is the product of the two device factors and the depth scale, and the far
    // value is the depth scale itself.
    EXPECT_EQ(w[4], (std::pair<uint32_t, uint32_t>{0x394, Bits(0.375f * 3.5f * 65535.0f)}));
    EXPECT_EQ(w[5], (std::pair<uint32_t, uint32_t>{0x398, Bits(65535.0f)}));
}

TEST_F(ViewportTest, ProgrammableShadersGetScaleAndOffsetUnlessConstantsOwnThem) {
    WriteGuestU8(shader + 4, 0x10);
    Viewport(16, 8, 320, 200, 0.125f, 0.875f, 2.5f, -1.5f);
    Scales(2, 1.5f, 1000.0f);
    // With these numbers the origin is (34.5, 10.5) and the scales are 340 and -318.75, so the
    // offsets sent are 374.5 and 329.25. The y scale is negative, which is why it is subtracted.
    const float xo = 16 * 2.0f + 2.5f, yo = 8 * 1.5f + -1.5f;
    const float sx = 320.0f * 2.0f * kH, sy = 200.0f * 1.5f * kN;
    EXPECT_EQ(Write(), (MethodList{{0xA20, Bits(xo + sx)}, {0xA24, Bits(yo - sy)}, {0xA28, Bits(0.125f * 1000.0f)}, {0xA2C, 0},
                                   {0xAF0, Bits(sx)}, {0xAF4, Bits(sy)}, {0xAF8, Bits((0.875f - 0.125f) * 1000.0f)}, {0xAFC, 0},
                                   {0x394, Bits(kZ)}, {0x398, Bits(1000.0f)}}));
    // This flag drops the offset and scale and keeps the depth range: one header and two values, 3
    // words.
    WriteWords(kDevice + 8, {0x200});
    EXPECT_EQ(Write(), (MethodList{{0x394, Bits(kZ)}, {0x398, Bits(1000.0f)}}));
    EXPECT_EQ(words, 3u);
}

// The viewport's integers are unsigned: values with the top bit set stay large and positive.
TEST_F(ViewportTest, OriginAndSizeConvertAsUnsigned) {
    WriteGuestU8(shader + 4, 0x02);
    // All four integers fit a float exactly, so a mismatch here points to the sign and not to lost
    // precision. Read as signed, 0x80000100 would be negative.
    Viewport(0x80000100, 0xC0000000, 0x90000000, 0xFFFFFF00, 0.125f, 0.875f, 2.5f, -1.5f);
    Scales(2, 1.5f, 1000.0f);
    const double xo = 2147483904.0 * 2 + 2.5, yo = 3221225472.0 * 1.5 + -1.5;
    const double sx = 2415919104.0 * 2 * kH, sy = 4294967040.0 * 1.5 * kN;
    const MethodList m = Write();
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(MethodList(m.begin(), m.begin() + 2),
              (MethodList{{0xA20, Bits(static_cast<float>(xo + sx))}, {0xA24, Bits(static_cast<float>(yo - sy))}}));
    EXPECT_EQ(MethodList(m.begin() + 4, m.begin() + 6),
              (MethodList{{0xAF0, Bits(static_cast<float>(sx))}, {0xAF4, Bits(static_cast<float>(sy))}}));
}

void Product(const float* a, const float* b, float* out);

// Random viewports against the x87 formulas: each chain in double, rounded to float where
// it is written. Integer origins and sizes above 2^24 show a conversion through float.
TEST_F(ViewportTest, WordsFollowTheX87ChainsOnRandomViewports) {
    // The seed is fixed, so a failing round number can be reproduced.
    std::mt19937 random(114);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), value(-3000.0f, 3000.0f), scale(0.1f, 4.0f);
    auto f = [](double d) { return Bits(static_cast<float>(d)); };
    for (int round = 0; round < 3000; ++round) {
        // Values up to 2^26 need more bits than the 24 of a float's mantissa, so rounding them too
        // early changes the result.
        const uint32_t x = random() % (1u << 26), y = random() % 4096, w = random() % (1u << 26), ht = random() % 4096;
        const float min_z = unit(random), max_z = unit(random), ox = value(random), oy = value(random);
        const float sx = scale(random), sy = scale(random), zs = 16777215.0f * unit(random);
        const float wscale = scale(random), wfactor = scale(random);
        // Bits 0 to 3 of the round number run through the sixteen combinations of flag,
        // multisampling, shader type and depth mode.
        const uint32_t flags = (round & 1) != 0 ? 0x8000 : 0, msaa = (round & 2) != 0 ? 1 : 0;
        const uint32_t shader_flags = (round & 4) != 0 ? 0x02 : 0, z_mode = (round & 8) != 0 ? 2 : 1;
        Viewport(x, y, w, ht, min_z, max_z, ox, oy);
        Scales(sx, sy, zs);
        WriteFloat(kDevice + 0x5C0, wscale);
        WriteFloat(kDevice + 0x5B8, wfactor);
        WriteWords(kDevice + 8, {flags});
        WriteWords(kRenderState + 4 * 133, {msaa});
        WriteWords(kRenderState + 4 * 124, {z_mode});
        WriteGuestU8(shader + 4, static_cast<uint8_t>(shader_flags));
        double xo = double(x) * sx + ox, yo = double(y) * sy + oy;
        // The half-pixel shift applies on both shader paths, before the scale is added.
        if (flags != 0 && msaa != 0) xo -= kH, yo -= kH;
        MethodList expected;
        if (shader_flags != 0) {
            // The operands are widened first and f rounds once at the end; a float intermediate
            // could change the last bit.
            const double ssx = double(w) * sx * kH, ssy = double(ht) * sy * kN;
            const double ssz = (double{max_z} - min_z) * zs, oz = double{min_z} * zs;
            expected = {{0xA20, f(xo + ssx)}, {0xA24, f(yo - ssy)}, {0xA28, f(oz)}, {0xA2C, 0},
                        {0xAF0, f(ssx)},      {0xAF4, f(ssy)},      {0xAF8, f(ssz)}, {0xAFC, 0},
                        {0x394, Bits(kZ)},    {0x398, Bits(zs)}};
        } else {
            expected = {{0xA20, f(xo)}, {0xA24, f(yo)}, {0xA28, 0}, {0xA2C, 0}};
            if (z_mode == 2)
                expected.insert(expected.end(), {{0x394, f(double{wscale} * wfactor * zs)}, {0x398, Bits(zs)}});
            else
                expected.insert(expected.end(), {{0x394, f(double{min_z} * zs)}, {0x398, f(double{max_z} * zs)}});
        }
        ASSERT_EQ(Write(), expected) << round;
        // Programmable: headers for 4, 4 and 2 values make 13 words. Fixed function: headers for 4
        // and 2 make 8.
        ASSERT_EQ(words, shader_flags != 0 ? 13u : 8u);

        // The viewport matrix rounds each element where it is stored; the w-buffer step
        // multiplies the stored elements by k, which stays in double.
        float v[16] = {};
        v[0] = static_cast<float>(double(w) * sx * kH);
        v[5] = static_cast<float>(double(ht) * sy * kN);
        v[10] = static_cast<float>((double{max_z} - min_z) * zs);
        // The translation repeats the rounded scale, with y negated. The viewport's origin and
        // offsets have no part in this matrix.
        v[12] = v[0];
        v[13] = -v[5];
        v[14] = static_cast<float>(double{min_z} * zs);
        v[15] = kE;
        if (z_mode == 2) {
            // Unlike the elements, k is not rounded before it multiplies them; it becomes a float
            // just for the last element.
            const double k = double{wscale} * zs;
            for (int i : {0, 5, 10, 12, 13, 14}) v[i] = static_cast<float>(v[i] * k);
            v[15] = static_cast<float>(k);
        }
        float projection[16], product[16];
        for (int i = 0; i < 16; ++i) projection[i] = (i % 5 == 0) ? 1.0f : 0.0f;  // the identity shows V itself
        for (int i = 0; i < 16; ++i) WriteFloat(kDevice + 0x910 + 4 * i, projection[i]);
        Product(projection, v, product);
        CallStdcall(kUpdateComposite);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(ReadGuestU32(kDevice + 0x5F0 + 4 * i), Bits(product[i])) << round << "/" << i;
    }
}

// Row-major product with the terms added from left to right; another order could change the last
// bit. The output must not overlap an input here, because rows are written while later ones are
// still to be read.
void Product(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] + a[4 * r + 3] * b[12 + c];
}

TEST_F(ViewportTest, MatrixProductMatchesTheFormulaAndAllowsAliasing) {
    std::mt19937 random(67);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    const uint32_t a = AllocData(64), b = AllocData(64), out = AllocData(64);
    for (int round = 0; round < 200; ++round) {
        float ma[16], mb[16], expected[16];
        for (int i = 0; i < 16; ++i) ma[i] = value(random), mb[i] = value(random);
        Product(ma, mb, expected);
        for (int i = 0; i < 16; ++i) WriteFloat(a + 4 * i, ma[i]), WriteFloat(b + 4 * i, mb[i]);
        CallStdcall(kMultiply, {out, a, b});
        // This has to come after the separate-output call, since it overwrites a. The next round
        // fills both inputs again.
        CallStdcall(kMultiply, {a, a, b});  // out is a
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(ReadGuestU32(out + 4 * i), Bits(expected[i])) << round << "/" << i;
            ASSERT_EQ(ReadGuestU32(a + 4 * i), Bits(expected[i])) << round << "/" << i;
        }
    }
}

TEST_F(ViewportTest, CompositeIsTheProjectionTimesTheViewportMatrix) {
    float projection[16];
    // Sixteen different elements, so a swapped row and column would show, which the identity used
    // above cannot reveal.
    for (int i = 0; i < 16; ++i) projection[i] = 0.5f + 0.25f * i, WriteFloat(kDevice + 0x910 + 4 * i, projection[i]);
    Viewport(16, 8, 320, 200, 0.125f, 0.875f, 2.5f, -1.5f);
    Scales(2, 1.5f, 1000.0f);
    for (uint32_t w_buffer : {1u, 2u}) {
        SCOPED_TRACE(w_buffer);
        WriteWords(kRenderState + 4 * 124, {w_buffer});
        WriteWords(kDirty, {0x1});
        float v[16] = {};
        // The elements come to 340, -318.75 and 750, with a translation of 340, 318.75 and 125.
        // These are exact in float, so plain float arithmetic is enough here.
        v[0] = 320.0f * 2.0f * kH;
        v[5] = 200.0f * 1.5f * kN;
        v[10] = (0.875f - 0.125f) * 1000.0f;
        v[12] = v[0];
        v[13] = -v[5];
        v[14] = 0.125f * 1000.0f;
        v[15] = kE;
        if (w_buffer == 2) {
            // k is 375, which turns the first element into 127500 and replaces the last one
            // outright.
            const float k = 0.375f * 1000.0f;
            for (int i : {0, 5, 10, 12, 13, 14}) v[i] *= k;
            v[15] = k;
        }
        float expected[16];
        Product(projection, v, expected);
        CallStdcall(kUpdateComposite);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ReadGuestU32(kDevice + 0x5F0 + 4 * i), Bits(expected[i])) << i;
        // Bit 9 is added by the update, and the bit 0 set beforehand must survive.
        EXPECT_EQ(ReadGuestU32(kDirty), 0x201u);
    }
}

}  // namespace
