// Register programming against the plain-memory processor window: the mode and bit
// routines, the bring-up values, the voice memory, both units' set-up over the real
// processor and output memories, suspend and stop. The awaited free space is preset.
#include "hardware_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kEnableInterrupts = 0x1ea87e, kSet1510 = 0x1ea8b5, kSet1100 = 0x1ea8ec, kSet2000 = 0x1ea947,
                   kBlock2000 = 0x1eaaa3, kRegsInit = 0x1eab88, kVoiceMemory = 0x1ea440, kSetupUnitA = 0x1ea511,
                   kSetup = 0x1ea635, kSuspend = 0x1ead2a, kStop = 0x1eae8f;
// The window is plain memory, so nothing raises this word while a routine waits on it; a test has
// to store enough before the call.
constexpr uint32_t kFreeSpace = 0xFE820010;

// Routines that reach outside the register window are replaced by fakes that record the object
// passed in ecx, so a test can check which calls were made and how often.
class RegistersTest : public DsoundHardwareFixture {
protected:
    std::vector<uint32_t> codec_stops, marks, signalled_calls;
    // The fake logs a call before it compares, so with 3 the first three calls return 0 and the
    // fourth returns 1. The default is out of reach, so the event stays unsignalled.
    uint32_t signalled_after = 0xFFFFFFFF;  // calls of the notifier test before it reports the event

    void SetUp() override {
        DsoundHardwareFixture::SetUp();
        KernelSlot(0x229568, 3);
        Fake(0x1ec499, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 codec_stops.push_back(c->ecx);
                 return 0u;
             }));
        // The object must already hold the table address from 0x1ee840 and the index 1 when it is
        // armed; the check sits in the fake because the object may be gone once the routine
        // returns.
        Fake(0x1e7242, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(ReadWords(c->ecx, 2), (std::vector<uint32_t>{ReadGuestU32(0x1ee840), 1}));
                 marks.push_back(c->ecx);
                 return 0u;
             }));
        Fake(0x1e8918, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 signalled_calls.push_back(c->ecx);
                 return signalled_calls.size() > signalled_after ? 1u : 0u;
             }));
        // Default for tests that do not care about the wait; those that store 8 or 4 instead try
        // it with less room.
        WriteGuestU32(kFreeSpace, 0x20);
    }
    // A hardware part with its listener state (configuration word c) and, when asked, a
    // processor memory whose kind-1 allocator has 8 entries, 4 free.
    uint32_t MakePart(uint32_t c, bool with_memory) {
        // The part at +8 of a processor object (bit 3 of the address set), which the device
        // takes from pool memory it asks zeroed.
        const uint32_t listener = AllocData(16), part = AllocZeroedData(84) + 8;
        WriteGuestU32(listener + 8, c);
        WriteGuestU32(part + 4, listener);
        if (with_memory) {
            const uint32_t table = AllocData(64), allocator = AllocData(36), memory = AllocData(64);
            // 64 bytes of table make 8 entries of 8 bytes, matching the allocator's entry count
            // below.
            WriteWords(0x1ee8ac, {table, 0x7000000, 64});
            // With 8 entries and 4 free, the next one handed out is 8 - 4 = 4. The second unit's
            // set-up needs exactly four pages, so it uses entries 4 to 7 and leaves none.
            WriteWords(allocator, {8, 4, 1, 0x1ee8ac, 0x1ee8a0});
            WriteGuestU32(memory + 8, allocator);
            WriteGuestU32(part + 8, memory);
        }
        return part;
    }
};

