// The colour-conversion tables against their closed formulas, every entry, with the
// format cases taken from a fixture case table in another order than the layouts'.
#include <map>

#include <algorithm>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInit = 0x20d800, kHasMmx = 0x217f70;
// A nonzero probe word keeps the CPU probe from running, a nonzero built word keeps the fixed
// tables as they are, and the format word holds the last real format built.
constexpr uint32_t kProbe = 0x4A28A0, kBuilt = 0x4A28B8, kFormat = 0x4A28A8, kMmx = 0x490034;
constexpr uint32_t kCases = 0x20E150;

// Widths and shifts of the channels in a 16-bit pixel. Blue has no shift field because it sits at
// bit 0 in each layout.
struct Layout {
    uint32_t bw, gw, gs, rw, rs, unit, multiplier, mask;
};
// Keyed by the code address that the case table holds, so a format number reaches its layout only
// through kCaseOf.
const std::map<uint32_t, Layout> kLayouts = {
    {0x20DCF2, {5, 6, 5, 5, 11, 0x08410841, 0x25422542, 0x7FE07FE0}},
    {0x20DD37, {5, 5, 5, 5, 10, 0x04210421, 0x25422542, 0x7FE07FE0}},
    {0x20DD79, {4, 4, 4, 4, 8, 0x01110111, 0x12A112A1, 0x7FF07FF0}},
    {0x20DDBB, {6, 6, 6, 4, 12, 0x11041104, 0x12A112A1, 0x7FF07FF0}},
    {0x20DDFD, {6, 5, 6, 5, 11, 0x08420842, 0x25422542, 0x7FE07FE0}},
};
// Formats 7..12 in the fixture's case table: not the layouts' order, one case twice.
const uint32_t kCaseOf[6] = {0x20DDFD, 0x20DD79, 0x20DCF2, 0x20DDBB, 0x20DD37, 0x20DD79};

// Integer form of a gain of about 1.164 on video-range luma. The shift drops the fraction, so 235
// gives 219 * 38154 >> 15 = 254, not 255.
int32_t Luma(int32_t i) { return ((std::clamp(i, 16, 235) - 16) * 38154) >> 15; }
// Stretches 16..235 to 0..255. 55845 is 255 * 219, so 235 and above saturate, while 17 gives 255 /
// 219 = 1.
int32_t Full(int32_t k) {
    const int32_t v = 255 * (k - 16);
    return v <= 0 ? 0 : v >= 55845 ? 255 : v / 219;
}

