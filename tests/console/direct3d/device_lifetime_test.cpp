/*
 * Checks how the device is released, queried and created, by calling guest routines against fakes
 * that write their calls into one shared log, so tests can compare both arguments and order.
 * LifetimeTest holds the fakes that release and destroy need; CreationTest adds those of the
 * creation path and replaces the one that moves the GPU's read position. Creation takes its blocks
 * from a queue that a run uses up, so a test that creates twice refills it first. What the
 * routines leave in guest memory, such as the device record, the push buffer and the image's
 * tables, is read back directly.
 */
#include <algorithm>

#include "display_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRelease = 0x1AF110, kDestroy = 0x1B6B20, kLibraryHandle = 0x1B29A0, kDeviceCaps = 0x1B29B0,
                   kStaticCaps = 0x1AEF50, kStoreOne = 0x1AEF40;
constexpr uint32_t kMmFree = (0x229464 - 0x2293C0) / 4;
constexpr uint32_t kStreamTable = 0x1C04E8, kCapsTable = 0x2BE9B8;

class LifetimeTest : public DisplayFixture {
protected:
    uint32_t user_block = 0, registers = 0;
    int spins = 0, queued_flips = 0;  // flips the interrupt service has still to complete
    void SetUp() override {
        DisplayFixture::SetUp();
        user_block = AllocData(0x50);
        registers = AllocData(0x200);
        Recorder(kMmFree, 1);
        Logger(0x1B5280, "idle", 0);
        Fake(0x1B4DE0, [this](GuestContext* c) {
            // The write pointer is noted as it stands at the call, which shows whether it was set
            // back to the start before the GPU was told.
            log.push_back({"kick_off", {c->ecx, ReadGuestU32(kDevice)}});
            c->esp += 4;
        });
        Fake(0x1B4C00, [this](GuestContext* c) {  // the GPU reaches the start after two spins
            if (++spins == 2) WriteWords(user_block + 0x44, {0x00100000});
            c->esp += 4;
        });
        Fake(0x1B79A0, [this](GuestContext* c) {
            log.push_back({"flip_pending", {c->ecx}});
            // The answer is taken before the count drops: with two flips queued the calls return
            // 1, 1 and 0, so a caller that waits for all of them asks three times.
            c->eax = queued_flips > 0 ? 1 : 0;
            if (queued_flips > 0) --queued_flips;
            c->esp += 4;
        });
        // The last argument, true, puts ecx at the front of the logged entry: this call has no
        // stack arguments and is still expected as release_fb with kDevice.
        Logger(0x1B5FC0, "release_fb", 0, 0, true);
        Logger(0x1B0A20, "destroy_resource", 1);
        Logger(0x182BAC, "local_free", 1);
        Logger(0x1B8C1F, "gpu_shutdown", 0, 0, true);
    }
};

// The reference count is the device record's word +0x5B4, not anything behind the pointer passed
// in, which is why 0x1234 serves as the argument. From 2, the first release only counts down; the
// second destroys the device and clears the record.
TEST_F(LifetimeTest, OnlyTheLastReleaseDestroysAndClearsTheRecord) {
    WriteWords(kDevice + 0x5B4, {2});
    EXPECT_EQ(CallStdcall(kRelease, {0x1234}), 1u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5B4), 1u);
    EXPECT_TRUE(log.empty());
    WriteWords(kDevice, {0});  // no push buffer: no drain
    WriteWords(kDevice + 0x2C5C, {0x77});
    EXPECT_EQ(CallStdcall(kRelease, {0x1234}), 0u);
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"flip_pending", {kDevice + 0x23E8}}, {"release_fb", {kDevice}}}));
    EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{0, 0}));
    for (uint32_t k = 0; k < 0x2C60; k += 4) ASSERT_EQ(ReadGuestU32(kDevice + k), 0u) << k;
}

