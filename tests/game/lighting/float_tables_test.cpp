// The lookup tables against their formulas evaluated here over the C library's square root
// and power, bit for bit; the two readers on a sweep of float bit patterns; the table
// routine's entries inside its body, each on a frame laid out as the routine lays it out.
#include <random>

#include "lighting_fixture.h"
#include "lighting_tables_model.h"

namespace TW_TEST_FILE_ID {

class FloatTablesTest : public LightingFixture {
protected:
    // Every table but the attenuation table against its formula (the ramp on request).
    void ExpectTablesMatchTheFormulas(bool check_ramp) {
        for (uint32_t i = 0; i < 128 && check_ramp; ++i)
            for (uint32_t j = 0; j < 128; ++j) ASSERT_EQ(ReadGuestU8(kRampTable + 128 * i + j), RampEntry(i, j)) << i << " " << j;
        for (uint32_t j = 0; j < 2048; ++j) ASSERT_EQ(ReadGuestU32(kSqrtTable + 4 * j), SqrtEntry(j)) << j;
        struct Pair {
            uint32_t exponents, mantissas;
            float p;
        };
        for (const Pair& t : {Pair{kRsqrtExponents, kRsqrtMantissas, -0.5f}, Pair{kInverseExponents, kInverseMantissas, -1.0f}}) {
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_EQ(ReadGuestU32(t.exponents + 4 * i), Bits(PowerEntry(i << 23, t.p))) << t.p << " exponent " << i;
            for (uint32_t j = 0; j < 1024; ++j)
                ASSERT_EQ(ReadGuestU32(t.mantissas + 4 * j), Bits(PowerEntry(0x3f800000u + (j << 13), t.p)))
                    << t.p << " mantissa " << j;
        }
        for (uint32_t i = 0; i < 128; ++i)
            for (uint32_t k = 0; k < 4; ++k)
                ASSERT_EQ(ReadGuestU32(kMaskExpandTable + 16 * i + 4 * k), MaskEntry(i, k)) << i << " " << k;
    }
};

TEST_F(FloatTablesTest, EveryTableMatchesItsFormula) {
    for (uint32_t a : {kLightMapRecordA, kLightMapRecordB})
        for (uint32_t o = 0; o < 152; o += 4) WriteGuestU32(a + o, 0xA5A5A5A5);
    WriteGuestU32(kLightMapRecordB + 152, 0x5EA1ED00);  // the word after the second record
    WriteGuestU32(kPinnedCursor, kPinnedItems + 40);
    BuildFloatTables();
    ExpectTablesMatchTheFormulas(true);
    for (uint32_t j = 0; j < 4096; ++j)
        ASSERT_EQ(ReadGuestU32(kAttenuationTable + 4 * j), Bits(AttenuationEntry(j))) << j;
    // Both light-map records zeroed, and nothing past them.
    ASSERT_EQ(mem_sets.size(), 2u);
    EXPECT_EQ(mem_sets[0], (std::vector<uint32_t>{kLightMapRecordA, 0, 152}));
    EXPECT_EQ(mem_sets[1], (std::vector<uint32_t>{kLightMapRecordB, 0, 152}));
    EXPECT_EQ(ReadWords(kLightMapRecordB + 148, 2), (std::vector<uint32_t>{0, 0x5EA1ED00}));
    // The pinned list emptied, and the line logged on the log device under event 762.
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{log_device, 762, kTablesFormat}));
    EXPECT_GT(log_lines[0].return_address, 0x147500u);
    EXPECT_LT(log_lines[0].return_address, 0x147583u);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(power_calls, 2 * (512 + 1024));
}

// A threshold above 1.0 negates the mantissa table's inputs below it too: the power of a
// negative number is a NaN (0 in the table) for -0.5 and negative for -1.0.
TEST_F(FloatTablesTest, TheThresholdAppliesToBothHalvesOfAPowerTable) {
    abs_threshold = 1.3125f;
    attenuation_constant = 0.8125f;
    attenuation_square_term = 3.0625f;
    attenuation_scale = 1.0f / 3000;
    BuildFloatTables();
    ExpectTablesMatchTheFormulas(false);
    EXPECT_EQ(ReadGuestU32(kRsqrtMantissas), 0u);                  // (-1)^-0.5
    EXPECT_EQ(F32At(kInverseMantissas), -1.0f);                     // (-1)^-1
    EXPECT_NE(ReadGuestU32(kRsqrtMantissas + 4 * 1023), 0u);       // 1.999 is above it
    for (uint32_t j = 0; j < 4096; j += 7)
        ASSERT_EQ(ReadGuestU32(kAttenuationTable + 4 * j), Bits(AttenuationEntry(j))) << j;
}

