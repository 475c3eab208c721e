// GPU start-up sequences against a recording register window: every access in order.
#include <algorithm>

#include "gpu_window_fake.h"

namespace TW_TEST_FILE_ID {

// Runs the GPU's start-up routines one at a time and compares their register accesses, in order,
// with lists built by the tests. SetUp replaces the memory claim and the unit reservation with
// fakes; Call then empties the access log, points ecx at the GPU block and runs the routine. Tests
// preload registers and block fields, because the routines take their input from there and leave
// results in both. Registers keep their values between calls in one test, so a later call sees
// what an earlier one wrote.
constexpr uint32_t kClocks = 0x1BA530, kInstance = 0x1BA697, kCrtc = 0x1BA795, kOverlay = 0x1BA864,
                   kContextTable = 0x1BA89A, kFifo = 0x1BA8CA, kVblank = 0x1BABB0, kPgraph = 0x1BB980,
                   kStartFifo = 0x1BB8FF;
constexpr uint32_t kReserve = 0x1B8250, kClaimSlot = 116;

class GpuStartupTest : public GpuWindowFixture {
protected:
    std::vector<std::vector<uint32_t>> claims;
    // Byte count the fake claim stores through its second argument; the instance addresses the
    // tests expect move up by it.
    uint32_t reserved_ahead = 0;
    bool claim_writes_reserved = true;
    void SetUp() override {
        GpuWindowFixture::SetUp();
        Slot(kClaimSlot, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 claims.push_back(a);
                 if (a[1] != 0 && claim_writes_reserved) WriteGuestU32(a[1], reserved_ahead);
                 return 0x84000000u;
             }));
        // Treats the cursor at 0x19C as the real routine does: returns the first free unit and
        // moves on by the count asked for.
        Fake(kReserve, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kGpu);
                 uint32_t unit = ReadGuestU32(kGpu + 0x19C);
                 WriteGuestU32(kGpu + 0x19C, unit + a[0]);
                 return unit;
             }));
    }
    void Call(uint32_t routine) {
        accesses.clear();
        ctx.ecx = kGpu;
        CallStdcall(routine);
    }
    uint32_t Field(uint32_t offset) { return ReadGuestU32(kGpu + offset); }
};

TEST_F(GpuStartupTest, ClocksReadEachPllAndDivideOnlyByANonZeroM) {
    WriteWords(kGpu + 0xB8, {16666666});
    registers[0x200] = 0;
    registers[0x140] = 0x7;
    registers[0x680504] = 0x00031A03;  // P 3, N 26, M 3
    registers[0x680508] = 0x00051100;  // M 0
    registers[0x680500] = 0x00000000 | 0x00012002;  // P 1, N 0x20, M 2
    Call(kClocks);
    // 0x200 held 0, so that 0 is written back before all bits are set; then each clock register is
    // read as a word, as its N byte, and as a word again.
    EXPECT_EQ(accesses, (std::vector<Access>{
                            R(0x200, 0), W(0x200, 0), R(0x140, 7), W(0x200, 0xFFFFFFFF),
                            R(0x680504, 0x31A03), R(0x680505, 0x1A, 1), R(0x680504, 0x31A03),
                            R(0x680508, 0x51100), R(0x680509, 0x11, 1), R(0x680508, 0x51100),
                            R(0x680500, 0x12002), R(0x680501, 0x20, 1), R(0x680500, 0x12002)}));
    // 16666666 * 26 is 433333316; shifted right by P 3 that is 54166664, and divided by M 3 it is
    // 18055554.
    EXPECT_EQ(Field(0xC0), 18055554u);
    EXPECT_EQ(ReadWords(kGpu + 0xCC, 4), (std::vector<uint32_t>{3, 26, 1, 3}));
    // M is 0 here, so the division is skipped and the clock is 0, while the parts M, N and P are
    // still stored.
    EXPECT_EQ(Field(0xC4), 0u);
    EXPECT_EQ(ReadWords(kGpu + 0xDC, 4), (std::vector<uint32_t>{0, 0x11, 1, 5}));
    EXPECT_EQ(Field(0xC8), (16666666u * 0x20 >> 1) / 2);
    EXPECT_EQ(Field(0x150), 0u);
    EXPECT_EQ(Field(0x154), 7u);
    // Enables already on are not written back as 0.
    registers[0x200] = 0x1011;
    Call(kClocks);
    EXPECT_EQ(accesses[1], R(0x140, 7));
    EXPECT_EQ(Field(0x150), 0x1011u);
}