TEST_F(LifetimeTest, DestroyDrainsParksTheChannelAndDropsBindings) {
    const uint32_t start = 0x80100000;
    const uint32_t jump_at = AllocData(0x10);
    // The write pointer lies in plain memory outside the push buffer here, so the jump word that
    // the drain writes at it can be read back.
    WriteWords(kDevice, {jump_at});
    WriteWords(kDevice + 0x24, {start});
    WriteWords(kDevice + 0x23E4, {user_block});
    // The read position starts 0x40 bytes past the buffer's start, so the drain has to wait until
    // the second spin brings it to 0x00100000.
    WriteWords(user_block + 0x44, {0x00100040});
    WriteWords(kDevice + 0x23E8, {registers});
    WriteWords(registers + 0x140, {0xFFFF});
    // A bound texture with one GPU use and no references dies; a palette still referenced
    // lives on with one use less.
    const uint32_t texture = Surface(0x00080000 | 0x40000, 0, 0, 0x00080000 | 0x40000);
    // 0x00100003 is two uses of 0x80000 each and three references. Dropping one use leaves
    // 0x00080003, whose counts aren't zero, so no destroy is logged for it.
    const uint32_t palette = Surface(0, 0, 0, 0x00100003);
    const uint32_t vertices = Surface(0, 0, 0, 0x00080000);
    // The index buffer goes first; stage 3's texture before its palette.
    const uint32_t indices = Surface(0, 0, 0, 0x00080000), last_texture = Surface(0, 0, 0, 0x00080000);
    const uint32_t last_palette = Surface(0, 0, 0, 0x00080000);
    WriteWords(kDevice + 0x504, {indices});
    // Four texture words start at +0xBF8 and the palette words follow at +0xC08, so these offsets
    // are stages 2 and 3 for the textures and stages 1 and 3 for the palettes.
    WriteWords(kDevice + 0xBF8 + 8, {texture});
    WriteWords(kDevice + 0xBF8 + 12, {last_texture});
    WriteWords(kDevice + 0xC08 + 4, {palette});
    WriteWords(kDevice + 0xC08 + 12, {last_palette});
    // Rows of the stream table are 12 bytes long with the buffer in the third word. Row 15 is the
    // last of 16, so a loop that stops early would miss this buffer and the word before it.
    WriteWords(kStreamTable + 12 * 15 + 8, {vertices});
    WriteWords(kStreamTable, {0x5555});
    WriteWords(kStreamTable + 184, {0x6666});
    // Entries 3 and 15 of the block list at +0x514. The empty entries between them must not reach
    // the free call, whose arguments are compared in full below.
    WriteWords(kDevice + 0x514 + 4 * 3, {0x80500000});
    WriteWords(kDevice + 0x514 + 4 * 15, {0x80540000});
    WriteWords(kDevice + 0x2C48, {0x80600000});
    WriteWords(kDevice + 0x508, {0x02345670});
    queued_flips = 2;
    ctx.ecx = kDevice;
    CallStdcall(kDestroy);
    // A jump word is the target's physical address with bit 0 set: the start 0x80100000 gives
    // 0x00100000 and then 0x00100001.
    EXPECT_EQ(ReadGuestU32(jump_at), 0x00100001u);
    EXPECT_EQ(spins, 2);
    // The order is the rule checked here: the GPU is idle and parked before the flips are waited
    // for, and bound resources are dropped only after the frame buffers are gone. The hardware is
    // shut down last.
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"idle", {}},
                                             {"kick_off", {kDevice, start}},
                                             {"flip_pending", {kDevice + 0x23E8}},  // asked until none is queued
                                             {"flip_pending", {kDevice + 0x23E8}},
                                             {"flip_pending", {kDevice + 0x23E8}},
                                             {"release_fb", {kDevice}},
                                             {"destroy_resource", {indices}},
                                             {"destroy_resource", {texture}},
                                             {"destroy_resource", {last_texture}},
                                             {"destroy_resource", {last_palette}},
                                             {"destroy_resource", {vertices}},
                                             {"local_free", {0x02345670}},
                                             {"gpu_shutdown", {kDevice + 0x23E8}}}));
    EXPECT_EQ(ReadGuestU32(palette), 0x00080003u);
    EXPECT_EQ(calls[kMmFree],
              (std::vector<std::vector<uint32_t>>{{0x80500000}, {0x80540000}, {0x80600000}, {start}}));
    EXPECT_EQ(ReadGuestU32(registers + 0x140), 0u);
    EXPECT_EQ(ReadGuestU32(kStreamTable), 0u);
    EXPECT_EQ(ReadWords(kStreamTable + 184, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(kDevice), start);  // the write pointer rests at the start
    EXPECT_EQ(ReadGuestU32(kDevice + 0x508), 0x02345670u);  // the record stays
}

