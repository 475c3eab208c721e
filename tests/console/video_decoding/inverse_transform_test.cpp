// The dequantising inverse transform against the butterfly evaluated here on random
// blocks with distinctive quantiser tables, its DC shortcut and wrapping add, and the
// wrappers that hand an intra table to a recording core.
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace {

// Checks the guest transform, which scales a block by a quantiser table, transforms columns and
// then rows, and adds the result to a prediction. ModelIdct computes the same steps on the host,
// and the fixture's Add runs the guest routine and checks the bytes around its output. SetUp loads
// both table sets and keeps host copies, so a test that changes a guest factor must give the model
// the same change. The wrappers are tested apart, with faked cores that record their registers and
// stack. The last test enters the routine midway and therefore builds its stack frame and
// registers by hand.
constexpr uint32_t kPut = 0x218ff0, kPutDouble = 0x219020, kAdd = 0x219050;
constexpr uint32_t kCore = 0x217ff0, kCoreDouble = 0x2186a0;
constexpr uint32_t kIntra = 0x264660, kInter = 0x266660;

// The transform as written: 32-bit wrapping arithmetic, each product shifted on its own.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// The product is cut to 32 bits before the shift, as in a 32-bit multiply. Factors are therefore
// in units of 1/2048: 2896 multiplies by about 1.414. The shift rounds towards minus infinity, so
// -1 times 1 gives -1, not 0.
int32_t Mul11(int32_t a, int32_t b) { return Wrap(int64_t(a) * b) >> 11; }

// Transforms eight values in place; every input is read into a0 to a7 before the first output is
// stored. With only x[0] nonzero, all eight outputs equal x[0].
void ModelButterfly(int32_t x[8]) {
    int32_t a0 = Wrap(int64_t(x[0]) + x[4]), a1 = Wrap(int64_t(x[0]) - x[4]), a2 = Wrap(int64_t(x[2]) + x[6]);
    int32_t a3 = Mul11(Wrap(int64_t(x[2]) - x[6]), 2896);
    int32_t a4 = Wrap(int64_t(x[5]) + x[3]), a5 = Wrap(int64_t(x[5]) - x[3]), a6 = Wrap(int64_t(x[1]) + x[7]),
            a7 = Wrap(int64_t(x[1]) - x[7]);
    int32_t b0 = Wrap(int64_t(a4) + a6);
    // The sum is multiplied once and shared by b2 and b4. Shifting two separate products would
    // round differently and break the bit-for-bit match. b2, b3 and b4 each need the one before,
    // so their order is fixed.
    int32_t b1 = Mul11(Wrap(int64_t(a5) + a7), 3784);
    int32_t b2 = Wrap(int64_t(Mul11(a5, -5352)) - b0 + b1);
    int32_t b3 = Wrap(int64_t(Mul11(Wrap(int64_t(a6) - a4), 2896)) - b2);
    int32_t b4 = Wrap(int64_t(Mul11(a7, 2217)) + b3 - b1);
    x[0] = Wrap(int64_t(a0) + a2 + b0);
    x[1] = Wrap(int64_t(a1) + a3 - a2 + b2);
    x[2] = Wrap(int64_t(a1) - a3 + a2 + b3);
    // b4 enters with the opposite sign to b0, b2 and b3: it is subtracted in the upper half and
    // added in the lower.
    x[3] = Wrap(int64_t(a0) - a2 - b4);
    x[4] = Wrap(int64_t(a0) - a2 + b4);
    x[5] = Wrap(int64_t(a1) - a3 + a2 - b3);
    x[6] = Wrap(int64_t(a1) + a3 - a2 - b2);
    x[7] = Wrap(int64_t(a0) + a2 - b0);
}

// The 64 result steps (before the add) of a block with quantiser table q.
std::array<int32_t, 64> ModelIdct(const int16_t coefficients[64], const uint32_t q[64]) {
    int32_t w[64];
    for (int c = 0; c < 8; ++c) {
        int32_t x[8];
        bool ac = false;
        for (int r = 0; r < 8; ++r) {
            x[r] = Mul11(coefficients[8 * r + c], static_cast<int32_t>(q[8 * r + c]));
            if (r > 0 && coefficients[8 * r + c] != 0) ac = true;
        }
        if (ac) {
            ModelButterfly(x);
        } else {
            // A column without AC coefficients is filled with its scaled first value, which is
            // exactly what the butterfly would give for it.
            for (int r = 1; r < 8; ++r) x[r] = x[0];
        }
        for (int r = 0; r < 8; ++r) w[8 * r + c] = x[r];
    }
    std::array<int32_t, 64> out{};
    for (int r = 0; r < 8; ++r) {
        int32_t y[8];
        for (int j = 0; j < 8; ++j) y[j] = w[8 * r + j];
        // Rows have no such shortcut here; each one goes through the butterfly.
        ModelButterfly(y);
        // Adding 127 rather than 128 sends an exact half down: 128 gives 0, 129 gives 1, and -128
        // gives -1.
        for (int j = 0; j < 8; ++j) out[8 * r + j] = Wrap(int64_t(y[j]) + 127) >> 8;
    }
    return out;
}

struct InverseTransformTest : GuestFixture {
    std::mt19937 rng{0x1d37};
    uint32_t intra[16][64], inter[16][64];
    uint32_t block = 0, pred = 0, dest = 0;  // pitch at most 64

    void SetUp() override {
        GuestFixture::SetUp();
        // Distinctive factors per table and element, the intra and inter sets apart.
        for (int t = 0; t < 16; ++t)
            for (int k = 0; k < 64; ++k) {
                // Intra factors start at 12288 while inter factors stay below 11000, so using the
                // wrong set changes the scaling of a block.
                intra[t][k] = 0x3000 + 97 * t + 13 * k + (rng() & 0x3FF);
                inter[t][k] = 0x1800 + 61 * t + 29 * k + (rng() & 0x7FF);
            }
        // Each table is 64 words, so table t starts 256 * t bytes after the base.
        WriteBytes(kIntra, intra, sizeof intra);
        WriteBytes(kInter, inter, sizeof inter);
    }

    // Runs the adding transform into a destination with a guard byte band around each
    // row; checks the guards and returns the 8x8 result.
    std::array<uint8_t, 64> Add(const int16_t coefficients[64], uint32_t q, const uint8_t prediction[64],
                                uint32_t pitch = 24) {
        // The buffers are allocated on the first call and reused, so thousands of blocks in one
        // test need no more guest memory.
        if (!block) block = AllocData(128), pred = AllocData(64), dest = AllocData(64 * 8 + 32);
        WriteBytes(block, coefficients, 128);
        WriteBytes(pred, prediction, 64);
        std::vector<uint8_t> guard(pitch * 8 + 32, 0xA5);
        WriteBytes(dest, guard.data(), guard.size());
        CallStdcall(kAdd, {dest + 16, pitch, block, q, pred});
        std::array<uint8_t, 64> out{};
        for (uint32_t i = 0; i < pitch * 8 + 32; ++i) {
            // For i below 16 this wraps to a huge value, which is why inside tests i first. With
            // pitch 24, byte 45 has offset 29 and is row 1, column 5.
            const uint32_t off = i - 16;
            const bool inside = i >= 16 && off / pitch < 8 && off % pitch < 8;
            const uint8_t b = ReadGuestU8(dest + i);
            if (inside) out[8 * (off / pitch) + off % pitch] = b;
            else EXPECT_EQ(b, 0xA5) << "guard byte " << i;
        }
        std::vector<uint8_t> after(128);
        for (uint32_t i = 0; i < 128; ++i) after[i] = ReadGuestU8(block + i);
        // The transform must leave its input coefficients as they were.
        EXPECT_EQ(std::memcmp(after.data(), coefficients, 128), 0) << "block changed";
        return out;
    }
};

TEST_F(InverseTransformTest, RandomBlocksAddTheButterflyResultBitForBit) {
    for (int n = 0; n < 3000; ++n) {
        int16_t c[64];
        uint8_t pred[64];
        const int kind = n % 4;  // dense, sparse, DC-and-first-row only, extreme
        for (int k = 0; k < 64; ++k) {
            int16_t v = static_cast<int16_t>(rng());
            // Keeps the dense blocks within -599 to 599; the extreme kind uses the full 16-bit
            // range.
            if (kind == 0) v = static_cast<int16_t>(v % 600);
            if (kind == 1 && rng() % 6) v = 0;
            if (kind == 2 && k >= 8) v = 0;
            c[k] = v;
            pred[k] = static_cast<uint8_t>(rng());
        }
        const uint32_t q = rng() % 16;
        const auto steps = ModelIdct(c, inter[q]);
        const auto out = Add(c, q, pred);
        for (int k = 0; k < 64; ++k) {
            // The sum is taken modulo 256, with no clamping to 0 or 255.
            ASSERT_EQ(out[k], static_cast<uint8_t>(pred[k] + steps[k])) << "block " << n << " pixel " << k;
        }
    }
}

TEST_F(InverseTransformTest, DcOnlyShiftsArithmeticallyAndTheAddWraps) {
    struct Case {
        int16_t dc;
        uint32_t factor;
        uint8_t prediction, expected;
    };
    const Case cases[] = {
        {-1, 1, 77, 77},           // -1 x 1 >> 11 = -1, (-1 + 127) >> 8 = 0
        {2433, 2048, 250, 4},      // step 10: 250 + 10 wraps to 4
        {-1300, 2048, 3, 254},     // step -5: 3 - 5 wraps to 254
        {-128, 2048, 100, 99},     // (-128 + 127) >> 8 = -1
        {-127, 2048, 100, 100},    // 0 >> 8 = 0
        {128, 2048, 100, 100},     // 255 >> 8 = 0
        {129, 2048, 100, 101},     // 256 >> 8 = 1
    };
    for (const Case& k : cases) {
        // Table 5 gets the case's DC factor; the others keep their own.
        WriteGuestU32(kInter + 5 * 256, k.factor);
        int16_t c[64] = {k.dc};
        uint8_t pred[64];
        std::memset(pred, k.prediction, 64);
        uint32_t table[64];
        std::memcpy(table, inter[5], sizeof table);
        // The host table mirrors the factor just written to guest table 5; inter[5] itself keeps
        // the old one.
        table[0] = k.factor;
        const int32_t step = ModelIdct(c, table)[0];
        // With only the DC set, column 0 becomes constant and each row then spreads its first
        // value, so all 64 steps are equal. For 2433 and 2048 the product shifts back to 2433, and
        // 2560 >> 8 is 10.
        const int32_t formula = (((static_cast<int32_t>(k.dc) * static_cast<int32_t>(k.factor)) >> 11) + 127) >> 8;
        ASSERT_EQ(step, formula);
        const auto out = Add(c, 5, pred, 8);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(k.prediction + formula)) << k.dc;
        EXPECT_EQ(out[0], k.expected) << k.dc;
    }
}