struct ColorTablesTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        for (int i = 0; i < 6; ++i) WriteWords(kCases + 4 * i, {kCaseOf[i]});
        // Six different markers, so that a constant left unwritten or written to the wrong word
        // shows up.
        WriteWords(0x2C2050, {0xA1A10001, 0xA2A20002, 0xA3A30003, 0xA4A40004, 0xA5A50005, 0xA6A60006});
        WriteWords(kProbe, {1});
        WriteWords(kFormat, {0x5A5A});
        WriteWords(kBuilt, {0});
        WriteWords(kMmx, {0x77});
    }
    void Init(uint32_t format) { CallStdcall(kInit, {format}); }
    uint32_t At(uint32_t table, uint32_t i) { return ReadGuestU32(table + 4 * i); }

    // Every per-format table entry against the layout (widths 0 for an unknown format).
    void ExpectFormatTables(const Layout& l) {
        // For 5-6-5 these are 0x1F, 0x7E0 and 0xF800; a width of 0 makes the mask 0.
        const uint32_t mb = (1u << l.bw) - 1, mg = ((1u << l.gw) - 1) << l.gs, mr = ((1u << l.rw) - 1) << l.rs;
        auto b = [&](uint32_t k) { return l.bw ? k >> (8 - l.bw) : 0; };
        auto g = [&](uint32_t k) { return l.gw ? (k >> (8 - l.gw)) << l.gs : 0; };
        auto r = [&](uint32_t k) { return l.rw ? (k >> (8 - l.rw)) << l.rs : 0; };
        for (uint32_t k = 0; k < 256; ++k) {
            const uint32_t lv = uint32_t(Full(int32_t(k))), p = r(lv) | g(lv) | b(lv);
            // Around each channel table lie 256 zero words below and 256 mask words above. An
            // index from -256 to 511 therefore saturates without a branch. Each channel comes in
            // three forms: low half, both halves (times 0x10001) and high half.
            const std::pair<uint32_t, uint32_t> rows[] = {
                {0x490C48, p},          {0x48D3E0, p * 0x10001},    {0x48B3A8, lv * 0x010101},
                {0x48CFC8, (k & 0xF0) << 8}, {0x48AB90, b(k)},      {0x48DBE0, b(k) * 0x10001},
                {0x48F408, b(k) << 16}, {0x48BBA8, g(k)},           {0x489F78, g(k) * 0x10001},
                {0x48E7F0, g(k) << 16}, {0x486310, r(k)},           {0x486F50, r(k) * 0x10001},
                {0x48C7B8, r(k) << 16}, {0x48AF90, mb},             {0x48DFE0, mb * 0x10001},
                {0x48F808, mb << 16},   {0x48BFA8, mg},             {0x48A378, mg * 0x10001},
                {0x48EBF0, mg << 16},   {0x486710, mr},             {0x487350, mr * 0x10001},
                {0x48CBB8, mr << 16},   {0x48A790, 0}, {0x48B7A8, 0}, {0x485F10, 0}, {0x48F008, 0},
                {0x48E3F0, 0}, {0x48C3B8, 0}, {0x48D7E0, 0}, {0x489B78, 0}, {0x486B50, 0}};
            for (auto [table, v] : rows) ASSERT_EQ(At(table, k), v) << std::hex << table << " entry " << k;
        }
        // Positions first, then the low bits each channel drops from 8. An unknown format has
        // widths of 0, which gives drops of 8.
        const uint64_t shifts[6] = {0, l.gs, l.rs, 8 - l.bw, 8 - l.gw, 8 - l.rw};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadGuest<uint64_t>(0x486B20 + 8 * i), shifts[i]) << i;
    }
};

TEST_F(ColorTablesTest, FixedTablesFollowTheirFormulasOnceAndFormatMinusOneKeepsTheRest) {
    WriteWords(0x48AB90, {0xDEAD});  // a per-format table entry
    // The words just past each fixed table (luma, 4 x luma, luma pointers, clamp, the eight
    // chroma tables, their copy).
    const uint32_t past[] = {0x491448, 0x487B60, 0x490018, 0x490C38, 0x4934B0, 0x489B78};
    // Each marker carries its own address. The last one is also the first word of a per-format
    // zero table, so it survives only because format -1 builds no such tables.
    for (uint32_t a : past) WriteWords(a, {0x6C000000 | a});
    Init(0xFFFFFFFF);
    for (uint32_t a : past) EXPECT_EQ(ReadGuestU32(a), 0x6C000000 | a) << std::hex << a;
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(At(0x491048, i), uint32_t(Luma(i))) << i;
        ASSERT_EQ(At(0x487760, i), uint32_t(4 * Luma(i))) << i;
        // 0x490438 is entry 256 of the clamp table at 0x490038, its zero point, so luma 235 points
        // at 0x490438 + 4 * 254.
        ASSERT_EQ(At(0x48FC18, i), 0x490438 + 4 * uint32_t(Luma(i))) << i;
        const int32_t factors[4] = {66101, -26639, -12837, 52299};
        for (int t = 0; t < 4; ++t) {
            // Division truncates toward zero where a shift would round down: -128 * 66101 / 32768
            // is -258, not -259.
            const uint32_t v = uint32_t(int32_t(int64_t(i - 128) * factors[t] / 32768));
            ASSERT_EQ(At(0x4914B0 + 0x400 * t, i), v) << t << " " << i;
            // The low 16 bits are repeated in both halves, so -258 becomes 0xFEFEFEFE.
            ASSERT_EQ(At(0x4924B0 + 0x400 * t, i), (v & 0xFFFF) * 0x10001) << t << " " << i;
        }
    }
    for (uint32_t i = 0; i < 768; ++i) ASSERT_EQ(At(0x490038, i), i < 256 ? 0 : i < 512 ? i - 256 : 255) << i;
    // 2048 words cover all eight chroma tables, the four 32-bit ones and the four doubled ones.
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(At(0x487B78, i), At(0x4914B0, i)) << i;
    EXPECT_EQ(At(0x491048, 235), 254u);
    EXPECT_EQ(At(0x491048, 16), 0u);
    EXPECT_EQ(int32_t(At(0x4914B0, 0)), -258);
    EXPECT_EQ(int32_t(At(0x4920B0, 0)), -204);
    EXPECT_EQ(At(0x4918B0, 128), 0u);
    EXPECT_EQ(ReadGuestU32(kBuilt), 1u);
    EXPECT_EQ(ReadGuestU32(kMmx), 1u);
    EXPECT_EQ(ReadGuestU32(kFormat), 0x5A5Au);
    EXPECT_EQ(At(0x48AB90, 0), 0xDEADu);
    // Built once: a second call leaves a changed entry alone.
    WriteWords(0x491048, {0xBEEF});
    Init(0xFFFFFFFF);
    EXPECT_EQ(At(0x491048, 0), 0xBEEFu);
}

