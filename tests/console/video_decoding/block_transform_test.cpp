// The intra inverse transforms against the transform's integer steps evaluated here on
// random blocks and random factor tables (extremes included), the DC rounding table, the
// doubled output as 2x2 squares of the single one, the bytes around a block, the return
// registers, and the entries inside both routines entered on a frame as they find it.
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kPut = 0x217ff0, kPutDouble = 0x2186a0;
constexpr uint32_t kTables = 0x264660;

// The steps as written: 32-bit two's complement, each product shifted arithmetically.
int32_t W(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t M(int32_t a, int32_t k) { return W(int64_t(a) * k) >> 11; }

void Steps(const int32_t x[8], int32_t y[8]) {
    const int32_t s04 = W(int64_t(x[0]) + x[4]), d04 = W(int64_t(x[0]) - x[4]), s26 = W(int64_t(x[2]) + x[6]);
    const int32_t d26 = W(int64_t(M(W(int64_t(x[2]) - x[6]), 2896)) - s26);
    const int32_t e0 = W(int64_t(s04) + s26), e3 = W(int64_t(s04) - s26), e1 = W(int64_t(d04) + d26),
                  e2 = W(int64_t(d04) - d26);
    const int32_t z13 = W(int64_t(x[5]) + x[3]), z10 = W(int64_t(x[5]) - x[3]), z11 = W(int64_t(x[1]) + x[7]),
                  z12 = W(int64_t(x[1]) - x[7]);
    const int32_t o7 = W(int64_t(z11) + z13), r11 = M(W(int64_t(z11) - z13), 2896);
    const int32_t z5 = M(W(int64_t(z10) + z12), 3784);
    const int32_t r10 = W(int64_t(M(z12, 2217)) - z5), r12 = W(int64_t(M(z10, -5352)) + z5);
    const int32_t o6 = W(int64_t(r12) - o7), o5 = W(int64_t(r11) - o6), o4 = W(int64_t(r10) + o5);
    y[0] = W(int64_t(e0) + o7), y[7] = W(int64_t(e0) - o7), y[1] = W(int64_t(e1) + o6), y[6] = W(int64_t(e1) - o6);
    y[2] = W(int64_t(e2) + o5), y[5] = W(int64_t(e2) - o5), y[4] = W(int64_t(e3) + o4), y[3] = W(int64_t(e3) - o4);
}

std::array<uint8_t, 64> Model(const int16_t c[64], const uint32_t q[64]) {
    int32_t w[64];
    for (int col = 0; col < 8; ++col) {
        int32_t x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = M(c[8 * r + col], static_cast<int32_t>(q[8 * r + col]));
        Steps(x, y);
        for (int r = 0; r < 8; ++r) w[8 * r + col] = y[r];  // the shortcut gives the same
    }
    std::array<uint8_t, 64> p{};
    for (int r = 0; r < 8; ++r) {
        int32_t y[8];
        Steps(&w[8 * r], y);
        for (int k = 0; k < 8; ++k) p[8 * r + k] = static_cast<uint8_t>(W(int64_t(y[k]) + 127) >> 8);
    }
    return p;
}

struct BlockTransformTest : GuestFixture {
    std::mt19937 rng{0x26201};
    uint32_t tables[16][64];
    uint32_t block = 0, area = 0;
    static constexpr uint32_t kArea = 2048, kGuard = 0xC3;

    void SetUp() override {
        GuestFixture::SetUp();
        for (auto& t : tables)
            for (uint32_t& f : t) {
                const uint32_t kind = rng() % 8;
                f = kind == 0 ? 0x7FFFFF00u + (rng() & 0xFF) : kind == 1 ? 0x80000000u + (rng() & 0xFF) : rng() % 0x40000;
            }
        WriteBytes(kTables, tables, sizeof tables);
        block = AllocData(128);
        area = AllocData(kArea);
    }

    void Guard() {
        std::vector<uint8_t> g(kArea, kGuard);
        WriteBytes(area, g.data(), kArea);
    }
    // The destination's top-left in the middle of the area, so both stride signs fit.
    uint32_t Origin() const { return area + kArea / 2; }

    // Checks every byte of the area: the block's bytes against `expect`, the rest untouched.
    void ExpectArea(int32_t stride, int size, const std::function<uint8_t(int, int)>& expect, const char* what) {
        std::vector<int> at(kArea, -1);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) at[kArea / 2 + y * stride + x] = y * size + x;
        for (uint32_t i = 0; i < kArea; ++i) {
            const uint8_t b = ReadGuestU8(area + i);
            if (at[i] < 0) ASSERT_EQ(b, kGuard) << what << " byte outside the block at " << i;
            else ASSERT_EQ(b, expect(at[i] / size, at[i] % size)) << what << " line " << at[i] / size << " x " << at[i] % size;
        }
    }

    void RunPut(uint32_t table, int32_t stride) {
        ctx.eax = block;
        ctx.edx = table;
        ctx.ecx = 0xCCCC0001;
        CallCdecl(kPut, {Origin(), static_cast<uint32_t>(stride)});
        EXPECT_EQ(ctx.eax, Origin() + 8 * static_cast<uint32_t>(stride));
        EXPECT_EQ(ctx.edx, 0u);
        EXPECT_EQ(ctx.ecx, kStackTop - 12 + 24);
    }
    void RunDouble(uint32_t table, int32_t stride) {
        ctx.eax = block;
        ctx.edx = table;
        ctx.ecx = static_cast<uint32_t>(stride);
        CallCdecl(kPutDouble, {Origin()});
        EXPECT_EQ(ctx.ecx, Origin() + 16 * static_cast<uint32_t>(stride));
        EXPECT_EQ(ctx.edx, 0u);
        EXPECT_EQ(ctx.eax, kStackTop - 8 + 24);
    }
};

