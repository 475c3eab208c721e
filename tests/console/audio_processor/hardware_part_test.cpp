// The hardware part: physical runs over a fixture page map, the descriptor table's blocks,
// the set-up order with the codec and processor start as fakes, and destruction.
#include "hardware_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPhysRun = 0x1ea9a9, kNextPiece = 0x1eaa20, kConstruct = 0x1eab65, kAllocMemory = 0x1eac53,
                   kDestruct = 0x1eae39, kDelete = 0x1eaf0f, kSetup = 0x1eaf33;

class HardwarePartTest : public DsoundHardwareFixture {
protected:
    std::vector<std::string> steps;
    uint32_t codec_result = 0;

    void SetUp() override {
        DsoundHardwareFixture::SetUp();
        KernelSlot(0x229568, 3);
        auto step = [this](const char* name, uint32_t result) {
            return Stdcall(0, [this, name, result](GuestContext* c, const std::vector<uint32_t>&) {
                steps.push_back(name + (" " + std::to_string(c->ecx)));
                return result;
            });
        };
        Fake(0x1ec499, step("codec_stop", 0));
        Fake(0x1ebda8, step("codec_register", 0));
        Fake(0x1e66aa, step("processor_start", 0));
        Fake(0x1ea7b8, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back("setup_codec " + std::to_string(c->ecx));
                 return codec_result;
             }));
        Fake(0x1ec156, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0xFFFFFFFFu);
                 steps.push_back("channel_run " + std::to_string(c->ecx));
                 return 0u;
             }));
        WriteWords(0x1edfc8, {0x6000, 0xA000});
        // A restart suspends the running processor, whose notifier answers at once.
        Fake(0x1e7242, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(0x1e8918, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    }
    std::string Step(const char* name, uint32_t ecx) { return name + (" " + std::to_string(ecx)); }
    // A counted object whose add-reference and release slots count.
    uint32_t references = 1;
    uint32_t MakeListenerState() {
        const uint32_t state = AllocData(16), table = AllocData(12);
        WriteWords(state, {table, 1, 0x10001});
        WriteGuestU32(table + 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return ++references; })));
        WriteGuestU32(table + 8, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return --references; })));
        return state;
    }
};

TEST_F(HardwarePartTest, PhysicalRunsAndPieces) {
    const uint32_t base = 0x00340000, out = AllocData(8);
    struct Row {
        bool adjacent;
        uint32_t start, length, run;
    };
    for (const Row& r : {Row{true, 0xFF0, 0x30, 0x30}, Row{false, 0xFF0, 0x30, 0x10}, Row{true, 0, 0x3000, 0x3000},
                         Row{true, 0x800, 0x400, 0x400}, Row{false, 0, 0x3000, 0x1000}}) {
        physical_pages.clear();
        if (!r.adjacent) physical_pages[base + 0x1000] = 0x0777F000;
        WriteWords(out, {0xEEEE, 0xEEEE});
        EXPECT_EQ(CallStdcall(kPhysRun, {base + r.start, r.length, out, out + 4}), Physical(base + r.start));
        EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{r.start & 0xFFF, r.run})) << std::hex << r.start;
    }
    EXPECT_EQ(CallStdcall(kPhysRun, {base + 0x10, 0x5000, 0, 0}), Physical(base + 0x10));  // no outputs

    // Pieces end at page ends; a count below the rest of the page is taken whole.
    physical_pages.clear();
    const uint32_t state = AllocData(12);
    WriteWords(state, {base + 0xF00, 0x250, 0xEEEE});
    EXPECT_EQ(CallStdcall(kNextPiece, {state, state + 4, state + 8}), Physical(base + 0xF00));
    EXPECT_EQ(ReadWords(state, 3), (std::vector<uint32_t>{base + 0x1000, 0x150, 0x100}));
    EXPECT_EQ(CallStdcall(kNextPiece, {state, state + 4, 0}), Physical(base + 0x1000));
    EXPECT_EQ(ReadWords(state, 3), (std::vector<uint32_t>{base + 0x1150, 0, 0x100}));
}