TEST_F(RegistersTest, ModeAndBitRoutinesChangeOnlyTheirBitsInsideAScope) {
    struct Row {
        uint32_t routine, reg, arg, before, after;
    };
    // The before values carry bits on both sides of the field, so a routine that writes the whole
    // register fails. For 0xFE801100, mode 1 clears bits 5-7 (0xFF to 0x1F) and mode 2 sets 0x1007
    // (0x20 to 0x1027). For 0xFE802000, modes 0 to 3 are stored in bits 3-4, so mode 2 turns 0x0F
    // into 0x17, while 4 and 5 set and clear the low three bits. Modes outside the known ones
    // change nothing, and any nonzero argument counts as on, such as 0x100.
    const Row rows[] = {
        {kSet1100, 0xFE801100, 0, 0x1FF, 0x19F},   {kSet1100, 0xFE801100, 1, 0xFF, 0x1F},
        {kSet1100, 0xFE801100, 2, 0x20, 0x1027},   {kSet1100, 0xFE801100, 3, 0x1FFF, 0xFF8},
        {kSet1100, 0xFE801100, 4, 0x1234, 0x1234}, {kSet1100, 0xFE801100, 7, 0x1FF, 0x1FF},
        {kSet2000, 0xFE802000, 0, 0x1F, 0x07},     {kSet2000, 0xFE802000, 1, 0x1F, 0x0F},
        {kSet2000, 0xFE802000, 2, 0x0F, 0x17},     {kSet2000, 0xFE802000, 3, 0x100, 0x118},
        {kSet2000, 0xFE802000, 4, 0x18, 0x1F},     {kSet2000, 0xFE802000, 5, 0xFF, 0xF8},
        {kSet2000, 0xFE802000, 6, 0xFF, 0xFF},     {kEnableInterrupts, 0xFE801004, 0x100, 0xAFA, 0xAFB},
        {kEnableInterrupts, 0xFE801004, 0, 0xFFF, 0xFFE}, {kSet1510, 0xFE801510, 1, 0x80, 0x81},
        {kSet1510, 0xFE801510, 0, 0x81, 0x80},
    };
    for (const Row& r : rows) {
        WriteGuestU32(r.reg, r.before);
        irql_calls.clear();
        CallStdcall(r.routine, {r.arg});
        EXPECT_EQ(ReadGuestU32(r.reg), r.after) << std::hex << r.routine << " " << r.arg;
        // One raise to level 2 and one return to 0 are expected for every row, including those
        // whose mode leaves the register unchanged.
        EXPECT_EQ(irql_calls, (std::vector<std::pair<char, uint32_t>>{{'R', 2}, {'L', 0}}));
    }
}

TEST_F(RegistersTest, BringUpValuesInOrder) {
    WriteGuestU8(0x1ee8d0, 0xFE);  // guard bit clear: V becomes 2048 whatever the image holds
    // A value other than 2048, so the test can tell a fresh V from a leftover one.
    WriteGuestU32(0x1edfd0, 0x1234);
    WriteGuestU32(0xFE801510, 0xFF);
    // The filler makes a register that should be written with 0 differ from one that was skipped.
    for (uint32_t reg = 0xFE801104; reg <= 0xFE801158; reg += 4) WriteGuestU32(reg, 0xEEEEEEEE);
    CallCdecl(kRegsInit);
    // Registers that later steps change show the order: 0x88 then modes 1 and 2; 0 then mode 4.
    EXPECT_EQ(ReadGuestU32(0xFE801100), 0x100Fu);
    // Mode 4 sets only the low three bits, so bits 3-4 stay 0 and the unit has no run mode yet.
    EXPECT_EQ(ReadGuestU32(0xFE802000), 0x07u);
    // Only bit 0 is cleared; the preset 0xFF shows that the other bits survive.
    EXPECT_EQ(ReadGuestU32(0xFE801510), 0xFEu);
    // Bit 0 is the one the enable routine sets, so bring-up leaves interrupts off.
    EXPECT_EQ(ReadGuestU32(0xFE801004), 0xAFAu);
    EXPECT_EQ(ReadWords(0xFE801500, 4), (std::vector<uint32_t>{0, 0x8000, 0x800040, 0}));
    // The first five words come from V = 2048: V, 0, V, V / 2 = 1024 and V - 1 = 2047.
    EXPECT_EQ(ReadWords(0xFE802008, 9), (std::vector<uint32_t>{2048, 0, 2048, 1024, 2047, 0, 1536, 256, 256}));
    const std::pair<uint32_t, uint32_t> values[] = {
        {0xFE801104, 0xFF}, {0xFE801108, 0x3F},       {0xFE80111C, 0x7F}, {0xFE801124, 0x1FFF},
        {0xFE801138, 0x7FF}, {0xFE801158, 0x20},      {0xFE80112C, 0},    {0xFE801130, 0x8000000},
        {0xFE801140, 0},    {0xFE801144, 0x8000000}, {0xFE801150, 0},    {0xFE801154, 0x8000000}};
    for (auto [reg, value] : values) EXPECT_EQ(ReadGuestU32(reg), value) << std::hex << reg;
    EXPECT_EQ(ReadGuestU32(0xFE80403C), 0x3800u);
    // Setting the guard bit must keep the other seven bits: 0xFE becomes 0xFF.
    EXPECT_EQ(ReadGuestU8(0x1ee8d0), 0xFFu);
    // Later calls reuse V.
    WriteGuestU32(0x1edfd0, 0x777);
    // The guard bit is now set, so 0x777 is taken as it stands; its half rounds down, 1911 / 2 =
    // 955 = 0x3BB.
    CallCdecl(kBlock2000);
    EXPECT_EQ(ReadWords(0xFE802008, 5), (std::vector<uint32_t>{0x777, 0, 0x777, 0x3BB, 0x776}));
}

