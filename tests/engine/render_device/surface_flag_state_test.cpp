// Surface-flag render state: one table of (recorded pair, new pair, depth-write shadow)
// against the pushes, library calls, shadow words, stage words and dirty bits.
#include <map>

#include "engine/render_batches/render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Checks the routine at 0x1200f0 row by row: a recorded flag pair, a new pair and the depth-write
// shadow go in, and the calls, memory words, dirty bits and new record come out. Prepare seeds the
// pair at +624 of a context and fills the watched shadow and stage words with a sentinel. The test
// then makes one call and compares everything, so a stray write fails as surely as a missing one.
// A second test feeds pairs that must change nothing at all. Rows are independent, because Prepare
// resets the watched state before each of them.
constexpr uint32_t kSetBlendFlags = 0x1200f0;
constexpr uint32_t kDirty = 0x1bd430, kDepthShadow = 0x1bd738, kDebugText = 0x255c2c;
// No row expects this value, so a word still holding it was not written. Zero would not do, since
// several rows expect a 0 to be stored.
constexpr uint32_t kSentinel = 0xEEEEEEEE;
// Address of word k of stage s: 128 bytes a stage and 4 a word, so Stage(1, 12) is 0x1bd438 + 0x80
// + 0x30 = 0x1bd4e8. Stage(3, 0) serves as the exclusive end of the loops over stages 0 to 2.
uint32_t Stage(uint32_t s, uint32_t k) { return 0x1bd438 + 128 * s + 4 * k; }
// The first argument holds a 1 at bit 18 with the method below it: Put(0x304, 0) expects {0x40304,
// 0}. A method must stay under bit 18, or the OR would disturb that 1.
LibraryCall Put(uint32_t method, uint32_t value) { return {"put2", {(1u << 18) | method, value}}; }

// The rows are brace-initialised by position, so reordering these fields silently changes the
// meaning of the whole table, as most of them are plain uint32_t.
struct Row {
    const char* what;
    // Recorded pair, then the shadow of the depth-write state, then the pair passed to the call.
    // Recorded flags and shadow can disagree on purpose: the repair rows start with bit 31 clear
    // and a shadow of 1.
    uint32_t old_f, old_x, depth_shadow, f, x;
    // Compared as a whole vector, so order and number of calls count as well as their arguments.
    std::vector<LibraryCall> calls;
    // The depth shadow is the exception: when a row leaves it out, it must keep depth_shadow, not
    // the sentinel. An address that the test's loops don't visit would be ignored here, so a new
    // shadow word must also join the lists in Prepare and in the test.
    std::map<uint32_t, uint32_t> words;  // shadow and stage words written (others keep the sentinel)
    // The whole dirty word after the call, not a mask to look for, since Prepare starts it at 0.
    uint32_t dirty;
    // This can differ from f: passing 0x6 records 0x4, and passing 0 with depth writes forced on
    // records 0x80000000.
    uint32_t recorded_f;  // +624 after the call (+628 = x, or the old one when nothing is done)
};

// Shadow words of the pushed states.
constexpr uint32_t kFunc = 0x1bd720, kBlend = 0x1bd724, kTest = 0x1bd728, kRef = 0x1bd72c, kSrc = 0x1bd730,
                   kDst = 0x1bd734, k7ac = 0x1bd7ac, k7e8 = 0x1bd7e8;

// Takes `more` by value and adds to it, so calls can be nested to build one map over several
// stages. On a repeated address the pair from kv replaces the one in `more`.
std::map<uint32_t, uint32_t> StageWords(uint32_t s, std::initializer_list<std::pair<uint32_t, uint32_t>> kv,
                                        std::map<uint32_t, uint32_t> more = {}) {
    for (auto [k, v] : kv) more[Stage(s, k)] = v;
    return more;
}
std::map<uint32_t, uint32_t> Join(std::map<uint32_t, uint32_t> a, const std::map<uint32_t, uint32_t>& b) {
    // map::insert leaves an existing key alone, so on a shared address the entry of `a` wins, the
    // reverse of StageWords.
    a.insert(b.begin(), b.end());
    return a;
}

// Stage 1 when none of its surface set-ups holds.
const std::map<uint32_t, uint32_t> kStage1Plain = StageWords(1, {{12, 1}, {14, 2}, {15, 1}, {16, 1}, {18, 2}, {19, 1}});

