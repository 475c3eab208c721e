// The complex transforms' dispatch by length, with recording fakes for every callee.
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Checks which routines the forward and backward entries call for a given length, in what order
// and with which arguments. SetUp replaces each callee with a fake that appends its name and
// arguments to calls as text, and Run clears that list, enters a transform and checks the stack
// and two saved registers. No samples are transformed, so the addresses serve just as values to
// recognise in the text.
constexpr uint32_t kForward = 0x216510, kBackward = 0x216640;
constexpr uint32_t kA = 0x00400000, kW = 0x00600000, kScr = 0x00700000, kT = 1024;

struct DispatchTest : GuestFixture {
    std::vector<std::string> calls;
    // Upper-case hex without a prefix, so a length of 128 appears as 80 and 512 as 200 in the
    // expected strings.
    std::string Hex(uint32_t v) {
        char b[16];
        snprintf(b, sizeof b, "%X", v);
        return b;
    }
    void SetUp() override {
        GuestFixture::SetUp();
        auto reg = [this](uint32_t address, std::string name) {  // eax, ecx and two stack words
            Fake(address, [this, name](GuestContext* c) {
                // The word at esp is the return address, so the first stack argument is at esp +
                // 4. Popping 4 bytes leaves the arguments for the caller to remove.
                calls.push_back(name + " " + Hex(c->eax) + " " + Hex(c->ecx) + " " + Hex(ReadGuestU32(c->esp + 4)));
                c->esp += 4;
            });
        };
        reg(0x212C00, "pass+");
        reg(0x213460, "pass-");
        reg(0x2119D0, "rev+");
        reg(0x212120, "rev-");
        for (auto [address, name] : {std::pair{0x214620u, "k16"}, {0x215250u, "k8"}}) {  // no stack arguments
            Fake(address, [this, name = std::string(name)](GuestContext* c) {
                calls.push_back(name + " " + Hex(c->eax) + " " + Hex(c->ecx));
                c->esp += 4;
            });
        }
        for (auto [address, name] : {std::pair{0x216470u, "recurse"}, {0x2163D0u, "recurse_r"}, {0x215B30u, "levels"}}) {
            Fake(address, [this, name = std::string(name)](GuestContext* c) {
                calls.push_back(name + " " + Hex(ReadGuestU32(c->esp + 4)) + " " + Hex(ReadGuestU32(c->esp + 8)) + " " +
                                Hex(ReadGuestU32(c->esp + 12)) + " " + Hex(ReadGuestU32(c->esp + 16)));
                c->esp += 4;
            });
        }
        // This callee takes its arguments in registers, ebx and esi among them, so the caller must
        // save those two and restore them before Run checks them.
        Fake(0x215AC0, [this](GuestContext* c) {
            calls.push_back("leaf " + Hex(c->eax) + " " + Hex(c->esi) + " " + Hex(c->edx) + " " + Hex(c->ebx));
            c->esp += 4;
        });
    }
    void Run(uint32_t entry, uint32_t n) {
        calls.clear();
        PrepareCall({n, kScr, kT});
        ctx.eax = kW, ctx.ecx = kA;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
    }
};

TEST_F(DispatchTest, LengthsChooseTheirRoutinesAndSlices) {
    const std::string a = Hex(kA), w = Hex(kW), end8 = Hex(kW + 4 * (kT - 8));
    // 0xFFFFFFF0 is -16 as a signed number; it must be turned away like the short lengths, not
    // treated as a huge one.
    for (uint32_t n : {0u, 2u, 6u, 0xFFFFFFF0u}) {
        Run(kForward, n);
        EXPECT_TRUE(calls.empty()) << n;
    }
    Run(kForward, 16);
    EXPECT_EQ(calls, std::vector<std::string>{"k8 " + a + " " + w});
    Run(kBackward, 32);
    EXPECT_EQ(calls, std::vector<std::string>{"k16 " + a + " " + end8});
    // The pass gets the last n / 4 words of the table: for 128 that starts at word 1024 - 32 =
    // 992, for 512 at 1024 - 128 = 896.
    Run(kForward, 128);
    EXPECT_EQ(calls, (std::vector<std::string>{"pass+ " + a + " 80 " + Hex(kW + 4 * (kT - 32)),
                                               "leaf 80 " + a + " " + w + " " + Hex(kT), "rev+ " + a + " 80 " + Hex(kScr)}));
    Run(kBackward, 512);
    EXPECT_EQ(calls, (std::vector<std::string>{"pass- " + a + " 200 " + Hex(kW + 4 * (kT - 128)),
                                               "levels 200 " + a + " " + Hex(kT) + " " + w, "rev- " + a + " 200 " + Hex(kScr)}));
    // 1024 splits into four quarters of 256 (100 in hex), at floats 0, 256, 512 and 768. The
    // second goes to a different routine from the other three.
    Run(kForward, 1024);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1], "recurse 100 " + a + " " + Hex(kT) + " " + w);
    EXPECT_EQ(calls[2], "recurse_r 100 " + Hex(kA + 4 * 256) + " " + Hex(kT) + " " + w);
    EXPECT_EQ(calls[3], "recurse 100 " + Hex(kA + 4 * 512) + " " + Hex(kT) + " " + w);
    EXPECT_EQ(calls[4], "recurse 100 " + Hex(kA + 4 * 768) + " " + Hex(kT) + " " + w);
}

// Above 512 floats each quarter's four words are pushed just before its call and the 64
// bytes are removed after the fourth: each call finds the earlier calls' words above its own.
TEST_F(DispatchTest, TheQuartersArgumentsStayUntilAllFourCallsAreDone) {
    std::vector<uint32_t> esps, below;  // esp at each call; the word above its four arguments
    // Both quarter routines get the same fake, so the four calls land in one list in the order
    // they are made.
    for (uint32_t address : {0x216470u, 0x2163D0u})
        Fake(address, [&](GuestContext* c) {
            esps.push_back(c->esp);
            // The return address and four arguments fill 20 bytes, so this reads the first
            // argument of the call before, if it is still there.
            below.push_back(ReadGuestU32(c->esp + 20));
            c->esp += 4;
        });
    for (uint32_t entry : {kForward, kBackward}) {
        esps.clear(), below.clear();
        Run(entry, 1024);
        ASSERT_EQ(esps.size(), 4u);
        // Starts at 1 because no earlier quarter lies above the first call. Had each call's 16
        // bytes been removed at once, all four esp values would be equal.
        for (uint32_t k = 1; k < 4; ++k) {
            EXPECT_EQ(esps[k], esps[k - 1] - 16) << k;
            EXPECT_EQ(below[k], 256u) << k;  // the previous call's m
        }
    }
}

}  // namespace
