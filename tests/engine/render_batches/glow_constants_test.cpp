// The glow filter constants against the written tables evaluated in f32 on seeded random
// sources, pull factors and image constants, and the fixed constants' loads.
#include <cmath>
#include <random>

#include "engine/render_device/glow_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

struct XY {
    float x, y;
};

// Registers 8..27 of a source W x H, pull factor s, image constants c1 and k: tw and th (the
// record's fields) and hw and hh (each converted to f32) are f32; every other value, the
// taps too, is computed in double and rounded once, where its vector is stored.
std::map<uint32_t, XY> Reference(int32_t w, int32_t h, float s, float c1, float k) {
    const auto f = [](double v) { return static_cast<float>(v); };
    const float tw = f(static_cast<double>(c1) / w), th = f(static_cast<double>(c1) / h);
    const float hw = f(static_cast<double>(k) * tw), hh = f(static_cast<double>(k) * th);
    const double dw = hw, dh = hh;
    const XY b0 = {hw, hh};
    const XY b1[4] = {{hw, hh}, {-tw, -th}, {f(2 * dw + tw), -th}, {f(2 * dw + tw), f(2 * dw + th)}};
    const XY b2[4] = {{hw, hh}, {-tw, f(2 * dh + th)}, {hw, hh}, {hw, hh}};
    const XY b4[4] = {{f(dw - tw), hh}, {f(dw + tw), hh}, {hw, f(dh + th)}, {hw, f(dh - th)}};
    const double tap[4][2] = {{0, dh - th}, {tw + dw, 0}, {dw + dw, th + dh}, {dw - tw, dh + dh}};
    std::map<uint32_t, XY> out;
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t b = 8 + 5 * p;
        out[b] = b0;
        out[b + 1] = b1[p];
        out[b + 2] = b2[p];
        out[b + 3] = {f(dw + s * (tap[p][0] - dw)), f(dh + s * (tap[p][1] - dh))};
        out[b + 4] = b4[p];
    }
    return out;
}