TEST_F(ColorTablesTest, EachFormatTakesItsCaseFromTheImageTable) {
    for (uint32_t format = 7; format <= 12; ++format) {
        SCOPED_TRACE(format);
        Init(format);
        const Layout& l = kLayouts.at(kCaseOf[format - 7]);
        EXPECT_EQ(ReadGuestU32(kFormat), format);
        ExpectFormatTables(l);
        // Each constant fills two neighbouring words, in the order unit, multiplier, mask.
        EXPECT_EQ(ReadWords(0x2C2050, 6),
                  (std::vector<uint32_t>{l.unit, l.unit, l.multiplier, l.multiplier, l.mask, l.mask}));
    }
    EXPECT_EQ(At(0x48B3A8, 16), 0u);
    EXPECT_EQ(At(0x48B3A8, 17), 0x010101u);
    EXPECT_EQ(At(0x48B3A8, 235), 0xFFFFFFu);
}

TEST_F(ColorTablesTest, AnUnknownCaseEndsTheProgram) {
    // Entry 1 serves format 8. The address is one past a valid case, so a near miss must also be
    // refused.
    WriteWords(kCases + 4, {0x20DD38});
    EXPECT_DEATH(Init(8), "jump table at 0020DCEB went to unknown target 0020DD38");
}

TEST_F(ColorTablesTest, RepeatingTheFormatRebuildsNothing) {
    Init(9);
    WriteWords(0x48AB90, {0xDEAD});
    WriteWords(0x2C2050, {0xCAFE});
    Init(9);
    // Format -1 after a real format must leave both the tables and the constants alone.
    Init(0xFFFFFFFF);
    EXPECT_EQ(At(0x48AB90, 0), 0xDEADu);
    EXPECT_EQ(ReadGuestU32(0x2C2050), 0xCAFEu);
}

TEST_F(ColorTablesTest, AFormatOutsideSevenToTwelveGivesZeroTablesAndKeepsTheConstants) {
    for (uint32_t format : {3u, 13u}) {
        SCOPED_TRACE(format);
        // Loads known constants first, since the unknown format that follows must leave them
        // standing.
        Init(9);
        Init(format);
        // Only the tables built from channel widths become zero. The expanded grey at 0x48B3A8 and
        // the alpha nibble at 0x48CFC8 do not depend on the layout and keep their formulas.
        ExpectFormatTables({0, 0, 0, 0, 0});
        const Layout& nine = kLayouts.at(kCaseOf[2]);
        EXPECT_EQ(ReadWords(0x2C2050, 6), (std::vector<uint32_t>{nine.unit, nine.unit, nine.multiplier,
                                                                  nine.multiplier, nine.mask, nine.mask}));
    }
}

TEST_F(ColorTablesTest, TheProbeRunsOnlyWhileItsStateIsZero) {
    // All ones is nonzero, so it counts as already probed and stays; zero makes the next call
    // probe and store 1.
    WriteWords(kProbe, {0xFFFFFFFF});
    Init(0xFFFFFFFF);
    EXPECT_EQ(ReadGuestU32(kProbe), 0xFFFFFFFFu);
    WriteWords(kProbe, {0});
    Init(0xFFFFFFFF);
    EXPECT_EQ(ReadGuestU32(kProbe), 1u);
    EXPECT_EQ(CallStdcall(kHasMmx), 1u);
}

}  // namespace TW_TEST_FILE_ID
