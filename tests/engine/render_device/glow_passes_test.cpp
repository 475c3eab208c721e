// The glow passes (render_glow_apply, render_glow_run_passes and the small routines around
// them) and sparkles (render_glow_draw_sparkles): the bound state at every draw across the
// frame modes, the small routines, the spawn rule over the guest runtime's generator, and
// the sparkle draws.
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "glow_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Texture n of the effect is expected as kT + n and surface n as kS + n, so an expected value
// shows its index directly: kT + 5 is T[5], kS + 2 is S[2].
constexpr uint32_t kT = 0x7000, kS = 0x7100;
constexpr uint32_t kBright = 0x5A05, kBlur = 0x5A06, kMix = 0x5A07, kAccA = 0x5A08, kAccB = 0x5A03,
                   kCompositePs = 0x5A09, kMeshPs = 0x5A04, kQuadVs = 0x5A02, kMeshVs = 0x5A01;
constexpr uint32_t kSparkleTex = 0x5B00, kStage3 = 0xE4E4, kQuadBuffer = 0xB080;

// Holds the bit patterns of the floats rather than the floats, so comparisons are exact: 0 and -0
// differ, and a value rounded differently by one unit fails.
Vec4 V(float x, float y, float z, float w) { return {Bits(x), Bits(y), Bits(z), Bits(w)}; }

// The MS C runtime's generator, the reference for crt_rand.
struct Lcg {
    // Advances on every call. The 32-bit product and sum wrap modulo 2^32 by design, and bits 16
    // to 30 give the result, 0 to 32767. From seed 0 the state becomes 2531011 and the first value
    // is 38.
    uint32_t seed;
    uint32_t operator()() {
        seed = seed * 214013u + 2531011u;
        return (seed >> 16) & 0x7FFF;
    }
};

class GlowPassTest : public GlowTest {
protected:
    // Gives every test the same baseline: mode 0, composite on, addressing 1, an empty sparkle
    // queue, no spawn request. The tests then change single words, so a changed default here
    // shifts expectations far from this place.
    void SetUp() override {
        GlowTest::SetUp();
        GiveTargets();
        // The sparkle queue is three words: first entry, end of the entries, end of the storage.
        // Three zeros are a queue without entries or storage.
        WriteWords(effect + 188, {0, 0, 0});
        SetWord(4, kStage3);
        SetWord(88, kSparkleTex);
        SetWord(200, kQuadBuffer);
        SetWord(204, 0xC010);
        SetWord(208, 0xD020);
        SetWord(128, 1);  // composite on
        SetWord(140, 1);  // addressing 1
        SetWord(132, 0);  // threshold 0: no random spawn
        SetWord(148, 0);
        WriteWords(kSparkleRequest, {0});
        // The dirty word starts with a bit the routines do not own. Later checks expect 0x10000
        // still set, which shows that marks are added to the word and do not replace it.
        WriteWords(kShadowDirty, {0x10000});
        // The getter hands its surface back through the address in its first argument. 0xC1 here
        // and 0xD1 below differ from the creation's pair 0xC010 and 0xD020, so a later bind shows
        // which pair was put back.
        hooks[kGetRenderTarget] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[0], 0xC1);
            return 0u;
        };
        hooks[kGetDepth] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[0], 0xD1);
            return 0u;
        };
        hooks[kSetViewport] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The call passes only an address, so the six words are copied while the call runs,
            // before that memory can be used for something else.
            viewport = ReadWords(a[0], 6);
            return 0u;
        };
    }

    // The method and value pairs sent to the push buffer, in call order. Comparing the whole list
    // catches a missing, extra or reordered push.
    std::vector<std::pair<uint32_t, uint32_t>> Pushes() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& c : CallsOf("put2")) out.push_back({c.args[0], c.args[1]});
        return out;
    }
    // Runs one whole frame: save, selection, passes and restore. The floats travel as bit patterns
    // because the guest call takes 32-bit words.
    uint32_t Apply(float bright, float mix, float accumulate) {
        return CallThiscall(kApply, effect, {Bits(bright), Bits(mix), Bits(accumulate)});
    }

    std::vector<uint32_t> viewport;
};

using Matrix16 = std::array<float, 16>;

Matrix16 MatrixAt(uint32_t address) {
    Matrix16 m;
    for (int i = 0; i < 16; ++i) m[i] = ReadGuest<float>(address + 4 * i);
    return m;
}

// a x b in the order the multiply fake sums.
Matrix16 Product(const Matrix16& a, const Matrix16& b) {
    // Row by column, with element (i, j) at 4 * i + j. The sum starts at 0 and adds k = 0 to 3 in
    // that order; callers compare the result bit for bit, and float addition in another order can
    // round differently.
    Matrix16 out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
            out[4 * i + j] = s;
        }
    return out;
}