TEST_F(LifetimeTest, QueriesAndCapabilities) {
    EXPECT_EQ(CallStdcall(kLibraryHandle, {0}), 1u);
    // Each word gets its own value, so a copy shifted by one word can't pass. The table is 53
    // words long, and the marker in word 53 of the larger record catches a copy that runs one word
    // over.
    for (uint32_t i = 0; i < 53; ++i) WriteWords(kCapsTable + 4 * i, {0xCA900000 + 7 * i});
    const uint32_t record = AllocData(56 * 4);
    WriteWords(record + 53 * 4, {0xEEEE});
    const uint32_t first = ReadGuestU32(record);
    EXPECT_EQ(CallStdcall(kDeviceCaps, {1, 1, record}), 0x8876086Cu);
    EXPECT_EQ(CallStdcall(kDeviceCaps, {0, 2, record}), 0x8876086Bu);
    EXPECT_EQ(ReadGuestU32(record), first);  // a refusal writes nothing
    EXPECT_EQ(CallStdcall(kDeviceCaps, {0, 1, record}), 0u);
    for (uint32_t i = 0; i < 53; ++i) EXPECT_EQ(ReadGuestU32(record + 4 * i), 0xCA900000 + 7 * i);
    EXPECT_EQ(ReadGuestU32(record + 53 * 4), 0xEEEEu);
    const uint32_t other = AllocData(53 * 4);
    CallStdcall(kStaticCaps, {other});
    EXPECT_EQ(ReadWords(other, 53), ReadWords(record, 53));
    CallStdcall(kStoreOne, {other});
    EXPECT_EQ(ReadGuestU32(other), 1u);
}


// Runs the whole creation routine with its helpers faked. SetUp plants the surfaces in the device
// record, since the faked frame-buffer routine makes none and creation's later steps read them
// from there.
class CreationTest : public LifetimeTest {
protected:
    static constexpr uint32_t kCreate = 0x1B2AA0, kDefaultState = 0x1B5F00;
    static constexpr uint32_t kReferences = 0x80300000, kPushStart = 0x80100000;
    // Creation asks for the references block first and the push buffer second, so the answers must
    // stand in that order. An empty queue answers 0, which is out of memory.
    std::vector<uint32_t> alloc_answers{kReferences, kPushStart};
    uint32_t frame_result = 0, record = 0, out = 0, monitor = 0;
    void SetUp() override {
        LifetimeTest::SetUp();
        WriteWords(kBufferSize, {0x71000});
        WriteWords(kKickOffSize, {0});
        Slot(38, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"alloc", a});
                 if (alloc_answers.empty()) return 0u;
                 const uint32_t r = alloc_answers.front();
                 alloc_answers.erase(alloc_answers.begin());
                 return r;
             }));
        Recorder((0x229578 - 0x2293C0) / 4, 4);
        Fake(0x1B4C20, [this](GuestContext* c) {
            log.push_back({"reset", {c->ecx}});
            WriteWords(c->ecx, {ReadGuestU32(c->ecx + 0x24), ReadGuestU32(c->ecx + 0x24) + 0x1000});
            c->esp += 4;
        });
        Logger(0x1B880D, "hardware", 0, 1, true);
        Fake(0x1B8643, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // At entry esp points at the return address, with five argument words above it: 4
                 // + 5 * 4 = 24. A lower address would lie inside this call's own arguments.
                 EXPECT_GE(a[4], c->esp + 24);  // the object record lies in the caller's frame
                 log.push_back({"dma", {c->ecx, a[0], a[1], a[2], a[3]}});
                 WriteWords(a[4], {a[0], 0, 0, 0xD0000 + a[0]});
                 return 1u;
             }));
        Fake(0x1B82A3, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The word that receives the control area is a local of the caller's frame.
                 EXPECT_GE(a[4], c->esp + 24);
                 // a[2] points at an object record whose first word the fake for 0x1B8643 filled
                 // with the object's number; reading it shows that the channel is built on object
                 // 6.
                 log.push_back({"channel", {c->ecx, a[0], a[1], ReadGuestU32(a[2]), a[3]}});
                 WriteWords(a[4], {user_block});
                 return 1u;
             }));
        Fake(0x1B8306, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"hash", {ReadGuestU32(a[0])}});
                 return 1u;
             }));
        Fake(0x1B8712, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"object", {c->ecx, a[0], a[1]}});
                 return 1u;
             }));
        Fake(0x1B4C00, [this](GuestContext* c) {  // the GPU takes the first put
            // The read position meets the write pointer on the first call, 0x80100000 showing as
            // 0x00100000, in place of the base class's two spins.
            WriteWords(user_block + 0x44, {ReadGuestU32(kDevice) & 0x0FFFFFFF});
            c->esp += 4;
        });
        Logger(0x1B4190, "constant_mode", 1);
        Fake(0x1B60E0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"frame_buffers", {c->ecx, a[0]}});
                 return frame_result;
             }));
        Logger(0x1B77F8, "display_mode", 7, 0, true);
        Logger(0x1AF290, "pitch", 1, 0xA00);
        Logger(0x1B43E0, "vertex_shader", 1);
        Logger(0x1AF4C0, "set_target", 2);
        Logger(0x1AEFD0, "transform", 2);
        Logger(0x1B1210, "set_state", 2);
        Logger(0x1B1B20, "set_stage", 3);
        Logger(0x1B08B0, "offset", 2);
        Logger(0x1B35F0, "clear", 6);
        record = AllocData(0x44);
        // Words 0, 1, 2, 10, 11 and 12 come out again as arguments of display_mode in the order 0,
        // 1, 11, 10, 2, 12. All six values differ, so two that changed places would be noticed.
        WriteWords(record, {640, 480, 0x1E, 0, 0, 0, 0, 0, 1, 0x2A, 0x40, 60, 2});
        out = AllocData(4);
        monitor = AllocData(0x40);
        WriteWords(monitor + 0x20, {0});   // the monitor offers no record unless a test gives one
        const uint32_t prcb = AllocData(0x260);
        // Creation finds the monitor by a chain of pointers: kpcr + 0x20 leads to this block, its
        // word +0x250 to the monitor, and the monitor's word +0x20 to the record to fill.
        WriteWords(kpcr + 0x20, {prcb});
        WriteWords(prcb + 0x250, {monitor});
        WriteWords(kDevice + 0x2200, {0x1F0F00});
        WriteWords(kDevice + 0x2208, {0x1F0E00});
        SetPointers(0, 0);  // a record never used
    }
    uint32_t Create(uint32_t behaviour) { return CallStdcall(kCreate, {0, 1, 0, behaviour, record, out}); }
    std::vector<DisplayCall> Only(const std::string& what) {
        std::vector<DisplayCall> v;
        for (const auto& c : log)
            if (c.what == what) v.push_back(c);
        return v;
    }
};

