// FIFO channel creation, hash-table entries, object records and the default context
// image against a recording register window.
#include <set>

#include "gpu_window_fake.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreateChannel = 0x1BABC2, kRamhtEntry = 0x1BAD4F, kObject = 0x1BAD88, kDefaultContext = 0x1BADFD;

// Sets up channel 3 as the one to be created, in a block where another channel already exists, so
// the tests can tell bits that are added from words that are replaced. Call and the register map
// work as in the channel switch tests.
class FifoObjectsTest : public GpuWindowFixture {
protected:
    // Guest address of the four-word DMA object given to channel creation. Its last word, 0x1161,
    // is expected in the FIFO context at +12 and in 0x322C.
    uint32_t dma = 0;
    void SetUp() override {
        GpuWindowFixture::SetUp();
        dma = AllocData(16);
        WriteWords(dma, {0x0002003D, 0, 0, 0x1161});
        WriteWords(kGpu + 0xFC, {3, 0x10, 0x4});  // channel 3; modes; created channels
        // Units are 16 bytes: 0x120 puts the context 0x1200 bytes above the base stored at +0x12C.
        WriteWords(kGpu + 0x108, {0x120});         // the context's instance unit
        WriteWords(kGpu + 0x124, {0x701000});
        WriteWords(kGpu + 0x12C, {0x700000});
        // Unit of the table of contexts in instance memory. Channel 3's entry is word 3, at
        // 0x700000 + 0x10A0 + 12.
        WriteWords(kGpu + 0x13C, {0x10A});
    }
    void Call(uint32_t routine, std::initializer_list<uint32_t> args) {
        accesses.clear();
        ctx.ecx = kGpu;
        CallStdcall(routine, args);
    }
    // Creates channel 3 and returns word 5 of its FIFO context, at 0x7010C0 + 20. The arguments
    // are passed on unchanged, so the limits are applied by the routine.
    uint32_t FetchWord(uint32_t t, uint32_t z, uint32_t q) {
        Call(kCreateChannel, {t, z, q, dma});
        return registers[0x701000 + 64 * 3 + 20];
    }
};

TEST_F(FifoObjectsTest, ChannelCreationWritesItsContextRamfcAndFifoRegisters) {
    registers[0x3204] = 0x3;
    Call(kCreateChannel, {128, 128, 8, dma});
    std::vector<Access> expected{W(0x2500, 0)};
    // The whole graphics context, 3580 words or 14320 bytes, is zeroed before its unit is entered
    // in the table.
    for (uint32_t i = 0; i < 3580; ++i) expected.push_back(W(0x700000 + 0x1200 + 4 * i, 0));
    expected.push_back(W(0x700000 + 0x10A0 + 12, 0x120));
    for (uint32_t i = 0; i < 16; ++i) expected.push_back(W(0x701000 + 192 + 4 * i, 0));
    // 0x1161 and the fetch word 0x86078 are each written twice, to the stored FIFO context and to
    // the live register. 0x2500, 0x3200 and 0x3250 are 0 while this goes on and are set to 1 at
    // the very end, 0x2500 last.
    expected.insert(expected.end(), {W(0x7010C0 + 12, 0x1161), W(0x7010C0 + 20, 0x86078), W(0x2504, 0x18),
                                     W(0x3200, 0), W(0x3250, 0), W(0x3204, 3), R(0x3204, 3), W(0x3204, 0x103),
                                     W(0x3240, 0), W(0x3244, 0), W(0x322C, 0x1161), W(0x3230, 0), W(0x3228, 0),
                                     W(0x3280, 0), W(0x3224, 0x86078), W(0x3220, 1), W(0x3250, 1), W(0x3200, 1),
                                     W(0x2500, 1)});
    EXPECT_EQ(accesses, expected);
    EXPECT_EQ(ReadGuestU32(kGpu + 0x134 + 12), 0x120u);
    // Creation adds bit 3 to what was there: 0x10 | 0x8 = 0x18 for the modes and 0x4 | 0x8 = 0xC
    // for the created channels.
    EXPECT_EQ(ReadGuestU32(kGpu + 0x100), 0x18u);
    EXPECT_EQ(ReadGuestU32(kGpu + 0x104), 0xCu);
}

TEST_F(FifoObjectsTest, FetchWordClampsTriggerSizeAndRequests) {
    struct Case {
        uint32_t t, z, q, word;
    };
    // The word is (t / 8 - 1) << 3, (z / 32 - 1) << 13 and q << 16, with t held to 8..256, z to
    // 32..256 and q to at most 15. For 128, 128, 8 that is 0x78 + 0x6000 + 0x80000 = 0x86078.
    // Division rounds down, so 9 and 63 give 0. The 0x80000000 row fails if a limit is compared as
    // signed.
    const Case cases[] = {
        {128, 128, 8, 0x86078},  {4, 16, 16, 0xF0000},  {1000, 1000, 3, 0x3E0F8},
        {8, 32, 15, 0xF0000},    {9, 63, 0, 0},         {256, 256, 15, 0xFE0F8},
        {0x80000000, 0x80000001, 0x80000000, 0xFE0F8},  {255, 255, 14, 0xEC0F0},
    };
    for (const Case& c : cases) EXPECT_EQ(FetchWord(c.t, c.z, c.q), c.word) << c.t << ' ' << c.z << ' ' << c.q;
}