TEST_F(GlowPassTest, FirstFrameDrawsEveryPassInOrder) {
    // A nonzero state word takes the path that saves, clears and marks it. The checks at the end
    // expect 0x77 kept at +104 and the global word left as 1, not as 0x77.
    WriteWords(kShadowSaved, {0x77});
    // Three different values that a float holds exactly, so each can be recognised in the constant
    // loads and in the effect's words below.
    EXPECT_EQ(Apply(0.3125f, 0.1875f, 0.6875f), 0u);

    const std::array<uint32_t, 4> t4 = {kT + 4, kT + 4, kT + 4, kT + 4};
    // The rows form a chain: bright fills S[3], blur reads T[3] at stage 2 and fills S[5], mix
    // reads T[5] at stage 1 and fills S[2], and the first accumulation reads T[2]. The second one
    // fills S[4], whose texture the composite reads. Textures a pass does not bind stay from the
    // pass before, as stages 2 and 3 of the mix row show.
    EXPECT_EQ(draws, (std::vector<DrawState>{
                         {kS + 3, kBright, t4, V(1, 1, 0, 0)},
                         {kS + 5, kBlur, {kT + 4, kT + 4, kT + 3, kT + 4}, V(2, 1, 0, 0)},
                         {kS + 2, kMix, {kT + 1, kT + 5, kT + 3, kT + 4}, V(0, 1, 0, 0)},
                         {kS + 0, kAccA, {kT + 4, kT + 2, 0, 0}, V(0, 1, 0, 0)},
                         {kS + 4, kAccB, t4, V(3, 1, 0, 0)},
                         {kS + 3, kCompositePs, t4, V(4, 0, 0, 0)},
                     }));
    EXPECT_EQ(vertex_constants[31], V(0, 1, 0, 0));
    // Register and value in load order. Register 0 is loaded twice, first with the mix value and
    // then with the accumulate value, so the order decides which pass sees which.
    EXPECT_EQ(pixel_loads, (std::vector<std::pair<uint32_t, Vec4>>{{2, V(0.3125f, 0.3125f, 0.3125f, 1)},
                                                                   {4, V(0.5f, 0.5f, 0.5f, 1)},
                                                                   {0, V(0.1875f, 0.1875f, 0.1875f, 1)},
                                                                   {0, V(0.6875f, 0.6875f, 0.6875f, 1)},
                                                                   {5, V(1, 0, 0, 0)},
                                                                   {6, V(0, 1, 0, 0)}}));
    EXPECT_EQ(Pushes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x40358, 0x10101},
                                                                    {0x40304, 0},
                                                                    {0x40304, 0},
                                                                    {0x40304, 1},
                                                                    {0x40344, 1},
                                                                    {0x40348, 1},
                                                                    {0x40304, 0},
                                                                    {0x40304, 0},
                                                                    {0x40358, 0x1010101}}));
    // The shadow words must agree with the last values pushed above, 0x1010101 for the mask and 0
    // for blending; otherwise later code that relies on the shadow would work from a stale state.
    EXPECT_EQ(Global(kShadowMask), 0x01010101u);
    EXPECT_EQ(Global(kShadowBlend), 0u);
    EXPECT_EQ(CallsOf("d3d_set_fill_mode")[0].args, (std::vector<uint32_t>{0x1B02}));

    // Indices of mode 0 after the frame's own swap; the mode advances to 1.
    EXPECT_EQ(ReadWords(effect + 308, 8), (std::vector<uint32_t>{4, 0, 4, 3, 1, 2, 3, 5}));
    EXPECT_EQ(Word(268), kT + 3);
    EXPECT_EQ(Word(284), kT + 4);
    EXPECT_EQ(Word(148), 1u);
    EXPECT_EQ(Word(172), Bits(0.5f));
    EXPECT_EQ(ReadWords(effect + 152, 2), (std::vector<uint32_t>{Bits(0.1875f), Bits(0.6875f)}));
    EXPECT_EQ(Word(176), Bits(0.3125f));

    // Set-up: viewport, shaders, stream, and the quad transform K x (V x P), transposed.
    EXPECT_EQ(viewport, (std::vector<uint32_t>{0, 0, 256, 256, 0, Bits(1)}));
    EXPECT_EQ(CallsOf("d3d_set_vertex_shader")[0].args[0], kQuadVs);
    EXPECT_EQ(CallsOf("d3d_set_stream_source")[0].args, (std::vector<uint32_t>{0, kQuadBuffer, 20}));
    ASSERT_GE(look_ats.size(), 1u);
    // The nine floats are eye, target and up vector: the camera stands at z = -5, looks at the
    // origin and has +Y up.
    EXPECT_EQ(look_ats[0], (std::array<float, 9>{0, 0, -5, 0, 0, 0, 0, 1, 0}));
    const auto look = CallsOf("gfx_matrix_look_at")[0].args, ortho = CallsOf("gfx_matrix_ortho")[0].args,
               scaling = CallsOf("gfx_matrix_scaling")[0].args;
    // The first argument is the output address inside the routine's frame. It is left out here and
    // checked below by how the matrices feed each other.
    EXPECT_EQ(std::vector<uint32_t>(ortho.begin() + 1, ortho.end()),
              (std::vector<uint32_t>{Bits(4), Bits(4), Bits(0.2f), Bits(20)}));
    EXPECT_EQ(std::vector<uint32_t>(scaling.begin() + 1, scaling.end()),
              (std::vector<uint32_t>{Bits(2), Bits(2), Bits(1)}));
    const auto products = CallsOf("gfx_matrix_multiply");
    ASSERT_EQ(products.size(), 2u);
    // The output address is compared with itself, so any place is accepted. What counts is that
    // the inputs are the look-at and ortho results in this order, and that the next product takes
    // this output as its second factor.
    EXPECT_EQ(products[0].args, (std::vector<uint32_t>{products[0].args[0], look[0], ortho[0]}));
    EXPECT_EQ(products[1].args, (std::vector<uint32_t>{effect + 20, scaling[0], products[0].args[0]}));
    EXPECT_EQ(CallsOf("gfx_matrix_transpose")[0].args, (std::vector<uint32_t>{effect + 20, effect + 20}));
    const auto loads = CallsOf("d3d_set_vertex_shader_constant");
    std::vector<std::vector<uint32_t>> quad_loads;
    // Register 2 holds the quad transform, four vectors of four floats. Loads to other registers
    // are skipped.
    for (const auto& c : loads)
        if (c.args[0] == 2) quad_loads.push_back(c.args);
    EXPECT_EQ(quad_loads, (std::vector<std::vector<uint32_t>>(2, {2, effect + 20, 4})))
        << "once by the set-up, once more after the sparkles";

    // The creation's target back, the saved state word and stage words restored.
    const auto targets = CallsOf("d3d_set_render_target");
    // The last bind must be the pair from +204 and +208, not the 0xC1 and 0xD1 that the sparkles
    // saved and put back earlier in the frame.
    EXPECT_EQ(targets.back().args, (std::vector<uint32_t>{0xC010, 0xD020}));
    EXPECT_EQ(Word(104), 0x77u);
    EXPECT_EQ(Global(kShadowSaved), 1u);
    // The starting bit, 0x2000 for the nonzero state word, 0x800, and one bit for each of the four
    // stages.
    EXPECT_EQ(Global(kShadowDirty), 0x10000u | 0x2000 | 0x800 | 0xF);
    EXPECT_EQ((std::vector<uint32_t>{Global(StageShadow(0, 12)), Global(StageShadow(0, 14)), Global(StageShadow(0, 15)),
                                     Global(StageShadow(0, 16)), Global(StageShadow(0, 18)), Global(StageShadow(0, 19)),
                                     Global(StageShadow(1, 12))}),
              (std::vector<uint32_t>{4, 2, 0, 4, 2, 0, 1}));
    EXPECT_EQ((std::vector<uint32_t>{Global(StageShadow(0, 0)), Global(StageShadow(1, 1)), Global(StageShadow(2, 2)),
                                     Global(StageShadow(3, 0)), Global(StageShadow(3, 4)), Global(StageShadow(3, 2))}),
              (std::vector<uint32_t>{1, 1, 3, 1, 2, 0}));
}