TEST_F(RegistersTest, VoiceMemoryLinksAndBlockAddresses) {
    // 0x8000 bytes are 256 voices of 128 bytes, so voice 255 is the last one and its link ends the
    // block.
    const uint32_t voices = AllocData(0x8000);
    std::memset(GuestPtr(voices), 0xEE, 0x8000);
    SetDescriptor(3, voices, 0x8000);
    // Each descriptor gets an address that contains its number, such as 0x450000 for 5, so a
    // mixed-up register shows in the failure.
    for (uint32_t k : {4u, 5u, 6u, 7u, 8u, 11u}) SetDescriptor(k, 0x00400000 + 0x10000 * k, 0x1000);
    const uint32_t bins = AllocData(32);
    WriteWords(bins, {0x21, 0xAAAA, 0x03, 0xBBBB, 0x1F, 0xCCCC, 0x45, 0xDDDD});
    WriteGuestU32(0x1ed9dc, bins);
    CallCdecl(kVoiceMemory);
    for (uint32_t n : {0u, 1u, 255u}) {
        // Every voice starts out linked to itself, which other code here reads as having no
        // successor; the word before the link must keep its filler.
        EXPECT_EQ(ReadGuestU32(voices + 128 * n + 124), n);
        EXPECT_EQ(ReadGuestU32(voices + 128 * n + 120), 0xEEEEEEEEu);
    }
    EXPECT_EQ(ReadGuestU32(0xFE80202C), Physical(voices));
    EXPECT_EQ(ReadWords(0xFE802030, 4), (std::vector<uint32_t>{Physical(0x450000), Physical(0x460000),
                                                                 Physical(0x470000), Physical(0x480000)}));
    EXPECT_EQ(ReadGuestU32(0xFE80115C), Physical(0x440000));
    EXPECT_EQ(ReadWords(0xFE8202A0, 5), (std::vector<uint32_t>{0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF}));
    EXPECT_EQ(ReadWords(0xFE820804, 2), (std::vector<uint32_t>{0x7FF, Physical(0x4B0000)}));
    // Each byte is the first word of one 8-byte entry cut to its low five bits, lowest byte first:
    // 0x21 gives 01, 0x03 gives 03, 0x1F gives 1F and 0x45 gives 05. The second words are ignored.
    EXPECT_EQ(ReadGuestU32(0xFE8202C0), 0x051F0301u);
}