class GlowConstantsTest : public GlowTest {
protected:
    void Check(int32_t w, int32_t h, float s, float c1, float k) {
        WriteFloat(kQuadC1, c1);
        WriteFloat(kHalfTexel, k);
        WriteFloat(effect + 160, s);
        vertex_loads.clear();
        vertex_constants.clear();
        CallThiscall(kFilterConstants, effect, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
        const auto ref = Reference(w, h, s, c1, k);
        for (const auto& [reg, v] : ref)
            ASSERT_EQ(vertex_constants[reg], (Vec4{Bits(v.x), Bits(v.y), 0, 0}))
                << "register " << reg << " for " << w << " x " << h << ", s " << s << ", c1 " << c1 << ", k " << k;
        ASSERT_EQ(Word(108), Bits(static_cast<float>(static_cast<double>(c1) / w)));
        ASSERT_EQ(Word(112), Bits(static_cast<float>(static_cast<double>(c1) / h)));
    }
};

const std::vector<uint32_t> kFilterOrder = {8,  9,  10, 12, 13, 14, 15, 17, 18, 19,
                                            20, 22, 23, 24, 25, 27, 11, 16, 21, 26};

TEST_F(GlowConstantsTest, FilterConstantsMatchTheTablesOnRandomSources) {
    std::mt19937 rng(1207);
    std::uniform_int_distribution<int32_t> size(1, 2048);
    std::uniform_real_distribution<float> unit(-0.25f, 1.5f), scale(0.1f, 3.0f);
    for (int i = 0; i < 1500; ++i) {
        const int32_t width = size(rng), height = size(rng);  // in order: the arguments of a call have none
        const float a = unit(rng), s = scale(rng), b = unit(rng);
        Check(width, height, a, s, b);
    }
    EXPECT_EQ(vertex_loads, kFilterOrder);
}

// Sizes past 2^24 and below 0 are converted exactly, as signed integers.
TEST_F(GlowConstantsTest, SizesAreConvertedExactlyAsSignedIntegers) {
    for (const auto& [w, h] : {std::pair{16777217, 128}, std::pair{-3, 0x7FFFFFFF}, std::pair{96, -16777219}}) {
        Check(w, h, 0.5f, 1.0f, kK);
    }
    EXPECT_EQ(Word(108), Bits(1.0f / 96.0f));
    EXPECT_NE(Word(112), Bits(-1.0f / static_cast<float>(-16777219))) << "the height rounded to f32 first";
}

TEST_F(GlowConstantsTest, EdgeRowsOfTheTables) {
    for (const auto& [w, h] : {std::pair{128, 128}, std::pair{200, 72}}) {
        for (float s : {0.0f, 1.0f}) {
            Check(w, h, s, kC1, kK);
            const float tw = kC1 / static_cast<float>(w), th = kC1 / static_cast<float>(h);
            const float hw = kK * tw, hh = kK * th;
            for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(vertex_constants[8 + 5 * p], vertex_constants[8]);
            EXPECT_EQ(vertex_constants[9], vertex_constants[8]);
            EXPECT_EQ(vertex_constants[10], vertex_constants[8]);
            const XY taps[4] = {{0, hh - th}, {tw + hw, 0}, {hw + hw, th + hh}, {hw - tw, hh + hh}};
            for (uint32_t p = 0; p < 4; ++p) {
                const Vec4 v = vertex_constants[11 + 5 * p];
                EXPECT_FLOAT_EQ(F(v.x), s == 0 ? hw : taps[p].x);
                EXPECT_FLOAT_EQ(F(v.y), s == 0 ? hh : taps[p].y);
            }
            // Register 24's y is 2hw + th, which differs from 2hh + th when the source is not square.
            EXPECT_EQ(F(vertex_constants[24].y) != 2 * hh + th, w != h);
        }
    }
}

TEST_F(GlowConstantsTest, AZeroWidthGivesAnInfiniteTexelSize) {
    CallThiscall(kFilterConstants, effect, {0, 64});
    EXPECT_TRUE(std::isinf(F(Word(108))));
    EXPECT_EQ(Word(112), Bits(kC1 / 64.0f));
}

TEST_F(GlowConstantsTest, FixedConstantsAroundTheFilter) {
    WriteFloat(effect + 160, 0.5f);
    CallThiscall(kBaseConstants, effect);
    std::vector<uint32_t> order = {0, 1, 30, 50};
    order.insert(order.end(), kFilterOrder.begin(), kFilterOrder.end());
    EXPECT_EQ(vertex_loads, order);
    EXPECT_EQ(vertex_constants[0], (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(vertex_constants[1], (Vec4{Bits(1), Bits(1), Bits(1), Bits(1)}));
    EXPECT_EQ(vertex_constants[30], (Vec4{0, Bits(0.5f), Bits(1), Bits(2)}));
    EXPECT_EQ(vertex_constants[50], (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(Word(108), Bits(kC1 / 128.0f));

    vertex_loads.clear();
    vertex_constants.clear();
    calls.clear();
    CallThiscall(kMeshConstants, effect);
    order = kFilterOrder;
    order.insert(order.end(), {0, 1, 30, 37, 38, 39});
    EXPECT_EQ(vertex_loads, order);
    EXPECT_EQ(vertex_constants[37], (Vec4{Bits(1), 0, 0, 0}));
    EXPECT_EQ(vertex_constants[38], (Vec4{0, Bits(1), 0, 0}));
    EXPECT_EQ(vertex_constants[39], (Vec4{0, 0, Bits(1), 0}));
    // The identity passes through the transpose before and after the three rows.
    std::vector<std::string> tail;
    for (const auto& c : calls)
        if (c.name == "gfx_matrix_transpose" || (c.name == "d3d_set_vertex_shader_constant" && c.args[0] >= 37))
            tail.push_back(c.name);
    EXPECT_EQ(tail, (std::vector<std::string>{"gfx_matrix_transpose", "d3d_set_vertex_shader_constant",
                                              "d3d_set_vertex_shader_constant", "d3d_set_vertex_shader_constant",
                                              "gfx_matrix_transpose"}));
    for (const auto& c : CallsOf("gfx_matrix_transpose")) EXPECT_EQ(c.args[0], c.args[1]);
}

}  // namespace TW_TEST_FILE_ID