// The quad transform from the matrices the helpers made: each local matrix is its own and
// stays inside the routine's frame, whose return address and arguments are left as they were.
TEST_F(GlowPassTest, ApplyBuildsTheQuadTransformFromItsOwnMatrices) {
    std::vector<Matrix16> made;  // V, then P
    auto snapshot = [&](uint32_t address) {
        // The present hook is copied into inner before the new one replaces it, so the fake still
        // computes the matrix. The output is read straight after that, while it is still intact in
        // the routine's frame.
        hooks[address] = [&, inner = hooks[address]](GuestContext* g, const std::vector<uint32_t>& a) {
            const uint32_t r = inner(g, a);
            made.push_back(MatrixAt(a[0]));
            return r;
        };
    };
    snapshot(kLookAt);
    snapshot(kOrtho);
    Apply(0.25f, 0.5f, 0.75f);
    // A frame makes more than two matrices, because the sparkle routine builds its own ortho
    // matrix even with an empty queue. The first two belong to the quad.
    ASSERT_GE(made.size(), 2u);
    const Matrix16 scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Matrix16 m = Product(scale, Product(made[0], made[1]));
    std::vector<uint32_t> expected;
    // Reads the product transposed: i = 1 takes m[4] and i = 4 takes m[1]. Shaders take each
    // matrix row as one constant vector, so the upload needs this layout.
    for (int i = 0; i < 16; ++i) expected.push_back(Bits(m[4 * (i % 4) + i / 4]));
    EXPECT_EQ(ReadWords(effect + 20, 16), expected);
    // The four words at the top of the stack are the return address and the three arguments. A
    // local matrix that ran past the frame's end would overwrite them.
    EXPECT_EQ(ReadWords(kStackTop - 16, 4),
              (std::vector<uint32_t>{kHostCallReturnMarker, Bits(0.25f), Bits(0.5f), Bits(0.75f)}));
}

TEST_F(GlowPassTest, AFrameChangesOnlyTheStageWordsItOwns) {
    // Every word of the four stage blocks distinctive; after a frame, the changed words
    // are exactly those the save, the passes and the restore write (the sparkles' are
    // all written again by the restore).
    for (uint32_t stage = 0; stage < 4; ++stage)
        for (uint32_t word = 0; word < 32; ++word) WriteWords(StageShadow(stage, word), {0x5A000000 + 32 * stage + word});
    Apply(0.25f, 0.5f, 0.75f);
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> expected;
    for (uint32_t stage = 0; stage < 4; ++stage) {
        // The expected map is built from the rules and not from a dump: words 0 and 1 from the
        // addressing byte, 3 and 4 from the passes, word 2 only where the save reaches, stages 0
        // to 2.
        expected[{stage, 0}] = expected[{stage, 1}] = 1;  // the addressing byte is 1
        expected[{stage, 3}] = expected[{stage, 4}] = 2;
        if (stage < 3) expected[{stage, 2}] = 3;
    }
    for (const auto& [word, value] : std::map<uint32_t, uint32_t>{{12, 4}, {14, 2}, {15, 0}, {16, 4}, {18, 2}, {19, 0}})
        expected[{0, word}] = value;
    expected[{1, 12}] = 1;
    // A word counts as changed when it no longer holds its own fill value; stage 1 word 12 starts
    // as 0x5A00002C. Comparing whole maps catches both a write that is missing and one that should
    // not happen.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> changed;
    for (uint32_t stage = 0; stage < 4; ++stage)
        for (uint32_t word = 0; word < 32; ++word)
            if (const uint32_t v = Global(StageShadow(stage, word)); v != 0x5A000000 + 32 * stage + word)
                changed[{stage, word}] = v;
    EXPECT_EQ(changed, expected);
}

