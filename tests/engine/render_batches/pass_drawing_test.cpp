// Batch pass drawing alone: the item-section drawing and keyed texture binding are
// recording fakes; the colour packing runs over the runtime's own truncation.
#include <bit>
#include <cmath>
#include <random>
#include <tuple>

#include "render_device_fixture.h"

using namespace render_test;

namespace {

// Runs the guest routines at kDrawPass and kPackColour over hand-built guest memory and compares
// the results with expectations computed here. SetUp lays out one entry whose set holds three
// buckets; the tests then rewrite item kinds, light records and key words in place. Run empties
// the shared call log, invokes the pass and returns the log, which must equal a list built from
// Draw, Factor and Bind, order included. The memory persists between runs within a test, so the
// counter at c + 432 accumulates.
constexpr uint32_t kDrawPass = 0x11e400, kPackColour = 0x11ea80;
// Distinctive constants of the game image.
constexpr float kColourFactor = 0.0043f, kBias = 0.375f, kScaleRG = -251.5f, kScaleAlpha = -127.25f, kScaleB = 253.75f;
constexpr uint32_t kCube = 0xC0BE;

// Guest arguments travel as 32-bit words, so a float must go as its bit pattern; a numeric
// conversion would drop the fraction.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class PassTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        for (const Callee& c : std::vector<Callee>{{0x11dfe0, "render_draw_item_sections", 8, true},
                                                   {0x11fd00, "render_set_texture_by_key", 4, true}})
            Record(c);
        // The expected colours are computed from these same constants, so the guest words must be
        // written before any pass runs.
        WriteFloat(0x246a80, kColourFactor);
        WriteFloat(0x22f1d4, kBias);
        WriteFloat(0x253ca4, kScaleRG);
        WriteFloat(0x253ca0, kScaleAlpha);
        WriteFloat(0x253c9c, kScaleB);
        c = MakeContext();
        WriteWords(c + 304, {kCube});
        // The non-zero start tells a counter that is incremented from one that is overwritten.
        WriteWords(c + 432, {0x430});
        entry = AllocData(88);
        set = AllocData(64);
        WriteWords(entry, {set});
        WriteWords(set + 8, {0x1111, 0x1112, 0, 0});  // primary key; no secondary key
        WriteWords(set + 24, {3});
        for (int b = 0; b < 3; ++b) {
            bucket[b] = AllocData(128);
            WriteWords(set + 28 + 4 * b, {bucket[b]});
        }
        // Bucket 0 empty; bucket 1 two items; bucket 2 one item.
        items1 = AllocData(240 * 2);
        items2 = AllocData(240);
        // A bucket holds its item count at +116 and its item array at +120; items are 240 bytes
        // apart.
        WriteWords(bucket[0] + 116, {0, 0});
        WriteWords(bucket[1] + 116, {2, items1});
        WriteWords(bucket[2] + 116, {1, items2});
        for (uint32_t it : {items1, items1 + 240, items2}) WriteWords(it + 232, {0xC8327A19});
    }
    // Sets the kind word of items (1, 0), (1, 1) and (2, 0), in that order; a pass draws only
    // items whose kind equals the requested one.
    void Kinds(uint32_t a, uint32_t b, uint32_t d) {
        WriteWords(items1 + 16, {a});
        WriteWords(items1 + 240 + 16, {b});
        WriteWords(items2 + 16, {d});
    }
    // Clearing first limits the result to this pass, and returning a copy keeps it intact when a
    // later run clears the log.
    std::vector<LibraryCall> Run(uint32_t kind) {
        calls.clear();
        CallThiscall(kDrawPass, entry, {c, kind});
        return calls;
    }
    // Indices i and j are bucket and item. The last field is ecx: the entry here, the context in
    // Bind, and zero in Factor, because Record logs ecx only for this-calls.
    LibraryCall Draw(uint32_t i, uint32_t j, uint32_t word, uint32_t f2, uint32_t f3, uint32_t f4) const {
        return {"render_draw_item_sections", {c, i, j, 0, word, f2, f3, f4}, entry};
    }
    LibraryCall Factor(uint32_t colour) const { return {"d3d_set_combiner_factor", {colour}}; }
    LibraryCall Bind(uint32_t lo, uint32_t hi) const { return {"render_set_texture_by_key", {0, lo, hi, 0}, c}; }

    uint32_t c = 0, entry = 0, set = 0, bucket[3]{}, items1 = 0, items2 = 0;
};