TEST_F(RegistersTest, FirstUnitPagesProcessorMemoryAndStart) {
    WriteGuestU32(kFreeSpace, 8);
    SetDescriptor(0, 0x00500000, 0x2000);
    const uint32_t table = AllocData(16);
    SetDescriptor(9, table, 0x10);
    // The main memory and its page table for the processor memory's set-up.
    const uint32_t memory = (AllocData(0x5000) + 0xFFF) & ~0xFFFu, main_table = AllocData(520 * 8);
    WriteWords(0x1ee8a0, {memory, Physical(memory), 0x4000});
    WriteWords(0x1ee8ac, {main_table, Physical(main_table), 520 * 8});
    // 7 is odd, so any 256 bytes in a row hold each value once and a copy shifted by less than 256
    // bytes cannot match.
    for (uint32_t i = 0; i < 1484; ++i) WriteGuestU8(0x1ee128 + i, static_cast<uint8_t>(7 * i + 3));  // the built-in program
    // Three different values, so the later comparison of each register with the one 8 bytes on
    // proves that each was copied from its own partner.
    WriteWords(0xFE803034, {0x34});
    WriteWords(0xFE803044, {0x44});
    WriteWords(0xFE803054, {0x54});
    const uint32_t part = MakePart(0, false);
    CallThiscall(kSetupUnitA, part);
    EXPECT_EQ(ReadGuestU32(0xFE802044), Physical(table));
    EXPECT_EQ(ReadWords(0xFE83FF00, 2), (std::vector<uint32_t>{0, 0}));
    // The last valid entry, not the count: 0x2000 bytes are two pages, so the index is 1.
    EXPECT_EQ(ReadGuestU32(0xFE8020D8), 1u);
    EXPECT_EQ(ReadGuestU32(0xFE801148), 1u);
    EXPECT_EQ(ReadWords(table, 4), (std::vector<uint32_t>{Physical(0x500000), 0, Physical(0x501000), 0}));
    // Plain memory keeps only the last write, so what can be seen is the second page, entry 1.
    EXPECT_EQ(ReadWords(0xFE821800, 3), (std::vector<uint32_t>{1, 0, Physical(0x501000)}));
    EXPECT_EQ(ReadWords(0xFE821000, 2), (std::vector<uint32_t>{0, 0x2000}));
    EXPECT_EQ(ReadWords(0xFE803024, 3), (std::vector<uint32_t>{0, 0x2000, 0}));
    for (uint32_t reg : {0xFE803024u, 0xFE803034u, 0xFE803044u, 0xFE803054u})
        EXPECT_EQ(ReadGuestU32(reg + 8), ReadGuestU32(reg)) << std::hex << reg;
    // Clearing bit 3 turns the part's address back into the start of its processor object; bit 0
    // is then set on top.
    EXPECT_EQ(ReadGuestU32(0xFE83FF10), (part & ~8u) | 1);
    EXPECT_EQ(ReadGuestU32(0xFE83FF14), 0xFFu);
    EXPECT_EQ(ReadGuestU32(0xFE83FFFC), 3u);
    const uint32_t pm = ReadGuestU32(part + 8);
    ASSERT_NE(pm, 0u);
    EXPECT_EQ(ReadGuestBytes(memory, 1484), ReadGuestBytes(0x1ee128, 1484));  // the processor memory's set-up ran
    // A restart keeps the processor memory.
    const uint32_t allocations = pool_allocations;
    CallThiscall(kSetupUnitA, part);
    EXPECT_EQ(ReadGuestU32(part + 8), pm);
    EXPECT_EQ(pool_allocations, allocations);
}