TEST_F(GlowPassTest, FrameModesRunZeroOneTwoOne) {
    struct Frame {
        uint32_t mode_after, mix_input, mix_target;
    };
    // Mode 0 runs once, then modes 1 and 2 alternate. Each later frame mixes from what the frame
    // before drew: frame one draws S[2], frame two reads T[2] and draws S[1], frame three reads
    // T[1] and draws S[2] again.
    const Frame frames[4] = {{1, 1, 2}, {2, 2, 1}, {1, 1, 2}, {2, 2, 1}};
    for (const Frame& f : frames) {
        // Only the recording is cleared. The mode and the indices stay in the effect from frame to
        // frame, which is what this test follows.
        draws.clear();
        Apply(0.25f, 0.5f, 0.75f);
        ASSERT_EQ(draws.size(), 6u);
        EXPECT_EQ(draws[2].stages[0], kT + f.mix_input);
        EXPECT_EQ(draws[2].target, kS + f.mix_target);
        EXPECT_EQ(draws[3].stages[1], kT + f.mix_target) << "accumulate A reads the mix target";
        EXPECT_EQ(Word(148), f.mode_after);
        // The pair swapped by the selection and again by the passes: every frame reads T[4]
        // and accumulates into S[0], then S[4], which the composite reads.
        EXPECT_EQ(draws[0].stages[0], kT + 4);
        EXPECT_EQ(draws[3].target, kS + 0);
        EXPECT_EQ(draws[4].target, kS + 4);
        EXPECT_EQ(draws[5].stages[0], kT + 4);
        EXPECT_EQ(ReadWords(effect + 308, 2), (std::vector<uint32_t>{4, 0}));
    }
}

TEST_F(GlowPassTest, ModesOneAndTwoSwapTheAccumulationPairAndChooseTheMixPair) {
    struct Row {
        uint32_t mode, mix_input, mix_target;
    };
    for (const Row& r : {Row{1, 2, 1}, Row{2, 1, 2}}) {
        SCOPED_TRACE(r.mode);
        // I(+308) = 2, I(+312) = 0; the other indices hold words no mode writes.
        WriteWords(effect + 308, {2, 0, 0xE316, 0xE320, 0xE324, 0xE328, 0xE332, 0xE336});
        // Marker values no selection would produce. +284 must be replaced and +268 must survive,
        // so the two checks below tell a write from an untouched word.
        SetWord(268, 0x7DDD);
        SetWord(284, 0x7EEE);
        SetWord(148, r.mode);
        CallThiscall(kSelectBuffers, effect);
        // The pair {2, 0} becomes {0, 2} and the next word copies the new second index, 2. The
        // words 3, 3 and 5 are the same in both modes; just the mix input and target trade places.
        EXPECT_EQ(ReadWords(effect + 308, 8), (std::vector<uint32_t>{0, 2, 2, 3, r.mix_input, r.mix_target, 3, 5}));
        EXPECT_EQ(Word(284), kT + 2) << "the source is T of the new I(+312)";
        EXPECT_EQ(Word(268), 0x7DDDu) << "written in mode 0 only";
        EXPECT_EQ(Word(148), r.mode) << "the passes advance the mode, not the selection";
    }
}

TEST_F(GlowPassTest, AZeroSavedStateWordIsNeitherClearedNorRestored) {
    // The save alone: stage words 0-2 of stages 0-2 reset, each stage's dirty bit, 0x800.
    WriteWords(kShadowSaved, {0});
    // A leftover from an earlier frame. The save has to overwrite it with the 0 it reads, or the
    // restore would act on the old value.
    SetWord(104, 0x55);
    WriteWords(StageShadow(3, 2), {0x33});
    CallThiscall(kSaveStageState, effect);
    EXPECT_EQ(Word(104), 0u);
    EXPECT_EQ(Global(kShadowSaved), 0u);
    // Just three stage bits, since the save touches stages 0 to 2. Stage 3 gets its bit from the
    // passes, so the whole frame below ends with 0xF.
    EXPECT_EQ(Global(kShadowDirty), 0x10000u | 0x800 | 0x7);
    for (uint32_t stage = 0; stage < 3; ++stage)
        EXPECT_EQ(ReadWords(StageShadow(stage, 0), 3), (std::vector<uint32_t>{3, 3, 3})) << stage;
    EXPECT_EQ(Global(StageShadow(3, 2)), 0x33u);
    EXPECT_EQ(Global(StageShadow(0, 12)), 2u);

    // A whole frame: the word stays 0 and 0x2000 is never marked.
    SetWord(104, 0x55);
    // Starts the dirty word again, so the second half shows the marks of a whole frame and not
    // those of the save above.
    WriteWords(kShadowDirty, {0x10000});
    Apply(0.25f, 0.5f, 0.75f);
    EXPECT_EQ(Word(104), 0u);
    EXPECT_EQ(Global(kShadowSaved), 0u);
    EXPECT_EQ(Global(kShadowDirty), 0x10000u | 0x800 | 0xF);
}

