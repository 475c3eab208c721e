// The transform tables against their formulas evaluated here in double, bit for bit, with
// distinctive constants so that a value compiled in or read from a neighbour fails.
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// The copy entry address lies between the two table routines, inside the twiddle routine's own
// loop, so entering there needs a stack frame built by hand.
constexpr uint32_t kTwiddles = 0x2117E0, kCopyEntry = 0x211900, kCosines = 0x211940;
constexpr double kD = 0.9371, kG = 0.7123;
constexpr float kE = 0.4873f, kF = 5.93f, kK = 2.87f;
// Fills both the guest table and the expected vector beforehand, so one whole-vector compare
// checks the written words and the untouched ones together.
constexpr uint32_t kUnwritten = 0xA5A5A5A5;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The twiddle part for T into t (t[i] untouched where nothing is written).
void ModelTwiddles(std::vector<uint32_t>& t, int T) {
    // A length of 2 writes no table at all, so the caller's fill pattern has to survive in every
    // slot.
    if (T <= 2) return;
    int L = T >> 1;
    // The step is rounded to float once and widened again for each product. Keeping it in double
    // would change the last bits of the larger angles.
    const float delta = float(std::atan2(kD, 1.0) / L);
    const float r = float(std::cos(L * double(delta)));
    t[0] = Bits(1.0f);
    t[1] = Bits(r);
    // T = 4 gives L = 2, so only the first two slots are written.
    if (L >= 4) {
        t[2] = Bits(float(kG / std::cos(2.0 * delta)));
        t[3] = Bits(float(kG / std::cos(double(kF) * delta)));
    }
    // Each group of four holds cosine and sine of theta, then of phi = kK * theta. T = 16 gives L
    // = 8, hence the single group at j = 4.
    for (int j = 4; j < L; j += 4) {
        const double theta = j * double(delta), phi = theta * double(kK);
        t[j] = Bits(float(std::cos(theta)));
        t[j + 1] = Bits(float(std::sin(theta)));
        t[j + 2] = Bits(float(std::cos(phi)));
        t[j + 3] = Bits(float(std::sin(phi)));
    }
    // Each pass appends a table half as long behind its parent. T = 16 starts with L = 8, adds
    // four floats at 8, then two at 12, and stops with L = 2.
    for (int p0 = 0; L > 2;) {
        const int p1 = p0 + L;
        L >>= 1;
        t[p1] = Bits(1.0f);
        t[p1 + 1] = Bits(r);
        if (L >= 4) {
            // The divisors are the parent's stored floats, already rounded, not fresh cosines. L
            // >= 4 after halving means the parent had at least 8 entries, so its group at 4
            // exists.
            t[p1 + 2] = Bits(float(double(kE) / Float(t[p0 + 4])));
            t[p1 + 3] = Bits(float(double(kE) / Float(t[p0 + 6])));
        }
        // Takes every second group of the parent: group 4 comes from 8, group 8 from 16.
        for (int j = 4; j < L; j += 4)
            for (int k = 0; k < 4; ++k) t[p1 + j + k] = t[p0 + 2 * j + k];
        p0 = p1;
    }
}

void ModelCosines(std::vector<uint32_t>& cs, int C) {
    if (C <= 1) return;
    const int M = C >> 1;
    const float gamma = float(std::atan2(kD, 1.0) / M);
    const double z = std::cos(M * double(gamma));
    // Slot 0 keeps z without a factor, while the middle slot scales the unrounded double z, not
    // the float just stored.
    cs[0] = Bits(float(z));
    cs[M] = Bits(float(double(kE) * z));
    // Fills from both ends towards the middle. C = 8 gives M = 4: j = 1 to 3 writes slots 1 to 3
    // and 7 down to 5, leaving slot 4 to the line above.
    for (int j = 1; j < M; ++j) {
        const double a = j * double(gamma);
        cs[j] = Bits(float(kG * std::cos(a)));
        cs[C - j] = Bits(float(kG * std::sin(a)));
    }
}

struct FftTablesTest : GuestFixture {
    uint32_t work = 0, tab = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        // The width of each write must match the model's type: kD and kG are doubles, the other
        // three are floats that the model widens.
        WriteDouble(0x22F438, kD);
        WriteFloat(0x22F334, kE);
        WriteDouble(0x2311C8, kG);
        WriteFloat(0x2455A4, kF);
        WriteFloat(0x22F338, kK);
        work = AllocData(64);
        tab = AllocData(4 * 2100);
    }
    void Fill(uint32_t at, size_t words, uint32_t v) {
        for (size_t i = 0; i < words; ++i) WriteGuestU32(at + 4 * uint32_t(i), v);
    }
    // Enters `address` with the registers given, the stack as for a call, and checks that
    // esp, the x87 depth and ebx, esi, edi, ebp come back as they were.
    void Run(uint32_t address, uint32_t eax, uint32_t ecx, uint32_t edx, uint32_t esi, uint32_t edi) {
        PrepareCall({});
        ctx.eax = eax, ctx.ecx = ecx, ctx.edx = edx, ctx.esi = esi, ctx.edi = edi;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top) << "x87 depth changed";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        // These two are compared with the values passed in, so callers hand over the sentinel for
        // whichever one is not an argument.
        EXPECT_EQ(ctx.esi, esi);
        EXPECT_EQ(ctx.edi, edi);
    }
};