TEST_F(FloatTablesTest, TableEdges) {
    BuildFloatTables();
    EXPECT_EQ(ReadGuestU8(kRampTable + 127), 127u);                  // T[0][127]
    for (uint32_t j = 0; j < 128; ++j) EXPECT_EQ(ReadGuestU8(kRampTable + 128 * 127 + j), 0u);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(ReadGuestU8(kRampTable + 128 * i), 0u);
    // Mask patterns 0, 0x0E (row 1 byte 0: 255 * 144 / 320) and 0x7F.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ReadGuestU32(kMaskExpandTable + 4 * k), 0u);
    EXPECT_EQ(ReadGuestU32(kMaskExpandTable + 16 * 0x0E + 4) & 0xFF, 114u);
    const uint32_t full = kMaskExpandTable + 16 * 0x7F;
    EXPECT_EQ(ReadGuestU32(full) & 0xFF, 70u);
    EXPECT_EQ(ReadGuestU32(full + 4) & 0xFF, 114u);
    EXPECT_EQ(ReadGuestU32(full + 8) & 0xFF, 70u);
    EXPECT_EQ(ReadGuestU32(full + 12), 0u);
    // The power tables at ±0 (the threshold just above +0) and at the infinities.
    EXPECT_EQ(F32At(kInverseExponents), -INFINITY);               // +0 < threshold: (-0)^-1
    EXPECT_EQ(F32At(kInverseExponents + 4 * 256), INFINITY);      // -0 < threshold: (+0)^-1
    EXPECT_EQ(F32At(kRsqrtExponents), INFINITY);
    EXPECT_EQ(F32At(kRsqrtExponents + 4 * 255), 0.0f);            // +infinity
    EXPECT_EQ(ReadGuestU32(kRsqrtExponents + 4 * 511), 0u);       // -infinity, negated: +0
}

// The square root reads the table: 1.0 is exact, 0.0 gives the word C[0] (about 2^-64
// sqrt 2), a negative x the root of |x|; on random bit patterns it is the formula over the
// reference table, and where the exponent is even and the low 13 mantissa bits are 0 it
// is the C library's square root.
TEST_F(FloatTablesTest, SqrtByTableSweep) {
    BuildFloatTables();
    auto run = [this](uint32_t bits) {
        CallCdecl(kSqrtByTable, {bits});
        const double r = PopResult();
        EXPECT_EQ(ReadGuestU32(kStackTop - 4), Bits(static_cast<float>(r)));  // the argument slot holds it
        return Bits(static_cast<float>(r));
    };
    EXPECT_EQ(run(Bits(1.0f)), Bits(1.0f));
    EXPECT_EQ(run(0), SqrtEntry(0));
    const uint32_t root = run(Bits(6.25f));
    EXPECT_EQ(run(Bits(-6.25f)), root);
    EXPECT_EQ(FromBits(run(Bits(6.25f))), 2.5f);
    std::mt19937 rng(0x146ff0);
    for (int i = 0; i < 3000; ++i) {
        uint32_t bits = rng();
        if (i % 3 == 0) bits &= ~0x1FFFu;
        if (((bits >> 23) & 0xFF) == 0xFF || ((bits >> 23) & 0xFF) == 0) continue;  // normal numbers
        const uint32_t want = ((bits >> 1) & 0x3f800000u) + SqrtEntry((bits >> 13) & 0x7ff);
        ASSERT_EQ(run(bits), want) << std::hex << bits;
        const uint32_t exponent = (bits >> 23) & 0xFF;
        if ((exponent & 1) == 1 && (bits & 0x1FFF) == 0)
            ASSERT_EQ(FromBits(want), std::sqrt(std::fabs(FromBits(bits)))) << std::hex << bits;
    }
}

// |x|^-0.5 = M[mantissa] E[sign and exponent], rounded to f32; 4.0 gives M[0] E[129].
TEST_F(FloatTablesTest, RsqrtByTableReadsTheHalfPowerPair) {
    BuildFloatTables();
    auto run = [this](uint32_t bits) {
        CallCdecl(kRsqrtByTable, {bits});
        const double r = PopResult();
        EXPECT_EQ(ReadGuestU32(kStackTop - 4), Bits(static_cast<float>(r)));
        return r;
    };
    EXPECT_EQ(run(Bits(4.0f)), 0.5);
    EXPECT_EQ(run(Bits(-4.0f)), 0.5);
    std::mt19937 rng(0x146fc0);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t bits = rng();
        const float want = static_cast<float>(double(PowerEntry(0x3f800000u + (bits & 0x7FE000), -0.5f)) *
                                              PowerEntry(bits & 0xFF800000u, -0.5f));
        const double got = run(bits);
        ASSERT_EQ(Bits(static_cast<float>(got)), Bits(want)) << std::hex << bits;
        ASSERT_EQ(got, static_cast<double>(static_cast<float>(got)));  // loaded from the f32 slot
    }
}

