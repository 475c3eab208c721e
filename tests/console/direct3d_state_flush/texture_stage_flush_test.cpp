// Texture-stage words against the stage formula evaluated here, with the filter edges;
// texture matrices by case, including the game's case tables and an unknown target.
#include <random>

#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks two guest routines: one writes address, control and filter words for the stages marked
// dirty, the other writes texture matrices for all four stages. The first fixture plants the
// lookup tables and constants, SetStage writes a stage record, and Expected works out the same
// stage's five words from the same values. The second fixture builds on it with matrices,
// coordinate counts and the game's jump tables, and composes expected matrices from columns. Tests
// compare complete output, so extra words, missing words and a wrong stage order all fail.
constexpr uint32_t kStages = 0x1B9150, kTexTransforms = 0x1B9520;
constexpr float kBiasScale = 240.0f, kHalf = 0.375f;
uint32_t Rand(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

class TextureStageFlushTest : public LowFixture {
protected:
    // Indexed by 3 * min + mip after the filters are adjusted. Adjustment leaves min at 2 or less,
    // so Expected reads entries 0 to 8.
    uint32_t filter_codes[18]{};
    uint32_t texture = 0, shader = 0;
    void SetUp() override {
        LowFixture::SetUp();
        // Bits 20 to 23 hold i % 10, clear of the level and mode bits, so the filter word still
        // shows which of entries 0 to 8 was used.
        for (uint32_t i = 0; i < 18; ++i) filter_codes[i] = 0x00100000u * (i % 10) + 0x8000u * (i & 1) + i;
        for (uint32_t i = 0; i < 18; ++i) Word(0x1BC77C + 4 * i, filter_codes[i]);
        for (uint32_t k = 0; k < 8; ++k) Word(0x1BD798 + 4 * k, 0x11000000u << (k % 2) | k << 24);
        Float(0x23E8A4, kBiasScale);
        Float(0x22F334, kHalf);
        // The bias the device adds to each stage's own. Expected has the same 0.5 written into its
        // formula, so the two must change together.
        Float(kDevice + 0x5D8, 0.5f);
        texture = AllocData(32);
        shader = AllocData(32);
        WriteWords(kDevice + 0x4F8, {shader});
    }
    // Field order matters: the states are filled by position, and the first 13 fields go out in
    // this order as the first words of the stage record.
    struct StageState {
        uint32_t u, v, w, mag, min, mip;
        float bias;
        uint32_t max_level, anisotropy, control_a, signs, control_b, colour_op, coord_index;
        bool bound;
    };
    void SetStage(uint32_t s, const StageState& st) {
        WriteWords(Stage(s, 0), {st.u, st.v, st.w, st.mag, st.min, st.mip, Bits(st.bias), st.max_level,
                                 st.anisotropy, st.control_a, st.signs, st.control_b, st.colour_op});
        Word(Stage(s, 112), st.coord_index);
        // A zero pointer is what marks the stage as unbound.
        Word(kDevice + 0xBF8 + 4 * s, st.bound ? texture : 0);
    }
    // The five words of a stage, with the filters as the flush adjusts them.
    std::vector<uint32_t> Expected(uint32_t s, const StageState& st) {
        // The low half of the coordinate index picks the table word; the upper half holds
        // generation flags and has to be masked off or the lookup would run far outside the table.
        uint32_t a = st.u | st.v << 8 | st.w << 16 | ReadGuestU32(0x1BD798 + 4 * (st.coord_index & 0xFFFF));
        uint32_t c = st.max_level << 26 | st.control_b | st.control_a | 0x3FFC0 | (st.bound ? 0x40000000u : 0);
        uint32_t mag = st.mag, min = st.min, k = 0x2000;
        // Filters of 2 or less on both sides go out unchanged, with k at its default.
        if (min <= 2 && mag <= 2) {
        } else if (min <= 3 && mag <= 3) {
            // A 3 on either side, with nothing higher, changes both filters: to 2 with anisotropy,
            // to 1 without. Anisotropy 4 adds 4 * 16 - 16 = 0x30 to the control word.
            if (st.anisotropy) min = mag = 2, c |= st.anisotropy * 16 - 16;
            else min = mag = 1;
        } else {
            // A 4 or 5 on either side forces min 2 and mag 4, whatever the other filter was. A 5
            // gives k = 0x74000, a 4 alone 0x72000.
            k = (min == 5 || mag == 5 ? 0x4000 : 0x2000) | 0x70000, min = 2, mag = 4;
        }
        // Computed in double, narrowed to float, then truncated towards zero: bias 0.25 gives 0.75
        // * 240 + 0.375 = 180.375, so level 180.
        double l = (static_cast<double>(st.bias) + 0.5f) * kBiasScale + kHalf;
        int32_t level = static_cast<int32_t>(static_cast<float>(l));
        // The range of a signed 13-bit number, matching the mask applied below.
        level = std::clamp(level, -4096, 4095);
        // Operations above 24 replace the stage's sign bits with a fixed value; 24 itself still
        // keeps them.
        uint32_t g = st.colour_op <= 24 ? st.signs : 0xC0000000;
        // Without the mask a negative level would set all the upper bits and hide the filter,
        // table and sign parts.
        uint32_t f = mag << 24 | (static_cast<uint32_t>(level) & 0x1FFF) | filter_codes[3 * min + st.mip] | g | k;
        return {0x81B08 + 64 * s, a, c, 0x41B14 + 64 * s, f};
    }
};

TEST_F(TextureStageFlushTest, DirtyStagesGetTheirAddressControlAndFilterWords) {
    const StageState plain{1, 2, 3, 2, 1, 2, 0.25f, 5, 0, 0x100, 0x30000000, 0x200, 4, 3, true};
    struct Edge {
        const char* what;
        uint32_t mag, min, anisotropy;
        float bias;
        uint32_t colour_op;
        uint32_t expected_mag;  // for a reading of the words without the formula
    };
    const Edge edges[] = {
        {"min 3 with anisotropy 4", 1, 3, 4, 0.0f, 4, 2},
        {"min 3 without anisotropy", 2, 3, 0, 0.0f, 4, 1},
        {"mag 5", 5, 1, 0, 0.0f, 4, 4},
        {"min 4", 1, 4, 0, 0.0f, 4, 4},
        {"bias to 5000", 1, 1, 0, 20.3f, 4, 1},
        {"bias to -5000", 1, 1, 0, -21.3f, 4, 1},
        {"bump operation 25", 1, 1, 0, 0.0f, 25, 1},
        {"operation 24", 1, 1, 0, 0.0f, 24, 1},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.what);
        Restart();
        StageState st = plain;
        st.mag = e.mag, st.min = e.min, st.anisotropy = e.anisotropy, st.bias = e.bias, st.colour_op = e.colour_op;
        SetStage(2, st);
        Word(kDirtyFlags, 0x4);
        CallStdcall(kStages, {kDevice});
        const std::vector<uint32_t> words = Written();
        EXPECT_EQ(words, Expected(2, st));
        ASSERT_EQ(words.size(), 5u);
        // Bits 24 to 26 hold the magnification filter; the signs and table codes used here leave
        // them clear, so it can be read without the formula.
        EXPECT_EQ(words[4] >> 24 & 0x7, e.expected_mag);
        // The flush also keeps the control word in the device, 4 bytes per stage, so 8 is stage 2.
        // The stage is bound here, so bit 30 is already in words[2].
        EXPECT_EQ(ReadGuestU32(kDevice + 0x4D8 + 8), words[2] | 0x40000000);
    }
    // The exact words of three edges.
    Restart();
    StageState st = plain;
    st.mag = 5, st.bias = 20.3f, st.colour_op = 25;  // (20.3 + 0.5) * 240 + 0.375 = 4992.375 -> 4095
    SetStage(0, st);
    Word(kDirtyFlags, 0x1);
    CallStdcall(kStages, {kDevice});
    EXPECT_EQ(Written()[4], 4u << 24 | 0x0FFF | filter_codes[3 * 2 + 2] | 0xC0000000 | 0x74000);
    Restart();
    st = plain;
    st.min = 3, st.anisotropy = 4, st.bias = -21.3f, st.bound = false;
    SetStage(0, st);
    // The dirty word is not written again: the flush leaves it alone, so stage 0 is still marked
    // from the call before.
    CallStdcall(kStages, {kDevice});
    // No 0x40000000, because the stage is unbound; 0x30 is the anisotropy of 4.
    EXPECT_EQ(Written()[2], 5u << 26 | 0x200 | 0x100 | 0x3FFC0 | 0x30);
    // The level is clamped to -4096, which is 0x1000 in 13 bits.
    EXPECT_EQ(Written()[4], 2u << 24 | 0x1000 | filter_codes[3 * 2 + 2] | 0x30000000 | 0x2000);
}

