// Processor memory and the effect image over the real allocator and descrambling loop, the
// fixture's stand-in key generator and a small scrambled image in fixture memory.
#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x1e61a0, kSetup = 0x1e61bf, kRestore = 0x1e622b, kGetEffect = 0x1e624d,
                   kCommit = 0x1e6274, kMapA = 0x1e62d9, kMapB = 0x1e62ed, kEffectWrite = 0x1e64af,
                   kEffectRead = 0x1e6558, kRelease = 0x1e65a9, kSetImage = 0x1e65c9;
constexpr uint32_t kBlock = 0x01F80000, kBlockSize = 0x4000;  // the shared block M (4 pages)
constexpr uint32_t kImageBase = 3, kImageArg2 = 2;              // header words +2052, +2060
constexpr uint32_t kGrowBytes = 0x2000;

class ProcessorMemoryTest : public DsoundInternalsFixture {
protected:
    static uint32_t Physical(uint32_t va) { return va + 0x10000000; }
    uint32_t self = 0, image = 0, image_size = 0;
    std::vector<uint8_t> body;               // the image body as scrambled
    std::vector<uint8_t> keys;               // the per-description keys, in clear
    std::vector<uint32_t> descriptions;      // 2 x 8 words before relocation

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        InstallFakeGenerator();
        KernelSlot(0x229568, 3);
        KernelSlot(0x229564, 1, [](const std::vector<uint32_t>& a) { return Physical(a[0]); });
        Fake(0x1eaa20, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t va = ReadGuestU32(a[0]), n = ReadGuestU32(a[1]);
                 const uint32_t piece = std::min(4096 - (va & 0xFFF), n);
                 WriteGuestU32(a[0], va + piece);
                 WriteGuestU32(a[1], n - piece);
                 return Physical(va);
             }));
        std::memset(GuestPtr(kBlock), 0, kBlockSize);
        const uint32_t table = AllocData(520 * 8);
        WriteWords(0x1ee8a0, {kBlock, Physical(kBlock), kBlockSize});
        WriteWords(0x1ee8ac, {table, Physical(table), 520 * 8});
        for (uint32_t i = 0; i < 1484; ++i) WriteGuestU8(0x1ee128 + i, static_cast<uint8_t>(i * 7 + 1));
        self = AllocZeroedData(64);
        for (uint32_t i = 0; i < 32; i += 4) WriteGuestU32(self + i, 0xCCCCCCCC);  // the rest zero, as allocated
        CallThiscall(kConstruct, self);
        CallThiscall(kSetup, self);
        MakeImage();
    }
    uint32_t Allocator() { return ReadGuestU32(self + 8); }

    // Header: +2048 0xA0, +2052 base 3, +2056 0xA2, +2060 2, +2064 0xA4 (not copied),
    // +2068 0xA5. Body: parts of 12 and 8 bytes, then at R = body + 4 x (3 + 2) the table
    // {2, grow bytes, two descriptions} and the two descriptions' keys, scrambled.
    void MakeImage() {
        uint8_t d[8];
        for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(FakeDerived() >> 8 * i);
        for (int i = 0; i < 20; ++i) body.push_back(static_cast<uint8_t>(0x31 * i + 5));
        descriptions = {0x00100000, 12, 0x00000624, 0x44, 0x017CB000, 0x66, 0x00010000, 0x88,
                        0x00200000, 8,  0x00000664, 0x55, 0x017CC000, 0x77, 0x00020000, 0x99};
        std::vector<uint32_t> words{2, kGrowBytes};
        words.insert(words.end(), descriptions.begin(), descriptions.end());
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(w >> 8 * i));
        // The keys in clear are the reference's output for the scrambled bytes: scramble by
        // trying each byte (the formula is a bijection per position).
        keys = {0x11, 0x23, 0x35, 0x47, 0x59, 0x6B, 0x7D, 0x8F, 0x91, 0xA3, 0xB5, 0xC7, 0xD9, 0xEB, 0xFD, 0x0F};
        std::vector<uint8_t> scrambled(16);
        for (size_t i = 0; i < 16; ++i)
            for (int b = 0; b < 256; ++b) {
                std::vector<uint8_t> probe(scrambled.begin(), scrambled.begin() + static_cast<long>(i) + 1);
                probe[i] = static_cast<uint8_t>(b);
                if (ReferenceDescramble(d, probe)[i] == keys[i]) {
                    scrambled[i] = static_cast<uint8_t>(b);
                    break;
                }
            }
        body.insert(body.end(), scrambled.begin(), scrambled.end());
        image_size = 2072 + static_cast<uint32_t>(body.size());
        image = AllocData(image_size + 16);
        std::memset(GuestPtr(image), 0xEE, 2048);
        WriteWords(image + 2048, {0xA0, kImageBase, 0xA2, kImageArg2, 0xA4, 0xA5});
        WriteBytes(image + 2072, body.data(), body.size());
    }
};