TEST_F(GlowPassTest, TheAddressingSelectorIsOneByte) {
    struct Row {
        uint32_t word, addressing;
    };
    CallThiscall(kSelectBuffers, effect);  // the indices of mode 0
    // The first two rows have a zero low byte and nonzero bits above it, and give 3. The last two
    // have a nonzero low byte and give 1; 0x80 shows that the sign bit alone is enough.
    for (const Row& r : {Row{0x100, 3}, Row{0xFFFFFF00, 3}, Row{1, 1}, Row{0x80, 1}}) {
        SetWord(140, r.word);
        // Refilled for each row, since a value left by the row before could otherwise pass for a
        // fresh write.
        for (uint32_t stage = 0; stage < 4; ++stage) WriteWords(StageShadow(stage, 0), {9, 9});
        CallThiscall(kRunPasses, effect);
        for (uint32_t stage = 0; stage < 4; ++stage)
            EXPECT_EQ(ReadWords(StageShadow(stage, 0), 2), (std::vector<uint32_t>{r.addressing, r.addressing}))
                << std::hex << r.word << " stage " << stage;
    }
}

TEST_F(GlowPassTest, UnknownModeAndNoCompositeLeaveIndicesAndFinalTarget) {
    // The first two indices are 1 and 2, so a swap is visible, and 0xE1 marks a word that must
    // stay as it is.
    WriteWords(effect + 308, {1, 2, 0xE1, 3, 5, 4, 5, 0});
    SetWord(284, 0x7EEE);
    SetWord(268, 0x7DDD);
    SetWord(148, 7);
    SetWord(128, 0x100);  // byte +128 clear, +129 set
    SetWord(140, 0);
    // Eighteen words from +268 to +336 cover both texture words and the eight indices, so the
    // comparison after the selection shows that mode 7 changes none of them.
    const auto before = ReadWords(effect + 268, 18);
    CallThiscall(kSelectBuffers, effect);
    EXPECT_EQ(ReadWords(effect + 268, 18), before);
    EXPECT_EQ(CallThiscall(kRunPasses, effect), 0u);
    ASSERT_EQ(draws.size(), 5u);
    for (const auto& d : draws) EXPECT_NE(d.target, kS + 3);
    // The first pass reads the texture word at +284 as it stands. The selection did not refresh
    // it, so the marker itself is bound.
    EXPECT_EQ(draws[0].stages[0], 0x7EEEu);
    EXPECT_EQ(Word(148), 7u);
    // The passes swap the pair whatever the mode is, {1, 2} to {2, 1}, and +284 then names T[2],
    // the texture of the index that came second before the swap.
    EXPECT_EQ(ReadWords(effect + 308, 2), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Word(284), kT + 2);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        // Addressing 0 gives 3 in words 0 and 1. Word 2 stays 0 because the save, which sets it to
        // 3 in a whole frame, was not run here.
        EXPECT_EQ(ReadWords(StageShadow(stage, 0), 5), (std::vector<uint32_t>{3, 3, 0, 2, 2}));
    }
    EXPECT_EQ(Global(kShadowDirty) & 0xF, 0xFu);
}

TEST_F(GlowPassTest, PickAndBindFollowTheGameJumpTable) {
    // The selector's five jump targets. Entries 2 and 4 are equal, so both selectors must pick the
    // same texture.
    WriteWords(kPickTable, {0x123666, 0x12366c, 0x123646, 0x123656, 0x123646});
    WriteWords(effect + 308, {1, 2});
    SetWord(320, 3);
    SetWord(324, 5);
    SetWord(328, 4);
    // Selectors 0 and 1 take the second and first index, 2 and 4 the one at +320, 3 the one at
    // +328. 5 and 0xFFFFFFFF lie outside the table and fall back to the first index. The 5 at +324
    // is a decoy: T[5] is in no row.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, kT + 2}, {1, kT + 1}, {2, kT + 3},         {3, kT + 4},
                                                   {4, kT + 3}, {5, kT + 1}, {0xFFFFFFFF, kT + 1}};
    for (const auto& [which, texture] : cases) EXPECT_EQ(CallThiscall(kPickTexture, effect, {which}), texture) << which;

    // Filled with 9 to tell a stage that was set to 0 from one that was not touched. Selector 0
    // sets all four stages, while selector 5 sets stage 0 alone.
    stages = {9, 9, 9, 9};
    EXPECT_EQ(CallThiscall(kBindTexture, effect, {0}), 0u);
    EXPECT_EQ(stages, (std::array<uint32_t, 4>{kT + 2, 0, 0, kStage3}));
    stages = {9, 9, 9, 9};
    EXPECT_EQ(CallThiscall(kBindTexture, effect, {5}), 0u);
    EXPECT_EQ(stages, (std::array<uint32_t, 4>{kT + 1, 9, 9, 9}));
}