TEST_F(PassTest, EachKindHasItsRecipe) {
    struct Row {
        uint32_t kind, word, f2, f3, f4;
        bool primary;
    };
    const Row rows[] = {{0, 256, 0, 0, 0, true},  {3, 256, 0, 0, 0, true},  {4, 256, 0, 0, 1, true},
                        {5, 256, 1, 0, 0, true},  {10, 256, 1, 1, 0, true}, {12, 0, 0, 0, 0, true},
                        {2, 128, 0, 0, 0, false}, {8, 128, 0, 0, 0, false}, {9, 128, 0, 0, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        Kinds(r.kind, 77, r.kind);  // the middle item is of another kind
        WriteWords(items2 + 32, {0xC9742401});  // one bit off the skip value
        std::vector<LibraryCall> expected;
        for (auto [i, j] : {std::pair{1u, 0u}, std::pair{2u, 0u}}) {
            // The factor and the binding are expected again before the second item although their
            // values are unchanged, so nothing is cached between items.
            if (r.primary) expected.push_back(Factor(0xC8327A19)), expected.push_back(Bind(0x1111, 0x1112));
            expected.push_back(Draw(i, j, r.word, r.f2, r.f3, r.f4));
        }
        EXPECT_EQ(Run(r.kind), expected);
    }
    // Two non-empty buckets over nine runs add 18, giving 0x442; counting the empty bucket too
    // would add 27.
    EXPECT_EQ(ReadWords(c + 432, 1)[0], 0x430u + 2 * 9) << "non-empty buckets only, every pass";
}

TEST_F(PassTest, UnlitKindsSkipTheMarkedItemAndOtherKindsDrawNothing) {
    for (uint32_t kind : {2u, 8u, 9u}) {
        Kinds(kind, kind, 1);
        WriteWords(items1 + 32, {0xC9742400});
        // Only the top bit differs from the skip value, so the sign must take part in the
        // comparison.
        WriteWords(items1 + 240 + 32, {0xC9742400 ^ 0x80000000});
        const auto drawn = Run(kind);
        // This has to be an ASSERT, since the next line indexes drawn[0].
        ASSERT_EQ(drawn.size(), 1u) << kind;
        EXPECT_EQ(drawn[0].args[2], 1u) << "the second item of bucket 1";
    }
    for (uint32_t kind : {13u, 14u, 0xFFFFFFFFu}) {
        // All items carry the requested kind, so an empty log cannot come from a kind mismatch.
        Kinds(kind, kind, kind);
        EXPECT_TRUE(Run(kind).empty()) << kind;
    }
}

// Multi-pass kinds: ambient pass, one pass per directional light, one for the first point
// light, then the primary pass.
TEST_F(PassTest, MultiPassLights) {
    WriteWords(set + 16, {0x2221, 0x2222});
    Kinds(7, 6, 11);
    // Item (1, 0): directional, point, point, directional, and a kind-3 record.
    const uint32_t it = items1;
    WriteWords(it + 36, {5});
    const float colours[5][3] = {{0.5f, 1.25f, 0.75f}, {1, 1, 1}, {2, 2, 2}, {0.125f, 0.625f, 1.5f}, {3, 3, 3}};
    const uint32_t kinds[5] = {1, 2, 2, 1, 3};
    for (int k = 0; k < 5; ++k) {
        // Light records start at +40 and are 28 bytes apart, with the kind at +12 and three colour
        // floats at +16; for k = 3 the colour lies at item + 140.
        const uint32_t r = it + 40 + 28 * k;
        WriteWords(r + 12, {kinds[k]});
        for (int i = 0; i < 3; ++i) WriteFloat(r + 16 + 4 * i, colours[k][i]);
    }
    const auto drawn = Run(7);
    const float r = float(0x32) * kColourFactor, g = float(0x7A) * kColourFactor, b = float(0x19) * kColourFactor;
    // Nothing is clamped, so a large component carries into its neighbour. For the first light, pr
    // = -121, pa = -127, pg = -259 and pb = 115; subtracting the negative sum gives 0x7F7A0373,
    // where green 259 leaves 3 and raises red from 121 to 122.
    const auto pack = [&](float x, float y, float z) {
        // The step through int32_t matters: converting a negative double straight to unsigned is
        // undefined, while int32_t to uint32_t wraps modulo 2^32.
        const auto t = [](double v) { return uint32_t(int32_t(std::trunc(v))); };
        const uint32_t pr = t((double(x) + kBias) * kScaleRG), pa = t(1.0 * kScaleAlpha), pg = t((double(y) + kBias) * kScaleRG),
                       pb = t((double(z) + kBias) * kScaleB);
        return pb - (((pa * 256 + pr) * 256 + pg) * 256);
    };
    // Light passes follow record order, so the second directional light comes after the point
    // light. The second point light and the kind-3 record add no calls.
    const std::vector<LibraryCall> expected = {
        Factor(0xC8327A19), Draw(1, 0, 4, 1, 0, 0),
        Factor(pack(r * 0.5f, g * 1.25f, b * 0.75f)), Bind(0x2221, 0x2222), Draw(1, 0, 8, 1, 0, 0),
        Factor(0xC8327A19), Bind(0x1111, 0x1112), {"d3d_set_texture", {1, kCube}}, Draw(1, 0, 16, 1, 0, 0),
        Factor(pack(r * 0.125f, g * 0.625f, b * 1.5f)), Bind(0x2221, 0x2222), Draw(1, 0, 8, 1, 0, 0),
        Factor(0xC8327A19), Bind(0x1111, 0x1112), Draw(1, 0, 32, 1, 0, 0),
    };
    EXPECT_EQ(drawn, expected);

    // Without a secondary key: two passes only.
    WriteWords(set + 16, {0, 0});
    EXPECT_EQ(Run(11), (std::vector<LibraryCall>{Factor(0xC8327A19), Draw(2, 0, 4, 1, 1, 0), Factor(0xC8327A19),
                                                 Bind(0x1111, 0x1112), Draw(2, 0, 32, 1, 1, 0)}));
    // Either word of the secondary key makes it present; kind 6 has flags (0, 0, 0). Kind 1
    // is the same multi-pass recipe as kind 6.
    const uint32_t one = items1 + 240;
    WriteWords(one + 36, {1});
    WriteWords(one + 40 + 12, {1});
    WriteWords(one + 40 + 28 + 12, {1});  // a directional record past the count is not drawn
    for (int i = 0; i < 3; ++i) WriteFloat(one + 40 + 16 + 4 * i, 1.75f + i);
    // The item colour is the same for every item, so r, g and b from above still apply.
    const uint32_t light = pack(r * 1.75f, g * 2.75f, b * 3.75f);
    using Row = std::tuple<uint32_t, uint32_t, uint32_t>;  // kind, key low word, key high word
    for (auto [kind, lo, hi] : {Row{6, 0, 0x2222}, Row{6, 0x2221, 0}, Row{1, 0, 0x2222}}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", key " << lo << "/" << hi);
        // The neighbours get kinds 7 and 11, leaving item (1, 1) as the only match.
        Kinds(7, kind, 11);
        WriteWords(set + 16, {lo, hi});
        EXPECT_EQ(Run(kind), (std::vector<LibraryCall>{Factor(0xC8327A19), Draw(1, 1, 4, 0, 0, 0), Factor(light),
                                                        Bind(lo, hi), Draw(1, 1, 8, 0, 0, 0), Factor(0xC8327A19),
                                                        Bind(0x1111, 0x1112), Draw(1, 1, 32, 0, 0, 0)}));
    }
}