TEST_F(ProcessorMemoryTest, SetupWritesTheBuiltInProgram) {
    EXPECT_EQ(ReadWords(self + 16, 4), (std::vector<uint32_t>{0, 4096, 0x8000, 0}));
    const uint32_t record = ReadGuestU32(self + 12);
    EXPECT_EQ(ReadWords(record, 2), (std::vector<uint32_t>{0x1ee128, 1484}));
    EXPECT_EQ(ReadWords(Allocator(), 5), (std::vector<uint32_t>{520, 516, 1, 0x1ee8ac, 0x1ee8a0}));
    EXPECT_EQ(ReadGuestU32(0xFE8020D4), 4u);
    EXPECT_EQ(ReadGuestBytes(kBlock, 1484), ReadGuestBytes(0x1ee128, 1484));
    EXPECT_EQ(ReadGuestU8(kBlock + 1484), 0u);
}

TEST_F(ProcessorMemoryTest, ImageLoadCopiesTheHeaderUnscramblesAndRelocates) {
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallThiscall(kSetImage, self, {image, image_size, out}), 0u);
    // Header words but +2064, which now holds the table's size.
    EXPECT_EQ(ReadWords(kBlock + 2048, 6), (std::vector<uint32_t>{0xA0, kImageBase, 0xA2, kImageArg2, 72, 0xA5}));
    EXPECT_EQ(ReadWords(self + 36, 6), ReadWords(kBlock + 2048, 6));
    // Each description's part unscrambled with its own key.
    const std::vector<uint8_t> part0 = ReferenceDescramble(&keys[0], {body.begin(), body.begin() + 12});
    const std::vector<uint8_t> part1 = ReferenceDescramble(&keys[8], {body.begin() + 12, body.begin() + 20});
    EXPECT_EQ(ReadGuestBytes(kBlock + 2072, 12), part0);
    EXPECT_EQ(ReadGuestBytes(kBlock + 2084, 8), part1);
    const uint32_t r = kBlock + 2072 + 20;
    EXPECT_EQ(ReadGuestBytes(r + 72, 16), keys);
    // The relocated table, kept in the pool.
    const uint32_t table = ReadGuestU32(self + 32);
    EXPECT_EQ(ReadGuestU32(out), table);
    const uint32_t grown = ReadGuestU32(Allocator() + 20);
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(ReadGuestU32(Allocator() + 28), kGrowBytes);
    std::vector<uint32_t> expected{2, kGrowBytes};
    for (int k = 0; k < 2; ++k) {
        const uint32_t* d = &descriptions[8 * k];
        expected.insert(expected.end(), {d[0] + 1484 - 0x17C6818, d[1], d[2] - 4 * kImageBase - 0x17D0618, d[3],
                                         d[4] - 0x17CA000, d[5], d[6] + grown - 0xC000, d[7]});
    }
    EXPECT_EQ(ReadWords(table, 18), expected);
    EXPECT_EQ(ReadWords(r, 18), expected);

    // Effects: index past the table, then a description.
    const uint32_t result = AllocData(4);
    EXPECT_EQ(CallThiscall(kGetEffect, self, {2, result}), 0x88780032u);
    EXPECT_EQ(CallThiscall(kGetEffect, self, {1, result}), 0u);
    EXPECT_EQ(ReadGuestU32(result), table + 40);
    // The bound is index > count - 1, unsigned: an empty table (count - 1 = 0xFFFFFFFF)
    // refuses no index and hands out the address the index gives.
    struct Case {
        uint32_t count, index, result, address;
    };
    for (const Case& c : {Case{0, 0, 0, table + 8}, Case{0, 5, 0, table + 8 + 160},
                          Case{0, 0xFFFFFFFF, 0, table + 8 - 32}, Case{3, 3, 0x88780032, 0x0BAD},
                          Case{3, 2, 0, table + 8 + 64}, Case{1, 0xFFFFFFFF, 0x88780032, 0x0BAD}}) {
        WriteGuestU32(table, c.count);
        WriteGuestU32(result, 0x0BAD);
        EXPECT_EQ(CallThiscall(kGetEffect, self, {c.index, result}), c.result) << c.count << " " << c.index;
        EXPECT_EQ(ReadGuestU32(result), c.address) << c.count << " " << c.index;
    }
    WriteGuestU32(table, 2);

    // A processor reset brings the command area back.
    std::memset(GuestPtr(kBlock + 2048), 0x5A, 24);
    CallThiscall(kRestore, self);
    EXPECT_EQ(ReadWords(kBlock + 2048, 6), (std::vector<uint32_t>{0xA0, kImageBase, 0xA2, kImageArg2, 72, 0xA5}));
}

