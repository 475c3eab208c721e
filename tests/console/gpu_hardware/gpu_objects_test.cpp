// GPU objects in instance memory: DMA object words, the bump cursor, the channel and the
// hash slots, with the instance-memory writers of the low level recorded by fakes.
#include "gpu_low_fake.h"

namespace TW_TEST_FILE_ID {

// Runs the guest routines that reserve instance memory and build DMA objects, a channel, hash
// entries and graphics objects, then checks what they leave behind. They share a cursor at block
// offset 0x19C, counted in 16-byte units. The words of DMA objects are checked as register
// accesses from 0x700000 up, while four lower writers are replaced by fakes that log their
// arguments to low. Tests seed the block, call a routine, and compare the caller's record, the
// block and the log.
constexpr uint32_t kReserve = 0x1B8250, kClassify = 0x1B85E9, kCreateDma = 0x1B8643, kCreateChannel = 0x1B82A3,
                   kHashAdd = 0x1B8306, kCreateGraphics = 0x1B8712;
constexpr uint32_t kCreateFifoChannel = 0x1BABC2, kWriteRamht = 0x1BAD4F, kWriteObject = 0x1BAD88,
                   kWriteContext = 0x1BADFD;

class GpuObjectsTest : public GpuLowFixture {
protected:
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> low;  // routine, this and arguments
    uint32_t record = 0;
    void SetUp() override {
        GpuLowFixture::SetUp();
        record = AllocData(32);
        auto recorder = [this](uint32_t routine, int count) {
            return Stdcall(count, [this, routine](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> v{c->ecx};
                v.insert(v.end(), a.begin(), a.end());
                low.emplace_back(routine, v);
                // No test expects 0xBAD0, so a routine that handed a writer's result back instead
                // of its own 1 would fail.
                return 0xBAD0u;
            });
        };
        FakeMany({{kCreateFifoChannel, recorder(kCreateFifoChannel, 4)},
                  {kWriteRamht, recorder(kWriteRamht, 5)},
                  {kWriteObject, recorder(kWriteObject, 2)},
                  {kWriteContext, recorder(kWriteContext, 0)}});
    }
    std::vector<uint32_t> Unit(uint32_t n) {
        std::vector<uint32_t> v;
        // Unit n starts 16 * n bytes into instance memory, so unit 0x2A1 is read from 0x702A10 to
        // 0x702A1C.
        for (uint32_t k = 0; k < 4; ++k) v.push_back(registers[0x700000 + 16 * n + 4 * k]);
        return v;
    }
    // Folds the handle in 11-bit steps and keeps 11 bits. For 0x400000 just the shift by 22 leaves
    // a bit inside the mask, giving slot 1.
    static uint32_t Slot(uint32_t h) { return (h ^ (h >> 11) ^ (h >> 22)) & 0x7FF; }
};

TEST_F(GpuObjectsTest, DmaObjectWordsForEachAddressKindAndClass) {
    struct Case {
        uint32_t object_class, address, limit;
        std::vector<uint32_t> words;
    };
    // Word 0 is the low 12 address bits shifted left by 20, plus the target and a class part:
    // 0xB002 for 2, 0xB003 for 3, 0xB03D for 4 and 0x97. Words 2 and 3 are both the translated
    // address with its two low bits set, so 0x90000004 gives 0x90000007.
    const Case cases[] = {
        {2, 0, 0x3FFAFFF, {0xB002, 0x3FFAFFF, 3, 3}},
        {3, 0, 0x1234, {0xB003, 0x1234, 3, 3}},
        {4, 0, 0x77, {0xB03D, 0x77, 3, 3}},
        // The cached view: low 26 bits, target 0x20000, the low 12 bits in bits 20-31.
        {2, 0x83ABC5A7, 0x4FFF, {0x5A72B002, 0x4FFF, 0x03ABC5A7, 0x03ABC5A7}},
        {0x97, 0x8FFFFFFF, 9, {0xFFF2B03D, 9, 0x03FFFFFF, 0x03FFFFFF}},
        // Outside 0x80000000-0x8FFFFFFF: unchanged, kind 2.
        {3, 0x90000004, 1, {0x0040B003, 1, 0x90000007, 0x90000007}},
        {3, 0x7FFFFFF0, 1, {0xFF00B003, 1, 0x7FFFFFF3, 0x7FFFFFF3}},
    };
    uint32_t n = 0x2A1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.object_class << ' ' << c.address);
        SetBlock(0x19C, n);
        WriteWords(record, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE});
        accesses.clear();
        EXPECT_EQ(OnBlock(kCreateDma, {0xD0A7 + n, c.object_class, c.address, c.limit, record}), 1u);
        EXPECT_EQ(Unit(n), c.words);
        const uint32_t base = 0x700000 + 16 * n;
        EXPECT_EQ(accesses, (std::vector<Access>{W(base + 8, c.words[2]), W(base + 12, c.words[3]), W(base, c.words[0]),
                                                 W(base + 4, c.words[1])}));
        EXPECT_EQ(ReadWords(record, 4), (std::vector<uint32_t>{0xD0A7 + n, 0, c.object_class, n}));
        EXPECT_EQ(Block(0x19C), n + 1);
        // The routine moves the cursor by one, so stepping by 3 gives each case a unit that no
        // earlier case wrote.
        n += 3;
    }
}