TEST_F(PassTest, PackColourAgainstTheFormula) {
    std::mt19937 rng(21106);
    // With the bias added, components run from about -1.125 to 2.875. Both signs occur, which
    // tells truncation toward zero from flooring, and so do values past 255 after scaling, which
    // exercise the carries.
    std::uniform_real_distribution<float> d(-1.5f, 2.5f);
    const uint32_t v = AllocData(12);
    for (int n = 0; n < 2000; ++n) {
        const float x = d(rng), y = d(rng), z = d(rng), alpha = d(rng);
        WriteFloat(v, x), WriteFloat(v + 4, y), WriteFloat(v + 8, z);
        const auto t = [](double a) { return uint32_t(int32_t(std::trunc(a))); };
        // Alpha is scaled without the bias that the other three components receive.
        const uint32_t pr = t((double(x) + kBias) * kScaleRG), pa = t(double(alpha) * kScaleAlpha),
                       pg = t((double(y) + kBias) * kScaleRG), pb = t((double(z) + kBias) * kScaleB);
        ASSERT_EQ(CallCdecl(kPackColour, {v, Bits(alpha)}), pb - (((pa * 256 + pr) * 256 + pg) * 256))
            << x << " " << y << " " << z << " " << alpha;
    }
}

}  // namespace
