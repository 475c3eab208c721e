// Internal buffers: construction, preparation and sample mapping through a fake memory
// manager, the hardware address word, release and the deferred commands.
#include "voice_objects_fixture.h"

namespace {

// Drives an internal buffer that lives in guest memory through its construction, preparation,
// release and deletion. The state word at offset 144 records what the buffer holds: bit 1 for its
// slots and bit 0x40 for mapped data. Preparing takes slots first and then maps the data, and
// releasing gives both back. The fixture stands in for the voice and processor calls and logs
// them, so the tests can check their order as well as the memory they leave.
constexpr uint32_t kConstruct = 0x1e8c58, kInit = 0x1e9077, kMapNow = 0x1e909b, kPrepare = 0x1e8ed2,
                   kMapData = 0x1e8cdd, kSetHwAddress = 0x1e89a0, kReleaseHw = 0x1e8cb1, kReleaseData = 0x1e8ea1,
                   kSchedule = 0x1e8951, kCancel = 0x1e8983, kRunCommand = 0x1e93df, kDelete = 0x1e9053;

class InternalBufferTest : public VoiceObjectsFixture {
protected:
    uint32_t self = 0, manager = 0, block = 0;
    uint32_t map_result_page = 9;
    bool fail_map = false;
    std::vector<std::vector<uint32_t>> maps, unmaps;

    void SetUp() override {
        VoiceObjectsFixture::SetUp();
        // The memory manager is embedded in the processor object, so the buffer reaches it at
        // processor + 664 and calls it through the table in its first word.
        manager = processor + 664;
        const uint32_t table = AllocData(24);
        block = AllocData(16);
        // Slot 20 maps and slot 12 unmaps. The manager arrives in ecx and is logged as the first
        // value, which shows that the call was made on the right object. The page number goes to
        // offset 8 of the block as 16 bits, where the hardware address calculation picks it up.
        WriteGuestU32(table + 20, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          maps.push_back({c->ecx, a[0], a[1]});
                          WriteGuestU16(block + 8, static_cast<uint16_t>(map_result_page));
                          return fail_map ? 0u : block;
                      })));
        WriteGuestU32(table + 12, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          unmaps.push_back({c->ecx, a[0]});
                          return 0u;
                      })));
        WriteGuestU32(manager, table);
        self = PoolObject(480);
        CallThiscall(kConstruct, self, {processor, settings});
    }
    // The three words are the data address, its size in bytes and the play start, in that order
    // from offset 316.
    void SetData(uint32_t flags, uint32_t address, uint32_t bytes, uint32_t play_start = 0) {
        WriteGuestU32(settings + 8, flags);
        WriteWords(settings + 316, {address, bytes, play_start});
    }
    // Requests are 40 bytes long. The five of them fill offsets 264 to 463, so the word at 464
    // already lies beyond the last one.
    uint32_t Request(uint32_t n) { return self + 264 + 40 * n; }
};

TEST_F(InternalBufferTest, ConstructionLinksFiveRequestsAndHoldsTheSettings) {
    EXPECT_EQ(ReadGuestU32(self), 0x2639f0u);
    EXPECT_EQ(ReadGuestU32(self + 256), settings);
    EXPECT_EQ(settings_refs, 1u);
    const uint32_t flags[5] = {5, 1, 0, 0, 0};
    for (uint32_t n = 0; n < 5; ++n) {
        // Both link words point at the request itself, which marks it as not being in any list.
        // Words 24 and 28 hold the owning buffer and the request's number.
        EXPECT_EQ(ReadWords(Request(n), 2), (std::vector<uint32_t>{Request(n), Request(n)}));
        EXPECT_EQ(ReadGuestU32(Request(n) + 8), flags[n]);
        EXPECT_EQ(ReadWords(Request(n) + 24, 2), (std::vector<uint32_t>{self, n}));
    }
    ASSERT_EQ(Calls("ivoice_construct").size(), 1u);
    EXPECT_EQ(Calls("ivoice_construct")[0].args, (std::vector<uint32_t>{processor, settings}));
}

