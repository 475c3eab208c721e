// The bit-reversal permutations against the reversal computed here, and their two entries
// resumed from a state taken part-way through the reference's own order of steps.
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Runs two in-place permutations of complex arrays, one of which also conjugates, and compares the
// results bit for bit with Reversed. Run calls a routine from its start and checks the stack, the
// x87 depth and the saved registers. The last two tests enter at addresses inside the routines
// instead, so they must build by hand the data, table, stack frame and registers that the earlier
// steps would have left.
constexpr uint32_t kPermute = 0x2119D0, kPermuteConj = 0x212120, kEvenTest = 0x212078, kConjSwap = 0x212881;
constexpr uint32_t kSign = 0x80000000;

// Mirrors the low bits of i: with 5 bits, 1 becomes 16 and 5 (00101) becomes 20 (10100).
uint32_t Reverse(uint32_t i, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    return r;
}

// The expected result: complex index i takes the value at rev(i), conjugated if asked.
std::vector<uint32_t> Reversed(const std::vector<uint32_t>& x, bool conj) {
    // x holds real and imaginary words in turn, so 64 words are 32 complex values and need 5 index
    // bits. The length must be twice a power of two.
    const uint32_t half = uint32_t(x.size() / 2);
    int bits = 0;
    while ((1u << bits) < half) ++bits;
    std::vector<uint32_t> out(x.size());
    for (uint32_t i = 0; i < half; ++i) {
        const uint32_t from = Reverse(i, bits);
        out[2 * i] = x[2 * from];
        // Flipping the sign bit also turns +0 into -0, which a comparison of float values would
        // not notice.
        out[2 * i + 1] = x[2 * from + 1] ^ (conj ? kSign : 0);
    }
    return out;
}

struct BitReversalTest : GuestFixture {
    uint32_t x = 0, table = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        x = AllocData(4 * 16384 + 64);
        table = AllocData(4 * 80);
    }
    void Put(const std::vector<uint32_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) WriteGuestU32(x + 4 * uint32_t(i), v[i]);
    }
    // The array and length go in eax and ecx and the table on the stack. On return esp has risen
    // by 4, the return address alone, so the table argument is left for the caller to remove.
    void Run(uint32_t address, uint32_t n) {
        PrepareCall({table});
        ctx.eax = x, ctx.ecx = n, ctx.edx = 0x5EED;
        const uint32_t esp = ctx.esp, top = ctx.top;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.top, top) << "x87 depth changed";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
};

std::vector<uint32_t> RandomFloats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    std::vector<uint32_t> v(n);
    for (auto& w : v) {
        const float f = d(rng);
        std::memcpy(&w, &f, 4);
    }
    v[0] = 0;              // +0 and -0 in real and imaginary places
    // Complex index 0 reverses to itself, so this +0 shows whether the conjugating routine also
    // flips the sign of a value that it does not move.
    v[1] = 0;
    if (n > 3) v[3] = kSign;
    return v;
}

// Reversing an index twice gives the index back, and two conjugations cancel, so a second run must
// restore the input exactly.
TEST_F(BitReversalTest, BothPermutationsGiveTheReversalOrderAndUndoThemselves) {
    for (bool conj : {false, true}) {
        for (uint32_t n = 4; n <= (conj ? 16384u : 4096u); n *= 2) {
            SCOPED_TRACE(testing::Message() << "conj " << conj << " n " << n);
            const auto in = RandomFloats(n + 4, n);
            Put(in);
            Run(conj ? kPermuteConj : kPermute, n);
            auto expect = Reversed(std::vector<uint32_t>(in.begin(), in.begin() + n), conj);
            expect.insert(expect.end(), in.begin() + n, in.end());  // nothing beyond x
            EXPECT_EQ(ReadWords(x, n + 4), expect);
            Run(conj ? kPermuteConj : kPermute, n);
            EXPECT_EQ(ReadWords(x, n + 4), in);
        }
    }
}