TEST_F(RegistersTest, SecondUnitRegionsOutputMemoryAndConfiguration) {
    SetDescriptor(1, 0x00600000, 0x8800);
    SetDescriptor(11, 0x00700000, 0x1000);
    const uint32_t table = AllocData(0x100);
    SetDescriptor(10, table, 0x40);
    // The two region sizes, 0x8000 and 0x800, add up to the 0x8800 bytes of descriptor 1.
    WriteWords(0x1edfc8, {0x8000, 0x800});
    struct Case {
        uint32_t config, word12;  // 0xEEEE: the parameter block is not touched
    };
    // Configuration 1 yields 1 and 0 yields 2. Setting 0x10000 leaves the block alone, unless the
    // top bit is set too, as in 0x80010000, which yields 2 again.
    for (const Case& c : {Case{1, 1}, Case{0, 2}, Case{0x10002, 0xEEEE}, Case{0x10000, 0xEEEE}, Case{0x80010000, 2}}) {
        const uint32_t part = MakePart(c.config, true);
        // Refilled for every case, so values written by the case before cannot pass for this
        // one's.
        for (uint32_t a = 0x49ED98; a < 0x49EDF8; a += 4) WriteGuestU32(a, 0xEEEE);
        std::memset(GuestPtr(table), 0xCC, 0x100);
        CallThiscall(kSetup, part);
        const uint32_t output = ReadGuestU32(part + 12);
        ASSERT_NE(output, 0u);
        const uint32_t params = ReadGuestU32(output + 8), x = Descriptor(14)[0];
        EXPECT_EQ(ReadWords(params + 4, 3), c.word12 == 0xEEEE ? (std::vector<uint32_t>{0xEEEE, 0xEEEE, 0xEEEE})
                                                                : (std::vector<uint32_t>{0, 0, c.word12}))
            << std::hex << c.config;
        EXPECT_EQ(ReadWords(x + 0x400 + 4 * 16, 4), (std::vector<uint32_t>{0, 0x800, 1, 0x1000}));
        // The output memory's three pages took entries 4-6 of the main table, descriptor 11's page 7.
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(part + 8) + 4), 7u << 12);
        // Entry 7 lies at byte 7 * 8 = 56 of the table, and its page begins at 7 << 12 = 0x7000.
        EXPECT_EQ(ReadGuestU32(ReadWords(0x1ee8ac, 1)[0] + 56), Physical(0x700000));
    }
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(ReadWords(table + 8 * j, 2), (std::vector<uint32_t>{Physical(0x600000 + 4096 * j), 0}));
    // The eight whole pages of the first region fill 64 bytes; the 0x800 bytes of the second are
    // less than a page and get no entry.
    EXPECT_EQ(ReadGuestU32(table + 64), 0xCCCCCCCCu);
    EXPECT_EQ(ReadWords(0xFE804024, 6), (std::vector<uint32_t>{0, 0x8000, 0, 0, 0x8000, 0x8800}));
    EXPECT_EQ(ReadGuestU32(0xFE80204C), Physical(table));
    EXPECT_EQ(ReadGuestU32(0xFE8020E0), 7u);
    EXPECT_EQ(ReadWords(0xFE85FF10, 2), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(0xFE85FFFC), 3u);

    // A small first region maps nothing and does not move the second; a restart keeps the
    // output memory and leaves its header alone.
    WriteWords(0x1edfc8, {0x800, 0x3000});
    std::memset(GuestPtr(table), 0xCC, 0x100);
    const uint32_t part = MakePart(1, true);
    CallThiscall(kSetup, part);
    const uint32_t output = ReadGuestU32(part + 12), x = Descriptor(14)[0];
    // A mark over the header word that set-up fills with 0x800; a second set-up that rewrote the
    // header would wipe it out.
    WriteGuestU32(x + 0x400 + 4 * 17, 0x5A5A);
    CallThiscall(kSetup, part);
    EXPECT_EQ(ReadGuestU32(part + 12), output);
    EXPECT_EQ(ReadGuestU32(x + 0x400 + 4 * 17), 0x5A5Au);
    // 0x800 is less than one page, so the second region begins at 0 and its 0x3000 bytes take the
    // first three entries.
    EXPECT_EQ(ReadWords(0xFE804024, 6), (std::vector<uint32_t>{0, 0x800, 0, 0, 0, 0x3000}));
    EXPECT_EQ(ReadWords(table, 6), (std::vector<uint32_t>{Physical(0x600000), 0, Physical(0x601000), 0,
                                                            Physical(0x602000), 0}));
    EXPECT_EQ(ReadGuestU32(table + 24), 0xCCCCCCCCu);
}

TEST_F(RegistersTest, WithoutPoolMemoryBothUnitsStillStart) {
    WriteGuestU32(kFreeSpace, 8);
    SetDescriptor(0, 0x00500000, 0x2000);
    SetDescriptor(9, AllocData(16), 0x10);
    SetDescriptor(1, 0x00600000, 0x2000);
    SetDescriptor(10, AllocData(16), 0x10);
    WriteWords(0x1edfc8, {0x1000, 0x1000});
    fail_pool = true;
    const uint32_t part = MakePart(1, false);
    CallThiscall(kSetupUnitA, part);
    EXPECT_EQ(ReadGuestU32(part + 8), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE83FFFC), 3u);
    // The second unit has to cope with a part whose processor memory is null, since the first
    // set-up could not create it.
    CallThiscall(kSetup, part);
    EXPECT_EQ(ReadGuestU32(part + 12), 0u);
    EXPECT_EQ(ReadWords(0xFE804024, 6), (std::vector<uint32_t>{0, 0x1000, 0, 0, 0x1000, 0x2000}));
    EXPECT_EQ(ReadWords(0xFE85FF10, 2), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(0xFE85FFFC), 3u);
    // One attempt per unit: failed requests are counted too, and neither set-up tries again.
    EXPECT_EQ(pool_allocations, 2u);
}