TEST_F(HardwarePartTest, BlocksOfTheDescriptorTable) {
    EXPECT_EQ(CallCdecl(kAllocMemory), 0u);
    const uint32_t sizes[14] = {0x2000, 0x10000, 4,     0x8000, 0x4020, 0x4000, 0x10000,
                                0x2000, 0x2000,  0x10,  128,    0x1000, 0xC000, 0x1060};
    const uint32_t alignments[14] = {0x1000, 0x1000, 0x1000, 0x8000, 0x4000, 0x4000, 0x4000,
                                     0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000};
    const auto calls = CallsTo(0x229458);
    ASSERT_EQ(calls.size(), 14u);
    for (uint32_t k = 0; k < 14; ++k) {
        EXPECT_EQ(calls[k].args, (std::vector<uint32_t>{sizes[k], 0, 0xFFFFFFFF, alignments[k], 4})) << k;
        const std::vector<uint32_t> d = Descriptor(k);
        EXPECT_EQ(d[1], Physical(d[0])) << k;
        EXPECT_EQ(d[2], sizes[k]) << k;
        EXPECT_EQ(ReadGuestU8(d[0] + sizes[k] - 1), 0u);  // zero-filled
    }
    EXPECT_EQ(Descriptor(14), (std::vector<uint32_t>{0, 0, 0}));
    // Region sizes off a page: the page table keeps whole 8-byte entries.
    WriteWords(0x1edfc8, {0x6000, 0xA400});
    EXPECT_EQ(CallCdecl(kAllocMemory), 0u);
    EXPECT_EQ(CallsTo(0x229458)[14 + 1].args[0], 0x10400u);
    EXPECT_EQ(CallsTo(0x229458)[14 + 10].args[0], 128u);
}

TEST_F(HardwarePartTest, FailedBlockKeepsTheEarlierOnesUntilDestruction) {
    contiguous_fail_at = 4;
    EXPECT_EQ(CallCdecl(kAllocMemory), 0x8007000Eu);
    EXPECT_EQ(CallsTo(0x229458).size(), 5u);
    std::vector<uint32_t> kept;
    for (uint32_t k = 0; k < 4; ++k) kept.push_back(Descriptor(k)[0]);
    for (uint32_t va : kept) EXPECT_TRUE(block_sizes.count(va));
    EXPECT_EQ(Descriptor(4), (std::vector<uint32_t>{0, 0, 0}));
    const uint32_t total = ReadGuestU32(kContiguousTotal);

    const uint32_t part = HardwarePart();
    WriteGuestU32(part + 4, MakeListenerState());
    WriteWords(kDescriptors + 12 * 16, {0, 0x5A5A0004, 0x5A5A0008});  // the words past the table
    CallThiscall(kDestruct, part);
    EXPECT_EQ(ReadWords(kDescriptors + 12 * 16, 3), (std::vector<uint32_t>{0, 0x5A5A0004, 0x5A5A0008}));
    for (uint32_t va : kept) EXPECT_FALSE(block_sizes.count(va));
    EXPECT_EQ(CallsTo(0x229464).size(), 4u);
    EXPECT_LT(ReadGuestU32(kContiguousTotal), total);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(Descriptor(k), (std::vector<uint32_t>{0, 0, 0})) << k;
}