TEST_F(BitReversalTest, IndexTablesFor64And128) {
    // The entries are float offsets: the 2-bit reversals 0, 2, 1, 3 times n / 4, which is 0, 32,
    // 16, 48 for 64. The marker in the fifth word must survive both runs, so four entries are the
    // most that may be written.
    for (uint32_t address : {kPermute, kPermuteConj}) {
        Put(RandomFloats(128, 7));
        WriteGuestU32(table + 16, 0xCAFE);
        Run(address, 64);
        EXPECT_EQ(ReadWords(table, 5), (std::vector<uint32_t>{0, 32, 16, 48, 0xCAFE}));
        Run(address, 128);
        EXPECT_EQ(ReadWords(table, 5), (std::vector<uint32_t>{0, 64, 32, 96, 0xCAFE}));
    }
}

// N = 64 (p = 4, q = 8), entered at the test j < k of k = 2 after the swaps of k = 1.
TEST_F(BitReversalTest, EvenLoopTestEntryFinishesThePermutation) {
    const auto in = RandomFloats(64, 11);
    const auto expect = Reversed(in, false);
    auto state = in;
    auto swap = [&](uint32_t u, uint32_t v) {
        std::swap(state[u], state[v]);
        std::swap(state[u + 1], state[v + 1]);
    };
    // Offsets count floats: 32 and 2 are complex 16 and 1, and 40 and 10 are complex 20 and 5,
    // both pairs mirrored in 5 bits.
    swap(32, 2);  // k = 1, j = 0: u = t[1], v = 2 + t[0]; then both + q
    swap(40, 10);
    Put(state);
    WriteWords(table, {0, 32, 16, 48});
    PrepareCall({table});
    const uint32_t esp = ctx.esp;
    // The saved registers lie just below the return address in the order they are popped, edi
    // first. With them the frame takes 52 bytes, and its lowest words hold p and the table.
    WriteWords(ctx.esp - 16, {kSentinelEdi, kSentinelEsi, kSentinelEbp, kSentinelEbx});
    ctx.esp -= 52;
    WriteWords(ctx.esp, {4, table, 0xDEAD0008, 0xDEAD000C});
    // esi is j, ebx is k and ecx is q. The other three registers get arbitrary values, and the
    // result must come out right all the same.
    ctx.esi = 0, ctx.ebx = 2, ctx.eax = x, ctx.ecx = 8, ctx.edx = 0x0D0D0D0D, ctx.edi = 0x0E0E0E0E;
    ctx.ebp = 0x0B0B0B0B;
    LookupGuestFunction(kEvenTest)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadWords(x, 64), expect);
}

// N = 64 again, entered in the first conjugating swap of k = 1 (u = 32, v = 2) with the
// old x[v] already in x[u] and the rest of the swap on the x87 stack.
TEST_F(BitReversalTest, ConjugatingSwapEntryFinishesThePermutation) {
    const auto in = RandomFloats(64, 13);
    const auto expect = Reversed(in, true);
    auto state = in;
    // The step k = 0 is already done: complex 0 and 4 are their own mirrors in 5 bits, so just
    // their imaginary signs, at floats 1 and 9, have changed.
    state[1] ^= kSign;
    state[9] ^= kSign;
    auto f = [&](uint32_t i) {
        float v;
        std::memcpy(&v, &state[i], 4);
        return double(v);
    };
    const uint32_t old_v = state[2];
    // These values must be read before x[u] is overwritten below, or the old x[32] would be lost.
    const double old_u = f(32), neg_u1 = -f(33), old_v1 = f(3);
    state[32] = old_v;
    Put(state);
    WriteWords(table, {0, 32, 16, 48});
    PrepareCall({table});
    const uint32_t esp = ctx.esp, top = ctx.top;
    WriteWords(ctx.esp - 16, {kSentinelEdi, kSentinelEsi, kSentinelEbp, kSentinelEbx});
    ctx.esp -= 52;
    WriteWords(ctx.esp, {4, table, 1, table + 4});
    // Each push lowers top by one, modulo 8, and then stores. The old x[v + 1] ends on top, above
    // the negated x[u + 1] and the old x[u]; the routine has to pop all three, as top was noted
    // before the pushes.
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = old_u;
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = neg_u1;
    ctx.top = (ctx.top - 1) & 7, ctx.st[ctx.top] = old_v1;
    ctx.edi = 32, ctx.edx = 2, ctx.esi = 0, ctx.ebp = 2, ctx.ecx = 8, ctx.eax = x, ctx.ebx = old_v;
    LookupGuestFunction(kConjSwap)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.top, top);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadWords(x, 64), expect);
}

}  // namespace