// Built on the first call, which comes from a test body; by then the namespace-scope map
// kStage1Plain that some rows copy has been constructed.
const std::vector<Row>& Rows() {
    // With this bit in both flag words and a shadow of 1, depth writes stay as they are and no
    // 0x35c push is expected, which leaves the state under test alone in the results.
    constexpr uint32_t Z = 0x80000000;  // depth writes on
    // Reading one row, "depth-write repair": recorded flags 0 and shadow 1 disagree, so the debug
    // text call comes first, bit 31 is put into the record, and the new flag 0x1 then brings its
    // three blend pushes. No 0x35c push follows, and the record ends as 0x80000001. In "texturing
    // off dropped with 0x04" bit 30 is discarded, which makes the pair equal to the recorded one,
    // so nothing is written.
    static const std::vector<Row> rows = {
        // Blending, row by row.
        {"x 0x80 blend off", Z, 0, 1, Z | 0x10000000, 0x80, {Put(0x304, 0)}, {{kBlend, 0}}, 0, Z | 0x10000000},
        {"x 0x04 blend off, stage 0 by factor", Z, 0, 1, Z, 0x4, {Put(0x304, 0)},
         Join({{kBlend, 0}}, Join(StageWords(0, {{12, 4}, {14, 0}, {15, 3}, {16, 2}, {18, 3}}), StageWords(1, {{12, 1}}))),
         0x800, Z},
        {"x 0x400 with 0x100", Z, 0, 1, Z, 0x500, {Put(0x304, 1), Put(0x344, 0x303), Put(0x348, 1)},
         Join({{kBlend, 1}, {kSrc, 0x303}, {kDst, 1}},
              Join(StageWords(0, {{12, 4}, {14, 2}, {15, 0}, {16, 4}, {18, 2}, {19, 0}}),
                   StageWords(2, {{16, 1}, {19, 1}, {15, 1}, {18, 2}, {14, 2}, {12, 4}}, StageWords(1, {{12, 1}})))),
         0x800, Z},
        {"x 0x400 alone", Z, 0, 1, Z, 0x400, {Put(0x304, 1), Put(0x344, 0x303), Put(0x348, 1)},
         Join({{kBlend, 1}, {kSrc, 0x303}, {kDst, 1}},
              Join(StageWords(0, {{12, 2}, {14, 0}, {16, 2}, {18, 2}}),
                   StageWords(2, {{16, 1}, {19, 1}, {15, 1}, {18, 2}, {14, 2}, {12, 4}}))),
         0x800, Z},
        {"x 0x08", Z, 0, 1, Z, 0x8, {Put(0x304, 1), Put(0x344, 1), Put(0x348, 1), {"d3d_set_texcoord_index", {0, 0}}},
         Join({{kBlend, 1}, {kSrc, 1}, {kDst, 1}},
              Join(StageWords(0, {{12, 22}, {14, 2}, {15, 4}, {16, 2}, {18, 3}}),
                   StageWords(1, {{12, 4}, {14, 3}, {15, 1}, {16, 1}}))),
         0x800, Z},
        {"x 0x10", Z, 0, 1, Z, 0x10,
         {Put(0x304, 1), Put(0x344, 1), Put(0x348, 1), {"d3d_set_texcoord_index", {0, 0}},
          {"d3d_set_texcoord_index", {1, 1}}},
         Join({{kBlend, 1}, {kSrc, 1}, {kDst, 1}},
              Join(StageWords(0, {{12, 2}, {14, 2}, {16, 2}, {18, 3}}), StageWords(1, {{12, 22}, {14, 1}, {15, 2}}))),
         0x800, Z},
        {"x 0x20", Z, 0, 1, Z, 0x20, {Put(0x304, 1), Put(0x344, 0x306), Put(0x348, 0), {"d3d_set_texcoord_index", {0, 0}}},
         Join({{kBlend, 1}, {kSrc, 0x306}, {kDst, 0}},
              Join(StageWords(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {18, 2}, {19, 3}}), StageWords(1, {{12, 1}}))),
         0x800, Z},
        {"f 0x01", Z, 0, 1, Z | 0x1, 0, {Put(0x304, 1), Put(0x344, 0), Put(0x348, 1)},
         {{kBlend, 1}, {kSrc, 0}, {kDst, 1}}, 0, Z | 0x1},
        {"f 0x20000: blend, alpha test with reference 0, stage 1", Z, 0, 1, Z | 0x20000, 0,
         {Put(0x304, 1), Put(0x344, 0x302), Put(0x348, 0x303), Put(0x340, 0), Put(0x33c, 0x204), Put(0x300, 1)},
         Join({{kBlend, 1}, {kSrc, 0x302}, {kDst, 0x303}, {kRef, 0}, {kFunc, 0x204}, {kTest, 1}}, kStage1Plain), 0x800,
         Z | 0x20000},
        {"f 0x20002: reference 0x7f", Z, 0, 1, Z | 0x20002, 0,
         {Put(0x304, 1), Put(0x344, 0x302), Put(0x348, 0x303), Put(0x340, 0x7f), Put(0x33c, 0x204), Put(0x300, 1)},
         Join({{kBlend, 1}, {kSrc, 0x302}, {kDst, 0x303}, {kRef, 0x7f}, {kFunc, 0x204}, {kTest, 1}}, kStage1Plain), 0x800,
         Z | 0x20002},
        {"f 0x04", Z, 0, 1, Z | 0x4, 0, {Put(0x304, 1), Put(0x344, 1), Put(0x348, 0x301)},
         {{kBlend, 1}, {kSrc, 1}, {kDst, 0x301}}, 0, Z | 0x4},
        {"f 0x40", Z, 0, 1, Z | 0x40, 0, {Put(0x304, 1), Put(0x344, 0x306), Put(0x348, 0x300)},
         {{kBlend, 1}, {kSrc, 0x306}, {kDst, 0x300}}, 0, Z | 0x40},
        {"f 0x10000000", Z, 0, 1, Z | 0x10000000, 0, {Put(0x304, 1), Put(0x344, 1), Put(0x348, 0x303)},
         {{kBlend, 1}, {kSrc, 1}, {kDst, 0x303}}, 0, Z | 0x10000000},
        {"blend bits cleared: blend off", Z | 0x40, 0, 1, Z, 0, {Put(0x304, 0)}, {{kBlend, 0}}, 0, Z},
        // Alpha test alone.
        {"f 0x02: test on", Z, 0, 1, Z | 0x2, 0, {Put(0x340, 0x7f), Put(0x33c, 0x204), Put(0x300, 1)},
         {{kRef, 0x7f}, {kFunc, 0x204}, {kTest, 1}}, 0, Z | 0x2},
        {"0x02 cleared: test off", Z | 0x2, 0, 1, Z, 0, {Put(0x300, 0)}, {{kTest, 0}}, 0, Z},
        {"0x06 clears 0x02", 0, 0, 0, 0x6, 0, {Put(0x304, 1), Put(0x344, 1), Put(0x348, 0x301)},
         {{kBlend, 1}, {kSrc, 1}, {kDst, 0x301}}, 0, 0x4},
        // Depth writes.
        {"depth writes off", Z, 0, 1, 0x1, 0, {Put(0x304, 1), Put(0x344, 0), Put(0x348, 1), Put(0x35c, 0)},
         {{kBlend, 1}, {kSrc, 0}, {kDst, 1}, {kDepthShadow, 0}}, 0, 0x1},
        {"depth writes forced on", 0x1, 0, 0, 0, 0, {Put(0x304, 0), Put(0x35c, 1)}, {{kBlend, 0}, {kDepthShadow, 1}}, 0, Z},
        {"depth-write repair", 0, 0, 1, 0x1, 0, {{"sys_kernel_call_pair", {kDebugText}}, Put(0x304, 1), Put(0x344, 0), Put(0x348, 1)},
         {{kBlend, 1}, {kSrc, 0}, {kDst, 1}}, 0, Z | 0x1},
        // The repair alone leaves nothing changed: the text, bit 31 recorded, and the early return.
        {"depth-write repair then nothing to do", 0x1, 0x20, 1, 0x1, 0x20, {{"sys_kernel_call_pair", {kDebugText}}}, {},
         0, Z | 0x1},
        // Culling, filtering, depth and stencil enables, bit 30, extra bit 0, depth bias.
        {"two-sided", Z, 0, 1, Z | 0x100, 0, {{"d3d_set_cull_mode", {0}}}, {}, 0, Z | 0x100},
        {"one-sided", Z | 0x100, 0, 1, Z, 0, {{"d3d_set_cull_mode", {0x900}}}, {}, 0, Z},
        {"point filtering", Z, 0, 1, Z | 0x800, 0, {}, StageWords(0, {{3, 1}, {4, 1}}), 1, Z | 0x800},
        {"linear filtering", Z | 0x800, 0, 1, Z, 0, {}, StageWords(0, {{3, 2}, {4, 2}}), 1, Z},
        {"depth and stencil tests off", Z, 0, 1, Z, 0x800,
         {Put(0x304, 0), {"d3d_set_stencil_enable", {0}}, {"d3d_set_z_enable", {0}}}, {{kBlend, 0}}, 0, Z},
        {"depth and stencil tests on", Z, 0x800, 1, Z, 0,
         {Put(0x304, 0), {"d3d_set_stencil_enable", {1}}, {"d3d_set_z_enable", {1}}}, {{kBlend, 0}}, 0, Z},
        {"texturing off kept", Z, 0, 1, 0xC0000000, 0, {}, Join({{k7ac, 1}}, StageWords(0, {{12, 1}, {16, 1}})), 0x3800,
         0xC0000000},
        {"texturing off dropped with 0x04", Z | 0x4, 0, 1, 0xC0000004, 0, {}, {}, 0, Z | 0x4},
        {"texturing back on", 0xC0000000, 0, 1, Z, 0, {}, Join({{k7ac, 0}}, StageWords(0, {{12, 4}, {16, 4}})), 0x3800, Z},
        {"extra bit 0", Z, 0, 1, Z, 0x1, {}, {{k7e8, 1}}, 0x900, Z},
        {"depth bias on", Z, 0, 1, Z | 0x2000, 0, {{"d3d_set_depth_bias", {15}}}, {}, 0, Z | 0x2000},
        {"depth bias off", Z | 0x2000, 0, 1, Z, 0, {{"d3d_set_depth_bias", {0}}}, {}, 0, Z},
        // The remaining stage 0 rows.
        {"x 0x200", Z, 0, 1, Z, 0x200, {},
         Join(StageWords(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {18, 2}, {19, 3}}), StageWords(1, {{12, 1}})), 0x800, Z},
        {"x 0x40", Z, 0, 1, Z, 0x40, {},
         Join(StageWords(0, {{12, 4}, {14, 2}, {15, 3}, {16, 4}, {19, 3}}), StageWords(1, {{12, 1}, {16, 1}})), 0x800, Z},
        {"x 0x100", Z, 0, 1, Z, 0x100, {},
         Join(StageWords(0, {{12, 4}, {14, 2}, {15, 0}, {16, 4}, {18, 2}, {19, 0}}), StageWords(1, {{12, 1}})), 0x800, Z},
        // Stage 1 from the surface flags, and stage 2 going back with 0x400 cleared.
        {"set-up A", Z, 0, 1, Z | 0x01000000, 0, {}, StageWords(1, {{12, 4}, {14, 2}, {15, 1}, {16, 3}, {19, 1}}), 0x800,
         Z | 0x01000000},
        {"set-up B", Z, 0, 1, Z | 0x02000000, 0, {}, StageWords(1, {{12, 5}, {14, 2}, {15, 1}, {16, 4}}), 0x800,
         Z | 0x02000000},
        {"set-up B with 0x08000000", Z, 0, 1, Z | 0x0A000000, 0, {}, StageWords(1, {{12, 3}, {15, 1}, {16, 4}}), 0x800,
         Z | 0x0A000000},
        {"set-up C wins over A", Z | 0x400, 0x400, 1, Z | 0x01000000, 0x400, {},
         StageWords(1, {{12, 3}, {14, 3}, {15, 1}, {16, 7}, {18, 1}, {19, 2}}), 0x800, Z | 0x01000000},
        {"stage 2 after 0x400", Z, 0x400, 1, Z, 0, {Put(0x304, 0)},
         Join({{kBlend, 0}}, Join(StageWords(0, {{12, 4}, {14, 2}, {15, 0}, {16, 4}, {18, 2}, {19, 0}}),
                                  StageWords(2, {{16, 1}, {19, 1}, {15, 1}, {18, 2}, {14, 2}, {12, 1}},
                                             StageWords(1, {{12, 1}})))),
         0x800, Z},
    };
    return rows;
}

class SurfaceFlagTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        c = MakeContext();
        // The repair rows expect this address as the argument of sys_kernel_call_pair; the text
        // itself is not compared.
        WriteWideText(kDebugText, u"depth writes were left on\n");
    }
    // Every shadow and stage word to the sentinel; the pair recorded.
    void Prepare(uint32_t f, uint32_t x, uint32_t depth_shadow) {
        // 96 words, 32 for each of stages 0 to 2.
        for (uint32_t a = Stage(0, 0); a < Stage(3, 0); a += 4) WriteWords(a, {kSentinel});
        for (uint32_t a : {kFunc, kBlend, kTest, kRef, kSrc, kDst, k7ac, k7e8}) WriteWords(a, {kSentinel});
        // Dirty bits left by the previous row would otherwise show up in the exact comparison.
        WriteWords(kDirty, {0});
        // A real value, not the sentinel, because the outcome depends on it: it decides whether
        // the repair is expected.
        WriteWords(kDepthShadow, {depth_shadow});
        WriteWords(c + 624, {f, x});
        // Drops what the previous row and the set-up recorded.
        calls.clear();
    }
    uint32_t c = 0;
};

TEST_F(SurfaceFlagTest, EachFlagPairWritesItsStateOnly) {
    for (const Row& r : Rows()) {
        // All rows share one test, so the label is what tells which of them failed; the EXPECT
        // checks let the remaining rows run.
        SCOPED_TRACE(r.what);
        Prepare(r.old_f, r.old_x, r.depth_shadow);
        CallThiscall(kSetBlendFlags, c, {r.f, r.x});
        EXPECT_EQ(calls, r.calls);
        for (uint32_t a = Stage(0, 0); a < Stage(3, 0); a += 4) {
            auto it = r.words.find(a);
            EXPECT_EQ(ReadWords(a, 1)[0], it == r.words.end() ? kSentinel : it->second) << std::hex << a;
        }
        // The depth shadow is missing from this list because its untouched value is the row's own,
        // checked separately below.
        for (uint32_t a : {kFunc, kBlend, kTest, kRef, kSrc, kDst, k7ac, k7e8}) {
            auto it = r.words.find(a);
            EXPECT_EQ(ReadWords(a, 1)[0], it == r.words.end() ? kSentinel : it->second) << std::hex << a;
        }
        auto depth = r.words.find(kDepthShadow);
        EXPECT_EQ(ReadWords(kDepthShadow, 1)[0], depth == r.words.end() ? r.depth_shadow : depth->second);
        EXPECT_EQ(ReadWords(kDirty, 1)[0], r.dirty);
        EXPECT_EQ(ReadWords(c + 624, 2), (std::vector<uint32_t>{r.recorded_f, r.x}));
    }
}