TEST_F(HardwarePartTest, SetupOrderAndFailures) {
    const uint32_t part = HardwarePart(), channels = part + 16;
    WriteGuestU32(part + 4, MakeListenerState());
    WriteWords(channels, {0xC0, 0xC1});
    WriteGuestU32(0xFE820010, 0x20);
    const uint32_t bins = AllocData(32);
    WriteGuestU32(0x1ed9dc, bins);
    EXPECT_EQ(CallThiscall(kSetup, part), 0u);
    EXPECT_EQ(steps, (std::vector<std::string>{Step("codec_stop", part + 16), Step("setup_codec", part),
                                               Step("processor_start", part), Step("channel_run", 0xC1),
                                               Step("channel_run", 0xC0)}));
    // Blocks came before the registers that name them; mode 1 of 0xFE802000 came last.
    EXPECT_EQ(ReadGuestU32(0xFE80202C), Descriptor(3)[1]);
    EXPECT_EQ(ReadGuestU32(Descriptor(3)[0] + 128 * 7 + 124), 7u);
    EXPECT_EQ(ReadGuestU32(0xFE802000), 0x0Fu);
    EXPECT_EQ(ReadGuestU32(0xFE801100), 0x100Fu);

    // A failing codec set-up is returned before the start; a failing block before the codec.
    steps.clear();
    codec_result = 0x80004005;
    EXPECT_EQ(CallThiscall(kSetup, part), 0x80004005u);
    EXPECT_EQ(steps, (std::vector<std::string>{Step("codec_stop", part + 16), Step("setup_codec", part)}));
    // The failed block clears only its virtual address: the earlier physical address and size stay.
    steps.clear();
    const std::vector<uint32_t> before = Descriptor(0);
    ASSERT_NE(before[0], 0u);
    contiguous_fail_at = contiguous_allocations;
    EXPECT_EQ(CallThiscall(kSetup, part), 0x8007000Eu);
    EXPECT_EQ(steps, (std::vector<std::string>{Step("codec_stop", part + 16)}));
    EXPECT_EQ(Descriptor(0), (std::vector<uint32_t>{0, before[1], before[2]}));
}

TEST_F(HardwarePartTest, ConstructAndDelete) {
    const uint32_t state = MakeListenerState();
    const uint32_t part = CallStdcall(0x1e5b42, {76, 1});
    EXPECT_EQ(CallThiscall(kConstruct, part, {state}), part);
    EXPECT_EQ(ReadWords(part, 2), (std::vector<uint32_t>{0x263A28, state}));
    EXPECT_EQ(references, 2u);
    EXPECT_EQ(steps, (std::vector<std::string>{Step("codec_register", part + 16)}));
    // Both memories and one block, as a set-up leaves them.
    const uint32_t pm = CallStdcall(0x1e5b42, {60, 1}), om = CallStdcall(0x1e5b42, {12, 1});
    CallThiscall(0x1e61a0, pm);
    CallThiscall(0x1ec6a1, om);
    WriteWords(part + 8, {pm, om});
    ASSERT_EQ(CallStdcall(0x1eaa5d, {0x1ee810 + 12 * 14, 0x2000, 0x4000, 4}), 0u);
    const uint32_t block = Descriptor(14)[0];
    WriteGuestU32(0x1ee6f8, part + 16);
    WriteGuestU32(part, 0x2639C4);
    steps.clear();

    EXPECT_EQ(CallThiscall(kDelete, part, {1}), part);
    EXPECT_EQ(steps, (std::vector<std::string>{Step("codec_stop", part + 16)}));
    for (uint32_t b : {part, pm, om, block}) EXPECT_FALSE(block_sizes.count(b)) << std::hex << b;
    EXPECT_EQ(references, 1u);
    EXPECT_EQ(ReadWords(part, 4), (std::vector<uint32_t>{0x263A28, 0, 0, 0}));
    EXPECT_EQ(Descriptor(14), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(0x1ee6f8), 0u);

    // Without the flag the object stays.
    const uint32_t other = CallStdcall(0x1e5b42, {76, 1});
    CallThiscall(kConstruct, other, {state});
    EXPECT_EQ(CallThiscall(kDelete, other, {0}), other);
    EXPECT_TRUE(block_sizes.count(other));
}

}  // namespace TW_TEST_FILE_ID