TEST_F(BlockTransformTest, RandomBlocksGiveTheStepsBitForBitInBothRoutines) {
    for (int n = 0; n < 2000; ++n) {
        int16_t c[64];
        const int kind = n % 4;  // full range, small, AC-free columns, extremes
        for (int k = 0; k < 64; ++k) {
            int16_t v = static_cast<int16_t>(rng());
            if (kind == 1) v = static_cast<int16_t>(v % 300);
            if (kind == 2 && k >= 8 && (k & 1)) v = 0;  // odd columns carry only their DC
            if (kind == 3) v = (rng() & 1) ? -32768 : 32767;
            c[k] = v;
        }
        const uint32_t t = rng() % 16;
        WriteBytes(block, c, 128);
        const auto want = Model(c, tables[t]);
        const int32_t stride = (n & 1) ? -24 : 40;
        Guard();
        RunPut(kTables + 256 * t, stride);
        ExpectArea(stride, 8, [&](int y, int x) { return want[8 * y + x]; }, "single");
        Guard();
        const int32_t dstride = (n & 1) ? -40 : 48;
        RunDouble(kTables + 256 * t, dstride);
        ExpectArea(dstride, 16, [&](int y, int x) { return want[8 * (y / 2) + x / 2]; }, "doubled");
        for (int k = 0; k < 64; ++k) ASSERT_EQ(static_cast<int16_t>(ReadGuestU16(block + 2 * k)), c[k]);
        if (HasFatalFailure()) return;
    }
}

TEST_F(BlockTransformTest, DcOnlyBlocksRoundWith127AndWrap) {
    struct Case {
        int16_t dc;
        uint32_t factor;
        uint8_t pixel;
    };
    const Case cases[] = {{127, 2048, 0},  {128, 2048, 0},   {129, 2048, 1},   {-127, 2048, 0}, {-128, 2048, 255},
                          {1024, 65536, 128}, {0, 0x7FFFFFFF, 0}, {-32768, 2048, 0x80}, {640, 2048, 2}};
    for (const Case& k : cases) {
        int16_t c[64] = {k.dc};
        WriteBytes(block, c, 128);
        WriteGuestU32(kTables + 256 * 9, k.factor);  // only Q(0, 0) of table 9 matters
        Guard();
        RunPut(kTables + 256 * 9, 16);
        ExpectArea(16, 8, [&](int, int) { return k.pixel; }, "single");
        Guard();
        RunDouble(kTables + 256 * 9, 32);
        ExpectArea(32, 16, [&](int, int) { return k.pixel; }, "doubled");
    }
}

// Each entry joins a frame that a full run of the same block left below the stack: the
// same PrepareCall puts the frame at the same place. What the entry must not read again
// is spoiled first.
struct EntryTest : BlockTransformTest {
    std::array<uint8_t, 64> want{};
    uint32_t frame = 0;

    void Primary(bool doubled, int32_t stride) {
        int16_t c[64];
        for (int k = 0; k < 64; ++k) c[k] = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000);
        WriteBytes(block, c, 128);
        want = Model(c, tables[11]);
        Guard();
        if (doubled) RunDouble(kTables + 256 * 11, stride);
        else RunPut(kTables + 256 * 11, stride);
        Guard();
    }
    // The stack as at the routine's locals after the prologue, junk in the scratch registers.
    void Enter(std::initializer_list<uint32_t> args, uint32_t locals) {
        // PrepareCall fills the fresh frames: keep what the full run left there.
        std::vector<uint8_t> left(0x1000);
        std::memcpy(left.data(), GuestPtr(kStackTop - 0x1000), left.size());
        PrepareCall(args);
        for (uint32_t v : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.esp -= locals;
        frame = ctx.esp;
        std::memcpy(GuestPtr(frame), left.data() + (frame - (kStackTop - 0x1000)), locals);
        ctx.eax = 0xDEAD0000, ctx.ecx = 0xDEAD0001, ctx.edx = 0xDEAD0002, ctx.ebx = 0xDEAD0003;
        ctx.ebp = 0xDEAD0004, ctx.esi = 0xDEAD0005, ctx.edi = 0xDEAD0006;
    }
    void Run(uint32_t entry, uint32_t esp_after) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp_after) << std::hex << entry;
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
};