TEST_F(InternalBufferTest, PreparingWithoutDataTakesSlotsAndMapsNothing) {
    // Either a zero address or a zero size counts as no data; the two pairs test one at a time.
    for (auto [address, bytes] : {std::pair{0u, 0x800u}, std::pair{0x00123456u, 0u}}) {
        // Clearing the state word makes the buffer look as if it held no slots, so the next
        // preparation allocates again.
        WriteGuestU32(self + 144, 0);
        SetData(0, address, bytes);
        EXPECT_EQ(CallThiscall(kPrepare, self), allocate_result);
        EXPECT_EQ(ReadGuestU32(self + 144), 1u);
    }
    EXPECT_TRUE(maps.empty());
    // A voice that mixes other voices maps nothing either, whatever its data.
    WriteGuestU32(self + 144, 0);
    SetData(0x2000, 0x00123456, 0x800);
    EXPECT_EQ(CallThiscall(kPrepare, self), allocate_result);
    EXPECT_TRUE(maps.empty());
    // A failed allocation is returned before anything else.
    WriteGuestU32(self + 144, 0);
    SetData(0, 0x00123456, 0x800);
    allocate_result = 0x88780032;
    EXPECT_EQ(CallThiscall(kPrepare, self), 0x88780032u);
    EXPECT_TRUE(maps.empty());
}

TEST_F(InternalBufferTest, MappingTwiceMapsOnceAndSetsTheHardwareAddress) {
    SetData(0, 0x00123456, 0x3000, 0x1000);
    EXPECT_EQ(CallThiscall(kPrepare, self), 0u);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], (std::vector<uint32_t>{manager, 0x00123456, 0x3000}));
    EXPECT_EQ(ReadGuestU32(self + 260), block);
    // 0x41 is bit 1 for the slots plus bit 0x40 for the mapping.
    EXPECT_EQ(ReadGuestU32(self + 144), 0x41u);
    EXPECT_EQ(ReadGuestU32(self + 476), 0x0000A456u);  // page 9 + 1, offset 0x456
    // The second request for a mapping succeeds without calling the manager, so one unmap is
    // enough to balance it.
    EXPECT_EQ(CallThiscall(kMapData, self), 0u);
    EXPECT_EQ(maps.size(), 1u);
}

TEST_F(InternalBufferTest, AFailedMappingLeavesTheBufferUnmappedWithItsSlots) {
    SetData(0, 0x00123456, 0x3000);
    fail_map = true;
    EXPECT_EQ(CallThiscall(kPrepare, self), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(self + 260), 0u);
    // The failure does not undo the allocation: bit 1 stays set and the slots are left for a later
    // hardware release to free.
    EXPECT_EQ(ReadGuestU32(self + 144), 1u);
    EXPECT_TRUE(unmaps.empty());
    EXPECT_TRUE(Calls("free_slots").empty());
    ASSERT_EQ(Calls("stop").size(), 1u);
    EXPECT_EQ(Calls("stop")[0].args, (std::vector<uint32_t>{0, 1}));
}

TEST_F(InternalBufferTest, HardwareAddressCarriesThePageOffsetIntoThePageNumber) {
    // The expected word is first page * 0x1000 + the low 12 bits of the data address + the offset.
    // In the second row 0x7F3000 + 0xFFF + 1 carries into page 0x7F4. The last row shows that the
    // 16-bit page is zero-extended, since 0xFFFF gives 0x0FFFF000.
    struct Case {
        uint32_t data, first_page, offset, expected;
    } cases[] = {
        {0x00123456, 9, 0x1000, 0x0000A456},
        {0x00123FFF, 0x7F3, 0x0001, 0x007F4000},
        {0x00123800, 2, 0x2A00, 0x00005200},
        {0x00123000, 0xFFFF, 0, 0x0FFFF000},
    };
    // The block is planted by hand, so the address routine can be tested without going through a
    // mapping.
    WriteGuestU32(self + 260, block);
    for (const Case& c : cases) {
        SetData(0, c.data, 0x10000);
        WriteGuestU16(block + 8, static_cast<uint16_t>(c.first_page));
        irql_calls.clear();
        CallThiscall(kSetHwAddress, self, {c.offset});
        EXPECT_EQ(ReadGuestU32(self + 476), c.expected) << std::hex << c.data << " " << c.offset;
        EXPECT_EQ(irql_calls.size(), 2u);  // raised and restored
    }
}