TEST_F(GpuObjectsTest, ClassifyFlaggedForm) {
    const uint32_t out = AllocData(8);
    CallStdcall(kClassify, {0xF3456789, out, out + 4, 1});
    EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{0x43456789, 3}));
    CallStdcall(kClassify, {0x80000000, out, out + 4, 0});
    EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{0, 1}));
}

TEST_F(GpuObjectsTest, ChannelTakesItsAreaAndPointsAtItsControlRegisters) {
    // Nonzero seeds, so the zeros expected below must come from the routine.
    for (uint32_t offset : {0xFCu, 0x100u, 0x10Cu, 0x114u}) SetBlock(offset, 0x51 + offset);
    SetBlock(0x19C, 0x20A);
    const uint32_t out = AllocData(4);
    EXPECT_EQ(OnBlock(kCreateChannel, {0x11, 0x22, record, 0x44, out}), 1u);
    for (uint32_t offset : {0xFCu, 0x100u, 0x10Cu, 0x114u}) EXPECT_EQ(Block(offset), 0u);
    EXPECT_EQ(Block(0x108), 0x20Au);
    EXPECT_EQ(Block(0x19C), 0x20Au + 0x37F);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].second, (std::vector<uint32_t>{kGpu, 0x80, 0x80, 8, record}));
    EXPECT_EQ(ReadGuestU32(out), 0xFD800000u);
}

TEST_F(GpuObjectsTest, HashSlotsOfHandles) {
    SetBlock(0xFC, 6);
    for (uint32_t h : {0u, 0x800u, 0xCAFEF00Du, 0x400000u, 0x7FFu}) {
        SCOPED_TRACE(h);
        low.clear();
        // The upper half of the second word is passed on as the last argument, 7; the class word
        // 0x62 is not passed at all.
        WriteWords(record, {h, 0x00070000, 0x62, 0x1F3});
        EXPECT_EQ(OnBlock(kHashAdd, {record}), 1u);
        ASSERT_EQ(low.size(), 1u);
        EXPECT_EQ(low[0].second, (std::vector<uint32_t>{kGpu, Slot(h), h, 6, 0x1F3, 7}));
    }
    EXPECT_EQ(Slot(0), 0u);
    EXPECT_EQ(Slot(0x800), 1u);
}

TEST_F(GpuObjectsTest, GraphicsObjectsTakeTheirUnitsAndTheirHashEntry) {
    SetBlock(0xFC, 1);
    SetBlock(0x19C, 0x300);
    WriteWords(record, {1, 2, 3, 4});
    EXPECT_EQ(OnBlock(kCreateGraphics, {0xBEEF0097, 0x97, record}), 1u);
    // Class 0x97 takes 51 units from 0x300, and the word picked by the number at 0xFC, 0x140 + 4 *
    // 1, records the first of them.
    EXPECT_EQ(Block(0x19C), 0x300u + 51);
    EXPECT_EQ(Block(0x140 + 4), 0x300u);
    EXPECT_EQ(ReadWords(record, 4), (std::vector<uint32_t>{0xBEEF0097, 0x00010000, 0x97, 0x300}));
    ASSERT_EQ(low.size(), 3u);
    EXPECT_EQ(low[0], (std::pair<uint32_t, std::vector<uint32_t>>{kWriteContext, {kGpu}}));
    EXPECT_EQ(low[1], (std::pair<uint32_t, std::vector<uint32_t>>{kWriteObject, {kGpu, 0x300, 0x97}}));
    EXPECT_EQ(low[2], (std::pair<uint32_t, std::vector<uint32_t>>{
                          kWriteRamht, {kGpu, Slot(0xBEEF0097), 0xBEEF0097, 1, 0x300, 1}}));

    low.clear();
    // A marker that must survive: class 0x62 takes one unit, 0x333, and writes no context.
    SetBlock(0x140 + 4, 0x5151);
    EXPECT_EQ(OnBlock(kCreateGraphics, {0x62, 0x62, record}), 1u);
    EXPECT_EQ(Block(0x19C), 0x300u + 52);
    EXPECT_EQ(Block(0x140 + 4), 0x5151u);
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0].first, kWriteObject);
    EXPECT_EQ(low[0].second, (std::vector<uint32_t>{kGpu, 0x300 + 51, 0x62}));
}

TEST_F(GpuObjectsTest, ReserveAdvancesTheCursor) {
    // Five units from 0xFFFFFFFE wrap in 32 bits to 3; the call returns the cursor from before the
    // move.
    SetBlock(0x19C, 0xFFFFFFFE);
    EXPECT_EQ(OnBlock(kReserve, {5}), 0xFFFFFFFEu);
    EXPECT_EQ(Block(0x19C), 3u);
}

}  // namespace TW_TEST_FILE_ID