// pow_tables_build on its own: E in eax, M and p on the stack, a plain ret; eax, ecx and
// edx as the power routine leaves them do not disturb the loop.
TEST_F(FloatTablesTest, PowTablesBuildTakesEInEax) {
    WriteTableConstants();
    const uint32_t e = AllocData(4 * 512), m = AllocData(4 * 1024 + 4);
    WriteGuestU32(m + 4096, 0x7AB1E000);
    ctx.eax = e;
    CallCdecl(kPowTablesBuild, {m, Bits(-0.75f)});
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(ReadGuestU32(e + 4 * i), Bits(PowerEntry(i << 23, -0.75f))) << i;
    for (uint32_t j = 0; j < 1024; ++j)
        ASSERT_EQ(ReadGuestU32(m + 4 * j), Bits(PowerEntry(0x3f800000u + (j << 13), -0.75f))) << j;
    EXPECT_EQ(ReadGuestU32(m + 4096), 0x7AB1E000u);
}

// The entries inside float_tables_init, each on the frame the routine builds: its guard
// registered at ebp-0xc with the handler 0x1a50d0 at ebp-8, the state at ebp-4, the locals
// down to ebp-0x124 and ebx, esi and edi saved below them.
class FloatTablesEntryTest : public FloatTablesTest {
protected:
    static constexpr uint32_t kFrame = kStackTop - 0x100;
    void EnterOnFrame(uint32_t entry) {
        ctx.esp = kFrame + 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ASSERT_EQ(ctx.ebp, kFrame);
        WriteWords(kFrame - 12, {ReadGuestU32(kpcr), 0x1a50d0, 0});
        WriteGuestU32(kpcr, kFrame - 12);
        ctx.esp = kFrame - 0x124;
        for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        WriteGuestU32(kFrame - 0x10, ctx.esp);
        head = ReadGuestU32(kFrame - 12);
        LookupGuestFunction(entry)(&ctx);
    }
    void ExpectReturned() {
        EXPECT_EQ(ctx.esp, kFrame + 8);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    uint32_t head = 0;
};

// Both kernel entries write the kernel (its locals hold other words first) and run every
// table step after it; the ramp and the light-map records are not touched again.
TEST_F(FloatTablesEntryTest, KernelEntriesBuildTheTablesAfterTheRamp) {
    WriteTableConstants();
    for (uint32_t entry : {0x147365u, 0x14736cu}) {
        SCOPED_TRACE(entry);
        mem_sets.clear();
        log_lines.clear();
        WriteGuestU8(kRampTable + 128 + 5, 0xEE);
        for (uint32_t o = 0x14; o <= 0x120; o += 4) WriteGuestU32(kFrame - o, 0x0DD0DD00 + o);
        for (uint32_t a = 0x45aa48; a < 0x45da48 + 4 * 2048; a += 4) WriteGuestU32(a, 0xFFFFFFFF);
        EnterOnFrame(entry);
        ExpectReturned();
        EXPECT_EQ(ReadGuestU8(kRampTable + 128 + 5), 0xEEu);
        EXPECT_TRUE(mem_sets.empty());
        ExpectTablesMatchTheFormulas(false);
        EXPECT_EQ(ReadGuestU32(kAttenuationTable + 4 * 4095), Bits(AttenuationEntry(4095)));
        EXPECT_EQ(log_lines.size(), 1u);
    }
}

// After the mask loop's division: the quotient in eax, the byte index and the weight sum in
// their locals, the kernel row in ebx, the entry in esi, the pattern in edi. A quotient of
// 256 or more reports the assertion (line 481), and the code goes on: the quotient is added
// at its byte, the remaining bytes, rows and patterns follow, then the list and the log.
TEST_F(FloatTablesEntryTest, AfterTheDivisionTheMaskLoopGoesOn) {
    struct Row {
        uint32_t quotient, byte, row, pattern;
        bool reports;
    };
    for (const Row& r : {Row{256, 1, 2, 127, true}, Row{255, 3, 3, 127, false}, Row{0x3F, 2, 0, 126, false}}) {
        SCOPED_TRACE(r.quotient);
        asserts.clear();
        log_lines.clear();
        WriteGuestU32(kPinnedCursor, kPinnedItems + 8);
        // The frame's kernel and locals as the routine left them.
        static const uint32_t kernel[3][4] = {{0, 24, 40, 24}, {0, 40, 64, 40}, {0, 24, 40, 24}};
        for (uint32_t k = 0; k < 8; ++k)
            for (uint32_t c = 0; c < 8; ++c)
                WriteGuestU32(kFrame - 0x120 + 32 * k + 4 * c, k < 3 && c < 4 ? kernel[k][c] : 0);
        WriteGuestU32(kFrame - 0x14, 320);
        WriteGuestU32(kFrame - 0x18, r.byte);
        const uint32_t entry = kMaskExpandTable + 16 * r.pattern + 4 * r.row;
        const uint32_t partial = 0x00A0B0C0u & ((1u << (8 * r.byte)) - 1);
        WriteGuestU32(entry, partial);
        for (uint32_t a = entry + 4; a < kMaskExpandTable + 16 * 128; a += 4) WriteGuestU32(a, 0xCCCCCCCC);
        const uint32_t before = ReadGuestU32(entry - 4);
        // Entered by hand: the registers the remainder reads.
        ctx.eax = r.quotient;
        ctx.ecx = 0x0C0C0C0C;
        ctx.edx = 0x0D0D0D0D;
        auto enter = [&] {
            ctx.esp = kFrame + 4;
            WriteGuestU32(ctx.esp, kHostCallReturnMarker);
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, kSentinelEbp);
            ctx.ebp = ctx.esp;
            WriteWords(kFrame - 12, {ReadGuestU32(kpcr), 0x1a50d0, 0});
            head = ReadGuestU32(kpcr);
            WriteGuestU32(kpcr, kFrame - 12);
            ctx.esp = kFrame - 0x124;
            for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, v);
            }
            ctx.ebx = kFrame - 0x120 + 32 * r.row;
            ctx.esi = entry;
            ctx.edi = r.pattern;
            LookupGuestFunction(0x147500)(&ctx);
        };
        enter();
        ExpectReturned();
        EXPECT_EQ(ReadGuestU32(entry - 4), before);
        // This byte takes the quotient (256 carries into the next byte), the later bytes the formula's.
        uint32_t want = partial + (r.quotient << (8 * r.byte));
        for (uint32_t l = r.byte + 1; l < 4; ++l) want += MaskEntry(r.pattern, r.row) & (0xFFu << (8 * l));
        EXPECT_EQ(ReadGuestU32(entry), want);
        for (uint32_t k = r.row + 1; k < 4; ++k)
            EXPECT_EQ(ReadGuestU32(kMaskExpandTable + 16 * r.pattern + 4 * k), MaskEntry(r.pattern, k)) << k;
        if (r.pattern < 127)
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(ReadGuestU32(kMaskExpandTable + 16 * 127 + 4 * k), MaskEntry(127, k)) << k;
        if (r.reports) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25bdd8, 0x25bdf4, 481}));
            EXPECT_GT(asserts[0].return_address, 0x147500u);
            EXPECT_LT(asserts[0].return_address, 0x147583u);
        } else {
            EXPECT_TRUE(asserts.empty());
        }
        EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
        EXPECT_EQ(log_lines.size(), 1u);
    }
}