TEST_F(CreationTest, CreationBringsUpTheChannelObjectsAndFrameBuffers) {
    const uint32_t record_words = AllocData(0x40);
    WriteWords(record_words + 16, {0x5E0D0010});  // word 4, which the fill leaves alone
    WriteWords(monitor + 0x20, {record_words});
    WriteWords(kDevice + 8, {0x40});
    EXPECT_EQ(Create(0xFFEF), 0u);  // only bit 4 of the behaviour flags counts
    EXPECT_EQ(ReadGuestU32(kDevice + 8) & 0xFFFF, 0x40u);
    log.clear();
    alloc_answers = {kReferences, kPushStart};
    // Marks the words from +0x1C to +0x60, one more on each side than the range that is cleared,
    // so a clear that starts early or ends late shows.
    for (uint32_t k = 0x1C; k < 0x64; k += 4) WriteWords(kReferences + k, {0x5EED0000 + k});
    EXPECT_EQ(Create(0x10), 0u);
    // Only the words of DMA objects 2 and 7 (block + 0x20 to + 0x5F) start at zero.
    EXPECT_EQ(ReadGuestU32(kReferences + 0x1C), 0x5EED001Cu);
    EXPECT_EQ(ReadWords(kReferences + 0x20, 16), std::vector<uint32_t>(16, 0));
    EXPECT_EQ(ReadGuestU32(kReferences + 0x60), 0x5EED0060u);
    EXPECT_EQ(ReadGuestU32(kDevice + 8) & 0x50, 0x50u);
    EXPECT_EQ(ReadWords(kBufferSize - 4, 2), (std::vector<uint32_t>{0x8000, 0x71000}));
    EXPECT_EQ(ReadGuestU32(out), kDevice);
    EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{kDevice, kDevice}));
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5B4), 1u);
    const auto allocs = Only("alloc");
    EXPECT_EQ(allocs[0], (DisplayCall{"alloc", {0x60, 0, 0x3FFAFFF, 0, 4}}));
    EXPECT_EQ(allocs[1], (DisplayCall{"alloc", {0x71000, 0, 0x3FFB000, 0, 0x404}}));
    EXPECT_EQ(ReadWords(kDevice + 0x24, 2), (std::vector<uint32_t>{kPushStart, kPushStart + 0x71000}));
    EXPECT_EQ(ReadGuestU32(kDevice + 0x34), kReferences);
    EXPECT_EQ(ReadWords(kDevice + 0x2C3C, 6),
              (std::vector<uint32_t>{0xD0009, 0xD000A, 0xD000B, kReferences, kReferences + 0x40, kReferences + 0x20}));
    const uint32_t block = kDevice + 0x23E8;
    const auto dma = Only("dma");
    ASSERT_EQ(dma.size(), 11u);
    EXPECT_EQ(dma[6], (DisplayCall{"dma", {block, 2, 3, kReferences + 0x20, 0x1F}}));
    EXPECT_EQ(dma[8], (DisplayCall{"dma", {block, 12, 0x3D, 0x80000000, 0x10000000}}));
    EXPECT_EQ(dma[9], (DisplayCall{"dma", {block, 8, 0x3D, kReferences, 0x20}}));
    EXPECT_EQ(dma[10], (DisplayCall{"dma", {block, 6, 2, 0, 0x3FFAFFF}}));
    EXPECT_EQ(Only("channel")[0], (DisplayCall{"channel", {block, 0x206E, 0, 6, 0}}));
    std::vector<DisplayCall> hashes;
    for (uint32_t h : {6, 12, 2, 7, 4, 5, 3, 9, 10, 11, 8}) hashes.push_back({"hash", {h}});
    const auto all_hashes = Only("hash");
    EXPECT_EQ(std::vector<DisplayCall>(all_hashes.begin(), all_hashes.begin() + 11), hashes);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x23E4), user_block);
    EXPECT_EQ(ReadGuestU32(0x80000000), 0xDEADBEEFu);
    // The first binding words at the push buffer's start.
    EXPECT_EQ(ReadWords(kPushStart, 8), (std::vector<uint32_t>{0x42000, 14, 0x44000, 16, 0x46000, 17, 0x40000, 13}));
    EXPECT_EQ(ReadWords(kPushStart + 0x5C, 3), (std::vector<uint32_t>{0xC0180, 2, 3}));
    // The three runs take 0x5C, 0x3C and 0x3C bytes, so the third starts at 0x98, its last word is
    // at +0x38 within it, and the write pointer ends at 0xD4.
    EXPECT_EQ(ReadWords(kPushStart + 0x98 + 0x38, 1), (std::vector<uint32_t>{0x7F800000}));
    EXPECT_EQ(ReadGuestU32(kDevice), kPushStart + 0xD4);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x21A0), 3u);
    EXPECT_EQ(Only("display_mode").back(), (DisplayCall{"display_mode", {block, 640, 480, 60, 0x40, 0x1E, 2, 0xA00}}));
    EXPECT_EQ(Only("pitch").back(), (DisplayCall{"pitch", {0x1F0F00}}));
    // 0x1C05A8 is the first address after the stream table: 0x1C04E8 plus 16 rows of 12 bytes.
    EXPECT_EQ(ReadGuestU32(kDevice + 0x4F8), 0x1C05A8u);
    EXPECT_EQ(Only("set_target").back(), (DisplayCall{"set_target", {0, 0x1F0E00}}));
    EXPECT_EQ(Only("clear").back(), (DisplayCall{"clear", {0, 0, 3, 0, 0x3F800000, 0}}));
    EXPECT_EQ(ReadWords(record_words, 7), (std::vector<uint32_t>{kDevice + 0x25D8, kDevice + 0x2C38, 0x1F0F00, block, 0x5E0D0010,
                                                                 kDevice + 0x554, kDevice + 0x55C}));
    const auto& options = calls[(0x229578 - 0x2293C0) / 4];
    // The size is asserted first because size() - 2 is unsigned and would wrap around with fewer
    // entries.
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(options[options.size() - 2], (std::vector<uint32_t>{0, 11, 5, 0}));
    EXPECT_EQ(options.back(), (std::vector<uint32_t>{0, 14, 0, 0}));
}