TEST_F(InverseTransformTest, WrappersPassTheIntraTableAndPopTheirArguments) {
    struct Seen {
        uint32_t eax, ecx, edx, ret, a0, a1;
    } seen{};
    // Builds a fake core that saves what it was given and returns chosen values in eax and ecx, so
    // the caller can tell which registers the wrapper passes on.
    auto record = [&seen](uint32_t eax_out, uint32_t ecx_out) {
        return [&seen, eax_out, ecx_out](GuestContext* c) {
            seen = {c->eax, c->ecx, c->edx, guest::Stack(c, 0), guest::Stack(c, 4), guest::Stack(c, 8)};
            c->eax = eax_out;
            c->ecx = ecx_out;
            c->edx = 0;
            guest::Ret(c, 0);  // the caller pops
        };
    };
    Fake(kCore, record(0x0D0E0F10, 0x11223344));
    Fake(kCoreDouble, record(0x0A0B0C0D, 0x55667788));
    // 0x101 shows that the index is not reduced to 16 tables: the expected address is kIntra +
    // 0x10100. The fakes never read from it.
    for (uint32_t q : {0u, 7u, 15u, 0x101u}) {
        EXPECT_EQ(CallStdcall(kPut, {0x500000, 0x140, 0x600000, q}), 0x0D0E0F10u);
        EXPECT_EQ(seen.eax, 0x600000u);
        EXPECT_EQ(seen.edx, kIntra + 256 * q);
        EXPECT_EQ(seen.a0, 0x500000u);
        EXPECT_EQ(seen.a1, 0x140u);
        EXPECT_EQ(seen.ret, 0x219010u);

        EXPECT_EQ(CallStdcall(kPutDouble, {0x510000, 0x280, 0x610000, q}), 0x0A0B0C0Du);
        EXPECT_EQ(seen.eax, 0x610000u);
        // This core takes the pitch in ecx, where the other one finds it on the stack.
        EXPECT_EQ(seen.ecx, 0x280u);
        EXPECT_EQ(seen.edx, kIntra + 256 * q);
        EXPECT_EQ(seen.a0, 0x510000u);
        EXPECT_EQ(seen.ret, 0x21903fu);
        EXPECT_EQ(ctx.ecx, 0x510000u);  // the pushed destination comes back in ecx
    }
}


