// The tree's call orders with recording fakes for the steps and kernels.
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// The last address falls inside the rotated level routine, at one of its calls, and is entered
// directly by the final test.
constexpr uint32_t kLeaf = 0x215AC0, kLevelsPlain = 0x215B30, kLevelsRotated = 0x215F30, kRecurseRotated = 0x2163D0,
                   kRecursePlain = 0x216470, kRotatedCall = 0x21601B;
// The fakes only turn addresses into text and never read the data behind them, so nothing is
// written at kA or kW.
constexpr uint32_t kA = 0x00400000, kW = 0x00600000, kT = 4096;

struct TreeTest : GuestFixture {
    std::vector<std::string> calls;
    // Offsets in floats from a, slices as floats before w + T.
    std::string Block(uint32_t address) { return std::to_string((address - kA) / 4); }
    // Counts back from the table's end: kW + 4 * (4096 - 32) prints as T-32, so the expected text
    // does not depend on kT.
    std::string Slice(uint32_t address) { return "T-" + std::to_string((kW + 4 * kT - address) / 4); }
    void SetUp() override {
        GuestFixture::SetUp();
        for (auto [address, name] : {std::pair{0x213CE0u, "P"}, {0x2140B0u, "R"}}) {
            // The init-capture is needed because a structured binding cannot be captured by plain
            // name before C++20. It copies a pointer to a string literal, which outlives the loop.
            Fake(address, [this, name = name](GuestContext* c) {
                // A step takes its length and table slice from the stack, above the return
                // address, and its block in eax.
                calls.push_back(std::string(name) + "(" + std::to_string(ReadGuestU32(c->esp + 4)) + "," +
                                Block(c->eax) + "," + Slice(ReadGuestU32(c->esp + 8)) + ")");
                // Pops the return address only, as a plain ret does; the two argument words stay
                // for the caller to remove.
                c->esp += 4;
            });
        }
        // The kernels take both operands in registers, block in eax and slice in ecx, so nothing
        // but the return address is on the stack.
        for (auto [address, name] : {std::pair{0x214620u, "k16"}, {0x214BD0u, "k16r"}, {0x215250u, "k8"}, {0x215440u, "k8r"}}) {
            Fake(address, [this, name = name](GuestContext* c) {
                calls.push_back(std::string(name) + "(" + Block(c->eax) + "," + Slice(c->ecx) + ")");
                c->esp += 4;
            });
        }
    }
    // Builds the four kernel calls of one leaf block. The second is always the rotated kernel, and
    // `rotated` changes only the fourth. Leaves(true, false, 64) gives k8(64,T-16), k8r(80,T-16),
    // k8(96,T-16), k8r(112,T-16).
    std::vector<std::string> Leaves(bool rotated, bool big, uint32_t at) {
        const std::string k = big ? "k16" : "k8", s = big ? "" : "T-16";
        const uint32_t q = big ? 32 : 16;
        // The large kernels use a different slice for each form, T-8 plain and T-32 rotated, while
        // both small ones share T-16.
        auto sl = [&](bool r) { return big ? (r ? std::string("T-32") : std::string("T-8")) : s; };
        return {k + "(" + std::to_string(at) + "," + sl(false) + ")", k + "r(" + std::to_string(at + q) + "," + sl(true) + ")",
                k + "(" + std::to_string(at + 2 * q) + "," + sl(false) + ")",
                k + (rotated ? "r(" : "(") + std::to_string(at + 3 * q) + "," + sl(rotated) + ")"};
    }
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(TreeTest, LevelRoutinesCallInTheirOrder) {
    // 256 floats split into quarters of 64, and each quarter's step is followed at once by its own
    // leaf block. Only the second quarter is rotated.
    CallCdecl(kLevelsPlain, {256, kA, kT, kW});
    EXPECT_EQ(calls, std::vector<std::string>{"P(64,0,T-32)"} + Leaves(false, false, 0) +
                         std::vector<std::string>{"R(64,64,T-64)"} + Leaves(true, false, 64) +
                         std::vector<std::string>{"P(64,128,T-32)"} + Leaves(false, false, 128) +
                         std::vector<std::string>{"P(64,192,T-32)"} + Leaves(false, false, 192));
    // Four quarters with one step and four kernels each.
    EXPECT_EQ(calls.size(), 20u);
    calls.clear();
    // Quarters of 128 floats switch the leaves to the large kernels.
    CallCdecl(kLevelsPlain, {512, kA, kT, kW});
    EXPECT_EQ(calls, std::vector<std::string>{"P(128,0,T-64)"} + Leaves(false, true, 0) +
                         std::vector<std::string>{"R(128,128,T-128)"} + Leaves(true, true, 128) +
                         std::vector<std::string>{"P(128,256,T-64)"} + Leaves(false, true, 256) +
                         std::vector<std::string>{"P(128,384,T-64)"} + Leaves(false, true, 384));
    calls.clear();
    ctx.eax = 512;
    PrepareCall({kA, kT, kW});
    // The length travels in eax and only the other three arguments are on the stack.
    ctx.eax = 512;
    LookupGuestFunction(kLevelsRotated)(&ctx);
    // Unlike the plain routine, this one does both plain blocks, 0 and 256, before the rotated
    // ones at 128 and 384.
    EXPECT_EQ(calls, std::vector<std::string>{"P(128,0,T-64)"} + Leaves(false, true, 0) +
                         std::vector<std::string>{"P(128,256,T-64)"} + Leaves(false, true, 256) +
                         std::vector<std::string>{"R(128,128,T-128)"} + Leaves(true, true, 128) +
                         std::vector<std::string>{"R(128,384,T-128)"} + Leaves(true, true, 384));
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
}

// fft_levels_plain above 512 floats: its upper level (steps only, closing block included), then
// the last level with the leaf blocks, the last quarter's block last.
TEST_F(TreeTest, LevelsPlainRunsItsUpperLevelsBeforeTheLast) {
    CallCdecl(kLevelsPlain, {2048, kA, kT, kW});
    std::vector<std::string> expect = {"P(512,0,T-256)", "R(512,512,T-512)", "P(512,1024,T-256)", "P(512,1536,T-256)"};
    // The first three quarters of each 512-float block come in turn, then the four last quarters
    // at 384, 896, 1408 and 1920. A last quarter takes the form of its block, so 896 = 512 + 384
    // is rotated because the block at 512 is.
    for (auto [rotated, at] : std::vector<std::pair<bool, uint32_t>>{
             {false, 0}, {true, 128}, {false, 256}, {false, 512}, {true, 640}, {false, 768}, {false, 1024},
             {true, 1152}, {false, 1280}, {false, 1536}, {true, 1664}, {false, 1792}, {false, 384}, {true, 896},
             {false, 1408}, {false, 1920}}) {
        const std::string o = std::to_string(at);
        expect = expect + std::vector<std::string>{rotated ? "R(128," + o + ",T-128)" : "P(128," + o + ",T-64)"} +
                 Leaves(rotated, true, at);
    }
    EXPECT_EQ(calls, expect);
}

TEST_F(TreeTest, LeafBlockFormsAndRecursionOrder) {
    PrepareCall({});
    // The leaf routine takes everything in registers: length in eax, block in esi, table in edx
    // and its length in ebx.
    ctx.eax = 128, ctx.esi = kA, ctx.edx = kW, ctx.ebx = kT;
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(kLeaf)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(calls, Leaves(false, true, 0));
    calls.clear();
    PrepareCall({});
    ctx.eax = 96, ctx.esi = kA, ctx.edx = kW, ctx.ebx = kT;  // not 128: the 64-float form
    LookupGuestFunction(kLeaf)(&ctx);
    EXPECT_EQ(calls, Leaves(false, false, 0));
    calls.clear();
    CallCdecl(kRecursePlain, {2048, kA, kT, kW});
    std::vector<std::string> steps;
    // Kernel names begin with k, so this keeps only the steps, whose order shows the recursion.
    for (auto& c : calls)
        if (c[0] == 'P' || c[0] == 'R') steps.push_back(c);
    // The recursion goes depth first: a 512-float block finishes its 128-float steps before the
    // next block starts. Within the rotated block at 512 the order is 512, 768, 640, 896, plain
    // pair first, as in the rotated level routine.
    EXPECT_EQ(steps, (std::vector<std::string>{"P(2048,0,T-1024)", "P(512,0,T-256)", "P(128,0,T-64)", "R(128,128,T-128)",
                                               "P(128,256,T-64)", "P(128,384,T-64)", "R(512,512,T-512)", "P(128,512,T-64)",
                                               "P(128,768,T-64)", "R(128,640,T-128)", "R(128,896,T-128)", "P(512,1024,T-256)",
                                               "P(128,1024,T-64)", "R(128,1152,T-128)", "P(128,1280,T-64)", "P(128,1408,T-64)",
                                               "P(512,1536,T-256)", "P(128,1536,T-64)", "R(128,1664,T-128)", "P(128,1792,T-64)",
                                               "P(128,1920,T-64)"}));
    calls.clear();
    CallCdecl(kRecurseRotated, {512, kA, kT, kW});
    // The recursive form runs the step over the whole block first, which the level routines leave
    // out.
    EXPECT_EQ(calls.front(), "R(512,0,T-512)");
    EXPECT_EQ(calls[1], "P(128,0,T-64)");
}

// fft_levels_rotated(2048) entered at the first rotated step of its upper level (l = 512, k = 512,
// j = 512): that call, its pair, then the last level as the routine goes on.
TEST_F(TreeTest, RotatedCallEntryCarriesOnAsTheRoutine) {
    PrepareCall({kA, kT, kW});
    ctx.eax = 2048;
    LookupGuestFunction(kLevelsRotated)(&ctx);
    // The uninterrupted run is the reference. Its first two calls are the plain steps, so the
    // resumed run must reproduce everything from index 2.
    const std::vector<std::string> whole = calls;
    ASSERT_EQ(whole[2], "R(512,512,T-512)");
    calls.clear();
    PrepareCall({kA, kT, kW});
    const uint32_t esp = ctx.esp;
    ctx.esp -= 16;
    // The frame is rebuilt from the top down: 16 bytes of saved registers, 24 of locals and 8 of
    // outgoing arguments.
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbp, kSentinelEbx});
    ctx.esp -= 24;
    WriteWords(ctx.esp, {512, 512, 512, 1024, kA + 4 * (1024 + 512), kW + 4 * (kT - 512)});
    ctx.esp -= 8;
    // The pending call's length and slice. Once the call pushes its return address, they sit at
    // esp + 4 and esp + 8, where the fake reads them.
    WriteWords(ctx.esp, {512, kW + 4 * (kT - 512)});
    ctx.eax = kA + 4 * 512, ctx.esi = kA, ctx.ebx = kT, ctx.edi = kW, ctx.ebp = 2048;
    LookupGuestFunction(kRotatedCall)(&ctx);
    // All 48 bytes built above must be gone, along with the return address.
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(calls, std::vector<std::string>(whole.begin() + 2, whole.end()));
}

}  // namespace