// A debug monitor without a record (its word +0x20 is 0), or no monitor at all, gets nothing.
TEST_F(CreationTest, NoMonitorRecordNothingWritten) {
    // Guest address 0 can be written here, so a store through a null record would go unnoticed;
    // the markers placed there make it visible.
    const std::vector<uint32_t> sentinels{0x5E000000, 0x5E000004, 0x5E000008, 0x5E00000C,
                                          0x5E000010, 0x5E000014, 0x5E000018};
    for (uint32_t i = 0; i < 7; ++i) WriteWords(4 * i, {sentinels[i]});
    WriteWords(monitor + 0x20, {0});
    EXPECT_EQ(Create(0), 0u);
    EXPECT_EQ(ReadWords(0, 7), sentinels);
    // Now the monitor pointer itself is null. Code that didn't test it would read its record
    // pointer from address 0x20, where a real block is planted next so that a stray write has
    // somewhere to show.
    WriteWords(ReadGuestU32(kpcr + 0x20) + 0x250, {0});
    WriteWords(0x20, {AllocData(0x40)});  // what a record found through a null monitor would be
    const uint32_t stray = ReadGuestU32(0x20);
    const std::vector<uint32_t> stray_words = ReadWords(stray, 7);
    alloc_answers = {kReferences, kPushStart};
    EXPECT_EQ(Create(0), 0u);
    EXPECT_EQ(ReadWords(stray, 7), stray_words);
}

