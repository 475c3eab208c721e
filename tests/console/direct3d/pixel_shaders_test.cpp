/*
 * Runs the guest's create and set routines for pixel shaders against faked helpers and compares
 * the words they leave in the push buffer, the device record, the render states and the dirty
 * flags. SetUp seeds recognisable values; a test then edits the 60-word definition, creates an
 * object, sets it and reads back what was queued. The push-buffer pointers are reset before a
 * second set call is inspected, because Written() counts from the start of the buffer.
 */
#include <vector>

#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreate = 0x1B45E0, kSet = 0x1B4630, kLocalAlloc = 0x182B8F, kCombinerFactor = 0x1B1570,
                   kBumpEnv = 0x1B1C10;
constexpr uint32_t kDirtyFlags = 0x1BD430, kRenderState = 0x1BD638;

// Value ranges tell sources apart: 0xEE000000 + s is an untouched render state, 0xB0000 + i a bump
// word and 0xD00 + i definition word i.
class D3dPixelShaderTest : public D3dFixture {
protected:
    uint32_t buffer = 0, definition = 0;
    bool fail_alloc = false;
    std::vector<uint32_t> factor_calls;

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        for (uint32_t s = 0; s < 146; ++s) WriteWords(kRenderState + 4 * s, {0xEE000000 + s});
        buffer = AllocData(0x800);
        SetPointers(buffer, buffer + 0x600);
        FakeMany({{kLocalAlloc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       // A nonzero first argument also yields null, so creation succeeds here only
                       // when it passes zero.
                       return fail_alloc || a[0] != 0 ? 0u : AllocData(a[1]);
                   })},
                  {kCombinerFactor, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       factor_calls.push_back(a[0]);
                       return 0u;
                   })},
                  {kBumpEnv, [](GuestContext* c) {
                       // Register convention: edx brings the write pointer, eax returns it 84
                       // bytes on (21 words), and esp moves by 4 to drop just the return address.
                       for (uint32_t i = 0; i < 21; ++i) WriteGuestU32(c->edx + 4 * i, 0xB0000 + i);
                       c->eax = c->edx + 84;
                       c->esp += 4;
                   }}});
        definition = AllocData(240);
        for (uint32_t i = 0; i < 60; ++i) WriteWords(definition + 4 * i, {0xD00 + i});
    }
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }
    // Meaningful only while the write pointer is in the run that began at buffer; tests whose
    // service callback moves it to buffer + 0x100 check by address instead.
    std::vector<uint32_t> Written() { return ReadWords(buffer, (Word(kDevice) - buffer) / 4); }
    uint32_t Create() {
        uint32_t handle = AllocData(4);
        EXPECT_EQ(CallStdcall(kCreate, {definition, handle}), 0u);
        return Word(handle);
    }
    // Expects definition word i to be first_def_word + i. The six fixed runs make 6 commands and
    // 54 words, 60 in all; the final run adds 3 for 63. Words 8 and 9 go last, and words 54 and 57
    // to 59 are not sent. A command's upper half is four times its count: 0x0024 for nine words.
    static std::vector<uint32_t> Burst(uint32_t first_def_word, bool final_words) {
        std::vector<uint32_t> out;
        auto run = [&](uint32_t command, uint32_t first, uint32_t n) {
            out.push_back(command);
            for (uint32_t i = 0; i < n; ++i) out.push_back(first_def_word + first + i);
        };
        run(0x00200260, 0, 8);
        run(0x00800A60, 10, 32);
        run(0x000417F8, 42, 1);
        run(0x00081E20, 43, 2);
        run(0x00241E40, 45, 9);
        run(0x00081E74, 55, 2);
        if (final_words) run(0x00080288, 8, 2);
        return out;
    }
    static std::vector<uint32_t> BumpEnv() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < 21; ++i) out.push_back(0xB0000 + i);
        return out;
    }
};

TEST_F(D3dPixelShaderTest, CreationCopiesTheDefinitionIntoTheObject) {
    uint32_t object = Create();
    EXPECT_EQ(ReadWords(object, 3), (std::vector<uint32_t>{1, 1, object + 12}));
    EXPECT_EQ(ReadWords(object + 12, 60), ReadWords(definition, 60));
    fail_alloc = true;
    uint32_t handle = AllocData(4);
    // The marker proves that a failed creation leaves the caller's handle word alone.
    WriteWords(handle, {0x5A5A});
    EXPECT_EQ(CallStdcall(kCreate, {definition, handle}), 0x8007000Eu);
    EXPECT_EQ(Word(handle), 0x5A5Au);
}