TEST_F(InternalBufferTest, AnInputBinBufferUsesItsBinBufferOnTheFixedPage) {
    WriteGuestU32(0x1ee894, 0x00345670);
    WriteGuestU32(settings + 8, 0x80000);
    WriteGuestU32(settings + 324, 0x40);
    WriteGuestU32(settings + 340, 13);
    std::vector<uint32_t> set_data;
    // The fake stores the address and size in the settings as well as logging them, because the
    // hardware address is worked out afterwards from the address found there.
    Fake(0x1e4b1b, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             set_data = {c->ecx, a[0], a[1]};
             WriteWords(c->ecx + 316, {a[0], a[1]});
             return 0u;
         }));
    EXPECT_EQ(CallThiscall(kPrepare, self), allocate_result);
    EXPECT_EQ(set_data, (std::vector<uint32_t>{settings, 0x00345670 + 256, 128}));
    // The bin buffer is at 0x345770, so its low 12 bits are 0x770. The play start of 0x40 does not
    // enter the word, which would otherwise end in 0x7B0.
    EXPECT_EQ(ReadGuestU32(self + 476), 0x7FF000u | 0x770);
    EXPECT_TRUE(maps.empty());
    set_data.clear();
    CallThiscall(kPrepare, self);  // mapped already
    EXPECT_TRUE(set_data.empty());
}

TEST_F(InternalBufferTest, InitAndMapNowPrepareUnlessSlotsAreHeldOnlyWhilePlaying) {
    SetData(0, 0, 0);
    EXPECT_EQ(CallThiscall(kInit, self), allocate_result);
    EXPECT_EQ(Calls("image_init")[0].args, std::vector<uint32_t>{0});
    WriteGuestU32(self + 144, 0);
    SetData(0x40000, 0x00123456, 0x800);
    EXPECT_EQ(CallThiscall(kInit, self), 0u);
    EXPECT_EQ(CallThiscall(kMapNow, self), 0u);
    // The one allocation logged comes from the first init. With flag 0x40000 both calls return 0
    // and leave the slots to be taken when playing starts.
    EXPECT_TRUE(Calls("allocate").size() == 1 && maps.empty());
    SetData(0, 0x00123456, 0x800);
    EXPECT_EQ(CallThiscall(kMapNow, self), 0u);
    EXPECT_EQ(maps.size(), 1u);
    // When the base initialisation fails, its code is passed back to the caller.
    Fake(0x1e72ab, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x80004005u; }));
    EXPECT_EQ(CallThiscall(kInit, self), 0x80004005u);
}

TEST_F(InternalBufferTest, ReleasingTheHardwareUnmapsAndFreesTheSlots) {
    SetData(0, 0x00123456, 0x3000);
    CallThiscall(kPrepare, self);
    // The state is now 0xD1. The release must clear 1, 0x10 and 0x40 and keep 0x80.
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 0x80 | 0x10);
    voice_calls.clear();
    CallThiscall(kReleaseHw, self);
    EXPECT_EQ(unmaps, (std::vector<std::vector<uint32_t>>{{manager, block}}));
    EXPECT_EQ(ReadGuestU32(self + 260), 0u);
    EXPECT_EQ(ReadGuestU32(self + 144), 0x80u);
    EXPECT_EQ(ReadWords(self + 236, 2), (std::vector<uint32_t>{0, 0}));
    // The slots are freed last, after the voice is stopped and requests 0 and 1 are withdrawn, so
    // no request is left to act on slots that were given back.
    EXPECT_EQ(Names(), (std::vector<std::string>{"stop", "cancel", "cancel", "stop", "free_slots"}));
    EXPECT_EQ(Calls("cancel")[0].args[0], Request(0));
    EXPECT_EQ(Calls("cancel")[1].args[0], Request(1));
    EXPECT_EQ(Calls("free_slots")[0].self, processor);
    EXPECT_EQ(Calls("free_slots")[0].args[0], self);
    // Released again: nothing more to give back; without the mapped bit a block word is
    // not the buffer's to free.
    WriteGuestU32(self + 260, block);
    voice_calls.clear();
    CallThiscall(kReleaseHw, self);
    EXPECT_TRUE(Calls("free_slots").empty());
    EXPECT_EQ(unmaps.size(), 1u);
    EXPECT_EQ(ReadGuestU32(self + 260), block);
}

