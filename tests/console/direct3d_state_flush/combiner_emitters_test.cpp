// The combiner instruction emitters against the input and output words worked out in the
// test from their table, on seeded random sources, stages, flags and destinations.
#include <functional>

#include "console/texture_swizzling/swizzle_fixture.h"

// Calls the guest emitters directly and compares the whole 64-word definition block after each
// random call, so a stray store fails as surely as a wrong word. The fixture allocates the block
// and the argument arrays once per test, and results pile up in the block from call to call. The
// random test therefore snapshots the block before each call and changes only the words its row
// predicts. Each half has one input and one output word per stage: colour at bytes 136 and 180,
// alpha at bytes 0 and 104.
GUEST_EXTERN(0x1E0860, combiner_rgb_channel_select);
GUEST_EXTERN(0x1E0874, combiner_alpha_channel_select);

namespace TW_TEST_FILE_ID {
constexpr uint32_t kPointer = 0x1E207C, kComplement = 0x2C0BF8;
// With these values planted, an emitter that used built-in complements instead of reading the
// table would fail the lerp checks.
constexpr uint32_t kComplementOf0 = 0x0A, kComplementOf20 = 0xC0;   // distinctive, not the real 0x20 / 0

class CombinerTest : public GuestFixture {
protected:
    uint32_t def = 0, flags = 0, dst = 0, regs = 0, swz = 0, maps = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        def = AllocData(256);
        WriteWords(kPointer, {def});
        WriteWords(kComplement, {kComplementOf0, kComplementOf20});
        flags = AllocData(4);
        dst = AllocData(12);
        regs = AllocData(28);
        swz = AllocData(28);
        maps = AllocData(28);
        // Every word starts out different and non-zero, so a bit ORed into an existing word can be
        // told from a plain store.
        for (uint32_t i = 0; i < 64; ++i) guest::Write32(def + 4 * i, 0xA5000000 | i);
    }
    void Emit(uint32_t address, uint32_t stage, uint32_t alpha) {
        // The eighth argument is filler; no expected word depends on it.
        CallStdcall(address, {stage, alpha, flags, dst, regs, swz, maps, 0xDEAD});
    }
    std::vector<uint32_t> Def() { return ReadWords(def, 64); }
};

TEST_F(CombinerTest, ChannelSelectors) {
    // The colour selector wants the exact code: 0x01FF0000 gives 0 although its low 24 bits match.
    // The alpha selector looks only at bits 22-23, so 0x00BF0000 and 0x00800000 (field 2) give 0
    // and 0x00400000 (field 1) gives 0x10.
    for (uint32_t code : {0x00FF0000u, 0x00E40000u, 0x01FF0000u, 0x00BF0000u, 0x00800000u, 0x00400000u, 0u}) {
        EXPECT_EQ(CallStdcall(guest::combiner_rgb_channel_select, {code}), code == 0x00FF0000 ? 0x10u : 0u) << code;
        EXPECT_EQ(CallStdcall(guest::combiner_alpha_channel_select, {code}), ((code >> 22) & 3) == 2 ? 0u : 0x10u)
            << code;
    }
}

TEST_F(CombinerTest, WorkedWords) {
    WriteWords(regs, {4});
    WriteWords(swz, {0x00E40000});
    WriteWords(maps, {0});
    WriteWords(flags, {0});
    WriteWords(dst, {12});
    Emit(0x1E088C, 0, 0);
    // Bytes run A to D from the top: A is register 4, B is one (0x20), C and D are zero. The
    // output word is destination 12 shifted left by 4, 0xC0.
    EXPECT_EQ(guest::Read32(def + 136), 0x04200000u);
    EXPECT_EQ(guest::Read32(def + 180), 0x000000C0u);
    WriteWords(swz, {0x00FF0000});
    Emit(0x1E088C, 0, 1);
    // In the alpha half each byte gains 0x10, the constants too: 4 becomes 0x14, one becomes 0x30
    // and zero becomes 0x10.
    EXPECT_EQ(guest::Read32(def + 0), 0x14301010u);
    EXPECT_EQ(guest::Read32(def + 104), 0x000000C0u);

    // dot3 on the alpha half: only bit 19 of the stage's colour output word.
    auto before = Def();
    Emit(0x1E09E7, 3, 1);
    before[(180 + 12) / 4] |= 0x80000;
    EXPECT_EQ(Def(), before);

    // lerp with mapping 0x40: the caller's mapping becomes 0, A and D take mapping 0.
    WriteWords(regs, {4, 5, 6});
    WriteWords(swz, {0, 0, 0});
    WriteWords(maps, {0x40, 0, 0});
    Emit(0x1E0CDA, 1, 0);
    EXPECT_EQ(guest::Read32(maps), 0u);
    // D repeats register 4 with the planted complement for mapping 0: 4 | 0x0A = 0x0E, so the word
    // is 0x0405060E.
    EXPECT_EQ(guest::Read32(def + 140), 0x04050600u | (4 | kComplementOf0));

    // final combiner: sources 1 to 7.
    WriteWords(regs, {1, 2, 3, 4, 5, 6, 7});
    WriteWords(swz, {0, 0, 0, 0, 0, 0, 0});
    WriteWords(maps, {0, 0, 0, 0, 0, 0, 0});
    Emit(0x1E1328, 0, 0);
    EXPECT_EQ(guest::Read32(def + 32), 0x01020304u);
    // Seven sources fill all but the last byte of the two words; that byte is 0x80.
    EXPECT_EQ(guest::Read32(def + 36), 0x05060780u);
}