TEST_F(FifoObjectsTest, HashEntriesAndObjectRecords) {
    struct Entry {
        uint32_t slot, handle, channel, instance, engine, word1;
    };
    // The second word is bit 31, the channel from bit 24, the engine from bit 16 and the low 16
    // bits of the instance. The second entry has a value too wide in each field: instance 0x12345
    // must shrink to 0x2345, or its bit 16 would turn engine 2 into 3.
    const Entry entries[] = {
        {0x5, 0xBEEF0097, 0, 0x1234, 1, 0x80011234},
        {0x1FF, 0xBEEF0062, 0x1FF, 0x12345, 0x10002, 0xFF022345},
    };
    for (const Entry& e : entries) {
        Call(kRamhtEntry, {e.slot, e.handle, e.channel, e.instance, e.engine});
        EXPECT_EQ(accesses, (std::vector<Access>{W(0x700000 + 8 * e.slot, e.handle), W(0x700004 + 8 * e.slot, e.word1)}));
    }
    struct Object {
        uint32_t object_class, word0, word1;
    };
    // The extra bits go by the whole class while just its low byte is stored: 0x97 gets 0xA00, but
    // 0x197 is stored as 0x97 without it, and 0x139 lacks the 0x01000000 of 0x39.
    const Object objects[] = {{0x97, 0x97, 0xA00}, {0x197, 0x97, 0}, {0x39, 0x01000039, 0}, {0x44, 0x44, 0x201},
                              {0x57, 0x57, 0xB00}, {0x62, 0x62, 0}, {0x139, 0x39, 0}};
    for (const Object& o : objects) {
        Call(kObject, {0x10C, o.object_class});
        EXPECT_EQ(accesses, (std::vector<Access>{W(0x7010C0, o.word0), W(0x7010C4, o.word1), W(0x7010C8, 0),
                                                 W(0x7010CC, 0)}))
            << std::hex << o.object_class;
    }
}

// The words written after the ascending image, as (offset, words, value) in their order.
struct PatchRun {
    uint32_t offset, words, value;
};
// The order counts, since the test compares the accesses one by one. Zeros are listed too, because
// the routine writes them again over words that are already zero.
constexpr PatchRun kContextPatchOrder[] = {
    {9884, 1, 0x3F800000}, {9888, 3, 0}, {9948, 1, 0x40000000}, {9952, 1, 0x3F800000}, {9956, 1, 0x3F000000},
    {9960, 1, 0}, {9964, 1, 0x40000000}, {9968, 1, 0x3F800000}, {9972, 1, 0}, {9976, 1, 0xBF800000},
    {9980, 1, 0}, {9984, 1, 0xBF800000}, {9988, 2, 0}, {9900, 1, 0}, {9904, 1, 0x3F800000},
    {9908, 2, 0}, {9996, 4, 0}, {12412, 4, 0}, {12316, 2, 0}, {12324, 1, 0xFE000},
    {12328, 5, 0}, {12364, 4, 0}, {12444, 1, 0}, {12448, 1, 0x3F8}, {12452, 2, 0},
    {13312, 1, 0x2FE000}, {13340, 8, 0x1C527C},
};