TEST_F(CreationTest, FailuresDestroyTheDeviceAndLeaveTheOutPointer) {
    WriteWords(out, {0x0E7E0000});  // not written on a failure
    // The very first allocation fails, so the destroy runs on a device that owns nothing. The two
    // pointer words are already published by then and stay.
    alloc_answers = {0};
    EXPECT_EQ(Create(0), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(out), 0x0E7E0000u);
    EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{kDevice, kDevice}));
    EXPECT_TRUE(Only("reset").empty());
    EXPECT_EQ(Only("release_fb").size(), 1u);  // the destroy ran
    EXPECT_TRUE(Only("idle").empty());         // without a push buffer, no drain
    EXPECT_TRUE(calls[kMmFree].empty());       // nothing was allocated
    EXPECT_TRUE(Only("gpu_shutdown").empty()); // the register base was never stored
    log.clear();
    alloc_answers = {kReferences, kPushStart};
    // Now both blocks are granted and the frame buffers fail. The push buffer exists this time, so
    // the destroy does drain, and frees it as the last block.
    frame_result = 0x8007000E;
    EXPECT_EQ(Create(0), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(out), 0x0E7E0000u);
    EXPECT_TRUE(Only("display_mode").empty());
    EXPECT_EQ(Only("idle").size(), 1u);
    EXPECT_EQ(calls[kMmFree].back(), (std::vector<uint32_t>{kPushStart}));
}

TEST_F(CreationTest, DefaultStateComesFromTheImageTables) {
    // States 57 to 145 are 89 table entries. 116 and 135 are left out, which gives 87 calls, and
    // state 124 is set once more at the end from the depth surface.
    for (uint32_t s = 57; s <= 145; ++s) WriteWords(0x1BC8C8 + 4 * (s - 57), {0x7000 + 3 * s});
    for (uint32_t t = 0; t < 32; ++t) WriteGuestU8(0x1BC8A8 + t, static_cast<uint8_t>(0x40 + t));
    WriteWords(kDevice + 0x2208, {0});
    CallStdcall(kDefaultState);
    const auto transforms = Only("transform");
    ASSERT_EQ(transforms.size(), 10u);
    EXPECT_EQ(transforms[9], (DisplayCall{"transform", {9, 0x1BC4C8}}));
    const auto states = Only("set_state");
    ASSERT_EQ(states.size(), 87u + 1);
    EXPECT_EQ(states[0], (DisplayCall{"set_state", {57, 0x7000 + 3 * 57}}));
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const DisplayCall& c) { return c.args[0] == 116 || c.args[0] == 135; }), 0);
    EXPECT_EQ(states.back(), (DisplayCall{"set_state", {124, 0}}));
    const auto stages = Only("set_stage");
    ASSERT_EQ(stages.size(), 4u * 33 + 2);
    // Calls come 33 to a stage, table states 0 to 31 and then state 28 again with 1, so index 33 +
    // 5 is stage 1, state 5, with the value 0x40 + 5.
    EXPECT_EQ(stages[33 + 5], (DisplayCall{"set_stage", {1, 5, 0x45}}));
    EXPECT_EQ(stages[33 + 32], (DisplayCall{"set_stage", {1, 28, 1}}));
    EXPECT_EQ(stages[4 * 33], (DisplayCall{"set_stage", {0, 12, 4}}));
    EXPECT_EQ(stages[4 * 33 + 1], (DisplayCall{"set_stage", {0, 16, 2}}));
    EXPECT_EQ(Only("offset"), (std::vector<DisplayCall>{{"offset", {0, 0}}}));
}