TEST_F(GlowPassTest, MeshPassSetUpWithAndWithoutColour) {
    const uint32_t colours = AllocData(32);
    // Eight rising values from 0.125 to 1. The first four must arrive in pixel register 0 and the
    // next four in register 3, so a wrong offset or swapped vectors would show.
    for (uint32_t i = 0; i < 8; ++i) WriteFloat(colours + 4 * i, 0.125f * static_cast<float>(i + 1));
    for (uint32_t flag : {0u, 1u}) {
        // Cleared for each flag value. Without this the constants loaded for flag 0 would still be
        // there when flag 1 must load none.
        pixel_loads.clear();
        vertex_constants.clear();
        calls.clear();
        WriteWords(context + 620, {kPattern});
        WriteWords(context + 616, {kPattern});
        EXPECT_EQ(CallThiscall(kSetupMeshPass, effect, {flag, colours, colours + 16, Bits(0.8125f)}), 0u);
        EXPECT_EQ(vertex_constants[37], V(1, 0, 0, 0)) << "mesh constants loaded";
        EXPECT_EQ(CallsOf("d3d_set_vertex_shader")[0].args[0], kMeshVs);
        EXPECT_EQ(vertex_constants[7], V(0, 0, 0, 0.8125f));
        EXPECT_EQ(vertex_constants[51], V(1, 0, 0, 0));
        // A nonzero flag runs without a pixel shader, and then the two colour vectors are not
        // loaded either. Flag 0 binds the shader and loads both.
        EXPECT_EQ(CallsOf("d3d_set_pixel_shader")[0].args[0], flag ? 0u : kMeshPs);
        if (flag)
            EXPECT_TRUE(pixel_loads.empty());
        else
            EXPECT_EQ(pixel_loads, (std::vector<std::pair<uint32_t, Vec4>>{{0, V(0.125f, 0.25f, 0.375f, 0.5f)},
                                                                           {3, V(0.625f, 0.75f, 0.875f, 1)}}));
    }
}

// ---- sparkles ----

class GlowSparkleTest : public GlowPassTest {
protected:
    // These tests call the passes and the sparkle routine directly, without the frame routine that
    // normally selects the indices first, so the selection is run here once.
    void SetUp() override {
        GlowPassTest::SetUp();
        CallThiscall(kSelectBuffers, effect);  // the indices of mode 0
    }
    // Seeds the guest generator and the reference alike. They stay in step only while the test
    // draws one reference value for each value the guest routine draws.
    void Seed(uint32_t seed) {
        CallCdecl(kSrand, {seed});
        lcg = Lcg{seed};
    }
    // The sparkle draws of one run (the passes alone use no look-at or scaling): look-at
    // target and scale per draw.
    std::vector<std::array<uint32_t, 3>> SparkleDraws() {
        std::vector<std::array<uint32_t, 3>> out;
        const auto scalings = CallsOf("gfx_matrix_scaling");
        // One scaling per look-at, so entry i of both lists belongs to the same sparkle.
        EXPECT_EQ(scalings.size(), look_ats.size());
        for (size_t i = 0; i < look_ats.size() && i < scalings.size(); ++i) {
            // The parts that do not depend on the sparkle: eye at (0, 0, -5), target z 0 and up y
            // 1. The target's x and y vary and go into the result.
            EXPECT_EQ(
                (std::array<float, 5>{look_ats[i][0], look_ats[i][1], look_ats[i][2], look_ats[i][5], look_ats[i][7]}),
                (std::array<float, 5>{0, 0, -5, 0, 1}));
            EXPECT_EQ(scalings[i].args[2], scalings[i].args[1]);
            EXPECT_EQ(scalings[i].args[3], Bits(1));
            out.push_back({Bits(look_ats[i][3]), Bits(look_ats[i][4]), scalings[i].args[1]});
        }
        return out;
    }
    // The offset from kK is taken and doubled in double and narrowed to float once at the end.
    // Narrowing earlier could change the last bit, which these comparisons would report. A size of
    // 0 gives an infinite scale and is not an error.
    std::array<uint32_t, 3> Expected(float x, float y, float size) {
        const double dx = static_cast<double>(x) - kK, dy = static_cast<double>(y) - kK;
        return {Bits(static_cast<float>(dx + dx)), Bits(static_cast<float>(dy + dy)),
                Bits(static_cast<float>(static_cast<double>(kC1) / size))};
    }
    Lcg lcg{0};
};

// The generator's values are not negative, so none can be below a threshold of 0. The spawn test
// still draws its value, which moves the generator on by one.
TEST_F(GlowSparkleTest, NoSpawnWithThresholdZeroAndTheFlagClear) {
    Seed(0x5EED);
    CallThiscall(kRunPasses, effect);
    EXPECT_EQ(draws.size(), 6u);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Global(kSparkleRequest), 0u);
    // One value drawn for the test: the next is the generator's second.
    lcg();
    EXPECT_EQ(CallCdecl(0x18e8cc), lcg());
}