TEST_F(GpuStartupTest, InstanceMemoryPlacesRamhtAndRamfcAfterTheReservedBytes) {
    // 0x2F6C: low bits that the first free unit's rounding down and the masks drop.
    for (uint32_t d : {0u, 0x2000u, 0x2F6Cu}) {
        SCOPED_TRACE(d);
        reserved_ahead = d;
        claims.clear();
        registers[0x100200] = 0x03070103, registers[0x100204] = 0x11, registers[0x1218] = d ? 0x100 : 0x0FF;
        registers[0x100214] = 0x0F;
        Call(kInstance);
        ASSERT_EQ(claims.size(), 1u);
        EXPECT_EQ(claims[0][0], 0x5000u);
        EXPECT_EQ(Field(0x10), 0x84000000u - 0x5000);
        EXPECT_EQ(Field(0x148), 0x03070103u);
        EXPECT_EQ(Field(0x14C), 0x11u);
        EXPECT_EQ(Field(0xAC), d ? 2u : 3u);
        EXPECT_EQ(Field(0x12C), 0x700000 + d);
        EXPECT_EQ(Field(0x124), 0x701000 + d);
        EXPECT_EQ(Field(0x128), 0x701080 + d);
        // For 0x2F6C the sum is 0x400C, which rounds down to unit 0x400; with the table's 8 units
        // the cursor ends at 0x408.
        EXPECT_EQ(Field(0x19C), (d + 0x10A0) / 16 + 8);  // after the context table's 8 units
        EXPECT_EQ(Field(0x13C), (d + 0x10A0) / 16);
        // With 0x2F6C the masks leave 0x03000020 for 0x2210 and 0x001F003C for 0x2214, the latter
        // made from 0x3C00 << 7, 0x3C and 0x10000.
        std::vector<Access> expected{R(0x100200, 0x03070103), R(0x100204, 0x11), R(0x1218, registers[0x1218]),
                                     W(0x2210, ((d >> 8) & 0x1F0) | 0x03000000),
                                     W(0x2214, ((d + 0x701080) & 0x1FC00) << 7 | (((d + 0x701000) >> 8) & 0x1FC) |
                                                   0x10000),
                                     R(0x100214, 0x0F), W(0x100214, 0x0E)};
        // The whole claimed block is zeroed, 0x5000 bytes or 0x1400 words, after the registers are
        // set up.
        for (uint32_t a = 0x700000 + d; a <= 0x704FFC + d; a += 4) expected.push_back(W(a, 0));
        EXPECT_EQ(accesses, expected);
    }
    // A claim that leaves the count alone reserves nothing ahead of the block.
    claim_writes_reserved = false;
    // reserved_ahead still holds 0x2F6C here, so addresses without it show that the routine's
    // count began at 0.
    Call(kInstance);
    EXPECT_EQ(Field(0x12C), 0x700000u);
    EXPECT_EQ(Field(0x124), 0x701000u);
    EXPECT_EQ(Field(0x13C), 0x10Au);
}

TEST_F(GpuStartupTest, DisplayControllerWritesTheLockBackOnlyWhenItWasOpen) {
    for (uint32_t lock : {0u, 0x57u}) {
        // One data port serves every index, so the two reads are scripted: the first answers index
        // 0x1F, the second index 0x52.
        scripted[0x6013D5] = {lock, 0x30};
        registers[0x8088] = 0xFFFFFFFF;
        registers[0x808C] = 0x12345678;
        registers[0x600804] = 0xF;
        Call(kCrtc);
        // The low half of 0x808C is changed by one read and write and the high half by a second
        // pair, so the second read shows the first change: 0x12345678, 0x12345408, 0x14045408.
        std::vector<Access> expected{
            W(0x6013D4, 0x1F, 1), R(0x6013D5, lock, 1), W(0x6013D4, 0x1F, 1), W(0x6013D5, 0x57, 1),
            W(0x6013D4, 0x52, 1), R(0x6013D5, 0x30, 1), W(0x6013D4, 0x52, 1), W(0x6013D5, 0x34, 1),
            R(0x8088, 0xFFFFFFFF), W(0x8088, 0xFFFFF43F), R(0x8088, 0xFFFFF43F), W(0x8088, 0xF43FF43F),
            R(0x808C, 0x12345678), W(0x808C, 0x12345408), R(0x808C, 0x12345408), W(0x808C, 0x14045408),
            W(0x6013D4, 0x20, 1), W(0x6013D5, 0x29, 1), W(0x6013D4, 0x1B, 1), W(0x6013D5, 5, 1),
            R(0x600804, 0xF), W(0x600804, 0xA)};
        // A first read of 0 adds this last pair, which puts 0x99 into index 0x1F; a first read of
        // 0x57 ends the sequence at 0x600804.
        if (lock == 0) expected.insert(expected.end(), {W(0x6013D4, 0x1F, 1), W(0x6013D5, 0x99, 1)});
        EXPECT_EQ(accesses, expected);
    }
}