// The sizes the game stored before creation stay and zero words get the defaults; the push
// buffer ends at its start plus its size in whole words; a null out pointer still creates.
TEST_F(CreationTest, PushBufferSizesAndTheOutPointer) {
    struct Case {
        uint32_t buffer, kick, want_buffer, want_kick;
        bool out_null;
    };
    // 0x71002 isn't a multiple of four: the allocation asks for all of it, while the buffer's end
    // is cut to 0x71000 past the start.
    for (const Case& c : {Case{0, 0, 0x80000, 0x8000, false}, Case{0x71002, 0x6A44, 0x71002, 0x6A44, true}}) {
        SCOPED_TRACE(c.buffer);
        WriteWords(kBufferSize, {c.buffer});
        WriteWords(kKickOffSize, {c.kick});
        WriteWords(out, {0x0BADF00D});
        WriteWords(0, {0x5E000000});
        alloc_answers = {kReferences, kPushStart};
        log.clear();
        EXPECT_EQ(CallStdcall(kCreate, {0, 1, 0, 0, record, c.out_null ? 0u : out}), 0u);
        EXPECT_EQ(ReadWords(kKickOffSize, 2), (std::vector<uint32_t>{c.want_kick, c.want_buffer}));
        EXPECT_EQ(Only("alloc").at(1).args[0], c.want_buffer);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x28), kPushStart + (c.want_buffer & ~3u));
        EXPECT_EQ(ReadGuestU32(out), c.out_null ? 0x0BADF00Du : kDevice);
        EXPECT_EQ(ReadGuestU32(0), 0x5E000000u);
        EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{kDevice, kDevice}));
    }
}

// Every context DMA and graphics object of the tables, the register base copied out, all
// deferred state asked for, and the jump word in place at physical 0 while the GPU takes it.
TEST_F(CreationTest, ObjectsRegisterBaseAndTheChannelsFirstJump) {
    std::vector<uint32_t> jump_seen;
    Fake(0x1B4C00, [this, &jump_seen](GuestContext* c) {
        jump_seen.push_back(ReadGuestU32(0x80000000));
        WriteWords(user_block + 0x44, {ReadGuestU32(kDevice) & 0x0FFFFFFF});
        c->esp += 4;
    });
    Fake(0x1B43E0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             // Noting +0x4F8 at the moment of the call shows that this word was stored before the
             // vertex shader was set.
             log.push_back({"vertex_shader", {a[0], ReadGuestU32(kDevice + 0x4F8)}});
             return 0u;
         }));
    const uint32_t block = kDevice + 0x23E8;
    WriteWords(block, {0xFD000000});
    WriteWords(0x1BD41C, {0});
    // Bit 31 lies outside the bits that creation sets, so it must survive: 0x80000001 | 0x7F7F is
    // 0x80007F7F.
    WriteWords(kDirty, {0x80000001});
    WriteWords(kDevice + 0x21FC, {0x1F0D00});
    EXPECT_EQ(Create(0), 0u);
    EXPECT_EQ(Only("dma"), (std::vector<DisplayCall>{{"dma", {block, 3, 0x3D, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 5, 0x02, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 4, 0x03, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 9, 0x3D, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 10, 0x3D, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 11, 0x3D, 0, 0x3FFAFFF}},
                                                     {"dma", {block, 2, 0x03, kReferences + 0x20, 0x1F}},
                                                     {"dma", {block, 7, 0x3D, kReferences + 0x40, 0x1F}},
                                                     {"dma", {block, 12, 0x3D, 0x80000000, 0x10000000}},
                                                     {"dma", {block, 8, 0x3D, kReferences, 0x20}},
                                                     {"dma", {block, 6, 0x02, 0, 0x3FFAFFF}}}));
    std::vector<DisplayCall> objects;
    // The handles skip 15 and 23. 13, 14, 16, 17 and 25 return as values in the binding table, so
    // a handle changed here has to change there too.
    for (auto [handle, object_class] : std::vector<std::pair<uint32_t, uint32_t>>{
             {13, 0x97}, {14, 0x39}, {16, 0x9F}, {17, 0x62}, {18, 0x44}, {19, 0x57},
             {20, 0x43}, {21, 0x12}, {22, 0x72}, {24, 0x19}, {25, 0x30}})
        objects.push_back({"object", {block, handle, object_class}});
    EXPECT_EQ(Only("object"), objects);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5B0), 0xFD000000u);
    EXPECT_EQ(ReadGuestU32(0x1BD41C), 0xFD000000u);
    EXPECT_EQ(ReadGuestU32(kDirty), 0x80007F7Fu);
    EXPECT_EQ(Only("kick_off"), (std::vector<DisplayCall>{{"kick_off", {kDevice, kPushStart}}}));
    EXPECT_EQ(jump_seen, (std::vector<uint32_t>{0x00100001}));
    EXPECT_EQ(ReadGuestU32(0x80000000), 0xDEADBEEFu);
    EXPECT_EQ(Only("vertex_shader"), (std::vector<DisplayCall>{{"vertex_shader", {2, 0x1C05A8}}}));
    EXPECT_EQ(Only("set_target"), (std::vector<DisplayCall>{{"set_target", {0x1F0D00, 0x1F0E00}}}));
    EXPECT_EQ(Only("constant_mode"), (std::vector<DisplayCall>{{"constant_mode", {0}}}));
}