TEST_F(GlowSparkleTest, TheFlagSpawnsFourBehindTheQueuedOneAndDrawsAllFive) {
    Seed(0x1234567);
    WriteWords(kSparkleRequest, {0xF1});
    // Taken from the guest allocator because the routine frees the queue's storage itself. One
    // entry is 12 bytes: x, y and size.
    const uint32_t first = CallCdecl(0x11000, {12});
    WriteWords(first, {Bits(0.75f), Bits(0.375f), Bits(0.0f)});  // size 0: an infinite scale
    // End and storage end are equal, so the queue is full with one entry and the first spawn has
    // to grow it.
    WriteWords(effect + 188, {first, first + 12, first + 12});
    // Drops the allocation made by the test, leaving the routine's own calls to be checked.
    allocator_calls.clear();
    CallThiscall(kRunPasses, effect);

    lcg();  // the spawn test's value
    std::vector<std::array<uint32_t, 3>> expected = {Expected(0.75f, 0.375f, 0.0f)};
    for (int n = 0; n < 4; ++n) {
        // Three separate statements, because the reference must be drawn in the routine's order x,
        // y, size. Calls placed in one argument list could run in any order.
        const float x = static_cast<float>(static_cast<double>(kK2) * lcg());
        const float y = static_cast<float>(static_cast<double>(kK2) * lcg());
        const float size = static_cast<float>(kK3 + kK4 * (static_cast<double>(kK2) * lcg()));
        expected.push_back(Expected(x, y, size));
    }
    EXPECT_EQ(SparkleDraws(), expected);
    EXPECT_TRUE(std::isinf(F(SparkleDraws()[0][2])));
    EXPECT_EQ(draws.size(), 6u + 5);
    EXPECT_EQ(Global(kSparkleRequest), 0u);
    EXPECT_EQ(ReadWords(effect + 188, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Storage grows by half its capacity: 1 -> 2 -> 3 -> 4 -> 6 entries; all of it freed.
    std::vector<uint32_t> sizes;
    for (const auto& a : allocator_calls)
        if (a.slot == 0) sizes.push_back(a.size);
    // At 12 bytes an entry these are 2, 3, 4 and 6 entries. Half of a capacity of 1 is 0, yet the
    // storage must still gain one entry; the fifth sparkle takes it from 4 to 6.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{24, 36, 48, 72}));
    // The test's own first block is included: growing the queue has to free the storage it
    // replaces.
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(GlowSparkleTest, TheRandomTestSpawnsOnlyBelowTheThreshold) {
    WriteFloat(kRandomScale, 0.03125f);  // exact products
    for (int above : {0, 1}) {
        draws.clear();
        Seed(0xABCDE + above);
        const float product = 0.03125f * static_cast<float>(Lcg{0xABCDEu + above}());
        // First the threshold equals the product, which must not spawn; then it is the next float
        // above, which must. The two runs hold the comparison to a strict less-than, giving 6
        // draws and then 6 + 4.
        WriteFloat(effect + 132, above ? std::nextafter(product, 1e30f) : product);
        CallThiscall(kRunPasses, effect);
        EXPECT_EQ(draws.size(), above ? 10u : 6u);
    }
    // Any comparison with NaN is false, so a test written as "not greater or equal" would spawn
    // here and fail.
    WriteFloat(effect + 132, std::nanf(""));
    draws.clear();
    CallThiscall(kRunPasses, effect);
    EXPECT_EQ(draws.size(), 6u) << "unordered is not less";
}

// One sparkle's transform: P = ortho(2, 2, 0.2, 20), LP = L x P, M = Z x LP, transposed
// in place and loaded at register 2 as four vectors.
TEST_F(GlowSparkleTest, ASparklesTransformChainsItsMatricesInOrder) {
    const uint32_t first = CallCdecl(0x11000, {12});
    WriteWords(first, {Bits(0.75f), Bits(0.375f), Bits(0.5f)});
    WriteWords(effect + 188, {first, first + 12, first + 12});
    calls.clear();
    CallThiscall(kDrawSparkles, effect);
    const auto chain = CallsOfAny({"gfx_matrix_ortho", "gfx_matrix_look_at", "gfx_matrix_multiply", "gfx_matrix_scaling",
                                   "gfx_matrix_transpose", "d3d_set_vertex_shader_constant"});
    ASSERT_EQ(chain.size(), 8u);
    // The matrices live in the routine's frame at addresses the test does not fix, so they are
    // taken from the calls themselves. The list below then checks how each output feeds the next
    // call.
    const uint32_t p = chain[0].args[0], l = chain[1].args[0], lp = chain[2].args[0], z = chain[3].args[0],
                   m = chain[4].args[0];
    const uint32_t scale = Bits(static_cast<float>(static_cast<double>(kC1) / 0.5f));
    // Seven calls make and load the sparkle's transform. The eighth loads the quad transform from
    // effect + 20 again, since both use register 2 and the later passes need the quad's.
    EXPECT_EQ(chain, (std::vector<LibraryCall>{
                         {"gfx_matrix_ortho", {p, Bits(2), Bits(2), Bits(0.2f), Bits(20)}},
                         {"gfx_matrix_look_at", {l, chain[1].args[1], chain[1].args[2], chain[1].args[3]}},
                         {"gfx_matrix_multiply", {lp, l, p}},
                         {"gfx_matrix_scaling", {z, scale, scale, Bits(1)}},
                         {"gfx_matrix_multiply", {m, z, lp}},
                         {"gfx_matrix_transpose", {m, m}},
                         {"d3d_set_vertex_shader_constant", {2, m, 4}},
                         {"d3d_set_vertex_shader_constant", {2, effect + 20, 4}},
                     }));
    EXPECT_EQ(std::set<uint32_t>({p, l, lp, z, m}).size(), 5u) << "five matrices of their own";
    EXPECT_EQ(draws.size(), 1u);
}

// The numbers of one sparkle's transform: P and L as the helpers made them, each local
// matrix its own (none overwritten by the look-at's vectors or another matrix).
TEST_F(GlowSparkleTest, ASparklesConstantsAreItsOwnMatrixProduct) {
    std::vector<Matrix16> made;  // P, then L
    for (const uint32_t address : {kOrtho, kLookAt})
        hooks[address] = [&, inner = hooks[address]](GuestContext* g, const std::vector<uint32_t>& a) {
            const uint32_t r = inner(g, a);
            made.push_back(MatrixAt(a[0]));
            return r;
        };
    std::vector<uint32_t> uploaded;
    hooks[kVertexConstant] = [&, inner = hooks[kVertexConstant]](GuestContext* g, const std::vector<uint32_t>& a) {
        // Skips the final reload of the quad transform and copies the sparkle's matrix during the
        // call, while the frame that holds it is live.
        if (a[0] == 2 && a[1] != effect + 20) uploaded = ReadWords(a[1], 16);
        return inner(g, a);
    };
    const uint32_t first = CallCdecl(0x11000, {12});
    WriteWords(first, {Bits(0.75f), Bits(0.375f), Bits(0.5f)});
    WriteWords(effect + 188, {first, first + 12, first + 12});
    CallThiscall(kDrawSparkles, effect);
    ASSERT_EQ(made.size(), 2u);
    const float z = static_cast<float>(static_cast<double>(kC1) / 0.5f);
    const Matrix16 scale = {z, 0, 0, 0, 0, z, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Here the ortho matrix is made before the look-at, the reverse of the quad set-up, so the
    // look-at is made[1].
    const Matrix16 m = Product(scale, Product(made[1], made[0]));
    std::vector<uint32_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(Bits(m[4 * (i % 4) + i / 4]));
    EXPECT_EQ(uploaded, expected);
}

TEST_F(GlowSparkleTest, AnEmptyQueueStillSavesRestoresAndReloads) {
    SetWord(328, 2);
    CallThiscall(kDrawSparkles, effect);
    EXPECT_TRUE(draws.empty());
    std::vector<std::vector<uint32_t>> targets;
    for (const auto& c : CallsOf("d3d_set_render_target")) targets.push_back(c.args);
    // The sparkles bind S[2], chosen by the index at +328, without a depth surface, and then put
    // back the pair the getters gave.
    EXPECT_EQ(targets, (std::vector<std::vector<uint32_t>>{{kS + 2, 0}, {0xC1, 0xD1}}));
    std::vector<uint32_t> released;
    for (const auto& c : CallsOf("d3d_resource_release")) released.push_back(c.args[0]);
    // Getting a surface from Direct3D adds a reference, so each one must be released once after it
    // is put back, or it would leak on every frame.
    EXPECT_EQ(released, (std::vector<uint32_t>{0xC1, 0xD1}));
    EXPECT_EQ(CallsOf("d3d_set_vertex_shader_constant").back().args, (std::vector<uint32_t>{2, effect + 20, 4}));
    EXPECT_EQ(CallsOf("gfx_matrix_ortho")[0].args[1], Bits(2));
    EXPECT_EQ(stages[0], kSparkleTex);
    EXPECT_EQ(CallsOf("d3d_set_pixel_shader")[0].args[0], 0u);
    EXPECT_EQ(Pushes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x40304, 1}, {0x40344, 1}, {0x40348, 1}}));
    EXPECT_EQ(
        (std::vector<uint32_t>{Global(0x1bd724), Global(0x1bd730), Global(0x1bd734), Global(StageShadow(0, 12)),
                               Global(StageShadow(0, 14)), Global(StageShadow(0, 16)), Global(StageShadow(1, 12))}),
        (std::vector<uint32_t>{1, 1, 1, 2, 2, 1, 1}));
    // Only 0x800 is added. The stage bits stay clear, unlike after the passes, which mark all
    // four.
    EXPECT_EQ(Global(kShadowDirty), 0x10800u);
    EXPECT_EQ(ReadWords(effect + 188, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// A surface the library does not give reads as 0: it is put back as 0 and not released.
TEST_F(GlowSparkleTest, AMissingSavedSurfaceIsRestoredAsZeroAndNotReleased) {
    struct Row {
        bool colour, depth;
    };
    // Three of the four combinations; the empty-queue test above covers both surfaces being
    // present.
    for (const Row& r : {Row{true, false}, Row{false, true}, Row{false, false}}) {
        SCOPED_TRACE(testing::Message() << r.colour << r.depth);
        calls.clear();
        hooks[kGetRenderTarget] = [&](GuestContext*, const std::vector<uint32_t>& a) {
            if (r.colour) WriteGuest<uint32_t>(a[0], 0xC1);
            return 0u;
        };
        hooks[kGetDepth] = [&](GuestContext*, const std::vector<uint32_t>& a) {
            if (r.depth) WriteGuest<uint32_t>(a[0], 0xD1);
            return 0u;
        };
        // The routine's frame holds words of an earlier call.
        for (uint32_t at = kStackTop - 0x400; at < kStackTop - 16; at += 4) WriteWords(at, {0xE5E5E5E5});
        // When a getter writes nothing, the routine reads its own local word. It has to clear that
        // word before the call, or 0xE5E5E5E5 would be bound and released as a surface.
        CallThiscall(kDrawSparkles, effect);
        const uint32_t colour = r.colour ? 0xC1 : 0, depth = r.depth ? 0xD1 : 0;
        EXPECT_EQ(CallsOf("d3d_set_render_target").back().args, (std::vector<uint32_t>{colour, depth}));
        std::vector<uint32_t> released, expected;
        for (const auto& c : CallsOf("d3d_resource_release")) released.push_back(c.args[0]);
        // Colour before depth, the order in which the routine releases them.
        for (const uint32_t s : {colour, depth})
            if (s != 0) expected.push_back(s);
        EXPECT_EQ(released, expected);
    }
}

}  // namespace TW_TEST_FILE_ID