// The whole table block against the model written from the description alone, under the
// fixture's constants and under constants with full mantissas: every byte from the attenuation
// table to the end of the second light-map record, a word either side, and the pinned cursor.
TEST_F(FloatTablesTest, TheTablesMatchTheirModel) {
    const models::PowDirect pow_direct = [](float a, float b) { return std::pow(double(a), double(b)); };
    for (const bool full_mantissas : {false, true}) {
        SCOPED_TRACE(full_mantissas);
        if (full_mantissas) {
            attenuation_constant = 1.0625001f;
            attenuation_square_term = 2.9374998f;
            attenuation_scale = 1.0f / 3999.7f;
        }
        WriteTableConstants();
        for (uint32_t a = kAttenuationTable - 4; a < kLightMapRecordB + 156; a += 4) WriteGuestU32(a, 0xA5A50000u + a);
        WriteGuestU32(kPinnedCursor, kPinnedItems + 40);
        const ModelledCall model = models::ModelFloatTablesInit(pow_direct);
        const GuestSnapshot before =
            SnapshotGuest({{kAttenuationTable - 4, kLightMapRecordB + 156 - (kAttenuationTable - 4)}, {kPinnedCursor, 4}});
        CallCdecl(kFloatTablesInit);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
}

}  // namespace TW_TEST_FILE_ID