TEST_F(ProcessorMemoryTest, ImageLoadFailsWithoutPoolMemoryOrFreePages) {
    fail_pool = true;
    const uint32_t out = AllocData(4);
    WriteGuestU32(out, 0x0BAD);
    EXPECT_EQ(CallThiscall(kSetImage, self, {image, image_size, out}), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(self + 32), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0BADu);
    EXPECT_EQ(ReadWords(kBlock + 2048, 6), (std::vector<uint32_t>{0xA0, kImageBase, 0xA2, kImageArg2, 0, 0xA5}));
    const uint32_t result = AllocData(4);
    EXPECT_EQ(CallThiscall(kGetEffect, self, {0, result}), 0x88780032u);  // no table at all
    // A body larger than the free pages: the grow's failure is the load's, before the
    // descriptions are touched and before the command area is saved.
    fail_pool = false;
    WriteGuestU32(image + 2072 + 24, 517 * 4096);
    EXPECT_EQ(CallThiscall(kSetImage, self, {image, image_size, out}), 0x8007000Eu);
    EXPECT_NE(ReadGuestU32(self + 32), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0BADu);
    EXPECT_EQ(ReadWords(self + 36, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadWords(kBlock + 2072 + 20 + 8, 8), (std::vector<uint32_t>(descriptions.begin(), descriptions.begin() + 8)));
    EXPECT_EQ(ReadGuestU32(kBlock + 2064), 0u);
}

TEST_F(ProcessorMemoryTest, EffectWritesGoPendingOrThroughTheWindowAndCommit) {
    ASSERT_EQ(CallThiscall(kSetImage, self, {image, image_size, 0}), 0u);
    const uint32_t source = AllocData(16);
    WriteWords(source, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
    // Description 0's state lies at processor offset 0x624, its window copy at 0xFE830000.
    EXPECT_EQ(CallThiscall(kEffectWrite, self, {0, 8, source, 6, 1}), 0u);
    EXPECT_EQ(ReadGuestBytes(kBlock + 0x624 + 8, 6), ReadGuestBytes(source, 6));
    EXPECT_EQ(ReadWords(self + 24, 2), (std::vector<uint32_t>{0x62C, 6}));
    EXPECT_EQ(ReadGuestU32(0xFE830008), 0u);
    EXPECT_EQ(CallThiscall(kEffectWrite, self, {1, 0, source, 4, 1}), 0u);  // at 0x664: the range grows
    EXPECT_EQ(ReadWords(self + 24, 2), (std::vector<uint32_t>{0x62C, 0x664 + 4 - 0x62C}));
    EXPECT_EQ(CallThiscall(kEffectWrite, self, {0, 0, source, 4, 1}), 0u);  // lower start wins
    EXPECT_EQ(ReadWords(self + 24, 2), (std::vector<uint32_t>{0x624, 0x664 + 4 - 0x624}));
    EXPECT_EQ(CallThiscall(kEffectWrite, self, {2, 0, source, 4, 1}), 0x88780032u);

    EXPECT_EQ(CallThiscall(kEffectWrite, self, {0, 4, source, 12, 0}), 0u);
    EXPECT_EQ(ReadGuestBytes(0xFE830004, 12), ReadGuestBytes(source, 12));
    EXPECT_EQ(ReadGuestBytes(kBlock + 0x628, 12), ReadGuestBytes(source, 12));
    const uint32_t back = AllocData(16);
    EXPECT_EQ(CallThiscall(kEffectRead, self, {0, 6, back, 9}), 0u);
    EXPECT_EQ(ReadGuestBytes(back, 9), ReadGuestBytes(0xFE830006, 9));
    EXPECT_EQ(CallThiscall(kEffectRead, self, {5, 0, back, 4}), 0x88780032u);

    // Commit: a flag or nothing pending leaves the command block alone.
    WriteGuestU32(kBlock + 2064, 0);  // the processor took the table's size
    EXPECT_EQ(CallThiscall(kCommit, self, {1}), 1u);
    EXPECT_EQ(ReadGuestU32(kBlock + 2064), 0u);
    EXPECT_EQ(CallThiscall(kCommit, self, {0}), 1u);
    EXPECT_EQ(ReadWords(kBlock + 2048, 5),
              (std::vector<uint32_t>{0x624 / 4 - kImageBase - 518, kImageBase, 0x624, (0x664 + 4 - 0x624) / 4, 2}));
    EXPECT_EQ(ReadWords(self + 24, 2), (std::vector<uint32_t>{0x8000, 0}));
    WriteGuestU32(kBlock + 2064, 0);
    EXPECT_EQ(CallThiscall(kCommit, self, {0}), 1u);
    EXPECT_EQ(ReadGuestU32(kBlock + 2064), 0u);
}

TEST_F(ProcessorMemoryTest, ReservationsAndRelease) {
    const uint32_t records = AllocData(24);
    WriteWords(records, {0x1000, 0x7771000, 0x1000, 0x2000, 0x7772000, 0x1000});
    CallThiscall(kMapA, self, {records, 2});
    CallThiscall(kMapB, self, {records + 12, 1});
    EXPECT_EQ(ReadWords(self, 2), (std::vector<uint32_t>{4 << 12, 6 << 12}));
    ASSERT_EQ(CallThiscall(kSetImage, self, {image, image_size, 0}), 0u);
    const uint32_t first_table = ReadGuestU32(self + 32);
    ASSERT_EQ(CallThiscall(kSetImage, self, {image, image_size, 0}), 0u);  // a new image frees the old table
    EXPECT_FALSE(block_sizes.count(first_table));
    const uint32_t allocator = Allocator(), grown = ReadGuestU32(allocator + 20);
    const uint32_t record = ReadGuestU32(self + 12), table = ReadGuestU32(self + 32);
    const uint32_t total = ReadGuestU32(kPoolTotal);
    kernel_calls.clear();
    CallThiscall(kRelease, self);
    EXPECT_EQ(ReadGuestU32(self + 8), 0u);
    EXPECT_EQ(ReadGuestU32(self + 12), 0u);
    EXPECT_EQ(ReadGuestU32(self + 32), 0u);
    for (uint32_t b : {allocator, grown, record, table}) EXPECT_FALSE(block_sizes.count(b)) << std::hex << b;
    EXPECT_LT(ReadGuestU32(kPoolTotal), total);
    ASSERT_EQ(CallsTo(0x229568).size(), 1u);
    EXPECT_EQ(CallsTo(0x229568)[0].args, (std::vector<uint32_t>{grown, kGrowBytes, 1}));
    CallThiscall(kRelease, self);  // nothing left
}

}  // namespace TW_TEST_FILE_ID