TEST_F(TextureStageFlushTest, OnlyTheMarkedStagesAreWrittenOnRandomStates) {
    std::mt19937 rng(0x19103);
    // Filters 0 to 5 reach all three filter branches, and operations 20 to 27 fall on both sides
    // of the step after 24.
    std::uniform_int_distribution<uint32_t> filter(0, 5), mip(0, 2), small(0, 3), op(20, 27);
    std::uniform_real_distribution<float> bias(-30.0f, 30.0f);
    for (int i = 0; i < 300; ++i) {
        Restart();
        StageState st[4];
        for (uint32_t s = 0; s < 4; ++s) {
            // Sets a bit above the low half about a third of the time, to show that it does not
            // disturb the table lookup.
            const auto high_bit = [&](uint32_t low) { return low + (rng() % 3 == 0 ? 0x10000 : 0); };
            // Values in a braced list are evaluated left to right, so the fixed seed gives the
            // same states on each run; reordering the draws changes them.
            st[s] = {Rand(rng) & 0xFF, Rand(rng) & 0xFF, Rand(rng) & 0xFF, filter(rng), filter(rng), mip(rng), bias(rng),
                     small(rng), small(rng) * 2, Rand(rng) & 0x3C00000, Rand(rng) & 0x3F000000, Rand(rng) & 0x00030000,
                     op(rng), high_bit(small(rng)) & 0x10007, (rng() & 1) != 0};
            SetStage(s, st[s]);
        }
        // Bits 4 to 6, 30 and 31 are set every time and belong to no stage, so they must not lead
        // to any words.
        const uint32_t dirty = (rng() & 0xF) | 0xC0000070;
        Word(kDirtyFlags, dirty);
        CallStdcall(kStages, {kDevice});
        std::vector<uint32_t> expected;
        for (uint32_t s = 0; s < 4; ++s)
            if (dirty & (1u << s)) {
                std::vector<uint32_t> w = Expected(s, st[s]);
                expected.insert(expected.end(), w.begin(), w.end());
            }
        ASSERT_EQ(Written(), expected) << i;
    }
}