// The second case differs from its record by 0x04000008 in the flags and 0x2002 in the extra word,
// and these bits must neither cause work nor be stored.
TEST_F(SurfaceFlagTest, UnchangedOrUnownedBitsWriteNothingAndKeepTheRecord) {
    struct Case {
        uint32_t old_f, old_x, f, x;
    };
    // The same pair; and bits outside the surface and extra masks only.
    for (const Case& k : {Case{0x80000041, 0x20, 0x80000041, 0x20}, Case{0x80000000, 0, 0x84000008, 0x2002}}) {
        // A shadow of 1 agrees with bit 31, set in both recorded words, so no repair gets in the
        // way.
        Prepare(k.old_f, k.old_x, 1);
        CallThiscall(kSetBlendFlags, c, {k.f, k.x});
        EXPECT_TRUE(calls.empty());
        // Compared with the old pair: in the second case 0x80000000 and 0 must remain, not the
        // pair that was passed.
        EXPECT_EQ(ReadWords(c + 624, 2), (std::vector<uint32_t>{k.old_f, k.old_x}));
        EXPECT_EQ(ReadWords(kDirty, 1)[0], 0u);
        EXPECT_EQ(ReadWords(kBlend, 1)[0], kSentinel);
    }
}

}  // namespace TW_TEST_FILE_ID
