// The entries inside the adding transform and the coefficient reader: each entered on the
// frame and registers that the routine holds where it passes that point, finishing with
// the routine's own bytes and reader; and the stray decodes that stop the program.
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kAdd = 0x219050, kRead = 0x219800;
constexpr uint32_t kInter = 0x266660, kModeCases = 0x21a100, kLastCases = 0x21a110;

struct BlockEntriesTest : GuestFixture {
    std::mt19937 rng{0x26203};
    uint32_t frame = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        std::vector<uint32_t> factors(16 * 64);
        for (uint32_t& f : factors) f = 0x1400 + (rng() & 0x1FFF);
        WriteBytes(kInter, factors.data(), 4 * factors.size());
        WriteWords(kModeCases, {0x219942, 0x219951, 0x219983, 0x219c6b});
        WriteWords(kLastCases, {0x219d84, 0x219d93, 0x219dc2, 0x219f82});
    }
    // The stack as after the routine's prologue, junk in every register.
    void Enter(std::initializer_list<uint32_t> args, uint32_t locals) {
        PrepareCall(args);
        for (uint32_t v : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.esp -= locals;
        frame = ctx.esp;
        ctx.eax = 0xDEAD0000, ctx.ecx = 0xDEAD0001, ctx.edx = 0xDEAD0002, ctx.ebx = 0xDEAD0003;
        ctx.ebp = 0xDEAD0004, ctx.esi = 0xDEAD0005, ctx.edi = 0xDEAD0006;
    }
    void Run(uint32_t entry, uint32_t esp_after) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp_after);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
};

// 0x219444: the second row of the last group (row 5) at the product with 3784; a full
// run leaves that row's partial values in the frame, and its workspace row is spoiled.
TEST_F(BlockEntriesTest, AddJoinsTheSecondRowAtTheOddProduct) {
    constexpr uint32_t kPitch = 20, kGuard = 0x96;
    const uint32_t block = AllocData(128), pred = AllocData(64), dest = AllocData(kPitch * 8 + 16);
    for (uint32_t k = 0; k < 64; ++k) {
        WriteGuestU16(block + 2 * k, static_cast<uint16_t>(static_cast<int32_t>(rng() % 1601) - 800));
        WriteGuestU8(pred + k, static_cast<uint8_t>(rng()));
    }
    auto guard = [&] {
        for (uint32_t i = 0; i < kPitch * 8 + 16; ++i) WriteGuestU8(dest + i, kGuard);
    };
    guard();
    CallStdcall(kAdd, {dest + 8, kPitch, block, 6, pred});
    std::vector<uint8_t> want(kPitch * 8 + 16);
    for (uint32_t i = 0; i < want.size(); ++i) want[i] = ReadGuestU8(dest + i);

    // The entry below runs on the frame the whole call left: keep its locals over the fill
    // the next call form gives the fresh frames.
    std::vector<uint8_t> left(0x1000);
    std::memcpy(left.data(), GuestPtr(kStackTop - 0x1000), left.size());
    guard();
    Enter({dest + 8, kPitch, block, 6, pred}, 288);
    std::memcpy(GuestPtr(frame), left.data() + (frame - (kStackTop - 0x1000)), 288);
    uint32_t x[8];
    for (uint32_t j = 0; j < 8; ++j) x[j] = ReadGuestU32(frame + 160 + 4 * j), WriteGuestU32(frame + 160 + 4 * j, 0x3C3C3C3C);
    const uint32_t z10 = x[5] - x[3], z12 = x[1] - x[7];
    ctx.eax = z10 + z12;
    ctx.ecx = z10;
    ctx.edx = z12;
    ctx.esi = frame + 128;
    ctx.edi = dest + 8 + 5 * kPitch;
    ctx.ebp = pred + 40;
    WriteGuestU32(frame + 256, 1);
    Run(0x219444, kStackTop);
    for (uint32_t i = 0; i < want.size(); ++i) {
        const bool later_row = i >= 8 + 5 * kPitch;
        EXPECT_EQ(ReadGuestU8(dest + i), later_row ? want[i] : kGuard) << i;
    }
}

// A stream whose first value of a group (position 8, plane 1) is read right after the
// group's split: 2 planes; the twenty at 4 significant with 4-7 pending alone; the
// sixteen at 8 split; the group at 8 significant; a 0 bit for position 8.
const int kLead[12] = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0};

TEST_F(BlockEntriesTest, CoefficientReadsJoinTheValueOfTheGroupPosition) {
    const uint32_t block = AllocData(128), reader = AllocData(16), words = AllocData(4 * 64);
    for (int joined_short : {0, 1}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint32_t> w(64);
            for (uint32_t& v : w) {
                v = rng();  // one draw at a time
                v &= rng();
            }
            uint32_t lead = 0;
            for (int i = 0; i < 12; ++i) lead |= uint32_t(kLead[i]) << i;
            // Short: the 12 bits wait in the reader's buffer and the value's bit starts the
            // next word; otherwise they open the first word.
            if (!joined_short) w[0] = (w[0] << 12) | lead;
            WriteBytes(words, w.data(), 4 * w.size());
            const std::vector<uint32_t> start = {words, 0x5EED0004, joined_short ? lead : 0, joined_short ? 12u : 0u};
            auto reset = [&] {
                for (uint32_t k = 0; k < 64; ++k) WriteGuestU16(block + 2 * k, static_cast<uint16_t>(0x7100 + k));
                WriteWords(reader, {start[0], start[1], start[2], start[3]});
            };
            reset();
            CallCdecl(kRead, {block, reader});
            const auto want_block = ReadWords(block, 32);
            const auto want_reader = ReadWords(reader, 4);

            reset();
            Enter({block, reader}, 288);
            const uint32_t list = frame + 128;
            for (uint32_t k = 0; k < 128; k += 4) WriteGuestU32(frame + k, 0);
            const uint8_t entries[13] = {31, 27, 23, 19, 0, 96, 176, 7, 11, 15, 50, 66, 82};
            for (uint32_t k = 0; k < 13; ++k) WriteGuestU8(list + 60 + k, entries[k]);
            WriteWords(frame + 264, {list + 60, list + 73, 1, 8, 12});
            ctx.edi = list + 65;
            ctx.edx = 1;
            ctx.esi = words + 4;
            if (joined_short) {
                ctx.eax = w[0] & 1;
                ctx.ebx = w[0];
                ctx.ecx = 32;
                ctx.ebp = 0;
            } else {
                ctx.ebx = w[0] >> 12;
                ctx.eax = ctx.ebx & 1;
                ctx.ebp = 20;
            }
            Run(joined_short ? 0x219a00 : 0x219c00, kStackTop - 8);
            ASSERT_EQ(ReadWords(block, 32), want_block) << joined_short << " trial " << trial;
            ASSERT_EQ(ReadWords(reader, 4), want_reader) << joined_short << " trial " << trial;
        }
    }
}

TEST_F(BlockEntriesTest, StrayDecodesStopTheProgram) {
    for (uint32_t address : {0x219100u, 0x219200u, 0x219203u, 0x219400u, 0x219600u, 0x219845u, 0x219940u, 0x219e00u}) {
        PrepareCall({});
        EXPECT_DEATH(LookupGuestFunction(address)(&ctx), "") << std::hex << address;
    }
}

}  // namespace