TEST_F(TextureStageFlushTest, DirtyWordFiveWritesStagesZeroAndTwo) {
    const StageState st{1, 2, 3, 2, 1, 2, 0.25f, 5, 0, 0x100, 0x30000000, 0x200, 4, 3, true};
    for (uint32_t s = 0; s < 4; ++s) SetStage(s, st);
    Word(kDirtyFlags, 0x5);
    // The buffer starts full, which forces the first request. The limit is then set 4 bytes past
    // the start, and stage 0's 20 bytes pass it, so stage 2 has to ask again.
    SetPointers(start, start);
    on_service = [this] { SetPointers(ReadGuestU32(kDevice), start + 4); };  // room, but the limit stays passed
    CallStdcall(kStages, {kDevice});
    EXPECT_EQ(service_sizes.size(), 2u);  // one space test per dirty stage
    std::vector<uint32_t> expected = Expected(0, st), stage2 = Expected(2, st);
    expected.insert(expected.end(), stage2.begin(), stage2.end());
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x5u);  // the dispatcher clears it, not the flush
}

// Texture matrices: the stage's matrix has a distinct value in every element.
class TextureTransformTest : public TextureStageFlushTest {
protected:
    void SetUp() override {
        TextureStageFlushTest::SetUp();
        // Has neither 0x2 nor 0x10 set, the two flags that each make the routine write nothing.
        WriteWords(shader + 4, {0x2C00});
        WriteWords(shader + 16, {0x00030402});  // coordinates of sets 0-3: 2, 4, 3, 0
        // Values run from 1 for stage 0's first element to 64 for stage 3's last, so a swapped
        // element or stage shows up.
        for (uint32_t s = 0; s < 4; ++s)
            for (uint32_t e = 0; e < 16; ++e) WriteGuestU32(M(s) + 4 * e, Bits(1.0f + 16.0f * s + e));
        // The game's case tables: bytes by case code, four targets.
        WriteWords(0x1B9894, {0x1B96E3, 0x1B9652, 0x1B9617, 0x1B9693});
        // Code 0x040 (no coordinates, not taken as 2) selects another case than 0x240.
        const std::pair<uint32_t, uint8_t> bytes[] = {{0x220, 2}, {0x230, 1}, {0x231, 3}, {0x240, 0}, {0x221, 7},
                                                      {0x040, 2}};
        for (auto [c, b] : bytes) WriteBytes(0x1B9688 + c, &b, 1);
    }
    uint32_t M(uint32_t s) const { return kDevice + 0x950 + 64 * s; }
    uint32_t E(uint32_t s, uint32_t r, uint32_t c) { return ReadGuestU32(M(s) + 16 * r + 4 * c); }
    // Matrices go out by column, so a row of the output is one column here: Col(0, 0) holds the
    // values 1, 5, 9, 13.
    std::vector<uint32_t> Col(uint32_t s, uint32_t c) { return {E(s, 0, c), E(s, 1, c), E(s, 2, c), E(s, 3, c)}; }
    // The form for sets with two coordinates: the element of row 2 moves to the fourth place and
    // the third is zero, so Col3(0, 0) holds 1, 5, 0, 9.
    std::vector<uint32_t> Col3(uint32_t s, uint32_t c) { return {E(s, 0, c), E(s, 1, c), 0, E(s, 2, c)}; }
    // Hides the base's Stage, which returns a record address, so the calls inside need the
    // qualified name.
    void Stage(uint32_t s, uint32_t transform, uint32_t index) {
        Word(LowFixture::Stage(s, 84), transform);
        Word(LowFixture::Stage(s, 112), index);
    }
    // An enable word and the matrix, each behind its header: 3 words and 16 elements, 19 in all
    // for four rows.
    std::vector<uint32_t> Matrix(uint32_t s, std::initializer_list<std::vector<uint32_t>> rows) {
        std::vector<uint32_t> w{0x40420 + 4 * s, 1, 0x4006C0 + 64 * s};
        for (const auto& r : rows) w.insert(w.end(), r.begin(), r.end());
        return w;
    }
};