TEST_F(InternalBufferTest, ReleasingTheDataKeepsSlotsUnlessHeldOnlyWhilePlaying) {
    // The slots go back only when flag 0x40000 is set and the argument is 0. An argument of 1
    // keeps them, though the data is released in all three rows.
    for (auto [flags, full, freed] : {std::tuple{0u, 0u, false}, std::tuple{0x40000u, 0u, true},
                                      std::tuple{0x40000u, 1u, false}}) {
        SetData(flags, 0x00123456, 0x3000);
        WriteGuestU32(self + 144, 0);
        CallThiscall(kMapData, self);
        // Mapping alone does not take slots here, so the bit is set by hand to give the release
        // something it could free.
        WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 1);
        WriteGuestU32(self + 464, 0x777);
        voice_calls.clear();
        EXPECT_EQ(CallThiscall(kReleaseData, self, {full}), 0u);
        EXPECT_EQ(ReadGuestU32(self + 464), 0u);
        EXPECT_EQ(ReadGuestU32(self + 260), 0u);
        EXPECT_EQ(Calls("free_slots").size(), freed ? 1u : 0u) << flags << " " << full;
    }
}

TEST_F(InternalBufferTest, RequestsAreFiledWithTheirDueTimeAndValue) {
    filed_result = 1;
    EXPECT_EQ(CallThiscall(kSchedule, self, {3, 0xFF676980, 0xFFFFFFFF, 0x5A}), 1u);
    // The due time is kept as it was passed, low word first. These words form the 64-bit value
    // -10000000, so a negative time is filed without being converted.
    EXPECT_EQ(ReadWords(Request(3) + 16, 2), (std::vector<uint32_t>{0xFF676980, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(Request(3) + 32), 0x5Au);
    EXPECT_EQ(Calls("schedule")[0].self, processor);
    EXPECT_EQ(Calls("schedule")[0].args[0], Request(3));
    CallThiscall(kCancel, self, {4});
    EXPECT_EQ(Calls("cancel")[0].args[0], Request(4));
}

TEST_F(InternalBufferTest, DeferredCommandsRunByNumber) {
    Record(0x1e8d90, "service", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    Record(0x1e90af, "play", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    Record(0x1e8f20, "buffer_stop", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    Record(0x1e93ac, "stop_ex", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    voice_calls.clear();
    // Each command gets a different value, so the arguments can be traced: play receives 0x33 + 2
    // = 0x35 and stop_ex 0x33 + 4 = 0x37. Commands 5 and 1 run last and together account for the
    // final four calls, the same run that a hardware release makes before freeing slots.
    for (uint32_t command : {0u, 2u, 3u, 4u, 5u, 1u}) CallThiscall(kRunCommand, self, {command, 0x33 + command});
    EXPECT_EQ(Names(), (std::vector<std::string>{"service", "play", "buffer_stop", "stop_ex", "stop", "cancel",
                                                 "cancel", "stop"}));
    EXPECT_EQ(Calls("play")[0].args[0], 0x35u);
    EXPECT_EQ(Calls("stop_ex")[0].args[0], 0x37u);
}

TEST_F(InternalBufferTest, DeletingReleasesEverythingAndFreesTheRecord) {
    // This record comes from the pool so that deletion can free it, which the drop in the pool
    // total shows. The argument 1 asks for the memory to be freed as well as the object destroyed.
    const uint32_t record = Block(480);
    CallThiscall(kConstruct, record, {processor, settings});
    voice_calls.clear();
    const uint32_t total = ReadGuestU32(kPoolTotal);
    EXPECT_EQ(CallThiscall(kDelete, record, {1}), record);
    EXPECT_EQ(Calls("cancel").size(), 7u);  // 0 and 1 by the release, then 0-4
    EXPECT_EQ(Calls("settings_release").size(), 1u);
    EXPECT_EQ(ReadGuestU32(record + 256), 0u);
    // The base destructor comes last because the derived cleanup still uses the voice and the
    // processor.
    EXPECT_EQ(voice_calls.back().name, "ivoice_destruct");
    EXPECT_LT(ReadGuestU32(kPoolTotal), total);
}

}  // namespace