TEST_F(GpuStartupTest, OverlayContextTableFifoAndVblankSequences) {
    Call(kOverlay);
    std::vector<Access> overlay;
    for (uint32_t i = 0; i < 2; ++i)
        overlay.insert(overlay.end(), {W(0x8910 + 4 * i, 0x1000), W(0x8918 + 4 * i, 0x1000),
                                       W(0x8938 + 4 * i, 0x100000), W(0x8940 + 4 * i, 0x100000),
                                       W(0x8930 + 4 * i, 0), W(0x8928 + 4 * i, 0xFFFFFFFF)});
    EXPECT_EQ(accesses, overlay);

    // Unit 0x3010A is wider than 16 bits: register 0x400780 gets just the low half, 0x010A, while
    // the cleared address uses all of it, 0x3010A * 16 = 0x3010A0.
    WriteWords(kGpu + 0x13C, {0x3010A});
    Call(kContextTable);
    EXPECT_EQ(accesses, (std::vector<Access>{W(0x400780, 0x010A), W(0x700000 + 0x3010A0, 0),
                                             W(0x700004 + 0x3010A0, 0)}));

    WriteWords(kGpu + 0x100, {0x6});
    Call(kFifo);
    EXPECT_EQ(accesses, (std::vector<Access>{W(0x3210, 0), W(0x3270, 0), W(0x3240, 0), W(0x3244, 0), W(0x3058, 0),
                                             W(0x3258, 0), W(0x2504, 6), W(0x2508, 0), W(0x250C, 0), W(0x3228, 0),
                                             W(0x2410, 0), W(0x2420, 0)}));
    EXPECT_EQ(ReadWords(kGpu + 0x118, 3), (std::vector<uint32_t>{0x1111111, 0xFF, 0x800000}));

    Call(kVblank);
    EXPECT_EQ(accesses, (std::vector<Access>{W(0x600100, 1), W(0x600140, 1)}));
}