TEST_F(TextureTransformTest, EachCaseArrangesTheMatrix) {
    const std::vector<uint32_t> zero{0, 0, 0, 0}, unit{0, 0, 0, 0x3F800000};
    struct Case {
        uint32_t transform, index;
        std::vector<uint32_t> words;
    };
    // The code c has three hex digits: the set's coordinate count, or 3 if generated; the low byte
    // of the transform; and 1 if bit 8 projects. Thus 0x103 with generated coordinates is 0x331,
    // and its third column moves to the fourth row. A count of 0, or a set index past 3, is taken
    // as 2.
    const Case cases[] = {
        {0, 0x10001, {0x40420, 0}},
        {0x102, 0x10000, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), Col(0, 3)})},  // generated: c = 0x321
        {0x002, 0x20000, Matrix(0, {Col(0, 0), Col(0, 1), zero, unit})},            // c = 0x320
        {0x003, 0x30000, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), unit})},        // c = 0x330
        {0x103, 0x40000, Matrix(0, {Col(0, 0), Col(0, 1), zero, Col(0, 2)})},        // c = 0x331
        {0x004, 0x50000, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), Col(0, 3)})},   // c = 0x340
        {0x002, 0, Matrix(0, {Col3(0, 0), Col3(0, 1), zero, unit})},                 // set 0 has 2: c = 0x220, case 1
        {0x003, 4, Matrix(0, {Col3(0, 0), Col3(0, 1), Col3(0, 2), unit})},           // 0x230, case 2
        {0x103, 0, Matrix(0, {Col3(0, 0), Col3(0, 1), zero, Col3(0, 2)})},           // 0x231, case 3
        {0x004, 3, Matrix(0, {Col3(0, 0), Col3(0, 1), Col3(0, 2), Col3(0, 3)})},     // set 3 has 0, taken as 2: 0x240
        {0x003, 0xFFFF, Matrix(0, {Col3(0, 0), Col3(0, 1), Col3(0, 2), unit})},      // the largest set index: 0x230
        {0x003, 2, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), unit})},              // set 2 has 3: 0x330
        {0x004, 1, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), Col(0, 3)})},         // set 1 has 4: 0x440
        {0x203, 0x30000, Matrix(0, {Col(0, 0), Col(0, 1), Col(0, 2), unit})},        // only bit 8 projects: 0x330
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transform * 0x100000 + c.index);
        Restart();
        Stage(0, c.transform, c.index);
        // The other stages are turned off, so each adds just its header and a zero.
        for (uint32_t s = 1; s < 4; ++s) Stage(s, 0, 0);
        CallStdcall(kTexTransforms, {kDevice});
        std::vector<uint32_t> expected = c.words;
        for (uint32_t s = 1; s < 4; ++s) expected.insert(expected.end(), {0x40420 + 4 * s, 0});
        EXPECT_EQ(Written(), expected);
    }
}