// The entry at the product with 3784 of the second row's odd part: that row comes from the
// partial values in the frame and the registers (here those of a vector V that is not the
// workspace's row 1), the rest of the two groups from the workspace; row 0 is already out.
TEST_F(InverseTransformTest, EntryInTheSecondRowOfAGroupFinishesTheRowPass) {
    constexpr uint32_t kPitch = 24;
    int32_t w[8][8], v[8];
    for (auto& row : w)
        for (int32_t& x : row) x = int32_t(rng() % 200001) - 100000;
    // Values within 100000 keep the plain int sums below, and even their product with 3784, inside
    // 32 bits.
    for (int32_t& x : v) x = int32_t(rng() % 200001) - 100000;
    uint8_t prediction[64];
    for (uint8_t& b : prediction) b = static_cast<uint8_t>(rng());
    if (!block) block = AllocData(128), pred = AllocData(64), dest = AllocData(64 * 8 + 32);
    WriteBytes(pred, prediction, 64);
    std::vector<uint8_t> guard(kPitch * 8 + 32, 0xA5);
    WriteBytes(dest, guard.data(), guard.size());

    // The block and table arguments are markers, not real addresses: the entry lies after the
    // column pass, which is the part that uses them.
    PrepareCall({dest + 16, kPitch, 0x00C0FFEE, 0x0BADBEEF, pred});
    // Pushed in the order in which the routine's exit expects to restore them; the sentinels are
    // compared after the call.
    for (uint32_t r : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    // The 8x8 workspace takes the first 256 bytes of the frame, and the partial values follow from
    // offset 256.
    ctx.esp -= 288;
    const uint32_t frame = ctx.esp;
    WriteBytes(frame, w, sizeof w);
    // The partial values of V as the Part's steps name them (a0..a7).
    const int32_t s04 = v[0] + v[4], d04 = v[0] - v[4], s26 = v[2] + v[6];
    // This is a3 - a2 of the model. Added to and subtracted from d04, it gives the even parts of
    // outputs 1 and 6 and of 2 and 5.
    const int32_t d26 = Mul11(v[2] - v[6], 2896) - s26;
    const int32_t a4 = v[5] + v[3], a5 = v[5] - v[3], a6 = v[1] + v[7], a7 = v[1] - v[7];
    WriteWords(frame + 256, {2, uint32_t(s04 + s26), uint32_t(d04 + d26), uint32_t(d04 - d26), uint32_t(s04 - s26),
                             uint32_t(a4 + a6), uint32_t(Mul11(a6 - a4, 2896))});
    // The sum about to be multiplied by 3784, with its two terms in ecx and edx for the products
    // that follow.
    ctx.eax = uint32_t(a5 + a7);
    ctx.ecx = uint32_t(a5);
    ctx.edx = uint32_t(a7);
    ctx.ebx = 0xDEAD0003;
    ctx.esi = frame;
    // Destination and prediction both point at row 1, since row 0 counts as finished.
    ctx.edi = dest + 16 + kPitch;
    ctx.ebp = pred + 8;
    LookupGuestFunction(0x219444)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    for (uint32_t i = 0; i < kPitch * 8 + 32; ++i) {
        const uint32_t off = i - 16, r = off / kPitch, j = off % kPitch;
        uint8_t want = 0xA5;
        // Row 0 must still hold the guard value, because the entry comes after its output.
        if (i >= 16 && r < 8 && j < 8 && r > 0) {
            int32_t y[8];
            for (int k = 0; k < 8; ++k) y[k] = r == 1 ? v[k] : w[r][k];
            ModelButterfly(y);
            want = static_cast<uint8_t>(prediction[8 * r + j] + (Wrap(int64_t(y[j]) + 127) >> 8));
        }
        ASSERT_EQ(ReadGuestU8(dest + i), want) << "byte " << i;
    }
}

}  // namespace
