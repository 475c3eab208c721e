/*
 * Checks the guest routine that clamps four floats per pixel shader register, packs them into one
 * word, stores it in the device and passes it on as render states. Setup plants the bounds, scale
 * and addend, builds a shader whose nibbles map stages to registers, and replaces the render state
 * setter with a recording fake. The tests write floats, call the routine, and compare the stored
 * words, recorded states and method buffer with host results. Byte and Packed rely on the same
 * four values as setup, so both sides must change together.
 */
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetConstant = 0x1B4800, kSetRenderState = 0x1B1210, kDirtyFlags = 0x1BD430;
constexpr uint32_t kUpper = 0x22F1D4, kLower = 0x22A038, kScale = 0x23DB40, kAddend = 0x22F334;
// The values keep clamping apart from saturation: U packs to 175 but 1.0 to 200, and L to 25 but
// 0.0 to 0.
constexpr float U = 0.875f, L = 0.125f, S = 200.0f, A = 0.375f;  // distinctive values of the image

class D3dPixelConstantTest : public D3dFixture {
protected:
    std::vector<std::pair<uint32_t, uint32_t>> states;  // (state, value) in call order
    uint32_t data = 0, buffer = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        WriteFloat(kUpper, U);
        WriteFloat(kLower, L);
        WriteFloat(kScale, S);
        WriteFloat(kAddend, A);
        // The fake only records, so the device words the tests read are written by the routine
        // itself and not by the state setter.
        Fake(kSetRenderState, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 states.emplace_back(a[0], a[1]);
                 return 0u;
             }));
        // Stage mappings: first constants of stage 0 -> register 2, stage 1 -> 0, stage 2 -> 3,
        // stage 7 -> 2; second constants of stage 0 -> 4, stage 7 -> 3; final constants 0 -> 4,
        // 1 -> 3, and a third nibble of 2 that no final constant reads; all else 0xF.
        uint32_t definition = AllocData(0x100), shader = AllocData(16);
        // Stages count up from the lowest nibble, so the stage 7 mapping is the leading hex digit.
        WriteWords(definition + 0xE4, {0x2FFFF302, 0x3FFFFFF4, 0xFFFFF234});
        // The routine reaches the mappings through two pointers: device + 0x4E8 to the shader, and
        // shader + 8 to the definition.
        WriteWords(shader + 8, {definition});
        WriteWords(kDevice + 0x4E8, {shader});
        data = AllocData(16 * 8);
        buffer = AllocData(0x100);
        SetPointers(buffer, buffer + 0x80);
    }
    void WriteConstants(std::initializer_list<float> v) {
        uint32_t a = data;
        for (float f : v) WriteFloat((a += 4) - 4, f);
    }
};

// The packing as the library states it, from the bounds above.
uint32_t Byte(float v) { return static_cast<uint32_t>(std::trunc(static_cast<float>(double{v} * S + A))) & 0xFF; }
// Colours beyond a bound take the bound, while alpha beyond a bound jumps to 1.0 or 0.0. The
// comparisons are strict, so a value equal to a bound is left alone.
uint32_t Packed(float x, float y, float z, float w) {
    auto colour = [](float c) { return c > U ? U : c < L ? L : c; };
    float alpha = w > U ? 1.0f : w < L ? 0.0f : w;
    return Byte(alpha) << 24 | Byte(colour(x)) << 16 | Byte(colour(y)) << 8 | Byte(colour(z));
}

TEST_F(D3dPixelConstantTest, ClampsPacksAndSetsEveryMappedStateInRegisterOrder) {
    WriteConstants({0.95f, 0.5f, 0.05f, 2.0f,     // register 2: red from U, alpha from 1.0
                    0.3f, -1.0f, 0.6f, -0.5f,     // register 3
                    0.2f, 0.4f, 0.8f, 0.7f});     // register 4
    CallStdcall(kSetConstant, {2, data, 3});
    uint32_t c2 = Packed(0.95f, 0.5f, 0.05f, 2.0f), c3 = Packed(0.3f, -1.0f, 0.6f, -0.5f),
             c4 = Packed(0.2f, 0.4f, 0.8f, 0.7f);
    // This pins the packing to fixed bytes, 200, 175, 100 and 25, so an error in Packed cannot
    // pass unseen.
    EXPECT_EQ(c2, (200u << 24) | (Byte(U) << 16) | (Byte(0.5f) << 8) | Byte(L));
    EXPECT_EQ(ReadWords(kDevice + 0x564 + 8, 3), (std::vector<uint32_t>{c2, c3, c4}));
    // First constants use state 10 + stage, second ones 18 + stage and final ones 43 + index, so
    // stage 7 of register 3's second mapping is 25.
    EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {10, c2}, {17, c2}, {12, c3}, {25, c3}, {44, c3}, {18, c4}, {43, c4}}));
    EXPECT_EQ(ReadWords(kDevice, 1)[0], buffer) << "only register 0 writes methods";
}