// Each of the three runs of binding words tests for room first, and a write pointer at the
// limit makes space there; the words follow the binding table row by row.
TEST_F(CreationTest, InitialBindingsFollowTheTableAndMakeSpaceAtTheLimit) {
    struct Row {
        uint32_t sub, method;
        std::vector<uint32_t> values;
    };
    // Rows 0 to 7 make 23 words, rows 8 to 11 make 15 and rows 12 to 17 make 15, counting one
    // header word for each row. The run lengths and the slices compared below depend on these
    // sums.
    const std::vector<Row> rows{{1, 0, {14}},
                                {2, 0, {16}},
                                {3, 0, {17}},
                                {0, 0, {13}},
                                {1, 0x180, {7}},
                                {2, 0x2FC, {3}},
                                {3, 0x184, {3, 11}},
                                {2, 0x184, {25, 25, 25, 25, 25, 25, 17}},
                                {0, 0x180, {2, 3, 3}},
                                {0, 0x190, {4, 9, 10, 3, 3, 8}},
                                {0, 0x1A8, {12}},
                                {0, 0x1D6C, {0}},
                                {0, 0x9FC, {1}},
                                {0, 0xA50, {0, 0, 0, 0x3F800000}},
                                {0, 0x16BC, {1}},
                                {0, 0x1E78, {0x210000}},
                                {0, 0x1D80, {1}},
                                {0, 0x1E68, {0x7F800000}}};
    std::vector<uint32_t> words;
    for (const Row& r : rows) {
        // Shifts bind before the ors. The seven values on subchannel 2, method 0x184, give
        // 0x1C0000 | 0x4000 | 0x184 = 0x1C4184.
        words.push_back(static_cast<uint32_t>(r.values.size()) << 18 | r.sub << 13 | r.method);
        words.insert(words.end(), r.values.begin(), r.values.end());
    }
    // Each grant moves the write pointer to a region of its own, room for one run exactly.
    const std::vector<uint32_t> regions{buffer + 0x100, buffer + 0x200, buffer + 0x300}, runs{0x5C, 0x3C, 0x3C};
    size_t grants = 0;
    Fake(0x1B5230, [&](GuestContext* c) {
        // The index stops at the last region, so a surplus grant doesn't read past the list;
        // grants still counts it, and the check for 3 fails.
        const size_t i = std::min(grants++, regions.size() - 1);
        // The limit falls right at the end of the run: after 0x5C bytes the pointer and the limit
        // are equal again, and the next run has to ask for space itself.
        WriteWords(kDevice, {regions[i], regions[i] + runs[i]});
        c->eax = regions[i];
        c->esp += 4;
    });
    for (uint32_t k = 0; k <= 0x40; k += 4) WriteWords(kDevice + 0x219C + k, {0xA5A50000 + k});
    SetPointers(buffer, buffer);
    CallStdcall(0x1B5E20);
    EXPECT_EQ(grants, 3u);
    EXPECT_EQ(ReadWords(regions[0], 23), std::vector<uint32_t>(words.begin(), words.begin() + 23));
    EXPECT_EQ(ReadWords(regions[1], 15), std::vector<uint32_t>(words.begin() + 23, words.begin() + 38));
    EXPECT_EQ(ReadWords(regions[2], 15), std::vector<uint32_t>(words.begin() + 38, words.end()));
    EXPECT_EQ(ReadGuestU32(kDevice), regions[2] + 0x3C);
    std::vector<uint32_t> subchannels(16, 0);
    subchannels[1] = 3;
    EXPECT_EQ(ReadWords(kDevice + 0x219C, 16), subchannels);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x21DC), 0xA5A50040u);
    EXPECT_EQ(Only("constant_mode"), (std::vector<DisplayCall>{{"constant_mode", {0}}}));
}

TEST_F(CreationTest, ADepthSurfaceTurnsRenderState124On) {
    // With word +0x2208 at 0 the last state call is {124, 0}, as the image-table test expects; a
    // non-zero surface makes the value 1.
    WriteWords(kDevice + 0x2208, {0x1F0E00});
    CallStdcall(kDefaultState);
    EXPECT_EQ(Only("set_state").back(), (DisplayCall{"set_state", {124, 1}}));
}

}  // namespace TW_TEST_FILE_ID