TEST_F(D3dPixelShaderTest, FromFixedFunctionTheBumpWordsPrecedeTheBurstAndStatesMirrorIt) {
    WriteWords(definition + 32, {0, 0});  // no final-combiner words
    WriteWords(definition + 4 * 59, {0x1F0});
    uint32_t object = Create();
    CallStdcall(kSet, {object});
    std::vector<uint32_t> expected = BumpEnv(), burst = Burst(0xD00, false);
    expected.insert(expected.end(), burst.begin(), burst.end());
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(burst.size(), 60u);
    EXPECT_EQ(ReadWords(kDevice + 0x4E8, 4), (std::vector<uint32_t>{object, 0, 0x100, 0xD00 + 54}));
    EXPECT_EQ(Word(kDirtyFlags), 0x4000u);
    std::vector<uint32_t> states = ReadWords(definition, 57);
    states[8] = states[9] = 0;
    EXPECT_EQ(ReadWords(kRenderState, 57), states);
    // State 57 keeps its seed, so the mirror ends after 57 words; word 54 lands in state 54 and
    // again in state 117.
    EXPECT_EQ(Word(kRenderState + 4 * 57), 0xEE000000u + 57);
    EXPECT_EQ(Word(kRenderState + 4 * 117), 0xD00u + 54);
}

TEST_F(D3dPixelShaderTest, SwitchingBetweenShadersSkipsTheBumpWordsAndNoCopiesKeepsTheStates) {
    uint32_t first = Create();
    // The first object holds its own copy, so this rewrite reaches only the second.
    for (uint32_t i = 0; i < 60; ++i) WriteWords(definition + 4 * i, {0xF00 + i});
    WriteWords(definition + 32, {0x120000, 0x340});  // final-combiner words with no bit in common
    uint32_t second = Create();
    CallStdcall(kSet, {first});
    SetPointers(buffer, buffer + 0x600);
    WriteWords(kDevice + 8, {0x10});
    CallStdcall(kSet, {second});
    std::vector<uint32_t> burst = Burst(0xF00, true);
    // Burst() fills in consecutive values, so the two replaced words are patched at its end.
    burst.end()[-2] = 0x120000;
    burst.end()[-1] = 0x340;
    EXPECT_EQ(Written(), burst);
    EXPECT_EQ(ReadWords(kDevice + 0x4EC, 3), (std::vector<uint32_t>{0x120340, 0x100, 0xF00 + 54}));
    EXPECT_EQ(Word(kRenderState), 0xD00u) << "the first shader's mirror stays";
    EXPECT_EQ(Word(kRenderState + 4 * 117), 0xD00u + 54);
}

TEST_F(D3dPixelShaderTest, SettingZeroReturnsToFixedFunctionAndKeepsTheFinalCombinerMark) {
    CallStdcall(kSet, {Create()});
    // Default words 8 and 9 combine to 0xD08 | 0xD09 = 0xD09. The second pass still expects
    // 0x6800, so setting zero must not clear this word.
    ASSERT_NE(Word(kDevice + 0x4EC), 0u);
    for (int pass = 0; pass < 2; ++pass) {
        SetPointers(buffer, buffer + 0x600);
        WriteWords(kDirtyFlags, {0});
        CallStdcall(kSet, {0});
        EXPECT_EQ(Word(kDirtyFlags), 0x6800u) << pass;
        std::vector<uint32_t> expected = BumpEnv();
        expected.insert(expected.end(), {0x00041E78, 0x00210000});
        EXPECT_EQ(Written(), expected);
        EXPECT_EQ(Word(kDevice + 0x4E8), 0u);
    }
    // One call per set to zero, passing render state 129; setting the shader itself adds none.
    EXPECT_EQ(factor_calls, (std::vector<uint32_t>{0xEE000000 + 129, 0xEE000000 + 129}));
}

TEST_F(D3dPixelShaderTest, SettingZeroWithoutFinalCombinerWordsMarksLessAndMakesSpaceAtTheLimit) {
    WriteWords(kDevice + 0x4EC, {0});
    WriteWords(kDirtyFlags, {0x10001});
    SetPointers(buffer, buffer);
    on_service = [this] { SetPointers(buffer + 0x100, buffer + 0x110); };
    CallStdcall(kSet, {0});
    // Earlier marks survive: 0x10001 | 0x4800 = 0x14801.
    EXPECT_EQ(Word(kDirtyFlags), 0x14801u);
    // The service grants 16 bytes and 92 are written, so room is checked once up front, not per
    // word.
    EXPECT_EQ(service_sizes.size(), 1u);
    EXPECT_EQ(ReadWords(buffer + 0x100 + 84, 2), (std::vector<uint32_t>{0x00041E78, 0x00210000}));
    EXPECT_EQ(Word(kDevice), buffer + 0x100 + 84 + 8);
}

TEST_F(D3dPixelShaderTest, TheBurstMakesSpaceOnceAtTheLimit) {
    SetPointers(buffer, buffer);
    on_service = [this] { SetPointers(buffer + 0x100, buffer + 0x110); };
    CallStdcall(kSet, {Create()});
    EXPECT_EQ(service_sizes.size(), 1u);
    // The default words 8 and 9 are nonzero, hence a 63-word burst after the 21 bump words.
    EXPECT_EQ(Word(kDevice), buffer + 0x100 + 4 * (21 + 63));
}

}  // namespace TW_TEST_FILE_ID