TEST_F(D3dPixelConstantTest, RegisterZeroAlsoSendsTheRawColourAndUnmappedRegistersOnlyStore) {
    WriteConstants({1.5f, -0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    CallStdcall(kSetConstant, {0, data, 1});
    uint32_t c0 = Packed(1.5f, -0.25f, 0.5f, 0.5f);
    EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{{11, c0}}));
    // The three colours go out as given, neither clamped nor packed, and alpha is not sent: one
    // header and three floats move the write position by 16 bytes.
    EXPECT_EQ(ReadWords(buffer, 4), (std::vector<uint32_t>{0x000C181C, std::bit_cast<uint32_t>(1.5f),
                                                           std::bit_cast<uint32_t>(-0.25f), std::bit_cast<uint32_t>(0.5f)}));
    EXPECT_EQ(ReadWords(kDevice, 1)[0], buffer + 16);
    EXPECT_EQ(ReadWords(kDevice + 0x564, 1)[0], c0);

    states.clear();
    CallStdcall(kSetConstant, {5, data, 1});
    EXPECT_TRUE(states.empty());
    // Register 5 is read from the same four floats, so it packs to c0 as well, at 4 * 5 = 20 bytes
    // into the table.
    EXPECT_EQ(ReadWords(kDevice + 0x564 + 20, 1)[0], c0);
    EXPECT_EQ(ReadWords(kDevice, 1)[0], buffer + 16);

    CallStdcall(kSetConstant, {0, data, 0});  // a count of 0 does nothing
    EXPECT_EQ(ReadWords(kDevice, 1)[0], buffer + 16);
}

TEST_F(D3dPixelConstantTest, AlphaExactlyAtABoundStaysAsItIs) {
    WriteConstants({U, L, 0.5f, U,     // register 5: alpha U itself, not 1.0
                    U, L, 0.5f, L});   // register 6: alpha L itself, not 0.0
    CallStdcall(kSetConstant, {5, data, 2});
    EXPECT_EQ(ReadWords(kDevice + 0x564 + 20, 2),
              (std::vector<uint32_t>{Byte(U) << 24 | Byte(U) << 16 | Byte(L) << 8 | Byte(0.5f),
                                     Byte(L) << 24 | Byte(U) << 16 | Byte(L) << 8 | Byte(0.5f)}));
    EXPECT_NE(Byte(U), Byte(1.0f));
    EXPECT_NE(Byte(L), Byte(0.0f));
}

TEST_F(D3dPixelConstantTest, ANegativeConversionGivesOnlyItsLowByte) {
    WriteFloat(kLower, -0.5f);
    // red clamps to -0.5: -99.625 -> -99 (0x9D); green -49.625 -> 0xCF; blue 100.375 -> 0x64;
    // alpha -0.3 lies between the bounds: -59.625 -> 0xC5.
    WriteConstants({-2.0f, -0.25f, 0.5f, -0.3f});
    CallStdcall(kSetConstant, {5, data, 1});
    // The expected word is a literal because Packed still clamps to L, while the guest's lower
    // bound is now -0.5.
    EXPECT_EQ(ReadWords(kDevice + 0x564 + 20, 1)[0], 0xC59DCF64u);
}

TEST_F(D3dPixelConstantTest, RegisterZeroMakesSpaceAtTheLimit) {
    // The write position starts at the limit, so the four words fit only after the service hook
    // has moved both pointers.
    SetPointers(buffer, buffer);
    on_service = [this] { SetPointers(buffer + 0x40, buffer + 0x80); };
    WriteConstants({0.5f, 0.5f, 0.5f, 0.5f});
    CallStdcall(kSetConstant, {0, data, 1});
    EXPECT_EQ(service_sizes.size(), 1u);
    EXPECT_EQ(ReadWords(buffer + 0x40, 1)[0], 0x000C181Cu);
    EXPECT_EQ(ReadWords(kDevice, 1)[0], buffer + 0x50);
}

}  // namespace TW_TEST_FILE_ID