TEST_F(EntryTest, SingleOutputEntriesFinishTheRowsFromTheirPoint) {
    const int32_t stride = -24;
    const uint32_t s = static_cast<uint32_t>(stride);
    // 0x218564 in the first group: rows 3-7 are written, rows 0-2 left alone.
    Primary(false, stride);
    Enter({Origin(), s}, 300);
    WriteGuestU32(frame + 256, 2);
    ctx.esi = frame;
    ctx.edi = Origin() + 3 * s;
    ctx.ebp = s;
    Run(0x218564, kStackTop - 8);
    EXPECT_EQ(ctx.eax, Origin() + 8 * s);
    ExpectArea(stride, 8, [&](int y, int x) { return y < 3 ? uint8_t(kGuard) : want[8 * y + x]; }, "218564");

    // 0x218601 and 0x218600 in the last group: row 7 from the parts in the frame, with its
    // workspace row spoiled.
    for (uint32_t entry : {0x218601u, 0x218600u}) {
        Primary(false, stride);
        Enter({Origin(), s}, 300);
        for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(frame + 224 + 4 * k, 0x5A5A0000 + k);
        WriteGuestU32(frame + 256, 1);
        ctx.esi = frame + 128;
        ctx.edi = Origin() + 7 * s;
        ctx.ebp = s;
        Run(entry, kStackTop - 8);
        EXPECT_EQ(ctx.eax, Origin() + 8 * s);
        EXPECT_EQ(ctx.edx, 0u);
        ExpectArea(stride, 8, [&](int y, int x) { return y < 7 ? uint8_t(kGuard) : want[8 * y + x]; }, "218601");
    }
}

TEST_F(EntryTest, DoubledOutputEntriesFinishTheBlockFromTheirPoint) {
    const int32_t stride = 48;
    const uint32_t s = static_cast<uint32_t>(stride);
    // 0x218700 at column 5: columns 5-7 of the workspace are spoiled and made again.
    Primary(true, stride);
    Enter({Origin()}, 308);
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t col = 5; col < 8; ++col) WriteGuestU32(frame + 32 * r + 4 * col, 0x7A7A7A7A);
    uint32_t ac = 0;
    for (uint32_t r = 1; r < 7; ++r) ac |= ReadGuestU16(block + 16 * r + 10);
    ctx.eax = ac;
    ctx.esi = block + 10;
    ctx.edx = kTables + 256 * 11 + 20;
    ctx.edi = frame + 20;
    ctx.ebp = Origin() + s;
    WriteGuestU32(frame + 256, 3);
    WriteGuestU32(frame + 260, 2 * s);
    Run(0x218700, kStackTop - 4);
    EXPECT_EQ(ctx.ecx, Origin() + 16 * s);
    ExpectArea(stride, 16, [&](int y, int x) { return want[8 * (y / 2) + x / 2]; }, "218700");

    // 0x2188F6 at row 4 with W(4, 0) and W(4, 4) in registers, not read again.
    Primary(true, stride);
    Enter({Origin()}, 308);
    const uint32_t w40 = ReadGuestU32(frame + 128), w44 = ReadGuestU32(frame + 144);
    WriteGuestU32(frame + 128, 0x13572468);
    WriteGuestU32(frame + 144, 0x24681357);
    ctx.eax = w40;
    ctx.ebx = w44;
    ctx.esi = frame + 128;
    ctx.edi = Origin() + 8 * s;
    ctx.ebp = Origin() + 9 * s;
    WriteGuestU32(frame + 256, 1);
    WriteGuestU32(frame + 260, 2 * s);
    Run(0x2188f6, kStackTop - 4);
    ExpectArea(stride, 16, [&](int y, int x) { return y < 8 ? uint8_t(kGuard) : want[8 * (y / 2) + x / 2]; }, "2188f6");

    // 0x218F56 at the fourth row of the last group: words 2 and 3 of lines 14 and 15 from
    // the steps in the frame, its workspace row spoiled.
    Primary(true, stride);
    Enter({Origin()}, 308);
    for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(frame + 224 + 4 * k, 0x6B6B0000 + k);
    ctx.esi = frame + 128;
    ctx.edi = Origin() + 14 * s;
    ctx.ebp = Origin() + 15 * s;
    WriteGuestU32(frame + 256, 1);
    WriteGuestU32(frame + 260, 2 * s);
    Run(0x218f56, kStackTop - 4);
    EXPECT_EQ(ctx.ecx, Origin() + 16 * s);
    EXPECT_EQ(ctx.eax, kStackTop - 8 + 24);
    ExpectArea(stride, 16,
               [&](int y, int x) { return y < 14 || x < 8 ? uint8_t(kGuard) : want[8 * (y / 2) + x / 2]; }, "218f56");
}

TEST_F(BlockTransformTest, StrayDecodesStopTheProgram) {
    for (uint32_t address : {0x218422u, 0x218500u, 0x218f14u}) {
        PrepareCall({});
        EXPECT_DEATH(LookupGuestFunction(address)(&ctx), "") << std::hex << address;
    }
}

}  // namespace