TEST_F(GpuStartupTest, GraphicsEngineSetUpThenTheCurrentChannel) {
    registers[0x200] = 0x1110;
    registers[0x1218] = 0x100;
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t j = 0; j < 3; ++j) registers[0x100240 + 16 * k + 4 * j] = 0x7E000000 + 16 * k + j;
    for (uint32_t k = 0; k < 8; ++k) registers[0x100300 + 4 * k] = 0x6C000000 + k;
    registers[0x100324] = 0x5A5A0324, registers[0x100200] = 0x5A5A0200, registers[0x100204] = 0x5A5A0204;
    WriteWords(kGpu + 0x13C, {0x1010B});
    WriteWords(kGpu + 0x130, {2});
    // Shadows left over from before: every one is written again.
    for (uint32_t o = 0x820; o <= 0x848; o += 4) WriteWords(kGpu + o, {0xDEAD0000 + o});
    registers[0x400720] = 0x10;
    Call(kPgraph);
    // Bit 12 of 0x200 is cleared, read back and set again before the first write to the engine's
    // registers, with the other bits kept.
    std::vector<Access> expected{R(0x200, 0x1110), W(0x200, 0x0110), R(0x200, 0x0110), W(0x200, 0x1110),
                                 R(0x1218, 0x100), W(0x400080, 0), W(0x400084, 0x118700), W(0x400880, 0x8C3FF),
                                 W(0x40008C, 0xF3DE0479), W(0x400090, 0), W(0x400094, 4), W(0x400B80, 0x45EAD10F),
                                 W(0x400B84, 0), W(0x400098, 0x78), W(0x40009C, 0x40), W(0x400B88, 0),
                                 W(0x400780, 0x010B), R(0x400700, 0)};
    // Each word goes out twice: straight to the engine's register, and through 0x400750 as index
    // and 0x400754 as data. The routine does not write the source registers, so reading them after
    // the call still gives the values it copied.
    auto copy = [&](uint32_t from, uint32_t to, uint32_t index) {
        expected.insert(expected.end(), {R(from, registers[from]), W(to, registers[from]), W(0x400750, index),
                                         W(0x400754, registers[from])});
    };
    for (uint32_t k = 0; k < 8; ++k) {
        // Within a region the word at 0x100240 + 16 * k comes last, after the two at + 4 and + 8.
        copy(0x100244 + 16 * k, 0x400904 + 16 * k, 0xEA0030 + 4 * k);
        copy(0x100248 + 16 * k, 0x400908 + 16 * k, 0xEA0050 + 4 * k);
        copy(0x100240 + 16 * k, 0x400900 + 16 * k, 0xEA0010 + 4 * k);
    }
    for (uint32_t k = 0; k < 8; ++k) copy(0x100300 + 4 * k, 0x400980 + 4 * k, 0xEA0090 + 4 * k);
    copy(0x100324, 0x4009A0, 0xEA000C);
    copy(0x100200, 0x4009A4, 0xEA0000);
    copy(0x100204, 0x4009A8, 0xEA0004);
    expected.insert(expected.end(), {W(0x40014C, 0), W(0x400150, 0), W(0x400154, 0), W(0x400158, 0),
                                     W(0x400144, 0x10000000), W(0x400764, 0x8000000),
                                     // the switch to channel 2 (none), which is the current one
                                     R(0x400100, 0), R(0x400720, 0x10), W(0x400720, 0), R(0x400700, 0),
                                     W(0x400144, 0x10000100), W(0x400764, 0x8000000), W(0x400720, 0x11)});
    EXPECT_EQ(accesses, expected);
    // The shadows follow the order of the writes above, not of register addresses: 0x8C3FF for
    // 0x400880 is third, and 0x78 for 0x400098 is ninth.
    EXPECT_EQ(ReadWords(kGpu + 0x820, 11), (std::vector<uint32_t>{0, 0x118700, 0x8C3FF, 0xF3DE0479, 0, 4,
                                                                  0x45EAD10F, 0, 0x78, 0x40, 0}));
    // Bit 8 of 0x1218 clear: the debug word keeps its low bit clear.
    registers[0x1218] = 0xFEFF;
    Call(kPgraph);
    EXPECT_EQ(Field(0x838), 0x45EAD10Eu);
    EXPECT_TRUE(std::find(accesses.begin(), accesses.end(), W(0x400B80, 0x45EAD10E)) != accesses.end());
}

TEST_F(GpuStartupTest, FifoStartsOnChannelOne) {
    WriteWords(kGpu + 0x11C, {0x7FF});
    // The address kInstance stores here when nothing is reserved ahead of its block.
    WriteWords(kGpu + 0x124, {0x701000});
    registers[0x3204] = 0;
    Call(kStartFifo);
    const std::vector<Access> head{W(0x3224, 0xF0078), W(0x2044, 0x101FFFF), W(0x2040, 0x3FF), W(0x2500, 0),
                                   W(0x3000, 0), W(0x3050, 0), W(0x3200, 0), W(0x3250, 0), W(0x3220, 0),
                                   R(0x2500, 0)};  // the channel switch begins
    const std::vector<Access> tail{W(0x2500, 0), W(0x3210, 0), W(0x3270, 0), W(0x3250, 1),
                                   W(0x3200, 1), W(0x2500, 1), W(0x2500, 0)};
    // Head and tail are compared and the switch between them is not; the size check keeps the
    // iterators below inside the list and the two ranges apart.
    ASSERT_GT(accesses.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<Access>(accesses.begin(), accesses.begin() + head.size()), head);
    EXPECT_EQ(std::vector<Access>(accesses.end() - tail.size(), accesses.end()), tail);
    EXPECT_EQ(registers[0x3204], 1u);
}

}  // namespace TW_TEST_FILE_ID