// Each emitter's words from its table row: inputs name sources 0-6 or fixed bytes
// (-1 zero, -2 one, -3 minus one, -4 literal 0x00, -5 lerp complement of source 0).
struct Row {
    uint32_t address;
    int in[4];
    // The half is passed in because the last two rows build different output words for colour and
    // alpha.
    std::function<uint32_t(uint32_t flags, const uint32_t* d, bool alpha)> output;
    // These bits are ORed in even when alpha_writes is false, as in the dot3 row, whose alpha half
    // does nothing else.
    uint32_t alpha_colour_bits;   // set in the colour output word by the alpha half
    bool alpha_writes = true;     // the alpha half stores its words
};

TEST_F(CombinerTest, EveryEmitterOnRandomInputs) {
    const Row rows[] = {
        {0x1E088C, {0, -2, -1, -1}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 4; }, 0},
        {0x1E0927, {0, 1, -1, -1}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 4; }, 0},
        {0x1E09E7, {0, 1, -4, -4}, [](uint32_t f, const uint32_t* d, bool) { return (f | 2) << 12 | d[0] << 4; },
         0x80000, false},
        {0x1E0A6A, {0, -2, 1, -2}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 8; }, 0},
        {0x1E0B30, {0, -2, 1, -3}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 8; }, 0},
        {0x1E0BF6, {0, 1, -2, 2}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 8; }, 0},
        {0x1E0CDA, {0, 1, 2, -5}, [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[0] << 8; }, 0},
        {0x1E0E01, {2, -2, 1, -2}, [](uint32_t f, const uint32_t* d, bool) { return (f | 4) << 12 | d[0] << 8; }, 0},
        {0x1E0ED1, {0, 1, 2, 3},
         [](uint32_t f, const uint32_t* d, bool) { return f << 12 | d[2] << 8 | d[0] << 4 | d[1]; }, 0},
        {0x1E0FDD, {0, 1, 2, 3},
         [](uint32_t f, const uint32_t* d, bool) { return (f | 4) << 12 | d[2] << 8 | d[0] << 4 | d[1]; }, 0},
        {0x1E10F3, {0, 1, 2, 3},
         [](uint32_t f, const uint32_t* d, bool a) { return a ? f << 12 | d[1] : (f | 2) << 12 | d[0] << 4 | d[1]; },
         0x80000},
        {0x1E1206, {0, 1, 2, 3},
         [](uint32_t f, const uint32_t* d, bool a) { return a ? f << 12 : (f | 3) << 12 | d[0] << 4 | d[1]; },
         0xC0000},
    };
    std::mt19937 rng(78);
    const uint32_t swizzles[] = {0x00FF0000, 0x00E40000, 0x00BF0000, 0x00A40000, 0x01FF0000};
    const uint32_t mappings[] = {0, 0x20, 0x40, 0x60, 0xE0};
    for (const Row& row : rows) {
        for (int trial = 0; trial < 40; ++trial) {
            // Odd trials run the alpha half with a value from 1 to 3, so any of these must select
            // it, not just 1.
            const uint32_t stage = rng() % 8, alpha = trial & 1 ? 1 + rng() % 3 : 0, f = rng() % 16;
            uint32_t r[7], s[7], m[7], d[3];
            for (int i = 0; i < 7; ++i) r[i] = rng() % 16, s[i] = swizzles[rng() % 5], m[i] = mappings[rng() % 5];
            for (int i = 0; i < 3; ++i) d[i] = rng() % 16;
            for (int i = 0; i < 7; ++i) {
                guest::Write32(regs + 4 * i, r[i]);
                guest::Write32(swz + 4 * i, s[i]);
                guest::Write32(maps + 4 * i, m[i]);
            }
            WriteWords(flags, {f});
            WriteWords(dst, {d[0], d[1], d[2]});
            const bool is_lerp = row.address == 0x1E0CDA;
            // This must follow the guest writes above: the emitter has to see the raw mapping,
            // while the expected bytes and the final check of maps use the rewritten one. 0x40,
            // 0x60 and 0xE0 become 0; 0 and 0x20 stay.
            if (is_lerp && m[0] != 0 && m[0] != 0x20) m[0] = 0;
            auto channel = [&](int i) {
                return alpha ? (((s[i] >> 22) & 3) == 2 ? 0u : 0x10u) : (s[i] == 0x00FF0000 ? 0x10u : 0u);
            };
            const uint32_t half = alpha ? 0x10 : 0;
            auto byte = [&](int v) -> uint32_t {
                switch (v) {
                    case -1: return half;
                    case -2: return 0x20 | half;
                    case -3: return 0x40 | half;
                    // Unlike the zero of -1, this literal does not take the alpha half's 0x10.
                    case -4: return 0;
                    case -5: return r[0] | channel(0) | (m[0] == 0 ? kComplementOf0 : kComplementOf20);
                    default: return r[v] | m[v] | channel(v);
                }
            };
            auto expected = Def();
            if (!alpha || row.alpha_writes) {
                expected[(alpha ? 0 : 136) / 4 + stage] = byte(row.in[0]) << 24 | byte(row.in[1]) << 16 |
                                                          byte(row.in[2]) << 8 | byte(row.in[3]);
                expected[(alpha ? 104 : 180) / 4 + stage] = row.output(f, d, alpha != 0);
            }
            // Applied to the colour word of the same stage, which the alpha half must otherwise
            // leave alone. A later colour trial on that stage stores the whole word and drops the
            // bits again.
            if (alpha) expected[180 / 4 + stage] |= row.alpha_colour_bits;
            Emit(row.address, stage, alpha);
            ASSERT_EQ(Def(), expected) << std::hex << row.address << " trial " << trial;
            EXPECT_EQ(guest::Read32(maps), m[0]) << std::hex << row.address;
        }
    }
}
}  // namespace TW_TEST_FILE_ID