TEST_F(RegistersTest, SuspendAndResume) {
    WriteGuestU32(kFreeSpace, 4);
    WriteGuestU32(0xFE82010C, 0xAAAA);
    EXPECT_EQ(CallStdcall(kSuspend, {0}), 0u);
    // Argument 0 resumes by writing 1 here, while a suspend writes 0.
    EXPECT_EQ(ReadGuestU32(0xFE82010C), 1u);

    // Bits 5-7 of 0xFE801100, or no mode bit of 0xFE802000: nothing to suspend.
    for (auto [r1100, r2000] : {std::pair{0x20u, 0x08u}, std::pair{0x80u, 0x18u}, std::pair{0x1Fu, 0x07u}}) {
        WriteGuestU32(0xFE801100, r1100);
        WriteGuestU32(0xFE802000, r2000);
        // The marker must survive: when there is nothing to suspend, the routine returns 0 before
        // touching this register.
        WriteGuestU32(0xFE82010C, 0xAAAA);
        EXPECT_EQ(CallStdcall(kSuspend, {1}), 0u);
        EXPECT_EQ(ReadGuestU32(0xFE82010C), 0xAAAAu);
    }
    WriteGuestU32(0xFE801100, 0x1F);
    WriteGuestU32(0xFE802000, 0x10);
    WriteGuestU32(0x1ee840, 0);
    irql_calls.clear();
    EXPECT_EQ(CallStdcall(kSuspend, {1}), 1u);
    EXPECT_EQ(ReadGuestU32(0xFE82010C), 0u);
    // Without a notifier table there is no event to ask for, so the routine waits one fixed time
    // instead.
    EXPECT_EQ(stalls, (std::vector<uint32_t>{667}));
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(irql_calls, (std::vector<std::pair<char, uint32_t>>{{'R', 2}, {'L', 0}}));

    // With a notifier table: armed, asked, waited 1 µs per miss, armed again.
    WriteGuestU32(0x1ee840, 0x00ABC000);
    stalls.clear();
    signalled_after = 3;
    EXPECT_EQ(CallStdcall(kSuspend, {1}), 1u);
    EXPECT_EQ(ReadGuestU32(0xFE820104), 2u);
    EXPECT_EQ(stalls, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(signalled_calls.size(), 4u);
    // Armed once before the wait and once after it, whatever the number of misses.
    EXPECT_EQ(marks.size(), 2u);
    // Never signalled: 668 tries.
    stalls.clear();
    signalled_calls.clear();
    signalled_after = 0xFFFFFFFF;
    // Running out of tries is not reported: the result is 1, as when the event arrives.
    EXPECT_EQ(CallStdcall(kSuspend, {1}), 1u);
    EXPECT_EQ(stalls.size(), 668u);
    EXPECT_EQ(signalled_calls.size(), 668u);
}

TEST_F(RegistersTest, StopHoldsBothUnits) {
    const uint32_t part = MakePart(0, false);
    WriteGuestU32(0xFE801100, 0x1F);  // running: the suspend, before the modes change, stops it
    WriteGuestU32(0xFE802000, 0x1F);
    WriteGuestU32(0x1ee840, 0);
    WriteGuestU32(0xFE801004, 0xFFF);
    WriteGuestU32(0xFE801510, 0);
    WriteGuestU32(0xFE83FFFC, 3);
    WriteGuestU32(0xFE85FFFC, 3);
    WriteGuestU32(0xFE82010C, 0xAAAA);
    CallThiscall(kStop, part);
    EXPECT_EQ(codec_stops, (std::vector<uint32_t>{part + 16}));
    // The suspend does nothing once bit 7 of 0xFE801100 is set, and mode 0 sets it. This 0 and the
    // stall below therefore prove that the suspend came first.
    EXPECT_EQ(ReadGuestU32(0xFE82010C), 0u);
    EXPECT_EQ(stalls, (std::vector<uint32_t>{667}));
    // Mode 0 puts 4 in bits 5-7 and keeps the rest: 0x1F becomes 0x9F.
    EXPECT_EQ(ReadGuestU32(0xFE801100), 0x9Fu);
    EXPECT_EQ(ReadGuestU32(0xFE802000), 0x07u);
    EXPECT_EQ(ReadGuestU32(0xFE801004), 0xFFEu);
    EXPECT_EQ(ReadGuestU32(0xFE801510), 1u);
    EXPECT_EQ(ReadWords(0xFE802054, 9), std::vector<uint32_t>(9, 0xFFFF));
    EXPECT_EQ(ReadGuestU32(0xFE83FFFC), 0u);
    // The units are held with different values: the first goes from 3 to 0, the second from 3 to
    // 1.
    EXPECT_EQ(ReadGuestU32(0xFE85FFFC), 1u);
}

}  // namespace TW_TEST_FILE_ID