TEST_F(FifoObjectsTest, DefaultContextImageIsTheSameWhateverTheChannel) {
    // The non-zero words of the image, by byte offset.
    std::map<uint32_t, uint32_t> image{{828, 0xFFFF0000}, {928, 0x0FFF0000}, {932, 0x0FFF0000}, {1148, 0x101},
                                       {1168, 0x111}, {1192, 0x44400000}, {1444, 0x4B7FFFFF}, {1532, 1},
                                       {1540, 0x4000}, {1552, 1}, {1560, 0x40000}, {1564, 0x10000},
                                       {9884, 0x3F800000}, {9948, 0x40000000}, {9952, 0x3F800000},
                                       {9956, 0x3F000000}, {9964, 0x40000000}, {9968, 0x3F800000},
                                       {9976, 0xBF800000}, {9984, 0xBF800000}, {9904, 0x3F800000},
                                       {12324, 0xFE000}, {12448, 0x3F8}, {13312, 0x2FE000}};
    for (uint32_t i = 0; i < 4; ++i) {
        image[1236 + 4 * i] = 0x30303, image[1268 + 4 * i] = 0x80000, image[1292 + 4 * i] = 0x1012000;
        image[1308 + 4 * i] = 0x105B8, image[1324 + 4 * i] = 0x80008;
    }
    for (uint32_t i = 0; i < 16; ++i) image[1372 + 4 * i] = 0x07FF0000;
    for (uint32_t i = 0; i < 8; ++i) image[13340 + 4 * i] = 0x1C527C;
    const uint32_t group[3] = {0x10700FF9, 0x0436086C, 0x000C001B};
    // Each group takes 16 bytes but has three values, so its fourth word stays zero. The last
    // group ends at 6812 + 16 * 136 = 8988, where the ascending pass turns to plain zeros.
    for (uint32_t g = 0; g < 136; ++g)
        for (uint32_t i = 0; i < 3; ++i) image[6812 + 16 * g + 4 * i] = group[i];

    // Two channels with distant units: the context starts at 0x701200 for the first and at
    // 0x73FF00 for the second, and all else must be equal.
    for (auto [channel, unit] : {std::pair{3u, 0x120u}, std::pair{1u, 0x3FF0u}}) {
        SCOPED_TRACE(channel);
        WriteWords(kGpu + 0xFC, {channel});
        WriteWords(kGpu + 0x134 + 4 * channel, {unit});
        const uint32_t w = 0x700000 + 16 * unit;
        registers.clear();
        // The first word is read and written back with bit 0 set, so the other bits must survive.
        registers[w] = 0x5A5A0000;
        // Each word gets a value of its own, up to one word past the image, so a skipped or stray
        // write shows.
        for (uint32_t o = 4; o <= 13984; o += 4) registers[w + o] = 0xDDDD0000 + o;  // what was there before
        Call(kDefaultContext, {});
        // 2 accesses for the first word and 3289 for the ascending pass; this must hold before the
        // list is indexed below.
        ASSERT_GE(accesses.size(), 3291u);
        EXPECT_EQ(accesses[0], R(w, 0x5A5A0000));
        EXPECT_EQ(accesses[1], W(w, 0x5A5A0001));
        // Step two: every word from +828 to +13980 once, ascending; the words that the last
        // step gives a value all lie in its final run of zeros.
        for (uint32_t i = 0; i < 3289; ++i) {
            const uint32_t o = 828 + 4 * i;
            const auto it = image.find(o);
            // From 8988 on the pass writes 0 even where the map has a value, such as 9884, because
            // that value arrives in the last step.
            ASSERT_EQ(accesses[2 + i], W(w + o, o >= 8988 || it == image.end() ? 0u : it->second)) << o;
        }
        // The last step's words, in the order the channel's context expects them.
        std::vector<Access> last;
        for (auto [o, n, v] : kContextPatchOrder)
            for (uint32_t i = 0; i < n; ++i) last.push_back(W(w + o + 4 * i, v));
        EXPECT_EQ(std::vector<Access>(accesses.begin() + 2 + 3289, accesses.end()), last);
        for (uint32_t o = 4; o < 828; o += 4) ASSERT_EQ(registers[w + o], 0xDDDD0000 + o);
        EXPECT_EQ(registers[w + 13984], 0xDDDD0000 + 13984);
        // The final contents, once the last step has been laid over the zeros.
        for (uint32_t o = 828; o <= 13980; o += 4) {
            auto it = image.find(o);
            ASSERT_EQ(registers[w + o], it == image.end() ? 0u : it->second) << o;
        }
    }
}

}  // namespace TW_TEST_FILE_ID

// The same routines through the GPU emulation's own register file: the hash table and
// the object record they lay out are found by the emulation's lookup.
#include "gpu/nv2a.h"
#include "gpu/pfifo.h"

namespace TW_TEST_FILE_ID {

// Runs the routines on the emulation's register file instead of the recording window, with the
// kernel's memory reservation and the unit allocator faked, so that their layout is judged by the
// reader that has to understand it.
class RealWindowTest : public LowFixture {
protected:
    static constexpr uint32_t kGpu = 0x1BFC68;
    void SetUp() override {
        LowFixture::SetUp();
        InitNv2aRegisterFile();
        WriteWords(kGpu, {0xFD000000});
        Slot(116, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuestU32(a[1], 0x2000);  // bytes reserved ahead of the block
                 return 0x84000000u;
             }));
        // Allocates by counting up: returns the counter at +0x19C as the first unit and moves it
        // on by the number requested.
        Fake(0x1B8250, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t unit = ReadGuestU32(kGpu + 0x19C);
                 WriteGuestU32(kGpu + 0x19C, unit + a[0]);
                 return unit;
             }));
    }
};

TEST_F(RealWindowTest, TheEmulationFindsTheObjectThroughTheHashTable) {
    ctx.ecx = kGpu;
    // Has to run first, since it places the hash table that the entry and the lookup both use.
    CallStdcall(0x1BA697);  // instance memory: RAMHT 0x2000 bytes in
    ctx.ecx = kGpu;
    CallStdcall(kRamhtEntry, {3, 0xBEEF0097, 0, 0x21A, 1});
    ctx.ecx = kGpu;
    CallStdcall(kObject, {0x21A, 0x97});
    // The lookup is given the handle alone and returns a byte offset: unit 0x21A times 16 is
    // 0x21A0, which is where the object record is read next.
    EXPECT_EQ(LookupRamht(0xBEEF0097), 0x21A0u);
    EXPECT_EQ(ReadRamin(0x21A0) & 0xFF, 0x97u);
    EXPECT_EQ(ReadRamin(0x21A4), 0xA00u);
    // A handle that was never entered is reported as 0xFFFFFFFF.
    EXPECT_EQ(LookupRamht(0xBEEF0062), 0xFFFFFFFFu);
}

}  // namespace TW_TEST_FILE_ID
