// Random Kelvin states: whatever the guest leaves in the method shadow and the
// transform program, both generated texts must compile.
#include <random>

#include "shader_gen_test_support.h"

namespace TW_TEST_FILE_ID {

template <size_t N>
uint32_t Pick(std::mt19937& rng, const uint32_t (&values)[N]) {
    return values[rng() % N];
}

void FillRandomState(KelvinState& state, std::mt19937& rng) {
    for (uint32_t& word : state.methods) word = rng();
    // The program: random instructions, ending within a few slots or not at all.
    uint32_t start = rng() % 140;
    uint32_t length = rng() % 4 == 0 ? 136 : 1 + rng() % 12;
    for (uint32_t slot = 0; slot < kProgramSlots; slot++) {
        for (uint32_t& word : state.program[slot]) word = rng();
        state.program[slot][3] = (state.program[slot][3] & ~1u) | (slot + 1 == start + length ? 1u : 0u);
    }
    state.program_uploads++;
    state.methods[0x1EA0 / 4] = start;

    // Half the time, the fields with a small set of meaningful values take one of them.
    if (rng() & 1) {
        static const uint32_t kTexgen[] = {0, 0x2400, 0x2401, 0x2402, 0x8511, 0x8512};
        for (uint32_t m = 0x3C0; m < 0x400; m += 4) state.methods[m / 4] = Pick(rng, kTexgen);
        static const uint32_t kFog[] = {0x800, 0x801, 0x802, 0x803, 0x2601};
        state.methods[0x29C / 4] = Pick(rng, kFog);
        state.methods[0x2A0 / 4] = rng() % 5;
        state.methods[0x298 / 4] = rng() & 0xFF;
        state.methods[0x37C / 4] = rng() & 1 ? 0x1D00 : 0x1D01;
        state.methods[0x1E94 / 4] = rng() % 4;
        state.methods[0x1E60 / 4] = rng() & 0x11F0F;
        state.methods[0x1E70 / 4] = rng() & 0xFFFFF;
        state.methods[0x1E78 / 4] = rng() & 0x330000;
        state.methods[0x33C / 4] = 0x200 | (rng() & 7);
    }
}

TEST(RandomState, EveryGeneratedPairCompiles) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        KelvinState& state = FreshState();
        FillRandomState(state, rng);
        TextureStageDesc stages[4] = {};
        for (TextureStageDesc& stage : stages) {
            stage.filter = rng();
            stage.control0 = rng();
        }
        uint32_t attribute_mask = rng();
        uint32_t texture_mask = rng() & 15;
        testing::internal::CaptureStderr();  // the warnings are expected here
        const std::string& vertex = BuildVertexShaderText(state, attribute_mask);
        const std::string& fragment = BuildFragmentShaderText(state, stages, texture_mask);
        testing::internal::GetCapturedStderr();
        EXPECT_COMPILES_VS(vertex) << "seed " << seed;
        EXPECT_COMPILES_FS(fragment) << "seed " << seed;
    }
}

}  // namespace TW_TEST_FILE_ID