TEST_F(FftTablesTest, TwiddlesMatchTheFormulasForEverySizeAndWriteNothingElse) {
    for (int T = 2; T <= 1024; T *= 2) {
        SCOPED_TRACE(T);
        Fill(work, 4, 0x77);
        // Eight extra words give four guards before the table, which starts at tab + 16 bytes, and
        // four behind it.
        Fill(tab, size_t(T) + 8, kUnwritten);
        Run(kTwiddles, work, uint32_t(T), 0x12345678, kSentinelEsi, tab + 16);
        // The routine stores T in the first work word and 1 in the second; the third must keep the
        // fill.
        EXPECT_EQ(ReadWords(work, 3), (std::vector<uint32_t>{uint32_t(T), 1, 0x77}));
        std::vector<uint32_t> expect(size_t(T) + 4, kUnwritten);
        ModelTwiddles(expect, T);
        EXPECT_EQ(ReadWords(tab + 16, size_t(T) + 4), expect);
        EXPECT_EQ(ReadWords(tab, 4), std::vector<uint32_t>(4, kUnwritten));
        // These lines pin the model itself, so a slip in its sub-table offsets cannot pass
        // unnoticed.
        if (T == 16) {  // sub-tables at 0, 8 and 12; the last two floats are left alone
            EXPECT_EQ(expect[14], kUnwritten);
            EXPECT_EQ(expect[15], kUnwritten);
            EXPECT_EQ(expect[12], Bits(1.0f));
            EXPECT_EQ(expect[10], Bits(float(double(kE) / Float(expect[4]))));
        }
    }
}

TEST_F(FftTablesTest, CosinesMatchTheFormulasForEverySize) {
    for (int C = 1; C <= 1024; C *= 2) {
        SCOPED_TRACE(C);
        Fill(work, 4, 0x66);
        Fill(tab, size_t(C) + 8, kUnwritten);
        Run(kCosines, work, 0x0BADF00D, uint32_t(C), tab + 16, kSentinelEdi);
        // Only the second work word changes here. The twiddle routine sets that word to 1, so the
        // cosine length survives only if the cosines are built after the twiddles.
        EXPECT_EQ(ReadWords(work, 3), (std::vector<uint32_t>{0x66, uint32_t(C), 0x66}));
        std::vector<uint32_t> expect(size_t(C) + 4, kUnwritten);
        ModelCosines(expect, C);
        EXPECT_EQ(ReadWords(tab + 16, size_t(C) + 4), expect);
        EXPECT_EQ(ReadWords(tab, 4), std::vector<uint32_t>(4, kUnwritten));
        // With M = 1 the pair loop never runs, and slot 0 is the cosine of the rounded angle
        // itself.
        if (C == 2) {
            const float c0 = float(std::cos(double(float(std::atan2(kD, 1.0)))));
            EXPECT_EQ(expect[0], Bits(c0));
        }
    }
}

// The copy loop entered in the second sub-table of T = 64 before its group at j = 8.
TEST_F(FftTablesTest, CopyLoopEntryFinishesTheTableAsTheRoutineDoes) {
    std::vector<uint32_t> expect(68, kUnwritten);
    ModelTwiddles(expect, 64);
    Fill(tab, 68, kUnwritten);
    // The first 40 words are the complete 32-float table plus the second table's four leading
    // slots and its group at j = 4. Everything from 40 on is left to the routine.
    for (uint32_t i = 0; i < 40; ++i) WriteGuestU32(tab + 4 * i, expect[i]);
    PrepareCall({});
    const uint32_t esp = ctx.esp, top = ctx.top;
    ctx.esp -= 16;
    const uint32_t frame = ctx.esp;
    // Only r is a real value among the locals, because the later sub-tables still store it in
    // their second slot. The two marker words would spoil the result if they were used.
    WriteWords(frame, {0xDEAD0001, 0xDEAD0002, expect[1], kSentinelEsi});  // int, delta, r, saved esi
    ctx.esp -= 8;
    WriteWords(ctx.esp, {kSentinelEbp, kSentinelEbx});
    // The source group for j = 8 starts at 0 + 2 * 8 = 16, and this pointer sits two floats into
    // it; the destination below is 32 + 8 = 40.
    ctx.ecx = tab + 4 * (0 + 16 + 2);
    ctx.eax = tab + 4 * (32 + 8);
    ctx.edx = 2;
    ctx.ebx = 32;
    ctx.esi = 16;
    ctx.edi = tab;
    ctx.ebp = 0x0E0E0E0E;
    LookupGuestFunction(kCopyEntry)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.top, top);
    // The sentinels checked here come from the words planted in the frame, since all three
    // registers were overwritten before entry.
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadWords(tab, 68), expect);
}

}  // namespace