TEST_F(TextureTransformTest, AllStagesWithOneSpaceTestEachAndASignallingNaNQuietened) {
    WriteGuestU32(M(3), 0x7F800001);       // m00 moves as a word
    WriteGuestU32(M(3) + 4, 0x7F800001);   // m01 passes through a float load and store
    for (uint32_t s = 0; s < 4; ++s) Stage(s, 0x104, 0x10000);
    SetPointers(start, start);
    // Keeps the write pointer but sets a limit that the first stage's 76 bytes already pass, so
    // each later stage asks for space too.
    on_service = [this] { SetPointers(ReadGuestU32(kDevice), start + 4); };
    CallStdcall(kTexTransforms, {kDevice});
    EXPECT_EQ(service_sizes.size(), 4u);
    const std::vector<uint32_t> words = Written();
    ASSERT_EQ(words.size(), 4u * 19);
    // Stage 3 starts after three blocks of 19 words, and its matrix after 3 more.
    EXPECT_EQ(words[3 * 19 + 3], 0x7F800001u);
    // The first element of the second output row is m01. Loading a signalling NaN as a float sets
    // its quiet bit, 0x00400000, and keeps the rest.
    EXPECT_EQ(words[3 * 19 + 3 + 4], 0x7FC00001u);
    EXPECT_EQ(words[2 * 19 + 3 + 5], Bits(1.0f + 32 + 5));  // m11
}

TEST_F(TextureTransformTest, ProgrammableShaderWritesNothingAndAnUnknownCaseFails) {
    for (uint32_t s = 0; s < 4; ++s) Stage(s, 0x102, 0x10000);
    // Either flag alone is enough. No Restart is needed between the two, since the write pointer
    // must not have moved.
    for (uint32_t flags : {0x2u, 0x10u}) {
        WriteWords(shader + 4, {flags});
        CallStdcall(kTexTransforms, {kDevice});
        EXPECT_TRUE(Written().empty());
    }
    WriteWords(shader + 4, {0});
    Stage(0, 0x102, 0);  // set 0 has 2 coordinates: c = 0x221, whose byte selects no case
    // Entry 7 of the jump table, 7 * 4 = 28 bytes in, gets an address that is none of the four
    // case targets.
    WriteWords(0x1B9894 + 28, {0x1B9700});
    // The call runs in a child process, so the abort does not end the test run; the message must
    // name both the jump and the target it read.
    EXPECT_DEATH(CallStdcall(kTexTransforms, {kDevice}), "jump table at 001B960B went to unknown target 001B9700");
}

}  // namespace TW_TEST_FILE_ID
